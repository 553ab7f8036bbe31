// The lobby client's connection against the fixture lobby (a separate
// Python process on free ports of 127.0.0.1) and against raw sockets that
// send exactly the bytes a case needs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "lobby_test_support.h"
#include "metaserver_packets.h"
#include "metaserver_session.h"
#include "net_packets.h"
#include "network_clock.h"
#include "protocol_settings.h"
#include "uber.h"

namespace
{

// Runs the lobby client's session through login, room entry, keepalives, deafness and
// disconnection, and compares the messages its handler receives with what the other end saw. Tests
// on lobby_session_test talk to the fixture process. Those on lobby_stream_test write raw bytes to
// the client. log_in comes before enter_room, because the room list that arrives at login fills
// the rooms that enter_room indexes. The client's state is the global metaserver_globals, and the
// settings and the network clock are global too, so TearDown disconnects and puts back what a test
// may have changed.
const char *const PASSWORD = "Pw-x7Q9z";

// A clock that moves only when it is read: with now at 1000 and step at 5, the readings are 1000,
// 1005, 1010. With step at 0 it stands still until a test sets now. All of it is static because
// set_network_clock takes the plain function read.
struct stepping_clock
{
	static inline uint32_t now = 1000;
	static inline uint32_t step = 0;
	static uint32_t read(void)
	{
		const uint32_t value = now;
		now += step;
		return value;
	}
};

class lobby_session_test : public logged_test
{
protected:
	message_recorder recorder;
	// Replaced as a whole by each room list message. The index is the place in the list, which a
	// test with several rooms matches to the order of its --room arguments.
	std::vector<room_info> rooms;

	void SetUp() override
	{
		logged_test::SetUp();
		uber_initialize();
		// Plain passwords start out forbidden with no hosts listed, so a test that wants them has
		// to turn them on itself.
		protocol_settings.lobby_allow_plain_password = 0;
		protocol_settings.lobby_plain_password_hosts = "";
		// Runs after the recorder has stored the message, which is why messages.back() is the one
		// being reported.
		recorder.on_message = [this](int16_t number) {
			if (number != _room_list_message) return;
			const message_recorder::message &m = recorder.messages.back();
			rooms.clear();
			// The entries start after 8 bytes and take 24 each, and an incomplete last one is
			// ignored. A length of 60 gives entries at 8 and 32; the next would start at 56 and
			// need 80 bytes.
			for (int32_t at = 8; at + 24 <= m.length; at += 24) rooms.push_back(read_room_info(m.data.data() + at));
		};
	}
	void TearDown() override
	{
		// The session closes first, while the network layer that SetUp started is still up. Only
		// then does EndUber take that layer down.
		disconnect_from_metaserver();
		// A test that ends early on a failed ASSERT may leave the stepping clock installed, and
		// the next test would then wait on a clock that nobody moves.
		set_network_clock(nullptr);
		EndUber();
		protocol_settings.lobby_allow_plain_password = 0;
		logged_test::TearDown();
	}
	bool log_has(const std::string &text) const { return log_text().find(text) != std::string::npos; }

	metaserver_login_data login_for(const char *user, const char *password)
	{
		// Zeroed first, so fields not set below are zero. strlcpy cuts a name or password that is
		// too long for its field and still terminates it.
		metaserver_login_data login = {};
		strlcpy(login.application, "VAEL2", sizeof(login.application));
		strlcpy(login.user, user, sizeof(login.user));
		strlcpy(login.password, password, sizeof(login.password));
		strlcpy(login.build_date, "Feb  2 2012", sizeof(login.build_date));
		strlcpy(login.build_time, "22:49:51", sizeof(login.build_time));
		login.platform_type = _platform_is_linux;
		// Must equal the number of bytes copied on the next line.
		login.player_data_size = 5;
		memcpy(login.player_data, "\x01\x02\x03\x04\x05", 5);
		login.user_id = -1;
		return login;
	}

