// Paths on generated maps: one-cell requests and clamping, a corridor
// walked leg by leg, triangle walls of both parities, the boxed-in retry,
// partial paths (the window, an unreachable goal and its tie-break, the
// node limit), burning cells with and without a fire modifier, the clip
// beside a model-obstructed cell, the straight-line walk, and the array.
#include <gtest/gtest.h>

#include <vector>

#include "data_arrays.h"
#include "definitions.h"
#include "mesh_test_support.h"
#include "monsters.h"
#include "objects.h"
#include "path_finding.h"

namespace {

monster_data test_monster;
int16_t test_fire_modifier = 256;
std::vector<std::pair<int32_t, int32_t>> burning_cells;

constexpr uint16_t WALKING_IMPASSABLE = uint16_t(1) << _terrain_walking_impassable;

world_point2d center(int32_t x, int32_t y)
{
	return {x * WORLD_ONE + WORLD_ONE_HALF, y * WORLD_ONE + WORLD_ONE_HALF};
}

class path_finding_test : public generated_mesh_test
{
protected:
	static void SetUpTestSuite() { initialize_pathfinding(); }

	void SetUp() override
	{
		generated_mesh_test::SetUp();
		if (HasFatalFailure()) return;
		test_monster = {};
		test_monster.path_index = NONE;
		test_fire_modifier = 256;
		burning_cells.clear();
		path_finding_unit_hooks unit_hooks = {};
		unit_hooks.get_monster_data = [](int16_t index) { return index == 7 ? &test_monster : nullptr; };
		unit_hooks.monster_fire_modifier = [](int16_t) { return test_fire_modifier; };
		register_path_finding_unit_hooks(&unit_hooks);
		path_finding_world_hooks world_hooks = {};
		world_hooks.cell_is_on_fire = [](int32_t x, int32_t y) {
			for (const auto &cell : burning_cells)
				if (cell.first == x && cell.second == y) return true;
			return false;
		};
		register_path_finding_world_hooks(&world_hooks);
	}

	void TearDown() override
	{
		dispose_pathfinding_from_old_map();
		register_path_finding_unit_hooks(nullptr);
		register_path_finding_world_hooks(nullptr);
		generated_mesh_test::TearDown();
	}

	// A map of `submeshes` a side whose cells for which `closed` holds are
	// walking-impassable in both triangles.
	template <typename closed_proc>
	void install_walls(int16_t submeshes, closed_proc closed)
	{
		install(submeshes, submeshes, [&](mesh_header &, mesh_data_contents &contents) {
			const int32_t width = submeshes * SUBMESH_WIDTH;
			for (int32_t y = 0; y < width; ++y)
				for (int32_t x = 0; x < width; ++x)
					if (closed(x, y))
						cell_of(contents, width, x, y).flags = make_cell_terrain_byte(_terrain_walking_impassable, _terrain_walking_impassable);
		});
		initialize_pathfinding_for_new_map();
	}

	static void set_burning(int32_t x, int32_t y)
	{
		get_mesh_cell(x, y)->flags |= _mesh_cell_was_or_is_on_fire_flag;
		burning_cells.push_back({x, y});
	}

	struct answer
	{
		int16_t index;
		path_variables variables;
		world_point2d waypoint;
		uint16_t flags;
	};

	static answer ask(world_point2d from, world_point2d to, uint16_t impassability = WALKING_IMPASSABLE)
	{
		answer result = {};
		result.variables.terrain_impassability_flags = impassability;
		result.variables.owner_object_index = NONE;
		result.variables.p0 = from;
		result.variables.p1 = to;
		result.index = new_path(7, &result.variables);
		if (const postprocessed_path_data *path = get_path_data(result.index))
		{
			result.waypoint = path->waypoint;
			result.flags = path->flags;
		}
		return result;
	}

	// Asks, walks to the waypoint and asks again until the goal (at most `legs` times).
	static std::vector<world_point2d> walk(world_point2d from, world_point2d to, int legs = 16)
	{
		std::vector<world_point2d> waypoints;
		for (int leg = 0; leg < legs; ++leg)
		{
			answer step = ask(from, to);
			EXPECT_GE(step.index, 0);
			if (step.index < 0) break;
			int16_t index = step.index;
			delete_path(&index);
			waypoints.push_back(step.waypoint);
			if (step.waypoint.x == to.x && step.waypoint.y == to.y) break;
			from = step.waypoint;
		}
		return waypoints;
	}
};

bool same(world_point2d a, world_point2d b)
{
	return a.x == b.x && a.y == b.y;
}

} // namespace

