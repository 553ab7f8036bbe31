// ingame_bars: see ingame_bars.h.
//
// The bars are drawn by the dialog engine with the other dialogs; "marking
// for redrawing" dirties the dialog for the software path and sets
// must_be_redrawn for the hardware path, which draws the bars only then.
// The control bar's command buttons are items 1 to 20 (row n-1 of the
// width's mapping table gives kind and art); inventory buttons are items 21
// to 30, made here when the key bindings ask for them.
#include "ingame_bars.h"

#include <cstdio>
#include <cstring>

#include "collections.h"
#include "console.h"
#include "console_overlays.h"
#include "dialog_services.h"
#include "dialogs.h"
#include "errors.h"
#include "fonts.h"
#include "game.h"
#include "game_preferences.h"
#include "ingame_dialogs.h"
#include "mesh.h"
#include "new_game.h"
#include "overhead_map.h"
#include "players.h"
#include "selection.h"
#include "selection_modes.h"
#include "services_shell.h"
#include "shell_screen.h"
#include "statistics.h"
#include "string_lists.h"
#include "tag_files.h"

namespace
{

constexpr tag STRING_LIST_GROUP_TAG = make_tag("stli");
constexpr tag INTERNAL_CONTROL_BAR_STRING_LIST_TAG = make_tag("incb");
constexpr tag DIFFICULTY_STRING_LIST_TAG = make_tag("indl");

enum
{
	_button_string_whisper = 0,
	_button_string_yell = 1,
	MAXIMUM_COMMAND_BUTTONS = 20,
	FIRST_INVENTORY_ITEM = _button_inv_none,
	FIRST_NAMED_INVENTORY_ITEM = _button_inv_none + 1,
	LAST_INVENTORY_ITEM = _button_inv_last,
	// With the inventory buttons on items 21 to 30, item 21 is "None" and items 22 to 30 are
	// entries 0 to 8, which makes nine entries.
	MAXIMUM_INVENTORY_ENTRIES = LAST_INVENTORY_ITEM - FIRST_NAMED_INVENTORY_ITEM + 1,
	INVENTORY_BUTTON_HEIGHT = 16,
	INVENTORY_NONE_BUTTON_WIDTH = 65,
	INVENTORY_TOP = 8,
	INVENTORY_NONE_LEFT = 8,
	// The "None" button covers 8 to 73, so the first named button starts 5 further on;
	// INVENTORY_GAP applies only between the named buttons.
	INVENTORY_FIRST_LEFT = 78,
	INVENTORY_GAP = 16,
	STATUS_TEXT_FLAGS = 112, // shadowed, wrapped, no half lines
	MAXIMUM_STATUS_STRING = 1024
};

// The row order must match the item numbers in the dialog of this width. The sequence numbers
// belong to that width's art: the staggered line is 4 here but 5 in the two wider tables, so rows
// cannot be copied across unchanged.
const control_bar_mapping button_mappings_640x480[] = {
	{_button_chat, 1}, {_button_stop, 1}, {_button_hold_ground, 1}, {_button_scatter, 1}, {_button_retreat, 1},
	{_button_special_ability, 1}, {_button_formation_short_line, 2}, {_button_formation_long_line, 3},
	{_button_formation_staggered_line, 4}, {_button_formation_box, 5}, {_button_formation_deep_encirclement, 6},
	{_button_formation_vanguard, 7}, {_button_formation_circle, 8},
};

const control_bar_mapping button_mappings_800x600[] = {
	{_button_chat, 1}, {_button_stop, 1}, {_button_hold_ground, 1}, {_button_scatter, 1}, {_button_retreat, 1},
	{_button_special_ability, 1}, {_button_ally, 1}, {_button_formation_short_line, 2}, {_button_formation_long_line, 3},
	{_button_formation_loose_line, 4}, {_button_formation_staggered_line, 5}, {_button_formation_box, 6},
	{_button_formation_rabble, 7}, {_button_formation_shallow_encirclement, 8}, {_button_formation_deep_encirclement, 9},
	{_button_formation_vanguard, 10}, {_button_formation_circle, 11},
};

// Items 2 to 4 are placeholders that keep the later buttons on their item numbers. They are hidden
// at set-up, and show_command_buttons keeps them hidden.
const control_bar_mapping button_mappings_1024x768[] = {
	{_button_chat, 1}, {_button_empty, 1}, {_button_empty, 1}, {_button_empty, 1}, {_button_stop, 1},
	{_button_hold_ground, 1}, {_button_scatter, 1}, {_button_retreat, 1}, {_button_special_ability, 1}, {_button_ally, 1},
	{_button_formation_short_line, 2}, {_button_formation_long_line, 3}, {_button_formation_loose_line, 4},
	{_button_formation_staggered_line, 5}, {_button_formation_box, 6}, {_button_formation_rabble, 7},
	{_button_formation_shallow_encirclement, 8}, {_button_formation_deep_encirclement, 9}, {_button_formation_vanguard, 10},
	{_button_formation_circle, 11},
};

static_assert(sizeof(button_mappings_640x480) / sizeof(button_mappings_640x480[0]) == 13);
static_assert(sizeof(button_mappings_800x600) / sizeof(button_mappings_800x600[0]) == 17);
// Twenty is the ceiling because item 21 is already the first inventory button; one more command
// row would make the two ranges overlap.
static_assert(sizeof(button_mappings_1024x768) / sizeof(button_mappings_1024x768[0]) == MAXIMUM_COMMAND_BUTTONS);

const rgb_color caption_white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
const rgb_color highlight = {0xFFFF, 0xFFFF, 0x7777, 0};

// All state of both bars lives in this one object. The last_ fields hold what was seen at the
// previous update, so that the per-tick updates can act on a difference only.
struct bars_globals_data
{
	control_bar_data control_bar;
	status_bar_data status_bar;
	// What the control bar last saw; kept across maps.
	bool last_shift_down;
	bool last_ally_enabled;
	bool last_transparency;
	// The inventory as last shown.
	int16_t last_inventory_count;
	int16_t last_inventory_selected;
	// What the status bar last saw; reset on each map's first tick.
	int16_t last_rasterizer_code;
	int16_t last_visible;
	bool last_status_transparency;
};

// Filled by position. The -1 in last_inventory_count matches no real count, so the first refresh
// with items counts as a change.
bars_globals_data bars = {
	{nullptr, 0, 0, 66, NONE, 0, nullptr, NONE},
	{nullptr, STATUS_BAR_HEIGHT, 0, NONE, false, false},
	false, false, false, -1, -1, NONE, -1, false,
};

void mark_for_redrawing(dialog_data *dialog)
{
	if (!dialog) return;
	set_dialog_dirty(dialog);
	dialog->must_be_redrawn = true;
}

bool network_game(void)
{
	return game && game->type == _game_type_networked;
}

bool replay_game(void)
{
	return game && game->type == _game_type_replay;
}

bool transparency_preference(void)
{
	return (shell_game_preferences_flags() & _game_pref_use_transparency_flag) != 0;
}

bool console_taking_text(void)
{
	return console_input_state() == _console_input_active;
}

const team_data *local_team(void)
{
	return local_player_team_index >= 0 ? get_team_data(local_player_team_index) : nullptr;
}

// The resolution already chosen for the interface wins, and the screen width is only the fallback.
// The result can be null; the set-up functions then make no dialog.
const resolution_data *layout_row(void)
{
	return active_screen.gui_resolution ? active_screen.gui_resolution : gui_resolution_for_width(active_screen.resolution_width);
}

int16_t collection_of(tag collection_tag)
{
	return collection_tag ? try_and_get_collection_index(collection_tag) : int16_t(NONE);
}

// The dialog when its tag is there; none (and nothing else happens) otherwise.
dialog_data *new_bar_dialog(tag dialog_tag, dialog_handler_proc handler, dialog_inhibition_proc inhibitor)
{
	if (!dialog_tag || !tag_file_exists(DIALOG_GROUP_TAG, dialog_tag)) return nullptr;
	return new_dialog(dialog_tag, handler, inhibitor, -1, _dialog_has_bevel_flag | _dialog_is_centered_flag);
}

// The handlers and updates ask this before touching an item, because a layout may lack some items
// and the inventory buttons exist only when they were made. A null dialog also gives false.
bool item_exists(dialog_data *dialog, int16_t item)
{
	return dialog && find_control(dialog, item);
}

void set_no_delay(dialog_data *dialog, int16_t item)
{
	if (control_data *control = find_control(dialog, item)) control->flags |= _control_has_no_delay_flag;
}

// Shows or hides an item; true when that changed it.
bool show_item(dialog_data *dialog, int16_t item, bool visible)
{
	// A missing item reports no change, the same as one already in the wanted state, so callers
	// can gather the results with |= and redraw only when needed.
	if (!item_exists(dialog, item) || bitmap_get_item_visible(dialog, item) == visible) return false;
	bitmap_set_item_visible(dialog, item, visible);
	return true;
}

void enable_item(dialog_data *dialog, int16_t item, bool enabled)
{
	if (item_exists(dialog, item)) bitmap_set_item_enabled(dialog, item, enabled);
}

const char *control_bar_string(int16_t index)
{
	if (bars.control_bar.string_list_index == NONE) return nullptr;
	return get_string_from_list(int16_t(bars.control_bar.string_list_index), index);
}

void set_chat_caption(int16_t string_index)
{
	const char *caption = control_bar_string(string_index);
	// The chat button is item 1 in all three mapping tables, which is why the number is fixed
	// here. Without a string list the caption stays as it was.
	if (caption) set_button_control_name(bars.control_bar.dialog, 1, caption);
}

// Gives NONE for anything outside the current table, such as item 14 in the 13-button layout or an
// inventory item, so callers may pass any item number.
int16_t button_type(int16_t item)
{
	if (item < 1 || item > bars.control_bar.number_of_buttons || !bars.control_bar.button_mappings) return NONE;
	return bars.control_bar.button_mappings[item - 1].type;
}

// The ally rule: a network game that is not cooperative, the local team in
// it and not eliminated, and more than one other team with players.
bool ally_allowed(void)
{
	// network_game() has to come first: it proves that `game` is not null before its option flags
	// are read.
	if (!network_game() || (game->option_flags & _game_option_cooperative_flag)) return false;
	const team_data *team = local_team();
	if (!team || (team->flags & _team_has_been_eliminated_flag)) return false;
	int16_t others = 0;
	for (int16_t t = 0; t < get_number_of_teams(); ++t)
	{
		const team_data *other = get_team_data(t);
		// Only the player count matters, so an eliminated team that still has players is counted.
		// With two teams there is one other and the button stays off; with three populated teams
		// there are two others and it is allowed.
		if (t != local_player_team_index && other && other->number_of_players > 0) ++others;
	}
	return others > 1;
}

bool inventory_flag(void)
{
	const input_definition *definition = get_input_definition();
	return definition && (definition->flags & _input_definition_control_bar_inventory_flag);
}

void show_command_buttons(bool visible)
{
	dialog_data *dialog = bars.control_bar.dialog;
	for (int16_t item = 1; item <= bars.control_bar.number_of_buttons; ++item)
		show_item(dialog, item, visible && button_type(item) != _button_empty);
}

void hide_inventory_buttons(void)
{
	for (int16_t item = FIRST_INVENTORY_ITEM; item <= LAST_INVENTORY_ITEM; ++item) show_item(bars.control_bar.dialog, item, false);
}

// Inventory items are understood only while the bar is in mode 2 with its inventory shown; every
// other item is looked up in the mapping table. NONE is ignored before the bar is touched.
void control_bar_handler(dialog_data *dialog, int16_t item)
{
	if (item == NONE) return;
	control_bar_data &bar = bars.control_bar;
	if (bar.visible == 2 && bar.inv_visible && item >= FIRST_INVENTORY_ITEM && item <= LAST_INVENTORY_ITEM)
	{
		const bool shift = key_down(_key_shift);
		// "None" is passed as 9, one past the last entry index, while item 22 gives 0 and item 30
		// gives 8. The refresh right after it moves the highlight without waiting for the next
		// tick.
		set_selection_inventory(item == FIRST_INVENTORY_ITEM ? int16_t(MAXIMUM_INVENTORY_ENTRIES) : int16_t(item - FIRST_NAMED_INVENTORY_ITEM),
			shift);
		refresh_inventory_buttons();
	}
	else
	{
		const int16_t type = button_type(item);
		switch (type)
		{
		case _button_chat: enable_chatting(); break;
		case _button_stop: stop_selected_units(); break;
		case _button_hold_ground: make_selected_units_hold_ground(); break;
		case _button_scatter: scatter_selected_units(); break;
		case _button_retreat: retreat_selected_units(); break;
		case _button_special_ability: make_selected_units_use_special_ability(); break;
		case _button_ally: selection_ally(); break;
		default:
			// Relies on the formation buttons forming one unbroken run of the enum in the order of
			// the formation numbers: the short line gives 0 and each later button its distance
			// from it. A value inserted in the run would shift the formations behind it.
			if (type >= _button_formation_short_line && type <= _button_formation_circle)
				assign_formation_to_selection(int16_t(type - _button_formation_short_line));
			break;
		}
	}
	if (bar.visible) mark_for_redrawing(dialog);
}

// ---------------------------------------------------------------- status bar

int16_t status_collection(void)
{
	return bars.status_bar.collection_index;
}

// Columns 0 to 3 of the colour sequence serve the name, the description, the scoring line and the
// rules, in that order. White is used when the bar has no collection.
rgb_color status_color(int16_t column)
{
	rgb_color color = caption_white;
	if (status_collection() != NONE) get_rgb_color_from_sequence(status_collection(), _status_bar_elements_sequence_colors, column, &color);
	return color;
}

void status_bar_missing(void)
{
	log_message(VAEL_HERE, "assert: %s", "status_bar.status_bar");
}

// The pause and help buttons are pressed through the dialog, as a click would be, so button state
// and handler stay together. Without a status bar the press is logged and dropped.
void press_status_item(int16_t item)
{
	dialog_data *dialog = bars.status_bar.status_bar;
	if (!dialog)
	{
		status_bar_missing();
		return;
	}
	press_item(dialog, nullptr, item);
}

void set_map_button(void)
{
	dialog_data *dialog = bars.status_bar.status_bar;
	if (!item_exists(dialog, _map_item)) return;
	set_button_control_shape(dialog, _map_item, status_collection(), _status_bar_elements_sequence_up_facing_map_arrow);
	set_button_control_state(dialog, _map_item, bars.status_bar.map_visible ? 1 : 0);
}

// Runs as the effect of the map button. map_visible is the truth here: it is flipped first, and
// the button's state is then set from it.
void toggle_overhead_map(void)
{
	status_bar_data &bar = bars.status_bar;
	bar.map_visible = !bar.map_visible;
	set_map_button();
	if (bar.map_visible)
	{
		set_overhead_map_visibility(true);
	}
	else
	{
		// Sketching must not outlive the map it draws on, so a pressed sketch button is released
		// and the mode ended before the map is hidden.
		if (item_exists(bar.status_bar, _sketch_item) && get_button_control_state(bar.status_bar, _sketch_item))
		{
			set_button_control_state(bar.status_bar, _sketch_item, 0);
			change_sketch_mode(false);
		}
		set_overhead_map_visibility(false);
	}
}

void status_bar_handler(dialog_data *dialog, int16_t item)
{
	switch (item)
	{
	case _pause_item:
		// For the pause, sketch and help buttons the handler reads the button's own state and
		// follows it: on opens or starts, off closes or stops.
		if (get_button_control_state(dialog, _pause_item)) open_quit_dialog();
		else close_quit_dialog();
		break;
	case _name_item: rename_current_selection(); break;
	case _portrait_frame_item: point_observer_at_current_selection(); break;
	case _map_item: toggle_overhead_map(); break;
	case _eraser_item: erase_local_sketch_points(); break;
	case _sketch_item:
	{
		const bool on = get_button_control_state(dialog, _sketch_item) != 0;
		// Sketching needs an open map. It is opened by pressing the map button, not by setting the
		// flag, so that map_visible, the button and the map itself all change through
		// toggle_overhead_map.
		if (on && !bars.status_bar.map_visible) press_item(dialog, nullptr, _map_item);
		change_sketch_mode(on);
		break;
	}
	case _help_item:
		if (get_button_control_state(dialog, _help_item)) open_game_hints_dialog(game && game->type == _game_type_local);
		else close_game_hints_dialog();
		break;
	default: break;
	}
}

// Called only at set-up, so the line stays the same for the whole map. The form is the scoring,
// two spaces and the difficulty in brackets; a missing difficulty leaves the brackets empty.
void set_game_scoring_text(dialog_data *dialog)
{
	if (!item_exists(dialog, _game_scoring_item)) return;
	const char *scoring = get_game_scoring_string();
	const int16_t difficulties =
		tag_file_exists(STRING_LIST_GROUP_TAG, DIFFICULTY_STRING_LIST_TAG) ? string_list_tag_to_string_index(DIFFICULTY_STRING_LIST_TAG) : int16_t(NONE);
	const char *difficulty = difficulties != NONE && game ? get_string_from_list(difficulties, game->difficulty_level) : nullptr;
	char text[MAXIMUM_STATUS_STRING];
	snprintf(text, sizeof(text), "%s  (%s)", scoring ? scoring : "", difficulty ? difficulty : "");
	set_bitmap_dialog_static_item_text(dialog, _game_scoring_item, text);
	const rgb_color color = status_color(2);
	set_dialog_static_item_text_appearance(dialog, _game_scoring_item, get_interface_font_index(0), _font_style_bold, &color,
		_draw_string_shadow_flag);
}

// The portrait as art of item 4; false when there is none.
bool set_portrait(dialog_data *dialog)
{
	if (!item_exists(dialog, _portrait_frame_item)) return false;
	int16_t collection = NONE, sequence = NONE;
	const rgb_color *colors = nullptr;
	// When no portrait is found, both collection and sequence are passed on as NONE, which takes
	// the previous unit's art off the button. The frame is set either way, and the result tells
	// callers whether to show the item.
	if (!get_selection_portrait(&collection, &sequence, &colors)) collection = NONE;
	set_button_control_shape(dialog, _portrait_frame_item, collection, collection == NONE ? int16_t(NONE) : sequence);
	if (collection != NONE && colors) set_button_control_replacement_colors(dialog, _portrait_frame_item, colors);
	set_button_control_frame_shape(dialog, _portrait_frame_item, status_collection(), _status_bar_elements_sequence_portrait_frame);
	return collection != NONE;
}

bool rules_item_allowed(void)
{
	return network_game() && game->scoring != _game_scoring_custom;
}

// Copies the current selection into the status bar's items and then decides which of them are
// visible. It runs from shell_update_status_bar when the selection has changed, even while the bar
// is hidden, so the contents are current when it appears.
void take_selection(dialog_data *dialog)
{
	status_bar_data &bar = bars.status_bar;
	if (bar.visible) mark_for_redrawing(dialog);
	char text[MAXIMUM_STATUS_STRING];
	if (item_exists(dialog, _name_item))
	{
		set_status_data_random_seed(dialog, _name_item, get_selection_random_seed());
		get_selection_name_string(text, sizeof(text));
		set_status_data_name(dialog, _name_item, text);
		get_selection_type_string(text, sizeof(text));
		set_status_data_type(dialog, _name_item, text);
		int16_t experience = 0, battles = 0, allegiance = NONE;
		get_selection_experience(&experience, &battles, &allegiance);
		set_status_data_experience(dialog, _name_item, experience, battles, allegiance);
		int16_t count = 0, collection = NONE, sequence = NONE, shading = NONE;
		get_selection_ammunition(&count, &collection, &sequence, &shading);
		set_status_data_ammunition(dialog, _name_item, count, collection, sequence, shading);
		// Mind the argument order: the ammunition call takes the count first, while the item calls
		// take it last. All are plain int16_t values, so a mix-up would compile.
		get_selection_item(&collection, &sequence, &shading, &count);
		set_status_data_item(dialog, _name_item, collection, sequence, shading, count);
	}
	if (item_exists(dialog, _description_item))
	{
		get_selection_description_string(text, sizeof(text));
		set_bitmap_dialog_static_item_text(dialog, _description_item, text);
	}
	// The portrait decides, not the selection as such. With one, the name, description and
	// portrait are shown; without one, the scoring line takes their place, joined by the rules
	// when they are allowed. The two groups are not shown together.
	const bool selected = set_portrait(dialog);
	show_item(dialog, _name_item, selected);
	show_item(dialog, _description_item, selected);
	show_item(dialog, _portrait_frame_item, selected);
	show_item(dialog, _game_scoring_item, !selected);
	show_item(dialog, _game_rules_item, !selected && rules_item_allowed());
}

// This step can hide the rules item but does not show it; showing is left to take_selection, which
// knows whether a portrait occupies the space. The text is stored even while the item is hidden.
void take_mission_text(dialog_data *dialog)
{
	if (!item_exists(dialog, _game_rules_item)) return;
	if (!network_game())
	{
		show_item(dialog, _game_rules_item, false);
	}
	else if (game->scoring == _game_scoring_custom)
	{
		show_item(dialog, _game_rules_item, false);
	}
	const char *text = get_console_mission_text();
	set_bitmap_dialog_static_item_text(dialog, _game_rules_item, text ? text : "");
}

} // namespace

