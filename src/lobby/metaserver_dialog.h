// metaserver_dialog: the lobby dialog ('medi'). It shows the room's players,
// games and chat as the lobby's lists arrive (it fills the room module's
// lobby_dialog_hooks) and sends the chat line typed into it.
//
// Rows carry the lobby id as their identifier, so a change or removal finds
// its row; gagged players' lines never reach the chat list. Remote texts
// arrive as bounded copies and are shown, never used as formats.
#pragma once

#include <cstdint>

#include "dialogs.h"

constexpr tag METASERVER_CLIENT_TAG = make_tag("medi");
constexpr tag METASERVER_QUERY_DIALOG_TAG = make_tag("meud");
constexpr tag METASERVER_GAME_PASSWORD_TAG = make_tag("gapd");

enum
{
	MAXIMUM_GAME_PASSWORD_LENGTH = 31
};

enum : int16_t
{
	iTITLE_GRAPHIC = 1,
	iROOM_GRAPHIC,
	iPLAYER_LIST,
	iGAME_LIST,
	iCHAT_LIST,
	iLEAVE_METASERVER,
	iSTART_NEW_GAME,
	iJOIN_GAME,
	iCHAT_TEXT_ENTRY,
	iGAG_BUTTON,
	iPLAYER_STATS_BUTTON,
	iFIND_PLAYER_BUTTON,
	iBUDDY_BUTTON,
	iPLAYER_LIST_TAB,
	iGAME_LIST_TAB,
	iSEND_BUTTON,
	iCHOOSE_PREF_GAMES_BUTTON
};

extern dialog_data *dlg_metaserver_client;

// Opens 'medi' (none when already open: the open one) and closes it.
dialog_data *open_metaserver_client_dialog(void);
void close_metaserver_client_dialog(void);
// The dialog's side of the room lists; register_lobby_services installs it.
void register_metaserver_dialog_hooks(void);

// Sends the chat entry's line (or runs its local command) and empties it.
void send_metaserver_chat_line(dialog_data *dialog);
// Gags or ungags a player; the local player is never gagged.
void toggle_metaserver_player_gag(uint32_t player_id);

// A yes/no question ('meud'): true for yes (item 3).
bool metaserver_query_dialog(const char *static_text);
// Asks for a game's password ('gapd'): true and the text (at most 31
// characters, `game_password` holds 32) on OK.
bool metaserver_query_for_game_password(char *game_password);
