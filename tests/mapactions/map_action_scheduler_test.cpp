// The scheduler on scripts the tag tool builds, played by the headless
// runner: trigger times, deactivation modes against handler results, the
// 'inhi' and 'prer' lists, the 'trsi' recursion limits, version-gated
// handlers, list cycles that end, a slot freed in its own trigger on either
// side of 1720 (its draws counted), and the demo game's team choice.
#include "map_script_test_support.h"

#include <cstring>

#include "game.h"
#include "map_action_debug.h"
#include "map_action_parameters.h"
#include "map_actions.h"
#include "monsters.h"
#include "world_access.h"
#include "world_math.h"

namespace {

// A stand-in handler: writes "ran" and returns the action's integer 'resu' (0 without).
int32_t scripted_result(int16_t action_index)
{
	// The row's 'resu' chooses the outcome the scheduler sees. In the "modes" script 2 counts as
	// success, 0 as failure, and 4 as a failure that still deactivates.
	int32_t result = 0;
	get_indexed_long_integer_parameter(action_index, make_tag("resu"), _parameter_integer, &result, 0);
	map_action_debug(action_index, "ran");
	return result;
}

constexpr uint32_t STAND_IN = make_tag("guar"); // a row whose handler the test replaces

// The lines of one named action, as "<tick> <text>" after the prefix.
std::vector<std::string> lines_of(const script_run &run, const std::string &name)
{
	// A log line such as "map_action 128 ...] late:  deactivated" comes back as "128 deactivated",
	// so expectations can state tick and text without the middle part. Actions looked up this way
	// need both 'debg' and 'name' in their script row.
	std::vector<std::string> found;
	const std::string marker = "] " + name + ":  ";
	for (const std::string &line : run.lines)
	{
		// The bracket before the name and the colon with two spaces after it bound the match, so a
		// short name like "a1" isn't found inside a longer name or in the message text.
		const size_t at = line.find(marker);
		if (at == std::string::npos) continue;
		// The prefix "map_action " is 11 characters long, so the tick starts at index 11 and runs
		// to the next space. Changing the runner's prefix means changing the three 11s here.
		const size_t tick_end = line.find(' ', 11);
		found.push_back(line.substr(11, tick_end - 11) + " " + line.substr(at + marker.size()));
	}
	return found;
}

// Adds nothing to its base; it gives these tests a suite name of their own. The base builds the
// plugin with the registered maps once per process and offers play().
class map_action_scheduler_test : public map_script_test
{
};

} // namespace

namespace {

// The bool only gives the registration an initialiser that runs before main. Action 1 comes due at
// 64 and its 'acot' activates action 2, whose 60 more ticks make 124. Triggers are looked at on
// multiples of 32, so action 2 shows up at 128. Action 3 skips the initial delay and goes at 0.
const bool registered_0 = register_script("timing", R"([
		{"id": 1, "tag": "none", "flags": ["initially_active"], "delay": [64, 0], "parameters": [["acot", "action_identifier", 2]]},
		{"id": 2, "tag": "none", "delay": [60, 0], "parameters": [["debg", "flag"], ["name", "text", "late"]]},
		{"id": 3, "tag": "none", "flags": ["initially_active", "no_initial_delay"], "parameters": [["debg", "flag"], ["name", "text", "at once"]]}
	])", {});
