// game_packets: building, checking and converting the game's packets.
#include "game_packets.h"

#include <cstring>

#include "errors.h"
#include "network_clock.h"
#include "protocol_settings.h"
#include "veterans.h"

namespace
{

// Not owned here: set_current_network_game only stores the pointer, so it has to be reset to
// nullptr before the game goes away. While it is nullptr the senders that rely on it drop their
// packets silently.
net_game_data *current_game = nullptr;

// Writes the header and returns the address just past it. Builders either write relative to that
// address or use offsets from the start of the buffer, so body + 32 and buffer + 40 are the same
// byte. The length is narrowed to 16 bits and not checked here; each builder bounds it first.
uint8_t *start(uint8_t *buffer, uint16_t what, uint8_t to, int32_t length)
{
	write_packet_header(buffer, {what, uint16_t(length), to, 0, 0});
	return buffer + NET_MESSAGE_HEADER_SIZE;
}

// The length of a zero-ended string from `offset`, or -1 when it does not end before `end`.
int32_t string_length_within(const uint8_t *packet, int32_t offset, int32_t end)
{
	// The terminator itself is not counted. An offset at or beyond the end gives -1 without
	// reading a byte.
	for (int32_t index = offset; index < end; ++index)
		if (packet[index] == 0) return index - offset;
	return -1;
}

// Swaps the 16-bit header fields at 0, 2 and 6; bytes 4 and 5 are single-byte fields and have no
// order to change.
void convert_header(uint8_t *packet)
{
	convert_field16(packet);
	convert_field16(packet + 2);
	convert_field16(packet + 6);
}

// One row per type: the 16-bit fields after the header and the 32-bit ones.
struct packet_swap_row
{
	// Offsets count from the start of the packet, header included. Only the first count16 entries
	// are used, since the unused ones are zero and would otherwise swap the packet type again.
	uint8_t fields16[8];
	uint8_t count16;
	uint8_t fields32[2];
	uint8_t count32;
};

// Indexed directly by packet type, so the rows must stay in the order of the type values and a new
// type needs its own row. A row must also match its builder's layout: the configuration row swaps
// flags at 8, item at 10 and param0 at 12.
const packet_swap_row packet_swap_data[NUMBER_OF_VAEL_PACKETS] = {
	{{40, 42, 44, 46, 48, 50, 52, 54}, 8, {}, 0}, // _chat_packet: header; skip 32; eight 16-bit
	{{}, 0, {}, 0}, // _command_packet: by code
	{{8, 10}, 2, {12}, 1}, // _configuration_packet
	{{8, 10}, 2, {}, 0}, // _player_sync_data_packet
	{{}, 0, {}, 0}, // _begin_sync_data_packet
	{{8}, 1, {}, 0}, // _server_command_packet
	{{}, 0, {}, 0}, // _vael_game_description_packet: by code
	{{8, 10, 12}, 3, {}, 0}, // _vael_player_data_packet
	{{}, 0, {}, 0}, // _coop_vets_packet
	{{}, 0, {}, 0}, // _ping_packet (ping_time is never converted)
};

void send_through_current_game(uint8_t *packet)
{
	if (current_game) net_send(current_game, packet);
}

} // namespace

// ---------------------------------------------------------------- builders

int16_t build_chat_packet(uint8_t *buffer, const chat_appearance *appearance, uint8_t to, uint16_t flags, int16_t type, int16_t identifier, const char *message)
{
	// A null message is sent as empty text and a longer one is cut at MAXIMUM_CHAT_LENGTH. The
	// length includes the terminator, so "hi" adds three bytes to the fixed part.
	const size_t text_length = message ? strnlen(message, MAXIMUM_CHAT_LENGTH) : 0;
	const int32_t length = CHAT_PACKET_TEXT_OFFSET + int32_t(text_length) + 1;
	uint8_t *body = start(buffer, _chat_packet, to, length);
	// Works on a copy so that the name can be force-terminated without changing the caller's data;
	// a null appearance becomes all zeros.
	chat_appearance copy = appearance ? *appearance : chat_appearance{};
	copy.player_name[sizeof(copy.player_name) - 1] = 0;
	memcpy(body, copy.player_name, sizeof(copy.player_name));
	store_native16(body + 32, copy.red);
	store_native16(body + 34, copy.green);
	store_native16(body + 36, copy.blue);
	store_native16(body + 38, copy.pad);
	store_native16(buffer + 48, flags);
	store_native16(buffer + 50, uint16_t(type));
	store_native16(buffer + 52, uint16_t(identifier));
	store_native16(buffer + 54, 0);
	const uint8_t shift = protocol_chat_text_shift();
	// The addition wraps at 256 and extract_text_from_chat_packet undoes it with the same shift:
	// with a shift of 3, 'a' (97) travels as 100. The terminator is written unshifted because the
	// readers look for a plain zero.
	for (size_t index = 0; index < text_length; ++index) buffer[CHAT_PACKET_TEXT_OFFSET + index] = uint8_t(uint8_t(message[index]) + shift);
	buffer[CHAT_PACKET_TEXT_OFFSET + text_length] = 0;
	return int16_t(length);
}

