// Bytes from a peer go through the host's and a client's readers: whatever
// they hold, the parsers stay inside each packet, the pump never leaves a
// whole packet waiting, and a broken length drops the connection.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_support.h"
#include "net_game.h"

namespace
{

net_game_data *host = nullptr;
net_game_data *client = nullptr;

void swap_header(uint8_t *packet, bool)
{
	convert_field16(packet);
	convert_field16(packet + 2);
	convert_field16(packet + 6);
}

void take_packet(uint8_t *packet)
{
	if (packet_length(packet) < NET_MESSAGE_HEADER_SIZE || packet_length(packet) > MAXIMUM_SINGLE_PACKET_SIZE) __builtin_trap();
}

net_game_data *enter(void)
{
	return net_enter(_orvane_service_provider, 16384, 16384, take_packet, swap_header, 124, nullptr, nullptr, nullptr, nullptr);
}

void reset_host(void)
{
	for (server_net_player_data &slot : host->server->server_players)
	{
		reset_circular_queue(&slot.incoming_buffer);
		reset_circular_queue(&slot.outgoing_buffer);
	}
	while (host->server->game_desc.player_count > 0) remove_player_from_topology(host, host->server->game_desc.players[0].player_id, false);
	for (int16_t id = 0; id < 3; ++id) add_player_to_topology(host, "p", nullptr, id);
	host->server->server_players[server_player_id_to_server_players_index(host, 1)].flags = _server_player_logged_in_flag;
	reset_circular_queue(&host->incoming_buffer);
	reset_circular_queue(&host->status_buffer);
}

// True when a whole, well-framed packet still waits: the reader stalled.
bool stalled(const circular_queue *queue)
{
	uint8_t header[8];
	if (!peek_circular_queue(queue, header, 8)) return false;
	const int32_t length = load_be16(header + 2);
	return length >= 8 && length <= MAXIMUM_SINGLE_PACKET_SIZE && circular_buffer_size(queue) >= length;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	fuzz_make_paths_absolute(argc, argv);
	fuzz_start_foundation("net_queue_fuzzer");
	host = enter();
	int16_t failure = 0;
	allocate_server_record(host, &failure);
	host->state = _net_up;
	client = enter();
	client->state = _net_up;
	client->client.state = _client_joining;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 12000) return 0;
	reset_host();
	circular_queue *queue = &host->server->server_players[server_player_id_to_server_players_index(host, 1)].incoming_buffer;
	copy_data_into_circular_queue(data, int32_t(size), queue);
	for (int pass = 0; pass < 3; ++pass) net_process(host);
	// A dropped player's queue was reset; a kept one holds no whole packet.
	if (server_player_id_to_server_players_index(host, 1) != -1 && stalled(queue)) __builtin_trap();

	reset_circular_queue(&client->incoming_buffer);
	reset_circular_queue(&client->status_buffer);
	client->client.game_desc.player_count = 0;
	client->client.state = _client_joining;
	copy_data_into_circular_queue(data, int32_t(size), &client->incoming_buffer);
	// A client takes one library packet per pump: enough pumps for every packet.
	for (size_t pass = 0; pass < size / 8 + 2; ++pass) net_process(client);
	if (stalled(&client->incoming_buffer)) __builtin_trap();
	if (client->client.game_desc.player_count > MAXIMUM_NUMBER_OF_NETWORK_PLAYERS) __builtin_trap();
	return 0;
}