// Each name holds the mode and, after the r, one more than the row's 'resu': "m2r3" is mode 2 with
// 'resu' 2, "m3r5" is mode 3 with 'resu' 4. The expected table looks the rows up by these names.
const bool registered_1 = register_script("modes", R"([
		{"id": 1, "tag": "guar", "flags": ["initially_active", "no_initial_delay"], "mode": 2, "parameters": [["debg", "flag"], ["name", "text", "m2r3"], ["resu", "integer", 2]]},
		{"id": 2, "tag": "guar", "flags": ["initially_active", "no_initial_delay"], "mode": 2, "parameters": [["debg", "flag"], ["name", "text", "m2r1"], ["resu", "integer", 0]]},
		{"id": 3, "tag": "guar", "flags": ["initially_active", "no_initial_delay"], "mode": 4, "parameters": [["debg", "flag"], ["name", "text", "m4r1"], ["resu", "integer", 0]]},
		{"id": 4, "tag": "guar", "flags": ["initially_active", "no_initial_delay"], "mode": 4, "parameters": [["debg", "flag"], ["name", "text", "m4r3"], ["resu", "integer", 2]]},
		{"id": 5, "tag": "guar", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "parameters": [["debg", "flag"], ["name", "text", "m3r5"], ["resu", "integer", 4]]}
	])", {});
// Action 10 runs at time 0 and succeeds, while 15 and 16 are not activated by any row, so at 32
// they have no success to show. The other rows wait 32 ticks so that action 10's result is settled
// before their lists are read, whatever the order of the rows.
const bool registered_2 = register_script("lists", R"([
		{"id": 10, "tag": "guar", "flags": ["initially_active", "no_initial_delay"], "parameters": [["resu", "integer", 2]]},
		{"id": 11, "tag": "none", "flags": ["initially_active"], "mode": 1, "delay": [32, 0],
		 "parameters": [["debg", "flag"], ["name", "text", "inhibited re-armed"], ["inhi", "action_identifier", 10], ["acin", "action_identifier", 13]]},
		{"id": 12, "tag": "none", "flags": ["initially_active"], "mode": 0, "delay": [32, 0],
		 "parameters": [["debg", "flag"], ["name", "text", "inhibited once"], ["inhi", "action_identifier", 15, 10]]},
		{"id": 13, "tag": "none", "parameters": [["debg", "flag"], ["name", "text", "on inhibition"]]},
		{"id": 14, "tag": "none", "flags": ["initially_active"], "delay": [32, 0],
		 "parameters": [["debg", "flag"], ["name", "text", "one of three"], ["prer", "action_identifier", 15, 16, 10]]},
		{"id": 15, "tag": "none"},
		{"id": 16, "tag": "none"},
		{"id": 17, "tag": "none", "flags": ["initially_active"], "delay": [32, 0],
		 "parameters": [["debg", "flag"], ["name", "text", "none of two"], ["prer", "action_identifier", 15, 16], ["acmp", "action_identifier", 18]]},
		{"id": 18, "tag": "none", "parameters": [["debg", "flag"], ["name", "text", "on missing"]]}
	])", {});
// Actions 2 to 5 are not active themselves; they are reached only through the 'trsi' of the one
// before. The chain is five long, one more than the limit lets run. Action 6 names itself, the
// shortest possible loop.
const bool registered_3 = register_script("chain", R"([
		{"id": 1, "tag": "guar", "flags": ["initially_active", "no_initial_delay"], "parameters": [["debg", "flag"], ["name", "text", "a1"], ["trsi", "action_identifier", 2]]},
		{"id": 2, "tag": "guar", "parameters": [["debg", "flag"], ["name", "text", "a2"], ["trsi", "action_identifier", 3]]},
		{"id": 3, "tag": "guar", "parameters": [["debg", "flag"], ["name", "text", "a3"], ["trsi", "action_identifier", 4]]},
		{"id": 4, "tag": "guar", "parameters": [["debg", "flag"], ["name", "text", "a4"], ["trsi", "action_identifier", 5]]},
		{"id": 5, "tag": "guar", "parameters": [["debg", "flag"], ["name", "text", "a5"]]},
		{"id": 6, "tag": "guar", "flags": ["initially_active", "no_initial_delay"], "parameters": [["debg", "flag"], ["name", "text", "self"], ["trsi", "action_identifier", 6]]}
	])", {});
const bool registered_4 = register_script("versions", R"([
		{"id": 1, "tag": "math", "flags": ["initially_active", "no_initial_delay"], "parameters": [["debg", "flag"], ["name", "text", "math"]]}
	])", {});
