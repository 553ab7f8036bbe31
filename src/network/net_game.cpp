// net_game: creating, joining and closing down a network game; the host's
// checks of a join request; announcing players; the host's topology.
//
// The host's list (server->game_desc) holds its admitted players in the
// order of admission, then those still joining in connection order; each
// has one of 16 fixed slots (server_players) with its connection, data and
// queues. A client's list (client.game_desc) holds the players announced to
// it. The library's own packets are handled here, one handler per number:
// the host's (0-2) return 0, the client's (3-7) return 1 so that a client
// takes one library packet per queue and pump.
#include "net_game.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "errors.h"
#include "network_clock.h"

namespace
{

// Carries a network game from net_enter through create_game or join_game to net_exit. A host has a
// server record beside the client part that every machine has, and a host that also plays joins
// its own game through the same join request as anyone else. Handlers change the host's list and
// slots and announce the result; the client handlers turn those announcements into their own list
// and into queued messages for the game. Joining and closing finish inside net_process, so the
// functions that wait for them pump it until a state changes or time runs out.
const char *message_text(const net_game_data *game, int16_t index)
{
	const char *text = get_internal_network_message(game, index);
	return text ? text : "";
}

// The message with its one "%d" replaced by the number; other characters
// of the game's text are copied as they are (never used as a format).
void format_message_with_number(char *destination, size_t room, const char *text, int32_t number)
{
	if (!destination || room == 0) return;
	const char *place = strstr(text, "%d");
	if (!place)
	{
		strlcpy(destination, text, room);
		return;
	}
	// The longest number, -2147483648, needs 11 characters and a zero.
	char digits[16];
	snprintf(digits, sizeof(digits), "%" PRId32, number);
	// "Error %d!" with 5 becomes "Error 5!". The text before the mark is bounded by its length and
	// the rest starts 2 characters after it; a later "%d" stays as it is.
	snprintf(destination, room, "%.*s%s%s", int(place - text), text, digits, place + 2);
}

// Writes into the buffer the caller gave create_game or join_game, which must hold
// NET_REFUSAL_TEXT_SIZE bytes. Without a buffer the reason is dropped.
void set_failure(net_game_data *game, int16_t index)
{
	if (game->client.failure_reason) strlcpy(game->client.failure_reason, message_text(game, index), NET_REFUSAL_TEXT_SIZE);
}

// Also runs after a half-finished allocate_server_record, when later slots still have zeroed
// queues. Clearing the pointer is what makes net_i_am_the_server false again.
void free_server(net_game_data *game)
{
	if (!game->server) return;
	for (server_net_player_data &player : game->server->server_players)
	{
		free_circular_queue(&player.incoming_buffer);
		free_circular_queue(&player.outgoing_buffer);
	}
	dispose_pointer(game->server);
	game->server = nullptr;
}

// The position in the host's list is not the slot number: admission and removal shift the list,
// while a player keeps one slot for the whole stay.
int16_t host_list_index(const net_game_data *game, int16_t player_id)
{
	return game->server ? net_player_id_to_player_index(&game->server->game_desc, player_id) : int16_t(-1);
}

// The pointer is good while the player stays; after removal the slot can be handed to the next
// connection.
server_net_player_data *host_slot(net_game_data *game, int16_t player_id)
{
	const int16_t slot = server_player_id_to_server_players_index(game, player_id);
	return slot < 0 ? nullptr : &game->server->server_players[slot];
}

void send_as_host(net_game_data *game, uint8_t *packet, int32_t length)
{
	// A length of 0 or less means the builder made no packet, so there is nothing to send.
	if (length > 0) net_send_private(game, packet, 0, true);
}

// A new-player packet about `about` for `to`.
void send_new_player_packet(net_game_data *game, int16_t to, int16_t about)
{
	// The name comes from the list and the data from the slot, so a player missing from either is
	// not announced.
	const int16_t index = host_list_index(game, about);
	server_net_player_data *slot = host_slot(game, about);
	if (index < 0 || !slot) return;
	uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
	send_as_host(game, packet, build_new_player_packet(packet, uint8_t(to), about, game->server->game_desc.players[index].name, slot->player_data, game->parameters.player_userdata_size));
}

// Returns as soon as the condition holds, without pumping if it holds already. It also returns
// when the limit in milliseconds has passed, so callers must test the condition again.
void pump_until(net_game_data *game, uint32_t limit, bool (*done)(net_game_data *, int16_t), int16_t argument)
{
	const uint32_t start = network_tick_count();
	while (!done(game, argument) && network_ticks_since(start) <= limit)
	{
		net_process(game);
		if (!done(game, argument)) network_wait_a_moment();
	}
}

bool player_has_left(net_game_data *game, int16_t player_id)
{
	return host_list_index(game, player_id) == -1;
}

bool local_endpoint_closed(net_game_data *game, int16_t)
{
	return game->client.endpoint == nullptr;
}

bool listener_closed(net_game_data *game, int16_t)
{
	return !game->server || !game->server->listening_endpoint;
}

// Joins finish in any order, and each machine lists the players in the
// order it hears of them, which is the order of admission for those already
// in. The newcomer at `index` moves up behind the admitted players, so that
// the list the newcomer is told in is that order too and every machine's
// list (the game record is built from it) is the same.
void move_behind_admitted_players(net_game_data *game, int16_t index)
{
	net_game_description_2 &list = game->server->game_desc;
	int16_t place = 0;
	while (place < index)
	{
		const server_net_player_data *slot = host_slot(game, list.players[place].player_id);
		if (!slot || !(slot->flags & _server_player_logged_in_flag)) break;
		++place;
	}
	// Saved first, because the shift below overwrites its place.
	const net_player_data newcomer = list.players[index];
	// With A admitted, B still joining and C just admitted at index 2, the search stops at 1; B
	// moves to 2 and C lands at 1, giving A, C, B.
	for (int16_t later = index; later > place; --later) list.players[later] = list.players[later - 1];
	list.players[place] = newcomer;
}

// ---------------------------------------------------------------- the host's handlers

int32_t handle_join_request_packet(net_game_data *game, uint8_t *packet)
{
	if (!net_i_am_the_server(game)) return 0;
	const int16_t sender = packet[5];
	server_net_player_data *slot = host_slot(game, sender);
	const int16_t index = host_list_index(game, sender);
	if (index < 0 || !slot)
	{
		log_message(VAEL_HERE, "Got a join request from the unknown?");
		return 0;
	}
	// A second request would announce the player again to everyone admitted, so one admission per
	// connection counts.
	if (slot->flags & _server_player_logged_in_flag)
	{
		log_message(VAEL_HERE, "ignoring a repeated join request from player %d", int(sender));
		return 0;
	}
	char name[NET_NAME_LENGTH], password[NET_NAME_LENGTH], refusal[NET_REFUSAL_TEXT_SIZE] = "";
	uint8_t data[MAXIMUM_USER_PLAYER_DATA_SIZE];
	int32_t length = 0;
	bool admitted = true;
	// The data must be exactly as long as the game asked for in net_enter. The three tests run in
	// order, so the password is compared for well-formed requests and the game's own rule is asked
	// last.
	if (!parse_join_request_packet(packet, name, password, data, sizeof(data), &length) || length != game->parameters.player_userdata_size)
	{
		// The game's check names bad player data; it is asked with none.
		admitted = false;
		// A rule that refuses the empty call supplies its own text. With no rule, or one that
		// accepts, the fixed text is used.
		if (!game->allow_join_function || game->allow_join_function(nullptr, -1, refusal)) strlcpy(refusal, "bad player data", sizeof(refusal));
	}
	else if (game->server->game_desc.password[0] && strcmp(game->server->game_desc.password, password) != 0)
	{
		admitted = false;
		// An empty password gets the message that one is needed, any other the message that it was
		// wrong.
		strlcpy(refusal, message_text(game, password[0] ? _incorrect_password_index : _game_requires_password_index), sizeof(refusal));
	}
	else if (game->allow_join_function && !game->allow_join_function(data, int16_t(length), refusal))
	{
		admitted = false;
	}
	if (!admitted)
	{
		uint8_t denied[MAXIMUM_SINGLE_PACKET_SIZE];
		// The game's rule may have filled the whole buffer, so the end is forced before the text
		// is read as a string.
		refusal[sizeof(refusal) - 1] = 0;
		send_as_host(game, denied, build_join_request_denied_packet(denied, uint8_t(sender), refusal));
		return 0;
	}

	// The name goes in while the index still points at the newcomer; move_behind_admitted_players
	// may change that position.
	strlcpy(game->server->game_desc.players[index].name, name, NET_NAME_LENGTH);
	memset(slot->player_data, 0, sizeof(slot->player_data));
	memcpy(slot->player_data, data, size_t(length));
	// Sent ahead of the player announcements, so the newcomer is sent the game's data before the
	// announcement that ends its join.
	if (game->server->game_data_length > 0)
	{
		uint8_t game_data[MAXIMUM_SINGLE_PACKET_SIZE];
		send_as_host(game, game_data, build_game_data_packet(game_data, uint8_t(sender), game->server->game_data, game->server->game_data_length));
	}
	// Must be set before the loop below, which skips players without the flag and would otherwise
	// leave the newcomer out.
	slot->flags |= _server_player_logged_in_flag;
	move_behind_admitted_players(game, index);
	// Everyone admitted so far learns of the newcomer and the newcomer of
	// them, in list order; the newcomer hears of itself twice.
	for (int16_t other = 0; other < game->server->game_desc.player_count; ++other)
	{
		// With A and B admitted and C new, C is sent A, B, C and C again, while A and B are each
		// sent C. C's client takes the second copy as a data change, since it knows the id by
		// then.
		const int16_t other_id = game->server->game_desc.players[other].player_id;
		server_net_player_data *other_slot = host_slot(game, other_id);
		if (!other_slot || !(other_slot->flags & _server_player_logged_in_flag)) continue;
		send_new_player_packet(game, sender, other_id);
		send_new_player_packet(game, other_id, sender);
	}
	return 0;
}

int32_t handle_player_data_changed_packet(net_game_data *game, uint8_t *packet)
{
	if (!net_i_am_the_server(game)) return 0;
	const int16_t sender = packet[5];
	server_net_player_data *sender_slot = host_slot(game, sender);
	int16_t player_id = -1;
	const uint8_t *data = nullptr;
	int32_t length = 0;
	if (!sender_slot || host_list_index(game, sender) < 0)
	{
		log_message(VAEL_HERE, "player data from the unknown?");
		return 0;
	}
	// Until admission nobody has heard of this player, so its data could not be a change to
	// anything.
	if (!(sender_slot->flags & _server_player_logged_in_flag))
	{
		log_message(VAEL_HERE, "ignoring player data from player %d, who has not joined", int(sender));
		return 0;
	}
	// The exact length matters because the copy below replaces the front of the stored record and
	// leaves the rest.
	if (!parse_player_data_changed_packet(packet, &player_id, &data, &length) || length != game->parameters.player_userdata_size)
	{
		log_message(VAEL_HERE, "ignoring player data of %d bytes from player %d", int(length), int(sender));
		return 0;
	}
	server_net_player_data *slot = host_slot(game, player_id);
	// The player named in the packet may be another than the sender, and may have left since it
	// was sent.
	if (!slot || host_list_index(game, player_id) < 0) return 0;
	// Without the game's rule: a player's own record, or any from the host's player.
	const bool allowed = game->allow_player_data_function ? game->allow_player_data_function(sender, player_id, data, int16_t(length))
														   : sender == player_id || sender == net_get_local_player_id(game);
	if (!allowed)
	{
		log_message(VAEL_HERE, "refused player %d's change of player %d's data", int(sender), int(player_id));
		return 0;
	}
	memcpy(slot->player_data, data, size_t(length));
	// The change travels as a new-player packet to each listed player, the sender included. A
	// client that already lists the player queues it as a data change.
	for (int16_t index = 0; index < game->server->game_desc.player_count; ++index)
		send_new_player_packet(game, game->server->game_desc.players[index].player_id, player_id);
	return 0;
}

int32_t handle_game_data_changed_packet(net_game_data *game, uint8_t *packet)
{
	if (!net_i_am_the_server(game)) return 0;
	const int16_t sender = packet[5];
	// Any connected player may change the game's data; the one test is that the host's list knows
	// the sender.
	if (host_list_index(game, sender) < 0)
	{
		log_message(VAEL_HERE, "game data from the unknown?");
		return 0;
	}
	const uint8_t *data = nullptr;
	int32_t length = 0;
	if (!parse_game_data_body(packet, &data, &length))
	{
		log_message(VAEL_HERE, "ignoring game data of %d bytes", int(packet_length(packet)) - NET_MESSAGE_HEADER_SIZE);
		return 0;
	}
	// Kept as well as passed on, because handle_join_request_packet sends this copy to players who
	// join later.
	memcpy(game->server->game_data, data, size_t(length));
	game->server->game_data_length = int16_t(length);
	for (int16_t index = 0; index < game->server->game_desc.player_count; ++index)
	{
		uint8_t out[MAXIMUM_SINGLE_PACKET_SIZE];
		send_as_host(game, out, build_game_data_packet(out, uint8_t(game->server->game_desc.players[index].player_id), data, length));
	}
	return 0;
}

// ---------------------------------------------------------------- every machine's handlers

void remove_from_client_list(net_game_data *game, int16_t player_id)
{
	net_game_description_2 &list = game->client.game_desc;
	const int16_t index = net_player_id_to_player_index(&list, player_id);
	if (index < 0) return;
	// Closes the gap one place at a time, so the remaining players keep their order.
	for (int16_t later = index; later + 1 < list.player_count; ++later) list.players[later] = list.players[later + 1];
	list.player_count -= 1;
}

int32_t handle_new_player_packet(net_game_data *game, uint8_t *packet)
{
	const int16_t state = game->client.state;
	// While soliciting or leaving, announcements are taken and dropped.
	if (state == _client_soliciting || state == _client_deleting_player) return 1;
	if (state != _client_idle && state != _client_joining)
	{
		vhalt();
		return 1;
	}
	int16_t player_id;
	uint16_t flags;
	char name[NET_NAME_LENGTH];
	const uint8_t *data = nullptr;
	int32_t length = 0;
	if (!parse_new_player_packet(packet, &player_id, &flags, name, &data, &length))
	{
		log_message(VAEL_HERE, "ignoring a new-player packet of %d bytes", int(packet_length(packet)));
		return 1;
	}
	if (length > 4999) log_message(VAEL_HERE, "new player data of %d bytes", int(length));
	// The flag marks the packet that tells a player about itself. It ends the join: join_game
	// leaves its loop when the state is no longer joining, and the local id is known from here on.
	if (flags & _sent_new_player_packet_to_owner_flag)
	{
		game->client.state = _client_idle;
		game->client.local_player_id = player_id;
	}
	net_game_description_2 &list = game->client.game_desc;
	// A known id means new data for that player and an unknown one means an arrival. An arrival
	// beyond the last place in the list is ignored.
	if (net_player_id_to_player_index(&list, player_id) != -1)
	{
		queue_player_data_changed_packet(game, player_id, data, length);
	}
	else if (list.player_count < MAXIMUM_NUMBER_OF_NETWORK_PLAYERS)
	{
		queue_player_added_packet(game, name, player_id, data, length);
		strlcpy(list.players[list.player_count].name, name, NET_NAME_LENGTH);
		list.players[list.player_count].player_id = player_id;
		list.player_count += 1;
	}
	return 1;
}

int32_t handle_join_request_denied_packet(net_game_data *game, uint8_t *packet)
{
	const int16_t state = game->client.state;
	if (state == _client_joining)
	{
		char reason[NET_REFUSAL_TEXT_SIZE] = "";
		parse_join_request_denied_packet(packet, reason, sizeof(reason));
		if (game->client.failure_reason) strlcpy(game->client.failure_reason, reason, NET_REFUSAL_TEXT_SIZE);
		// Ends the waiting loop in join_game with the host's words already in the failure buffer,
		// so no other reason is written over them.
		game->client.state = _client_refused;
	}
	else if (state != _client_idle && state != _client_soliciting && state != _client_deleting_player)
	{
		vhalt();
	}
	return 1;
}

int32_t handle_server_deleted_player_packet(net_game_data *game, uint8_t *packet)
{
	const int16_t state = game->client.state;
	if (state != _client_idle && state != _client_deleting_player) return 1;
	int16_t player_id;
	if (!parse_server_deleted_player_packet(packet, &player_id)) return 1;
	// Being deleted oneself means the game is over here, so the whole list is emptied and the game
	// is told it has left. For another player, that one entry goes.
	if (player_id == game->client.local_player_id)
	{
		game->client.state = _client_idle;
		queue_game_exited_packet(game);
		game->client.game_desc.player_count = 0;
	}
	else
	{
		queue_player_deleted_packet(game, player_id);
		remove_from_client_list(game, player_id);
	}
	return 1;
}

int32_t handle_game_data_packet(net_game_data *game, uint8_t *packet)
{
	queue_game_data_changed_packet(game, packet);
	return 1;
}

int32_t handle_client_connection_closed_packet(net_game_data *game, uint8_t *)
{
	queue_game_exited_packet(game);
	return 1;
}

// ---------------------------------------------------------------- the connection sink

bool sink_append_incoming(net_game_data *game, int16_t player_id, const void *bytes, int32_t length)
{
	if (!game) return false;
	circular_queue *queue = &game->incoming_buffer;
	// A host keeps incoming bytes apart by player, in the slot's queue. A client has one
	// connection and uses the game's own queue.
	if (net_i_am_the_server(game))
	{
		server_net_player_data *slot = host_slot(game, player_id);
		if (!slot) return false;
		queue = &slot->incoming_buffer;
	}
	return copy_data_into_circular_queue(bytes, length, queue);
}

bool sink_is_host(net_game_data *game)
{
	return game && net_i_am_the_server(game);
}

Endpoint *sink_listening_endpoint(net_game_data *game)
{
	// Null once shutdown has begun, although the pointer itself stays until the close completes:
	// delete_server_connections clears the valid mark first.
	return game && game->server && game->server->listening_endpoint_valid ? game->server->listening_endpoint : nullptr;
}

void sink_add_connected_player(net_game_data *game, Endpoint *endpoint)
{
	if (!sink_is_host(game)) return;
	// Ids are not handed out twice, so a long game can run out of them while places are still
	// free.
	if (game->server->next_player_id >= FIRST_UNUSABLE_PLAYER_ID || game->server->game_desc.player_count >= MAXIMUM_NUMBER_OF_NETWORK_PLAYERS)
	{
		log_message(VAEL_HERE, "refusing a connection: no player id or place is left for it (next id %d)", int(game->server->next_player_id));
		// Further connections are turned off too, until net_allow_connections permits them again.
		set_allow_connection_status(false);
		close_connection(endpoint, false);
		return;
	}
	// The name stays empty and the player unannounced until its join request is accepted.
	add_player_to_topology(game, "", endpoint, game->server->next_player_id);
	game->server->next_player_id += 1;
}

int16_t sink_player_id_of_connection(net_game_data *game, Endpoint *endpoint)
{
	if (!sink_is_host(game)) return -1;
	// Free slots are skipped by their id of -1, so an unused endpoint pointer cannot match.
	for (const server_net_player_data &slot : game->server->server_players)
		if (slot.player_id != -1 && slot.endpoint == endpoint) return slot.player_id;
	return -1;
}

void sink_connection_closed(net_game_data *game, int16_t player_id, Endpoint *endpoint, bool send_delete_packet)
{
	if (!game) return;
	if (net_i_am_the_server(game))
	{
		vael_assert(endpoint != game->client.endpoint);
		// A connection that never became a player has the id -1 and leaves nothing to remove.
		if (player_id != -1) remove_player_from_topology(game, player_id, send_delete_packet);
		return;
	}
	// For a client this was its one link to the game, so the list goes with it and the game is
	// told. Clearing the endpoint also ends the waits in join_game and
	// delete_local_client_endpoint.
	game->client.endpoint = nullptr;
	game->client.game_desc.player_count = 0;
	queue_game_exited_packet(game);
}

void sink_listener_closed(net_game_data *game)
{
	if (!game || !game->server) return;
	game->server->listening_endpoint = nullptr;
	game->server->listening_endpoint_valid = false;
}

// The entries are positional and must stay in the order of the connection_sink members.
const connection_sink game_connection_sink = {sink_append_incoming, sink_is_host, sink_listening_endpoint, sink_add_connected_player,
	sink_player_id_of_connection, sink_connection_closed, sink_listener_closed};

} // namespace

