// Obstacle avoidance on a generated map with objects: no path, a near
// destination, the pull-in to 8192, the pull-back in tenths (and the 1500
// rule that reads a projectile's owner as scenery), the 64-obstacle cap in
// scan order, the tangent points and the side kept for the same object,
// both sides impassable, allies walking the same way, and the distance
// within which a unit counts under the later rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "definitions.h"
#include "mesh_test_support.h"
#include "monsters.h"
#include "objects.h"
#include "obstacle_avoidance.h"
#include "path_finding.h"
#include "scenery.h"
#include "unit_definitions.h"

namespace {

constexpr int16_t UNIT_COUNT = 4;
monster_data units[UNIT_COUNT];
monster_definition definitions[2];

world_point2d center(int32_t x, int32_t y)
{
	return {x * WORLD_ONE + WORLD_ONE_HALF, y * WORLD_ONE + WORLD_ONE_HALF};
}

bool same(world_point2d a, world_point2d b)
{
	return a.x == b.x && a.y == b.y;
}

class obstacle_avoidance_test : public generated_mesh_test
{
protected:
	static void SetUpTestSuite()
	{
		preinitialize_definitions();
		initialize_objects();
		initialize_pathfinding();
	}

	void SetUp() override
	{
		generated_mesh_test::SetUp();
		if (HasFatalFailure()) return;
		install_flat(2, 2);
		initialize_objects_for_new_map();
		initialize_pathfinding_for_new_map();
		for (monster_definition &definition : definitions)
		{
			definition = make_default_monster_definition();
			definition.pathfinding_radius = 80;
			definition.terrain_impassability_flags = uint16_t(1) << _terrain_walking_impassable;
		}
		for (monster_data &unit : units)
		{
			unit = {};
			unit.path_index = NONE;
			unit.object_index = NONE;
			unit.avoiding_object_index = NONE;
			unit.target_monster_index = NONE;
			unit.action = _monster_action_idle;
			unit.base_movement_speed = 40;
		}
		obstacle_avoidance_unit_hooks hooks = {};
		hooks.get_monster_data = [](int16_t index) { return index >= 0 && index < UNIT_COUNT ? &units[index] : nullptr; };
		hooks.get_monster_definition = [](int16_t type) -> const monster_definition * { return type >= 0 && type < 2 ? &definitions[type] : nullptr; };
		hooks.monsters_are_allied = [](const monster_data *a, const monster_data *b) { return a->owner_team_index == b->owner_team_index; };
		register_obstacle_avoidance_unit_hooks(&hooks);
		path_finding_unit_hooks path_hooks = {};
		path_hooks.get_monster_data = hooks.get_monster_data;
		register_path_finding_unit_hooks(&path_hooks);
		register_obstacle_avoidance_world_hooks(nullptr);
	}

	void TearDown() override
	{
		dispose_pathfinding_from_old_map();
		dispose_objects_from_old_map();
		register_obstacle_avoidance_unit_hooks(nullptr);
		register_obstacle_avoidance_world_hooks(nullptr);
		register_path_finding_unit_hooks(nullptr);
		generated_mesh_test::TearDown();
	}

	static int16_t make_object(world_point2d where, int8_t owner, int16_t owner_index, int16_t radius, angle yaw = 0)
	{
		new_object_data data{};
		data.type = NONE;
		data.owner = owner;
		data.owner_index = owner_index;
		data.scale = 256;
		data.location.position = {where.x, where.y, 0};
		data.location.yaw = yaw;
		data.collection_index = 0;
		const int16_t index = new_object(&data);
		object_data *object = get_object_data(index);
		object->radius = radius;
		object->flags = (object->flags | _object_is_solid_flag) & ~_object_is_invisible_flag;
		return index;
	}

	// Unit `index` at `where` facing `yaw`, with a path to `goal` (none when it is its own place).
	static monster_data &place_unit(int16_t index, world_point2d where, angle yaw, world_point2d goal)
	{
		monster_data &unit = units[index];
		unit.object_index = make_object(where, _object_is_monster, index, 40, yaw);
		unit.desired_yaw = yaw;
		if (!same(where, goal))
		{
			path_variables variables = {};
			variables.owner_object_index = unit.object_index;
			variables.terrain_impassability_flags = definitions[0].terrain_impassability_flags;
			variables.p0 = where;
			variables.p1 = goal;
			unit.path_index = new_path(index, &variables);
		}
		return unit;
	}
};

} // namespace

