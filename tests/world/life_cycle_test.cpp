// The module life cycle, run for real in a copy of the game folder: the
// calls of the start-up, of map starts with and without a record (on a
// generated map stored as a local tag) and of a map end, compared with the
// fixed orders; and the starts that must fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "definitions.h"
#include "errors.h"
#include "game_folder_test_support.h"
#include "game.h"
#include "life_cycle.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "plugins.h"
#include "services_network.h"
#include "services_shell.h"
#include "tag_files.h"

namespace
{

// Start-up, map starts and map ends all add to it, so a test clears it just before the step it
// checks.
std::vector<std::string> calls;
void record_call(const char *name) { calls.push_back(name); }

// The starting values differ from the 1, 0 and 402 that the local start expects, so a hook that
// was never called makes the test fail.
struct players_seen
{
	int16_t count = -1;
	int16_t local = -2;
	int32_t first_build = -1;
} players;

// Looks at the first player only if there is one; -1 marks an empty list.
void record_players(int16_t count, new_player_data *list, int16_t local)
{
	players.count = count;
	players.local = local;
	players.first_build = count > 0 ? list[0].build_number : -1;
}

bool solo_replay = false;
bool is_solo_replay(void) { return solo_replay; }

bool space_held = false;
bool key_is_down(int16_t key) { return key == 71 && space_held; }

// Whether a call came at all, for the test in which its place in the order does not matter.
bool called(const char *name)
{
	return std::find(calls.begin(), calls.end(), name) != calls.end();
}

// The start-up ends by disposing of a map that was never loaded, so dispose_vael_from_old_map is
// the last row and the rows of dispose_order follow it in the trace. The lists are compared whole,
// so a traced call added to the start-up needs its row at the same place.
const std::vector<std::string> start_up_order = {
	"preinitialize_definitions", "initialize_error_state", "give_the_rules_version_to_the_core", "initialize_preloading",
	"inifile_load", "initialize_shapes", "initialize_string_definitions", "initialize_font_definitions", "allocate_game_data",
	"tag_files_open", "set_exclusive_mode", "load_interface_preferences", "initialize_input_definition", "initialize_world",
	"initialize_real_world", "initialize_render", "initialize_interface", "initialize_console", "initialize_overhead_map",
	"initialize_ingame_fades", "initialize_media_definitions", "initialize_models", "initialize_markers",
	"initialize_objects", "initialize_scenery", "initialize_projectiles", "initialize_monsters", "initialize_explosions",
	"initialize_players", "initialize_player_statistics", "initialize_flags", "initialize_mesh_effects",
	"initialize_map_actions", "initialize_particle_system", "initialize_wind", "initialize_commands",
	"initialize_recording", "initialize_detail_maps", "initialize_mesh", "initialize_lightning", "initialize_connectors",
	"initialize_fire", "initialize_local_projectiles", "initialize_model_animations", "initialize_keybindings",
	"initialize_screen", "initialize_game_preferences", "register_save_preferences", "initialize_actions",
	"initialize_observer", "initialize_formation_definitions", "initialize_sound_manager",
	"initialize_sound_list_definitions", "initialize_game_sounds", "initialize_model_effects", "initialize_overhead_text",
	"kill_screen_saver", "show_cursor", "handle_error", "dispose_vael_from_old_map"};

// Detail maps are off without a hardware screen, so their two rows do not run.
const std::vector<std::string> dispose_order = {
	"dispose_preloading_from_old_map", "dispose_sound_manager_from_old_map", "dispose_unit_trading_dialog",
	"dispose_observer_from_old_map", "dispose_formation_definitions", "dispose_overhead_text_from_old_map",
	"dispose_camera_control_from_old_map", "dispose_media_definitions", "dispose_models_from_old_map",
	"dispose_model_effects_from_old_map", "dispose_fire_from_old_map", "dispose_mesh_from_old_map",
	"dispose_commands_from_old_map", "dispose_particle_system_from_old_map", "dispose_wind_from_old_map",
	"dispose_lightning_from_old_map", "dispose_connectors_from_old_map", "dispose_mesh_effects_from_old_map",
	"dispose_map_actions_from_old_map", "dispose_player_statistics_from_old_map", "dispose_sniffing_from_old_map",
	"dispose_flags_from_old_map", "dispose_players_from_old_map", "dispose_monsters_from_old_map",
	"dispose_explosions_from_old_map", "dispose_projectiles_from_old_map", "dispose_local_projectiles_from_old_map",
	"dispose_model_animations_from_old_map", "dispose_scenery_from_old_map", "dispose_objects_from_old_map",
	"dispose_actions_from_old_map", "dispose_recording_from_old_map", "dispose_overhead_map_from_old_game",
	"dispose_game_sounds_from_old_map", "dispose_sound_list_definitions", "dispose_string_definitions_from_old_map",
	"dispose_font_definitions_from_old_map", "dispose_shapes_from_old_map", "dispose_interface_from_old_map",
	"dispose_console_from_old_map", "dispose_render_from_old_map", "dispose_status_bar_from_old_map",
	"dispose_control_bar_from_old_map", "forget_the_map"};

// Follows the opening rows of a start, with a record or without one. Without a record it is also
// the end of the start.
const std::vector<std::string> both_kinds_of_start = {"initialize_shapes_for_new_map",
	"initialize_font_definitions_for_new_map", "initialize_sound_manager_for_new_map", "initialize_actions_for_new_map",
	"initialize_interface_for_new_map", "initialize_commands_for_new_map", "flush_actions", "handle_error"};

// A local game's start with no preload list, no veterans to restore, not cooperative.
const std::vector<std::string> record_start_before_both = {"check_new_game_data", "update_map_loading_progress_dialog",
	"initialize_preloading_for_new_map", "fetch_preloaded_definitions", "initialize_string_definitions_for_new_map",
	"initialize_recording_for_new_map", "tag_file_plugins_decode", "tag_files_open", "log_mesh_display_name",
	"refresh_foundation_checksum", "reset_permanent_player_rankings", "reset_monster_initializers", "set_random_seed",
	"reset_game_record"};

// The mesh is the last row because a start whose map does not exist stops there. The progress
// dialog is updated between groups of modules, so its name comes back several times.
const std::vector<std::string> record_start_map = {"initialize_render_for_new_map", "set_vsync_interval",
	"open_map_loading_progress_dialog", "start_synchronization_countdown", "tag_files_open_cache",
	"update_map_loading_progress_dialog", "sound_mute", "initialize_sound_list_definitions_for_new_map",
	"initialize_game_sounds_for_new_map", "initialize_local_projectiles_for_new_map", "initialize_models_for_new_map",
	"initialize_model_animations_for_new_map", "update_map_loading_progress_dialog", "initialize_map_actions_for_new_map",
	"initialize_objects_for_new_map", "initialize_scenery_for_new_map", "initialize_projectiles_for_new_map",
	"initialize_monsters_for_new_map", "initialize_explosions_for_new_map", "initialize_mesh_effects_for_new_map",
	"initialize_overhead_text_for_new_map", "update_map_loading_progress_dialog", "initialize_model_effects_for_new_map",
	"initialize_media_definitions_for_new_map", "initialize_connectors_for_new_map", "initialize_lightning_for_new_map",
	"read_mesh_header", "initialize_internal_projectiles_for_new_map", "initialize_internal_projectile_groups_for_new_map",
	"update_map_loading_progress_dialog", "initialize_mesh_for_new_map"};

// The rest of the start, reached once the mesh has loaded. handle_error comes last, so seeing it
// at the end of the trace tells that a start with a record ran through.
const std::vector<std::string> record_start_after_mesh = {"update_map_loading_progress_dialog",
	"initialize_sound_mesh_parameters_for_new_map", "initialize_rasterizer_mesh_parameters_for_new_map",
	"initialize_markers_for_new_map", "initialize_players_for_new_map", "initialize_player_statistics_for_new_map",
	"initialize_flags_for_new_map", "initialize_fire_for_new_map", "update_map_loading_progress_dialog",
	"initialize_console_for_new_map", "initialize_observer_for_new_map", "initialize_overhead_map_for_new_game",
	"initialize_ingame_fades_for_new_game", "initialize_wind_for_new_map", "initialize_particle_system_for_new_map",
	"backup_monster_initializers", "add_markers_to_new_map", "build_initial_monster_visibility",
	"initialize_camera_control_for_new_map", "initialize_sniffing_for_new_map", "create_connectors_for_new_map",
	"update_map_loading_progress_dialog", "preload_submesh_cache", "update_map_loading_progress_dialog",
	"preload_monster_sequences", "update_map_loading_progress_dialog", "update_player_statistics", "update_map_actions",
	"initialize_formation_definitions_for_new_map", "initialize_status_bar_for_new_map",
	"initialize_control_bar_for_new_map", "initialize_monster_placements_for_new_map", "open_unit_trading_dialog",
	"set_vsync_interval", "close_map_loading_progress_dialog", "handle_error"};

// Takes pointers because an initializer list of vectors would copy them all first. The order of
// the arguments is the expected order of the calls.
std::vector<std::string> joined(std::initializer_list<const std::vector<std::string> *> parts)
{
	std::vector<std::string> all;
	for (const auto *part : parts) all.insert(all.end(), part->begin(), part->end());
	return all;
}

// One start-up serves the whole suite: SetUpTestSuite runs it in the copied folder and keeps its
// result and trace for the test that checks them. TearDown ends any map a test leaves, so the next
// one begins without a map.
class life_cycle : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// The working directory has to change before initialize_vael opens the tag files;
		// otherwise the tests would work in whatever folder the program was started from.
		enter_copy_of_game_folder("vael_life_cycle", &root);
		// A failed ASSERT in a helper leaves just the helper, so the failure has to be asked for
		// here.
		if (HasFatalFailure()) return;