// Indexed by packet number, so the order of the entries has to follow the packet enumeration.
const library_packet_handler packet_handlers[NUMBER_OF_NETWORK_PACKETS] = {
	handle_join_request_packet, // _join_request_packet
	handle_player_data_changed_packet, // _player_data_changed_packet
	handle_game_data_changed_packet, // _game_data_changed_packet
	handle_new_player_packet, // _new_player_packet
	handle_join_request_denied_packet, // _join_request_denied_packet
	handle_server_deleted_player_packet, // _server_deleted_player_packet
	handle_game_data_packet, // _game_data_packet
	handle_client_connection_closed_packet, // _client_connection_closed_packet
};

const connection_sink *net_game_connection_sink(void)
{
	return &game_connection_sink;
}

// ---------------------------------------------------------------- the object

net_game_data *net_enter(int16_t service_provider, int32_t incoming_client_queue_size, int32_t outgoing_client_queue_size,
	net_application_packet_handler packet_handler, net_byteswap_proc byteswap_function, int16_t player_userdata_size,
	net_progress_proc progress_function, net_message_proc message_function, net_allow_join_proc allow_join_function,
	net_allow_player_data_proc allow_player_data_function)
{
	net_game_data *game = static_cast<net_game_data *>(new_pointer_z(sizeof(net_game_data)));
	if (!game) return nullptr;
	game->service_provider = service_provider;
	game->application_packet_handler = packet_handler;
	game->byteswap_function = byteswap_function;
	game->progress_function = progress_function;
	game->message_function = message_function;
	game->allow_join_function = allow_join_function;
	game->allow_player_data_function = allow_player_data_function;
	game->parameters.player_userdata_size = player_userdata_size;
	game->parameters.debug_level = 0;
	// Kept for later: allocate_server_record gives both queues of every player slot this size.
	game->parameters.client_queue_size = outgoing_client_queue_size;
	game->client.local_player_id = 0;
	game->state = _net_initialized;
	// The tests stop at the first failure. net_exit then frees what was allocated, so it has to
	// cope with queues that are still zeroed.
	if (player_userdata_size < 0 || player_userdata_size > MAXIMUM_USER_PLAYER_DATA_SIZE ||
		!allocate_circular_queue("client incoming", &game->incoming_buffer, incoming_client_queue_size) ||
		!allocate_circular_queue("client outgoing", &game->outgoing_buffer, outgoing_client_queue_size) ||
		!allocate_circular_queue("client status", &game->status_buffer, outgoing_client_queue_size))
	{
		net_exit(game);
		return nullptr;
	}
	initialize_connection_manager();
	// From here connection events reach the handlers above; net_exit withdraws the sink again.
	set_connection_sink(&game_connection_sink);
	return game;
}

