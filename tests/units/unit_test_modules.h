// The start and end of the unit modules for the unit tests and benchmarks
// that place units on a map made in memory (mesh_builder.h): no test
// framework here, so that a benchmark can share them.
#pragma once

#include "collection_references.h"
#include "collections.h"
#include "definitions.h"
#include "game.h"
#include "markers.h"
#include "mesh.h"
#include "monsters.h"
#include "objects.h"
#include "players.h"
#include "string_lists.h"
#include "unit_definitions.h"
#include "units_registration.h"
#include "world_math.h"

// What every unit test map stands on, started once a run: the world, the
// definitions and strings, the shapes and the collection references. False
// when the normal table cannot be built.
inline bool start_unit_test_foundations(void)
{
	initialize_world();
	if (!build_precalculated_normal_table()) return false;
	preinitialize_definitions();
	initialize_string_definitions();
	initialize_shapes();
	initialize_collection_references();
	return true;
}

// The foundations, the mesh and its media, the game record, the units'
// hooks, and the objects, markers, players and units. False on the first
// start that fails.
inline bool start_unit_test_modules(void)
{
	if (!start_unit_test_foundations()) return false;
	initialize_mesh();
	initialize_definitions(get_media_definitions());
	if (!initialize_game_data()) return false;
	register_units_with_world();
	initialize_objects();
	initialize_markers();
	initialize_players();
	initialize_monsters();
	return true;
}

// What a test map starts before its mesh: the definitions, shapes, objects
// and units of a new map.
inline void start_unit_test_map(void)
{
	initialize_all_definitions_for_new_map();
	initialize_shapes_for_new_map();
	initialize_objects_for_new_map();
	initialize_monsters_for_new_map();
}

inline marker_palette_entry make_unit_palette_entry(tag unit_tag, int16_t team)
{
	marker_palette_entry entry = {};
	entry.type = _marker_monster;
	entry.tag = unit_tag;
	entry.team_index = team;
	entry.tag_index = NONE;
	return entry;
}

// The end of a test map, of what every one starts: players, units, objects,
// the mesh, shapes, strings and every definition kind.
inline void dispose_unit_test_map(void)
{
	dispose_players_from_old_map();
	dispose_monsters_from_old_map();
	dispose_objects_from_old_map();
	dispose_mesh_from_old_map();
	dispose_shapes_from_old_map();
	dispose_string_definitions_from_old_map();
	dispose_all_definitions_from_old_map();
}
