// World math and radix sorting: the routines the simulation and the renderer
// run many times per tick or frame. The radix sort and std::sort run on the
// same keys one after the other, so their ratio can be read off directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "radix_sort.h"
#include "world_math.h"

namespace {

enum { SURFACE_KEY_COUNT = 50000 };

std::vector<uint32_t> surface_keys(void)
{
	std::mt19937 generator(402);
	std::vector<uint32_t> keys(SURFACE_KEY_COUNT);
	for (uint32_t &key : keys) key = generator();
	return keys;
}

void bm_vael_random(benchmark::State &state)
{
	set_random_seed(1);
	for (auto _ : state) benchmark::DoNotOptimize(vael_random());
}
BENCHMARK(bm_vael_random);

void bm_isqrt(benchmark::State &state)
{
	uint32_t x = 12345;
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(isqrt(x));
		x = x * 1664525u + 1013904223u;
	}
}
BENCHMARK(bm_isqrt);

void bm_arctangent(benchmark::State &state)
{
	initialize_world();
	int32_t x = -70000, y = 1;
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(arctangent(x, y));
		x = x >= 70000 ? -70000 : x + 977;
		y = y >= 70000 ? -70000 : y + 331;
	}
}
BENCHMARK(bm_arctangent);

void bm_distance2d(benchmark::State &state)
{
	world_point2d p0 = {0, 0}, p1 = {-20000, 1};
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(distance2d(&p0, &p1));
		p1.x = p1.x >= 20000 ? -20000 : p1.x + 977;
		p1.y = p1.y >= 20000 ? -20000 : p1.y + 331;
	}
}
BENCHMARK(bm_distance2d);

// The renderer's way: three passes, sorted in place.
void bm_radix_sort_50000_keys(benchmark::State &state)
{
	const std::vector<uint32_t> input = surface_keys();
	std::vector<uint32_t> keys(input.size()), temp0(input.size()), temp1(input.size());
	for (auto _ : state)
	{
		keys = input;
		benchmark::DoNotOptimize(fastradix(keys.data(), temp0.data(), temp1.data(), int32_t(keys.size()), 3, radix_mode_keys_in_place));
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * SURFACE_KEY_COUNT);
}
BENCHMARK(bm_radix_sort_50000_keys);

void bm_std_sort_50000_keys(benchmark::State &state)
{
	const std::vector<uint32_t> input = surface_keys();
	std::vector<uint32_t> keys(input.size());
	for (auto _ : state)
	{
		keys = input;
		std::sort(keys.begin(), keys.end());
		benchmark::DoNotOptimize(keys.data());
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * SURFACE_KEY_COUNT);
}
BENCHMARK(bm_std_sort_50000_keys);

} // namespace