TEST_F(path_finding_test, one_cell_requests_and_clamped_ends)
{
	install_walls(1, [](int32_t, int32_t) { return false; });
	// Start and goal in one cell: no search, the goal itself.
	answer near = ask({5 * 512 + 10, 5 * 512 + 20}, {5 * 512 + 400, 5 * 512 + 300});
	ASSERT_GE(near.index, 0);
	EXPECT_EQ(near.flags, 0);
	EXPECT_TRUE(same(near.waypoint, {5 * 512 + 400, 5 * 512 + 300}));
	EXPECT_TRUE(same(test_monster.path_destination, near.waypoint)) << "the unit's destination follows the path";

	// A goal off the mesh is clamped to its last row and column, and written back.
	answer far = ask(center(3, 3), {-700, 40000});
	EXPECT_TRUE(same(far.variables.p1, {0, 32 * 512 - 1}));
	EXPECT_EQ(far.variables.x1, 0);
	EXPECT_EQ(far.variables.y1, 31);
	EXPECT_TRUE(same(far.waypoint, far.variables.p1)) << "open ground: one straight leg";
	EXPECT_EQ(far.flags, 0);

	// Along the map's edge (the west neighbours of column 0 are never tried).
	answer edge = ask({100, 100}, {100, 20 * 512});
	EXPECT_TRUE(same(edge.waypoint, {100, 20 * 512}));
}

TEST_F(path_finding_test, a_corridor_is_walked_by_its_straight_runs)
{
	// Only an L-shaped corridor is open: north along column 5 from row 5,
	// then east along row 15. The run north ends at (5, 14); the corridor's
	// corner is cut by a diagonal step (no corner test), then the run east.
	install_walls(1, [](int32_t x, int32_t y) { return !((x == 5 && y >= 5 && y <= 15) || (y == 15 && x >= 5 && x <= 20)); });
	const world_point2d goal = {15 * 512 + 100, 15 * 512 + 300};
	const std::vector<world_point2d> legs = walk(center(5, 5), goal);
	ASSERT_EQ(legs.size(), 3u);
	EXPECT_TRUE(same(legs[0], center(5, 14)));
	EXPECT_TRUE(same(legs[1], center(6, 15)));
	EXPECT_TRUE(same(legs[2], goal));
}

TEST_F(path_finding_test, a_cells_own_triangles_close_three_directions_by_parity)
{
	// The start cell has one impassable triangle; its only open neighbour
	// lies in `open`. Which triangle closes which side depends on x + y.
	struct
	{
		int32_t x, y;
		bool upper_closed; // else the low nibble's triangle
		int16_t open;
		bool can_leave;
	} cases[] = {
		{10, 10, true, _direction_north, false},  // even: upper closes north-west, north, west
		{10, 10, true, _direction_east, true},
		{10, 10, false, _direction_south, false}, // even: lower closes south-east, east, south
		{10, 10, false, _direction_northwest, true},
		{11, 10, true, _direction_southwest, false}, // odd: upper closes south-west, south, west
		{11, 10, true, _direction_north, true},
		{11, 10, false, _direction_northeast, false}, // odd: lower closes north-east, north, east
		{11, 10, false, _direction_west, true},
	};
	for (const auto &c : cases)
	{
		const int32_t ox = c.x + direction_delta_x[c.open], oy = c.y + direction_delta_y[c.open];
		install(1, 1, [&](mesh_header &, mesh_data_contents &contents) {
			for (int32_t y = 0; y < 32; ++y)
				for (int32_t x = 0; x < 32; ++x)
				{
					const bool ring = std::abs(x - c.x) <= 1 && std::abs(y - c.y) <= 1;
					if (ring && !(x == ox && y == oy) && !(x == c.x && y == c.y))
						cell_of(contents, 32, x, y).flags = make_cell_terrain_byte(_terrain_walking_impassable, _terrain_walking_impassable);
				}
			cell_of(contents, 32, c.x, c.y).flags =
				c.upper_closed ? make_cell_terrain_byte(_terrain_walking_impassable, _terrain_grass) : make_cell_terrain_byte(_terrain_grass, _terrain_walking_impassable);
		});
		initialize_pathfinding_for_new_map();
		answer result = ask(center(c.x, c.y), center(c.x, 28));
		if (c.can_leave) EXPECT_GE(result.index, 0) << c.x << " " << c.open;
		else EXPECT_EQ(result.index, PATH_MUST_BE_RECOMPUTED) << c.x << " " << c.open;
		dispose_pathfinding_from_old_map();
	}
}

