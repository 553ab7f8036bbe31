/*
 * Tests the network game library from two sides. The peers tests run each machine as its own
 * net_peer process, send it text commands and compare the lines it prints, so real connections
 * carry the traffic. The later tests call the library inside this process: one feeds join requests
 * straight into a host record's queues, and the others join a listener that never answers while a
 * fake clock supplies the time. Those joins report through a progress callback that shares
 * file-level variables with the tests, so each test sets or clears them before it relies on them.
 */
#include "net_game_test_support.h"
#include "peer_process.h"

#include <algorithm>
#include <fstream>
#include <memory>

namespace
{

class peers : public network_test
{
protected:
	// Returns only after the "ready" wait, which net_peer prints once net_enter is done, so
	// commands sent afterwards find a game record.
	peer_process &start(const std::string &name)
	{
		processes.push_back(std::make_unique<peer_process>(folder / name));
		EXPECT_EQ(processes.back()->expect("ready"), "ready") << name;
		return *processes.back();
	}

	// A host process; its port.
	std::string host_game(peer_process &host, const std::string &password = "-")
	{
		// net_peer turns "-" into an empty password, so the default hosts an open game.
		host.send("host " + password);
		const std::string line = host.expect("port ");
		EXPECT_FALSE(line.empty());
		// Drops the five characters of "port ", so "port 4000" gives "4000", ready to paste into a
		// join command.
		return line.substr(5);
	}

