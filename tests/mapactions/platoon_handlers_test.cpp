// Platoons, squads and platoon movement on scripts the tag tool builds and
// the headless runner plays: the route's progress read back from the state
// action's parameters tick by tick, the squads' orders from their units,
// scouting decisions against real clusters of each kind, draws counted by
// the random trace.
#include "map_script_test_support.h"

#include <cstring>

#include "map_action_parameters.h"
#include "map_actions.h"
#include "game.h"
#include "monsters.h"
#include "world_access.h"

namespace {

// Returns the first value of an integer parameter. The variable is preset, so a parameter that is
// not there comes back as `missing`; callers pass something other than -1 where -1 would be
// ambiguous.
int32_t integer_of(int16_t identifier, uint32_t name, int32_t missing = -1)
{
	int32_t value = missing;
	get_indexed_long_integer_parameter(find_map_action_index(identifier), name, _parameter_integer, &value, 0);
	return value;
}

// Tells whether an action itself holds a parameter, without following links. A flag such as 'cong'
// carries no values, so empty arrays are asked for as well; otherwise a flag that is present could
// look absent.
bool has_parameter(int16_t identifier, uint32_t name, int16_t type)
{
	return get_map_action_parameter(nullptr, find_map_action_index(identifier), _dont_resolve_links_flag | _return_empty_arrays_flag, name, type) != 0;
}

// A unit type the scouts go and look at (the archer, marked as a target of anti-missile units).
const bool plugin_tags = register_plugin_tags(R"(,
	{"group": "mons", "subgroup": "amtg", "name": "test target archer", "collection_tag": "arch", "object_tag": "arch", "monster_class": "missile",
	 "flags": ["is_anti_missile_target"], "sequence_indexes": {"idle": 0, "moving": 1}, "base_movement_speed": 44, "turning_speed": 1280,
	 "pathfinding_radius": 72, "combined_power": 8, "longest_range": 3584},
	{"group": "unit", "subgroup": "amtg", "name": "test target archer", "monster_tag": "amtg", "collection_reference_tag": "arch"})");

// Goes in as the first element of each script built below. It has to be defined above them,
// because allies_script is put together from it during static initialisation.
const std::string debugging = R"({"id": 99, "tag": "none", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [10000, 0], "parameters": [["debg", "flag"]]})";

// A platoon (action 1) whose state is action 2 (`movement`: its parameters), with
// squads 3 and 4 of two swordsmen each and squad 5 of none.
std::string platoon_script(const std::string &movement, const std::string &platoon_extra = "", bool eliminated_squad = true)
{
	// 'stat' names action 2 twice, so the platoon has two candidates to draw between while the
	// outcome stays the same; that makes the draw countable without making the test random. The
	// fragments `movement` and `platoon_extra` bring their own leading comma, since they follow
	// parameters already in the list.
	return "[" + debugging + R"(,
		{"id": 1, "tag": "plat", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [32, 0],
		 "parameters": [["name", "text", "platoon"], ["stat", "action_identifier", 2, 2], ["init", "action_identifier", 3, 4)" +
		(eliminated_squad ? ", 5" : "") + R"(], ["cent", "world_point2d", [4096, 4096]], ["faci", "angle", 0])" + platoon_extra + R"(]},
		{"id": 2, "tag": "plmo", "parameters": [["name", "text", "movement"], ["radi", "world_distance", 1024, 2048])" + movement + R"(]},
		{"id": 3, "tag": "squa", "parameters": [["name", "text", "north squad"], ["subj", "monster_identifier", 1000, 1001],
		 ["cent", "world_point2d", [4096, 3584]], ["form", "integer", 0]]},
		{"id": 4, "tag": "squa", "parameters": [["name", "text", "south squad"], ["subj", "monster_identifier", 1002, 1003],
		 ["cent", "world_point2d", [4096, 4608]], ["form", "integer", 0]]},
		{"id": 5, "tag": "squa", "parameters": [["name", "text", "lost squad"], ["subj", "monster_identifier", 2000],
		 ["cent", "world_point2d", [4096, 5120]], ["form", "integer", 0]]}
	])";
}

// Units 1000 to 1003 are the two squads, standing around the platoon's centre at (4096, 4096). The
// enemy at (30.5, 30.5) is more than 11000 away on both axes, far beyond the outer radius of 2048,
// so no fight disturbs the route.
const std::vector<script_unit> platoon_units = {{0, 7.5, 6.5}, {0, 8.5, 6.5}, {0, 7.5, 8.5}, {0, 8.5, 8.5}, {1, 30.5, 30.5}};
// Squad 5's one subject. It has a marker but is flagged invisible, so the squad has an identifier
// to look up and no unit on the map.
const std::string lost_marker = R"(, {"type": "unit", "palette_index": 0, "position": [2, 2], "identifier": 2000, "flags": ["is_invisible"]})";

// Builds the 'wayp' parameter with a leading comma so that it can be appended after other
// parameters. Points are in world units, where 512 is one cell.
std::string route(const std::vector<std::pair<int, int>> &points)
{
	std::string text = R"(, ["wayp", "world_point2d")";
	for (const auto &point : points) text += ", [" + std::to_string(point.first) + ", " + std::to_string(point.second) + "]";
	return text + "]";
}

// Lays the points out in rows of eight, 256 apart, so that many distinct waypoints fit in a small
// area. With 31 points the last one, n = 30, is at (4096 + 6 * 256, 4096 + 3 * 256) = (5632,
// 4864).
std::string long_route(int32_t count)
{
	std::vector<std::pair<int, int>> points;
	for (int32_t n = 0; n < count; ++n) points.push_back({4096 + 256 * (n % 8), 4096 + 256 * (n / 8)});
	return route(points);
}

// A platoon of one archer (action 1, state 2 of 'plsc') against two enemy archers
// of `enemy` palette entry 3000 away, facing it.
std::string scouting_script(const std::string &allies = "")
{
	// The radii 0 and 8192 leave the enemy, 3000 away, outside the inner circle and inside the
	// outer one, so what the scout does rests on its scouting decision and not on closeness.
	return "[" + debugging + R"(,
		{"id": 1, "tag": "plat", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [32, 0],
		 "parameters": [["name", "text", "scouts"], ["stat", "action_identifier", 2], ["init", "action_identifier", 3],
		                ["cent", "world_point2d", [4096, 8192]], ["faci", "angle", 0])" + allies + R"(]},
		{"id": 2, "tag": "plsc", "parameters": [["name", "text", "scouting"], ["radi", "world_distance", 0, 8192])" + route({{4096, 8192}, {6000, 8192}}) + R"(]},
		{"id": 3, "tag": "squa", "parameters": [["subj", "monster_identifier", 1000], ["cent", "world_point2d", [4096, 8192]], ["form", "integer", 0]]}
	])";
}

