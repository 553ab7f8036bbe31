/*
 * Tests the session layer of a network game: packets and player requests go into its handlers, and
 * the tests check the global state, the hook calls, the log and the queues of packets sent. The
 * fixture builds one session in the configuring state with the test hooks registered, and tests
 * that need players call make_host before anything else. The hooks record into file-level vectors
 * that are emptied for each fixture test. Outgoing effects are read by draining the game's queues,
 * so what one step sent must be drained before the next step is counted.
 */
#include "net_game_test_support.h"

#include <cstring>

#include "autohost.h"
#include "chat_back_log.h"
#include "command_stream.h"
#include "command_verbs.h"
#include "network_session.h"
#include "pregame_chat.h"
#include "pregame_players.h"
#include "protocol_settings.h"

namespace
{

// One call of the chat hook. Name and text are copied into strings, so a test may look at them
// after the caller's buffers are gone; the colour is not kept.
struct shown_line
{
	int16_t kind;
	std::string name;
	std::string text;
	bool own;
};
// At file level because the hooks are plain functions with no context argument. SetUp empties
// both, otherwise the counts in one test would include lines from the one before.
std::vector<shown_line> shown;
std::vector<std::pair<int16_t, bool>> items;

void show_line(int16_t kind, const char *name, const rgb_color *, const char *text, bool own)
{
	// A null name or text is recorded as an empty string, since building a std::string from a null
	// pointer is undefined.
	shown.push_back({kind, name ? name : "", text ? text : "", own});
}
void item_enabled(int16_t item, bool enabled)
{
	items.push_back({item, enabled});
}
// The answer room_is_ranked gives. A test may flip it halfway, as the hook reads it afresh at
// every call.
bool ranked_room = false;
bool room_is_ranked(void)
{
	return ranked_room;
}

// Builds a record in machine byte order; a test that puts it in a packet must swap it first. Red
// is 100 plus the id, so players differ in colour: id 1 gives 101.
new_player_data player_record(uint32_t id, const char *name, uint32_t captain = NO_TEAM_CAPTAIN)
{
	new_player_data player = {};
	player.unique_identifier = id;
	player.team_captain_identifier = captain;
	strlcpy(player.appearance.name, name, sizeof(player.appearance.name));
	player.appearance.primary_color = {uint16_t(100 + id), 2, 3, 0};
	return player;
}

// A host session with players 0..n-1 in state 2 and a dialog open.
class session : public network_test
{
protected:
	void SetUp() override
	{
		// The base class starts the module manager, which must be running before the session's
		// structures are allocated for the TCP/IP module type below.
		network_test::SetUp();
		shown.clear();
		items.clear();
		ranked_room = false;
		network_session_hooks hooks = {};
		hooks.add_chat_line = show_line;
		hooks.set_item_enabled = item_enabled;
		hooks.current_metaserver_room_is_ranked = room_is_ranked;
		register_network_session_hooks(&hooks);
		protocol_settings.chat_text_shift = 77;
		ASSERT_TRUE(allocate_network_structures_for_game_session(kTCPIPModuleType));
		vael_net_globals.state = _net_configuring_game;
		// Only the address matters here: an int makes the pointer non-null, which is how a dialog
		// counts as open in these tests.
		vael_net_globals.configure_dialog = &dialog;
		hosted = {};
		hosted.parameters.option_flags = _game_option_allow_multiplayer_teams_flag;
		hosted.parameters.maximum_players = 8;
		// The globals point at the fixture's own member, so a test that later changes
		// hosted.parameters changes the rules the handlers see, such as teams allowed or the host
		// observing.
		vael_net_globals.originator_game_description = &hosted;
	}
	void TearDown() override
	{
		// Both pointers lead into the fixture object, which is destroyed after each test while the
		// globals live on, so they are cleared before the session is set down.
		vael_net_globals.configure_dialog = nullptr;
		vael_net_globals.originator_game_description = nullptr;
		setdown_network_game_from_old_netgame_session(false, true);
		register_network_session_hooks(nullptr);
		network_flags = {};
		network_test::TearDown();
	}

