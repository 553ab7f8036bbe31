// drawing: all two-dimensional drawing into bitmaps.
//
// Owns: rectangle arithmetic, pixel addressing, lines, rectangle outlines
// and fills, polygon outlines and fills, the blitter `copy_bitmap` with its
// copy modes (chosen once per call from the destination, the source and the
// arguments, then one tight loop per mode), mirroring, drawing one frame of
// a collection sequence, and the tiled, bevelled dialog backgrounds.
//
// A destination whose encoding is a hardware frame buffer (13-17) is never
// touched: each operation hands its work to the renderer through
// hardware_hooks. Everything else clips to the destination and to the clip
// rectangle before a pixel is written.
//
// Colours arrive as rgb_color and are packed once per call into the
// destination's pixel. Transparency is a 16-bit fraction, 0 opaque, whose
// top 4 bits pick the level of a transparency table (color_tables.h).
//
// No module state.
#pragma once

#include <cstdint>

#include "bitmaps.h"

// ---------------------------------------------------------------- rectangles and points

rectangle2d *offset_rectangle2d(rectangle2d *rectangle, int16_t dx, int16_t dy); // returns the rectangle
void inset_rectangle2d(rectangle2d *rectangle, int16_t dx, int16_t dy);
// The intersection of a and b in `intersection` and true; all zeros and false when empty.
bool union_rectangles2d(const rectangle2d *a, const rectangle2d *b, rectangle2d *intersection);
bool point2d_in_rectangle2d(const rectangle2d *rectangle, const point2d *point);
bool interior_rectangle2d(const rectangle2d *outer, const rectangle2d *inner);
bool equal_rectangle2d(const rectangle2d *a, const rectangle2d *b);
bool equal_point2d(const point2d *a, const point2d *b);
// The largest rectangle of the source's proportions inside bounds, scaled by
// scale/256 and centred in bounds.
void scale_rectangle2d(const rectangle2d *bounds, const rectangle2d *source, rectangle2d *result, int16_t scale);

enum : int16_t
{
	_adjust_rectangle_center = 0,
	_adjust_rectangle_alert, // centred horizontally, a third of the spare height above
	NUMBER_OF_ADJUST_RECTANGLE_MODES
};
void adjust_rectangle2d(const rectangle2d *bounds, const rectangle2d *source, rectangle2d *result, int16_t mode);

// ---------------------------------------------------------------- modes

enum : int16_t
{
	_draw_line_8bit = 0,
	_draw_line_16bit_555,
	_draw_line_transparent_16bit_555,
	_draw_line_16bit_565,
	_draw_line_transparent_16bit_565,
	_draw_line_32bit,
	_draw_line_transparent_32bit,
	_draw_line_hardware,
	NUMBER_OF_DRAW_LINE_MODES
};

enum : int16_t
{
	_fill_rectangle_16bit_555 = 0,
	_fill_rectangle_transparent_16bit_555,
	_fill_rectangle_16bit_565,
	_fill_rectangle_transparent_16bit_565,
	_fill_rectangle_32bit,
	_fill_rectangle_transparent_32bit,
	_fill_rectangle_hardware,
	NUMBER_OF_FILL_RECTANGLE_MODES
};

