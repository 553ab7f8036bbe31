// ingame_dialogs: none is open until the dialogs are built.
#include "ingame_dialogs.h"

void close_ingame_dialogs(void) {}
bool game_hints_dialog_is_open(void) { return false; }
bool shell_any_ingame_dialogs_open(void) { return false; }