// command_length covers the command header and whatever follows it. Out of range, it returns 0 and
// leaves the buffer untouched.
int32_t build_command_packet(uint8_t *buffer, uint8_t to, const command_header *command, int32_t command_length)
{
	if (command_length < COMMAND_HEADER_SIZE || command_length > MAXIMUM_SINGLE_PACKET_SIZE - NET_MESSAGE_HEADER_SIZE) return 0;
	uint8_t *body = start(buffer, _command_packet, to, NET_MESSAGE_HEADER_SIZE + command_length);
	memcpy(body, command, size_t(command_length));
	return NET_MESSAGE_HEADER_SIZE + command_length;
}

int32_t build_configuration_packet(uint8_t *buffer, uint8_t to, uint16_t flags, int16_t item, int32_t param0)
{
	start(buffer, _configuration_packet, to, CONFIGURATION_PACKET_SIZE);
	store_native16(buffer + 8, flags);
	store_native16(buffer + 10, uint16_t(item));
	store_native32(buffer + 12, uint32_t(param0));
	return CONFIGURATION_PACKET_SIZE;
}

// Returns 0 for a length out of range. A length of zero is valid and gives a packet with no data,
// in which case `data` is not read.
int32_t build_player_sync_data_packet(uint8_t *buffer, uint8_t to, int16_t player_id_from, uint16_t flags, const void *data, int32_t data_length)
{
	if (data_length < 0 || data_length > MAXIMUM_DATA_BETWEEN_PLAYERS) return 0;
	start(buffer, _player_sync_data_packet, to, PLAYER_SYNC_DATA_OFFSET + data_length);
	store_native16(buffer + 8, uint16_t(player_id_from));
	store_native16(buffer + 10, flags);
	if (data_length > 0) memcpy(buffer + PLAYER_SYNC_DATA_OFFSET, data, size_t(data_length));
	return PLAYER_SYNC_DATA_OFFSET + data_length;
}

int32_t build_begin_sync_data_packet(uint8_t *buffer, uint8_t to)
{
	start(buffer, _begin_sync_data_packet, to, NET_MESSAGE_HEADER_SIZE);
	return NET_MESSAGE_HEADER_SIZE;
}

int32_t build_server_command_packet(uint8_t *buffer, uint8_t to, int16_t verb)
{
	start(buffer, _server_command_packet, to, SERVER_COMMAND_PACKET_SIZE);
	store_native16(buffer + 8, uint16_t(verb));
	return SERVER_COMMAND_PACKET_SIZE;
}

// Changes the caller's description too: a non-empty password sets the has-password flag there. The
// password itself is not put in the packet.
int32_t build_vael_game_description_packet(uint8_t *buffer, uint8_t to, net_game_description *description)
{
	if (description->password[0]) description->flags |= _net_game_has_password_flag;
	// The limits leave room for a terminator and equal those game_packet_length_valid enforces, so
	// a name cut here still passes that check.
	const size_t name_length = strnlen(description->name, NETGAME_NAME_LENGTH - 1);
	const size_t map_length = strnlen(description->map_name, NETGAME_MAP_NAME_LENGTH - 1);
	const int32_t length = GAME_DESCRIPTION_PACKET_FIXED_SIZE + int32_t(name_length + 1 + map_length + 1);
	start(buffer, _vael_game_description_packet, to, length);
	memcpy(buffer + 8, &description->parameters, sizeof(description->parameters));
	store_native32(buffer + 564, uint32_t(description->public_tags_checksum));
	store_native32(buffer + 568, uint32_t(description->private_tags_checksum));
	store_native32(buffer + 572, 0);
	store_native16(buffer + 576, description->flags);
	buffer[578] = description->player_count;
	buffer[579] = 0;
	memcpy(buffer + 580, description->name, name_length);
	buffer[580 + name_length] = 0;
	// The map name directly follows the game name's terminator, with no padding. With a name of 3
	// and a map name of 5 characters, the map starts at 584, its zero is at 589 and the packet
	// ends at 590.
	memcpy(buffer + 580 + name_length + 1, description->map_name, map_length);
	buffer[580 + name_length + 1 + map_length] = 0;
	return length;
}

