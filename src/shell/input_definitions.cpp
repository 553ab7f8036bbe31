// input_definitions: the default sets, the live set and the right-click
// setting.
#include "input_definitions.h"

#include <cstdio>
#include <cstring>

#include "errors.h"
#include "input_actions.h"
#include "shell_input.h"

namespace
{

constexpr control_definition key(int16_t code, int16_t bit, uint16_t flags = _configurable_flag)
{
	return {_input_device_keyboard, code, bit, flags};
}

constexpr control_definition mouse(int16_t code, int16_t bit)
{
	return {_input_device_mouse, code, bit, 0};
}

constexpr control_definition number_key(int16_t code, uint16_t value)
{
	return {_input_device_keyboard, code, _preset_selection_or_formation_valid_bit,
		uint16_t(_action_bit_is_encoded_series_flag | value)};
}

// Controls 8 to 17 are the hand-dependent camera keys; the rest are shared.
#define VAEL_DEFAULT_CONTROLS(forward, backward, left, right, yaw_left, yaw_right, orbit_left, orbit_right, zoom_in, zoom_out) \
	{ \
		mouse(_mouse_button_left, _left_mouse_down_bit), \
		mouse(_mouse_button_right, _right_mouse_down_bit), \
		mouse(_mouse_button_middle, _mouse_movement_modifier_bit), \
		mouse(_mouse_axis_wheel, _zoom_in_bit), \
		key(_key_command, _command_down_bit, 0), \
		key(_key_option, _option_down_bit, 0), \
		key(_key_control, _control_down_bit, 0), \
		key(_key_shift, _shift_down_bit, 0), \
		key(forward, _move_forward_bit), \
		key(backward, _move_backward_bit), \
		key(left, _move_left_bit), \
		key(right, _move_right_bit), \
		key(yaw_left, _yaw_left_bit), \
		key(yaw_right, _yaw_right_bit), \
		key(orbit_left, _orbit_left_bit), \
		key(orbit_right, _orbit_right_bit), \
		key(zoom_in, _zoom_in_bit), \
		key(zoom_out, _zoom_out_bit), \
		key(_key_backquote, _selection_cancel_bit), \
		key(_key_f, _selection_rotate_preset_bit), \
		key(_key_space, _selection_stop_bit), \
		key(_key_return, _selection_all_bit), \
		key(_key_backspace, _selection_clear_preset_bit), \
		key(_key_command, _selection_preset_selection_bit), \
		key(_key_h, _selection_center_selection_bit), \
		key(_key_b, _selection_scatter_bit), \
		key(_key_r, _selection_retreat_bit), \
		key(_key_control, _selection_attack_bit), \
		key(_key_t, _selection_special_ability_bit), \
		key(_key_n, _selection_rename_bit), \
		key(_key_y, _selection_chat_bit), \
		key(_key_backslash, _selection_detach_units_bit), \
		key(_key_g, _selection_guard_bit), \
		key(_key_tab, _toggle_overhead_map_bit), \
		key(_key_escape, _pause_game_bit), \
		key(_key_plus, _selection_ally_bit, 0), \
		key(_key_up_arrow, _display_chat_bit), \
		number_key(_key_1, 0), number_key(_key_2, 1), number_key(_key_3, 2), number_key(_key_4, 3), \
		number_key(_key_5, 4), number_key(_key_6, 5), number_key(_key_7, 6), number_key(_key_8, 7), \
		number_key(_key_9, 8), number_key(_key_0, 9), \
		key(_key_keypad_0, _orbit_zoom_modifier_bit, 0), \
		key(_key_u, _selection_taunt_bit), \
		key(_key_right_arrow, _selection_rotate_clockwise_bit), \
		key(_key_left_arrow, _selection_rotate_counterclockwise_bit), \
		key(_key_i, _selection_inventory_bit), \
		{_input_device_none, 0, 0, 0}, \
		{_input_device_none, 0, 0, 0} \
	}

input_definition default_right_handed_input_definition = {"Right Handed", 0, {}, 0, 0, 0,
	VAEL_DEFAULT_CONTROLS(_key_w, _key_s, _key_z, _key_x, _key_a, _key_d, _key_q, _key_e, _key_c, _key_v)};
input_definition default_left_handed_input_definition = {"Left Handed", 0, {}, 0, 0, 0,
	VAEL_DEFAULT_CONTROLS(_key_keypad_8, _key_keypad_5, _key_keypad_1, _key_keypad_3, _key_keypad_4, _key_keypad_6,
		_key_keypad_7, _key_keypad_9, _key_keypad_plus, _key_keypad_minus)};
#undef VAEL_DEFAULT_CONTROLS

const mouse_control_data default_mouse_controls = {_mouse_control_enabled_flag,
	_move_forward_bit, _move_backward_bit, _move_left_bit, _move_right_bit,
	_move_forward_bit, _move_backward_bit, _orbit_left_bit, _orbit_right_bit};

struct input_definition_globals
{
	::input_definition *input_definition;
	mouse_control_data *mouse_controls;
	int16_t keyboard_layout;
	bool defaults_marked;
};

input_definition_globals definition_globals;

// The single-shot commands react only to their own key press.
bool action_bit_is_synchronous_only(int16_t bit)
{
	switch (bit)
	{
	case _selection_cancel_bit:
	case _selection_rotate_preset_bit:
	case _selection_stop_bit:
	case _selection_all_bit:
	case _selection_clear_preset_bit:
	case _selection_center_selection_bit:
	case _selection_scatter_bit:
	case _selection_retreat_bit:
	case _selection_special_ability_bit:
	case _selection_rename_bit:
	case _selection_chat_bit:
	case _selection_guard_bit:
	case _toggle_overhead_map_bit:
	case _pause_game_bit:
	case _selection_ally_bit:
	case _selection_inventory_bit:
		return true;
	default:
		return false;
	}
}

void mark_default_sets(void)
{
	if (definition_globals.defaults_marked) return;
	for (input_definition *definition : {&default_right_handed_input_definition, &default_left_handed_input_definition})
		for (control_definition &control : definition->controls)
			if (action_bit_is_synchronous_only(control.action_bit)) control.action_bit_flags |= _synchronous_only_flag;
	definition_globals.defaults_marked = true;
}

bool allocate_live_records(void)
{
	if (!definition_globals.input_definition)
	{
		definition_globals.input_definition = static_cast<input_definition *>(calloc(1, sizeof(input_definition)));
		if (!definition_globals.input_definition)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "out of memory allocating %d bytes for current_settings.input_definition!",
				int(sizeof(input_definition)));
			return false;
		}
	}
	if (!definition_globals.mouse_controls)
	{
		definition_globals.mouse_controls = static_cast<mouse_control_data *>(calloc(1, sizeof(mouse_control_data)));
		if (!definition_globals.mouse_controls)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "out of memory allocating %d bytes for current_settings.mouse_controls!",
				int(sizeof(mouse_control_data)));
			return false;
		}
	}
	return true;
}

