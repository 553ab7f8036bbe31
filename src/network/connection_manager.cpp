// connection_manager: contexts, the two callbacks and the configuration of
// an address.
//
// State (un_globals, for the run): the context slots (the slots in use lie
// below client_context_data_count), the maximum, and the two switches. The
// callbacks run inside the manager's calls made from the library's pump,
// on the main thread.
#include "connection_manager.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "config_strings.h"
#include "errors.h"
#include "tcp_module.h"

namespace
{

// Links the network library's endpoints to the game through a fixed table of context slots and a
// replaceable sink of game functions. A listener's callbacks carry the game itself, while a
// connection's callbacks carry its slot, taken before the endpoint is opened or accepted. Received
// bytes go from the library to the sink, and a close passes through the flags closing and closed
// until the slot is released and the sink is told. The library holds raw slot pointers, so a slot
// must never move while it is in use.
struct uber_networking_globals
{
	int16_t client_context_data_count;
	int16_t maximum_number_of_connections;
	client_context_data client_contexts[MAXIMUM_CLIENT_CONTEXTS];
	bool allow_connections;
	bool send_delete_packets;
};

uber_networking_globals un_globals = {0, MAXIMUM_CLIENT_CONTEXTS, {}, false, false};

// Refusing the bytes makes receive_into_queue close the connection, so data that arrives with no
// sink installed is not read on and on.
bool no_append(net_game_data *, int16_t, const void *, int32_t)
{
	return false;
}
bool no_host(net_game_data *)
{
	return false;
}
Endpoint *no_listener(net_game_data *)
{
	return nullptr;
}
void no_player(net_game_data *, Endpoint *)
{
}
int16_t no_player_id(net_game_data *, Endpoint *)
{
	return -1;
}
void no_close(net_game_data *, int16_t, Endpoint *, bool)
{
}
void no_listener_close(net_game_data *)
{
}

const connection_sink null_connection_sink = {no_append, no_host, no_listener, no_player, no_player_id, no_close, no_listener_close};
// This pointer is never null, which lets the callbacks call through it without a test.
const connection_sink *current_sink = &null_connection_sink;

int16_t used_context_count(void)
{
	int16_t used = 0;
	for (int16_t index = 0; index < un_globals.client_context_data_count; ++index)
		if (un_globals.client_contexts[index].flags & _context_used_flag) ++used;
	return used;
}

// Takes a free slot for the game, or returns nullptr when the connection limit or the table is
// exhausted. Holes left below the count are reused before the count grows. The slot starts with no
// endpoint and no player; the caller ties the endpoint later or must release the slot.
client_context_data *take_context_slot(net_game_data *game)
{
	if (used_context_count() >= un_globals.maximum_number_of_connections) return nullptr;
	client_context_data *slot = nullptr;
	for (int16_t index = un_globals.client_context_data_count - 1; index >= 0 && !slot; --index)
		if (!(un_globals.client_contexts[index].flags & _context_used_flag)) slot = &un_globals.client_contexts[index];
	if (!slot)
	{
		if (un_globals.client_context_data_count >= MAXIMUM_CLIENT_CONTEXTS) return nullptr;
		slot = &un_globals.client_contexts[un_globals.client_context_data_count++];
	}
	slot->flags = _context_used_flag;
	slot->player_id = -1;
	slot->game = game;
	slot->endpoint = nullptr;
	return slot;
}

// Frees a slot in place. The count drops by one only when the last slot goes: with slots 0 to 2 in
// use, releasing 1 leaves the count at 3 and a hole that take_context_slot can fill, and releasing
// 2 then lowers it to 2.
void release_context_slot(client_context_data *context)
{
	context->flags = 0;
	context->endpoint = nullptr;
	context->player_id = -1;
	const int16_t index = int16_t(context - un_globals.client_contexts);
	if (index == un_globals.client_context_data_count - 1) un_globals.client_context_data_count -= 1;
}

client_context_data *context_of_endpoint(const Endpoint *endpoint)
{
	// Slots taken but not yet tied hold a null endpoint, so searching for null would return one of
	// those.
	if (!endpoint) return nullptr;
	for (int16_t index = 0; index < un_globals.client_context_data_count; ++index)
	{
		client_context_data *context = &un_globals.client_contexts[index];
		if ((context->flags & _context_used_flag) && context->endpoint == endpoint) return context;
	}
	return nullptr;
}

// A closing slot is still used, and so still counts against the limit, but it is no longer idled
// or sent on.
bool context_is_live(const client_context_data *context)
{
	return (context->flags & _context_used_flag) && !(context->flags & (_context_closing_flag | _context_closed_flag));
}

void close_context_endpoint(client_context_data *context, Endpoint *endpoint)
{
	if (!valid_endpoint(endpoint))
	{
		log_message(VAEL_HERE, "Trying to close and endpoint more than once..(ep: %p)", static_cast<const void *>(endpoint));
		return;
	}
	// The mark goes on before the close call. If the close completed inside that call, marking
	// afterwards would write to a slot already released and perhaps taken again.
	if (context) context->flags |= _context_closing_flag;
	ProtocolCloseEndpoint(endpoint, false);
}

// Finishes a connection, as the last step of a close or directly after a failed accept. The slot
// is free by the time the sink hears of it, so the sink gets the game, player and endpoint as
// values and finds no context for that endpoint.
void handle_close_complete_on_client(Endpoint *endpoint, client_context_data *context, bool send_delete_packet)
{
	context->flags |= _context_closed_flag;
	// Both values are copied out first because release_context_slot resets the player to -1 and
	// leaves the slot open to reuse.
	net_game_data *game = context->game;
	const int16_t player_id = context->player_id;
	if (current_sink->is_host(game) && player_id == -1)
		log_message(VAEL_HERE, "assert: %s", "host connection without a player");
	release_context_slot(context);
	current_sink->connection_closed(game, player_id, endpoint, send_delete_packet);
}

// Drains everything the library holds for one endpoint into the sink, piece by piece, until it
// reports no data. Any other error, or a sink that refuses a piece, closes the connection.
void receive_into_queue(Endpoint *endpoint, client_context_data *context, bool datagram)
{
	net_game_data *game = context->game;
	// Only a host tells its senders apart by player; elsewhere the sink is given -1.
	const int16_t player_id = current_sink->is_host(game) ? context->player_id : int16_t(-1);
	uint8_t piece[MAXIMUM_RECEIVE_PIECE];
	for (;;)
	{
		// The size is room on entry and the received count on return, so it has to be set again
		// for each pass.
		uint32_t size = sizeof(piece), flags = 0;
		const NMErr error = datagram ? ProtocolReceivePacket(endpoint, piece, &size, &flags) : ProtocolReceive(endpoint, piece, &size, &flags);
		if (error == kNMNoDataErr) return;
		if (error != kNMNoError)
		{
			log_message(VAEL_HERE, "Err %" PRId32 " on receive packet (dropping due to error)!", error);
			close_context_endpoint(context, endpoint);
			return;
		}
		// The refused piece has already been taken from the library and cannot be read again;
		// going on would leave a gap in the data, so the connection ends here.
		if (!current_sink->append_incoming(game, player_id, piece, int32_t(size)))
		{
			close_context_endpoint(context, endpoint);
			return;
		}
	}
}

} // namespace

