// Films: recording commands into the last film (each command a block of its
// own, written at once) and checking a film of 100 000 commands whole, as
// the replay does before it plays. Runs in a copy of the demo game folder.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include <cstdlib>
#include <unistd.h>

#include "command_stream.h"
#include "errors.h"
#include "film_format.h"
#include "new_game.h"
#include "recording.h"
#include "tag_files.h"

namespace
{

constexpr int32_t COMMANDS = 100000;

struct bench_films_folder
{
	bench_films_folder()
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "vael_films_bench_XXXXXX").string();
		if (!mkdtemp(pattern.data())) abort();
		path = pattern;
		std::filesystem::copy(std::filesystem::path(VAEL_GAME_DIR) / "tags", path / "tags", std::filesystem::copy_options::recursive);
		std::filesystem::current_path(path);
		if (!tag_files_initialize() || !tag_files_open(false, nullptr, 0, -1)) abort();
		film_initialize_recording();
	}
	~bench_films_folder()
	{
		tag_files_close();
		std::error_code ignored;
		std::filesystem::remove_all(path, ignored);
	}
	std::filesystem::path path;
};

bench_films_folder &folder(void)
{
	static bench_films_folder the_folder;
	return the_folder;
}

int32_t bench_tick = 0;
int32_t bench_clock(void) { return bench_tick; }

// Records COMMANDS 16-byte commands, one a tick, into a new last film.
void record_film(void)
{
	new_game_data data = {};
	get_default_new_game_data(&data, _game_type_local, make_tag("dskm"));
	new_game_add_two_local_players(&data);
	set_recording_clock(bench_clock);
	film_initialize_recording_for_new_map(&data);
	command_buffer command = {};
	command.header.size = 16;
	command.header.verb = 3;
	for (int32_t index = 0; index < COMMANDS; ++index)
	{
		bench_tick = index;
		command.header.time = index;
		command.header.player_index = int8_t(index & 1);
		film_record_incoming_command(&command.header);
	}
	stop_recording();
}

void BM_record_commands(benchmark::State &state)
{
	folder();
	for (auto _ : state) record_film();
	state.SetItemsProcessed(state.iterations() * COMMANDS);
}
BENCHMARK(BM_record_commands)->Unit(benchmark::kMillisecond);

void BM_check_film(benchmark::State &state)
{
	folder();
	record_film();
	int32_t size = 0;
	uint8_t *bytes = read_last_recording(&size);
	if (!bytes) abort();
	for (auto _ : state)
	{
		recording_check check;
		char reason[RECORDING_REASON_SIZE];
		if (!check_recording(bytes, size, &check, reason, sizeof(reason)) || check.command_count != COMMANDS) abort();
		benchmark::DoNotOptimize(check);
	}
	dispose_pointer(bytes);
	state.SetItemsProcessed(state.iterations() * COMMANDS);
}
BENCHMARK(BM_check_film)->Unit(benchmark::kMillisecond);

} // namespace
