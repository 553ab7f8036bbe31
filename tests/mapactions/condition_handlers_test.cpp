// The handlers that look at the map, on scripts the tag tool builds and the
// headless runner plays: delays releasing units, endgames, the geometry
// filter's circle, count, targets and empty lists, unit tests and queries,
// and the network game conditions.
#include "map_script_test_support.h"

#include <cstring>

#include "game.h"
#include "map_action_parameters.h"
#include "map_actions.h"
#include "monsters.h"

namespace {

// Reads a list parameter of the action with this identifier, in whatever state the script has left
// it. The count that comes back sets the vector's length, so the lists read here must fit the 64
// entries; the longest in these scripts has a handful. The type takes part in the lookup, so fixed
// values have to be asked for as _parameter_fixed.
std::vector<int32_t> integers_of(int16_t identifier, uint32_t name, int16_t type = _parameter_integer)
{
	int32_t values[64];
	const int32_t count = get_combined_map_action_parameter(find_map_action_index(identifier), name, type, values, 64);
	return std::vector<int32_t>(values, values + count);
}

// The same lookup for 16-bit elements. The buffer's element width has to match the type asked for,
// so monster identifiers are read here and not through integers_of.
std::vector<int16_t> shorts_of(int16_t identifier, uint32_t name, int16_t type)
{
	int16_t values[64];
	const int32_t count = get_combined_map_action_parameter(find_map_action_index(identifier), name, type, values, 64);
	return std::vector<int16_t>(values, values + count);
}

// Four swordsmen, and an archer far off so that the game does not end for want of a second team.
const std::vector<script_unit> four_units = {{0, 5.5, 5.5}, {0, 6.5, 5.5}, {0, 7.5, 5.5}, {0, 8.5, 5.5}, {1, 28.5, 28.5}};

// The calls run while the program's static data is initialized, before any test plays a script by
// name; the array exists to hold their results. four_units must stay above it, because objects in
// one source file are initialized in the order they are defined. Units get identifiers from 1000
// up in list order. Positions are in cells of 512 world units, so 1023.0 / 512 puts a unit at
// exactly x = 1023.
const bool registered[] = {
	register_script("delay", R"([
		{"id": 1, "tag": "dela", "flags": ["initially_active", "no_initial_delay"], "mode": 2,
		 "parameters": [["debg", "flag"], ["name", "text", "delay"], ["subj", "monster_identifier", 1000, 1001, 1002, 1003],
		                ["time", "fixed", 10], ["dist", "flag"], ["resu", "action_identifier", 2]]},
		{"id": 2, "tag": "none", "mode": 3, "delay": [10000, 0]}
	])", four_units),
	register_script("endings", R"([
		{"id": 1, "tag": "endg", "flags": ["initially_active"], "delay": [32, 0]},
		{"id": 2, "tag": "endg", "flags": ["initially_active"], "delay": [64, 0], "parameters": [["ligh", "flag"]]},
		{"id": 3, "tag": "endg", "flags": ["initially_active"], "delay": [96, 0], "parameters": [["ligh", "flag"], ["fail", "flag"]]}
	])"),
	register_script("geometry", R"([
		{"id": 1, "tag": "geom", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["subj", "monster_identifier", 1000, 1001, 1002], ["mark", "flag"], ["cent", "world_point2d", [0, 0]],
		                ["radi", "world_distance", 1024], ["insi", "field_name", "in__"], ["outs", "field_name", "out_"]]},
		{"id": 2, "tag": "geom", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["subj", "monster_identifier", 1003, 1004, 1005, 1006, 1007], ["mark", "flag"], ["coun", "integer", 2],
		                ["insi", "field_name", "in__"], ["outs", "field_name", "out_"]]},
		{"id": 3, "tag": "geom", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["subj", "monster_identifier", 1003], ["mark", "flag"], ["_map", "flag"], ["resu", "action_identifier", 5, 6],
		                ["insi", "field_name", "got_"]]},
		{"id": 4, "tag": "geom", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["subj", "monster_identifier", 1003], ["mark", "flag"], ["cent", "world_point2d", [16000, 16000]], ["radi", "world_distance", 1],
		                ["resu", "action_identifier", 7], ["insi", "field_name", "list"]]},
		{"id": 5, "tag": "none", "mode": 3, "delay": [10000, 0]},
		{"id": 6, "tag": "none", "mode": 3, "delay": [10000, 0]},
		{"id": 7, "tag": "none", "mode": 3, "delay": [10000, 0], "parameters": [["list", "monster_identifier", 1003, 1004, 1005, 1006]]}
	])", {{0, 1023.0 / 512, 0}, {0, 724.0 / 512, 724.0 / 512}, {0, 725.0 / 512, 724.0 / 512}, {0, 10, 10}, {0, 11, 10}, {0, 12, 10}, {0, 13, 10}, {0, 14, 10}}),
	register_script("unit tests", R"([
		{"id": 1, "tag": "tuni", "flags": ["initially_active", "no_initial_delay"], "parameters": [["subj", "monster_identifier", 1000], ["por<", "fixed", 1]]},
		{"id": 2, "tag": "tuni", "flags": ["initially_active", "no_initial_delay"], "parameters": [["subj", "monster_identifier", 1000, 1001], ["___=", "integer", 2]]},
		{"id": 3, "tag": "tuni", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["subj", "monster_identifier", 1000], ["enem", "monster_identifier", 1002], ["clos", "world_distance", 1024, 2048]]},
		{"id": 4, "tag": "tuni", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["subj", "monster_identifier", 1000, 1001], ["___>", "integer", 5], ["user", "flag"]]},
		{"id": 5, "tag": "quni", "flags": ["initially_active", "no_initial_delay"],
		 "parameters": [["subj", "monster_identifier", 1000, 1001, 1002], ["vita", "integer"], ["expe", "fixed"], ["othr", "integer", 7]]}
	])", {{0, 5.5, 5.5}, {2, 6.5, 5.5}, {1, 5.5 + 1000.0 / 512, 5.5}}),
	register_script("netgame", R"([
		{"id": 1, "tag": "ngty", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "parameters": [["resu", "integer", 0]]},
		{"id": 2, "tag": "plan", "flags": ["initially_active"], "mode": 3, "delay": [32, 0], "parameters": [["time", "integer", 60]]},
		{"id": 3, "tag": "plyc", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "parameters": [["tc_>", "integer", 2]]},
		{"id": 4, "tag": "plyc", "flags": ["initially_active", "no_initial_delay"], "mode": 3, "parameters": [["tc_=", "integer", 2]]}
	])", {}, 3),
};

