// net_transport: routing, reading and flushing the network game's queues.
//
// Paths of a packet: a client's packet leaves its outgoing queue in the
// client's pump, lands in the host's incoming queue for that player while
// the host idles its connections, is routed in the host's next pump (to the
// host's handlers, or copied into receivers' outgoing queues) and flushed to
// their connections. The host's own packets to 254 and 255 enter its own
// player's incoming queue; its own player's outgoing queue is moved whole
// into the game's incoming queue, which the host reads like a client.
//
// What a remote player may send: only packets to 254 or to the host's player
// (0), and of library packets only numbers 0-2 (join, player data, game
// data). Everything else from a remote player is dropped with a log line;
// the host's own player routes freely. A header whose length lies outside
// 8 .. 4096 means the stream is broken: the host drops that player, a
// client leaves the game.
//
// No allocation per packet: packets are read into one 4096-byte buffer per
// reading pass and copied byte by byte into the rings.
#include "net_game.h"

#include <cinttypes>
#include <vector>

#include "errors.h"

namespace
{

net_platform_update_proc platform_update = nullptr;

circular_queue *slot_queue(net_game_data *game, int16_t player_id, bool incoming)
{
	const int16_t slot = server_player_id_to_server_players_index(game, player_id);
	if (slot < 0) return nullptr;
	server_net_player_data *player = &game->server->server_players[slot];
	return incoming ? &player->incoming_buffer : &player->outgoing_buffer;
}

// The host's list of player ids, copied so that drops may change the list.
std::vector<int16_t> host_player_ids(const net_game_data *game)
{
	std::vector<int16_t> ids;
	const net_game_description_2 &list = game->server->game_desc;
	for (int16_t index = 0; index < list.player_count && index < MAXIMUM_NUMBER_OF_NETWORK_PLAYERS; ++index) ids.push_back(list.players[index].player_id);
	return ids;
}

bool host_lists_player(const net_game_data *game, int16_t player_id)
{
	return net_player_id_to_player_index(&game->server->game_desc, player_id) != -1;
}

// Copies a packet (network order) into a receiver's outgoing queue on the host.
void route_to_player(net_game_data *game, const uint8_t *packet, int32_t length, int16_t player_id)
{
	circular_queue *queue = slot_queue(game, player_id, false);
	if (!queue) return;
	if (!copy_data_into_circular_queue(packet, length, queue))
	{
		dump_queue(queue);
		log_message(VAEL_HERE, "Unable to route packet to player because buffer is full (dropping)");
		drop_player_due_to_error(game, player_id);
	}
}

// A remote player's packet that the host may take.
bool remote_packet_allowed(const net_game_data *game, const uint8_t *packet)
{
	const uint8_t to = packet[4];
	if (to != kSendToServer && to != uint8_t(net_get_local_player_id(game))) return false;
	const uint16_t what = load_be16(packet);
	return !is_library_packet(what) || (what & kNetLibPacketMask) <= _game_data_changed_packet;
}

void append_status_packet(net_game_data *game, const uint8_t *packet, int32_t length)
{
	if (length <= 0) return;
	if (!copy_data_into_circular_queue(packet, length, &game->status_buffer))
	{
		log_message(VAEL_HERE, "Unable to copy data into status queue (full) (this is bad)");
		drop_player_due_to_error(game, net_get_local_player_id(game));
	}
}

void route_outgoing(net_game_data *game, uint8_t *packet)
{
	const int32_t length = packet_length(packet);
	const uint8_t to = packet[4];
	byteswap_packet_norm(game->byteswap_function, packet, true);
	if (net_i_am_the_server(game))
	{
		if (to == kSendToServer || to == kSendToAllPlayers)
		{
			const int16_t local = net_get_local_player_id(game);
			circular_queue *queue = slot_queue(game, local, true);
			if (!queue || !copy_data_into_circular_queue(packet, length, queue))
				log_message(VAEL_HERE, "unable to send to player %d (server). This is REAL bad.;g", int(server_player_id_to_server_players_index(game, local)));
			return;
		}
		if (!host_lists_player(game, to))
		{
			log_message(VAEL_HERE, "sending packet to unknown?");
			return;
		}
		circular_queue *queue = slot_queue(game, to, false);
		if (!queue) return;
		if (!copy_data_into_circular_queue(packet, length, queue))
		{
			dump_queue(queue);
			log_message(VAEL_HERE, "unable to send to player %d. outgoing buffer is full (dropping)", int(to));
			drop_player_due_to_error(game, to);
		}
		return;
	}
	if (!copy_data_into_circular_queue(packet, length, &game->outgoing_buffer))
	{
		log_message(VAEL_HERE, "unable to send to server. outgoing buffer is full (removing ourself)");
		drop_player_due_to_error(game, net_get_local_player_id(game));
	}
}

// Handles one packet taken from a queue; false ends the reading of the queue.
bool handle_queued_packet(net_game_data *game, uint8_t *packet, bool status)
{
	if (!status) byteswap_packet_norm(game->byteswap_function, packet, false);
	const uint16_t what = packet_what(packet);
	if (!status && is_library_packet(what))
	{
		const uint16_t number = what & kNetLibPacketMask;
		if (number >= NUMBER_OF_NETWORK_PACKETS)
		{
			log_message(VAEL_HERE, "Packet type out of range: 0x%x", unsigned(what));
			log_message(VAEL_HERE, "assert: %s",
				"GET_NETWORKING_LIBRARY_PACKET_ID(header->what)>=0 && GET_NETWORKING_LIBRARY_PACKET_ID(header->what)<NUMBER_OF_PACKET_HANDLERS");
			log_message(VAEL_HERE, "Received possible host-crash packet");
			return false;
		}
		return packet_handlers[number](game, packet) == 0;
	}
	const bool game_packet = !is_library_packet(what) && what <= 9 && !status;
	const bool status_packet = status && what >= _player_added_packet_public && what <= _game_data_packet_public;
	if (game_packet || status_packet)
	{
		if (game->application_packet_handler) game->application_packet_handler(packet);
	}
	else
	{
		log_message(VAEL_HERE, "Received possible host-crash packet");
	}
	return true;
}

} // namespace

