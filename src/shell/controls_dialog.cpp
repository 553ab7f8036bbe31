// controls_dialog: the controls panel and the controls dialog '!key'.
//
// The dialog edits working copies of the five stored sets; one of them is
// shown. Its configurable controls are laid out in two columns of a caption
// and a key field each; a key bound twice within the shown set names both
// actions in the status line, disables OK and keeps the player from
// switching sets until it is mended. OK stores all five sets (changes to
// sets shown earlier too) and makes the shown set live; Cancel stores
// nothing and restores the keyboard layout.
#include "controls_dialog.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "collections.h"
#include "dialog_services.h"
#include "dialogs.h"
#include "errors.h"
#include "fonts.h"
#include "input_definitions.h"
#include "preferences_dialog.h"
#include "shell_input.h"
#include "string_lists.h"
#include "tag_files.h"

namespace
{

// Opening loads the binding sets and their mouse settings into one working state, lays out the key
// fields, then fills the widgets from the shown set. After that, each item hit first reads the
// widgets back into that set, rechecks it for a key bound twice, and then acts on the item. The
// open state and the remembered set index are shared by the functions below, so the order is open,
// hits, close. A hit without an open state returns 0, which ends the modal loop.
constexpr tag INTERNAL_ACTION_NAMES_TAG = make_tag("inan");
constexpr tag INTERNAL_PREFERENCES_STRINGS = make_tag("inps");
constexpr tag INTERNAL_CONTROL_PREFERENCES_GRAPHICS_COLLECTION_TAG = make_tag("incp");

// Captions and key fields interleave from 25 on: listed control j has caption 25 + 2j and key
// field 26 + 2j, so j = 3 uses items 31 and 32. Fixed items must therefore stay below 25.
enum
{
	iOK = 1,
	iCANCEL = 2,
	iSTATUS = 3,
	iFIRST_COLUMN = 4,
	iSECOND_COLUMN = 5,
	iSETS = 7,
	iREVERT = 8,
	iRIGHT_CLICK = 10,
	iWHEEL = 12,
	iCAPS_LOCK = 14,
	iHORIZONTAL = 16,
	iEDGE_SCROLLING = 17,
	iTOP_CORNERS = 18,
	iBOTTOM_CORNERS = 19,
	iREVERSED = 20,
	iLEFT_CLICK_GESTURES = 21,
	iQDX_ACTIONS = 22,
	iCONTROL_BAR_INVENTORY = 23,
	iHIDDEN = 24,
	iFIRST_CAPTION = 25,
	iFIRST_KEY = 26,

