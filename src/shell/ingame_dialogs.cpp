// ingame_dialogs: none is open until the dialogs are built.
#include "ingame_dialogs.h"

void close_ingame_dialogs(void) {}
void open_game_hints_dialog(bool) {}
void close_game_hints_dialog(void) {}
bool game_hints_dialog_is_open(void) { return false; }
void open_quit_dialog(void) {}
void close_quit_dialog(void) {}
bool quit_dialog_is_open(void) { return false; }
bool unit_trading_dialog_visible(rectangle2d *) { return false; }
bool shell_any_ingame_dialogs_open(void) { return false; }
