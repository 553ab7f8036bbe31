// services_map_actions: a map without actions until map actions register.
#include "services_map_actions.h"

#include "lockstep.h"

// Routes map-action calls through a static table that begins as a copy of a constant table of
// defaults. Registration replaces slots one by one, and each public function makes a single
// indirect call through its slot, so callers need not know whether map actions exist yet. The
// constant table stays untouched, which lets map_action_services_left_at_default compare the two.
// Registration has to come before the calls that matter, because earlier ones reach the defaults
// and are not replayed.
static int16_t default_action_identifier_to_action_index(int16_t) { return -1; }
static void default_set_map_action_success(int16_t) {}
static void default_set_map_action_error(int16_t) {}
static void default_update_map_actions(void) {}
// Non-zero means success, so an import without map actions is not reported as a failure. The count
// and buffer are not looked at, even when the count is above 0.
static int32_t default_import_map_actions(int32_t, int32_t, const void *, bool) { return 1; }
static void default_dispose_map_actions_from_old_map(void) {}
static void default_preload_map_action_tags(void) {}
// Never calls the visitor, so whatever `user` points to keeps the values the caller gave it.
static void default_visit_map_action_integer_parameters(tag, map_action_integer_parameter_proc, void *) {}
static void default_create_map_action_for_monster(int16_t, tag) {}
// Fills both pool slots, start-up and per-map, since the two share a signature.
static void default_initialize_monster_map_action_memory_pool(void) {}

static void default_initialize_map_actions(void) {}
static void default_initialize_map_actions_for_new_map(void) {}

// Entries are matched by position, so this order must follow the struct's. Several neighbours
// share the type void (*)(void), and the compiler would not notice two of those exchanged.
static const map_action_services map_action_service_defaults = {
	default_action_identifier_to_action_index,
	default_set_map_action_success,
	default_set_map_action_error,
	default_update_map_actions,
	default_import_map_actions,
	default_dispose_map_actions_from_old_map,
	default_preload_map_action_tags,
	default_initialize_map_actions,
	default_initialize_map_actions_for_new_map,
	default_visit_map_action_integer_parameters,
	default_create_map_action_for_monster,
	default_initialize_monster_map_action_memory_pool,
	default_initialize_monster_map_action_memory_pool,
};

// A writable copy, because registration must leave the defaults intact for comparison. It is
// defined after them since objects in one file are initialised in order.
static map_action_services map_action_services_globals = map_action_service_defaults;

// Compares function addresses and keeps no record of registrations: with only update_map_actions
// and import_map_actions replaced, the result is 11.
int32_t map_action_services_left_at_default(void)
{
	const map_action_services &now = map_action_services_globals, &defaults = map_action_service_defaults;
	int32_t count = 0;
	count += now.action_identifier_to_action_index == defaults.action_identifier_to_action_index;
	count += now.set_map_action_success == defaults.set_map_action_success;
	count += now.set_map_action_error == defaults.set_map_action_error;
	count += now.update_map_actions == defaults.update_map_actions;
	count += now.import_map_actions == defaults.import_map_actions;
	count += now.dispose_map_actions_from_old_map == defaults.dispose_map_actions_from_old_map;
	count += now.preload_map_action_tags == defaults.preload_map_action_tags;
	count += now.initialize_map_actions == defaults.initialize_map_actions;
	count += now.initialize_map_actions_for_new_map == defaults.initialize_map_actions_for_new_map;
	count += now.visit_map_action_integer_parameters == defaults.visit_map_action_integer_parameters;
	count += now.create_map_action_for_monster == defaults.create_map_action_for_monster;
	count += now.initialize_monster_map_action_memory_pool == defaults.initialize_monster_map_action_memory_pool;
	count += now.initialize_monster_map_action_memory_pool_for_new_map == defaults.initialize_monster_map_action_memory_pool_for_new_map;
	// Stops the build when the struct gains or loses a slot. The 13 matches the comparisons above,
	// so change both together.
	static_assert(sizeof(map_action_services) == 13 * sizeof(void *), "a new slot is counted here too");
	return count;
}

