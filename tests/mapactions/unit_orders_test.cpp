// The unit order handlers on scripts the tag tool builds and the headless
// runner plays: the orders are read back from the units (waypoints,
// facings, targets, pick-ups, owners, internal_command_identifier); only the
// sizes of the general orders' batches are recorded through the world
// access table.
#include "map_script_test_support.h"

#include <cstring>

#include "command_verbs.h"
#include "game.h"
#include "map_action_parameters.h"
#include "map_actions.h"
#include "markers.h"
#include "monsters.h"
#include "objects.h"
#include "world_access.h"
#include "world_math.h"

namespace {

// The list opens with a comma because it is pasted straight after "monster_identifier" inside the
// 'subj' parameter: a count of 2 gives ", 1000, 1001". A count of 0 gives an empty string and a
// parameter without elements, which is still valid script text.
std::string many_swordsmen(int32_t count)
{
	std::string list;
	for (int32_t n = 0; n < count; ++n) list += ", " + std::to_string(1000 + n);
	return list;
}

// Units are named from 1000 in list order, so the grid has to hold at least as many units as
// many_swordsmen names. Rows hold 20 units 0.6 cells apart: n = 299 stands at (2 + 19 * 0.6, 2 +
// 14 * 0.6) = (13.4, 10.4). The unit added last stands far from the grid and is not among the 300
// subjects.
std::vector<script_unit> swordsmen_grid(int32_t count)
{
	std::vector<script_unit> units;
	for (int32_t n = 0; n < count; ++n) units.push_back({0, 2 + (n % 20) * 0.6, 2 + (n / 20) * 0.6});
	units.push_back({1, 29.5, 29.5});
	return units;
}

// Goes in front of the 'unit orders' actions, which is why the raw text after it begins with a
// comma. It runs at the start, and its delay of 10000 puts a repeat far beyond the 401 ticks that
// test plays.
const std::string debugging = R"({"id": 99, "tag": "none", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [10000, 0], "parameters": [["debg", "flag"]]})";

// Initialising this array registers the scripts, before any test runs. Variables of one file are
// initialised from top to bottom, so `debugging` has to stay above it; below, its text would be
// joined in before it was constructed. Units take their identifiers from their place in the list:
// the thirteenth unit of 'unit orders', {3, 23.5, 20.5}, is 1012. Inserting a unit anywhere but at
// the end therefore shifts the identifiers that the actions and the checks use.
const bool registered[] = {
	register_script("general", R"([
		{"id": 1, "tag": "gene", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["subj", "monster_identifier")" + many_swordsmen(300) + R"(], ["type", "integer", 0]]}
	])", swordsmen_grid(300)),
	register_script_with("unit orders", "[" + debugging + R"(,
		{"id": 1, "tag": "ctrl", "flags": ["initially_active", "no_initial_delay"], "parameters": [["subj", "monster_identifier", 1000, 1001], ["user", "flag", 1]]},
		{"id": 2, "tag": "rout", "flags": ["initially_active", "no_initial_delay"], "mode": 3,
		 "parameters": [["name", "text", "routed"], ["subj", "monster_identifier", 1000, 1001], ["dest", "world_point2d", [1000, 1000]]]},
		{"id": 3, "tag": "rout", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["subj", "monster_identifier", 1002], ["dest", "world_point2d", [4352, 5376], [6400, 5376]]]},
		{"id": 4, "tag": "move", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["subj", "monster_identifier", 1003], ["wayp", "world_point2d", [9472, 3328]], ["obfa", "monster_identifier", 1004],
		                ["fifa", "angle", 16384]]},
		{"id": 5, "tag": "pick", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["subj", "monster_identifier", 1005, 1006, 1007, 1008, 1009], ["obje", "object_identifier", 5000, 5001]]},
		{"id": 6, "tag": "atta", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["name", "text", "listed"], ["subj", "monster_identifier", 1010], ["obje", "monster_identifier", 1011, 1012], ["type", "integer", 2]]},
		{"id": 7, "tag": "atta", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["name", "text", "scanned"], ["subj", "monster_identifier", 1013], ["type", "integer", 2]]},
		{"id": 8, "tag": "atta", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["subj", "monster_identifier", 1016], ["wayp", "world_point2d", [6000, 12000]], ["proj", "object_identifier", 5000]]},
		{"id": 9, "tag": "wand", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["subj", "monster_identifier", 1017, 1018, 1019], ["cent", "world_point2d", [2560, 13312]], ["radi", "world_distance", 2048]]},
		{"id": 10, "tag": "wand", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["name", "text", "no radius"], ["subj", "monster_identifier", 1020], ["cent", "world_point2d", [4096, 14336]], ["radi", "world_distance", 0]]},
		{"id": 11, "tag": "move", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["name", "text", "march"], ["subj", "monster_identifier", 1022], ["wayp", "world_point2d", [15000, 5120]], ["acos", "action_identifier", 12]]},
		{"id": 12, "tag": "none", "mode": 3, "delay": [10000, 0]}
	])", {{0, 3.5, 3.5}, {0, 4.5, 3.5}, {0, 10.5, 10.5}, {0, 14.5, 6.5}, {1, 20.5, 6.5},
	      {0, 5.5, 14.5}, {0, 6.5, 14.5}, {0, 7.5, 14.5}, {0, 8.5, 14.5}, {0, 9.5, 14.5},
	      {0, 20.5, 20.5}, {1, 22.5, 20.5}, {3, 23.5, 20.5}, {0, 20.5, 12.5}, {3, 26.5, 26.5}, {3, 27.5, 26.5},
	      {2, 14.5, 24.5}, {0, 4.5, 26.5}, {0, 5.5, 26.5}, {0, 6.5, 26.5}, {0, 8.5, 28.5}, {0, 27.5, 6.5}, {0, 27.5, 9.5}},
		R"(, {"type": "projectile", "tag": "arrw"})",
		R"(, {"type": "projectile", "palette_index": 0, "position": [6.5, 16.5], "identifier": 5000},
		   {"type": "projectile", "palette_index": 0, "position": [8.5, 16.5], "identifier": 5001})"),
	register_script("charm", R"([
		{"id": 1, "tag": "atta", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["subj", "monster_identifier", 1000], ["obje", "monster_identifier", 1001], ["chrm", "flag"]]}
	])", {{0, 10.5, 10.5}, {3, 12.5, 10.5}, {1, 29.5, 29.5}}),
	register_script("closest waypoint", R"([
		{"id": 1, "tag": "move", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [32, 0],
		 "parameters": [["subj", "monster_identifier", 1000], ["clos", "flag"],
		                ["wayp", "world_point2d", [2048, 2048], [9000, 9000], [5700, 5700], [12000, 3000], [3000, 12000]]]}
	])", {{0, 10.5, 10.5}, {1, 29.5, 29.5}}),
};