// Three loops: an action that activates itself, a deactivation and an activation that call each
// other (2 and 3), and two deactivations that call each other (4 and 5). The delays of 1000 lie
// beyond the 40 ticks played, so what these actions log comes from the lists and not from a
// trigger of their own.
const bool registered_5 = register_script("cycles", R"([
		{"id": 1, "tag": "none", "flags": ["initially_active"], "mode": 3, "delay": [1000, 0],
		 "parameters": [["debg", "flag"], ["name", "text", "self"], ["acoa", "action_identifier", 1]]},
		{"id": 2, "tag": "none", "flags": ["initially_active", "no_initial_delay"], "mode": 0,
		 "parameters": [["debg", "flag"], ["name", "text", "first"], ["acod", "action_identifier", 3]]},
		{"id": 3, "tag": "none", "mode": 3, "delay": [1000, 0], "parameters": [["debg", "flag"], ["name", "text", "second"], ["deoa", "action_identifier", 2]]},
		{"id": 4, "tag": "none", "flags": ["initially_active", "no_initial_delay"], "parameters": [["debg", "flag"], ["name", "text", "left"], ["deod", "action_identifier", 5]]},
		{"id": 5, "tag": "none", "flags": ["initially_active"], "mode": 3, "delay": [1000, 0], "parameters": [["debg", "flag"], ["name", "text", "right"], ["deod", "action_identifier", 4]]}
	])", {});
// The second delay number matters here: with 1, arming action 1 takes a random draw, while action
// 2's 0 takes none. The draw count therefore shows how often action 1 was armed. The 5000 keeps
// action 2 from triggering during the run.
const bool registered_6 = register_script("freed", R"([
		{"id": 1, "tag": "none", "flags": ["initially_active", "deleted_on_deactivation"], "mode": 3, "delay": [32, 1],
		 "parameters": [["debg", "flag"], ["name", "text", "doomed"], ["acoe", "action_identifier", 2]]},
		{"id": 2, "tag": "none", "mode": 3, "delay": [5000, 0], "parameters": [["deoa", "action_identifier", 1]]}
	])", {});
// One swordsman for each of teams 0, 1 and 2, so each team has a unit to give orders to, and an
// empty action list.
const bool registered_7 = register_script("three teams", "[]", {{0, 10, 10}, {3, 20, 20}, {4, 10, 20}}, 3);

} // namespace


// The two names cover a delay counted from activation by another action and a start without delay.
// With 200 ticks played, a second trigger of either would appear as extra lines and fail the
// comparison.
TEST_F(map_action_scheduler_test, an_action_is_due_its_lower_bound_after_activation)
{
	const script_run run = play("timing", 200);
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(lines_of(run, "late"), (std::vector<std::string>{"128 can't execute NULL actions", "128 deactivated"}));
	EXPECT_EQ(lines_of(run, "at once"), (std::vector<std::string>{"0 can't execute NULL actions", "0 deactivated"}));
}

TEST_F(map_action_scheduler_test, the_mode_and_the_result_decide_deactivation)
{
	// Must stay in scope until play() has returned: its destructor puts the tag's own handler
	// back, also when an assertion leaves the test early.
	swapped_handler stand_in(STAND_IN, scripted_result);
	const script_run run = play("modes", 40);
	ASSERT_EQ(run.status, 0) << run.output;
	// Modes 2 and 4 mirror each other: under 2 a success ends the action and a failure re-arms it,
	// under 4 it is the other way round. 40 ticks cover the passes at 0 and 32, so a re-armed
	// action appears three times, twice at 0 and once at 32.
	const struct
	{
		const char *name;
		std::vector<std::string> lines;
	} cases[] = {
		{"m2r3", {"0 ran", "0 succeeded", "0 deactivated"}}, // the success report deactivates; the scheduler finds it inactive
		{"m2r1", {"0 ran", "0 ran", "32 ran"}}, // re-armed (time 0 has two passes: the map's start and the first tick)
		{"m4r1", {"0 ran", "0 failed", "0 deactivated"}},
		{"m4r3", {"0 ran", "0 succeeded", "0 ran", "0 succeeded", "32 ran", "32 succeeded"}},
		{"m3r5", {"0 ran", "0 deactivated"}}, // failure reported (its line only under modes 1 and 4), bit 2 deactivates
	};
	for (const auto &c : cases) EXPECT_EQ(lines_of(run, c.name), c.lines) << c.name;
}

