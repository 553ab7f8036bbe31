// tutorial_checks: test cases of training maps against input actions and orders.
#include "tutorial_checks.h"

#include <cstring>

#include "command_stream.h"
#include "command_verbs.h"
#include "errors.h"
#include "game.h"
#include "input_actions.h"
#include "services_map_actions.h"
#include "services_shell.h"
#include "world_math.h"

#include "lockstep.h"

namespace {

// Keys an action test lets through without judging: escape and F1 to F15.
enum : int16_t
{
	_key_escape = 0,
	_key_f1 = 1,
	_key_f15 = 15
};

// The flags an action test judges.
constexpr int32_t valid_action_flags[NUMBER_OF_SNIFFED_ACTION_FLAGS] = {
	_orbit_left_bit, _orbit_right_bit, _move_forward_bit, _move_backward_bit, _yaw_left_bit, _yaw_right_bit,
	_move_left_bit, _move_right_bit, _zoom_in_bit, _zoom_out_bit, _toggle_overhead_map_bit, _pause_game_bit,
};

constexpr int16_t invalid_key_codes[NUMBER_OF_UNJUDGED_KEY_CODES] = {
	_key_escape, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, _key_f15,
};
// Entry n of the list holds key code n, so the literals 1 to 14 fill the gap between the two named
// ends. This pins the second entry to the named F1 value.
static_assert(invalid_key_codes[1] == _key_f1);

// The flags each action test passes on, by test case (50 to 55).
struct action_test
{
	// Either bit satisfies the test. A test with just one flag names it twice, so the check in
	// handle_action_sniffing needs no special case.
	int32_t first_bit, second_bit;
};

// Indexed by test case minus FIRST_ACTION_TEST_CASE, so the rows must keep the order of the enum:
// case 53 reads row 3, the yaw pair.
constexpr action_test action_tests[LAST_ACTION_TEST_CASE - FIRST_ACTION_TEST_CASE + 1] = {
	{_toggle_overhead_map_bit, _toggle_overhead_map_bit}, // bring up the overhead map
	{_orbit_left_bit, _orbit_right_bit},
	{_move_forward_bit, _move_backward_bit},
	{_yaw_left_bit, _yaw_right_bit},
	{_move_left_bit, _move_right_bit},
	{_zoom_in_bit, _zoom_out_bit},
};
// The array bound comes from the enum, so this fires when the range of action cases is widened
// without a look at this table.
static_assert(sizeof(action_tests) / sizeof(action_tests[0]) == 6);

// For the map: the running test and its buffer (see the header).
struct sniffing_globals_data
{
	// The caller's flags plus the report-errors and already-successful bits that are set here.
	uint32_t flags;
	uint8_t *command_header; // SNIFFING_COMMAND_BUFFER_SIZE bytes, none when it could not be allocated
	int16_t internal_action_identifier;
	int16_t test_case;
	// An error is reported only at a tick later than this one, not at the tick itself.
	int32_t next_possible_error_time; // NONE: at once
	int32_t time_between_errors_min;
	int32_t time_between_errors_delta;
};

sniffing_globals_data sniffing_globals = {0, nullptr, NONE, _no_test, NONE, 0, 0};

// Without a game the time is 0, so a test can be started and its delays computed before a game
// exists.
int32_t game_time(void)
{
	return game ? game->game_time : 0;
}

bool action_test_running(void)
{
	return sniffing_globals.test_case >= FIRST_ACTION_TEST_CASE && sniffing_globals.test_case <= LAST_ACTION_TEST_CASE;
}

bool command_test_running(void)
{
	// The range 100 to 162 has unassigned numbers, such as 110 or 155. They count as a running
	// test, and command_passes_test then refuses every order it judges.
	return sniffing_globals.test_case >= FIRST_COMMAND_TEST_CASE && sniffing_globals.test_case <= LAST_COMMAND_TEST_CASE;
}

void report_success(void)
{
	sniffing_globals_data &g = sniffing_globals;
	// The map action hears of success once per toggle_sniffing. Later passing input still comes
	// through here but finds the already-successful flag set.
	if (!(g.flags & _sniffing_already_successful_flag))
		set_map_action_success(action_identifier_to_action_index(g.internal_action_identifier));
	// Ends the test by its number alone; the flags and the buffer stay as they are.
	if (g.flags & _sniffing_clear_after_success_flag) g.test_case = _no_test;
	// Unless the map asked otherwise, the first success silences later errors. While the test
	// still runs, failing input goes on being swallowed or dropped.
	if (!(g.flags & _sniffing_keep_reporting_errors_after_initial_success_flag)) g.flags &= ~_sniffing_report_errors_flag;
	g.flags |= _sniffing_already_successful_flag;
}

void report_error(void)
{
	sniffing_globals_data &g = sniffing_globals;
	if (!(g.flags & _sniffing_report_errors_flag)) return;
	// The throttle limits the report alone; the callers clear the action or drop the order whether
	// or not this returns early.
	if (g.next_possible_error_time != NONE && game_time() <= g.next_possible_error_time) return;
	set_map_action_error(action_identifier_to_action_index(g.internal_action_identifier));
	int32_t next = wrap_add(game_time(), g.time_between_errors_min);
	// Adds a random share of the delta. An error at tick 1301 with minimum 100, delta 30 and a
	// draw of 32768 adds 30 * 32768 >> 16 = 15, which stores 1416 and allows the next report at
	// 1417. The product is taken in 64 bits so that a large delta cannot overflow it.
	if (g.time_between_errors_delta > 0)
		next = wrap_add(next, int32_t((int64_t(g.time_between_errors_delta) * int64_t(local_random())) >> 16));
	g.next_possible_error_time = next;
}

void clear_action(action_data *action)
{
	*action = action_data{};
	// A zeroed key code would read as escape, which is 0 here, so "no key" has to be written as
	// -1.
	action->key_code = -1;
	action->ascii_code = -1;
}

bool unjudged_key(int16_t key_code)
{
	if (key_code == -1) return true;
	for (int16_t key : invalid_key_codes)
	{
		if (key == key_code) return true;
	}
	return false;
}

// The identifiers of the next unit list of a decoded command.
const int16_t *decode_identifiers(command_codec_state *state, int16_t *count)
{
	return static_cast<const int16_t *>(command_decode_array(state, count, sizeof(int16_t), command_word_byte_swapping_data));
}

bool general_order_of_type(const command_header *command, int16_t type)
{
	if (command->verb != _command_general) return false;
	// Static, so all calls share one decoder state. command_decode_new starts it afresh on each
	// use, and two decodes here must not overlap.
	static command_codec_state state;
	command_decode_new(&state, command, _command_general);
	const command_general_data *data =
		static_cast<const command_general_data *>(command_decode_data(&state, sizeof(command_general_data), command_general_data_byte_swapping_data));
	return data && data->type == type;
}

// A movement order, with its formation when asked (-1: any formation, -2: none asked).
bool movement_order(const command_header *command, int16_t formation_index)
{
	if (command->verb != _command_movement) return false;
	// Returns before any decoding: a plain movement test accepts the verb alone, with or without a
	// formation.
	if (formation_index == -2) return true;
	static command_codec_state state;
	command_decode_new(&state, command, _command_movement);
	const command_movement_data *data = static_cast<const command_movement_data *>(
		command_decode_data(&state, sizeof(command_movement_data), command_movement_data_byte_swapping_data));
	// An order without the formation flag fails even for "any formation", and its formation_index
	// is not looked at.
	if (!data || !(data->flags & _command_movement_formation_flag)) return false;
	return formation_index == -1 || data->formation_index == formation_index;
}

enum special_target_kind
{
	_special_target_any,
	_special_target_reflexive,
	_special_target_nonreflexive
};

bool special_ability_target_order(const command_header *command, special_target_kind kind)
{
	if (command->verb != _command_target) return false;
	static command_codec_state state;
	command_decode_new(&state, command, _command_target);
	const command_target_data *data =
		static_cast<const command_target_data *>(command_decode_data(&state, sizeof(command_target_data), command_flags_only_byte_swapping_data));
	if (!data || !(data->flags & _command_target_special_ability_flag)) return false;
	if (kind == _special_target_any) return true;
	int16_t aggressor_count = 0, target_count = 0;
	const int16_t *aggressors = decode_identifiers(&state, &aggressor_count);
	// The aggressors are copied out before the second list is decoded, so the comparison does not
	// depend on the first list's pointer staying valid. The count is clamped to the size of this
	// array before the copy.
	int16_t aggressor_copy[MAXIMUM_MONSTER_IDENTIFIERS_PER_COMMAND] = {};
	if (aggressor_count > MAXIMUM_MONSTER_IDENTIFIERS_PER_COMMAND) aggressor_count = MAXIMUM_MONSTER_IDENTIFIERS_PER_COMMAND;
	if (aggressors && aggressor_count > 0) memcpy(aggressor_copy, aggressors, size_t(aggressor_count) * sizeof(int16_t));
	const int16_t *targets = decode_identifiers(&state, &target_count);
	if (!aggressors || !targets) return false;
	bool same = true;
	// Compares position by position over the shorter of the two lists: {4, 9} against {4, 7}
	// differs at the second entry, so the order counts as nonreflexive.
	for (int16_t index = 0; index < aggressor_count && index < target_count; ++index)
	{
		if (aggressor_copy[index] != targets[index]) same = false;
	}
	return kind == _special_target_reflexive ? same : !same;
}

bool command_passes_test(const command_header *command)
{
	switch (sniffing_globals.test_case)
	{
	case _test_command_stop: return general_order_of_type(command, _command_general_stop);
	case _test_command_scatter: return general_order_of_type(command, _command_general_scatter);
	case _test_command_retreat: return general_order_of_type(command, _command_general_retreat);
	case _test_command_special_ability: return general_order_of_type(command, _command_general_special_ability);
	case _test_command_guard: return general_order_of_type(command, _command_general_guard);
	case _test_command_movement: return movement_order(command, -2);
	case _test_command_target: return command->verb == _command_target;
	case _test_command_attack_location: return command->verb == _command_attack_location;
	case _test_command_pick_up: return command->verb == _command_pick_up;
	case _test_command_attacking:
		return movement_order(command, -2) || command->verb == _command_target || general_order_of_type(command, _command_general_stop);
	case _test_command_special_ability_attack_reflexive: return special_ability_target_order(command, _special_target_reflexive);
	case _test_command_special_ability_attack_nonreflexive: return special_ability_target_order(command, _special_target_nonreflexive);
	case _test_command_special_ability_attack_vs_anyone: return special_ability_target_order(command, _special_target_any);
	case _test_command_movement_formation_loose_line: return movement_order(command, _formation_loose_line);
	case _test_command_movement_formation_vanguard: return movement_order(command, _formation_vanguard);
	case _test_command_movement_formation_any: return movement_order(command, -1);
	default: return false; // the other numbers of the range fail every order
	}
}

} // namespace