class unit_orders_test : public map_script_test
{
};

// At file scope because the recording function gets no user pointer through which it could reach a
// test's locals.
std::vector<std::pair<int32_t, int16_t>> general_batches; // game time, units

// Notes the batch and passes it on to the real handler. Without the forwarding no unit would be
// ordered, and the check on the last unit's identifier would fail.
bool record_general_command(int16_t identifier, const command_general_data *data, int16_t count, const int16_t *units)
{
	general_batches.push_back({get_game_time(), count});
	return real_world_access.handle_general_command(identifier, data, count, units);
}

} // namespace

TEST_F(unit_orders_test, general_orders_go_out_in_batches_of_the_largest_order)
{
	// Both rows add up to the 300 subjects: 126 + 126 + 48, and ten times 30. The short batch
	// comes last.
	const struct
	{
		int32_t version;
		std::vector<int16_t> batches;
	} cases[] = {{-1, {126, 126, 48}}, {1300, {30, 30, 30, 30, 30, 30, 30, 30, 30, 30}}};
	for (const auto &c : cases)
	{
		general_batches.clear();
		// Installed anew for each case, since the table is put back after each run.
		world_access.handle_general_command = record_general_command;
		int16_t ordered = NONE;
		// The lambda captures nothing and reaches `ordered` through the user pointer. Unit 1299 is
		// the last of the 300 subjects, so it has its order only if the final batch was carried
		// out too.
		const script_run run = play("general", 2, c.version, [](int32_t time, void *user) {
			if (time == 1) *static_cast<int16_t *>(user) = unit_named(1299)->internal_command_identifier;
		}, &ordered);
		// Put back before the first ASSERT, which leaves the test on failure and would otherwise
		// leave the recorder in place for later tests.
		world_access = real_world_access;
		ASSERT_EQ(run.status, 0) << run.output;
		std::vector<int16_t> sizes;
		for (const auto &batch : general_batches) sizes.push_back(batch.second);
		EXPECT_EQ(sizes, c.batches) << c.version;
		EXPECT_EQ(ordered, 1) << "the last unit carries the action's identifier";
	}
}