// ---------------------------------------------------------------- the control bar

const control_bar_data *get_control_bar(void)
{
	return &bars.control_bar;
}

const status_bar_data *get_status_bar(void)
{
	return &bars.status_bar;
}

const control_bar_mapping *control_bar_mappings_for_width(int16_t width, int16_t *count, int16_t *button_width)
{
	// The limits are exclusive: 799 gives 13 buttons, 800 and 1023 give 17, and 1024 gives 20 with
	// the wider 95 size. Both output pointers are written without a test and must not be null.
	if (width < 800)
	{
		*count = int16_t(sizeof(button_mappings_640x480) / sizeof(button_mappings_640x480[0]));
		*button_width = 66;
		return button_mappings_640x480;
	}
	if (width < 1024)
	{
		*count = int16_t(sizeof(button_mappings_800x600) / sizeof(button_mappings_800x600[0]));
		*button_width = 66;
		return button_mappings_800x600;
	}
	*count = MAXIMUM_COMMAND_BUTTONS;
	*button_width = 95;
	return button_mappings_1024x768;
}

// The strings and the mapping table are set before the dialog is made, since the handler and
// button_type depend on them. The bar starts hidden; it appears only through a later
// set_control_bar_visibility.
void shell_initialize_control_bar_for_new_map(void)
{
	control_bar_data &bar = bars.control_bar;
	bar.string_list_index = tag_file_exists(STRING_LIST_GROUP_TAG, INTERNAL_CONTROL_BAR_STRING_LIST_TAG)
		? int32_t(string_list_tag_to_string_index(INTERNAL_CONTROL_BAR_STRING_LIST_TAG))
		: int32_t(NONE);
	const resolution_data *row = layout_row();
	bar.button_mappings = control_bar_mappings_for_width(active_screen.resolution_width, &bar.number_of_buttons, &bar.button_width);
	bar.visible = 0;
	bar.inv_visible = 0;
	bar.collection_index = row ? collection_of(row->control_bar_collection) : int16_t(NONE);
	bar.dialog = row ? new_bar_dialog(row->control_bar_dialog, control_bar_handler, nullptr) : nullptr;
	// From here on each step needs the dialog. A layout without one leaves a null pointer, which
	// the update and visibility functions take as no bar.
	if (!bar.dialog) return;
	set_dialog_visible(bar.dialog, false);

	rectangle2d screen, bounds;
	shell_get_game_screen_bounds(&screen);
	get_dialog_bounds(bar.dialog, &bounds);
	// Only top and bottom are replaced, which ties the bar to the lower screen edge at a fixed
	// height; left and right stay as the dialog has them.
	bounds.top = int16_t(screen.bottom - CONTROL_BAR_HEIGHT);
	bounds.bottom = screen.bottom;
	move_dialog(bar.dialog, &bounds);

	const team_data *team = local_team();
	for (int16_t item = 1; item <= bar.number_of_buttons; ++item)
	{
		if (!item_exists(bar.dialog, item)) continue;
		const control_bar_mapping &mapping = bar.button_mappings[item - 1];
		set_button_control_shape(bar.dialog, item, bar.collection_index, mapping.sequence_index);
		set_button_control_text_color(bar.dialog, item, &caption_white);
		set_no_delay(bar.dialog, item);
		set_button_transparency(bar.dialog, item, 0);
		switch (mapping.type)
		{
		case _button_ally: enable_item(bar.dialog, item, ally_allowed()); break;
		case _button_empty: show_item(bar.dialog, item, false); break;
		case _button_chat:
			enable_item(bar.dialog, item, network_game() && team);
			// A player without teammates has nobody to whisper to, so the caption is set once to
			// yell. With two or more on the team the update switches it with the shift key.
			if (!team || team->number_of_players <= 1) set_chat_caption(_button_string_yell);
			break;
		default: break;
		}
	}
	// Stores what the buttons were just given, so that the first update does not take it for a
	// change.
	bars.last_ally_enabled = ally_allowed();

	if (inventory_flag())
	{
		for (int16_t item = FIRST_INVENTORY_ITEM; item <= LAST_INVENTORY_ITEM; ++item)
		{
			rectangle2d button;
			char caption[16];
			if (item == FIRST_INVENTORY_ITEM)
			{
				button = {INVENTORY_TOP, INVENTORY_NONE_LEFT, INVENTORY_TOP + INVENTORY_BUTTON_HEIGHT, INVENTORY_NONE_LEFT + INVENTORY_NONE_BUTTON_WIDTH};
				snprintf(caption, sizeof(caption), "None");
			}
			else
			{
				// With 66-wide buttons each step is 82, so item 24 runs from 78 + 2 * 82 = 242 to
				// 308. With 95-wide buttons the step is 111 and the same item runs from 300 to
				// 395.
				const int16_t left = int16_t(INVENTORY_FIRST_LEFT + (item - FIRST_NAMED_INVENTORY_ITEM) * (bar.button_width + INVENTORY_GAP));
				button = {INVENTORY_TOP, left, INVENTORY_TOP + INVENTORY_BUTTON_HEIGHT, int16_t(left + bar.button_width)};
				snprintf(caption, sizeof(caption), "Item %d", item - FIRST_NAMED_INVENTORY_ITEM + 1);
			}
			new_unpressed_control(bar.dialog, DIALOG_BUTTON_TAG, item, &button, caption);
			set_button_transparency(bar.dialog, item, 0);
			set_no_delay(bar.dialog, item);
			enable_item(bar.dialog, item, true);
			// The buttons are made hidden; refresh_inventory_buttons shows as many as the
			// selection has entries.
			show_item(bar.dialog, item, false);
		}
	}
	bars.last_inventory_count = bars.last_inventory_selected = -1;

	set_dialog_background(bar.dialog, bar.collection_index, 0);
	set_dialog_visible(bar.dialog, bar.visible != 0);
	mark_for_redrawing(bar.dialog);
}