		life_cycle_unit_hooks units = {};
		units.initialize_players_for_new_map = record_players;
		register_life_cycle_unit_hooks(&units);
		network_services network = {};
		network.game_is_solo_replay = is_solo_replay;
		register_network_services(&network);
		shell_services shell = {};
		shell.key_down = key_is_down;
		register_shell_services(&shell);

		set_life_cycle_trace(record_call);
		start_up_result = initialize_vael();
		start_up_calls = calls;
		set_life_cycle_trace(nullptr);
		// The shell scans the installed plugins before it offers maps.
		tag_files_update_available_plugins();
	}

	void SetUp() override
	{
		calls.clear();
		solo_replay = false;
		space_held = false;
		players = players_seen();
		set_life_cycle_trace(record_call);
	}

	void TearDown() override
	{
		// The trace goes first, so this disposal is not recorded. Some tests have already ended
		// their map, so disposing twice in a row has to work.
		set_life_cycle_trace(nullptr);
		dispose_vael_from_old_map();
	}

	// A flat generated map stored as a local 'mesh' tag; its subgroup tag.
	static tag store_generated_map(const char *name)
	{
		// Builds a 2 by 2 mesh in memory, packs header and contents into the bytes of a tag, and
		// writes them at offset 0 of a new tag file. The version comes from the mesh row of the
		// definition kinds, so it follows that table.
		mesh_header header;
		mesh_data_contents contents;
		new_mesh_contents(2, 2, &header, &contents);
		header.landscape_collection_tag = make_tag("warr"); // any collection of the demo data
		std::vector<uint8_t> bytes;
		encode_mesh_tag(&header, &contents, &bytes);
		dispose_mesh_from_old_map(); // new_mesh_contents leaves nothing installed, but be sure
		const definition_kind_row *row = get_definition_kind_row(_definition_kind_mesh);
		int32_t tag_index = tag_file_new(make_tag("mesh"), name, int16_t(row->version));
		// EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
		// function that returns one.
		EXPECT_NE(tag_index, NONE);
		EXPECT_TRUE(tag_file_write(&tag_index, 0, int32_t(bytes.size()), bytes.data()));
		// A record names its map by this tag and not by the file name, so callers put it in
		// scenario_tag.
		return tag_file_get_header_subgroup(tag_index);
	}

	// A record that a start accepts: one human player, who is also the local one. starts_that_fail
	// spoils one thing in it at a time. The build number 402 comes back through record_players,
	// which shows that the player list was handed on.
	static new_game_data local_record(tag map)
	{
		new_game_data data;
		memset(&data, 0, sizeof(data));
		get_default_new_game_data(&data, _game_type_local, map);
		data.player_count = 1;
		data.local_player_index = 0;
		data.players[0].type = _player_type_human;
		data.players[0].build_number = 402;
		return data;
	}

	// Static, because SetUpTestSuite has no object and gtest makes a new fixture object for each
	// test.
	static inline std::filesystem::path root;
	static inline int start_up_result = -1;
	static inline std::vector<std::string> start_up_calls;
};

} // namespace

