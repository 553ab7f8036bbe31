// Units moving on maps made in memory: a walk to a waypoint and the
// arrival distance, frame-stepped motion, the map's edge, collisions by
// size class, 30 obstructions and the pause, the boxed-in retry, the
// diagonal rule by version, the slide along a model-obstructed cell,
// the impassability mask, path-finding radii, retreat points and the
// line-of-fire tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "monster_movement.h"
#include "monster_orders.h"
#include "path_finding.h"
#include "unit_definitions.h"
#include "unit_map_test_support.h"

namespace {

std::vector<std::pair<int16_t, uint16_t>> died_calls;

constexpr uint16_t mesh_terrain_byte(int16_t upper, int16_t lower)
{
	return make_cell_terrain_byte(upper, lower);
}

class monster_movement_test : public unit_map_test
{
protected:
	static void SetUpTestSuite()
	{
		unit_map_test::SetUpTestSuite();
		register_monster_died_proc([](int16_t monster_index, uint16_t flags) { died_calls.push_back({monster_index, flags}); });
	}

	void SetUp() override
	{
		unit_map_test::SetUp();
		died_calls.clear();
	}

	static int32_t distance(world_point2d a, world_point2d b)
	{
		return int32_t(std::lround(std::hypot(double(a.x - b.x), double(a.y - b.y))));
	}

	// A move order through the points (what the order executors call).
	static bool give(int16_t index, std::vector<world_point2d> points)
	{
		set_monster_waypoints(index, int16_t(points.size()), points.data(), 0, 0);
		return unit(index)->waypoint_count == int8_t(points.size());
	}

	// Ticks until the unit is idle (at most `limit` ticks); the ticks taken.
	static int32_t walk_until_idle(int16_t index, int32_t limit)
	{
		for (int32_t t = 1; t <= limit; ++t)
		{
			tick();
			if (unit(index)->action == _monster_action_idle) return t;
		}
		return -1;
	}

	static int16_t make_solid_object(world_point2d at, int16_t radius)
	{
		new_object_data data{};
		data.type = NONE;
		data.owner = _object_is_scenery;
		data.owner_index = 0;
		data.scale = 256;
		data.location.position = {at.x, at.y, get_mesh_height(&at, _mesh_height_ground)};
		data.collection_index = body(0)->shape_collection_index;
		const int16_t index = new_object(&data);
		object_data *object = get_object_data(index);
		object->radius = radius;
		object->height0 = 0;
		object->height1 = 300;
		object->flags = (object->flags | _object_is_solid_flag) & ~_object_is_invisible_flag;
		return index;
	}
};

} // namespace

TEST_F(monster_movement_test, a_unit_walks_to_its_waypoint_and_stops_there)
{
	start_map(2, {{0, cell_center(10, 10)}});
	const world_point2d goal = cell_center(24, 18);
	ASSERT_TRUE(give(0, {goal}));
	const int32_t ticks = walk_until_idle(0, 1200);
	ASSERT_GT(ticks, 0) << "the unit never stopped";
	EXPECT_LT(distance(where(0), goal), MINIMUM_DISTANCE_FROM_PATH_DESTINATION);
	EXPECT_EQ(unit(0)->waypoint_count, 0);
	EXPECT_EQ(unit(0)->path_index, NONE) << "idle forgets the path";
	EXPECT_FALSE(unit(0)->flags & _monster_responding_to_command_flag);
	// About 40 world units a tick on grass: 14.4 cells take some 190 ticks.
	EXPECT_GT(ticks, 150);
	EXPECT_LT(ticks, 260);
}

TEST_F(monster_movement_test, a_destination_nearer_than_85_counts_as_reached)
{
	struct
	{
		int32_t offset;
		int8_t action;
	} cases[] = {{84, _monster_action_idle}, {85, _monster_action_moving}};
	for (const auto &c : cases)
	{
		start_map(1, {{0, cell_center(10, 10)}});
		const world_point2d start = where(0);
		ASSERT_TRUE(give(0, {{start.x + c.offset, start.y}}));
		monster_needs_new_path(0);
		EXPECT_EQ(unit(0)->action, c.action) << c.offset;
		EXPECT_EQ(unit(0)->path_segment_length, c.offset);
		end_map();
	}
}

TEST_F(monster_movement_test, a_frame_stepped_unit_moves_on_frame_changes_by_the_frames_ticks)
{
	start_map(2, {{0, cell_center(10, 10)}});
	ASSERT_TRUE(give(0, {cell_center(30, 10)}));
	tick(); // the path and the moving sequence
	ASSERT_EQ(unit(0)->action, _monster_action_moving);
	ASSERT_EQ(body(0)->location.yaw, 0);
	ASSERT_EQ(body(0)->shape_ticks_per_frame, 4) << "the demo walk: four ticks a frame";
	const int32_t step = 4 * unit(0)->base_movement_speed; // grass: 255 + 1 of 256
	int32_t moves = 0, last_x = where(0).x;
	for (int32_t t = 0; t < 40; ++t)
	{
		tick();
		const int32_t x = where(0).x;
		if (x != last_x)
		{
			++moves;
			EXPECT_EQ(x - last_x, step) << "tick " << t;
			EXPECT_TRUE(body(0)->flags & _object_animation_new_frame_flag) << "only on a new frame";
		}
		last_x = x;
	}
	EXPECT_EQ(moves, 10);
}

