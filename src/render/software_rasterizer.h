// software_rasterizer: the five drawing operations of the software back end,
// one table per screen pixel format (16-bit 555, 16-bit 565, 32-bit).
//
// Each operation draws one surface into the destination bitmap, clipping
// while it fills. The table of a destination follows its encoding: 1, 2 or
// 3; any other has no table.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "render_surfaces.h"

typedef void (*rasterize_surface_proc)(bitmap_data *destination, const render_surface *surface);

struct rasterization_procs
{
	rasterize_surface_proc rasterize_mesh_triangle;
	rasterize_surface_proc rasterize_model_triangle;
	rasterize_surface_proc rasterize_triangle; // object triangles
	rasterize_surface_proc rasterize_rectangle;
	rasterize_surface_proc rasterize_filled_rectangle;
};

// The landscape's shading and blend tables for this frame's mesh triangles
// (set by the scene pass once a frame; none draws no landscape).
void set_software_landscape_tables(const void *shading_table, const uint8_t *blend_table);

// Whether shading tables may be read: false when the map's tables were made
// for pixels of another size than the screen's (nothing textured is drawn).
void set_software_textures_enabled(bool enabled);

// Where a textured surface's bitmap and shading table come from: the
// collections (get_bitmap, get_shading_table) unless replaced (tests draw
// from fixtures of their own). None restores the collections.
typedef bool (*software_texture_source_proc)(uint32_t bitmap_identifier, const bitmap_data **bitmap, const void **shading_table);
void set_software_texture_source(software_texture_source_proc source);

// The table of an encoding (1, 2 or 3), none for any other.
const rasterization_procs *get_rasterization_procs(int16_t encoding);
