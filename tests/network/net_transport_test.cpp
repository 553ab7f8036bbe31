/*
 * Checks how the transport moves packets between its circular queues, what it refuses and when it
 * drops a player. The tests place bytes in a host's or client's queues, pump with net_process and
 * then look at the outgoing queues, the player table, the log and the delivered packets. Some
 * results need two pumps, since one call can move a packet into a queue that the next call reads.
 * Packets given to net_send are in machine order, while those put into incoming queues are in wire
 * order. The last test uses a real loopback socket to see a flush stop partway.
 */
#include "net_game_test_support.h"

#include <cstring>

namespace
{

// The record under test belongs to the fixture. A test that calls net_exit on it must replace or
// clear the pointer, because TearDown exits whatever it still finds there. Client records made
// beside it are locals, and their tests exit them by hand.
class transport : public network_test
{
protected:
	void TearDown() override
	{
		// A test that failed early may have made no record. The exit comes first so that the
		// record is closed while the base fixture is still set up.
		if (game) net_exit(game);
		network_test::TearDown();
	}
	net_game_data *game = nullptr;
};

// A game packet from the host's own player, in machine order.
std::vector<uint8_t> own_packet(uint16_t what, uint8_t to, int32_t body_length = 4)
{
	// The header takes 8 bytes, so the default body of 4 makes a packet of 12, and that whole size
	// goes into the length field.
	std::vector<uint8_t> packet(size_t(NET_MESSAGE_HEADER_SIZE + body_length), 0x33);
	write_packet_header(packet.data(), {what, uint16_t(packet.size()), to, 0, 0});
	return packet;
}

TEST_F(transport, the_hosts_broadcast_reaches_everyone_and_comes_back_to_it)
{
	game = make_host_record({0, 1, 2});
	std::vector<uint8_t> packet = own_packet(3, kSendToAllPlayers);
	net_send(game, packet.data());
	net_process(game); // routed: copies into every outgoing queue; its own moves to its incoming
	for (int16_t id : {1, 2})
	{
		std::vector<std::vector<uint8_t>> out = drain(outgoing_of(game, id));
		ASSERT_EQ(out.size(), 1u) << id;
		// Byte 4 of the header is the recipient and byte 5 the sender.
		EXPECT_EQ(out[0][5], 0) << "from the host's player";
		EXPECT_EQ(load_be16(out[0].data()), 3);
	}
	EXPECT_TRUE(delivered_packets::packets.empty()) << "not handled directly";
	// The first pump left the host's own copy in its incoming queue; this one reads it there and
	// delivers it.
	net_process(game);
	ASSERT_EQ(delivered_packets::packets.size(), 1u);
	EXPECT_EQ(packet_what(delivered_packets::packets[0].data()), 3);
}

TEST_F(transport, a_remote_player_may_speak_only_to_the_host)
{
	struct row
	{
		const char *what_it_is;
		uint16_t what;
		uint8_t to;
		// True if the host acts on the packet, either by delivering it to the game or by changing
		// its game data.
		bool handled;
	};
	const row rows[] = {
		{"a game packet to 254", 1, kSendToServer, true},
		{"a game packet to the host's player", 0, 0, true},
		{"a broadcast", 0, kSendToAllPlayers, false},
		{"a packet for a third player", 0, 2, false},
		{"library packet 2", library_what(_game_data_changed_packet), kSendToServer, true},
		{"library packet 3", library_what(_new_player_packet), kSendToServer, false},
		{"library packet 5", library_what(_server_deleted_player_packet), kSendToServer, false},
		{"library packet 7", library_what(_client_connection_closed_packet), kSendToServer, false},
	};
	for (const row &r : rows)
	{
		// The two refused rows in the middle log a message that the library packet 2 row right
		// after them must not find, so logged text may not carry over between rows.
		initialize_error_state("Vael II");
		if (game) net_exit(game);
		game = make_host_record({0, 1, 2});
		// A change made by library packet 2 shows in this length, which counts as handled even
		// when nothing was delivered to the game.
		const uint16_t data_before = uint16_t(game->server->game_data_length);
		// The sender writes someone else's id as `from`: the host overwrites it.
		put(incoming_of(game, 1), wire_packet(r.what, r.to, 2));
		net_process(game);
		net_process(game);
		const bool handled = !delivered_packets::packets.empty() || game->server->game_data_length != data_before;
		EXPECT_EQ(handled, r.handled) << r.what_it_is;
		// The sender must read 1, the player whose queue the packet came through, and not the 2
		// written in it. A player therefore can't speak in another's name.
		if (!delivered_packets::packets.empty()) { EXPECT_EQ(delivered_packets::packets[0][5], 1) << r.what_it_is; }
		EXPECT_EQ(log_has("players may only speak to the host"), !r.handled) << r.what_it_is;
		// An accepted change of game data goes out to both remote players, its sender included.
		// The other rows must leave both queues empty, which shows that a refused broadcast or a
		// packet for player 2 isn't relayed.
		for (int16_t id : {1, 2}) EXPECT_EQ(drain(outgoing_of(game, id)).size(), r.what == library_what(_game_data_changed_packet) ? 1u : 0u) << r.what_it_is;
	}
}

TEST_F(transport, the_hosts_own_packets_go_where_they_are_addressed)
{
	game = make_host_record({0, 1, 2});
	std::vector<uint8_t> third = own_packet(2, 2);
	net_send(game, third.data());
	EXPECT_EQ(drain(outgoing_of(game, 2)).size(), 1u);
	EXPECT_EQ(drain(outgoing_of(game, 1)).size(), 0u);
	// The record holds players 0, 1 and 2, so id 9 has no queue to go to.
	std::vector<uint8_t> unknown = own_packet(2, 9);
	net_send(game, unknown.data());
	EXPECT_TRUE(log_has("sending packet to unknown?"));

	// A client's record sends everything to its outgoing queue, whatever `to` says.
	net_game_data *client = enter_test_game();
	client->state = _net_up;
	// A client doesn't route: id 7 isn't looked up, and the packet waits in the one queue that
	// leads to the host.
	std::vector<uint8_t> anywhere = own_packet(0, 7);
	net_send(client, anywhere.data());
	EXPECT_EQ(drain(&client->outgoing_buffer).size(), 1u);
	net_exit(client);
}

TEST_F(transport, full_queues_cost_the_packet_the_player_or_the_client)
{
	game = make_host_record({0, 1, 2});
	// The filler is 16373 bytes and each test packet 8 + 8 = 16, so a queue that has taken the
	// filler would need to hold 16389 bytes. What the overflow costs depends on whose queue it is.
	std::vector<uint8_t> filler(16383 - 10, 0);
	// The host's own incoming queue: only the packet is lost.
	ASSERT_TRUE(copy_data_into_circular_queue(filler.data(), int32_t(filler.size()), incoming_of(game, 0)));
	std::vector<uint8_t> to_host = own_packet(1, kSendToServer, 8);
	net_send(game, to_host.data());
	EXPECT_TRUE(log_has("This is REAL bad.;g"));
	// All three players stay, as the host doesn't remove its own player over a full queue.
	EXPECT_EQ(game->server->game_desc.player_count, 3);
	// Emptied so that the host's own queue plays no part in the cases below.
	reset_circular_queue(incoming_of(game, 0));

	// A player's outgoing queue: that player goes.
	ASSERT_TRUE(copy_data_into_circular_queue(filler.data(), int32_t(filler.size()), outgoing_of(game, 2)));
	std::vector<uint8_t> to_two = own_packet(1, 2, 8);
	net_send(game, to_two.data());
	EXPECT_TRUE(log_has("unable to send to player 2. outgoing buffer is full (dropping)"));
	// An index of -1 means that the id is no longer in the game description.
	EXPECT_EQ(net_player_id_to_player_index(&game->server->game_desc, 2), -1);
	EXPECT_EQ(game->server->game_desc.player_count, 2);

	// A relayed broadcast into a full queue: that player goes too.
	ASSERT_TRUE(copy_data_into_circular_queue(filler.data(), int32_t(filler.size()), outgoing_of(game, 1)));
	std::vector<uint8_t> everyone = own_packet(1, kSendToAllPlayers, 8);
	net_send(game, everyone.data());
	// The copies for the players are made here, while routing, and not in net_send. The full queue
	// is therefore met at this point and logged with a different message from the direct send
	// above.
	net_process(game);
	EXPECT_TRUE(log_has("Unable to route packet to player because buffer is full (dropping)"));
	EXPECT_EQ(net_player_id_to_player_index(&game->server->game_desc, 1), -1);

	// The status queue.
	ASSERT_TRUE(copy_data_into_circular_queue(filler.data(), 16383 - 15, &game->status_buffer));
	// The filler here is 16368 bytes and a player-deleted packet 10, so two of them bring the
	// total to 16388, five past 16383.
	queue_player_deleted_packet(game, 1);
	queue_player_deleted_packet(game, 1);
	EXPECT_TRUE(log_has("Unable to copy data into status queue (full) (this is bad)"));

	// A client whose outgoing queue is full removes itself.
	net_game_data *client = enter_test_game();
	client->state = _net_up;
	ASSERT_TRUE(copy_data_into_circular_queue(filler.data(), int32_t(filler.size()), &client->outgoing_buffer));
	std::vector<uint8_t> command = own_packet(1, kSendToServer, 8);
	net_send(client, command.data());
	EXPECT_TRUE(log_has("unable to send to server. outgoing buffer is full (removing ourself)"));
	net_exit(client);
}

TEST_F(transport, impossible_lengths_drop_the_connection_and_nothing_is_copied)
{
	// 0 and 7 are shorter than the 8-byte header, and 4097 and 0x8000 are too long. 0x8000 would
	// also turn negative if it were read as a signed 16-bit number.
	for (uint16_t length : {0, 7, 4097, 0x8000})
	{
		game = make_host_record({0, 1});
		std::vector<uint8_t> header = wire_packet(0, kSendToServer, 1, 0);
		store_be16(header.data() + 2, length);
		// Only the header enters the queue, so the length must be judged before any body arrives.
		// Waiting for the rest of an impossible packet would block the queue for good.
		header.resize(8);
		put(incoming_of(game, 1), header);
		net_process(game);
		EXPECT_EQ(net_player_id_to_player_index(&game->server->game_desc, 1), -1) << length;
		EXPECT_TRUE(delivered_packets::packets.empty());
		net_exit(game);
		// Cleared so that TearDown doesn't exit the last record a second time.
		game = nullptr;
	}
}

TEST_F(transport, a_packet_arriving_a_byte_at_a_time_is_handled_once_whole)
{
	game = make_host_record({0, 1});
	const std::vector<uint8_t> packet = wire_packet(1, kSendToServer, 1, 20);
	// Each pump sees a longer piece of the same packet and must leave it in the queue, since
	// taking out a part would put the reader out of step with the packet boundaries.
	for (size_t index = 0; index < packet.size(); ++index)
	{
		put(incoming_of(game, 1), {packet[index]});
		net_process(game);
		EXPECT_EQ(delivered_packets::packets.size(), index + 1 == packet.size() ? 1u : 0u) << index;
	}
}

TEST_F(transport, unknown_library_numbers_stop_the_queue_and_unknown_game_packets_are_dropped)
{
	game = enter_test_game();
	game->state = _net_up;
	// Library packets carry the bit 0x8000, and the conversion test below covers numbers 0 to 7,
	// so 8 is the first one past them and is logged as 0x8008. It ends this pump, and the packet
	// behind it is delivered by the next.
	put(&game->incoming_buffer, wire_packet(library_what(8), 0, kSendToServer, 0));
	put(&game->incoming_buffer, wire_packet(4, 0, kSendToServer));
	net_process(game);
	EXPECT_TRUE(log_has("Packet type out of range: 0x8008"));
	EXPECT_TRUE(log_has("Received possible host-crash packet"));
	EXPECT_TRUE(delivered_packets::packets.empty()) << "the rest waits for the next pump";
	net_process(game);
	EXPECT_EQ(delivered_packets::packets.size(), 1u);

	delivered_packets::packets.clear();
	// An unknown game packet doesn't end the pump: 10 is dropped alone and 9 is still read in the
	// same call.
	put(&game->incoming_buffer, wire_packet(10, 0, kSendToServer));
	put(&game->incoming_buffer, wire_packet(9, 0, kSendToServer));
	net_process(game);
	ASSERT_EQ(delivered_packets::packets.size(), 1u) << "reading goes on after a game packet of 10";
	EXPECT_EQ(packet_what(delivered_packets::packets[0].data()), 9);
}

TEST_F(transport, up_but_disconnected_reads_and_sends_nothing)
{
	game = make_host_record({0, 1});
	game->state = _net_up_but_disconnected;
	std::vector<uint8_t> packet = own_packet(0, kSendToAllPlayers);
	net_send(game, packet.data());
	net_process(game);
	// The host's own copy is 8 + 4 = 12 bytes and stays in its outgoing queue, because the step
	// that moves it on to the incoming queue waits for the up state.
	EXPECT_EQ(circular_buffer_size(outgoing_of(game, 0)), int32_t(packet.size())) << "not moved on";
	EXPECT_EQ(drain(outgoing_of(game, 1)).size(), 1u) << "but routed";
	game->state = _net_up;
	net_process(game);
	EXPECT_TRUE(is_circular_queue_empty(outgoing_of(game, 0)));
}

TEST_F(transport, status_events_are_machine_order_packets_for_the_game)
{
	game = enter_test_game();
	game->state = _net_up;
	// The local player's id becomes the recipient of the events, which is why the headers below
	// are addressed to 3.
	game->client.local_player_id = 3;
	const uint8_t data[] = {1, 2, 3};
	queue_player_added_packet(game, "Ann", 4, data, 3);
	queue_player_deleted_packet(game, 4);
	queue_game_exited_packet(game);
	queue_player_data_changed_packet(game, 4, data, 3);
	uint8_t game_data_packet[64];
	build_game_data_packet(game_data_packet, 3, data, 3);
	queue_game_data_changed_packet(game, game_data_packet);
	// The array holds 3 bytes, so the refusal must come before any copying. Nothing is queued for
	// it, which leaves five events and not six.
	queue_player_added_packet(game, "Bad", 5, data, 4097);
	EXPECT_TRUE(log_has("4097 is bad size"));
	net_process(game);
	ASSERT_EQ(delivered_packets::packets.size(), 5u);
	struct row
	{
		uint16_t what;
		uint16_t length;
	};
	// A length of 8 is a bare header. The game data packet built above has 8 + 3 = 11 bytes but
	// its event 13, so the event isn't a plain copy of it.
	const row rows[] = {{0x8000, 45}, {0x8001, 10}, {0x8002, 8}, {0x8003, 15}, {0x8004, 13}};
	for (size_t index = 0; index < 5; ++index)
	{
		const net_message_header header = read_packet_header(delivered_packets::packets[index].data());
		EXPECT_EQ(header.what, rows[index].what);
		EXPECT_EQ(header.messageLen, rows[index].length);
		EXPECT_EQ(header.to, 3);
		EXPECT_EQ(header.from, kSendToServer);
	}
	int32_t length = 0;
	const uint8_t *changed = extract_player_data_from_packet(delivered_packets::packets[3].data(), &length);
	ASSERT_NE(changed, nullptr);
	EXPECT_EQ(length, 3);
	EXPECT_EQ(changed[2], 3);
	EXPECT_NE(extract_game_data_from_packet(delivered_packets::packets[4].data(), &length), nullptr);
	EXPECT_EQ(length, 3);
	// The extractor looks at the packet's kind, so a player-data event gives null here instead of
	// being read as game data.
	EXPECT_EQ(extract_game_data_from_packet(delivered_packets::packets[3].data(), &length), nullptr);
}

TEST_F(transport, library_packets_convert_their_fixed_fields)
{
	struct row
	{
		const char *name;
		std::vector<int> converted; // offsets of 16-bit fields beyond the header
	};
	uint8_t packets[8][MAXIMUM_SINGLE_PACKET_SIZE];
	const uint8_t data[4] = {0xAA, 0xBB, 0xCC, 0xDD};
	int32_t lengths[8];
	lengths[0] = build_join_request_packet(packets[0], kSendToServer, "name", "pw", data, 4);
	lengths[1] = build_player_data_changed_packet(packets[1], kSendToServer, 0x0102, data, 4);
	lengths[2] = build_game_data_changed_packet(packets[2], kSendToServer, data, 4);
	lengths[3] = build_new_player_packet(packets[3], 5, 5, "Kay", data, 4);
	lengths[4] = build_join_request_denied_packet(packets[4], 5, "no");
	lengths[5] = build_server_deleted_player_packet(packets[5], 5, 0x0203);
	lengths[6] = build_game_data_packet(packets[6], 5, data, 4);
	lengths[7] = build_client_connection_closed_packet(packets[7], 5);
	// Strings count with their closing zero: the join request is 8 for the header, 5 for "name", 3
	// for "pw" and 4 of data, 20 in all. The new-player packet has two 16-bit fields after the
	// header, then "Kay" in 4 bytes and 4 of data, also 20.
	const int32_t expected_lengths[8] = {8 + 5 + 3 + 4, 14, 12, 12 + 4 + 4, 11, 10, 12, 8};
	const row rows[8] = {{"join", {}}, {"player data", {8}}, {"game data changed", {}}, {"new player", {8, 10}},
		{"denied", {}}, {"deleted", {8}}, {"game data", {}}, {"closed", {}}};
	for (int number = 0; number < 8; ++number)
	{
		EXPECT_EQ(lengths[number], expected_lengths[number]) << rows[number].name;
		std::vector<uint8_t> before(packets[number], packets[number] + lengths[number]);
		byteswap_packet_norm(nullptr, packets[number], true);
		EXPECT_EQ(load_be16(packets[number]), 0x8000 + number) << rows[number].name;
		EXPECT_EQ(load_be16(packets[number] + 2), lengths[number]) << rows[number].name;
		for (int offset : rows[number].converted)
			EXPECT_EQ(load_be16(packets[number] + offset), load_native16(before.data() + offset)) << rows[number].name << " at " << offset;
		// Strings and user data must keep their bytes, as swapping them would garble them for the
		// receiver. A field at offset 8 covers bytes 8 and 9, and both are left out of this
		// comparison.
		for (int offset = 8; offset < lengths[number]; ++offset)
		{
			bool is_field = false;
			for (int field : rows[number].converted) is_field = is_field || offset == field || offset == field + 1;
			if (!is_field) { EXPECT_EQ(packets[number][offset], before[size_t(offset)]) << rows[number].name << " byte " << offset; }
		}
		// Converting back must restore the whole packet, including the header bytes that the
		// checks above don't look at.
		byteswap_packet_norm(nullptr, packets[number], false);
		EXPECT_EQ(std::vector<uint8_t>(packets[number], packets[number] + lengths[number]), before) << rows[number].name;
	}
	// The new-player flag marks the packet that goes to its owner.
	EXPECT_EQ(load_native16(packets[3] + 10), 1);
	// The first number is the recipient and the second the new player's id: sent to 5 about 5 the
	// flag was 1, sent to 6 about 5 it is 0.
	build_new_player_packet(packets[3], 6, 5, "Kay", data, 4);
	EXPECT_EQ(load_native16(packets[3] + 10), 0);
}

TEST_F(transport, parsers_refuse_strings_without_their_end_and_oversized_data)
{
	uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
	const uint8_t data[4] = {1, 2, 3, 4};
	char name[32], password[32];
	uint8_t out[MAXIMUM_USER_PLAYER_DATA_SIZE];
	int32_t length = -1;
	// The packet is 8 + 41 + 3 + 4 = 56 bytes. The 40-letter name is longer than the 32-byte
	// buffer, so the parser shortens it to 31 letters and a zero instead of refusing it.
	const int32_t built = build_join_request_packet(packet, kSendToServer, std::string(40, 'n').c_str(), "pw", data, 4);
	ASSERT_TRUE(parse_join_request_packet(packet, name, password, out, sizeof(out), &length));
	EXPECT_EQ(std::string(name), std::string(31, 'n'));
	EXPECT_STREQ(password, "pw");
	EXPECT_EQ(length, 4);
	// Cut inside the password: no zero before the end.
	store_native16(packet + 2, uint16_t(8 + 41 + 1));
	// A length of 50 ends just after the "p" of the password. The closing zero is still in the
	// buffer at offset 51, so the parser must stop at the stated length and not at the first zero
	// it can find.
	EXPECT_FALSE(parse_join_request_packet(packet, name, password, out, sizeof(out), &length));
	store_native16(packet + 2, uint16_t(built));
	EXPECT_FALSE(parse_join_request_packet(packet, name, password, out, 3, &length)) << "data larger than the room";

	build_new_player_packet(packet, 1, 1, "Lee", data, 4);
	int16_t id;
	uint16_t flags;
	const uint8_t *player_data;
	EXPECT_TRUE(parse_new_player_packet(packet, &id, &flags, name, &player_data, &length));
	EXPECT_EQ(length, 4);
	store_native16(packet + 2, 14);
	// The name starts at offset 12, so a length of 14 leaves two of its letters and no zero.
	EXPECT_FALSE(parse_new_player_packet(packet, &id, &flags, name, &player_data, &length)) << "the name runs past the end";
	// The comma expression builds the packet and then passes it on. This builder accepts 481 bytes
	// and the parser refuses them, while build_game_data_packet refuses them itself by returning
	// 0.
	EXPECT_FALSE(parse_game_data_body((build_game_data_changed_packet(packet, 0, out, 481), packet), &player_data, &length)) << "481 bytes of game data";
	EXPECT_EQ(build_game_data_packet(packet, 0, out, 481), 0);
}

} // namespace

