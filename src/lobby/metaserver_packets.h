// metaserver_packets: the lobby's packets, their framing, byte order and
// body encoding.
//
// Every packet is an 8-byte header {0xDEAD, type, whole length} and a body.
// Builders lay a packet out in the caller's outgoing buffer in machine order,
// field by field at its offset; byteswap_packet converts a whole packet
// between machine and wire (big-endian) order by the type's description, so
// the rest of the client reads and writes machine-order fields by offset
// (load_native16 and friends). Nothing is ever copied as a struct: the
// records below are views that the readers fill field by field.
//
// Once a session key is agreed every body travels encoded (encodeData):
// W1 | check1 | body | check2 | W2, 24 bytes more, scrambled by two XOR
// passes and the key; a body that does not decode to both check values is
// zeroed and dropped. W1 and W2 are random words that carry nothing.
//
// Bounds: a packet is 8 .. 16383 bytes (the incoming ring keeps one byte
// free); a received length outside that breaks the stream. A packet too
// short for its type's fixed part is dropped unconverted; a list whose
// entries overrun the packet converts the entries that fit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "circular_queue.h"
#include "post_game_report.h" // the standings record

enum
{
	PACKET_IDENTIFIER = 0xDEAD,
	METASERVER_PACKET_HEADER_SIZE = 8,
	FIRST_CLIENT_PACKET_ID = 100,
	FIRST_BOTH_PACKET_ID = 200,
	NUMBER_OF_METASERVER_PACKETS = 204,
	MAXIMUM_OUTGOING_BUFFER_SIZE = 16384,
	MAXIMUM_LINEAR_BUFFER_SIZE = 16384,
	MAXIMUM_METASERVER_BUFFER_SIZE = 16384,
	// The largest packet a ring of MAXIMUM_METASERVER_BUFFER_SIZE can hold.
	MAXIMUM_METASERVER_PACKET_SIZE = MAXIMUM_METASERVER_BUFFER_SIZE - 1,
	ENCODING_OVERHEAD = 24,
	METASERVER_KEY_SIZE = 8,
	MAXIMUM_METASERVER_PLAYER_DATA_SIZE = 128,
	MAXIMUM_METASERVER_GAME_DATA_SIZE = 1024,
	MAXIMUM_HANDOFF_TOKEN_SIZE = 32,
	MAXIMUM_SALT_SIZE = 16,
	MAXIMUM_METASERVER_TEXT = 127,
	PLAYER_INFORMATION_TEXT_LIMIT = 432,
	PLAYER_INFORMATION_TEXT_KEPT = 429
};

enum : int16_t
{
	_room_list_packet = 0,
	_player_list_packet,
	_game_list_packet,
	_server_message_packet,
	_url_packet,
	_data_chunk_packet,
	_password_challenge_packet,
	_user_successful_login_packet,
	_set_player_data_from_metaserver_packet,
	_room_login_successful_packet,
	_message_of_the_day_packet,
	_unused_packet0,
	_send_versions_packet,
	_game_list_pref_packet,
	_player_search_list_packet,
	_buddy_list_packet,
	_order_list_packet,
	_player_info_packet,
	_update_info_packet,
	_update_player_buddy_list_packet,
	_update_order_member_list_packet,
	_you_just_got_krelmed_sucka_packet,

	_login_packet = FIRST_CLIENT_PACKET_ID,
	_room_login_packet,
	_logout_packet,
	_set_player_data_packet,
	_create_game_packet,
	_remove_game_packet,
	_change_room_packet,
	_set_player_mode_packet,
	_data_chunk_reply_packet,
	_password_response_packet,
	_request_full_update_packet,
	_game_player_list_packet,
	_game_score_packet,
	_reset_game_packet,
	_start_game_packet,
	_version_control_packet,
	_game_search_query_packet,
	_player_search_query_packet,
	_buddy_query_packet,
	_order_query_packet,
	_update_buddy_packet,
	_player_info_query_packet,
	_update_player_information_packet,

	_room_broadcast_packet = FIRST_BOTH_PACKET_ID,
	_directed_data_packet,
	_keepalive_packet,
	_session_key_packet
};

enum : int16_t
{
	_player_mode_listening = 0,
	_player_mode_deaf = 1
};

// Server message codes (packet 3).
enum : int32_t
{
	_syntax_error_msg = 0,
	_login_failed_games_not_allowed,
	_login_failed_invalid_version,
	_login_failed_bad_user_or_password,
	_user_not_logged_in_msg,
	_bad_metaserver_version_msg,
	_user_already_logged_in_msg,
	_unknown_game_type_msg,
	_login_successful_msg,
	_logout_successful_msg,
	_player_not_in_room_msg,
	_game_already_exists_msg,
	_account_already_logged_in,
	_room_full_msg,
	_metaserver_account_locked_msg,
	_metaserver_not_supported,
	NUMBER_OF_MESSAGE_TYPES
};

enum : int16_t
{
	_platform_is_macintosh_classic = 100,
	_platform_is_macintosh_modern = 101,
	_platform_is_windows_classic = 200,
	_platform_is_windows_modern = 201,
	_platform_is_linux = 300
};