	// Enters each player twice, in the game's topology and in the players array. Pass records in
	// id order from 0: the tests index the array by id. A failed ASSERT here returns from this
	// helper only, not from the calling test.
	void make_host(const std::vector<new_player_data> &players)
	{
		net_game_data *game = vael_net_globals.game;
		int16_t failure = 0;
		ASSERT_TRUE(allocate_server_record(game, &failure));
		game->state = _net_up;
		for (const new_player_data &player : players)
		{
			add_player_to_topology(game, player.appearance.name, nullptr, int16_t(player.unique_identifier));
			vael_net_globals.players[vael_net_globals.player_count++] = player;
		}
	}

	// Library packet 1 (record changes) the host sent itself, decoded.
	std::vector<new_player_data> records_sent(void)
	{
		std::vector<new_player_data> records;
		// Draining takes the packets out of the queue, so each call returns just the records sent
		// since the last one, and packets of other kinds are dropped on the way.
		for (std::vector<uint8_t> &packet : drain(incoming_of(vael_net_globals.game, 0)))
		{
			// Packets in the queue are in wire order, so the type is read as big-endian before it
			// is compared.
			if (load_be16(packet.data()) != library_what(_player_data_changed_packet)) continue;
			new_player_data record;
			// The record starts 10 bytes into the packet. It is copied out rather than cast in
			// place, as a byte buffer promises no alignment, and then swapped to machine order.
			memcpy(&record, packet.data() + 10, sizeof(record));
			byte_swap_new_player_data(&record);
			records.push_back(record);
		}
		return records;
	}

	// A machine-order packet as it reaches handle_packet from `from`.
	void arrive(uint8_t *packet, uint8_t from)
	{
		// Byte 5 of the header holds the sender. Writing it after the packet is built lets a test
		// speak as any player, whatever the builder put there.
		packet[5] = from;
		handle_packet(packet);
	}

	int dialog = 0;
	net_game_description hosted = {};
};

TEST_F(session, events_are_taken_only_at_their_real_lengths)
{
	struct row
	{
		uint16_t what;
		uint16_t length;
		bool taken;
	};
	const row rows[] = {
		{_player_added_packet_public, 166, true}, {_player_added_packet_public, 120, false}, {_player_added_packet_public, 167, false},
		{_player_deleted_packet_public, 10, true}, {_player_deleted_packet_public, 11, false},
	};
	for (const row &r : rows)
	{
		// Starts each row with a fresh log. The fourth row expects no warning although the third
		// has just caused one.
		initialize_error_state("Vael II");
		vael_net_globals.player_count = 0;
		alignas(8) uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE] = {};
		if (r.what == _player_added_packet_public)
		{
			new_player_data player = player_record(0, "Ann");
			byte_swap_new_player_data(&player);
			build_player_added_packet_public(packet, 0, "Ann", 5, &player, NEW_PLAYER_DATA_SIZE);
		}
		else
		{
			vael_net_globals.players[0] = player_record(5, "Ann");
			vael_net_globals.player_count = 1;
			build_player_deleted_packet_public(packet, 0, 5);
		}
		// Overwrites the length the builder wrote, in machine order at byte 2. The buffer is
		// zeroed and of maximum packet size, so a claimed length of 167 still lies inside it.
		store_native16(packet + 2, r.length);
		handle_packet(packet);
		// An addition starts from 0 players and must reach 1; a deletion starts from 1 and must
		// reach 0. An ignored packet leaves the starting count.
		const bool taken = r.what == _player_added_packet_public ? vael_net_globals.player_count == 1 : vael_net_globals.player_count == 0;
		EXPECT_EQ(taken, r.taken) << r.what << " of " << r.length;
		EXPECT_EQ(log_has("warning: ignoring incorrect-length"), !r.taken);
	}
	// An added player is stored with its network id as unique_identifier.
	EXPECT_EQ(vael_net_globals.players[0].unique_identifier, 5u);
}

TEST_F(session, players_announced_outside_the_dialog_are_stored_too)
{
	// Idle instead of the configuring state from SetUp: additions must be stored in this state
	// too.
	vael_net_globals.state = _net_idle;
	alignas(8) uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE] = {};
	// The record says id 0 while the packet below carries network id 3. The stored player must
	// have 3, so the packet's id wins over the record's.
	new_player_data player = player_record(0, "Bo");
	byte_swap_new_player_data(&player);
	build_player_added_packet_public(packet, 0, "Bo", 3, &player, NEW_PLAYER_DATA_SIZE);
	handle_packet(packet);
	ASSERT_EQ(vael_net_globals.player_count, 1);
	EXPECT_STREQ(vael_net_globals.players[0].appearance.name, "Bo");
	EXPECT_EQ(vael_net_globals.players[0].unique_identifier, 3u);
}

