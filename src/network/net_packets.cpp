// net_packets: building, parsing and converting the library's packets.
#include "net_packets.h"

#include <bit>

#include "cseries.h"
#include "errors.h"

namespace
{

// Builds, checks and converts network packets, each an 8-byte header followed by a body. Builders
// fill the caller's buffer in machine order through start_packet and finish_packet and return the
// total length, or 0 when the packet is refused. Parsers also work in machine order, so a received
// packet must go through byteswap_packet_norm before it is parsed, and an outgoing one only after
// it is built. The parsers take the packet's end from its own messageLen, so the caller must make
// sure that many bytes are present.
constexpr bool machine_is_little_endian = std::endian::native == std::endian::little;

// Writes the header with a length of 0, which finish_packet fills in later, and returns the place
// where the body starts. Sender and id are also 0; the public builders set the sender afterwards.
uint8_t *start_packet(uint8_t *buffer, uint16_t what, uint8_t to)
{
	write_packet_header(buffer, {what, 0, to, 0, 0});
	return buffer + NET_MESSAGE_HEADER_SIZE;
}

// Sets messageLen; 0 when the packet would pass the largest size.
int32_t finish_packet(uint8_t *buffer, int64_t length)
{
	// The length is compared while still 64 bits wide, before it is narrowed to the 16-bit field.
	// The builders also use this branch to refuse bad input by passing the maximum plus 1.
	if (length > MAXIMUM_SINGLE_PACKET_SIZE)
	{
		log_message(VAEL_HERE, "assert: %s", "header->messageLen <= MAXIMUM_SINGLE_PACKET_SIZE");
		store_native16(buffer + 2, 0);
		return 0;
	}
	store_native16(buffer + 2, uint16_t(length));
	return int32_t(length);
}

// The length of a zero-ended string starting at `offset`, or -1 when it
// does not end before `end`.
int32_t bounded_string_length(const uint8_t *packet, int32_t offset, int32_t end)
{
	// Stops at the packet's end, where strlen would run on into whatever follows. An offset equal
	// to end gives -1 at once, as there is no room even for the zero.
	for (int32_t index = offset; index < end; ++index)
		if (packet[index] == 0) return index - offset;
	return -1;
}

// Cuts a long string instead of refusing it. With a room of 32, a length of 40 keeps 31 characters
// and puts the zero at index 31. The room must be at least 1.
void copy_cut_name(char *destination, const uint8_t *source, int32_t length, int32_t room)
{
	const int32_t kept = length < room - 1 ? length : room - 1;
	memcpy(destination, source, size_t(kept));
	destination[kept] = 0;
}

int32_t safe_length(const char *text)
{
	return text ? int32_t(strlen(text)) : 0;
}

} // namespace

// Swapping twice restores the value, so the same call serves both directions. On a big-endian
// machine nothing needs to change.
void convert_field16(uint8_t *p)
{
	if (machine_is_little_endian) store_native16(p, __builtin_bswap16(load_native16(p)));
}

void convert_field32(uint8_t *p)
{
	if (machine_is_little_endian) store_native32(p, __builtin_bswap32(load_native32(p)));
}

// The layout is what at 0, messageLen at 2, to at 4, from at 5 and id at 6. The 16-bit fields are
// read in machine order, so an unconverted packet gives wrong numbers on a little-endian machine.
net_message_header read_packet_header(const uint8_t *packet)
{
	return {load_native16(packet), load_native16(packet + 2), packet[4], packet[5], load_native16(packet + 6)};
}

void write_packet_header(uint8_t *packet, const net_message_header &header)
{
	store_native16(packet, header.what);
	store_native16(packet + 2, header.messageLen);
	packet[4] = header.to;
	packet[5] = header.from;
	store_native16(packet + 6, header.id);
}

// ---------------------------------------------------------------- builders

