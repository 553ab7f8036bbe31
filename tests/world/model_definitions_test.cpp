// Geometry and model definitions loaded through the tag files from the
// bytes the model builder and the codecs write; damaged tags refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "models_test_support.h"

namespace {

// Writes two big-endian bytes over an encoded tag in place. The string does not grow, so offset +
// 2 must lie within it. The cast keeps the bit pattern, so -1 is stored as ff ff.
void put16(std::string &bytes, size_t offset, int16_t value)
{
	store_be16(&bytes[offset], uint16_t(value));
}

void put32(std::string &bytes, size_t offset, int32_t value)
{
	store_be32(&bytes[offset], uint32_t(value));
}

// Reads a field back as signed, so that a damage can be stated relative to what the good tag
// holds, such as its data size plus 1, instead of as a fixed number.
int32_t get32(const std::string &bytes, size_t offset)
{
	return int32_t(load_be32(&bytes[offset]));
}

// Offsets in a geometry tag written by encode_geometry_tag.
enum
{
	GEOMETRY_SURFACE_COUNT = 12,
	GEOMETRY_VERTICES_OFFSET = 40,
	// Holds where the surfaces begin, counted from the start of the data block rather than of the
	// tag. Their size in bytes is the next 32-bit field, four bytes further on.
	GEOMETRY_SURFACES_OFFSET = 52,
	GEOMETRY_DATA_SIZE = 80
};

// The data block follows the fixed-size definition, so a surface's place in the tag is that size
// plus the stored offset. Call it while the offset field is still intact, since the result is used
// to index the string.
size_t first_surface(const std::string &bytes)
{
	return size_t(GEOMETRY_DEFINITION_SIZE + get32(bytes, GEOMETRY_SURFACES_OFFSET));
}

} // namespace

TEST_F(model_definitions_test, loads_the_built_tower)
{
	start_map(tower_tags());
	const int16_t model_index = get_model_definition_index(tower_tag);
	// A failed load gives NONE, which must not go on to the lookups below. The log is printed
	// because it holds the reason.
	ASSERT_NE(model_index, NONE) << log_text();
	const model_definition *model = get_model_definition(model_index);
	const geometry_definition *geometry = get_geometry_definition(model->geometry_index);
	const geometry_data *data = get_geometry_data(model->geometry_index);
	ASSERT_TRUE(geometry && data);

	// The counts fit two boxes: 2 x 12 triangles make 24 surfaces and 2 x 8 corners make 16
	// vertices. Surface 12 is therefore the first one of the second box.
	EXPECT_EQ(geometry->surface_count, 24);
	EXPECT_EQ(data->vertices.size(), 16u);
	EXPECT_EQ(data->materials.size(), 2u);
	EXPECT_EQ(geometry->bounds.minimum_corner.x, 0);
	EXPECT_EQ(geometry->bounds.maximum_corner.x, 1536);
	EXPECT_EQ(geometry->bounds.maximum_corner.z, 2048);
	EXPECT_EQ(geometry->height, 2048);
	EXPECT_EQ(geometry->center.x, 512);
	EXPECT_EQ(geometry->collection_reference_index, get_collection_reference_index(stone_tag));
	EXPECT_EQ(data->surfaces[12].material_index, 1); // the wall's surfaces

	// Every surface's plane holds its corners.
	for (const geometry_surface &surface : data->surfaces)
	{
		for (const geometry_surface_corner &corner : surface.corners)
		{
			// The result must be exactly 0, with no tolerance, so a normal, a d or a vertex index
			// that changed between building and loading shows up here.
			EXPECT_EQ(point_in_plane_test_short_GAMEPLAY(&surface.normal, surface.d, &data->vertices[size_t(corner.vertex_index)]), 0);
		}
	}

	const model_definition_data *cells = get_model_definition_data(model_index);
	// Stops the test if the count is wrong, because the last of the five cells is indexed next.
	ASSERT_EQ(cells->cells.size(), 5u);
	EXPECT_EQ(cells->cells[4].flags, _model_mesh_cell_is_impassable_flying_flag);
	// The permutation takes the reference's collection and its first table.
	const collection_reference *reference = get_collection_reference(geometry->collection_reference_index);
	// Compared with the loaded reference instead of fixed numbers, as these indexes are settled
	// when the map's collections load.
	EXPECT_EQ(cells->permutations[0].collection_index, reference->collection_index);
	EXPECT_EQ(cells->permutations[0].color_table_index, reference->color_table_indexes[0]);
}