TEST_F(session, dot_commands_are_answered_locally_and_other_texts_sent)
{
	make_host({player_record(0, "Host"), player_record(1, "Ann")});
	strlcpy(vael_net_globals.current_game_description.name, "Field", sizeof(vael_net_globals.current_game_description.name));
	vael_net_globals.current_game_description.parameters.maximum_players = 8;
	const chat_selection nothing = {chat_selection::_nothing_selected, -1, false};
	// An empty line is the one input here that returns false; answered commands and sent chat both
	// return true.
	EXPECT_FALSE(handle_send_chat_line("", &nothing));
	EXPECT_TRUE(handle_send_chat_line(".count", &nothing));
	ASSERT_EQ(shown.size(), 1u);
	EXPECT_EQ(shown[0].text, "Players in game: 2 / 8");
	EXPECT_EQ(shown[0].kind, _chat_line_information);
	EXPECT_TRUE(handle_send_chat_line(".host", &nothing));
	EXPECT_EQ(shown.back().text, "Game host: Host");
	EXPECT_TRUE(handle_send_chat_line(".help", &nothing));
	EXPECT_EQ(shown.back().text, "Available commands: .count, .help, .host, .info, .plugins, .userid, .version");
	// Refused because this session is not a metaserver game, yet it still counts as answered: the
	// refusal is shown locally and nothing is sent.
	EXPECT_TRUE(handle_send_chat_line(".userid", &nothing));
	EXPECT_EQ(shown.back().text, "The .userid command can only be used in metaserver hosted games.");
	const size_t answered = shown.size();
	// A command must match exactly. A capital letter, a trailing space or a missing dot turns the
	// text into ordinary chat, which is sent and adds no local line.
	for (const char *chat : {".Count", ".count ", "count", "hello"})
	{
		EXPECT_TRUE(handle_send_chat_line(chat, &nothing));
		EXPECT_EQ(shown.size(), answered) << chat << " is chat";
	}
	// Each went to the host's player with the originator flag.
	EXPECT_EQ(drain(outgoing_of(vael_net_globals.game, 0)).size(), 4u);
}

TEST_F(session, the_host_delivers_each_line_once_to_each_recipient)
{
	// Player 1 is captain of its own team, 2 is its member, and 0 and 3 are on no team.
	make_host({player_record(0, "Host"), player_record(1, "Cap", 1), player_record(2, "Mem", 1), player_record(3, "Out")});
	struct row
	{
		const char *what_it_is;
		uint8_t from;
		int16_t type;
		int16_t identifier;
		// Indexed by player id. A sender gets a copy of its own line: the outsider 3 writing to
		// team 1 gives copies to 1, 2 and 3, while player 1 writing to itself gets one copy and
		// not two.
		std::vector<int> copies; // per player 0..3
	};
	const row rows[] = {
		{"a team line from a member", 2, _team_chat_message, 1, {0, 1, 1, 0}},
		{"a team line from an outsider", 3, _team_chat_message, 1, {0, 1, 1, 1}},
		{"a directed line to oneself", 1, _directed_chat_message, 1, {0, 1, 0, 0}},
		{"a directed line to another", 3, _directed_chat_message, 2, {0, 0, 1, 1}},
	};
	for (const row &r : rows)
	{
		// The sender's appearance is left blank on purpose, so the name found in the delivered
		// packet can only have come from the host's own records.
		const chat_appearance forged = {};
		alignas(8) uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
		build_chat_packet(packet, &forged, 0, _sending_to_originator_flag, r.type, r.identifier, "hi");
		// As handle_packet sees it: the text arrives shifted, as sent.
		arrive(packet, r.from);
		for (int id = 1; id <= 3; ++id)
		{
			std::vector<std::vector<uint8_t>> packets = drain(outgoing_of(vael_net_globals.game, int16_t(id)));
			EXPECT_EQ(int(packets.size()), r.copies[size_t(id)]) << r.what_it_is << " to " << id;
			for (std::vector<uint8_t> &delivered : packets)
			{
				// Delivered packets are in wire order and must be swapped before their fields are
				// read. The flags are at byte 48 and the name at byte 8. The cleared flag marks a
				// delivery, not a new request to the host.
				vael_packet_byteswapping(delivered.data(), false);
				EXPECT_EQ(load_native16(delivered.data() + 48), 0) << "delivered without the flag";
				EXPECT_EQ(std::string(reinterpret_cast<char *>(delivered.data()) + 8), r.from == 1 ? "Cap" : r.from == 2 ? "Mem" : "Out")
					<< "the sender's own name, whatever it wrote";
			}
		}
	}
	// A broadcast goes once to everyone.
	alignas(8) uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
	const chat_appearance none = {};
	build_chat_packet(packet, &none, 0, _sending_to_originator_flag, _broadcast_chat_message, -1, "all");
	arrive(packet, 3);
	// The broadcast is counted after one pass of net_process, whereas the copies in the rows above
	// are already queued when arrive returns.
	net_process(vael_net_globals.game);
	for (int id = 1; id <= 3; ++id) EXPECT_EQ(drain(outgoing_of(vael_net_globals.game, int16_t(id))).size(), 1u);
}

