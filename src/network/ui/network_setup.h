// network_setup: from the main menu to a configured network game.
//
// setup_network_game asks for the kind of network play (the protocol
// selection), sets up a session on the local network (the local-network game
// dialog creates or joins the game) and runs the pregame; a failed attempt
// sets the session down and asks again. The online lobby's part (its login
// record and its dialogs) arrives through the lobby slots below.
#pragma once

#include <cstdint>

#include "net_game_description.h"
#include "new_game.h"
#include "shell_hooks.h"
#include "uber.h"

// The lobby's identities of a game it arranged (all -1 without the lobby).
struct lobby_session_ids
{
	int32_t game_id;
	int32_t local_player_id;
	int16_t local_player_caste;
};

// What the set-up needs of the online lobby; null slots keep their defaults:
// no stored login (flags 0), nothing stored, and a lobby that cannot be
// reached (logged; the set-up ends with 1).
struct network_setup_lobby_hooks
{
	// The "metaserver" record's flags, login name (32 bytes) and decoded
	// password (16 bytes); false when it cannot be read.
	bool (*read_lobby_login)(uint16_t *flags, char *login, char *password);
	// Stores the flags the protocol selection chose.
	void (*store_lobby_flags)(uint16_t chosen_flags);
	// Logs in and runs the lobby until a game was set up: one of the
	// _network_setup_... results, or -1 to ask for the protocol again.
	int16_t (*run_lobby)(new_game_data *game, net_game_description *description, new_player_data *player, NMType protocol, const char *login,
		const char *password);
};
void register_network_setup_lobby_hooks(const network_setup_lobby_hooks *hooks);
// The live table (tests check what registration filled).
const network_setup_lobby_hooks *get_network_setup_lobby_hooks(void);

// One of _network_setup_nothing 0, _back_to_menu 1, _start_game 2, _quit 3.
int16_t setup_network_game_from_menu(service_provider_data *service, new_game_data *game);
// A game the lobby arranged (`verb` as join_or_create_new_netgame_session
// takes it); true when it was set up and its pregame began the game.
bool setup_network_game_for_new_netgame_session(new_game_data *data, net_game_description *game, new_player_data *player, int16_t verb,
	NMType protocol, const lobby_session_ids *ids, bool *should_retry);
