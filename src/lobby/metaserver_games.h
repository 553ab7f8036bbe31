// metaserver_games: games listed through the lobby: the game data block
// (568-byte record, big-endian, then name and map name), the game lists,
// announcing the hosted game, scoring and the preferred-games query.
#pragma once

#include <cstdint>

#include "metaserver_packets.h"
#include "net_game_description.h"

enum
{
	METASERVER_GAME_DESCRIPTION_SIZE = 568,
	MAXIMUM_PLAYERS_PER_METASERVER_HOSTED_GAME = 16
};

enum : int16_t
{
	_synchronize_with_metaserver_create_game_verb = 0,
	_synchronize_with_metaserver_change_game_verb,
	_synchronize_with_metaserver_delete_game_verb
};

// The two game lists of the lobby dialog.
enum : int16_t
{
	_room_game_list = 0,
	_preferred_game_list = 1
};

struct game_search_query
{
	int16_t s_game_type;
	int16_t s_game_scoring;
	int16_t veterans;
	int16_t unit_trading;
	int16_t teams;
	int16_t alliances;
	int16_t enemy_visibility;
	int16_t unused;
	char sz_game_name[32];
	char sz_map_name[64];
};

struct metaserver_scoring_data
{
	int32_t local_player_id;
	int32_t game_id; // -1 for a game this client hosts
	int16_t local_player_caste;
	int16_t padding;
};

// The game data block of a description (the description's version becomes
// 2180, its name and map name are cut to fit); its length.
int32_t net_game_description_to_metaserver_packet(uint8_t *buffer, net_game_description *description);
// False for a block of 567 bytes or fewer.
bool metaserver_game_packet_to_net_game_description(const uint8_t *block, int32_t length, net_game_description *description, const metaserver_game_aux_data &aux);
bool get_indexed_game_data_from_packet(const uint8_t *packet, int32_t length, int32_t index, metaserver_game_aux_data *aux, const uint8_t **block, int16_t *block_length);

void add_game_to_room_list(uint16_t port, int16_t order, const void *data, int32_t length);
void change_game_data(uint16_t port, int16_t order, const void *data, int32_t length);
void remove_game_from_room_list(void);
void reset_metaserver_game_scoring(void);
void send_start_game_to_metaserver(int32_t game_time_in_seconds);
void send_game_start_player_list(int32_t game_id, const uint32_t *player_ids, int32_t count);
void send_game_over_player_scores(int32_t game_id, const orvane_net_game_standings &standings);

void synchronize_game_with_metaserver(int16_t verb, const net_game_description *description, uint16_t flags);
// The network's slot: the listing of the hosted game changed.
void synchronize_hosted_game_with_metaserver(const net_game_description *description, uint16_t flags);
void start_metaserver_netgame_for_scoring(int32_t metaserver_game_id, const uint32_t *player_ids, int32_t player_count, int32_t time_limit_in_seconds);
void metaserver_handle_network_endgame(int32_t metaserver_game_id, bool game_completed_successfully);

void set_preferred_game_query(const game_search_query &query);
void send_preferred_game_query(void);
const game_search_query &get_preferred_game_query(void);

// Messages 19 and 26 for the handler.
void handle_metaserver_game_message(int16_t message, const void *data, int32_t length);