TEST_F(session, delivered_lines_are_shown_and_logged_only_while_configuring)
{
	make_host({player_record(0, "Host"), player_record(1, "Ann")});
	// The log is global and may hold lines from earlier tests. Emptied, its next line goes to slot
	// 0, where the checks below look.
	empty_chat_text_log();
	chat_appearance ann = {};
	strlcpy(ann.player_name, "Ann", sizeof(ann.player_name));
	ann.red = 101;
	ann.green = 2;
	ann.blue = 3;
	alignas(8) uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
	// The flags are 0, so this is a line already delivered: it is shown and logged here instead of
	// being passed on to others.
	build_chat_packet(packet, &ann, 1, 0, _directed_chat_message, 1, "psst");
	arrive(packet, 0);
	ASSERT_EQ(shown.size(), 1u);
	EXPECT_EQ(shown[0].kind, _chat_line_directed);
	EXPECT_EQ(shown[0].text, "psst");
	EXPECT_FALSE(shown[0].own) << "the host's player is not Ann";
	EXPECT_TRUE(ingame_chat_log.chat_list[0].used);
	EXPECT_STREQ(ingame_chat_log.chat_list[0].text, "psst");
	vael_net_globals.state = _net_game_in_progress;
	build_chat_packet(packet, &ann, 1, 0, _broadcast_chat_message, -1, "late");
	arrive(packet, 0);
	EXPECT_EQ(shown.size(), 1u) << "a chat packet during the game is dropped";
}

TEST_F(session, teams_are_joined_founded_left_and_disbanded)
{
	make_host({player_record(0, "Host"), player_record(1, "A"), player_record(2, "B"), player_record(3, "C")});
	// A player on no team asking to join a teamless player founds its team.
	handle_join_team_request(2, 1);
	std::vector<new_player_data> sent = records_sent();
	// Two records go out, the founder's before the joiner's, so a receiver applying them in order
	// has the captain in place before the member.
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0].unique_identifier, 1u);
	EXPECT_EQ(sent[0].team_captain_identifier, 1u) << "the target becomes its captain";
	EXPECT_EQ(sent[1].unique_identifier, 2u);
	EXPECT_EQ(sent[1].team_captain_identifier, 1u);

	// A team of three: a member leaving leaves the other two together.
	for (uint32_t id : {1u, 2u, 3u}) vael_net_globals.players[id].team_captain_identifier = 1;
	// A target of -1 means leaving. Player 3 is not the captain, so only its own record changes.
	handle_join_team_request(3, -1);
	sent = records_sent();
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].unique_identifier, 3u);
	EXPECT_EQ(sent[0].team_captain_identifier, NO_TEAM_CAPTAIN);
	// A captain leaving disbands the team, unlocking it.
	vael_net_globals.players[1].team_is_locked = 1;
	handle_join_team_request(1, -1);
	sent = records_sent();
	// Three records, not two: records_sent reads the packets without handing them to
	// handle_packet, so the array still has player 3 in team 1 after its leave above. For the same
	// reason the test sets team fields by hand between steps.
	EXPECT_EQ(sent.size(), 3u);
	for (const new_player_data &record : sent)
	{
		EXPECT_EQ(record.team_captain_identifier, NO_TEAM_CAPTAIN);
		EXPECT_EQ(record.team_is_locked, 0u);
	}
	// A locked team takes nobody; with teams off a join changes nothing and a leave still works.
	vael_net_globals.players[1].team_captain_identifier = 1;
	vael_net_globals.players[1].team_is_locked = 1;
	handle_join_team_request(2, 1);
	EXPECT_TRUE(records_sent().empty());
	// Clears the multiplayer-teams option through the description the globals point to. The
	// requests below arrive as packets, with 1 as the captain asked for and -1 for leaving, as in
	// handle_join_team_request.
	hosted.parameters.option_flags = 0;
	alignas(8) uint8_t packet[32];
	build_configuration_packet(packet, 0, _sending_to_originator_flag, _network_dialog_team_button_item, 1);
	arrive(packet, 3);
	EXPECT_TRUE(records_sent().empty());
	build_configuration_packet(packet, 0, _sending_to_originator_flag, _network_dialog_team_button_item, -1);
	arrive(packet, 1);
	EXPECT_FALSE(records_sent().empty()) << "leaving is always taken";
}

