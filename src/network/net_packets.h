// net_packets: the message header and the networking library's own packets.
//
// Every packet of a network game starts with an 8-byte header, big-endian on
// the wire:
//   0  what        16  bit 15 marks a library packet (number in bits 0-14);
//                      without it a game packet 0-9
//   2  messageLen  16  the whole packet, header included: 8 .. 4096
//   4  to           8  a player id; 254 the host, 255 every player
//   5  from         8  the sender; 254 for the host machine speaking as host
//   6  id          16  0
// In memory a packet sits in a byte buffer in one order or the other; its
// fields are read and written at their offsets (never by copying a struct),
// and byteswap_packet_norm converts a whole packet in place.
//
// Library packets (what = 0x8000 + number), numbers big-endian after the
// header, names zero-ended, data as the game hands them over:
//   0 join request        name, password, player data       8+n+1+p+1+d
//   1 player data changed player_id, data                   10+d
//   2 game data changed   data                              8+d
//   3 new player          player_id, flags (1: to its owner), name, data  12+n+1+d
//   4 join request denied reason (at most 255)              8+r+1
//   5 server deleted player player_id                       10
//   6 game data           data (at most 480)                8+d
//   7 client connection closed (never sent)                 8
// Status packets (machine order, never sent; to the local id, from 254):
//   0x8000 player added   name[32], player_id, data         42+d
//   0x8001 player deleted player_id                         10
//   0x8002 player left game (the local machine is out)      8
//   0x8003 player data changed player_id, length, data      12+length
//   0x8004 game data      length, data                      10+length
// Every parser checks each string's end and each length against
// messageLen before it copies; what does not fit is refused.
#pragma once

#include <cstdint>
#include <cstring>

struct net_game_data;

enum
{
	NET_MESSAGE_HEADER_SIZE = 8,
	MAXIMUM_SINGLE_PACKET_SIZE = 4096,
	MAXIMUM_USER_PLAYER_DATA_SIZE = 4096,
	MAXIMUM_USER_GAME_DATA_SIZE = 480,
	MAXIMUM_JOIN_DENIED_REASON = 255,
	NET_NAME_LENGTH = 32,
	NUMBER_OF_NETWORK_PACKETS = 8,
	NUMBER_OF_PUBLIC_PACKETS = 5
};

enum : uint16_t
{
	kNetLibPacketBit = 0x8000,
	kNetLibPacketMask = 0x7fff
};

enum : uint8_t
{
	kSendToServer = 254,
	kSendToAllPlayers = 255
};

enum : uint16_t
{
	_join_request_packet = 0,
	_player_data_changed_packet,
	_game_data_changed_packet,
	_new_player_packet,
	_join_request_denied_packet,
	_server_deleted_player_packet,
	_game_data_packet,
	_client_connection_closed_packet
};

enum : uint16_t
{
	_player_added_packet_public = 0x8000,
	_player_deleted_packet_public,
	_player_left_game_packet_public,
	_player_data_changed_packet_public,
	_game_data_packet_public
};

enum : uint16_t
{
	_sent_new_player_packet_to_owner_flag = 1
};

// The header in machine order.
struct net_message_header
{
	uint16_t what;
	uint16_t messageLen;
	uint8_t to;
	uint8_t from;
	uint16_t id;
};

inline uint16_t load_native16(const uint8_t *p)
{
	uint16_t value;
	memcpy(&value, p, sizeof(value));
	return value;
}
inline void store_native16(uint8_t *p, uint16_t value)
{
	memcpy(p, &value, sizeof(value));
}
inline uint32_t load_native32(const uint8_t *p)
{
	uint32_t value;
	memcpy(&value, p, sizeof(value));
	return value;
}
inline void store_native32(uint8_t *p, uint32_t value)
{
	memcpy(p, &value, sizeof(value));
}
// Converts a field between machine and network order in place.
void convert_field16(uint8_t *p);
void convert_field32(uint8_t *p);

