// The room table, the player data block, the list readers, buddies and
// orders, player information, chat and the game data block, without a
// network (sends go nowhere while no connection is open).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "metaserver_games.h"
#include "metaserver_login.h"
#include "metaserver_rooms.h"
#include "metaserver_session.h"
#include "net_packets.h"

namespace
{

// Runs the lobby's room, player, order, chat and game code on hand-built packets and checks the
// tables, structures and log lines that result. The fixture initializes the room table, resets the
// global context, and replaces room entry with a scripted function that records each port and
// refuses the listed ones. The context is shared state: the room tests read the desired room from
// it, the chat test sets the local player id in it, and the game test sets the room that goes into
// the data block. Packet headers here are filled in native byte order, while the data blocks are
// checked as big-endian.
class lobby_rooms_test : public logged_test
{
protected:
	void SetUp() override
	{
		logged_test::SetUp();
		initialize_metaserver_room_list();
		// The whole context is assigned, so a desired room or local player id set by one test does
		// not reach the next.
		metaserver_global_context = {_metaserver_uninitialized, nullptr, nullptr, nullptr, 0, -1, 0};
		// These lists are static members and outlive each test object, so they have to be emptied
		// by hand.
		entries.clear();
		refusing.clear();
		set_metaserver_room_entry(scripted_entry);
	}
	void TearDown() override
	{
		set_metaserver_room_entry(nullptr);
		// The chat test registers a hooks object from its own stack, which is gone by now, so the
		// registration is dropped here.
		register_lobby_dialog_hooks(nullptr);
		dispose_metaserver_room_list();
		logged_test::TearDown();
	}
	bool log_has(const std::string &text) const { return log_text().find(text) != std::string::npos; }

