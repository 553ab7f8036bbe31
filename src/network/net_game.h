// net_game: the networking library's game object, a star around the host.
//
// The host listens; every client keeps one connection to it; every packet
// between players passes through the host (net_transport.cpp routes them).
// The host's own player joins its game like any other, without a
// connection. Player ids are 16-bit, given by the host in join order from
// 0 (the host's own player), never reused by one game object, and travel
// in one byte: once the next id would be 254 the host refuses every further
// connection.
//
// The application (the game) sees the game object, its local player id, its
// own game packets and five events through the status queue: player added,
// player deleted, player left game (the local machine is out), player data
// changed and game data changed (net_packets.h).
//
// Lifetimes: net_enter makes the object and its three local queues (state
// 1); create_game (host) or join_game makes it up (state 2); net_exit closes
// every connection, frees everything (state 0). The host's server record
// lives from create_game to net_exit; its 16 slots each hold a player's
// connection, data and two queues.
//
// Every wait here (joining, deleting a player, closing down) pumps the
// library itself and reads the network clock (network_clock.h).
#pragma once

#include <cstdint>

#include "circular_queue.h"
#include "connection_manager.h"
#include "net_packets.h"
#include "progress_verbs.h"
#include "uber.h"

enum
{
	MAXIMUM_NUMBER_OF_NETWORK_PLAYERS = 16,
	INTERNAL_NETWORK_MSG_COUNT = 11,
	JOIN_GAME_TIMEOUT = 15000,
	TICKS_BEFORE_OPENING_PROGRESS_DIALOG = 1000,
	NET_EXIT_TIMEOUT = 10000,
	DELETE_PLAYER_TIMEOUT = 10000,
	NET_DELETE_PLAYER_TIMEOUT = 5000,
	// The first id that would collide with the addresses 254 and 255.
	FIRST_UNUSABLE_PLAYER_ID = 254,
	NET_REFUSAL_TEXT_SIZE = 256
};

enum : int16_t
{
	_net_down = 0,
	_net_initialized,
	_net_up,
	_net_up_but_disconnected,
	_net_coming_down,
	MAXIMUM_NET_STATES
};

enum : int16_t
{
	_client_idle = 0,
	_client_soliciting,
	_client_joining,
	_client_deleting_player,
	_client_refused
};

enum : int16_t
{
	_orvane_service_provider = 0
};

// The library's messages (the message procedure's indexes).
enum : int16_t
{
	_attempting_to_join_index = 0,
	_user_cancelled_index,
	_timed_out_waiting_to_join_index,
	_firewall_or_net_connection_index,
	_unable_to_open_listening_socket_index,
	_not_enough_memory_for_server_buffers_index,
	_not_enough_memory_for_server_structures_index,
	_failure_deleting_local_client_endpoint_index,
	_failure_deleting_server_connections_index,
	_game_requires_password_index,
	_incorrect_password_index
};

enum : uint16_t
{
	_server_player_logged_in_flag = 1
};

struct net_player_data
{
	char name[NET_NAME_LENGTH];
	int16_t player_id;
};

struct net_game_description_2
{
	char name[32];
	char password[32];
	char game_type[32];
	int16_t player_count;
	net_player_data players[MAXIMUM_NUMBER_OF_NETWORK_PLAYERS];
};

struct server_net_player_data
{
	int16_t player_id; // -1 for a free slot
	uint16_t flags;
	Endpoint *endpoint; // none for the host's own player
	uint8_t player_data[MAXIMUM_USER_PLAYER_DATA_SIZE];
	circular_queue incoming_buffer;
	circular_queue outgoing_buffer;
};

struct server_data
{
	bool advertising;
	bool listening_endpoint_valid;
	Endpoint *listening_endpoint;
	uint8_t game_data[MAXIMUM_USER_GAME_DATA_SIZE];
	int16_t game_data_length;
	int16_t next_player_id;
	net_game_description_2 game_desc; // the players in join order, with the password
	server_net_player_data server_players[MAXIMUM_NUMBER_OF_NETWORK_PLAYERS];
};

struct client_data
{
	int16_t local_player_id;
	int16_t state;
	char *failure_reason; // the caller's text while joining
	Endpoint *endpoint; // to the host; none on the host
	char player_name[32];
	net_game_description_2 game_desc; // the players announced here
};

struct net_parameters
{
	int32_t client_queue_size;
	int16_t debug_level;
	int16_t player_userdata_size;
};

// The application's procedures.
// Every game packet and every event, in machine order.
typedef void (*net_application_packet_handler)(uint8_t *packet);
// Runs the progress dialog: true from _idle_progress_dialog when the user cancels.
typedef bool (*net_progress_proc)(int16_t verb, const char *text, int32_t value);
typedef const char *(*net_message_proc)(int16_t index);
// The host's last check of a join request; a refusal fills `refusal` (256).
typedef bool (*net_allow_join_proc)(const uint8_t *data, int16_t length, char *refusal);
// Whether `sender` may give player `player_id` the record `data` (host).
typedef bool (*net_allow_player_data_proc)(int16_t sender, int16_t player_id, const uint8_t *data, int16_t length);

