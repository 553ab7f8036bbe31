// input_definitions: the default sets, the live set and the right-click
// setting.
#include "input_definitions.h"

#include <cstdio>
#include <cstring>

#include "dialog_services.h"
#include "drawing.h"
#include "errors.h"
#include "fonts.h"
#include "game.h"
#include "rasterize_scene.h"
#include "preferences.h"
#include "string_lists.h"
#include "input_actions.h"
#include "shell_input.h"

namespace
{

// Keys are configurable unless the caller passes 0. rasterize_keybindings lists only configurable
// controls, so the plain modifier entries such as shift stay off the overlay.
constexpr control_definition key(int16_t code, int16_t bit, uint16_t flags = _configurable_flag)
{
	return {_input_device_keyboard, code, bit, flags};
}

constexpr control_definition mouse(int16_t code, int16_t bit)
{
	return {_input_device_mouse, code, bit, 0};
}

// The ten digits share one action bit and are told apart by the number held in the flag word: key
// 1 carries 0 and key 0 carries 9. Code that changes these flags must leave that number intact.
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

// The two default sets are not const because mark_default_sets adds _synchronous_only_flag to them
// in place. Each function here that copies from them calls it first, or the copy would lack the
// flag.
input_definition default_right_handed_input_definition = {"Right Handed", 0, {}, 0, 0, 0,
	VAEL_DEFAULT_CONTROLS(_key_w, _key_s, _key_z, _key_x, _key_a, _key_d, _key_q, _key_e, _key_c, _key_v)};
input_definition default_left_handed_input_definition = {"Left Handed", 0, {}, 0, 0, 0,
	VAEL_DEFAULT_CONTROLS(_key_keypad_8, _key_keypad_5, _key_keypad_1, _key_keypad_3, _key_keypad_4, _key_keypad_6,
		_key_keypad_7, _key_keypad_9, _key_keypad_plus, _key_keypad_minus)};
#undef VAEL_DEFAULT_CONTROLS

const mouse_control_data default_mouse_controls = {_mouse_control_enabled_flag,
	_move_forward_bit, _move_backward_bit, _move_left_bit, _move_right_bit,
	_move_forward_bit, _move_backward_bit, _orbit_left_bit, _orbit_right_bit};

// The two records are allocated once and afterwards overwritten in place. A pointer from
// shell_get_input_definition therefore stays valid when another set is loaded, but what it points
// at changes.
struct input_definition_settings
{
	::input_definition *input_definition;
	mouse_control_data *mouse_controls;
	int16_t keyboard_layout;
	bool defaults_marked;
	bool loaded_once;
};

// The preferences descriptor takes procedures over an untyped record; this one and the next only
// restore the type.
void default_input_preferences_proc(void *record)
{
	default_input_preferences(static_cast<input_definitions_data *>(record));
}

bool verify_input_preferences_proc(void *record)
{
	return verify_input_preferences(static_cast<input_definitions_data *>(record));
}

// One descriptor serves every read, write and free of the record, so uses must not be nested. That
// is why shell_initialize_input_definition frees its record before load_input_definition reads it
// again.
preferences_globals input_preferences = {"input", INPUT_DEFINITIONS_SIZE, INPUT_DEFINITIONS_VERSION, default_input_preferences_proc,
	verify_input_preferences_proc, input_definitions_byte_swapping_data, PREFERENCES_GLOBALS_VERSION_CODE, nullptr};

bool action_bit_in_range(int32_t bit)
{
	return bit >= 0 && bit < NUMBER_OF_ACTION_FLAGS;
}

// A stored control the program can act on: a known device with a code of it.
bool control_in_range(const control_definition &control)
{
	switch (control.device)
	{
	// An empty slot passes whatever its code, so an unbound control stays unbound instead of being
	// given the default key.
	case _input_device_none: return true;
	case _input_device_keyboard: return control.code >= 0 && control.code < NUMBER_OF_KEYS;
	// Mouse codes run without a gap from the wheel (2) to the middle button (5), so two
	// comparisons cover them; a new code outside that run needs this test widened.
	case _input_device_mouse: return control.code >= _mouse_axis_wheel && control.code <= _mouse_button_middle;
	default: return false;
	}
}

// Reports the failure itself, so callers just return on null. A caller that gets a record must end
// with free_preferences on the same descriptor.
input_definitions_data *read_record(const char *failure)
{
	input_definitions_data *record = static_cast<input_definitions_data *>(read_preferences_convert(&input_preferences, nullptr));
	if (!record) error_message(_error_out_of_memory, VAEL_HERE, "%s", failure);
	return record;
}

input_definition_settings current_settings;


// The single-shot commands react only to their own key press.
bool action_bit_is_synchronous_only(int16_t bit)
{
	// The answer depends on the action bit alone, not on the key, so it holds for both default
	// sets. A new single-shot command has to be added to this list to get the flag.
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
	// Movement, orbit, zoom and modifier bits end here, as do _selection_attack_bit and
	// _selection_taunt_bit.
	default:
		return false;
	}
}