TEST_F(life_cycle, start_up_runs_every_module_once_in_order_and_ends_without_a_map)
{
	// Here 0 is success, while initialize_vael_for_new_map returns 0 for failure.
	EXPECT_EQ(start_up_result, 0);
	EXPECT_EQ(start_up_calls, joined({&start_up_order, &dispose_order}));
	ASSERT_NE(game, nullptr);
	EXPECT_EQ(game->state, -1);
	EXPECT_TRUE(game_is_first_time_through_after_new_game());
}

TEST_F(life_cycle, a_start_without_a_record_disables_the_game)
{
	// A missing record does not count as a failure: the result is nonzero, the modules shared by
	// both kinds of start still run, and the disabled flag is the only one set.
	EXPECT_NE(initialize_vael_for_new_map(nullptr), 0);
	const std::vector<std::string> without = {"initialize_string_definitions_for_new_map", "initialize_recording_for_new_map", "disable_game"};
	EXPECT_EQ(calls, joined({&without, &both_kinds_of_start}));
	EXPECT_EQ(game->flags, _game_is_disabled_flag);
	EXPECT_EQ(get_new_game_data(), nullptr);
}

TEST_F(life_cycle, a_local_game_starts_on_a_generated_map_and_ends)
{
	const tag map = store_generated_map("life cycle map");
	new_game_data data = local_record(map);
	data.parameters.time_limit = 900;
	data.parameters.random_seed = 1234;
	// Storing the map disposes of a mesh and works on tag files, so the trace is cleared after it.
	calls.clear();
	ASSERT_NE(initialize_vael_for_new_map(&data), 0);
	EXPECT_EQ(calls, joined({&record_start_before_both, &both_kinds_of_start, &record_start_map, &record_start_after_mesh}));
	EXPECT_TRUE(mesh_is_loaded());
	EXPECT_EQ(game->type, _game_type_local);
	// The record's values carry over into the game: the limit of 900 becomes a countdown of 900,
	// and the random seed 1234 becomes the first verification seed.
	EXPECT_EQ(game->time_state, _game_time_countdown);
	EXPECT_EQ(game->time_remaining, 900);
	EXPECT_EQ(game->reserve_time, INITIAL_RESERVE_TIME);
	EXPECT_EQ(game->synchronization_verification_generation_ticks, SYNCHRONIZATION_COMMAND_INTERVAL);
	EXPECT_EQ(game->last_synchronization_verification_seed, 1234u);
	EXPECT_EQ(game_play_version, 1800);
	EXPECT_EQ(players.count, 1);
	EXPECT_EQ(players.local, 0);
	EXPECT_EQ(players.first_build, 402);
	ASSERT_NE(get_new_game_data(), nullptr);
	EXPECT_EQ(get_new_game_data()->parameters.scenario_tag, map);

	calls.clear();
	EXPECT_EQ(dispose_vael_from_old_map(), 0);
	EXPECT_EQ(calls, dispose_order);
	EXPECT_FALSE(mesh_is_loaded());
	EXPECT_TRUE(game_is_first_time_through_after_new_game());
	EXPECT_EQ(get_new_game_data(), nullptr);
}

