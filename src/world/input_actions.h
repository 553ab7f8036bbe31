// input_actions: the input record the shell hands the camera and the
// selection, and its action flags.
//
// The shell (a later subsystem) owns the action queue: it samples the keys
// and the mouse 30 times a second and queues one `action_data` per sample and
// per key press. The record and the flag helpers live here, in the world,
// because the camera and the selection read them; the shell includes this
// header and fills the records. Nothing here is lock-step state.
//
// The 55 flags are bits 0-54 of the two 32-bit words of `flags`: bit n is
// bit (n mod 32) of word n / 32.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "float_math.h"

enum
{
	_orbit_left_bit = 0,
	_orbit_right_bit = 1,
	_move_forward_bit = 2,
	_move_backward_bit = 3,
	_yaw_left_bit = 4,
	_yaw_right_bit = 5,
	_move_left_bit = 6,
	_move_right_bit = 7,
	_zoom_in_bit = 8,
	_zoom_out_bit = 9,
	_selection_cancel_bit = 10,
	_selection_rotate_preset_bit = 11,
	_selection_stop_bit = 12,
	_selection_all_bit = 13,
	_selection_clear_preset_bit = 14,
	_selection_preset_selection_bit = 15,
	_selection_center_selection_bit = 16,
	_selection_scatter_bit = 17,
	_selection_retreat_bit = 18,
	_selection_attack_bit = 19,
	_selection_special_ability_bit = 20,
	_selection_rename_bit = 21,
	_selection_chat_bit = 22,
	_selection_detach_units_bit = 23,
	_selection_guard_bit = 24,
	_preset_selection_or_formation_valid_bit = 25,
	_preset_selection_or_formation_first_bit = 26, // four bits: which number key
	_toggle_overhead_map_bit = 30,
	_pause_game_bit = 31,
	_selection_ally_bit = 32,
	_display_chat_bit = 33,
	_left_mouse_down_bit = 34,
	_left_mouse_click_bit = 35,
	_double_left_mouse_down_bit = 36,
	_right_mouse_down_bit = 37,
	_right_mouse_click_bit = 38,
	_double_right_mouse_down_bit = 39,
	_command_down_bit = 40,
	_option_down_bit = 41,
	_control_down_bit = 42,
	_shift_down_bit = 43,
	_new_preset_selection_or_formation_bit = 44,
	_latched_preset_selection_bit = 45,
	_latched_attack_bit = 46,
	_key_repeat_bit = 47,
	_orbit_zoom_modifier_bit = 48,
	_mouse_movement_modifier_bit = 49,
	_selection_taunt_bit = 50,
	_selection_rotate_clockwise_bit = 51,
	_selection_rotate_counterclockwise_bit = 52,
	_selection_inventory_bit = 53,
	_dont_move_observer_bit = 54, // on actions the selection builds itself; the camera ignores them
	NUMBER_OF_ACTION_FLAGS,

	NUMBER_OF_PRESET_SELECTION_OR_FORMATION_BITS = 4,
	NUMBER_OF_ACTION_FLAG_WORDS = 2
};
static_assert(NUMBER_OF_ACTION_FLAGS == 55);

