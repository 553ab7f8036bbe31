// Core services beside their standard counterparts: each pair runs on the
// same input and reports the same throughput unit, so the two rows read as a
// ratio.

#include <benchmark/benchmark.h>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "cseries.h"

namespace
{

// 64 MiB, 67108864 bytes, which still fits the int32_t length that calculate_data_crc is given.
constexpr size_t CRC_BUFFER_SIZE = 64u << 20;
constexpr size_t SORT_RECORD_COUNT = 100000;

const std::vector<uint8_t> &crc_buffer(void)
{
	// Filled once, on the first call, from a fixed seed: all the CRC benchmarks read the same
	// bytes, and the filling happens before their timed loops.
	static std::vector<uint8_t> buffer = [] {
		std::vector<uint8_t> data(CRC_BUFFER_SIZE);
		std::mt19937 generator(402);
		for (auto &byte : data) byte = uint8_t(generator());
		return data;
	}();
	return buffer;
}

void bm_calculate_data_crc(benchmark::State &state)
{
	const auto &buffer = crc_buffer();
	// DoNotOptimize uses up the result; without it the compiler might drop a call whose value
	// nobody reads.
	for (auto _ : state) benchmark::DoNotOptimize(calculate_data_crc(buffer.data(), int32_t(buffer.size())));
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}

void bm_zlib_crc32(benchmark::State &state)
{
	const auto &buffer = crc_buffer();
	// The inner call with a null buffer returns zlib's starting value, so each pass is a whole
	// checksum and not a continuation of the last.
	for (auto _ : state) benchmark::DoNotOptimize(crc32(crc32(0, nullptr, 0), buffer.data(), uInt(buffer.size())));
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}

// The small buffers of records and messages: call overhead counts here.
constexpr size_t SMALL_CRC_SIZE = 1024;

void bm_calculate_data_crc_1k(benchmark::State &state)
{
	const auto &buffer = crc_buffer();
	for (auto _ : state) benchmark::DoNotOptimize(calculate_data_crc(buffer.data(), int32_t(SMALL_CRC_SIZE)));
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SMALL_CRC_SIZE));
}

void bm_zlib_crc32_1k(benchmark::State &state)
{
	const auto &buffer = crc_buffer();
	for (auto _ : state) benchmark::DoNotOptimize(crc32(crc32(0, nullptr, 0), buffer.data(), uInt(SMALL_CRC_SIZE)));
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(SMALL_CRC_SIZE));
}

struct sort_record
{
	uint32_t key;
	uint32_t payload[3];
};
// Both sorts move whole records, so the size of a record is part of what is measured.
static_assert(sizeof(sort_record) == 16);

const std::vector<sort_record> &unsorted_records(void)
{
	static std::vector<sort_record> records = [] {
		std::vector<sort_record> data(SORT_RECORD_COUNT);
		std::mt19937 generator(402);
		// The payload keeps the record's place before sorting; the key alone decides the order.
		for (size_t i = 0; i < data.size(); ++i) data[i] = {uint32_t(generator()), {uint32_t(i), 0, 0}};
		return data;
	}();
	return records;
}

int compare_sort_records(const void *a, const void *b)
{
	uint32_t x = static_cast<const sort_record *>(a)->key;
	uint32_t y = static_cast<const sort_record *>(b)->key;
	// Compared, not subtracted: for x = 0 and y = 3000000000 the unsigned difference is
	// 1294967296, which as an int would wrongly say that x is greater.
	return x < y ? -1 : x > y ? 1 : 0;
}

void bm_qsort_private(benchmark::State &state)
{
	std::vector<sort_record> records;
	for (auto _ : state)
	{
		// Each pass needs an unsorted copy, or from the second pass on the input would already be
		// in order. Making the copy is kept off the clock.
		state.PauseTiming();
		records = unsorted_records();
		state.ResumeTiming();
		qsort_private(records.data(), records.size(), sizeof(sort_record), compare_sort_records);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(SORT_RECORD_COUNT));
}

void bm_std_sort(benchmark::State &state)
{
	std::vector<sort_record> records;
	for (auto _ : state)
	{
		state.PauseTiming();
		records = unsorted_records();
		state.ResumeTiming();
		// The same order as compare_sort_records, but as a lambda the compiler can inline it,
		// while qsort_private is handed a function pointer.
		std::sort(records.begin(), records.end(), [](const sort_record &a, const sort_record &b) { return a.key < b.key; });
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(SORT_RECORD_COUNT));
}

} // namespace

BENCHMARK(bm_calculate_data_crc)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_zlib_crc32)->Unit(benchmark::kMillisecond);
// The 1 KB runs keep the default unit, nanoseconds, since milliseconds would be too coarse for
// them.
BENCHMARK(bm_calculate_data_crc_1k);
BENCHMARK(bm_zlib_crc32_1k);
BENCHMARK(bm_qsort_private)->Unit(benchmark::kMillisecond);
BENCHMARK(bm_std_sort)->Unit(benchmark::kMillisecond);
