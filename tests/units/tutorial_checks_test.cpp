// Training maps' input tests on scripted input: actions that pass, are let
// through unjudged or are swallowed; orders that pass or are dropped; the
// error interval; success reported once and the test ended by it.
#include <gtest/gtest.h>

#include <vector>

#include "../foundation/core_test_support.h"
#include "command_stream.h"
#include "command_verbs.h"
#include "errors.h"
#include "game.h"
#include "input_actions.h"
#include "services_map_actions.h"
#include "services_shell.h"
#include "tutorial_checks.h"

namespace {

// The service stubs are lambdas without captures, so they reach the tests through these globals.
// SetUp empties the two lists, but overhead_map_shown is not reset there, so a test that sets it
// has to put it back to false.
std::vector<int16_t> successes, errors;
bool overhead_map_shown = false;

// Fixture for driving the input tests without a running game. Each test starts a check with
// start_test, feeds it built actions or orders, and reads the outcome from the return value or
// changed action, from successes and errors, and from the sniffing state.
class tutorial_checks_test : public logged_test
{
protected:
	static void SetUpTestSuite()
	{
		ASSERT_TRUE(initialize_game_data());
		map_action_services actions = {};
		// The offset makes the translated index differ from the identifier: start_test passes 7,
		// so a correct report carries 1007, and an untranslated 7 would fail the comparison.
		actions.action_identifier_to_action_index = [](int16_t identifier) { return int16_t(identifier + 1000); };
		actions.set_map_action_success = [](int16_t index) { successes.push_back(index); };
		actions.set_map_action_error = [](int16_t index) { errors.push_back(index); };
		register_map_action_services(&actions);
		shell_services shell = {};
		shell.get_overhead_map_state = [] { return overhead_map_shown; };
		register_shell_services(&shell);
	}

	// The clock goes back to 0 before the sniffing state is set up, since the error delays are
	// measured in game time and tests leave the clock at different values.
	void SetUp() override
	{
		logged_test::SetUp();
		game->game_time = 0;
		successes.clear();
		errors.clear();
		initialize_sniffing_for_new_map();
	}

	void TearDown() override
	{
		dispose_sniffing_from_old_map();
		logged_test::TearDown();
	}

	// Starts a check and expects toggle_sniffing to answer 0, its result when a test is set
	// instead of a question answered. A second call replaces the running test, which the table
	// tests rely on.
	static void start_test(int16_t test_case, uint32_t flags = 0, int32_t minimum = 0, int32_t delta = 0, int32_t delay = 0)
	{
		// The initializer is positional and its order differs from the parameters: delay comes
		// before minimum and delta here, but last in start_test. The 7 is the map action
		// identifier that comes back as 1007.
		const new_sniffing_data data = {flags, 7, test_case, delay, minimum, delta};
		EXPECT_EQ(toggle_sniffing(&data), 0);
	}

	// Key code 0 is escape, so a zeroed action would already hold a key; both codes are therefore
	// set to -1 unless given. The time of 55 is there to be seen cleared when an action is
	// swallowed.
	static action_data action(std::initializer_list<int32_t> bits, int16_t key_code = -1, int16_t ascii_code = -1)
	{
		action_data result = {};
		for (int32_t bit : bits) set_action_flag(&result, bit);
		result.key_code = key_code;
		result.ascii_code = ascii_code;
		result.time = 55;
		return result;
	}

	// An order as the local player's order functions build it.
	struct order
	{
		command_buffer buffer;
		// The pointer leads into this object's own buffer. With a temporary, as in
		// general(...).header(), it lasts until the end of the full expression, which covers the
		// call it is passed to but not a stored pointer.
		const command_header *header() const { return &buffer.header; }
	};

	// The parts are encoded one after another through the same state: header, then fixed data,
	// then the unit array. Keep that sequence when adding a field or an array.
	static order general(int16_t type)
	{
		order result;
		command_codec_state state;
		command_encode_new(&state, &result.buffer, _command_general);
		const command_general_data data = {0, type};
		command_encode_data(&state, sizeof(data), &data, command_general_data_byte_swapping_data);
		const int16_t units[] = {1000};
		command_encode_array(&state, 1, sizeof(int16_t), units, command_word_byte_swapping_data);
		return result;
	}