	// Held by pointer so that the references start() hands out stay valid when a later start()
	// makes the vector grow.
	std::vector<std::unique_ptr<peer_process>> processes;
};

TEST_F(peers, players_join_in_order_hear_of_each_other_and_ids_are_never_reused)
{
	peer_process &host = start("host");
	const std::string port = host_game(host);
	peer_process &a = start("a");
	peer_process &b = start("b");
	peer_process &c = start("c");
	// Each join is confirmed before the next is sent, which fixes the order of the ids; the host's
	// own player already holds 0.
	a.send("join " + port + " alpha -");
	EXPECT_EQ(a.expect("joined"), "joined 1");
	b.send("join " + port + " bravo -");
	EXPECT_EQ(b.expect("joined"), "joined 2");
	c.send("join " + port + " charlie -");
	EXPECT_EQ(c.expect("joined"), "joined 3");

	// The newcomer hears of the host, of itself (added), then of itself again (changed).
	EXPECT_EQ(a.expect("added 0"), "added 0 host 16");
	// The last number is the first byte of the player's data: net_peer fills a joiner's record
	// with 0x20, hence 32, and the host's with 0x10, hence 16.
	EXPECT_EQ(a.expect("added 1"), "added 1 alpha 32");
	EXPECT_EQ(a.expect("changed 1"), "changed 1 32");
	// Everyone hears of the later ones, the host's own player too.
	EXPECT_EQ(a.expect("added 3"), "added 3 charlie 32");
	EXPECT_EQ(host.expect("added 3"), "added 3 charlie 32");

	c.send("exit");
	EXPECT_EQ(c.expect("exited"), "exited");
	EXPECT_EQ(a.expect("deleted 3"), "deleted 3");
	EXPECT_EQ(b.expect("deleted 3"), "deleted 3");
	EXPECT_EQ(host.expect("deleted 3"), "deleted 3");
	// Started only after all three remaining machines have reported the deletion, so id 3 is free
	// by then and could be handed out again if the host reused ids.
	peer_process &d = start("d");
	d.send("join " + port + " delta -");
	EXPECT_EQ(d.expect("joined"), "joined 4") << "id 3 is not reused";
	d.send("players");
	EXPECT_EQ(d.expect("players"), "players 0 1 2 4");

	// The host deletes a player: it leaves every list and hears it has left.
	host.send("delete 2");
	EXPECT_EQ(host.expect("deleted-ok"), "deleted-ok");
	EXPECT_EQ(b.expect("left"), "left");
	EXPECT_EQ(a.expect("deleted 2"), "deleted 2");
}

TEST_F(peers, passwords_are_asked_for_and_checked)
{
	peer_process &host = start("host");
	const std::string port = host_game(host, "secret");
	peer_process &a = start("a");
	a.send("join " + port + " alpha -");
	// Waiting for the bare "join" matches a success as well as a failure, so the comparison sees
	// whichever answer came.
	EXPECT_EQ(a.expect("join"), "join failed: password needed");
	a.send("join " + port + " alpha wrong");
	EXPECT_EQ(a.expect("join"), "join failed: wrong password");
	a.send("join " + port + " alpha secret");
	// The two refusals used up ids 1 and 2.
	EXPECT_EQ(a.expect("join"), "joined 3") << "each refused connection took an id";
}

TEST_F(peers, once_id_253_is_given_the_host_refuses_every_connection)
{
	peer_process &host = start("host");
	const std::string port = host_game(host);
	host.send("preset-id 253");
	// The answer shows that next_player_id has been set before a connects.
	EXPECT_EQ(host.expect("preset"), "preset");
	peer_process &a = start("a");
	a.send("join " + port + " alpha -");
	EXPECT_EQ(a.expect("join"), "joined 253");
	peer_process &b = start("b");
	b.send("join " + port + " bravo -");
	EXPECT_EQ(b.expect("join"), "join failed: no connection (-4994)");
	EXPECT_NE(host.log().find("refusing a connection: no player id or place is left for it"), std::string::npos);
}

TEST_F(peers, players_change_only_their_own_records_and_game_data_stays_within_480_bytes)
{
	peer_process &host = start("host");
	const std::string port = host_game(host);
	peer_process &a = start("a");
	peer_process &b = start("b");
	a.send("join " + port + " alpha -");
	EXPECT_EQ(a.expect("joined"), "joined 1");
	b.send("join " + port + " bravo -");
	EXPECT_EQ(b.expect("joined"), "joined 2");

	// The ignored request and the refused change go first. Once b sees the valid change that
	// follows them, the host has already dealt with both, so the log can be searched without a
	// further wait.
	a.send("repeat-join");
	a.send("set-data 2 7");
	a.send("set-data 1 9");
	EXPECT_EQ(b.expect("changed 1"), "changed 1 9");
	EXPECT_EQ(host.expect("changed 1"), "changed 1 9");
	// The host, unlike player 1, may change another player's record.
	host.send("set-data 2 5");
	EXPECT_EQ(b.expect("changed 2"), "changed 2 5");
	EXPECT_EQ(a.expect("changed 2"), "changed 2 5");
	EXPECT_FALSE(b.saw("changed 2 7")) << "another player's record is not changed";
	const std::string log = host.log();
	EXPECT_NE(log.find("ignoring a repeated join request from player 1"), std::string::npos);
	EXPECT_NE(log.find("refused player 1's change of player 2's data"), std::string::npos);

	// Built by hand because the point is the host's own length check. The oversized packet goes
	// first: had it been passed on, the next "gamedata" line would read 481 instead of 480.
	a.send("raw-game-data 481");
	a.send("game-data 480");
	EXPECT_EQ(b.expect("gamedata"), "gamedata 480");
	EXPECT_EQ(a.expect("gamedata"), "gamedata 480");
	EXPECT_NE(host.log().find("ignoring game data of 481 bytes"), std::string::npos);
}

// ---------------------------------------------------------------- admission in this process

// The ids a client learns of from the new-player packets it is sent, in the
// order its list takes them (a player heard of again stays where it is).
std::vector<int16_t> ids_heard_of(const std::vector<std::vector<uint8_t>> &packets)
{
	std::vector<int16_t> ids;
	// Taken by copy, since the byte swap below rewrites the packet in place.
	for (std::vector<uint8_t> packet : packets)
	{
		// Must come before packet_what, which reads fields in native order.
		byteswap_packet_norm(nullptr, packet.data(), false);
		if (packet_what(packet.data()) != library_what(_new_player_packet)) continue;
		int16_t id;
		uint16_t flags;
		char name[NET_NAME_LENGTH];
		const uint8_t *data;
		int32_t length;
		if (!parse_new_player_packet(packet.data(), &id, &flags, name, &data, &length)) continue;
		if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
	}
	return ids;
}

class admission : public network_test
{
};

TEST_F(admission, players_admitted_out_of_connection_order_are_listed_alike_everywhere)
{
	// Players 1 and 2 are connected; 2's join request is handled first.
	net_game_data *game = make_host_record({0});
	add_player_to_topology(game, "", nullptr, 1);
	add_player_to_topology(game, "", nullptr, 2);
	// make_host_record left this at 1, and ids 1 and 2 have just been taken by hand.
	game->server->next_player_id = 3;
	const uint8_t data[124] = {};
	for (int16_t id : {2, 1})
	{
		uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
		const int32_t length = build_join_request_packet(packet, kSendToServer, ("player " + std::to_string(id)).c_str(), "", data, 124);
		// The queues hold packets in network order, as they would arrive from a connection.
		byteswap_packet_norm(nullptr, packet, true);
		put(incoming_of(game, id), std::vector<uint8_t>(packet, packet + length));
		// Lets the host finish with player 2's request before player 1's is queued.
		for (int pass = 0; pass < 8; ++pass) net_process(game);
	}
	// The host's own player (logged in by the fixture, never announced to
	// itself) hears of the others as they are admitted; every list is the
	// host's player, then the order of admission.
	const std::vector<int16_t> admitted = {0, 2, 1};
	// The 0 is put in by hand because the announced list lacks the host's own player.
	std::vector<int16_t> host_list = {0};
	for (int16_t index = 0; index < game->client.game_desc.player_count; ++index) host_list.push_back(game->client.game_desc.players[index].player_id);
	EXPECT_EQ(host_list, admitted);
	for (int16_t id : {1, 2}) EXPECT_EQ(ids_heard_of(drain(outgoing_of(game, id))), admitted) << "player " << id;
	net_exit(game);
}

// ---------------------------------------------------------------- joining in this process on the fake clock

std::vector<std::pair<int16_t, int32_t>> progress_calls;
bool cancel_on_idle = false;

// Answering true to an idle call is what cancels a join; other verbs always get false.
bool record_progress(int16_t verb, const char *, int32_t value)
{
	progress_calls.push_back({verb, value});
	return verb == _idle_progress_dialog && cancel_on_idle;
}

class joining : public network_test
{
protected:
	void SetUp() override
	{
		network_test::SetUp();
		// A host that takes the connection (in its backlog) and never answers.
		silent = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in address = loopback_address(0);
		bind(silent, reinterpret_cast<sockaddr *>(&address), sizeof(address));
		listen(silent, 4);
		socklen_t length = sizeof(address);
		// The address was bound with port 0, so the port the system picked has to be read back
		// before the config can name it.
		getsockname(silent, reinterpret_cast<sockaddr *>(&address), &length);
		config = make_config(tcp_config_string("127.0.0.1:" + std::to_string(ntohs(address.sin_port)), 0));
		game = net_enter(_orvane_service_provider, 16384, 16384, delivered_packets::handler, swap_game_packet_header, 124, record_progress,
			delivered_packets::message, nullptr, nullptr);
		progress_calls.clear();
	}
	void TearDown() override
	{
		// The game goes first, while the config and the listening socket it joined with still
		// exist.
		net_exit(game);
		ProtocolDisposeConfig(config);
		close(silent);
		network_test::TearDown();
	}
	int silent = -1;
	ProtocolConfig *config = nullptr;
	net_game_data *game = nullptr;
};

TEST_F(joining, a_join_nobody_answers_fails_after_fifteen_seconds_with_the_bar_moving)
{
	fake_network_clock::install(1000, 250);
	// With cancelling off, only the timeout can end the join.
	cancel_on_idle = false;
	char reason[NET_REFUSAL_TEXT_SIZE] = "";
	uint8_t data[124] = {};
	EXPECT_FALSE(join_game(game, config, "me", "", data, 124, reason, false));
	EXPECT_STREQ(reason, "timed out");
	// An assertion that stops the test, because front() and back() need a non-empty vector.
	ASSERT_FALSE(progress_calls.empty());
	EXPECT_EQ(progress_calls.front().first, _open_progress_bar_dialog);
	EXPECT_EQ(progress_calls.back().first, _close_progress_dialog);
	// Starts below zero so that a first bar value of 0 passes; equal values in a row pass too.
	int32_t last_bar = -1;
	for (const auto &[verb, value] : progress_calls)
	{
		if (verb != _set_progress_bar_dialog) continue;
		EXPECT_GE(value, last_bar);
		EXPECT_LE(value, 256);
		last_bar = value;
	}
	EXPECT_GT(last_bar, 200);
	EXPECT_EQ(game->client.endpoint, nullptr) << "the connection is closed";
	EXPECT_EQ(game->client.state, _client_idle);
}

TEST_F(joining, a_cancelled_join_says_so)
{
	fake_network_clock::install(1000, 250);
	cancel_on_idle = true;
	char reason[NET_REFUSAL_TEXT_SIZE] = "";
	uint8_t data[124] = {};
	EXPECT_FALSE(join_game(game, config, "me", "", data, 124, reason, false));
	EXPECT_STREQ(reason, "cancelled");
	// The flag outlives the test, so it is put back for whatever runs next.
	cancel_on_idle = false;
}

} // namespace
