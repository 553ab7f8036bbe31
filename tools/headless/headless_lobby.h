// headless_lobby: a network game arranged through the online lobby (--lobby
// HOST:PORT --user NAME --password-file FILE): the login, announcing or
// choosing the game, pumping the lobby around it and reporting its scores.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "net_game_description.h"
#include "new_game.h"

// Logs in and waits for the room's own data (the player's lobby id); false
// with a line on `errors`.
bool headless_lobby_login(const std::string &address, const std::string &user, const std::string &password_file, bool hosting,
	new_player_data *player, net_game_description *description, FILE *output, FILE *errors);
bool headless_lobby_active(void);
// The host lists its game in the room (on the power-user PortNumber).
void headless_lobby_announce(net_game_description *description);
// A joiner takes the first game the room lists; false after a minute without one.
bool headless_lobby_choose_game(net_game_description *description, FILE *errors);
// Nothing without a lobby session.
void headless_lobby_pump(void);
// A joiner, told to begin, waits (at most 10 s, the game pumped) until the
// room lists its game with `player_count` players, as the pregame dialog
// would have shown it; true at once for a host or without a lobby.
bool headless_lobby_listing_shows(int16_t player_count);
void headless_lobby_game_starts(int32_t time_limit_ticks);
void headless_lobby_in_game(void);
void headless_lobby_game_ends(bool completed);
void headless_lobby_logout(void);
