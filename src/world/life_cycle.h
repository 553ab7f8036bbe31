// life_cycle: start-up, map start and map end of every module.
//
// Every module keeps its state in its own globals and offers up to three
// entry points run from here: an initialize function (once, from
// initialize_vael), a new-map function (initialize_vael_for_new_map) and a
// dispose function (dispose_vael_from_old_map). Their orders are fixed, each
// in one visible list in life_cycle.cpp, because modules read each other's
// per-map state while they set up (the mesh before the markers, the markers
// before the world is created from them, the players before the flags).
// The top of life_cycle.cpp says how a module fills its slot.
//
// A map start reads the new-game record it is given (it belongs to the
// caller) and keeps a copy for the map: get_new_game_data. A record that
// cannot be played (checked as new_game.h does for outside input) fails the
// start before anything is set up.
//
// The units are reached through life_cycle_unit_hooks, registered from
// units_registration.cpp; later subsystems through services_*.h, whose
// headless defaults let a map start with no screen, sound or interface.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "new_game.h"

// Sets up every module once; ends the program when the single-instance lock
// cannot be taken. Returns the result of dispose_vael_from_old_map.
int initialize_vael(void);
// Starts the map of `data`; with none, sets the modules up without a map
// and disables the game. Non-zero on success.
int initialize_vael_for_new_map(const new_game_data *data);
// Why the last map start failed, in words ("" when it did not).
const char *get_life_cycle_failure(void);
// Releases every module's per-map state; returns the result of handle_error.
int dispose_vael_from_old_map(void);
// Writes the game and screen preferences (run at exit).
void save_preferences(void);

// The record of the running map (the life cycle's copy, whose players the
// players module arranges), or none between maps.
const new_game_data *get_new_game_data(void);
// The header of the running map's mesh as the map start read it, or none.
struct mesh_header;
const mesh_header *get_life_cycle_mesh_header(void);

// ---------------------------------------------------------------- hooks of the units

// What the life cycle asks of the units; null slots do nothing.
struct life_cycle_unit_hooks
{
	// Start-up.
	void (*initialize_monsters)(void);
	void (*initialize_players)(void);
	void (*initialize_player_statistics)(void);
	void (*initialize_commands)(void);
	void (*initialize_formation_definitions)(void);
	// Map start.
	void (*reset_permanent_player_rankings)(void);
	void (*reset_monster_initializers)(void);
	void (*initialize_commands_for_new_map)(void);
	void (*initialize_monsters_for_new_map)(void);
	void (*initialize_internal_projectile_groups_for_new_map)(void);
	// `players` is the life cycle's copy of the record's list; it may be rearranged.
	void (*initialize_players_for_new_map)(int16_t player_count, new_player_data *players, int16_t local_player_index);
	void (*initialize_player_statistics_for_new_map)(void);
	void (*restore_monster_initializers_from_backup)(void);
	void (*backup_monster_initializers)(void);
	void (*build_initial_monster_visibility)(void);
	void (*initialize_sniffing_for_new_map)(void);
	void (*preload_monster_sequences)(void);
	void (*update_player_statistics)(void);
	void (*initialize_formation_definitions_for_new_map)(tag formation_tag);
	void (*initialize_monster_placements_for_new_map)(void);
	// Map end.
	void (*dispose_commands_from_old_map)(void);
	void (*dispose_player_statistics_from_old_map)(void);
	void (*dispose_sniffing_from_old_map)(void);
	void (*dispose_players_from_old_map)(void);
	void (*dispose_monsters_from_old_map)(void);
};

void register_life_cycle_unit_hooks(const life_cycle_unit_hooks *hooks);

// ---------------------------------------------------------------- tracing

// Called with the name of each step of the three lists as it runs (empty
// slots too); nullptr stops tracing. Tests compare the calls of a start and
// a dispose with the fixed orders.
typedef void (*life_cycle_trace_proc)(const char *step_name);
void set_life_cycle_trace(life_cycle_trace_proc proc);
