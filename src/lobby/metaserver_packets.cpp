// metaserver_packets: builders, the stream cutter, the byte-order tables and
// the body encoding of the lobby's packets.
#include "metaserver_packets.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include <sys/random.h>

#include "cseries.h"
#include "errors.h"
#include "net_packets.h"

namespace
{

// Builds, cuts, converts and encodes lobby packets. Builders write header and body in the
// machine's own byte order and grow the length field with each append; an append that does not fit
// sets it to zero, which finish reports as 0. On the receiving side parse_network_stream cuts
// whole packets out of the byte queue. byteswap_packet converts in either direction between native
// and big-endian order, driven by tables of field widths. encodeData and decodeData scramble and
// restore a body in place, and both ends need the same key and check values. The record readers
// and writers expect native-order bytes.
constexpr bool machine_is_little_endian = std::endian::native == std::endian::little;

// ---------------------------------------------------------------- field descriptions

// A record's fields in order: 2 or 4 is a number of that width converted,
// 1 a byte, a negative value that many bytes carried unconverted.
typedef int8_t field_description;

// Every table ends with a zero, which the loops over it use as their stop. The sum of the widths
// must equal the record's size on the wire: here 2 + 2 + 4 + 8 * 2 = 24.
constexpr field_description room_info_fields[] = {2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 0};
constexpr field_description player_aux_fields[] = {2, 2, 4, 4, 4, 2, 2, 2, 2, 0};
constexpr field_description game_aux_fields[] = {4, 4, 2, 1, 1, 4, 4, 2, -2, -8, 0};
// A run of unconverted bytes is limited to 128, the most a negative int8_t can express; the player
// data uses exactly that. The whole record is 16 + 4 * 32 + 128 + 4 = 276 bytes.
constexpr field_description login_fields[] = {2, 2, 4, 4, 2, 2, -32, -32, -32, -32, -128, 2, 2, 0};
constexpr field_description chunk_fields[] = {4, 4, 4, 4, 0};
constexpr field_description score_datum_fields[] = {2, 2, 2, 2, 4, 4, 2, -2, 2, 2, 2, 2, 4, -16, 0};
constexpr field_description game_rank_fields[] = {-32, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 0};
constexpr field_description standings_head_fields[] = {2, 2, 4, 4, 4, 4, 2, 2, 0};
constexpr field_description standings_team_fields[] = {2, 2, 2, 2, 4, 0};
constexpr field_description standings_player_fields[] = {2, 2, 4, 4, 4, 4, 4, 4, 0};

// Evaluated by the compiler for the assertions below, so a table edited to the wrong total stops
// the build instead of shifting every later field of a packet.
constexpr int32_t description_size(const field_description *fields)
{
	int32_t size = 0;
	for (; *fields; ++fields) size += *fields < 0 ? -*fields : *fields;
	return size;
}
static_assert(description_size(room_info_fields) == 24);
static_assert(description_size(player_aux_fields) == 24);
static_assert(description_size(game_aux_fields) == 32);
static_assert(description_size(login_fields) == 276);
static_assert(description_size(score_datum_fields) == 48);
static_assert(description_size(game_rank_fields) == 72);
// A head of 24 bytes, 16 teams of 12 and 16 players of 28 make 664. The readers and writers of
// standings depend on the same numbers through their fixed offsets 24 and 216.
static_assert(description_size(standings_head_fields) + 16 * description_size(standings_team_fields) + 16 * description_size(standings_player_fields) == ORVANE_NET_GAME_STANDINGS_SIZE);

void swap_bytes(uint8_t *bytes, int32_t width)
{
	// On a big-endian machine the native order is already the order on the wire, so nothing moves.
	// Reversing is its own inverse, which is why the same call serves both directions.
	if (!machine_is_little_endian) return;
	std::reverse(bytes, bytes + width);
}

// Converts one record; returns its size.
int32_t swap_fields(uint8_t *bytes, const field_description *fields)
{
	int32_t offset = 0;
	for (; *fields; ++fields)
	{
		if (*fields < 0)
		{
			// Subtracting the negative entry moves the offset forward: an entry of -32 skips 32
			// bytes and leaves them as they are.
			offset -= *fields;
			continue;
		}
		if (*fields > 1) swap_bytes(bytes + offset, *fields);
		offset += *fields;
	}
	return offset;
}

void swap16_at(uint8_t *packet, int32_t offset)
{
	swap_bytes(packet + offset, 2);
}

void swap32_at(uint8_t *packet, int32_t offset)
{
	swap_bytes(packet + offset, 4);
}

// 17: the player information record.
constexpr int32_t player_info_score_records = 36;
// Offsets count from the end of the packet header. Two 32-bit numbers, two 16-bit numbers and
// eight more 16-bit words fill bytes 0 to 27; 36 score records of 48 bytes follow and end at 1756,
// then two 32-bit numbers and 36 ranking records of 72 bytes. The caller must already know that
// the packet holds the whole block, since no length is checked here.
void swap_player_info(uint8_t *info)
{
	swap32_at(info, 0);
	swap32_at(info, 4);
	swap16_at(info, 8);
	swap16_at(info, 10);
	for (int32_t word = 0; word < 8; ++word) swap16_at(info, 12 + 2 * word);
	for (int32_t record = 0; record < player_info_score_records; ++record) swap_fields(info + 28 + 48 * record, score_datum_fields);
	uint8_t *overall = info + 1756;
	swap32_at(overall, 0);
	swap32_at(overall, 4);
	for (int32_t record = 0; record < player_info_score_records; ++record) swap_fields(overall + 8 + 72 * record, game_rank_fields);
}
static_assert(28 + 48 * 36 == 1756 && 1756 + 8 + 72 * 36 == PLAYER_INFO_PACKET_SIZE);

void swap_standings(uint8_t *standings)
{
	// The offset grows by the size swap_fields returns, so it reaches 24 after the head, 216 after
	// the teams and 664 after the players. All 16 slots of both kinds are converted, whatever the
	// counts in the head say.
	int32_t offset = swap_fields(standings, standings_head_fields);
	for (int32_t team = 0; team < MAXIMUM_STANDINGS_TEAMS; ++team) offset += swap_fields(standings + offset, standings_team_fields);
	for (int32_t player = 0; player < MAXIMUM_STANDINGS_PLAYERS; ++player) offset += swap_fields(standings + offset, standings_player_fields);
}

// Records of `record_size` bytes from `head` to the end, counted from the length.
void swap_counted_records(uint8_t *packet, int32_t length, int32_t head, int32_t record_size, const field_description *fields)
{
	// The division rounds down, so a partial record at the end is logged and left unconverted. A
	// room list of 56 bytes holds (56 - 8) / 24 = 2 records; one of 60 bytes also gives 2, with 4
	// bytes left over.
	const int32_t count = (length - head) / record_size;
	if (head + count * record_size != length) log_message(VAEL_HERE, "assert: %s", "header_size+(elem_count*dynamic_entry_size)==packet_length");
	for (int32_t index = 0; index < count; ++index) swap_fields(packet + head + index * record_size, fields);
}

// A walk over entries of a fixed head (after `prefix` bytes of their own)
// and a variable tail whose length is a 16-bit field of the head. Only heads
// that fit are converted. Returns the bytes left (negative on an overrun).
int32_t swap_walk(uint8_t *packet, int32_t length, bool outgoing, int32_t prefix, const field_description *fields, int32_t head_size, int32_t length_offset)
{
	int32_t position = METASERVER_PACKET_HEADER_SIZE;
	// The loop goes on only while a complete prefix and head remain, so no conversion reads past
	// the packet. A tail that claims too much pushes the position beyond the length, which ends
	// the walk and makes the result negative.
	while (length - position >= prefix + head_size)
	{
		uint8_t *entry = packet + position;
		if (prefix) swap32_at(entry, 0);
		int16_t tail;
		// The tail length has to be read while it is in native order: before the swap for an
		// outgoing packet, after it for an incoming one. Read at the wrong moment, a length of 40
		// would become 10240 on a little-endian machine.
		if (outgoing)
		{
			tail = int16_t(load_native16(entry + prefix + length_offset));
			swap_fields(entry + prefix, fields);
		}
		else
		{
			swap_fields(entry + prefix, fields);
			tail = int16_t(load_native16(entry + prefix + length_offset));
		}
		// The tail is stepped over unconverted. For a player list of 72 bytes whose one entry has
		// a tail of 40, the position goes from 8 to 8 + 24 + 40 = 72 and nothing is left.
		position += prefix + head_size + tail;
		// A negative tail would walk backwards, or in place for ever: end
		// the walk there.
		if (tail < 0) break;
	}
	return length - position;
}

void check_walk_end(int32_t left)
{
	// Leftover or overrun bytes are only logged; the packet still counts as converted.
	if (left == 0) return;
	char text[64];
	snprintf(text, sizeof(text), "bad length: %d", int(left));
	log_message(VAEL_HERE, "vassert: %s - %s", text, "length==0");
}

// Member records of packet 20: as many as the count says and the packet holds.
void swap_order_members(uint8_t *packet, int32_t length, bool outgoing)
{
	// As in swap_walk, the count is taken before the swap when sending and after it when
	// receiving.
	int32_t count = int32_t(load_native32(packet + 8));
	swap32_at(packet, 8);
	if (!outgoing) count = int32_t(load_native32(packet + 8));
	// Members take 8 bytes each after 12 fixed bytes, so a packet of 28 bytes has room for 2. A
	// negative or larger count is clamped to what fits, but the count field in the packet keeps
	// its value.
	const int32_t room = (length - 12) / 8;
	if (count < 0 || count > room)
	{
		log_message(VAEL_HERE, "order member count %d does not fit a packet of %d bytes", int(count), int(length));
		count = std::clamp(count, int32_t(0), room);
	}
	for (int32_t member = 0; member < count; ++member)
	{
		swap32_at(packet, 12 + 8 * member);
		swap32_at(packet, 16 + 8 * member);
	}
}

// ---------------------------------------------------------------- building

void begin_packet(uint8_t *buffer, int16_t type)
{
	// The header is written in native order and byteswap_packet converts it later. The length
	// field counts the header itself, so an empty packet already has a length of
	// METASERVER_PACKET_HEADER_SIZE.
	store_native16(buffer, PACKET_IDENTIFIER);
	store_native16(buffer + 2, uint16_t(type));
	store_native32(buffer + 4, METASERVER_PACKET_HEADER_SIZE);
}

int32_t packet_length(const uint8_t *buffer)
{
	return int32_t(load_native32(buffer + 4));
}

// Appends bytes; false (the packet marked unsendable) when they would pass
// the largest packet.
bool append_bytes(uint8_t *buffer, const void *bytes, int32_t count)
{
	const int32_t length = packet_length(buffer);
	// A length of zero marks a packet that has already failed, so every later append fails too and
	// builders need not test each result. The sum is taken in 64 bits so that a huge count cannot
	// wrap round. ENCODING_OVERHEAD is held back because encoding a body makes it longer by that
	// much.
	if (length <= 0 || count < 0 || int64_t(length) + count > MAXIMUM_METASERVER_PACKET_SIZE - ENCODING_OVERHEAD)
	{
		store_native32(buffer + 4, 0);
		return false;
	}
	// With a count of zero the source is not touched, so it may be null.
	if (count) memcpy(buffer + length, bytes, size_t(count));
	store_native32(buffer + 4, uint32_t(length + count));
	return true;
}

bool append16(uint8_t *buffer, uint16_t value)
{
	uint8_t bytes[2];
	store_native16(bytes, value);
	return append_bytes(buffer, bytes, 2);
}

bool append32(uint8_t *buffer, uint32_t value)
{
	uint8_t bytes[4];
	store_native32(bytes, value);
	return append_bytes(buffer, bytes, 4);
}

bool append_text(uint8_t *buffer, const char *text)
{
	// A buffer that was not started with begin_packet is reported in the log, and the append is
	// still attempted.
	if (load_native16(buffer) != PACKET_IDENTIFIER) log_message(VAEL_HERE, "assert: %s", "header->packet_identifier==PACKET_IDENTIFIER");
	if (!text) text = "";
	// The terminating zero is part of the packet, so "abc" takes 4 bytes and a null or empty text
	// takes 1. That zero is what separates one text from the next.
	return append_bytes(buffer, text, int32_t(strlen(text)) + 1);
}

// Turns the length field into the builder's result. Zero means that an append failed and there is
// no packet to send.
uint16_t finish(const uint8_t *buffer)
{
	const int32_t length = packet_length(buffer);
	return length > 0 && length <= MAXIMUM_METASERVER_PACKET_SIZE ? uint16_t(length) : 0;
}

uint16_t build_empty(uint8_t *buffer, int16_t type)
{
	begin_packet(buffer, type);
	return finish(buffer);
}

// How many bytes of `text` up to `limit` keep whole characters: a cut never
// separates a lead byte (0x80 and up, of a double-byte pair) from its trail.
size_t character_boundary(const char *text, size_t limit)
{
	size_t at = 0;
	while (at < limit && text[at])
	{
		// A lead byte directly before the terminator counts as one byte, so the walk does not step
		// over the end of the text. For the bytes 0x61 0x82 0xA0 and a limit of 2, the first
		// character is kept, the pair would end at 3, and the result is 1.
		const size_t width = static_cast<unsigned char>(text[at]) >= 0x80 && text[at + 1] ? 2 : 1;
		if (at + width > limit) break;
		at += width;
	}
	return at;
}

void cut_text(char *text, size_t keep)
{
	// Text shorter than the limit is unchanged: the boundary is then the terminator itself, which
	// is written again.
	text[character_boundary(text, keep)] = 0;
}

// ---------------------------------------------------------------- encoding

metaserver_encoding_checks encoding_checks = {{'V', 'A', 'E', 'L', '2', 'C', 'K', '1'}, {'V', 'A', 'E', 'L', '2', 'C', 'K', '2'}};

void system_random_bytes(void *bytes, size_t count)
{
	uint8_t *out = static_cast<uint8_t *>(bytes);
	while (count)
	{
		// getrandom may deliver fewer bytes than asked for, so the loop advances by what it got
		// and asks for the rest.
		const ssize_t got = getrandom(out, count, 0);
		if (got <= 0) continue; // interrupted: the pool never runs dry once seeded
		out += got;
		count -= size_t(got);
	}
}

metaserver_random_proc random_source = system_random_bytes;

inline int32_t wrap(int32_t index, int32_t n)
{
	// The % operator keeps the sign of the dividend, so negative indexes need the correction:
	// wrap(-1, 28) gives 27, and wrap(28, 28) gives 0.
	index %= n;
	return index < 0 ? index + n : index;
}

void store_low_first(uint8_t *bytes, uint32_t value)
{
	// Shifts rather than a copy of the integer give the same four bytes on any machine; the value
	// 1 becomes 1, 0, 0, 0.
	for (int32_t index = 0; index < 4; ++index) bytes[index] = uint8_t(value >> (8 * index));
}

} // namespace

