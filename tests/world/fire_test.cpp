// Fire on the tool-built scenery world: the terrain's chances and the draw
// they meet, a fire's life and its damage phase burning a tree to its ruin,
// spreading over three generations and stopping at a model, the units told
// to re-path and to step away, fires losing a dead unit, and the loudest
// fire's sound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "mirror_groups.h"
#include "observer.h"
#include "scenery_world_support.h"

namespace {

// Adds to the scenery world a clock that runs only the fire and its mirrors, and lookups that go
// through the fire slots by cell, so a test can follow one fire without knowing its slot.
class fire_test : public scenery_world_test
{
protected:
	// One game tick of the fire and its mirrors.
	static void tick(int32_t count = 1)
	{
		// The clock moves last, so the updates see the time from before the step. A test that
		// relates an effect to the game time must read the time before calling tick.
		for (int32_t i = 0; i < count; ++i)
		{
			update_fire();
			update_mirror_groups();
			game->game_time += 1;
		}
	}

	static int16_t fire_count(void)
	{
		int16_t count = 0;
		// A free slot gives a null pointer, so the slots in use are counted by going through the
		// whole table.
		for (int16_t i = 0; i < MAXIMUM_CELLS_ON_FIRE_PER_MAP; ++i) count = int16_t(count + (get_fire_cell_data(i) != nullptr));
		return count;
	}

	static const fire_cell_data *fire_at(int32_t x, int32_t y)
	{
		// Returns the first slot burning at that cell, or null when there is none, which callers
		// assert before they use the result.
		for (int16_t i = 0; i < MAXIMUM_CELLS_ON_FIRE_PER_MAP; ++i)
		{
			const fire_cell_data *fire = get_fire_cell_data(i);
			if (fire && fire->x == x && fire->y == y) return fire;
		}
		return nullptr;
	}

	static void set_terrain(int32_t x, int32_t y, int16_t triangle0, int16_t triangle1)
	{
		mesh_cell *cell = get_mesh_cell(x, y);
		// Only the bits under the terrain mask are replaced; the cell's other flags are kept.
		cell->flags = uint16_t((cell->flags & ~MESH_CELL_TERRAIN_BYTE_MASK) | make_cell_terrain_byte(triangle0, triangle1));
	}

	static bool burned(int32_t x, int32_t y)
	{
		// Reads the mark left on the cell, not the fire itself, so it stays true after the fire
		// has gone out.
		return get_mesh_cell(x, y)->flags & _mesh_cell_was_or_is_on_fire_flag;
	}

	// Hides the base class's start, which is why the tests open the world with
	// scenery_world_test::start(). Fires belong to unit 3. When a monster is given, its identifier
	// is 500 whichever monster it is.
	static void start(int32_t x, int32_t y, int16_t owner_monster = NONE)
	{
		try_to_start_fire(3, owner_monster, owner_monster == NONE ? int16_t(NONE) : int16_t(500), x, y);
	}
};

} // namespace

