// overhead_map: the small map of the whole landscape in the top-right corner
// of the view, opened and closed by the status bar's map button.
//
// It shows sequence 0 of the map's overhead-map collection, a dot for each
// unit the local player may see, the flags (blinking), the camera's arrow
// and view, and the sketches a team's players draw on it for each other
// (bounded: at most 20 points a submission, 200 shown, and none from a
// player outside the local team unless the local player has none). It
// fades in and out over 15 ticks, takes presses (the camera moves there,
// an order click hands the world point to the selection, a sketch stroke
// goes out in commands of at most 20 points), zooms with the hardware
// rasterizer and, under limited terrain visibility, shows only the
// explored part of a window around the units. It draws as the highest
// post-rasterization effect. Local state only: nothing reaches the lock
// step but the sketch commands it queues.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "services_shell.h"
#include "world_math.h"

enum : int16_t
{
	OVERHEAD_MAP_FADE_TICKS = 15,
	MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS = 20,
	MAXIMUM_VISIBLE_SKETCH_POINTS = 200,
	MAXIMUM_QUEUED_SKETCH_POINTS = 19,
	MAXIMUM_POINTS_PER_SUBMISSION = 20,
	MAXIMUM_OVERHEAD_MAP_WIDTH = 4096,
	MAXIMUM_OVERHEAD_MAP_HEIGHT = 4096
};

// Overlay colour indexes; in team colours 4 + t is team t's.
enum : int16_t
{
	_observer_color_index = 0,
	_neutral_unit_color_index,
	_neutral_flag_color_index,
	_sketch_color_index,
	_friendly_unit_color_index,
	_enemy_unit_color_index
};

// Drawing states.
enum : int16_t
{
	_draw_good_bad_colors = 0,
	_draw_team_colors
};

// Mouse states.
enum : int16_t
{
	_mouse_not_down = 0,
	_mouse_down, // pressed outside the map
	_mouse_captured // pressed on the map
};

struct overhead_map_blip
{
	int16_t object_index;
	int16_t color_index;
};

// What the map shows now (for tests and tools): a copy, made at each call.
struct overhead_map_view
{
	rectangle2d bounds; // where it was last drawn; zero while closed
	point2d offset, visual_offset;
	double scale;
	int16_t display_width, display_height;
	int16_t drawing_state, desired_drawing_state;
	int16_t granularity_x, granularity_y;
	const bitmap_data *bitmap; // the working copy
	const uint8_t *color_indexes; // the freed palette entry of each overlay colour
	int32_t updates;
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

struct view_data;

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
// The points shown, oldest first; the local stroke not yet sent.
int16_t get_visible_sketch_points(const overhead_map_sketch_point **points);
int16_t get_queued_sketch_points(const overhead_map_sketch_point **points);

bool overhead_map_initialized(void);
const overhead_map_view *get_overhead_map_view(void);
int16_t get_overhead_map_blips(const overhead_map_blip **blips);
// The post-rasterization effect: the map in the view's top-right corner.
void rasterize_overhead_map(view_data *view);
// Applies a requested drawing state, rebuilds the dots, counts an update.
void update_overhead_map(void);

// Frees `count` palette entries of an 8-bit picture for overlay colours:
// for each, the least-used value (the first of equal counts) is taken, and
// its pixels are recoloured to the nearest other entry of `colors` by
// ((db>>4)^2 + 5(dg>>4)^2 + 2(dr>>4)^2). The picture's rows are `width`
// bytes. The freed values go to `indexes` (255 for the unused slots). With
// `one_pass` the recolourings are composed into one table and the picture
// is read once (the same result).
void build_overhead_map_color_set(uint8_t *pixels, int32_t width, int32_t height, rgb_color colors[256], int16_t count,
	uint8_t indexes[MAXIMUM_NUMBER_OF_OVERHEAD_MAP_COLORS], bool one_pass = true);

// The passes that make the software picture (also timed by the benchmark).
struct overhead_map_dot
{
	int16_t x, y; // working-bitmap pixels
	uint8_t entry; // palette entry
};
// The window of `source` at `offset` into `window`: a pixel whose mesh cell
// (x mirrored) is not explored becomes 0; the corners are cut; the visual
// offset centres the explored part.
void copy_explored_overhead_map_window(const bitmap_data *source, bitmap_data *window, point2d offset, int32_t mesh_width, int32_t mesh_height,
	bool (*explored)(int32_t cell_x, int32_t cell_y), point2d *visual_offset);
// 2 x 2 pixels a dot, when the dot lies inside the bitmap less one pixel.
void draw_overhead_map_dots(bitmap_data *bitmap, const overhead_map_dot *dots, int16_t count);
// A line between each two consecutive points of which neither is (0, 0).
void draw_overhead_map_sketch(bitmap_data *bitmap, const overhead_map_sketch_point *points, int16_t count, int16_t granularity_x,
	int16_t granularity_y, point2d offset, uint8_t entry);

// shell_X fills the slot X of services_shell.h.
bool shell_get_overhead_map_state(void);
void shell_initialize_overhead_map_for_new_game(void);
void shell_submit_sketch_points_to_overhead_map(int16_t player_index, int16_t point_count, const uint8_t *points);
void shell_erase_sketch_points(int16_t send);
void shell_initialize_overhead_map(void);
void shell_dispose_overhead_map_from_old_game(void);
void shell_update_monster_blips(void);
bool shell_get_overhead_map_click_location(world_point2d *location);
// The view's trapezoid on the ground: back-left, back-right, front-right, front-left.
void shell_get_overhead_map_view_projection_corners(world_point2d origin, angle yaw,
	world_point2d corners[NUMBER_OF_VIEW_PROJECTION_CORNERS]);
// F8: good-or-bad and team colours in turn, announced from 'inom'.
void shell_toggle_overhead_map_drawing_state(void);