namespace {

// Values are copied here while the script plays and checked after the run. The command fields
// expected to be NONE start at 0, so a callback that never ran cannot pass for a unit without an
// order.
struct orders_view
{
	int16_t routed_command[2] = {0, 0}, routed_waypoints[2] = {0, 0};
	world_point2d routed_to = {0, 0};
	int16_t routed_identifier = 0;
	bool faces = false;
	angle facing = 0;
	// The expected picks are object indexes looked up in the same tick as the units are read,
	// because the script names the objects only by identifier.
	std::vector<int16_t> picked, expected_picks;
	int16_t listed_target = 0, expected_listed_target = 0, scanned_command = 0;
	world_point2d ground = {0, 0};
	std::vector<uint16_t> draws;
	std::vector<world_point2d> wandered;
	int16_t unordered_wanderer = 0;
	bool march_next_active = false;
};
// Shared by the random trace and the tick callback; the test clears it before playing.
orders_view orders;

// Every traced draw arrives with the source file that made it. Only those of the order handlers
// are kept, so draws made elsewhere in the game cannot shift the positions the 'wand' check relies
// on.
void trace_orders(const char *file, int, uint16_t value)
{
	if (strstr(file, "unit_order_handlers")) orders.draws.push_back(value);
}

// Orders are read at time 1, before the units have had time to carry them out and use up their
// waypoints. The march needs time to arrive and is looked at in tick 400.
void look_at_orders(int32_t time, void *)
{
	if (time == 1)
	{
		for (int n = 0; n < 2; ++n)
		{
			const monster_data *routed = unit_named(int16_t(1000 + n));
			orders.routed_command[n] = routed->internal_command_identifier;
			orders.routed_waypoints[n] = routed->waypoint_count;
		}
		// The unit stands at (10.5, 10.5) cells, which is 10.5 * 512 = 5376 on both axes. The
		// destinations at x 4352 and 6400 are then exactly 1024 to either side, so only their
		// order in the list can decide.
		const monster_data *rout = unit_named(1002);
		orders.routed_identifier = rout->internal_command_identifier;
		orders.routed_to = rout->waypoints[0];
		const monster_data *mover = unit_named(1003);
		orders.faces = (mover->flags & _monster_has_final_desired_yaw_flag) != 0;
		orders.facing = mover->final_desired_yaw;
		for (int16_t id = 1005; id <= 1009; ++id) orders.picked.push_back(unit_named(id)->pick_up_object_index);
		// Both stay NONE unless both objects are found; `objects` is uninitialised and is read
		// only in that case.
		int16_t first = NONE, second = NONE;
		const int16_t identifiers[] = {5000, 5001};
		int16_t objects[2];
		if (object_identifiers_to_object_indexes(identifiers, objects, 2) == 2) first = objects[0], second = objects[1];
		// Unit n is expected to get object n modulo 2, so the fifth unit shares the first object
		// with units 1005 and 1007.
		orders.expected_picks = {first, second, first, second, first};
		orders.listed_target = unit_named(1010)->target_monster_index;
		// 1012 is the second of the two listed targets, so this match also shows that 1011, named
		// first, was passed over.
		orders.expected_listed_target = unit_index(1012);
		orders.scanned_command = unit_named(1013)->internal_command_identifier;
		orders.ground = unit_named(1016)->target_location;
		// Kept in the order of the 'subj' list, which is the order in which the draws are matched
		// to the units later.
		for (int16_t id = 1017; id <= 1019; ++id) orders.wandered.push_back(unit_named(id)->waypoints[0]);
		orders.unordered_wanderer = unit_named(1020)->internal_command_identifier;
	}
	if (time == 400)
	{
		// Action 12 is not initially active, so only the 'acos' list of the march can have
		// switched it on. Its own delay of 10000 has not run out by tick 400, so it is still
		// waiting and active when looked at.
		const map_action *next = get_map_action_by_identifier(12);
		orders.march_next_active = next && (next->flags & _map_action_is_active_flag);
	}
}

} // namespace