void set_connection_sink(const connection_sink *sink)
{
	current_sink = sink ? sink : &null_connection_sink;
}

void initialize_connection_manager(void)
{
	// The slots are wiped without closing anything, so no endpoint may still hold a slot pointer
	// when this is called. The two switches keep their values.
	un_globals.client_context_data_count = 0;
	un_globals.maximum_number_of_connections = MAXIMUM_CLIENT_CONTEXTS;
	memset(un_globals.client_contexts, 0, sizeof(un_globals.client_contexts));
}

void set_allow_connection_status(bool allow)
{
	un_globals.allow_connections = allow;
}

bool allow_connection_status(void)
{
	return un_globals.allow_connections;
}

void set_send_delete_packets(bool send)
{
	un_globals.send_delete_packets = send;
}

bool send_delete_packets_status(void)
{
	return un_globals.send_delete_packets;
}

void set_game_maximum_players(int16_t count)
{
	// One place is taken off the player count: 8 players allow 7 connections. Counts above the
	// table size are held to one less than the table, and a count of 0 gives -1, raised to 0
	// below. Connections already open are not touched; the limit acts when the next slot is taken.
	un_globals.maximum_number_of_connections = count <= MAXIMUM_CLIENT_CONTEXTS ? int16_t(count - 1) : int16_t(MAXIMUM_CLIENT_CONTEXTS - 1);
	if (un_globals.maximum_number_of_connections < 0) un_globals.maximum_number_of_connections = 0;
}

int16_t get_maximum_number_of_connections(void)
{
	return un_globals.maximum_number_of_connections;
}