TEST_F(obstacle_avoidance_test, without_a_path_or_near_the_destination_nothing_bends)
{
	monster_data &unit = place_unit(0, center(10, 10), 0, center(10, 10));
	unit.flags = _monster_has_obstructed_path_flag;
	unit.path_destination = center(30, 30);
	adjust_path_destination_for_obstacles(0);
	EXPECT_TRUE(same(unit.path_destination, center(10, 10))) << "no path: the unit's own place";
	EXPECT_EQ(unit.flags, _monster_has_obstructed_path_flag) << "and nothing else changes";

	// A destination within 127 in both axes is not bent around what lies in the way.
	const world_point2d near = {center(10, 10).x + 127, center(10, 10).y - 127};
	monster_data &walker = place_unit(1, center(10, 10), 0, near);
	walker.flags = _monster_has_obstructed_path_flag;
	make_object({center(10, 10).x + 64, center(10, 10).y - 64}, _object_is_scenery, 0, 10);
	adjust_path_destination_for_obstacles(1);
	EXPECT_TRUE(same(walker.path_destination, near));
	EXPECT_EQ(walker.flags & _monster_has_obstructed_path_flag, 0u);
}

// A unit with a target keeps its destination off no obstacle, so one within
// 511 in both axes is left as it is whatever lies in the way; a unit without
// one is still pulled back off an obstacle first.
TEST_F(obstacle_avoidance_test, near_the_destination_a_unit_with_a_target_is_not_bent)
{
	struct
	{
		bool target;
		world_point2d offset, rock;
		int16_t rock_radius;
		bool bent;
		world_point2d expected; // from the start, when bent is false
		const char *what;
	} cases[] = {
		{true, {511, -511}, {256, -256}, 50, false, {511, -511}, "within 511 of a unit with a target: left as it is"},
		{true, {512, 0}, {256, 0}, 50, true, {}, "512 away: bent around the rock"},
		{false, {400, 0}, {400, 0}, 900, false, {0, 0}, "no target: pulled back off the rock to the unit"},
	};
	int16_t unit_index = 0;
	for (const auto &c : cases)
	{
		const world_point2d start = center(10 + 30 * (unit_index & 1), 10 + 30 * (unit_index >> 1));
		const world_point2d goal = {start.x + c.offset.x, start.y + c.offset.y};
		monster_data &unit = place_unit(unit_index, start, 0, goal);
		if (c.target) unit.flags |= _monster_has_valid_target_index_flag;
		unit.flags |= _monster_has_obstructed_path_flag;
		make_object({start.x + c.rock.x, start.y + c.rock.y}, _object_is_scenery, 0, c.rock_radius);
		adjust_path_destination_for_obstacles(unit_index);
		if (c.bent) { EXPECT_FALSE(same(unit.path_destination, goal)) << c.what; }
		else { EXPECT_TRUE(same(unit.path_destination, {start.x + c.expected.x, start.y + c.expected.y})) << c.what; }
		EXPECT_EQ(bool(unit.flags & _monster_has_obstructed_path_flag), c.bent) << c.what;
		++unit_index;
	}
}

TEST_F(obstacle_avoidance_test, a_far_destination_is_pulled_in_and_one_on_an_obstacle_pulled_back)
{
	monster_data &far = place_unit(0, center(5, 32), 0, center(25, 32));
	adjust_path_destination_for_obstacles(0);
	EXPECT_TRUE(same(far.path_destination, {center(5, 32).x + 8192, center(5, 32).y}));

	// 600 east, on a scenery object of radius 900: reach (900 + 40 + 95) / 2
	// (scenery is halved unless it is a flag) = 517; the tenths 9 .. 2 still
	// lie within it, 1 does not; 60 from the unit it is near enough to keep.
	const world_point2d start = center(10, 10);
	monster_data &unit = place_unit(1, start, 0, {start.x + 600, start.y});
	make_object({start.x + 600, start.y}, _object_is_scenery, 0, 900);
	adjust_path_destination_for_obstacles(1);
	EXPECT_TRUE(same(unit.path_destination, {start.x + 60, start.y}));
}