TEST_F(fire_test, a_cells_chances_are_the_means_of_its_two_terrains_and_the_start_meets_a_raw_draw)
{
	scenery_world_test::start();
	struct chance_case
	{
		int16_t a, b;
		// Expected results, each the mean of the two triangles' values, cut to a whole number.
		// Snow with grass starts at (0 + 65535) / 2 = 32767 and spreads at (0 + 32768) / 2 =
		// 16384.
		fixed_fraction starting, spreading;
	} cases[] = {
		{_terrain_grass, _terrain_grass, 65535, 32768},
		{_terrain_grass, _terrain_desert, 65535, 16384},
		{_terrain_forest, _terrain_marsh, 65535, 32768},
		{_terrain_snow, _terrain_snow, 0, 0},
		{_terrain_media_deep, _terrain_media_dwarf_depth, 0, 0},
		{_terrain_snow, _terrain_grass, 32767, 16384},
		{_terrain_walking_impassable, _terrain_rocky, 65535, 16384},
	};
	for (const chance_case &c : cases)
	{
		// The same cell takes each pair in turn, which works because reading the chances lights
		// nothing.
		set_terrain(28, 28, c.a, c.b);
		EXPECT_EQ(cell_starting_chance(28, 28), c.starting) << c.a << "/" << c.b;
		EXPECT_EQ(cell_spreading_chance(28, 28), c.spreading) << c.a << "/" << c.b;
	}

	// Snow catches fire only on a draw of 0.
	set_terrain(28, 28, _terrain_snow, _terrain_snow);
	// A second snow cell takes the failing try, so the cell lit afterwards has not been touched by
	// an earlier attempt.
	set_terrain(26, 28, _terrain_snow, _terrain_snow);
	uint32_t zero_seed = 0;
	// Looks for a seed whose first draw is 0. The search begins at 1 so that a zero_seed of 0 can
	// mean that none was found, and the bound keeps it from running on for ever.
	for (uint32_t seed = 1; seed < 4000000 && !zero_seed; ++seed)
	{
		set_random_seed(seed);
		if (vael_random() == 0) zero_seed = seed;
	}
	ASSERT_NE(zero_seed, 0u);
	set_random_seed(zero_seed + 1);
	ASSERT_NE(vael_random(), 0);
	// The check just above used up the draw, so the seed is set again to give start the same
	// nonzero value.
	set_random_seed(zero_seed + 1);
	start(26, 28);
	EXPECT_FALSE(cell_is_on_fire(26, 28));
	EXPECT_FALSE(burned(26, 28)) << "an unlit cell is not marked";
	set_random_seed(zero_seed);
	// The chance is 0 and the draw is 0, and the fire starts: a draw equal to the chance is
	// enough.
	start(28, 28);
	EXPECT_TRUE(cell_is_on_fire(28, 28));

	// Next to a model: no fire, and no draw either.
	const uint32_t seed = get_random_seed();
	start(8, 9);
	EXPECT_FALSE(cell_is_on_fire(8, 9));
	EXPECT_EQ(get_random_seed(), seed);
	// This cell is still alight, so a count of 1 also shows that a second start takes no second
	// slot.
	start(28, 28);
	EXPECT_EQ(fire_count(), 1) << "a cell that burned never burns again";
}