TEST_F(session, who_may_change_a_record)
{
	make_host({player_record(0, "Host"), player_record(1, "Cap", 1), player_record(2, "Mem", 1), player_record(3, "Out")});
	// Takes the record by value, so swapping it to wire order leaves the caller's copy alone.
	auto wire = [](new_player_data record) {
		byte_swap_new_player_data(&record);
		std::vector<uint8_t> bytes(NEW_PLAYER_DATA_SIZE);
		memcpy(bytes.data(), &record, sizeof(record));
		return bytes;
	};
	struct row
	{
		const char *what_it_is;
		// The player asking for the change; the next field is the player whose record would
		// change.
		int16_t sender;
		int16_t player;
		std::function<void(new_player_data &)> change;
		bool allowed;
	};
	// A player may alter its own readiness but not its id or captain. A captain may also lock its
	// team and take a member off it, but not edit the rest of that member's record. Sender 0, the
	// host, may change anything.
	const row rows[] = {
		{"its own readiness", 3, 3, [](new_player_data &p) { p.agreed_to_play = 1; }, true},
		{"its own id", 3, 3, [](new_player_data &p) { p.unique_identifier = 9; }, false},
		{"its own captain", 3, 3, [](new_player_data &p) { p.team_captain_identifier = 1; }, false},
		{"a member locking", 2, 2, [](new_player_data &p) { p.team_is_locked = 1; }, false},
		{"the captain locking", 1, 1, [](new_player_data &p) { p.team_is_locked = 1; }, true},
		{"the captain taking off a member", 1, 2, [](new_player_data &p) { p.team_captain_identifier = NO_TEAM_CAPTAIN; }, true},
		{"the captain renaming a member", 1, 2, [](new_player_data &p) { p.appearance.name[0] = 'X'; }, false},
		{"another player's record", 3, 2, [](new_player_data &p) { p.agreed_to_play = 1; }, false},
		{"the host, anything", 0, 2, [](new_player_data &p) { p.unique_identifier = 7; }, true},
	};
	for (const row &r : rows)
	{
		// Each row starts from the stored record and alters one field, so the verdict depends on
		// that change alone and rows do not affect each other.
		new_player_data proposed = vael_net_globals.players[r.player];
		r.change(proposed);
		const std::vector<uint8_t> bytes = wire(proposed);
		EXPECT_EQ(allow_vael_player_data_change(r.sender, r.player, bytes.data(), NEW_PLAYER_DATA_SIZE), r.allowed) << r.what_it_is;
	}
}