	// The list of points is empty but is still encoded, with count 0 and a null pointer, so the
	// order has both of its arrays.
	static order movement(uint16_t flags, int16_t formation)
	{
		order result;
		command_codec_state state;
		command_encode_new(&state, &result.buffer, _command_movement);
		const command_movement_data data = {flags, formation, 0, 0};
		command_encode_data(&state, sizeof(data), &data, command_movement_data_byte_swapping_data);
		const int16_t units[] = {1000};
		command_encode_array(&state, 1, sizeof(int16_t), units, command_word_byte_swapping_data);
		command_encode_array(&state, 0, sizeof(world_point2d), nullptr, command_world_point2d_byte_swapping_data);
		return result;
	}

	// Aggressors are encoded before targets. Swapping the two arrays would turn the rows that
	// compare one list with the other upside down.
	static order target(uint16_t flags, std::vector<int16_t> aggressors, std::vector<int16_t> targets)
	{
		order result;
		command_codec_state state;
		command_encode_new(&state, &result.buffer, _command_target);
		const command_target_data data = {flags};
		command_encode_data(&state, sizeof(data), &data, command_flags_only_byte_swapping_data);
		command_encode_array(&state, int32_t(aggressors.size()), sizeof(int16_t), aggressors.data(), command_word_byte_swapping_data);
		command_encode_array(&state, int32_t(targets.size()), sizeof(int16_t), targets.data(), command_word_byte_swapping_data);
		return result;
	}

