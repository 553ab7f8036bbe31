// Groups, guard groups, splits, surrounding and the look-out on scripts the
// tag tool builds and the headless runner plays, with real unit clusters:
// the guard's edges by where its one enemy stands, its draws counted by the
// random trace, the split's children and the surround's record read back.
#include "map_script_test_support.h"

#include <cstring>

#include "map_action_parameters.h"
#include "map_actions.h"
#include "monsters.h"

namespace {

// Takes an action index, not an identifier, so callers convert with find_map_action_index first.
// It asks for at most 64 values; a longer list would need a larger buffer here.
std::vector<int16_t> shorts_of(int16_t action_index, uint32_t name, int16_t type)
{
	int16_t values[64];
	const int32_t count = get_combined_map_action_parameter(action_index, name, type, values, 64);
	return std::vector<int16_t>(values, values + count);
}

// The value is loaded with 'missing' before the call, and a parameter that is not there leaves it
// so. -12345 cannot be mistaken for a substate, which is 0 or 1 here. Just the first element is
// read.
int32_t integer_of(int16_t identifier, uint32_t name, int32_t missing = -12345)
{
	int32_t value = missing;
	get_indexed_long_integer_parameter(find_map_action_index(identifier), name, _parameter_integer, &value, 0);
	return value;
}

// False for a missing action as well as for an inactive one.
bool is_active(int16_t identifier)
{
	const map_action *action = get_map_action_by_identifier(identifier);
	return action && (action->flags & _map_action_is_active_flag);
}

// Has to be defined before the registrations below, which join it into their scripts while the
// file's objects are being initialised.
const std::string debugging = R"({"id": 99, "tag": "none", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [10000, 0], "parameters": [["debg", "flag"]]})";

// ---------------------------------------------------------------- the guard's edges

// A group of two guarding (1024, 8192) against one enemy swordsman on its row.
struct guard_case
{
	// Serves as the script's registered name and also selects the branch of checks in the guard
	// test, so the two must be changed together.
	const char *name;
	// The inner radius. The outer one is fixed at 12288 in guard_script.
	int32_t inner;
	double enemy_cell; // x of the enemy, in cells
	int32_t preset; // the guard's 'subs' before the first trigger, -1 none
	bool lost_unit; // the group also names a unit whose marker is not created
};

// Cells are 512 units and the guarded point is at x 1024. An enemy in cell 6 is at 3072, so 2048
// away and 2048 - 1048 = 1000 past the inner radius. Cell 20 gives 10240 - 1024 = 9216, and cell
// 28 gives 13312, which is more than 12288.
const guard_case guard_cases[] = {
	{"guard at 1000 guarding", 1048, 6, 0, false}, // edge 2048: 1000 beyond the inner radius
	{"guard at 1000 attacking", 1048, 6, 1, false},
	{"guard at 8192", 1024, 20, -1, false}, // edge 9216: 8192 beyond
	{"guard after a loss", 1024, 28, -1, true}, // beyond the outer radius
};

// Just the group is active at the start; it triggers the guard through 'stat', and the guard
// triggers one of actions 3 to 5. 'subs' is written into the script only for a preset of 0 or
// more, so that the other cases begin without the parameter.
std::string guard_script(const guard_case &c)
{
	return "[" + debugging + R"(,
		{"id": 1, "tag": "grou", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [10000, 0],
		 "parameters": [["subj", "monster_identifier", 1000, 1001)" + std::string(c.lost_unit ? ", 2000" : "") + R"(], ["stat", "action_identifier", 2]]},
		{"id": 2, "tag": "guar", "parameters": [["name", "text", "guard"], ["poin", "world_point2d", [1024, 8192]],
		 ["radi", "world_distance", )" + std::to_string(c.inner) + R"(, 12288], ["acti", "action_identifier", 3, 4], ["rese", "action_identifier", 5])" +
		(c.preset >= 0 ? R"(, ["subs", "integer", )" + std::to_string(c.preset) + "]" : "") + R"(]},
		{"id": 3, "tag": "move", "parameters": [["name", "text", "guarding"], ["wayp", "world_point2d", [1024, 8192]]]},
		{"id": 4, "tag": "none", "parameters": [["name", "text", "attacking"], ["radi", "world_distance", 1024, 4096]]},
		{"id": 5, "tag": "none", "parameters": [["name", "text", "reset"]]}
	])";
}

