// selection_modes: the keyboard side of the local player's order input and
// the control bar's buttons that do the same: the general orders, rotation
// of a formation, cycling and recalling presets, centring the camera on the
// selection, and the selection modes.
//
// A selection mode is a short-lived state that gives the next click or the
// next number key a special meaning (attack, special ability, a preset to
// store or recall, a formation, a player to give units to, a team to ally
// with, an inventory item) or collects console text (a unit name, a chat
// line). Modes are shown by two console prompts (the 'insm' list) and, for
// menus, by a console menu.
//
// Local: orders leave only as commands; nothing draws from vael_random.
#pragma once

#include <cstdint>

#include "input_actions.h"
#include "world_math.h"

enum
{
	MODIFIER_STICKY_TICKS = 7,
	ROTATION_AMOUNT = 4096, // a sixteenth of a turn
	WAIT_FOR_SELECTION_SET_PRESET = 15, // a number key held longer stores a preset
	SELECTION_POPUP_TICKS = 15,
	MAXIMUM_RENAME_LENGTH = 17,
	MAXIMUM_CHAT_LENGTH = 192,
	MAXIMUM_CHAT_LENGTH_BEFORE_1700 = 49
};

// Console menus of the modes.
enum
{
	_selection_menu_team_players = 0,
	_selection_menu_teams = 1,
	_selection_menu_inventory = 2,
	_selection_menu_inventory_cycling = 4
};

// Enters a mode (-1 ends the current one); may act at once or refuse.
void change_selection_mode(int16_t mode);
void reset_selection_mode(void);
// After every action without a pressed button (update_selection): the
// sticky modes, the number keys, the wheel and the command keys.
void update_selection_keys(action_data *action);
// The command keys of one action, in table order.
void handle_selection_action(action_data *action);
// Console text taken for rename or chat, at the end of every update_selection.
void handle_selection_console_text(void);
void selection_rotate(bool clockwise);
// The control bar's and status bar's operations.
void stop_selected_units(void);
void scatter_selected_units(void);
void retreat_selected_units(void);
void make_selected_units_hold_ground(void);
void make_selected_units_use_special_ability(void);
void selection_ally(void);
void enable_chatting(void);
void rename_current_selection(void);
void assign_formation_to_selection(int16_t formation_index);
void center_observer_on_selection(void);
// Cycles the presets (backward when `backward`); the camera follows unless `stay`.
void cycle_selection_presets(bool backward, bool stay);
// Marker sprites of the interface collection on the landscape at a point.
void place_selection_marker(const world_point2d *point, int16_t sequence_index);