enum : int16_t
{
	_copy_to_hardware = 0,
	_copy_8bit_to_8bit,
	_copy_8bit_to_16bit,
	_copy_16bit_to_16bit,
	_copy_16bit_555_to_32bit,
	_copy_16bit_565_to_32bit,
	_copy_32bit_to_16bit_555,
	_copy_32bit_to_16bit_565,
	_copy_16bit_555_to_16bit_565,
	_copy_16bit_565_to_16bit_555,
	_copy_16bit_transparency_to_16bit_565,
	_copy_16bit_transparency_to_16bit_555,
	_copy_8bit_transparency_to_16bit_555,
	_copy_8bit_encoded_transparency_to_16bit_555,
	_copy_8bit_to_16bit_color_key,
	_copy_8bit_transparency_to_16bit_555_color_key,
	_copy_8bit_constant_and_encoded_transparency_to_16bit_555,
	_copy_8bit_transparency_to_16bit_565,
	_copy_8bit_transparency_to_16bit_565_color_key,
	_copy_8bit_encoded_transparency_to_16bit_565,
	_copy_8bit_constant_and_encoded_transparency_to_16bit_565,
	_copy_8bit_to_32bit,
	_copy_8bit_to_32bit_color_key,
	_copy_32bit_to_32bit,
	_copy_32bit_transparency_to_32bit,
	_copy_8bit_transparency_to_32bit,
	_copy_8bit_transparency_to_32bit_color_key,
	_copy_8bit_encoded_transparency_to_32bit,
	_copy_8bit_constant_and_encoded_transparency_to_32bit,
	NUMBER_OF_COPY_BITMAP_MODES
};
static_assert(NUMBER_OF_COPY_BITMAP_MODES == 29);

enum
{
	MAXIMUM_EDGES_PER_POLYGON = 32
};

struct polygon_edge
{
	int16_t y0, y1; // rows covered, y1 exclusive
	int32_t x, dx; // 16.16
	polygon_edge *next_vertical_edge;
	polygon_edge *next_horizontal_edge;
};

enum : int16_t
{
	_draw_bitmap_left_justified_bit = 0,
	_draw_bitmap_right_justified_bit = 1,
	_draw_bitmap_top_justified_bit = 2,
	_draw_bitmap_bottom_justified_bit = 3,
	_draw_bitmap_respect_registration_point_bit = 4,
	_draw_bitmap_explicit_shading_table_provided_bit = 5,
	_draw_bitmap_return_adjusted_bounds_bit = 6,
	_draw_bitmap_crossfade_bit = 7
};

enum
{
	_draw_bitmap_left_justified_flag = 1 << _draw_bitmap_left_justified_bit,
	_draw_bitmap_right_justified_flag = 1 << _draw_bitmap_right_justified_bit,
	_draw_bitmap_top_justified_flag = 1 << _draw_bitmap_top_justified_bit,
	_draw_bitmap_bottom_justified_flag = 1 << _draw_bitmap_bottom_justified_bit,
	_draw_bitmap_respect_registration_point_flag = 1 << _draw_bitmap_respect_registration_point_bit,
	_draw_bitmap_explicit_shading_table_provided_flag = 1 << _draw_bitmap_explicit_shading_table_provided_bit,
	_draw_bitmap_return_adjusted_bounds_flag = 1 << _draw_bitmap_return_adjusted_bounds_bit,
	_draw_bitmap_crossfade_flag = 1 << _draw_bitmap_crossfade_bit // not used here
};

enum : int16_t
{
	_tile_rectangle_center = 0,
	_tile_rectangle_top_left_corner,
	_tile_rectangle_top_right_corner,
	_tile_rectangle_bottom_left_corner,
	_tile_rectangle_bottom_right_corner,
	_tile_rectangle_top_bevel,
	_tile_rectangle_left_bevel,
	_tile_rectangle_bottom_bevel,
	_tile_rectangle_right_bevel,
	NUMBER_OF_TILE_RECTANGLE_STATES
};

enum : int16_t
{
	_tile_rectangle_left_justified_bit = 0,
	_tile_rectangle_right_justified_bit = 1,
	_tile_rectangle_top_justified_bit = 2,
	_tile_rectangle_bottom_justified_bit = 3,
	_tile_rectangle_set_bevel_inset_bit = 4,
	_tile_rectangle_respect_bevel_inset_bit = 5
};