enum : uint32_t
{
	_reset_player_data_flag = 1,
	_application_is_demo_flag = 2
};

// ---------------------------------------------------------------- records (machine order)

struct packet_header
{
	uint16_t packet_identifier;
	int16_t type;
	int32_t length;
};
static_assert(sizeof(packet_header) == 8);

struct room_info
{
	int16_t room_id;
	int16_t player_count;
	uint32_t host;
	uint16_t port;
	int16_t game_count;
	int16_t room_type;
	int16_t unused[5];
};
static_assert(sizeof(room_info) == 24);

enum : int16_t
{
	_add_player_verb = 0,
	_delete_player_verb,
	_change_player_verb
};
enum : uint16_t
{
	_player_is_administrator_flag = 1,
	_player_is_anonymous_flag = 2,
	_player_is_orvane_caste_icon_flag = 4
};

struct metaserver_player_aux_data
{
	int16_t verb;
	uint16_t flags;
	int32_t ranking;
	uint32_t player_id;
	int32_t room_id;
	int16_t caste;
	int16_t player_data_length;
	int16_t order;
	int16_t pad;
};
static_assert(sizeof(metaserver_player_aux_data) == 24);

enum : uint8_t
{
	_add_game_verb = 0,
	_delete_game_verb,
	_change_game_verb
};

struct metaserver_game_aux_data
{
	int32_t game_id;
	uint32_t host;
	uint16_t port;
	uint8_t verb;
	uint8_t version;
	int32_t seconds_remaining;
	int32_t creating_player_id;
	int16_t game_data_size;
	uint8_t unused_short[2];
	uint8_t unused[8];
};
static_assert(sizeof(metaserver_game_aux_data) == 32);

struct login_data
{
	int16_t metaserver_version;
	int16_t platform_type;
	uint32_t flags;
	int32_t user_id;
	int16_t max_authentication;
	int16_t player_data_size;
	char application[32];
	char build_date[32];
	char build_time[32];
	char username[32];
	uint8_t player_data[MAXIMUM_METASERVER_PLAYER_DATA_SIZE];
	int16_t country_code;
	int16_t padding;
};
static_assert(sizeof(login_data) == 276);

struct data_chunk_identifier_data
{
	int32_t flags;
	int32_t type;
	int32_t offset;
	int32_t length;
};
static_assert(sizeof(data_chunk_identifier_data) == 16);

struct buddy_entry
{
	uint32_t player_id;
	uint8_t active;
	uint8_t unused[3];
};
static_assert(sizeof(buddy_entry) == 8);

struct order_member
{
	uint32_t player_id;
	int32_t online;
};
static_assert(sizeof(order_member) == 8);

enum
{
	PLAYER_INFO_PACKET_SIZE = 4356,
	GAME_SEARCH_QUERY_FIELDS = 8,
	MAXIMUM_STANDINGS_TEAMS = MAXIMUM_TEAMS_PER_MAP,
	MAXIMUM_STANDINGS_PLAYERS = MAXIMUM_PLAYERS_PER_MAP
};
static_assert(MAXIMUM_STANDINGS_TEAMS == 16 && MAXIMUM_STANDINGS_PLAYERS == 16);
static_assert(ORVANE_NET_GAME_STANDINGS_SIZE == 664);

// The query of packet 116 as it travels: game type, scoring, veterans, unit
// trading, teams, alliances, enemy visibility, unused; then two texts.
struct game_search_query_fields
{
	int16_t fields[GAME_SEARCH_QUERY_FIELDS];
	const char *game_name;
	const char *map_name;
};

// ---------------------------------------------------------------- record readers and writers

// Machine-order records at `bytes` (the caller has checked the room).
room_info read_room_info(const uint8_t *bytes);
void write_room_info(uint8_t *bytes, const room_info &room);
metaserver_player_aux_data read_player_aux_data(const uint8_t *bytes);
void write_player_aux_data(uint8_t *bytes, const metaserver_player_aux_data &aux);
metaserver_game_aux_data read_game_aux_data(const uint8_t *bytes);
void write_game_aux_data(uint8_t *bytes, const metaserver_game_aux_data &aux);
login_data read_login_data(const uint8_t *bytes);
void write_login_data(uint8_t *bytes, const login_data &login);
orvane_net_game_standings read_standings(const uint8_t *bytes);
void write_standings(uint8_t *bytes, const orvane_net_game_standings &standings);
packet_header read_metaserver_packet_header(const uint8_t *packet);

// ---------------------------------------------------------------- builders