void initialize_sniffing_for_new_map(void)
{
	sniffing_globals_data &g = sniffing_globals;
	// Frees a buffer left from an earlier map, so this can run without a dispose before it.
	if (g.command_header) dispose_pointer(g.command_header);
	g = {0, nullptr, NONE, _no_test, NONE, 0, 0};
	g.command_header = static_cast<uint8_t *>(new_pointer(SNIFFING_COMMAND_BUFFER_SIZE));
	// The map goes on without the buffer; handle_command_sniffing then drops orders for as long as
	// an order test runs.
	if (!g.command_header)
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for command header", int(SNIFFING_COMMAND_BUFFER_SIZE));
}

void dispose_sniffing_from_old_map(void)
{
	sniffing_globals_data &g = sniffing_globals;
	if (g.command_header) dispose_pointer(g.command_header);
	// Clearing the pointer along with the rest keeps the next initialize from freeing the same
	// buffer again.
	g = {0, nullptr, NONE, _no_test, NONE, 0, 0};
}

int16_t toggle_sniffing(const new_sniffing_data *data)
{
	if (!data) return 0;
	// A pure query, answered before the globals are touched, so a running test goes on
	// undisturbed.
	if (data->test_case == _test_overhead_map_is_visible) return get_overhead_map_state() ? 1 : 0;
	sniffing_globals_data &g = sniffing_globals;
	g.test_case = data->test_case;
	// Replaces the old flags outright, so an earlier test's success is forgotten and errors are
	// reported again.
	g.flags = data->flags | _sniffing_report_errors_flag;
	g.internal_action_identifier = data->action_identifier;
	g.time_between_errors_min = data->time_between_errors_min;
	g.time_between_errors_delta = data->time_between_errors_delta;
	// Started at tick 1000 with a delay of 300, the test reports its first error at tick 1301 at
	// the earliest.
	g.next_possible_error_time = wrap_add(game_time(), data->initial_delay_before_errors);
	return 0;
}