TEST_F(fire_test, a_fire_burns_its_time_hurts_on_its_phase_and_burns_a_tree_to_its_ruin)
{
	scenery_world_test::start();
	// A tree in a patch of desert (which does not spread a fire).
	for (int32_t y = 21; y <= 27; ++y)
		for (int32_t x = 13; x <= 19; ++x) set_terrain(x, y, _terrain_desert, _terrain_desert);
	marker_data tree_marker{};
	tree_marker.type = _marker_scenery;
	tree_marker.palette_index = 0;
	const world_point2d spot = cell_center(16, 24);
	// The marker is made by hand, so its height is taken from the ground at the centre of the cell
	// that will burn.
	tree_marker.location.position = {spot.x, spot.y, get_mesh_height(&spot, _mesh_height_ground)};
	tree_marker.data_index = tree_marker.data_identifier = NONE;
	const int16_t tree_index = new_scenery(&tree_marker);
	ASSERT_NE(tree_index, NONE);
	// Kept for the whole test: the same record is read for vitality, sequence and owner while the
	// tree burns and after it is ruined.
	const object_data *tree = get_object_data(tree_index);

	// The draws: the starting chance, then the duration, the flame template
	// and the smoke template.
	const uint32_t seed = get_random_seed();
	// The draw for the starting chance. Its value does not matter here, but it must be taken so
	// that the next three line up with those of the fire.
	vael_random();
	// Scales a 16-bit draw to 0..119, so a fire lasts 90 to 209 ticks. A draw of 32768 gives 32768
	// * 120 >> 16 = 60 and a duration of 150.
	const int32_t duration = 90 + ((int32_t(vael_random()) * 120) >> 16);
	const int16_t flame_template = int16_t((int32_t(vael_random()) * NUMBER_OF_FIRE_PROJECTILE_GROUPS) >> 16);
	const int16_t smoke_template = int16_t((int32_t(vael_random()) * NUMBER_OF_SMOKE_PROJECTILE_GROUPS) >> 16);
	// Puts the seed back, so that the start makes the very draws predicted above.
	set_random_seed(seed);
	start(16, 24);
	const fire_cell_data *fire = fire_at(16, 24);
	ASSERT_NE(fire, nullptr);
	// The slot number is the distance from the first record. This needs slot 0 to be in use,
	// because a free slot gives a null pointer.
	const int16_t slot = int16_t(fire - get_fire_cell_data(0));
	EXPECT_EQ(fire->chance_of_spreading, 65535);
	EXPECT_EQ(fire->owner_unit_index, 3);
	const mirror_group_data *flames = get_mirror_group_data(fire->fire_mirror_group_index);
	ASSERT_NE(flames, nullptr);
	EXPECT_EQ(flames->duration, duration);
	EXPECT_EQ(flames->parent_projectile_group_index, get_fire_template_group(flame_template));
	EXPECT_TRUE(flames->flags & _mirror_group_puts_out_fire_flag);
	EXPECT_EQ(flames->center.x, spot.x);
	// The smoke, 640 above the flames, with the same times.
	bool smoke_found = false;
	// Any mirror other than the flames is held to be the smoke, so an unrelated mirror group in
	// this world would fail these checks.
	for (int16_t i = 0; i < MAXIMUM_MIRROR_GROUPS_PER_MAP; ++i)
	{
		const mirror_group_data *mirror = get_mirror_group_data(i);
		if (mirror && mirror != flames)
		{
			smoke_found = true;
			EXPECT_EQ(mirror->center.z, flames->center.z + 640);
			EXPECT_EQ(mirror->duration, duration);
			EXPECT_EQ(mirror->parent_projectile_group_index, get_smoke_template_group(smoke_template));
			EXPECT_FALSE(mirror->flags & _mirror_group_puts_out_fire_flag);
		}
	}
	EXPECT_TRUE(smoke_found);

	int32_t ticks = 0;
	bool hurt_off_phase = false;
	bool ruined = false;
	int16_t vitality = tree->vitality;
	// The bound only stops a fire that does not end; the longest expected life is 150 + 209 + 1 +
	// 150 = 510 ticks.
	while (cell_is_on_fire(16, 24) && ticks < 1000)
	{
		// Read before tick moves the clock on, since this is the time the fire's update works
		// with.
		const int32_t time = game->game_time;
		tick();
		++ticks;
		if (tree->vitality != vitality)
		{
			// Damage is allowed only on ticks whose low bits, under the mask, equal those of the
			// slot. One loss of vitality at another time keeps the flag set to the end.
			hurt_off_phase |= (time & FIRE_DAMAGE_MASK) != (slot & FIRE_DAMAGE_MASK);
			vitality = tree->vitality;
		}
		// Remembered once seen, so the check after the loop does not depend on the sequence the
		// tree shows at the end.
		ruined |= tree->shape_sequence_index == 1;
	}
	// With a drawn duration of 150 the fire takes 150 + 150 + 1 + 150 = 451 ticks.
	EXPECT_EQ(ticks, 150 + duration + 1 + 150) << "start-up, duration and ending";
	EXPECT_FALSE(hurt_off_phase) << "a fire hurts only on the ticks of its slot";
	EXPECT_TRUE(ruined) << "the tree burnt to its stump";
	EXPECT_EQ(tree->owner, _object_is_garbage);
	EXPECT_EQ(fire_count(), 0) << "and it spread to no desert";
	EXPECT_TRUE(burned(16, 24)) << "the cell stays marked";
	for (int16_t i = 0; i < MAXIMUM_MIRROR_GROUPS_PER_MAP; ++i) EXPECT_EQ(get_mirror_group_data(i), nullptr) << "both mirrors ended";
}

// The wood of cells 4..12 x 4..12 holds a stone block (cells 9..10 x 7..8): a
// fire spreads at most three steps (65535, 43690, 21845, then 0) and never
// into the cells next to the block.
TEST_F(fire_test, a_fire_spreads_over_three_generations_and_stops_at_a_model)
{
	scenery_world_test::start();
	start(7, 10);
	ASSERT_TRUE(cell_is_on_fire(7, 10));
	// The chance recorded for every cell that was seen burning. It is filled before each tick, so
	// the first fire is in it, and a fire lit during a tick is picked up on the next pass.
	std::map<std::pair<int32_t, int32_t>, fixed_fraction> seen;
	for (int32_t t = 0; t < 3000 && fire_count() > 0; ++t)
	{
		for (int16_t i = 0; i < MAXIMUM_CELLS_ON_FIRE_PER_MAP; ++i)
			if (const fire_cell_data *fire = get_fire_cell_data(i)) seen[{fire->x, fire->y}] = fire->chance_of_spreading;
		tick();
	}
	EXPECT_EQ(fire_count(), 0);
	int32_t farthest = 0;
	for (const auto &[cell, chance] : seen)
	{
		// Steps along x and y from the first cell. A fire may arrive by a detour, so this is the
		// least number of spreads it took, not the exact one.
		const int32_t steps = std::abs(cell.first - 7) + std::abs(cell.second - 10);
		farthest = std::max(farthest, steps);
		EXPECT_LE(steps, MAXIMUM_TIMES_FIRE_CAN_SPREAD) << cell.first << "," << cell.second;
		// Each spread costs 21845, a third of 65535. Two steps away the chance is at most 65535 -
		// 43690 = 21845, and less if the fire came a longer way.
		EXPECT_LE(int32_t(chance), 65535 - 21845 * steps);
		EXPECT_EQ(chance % 21845, 0);
		// The block's cells 9..10 x 7..8 widened by one cell on each side.
		EXPECT_FALSE(cell.first >= 8 && cell.first <= 11 && cell.second >= 6 && cell.second <= 9) << "next to the block";
	}
	EXPECT_GE(farthest, 2) << "this seed spreads at least two generations";
	// Compares both ways over the whole 32 x 32 map: a cell seen burning must be marked, and a
	// marked cell must have been seen.
	for (int32_t y = 0; y < 32; ++y)
		for (int32_t x = 0; x < 32; ++x) EXPECT_EQ(burned(x, y), seen.count({x, y}) > 0) << x << "," << y;
	EXPECT_GE(get_ticks_until_fire_can_spread(), 1);
	EXPECT_LE(get_ticks_until_fire_can_spread(), 120 + 149);
}