	// Rows repeat every ROW_HEIGHT + SPACE_BETWEEN_ROWS = 18 units. The two key constants at the
	// end are key codes of the kind stored in a control's code, not sizes.
	ROW_HEIGHT = 17,
	SPACE_BETWEEN_ROWS = 1,
	EDIT_TEXT_WIDTH = 115,
	SPACE_BETWEEN_EDITTEXT_AND_CAPTION = 3,
	MAXIMUM_STATUS_LENGTH = 300,
	UP_KEY = 72,
	MINUS_KEY = 27
};

// The open dialog's working state. sets[i] and mouse_sets[i] describe the same set and must be
// loaded, reverted and saved together.
struct controls_dialog_state
{
	input_definition sets[NUMBER_OF_INPUT_DEFINITION_SETS];
	mouse_control_data mouse_sets[NUMBER_OF_INPUT_DEFINITION_SETS];
	// Filled when the sets are loaded; OK hands it to the save and Cancel makes it the current
	// layout again.
	int16_t saved_layout;
	// Maps a dialog row to a control: listed[j] is the index into a set's controls array for row
	// j. The same map serves every set, so a control must keep its position across sets.
	int16_t listed[NUMBER_OF_CONTROLS_PER_INPUT_DEFINITION];
	int16_t listed_count;
	// String list indexes, NONE when a list was not found. Code that uses them has to cope with
	// NONE, since opening only logs the missing lists.
	int16_t action_names, key_names, strings;
};

// The set shown when the dialog opens: the last one shown, for the run.
int16_t remembered_set_index = NONE;
// The open dialog's working copies (none while it is closed).
std::unique_ptr<controls_dialog_state> controls_dialog_globals;

// The flag alone is not enough: a configurable control that sits on another device is left out
// here, and is listed only if always_listed names its action.
bool configurable_keyboard_control(const control_definition &control)
{
	return control.device == _input_device_keyboard && (control.action_bit_flags & _configurable_flag);
}

// These actions get a row even when their control is not a configurable keyboard one. The test is
// on the action bit, not on the position in the controls array.
bool always_listed(int16_t action_bit)
{
	return action_bit == 30 || action_bit == 31 || action_bit == _display_chat_bit || action_bit == 53;
}

// Gives "" instead of null for a missing list or name, because the result goes straight into
// string_width, snprintf and new captions.
const char *action_name(const controls_dialog_state &state, int16_t action_bit)
{
	const char *name = state.action_names != NONE ? get_string_from_list(state.action_names, action_bit) : nullptr;
	return name ? name : "";
}

// Sorting is switched off before the first string is added, so the rows follow the order of the
// arrays. Later code selects and reads rows by identifier, not by row position.
void add_list_strings(dialog_data *dialog, int16_t item, const char *const *names, const int32_t *identifiers, int16_t count)
{
	set_string_list_sorted(dialog, item, false);
	for (int16_t i = 0; i < count; ++i) add_string_to_list(dialog, item, names[i], identifiers[i], true);
}

// The status line's text: only a format with exactly three %s (and %%) is used.
bool duplicate_format_is_safe(const char *format)
{
	int strings = 0;
	for (const char *p = format; *p; ++p)
	{
		if (*p != '%') continue;
		// Both characters are skipped, so "%%s" counts as a percent sign and a letter, not as a
		// string argument. "100%% %s %s %s" gives a count of 3 and is accepted.
		if (p[1] == '%')
		{
			++p;
			continue;
		}
		// This also refuses widths such as "%5s" and a lone % at the end, where p[1] is the
		// terminator.
		if (p[1] != 's') return false;
		++strings;
		++p;
	}
	return strings == 3;
}

// Copies one working set into the widgets. It mirrors get_input_definition_from_dialog: an
// identifier or flag mapped here must be mapped back the same way there, or a mere visit to the
// set would change it.
void setup_dialog_for_input_definition(dialog_data *dialog, const controls_dialog_state &state, int16_t set_index)
{
	const input_definition &definition = state.sets[set_index];
	const mouse_control_data &mouse = state.mouse_sets[set_index];
	for (int16_t j = 0; j < state.listed_count; ++j)
	{
		set_dialog_static_item_text_appearance(dialog, int16_t(iFIRST_CAPTION + 2 * j), NONE, 0, nullptr,
			_draw_string_right_justified_flag | _draw_string_shadow_flag);
		set_keybinding_control_key(dialog, int16_t(iFIRST_KEY + 2 * j), definition.controls[state.listed[j]].code);
	}
	// The flag has a negative sense: a ticked box means the gestures are disabled.
	set_checkbox_state(dialog, iLEFT_CLICK_GESTURES, (mouse.flags & _mouse_control_left_click_gestures_disabled_flag) != 0);
	set_checkbox_state(dialog, iCONTROL_BAR_INVENTORY, (definition.flags & _input_definition_control_bar_inventory_flag) != 0);
	select_string_list_by_identifier(dialog, iCAPS_LOCK, definition.caps_lock_action);
	set_checkbox_state(dialog, iQDX_ACTIONS, (mouse.flags & _mouse_control_qdx_actions_flag) != 0);
	const bool edges = mouse.flags & _mouse_control_enabled_flag;
	set_checkbox_state(dialog, iEDGE_SCROLLING, edges);
	set_checkbox_state(dialog, iTOP_CORNERS, (mouse.flags & _mouse_control_top_corners_turn_camera_flag) != 0);
	set_checkbox_state(dialog, iBOTTOM_CORNERS, (mouse.flags & _mouse_control_bottom_corners_orbit_camera_flag) != 0);
	set_checkbox_state(dialog, iREVERSED, (mouse.flags & _mouse_control_reversed_left_right_flag) != 0);
	// The corner and reverse boxes depend on edge scrolling. Disabling them leaves their ticks
	// alone, so their flags survive while edge scrolling is off.
	for (int16_t item : {iTOP_CORNERS, iBOTTOM_CORNERS, iREVERSED}) bitmap_set_item_enabled(dialog, item, edges);
	// The left action bit alone identifies the choice: 4 selects 1, 0 selects 2, and everything
	// else, including the 6 written for choice 0, selects 0.
	select_string_list_by_identifier(dialog, iHORIZONTAL, mouse.left_action_bit == 4 ? 1 : mouse.left_action_bit == 0 ? 2 : 0);
	int32_t wheel = 0;
	// If several wheel flags are set, the first in this order wins. With none of the four set the
	// choice is 0, which covers both the does-nothing flag and no wheel flag at all.
	if (mouse.flags & _mouse_control_wheel_moves_flag) wheel = 1;
	else if (mouse.flags & _mouse_control_wheel_zooms_flag) wheel = 2;
	else if (mouse.flags & _mouse_control_wheel_cycle_presets_flag) wheel = 3;
	else if (mouse.flags & _mouse_control_wheel_cycle_inventory_flag) wheel = 4;
	select_string_list_by_identifier(dialog, iWHEEL, wheel);
	// The right click action is worked out from the definition and the mouse record together, so
	// both are passed here and again when it is set.
	select_string_list_by_identifier(dialog, iRIGHT_CLICK, get_right_click_action(&definition, &mouse));
}

void follow(uint32_t *flags, uint32_t flag, bool on)
{
	*flags = on ? (*flags | flag) : (*flags & ~flag);
}

// Copies the widgets into one working set. It must run before the shown set changes, because the
// widgets hold the edits of the shown set alone.
void get_input_definition_from_dialog(dialog_data *dialog, controls_dialog_state *state, int16_t set_index)
{
	input_definition &definition = state->sets[set_index];
	mouse_control_data &mouse = state->mouse_sets[set_index];
	// Without the key name list the count is 0, the search below does not run, and the bindings
	// keep their codes.
	const int32_t key_count = state->key_names != NONE ? count_strings_in_list(state->key_names) : 0;
	for (int16_t j = 0; j < state->listed_count; ++j)
	{
		char text[256] = {};
		// A key field gives back the key's name, not its code. The name's index in the key name
		// list becomes the code; text that matches no name leaves the old code in place.
		get_bitmap_dialog_edit_item_text(dialog, int16_t(iFIRST_KEY + 2 * j), text, sizeof(text));
		for (int32_t k = 0; k < key_count; ++k)
		{
			const char *name = get_string_from_list(state->key_names, k);
			if (name && strcmp(name, text) == 0) definition.controls[state->listed[j]].code = int16_t(k); // the last match wins
		}
	}
	follow(&mouse.flags, _mouse_control_left_click_gestures_disabled_flag, get_checkbox_state(dialog, iLEFT_CLICK_GESTURES));
	follow(&mouse.flags, _mouse_control_qdx_actions_flag, get_checkbox_state(dialog, iQDX_ACTIONS));
	follow(&mouse.flags, _mouse_control_enabled_flag, get_checkbox_state(dialog, iEDGE_SCROLLING));
	follow(&mouse.flags, _mouse_control_top_corners_turn_camera_flag, get_checkbox_state(dialog, iTOP_CORNERS));
	follow(&mouse.flags, _mouse_control_bottom_corners_orbit_camera_flag, get_checkbox_state(dialog, iBOTTOM_CORNERS));
	follow(&mouse.flags, _mouse_control_reversed_left_right_flag, get_checkbox_state(dialog, iREVERSED));
	const int32_t caps = get_string_list_selected_identifier(dialog, iCAPS_LOCK);
	// A negative identifier is not a choice, so the earlier action stays.
	if (caps >= 0) definition.caps_lock_action = uint8_t(caps);
	// All five wheel flags are cleared first, so exactly one is set afterwards. Going from Move to
	// Zoom, for example, drops the move flag before choice 2 adds the zoom flag.
	mouse.flags &= ~uint32_t(_mouse_control_wheel_does_nothing_flag | _mouse_control_wheel_moves_flag | _mouse_control_wheel_zooms_flag |
		_mouse_control_wheel_cycle_presets_flag | _mouse_control_wheel_cycle_inventory_flag);
	// Indexed by the wheel identifiers that fill_lists assigns, so the order here must match that
	// list.
	static const uint32_t wheel_flags[] = {_mouse_control_wheel_does_nothing_flag, _mouse_control_wheel_moves_flag, _mouse_control_wheel_zooms_flag,
		_mouse_control_wheel_cycle_presets_flag, _mouse_control_wheel_cycle_inventory_flag};
	const int32_t wheel = get_string_list_selected_identifier(dialog, iWHEEL);
	// An identifier outside 0 to 4, such as a missing selection, falls back to the does-nothing
	// flag.
	mouse.flags |= wheel_flags[wheel >= 0 && wheel <= 4 ? wheel : 0];
	const int32_t right_click = get_string_list_selected_identifier(dialog, iRIGHT_CLICK);
	set_right_click_action(&definition, &mouse, int16_t(right_click >= 0 ? right_click : 0));
	follow(&definition.flags, _input_definition_control_bar_inventory_flag, get_checkbox_state(dialog, iCONTROL_BAR_INVENTORY));
	// Left and right action bits for each horizontal choice, in the identifier order of
	// fill_lists: Move (Pan), Rotate, Orbit. The setup code recognizes a choice by the first
	// number of its pair, so a change here needs one there.
	static const int16_t horizontal_bits[3][2] = {{6, 7}, {4, 5}, {0, 1}};
	const int32_t horizontal = get_string_list_selected_identifier(dialog, iHORIZONTAL);
	const int16_t *bits = horizontal_bits[horizontal >= 0 && horizontal <= 2 ? horizontal : 0];
	mouse.left_action_bit = bits[0];
	mouse.right_action_bit = bits[1];
	// The modified pair does not depend on the choice; it is the same 0 and 1 that Orbit uses.
	mouse.modified_left_action_bit = 0;
	mouse.modified_right_action_bit = 1;
}

// The first listed control whose key another listed control has (and the
// last such other); false when every key is bound once.
bool find_duplicate(const controls_dialog_state &state, int16_t set_index, int16_t *first, int16_t *other)
{
	const input_definition &definition = state.sets[set_index];
	for (int16_t a = 0; a < state.listed_count; ++a)
	{
		const control_definition &x = definition.controls[state.listed[a]];
		int16_t found = NONE;
		for (int16_t b = 0; b < state.listed_count; ++b)
		{
			const control_definition &y = definition.controls[state.listed[b]];
			// Device and code must both agree, so equal codes on different devices do not clash.
			// The inner loop runs on after a match: with codes 30, 17, 30, 30 the result is first
			// = 0 and other = 3.
			if (b != a && y.device == x.device && y.code == x.code) found = b;
		}
		if (found != NONE)
		{
			*first = a;
			*other = found;
			return true;
		}
	}
	return false;
}

// Judges the working copy, not the widgets, so the widgets must have been read into the set
// beforehand.
bool show_duplicate_status(dialog_data *dialog, const controls_dialog_state &state, int16_t set_index)
{
	int16_t first = NONE, other = NONE;
	const bool duplicate = find_duplicate(state, set_index, &first, &other);
	// Starts empty so that, once the clash is mended, the old message is wiped from the status
	// line.
	char status[MAXIMUM_STATUS_LENGTH + 1] = "";
	if (duplicate)
	{
		const input_definition &definition = state.sets[set_index];
		const control_definition &control = definition.controls[state.listed[first]];
		const char *format = state.strings != NONE ? get_string_from_list(state.strings, 0) : nullptr;
		// The format comes from a string list and is handed to snprintf with three string
		// arguments, so a format that expects anything else is replaced by the built-in one.
		if (!format || !duplicate_format_is_safe(format)) format = "The key %s is bound to both %s and %s.";
		const char *key = get_key_string(state.key_names, control.code);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
		// The key comes first, then the two actions in row order. Text beyond
		// MAXIMUM_STATUS_LENGTH is cut off by snprintf.
		snprintf(status, sizeof(status), format, key, action_name(state, control.action_bit),
			action_name(state, definition.controls[state.listed[other]].action_bit));
#pragma GCC diagnostic pop
	}
	set_bitmap_dialog_static_item_text(dialog, iSTATUS, status);
	bitmap_set_item_enabled(dialog, iOK, !duplicate);
	return duplicate;
}

// The listed controls' captions and key fields in two columns.
void lay_out_controls(dialog_data *dialog, controls_dialog_state *state)
{
	// The live set decides which controls get a row and what their captions say; the working
	// copies supply the keys later.
	input_definition *live = shell_get_input_definition();
	state->listed_count = 0;
	for (int16_t i = 0; i < NUMBER_OF_CONTROLS_PER_INPUT_DEFINITION; ++i)
	{
		control_definition &control = live->controls[i];
		if (!configurable_keyboard_control(control) && !always_listed(control.action_bit)) continue;
		state->listed[state->listed_count++] = i;
		// Chat on the minus key (or off the keyboard) moves to Up.
		if (control.action_bit == _display_chat_bit && (control.code == MINUS_KEY || !configurable_keyboard_control(control)))
		{
			// The live control is changed at once through the reference. A working set is changed
			// only if its own chat control is on the minus key, so other chat bindings there are
			// kept.
			control.code = UP_KEY;
			for (input_definition &set : state->sets)
				if (set.controls[i].action_bit == _display_chat_bit && set.controls[i].code == MINUS_KEY) set.controls[i].code = UP_KEY;
		}
	}
	// Rounds up, so an odd count puts the extra control in the first column: 9 controls give 5
	// rows, split 5 and 4.
	const int16_t rows = int16_t((state->listed_count + 1) / 2);
	// An empty list gives (0 + 1) / 2 = 0 rows. That is logged and no items are made, but the
	// dialog still opens with its fixed items.
	if (rows == 0)
	{
		log_message(VAEL_HERE, "assert: %s", "rows_per_column>0");
		return;
	}
	rectangle2d first, second;
	// The two column items serve as position markers: the first gives the top left corner, and the
	// distance between their left edges gives the column step. fill_lists hides them afterwards.
	get_dialog_item_bounds(dialog, iFIRST_COLUMN, &first);
	get_dialog_item_bounds(dialog, iSECOND_COLUMN, &second);
	const int16_t step = int16_t(second.left - first.left);
	const int16_t font = get_interface_font_index(0);
	int16_t caption_width = 0;
	for (int16_t j = 0; j < state->listed_count; ++j)
	{
		// One caption width is used for both columns, so all key fields of a column line up.
		// Without a font the widths count as 0.
		const int16_t width = font != NONE ? string_width(font, 0, action_name(*state, live->controls[state->listed[j]].action_bit)) : 0;
		if (width > caption_width) caption_width = int16_t(width + 5);
	}
	for (int16_t j = 0; j < state->listed_count; ++j)
	{
		// Rows fill downwards, then across. With 5 rows, j = 7 lands in column 1, row 2, which is
		// 2 * 18 = 36 below the top of the first column.
		const int16_t column = int16_t(j / rows), row = int16_t(j % rows);
		const int16_t left = int16_t(first.left + column * step);
		const int16_t top = int16_t(first.top + row * (ROW_HEIGHT + SPACE_BETWEEN_ROWS));
		// The rectangle's order is top, left, bottom, right. The caption sits 2 lower than the key
		// field beside it.
		const rectangle2d caption = {int16_t(top + 2), left, int16_t(top + 2 + ROW_HEIGHT), int16_t(left + caption_width)};
		new_unpressed_control(dialog, DIALOG_STATIC_TEXT_ITEM_TAG, int16_t(iFIRST_CAPTION + 2 * j), &caption,
			action_name(*state, live->controls[state->listed[j]].action_bit));
		const int16_t field_left = int16_t(left + caption_width + SPACE_BETWEEN_EDITTEXT_AND_CAPTION);
		const rectangle2d field = {top, field_left, int16_t(top + ROW_HEIGHT), int16_t(field_left + EDIT_TEXT_WIDTH)};
		// The field is created empty; setup_dialog_for_input_definition puts the key in, so it has
		// to run after the layout.
		new_unpressed_control(dialog, DIALOG_KEYBINDING_TAG, int16_t(iFIRST_KEY + 2 * j), &field, "");
	}
}

// Reads the set names from the working copies, so the sets must be loaded first. The identifiers
// given here are the values that the setup and read-back code translate into flags and action
// bits.
void fill_lists(dialog_data *dialog, const controls_dialog_state &state)
{
	const char *set_names[NUMBER_OF_INPUT_DEFINITION_SETS];
	int32_t set_identifiers[NUMBER_OF_INPUT_DEFINITION_SETS];
	for (int16_t i = 0; i < NUMBER_OF_INPUT_DEFINITION_SETS; ++i)
	{
		set_names[i] = state.sets[i].name;
		set_identifiers[i] = i;
	}
	add_list_strings(dialog, iSETS, set_names, set_identifiers, NUMBER_OF_INPUT_DEFINITION_SETS);
	bitmap_set_list_flag(dialog, iSETS, _list_cant_lose_selection_flag, true);
	bitmap_set_list_flag(dialog, iSETS, _list_has_shaded_background_flag, false);
	static const char *const right_click[] = {"Ignored", "Gesture Move", "Attack Ground", "Deselect Units"};
	static const int32_t right_click_ids[] = {0, 1, 2, 3};
	add_list_strings(dialog, iRIGHT_CLICK, right_click, right_click_ids, 4);
	static const char *const wheel[] = {"Ignored", "Move", "Zoom", "Cycle Presets", "Cycle Inventory"};
	static const int32_t wheel_ids[] = {0, 1, 2, 3, 4};
	add_list_strings(dialog, iWHEEL, wheel, wheel_ids, 5);
	static const char *const caps[] = {"Ignored", "Selection Boxes", "Health Bars", "Player Stats", "Chat Backlog"};
	static const int32_t caps_ids[] = {_caps_lock_ignored, _caps_lock_selection_boxes, _caps_lock_health_bars, _caps_lock_player_stats,
		_caps_lock_chat_backlog};
	add_list_strings(dialog, iCAPS_LOCK, caps, caps_ids, 5);
	static const char *const horizontal[] = {"Move (Pan)", "Rotate", "Orbit"};
	static const int32_t horizontal_ids[] = {0, 1, 2};
	add_list_strings(dialog, iHORIZONTAL, horizontal, horizontal_ids, 3);
	bitmap_set_list_flag(dialog, iHORIZONTAL, _list_cant_lose_selection_flag, true);
	bitmap_set_list_flag(dialog, iHORIZONTAL, _list_has_shaded_background_flag, true);
	for (int16_t item : {iFIRST_COLUMN, iSECOND_COLUMN, iHIDDEN}) bitmap_set_item_visible(dialog, item, false);
}

} // namespace