// Clearing the pointer matters as much as the disposal: the other functions test it to learn
// whether a bar exists between maps.
void shell_dispose_control_bar_from_old_map(void)
{
	if (bars.control_bar.dialog) dispose_dialog(bars.control_bar.dialog);
	bars.control_bar.dialog = nullptr;
	bars.control_bar.visible = 0;
	bars.control_bar.inv_visible = 0;
}

void shell_update_control_bar(void)
{
	control_bar_data &bar = bars.control_bar;
	if (!bar.dialog || !bar.visible) return;
	bool changed = false;
	const team_data *team = local_team();
	// Shift changes the caption only for a player with teammates, and not while the console takes
	// text, or typing a capital letter would flip the button.
	if (!bar.inv_visible && network_game() && team && team->number_of_players >= 2 && !console_taking_text())
	{
		const bool shift = key_down(_key_shift);
		if (shift != bars.last_shift_down)
		{
			bars.last_shift_down = shift;
			set_chat_caption(shift ? _button_string_yell : _button_string_whisper);
			changed = true;
		}
	}
	// Checked on each update because the answer can change during play, for instance when the
	// local team is eliminated or another team loses its last player.
	const bool ally = ally_allowed();
	if (ally != bars.last_ally_enabled)
	{
		bars.last_ally_enabled = ally;
		for (int16_t item = 1; item <= bar.number_of_buttons; ++item)
			if (button_type(item) == _button_ally) enable_item(bar.dialog, item, ally);
		changed = true;
	}
	if (changed) mark_for_redrawing(bar.dialog);
	if (bar.inv_visible && inventory_flag() && refresh_inventory_buttons()) mark_for_redrawing(bar.dialog);
	// Only the software rasterizer gets a redraw here when the transparency preference changes.
	// The remembered value is left alone under another one, so a change made there is noticed
	// after a switch to software.
	if (get_rasterizer_code() == _rasterizer_software && transparency_preference() != bars.last_transparency)
	{
		bars.last_transparency = transparency_preference();
		mark_for_redrawing(bar.dialog);
	}
}

