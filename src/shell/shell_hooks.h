// shell_hooks: what the shell asks of network play, films and saved games,
// the lobby, sound and cutscenes, which are built in later layers.
//
// Each later subsystem fills its table with the matching register call at
// start (src/shell/main.cpp); a null slot keeps its default. The defaults
// are those of a build without them: networking unavailable, no films or
// saved games, no lobby, silence and no cutscene. Calls the world already
// offers (sound_mute, vael_net_process, metaserver_connected) or the
// foundation does (get_recording_time_string) stay in
// src/world/services_*.h and are not repeated here.
//
// Adding a slot: the member in its table, a default in shell_hooks.cpp and
// the wrapper with the name callers use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cseries.h"
#include "new_game.h"
#include "observer.h"
#include "plugins.h"

// ---------------------------------------------------------------- network play

// Handed to the network set-up: the service and the player count (-1 none).
struct service_provider_data
{
	int16_t service_type;
	int16_t player_count;
};

enum
{
	NETWORKING_UNAVAILABLE_REASON_SIZE = 256
};

// What the network set-up answers the main menu.
enum
{
	_network_setup_nothing = 0,
	_network_setup_back_to_menu = 1,
	_network_setup_start_game = 2,
	_network_setup_quit = 3
};

// Where a dialog of network play is called from: the connection it keeps alive.
enum : int16_t
{
	_called_from_metaserver = 0,
	_called_from_joined_game = 1,
	_called_from_local_dialog = 2
};

struct shell_network_hooks
{
	// Starts the network-module manager (start-up).
	void (*InitUber)(void);
	// Whether network play can be offered; when not, the reason (at most
	// `reason_size` bytes, terminated).
	bool (*vael_networking_available)(char *reason, size_t reason_size);
	// Runs the whole network set-up; one of _network_setup_....
	int16_t (*setup_network_game)(service_provider_data *provider, new_game_data *data);
	// The end of a network game; true when a next game starts. `failed_start`
	// when the map of the game could not start.
	bool (*handle_network_endgame)(new_game_data *data, int16_t endgame_state, bool failed_start);
	// Synchronises the players before the first tick; false on failure.
	bool (*vael_netsync)(void);
	// Appends a line to the chat back log (kind, name or none, text).
	void (*add_chat_to_back_log)(int16_t kind, const char *name, const char *text);
	int32_t (*get_local_player_latency)(void);
	// The missing-plugins dialog over a list of plugins a game needs
	// (called_from: _called_from_metaserver 0, _called_from_joined_game 1,
	// _called_from_local_dialog 2).
	void (*open_missing_plugins_dialog)(const missing_plugin_info *missing, int32_t count, int16_t called_from);
};

// ---------------------------------------------------------------- films and saved games

struct shell_film_hooks
{
	// Whether the recorded commands of a restore are used up.
	bool (*replay_over)(void);
	bool (*replay_saved_game_available)(void);
	// The film manager; true when a film was picked into `data`.
	bool (*replay_manager)(new_game_data *data);
	bool (*save_game_exists)(void);
	// Fills the game, the ticks and the camera of a picked saved game.
	bool (*continue_saved_game)(new_game_data *data, int32_t *ticks, observer_location *observer, int32_t *zoom_factor);
	bool (*revert_to_last_saved_game)(new_game_data *data, int32_t *ticks, observer_location *observer, int32_t *zoom_factor);
	void (*reset_last_saved_game)(void);
	bool (*can_save_game)(void);
	// Asks for a name and saves; false only when saving failed.
	bool (*save_game)(void);
	bool (*could_revert_to_last_saved_game)(void);
	// Keeps the last film under a name the player gives (`name` the default
	// offered, none for the standard one); its tag index.
	bool (*save_last_replay)(const char *name, int32_t *tag_index);
	// The name of the film or saved game recorded or replayed ("" none).
	const char *(*get_saved_game_name)(void);
	// The filter of the lists of films and saved games.
	bool (*valid_replay_or_save_version)(int32_t tag_index);
	// The plugins a film's or saved game's game needs that are missing (at
	// most `maximum`), -1 when its header does not read.
	int32_t (*recording_missing_plugins)(int32_t tag_index, missing_plugin_info *missing, int32_t maximum);
};

// ---------------------------------------------------------------- the lobby

struct shell_lobby_hooks
{
	// Keeps the lobby connection alive during a modal wait.
	void (*idle_metaserver)(void);
};

// ---------------------------------------------------------------- sound and cutscenes