TEST_F(monster_movement_test, the_map_edge_stops_a_unit_at_992_and_it_leaves_the_map)
{
	start_map(1, {{0, {1300, 8000}}});
	object_data *object = body(0);
	object->location.velocity = {-400, 0, 0};
	const uint32_t result = move_monster_object(unit(0)->object_index);
	EXPECT_TRUE(result & _object_struck_edge_of_mesh_flag);
	EXPECT_EQ(where(0).x, MONSTER_WORLD_EDGE_MARGIN);

	// Walking there: the unit leaves the map and the died procedures hear of it (flags 2).
	end_map();
	start_map(1, {{0, {1300, 8000}}});
	ASSERT_TRUE(give(0, {{700, 8000}}));
	for (int32_t t = 0; t < 120 && !(unit(0)->flags & _monster_has_left_the_mesh_flag); ++t) tick();
	EXPECT_TRUE(unit(0)->flags & _monster_has_left_the_mesh_flag);
	EXPECT_TRUE(body(0)->flags & _object_is_invisible_flag);
	ASSERT_FALSE(died_calls.empty());
	EXPECT_EQ(died_calls.back().first, 0);
	EXPECT_EQ(died_calls.back().second, _monster_died_clear_presets_flag);
}

TEST_F(monster_movement_test, units_collide_only_within_their_size_class)
{
	// Archers made small: two small units collide, a small unit and a
	// man-sized one pass through each other.
	struct
	{
		int16_t mover, other;
		bool collide;
		int32_t contact; // allies keep their path-finding radii apart
	} cases[] = {{0, 0, true, 80 + 80}, {3, 3, true, 72 + 72}, {3, 0, false, 0}, {0, 3, false, 0}};
	for (const auto &c : cases)
	{
		start_map(1, {{c.mover, cell_center(10, 10)}, {c.other, {cell_center(10, 10).x + 300, cell_center(10, 10).y}}});
		for (int16_t index : {int16_t(0), int16_t(1)})
			if (unit(index)->owner_team_index == 0 && definition(index)->monster_class == _monster_class_missile) definition(index)->size = _monster_size_small;
		const world_point2d other = where(1), start = where(0);
		body(0)->location.velocity = {250, 0, 0};
		const uint32_t result = move_monster_object(unit(0)->object_index);
		if (c.collide)
		{
			EXPECT_TRUE(result & _object_struck_object_flag) << c.mover << "/" << c.other;
			EXPECT_EQ(move_object_struck_object_index(result), unit(1)->object_index);
			EXPECT_NEAR(distance(where(0), other), c.contact, 1);
		}
		else
		{
			EXPECT_FALSE(result & _object_struck_object_flag) << c.mover << "/" << c.other;
			EXPECT_EQ(where(0).x, start.x + 250);
		}
		end_map();
	}
}

// Allies whose path-finding radii reach farther than their bodies' contact
// meet at the radii, and only allies the radius rule names do: a wide
// swordsman meets a wide one, a narrow swordsman a wide archer.
TEST_F(monster_movement_test, allies_meet_at_path_finding_radii_wider_than_their_bodies)
{
	const struct
	{
		int16_t other_palette; // 0 a swordsman, 3 an archer, both of team 0
		int16_t mover_radius, other_radius;
		bool fighting; // the other holds for an attack: the rule says no
		int32_t contact; // 0: no meeting
	} cases[] = {
		{0, 400, 400, false, 800},
		{0, 400, 400, true, 0},
		{3, 80, 700, false, 80 + 700},
	};
	for (const auto &c : cases)
	{
		// The step ends 722 from the other unit, in the cell beside it.
		const world_point2d west = cell_center(10, 10), east = cell_center(11, 10);
		start_map(1, {{0, {west.x - 230, west.y}}, {c.other_palette, {east.x + 230, east.y}}});
		definition(0)->pathfinding_radius = c.mover_radius;
		definition(1)->pathfinding_radius = c.other_radius;
		forget_largest_monster_pathfinding_radius(); // the definitions were edited in place
		ASSERT_LT(body(0)->radius + body(1)->radius + 85, 722) << "the bodies alone would not meet";
		if (c.fighting) unit(1)->action = _monster_action_holding_for_attack;
		unit(0)->extra_flags &= ~_monster_inside_object_allowed_extra_flag; // no overlap rule
		const world_point2d other = where(1), start = where(0);
		body(0)->location.velocity = {250, 0, 0};
		const uint32_t result = move_monster_object(unit(0)->object_index);
		if (c.contact == 0)
		{
			EXPECT_FALSE(result & _object_struck_object_flag) << c.other_palette;
			EXPECT_EQ(where(0).x, start.x + 250);
		}
		else
		{
			EXPECT_TRUE(result & _object_struck_object_flag) << c.other_palette;
			EXPECT_NEAR(distance(where(0), other), c.contact, 1) << c.other_palette;
		}
		end_map();
	}
}

