// opengl_2d: 2D drawing into the OpenGL frame buffer.
//
// The bitmap drawing primitives (lines, filled rectangles and polygons,
// bitmap copies, text) and the dialogs reach these through the hardware
// rasterizer layer when the destination is the frame-buffer bitmap
// (encoding 16). Everything is drawn in the orthographic projection in
// screen pixels: a point (x, y) of the destination lies at (x + its x0,
// y + its y0), z 0, w 1. Pictures become textures through the texture
// cache; dialog pictures and the bars are cut into tiles of at most
// 256 x 256 pixels, cached by their first pixel's address.
//
// A 32-bit colour `pel` holds alpha in bits 24-31, then red, green, blue;
// a transparency is an unsigned 16-bit fraction (0 opaque). Main thread only.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "render_services.h"

enum
{
	OPENGL_PICTURE_TILE_SIZE = 256
};

void fill_rectangle_opengl(bitmap_data *destination, uint32_t pel, int16_t left, int16_t right, int16_t top, int16_t bottom);
void draw_line_opengl(bitmap_data *destination, uint32_t pel, const point2d *p0, const point2d *p1);
void fill_polygon_opengl(bitmap_data *destination, uint32_t pel, const point2d *vertices, int16_t vertex_count);
void draw_character_to_opengl_frame_buffer(bitmap_data *destination, int16_t character, uint32_t color, int16_t screen_x,
	int16_t screen_y, int16_t texture_x, int16_t texture_y, int16_t width, int16_t height);
void stretch_copy_bitmap_opengl(bitmap_data *destination, bitmap_data *source, const void *source_color_table,
	const rectangle2d *source_rectangle, const rectangle2d *destination_rectangle, uint16_t transparency, bool smooth);
// A whole picture at `bounds`, unscaled, in tiles; blended when
// `transparency` is not 0, else replacing what is under it.
void draw_bitmap_opengl(bitmap_data *bitmap, const rectangle2d *bounds, uint16_t transparency);
void download_control_or_status_bar_opengl(const render_dialog_rasterization *dialog_rasterization, int16_t preallocated_header_index);