void net_exit(net_game_data *game)
{
	if (!game) return;
	switch (game->state)
	{
	case _net_up:
		// On a host this returns at once, as its own player has no endpoint; the server
		// connections are closed further down.
		delete_local_client_endpoint(game);
		break;
	case _net_down:
	case _net_initialized:
	case _net_up_but_disconnected:
	case _net_coming_down:
		break;
	default:
		vhalt();
		break;
	}
	// Set before the closing below pumps net_process, so networking_active already answers false
	// during it.
	game->state = _net_coming_down;
	// Connections go before memory: closing them still moves packets through the queues that are
	// freed next.
	if (net_i_am_the_server(game)) delete_server_connections(game);
	else delete_local_client_endpoint(game);
	free_circular_queue(&game->incoming_buffer);
	free_circular_queue(&game->outgoing_buffer);
	free_circular_queue(&game->status_buffer);
	free_server(game);
	game->state = _net_down;
	// The sink is withdrawn before the game is freed. After this call the caller's pointer is
	// dead.
	set_connection_sink(nullptr);
	dispose_pointer(game);
}

bool allocate_server_record(net_game_data *game, int16_t *failure_index)
{
	game->server = static_cast<server_data *>(new_pointer_z(sizeof(server_data)));
	if (!game->server)
	{
		*failure_index = _not_enough_memory_for_server_structures_index;
		return false;
	}
	for (int16_t index = 0; index < MAXIMUM_NUMBER_OF_NETWORK_PLAYERS; ++index)
	{
		server_net_player_data &slot = game->server->server_players[index];
		// The record starts zeroed and 0 is a real player id, so each slot has to be marked free
		// explicitly.
		slot.player_id = -1;
		char incoming[32], outgoing[32];
		snprintf(incoming, sizeof(incoming), "s incoming %d", int(index));
		snprintf(outgoing, sizeof(outgoing), "s outgoing %d", int(index));
		if (!allocate_circular_queue(incoming, &slot.incoming_buffer, game->parameters.client_queue_size) ||
			!allocate_circular_queue(outgoing, &slot.outgoing_buffer, game->parameters.client_queue_size))
		{
			*failure_index = _not_enough_memory_for_server_buffers_index;
			// Gives back the queues made so far and the record itself, so a failure leaves the
			// machine no host.
			free_server(game);
			return false;
		}
	}
	return true;
}

