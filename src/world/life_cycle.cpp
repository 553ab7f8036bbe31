// life_cycle: the three fixed orders of start-up, map start and map end.
//
// FILLING A SLOT. Each order is one table below (initialize_vael_steps,
// new_map_steps, dispose_steps), one row per module call, in the order the
// modules depend on. A module that does not exist yet has its row with a
// null procedure, reported by the trace and otherwise skipped; a row is
// never moved, and a module never runs from anywhere but its row.
//   - a world module (src/world): include its header here and put its
//     function into its row:
//         run("initialize_fire", initialize_fire),
//     A row whose call takes arguments is a step_... function below whose
//     body names the call to make; replace the comment by the call.
//   - a units procedure (src/units): the row already calls a
//     life_cycle_unit_hooks slot; set it in register_units_with_world
//     (src/units/units_registration.cpp) with register_life_cycle_unit_hooks.
//   - a later subsystem (shell, renderer, sound, films, map actions, lobby):
//     the row calls the services_*.h wrapper; the subsystem registers there.
// A row's `when` says when it runs (with or without a record, detail maps
// enabled, ...); a step may fail the map start by returning false.
//
// Lifetimes: life_cycle_globals holds the unit hooks and the tag-cache map
// for the run, the record's copy, its plugins and the mesh header for the
// map.
#include "life_cycle.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "collections.h"
#include "connectors.h"
#include "damage.h"
#include "definitions.h"
#include "detail_maps.h"
#include "errors.h"
#include "fire.h"
#include "float_math.h"
#include "fonts.h"
#include "lightning.h"
#include "game.h"
#include "game_flags.h"
#include "input_actions.h"
#include "local_projectile_groups.h"
#include "markers.h"
#include "mesh.h"
#include "mesh_effects.h"
#include "model_animations.h"
#include "models.h"
#include "objects.h"
#include "observer.h"
#include "plugins.h"
#include "preferences.h"
#include "projectiles.h"
#include "scenery.h"
#include "services_dialogs.h"
#include "services_map_actions.h"
#include "services_metaserver.h"
#include "services_network.h"
#include "services_renderer.h"
#include "services_shell.h"
#include "services_sound.h"
#include "string_lists.h"
#include "tag_files.h"
#include "weather.h"
#include "wind.h"
#include "world_math.h"

#include "lockstep.h"