	// Logs in to the service and waits for its room list.
	void log_in(fake_lobby &lobby, const char *user = "tester", const char *password = PASSWORD)
	{
		const metaserver_login_data login = login_for(user, password);
		ASSERT_EQ(start_metaserver_connection(lobby.address().c_str(), message_recorder::handler, &login, &recorder), 1);
		// Stops on closing as well, so a refused login fails at the count below without waiting
		// out the pump's time limit.
		ASSERT_TRUE(pump_until([&] { return recorder.count(_room_list_message) > 0 || metaserver_globals.closing; }));
		ASSERT_EQ(recorder.count(_room_list_message), 1);
	}

	void enter_room(size_t index)
	{
		// A failed ASSERT returns from this helper only, and the calling test carries on after it.
		ASSERT_LT(index, rooms.size());
		ASSERT_EQ(change_to_room(rooms[index].host, rooms[index].port), 1);
	}
};

TEST_F(lobby_session_test, logs_in_and_enters_a_room_with_every_body_encoded)
{
	fake_lobby lobby;
	// The last part of the --user argument is the id that the client must report after login.
	ASSERT_TRUE(lobby.start({"--user", std::string("tester:") + PASSWORD + ":42", "--challenge", "2"}));
	log_in(lobby);
	EXPECT_TRUE(log_has("Establishing connection with metaserver at 127.0.0.1:" + std::to_string(lobby.port) + "..."));
	EXPECT_EQ(get_metaserver_user_id(), 42);
	EXPECT_TRUE(metaserver_globals.valid_token);

	const nlohmann::json login = lobby.all([](const nlohmann::json &r) { return r.value("type", -1) == 100; }).at(0);
	EXPECT_EQ(login["fields"]["username"], "tester");
	// The wire value of the _platform_is_linux that login_for put in.
	EXPECT_EQ(login["fields"]["platform_type"], 300);
	EXPECT_EQ(login["fields"]["max_authentication"], 2);
	EXPECT_EQ(login["fields"]["application"], "VAEL2");
	EXPECT_EQ(lobby.all([](const nlohmann::json &r) { return r.value("event", "") == "password"; }).at(0)["good"], true);

	enter_room(0);
	// change_to_room does its own waiting for the room's answer, so the message is already
	// recorded when it returns.
	EXPECT_EQ(recorder.count(_connection_established), 1);
	// The room login, then the player data; no second login.
	EXPECT_EQ(lobby.count_in(101), 1);
	EXPECT_EQ(lobby.count_in(100), 1);
	// The function passed last is called during the wait, so the client keeps running while the
	// fixture waits for its packet.
	ASSERT_FALSE(lobby.wait_packet("in", 103, idle_metaserver_session).is_null());
	// The packets behind the confirmation come on the next pumps.
	ASSERT_TRUE(pump_until([&] { return recorder.count(_message_of_the_day_message) == 1; }));
	EXPECT_EQ(recorder.count(_set_player_room_id_message), 1);
	EXPECT_EQ(recorder.count(_set_player_data_message), 1);
	const message_recorder::message *motd = recorder.last(_message_of_the_day_message);
	// The string is made from the whole body, so a terminating zero left in the data would make
	// the two unequal.
	EXPECT_EQ(std::string(motd->data.begin(), motd->data.end()), "Welcome to the test lobby.");

	// Every body was encoded both ways: the fixture decoded all it got.
	EXPECT_TRUE(lobby.errors().empty()) << lobby.errors().at(0).dump();
	// The password may appear neither in the client's log nor in any record the fixture wrote,
	// whatever its type.
	EXPECT_EQ(log_text().find(PASSWORD), std::string::npos);
	for (const nlohmann::json &record : lobby.all([](const nlohmann::json &) { return true; })) EXPECT_EQ(record.dump().find(PASSWORD), std::string::npos);

	disconnect_from_metaserver();
	EXPECT_EQ(metaserver_globals.password[0], 0);
}

TEST_F(lobby_session_test, every_client_packet_reads_back_at_the_fixture)
{
	fake_lobby lobby;
	ASSERT_TRUE(lobby.start({"--user", std::string("tester:") + PASSWORD + ":42"}));
	log_in(lobby);
	enter_room(0);
	// Every packet is built in the session's own outgoing buffer, so each must be sent before the
	// next build overwrites it.
	uint8_t *out = metaserver_globals.outgoing_buffer;
	auto send = [&](uint16_t length) { my_send_command(out, length); };
	send(build_game_packet(out, 3453, int16_t(0x8000), "GAME", 4));
	start_building_game_player_list_packet(out, 77);
	add_game_player_data_to_packet(out, 42);
	// The list is built in place, one player at a time. The value returned by the last call is the
	// length to send.
	send(add_game_player_data_to_packet(out, 43));
	orvane_net_game_standings standings = {};
	standings.time_limit = 60;
	standings.number_of_players = 2;
	standings.players[0].orvane_net_player_id = 42;
	standings.players[1].orvane_net_player_id = 43;
	send(build_game_score_packet(out, 77, standings));
	send(build_start_game_packet(out, 60));
	send(build_version_control_packet(out, 300, 2180, 1, 402));
	send(build_game_search_query_packet(out, {{-1, 2, 0, 1, 2, 2, 2, 0}, "", "Map"}));
	send(build_player_search_query_packet(out, "someone"));
	send(build_update_buddy_packet(out, 43, 1));
	send(build_player_info_query_packet(out, 43));
	// Longer than the packet can hold: the first text arrives cut to 429 characters and the one
	// after it arrives empty.
	std::string city(500, 'c');
	char state[] = "s", country[] = "n", personal[] = "p";
	send(build_update_player_information_packet(out, city.data(), state, country, personal));
	send(build_directed_data_packet(out, 43, 1, "hi", 2));
	send(build_data_chunk_reply_packet(out, {1, 2, 3, 4}));

	// Returns a copy of the fields, since the record they come from is a temporary. Where several
	// fields of one packet are checked, the result is kept in a variable instead of waiting again.
	const auto field = [&](int type) { return lobby.wait_packet("in", type, idle_metaserver_session)["fields"]; };
	EXPECT_EQ(field(104)["port"], 3453);
	EXPECT_EQ(field(104 + 7)["players"], nlohmann::json({42, 43}));
	const nlohmann::json score = field(112);
	EXPECT_EQ(score["game_id"], 77);
	EXPECT_EQ(score["time_limit"], 60);
	EXPECT_EQ(score["player_ids"][1], 43);
	EXPECT_EQ(field(114)["seconds"], 60);
	EXPECT_EQ(field(115)["build"], 402);
	const nlohmann::json query = field(116);
	// The minus one must come back as minus one, which shows that the field is read as signed at
	// the far end.
	EXPECT_EQ(query["fields"][0], -1);
	EXPECT_EQ(query["map_name"], "Map");
	EXPECT_EQ(field(117)["text"], "someone");
	EXPECT_EQ(field(120)["add"], 1);
	EXPECT_EQ(field(121)["player_id"], 43);
	const nlohmann::json information = field(122);
	EXPECT_EQ(information["texts"][0].get<std::string>().size(), 429u);
	EXPECT_EQ(information["texts"][1], "");
	EXPECT_EQ(field(201)["target"], 43);
	EXPECT_EQ(field(108)["length"], 4);
	// The streamed part is evaluated only when the expectation fails, so front() is never called
	// on an empty list.
	EXPECT_TRUE(lobby.errors().empty()) << lobby.errors().front().dump();
}

TEST_F(lobby_session_test, password_answers_by_type_and_where_they_may_go)
{
	struct row
	{
		const char *challenge;
		int allow; // LobbyAllowPlainPassword
		const char *salt;
		bool answered;
		// Whether the fixture accepts the answer. It is read only in rows where an answer is
		// expected.
		bool good;
	};
	// A salt whose first byte is the password's first character digests the empty text.
	const std::string first_salt = "50" + std::string(30, '0');
	// Type 2 is answered without permission, types 1 and 0 only with it, and type 5 is answered
	// but rejected. The salted row depends on 0x50 being the letter P, so a PASSWORD with another
	// first letter needs another salt.
	const row rows[] = {
		{"2", 0, nullptr, true, true},
		{"2", 0, first_salt.c_str(), true, true},
		{"1", 0, nullptr, false, false},
		{"0", 0, nullptr, false, false},
		{"1", 1, nullptr, true, true},
		{"0", 1, nullptr, true, true},
		{"5", 0, nullptr, true, false},
	};
	for (const row &r : rows)
	{
		SCOPED_TRACE(std::string("type ") + r.challenge + " allow " + std::to_string(r.allow));
		// Counts add up over the recorder's life, so a message from the previous row would satisfy
		// this row's wait.
		recorder.messages.clear();
		protocol_settings.lobby_allow_plain_password = r.allow;
		fake_lobby lobby;
		std::vector<std::string> arguments = {"--user", std::string("tester:") + PASSWORD + ":42", "--challenge", r.challenge};
		if (r.salt) arguments.insert(arguments.end(), {"--salt", r.salt});
		ASSERT_TRUE(lobby.start(arguments));
		const metaserver_login_data login = login_for("tester", PASSWORD);
		ASSERT_EQ(start_metaserver_connection(lobby.address().c_str(), message_recorder::handler, &login, &recorder), 1);
		// Waits for any of the three outcomes, so a wrong one shows up in the checks below and not
		// as a timeout.
		ASSERT_TRUE(pump_until([&] { return recorder.count(_room_list_message) || recorder.count(_connection_refused_bad_user_or_password) || recorder.count(_connection_refused_metaserver_not_supported); }));
		if (r.answered)
		{
			const nlohmann::json password = lobby.wait_for([](const nlohmann::json &x) { return x.value("event", "") == "password"; }, 5.0, idle_metaserver_session);
			ASSERT_FALSE(password.is_null());
			EXPECT_EQ(password["good"], r.good);
			EXPECT_EQ(recorder.count(r.good ? _room_list_message : _connection_refused_bad_user_or_password), 1);
		}
		else
		{
			EXPECT_EQ(recorder.count(_connection_refused_metaserver_not_supported), 1);
			idle_metaserver_session();
			// At least one, not exactly one: a closed session may report its closing again at
			// every pump.
			EXPECT_GE(recorder.count(_connection_closed_by_metaserver), 1);
			EXPECT_FALSE(lobby.wait_for([](const nlohmann::json &x) { return x.value("event", "") == "closed"; }, 5.0, idle_metaserver_session).is_null());
			// The refusal has to come before anything is sent, so the fixture must have seen no
			// packet 109.
			EXPECT_EQ(lobby.count_in(109), 0);
		}
		if (std::string(r.challenge) == "5") { EXPECT_TRUE(log_has("Unknown authentication type: 5")); }
		disconnect_from_metaserver();
	}
	// The log runs on through all the rows, so one search at the end covers every type of
	// challenge.
	EXPECT_EQ(log_text().find(PASSWORD), std::string::npos);
}

TEST_F(lobby_session_test, rooms_that_refuse_or_stay_silent_end_the_change)
{
	fake_lobby lobby;
	ASSERT_TRUE(lobby.start({"--user", std::string("tester:") + PASSWORD + ":42", "--room", "full", "--room", "silent", "--room", "drop", "--room", "normal"}));
	log_in(lobby);
	ASSERT_EQ(rooms.size(), 4u);

	EXPECT_EQ(change_to_room(rooms[0].host, rooms[0].port), 0);
	EXPECT_EQ(recorder.count(_connection_refused_room_full), 1);

	// The silent room: 5 s of a clock that moves 5 ms at every reading.
	stepping_clock::now = 0xffffe000u; // across the wrap as well
	stepping_clock::step = 5;
	// Installed for the silent room alone. At 5 ms a reading, the 5000 ms wait takes at least 1000
	// readings and hardly any real time.
	set_network_clock(stepping_clock::read);
	const uint32_t start = stepping_clock::now;
	EXPECT_EQ(change_to_room(rooms[1].host, rooms[1].port), 0);
	// The unsigned difference holds even past the wrap: 0x00000100 minus 0xffffe000 is 0x2100, or
	// 8448.
	const uint32_t waited = stepping_clock::now - start;
	EXPECT_GE(waited, 5000u);
	// The upper bound leaves room for loops that read the clock more than once.
	EXPECT_LT(waited, 11000u);
	set_network_clock(nullptr);

	EXPECT_EQ(change_to_room(rooms[2].host, rooms[2].port), 0);
	// Entering the last room shows that three failed changes leave the session able to try
	// another.
	enter_room(3);
	EXPECT_TRUE(metaserver_globals.connected_to_room);
}

TEST_F(lobby_session_test, deaths_in_and_out_of_a_room)
{
	{
		fake_lobby lobby;
		ASSERT_TRUE(lobby.start({"--user", std::string("tester:") + PASSWORD + ":42"}));
		log_in(lobby);
		lobby.send("drop");
		ASSERT_TRUE(pump_until([&] { return recorder.count(_connection_closed_by_metaserver) >= 1; }));
		idle_metaserver_session();
		idle_metaserver_session();
		// One report ended the wait and each of the two pumps adds another: outside a room, the
		// closing is repeated at every pump.
		EXPECT_GE(recorder.count(_connection_closed_by_metaserver), 3);
		EXPECT_EQ(recorder.count(_metaserver_room_went_down), 0);
	}
	recorder.messages.clear();
	{
		fake_lobby lobby;
		ASSERT_TRUE(lobby.start({"--user", std::string("tester:") + PASSWORD + ":42"}));
		log_in(lobby);
		enter_room(0);
		lobby.send("drop");
		ASSERT_TRUE(pump_until([&] { return recorder.count(_metaserver_room_went_down) >= 1; }));
		idle_metaserver_session();
		idle_metaserver_session();
		// Inside a room the loss is reported once, and the two further pumps must not repeat it.
		EXPECT_EQ(recorder.count(_metaserver_room_went_down), 1);
		EXPECT_FALSE(metaserver_globals.connected_to_room);
	}
}

TEST_F(lobby_session_test, keepalives_after_180_s_and_answered_at_once)
{
	fake_lobby lobby;
	ASSERT_TRUE(lobby.start({"--user", std::string("tester:") + PASSWORD + ":42"}));
	log_in(lobby);
	enter_room(0);
	ASSERT_FALSE(lobby.wait_packet("in", 103, idle_metaserver_session).is_null());

	// With the clock standing still, the time of the last send can be compared exactly with the
	// row's now.
	stepping_clock::step = 0;
	set_network_clock(stepping_clock::read);
	struct row
	{
		uint32_t last_send;
		uint32_t now;
		bool sent;
	};
	// The interval must exceed 180000, so 180001 is the first to send. In the last two rows the
	// sum wraps, 0xfffff000 + 180000 becoming 175904, and the unsigned difference is still 180000.
	const row rows[] = {
		{5000, 5000 + 180000, false},
		{5000, 5000 + 180001, true},
		{0xfffff000u, 0xfffff000u + 180000u, false},
		{0xfffff000u, 0xfffff000u + 180001u, true},
	};
	for (const row &r : rows)
	{
		const int before = lobby.count_in(202);
		metaserver_globals.ticks_at_last_send = r.last_send;
		stepping_clock::now = r.now;
		send_keepalive_to_metaserver();
		if (r.sent)
		{
			// The fixture answers it, the client answers that at once, and
			// the fixture leaves it there: two keepalives in.
			ASSERT_TRUE(pump_until([&] { return lobby.count_in(202) == before + 2; }));
			EXPECT_EQ(metaserver_globals.ticks_at_last_send, r.now);
		}
		else
		{
			// A full update as a marker: nothing went out before it.
			request_full_update_from_metaserver();
			ASSERT_FALSE(lobby.wait_packet("in", 110, idle_metaserver_session).is_null());
			// One connection keeps its order, so a keepalive sent before the marker would have
			// been counted by now.
			EXPECT_EQ(lobby.count_in(202), before);
		}
	}
	// A keepalive from the service is answered at once, whatever the clock.
	metaserver_globals.ticks_at_last_send = stepping_clock::now;
	const int before = lobby.count_in(202);
	// No time has passed since the last send, so the interval cannot account for the keepalive
	// that follows.
	lobby.send("keepalive");
	ASSERT_TRUE(pump_until([&] { return lobby.count_in(202) == before + 1; }));
	request_full_update_from_metaserver();
	ASSERT_FALSE(lobby.wait_packet("in", 110, idle_metaserver_session).is_null());
	EXPECT_EQ(lobby.count_in(202), before + 1);
	EXPECT_TRUE(lobby.errors().empty());
}

TEST_F(lobby_session_test, listening_again_drops_what_came_while_deaf)
{
	fake_lobby lobby;
	ASSERT_TRUE(lobby.start({"--user", std::string("tester:") + PASSWORD + ":42"}));
	log_in(lobby);
	enter_room(0);
	// The room's own greeting has to be in before the client goes deaf, or the count at the end
	// could not tell it from the dropped packets.
	ASSERT_TRUE(pump_until([&] { return recorder.count(_message_of_the_day_message) == 1; }));
	set_player_deafness(true);
	// Nothing is pumped during this wait, so set_player_deafness itself must have sent the packet.
	const nlohmann::json deaf = lobby.wait_packet("in", 107, nullptr);
	ASSERT_FALSE(deaf.is_null());
	EXPECT_EQ(deaf["fields"]["mode"], 1);

	// Two packets arrive while nobody pumps: the endpoint alone takes them in.
	lobby.send("packet 10 " + std::string("4869") + "00");
	lobby.send("packet 10 " + std::string("4869") + "00");
	// One control event for each of the two commands, so both have been carried out before the
	// queue is looked at.
	ASSERT_TRUE(lobby.wait_for([](const nlohmann::json &r) { return r.value("event", "") == "control"; }, 5.0, nullptr).is_object());
	ASSERT_TRUE(lobby.wait_for([](const nlohmann::json &r) { return r.value("event", "") == "control"; }, 5.0, nullptr).is_object());
	ASSERT_TRUE(pump_until_queued(64));
	set_player_deafness(false);
	EXPECT_EQ(lobby.wait_packet("in", 107, nullptr)["fields"]["mode"], 0);
	// Would deliver anything still queued. The count staying at 1 shows that both packets were
	// thrown away.
	idle_metaserver_session();
	EXPECT_EQ(recorder.count(_message_of_the_day_message), 1);
}

} // namespace