	// Room ids are their ports here; the listed ports refuse.
	static inline std::vector<uint16_t> entries;
	static inline std::vector<uint16_t> refusing;
	static int32_t scripted_entry(uint32_t, uint16_t port)
	{
		// The port is recorded before the refusal is decided, so the list holds failed attempts as
		// well as the successful one, in order.
		entries.push_back(port);
		for (uint16_t refused : refusing)
			if (refused == port) return 0;
		return 1;
	}
	static void add_room(int16_t id, int16_t type = 0) { add_or_change_metaserver_room(id, 1, 0, 0x7f000001u, uint16_t(id), type); }
};

// Builds a room list packet: an 8-byte header with the type at offset 2 and the total size at 4,
// then 24 bytes per room. Two rooms make 8 + 48 = 56 bytes. Fields not set here, such as the room
// type, stay zero.
std::vector<uint8_t> room_list(const std::vector<int16_t> &ids)
{
	std::vector<uint8_t> packet(8 + 24 * ids.size());
	store_native16(packet.data() + 2, uint16_t(_room_list_packet));
	store_native32(packet.data() + 4, uint32_t(packet.size()));
	for (size_t index = 0; index < ids.size(); ++index)
	{
		room_info room = {};
		room.room_id = ids[index];
		room.host = 0x7f000001u;
		room.port = uint16_t(ids[index]);
		write_room_info(packet.data() + 8 + 24 * index, room);
	}
	return packet;
}

TEST_F(lobby_rooms_test, a_room_list_replaces_the_table_and_dirties_it_once)
{
	std::vector<uint8_t> first = room_list({1, 3, 5});
	refill_metaserver_rooms_from_packet(first.data(), int32_t(first.size()));
	// Asking for the dirty state also clears it. This call uses up the change made by the first
	// list, so the true result further down belongs to the second.
	metaserver_rooms_dirty();
	std::vector<uint8_t> second = room_list({3, 7});
	refill_metaserver_rooms_from_packet(second.data(), int32_t(second.size()));
	EXPECT_EQ(metaserver_room_count(), 2);
	for (int16_t id : {1, 5}) EXPECT_FALSE(metaserver_room_available(id));
	for (int16_t id : {3, 7}) EXPECT_TRUE(metaserver_room_available(id));
	EXPECT_TRUE(metaserver_rooms_dirty());
	EXPECT_FALSE(metaserver_rooms_dirty());

	// Out of range: logged, nothing done, nothing found.
	add_room(128);
	EXPECT_TRUE(log_has("room id out of range: 128 not in [0, 128)"));
	EXPECT_FALSE(metaserver_room_available(-1));
	EXPECT_EQ(metaserver_room_count(), 2);
	// A change keeps the type.
	add_or_change_metaserver_room(3, 9, 4, 1, 2, 1);
	int16_t players, games, type;
	uint32_t host;
	uint16_t port;
	ASSERT_TRUE(get_metaserver_room_data(3, &players, &games, &host, &port, &type));
	EXPECT_EQ(players, 9);
	// The list gave room 3 type 0 and the change passed type 1: the player count moved to 9, but
	// the type did not.
	EXPECT_EQ(type, 0);
}

TEST_F(lobby_rooms_test, the_next_room_walks_every_slot_once_and_wraps)
{
	// The second argument selects the direction, true for upward and false for downward. The
	// search begins beside the given room and comes to that room last, so a lone room 5 is its own
	// successor, and -1 comes back only after the full circle finds nothing.
	add_room(0);
	add_room(1);
	EXPECT_EQ(next_metaserver_room(-1, true), 1); // -1 counts as 0: room 1 first
	delete_metaserver_room(1);
	EXPECT_EQ(next_metaserver_room(-1, true), 0); // room 0 last
	add_room(6);
	EXPECT_EQ(next_metaserver_room(5, false), 0); // 4, 3, ..., 0
	delete_metaserver_room(0);
	EXPECT_EQ(next_metaserver_room(5, false), 6); // ..., 127, ..., 6
	delete_metaserver_room(6);
	add_room(5);
	EXPECT_EQ(next_metaserver_room(5, false), 5); // itself, last
	delete_metaserver_room(5);
	EXPECT_EQ(next_metaserver_room(5, true), -1);
}

TEST_F(lobby_rooms_test, a_refusing_room_leaves_and_the_next_is_entered_and_desired)
{
	add_room(4);
	// Type 1 is what makes current_metaserver_room_is_ranked answer true once this room has been
	// entered.
	add_room(9, 1);
	refusing = {4};
	EXPECT_EQ(change_metaserver_room(4, true), 9);
	// A refusal removes the room from the table, which keeps the search for the next one from
	// offering it again.
	EXPECT_FALSE(metaserver_room_available(4));
	EXPECT_EQ(metaserver_global_context.desired_room, 9);
	EXPECT_TRUE(current_metaserver_room_is_ranked());
	EXPECT_EQ(entries, (std::vector<uint16_t>{4, 9}));

	// 128 rooms of one silent server: each tried once, then none.
	entries.clear();
	refusing.clear();
	for (int16_t id = 0; id < 128; ++id)
	{
		add_room(id);
		refusing.push_back(uint16_t(id));
	}
	EXPECT_EQ(change_metaserver_room(0, true), -1);
	// Each refusal takes one room away, so the attempts end after 128 with an empty table instead
	// of going round again.
	EXPECT_EQ(entries.size(), 128u);
	EXPECT_EQ(metaserver_room_count(), 0);
	EXPECT_EQ(metaserver_global_context.desired_room, -1);
	EXPECT_FALSE(current_metaserver_room_is_ranked());
}

TEST_F(lobby_rooms_test, the_player_data_block_round_trips_and_knows_when_it_is_whole)
{
	player_appearance_data appearance = {};
	appearance.coat_of_arms_bitmap_index = -3;
	appearance.caste_bitmap_index = 7;
	strlcpy(appearance.name, std::string(40, 'n').c_str(), sizeof(appearance.name));
	strlcpy(appearance.team_name, "Team", sizeof(appearance.team_name));
	appearance.primary_color = {1, 2, 3, 4};
	appearance.secondary_color = {5, 6, 7, 8};
	uint8_t block[MAXIMUM_METASERVER_PLAYER_DATA_SIZE];
	const int16_t length = build_metaserver_player_data_from_appearance(block, appearance, _player_state_in_game);
	// 38 fixed bytes come first, then the name cut to 31 characters with its zero, then "Team"
	// with its zero: 38 + 32 + 5 = 75.
	EXPECT_EQ(length, 38 + 31 + 1 + 4 + 1);
	EXPECT_EQ(load_be16(block + 22), 2180);
	EXPECT_EQ(load_be16(block + 24), 402);

	player_appearance_data read = {};
	int16_t state = 0, version = 0;
	ASSERT_TRUE(build_player_appearance_from_metaserver_packet(block, length, &read, &state, &version));
	EXPECT_EQ(read.coat_of_arms_bitmap_index, -3);
	EXPECT_EQ(std::string(read.name), std::string(31, 'n'));
	EXPECT_STREQ(read.team_name, "Team");
	EXPECT_EQ(read.secondary_color.blue, 7);
	EXPECT_EQ(state, _player_state_in_game);
	// 37 is one byte less than the fixed part. The next check passes 74 of 75 bytes, which loses
	// just the zero after the team name, and that too makes the block incomplete.
	EXPECT_FALSE(build_player_appearance_from_metaserver_packet(block, 37, &read, &state, &version));
	EXPECT_FALSE(build_player_appearance_from_metaserver_packet(block, int16_t(length - 1), &read, &state, &version));

	struct row
	{
		// Flags to send, then the caste and the orvane flag expected back.
		uint16_t flags;
		int16_t caste;
		bool orvane;
	};
	for (const row &r : {row{0, 12, false}, row{_player_is_administrator_flag, 12, true}, row{_player_is_orvane_caste_icon_flag, 800, false}})
	{
		metaserver_player_aux_data aux = {};
		aux.flags = r.flags;
		// Differs from the 7 inside the block, so the result shows which source wins: the entry's
		// 12 replaces the block's value, except in the row whose icon flag gives 800.
		aux.caste = 12;
		aux.player_id = 55;
		new_player_data player;
		ASSERT_TRUE(new_player_from_metaserver_entry(aux, block, length, &player, &state));
		EXPECT_EQ(player.appearance.caste_bitmap_index, r.caste);
		EXPECT_EQ((player.flags & _player_is_from_orvane_flag) != 0, r.orvane);
		EXPECT_EQ(player.metaserver_player_id, 55u);
		EXPECT_EQ(player.team_index, -1);
	}
}

TEST_F(lobby_rooms_test, readers_stay_inside_their_packets)
{
	char text[8];
	const uint8_t bytes[] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 0, 'k'};
	// The text is cut to seven characters and an end, but the returned pointer still passes the
	// whole source string: ten letters and a zero, so it lands on byte 11.
	const uint8_t *next = extract_string(text, bytes, sizeof(text), bytes + sizeof(bytes));
	EXPECT_STREQ(text, "abcdefg");
	EXPECT_EQ(next, bytes + 11);
	// The last letter has no zero after it. Reading stops at the limit, and the output is
	// terminated all the same.
	EXPECT_EQ(extract_string(text, bytes + 11, sizeof(text), bytes + sizeof(bytes)), bytes + sizeof(bytes));
	EXPECT_STREQ(text, "k");