TEST_F(unit_orders_test, orders_reach_the_units_as_the_handlers_give_them)
{
	orders = {};
	// The trace is on only while the script plays, and it is taken off before the ASSERT so that a
	// failed run does not leave it recording into later tests.
	set_random_trace(trace_orders);
	const script_run run = play("unit orders", 401, -1, look_at_orders);
	set_random_trace(nullptr);
	ASSERT_EQ(run.status, 0) << run.output;

	// 'rout' of units under a player's command: succeeded and deactivated, no order.
	EXPECT_EQ(lines_with(run, "routed:  succeeded").size(), 1u);
	EXPECT_EQ(lines_with(run, "routed:  deactivated").size(), 1u);
	EXPECT_EQ(orders.routed_command[0], NONE);
	EXPECT_EQ(orders.routed_waypoints[1], 0);
	// Two destinations 1024 away: the first listed.
	EXPECT_EQ(orders.routed_identifier, 3);
	EXPECT_EQ(orders.routed_to.x, 4352);
	EXPECT_EQ(orders.routed_to.y, 5376);
	// 'fifa' wins over 'obfa'.
	EXPECT_TRUE(orders.faces);
	EXPECT_EQ(orders.facing, 16384);
	// Five units, two objects: dealt in turn.
	EXPECT_EQ(orders.picked, orders.expected_picks);
	// Guards the comparison above it: had the lookup failed, the expected picks would all be NONE
	// and would equal those of units that were given nothing.
	EXPECT_NE(orders.expected_picks[0], NONE);
	// 'type' 2 over a list keeps the visible non-missile candidates; without one it scans for class 2 (none here).
	EXPECT_EQ(orders.listed_target, orders.expected_listed_target);
	// The two actions differ in their 'name' text, and that name is what tells their output lines
	// apart.
	EXPECT_EQ(lines_with(run, "listed:  1 defenders matching type 2").size(), 1u);
	EXPECT_EQ(lines_with(run, "scanned:  0 defenders matching type 2").size(), 1u);
	EXPECT_EQ(lines_with(run, "scanned:  attacker count: 1 defender count: 0").size(), 1u);
	EXPECT_EQ(orders.scanned_command, NONE);
	// 'wayp' before 'proj': the ground at the one point.
	EXPECT_EQ(orders.ground.x, 6000);
	EXPECT_EQ(orders.ground.y, 12000);

	// 'wand': the one ground draw of 'atta' (modulo 1), then two draws a unit, angle first.
	ASSERT_EQ(orders.draws.size(), 7u);
	// Both sizes are asserted, not just expected, because the loop below indexes the two lists
	// without further checks.
	ASSERT_EQ(orders.wandered.size(), 3u);
	// Draw 0 belongs to 'atta', so unit n uses draws 1 + 2n and 2 + 2n: the first unit 1 and 2,
	// the third 5 and 6.
	for (size_t n = 0; n < 3; ++n)
	{
		const angle direction = orders.draws[1 + 2 * n];
		// The remainder keeps the distance from 0 to 2047, always short of the radius of 2048.
		const int32_t distance = orders.draws[2 + 2 * n] % 2048;
		const int32_t index = angle_to_trig_index(direction);
		// The table values carry 14 fraction bits, which the shift removes after the
		// multiplication. A distance of 1000 with a cosine of 8192 gives 1000 * 8192 >> 14 = 500,
		// so x = 2560 + 500 = 3060. Multiplying first keeps the fraction that shifting the table
		// value first would lose.
		EXPECT_EQ(orders.wandered[n].x, 2560 + ((distance * cosine_table[index]) >> 14)) << n;
		EXPECT_EQ(orders.wandered[n].y, 13312 + ((distance * sine_table[index]) >> 14)) << n;
	}
	// A radius of 0: a line, no order, no draw.
	EXPECT_EQ(lines_with(run, "no radius:  wander radius 0 is not above 0").size(), 1u);
	EXPECT_EQ(orders.unordered_wanderer, NONE);

	// The march succeeds when its unit arrives, and its 'acos' list follows.
	EXPECT_EQ(lines_with(run, "march:  succeeded").size(), 1u);
	EXPECT_TRUE(orders.march_next_active);
}