void set_net_platform_update(net_platform_update_proc update)
{
	platform_update = update;
}

void net_send(net_game_data *game, uint8_t *packet)
{
	if (packet_length(packet) < NET_MESSAGE_HEADER_SIZE)
	{
		log_message(VAEL_HERE, "assert: %s", "packet->messageLen>=sizeof(struct net_message_header)");
		return;
	}
	store_native16(packet + 6, 0);
	packet[5] = uint8_t(net_get_local_player_id(game));
	route_outgoing(game, packet);
}

void net_send_private(net_game_data *game, uint8_t *packet, uint16_t, bool sent_as_host)
{
	if (packet_length(packet) < NET_MESSAGE_HEADER_SIZE)
	{
		log_message(VAEL_HERE, "assert: %s", "packet->messageLen>=sizeof(struct net_message_header)");
		return;
	}
	store_native16(packet + 6, 0);
	packet[5] = sent_as_host ? uint8_t(kSendToServer) : uint8_t(net_get_local_player_id(game));
	route_outgoing(game, packet);
}

void queue_player_added_packet(net_game_data *game, const char *name, int16_t player_id, const void *data, int32_t length)
{
	if (length < 0 || length > MAXIMUM_USER_PLAYER_DATA_SIZE)
	{
		log_message(VAEL_HERE, "%d is bad size", int(length));
		log_message(VAEL_HERE, "assert: %s", "data_length>=0 && data_length<=MAXIMUM_USER_PLAYER_DATA_SIZE");
		return;
	}
	uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
	append_status_packet(game, packet, build_player_added_packet_public(packet, uint8_t(net_get_local_player_id(game)), name, player_id, data, length));
}

void queue_player_deleted_packet(net_game_data *game, int16_t player_id)
{
	uint8_t packet[16];
	append_status_packet(game, packet, build_player_deleted_packet_public(packet, uint8_t(net_get_local_player_id(game)), player_id));
}

void queue_game_exited_packet(net_game_data *game)
{
	uint8_t packet[16];
	append_status_packet(game, packet, build_player_left_game_packet_public(packet, uint8_t(net_get_local_player_id(game))));
}

void queue_player_data_changed_packet(net_game_data *game, int16_t player_id, const void *data, int32_t length)
{
	uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
	append_status_packet(game, packet, build_player_data_changed_packet_public(packet, uint8_t(net_get_local_player_id(game)), player_id, data, length));
}

void queue_game_data_changed_packet(net_game_data *game, const uint8_t *game_data_packet)
{
	const uint8_t *data = nullptr;
	int32_t length = 0;
	if (!parse_game_data_body(game_data_packet, &data, &length)) return;
	uint8_t packet[MAXIMUM_USER_GAME_DATA_SIZE + 16];
	append_status_packet(game, packet, build_game_data_packet_public(packet, uint8_t(net_get_local_player_id(game)), data, length));
}