TEST_F(monster_movement_test, a_step_onto_another_units_centre_stops_on_the_side_it_came_from)
{
	start_map(1, {{0, cell_center(10, 10)}, {0, {cell_center(10, 10).x + 200, cell_center(10, 10).y}}});
	const world_point2d other = where(1);
	body(0)->location.velocity = {200, 0, 0};
	const uint32_t result = move_monster_object(unit(0)->object_index);
	EXPECT_TRUE(result & _object_struck_object_flag);
	EXPECT_EQ(where(0).y, other.y);
	EXPECT_NEAR(where(0).x, other.x - 160, 1) << "the path-finding radii apart, west of it";
}

TEST_F(monster_movement_test, thirty_obstructed_moves_in_a_row_make_a_unit_pause_thirty_ticks)
{
	// A corridor along row 10; a solid object in it; the way around is rock.
	start_map(2, {{0, cell_center(8, 10)}}, [](mesh_data_contents &contents, int32_t width) {
		for (int32_t y = 0; y < width; ++y)
			for (int32_t x = 0; x < width; ++x)
				if (!(y == 10 && x >= 5 && x <= 30))
					contents.cells[size_t(x + y * width)].flags = mesh_terrain_byte(_terrain_walking_impassable, _terrain_walking_impassable);
	});
	make_solid_object(cell_center(14, 10), 60);
	ASSERT_TRUE(give(0, {cell_center(25, 10)}));
	int32_t collisions = 0, last_count = 0;
	int32_t t = 0;
	for (; t < 600 && !(body(0)->flags & _object_pausing_for_obstacle_to_move_flag); ++t)
	{
		tick();
		if (unit(0)->repeated_obstruction_count == last_count + 1) ++collisions;
		last_count = unit(0)->repeated_obstruction_count;
	}
	ASSERT_TRUE(body(0)->flags & _object_pausing_for_obstacle_to_move_flag) << "no pause after " << t << " ticks";
	EXPECT_EQ(collisions, MAXIMUM_REPEATED_OBSTRUCTIONS_BEFORE_STOPPING - 1) << "the 30th collision pauses and restarts the count";
	EXPECT_EQ(unit(0)->repeated_obstruction_count, 0);
	EXPECT_EQ(unit(0)->attack_timer, 30);
	EXPECT_LT(where(0).x, cell_center(14, 10).x - 60) << "stopped before the object";

	// The timer runs down to -1 (31 ticks); on the next frame the unit walks (bumps) on.
	const world_point2d paused_at = where(0);
	tick(30);
	EXPECT_EQ(unit(0)->attack_timer, 0);
	EXPECT_TRUE(body(0)->flags & _object_pausing_for_obstacle_to_move_flag);
	EXPECT_EQ(where(0).x, paused_at.x);
	tick(5);
	EXPECT_FALSE(body(0)->flags & _object_pausing_for_obstacle_to_move_flag);
}

TEST_F(monster_movement_test, a_boxed_in_unit_asks_again_and_stays)
{
	start_map(1, {{0, cell_center(10, 10)}}, [](mesh_data_contents &contents, int32_t width) {
		for (int32_t y = 9; y <= 11; ++y)
			for (int32_t x = 9; x <= 11; ++x)
				if (x != 10 || y != 10) contents.cells[size_t(x + y * width)].flags = mesh_terrain_byte(_terrain_walking_impassable, _terrain_walking_impassable);
	});
	const world_point2d start = where(0);
	ASSERT_TRUE(give(0, {cell_center(20, 20)}));
	tick();
	EXPECT_EQ(unit(0)->action, _monster_action_idle) << "the only path leads nowhere: arrived";
	EXPECT_EQ(where(0).x, start.x);
	EXPECT_EQ(where(0).y, start.y);
}