// The enemy gets its own marker with identifier 3000, apart from the numbering that starts at
// 1000. Row 16 is 16 x 512 = 8192, the same y as the guarded point, so the distance is simply the
// difference in x.
std::string guard_markers(const guard_case &c)
{
	char text[256];
	snprintf(text, sizeof(text), R"(, {"type": "unit", "palette_index": 3, "position": [%g, 16], "identifier": 3000})", c.enemy_cell);
	std::string markers = text;
	if (c.lost_unit) markers += R"(, {"type": "unit", "palette_index": 0, "position": [2, 20], "identifier": 2000, "flags": ["is_invisible"]})";
	return markers;
}

// Returns a bool so that the call can stand as an element of the 'registered' array and run during
// initialisation.
bool register_guard_cases(void)
{
	for (const guard_case &c : guard_cases) register_script_with(c.name, guard_script(c), {{0, 1.5, 15.5}, {0, 2.5, 15.5}}, "", guard_markers(c));
	return true;
}

// ---------------------------------------------------------------- splits

std::string units_list(int32_t count)
{
	// Every number brings its own leading comma, because the list is appended right after the type
	// name in the script: a count of 2 gives ", 1000, 1001".
	std::string list;
	for (int32_t n = 0; n < count; ++n) list += ", " + std::to_string(1000 + n);
	return list;
}

// Unit 1000 + n stands at x 4.5 + n on one row, so identifiers rise from west to east. The split
// test relies on this to tell which units are nearest. The last unit is far off in a corner and
// takes the identifier after the row.
std::vector<script_unit> row_of_units(int32_t count)
{
	std::vector<script_unit> units;
	for (int32_t n = 0; n < count; ++n) units.push_back({0, 4.5 + n, 10.5});
	units.push_back({1, 29.5, 29.5});
	return units;
}

// The script's thresholds are 5, 10 and 12. 4 fits under 5, 6 under 10 and 11 under 12, while 13
// exceeds them all and falls to the fourth class. Three thresholds therefore need four setups.
const int32_t threshold_cases[][2] = {{4, 0}, {6, 1}, {11, 2}, {13, 3}}; // units, size class

bool register_threshold_cases(void)
{
	for (const auto &c : threshold_cases)
	{
		// All four classes lead to the same action 3, so the class chosen cannot be seen from the
		// children and is checked through the log line.
		register_script("thresholds " + std::to_string(c[0]), "[" + debugging + R"(,
			{"id": 1, "tag": "grou", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [10000, 0],
			 "parameters": [["subj", "monster_identifier")" + units_list(c[0]) + R"(], ["stat", "action_identifier", 2]]},
			{"id": 2, "tag": "spup", "parameters": [["name", "text", "split"], ["thre", "integer", 5, 10, 12],
			 ["setu", "field_name", "cls0", "cls1", "cls2", "cls3"], ["cls0", "action_identifier", 3], ["cls1", "action_identifier", 3],
			 ["cls2", "action_identifier", 3], ["cls3", "action_identifier", 3]]},
			{"id": 3, "tag": "none", "parameters": [["coun", "integer", 1]]}
		])", row_of_units(c[0]));
	}
	return true;
}