void handle_action_sniffing(action_data *action)
{
	if (!action || !action_test_running()) return;
	bool judged = false;
	for (int32_t bit : valid_action_flags) judged = judged || test_action_flag(action, bit);
	// Input with none of the judged flags and no key, or a listed key, passes untouched. Another
	// key is judged even without a flag, so it fails and is cleared.
	if (!judged && unjudged_key(action->key_code)) return;
	const action_test &test = action_tests[sniffing_globals.test_case - FIRST_ACTION_TEST_CASE];
	// One wanted flag is enough: the whole action goes on, including other flags set in it.
	if (test_action_flag(action, test.first_bit) || test_action_flag(action, test.second_bit))
	{
		report_success();
		return;
	}
	report_error();
	clear_action(action);
}

bool handle_command_sniffing(const command_header *command)
{
	sniffing_globals_data &g = sniffing_globals;
	if (!command || !command_test_running()) return true;
	if (!g.command_header)
	{
		log_message(VAEL_HERE, "assert: %s", "globals.command_header");
		return false;
	}
	// The copy below takes its length from the header itself, so the header has to be accepted
	// first.
	if (!command_header_is_valid(command)) return false;
	// The tests decode this copy, which leaves the caller's order as it was given.
	memcpy(g.command_header, command, size_t(command->size));
	const command_header *copy = reinterpret_cast<const command_header *>(g.command_header);
	// These verbs are let through without counting as a success or an error.
	if (copy->verb == _command_null || copy->verb == _command_sync) return true;
	if (command_passes_test(copy))
	{
		report_success();
		return true;
	}
	report_error();
	return false;
}

int16_t get_sniffing_test_case(void)
{
	return sniffing_globals.test_case;
}

// After a success has ended the test the flags can still be read here, until the next
// toggle_sniffing or change of map.
uint32_t get_sniffing_flags(void)
{
	return sniffing_globals.flags;
}