struct shell_sound_hooks
{
	// Once a pass of the main loop, with the local ticks of the frame.
	void (*update_sound_manager)(int32_t ticks_elapsed);
	// 0 louder, 1 quieter, 2 off, 3 full (the F3 and F4 hot keys).
	void (*adjust_sound_volume)(int16_t mode);
	void (*start_main_menu_music)(void);
	// Fades every sound out over `ticks`.
	void (*fade_out_sound)(int32_t ticks);
	// The sound preferences' flags, false when there are none.
	bool (*get_sound_preferences_flags)(uint32_t *flags);
	// The sound preferences panel: the master volume (0..256, 8.8) and the
	// flags of the sound record, false when there is none; a new volume
	// applied at once; new flags; the menu music stopped.
	bool (*read_sound_preferences)(int16_t *master_volume, uint32_t *flags);
	void (*set_master_volume)(int16_t master_volume);
	void (*set_sound_preferences_flags)(uint32_t flags);
	void (*stop_main_menu_music)(void);
	// The prologues' narrations: a sound definition played unplaced on the
	// stereo channel, and whether it is still heard.
	void (*play_stereo_sound)(int16_t sound_index);
	bool (*sound_is_playing)(int16_t sound_index);
	// The epilogue's background: an ambient sound ('amso') as the global
	// ambient sound; false when the tag yields none.
	bool (*set_global_ambient_sound)(tag ambient_sound_tag);
};


struct shell_cutscene_hooks
{
	// Plays a movie to its end; false when it could not be played.
	bool (*display_cutscene)(const char *name);
	// Whether the movie exists (the main menu's intro button).
	bool (*found_cutscene)(const char *name);
	// Plays one of a map's three movies (0 before it, 1 after a victory, 2
	// after a defeat), read from its mesh header; false when it has none or
	// it could not be played.
	bool (*display_mesh_cutscene)(tag mesh_tag, int16_t which_cutscene);
};

void register_shell_network_hooks(const shell_network_hooks *hooks);
void register_shell_film_hooks(const shell_film_hooks *hooks);
void register_shell_lobby_hooks(const shell_lobby_hooks *hooks);
// The live table (tests check what registration filled).
const shell_lobby_hooks *get_shell_lobby_hooks(void);
void register_shell_sound_hooks(const shell_sound_hooks *hooks);
void register_shell_cutscene_hooks(const shell_cutscene_hooks *hooks);

// The callable forms. Defaults: no networking (with its reason), no set-up
// (nothing further), no next network game, a failed synchronisation, the
// back log logged, the missing plugins logged; every replay over, no films
// or saved games; no lobby; silence; no cutscene.
void InitUber(void);
bool vael_networking_available(char *reason, size_t reason_size);
int16_t setup_network_game(service_provider_data *provider, new_game_data *data);
bool handle_network_endgame(new_game_data *data, int16_t endgame_state, bool failed_start);
bool vael_netsync(void);
void add_chat_to_back_log(int16_t kind, const char *name, const char *text);
int32_t get_local_player_latency(void);
void open_missing_plugins_dialog(const missing_plugin_info *missing, int32_t count, int16_t called_from);

bool replay_over(void);
bool replay_saved_game_available(void);
bool replay_manager(new_game_data *data);
bool save_game_exists(void);
bool continue_saved_game(new_game_data *data, int32_t *ticks, observer_location *observer, int32_t *zoom_factor);
bool revert_to_last_saved_game(new_game_data *data, int32_t *ticks, observer_location *observer, int32_t *zoom_factor);
void reset_last_saved_game(void);
bool can_save_game(void);
bool save_game(void);
bool could_revert_to_last_saved_game(void);
bool save_last_replay(const char *name, int32_t *tag_index);
const char *get_saved_game_name(void);
bool valid_replay_or_save_version(int32_t tag_index);
int32_t recording_missing_plugins(int32_t tag_index, missing_plugin_info *missing, int32_t maximum);

void idle_metaserver(void);

void update_sound_manager(int32_t ticks_elapsed);
void adjust_sound_volume(int16_t mode);
void start_main_menu_music(void);
void fade_out_sound(int32_t ticks);
bool get_sound_preferences_flags(uint32_t *flags);
bool read_sound_preferences(int16_t *master_volume, uint32_t *flags);
void set_master_volume(int16_t master_volume);
void set_sound_preferences_flags(uint32_t flags);
void stop_main_menu_music(void);
void shell_play_stereo_sound(int16_t sound_index);
bool shell_sound_is_playing(int16_t sound_index);
bool shell_set_global_ambient_sound(tag ambient_sound_tag);

bool display_cutscene(const char *name);
bool found_cutscene(const char *name);
bool display_mesh_cutscene(tag mesh_tag, int16_t which_cutscene);