TEST_F(life_cycle, starts_that_fail)
{
	const tag map = store_generated_map("life cycle map");
	struct row
	{
		const char *what;
		void (*spoil)(new_game_data &data);
		// A failed start stops at the step that fails, so the last traced name tells which step
		// refused the record.
		const char *last_call;
	};
	// The first three rows are refused by the first call of a start. The unknown plugin is found
	// when the plugins are decoded, and the missing map when the mesh is loaded, after many
	// modules have already started.
	const row rows[] = {
		{"difficulty above 4", [](new_game_data &d) { d.parameters.difficulty_level = 5; }, "check_new_game_data"},
		{"unknown game type", [](new_game_data &d) { d.parameters.type = 7; }, "check_new_game_data"},
		{"local player outside the players", [](new_game_data &d) { d.local_player_index = 3; }, "check_new_game_data"},
		{"a plugin that is not installed", [](new_game_data &d) { d.parameters.plugin_data[1] = 1; /* one unknown plugin */ },
			"tag_file_plugins_decode"},
		{"no such map", [](new_game_data &d) { d.parameters.scenario_tag = make_tag("none"); }, "initialize_mesh_for_new_map"},
	};
	for (const row &r : rows)
	{
		new_game_data data = local_record(map);
		r.spoil(data);
		calls.clear();
		EXPECT_EQ(initialize_vael_for_new_map(&data), 0) << r.what;
		ASSERT_FALSE(calls.empty()) << r.what;
		EXPECT_EQ(calls.back(), r.last_call) << r.what;
		// A failed start does not get as far as its own handle_error, so it is called here. The
		// disposal then undoes the partial start before the next row.
		handle_error();
		dispose_vael_from_old_map();
	}
}

