// controls_dialog: the controls dialog '!key', where the player rebinds the
// keys of the five binding sets and edits their mouse settings, and the
// controls panel of the preferences dialog that opens it.
#pragma once

#include <cstdint>

#include "cseries.h"

struct dialog_data;

constexpr tag KEYBOARD_PREFS_DIALOG_TAG = make_tag("!key");

// 1 when the player confirmed, 0 otherwise.
int16_t modal_control_prefs_dialog(void);
bool controls_preferences_panel_handler(dialog_data *dialog, int16_t verb, int16_t item);
