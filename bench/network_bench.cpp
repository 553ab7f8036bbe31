// The network game's byte rings: packets of every size appended to and cut
// out of a 16384-byte ring, as the pump does for every connection.
#include <benchmark/benchmark.h>

#include <vector>

#include "circular_queue.h"
#include "cseries.h"
#include "net_packets.h"

namespace
{

// Each pass puts one packet in and takes it out again, so the ring starts each pass empty and even
// the 4096-byte packet has room.
void packets_through_a_ring(benchmark::State &state)
{
	const int32_t size = int32_t(state.range(0));
	circular_queue queue;
	allocate_circular_queue("bench", &queue, 16384);
	std::vector<uint8_t> packet(size_t(size), 0x42);
	// The reading call is not told the packet's size, so the packet carries it in bytes 2 and 3,
	// high byte first: 1000 is stored as 03 E8. The remaining bytes are filler.
	store_be16(packet.data() + 2, uint16_t(size));
	uint8_t out[MAXIMUM_SINGLE_PACKET_SIZE];
	for (auto _ : state)
	{
		copy_data_into_circular_queue(packet.data(), size, &queue);
		get_next_packet_from_queue(&queue, out, MAXIMUM_SINGLE_PACKET_SIZE, true);
		benchmark::DoNotOptimize(out[size - 1]);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * size);
	free_circular_queue(&queue);
}
BENCHMARK(packets_through_a_ring)->Arg(8)->Arg(16)->Arg(64)->Arg(256)->Arg(1000)->Arg(4096);

} // namespace

// ---------------------------------------------------------------- the host's relay

#include <algorithm>
#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "command_stream.h"
#include "errors.h"
#include "game_packets.h"
#include "game_server.h"
#include "network_session.h"
#include "tcp_module.h"
#include "uber.h"