// On the mesh's edges and one cell in, a unit whose neighbours on the mesh
// are all walled is boxed in, whatever lies across the edge or at the other
// end of a row; with one neighbour open that leads on, it leaves.
TEST_F(path_finding_test, at_and_beside_the_edges_a_unit_leaves_only_through_an_open_neighbour)
{
	const struct
	{
		int32_t x, y;
	} places[] = {{0, 10}, {1, 10}, {30, 10}, {31, 10}, {10, 0}, {10, 1}, {10, 30}, {10, 31}, {0, 0}, {31, 31}, {1, 30}, {30, 1}};
	for (const auto &place : places)
	{
		for (int16_t open = NONE; open < NUMBER_OF_DIRECTIONS; ++open)
		{
			const int32_t ox = open == NONE ? -1 : place.x + direction_delta_x[open], oy = open == NONE ? -1 : place.y + direction_delta_y[open];
			if (open != NONE && (ox < 0 || ox >= 32 || oy < 0 || oy >= 32)) continue;
			// An open neighbour on the edge may lead nowhere but back.
			bool leads_out = false;
			for (int32_t dy = -1; dy <= 1; ++dy)
				for (int32_t dx = -1; dx <= 1; ++dx)
				{
					const int32_t nx = ox + dx, ny = oy + dy;
					if (nx >= 0 && nx < 32 && ny >= 0 && ny < 32 && (std::abs(nx - place.x) > 1 || std::abs(ny - place.y) > 1)) leads_out = true;
				}
			if (open != NONE && !leads_out) continue;
			install_walls(1, [&](int32_t x, int32_t y) {
				return std::abs(x - place.x) <= 1 && std::abs(y - place.y) <= 1 && !(x == place.x && y == place.y) && !(x == ox && y == oy);
			});
			answer result = ask(center(place.x, place.y), center(place.x < 16 ? 20 : 12, place.y < 16 ? 20 : 12));
			if (open == NONE) EXPECT_EQ(result.index, PATH_MUST_BE_RECOMPUTED) << place.x << ", " << place.y << " walled in";
			else EXPECT_GE(result.index, 0) << place.x << ", " << place.y << " open to " << open;
			dispose_pathfinding_from_old_map();
		}
	}
}

// A search marks the cells it reaches with its own mark instead of clearing
// them all, and the marks wrap after 65 535 searches: a search around a wall
// asked again 65 535 searches later (those elsewhere on the map) finds the
// same path, none of its cells still marked from the first time.
TEST_F(path_finding_test, a_search_asked_again_after_the_marks_wrap_finds_the_same_path)
{
	install_walls(1, [](int32_t x, int32_t y) { return x == 12 && y >= 8 && y <= 14; });
	auto around_the_wall = [&] {
		answer result = ask(center(10, 11), center(14, 11));
		EXPECT_GE(result.index, 0);
		delete_path(&result.index);
		return result;
	};
	const answer first = around_the_wall();
	for (int32_t search = 0; search < 65534; ++search)
	{
		answer elsewhere = ask(center(25, 25), center(28, 26));
		ASSERT_GE(elsewhere.index, 0);
		delete_path(&elsewhere.index);
	}
	const answer again = around_the_wall();
	EXPECT_TRUE(same(again.waypoint, first.waypoint) && again.flags == first.flags)
		<< "(" << again.waypoint.x << ", " << again.waypoint.y << ") against (" << first.waypoint.x << ", " << first.waypoint.y << ")";
	dispose_pathfinding_from_old_map();
}