namespace
{

class lobby_stream_test : public lobby_session_test
{
protected:
	raw_lobby raw;
	void connect_raw(void)
	{
		ASSERT_NE(raw.port, 0);
		const metaserver_login_data login = login_for("tester", PASSWORD);
		ASSERT_EQ(start_metaserver_connection(raw.address().c_str(), message_recorder::handler, &login, &recorder), 1);
		// The client's start returns before the connection is accepted, so both ends can run in
		// this one thread.
		ASSERT_TRUE(raw.accept_client());
	}
};

TEST_F(lobby_stream_test, confirmation_stops_the_pump_for_that_pass)
{
	connect_raw();
	std::vector<uint8_t> bytes = server_message(_login_successful_msg, "in");
	const std::vector<uint8_t> motd = wire(_message_of_the_day_packet, {'H', 'i', 0});
	bytes.insert(bytes.end(), motd.begin(), motd.end());
	ASSERT_TRUE(raw.write_all(bytes));
	// Both packets must be queued before the first pump. Otherwise the second could be missing
	// only because it had not arrived yet.
	ASSERT_TRUE(pump_until_queued(int32_t(bytes.size())));
	idle_metaserver_session();
	EXPECT_EQ(recorder.count(_connection_established), 1);
	EXPECT_EQ(recorder.count(_message_of_the_day_message), 0);
	idle_metaserver_session();
	EXPECT_EQ(recorder.count(_message_of_the_day_message), 1);
	// An unknown code passes its text on as a bounded copy.
	ASSERT_TRUE(raw.write_all(server_message(99, std::string(300, 'x'))));
	ASSERT_TRUE(pump_until([&] { return recorder.count(_unknown_text_message) == 1; }));
	// The text of 300 characters must be cut to the limit.
	EXPECT_EQ(recorder.last(_unknown_text_message)->length, MAXIMUM_METASERVER_TEXT);
}

TEST_F(lobby_stream_test, unframable_lengths_close_the_connection)
{
	// 7 is shorter than the 8-byte header, 16384 is too long, and -1 goes out as 0xffffffff.
	for (int32_t length : {7, 16384, -1})
	{
		SCOPED_TRACE(length);
		recorder.messages.clear();
		raw_lobby fresh;
		// Every round gets a new listener and peer. The used ones move into fresh and go out of
		// scope with it.
		std::swap(raw.listener, fresh.listener);
		std::swap(raw.port, fresh.port);
		std::swap(raw.peer, fresh.peer);
		connect_raw();
		std::vector<uint8_t> bytes = wire(_keepalive_packet, {});
		// Only the length at bytes 4 to 7 is replaced, so nothing else in the packet can be the
		// cause of the closing.
		store_be32(bytes.data() + 4, uint32_t(length));
		ASSERT_TRUE(raw.write_all(bytes));
		ASSERT_TRUE(pump_until([&] { return recorder.count(_connection_closed_by_metaserver) > 0; }));
		EXPECT_TRUE(metaserver_globals.closing);
		disconnect_from_metaserver();
	}
}

TEST_F(lobby_stream_test, a_flood_behind_a_nearly_full_ring_drops_the_oldest_packets)
{
	connect_raw();
	// 16000 bytes of 100-byte packets behind a ring holding 16300 bytes of them.
	auto numbered = [](uint16_t number) {
		// 92 bytes of body and 8 of header make 100. The number at the front identifies the packet
		// later.
		std::vector<uint8_t> body(92, uint8_t(number));
		store_be16(body.data(), number);
		return wire(_room_broadcast_packet, body);
	};
	std::vector<uint8_t> bytes;
	uint16_t number = 0;
	// Gives 163 packets, numbered 0 to 162, so the flood below runs from 163 to 322.
	while (bytes.size() + 100 <= 16300)
	{
		const std::vector<uint8_t> one = numbered(number++);
		bytes.insert(bytes.end(), one.begin(), one.end());
	}
	ASSERT_TRUE(raw.write_all(bytes));
	ASSERT_TRUE(pump_until_queued(int32_t(bytes.size())));
	std::vector<uint8_t> flood;
	const uint16_t first_of_flood = number;
	while (flood.size() + 100 <= 16000)
	{
		const std::vector<uint8_t> one = numbered(number++);
		flood.insert(flood.end(), one.begin(), one.end());
	}
	// 512 is no multiple of 100, so chunks end in the middle of packets and the ring has to drop
	// whole packets while the newest is still incomplete.
	for (size_t at = 0; at < flood.size(); at += 512)
	{
		const std::vector<uint8_t> chunk(flood.begin() + long(at), flood.begin() + long(std::min(flood.size(), at + 512)));
		ASSERT_TRUE(raw.write_all(chunk));
		ASSERT_TRUE(pump_until_queued(1)); // the endpoint takes what fits
		ASSERT_LT(circular_buffer_size(&metaserver_globals.buffer), MAXIMUM_METASERVER_BUFFER_SIZE);
	}
	// Number 322 is the last one sent. The size is tested first because load_be16 reads two bytes.
	ASSERT_TRUE(pump_until([&] { return !recorder.messages.empty() && recorder.messages.back().data.size() >= 2 && load_be16(recorder.messages.back().data.data()) == number - 1; }));
	EXPECT_FALSE(metaserver_globals.closing);
	// What arrived last is whole and in order; the oldest made room.
	uint16_t previous = 0;
	// The first number has nothing to be compared with, and it may be 0, which is not greater than
	// the initial previous.
	bool first = true;
	for (const message_recorder::message &m : recorder.messages)
	{
		ASSERT_EQ(m.number, _broadcast_message);
		ASSERT_EQ(m.length, 92);
		const uint16_t got = load_be16(m.data.data());
		// Gaps are allowed, since packets may be dropped, but repeats and changes of order are
		// not.
		if (!first) { EXPECT_GT(got, previous); }
		previous = got;
		first = false;
	}
	EXPECT_LT(load_be16(recorder.messages.front().data.data()), first_of_flood + 1);
	EXPECT_GT(recorder.messages.size(), 100u);
}

} // namespace