TEST_F(monster_movement_test, onto_impassable_terrain_diagonally_by_version)
{
	// Cell (11, 11) (even) has its upper-left triangle impassable; its
	// neighbours west and south are grass. A step from (10, 10) lands in it.
	const world_point2d from = {11 * 512 - 10, 11 * 512 - 10}, to = {11 * 512 + 10, 11 * 512 + 30};
	struct
	{
		int16_t version;
		world_point2d expected;
	} cases[] = {{1500, to}, {1501, {from.x, to.y}}, {1800, {from.x, to.y}}};
	for (const auto &c : cases)
	{
		use_version(c.version);
		start_map(1, {{0, from}}, [](mesh_data_contents &contents, int32_t width) {
			contents.cells[size_t(11 + 11 * width)].flags = mesh_terrain_byte(_terrain_walking_impassable, _terrain_grass);
		});
		ASSERT_EQ(get_mesh_terrain_type(&to), _terrain_walking_impassable);
		body(0)->location.velocity = {int16_t(to.x - from.x), int16_t(to.y - from.y), 0};
		const uint32_t result = move_monster_object(unit(0)->object_index);
		EXPECT_TRUE(result & _object_struck_cell_flag) << c.version;
		EXPECT_EQ(where(0).x, c.expected.x) << c.version;
		EXPECT_EQ(where(0).y, c.expected.y) << c.version;
		// The mask kept is the one of the point it ends at, not of the
		// point the step first reached.
		const world_point2d end = where(0);
		EXPECT_EQ(unit(0)->cell_impassability_flags, build_cell_impassability_flags(unit(0)->terrain_impassability_flags, &end)) << c.version;
		if (end.x != to.x)
		{
			EXPECT_NE(unit(0)->cell_impassability_flags, build_cell_impassability_flags(unit(0)->terrain_impassability_flags, &to)) << c.version;
		}
		end_map();
	}
}

TEST_F(monster_movement_test, a_unit_slides_along_a_model_obstructed_cell)
{
	start_map(1, {{0, {6080, 5376}}});
	mesh_cell *cell = get_mesh_cell(12, 10);
	cell->model_index = 0;
	cell->flags = uint16_t((cell->flags & ~MESH_CELL_TERRAIN_BYTE_MASK) | mesh_terrain_byte(_terrain_walking_impassable, _terrain_walking_impassable));
	unit(0)->terrain_impassability_flags = 0; // only the model's box stops it
	const int16_t radius = body(0)->radius;
	ASSERT_GT(6140, 12 * 512 - radius) << "the step ends inside the box";
	body(0)->location.velocity = {60, 30, 0};
	const uint32_t result = move_monster_object(unit(0)->object_index);
	EXPECT_TRUE(result & _object_struck_cell_flag);
	// It met the west face: x stays, y moves the step's whole length (67).
	EXPECT_EQ(where(0).x, 6080);
	EXPECT_EQ(where(0).y, 5376 + 67);
}

TEST_F(monster_movement_test, changed_terrain_rebuilds_the_masks_around_it)
{
	start_map(1, {{0, cell_center(10, 10)}});
	EXPECT_EQ(unit(0)->cell_impassability_flags, 0);
	unit(0)->flags &= ~_monster_needs_new_path_flag;
	// The east neighbour turns to rock; cell (10, 10) is of equal parity:
	// mask bit 7 names the east neighbour's triangle 0 (the upper nibble).
	mesh_cell *east = get_mesh_cell(11, 10);
	east->flags = uint16_t((east->flags & ~MESH_CELL_TERRAIN_BYTE_MASK) | mesh_terrain_byte(_terrain_walking_impassable, _terrain_grass));
	update_monster_impassability_for_cell(12, 10); // a cell 2 away: (10, 10) is outside its 3 x 3
	EXPECT_EQ(unit(0)->cell_impassability_flags, 0);
	update_monster_impassability_for_cell(11, 10);
	EXPECT_EQ(unit(0)->cell_impassability_flags, 1 << 7);
	EXPECT_TRUE(unit(0)->flags & _monster_needs_new_path_flag);

	// The mask's bits by parity (the unit's cell clamped to 1 .. size - 2).
	const world_point2d odd = cell_center(11, 10);
	EXPECT_EQ(build_cell_impassability_flags(unit(0)->terrain_impassability_flags, &odd), 1 << 0) << "own cell, different parity: triangle 0";
	const world_point2d corner = {100, 100};
	EXPECT_EQ(build_cell_impassability_flags(uint16_t(0xffff), &corner), 0xf3) << "every neighbour of the clamped cell";
}

TEST_F(monster_movement_test, path_finding_radii_between_allies_not_fighting)
{
	start_map(1, {{0, cell_center(5, 5)}, {0, cell_center(8, 5)}, {2, cell_center(11, 5)}});
	EXPECT_TRUE(use_monster_pathfinding_radius(0, 1));
	EXPECT_FALSE(use_monster_pathfinding_radius(0, 2)) << "not allied";
	unit(1)->action = _monster_action_holding_for_attack;
	EXPECT_FALSE(use_monster_pathfinding_radius(0, 1)) << "the other fights and this unit has no target";
	unit(0)->flags |= _monster_has_valid_target_flag | _monster_has_valid_target_index_flag;
	unit(0)->target_monster_index = 2;
	EXPECT_TRUE(use_monster_pathfinding_radius(0, 1)) << "this unit fights someone else";
	unit(0)->target_monster_index = 1;
	EXPECT_FALSE(use_monster_pathfinding_radius(0, 1)) << "the other is its target";
	unit(1)->flags |= _monster_has_valid_target_flag | _monster_has_valid_target_location_flag;
	unit(0)->target_monster_index = 2;
	EXPECT_FALSE(use_monster_pathfinding_radius(0, 1)) << "the other attacks a point";
	game->option_flags |= _game_option_uses_qdx_flag;
	unit(1)->flags = 0;
	unit(1)->action = _monster_action_idle;
	EXPECT_FALSE(use_monster_pathfinding_radius(0, 1)) << "never in vQDX games";
}

