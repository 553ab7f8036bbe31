// input_definitions: the key bindings and mouse settings of the live set.
//
// An input definition binds keys and mouse buttons to action flags. The
// live set and its mouse settings are allocated once at start; until the
// stored sets are read (the "input" preferences), the live set is the
// right-handed default with the default mouse settings. At start the
// single-shot commands are marked synchronous-only in both default sets, so
// that they react only to the key press of their own key.
#pragma once

#include <cstdint>

#include "services_shell.h"

enum
{
	NUMBER_OF_CONTROLS_PER_INPUT_DEFINITION = 54,
	MAXIMUM_INPUT_DEFINITION_NAME_LENGTH = 63,
	NUMBER_OF_INPUT_DEFINITION_SETS = 5
};

// A mouse control's code.
enum
{
	_mouse_axis_wheel = 2,
	_mouse_button_left = 3,
	_mouse_button_right = 4,
	_mouse_button_middle = 5
};

// control_definition.action_bit_flags
enum : uint16_t
{
	_action_bit_encoded_series_mask = 0xF,
	_action_bit_is_encoded_series_flag = 0x20,
	_configurable_flag = 0x80,
	_synchronous_only_flag = 0x100
};

// input_definition.flags
enum : uint32_t
{
	_input_definition_write_protected_flag = 0x1,
	_input_definition_valid_flag = 0x2,
	_input_definition_right_button_deselects_flag = 0x4,
	_input_definition_control_bar_inventory_flag = 0x8,
	_input_definition_caps_lock_does_nothing_flag = 0x10
};

enum
{
	_caps_lock_selection_boxes = 0,
	_caps_lock_ignored = 1,
	_caps_lock_health_bars = 2,
	_caps_lock_player_stats = 3,
	_caps_lock_chat_backlog = 4
};

enum
{
	RIGHT_CLICK_IGNORED = 0,
	RIGHT_CLICK_GESTURE_MOVE = 1,
	RIGHT_CLICK_ATTACK_GROUND = 2,
	RIGHT_CLICK_DESELECT_UNITS = 3
};

struct control_definition
{
	int16_t device; // _input_device_...
	int16_t code;   // a key code, or _mouse_...
	int16_t action_bit;
	uint16_t action_bit_flags;
};
static_assert(sizeof(control_definition) == 8);

struct input_definition
{
	char name[MAXIMUM_INPUT_DEFINITION_NAME_LENGTH + 1];
	uint32_t flags;
	int16_t reserved[12];
	uint8_t reserved_byte;
	uint8_t caps_lock_action;
	int16_t set_index;
	control_definition controls[NUMBER_OF_CONTROLS_PER_INPUT_DEFINITION];
};
static_assert(sizeof(input_definition) == 528);

// shell_X fills the slot X of services_shell.h.
void shell_initialize_input_definition(void);
// The live records (never none after start-up; the defaults before it).
input_definition *get_input_definition(void);
const mouse_control_data *shell_get_mouse_controls(void);
int16_t get_current_input_definition_set_index(void);
// A copy of a default set: 0 right-handed, 1 left-handed; the mouse defaults.
const input_definition *get_default_input_definition(int16_t which);
const mouse_control_data *get_default_mouse_controls(void);
int16_t get_right_click_action(const input_definition *definition, const mouse_control_data *mouse_controls);
void set_right_click_action(input_definition *definition, mouse_control_data *mouse_controls, int16_t action);
// Replaces the live set and mouse settings (tests; the stored sets later).
void set_live_input_definition(const input_definition *definition, const mouse_control_data *mouse_controls);
