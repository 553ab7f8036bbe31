/*
 * Drives the host's side of a network game on a fake clock: packets go into
 * handle_game_server_packet, and the relayed commands are read from player 1's outgoing queue. The
 * relay tests check stamps, filtering and the null commands an idle host sends. A stamp is the
 * time since the last start packet in 30ths of a second. The latency tests reuse the same fixture
 * but feed pongs by hand and look at ping_data. Server state and ping_data are globals, so SetUp
 * initializes the one and the latency tests clear the other.
 */
#include "net_game_test_support.h"

#include <cstring>

#include "command_verbs.h"
#include "game_packets.h"
#include "game_server.h"
#include "player_latency.h"

namespace
{

class relay : public network_test
{
protected:
	void SetUp() override
	{
		network_test::SetUp();
		fake_network_clock::install(1000, 0);
		game = make_host_record({0, 1, 2});
		game->byteswap_function = vael_packet_byteswapping;
		set_current_network_game(game);
		initialize_game_server_for_new_game();
	}
	void TearDown() override
	{
		// The global pointer is cleared first, so it does not refer to a record that net_exit has
		// already ended.
		set_current_network_game(nullptr);
		net_exit(game);
		network_test::TearDown();
	}

	// Sends the start command as player 0, the host. The moment of the call becomes tick 0, from
	// which later stamps are counted.
	void start_clock(void)
	{
		alignas(8) uint8_t packet[16];
		build_server_command_packet(packet, kSendToServer, _start_sending_null_commands);
		EXPECT_TRUE(handle_game_server_packet(packet, 10, kSendToServer, 0));
	}

	// Offers a command packet to the relay as the host's pump would.
	bool offer(int8_t verb, int8_t player_index, uint16_t from, int32_t size = 8, uint16_t to = kSendToServer, int32_t packet_size = -1)
	{
		alignas(8) uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE + 8] = {};
		// The time 12345 is a marker: the server has to replace it with its own stamp.
		const command_header command = {int16_t(size), verb, player_index, 12345};
		// By default the length is the 8-byte packet header plus the command, at least 16 in all.
		// Size 7 still gives 16, so only the size field is wrong there; packet_size makes length
		// and size disagree.
		const int32_t length = packet_size < 0 ? 8 + (size < 8 ? 8 : size) : packet_size;
		write_packet_header(packet, {_command_packet, uint16_t(length), uint8_t(to), 0, 0});
		memcpy(packet + 8, &command, sizeof(command));
		return handle_game_server_packet(packet, length, to, from);
	}

	// The commands relayed to player 1 since the last look, in machine order.
	std::vector<command_header> relayed(void)
	{
		net_process(game);
		std::vector<command_header> commands;
		for (std::vector<uint8_t> &packet : drain(outgoing_of(game, 1)))
		{
			vael_packet_byteswapping(packet.data(), false);
			EXPECT_EQ(packet_what(packet.data()), _command_packet);
			EXPECT_EQ(packet[4], kSendToAllPlayers);
			command_header command;
			memcpy(&command, packet.data() + 8, sizeof(command));
			commands.push_back(command);
		}
		return commands;
	}

	net_game_data *game = nullptr;
};

TEST_F(relay, commands_are_stamped_with_the_host_tick_and_their_sender)
{
	start_clock();
	// `after` counts milliseconds from start_clock, and the stamp is after * 30 / 1000 rounded
	// down: 999 gives 29, 1066 gives 31, 1067 gives 32.
	struct row
	{
		uint32_t after;
		int8_t verb;
		int8_t index;
		uint16_t from;
		int32_t stamp;
		int8_t relayed_index;
	};
	const row rows[] = {
		{999, 5, 2, 1, 29, 1}, // another player's index becomes the sender's
		{1000, 5, 0, 1, 30, 1},
		{1066, _command_drop_player, 2, 0, 31, 2}, // the host's drop keeps its index
		{1066, _command_drop_player, 2, 1, 31, 1}, // a client's drop does not
		{1067, 5, -1, 2, 32, 2},
	};
	const uint32_t start = fake_network_clock::now;
	for (const row &r : rows)
	{
		fake_network_clock::now = start + r.after;
		EXPECT_TRUE(offer(r.verb, r.index, r.from));
		const std::vector<command_header> commands = relayed();
		ASSERT_EQ(commands.size(), 1u) << r.after;
		EXPECT_EQ(commands[0].time, r.stamp) << r.after;
		EXPECT_EQ(commands[0].player_index, r.relayed_index) << r.after;
		EXPECT_EQ(server_globals.ticks_at_last_command, r.stamp);
	}
	// A second start puts the clock back to 0.
	start_clock();
	EXPECT_TRUE(offer(5, 0, 1));
	EXPECT_EQ(relayed()[0].time, 0);
}