// Takes 0 for hidden, 1 for the command buttons and 2 for the inventory. Films, players without a
// team and a request for the present mode are turned away before anything changes, the preference
// included.
void set_control_bar_visibility(int16_t visible)
{
	control_bar_data &bar = bars.control_bar;
	if (!bar.dialog || replay_game() || local_player_team_index < 0 || visible == bar.visible) return;
	set_dialog_visible(bar.dialog, visible != 0);
	bar.visible = visible;
	game_preferences_data *preferences = get_game_preferences();
	// Any non-zero mode sets the same flag, so the preference remembers that the bar was shown but
	// not which set of buttons it had. The record is changed in memory only.
	if (visible) preferences->flags |= _game_pref_control_bar_visible_flag;
	else preferences->flags &= ~uint32_t(_game_pref_control_bar_visible_flag);
	if (inventory_flag())
	{
		const bool was_inventory = bar.inv_visible != 0;
		bar.inv_visible = visible == 2;
		if (bar.inv_visible)
		{
			show_command_buttons(false);
			// The remembered inventory is discarded, so the refresh that follows treats the
			// current one as new and shows its buttons again.
			bars.last_inventory_count = bars.last_inventory_selected = -1;
			refresh_inventory_buttons();
		}
		else if (was_inventory)
		{
			// Also runs when the bar goes from inventory to hidden, so the command buttons are
			// already back in place when it is next shown in mode 1.
			hide_inventory_buttons();
			show_command_buttons(true);
		}
	}
	mark_for_redrawing(bar.dialog);
}