// ---------------------------------------------------------------- records

packet_header read_metaserver_packet_header(const uint8_t *packet)
{
	// Expects native order, so a packet from the network must go through byteswap_packet first.
	// parse_network_stream reads the raw length itself for that reason.
	return {load_native16(packet), int16_t(load_native16(packet + 2)), int32_t(load_native32(packet + 4))};
}

room_info read_room_info(const uint8_t *bytes)
{
	// Fields are taken from fixed offsets rather than by copying the struct, so alignment and
	// padding play no part. The caller must supply 24 readable bytes, and write_room_info uses the
	// same offsets in reverse.
	room_info room = {};
	room.room_id = int16_t(load_native16(bytes));
	room.player_count = int16_t(load_native16(bytes + 2));
	room.host = load_native32(bytes + 4);
	room.port = load_native16(bytes + 8);
	room.game_count = int16_t(load_native16(bytes + 10));
	room.room_type = int16_t(load_native16(bytes + 12));
	for (int32_t word = 0; word < 5; ++word) room.unused[word] = int16_t(load_native16(bytes + 14 + 2 * word));
	return room;
}

void write_room_info(uint8_t *bytes, const room_info &room)
{
	store_native16(bytes, uint16_t(room.room_id));
	store_native16(bytes + 2, uint16_t(room.player_count));
	store_native32(bytes + 4, room.host);
	store_native16(bytes + 8, room.port);
	store_native16(bytes + 10, uint16_t(room.game_count));
	store_native16(bytes + 12, uint16_t(room.room_type));
	for (int32_t word = 0; word < 5; ++word) store_native16(bytes + 14 + 2 * word, uint16_t(room.unused[word]));
}

