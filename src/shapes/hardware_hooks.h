// hardware_hooks: what the shapes layer needs of the hardware renderer,
// which lives in a later layer.
//
// Drawing into a bitmap whose encoding is a hardware frame buffer (13-17)
// goes through this one table of entry points. The renderer installs its
// table once it has a context; until then (and in tests and headless runs)
// the null back end is in place: it draws nothing, answers the safe
// defaults, and counts every call with its last arguments so that a test
// can see what would have been drawn.
//
// State: `hardware_hooks_globals` (in the .cpp) lives for the run; the
// table is replaced only by hardware_hooks_install / _reset.
#pragma once

#include <cstdint>

#include "bitmaps.h"

// Draws the source rectangle of `source` unscaled at the destination point
// of a frame buffer; 8-bit sources go through `source_color_table` (a row
// of screen pixels).
typedef void (*copy_bitmap_hardware_proc)(bitmap_data *destination, const bitmap_data *source, const void *source_color_table,
	const rectangle2d *source_rectangle, const point2d *destination_point, uint16_t transparency);
// A line including both points, in a 32-bit colour with alpha in bits 24-31; unclipped.
typedef void (*draw_line_hardware_proc)(bitmap_data *destination, uint32_t pixel, const point2d *p0, const point2d *p1);
// An already clipped rectangle, right and bottom exclusive.
typedef void (*fill_rectangle_hardware_proc)(bitmap_data *destination, uint32_t pixel, int16_t left, int16_t right, int16_t top,
	int16_t bottom);
typedef void (*fill_polygon_hardware_proc)(bitmap_data *destination, uint32_t pixel, const point2d *vertices, int16_t vertex_count);
// width x height pixels of a glyph from the glyph atlas at (atlas_x, atlas_y), drawn at (x, y).
typedef void (*draw_character_to_hardware_frame_buffer_proc)(bitmap_data *destination, int16_t character, uint32_t color, int16_t x,
	int16_t y, int16_t atlas_x, int16_t atlas_y, int16_t width, int16_t height);
typedef bool (*rasterizer_requires_square_textures_proc)(void);
// Bit depth and encoding of shading tables for the hardware rasterizer (out-arguments may be none).
typedef void (*get_shapes_bit_depth_and_encoding_hardware_proc)(int16_t *bit_depth, int16_t *encoding);

struct hardware_hook_procs
{
	copy_bitmap_hardware_proc copy_bitmap;
	draw_line_hardware_proc draw_line;
	fill_rectangle_hardware_proc fill_rectangle;
	fill_polygon_hardware_proc fill_polygon;
	draw_character_to_hardware_frame_buffer_proc draw_character;
	rasterizer_requires_square_textures_proc requires_square_textures;
	get_shapes_bit_depth_and_encoding_hardware_proc get_shapes_bit_depth_and_encoding;
};

// Installs a complete table (every slot set); an incomplete one is refused
// with an assertion and the current table stays. Returns whether it was taken.
bool hardware_hooks_install(const hardware_hook_procs *procs);
// Back to the null back end, with its counts cleared.
void hardware_hooks_reset(void);

// What the null back end saw since the last reset.
struct hardware_hook_counts
{
	int32_t copy_bitmap, draw_line, fill_rectangle, fill_polygon, draw_character, get_shapes_bit_depth_and_encoding;
	uint32_t last_pixel;
	rectangle2d last_rectangle; // fill_rectangle's, or copy_bitmap's source rectangle
	point2d last_points[2]; // draw_line's points, or copy_bitmap's destination point
	int16_t last_vertex_count;
	uint16_t last_transparency;
	const bitmap_data *last_destination;
	const bitmap_data *last_source;
};
const hardware_hook_counts *hardware_hooks_null_counts(void);

// The calls the shapes layer makes; each goes through the installed table.
void copy_bitmap_hardware(bitmap_data *destination, const bitmap_data *source, const void *source_color_table,
	const rectangle2d *source_rectangle, const point2d *destination_point, uint16_t transparency);
void draw_line_hardware(bitmap_data *destination, uint32_t pixel, const point2d *p0, const point2d *p1);
void fill_rectangle_hardware(bitmap_data *destination, uint32_t pixel, int16_t left, int16_t right, int16_t top, int16_t bottom);
void fill_polygon_hardware(bitmap_data *destination, uint32_t pixel, const point2d *vertices, int16_t vertex_count);
void draw_character_to_hardware_frame_buffer(bitmap_data *destination, int16_t character, uint32_t color, int16_t x, int16_t y,
	int16_t atlas_x, int16_t atlas_y, int16_t width, int16_t height);
bool rasterizer_requires_square_textures(void);
void get_shapes_bit_depth_and_encoding_hardware(int16_t *bit_depth, int16_t *encoding);