// One succeeded action in an 'inhi' list is enough to refuse the trigger (15 has not run, 10 has),
// and one in a 'prer' list is enough to allow it. A refusal still works its own list, 'acin' or
// 'acmp', in the same tick. Mode 1 keeps the refused action armed for 64, mode 0 ends it at 32. 70
// ticks stop short of a pass at 96.
TEST_F(map_action_scheduler_test, inhibitions_and_prerequisites_refuse_or_pass_a_trigger)
{
	swapped_handler stand_in(STAND_IN, scripted_result);
	const script_run run = play("lists", 70);
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(lines_of(run, "inhibited re-armed"), (std::vector<std::string>{"32 inhibited", "64 inhibited"}));
	EXPECT_EQ(lines_of(run, "inhibited once"), (std::vector<std::string>{"32 inhibited", "32 deactivated"}));
	EXPECT_EQ(lines_of(run, "on inhibition"),
		(std::vector<std::string>{"32 can't execute NULL actions", "32 deactivated", "64 can't execute NULL actions", "64 deactivated"}));
	EXPECT_EQ(lines_of(run, "one of three"), (std::vector<std::string>{"32 can't execute NULL actions", "32 deactivated"}));
	EXPECT_EQ(lines_of(run, "none of two"), (std::vector<std::string>{"32 missing prerequisites", "32 deactivated"}));
	EXPECT_EQ(lines_of(run, "on missing"), (std::vector<std::string>{"32 can't execute NULL actions", "32 deactivated"}));
}

// Actions 2 to 4 log "ran" without "deactivated", since they were triggered without having been
// active. The fifth in the chain is refused before its handler, and the self-reference is refused
// while the action's own run goes on.
TEST_F(map_action_scheduler_test, simultaneous_triggers_stop_at_four_and_at_themselves)
{
	swapped_handler stand_in(STAND_IN, scripted_result);
	const script_run run = play("chain", 10);
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(lines_of(run, "a5"), (std::vector<std::string>{"0 recursion limit is #4"}));
	for (const char *name : {"a2", "a3", "a4"}) EXPECT_EQ(lines_of(run, name), (std::vector<std::string>{"0 ran"})) << name;
	EXPECT_EQ(lines_of(run, "a1"), (std::vector<std::string>{"0 ran", "0 deactivated"}));
	EXPECT_EQ(lines_of(run, "self"), (std::vector<std::string>{"0 no trigger recursion", "0 ran", "0 deactivated"}));
	// The chain's handlers ran innermost first.
	const std::vector<std::string> ran = lines_with(run, " ran");
	// Four from the chain (a4, a3, a2, a1) and one from "self"; a5 adds none. The size is
	// asserted, not expected, because the next line reads element 0.
	ASSERT_EQ(ran.size(), 5u);
	EXPECT_NE(ran[0].find("a4"), std::string::npos);
}

// The same map is played under two game versions with the handler in place both times, so only the
// version decides. At 1600 the tag is not located, yet the action is still deactivated and doesn't
// come up again.
TEST_F(map_action_scheduler_test, a_handler_counts_only_from_its_version)
{
	swapped_handler stand_in(make_tag("math"), scripted_result);
	const script_run old = play("versions", 10, 1600);
	EXPECT_EQ(lines_of(old, "math"), (std::vector<std::string>{"0 couldn't locate action tag 'math'.", "0 deactivated"}));
	const script_run current = play("versions", 10, 1700);
	EXPECT_EQ(lines_of(current, "math"), (std::vector<std::string>{"0 ran", "0 deactivated"}));
}