namespace
{

// A command packet to the host as a client's connection carries it.
std::vector<uint8_t> wire_command(uint8_t from)
{
	alignas(8) uint8_t packet[64] = {};
	command_header command = {16, 3, 0, 0};
	uint8_t bytes[16] = {};
	// The header is copied into a zeroed 16-byte buffer, so whatever follows it in the command is
	// zero. The 16 in the header matches the length passed to build_command_packet.
	memcpy(bytes, &command, sizeof(command));
	const int32_t length = build_command_packet(packet, kSendToServer, reinterpret_cast<const command_header *>(bytes), 16);
	// The sender is written after the packet is built, as build_command_packet is not given it,
	// and before the swap to wire order. Being a single byte, it has no byte order of its own.
	packet[5] = from;
	vael_packet_byteswapping(packet, true);
	return std::vector<uint8_t>(packet, packet + length);
}

void start_network_once(void)
{
	static bool started = false;
	if (started) return;
	initialize_error_state("network bench");
	uber_initialize();
	initialize_commands();
	initialize_commands_for_new_map();
	started = true;
}

// Sets up a host with players numbered from 0, without opening a connection for them. Each
// unique_identifier equals the player's id. The game server is initialized last, when the players,
// their count and the session state are in place.
void start_session_with_players(int16_t players)
{
	start_network_once();
	allocate_network_structures_for_game_session(kTCPIPModuleType);
	int16_t failure = 0;
	allocate_server_record(vael_net_globals.game, &failure);
	vael_net_globals.game->state = _net_up;
	for (int16_t id = 0; id < players; ++id)
	{
		add_player_to_topology(vael_net_globals.game, "p", nullptr, id);
		vael_net_globals.players[id] = {};
		vael_net_globals.players[id].unique_identifier = uint32_t(id);
	}
	vael_net_globals.player_count = players;
	vael_net_globals.state = _net_game_in_progress;
	initialize_game_server_for_new_game();
}

void a_host_relays_fifteen_clients_ordering_every_tick(benchmark::State &state)
{
	start_session_with_players(16);
	net_game_data *game = vael_net_globals.game;
	std::vector<std::vector<uint8_t>> commands;
	// Id 0 is left out, so the fifteen clients are 1 to 15 and the command of client id sits at
	// index id - 1.
	for (uint8_t id = 1; id < 16; ++id) commands.push_back(wire_command(id));
	int64_t relayed = 0;
	for (auto _ : state)
	{
		for (uint8_t id = 1; id < 16; ++id)
		{
			// The command goes straight into the player's incoming ring, where received bytes
			// would be, so the relay is timed without socket calls.
			server_net_player_data &slot = game->server->server_players[server_player_id_to_server_players_index(game, id)];
			copy_data_into_circular_queue(commands[id - 1].data(), int32_t(commands[id - 1].size()), &slot.incoming_buffer);
		}
		net_process(game);
		net_process(game);
		relayed += 15;
		// Both the outgoing rings and the incoming queue are emptied on every pass, so that output
		// does not pile up from one iteration to the next.
		for (server_net_player_data &slot : game->server->server_players) reset_circular_queue(&slot.outgoing_buffer);
		flush_incoming_queue();
	}
	state.counters["commands_per_second"] = benchmark::Counter(double(relayed), benchmark::Counter::kIsRate);
	setdown_network_game_from_old_netgame_session(false, true);
}
BENCHMARK(a_host_relays_fifteen_clients_ordering_every_tick)->UseRealTime();

// The kernel completes a TCP handshake for a listening socket before accept is called, so this
// blocking connect can return although the host runs on the same thread. TCP_NODELAY sends small
// commands at once instead of letting them wait for earlier data to be acknowledged. The caller
// closes the descriptor.
int connect_raw(uint16_t port)
{
	const int descriptor = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	address.sin_port = htons(port);
	connect(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof(address));
	const int on = 1;
	setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
	return descriptor;
}

// From a client's send to every client's socket holding the relayed command.
void a_command_reaches_every_peer_over_loopback(benchmark::State &state)
{
	start_network_once();
	allocate_network_structures_for_game_session(kTCPIPModuleType);
	net_game_data *game = vael_net_globals.game;
	// Port 0 leaves the choice of port open; the one in use is read back from the listening
	// endpoint before the clients connect.
	ProtocolConfig *config = create_config_for_internet(kTCPIPModuleType, "bench", 0x7F000001, 0);
	char reason[256] = "";
	create_game(game, config, "", false, reason);
	ProtocolDisposeConfig(config);
	new_player_data host_player = {};
	byte_swap_new_player_data(&host_player);
	join_game(game, nullptr, "host", "", &host_player, NEW_PLAYER_DATA_SIZE, reason, true);
	vael_net_globals.state = _net_game_in_progress;
	initialize_game_server_for_new_game();
	const uint16_t port = game->server->listening_endpoint->module->port;
	std::vector<int> clients;
	for (int index = 0; index < 3; ++index) clients.push_back(connect_raw(port));
	while (game->server->game_desc.player_count < 4) net_process(game);
	// The player ids are taken from the server's own list, since here the server assigned them as
	// the connections came in.
	for (int16_t index = 0; index < 4; ++index)
	{
		vael_net_globals.players[index] = {};
		vael_net_globals.players[index].unique_identifier = uint32_t(game->server->game_desc.players[index].player_id);
	}
	vael_net_globals.player_count = 4;
	const std::vector<uint8_t> command = wire_command(0);
	std::vector<double> samples;
	for (auto _ : state)
	{
		const auto start = std::chrono::steady_clock::now();
		send(clients[0], command.data(), command.size(), 0);
		std::vector<size_t> received(clients.size(), 0);
		// If a relayed command fails to arrive, the wait ends after two seconds and the sample is
		// recorded at about 2000 ms, so a loss shows up in the figures instead of hanging the run.
		const auto give_up = start + std::chrono::seconds(2);
		for (bool all = false; !all && std::chrono::steady_clock::now() < give_up;)
		{
			net_process(game);
			all = true;
			for (size_t index = 0; index < clients.size(); ++index)
			{
				uint8_t bytes[256];
				// The same thread pumps the host and reads the clients, so a blocking read would
				// stop the relay it waits for. With nothing to read the count is -1 and adds
				// nothing; a command that arrives in pieces is summed over several passes.
				const ssize_t count = recv(clients[index], bytes, sizeof(bytes), MSG_DONTWAIT);
				if (count > 0) received[index] += size_t(count);
				all = all && received[index] >= command.size();
			}
		}
		samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
		flush_incoming_queue();
	}
	std::sort(samples.begin(), samples.end());
	if (!samples.empty())
	{
		state.counters["median_ms"] = samples[samples.size() / 2];
		// With the 2000 iterations set below, the median is sorted sample 1000 and the 99th
		// percentile is sample 2000 * 99 / 100 = 1980, both counted from 0.
		state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
	}
	for (int client : clients) close(client);
	setdown_network_game_from_old_netgame_session(false, true);
}
BENCHMARK(a_command_reaches_every_peer_over_loopback)->UseRealTime()->Iterations(2000);

} // namespace