enum
{
	_tile_rectangle_left_justified_flag = 1 << _tile_rectangle_left_justified_bit,
	_tile_rectangle_right_justified_flag = 1 << _tile_rectangle_right_justified_bit,
	_tile_rectangle_top_justified_flag = 1 << _tile_rectangle_top_justified_bit,
	_tile_rectangle_bottom_justified_flag = 1 << _tile_rectangle_bottom_justified_bit,
	_tile_rectangle_set_bevel_inset_flag = 1 << _tile_rectangle_set_bevel_inset_bit,
	_tile_rectangle_respect_bevel_inset_flag = 1 << _tile_rectangle_respect_bevel_inset_bit
};

extern const uint8_t tile_rectangle_flags[NUMBER_OF_TILE_RECTANGLE_STATES];

// ---------------------------------------------------------------- drawing

// Address of pixel (x, y); asserts both inside. Run-length rows only at x = 0.
uint8_t *bitmap_address(const bitmap_data *bitmap, int16_t x, int16_t y);

// The destination pixel of a colour, packed as the destination's encoding
// (hardware: 32-bit with alpha 255 - (transparency >> 8); 8-bit: the red field).
uint32_t drawing_pack_color(const bitmap_data *destination, const rgb_color *color, uint16_t transparency);

// Clip rectangles may be none (the destination's bounds); transparency
// tables may be none when transparency is 0.
void draw_line(bitmap_data *destination, const rgb_color *color, uint16_t transparency, const uint8_t *transparency_table,
	const rectangle2d *clip, const point2d *p0, const point2d *p1);
void frame_rectangle_clipped(bitmap_data *destination, const rgb_color *color, const rectangle2d *rectangle, const rectangle2d *clip,
	uint16_t transparency, const uint8_t *transparency_table);
void frame_polygon(bitmap_data *destination, const rgb_color *color, const rectangle2d *clip, uint16_t transparency,
	const uint8_t *transparency_table, const point2d *vertices, int16_t vertex_count);
void fill_polygon(bitmap_data *destination, const rgb_color *color, const rectangle2d *clip, uint16_t transparency,
	const uint8_t *transparency_table, const point2d *vertices, int16_t vertex_count);
// A transparency table of none means the normal-mode table.
void fill_rectangle_clipped(bitmap_data *destination, const rgb_color *color, const rectangle2d *rectangle, const rectangle2d *clip,
	uint16_t transparency, const uint8_t *transparency_table);

// The blitter. `destination_point` none means (0, 0). `source_color_table`
// is an array of destination pixels by colour index (a shading-table row:
// uint16_t entries for 16-bit destinations, uint32_t for 32-bit).
void copy_bitmap(bitmap_data *destination, const point2d *destination_point, const bitmap_data *source, const rectangle2d *clip,
	const void *source_color_table, uint16_t transparency, const uint8_t *transparency_table);
// The copy mode copy_bitmap would take, or NONE when the combination is unsupported (nothing logged).
int16_t copy_bitmap_mode(const bitmap_data *destination, const bitmap_data *source, const void *source_color_table,
	uint16_t transparency);

void mirror_bitmap_horizontally(bitmap_data *bitmap);

// 0 when there is no such bitmap or no table could be made; when drawn, 32
// with an explicit shading table and 0 otherwise.
int16_t draw_bitmap_from_sequence(bitmap_data *destination, int16_t collection_index, int16_t sequence_index, int16_t view_index,
	int16_t frame_index, rectangle2d *frame, const rectangle2d *clip, const void *replacement_colors_or_shading_table,
	uint16_t transparency, int16_t transparency_mode, uint32_t flags, int16_t inset);

// The nine tile bitmaps are the frames of the sequence's view; a tile state
// map (NUMBER_OF_TILE_RECTANGLE_STATES entries, -1 skips) picks other frames.
void tile_and_bevel_rectangle(bitmap_data *destination, int16_t collection_index, int16_t sequence_index, int16_t view_index,
	const rectangle2d *bounds, const rectangle2d *clip, const rgb_color *colors, uint16_t transparency, int16_t transparency_mode,
	const int16_t *tile_state_map);