bool control_bar_visible(rectangle2d *bounds)
{
	const control_bar_data &bar = bars.control_bar;
	// The bounds are written only for a shown bar; when the result is false, the caller's
	// rectangle is as it was.
	if (bar.visible && bounds && bar.dialog)
	{
		rectangle2d screen, dialog;
		shell_get_game_screen_bounds(&screen);
		get_dialog_bounds(bar.dialog, &dialog);
		*bounds = {int16_t(screen.bottom - CONTROL_BAR_HEIGHT), dialog.left, screen.bottom, dialog.right};
	}
	return bar.visible != 0;
}

// Brings captions, highlight and visibility in line with the selection's inventory. It does
// nothing outside inventory mode, and the result tells whether anything differed from what was
// shown.
bool refresh_inventory_buttons(void)
{
	dialog_data *dialog = bars.control_bar.dialog;
	if (!dialog || !bars.control_bar.inv_visible) return false;
	// The selection keeps its inventory only as last built: build it for the
	// units selected now, or the buttons show the items of an older selection.
	const selection_inventory_data *inventory = get_selection_inventory_types();
	const int16_t count = inventory ? inventory->count : int16_t(0);
	// With nothing to carry, even the "None" button goes. Storing 0 makes the next non-empty
	// inventory count as a change.
	if (count <= 0)
	{
		bool changed = false;
		for (int16_t item = FIRST_INVENTORY_ITEM; item <= LAST_INVENTORY_ITEM; ++item) changed |= show_item(dialog, item, false);
		bars.last_inventory_count = 0;
		if (changed) mark_for_redrawing(dialog);
		return changed;
	}
	const int16_t selected = inventory->selected;
	bool changed = count != bars.last_inventory_count || selected != bars.last_inventory_selected;
	bars.last_inventory_count = count;
	bars.last_inventory_selected = selected;
	changed |= show_item(dialog, FIRST_INVENTORY_ITEM, true);
	enable_item(dialog, FIRST_INVENTORY_ITEM, true);
	// A selected value of NONE lights the "None" button; otherwise the button whose entry equals
	// it is lit in the loop below.
	set_button_control_text_color(dialog, FIRST_INVENTORY_ITEM, selected == NONE ? &highlight : &caption_white);
	for (int16_t entry = 0; entry < MAXIMUM_INVENTORY_ENTRIES; ++entry)
	{
		const int16_t item = int16_t(FIRST_NAMED_INVENTORY_ITEM + entry);
		if (!item_exists(dialog, item)) continue;
		// Entries past the count are hidden: with a count of 3, items 22 to 24 stay and 25 to 30
		// go. A count above nine still fills only the nine buttons.
		if (entry >= count)
		{
			changed |= show_item(dialog, item, false);
			continue;
		}
		const char *name = get_selection_inventory_string(entry);
		char caption[256];
		if (name && name[0]) snprintf(caption, sizeof(caption), "%s", name);
		else snprintf(caption, sizeof(caption), "Item %d", entry);
		char shown[256] = {};
		get_button_control_name(dialog, item, shown, sizeof(shown));
		// The caption is compared first, so an unchanged name neither rewrites the button nor
		// reports a change to the caller.
		if (strcmp(shown, caption) != 0)
		{
			set_button_control_name(dialog, item, caption);
			changed = true;
		}
		changed |= show_item(dialog, item, true);
		enable_item(dialog, item, true);
		set_button_control_text_color(dialog, item, entry == selected ? &highlight : &caption_white);
	}
	set_dialog_dirty(dialog);
	mark_for_redrawing(dialog);
	return changed;
}

