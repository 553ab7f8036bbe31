// world_access: the table of the real functions.
#include "world_access.h"

#include "lockstep.h"

const map_action_world_access real_world_access = {
	handle_general_command,
	handle_movement_command,
	handle_target_command,
	handle_attack_location_command,
	handle_pick_up_command,
};

map_action_world_access world_access = real_world_access;
