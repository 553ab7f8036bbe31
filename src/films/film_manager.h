// film_manager: the dialog 'serd' from which the player watches films.
//
// It lists every kept film (at most 2048, those the version filter passes),
// shows the chosen one's game, starts a replay of it or of the last film,
// keeps the last film under a new name, renames and deletes films, and
// sends the player to the plugin lookup when a film's map needs plugins
// that are missing. The row a replay was started from is selected again
// the next time the manager opens (for the run).
#pragma once

#include <cstdint>

#include "cseries.h"
#include "new_game.h"

struct dialog_data;

constexpr tag STANDARD_GET_REPLAY_TAG = make_tag("serd");
constexpr tag REPLAY_MANAGER_BACKGROUND_TAG = make_tag("invs");

enum : int16_t
{
	iRECORDINGS_TO_GET_LIST = 3,
	iPROMPT = 4,
	iGAME_PANEL = 5,
	iPLAYER_LIST = 6,
	iSAVE_LAST_REPLAY = 7,
	iDELETE_REPLAY = 8,
	iREPLAY_LAST_GAME = 9,
	iHELP_TEXT1 = 10,
	iHELP_TEXT3 = 11,
	iHELP_TEXT2 = 12,
	iRENAME_REPLAY = 13
};

// Runs the manager: true when a replay was prepared into `data` (the caller
// starts the game), false on Cancel or failure.
bool film_replay_manager(new_game_data *data);
void setup_replay_dialog_to_match_header(dialog_data *dialog, int32_t tag_index);
// The text OK shows for a film whose plugins are missing.
extern const char FIND_PLUGINS_BUTTON_NAME[];