TEST_F(fire_test, units_near_a_fire_re_path_and_those_beside_it_step_away)
{
	// The versions stand on either side of 1601, which changes only the case of the unit that fire
	// does not hurt; the other cases must come out the same in both.
	for (const int16_t version : {int16_t(1800), int16_t(1600)})
	{
		scenery_world_test::start();
		set_current_game_play_version(version);
		SCOPED_TRACE(version);
		struct unit_case
		{
			int32_t dx, dy;
			int16_t fire_modifier;
			bool has_path, standing_ground;
			bool told, steps;
		} cases[] = {
			{0, 0, 256, false, false, true, true},
			{1, 0, 256, false, false, true, true},
			{-1, 1, 256, true, false, true, false}, // has a path
			{0, -1, 256, false, true, true, false}, // stands its ground
			{2, 2, 256, false, false, true, false}, // two cells away
			{0, 1, 0, false, false, version < 1601, version < 1601}, // fire does not hurt it (from 1601 its own modifier)
			{3, 0, 256, false, false, false, false}, // outside the 5 x 5 cells
		};
		std::vector<world_point2d> positions;
		for (const unit_case &c : cases)
		{
			// An off-centre spot inside the cell, so that a waypoint measured from the unit
			// differs from one measured from the cell's centre.
			const world_point2d at = {(20 + c.dx) * WORLD_ONE + 100, (10 + c.dy) * WORLD_ONE + 300};
			const int16_t slot = add_unit(0, at);
			units[size_t(slot)].fire_modifier = c.fire_modifier;
			units[size_t(slot)].has_path = c.has_path;
			units[size_t(slot)].standing_ground = c.standing_ground;
			positions.push_back(at);
		}
		start(20, 10);
		ASSERT_TRUE(cell_is_on_fire(20, 10));
		for (size_t i = 0; i < std::size(cases); ++i)
		{
			const unit_case &c = cases[i];
			SCOPED_TRACE(i);
			EXPECT_EQ(units[i].needs_new_path, c.told ? 1 : 0);
			// ASSERT, because the checks below read the first waypoint, which must exist.
			ASSERT_EQ(units[i].waypoints.size(), c.steps ? 1u : 0u);
			if (c.steps)
			{
				// The step leads one cell further from the fire, by the unit's own offset. The
				// unit at (1, 0) goes one cell east, while the one in the burning cell gets a
				// waypoint at its own position.
				EXPECT_EQ(units[i].waypoints[0].x, positions[i].x + WORLD_ONE * c.dx);
				EXPECT_EQ(units[i].waypoints[0].y, positions[i].y + WORLD_ONE * c.dy);
			}
		}
		extinguish_fire_in_cell(20, 10);
		EXPECT_FALSE(cell_is_on_fire(20, 10));
		EXPECT_EQ(units[1].needs_new_path, 2) << "told again when it goes out";
		EXPECT_EQ(units[1].waypoints.size(), 1u) << "without stepping away";
		dispose_vael_from_old_map();
	}
	// The last pass closed its map, so the test ends with a started world again.
	scenery_world_test::start();
}

