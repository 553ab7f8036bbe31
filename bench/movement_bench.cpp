// Units finding their way and moving, on the largest map (256 x 256 cells):
//   - the worst path search: a goal walled in, so the search fills all
//     1024 nodes and ends at the nearest node;
//   - 400 units asking for new paths at once (what a fire or a changed
//     cell does), across rocks, obstacle avoidance included;
//   - 400 units crowding through a gap in a wall for 300 ticks of the
//     whole unit update, reported as ticks per second and as the ratio to
//     real time at 30 ticks a second.
// The units are the demo swordsmen (the game folder's demo data).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "../tests/units/unit_test_modules.h"
#include "bench_game_folder.h"
#include "collection_references.h"
#include "collections.h"
#include "definitions.h"
#include "errors.h"
#include "game.h"
#include "game_version_access.h"
#include "markers.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "monster_movement.h"
#include "monster_orders.h"
#include "monster_update.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "path_finding.h"
#include "players.h"
#include "string_lists.h"
#include "tag_groups.h"
#include "unit_definitions.h"
#include "units_registration.h"
#include "world_math.h"

namespace {

constexpr int32_t WIDTH = MAXIMUM_MESH_WIDTH;
constexpr int32_t UNIT_COUNT = 400;

world_point2d center(int32_t x, int32_t y)
{
	return {x * WORLD_ONE + WORLD_ONE_HALF, y * WORLD_ONE + WORLD_ONE_HALF};
}

void rock(mesh_data_contents &contents, int32_t x, int32_t y)
{
	contents.cells[size_t(x + y * WIDTH)].flags = make_cell_terrain_byte(_terrain_walking_impassable, _terrain_walking_impassable);
}

// The world and the units, once; the demo data in a game folder of its own.
void start_up(void)
{
	// A static, so that the folder goes when the benchmark ends.
	static std::unique_ptr<bench_game_folder> folder;
	if (folder) return;
	folder = std::make_unique<bench_game_folder>("vael_movement_bench_");
	folder->copy_foundation_files(VAEL_GAME_DIR);
	initialize_error_state("movement bench");
	if (!start_unit_test_modules()) abort();
	if (!tag_files_initialize() || !tag_files_open(false, nullptr, 0, NONE)) abort();
	game->type = _game_type_local;
	game->option_flags = uint32_t(CURRENT_GAME_PATCH_VERSION - 2) << _game_option_patch_version_bit0;
	game->winning_team_index = NONE;
	game->time_state = _game_time_no_countdown;
	game_play_version = 1800;
	set_current_game_play_version(1800);
}

// A map of rocks with `units` swordsmen of team 0 at `positions`.
template <typename shape_proc>
void start_map(const std::vector<world_point2d> &positions, shape_proc shape)
{
	start_unit_test_map();
	mesh_header header;
	mesh_data_contents contents;
	new_mesh_contents(MAXIMUM_SUBMESHES_PER_SIDE, MAXIMUM_SUBMESHES_PER_SIDE, &header, &contents);
	shape(contents);
	contents.palette.push_back(make_unit_palette_entry(make_tag("swrd"), 0));
	for (const world_point2d &position : positions)
	{
		marker_data data = {};
		data.type = _marker_monster;
		data.location.position = {position.x, position.y, 0};
		data.data_index = NONE;
		contents.markers.push_back(data);
	}
	finish_mesh(&header, &contents);
	initialize_markers_for_new_map();
	new_player_data player = {};
	player.unique_identifier = 100;
	player.team_captain_identifier = 100;
	initialize_players_for_new_map(1, &player, 0);
	add_markers_to_new_map();
	game->game_time = 0;
}

void BM_worst_path_search(benchmark::State &state)
{
	start_up();
	// A goal inside a closed ring 100 cells east: every search fills its nodes.
	start_map({}, [](mesh_data_contents &contents) {
		for (int32_t y = 0; y < WIDTH; ++y)
			for (int32_t x = 0; x < WIDTH; ++x)
				if (std::max(std::abs(x - 200), std::abs(y - 128)) == 4) rock(contents, x, y);
	});
	int16_t partial = 0;
	for (auto _ : state)
	{
		path_variables variables = {};
		variables.owner_object_index = NONE;
		variables.terrain_impassability_flags = uint16_t(1) << _terrain_walking_impassable;
		variables.p0 = center(140, 128);
		variables.p1 = center(200, 128);
		int16_t path = new_path(NONE, &variables);
		partial = int16_t(variables.flags & _partial_path_flag);
		delete_path(&path);
	}
	if (!partial) state.SkipWithError("the search reached the walled-in goal");
	dispose_unit_test_map();
}
BENCHMARK(BM_worst_path_search);

std::vector<world_point2d> block_of_units(int32_t x0, int32_t y0, int32_t columns, int32_t spacing)
{
	std::vector<world_point2d> positions;
	for (int32_t index = 0; index < UNIT_COUNT; ++index)
		positions.push_back(center(x0 + (index % columns) * spacing, y0 + (index / columns) * spacing));
	return positions;
}

void BM_400_units_repathing(benchmark::State &state)
{
	start_up();
	// Units spread over the map among scattered rocks, all heading 60 cells east.
	start_map(block_of_units(20, 20, 20, 8), [](mesh_data_contents &contents) {
		for (int32_t y = 2; y < WIDTH - 2; y += 5)
			for (int32_t x = 3 + (y % 3); x < WIDTH - 2; x += 7) rock(contents, x, y);
	});
	if (get_monster_count() != UNIT_COUNT) state.SkipWithError("not all units were placed");
	for (int16_t index = 0; index < UNIT_COUNT; ++index)
	{
		const world_point2d here = {get_object_data(get_monster_data(index)->object_index)->location.position.x,
			get_object_data(get_monster_data(index)->object_index)->location.position.y};
		const world_point2d goal = {std::min(here.x + 60 * WORLD_ONE, (WIDTH - 3) * WORLD_ONE), here.y};
		set_monster_waypoints(index, 1, &goal, 0, 0);
	}
	for (auto _ : state)
	{
		for (int16_t index = 0; index < UNIT_COUNT; ++index)
		{
			get_monster_data(index)->flags |= _monster_needs_new_path_flag;
			monster_needs_new_path(index);
		}
	}
	state.SetItemsProcessed(state.iterations() * UNIT_COUNT);
	dispose_unit_test_map();
}
BENCHMARK(BM_400_units_repathing)->Unit(benchmark::kMillisecond);

void BM_400_crowded_movers_for_300_ticks(benchmark::State &state)
{
	start_up();
	const world_point2d gap_goal = center(180, 128);
	for (auto _ : state)
	{
		state.PauseTiming();
		// 400 units packed 2 cells apart west of a wall across x = 120 with
		// a gap of 4 cells; all walk through it to one point beyond.
		start_map(block_of_units(40, 88, 20, 2), [](mesh_data_contents &contents) {
			for (int32_t y = 0; y < WIDTH; ++y)
				if (y < 126 || y > 129) rock(contents, 120, y);
		});
		if (get_monster_count() != UNIT_COUNT) state.SkipWithError("not all units were placed");
		for (int16_t index = 0; index < UNIT_COUNT; ++index) set_monster_waypoints(index, 1, &gap_goal, 0, 0);
		const int32_t start_x = get_object_data(get_monster_data(UNIT_COUNT - 1)->object_index)->location.position.x;
		state.ResumeTiming();
		for (int32_t tick = 0; tick < 300; ++tick)
		{
			update_monsters();
			++game->game_time;
		}
		state.PauseTiming();
		int32_t moving = 0;
		for (int16_t index = 0; index < UNIT_COUNT; ++index) moving += get_monster_data(index)->action == _monster_action_moving;
		if (moving < UNIT_COUNT / 2 || get_object_data(get_monster_data(UNIT_COUNT - 1)->object_index)->location.position.x == start_x)
			state.SkipWithError("the crowd does not move");
		state.counters["still_moving"] = moving;
		dispose_unit_test_map();
		state.ResumeTiming();
	}
	state.counters["ticks_per_second"] = benchmark::Counter(double(state.iterations()) * 300, benchmark::Counter::kIsRate);
	state.counters["times_real_time"] = benchmark::Counter(double(state.iterations()) * 300 / 30, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_400_crowded_movers_for_300_ticks)->Unit(benchmark::kMillisecond);

} // namespace