// Initialising the array registers every script before the tests run. In 'surround' the control
// action kills units 1000 to 1002 after a delay of 32 and is listed ahead of the surrounds, so the
// pass at 32 already counts the losses.
const bool registered[] = {
	register_guard_cases(),
	register_threshold_cases(),
	register_script("replaced states", "[" + debugging + R"(,
		{"id": 1, "tag": "grou", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [32, 0],
		 "parameters": [["name", "text", "company"], ["subj", "monster_identifier", 1000, 1001, 1002, 1003], ["stat", "action_identifier", 2, 4]]},
		{"id": 2, "tag": "spup", "parameters": [["name", "text", "split"], ["thre", "integer"], ["setu", "field_name", "all_"], ["all_", "action_identifier", 3]]},
		{"id": 3, "tag": "none", "parameters": [["name", "text", "setup"], ["coun", "integer", 2], ["init", "action_identifier", 5]]},
		{"id": 4, "tag": "none", "parameters": [["name", "text", "second state"]]},
		{"id": 5, "tag": "none", "parameters": [["name", "text", "child state"]]}
	])", row_of_units(4)),
	register_script("shares", "[" + debugging + R"(,
		{"id": 1, "tag": "grou", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [10000, 0],
		 "parameters": [["subj", "monster_identifier")" + units_list(10) + R"(], ["stat", "action_identifier", 2]]},
		{"id": 2, "tag": "spup", "parameters": [["name", "text", "split"], ["thre", "integer"], ["setu", "field_name", "one_"], ["one_", "action_identifier", 3, 4, 5]]},
		{"id": 3, "tag": "none", "parameters": [["coun", "integer", 3], ["deci", "world_point2d", [10240, 5376]]]},
		{"id": 4, "tag": "none", "parameters": [["coun", "fixed", 0.5], ["deci", "world_point2d", [0, 5376]]]},
		{"id": 5, "tag": "none", "parameters": [["coun", "integer", 2]]}
	])", row_of_units(10)),
	register_script_with("surround", "[" + debugging + R"(,
		{"id": 1, "tag": "ctrl", "flags": ["initially_active"], "delay": [32, 0], "parameters": [["subj", "monster_identifier", 1000, 1001, 1002], ["kill", "integer", 1]]},
		{"id": 2, "tag": "surr", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [32, 0],
		 "parameters": [["name", "text", "losses"], ["subj", "monster_identifier")" + units_list(10) + R"(], ["loss", "integer", 3], ["acat", "action_identifier", 6]]},
		{"id": 3, "tag": "surr", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [32, 0],
		 "parameters": [["name", "text", "timer"], ["subj", "monster_identifier", 1010, 1011, 1012], ["time", "integer", 2], ["acat", "action_identifier", 7]]},
		{"id": 4, "tag": "surr", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "delay": [32, 0],
		 "parameters": [["name", "text", "one point"], ["subj", "monster_identifier", 1013, 1014]]},
		{"id": 5, "tag": "look", "flags": ["initially_active", "no_initial_delay"], "parameters": [["name", "text", "look-out"], ["subj", "monster_identifier", 2000]]},
		{"id": 6, "tag": "none", "mode": 3, "delay": [10000, 0]},
		{"id": 7, "tag": "none", "mode": 3, "delay": [10000, 0]}
	])", {{0, 6.5, 6.5}, {0, 7.5, 6.5}, {0, 8.5, 6.5}, {0, 6.5, 7.5}, {0, 7.5, 7.5}, {0, 8.5, 7.5}, {0, 6.5, 8.5}, {0, 7.5, 8.5}, {0, 8.5, 8.5}, {0, 7.5, 9.5},
	      {0, 6.5, 20.5}, {0, 7.5, 20.5}, {0, 8.5, 20.5}, {0, 12.5, 26.5}, {0, 12.5, 26.5}, {1, 20.5, 8.5}, {1, 21.5, 8.5}},
		"", R"(, {"type": "unit", "palette_index": 0, "position": [2, 2], "identifier": 2000, "flags": ["is_invisible"]})"),
};

class group_handlers_test : public map_script_test
{
};

std::vector<uint16_t> group_draws;

// Keeps draws made by sources whose path contains "group_handlers"; other random draws in the same
// tick would spoil the count of one.
void trace_group_draws(const char *file, int, uint16_t value)
{
	if (strstr(file, "group_handlers")) group_draws.push_back(value);
}

struct guard_view
{
	// Starts at the value integer_of returns for a missing parameter.
	int32_t substate = -12345;
	int16_t orders[2] = {};
	// The 'subj' list of action 3. The script gives that action no units, so whatever is found
	// here was put in by the guard.
	std::vector<int16_t> guarding_subjects;
};
guard_view guard_seen;

} // namespace