metaserver_player_aux_data read_player_aux_data(const uint8_t *bytes)
{
	metaserver_player_aux_data aux = {};
	aux.verb = int16_t(load_native16(bytes));
	aux.flags = load_native16(bytes + 2);
	aux.ranking = int32_t(load_native32(bytes + 4));
	aux.player_id = load_native32(bytes + 8);
	aux.room_id = int32_t(load_native32(bytes + 12));
	aux.caste = int16_t(load_native16(bytes + 16));
	// This length, at offset 18, tells how many bytes of player data follow the record; swap_walk
	// finds the next entry by the same field.
	aux.player_data_length = int16_t(load_native16(bytes + 18));
	aux.order = int16_t(load_native16(bytes + 20));
	aux.pad = int16_t(load_native16(bytes + 22));
	return aux;
}

void write_player_aux_data(uint8_t *bytes, const metaserver_player_aux_data &aux)
{
	store_native16(bytes, uint16_t(aux.verb));
	store_native16(bytes + 2, aux.flags);
	store_native32(bytes + 4, uint32_t(aux.ranking));
	store_native32(bytes + 8, aux.player_id);
	store_native32(bytes + 12, uint32_t(aux.room_id));
	store_native16(bytes + 16, uint16_t(aux.caste));
	store_native16(bytes + 18, uint16_t(aux.player_data_length));
	store_native16(bytes + 20, uint16_t(aux.order));
	store_native16(bytes + 22, uint16_t(aux.pad));
}

metaserver_game_aux_data read_game_aux_data(const uint8_t *bytes)
{
	metaserver_game_aux_data aux = {};
	aux.game_id = int32_t(load_native32(bytes));
	aux.host = load_native32(bytes + 4);
	aux.port = load_native16(bytes + 8);
	// The verb and version are single bytes, so they are read directly and have no byte order.
	aux.verb = bytes[10];
	aux.version = bytes[11];
	aux.seconds_remaining = int32_t(load_native32(bytes + 12));
	aux.creating_player_id = int32_t(load_native32(bytes + 16));
	// At offset 20: the number of bytes of game data behind this 32-byte record, used by the walk
	// over game lists.
	aux.game_data_size = int16_t(load_native16(bytes + 20));
	memcpy(aux.unused_short, bytes + 22, 2);
	memcpy(aux.unused, bytes + 24, 8);
	return aux;
}

