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
// The lists the lobby dialog makes at the places of its room lists.
constexpr tag GAME_LIST_PREF_CONTROL_TAG = make_tag("opak");
constexpr tag DIALOG_PLAYER_LIST_ORDER_TAG = make_tag("poli");
constexpr tag DIALOG_PLAYER_LIST_BUDDY_TAG = make_tag("pbli");
constexpr tag PLAYER_SEARCH_DIALOG_TAG = make_tag("fipl");
constexpr tag PLAYER_INFO_DIALOG_TAG = make_tag("stat");
constexpr tag PREFERRED_GAMES_DIALOG_TAG = make_tag("gase");
// The dialogs' backgrounds, the scoring abbreviations and names.
constexpr tag INTERNAL_METASERVER_GRAPHICS_COLLECTION_TAG = make_tag("megr");
constexpr tag PLAYER_SEARCH_BACKGROUND_TAG = make_tag("infp");
constexpr tag PLAYER_INFO_BACKGROUND_TAG = make_tag("inst");
constexpr tag PREFERRED_GAMES_DIALOG_BACKGROUND_TAG = make_tag("ings");
constexpr tag NET_GAME_ABBREVIATED_SCORING_LIST = make_tag("inas");
constexpr tag NET_GAME_SCORING_LIST = make_tag("innn");
constexpr tag METASERVER_PLAYER_ICONS_TAG = make_tag("nepi");

enum
{
	MAXIMUM_GAME_PASSWORD_LENGTH = 31,
	// How long a join into another room waits for the room's own data.
	METASERVER_JOIN_ROOM_WAIT = 45000 // milliseconds
};

// 'inms' indexes of the dialog.
enum : int16_t
{
	_gag_string = 25,
	_allies_dont_care_string = 27, // then yes, no; the same three for unit trading, teams, enemy visibility
	_games_played_string = 125,
	_highest_ranked_player_string = 126,
	_rank_string = 134,
	_points_string = 135,
	_wins_string = 136,
	_damage_inflicted_string = 137,
	_damage_received_string = 138,
	_login_string = 139,
	_name_string = 140,
	_order_name_string = 141,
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

// 'fipl', 'stat' and 'gase'.
enum : int16_t
{
	iGO_TO_PLAYER_BUTTON = 1,
	iCANCEL_BUTTON,
	iPLAYER_SEARCH_LIST,
	iPLAYER_SEARCH_STATIC_TEXT,
	iPLAYER_SEARCH_EDITTEXT,
	iFIND_BUTTON
};
enum : int16_t
{
	iOK_BUTTON = 1,
	iCANCEL_PLAYER_STATS_BUTTON,
	iPLAYER_NAME,
	iLOGIN_NAME,
	iORDER_NAME,
	iCITY_STATIC_TEXT,
	iCITY_EDIT,
	iSTATE_STATIC_TEXT,
	iSTATE_EDIT,
	iCOUNTRY_STATIC_TEXT,
	iCOUNTRY_EDIT,
	iPERSONAL_STATIC_TEXT,
	iPERSONAL_EDIT,
	iSHOW_ORDER_SCORES_CHECKBOX,
	iSCORING_TAB,
	iRANK_STATIC_TEXT,
	iPOINTS_STATIC_TEXT,
	iPOINTS_STATUS_CONTROL,
	iWINS_STATIC_TEXT,
	iWINS_STATUS_CONTROL,
	iDAMAGE_INFLICTED_STATIC_TEXT,
	iDAMAGE_INFLICTED_STATUS_CONTROL,
	iDAMAGE_RECEIVED_STATIC_TEXT,
	iDAMAGE_RECEIVED_STATUS_CONTROL,
	iPLAYER_ICON,
	iORDER_ICON,
	iGAMES_PLAYED_STATIC_TEXT,
	iTOP_RANKED_PLAYER_STATIC_TEXT
};
enum : int16_t
{
	iGAME_NAME_STATIC_TEXT = 1,
	iGAME_NAME_EDIT_TEXT,
	iGAME_MAP_CHECKBOX,
	iGAME_MAP_LIST_BOX,
	iGAME_TYPE_CHECKBOX,
	iGAME_TYPE_LIST_BOX,
	iALLOW_ALLIES_BUTTON,
	iALLOW_ALLIES_TEXT,
	iALLOW_UNIT_TRADING_BUTTON,
	iALLOW_UNIT_TRADING_TEXT,
	iALLOW_ENEMY_VISIBILITY_BUTTON,
	iALLOW_ENEMY_VISIBILITY_TEXT,
	iALLOW_TEAMS_BUTTON,
	iALLOW_TEAMS_TEXT,
	iCANCEL_GAME_PREFS_BUTTON,
	iSAVE_BUTTON
};

enum : int32_t
{
	// A sub-dialog's result when the room died under it, or it was cancelled.
	_sub_dialog_room_died = -100,
	NUMBER_OF_SCORING_IDENTIFIERS = 15
};
// The scoring list's identifiers to the by-game-type records of the statistics (-1: overall).
extern const int16_t game_scoring_types[NUMBER_OF_SCORING_IDENTIFIERS];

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
extern dialog_data *dlg_player_search, *dlg_player_info, *dlg_pref_games;
extern bool player_search_is_active, player_info_is_active, game_prefs_is_active, join_game_failed_is_active;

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
// The live table (tests check what registration filled).
const metaserver_game_setup_hooks *get_metaserver_game_setup_hooks(void);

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

// The player search ('fipl'): the room of the player chosen, -100 when
// cancelled or the room died, -1 when the dialog cannot be made.
int32_t do_player_search_dialog(void);
// The player information ('stat') of a lobby id: 0 when closed, -100 when
// the room died, -1 when the dialog cannot be made. The local user's texts
// are sent on OK.
int32_t do_player_info_dialog(uint32_t player_id);
// The preferred games ('gase'): the query saved and sent on Save.
void do_preferred_games_dialog(void);
// The preferred-game query from the record (game type -1).
game_search_query metaserver_query_from_preferences(void);
// A statistics bar's fraction of 256: value / best, truncated; 0 for a best of 0.
int16_t metaserver_statistics_fraction(uint32_t value, uint32_t best);
// The sub-dialogs' side of the room lists (search rows, information, the
// open-dialog test for a client update).
void fill_metaserver_sub_dialog_hooks(struct lobby_dialog_hooks *hooks);

// A web address the lobby asked to open when the program exits (empty:
// none); launch_requested_url opens it by the web opener's rules (true when
// started) and empties it. register_lobby_services runs it at exit.
extern char url_to_launch[256];
bool launch_requested_url(const char *opener = nullptr);

// A yes/no question ('meud'): true for yes (item 3).
bool metaserver_query_dialog(const char *static_text);
// Asks for a game's password ('gapd'): true and the text (at most 31
// characters, `game_password` holds 32) on OK.
bool metaserver_query_for_game_password(char *game_password);