// Inside the inner radius and beyond the outer one the outcome would be fixed; between them a
// guard that is not yet attacking may draw. Each case plays two ticks, which is the single pass at
// 0 and one sample after it.
TEST_F(group_handlers_test, a_guard_decides_by_its_enemys_edge_and_draws_only_between_the_radii)
{
	for (const guard_case &c : guard_cases)
	{
		// Both stores outlive a run, so they are cleared for every case; otherwise the draw of one
		// case would be counted in the next.
		guard_seen = {};
		group_draws.clear();
		set_random_trace(trace_group_draws);
		const script_run run = play(c.name, 2, -1, [](int32_t time, void *) {
			if (time != 1) return;
			guard_seen.substate = integer_of(2, field("subs"));
			for (int n = 0; n < 2; ++n) guard_seen.orders[n] = unit_named(int16_t(1000 + n))->internal_command_identifier;
			guard_seen.guarding_subjects = shorts_of(find_map_action_index(3), field("subj"), _parameter_monster_identifier);
		});
		set_random_trace(nullptr);
		ASSERT_EQ(run.status, 0) << run.output;
		const std::string name = c.name;
		if (name == "guard at 1000 guarding")
		{
			// (1000 x 16384) / (1048 - 12288) + 16384 = 14927 against one draw.
			ASSERT_EQ(group_draws.size(), 1u);
			// The division gives -1457, its fraction dropped toward zero, hence 14927. The test
			// compares this with the value actually drawn, so it holds for whatever the random
			// seed produces: a draw of 14926 attacks and one of 14927 goes on guarding.
			EXPECT_EQ(guard_seen.substate, 14927 > group_draws[0] ? 1 : 0);
		}
		else if (name == "guard at 1000 attacking")
		{
			EXPECT_TRUE(group_draws.empty()) << "already attacking: no draw";
			EXPECT_EQ(guard_seen.substate, 1);
			EXPECT_EQ(guard_seen.orders[0], -2) << "handed to the attack planner again";
		}
		else if (name == "guard at 8192")
		{
			EXPECT_TRUE(group_draws.empty());
			// This case has no preset, so the 0 was written by the guard itself.
			EXPECT_EQ(guard_seen.substate, 0);
			// The guard hands its group's units to the guarding action before triggering it, which
			// is how a move without units of its own comes to command them.
			EXPECT_EQ(guard_seen.guarding_subjects, (std::vector<int16_t>{1000, 1001}));
			EXPECT_EQ(guard_seen.orders[1], 3) << "the guarding action's move";
		}
		else
		{
			// The group names three units and only two exist, which counts as a loss. With the
			// enemy beyond the outer radius the guard takes its reset branch, and action 5 with
			// tag 'none' shows it by logging this line.
			EXPECT_EQ(lines_with(run, "reset:  can't execute NULL actions").size(), 1u) << "the reset action is triggered";
			EXPECT_EQ(guard_seen.substate, -12345) << "'subs' is not written";
			EXPECT_EQ(guard_seen.orders[0], NONE);
		}
	}
}

// The group lists states 2 and 4. State 2 splits the units and puts the new child in place of that
// list, so going on to the second entry would use a list that no longer exists. The child then
// runs its 'init' action 5 as its own state.
TEST_F(group_handlers_test, a_state_that_replaces_the_groups_states_ends_the_pass)
{
	std::vector<int16_t> states;
	const script_run run = play("replaced states", 40, -1, [](int32_t time, void *user) {
		// One tick after the second pass, when the replacement has been in place for a full round.
		if (time == 33) *static_cast<std::vector<int16_t> *>(user) = shorts_of(find_map_action_index(1), field("stat"), _parameter_action_identifier);
	}, &states);
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_TRUE(lines_with(run, "second state:").empty()) << "the old list's second state is never triggered";
	const std::vector<std::string> child = lines_with(run, "child state:  can't execute NULL actions");
	ASSERT_EQ(child.size(), 1u) << "the child group runs its own state at the next pass";
	// A log line opens with "map_action" and the time. These 14 characters pin the child's first
	// trigger to 32, and not to the pass at 0 that created it.
	EXPECT_EQ(child[0].substr(0, 14), "map_action 32 ");
	ASSERT_EQ(states.size(), 1u) << "the group's states are its one child";
	// With an empty 'thre' list there is one class, number 0, for any count of units.
	EXPECT_EQ(lines_with(run, "split:  chose threshold #0 (#4 units)").size(), 1u);
}

// A count equal to a threshold would still belong to that threshold's class; the cases here take
// counts on either side.
TEST_F(group_handlers_test, a_split_chooses_the_first_threshold_not_below_the_count)
{
	for (const auto &c : threshold_cases)
	{
		const script_run run = play("thresholds " + std::to_string(c[0]), 2);
		ASSERT_EQ(run.status, 0) << run.output;
		const std::string expected = "split:  chose threshold #" + std::to_string(c[1]) + " (#" + std::to_string(c[0]) + " units)";
		EXPECT_EQ(lines_with(run, expected).size(), 1u) << expected;
	}
}