// Opens a listener or an outgoing connection, chosen by kOpenListen. A listener uses no slot and
// turns incoming connections on once it is open. An outgoing connection needs a slot first,
// because the slot is the context its callbacks receive. On failure the result is nullptr, with
// the reason in error when the caller passed one.
Endpoint *open_connection(net_game_data *game, ProtocolConfig *config, uint32_t flags, NMErr *error)
{
	NMErr result = kNMNoError;
	Endpoint *endpoint = nullptr;
	if (flags & kOpenListen)
	{
		result = ProtocolOpenEndpoint(config, server_callback_function, game, &endpoint, kOpenNone);
		if (result == kNMNoError) un_globals.allow_connections = true;
	}
	else
	{
		client_context_data *context = take_context_slot(game);
		if (!context)
		{
			// This is also reached when the limit from set_game_maximum_players is used up, even
			// with slots left in the table.
			log_message(VAEL_HERE, "assert: %s", "context table full");
			result = errNoMem;
		}
		else
		{
			result = ProtocolOpenEndpoint(config, client_callback_function, context, &endpoint, kOpenActive);
			if (result == kNMNoError) context->endpoint = endpoint;
			else release_context_slot(context);
		}
	}
	if (result != kNMNoError) endpoint = nullptr;
	else if (!endpoint) log_message(VAEL_HERE, "Endpoint was null but there was no error condition??");
	if (error) *error = result;
	return endpoint;
}

// Starts a close; the slot is released later, when kNMCloseComplete arrives. A listener has no
// context, so it is closed without a mark, and an endpoint that is no longer valid is ignored.
void close_connection(Endpoint *endpoint, bool orderly)
{
	if (!valid_endpoint(endpoint)) return;
	if (client_context_data *context = context_of_endpoint(endpoint)) context->flags |= _context_closing_flag;
	ProtocolCloseEndpoint(endpoint, orderly);
}

int32_t send_packet(Endpoint *endpoint, const void *data, int32_t length, uint32_t flags)
{
	const client_context_data *context = context_of_endpoint(endpoint);
	// An unknown or closing endpoint, or an empty packet, reports 0 bytes sent and never reaches
	// the library.
	if (!context || !context_is_live(context) || length <= 0) return 0;
	// One call offers the library at most 65535 bytes: a length of 70000 is cut to that, and the
	// caller has to go by the returned result.
	const uint32_t size = length > 65535 ? 65535u : uint32_t(length);
	const int32_t result = ProtocolSend(endpoint, data, size, flags);
	if (result > int32_t(size)) log_message(VAEL_HERE, "got an invalid ProtocoLSend error: %" PRId32 " (length: %" PRIu32 ")", result, size);
	return result;
}

void idle_endpoints(net_game_data *game)
{
	if (current_sink->is_host(game))
	{
		Endpoint *listener = current_sink->listening_endpoint(game);
		if (listener && valid_endpoint(listener)) ProtocolIdle(listener);
	}
	// Idling can run the callbacks, which may release slots or lower the count, so the bound and
	// the flags are read afresh for each index. Slots stay where they are, which keeps the index
	// meaningful.
	for (int16_t index = 0; index < un_globals.client_context_data_count; ++index)
	{
		client_context_data *context = &un_globals.client_contexts[index];
		if (context_is_live(context) && context->endpoint) ProtocolIdle(context->endpoint);
	}
}

// Handles the listener's events; context is the game. A connection request takes a slot and hands
// later events for that connection to client_callback_function.
void server_callback_function(Endpoint *endpoint, void *context, uint32_t code, NMErr error, void *cookie)
{
	net_game_data *game = static_cast<net_game_data *>(context);
	switch (code)
	{
	case kNMConnectRequest:
	{
		// With connections switched off no slot is taken, so a refusal by the switch and one by
		// the limit share the same rejection.
		client_context_data *slot = un_globals.allow_connections ? take_context_slot(game) : nullptr;
		if (!slot)
		{
			ProtocolRejectConnection(endpoint, cookie);
			break;
		}
		const NMErr accept_error = ProtocolAcceptConnection(endpoint, cookie, client_callback_function, slot);
		if (accept_error != kNMNoError)
		{
			log_message(VAEL_HERE, "accept failed: %" PRId32, accept_error);
			// Nothing was tied to the slot: it is free again.
			if ((slot->flags & _context_used_flag) && !slot->endpoint) release_context_slot(slot);
		}
		break;
	}
	case kNMDatagramData:
	case kNMStreamData:
	case kNMAcceptComplete:
		log_message(VAEL_HERE, "listener got event %" PRIu32 " (error %" PRId32 ")", code, error);
		break;
	case kNMFlowClear:
		break;
	case kNMHandoffComplete:
		// Here the cookie carries the endpoint of the new connection, while the endpoint argument
		// is the listener.
		current_sink->add_connected_player(game, static_cast<Endpoint *>(cookie));
		break;
	case kNMEndpointDied:
		// The sink is not told yet; the listener counts as closed only when kNMCloseComplete comes
		// in.
		ProtocolCloseEndpoint(endpoint, false);
		break;
	case kNMCloseComplete:
		current_sink->listener_closed(game);
		break;
	default:
	{
		char text[64];
		snprintf(text, sizeof(text), "What is code: %" PRIu32 "?", code);
		vhalt_message(text);
		break;
	}
	}
}

