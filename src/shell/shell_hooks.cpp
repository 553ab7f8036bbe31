// shell_hooks: the defaults of a build without network play, films, the
// lobby, sound or cutscenes, and the registration of the real procedures.
#include "shell_hooks.h"

#include <cstdio>
#include <cstring>

#include "errors.h"
#include "slot_tables.h"

namespace
{

// Fills each slot that takes no argument and returns nothing, across the network, film, lobby and
// sound tables, so a call through such a slot is harmless before its subsystem registers.
void default_nothing(void) {}

// The answer is false whether or not the caller wants the reason: a null buffer or a size of zero
// only skips the text.
bool default_vael_networking_available(char *reason, size_t reason_size)
{
	// snprintf cuts the text to fit and still terminates it: a size of 11 yields "Networking" and
	// the terminator, while the whole sentence needs 43 bytes.
	if (reason && reason_size) snprintf(reason, reason_size, "%s", "Networking is not available in this build.");
	return false;
}

// Neither argument is read or written, so the caller's game data stays as it was and only the
// returned code says that nothing was set up.
int16_t default_setup_network_game(service_provider_data *, new_game_data *)
{
	return _network_setup_nothing;
}

bool default_handle_network_endgame(new_game_data *, int16_t, bool) { return false; }
// Shared by the slots without parameters whose answer is no. It fits only the signature bool
// (void), so a slot that gains a parameter needs a default of its own.
bool default_false(void) { return false; }
bool default_true(void) { return true; }

// Both strings may be null: a line without a name is logged with "-" in its place, and a missing
// text is logged as empty.
void default_add_chat_to_back_log(int16_t kind, const char *name, const char *text)
{
	log_message(VAEL_HERE, "back log %d %s: %s", kind, name ? name : "-", text ? text : "");
}

int32_t default_get_local_player_latency(void) { return 0; }

// Without the dialog the names go to the log.
void default_open_missing_plugins_dialog(const missing_plugin_info *missing, int32_t count, int16_t)
{
	// The null test is part of the loop condition, so a null list logs nothing whatever its count,
	// as does a count of zero or less.
	for (int32_t index = 0; missing && index < count; ++index) log_message(VAEL_HERE, "missing plugin: %s", missing[index].name);
}

// No film is kept, so the index is set to -1 rather than left unwritten; a caller that does not
// want it may pass null.
bool default_save_last_replay(const char *, int32_t *tag_index)
{
	if (tag_index) *tag_index = -1;
	return false;
}

// A string literal, never null: the caller can print or compare it without a test but must not
// free or change it.
const char *default_get_saved_game_name(void) { return ""; }
bool default_valid_replay_or_save_version(int32_t) { return false; }
// Answers -1, the unreadable header, and not 0, which would claim that the recording was read and
// no plugin is missing. The list is left unwritten.
int32_t default_recording_missing_plugins(int32_t, missing_plugin_info *, int32_t) { return -1; }
bool default_replay_manager(new_game_data *) { return false; }
// Stands in for both continuing and reverting, which share a signature. None of the outputs is
// written, so a caller may use them only after a true result.
bool default_saved_game(new_game_data *, int32_t *, observer_location *, int32_t *) { return false; }
void default_update_sound_manager(int32_t) {}
void default_adjust_sound_volume(int16_t) {}
void default_fade_out_sound(int32_t) {}
bool default_get_sound_preferences_flags(uint32_t *) { return false; }
// Leaves the volume and the flags unwritten, like the flags default above; the caller must have
// values of its own ready when the answer is false.
bool default_read_sound_preferences(int16_t *, uint32_t *) { return false; }
void default_set_master_volume(int16_t) {}
void default_set_sound_preferences_flags(uint32_t) {}
void default_play_stereo_sound(int16_t) {}
// With nothing ever playing, a caller that waits for a sound to end finds it finished at the first
// question.
bool default_sound_is_playing(int16_t) { return false; }
bool default_set_global_ambient_sound(tag) { return false; }
bool default_display_cutscene(const char *) { return false; }

// Without a movie player no movie is ever found; the warning is the one a
// missing movie records.
bool default_found_cutscene(const char *name)
{
	// The movie's name may be null, in which case the warning shows empty quotes. The warning is
	// recorded on each call, not only the first.
	error_message(_error_data_missing, VAEL_HERE, "Warning: Unable to find cutscene '%s'.", name ? name : "");
	return false;
}

// The initialisers are matched to the members by position, so their order must follow the struct
// in the header. Several slots share a signature, and swapping two of those would still compile.
// The table is not const because registration writes into it.
shell_network_hooks network_hooks = {
	default_nothing,
	default_vael_networking_available,
	default_setup_network_game,
	default_handle_network_endgame,
	default_false, // vael_netsync
	default_add_chat_to_back_log,
	default_get_local_player_latency,
	default_open_missing_plugins_dialog,
};

// replay_over is the one slot here that answers true: with no recorded commands there are none
// left to play, whereas false would mean a restore is still running.
shell_film_hooks film_hooks = {
	default_true, // replay_over
	default_false, // replay_saved_game_available
	default_replay_manager,
	default_false, // save_game_exists
	default_saved_game, // continue_saved_game
	default_saved_game, // revert_to_last_saved_game
	default_nothing, // reset_last_saved_game
	default_false, // can_save_game
	default_false, // save_game
	default_false, // could_revert_to_last_saved_game
	default_save_last_replay,
	default_get_saved_game_name,
	default_valid_replay_or_save_version,
	default_recording_missing_plugins,
};

shell_lobby_hooks lobby_hooks = {
	default_nothing, // idle_metaserver
};

// Volume, flags and music calls are accepted and dropped, while the slots that return something
// all answer false.
shell_sound_hooks sound_hooks = {
	default_update_sound_manager,
	default_adjust_sound_volume,
	default_nothing, // start_main_menu_music
	default_fade_out_sound,
	default_get_sound_preferences_flags,
	default_read_sound_preferences,
	default_set_master_volume,
	default_set_sound_preferences_flags,
	default_nothing, // stop_main_menu_music
	default_play_stereo_sound,
	default_sound_is_playing,
	default_set_global_ambient_sound,
};

bool default_display_mesh_cutscene(tag, int16_t) { return false; }

shell_cutscene_hooks cutscene_hooks = {
	default_display_cutscene,
	default_found_cutscene,
	default_display_mesh_cutscene,
};

} // namespace

