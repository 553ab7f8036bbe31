// Small scenarios for the statistics, veterans and post-game tests: the demo
// unit kinds on a flat in-memory map, a few players on teams, units placed
// from markers as a map start places them, and stand-ins for the flags.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "../foundation/tag_files_test_support.h"
#include "collection_references.h"
#include "collections.h"
#include "damage.h"
#include "data_arrays.h"
#include "definitions.h"
#include "demo_units_test_support.h"
#include "game.h"
#include "game_flags.h"
#include "markers.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "monster_services.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "players.h"
#include "scenery.h"
#include "services_map_actions.h"
#include "services_sound.h"
#include "statistics.h"
#include "string_lists.h"
#include "unit_definitions.h"
#include "units_registration.h"
#include "../shapes/tagtool_plugin_test_support.h"
#include "veterans.h"
#include "world_math.h"

namespace scoring_test {

// The registered sound service appends here, so a test can check which sounds were asked for and
// in what order. Being inline, the list is one and the same for every source file that includes
// this header.
inline std::vector<int16_t> queued_sounds;

// A flag of the test maps: a scenery marker of a netgame flag kind.
struct flag_marker
{
	tag scenery_tag; // 'flag' (last man on the hill) or a kind of the flags plugin
	int32_t x, y; // cells
};

// Netgame flags for the other scoring types, beside the demo's hill flag.
constexpr char FLAGS_PLUGIN[] = R"({"type": "plugin", "version": -1, "tags": [
	{"group": "scen", "subgroup": "fctf", "name": "test ctf flag", "collection_reference": "scny", "object": "flag",
	 "flags": ["solid", "netgame_flag"], "netgame_scoring": "capture_the_flag", "flag_number": -1, "sequences": {"undamaged": 5}},
	{"group": "scen", "subgroup": "fkoh", "name": "test hill", "collection_reference": "scny", "object": "flag",
	 "flags": ["solid", "netgame_flag"], "netgame_scoring": "king_of_the_hill", "flag_number": -1, "sequences": {"undamaged": 5}},
	{"group": "scen", "subgroup": "fter", "name": "test territory", "collection_reference": "scny", "object": "flag",
	 "flags": ["solid", "netgame_flag"], "netgame_scoring": "territories", "flag_number": -1, "sequences": {"undamaged": 5}},
	{"group": "scen", "subgroup": "fsc0", "name": "test first find", "collection_reference": "scny", "object": "flag",
	 "flags": ["solid", "netgame_flag"], "netgame_scoring": "scavenger_hunt", "flag_number": 0, "sequences": {"undamaged": 5}},
	{"group": "scen", "subgroup": "fsc1", "name": "test second find", "collection_reference": "scny", "object": "flag",
	 "flags": ["solid", "netgame_flag"], "netgame_scoring": "scavenger_hunt", "flag_number": 1, "sequences": {"undamaged": 5}}]})";

// A unit palette entry of the test maps.
struct unit_palette
{
	tag unit_tag;
	int16_t team;
	uint16_t flags = 0;
};

// A player of the test maps: its team slot and captain (an index into the list).
struct test_player
{
	int16_t team;
	int16_t captain;
	uint32_t identifier;
	int16_t type = _player_type_human;
	// Null gives the player a made-up name from its place in the list, such as "Player 1" for the
	// second.
	const char *name = nullptr;
};

// The half cell moves the point from the cell's corner to its middle: cell 4 lies at 4.5 times
// WORLD_ONE. The height is 0 because the map is flat.
inline world_point3d cell_center(int32_t x, int32_t y)
{
	return {x * WORLD_ONE + WORLD_ONE_HALF, y * WORLD_ONE + WORLD_ONE_HALF, 0};
}

// Modules are initialised once for the suite, while the tag files, the game and the rankings are
// set afresh for each test. A test calls start_map itself, after any plugin or local tag file has
// been added, and TearDown ends the map if one was started.
class scoring_fixture : public tag_files_fixture
{
protected:
	static void SetUpTestSuite()
	{
		initialize_unit_test_modules();
		// A failed ASSERT returns only from the function it stands in, so the caller has to look
		// for it before going on.
		if (HasFatalFailure()) return;
		initialize_player_statistics();
		initialize_monster_initializers();
		sound_services sounds = {};
		sounds.queue_game_sound = [](int16_t sound) { queued_sounds.push_back(sound); };
		register_sound_services(&sounds);
		initialize_scenery();
		initialize_flags();
	}