	// Gives an order with a header and no data, enough for rows that are decided by the verb
	// alone.
	static order bare(int8_t verb)
	{
		order result;
		command_codec_state state;
		command_encode_new(&state, &result.buffer, verb);
		return result;
	}
};

TEST_F(tutorial_checks_test, the_zoom_test_judges_camera_actions_and_keys)
{
	start_test(_test_action_zooming_camera);
	// With no delay, an error still needs a time later than the start: at time 0 a wrong input
	// would be swallowed without a report, and the check for 1007 below would fail.
	game->game_time = 1;
	action_data click = action({_left_mouse_click_bit});
	handle_action_sniffing(&click);
	EXPECT_TRUE(test_action_flag(&click, _left_mouse_click_bit)) << "a click is not judged";
	action_data escape = action({}, 0);
	handle_action_sniffing(&escape);
	EXPECT_EQ(escape.key_code, 0) << "escape passes";
	action_data function_key = action({}, 15);
	handle_action_sniffing(&function_key);
	EXPECT_EQ(function_key.key_code, 15);
	EXPECT_TRUE(successes.empty());
	EXPECT_TRUE(errors.empty());

	// A swallowed action is blanked in place: key and character go to -1 and the time from 55 to
	// 0, so the caller sees the change in its own action.
	action_data letter = action({}, 30, 'a');
	handle_action_sniffing(&letter);
	EXPECT_EQ(letter.key_code, -1) << "swallowed";
	EXPECT_EQ(letter.ascii_code, -1);
	EXPECT_EQ(letter.time, 0);
	EXPECT_EQ(errors, std::vector<int16_t>{1007});

	action_data orbit = action({_orbit_left_bit});
	handle_action_sniffing(&orbit);
	EXPECT_FALSE(test_action_flag(&orbit, _orbit_left_bit)) << "another camera move is swallowed";

	action_data zoom = action({_zoom_out_bit});
	handle_action_sniffing(&zoom);
	EXPECT_TRUE(test_action_flag(&zoom, _zoom_out_bit));
	handle_action_sniffing(&zoom);
	EXPECT_EQ(successes, std::vector<int16_t>{1007}) << "success is told once";
	// The count is taken here because only growth after the success matters, not how many errors
	// came before it.
	const size_t reported = errors.size();
	// The minimum interval is 0 and the clock is now far past the earlier error, so the silence
	// that follows comes from the success and not from the interval.
	game->game_time = 1000;
	letter = action({}, 30, 'a');
	handle_action_sniffing(&letter);
	EXPECT_EQ(errors.size(), reported) << "no more errors after the first success";
	EXPECT_EQ(letter.key_code, -1) << "but the wrong input is still swallowed";
}

TEST_F(tutorial_checks_test, each_action_test_passes_its_own_flags)
{
	// Several bits appear on both sides of the table: moving left fails the forwards and backwards
	// test but passes the panning test, and zooming in fails the rotating test but passes the
	// zooming one.
	const struct
	{
		int16_t test_case;
		int32_t passing, failing;
	} rows[] = {
		{_test_action_bring_up_overhead_map, _toggle_overhead_map_bit, _pause_game_bit},
		{_test_action_orbiting_camera, _orbit_right_bit, _yaw_left_bit},
		{_test_action_moving_camera_forwards_and_backwards, _move_backward_bit, _move_left_bit},
		{_test_action_rotating_camera, _yaw_right_bit, _zoom_in_bit},
		{_test_action_panning_camera, _move_left_bit, _move_forward_bit},
		{_test_action_zooming_camera, _zoom_in_bit, _orbit_left_bit},
	};
	for (const auto &row : rows)
	{
		// The bad action goes first, while the test has not yet succeeded. The clock stays at 0,
		// so these rows look at the flags and not at reported errors.
		start_test(row.test_case);
		action_data good = action({row.passing}), bad = action({row.failing});
		handle_action_sniffing(&bad);
		handle_action_sniffing(&good);
		EXPECT_TRUE(test_action_flag(&good, row.passing)) << row.test_case;
		EXPECT_FALSE(test_action_flag(&bad, row.failing)) << row.test_case;
		EXPECT_TRUE(get_sniffing_flags() & _sniffing_already_successful_flag) << row.test_case;
	}
	// Orders are not judged by an action test.
	EXPECT_TRUE(handle_command_sniffing(general(_command_general_scatter).header()));
}

TEST_F(tutorial_checks_test, the_retreat_test_drops_other_orders)
{
	start_test(_test_command_retreat);
	game->game_time = 1;
	EXPECT_TRUE(handle_command_sniffing(bare(_command_null).header()));
	EXPECT_TRUE(handle_command_sniffing(bare(_command_sync).header()));
	EXPECT_TRUE(errors.empty() && successes.empty()) << "null and sync orders are not judged";
	EXPECT_FALSE(handle_command_sniffing(general(_command_general_scatter).header()));
	EXPECT_EQ(errors.size(), 1u);
	EXPECT_TRUE(handle_command_sniffing(general(_command_general_retreat).header()));
	EXPECT_EQ(successes.size(), 1u);
	// A repeated correct order still passes, but the success list stays at one entry.
	EXPECT_TRUE(handle_command_sniffing(general(_command_general_retreat).header()));
	EXPECT_EQ(successes.size(), 1u);
}

TEST_F(tutorial_checks_test, each_order_test_passes_its_own_orders)
{
	constexpr uint16_t special = _command_target_special_ability_flag;
	constexpr uint16_t formation = _command_movement_formation_flag;
	// The ability rows depend on the unit lists. With aggressors 5, 6 the reflexive test takes
	// targets 5, 6, 9 but refuses 6, 5, so order counts and an extra target does not hurt. The
	// nonreflexive test refuses unit 5 on itself, which the test against anyone accepts. A
	// formation number without the formation flag fails even when the number is right.
	const struct
	{
		int16_t test_case;
		order passing, failing;
	} rows[] = {
		{_test_command_stop, general(_command_general_stop), general(_command_general_guard)},
		{_test_command_scatter, general(_command_general_scatter), general(_command_general_stop)},
		{_test_command_special_ability, general(_command_general_special_ability), target(special, {1}, {2})},
		{_test_command_guard, general(_command_general_guard), movement(0, 0)},
		{_test_command_movement, movement(0, 0), general(_command_general_stop)},
		{_test_command_target, target(0, {1}, {2}), movement(0, 0)},
		{_test_command_attack_location, bare(_command_attack_location), target(0, {1}, {2})},
		{_test_command_pick_up, bare(_command_pick_up), bare(_command_rename)},
		{_test_command_attacking, general(_command_general_stop), general(_command_general_guard)},
		{_test_command_attacking, target(0, {1}, {2}), bare(_command_attack_location)},
		{_test_command_special_ability_attack_reflexive, target(special, {5, 6}, {5, 6, 9}), target(special, {5, 6}, {6, 5})},
		{_test_command_special_ability_attack_nonreflexive, target(special, {5}, {7}), target(special, {5}, {5})},
		{_test_command_special_ability_attack_vs_anyone, target(special, {5}, {5}), target(0, {5}, {7})},
		{_test_command_movement_formation_loose_line, movement(formation, _formation_loose_line), movement(0, _formation_loose_line)},
		{_test_command_movement_formation_vanguard, movement(formation, _formation_vanguard), movement(formation, _formation_box)},
		{_test_command_movement_formation_any, movement(formation, _formation_box), movement(0, _formation_box)},
		{120, bare(_command_null), general(_command_general_stop)}, // a number of the range without a test fails every order
	};
	for (const auto &row : rows)
	{
		start_test(row.test_case);
		EXPECT_FALSE(handle_command_sniffing(row.failing.header())) << row.test_case;
		EXPECT_TRUE(handle_command_sniffing(row.passing.header())) << row.test_case;
	}
	start_test(200); // outside the tests: nothing is checked
	EXPECT_TRUE(handle_command_sniffing(general(_command_general_stop).header()));
}

TEST_F(tutorial_checks_test, errors_are_reported_at_most_once_an_interval_yet_every_wrong_order_drops)
{
	start_test(_test_command_stop, 0, 150);
	int dropped = 0;
	// The loop makes 60 attempts, at 0 to 590. Time 0 is not past the start, so the first error
	// comes at 10; the next needs a time beyond 10 + 150 = 160, which makes it 170, then 330 and
	// 490. The one after would be 650.
	for (int32_t time = 0; time < 600; time += 10)
	{
		game->game_time = time;
		dropped += handle_command_sniffing(general(_command_general_scatter).header()) ? 0 : 1;
	}
	EXPECT_EQ(dropped, 60);
	EXPECT_EQ(errors.size(), 4u) << "at 10, 170, 330 and 490";

	// With a spread the next chance lies in min .. min + spread.
	errors.clear();
	// The clock is set back before the test starts, so the delay of 20 ends at 20 and 21 is the
	// first tick that can report.
	game->game_time = 0;
	start_test(_test_command_stop, 0, 100, 50, 20);
	handle_command_sniffing(general(_command_general_scatter).header());
	EXPECT_TRUE(errors.empty()) << "the initial delay";
	game->game_time = 21;
	handle_command_sniffing(general(_command_general_scatter).header());
	ASSERT_EQ(errors.size(), 1u);
	int32_t next_report = NONE;
	// Steps of one tick give the exact moment of the second report; steps of 10 could overshoot
	// the upper bound.
	for (int32_t time = 22; time < 400 && next_report == NONE; ++time)
	{
		game->game_time = time;
		handle_command_sniffing(general(_command_general_scatter).header());
		if (errors.size() == 2) next_report = time;
	}
	// A report needs a time strictly past the chosen one, hence the + 1: the earliest is 122 and
	// the latest 172.
	EXPECT_GE(next_report, 21 + 100 + 1);
	EXPECT_LE(next_report, 21 + 150 + 1);
}

TEST_F(tutorial_checks_test, clear_after_success_ends_the_test)
{
	// Both flags are set to show that clearing wins: once the test is gone there is nothing left
	// to report errors for.
	start_test(_test_command_movement, _sniffing_clear_after_success_flag | _sniffing_keep_reporting_errors_after_initial_success_flag);
	EXPECT_TRUE(handle_command_sniffing(movement(0, 0).header()));
	EXPECT_EQ(get_sniffing_test_case(), _no_test);
	EXPECT_TRUE(handle_command_sniffing(general(_command_general_scatter).header())) << "every later order passes";
	EXPECT_TRUE(errors.empty());

	// Test case 1 only answers; it leaves the running test alone.
	start_test(_test_command_stop);
	overhead_map_shown = true;
	const new_sniffing_data query = {0, 7, _test_overhead_map_is_visible, 0, 0, 0};
	EXPECT_EQ(toggle_sniffing(&query), 1);
	// This answers the second query and also restores the global for later tests.
	overhead_map_shown = false;
	EXPECT_EQ(toggle_sniffing(&query), 0);
	EXPECT_EQ(get_sniffing_test_case(), _test_command_stop);
}

TEST_F(tutorial_checks_test, without_its_buffer_a_command_test_drops_every_order)
{
	// Starting the test still succeeds without the buffer. The stop order would normally pass this
	// test, so its refusal comes from the missing buffer, which the log names.
	dispose_sniffing_from_old_map();
	start_test(_test_command_stop);
	EXPECT_FALSE(handle_command_sniffing(general(_command_general_stop).header()));
	EXPECT_NE(log_text().find("globals.command_header"), std::string::npos);
	// Setting up again clears the test started above and gives TearDown a live state to dispose
	// of.
	initialize_sniffing_for_new_map();
	EXPECT_EQ(get_sniffing_test_case(), _no_test) << "each map starts without a test";
}

} // namespace
