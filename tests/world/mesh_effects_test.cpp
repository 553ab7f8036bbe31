// Shock waves on the tool-built scenery world: how long a wave lasts, that
// it leaves every height as it found it (whatever its speed), that it never
// moves the vertices next to a model nor a flying unit while grounded
// objects ride it, and its refusals.
#include <gtest/gtest.h>

#include <vector>

#include "scenery_world_support.h"

namespace {

class mesh_effects_test : public scenery_world_test
{
protected:
	struct heights
	{
		std::vector<int16_t> ground, media;
		bool operator==(const heights &other) const { return ground == other.ground && media == other.media; }
	};

	static heights snapshot(void)
	{
		heights result;
		const int32_t count = int32_t(get_mesh_width()) * get_mesh_height_in_cells();
		for (int32_t i = 0; i < count; ++i)
		{
			result.ground.push_back(get_mesh_cells()[i].height);
			result.media.push_back(get_mesh_cells()[i].media_height);
		}
		return result;
	}

	static int16_t wave(tag name, world_point2d origin)
	{
		new_mesh_effect_data request = {};
		request.type = get_mesh_effect_definition_index(name);
		request.origin = origin;
		return new_mesh_effect(&request);
	}

	static int16_t live_effects(void)
	{
		int16_t count = 0;
		for (int16_t i = 0; i < MAXIMUM_MESH_EFFECTS_PER_MAP; ++i) count = int16_t(count + (get_mesh_effect_data(i) != nullptr));
		return count;
	}
};

} // namespace

TEST_F(mesh_effects_test, a_256_2048_128_wave_lasts_17_ticks_and_leaves_every_height_as_found)
{
	start();
	const heights before = snapshot();
	const int16_t walker = add_unit(0, {17 * WORLD_ONE + 150, 16 * WORLD_ONE + 100});
	const int16_t flier = add_unit(1, {15 * WORLD_ONE + 100, 16 * WORLD_ONE + 300});
	units[size_t(flier)].flies = true;
	const object_data *walker_object = get_object_data(units[size_t(walker)].object_index);
	const object_data *flier_object = get_object_data(units[size_t(flier)].object_index);
	const world_distance flier_z = flier_object->location.position.z;

	ASSERT_NE(wave(make_tag("shok"), {16 * WORLD_ONE, 16 * WORLD_ONE}), NONE);
	int32_t highest_raise = 0;
	for (int32_t tick = 1; tick <= 17; ++tick)
	{
		update_mesh_effects();
		ASSERT_EQ(live_effects(), 1) << "still running after tick " << tick;
		const heights now = snapshot();
		for (size_t i = 0; i < now.ground.size(); ++i) highest_raise = std::max(highest_raise, int32_t(now.ground[i] - before.ground[i]));
		const world_point2d at = {walker_object->location.position.x, walker_object->location.position.y};
		EXPECT_EQ(walker_object->location.position.z, get_mesh_height(&at, _mesh_height_ground)) << "rides the ground, tick " << tick;
		if (tick == 10) { EXPECT_GT(walker_object->location.position.z, 100) << "lifted"; }
		EXPECT_EQ(flier_object->location.position.z, flier_z) << "a flying unit stays, tick " << tick;
	}
	EXPECT_GT(highest_raise, 100) << "the bump passed";
	update_mesh_effects();
	EXPECT_EQ(live_effects(), 0) << "gone on the eighteenth update";
	EXPECT_TRUE(snapshot() == before);
}

// The last bump goes back out when the front passes the cutoff between two
// ticks, so heights are restored for any speed, inverted or not.
TEST_F(mesh_effects_test, a_wave_whose_speed_misses_its_cutoff_restores_the_heights_too)
{
	start();
	const heights before = snapshot();
	ASSERT_NE(wave(make_tag("dent"), {20 * WORLD_ONE, 24 * WORLD_ONE}), NONE);
	ASSERT_NE(wave(make_tag("shok"), {23 * WORLD_ONE, 25 * WORLD_ONE}), NONE) << "overlapping waves";
	int32_t deepest = 0;
	for (int32_t tick = 0; tick < 40 && live_effects() > 0; ++tick)
	{
		update_mesh_effects();
		const heights now = snapshot();
		deepest = std::min(deepest, int32_t(now.ground[size_t(20 + 24 * get_mesh_width())] - before.ground[size_t(20 + 24 * get_mesh_width())]));
	}
	EXPECT_EQ(live_effects(), 0);
	EXPECT_LT(deepest, 0) << "the inverted wave sank its origin";
	EXPECT_TRUE(snapshot() == before);
}