// Ten units are dealt in the order of the children, each choosing from what the earlier ones left:
// 3 from 10, then 3 from 7, then 2 from 4. Units 1005 and 1006 go to no child. Changing the order
// of actions 3, 4 and 5 would change every share.
TEST_F(group_handlers_test, a_split_deals_the_nearest_units_to_each_child_in_turn)
{
	std::vector<std::vector<int16_t>> children;
	const script_run run = play("shares", 2, -1, [](int32_t time, void *user) {
		if (time != 1) return;
		auto *seen_children = static_cast<std::vector<std::vector<int16_t>> *>(user);
		// The split keeps the identifiers of its children in 'chil'. They are made during the run,
		// so the test must look them up there.
		for (int16_t child : shorts_of(find_map_action_index(2), field("chil"), _parameter_action_identifier))
			seen_children->push_back(shorts_of(find_map_action_index(child), field("subj"), _parameter_monster_identifier));
	}, &children);
	ASSERT_EQ(run.status, 0) << run.output;
	ASSERT_EQ(children.size(), 3u);
	// The point at x 10240 is cell 20, east of the whole row, which ends at 13.5. The list is
	// ordered from the nearest unit outwards, hence the falling identifiers.
	EXPECT_EQ(children[0], (std::vector<int16_t>{1009, 1008, 1007})) << "3 nearest the eastern decision point";
	EXPECT_EQ(children[1], (std::vector<int16_t>{1000, 1001, 1002})) << "7 x 0.5, the fraction dropped, nearest the western one";
	EXPECT_EQ(children[2], (std::vector<int16_t>{1003, 1004})) << "without a decision point: the first untaken in list order";
}

namespace {

struct surround_state
{
	// State 0 is surrounding and 1 is charging; 'original' is the number of units the action began
	// with, against which losses are counted.
	int16_t state, original;
	int32_t losses, time;
};

// Unpacks the 12-byte '#cst' record: two big-endian shorts, then two longs. The buffer starts
// zeroed, so a failed read looks like state 0; the check that 'original' is 10 is what proves a
// record was there.
surround_state surround_of(int16_t identifier)
{
	uint8_t bytes[12] = {};
	get_map_action_structure(find_map_action_index(identifier), field("#cst"), 12, bytes);
	return {int16_t(load_be16(bytes)), int16_t(load_be16(bytes + 2)), int32_t(load_be32(bytes + 4)), int32_t(load_be32(bytes + 8))};
}

struct surround_view
{
	std::vector<surround_state> losses, timer;
	// Two entries for each sample, action 6 before action 7, so sample n is found at 2n and 2n +
	// 1.
	std::vector<bool> charge_lists;
	int16_t surrounding_order = 0, one_point_orders[2] = {};
};
surround_view surrounding;

} // namespace

TEST_F(group_handlers_test, a_surround_charges_after_its_losses_or_its_time)
{
	surrounding = {};
	const script_run run = play("surround", 70, -1, [](int32_t time, void *) {
		// The passes come at 0, 32 and 64, and each is sampled one tick later.
		if (time != 1 && time != 33 && time != 65) return;
		surrounding.losses.push_back(surround_of(2));
		surrounding.timer.push_back(surround_of(3));
		surrounding.charge_lists.push_back(is_active(6));
		surrounding.charge_lists.push_back(is_active(7));
		// Orders are read after the first pass alone, before a charge can replace them.
		if (time == 1)
		{
			surrounding.surrounding_order = unit_named(1005)->internal_command_identifier;
			for (int n = 0; n < 2; ++n) surrounding.one_point_orders[n] = unit_named(int16_t(1013 + n))->internal_command_identifier;
		}
	});
	ASSERT_EQ(run.status, 0) << run.output;
	ASSERT_EQ(surrounding.losses.size(), 3u);
	EXPECT_EQ(surrounding.losses[0].original, 10);
	EXPECT_EQ(surrounding.losses[0].state, 0);
	EXPECT_EQ(surrounding.losses[0].losses, 3);
	// Three of the ten were killed at 32, and 10 - 7 = 3 reaches the 'loss' limit of 3.
	EXPECT_EQ(surrounding.losses[1].state, 1) << "7 of 10 left at 32";
	EXPECT_EQ(surrounding.timer[0].state, 0);
	EXPECT_EQ(surrounding.timer[1].state, 0);
	EXPECT_EQ(surrounding.timer[2].state, 1) << "'time' 2 charges on the third trigger";
	// Read in pairs: neither list at 1, the losses list at 33, both at 65. Action 6 is not
	// switched off between samples, so it still shows as active in the last pair.
	EXPECT_EQ(surrounding.charge_lists, (std::vector<bool>{false, false, true, false, true, true}));
	EXPECT_EQ(surrounding.surrounding_order, 2) << "spread around the enemy archers";
	EXPECT_EQ(surrounding.one_point_orders[0], NONE) << "units at one point have no direction away from the others";
	EXPECT_EQ(surrounding.one_point_orders[1], NONE);
	// The one unit it names, 2000, has a marker flagged is_invisible and is not on the map, so the
	// look-out has nobody to wait for and succeeds at once.
	EXPECT_EQ(lines_with(run, "look-out:  succeeded").size(), 1u) << "'look' without units";
}