namespace
{

// Handed to the error state by start_error_state in the second start-up row, ahead of the rows
// that may need to report something.
constexpr char APPLICATION_NAME[] = "Vael II";
constexpr tag INTERFACE_TAG = make_tag("stin");
constexpr tag OBSERVER_CONSTANTS_TAG = make_tag("obpc");
constexpr tag FORMATION_INFORMATION_TAG = make_tag("info");
enum
{
	// Number of slots in plugin_indexes, the decoded plugin list kept for the map.
	MAXIMUM_DECODED_PLUGINS = 1024,
	// Bytes of missing-plugin text kept for the log. The failure text is much shorter, at 256
	// bytes, so a long list may be cut there while the log still shows more of it.
	MISSING_PLUGINS_TEXT_SIZE = 2048,
	// Includes the terminator, so a logged map name has at most 255 characters.
	MESH_DISPLAY_NAME_SIZE = 256,
	// A bit mask rather than a bit number: condition_holds tests it directly against
	// get_main_global_flags().
	_enter_game_immediately_flag = 1
};

// State shared by all three orders. The fields have different lifetimes, so nothing clears the
// struct as a whole: each step resets the fields it owns, and the two bools has_record and
// mesh_header_read decide whether the public getters hand out the record and the header. Clearing
// the struct at map end would also drop the unit hooks, the trace and the cached map tag, which
// must outlive the map.
struct life_cycle_global_data
{
	life_cycle_unit_hooks units;       // for the run
	tag cached_mesh_tag;               // the map whose tag cache was built last (for the run)
	// Called with the name of each row about to run. Null means no tracing.
	life_cycle_trace_proc trace;
	bool has_record;                   // for the map
	// Meaningful while has_record is set. It is copied because unit steps and get_new_game_data
	// need the record after the caller's pointer may have gone.
	new_game_data record;              // the map's copy of its record
	// The first plugin_count entries belong to the current map; anything after them is left over.
	int16_t plugin_indexes[MAXIMUM_DECODED_PLUGINS];
	int16_t plugin_count;
	bool plugins_missing;              // a solo replay going on without them
	char missing_plugins[MISSING_PLUGINS_TEXT_SIZE];
	// Guards header: the struct below may still hold the previous map's values while this is
	// false.
	bool mesh_header_read;
	mesh_header header;
	int dispose_result; // of the start-up's last step
	char failure[256];  // why the last map start failed ("" when it did not)
	bool tag_cache_build_tried; // by this map start
};

// Zero initialisation leaves every unit hook and the trace null, which the code reads as not
// registered. The cached map tag is the exception and gets its NONE_TAG in initialize_vael.
life_cycle_global_data life_cycle_globals = {};

// ---------------------------------------------------------------- rows

typedef void (*life_cycle_proc)(void);
// false fails the map start
typedef bool (*life_cycle_step_proc)(const new_game_data *data);

// When a row runs.
enum : int16_t
{
	// Kept at zero as the plain case, and used as the default by run() and step(), so a row
	// without a condition runs in its list every time.
	_always = 0,
	_with_record,
	_without_record,
	_with_detail_maps,           // detail maps are enabled
	_unless_continuation,        // with a record that does not continue a game
	_with_progress_dialog,       // with a record, unless a demo or the shell starts at once
	_with_stale_tag_cache,       // with a preload list for a map other than the cached one
	_after_tag_cache_build,      // this start tried to build the tag cache
	_restoring_veterans,         // a local game asking to restore its veterans
	_not_restoring_veterans,     // with a record, any other start
	_in_cooperative_game,
	_with_space_held,
	NUMBER_OF_LIFE_CYCLE_CONDITIONS
};

// One line of an order. The helpers run() and step() fill one of the two procedure pointers and
// null the other. A row with both null is still traced, then does nothing and cannot fail the
// order.
struct life_cycle_row
{
	const char *name;
	// Has no return value, so a plain procedure can fail a map start only indirectly, by leaving
	// an error pending for a later step that looks for one.
	life_cycle_proc run;       // a plain procedure, or
	// Receives the pointer given to run_rows, which is null at start-up, at map end and in a map
	// start without a record. A step that reads it therefore needs a condition that implies a
	// record.
	life_cycle_step_proc step; // one that reads the record or may fail
	int16_t when;
};

// Makes a row for a procedure without arguments. Being constexpr, it lets the tables be built from
// constants.
constexpr life_cycle_row run(const char *name, life_cycle_proc proc, int16_t when = _always)
{
	return {name, proc, nullptr, when};
}

// Makes a row for a procedure that wants the record or may stop the order.
constexpr life_cycle_row step(const char *name, life_cycle_step_proc proc, int16_t when = _always)
{
	return {name, nullptr, proc, when};
}

// Decides whether a row runs. It is asked just before each row and not once for the whole list, so
// an earlier row can change the answer for a later one: step_build_tag_cache does so for both
// tag-cache conditions. Conditions that read the record test data first and are false without one.
bool condition_holds(int16_t when, const new_game_data *data)
{
	switch (when)
	{
	case _always: return true;
	case _with_record: return data != nullptr;
	case _without_record: return data == nullptr;
	// Does not ask for a record, so these rows also run in a map start without one and at map end,
	// as long as detail maps are enabled.
	case _with_detail_maps: return detail_maps_enabled();
	// Continuing a game skips the rows that reset the player rankings and the monster
	// initializers, so what the earlier game left there is carried on.
	case _unless_continuation: return data && !(data->parameters.option_flags & _game_option_continuation_flag);
	case _with_progress_dialog:
		return data && data->parameters.type != _game_type_demo && !(get_main_global_flags() & _enter_game_immediately_flag);
	case _with_stale_tag_cache:
		// All three parts are needed: a record, a preload list to build from, and a different map.
		// After map A was cached, starting A again gives equal tags and no build; starting B gives
		// a build. A successful build makes this false at once, because it stores the new tag.
		return data && preload_definition_get() && data->parameters.scenario_tag != life_cycle_globals.cached_mesh_tag;
	// A separate flag is used because the stale test above has already turned false once the build
	// succeeded. The flag is set whether or not the build succeeded.
	case _after_tag_cache_build: return data && life_cycle_globals.tag_cache_build_tried;
	case _restoring_veterans:
		// Veterans come back only in a local game with the option set. A game restored from a save
		// is excluded even when its options carry the flag.
		return data && data->parameters.type == _game_type_local && !restoring_from_saved_game() &&
			(data->parameters.option_flags & _game_option_restore_veterans_flag);
	// Defined as the opposite of the case above, so each start with a record either restores the
	// monster initializers from the backup or makes a new backup, and never does both or neither.
	case _not_restoring_veterans: return data && !condition_holds(_restoring_veterans, data);
	case _in_cooperative_game: return data && (data->parameters.option_flags & _game_option_cooperative_flag);
	// Read at the moment the row is reached, near the end of the map start, so the key must be
	// down then and not merely when the start began.
	case _with_space_held: return data && key_down(_key_space);
	}
	// Reached when a row holds a value without a case. A new condition needs its own case here.
	vhalt();
	return false;
}

// Declared apart from its definition so the format annotation has a place to stand; GCC does not
// accept such an attribute at the end of a function definition.
void set_failure(const char *format, ...) VAEL_PRINTF(1, 2);
// Replaces the whole failure text. Text that comes from elsewhere must go through "%s", as the
// callers do, or a percent sign in a plugin name or error would be taken as a format.
void set_failure(const char *format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	// Cuts text longer than 255 characters and still terminates it.
	vsnprintf(life_cycle_globals.failure, sizeof(life_cycle_globals.failure), format, arguments);
	va_end(arguments);
}

// Runs the rows of a list in order; false when a step failed.
template <size_t count>
bool run_rows(const life_cycle_row (&rows)[count], const new_game_data *data)
{
	// Table order is run order. The array size comes from the template argument, so adding a row
	// needs no count to be changed.
	for (const life_cycle_row &row : rows)
	{
		// A skipped row is not traced either, so the trace lists the rows that applied to this
		// start.
		if (!condition_holds(row.when, data)) continue;
		// Traced before the call, so when a row crashes or hangs, the last name reported is that
		// row.
		if (life_cycle_globals.trace) life_cycle_globals.trace(row.name);
		if (row.run) row.run();
		// The first false ends the list. Rows after it do not run, including those that restore
		// vsync and close the progress dialog, which is why some late steps do that themselves
		// before they fail.
		if (row.step && !row.step(data))
		{
			// A damaged record names its file, tag and reason; the step is for the log.
			log_message(VAEL_HERE, "the map start failed at %s", row.name);
			// Text set by the step itself wins. When step_open_tag_files_for_map fails it sets
			// none, so the reason becomes the first definition refusal if there is one, and
			// otherwise "the map start failed at tag_files_open".
			if (!life_cycle_globals.failure[0])
			{
				// The first refusal is taken, not the latest. initialize_vael_for_new_map clears
				// the list beforehand, so it belongs to this start.
				const char *refusal = get_first_definition_refusal();
				if (refusal[0]) set_failure("%s", refusal);
				else set_failure("the map start failed at %s", row.name);
			}
			return false;
		}
	}
	return true;
}

// ---------------------------------------------------------------- units hooks

#define VAEL_UNIT_STEP(name) \
	void unit_##name(void) \
	{ \
		if (life_cycle_globals.units.name) life_cycle_globals.units.name(); \
	}

// Each line defines a wrapper such as unit_initialize_monsters around the hook slot of the same
// name. The tables can then hold a constant function pointer while the slot is looked up at the
// time of the call, so hooks may be registered after the tables exist. With an empty slot the row
// is still traced but does nothing.
VAEL_UNIT_STEP(initialize_monsters)
VAEL_UNIT_STEP(initialize_players)
VAEL_UNIT_STEP(initialize_player_statistics)
VAEL_UNIT_STEP(initialize_commands)
VAEL_UNIT_STEP(initialize_formation_definitions)
VAEL_UNIT_STEP(reset_permanent_player_rankings)
VAEL_UNIT_STEP(reset_monster_initializers)
VAEL_UNIT_STEP(initialize_commands_for_new_map)
VAEL_UNIT_STEP(initialize_monsters_for_new_map)
VAEL_UNIT_STEP(initialize_internal_projectile_groups_for_new_map)
VAEL_UNIT_STEP(initialize_player_statistics_for_new_map)
VAEL_UNIT_STEP(restore_monster_initializers_from_backup)
VAEL_UNIT_STEP(backup_monster_initializers)
VAEL_UNIT_STEP(build_initial_monster_visibility)
VAEL_UNIT_STEP(initialize_sniffing_for_new_map)
VAEL_UNIT_STEP(preload_monster_sequences)
VAEL_UNIT_STEP(update_player_statistics)
VAEL_UNIT_STEP(initialize_monster_placements_for_new_map)
VAEL_UNIT_STEP(dispose_commands_from_old_map)
VAEL_UNIT_STEP(dispose_player_statistics_from_old_map)
VAEL_UNIT_STEP(dispose_sniffing_from_old_map)
VAEL_UNIT_STEP(dispose_players_from_old_map)
VAEL_UNIT_STEP(dispose_monsters_from_old_map)

void unit_initialize_players_for_new_map(void)
{
	// Reads the kept copy because a plain procedure gets no record. Its row needs a record, so
	// step_check_record has filled the copy by then. Written by hand because the hook takes
	// arguments and the macro covers only hooks without them.
	new_game_data &record = life_cycle_globals.record;
	if (life_cycle_globals.units.initialize_players_for_new_map)
		life_cycle_globals.units.initialize_players_for_new_map(record.player_count, record.players, record.local_player_index);
}

// Written out for the same reason as the players' wrapper: the hook takes the tag of the formation
// information.
void unit_initialize_formation_definitions_for_new_map(void)
{
	if (life_cycle_globals.units.initialize_formation_definitions_for_new_map)
		life_cycle_globals.units.initialize_formation_definitions_for_new_map(FORMATION_INFORMATION_TAG);
}

// ---------------------------------------------------------------- start-up steps

void start_error_state(void)
{
	initialize_error_state(APPLICATION_NAME);
}

// Wraps the value in a function, so a caller gets the version in force when it asks and not the
// one at start-up, when the hooks are installed.
int16_t hooked_game_play_version(void)
{
	return game_play_version;
}

// The foundation and shapes read the rules version of the running map.
void give_the_rules_version_to_the_core(void)
{
	// Starts from an empty hook table: the two hooks set below are the ones the plugin code is
	// given here.
	plugin_hooks plugins = {};
	plugins.game_play_version = hooked_game_play_version;
	plugins.current_minor_version = get_current_game_minor_version;
	register_plugin_hooks(&plugins);
	// Unlike the plugin hooks, the current table is copied and one entry changed, so shapes hooks
	// installed earlier are kept.
	shapes_hooks shapes = *shapes_get_hooks();
	shapes.game_play_version = hooked_game_play_version;
	shapes_set_hooks(&shapes);
}

// Its row stands well before the end of start-up, whose last row runs the whole map end. It
// ignores the record, which is null during start-up.
bool step_allocate_game_data(const new_game_data *)
{
	initialize_game_data();
	return true;
}

// Start-up needs tags before any map is chosen, so the files are opened with an empty plugin list
// and NONE as the patch version. step_open_tag_files_for_map opens them again with the map's own
// plugins.
void open_tag_files_without_plugins(void)
{
	tag_files_initialize();
	tag_files_open(false, nullptr, 0, NONE);
}

// One copy of the program at a time: the lock file in "local".
void take_single_instance_lock(void)
{
	// Success leaves the lock held and start-up goes on. On failure the program ends here, since
	// the rows that follow load and later save shared settings.
	if (set_exclusive_mode()) return;
	report_fatal_message("Cannot set exclusive mode.\nVael II is already running, or the Vael directory is marked read-only.\n", true);
	// The save_preferences handler is registered by a much later row, so a second copy that leaves
	// here does not write preferences.
	exit(-1);
}

void initialize_media_definitions(void)
{
	initialize_definitions(get_media_definitions());
}

void initialize_sound_list_definitions(void)
{
	initialize_definitions(get_definition_kind(_definition_kind_sound_list));
}

void register_save_preferences_at_exit(void)
{
	// Its row follows the ones that set up the screen and the game preferences. An exit before
	// that point writes nothing, so saved settings are not replaced with values that were not
	// loaded yet.
	atexit(save_preferences);
}

void load_power_user_settings(void)
{
	inifile_load();
}

void handle_pending_error(void)
{
	handle_error();
}

void dispose_from_old_map(void)
{
	// Last row of start-up: the whole map end runs once with no map loaded. Its result is kept
	// because a plain row cannot return one, and initialize_vael returns it to its caller.
	life_cycle_globals.dispose_result = dispose_vael_from_old_map();
}

// ---------------------------------------------------------------- map start steps

void progress(void)
{
	// Its rows are spread over the map start to move the dialog along. They depend only on a
	// record, so they also run before the dialog is opened and in starts that do not open one.
	update_map_loading_progress_dialog();
}

// First row of a start with a record. Nothing is copied until the check has passed, so a refused
// record reaches neither the kept copy nor a later row.
bool step_check_record(const new_game_data *data)
{
	char error[NEW_GAME_ERROR_SIZE];
	if (check_new_game_data(data, error))
	{
		life_cycle_globals.record = *data;
		life_cycle_globals.has_record = true;
		// Per-start flags are reset here, before the rows that set and test them. Without this, a
		// flag left from an earlier start would make the row after the cache build run when this
		// start built nothing.
		life_cycle_globals.tag_cache_build_tried = false;
		// Stops get_life_cycle_mesh_header from returning the previous map's header until this
		// start has read its own.
		life_cycle_globals.mesh_header_read = false;
		return true;
	}
	error_message(_error_data_corrupted, VAEL_HERE, "Error: Unable to start game: %s", error);
	// The same reason goes to the log and to the failure text. Setting it here also keeps run_rows
	// from putting its general text in its place.
	set_failure("%s", error);
	return false;
}

bool step_initialize_preloading_for_new_map(const new_game_data *data)
{
	initialize_preloading_for_new_map(data->parameters.scenario_tag);
	return true;
}

void initialize_recording_for_record(void)
{
	initialize_recording_for_new_map(&life_cycle_globals.record);
}

void initialize_recording_without_record(void)
{
	// Outside a game there is no current record. After this, get_new_game_data returns null even
	// if the previous map was not ended first.
	life_cycle_globals.has_record = false;
	initialize_recording_for_new_map(nullptr);
}

// Turns the record's packed plugin data into the index list used by the tag-file and logging
// steps. Missing plugins stop the start unless it is a solo replay, which goes on and is given a
// warning later.
bool step_decode_plugins(const new_game_data *data)
{
	life_cycle_global_data &globals = life_cycle_globals;
	// Both results are cleared first, so a start with all its plugins does not show the list of an
	// earlier one.
	globals.missing_plugins[0] = 0;
	globals.plugins_missing = false;
	if (tag_file_plugins_decode(globals.plugin_indexes, &globals.plugin_count, data->parameters.plugin_data,
			NEW_GAME_PLUGIN_DATA_SIZE, globals.missing_plugins, sizeof(globals.missing_plugins)))
		return true;
	if (!game_is_solo_replay())
	{
		// The log gets the list as collected, while the failure text keeps what fits in its 256
		// bytes.
		log_message(VAEL_HERE, "Error: Unable to start game due to missing plugins:\r%s", globals.missing_plugins);
		set_failure("missing plugins: %s", globals.missing_plugins);
		return false;
	}
	// Remembered for step_reset_game_record, which logs the warning several rows later.
	globals.plugins_missing = true;
	return true;
}

// One line of the log for each plugin of the map, by name.
void log_plugin_names(void)
{
	for (int16_t index = 0; index < life_cycle_globals.plugin_count; ++index)
	{
		plugin_info info;
		// An index that cannot be looked up is left out, so the log may show fewer names than
		// plugin_count.
		if (tag_file_indexed_plugin_get(life_cycle_globals.plugin_indexes[index], &info)) log_message(VAEL_HERE, "  %s", info.name);
	}
}

// Replaces the plugin-free set opened at start-up with the set this map needs. The rows that
// follow read their definitions from it, so it must come after the plugin list is decoded.
bool step_open_tag_files_for_map(const new_game_data *data)
{
	life_cycle_global_data &globals = life_cycle_globals;
	const int16_t patch_version = game_options_patch_version(data->parameters.option_flags);
	// Both parts are required. A networked game without a metaserver connection keeps the local
	// folder, and so does a local game while connected.
	const bool local_folder_disabled = data->parameters.type == _game_type_networked && metaserver_connected();
	if (tag_files_open(local_folder_disabled, globals.plugin_indexes, globals.plugin_count, patch_version)) return true;
	// The log carries the details that matter for a failed open: the folder state, the count and
	// the names. The failure text is left to run_rows.
	log_message(VAEL_HERE, "Error: Failed to load level tags, %s, plugin count is %d",
		local_folder_disabled ? "local folder disabled" : "local folder active", globals.plugin_count);
	log_message(VAEL_HERE, " ... the plugins were:");
	log_plugin_names();
	return false;
}

bool step_log_mesh_name(const new_game_data *data)
{
	life_cycle_global_data &globals = life_cycle_globals;
	char name[MESH_DISPLAY_NAME_SIZE];
	// Cleared before the lookup and terminated after it, so the log prints a proper string even if
	// the lookup writes nothing or fills the whole buffer.
	memset(name, 0, sizeof(name));
	get_mesh_display_name_in_plugin_list(data->parameters.scenario_tag, name, sizeof(name), data->parameters.plugin_data,
		NEW_GAME_PLUGIN_DATA_SIZE);
	name[sizeof(name) - 1] = 0;
	if (globals.plugin_count == 0)
	{
		log_message(VAEL_HERE, "Starting mesh \"%s\"...", name);
		return true;
	}
	log_message(VAEL_HERE, "Starting mesh \"%s\" with %d plugin%s...", name, globals.plugin_count,
		globals.plugin_count == 1 ? "" : "s");
	log_plugin_names();
	return true;
}

bool step_set_random_seed(const new_game_data *data)
{
	// The seed comes from the record, so starting twice from the same record begins with the same
	// seed. The row stands before the game is reset and the world modules are set up.
	set_random_seed(data->parameters.random_seed);
	return true;
}

bool step_reset_game_record(const new_game_data *)
{
	// Works on the kept copy and not on the caller's data, so the game and get_new_game_data refer
	// to the same record.
	initialize_game_for_new_map(&life_cycle_globals.record);
	if (life_cycle_globals.plugins_missing)
		log_message(VAEL_HERE, "Warning: Starting replay with missing plugins:\r%s", life_cycle_globals.missing_plugins);
	return true;
}

bool step_no_pending_error(const new_game_data *)
{
	// Turns an error left by earlier rows into a failed start, which plain procedures cannot
	// report themselves. It closes the part shared by starts with and without a record, and with a
	// record it is used again as the last row.
	return handle_error() == 0;
}

bool step_initialize_interface_for_new_map(const new_game_data *)
{
	initialize_interface_for_new_map(INTERFACE_TAG);
	return true; // a missing interface leaves an error pending, which fails the start next
}

void disable_game(void)
{
	initialize_game_without_map();
}

bool step_initialize_render_for_new_map(const new_game_data *)
{
	// Converts the renderer's zero for failure into the false that stops the order. It comes
	// before vsync is turned off and the dialog opened, so it has nothing to undo.
	return initialize_render_for_new_map() != 0;
}

void turn_vsync_off(void)
{
	// Stays off while the map loads. restore_vsync undoes it near the end of the order, or from
	// the steps that fail later and clean up after themselves.
	set_vsync_interval(0);
}

void restore_vsync(void)
{
	set_vsync_interval(-1);
}

bool step_open_progress_dialog(const new_game_data *data)
{
	// Asks the same question as the cache row shortly after, before that row changes the answer,
	// so the dialog knows whether a cache build is coming. Its own row implies a record, so data
	// is not null.
	const bool cached = condition_holds(_with_stale_tag_cache, data);
	open_map_loading_progress_dialog(data->parameters.scenario_tag, cached);
	return true;
}

void start_sync_countdown(void)
{
	// Begins the map with a full interval on the counter. It writes through game, so the game data
	// must already be allocated.
	game->synchronization_verification_generation_ticks = SYNCHRONIZATION_COMMAND_INTERVAL;
}

// Builds the tag cache for the map from the preload list. A failed build does not stop the start:
// cached_mesh_tag keeps its old value, and the next start of this map tries again.
bool step_build_tag_cache(const new_game_data *data)
{
	int32_t count = 0;
	const preload_data *entries = preload_definition_get_entries(&count);
	// The entries are handed over as a plain run of tags starting at the first group, which works
	// only if each entry is exactly two tags with no padding. Three entries are six tags in a row,
	// and the count passed is still 3.
	static_assert(sizeof(preload_data) == 2 * sizeof(tag));
	// Set before the build so the progress dialog is reset afterwards even when the build fails.
	life_cycle_globals.tag_cache_build_tried = true;
	// An absent list is passed as null with a count of zero, so the two arguments agree.
	if (tag_files_build_cache(entries ? &entries[0].group : nullptr, entries ? count : 0))
		life_cycle_globals.cached_mesh_tag = data->parameters.scenario_tag;
	return true;
}

void open_tag_cache(void)
{
	tag_files_open_cache();
}

void mute_sound(void)
{
	sound_mute(true);
}

void initialize_sound_list_definitions_for_new_map(void)
{
	initialize_definitions_for_new_map(get_definition_kind(_definition_kind_sound_list));
}

void initialize_detail_texture_definitions_for_new_map(void)
{
	initialize_definitions_for_new_map(get_detail_texture_definitions());
}

void initialize_detail_map_definitions_for_new_map(void)
{
	initialize_definitions_for_new_map(get_detail_map_definitions());
}

void initialize_media_definitions_for_new_map(void)
{
	initialize_definitions_for_new_map(get_media_definitions());
}

bool step_read_mesh_header(const new_game_data *data)
{
	life_cycle_global_data &globals = life_cycle_globals;
	// Read ahead of the full mesh load because other rows need single tags from it: the media tag
	// just below, and the wind and particle tags much later.
	globals.mesh_header_read = read_mesh_header(data->parameters.scenario_tag, &globals.header);
	// The returned index is not used, so a media definition that cannot be found does not fail the
	// start at this point.
	if (globals.mesh_header_read && globals.header.media_tag != NONE_TAG)
		try_definition_tag_to_index(get_media_definitions(), globals.header.media_tag, false);
	return true; // a map without a readable mesh fails when the mesh loads
}

bool step_initialize_mesh_for_new_map(const new_game_data *data)
{
	if (initialize_mesh_for_new_map(data->parameters.scenario_tag)) return true;
	// Set here because the map's tag tells the player more than the step name run_rows would use.
	set_failure("the map '%s' could not be loaded", tag_to_string(data->parameters.scenario_tag));
	// The row that closes the dialog will not be reached after a failure.
	close_map_loading_progress_dialog();
	return false;
}

bool step_initialize_observer_for_new_map(const new_game_data *)
{
	// On failure the vsync and dialog rows near the end of the list are skipped, so both are
	// undone here. The reason is left to run_rows.
	if (initialize_observer_for_new_map(OBSERVER_CONSTANTS_TAG)) return true;
	restore_vsync();
	close_map_loading_progress_dialog();
	return false;
}

bool step_initialize_wind_for_new_map(const new_game_data *)
{
	// Depends on the header from step_read_mesh_header, and so must stay after that row. The
	// particle step relies on it in the same way.
	initialize_wind_for_new_map(life_cycle_globals.header.wind_tag);
	return true;
}

bool step_initialize_particle_system_for_new_map(const new_game_data *)
{
	initialize_particle_system_for_new_map(life_cycle_globals.header.particle_system_tag);
	return true;
}

bool step_add_markers_to_new_map(const new_game_data *)
{
	add_markers_to_new_map();
	// The call's outcome is judged by the pending error, so an error still pending from an earlier
	// row stops the start here too, before units and connectors are built on the map.
	if (get_pending_error() == _error_none) return true;
	restore_vsync();
	close_map_loading_progress_dialog();
	return false;
}

bool step_mark_solo_level_as_visited(const new_game_data *data)
{
	// Its row requires the cooperative flag, so other games leave the visited list alone.
	mark_solo_level_as_visited(data->parameters.scenario_tag);
	return true;
}

bool step_report_dependencies(const new_game_data *data)
{
	report_dependencies_for_new_map(data->parameters.scenario_tag);
	return true;
}

// ---------------------------------------------------------------- map end steps

void dispose_formation_definitions(void)
{
	dispose_definitions_from_old_map(get_definition_kind(_definition_kind_formation));
}

void dispose_media_definitions(void)
{
	dispose_definitions_from_old_map(get_media_definitions());
}

void dispose_sound_list_definitions(void)
{
	dispose_definitions_from_old_map(get_definition_kind(_definition_kind_sound_list));
}

// Last row of the map end. The flags stay set until now, so every module disposed before it can
// still ask for the record and the mesh header. Moving this row up would make both getters return
// null for the rows after it.
void forget_the_map(void)
{
	life_cycle_globals.has_record = false;
	life_cycle_globals.mesh_header_read = false;
	// The game data may not exist yet, so the pointer is tested before the game is told to let go
	// of its map.
	if (game) dispose_game_from_old_map();
}

// ---------------------------------------------------------------- the orders

// Start-up, once.
const life_cycle_row initialize_vael_steps[] = {
	run("preinitialize_definitions", preinitialize_definitions),
	run("initialize_error_state", start_error_state),
	run("give_the_rules_version_to_the_core", give_the_rules_version_to_the_core),
	run("initialize_preloading", initialize_preloading),
	run("inifile_load", load_power_user_settings),
	run("initialize_shapes", initialize_shapes),
	run("initialize_string_definitions", initialize_string_definitions),
	run("initialize_font_definitions", initialize_font_definitions),
	step("allocate_game_data", step_allocate_game_data),
	run("tag_files_open", open_tag_files_without_plugins),
	run("set_exclusive_mode", take_single_instance_lock),
	run("load_interface_preferences", load_interface_preferences),
	run("initialize_input_definition", initialize_input_definition),
	run("initialize_world", initialize_world),
	run("initialize_real_world", initialize_real_world),
	run("initialize_render", initialize_render),
	run("initialize_interface", initialize_interface),
	run("initialize_console", initialize_console),
	run("initialize_overhead_map", initialize_overhead_map),
	run("initialize_ingame_fades", initialize_ingame_fades),
	run("initialize_media_definitions", initialize_media_definitions),
	run("initialize_models", initialize_models),
	run("initialize_markers", initialize_markers),
	run("initialize_objects", initialize_objects),
	run("initialize_scenery", initialize_scenery),
	run("initialize_projectiles", initialize_projectiles),
	run("initialize_monsters", unit_initialize_monsters),
	run("initialize_explosions", initialize_explosions),
	run("initialize_players", unit_initialize_players),
	run("initialize_player_statistics", unit_initialize_player_statistics),
	run("initialize_flags", initialize_flags),
	run("initialize_mesh_effects", initialize_mesh_effects),
	run("initialize_map_actions", initialize_map_actions),
	run("initialize_particle_system", initialize_particle_system),
	run("initialize_wind", initialize_wind),
	run("initialize_commands", unit_initialize_commands),
	run("initialize_recording", initialize_recording),
	run("initialize_detail_maps", initialize_detail_maps), // the "detail_textures" and "detail_maps" kinds
	run("initialize_mesh", initialize_mesh),
	run("initialize_lightning", initialize_lightning),
	run("initialize_connectors", initialize_connectors),
	run("initialize_fire", initialize_fire),
	run("initialize_local_projectiles", initialize_local_projectiles),
	run("initialize_model_animations", initialize_model_animations),
	run("initialize_keybindings", initialize_keybindings),
	run("initialize_screen", initialize_screen),
	run("initialize_game_preferences", initialize_game_preferences),
	run("register_save_preferences", register_save_preferences_at_exit),
	run("initialize_actions", initialize_actions),
	run("initialize_observer", initialize_observer),
	run("initialize_formation_definitions", unit_initialize_formation_definitions),
	run("initialize_sound_manager", initialize_sound_manager),
	run("initialize_sound_list_definitions", initialize_sound_list_definitions),
	run("initialize_game_sounds", initialize_game_sounds),
	run("initialize_model_effects", initialize_model_effects),
	run("initialize_overhead_text", initialize_overhead_text),
	run("kill_screen_saver", kill_screen_saver),
	run("show_cursor", show_cursor),
	run("handle_error", handle_pending_error),
	run("dispose_vael_from_old_map", dispose_from_old_map),
};

// Map start: with a record, or without one (the shell's screens outside a game).
const life_cycle_row new_map_steps[] = {
	step("check_new_game_data", step_check_record, _with_record),
	run("update_map_loading_progress_dialog", progress, _with_record),
	step("initialize_preloading_for_new_map", step_initialize_preloading_for_new_map, _with_record),
	run("fetch_preloaded_definitions", fetch_preloaded_definitions, _with_record),
	run("initialize_string_definitions_for_new_map", initialize_string_definitions_for_new_map),
	run("initialize_recording_for_new_map", initialize_recording_for_record, _with_record),
	run("initialize_recording_for_new_map", initialize_recording_without_record, _without_record),
	step("tag_file_plugins_decode", step_decode_plugins, _with_record),
	step("tag_files_open", step_open_tag_files_for_map, _with_record),
	step("log_mesh_display_name", step_log_mesh_name, _with_record),
	run("refresh_foundation_checksum", refresh_foundation_checksum, _with_record),
	run("reset_permanent_player_rankings", unit_reset_permanent_player_rankings, _unless_continuation),
	run("reset_monster_initializers", unit_reset_monster_initializers, _unless_continuation),
	step("set_random_seed", step_set_random_seed, _with_record),
	step("reset_game_record", step_reset_game_record, _with_record),
	run("disable_game", disable_game, _without_record),
	run("initialize_shapes_for_new_map", initialize_shapes_for_new_map),
	run("initialize_font_definitions_for_new_map", initialize_font_definitions_for_new_map),
	run("initialize_sound_manager_for_new_map", initialize_sound_manager_for_new_map),
	run("initialize_actions_for_new_map", initialize_actions_for_new_map),
	step("initialize_interface_for_new_map", step_initialize_interface_for_new_map),
	run("initialize_commands_for_new_map", unit_initialize_commands_for_new_map),
	run("flush_actions", flush_actions),
	step("handle_error", step_no_pending_error),
	// The map itself.
	step("initialize_render_for_new_map", step_initialize_render_for_new_map, _with_record),
	run("set_vsync_interval", turn_vsync_off, _with_record),
	step("open_map_loading_progress_dialog", step_open_progress_dialog, _with_progress_dialog),
	run("start_synchronization_countdown", start_sync_countdown, _with_record),
	step("tag_files_build_cache", step_build_tag_cache, _with_stale_tag_cache),
	run("reset_open_map_progress_dialog", reset_open_map_progress_dialog, _after_tag_cache_build),
	run("tag_files_open_cache", open_tag_cache, _with_record),
	run("update_map_loading_progress_dialog", progress, _with_record),
	run("sound_mute", mute_sound, _with_record),
	run("initialize_sound_list_definitions_for_new_map", initialize_sound_list_definitions_for_new_map, _with_record),
	run("initialize_game_sounds_for_new_map", initialize_game_sounds_for_new_map, _with_record),
	run("initialize_detail_texture_definitions_for_new_map", initialize_detail_texture_definitions_for_new_map, _with_detail_maps),
	run("initialize_detail_map_definitions_for_new_map", initialize_detail_map_definitions_for_new_map, _with_detail_maps),
	run("initialize_local_projectiles_for_new_map", initialize_local_projectiles_for_new_map, _with_record),
	run("initialize_models_for_new_map", initialize_models_for_new_map, _with_record),
	run("initialize_model_animations_for_new_map", initialize_model_animations_for_new_map, _with_record),
	run("update_map_loading_progress_dialog", progress, _with_record),
	run("initialize_map_actions_for_new_map", initialize_map_actions_for_new_map, _with_record),
	run("initialize_objects_for_new_map", initialize_objects_for_new_map, _with_record),
	run("initialize_scenery_for_new_map", initialize_scenery_for_new_map, _with_record),
	run("initialize_projectiles_for_new_map", initialize_projectiles_for_new_map, _with_record),
	run("initialize_monsters_for_new_map", unit_initialize_monsters_for_new_map, _with_record),
	run("initialize_explosions_for_new_map", initialize_explosions_for_new_map, _with_record),
	run("initialize_mesh_effects_for_new_map", initialize_mesh_effects_for_new_map, _with_record),
	run("initialize_overhead_text_for_new_map", initialize_overhead_text_for_new_map, _with_record),
	run("update_map_loading_progress_dialog", progress, _with_record),
	run("initialize_model_effects_for_new_map", initialize_model_effects_for_new_map, _with_record),
	run("initialize_media_definitions_for_new_map", initialize_media_definitions_for_new_map, _with_record),
	run("initialize_connectors_for_new_map", initialize_connectors_for_new_map, _with_record),
	run("initialize_lightning_for_new_map", initialize_lightning_for_new_map, _with_record),
	step("read_mesh_header", step_read_mesh_header, _with_record),
	run("initialize_internal_projectiles_for_new_map", initialize_internal_projectiles_for_new_map, _with_record),
	run("initialize_internal_projectile_groups_for_new_map", unit_initialize_internal_projectile_groups_for_new_map, _with_record),
	run("update_map_loading_progress_dialog", progress, _with_record),
	step("initialize_mesh_for_new_map", step_initialize_mesh_for_new_map, _with_record),
	run("update_map_loading_progress_dialog", progress, _with_record),
	run("initialize_sound_mesh_parameters_for_new_map", initialize_sound_mesh_parameters_for_new_map, _with_record),
	run("initialize_rasterizer_mesh_parameters_for_new_map", initialize_rasterizer_mesh_parameters_for_new_map, _with_record),
	run("initialize_markers_for_new_map", initialize_markers_for_new_map, _with_record),
	run("initialize_players_for_new_map", unit_initialize_players_for_new_map, _with_record),
	run("initialize_player_statistics_for_new_map", unit_initialize_player_statistics_for_new_map, _with_record),
	run("initialize_flags_for_new_map", initialize_flags_for_new_map, _with_record),
	run("initialize_fire_for_new_map", initialize_fire_for_new_map, _with_record),
	run("update_map_loading_progress_dialog", progress, _with_record),
	run("initialize_console_for_new_map", initialize_console_for_new_map, _with_record),
	step("initialize_observer_for_new_map", step_initialize_observer_for_new_map, _with_record),
	run("initialize_overhead_map_for_new_game", initialize_overhead_map_for_new_game, _with_record),
	run("initialize_ingame_fades_for_new_game", initialize_ingame_fades_for_new_game, _with_record),
	step("initialize_wind_for_new_map", step_initialize_wind_for_new_map, _with_record),
	step("initialize_particle_system_for_new_map", step_initialize_particle_system_for_new_map, _with_record),
	run("restore_monster_initializers_from_backup", unit_restore_monster_initializers_from_backup, _restoring_veterans),
	run("backup_monster_initializers", unit_backup_monster_initializers, _not_restoring_veterans),
	step("add_markers_to_new_map", step_add_markers_to_new_map, _with_record),
	run("build_initial_monster_visibility", unit_build_initial_monster_visibility, _with_record),
	run("initialize_camera_control_for_new_map", initialize_camera_control_for_new_map, _with_record),
	run("initialize_sniffing_for_new_map", unit_initialize_sniffing_for_new_map, _with_record),
	run("create_connectors_for_new_map", create_connectors_for_new_map, _with_record),
	run("update_map_loading_progress_dialog", progress, _with_record),
	run("preload_submesh_cache", preload_submesh_cache, _with_record),
	run("update_map_loading_progress_dialog", progress, _with_record),
	run("preload_monster_sequences", unit_preload_monster_sequences, _with_record),
	run("update_map_loading_progress_dialog", progress, _with_record),
	run("update_player_statistics", unit_update_player_statistics, _with_record),
	run("update_map_actions", update_map_actions, _with_record),
	run("initialize_formation_definitions_for_new_map", unit_initialize_formation_definitions_for_new_map, _with_record),
	run("initialize_status_bar_for_new_map", initialize_status_bar_for_new_map, _with_record),
	run("initialize_control_bar_for_new_map", initialize_control_bar_for_new_map, _with_record),
	run("initialize_monster_placements_for_new_map", unit_initialize_monster_placements_for_new_map, _with_record),
	run("open_unit_trading_dialog", open_unit_trading_dialog, _with_record),
	step("mark_solo_level_as_visited", step_mark_solo_level_as_visited, _in_cooperative_game),
	run("set_vsync_interval", restore_vsync, _with_record),
	run("close_map_loading_progress_dialog", close_map_loading_progress_dialog, _with_record),
	step("report_dependencies_for_new_map", step_report_dependencies, _with_space_held),
	step("handle_error", step_no_pending_error, _with_record),
};

// Map end.
const life_cycle_row dispose_steps[] = {
	run("dispose_preloading_from_old_map", dispose_preloading_from_old_map),
	run("dispose_sound_manager_from_old_map", dispose_sound_manager_from_old_map),
	run("dispose_unit_trading_dialog", dispose_unit_trading_dialog),
	run("dispose_observer_from_old_map", dispose_observer_from_old_map),
	run("dispose_formation_definitions", dispose_formation_definitions),
	run("dispose_overhead_text_from_old_map", dispose_overhead_text_from_old_map),
	run("dispose_camera_control_from_old_map", dispose_camera_control_from_old_map),
	run("dispose_media_definitions", dispose_media_definitions),
	run("dispose_models_from_old_map", dispose_models_from_old_map),
	run("dispose_model_effects_from_old_map", dispose_model_effects_from_old_map),
	run("dispose_fire_from_old_map", dispose_fire_from_old_map),
	run("dispose_detail_textures_from_old_map", dispose_detail_textures_from_old_map, _with_detail_maps),
	run("dispose_detail_maps_from_old_map", dispose_detail_maps_from_old_map, _with_detail_maps),
	run("dispose_mesh_from_old_map", dispose_mesh_from_old_map),
	run("dispose_commands_from_old_map", unit_dispose_commands_from_old_map),
	run("dispose_particle_system_from_old_map", dispose_particle_system_from_old_map),
	run("dispose_wind_from_old_map", dispose_wind_from_old_map),
	run("dispose_lightning_from_old_map", dispose_lightning_from_old_map),
	run("dispose_connectors_from_old_map", dispose_connectors_from_old_map),
	run("dispose_mesh_effects_from_old_map", dispose_mesh_effects_from_old_map),
	run("dispose_map_actions_from_old_map", dispose_map_actions_from_old_map),
	run("dispose_player_statistics_from_old_map", unit_dispose_player_statistics_from_old_map),
	run("dispose_sniffing_from_old_map", unit_dispose_sniffing_from_old_map),
	run("dispose_flags_from_old_map", dispose_flags_from_old_map),
	run("dispose_players_from_old_map", unit_dispose_players_from_old_map),
	run("dispose_monsters_from_old_map", unit_dispose_monsters_from_old_map),
	run("dispose_explosions_from_old_map", dispose_explosions_from_old_map),
	run("dispose_projectiles_from_old_map", dispose_projectiles_from_old_map),
	run("dispose_local_projectiles_from_old_map", dispose_local_projectiles_from_old_map),
	run("dispose_model_animations_from_old_map", dispose_model_animations_from_old_map),
	run("dispose_scenery_from_old_map", dispose_scenery_from_old_map),
	run("dispose_objects_from_old_map", dispose_objects_from_old_map),
	run("dispose_actions_from_old_map", dispose_actions_from_old_map),
	run("dispose_recording_from_old_map", dispose_recording_from_old_map),
	run("dispose_overhead_map_from_old_game", dispose_overhead_map_from_old_game),
	run("dispose_game_sounds_from_old_map", dispose_game_sounds_from_old_map),
	run("dispose_sound_list_definitions", dispose_sound_list_definitions),
	run("dispose_string_definitions_from_old_map", dispose_string_definitions_from_old_map),
	run("dispose_font_definitions_from_old_map", dispose_font_definitions_from_old_map),
	run("dispose_shapes_from_old_map", dispose_shapes_from_old_map),
	run("dispose_interface_from_old_map", dispose_interface_from_old_map),
	run("dispose_console_from_old_map", dispose_console_from_old_map),
	run("dispose_render_from_old_map", dispose_render_from_old_map),
	run("dispose_status_bar_from_old_map", dispose_status_bar_from_old_map),
	run("dispose_control_bar_from_old_map", dispose_control_bar_from_old_map),
	run("forget_the_map", forget_the_map),
};

} // namespace