void write_game_aux_data(uint8_t *bytes, const metaserver_game_aux_data &aux)
{
	store_native32(bytes, uint32_t(aux.game_id));
	store_native32(bytes + 4, aux.host);
	store_native16(bytes + 8, aux.port);
	bytes[10] = aux.verb;
	bytes[11] = aux.version;
	store_native32(bytes + 12, uint32_t(aux.seconds_remaining));
	store_native32(bytes + 16, uint32_t(aux.creating_player_id));
	store_native16(bytes + 20, uint16_t(aux.game_data_size));
	memcpy(bytes + 22, aux.unused_short, 2);
	memcpy(bytes + 24, aux.unused, 8);
}

login_data read_login_data(const uint8_t *bytes)
{
	login_data login = {};
	login.metaserver_version = int16_t(load_native16(bytes));
	login.platform_type = int16_t(load_native16(bytes + 2));
	login.flags = load_native32(bytes + 4);
	login.user_id = int32_t(load_native32(bytes + 8));
	login.max_authentication = int16_t(load_native16(bytes + 12));
	login.player_data_size = int16_t(load_native16(bytes + 14));
	// The four text fields are copied as full blocks of 32 bytes. Nothing adds a terminator, so a
	// field filled to the last byte comes out without one.
	memcpy(login.application, bytes + 16, 32);
	memcpy(login.build_date, bytes + 48, 32);
	memcpy(login.build_time, bytes + 80, 32);
	memcpy(login.username, bytes + 112, 32);
	memcpy(login.player_data, bytes + 144, MAXIMUM_METASERVER_PLAYER_DATA_SIZE);
	login.country_code = int16_t(load_native16(bytes + 272));
	login.padding = int16_t(load_native16(bytes + 274));
	return login;
}

void write_login_data(uint8_t *bytes, const login_data &login)
{
	store_native16(bytes, uint16_t(login.metaserver_version));
	store_native16(bytes + 2, uint16_t(login.platform_type));
	store_native32(bytes + 4, login.flags);
	store_native32(bytes + 8, uint32_t(login.user_id));
	store_native16(bytes + 12, uint16_t(login.max_authentication));
	store_native16(bytes + 14, uint16_t(login.player_data_size));
	memcpy(bytes + 16, login.application, 32);
	memcpy(bytes + 48, login.build_date, 32);
	memcpy(bytes + 80, login.build_time, 32);
	memcpy(bytes + 112, login.username, 32);
	// The whole block is written whatever player_data_size says, which keeps the country code at
	// its fixed offset of 272.
	memcpy(bytes + 144, login.player_data, MAXIMUM_METASERVER_PLAYER_DATA_SIZE);
	store_native16(bytes + 272, uint16_t(login.country_code));
	store_native16(bytes + 274, uint16_t(login.padding));
}

orvane_net_game_standings read_standings(const uint8_t *bytes)
{
	orvane_net_game_standings standings = {};
	standings.game_ended_code = int16_t(load_native16(bytes));
	standings.game_scoring = int16_t(load_native16(bytes + 2));
	standings.game_version = int32_t(load_native32(bytes + 4));
	standings.time_limit = int32_t(load_native32(bytes + 8));
	standings.actual_time_elapsed = int32_t(load_native32(bytes + 12));
	standings.orvane_net_player_id = int32_t(load_native32(bytes + 16));
	standings.number_of_players = int16_t(load_native16(bytes + 20));
	standings.number_of_teams = int16_t(load_native16(bytes + 22));
	for (int32_t index = 0; index < MAXIMUM_STANDINGS_TEAMS; ++index)
	{
		const uint8_t *team = bytes + 24 + 12 * index;
		orvane_net_game_standings_team &out = standings.teams[index];
		out.place = int16_t(load_native16(team));
		out.captain_player_index = int16_t(load_native16(team + 2));
		out.team_valid_flag = int16_t(load_native16(team + 4));
		out.team_eliminated_flag = int16_t(load_native16(team + 6));
		out.time_of_elimination = int32_t(load_native32(team + 8));
	}
	for (int32_t index = 0; index < MAXIMUM_STANDINGS_PLAYERS; ++index)
	{
		// Players start behind the 24-byte head and 16 teams of 12 bytes, at 216. The last one
		// begins at 216 + 28 * 15 = 636 and ends at 664.
		const uint8_t *player = bytes + 216 + 28 * index;
		orvane_net_game_standings_player &out = standings.players[index];
		out.team_index = int16_t(load_native16(player));
		out.player_finished_game_flag = int16_t(load_native16(player + 2));
		out.time_played = int32_t(load_native32(player + 4));
		out.units_killed = int32_t(load_native32(player + 8));
		out.units_lost = int32_t(load_native32(player + 12));
		out.points_killed = int32_t(load_native32(player + 16));
		out.points_lost = int32_t(load_native32(player + 20));
		out.orvane_net_player_id = int32_t(load_native32(player + 24));
	}
	return standings;
}

void write_standings(uint8_t *bytes, const orvane_net_game_standings &standings)
{
	store_native16(bytes, uint16_t(standings.game_ended_code));
	store_native16(bytes + 2, uint16_t(standings.game_scoring));
	store_native32(bytes + 4, uint32_t(standings.game_version));
	store_native32(bytes + 8, uint32_t(standings.time_limit));
	store_native32(bytes + 12, uint32_t(standings.actual_time_elapsed));
	store_native32(bytes + 16, uint32_t(standings.orvane_net_player_id));
	store_native16(bytes + 20, uint16_t(standings.number_of_players));
	store_native16(bytes + 22, uint16_t(standings.number_of_teams));
	// All 16 slots are written, used or not, because the packet has a fixed size and the players
	// must begin at 216. The two counts in the head tell the receiver which slots matter.
	for (int32_t index = 0; index < MAXIMUM_STANDINGS_TEAMS; ++index)
	{
		uint8_t *team = bytes + 24 + 12 * index;
		const orvane_net_game_standings_team &in = standings.teams[index];
		store_native16(team, uint16_t(in.place));
		store_native16(team + 2, uint16_t(in.captain_player_index));
		store_native16(team + 4, uint16_t(in.team_valid_flag));
		store_native16(team + 6, uint16_t(in.team_eliminated_flag));
		store_native32(team + 8, uint32_t(in.time_of_elimination));
	}
	for (int32_t index = 0; index < MAXIMUM_STANDINGS_PLAYERS; ++index)
	{
		uint8_t *player = bytes + 216 + 28 * index;
		const orvane_net_game_standings_player &in = standings.players[index];
		store_native16(player, uint16_t(in.team_index));
		store_native16(player + 2, uint16_t(in.player_finished_game_flag));
		store_native32(player + 4, uint32_t(in.time_played));
		store_native32(player + 8, uint32_t(in.units_killed));
		store_native32(player + 12, uint32_t(in.units_lost));
		store_native32(player + 16, uint32_t(in.points_killed));
		store_native32(player + 20, uint32_t(in.points_lost));
		store_native32(player + 24, uint32_t(in.orvane_net_player_id));
	}
}

