// Game records for the library's tests: a host or client record without
// sockets whose application handler keeps every packet it is handed.
#pragma once

#include <string>
#include <vector>

#include "net_game.h"
#include "network_test_support.h"

struct delivered_packets
{
	static inline std::vector<std::vector<uint8_t>> packets;
	static void handler(uint8_t *packet)
	{
		packets.emplace_back(packet, packet + packet_length(packet));
	}
	static const char *message(int16_t index)
	{
		static const char *const texts[INTERNAL_NETWORK_MSG_COUNT] = {"joining", "cancelled", "timed out", "no connection (%d)", "no listener (%d)",
			"no buffers", "no structures", "local close failed", "server close failed", "password needed", "wrong password"};
		return index >= 0 && index < INTERNAL_NETWORK_MSG_COUNT ? texts[index] : "";
	}
};

// The game's conversion of its own packets: the header only.
inline void swap_game_packet_header(uint8_t *packet, bool)
{
	convert_field16(packet);
	convert_field16(packet + 2);
	convert_field16(packet + 6);
}

inline net_game_data *enter_test_game(void)
{
	delivered_packets::packets.clear();
	return net_enter(_orvane_service_provider, 16384, 16384, delivered_packets::handler, swap_game_packet_header, 124, nullptr, delivered_packets::message, nullptr, nullptr);
}

// A host whose list holds the given ids (0 first, its own player), logged in,
// without connections.
inline net_game_data *make_host_record(const std::vector<int16_t> &ids)
{
	net_game_data *game = enter_test_game();
	int16_t failure = 0;
	EXPECT_TRUE(allocate_server_record(game, &failure));
	for (int16_t id : ids)
	{
		add_player_to_topology(game, ("player " + std::to_string(id)).c_str(), nullptr, id);
		game->server->server_players[server_player_id_to_server_players_index(game, id)].flags |= _server_player_logged_in_flag;
	}
	game->server->next_player_id = ids.empty() ? 0 : int16_t(ids.back() + 1);
	game->state = _net_up;
	return game;
}

inline circular_queue *incoming_of(net_game_data *game, int16_t id)
{
	return &game->server->server_players[server_player_id_to_server_players_index(game, id)].incoming_buffer;
}
inline circular_queue *outgoing_of(net_game_data *game, int16_t id)
{
	return &game->server->server_players[server_player_id_to_server_players_index(game, id)].outgoing_buffer;
}

// A game packet of `type` with `body_length` bytes of body, in network order.
inline std::vector<uint8_t> wire_packet(uint16_t what, uint8_t to, uint8_t from, int32_t body_length = 4)
{
	std::vector<uint8_t> packet(size_t(NET_MESSAGE_HEADER_SIZE + body_length), 0x5A);
	store_be16(packet.data(), what);
	store_be16(packet.data() + 2, uint16_t(packet.size()));
	packet[4] = to;
	packet[5] = from;
	store_be16(packet.data() + 6, 0);
	return packet;
}

inline void put(circular_queue *queue, const std::vector<uint8_t> &bytes)
{
	ASSERT_TRUE(copy_data_into_circular_queue(bytes.data(), int32_t(bytes.size()), queue));
}

// The packets waiting in a queue of network order, taken out.
inline std::vector<std::vector<uint8_t>> drain(circular_queue *queue)
{
	std::vector<std::vector<uint8_t>> packets;
	uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
	while (get_next_packet_from_queue(queue, packet, MAXIMUM_SINGLE_PACKET_SIZE, true) == _packet_taken)
		packets.emplace_back(packet, packet + load_be16(packet + 2));
	return packets;
}
