// game_server: the host's command relay, which owns the game clock.
//
// Every command of every player travels to the host (to 254), which stamps
// it with the tick of its own clock and sends it to every player, the
// author and the host's own player included; when nobody orders, null
// commands tell every machine that the ticks up to the newest stamp are
// complete. The host tick is ((now - start) x 30) / 1000 of the network
// clock, the elapsed time in uint32_t (with wrap) and the product in 64
// bits, so stamps never go back while a clock runs.
//
// A client can only ever order for itself: a relayed command's player
// index is the sender's network id, except the host's own drop-player
// commands (their index names the dropped player). Lives on the host only;
// one record for the program (server_globals).
#pragma once

#include <cstdint>

#include "command_stream.h"

enum
{
	GAME_SERVER_PACKET_BUFFER_SIZE = 4096,
	HOST_TICKS_PER_SECOND = 30,
	NULL_COMMAND_AFTER_TICKS = 3
};

struct game_server_globals
{
	bool game_started;
	int32_t ticks_at_last_command;
	uint32_t ticks_at_start_of_game;
};

extern game_server_globals server_globals;

void initialize_game_server_for_new_game(void);
// A whole game packet in machine order; true when the relay took it.
bool handle_game_server_packet(uint8_t *buffer, int32_t size, uint16_t pid_to, uint16_t pid_from);
void idle_game_server(void);
void dispose_game_server(void);
int32_t game_server_host_tick(void);

// The relay's way out (to the current network game's net_send).
void vael_server_send_data(uint8_t to, uint8_t *buffer, int32_t length);