namespace
{

TEST_F(transport, a_partial_flush_advances_by_exactly_the_bytes_taken)
{
	game = enter_test_game();
	// Port 0 lets the system choose a free port, which is read back from the listening endpoint
	// below.
	ProtocolConfig *config = make_config(tcp_config_string("127.0.0.1", 0));
	char reason[NET_REFUSAL_TEXT_SIZE] = "";
	ASSERT_TRUE(create_game(game, config, "", false, reason)) << reason;
	ProtocolDisposeConfig(config);
	const int peer = socket(AF_INET, SOCK_STREAM, 0);
	const int small = 4096;
	// Set before connecting, because the receive buffer's size affects the window that TCP agrees
	// on at that time. Small buffers on both ends and a peer that doesn't read yet make the flush
	// stop early.
	setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
	sockaddr_in address = loopback_address(endpoint_stream_port(game->server->listening_endpoint));
	ASSERT_EQ(connect(peer, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
	ASSERT_TRUE(wait_until([&] { return game->server->game_desc.player_count == 1; }, [&] { net_process(game); }));
	server_net_player_data &slot = game->server->server_players[server_player_id_to_server_players_index(game, 0)];
	setsockopt(slot.endpoint->module->socket[_stream_socket], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));

	std::vector<uint8_t> bytes(16000);
	for (size_t index = 0; index < bytes.size(); ++index) bytes[index] = uint8_t(index * 7);
	ASSERT_TRUE(copy_data_into_circular_queue(bytes.data(), int32_t(bytes.size()), &slot.outgoing_buffer));
	send_outgoing_queue(game, slot.endpoint, &slot.outgoing_buffer, 0);
	const int32_t left = circular_buffer_size(&slot.outgoing_buffer);
	ASSERT_GT(left, 0) << "the socket took only part";
	const int32_t taken = int32_t(bytes.size()) - left;
	// The queue started empty, so its read index equals the number of bytes sent. Advancing
	// further would lose data and advancing less would send some of it twice.
	EXPECT_EQ(slot.outgoing_buffer.read_index, taken);
	std::vector<uint8_t> arrived;
	ASSERT_TRUE(wait_until([&] { return int32_t(arrived.size()) >= taken; }, [&] {
		uint8_t piece[65536];
		// MSG_DONTWAIT returns at once when nothing has arrived, so that wait_until can check its
		// condition again.
		const ssize_t count = recv(peer, piece, sizeof(piece), MSG_DONTWAIT);
		if (count > 0) arrived.insert(arrived.end(), piece, piece + count);
	}));
	EXPECT_EQ(arrived.size(), size_t(taken));
	EXPECT_TRUE(std::equal(arrived.begin(), arrived.end(), bytes.begin()));
	close(peer);
}

} // namespace