// ---------------------------------------------------------------- interface

int initialize_vael(void)
{
	// No map is cached yet. The first map with a preload list therefore differs from this tag and
	// gets its cache built.
	life_cycle_globals.cached_mesh_tag = NONE_TAG;
	life_cycle_globals.dispose_result = 0;
	// The result can be ignored because the single step in this list returns true. Rows run
	// without a record, so any condition that needs one would keep its row from ever running.
	run_rows(initialize_vael_steps, nullptr);
	return life_cycle_globals.dispose_result;
}

int initialize_vael_for_new_map(const new_game_data *data)
{
	// Both sources of a failure reason are emptied before the first row. Otherwise run_rows would
	// see an old text and keep it instead of the new reason.
	life_cycle_globals.failure[0] = 0;
	clear_definition_refusals();
	// A null record is a valid request and starts the shell's state: the rows marked for a record
	// are skipped and the shared ones run. The return value is 1 for success and 0 for failure,
	// with the reason in get_life_cycle_failure.
	return run_rows(new_map_steps, data) ? 1 : 0;
}

int dispose_vael_from_old_map(void)
{
	// Passes no record even when a map is loaded, so a condition that requires one would never
	// hold in this list. A disposer that needs the record must take it from get_new_game_data.
	run_rows(dispose_steps, nullptr);
	// Errors raised by the disposers are dealt with here, after all rows have run, and the result
	// is returned to the caller.
	return handle_error();
}