// Filled slots are copied over the live table and null ones leave it alone, so a subsystem may
// register only part of its table. The wrappers below read the slot at each call, so a new
// procedure takes effect from the next call on.
void register_shell_network_hooks(const shell_network_hooks *hooks) { take_filled_slots(&network_hooks, hooks); }
void register_shell_film_hooks(const shell_film_hooks *hooks) { take_filled_slots(&film_hooks, hooks); }
void register_shell_lobby_hooks(const shell_lobby_hooks *hooks) { take_filled_slots(&lobby_hooks, hooks); }
// Points at the table itself, not at a copy, so a pointer fetched earlier also shows what a later
// registration fills in.
const shell_lobby_hooks *get_shell_lobby_hooks(void) { return &lobby_hooks; }
void register_shell_sound_hooks(const shell_sound_hooks *hooks) { take_filled_slots(&sound_hooks, hooks); }
void register_shell_cutscene_hooks(const shell_cutscene_hooks *hooks) { take_filled_slots(&cutscene_hooks, hooks); }

// This wrapper and those below call their slot without a null test. That holds because each table
// starts with a default in every slot and registration skips null ones; a slot added without a
// default would crash here.
void InitUber(void) { network_hooks.InitUber(); }
bool vael_networking_available(char *reason, size_t reason_size) { return network_hooks.vael_networking_available(reason, reason_size); }
int16_t setup_network_game(service_provider_data *provider, new_game_data *data) { return network_hooks.setup_network_game(provider, data); }
bool handle_network_endgame(new_game_data *data, int16_t endgame_state, bool failed_start)
{
	return network_hooks.handle_network_endgame(data, endgame_state, failed_start);
}
bool vael_netsync(void) { return network_hooks.vael_netsync(); }
void add_chat_to_back_log(int16_t kind, const char *name, const char *text) { network_hooks.add_chat_to_back_log(kind, name, text); }
int32_t get_local_player_latency(void) { return network_hooks.get_local_player_latency(); }
void open_missing_plugins_dialog(const missing_plugin_info *missing, int32_t count, int16_t called_from)
{
	network_hooks.open_missing_plugins_dialog(missing, count, called_from);
}