// The return value says whether the packet is used up. False leaves it to another handler, as with
// the pong; true with nothing relayed means it was swallowed.
TEST_F(relay, only_packets_to_the_host_are_taken_and_pings_go_on)
{
	EXPECT_FALSE(offer(5, 0, 1, 8, 255)) << "not for the host";
	alignas(8) uint8_t packet[64];
	build_pong_packet(packet, packet);
	EXPECT_FALSE(handle_game_server_packet(packet, 12, kSendToServer, 1)) << "a pong is measured by its handler";
	build_configuration_packet(packet, kSendToServer, 0, 3, 0);
	EXPECT_TRUE(handle_game_server_packet(packet, 16, kSendToServer, 1)) << "consumed and dropped";
	EXPECT_TRUE(relayed().empty());
}

// The largest command, 4088 bytes, makes a packet of 4096 with its header. Refused commands return
// true as well, so the refusal shows in the empty queue and the log.
TEST_F(relay, commands_up_to_the_buffer_are_relayed_whole_and_oversized_ones_dropped)
{
	start_clock();
	EXPECT_TRUE(offer(5, 0, 1, 4088));
	std::vector<command_header> commands = relayed();
	ASSERT_EQ(commands.size(), 1u);
	EXPECT_EQ(commands[0].size, 4088);
	EXPECT_TRUE(offer(5, 0, 1, 100, kSendToServer, 8 + 99)) << "a size past messageLen - 8";
	EXPECT_TRUE(offer(5, 0, 1, 7)) << "a size below the header";
	EXPECT_TRUE(offer(-3, 0, 1, 8)) << "a verb outside 0..127";
	EXPECT_TRUE(relayed().empty());
	EXPECT_TRUE(log_has("dropping a command of size 100 from player 1"));
}

TEST_F(relay, an_idle_host_sends_null_commands_every_four_ticks_while_started)
{
	const uint32_t start = fake_network_clock::now;
	idle_game_server();
	EXPECT_TRUE(relayed().empty()) << "not started";
	start_clock();
	int nulls = 0;
	std::vector<int32_t> stamps;
	// A step of 33 ms is 0.99 ticks, so the clock gains at most one tick per idle and cannot jump
	// over a due one. Tick 4 is first seen at 165 ms (4.95), tick 8 at 297 ms (8.91).
	for (uint32_t ms = 0; ms <= 1000; ms += 33)
	{
		fake_network_clock::now = start + ms;
		idle_game_server();
		for (const command_header &command : relayed())
		{
			EXPECT_EQ(command.verb, _command_null);
			EXPECT_EQ(command.size, 8);
			EXPECT_EQ(command.player_index, -1);
			stamps.push_back(command.time);
			++nulls;
		}
	}
	ASSERT_FALSE(stamps.empty());
	EXPECT_EQ(stamps[0], 4) << "the first once the clock is 4 ticks past the last command";
	for (size_t index = 1; index < stamps.size(); ++index) EXPECT_EQ(stamps[index] - stamps[index - 1], 4);
	alignas(8) uint8_t stop[16];
	build_server_command_packet(stop, kSendToServer, _stop_sending_null_commands);
	handle_game_server_packet(stop, 10, kSendToServer, 0);
	fake_network_clock::now += 5000;
	idle_game_server();
	EXPECT_TRUE(relayed().empty()) << "none after the stop";
}