// The cut shows on the action whose step was still open when the loop came back to it, and that
// step then completes: "first" and "left" log the cut before their own "deactivated". "right" is
// deactivated once, inside the deactivation of "left", and so logs no cut.
TEST_F(map_action_scheduler_test, list_cycles_are_cut_where_they_close)
{
	const script_run run = play("cycles", 40);
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(lines_of(run, "self"), (std::vector<std::string>{"0 activation already under way (cycle cut)"}));
	EXPECT_EQ(lines_of(run, "first"), (std::vector<std::string>{"0 can't execute NULL actions", "0 deactivation already under way (cycle cut)", "0 deactivated"}));
	EXPECT_EQ(lines_of(run, "left"), (std::vector<std::string>{"0 can't execute NULL actions", "0 deactivation already under way (cycle cut)", "0 deactivated"}));
	EXPECT_EQ(lines_of(run, "right"), (std::vector<std::string>{"0 deactivated"}));
}

namespace {

// Kept at namespace scope because the trace callback is a plain function and has no argument
// through which to reach a test's locals.
struct draw_count
{
	int32_t scheduler_draws = 0;
};
draw_count counted;

void count_draw(const char *file, int, uint16_t)
{
	// Other parts of the game draw from the same trace, so draws are told apart by the source file
	// that made them.
	if (strstr(file, "map_action_scheduler")) ++counted.scheduler_draws;
}

} // namespace

TEST_F(map_action_scheduler_test, a_slot_freed_in_its_trigger_is_rearmed_only_before_1720)
{
	// The first action's trigger activates the second, whose 'deoa' deactivates
	// (and so deletes) the first while its trigger is under way.
	const struct
	{
		int32_t version;
		int32_t draws;
	} cases[] = {{1715, 2}, {1720, 1}}; // the activation's draw, and below 1720 the freed slot's re-arming
	// The log lines are the same for both versions; only the number of draws tells whether the
	// freed slot was armed again. An extra draw would shift the random numbers that follow, which
	// is why the difference is tied to a version.
	for (const auto &c : cases)
	{
		// Starts each version from zero; otherwise the second run would add to the first run's 2.
		counted = {};
		set_random_trace(count_draw);
		const script_run run = play("freed", 40, c.version);
		// Taken off right after the run, so that draws of later tests don't reach this counter.
		set_random_trace(nullptr);
		EXPECT_EQ(counted.scheduler_draws, c.draws) << c.version;
		EXPECT_EQ(lines_of(run, "doomed"), (std::vector<std::string>{"32 deactivated", "32 deleted"})) << c.version;
	}
}

namespace {

// Filled by the replaced world_access entry while the demo game runs, one element in each list per
// target command, and read once the run is over.
struct target_orders
{
	std::vector<std::pair<int32_t, int16_t>> teams; // game time, team of the first aggressor
	std::vector<int16_t> batch_sizes;
};
target_orders recorded;

bool record_target_command(int16_t identifier, const command_target_data *data, int16_t aggressor_count, const int16_t *aggressors,
	int16_t target_count, const int16_t *targets)
{
	// The first aggressor stands for the whole batch. If its index yields no monster, NONE is
	// recorded, which fails the team comparison instead of crashing here.
	const monster_data *first = try_get_monster_data(aggressors[0]);
	recorded.teams.push_back({get_game_time(), first ? int16_t(first->owner_team_index) : int16_t(NONE)});
	recorded.batch_sizes.push_back(aggressor_count);
	EXPECT_EQ(identifier, -2);
	// Passes the command on to the real handler, so the units act on it and the game goes on as it
	// would without the recorder.
	return real_world_access.handle_target_command(identifier, data, aggressor_count, aggressors, target_count, targets);
}

} // namespace

