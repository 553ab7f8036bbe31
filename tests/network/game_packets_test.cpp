/*
 * Checks how game packets are built, converted between machine and wire byte order, and accepted
 * by length and by sender. Tests mostly build into one static buffer, then read or alter bytes at
 * fixed offsets. A packet opens with an 8 byte header: its type at 0, its whole length at 2, the
 * receiver at 4 and the sender at 5. Builders leave the header in machine order, and
 * vael_packet_byteswapping turns it to big-endian with true and back with false. The buffer keeps
 * its bytes between builds, so tests that depend on zeros clear it first.
 */
#include "net_game_test_support.h"

#include <cstring>

#include "game_packets.h"
#include "protocol_settings.h"

namespace
{

alignas(8) uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];

// A name longer than the field is cut by strlcpy, which still ends it with a zero.
chat_appearance appearance_of(const char *name)
{
	chat_appearance appearance = {};
	strlcpy(appearance.player_name, name, sizeof(appearance.player_name));
	// The two bytes of each colour differ, so a field that was not swapped, or was swapped twice,
	// cannot pass by chance.
	appearance.red = 0x1122;
	appearance.green = 0x3344;
	appearance.blue = 0x5566;
	return appearance;
}

// Fills fields with values that can be told apart after a round trip. An empty password means the
// game has none.
net_game_description description_named(const char *name, const char *map, const char *password)
{
	net_game_description description = {};
	strlcpy(description.name, name, sizeof(description.name));
	strlcpy(description.map_name, map, sizeof(description.map_name));
	strlcpy(description.password, password, sizeof(description.password));
	description.parameters.type = 3;
	description.parameters.option_flags = 0x01020304;
	description.parameters.random_seed = 0xCAFEF00D;
	description.parameters.maximum_players = 8;
	description.public_tags_checksum = 0x10203040;
	description.private_tags_checksum = -5;
	description.player_count = 3;
	description.host = 0x7F000001;
	description.port = 3453;
	return description;
}