TEST_F(session, enough_players_and_the_ready_item)
{
	make_host({player_record(0, "Host"), player_record(1, "A"), player_record(2, "B")});
	EXPECT_TRUE(enough_players_to_start_game());
	ranked_room = true;
	EXPECT_FALSE(enough_players_to_start_game()) << "3 in a ranked room";
	// The endgame dialog overrides the ranked minimum: the same three players that were too few a
	// moment ago are now enough.
	network_flags.in_endgame_dialog = true;
	EXPECT_TRUE(enough_players_to_start_game()) << "the endgame needs one";
	network_flags.in_endgame_dialog = false;
	EXPECT_FALSE(enough_players_for_ranked_game());
	ranked_room = false;
	// Only the count is lowered. The other records stay in the array, so setting it back to 3
	// further down brings the same players back.
	vael_net_globals.player_count = 1;
	EXPECT_TRUE(enough_players_for_ranked_game()) << "outside a ranked room any count";
	// An observing host is not counted as a player, so with one player present the count is 1 - 1
	// = 0, below the minimum.
	hosted.parameters.option_flags |= _game_option_server_is_observer_flag;
	EXPECT_FALSE(enough_players_to_start_game()) << "a lone observing host counts 0";

	// A record saying the local player is not ready enables the ready item again.
	vael_net_globals.player_count = 3;
	items.clear();
	new_player_data record = vael_net_globals.players[0];
	record.agreed_to_play = 0;
	handle_player_data_changed(0, &record, NEW_PLAYER_DATA_SIZE);
	bool ready_enabled = false;
	for (const auto &[item, enabled] : items) ready_enabled = ready_enabled || (item == _network_dialog_ready_item && enabled);
	EXPECT_FALSE(ready_enabled) << "the host's player is always agreed";
	// Makes player 2 the local one, so the same kind of record now concerns this machine's own
	// player and is not the host's.
	vael_net_globals.game->client.local_player_id = 2;
	record = vael_net_globals.players[2];
	record.agreed_to_play = 0;
	handle_player_data_changed(2, &record, NEW_PLAYER_DATA_SIZE);
	// The list was not emptied in between, but the first pass found no enabling of the ready item,
	// so one found now comes from the second call.
	for (const auto &[item, enabled] : items) ready_enabled = ready_enabled || (item == _network_dialog_ready_item && enabled);
	EXPECT_TRUE(ready_enabled);
}

TEST_F(session, lobby_and_local_players_are_kept_apart)
{
	struct row
	{
		bool lobby_game;
		uint8_t lobby_player;
		bool admitted;
		const char *refusal;
	};
	// A player is admitted exactly when both flags agree. Each kind of mismatch has its own
	// refusal text, and on admission the buffer stays empty.
	const row rows[] = {{false, 0, true, ""}, {false, 1, false, "Game is not hosted on a metaserver."},
		{true, 0, false, "Game only accepting players via metaserver"}, {true, 1, true, ""}};
	for (const row &r : rows)
	{
		network_flags.current_game_uses_metaserver = r.lobby_game;
		new_player_data player = player_record(4, "Lee");
		player.metaserver_player = r.lobby_player;
		byte_swap_new_player_data(&player);
		char refusal[256] = "";
		EXPECT_EQ(allow_vael_player_to_join(reinterpret_cast<uint8_t *>(&player), NEW_PLAYER_DATA_SIZE, refusal), r.admitted);
		EXPECT_STREQ(refusal, r.refusal);
	}
	char refusal[256] = "";
	// A null record with a length of 120 must be refused, and some reason must be written,
	// whatever its wording.
	EXPECT_FALSE(allow_vael_player_to_join(nullptr, 120, refusal));
	EXPECT_STRNE(refusal, "");
}

// The local network's create-or-join dialog: the game created under the
// dialog's name, autohosting on when it was created with Shift.
namespace
{
bool created_with_shift = false;
bool create_from_dialog(uint32_t, net_game_data *, const char *, char *, char *, const void *, int16_t)
{
	// The flag is set inside the hook, during the call under test, so
	// join_or_create_new_netgame_session has to look at it after the hook returns; a value read
	// earlier would be stale.
	network_flags.autohost_on = created_with_shift;
	return true;
}
} // namespace