bool create_game(net_game_data *game, ProtocolConfig *config, const char *game_password, bool advertise, char *failure_reason)
{
	// The pointer is kept, not the text, so the buffer must outlive any later use by set_failure.
	game->client.failure_reason = failure_reason;
	int16_t failure_index = 0;
	if (!allocate_server_record(game, &failure_index))
	{
		set_failure(game, failure_index);
		return false;
	}
	// The first player added gets id 0, and the command relay treats id 0 as the host's player
	// when it lets drop commands through. The host therefore needs to join its own game before
	// others connect.
	game->server->next_player_id = 0;
	game->server->advertising = advertise;
	strlcpy(game->server->game_desc.password, game_password ? game_password : "", sizeof(game->server->game_desc.password));
	game->server->game_desc.player_count = 0;
	set_send_delete_packets(true);
	NMErr error = kNMNoError;
	Endpoint *listener = open_connection(game, config, kOpenListen, &error);
	if (!listener)
	{
		if (failure_reason) format_message_with_number(failure_reason, NET_REFUSAL_TEXT_SIZE, message_text(game, _unable_to_open_listening_socket_index), error);
		// Without this the record would remain and net_i_am_the_server would go on saying yes for
		// a game that never opened.
		free_server(game);
		return false;
	}
	game->server->listening_endpoint = listener;
	game->server->listening_endpoint_valid = true;
	game->state = _net_up;
	return true;
}