TEST_F(map_action_scheduler_test, a_demo_game_hands_each_team_to_the_planner_in_turn)
{
	recorded = {};
	world_access.handle_target_command = record_target_command;
	const script_run run = play("three teams", 100, -1, nullptr, nullptr, true);
	// Restored before the first assertion, because a failing ASSERT returns from the test and
	// would leave the recorder in place for the tests after it.
	world_access = real_world_access;
	ASSERT_EQ(run.status, 0) << run.output;
	// Tick 96 is where the turn wraps: 32 >> 5 is 1, 64 >> 5 is 2, and 96 >> 5 is 3, which is team
	// 0 again. The 100 ticks played just include it.
	std::vector<std::pair<int32_t, int16_t>> at_96;
	for (const auto &order : recorded.teams)
		if (order.first == 96) at_96.push_back(order);
	ASSERT_FALSE(at_96.empty());
	for (const auto &order : at_96) EXPECT_EQ(order.second, 0) << "(96 >> 5) mod 3 = 0";
	// Time 0 appears twice for the same reason as in the modes test, two passes at the start, so
	// team 0 comes first two times before teams 1 and 2.
	const std::vector<std::pair<int32_t, int16_t>> first_passes(recorded.teams.begin(), recorded.teams.begin() + 4);
	EXPECT_EQ(first_passes, (std::vector<std::pair<int32_t, int16_t>>{{0, 0}, {0, 0}, {32, 1}, {64, 2}})) << "team (time >> 5) mod 3";
	EXPECT_TRUE(run.lines.empty()) << "a demo game triggers no action";
}

TEST_F(map_action_scheduler_test, the_log_leaves_the_demo_levels_digests_as_they_are)
{
	// Returns the digest lines and whether any action line was printed. Log lines begin with
	// neither "tick " nor "end ", so digest_lines drops them and the two runs can be compared as
	// text.
	auto digests = [](bool log) {
		headless_options options;
		options.game_folder = map_script_test_state::folder.string();
		options.map = "demo level";
		options.ticks = 600;
		options.digest_every = 32;
		options.map_action_log = log;
		int status = -1;
		const std::string output = run_headless_in_process(options, &status);
		EXPECT_EQ(status, 0) << output;
		return std::make_pair(digest_lines(output), output.find("### MA") != std::string::npos);
	};
	const auto with_log = digests(true), without = digests(false);
	EXPECT_EQ(with_log.first, without.first);
	EXPECT_TRUE(with_log.second) << "the level's script writes lines";
	EXPECT_FALSE(without.second);
}

TEST_F(map_action_scheduler_test, the_demo_level_ends_alike_recorded_replayed_and_watched)
{
	const std::string orders = std::string(VAEL_SOURCE_DIR) + "/data/demo/orders/level to the end.txt";
	const std::string recording = (map_script_test_state::folder / "level recording.txt").string();
	// The three runs differ only in where the orders come from, whether they are recorded, and the
	// camera interval; any other difference would make the comparison below meaningless.
	auto digests = [](const std::string &orders_path, const std::string &record_path, int32_t camera_every) {
		headless_options options;
		options.game_folder = map_script_test_state::folder.string();
		options.map = "demo level";
		options.ticks = 6000;
		options.digest_every = 30;
		options.orders_path = orders_path;
		options.record_path = record_path;
		options.camera_every = camera_every;
		int status = -1;
		const std::string output = run_headless_in_process(options, &status);
		EXPECT_EQ(status, 0) << output;
		return digest_lines(output);
	};
	// Has to come first: this run writes the recording that the second one reads as its orders,
	// and its digests are the standard for both later runs.
	const std::string played = digests(orders, recording, 0);
	EXPECT_NE(played.find("end ticks="), std::string::npos);
	// 6000 is a ceiling. Reaching it would mean that the level never finished, and the comparisons
	// below would then not cover its end.
	EXPECT_EQ(played.find("end ticks=6000"), std::string::npos) << "the script ends the level before the tick count";
	EXPECT_EQ(digests(recording, "", 0), played) << "the recording played back";
	EXPECT_EQ(digests(orders, "", 30), played) << "with the camera running (and the flight)";
}
