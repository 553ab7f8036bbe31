// player_latency: the host's measure of each player's round trip.
//
// About once a second the host sends every player a ping with the whole
// table; a client answers at once (a pong to 254 echoing the ping's stamp)
// and keeps the table; the host smooths each answer into that player's
// latency: (sample + 3 x latency) / 4, the first sample as it is, at most
// 0xFFFF (unknown). Entries by index in the network game's player list
// (the host first). One record for the program's run (ping_data).
#pragma once

#include <cstdint>

#include "net_game.h"

enum
{
	PING_INTERVAL_MILLISECONDS = 1000,
	PONG_SILENCE_MILLISECONDS = 3999,
	UNKNOWN_LATENCY = 0xFFFF
};

struct ping_data_record
{
	uint32_t last_ping_time;
	uint32_t last_pong_time[MAXIMUM_NUMBER_OF_NETWORK_PLAYERS];
	uint16_t latency[MAXIMUM_NUMBER_OF_NETWORK_PLAYERS];
};

extern ping_data_record ping_data;

// The player list the latencies follow: the game state's list once it
// registers one, otherwise the current game's list of announced players.
struct latency_player_list
{
	int16_t (*player_count)(void);
	int16_t (*player_id)(int16_t index); // -1 outside the list
};
void set_latency_player_list(const latency_player_list *list);

void idle_ping(void);
// The handler of ping packets (machine order) on both sides.
void handle_ping_packet(const uint8_t *packet);
int32_t get_local_player_latency_entry(void);
int32_t get_player_latency(int16_t player_id);