TEST_F(path_finding_test, a_boxed_in_unit_is_asked_again_and_stays)
{
	install_walls(1, [](int32_t x, int32_t y) { return std::abs(x - 8) <= 1 && std::abs(y - 8) <= 1 && !(x == 8 && y == 8); });
	const world_point2d start = {8 * 512 + 30, 8 * 512 + 480};
	answer first = ask(start, center(20, 20));
	EXPECT_EQ(first.index, PATH_MUST_BE_RECOMPUTED);
	EXPECT_TRUE(same(first.variables.p1, start)) << "the goal becomes the start";

	path_variables again = first.variables;
	const int16_t index = new_path(7, &again);
	EXPECT_EQ(index, 0) << "the refused search left no datum behind";
	ASSERT_GE(index, 0);
	EXPECT_TRUE(same(get_path_data(index)->waypoint, start));
}

TEST_F(path_finding_test, partial_paths_end_at_the_window_or_nearest_the_goal)
{
	// 256 x 256 cells of grass: a goal 100 cells east lies beyond the window
	// (cells 36 .. 163 around a start in column 100): the walk east stops at
	// the window's last column.
	install_walls(8, [](int32_t, int32_t) { return false; });
	answer window = ask(center(100, 100), center(200, 100));
	ASSERT_GE(window.index, 0);
	EXPECT_EQ(window.flags, _partial_path_flag);
	EXPECT_EQ(window.variables.flags, _partial_path_flag);
	EXPECT_TRUE(same(window.waypoint, center(163, 100)));
	// West: the window reaches 64 cells west of the start.
	answer west = ask(center(100, 100), center(10, 100));
	EXPECT_EQ(west.flags, _partial_path_flag);
	EXPECT_TRUE(same(west.waypoint, center(36, 100)));
	dispose_pathfinding_from_old_map();

	// A room of two open cells east of the start, the goal unreachable
	// outside: (12, 12) and (12, 10) are equally near the goal; the node
	// made first (the north-east step, direction 0) is the end.
	install_walls(1, [](int32_t x, int32_t y) {
		const bool room = (x == 11 && y == 11) || (x == 12 && (y == 10 || y == 12));
		return std::abs(x - 11) <= 2 && std::abs(y - 11) <= 2 && !room;
	});
	answer room = ask(center(11, 11), center(20, 11));
	ASSERT_GE(room.index, 0);
	EXPECT_EQ(room.flags, _partial_path_flag);
	EXPECT_TRUE(same(room.waypoint, center(12, 12)));
	EXPECT_TRUE(same(room.variables.p1, center(20, 11))) << "a partial path keeps the goal";
}

TEST_F(path_finding_test, the_node_limit_ends_a_search_for_an_enclosed_goal)
{
	// The goal sits in a walled ring far larger than 1024 cells of open
	// ground can reach around: the search fills its nodes, runs dry and ends
	// at the node nearest the goal, which lies on the straight way there.
	install_walls(4, [](int32_t x, int32_t y) { return std::max(std::abs(x - 100), std::abs(y - 64)) == 3; });
	answer result = ask(center(40, 64), center(100, 64));
	ASSERT_GE(result.index, 0);
	EXPECT_EQ(result.flags, _partial_path_flag);
	EXPECT_EQ(result.waypoint.y, center(0, 64).y);
	EXPECT_GT(result.waypoint.x, center(40, 64).x);
	EXPECT_LE(result.waypoint.x, center(96, 64).x) << "never inside the ring's wall";
}

TEST_F(path_finding_test, burning_cells_cost_and_block_legs_unless_the_unit_is_immune)
{
	// A burning wall across column 10 from row 0 to 11, open above.
	install_walls(1, [](int32_t, int32_t) { return false; });
	for (int32_t y = 0; y < 12; ++y) set_burning(10, y);
	const world_point2d goal = {15 * 512 + 100, 5 * 512 + 100};

	test_fire_modifier = 0;
	answer immune = ask(center(5, 5), goal);
	EXPECT_TRUE(same(immune.waypoint, goal)) << "a fire-immune unit walks straight through";

	test_fire_modifier = 256;
	answer wary = ask(center(5, 5), goal);
	ASSERT_GE(wary.index, 0);
	EXPECT_FALSE(same(wary.waypoint, goal)) << "the leg is not pulled across the fire";

	// A cell that carries the mark but no longer burns is ground again.
	burning_cells.clear();
	answer out = ask(center(5, 5), goal);
	EXPECT_TRUE(same(out.waypoint, goal));

	// The whole column burning: the unit must cross; its raw waypoint at the
	// end of the run east is kept, since the straight line crosses fire.
	for (int32_t y = 0; y < 32; ++y) set_burning(10, y);
	answer across = ask(center(5, 5), goal);
	EXPECT_TRUE(same(across.waypoint, center(15, 5)));
}