// The result can be dropped because the refresh marks the dialog for redrawing itself.
void shell_update_inventory_buttons(void)
{
	refresh_inventory_buttons();
}

void show_control_bar_dialog(bool visible)
{
	// Hides the dialog for a while without touching bar.visible or the preference. Asking for true
	// therefore brings back only a bar that was on before.
	if (bars.control_bar.dialog) set_dialog_visible(bars.control_bar.dialog, visible && bars.control_bar.visible);
}

dialog_data *shell_get_control_bar_dialog(void)
{
	return bars.control_bar.dialog;
}

// ---------------------------------------------------------------- the status bar

void shell_initialize_status_bar_for_new_map(void)
{
	status_bar_data &bar = bars.status_bar;
	const resolution_data *row = layout_row();
	bar.visible = 0;
	bar.map_visible = false;
	// Tells the first update of this map to open the overhead map and to forget what the bar last
	// saw on the previous one.
	bar.map_initially_opened = false;
	// The selection's line ('STAT') finds the collection as it is made.
	bar.collection_index = row ? collection_of(row->status_bar_collection) : int16_t(NONE);
	bar.status_bar = row ? new_bar_dialog(row->status_bar_dialog, status_bar_handler, status_bar_dialog_inhibitor_proc) : nullptr;
	dialog_data *dialog = bar.status_bar;
	if (!dialog) return;
	mark_for_redrawing(dialog);

	if (item_exists(dialog, _portrait_frame_item))
	{
		rectangle2d bounds;
		get_dialog_item_bounds(dialog, _portrait_frame_item, &bounds);
		set_button_control_original_bounds(dialog, _portrait_frame_item, &bounds);
		set_no_delay(dialog, _portrait_frame_item);
		set_button_control_shape(dialog, _portrait_frame_item, NONE, NONE);
	}
	const struct
	{
		int16_t item, sequence;
	} art[] = {
		{_pause_item, _status_bar_elements_sequence_pause_button},
		{_help_item, _status_bar_elements_sequence_help_button},
		{_eraser_item, _status_bar_elements_sequence_eraser_button},
		{_sketch_item, _status_bar_elements_sequence_sketch_button},
	};
	for (const auto &entry : art)
		if (item_exists(dialog, entry.item)) set_button_control_shape(dialog, entry.item, bar.collection_index, entry.sequence);
	// Without the overhead map option, or without a game, the button gets a transparency of 43690
	// instead of 0. Only its look is changed here; the item is not disabled.
	if (item_exists(dialog, _map_item))
		set_button_transparency(dialog, _map_item, (game && (game->option_flags & _game_option_allow_overhead_map_flag)) ? 0 : 43690);
	set_dialog_cancel_item(dialog, _pause_item);
	// Sketching belongs to network games, so both of its buttons are hidden elsewhere.
	if (!network_game())
	{
		show_item(dialog, _eraser_item, false);
		show_item(dialog, _sketch_item, false);
	}

	set_game_scoring_text(dialog);
	const rgb_color rules = status_color(3), description = status_color(1), name = status_color(0);
	if (item_exists(dialog, _game_rules_item))
		set_dialog_static_item_text_appearance(dialog, _game_rules_item, get_interface_font_index(0), _font_style_plain, &rules, STATUS_TEXT_FLAGS);
	if (item_exists(dialog, _description_item))
		set_dialog_static_item_text_appearance(dialog, _description_item, get_interface_font_index(0), _font_style_plain, &description,
			STATUS_TEXT_FLAGS);
	// Comes after map_visible was cleared above, so the button starts in the closed state.
	set_map_button();
	if (item_exists(dialog, _portrait_frame_item))
		set_button_control_frame_shape(dialog, _portrait_frame_item, bar.collection_index, _status_bar_elements_sequence_portrait_frame);
	if (item_exists(dialog, _name_item)) set_status_data_color(dialog, _name_item, &name);
	set_dialog_background(dialog, bar.collection_index, _status_bar_elements_sequence_background);

	// A negative height selects the standard one. The dialog must exist by now, or only the number
	// would be stored and nothing moved.
	set_status_bar_height(-1);
	set_dialog_visible(dialog, bar.visible != 0);
}

