// services_sound: silent defaults until the sound subsystem registers.
#include "services_sound.h"

#include "lockstep.h"

// Routes the game's sound calls through one table of procedure pointers, so callers need not know
// whether a sound subsystem exists. The live table starts as a copy of the constant table of
// silent defaults, and registration then overwrites the slots for which it is given a procedure.
// The public functions below forward their arguments to the live table and hand back its result.
// They test no pointer first, which works because a slot starts non-null and registration skips
// nulls. A call made before registration reaches the default and is not replayed later.
static void default_play_sound_with_flags(int32_t, int32_t, const world_location3d *, int32_t, uint32_t) {}
static void default_queue_game_sound(int16_t) {}
static void default_orphan_sounds(int32_t) {}
static void default_sound_mute(bool) {}
static void default_update_game_sounds(int32_t) {}
static int16_t default_sound_definition_index(tag) { return NONE; }
// Returns without writing to the output structure, so after false the caller must not read values
// it did not set itself.
static bool default_ambient_sound_parameters(tag, ambient_sound_parameters *) { return false; }

// The life-cycle defaults are empty, so start-up, map start and map end can make these calls
// unconditionally, with or without a sound subsystem.
static void default_initialize_sound_manager(void) {}
static void default_initialize_game_sounds(void) {}
static void default_initialize_sound_manager_for_new_map(void) {}
static void default_initialize_game_sounds_for_new_map(void) {}
static void default_initialize_sound_mesh_parameters_for_new_map(void) {}
static void default_dispose_sound_manager_from_old_map(void) {}
static void default_dispose_game_sounds_from_old_map(void) {}

// The entries are matched to the slots by position and must follow the member order of
// sound_services. Seven neighbouring slots share the signature void(void), so swapping two of them
// would still compile and call the wrong procedure. Both definition lookups come after the
// life-cycle entries here, unlike in the list of functions above.
static const sound_services sound_service_defaults = {
	default_play_sound_with_flags,
	default_queue_game_sound,
	default_orphan_sounds,
	default_sound_mute,
	default_update_game_sounds,
	default_initialize_sound_manager,
	default_initialize_game_sounds,
	default_initialize_sound_manager_for_new_map,
	default_initialize_game_sounds_for_new_map,
	default_initialize_sound_mesh_parameters_for_new_map,
	default_dispose_sound_manager_from_old_map,
	default_dispose_game_sounds_from_old_map,
	default_sound_definition_index,
	default_ambient_sound_parameters,
	[](int16_t, int16_t, int32_t) {}, // adjust_ambient_sound_source_volume
};

// The live table, a separate copy, so that registration leaves the defaults intact for the
// comparison in sound_services_left_at_default.
static sound_services sound_services_globals = sound_service_defaults;

// Compares the live table with the defaults slot by slot; each equality adds 1 or 0. Before
// registration the result is 15; after registering only play_sound_with_flags and sound_mute it is
// 13.
int32_t sound_services_left_at_default(void)
{
	const sound_services &now = sound_services_globals, &defaults = sound_service_defaults;
	int32_t count = 0;
	count += now.play_sound_with_flags == defaults.play_sound_with_flags;
	count += now.queue_game_sound == defaults.queue_game_sound;
	count += now.orphan_sounds == defaults.orphan_sounds;
	count += now.sound_mute == defaults.sound_mute;
	count += now.update_game_sounds == defaults.update_game_sounds;
	count += now.initialize_sound_manager == defaults.initialize_sound_manager;
	count += now.initialize_game_sounds == defaults.initialize_game_sounds;
	count += now.initialize_sound_manager_for_new_map == defaults.initialize_sound_manager_for_new_map;
	count += now.initialize_game_sounds_for_new_map == defaults.initialize_game_sounds_for_new_map;
	count += now.initialize_sound_mesh_parameters_for_new_map == defaults.initialize_sound_mesh_parameters_for_new_map;
	count += now.dispose_sound_manager_from_old_map == defaults.dispose_sound_manager_from_old_map;
	count += now.dispose_game_sounds_from_old_map == defaults.dispose_game_sounds_from_old_map;
	count += now.sound_definition_index == defaults.sound_definition_index;
	count += now.ambient_sound_parameters == defaults.ambient_sound_parameters;
	count += now.adjust_ambient_sound_source_volume == defaults.adjust_ambient_sound_source_volume;
	// Stops the build when a slot is added, until a comparison is added above and the 15 is raised
	// to match.
	static_assert(sizeof(sound_services) == 15 * sizeof(void *), "a new slot is counted here too");
	return count;
}

// Goes from false to true once and is never cleared.
static bool sound_subsystem_registered = false;