bool join_game(net_game_data *game, ProtocolConfig *config, const char *name, const char *password, const void *player_data,
	int16_t player_data_length, char *failure_reason, bool join_local_game)
{
	// Forgets the list, state and id of an earlier join. An endpoint still open at this point
	// would be lost without being closed, so leave the old game first.
	memset(&game->client, 0, sizeof(game->client));
	game->client.local_player_id = 0;
	game->client.failure_reason = failure_reason;
	strlcpy(game->client.player_name, name ? name : "", sizeof(game->client.player_name));
	char kept_password[NET_NAME_LENGTH];
	strlcpy(kept_password, password ? password : "", sizeof(kept_password));
	// Bytes left from an earlier game would otherwise be read as part of this one.
	reset_circular_queue(&game->incoming_buffer);
	reset_circular_queue(&game->outgoing_buffer);
	reset_circular_queue(&game->status_buffer);

	if (join_local_game)
	{
		// The host's own player needs the record that create_game makes.
		if (!game->server)
		{
			vhalt();
			return false;
		}
		const int16_t id = game->server->next_player_id++;
		// The null endpoint marks the host's own player; the deletion code below tests for it
		// because there is no connection to close.
		add_player_to_topology(game, "", nullptr, id);
	}
	else
	{
		vael_assert(!net_i_am_the_server(game));
		NMErr error = kNMNoError;
		game->client.endpoint = open_connection(game, config, 0, &error);
		if (!game->client.endpoint)
		{
			if (failure_reason) format_message_with_number(failure_reason, NET_REFUSAL_TEXT_SIZE, message_text(game, _firewall_or_net_connection_index), error);
			return false;
		}
	}

	// Set before anything is pumped, because the refusal handler acts on an answer in this state
	// alone and the loop below waits for it to change.
	game->client.state = _client_joining;
	uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
	if (build_join_request_packet(packet, kSendToServer, game->client.player_name, kept_password, player_data, player_data_length) > 0)
		net_send_private(game, packet, 0, false);

	const uint32_t start = network_tick_count();
	bool progress_open = false, cancelled = false;
	// Elapsed time starts at 0, so at least one round is pumped. Later rounds run while it is
	// below JOIN_GAME_TIMEOUT.
	for (uint32_t elapsed = 0; game->client.state == _client_joining && elapsed <= JOIN_GAME_TIMEOUT - 1; elapsed = network_ticks_since(start))
	{
		net_process(game);
		// The answer may have come in this very round; leaving now avoids opening a progress
		// window for a finished join.
		if (game->client.state != _client_joining) break;
		// The host closed the connection (it had no room or no id left): no answer will come.
		if (!join_local_game && !game->client.endpoint) break;
		// Quick joins show no window. Without a progress function none is ever opened, and the
		// join cannot be cancelled.
		if (elapsed > TICKS_BEFORE_OPENING_PROGRESS_DIALOG && !progress_open && game->progress_function)
		{
			game->progress_function(_open_progress_bar_dialog, message_text(game, _attempting_to_join_index), 0);
			progress_open = true;
		}
		if (progress_open)
		{
			// Scales the wait to 256 parts: half the time-out gives 128, and the value stays at
			// 255 or less because elapsed time is below the limit.
			game->progress_function(_set_progress_bar_dialog, nullptr, int32_t((uint64_t(elapsed) * 256) / JOIN_GAME_TIMEOUT));
			// A non-zero answer to the idle call is the user's wish to cancel.
			if (game->progress_function(_idle_progress_dialog, nullptr, 0))
			{
				cancelled = true;
				break;
			}
		}
		network_wait_a_moment();
	}
	if (progress_open) game->progress_function(_close_progress_dialog, nullptr, 0);

	switch (game->client.state)
	{
	// handle_new_player_packet set this state on hearing of the local player, so the join
	// succeeded.
	case _client_idle:
		game->state = _net_up;
		return true;
	case _client_refused:
		break;
	case _client_joining:
		// Separates a host that closed the connection without a word from a wait that ran out or
		// was cancelled.
		if (!join_local_game && !game->client.endpoint && !cancelled)
		{
			if (failure_reason) format_message_with_number(failure_reason, NET_REFUSAL_TEXT_SIZE, message_text(game, _firewall_or_net_connection_index), kNMOpenFailedErr);
		}
		else
		{
			set_failure(game, cancelled ? _user_cancelled_index : _timed_out_waiting_to_join_index);
		}
		break;
	default:
		vhalt();
		return false;
	}
	game->client.state = _client_idle;
	// Runs after the state is idle again and pumps until the connection is gone, so a new attempt
	// can start from a clean client part.
	if (!join_local_game) delete_local_client_endpoint(game);
	return false;
}

