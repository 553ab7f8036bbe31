// Models on a generated mesh: the cells they claim and mark, overlap,
// deletion, deformation of the landscape and the lookups.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "models_test_support.h"


TEST_F(models_test, a_model_claims_and_blocks_its_cells)
{
	start_models_map();
	const int16_t tower = place(tower_tag, {5 * 512, 5 * 512, 0});
	ASSERT_NE(tower, NONE) << log_text();
	const model_data *model = get_model_data(tower);
	EXPECT_EQ(model->bounds.minimum_corner.x, 2048);
	EXPECT_EQ(model->bounds.maximum_corner.x, 3584);
	EXPECT_EQ(model->bounds.maximum_corner.y, 3072);
	EXPECT_EQ(model->bounds.maximum_corner.z, 2048);
	EXPECT_EQ(model->x0, 5);
	EXPECT_EQ(model->x1, 6);
	EXPECT_EQ(model->desired_model_permutation, 0);
	EXPECT_EQ(model->destroyed_materials[0], NONE);

	// Claimed: every cell under the bounds (x 4..6, y 4..5), none around.
	for (int32_t y = 3; y <= 6; ++y)
	{
		for (int32_t x = 3; x <= 7; ++x)
		{
			const bool inside = x >= 4 && x <= 6 && y >= 4 && y <= 5;
			EXPECT_EQ(get_model_index_from_mesh_cell(x, y), inside ? tower : int16_t(NONE)) << x << "," << y;
		}
	}
	// Marked: the four walking-impassable cells of the tower, the wall's
	// flying-impassable cell; the others keep their grass.
	EXPECT_EQ(cell_terrain_byte(4, 4), 0xee);
	EXPECT_EQ(cell_terrain_byte(5, 5), 0xee);
	EXPECT_EQ(cell_terrain_byte(6, 4), 0xff);
	EXPECT_EQ(cell_terrain_byte(6, 5), 0x66);
	const std::vector<std::pair<int32_t, int32_t>> expected = {{4, 4}, {5, 4}, {4, 5}, {5, 5}, {6, 4}};
	EXPECT_EQ(told_cells, expected);
	EXPECT_EQ(model->flags & _model_has_reflection_flag, 0);
	EXPECT_EQ(get_model_index_from_mesh_cell(-1, 4), NONE);

	world_point3d center;
	get_model_centerpoint(tower, &center);
	EXPECT_EQ(center.x, 5 * 512 + 512);
}

TEST_F(models_test, a_model_on_a_reflective_cell_reflects)
{
	start_models_map(tower_tags(), _mesh_cell_has_reflection_flag);
	const int16_t tower = place(tower_tag, {5 * 512, 5 * 512, 0});
	ASSERT_NE(tower, NONE);
	EXPECT_EQ(get_model_data(tower)->flags & _model_has_reflection_flag, _model_has_reflection_flag);
}

TEST_F(models_test, an_overlapping_model_is_refused_and_leaves_the_first_whole)
{
	start_models_map();
	const int16_t first = place(tower_tag, {5 * 512, 5 * 512, 0});
	ASSERT_NE(first, NONE);
	told_cells.clear();

	// One cell east: its bounds cover cells 5..7, two of them the first's.
	EXPECT_EQ(place(tower_tag, {6 * 512, 5 * 512, 0}), NONE);
	for (int32_t x = 4; x <= 6; ++x) EXPECT_EQ(get_model_index_from_mesh_cell(x, 4), first) << x;
	EXPECT_EQ(get_model_index_from_mesh_cell(7, 4), NONE);
	// The refused model's marks are undone; the first model's stay.
	EXPECT_EQ(cell_terrain_byte(5, 4), 0xee);
	EXPECT_EQ(cell_terrain_byte(5, 5), 0xee);
	EXPECT_EQ(cell_terrain_byte(6, 4), 0xff);
	EXPECT_EQ(cell_terrain_byte(7, 4), 0x66);
	EXPECT_EQ(model_identifier_to_model_index(get_model_data(first)->identifier), first);

	// Elsewhere the same model stands.
	const int16_t second = place(tower_tag, {20 * 512, 20 * 512, 0});
	EXPECT_NE(second, NONE);
	EXPECT_NE(second, first);
}