// The odd x is 7096 / 512, which is 3000 past the platoon's centre at 4096. The y values put the
// two archers 128 to either side of the centre's 8192. The palette index selects which kind of
// archer they are.
std::string enemy_archers(int16_t palette)
{
	const std::string entry = std::to_string(palette);
	return R"(, {"type": "unit", "palette_index": )" + entry + R"(, "position": [13.859375, 15.75], "facing": 180, "identifier": 3000},
		      {"type": "unit", "palette_index": )" + entry + R"(, "position": [13.859375, 16.25], "facing": 180, "identifier": 3001})";
}

// Two platoons: the first (actions 1-3) meets an enemy inside its inner
// radius and calls the second (actions 4-6), whose enemy lies 2976 beyond its own.
const std::string allies_script = "[" + debugging + R"(,
	{"id": 1, "tag": "plat", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [32, 0],
	 "parameters": [["name", "text", "caller"], ["stat", "action_identifier", 2], ["init", "action_identifier", 3], ["alli", "action_identifier", 4],
	                ["cent", "world_point2d", [4096, 4096]], ["faci", "angle", 0]]},
	{"id": 2, "tag": "plmo", "parameters": [["radi", "world_distance", 4096, 8192], ["wayp", "world_point2d", [4096, 4096]]]},
	{"id": 3, "tag": "squa", "parameters": [["subj", "monster_identifier", 1000], ["cent", "world_point2d", [4096, 4096]], ["form", "integer", 0]]},
	{"id": 4, "tag": "plat", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [32, 0],
	 "parameters": [["name", "text", "called"], ["stat", "action_identifier", 5], ["init", "action_identifier", 6],
	                ["cent", "world_point2d", [4096, 12288]], ["faci", "angle", 0]]},
	{"id": 5, "tag": "plmo", "parameters": [["name", "text", "called movement"], ["radi", "world_distance", 1024, 16384], ["wayp", "world_point2d", [4096, 12288]]]},
	{"id": 6, "tag": "squa", "parameters": [["subj", "monster_identifier", 1001], ["cent", "world_point2d", [4096, 12288]], ["form", "integer", 0]]}
])";