// Any length that fits is built, but game_packet_length_valid accepts only a payload of
// NEW_PLAYER_DATA_SIZE bytes.
int32_t build_vael_player_data_packet(uint8_t *buffer, uint8_t to, int16_t player_id, uint16_t flags, const void *data, int16_t length)
{
	if (length < 0 || 14 + length > MAXIMUM_SINGLE_PACKET_SIZE) return 0;
	start(buffer, _vael_player_data_packet, to, 14 + length);
	store_native16(buffer + 8, uint16_t(player_id));
	store_native16(buffer + 10, flags);
	store_native16(buffer + 12, uint16_t(length));
	if (length > 0) memcpy(buffer + 14, data, size_t(length));
	return 14 + length;
}

// The recipient argument is ignored: the packet is addressed to all players. The initializers must
// be adjusted for the player count before they are exported, because the export takes no player
// data of its own.
bool build_coop_vets_packet(uint8_t *buffer, uint8_t, int16_t player_count, const new_player_data *players, int32_t *length)
{
	adjust_monster_initializers_for_coop(player_count, players, MAXIMUM_COOP_VETERANS);
	int32_t size = 0;
	// The first export, with a null buffer, only asks for the size; the second one below fills the
	// packet.
	export_monster_initializers(nullptr, &size);
	if (size > MAXIMUM_SINGLE_PACKET_SIZE - NET_MESSAGE_HEADER_SIZE - 1) log_message(VAEL_HERE, "assert: %s", "export_size<=4087");
	// On refusal neither the buffer nor `length` has been written.
	if (size <= 0 || size > MAXIMUM_COOP_VETERANS * MONSTER_INITIALIZER_RECORD_SIZE) return false;
	start(buffer, _coop_vets_packet, kSendToAllPlayers, NET_MESSAGE_HEADER_SIZE + size);
	export_monster_initializers(buffer + NET_MESSAGE_HEADER_SIZE, &size);
	if (length) *length = NET_MESSAGE_HEADER_SIZE + size;
	return true;
}

int32_t build_ping_packet(uint8_t *buffer, const uint16_t *latencies, int16_t player_count)
{
	// Clamped rather than refused, so `latencies` must hold at least the clamped number of
	// entries. Three players put their values at bytes 12, 14 and 16.
	if (player_count < 0) player_count = 0;
	if (player_count > MAXIMUM_NUMBER_OF_NETWORK_PLAYERS) player_count = MAXIMUM_NUMBER_OF_NETWORK_PLAYERS;
	const int32_t length = PING_PACKET_FIXED_SIZE + 2 * player_count;
	start(buffer, _ping_packet, kSendToAllPlayers, length);
	store_native32(buffer + 8, network_tick_count());
	// Stored big-endian already at build time, which is why the ping row of packet_swap_data is
	// empty.
	for (int16_t index = 0; index < player_count; ++index) store_be16(buffer + 12 + 2 * index, latencies[index]);
	return length;
}

// An answer has the same type as a ping but carries no latencies; game_packet_sender_allowed
// recognises it by that fixed size.
int32_t build_pong_packet(uint8_t *buffer, const uint8_t *ping)
{
	start(buffer, _ping_packet, kSendToServer, PING_PACKET_FIXED_SIZE);
	// The time is copied as raw bytes, so whoever sent the ping gets it back in its own byte order
	// without any conversion.
	memcpy(buffer + 8, ping + 8, 4);
	return PING_PACKET_FIXED_SIZE;
}

// ---------------------------------------------------------------- extractors

