/*
 * Runs the connection manager over loopback sockets and judges it by what it hands to a recording
 * sink. SetUp installs the sink, opens a listener for the host's game and reads back its port; raw
 * peers or a client endpoint then connect to that port. The tests drive the host by calling pump
 * inside wait_until until the record shows the expected players, bytes or closes. The sink
 * callbacks are plain functions, so they reach the running test's record through sink_record,
 * which must be set before the sink is installed.
 */
#include "network_test_support.h"

#include <cerrno>
#include <map>
#include <vector>

#include "connection_manager.h"

namespace
{

// Two games of one process: the host's and a client's, told apart by pointer.
net_game_data *const host_game = reinterpret_cast<net_game_data *>(0x1000);
// Made-up addresses with no object behind them: they may be compared but not read through.
net_game_data *const client_game = reinterpret_cast<net_game_data *>(0x2000);

// A sink that records what the connection manager hands over.
struct recording_sink
{
	Endpoint *listener = nullptr;
	// Ids count up from 1, so none meets the -1 that stands for an unknown endpoint and for the
	// client's queue.
	int16_t next_player_id = 1;
	std::map<Endpoint *, int16_t> players;
	std::map<int16_t, std::string> incoming; // by player id, -1 for the client's queue
	size_t queue_room = 1 << 20;
	struct closed
	{
		net_game_data *game;
		int16_t player_id;
		bool send_delete_packet;
		// What send_packet returned when it was called from inside the close callback.
		int32_t send_result;
	};
	std::vector<closed> closes;
	bool listener_gone = false;
};

recording_sink *sink_record = nullptr;

// All or nothing: bytes that do not fit whole are refused and the queue stays as it was. With room
// for 10 and "abc" queued, 100 more would make 103, so the answer is false.
bool sink_append(net_game_data *game, int16_t player_id, const void *bytes, int32_t length)
{
	std::string &queue = sink_record->incoming[game == client_game ? int16_t(-1) : player_id];
	if (queue.size() + size_t(length) > sink_record->queue_room) return false;
	queue.append(static_cast<const char *>(bytes), size_t(length));
	return true;
}
bool sink_is_host(net_game_data *game)
{
	return game == host_game;
}
Endpoint *sink_listener(net_game_data *)
{
	return sink_record->listener;
}
void sink_add_player(net_game_data *, Endpoint *endpoint)
{
	sink_record->players[endpoint] = sink_record->next_player_id++;
}
int16_t sink_player_id(net_game_data *, Endpoint *endpoint)
{
	auto found = sink_record->players.find(endpoint);
	return found == sink_record->players.end() ? int16_t(-1) : found->second;
}
// Tries a send first, while the endpoint is still among the players, then records the close and
// forgets the player. Erasing an endpoint that was never added, such as the client's, does
// nothing.
void sink_closed(net_game_data *game, int16_t player_id, Endpoint *endpoint, bool send_delete_packet)
{
	// Sending on a connection that is closing takes nothing.
	const int32_t result = send_packet(endpoint, "late", 4, 0);
	sink_record->closes.push_back({game, player_id, send_delete_packet, result});
	sink_record->players.erase(endpoint);
}
void sink_listener_closed(net_game_data *)
{
	sink_record->listener_gone = true;
	// Cleared so that TearDown does not close the listener a second time.
	sink_record->listener = nullptr;
}

// Filled by position, so the functions must stand in the order of connection_sink's members.
const connection_sink test_sink = {sink_append, sink_is_host, sink_listener, sink_add_player, sink_player_id, sink_closed, sink_listener_closed};

class connection_manager : public network_test
{
protected:
	void SetUp() override
	{
		network_test::SetUp();
		sink_record = &record;
		set_connection_sink(&test_sink);
		initialize_connection_manager();
		set_send_delete_packets(true);
		listen_config = make_config(tcp_config_string("127.0.0.1", 0));
		// Starts as a value other than kNMNoError, so an open that leaves it unwritten fails the
		// check below.
		NMErr error = -1;
		record.listener = open_connection(host_game, listen_config, kOpenListen, &error);
		ASSERT_EQ(error, kNMNoError);
		ASSERT_NE(record.listener, nullptr);
		EXPECT_TRUE(allow_connection_status());
		// The configuration asks for port 0, which lets the system pick a free one; the peers need
		// the real number.
		port = endpoint_stream_port(record.listener);
	}
	// The listener is closed while the sink is still installed, because closing it calls back into
	// sink_listener_closed.
	void TearDown() override
	{
		if (record.listener) close_connection(record.listener, true);
		for (int peer : peers) close(peer);
		ProtocolDisposeConfig(listen_config);
		set_connection_sink(nullptr);
		network_test::TearDown();
	}
	int connect_peer(void)
	{
		const int peer = raw_connect(port);
		peers.push_back(peer);
		return peer;
	}
	void pump(void) { idle_endpoints(host_game); }
	// True only for a reset. An orderly close makes recv return 0 and does not count, and waiting
	// bytes give false but lose one byte to the read.
	bool was_reset(int peer)
	{
		if (!wait_readable(peer, 0)) return false;
		char byte;
		return recv(peer, &byte, 1, 0) == -1 && errno == ECONNRESET;
	}

