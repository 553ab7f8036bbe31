// input_definitions: the key bindings and mouse settings of the live set.
//
// An input definition binds keys and mouse buttons to action flags. The
// live set and its mouse settings are allocated once at start; until the
// stored sets are read (the "input" preferences), the live set is the
// right-handed default with the default mouse settings. At start the
// single-shot commands are marked synchronous-only in both default sets, so
// that they react only to the key press of their own key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services_shell.h"

enum
{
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

enum
{
	RIGHT_CLICK_IGNORED = 0,
	RIGHT_CLICK_GESTURE_MOVE = 1,
	RIGHT_CLICK_ATTACK_GROUND = 2,
	RIGHT_CLICK_DESELECT_UNITS = 3
};

// shell_X fills the slot X of services_shell.h (which holds the records).
void shell_initialize_input_definition(void);
// Registers the key-binding overlay (drawn while Help is held).
void shell_initialize_keybindings(void);
// The live records (never none after start-up; the defaults before it).
input_definition *shell_get_input_definition(void);
const mouse_control_data *shell_get_mouse_controls(void);
int16_t get_current_input_definition_set_index(void);
// A copy of a default set: 0 right-handed, 1 left-handed; the mouse defaults.
const input_definition *get_default_input_definition(int16_t which);
const mouse_control_data *get_default_mouse_controls(void);
int16_t get_right_click_action(const input_definition *definition, const mouse_control_data *mouse_controls);
void set_right_click_action(input_definition *definition, mouse_control_data *mouse_controls, int16_t action);
// Replaces the live set and mouse settings (tests).
void set_live_input_definition(const input_definition *definition, const mouse_control_data *mouse_controls);

// ---------------------------------------------------------------- the record "input"

enum
{
	INPUT_DEFINITIONS_SIZE = 2748,
	INPUT_DEFINITIONS_VERSION = 3,
	NUMBER_OF_KEYBOARD_LAYOUTS = 2
};

constexpr tag INPUT_DEFINITIONS_GROUP_TAG = make_tag("inpu");

struct input_definitions_data
{
	int16_t last_selected_set;
	int16_t flags;
	int16_t keyboard_layout; // 0 system default, 1 QWERTY
	int16_t pad;
	input_definition sets[NUMBER_OF_INPUT_DEFINITION_SETS];
	mouse_control_data mouse_sets[NUMBER_OF_INPUT_DEFINITION_SETS];
};
static_assert(sizeof(mouse_control_data) == 20);
static_assert(sizeof(input_definitions_data) == INPUT_DEFINITIONS_SIZE);
static_assert(offsetof(input_definitions_data, mouse_sets) == 2648);

// Five sets: name, flags and reserved words as they are (not swapped),
// the set index and the 54 controls; then the five mouse sets.
inline constexpr byte_swap_code input_definitions_byte_swapping_data[] = {
	_begin_bs_array, 1,
	_2byte, _2byte, _2byte, _2byte,
	_begin_bs_array, NUMBER_OF_INPUT_DEFINITION_SETS,
	64, _4byte, 24, 2, _2byte,
	_begin_bs_array, NUMBER_OF_CONTROLS_PER_INPUT_DEFINITION, _2byte, _2byte, _2byte, _2byte, _end_bs_array,
	_end_bs_array,
	_begin_bs_array, NUMBER_OF_INPUT_DEFINITION_SETS, _4byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte,
	_end_bs_array,
	_end_bs_array};
static_assert(byte_swap_description_size(input_definitions_byte_swapping_data) == INPUT_DEFINITIONS_SIZE);

void default_input_preferences(input_definitions_data *record);
// Always true: the player's devices, codes and action bits are kept where
// they are in range; everything else comes from the right-handed default.
bool verify_input_preferences(input_definitions_data *record);
// Makes stored set `set_index` (0 to 4) live.
void load_input_definition(int16_t set_index);
// Copies the five stored sets (renamed, set indexes 0 to 4), the mouse sets
// and the layout.
void load_input_definitions(input_definition sets[NUMBER_OF_INPUT_DEFINITION_SETS],
	mouse_control_data mouse_sets[NUMBER_OF_INPUT_DEFINITION_SETS], int16_t *keyboard_layout);
void save_input_definitions(const input_definition sets[NUMBER_OF_INPUT_DEFINITION_SETS],
	const mouse_control_data mouse_sets[NUMBER_OF_INPUT_DEFINITION_SETS], int16_t current_selected_set, int16_t keyboard_layout);
void revert_input_definition_to_default(input_definition *definition, mouse_control_data *mouse_controls, int16_t index);
void set_current_keyboard_layout(int16_t layout);
// The name of key `key_code` in the key-name string list `list_index`, "" when none.
const char *get_key_string(int16_t list_index, int16_t key_code);
extern const char *const input_definition_set_names[NUMBER_OF_INPUT_DEFINITION_SETS];

// The overlay's rows: 310 x 25 from (3, 3), a second column at 323.
bool keybindings_overlay_shown(void);
void keybinding_overlay_row(int16_t n, int16_t rows, rectangle2d *rectangle);
struct view_data;
void rasterize_keybindings(view_data *view);