namespace {

// The defender's index is kept beside the attacker's target because the test compares the two with
// each other, not with a fixed number.
struct charm_view
{
	int16_t defender_team = NONE, attacker_target = NONE, defender = NONE;
};
charm_view charmed;

} // namespace

TEST_F(unit_orders_test, charms_change_owners_only_above_1510)
{
	// At 1510 the defender stays with team 1 and is attacked; at 1600 it goes over to the
	// attacker's team 0 and is not made a target.
	const struct
	{
		int32_t version;
		int16_t defender_team;
		bool attacks;
	} cases[] = {{1510, 1, true}, {1600, 0, false}};
	for (const auto &c : cases)
	{
		// Cleared for each version, so that values from the first run cannot satisfy the second.
		charmed = {};
		const script_run run = play("charm", 2, c.version, [](int32_t time, void *) {
			if (time != 1) return;
			// A change of owner gives the unit a new identifier: found by its marker.
			charmed.defender = get_marker_by_identifier(_marker_monster, 1001)->data_index;
			const monster_data *defender = try_get_monster_data(charmed.defender), *attacker = unit_named(1000);
			if (defender) charmed.defender_team = defender->owner_team_index;
			if (attacker) charmed.attacker_target = attacker->target_monster_index;
		});
		ASSERT_EQ(run.status, 0) << run.output;
		EXPECT_EQ(charmed.defender_team, c.defender_team) << c.version;
		// The comparison itself is the result: true when the attacker's target is the charmed
		// unit, false for no target or a different one.
		EXPECT_EQ(charmed.attacker_target == charmed.defender, c.attacks) << c.version;
	}
}

namespace {

// Holds the action's own waypoint list as well as the unit's, since the test is about whether the
// list in the script is rewritten.
struct closest_view
{
	std::vector<world_point2d> after_first;
	int16_t waypoints = 0;
	world_point2d destination = {0, 0};
};
closest_view closest;

} // namespace