// ---------------------------------------------------------------- builders

uint16_t build_sessionkey_packet(uint8_t *buffer, const uint8_t *public_key, int32_t key_size)
{
	begin_packet(buffer, _session_key_packet);
	append_bytes(buffer, public_key, key_size);
	return finish(buffer);
}

uint16_t build_login_packet(uint8_t *buffer, const login_data &login)
{
	begin_packet(buffer, _login_packet);
	// write_login_data fills bytes 0 to 275, so login_data has to stay a struct of 276 bytes.
	// Padding added to it would put unset bytes into the packet.
	uint8_t bytes[sizeof(login_data)];
	write_login_data(bytes, login);
	append_bytes(buffer, bytes, sizeof(bytes));
	return finish(buffer);
}

uint16_t build_room_login_packet(uint8_t *buffer, const uint8_t *token, const char *user_name)
{
	begin_packet(buffer, _room_login_packet);
	// The token is taken at its full fixed size, so the caller must pass a buffer of at least
	// MAXIMUM_HANDOFF_TOKEN_SIZE bytes. The user name starts right behind it.
	append_bytes(buffer, token, MAXIMUM_HANDOFF_TOKEN_SIZE);
	append_text(buffer, user_name);
	return finish(buffer);
}

uint16_t build_logout_packet(uint8_t *buffer)
{
	return build_empty(buffer, _logout_packet);
}

uint16_t build_set_player_data_packet(uint8_t *buffer, const void *player_data, int32_t size)
{
	begin_packet(buffer, _set_player_data_packet);
	append_bytes(buffer, player_data, size);
	return finish(buffer);
}

uint16_t build_game_packet(uint8_t *buffer, uint16_t game_port, int16_t order_flag, const void *game_data, int32_t length)
{
	begin_packet(buffer, _create_game_packet);
	append16(buffer, game_port);
	append16(buffer, uint16_t(order_flag));
	// The game data goes in as it stands. byteswap_packet converts the port and the order flag of
	// this packet and nothing after them, so the block must already be in its final byte order.
	append_bytes(buffer, game_data, length);
	return finish(buffer);
}

uint16_t build_remove_game_packet(uint8_t *buffer)
{
	return build_empty(buffer, _remove_game_packet);
}

uint16_t build_change_room_packet(uint8_t *buffer, int16_t new_room_id)
{
	begin_packet(buffer, _change_room_packet);
	append16(buffer, uint16_t(new_room_id));
	return finish(buffer);
}

uint16_t build_set_player_mode_packet(uint8_t *buffer, int16_t mode)
{
	begin_packet(buffer, _set_player_mode_packet);
	append16(buffer, uint16_t(mode));
	return finish(buffer);
}

uint16_t build_data_chunk_reply_packet(uint8_t *buffer, const data_chunk_identifier_data &chunk)
{
	begin_packet(buffer, _data_chunk_reply_packet);
	append32(buffer, uint32_t(chunk.flags));
	append32(buffer, uint32_t(chunk.type));
	append32(buffer, uint32_t(chunk.offset));
	append32(buffer, uint32_t(chunk.length));
	return finish(buffer);
}

uint16_t build_password_response_packet(uint8_t *buffer, const uint8_t *answer, int32_t length)
{
	begin_packet(buffer, _password_response_packet);
	append_bytes(buffer, answer, length);
	return finish(buffer);
}

uint16_t build_request_full_update_packet(uint8_t *buffer)
{
	return build_empty(buffer, _request_full_update_packet);
}

// Opens a list that add_game_player_data_to_packet extends by one id per call. The packet's own
// length field marks where the next id goes, so the buffer must not be used for another packet in
// between. Each call returns the length so far: 12 bytes with no players, 24 with three.
uint16_t start_building_game_player_list_packet(uint8_t *buffer, int32_t game_id)
{
	begin_packet(buffer, _game_player_list_packet);
	append32(buffer, uint32_t(game_id));
	return finish(buffer);
}

uint16_t add_game_player_data_to_packet(uint8_t *buffer, uint32_t player_id)
{
	append32(buffer, player_id);
	return finish(buffer);
}

uint16_t build_game_score_packet(uint8_t *buffer, int32_t game_id, const orvane_net_game_standings &standings)
{
	begin_packet(buffer, _game_score_packet);
	append32(buffer, uint32_t(game_id));
	uint8_t bytes[ORVANE_NET_GAME_STANDINGS_SIZE];
	write_standings(bytes, standings);
	// The packet comes to 8 + 4 + 664 = 676 bytes, the exact fixed size that byteswap_packet
	// demands of this type.
	append_bytes(buffer, bytes, sizeof(bytes));
	return finish(buffer);
}

uint16_t build_reset_game_packet(uint8_t *buffer)
{
	return build_empty(buffer, _reset_game_packet);
}

uint16_t build_start_game_packet(uint8_t *buffer, int32_t game_time_in_seconds)
{
	begin_packet(buffer, _start_game_packet);
	append32(buffer, uint32_t(game_time_in_seconds));
	// The eight zero bytes bring the packet to 20 bytes, the fixed size for its type; without them
	// byteswap_packet would refuse it.
	const uint8_t zeros[8] = {};
	append_bytes(buffer, zeros, sizeof(zeros));
	return finish(buffer);
}

