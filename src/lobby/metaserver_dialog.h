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
#include "metaserver_games.h"
#include "net_game_description.h"
#include "new_game.h"

constexpr tag METASERVER_CLIENT_TAG = make_tag("medi");
constexpr tag METASERVER_QUERY_DIALOG_TAG = make_tag("meud");
constexpr tag METASERVER_GAME_PASSWORD_TAG = make_tag("gapd");

enum
{
	MAXIMUM_GAME_PASSWORD_LENGTH = 31,
	// How long a join into another room waits for the room's own data.
	METASERVER_JOIN_ROOM_WAIT = 45000 // milliseconds
};

// 'inms' indexes of the dialog.
enum : int16_t
{
	_incompatible_tags_string = 159,
	_game_in_progress_string = 160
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
	iCHOOSE_PREF_GAMES_BUTTON,
	iGAME_LIST_PREF,
	iORDER_LIST,
	iBUDDY_LIST
};

// The items of 'meud' and 'gapd'.
enum : int16_t
{
	iQUERY_TEXT = 1,
	iQUERY_NO = 2,
	iQUERY_YES = 3,
	iGAME_PASSWORD_OK = 1,
	iGAME_PASSWORD_CANCEL = 2,
	iGAME_PASSWORD_DESCRIPTION = 3,
	iGAME_PASSWORD = 4
};

// The tabs of item 14 and item 15.
enum : int16_t
{
	_room_players_tab = 0,
	_buddies_tab,
	_order_tab,
	_games_here_tab = 0,
	_preferred_games_tab
};

extern dialog_data *dlg_metaserver_client;

// What the lobby dialog hands over to when a game is created or joined: the
// game parameters and autohost playlist dialogs, the join-failed dialog and
// the network set-up, which live in the network game's dialogs. Null slots
// keep their defaults: no parameters or playlist dialog (creating is
// cancelled, with a log line), the join failure shown as a lobby error, and
// the set-up through join_or_create_new_netgame_session, errors logged.
struct metaserver_game_setup_hooks
{
	bool (*netgame_parameters_dialog)(new_game_data *game, net_game_description *description);
	bool (*open_autohost_dialog)(net_game_description *description);
	// `description` is none for a game merely in progress.
	void (*join_game_failed)(const char *text, const net_game_description *description);
	// `verb` is _netgame_host_lobby_game or _netgame_join_lobby_game; true
	// when the game was set up and its pregame began it (`game` holds it).
	bool (*setup_network_game)(new_game_data *game, net_game_description *description, new_player_data *player, int16_t verb, uint32_t protocol, const metaserver_scoring_data *scoring);
	// A lobby error with one button (default: logged).
	void (*show_error)(const char *text, const char *button);
};
void register_metaserver_game_setup_hooks(const metaserver_game_setup_hooks *hooks);

// Sends the player's data block with a state (_player_state_idle, _in_game).
void send_metaserver_player_state(const new_player_data *player, int16_t state);

// The scoring record of the game being set up (game id -1 when creating).
extern metaserver_scoring_data metaserver_game_scoring;

// Runs the lobby dialog until a game was created or joined and set up (the
// set-up's result, true) or the player left the lobby (false). Not the
// first time (back from a lobby game): listening again, the listed game
// removed, the player idle, a full update asked.
bool handle_metaserver_dialog_for_session(new_game_data *game, net_game_description *game_description, new_player_data *player, uint32_t protocol, bool first_time_for_session);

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