bool extract_text_from_chat_packet(const uint8_t *packet, char *text)
{
	// `text` needs room for MAXIMUM_CHAT_LENGTH + 1 characters and is left untouched on failure.
	if (packet_what(packet) != _chat_packet)
	{
		log_message(VAEL_HERE, "assert: %s", "header->what==_chat_packet");
		return false;
	}
	const int32_t end = packet_length(packet);
	const int32_t length = string_length_within(packet, CHAT_PACKET_TEXT_OFFSET, end);
	if (length < 0 || length > MAXIMUM_CHAT_LENGTH) return false;
	const uint8_t shift = protocol_chat_text_shift();
	for (int32_t index = 0; index < length; ++index) text[index] = char(uint8_t(packet[CHAT_PACKET_TEXT_OFFSET + index] - shift));
	text[length] = 0;
	return true;
}

// Reads native-order fields, so an arriving packet must have been through vael_packet_byteswapping
// first.
chat_appearance extract_chat_appearance(const uint8_t *packet)
{
	chat_appearance appearance = {};
	memcpy(appearance.player_name, packet + 8, sizeof(appearance.player_name));
	// The name comes from the packet as a fixed block and may fill it without a zero.
	appearance.player_name[sizeof(appearance.player_name) - 1] = 0;
	appearance.red = load_native16(packet + 40);
	appearance.green = load_native16(packet + 42);
	appearance.blue = load_native16(packet + 44);
	return appearance;
}

const uint8_t *extract_player_sync_data(const uint8_t *packet, int32_t *length)
{
	*length = packet_length(packet) - PLAYER_SYNC_DATA_OFFSET;
	// Points into the packet, not to a copy, so it is good only as long as the packet's buffer.
	// The length would be negative for a packet shorter than the offset; game_packet_length_valid
	// rules that out.
	return packet + PLAYER_SYNC_DATA_OFFSET;
}

bool import_monster_initializers_from_coop_vets_packet(const uint8_t *packet)
{
	return import_monster_initializers(packet + NET_MESSAGE_HEADER_SIZE, int32_t(packet_length(packet)) - NET_MESSAGE_HEADER_SIZE);
}

bool game_description_packet_to_net_game_description(const uint8_t *packet, net_game_description *description)
{
	const int32_t end = packet_length(packet);
	const int32_t name_length = string_length_within(packet, 580, end);
	const int32_t map_length = name_length < 0 ? -1 : string_length_within(packet, 580 + name_length + 1, end);
	// The second terminator must be the packet's last byte. On a mismatch the description is left
	// as it was.
	if (map_length < 0 || 580 + name_length + 1 + map_length + 1 != end)
	{
		log_message(VAEL_HERE, "assert: %s", "packet length matches the game description's strings");
		return false;
	}
	// The packet carries no password, so the one already in the description is saved across the
	// clearing and put back.
	char password[NETGAME_PASSWORD_LENGTH];
	memcpy(password, description->password, sizeof(password));
	memset(description, 0, sizeof(*description));
	memcpy(&description->parameters, packet + 8, sizeof(description->parameters));
	description->public_tags_checksum = int32_t(load_native32(packet + 564));
	description->private_tags_checksum = int32_t(load_native32(packet + 568));
	description->flags = load_native16(packet + 576);
	description->player_count = packet[578];
	// Overlong names are cut to fit; the memset above supplies their terminators.
	memcpy(description->name, packet + 580, size_t(name_length < NETGAME_NAME_LENGTH - 1 ? name_length : NETGAME_NAME_LENGTH - 1));
	memcpy(description->map_name, packet + 580 + name_length + 1, size_t(map_length < NETGAME_MAP_NAME_LENGTH - 1 ? map_length : NETGAME_MAP_NAME_LENGTH - 1));
	memcpy(description->password, password, sizeof(password));
	return true;
}

// Asking for more latencies than the packet holds leaves the array unchanged, as with a ping
// answer, which holds none.
void extract_ping_packet_latencies(uint16_t *latencies, int16_t player_count, const uint8_t *packet)
{
	if (player_count < 0 || player_count > MAXIMUM_NUMBER_OF_NETWORK_PLAYERS) return;
	if (packet_length(packet) < PING_PACKET_FIXED_SIZE + 2 * player_count) return;
	for (int16_t index = 0; index < player_count; ++index) latencies[index] = load_be16(packet + 12 + 2 * index);
}

// ---------------------------------------------------------------- checks and conversion

