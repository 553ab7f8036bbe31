// ingame_dialogs: the quit dialog, the game hints dialog and unit trading.
#pragma once

#include "bitmaps.h"

// Closes the quit and hints dialogs when open.
void close_ingame_dialogs(void);
void open_game_hints_dialog(bool pause);
void close_game_hints_dialog(void);
bool game_hints_dialog_is_open(void);
void open_quit_dialog(void);
void close_quit_dialog(void);
bool quit_dialog_is_open(void);
// Whether the unit trading dialog is open; its rectangle when it is.
bool unit_trading_dialog_visible(rectangle2d *bounds);
// shell_X fills the slot X of services_shell.h.
bool shell_any_ingame_dialogs_open(void);