TEST_F(models_test, deleting_a_model_frees_and_clears_its_cells)
{
	start_models_map();
	const int16_t tower = place(tower_tag, {5 * 512, 5 * 512, 0});
	ASSERT_NE(tower, NONE);
	const int16_t identifier = get_model_data(tower)->identifier;
	delete_model(tower);
	EXPECT_EQ(get_model_data(tower), nullptr);
	EXPECT_EQ(model_identifier_to_model_index(identifier), NONE);
	for (int32_t x = 4; x <= 6; ++x)
	{
		EXPECT_EQ(get_model_index_from_mesh_cell(x, 4), NONE);
		EXPECT_EQ(cell_terrain_byte(x, 4), 0x66);
	}
	// A cell another model claims is neither unclaimed nor repainted.
	const int16_t again = place(tower_tag, {5 * 512, 5 * 512, 0});
	ASSERT_NE(again, NONE);
	EXPECT_EQ(place(tower_tag, {6 * 512, 5 * 512, 0}), NONE);
	EXPECT_EQ(get_model_index_from_mesh_cell(5, 4), again);
}

TEST_F(models_test, lookups_by_identifier_skip_missing_models)
{
	start_models_map();
	const int16_t a = place(tower_tag, {5 * 512, 5 * 512, 0});
	const int16_t b = place(tower_tag, {20 * 512, 20 * 512, 0});
	ASSERT_NE(a, NONE);
	ASSERT_NE(b, NONE);
	const int16_t identifiers[] = {get_model_data(b)->identifier, 1234, get_model_data(a)->identifier};
	int16_t indexes[3] = {NONE, NONE, NONE};
	EXPECT_EQ(model_identifiers_to_model_indexes(identifiers, indexes, 3), 2);
	EXPECT_EQ(indexes[0], b);
	EXPECT_EQ(indexes[1], a);
}

TEST_F(models_test, deforming_vertices_on_mesh_vertices_set_the_heights)
{
	// A block 2 cells square, 300 high, its center its corner: its 8
	// vertices deform; the top four land on mesh vertices.
	built_geometry block({{{0, 0, 0}, {1024, 1024, 300}, 0, 0}});
	std::vector<packed_tag> tags = stone_collection_tags();
	tags.push_back({GEOMETRY_GROUP_TAG, make_tag("blok"), "block", 1, block.bytes()});
	std::vector<uint32_t> flags(8, 0);
	flags[4] = flags[7] = _vertex_deforms_mesh_flag; // the top at (0, 0) and (1024, 1024)
	tags.push_back({MODEL_GROUP_TAG, make_tag("blok"), "block", MODEL_VERSION_NUMBER, model_bytes(make_tag("blok"), {}, flags)});
	start_models_map(tags);
	ASSERT_NE(place(make_tag("blok"), {10 * 512, 10 * 512, 100}), NONE);
	EXPECT_EQ(get_mesh_cell(10, 10)->height, 400);
	EXPECT_EQ(get_mesh_cell(12, 12)->height, 400);
	EXPECT_EQ(get_mesh_cell(12, 10)->height, 0);

	// Off a mesh vertex nothing deforms.
	ASSERT_NE(place(make_tag("blok"), {20 * 512 + 10, 20 * 512, 100}), NONE);
	EXPECT_EQ(get_mesh_cell(20, 20)->height, 0);
	EXPECT_EQ(get_mesh_cell(21, 20)->height, 0);
}

TEST_F(models_test, a_full_array_and_no_type_give_none)
{
	start_models_map();
	new_model_data request = {};
	request.type = NONE;
	EXPECT_EQ(new_model(&request), NONE);
	// Small models with no cells of their own fill the array.
	built_geometry pebble({{{0, 0, 0}, {16, 16, 16}, 0, 0}});
	std::vector<packed_tag> tags = stone_collection_tags();
	tags.push_back({GEOMETRY_GROUP_TAG, make_tag("pebl"), "pebble", 1, pebble.bytes()});
	tags.push_back({MODEL_GROUP_TAG, make_tag("pebl"), "pebble", MODEL_VERSION_NUMBER, model_bytes(make_tag("pebl"), {})});
	dispose_models_from_old_map();
	dispose_mesh_from_old_map();
	dispose_shapes_from_old_map();
	tag_files_close();
	start_models_map(tags);
	int16_t placed = 0;
	for (int32_t n = 0; n < MAXIMUM_MODELS_PER_MAP + 1; ++n)
	{
		const int32_t x = 512 * (n % 32) + 100, y = 512 * (n / 32) + 100;
		if (place(make_tag("pebl"), {x, y, 0}) != NONE) ++placed;
	}
	EXPECT_EQ(placed, MAXIMUM_MODELS_PER_MAP);
}