void mark_default_sets(void)
{
	if (current_settings.defaults_marked) return;
	// The number keys pass through unchanged because their shared bit is not among the single-shot
	// ones; their flag word also holds a value. Setting the flag twice would do no harm, so
	// defaults_marked only saves the repeated loop.
	for (input_definition *definition : {&default_right_handed_input_definition, &default_left_handed_input_definition})
		for (control_definition &control : definition->controls)
			if (action_bit_is_synchronous_only(control.action_bit)) control.action_bit_flags |= _synchronous_only_flag;
	current_settings.defaults_marked = true;
}

bool allocate_live_records(void)
{
	// Each record is tested on its own, so if only the second allocation fails the first is kept
	// and a later call tries just the missing one. New records are zero-filled, and the caller has
	// to put a set into them.
	if (!current_settings.input_definition)
	{
		current_settings.input_definition = static_cast<input_definition *>(calloc(1, sizeof(input_definition)));
		if (!current_settings.input_definition)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "out of memory allocating %d bytes for current_settings.input_definition!",
				int(sizeof(input_definition)));
			return false;
		}
	}
	if (!current_settings.mouse_controls)
	{
		current_settings.mouse_controls = static_cast<mouse_control_data *>(calloc(1, sizeof(mouse_control_data)));
		if (!current_settings.mouse_controls)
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
	// This early return protects a set that was already loaded: past this point both records are
	// overwritten with the defaults, even if only one was missing.
	if (current_settings.input_definition && current_settings.mouse_controls) return;
	mark_default_sets();
	if (!allocate_live_records()) return;
	*current_settings.input_definition = default_right_handed_input_definition;
	*current_settings.mouse_controls = default_mouse_controls;
}

} // namespace

void shell_initialize_input_definition(void)
{
	// The marking comes before the copy below, since the live set takes its flags along with its
	// keys.
	mark_default_sets();
	if (!allocate_live_records()) return;
	// On a first start the defaults go in before the read, so a failed read still leaves usable
	// bindings. On a later call the set already loaded stays live until the new one replaces it.
	if (!current_settings.loaded_once)
	{
		*current_settings.input_definition = default_right_handed_input_definition;
		*current_settings.mouse_controls = default_mouse_controls;
	}
	input_definitions_data *record = static_cast<input_definitions_data *>(read_preferences_convert(&input_preferences, nullptr));
	if (!record)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "out of memory loading sets!");
		return;
	}
	// Only the index is wanted from this first read. It is copied out before the record is freed,
	// and load_input_definition then reads the record anew and limits the index to a stored set.
	const int16_t last = record->last_selected_set;
	free_preferences(&input_preferences);
	load_input_definition(last);
}

input_definition *shell_get_input_definition(void)
{
	ensure_live_records();
	vassert(current_settings.input_definition, "no input definition");
	return current_settings.input_definition;
}

const mouse_control_data *shell_get_mouse_controls(void)
{
	ensure_live_records();
	vassert(current_settings.mouse_controls, "no mouse controls");
	return current_settings.mouse_controls ? current_settings.mouse_controls : &default_mouse_controls;
}

