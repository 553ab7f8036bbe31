// overhead_map: the small map of the whole landscape in the top-right corner
// of the view, opened and closed by the status bar's map button.
//
// Built here: its fade in and out over 15 ticks, the sketches a team's
// players draw on it for each other (bounded: at most 20 points a
// submission, 200 shown, and none from a player outside the local team
// unless the local player has none), and the colour sets that free palette
// entries of the map's art for the overlay colours. Local state only.
#pragma once

#include <cstdint>

#include "bitmaps.h"

enum : int16_t
{
	OVERHEAD_MAP_FADE_TICKS = 15,
	MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS = 20,
	MAXIMUM_VISIBLE_SKETCH_POINTS = 200,
	MAXIMUM_QUEUED_SKETCH_POINTS = 19,
	MAXIMUM_POINTS_PER_SUBMISSION = 20
};

// Map states.
enum : int16_t
{
	_overhead_map_invisible = 0,
	_overhead_map_becoming_visible,
	_overhead_map_visible,
	_overhead_map_becoming_transparent
};

struct overhead_map_sketch_point
{
	uint8_t x, y; // (0, 0) ends a stroke
};

struct overhead_map_fade
{
	int16_t state;
	int32_t ticks; // input ticks since the fade began
	uint16_t map_transparency, overlay_transparency; // 0 opaque, 0xFFFF clear
};

// Opens or closes the map (the status bar's map button): starts the fade,
// reversed from the same point when one runs.
void set_overhead_map_visibility(bool visible);
// The fade's progress by an action's ticks (every action of a running game).
void advance_overhead_map_fade(int32_t ticks);
const overhead_map_fade *get_overhead_map_fade(void);
// Sketch mode on or off (the status bar's sketch button); the queue is emptied.
void change_sketch_mode(bool on);
bool overhead_map_sketch_mode(void);
// Erases the shown and queued points; the eraser (local_erase) also sends the erasure.
void erase_local_sketch_points(void);
// The points shown, oldest first.
int16_t get_visible_sketch_points(const overhead_map_sketch_point **points);

// Frees `count` palette entries of an 8-bit picture for overlay colours:
// for each, the least-used value (the first of equal counts) is taken, and
// its pixels are recoloured to the nearest other entry of `colors` by
// ((db>>4)^2 + 5(dg>>4)^2 + 2(dr>>4)^2). The picture's rows are `width`
// bytes. The freed values go to `indexes` (255 for the unused slots). With
// `one_pass` the recolourings are composed into one table and the picture
// is read once (the same result).
void build_overhead_map_color_set(uint8_t *pixels, int32_t width, int32_t height, rgb_color colors[256], int16_t count,
	uint8_t indexes[MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS], bool one_pass = true);

// shell_X fills the slot X of services_shell.h.
bool shell_get_overhead_map_state(void);
void shell_initialize_overhead_map_for_new_game(void);
void shell_submit_sketch_points_to_overhead_map(int16_t player_index, int16_t point_count, const uint8_t *points);
void shell_erase_sketch_points(int16_t send);
