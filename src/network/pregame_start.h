// pregame_start: the host's rules when a pregame starts its game, and the
// game record every machine builds when the game begins, kept apart from the
// pregame dialog so that they can be checked on their own.
//
// At the start the host settles the game from the listed players: whether it
// is an order game (every group a team of at least three with one common
// order), the version it runs as (the lowest player's, a version below 2151
// counting as 2151), and whether a co-operative game keeps its veterans. At
// the beginning every machine turns the listed players into the new game's
// players the same way; a co-operative game fills up with the computer
// players "Dark" and "Neutral".
#pragma once

#include <cstdint>

#include "new_game.h"

enum
{
	MAXIMUM_COOPERATIVE_PLAYERS = 14,
	MINIMUM_NUMBER_OF_PLAYERS_PER_ORDER = 3,
	LOWEST_NETWORK_GAME_VERSION = 2151
};

// Whether the listed players form an order game.
bool players_form_order_game(const new_player_data *players, int16_t count);
// The lowest version of the listed players (from 2180; below 2151 counts as
// 2151), and the parameters' version and version flags set from it.
int16_t lowest_player_version(const new_player_data *players, int16_t count);
void apply_lowest_player_version(new_game_parameter_data *parameters, int16_t lowest_version);
// A co-operative game keeps its continuation only from version 2170, with
// veterans and continuation both set and the veterans packet built.
bool cooperative_game_keeps_continuation(uint32_t option_flags, int16_t lowest_version, bool veterans_packet_built);
// The seconds the lobby's scoring gets: -1 for no time limit.
int32_t scoring_seconds_for_game(int32_t time_limit, int32_t pregame_time_limit);

// The Ready button of a machine that is not the host. `showing_unready`:
// the button reads "Not Ready" (the player is ready). Returns the local chat
// line to show, or none.
const char *press_ready_button(new_player_data *player, bool showing_unready, bool left_shift, bool persistent_ready_preference);

// The game record of the begun game from the listed players (sorted by
// `sort_new_player_data` first): the description's parameters, each
// player's team as the game type wants, the local player's index, and in a
// co-operative game the computer players. `local_id` is this machine's
// network id.
void build_begun_game_record(new_game_data *data, const new_game_parameter_data *parameters, const new_player_data *players, int16_t count,
	uint32_t local_id);