dialog_data *open_controls_dialog(void)
{
	// Working copies left from an earlier opening are dropped first, so a failure below leaves no
	// state behind for a hit to act on.
	controls_dialog_globals.reset();
	auto state = std::make_unique<controls_dialog_state>();
	state->action_names = string_list_tag_to_string_index(INTERNAL_ACTION_NAMES_TAG);
	state->key_names = string_list_tag_to_string_index(INTERNAL_KEY_NAMES_TAG);
	state->strings = string_list_tag_to_string_index(INTERNAL_PREFERENCES_STRINGS);
	if (state->action_names == NONE) log_message(VAEL_HERE, "assert: %s", "action_names_string_list_index!=NONE");
	if (state->key_names == NONE) log_message(VAEL_HERE, "assert: %s", "key_names_string_list_index!=NONE");
	// An early return frees the local state and leaves the global one empty.
	if (!tag_file_exists(DIALOG_GROUP_TAG, KEYBOARD_PREFS_DIALOG_TAG)) return nullptr;
	dialog_data *dialog = new_dialog(KEYBOARD_PREFS_DIALOG_TAG, nullptr, nullptr, 0,
		_dialog_has_bevel_flag | _dialog_is_centered_flag | _dialog_ignores_tab_key_flag);
	if (!dialog) return nullptr;
	// Must come before the layout, which may move chat keys in these copies, and before the lists,
	// which show the sets' names.
	load_input_definitions(state->sets, state->mouse_sets, &state->saved_layout);
	const int16_t background = try_and_get_collection_index(INTERNAL_CONTROL_PREFERENCES_GRAPHICS_COLLECTION_TAG);
	if (background != NONE) set_dialog_background(dialog, background, 0);
	lay_out_controls(dialog, state.get());
	// The first opening finds NONE here and takes the live set's index. If that is out of range
	// too, set 0 is shown, so the index is valid for the array accesses below.
	if (remembered_set_index < 0 || remembered_set_index >= NUMBER_OF_INPUT_DEFINITION_SETS)
		remembered_set_index = shell_get_input_definition()->set_index;
	if (remembered_set_index < 0 || remembered_set_index >= NUMBER_OF_INPUT_DEFINITION_SETS) remembered_set_index = 0;
	fill_lists(dialog, *state);
	select_string_list_by_identifier(dialog, iSETS, remembered_set_index);
	setup_dialog_for_input_definition(dialog, *state, remembered_set_index);
	set_default_dialog_item(dialog, iOK);
	set_dialog_cancel_item(dialog, iCANCEL);
	// The first key field exists only if at least one control was listed.
	if (state->listed_count > 0) set_dialog_focus(dialog, iFIRST_KEY);
	// Stored sets may already hold a clash, so the status line and OK are brought up to date
	// before the first hit.
	show_duplicate_status(dialog, *state, remembered_set_index);
	// The state becomes global last, when the dialog is complete. The functions above were given
	// it directly; from here on the hits find it through the global.
	controls_dialog_globals = std::move(state);
	return dialog;
}

