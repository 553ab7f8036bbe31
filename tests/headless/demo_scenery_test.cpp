// The demo skirmish's scenery in the runner: the copse, the rocks by the
// ford (the one for harder games left out), the fence posts the rope runs
// between, and the hill's flag, which the skirmish's scoring keeps; then the
// fire pot that sets the copse alight twenty seconds in, burning trees to
// their stumps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>

#include "connectors.h"
#include "fire.h"
#include "game_flags.h"
#include "headless_test_support.h"
#include "markers.h"
#include "mesh.h"
#include "objects.h"
#include "scenery.h"

namespace {

// Plays the demo skirmish once in the headless runner and checks its scenery from notes that a
// callback leaves in one record. The test hands `look` and the record to the runner; each call
// passes through `watch_the_fire`, and the call for tick 1 also counts the scenery as it was
// placed. The expectations are read after the run, so they judge the final state of the record,
// not a single tick.
struct observations
{
	int32_t trees = 0, rocks = 0, posts = 0, flags = 0, rocks_marked = 0;
	// Starts true so that the test passes only if the harder rock's marker was met and had no
	// object; a missing marker fails too.
	bool hard_rock_placed = true;
	bool connector_linked = false;
	// The first two keep the earliest tick and the peak over the run, with -1 for no fire yet; the
	// last two are overwritten at each call, so they end as the last tick's counts.
	int32_t first_fire_tick = -1, most_fires = 0, stumps = 0, burned_cells = 0;
};

void watch_the_fire(int32_t game_time, observations *seen)
{
	int32_t fires = 0;
	for (int16_t i = 0; i < MAXIMUM_CELLS_ON_FIRE_PER_MAP; ++i) fires += get_fire_cell_data(i) != nullptr;
	if (fires && seen->first_fire_tick < 0) seen->first_fire_tick = game_time;
	seen->most_fires = std::max(seen->most_fires, fires);
	scan_markers_state state;
	new_scan_markers_state(&state, _marker_scenery, NONE, NONE);
	int32_t stumps = 0;
	while (const marker_data *marker = scan_markers(&state))
	{
		const marker_palette_entry *entry = get_marker_palette_entry(_marker_scenery, marker->palette_index);
		const object_data *object = marker->data_index == NONE ? nullptr : get_object_data(marker->data_index);
		// A marker without an object gives nullptr above and is not counted. Shape sequence 1 is
		// what marks a tree as burnt to its stump.
		if (entry && entry->tag == make_tag("tree") && object && object->shape_sequence_index == 1) ++stumps;
	}
	seen->stumps = stumps;
	int32_t burned = 0;
	for (int32_t y = 0; y < get_mesh_height_in_cells(); ++y)
		for (int32_t x = 0; x < get_mesh_width(); ++x) burned += (get_mesh_cell(x, y)->flags & _mesh_cell_was_or_is_on_fire_flag) != 0;
	seen->burned_cells = burned;
}

void look(int32_t game_time, void *user)
{
	auto *seen = static_cast<observations *>(user);
	watch_the_fire(game_time, seen);
	// The counters below add up, so a second pass would double them: the five trees would read as
	// ten.
	if (game_time != 1) return;
	scan_markers_state state;
	new_scan_markers_state(&state, _marker_scenery, NONE, NONE);
	while (const marker_data *marker = scan_markers(&state))
	{
		const marker_palette_entry *entry = get_marker_palette_entry(_marker_scenery, marker->palette_index);
		const object_data *object = marker->data_index == NONE ? nullptr : get_object_data(marker->data_index);
		if (!entry) continue;
		if (entry->tag == make_tag("tree") && object) ++seen->trees;
		if (entry->tag == make_tag("post") && object) ++seen->posts;
		if (entry->tag == make_tag("flag") && object && object->owner == _object_is_flag) ++seen->flags;
		if (entry->tag == make_tag("rock"))
		{
			if (marker->minimum_difficulty_level > 2) seen->hard_rock_placed = object != nullptr;
			else if (object)
			{
				++seen->rocks;
				// The shift drops the fraction of a cell: a position of 2304, which is 4.5 cells,
				// lies in cell 4.
				const int32_t x = object->location.position.x >> WORLD_FRACTIONAL_BITS, y = object->location.position.y >> WORLD_FRACTIONAL_BITS;
				// The cell's flags hold other bits beside the terrain, so the mask must come
				// before the comparison.
				if ((get_mesh_cell(x, y)->flags & MESH_CELL_TERRAIN_BYTE_MASK) == SCENERY_IMPASSABLE_TERRAIN_BYTE) ++seen->rocks_marked;
			}
		}
	}
	const connector_data *connector = get_connector_data(0);
	seen->connector_linked = connector && connector->connector_count == 3;
}

} // namespace

TEST(demo_scenery, the_copse_the_rocks_the_posts_and_the_hill_flag_stand)
{
	observations seen;
	ASSERT_EQ(run_demo_skirmish_in_copy("vael_demo_scenery", 1500, look, &seen), 0);
	EXPECT_EQ(seen.trees, 5);
	EXPECT_EQ(seen.rocks, 2);
	EXPECT_EQ(seen.rocks_marked, 2);
	EXPECT_FALSE(seen.hard_rock_placed) << "a rock for major damage and up";
	EXPECT_EQ(seen.posts, 3);
	EXPECT_TRUE(seen.connector_linked) << "the rope runs between the posts";
	EXPECT_EQ(seen.flags, 1);

	// Twenty seconds are 600 ticks at 30 a second. If nothing ever burned, the -1 fails here,
	// though it would pass the upper bound below.
	EXPECT_GE(seen.first_fire_tick, 600) << "the pot waits twenty seconds";
	EXPECT_LE(seen.first_fire_tick, 602);
	EXPECT_GT(seen.most_fires, 1) << "the fire spread";
	EXPECT_GE(seen.burned_cells, seen.most_fires);
	EXPECT_GE(seen.stumps, 1) << "a tree burnt down";
}
