// The lobby's body code: encoding and decoding a 16 KB body, in bytes a
// second on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "metaserver_packets.h"

namespace
{

const uint8_t key[METASERVER_KEY_SIZE] = {0x13, 0x57, 0x9b, 0xdf, 0x24, 0x68, 0xac, 0xe0};
constexpr int32_t body_size = 16351;

void lobby_encode(benchmark::State &state)
{
	std::vector<uint8_t> buffer(body_size + ENCODING_OVERHEAD, 0x5a);
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(encode_data_with_words(buffer.data(), body_size, key, 1, 2));
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * body_size);
}
BENCHMARK(lobby_encode);

void lobby_decode(benchmark::State &state)
{
	std::vector<uint8_t> encoded(body_size + ENCODING_OVERHEAD, 0x5a);
	encode_data_with_words(encoded.data(), body_size, key, 1, 2);
	std::vector<uint8_t> buffer = encoded;
	for (auto _ : state)
	{
		state.PauseTiming();
		buffer = encoded;
		state.ResumeTiming();
		benchmark::DoNotOptimize(decodeData(buffer.data(), body_size + ENCODING_OVERHEAD, key));
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * body_size);
}
BENCHMARK(lobby_decode);

} // namespace