	recording_sink record;
	ProtocolConfig *listen_config = nullptr;
	uint16_t port = 0;
	std::vector<int> peers;
};

// Four players leave 3 connections, one fewer than the players. Forty give 15 and not 39, so an
// upper limit applies as well.
TEST_F(connection_manager, a_four_player_game_takes_three_connections)
{
	set_game_maximum_players(4);
	EXPECT_EQ(get_maximum_number_of_connections(), 3);
	for (int index = 0; index < 3; ++index)
	{
		connect_peer();
		// Each peer is accepted before the next one connects, so the fourth is certain to be the
		// one too many.
		ASSERT_TRUE(wait_until([&] { return record.players.size() == size_t(index + 1); }, [&] { pump(); }));
	}
	const int fourth = connect_peer();
	EXPECT_TRUE(wait_until([&] { return was_reset(fourth); }, [&] { pump(); }));
	EXPECT_EQ(record.players.size(), 3u);
	EXPECT_EQ(used_client_context_count(), 3);
	set_game_maximum_players(40);
	EXPECT_EQ(get_maximum_number_of_connections(), 15);
}

TEST_F(connection_manager, connections_not_allowed_are_refused)
{
	set_allow_connection_status(false);
	const int peer = connect_peer();
	// The peer's own connect succeeds, so the refusal shows only afterwards, as a reset once the
	// manager has been pumped.
	EXPECT_TRUE(wait_until([&] { return was_reset(peer); }, [&] { pump(); }));
	EXPECT_TRUE(record.players.empty());
	EXPECT_EQ(used_client_context_count(), 0);
}

TEST_F(connection_manager, bytes_reach_the_players_queue_and_an_overflow_closes_the_connection)
{
	const int peer = connect_peer();
	ASSERT_TRUE(wait_until([&] { return record.players.size() == 1; }, [&] { pump(); }));
	const int16_t id = record.players.begin()->second;
	ASSERT_EQ(send(peer, "abc", 3, 0), 3);
	ASSERT_TRUE(wait_until([&] { return record.incoming[id] == "abc"; }, [&] { pump(); }));

	// Lowered only after "abc" has arrived: 3 of the 10 bytes are taken, so the 100 that follow
	// cannot all fit.
	record.queue_room = 10;
	std::string flood(100, 'z');
	ASSERT_EQ(send(peer, flood.data(), flood.size(), 0), ssize_t(flood.size()));
	ASSERT_TRUE(wait_until([&] { return !record.closes.empty(); }, [&] { pump(); }));
	EXPECT_EQ(record.closes[0].game, host_game);
	EXPECT_EQ(record.closes[0].player_id, id);
	EXPECT_TRUE(record.closes[0].send_delete_packet);
	EXPECT_EQ(record.closes[0].send_result, 0) << "a send while closing";
	EXPECT_TRUE(record.players.empty());
	EXPECT_EQ(used_client_context_count(), 0);
	EXPECT_TRUE(wait_until([&] { return was_reset(peer); }, [&] { pump(); }));
}

// Both ends live in this process, so one pump has to serve the host's and the client's endpoints.
TEST_F(connection_manager, a_client_and_its_host_talk_and_close)
{
	ProtocolConfig *config = create_config_for_internet(kTCPIPModuleType, "game", 0x7F000001, port);
	ASSERT_NE(config, nullptr);
	NMErr error = -1;
	Endpoint *client = open_connection(client_game, config, 0, &error);
	ProtocolDisposeConfig(config);
	ASSERT_EQ(error, kNMNoError);
	ASSERT_NE(client, nullptr);
	ASSERT_EQ(record.players.size(), 1u) << "accepted during the open";
	// No pump has run since the open, so the host must have accepted while open_connection was
	// still at work.
	Endpoint *accepted = record.players.begin()->first;
	const int16_t id = record.players.begin()->second;
	EXPECT_EQ(find_client_context(accepted)->player_id, id);

	EXPECT_EQ(send_packet(client, "up", 2, 0), 2);
	EXPECT_EQ(send_packet(accepted, "down", 4, 0), 4);
	// The host's bytes are filed under the player's id, the client's under -1.
	ASSERT_TRUE(wait_until([&] { return record.incoming[id] == "up" && record.incoming[-1] == "down"; }, [&] { pump(); }));

	set_send_delete_packets(false);
	close_connection(accepted, true);
	ASSERT_EQ(record.closes.size(), 1u);
	EXPECT_FALSE(record.closes[0].send_delete_packet);
	close_connection(accepted, true); // already closed: left alone
	// The repeated close adds no record, so the second one can only come from the client's end
	// noticing that the host has gone.
	ASSERT_TRUE(wait_until([&] { return record.closes.size() == 2; }, [&] { pump(); }));
	EXPECT_EQ(record.closes[1].game, client_game);
	EXPECT_EQ(record.closes[1].player_id, -1);
	EXPECT_EQ(used_client_context_count(), 0);

	close_connection(record.listener, true);
	EXPECT_TRUE(record.listener_gone);
}

TEST_F(connection_manager, configurations_for_an_address_name_its_bytes_from_the_top)
{
	ProtocolConfig *config = create_config_for_internet(kTCPIPModuleType, "Alpha", 0x0A000001, 6000);
	ASSERT_NE(config, nullptr);
	char string[1024];
	ASSERT_EQ(ProtocolGetConfigString(config, string, sizeof(string)), kNMNoError);
	EXPECT_EQ(std::string(string), "type=1231971700\tversion=256\tgameID=1986094444\tgameName=Alpha\tmode=2\tIPaddr=10.0.0.1\tIPport=6000");
	ProtocolDisposeConfig(config);
	// A tab separates the fields of a configuration string, so this name would smuggle in a second
	// IPaddr; the whole configuration is refused.
	EXPECT_EQ(create_config_for_internet(kTCPIPModuleType, "a\tIPaddr=6.6.6.6", 0x0A000001, 6000), nullptr);
	EXPECT_EQ(create_config_for_internet(make_tag("Xnet"), "x", 1, 1), nullptr);

	char name[64];
	NMType type = 0;
	EXPECT_TRUE(net_get_indexed_protocol_name(0, name, &type));
	EXPECT_STREQ(name, "TCP/IP (Internet)");
	EXPECT_EQ(type, kTCPIPModuleType);
	EXPECT_FALSE(net_get_indexed_protocol_name(1, name, &type));
}

} // namespace