// Registers the maps at program start from the strings above, so those have to be defined first.
// The two scouting maps share one script and differ in the enemy's kind: palette entry 1 for the
// avoided archers, and entry 5, the one appended here, for those worth scouting.
const bool registered[] = {
	register_script_with("platoon steps", platoon_script(route({{4096, 4096}, {5296, 4096}, {5596, 4096}}) + R"(, ["ntrp", "flag"])"), platoon_units, "", lost_marker),
	register_script_with("platoon loop", platoon_script(route({{4096, 4096}, {5632, 4096}}) + R"(, ["loop", "flag"])"), platoon_units, "", lost_marker),
	register_script_with("platoon end", platoon_script(route({{4096, 4096}, {5632, 4096}})), platoon_units, "", lost_marker),
	register_script_with("platoon one waypoint", platoon_script(route({{4096, 4096}}) + R"(, ["ntrp", "flag"])"), platoon_units, "", lost_marker),
	register_script_with("platoon congregation", platoon_script(long_route(31) + R"(, ["cong", "flag"])"), platoon_units, "", lost_marker),
	register_script_with("platoon no spacing", platoon_script(route({{4096, 4096}, {5296, 4096}}) + R"(, ["ntrp", "flag"], ["spac", "world_distance", 0])"),
		platoon_units, "", lost_marker),
	register_script_with("scouts avoid", scouting_script(), {{2, 8.5, 16.5}}, "", enemy_archers(1)),
	register_script_with("scouts scout", scouting_script(), {{2, 8.5, 16.5}}, R"(, {"type": "unit", "tag": "amtg", "team": 1})", enemy_archers(5)),
	register_script_with("allied platoons", allies_script, {{0, 8.5, 8.5}, {0, 8.5, 24.5}}, "",
		R"(, {"type": "unit", "palette_index": 3, "position": [12.5, 8.5], "identifier": 3000},
		   {"type": "unit", "palette_index": 3, "position": [16.5, 24.5], "identifier": 3001})"),
};

class platoon_handlers_test : public map_script_test
{
};

// Filled by the trace below, which gets no user pointer and so needs a variable at namespace
// scope. Tests clear it before a run whose draws they count.
std::vector<uint16_t> platoon_draws;

// Keeps the draws made from source files whose path contains "platoon_handlers". Random numbers
// used elsewhere in the game do not disturb the counts, but renaming that source would bring them
// to zero.
void trace_platoon_draws(const char *file, int, uint16_t value)
{
	if (strstr(file, "platoon_handlers")) platoon_draws.push_back(value);
}

// The distinct successive values of the route's progress.
struct progress_view
{
	std::vector<std::pair<int32_t, int32_t>> steps; // '#wpi', '#iwc'
	// Held apart from the steps because a route that is not stepped has no '#iwc' to pair with its
	// waypoint.
	std::vector<int32_t> waypoints;
	bool iwc_seen = false;
	// The orders of units 1000 and 1003, one from each of the two squads that have units.
	int16_t squad_orders[2] = {};
};
progress_view progress;

