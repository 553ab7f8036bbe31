// The battle benchmark: 400 units, 200 against 200 (on each side 100
// swordsmen in front of 100 archers), on the largest map the loader takes
// (8 x 8 submeshes, 256 x 256 cells, built by the tag tool), played in the
// headless runner for 1800 ticks after both sides are ordered to attack
// each other. It reports game ticks per second and the ratio to real time
// (30 ticks a second), and prints the game's last digest so that a faster
// build can be checked to play the very same battle.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "headless_runner.h"
#include "monsters.h"

namespace {

constexpr int BATTLE_TICKS = 1800;
constexpr int UNITS_A_SIDE = 200;
constexpr int ROWS = 20; // units in a file, north to south

void write_text(const std::filesystem::path &path, const std::string &text)
{
	std::filesystem::create_directories(path.parent_path());
	std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The map: rolling grass with two hills on the flanks; team 0 in the west
// facing east, team 1 in the east facing west, swordsmen in front.
std::string battle_map_source(void)
{
	std::string markers;
	auto block = [&](int palette, int first_column, int columns, double facing) {
		for (int column = 0; column < columns; ++column)
			for (int row = 0; row < ROWS; ++row)
			{
				char marker[160];
				snprintf(marker, sizeof(marker), "%s\n    {\"type\": \"unit\", \"palette_index\": %d, \"position\": [%.1f, %.1f], \"facing\": %.0f}",
					markers.empty() ? "" : ",", palette, first_column + column + 0.5, 118 + row + 0.5, facing);
				markers += marker;
			}
	};
	// Unit indexes follow the markers: team 0's 200 first, then team 1's.
	block(0, 118, 5, 0);   // team 0 swordsmen
	block(1, 112, 5, 0);   // team 0 archers
	block(2, 134, 5, 180); // team 1 swordsmen
	block(3, 140, 5, 180); // team 1 archers
	return std::string(R"({
  "submeshes": [8, 8], "landscape": "btfl", "team_count": 2,
  "flags": ["is_complete", "can_be_used_by_demo"],
  "heights": {"base": 100, "shapes": [
    {"shape": "hill", "center": [128, 100], "radius": 12, "height": 500},
    {"shape": "hill", "center": [128, 160], "radius": 9, "height": 350},
    {"shape": "bowl", "center": [128, 128], "radius": 6, "depth": 60}]},
  "palette": [
    {"type": "unit", "tag": "swrd", "team": 0}, {"type": "unit", "tag": "arch", "team": 0},
    {"type": "unit", "tag": "swrd", "team": 1}, {"type": "unit", "tag": "arch", "team": 1}
  ],
  "markers": [)") + markers + "\n  ]\n}\n";
}

std::string unit_list(int first, int count)
{
	std::string list;
	for (int index = first; index < first + count; ++index)
	{
		if (!list.empty()) list += ',';
		list += std::to_string(index);
	}
	return list;
}

// The game folder with the demo data and the plugin "Battle Field"; the
// orders file path in `orders`.
const std::filesystem::path &battle_folder(std::string *orders)
{
	static std::filesystem::path folder;
	static std::string orders_path;
	if (folder.empty())
	{
		std::string pattern = (std::filesystem::temp_directory_path() / "vael_battle_XXXXXX").string();
		if (!mkdtemp(pattern.data())) abort();
		folder = pattern;
		// The folder (some 10 MB) goes when the benchmark ends.
		std::atexit([] {
			std::error_code ignored;
			std::filesystem::remove_all(folder, ignored);
		});
		for (const char *data : {"tags", "plugins"})
			std::filesystem::copy(std::filesystem::path(VAEL_GAME_DIR) / data, folder / data, std::filesystem::copy_options::recursive);
		write_text(folder / "sources" / "battle field.json", battle_map_source());
		write_text(folder / "sources" / "Battle Field.json", R"({"type": "plugin", "version": -1, "tags": [
  {"group": "mesh", "subgroup": "btfd", "name": "battle field", "map": "battle field.json"},
  {"group": ".256", "subgroup": "btfl", "name": "battle field landscape", "kind": "landscape", "map": "battle field.json"}
]})");
		const std::string command = std::string("'") + VAEL_TAGTOOL + "' build '" + (folder / "sources" / "Battle Field.json").string() + "' '"
			+ (folder / "plugins" / "Battle Field").string() + "' > '" + (folder / "tool.log").string() + "' 2>&1";
		if (std::system(command.c_str()) != 0)
		{
			fprintf(stderr, "battle_bench: the tag tool failed (%s)\n", (folder / "tool.log").c_str());
			abort();
		}
		// Each side is ordered to attack the other (the targets shared out).
		orders_path = (folder / "battle orders.txt").string();
		write_text(orders_path, "10 target 0 units=" + unit_list(0, UNITS_A_SIDE) + " targets=" + unit_list(UNITS_A_SIDE, UNITS_A_SIDE)
				+ "\n10 target 1 units=" + unit_list(UNITS_A_SIDE, UNITS_A_SIDE) + " targets=" + unit_list(0, UNITS_A_SIDE) + "\n");
	}
	*orders = orders_path;
	return folder;
}

void bm_battle(benchmark::State &state)
{
	std::string orders;
	headless_options options;
	options.game_folder = battle_folder(&orders).string();
	options.map = "battle field";
	options.seed = 0xba771e;
	options.ticks = BATTLE_TICKS;
	options.orders_path = orders;
	std::string last_line;
	static int survivors[2];
	options.after_ticks = [](int32_t game_time, void *) {
		if (game_time < BATTLE_TICKS) return;
		survivors[0] = survivors[1] = 0;
		for (int16_t index = 0; index < get_monster_count(); ++index)
		{
			const monster_data *monster = try_get_monster_data(index);
			if (monster && monster->owner_team_index >= 0 && monster->owner_team_index < 2) ++survivors[monster->owner_team_index];
		}
	};
	for (auto _ : state)
	{
		char *text = nullptr;
		size_t size = 0;
		FILE *output = open_memstream(&text, &size);
		const int status = run_headless(options, output, stderr);
		fclose(output);
		if (text) last_line.assign(text, size);
		else last_line.clear();
		free(text);
		if (status != 0)
		{
			state.SkipWithError("the battle did not run");
			break;
		}
	}
	state.counters["ticks_per_second"] = benchmark::Counter(double(BATTLE_TICKS), benchmark::Counter::kIsIterationInvariantRate);
	state.counters["times_real_time"] =
		benchmark::Counter(double(BATTLE_TICKS) / 30.0, benchmark::Counter::kIsIterationInvariantRate);
	state.counters["team0_left"] = survivors[0];
	state.counters["team1_left"] = survivors[1];
	const size_t end = last_line.rfind("end ");
	state.SetLabel(end == std::string::npos ? last_line : last_line.substr(end, last_line.find('\n', end) - end));
}
BENCHMARK(bm_battle)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
