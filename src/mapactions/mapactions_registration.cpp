// mapactions_registration: every procedure the map actions give the world.
#include "mapactions_registration.h"

#include "services_map_actions.h"
#include "world_digest.h"

#include "map_action_parameters.h"
#include "map_actions.h"

#include "lockstep.h"

namespace {

// Once at start: the state record and the table.
void start_map_actions(void)
{
	initialize_map_action_records();
}

// Per map, before the mesh loads: the buffer and an empty table.
void start_map_actions_for_new_map(void)
{
	initialize_map_action_records_for_new_map();
}

// Safe twice: the mesh's dispose and the game's both call it.
void end_map_actions_for_old_map(void)
{
	dispose_map_action_records_from_old_map();
}

void visit_integer_parameters(tag action_tag, map_action_integer_parameter_proc visit, void *user)
{
	visit_map_action_integer_parameters_of_tag(action_tag, visit, user);
}

} // namespace

void register_map_actions_with_world(void)
{
	map_action_services services = {};
	services.action_identifier_to_action_index = find_map_action_index;
	services.import_map_actions = import_map_action_block;
	services.preload_map_action_tags = preload_map_action_tag_parameters;
	services.initialize_map_actions = start_map_actions;
	services.initialize_map_actions_for_new_map = start_map_actions_for_new_map;
	services.dispose_map_actions_from_old_map = end_map_actions_for_old_map;
	services.visit_map_action_integer_parameters = visit_integer_parameters;
	register_map_action_services(&services);
	register_map_actions_digest(add_map_actions_to_world_digest);
}