TEST_F(life_cycle, a_solo_replay_goes_on_without_its_plugins)
{
	const tag map = store_generated_map("life cycle map");
	new_game_data data = local_record(map);
	// The same unknown plugin stops a local game in starts_that_fail. Here game_is_solo_replay
	// answers true, and the start runs to its closing handle_error.
	data.parameters.type = _game_type_replay;
	data.parameters.plugin_data[1] = 1; // one unknown plugin
	solo_replay = true;
	calls.clear();
	EXPECT_NE(initialize_vael_for_new_map(&data), 0);
	EXPECT_EQ(calls.back(), "handle_error");
	EXPECT_EQ(game->type, _game_type_replay);
}

TEST_F(life_cycle, the_tag_cache_of_a_map_is_built_once)
{
	const tag map = store_generated_map("life cycle map");
	new_game_data data = local_record(map);

	// With the space bar held the start writes the map's preload list ...
	space_held = true;
	ASSERT_NE(initialize_vael_for_new_map(&data), 0);
	EXPECT_TRUE(called("report_dependencies_for_new_map"));
	EXPECT_FALSE(called("tag_files_build_cache"));
	space_held = false;
	dispose_vael_from_old_map();

	// ... from which the next start builds the tag cache, and only that one.
	for (int start = 0; start < 2; ++start)
	{
		calls.clear();
		ASSERT_NE(initialize_vael_for_new_map(&data), 0) << start;
		// The first round has the preload list but no cache, so it builds one and then opens it.
		// The second finds the cache and just opens it. The progress dialog is reset for the
		// building alone.
		EXPECT_EQ(called("tag_files_build_cache"), start == 0) << start;
		EXPECT_EQ(called("reset_open_map_progress_dialog"), start == 0) << start;
		EXPECT_TRUE(called("tag_files_open_cache"));
		EXPECT_FALSE(called("report_dependencies_for_new_map"));
		dispose_vael_from_old_map();
	}
}
