// connection_manager: the network game's connections.
//
// The thin layer between the network-game library and the module manager:
// it opens the host's listener and a client's connection, keeps one context
// per connection (16 slots), accepts or refuses the players who connect,
// moves arriving bytes into the game's queues, sends queued bytes, and
// reports closed connections back. What it does with a game it does through
// a sink (connection_sink) that the library registers: the manager never
// sees the game's queues or player lists.
//
// Only one network game exists at a time, so the state is one record
// (un_globals, for the run). Connections accepted at most: 16 at start, the
// game's players less one once set (at most 15), and none while connections
// are not allowed.
//
// A context forgets its endpoint when the endpoint's close completes; a
// closed endpoint is recognised by not being listed in the manager
// (valid_endpoint), never by reading its record.
#pragma once

#include <cstdint>

#include "uber.h"

struct net_game_data;

enum
{
	MAXIMUM_CLIENT_CONTEXTS = 16,
	MAXIMUM_RECEIVE_PIECE = 4096
};

enum : uint16_t
{
	_context_used_flag = 1,
	_context_closing_flag = 2,
	_context_closed_flag = 4
};

// open_connection flags
enum : uint32_t
{
	kOpenListen = 1
};

struct client_context_data
{
	uint16_t flags;
	int16_t player_id; // -1 until known
	net_game_data *game;
	Endpoint *endpoint;
};

// What the connection manager asks of the game that owns the connections.
struct connection_sink
{
	// Appends arriving bytes: on the host to the incoming queue of the slot
	// of `player_id`, on a client (player_id -1) to the game's incoming
	// queue. False when the queue has no room (nothing appended).
	bool (*append_incoming)(net_game_data *game, int16_t player_id, const void *bytes, int32_t length);
	bool (*is_host)(net_game_data *game);
	// The host's listener, or nullptr.
	Endpoint *(*listening_endpoint)(net_game_data *game);
	// A new player's connection has been handed to the game.
	void (*add_connected_player)(net_game_data *game, Endpoint *endpoint);
	// The player id of the host's slot holding the connection, or -1.
	int16_t (*player_id_of_connection)(net_game_data *game, Endpoint *endpoint);
	// A connection has closed: on the host its player leaves (telling the
	// others when asked), on a client the host is lost.
	void (*connection_closed)(net_game_data *game, int16_t player_id, Endpoint *endpoint, bool send_delete_packet);
	// The host's listener has closed.
	void (*listener_closed)(net_game_data *game);
};

// nullptr restores the sink that does nothing and takes nothing.
void set_connection_sink(const connection_sink *sink);

void initialize_connection_manager(void);
void set_allow_connection_status(bool allow);
bool allow_connection_status(void);
void set_send_delete_packets(bool send);
bool send_delete_packets_status(void);
// Connections at most: count - 1 for counts up to 16, else 15.
void set_game_maximum_players(int16_t count);
int16_t get_maximum_number_of_connections(void);

// Listening (flags kOpenListen) or connecting; the endpoint or nullptr with
// the error in `error`.
Endpoint *open_connection(net_game_data *game, ProtocolConfig *config, uint32_t flags, NMErr *error);
void close_connection(Endpoint *endpoint, bool orderly);
// Bytes taken (0 when the connection is closing or closed), or an error.
int32_t send_packet(Endpoint *endpoint, const void *data, int32_t length, uint32_t flags);
void idle_endpoints(net_game_data *game);

// A TCP-only configuration for a host (IPv4, host order, most significant
// byte first in the text) and port; nullptr on failure (a name holding a
// tab or control character included).
ProtocolConfig *create_config_for_internet(NMType protocol, const char *game_name, uint32_t host, uint16_t port);
bool net_get_indexed_protocol_name(int16_t protocol_index, char *protocol_name, NMType *protocol_type);

void server_callback_function(Endpoint *endpoint, void *context, uint32_t code, NMErr error, void *cookie);
void client_callback_function(Endpoint *endpoint, void *context, uint32_t code, NMErr error, void *cookie);

// What the tests look at: the context of an endpoint, or nullptr.
const client_context_data *find_client_context(const Endpoint *endpoint);
int16_t used_client_context_count(void);