// The pointer itself must not be null, only its slots may be. Procedures are copied one by one, so
// the caller's structure need not outlive the call. In a second registration a null slot keeps
// what the first one installed, not the silent default.
void register_sound_services(const sound_services *services)
{
	// The definition lookup alone decides this: registering just playback procedures leaves
	// sound_subsystem_present false.
	if (services->sound_definition_index) sound_subsystem_registered = true;
	if (services->play_sound_with_flags) sound_services_globals.play_sound_with_flags = services->play_sound_with_flags;
	if (services->queue_game_sound) sound_services_globals.queue_game_sound = services->queue_game_sound;
	if (services->orphan_sounds) sound_services_globals.orphan_sounds = services->orphan_sounds;
	if (services->sound_mute) sound_services_globals.sound_mute = services->sound_mute;
	if (services->update_game_sounds) sound_services_globals.update_game_sounds = services->update_game_sounds;
	if (services->initialize_sound_manager) sound_services_globals.initialize_sound_manager = services->initialize_sound_manager;
	if (services->initialize_game_sounds) sound_services_globals.initialize_game_sounds = services->initialize_game_sounds;
	if (services->initialize_sound_manager_for_new_map) sound_services_globals.initialize_sound_manager_for_new_map = services->initialize_sound_manager_for_new_map;
	if (services->initialize_game_sounds_for_new_map) sound_services_globals.initialize_game_sounds_for_new_map = services->initialize_game_sounds_for_new_map;
	if (services->initialize_sound_mesh_parameters_for_new_map) sound_services_globals.initialize_sound_mesh_parameters_for_new_map = services->initialize_sound_mesh_parameters_for_new_map;
	if (services->dispose_sound_manager_from_old_map) sound_services_globals.dispose_sound_manager_from_old_map = services->dispose_sound_manager_from_old_map;
	if (services->dispose_game_sounds_from_old_map) sound_services_globals.dispose_game_sounds_from_old_map = services->dispose_game_sounds_from_old_map;
	if (services->sound_definition_index) sound_services_globals.sound_definition_index = services->sound_definition_index;
	if (services->ambient_sound_parameters) sound_services_globals.ambient_sound_parameters = services->ambient_sound_parameters;
	if (services->adjust_ambient_sound_source_volume)
		sound_services_globals.adjust_ambient_sound_source_volume = services->adjust_ambient_sound_source_volume;
}

bool sound_subsystem_present(void)
{
	return sound_subsystem_registered;
}

// The member access picks the table's slot of the same name, so this is no recursion. The same
// holds for the wrappers below.
void play_sound_with_flags(int32_t sound_index, int32_t source_identifier, const world_location3d *source, int32_t pitch,
	uint32_t flags)
{
	sound_services_globals.play_sound_with_flags(sound_index, source_identifier, source, pitch, flags);
}

void queue_game_sound(int16_t game_sound_index)
{
	sound_services_globals.queue_game_sound(game_sound_index);
}

void orphan_sounds(int32_t source_identifier)
{
	sound_services_globals.orphan_sounds(source_identifier);
}

void sound_mute(bool mute)
{
	sound_services_globals.sound_mute(mute);
}

void update_game_sounds(int32_t ticks_elapsed)
{
	sound_services_globals.update_game_sounds(ticks_elapsed);
}

void initialize_sound_manager(void)
{
	sound_services_globals.initialize_sound_manager();
}

void initialize_game_sounds(void)
{
	sound_services_globals.initialize_game_sounds();
}

void initialize_sound_manager_for_new_map(void)
{
	sound_services_globals.initialize_sound_manager_for_new_map();
}

void initialize_game_sounds_for_new_map(void)
{
	sound_services_globals.initialize_game_sounds_for_new_map();
}

void initialize_sound_mesh_parameters_for_new_map(void)
{
	sound_services_globals.initialize_sound_mesh_parameters_for_new_map();
}

void dispose_sound_manager_from_old_map(void)
{
	sound_services_globals.dispose_sound_manager_from_old_map();
}

void dispose_game_sounds_from_old_map(void)
{
	sound_services_globals.dispose_game_sounds_from_old_map();
}

int16_t get_sound_definition_index(tag sound_tag)
{
	return sound_services_globals.sound_definition_index(sound_tag);
}

bool get_ambient_sound_parameters(tag ambient_sound_tag, ambient_sound_parameters *parameters)
{
	return sound_services_globals.ambient_sound_parameters(ambient_sound_tag, parameters);
}

// The volume passes through unclamped; in 8.8 form 256 is 1.0 and 128 is one half.
void adjust_ambient_sound_source_volume(int16_t sound_source_identifier, int16_t volume, int32_t ticks)
{
	sound_services_globals.adjust_ambient_sound_source_volume(sound_source_identifier, volume, ticks);
}