TEST_F(obstacle_avoidance_test, at_1500_a_projectile_owner_is_read_as_a_scenery_definition_within_the_table)
{
	// Scenery definition 5 is a net-game flag; there are 10 definitions.
	obstacle_avoidance_world_hooks scenery = {};
	scenery.get_scenery_definition_flags = [](int16_t type, uint32_t *flags) {
		if (type < 0 || type >= 10) return false;
		*flags = type == 5 ? uint32_t(_scenery_is_netgame_flag_flag) : 0u;
		return true;
	};
	register_obstacle_avoidance_world_hooks(&scenery);

	// 1200 east on a dormant projectile of radius 1900; at 1500 the unit's
	// radius is its path-finding radius + 21: reach 1900 + 101 + 95 = 2096,
	// halved 1048. Halved, the tenth 1 (1080 away) clears it; whole, only 0.
	struct
	{
		int16_t version, owner_index;
		int32_t expected_offset;
		const char *what;
	} cases[] = {
		{1500, 5, 0, "names a flag: not halved"},
		{1500, 300, 120, "outside the table: not a flag, halved"},
		{1500, 2, 120, "names scenery that is no flag: halved"},
		{1800, 5, 120, "later versions always halve dormant projectiles"},
	};
	int16_t unit_index = 0;
	for (const auto &c : cases)
	{
		set_current_game_play_version(c.version);
		const world_point2d start = center(10 + 12 * unit_index, 40);
		monster_data &unit = place_unit(unit_index, start, 0, {start.x + 1200, start.y});
		make_object({start.x + 1200, start.y}, _object_is_dormant_projectile, c.owner_index, 1900);
		adjust_path_destination_for_obstacles(unit_index);
		EXPECT_TRUE(same(unit.path_destination, {start.x + c.expected_offset, start.y})) << c.what;
		++unit_index;
	}
}

TEST_F(obstacle_avoidance_test, only_the_first_64_obstacles_in_scan_order_count)
{
	// Facing east from (20, 20) the box starts at (16, 12). Seven objects in
	// each of the cells (17..26, 13): rows from the south, cells from the
	// west, each cell's list from its head (the newest object).
	monster_data &unit = place_unit(0, center(20, 20), 0, center(20, 30));
	(void)unit;
	int16_t first = NONE, sixty_fourth = NONE;
	for (int32_t x = 17; x <= 26; ++x)
	{
		for (int k = 0; k < 7; ++k)
		{
			const int16_t object = make_object(center(x, 13), _object_is_scenery, 0, 10);
			if (x == 17 && k == 6) first = object;
			if (x == 26 && k == 6) sixty_fourth = object;
		}
	}
	make_object(center(15, 13), _object_is_scenery, 0, 10); // west of the box
	adjust_path_destination_for_obstacles(0);
	const obstacle *obstacles = nullptr;
	ASSERT_EQ(get_avoidance_obstacles(&obstacles), MAXIMUM_OBSTACLES_TO_CONSIDER);
	EXPECT_EQ(obstacles[0].object_index, first);
	EXPECT_EQ(obstacles[63].object_index, sixty_fourth);
}

TEST_F(obstacle_avoidance_test, the_way_bends_to_a_tangent_point_and_keeps_its_side_for_the_same_object)
{
	// An obstacle of radius 50 halfway along a walk east of 5120: reach
	// 50 + 40, seen at 2560 under arcsine(345 / 2560) either side.
	definitions[0].more_hack_flags = _more_hack_walks_around_blockage_flag;
	definitions[0].pathfinding_radius = 120;
	set_current_game_play_version(1500); // no polka: walking around needs a radius above 99
	const world_point2d start = center(10, 10);
	monster_data &unit = place_unit(0, start, 0, center(20, 10));
	const int16_t rock = make_object(center(15, 10), _object_is_scenery, 0, 50);
	adjust_path_destination_for_obstacles(0);

	// At 1500 the unit's radius is 141: reach 191.
	const double reach = 191, distance = 2560, phi = std::asin((reach + 255) / distance);
	const double tangent = std::sqrt(distance * distance - (reach + 255) * (reach + 255)) + 256;
	const double dx = unit.path_destination.x - start.x, dy = unit.path_destination.y - start.y;
	EXPECT_NEAR(std::hypot(dx, dy), tangent, 3);
	EXPECT_NEAR(std::fabs(std::atan2(dy, dx)), phi, 0.01);
	EXPECT_EQ(unit.avoiding_object_index, rock);
	EXPECT_TRUE(unit.flags & _monster_has_obstructed_path_flag);
	const bool left = unit.extra_flags & _monster_deviating_left_extra_flag;
	EXPECT_EQ(left, dy > 0) << "left is the counter-clockwise side";

	// Meeting the same object again, the side of last time is kept, whichever it was.
	for (bool keep_left : {!left, left})
	{
		unit.extra_flags = keep_left ? uint32_t(_monster_deviating_left_extra_flag) : 0u;
		adjust_path_destination_for_obstacles(0);
		EXPECT_EQ(unit.path_destination.y > start.y, keep_left);
		EXPECT_EQ(bool(unit.extra_flags & _monster_deviating_left_extra_flag), keep_left);
	}
}