uint16_t build_version_control_packet(uint8_t *buffer, int32_t platform_type, int32_t application_version, int32_t patch_number, int32_t build_number)
{
	begin_packet(buffer, _version_control_packet);
	append32(buffer, uint32_t(platform_type));
	append32(buffer, uint32_t(application_version));
	append32(buffer, uint32_t(patch_number));
	append32(buffer, uint32_t(build_number));
	return finish(buffer);
}

uint16_t build_game_search_query_packet(uint8_t *buffer, const game_search_query_fields &query)
{
	begin_packet(buffer, _game_search_query_packet);
	// The numbers come first at fixed offsets, so byteswap_packet can convert them without knowing
	// how long the two texts behind them are.
	for (int32_t field = 0; field < GAME_SEARCH_QUERY_FIELDS; ++field) append16(buffer, uint16_t(query.fields[field]));
	append_text(buffer, query.game_name);
	append_text(buffer, query.map_name);
	return finish(buffer);
}

uint16_t build_player_search_query_packet(uint8_t *buffer, const char *search_text)
{
	begin_packet(buffer, _player_search_query_packet);
	append_text(buffer, search_text);
	return finish(buffer);
}

uint16_t build_buddy_query_packet(uint8_t *buffer)
{
	return build_empty(buffer, _buddy_query_packet);
}

uint16_t build_order_query_packet(uint8_t *buffer)
{
	return build_empty(buffer, _order_query_packet);
}

uint16_t build_update_buddy_packet(uint8_t *buffer, uint32_t buddy_id, int32_t add)
{
	begin_packet(buffer, _update_buddy_packet);
	append32(buffer, buddy_id);
	append32(buffer, uint32_t(add));
	return finish(buffer);
}

uint16_t build_player_info_query_packet(uint8_t *buffer, uint32_t player_id)
{
	begin_packet(buffer, _player_info_query_packet);
	append32(buffer, player_id);
	return finish(buffer);
}

// Cuts the texts in the caller's own buffers. The order is a priority: the first text that passes
// the limit is shortened and every text after it is emptied, so the city is the last to suffer.
// The 1 to 4 added to the lengths stand for the terminators of the texts counted so far.
void cut_player_information_texts(char *city, char *state, char *country, char *personal)
{
	const size_t l1 = strlen(city), l2 = strlen(state), l3 = strlen(country), l4 = strlen(personal);
	if (l1 + 1 > PLAYER_INFORMATION_TEXT_LIMIT)
	{
		state[0] = country[0] = personal[0] = 0;
		cut_text(city, PLAYER_INFORMATION_TEXT_KEPT);
	}
	else if (l1 + l2 + 2 > PLAYER_INFORMATION_TEXT_LIMIT)
	{
		country[0] = personal[0] = 0;
		cut_text(state, PLAYER_INFORMATION_TEXT_KEPT - l1);
	}
	else if (l1 + l2 + l3 + 3 > PLAYER_INFORMATION_TEXT_LIMIT)
	{
		personal[0] = 0;
		cut_text(country, PLAYER_INFORMATION_TEXT_KEPT - l1 - l2);
	}
	else if (l1 + l2 + l3 + l4 + 4 > PLAYER_INFORMATION_TEXT_LIMIT)
	{
		cut_text(personal, PLAYER_INFORMATION_TEXT_KEPT - l1 - l2 - l3);
	}
}

uint16_t build_update_player_information_packet(uint8_t *buffer, char *city, char *state, char *country, char *personal)
{
	// The cut comes before the first append, so the packet and the caller's buffers hold the same
	// texts afterwards.
	cut_player_information_texts(city, state, country, personal);
	begin_packet(buffer, _update_player_information_packet);
	append_text(buffer, city);
	append_text(buffer, state);
	append_text(buffer, country);
	append_text(buffer, personal);
	return finish(buffer);
}

uint16_t build_room_broadcast_packet(uint8_t *buffer, const void *data, int32_t length)
{
	begin_packet(buffer, _room_broadcast_packet);
	append_bytes(buffer, data, length);
	return finish(buffer);
}

uint16_t build_directed_data_packet(uint8_t *buffer, uint32_t target_player_id, int32_t echo, const void *data, int32_t length)
{
	begin_packet(buffer, _directed_data_packet);
	append32(buffer, target_player_id);
	append32(buffer, uint32_t(echo));
	append_bytes(buffer, data, length);
	return finish(buffer);
}

uint16_t build_keepalive_packet(uint8_t *buffer)
{
	return build_empty(buffer, _keepalive_packet);
}

// ---------------------------------------------------------------- framing

parse_stream_result parse_network_stream(circular_queue *queue, uint8_t *packet)
{
	if (circular_buffer_size(queue) < METASERVER_PACKET_HEADER_SIZE) return _stream_no_packet;
	uint8_t header[METASERVER_PACKET_HEADER_SIZE];
	// The header is peeked, not taken, so a packet whose body has not fully arrived stays whole in
	// the queue for a later call.
	if (!peek_circular_queue(queue, header, sizeof(header))) return _stream_no_packet;
	const int32_t length = int32_t(load_be32(header + 4));
	// Tested before waiting for the body: with an impossible length the wait might never end. The
	// next packet's start is known only from this length, so the stream cannot be picked up again
	// and the caller is told that it is broken.
	if (length < METASERVER_PACKET_HEADER_SIZE || length > MAXIMUM_METASERVER_PACKET_SIZE) return _stream_broken;
	if (circular_buffer_size(queue) < length) return _stream_no_packet;
	// The packet buffer must hold MAXIMUM_METASERVER_PACKET_SIZE bytes. The size test above has
	// already shown that the whole packet is in the queue. Its contents are still in big-endian
	// order.
	take_from_circular_queue(queue, packet, length);
	return _stream_packet_taken;
}

bool discard_oldest_packet(circular_queue *queue, uint8_t *scratch)
{
	// Takes the packet into the scratch buffer and leaves it there, so the buffer needs the same
	// size as for parse_network_stream. False means that no complete packet was waiting or that
	// the stream is broken.
	return parse_network_stream(queue, scratch) == _stream_packet_taken;
}

// ---------------------------------------------------------------- conversion

bool metaserver_packet_type_is_known(int16_t type)
{
	return (type >= 0 && type <= 21 && type != _unused_packet0) || (type >= 100 && type <= 122) || (type >= 200 && type <= 203);
}