// Round a wall over burning ground with a large fire modifier the costs pass
// 16 bits and wrap, and the open list keeps their order as stored, signed:
// the first waypoints as recorded.
TEST_F(path_finding_test, costs_wrapped_past_16_bits_open_in_their_signed_order)
{
	install_walls(1, [](int32_t x, int32_t y) { return x == 12 && y >= 6 && y <= 16; });
	for (int32_t y = 0; y < 32; ++y)
		for (int32_t x = 0; x < 32; ++x) set_burning(x, y);
	const struct
	{
		int16_t fire_modifier;
		int32_t goal_y;
		world_point2d waypoint;
	} cases[] = {
		{3000, 8, {5888, 4352}},
		{20000, 8, {5888, 4352}},
		{20000, 12, {5888, 7424}},
		{32767, 8, {4864, 5888}},
		{32767, 18, {4864, 5888}},
	};
	for (const auto &c : cases)
	{
		test_fire_modifier = c.fire_modifier;
		answer result = ask(center(8, 11), center(16, c.goal_y));
		EXPECT_TRUE(same(result.waypoint, c.waypoint) && result.flags == 0)
			<< c.fire_modifier << ", " << c.goal_y << ": (" << result.waypoint.x << ", " << result.waypoint.y << ")";
		delete_path(&result.index);
	}
}

TEST_F(path_finding_test, a_straight_leg_stops_at_a_model_obstructed_cell_beside_the_goal)
{
	install_walls(1, [](int32_t, int32_t) { return false; });
	static bool objects_ready = false;
	if (!objects_ready)
	{
		preinitialize_definitions();
		initialize_objects();
		objects_ready = true;
	}
	initialize_objects_for_new_map();
	new_object_data data{};
	data.type = NONE;
	data.owner = _object_is_monster;
	data.owner_index = 7;
	data.scale = 256;
	data.location.position = {center(10, 10).x, center(10, 10).y, 0};
	data.collection_index = NONE;
	const int16_t body = new_object(&data);
	ASSERT_NE(body, NONE);
	get_object_data(body)->radius = 64;

	mesh_cell *model_cell = get_mesh_cell(21, 10);
	model_cell->model_index = 0;
	model_cell->flags = uint16_t((model_cell->flags & ~MESH_CELL_TERRAIN_BYTE_MASK) | make_cell_terrain_byte(_terrain_grass, _terrain_walking_impassable));
	// The goal lies near the east edge of its cell: the leg from the west
	// enters the model cell's box, grown by the unit's radius, first.
	path_variables variables = {};
	variables.owner_object_index = body;
	variables.p0 = center(10, 10);
	variables.p1 = {20 * 512 + 500, 10 * 512 + 256};
	const postprocessed_path_data *path = get_path_data(new_path(7, &variables));
	ASSERT_NE(path, nullptr);
	EXPECT_NEAR(path->waypoint.x, 21 * 512 - 64, 1) << "the clip's entry point, in its 16.16 steps";
	EXPECT_EQ(path->waypoint.y, 10 * 512 + 256);
	// Starting inside the grown box (just south of the model cell) the unit
	// stays where it stands instead of walking on to the goal.
	variables.p0 = {21 * 512 + 30, 11 * 512 + 30};
	get_object_data(body)->location.position.x = variables.p0.x;
	get_object_data(body)->location.position.y = variables.p0.y;
	variables.p1 = {20 * 512 + 200, 10 * 512 + 480};
	path = get_path_data(new_path(7, &variables));
	ASSERT_NE(path, nullptr);
	EXPECT_EQ(path->waypoint.x, variables.p0.x);
	EXPECT_EQ(path->waypoint.y, variables.p0.y);
	dispose_objects_from_old_map();

	// The boxes themselves: grown by the radius, only for model cells of terrain 14 or 15.
	obstructed_cell_bounds bounds[MAXIMUM_OBSTRUCTED_CELL_BOUNDS];
	int16_t count = 0;
	report_obstructed_cell_bounds(21, 10, bounds, &count, 40);
	report_obstructed_cell_bounds(20, 10, bounds, &count, 40); // no model
	report_obstructed_cell_bounds(-1, 10, bounds, &count, 40); // off the mesh
	ASSERT_EQ(count, 1);
	EXPECT_EQ(bounds[0].xmin, 21 * 512 - 40);
	EXPECT_EQ(bounds[0].xmax, 22 * 512 - 1 + 40);
	EXPECT_EQ(bounds[0].ymin, 10 * 512 - 40);
	EXPECT_EQ(bounds[0].ymax, 11 * 512 - 1 + 40);
	model_cell->flags = uint16_t((model_cell->flags & ~MESH_CELL_TERRAIN_BYTE_MASK) | make_cell_terrain_byte(_terrain_grass, _terrain_grass));
	report_obstructed_cell_bounds(21, 10, bounds, &count, 40);
	EXPECT_EQ(count, 1) << "a model on passable terrain obstructs nothing";
}

