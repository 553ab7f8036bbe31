// game_packets: the game's own packets over the networking library.
//
// Ten types, after the 8-byte header (net_packets.h); big-endian on the wire
// but where a field says otherwise:
//   0 chat            8 appearance: name[32], red, green, blue, pad (16 each);
//                     48 flags (1: to the host for delivery), 50 type (0 team,
//                     1 directed, 2 broadcast), 52 identifier, 54 pad; 56 the
//                     text shifted by the chat shift, then an unshifted zero
//   1 command         the whole command (its header converted with the packet)
//   2 configuration   8 flags (1: to the host), 10 item, 12 param0 (32)   16
//   3 player sync     8 player_id_from, 10 flags (1: for the host), 12 data (≤ 512)
//   4 begin sync      header only                                          8
//   5 server command  8 verb (0 start null commands, 1 stop)              10
//   6 description     8 parameters (556), 564 public and 568 private
//                     checksums, 572 0, 576 flags, 578 player count (8),
//                     579 0, 580 name and map name, zero-ended; never the password
//   7 player data     8 player_id, 10 flags, 12 data_length, 14 new_player_data
//   8 veterans        40-byte unit initializers, already big-endian, at most 102
//   9 ping            8 ping_time (the host's own order, echoed as it is),
//                     12 one 16-bit latency per player; a pong is 12 bytes to 254
//
// Every machine checks a game packet's length against its layout
// (game_packet_length_valid) and its sender against the table of who may
// send what (game_packet_sender_allowed) before any handler sees it.
#pragma once

#include <cstdint>

#include "command_stream.h"
#include "net_game.h"
#include "net_game_description.h"
#include "new_game.h"

enum : uint16_t
{
	_chat_packet = 0,
	_command_packet,
	_configuration_packet,
	_player_sync_data_packet,
	_begin_sync_data_packet,
	_server_command_packet,
	_vael_game_description_packet,
	_vael_player_data_packet,
	_coop_vets_packet,
	_ping_packet,
	NUMBER_OF_VAEL_PACKETS
};

enum : uint16_t
{
	_sending_to_originator_flag = 1,
	_player_sync_data_packet_destined_for_server_flag = 1
};

enum : int16_t
{
	_team_chat_message = 0,
	_directed_chat_message,
	_broadcast_chat_message,
	NUMBER_OF_VAEL_CHAT_MESSAGE_TYPES
};

enum : int16_t
{
	_start_sending_null_commands = 0,
	_stop_sending_null_commands
};

enum
{
	CHAT_PACKET_TEXT_OFFSET = 56,
	MAXIMUM_CHAT_LENGTH = 255,
	CONFIGURATION_PACKET_SIZE = 16,
	PLAYER_SYNC_DATA_OFFSET = 12,
	MAXIMUM_DATA_BETWEEN_PLAYERS = 512,
	SERVER_COMMAND_PACKET_SIZE = 10,
	GAME_DESCRIPTION_PACKET_FIXED_SIZE = 580,
	PLAYER_DATA_PACKET_SIZE = 14 + NEW_PLAYER_DATA_SIZE,
	MONSTER_INITIALIZER_RECORD_SIZE = 40,
	MAXIMUM_COOP_VETERANS = 102,
	PING_PACKET_FIXED_SIZE = 12
};

struct chat_appearance
{
	char player_name[32];
	uint16_t red;
	uint16_t green;
	uint16_t blue;
	uint16_t pad;
};
static_assert(sizeof(chat_appearance) == 40);

// ---------------------------------------------------------------- builders (machine order; the length)

int16_t build_chat_packet(uint8_t *buffer, const chat_appearance *appearance, uint8_t to, uint16_t flags, int16_t type, int16_t identifier, const char *message);
int32_t build_command_packet(uint8_t *buffer, uint8_t to, const command_header *command, int32_t command_length);
int32_t build_configuration_packet(uint8_t *buffer, uint8_t to, uint16_t flags, int16_t item, int32_t param0);
int32_t build_player_sync_data_packet(uint8_t *buffer, uint8_t to, int16_t player_id_from, uint16_t flags, const void *data, int32_t data_length);
int32_t build_begin_sync_data_packet(uint8_t *buffer, uint8_t to);
int32_t build_server_command_packet(uint8_t *buffer, uint8_t to, int16_t verb);
// Sets the has-password flag in `description` first when it has one.
int32_t build_vael_game_description_packet(uint8_t *buffer, uint8_t to, net_game_description *description);
int32_t build_vael_player_data_packet(uint8_t *buffer, uint8_t to, int16_t player_id, uint16_t flags, const void *data, int16_t length);
// Always to 255; false (nothing built) for an empty export.
bool build_coop_vets_packet(uint8_t *buffer, uint8_t to, int16_t player_count, const new_player_data *players, int32_t *length);
int32_t build_ping_packet(uint8_t *buffer, const uint16_t *latencies, int16_t player_count);
int32_t build_pong_packet(uint8_t *buffer, const uint8_t *ping);

// ---------------------------------------------------------------- extractors (machine order)

// The text with the shift taken off (at most 255 characters and a zero);
// false when the packet is no chat packet or the text does not end inside.
bool extract_text_from_chat_packet(const uint8_t *packet, char *text);
chat_appearance extract_chat_appearance(const uint8_t *packet);
const uint8_t *extract_player_sync_data(const uint8_t *packet, int32_t *length);
bool import_monster_initializers_from_coop_vets_packet(const uint8_t *packet);
// Keeps the description's password; everything else comes from the packet
// (host, ping time, port, lobby id and seconds remaining 0). False for a
// packet whose strings do not end inside.
bool game_description_packet_to_net_game_description(const uint8_t *packet, net_game_description *description);
// Copies the latencies only when the packet holds all `player_count`.
void extract_ping_packet_latencies(uint16_t *latencies, int16_t player_count, const uint8_t *packet);

// ---------------------------------------------------------------- checks and conversion

// The packet (machine order) has its type's layout: lengths, strings ended inside.
bool game_packet_length_valid(const uint8_t *packet);
// Whether the header's sender may send this packet here: from a remote
// player (from ≠ 0) only chat and configuration to 0 with the originator
// flag, player sync data to 0 for the host, commands and pongs to 254.
bool game_packet_sender_allowed(const uint8_t *packet);
// The conversion the game hands the library: `outgoing` when the packet is
// in machine order now.
void vael_packet_byteswapping(uint8_t *packet, bool outgoing);

// ---------------------------------------------------------------- senders (through the current game)

void set_current_network_game(net_game_data *game);
net_game_data *current_network_game(void);
void send_chat_text(const chat_appearance *appearance, const char *text, int16_t to, uint16_t flags, int16_t type, int16_t identifier);
void send_configuration_packet(bool send_to_originator, int16_t item, int32_t param0);
void send_player_sync_data_packet(net_game_data *game, bool send_to_server, int16_t player_id_from, const void *data, int32_t length);
void send_begin_sync_data_packet(net_game_data *game);
void send_server_command(int16_t verb);