TEST_F(obstacle_avoidance_test, both_tangent_points_impassable_leave_the_destination_obstructed)
{
	install(2, 2, [](mesh_header &, mesh_data_contents &contents) {
		for (int32_t x = 0; x < 64; ++x)
			for (int32_t y : {9, 11})
				cell_of(contents, 64, x, y).flags = make_cell_terrain_byte(_terrain_walking_impassable, _terrain_walking_impassable);
	});
	initialize_objects_for_new_map();
	initialize_pathfinding_for_new_map();
	const world_point2d start = center(10, 10), goal = center(20, 10);
	monster_data &unit = place_unit(0, start, 0, goal);
	make_object(center(15, 10), _object_is_scenery, 0, 50);
	adjust_path_destination_for_obstacles(0);
	EXPECT_TRUE(same(unit.path_destination, goal));
	EXPECT_TRUE(unit.flags & _monster_has_obstructed_path_flag);
}

TEST_F(obstacle_avoidance_test, an_ally_walking_ahead_the_same_way_is_no_obstacle)
{
	// At 1500 (no polka): an ally moving within a quarter turn of this unit's
	// facing is skipped when it is at least as fast or more than 1024 away.
	set_current_game_play_version(1500);
	const world_point2d start = center(10, 10);
	monster_data &unit = place_unit(0, start, 0, center(20, 10));
	monster_data &ahead = place_unit(1, center(12, 10), 0, center(30, 10));
	ahead.action = _monster_action_moving;
	const obstacle *obstacles = nullptr;
	struct
	{
		int16_t speed;
		int8_t team;
		angle yaw;
		bool obstacle;
		const char *what;
	} cases[] = {
		{40, 0, 0, false, "an ally as fast, 1024 ahead"},
		{30, 0, 0, true, "a slower ally 1024 ahead"},
		{30, 0, 32768, true, "an ally walking the other way"},
		{40, 1, 0, true, "an enemy walking the same way"},
	};
	for (const auto &c : cases)
	{
		ahead.base_movement_speed = c.speed;
		ahead.owner_team_index = c.team;
		get_object_data(ahead.object_index)->location.yaw = c.yaw;
		adjust_path_destination_for_obstacles(0);
		EXPECT_EQ(get_avoidance_obstacles(&obstacles), c.obstacle ? 1 : 0) << c.what;
		EXPECT_EQ(same(unit.path_destination, center(20, 10)), !c.obstacle) << c.what;
		if (c.obstacle) { EXPECT_EQ(obstacles[0].flags, _obstacle_is_temporary_flag) << "a moving unit is a temporary obstacle"; }
	}

	// Under the later rules (polka), a unit walking the same way is skipped, ally or not.
	set_current_game_play_version(1800);
	adjust_path_destination_for_obstacles(0);
	EXPECT_EQ(get_avoidance_obstacles(&obstacles), 0);
}