int16_t controls_dialog_item_hit(dialog_data *dialog, int16_t item)
{
	controls_dialog_state *state = controls_dialog_globals.get();
	if (!state) return 0;
	// Kept in a local because the set list case changes the remembered index while the old set is
	// still needed.
	const int16_t shown = remembered_set_index;
	// Done for every item, Cancel included, so no case has to collect edits itself. Cancel can
	// ignore them because they reach only the working copies.
	get_input_definition_from_dialog(dialog, state, shown);
	const bool duplicate = show_duplicate_status(dialog, *state, shown);
	switch (item)
	{
	case iOK:
		if (duplicate)
		{
			load_input_definition(shown);
			return -1;
		}
		// The save has to come before load_input_definition, which is given just an index and so
		// cannot see the working copies.
		save_input_definitions(state->sets, state->mouse_sets, shown, state->saved_layout);
		load_input_definition(shown);
		return 1;
	case iCANCEL:
	// A NONE from the modal loop is handled as Cancel.
	case NONE:
		set_current_keyboard_layout(state->saved_layout);
		return 0;
	case iSETS:
	{
		const int32_t chosen = get_string_list_selected_identifier(dialog, iSETS);
		if (chosen < 0 || chosen >= NUMBER_OF_INPUT_DEFINITION_SETS || chosen == shown) break;
		// The list already shows the new choice, so the selection is put back to the set whose
		// keys are still in the fields.
		if (duplicate)
		{
			select_string_list_by_identifier(dialog, iSETS, shown);
			break;
		}
		// The old set's edits were read at the top of the function, so the widgets can now be
		// overwritten with the new set.
		remembered_set_index = int16_t(chosen);
		setup_dialog_for_input_definition(dialog, *state, remembered_set_index);
		show_duplicate_status(dialog, *state, remembered_set_index);
		if (state->listed_count > 0) set_dialog_focus(dialog, iFIRST_KEY);
		break;
	}
	case iREVERT:
	{
		const int32_t selected = get_string_list_selected_identifier(dialog, iSETS);
		if (selected < 0 || selected >= NUMBER_OF_INPUT_DEFINITION_SETS)
		{
			log_message(VAEL_HERE, "assert: %s", "set_index>=0 && set_index<NUMBER_OF_INPUT_DEFINITION_SETS");
			break;
		}
		// Reverts the working copy alone; the stored set changes when OK saves, and Cancel drops
		// the revert.
		revert_input_definition_to_default(&state->sets[selected], &state->mouse_sets[selected], int16_t(selected));
		setup_dialog_for_input_definition(dialog, *state, int16_t(selected));
		show_duplicate_status(dialog, *state, remembered_set_index);
		break;
	}
	case iEDGE_SCROLLING:
	{
		const bool on = get_checkbox_state(dialog, iEDGE_SCROLLING);
		// The flag itself was read at the top; what is left is to let the dependent boxes follow
		// the tick immediately.
		for (int16_t dependent : {iTOP_CORNERS, iBOTTOM_CORNERS, iREVERSED}) bitmap_set_item_enabled(dialog, dependent, on);
		break;
	}
	default:
		break;
	}
	return -1;
}