// The least length, header included, that a packet of the type may have; -1 for an unknown type.
// byteswap_packet relies on it before it touches fixed offsets, so a case that converts more bytes
// there needs a larger number here.
int32_t metaserver_packet_fixed_size(int16_t type)
{
	if (!metaserver_packet_type_is_known(type)) return -1;
	switch (type)
	{
	case _server_message_packet:
	case _url_packet:
	case _player_info_query_packet:
	case _update_order_member_list_packet:
	case _create_game_packet:
	case _game_player_list_packet:
		return 12;
	case _data_chunk_packet:
	case _data_chunk_reply_packet:
	case _version_control_packet:
	case _game_search_query_packet:
		return 24;
	case _password_challenge_packet:
		return 8 + 2 + MAXIMUM_SALT_SIZE;
	case _user_successful_login_packet:
		return 16 + MAXIMUM_HANDOFF_TOKEN_SIZE;
	case _set_player_data_from_metaserver_packet:
		return 8 + 24;
	case _room_login_successful_packet:
	case _update_buddy_packet:
	case _directed_data_packet:
	case _session_key_packet:
		return 16;
	case _player_info_packet:
		return 8 + PLAYER_INFO_PACKET_SIZE;
	case _update_info_packet:
	case _start_game_packet:
		return 20;
	case _update_player_buddy_list_packet:
		return 8 + 16 * 8;
	case _login_packet:
		return 8 + int32_t(sizeof(login_data));
	case _room_login_packet:
		return 8 + MAXIMUM_HANDOFF_TOKEN_SIZE;
	case _change_room_packet:
	case _set_player_mode_packet:
		return 10;
	case _game_score_packet:
		return 12 + ORVANE_NET_GAME_STANDINGS_SIZE;
	default:
		return METASERVER_PACKET_HEADER_SIZE;
	}
}

// Converts a packet in place, to big-endian when outgoing and to native order otherwise. On false
// the packet is unchanged, because all checks come before the first swap. The buffer must really
// hold the number of bytes the header claims, which this function cannot test.
bool byteswap_packet(uint8_t *packet, bool outgoing)
{
	int16_t type;
	int32_t length;
	// Type and length are needed before anything is converted, so they are read in the order the
	// packet has at that moment.
	if (outgoing)
	{
		type = int16_t(load_native16(packet + 2));
		length = int32_t(load_native32(packet + 4));
	}
	else
	{
		type = int16_t(load_be16(packet + 2));
		length = int32_t(load_be32(packet + 4));
	}
	if (!metaserver_packet_type_is_known(type))
	{
		char text[64];
		snprintf(text, sizeof(text), "What is packet type 0x%x?", unsigned(uint16_t(type)));
		vhalt_message(text);
		return false;
	}
	if (length < METASERVER_PACKET_HEADER_SIZE || length > MAXIMUM_LINEAR_BUFFER_SIZE)
	{
		log_message(VAEL_HERE, "packet type %d has a length of %d: not converted", int(type), int(length));
		return false;
	}
	// Guards the fixed offsets in the switch below. A start-game packet of 12 bytes, for example,
	// is dropped because its type needs 20.
	if (length < metaserver_packet_fixed_size(type))
	{
		log_message(VAEL_HERE, "packet type %d of %d bytes is shorter than its %d fixed bytes: dropped", int(type), int(length), int(metaserver_packet_fixed_size(type)));
		return false;
	}
	swap16_at(packet, 0);
	swap16_at(packet, 2);
	swap32_at(packet, 4);

	switch (type)
	{
	case _message_of_the_day_packet:
	case _send_versions_packet:
	case _you_just_got_krelmed_sucka_packet:
	case _room_login_packet:
	case _logout_packet:
	case _set_player_data_packet:
	case _remove_game_packet:
	case _password_response_packet:
	case _request_full_update_packet:
	case _reset_game_packet:
	case _player_search_query_packet:
	case _buddy_query_packet:
	case _order_query_packet:
	case _update_player_information_packet:
	case _room_broadcast_packet:
	case _keepalive_packet:
	case _session_key_packet:
		// These bodies are texts, raw bytes or empty, so the header is all there is to convert.
		break;
	case _server_message_packet:
	case _url_packet:
	case _player_info_query_packet:
		swap32_at(packet, 8);
		break;
	case _password_challenge_packet:
	case _change_room_packet:
	case _set_player_mode_packet:
		swap16_at(packet, 8);
		break;
	case _data_chunk_packet:
	case _data_chunk_reply_packet:
		swap_fields(packet + 8, chunk_fields);
		break;
	case _user_successful_login_packet:
		swap32_at(packet, 8);
		swap16_at(packet, 12);
		swap16_at(packet, 14);
		break;
	case _set_player_data_from_metaserver_packet:
		swap_fields(packet + 8, player_aux_fields);
		break;
	case _room_login_successful_packet:
		swap32_at(packet, 8);
		swap16_at(packet, 12);
		swap16_at(packet, 14);
		break;
	case _room_list_packet:
		swap_counted_records(packet, length, METASERVER_PACKET_HEADER_SIZE, 24, room_info_fields);
		break;
	case _game_player_list_packet:
	{
		constexpr field_description id_field[] = {4, 0};
		swap32_at(packet, 8);
		// The player ids have no count of their own; their number follows from the packet length,
		// as (24 - 12) / 4 = 3 for a packet of 24 bytes.
		swap_counted_records(packet, length, 12, 4, id_field);
		break;
	}
	case _player_list_packet:
		check_walk_end(swap_walk(packet, length, outgoing, 0, player_aux_fields, 24, 18));
		break;
	case _game_list_packet:
	case _game_list_pref_packet:
		check_walk_end(swap_walk(packet, length, outgoing, 0, game_aux_fields, 32, 20));
		break;
	case _player_search_list_packet:
	case _buddy_list_packet:
	case _order_list_packet:
		// Each entry starts with a 32-bit number of its own before the player record. The length
		// offset of 18 counts from the record, not from that prefix. Leftover bytes are not
		// reported for these three lists.
		swap_walk(packet, length, outgoing, 4, player_aux_fields, 24, 18);
		break;
	case _player_info_packet:
		swap_player_info(packet + 8);
		break;
	case _update_info_packet:
		swap32_at(packet, 8);
		swap32_at(packet, 12);
		swap16_at(packet, 16);
		swap16_at(packet, 18);
		break;
	case _update_player_buddy_list_packet:
		// Of each 8-byte entry the first four bytes are a number; the other four are left as they
		// are.
		for (int32_t entry = 0; entry < 16; ++entry) swap32_at(packet, 8 + 8 * entry);
		break;
	case _update_order_member_list_packet:
		swap_order_members(packet, length, outgoing);
		break;
	case _login_packet:
		swap_fields(packet + 8, login_fields);
		break;
	case _create_game_packet:
		swap16_at(packet, 8);
		swap16_at(packet, 10);
		break;
	case _game_score_packet:
		swap32_at(packet, 8);
		swap_standings(packet + 12);
		break;
	case _start_game_packet:
		swap32_at(packet, 8);
		break;
	case _version_control_packet:
		for (int32_t word = 0; word < 4; ++word) swap32_at(packet, 8 + 4 * word);
		break;
	case _game_search_query_packet:
		for (int32_t field = 0; field < GAME_SEARCH_QUERY_FIELDS; ++field) swap16_at(packet, 8 + 2 * field);
		break;
	case _update_buddy_packet:
	case _directed_data_packet:
		swap32_at(packet, 8);
		swap32_at(packet, 12);
		break;
	default:
		break;
	}
	return true;
}