// Under the later rules a standing unit counts only within both units'
// pathfinding radii and 1536 of the unit, however wide the other one is.
TEST_F(obstacle_avoidance_test, under_the_later_rules_a_unit_counts_within_both_radii_and_1536)
{
	set_current_game_play_version(1800);
	definitions[1].pathfinding_radius = 400;
	obstacle_avoidance_unit_hooks hooks = {};
	hooks.get_monster_data = [](int16_t index) { return index >= 0 && index < UNIT_COUNT ? &units[index] : nullptr; };
	hooks.get_monster_definition = [](int16_t type) -> const monster_definition * { return type >= 0 && type < 2 ? &definitions[type] : nullptr; };
	hooks.monsters_are_allied = [](const monster_data *a, const monster_data *b) { return a->owner_team_index == b->owner_team_index; };
	hooks.largest_pathfinding_radius = [] { return std::max(definitions[0].pathfinding_radius, definitions[1].pathfinding_radius); };
	register_obstacle_avoidance_unit_hooks(&hooks);

	const world_point2d start = center(10, 10);
	place_unit(0, start, 0, center(20, 10));
	const int32_t reach = 80 + 400 + 1536;
	monster_data &wide = place_unit(1, {start.x + reach, start.y}, 0, {start.x + reach, start.y});
	wide.type = 1;
	wide.owner_team_index = 1;
	object_data *object = get_object_data(wide.object_index);
	const obstacle *obstacles = nullptr;
	// On either side of the unit on both axes (the object stays listed in its cell).
	for (const world_point2d direction : {world_point2d{1, 0}, world_point2d{-1, 0}, world_point2d{0, 1}, world_point2d{0, -1}})
	{
		for (const int32_t beyond : {0, 1})
		{
			object->location.position.x = start.x + direction.x * (reach + beyond);
			object->location.position.y = start.y + direction.y * (reach + beyond);
			adjust_path_destination_for_obstacles(0);
			EXPECT_EQ(get_avoidance_obstacles(&obstacles), beyond ? 0 : 1)
				<< "at " << reach + beyond << " along (" << direction.x << ", " << direction.y << ")";
		}
	}

	// Off the axes, by the rounded distance: (1194, 1625) is 2016.497 away, (1194, 1626) 2017.3.
	for (const world_point2d sign : {world_point2d{1, 1}, world_point2d{-1, 1}, world_point2d{1, -1}, world_point2d{-1, -1}})
	{
		for (const int32_t dy : {1625, 1626})
		{
			object->location.position.x = start.x + sign.x * 1194;
			object->location.position.y = start.y + sign.y * dy;
			adjust_path_destination_for_obstacles(0);
			EXPECT_EQ(get_avoidance_obstacles(&obstacles), dy == 1625 ? 1 : 0) << "at (" << sign.x * 1194 << ", " << sign.y * dy << ")";
		}
	}

	// A narrower unit counts only within its own radius's distance, inside the widest one's.
	wide.type = 0;
	object->location.position.y = start.y;
	for (const int32_t beyond : {0, 1})
	{
		object->location.position.x = start.x + 80 + 80 + 1536 + beyond;
		adjust_path_destination_for_obstacles(0);
		EXPECT_EQ(get_avoidance_obstacles(&obstacles), beyond ? 0 : 1) << "a narrower unit at " << 80 + 80 + 1536 + beyond;
	}
}