void net_set_game_password(net_game_data *game, const char *password)
{
	// Applies to join requests handled from now on; players already admitted are not asked again.
	// A null password removes the protection.
	if (game && game->server) strlcpy(game->server->game_desc.password, password ? password : "", sizeof(game->server->game_desc.password));
}

bool net_delete_player(net_game_data *game, int16_t player_id)
{
	if (player_id == net_get_local_player_id(game)) return delete_local_client_endpoint(game);
	// Another player's connection exists at the host alone, so a client can remove no one but
	// itself.
	if (!net_i_am_the_server(game))
	{
		log_message(VAEL_HERE, "non-server trying to delete player other than self");
		return false;
	}
	return server_delete_player_from_game(game, player_id);
}

bool drop_player_due_to_error(net_game_data *game, int16_t player_id)
{
	return net_delete_player(game, player_id);
}

void net_set_player_data(net_game_data *game, int16_t player_id, const void *data)
{
	uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
	// Nothing changes locally here. The request goes to the host, and the new data comes back as a
	// new-player packet once it is accepted. The data must hold the player data size given to
	// net_enter.
	if (build_player_data_changed_packet(packet, kSendToServer, player_id, data, game->parameters.player_userdata_size) > 0) net_send_private(game, packet, 0, false);
}

void net_set_game_data(net_game_data *game, const void *data, int16_t length)
{
	if (length < 0 || length > MAXIMUM_USER_GAME_DATA_SIZE)
	{
		log_message(VAEL_HERE, "assert: %s", "length<=MAXIMUM_USER_GAME_DATA_SIZE");
		return;
	}
	uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
	// Like player data, this goes by way of the host, which stores it and sends it back to all
	// listed players.
	if (build_game_data_changed_packet(packet, kSendToServer, data, length) > 0) net_send_private(game, packet, 0, false);
}