int32_t build_join_request_packet(uint8_t *buffer, uint8_t to, const char *name, const char *password, const void *data, int32_t length)
{
	const int32_t name_length = safe_length(name), password_length = safe_length(password);
	// Added up in 64 bits so that large lengths cannot overflow. Name "Bob", an empty password and
	// 10 bytes of data give 8 + 3 + 1 + 0 + 1 + 10 = 23.
	const int64_t total = int64_t(NET_MESSAGE_HEADER_SIZE) + name_length + 1 + password_length + 1 + (length > 0 ? length : 0);
	// Refuses before anything is copied. A negative length might still give a small total, so it
	// is replaced by a value that finish_packet is sure to reject.
	if (total > MAXIMUM_SINGLE_PACKET_SIZE || length < 0) return finish_packet(buffer, total > MAXIMUM_SINGLE_PACKET_SIZE ? total : MAXIMUM_SINGLE_PACKET_SIZE + 1);
	uint8_t *body = start_packet(buffer, library_what(_join_request_packet), to);
	// The extra byte copies the closing zero, which parse_join_request_packet needs to find where
	// the password begins. A null name is sent as a lone zero.
	memcpy(body, name ? name : "", size_t(name_length) + 1);
	body += name_length + 1;
	memcpy(body, password ? password : "", size_t(password_length) + 1);
	body += password_length + 1;
	if (length > 0) memcpy(body, data, size_t(length));
	return finish_packet(buffer, total);
}

int32_t build_player_data_changed_packet(uint8_t *buffer, uint8_t to, int16_t player_id, const void *data, int32_t length)
{
	// 10 is the 8-byte header plus the 2-byte player id. The data's length is not stored; the
	// parser gets it back as messageLen - 10.
	const int64_t total = int64_t(10) + length;
	if (length < 0 || total > MAXIMUM_SINGLE_PACKET_SIZE) return finish_packet(buffer, MAXIMUM_SINGLE_PACKET_SIZE + 1);
	uint8_t *body = start_packet(buffer, library_what(_player_data_changed_packet), to);
	store_native16(body, uint16_t(player_id));
	if (length > 0) memcpy(body + 2, data, size_t(length));
	return finish_packet(buffer, total);
}

int32_t build_game_data_changed_packet(uint8_t *buffer, uint8_t to, const void *data, int32_t length)
{
	const int64_t total = int64_t(NET_MESSAGE_HEADER_SIZE) + length;
	if (length < 0 || total > MAXIMUM_SINGLE_PACKET_SIZE) return finish_packet(buffer, MAXIMUM_SINGLE_PACKET_SIZE + 1);
	uint8_t *body = start_packet(buffer, library_what(_game_data_changed_packet), to);
	if (length > 0) memcpy(body, data, size_t(length));
	return finish_packet(buffer, total);
}

int32_t build_new_player_packet(uint8_t *buffer, uint8_t to, int16_t player_id, const char *name, const void *data, int32_t length)
{
	const int32_t name_length = safe_length(name);
	// 12 is the header, the player id and the flags, 2 bytes each for the last two. The name with
	// its zero and the data follow.
	const int64_t total = int64_t(12) + name_length + 1 + length;
	if (length < 0 || total > MAXIMUM_SINGLE_PACKET_SIZE) return finish_packet(buffer, MAXIMUM_SINGLE_PACKET_SIZE + 1);
	uint8_t *body = start_packet(buffer, library_what(_new_player_packet), to);
	store_native16(body, uint16_t(player_id));
	// Marks the copy that goes to the new player. The id is cut to its low byte because the
	// address in the header is only 8 bits wide.
	store_native16(body + 2, to == uint8_t(player_id) ? _sent_new_player_packet_to_owner_flag : 0);
	memcpy(body + 4, name ? name : "", size_t(name_length) + 1);
	if (length > 0) memcpy(body + 4 + name_length + 1, data, size_t(length));
	return finish_packet(buffer, total);
}