void register_map_action_services(const map_action_services *services)
{
	// Only non-null entries are taken, so a later table can override some slots and leave the
	// rest, but a null cannot bring a default back.
	map_action_services &table = map_action_services_globals;
	if (services->action_identifier_to_action_index) table.action_identifier_to_action_index = services->action_identifier_to_action_index;
	if (services->set_map_action_success) table.set_map_action_success = services->set_map_action_success;
	if (services->set_map_action_error) table.set_map_action_error = services->set_map_action_error;
	if (services->update_map_actions) table.update_map_actions = services->update_map_actions;
	if (services->import_map_actions) table.import_map_actions = services->import_map_actions;
	if (services->dispose_map_actions_from_old_map) table.dispose_map_actions_from_old_map = services->dispose_map_actions_from_old_map;
	if (services->preload_map_action_tags) table.preload_map_action_tags = services->preload_map_action_tags;
	if (services->initialize_map_actions) map_action_services_globals.initialize_map_actions = services->initialize_map_actions;
	if (services->initialize_map_actions_for_new_map) map_action_services_globals.initialize_map_actions_for_new_map = services->initialize_map_actions_for_new_map;
	if (services->visit_map_action_integer_parameters) table.visit_map_action_integer_parameters = services->visit_map_action_integer_parameters;
	if (services->create_map_action_for_monster) table.create_map_action_for_monster = services->create_map_action_for_monster;
	// The two pool slots are tested separately: supplying only the start-up one leaves the per-map
	// one as it was.
	if (services->initialize_monster_map_action_memory_pool)
		table.initialize_monster_map_action_memory_pool = services->initialize_monster_map_action_memory_pool;
	if (services->initialize_monster_map_action_memory_pool_for_new_map)
		table.initialize_monster_map_action_memory_pool_for_new_map = services->initialize_monster_map_action_memory_pool_for_new_map;
}

int16_t action_identifier_to_action_index(int16_t identifier)
{
	return map_action_services_globals.action_identifier_to_action_index(identifier);
}

void set_map_action_success(int16_t action_index)
{
	map_action_services_globals.set_map_action_success(action_index);
}

void set_map_action_error(int16_t action_index)
{
	map_action_services_globals.set_map_action_error(action_index);
}

void update_map_actions(void)
{
	map_action_services_globals.update_map_actions();
}

// The registered procedure's result is passed on unchanged; no size check or byte swapping happens
// at this level.
int32_t import_map_actions(int32_t map_action_count, int32_t map_action_buffer_size, const void *buffer, bool byte_swap)
{
	return map_action_services_globals.import_map_actions(map_action_count, map_action_buffer_size, buffer, byte_swap);
}

void dispose_map_actions_from_old_map(void)
{
	map_action_services_globals.dispose_map_actions_from_old_map();
}

void preload_map_action_tags(void)
{
	map_action_services_globals.preload_map_action_tags();
}

void initialize_map_actions(void)
{
	map_action_services_globals.initialize_map_actions();
}

void initialize_map_actions_for_new_map(void)
{
	map_action_services_globals.initialize_map_actions_for_new_map();
}

void visit_map_action_integer_parameters(tag action_tag, map_action_integer_parameter_proc visit, void *user)
{
	map_action_services_globals.visit_map_action_integer_parameters(action_tag, visit, user);
}

// With the default in place this does nothing, so the unit's map-action data stays as the caller
// left it.
void create_map_action_for_monster(int16_t monster_index, tag map_action_tag)
{
	map_action_services_globals.create_map_action_for_monster(monster_index, map_action_tag);
}

void initialize_monster_map_action_memory_pool(void)
{
	map_action_services_globals.initialize_monster_map_action_memory_pool();
}

void initialize_monster_map_action_memory_pool_for_new_map(void)
{
	map_action_services_globals.initialize_monster_map_action_memory_pool_for_new_map();
}
