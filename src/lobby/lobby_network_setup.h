// lobby_network_setup: the lobby joined to the network game's set-up, its
// dialogs and its endgame.
//
// The network set-up reaches the lobby through its lobby slots: the
// "metaserver" record's login (the saved password fetched from the store),
// the flags the protocol selection chose, and the lobby's run (login, the
// lobby dialog, logout). A game the lobby dialog creates or joins goes
// through the network's set-up for lobby sessions into the pregame; the
// endgame hands the player back to the lobby dialog.
#pragma once

#include <cstdint>

#include "net_game_description.h"
#include "new_game.h"

// The set-up's run of the lobby: one of the _network_setup_... results, or
// -1 to ask for the protocol again (a login that asked to retry).
int16_t run_lobby_for_network_setup(new_game_data *game, net_game_description *description, new_player_data *player, uint32_t protocol,
	const char *login, const char *password);

// Fills the network set-up's, the lobby dialog's and the endgame's slots.
void register_lobby_with_network_ui(void);

// Everything the program registers of the lobby: its services to the layers
// below (register_lobby_services), the yes/no question of the network
// dialogs, then the slots above.
void register_lobby_with_program(void);