// Each row is built, copied in machine order, converted to big-endian and checked field by field,
// then converted back and compared whole with the copy.
TEST(game_packets, every_type_converts_to_big_endian_and_back)
{
	struct row
	{
		const char *name;
		// A function rather than a finished packet, because the rows share one buffer and each has
		// to be built after it is cleared.
		std::function<int32_t()> build;
		// offset, width of the fields that must read big-endian on the wire
		std::vector<std::pair<int, int>> fields;
		std::vector<int> unconverted; // offsets whose bytes stay as written
	};
	const chat_appearance appearance = appearance_of("Ann");
	// The first field is the command's own length, 24: the 8 bytes of this header and 16 more.
	command_header command = {24, 5, 3, 0x01020304};
	uint8_t command_bytes[24] = {};
	memcpy(command_bytes, &command, sizeof(command));
	// The command's last byte lands at 8 + 23 = 31 in the packet, the offset its row lists as
	// unconverted.
	command_bytes[23] = 0x77;
	net_game_description description = description_named("game", "map", "");
	const uint8_t data[4] = {9, 8, 7, 6};
	const uint16_t latencies[3] = {0x0102, 0xFFFF, 7};
	uint8_t player[NEW_PLAYER_DATA_SIZE];
	for (int index = 0; index < NEW_PLAYER_DATA_SIZE; ++index) player[index] = uint8_t(index);
	// Offsets count from the start of the packet, so payloads begin at 8. In a chat packet the 32
	// byte name fills 8 to 39, two-byte fields follow from 40, and the text starts at 56.
	const std::vector<row> rows = {
		{"chat", [&] { return build_chat_packet(packet, &appearance, 0, 1, 2, -1, "hi"); }, {{40, 2}, {42, 2}, {44, 2}, {48, 2}, {50, 2}, {52, 2}}, {8, 56}},
		{"command", [&] { return build_command_packet(packet, 254, reinterpret_cast<command_header *>(command_bytes), 24); }, {{8, 2}, {12, 4}}, {10, 11, 31}},
		{"configuration", [&] { return build_configuration_packet(packet, 0, 1, 11, -2); }, {{8, 2}, {10, 2}, {12, 4}}, {}},
		{"player sync", [&] { return build_player_sync_data_packet(packet, 0, 5, 1, data, 4); }, {{8, 2}, {10, 2}}, {12, 15}},
		{"begin sync", [&] { return build_begin_sync_data_packet(packet, 255); }, {}, {}},
		{"server command", [&] { return build_server_command_packet(packet, 254, 1); }, {{8, 2}}, {}},
		{"description", [&] { return build_vael_game_description_packet(packet, 255, &description); }, {{8, 2}, {12, 4}, {32, 4}, {564, 4}, {568, 4}, {576, 2}}, {578, 580}},
		{"player data", [&] { return build_vael_player_data_packet(packet, 255, 4, 2, player, NEW_PLAYER_DATA_SIZE); }, {{8, 2}, {10, 2}, {12, 2}}, {14, 137}},
		{"ping", [&] { return build_ping_packet(packet, latencies, 3); }, {}, {8, 9, 10, 11, 12, 13}},
	};
	for (const row &r : rows)
	{
		memset(packet, 0, sizeof(packet));
		const int32_t length = r.build();
		ASSERT_GT(length, 0) << r.name;
		// The packet as the builder left it, the reference for both directions.
		const std::vector<uint8_t> machine(packet, packet + length);
		vael_packet_byteswapping(packet, true);
		EXPECT_EQ(load_be16(packet + 2), length) << r.name;
		EXPECT_EQ(load_be16(packet), packet_what(machine.data())) << r.name;
		for (const auto &[offset, width] : r.fields)
		{
			// The converted bytes are read as big-endian and the copy as native, so the comparison
			// holds on machines of either byte order.
			if (width == 2) EXPECT_EQ(load_be16(packet + offset), load_native16(machine.data() + offset)) << r.name << " at " << offset;
			else EXPECT_EQ(load_be32(packet + offset), load_native32(machine.data() + offset)) << r.name << " at " << offset;
		}
		for (int offset : r.unconverted) EXPECT_EQ(packet[offset], machine[size_t(offset)]) << r.name << " byte " << offset;
		vael_packet_byteswapping(packet, false);
		EXPECT_EQ(std::vector<uint8_t>(packet, packet + length), machine) << r.name;
		EXPECT_TRUE(game_packet_length_valid(packet)) << r.name;
	}
	build_ping_packet(packet, latencies, 3);
	// The 4 byte stamp fills 8 to 11, so the first latency is at 12.
	EXPECT_EQ(load_be16(packet + 12), 0x0102) << "latencies are written big-endian by the builder";
	// A type above 9 has only its header converted, so it reads as itself in both orders.
	memset(packet, 0xAB, 16);
	// The bytes 08 00 mean 0x0800 in big-endian order, but a little-endian machine reads them as 8
	// before they are converted.
	store_be16(packet, 0x0800);
	vael_packet_byteswapping(packet, false);
	EXPECT_EQ(load_native16(packet), 0x0800) << "not taken for type 8";
	EXPECT_EQ(packet[8], 0xAB);
}

TEST(game_packets, chat_text_is_shifted_on_the_wire_and_checked_on_receipt)
{
	protocol_settings.chat_text_shift = 77;
	const chat_appearance appearance = appearance_of(std::string(40, 'n').c_str());
	// The text starts at 56 and travels with its closing zero: 2 characters and 1 zero make 59.
	EXPECT_EQ(build_chat_packet(packet, &appearance, 0, 1, _broadcast_chat_message, -1, "Az"), 56 + 3);
	// 'A' is 65, so 142 goes on the wire; extracting the text takes the 77 off again.
	EXPECT_EQ(packet[56], uint8_t('A' + 77));
	EXPECT_EQ(packet[57], uint8_t('z' + 77)) << "wraps modulo 256";
	EXPECT_EQ(packet[58], 0) << "the zero is not shifted";
	EXPECT_EQ(packet[8 + 31], 0) << "the name's last byte is always 0";
	char text[256];
	ASSERT_TRUE(extract_text_from_chat_packet(packet, text));
	EXPECT_STREQ(text, "Az");
	// The empty text is a message; a text without its zero is not; 255 characters are the most.
	EXPECT_EQ(build_chat_packet(packet, &appearance, 0, 1, 2, -1, ""), 57);
	EXPECT_TRUE(extract_text_from_chat_packet(packet, text));
	EXPECT_STREQ(text, "");
	build_chat_packet(packet, &appearance, 0, 1, 2, -1, "abc");
	// The zero of "abc" is at 56 + 3 = 59. Overwriting it while the length stays 60 leaves the
	// text with no end inside the packet.
	packet[59] = 'x';
	store_native16(packet + 2, 60);
	EXPECT_FALSE(extract_text_from_chat_packet(packet, text));
	EXPECT_FALSE(game_packet_length_valid(packet));
	// The 300 characters are cut to 255 and the zero is added, 312 bytes in all.
	EXPECT_EQ(build_chat_packet(packet, &appearance, 0, 1, 2, -1, std::string(300, 'q').c_str()), 56 + 255 + 1);
	EXPECT_TRUE(game_packet_length_valid(packet));
}

