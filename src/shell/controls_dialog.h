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
// Its parts, as its loop calls them: the dialog laid out on the shown set
// (none when it cannot be made), an item hit (-1 goes on, 0 cancelled, 1
// saved) and the end. The listed controls' count and the shown set.
dialog_data *open_controls_dialog(void);
int16_t controls_dialog_item_hit(dialog_data *dialog, int16_t item);
void close_controls_dialog(dialog_data *dialog);
int16_t get_controls_dialog_listed_count(void);
int16_t get_controls_dialog_shown_set(void);
bool controls_preferences_panel_handler(dialog_data *dialog, int16_t verb, int16_t item);