// The largest radius is kept for the map: a map whose definitions load
// anew (as many as before) counts them again.
TEST_F(monster_movement_test, the_largest_path_finding_radius_is_counted_again_each_map)
{
	start_map(1, {{0, cell_center(5, 5)}, {1, cell_center(8, 5)}});
	const int16_t loaded = std::max(definition(0)->pathfinding_radius, definition(1)->pathfinding_radius);
	ASSERT_GT(loaded, 0);
	definition(1)->pathfinding_radius = 500;
	EXPECT_EQ(largest_monster_pathfinding_radius(), 500);
	definition(1)->pathfinding_radius = 600;
	EXPECT_EQ(largest_monster_pathfinding_radius(), 500) << "kept while the map's definitions stay";
	end_map();
	start_map(1, {{0, cell_center(5, 5)}, {1, cell_center(8, 5)}});
	EXPECT_EQ(largest_monster_pathfinding_radius(), loaded) << "the new map's own definitions";
}

TEST_F(monster_movement_test, points_of_retreat_lead_away_from_danger_and_crowds)
{
	start_map(2, {{0, cell_center(30, 30)}, {2, cell_center(30, 33)}, {0, cell_center(27, 30)}});
	world_point2d point;
	angle facing;
	const world_point2d danger = cell_center(34, 30);
	// Away from the danger (east), pushed south by the enemy to the north
	// (weight 1024) and east by the ally to the west (256): within 10922 of west.
	EXPECT_TRUE(generate_point_of_retreat(0, &danger, &point, &facing));
	const int32_t from_west = signed_angular_difference(HALF_CIRCLE, facing);
	EXPECT_GT(from_west, 0) << "turned toward the south (counter-clockwise from west)";
	EXPECT_LE(from_west, 10922);
	EXPECT_NEAR(std::hypot(double(point.x - where(0).x), double(point.y - where(0).y)), 4096, 3);

	// With no danger and nobody near, nothing pushes: facing along x.
	end_map();
	start_map(2, {{0, cell_center(30, 30)}});
	EXPECT_FALSE(generate_point_of_retreat(0, nullptr, &point, &facing));
	EXPECT_EQ(facing, 0);
	EXPECT_EQ(point.x, where(0).x + 4096);
}

TEST_F(monster_movement_test, lines_of_fire_meet_objects_and_ground)
{
	start_map(2, {{0, cell_center(10, 10)}, {2, cell_center(14, 10)}}, [](mesh_data_contents &contents, int32_t width) {
		for (int32_t y = 0; y < width; ++y) contents.cells[size_t(20 + y * width)].height = 1500; // a ridge along x = 20
	});
	const world_point3d origin = {where(0).x, where(0).y, body(0)->location.position.z + 100};
	const world_point3d east = {origin.x + 4000, origin.y, origin.z};
	const world_point3d north = {origin.x, origin.y + 4000, origin.z};
	EXPECT_EQ(check_for_object_obstruction(unit(0)->object_index, &origin, &east, 4096, 0, false, false, false), unit(1)->object_index);
	EXPECT_EQ(check_for_object_obstruction(unit(0)->object_index, &origin, &north, 4096, 0, false, false, false), NONE);
	EXPECT_EQ(check_for_object_obstruction(unit(0)->object_index, &origin, &east, 1000, 0, false, false, false), NONE) << "beyond the check distance";

	// The ground: flat and clear westward, the ridge in the way of a low shot
	// east from beside it, a pitch straight up has no tangent.
	const world_point3d near_ridge = {19 * 512, origin.y, 300};
	const world_point3d beyond = {22 * 512, origin.y, 300};
	const world_point3d westward = {15 * 512, origin.y, 300};
	struct
	{
		const world_point3d *target;
		angle pitch;
		bool obstructed;
	} cases[] = {{&westward, 0, false}, {&beyond, 0, true}, {&beyond, 16384, true}};
	for (const auto &c : cases)
	{
		bool obstructed = false;
		check_for_ground_obstruction(&near_ridge, c.target, c.pitch, &obstructed, nullptr);
		EXPECT_EQ(obstructed, c.obstructed) << c.pitch;
	}
	bool obstructed = false;
	check_for_ground_obstruction(&near_ridge, &beyond, angle(32768), &obstructed, nullptr);
	EXPECT_TRUE(obstructed) << "an estimate of a quarter turn (half the pitch) is obstructed";
}

