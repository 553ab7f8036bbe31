// ingame_dialogs: the quit dialog, the game hints dialog and unit trading.
#pragma once

// Closes the quit and hints dialogs when open.
void close_ingame_dialogs(void);
bool game_hints_dialog_is_open(void);
// shell_X fills the slot X of services_shell.h.
bool shell_any_ingame_dialogs_open(void);