// Called on each tick, but adds an entry when the reading differs from the last one: (1, 2), (1,
// 2), (2, 0) leaves two entries. A parameter not written yet reads as -1 and would show up in the
// lists too.
void watch_progress(int32_t time, void *)
{
	const int32_t waypoint = integer_of(2, field("#wpi")), steps = integer_of(2, field("#iwc"));
	if (steps != -1) progress.iwc_seen = true;
	if (progress.steps.empty() || progress.steps.back() != std::make_pair(waypoint, steps)) progress.steps.push_back({waypoint, steps});
	if (progress.waypoints.empty() || progress.waypoints.back() != waypoint) progress.waypoints.push_back(waypoint);
	// The platoon starts without a delay, so by tick 1 the squads have passed their orders on to
	// the units.
	if (time == 1)
	{
		progress.squad_orders[0] = unit_named(1000)->internal_command_identifier;
		progress.squad_orders[1] = unit_named(1003)->internal_command_identifier;
	}
}

} // namespace

// Checks the whole life of a stepped route: one choice of state, orders handed down through the
// squads, the steps of each leg, and the end that shuts the platoon down.
TEST_F(platoon_handlers_test, a_stepping_platoon_walks_its_legs_step_by_step_and_finishes)
{
	progress = {};
	platoon_draws.clear();
	set_random_trace(trace_platoon_draws);
	const script_run run = play("platoon steps", 1200, -1, watch_progress);
	// Taken off before the first assertion, since a failing ASSERT returns at once and would leave
	// the trace running for later tests.
	set_random_trace(nullptr);
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(platoon_draws.size(), 1u) << "two 'stat' candidates: one draw, on the first trigger only";
	// A unit's order carries the identifier of the squad action that gave it, 3 for the north
	// squad and 4 for the south.
	EXPECT_EQ(progress.squad_orders[0], 3);
	EXPECT_EQ(progress.squad_orders[1], 4);
	// Legs of 1200 and 300 at a spacing of 512: 2 and 0 steps; the last leg (no loop) has no length: 1.
	const std::vector<std::pair<int32_t, int32_t>> expected = {{1, 2}, {2, 0}, {3, 1}};
	// The lists must match exactly, so this also shows that the progress did not change again
	// after the route had ended.
	EXPECT_EQ(progress.steps, expected) << "the squad without units never holds the platoon back";
	EXPECT_EQ(lines_with(run, "movement:  succeeded").size(), 1u) << "the route's end";
	EXPECT_EQ(lines_with(run, "platoon:  platoon state set to: movement").size(), 1u);
	EXPECT_FALSE(lines_with(run, "platoon:  no state (deactivating)").empty());
}

// Three routes played for the same time: one with 'loop', one without, and one with a single
// waypoint. The platoon's deactivation line tells a finished route from one still going round.
TEST_F(platoon_handlers_test, a_route_ends_or_loops_by_its_loop_flag)
{
	const struct
	{
		const char *map;
		std::vector<int32_t> waypoints;
		bool finishes;
	} cases[] = {{"platoon loop", {0, 1, 0, 1}, false}, {"platoon end", {0, 1}, true}, {"platoon one waypoint", {0}, true}};
	for (const auto &c : cases)
	{
		progress = {};
		const script_run run = play(c.map, 1200, -1, watch_progress);
		ASSERT_EQ(run.status, 0) << run.output;
		// A looping platoon may go on past the listed waypoints within the run, so just the
		// leading part is compared. If too few were seen, the shorter list does not equal the
		// expected one and the check fails.
		const size_t shown = std::min(progress.waypoints.size(), c.waypoints.size());
		EXPECT_EQ(std::vector<int32_t>(progress.waypoints.begin(), progress.waypoints.begin() + long(shown)), c.waypoints) << c.map;
		EXPECT_EQ(!lines_with(run, "platoon:  no state (deactivating)").empty(), c.finishes) << c.map;
		// The one-waypoint map does carry 'ntrp', yet with no leg to divide it is expected to
		// write no step count either.
		EXPECT_FALSE(progress.iwc_seen) << "not stepping: " << c.map;
	}
}

namespace {

struct congregation_view
{
	int32_t points = 0;
	bool flag_left = true;
};

} // namespace