// A line of fire is blocked by the ground when one of its 15 samples over
// the first 2560 (4096 for a projectile that does not fall) lies below the
// ground there. Random lines over rough ground with unrendered cells, at
// heights near the ground's, across the mesh's last row and column and off
// it, against the samples read one by one.
TEST_F(monster_movement_test, the_ground_blocks_a_line_of_fire_where_a_sample_lies_below_it)
{
	std::mt19937 random(2718);
	// Heights in steps of 50, some a unit off, a few spikes, and a deep basin
	// whose unrendered cells stand above its floor.
	auto in_basin = [](int32_t x, int32_t y) { return x >= 40 && x <= 52 && y >= 40 && y <= 52; };
	start_map(2, {{0, cell_center(5, 5)}}, [&](mesh_data_contents &contents, int32_t width) {
		for (int32_t index = 0; index < int32_t(contents.cells.size()); ++index)
		{
			mesh_cell &cell = contents.cells[size_t(index)];
			const bool basin = in_basin(index % width, index / width);
			cell.height = int16_t((basin ? -6000 : 50 * int32_t(random() % 9)) + (random() % 2 ? int32_t(random() % 3) - 1 : 0));
			if (!basin && random() % 40 == 0) cell.height = 1500;
		}
	});
	// Cells go unrendered under models, after the map is made.
	const int32_t width = get_mesh_width();
	for (int32_t index = 0; index < width * get_mesh_height_in_cells(); ++index)
	{
		if (random() % (in_basin(index % width, index / width) ? 6 : 60) == 0) get_mesh_cells()[index].flags |= _mesh_cell_is_not_rendered_flag;
	}
	const int32_t side = width * WORLD_ONE;
	object_definition level = {};
	level.gravity = 0;
	int32_t blocked = 0, clear = 0;
	for (int32_t trial = 0; trial < 20000; ++trial)
	{
		const bool basin = trial % 4 == 0;
		const world_point2d origin2 = basin ? cell_center(44 + int32_t(random() % 5), 44 + int32_t(random() % 5))
											: world_point2d{int32_t(random() % uint32_t(side + 1024)) - 512, int32_t(random() % uint32_t(side + 1024)) - 512};
		const world_point3d origin = {origin2.x, origin2.y, (basin ? -6100 : -50) + 50 * int32_t(random() % 12) + int32_t(random() % 3) - 1};
		const int32_t reach = int32_t(random() % (basin ? 2000 : 5000));
		const angle direction = angle(random() % FULL_CIRCLE);
		world_point2d target2 = origin2;
		translate_point2d(&target2, reach, direction);
		const world_point3d target = {target2.x, target2.y, origin.z};
		const angle pitch = angle(int32_t(random() % 6001) - 3000);
		const object_definition *projectile = random() % 2 ? &level : nullptr;

		const angle estimate = projectile ? pitch : angle(int16_t(pitch) / 2);
		const int32_t tangent = tangent_table[angle_to_trig_index(estimate)];
		const int32_t length = distance2d(&origin2, &target2);
		const int32_t checked = std::min(length, projectile ? int32_t(NONFALLING_GROUND_CHECK_DISTANCE) : int32_t(DEFAULT_GROUND_CHECK_DISTANCE));
		bool expected = false;
		for (int32_t k = 0; k < GROUND_CHECK_SUBDIVISIONS && !expected; ++k)
		{
			const int32_t along = checked * k / GROUND_CHECK_SUBDIVISIONS;
			world_point2d point = origin2;
			if (length > 0)
			{
				point.x = origin2.x + (target2.x - origin2.x) * along / length;
				point.y = origin2.y + (target2.y - origin2.y) * along / length;
			}
			expected = origin.z + int32_t((int64_t(along) * tangent) >> TRIG_SHIFT) < get_mesh_height(&point, _mesh_height_ground);
		}
		bool obstructed = !expected;
		check_for_ground_obstruction(&origin, &target, pitch, &obstructed, projectile);
		ASSERT_EQ(obstructed, expected) << "trial " << trial << " from " << origin.x << "," << origin.y << "," << origin.z << " to " << target.x
										<< "," << target.y << " pitch " << pitch;
		(expected ? blocked : clear) += 1;
	}
	EXPECT_GT(blocked, 2000);
	EXPECT_GT(clear, 2000);
}