TEST_F(model_definitions_test, codecs_rebuild_the_same_bytes)
{
	const std::string geometry_bytes = tower_geometry().bytes();
	geometry_definition definition;
	geometry_data data;
	ASSERT_TRUE(decode_geometry_tag(reinterpret_cast<const uint8_t *>(geometry_bytes.data()), int32_t(geometry_bytes.size()), &definition, &data));
	const std::vector<uint8_t> again = encode_geometry_tag(definition, data);
	// Comparing the whole byte strings, not chosen fields, also catches a value that the decoder
	// drops or the encoder puts in another place.
	EXPECT_EQ(std::string(again.begin(), again.end()), geometry_bytes);

	// Flags for three vertices are enough here although the tower has 16. The decoder sees only
	// the model's bytes and cannot compare the two counts; that check belongs to the load.
	const std::string model = model_bytes(tower_tag, tower_cells(), {1, 0, 1}, 3);
	model_definition model_definition;
	model_definition_data model_data;
	ASSERT_TRUE(decode_model_tag(reinterpret_cast<const uint8_t *>(model.data()), int32_t(model.size()), &model_definition, &model_data));
	EXPECT_EQ(model_data.permutations.size(), 3u);
	const std::vector<uint8_t> model_again = encode_model_tag(model_definition, model_data);
	EXPECT_EQ(std::string(model_again.begin(), model_again.end()), model);
}

TEST_F(model_definitions_test, mesh_aligned_geometry_marks_closest_z_surfaces)
{
	built_geometry aligned({{{0, 0, 0}, {512, 512, 512}, 0, _geometry_surface_uses_closest_z_flag}});
	// The two boxes and their surface flags are the same. This definition flag is the one
	// difference, so whatever differs after loading comes from it.
	aligned.definition.flags = _geometry_definition_is_mesh_aligned_flag;
	built_geometry plain({{{0, 0, 0}, {512, 512, 512}, 0, _geometry_surface_uses_closest_z_flag}});
	std::vector<packed_tag> tags = stone_collection_tags();
	tags.push_back({GEOMETRY_GROUP_TAG, make_tag("alig"), "aligned", 1, aligned.bytes()});
	tags.push_back({GEOMETRY_GROUP_TAG, make_tag("plai"), "plain", 1, plain.bytes()});
	start_map(tags);

	const geometry_data *a = get_geometry_data(get_geometry_definition_index(make_tag("alig")));
	const geometry_data *p = get_geometry_data(get_geometry_definition_index(make_tag("plai")));
	ASSERT_TRUE(a && p) << log_text();
	// The load adds the second flag to the surface's own and keeps the first. The plain geometry
	// shows that a surface asking for closest z is not enough by itself.
	EXPECT_EQ(a->surfaces[0].flags, _geometry_surface_uses_closest_z_flag | _geometry_surface_mesh_aligned_closest_z_flag);
	EXPECT_EQ(p->surfaces[0].flags, _geometry_surface_uses_closest_z_flag);
}

// Each damage is one change to the tower's geometry tag; each must fail the
// load with the message naming what is damaged.
TEST_F(model_definitions_test, damaged_geometry_fails_its_load)
{
	const std::string good = tower_geometry().bytes();
	// Only the end of the expected message is kept here; the part naming the geometry is the same
	// for each case and is put in front in the loop.
	struct damage
	{
		const char *what;
		std::function<void(std::string &)> apply;
		const char *message;
	};
	// Most cases sit just past a limit. Indexes count from 0, so 16 is the first bad vertex of 16
	// and 24 the first bad surface of 24. Within a surface the corners start at byte 28 and are 8
	// bytes apart, with the vertex index 4 bytes into each. The vertices case leaves 6 bytes
	// before the block's end, too few for 16 vertices.
	const damage damages[] = {
		{"a corner names vertex 16 of 16", [](std::string &b) { put16(b, first_surface(b) + 28 + 4, 16); }, "(surface vertex index)"},
		{"a corner names vertex -1", [](std::string &b) { put16(b, first_surface(b) + 36 + 4, -1); }, "(surface vertex index)"},
		{"a surface names material 2 of 2", [](std::string &b) { put16(b, first_surface(b) + 26, 2); }, "(surface material index)"},
		{"a surface links to surface 24 of 24", [](std::string &b) { put16(b, first_surface(b) + 54, 24); }, "(surface link)"},
		{"a surface names a dependency of none", [](std::string &b) { put16(b, first_surface(b) + 60, 0); }, "(surface dependency index)"},
		{"513 surfaces", [](std::string &b) { put16(b, GEOMETRY_SURFACE_COUNT, 513); }, "(surface count)"},
		{"a negative vertex count", [](std::string &b) { put16(b, 10, -1); }, "(vertex count)"},
		{"vertices run past the block", [](std::string &b) { put32(b, GEOMETRY_VERTICES_OFFSET, get32(b, GEOMETRY_DATA_SIZE) - 6); }, "(vertices)"},
		{"a negative surface offset", [](std::string &b) { put32(b, GEOMETRY_SURFACES_OFFSET, -64); }, "(surfaces)"},
		{"surfaces' size short of their count", [](std::string &b) { put32(b, GEOMETRY_SURFACES_OFFSET + 4, 64); }, "(surfaces)"},
		{"the block runs past the tag", [](std::string &b) { put32(b, GEOMETRY_DATA_SIZE, get32(b, GEOMETRY_DATA_SIZE) + 1); }, "(data block)"},
	};
	for (const damage &d : damages)
	{
		SCOPED_TRACE(d.what);
		// The log keeps growing through the loop, and some cases expect the same message.
		// Searching from this mark keeps an earlier case's line from passing for this one's.
		const size_t log_mark = log_text().size();
		// A fresh copy for each case, so that damages do not add up and the message found belongs
		// to one change.
		std::string bytes = good;
		d.apply(bytes);
		std::vector<packed_tag> tags = stone_collection_tags();
		tags.push_back({GEOMETRY_GROUP_TAG, tower_tag, "tower", 1, bytes});
		start_map(tags);
		EXPECT_EQ(get_geometry_definition_index(tower_tag), NONE);
		EXPECT_NE(log_text().find(std::string("geometry tower is damaged ") + d.message, log_mark), std::string::npos) << log_text();
		// Each pass starts a map of its own, so this one's definitions and shapes are put away and
		// its tag files closed before the next pass opens others.
		dispose_model_definitions_from_old_map();
		dispose_shapes_from_old_map();
		tag_files_close();
	}
}

