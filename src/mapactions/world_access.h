// world_access: the world's and the units' functions the map actions call
// where a test may need to watch them.
//
// Handlers give orders and change the world through the order functions and
// setters of other subsystems. The ones listed here go through this one
// table, which holds the real functions; a test swaps an entry only where no
// real map can set a case up (for instance to count the orders a pass
// gives), and puts the real one back. Everything else handlers call
// directly.
#pragma once

#include <cstdint>

#include "command_verbs.h"

struct map_action_world_access
{
	bool (*handle_general_command)(int16_t identifier, const command_general_data *data, int16_t monster_count, const int16_t *monster_indexes);
	bool (*handle_movement_command)(int16_t identifier, const command_movement_data *data, int16_t monster_count,
		const int16_t *monster_indexes, int16_t waypoint_count, const world_point2d *waypoints);
	bool (*handle_target_command)(int16_t identifier, const command_target_data *data, int16_t aggressor_monster_count,
		const int16_t *aggressor_monster_indexes, int16_t target_monster_count, const int16_t *target_monster_indexes);
	bool (*handle_attack_location_command)(int16_t identifier, const command_attack_location_data *data, int16_t aggressor_monster_count,
		const int16_t *aggressor_monster_indexes);
	bool (*handle_pick_up_command)(int16_t identifier, const command_pick_up_data *data, int16_t monster_count, const int16_t *monster_indexes);
};

// The table in use (the real functions unless a test swapped one).
extern map_action_world_access world_access;
// The real functions.
extern const map_action_world_access real_world_access;