void net_set_maximum_players(net_game_data *, int16_t count)
{
	set_game_maximum_players(count);
}

void net_allow_connections(net_game_data *, bool allow)
{
	set_allow_connection_status(allow);
}

bool net_get_allow_connections_state(void)
{
	return allow_connection_status();
}

// ---------------------------------------------------------------- queries

bool networking_active(const net_game_data *game)
{
	return game && game->state != _net_down && game->state != _net_coming_down;
}

bool net_i_am_the_server(const net_game_data *game)
{
	// Having a server record is the whole test, so it is true from create_game until free_server.
	return game && game->server != nullptr;
}

int16_t net_get_local_player_id(const net_game_data *game)
{
	return game ? game->client.local_player_id : int16_t(-1);
}

int16_t net_get_player_count(const net_game_data *game)
{
	// Counts the players announced to this machine, not the host's list, which also holds those
	// still joining.
	return game->client.game_desc.player_count;
}

int16_t net_player_index_to_player_id(const net_game_data *game, int16_t index)
{
	// Positions shift when a player leaves, so keep ids rather than indices across calls to
	// net_process.
	if (index < 0 || index >= game->client.game_desc.player_count) return -1;
	return game->client.game_desc.players[index].player_id;
}

int16_t net_player_id_to_player_index(const net_game_description_2 *list, int16_t player_id)
{
	// The second bound keeps the search inside the array even if the count were larger.
	for (int16_t index = 0; index < list->player_count && index < MAXIMUM_NUMBER_OF_NETWORK_PLAYERS; ++index)
		if (list->players[index].player_id == player_id) return index;
	return -1;
}

void net_get_player_name(const net_game_data *game, int16_t player_id, char *name)
{
	const int16_t index = net_player_id_to_player_index(&game->client.game_desc, player_id);
	// The caller's buffer must hold NET_NAME_LENGTH bytes.
	strlcpy(name, index < 0 ? "<Unknown>" : game->client.game_desc.players[index].name, NET_NAME_LENGTH);
}

Endpoint *net_get_listener_endpoint(const net_game_data *game)
{
	return game && game->server ? game->server->listening_endpoint : nullptr;
}

const char *get_internal_network_message(const net_game_data *game, int16_t index)
{
	// Null is a possible result here and from the game's function; message_text turns it into an
	// empty string for the copies above.
	if (!game || !game->message_function)
	{
		log_message(VAEL_HERE, "assert: %s", "game->message_function");
		return nullptr;
	}
	if (index < 0 || index >= INTERNAL_NETWORK_MSG_COUNT) return nullptr;
	return game->message_function(index);
}

int16_t net_set_debug_status(net_game_data *game, int16_t level)
{
	const int16_t old = game->parameters.debug_level;
	game->parameters.debug_level = level;
	// The old level is returned so that a caller can put it back.
	return old;
}

void set_net_state(net_game_data *game, int16_t state)
{
	if (state < 0 || state >= MAXIMUM_NET_STATES)
	{
		log_message(VAEL_HERE, "assert: %s", "state>=0 && state<MAXIMUM_NET_STATES");
		return;
	}
	game->state = state;
}

void change_client_state(net_game_data *game, int16_t state)
{
	game->client.state = state;
}

int16_t server_player_id_to_server_players_index(const net_game_data *game, int16_t player_id)
{
	// Free slots carry -1, so a negative id has to be refused here or it would match the first
	// free slot.
	if (!game || !game->server || player_id < 0) return -1;
	for (int16_t index = 0; index < MAXIMUM_NUMBER_OF_NETWORK_PLAYERS; ++index)
		if (game->server->server_players[index].player_id == player_id) return index;
	return -1;
}

bool networking_available(int32_t *failure_code)
{
	if (failure_code) *failure_code = 0;
	// Available means that a protocol with index 0 exists. The failure code is 0 either way.
	return net_get_indexed_protocol_name(0, nullptr, nullptr);
}

// ---------------------------------------------------------------- topology

int16_t add_player_to_topology(net_game_data *game, const char *name, Endpoint *endpoint, int16_t player_id)
{
	net_game_description_2 &list = game->server->game_desc;
	if (list.player_count >= MAXIMUM_NUMBER_OF_NETWORK_PLAYERS) return -1;
	server_net_player_data *slot = nullptr;
	for (server_net_player_data &candidate : game->server->server_players)
	{
		if (candidate.player_id == -1)
		{
			slot = &candidate;
			break;
		}
	}
	// The count has not been raised yet, so a failed search leaves the list as it was.
	if (!slot) return -1;
	const int16_t index = list.player_count++;
	memset(&list.players[index], 0, sizeof(list.players[index]));
	strlcpy(list.players[index].name, name ? name : "", NET_NAME_LENGTH);
	list.players[index].player_id = player_id;
	slot->player_id = player_id;
	slot->endpoint = endpoint;
	// Not logged in: the player has a place but is not announced until its join request is
	// accepted.
	slot->flags = 0;
	memset(slot->player_data, 0, sizeof(slot->player_data));
	// The slot may have belonged to someone else, whose leftover bytes would be taken for this
	// player's packets.
	reset_circular_queue(&slot->incoming_buffer);
	reset_circular_queue(&slot->outgoing_buffer);
	return index;
}

