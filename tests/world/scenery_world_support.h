// For the tests of scenery, flags, shock waves and fire: the tool-built
// plugin "scenery world" (tools/tagtool/tests/scenery_world.json) beside a
// copy of the demo data, its map started for real by the world's life cycle
// (no units linked), and stand-ins for what the world reaches through hooks:
// a test "unit" is an object of owner kind unit whose owner index is its
// slot in `units`; the announcer's sounds and the cells whose terrain the
// units were told of are recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "collection_references.h"
#include "errors.h"
#include "fire.h"
#include "game.h"
#include "game_flags.h"
#include "game_folder_test_support.h"
#include "game_version_access.h"
#include "life_cycle.h"
#include "markers.h"
#include "mesh.h"
#include "mesh_effects.h"
#include "models.h"
#include "new_game.h"
#include "objects.h"
#include "plugins.h"
#include "scenery.h"
#include "services_sound.h"
#include "tag_files.h"

// Starts a real game map from a plugin's mesh and answers the engine's hooks from static vectors
// that tests fill and inspect. The suite setup copies the game folder, adds the plugin and
// registers the hooks once; each test then calls start, which resets the recorded state before
// loading, and the teardown disposes the map again. The hook lambdas capture nothing, so whatever
// they read or record has to be static. A unit's slot ties both sides together: it is the owner
// index of the object and the index into the vector, so entries must not be reordered or erased
// during a test.
constexpr tag SCENERY_WORLD_MESH_TAG = make_tag("scnm");

struct scenery_test_unit
{
	int16_t object_index = NONE;
	int16_t team_index = NONE;
	bool uncontrollable = false;
	bool netgame_target = false;
	bool flies = false;
	// Set by the remove_scoring_monster hook and reported back through monster_info as
	// has_left_the_mesh.
	bool removed = false;
	// What the fire reads and does.
	int16_t fire_modifier = 256;
	bool has_path = false, standing_ground = false;
	angle final_desired_yaw = 0;
	int32_t needs_new_path = 0; // times told
	// Every waypoint passed to the set_waypoint hook, in call order; the angle passed with it is
	// not kept.
	std::vector<world_point2d> waypoints;
};

// Marker identifiers of the scenery world (maps/scenery_world.json).
enum : int16_t
{
	_marker_tree = 1,
	_marker_hard_tree = 2, // for total carnage only
	_marker_rock = 3,
	_marker_barrel = 4,
	_marker_flag = 5, // a capture-the-flag flag
	_marker_forest_tree = 6,
	_marker_capture_tree = 7 // a palette entry of capture the flag only
};

class scenery_world_test : public ::testing::Test
{
protected:
	static inline std::filesystem::path root;
	static inline std::vector<scenery_test_unit> units;
	static inline std::vector<int16_t> sounds;
	static inline std::vector<int16_t> scores; // by team
	// One bit for each captured number: capturing number 3 sets bit 3, value 8. Numbers therefore
	// have to stay within 0 to 31.
	static inline std::vector<uint32_t> captured_numbers; // by team
	static inline std::vector<int32_t> capture_times; // by team, NONE none
	static inline std::vector<std::pair<int32_t, int32_t>> told_cells;
	static inline int16_t local_team = 0;
	static inline int16_t team_count = 2;

	static void SetUpTestSuite()
	{
		enter_copy_of_game_folder("vael_scenery_world", &root);
		// A fatal assertion inside the helper only returns from the helper, so without this check
		// the setup would go on with no usable folder.
		if (HasFatalFailure()) return;
		// The plugin has to be in the folder before the available plugins are updated below,
		// because find_plugin looks it up among the resulting entry points.
		std::filesystem::copy_file(std::filesystem::path(VAEL_TAGTOOL_FIXTURES) / "scenery world", root / "plugins" / "scenery world");
		ASSERT_EQ(initialize_vael(), 0);
		tag_files_update_available_plugins();
		register_hooks();
	}

	void TearDown() override
	{
		// The map goes first, so that a hook called during disposal still finds its slot in the
		// vector.
		dispose_vael_from_old_map();
		units.clear();
	}

