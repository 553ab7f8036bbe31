// pregame_dialog: the pregame lobby ('ne#1'), where the players of a network
// game gather, chat, form teams and declare themselves ready, and the host
// starts the game.
//
// The dialog does the network work itself: every pass of its loop runs the
// session's per-frame work, whether or not the user did anything, and an
// item the host presses on every machine's behalf (the begin-game item 100)
// arrives through vael_net_globals.item_hit_via_network. The host edits only
// its own copy of the description (originator_game_description) and sends
// every change to the others.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net_game_description.h"
#include "new_game.h"

constexpr tag CONFIGURE_NETGAME_TAG = make_tag("ne#1");
constexpr tag CONFIGURE_NETGAME_BACKGROUND_TAG = make_tag("innd");

enum : int16_t
{
	iPREGAME_TITLE_GRAPHIC = 1,
	iPREGAME_GAME_GRAPHIC = 2,
	iPREGAME_GAME_OPTIONS = 3,
	iPREGAME_LEAVE_GAME = 4,
	iPREGAME_START_GAME = 5,
	iPREGAME_PLAYER_LIST = 6,
	iPREGAME_MAP = 7,
	iPREGAME_CHAT_LIST = 8,
	iPREGAME_CHAT_TEXT_ENTRY = 9,
	iPREGAME_SEND_BUTTON = 10,
	iPREGAME_JOIN_TEAM = 11,
	iPREGAME_BOOT_PLAYER = 12,
	iPREGAME_CLOSE_NETGAME = 13,
	iPREGAME_BOOT_PLAYER_FROM_TEAM = 14,
	iPREGAME_LOCK_TEAM = 15,
	iPREGAME_READY_TO_PLAY = 16,
	iPREGAME_BEGIN_GAME = 100,
	iPREGAME_TAB = 125
};

// The 'inmn' captions of the pregame's buttons.
enum : int16_t
{
	_close_game_index = 15,
	_open_game_index = 16,
	_out_of_memory_network_structures = 21,
	_lock_team_index = 32,
	_unlock_team_index = 33,
	_unready_string = 35,
	_ready_string = 36
};

// True when the game begins (`data` holds the game to start and `game`'s
// parameters its parameters), false when the local player left or could not
// take part. `continuation`: called from the endgame screen for the next game.
bool configure_netgame(new_game_data *data, net_game_description *game, bool continuation);

// The player list row selected when the endgame screen was left (-1 none),
// restored when the pregame opens again for a continuation.
extern int32_t previous_player_selection;
// When the pregame opened (the network clock's milliseconds).
extern uint32_t game_start_time;

// The lobby's scoring of a game it arranged, begun from the pregame: the
// players' lobby ids and the scored seconds (-1 without a time limit).
// Default: logged only.
struct pregame_lobby_procs
{
	void (*start_metaserver_netgame_for_scoring)(int32_t metaserver_game_id, const uint32_t *player_ids, int32_t player_count, int32_t seconds);
};
void register_pregame_lobby_procs(const pregame_lobby_procs *procs);
// The live table (tests check what registration filled).
const pregame_lobby_procs *get_pregame_lobby_procs(void);

// Where the originator's copy of the description comes from (null: the
// heap); a test fails it.
void set_pregame_allocator(void *(*allocate)(size_t size));

// The session's hooks into the open pregame dialog (its player and chat
// lists, its items); register_network_dialogs installs them.
void register_pregame_dialog_hooks(void);