// Key codes: every key is named by one of these (preferences, hot keys,
// key_down). Shift, control, option (the Super key) and command (Alt) are
// the left and right keys alike.
enum : int16_t
{
	_key_escape = 0,
	_key_f1 = 1,
	_key_f2 = 2,
	_key_f3 = 3,
	_key_f4 = 4,
	_key_f5 = 5,
	_key_f6 = 6,
	_key_f7 = 7,
	_key_f8 = 8,
	_key_f9 = 9,
	_key_f10 = 10,
	_key_f11 = 11,
	_key_f12 = 12,
	_key_f13 = 13,
	_key_f14 = 14,
	_key_f15 = 15,
	_key_backquote = 16,
	_key_1 = 17,
	_key_2 = 18,
	_key_3 = 19,
	_key_4 = 20,
	_key_5 = 21,
	_key_6 = 22,
	_key_7 = 23,
	_key_8 = 24,
	_key_9 = 25,
	_key_0 = 26,
	_key_minus = 27,
	_key_plus = 28,
	_key_backspace = 29,
	_key_tab = 30,
	_key_q = 31,
	_key_w = 32,
	_key_e = 33,
	_key_r = 34,
	_key_t = 35,
	_key_y = 36,
	_key_u = 37,
	_key_i = 38,
	_key_o = 39,
	_key_p = 40,
	_key_left_bracket = 41,
	_key_right_bracket = 42,
	_key_backslash = 43,
	_key_caps_lock = 44,
	_key_a = 45,
	_key_s = 46,
	_key_d = 47,
	_key_f = 48,
	_key_g = 49,
	_key_h = 50,
	_key_j = 51,
	_key_k = 52,
	_key_l = 53,
	_key_semicolon = 54,
	_key_quote = 55,
	_key_return = 56,
	_key_shift = 57,
	_key_z = 58,
	_key_x = 59,
	_key_c = 60,
	_key_v = 61,
	_key_b = 62,
	_key_n = 63,
	_key_m = 64,
	_key_comma = 65,
	_key_period = 66,
	_key_question = 67,
	_key_control = 68,
	_key_option = 69,
	_key_command = 70,
	_key_space = 71,
	_key_up_arrow = 72,
	_key_down_arrow = 73,
	_key_left_arrow = 74,
	_key_right_arrow = 75,
	_key_help = 76,
	_key_home = 77,
	_key_page_up = 78,
	_key_forward_delete = 79,
	_key_end = 80,
	_key_page_down = 81,
	_key_clear = 82,
	_key_equals = 83,
	_key_slash = 84,
	_key_asterisk = 85,
	_key_keypad_0 = 86,
	_key_keypad_1 = 87,
	_key_keypad_2 = 88,
	_key_keypad_3 = 89,
	_key_keypad_4 = 90,
	_key_keypad_5 = 91,
	_key_keypad_6 = 92,
	_key_keypad_7 = 93,
	_key_keypad_8 = 94,
	_key_keypad_9 = 95,
	_key_keypad_minus = 96,
	_key_keypad_plus = 97,
	_key_keypad_enter = 98,
	_key_keypad_period = 99,
	NUMBER_OF_KEYS
};
static_assert(NUMBER_OF_KEYS == 100);

enum
{
	_mouse_wheel_axis_none = 0,
	_mouse_wheel_axis_x = 1,
	_mouse_wheel_axis_y = 2
};

struct action_data
{
	int32_t time; // local time when queued
	int32_t time_delta; // 1 when local time advanced since the previous action, else 0
	uint32_t flags[NUMBER_OF_ACTION_FLAG_WORDS];
	point2d pointer; // screen pixels, relative to the game view
	int32_t wheel_delta; // -5 a notch up, +5 a notch down
	int16_t wheel_axis; // 2 when wheel_delta is non-zero
	int16_t ascii_code; // -1 for none
	int16_t key_code; // -1 for a sampled action
	real multitouch_rotation_delta;
	real multitouch_pan_delta_x;
	real multitouch_pan_delta_y;
	real multitouch_zoom_delta;
};

// Non-zero when the flag is set; 0 for no action. A bit outside 0-54 is
// logged and reads as clear.
int32_t test_action_flag(const action_data *action, int32_t bit);
void set_action_flag(action_data *action, int32_t bit);
void clear_action_flag(action_data *action, int32_t bit);
// The number in the `number_of_bits` bits after `valid_bit` when the valid
// bit is set, else -1. A range that passes bit 31 of its word is logged and
// reads as -1.
int32_t get_action_flag_range(const action_data *action, int32_t valid_bit, int32_t number_of_bits);
// Sets `valid_bit` and or-s `value` into the bits after it, unless the valid
// bit is already set (the first value of an action wins). A value that would
// pass bit 31 of the valid bit's word is logged and refused.
void set_action_flag_range(action_data *action, int32_t valid_bit, uint32_t value);