	// A local game on the scenery world with this scoring and difficulty.
	void start(int16_t scoring = _game_scoring_capture_the_flag, int16_t difficulty = _difficulty_normal)
	{
		units.clear();
		sounds.clear();
		// The scoring hooks index these vectors by team without a range check, so team indexes
		// must stay below 16.
		scores.assign(16, 0);
		captured_numbers.assign(16, 0);
		capture_times.assign(16, NONE);
		told_cells.clear();
		local_team = 0;
		team_count = 2;
		new_game_data data;
		// Clears the whole structure first, so that a field the defaults do not fill is zero and
		// not leftover stack bytes.
		memset(&data, 0, sizeof(data));
		get_default_new_game_data(&data, _game_type_local, SCENERY_WORLD_MESH_TAG);
		// A fixed seed makes the random draws of a test repeat from run to run.
		data.parameters.random_seed = 1234;
		data.parameters.scoring = scoring;
		data.parameters.difficulty_level = difficulty;
		int16_t plugin_index = NONE;
		// A failed assertion here leaves only this method; the test body goes on unless it checks
		// for a fatal failure itself.
		ASSERT_TRUE(find_plugin(&plugin_index));
		data.parameters.plugin_count = 1;
		tag_file_plugins_encode(&plugin_index, 1, data.parameters.plugin_data);
		new_game_add_two_local_players(&data);
		// Success is a nonzero result here, whereas initialize_vael in the suite setup succeeds
		// with 0.
		ASSERT_NE(initialize_vael_for_new_map(&data), 0) << get_life_cycle_failure();
		// Cleared a second time because loading the map may itself queue sounds or report cells; a
		// test should see only what it causes afterwards.
		sounds.clear();
		told_cells.clear();
	}

	// Asks for the number of entry points with a null buffer, then fills a vector of that size and
	// takes the first entry whose subgroup is the test mesh. The output is left untouched when
	// none matches.
	static bool find_plugin(int16_t *plugin_index)
	{
		const int32_t count = tag_file_entry_points_get(nullptr);
		// A negative count must not reach the cast, where it would turn into an enormous size.
		std::vector<entry_point_info> entry_points(size_t(count > 0 ? count : 0));
		if (count > 0) tag_file_entry_points_get(entry_points.data());
		for (const entry_point_info &entry : entry_points)
		{
			if (entry.subgroup_tag == SCENERY_WORLD_MESH_TAG)
			{
				*plugin_index = entry.plugin_index;
				return true;
			}
		}
		return false;
	}

	static marker_data *marker(int16_t identifier)
	{
		return get_marker_by_identifier(_marker_scenery, identifier);
	}

	// Gives null both when no marker has the identifier and when the marker has no object, so a
	// test that expects an object must check the result before using it.
	static object_data *marker_object(int16_t identifier)
	{
		const marker_data *m = marker(identifier);
		return m && m->data_index != NONE ? get_object_data(m->data_index) : nullptr;
	}

	static world_point2d cell_center(int32_t x, int32_t y)
	{
		return {x * WORLD_ONE + WORLD_ONE_HALF, y * WORLD_ONE + WORLD_ONE_HALF};
	}

	static uint16_t terrain(int32_t x, int32_t y)
	{
		return uint16_t(get_mesh_cell(x, y)->flags & MESH_CELL_TERRAIN_BYTE_MASK);
	}

	// A test unit of `team` standing at `point`; its slot.
	static int16_t add_unit(int16_t team, world_point2d point)
	{
		new_object_data request = {};
		request.flags = _new_object_on_ground_flag;
		request.type = NONE;
		request.owner = _object_is_monster;
		// Read before the push_back below, so the owner index equals the slot this unit is about
		// to take.
		request.owner_index = int16_t(units.size());
		request.scale = SHORT_FIXED_ONE;
		request.location.position = {point.x, point.y, get_mesh_height(&point, _mesh_height_ground)};
		const collection_reference *reference = get_collection_reference(get_collection_reference_index(make_tag("scny")));
		request.collection_index = reference ? reference->collection_index : int16_t(NONE);
		request.color_table_index = reference ? reference->color_table_indexes[0] : int16_t(NONE);
		scenery_test_unit unit;
		unit.object_index = new_object(&request);
		unit.team_index = team;
		// An expectation and not an assertion, since the fatal macros can only be used in
		// functions that return void.
		EXPECT_NE(unit.object_index, NONE);
		units.push_back(unit);
		return int16_t(units.size() - 1);
	}