TEST_F(path_finding_test, the_straight_line_walk_tests_the_cells_it_crosses)
{
	// From (2, 2) + (400, 100) to (6, 4) + (100, 100): the walk steps
	// columns; where the row changes it first tests the old column's cell in
	// the new row.
	const world_point2d from = {2 * 512 + 400, 2 * 512 + 100}, to = {6 * 512 + 100, 4 * 512 + 100};
	struct
	{
		int32_t x, y;
		bool clear;
	} cases[] = {
		{-1, -1, true}, {2, 2, false}, {3, 2, false}, {4, 2, false}, {4, 3, false}, {5, 3, false}, {5, 4, false}, {6, 4, false},
		{5, 2, true}, {3, 3, true}, {6, 3, true}, {4, 4, true},
	};
	for (const auto &c : cases)
	{
		install_walls(1, [&](int32_t x, int32_t y) { return x == c.x && y == c.y; });
		EXPECT_EQ(path_straight_line_is_clear(&from, &to, WALKING_IMPASSABLE, 0), c.clear) << c.x << "," << c.y;
		EXPECT_EQ(path_straight_line_is_clear(&to, &from, WALKING_IMPASSABLE, 0), c.clear) << "backwards " << c.x << "," << c.y;
		dispose_pathfinding_from_old_map();
	}

	// A leg longer than 30720 is walked in pieces that still meet every cell.
	install_walls(8, [](int32_t x, int32_t y) { return x == 200 && y == 151; });
	const world_point2d a = center(4, 4), b = center(250, 188);
	EXPECT_FALSE(path_straight_line_is_clear(&a, &b, WALKING_IMPASSABLE, 0));
	const world_point2d c = center(4, 30);
	EXPECT_TRUE(path_straight_line_is_clear(&c, &b, WALKING_IMPASSABLE, 0));
}

TEST_F(path_finding_test, the_array_holds_four_hundred_paths)
{
	install_walls(1, [](int32_t, int32_t) { return false; });
	std::vector<int16_t> indexes;
	for (int index = 0; index < MAXIMUM_PATHS; ++index)
	{
		answer result = ask(center(1, 1), center(2 + index % 20, 3));
		ASSERT_GE(result.index, 0) << index;
		indexes.push_back(result.index);
	}
	path_variables full = {};
	full.p0 = center(1, 1);
	full.p1 = center(9, 9);
	test_monster.path_destination = {-5, -5};
	EXPECT_EQ(new_path(7, &full), NONE);
	EXPECT_TRUE(same(test_monster.path_destination, {-5, -5})) << "a full array changes nothing";
	delete_path(&indexes[17]);
	EXPECT_EQ(indexes[17], NONE);
	EXPECT_GE(new_path(7, &full), 0);
	int16_t none = NONE;
	delete_path(&none);
	EXPECT_EQ(none, NONE);
}
