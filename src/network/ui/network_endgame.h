// network_endgame: the end of a network game's map.
//
// handle_network_endgame (the shell's slot) brings every machine out of the
// running game (the netunsync), restores the players and their statistics
// for display, tells the lobby, and shows 'endi': the carnage statistics
// and graphs, the player list, chat, saving the film and the host's Start.
// When the host plays on every machine passes into the next pregame
// (configure_netgame with continuation), on the next map of a series when
// the map names one; otherwise the network game is set down and a lobby
// player goes back to the lobby dialog. An autohost presses Start by itself
// 30 seconds after the screen opened (on the network clock).
#pragma once

#include <cstddef>
#include <cstdint>

#include "new_game.h"
#include "net_game_description.h"

constexpr tag ENDGAME_TAG = make_tag("endi");
constexpr tag ENDGAME_BACKGROUND_TAG = make_tag("innd");

enum : int16_t
{
	iENDGAME_TITLE_GRAPHIC = 1,
	iENDGAME_GAME_GRAPHIC,
	iENDGAME_SAVE_REPLAY,
	iENDGAME_LEAVE_GAME,
	iENDGAME_START_GAME,
	iENDGAME_PLAYER_LIST,
	iENDGAME_PLACEHOLDER_MAP,
	iENDGAME_CHAT_LIST,
	iENDGAME_CHAT_TEXT_ENTRY,
	iENDGAME_SEND_BUTTON,
	iENDGAME_HEADER,
	iENDGAME_STATS,
	iENDGAME_GRAPHS,
	iENDGAME_CARNAGE_BUTTON_1,
	iENDGAME_CARNAGE_BUTTON_2,
	iENDGAME_CARNAGE_BUTTON_3,
	iENDGAME_CARNAGE_BUTTON_4,
	iENDGAME_CARNAGE_BUTTON_5,
	iENDGAME_CARNAGE_BUTTON_6,
	iENDGAME_CARNAGE_BUTTON_7,
	iENDGAME_BEGIN_GAME = 100
};

// 'inmn' entries of the endgame.
enum : int16_t
{
	_netgame_with_formatting_index = 8,
	_prematurely_left_game_msg_0 = 22,
	_prematurely_left_game_msg_1 = 23
};

// What the endgame needs of the pregame, the lobby and the keyboard; null
// slots keep their defaults (the pregame's configure_netgame; no lobby; the
// real Escape key; the heap).
struct network_endgame_procs
{
	// The pregame of the next game (continuation); true when it starts.
	bool (*configure_netgame)(new_game_data *data, net_game_description *description, bool continuation);
	// The lobby learns the outcome of its game.
	void (*metaserver_handle_network_endgame)(int32_t metaserver_game_id, const new_game_data *data, bool can_continue);
	// The lobby dialog for a player back from a game; true when a next game starts.
	bool (*handle_metaserver_dialog_for_session)(new_game_data *data, net_game_description *description, new_player_data *player,
		uint32_t protocol, bool from_game);
	// Keeps the lobby connection alive during the dialog's waits.
	void (*idle_metaserver_while_in_game)(void);
	bool (*escape_key_held)(void);
	// The originator's copy of the description.
	void *(*allocate)(size_t size);
};
void register_network_endgame_procs(const network_endgame_procs *procs);
// The live table (tests check what registration filled).
const network_endgame_procs *get_network_endgame_procs(void);

bool network_handle_network_endgame(new_game_data *data, int16_t endgame_state, bool error_occurred);
// The endgame dialog's film name: 'inmn' 8 around the recording time string, at most 255 characters.
void endgame_film_name(char *name, size_t size);

// The shell's endgame slot and the playlist of a game created with Shift held.
void register_network_ui_with_shell(void);