// An object meets a line of fire when it stands in a cell searched, its
// centre lies within the check distance of the origin and within its reach
// (radius + 256, + 512 for a guided projectile) of the segment's closest
// point to it. One object at a
// time over a grid round a diagonal and two straight segments, for small,
// negative and near-limit radii, against that rule.
TEST_F(monster_movement_test, an_object_meets_a_line_of_fire_within_its_reach)
{
	start_map(2, {{0, cell_center(20, 20)}});
	const world_point3d origin = {where(0).x, where(0).y, body(0)->location.position.z + 100};
	const world_point3d ends[] = {
		{origin.x + 1400, origin.y + 1000, origin.z}, {origin.x + 1500, origin.y, origin.z}, {origin.x, origin.y - 1500, origin.z}};
	const int16_t radii[] = {0, 200, -300, 32000, 32510, 32767};
	int32_t hits = 0, misses = 0;
	for (const world_point3d &end : ends)
	{
		const world_point2d origin2 = {origin.x, origin.y}, end2 = {end.x, end.y};
		const int32_t check = distance3d(&origin, &end);
		for (const int16_t radius : radii)
		{
			for (const bool guided : {false, true})
			{
				const int32_t reach = radius + 256 + (guided ? 512 : 0);
				const int32_t x0 = std::min(origin.x, end.x), x1 = std::max(origin.x, end.x);
				const int32_t y0 = std::min(origin.y, end.y), y1 = std::max(origin.y, end.y);
				std::vector<world_point2d> centers;
				for (int32_t y = y0 - 1200; y <= y1 + 1200; y += 41)
					for (int32_t x = x0 - 1200; x <= x1 + 1200; x += 41) centers.push_back({x, y});
				// Just inside, on and just outside the reach from each side of the box.
				for (const int32_t step : {-1, 0, 1})
				{
					const int32_t out = reach + step;
					centers.insert(centers.end(), {{(x0 + x1) / 2, y1 + out}, {(x0 + x1) / 2, y0 - out}, {x1 + out, (y0 + y1) / 2},
						{x0 - out, (y0 + y1) / 2}, {x1 + out, y1}, {x1, y1 + out}});
				}
				for (const world_point2d &point : centers)
				{
					if (point.x < 0 || point.y < 0 || point.x >= get_mesh_width() * WORLD_ONE || point.y >= get_mesh_height_in_cells() * WORLD_ONE) continue;
					const int16_t object = make_solid_object(point, radius);
					ASSERT_NE(object, NONE);
					const world_point2d center = {get_object_data(object)->location.position.x, get_object_data(object)->location.position.y};
					// Only the cells of the segment's box, widened by one, are searched.
					const bool searched = center.x / WORLD_ONE >= x0 / WORLD_ONE - 1 && center.x / WORLD_ONE <= x1 / WORLD_ONE + 1
						&& center.y / WORLD_ONE >= y0 / WORLD_ONE - 1 && center.y / WORLD_ONE <= y1 / WORLD_ONE + 1;
					world_point2d closest;
					const bool expected = searched && !distance2d_exceeds(&origin2, &center, check - 1)
						&& closest_point_on_line_segment2d(&center, &origin2, &end2, &closest) && !distance2d_exceeds(&closest, &center, reach);
					const int16_t met = check_for_object_obstruction(unit(0)->object_index, &origin, &end, 4096, 0, false, false, guided);
					delete_object(object);
					ASSERT_EQ(met, expected ? object : int16_t(NONE))
						<< center.x - origin.x << "," << center.y - origin.y << " radius " << radius << " guided " << guided;
					(expected ? hits : misses) += 1;
				}
			}
		}
	}
	EXPECT_GT(hits, 1000);
	EXPECT_GT(misses, 1000);
}

TEST_F(monster_movement_test, a_crowd_through_a_gap_settles_without_overlapping)
{
	// Twenty swordsmen in a block west of a wall across x = 20 with a gap of
	// two cells, all sent to one point beyond it.
	std::vector<test_unit> crowd;
	for (int32_t index = 0; index < 20; ++index) crowd.push_back({0, cell_center(6 + (index % 5) * 2, 24 + (index / 5) * 2)});
	start_map(2, crowd, [](mesh_data_contents &contents, int32_t width) {
		for (int32_t y = 0; y < width; ++y)
			if (y != 27 && y != 28) contents.cells[size_t(20 + y * width)].flags = mesh_terrain_byte(_terrain_walking_impassable, _terrain_walking_impassable);
	});
	const world_point2d goal = cell_center(34, 27);
	for (int16_t index = 0; index < 20; ++index) ASSERT_TRUE(give(index, {goal}));
	int32_t overlaps = 0;
	std::vector<world_point2d> settled(20);
	int32_t moved_late = 0;
	for (int32_t t = 1; t <= 2400; ++t)
	{
		tick();
		for (int16_t a = 0; a < 20; ++a)
		{
			for (int16_t b = int16_t(a + 1); b < 20; ++b)
				if (distance(where(a), where(b)) < body(a)->radius + body(b)->radius) ++overlaps;
			if (t == 2000) settled[size_t(a)] = where(a);
			if (t > 2000 && (where(a).x != settled[size_t(a)].x || where(a).y != settled[size_t(a)].y)) ++moved_late;
		}
	}
	EXPECT_EQ(overlaps, 0);
	int32_t beyond = 0, idle = 0;
	for (int16_t index = 0; index < 20; ++index)
	{
		if (where(index).x > 21 * 512) ++beyond;
		if (unit(index)->action == _monster_action_idle) ++idle;
		EXPECT_FALSE(unit(index)->flags & _monster_has_left_the_mesh_flag);
	}
	EXPECT_EQ(beyond, 20) << "everyone got through";
	EXPECT_EQ(idle, 20) << "and stopped";
	EXPECT_EQ(moved_late, 0) << "nobody oscillates";
}