TEST_F(mesh_effects_test, vertices_next_to_a_model_never_move)
{
	start();
	// The stone block covers cells 9..10 x 7..8: vertices 9..11 x 7..9 touch it.
	ASSERT_NE(get_model_index_from_mesh_cell(9, 7), NONE);
	const heights before = snapshot();
	// A unit standing on top of the block is not put down onto the terrain.
	const int16_t on_block = add_unit(0, {9 * WORLD_ONE + 256, 7 * WORLD_ONE + 256});
	object_data *standing = get_object_data(units[size_t(on_block)].object_index);
	ASSERT_TRUE(standing->flags & _object_on_ground_flag);
	standing->location.position.z = 700;
	ASSERT_NE(wave(make_tag("shok"), {10 * WORLD_ONE, 8 * WORLD_ONE}), NONE);
	bool others_moved = false;
	for (int32_t tick = 0; tick < 18; ++tick)
	{
		update_mesh_effects();
		for (int32_t y = 4; y <= 12; ++y)
		{
			for (int32_t x = 6; x <= 14; ++x)
			{
				const size_t i = size_t(x + y * get_mesh_width());
				const bool touches_model = x >= 9 && x <= 11 && y >= 7 && y <= 9;
				if (touches_model) ASSERT_EQ(get_mesh_cells()[i].height, before.ground[i]) << x << "," << y;
				else others_moved |= get_mesh_cells()[i].height != before.ground[i];
			}
		}
	}
	EXPECT_TRUE(others_moved);
	EXPECT_EQ(standing->location.position.z, 700);
}

TEST_F(mesh_effects_test, refusals_a_zero_cutoff_and_the_seventeenth_wave)
{
	start();
	const heights before = snapshot();
	new_mesh_effect_data none = {};
	none.type = NONE;
	EXPECT_EQ(new_mesh_effect(&none), NONE);

	ASSERT_NE(wave(make_tag("dud "), {5 * WORLD_ONE, 20 * WORLD_ONE}), NONE) << "made";
	update_mesh_effects();
	EXPECT_EQ(live_effects(), 0) << "deleted on the next update";
	EXPECT_TRUE(snapshot() == before) << "without changing the landscape";

	for (int16_t i = 0; i < MAXIMUM_MESH_EFFECTS_PER_MAP; ++i) ASSERT_NE(wave(make_tag("shok"), {(4 + i) * WORLD_ONE, 26 * WORLD_ONE}), NONE) << i;
	EXPECT_EQ(wave(make_tag("shok"), {4 * WORLD_ONE, 28 * WORLD_ONE}), NONE);
}

// The bump around the front: the height left after the cutoff's share,
// less dissipation x (the offset from the front squared >> 9) >> 8, never below 0.
TEST(mesh_effect_bump, falls_off_with_the_square_of_the_offset_from_the_front)
{
	mesh_effect_definition definition = {};
	definition.amplitude = 256;
	definition.cutoff_radius = 2048;
	definition.dissipation = 64;
	struct
	{
		int32_t front, distance, bump;
	} cases[] = {
		{512, 512, 192},  // on the front: 256 x (65536 - 16384) >> 16
		{512, 448, 190},  // 64 x (4096 >> 9) >> 8 = 2
		{512, 256, 160},  // 64 x (65536 >> 9) >> 8 = 32
		{512, 768, 160},  // as far beyond the front
		{512, 1112, 17},  // 64 x (360000 >> 9) >> 8 = 175
		{512, 1512, 0},   // the falloff exceeds the height
		{2048, 2048, 0},  // the front at the cutoff
	};
	for (const auto &c : cases)
	{
		EXPECT_EQ(mesh_effect_bump(&definition, c.front, c.distance), c.bump) << c.front << " " << c.distance;
	}
}