int16_t get_current_input_definition_set_index(void)
{
	return get_input_definition()->set_index;
}

const input_definition *get_default_input_definition(int16_t which)
{
	mark_default_sets();
	// The result points at the shared set itself, so copy it before making changes. Any index
	// other than 1 gives the right-handed set.
	return which == 1 ? &default_left_handed_input_definition : &default_right_handed_input_definition;
}

const mouse_control_data *get_default_mouse_controls(void)
{
	return &default_mouse_controls;
}

int16_t get_right_click_action(const input_definition *definition, const mouse_control_data *mouse_controls)
{
	// The setting is spread over the flag words of two records, and the order of the tests decides
	// when several flags are set: attack wins over deselect, and deselect over ignored. With none
	// set, the right button makes a gesture move.
	if (mouse_controls->flags & _mouse_control_right_click_attack_flag) return RIGHT_CLICK_ATTACK_GROUND;
	if (definition->flags & _input_definition_right_button_deselects_flag) return RIGHT_CLICK_DESELECT_UNITS;
	if (mouse_controls->flags & _mouse_control_right_click_ignored_flag) return RIGHT_CLICK_IGNORED;
	return RIGHT_CLICK_GESTURE_MOVE;
}

void set_right_click_action(input_definition *definition, mouse_control_data *mouse_controls, int16_t action)
{
	// All three flags are cleared first, in both records, so at most one is set afterwards.
	// Without this an old attack flag would still win over a newly chosen deselect.
	mouse_controls->flags &= ~uint32_t(_mouse_control_right_click_attack_flag | _mouse_control_right_click_ignored_flag);
	definition->flags &= ~_input_definition_right_button_deselects_flag;
	switch (action)
	{
	case RIGHT_CLICK_IGNORED: mouse_controls->flags |= _mouse_control_right_click_ignored_flag; break;
	case RIGHT_CLICK_ATTACK_GROUND: mouse_controls->flags |= _mouse_control_right_click_attack_flag; break;
	case RIGHT_CLICK_DESELECT_UNITS: definition->flags |= _input_definition_right_button_deselects_flag; break;
	// RIGHT_CLICK_GESTURE_MOVE has no flag of its own: it and unknown values leave all three
	// clear, which get_right_click_action reads back as gesture move.
	default: break;
	}
}

void set_live_input_definition(const input_definition *definition, const mouse_control_data *mouse_controls)
{
	// Makes sure there are records to copy into; when they cannot be allocated the call does
	// nothing. Neither argument may be null. The stored preferences are not changed.
	ensure_live_records();
	if (!current_settings.input_definition || !current_settings.mouse_controls) return;
	*current_settings.input_definition = *definition;
	*current_settings.mouse_controls = *mouse_controls;
}

// ---------------------------------------------------------------- the record "input"

const char *const input_definition_set_names[NUMBER_OF_INPUT_DEFINITION_SETS] = {
	"Right Handed", "Left Handed", "User 1", "User 2", "User 3"};

// Only index 1 gives left-handed keys. The user sets start from the right-handed ones under their
// own names: index 3 yields right-handed controls named "User 2". An index outside the sets is
// named as set 0.
void revert_input_definition_to_default(input_definition *definition, mouse_control_data *mouse_controls, int16_t index)
{
	mark_default_sets();
	*mouse_controls = default_mouse_controls;
	*definition = index == 1 ? default_left_handed_input_definition : default_right_handed_input_definition;
	definition->flags = 0;
	// The set index is left at 0 whatever the argument; verify_input_preferences and the load
	// functions put in the slot number.
	definition->set_index = 0;
	const int16_t name = index >= 0 && index < NUMBER_OF_INPUT_DEFINITION_SETS ? index : 0;
	// The copied default name can be longer than the new one. The whole field belongs to the
	// stored record, so it is cleared to leave no tail of the old name behind the terminator.
	memset(definition->name, 0, sizeof(definition->name));
	snprintf(definition->name, sizeof(definition->name), "%s", input_definition_set_names[name]);
}