TEST_F(model_definitions_test, missing_references_fail_the_load)
{
	std::vector<packed_tag> tags = stone_collection_tags();
	built_geometry orphan({{{0, 0, 0}, {512, 512, 512}, 0, 0}});
	// Nothing in the tag list is called 'gone'. The geometry itself is sound, so its load can fail
	// only on the reference.
	orphan.definition.collection_reference_tag = make_tag("gone");
	tags.push_back({GEOMETRY_GROUP_TAG, make_tag("orph"), "orphan", 1, orphan.bytes()});
	// The model names a geometry tag that the list does not hold. Its cells are left empty so that
	// nothing else in it can be at fault.
	tags.push_back({MODEL_GROUP_TAG, make_tag("lost"), "lost", MODEL_VERSION_NUMBER, model_bytes(make_tag("none"), {})});
	start_map(tags);
	EXPECT_EQ(get_geometry_definition_index(make_tag("orph")), NONE);
	EXPECT_NE(log_text().find("unable to get collection reference 'gone' for geometry orphan."), std::string::npos) << log_text();
	EXPECT_EQ(get_model_definition_index(make_tag("lost")), NONE);
	EXPECT_NE(log_text().find("unable to get geometry 'none' for model lost."), std::string::npos) << log_text();
}

TEST_F(model_definitions_test, damaged_model_fails_its_load)
{
	std::vector<model_mesh_cell_data> too_many_cells(MAXIMUM_CELLS_PER_MODEL + 1, model_mesh_cell_data{0, 0, 0, 0});
	// One flag more than the tower has vertices. The model's bytes agree with themselves, so the
	// fault appears only when they are compared with the loaded geometry.
	const std::vector<uint32_t> flags_of_17_vertices(17, _vertex_deforms_mesh_flag);
	std::string cells_past_block = model_bytes(tower_tag, tower_cells());
	// 40 is where the cells' offset is stored and 56 the size of the data block. Only 4 bytes
	// remain after the new offset, too few for the tower's five cells.
	put32(cells_past_block, 40, get32(cells_past_block, 56) - 4); // the cells' offset near the block's end
	struct damage
	{
		const char *what;
		std::string bytes;
		const char *message;
	} damages[] = {
		{"129 cells", model_bytes(tower_tag, too_many_cells), "model tower is damaged (cell count)."},
		{"flags of 17 vertices for 16", model_bytes(tower_tag, {}, flags_of_17_vertices), "model tower is damaged (vertex count)."},
		{"cells past the block", cells_past_block, "model tower is damaged (cells)."},
	};
	for (const damage &d : damages)
	{
		SCOPED_TRACE(d.what);
		const size_t log_mark = log_text().size();
		std::vector<packed_tag> tags = stone_collection_tags();
		// The geometry is left whole. With a damaged one the model would fail for lack of its
		// geometry, before its own fault could be reported.
		tags.push_back({GEOMETRY_GROUP_TAG, tower_tag, "tower", 1, tower_geometry().bytes()});
		tags.push_back({MODEL_GROUP_TAG, tower_tag, "tower", MODEL_VERSION_NUMBER, d.bytes});
		start_map(tags);
		EXPECT_EQ(get_model_definition_index(tower_tag), NONE);
		EXPECT_NE(log_text().find(d.message, log_mark), std::string::npos) << log_text();
		dispose_model_definitions_from_old_map();
		dispose_shapes_from_old_map();
		tag_files_close();
	}
}