TEST_F(unit_orders_test, the_closest_waypoint_replaces_the_list_above_1690)
{
	// Five points exceed the limit of 4. Up to 1690 they all stay, the order is refused with an
	// error and the unit gets no waypoint; at 1695 the list has shrunk to one point before it is
	// counted, so the order goes out.
	const struct
	{
		int32_t version;
		size_t kept;
		int16_t ordered_waypoints;
		int32_t errors;
	} cases[] = {{1690, 5, 0, 2}, {1695, 1, 1, 0}};
	for (const auto &c : cases)
	{
		closest = {};
		const script_run run = play("closest waypoint", 40, c.version, [](int32_t time, void *) {
			// The action runs at 0 and, with its delay of 32, again at 32; at 33 both runs are
			// over. The next would come at 64, past the 40 ticks played, which is why exactly two
			// errors are expected at 1690.
			if (time == 33)
			{
				// Room for 8, more than the 5 points in the script, so an untouched list is read
				// back whole.
				world_point2d points[8];
				// Read from the action and not from the unit, which shows that the single point
				// has replaced the stored parameter.
				const int32_t count = get_combined_map_action_parameter(find_map_action_index(1), field("wayp"), _parameter_world_point2d, points, 8);
				closest.after_first.assign(points, points + count);
				const monster_data *mover = unit_named(1000);
				closest.waypoints = mover->waypoint_count;
				// Has a meaning only if the unit was given a waypoint; the test compares it only
				// in the case that keeps one point.
				closest.destination = mover->waypoints[0];
			}
		});
		ASSERT_EQ(run.status, 0) << run.output;
		EXPECT_EQ(closest.after_first.size(), c.kept) << c.version;
		EXPECT_EQ(closest.waypoints, c.ordered_waypoints) << c.version;
		EXPECT_EQ(int32_t(lines_with(run, "missing or too many waypoint(s) (maximum 4)").size()), c.errors) << "at 0 and 32: " << c.version;
		// The point (5700, 5700) lies 324 away from the unit on each axis, against 3328 for (2048,
		// 2048) and 3624 for (9000, 9000).
		if (c.kept == 1)
		{
			EXPECT_EQ(closest.after_first[0].x, 5700) << "the point nearest the unit at (5376, 5376)";
			EXPECT_EQ(closest.destination.x, 5700);
		}
	}
}

TEST_F(unit_orders_test, the_demo_manoeuvres_replay_alike_with_no_recorded_orders)
{
	const std::string recording = (map_script_test_state::folder / "manoeuvres recording.txt").string();
	// Both runs go through this one lambda, so they share map, length and digest interval and can
	// differ only in the orders read and the file recorded.
	auto digests = [](const std::string &orders_path, const std::string &record_path) {
		headless_options options;
		options.game_folder = map_script_test_state::folder.string();
		options.map = "demo manoeuvres";
		options.ticks = 1200;
		options.digest_every = 30;
		options.orders_path = orders_path;
		options.record_path = record_path;
		// Starts at a failing value, so a run that never sets the status is not taken for a
		// success.
		int status = -1;
		const std::string output = run_headless_in_process(options, &status);
		EXPECT_EQ(status, 0) << output;
		return digest_lines(output);
	};
	// The first run reads no orders and writes the recording; the second, at the end of the test,
	// reads that file and records nothing.
	const std::string played = digests("", recording);
	ASSERT_TRUE(std::filesystem::exists(recording));
	// The script's orders execute at once on every machine: none is queued or recorded.
	std::string recorded = read_file(recording), commands;
	for (size_t start = 0, end; start < recorded.size(); start = end + 1)
	{
		end = recorded.find('\n', start);
		// A last line without a newline ends at the end of the text. Left at npos, `end + 1` would
		// wrap to 0 and the loop would begin again without end.
		if (end == std::string::npos) end = recorded.size();
		const std::string line = recorded.substr(start, end - start);
		// Lines starting with '#' and empty lines are not orders; whatever else is in the file is
		// collected, so a failure prints the unexpected orders themselves.
		if (!line.empty() && line[0] != '#') commands += line + "\n";
	}
	EXPECT_EQ(commands, "");
	EXPECT_EQ(digests(recording, ""), played) << "the recording played back";
}