void default_input_preferences(input_definitions_data *record)
{
	// Zeroing also picks the right-handed set as the last selected one and layout 0, the system
	// default.
	memset(record, 0, sizeof(*record));
	for (int16_t set = 0; set < NUMBER_OF_INPUT_DEFINITION_SETS; ++set)
	{
		revert_input_definition_to_default(&record->sets[set], &record->mouse_sets[set], set);
		// This has to follow the revert, which sets the flags to 0.
		record->sets[set].flags |= _input_definition_valid_flag;
	}
}

// Repairs the record in place, field by field, so one bad control costs the player that control
// and not all five sets.
bool verify_input_preferences(input_definitions_data *record)
{
	// The control flags below are copied from the default set, so it has to be marked by then.
	mark_default_sets();
	// The right-handed set is the reference for all five sets, the left-handed one included: a bad
	// forward key there (control 8) becomes W, not keypad 8.
	const input_definition &defaults = default_right_handed_input_definition;
	if (record->keyboard_layout < 0 || record->keyboard_layout >= NUMBER_OF_KEYBOARD_LAYOUTS) record->keyboard_layout = 0;
	for (int16_t set = 0; set < NUMBER_OF_INPUT_DEFINITION_SETS; ++set)
	{
		input_definition &definition = record->sets[set];
		// Ends a stored name that has no terminator, so that reading it as a string stops inside
		// the field.
		definition.name[MAXIMUM_INPUT_DEFINITION_NAME_LENGTH] = 0;
		definition.set_index = set;
		if (definition.caps_lock_action > _caps_lock_chat_backlog) definition.caps_lock_action = 0;
		for (int16_t c = 0; c < NUMBER_OF_CONTROLS_PER_INPUT_DEFINITION; ++c)
		{
			control_definition &control = definition.controls[c];
			if (!control_in_range(control))
			{
				// Device and code are replaced together because a code means something only for
				// its device: 4 is the right button on a mouse but a key on a keyboard. The action
				// bit is checked separately, so a good key survives a bad action.
				control.device = defaults.controls[c].device;
				control.code = defaults.controls[c].code;
			}
			if (!action_bit_in_range(control.action_bit)) control.action_bit = defaults.controls[c].action_bit;
			// Stored flags are never kept; a control's position in the set decides them. The order
			// of the default table is thus part of the record's format, and moving an entry would
			// give players' stored keys the flags of another control.
			control.action_bit_flags = defaults.controls[c].action_bit_flags;
		}
		mouse_control_data &mouse = record->mouse_sets[set];
		// The fields are gathered by address so that one loop can repair them. Both tables must
		// list them in the same order, or a bad bit would be replaced by another direction's
		// default.
		int16_t *bits[] = {&mouse.up_action_bit, &mouse.down_action_bit, &mouse.left_action_bit, &mouse.right_action_bit,
			&mouse.modified_up_action_bit, &mouse.modified_down_action_bit, &mouse.modified_left_action_bit,
			&mouse.modified_right_action_bit};
		const int16_t default_bits[] = {default_mouse_controls.up_action_bit, default_mouse_controls.down_action_bit,
			default_mouse_controls.left_action_bit, default_mouse_controls.right_action_bit,
			default_mouse_controls.modified_up_action_bit, default_mouse_controls.modified_down_action_bit,
			default_mouse_controls.modified_left_action_bit, default_mouse_controls.modified_right_action_bit};
		for (int i = 0; i < 8; ++i)
			if (!action_bit_in_range(*bits[i])) *bits[i] = default_bits[i];
	}
	if (record->last_selected_set < 0 || record->last_selected_set >= NUMBER_OF_INPUT_DEFINITION_SETS) record->last_selected_set = 0;
	return true;
}