// Runs through atexit once start-up has registered it, and so takes no arguments and returns
// nothing.
void save_preferences(void)
{
	write_game_preferences();
	save_screen_parameters();
}

const char *get_life_cycle_failure(void)
{
	// Points at the shared buffer. The text survives the map end and is emptied by the next map
	// start, so a caller that needs it longer must copy it.
	return life_cycle_globals.failure;
}

const new_game_data *get_new_game_data(void)
{
	// Null outside a map. Otherwise it points at the kept copy, which the next accepted record
	// overwrites in place.
	return life_cycle_globals.has_record ? &life_cycle_globals.record : nullptr;
}

const mesh_header *get_life_cycle_mesh_header(void)
{
	// Null until this map's header has been read, and again after the map end. A start that is
	// still in its early rows therefore gets null.
	return life_cycle_globals.mesh_header_read ? &life_cycle_globals.header : nullptr;
}

// Expects the enclosing function to have variables called hooks and table. Null entries are passed
// over.
#define VAEL_TAKE_LIFE_CYCLE_HOOK(name) \
	if (hooks->name) table.name = hooks->name

// Merges the given hooks into the table instead of replacing it. Several callers can each fill
// their own slots: if one sets initialize_monsters and the next sets only initialize_players, both
// remain. A filled slot can be replaced but not emptied this way. A new field in the hook struct
// needs a line here as well as a wrapper and a row, or its hook is silently not taken.
void register_life_cycle_unit_hooks(const life_cycle_unit_hooks *hooks)
{
	life_cycle_unit_hooks &table = life_cycle_globals.units;
	VAEL_TAKE_LIFE_CYCLE_HOOK(initialize_monsters);
	VAEL_TAKE_LIFE_CYCLE_HOOK(initialize_players);
	VAEL_TAKE_LIFE_CYCLE_HOOK(initialize_player_statistics);
	VAEL_TAKE_LIFE_CYCLE_HOOK(initialize_commands);
	VAEL_TAKE_LIFE_CYCLE_HOOK(initialize_formation_definitions);
	VAEL_TAKE_LIFE_CYCLE_HOOK(reset_permanent_player_rankings);
	VAEL_TAKE_LIFE_CYCLE_HOOK(reset_monster_initializers);
	VAEL_TAKE_LIFE_CYCLE_HOOK(initialize_commands_for_new_map);
	VAEL_TAKE_LIFE_CYCLE_HOOK(initialize_monsters_for_new_map);
	VAEL_TAKE_LIFE_CYCLE_HOOK(initialize_internal_projectile_groups_for_new_map);
	VAEL_TAKE_LIFE_CYCLE_HOOK(initialize_players_for_new_map);
	VAEL_TAKE_LIFE_CYCLE_HOOK(initialize_player_statistics_for_new_map);
	VAEL_TAKE_LIFE_CYCLE_HOOK(restore_monster_initializers_from_backup);
	VAEL_TAKE_LIFE_CYCLE_HOOK(backup_monster_initializers);
	VAEL_TAKE_LIFE_CYCLE_HOOK(build_initial_monster_visibility);
	VAEL_TAKE_LIFE_CYCLE_HOOK(initialize_sniffing_for_new_map);
	VAEL_TAKE_LIFE_CYCLE_HOOK(preload_monster_sequences);
	VAEL_TAKE_LIFE_CYCLE_HOOK(update_player_statistics);
	VAEL_TAKE_LIFE_CYCLE_HOOK(initialize_formation_definitions_for_new_map);
	VAEL_TAKE_LIFE_CYCLE_HOOK(initialize_monster_placements_for_new_map);
	VAEL_TAKE_LIFE_CYCLE_HOOK(dispose_commands_from_old_map);
	VAEL_TAKE_LIFE_CYCLE_HOOK(dispose_player_statistics_from_old_map);
	VAEL_TAKE_LIFE_CYCLE_HOOK(dispose_sniffing_from_old_map);
	VAEL_TAKE_LIFE_CYCLE_HOOK(dispose_players_from_old_map);
	VAEL_TAKE_LIFE_CYCLE_HOOK(dispose_monsters_from_old_map);
}

void set_life_cycle_trace(life_cycle_trace_proc proc)
{
	// Takes effect from the next row that runs, even inside an order in progress. Passing null
	// turns tracing off.
	life_cycle_globals.trace = proc;
}
