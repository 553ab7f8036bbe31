/*
 * Checks a byte ring that carries a packet stream: appending and taking bytes, lifting out whole
 * packets, and moving one ring's contents into another. The tests share a rule: an operation
 * either happens completely or leaves the indexes alone. A fixture owns the main ring and frees it
 * after each test, while a second ring made inside a test is that test's to free.
 */
#include "network_test_support.h"

#include <numeric>
#include <vector>

#include "circular_queue.h"
#include "net_packets.h"

namespace
{

class circular_queues : public network_test
{
protected:
	void TearDown() override
	{
		free_circular_queue(&queue);
		network_test::TearDown();
	}
	circular_queue queue = {};
};

// One byte stays unused because equal read and write indexes already mean empty. Size 16 therefore
// holds 15, and after one byte is taken, the next append fills index 15 and wraps the write index
// to 0.
TEST_F(circular_queues, a_ring_of_n_holds_n_minus_one_and_appends_whole)
{
	ASSERT_TRUE(allocate_circular_queue("test ring", &queue, 16));
	for (int index = 0; index < 16; ++index) EXPECT_EQ(queue.buffer[index], 0xFE);
	std::vector<uint8_t> bytes(15);
	std::iota(bytes.begin(), bytes.end(), 1);
	EXPECT_TRUE(copy_data_into_circular_queue(bytes.data(), 15, &queue));
	EXPECT_EQ(circular_buffer_size(&queue), 15);
	EXPECT_EQ(circular_buffer_free_size(&queue), 0);
	const uint8_t one = 99;
	EXPECT_FALSE(copy_data_into_circular_queue(&one, 1, &queue));
	EXPECT_EQ(queue.write_index, 15) << "a refused append moves nothing";
	uint8_t first;
	ASSERT_TRUE(take_from_circular_queue(&queue, &first, 1));
	EXPECT_EQ(first, 1);
	EXPECT_TRUE(copy_data_into_circular_queue(&one, 1, &queue));
	EXPECT_EQ(queue.write_index, 0) << "wrapped";
	EXPECT_FALSE(copy_data_into_circular_queue(&one, 1, &queue));
	std::vector<uint8_t> all(15);
	ASSERT_TRUE(take_from_circular_queue(&queue, all.data(), 15));
	EXPECT_EQ(all[14], 99);
	EXPECT_TRUE(is_circular_queue_empty(&queue));
	reset_circular_queue(&queue);
	EXPECT_EQ(queue.buffer[3], 0xFE);

	// An invalid queue is refused and dumped.
	circular_queue broken = queue;
	// Valid indexes of this ring are 0 to 15, so 16 is the first bad one.
	broken.read_index = 16;
	EXPECT_FALSE(copy_data_into_circular_queue(&one, 1, &broken));
	EXPECT_TRUE(log_has("queue test ring is invalid!"));
	EXPECT_TRUE(log_has("vpause: Read at 16 Write: 0 Size: 16;g"));
}

TEST_F(circular_queues, packets_come_out_whole_across_the_end_and_only_when_complete)
{
	ASSERT_TRUE(allocate_circular_queue("packets", &queue, 64));
	// Move the indexes near the end so the next packet wraps.
	std::vector<uint8_t> filler(50, 0);
	ASSERT_TRUE(copy_data_into_circular_queue(filler.data(), 50, &queue));
	// A null destination drops the bytes while still advancing the read index. Both indexes now
	// stand at 50, so a 30-byte packet fills 50 to 63 and continues at 0 to 15.
	ASSERT_TRUE(take_from_circular_queue(&queue, nullptr, 50));
	std::vector<uint8_t> packet(30);
	std::iota(packet.begin(), packet.end(), 0);
	// Bytes 2 and 3 hold the big-endian length of the whole packet, its 8-byte header included.
	store_be16(packet.data() + 2, 30);
	uint8_t out[4096];
	// 7 bytes are never a packet; 29 of 30 are not yet.
	ASSERT_TRUE(copy_data_into_circular_queue(packet.data(), 7, &queue));
	EXPECT_EQ(get_next_packet_from_queue(&queue, out, 4096, true), _no_packet_ready);
	ASSERT_TRUE(copy_data_into_circular_queue(packet.data() + 7, 22, &queue));
	EXPECT_EQ(get_next_packet_from_queue(&queue, out, 4096, true), _no_packet_ready);
	EXPECT_EQ(circular_buffer_size(&queue), 29) << "left untouched";
	ASSERT_TRUE(copy_data_into_circular_queue(packet.data() + 29, 1, &queue));
	ASSERT_EQ(get_next_packet_from_queue(&queue, out, 4096, true), _packet_taken);
	EXPECT_EQ(std::vector<uint8_t>(out, out + 30), packet);
	EXPECT_TRUE(is_circular_queue_empty(&queue));

	// Lengths outside 8 .. the maximum break the stream; nothing is taken.
	for (uint16_t length : {0, 7, 4097, 0x8000})
	{
		reset_circular_queue(&queue);
		uint8_t header[8] = {0, 1, 0, 0, 0, 0, 0, 0};
		store_be16(header + 2, length);
		// Only a header is queued, so 4097 must be refused for its length before the wait for more
		// bytes is considered; otherwise it would just look incomplete.
		ASSERT_TRUE(copy_data_into_circular_queue(header, 8, &queue));
		EXPECT_EQ(get_next_packet_from_queue(&queue, out, 4096, true), _packet_length_invalid) << length;
		EXPECT_EQ(circular_buffer_size(&queue), 8);
	}
}

TEST_F(circular_queues, copying_a_queue_moves_everything_or_nothing)
{
	circular_queue small = {};
	ASSERT_TRUE(allocate_circular_queue("source", &queue, 32));
	ASSERT_TRUE(allocate_circular_queue("small", &small, 8));
	std::vector<uint8_t> bytes(10, 7);
	ASSERT_TRUE(copy_data_into_circular_queue(bytes.data(), 10, &queue));
	// Ten bytes exceed the 7 that a ring of 8 can hold; the six left after the next take fit.
	EXPECT_FALSE(copy_queue_into_queue(&queue, &small));
	EXPECT_EQ(circular_buffer_size(&queue), 10);
	EXPECT_EQ(circular_buffer_size(&small), 0);
	ASSERT_TRUE(take_from_circular_queue(&queue, nullptr, 4));
	EXPECT_TRUE(copy_queue_into_queue(&queue, &small));
	EXPECT_EQ(circular_buffer_size(&small), 6);
	EXPECT_TRUE(is_circular_queue_empty(&queue));
	free_circular_queue(&small);
}

} // namespace