void load_input_definition(int16_t set_index)
{
	// Allocating before the read means that a failure here leaves no preferences record to free.
	// If the read fails instead, the live set stays as it was.
	if (!allocate_live_records()) return;
	input_definitions_data *record = read_record("out of memory loading keyboard sets!");
	if (!record) return;
	// An index outside 0 to 4 falls back to set 0, so the array accesses below stay in bounds.
	if (set_index < 0 || set_index >= NUMBER_OF_INPUT_DEFINITION_SETS) set_index = 0;
	*current_settings.input_definition = record->sets[set_index];
	current_settings.input_definition->set_index = set_index;
	*current_settings.mouse_controls = record->mouse_sets[set_index];
	current_settings.keyboard_layout = record->keyboard_layout;
	current_settings.loaded_once = true;
	// Freed last: everything needed has been copied by value into the live records by now.
	free_preferences(&input_preferences);
}

void load_input_definitions(input_definition sets[NUMBER_OF_INPUT_DEFINITION_SETS],
	mouse_control_data mouse_sets[NUMBER_OF_INPUT_DEFINITION_SETS], int16_t *keyboard_layout)
{
	// On failure the caller's arrays and layout are left untouched, so they should hold something
	// usable beforehand. The live set is not changed in either case.
	input_definitions_data *record = read_record("out of memory loading keyboard sets!");
	if (!record) return;
	for (int16_t set = 0; set < NUMBER_OF_INPUT_DEFINITION_SETS; ++set)
	{
		sets[set] = record->sets[set];
		mouse_sets[set] = record->mouse_sets[set];
		// The names come from the fixed table, so whatever name is stored with a set never reaches
		// the caller.
		memset(sets[set].name, 0, sizeof(sets[set].name));
		snprintf(sets[set].name, sizeof(sets[set].name), "%s", input_definition_set_names[set]);
		sets[set].set_index = set;
	}
	// The layout is optional; a caller that does not need it passes null.
	if (keyboard_layout) *keyboard_layout = record->keyboard_layout;
	free_preferences(&input_preferences);
}

void save_input_definitions(const input_definition sets[NUMBER_OF_INPUT_DEFINITION_SETS],
	const mouse_control_data mouse_sets[NUMBER_OF_INPUT_DEFINITION_SETS], int16_t current_selected_set, int16_t keyboard_layout)
{
	// The record is read before it is overwritten, so fields that are not passed in, such as its
	// flags, keep their stored values. If the read fails, nothing is written.
	input_definitions_data *record = read_record("out of memory loading keyboard sets!");
	if (!record) return;
	for (int16_t set = 0; set < NUMBER_OF_INPUT_DEFINITION_SETS; ++set)
	{
		record->sets[set] = sets[set];
		record->mouse_sets[set] = mouse_sets[set];
	}
	// This only records the selection; the live set changes when load_input_definition is called.
	record->last_selected_set = current_selected_set;
	record->keyboard_layout = keyboard_layout;
	// The write names only the descriptor, so the changes must already be in the record, and the
	// record must still be held.
	write_preferences(&input_preferences);
	free_preferences(&input_preferences);
}

void set_current_keyboard_layout(int16_t layout)
{
	// Changes the value in memory only. Storing it takes save_input_definitions, and the next
	// load_input_definition replaces it with the stored layout.
	current_settings.keyboard_layout = layout;
}

const char *get_key_string(int16_t list_index, int16_t key_code)
{
	// A negative list index stands for a list that was not found. The result is never null, so
	// rasterize_keybindings can measure and draw it without a test.
	const char *text = list_index >= 0 ? get_string_from_list(list_index, key_code) : nullptr;
	return text ? text : "";
}

// ---------------------------------------------------------------- the key-binding overlay

namespace
{

constexpr tag INTERNAL_ACTION_NAMES_TAG = make_tag("inan");
constexpr tag INTERNAL_KEY_NAMES_TAG = make_tag("inkn");
enum
{
	HIGH_RES_ROW_WIDTH = 310,
	HIGH_RES_ROW_HEIGHT = 25,
	LIST_BORDER = 3,
	HIGH_RES_SPACE_BETWEEN_COLUMNS = 10
};

} // namespace

