// ambient_sound: the map's background sound and its sound sources.
//
// Besides the sounds requested one by one, a map sounds of itself: sound
// sources placed as markers (marker type 5, each naming an ambient sound,
// 'amso'), burning cells and the weather, and one map-wide stereo
// background. Every pass of the sound manager asks them all to report,
// merges the reports into seven slots (one for the stereo background),
// plays the random sounds that have come due on the foreground channels,
// and gives the two loudest background loops channels 5 and 6 and the
// stereo background channel 7, queueing one random permutation behind
// another to keep each loop going.
//
// The sound-source records (the "sound source" array, at most 64, each
// with its marker's identifier as its own so that map actions name a
// source by its marker) follow local time: their fades never reach the
// lock step and the array stays out of the digest. The marker type is
// registered in every program, since what it writes into the markers (their
// data index and identifier, the palette's definition index) is hashed.
//
// Also owns the shared decompression buffer every sound's first load reads
// its packets through (DECOMPRESSION_BUFFER_SIZE bytes, allocated once).
//
// Lifetimes: the buffer and the array's block for the run; the records from
// the map's marker creation to its end; the ambient definitions' clocks
// (`phase`, `period`) from their load to the map's end. Main thread only.
#pragma once

#include <cstdint>

#include "sound_manager.h"
#include "world_math.h"

struct marker_data;
struct marker_palette_entry;

enum
{
	MAXIMUM_SOUND_SOURCES_PER_MAP = 64,
	MAXIMUM_RAW_AMBIENT_SOUNDS = 7,
	MAXIMUM_STEREO_BACKGROUND_SOUNDS = 1
};

struct sound_source_data
{
	int16_t identifier; // the datum identifier (its marker's); 0 for a free record
	int16_t type; // the ambient sound definition index of the marker's palette entry
	int16_t volume; // 8.8, 0..256
	int16_t fade_volume; // the target of a running fade
	int32_t fade_start_time; // local time the fade began; -1 when none runs
	int16_t fade_period; // local ticks
	int16_t unused;
	marker_data *marker; // the marker; its location is the source's
};

// One report of a pass.
struct raw_ambient_sound_data
{
	int16_t ambient_sound_index; // -1 for an empty slot
	sound_variables variables;
};

// Once, from initialize_sound_manager: the buffer (Out of Memory when it
// cannot be had) and the array.
void initialize_sound_vael(void);
void initialize_sound_vael_for_new_map(void);
void dispose_sound_vael_from_old_map(void);
// The buffer, or none before initialize_sound_vael.
uint8_t *get_sound_decompression_buffer(void);

// Marker type 5 ("Sound Source"): the palette entry's ambient definition,
// and a source for a marker (its record index, or -1).
void new_sound_source_palette_entry(marker_palette_entry *entry);
int16_t new_sound_source(marker_data *marker);
void register_sound_source_marker_type(void);

// The map action 'ambi' (the world's adjust_ambient_sound_source_volume): a
// fade of the source named by its marker's identifier to an 8.8 volume over
// `ticks` local ticks (0..32767; outside, the nearer end).
void fade_ambient_sound_source(int16_t sound_source_identifier, int16_t volume, int32_t ticks);
// The source's marker position, (0, 0, 0) without one; true when it exists.
bool get_ambient_sound_source_location(int16_t sound_source_identifier, world_point3d *location);
// A source record by its array index (tests), or none.
sound_source_data *get_sound_source(int16_t index);

// Merging one report into the seven positional slots, or the stereo slot
// (the procedures the sources are handed; `user_data` is the slots).
void report_ambient_sound_source(void *raw_ambient_sounds, const world_location3d *source, int16_t ambient_sound_index, int16_t volume);
void report_stereo_ambient_sound_source(void *raw_stereo_ambient_sounds, const world_location3d *source, int16_t ambient_sound_index,
	int16_t volume);
// The weather's report volume for a weather volume v: 256 - (256 - v)^2 /
// 256, v clamped to 0..256 first.
int16_t weather_report_volume(int16_t v);
// The weather and the map's sources reporting (nothing without a listener).
void report_ambient_sound_sources_proc(void *user_data, int16_t *count,
	void (*report)(void *user_data, const world_location3d *source, int16_t ambient_sound_index, int16_t volume));

// The manager's passes: the stereo background on channel 7, the positional
// loops on 5 and 6, and the loop of one channel's permutations.
void update_background_ambient_sound_sources(void);
void update_positional_ambient_sound_sources(int32_t ticks_elapsed);
void update_sound_permutations(int16_t channel);