// Frees the working copies and then the dialog; a null dialog is accepted. The remembered index is
// kept, so the next opening shows the same set.
void close_controls_dialog(dialog_data *dialog)
{
	controls_dialog_globals.reset();
	if (dialog) dispose_dialog(dialog);
}

int16_t get_controls_dialog_listed_count(void)
{
	return controls_dialog_globals ? controls_dialog_globals->listed_count : int16_t(0);
}

// NONE until the dialog has been opened successfully for the first time; afterwards it stays valid
// while the dialog is closed.
int16_t get_controls_dialog_shown_set(void)
{
	return remembered_set_index;
}

int16_t modal_control_prefs_dialog(void)
{
	dialog_data *dialog = open_controls_dialog();
	if (!dialog) return 0;
	int16_t result;
	// The loop's whole work is in the hit handler: -1 asks for another item, 0 or 1 ends the loop
	// and becomes the result.
	while ((result = controls_dialog_item_hit(dialog, modal_dialog(dialog))) == -1) {}
	close_controls_dialog(dialog);
	return result;
}

// The dialog saves or drops its own changes, so the panel has nothing to do on setup, teardown,
// commit or discard. An unknown verb halts.
bool controls_preferences_panel_handler(dialog_data *, int16_t verb, int16_t item)
{
	switch (verb)
	{
	case _panel_item_hit_verb:
		if (item == iCONFIGURE_CONTROLS) modal_control_prefs_dialog();
		break;
	case _panel_setup_verb:
	case _panel_teardown_verb:
	case _panel_commit_verb:
	case _panel_discard_verb:
		break;
	default:
		vhalt();
		break;
	}
	return true;
}