bool replay_over(void) { return film_hooks.replay_over(); }
bool replay_saved_game_available(void) { return film_hooks.replay_saved_game_available(); }
bool replay_manager(new_game_data *data) { return film_hooks.replay_manager(data); }
bool save_game_exists(void) { return film_hooks.save_game_exists(); }
bool continue_saved_game(new_game_data *data, int32_t *ticks, observer_location *observer, int32_t *zoom_factor)
{
	return film_hooks.continue_saved_game(data, ticks, observer, zoom_factor);
}
bool revert_to_last_saved_game(new_game_data *data, int32_t *ticks, observer_location *observer, int32_t *zoom_factor)
{
	return film_hooks.revert_to_last_saved_game(data, ticks, observer, zoom_factor);
}
void reset_last_saved_game(void) { film_hooks.reset_last_saved_game(); }
bool can_save_game(void) { return film_hooks.can_save_game(); }
bool save_game(void) { return film_hooks.save_game(); }
bool could_revert_to_last_saved_game(void) { return film_hooks.could_revert_to_last_saved_game(); }
bool save_last_replay(const char *name, int32_t *tag_index) { return film_hooks.save_last_replay(name, tag_index); }
const char *get_saved_game_name(void) { return film_hooks.get_saved_game_name(); }
bool valid_replay_or_save_version(int32_t tag_index) { return film_hooks.valid_replay_or_save_version(tag_index); }
int32_t recording_missing_plugins(int32_t tag_index, missing_plugin_info *missing, int32_t maximum)
{
	return film_hooks.recording_missing_plugins(tag_index, missing, maximum);
}

void idle_metaserver(void) { lobby_hooks.idle_metaserver(); }

void update_sound_manager(int32_t ticks_elapsed) { sound_hooks.update_sound_manager(ticks_elapsed); }
void adjust_sound_volume(int16_t mode) { sound_hooks.adjust_sound_volume(mode); }
void start_main_menu_music(void) { sound_hooks.start_main_menu_music(); }
void fade_out_sound(int32_t ticks) { sound_hooks.fade_out_sound(ticks); }
bool get_sound_preferences_flags(uint32_t *flags) { return sound_hooks.get_sound_preferences_flags(flags); }
bool read_sound_preferences(int16_t *master_volume, uint32_t *flags) { return sound_hooks.read_sound_preferences(master_volume, flags); }
void set_master_volume(int16_t master_volume) { sound_hooks.set_master_volume(master_volume); }
void set_sound_preferences_flags(uint32_t flags) { sound_hooks.set_sound_preferences_flags(flags); }
void stop_main_menu_music(void) { sound_hooks.stop_main_menu_music(); }
// The three wrappers with the shell_ prefix call slots named without it, so a search for the
// slot's name alone can miss their callers.
void shell_play_stereo_sound(int16_t sound_index) { sound_hooks.play_stereo_sound(sound_index); }
bool shell_sound_is_playing(int16_t sound_index) { return sound_hooks.sound_is_playing(sound_index); }
bool shell_set_global_ambient_sound(tag ambient_sound_tag) { return sound_hooks.set_global_ambient_sound(ambient_sound_tag); }

bool display_cutscene(const char *name) { return cutscene_hooks.display_cutscene(name); }
bool found_cutscene(const char *name) { return cutscene_hooks.found_cutscene(name); }
bool display_mesh_cutscene(tag mesh_tag, int16_t which_cutscene) { return cutscene_hooks.display_mesh_cutscene(mesh_tag, which_cutscene); }
