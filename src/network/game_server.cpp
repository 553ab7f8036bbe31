// game_server: stamping, relaying and the null commands.
#include "game_server.h"

#include <cstring>

#include "command_verbs.h"
#include "errors.h"
#include "game_packets.h"
#include "network_clock.h"

// Keeps one clock and one record for the relay. The server command that starts null commands sets
// the clock's zero, and from then on each relayed command is copied, stamped with the current host
// tick, checked and sent to all players. Each send notes its tick, which idle_game_server compares
// with the clock to decide whether a null command is due. Packets leave through the current
// network game, so without one nothing is sent.
game_server_globals server_globals = {false, 0, 0};

namespace
{

// Sends one command (machine order) to every player.
void send_command(const command_header *command)
{
	alignas(8) uint8_t packet[GAME_SERVER_PACKET_BUFFER_SIZE];
	const int32_t length = build_command_packet(packet, kSendToAllPlayers, command, command->size);
	if (length > 0) vael_server_send_data(kSendToAllPlayers, packet, length);
	// Noting the tick here restarts the wait that idle_game_server measures, so null commands stay
	// away while orders flow.
	server_globals.ticks_at_last_command = game_server_host_tick();
}

void send_null_command(void)
{
	command_header null_command = {};
	null_command.size = COMMAND_HEADER_SIZE;
	null_command.verb = _command_null;
	null_command.player_index = -1;
	null_command.time = game_server_host_tick();
	alignas(8) uint8_t packet[64];
	const int32_t length = build_command_packet(packet, kSendToAllPlayers, &null_command, COMMAND_HEADER_SIZE);
	vael_server_send_data(kSendToAllPlayers, packet, length);
	server_globals.ticks_at_last_command = game_server_host_tick();
}

} // namespace

int32_t game_server_host_tick(void)
{
	const uint32_t elapsed = network_ticks_since(server_globals.ticks_at_start_of_game);
	// At 1000 ms this gives 30, at 100 ms it gives 3. A 32-bit product would overflow after about
	// 143 million ms, roughly 40 hours.
	return int32_t((uint64_t(elapsed) * HOST_TICKS_PER_SECOND) / 1000);
}

void initialize_game_server_for_new_game(void)
{
	server_globals = {false, 0, 0};
}

void dispose_game_server(void)
{
	server_globals.game_started = false;
}

bool handle_game_server_packet(uint8_t *buffer, int32_t size, uint16_t pid_to, uint16_t pid_from)
{
	// False leaves the packet to the caller; true below means consumed, even when it was dropped.
	if (pid_to != kSendToServer) return false;
	switch (packet_what(buffer))
	{
	case _server_command_packet:
		if (size < SERVER_COMMAND_PACKET_SIZE) return true;
		switch (int16_t(load_native16(buffer + 8)))
		{
		case _start_sending_null_commands:
			server_globals.game_started = true;
			// The host tick restarts from 0 with the new start time, so a tick kept from before
			// would delay the first null command.
			server_globals.ticks_at_last_command = 0;
			server_globals.ticks_at_start_of_game = network_tick_count();
			break;
		case _stop_sending_null_commands:
			server_globals.game_started = false;
			break;
		}
		return true;
	case _ping_packet:
		return false;
	case _command_packet:
	{
		if (size < int32_t(NET_MESSAGE_HEADER_SIZE) + int32_t(COMMAND_HEADER_SIZE) || size > GAME_SERVER_PACKET_BUFFER_SIZE) return true;
		alignas(8) uint8_t command_bytes[GAME_SERVER_PACKET_BUFFER_SIZE];
		const int32_t available = size - NET_MESSAGE_HEADER_SIZE;
		// The copy gives the command header an aligned address and leaves the caller's buffer
		// unstamped.
		memcpy(command_bytes, buffer + NET_MESSAGE_HEADER_SIZE, size_t(available));
		command_header *command = reinterpret_cast<command_header *>(command_bytes);
		command->time = game_server_host_tick();
		if (command->size < COMMAND_HEADER_SIZE || command->size > available || !command_header_is_valid(command))
		{
			log_message(VAEL_HERE, "dropping a command of size %d from player %d (packet of %d bytes)", int(command->size), int(pid_from), int(size));
			return true;
		}
		if (!(pid_from == 0 && uint8_t(command->verb) == _command_drop_player)) command->player_index = int8_t(uint8_t(pid_from & 0xff));
		send_command(command);
		return true;
	}
	default:
		return true;
	}
}

void idle_game_server(void)
{
	// With the last command at tick 10, tick 13 is still quiet (3 is not above 3) and tick 14
	// sends.
	if (server_globals.game_started && game_server_host_tick() - server_globals.ticks_at_last_command > NULL_COMMAND_AFTER_TICKS) send_null_command();
}

void vael_server_send_data(uint8_t, uint8_t *buffer, int32_t)
{
	if (net_game_data *game = current_network_game()) net_send(game, buffer);
}