int32_t build_join_request_denied_packet(uint8_t *buffer, uint8_t to, const char *reason)
{
	int32_t reason_length = safe_length(reason);
	// A long reason is shortened, unlike oversized data, which is refused. The copy may then end
	// in mid-text, so the closing zero is written separately.
	if (reason_length > MAXIMUM_JOIN_DENIED_REASON) reason_length = MAXIMUM_JOIN_DENIED_REASON;
	uint8_t *body = start_packet(buffer, library_what(_join_request_denied_packet), to);
	if (reason_length > 0) memcpy(body, reason, size_t(reason_length));
	body[reason_length] = 0;
	return finish_packet(buffer, int64_t(NET_MESSAGE_HEADER_SIZE) + reason_length + 1);
}

int32_t build_server_deleted_player_packet(uint8_t *buffer, uint8_t to, int16_t player_id)
{
	uint8_t *body = start_packet(buffer, library_what(_server_deleted_player_packet), to);
	store_native16(body, uint16_t(player_id));
	return finish_packet(buffer, 10);
}

int32_t build_game_data_packet(uint8_t *buffer, uint8_t to, const void *data, int32_t length)
{
	// Held to the same limit that parse_game_data_body enforces, so a packet built here is not too
	// long for that parser.
	if (length < 0 || length > MAXIMUM_USER_GAME_DATA_SIZE) return finish_packet(buffer, MAXIMUM_SINGLE_PACKET_SIZE + 1);
	uint8_t *body = start_packet(buffer, library_what(_game_data_packet), to);
	if (length > 0) memcpy(body, data, size_t(length));
	return finish_packet(buffer, int64_t(NET_MESSAGE_HEADER_SIZE) + length);
}

int32_t build_client_connection_closed_packet(uint8_t *buffer, uint8_t to)
{
	start_packet(buffer, library_what(_client_connection_closed_packet), to);
	return finish_packet(buffer, NET_MESSAGE_HEADER_SIZE);
}

int32_t build_player_added_packet_public(uint8_t *buffer, uint8_t to, const char *name, int16_t player_id, const void *data, int32_t length)
{
	// 42 is the header, a fixed 32-byte name field and the 2-byte player id, so the data starts at
	// the same offset whatever the name.
	const int64_t total = int64_t(42) + length;
	if (length < 0 || total > MAXIMUM_SINGLE_PACKET_SIZE) return finish_packet(buffer, MAXIMUM_SINGLE_PACKET_SIZE + 1);
	uint8_t *body = start_packet(buffer, _player_added_packet_public, to);
	// Must come after start_packet, which writes 0 as the sender.
	buffer[5] = kSendToServer;
	// The whole field is sent, so it is cleared first; otherwise old buffer contents would travel
	// behind a short name.
	memset(body, 0, NET_NAME_LENGTH);
	if (name) strlcpy(reinterpret_cast<char *>(body), name, NET_NAME_LENGTH);
	store_native16(body + NET_NAME_LENGTH, uint16_t(player_id));
	if (length > 0) memcpy(body + NET_NAME_LENGTH + 2, data, size_t(length));
	return finish_packet(buffer, total);
}

int32_t build_player_deleted_packet_public(uint8_t *buffer, uint8_t to, int16_t player_id)
{
	uint8_t *body = start_packet(buffer, _player_deleted_packet_public, to);
	buffer[5] = kSendToServer;
	store_native16(body, uint16_t(player_id));
	return finish_packet(buffer, 10);
}

int32_t build_player_left_game_packet_public(uint8_t *buffer, uint8_t to)
{
	start_packet(buffer, _player_left_game_packet_public, to);
	buffer[5] = kSendToServer;
	return finish_packet(buffer, NET_MESSAGE_HEADER_SIZE);
}