TEST(game_packets, the_description_carries_two_strings_and_never_the_password)
{
	net_game_description description = description_named(std::string(40, 'g').c_str(), std::string(80, 'm').c_str(), "secret");
	const int32_t length = build_vael_game_description_packet(packet, 255, &description);
	// Both names are cut to their longest, 31 and 63 characters, and each is sent with its zero:
	// 580 + 32 + 64 = 676.
	EXPECT_EQ(length, 580 + 32 + 64);
	// The builder sets this flag in the caller's description too, so receivers can learn that a
	// password is needed without being sent it.
	EXPECT_TRUE(description.flags & _net_game_has_password_flag);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(packet) + 580 + 32), std::string(63, 'm')) << "the map name starts after the name's zero";
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(packet), size_t(length)).find("secret"), std::string::npos);
	// The receiver starts with other values, so the checks below tell fields taken from the packet
	// from those left alone. The password has to stay, as the packet has none to give.
	net_game_description received = description_named("old", "old", "kept");
	// Neither the sent host nor 0, so the 0 expected below proves that the field was cleared and
	// not merely skipped.
	received.host = 99;
	ASSERT_TRUE(game_description_packet_to_net_game_description(packet, &received));
	EXPECT_STREQ(received.password, "kept");
	EXPECT_EQ(std::string(received.name), std::string(31, 'g'));
	EXPECT_EQ(received.parameters.random_seed, 0xCAFEF00Du);
	EXPECT_EQ(received.public_tags_checksum, 0x10203040);
	EXPECT_EQ(received.player_count, 3);
	EXPECT_EQ(received.host, 0u);
	EXPECT_EQ(received.port, 0);
	store_native16(packet + 2, uint16_t(length - 1));
	EXPECT_FALSE(game_packet_length_valid(packet)) << "the map name's zero cut off";
}

TEST(game_packets, lengths_are_checked_against_every_layout)
{
	struct row
	{
		uint16_t what;
		uint16_t length;
		bool valid;
	};
	// Pairs on either side of each limit. Sync data is 12 bytes and up to 512 more; player data
	// needs 14 + 124 = 138. Veterans come in records of 40 after the header, at most 102 of them.
	// Latencies take 2 bytes each after 12, at most 16, so 13 and 46 fail. A chat of 56 has no
	// room for the text's zero, a command of 15 none for its 8 byte header, and type 10 is
	// unknown.
	const row rows[] = {
		{_configuration_packet, 16, true}, {_configuration_packet, 15, false}, {_configuration_packet, 17, false},
		{_player_sync_data_packet, 12, true}, {_player_sync_data_packet, 524, true}, {_player_sync_data_packet, 525, false},
		{_begin_sync_data_packet, 8, true}, {_begin_sync_data_packet, 9, false}, {_server_command_packet, 10, true},
		{_server_command_packet, 8, false}, {_vael_player_data_packet, 138, true}, {_vael_player_data_packet, 137, false},
		{_coop_vets_packet, 8 + 102 * 40, true}, {_coop_vets_packet, 8 + 103 * 40, false}, {_coop_vets_packet, 8 + 41, false},
		{_ping_packet, 12, true}, {_ping_packet, 13, false}, {_ping_packet, 12 + 32, true}, {_ping_packet, 12 + 34, false},
		{_command_packet, 15, false}, {_chat_packet, 56, false}, {10, 8, false},
	};
	for (const row &r : rows)
	{
		memset(packet, 0, sizeof(packet));
		write_packet_header(packet, {r.what, r.length, 0, 0, 0});
		// Player data also states its own size at 12. It is made to agree with the packet's
		// length, so the row is decided by the amount of data and not by a mismatch.
		if (r.what == _vael_player_data_packet) store_native16(packet + 12, uint16_t(r.length - 14));
		EXPECT_EQ(game_packet_length_valid(packet), r.valid) << r.what << " of " << r.length;
	}
	// A command must fit its packet.
	alignas(8) uint8_t command_bytes[16] = {};
	const command_header command = {16, 1, 0, 0};
	memcpy(command_bytes, &command, sizeof(command));
	build_command_packet(packet, 254, reinterpret_cast<const command_header *>(command_bytes), 16);
	EXPECT_TRUE(game_packet_length_valid(packet));
	// The command now claims 17 bytes where the packet holds 16 after its header.
	store_native16(packet + 8, 17);
	EXPECT_FALSE(game_packet_length_valid(packet));
}

