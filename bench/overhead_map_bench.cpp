// The overhead map's colour set on the largest map picture (4096 x 4096,
// every value used): by a pass over the picture per freed colour, and by
// the passes composed into one lookup pass.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "overhead_map.h"

namespace
{

enum
{
	SIDE = 4096
};

std::vector<uint8_t> picture(void)
{
	std::vector<uint8_t> pixels(size_t(SIDE) * SIDE);
	uint32_t seed = 12345;
	for (uint8_t &pixel : pixels)
	{
		seed = seed * 1103515245u + 12345u;
		pixel = uint8_t(seed >> 16);
	}
	return pixels;
}

void colors(rgb_color table[256])
{
	for (int v = 0; v < 256; ++v) table[v] = {uint16_t(v * 257), uint16_t((255 - v) * 257), uint16_t((v * 7 % 256) * 257), 0};
}

void color_set(benchmark::State &state, bool one_pass)
{
	const std::vector<uint8_t> source = picture();
	for (auto _ : state)
	{
		state.PauseTiming();
		std::vector<uint8_t> pixels = source;
		rgb_color table[256];
		colors(table);
		state.ResumeTiming();
		uint8_t indexes[MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS];
		build_overhead_map_color_set(pixels.data(), SIDE, SIDE, table, 6, indexes, one_pass);
		benchmark::DoNotOptimize(pixels.data());
	}
}

void BM_color_set_pass_per_color(benchmark::State &state) { color_set(state, false); }
void BM_color_set_one_lookup_pass(benchmark::State &state) { color_set(state, true); }

} // namespace

BENCHMARK(BM_color_set_pass_per_color)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_color_set_one_lookup_pass)->Unit(benchmark::kMillisecond);