	// The object is disconnected while its old position still stands and reconnected under the new
	// one. The height is left as it was.
	static void move_unit(int16_t slot, world_point2d point)
	{
		object_data *object = get_object_data(units[size_t(slot)].object_index);
		disconnect_object_from_mesh(units[size_t(slot)].object_index);
		object->location.position.x = point.x;
		object->location.position.y = point.y;
		reconnect_object_to_mesh(units[size_t(slot)].object_index);
	}

	static void register_hooks(void)
	{
		flags_unit_hooks flags = {};
		flags.number_of_teams = [] { return team_count; };
		flags.team_has_players = [](int16_t team) { return team >= 0 && team < team_count; };
		// Team 0 is red and every other team blue, both with white as the secondary colour.
		flags.team_captain_colors = [](int16_t team, rgb_color *primary, rgb_color *secondary) {
			*primary = team == 0 ? rgb_color{65535, 0, 0, 0} : rgb_color{0, 0, 65535, 0};
			*secondary = rgb_color{65535, 65535, 65535, 0};
			return true;
		};
		flags.local_player_team_index = [] { return local_team; };
		flags.monster_info = [](int16_t slot, flag_monster_info *info) {
			// An unknown slot gives false and leaves the info structure unwritten.
			if (slot < 0 || size_t(slot) >= units.size()) return false;
			const scenery_test_unit &unit = units[size_t(slot)];
			info->team_index = unit.team_index;
			info->object_index = unit.object_index;
			info->uncontrollable = unit.uncontrollable;
			info->netgame_target = unit.netgame_target;
			info->has_left_the_mesh = unit.removed;
			return true;
		};
		// Hides the object and marks the entry but deletes neither, so the slots of the other
		// units stay valid.
		flags.remove_scoring_monster = [](int16_t slot) {
			units[size_t(slot)].removed = true;
			get_object_data(units[size_t(slot)].object_index)->flags |= _object_is_invisible_flag;
		};
		flags.score_points = [](int16_t team, int16_t delta) { scores[size_t(team)] = int16_t(scores[size_t(team)] + delta); };
		flags.team_has_captured_number = [](int16_t team, int16_t number) -> bool { return (captured_numbers[size_t(team)] >> number) & 1; };
		flags.capture_number = [](int16_t team, int16_t number) { captured_numbers[size_t(team)] |= 1u << number; };
		flags.set_time_at_last_capture = [](int16_t team, int32_t time) { capture_times[size_t(team)] = time; };
		register_flags_unit_hooks(&flags);

		mesh_effects_unit_hooks waves = {};
		waves.monster_flies = [](int16_t slot) { return slot >= 0 && size_t(slot) < units.size() && units[size_t(slot)].flies; };
		register_mesh_effects_unit_hooks(&waves);

		models_unit_hooks models = {};
		// Cells are kept in the order reported, repeats included.
		models.update_monster_impassability_for_cell = [](int32_t x, int32_t y) { told_cells.push_back({x, y}); };
		register_models_unit_hooks(&models);

		fire_unit_hooks fire = {};
		fire.monster_info = [](int16_t slot, fire_monster_info *info) {
			if (slot < 0 || size_t(slot) >= units.size()) return false;
			const scenery_test_unit &unit = units[size_t(slot)];
			info->fire_modifier = unit.fire_modifier;
			info->has_path = unit.has_path;
			info->standing_ground = unit.standing_ground;
			info->final_desired_yaw = unit.final_desired_yaw;
			return true;
		};
		fire.set_needs_new_path = [](int16_t slot) { ++units[size_t(slot)].needs_new_path; };
		fire.set_waypoint = [](int16_t slot, const world_point2d *waypoint, angle) { units[size_t(slot)].waypoints.push_back(*waypoint); };
		register_fire_unit_hooks(&fire);

		sound_services sound = {};
		sound.queue_game_sound = [](int16_t index) { sounds.push_back(index); };
		register_sound_services(&sound);
	}
};