// Stores the data length in the body as well as in the header; extract_player_data_from_packet
// relies on the two agreeing.
int32_t build_player_data_changed_packet_public(uint8_t *buffer, uint8_t to, int16_t player_id, const void *data, int32_t length)
{
	const int64_t total = int64_t(12) + length;
	if (length < 0 || total > MAXIMUM_SINGLE_PACKET_SIZE) return finish_packet(buffer, MAXIMUM_SINGLE_PACKET_SIZE + 1);
	uint8_t *body = start_packet(buffer, _player_data_changed_packet_public, to);
	buffer[5] = kSendToServer;
	store_native16(body, uint16_t(player_id));
	store_native16(body + 2, uint16_t(length));
	if (length > 0) memcpy(body + 4, data, size_t(length));
	return finish_packet(buffer, total);
}

// The body opens with the data length, which puts the data at offset 10, where
// extract_game_data_from_packet looks for it.
int32_t build_game_data_packet_public(uint8_t *buffer, uint8_t to, const void *data, int32_t length)
{
	const int64_t total = int64_t(10) + length;
	if (length < 0 || total > MAXIMUM_SINGLE_PACKET_SIZE) return finish_packet(buffer, MAXIMUM_SINGLE_PACKET_SIZE + 1);
	uint8_t *body = start_packet(buffer, _game_data_packet_public, to);
	buffer[5] = kSendToServer;
	store_native16(body, uint16_t(length));
	if (length > 0) memcpy(body + 2, data, size_t(length));
	return finish_packet(buffer, total);
}

// ---------------------------------------------------------------- parsers

bool parse_join_request_packet(const uint8_t *packet, char *name, char *password, uint8_t *data, int32_t room, int32_t *length)
{
	const int32_t end = packet_length(packet);
	if (end < NET_MESSAGE_HEADER_SIZE || end > MAXIMUM_SINGLE_PACKET_SIZE) return false;
	const int32_t name_length = bounded_string_length(packet, NET_MESSAGE_HEADER_SIZE, end);
	if (name_length < 0) return false;
	const int32_t password_offset = NET_MESSAGE_HEADER_SIZE + name_length + 1;
	const int32_t password_length = bounded_string_length(packet, password_offset, end);
	if (password_length < 0) return false;
	const int32_t data_offset = password_offset + password_length + 1;
	const int32_t data_length = end - data_offset;
	// The data must fit both the caller's buffer and the general limit for player data. Unlike the
	// strings it is refused, not cut, since part of it would be of no use.
	if (data_length < 0 || data_length > room || data_length > MAXIMUM_USER_PLAYER_DATA_SIZE) return false;
	copy_cut_name(name, packet + NET_MESSAGE_HEADER_SIZE, name_length, NET_NAME_LENGTH);
	copy_cut_name(password, packet + password_offset, password_length, NET_NAME_LENGTH);
	if (data_length > 0) memcpy(data, packet + data_offset, size_t(data_length));
	*length = data_length;
	return true;
}

// The data pointer leads into the packet itself, so it is good only as long as the packet buffer
// is kept unchanged.
bool parse_player_data_changed_packet(const uint8_t *packet, int16_t *player_id, const uint8_t **data, int32_t *length)
{
	const int32_t end = packet_length(packet);
	if (end < 10 || end > MAXIMUM_SINGLE_PACKET_SIZE) return false;
	*player_id = int16_t(load_native16(packet + 8));
	*data = packet + 10;
	*length = end - 10;
	return true;
}

bool parse_new_player_packet(const uint8_t *packet, int16_t *player_id, uint16_t *flags, char *name, const uint8_t **data, int32_t *length)
{
	const int32_t end = packet_length(packet);
	// 13 is the fixed 12 bytes plus the zero of an empty name.
	if (end < 13 || end > MAXIMUM_SINGLE_PACKET_SIZE) return false;
	const int32_t name_length = bounded_string_length(packet, 12, end);
	if (name_length < 0) return false;
	*player_id = int16_t(load_native16(packet + 8));
	*flags = load_native16(packet + 10);
	copy_cut_name(name, packet + 12, name_length, NET_NAME_LENGTH);
	*data = packet + 12 + name_length + 1;
	*length = end - (13 + name_length);
	// This check comes after the outputs are set, so they must be ignored when the result is
	// false. A 20-byte packet with the name "Bob" leaves 20 - 16 = 4 bytes of data.
	return *length <= MAXIMUM_USER_PLAYER_DATA_SIZE;
}