// The header of a packet in machine order.
net_message_header read_packet_header(const uint8_t *packet);
void write_packet_header(uint8_t *packet, const net_message_header &header);
inline uint16_t packet_what(const uint8_t *packet)
{
	return load_native16(packet);
}
inline uint16_t packet_length(const uint8_t *packet)
{
	return load_native16(packet + 2);
}
inline uint16_t library_what(uint16_t number)
{
	return uint16_t(kNetLibPacketBit | number);
}
inline bool is_library_packet(uint16_t what)
{
	return (what & kNetLibPacketBit) != 0;
}

// Builders: machine order, `from` and `id` 0; each returns messageLen, or 0
// when the result would pass MAXIMUM_SINGLE_PACKET_SIZE (nothing usable).
int32_t build_join_request_packet(uint8_t *buffer, uint8_t to, const char *name, const char *password, const void *data, int32_t length);
int32_t build_player_data_changed_packet(uint8_t *buffer, uint8_t to, int16_t player_id, const void *data, int32_t length);
int32_t build_game_data_changed_packet(uint8_t *buffer, uint8_t to, const void *data, int32_t length);
int32_t build_new_player_packet(uint8_t *buffer, uint8_t to, int16_t player_id, const char *name, const void *data, int32_t length);
int32_t build_join_request_denied_packet(uint8_t *buffer, uint8_t to, const char *reason);
int32_t build_server_deleted_player_packet(uint8_t *buffer, uint8_t to, int16_t player_id);
int32_t build_game_data_packet(uint8_t *buffer, uint8_t to, const void *data, int32_t length);
int32_t build_client_connection_closed_packet(uint8_t *buffer, uint8_t to);
int32_t build_player_added_packet_public(uint8_t *buffer, uint8_t to, const char *name, int16_t player_id, const void *data, int32_t length);
int32_t build_player_deleted_packet_public(uint8_t *buffer, uint8_t to, int16_t player_id);
int32_t build_player_left_game_packet_public(uint8_t *buffer, uint8_t to);
int32_t build_player_data_changed_packet_public(uint8_t *buffer, uint8_t to, int16_t player_id, const void *data, int32_t length);
int32_t build_game_data_packet_public(uint8_t *buffer, uint8_t to, const void *data, int32_t length);

// Parsers of packets in machine order. Names come out cut to 31 characters
// with their zero; data into a caller's buffer of `room` bytes.
bool parse_join_request_packet(const uint8_t *packet, char *name, char *password, uint8_t *data, int32_t room, int32_t *length);
// The player id and the data of packet 1 (the data in place).
bool parse_player_data_changed_packet(const uint8_t *packet, int16_t *player_id, const uint8_t **data, int32_t *length);
bool parse_new_player_packet(const uint8_t *packet, int16_t *player_id, uint16_t *flags, char *name, const uint8_t **data, int32_t *length);
bool parse_join_request_denied_packet(const uint8_t *packet, char *reason, int32_t room);
bool parse_server_deleted_player_packet(const uint8_t *packet, int16_t *player_id);
// Packets 2 and 6: the body (at most MAXIMUM_USER_GAME_DATA_SIZE).
bool parse_game_data_body(const uint8_t *packet, const uint8_t **data, int32_t *length);

// The data of a player-data-changed event (12 bytes before it) and of a
// game-data event (10 bytes); nullptr when the event's length disagrees.
const uint8_t *extract_player_data_from_packet(const uint8_t *event, int32_t *length);
const uint8_t *extract_game_data_from_packet(const uint8_t *event, int32_t *length);

// Converts a packet between machine order (outgoing: it is in machine order
// now) and network order, in place; game packets through the game's
// conversion procedure.
typedef void (*net_byteswap_proc)(uint8_t *packet, bool outgoing);
void byteswap_packet_norm(net_byteswap_proc game_byteswap, uint8_t *packet, bool outgoing);