class condition_handlers_test : public map_script_test
{
};

// The callback captures nothing, so what it sees travels to the test through a file-level object,
// which the test resets before it plays.
struct delay_view
{
	// Release times in ticks, one for each subject. The 10 seconds of 'time' are 300 ticks at 30 a
	// second; spread over four units that is one every 75.
	std::vector<int32_t> first_times;
	// Read from action 2, which 'resu' names as the receiver: a released unit shows up in that
	// action's subject list.
	std::vector<int16_t> released_at_100;
};
delay_view delays;

} // namespace

TEST_F(condition_handlers_test, a_delay_releases_its_units_evenly_and_then_succeeds)
{
	delays = {};
	// The last release time is 300, so 400 ticks leave room for the pass that carries it out and
	// for the one after it, which reports success.
	const script_run run = play("delay", 400, -1, [](int32_t time, void *) {
		if (time == 1) delays.first_times = integers_of(1, field("#del"));
		// Passes come every 32 ticks, so a time takes effect at the first pass that reaches it: 75
		// at 96, 150 at 160, 225 at 256 and 300 at 320. At 100 just the first unit has been handed
		// over.
		if (time == 100) delays.released_at_100 = shorts_of(2, field("subj"), _parameter_monster_identifier);
	});
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(delays.first_times, (std::vector<int32_t>{75, 150, 225, 300}));
	EXPECT_EQ(delays.released_at_100, (std::vector<int16_t>{1000})) << "released at the pass of 96";
	const std::vector<std::string> succeeded = lines_with(run, "delay:  succeeded");
	// Stops the test unless there is exactly one such line, which also makes the index below
	// valid.
	ASSERT_EQ(succeeded.size(), 1u);
	// The 15 characters take in the space after the number, so a longer number beginning with 352
	// would not match.
	EXPECT_EQ(succeeded[0].substr(0, 15), "map_action 352 ") << "the run after the last release (320)";
}

