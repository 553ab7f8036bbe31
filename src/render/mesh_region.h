// mesh_region: the part of the landscape a frame can see.
//
// Built first in every frame (build_mesh_region), in the render memory pool,
// so it lives until the next frame resets the pool. Rows y0..y1 each have a
// span of columns; `vertices` holds the projected landscape vertex of every
// corner the outline reached (none elsewhere). Every surface builder asks
// the region whether its object, effect or cell is visible; the landscape
// builder draws exactly its cells; the colour maps refresh exactly the tiles
// or chunks it covers.
//
// The colour map is held either as cached 14 x 14-cell tiles
// (`_maps_mode_tiles`, 0) or as one 512 x 512 volatile map
// (`_maps_mode_volatile`, 1, the default); the region's size limits and
// coverage lists follow the mode.
#pragma once

#include <cstdint>

#include "render_surfaces.h"
#include "world_math.h"

enum : int16_t
{
	_maps_mode_tiles = 0,
	_maps_mode_volatile = 1
};

enum
{
	TILES_MAXIMUM_MESH_REGION_WIDTH = 256,
	MAXIMUM_MESH_REGION_WIDTH = 64,
	MAXIMUM_VIEW_DISTANCE = 184320, // world units
	MAXIMUM_VIEW_CELLS = 360,
	MAXIMUM_PROJECTED_VIEW_PYRAMID_VERTICES = 20,
	NUMBER_OF_PROJECTED_POINTS = 5,
	MESH_TILE_CELLS = 14, // a colour-map tile is 14 x 14 cells
	VOLATILE_CHUNK_CELLS = 8, // a volatile-map chunk is 8 x 8 cells
	MESH_REGION_SPAN_ROOM = 256 // spans taken for a region
};

struct mesh_span
{
	int16_t x0, x1; // inclusive; empty: x0 32767, x1 -32768
};

enum : int16_t
{
	EMPTY_SPAN_X0 = 32767,
	EMPTY_SPAN_X1 = -32768
};

struct mesh_region
{
	int16_t original_x0, original_y0; // the bounding square (even)
	int16_t original_width, original_height;
	int16_t max_span_x, max_span_y; // the last column and row a span may reach
	int16_t y0, y1; // rows, inclusive
	int16_t x0, x1; // the smallest and largest column any row reached
	int16_t tile_y0, tile_y1, tile_x0, tile_x1; // tile mode
	mesh_span *spans; // one per row y0..y1
	// original_width x original_height, row-major from (original_x0, original_y0)
	render_vertex **vertices;
	int16_t frustum_corner_count;
	world_point2d frustum_corners[MAXIMUM_PROJECTED_VIEW_PYRAMID_VERTICES]; // in cells
	int16_t volatile_chunk_coverage_list_size;
	uint8_t *volatile_chunk_coverage_list; // row x 8 + column
	int16_t tile_coverage_list_size;
	uint16_t *tile_coverage_list; // mesh_tile_width x tile row + tile column
	int16_t dirty_tile_list_size;
	uint16_t *dirty_tile_list;
	uint16_t tile_width, tile_height;
	uint8_t *tile_coverage_array; // tile_width x tile_height, non-zero: covered
};

// The colour-map arrangement (set at map start, read every frame).
int16_t get_global_maps_mode(void);
void set_global_maps_mode(int16_t mode);

// The region's vertex of a cell corner, or none (outside the square or not reached).
inline render_vertex *mesh_region_vertex(const mesh_region *region, int32_t x, int32_t y)
{
	int32_t column = x - region->original_x0, row = y - region->original_y0;
	if (column < 0 || row < 0 || column >= region->original_width || row >= region->original_height) return nullptr;
	return region->vertices[row * region->original_width + column];
}

// The span of a row, or none outside y0..y1.
inline const mesh_span *mesh_region_span(const mesh_region *region, int32_t y)
{
	if (y < region->y0 || y > region->y1 || !region->spans) return nullptr;
	return &region->spans[y - region->y0];
}

// The landscape's walk (the builder and the volatile copy share it): block
// rows from y0 lowered to even in steps of 2 while below this end; the block
// columns of block row y, [*x_begin, *x_end) in steps of 2 (false: none).
int32_t landscape_block_row_end(const mesh_region *region);
bool landscape_block_columns(const mesh_region *region, int32_t y, int32_t *x_begin, int32_t *x_end);

// Moves a point of animated media with the media's wobble at the view's
// local time (per axis: magnitude x sine of phase x multiplier, the phase
// local time + 377 x + 211 y of the cell).
void add_media_wobble(const view_data *view, int32_t cell_x, int32_t cell_y, world_point3d *point);

// Builds the frame's region (resets the render memory pool).
mesh_region *build_mesh_region(view_data *view);