void shell_dispose_status_bar_from_old_map(void)
{
	// The hints and quit dialogs belong to the map's game.
	close_ingame_dialogs();
	if (bars.status_bar.status_bar) dispose_dialog(bars.status_bar.status_bar);
	bars.status_bar.status_bar = nullptr;
	bars.status_bar.visible = 0;
	bars.status_bar.map_visible = false;
}

void shell_update_status_bar(void)
{
	status_bar_data &bar = bars.status_bar;
	dialog_data *dialog = bar.status_bar;
	if (!dialog) return;
	// Runs once per map, on its first update. The overhead map is opened unless the mesh asks to
	// leave it closed; without a mesh header it is opened too.
	if (!bar.map_initially_opened)
	{
		const mesh_header *header = get_mesh_header();
		if (!(header && (header->flags & _mesh_leaves_overhead_map_closed_flag))) shell_push_overhead_map_button(1);
		bar.map_initially_opened = true;
		bars.last_rasterizer_code = NONE;
		// Neither -1 nor the reversed transparency on the next line can equal the present state,
		// so the comparison below is sure to differ and the portrait is set on the first tick.
		bars.last_visible = -1;
		bars.last_status_transparency = !transparency_preference();
	}
	if (get_rasterizer_code() != bars.last_rasterizer_code || bar.visible != bars.last_visible ||
		transparency_preference() != bars.last_status_transparency)
	{
		bars.last_rasterizer_code = get_rasterizer_code();
		bars.last_visible = bar.visible;
		bars.last_status_transparency = transparency_preference();
		// set_portrait runs first, and its result decides whether the item is shown, so a bar
		// without a selection does not keep an empty frame.
		show_item(dialog, _portrait_frame_item, set_portrait(dialog));
	}
	if (selection_changed()) take_selection(dialog);
	// The dirty mark is cleared only after the text was taken. It is cleared even if the layout
	// has no rules item, so the text is not fetched again each tick.
	if (console_mission_text_is_dirty())
	{
		take_mission_text(dialog);
		set_console_mission_text_dirty(false);
	}
}