namespace {

struct ending_view
{
	// No check expects -2, so a moment the callback never reached fails the test instead of
	// passing by chance.
	int16_t winner_at_40 = -2, winner_at_70 = -2, state_at_70 = -2, winner_at_100 = -2, state_at_100 = -2;
};
ending_view endings;

} // namespace

// Three endings fall due at 32, 64 and 96, and each is looked at a few ticks later, at 40, 70 and
// 100. The first has no 'ligh' and gives team 1 the game, the second has it and turns the game to
// team 0, and the third must change neither the winner nor the state.
TEST_F(condition_handlers_test, a_light_victory_is_final)
{
	endings = {};
	const script_run run = play("endings", 120, -1, [](int32_t time, void *) {
		if (time == 40) endings.winner_at_40 = game->winning_team_index;
		if (time == 70) endings.winner_at_70 = game->winning_team_index, endings.state_at_70 = game->endgame_state;
		// The third action carries both 'ligh' and 'fail', so if it were still obeyed, the winner
		// or the state could differ from the values at 70.
		if (time == 100) endings.winner_at_100 = game->winning_team_index, endings.state_at_100 = game->endgame_state;
	});
	ASSERT_EQ(run.status, 0) << run.output;
	EXPECT_EQ(endings.winner_at_40, 1) << "the dark team";
	EXPECT_EQ(endings.winner_at_70, 0) << "a light ending turns the dark victory";
	EXPECT_EQ(endings.state_at_70, 1);
	EXPECT_EQ(endings.winner_at_100, 0);
	EXPECT_EQ(endings.state_at_100, 1) << "an ending after a light victory does nothing";
}

namespace {

struct geometry_view
{
	std::vector<int16_t> circle_in, circle_out, count_in, count_out, first_target, second_target, replaced;
	// An empty vector from shorts_of does not tell an empty list from a parameter that is gone, so
	// presence is recorded separately.
	bool replaced_present = false;
};
geometry_view geometry;

// All four filters start without delay and have run by tick 1, so one look is enough. Actions 1
// and 2 are read for the lists they write on themselves, actions 5 to 7 for what actions 3 and 4
// write on them through 'resu'.
void look_at_geometry(int32_t time, void *)
{
	if (time != 1) return;
	geometry.circle_in = shorts_of(1, field("in__"), _parameter_monster_identifier);
	geometry.circle_out = shorts_of(1, field("out_"), _parameter_monster_identifier);
	geometry.count_in = shorts_of(2, field("in__"), _parameter_monster_identifier);
	geometry.count_out = shorts_of(2, field("out_"), _parameter_monster_identifier);
	geometry.first_target = shorts_of(5, field("got_"), _parameter_monster_identifier);
	// Action 3 names two targets, 5 and 6, but a single 'insi' field. Names and targets pair up,
	// so the second target gets nothing.
	geometry.second_target = shorts_of(6, field("got_"), _parameter_monster_identifier);
	// Action 4 has a radius of 1 around (16000, 16000), while its subject 1003 stands at cell (10,
	// 10), which is (5120, 5120). Nothing lies inside, and that empty result goes over the four
	// identifiers the script gave action 7.
	geometry.replaced = shorts_of(7, field("list"), _parameter_monster_identifier);
	// The flag asks for the parameter even when its array is empty; the result is used just as
	// found or not found.
	geometry.replaced_present = get_map_action_parameter(nullptr, find_map_action_index(7), _return_empty_arrays_flag, field("list"), _parameter_monster_identifier);
}

} // namespace

TEST_F(condition_handlers_test, the_geometry_filter_marks_and_writes_its_lists)
{
	geometry = {};
	const script_run run = play("geometry", 2, -1, look_at_geometry);
	ASSERT_EQ(run.status, 0) << run.output;
	// In squares the radius is 1048576. (724, 724) gives 1048352 and falls inside, (725, 724)
	// gives 1049801 and falls outside, so one world unit decides.
	EXPECT_EQ(geometry.circle_in, (std::vector<int16_t>{1000, 1001})) << "(1023, 0) and (724, 724) lie inside a radius of 1024";
	EXPECT_EQ(geometry.circle_out, (std::vector<int16_t>{1002})) << "(725, 724) does not";
	// With a count and no circle, the first two of the five subjects go in, in list order, and the
	// other three go out.
	EXPECT_EQ(geometry.count_in, (std::vector<int16_t>{1003, 1004}));
	EXPECT_EQ(geometry.count_out, (std::vector<int16_t>{1005, 1006, 1007}));
	EXPECT_EQ(geometry.first_target, (std::vector<int16_t>{1003}));
	EXPECT_TRUE(geometry.second_target.empty()) << "one field name: one target";
	EXPECT_TRUE(geometry.replaced_present);
	EXPECT_TRUE(geometry.replaced.empty()) << "the old list is replaced by an empty one";
}