// ---------------------------------------------------------------- encoding

void set_metaserver_encoding_checks(const metaserver_encoding_checks &checks)
{
	encoding_checks = checks;
}

const metaserver_encoding_checks &get_metaserver_encoding_checks(void)
{
	return encoding_checks;
}

// Encodes in place, so the buffer needs room for size + ENCODING_OVERHEAD bytes. The layout is the
// first word (4 bytes), the first check (8), the body, the second check (8) and the second word
// (4). With the words passed in, equal input gives equal output; encodeData supplies random ones.
// Returns the new length, or -1 for a negative size.
int32_t encode_data_with_words(uint8_t *data, int32_t size, const uint8_t *key, uint32_t w1, uint32_t w2)
{
	if (size < 0) return -1;
	const int32_t n = size, total = size + ENCODING_OVERHEAD;
	// The body moves up first to make room for the word and check in front. The two ranges
	// overlap, which memmove allows.
	memmove(data + 12, data, size_t(n));
	store_low_first(data, w1);
	memcpy(data + 4, encoding_checks.check1, 8);
	memcpy(data + 12 + n, encoding_checks.check2, 8);
	store_low_first(data + 20 + n, w2);
	uint8_t *d = data;
	// Each step XORs one byte with a different one, so it can be undone by repeating it. Indexes
	// wrap round the ends: with a total of 28, the last round changes byte 27 by byte 0 and then
	// byte 1 by byte 27.
	for (int32_t i = 1; i <= total; ++i)
	{
		d[wrap(i - 1, total)] ^= d[wrap(i, total)];
		d[wrap(i + 1, total)] ^= d[wrap(i - 1, total)];
	}
	// A second pass in the other direction works on the results of the first. At j = 0 and a total
	// of 28 it uses bytes 27 and 25. decodeData mirrors the order of every step, so a change here
	// needs the matching change there.
	for (int32_t j = total - 1; j >= 0; --j)
	{
		d[j] ^= d[wrap(j - 1, total)];
		d[wrap(j - 3, total)] ^= d[j];
	}
	for (int32_t i = 0; i < total; ++i) d[i] ^= key[i % METASERVER_KEY_SIZE];
	return total;
}

int32_t encodeData(uint8_t *data, int32_t size, const uint8_t *key)
{
	if (size < 0) return -1;
	uint8_t words[8];
	// Fresh random words make the same body come out differently from one call to the next, since
	// the mixing spreads them over their neighbours.
	metaserver_random_bytes(words, sizeof(words));
	const uint32_t w1 = uint32_t(words[0]) | uint32_t(words[1]) << 8 | uint32_t(words[2]) << 16 | uint32_t(words[3]) << 24;
	const uint32_t w2 = uint32_t(words[4]) | uint32_t(words[5]) << 8 | uint32_t(words[6]) << 16 | uint32_t(words[7]) << 24;
	return encode_data_with_words(data, size, key, w1, w2);
}

// Undoes the encoding in strict reverse: the key first, then the second pass, then the first, with
// the two XORs inside each round swapped as well. Returns the body's length, or -1 when the input
// is too short or the check values do not match.
int32_t decodeData(uint8_t *data, int32_t size, const uint8_t *key)
{
	if (size < 0) return -1;
	if (size < ENCODING_OVERHEAD) return -1;
	const int32_t total = size;
	uint8_t *d = data;
	for (int32_t i = 0; i < total; ++i) d[i] ^= key[i % METASERVER_KEY_SIZE];
	for (int32_t j = 0; j <= total - 1; ++j)
	{
		d[wrap(j - 3, total)] ^= d[j];
		d[j] ^= d[wrap(j - 1, total)];
	}
	for (int32_t i = total; i >= 1; --i)
	{
		d[wrap(i + 1, total)] ^= d[wrap(i - 1, total)];
		d[wrap(i - 1, total)] ^= d[wrap(i, total)];
	}
	// The checks sit at offset 4 and 12 bytes before the end. A wrong key or damaged bytes
	// normally show up here; the buffer is then cleared so that no half-decoded data is left for
	// the caller.
	if (memcmp(d + 4, encoding_checks.check1, 8) != 0 || memcmp(d + total - 12, encoding_checks.check2, 8) != 0)
	{
		memset(d, 0, size_t(total));
		return -1;
	}
	// Only the front word and check are dropped by the move. The second check and word still
	// follow the body in the buffer, so the caller must go by the returned length: 30 bytes in
	// give a body of 6.
	memmove(d, d + 12, size_t(total - 12));
	return total - ENCODING_OVERHEAD;
}

// ---------------------------------------------------------------- randomness

void set_metaserver_random_source(metaserver_random_proc source)
{
	// A null source puts the system's generator back. The replacement is shared by every caller of
	// metaserver_random_bytes, the encoder's words included, and it has to fill all the bytes
	// asked for because no count is returned.
	random_source = source ? source : system_random_bytes;
}

void metaserver_random_bytes(void *bytes, size_t count)
{
	random_source(bytes, count);
}