// The tangent search passes over a centre outside the probe's box without
// the segment test: that must never pass over a centre the segment test
// finds within the limit, at the edges of the box, near the coordinates and
// limits where the offsets could wrap, and on random segments.
TEST(obstacle_avoidance_probe_box, passes_over_only_centres_the_segment_test_finds_beyond_the_limit)
{
	auto segment_test_keeps = [](world_point2d start, world_point2d probe, world_point2d center, int32_t limit) {
		world_point2d closest;
		return closest_point_on_line_segment2d(&center, &start, &probe, &closest) && !distance2d_exceeds(&closest, &center, limit);
	};
	auto check = [&](world_point2d start, world_point2d probe, world_point2d center, int32_t limit) {
		const avoidance_probe_box box = make_avoidance_probe_box(start, probe, limit);
		if (avoidance_probe_box_passes_over(box, center))
		{
			EXPECT_FALSE(segment_test_keeps(start, probe, center, limit)) << "start (" << start.x << ", " << start.y << ") probe ("
				<< probe.x << ", " << probe.y << ") centre (" << center.x << ", " << center.y << ") limit " << limit;
		}
		return avoidance_probe_box_passes_over(box, center);
	};

	// An east segment: a centre the limit away beside it is kept, one past it passed over.
	const world_point2d start = {10000, 10000}, probe = {14000, 10000};
	struct
	{
		world_point2d center;
		int32_t limit;
		bool passed_over;
	} cases[] = {
		{{12000, 10000 + 200}, 200, false},
		{{12000, 10000 + 201}, 200, true},
		{{12000, 10000 - 201}, 200, true},
		{{14000 + 200, 10000}, 200, false},
		{{10000 - 201, 10000}, 200, true},
		{{12000, 10000 + 201}, -1, false},		 // a negative limit: unbounded
		{{12000, 10000 + 40000}, INT16_MAX, false}, // a limit the short range cannot exceed
		{{12000, 10000 + 40000}, INT16_MAX - 1, true},
	};
	for (const auto &c : cases) EXPECT_EQ(check(start, probe, c.center, c.limit), c.passed_over) << c.center.x << ", " << c.center.y;

	// Where coordinates or offsets could wrap the box passes nothing over.
	EXPECT_FALSE(make_avoidance_probe_box({0, 0}, {int32_t(1) << 21, 0}, 100).bounded);
	EXPECT_TRUE(make_avoidance_probe_box({0, 0}, {(int32_t(1) << 21) - 1, 0}, 100).bounded);
	EXPECT_FALSE(make_avoidance_probe_box({int32_t(1) << 30, 0}, {(int32_t(1) << 30) - 5, 0}, 100).bounded);

	// Random segments, near the origin and near the largest bounded
	// coordinates, against centres anywhere (offsets that wrap included).
	uint32_t seed = 12345;
	auto next = [&] {
		seed = seed * 1664525u + 1013904223u;
		return seed;
	};
	const int32_t edge = (int32_t(1) << 30) - 1;
	for (int32_t n = 0; n < 20000; ++n)
	{
		const int32_t base = n % 3 == 0 ? 0 : (n % 3 == 1 ? edge - (1 << 21) : -edge + (1 << 21));
		const int32_t spread = n % 5 == 0 ? (1 << 21) - 1 : 4096;
		auto near = [&] { return base + int32_t(next() % uint32_t(2 * spread + 1)) - spread; };
		const world_point2d a = {near(), near()}, b = {near(), near()};
		const world_point2d c = n % 7 == 0 ? world_point2d{int32_t(next()), int32_t(next())} : world_point2d{near(), near()};
		const int32_t limit = int32_t(next() % 40000) - 100;
		check(a, b, c, limit);
		check(a, b, {wrap_add(c.x, INT32_MIN), c.y}, limit);
	}
}

TEST_F(obstacle_avoidance_test, each_unit_is_judged_by_its_own_kind_whatever_kinds_come_before)
{
	// A unit of size 0 passes over units of a larger size: kinds 0 and 1
	// alternate in scan order, and only the one of its own size counts.
	set_current_game_play_version(1500);
	definitions[0].size = 0;
	definitions[1].size = 1;
	place_unit(0, center(10, 10), 0, center(20, 10));
	int16_t objects[3];
	const int16_t kinds[3] = {1, 0, 1};
	for (int16_t n = 0; n < 3; ++n)
	{
		const world_point2d where = center(12 + n, 12);
		monster_data &other = place_unit(int16_t(n + 1), where, 0, where);
		other.type = kinds[n];
		objects[n] = other.object_index;
	}
	adjust_path_destination_for_obstacles(0);
	const obstacle *obstacles = nullptr;
	ASSERT_EQ(get_avoidance_obstacles(&obstacles), 1);
	EXPECT_EQ(obstacles[0].object_index, objects[1]);

	// The other way round: a unit of size 1 passes over those of size 0.
	units[0].type = 1;
	adjust_path_destination_for_obstacles(0);
	ASSERT_EQ(get_avoidance_obstacles(&obstacles), 2);
	EXPECT_EQ(obstacles[0].object_index, objects[0]);
	EXPECT_EQ(obstacles[1].object_index, objects[2]);
}