	void SetUp() override
	{
		tag_files_fixture::SetUp();
		if (HasFatalFailure()) return;
		copy_demo_tag_files(folder, {"large install", "medium install"});
		if (HasFatalFailure()) return;
		ASSERT_TRUE(scan_and_open());
		// Follows the scan, so that a test does not begin with errors left over from reading the
		// files.
		reset_error_state();
		reset_game();
		game_play_version = 1800;
		// A fixed seed gives each test the same run of random numbers.
		set_random_seed(0x5eed);
		queued_sounds.clear();
		// The rankings and the initializers are set up once for the suite, so both are reset here
		// to keep one test's results out of the next.
		reset_permanent_player_rankings();
		reset_monster_initializers();
	}

	// The flags plugin joins the tags (before start_map).
	void use_flags_plugin(void)
	{
		ASSERT_TRUE(build_plugin_with_tagtool(FLAGS_PLUGIN, "Scoring Flags"));
		// The files were already scanned in SetUp, without the plugin, so they are scanned again
		// with it named.
		ASSERT_TRUE(scan_and_open({"Scoring Flags"}));
	}

	void TearDown() override
	{
		// The map was built from the tag files, so it is disposed before the base fixture tears
		// down.
		end_map();
		tag_files_fixture::TearDown();
	}

	static void reset_game(void)
	{
		game->type = _game_type_local;
		game->scoring = _game_scoring_attrition;
		game->difficulty_level = _difficulty_normal;
		// The patch version sits in the option flags from this bit upward, stored as its number
		// less two. The plain assignment also clears every other option.
		game->option_flags = uint32_t(CURRENT_GAME_PATCH_VERSION - 2) << _game_option_patch_version_bit0;
		game->flags = 0;
		game->game_time = 0;
		game->time_state = _game_time_countdown;
		game->original_time_limit = 18000;
		// Starts equal to the limit, and tick takes one off each time, so 18000 ticks bring it to
		// 0.
		game->time_remaining = 18000;
		game->winning_team_index = NONE;
		game->endgame_state = _endgame_unresolved;
	}

	// Swordsmen ('swrd') of team 0 and archers ('arch') of team 1 by default;
	// players 0 and 1 captain teams 0 and 1.
	void start_map(const std::vector<unit_marker> &markers,
		std::vector<unit_palette> palette = {{make_tag("swrd"), 0}, {make_tag("arch"), 1}},
		std::vector<test_player> players = {{0, 0, 100}, {1, 1, 101}}, std::vector<flag_marker> flag_markers = {})
	{
		initialize_all_definitions_for_new_map();
		initialize_shapes_for_new_map();
		initialize_objects_for_new_map();
		initialize_scenery_for_new_map();
		initialize_monsters_for_new_map();
		mesh_header header;
		mesh_data_contents contents;
		new_mesh_contents(1, 1, &header, &contents);
		for (const unit_palette &entry_source : palette)
		{
			marker_palette_entry entry = {};
			entry.type = _marker_monster;
			entry.tag = entry_source.unit_tag;
			entry.team_index = entry_source.team;
			entry.flags = entry_source.flags;
			entry.extra_flags = 0xffffffffu; // every scoring type
			entry.tag_index = NONE;
			contents.palette.push_back(entry);
		}
		for (size_t index = 0; index < flag_markers.size(); ++index)
		{
			marker_palette_entry entry = {};
			entry.type = _marker_scenery;
			entry.tag = flag_markers[index].scenery_tag;
			// The flags start with no owning team.
			entry.team_index = NONE;
			entry.extra_flags = 0xffffffffu;
			entry.tag_index = NONE;
			contents.palette.push_back(entry);
			marker_data data = {};
			data.type = _marker_scenery;
			// Counted among the scenery entries alone: the first flag gets 0 although the unit
			// entries were pushed before it.
			data.palette_index = int16_t(index);
			data.location.position = cell_center(flag_markers[index].x, flag_markers[index].y);
			data.data_index = NONE;
			contents.markers.push_back(data);
		}
		for (const unit_marker &marker : markers) contents.markers.push_back(make_unit_marker(marker));
		ASSERT_TRUE(finish_mesh(&header, &contents));
		// Set as soon as the mesh is finished: end_map then leaves an unfinished mesh alone, but
		// disposes the map if a later step fails.
		map_started = true;
		initialize_markers_for_new_map();
		std::vector<new_player_data> records(players.size());
		for (size_t index = 0; index < players.size(); ++index)
		{
			new_player_data &player = records[index];
			player = {};
			player.unique_identifier = players[index].identifier;
			player.team_index = players[index].team;
			player.type = players[index].type;
			// The captain is given as a place in the list and passed on as that player's
			// identifier, so {1, 1, 101} is captained by 101, itself. The place must lie within
			// the list.
			player.team_captain_identifier = players[size_t(players[index].captain)].identifier;
			// The first component tells the players apart in steps of 20000. It wraps in 16 bits
			// from the fifth player on, where 80000 becomes 14464.
			player.appearance.primary_color = {uint16_t(20000 * index), 30000, 40000, 0};
			// The name goes through "%s", so percent signs in it stay text. The temporary string
			// built for a null name lives until snprintf returns, which is long enough for the
			// copy.
			snprintf(player.appearance.name, sizeof(player.appearance.name), "%s",
				players[index].name ? players[index].name : ("Player " + std::to_string(index)).c_str());
			snprintf(player.appearance.team_name, sizeof(player.appearance.team_name), "Team %d", int(players[index].team));
		}
		// The last argument makes the first player the local one.
		initialize_players_for_new_map(int16_t(records.size()), records.data(), 0);
		initialize_player_statistics_for_new_map();
		initialize_flags_for_new_map();
		// The initializers are backed up and marked as unused before the markers place any units,
		// so placement starts with all of them unclaimed.
		backup_monster_initializers();
		mark_monster_initializers_as_unused();
		add_markers_to_new_map();
		initialize_monster_placements_for_new_map();
		update_player_statistics(); // the map start's update
	}

