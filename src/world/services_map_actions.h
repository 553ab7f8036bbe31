// services_map_actions: what the world and the units need of map actions.
//
// Map actions (the scripts of a map) are built later and register their
// procedures with register_map_action_services; until then a map has no
// actions: imports succeed with nothing, lookups find nothing, and success
// and error reports go nowhere. Same pattern as services_sound.h.
#pragma once

#include <cstdint>

#include "cseries.h"

// One integer parameter of a map action: its elements (32-bit integers).
typedef void (*map_action_integer_parameter_proc)(const int32_t *elements, int32_t count, void *user);

struct map_action_services
{
	int16_t (*action_identifier_to_action_index)(int16_t identifier);
	void (*set_map_action_success)(int16_t action_index);
	void (*set_map_action_error)(int16_t action_index);
	void (*update_map_actions)(void);
	int32_t (*import_map_actions)(int32_t map_action_count, int32_t map_action_buffer_size, const void *buffer,
		bool byte_swap);
	void (*dispose_map_actions_from_old_map)(void);
	void (*preload_map_action_tags)(void);
	// Start-up and map start of map actions (the life cycle; the map start records an error when it cannot allocate).
	void (*initialize_map_actions)(void);
	void (*initialize_map_actions_for_new_map)(void);
	void (*visit_map_action_integer_parameters)(tag action_tag, map_action_integer_parameter_proc visit, void *user);
	void (*create_map_action_for_monster)(int16_t monster_index, tag map_action_tag);
	// The pool of the ambient-life records: once at start (from initialize_monsters), and emptied for each map.
	void (*initialize_monster_map_action_memory_pool)(void);
	void (*initialize_monster_map_action_memory_pool_for_new_map)(void);
};

void register_map_action_services(const map_action_services *services);
// How many slots still hold their headless default (0 once the map actions registered them all).
int32_t map_action_services_left_at_default(void);

int16_t action_identifier_to_action_index(int16_t identifier);
void set_map_action_success(int16_t action_index);
void set_map_action_error(int16_t action_index);
void update_map_actions(void);
// `buffer` holds the mesh's stored map-action bytes, big-endian (byte_swap
// true on this machine), map_action_buffer_size bytes of them; the records
// must be checked against that size before use. Non-zero on success.
int32_t import_map_actions(int32_t map_action_count, int32_t map_action_buffer_size, const void *buffer, bool byte_swap);
// Safe when nothing was set up for a map.
void dispose_map_actions_from_old_map(void);
void preload_map_action_tags(void);
void initialize_map_actions(void);
void initialize_map_actions_for_new_map(void);
// Calls `visit` with every integer parameter (links followed) of every map
// action tagged `action_tag`, in action order; nothing without map actions.
void visit_map_action_integer_parameters(tag action_tag, map_action_integer_parameter_proc visit, void *user);
// Gives a unit the ambient-life behaviour its definition names: the map
// action keeps the behaviour's record in its pool and its byte offset in the
// unit's monster_map_action_data (NONE by default).
void create_map_action_for_monster(int16_t monster_index, tag map_action_tag);
void initialize_monster_map_action_memory_pool(void);
void initialize_monster_map_action_memory_pool_for_new_map(void);
