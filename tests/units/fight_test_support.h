// Fights on tool-built maps, played in the headless runner.
//
// The game folder holds the demo data and the plugin "Fight Fixture" the
// tag tool builds from the sources below: the map "fight field" (64 x 32
// cells of flat grass with a hill in the middle, at cells 32, 16) and, with
// the demo's swordsman and archer, three archers of its own: 'lobr' lobs its
// arrows high (an indirect attack that lobs at lower units), 'fixp' shoots at
// a fixed pitch, 'care' never misses and avoids friendly units; and two
// items: 'tmri' carries the timed artifact 'tmrx' (its holder becomes a
// fixed-pitch archer for 10 seconds), 'chri' the artifact 'chrg' with 3 to
// 6 charges, which halves close-range damage to its holder; the projectile
// group 'chrg' gives one wand to the wand-bearer 'wndr' (a swordsman). The
// arrows are not of the volume the lobbing archer carries as items. Every unit
// kind has palette entries for both teams. The map's markers place only a
// swordsman of each team in the far corners (units 0 and 1), so that
// neither side has lost; a test places its units at the first tick
// (fight_place_unit) and watches the game through the runner's after_ticks
// procedure.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "../foundation/core_test_support.h"
#include "../headless/headless_test_support.h"
#include "collections.h"
#include "headless_runner.h"
#include "mesh.h"
#include "monsters.h"
#include "objects.h"
#include "unit_definitions.h"

inline const char *const fight_fixture_plugin_source = R"({"type": "plugin", "version": -1, "tags": [
  {"group": "mesh", "subgroup": "ftfd", "name": "fight field", "map": "fight field.json"},
  {"group": "mesh", "subgroup": "swdu", "name": "sword duel", "map": "sword duel.json"},
  {"group": "mesh", "subgroup": "bodu", "name": "bow duel", "map": "bow duel.json"},
  {"group": ".256", "subgroup": "ftfl", "name": "fight field landscape", "kind": "landscape", "map": "fight field.json"},
  {"group": "mons", "subgroup": "lobr", "name": "lobbing archer", "collection_tag": "arch", "object_tag": "arch",
   "monster_class": "missile", "size": "man_sized", "visibility_type": "farsighted",
   "sequence_indexes": {"idle": 0, "moving": 1, "holding_for_attack": 0},
   "pathfinding_radius": 72, "base_movement_speed": 44, "turning_speed": 1280,
   "warning_distance": 4608, "critical_distance": 1024, "activation_distance": 4096, "flinch_system_shock": 12000,
   "hard_death_system_shock": 40000, "initial_ammunition_lower_bound": 20, "maximum_ammunition_count": 24,
   "ammunition_projectile_tag": "arrw", "desired_projectile_volume": 2, "number_of_attacks": 1,
   "attacks": [{"flags": ["is_primary", "uses_ammunition", "is_indirect", "lob_to_hit_lower_nearby_units"], "projectile_tag": "arrw",
     "minimum_range": 512, "maximum_range": 3584, "sequences": [{"flags": ["normal"], "sequence_index": 2}],
     "repetitions": 1, "initial_velocity_lower_bound": 64, "recovery_time": 45}],
   "experience_point_value": 12, "longest_range": 3584},
  {"group": "mons", "subgroup": "fixp", "name": "fixed-pitch archer", "collection_tag": "arch", "object_tag": "arch",
   "monster_class": "missile", "size": "man_sized", "visibility_type": "farsighted",
   "sequence_indexes": {"idle": 0, "moving": 1, "holding_for_attack": 0},
   "pathfinding_radius": 72, "base_movement_speed": 44, "turning_speed": 1280,
   "warning_distance": 4608, "critical_distance": 1024, "activation_distance": 4096,
   "number_of_attacks": 1,
   "attacks": [{"flags": ["is_primary", "is_fixed_pitch"], "projectile_tag": "arrw",
     "minimum_range": 512, "maximum_range": 3584, "sequences": [{"flags": ["normal"], "sequence_index": 2}],
     "repetitions": 1, "initial_velocity_lower_bound": 80, "recovery_time": 45}],
   "experience_point_value": 12, "longest_range": 3584},
  {"group": "mons", "subgroup": "care", "name": "careful archer", "collection_tag": "arch", "object_tag": "arch",
   "monster_class": "missile", "size": "man_sized", "visibility_type": "farsighted",
   "sequence_indexes": {"idle": 0, "moving": 1, "holding_for_attack": 0},
   "pathfinding_radius": 72, "base_movement_speed": 44, "turning_speed": 1280,
   "warning_distance": 4608, "critical_distance": 1024, "activation_distance": 4096,
   "number_of_attacks": 1,
   "attacks": [{"flags": ["is_primary", "avoids_friendly_units"], "projectile_tag": "arrw",
     "minimum_range": 512, "maximum_range": 3584, "sequences": [{"flags": ["normal"], "sequence_index": 2}],
     "repetitions": 1, "initial_velocity_lower_bound": 60, "recovery_time": 45}],
   "experience_point_value": 12, "longest_range": 3584},
  {"group": "mons", "subgroup": "wndr", "name": "wand-bearer", "collection_tag": "swrd", "object_tag": "swrd",
   "monster_class": "melee", "size": "man_sized", "sequence_indexes": {"idle": 0, "moving": 1},
   "pathfinding_radius": 80, "base_movement_speed": 40, "turning_speed": 1024, "warning_distance": 3072, "critical_distance": 1024,
   "initial_artifacts_projectile_group_tag": "chrg", "number_of_attacks": 1,
   "attacks": [{"flags": ["is_primary"], "projectile_tag": "slsh", "maximum_range": 192,
     "sequences": [{"flags": ["normal"], "sequence_index": 2}], "repetitions": 1, "initial_velocity_lower_bound": 20, "recovery_time": 30}],
   "experience_point_value": 10, "longest_range": 192},
  {"group": "unit", "subgroup": "wndr", "name": "wand-bearer", "monster_tag": "wndr", "collection_reference_tag": "swrd"},
  {"group": "unit", "subgroup": "lobr", "name": "lobbing archer", "monster_tag": "lobr", "collection_reference_tag": "arch"},
  {"group": "unit", "subgroup": "fixp", "name": "fixed-pitch archer", "monster_tag": "fixp", "collection_reference_tag": "arch"},
  {"group": "unit", "subgroup": "care", "name": "careful archer", "monster_tag": "care", "collection_reference_tag": "arch"},
  {"group": "arti", "subgroup": "tmrx", "name": "timed crown", "collection_tag": "swrd", "sequence_indexes": [0],
   "flags": ["overrides_owner_monster", "has_timed_expiry"],
   "monster_override_tag": "fixp", "expiry_timer": 10},
  {"group": "proj", "subgroup": "tmri", "name": "timed crown", "collection_tag": "arrw", "sequence_indexes": {"in_flight": 0},
   "object_tag": "slsh", "artifact_tag": "tmrx"},
  {"group": "arti", "subgroup": "chrg", "name": "charged wand", "collection_tag": "swrd", "sequence_indexes": [0],
   "initial_charges_lower_bound": 3, "initial_charges_delta": 4,
   "bonus_effect_modifiers": {"close_range_physical_damage": 128}},
  {"group": "proj", "subgroup": "chri", "name": "charged wand", "collection_tag": "arrw", "sequence_indexes": {"in_flight": 0},
   "object_tag": "slsh", "artifact_tag": "chrg"},
  {"group": "prgr", "subgroup": "chrg", "name": "a wand to start with", "number_of_parts": 1,
   "parts": [{"projectile_tag": "chri", "count_lower_bound": 1, "appearing_fraction": 65535}]}
]})";

