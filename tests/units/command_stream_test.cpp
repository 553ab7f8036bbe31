/*
 * Checks the two layers that carry commands: the codec, which writes records, arrays and strings
 * behind an 8-byte header and reads them back in the same order, and the incoming and outgoing
 * ring queues. The codec tests use buffers of their own, while the queue tests share a fixture
 * that resets the game record and the queues. Commands with recognisable filler let a dequeued
 * command be compared byte for byte. The last test drives both rings against a plain deque.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "command_stream.h"
#include "game.h"

namespace
{

struct sample_record
{
	int16_t flags;
	int16_t pad; // not converted
	int32_t x;
};
// Describes one record in field order: swap 2 bytes, pass over 2 bytes, swap 4. The plain 2 is the
// pad, so the codes must follow any change in the layout of sample_record.
constexpr byte_swap_code sample_record_codes[] = {_begin_bs_array, 1, _2byte, 2, _4byte, _end_bs_array};
constexpr byte_swap_code identifier_codes[] = {_begin_bs_array, 1, _2byte, _end_bs_array};

// A command of `size` bytes whose payload bytes all hold `fill`.
std::vector<uint8_t> make_command(int16_t size, int32_t time, uint8_t fill, int8_t verb = 3)
{
	std::vector<uint8_t> bytes(size_t(size), fill);
	// The header is copied over the first 8 filler bytes, so the size must be at least 8. The
	// player index is 2 in every command built here.
	command_header header = {size, verb, 2, time};
	memcpy(bytes.data(), &header, sizeof(header));
	return bytes;
}

const command_header *as_header(const std::vector<uint8_t> &bytes)
{
	// The result points into the vector, so it is valid only while the vector lives. A temporary
	// passed directly in a queue call lasts until that call is over.
	return reinterpret_cast<const command_header *>(bytes.data());
}

bool same_command(const command_header *command, const std::vector<uint8_t> &bytes)
{
	// A null command compares unequal, so a missing command fails the expectation without being
	// read. The sizes are compared before memcmp, which keeps the comparison inside the vector.
	return command && size_t(command->size) == bytes.size() && memcmp(command, bytes.data(), bytes.size()) == 0;
}

class command_queues : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// The game record is set up before the queues, because a full incoming queue reports the
		// lost command through game->flags. Clearing the flags lets a test see whether its own
		// commands caused that.
		initialize_game_data();
		game->flags = 0;
		initialize_commands();
		initialize_commands_for_new_map();
	}
	void TearDown() override { dispose_commands_from_old_map(); }
};

} // namespace

TEST(command_codec, elements_encode_big_endian_and_decode_repeatably)
{
	command_buffer buffer;
	command_codec_state encoder;
	EXPECT_EQ(command_encode_new(&encoder, &buffer, 7), 8);
	EXPECT_EQ(buffer.header.size, 8);
	EXPECT_EQ(buffer.header.player_index, -1);
	EXPECT_EQ(buffer.header.time, 0);

	const sample_record record = {0x0102, 0x0304, 0x05060708};
	command_encode_data(&encoder, sizeof(record), &record, sample_record_codes);
	EXPECT_EQ(buffer.header.size, 16);
	const int16_t identifiers[3] = {-2, 0x1234, 0x7fff};
	// An array costs a 2-byte count and its elements: 16 + 2 + 3 * 2 = 24. The empty array after
	// it adds just its count and ends at 26.
	command_encode_array(&encoder, 3, sizeof(int16_t), identifiers, identifier_codes);
	EXPECT_EQ(buffer.header.size, 24);
	command_encode_array(&encoder, 0, sizeof(int16_t), nullptr, identifier_codes);
	EXPECT_EQ(buffer.header.size, 26);
	// The maximum of 17 cuts the 20-character text after "twenty characters"; the terminator then
	// takes one byte more.
	command_encode_string(&encoder, "twenty characters ok", 17);
	EXPECT_EQ(buffer.header.size, 26 + 17 + 1);

	// Converted fields have their high byte first. The pad 0x0304 appears as 04 03, which is how a
	// little-endian host stores it, so this table expects such a host.
	const uint8_t expected_payload[] = {
		0x01, 0x02, 0x04, 0x03, 0x05, 0x06, 0x07, 0x08, // record: pad copied as it stood
		0x00, 0x03, 0xff, 0xfe, 0x12, 0x34, 0x7f, 0xff, // three identifiers
		0x00, 0x00,                                     // the empty array's count
	};
	EXPECT_EQ(memcmp(buffer.bytes + 8, expected_payload, sizeof(expected_payload)), 0);

	// Decoding leaves the command as it is, so a second pass reads the same.
	for (int pass = 0; pass < 2; ++pass)
	{
		command_codec_state decoder;
		command_decode_new(&decoder, &buffer.header, 7);
		const auto *decoded = static_cast<const sample_record *>(command_decode_data(&decoder, sizeof(sample_record), sample_record_codes));
		ASSERT_NE(decoded, nullptr);
		EXPECT_EQ(decoded->flags, 0x0102);
		EXPECT_EQ(decoded->x, 0x05060708);
		int16_t count = -1;
		const auto *ids = static_cast<const int16_t *>(command_decode_array(&decoder, &count, sizeof(int16_t), identifier_codes));
		ASSERT_EQ(count, 3);
		EXPECT_EQ(ids[0], -2);
		EXPECT_EQ(ids[2], 0x7fff);
		// An empty array gives a pointer that is not null and a count of 0, which tells it apart
		// from a refused one, where the pointer is null.
		EXPECT_NE(command_decode_array(&decoder, &count, sizeof(int16_t), identifier_codes), nullptr);
		EXPECT_EQ(count, 0);
		EXPECT_STREQ(command_decode_string(&decoder, 17), "twenty characters");
		EXPECT_EQ(decoder.offset, buffer.header.size);
	}
	EXPECT_EQ(memcmp(buffer.bytes + 8, expected_payload, sizeof(expected_payload)), 0);
}

TEST(command_codec, encoding_never_passes_the_command_limit)
{
	command_buffer buffer;
	command_codec_state encoder;
	command_encode_new(&encoder, &buffer, 2);
	std::vector<uint8_t> big(MAXIMUM_COMMAND_SIZE, 0xaa);
	// The header's 8 bytes and 4084 bytes of data make 4092, which leaves 4 free for the steps
	// below.
	command_encode_data(&encoder, MAXIMUM_COMMAND_SIZE - 8 - 4, big.data(), nullptr);
	EXPECT_EQ(buffer.header.size, MAXIMUM_COMMAND_SIZE - 4);
	command_encode_string(&encoder, "four", 17); // 5 bytes: one too many
	EXPECT_EQ(buffer.header.size, MAXIMUM_COMMAND_SIZE - 4);
	const int16_t one = 1;
	command_encode_data(&encoder, 2, &one, nullptr); // would fit, but the command is already short of an element
	EXPECT_EQ(buffer.header.size, MAXIMUM_COMMAND_SIZE - 4);

	command_encode_new(&encoder, &buffer, 2);
	// The total would be 4098, two bytes too many. The size staying at 8 shows that the array is
	// refused as a whole, without leaving its count behind.
	command_encode_array(&encoder, 2044, 2, big.data(), nullptr); // 8 + 2 + 4088 > 4096
	EXPECT_EQ(buffer.header.size, 8);
	command_encode_array(&encoder, -1, 2, big.data(), nullptr);
	EXPECT_EQ(buffer.header.size, 8);
}

TEST(command_codec, decoder_refuses_to_read_past_a_command)
{
	struct row
	{
		const char *what;
		std::vector<uint8_t> payload;
		int step; // 0 record of 4 bytes, 1 array of 2-byte elements, 2 string of at most 17
	};
	const row rows[] = {
		{"record past the end", {1, 2, 3}, 0},
		{"array count past the end", {0x00, 0x03, 0, 1, 0, 2}, 1},
		{"array header past the end", {0x00}, 1},
		{"negative array count", {0xff, 0xff, 0, 0}, 1},
		{"string without terminator", {'a', 'b', 'c'}, 2},
	};
	for (const row &r : rows)
	{
		std::vector<uint8_t> bytes = make_command(int16_t(8 + r.payload.size()), 0, 0, 5);
		memcpy(bytes.data() + 8, r.payload.data(), r.payload.size());
		command_codec_state decoder;
		command_decode_new(&decoder, as_header(bytes), 5);
		// Starting at 9 proves that the 0 expected of a refused array was written by the decoder.
		int16_t count = 9;
		const void *result = r.step == 0 ? command_decode_data(&decoder, 4, nullptr)
			: r.step == 1 ? command_decode_array(&decoder, &count, 2, identifier_codes)
			: static_cast<const void *>(command_decode_string(&decoder, 17));
		EXPECT_EQ(result, nullptr) << r.what;
		if (r.step == 1) { EXPECT_EQ(count, 0) << r.what; }
		EXPECT_EQ(command_decode_string(&decoder, 17), nullptr) << r.what << ": later steps read nothing";
	}

	std::vector<uint8_t> bytes = make_command(12, 0, 'x', 5);
	command_codec_state decoder;
	command_decode_new(&decoder, as_header(bytes), 6); // wrong verb
	EXPECT_EQ(command_decode_data(&decoder, 2, nullptr), nullptr);

	// A string cut at its maximum is terminated there even when more text follows.
	command_decode_new(&decoder, as_header(bytes), 5);
	EXPECT_STREQ(command_decode_string(&decoder, 2), "xx");
	// Two characters and one place for the terminator are consumed, as many bytes as encoding with
	// a maximum of 2 would have written.
	EXPECT_EQ(decoder.offset, 8 + 3);
}

TEST(command_codec, header_swaps_for_the_wire)
{
	command_header header = {0x0102, 9, -1, 0x0a0b0c0d};
	byte_swap_command_header(&header);
	const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&header);
	const uint8_t expected[8] = {0x01, 0x02, 9, 0xff, 0x0a, 0x0b, 0x0c, 0x0d};
	EXPECT_EQ(memcmp(bytes, expected, 8), 0);
	// Swapping is its own inverse, so a second call brings back the size and the time; the verb
	// and player index are single bytes and do not move.
	byte_swap_command_header(&header);
	EXPECT_EQ(header.size, 0x0102);
	EXPECT_EQ(header.time, 0x0a0b0c0d);
}

TEST_F(command_queues, one_byte_always_stays_free)
{
	// Reader at 0: 2048 bytes of room before the end, refused at exactly 2048.
	EXPECT_FALSE(queue_outgoing_command(as_header(make_command(2048, 0, 1))));
	auto first = make_command(1000, 0, 1);
	ASSERT_TRUE(queue_outgoing_command(as_header(first)));
	// 1048 bytes are left before the end: a command of exactly that size is refused.
	EXPECT_FALSE(queue_outgoing_command(as_header(make_command(1048, 0, 2))));
	// Together 1000 + 1047 = 2047 bytes are stored, one short of the ring's 2048.
	auto second = make_command(1047, 0, 2);
	EXPECT_TRUE(queue_outgoing_command(as_header(second)));
	EXPECT_TRUE(same_command(dequeue_outgoing_command(), first));
	EXPECT_TRUE(same_command(dequeue_outgoing_command(), second));
	EXPECT_EQ(dequeue_outgoing_command(), nullptr);
}

TEST_F(command_queues, writer_goes_back_to_the_start_behind_the_reader)
{
	auto a = make_command(900, 0, 1), b = make_command(900, 0, 2), c = make_command(600, 0, 3), d = make_command(200, 0, 4);
	ASSERT_TRUE(queue_outgoing_command(as_header(a)));
	ASSERT_TRUE(queue_outgoing_command(as_header(b)));
	EXPECT_TRUE(same_command(dequeue_outgoing_command(), a));
	// 248 bytes are left at the end; with the reader at 900 the writer goes
	// back to 0, where 1000 bytes do not fit: refused, but the writer stays at 0 ...
	EXPECT_FALSE(queue_outgoing_command(as_header(make_command(1000, 0, 9))));
	// ... so smaller commands go there, after the older ones in reading order.
	ASSERT_TRUE(queue_outgoing_command(as_header(d)));
	// The 200 and 600 bytes of the two commands end at 800, still below the reader at 900, so they
	// do not touch the command waiting there.
	ASSERT_TRUE(queue_outgoing_command(as_header(c)));
	EXPECT_TRUE(same_command(dequeue_outgoing_command(), b));
	EXPECT_TRUE(same_command(dequeue_outgoing_command(), d));
	EXPECT_TRUE(same_command(dequeue_outgoing_command(), c));
	EXPECT_EQ(dequeue_outgoing_command(), nullptr);
}

TEST_F(command_queues, refused_wrap_with_the_reader_at_zero_keeps_the_queue)
{
	auto a = make_command(1000, 0, 1), b = make_command(1000, 0, 2);
	ASSERT_TRUE(queue_outgoing_command(as_header(a)));
	ASSERT_TRUE(queue_outgoing_command(as_header(b)));
	// The two commands leave 48 bytes at the end. A 100-byte command would need the start, where
	// the reader still stands, and a writer moved there would meet it as if the queue were empty.
	// The refusal must leave the writer where it is, which the 40-byte command then confirms.
	EXPECT_FALSE(queue_outgoing_command(as_header(make_command(100, 0, 3))));
	auto c = make_command(40, 0, 4);
	EXPECT_TRUE(queue_outgoing_command(as_header(c))); // still fits before the end
	EXPECT_TRUE(same_command(dequeue_outgoing_command(), a));
	EXPECT_TRUE(same_command(dequeue_outgoing_command(), b));
	EXPECT_TRUE(same_command(dequeue_outgoing_command(), c));
}

TEST_F(command_queues, incoming_commands_wait_for_their_tick_in_arrival_order)
{
	auto first = make_command(12, 12, 1), second = make_command(12, 12, 2), later = make_command(12, 13, 3);
	auto older = make_command(12, 5, 4); // out of order: warned about, kept in arrival order
	for (auto *command : {&first, &second, &later, &older}) ASSERT_TRUE(queue_incoming_command(as_header(*command)));
	EXPECT_EQ(dequeue_incoming_command(11), nullptr);
	EXPECT_TRUE(same_command(dequeue_incoming_command(12), first));
	EXPECT_TRUE(same_command(dequeue_incoming_command(12), second));
	EXPECT_EQ(dequeue_incoming_command(12), nullptr);
	EXPECT_TRUE(same_command(dequeue_incoming_command(13), later));
	// Only the front of the queue is examined. The command for tick 5 stays behind the one for
	// tick 13, so asking for tick 12 returned nothing although it was already due.
	EXPECT_TRUE(same_command(dequeue_incoming_command(13), older));
}

TEST_F(command_queues, free_space_and_a_full_incoming_queue)
{
	EXPECT_EQ(free_space_in_incoming_queue(), 8192);
	auto big = make_command(4096, 0, 7);
	ASSERT_TRUE(queue_incoming_command(as_header(big)));
	ASSERT_TRUE(queue_incoming_command(as_header(big)));
	// The reported space is 0 although the ring still has 4096 bytes of room, so this number is
	// lower than what the ring can physically take.
	EXPECT_EQ(free_space_in_incoming_queue(), 0);
	EXPECT_FALSE(game->flags & _game_is_out_of_sync_flag);
	EXPECT_FALSE(queue_incoming_command(as_header(big))); // 4096 bytes of room left: one must stay free
	EXPECT_TRUE(game->flags & _game_is_out_of_sync_flag);
}

TEST_F(command_queues, bad_headers_never_enter_a_queue)
{
	const struct
	{
		const char *what;
		command_header header;
	} rows[] = {
		{"size below the header", {7, 1, 0, 0}},
		{"negative size", {-8, 1, 0, 0}},
		{"size past the command limit", {4097, 1, 0, 0}},
		{"negative verb", {8, -1, 0, 0}},
		{"negative time", {8, 1, 0, -1}},
	};
	for (const auto &r : rows)
	{
		// The buffer is longer than the largest size claimed in the rows, 4097, so that even a
		// queue that accepted it would read inside the vector.
		std::vector<uint8_t> bytes(8200, 0);
		memcpy(bytes.data(), &r.header, sizeof(r.header));
		EXPECT_FALSE(queue_incoming_command(as_header(bytes))) << r.what;
		EXPECT_FALSE(queue_outgoing_command(as_header(bytes))) << r.what;
	}
	EXPECT_FALSE(game->flags & _game_is_out_of_sync_flag) << "a bad command is refused, not lost";
	// The largest possible tick makes any stored command due, so null means that the queue is
	// empty.
	EXPECT_EQ(dequeue_incoming_command(INT32_MAX), nullptr);
	EXPECT_EQ(dequeue_outgoing_command(), nullptr);
}

// The rings against a plain queue of commands under random operations.
TEST_F(command_queues, rings_behave_as_queues_under_random_operations)
{
	uint32_t seed = 12345;
	// A linear congruential generator with a fixed seed, so that a failing operation number comes
	// up again in the next run. The low 8 bits are dropped because they repeat soonest in such a
	// generator.
	auto next = [&seed](uint32_t range) {
		seed = seed * 1664525u + 1013904223u;
		return (seed >> 8) % range;
	};
	struct ring
	{
		bool (*queue)(const command_header *);
		command_header *(*dequeue)(int32_t);
		int32_t size;
	};
	// Outgoing commands have no due tick; the adapter ignores the argument so that both rings fit
	// the same signature.
	auto dequeue_outgoing = [](int32_t) { return dequeue_outgoing_command(); };
	const ring rings[] = {{queue_incoming_command, dequeue_incoming_command, INCOMING_COMMAND_QUEUE_SIZE},
		{queue_outgoing_command, dequeue_outgoing, OUTGOING_COMMAND_QUEUE_SIZE}};
	for (const ring &r : rings)
	{
		std::deque<std::vector<uint8_t>> model;
		int32_t model_bytes = 0;
		int32_t time = 0;
		for (int operation = 0; operation < 20000; ++operation)
		{
			if (next(100) < 55)
			{
				// About a quarter of the commands draw from up to half the ring, which forces
				// wraps and refusals; the others have 8 to 71 bytes and let many commands queue
				// up.
				const int16_t size = int16_t(8 + next(next(4) == 0 ? uint32_t(r.size / 2) : 64u));
				time += int32_t(next(3));
				auto command = make_command(size, time, uint8_t(operation));
				const bool queued = r.queue(as_header(command));
				if (queued)
				{
					model.push_back(command);
					model_bytes += size;
				}
				else if (model.empty())
				{
					// A command needs one unbroken stretch of bytes. Wherever the positions of an
					// empty ring stand, the longer side has at least half the ring, so a refusal
					// is accepted only for a size above half.
					EXPECT_GT(size, r.size / 2) << "an empty ring refused a command of half its size";
				}
				EXPECT_LT(model_bytes, r.size);
			}
			else
			{
				// Asking for up to 3 ticks before the newest time makes the front command
				// sometimes due and sometimes not.
				const int32_t asked = time - int32_t(next(4));
				const command_header *command = r.dequeue(asked);
				// The ring's size tells which rule applies: an outgoing command is due as soon as
				// it is in the queue, an incoming one once its time is not later than the tick
				// asked for.
				const bool due = !model.empty() && (r.size == OUTGOING_COMMAND_QUEUE_SIZE || as_header(model.front())->time <= asked);
				ASSERT_EQ(command != nullptr, due) << "operation " << operation;
				if (command)
				{
					ASSERT_TRUE(same_command(command, model.front())) << "operation " << operation;
					model_bytes -= int32_t(model.front().size());
					model.pop_front();
				}
			}
		}
		game->flags = 0; // a full incoming ring went out of sync on the way
	}
}
