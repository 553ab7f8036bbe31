// services_sound: what the world and the units need of sound and movies.
//
// The sound subsystem is built later and registers its procedures with
// register_sound_services; until then (and in the headless runner) every
// call here is silent. Sound is local: nothing a service returns may feed
// the lock step.
//
// Adding a service: a slot in sound_services, its default in the .cpp, and
// the callable wrapper with the name the callers use.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "world_math.h"

enum
{
	NUMBER_OF_GAME_SOUNDS = 28
};

// What the fire's sound needs of an ambient sound definition ('amso').
struct ambient_sound_parameters
{
	int16_t definition_index; // the ambient sound definition
	world_distance inner_radius, outer_radius;
	int16_t volume_lower_bound, volume_delta; // 8.8, of its first sound
};

struct sound_services
{
	void (*play_sound_with_flags)(int32_t sound_index, int32_t source_identifier, const world_location3d *source,
		int32_t pitch, uint32_t flags);
	void (*queue_game_sound)(int16_t game_sound_index);
	void (*orphan_sounds)(int32_t source_identifier);
	// Mutes or unmutes the sound manager (nothing when it is not set up).
	void (*sound_mute)(bool mute);
	// Once a frame: the queued announcer sounds advance by the frame's local ticks.
	void (*update_game_sounds)(int32_t ticks_elapsed);
	// Start-up, map start and map end of the sound manager and the announcer (the life cycle).
	void (*initialize_sound_manager)(void);
	void (*initialize_game_sounds)(void);
	void (*initialize_sound_manager_for_new_map)(void);
	void (*initialize_game_sounds_for_new_map)(void);
	// after the mesh is loaded
	void (*initialize_sound_mesh_parameters_for_new_map)(void);
	void (*dispose_sound_manager_from_old_map)(void);
	void (*dispose_game_sounds_from_old_map)(void);
	// Loads a sound definition ('soun') by tag; its index, NONE when missing.
	int16_t (*sound_definition_index)(tag sound_tag);
	// Loads an ambient sound definition ('amso') by tag; false when missing.
	bool (*ambient_sound_parameters)(tag ambient_sound_tag, ambient_sound_parameters *parameters);
	// Fades an ambient sound source (by its marker identifier) to an 8.8 volume over `ticks` (map actions' 'ambi').
	void (*adjust_ambient_sound_source_volume)(int16_t sound_source_identifier, int16_t volume, int32_t ticks);
};

// Null slots keep their defaults.
void register_sound_services(const sound_services *services);
// How many slots still hold their headless default (0 once the sound subsystem registered them all).
int32_t sound_services_left_at_default(void);
// Whether a sound subsystem has registered its definition lookup: without
// one, a definition's sound resolves to none without failing it.
bool sound_subsystem_present(void);

// sound_index is a sound definition index (-1 plays nothing); source none
// plays unplaced; pitch 256 is natural.
void play_sound_with_flags(int32_t sound_index, int32_t source_identifier, const world_location3d *source, int32_t pitch,
	uint32_t flags);
void queue_game_sound(int16_t game_sound_index);
void orphan_sounds(int32_t source_identifier);
void sound_mute(bool mute);
void update_game_sounds(int32_t ticks_elapsed);
void initialize_sound_manager(void);
void initialize_game_sounds(void);
void initialize_sound_manager_for_new_map(void);
void initialize_game_sounds_for_new_map(void);
void initialize_sound_mesh_parameters_for_new_map(void);
void dispose_sound_manager_from_old_map(void);
void dispose_game_sounds_from_old_map(void);
// Headless: no sound loads (NONE).
int16_t get_sound_definition_index(tag sound_tag);
// Headless: no ambient sound loads (false).
bool get_ambient_sound_parameters(tag ambient_sound_tag, ambient_sound_parameters *parameters);
// Headless: nothing.
void adjust_ambient_sound_source_volume(int16_t sound_source_identifier, int16_t volume, int32_t ticks);