	// A player list whose second entry claims more than is left.
	std::vector<uint8_t> packet(8 + 24 + 2 + 24 + 5);
	store_native16(packet.data() + 2, uint16_t(_player_list_packet));
	metaserver_player_aux_data aux = {};
	aux.player_id = 1;
	aux.player_data_length = 2;
	write_player_aux_data(packet.data() + 8, aux);
	aux.player_id = 2;
	aux.player_data_length = 50;
	// The second entry starts at 8 + 24 + 2 = 34. Five bytes follow its 24-byte header while it
	// claims 50, so it must be refused without spoiling entry 0.
	write_player_aux_data(packet.data() + 8 + 26, aux);
	const uint8_t *block;
	int16_t block_length;
	metaserver_player_aux_data read;
	EXPECT_TRUE(get_indexed_player_data_from_packet(packet.data(), int32_t(packet.size()), 0, &read, &block, &block_length));
	EXPECT_EQ(block_length, 2);
	EXPECT_FALSE(get_indexed_player_data_from_packet(packet.data(), int32_t(packet.size()), 1, &read, &block, &block_length));

	// Search lists: a negative block length ends them; another type is refused.
	std::vector<uint8_t> search(8 + 28 + 4);
	store_native16(search.data() + 2, uint16_t(_buddy_list_packet));
	aux.player_data_length = -1;
	// Search entries carry four more bytes ahead of the 24-byte player data, hence offset 8 + 4 =
	// 12.
	write_player_aux_data(search.data() + 12, aux);
	int32_t room_id;
	EXPECT_FALSE(get_indexed_player_data_from_search_packet(search.data(), int32_t(search.size()), 0, &room_id, &read, &block, &block_length));
	// Only the type is changed here. The length is still negative, so the log line is what shows
	// that the type check did the refusing.
	store_native16(search.data() + 2, uint16_t(_player_list_packet));
	EXPECT_FALSE(get_indexed_player_data_from_search_packet(search.data(), int32_t(search.size()), 0, &room_id, &read, &block, &block_length));
	EXPECT_TRUE(log_has("header->type==_player_search_list_packet"));
}