// Each writes the header and its fields in machine order into `buffer`
// (MAXIMUM_OUTGOING_BUFFER_SIZE bytes) and returns the packet's length; 0
// when the packet would not fit (nothing is then to be sent).
uint16_t build_sessionkey_packet(uint8_t *buffer, const uint8_t *public_key, int32_t key_size);
uint16_t build_login_packet(uint8_t *buffer, const login_data &login);
uint16_t build_room_login_packet(uint8_t *buffer, const uint8_t *token, const char *user_name);
uint16_t build_logout_packet(uint8_t *buffer);
uint16_t build_set_player_data_packet(uint8_t *buffer, const void *player_data, int32_t size);
uint16_t build_game_packet(uint8_t *buffer, uint16_t game_port, int16_t order_flag, const void *game_data, int32_t length);
uint16_t build_remove_game_packet(uint8_t *buffer);
uint16_t build_change_room_packet(uint8_t *buffer, int16_t new_room_id);
uint16_t build_set_player_mode_packet(uint8_t *buffer, int16_t mode);
uint16_t build_data_chunk_reply_packet(uint8_t *buffer, const data_chunk_identifier_data &chunk);
uint16_t build_password_response_packet(uint8_t *buffer, const uint8_t *answer, int32_t length);
uint16_t build_request_full_update_packet(uint8_t *buffer);
uint16_t start_building_game_player_list_packet(uint8_t *buffer, int32_t game_id);
uint16_t add_game_player_data_to_packet(uint8_t *buffer, uint32_t player_id);
uint16_t build_game_score_packet(uint8_t *buffer, int32_t game_id, const orvane_net_game_standings &standings);
uint16_t build_reset_game_packet(uint8_t *buffer);
uint16_t build_start_game_packet(uint8_t *buffer, int32_t game_time_in_seconds);
uint16_t build_version_control_packet(uint8_t *buffer, int32_t platform_type, int32_t application_version, int32_t patch_number, int32_t build_number);
uint16_t build_game_search_query_packet(uint8_t *buffer, const game_search_query_fields &query);
uint16_t build_player_search_query_packet(uint8_t *buffer, const char *search_text);
uint16_t build_buddy_query_packet(uint8_t *buffer);
uint16_t build_order_query_packet(uint8_t *buffer);
uint16_t build_update_buddy_packet(uint8_t *buffer, uint32_t buddy_id, int32_t add);
uint16_t build_player_info_query_packet(uint8_t *buffer, uint32_t player_id);
// The four texts are cut in the caller's buffers first (cut_player_information_texts).
uint16_t build_update_player_information_packet(uint8_t *buffer, char *city, char *state, char *country, char *personal);
uint16_t build_room_broadcast_packet(uint8_t *buffer, const void *data, int32_t length);
uint16_t build_directed_data_packet(uint8_t *buffer, uint32_t target_player_id, int32_t echo, const void *data, int32_t length);
uint16_t build_keepalive_packet(uint8_t *buffer);

// Cuts the four player-information texts so that all four with their zeros
// fit in 432 bytes; cuts fall on a character boundary (a double-byte
// character is never split).
void cut_player_information_texts(char *city, char *state, char *country, char *personal);

// ---------------------------------------------------------------- framing, order, encoding

enum parse_stream_result
{
	_stream_no_packet = 0,
	_stream_packet_taken,
	// The head announces a length outside 8 .. 16383: the stream cannot be
	// framed any further; nothing was taken.
	_stream_broken
};

// Takes one whole packet (wire order) out of the queue into `packet`
// (MAXIMUM_LINEAR_BUFFER_SIZE bytes).
parse_stream_result parse_network_stream(circular_queue *queue, uint8_t *packet);
// Takes the oldest whole packet out and discards it; false when none is whole.
bool discard_oldest_packet(circular_queue *queue, uint8_t *scratch);

// Converts the packet in place (its header's length bytes, which must lie
// in the buffer): to wire order when `outgoing`, else from it. False, with
// nothing converted, for an unknown type, a length outside 8 .. 16384 or a
// packet shorter than its type's fixed part.
bool byteswap_packet(uint8_t *packet, bool outgoing);
// The fixed part of a type (header included), or -1 for an unknown type.
int32_t metaserver_packet_fixed_size(int16_t type);
bool metaserver_packet_type_is_known(int16_t type);

// The two check values and the random words' source come from the caller
// (the session reads the protocol settings).
struct metaserver_encoding_checks
{
	uint8_t check1[8];
	uint8_t check2[8];
};
void set_metaserver_encoding_checks(const metaserver_encoding_checks &checks);
const metaserver_encoding_checks &get_metaserver_encoding_checks(void);

// Encodes `size` body bytes in place (24 bytes to spare after them); the new
// size, or -1 when size is negative.
int32_t encodeData(uint8_t *data, int32_t size, const uint8_t *key);
// Decodes in place; the body's size, or -1 when it fails its checks (then all
// `size` bytes are zero; a body under 24 bytes is left untouched).
int32_t decodeData(uint8_t *data, int32_t size, const uint8_t *key);
// The same passes with given words, for the vectors.
int32_t encode_data_with_words(uint8_t *data, int32_t size, const uint8_t *key, uint32_t w1, uint32_t w2);

// ---------------------------------------------------------------- randomness

// Fills `count` bytes from the system's random source; tests replace it.
typedef void (*metaserver_random_proc)(void *bytes, size_t count);
void set_metaserver_random_source(metaserver_random_proc source);
void metaserver_random_bytes(void *bytes, size_t count);
