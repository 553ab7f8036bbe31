// autohost_dialog: the autohost's playlist dialog on 'srsw'.
//
// One row per used playlist entry (its map's printed name), identified by
// the entry's slot and kept in playlist order. Edit and Add go through the
// game parameters dialog; Delete closes the gap; the arrows move the
// selected entry past its used neighbour. Every change is written to the
// 'autohost' record when the dialog closes, whether by OK or Cancel.
#pragma once

#include <cstdint>

#include "net_game_description.h"

enum : int16_t
{
	iAUTOHOST_OK = 1,
	iAUTOHOST_CANCEL = 2,
	iLIST = 3,
	iTEXT = 4,
	iEDIT = 10,
	iADD = 11,
	iDELETE = 12,
	iMOVE_ITEM = 13
};

// The game parameters dialog (the game set-up's); true after OK with the
// entry changed in place. Without it nothing can be edited or added.
struct autohost_dialog_procs
{
	bool (*netgame_parameters_dialog)(void *pregame_dialog, net_game_description *description, int16_t called_from);
};
void register_autohost_dialog_procs(const autohost_dialog_procs *procs);

// True with OK/Start: `*description` and the current autohosted game hold
// the chosen entry and playlist_index its slot.
bool open_autohost_dialog(net_game_description *description, int16_t called_from);