void receive_packets_from_queue(net_game_data *game, circular_queue *queue, int16_t player_id, bool status)
{
	uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
	for (;;)
	{
		const get_packet_result result = get_next_packet_from_queue(queue, packet, MAXIMUM_SINGLE_PACKET_SIZE, !status);
		if (result == _no_packet_ready) return;
		if (result == _packet_length_invalid)
		{
			log_message(VAEL_HERE, "queue %s holds a packet of impossible length: the connection is broken", queue->name);
			reset_circular_queue(queue);
			if (!status) drop_player_due_to_error(game, player_id != -1 ? player_id : net_get_local_player_id(game));
			return;
		}
		if (net_i_am_the_server(game) && player_id != -1)
		{
			packet[5] = uint8_t(player_id);
			const uint8_t to = packet[4];
			if (player_id != net_get_local_player_id(game) && !remote_packet_allowed(game, packet))
			{
				log_message(VAEL_HERE, "dropping a packet from player %d to %d (what 0x%x): players may only speak to the host",
					int(player_id), int(to), unsigned(load_be16(packet)));
				continue;
			}
			const int32_t length = load_be16(packet + 2);
			if (to == kSendToAllPlayers)
			{
				for (int16_t receiver : host_player_ids(game)) route_to_player(game, packet, length, receiver);
				continue;
			}
			if (to != kSendToServer && to != uint8_t(net_get_local_player_id(game)))
			{
				if (!host_lists_player(game, to)) log_message(VAEL_HERE, "Trying to route a packet into the unknown?");
				else route_to_player(game, packet, length, to);
				continue;
			}
		}
		if (!handle_queued_packet(game, packet, status)) return;
	}
}

void send_outgoing_queue(net_game_data *game, Endpoint *endpoint, circular_queue *queue, int16_t player_id)
{
	while (!is_circular_queue_empty(queue))
	{
		const int32_t piece = circular_buffer_linear_write_size(queue);
		const int32_t taken = send_packet(endpoint, queue->buffer + queue->read_index, piece, 0);
		if (taken < 0 || taken > piece)
		{
			handle_send_packet_err(game, player_id);
			return;
		}
		if (taken == 0) return;
		queue->read_index = (queue->read_index + taken) % queue->size;
	}
}

void handle_send_packet_err(net_game_data *game, int16_t player_id)
{
	drop_player_due_to_error(game, net_i_am_the_server(game) ? player_id : net_get_local_player_id(game));
}

int32_t net_process(net_game_data *game)
{
	if (!game) return 0;
	if (game->state == _net_up || game->state == _net_up_but_disconnected || game->state == _net_coming_down)
		receive_packets_from_queue(game, &game->status_buffer, -1, true);
	receive_packets_from_queue(game, &game->incoming_buffer, -1, false);
	if (net_i_am_the_server(game))
	{
		for (int16_t player_id : host_player_ids(game))
		{
			circular_queue *queue = slot_queue(game, player_id, true);
			if (!queue)
			{
				log_message(VAEL_HERE, "assert: %s", "server_players_index != NONE");
				continue;
			}
			receive_packets_from_queue(game, queue, player_id, false);
		}
	}
	if (game->service_provider != _orvane_service_provider)
	{
		vhalt();
	}
	else
	{
		if (game->state != _net_up_but_disconnected)
		{
			if (game->client.endpoint) send_outgoing_queue(game, game->client.endpoint, &game->outgoing_buffer, -1);
			if (net_i_am_the_server(game))
			{
				for (int16_t player_id : host_player_ids(game))
				{
					const int16_t slot = server_player_id_to_server_players_index(game, player_id);
					if (slot < 0) continue;
					server_net_player_data *player = &game->server->server_players[slot];
					if (player_id == net_get_local_player_id(game))
					{
						if (!copy_queue_into_queue(&player->outgoing_buffer, &game->incoming_buffer))
						{
							log_message(VAEL_HERE, "unable to copy the data for a local send.  Sorry. (This is real bad)");
							dump_queue(&game->incoming_buffer);
						}
					}
					else
					{
						send_outgoing_queue(game, player->endpoint, &player->outgoing_buffer, player_id);
					}
				}
			}
		}
		idle_endpoints(game);
	}
	return platform_update ? platform_update(0) : 0;
}
