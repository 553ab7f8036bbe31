// tcp_module: the TCP/IP network module ('Inet'), behind the manager.
//
// Configurations: a record made from a configuration string (config_strings.h)
// with the seven keys type, version, gameID, gameName, mode, IPaddr, IPport,
// written and read in that order. Mode bit 0 asks for a datagram socket,
// bit 1 for a stream socket: 2 for the lobby and lobby-hosted games, 3 for
// games on the local network, whose listener's datagram socket answers
// look-ups (lan_enumeration.h).
//
// Endpoints: one record per connection or listener, in one list, newest
// first. Every socket is non-blocking; nothing waits on the network but an
// active open, which polls every endpoint (so events of others arrive) until
// its sockets are ready, a socket error, or 30 s. tcp_NMIdle polls all
// endpoints with poll() (any descriptor number) for at most 11 passes. Event
// handlers may close any endpoint, the one being processed included: every
// unlink raises endpointListState and the walk is abandoned at once.
//
// Lifetime of an endpoint: not alive while its open waits; alive once open
// (an accepted one from its creation). A broken connection sets needToDie;
// the next poll sets dying and reports kNMEndpointDied once; no event
// follows until the owner closes it. tcp_NMClose unlinks, closes the sockets
// (an abortive close resets the connection), reports kNMCloseComplete when
// alive, hands the manager's record back (clean_up_endpoint) and frees.
//
// Mode 3: each side's first two stream bytes are its datagram socket's port
// (network order), taken by the peer and never delivered as data; a first
// read that yields one byte keeps it for the second.
#pragma once

#include <cstdint>

#include "uber.h"

enum
{
	TCP_CONFIG_BUFFER_SIZE = 1024,
	TCP_CONFIG_STRING_SIZE = 1024,
	TCP_HOST_NAME_LENGTH = 256,
	kMaxGameNameLen = 31,
	MAXIMUM_NEW_GAMES_PER_IDLE = 10,
	DEFAULT_TIMEOUT = 5000,
	MAXIMUM_OUTSTANDING_REQUESTS = 4,
	TCP_OPEN_TIMEOUT = 29999
};

constexpr uint32_t TCP_CONFIG_COOKIE = make_tag("IPcf");
constexpr uint32_t kModuleID = make_tag("Inet");
constexpr uint32_t TCP_MODULE_VERSION = 256;
constexpr uint32_t _pass_through_set_debug_proc = make_tag("debg");

enum
{
	_datagram_socket = 0,
	_stream_socket = 1,
	NUMBER_OF_ENDPOINT_SOCKETS
};

enum : int32_t
{
	_mode_datagram_bit = 1,
	_mode_stream_bit = 2,
	_mode_stream_only = 2,
	_mode_stream_and_datagram = 3
};

// One game heard by enumeration.
struct available_game_data
{
	uint32_t host; // host order
	uint16_t port;
	uint16_t flags; // _new_game_flag, _delete_game_flag, _duplicate_game_flag
	uint32_t ticks_at_last_response;
	char name[32];
};

enum : uint16_t
{
	_new_game_flag = 1,
	_delete_game_flag = 2,
	_duplicate_game_flag = 4
};

struct NMProtocolConfigPriv
{
	uint32_t cookie; // TCP_CONFIG_COOKIE while valid
	NMType type;
	uint32_t version;
	uint32_t gameID;
	int32_t connectionMode;
	char host_name[TCP_HOST_NAME_LENGTH]; // empty once aimed at an enumerated game
	uint32_t host; // host order, 0 for any
	uint16_t port;
	char name[32];
	char buffer[TCP_CONFIG_BUFFER_SIZE]; // the built string; enumeration replies

	// enumeration (lan_enumeration.cpp)
	int32_t game_count;
	available_game_data *games;
	NMEnumerationCallback callback;
	void *user_context;
	int enumeration_socket; // -1 for none
	bool enumerating;
	int32_t new_game_count;
	available_game_data new_games[MAXIMUM_NEW_GAMES_PER_IDLE];
	uint32_t ticks_at_last_enumeration_request;
	bool enumeration_request_sent; // the first idle sends at once
};

struct NMEndpointPriv
{
	NMEndpointPriv *next;
	uint32_t cookie; // kModuleID while valid
	uint32_t version;
	uint32_t gameID;
	uint32_t timeout; // stored, read by nothing
	int32_t connectionMode;
	uint32_t valid_endpoints; // bit per socket: ready
	NMModuleNotifier callback;
	void *user_context; // the manager's Endpoint
	char name[32];
	uint32_t host; // local address of the last socket made, host order
	uint16_t port;
	bool alive;
	bool active;
	int socket[NUMBER_OF_ENDPOINT_SOCKETS];
	bool flowBlocked[NUMBER_OF_ENDPOINT_SOCKETS];
	bool dynamically_assign_remote_udp_port;
	bool listener;
	void *status_proc;
	int32_t thread_id;
	NMErr opening_error;
	bool dying;
	bool needToDie;
	// The peer's datagram port while its second byte has not come (mode 3).
	uint8_t port_bytes[2];
	int16_t port_byte_count;
};

// The module's table, indexed by the operation identifiers.
extern const net_module_proc tcp_module_procs[NUMBER_OF_MODULE_FUNCTIONS];

NMErr tcp_NMGetModuleInfo(NMModuleInfo *info);
NMErr tcp_NMCreateConfig(const char *string, uint32_t game_id, const char *game_name, const void *enum_data, uint32_t enum_data_length, NMProtocolConfigPriv **config);
int16_t tcp_NMGetConfigLen(NMProtocolConfigPriv *config);
NMErr tcp_NMGetConfig(NMProtocolConfigPriv *config, char *string, int16_t *length);
NMErr tcp_NMDeleteConfig(NMProtocolConfigPriv *config);
NMErr tcp_NMOpen(NMProtocolConfigPriv *config, NMModuleNotifier notifier, void *context, NMEndpointPriv **endpoint, bool active);
NMErr tcp_NMClose(NMEndpointPriv *endpoint, bool orderly);
NMErr tcp_NMAcceptConnection(NMEndpointPriv *listener, void *cookie, NMModuleNotifier notifier, void *context);
NMErr tcp_NMIdle(NMEndpointPriv *endpoint);

// The look-up responder: offered every readable datagram socket of an
// endpoint first; true when the waiting datagram was a look-up request (it
// has then been consumed). lan_answer_lookup_request unless a test puts
// another in; nullptr treats every datagram as data.
typedef bool (*tcp_lookup_responder_proc)(NMEndpointPriv *endpoint, int datagram_socket);
void set_tcp_lookup_responder(tcp_lookup_responder_proc responder);

// The module's state, for the enumeration and the tests.
NMEndpointPriv *tcp_endpoint_list(void);
uint32_t tcp_endpoint_list_state(void);
// Makes a descriptor non-blocking, keeping its other flags.
bool SetNonBlockingMode(int descriptor);
