// mapactions_registration: every procedure the map actions give the world.
#include "mapactions_registration.h"

#include "services_map_actions.h"
#include "world_digest.h"

#include "ambient_life.h"
#include "map_action_parameters.h"
#include "map_action_scheduler.h"
#include "map_actions.h"

#include "lockstep.h"

namespace {

// Passes the tag, the callback and the caller's user pointer on unchanged; the callback, not a
// return value, carries the parameters back.
void visit_integer_parameters(tag action_tag, map_action_integer_parameter_proc visit, void *user)
{
	visit_map_action_integer_parameters_of_tag(action_tag, visit, user);
}

// The table and buffer, then the creatures' pool.
void add_to_world_digest(world_digest *digest)
{
	// Both shares go into the one digest the caller owns, so nothing here starts or finishes it.
	add_map_actions_to_world_digest(digest);
	add_monster_map_action_memory_pool_to_digest(digest);
}

} // namespace

// Fills a table of function pointers and hands it over; no map action is started or run by this
// call.
void register_map_actions_with_world(void)
{
	// The empty braces null each slot first, so a slot added to the struct but not assigned below
	// holds null, not garbage.
	map_action_services services = {};
	services.action_identifier_to_action_index = find_map_action_index;
	services.set_map_action_success = mark_map_action_succeeded;
	services.set_map_action_error = mark_map_action_error;
	services.update_map_actions = run_map_action_scheduler;
	services.import_map_actions = import_map_action_block;
	services.preload_map_action_tags = preload_map_action_tag_parameters;
	services.initialize_map_actions = start_map_actions;
	services.initialize_map_actions_for_new_map = start_map_actions_for_new_map;
	services.dispose_map_actions_from_old_map = end_map_actions_for_old_map;
	services.visit_map_action_integer_parameters = visit_integer_parameters;
	services.create_map_action_for_monster = create_map_action_for_monster_proc;
	services.initialize_monster_map_action_memory_pool = start_monster_map_action_memory_pool;
	services.initialize_monster_map_action_memory_pool_for_new_map = start_monster_map_action_memory_pool_for_new_map;
	// The table lives on this function's stack, so its address is good only during this call.
	register_map_action_services(&services);
	// Hands over the function itself; nothing is added to a digest at this point.
	register_map_actions_digest(add_to_world_digest);
}