	void end_map()
	{
		// Lets a test end its map early: the later call from TearDown then does nothing.
		if (!map_started) return;
		map_started = false;
		// What was built on the units goes before the units, and these before the mesh, shapes and
		// definitions they stand on.
		dispose_player_statistics_from_old_map();
		dispose_flags_from_old_map();
		dispose_players_from_old_map();
		dispose_monsters_from_old_map();
		dispose_scenery_from_old_map();
		dispose_objects_from_old_map();
		dispose_mesh_from_old_map();
		dispose_shapes_from_old_map();
		dispose_string_definitions_from_old_map();
		dispose_all_definitions_from_old_map();
	}

	// One game tick of the statistics (the units and the rest stand still).
	static void tick(int32_t count = 1)
	{
		for (int32_t index = 0; index < count; ++index)
		{
			// The update runs before the clock moves, so tick(3) from time 10 updates at 10, 11
			// and 12 and leaves the time at 13.
			update_player_statistics();
			game->game_time += 1;
			if (game->time_state != _game_time_no_countdown) game->time_remaining -= 1;
		}
	}

	static std::vector<int16_t> units_of_team(int16_t team)
	{
		std::vector<int16_t> units;
		for (int16_t index = 0; index < get_monster_count(); ++index)
		{
			// Slots without a unit give null and are passed over. The rest come in ascending index
			// order, whether or not the unit is still alive, so tests can name units by their
			// position in the list.
			const monster_data *monster = try_get_monster_data(index);
			if (monster && monster->owner_team_index == team) units.push_back(index);
		}
		return units;
	}

	// A hit the damage rules would record, of `damage` (8.8) by `aggressor` (NONE none).
	static void hit(int16_t aggressor, int16_t target, int32_t damage, bool died = false)
	{
		// Without an aggressor the hit is recorded under unit type NONE. Only the statistics are
		// told of it; the target keeps its vitality, so several hits can be recorded on one unit.
		const monster_data *attacker = aggressor != NONE ? get_monster_data(aggressor) : nullptr;
		const monster_data *victim = get_monster_data(target);
		ASSERT_NE(victim, nullptr);
		// Either flag is enough to count the victim as a netgame target.
		const bool netgame_target = victim->extra_flags & (_monster_is_netgame_target_extra_flag | _monster_is_hunted_creature_extra_flag);
		adjust_damage_statistics(attacker ? attacker->unit_type : int16_t(NONE), victim->unit_type, damage, died, netgame_target,
			false, true, victim->owner_player_index);
	}

	// A unit killed outright: its whole vitality counted, then its death.
	static void kill(int16_t aggressor, int16_t target)
	{
		const monster_data *victim = get_monster_data(target);
		ASSERT_NE(victim, nullptr);
		const object_data *object = get_object_data(victim->object_index);
		// The vitality is read and recorded before kill_monster runs. Without an object the damage
		// counts as 0, but the death is still recorded.
		hit(aggressor, target, object ? object->vitality : 0, true);
		damage_data damage = {};
		// The damage names no owner, so the aggressor gets credit only through the hit recorded
		// above.
		damage.owner_unit_index = NONE;
		damage.owner_monster_index = NONE;
		damage.owner_monster_identifier = NONE;
		damage.detonation_projectile_group_type = NONE;
		damage.epicenter = object ? object->location.position : world_point3d{};
		damage.velocity = 10;
		kill_monster(target, nullptr, &damage, _monster_death_hard);
	}

	static bool over(void) { return (game->flags & _game_is_over_flag) != 0; }

	bool map_started = false;
};

} // namespace scoring_test