bool game_packet_length_valid(const uint8_t *packet)
{
	// The total length is checked first because it bounds the string scans below. Fields are read
	// in native order, so an arriving packet has to be converted before this check.
	const int32_t length = packet_length(packet);
	if (length < NET_MESSAGE_HEADER_SIZE || length > MAXIMUM_SINGLE_PACKET_SIZE) return false;
	switch (packet_what(packet))
	{
	case _chat_packet:
	{
		if (length < CHAT_PACKET_TEXT_OFFSET + 1) return false;
		const int32_t text = string_length_within(packet, CHAT_PACKET_TEXT_OFFSET, length);
		// The text must end exactly at the packet's end: bytes after the terminator make the
		// packet invalid, as does a missing terminator.
		return text >= 0 && text <= MAXIMUM_CHAT_LENGTH && CHAT_PACKET_TEXT_OFFSET + text + 1 == length;
	}
	case _command_packet:
	{
		if (length < int32_t(NET_MESSAGE_HEADER_SIZE) + int32_t(COMMAND_HEADER_SIZE)) return false;
		// Read as signed, so a value of 0x8000 or more turns negative and fails the lower bound.
		// The size may be smaller than the room left in the packet, but not larger.
		const int16_t size = int16_t(load_native16(packet + 8));
		return size >= COMMAND_HEADER_SIZE && size <= length - NET_MESSAGE_HEADER_SIZE;
	}
	case _configuration_packet:
		return length == CONFIGURATION_PACKET_SIZE;
	case _player_sync_data_packet:
		return length >= PLAYER_SYNC_DATA_OFFSET && length <= PLAYER_SYNC_DATA_OFFSET + MAXIMUM_DATA_BETWEEN_PLAYERS;
	case _begin_sync_data_packet:
		return length == NET_MESSAGE_HEADER_SIZE;
	case _server_command_packet:
		return length == SERVER_COMMAND_PACKET_SIZE;
	case _vael_game_description_packet:
	{
		const int32_t name = string_length_within(packet, 580, length);
		// The name must be accepted before the map scan, whose starting offset depends on it.
		if (name < 0 || name > NETGAME_NAME_LENGTH - 1) return false;
		const int32_t map = string_length_within(packet, 580 + name + 1, length);
		return map >= 0 && map <= NETGAME_MAP_NAME_LENGTH - 1 && 580 + name + 1 + map + 1 == length;
	}
	case _vael_player_data_packet:
		return length == PLAYER_DATA_PACKET_SIZE && load_native16(packet + 12) == NEW_PLAYER_DATA_SIZE;
	case _coop_vets_packet:
	{
		const int32_t body = length - NET_MESSAGE_HEADER_SIZE;
		// Only whole records are accepted. An empty body passes too, although
		// build_coop_vets_packet refuses to build one.
		return body % MONSTER_INITIALIZER_RECORD_SIZE == 0 && body / MONSTER_INITIALIZER_RECORD_SIZE <= MAXIMUM_COOP_VETERANS;
	}
	case _ping_packet:
		// Whatever follows the fixed part must be whole two-byte latencies; none at all is valid
		// and is the form of a ping answer.
		return length >= PING_PACKET_FIXED_SIZE && (length - PING_PACKET_FIXED_SIZE) % 2 == 0 &&
			length <= PING_PACKET_FIXED_SIZE + 2 * MAXIMUM_NUMBER_OF_NETWORK_PLAYERS;
	}
	return false;
}

// Sender 0 may send any type. Other senders are limited to the types listed here, and only when
// addressed and flagged as the matching builder or sender does it.
bool game_packet_sender_allowed(const uint8_t *packet)
{
	const net_message_header header = read_packet_header(packet);
	if (header.from == 0) return true;
	switch (header.what)
	{
	case _chat_packet:
	case _configuration_packet:
		// The flags sit at different offsets in the two types: 48 in chat, 8 in configuration.
		return header.to == 0 && (load_native16(packet + (header.what == _chat_packet ? 48 : 8)) & _sending_to_originator_flag);
	case _player_sync_data_packet:
		return header.to == 0 && (load_native16(packet + 10) & _player_sync_data_packet_destined_for_server_flag);
	case _command_packet:
		return header.to == kSendToServer;
	case _ping_packet:
		// The exact size admits only the answer to a ping; a ping that carries latencies is
		// refused from these senders.
		return header.to == kSendToServer && header.messageLen == PING_PACKET_FIXED_SIZE;
	}
	return false;
}

