// ingame_dialogs: the dialogs over a running game: the hints dialog 'gati'
// (the map's objectives, the game's tips and the map's hints), the quit
// dialog 'qudi' (end, resume, revert, restart, save, continue) and the
// pregame's unit trading dialog of the active screen's layout row.
#pragma once

#include <cstdint>

#include "bitmaps.h"

struct dialog_data;

// How the lobby's standings learn why a game ended.
enum : int16_t
{
	_game_ended_with_server_loss = 1,
	_game_ended_with_player_quit = 2
};

// Nothing while another in-game dialog is open, on the training map or
// while the console takes text; a local game pauses when asked.
void open_game_hints_dialog(bool pause);
void close_game_hints_dialog(void);
bool game_hints_dialog_is_open(void);
dialog_data *get_game_hints_dialog(void);
struct hints_state
{
	int16_t game_tip_index, game_tip_count;
	int16_t level_tip_index, level_tip_count;
};
const hints_state get_hints_state(void);

// Nothing while another in-game dialog is open or in a demo.
void open_quit_dialog(void);
void close_quit_dialog(void);
bool quit_dialog_is_open(void);
dialog_data *get_quit_dialog(void);
// Closes the quit and hints dialogs when open.
void close_ingame_dialogs(void);

// Unit trading: OK sends the counts as a unit-adjustment command, Cancel
// does not; either gives the status bar back its place.
struct monster_placement_list;
// The dialog over these rows (taken over, freed with the dialog), once the
// game, the pregame and the captaincy allow it.
void open_unit_trading_dialog_with_rows(monster_placement_list *list);
void recompute_unit_trading_dialog(dialog_data *dialog);
void close_unit_trading_dialog_sending(bool send);
// At a map's end: no command, the status bar's preference as it was.
void dispose_unit_trading_dialog_keeping_bar(bool map_end);
// Whether the unit trading dialog is open; its rectangle when it is.
bool unit_trading_dialog_visible(rectangle2d *bounds);
dialog_data *get_unit_trading_dialog(void);
// The points of the placed rows: the sum of cost x count.
int32_t unit_trading_total_available_points(void);

// shell_X fills the slot X of services_shell.h.
bool shell_any_ingame_dialogs_open(void);
void shell_open_unit_trading_dialog(void);
void shell_close_unit_trading_dialog(void);
void shell_dispose_unit_trading_dialog(void);