inline const char *const fight_field_source = R"({
  "submeshes": [2, 1], "landscape": "ftfl", "team_count": 2,
  "flags": ["is_complete", "can_be_used_by_demo"],
  "heights": {"base": 0, "shapes": [{"shape": "hill", "center": [32, 16], "radius": 4, "height": 700}]},
  "palette": [
    {"type": "unit", "tag": "swrd", "team": 0}, {"type": "unit", "tag": "swrd", "team": 1},
    {"type": "unit", "tag": "arch", "team": 0}, {"type": "unit", "tag": "arch", "team": 1},
    {"type": "unit", "tag": "lobr", "team": 0}, {"type": "unit", "tag": "lobr", "team": 1},
    {"type": "unit", "tag": "fixp", "team": 0}, {"type": "unit", "tag": "fixp", "team": 1},
    {"type": "unit", "tag": "care", "team": 0}, {"type": "unit", "tag": "care", "team": 1},
    {"type": "unit", "tag": "wndr", "team": 0}, {"type": "unit", "tag": "wndr", "team": 1},
    {"type": "projectile", "tag": "chri"}, {"type": "projectile", "tag": "tmri"}
  ],
  "markers": [
    {"type": "unit", "palette_index": 0, "position": [1.5, 30.5]},
    {"type": "unit", "palette_index": 1, "position": [62.5, 30.5]}
  ]
})";

// Two duels on flat grass, each unit facing the other: two swordsmen 4
// cells apart (units 0 and 1), two careful archers 6 cells apart (the
// second facing north, away from the first).
inline const char *const sword_duel_source = R"({
  "submeshes": [1, 1], "landscape": "ftfl", "team_count": 2, "flags": ["is_complete", "can_be_used_by_demo"],
  "heights": {"base": 0},
  "palette": [{"type": "unit", "tag": "swrd", "team": 0}, {"type": "unit", "tag": "swrd", "team": 1}],
  "markers": [
    {"type": "unit", "palette_index": 0, "position": [14.5, 16.5], "facing": 0},
    {"type": "unit", "palette_index": 1, "position": [18.5, 16.5], "facing": 180}
  ]
})";