TEST(game_packets, a_remote_player_may_send_only_what_the_table_allows)
{
	struct row
	{
		const char *what_it_is;
		std::function<void()> build;
		uint8_t from;
		bool allowed;
	};
	const chat_appearance appearance = appearance_of("x");
	command_header command = {8, 0, 0, 0};
	net_game_description description = description_named("g", "m", "");
	// Player 3 may send flagged chat, configuration and sync data to 0, a command to 254, and a
	// pong. The same kinds addressed to everyone, and those the host issues, are refused from 3,
	// while sender 0 passes with two of them.
	const row rows[] = {
		{"chat to the host for delivery", [&] { build_chat_packet(packet, &appearance, 0, 1, 2, -1, "x"); }, 3, true},
		{"chat delivered (no flag)", [&] { build_chat_packet(packet, &appearance, 0, 0, 2, -1, "x"); }, 3, false},
		{"chat to 255", [&] { build_chat_packet(packet, &appearance, 255, 1, 2, -1, "x"); }, 3, false},
		{"configuration to the host", [&] { build_configuration_packet(packet, 0, 1, 11, 0); }, 3, true},
		{"configuration from the host's player", [&] { build_configuration_packet(packet, 255, 0, 5, 0); }, 0, true},
		{"configuration unflagged", [&] { build_configuration_packet(packet, 255, 0, 5, 0); }, 3, false},
		{"sync data for the host", [&] { build_player_sync_data_packet(packet, 0, 3, 1, nullptr, 0); }, 3, true},
		{"sync data redistributed", [&] { build_player_sync_data_packet(packet, 255, 3, 0, nullptr, 0); }, 3, false},
		{"a command to 254", [&] { build_command_packet(packet, 254, &command, 8); }, 3, true},
		{"a command to 255", [&] { build_command_packet(packet, 255, &command, 8); }, 3, false},
		{"a pong", [&] { uint8_t ping[16] = {}; build_pong_packet(packet, ping); }, 3, true},
		{"a ping", [&] { const uint16_t none[1] = {0}; build_ping_packet(packet, none, 1); }, 3, false},
		{"begin sync", [&] { build_begin_sync_data_packet(packet, 255); }, 3, false},
		{"a server command", [&] { build_server_command_packet(packet, 254, 0); }, 3, false},
		{"a description", [&] { build_vael_game_description_packet(packet, 255, &description); }, 3, false},
		{"player data", [&] { build_vael_player_data_packet(packet, 255, 3, 0, nullptr, 0); }, 3, false},
		{"veterans", [&] { write_packet_header(packet, {_coop_vets_packet, 8, 255, 0, 0}); }, 3, false},
		{"begin sync from the host", [&] { build_begin_sync_data_packet(packet, 255); }, 0, true},
	};
	for (const row &r : rows)
	{
		r.build();
		// Written after the build, so the row's sender replaces whatever the builder put there.
		packet[5] = r.from;
		EXPECT_EQ(game_packet_sender_allowed(packet), r.allowed) << r.what_it_is;
	}
}

TEST(game_packets, latencies_are_copied_only_when_the_ping_holds_them_all)
{
	const uint16_t sent[3] = {10, 20, 30};
	build_ping_packet(packet, sent, 3);
	// 12 bytes up to the end of the stamp and 3 latencies of 2 bytes.
	EXPECT_EQ(packet_length(packet), 18);
	EXPECT_EQ(packet[4], kSendToAllPlayers);
	uint16_t table[4] = {1, 1, 1, 1};
	// Four are asked for and the ping holds three, so nothing is copied, not even the three it
	// has.
	extract_ping_packet_latencies(table, 4, packet);
	EXPECT_EQ(table[0], 1) << "a ping shorter than the receiver's list";
	extract_ping_packet_latencies(table, 3, packet);
	EXPECT_EQ(table[2], 30);
	uint8_t pong[16];
	EXPECT_EQ(build_pong_packet(pong, packet), 12);
	EXPECT_EQ(pong[4], kSendToServer);
	// The stamp goes back byte for byte, without a change of byte order, so its sender reads what
	// it wrote.
	EXPECT_EQ(memcmp(pong + 8, packet + 8, 4), 0) << "the stamp echoed as it is";
}

} // namespace
