// The map actions' pass on the largest map (256 x 256 cells) with 400 demo
// swordsmen:
//   - a scheduler pass over 1024 actions, none due and all due (null
//     actions with a name and two lists, re-armed every pass);
//   - the unit clusters of 400 units, in one blob and scattered;
//   - the attack planner, 200 units against 200, all 400 handed in;
//   - 300 demo deer grazing, each scanning the 13 x 13 cells around it on
//     every run of its ambient action.
// A game tick lasts 33 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "../tests/units/unit_test_modules.h"
#include "attack_ai.h"
#include "bench_game_folder.h"
#include "errors.h"
#include "tag_groups.h"
#include "game.h"
#include "game_version_access.h"
#include "map_action_parameters.h"
#include "map_action_scheduler.h"
#include "map_actions.h"
#include "mapactions_registration.h"
#include "markers.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "monsters.h"
#include "new_game.h"
#include "players.h"
#include "spatial_groups.h"
#include "tag_files.h"
#include "world_access.h"

namespace {

constexpr int32_t UNIT_COUNT = 400;

world_point2d center(int32_t x, int32_t y)
{
	return {x * WORLD_ONE + WORLD_ONE_HALF, y * WORLD_ONE + WORLD_ONE_HALF};
}

void start_up(void)
{
	// A static, so that the folder goes when the benchmark ends.
	static std::unique_ptr<bench_game_folder> folder;
	if (folder) return;
	folder = std::make_unique<bench_game_folder>("vael_map_action_bench_");
	folder->copy_foundation_files(VAEL_GAME_DIR);
	initialize_error_state("map action bench");
	// The units then make each creature's action and record.
	register_map_actions_with_world();
	if (!start_unit_test_modules()) abort();
	if (!tag_files_initialize() || !tag_files_open(false, nullptr, 0, NONE)) abort();
	start_map_actions();
	game->type = _game_type_local;
	game->option_flags = uint32_t(CURRENT_GAME_PATCH_VERSION - 2) << _game_option_patch_version_bit0;
	game->winning_team_index = NONE;
	game->time_state = _game_time_no_countdown;
	game_play_version = 1800;
	set_current_game_play_version(1800);
}

// Units of `unit_tag` (swordsmen by default) at `positions`, team 0 for the first `first_team_count`, team 1 for the rest;
// creatures (`ambient_life`) join the first player's team.
void start_map(const std::vector<world_point2d> &positions, size_t first_team_count, tag unit_tag = make_tag("swrd"), bool ambient_life = false)
{
	start_unit_test_map();
	mesh_header header;
	mesh_data_contents contents;
	new_mesh_contents(MAXIMUM_SUBMESHES_PER_SIDE, MAXIMUM_SUBMESHES_PER_SIDE, &header, &contents);
	contents.palette.push_back(make_unit_palette_entry(unit_tag, 0));
	contents.palette.push_back(make_unit_palette_entry(unit_tag, 1));
	if (ambient_life)
		for (marker_palette_entry &entry : contents.palette) entry.flags |= _marker_palette_ambient_life_flag;
	for (size_t n = 0; n < positions.size(); ++n)
	{
		marker_data data = {};
		data.type = _marker_monster;
		data.palette_index = n < first_team_count ? 0 : 1;
		data.location.position = {positions[n].x, positions[n].y, 0};
		data.data_index = NONE;
		contents.markers.push_back(data);
	}
	start_map_actions_for_new_map();
	finish_mesh(&header, &contents);
	initialize_markers_for_new_map();
	new_player_data players[2] = {};
	for (uint32_t n = 0; n < 2; ++n)
	{
		players[n].unique_identifier = 100 + n;
		players[n].team_captain_identifier = 100 + n;
		players[n].team_index = int16_t(n);
	}
	initialize_players_for_new_map(2, players, 0);
	add_markers_to_new_map();
	game->game_time = 0;
}

void end_map(void)
{
	end_map_actions_for_old_map();
	dispose_unit_test_map();
}

std::vector<world_point2d> blob_of_units(int32_t x0, int32_t y0, int32_t count)
{
	std::vector<world_point2d> positions;
	for (int32_t n = 0; n < count; ++n) positions.push_back(center(x0 + n % 20, y0 + n / 20));
	return positions;
}

std::vector<world_point2d> scattered_units(void)
{
	std::vector<world_point2d> positions;
	for (int32_t n = 0; n < UNIT_COUNT; ++n) positions.push_back(center(4 + (n % 20) * 12, 4 + (n / 20) * 12));
	return positions;
}

// 1024 null actions, each with a name and two identifier lists, due from `due`.
void make_actions(int32_t due)
{
	for (int32_t n = 0; n < MAXIMUM_MAP_ACTIONS_PER_MAP; ++n)
	{
		const int16_t index = new_map_action(NONE);
		set_map_action_name(index, "benchmark action");
		const int16_t listed[] = {int16_t(0x7000 + n), int16_t(0x7001 + n)};
		set_unique_map_action_parameter(index, _field_name_activates_on_success, _parameter_action_identifier, 2, listed);
		set_unique_map_action_parameter(index, _field_name_inhibitions, _parameter_action_identifier, 2, listed);
		map_action *action = get_map_action(index);
		action->deactivation_mode = _map_action_deactivates_never;
		action->flags = _map_action_is_active_flag | _map_action_has_been_activated_flag | _map_action_only_initial_delay_flag;
		action->trigger_time = due;
	}
	map_action_globals->initial_actions_activated = true;
}

void scheduler_pass(benchmark::State &state, int32_t due)
{
	start_up();
	start_map(blob_of_units(100, 100, UNIT_COUNT), UNIT_COUNT);
	make_actions(due);
	for (auto _ : state)
	{
		run_map_action_scheduler();
		game->game_time += MAP_ACTION_FREQUENCY;
	}
	end_map();
}

void BM_pass_none_due(benchmark::State &state)
{
	scheduler_pass(state, INT32_MAX);
}
BENCHMARK(BM_pass_none_due)->Unit(benchmark::kMicrosecond);

void BM_pass_all_due(benchmark::State &state)
{
	scheduler_pass(state, 0);
}
BENCHMARK(BM_pass_all_due)->Unit(benchmark::kMicrosecond);

void clusters(benchmark::State &state, const std::vector<world_point2d> &positions)
{
	start_up();
	start_map(positions, positions.size());
	if (get_monster_count() != UNIT_COUNT) state.SkipWithError("not all units were placed");
	for (auto _ : state) build_spatial_groups();
	end_map();
}

void BM_clusters_blob(benchmark::State &state)
{
	clusters(state, blob_of_units(100, 100, UNIT_COUNT));
}
BENCHMARK(BM_clusters_blob)->Unit(benchmark::kMicrosecond);

void BM_clusters_scattered(benchmark::State &state)
{
	clusters(state, scattered_units());
}
BENCHMARK(BM_clusters_scattered)->Unit(benchmark::kMicrosecond);

bool no_order(int16_t, const command_target_data *, int16_t, const int16_t *, int16_t, const int16_t *)
{
	return true;
}

void BM_planner_200_against_200(benchmark::State &state)
{
	start_up();
	std::vector<world_point2d> positions = blob_of_units(60, 100, 200);
	const std::vector<world_point2d> other = blob_of_units(140, 100, 200);
	positions.insert(positions.end(), other.begin(), other.end());
	start_map(positions, 200);
	build_spatial_groups();
	// The orders themselves are the units' work: left out of the figure.
	world_access.handle_target_command = no_order;
	for (auto _ : state)
	{
		reset_attack_ai();
		attack_with_all_monster_indexes(NONE);
		update_attack_ai();
	}
	world_access = real_world_access;
	end_map();
}
BENCHMARK(BM_planner_200_against_200)->Unit(benchmark::kMicrosecond);

// One scheduler run of 300 ambient actions, all due: the deer stand three
// cells apart, so each scan of 13 x 13 cells meets a dozen others.
void BM_300_creatures(benchmark::State &state)
{
	start_up();
	std::vector<world_point2d> positions;
	for (int32_t n = 0; n < 300; ++n) positions.push_back(center(40 + (n % 20) * 3, 40 + (n / 20) * 3));
	start_map(positions, positions.size(), make_tag("deer"), true);
	// The first slot never has a creature's action; the pool holds records for 204 of the others.
	if (get_monster_count() != 300 || get_map_action_count() < 299) state.SkipWithError("not every deer was placed with its action");
	for (auto _ : state)
	{
		run_map_action_scheduler();
		game->game_time += MAP_ACTION_FREQUENCY;
	}
	end_map();
}
BENCHMARK(BM_300_creatures)->Unit(benchmark::kMicrosecond);

} // namespace