// Before start-up (and in tests that skip it) the live set is the marked
// right-handed default.
void ensure_live_records(void)
{
	if (definition_globals.input_definition && definition_globals.mouse_controls) return;
	mark_default_sets();
	if (!allocate_live_records()) return;
	*definition_globals.input_definition = default_right_handed_input_definition;
	*definition_globals.mouse_controls = default_mouse_controls;
}

} // namespace

void shell_initialize_input_definition(void)
{
	mark_default_sets();
	if (!allocate_live_records()) return;
	// Until the stored sets are read, set 0 is the right-handed default.
	*definition_globals.input_definition = default_right_handed_input_definition;
	definition_globals.input_definition->set_index = 0;
	*definition_globals.mouse_controls = default_mouse_controls;
	definition_globals.keyboard_layout = 0;
}

input_definition *get_input_definition(void)
{
	ensure_live_records();
	vassert(definition_globals.input_definition, "no input definition");
	return definition_globals.input_definition;
}

const mouse_control_data *shell_get_mouse_controls(void)
{
	ensure_live_records();
	vassert(definition_globals.mouse_controls, "no mouse controls");
	return definition_globals.mouse_controls ? definition_globals.mouse_controls : &default_mouse_controls;
}

int16_t get_current_input_definition_set_index(void)
{
	return get_input_definition()->set_index;
}

const input_definition *get_default_input_definition(int16_t which)
{
	mark_default_sets();
	return which == 1 ? &default_left_handed_input_definition : &default_right_handed_input_definition;
}

const mouse_control_data *get_default_mouse_controls(void)
{
	return &default_mouse_controls;
}

int16_t get_right_click_action(const input_definition *definition, const mouse_control_data *mouse_controls)
{
	if (mouse_controls->flags & _mouse_control_right_click_attack_flag) return RIGHT_CLICK_ATTACK_GROUND;
	if (definition->flags & _input_definition_right_button_deselects_flag) return RIGHT_CLICK_DESELECT_UNITS;
	if (mouse_controls->flags & _mouse_control_right_click_ignored_flag) return RIGHT_CLICK_IGNORED;
	return RIGHT_CLICK_GESTURE_MOVE;
}

void set_right_click_action(input_definition *definition, mouse_control_data *mouse_controls, int16_t action)
{
	mouse_controls->flags &= ~uint32_t(_mouse_control_right_click_attack_flag | _mouse_control_right_click_ignored_flag);
	definition->flags &= ~_input_definition_right_button_deselects_flag;
	switch (action)
	{
	case RIGHT_CLICK_IGNORED: mouse_controls->flags |= _mouse_control_right_click_ignored_flag; break;
	case RIGHT_CLICK_ATTACK_GROUND: mouse_controls->flags |= _mouse_control_right_click_attack_flag; break;
	case RIGHT_CLICK_DESELECT_UNITS: definition->flags |= _input_definition_right_button_deselects_flag; break;
	default: break;
	}
}

void set_live_input_definition(const input_definition *definition, const mouse_control_data *mouse_controls)
{
	ensure_live_records();
	if (!definition_globals.input_definition || !definition_globals.mouse_controls) return;
	*definition_globals.input_definition = *definition;
	*definition_globals.mouse_controls = *mouse_controls;
}