TEST_F(fire_test, a_dead_units_fires_keep_their_owner_unit_and_lose_the_unit_from_1701)
{
	for (const int16_t version : {int16_t(1701), int16_t(1700)})
	{
		scenery_world_test::start();
		set_current_game_play_version(version);
		// Both fires have unit 3 and identifier 500, so only the monster index tells them apart.
		// The check on the second fire shows that clearing goes by that index and not by the unit.
		start(20, 10, 5);
		start(22, 14, 6);
		orphan_monster_fires(5, 3);
		const fire_cell_data *orphan = fire_at(20, 10);
		ASSERT_NE(orphan, nullptr);
		EXPECT_EQ(orphan->owner_unit_index, 3);
		EXPECT_EQ(orphan->owner_monster_index, version >= 1701 ? NONE : 5);
		EXPECT_EQ(orphan->owner_monster_identifier, version >= 1701 ? NONE : 500);
		EXPECT_EQ(fire_at(22, 14)->owner_monster_index, 6) << "another unit's fire";
		dispose_vael_from_old_map();
	}
	scenery_world_test::start();
}

namespace {

// One reported sound. The location is stored by value, so it can be read after the report has
// returned.
struct report
{
	world_location3d location;
	int16_t index, volume;
};

// Outside the fixture because the callback is a plain function. It gathers over calls, so a test
// clears it before each report.
std::vector<report> reports;

void record_report(void *, const world_location3d *location, int16_t index, int16_t volume)
{
	reports.push_back({*location, index, volume});
}

} // namespace

TEST_F(fire_test, with_several_fires_around_the_listener_only_the_loudest_sounds)
{
	scenery_world_test::start();
	sound_services sound = {};
	// Knows only the fire's ambient sound. The checks below expect 7 as the reported index, 200 as
	// the full volume, and 1024 and 5120 as the distances between which it falls to nothing.
	sound.ambient_sound_parameters = [](tag ambient, ambient_sound_parameters *parameters) {
		if (ambient != DEFAULT_AMBIENT_FIRE_SOUND_TAG) return false;
		*parameters = {7, 1024, 5120, 200, 0};
		return true;
	};
	register_sound_services(&sound);
	const world_location3d *listener = sound_listener_proc();
	ASSERT_NE(listener, nullptr);
	const int32_t lx = listener->position.x >> WORLD_FRACTIONAL_BITS, ly = listener->position.y >> WORLD_FRACTIONAL_BITS;
	// The fires lie up to five cells from the listener, so this margin keeps them on the map: 25 +
	// 5 = 30 is still under 32.
	ASSERT_TRUE(lx >= 6 && lx < 26 && ly >= 6 && ly < 26) << lx << "," << ly;
	// Distances of 5, 3 and about 5.7 cells from the listener's cell, so the second fire is
	// clearly the nearest.
	for (const auto &offset : {std::pair<int32_t, int32_t>{5, 0}, {0, 3}, {-4, 4}}) start(lx + offset.first, ly + offset.second);
	ASSERT_EQ(fire_count(), 3);

	reports.clear();
	// Two sounds counted already: the call must raise this to 3, one entry for three fires.
	int16_t count = 2;
	report_fire_as_sound_source(nullptr, &count, record_report);
	ASSERT_EQ(reports.size(), 1u);
	EXPECT_EQ(count, 3);
	EXPECT_EQ(reports[0].index, 7);
	const world_point2d nearest = cell_center(lx, ly + 3);
	EXPECT_EQ(reports[0].location.position.x, nearest.x) << "the nearest fire is the loudest";
	EXPECT_EQ(reports[0].location.position.y, nearest.y);
	EXPECT_EQ(reports[0].location.position.z, get_mesh_height(&nearest, _mesh_height_ground));
	const world_point2d heard = {listener->position.x, listener->position.y};
	const int32_t distance = distance2d(&nearest, &heard);
	// Full volume within 1024, then a straight fall to 0 at 5120. At 3072 it would be 200 * 2048 /
	// 4096 = 100.
	EXPECT_EQ(reports[0].volume, distance < 1024 ? 200 : 200 * (5120 - distance) / (5120 - 1024));

	reports.clear();
	count = 7;
	report_fire_as_sound_source(nullptr, &count, record_report);
	EXPECT_TRUE(reports.empty()) << "the caller has seven sounds already";
	// Replaces the service above with one that finds no ambient sound, so the fire's answer is not
	// left registered.
	sound.ambient_sound_parameters = [](tag, ambient_sound_parameters *) { return false; };
	register_sound_services(&sound);
}