// 31 waypoints are already too many for congregating. The failure is reported once, the route
// keeps its 31 points, and the 'cong' flag is removed so that the attempt is not repeated.
TEST_F(platoon_handlers_test, congregating_on_31_waypoints_fails_and_is_consumed)
{
	congregation_view seen;
	const script_run run = play("platoon congregation", 2, -1, [](int32_t time, void *user) {
		if (time != 1) return;
		auto *view = static_cast<congregation_view *>(user);
		// Larger than the 31 points expected, so a waypoint added by mistake would raise the count
		// and not be cut off.
		world_point2d points[40];
		view->points = get_combined_map_action_parameter(find_map_action_index(2), field("wayp"), _parameter_world_point2d, points, 40);
		view->flag_left = has_parameter(2, field("cong"), _parameter_flag);
	}, &seen);
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(lines_with(run, "movement:  Can't have more than 32 waypoints... add waypoint failed.").size(), 1u);
	EXPECT_EQ(seen.points, 31);
	EXPECT_FALSE(seen.flag_left);
}

TEST_F(platoon_handlers_test, a_step_spacing_of_0_ends_the_trigger_with_a_line)
{
	// Both values start at -12345, which neither check accepts, so the test fails if tick 1 was
	// not sampled.
	std::pair<int32_t, int32_t> seen = {-12345, -12345}; // '#sub', '#wpi'
	const script_run run = play("platoon no spacing", 2, -1, [](int32_t time, void *user) {
		// The substate is expected to be 0 and gets -12345 as its missing value, while for '#wpi'
		// the default -1 is itself the expected sign that nothing was written.
		if (time == 1) *static_cast<std::pair<int32_t, int32_t> *>(user) = {integer_of(2, field("#sub"), -12345), integer_of(2, field("#wpi"))};
	}, &seen);
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(lines_with(run, "movement:  a step spacing of 0 cannot divide a leg").size(), 1u);
	EXPECT_EQ(seen.first, 0) << "the substate is saved";
	EXPECT_EQ(seen.second, -1) << "nothing of the route is written";
}

namespace {

// The first substate is read at tick 1, after the first trigger, and the second at tick 33, after
// the second. The draw count is taken with the first reading.
struct scouting_view
{
	int32_t substates[2] = {-12345, -12345};
	int32_t orders = 0;
	size_t draws_at_first = 0;
};
scouting_view scouting;

// The user pointer serves as a switch: when it is not null the platoon is turned into an attacking
// one before its second trigger. The results go to `scouting` in either case.
void watch_scouts(int32_t time, void *user)
{
	const bool preset = user != nullptr;
	if (time == 1)
	{
		scouting.substates[0] = integer_of(2, field("#sub"), -12345);
		scouting.draws_at_first = platoon_draws.size();
	}
	// An attack at the last pass stands for the earlier attacking substate.
	if (time == 31 && preset)
	{
		// Written at tick 31 so that the trigger at 32 finds 3, the attacking substate, as the
		// platoon's previous one.
		const int32_t attacking = 3;
		set_unique_map_action_parameter(find_map_action_index(2), field("#sub"), _parameter_integer, 1, &attacking);
	}
	if (time == 33) scouting.substates[1] = integer_of(2, field("#sub"), -12345);
}

} // namespace

TEST_F(platoon_handlers_test, a_scout_at_half_the_enemys_power_attacks_only_what_it_scouts_and_only_when_attacking)
{
	const struct
	{
		const char *map;
		bool preset;
		int32_t first, second;
		size_t draws;
	} cases[] = {
		// The avoided kind: one draw, then no attack whatever it is (the ratio 0.5 is not above 0.75).
		{"scouts avoid", false, 2, 2, 2},
		// The scouted kind: no draw can fall below 0.5 - 0.75; an attacking platoon goes on attacking.
		{"scouts scout", false, 1, 1, 2},
		{"scouts scout", true, 1, 3, 1},
	};
	for (const auto &c : cases)
	{
		scouting = {};
		platoon_draws.clear();
		set_random_trace(trace_platoon_draws);
		// 34 ticks hold two triggers of the platoon, at 0 and at 32.
		const script_run run = play(c.map, 34, -1, watch_scouts, c.preset ? &scouting : nullptr);
		set_random_trace(nullptr);
		ASSERT_EQ(run.status, 0) << run.output;
		EXPECT_EQ(scouting.substates[0], c.first) << c.map << c.preset;
		EXPECT_EQ(scouting.substates[1], c.second) << c.map << c.preset;
		// The platoon's one 'stat' draw, then one draw a trigger while the first condition holds and the platoon was not attacking.
		EXPECT_EQ(scouting.draws_at_first, 2u) << c.map << c.preset;
		// The added 1 is the choice of state. The avoided kind gives 1 + 2 = 3 draws over the two
		// triggers; the preset attack skips the second trigger's draw and gives 2.
		EXPECT_EQ(platoon_draws.size(), c.draws + 1) << c.map << c.preset;
	}
}

