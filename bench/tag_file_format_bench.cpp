// crc_krel beside zlib's crc32, and writing and reading a 100 MB monolithic
// file of 20 000 tags beside a plain read of the same file in 1 MiB pieces:
// by the file's own headers, and through the tag-file system's read-ahead.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "bench_game_folder.h"
#include "files.h"
#include "tag_file_format.h"
#include "tag_files.h"
#include "tag_groups.h"

namespace {

// Measures checksums over one shared buffer, and the writing and reading of one large monolithic
// file by several routes. The file comes from a source that makes up headers and data on demand,
// and each file benchmark writes it again before its loop, so none depends on another having run.
// The routes that go through the tag-file system also need the small foundation files and an
// initialised system before the set is opened. Throughput is counted in tag data alone on every
// route, so the rates can be set side by side.
const size_t CRC_BUFFER_SIZE = 64 << 20;
const int32_t BENCH_TAG_COUNT = 20000;
const int32_t BENCH_TAG_SIZE = 5000; // 20 000 x 5000: 100 MB of data

std::vector<uint8_t> &crc_buffer(void)
{
	// Filled once by a lambda called on the spot, and then shared by the four checksum benchmarks,
	// so both algorithms see the same bytes.
	static std::vector<uint8_t> buffer = [] {
		std::vector<uint8_t> bytes(CRC_BUFFER_SIZE);
		// The product is shifted before it is cut to a byte, which gives varied but repeatable
		// data: index 0 gives 0, index 1 gives 187.
		for (size_t index = 0; index < bytes.size(); ++index) bytes[index] = uint8_t(index * 2654435761u >> 13);
		return bytes;
	}();
	return buffer;
}

void BM_crc_krel(benchmark::State &state)
{
	const std::vector<uint8_t> &buffer = crc_buffer();
	for (auto _ : state)
	{
		uint32_t crc;
		// crc_new starts the checksum afresh in each iteration, so no result carries over into the
		// next.
		crc_checksum_buffer(crc_new(&crc), buffer.data(), int32_t(buffer.size()));
		benchmark::DoNotOptimize(crc);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(CRC_BUFFER_SIZE));
}
BENCHMARK(BM_crc_krel)->Unit(benchmark::kMillisecond);

void BM_zlib_crc32(benchmark::State &state)
{
	const std::vector<uint8_t> &buffer = crc_buffer();
	for (auto _ : state)
	{
		// The inner call with a null buffer is zlib's way to get the starting value.
		uLong crc = crc32(crc32(0, nullptr, 0), buffer.data(), uInt(buffer.size()));
		benchmark::DoNotOptimize(crc);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(CRC_BUFFER_SIZE));
}
BENCHMARK(BM_zlib_crc32)->Unit(benchmark::kMillisecond);

// A short input makes the fixed cost of a call visible, which 64 MiB would hide.
void BM_crc_krel_1k(benchmark::State &state)
{
	const std::vector<uint8_t> &buffer = crc_buffer();
	for (auto _ : state)
	{
		uint32_t crc;
		crc_checksum_buffer(crc_new(&crc), buffer.data(), 1024);
		benchmark::DoNotOptimize(crc);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * 1024);
}
BENCHMARK(BM_crc_krel_1k);

void BM_zlib_crc32_1k(benchmark::State &state)
{
	const std::vector<uint8_t> &buffer = crc_buffer();
	for (auto _ : state)
	{
		uLong crc = crc32(crc32(0, nullptr, 0), buffer.data(), 1024);
		benchmark::DoNotOptimize(crc);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * 1024);
}
BENCHMARK(BM_zlib_crc32_1k);

// The game folder of the run: "tags/small install" is the 100 MB file, a
// foundation file so that the tag-file system opens it too; the other four
// foundation files hold one small tag each.
bench_game_folder &game_folder(void)
{
	static bench_game_folder folder("vael_tag_file_format_bench_");
	return folder;
}

file_reference bench_reference(void)
{
	// Called for its effect: the folder has to exist before a reference relative to the
	// application is made.
	game_folder();
	file_reference reference;
	file_reference_create(&reference, _file_reference_application_relative);
	file_reference_add_directory(&reference, "tags");
	file_reference_set_name(&reference, foundation_tag_file_names[0]);
	return reference;
}

std::string bench_path(void)
{
	// The same file as bench_reference names, as a path for the plain system calls.
	return (game_folder().path / "tags" / foundation_tag_file_names[0]).string();
}

bool write_bench_file(void)
{
	// Static, so that the lambda below can use it without a capture and still convert to a
	// function pointer. This one block serves as the data of every tag, so the 100 MB are never
	// held in memory here.
	static std::vector<uint8_t> data(BENCH_TAG_SIZE, 0x5a);
	monolithic_file_tag_source source = {};
	source.context = nullptr;
	source.get_header = [](void *, int32_t n, tag_header *header) {
		*header = {};
		snprintf(header->name, sizeof(header->name), "tag %d", int(n));
		header->group_tag = make_tag("text");
		// The tag's number serves as its subgroup, which keeps the 20 000 tags distinct within one
		// group.
		header->subgroup_tag = tag(n);
		header->size = BENCH_TAG_SIZE;
		header->version = 1;
		header->owner_index = -1;
		header->signature = TAG_HEADER_SIGNATURE;
		return true;
	};
	source.read_data = [](void *, int32_t, int32_t offset, int32_t size, void *buffer) {
		memcpy(buffer, data.data() + offset, size_t(size));
		return true;
	};
	file_reference reference = bench_reference();
	return build_monolithic_file(&reference, _tag_file_type_foundation, 0, nullptr, nullptr, &source, BENCH_TAG_COUNT);
}

void BM_write_monolithic_file(benchmark::State &state)
{
	for (auto _ : state)
	{
		if (!write_bench_file()) state.SkipWithError("write failed");
	}
	// The 64-bit iteration count comes first, so the whole product is 64-bit; in 32 bits it would
	// overflow from the 22nd iteration on.
	state.SetBytesProcessed(int64_t(state.iterations()) * BENCH_TAG_COUNT * BENCH_TAG_SIZE);
}
BENCHMARK(BM_write_monolithic_file)->Unit(benchmark::kMillisecond);

// The reader's checks, then every tag's data by its header.
void BM_read_monolithic_file(benchmark::State &state)
{
	if (!write_bench_file()) state.SkipWithError("write failed");
	std::vector<uint8_t> data(BENCH_TAG_SIZE);
	for (auto _ : state)
	{
		file_reference reference = bench_reference();
		tag_file_header header;
		if (!open_monolithic_file(&reference, &header)) { state.SkipWithError("open failed"); break; }
		// The count comes from the header just read, so the file has to be opened and checked
		// before this array can be sized.
		std::vector<tag_header> headers(size_t(header.tag_count));
		if (!read_monolithic_file_tag_headers(&reference, &header, headers.data())) { state.SkipWithError("headers failed"); break; }
		file_open(&reference, _permission_read_flag);
		// Reads each tag at the offset its header gives. The buffer holds BENCH_TAG_SIZE bytes,
		// enough because write_bench_file gives all tags that size.
		for (const tag_header &tag : headers) file_read_from_position(&reference, tag.offset, tag.size, data.data());
		file_close(&reference);
		benchmark::DoNotOptimize(data.data());
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * BENCH_TAG_COUNT * BENCH_TAG_SIZE);
}
BENCHMARK(BM_read_monolithic_file)->Unit(benchmark::kMillisecond);

bool write_small_foundation_files(void)
{
	monolithic_file_tag_source source = {};
	source.get_header = [](void *, int32_t, tag_header *header) {
		*header = {};
		strlcpy(header->name, "small tag", sizeof(header->name));
		// A group other than "text", so that these tags do not add to the count when the large
		// file's tags are enumerated.
		header->group_tag = make_tag("stli");
		header->subgroup_tag = make_tag("smal");
		header->size = 4;
		header->version = 1;
		header->owner_index = -1;
		header->signature = TAG_HEADER_SIGNATURE;
		return true;
	};
	source.read_data = [](void *, int32_t, int32_t, int32_t size, void *buffer) {
		memset(buffer, 0, size_t(size));
		return true;
	};
	bool written = true;
	// Starts at 1 because file 0 is the large one; after a failure the remaining files are not
	// tried.
	for (int16_t index = 1; index < NUMBER_OF_FOUNDATION_TAG_FILES; ++index)
		written = written && bench_write_foundation_file(foundation_tag_file_names[index], source, 1);
	return written;
}

// The game's way: the set opened by the tag-file system, then every tag of
// the file read whole through the read-ahead, in file order.
void BM_open_the_set_and_read_every_tag_ahead(benchmark::State &state)
{
	// The files are written before the system is initialised, and a failure at any step leaves out
	// those after it.
	if (!write_bench_file() || !write_small_foundation_files() || !tag_files_initialize()) state.SkipWithError("write failed");
	std::vector<uint8_t> data(BENCH_TAG_SIZE);
	// Eight spare slots let surplus tags show up as a wrong count, where an exact fit could cut
	// them off unnoticed.
	std::vector<int32_t> tags(BENCH_TAG_COUNT + 8);
	for (auto _ : state)
	{
		// Opening the set is part of the timed work; BM_open_the_set_only gives that share by
		// itself.
		if (!tag_files_open(false, nullptr, 0, NONE)) { state.SkipWithError("open failed"); break; }
		tag_file_info text;
		tag_file_info_new(&text);
		text.group_tag = make_tag("text");
		const int32_t count = tag_file_enumerate(&text, tags.data(), int32_t(tags.size()));
		if (count != BENCH_TAG_COUNT) { state.SkipWithError("tags missing"); break; }
		for (int32_t n = 0; n < count; ++n)
			if (!tag_file_read_ahead(tags[size_t(n)], 0, BENCH_TAG_SIZE, data.data())) { state.SkipWithError("read failed"); break; }
		benchmark::DoNotOptimize(data.data());
	}
	// Closed once after the loop, outside the timing.
	tag_files_close();
	state.SetBytesProcessed(int64_t(state.iterations()) * BENCH_TAG_COUNT * BENCH_TAG_SIZE);
}
BENCHMARK(BM_open_the_set_and_read_every_tag_ahead)->Unit(benchmark::kMillisecond);

void BM_open_the_set_only(benchmark::State &state)
{
	if (!write_bench_file() || !write_small_foundation_files() || !tag_files_initialize()) state.SkipWithError("write failed");
	for (auto _ : state)
		if (!tag_files_open(false, nullptr, 0, NONE)) { state.SkipWithError("open failed"); break; }
	tag_files_close();
}
BENCHMARK(BM_open_the_set_only)->Unit(benchmark::kMillisecond);

void BM_plain_read_of_the_file(benchmark::State &state)
{
	if (!write_bench_file()) state.SkipWithError("write failed");
	std::vector<uint8_t> buffer(1 << 20);
	for (auto _ : state)
	{
		int file = open(bench_path().c_str(), O_RDONLY);
		// Stops at the end of the file, where read returns 0, and also on an error, where it
		// returns -1.
		while (read(file, buffer.data(), buffer.size()) > 0) {}
		close(file);
		benchmark::DoNotOptimize(buffer.data());
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * BENCH_TAG_COUNT * BENCH_TAG_SIZE);
}
BENCHMARK(BM_plain_read_of_the_file)->Unit(benchmark::kMillisecond);

} // namespace
