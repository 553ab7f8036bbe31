// World math and radix sorting: the routines the simulation and the renderer
// run many times per tick or frame. The radix sort and std::sort run on the
// same keys one after the other, so their ratio can be read off directly.
//
// `math_bench --isqrt_all_inputs` instead compares isqrt with its stepwise
// definition on all 2^32 inputs and exits 0 when every one agrees.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <random>
#include <vector>

#include "../tests/foundation/isqrt_stepwise.h"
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

void bm_isqrt_stepwise(benchmark::State &state)
{
	uint32_t x = 12345;
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(isqrt_stepwise(x));
		x = x * 1664525u + 1013904223u;
	}
}
BENCHMARK(bm_isqrt_stepwise);

// Every input, in eight slices at once; the first disagreement is printed.
int check_isqrt_on_all_inputs(void)
{
	constexpr unsigned SLICES = 8;
	uint64_t mismatches[SLICES] = {}, first[SLICES] = {};
	std::vector<std::thread> threads;
	for (unsigned slice = 0; slice < SLICES; ++slice)
		threads.emplace_back([slice, &mismatches, &first] {
			const uint64_t begin = (uint64_t(1) << 32) / SLICES * slice, end = (uint64_t(1) << 32) / SLICES * (slice + 1);
			for (uint64_t x = begin; x < end; ++x)
			{
				if (isqrt(uint32_t(x)) != isqrt_stepwise(uint32_t(x)) && mismatches[slice]++ == 0) first[slice] = x;
			}
		});
	for (std::thread &thread : threads) thread.join();
	uint64_t total = 0;
	for (unsigned slice = 0; slice < SLICES; ++slice)
	{
		if (mismatches[slice] && !total) printf("isqrt(%llu) differs from the stepwise root\n", (unsigned long long)first[slice]);
		total += mismatches[slice];
	}
	printf("isqrt: %llu of 4294967296 inputs differ from the stepwise root\n", (unsigned long long)total);
	return total == 0 ? 0 : 1;
}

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

int main(int argc, char **argv)
{
	for (int i = 1; i < argc; ++i)
		if (strcmp(argv[i], "--isqrt_all_inputs") == 0) return check_isqrt_on_all_inputs();
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
