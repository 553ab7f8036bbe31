// sound_manager: every sound the game plays, on eight channels of a back end.
//
// Channels 0..4 take requested sounds (play_sound_with_flags), 5 and 6 the
// map's positional background loops and 7 the stereo background, menu
// music and narration (ambient_sound.h). For each request the manager
// chooses a permutation (a cycle through all of them before any repeats),
// a channel (by loudness and volume, never one whose two buffers are both
// queued), and a volume from the sound's loudness curve and its distance to
// the listener (the camera), with a separate curve under water or another
// medium; it keeps moving sources positioned every pass, prints subtitles,
// plays the main menu's music and fades everything out at a map's end.
//
// The back end is a table of eleven operations (platform_sound_impl): the
// OpenAL one, the recording one of the tests and the headless runner
// (sound_recording.h), or none, which leaves the machine silent.
//
// Lifetimes. The 'sound' preference record (12 bytes, version 1) is read at
// start and at every map start, and written back and released at every map
// end. sound_manager_globals exist for the run once a back end started (none
// without one: the silent state, where only permutations are chosen and
// subtitles printed); `initialized` spans a map (initialize_sound_manager_
// for_new_map to dispose_sound_manager_from_old_map). A sound's sample block
// is made on its first play in a map and freed at the map's end.
//
// Callers that pass a live source location keep it valid while the sound
// plays and call orphan_sounds with the same identifier before it goes.
// Nothing here reaches the lock step: draws are local_random (or the test's
// source) and time is local time. Main thread only.
//
// The operations of services_sound.h (play_sound_with_flags, orphan_sounds,
// sound_mute and the life cycle) are reached through the world's wrappers;
// this module registers them (sound_manager_fill_services).
#pragma once

#include <cstdint>

#include "cseries.h"
#include "world_math.h"

struct sampled_sound_header;
struct sound_services;

// ---------------------------------------------------------------- preferences

enum
{
	SOUND_PREFERENCES_VERSION_NUMBER = 1,
	SOUND_PREFERENCES_SIZE = 12
};

// sound_preferences_data.flags
enum : uint16_t
{
	_sound_preferences_3D_positional_audio_flag = 1, // map reverb
	_sound_preferences_ambient_flag = 2, // ambient sound sources
	_sound_preferences_no_cutscenes_flag = 4, // stored, not tested
	_sound_preferences_disable_menu_music_flag = 8
};

enum : int16_t
{
	_sound_provider_none = -1,
	_sound_provider_native = 0,
	_sound_provider_openal = 1
};

// The record as stored (six big-endian 16-bit fields); 8.8 volumes.
struct sound_preferences_data
{
	uint16_t flags;
	int16_t sound_channel_count; // 1..5, not read
	int16_t master_volume; // 0..256
	int16_t master_pitch; // always 256
	int16_t provider_id; // -1..1
	uint16_t padding;
};
static_assert(sizeof(sound_preferences_data) == SOUND_PREFERENCES_SIZE);

extern const byte_swap_code sound_preferences_byte_swapping_data[];

// The record in memory, or none.
sound_preferences_data *get_sound_preferences(void);
// Defaults and the verify step (tests).
void default_sound_preferences(void *preferences);
bool verify_sound_preferences(void *preferences);

// ---------------------------------------------------------------- channels and the back end

enum
{
	TOTAL_NUMBER_OF_SOUND_CHANNELS = 8,
	NUMBER_OF_FOREGROUND_SOUND_CHANNELS = 5,
	NUMBER_OF_AMBIENT_SOUND_CHANNELS = 2,
	NUMBER_OF_STEREO_BACKGROUND_SOUND_CHANNELS = 1,
	FIRST_AMBIENT_SOUND_CHANNEL = NUMBER_OF_FOREGROUND_SOUND_CHANNELS,
	STEREO_BACKGROUND_SOUND_CHANNEL = FIRST_AMBIENT_SOUND_CHANNEL + NUMBER_OF_AMBIENT_SOUND_CHANNELS,

	MAXIMUM_SOUND_VOLUME = 256,
	SOUND_VOLUME_DELTA = 32,
	NUMBER_OF_SOUND_LEVELS = MAXIMUM_SOUND_VOLUME / SOUND_VOLUME_DELTA,
	ABORT_VOLUME_THRESHHOLD = 42
};
static_assert(STEREO_BACKGROUND_SOUND_CHANNEL + NUMBER_OF_STEREO_BACKGROUND_SOUND_CHANNELS == TOTAL_NUMBER_OF_SOUND_CHANNELS);

constexpr tag INTERNAL_SOUND_VOLUME_STRING_TAG = make_tag("insv");

// What the back end reports of a channel.
enum : int16_t
{
	_sound_channel_idle = 0, // nothing queued
	_sound_channel_busy, // one of its two buffers queued
	_sound_channel_busy_and_full // both queued
};

// Play flags of a request.
enum : uint16_t
{
	_play_sound_cannot_be_media_obstructed_flag = 1
};

// A channel's values (shared with the back end); 8.8 volumes and pitches,
// 256 full and natural.
struct sound_variables
{
	int32_t original_volume; // chosen for the play
	int32_t volume; // after distance
	int32_t left_volume, right_volume;
	int32_t original_pitch, pitch;
	int16_t loudness;
	uint16_t flags; // the request's play flags
	world_location3d location;
	bool bHasSource; // positioned in the world
	bool bIsLocal; // requested without a source
};