bool parse_join_request_denied_packet(const uint8_t *packet, char *reason, int32_t room)
{
	const int32_t end = packet_length(packet);
	if (end < 9 || end > MAXIMUM_SINGLE_PACKET_SIZE) return false;
	const int32_t reason_length = bounded_string_length(packet, NET_MESSAGE_HEADER_SIZE, end);
	// The room is tested here because copy_cut_name needs space for at least the closing zero.
	if (reason_length < 0 || room <= 0) return false;
	copy_cut_name(reason, packet + NET_MESSAGE_HEADER_SIZE, reason_length, room);
	return true;
}

bool parse_server_deleted_player_packet(const uint8_t *packet, int16_t *player_id)
{
	// The body is just the id, so any other length means a malformed packet.
	if (packet_length(packet) != 10) return false;
	*player_id = int16_t(load_native16(packet + 8));
	return true;
}

bool parse_game_data_body(const uint8_t *packet, const uint8_t **data, int32_t *length)
{
	const int32_t end = packet_length(packet);
	if (end < NET_MESSAGE_HEADER_SIZE || end - NET_MESSAGE_HEADER_SIZE > MAXIMUM_USER_GAME_DATA_SIZE) return false;
	*data = packet + NET_MESSAGE_HEADER_SIZE;
	*length = end - NET_MESSAGE_HEADER_SIZE;
	return true;
}

const uint8_t *extract_player_data_from_packet(const uint8_t *event, int32_t *length)
{
	const int32_t end = packet_length(event);
	if (end < 12) return nullptr;
	const int32_t data_length = load_native16(event + 10);
	// The stored length must account for the packet exactly: 5 bytes of data need a messageLen of
	// 17. A shorter or longer packet gives null and leaves length untouched.
	if (data_length + 12 != end) return nullptr;
	*length = data_length;
	return event + 12;
}

// Reads the layout of build_game_data_packet_public: the data length at 8 and the data from 10. As
// above, the result points into the packet.
const uint8_t *extract_game_data_from_packet(const uint8_t *event, int32_t *length)
{
	const int32_t end = packet_length(event);
	if (end < 10) return nullptr;
	const int32_t data_length = load_native16(event + 8);
	if (data_length + 10 != end) return nullptr;
	*length = data_length;
	return event + 10;
}

// ---------------------------------------------------------------- byte order

void byteswap_packet_norm(net_byteswap_proc game_byteswap, uint8_t *packet, bool outgoing)
{
	// The type has to be read before anything is swapped. An outgoing packet is still in machine
	// order, while an incoming one is still big-endian.
	const uint16_t what = outgoing ? load_native16(packet) : load_be16(packet);
	// Packets that are not the library's are left entirely to the game's procedure, header
	// included. Without a procedure they stay as they are.
	if (!is_library_packet(what))
	{
		if (game_byteswap) game_byteswap(packet, outgoing);
		return;
	}
	const uint16_t number = what & kNetLibPacketMask;
	if (number >= NUMBER_OF_NETWORK_PACKETS) log_message(VAEL_HERE, "assert: %s", "type>=0 && type<NUMBER_OF_NETWORK_PACKETS");
	// The bytes between offsets 4 and 6 are the two single-byte addresses, which have no byte
	// order and are skipped.
	convert_field16(packet);
	convert_field16(packet + 2);
	convert_field16(packet + 6);
	// Only types with 16-bit values in the body need more work. The other library bodies built
	// above hold strings or the game's own data, which this function does not convert. A new
	// 16-bit body field needs a case here.
	switch (number)
	{
	case _player_data_changed_packet:
	case _server_deleted_player_packet:
		convert_field16(packet + 8);
		break;
	case _new_player_packet:
		convert_field16(packet + 8);
		convert_field16(packet + 10);
		break;
	}
}