bool keybindings_overlay_shown(void)
{
	// Help works at any time, while F1 works only in a networked game or a demo. The game pointer
	// is tested before its type is read, since there may be no game.
	if (key_down(_key_help)) return true;
	return key_down(_key_f1) && game && (game->type == _game_type_networked || game->type == _game_type_demo);
}

void keybinding_overlay_row(int16_t n, int16_t rows, rectangle2d *rectangle)
{
	// The first column is filled from top to bottom before the second begins. With 20 rows, entry
	// 23 is row 3 of the second column: left 323, top 3 + 25 * 3 = 78, right 633, bottom 103.
	const int16_t column = n < rows ? 0 : 1;
	const int16_t row = column ? int16_t(n - rows) : n;
	rectangle->left = int16_t(LIST_BORDER + column * (HIGH_RES_ROW_WIDTH + HIGH_RES_SPACE_BETWEEN_COLUMNS));
	rectangle->top = int16_t(LIST_BORDER + HIGH_RES_ROW_HEIGHT * row);
	rectangle->right = int16_t(rectangle->left + HIGH_RES_ROW_WIDTH);
	rectangle->bottom = int16_t(rectangle->top + HIGH_RES_ROW_HEIGHT);
}

void rasterize_keybindings(view_data *view)
{
	if (!view || !view->screen || !keybindings_overlay_shown()) return;
	const int16_t action_names = string_list_tag_to_string_index(INTERNAL_ACTION_NAMES_TAG);
	const int16_t key_names = string_list_tag_to_string_index(INTERNAL_KEY_NAMES_TAG);
	// Without both string lists nothing is drawn, not even the dark plates.
	if (action_names < 0 || key_names < 0) return;
	const input_definition *definition = get_input_definition();
	// The controls are counted first because the column length must be known before the first row
	// is placed.
	int16_t listed = 0;
	for (const control_definition &control : definition->controls)
		if (control.device != _input_device_none && (control.action_bit_flags & _configurable_flag)) ++listed;
	// Rounded up, so an odd count puts the extra row in the first column: 33 controls give 17 rows
	// there and 16 in the second.
	const int16_t rows = int16_t((listed + 1) / 2);
	const int16_t font_index = get_interface_font_index(1);
	const rgb_color black = {0, 0, 0, 0}, white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
	const rectangle2d clip = {0, 0, view->screen->height, view->screen->width};
	int16_t n = 0;
	for (const control_definition &control : definition->controls)
	{
		if (control.device != _input_device_keyboard || !(control.action_bit_flags & _configurable_flag)) continue;
		rectangle2d rectangle;
		// The row number advances only for controls that are drawn, so skipped ones leave no gap.
		keybinding_overlay_row(n++, rows, &rectangle);
		// On the scale from 0 (opaque) to 65535 (clear) 0x8000 is about half, so the scene shows
		// through the plate.
		fill_rectangle_clipped(view->screen, &black, &rectangle, &clip, 0x8000, nullptr);
		invalidate_vael_dialog(&rectangle);
		// With no font the plates are still drawn, just without text.
		if (font_index < 0) continue;
		const char *key_name = get_key_string(key_names, control.code);
		draw_string(view->screen, nullptr, &rectangle, &clip, font_index, 0, &white, key_name,
			_draw_string_center_vertical_flag | _draw_string_right_justified_flag, 0);
		rectangle2d action_rectangle = rectangle;
		// The key name sits at the right edge, so the action's area ends where it begins: in the
		// first column, a key name 40 wide moves the right edge from 313 to 273.
		action_rectangle.right = int16_t(action_rectangle.right - string_width(font_index, 0, key_name));
		const char *action_name = get_string_from_list(action_names, control.action_bit);
		draw_string(view->screen, nullptr, &action_rectangle, &clip, font_index, 0, &white, action_name ? action_name : "",
			_draw_string_center_vertical_flag, 0);
	}
}

void shell_initialize_keybindings(void)
{
	// The effect stays registered for good; rasterize_keybindings tests the keys each time it
	// runs, so nothing has to switch it on or off. Each call here registers it again, so call it
	// once.
	register_postrasterization_effect(-500, rasterize_keybindings);
}