// The back end, slot by slot.
struct platform_sound_impl
{
	// Opens the device; false when sound is unavailable.
	bool (*initialize)(void);
	// Creates the eight channels, idle; the sound preference flags.
	bool (*initialize_channels)(uint32_t flags);
	// The loaded map's environment (reverb).
	bool (*initialize_mesh_parameters)(void);
	void (*dispose_channels)(void);
	void (*dispose)(void);
	// True at the start of a manager pass, false at its end.
	void (*update)(bool pre_update);
	int16_t (*channel_state)(int16_t channel);
	// Stops at once; idle afterwards.
	void (*channel_free)(int16_t channel);
	// Volume, pitch and position (already scaled by the master volume).
	void (*channel_update)(int16_t channel, const sound_variables *variables, bool initialize);
	// Queues one permutation's decoded samples behind what plays, and plays.
	void (*channel_buffer)(int16_t channel, const sampled_sound_header *header, tag sound_tag);
	// Whether the sound has a world position.
	void (*channel_3D)(int16_t channel, bool enabled);
};

// sound_channel_data.flags
enum : uint16_t
{
	_sound_channel_has_invalid_source_flag = 1
};

struct sound_channel_data
{
	uint16_t flags;
	int16_t sound_index; // -1 when free
	int16_t source_identifier; // -1 for none
	const world_location3d *dynamic_source; // the caller's live location, or none
	world_location3d source; // the last copied location
	sound_variables variables; // before the master volume
	uint32_t start_tick; // local time the channel took the sound
};

struct sound_manager_globals
{
	bool initialized; // channels are set up for the map
	bool mute;
	int16_t global_ambient_sound_index; // on channel 7 regardless of the map; -1 none
	int32_t last_update_time;
	sound_channel_data sound_channels[TOTAL_NUMBER_OF_SOUND_CHANNELS];
	bool enable_3D_sound;
};

// The globals, or none (no back end, or it failed to start).
sound_manager_globals *get_sound_manager_globals(void);

// ---------------------------------------------------------------- the manager's own operations
//
// The shell calls update_sound_manager, adjust_sound_volume,
// start_main_menu_music and fade_out_sound through its hooks
// (src/shell/shell_hooks.h), which carry those names; here they are
// sound_manager_update, sound_manager_adjust_volume and so on, and the
// registration points the hooks at them.

// The back end `vael` or the runner chose (none: silent); taken at the next
// initialize_sound_manager.
void set_sound_back_end(const platform_sound_impl *back_end);
// Fills the slots of services_sound.h this module provides.
void sound_manager_fill_services(sound_services *services);

// Frees the globals and disposes the back end (registered to run at exit).
void dispose_sound_manager(void);
// One pass of the main loop, with its local ticks.
void sound_manager_update(int32_t ticks_elapsed);
// Narration and music on channel 7, not positioned.
void play_stereo_sound(int16_t sound_index);
// Frees every foreground channel whose source and sound match (-1: any).
void stop_sound(int32_t source_identifier, int32_t sound_index);
// Whether a channel holds the sound (any for -1) and is not idle.
bool sound_is_playing(int32_t sound_index);
// True without an initialized manager.
bool get_sound_mute(void);

enum
{
	_adjust_sound_volume_up = 0,
	_adjust_sound_volume_down,
	_adjust_sound_volume_mute,
	_adjust_sound_volume_maximum
};
void sound_manager_adjust_volume(int16_t mode);
// Re-sends every channel holding a sound (after the master volume changed).
void update_sound_volume(void);
// Fades all sound out over `duration` local ticks (blocking); 0 or less frees the channels at once.
void sound_manager_fade_out(int16_t duration);
void sound_manager_start_main_menu_music(void);
void sound_manager_stop_main_menu_music(void);
void set_global_ambient_sound_index(int16_t ambient_sound_index);
// Called by the back end.
void toggle_3D_sound(bool enabled);

// The local draws the manager takes (local_random unless a test scripts them).
typedef uint16_t (*sound_random_proc)(void);
void set_sound_random_source(sound_random_proc proc);
uint16_t sound_random(void);
// d x r / 65536 for d > 0, else 0 (no draw).
int32_t sound_random_part(int32_t d);

// The local time the manager reads (0 before the game record exists).
uint32_t sound_local_time(void);

// The listener: the camera's (sound_listener_proc) unless a test names another.
typedef const world_location3d *(*sound_listener_source_proc)(void);
void set_sound_listener_source(sound_listener_source_proc proc);
const world_location3d *sound_listener(void);

// ---------------------------------------------------------------- operations shared with the ambient sources

int16_t get_random_sound_permutation(int16_t sound_index);
void new_sound_variables_from_source(sound_variables *variables, int16_t sound_index, const world_location3d *source, int32_t pitch,
	bool is_ambient_sound, uint16_t flags);
void update_sound_variables(sound_variables *variables, int16_t sound_index, const world_location3d *source, bool is_ambient_sound);
// The volume the loudness's curve gives at `distance` (obstructed or not).
int32_t distance_to_volume(int16_t loudness, bool obstructed, world_distance distance);
void show_subtitle_for_sound(int16_t sound_index, int16_t permutation_index);
// True when the sound has its sample block (loading it now when it may).
bool preload_sound(int16_t sound_index);
int16_t find_best_sound_channel_index(int16_t sound_index, const sound_variables *variables);
void use_sound_channel(int16_t channel, int16_t sound_index);
void free_sound_channel(int16_t channel);
int16_t start_sound(int16_t sound_index, sound_variables *variables);
void sound_channel_update(int16_t channel, const sound_variables *variables, bool initialize);
// The back end's state of a channel (idle without a back end).
int16_t sound_channel_state(int16_t channel);
// The running back end, or none.
const platform_sound_impl *get_platform_sound(void);