void set_status_bar_visibility(bool visible)
{
	status_bar_data &bar = bars.status_bar;
	if (!bar.status_bar) return;
	// While the unit trading dialog is up, neither the bar nor the preference changes; the request
	// is not remembered, and only the redraw below happens.
	if (!unit_trading_dialog_visible(nullptr))
	{
		set_dialog_visible(bar.status_bar, visible);
		bar.visible = visible;
		game_preferences_data *preferences = get_game_preferences();
		if (visible) preferences->flags |= _game_pref_status_bar_visible_flag;
		else preferences->flags &= ~uint32_t(_game_pref_status_bar_visible_flag);
	}
	mark_for_redrawing(bar.status_bar);
}

bool shell_status_bar_visible(rectangle2d *bounds)
{
	const status_bar_data &bar = bars.status_bar;
	// The bounds run from the top of the screen down to the stored height, and are written only
	// when the bar exists and is shown.
	if (bar.visible && bounds && bar.status_bar)
	{
		rectangle2d dialog;
		get_dialog_bounds(bar.status_bar, &dialog);
		*bounds = {0, dialog.left, bar.height, dialog.right};
	}
	return bar.status_bar && bar.visible;
}

void set_status_bar_height(int16_t height)
{
	status_bar_data &bar = bars.status_bar;
	// The height is kept even without a dialog. With one, the bar is pinned to the top edge and
	// only its lower edge moves.
	bar.height = height < 0 ? int16_t(STATUS_BAR_HEIGHT) : height;
	if (!bar.status_bar) return;
	rectangle2d bounds;
	get_dialog_bounds(bar.status_bar, &bounds);
	bounds.top = 0;
	bounds.bottom = bar.height;
	move_dialog(bar.status_bar, &bounds);
}

void shell_push_overhead_map_button(int16_t mode)
{
	dialog_data *dialog = bars.status_bar.status_bar;
	if (!dialog)
	{
		status_bar_missing();
		return;
	}
	// Mode 1 only opens and mode 2 only closes, so repeating them has no effect; other values
	// toggle. The press then goes through toggle_overhead_map, which also ends sketching when the
	// map closes.
	if ((mode == 1 && bars.status_bar.map_visible) || (mode == 2 && !bars.status_bar.map_visible)) return;
	press_item(dialog, nullptr, _map_item);
}

void push_pause_button(void)
{
	press_status_item(_pause_item);
}

void shell_push_help_button(void)
{
	press_status_item(_help_item);
}

// Shows string 1 of the mesh's description list. If the header, the list or the string is missing,
// the text is emptied, so an older description does not stay. The item's visibility is left as it
// is.
void shell_show_status_map_description(void)
{
	dialog_data *dialog = bars.status_bar.status_bar;
	if (!item_exists(dialog, _description_item)) return;
	const mesh_header *header = get_mesh_header();
	const tag list_tag = header ? header->map_description_string_list_tag : 0;
	const int16_t list =
		list_tag && tag_file_exists(STRING_LIST_GROUP_TAG, list_tag) ? string_list_tag_to_string_index(list_tag) : int16_t(NONE);
	const char *text = list != NONE ? get_string_from_list(list, 1) : nullptr;
	set_bitmap_dialog_static_item_text(dialog, _description_item, text ? text : "");
}

// True lets the item act. Pause is held back while the hints are open, and help while the quit
// dialog is open or the console takes text, so the two dialogs do not open over each other through
// these buttons.
bool status_bar_dialog_inhibitor_proc(dialog_data *, int16_t item)
{
	if (item == _pause_item) return !game_hints_dialog_is_open();
	if (item == _help_item) return !quit_dialog_is_open() && !console_taking_text();
	return true;
}

void show_status_bar_dialog(bool visible)
{
	// As with the control bar, this leaves bar.visible and the preference alone, so true cannot
	// reveal a bar that is switched off.
	if (bars.status_bar.status_bar) set_dialog_visible(bars.status_bar.status_bar, visible && bars.status_bar.visible);
}

tag shell_status_bar_collection(void)
{
	const resolution_data *row = layout_row();
	return row ? row->status_bar_collection : tag(0);
}

dialog_data *shell_get_status_bar_dialog(void)
{
	return bars.status_bar.status_bar;
}
