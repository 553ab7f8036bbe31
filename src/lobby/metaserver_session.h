// metaserver_session: the lobby client's connection, login and pump.
//
// One connection at a time: to the lobby service first (port 6321 unless
// the address names one), then, after the login has handed out a token, to
// each room server in turn. Every connection starts with a key exchange in
// the clear (four 16-bit Diffie-Hellman values, low byte first, on the
// protocol settings' prime and generator); every packet after it is encoded
// with the agreed key both ways. The pump (idle_metaserver_session) cuts
// whole packets from the incoming ring, decodes, converts and turns each
// into a message for the handler.
//
// The password: kept here only for the connection (wiped at disconnection),
// never logged, and sent only as the answer to a challenge. Answers that
// leave it readable on the wire (types 0 and 1) go only where the protocol
// settings allow them; otherwise the connection is closed and the handler
// hears message 7.
//
// Time: every wait reads the network clock (network_clock.h), wrap-safe.
// The waits of a room change keep the window alive through a pass procedure
// the program installs (none headless).
#pragma once

#include <cstddef>
#include <cstdint>

#include "circular_queue.h"
#include "metaserver_packets.h"
#include "uber.h"

enum
{
	DEFAULT_METASERVER_PORT = 6321,
	MAXIMUM_METASERVER_PASSWORD = 15,
	MAXIMUM_METASERVER_USERNAME = 31,
	MAXIMUM_ENCRYPTED_PASSWORD_SIZE = 64,
	TICKS_BEFORE_SENDING_KEEPALIVE = 180000,
	ROOM_CHANGE_WAIT_TICKS = 4999,
	METASERVER_CLOSE_WAIT_TICKS = 7000,
	METASERVER_RECEIVE_PIECE = 512,
	MAXIMUM_RECEIVES_PER_EVENT = 64,
	MAXIMUM_BUDDIES = 16,
	MAXIMUM_ORDER_MEMBERS = 50
};

// Messages to the handler.
enum : int16_t
{
	_connection_established = 0,
	_connection_refused_bad_version,
	_connection_refused_game_not_allowed,
	_connection_refused_bad_user_or_password,
	_connection_refused_already_logged_in,
	_connection_refused_room_full,
	_connection_refused_account_locked,
	_connection_refused_metaserver_not_supported,
	_connection_closed_by_metaserver,
	_metaserver_requires_url,
	_metaserver_requests_url,
	_metaserver_requests_url_at_exit,
	_data_chunk_message,
	_metaserver_moved,
	_metaserver_room_went_down,
	_broadcast_message,
	_directed_message,
	_player_list_message,
	_room_list_message,
	_game_list_message,
	_set_player_data_message,
	_set_player_room_id_message,
	_unknown_text_message,
	_message_of_the_day_message,
	_patch_message,
	_metaserver_awaiting_versions_message,
	_game_list_pref_message,
	_player_search_message,
	_buddy_list_message,
	_order_list_message,
	_player_info_message,
	_update_info_message,
	_update_player_buddy_list_message,
	_update_order_member_list_message,
	_you_just_got_krelmed_sucka_message,
	NUMBER_OF_METASERVER_MESSAGES
};

typedef void (*metaserver_message_handler)(int16_t message, const void *data, int32_t length, void *user_context);

// What the game hands to a connection.
struct metaserver_login_data
{
	char application[32];
	int16_t platform_type;
	int16_t default_room_id;
	char user[32];
	char password[MAXIMUM_METASERVER_PASSWORD + 1];
	char build_date[32];
	char build_time[32];
	int16_t major_version;
	int16_t minor_version;
	int16_t game_data_size;
	int16_t padding;
	uint32_t flags; // bit 0: the service resets the stored player data
	int32_t user_id;
	uint8_t player_data[MAXIMUM_METASERVER_PLAYER_DATA_SIZE];
	int16_t player_data_size;
	int16_t country_code;
};

struct metaserver_global_data
{
	bool connected;
	metaserver_message_handler handler;
	circular_queue buffer;
	uint8_t *linear_buffer;
	uint8_t *outgoing_buffer;
	bool game_created;
	char password[MAXIMUM_METASERVER_PASSWORD + 1];
	Endpoint *ep;
	void *user_context;
	login_data login;
	int16_t game_data_size;
	int16_t order;
	bool closing;
	bool connected_to_room;
	bool current_room_went_down;
	bool room_change_failed;
	bool valid_token;
	uint8_t token[MAXIMUM_HANDOFF_TOKEN_SIZE];
	buddy_entry buddies[MAXIMUM_BUDDIES];
	int16_t order_member_count;
	order_member order_members[MAXIMUM_ORDER_MEMBERS];
	int32_t user_id;
	uint32_t ticks_at_last_send;
	uint8_t session_key[METASERVER_KEY_SIZE];
	bool valid_session_key;
	uint8_t my_private_key[METASERVER_KEY_SIZE];
	bool connecting_to_room;

	// The host of the current connection: its text (without a port) and
	// its address in host order (0 when unknown).
	char host_name[256];
	uint32_t host_address;
};
extern metaserver_global_data metaserver_globals;

// ---------------------------------------------------------------- connection

// `host_machine` is "host" or "host:port". 1 when the connection opened and
// the key packet went out; 0 otherwise (nothing stays allocated).
int32_t start_metaserver_connection(const char *host_machine, metaserver_message_handler handler_proc, const metaserver_login_data *login, void *user_context);
// The pump.
void idle_metaserver_session(void);
// 1 when the room server confirmed the room login.
int32_t change_to_room(uint32_t host, uint16_t port);
void send_keepalive_to_metaserver(void);
void request_full_update_from_metaserver(void);
void set_player_deafness(bool deaf);
void change_player_data(const void *data, int16_t length);
int32_t get_metaserver_user_id(void);
int16_t get_metaserver_order_id(void);
void close_metaserver_connection(void);
void disconnect_from_metaserver(void);
// Whether a lobby connection's buffers exist.
bool metaserver_session_active(void);

// Sends one built packet (`length` bytes in the outgoing buffer form).
void my_send_command(uint8_t *buffer, int32_t length);

void metaserver_client_callback_function(Endpoint *endpoint, void *context, uint32_t code, NMErr error, void *cookie);

// ---------------------------------------------------------------- keys and the password

void getPublicKey(uint8_t public_key[METASERVER_KEY_SIZE], uint8_t private_key[METASERVER_KEY_SIZE]);
// False (the key untouched) when a peer value is 0 or not below the prime.
bool getSessionKey(uint8_t session_key[METASERVER_KEY_SIZE], const uint8_t private_key[METASERVER_KEY_SIZE], const uint8_t peer_public_key[METASERVER_KEY_SIZE]);
uint16_t metaserver_modular_power(uint16_t base, uint16_t exponent, uint16_t modulus);
// The answer into `result` (64 bytes, zeroed first); returns the bytes to send.
int32_t encrypt_password(const char *password, const uint8_t salt[MAXIMUM_SALT_SIZE], uint8_t result[MAXIMUM_ENCRYPTED_PASSWORD_SIZE], int16_t type);

// Zeroes a secret in a way the compiler keeps.
void metaserver_wipe(void *bytes, size_t count);

// ---------------------------------------------------------------- seams

// Run between pumps in the room change's waits (window events); none by default.
typedef void (*metaserver_wait_pass_proc)(void);
void set_metaserver_wait_pass(metaserver_wait_pass_proc pass);
