// The demo skirmish's models in the runner: the gatehouse stands where its
// marker is, blocks its towers' cells and stops shots but not the way
// through its passage; the gate swings shut and open on its period.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "headless_test_support.h"
#include "markers.h"
#include "mesh.h"
#include "model_animations.h"
#include "model_collisions.h"
#include "models.h"

namespace {

const model_data *find_model(tag geometry_tag)
{
	for (int16_t index = 0; index < MAXIMUM_MODELS_PER_MAP; ++index)
	{
		const model_data *model = get_model_data(index);
		const model_definition *definition = model ? get_model_definition(model->type) : nullptr;
		if (definition && definition->geometry_tag == geometry_tag) return model;
	}
	return nullptr;
}

uint16_t terrain(int32_t x, int32_t y)
{
	return uint16_t(get_mesh_cell(x, y)->flags & MESH_CELL_TERRAIN_BYTE_MASK);
}

world_point3d above_ground(world_distance x, world_distance y, world_distance height)
{
	const world_point2d point = {x, y};
	return {x, y, get_mesh_height(&point, _mesh_height_ground) + height};
}

bool shot_stopped(world_point3d from, world_point3d to)
{
	int16_t model_index = NONE;
	for (int32_t step = 0; step < 64; ++step)
	{
		// Objects move a short way a tick; walk the shot in steps as they do.
		world_point3d a = {from.x + (to.x - from.x) * step / 64, from.y + (to.y - from.y) * step / 64, from.z + (to.z - from.z) * step / 64};
		world_point3d b = {from.x + (to.x - from.x) * (step + 1) / 64, from.y + (to.y - from.y) * (step + 1) / 64,
			from.z + (to.z - from.z) * (step + 1) / 64};
		if (object_hit_model(&a, &b, nullptr, &model_index, 0)) return true;
	}
	return false;
}

struct observations
{
	bool gatehouse_checked = false;
	bool gate_closed_seen = false, gate_open_seen = false;
	std::vector<int16_t> gate_frames;
};

void look(int32_t game_time, void *user)
{
	auto *seen = static_cast<observations *>(user);
	const model_animation_data *gate = nullptr;
	for (int16_t index = 0; index < MAXIMUM_MODEL_ANIMATIONS_PER_MAP && !gate; ++index) gate = get_model_animation_data(index);
	if (gate && game_time >= 1)
	{
		if (seen->gate_frames.size() < size_t(game_time)) seen->gate_frames.resize(size_t(game_time), NONE);
		seen->gate_frames[size_t(game_time - 1)] = gate->current_frame_index;
	}
	// The closed leaf blocks cells (13, 40) and (14, 40); open, they are grass.
	if (game_time == 10)
	{
		EXPECT_EQ(terrain(13, 40), 0xee);
		EXPECT_EQ(terrain(14, 40), 0xee);
		seen->gate_closed_seen = true;
	}
	if (game_time == 160)
	{
		EXPECT_EQ(terrain(13, 40), 0x66);
		EXPECT_EQ(terrain(14, 40), 0x66);
		seen->gate_open_seen = true;
	}
	if (game_time != 5) return;

	const model_data *gatehouse = find_model(make_tag("gtwr"));
	ASSERT_NE(gatehouse, nullptr);
	EXPECT_EQ(gatehouse->location.x, 36 * WORLD_ONE);
	EXPECT_EQ(gatehouse->location.y, 32 * WORLD_ONE);
	EXPECT_EQ(gatehouse->identifier, FIRST_MARKER_IDENTIFIER) << "its marker's";
	// Turned a quarter: its towers stand north and south of the passage.
	for (int32_t y : {29, 30, 33, 34})
		for (int32_t x : {35, 36}) EXPECT_EQ(terrain(x, y), 0xee) << x << "," << y;
	for (int32_t y : {31, 32})
		for (int32_t x : {35, 36})
		{
			EXPECT_NE(terrain(x, y), 0xee) << "the passage is open: " << x << "," << y;
			EXPECT_EQ(get_model_index_from_mesh_cell(x, y), get_model_index_from_mesh_cell(35, 29)) << "and the gatehouse's";
		}

	// Shots from the west: into a tower, through the passage low, and into the lintel above it.
	const world_distance west = 31 * WORLD_ONE, east = 41 * WORLD_ONE;
	EXPECT_TRUE(shot_stopped(above_ground(west, 30 * WORLD_ONE, 600), above_ground(east, 30 * WORLD_ONE, 600)));
	EXPECT_FALSE(shot_stopped(above_ground(west, 32 * WORLD_ONE, 300), above_ground(east, 32 * WORLD_ONE, 300)));
	EXPECT_TRUE(shot_stopped(above_ground(west, 32 * WORLD_ONE, 2300), above_ground(east, 32 * WORLD_ONE, 2300)));
	seen->gatehouse_checked = true;
}

} // namespace

TEST(demo_models, the_gatehouse_stands_blocks_and_is_hit_and_the_gate_swings)
{
	observations seen;
	ASSERT_EQ(run_demo_skirmish_in_copy("vael_demo_models", 320, look, &seen), 0);
	EXPECT_TRUE(seen.gatehouse_checked);
	EXPECT_TRUE(seen.gate_closed_seen);
	EXPECT_TRUE(seen.gate_open_seen);

	// Five seconds a frame, back and forth: closed for 150 ticks, open for
	// 300 (the end frame shows twice).
	ASSERT_GE(seen.gate_frames.size(), 300u);
	EXPECT_EQ(seen.gate_frames[0], 0);
	EXPECT_EQ(seen.gate_frames[148], 0);
	EXPECT_EQ(seen.gate_frames[149], 1);
	EXPECT_EQ(seen.gate_frames[299], 1);
}
