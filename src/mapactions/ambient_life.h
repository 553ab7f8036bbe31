// ambient_life: the creatures' records and the pool they come from
// (ambient_life.cpp describes the behaviours). The world and the units reach
// these through services_map_actions.h.
#pragma once

#include <cstdint>

struct world_digest;

enum
{
	MAP_ACTION_MEMORY_POOL_SIZE = 4096
};

// The world calls these as initialize_monster_map_action_memory_pool,
// ..._for_new_map and create_map_action_for_monster.
void start_monster_map_action_memory_pool(void);
void start_monster_map_action_memory_pool_for_new_map(void);
void create_map_action_for_monster_proc(int16_t monster_index, uint32_t map_action_tag);
int32_t get_monster_map_action_memory_pool_free_space(void);
// The used part of the pool, a 32-bit word at a time.
void add_monster_map_action_memory_pool_to_digest(world_digest *digest);

void initialize_bear_action_data_to_default(int16_t monster_index);
void initialize_deer_action_data_to_default(int16_t monster_index);
void initialize_chicken_action_data_to_default(int16_t monster_index);
void initialize_peasant_action_data_to_default(int16_t monster_index);
void initialize_soaring_action_data_to_default(int16_t monster_index);
