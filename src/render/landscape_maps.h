// landscape_maps: the landscape's colour and shadow maps as the frame sees them.
//
// The map's own colour map is 8 x 8 texels a cell of 8-bit colour indexes,
// with an 8-bit shadow (light) map of the same size, in the landscape
// collection (bitmaps 2s and 2s + 1 of submesh s, 256 x 256 texels each).
// Each frame prepares the part of it the view needs, with the frame's moving
// shadows and lights painted into the shadow map:
// - the volatile maps (`_maps_mode_volatile`, the default and the only one
//   the software rasterizer uses): one 512 x 512 colour map and one
//   512 x 512 shadow map holding the region's 64 x 64 cells, each with a
//   zeroed margin of 516 bytes before the first and after the last texel,
//   made once at start and rebuilt on a new local time or a moved view;
// - tiles (`_maps_mode_tiles`, chosen by the OpenGL back end): 14 x 14-cell
//   tiles, each drawn into a 128 x 128-texel page (the tile and a one-cell
//   border) of a 2048 x 2048 atlas of 16 x 16 pages, kept across frames.
// It also paints permanent overlays (stains) into the map's own maps and
// converts maps to the hardware's texel formats on request. The media
// coverage (which texels lie under media) is the world's
// (mesh_media_coverage.h); the renderer reads it, never a copy.
//
// Lifetimes: the volatile maps live for the run; the tiles, pages and
// shading tables for a map; overlays for a frame (render memory pool).
#pragma once

#include <cstdint>

#include "render_surfaces.h"

struct mesh_region;

enum
{
	VOLATILE_MAP_WIDTH = 512, // texels, also the row stride
	VOLATILE_MAP_MARGIN = 516, // bytes before and after
	VOLATILE_MAP_ALLOCATION = VOLATILE_MAP_WIDTH * VOLATILE_MAP_WIDTH + 2 * VOLATILE_MAP_MARGIN, // 263176
	CELL_TEXELS = 8, // colour-map texels a cell side
	FRACTIONAL_PIXEL_BITS = 6, // world units a texel: 64
	PIXEL_ONE = (1 << FRACTIONAL_PIXEL_BITS) - 1, // 63
	MINIMUM_SHADOW_MAP_INTENSITY = 64,
	MAXIMUM_OVERLAY_DESTINATION_WIDTH = 512,

	PAGE_COUNT = 256,
	PAGE_X_COUNT = 16,
	PAGE_TEXELS = 128,
	TILE_ATLAS_TEXELS = PAGE_X_COUNT * PAGE_TEXELS, // 2048

	SHADING_TABLES16 = 64, // shade levels of shade16
	SHADING_TABLES32 = 256 // shade levels of shade32
};

// ---------------------------------------------------------------- overlays

enum : uint8_t
{
	_map_overlay_shadow = 0,
	_map_overlay_light = 1,
	_map_overlay_minimum = 2
};

// A shadow or light map laid on the landscape for one frame.
struct render_map_overlay
{
	int32_t x0, y0; // world position of the top-left corner (64 units a texel)
	const uint8_t *pixels;
	int16_t width, height, bytes_per_row;
	uint16_t density; // fraction of 65536
	uint8_t mode; // _map_overlay_...
	render_map_overlay *next_map_overlay;
};

// Adds an overlay (a copy from the pool) to the frame's lists: shadows and
// minimums to the shadow list, lights to the light list; in tile mode to
// the lists of every tile it touches, a cell's border included, instead.
// Ignored when bytes_per_row < width.
void add_overlay_to_overlay_lists(view_data *view, const render_map_overlay *overlay);

// Paints one overlay into a square 8-bit map of side destination_width (at
// most 512); x0, y0 in 64ths of a texel relative to the map's corner.
void rasterize_volatile_shadow_map_overlay(uint8_t *destination, int32_t destination_width, uint8_t mode, uint16_t density,
	const uint8_t *pixels, int32_t bytes_per_row, int32_t width, int32_t height, int32_t x0, int32_t y0);

// ---------------------------------------------------------------- the frame