TEST_F(lobby_rooms_test, order_members_are_bounded_and_information_texts_cut)
{
	// Pairs of the count sent and the count kept: 60 is capped at 50, and -1 gives an empty list.
	for (const auto &[count, kept] : {std::pair{60, 50}, std::pair{-1, 0}, std::pair{3, 3}})
	{
		// The packet has room for 60 members in each round, so the count field alone decides the
		// result.
		std::vector<uint8_t> packet(12 + 8 * 60);
		store_native32(packet.data() + 8, uint32_t(count));
		for (int member = 0; member < 60; ++member) store_native32(packet.data() + 12 + 8 * member, uint32_t(100 + member));
		handle_order_member_update(packet.data(), int32_t(packet.size()));
		// A value no row expects, so a call that failed to set the count would be noticed.
		int16_t got = -5;
		const order_member *members = get_order_member_list(&got);
		EXPECT_EQ(got, kept) << count;
		// The last member kept must be the right one: with 50 kept, index 49 holds id 149.
		if (kept) { EXPECT_EQ(members[kept - 1].player_id, uint32_t(100 + kept - 1)); }
	}
	// A count beyond the packet keeps what it holds.
	std::vector<uint8_t> short_packet(12 + 8 * 2);
	// Ten are claimed, but 28 bytes less the 12-byte header leave room for two members of 8 bytes.
	store_native32(short_packet.data() + 8, 10);
	handle_order_member_update(short_packet.data(), int32_t(short_packet.size()));
	int16_t got;
	get_order_member_list(&got);
	EXPECT_EQ(got, 2);

	metaserver_player_stats stats;
	// Non-zero filler with no texts behind it: the reader must give empty strings and not take the
	// fixed part for text.
	std::vector<uint8_t> body(PLAYER_INFO_PACKET_SIZE, 0x11);
	build_metaserver_player_stats_from_player_info_packet(&stats, body.data(), int32_t(body.size()));
	EXPECT_STREQ(stats.login, "");
	EXPECT_STREQ(stats.description, "");
	// The texts are consecutive zero-terminated strings. Three are too long on purpose: the login
	// is cut from 20 to 15 characters, the fourth text from 60 to 47 and the last from 300 to 254.
	const std::string texts[] = {std::string(20, 'l'), "Player", "Order", std::string(60, 'c'), "State", "Country", std::string(300, 'p')};
	for (const std::string &text : texts)
	{
		body.insert(body.end(), text.begin(), text.end());
		body.push_back(0);
	}
	body.push_back(0);
	build_metaserver_player_stats_from_player_info_packet(&stats, body.data(), int32_t(body.size()));
	EXPECT_EQ(std::string(stats.login), std::string(15, 'l'));
	EXPECT_STREQ(stats.name, "Player");
	// The description packs the last four texts one after another, each with its own zero, so a
	// step of strlen + 1 reaches the next. The first step is 47 + 1 = 48 bytes.
	const char *description = stats.description;
	EXPECT_EQ(std::string(description), std::string(47, 'c'));
	description += strlen(description) + 1;
	EXPECT_STREQ(description, "State");
	description += strlen(description) + 1;
	EXPECT_STREQ(description, "Country");
	description += strlen(description) + 1;
	EXPECT_EQ(std::string(description), std::string(254, 'p'));
}

// What the chat tests' dialog saw.
std::vector<std::string> chat_lines;
bool gagged(uint32_t id) { return id == 7; }
bool appearance_of(uint32_t id, player_appearance_data *appearance)
{
	if (id == 9) return false; // no row
	memset(appearance, 0, sizeof(*appearance));
	return true;
}
// Folds the two booleans into the recorded text, so a single comparison checks sender, message,
// order and both flags.
void add_line(const vael_metaserver_chat *chat, const player_appearance_data *, bool directed, bool own)
{
	chat_lines.push_back(std::string(chat->player_name) + ":" + chat->message + (directed ? " directed" : "") + (own ? " own" : ""));
}
bool open_dialog(void) { return true; }

