// The tag-file system at scale: opening a set whose foundation file holds
// 30 000 tags (every header added recomputes its shadows), and 100 000
// lookups of visible tags.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "bench_game_folder.h"
#include "errors.h"
#include "files.h"
#include "tag_file_format.h"
#include "tag_files.h"
#include "tag_groups.h"

namespace {

constexpr int32_t TAG_COUNT = 30000;
constexpr int32_t LOOKUP_COUNT = 100000;

// Tags of three groups, each (group, subgroup) pair once.
tag_header bench_header(int32_t n)
{
	static const tag groups[] = {make_tag("stli"), make_tag("text"), make_tag("soun")};
	tag_header header = {};
	header.group_tag = groups[n % 3];
	header.subgroup_tag = make_tag('b', char('a' + (n / 676) % 26), char('a' + (n / 26) % 26), char('a' + n % 26));
	snprintf(header.name, sizeof(header.name), "tag %d", int(n));
	header.size = 4;
	header.version = 1;
	header.owner_index = NONE;
	header.signature = TAG_HEADER_SIGNATURE;
	return header;
}

bool write_file(const char *name, int32_t count)
{
	monolithic_file_tag_source source = {};
	source.get_header = [](void *, int32_t n, tag_header *header) {
		*header = bench_header(n);
		return true;
	};
	source.read_data = [](void *, int32_t n, int32_t, int32_t size, void *buffer) {
		memset(buffer, n & 0xff, size_t(size));
		return true;
	};
	return bench_write_foundation_file(name, source, count);
}

// A game folder in a temporary directory, made once: the first foundation
// file holds all the tags, the others one each.
struct bench_folder
{
	bench_folder()
	{
		bool written = write_file(foundation_tag_file_names[0], TAG_COUNT);
		for (int i = 1; i < NUMBER_OF_FOUNDATION_TAG_FILES; ++i) written = written && write_file(foundation_tag_file_names[i], 1);
		if (!written || !tag_files_initialize()) abort();
	}

	bench_game_folder game_folder{"vael_tag_files_bench_"}; // made before the constructor runs
};

bench_folder &folder(void)
{
	static bench_folder instance;
	return instance;
}

void open_30000_tags(benchmark::State &state)
{
	folder();
	for (auto _ : state)
	{
		if (!tag_files_open(false, nullptr, 0, NONE)) state.SkipWithError("tag_files_open failed");
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * TAG_COUNT);
}
BENCHMARK(open_30000_tags)->Unit(benchmark::kMillisecond);

void lookup_100000_tags(benchmark::State &state)
{
	folder();
	if (!tag_files_open(false, nullptr, 0, NONE)) state.SkipWithError("tag_files_open failed");
	std::vector<tag_header> wanted;
	for (int32_t n = 0; n < TAG_COUNT; n += 7) wanted.push_back(bench_header(n));
	for (auto _ : state)
	{
		int32_t found = 0;
		for (int32_t i = 0; i < LOOKUP_COUNT; ++i)
		{
			const tag_header &header = wanted[size_t(i) % wanted.size()];
			found += tag_file_open(header.group_tag, header.subgroup_tag) != NONE;
		}
		benchmark::DoNotOptimize(found);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * LOOKUP_COUNT);
}
BENCHMARK(lookup_100000_tags)->Unit(benchmark::kMillisecond);

} // namespace