struct net_game_data
{
	int16_t service_provider;
	int16_t state;
	net_application_packet_handler application_packet_handler;
	net_byteswap_proc byteswap_function;
	net_progress_proc progress_function;
	net_message_proc message_function;
	net_allow_join_proc allow_join_function;
	net_allow_player_data_proc allow_player_data_function;
	net_parameters parameters;
	circular_queue incoming_buffer; // "client incoming"
	circular_queue outgoing_buffer; // "client outgoing"
	circular_queue status_buffer; // "client status"
	client_data client;
	server_data *server; // the host only
};

// A library packet's handler: non-zero ends the reading of its queue for
// this pump (the client's handlers do, the host's do not).
typedef int32_t (*library_packet_handler)(net_game_data *game, uint8_t *packet);

// ---------------------------------------------------------------- the game object (net_game.cpp)

net_game_data *net_enter(int16_t service_provider, int32_t incoming_client_queue_size, int32_t outgoing_client_queue_size,
	net_application_packet_handler packet_handler, net_byteswap_proc byteswap_function, int16_t player_userdata_size,
	net_progress_proc progress_function, net_message_proc message_function, net_allow_join_proc allow_join_function,
	net_allow_player_data_proc allow_player_data_function);
void net_exit(net_game_data *game);
bool create_game(net_game_data *game, ProtocolConfig *config, const char *game_password, bool advertise, char *failure_reason);
bool join_game(net_game_data *game, ProtocolConfig *config, const char *name, const char *password, const void *player_data,
	int16_t player_data_length, char *failure_reason, bool join_local_game);
void net_set_game_password(net_game_data *game, const char *password);
bool net_delete_player(net_game_data *game, int16_t player_id);
bool drop_player_due_to_error(net_game_data *game, int16_t player_id);
void net_set_player_data(net_game_data *game, int16_t player_id, const void *data);
void net_set_game_data(net_game_data *game, const void *data, int16_t length);
void net_set_maximum_players(net_game_data *game, int16_t count);
void net_allow_connections(net_game_data *game, bool allow);
bool net_get_allow_connections_state(void);

bool networking_active(const net_game_data *game);
bool net_i_am_the_server(const net_game_data *game);
int16_t net_get_local_player_id(const net_game_data *game);
int16_t net_get_player_count(const net_game_data *game);
int16_t net_player_index_to_player_id(const net_game_data *game, int16_t index);
int16_t net_player_id_to_player_index(const net_game_description_2 *list, int16_t player_id);
void net_get_player_name(const net_game_data *game, int16_t player_id, char *name);
Endpoint *net_get_listener_endpoint(const net_game_data *game);
const char *get_internal_network_message(const net_game_data *game, int16_t index);
int16_t net_set_debug_status(net_game_data *game, int16_t level);
void set_net_state(net_game_data *game, int16_t state);
void change_client_state(net_game_data *game, int16_t state);
int16_t server_player_id_to_server_players_index(const net_game_data *game, int16_t player_id);
bool networking_available(int32_t *failure_code);

// The host's record with its 16 free slots and their queues; false (with
// the message index) when memory runs out. create_game calls it.
bool allocate_server_record(net_game_data *game, int16_t *failure_index);

// The host's topology.
int16_t add_player_to_topology(net_game_data *game, const char *name, Endpoint *endpoint, int16_t player_id);
void remove_player_from_topology(net_game_data *game, int16_t player_id, bool send_delete_packet);
bool server_delete_player_from_game(net_game_data *game, int16_t player_id);
bool delete_local_client_endpoint(net_game_data *game);
bool delete_server_connections(net_game_data *game);

// The library packets' handlers, in number order.
extern const library_packet_handler packet_handlers[NUMBER_OF_NETWORK_PACKETS];

// ---------------------------------------------------------------- transport (net_transport.cpp)

// Sends a game packet from the local player; a library packet from the
// local player, or from 254 when `sent_as_host`. Both only queue.
void net_send(net_game_data *game, uint8_t *packet);
void net_send_private(net_game_data *game, uint8_t *packet, uint16_t flags, bool sent_as_host);

void queue_player_added_packet(net_game_data *game, const char *name, int16_t player_id, const void *data, int32_t length);
void queue_player_deleted_packet(net_game_data *game, int16_t player_id);
void queue_game_exited_packet(net_game_data *game);
void queue_player_data_changed_packet(net_game_data *game, int16_t player_id, const void *data, int32_t length);
void queue_game_data_changed_packet(net_game_data *game, const uint8_t *game_data_packet);

// The pump: status events, incoming packets, relaying, flushing, idling.
int32_t net_process(net_game_data *game);
void send_outgoing_queue(net_game_data *game, Endpoint *endpoint, circular_queue *queue, int16_t player_id);
// `player_id` is the connection's player on the host, -1 elsewhere.
void receive_packets_from_queue(net_game_data *game, circular_queue *queue, int16_t player_id, bool status);
void handle_send_packet_err(net_game_data *game, int16_t player_id);

// The window system's pump, run at the end of every net_process (the shell
// registers it; none headless).
typedef int32_t (*net_platform_update_proc)(int32_t flags);
void set_net_platform_update(net_platform_update_proc update);

// The connection sink the game object gives the connection manager.
const connection_sink *net_game_connection_sink(void);