// From build_scene: the volatile rebuild or the tile cache; the tiles'
// overlay lists cleared at the start of a tile-mode frame.
void update_maps(view_data *view);
void prepare_tile_cache(mesh_region *region);
// What adds the animated models' shadows when the maps are rebuilt (set by
// the models' drawing; none: no such shadows).
typedef void (*animating_shadow_overlays_proc)(view_data *view);
void set_animating_shadow_overlays_builder(animating_shadow_overlays_proc procedure);

// Once at start; a failed allocation is logged as an out-of-memory error and
// start-up goes on without that map.
void initialize_volatile_maps(void);
// The first texel of each map (none when it could not be made).
uint8_t *get_volatile_color_map(void);
uint8_t *get_volatile_shadow_map(void);
// The volatile maps' cell origin, and whether they were rebuilt since the
// back end last cleared the mark (the OpenGL back end uploads then).
int16_t get_volatile_x0(void);
int16_t get_volatile_y0(void);
bool volatile_maps_changed(void);
void clear_volatile_maps_changed(void);
// Forgets the last frame's local time, so the next frame rebuilds (map start).
void reset_volatile_maps(void);

// ---------------------------------------------------------------- tiles

struct mesh_tile
{
	int16_t u_off, v_off; // cell offsets from map cells to atlas cells
	int16_t x, y; // texel origin of the tile in the map
	int16_t page_x, page_y; // texel origin of its page in the atlas
	int16_t mesh_x, mesh_y, mesh_x1, mesh_y1; // its cells, inclusive
	int16_t page; // -1 none, -2 none available
	int16_t unused;
	render_map_overlay *light_map_overlays, *shadow_map_overlays; // this frame's
};

enum : int16_t
{
	NO_TILE_PAGE = -1,
	NO_TILE_PAGE_AVAILABLE = -2
};

struct page_info
{
	int16_t x, y; // texel origin in the atlas
	int16_t tile; // the tile it holds, -1 none
	bool mark; // in use this frame
};

// Per map (the OpenGL back end's set-up): false after an out-of-memory error.
bool initialize_tile_cache_for_new_map(bool cache_in_texture_array);
void dispose_tile_cache_from_old_map(void);
mesh_tile *get_mesh_tiles(int32_t *count);
const page_info *get_tile_pages(void);
// Hands pages to the region's covered tiles and lists the dirty ones.
void cache_tiles_for_region(mesh_region *region, bool flush);

// ---------------------------------------------------------------- hardware texels

enum
{
	_texel_mode_shade16 = 0, // 16-bit through shade16 (shadow >> 2 as the level)
	_texel_mode_shade32 = 1, // 32-bit through shade32
	_texel_mode_shade32_unblended = 2 // shadow in the top byte, the colour below
};

bool initialize_cmap_shading_tables_for_new_map(void);
void dispose_cmap_shading_tables_from_old_map(void);
const uint16_t *get_cmap_shade16(void);
const uint32_t *get_cmap_shade32(void);
const uint32_t *get_cmap_shade32_unblended(void);

// The tile's 128 x 128 texels (from map texel (x - 8, y - 8)) into
// destination, rows `stride` texels apart.
void build_mesh_tile_texture(const mesh_tile *tile, void *destination, int32_t stride, int16_t mode);
// 64 x 64 texels of the volatile maps at (source_x0, source_y0) into
// destination at (x0, y0), rows `width` texels apart.
void build_volatile_chunk_texture(void *destination, int32_t x0, int32_t y0, int32_t width, int32_t source_x0, int32_t source_y0,
	int16_t mode);

// ---------------------------------------------------------------- permanent overlays

struct permanent_overlay_data;
// The overlay's own media test of a texel of a coverage row (closed by the
// row width): a position at or left of x toggles media, so a texel at a
// position already counts (the world's test counts positions strictly left).
bool permanent_overlay_texel_is_media(const int16_t *positions, int32_t x, int32_t row_width);
// Paints a sprite for good into the map's colour and shadow maps.
bool renderer_rasterize_permanent_overlay(const permanent_overlay_data *overlay);
