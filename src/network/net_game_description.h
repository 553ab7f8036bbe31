// net_game_description: one network game as lists, dialogs and packets know
// it, 712 bytes, in memory in machine order (stored big-endian in preference
// tags, field by field, by net_game_description_byte_swap_codes).
//
// The one declaration of the record: the lobby's game lists, the dialogs'
// game lists and pictures, the pregame, the autohost playlist and the
// game description packet all share it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cseries.h"
#include "new_game.h"

enum
{
	NETGAME_NAME_LENGTH = 32,
	NETGAME_MAP_NAME_LENGTH = 64,
	NETGAME_PASSWORD_LENGTH = 32,
	NET_GAME_DESCRIPTION_SIZE = 712,
	NET_GAME_PING_NOT_MEASURED = 2147483647
};

enum : uint16_t
{
	_net_game_in_progress_flag = 1,
	_net_game_has_password_flag = 2,
	_net_game_invalid_flag = 4,
	_net_game_is_tournament_round_flag = 8,
	_net_game_is_closed_flag = 16,
	_net_game_disabled_flags = 21
};

struct net_game_description
{
	char name[NETGAME_NAME_LENGTH];
	char map_name[NETGAME_MAP_NAME_LENGTH];
	char password[NETGAME_PASSWORD_LENGTH];
	new_game_parameter_data parameters;
	uint32_t host;
	int32_t ping_time;
	uint16_t port;
	uint16_t flags;
	int32_t game_id;
	int32_t public_tags_checksum;
	int32_t private_tags_checksum;
	uint8_t player_count;
	uint8_t unused_char;
	int16_t game_seconds_remaining;
};
static_assert(sizeof(net_game_description) == NET_GAME_DESCRIPTION_SIZE);
static_assert(offsetof(net_game_description, parameters) == 128);
static_assert(offsetof(net_game_description, host) == 684);
static_assert(offsetof(net_game_description, port) == 692);
static_assert(offsetof(net_game_description, game_id) == 696);
static_assert(offsetof(net_game_description, player_count) == 708);
static_assert(offsetof(net_game_description, game_seconds_remaining) == 710);