namespace {

// The game time and first waypoint of each movement order given for squad action 3.
std::vector<std::pair<int32_t, world_point2d>> scout_orders;

// Stands in for the movement command service: it notes the order and passes it on unchanged.
// Without the forwarding the scout would not move, and later orders would say nothing about the
// real behaviour.
bool record_scout_order(int16_t identifier, const command_movement_data *data, int16_t count, const int16_t *units, int16_t waypoint_count,
	const world_point2d *waypoints)
{
	if (identifier == 3) scout_orders.push_back({get_game_time(), waypoint_count ? waypoints[0] : world_point2d{0, 0}});
	return real_world_access.handle_movement_command(identifier, data, count, units, waypoint_count, waypoints);
}

} // namespace

TEST_F(platoon_handlers_test, a_scouting_order_is_not_given_again_for_a_destination_within_256)
{
	scout_orders.clear();
	world_access.handle_movement_command = record_scout_order;
	const script_run run = play("scouts scout", 600, -1, watch_scouts);
	// Restored before the assertions, because a failing ASSERT leaves the test at once and later
	// tests would still be recording.
	world_access = real_world_access;
	ASSERT_EQ(run.status, 0) << run.output;
	// The scout circles in to the edge of the cluster's reach on its side, then stays.
	ASSERT_GE(scout_orders.size(), 2u);
	// Triggers at 0, 32 and so on up to 576 make 19 passes in 600 ticks; fewer than ten orders
	// shows that passes without a new destination are left out.
	EXPECT_LT(scout_orders.size(), 10u) << "19 passes scouting";
	EXPECT_EQ(scout_orders[0].first, 0);
	// Compares each order with the one before it, as a repeat is held back by its distance from
	// the last destination given.
	for (size_t n = 1; n < scout_orders.size(); ++n)
		EXPECT_GT(distance2d(&scout_orders[n].second, &scout_orders[n - 1].second), 256) << "order " << n << " at " << scout_orders[n].first;
}

namespace {

// The starting values all fail the checks below, so a tick that was not sampled cannot pass for a
// good result.
struct ally_view
{
	int32_t called_substate = -12345;
	bool flag_left = true;
	int16_t called_order = 0;
};

} // namespace

// The caller's enemy is 2304 away in x, inside its inner radius of 4096. The called platoon's own
// enemy is about 4360 away, outside its inner radius of 1024, so its attack has to come from the
// call.
TEST_F(platoon_handlers_test, an_attacking_platoon_calls_its_allies_to_attack)
{
	ally_view seen;
	const script_run run = play("allied platoons", 2, -1, [](int32_t time, void *user) {
		if (time != 1) return;
		auto *view = static_cast<ally_view *>(user);
		view->called_substate = integer_of(5, field("#sub"), -12345);
		// '#att' is looked for on action 4, the called platoon itself, while the substate belongs
		// to its movement, action 5. By tick 1 the call has been both made and answered.
		view->flag_left = has_parameter(4, field("#att"), _parameter_flag);
		view->called_order = unit_named(1001)->internal_command_identifier;
	}, &seen);
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(seen.called_substate, 3);
	EXPECT_FALSE(seen.flag_left) << "the call is taken away";
	EXPECT_EQ(seen.called_order, -2) << "handed to the attack planner";
}
