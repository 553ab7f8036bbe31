// missing_plugins: the list of plugins a game needs that are not installed
// (on the server-switch dialog 'srsw', with a missing-plugins list 'mpll'
// whose rows look each plugin up on the web), the dialog that tells why
// joining failed ('jogf'), and the pregame's reaction to a new game
// description from the host.
//
// `missing_plugins_dialog` links the packet handler and the open list: the
// handler that finds the game valid clears it, and the open dialog closes
// itself at its next pass.
#pragma once

#include <cstdint>

#include "dialogs.h"
#include "net_game_description.h"
#include "plugins.h"

constexpr tag JOIN_GAME_FAILED_DIALOG_TAG = make_tag("jogf");
constexpr tag JOIN_GAME_FAILED_DIALOG_BACKGROUND = make_tag("injg");
constexpr tag MISSING_PLUGINS_LIST_CONTROL_TAG = make_tag("mpll");

enum
{
	MAXIMUM_MISSING_PLUGINS = 64,
	iMISSING_PLUGINS_LIST = 5,
	MISSING_PLUGINS_LIST_HEIGHT = 204
};

extern dialog_data *missing_plugins_dialog;

// The missing-plugins dialog (the shell's open_missing_plugins_dialog runs
// it): false when the user pressed OK (or the dialog could not be made),
// true when it was closed from outside because the game became valid.
bool run_missing_plugins_dialog(const missing_plugin_info *missing_plugins, int16_t missing_plugins_count, int16_t called_from);
// With a description missing plugins: the missing-plugins dialog's result
// (true when an open one was only refreshed); otherwise the join-failed
// dialog with the reason (the validity message when the description has
// one), false.
bool do_join_game_failed_dialog(const char *error_string, const net_game_description *game, int16_t called_from);
// The pregame's side of a new game description from the host (the session
// converted it into current_game_description).
void pregame_game_description_changed(void);