// Crowded scenes: rocks of many sizes around the way, one often on the unit
// and one about its reach away, so that the tangent search runs round in
// cycles of one to four points into the cutoff, and zeroes the reach of a
// rock the unit stands inside between two visits of a point (after which the
// search may leave the cycle) or before the right side's search. The
// outcomes were recorded with the search walking every level in turn.
TEST_F(obstacle_avoidance_test, crowded_scenes_bend_the_way_as_recorded)
{
	struct outcome
	{
		int32_t dx, dy; // the destination from the start
		bool obstructed, left;
		int32_t avoided; // the rock's number, -1 none
		bool operator==(const outcome &) const = default;
	};
	auto scene = [](uint32_t seed) {
		auto next = [&](uint32_t range) {
			seed = seed * 1664525u + 1013904223u;
			return int32_t((seed >> 8) % range);
		};
		set_current_game_play_version(next(2) ? 1800 : 1500);
		definitions[0].more_hack_flags = next(3) == 0 ? uint8_t(_more_hack_walks_around_blockage_flag) : uint8_t(0);
		definitions[0].pathfinding_radius = int16_t(60 + next(120));
		const world_point2d start = {center(32, 32).x + next(1024) - 512, center(32, 32).y + next(1024) - 512};
		const angle way = angle(next(FULL_CIRCLE));
		world_point2d goal = start;
		translate_point2d(&goal, 2000 + next(7000), way);
		monster_data &unit = place_unit(0, start, way, goal);
		unit.flags = 0;
		unit.extra_flags = next(2) ? uint32_t(_monster_deviating_left_extra_flag) : 0u;
		int16_t rocks[24];
		const int32_t rock_count = 4 + next(20);
		const bool on_the_unit = next(3) == 0, at_its_reach = next(5) < 2;
		for (int32_t n = 0; n < rock_count; ++n)
		{
			const int16_t radius = int16_t(20 + next(500));
			world_point2d where = start;
			if (n == 0 && on_the_unit) translate_point2d(&where, next(150), angle(next(FULL_CIRCLE)));
			else if (n == 1 && at_its_reach) translate_point2d(&where, radius + definitions[0].pathfinding_radius + next(200), angle(next(FULL_CIRCLE)));
			else translate_point2d(&where, 300 + next(3500), angle(way + next(QUARTER_CIRCLE) - EIGHTH_CIRCLE));
			rocks[n] = make_object(where, _object_is_scenery, 0, radius);
		}
		unit.avoiding_object_index = next(2) ? rocks[next(uint32_t(rock_count))] : int16_t(NONE);
		adjust_path_destination_for_obstacles(0);

		outcome result = {wrap_sub(unit.path_destination.x, start.x), wrap_sub(unit.path_destination.y, start.y),
			bool(unit.flags & _monster_has_obstructed_path_flag), bool(unit.extra_flags & _monster_deviating_left_extra_flag), -1};
		for (int32_t n = 0; n < rock_count; ++n)
		{
			if (rocks[n] == unit.avoiding_object_index) result.avoided = n;
			delete_object(rocks[n]);
		}
		delete_object(unit.object_index);
		delete_path(&unit.path_index);
		return result;
	};

	// A search that runs into the cutoff leaves the side's point unset, and
	// the destination stays the waypoint with the unit's fields as they were.
	struct
	{
		uint32_t seed;
		outcome expected;
		const char *what;
	} cases[] = {
		{0, {861, 1417, true, false, 4}, "bent left"},
		{1, {493, -565, true, true, 4}, "bent right"},
		{2, {3741, 252, false, true, 16}, "one point over and over"},
		{5, {-135, 7337, false, false, -1}, "one point over and over"},
		{81, {-1516, -6749, false, false, 7}, "two points, the cutoff at the first"},
		{105, {-2455, -3396, false, true, 0}, "two points, the cutoff at the first"},
		{14, {5833, -792, false, true, -1}, "two points, the cutoff at the second"},
		{1927, {7317, -3682, false, false, -1}, "three points"},
		{44398, {2764, 4028, false, false, -1}, "three points"},
		{16108, {-2645, -2038, false, false, -1}, "three points, then four"},
		{25800, {5748, -3257, false, true, 13}, "four points"},
		{2991, {-3361, 2367, false, true, 2}, "four points"},
		{320, {200, -219, true, true, 8}, "a point met again after a reach was zeroed"},
		{1819, {-627, 273, true, true, 9}, "a point met again after a reach was zeroed"},
		{3967, {138, 1180, true, false, 15}, "a point met again after a reach was zeroed"},
		{5703, {-55, 401, true, true, 6}, "a point met again after a reach was zeroed"},
		{16, {-381, -345, true, false, 4}, "the right side's first blocker after the left side zeroed a reach"},
		{17, {1055, 1068, true, false, 3}, "the right side's first blocker after the left side zeroed a reach"},
	};
	for (const auto &c : cases)
	{
		const outcome result = scene(c.seed);
		EXPECT_TRUE(result == c.expected) << "seed " << c.seed << " (" << c.what << "): (" << result.dx << ", " << result.dy << ") obstructed "
										  << result.obstructed << " left " << result.left << " rock " << result.avoided;
	}
}
