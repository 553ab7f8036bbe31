// The network game's byte rings: packets of every size appended to and cut
// out of a 16384-byte ring, as the pump does for every connection.
#include <benchmark/benchmark.h>

#include <vector>

#include "circular_queue.h"
#include "cseries.h"
#include "net_packets.h"

namespace
{

void packets_through_a_ring(benchmark::State &state)
{
	const int32_t size = int32_t(state.range(0));
	circular_queue queue;
	allocate_circular_queue("bench", &queue, 16384);
	std::vector<uint8_t> packet(size_t(size), 0x42);
	store_be16(packet.data() + 2, uint16_t(size));
	uint8_t out[MAXIMUM_SINGLE_PACKET_SIZE];
	for (auto _ : state)
	{
		copy_data_into_circular_queue(packet.data(), size, &queue);
		get_next_packet_from_queue(&queue, out, MAXIMUM_SINGLE_PACKET_SIZE, true);
		benchmark::DoNotOptimize(out[size - 1]);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * size);
	free_circular_queue(&queue);
}
BENCHMARK(packets_through_a_ring)->Arg(8)->Arg(16)->Arg(64)->Arg(256)->Arg(1000)->Arg(4096);

} // namespace
