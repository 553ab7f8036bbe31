// ingame_bars: the control bar along the bottom of the game screen and the
// status bar along its top.
//
// Both are dialogs built from the tags of the active screen's layout row
// (gui_widths_info), created at every map start, hidden until the game
// state shows them from the game preferences, and disposed at the map's
// end. The control bar carries the selection's orders, the ten formations,
// chat and alliances (or, in its inventory mode, the selection's carried
// items); the status bar shows the selection or the game's scoring and
// rules, with the quit, overhead map, sketch and hints buttons. Local
// state only: clicks reach the lock step as the selection module's commands.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "cseries.h"

struct dialog_data;

enum : int16_t
{
	CONTROL_BAR_HEIGHT = 32,
	STATUS_BAR_HEIGHT = 64
};

// The control bar's button kinds (a mapping row's type).
enum : int16_t
{
	_button_chat = 0,
	_button_stop,
	_button_hold_ground,
	_button_scatter,
	_button_retreat,
	_button_special_ability,
	_button_formation_short_line,
	_button_formation_long_line,
	_button_formation_loose_line,
	_button_formation_staggered_line,
	_button_formation_box,
	_button_formation_rabble,
	_button_formation_shallow_encirclement,
	_button_formation_deep_encirclement,
	_button_formation_vanguard,
	_button_formation_circle,
	_button_ally,
	_button_empty,
	_button_inv_none = 21,
	_button_inv_last = 30
};

// The status bar's items.
enum : int16_t
{
	_pause_item = 1,
	_name_item,
	_description_item,
	_portrait_frame_item,
	_map_item,
	_eraser_item,
	_sketch_item,
	_game_scoring_item,
	_game_rules_item,
	_help_item
};

// The status bar collection's sequences: _status_bar_elements_sequence_... (dialogs.h).

struct control_bar_mapping
{
	int16_t type;
	int16_t sequence_index; // in the bar's collection
};

struct control_bar_data
{
	dialog_data *dialog; // none between maps
	int16_t visible; // 0 hidden, 1 shown, 2 shown as inventory
	int16_t inv_visible;
	int16_t button_width;
	int16_t collection_index;
	int16_t number_of_buttons;
	const control_bar_mapping *button_mappings;
	int32_t string_list_index; // 'incb', -1 none
};

struct status_bar_data
{
	dialog_data *status_bar;
	int16_t height;
	int16_t visible;
	int16_t collection_index;
	bool map_visible;
	bool map_initially_opened;
};

const control_bar_data *get_control_bar(void);
const status_bar_data *get_status_bar(void);
// The layout of a screen width: its rows, and their count through `count`.
const control_bar_mapping *control_bar_mappings_for_width(int16_t width, int16_t *count, int16_t *button_width);

// shell_X fills the slot X of services_shell.h.
void shell_initialize_control_bar_for_new_map(void);
void shell_dispose_control_bar_from_old_map(void);
void shell_update_control_bar(void);
void shell_update_inventory_buttons(void);
void shell_initialize_status_bar_for_new_map(void);
void shell_dispose_status_bar_from_old_map(void);
void shell_update_status_bar(void);
bool shell_status_bar_visible(rectangle2d *bounds);
void shell_push_overhead_map_button(int16_t mode);
void shell_push_help_button(void);
void shell_show_status_map_description(void);

void set_control_bar_visibility(int16_t visible);
// With its rectangle when it shows.
bool control_bar_visible(rectangle2d *bounds = nullptr);
// The inventory buttons refreshed; whether a button changed.
bool refresh_inventory_buttons(void);
void set_status_bar_visibility(bool visible);
// -1 for the standard height.
void set_status_bar_height(int16_t height);
void push_pause_button(void);
bool status_bar_dialog_inhibitor_proc(dialog_data *dialog, int16_t item);
// A screenshot hides the bars for its duration, the state left as it is.
void show_control_bar_dialog(bool visible);
void show_status_bar_dialog(bool visible);

dialog_data *shell_get_control_bar_dialog(void);
// The active screen's status bar collection (the dialogs' slot).
tag shell_status_bar_collection(void);
dialog_data *shell_get_status_bar_dialog(void);