// Converts in place. The packet's length is not consulted, so the buffer must hold the whole fixed
// part of its type. An outgoing packet should not be read through the native accessors afterwards.
void vael_packet_byteswapping(uint8_t *packet, bool outgoing)
{
	// The type has to be read before the header is converted, and its current byte order depends
	// on the direction: native when outgoing, big-endian when arriving.
	const uint16_t type = outgoing ? load_native16(packet) : load_be16(packet);
	// The header of any type, so that an unknown type reads the same in both
	// orders (and is dropped as unknown); the fields only of known ones.
	convert_header(packet);
	if (type >= NUMBER_OF_VAEL_PACKETS) return;
	switch (type)
	{
	case _command_packet:
	{
		command_header header;
		// Copied out and back so that the structure is converted in properly aligned memory. Only
		// the command header changes; the bytes after it keep their order.
		memcpy(&header, packet + 8, sizeof(header));
		byte_swap_command_header(&header);
		memcpy(packet + 8, &header, sizeof(header));
		break;
	}
	case _vael_game_description_packet:
	{
		new_game_parameter_data parameters;
		memcpy(&parameters, packet + 8, sizeof(parameters));
		byte_swap_new_game_parameter_data(&parameters);
		memcpy(packet + 8, &parameters, sizeof(parameters));
		// These lie outside the parameter block and need their own conversion. The zero field at
		// 572 and the single bytes at 578 and 579 need none.
		convert_field16(packet + 576);
		convert_field32(packet + 564);
		convert_field32(packet + 568);
		break;
	}
	default:
	{
		const packet_swap_row &row = packet_swap_data[type];
		for (uint8_t index = 0; index < row.count16; ++index) convert_field16(packet + row.fields16[index]);
		for (uint8_t index = 0; index < row.count32; ++index) convert_field32(packet + row.fields32[index]);
		break;
	}
	}
}

// ---------------------------------------------------------------- senders

void set_current_network_game(net_game_data *game)
{
	current_game = game;
}

net_game_data *current_network_game(void)
{
	return current_game;
}

void send_chat_text(const chat_appearance *appearance, const char *text, int16_t to, uint16_t flags, int16_t type, int16_t identifier)
{
	if (!current_game) return;
	// The recipient is one byte in the header; without this check 256 would become 0 and reach a
	// different recipient.
	if (to < 0 || to > 255)
	{
		log_message(VAEL_HERE, "assert: %s", "to>=0 && to<=255");
		return;
	}
	alignas(8) uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
	build_chat_packet(packet, appearance, uint8_t(to), flags, type, identifier, text);
	send_through_current_game(packet);
}

void send_configuration_packet(bool send_to_originator, int16_t item, int32_t param0)
{
	alignas(8) uint8_t packet[CONFIGURATION_PACKET_SIZE];
	// Recipient 0 goes together with the originator flag because game_packet_sender_allowed
	// demands both from a non-zero sender.
	build_configuration_packet(packet, send_to_originator ? 0 : kSendToAllPlayers, send_to_originator ? _sending_to_originator_flag : 0, item, param0);
	send_through_current_game(packet);
}

void send_player_sync_data_packet(net_game_data *game, bool send_to_server, int16_t player_id_from, const void *data, int32_t length)
{
	alignas(8) uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
	// A builder result of 0 means the length was refused and the packet is incomplete, so nothing
	// is sent. This sender uses the game it is given, not the current one.
	if (build_player_sync_data_packet(packet, send_to_server ? 0 : kSendToAllPlayers, player_id_from,
			send_to_server ? _player_sync_data_packet_destined_for_server_flag : 0, data, length) > 0)
		net_send(game, packet);
}

void send_begin_sync_data_packet(net_game_data *game)
{
	alignas(8) uint8_t packet[NET_MESSAGE_HEADER_SIZE];
	build_begin_sync_data_packet(packet, kSendToAllPlayers);
	net_send(game, packet);
}

void send_server_command(int16_t verb)
{
	alignas(8) uint8_t packet[SERVER_COMMAND_PACKET_SIZE];
	build_server_command_packet(packet, kSendToServer, verb);
	send_through_current_game(packet);
}
