// Shared by the model tests: the tags of a small gate tower (a collection
// and its reference, a geometry of boxes made by the model builder, as the
// tag tool makes them, and its model) and a fixture that opens them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "../foundation/definitions_test_support.h"
#include "collection_builder.h"
#include "collection_references.h"
#include "collections.h"
#include "geometry.h"
#include "mesh_test_support.h"
#include "model_animations.h"
#include "model_builder.h"
#include "models.h"

constexpr tag stone_tag = make_tag("stne");
constexpr tag tower_tag = make_tag("towr");

// A geometry made of boxes, its center and collection reference given.
struct built_geometry
{
	geometry_definition definition = new_geometry_definition(stone_tag);
	geometry_data data;

	explicit built_geometry(const std::vector<model_builder_box> &boxes, short_world_point3d center = {0, 0, 0})
	{
		definition.center = center;
		data.materials.push_back(new_geometry_material("stone", 0));
		data.materials.push_back(new_geometry_material("wood", 0));
		std::string error;
		EXPECT_TRUE(build_geometry_from_boxes(boxes, &definition, &data, error)) << error;
	}

	std::string bytes(void) const
	{
		std::vector<uint8_t> tag = encode_geometry_tag(definition, data);
		return std::string(tag.begin(), tag.end());
	}
};

// The tower: 2 x 2 cells, 4 cells high, its center in the middle of its foot,
// and a low wall of 1 x 2 cells east of it.
inline built_geometry tower_geometry(void)
{
	return built_geometry({{{0, 0, 0}, {1024, 1024, 2048}, 0, 0}, {{1024, 256, 0}, {1536, 768, 512}, 1, 0}}, {512, 512, 0});
}

// A model of a geometry: its cells and vertex flags.
inline std::string model_bytes(tag geometry_tag, const std::vector<model_mesh_cell_data> &cells, const std::vector<uint32_t> &vertex_flags = {},
	int16_t permutation_count = 1)
{
	model_definition definition{};
	definition.geometry_tag = geometry_tag;
	definition.geometry_index = NONE;
	model_definition_data data;
	data.vertex_flags = vertex_flags;
	data.permutations.resize(size_t(permutation_count));
	for (model_permutation_data &permutation : data.permutations)
	{
		permutation = {};
		permutation.collection_index = NONE;
		permutation.color_table_index = NONE;
	}
	data.cells = cells;
	std::vector<uint8_t> tag = encode_model_tag(definition, data);
	return std::string(tag.begin(), tag.end());
}

inline std::vector<model_mesh_cell_data> tower_cells(void)
{
	const uint16_t walking = _model_mesh_cell_is_impassable_walking_flag;
	return {{0, 0, walking, 0}, {1, 0, walking, 0}, {0, 1, walking, 0}, {1, 1, walking, 0}, {2, 0, _model_mesh_cell_is_impassable_flying_flag, 0}};
}

// A one-bitmap collection with one sequence, and its reference.
inline std::vector<packed_tag> stone_collection_tags(void)
{
	collection_builder builder;
	builder.colors.color_count = 2;
	builder.colors.colors[1] = {40000, 40000, 40000, 0};
	static bitmap_data *bitmap = nullptr;
	if (!bitmap)
	{
		bitmap = new_bitmap(4, 4, 0, _8bit_encoding, 0);
		for (int16_t y = 0; y < 4; ++y)
			for (int16_t x = 0; x < 4; ++x) bitmap->row_addresses[y][x] = 1;
	}
	builder.bitmaps.push_back({"stone", bitmap});
	bitmap_instance_data instance{};
	instance.bitmap_index = 0;
	instance.highres_bitmap_index = -1;
	builder.instances.push_back(instance);
	collection_builder_sequence wall;
	wall.name = "wall";
	wall.data.flags = _sequence_has_frame_data_flag;
	wall.data.pixels_to_world = 1 << 16;
	wall.data.number_of_views = 1;
	wall.data.frames_per_view = 1;
	for (tag &sound : wall.data.sound_tags) sound = NONE_TAG;
	wall.frames.resize(1);
	wall.frames[0].shadow_map_index = -1;
	wall.instances = {0};
	builder.sequences.push_back(wall);
	std::vector<uint8_t> collection;
	std::string error;
	EXPECT_TRUE(collection_builder_write(builder, collection, error)) << error;

	collection_reference reference{};
	reference.collection_tag = stone_tag;
	reference.number_of_permutations = 2;
	std::vector<uint8_t> core = collection_reference_write(reference);
	return {{make_tag(".256"), stone_tag, "stone", COLLECTION_VERSION_NUMBER, std::string(collection.begin(), collection.end())},
		{make_tag("core"), stone_tag, "stone", COLLECTION_REFERENCE_VERSION_NUMBER, std::string(core.begin(), core.end())}};
}