inline const char *const bow_duel_source = R"({
  "submeshes": [1, 1], "landscape": "ftfl", "team_count": 2, "flags": ["is_complete", "can_be_used_by_demo"],
  "heights": {"base": 0},
  "palette": [{"type": "unit", "tag": "care", "team": 0}, {"type": "unit", "tag": "care", "team": 1}],
  "markers": [
    {"type": "unit", "palette_index": 0, "position": [13.5, 16.5], "facing": 0},
    {"type": "unit", "palette_index": 1, "position": [19.5, 16.5], "facing": 90}
  ]
})";

// The game folder of the fight tests (built once a process).
inline const std::filesystem::path &fight_game_folder(void)
{
	static std::filesystem::path folder;
	if (!folder.empty()) return folder;
	std::filesystem::path made;
	make_copy_of_game_folder("vael_fights", &made);
	if (made.empty()) return folder;
	// Built once a process, removed when the process ends.
	static std::filesystem::path made_for_exit;
	made_for_exit = made;
	std::atexit([] {
		std::error_code ignored;
		std::filesystem::remove_all(made_for_exit, ignored);
	});
	write_file(made / "sources" / "Fight Fixture.json", fight_fixture_plugin_source);
	write_file(made / "sources" / "fight field.json", fight_field_source);
	write_file(made / "sources" / "sword duel.json", sword_duel_source);
	write_file(made / "sources" / "bow duel.json", bow_duel_source);
	const std::string command = std::string("'") + VAEL_TAGTOOL + "' build '" + (made / "sources" / "Fight Fixture.json").string() + "' '"
		+ (made / "plugins" / "Fight Fixture").string() + "' > '" + (made / "tool.log").string() + "' 2>&1";
	if (std::system(command.c_str()) != 0)
	{
		ADD_FAILURE() << read_file(made / "tool.log");
		return folder;
	}
	folder = made;
	return folder;
}

// One game of `ticks` on a map of the fight folder; `watch` runs after every
// frame with the game time. The runner's printed lines (digests) come back.
struct fight_game
{
	std::string map = "fight field";
	int32_t ticks = 60;
	uint32_t seed = 0x5eed;
	int32_t digest_every = 0;
	std::string orders_path;
	std::function<void(int32_t game_time)> watch;
};

inline std::string play_fight(const fight_game &game)
{
	headless_options options;
	options.game_folder = fight_game_folder().string();
	options.map = game.map;
	options.seed = game.seed;
	options.ticks = game.ticks;
	options.digest_every = game.digest_every;
	options.orders_path = game.orders_path;
	options.after_ticks = [](int32_t game_time, void *user) {
		const fight_game *watched = static_cast<const fight_game *>(user);
		if (watched->watch) watched->watch(game_time);
	};
	options.after_ticks_user = const_cast<fight_game *>(&game);
	int status = -1;
	const std::string printed = run_headless_in_process(options, &status);
	EXPECT_EQ(status, 0) << printed;
	return printed;
}

// A cell's centre on the surface.
inline world_location3d fight_location(double cell_x, double cell_y, angle facing = 0)
{
	world_location3d location = {};
	location.position.x = world_distance(cell_x * double(WORLD_ONE));
	location.position.y = world_distance(cell_y * double(WORLD_ONE));
	const world_point2d point = {location.position.x, location.position.y};
	location.position.z = get_mesh_height(&point, _mesh_height_surface);
	location.yaw = facing;
	return location;
}

// A unit of `unit_tag` for player 0 (team 0) or 1 (team 1) at a cell, shown
// in its idle shape; its index (NONE when it could not be made).
inline int16_t fight_place_unit(const char *unit_tag, int16_t player_index, double cell_x, double cell_y, angle facing = 0)
{
	const world_location3d location = fight_location(cell_x, cell_y, facing);
	const int16_t monster_index = new_monster_at_location(string_to_tag(unit_tag), &location, player_index, 0, 0);
	const monster_data *monster = try_get_monster_data(monster_index);
	if (!monster) return NONE;
	const object_data *object = get_object_data(monster->object_index);
	if (object && object->shape_sequence_index == NO_SHAPE_SEQUENCE)
	{
		const monster_definition *definition = get_monster_definition(monster->type);
		set_object_shape(monster->object_index, definition->sequence_indexes[_monster_sequence_idle], 256, _transfer_mode_none, 0, 0, false);
	}
	return monster_index;
}

inline object_data *fight_object(int16_t monster_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	return monster ? get_object_data(monster->object_index) : nullptr;
}

// The unit's object's vitality; 0 once it is gone.
inline int16_t fight_vitality(int16_t monster_index)
{
	const object_data *object = fight_object(monster_index);
	return object ? object->vitality : int16_t(0);
}

// Makes `monster_index` target `target_index` as an attack order would.
inline void fight_set_target(int16_t monster_index, int16_t target_index)
{
	monster_data *monster = get_monster_data(monster_index);
	monster->target_monster_index = target_index;
	monster->flags |= _monster_has_valid_target_flag | _monster_has_valid_target_index_flag;
	monster->flags &= ~_monster_has_valid_target_location_flag;
}