namespace {

struct unit_test_view
{
	std::vector<int32_t> results; // the five actions' succeeded flags after the first pass
	std::vector<int32_t> vitality, experience, other;
};
unit_test_view tests_seen;

} // namespace

TEST_F(condition_handlers_test, unit_tests_and_queries_look_at_their_units)
{
	tests_seen = {};
	const script_run run = play("unit tests", 2, -1, [](int32_t time, void *) {
		if (time != 1) return;
		// Results are pushed in identifier order, so entry n belongs to action n + 1.
		for (int16_t id = 1; id <= 5; ++id)
		{
			const map_action *action = get_map_action_by_identifier(id);
			// An action that is not found pushes 0 as well, which keeps the five entries in their
			// places.
			tests_seen.results.push_back(action && (action->flags & _map_action_succeeded_flag) ? 1 : 0);
		}
		// The script gives 'vita' and 'expe' no values, so whatever is read here was written by
		// the query: one entry for each of its three subjects.
		tests_seen.vitality = integers_of(5, field("vita"));
		tests_seen.experience = integers_of(5, field("expe"), _parameter_fixed);
		tests_seen.other = integers_of(5, field("othr"));
	});
	ASSERT_EQ(run.status, 0) << run.output;
	// por< 1.0 without dark units fails; a count of 2 passes; an enemy at 1000 within an inner 1024 always counts;
	// a failed count with no user order stays failed; the query succeeds.
	EXPECT_EQ(tests_seen.results, (std::vector<int32_t>{0, 1, 1, 0, 1}));
	// Must hold before the first entry is read below.
	ASSERT_EQ(tests_seen.vitality.size(), 3u);
	EXPECT_GT(tests_seen.vitality[0], 0);
	EXPECT_EQ(tests_seen.experience.size(), 3u);
	EXPECT_EQ(tests_seen.other, (std::vector<int32_t>{7})) << "a name the query does not know is left alone";
}

namespace {

// Filled in order of time, not in the order of the code below: actions 1, 3 and 4 at tick 1, then
// action 2 at 33 and again at 65.
std::vector<int32_t> netgame_results;

void steer_the_clock(int32_t time, void *)
{
	// The clock counts down once more before the pass of the next multiple of 32.
	if (time == 31) game->time_remaining = 1801;
	// Counts down to 1801 by the pass of 64, one tick more than the 60 * 30 = 1800 that 'time'
	// allows.
	if (time == 63) game->time_remaining = 1802;
	// One tick after the passes of 32 and 64. The same action is read twice, because its succeeded
	// flag has to go from set to clear as the clock changes.
	if (time == 33 || time == 65)
	{
		const map_action *plan = get_map_action_by_identifier(2);
		netgame_results.push_back(plan && (plan->flags & _map_action_succeeded_flag) ? 1 : 0);
	}
	if (time == 1)
	{
		// Action 2 is left out here: its delay of 32 means it has not run yet.
		for (int16_t id : {int16_t(1), int16_t(3), int16_t(4)})
		{
			const map_action *action = get_map_action_by_identifier(id);
			netgame_results.push_back(action && (action->flags & _map_action_succeeded_flag) ? 1 : 0);
		}
	}
}

} // namespace

// The script is registered with three players' worth of teams, as the last argument of
// register_script, and the clock is set by hand so that the time condition is tried on both sides
// of its limit.
TEST_F(condition_handlers_test, network_game_conditions_read_the_game)
{
	netgame_results.clear();
	const script_run run = play("netgame", 70, -1, steer_the_clock);
	ASSERT_EQ(run.status, 0) << run.output;
	// ngty without parameters succeeds; three teams pass tc_> 2 and fail tc_= 2;
	// 'time' 60 passes with 1800 ticks left and fails with 1801.
	EXPECT_EQ(netgame_results, (std::vector<int32_t>{1, 1, 0, 1, 0}));
}