inline std::vector<packed_tag> tower_tags(void)
{
	std::vector<packed_tag> tags = stone_collection_tags();
	tags.push_back({GEOMETRY_GROUP_TAG, tower_tag, "tower", GEOMETRY_VERSION_NUMBER, tower_geometry().bytes()});
	tags.push_back({MODEL_GROUP_TAG, tower_tag, "tower", MODEL_VERSION_NUMBER, model_bytes(tower_tag, tower_cells())});
	return tags;
}

// Opens the given tags with the shapes and the model definitions ready.
class model_definitions_test : public tag_system_test
{
protected:
	void SetUp() override
	{
		tag_system_test::SetUp();
		if (HasFatalFailure()) return;
		initialize_world();
		initialize_shapes();
		initialize_model_definitions();
		build_precalculated_model_normals();
	}

	void TearDown() override
	{
		dispose_model_definitions_from_old_map();
		dispose_shapes_from_old_map();
		tag_system_test::TearDown();
	}

	void start_map(const std::vector<packed_tag> &tags)
	{
		open_tags(tags);
		initialize_shapes_for_new_map();
		initialize_model_definitions_for_new_map();
	}
};

// The facing that stands a geometry upright and unturned.
constexpr angle upright_yaw = QUARTER_CIRCLE;
constexpr angle upright_pitch = THREE_QUARTER_CIRCLE;

// The cells whose terrain the units were told of.
inline std::vector<std::pair<int32_t, int32_t>> told_cells;

inline void record_told_cell(int32_t x, int32_t y)
{
	told_cells.push_back({x, y});
}

inline int16_t cell_terrain_byte(int32_t x, int32_t y)
{
	return int16_t(get_mesh_cell(x, y)->flags & MESH_CELL_TERRAIN_BYTE_MASK);
}


// The tower stands on a generated mesh; models and model definitions are
// opened for the map as the map start opens them.
class models_test : public model_definitions_test
{
protected:
	void SetUp() override
	{
		model_definitions_test::SetUp();
		if (HasFatalFailure()) return;
		ASSERT_TRUE(build_precalculated_normal_table());
		set_current_game_play_version(1800);
		initialize_models();
		initialize_model_animations();
		const models_unit_hooks hooks = {record_told_cell};
		register_models_unit_hooks(&hooks);
		told_cells.clear();
	}

	void TearDown() override
	{
		dispose_model_animations_from_old_map();
		dispose_models_from_old_map();
		dispose_mesh_from_old_map();
		dispose_shapes_from_old_map();
		register_models_unit_hooks(nullptr);
		set_current_game_play_version(1800);
		tag_system_test::TearDown();
	}

	// A flat 32 x 32 mesh, and the tags.
	void start_models_map(const std::vector<packed_tag> &tags = tower_tags(), uint16_t reflective_cell_flags = 0)
	{
		open_tags(tags);
		initialize_shapes_for_new_map();
		mesh_header header;
		mesh_data_contents contents;
		new_mesh_contents(1, 1, &header, &contents);
		contents.cells[size_t(4 + 4 * SUBMESH_WIDTH)].flags |= reflective_cell_flags;
		ASSERT_TRUE(finish_mesh(&header, &contents));
		initialize_models_for_new_map();
		initialize_model_animations_for_new_map();
	}

	static int16_t place(tag model_tag, world_point3d location, angle yaw = upright_yaw)
	{
		new_model_data request = {};
		request.type = get_model_definition_index(model_tag);
		request.position = location;
		request.yaw = yaw;
		request.pitch = upright_pitch;
		request.owner_model_animation_index = NONE;
		return new_model(&request);
	}
};