TEST_F(session, an_autohost_hosts_the_playlist_game_it_chose_not_the_dialogs)
{
	network_session_hooks hooks = {};
	hooks.create_or_join_game = create_from_dialog;
	register_network_session_hooks(&hooks);
	// The autohost state is global: it is reset here so that only the fields set below count, and
	// again at the end so that later tests do not inherit them.
	autohost = autohost_globals{};
	strlcpy(autohost.current_autohosted_game.name, "First Autohosted", sizeof(autohost.current_autohosted_game.name));
	autohost.current_autohosted_game.parameters.time_limit = 1800;
	for (const bool shift : {true, false})
	{
		created_with_shift = shift;
		// The description is both input and output. It is built anew for each pass, so the second
		// pass cannot see the name or the time limit of 1800 written in the first.
		net_game_description description = {};
		strlcpy(description.name, "Vael Game", sizeof(description.name));
		const new_player_data host = player_record(0, "Host");
		EXPECT_TRUE(join_or_create_new_netgame_session(&description, &host, kTCPIPModuleType, _netgame_local_network));
		EXPECT_STREQ(description.name, shift ? "First Autohosted" : "Vael Game");
		EXPECT_EQ(description.parameters.time_limit, shift ? 1800 : 0);
	}
	autohost = autohost_globals{};
}

// Needs no session, so it uses no fixture and empties the log itself before each part.
TEST(chat_back_log, a_full_ring_replays_its_newest_63_oldest_first)
{
	empty_chat_text_log();
	std::vector<std::string> replayed;
	// Captures nothing; the vector travels through the context pointer. The text is copied into a
	// string because the entry belongs to the log.
	auto collect = [](void *context, const chat_entry_record *line) { static_cast<std::vector<std::string> *>(context)->push_back(line->text); };
	add_chat_text_from_back_log(collect, &replayed);
	EXPECT_TRUE(replayed.empty());
	for (const char *line : {"one", "two", "three"}) add_chat_to_back_log(_chat_line_broadcast, "Ann", nullptr, line);
	add_chat_text_from_back_log(collect, &replayed);
	EXPECT_EQ(replayed, (std::vector<std::string>{"one", "two", "three"}));
	empty_chat_text_log();
	for (int index = 1; index <= 64; ++index) add_chat_to_back_log(_chat_line_broadcast, nullptr, nullptr, std::to_string(index).c_str());
	EXPECT_STREQ(ingame_chat_log.chat_list[63].text, "64");
	EXPECT_EQ(ingame_chat_log.index, 0);
	replayed.clear();
	add_chat_text_from_back_log(collect, &replayed);
	// The slot due to be overwritten next is left out of the replay. Here that is slot 0 with line
	// "1", so lines "2" to "64" remain, which makes 63.
	ASSERT_EQ(replayed.size(), 63u);
	EXPECT_EQ(replayed.front(), "2");
	EXPECT_EQ(replayed.back(), "64");
	// The 65th line replaces slot 0. Overlong input is cut, not refused: 300 characters of text
	// become 254 and 40 of the name become 31.
	add_chat_to_back_log(_chat_line_information, std::string(40, 'n').c_str(), nullptr, std::string(300, 't').c_str());
	EXPECT_EQ(std::string(ingame_chat_log.chat_list[0].text), std::string(254, 't'));
	EXPECT_EQ(std::string(ingame_chat_log.chat_list[0].name), std::string(31, 'n'));
	store_text_field_string(std::string(300, 'x').c_str());
	EXPECT_EQ(strlen(load_text_field_string()), 254u);
}

TEST_F(session, a_relayed_command_keeps_an_unknown_id_and_raises_nothing_else)
{
	// The command queues must be set up before the packet arrives, or there is nowhere for the
	// relayed command to be queued.
	initialize_commands();
	initialize_commands_for_new_map();
	command_buffer buffer;
	command_header *command = build_drop_player_command(&buffer, 0);
	// The id field is signed, so 200 is stored as -56. The checks below cast it back to unsigned;
	// comparing it directly with 200 would fail.
	command->player_index = int8_t(uint8_t(200));
	// The command is taken out by its time, so this must equal the 7 passed to
	// dequeue_incoming_command.
	command->time = 7;
	alignas(8) uint8_t packet[64];
	build_command_packet(packet, kSendToAllPlayers, command, command->size);
	arrive(packet, 0);
	command_header *queued = dequeue_incoming_command(7);
	ASSERT_NE(queued, nullptr);
	EXPECT_EQ(uint8_t(queued->player_index), 200) << "nobody has id 200";
	EXPECT_EQ(queued->verb, _command_drop_player);
}

} // namespace