// Handles the events of one connection, whether accepted or opened from here; context is its slot.
// After a close is completed the slot is released, so nothing may use client past that point.
void client_callback_function(Endpoint *endpoint, void *context, uint32_t code, NMErr error, void *)
{
	client_context_data *client = static_cast<client_context_data *>(context);
	switch (code)
	{
	case kNMConnectRequest:
		log_message(VAEL_HERE, "Got a connect request, and we are the client");
		break;
	case kNMFlowClear:
	case kNMHandoffComplete:
		break;
	case kNMDatagramData:
	case kNMStreamData:
		receive_into_queue(endpoint, client, code == kNMDatagramData);
		break;
	case kNMAcceptComplete:
		vael_assert(client->player_id == -1);
		// An accepted connection is tied to its slot here; until then context_of_endpoint cannot
		// find it and send_packet returns 0.
		client->endpoint = endpoint;
		client->player_id = current_sink->player_id_of_connection(client->game, endpoint);
		// A failed accept ends the connection at once, without a delete packet whatever the switch
		// says.
		if (error != kNMNoError) handle_close_complete_on_client(endpoint, client, false);
		break;
	case kNMEndpointDied:
		close_context_endpoint(client, endpoint);
		break;
	case kNMCloseComplete:
		// The switch is read when the close completes, not when it was asked for.
		handle_close_complete_on_client(endpoint, client, un_globals.send_delete_packets);
		break;
	default:
	{
		char text[64];
		snprintf(text, sizeof(text), "What is code: %" PRIu32 "?", code);
		vhalt_message(text);
		break;
	}
	}
}

ProtocolConfig *create_config_for_internet(NMType protocol, const char *game_name, uint32_t host, uint16_t port)
{
	char address[16];
	// The host's top byte becomes the first number. Four numbers up to 255 with their dots take at
	// most 15 characters, which with the zero fill the buffer exactly.
	snprintf(address, sizeof(address), "%u.%u.%u.%u", unsigned(host >> 24), unsigned((host >> 16) & 0xff), unsigned((host >> 8) & 0xff), unsigned(host & 0xff));
	char string[TCP_CONFIG_STRING_SIZE] = "";
	// A decimal token is read as four bytes, so the 16-bit port is widened to an int32_t before
	// its address is passed.
	const int32_t type = int32_t(protocol), version = 256, game_id = int32_t(GAME_IDENTIFIER), mode = 2, port_number = port;
	bool built = put_token(string, sizeof(string), "type", _token_decimal, &type, 4);
	// The chain stops at the first refusal, so a game name with a control character, or one too
	// long for the buffer, ends in nullptr and no configuration is created.
	built = built && put_token(string, sizeof(string), "version", _token_decimal, &version, 4);
	built = built && put_token(string, sizeof(string), "gameID", _token_decimal, &game_id, 4);
	built = built && put_token(string, sizeof(string), "gameName", _token_string, game_name ? game_name : "", 0);
	built = built && put_token(string, sizeof(string), "mode", _token_decimal, &mode, 4);
	built = built && put_token(string, sizeof(string), "IPaddr", _token_string, address, 0);
	built = built && put_token(string, sizeof(string), "IPport", _token_decimal, &port_number, 4);
	if (!built)
	{
		log_message(VAEL_HERE, "create_config_for_internet: the game name cannot go into a configuration");
		return nullptr;
	}
	ProtocolConfig *config = nullptr;
	const NMErr error = ProtocolCreateConfig(protocol, GAME_IDENTIFIER, "", nullptr, 0, string, &config);
	if (error != kNMNoError)
	{
		log_message(VAEL_HERE, "create_config_for_internet: error %" PRId32, error);
		return nullptr;
	}
	return config;
}

// Looks up one protocol by position. A false return marks the end of the list, so a caller can
// count up from the first index until it gets one; other errors also return false, but are logged.
// Either output may be null, and protocol_name needs room for 64 bytes.
bool net_get_indexed_protocol_name(int16_t protocol_index, char *protocol_name, NMType *protocol_type)
{
	protocol_identifier identifier = {};
	identifier.version = 1;
	const NMErr error = GetIndexedProtocol(protocol_index, &identifier);
	if (error == errNoMoreNetModules) return false;
	if (error != kNMNoError)
	{
		log_message(VAEL_HERE, "What is err %" PRId32 "?", error);
		log_message(VAEL_HERE, "assert: %s", "err==errNoMoreNetModules");
		return false;
	}
	vael_assert(strlen(identifier.name) < 64);
	if (protocol_name) strlcpy(protocol_name, identifier.name, 64);
	if (protocol_type) *protocol_type = identifier.type;
	return true;
}

const client_context_data *find_client_context(const Endpoint *endpoint)
{
	return context_of_endpoint(endpoint);
}

int16_t used_client_context_count(void)
{
	return used_context_count();
}