void remove_player_from_topology(net_game_data *game, int16_t player_id, bool send_delete_packet)
{
	net_game_description_2 &list = game->server->game_desc;
	const int16_t index = net_player_id_to_player_index(&list, player_id);
	// Looked up before the slot's id is cleared; afterwards it could not be found.
	server_net_player_data *slot = host_slot(game, player_id);
	if (index < 0) return;
	// Shortening the list first also keeps the notice below from being sent to the player who
	// left.
	for (int16_t later = index; later + 1 < list.player_count; ++later) list.players[later] = list.players[later + 1];
	list.player_count -= 1;
	bool was_logged_in = false;
	if (slot)
	{
		// Saved before the flags are cleared, because the notice below depends on it.
		was_logged_in = (slot->flags & _server_player_logged_in_flag) != 0;
		slot->player_id = -1;
		slot->endpoint = nullptr;
		slot->flags = 0;
		reset_circular_queue(&slot->incoming_buffer);
		reset_circular_queue(&slot->outgoing_buffer);
	}
	// A player who was never admitted was never announced, so the others have nothing to delete.
	if (send_delete_packet && was_logged_in)
	{
		for (int16_t other = 0; other < list.player_count; ++other)
		{
			uint8_t packet[16];
			send_as_host(game, packet, build_server_deleted_player_packet(packet, uint8_t(list.players[other].player_id), player_id));
		}
	}
}

bool server_delete_player_from_game(net_game_data *game, int16_t player_id)
{
	server_net_player_data *slot = host_slot(game, player_id);
	// Someone who is already gone counts as deleted.
	if (host_list_index(game, player_id) < 0 || !slot) return true;
	if (!is_circular_queue_empty(&slot->incoming_buffer)) log_message(VAEL_HERE, "resetting incoming client queue for player #%d", int(player_id));
	if (!is_circular_queue_empty(&slot->outgoing_buffer)) log_message(VAEL_HERE, "resetting outgoing client queue for player #%d", int(player_id));
	reset_circular_queue(&slot->incoming_buffer);
	reset_circular_queue(&slot->outgoing_buffer);
	if (!slot->endpoint)
	{
		// The host's own player has no connection to wait for.
		remove_player_from_topology(game, player_id, send_delete_packets_status());
		return true;
	}
	close_connection(slot->endpoint, true);
	// The close completes inside net_process, where sink_connection_closed takes the player off
	// the list. The slot pointer must not be used after this wait.
	pump_until(game, NET_DELETE_PLAYER_TIMEOUT - 1, player_has_left, player_id);
	return player_has_left(game, player_id);
}

bool delete_local_client_endpoint(net_game_data *game)
{
	if (!game->client.endpoint) return true;
	close_connection(game->client.endpoint, true);
	// Waits for sink_connection_closed to clear the endpoint. If the time runs out the result is
	// false and the endpoint is still set.
	pump_until(game, NET_DELETE_PLAYER_TIMEOUT - 1, local_endpoint_closed, 0);
	return game->client.endpoint == nullptr;
}

bool delete_server_connections(net_game_data *game)
{
	server_data *server = game->server;
	if (server->listening_endpoint)
	{
		// Hides the listener from the connection code first, so sink_listening_endpoint returns
		// null while the pump runs.
		server->listening_endpoint_valid = false;
		close_connection(server->listening_endpoint, true);
		pump_until(game, NET_EXIT_TIMEOUT, listener_closed, 0);
	}
	// Grows with the number of players: 3 players allow 4 times DELETE_PLAYER_TIMEOUT for them all
	// together.
	const uint32_t limit = uint32_t(server->game_desc.player_count) * DELETE_PLAYER_TIMEOUT + DELETE_PLAYER_TIMEOUT;
	const uint32_t start = network_tick_count();
	int16_t last_count = -1;
	while (server->game_desc.player_count > 0 && network_ticks_since(start) <= limit)
	{
		// One close is started for each new value of the count, so a player is closed once and the
		// next one waits until that player has left the list.
		if (server->game_desc.player_count != last_count)
		{
			last_count = server->game_desc.player_count;
			// Taken from the end of the list, so removing it moves nobody else.
			const int16_t player_id = server->game_desc.players[last_count - 1].player_id;
			server_net_player_data *slot = host_slot(game, player_id);
			if (slot && slot->endpoint)
			{
				close_connection(slot->endpoint, true);
			}
			else
			{
				vael_assert(player_id == net_get_local_player_id(game));
				const bool logged_in = slot && (slot->flags & _server_player_logged_in_flag);
				// Takes effect at once, without a connection to wait for; the next round sees the
				// smaller count and goes on.
				remove_player_from_topology(game, player_id, logged_in);
			}
		}
		net_process(game);
	}
	// False when the time ran out. net_exit does not look at the result and frees the record
	// regardless.
	return !server->listening_endpoint && server->game_desc.player_count == 0;
}
