// tutorial_checks: the input tests of training maps.
//
// A map action starts a test case (toggle_sniffing); from then on every
// input action the shell processes (handle_action_sniffing, before the
// camera and the selection see it) and every order the local player gives
// in a local game (handle_command_sniffing, before the order is stamped
// into the incoming queue and the film) is compared with it. Input that
// passes tells the map action it succeeded; input that does not is
// swallowed (an action is cleared in place) or dropped (an order is
// neither executed nor recorded), and the map action is told of the error
// at most once per error interval.
//
// Lifetimes: a test runs from toggle_sniffing until a success with
// clear-after-success, the next toggle_sniffing, or the end of the map.
// The 4096-byte copy buffer orders are decoded from lives for the map.
//
// Local, not lock step: the checks run on the machine whose player gives
// the input, before anything is queued, so every machine (and a film of
// the map) sees only the orders that passed. The error interval draws from
// local_random for the same reason: a synchronised draw here would put
// every replay of the map out of step.
#pragma once

#include <cstdint>

#include "cseries.h"

struct action_data;
struct command_header;

enum
{
	SNIFFING_COMMAND_BUFFER_SIZE = 4096,
	NUMBER_OF_SNIFFED_ACTION_FLAGS = 12,
	NUMBER_OF_UNJUDGED_KEY_CODES = 16
};

// sniffing flags
enum : uint32_t
{
	_sniffing_clear_after_success_bit = 0,
	_sniffing_keep_reporting_errors_after_initial_success_bit = 1,
	_sniffing_already_successful_bit = 2,
	_sniffing_report_errors_bit = 3,
	_sniffing_clear_after_success_flag = 1u << _sniffing_clear_after_success_bit,
	_sniffing_keep_reporting_errors_after_initial_success_flag = 1u << _sniffing_keep_reporting_errors_after_initial_success_bit,
	_sniffing_already_successful_flag = 1u << _sniffing_already_successful_bit,
	_sniffing_report_errors_flag = 1u << _sniffing_report_errors_bit
};

// Test cases.
enum : int16_t
{
	_no_test = 0,
	_test_overhead_map_is_visible = 1,
	_test_action_bring_up_overhead_map = 50,
	_test_action_orbiting_camera = 51,
	_test_action_moving_camera_forwards_and_backwards = 52,
	_test_action_rotating_camera = 53,
	_test_action_panning_camera = 54,
	_test_action_zooming_camera = 55,
	_test_command_stop = 100,
	_test_command_scatter = 101,
	_test_command_retreat = 102,
	_test_command_special_ability = 103,
	_test_command_guard = 104,
	_test_command_movement = 105,
	_test_command_target = 106,
	_test_command_attack_location = 107,
	_test_command_pick_up = 108,
	_test_command_attacking = 109,
	_test_command_special_ability_attack_reflexive = 150,
	_test_command_special_ability_attack_nonreflexive = 151,
	_test_command_special_ability_attack_vs_anyone = 152,
	_test_command_movement_formation_loose_line = 160,
	_test_command_movement_formation_vanguard = 161,
	_test_command_movement_formation_any = 162,

	FIRST_ACTION_TEST_CASE = _test_action_bring_up_overhead_map,
	LAST_ACTION_TEST_CASE = _test_action_zooming_camera,
	FIRST_COMMAND_TEST_CASE = _test_command_stop,
	LAST_COMMAND_TEST_CASE = _test_command_movement_formation_any
};

// What a map action starts a test with.
struct new_sniffing_data
{
	uint32_t flags; // _sniffing_..._flag
	int16_t action_identifier;
	int16_t test_case;
	int32_t initial_delay_before_errors; // ticks
	int32_t time_between_errors_min;
	int32_t time_between_errors_delta;
};

void initialize_sniffing_for_new_map(void);
void dispose_sniffing_from_old_map(void);
// Test case 1 answers whether the overhead map is shown and changes
// nothing; any other case becomes the current test; returns 0.
int16_t toggle_sniffing(const new_sniffing_data *data);
// A failing action is cleared in place (fields 0, key and character -1).
void handle_action_sniffing(action_data *action);
// True lets the order through, false drops it.
bool handle_command_sniffing(const command_header *command);
// The running test (tests and the shell's status).
int16_t get_sniffing_test_case(void);
uint32_t get_sniffing_flags(void);