TEST_F(lobby_rooms_test, chat_from_gagged_or_rowless_senders_is_dropped)
{
	lobby_dialog_hooks hooks = {};
	hooks.dialog_open = open_dialog;
	hooks.player_gagged = gagged;
	hooks.player_row_appearance = appearance_of;
	hooks.add_chat_line = add_line;
	register_lobby_dialog_hooks(&hooks);
	chat_lines.clear();
	metaserver_global_context.local_player_id = 5;
	uint8_t packet[512];
	// Sender 5 is the local player, 7 is gagged, 9 has no row and 6 sends a directed message, so
	// two of the four lines remain.
	for (uint32_t sender : {5u, 7u, 9u, 6u})
	{
		const int32_t length = build_vael_metaserver_chat_packet(packet, sizeof(packet), {1, 2, 3, 0x1234}, sender == 6 ? _chat_message_directed_flag : 0, sender, -1, "Name", "hello");
		ASSERT_GT(length, 24);
		// All four arrive as broadcasts; "directed" on sender 6's line therefore comes from the
		// flag inside the chat packet.
		handle_metaserver_room_message(_broadcast_message, packet, length);
	}
	EXPECT_EQ(chat_lines, (std::vector<std::string>{"Name:hello own", "Name:hello directed"}));

	vael_metaserver_chat chat;
	const int32_t length = build_vael_metaserver_chat_packet(packet, sizeof(packet), {1, 2, 3, 0x1234}, 0, 3, 4, std::string(40, 'n').c_str(), std::string(300, 'm').c_str());
	ASSERT_TRUE(read_vael_metaserver_chat_packet(packet, length, &chat));
	EXPECT_EQ(std::string(chat.player_name).size(), 31u);
	EXPECT_EQ(std::string(chat.message).size(), 255u);
	EXPECT_EQ(chat.color.flags, 0x1234);
	EXPECT_EQ(chat.selected_player_id, 4);
	// Cut short: the texts stop at the end.
	ASSERT_TRUE(read_vael_metaserver_chat_packet(packet, 30, &chat));
	// 30 bytes are the 24 fixed ones plus six letters of the name. The reader accepts that and
	// ends the name there, whereas 23 bytes do not cover the fixed part and are refused.
	EXPECT_EQ(std::string(chat.player_name), "nnnnnn");
	EXPECT_FALSE(read_vael_metaserver_chat_packet(packet, 23, &chat));
	// The length is whole again, so the refusal below comes from the changed first 16-bit word.
	store_be16(packet, 1);
	EXPECT_FALSE(read_vael_metaserver_chat_packet(packet, length, &chat));
}

TEST_F(lobby_rooms_test, the_game_data_block_round_trips_with_cut_texts_and_the_password_flag)
{
	metaserver_global_context.desired_room = 12;
	net_game_description description = {};
	strlcpy(description.name, std::string(40, 'g').c_str(), sizeof(description.name));
	strlcpy(description.map_name, "Map", sizeof(description.map_name));
	description.parameters.type = 3;
	description.parameters.time_limit = 1800;
	// Set far into the plugin data, so a copy that stopped early would lose it.
	description.parameters.plugin_data[511] = 0x99;
	description.player_count = 2;
	description.private_tags_checksum = 0x01020304;
	for (const char *password : {"", "secret"})
	{
		strlcpy(description.password, password, sizeof(description.password));
		uint8_t block[1200];
		const int32_t length = net_game_description_to_metaserver_packet(block, &description);
		// The fixed part takes 568 bytes, the cut name 31 + 1 and "Map" 3 + 1, 604 in all. The
		// password adds nothing, so both rounds give the same length.
		EXPECT_EQ(length, 568 + 32 + 4);
		EXPECT_EQ(std::string(description.name).size(), 31u);
		// The version was zero before the call: building the block also writes into the caller's
		// description.
		EXPECT_EQ(description.parameters.version, 2180);
		EXPECT_EQ(load_be16(block + 40), 12); // the room
		metaserver_game_aux_data aux = {};
		aux.host = 0x7f000001u;
		aux.port = 3453;
		aux.game_id = 77;
		net_game_description read;
		ASSERT_TRUE(metaserver_game_packet_to_net_game_description(block, length, &read, aux));
		EXPECT_EQ(std::string(read.name), std::string(31, 'g'));
		EXPECT_STREQ(read.map_name, "Map");
		EXPECT_EQ(read.parameters.time_limit, 1800);
		EXPECT_EQ(read.parameters.plugin_data[511], 0x99);
		EXPECT_EQ(read.private_tags_checksum, 0x01020304);
		// The game id and port come from the entry's auxiliary data; the description the block was
		// built from left them at zero.
		EXPECT_EQ(read.game_id, 77);
		EXPECT_EQ(read.port, 3453);
		// The password never travels: a placeholder says there is one.
		EXPECT_EQ(read.password[0] != 0, password[0] != 0);
		EXPECT_EQ(std::string(read.password).find("secret"), std::string::npos);
		// One byte short of the 568 fixed ones, so the block is refused before its texts matter.
		EXPECT_FALSE(metaserver_game_packet_to_net_game_description(block, 567, &read, aux));
	}
}

} // namespace
