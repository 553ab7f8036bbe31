// Markers and units moved or swapped ('moma') on maps the tag tool builds:
// the swap's pairs, a group moved keeping its shape, markers sent beside a
// team's largest cluster.
#include "map_script_test_support.h"

#include "game.h"
#include "map_actions.h"
#include "markers.h"
#include "monsters.h"
#include "objects.h"
#include "spatial_groups.h"

namespace {

monster_data *unit_named(int16_t identifier)
{
	int16_t index = NONE;
	return monster_identifiers_to_monster_indexes(&identifier, &index, 1) ? try_get_monster_data(index) : nullptr;
}

world_point2d position_of(int16_t identifier)
{
	const object_data *object = get_object_data(unit_named(identifier)->object_index);
	return {object->location.position.x, object->location.position.y};
}

const bool registered[] = {
	// Three subjects of team 0, two targets of team 1.
	register_script("swap", R"([
		{"id": 1, "tag": "moma", "flags": ["initially_active"], "delay": [32, 0],
		 "parameters": [["subj", "monster_identifier", 1000, 1001, 1002], ["targ", "monster_identifier", 1003, 1004]]}
	])", {{0, 6, 6}, {0, 6, 8}, {0, 6, 10}, {3, 20, 6}, {3, 20, 10}}),
	register_script("destination", R"([
		{"id": 1, "tag": "moma", "flags": ["initially_active"], "delay": [32, 0],
		 "parameters": [["subj", "monster_identifier", 1000, 1001], ["dest", "world_point2d", [10240, 12288]]]}
	])", {{0, 6, 6}, {0, 6, 10}, {1, 29.5, 29.5}}),
	// Team 1's largest cluster: three archers around a free cell; a lone archer elsewhere.
	register_script("beside a team", R"([
		{"id": 1, "tag": "moma", "flags": ["initially_active"], "delay": [32, 0],
		 "parameters": [["subj", "monster_identifier", 1000, 1001], ["team", "integer", 1]]}
	])", {{0, 4, 4}, {0, 4, 6}, {1, 19.5, 20.5}, {1, 21.5, 20.5}, {1, 20.5, 21.5}, {1, 28.5, 4.5}}),
};

class marker_effects_test : public map_script_test
{
};

struct swap_view
{
	world_point2d before[5], after[5];
};
swap_view swapped;

} // namespace

TEST_F(marker_effects_test, a_swap_pairs_subjects_with_targets_in_order_and_leaves_the_odd_one)
{
	swapped = {};
	const script_run run = play("swap", 34, -1, [](int32_t time, void *) {
		for (int16_t n = 0; n < 5; ++n)
		{
			if (time == 31) swapped.before[n] = position_of(int16_t(1000 + n));
			if (time == 33) swapped.after[n] = position_of(int16_t(1000 + n));
		}
	});
	ASSERT_EQ(run.status, 0) << run.output;
	for (int n = 0; n < 2; ++n)
	{
		EXPECT_EQ(swapped.after[n].x, swapped.before[3 + n].x) << n << " takes its target's place";
		EXPECT_EQ(swapped.after[n].y, swapped.before[3 + n].y) << n;
		EXPECT_EQ(swapped.after[3 + n].x, swapped.before[3 + n].x) << "the target stays";
	}
	EXPECT_EQ(swapped.after[2].x, swapped.before[2].x) << "no target left for the third";
	EXPECT_EQ(swapped.after[2].y, swapped.before[2].y);
}

TEST_F(marker_effects_test, units_moved_to_a_destination_keep_their_shape)
{
	swapped = {};
	const script_run run = play("destination", 34, -1, [](int32_t time, void *) {
		for (int16_t n = 0; n < 2; ++n)
		{
			if (time == 31) swapped.before[n] = position_of(int16_t(1000 + n));
			if (time == 33) swapped.after[n] = position_of(int16_t(1000 + n));
		}
	});
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(swapped.after[1].x - swapped.after[0].x, swapped.before[1].x - swapped.before[0].x);
	EXPECT_EQ(swapped.after[1].y - swapped.after[0].y, swapped.before[1].y - swapped.before[0].y);
	EXPECT_EQ((int64_t(swapped.after[0].x) + swapped.after[1].x) / 2, 10240) << "centred on 'dest'";
	EXPECT_EQ((int64_t(swapped.after[0].y) + swapped.after[1].y) / 2, 12288);
}

namespace {

struct team_view
{
	world_point2d cluster = {0, 0};
	world_point3d marker[2] = {};
	angle yaw[2] = {};
};
team_view beside;

} // namespace

TEST_F(marker_effects_test, markers_go_to_the_free_cell_of_the_largest_cluster_facing_its_centre)
{
	beside = {};
	const script_run run = play("beside a team", 34, -1, [](int32_t time, void *) {
		if (time == 33)
		{
			const spatial_supergroup *largest = nullptr;
			for (const spatial_supergroup *group = get_first_spatial_supergroup(); group; group = get_next_spatial_supergroup(group))
				if (group->team_index == 1 && (!largest || group->monster_count > largest->monster_count)) largest = group;
			if (largest) beside.cluster = largest->center;
		}
		if (time == 33)
			for (int16_t n = 0; n < 2; ++n)
			{
				const marker_data *marker = get_marker_by_identifier(_marker_monster, int16_t(1000 + n));
				if (!marker) continue;
				beside.marker[n] = marker->location.position;
				beside.yaw[n] = marker->location.yaw;
			}
	});
	ASSERT_EQ(run.status, 0) << run.output;
	const int32_t cell_x = beside.cluster.x >> WORLD_FRACTIONAL_BITS, cell_y = beside.cluster.y >> WORLD_FRACTIONAL_BITS;
	ASSERT_EQ(cell_x, 20) << "the fixture's cluster centre lies in the free cell";
	ASSERT_EQ(cell_y, 20);
	for (int n = 0; n < 2; ++n)
	{
		EXPECT_EQ(beside.marker[n].x, cell_x * 512 + 256) << n << ": the cluster's own cell is free";
		EXPECT_EQ(beside.marker[n].y, cell_y * 512 + 256) << n;
		EXPECT_EQ(beside.yaw[n], arctangent(beside.cluster.x - beside.marker[n].x, beside.cluster.y - beside.marker[n].y)) << n;
	}
}