TEST_F(relay, stamps_rise_across_the_counters_wrap_and_after_forty_hours)
{
	// This is 256 ms before the 32-bit counter wraps, so the second step crosses zero. Elapsed
	// times of 100, 300, 600 and 1600 ms give stamps 3, 9, 18 and 48.
	fake_network_clock::now = 0xFFFFFF00u;
	start_clock();
	int32_t last = -1;
	for (uint32_t step : {100u, 200u, 300u, 1000u})
	{
		fake_network_clock::now += step;
		EXPECT_TRUE(offer(5, 0, 1));
		const int32_t stamp = relayed()[0].time;
		EXPECT_GT(stamp, last);
		last = stamp;
	}
	// Elapsed is now 144001600 ms; times 30 that is 4320048000, more than 32 bits hold. The
	// expected stamp is 4320048.
	fake_network_clock::now += 40u * 3600u * 1000u;
	EXPECT_TRUE(offer(5, 0, 1));
	EXPECT_EQ(relayed()[0].time, int32_t((uint64_t(1600 + 40ull * 3600 * 1000) * 30) / 1000)) << "the product in 64 bits";
}

class latency : public relay
{
};

// A pong from `from` answering a ping stamped `sent`, as the host's pump hands it over.
void pong(uint8_t from, uint32_t sent)
{
	alignas(8) uint8_t ping[16] = {};
	store_native32(ping + 8, sent);
	alignas(8) uint8_t packet[16];
	build_pong_packet(packet, ping);
	// handle_ping_packet takes no sender argument, so the player goes into byte 5 of the header.
	packet[5] = from;
	handle_ping_packet(packet);
}

TEST_F(latency, answers_are_smoothed_and_silence_makes_them_unknown)
{
	// The library's list of announced players on the host: 0, 1, 2.
	game->client.game_desc.player_count = 3;
	for (int16_t id = 0; id < 3; ++id) game->client.game_desc.players[id].player_id = id;
	ping_data = {};
	for (uint16_t &entry : ping_data.latency) entry = UNKNOWN_LATENCY;
	const uint32_t start = fake_network_clock::now = 50000;
	const uint32_t samples[] = {100, 200, 200};
	// The first answer is taken as it is, later ones count for a quarter: (3 * 100 + 200) / 4 is
	// 125, then (3 * 125 + 200) / 4 is 143, rounded down.
	const uint16_t expected[] = {100, 125, 143};
	for (int index = 0; index < 3; ++index)
	{
		fake_network_clock::now = start + uint32_t(index) * 1001 + 1001;
		idle_ping();
		const uint32_t sent = ping_data.last_ping_time;
		fake_network_clock::now = sent + samples[index];
		pong(1, sent);
		EXPECT_EQ(ping_data.latency[1], expected[index]) << index;
	}
	EXPECT_EQ(get_player_latency(1), 143);
	EXPECT_EQ(get_player_latency(0), UNKNOWN_LATENCY) << "the host's own entry is never measured";
	EXPECT_EQ(get_player_latency(7), -1);
	pong(0, ping_data.last_ping_time);
	EXPECT_EQ(ping_data.latency[0], UNKNOWN_LATENCY);

	// An answer to a ping sent before the previous answer was taken is dropped.
	const uint32_t old_ping = ping_data.last_ping_time - 1001;
	pong(1, old_ping);
	EXPECT_EQ(ping_data.latency[1], 143);
	// No answer for more than 3999 ms: unknown at the next ping; the next answer is taken as it is.
	fake_network_clock::now = ping_data.last_pong_time[1] + 4000;
	idle_ping();
	EXPECT_EQ(ping_data.latency[1], UNKNOWN_LATENCY);
	fake_network_clock::now += 300;
	// Smoothed into the old 143 this would give 182, so 300 shows that the average starts over.
	pong(1, ping_data.last_ping_time);
	EXPECT_EQ(ping_data.latency[1], 300);
}

TEST_F(latency, the_counters_wrap_between_ping_and_pong)
{
	game->client.game_desc.player_count = 2;
	game->client.game_desc.players[1].player_id = 1;
	ping_data = {};
	for (uint16_t &entry : ping_data.latency) entry = UNKNOWN_LATENCY;
	fake_network_clock::now = 0xFFFFFFF0u;
	// Both times lie 4080 ms back, so a ping is due. It leaves at 0xFFFFFFF0 and is answered at
	// 0x40; unsigned subtraction still gives 80.
	ping_data.last_ping_time = 0xFFFFF000u;
	ping_data.last_pong_time[1] = 0xFFFFF000u;
	idle_ping();
	const uint32_t sent = ping_data.last_ping_time;
	fake_network_clock::now = sent + 80; // past zero
	pong(1, sent);
	EXPECT_EQ(ping_data.latency[1], 80);
}

} // namespace