TEST_F(monster_movement_test, a_unit_in_water_is_marked_under_media_walking_in_and_brought_back_by_version)
{
	// A pond over cells 20..29: the ground at 0, the water at 30, so a
	// swordsman 46 high stands in it up to his chest.
	const auto pond = [](mesh_data_contents &contents, int32_t width) {
		for (int32_t y = 20; y < 30; ++y)
			for (int32_t x = 20; x < 30; ++x)
			{
				mesh_cell &cell = contents.cells[size_t(x + y * width)];
				cell.flags |= _mesh_cell_triangle0_is_media_flag | _mesh_cell_triangle1_is_media_flag;
				cell.media_height = 30;
			}
	};
	const struct
	{
		int16_t version;
		bool recomputed_on_return;
	} cases[] = {{1800, true}, {1601, true}, {1511, false}};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.version);
		end_map();
		use_version(c.version);
		start_map(2, {{0, cell_center(10, 25)}}, pond);
		const uint32_t under = _object_partially_under_media_flag | _object_wholly_under_media_flag;
		EXPECT_FALSE(body(0)->flags & under);
		ASSERT_TRUE(give(0, {cell_center(25, 25)}));
		ASSERT_GT(walk_until_idle(0, 1200), 0);
		EXPECT_EQ(body(0)->flags & under, uint32_t(_object_partially_under_media_flag)) << "waist deep, not drowned";

		// Taken off the map and brought back where it stands: the water
		// marks are worked out again only from 1601 on.
		const int16_t identifier = get_marker_by_index(int16_t(unit(0)->marker_index))->identifier;
		make_monster_invisible(identifier, _monster_exit_fade_out);
		body(0)->flags &= ~under;
		make_monster_visible(identifier, _monster_entrance_default);
		EXPECT_TRUE(body(0)->flags & _object_on_ground_flag);
		EXPECT_EQ(bool(body(0)->flags & _object_partially_under_media_flag), c.recomputed_on_return);
	}
}

// Step speeds by terrain and gait: walking, running at twice the speed, and
// a charging unit's running bonus from terrain-cost byte 8.
TEST(monster_movement_speed, running_doubles_and_a_charge_adds_its_percentage_or_a_fifth)
{
	monster_definition definition = {};
	for (int16_t &sequence : definition.sequence_indexes) sequence = NONE;
	definition.movement_modifiers[_terrain_grass] = 255;
	definition.movement_modifiers[_terrain_desert] = 127;
	struct
	{
		const char *what;
		int8_t action_permutation;
		bool has_running_sequence, can_charge;
		int8_t charge_percent;
		int16_t terrain;
		int32_t speed;
	} cases[] = {
		{"walking on grass", 0, true, true, 30, _terrain_grass, 40 * 256},
		{"walking on desert", 0, true, false, 0, _terrain_desert, 40 * 128},
		{"running", _monster_permutation_running, true, false, 0, _terrain_grass, 80 * 256},
		{"running without a running sequence", _monster_permutation_running, false, false, 0, _terrain_grass, 40 * 256},
		{"charging, byte 8 at 0", _monster_permutation_running, true, true, 0, _terrain_grass, 40 * 256 + 2048},
		{"charging, byte 8 negative", _monster_permutation_running, true, true, -3, _terrain_desert, 40 * 128 + 1024},
		{"charging, byte 8 at 30", _monster_permutation_running, true, true, 30, _terrain_grass, 40 * 256 + 3072},
		{"charging, byte 8 at 33, truncated", _monster_permutation_running, true, true, 33, _terrain_desert, 5120 + 1689},
	};
	for (const auto &c : cases)
	{
		monster_data monster = {};
		monster.base_movement_speed = 40;
		monster.action_permutation = c.action_permutation;
		definition.sequence_indexes[_monster_sequence_running] = c.has_running_sequence ? 1 : NONE;
		definition.hack_flags = c.can_charge ? uint16_t(_hack_unit_can_charge_flag) : uint16_t(0);
		definition.terrain_costs[8] = c.charge_percent;
		EXPECT_EQ(monster_movement_speed(&monster, &definition, c.terrain), c.speed) << c.what;
	}
}
