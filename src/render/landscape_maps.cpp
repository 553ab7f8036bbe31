// landscape_maps: the landscape's colour and shadow maps (see the header).
#include "landscape_maps.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bitmaps.h"
#include "collections.h"
#include "color_tables.h"
#include "errors.h"
#include "mesh.h"
#include "mesh_media_coverage.h"
#include "mesh_region.h"
#include "render.h"
#include "render_memory.h"
#include "services_renderer.h"

// Builds the colour and shadow texels that the landscape is drawn with, from the bitmaps of the
// map's landscape collection. Volatile mode copies the cells in view into two square maps, while
// tile mode gives texture pages to the tiles in view. Overlays are queued on lists first, then
// painted into shadow bytes when update_maps rebuilds the volatile maps or build_mesh_tile_texture
// fills a page. The shading tables turn a colour index and a shadow byte into a finished texel.
// Permanent overlays change the collection's bitmaps themselves, so later copies carry them.
enum
{
	SUBMESH_TEXELS = SUBMESH_TEXTURE_WIDTH, // 256
	VOLATILE_CELLS = MAXIMUM_MESH_REGION_WIDTH // 64
};

// The volatile maps live for the run; the mode, the tiles, the pages and the
// shading tables for a map; the page cursor for a frame.
struct landscape_maps_globals
{
	// These point at the start of the allocations. The maps begin VOLATILE_MAP_MARGIN bytes
	// further in, so use get_volatile_color_map and get_volatile_shadow_map to reach texels.
	uint8_t *volatile_color_map_block, *volatile_shadow_map_block;
	int16_t global_maps_mode;
	int16_t volatile_x0, volatile_y0;
	bool volatile_maps_changed;
	// While this is false, update_maps treats the next call as a new tick whatever last_tick_count
	// holds.
	bool last_tick_valid;
	int32_t last_tick_count;

	mesh_tile *tiles;
	int32_t tile_count;
	// A page names its tile and a tile names its page. The pairing holds just when both agree,
	// since a page can be given to another tile while the old one still carries its number.
	page_info pages[PAGE_COUNT];

	uint16_t *shade16;
	uint32_t *shade32;
	uint32_t *shade32_unblended;
};

static landscape_maps_globals new_landscape_maps_globals(void)
{
	// Everything starts at zero except the mode, which is set by name because there are no tiles
	// yet.
	landscape_maps_globals globals = {};
	globals.global_maps_mode = _maps_mode_volatile;
	return globals;
}

// The variable hides the struct of the same name from here on, which is why the functions below
// bind it with `auto &`.
static landscape_maps_globals landscape_maps_globals = new_landscape_maps_globals();

// ---------------------------------------------------------------- the map's own maps

// Bitmap 2s (colour) or 2s + 1 (shadow) of the landscape collection when it
// is a whole 256 x 256 8-bit map, else none (reads as zero).
static bitmap_data *submesh_bitmap(int32_t submesh_x, int32_t submesh_y, int which)
{
	const mesh_header *header = get_mesh_header();
	// Without a map or a landscape collection the answer is none, and callers then leave zeros or
	// skip the texels.
	if (!header || header->landscape_collection_index == NONE) return nullptr;
	// Tested before the index is formed, or a column past the right edge would come out as a
	// submesh of the next row.
	if (submesh_x < 0 || submesh_y < 0 || submesh_x >= get_submesh_width() || submesh_y >= get_submesh_height()) return nullptr;
	// Submeshes are numbered row by row. On a map 4 submeshes wide, submesh (1, 2) is 1 + 4 * 2 =
	// 9, with its colours in bitmap 18 and its shadows in bitmap 19.
	int32_t submesh = submesh_x + get_submesh_width() * submesh_y;
	bitmap_data *bitmap = get_bitmap(header->landscape_collection_index, int16_t(2 * submesh + which));
	// Callers index row_addresses directly with rows and columns up to 255, so a smaller bitmap,
	// another encoding or one without a row table must be refused here.
	if (!bitmap || bitmap->width < SUBMESH_TEXELS || bitmap->height < SUBMESH_TEXELS || bitmap->encoding != _8bit_encoding
		|| (bitmap->flags & _no_row_address_table_flag))
		return nullptr;
	return bitmap;
}

// ---------------------------------------------------------------- the volatile maps

static uint8_t *new_volatile_map(const char *format)
{
	// calloc makes a new map start as zeros. On failure the null is stored, and the getters pass
	// it on.
	uint8_t *block = static_cast<uint8_t *>(calloc(1, VOLATILE_MAP_ALLOCATION));
	if (!block) error_message(_error_out_of_memory, VAEL_HERE, format, int(VOLATILE_MAP_ALLOCATION));
	return block;
}

void initialize_volatile_maps(void)
{
	auto &globals = landscape_maps_globals;
	// Each map is allocated just when missing, so a repeated call keeps existing maps and retries
	// one that failed.
	if (!globals.volatile_color_map_block)
		globals.volatile_color_map_block = new_volatile_map("unable to allocate %d bytes for volatile color map.");
	if (!globals.volatile_shadow_map_block)
		globals.volatile_shadow_map_block = new_volatile_map("unable to allocate %d bytes for volatile shadow map.");
}

uint8_t *get_volatile_color_map(void)
{
	uint8_t *block = landscape_maps_globals.volatile_color_map_block;
	return block ? block + VOLATILE_MAP_MARGIN : nullptr;
}

uint8_t *get_volatile_shadow_map(void)
{
	uint8_t *block = landscape_maps_globals.volatile_shadow_map_block;
	return block ? block + VOLATILE_MAP_MARGIN : nullptr;
}

int16_t get_volatile_x0(void) { return landscape_maps_globals.volatile_x0; }
int16_t get_volatile_y0(void) { return landscape_maps_globals.volatile_y0; }
// rebuild_volatile_maps sets the flag, and it stays set until the reader clears it, so several
// rebuilds between two reads look like one change.
bool volatile_maps_changed(void) { return landscape_maps_globals.volatile_maps_changed; }
void clear_volatile_maps_changed(void) { landscape_maps_globals.volatile_maps_changed = false; }
// The texels are left alone. The next update_maps counts as a new tick and rebuilds the maps, or
// gives out the tile pages afresh.
void reset_volatile_maps(void) { landscape_maps_globals.last_tick_valid = false; }

int16_t get_global_maps_mode(void)
{
	return landscape_maps_globals.global_maps_mode;
}

void set_global_maps_mode(int16_t mode)
{
	// Changes the mode and nothing else. Tiles come from initialize_tile_cache_for_new_map, which
	// sets tile mode itself.
	landscape_maps_globals.global_maps_mode = mode;
}

// Cells [x_begin, x_end) of cell row y into both volatile maps, in runs that
// stop at submesh boundaries; cells outside the map or the 64 x 64 volatile
// square are left out.
static void copy_cells_to_volatile_maps(int32_t y, int32_t x_begin, int32_t x_end)
{
	auto &globals = landscape_maps_globals;
	uint8_t *color = get_volatile_color_map(), *shadow = get_volatile_shadow_map();
	if (!color || !shadow) return;
	const int32_t vx0 = globals.volatile_x0, vy0 = globals.volatile_y0;
	// The range is cut to the map and to the volatile square together. With the square at cell 10,
	// a request for cells 5 to 20 starts at 10. If nothing is left, x_begin is not below x_end and
	// the loop does not run.
	x_begin = std::max({x_begin, vx0, int32_t(0)});
	x_end = std::min({x_end, vx0 + VOLATILE_CELLS, int32_t(get_mesh_width())});
	if (y < vy0 || y >= vy0 + VOLATILE_CELLS || y < 0 || y >= get_mesh_height_in_cells()) return;
	for (int32_t x = x_begin; x < x_end;)
	{
		const int32_t submesh_x = x / SUBMESH_WIDTH, submesh_y = y / SUBMESH_WIDTH;
		// One run stays inside one submesh because the next has other bitmaps. With 32 cells to a
		// submesh, cells 30 up to 40 are copied as 30 to 31 and then 32 to 39.
		const int32_t run_end = std::min(x_end, (submesh_x + 1) * SUBMESH_WIDTH);
		const int32_t dx = run_end - x;
		// A run that would pass the end of a map row is logged and dropped, since the copy would
		// spill into the row below.
		if (VOLATILE_MAP_WIDTH - (x - vx0) * CELL_TEXELS < dx * CELL_TEXELS)
		{
			log_message(VAEL_HERE, "assert: %s", "VOLATILE_TEXTURE_WIDTH - dx*SUBMESH_CELL_TEXTURE_WIDTH >= 0");
			return;
		}
		const bitmap_data *sources[2] = {submesh_bitmap(submesh_x, submesh_y, 0), submesh_bitmap(submesh_x, submesh_y, 1)};
		uint8_t *destinations[2] = {color, shadow};
		for (int map = 0; map < 2; ++map)
		{
			for (int32_t row = 0; row < CELL_TEXELS; ++row)
			{
				uint8_t *destination = destinations[map] + ((y - vy0) * CELL_TEXELS + row) * VOLATILE_MAP_WIDTH + (x - vx0) * CELL_TEXELS;
				const size_t bytes = size_t(dx) * CELL_TEXELS;
				// A missing source bitmap clears its run rather than leaving the texels of an
				// earlier view. Colour and shadow are handled apart, so one may be copied while
				// the other is cleared.
				if (sources[map])
					memcpy(destination,
						sources[map]->row_addresses[(y % SUBMESH_WIDTH) * CELL_TEXELS + row] + (x % SUBMESH_WIDTH) * CELL_TEXELS, bytes);
				else
					memset(destination, 0, bytes);
			}
		}
		x = run_end;
	}
}

static void paint_overlay_list(uint8_t *destination, int32_t width, const render_map_overlay *overlay, int32_t origin_x, int32_t origin_y)
{
	// Overlay corners are in world units from the map's origin. Taking away the target's own
	// corner, in the same units, places them relative to the target.
	for (; overlay; overlay = overlay->next_map_overlay)
		rasterize_volatile_shadow_map_overlay(destination, width, overlay->mode, overlay->density, overlay->pixels, overlay->bytes_per_row,
			overlay->width, overlay->height, overlay->x0 - origin_x, overlay->y0 - origin_y);
}

static void rebuild_volatile_maps(view_data *view)
{
	auto &globals = landscape_maps_globals;
	const mesh_region *region = view->region;
	globals.volatile_maps_changed = true;
	// The corner must be set before any cell is copied, because copy_cells_to_volatile_maps places
	// and clips cells by it.
	globals.volatile_x0 = region->x0;
	globals.volatile_y0 = region->y0;
	// The whole square is cleared, so cells that this region does not cover hold zeros and not the
	// last view.
	if (uint8_t *color = get_volatile_color_map()) memset(color, 0, VOLATILE_MAP_WIDTH * VOLATILE_MAP_WIDTH);
	if (uint8_t *shadow = get_volatile_shadow_map()) memset(shadow, 0, VOLATILE_MAP_WIDTH * VOLATILE_MAP_WIDTH);
	if (region->y1 >= region->y0 && get_mesh_header())
	{
		// Works in blocks of two cell rows, starting on an even row. A region from row 7 starts at
		// 6, and the copy then drops row 6 because it lies above the square.
		for (int32_t y = region->y0 & ~1; y < landscape_block_row_end(region); y += 2)
		{
			int32_t x_begin, x_end;
			if (!landscape_block_columns(region, y, &x_begin, &x_end)) continue;
			copy_cells_to_volatile_maps(y, x_begin, x_end);
			copy_cells_to_volatile_maps(y + 1, x_begin, x_end);
		}
	}
	// Overlays go on after the cells, whose copy would otherwise overwrite them. Shadows are
	// painted before lights, so light is added to the darkened value.
	if (uint8_t *shadow = get_volatile_shadow_map())
	{
		const int32_t origin_x = region->x0 * WORLD_ONE, origin_y = region->y0 * WORLD_ONE;
		paint_overlay_list(shadow, VOLATILE_MAP_WIDTH, view->shadow_map_overlays, origin_x, origin_y);
		paint_overlay_list(shadow, VOLATILE_MAP_WIDTH, view->light_map_overlays, origin_x, origin_y);
	}
}

static animating_shadow_overlays_proc animating_shadow_overlays = nullptr;

// One builder is held at a time. A second call replaces it, and null turns animated shadows off.
void set_animating_shadow_overlays_builder(animating_shadow_overlays_proc procedure)
{
	animating_shadow_overlays = procedure;
}

void update_maps(view_data *view)
{
	auto &globals = landscape_maps_globals;
	if (!view->region) return;
	// The map is out of date when the tick has changed or after a reset. A repeated frame of the
	// same tick can reuse what is there.
	const bool new_time = !globals.last_tick_valid || globals.last_tick_count != view->tick_count;
	const bool models = !(view->flags & _render_view_omit_models_flag);
	if (globals.global_maps_mode == _maps_mode_tiles)
	{
		// The tile lists get the animated shadows once a tick, and the same new_time makes
		// cache_tiles_for_region flush, so the tiles in view are listed for rebuilding.
		if (new_time && models && animating_shadow_overlays) animating_shadow_overlays(view);
		cache_tiles_for_region(view->region, new_time);
	}
	else if (new_time || (view->flags & _render_view_moved_flag))
	{
		// The builder runs before the rebuild because the rebuild paints the view's overlay lists.
		// Here a moved view is reason enough within a tick, as the square follows the region.
		if (models && animating_shadow_overlays) animating_shadow_overlays(view);
		rebuild_volatile_maps(view);
	}
	globals.last_tick_count = view->tick_count;
	globals.last_tick_valid = true;
}

// ---------------------------------------------------------------- overlays

static void push_overlay(render_map_overlay **list, const render_map_overlay *overlay)
{
	// The list gets its own copy of the record, but the pixel pointer is shared, so the pixels
	// must stay valid until the overlay is painted. Each copy goes to the head, so the last one
	// added is painted first.
	render_map_overlay *copy = render_new<render_map_overlay>();
	*copy = *overlay;
	copy->next_map_overlay = *list;
	*list = copy;
}

void add_overlay_to_overlay_lists(view_data *view, const render_map_overlay *overlay)
{
	// Overlays with no area, no pixels or rows shorter than their width are dropped here without a
	// message.
	if (overlay->bytes_per_row < overlay->width || overlay->width <= 0 || overlay->height <= 0 || !overlay->pixels) return;
	const bool light = overlay->mode == _map_overlay_light;
	auto &globals = landscape_maps_globals;
	// Tile mode without tiles falls back to the view's own lists, so the null tile array is not
	// indexed.
	if (globals.global_maps_mode != _maps_mode_tiles || !globals.tiles)
	{
		push_overlay(light ? &view->light_map_overlays : &view->shadow_map_overlays, overlay);
		return;
	}
	// tiles carry a one-cell border: every tile from the cell one left of and
	// above the overlay's corner to the cell one right of and below its far
	// corner, clamped to the map's tiles
	const int32_t tile_width = get_mesh_tile_width(), tile_height = get_mesh_tile_height();
	// The width is in texels and the corner in world units, so the width is shifted up before the
	// two are added.
	const int32_t far_x = overlay->x0 + (int32_t(overlay->width) << FRACTIONAL_PIXEL_BITS);
	const int32_t far_y = overlay->y0 + (int32_t(overlay->height) << FRACTIONAL_PIXEL_BITS);
	// The border decides the offset: an overlay starting in the first cell of tile 3 also goes to
	// tile 2, whose border shows that cell. The clamp puts an overlay beyond the map on the edge
	// tiles, and the painter clips it there.
	auto tile_of = [](int32_t world, int32_t cells_off, int32_t tiles) {
		const int32_t cell = (world >> WORLD_FRACTIONAL_BITS) + cells_off;
		return std::clamp<int32_t>(cell < 0 ? 0 : cell / MESH_TILE_CELLS, 0, tiles - 1);
	};
	const int32_t tx0 = tile_of(overlay->x0, -1, tile_width), tx1 = tile_of(far_x, 1, tile_width);
	const int32_t ty0 = tile_of(overlay->y0, -1, tile_height), ty1 = tile_of(far_y, 1, tile_height);
	for (int32_t ty = ty0; ty <= ty1; ++ty)
		for (int32_t tx = tx0; tx <= tx1; ++tx)
		{
			const int32_t index = ty * tile_width + tx;
			if (index < 0 || index >= globals.tile_count) continue;
			mesh_tile &tile = globals.tiles[index];
			push_overlay(light ? &tile.light_map_overlays : &tile.shadow_map_overlays, overlay);
		}
}

void rasterize_volatile_shadow_map_overlay(uint8_t *destination, int32_t destination_width, uint8_t mode, uint16_t density,
	const uint8_t *pixels, int32_t bytes_per_row, int32_t width, int32_t height, int32_t x0, int32_t y0)
{
	if (!destination || !pixels || width <= 0 || height <= 0 || destination_width <= 0) return;
	// The shift splits a position into a whole texel, rounded down even when negative, and a
	// fraction that fx and fy handle below.
	const int32_t tx0 = x0 >> FRACTIONAL_PIXEL_BITS, ty0 = y0 >> FRACTIONAL_PIXEL_BITS;
	// An overlay wholly beside the destination is left out before the loop ranges are worked out.
	if (tx0 >= destination_width || ty0 >= destination_width || tx0 + width <= 0 || ty0 + height <= 0) return;
	// the overlay's rows and columns that land on the map, one before for the carries
	const int32_t column_begin = std::max(0, -tx0 - 1), column_end = std::min(width, destination_width - tx0);
	// With ty0 at -5, rows start at 4, which lands on y -1. That row writes nothing but leaves the
	// carry that row 0 needs.
	const int32_t row_begin = std::max(0, -ty0 - 1), row_end = std::min(height, destination_width - ty0);

	if (mode == _map_overlay_minimum)
	{
		// This mode ignores density and the fraction of a texel and keeps the darker of the two
		// bytes. It needs no carries, so the range starts right at the map's edge.
		for (int32_t r = std::max(row_begin, -ty0); r < row_end; ++r)
			for (int32_t c = std::max(column_begin, -tx0); c < column_end; ++c)
			{
				uint8_t &texel = destination[(ty0 + r) * destination_width + tx0 + c];
				texel = std::min(texel, pixels[r * bytes_per_row + c]);
			}
		return;
	}
	if (mode != _map_overlay_shadow && mode != _map_overlay_light) return;
	// The carry array below has a fixed size, so a wider destination is logged and refused. A
	// wider volatile map or page needs MAXIMUM_OVERLAY_DESTINATION_WIDTH raised with it.
	if (destination_width > MAXIMUM_OVERLAY_DESTINATION_WIDTH)
	{
		log_message(VAEL_HERE, "assert: %s", "sizeof(y_remainders)/sizeof(y_remainders[0])>=destination_width");
		return;
	}

	// fx and fy are the shares of a value that stay in its own column and row. The rest, PIXEL_ONE
	// less that share, goes to the column on the right and the row below.
	const int32_t fx = PIXEL_ONE - (x0 & PIXEL_ONE), fy = PIXEL_ONE - (y0 & PIXEL_ONE);
	// what each column carries down into the next row, indexed by overlay column
	int32_t y_remainders[MAXIMUM_OVERLAY_DESTINATION_WIDTH + 2] = {};
	for (int32_t r = row_begin; r < row_end; ++r)
	{
		const uint8_t *row = pixels + r * bytes_per_row;
		const int32_t y = ty0 + r;
		int32_t x_remainder = 0; // what the column to the left passes on
		// When the loop starts inside the overlay, the column just left of it is not visited, so
		// its carry is worked out here.
		if (column_begin > 0) x_remainder = (PIXEL_ONE - fx) * ((int32_t(density) * row[column_begin - 1]) >> 16);
		for (int32_t c = column_begin; c < column_end; ++c)
		{
			// Density scales the overlay's byte in 65536ths: a density of 32768 turns 200 into
			// 100.
			const int32_t w = (int32_t(density) * row[c]) >> 16;
			const int32_t horizontal = fx * w + x_remainder;
			x_remainder = (PIXEL_ONE - fx) * w;
			const int32_t slot = c - column_begin;
			// The carry from the row above must be read before the next line replaces it with this
			// row's. Both shares are multiplied in by now, and the shift takes their scale out
			// again.
			const int32_t amount = (fy * horizontal + y_remainders[slot]) >> 12;
			y_remainders[slot] = (PIXEL_ONE - fy) * horizontal;
			const int32_t x = tx0 + c;
			// The row and column before the map's edge are skipped just here, after their carries
			// have been stored.
			if (x < 0 || y < 0) continue;
			uint8_t &texel = destination[y * destination_width + x];
			if (mode == _map_overlay_light)
			{
				// Light adds to the texel and stops at 255, as a plain byte would wrap round to
				// dark.
				texel = uint8_t(std::min(255, texel + amount));
			}
			else if (w >= 1)
			{
				// With an amount of 128, a texel of 200 becomes 127 * 200 / 256 = 99, unless the
				// floor is higher. The minimum taken next keeps the floor from brightening a texel
				// that was already below it.
				const int32_t darkened = std::max(int32_t(MINIMUM_SHADOW_MAP_INTENSITY), (255 - amount) * texel / 256);
				texel = uint8_t(std::min<int32_t>(texel, darkened));
			}
		}
	}
}

// ---------------------------------------------------------------- tiles

bool initialize_tile_cache_for_new_map(bool cache_in_texture_array)
{
	auto &globals = landscape_maps_globals;
	// Clears away the last map's tiles and returns to volatile mode, so a failure below leaves the
	// cache off and not half built.
	dispose_tile_cache_from_old_map();
	const int32_t tile_width = get_mesh_tile_width(), tile_height = get_mesh_tile_height();
	const int32_t count = tile_width * tile_height;
	if (count <= 0) return false;
	globals.tiles = static_cast<mesh_tile *>(calloc(size_t(count), sizeof(mesh_tile)));
	if (!globals.tiles)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for mesh tiles", int(size_t(count) * sizeof(mesh_tile)));
		return false;
	}
	globals.tile_count = count;
	const int32_t mesh_width = get_mesh_width(), mesh_height = get_mesh_height_in_cells();
	for (int32_t ty = 0; ty < tile_height; ++ty)
		for (int32_t tx = 0; tx < tile_width; ++tx)
		{
			mesh_tile &tile = globals.tiles[ty * tile_width + tx];
			tile.mesh_x = int16_t(tx * MESH_TILE_CELLS);
			tile.mesh_y = int16_t(ty * MESH_TILE_CELLS);
			// The far cell is inclusive and held to the map: on a map 100 cells wide, mesh_x1
			// cannot pass 99.
			tile.mesh_x1 = int16_t(std::min(tile.mesh_x + MESH_TILE_CELLS - 1, mesh_width - 1));
			tile.mesh_y1 = int16_t(std::min(tile.mesh_y + MESH_TILE_CELLS - 1, mesh_height - 1));
			tile.x = int16_t(tile.mesh_x * CELL_TEXELS);
			tile.y = int16_t(tile.mesh_y * CELL_TEXELS);
			tile.page = NO_TILE_PAGE;
		}
	for (int32_t i = 0; i < PAGE_COUNT; ++i)
	{
		page_info &page = globals.pages[i];
		// In a texture array each page is a layer of its own and starts at 0, 0. Otherwise pages
		// lie row by row in one texture: with 4 to a row, page 6 would sit in column 2 of row 1.
		page.x = cache_in_texture_array ? 0 : int16_t((i % PAGE_X_COUNT) * PAGE_TEXELS);
		page.y = cache_in_texture_array ? 0 : int16_t((i / PAGE_X_COUNT) * PAGE_TEXELS);
		page.tile = NONE;
		page.mark = false;
	}
	// The mode changes last, once the tiles and pages are ready for use.
	globals.global_maps_mode = _maps_mode_tiles;
	return true;
}

// May be called with no cache, since freeing null does nothing. The mode goes back to volatile, so
// overlays and updates stop using the freed tiles.
void dispose_tile_cache_from_old_map(void)
{
	auto &globals = landscape_maps_globals;
	free(globals.tiles);
	globals.tiles = nullptr;
	globals.tile_count = 0;
	globals.global_maps_mode = _maps_mode_volatile;
}

mesh_tile *get_mesh_tiles(int32_t *count)
{
	if (count) *count = landscape_maps_globals.tile_count;
	return landscape_maps_globals.tiles;
}

const page_info *get_tile_pages(void)
{
	return landscape_maps_globals.pages;
}

// Empties the overlay lists of the tiles in view. It has to run before a frame's overlays are
// added, or it would drop them. The list nodes are not freed here.
void prepare_tile_cache(mesh_region *region)
{
	auto &globals = landscape_maps_globals;
	if (!region || !globals.tiles) return;
	for (int16_t i = 0; i < region->tile_coverage_list_size; ++i)
	{
		int32_t index = region->tile_coverage_list[i];
		if (index >= globals.tile_count) continue;
		globals.tiles[index].light_map_overlays = nullptr;
		globals.tiles[index].shadow_map_overlays = nullptr;
	}
}

void cache_tiles_for_region(mesh_region *region, bool flush)
{
	auto &globals = landscape_maps_globals;
	// One extra entry keeps the request above zero when no tile is covered. The list is made ahead
	// of the tile test, so a caller finds an empty list and not a stale one.
	region->dirty_tile_list = render_new<uint16_t>(size_t(region->tile_coverage_list_size) + 1);
	region->dirty_tile_list_size = 0;
	if (!globals.tiles) return;
	// A flush makes all tiles forget their pages, so those in view are placed again and listed as
	// dirty, which has their textures rebuilt.
	if (flush)
		for (int32_t i = 0; i < globals.tile_count; ++i) globals.tiles[i].page = NO_TILE_PAGE;

	// The first pass marks the pages that still hold a tile in view. This must be complete before
	// the second pass gives out pages, or a page could be taken from a tile later in the list.
	for (page_info &page : globals.pages) page.mark = false;
	for (int16_t i = 0; i < region->tile_coverage_list_size; ++i)
	{
		int32_t index = region->tile_coverage_list[i];
		if (index >= globals.tile_count) continue;
		mesh_tile &tile = globals.tiles[index];
		// The page number alone is not enough, since another tile may have taken the page. A tile
		// that found no page last time also loses that mark here and gets a new try.
		if (tile.page >= 0 && globals.pages[tile.page].tile == index) globals.pages[tile.page].mark = true;
		else tile.page = NO_TILE_PAGE;
	}

	int32_t last_page = -1;
	for (int16_t i = 0; i < region->tile_coverage_list_size; ++i)
	{
		int32_t index = region->tile_coverage_list[i];
		if (index >= globals.tile_count) continue;
		mesh_tile &tile = globals.tiles[index];
		// Tiles that kept their page are still up to date and stay off the dirty list. A tile
		// listed twice is also passed over the second time.
		if (tile.page >= 0) continue;
		// The search goes on from the last page given out, as those before it are all taken. With
		// pages 0 and 2 marked, the first tile gets page 1 and the next gets 3.
		int32_t page = last_page + 1;
		while (page < PAGE_COUNT && globals.pages[page].mark) ++page;
		// With more tiles in view than pages, the rest carry NO_TILE_PAGE_AVAILABLE and are not
		// listed as dirty.
		if (page >= PAGE_COUNT)
		{
			tile.page = NO_TILE_PAGE_AVAILABLE;
			continue;
		}
		page_info &info = globals.pages[page];
		info.mark = true;
		info.tile = int16_t(index);
		tile.page = int16_t(page);
		tile.page_x = info.x;
		tile.page_y = info.y;
		// Added to a map cell, the offset gives its cell in the texture, the 1 stepping over the
		// border. For a page at x 256 and a tile at cell 60 it is 32 - 60 + 1 = -27, so cell 60
		// lands at 33, one in from the page's edge at 32.
		tile.u_off = int16_t(info.x / CELL_TEXELS - tile.mesh_x + 1);
		tile.v_off = int16_t(info.y / CELL_TEXELS - tile.mesh_y + 1);
		region->dirty_tile_list[region->dirty_tile_list_size++] = uint16_t(index);
		last_page = page;
	}
}

// ---------------------------------------------------------------- hardware texels

bool initialize_cmap_shading_tables_for_new_map(void)
{
	auto &globals = landscape_maps_globals;
	// Frees the last map's tables first, so a second call does not leak them.
	dispose_cmap_shading_tables_from_old_map();
	const mesh_header *header = get_mesh_header();
	// A table is fetched just when there is a header, so the header fields read further down are
	// reached with a valid header.
	const color_table *table = header && header->landscape_collection_index != NONE ? get_color_table(header->landscape_collection_index) : nullptr;
	globals.shade16 = static_cast<uint16_t *>(calloc(SHADING_TABLES16 * 256, sizeof(uint16_t)));
	globals.shade32 = static_cast<uint32_t *>(calloc(SHADING_TABLES32 * 256, sizeof(uint32_t)));
	globals.shade32_unblended = static_cast<uint32_t *>(calloc(256, sizeof(uint32_t)));
	// The three tables come as a set: if one fails, all are freed, and write_texel then refuses
	// each mode.
	if (!globals.shade16 || !globals.shade32 || !globals.shade32_unblended)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for the colormap shading table",
			int(SHADING_TABLES16 * 256 * sizeof(uint16_t) + SHADING_TABLES32 * 256 * sizeof(uint32_t) + 256 * sizeof(uint32_t)));
		dispose_cmap_shading_tables_from_old_map();
		return false;
	}
	// A map without a colour table is no failure. The tables stay zeroed.
	if (!table) return true;
	build_colored_shading_table(16, _16bit_565_encoding, SHADING_TABLES16, table, globals.shade16, header->dark_fraction,
		&header->dark_color, header->transition_point, header->light_fraction, &header->light_color);
	build_colored_shading_table(32, _32bit_encoding, SHADING_TABLES32, table, globals.shade32, header->dark_fraction, &header->dark_color,
		header->transition_point, header->light_fraction, &header->light_color);
	// A colour table with fewer than 256 entries leaves the remaining indices at zero.
	for (int32_t i = 0; i < 256 && i < table->color_count; ++i)
	{
		const rgb_color &color = table->colors[i];
		// Keeps the high byte of each component: red 0xFFFF, green 0x8000 and blue 0 give
		// 0xFF8000. The top byte is left free for the shadow value that write_texel puts there.
		globals.shade32_unblended[i] = (uint32_t(color.red >> 8) << 16) | (uint32_t(color.green >> 8) << 8) | uint32_t(color.blue >> 8);
	}
	return true;
}

void dispose_cmap_shading_tables_from_old_map(void)
{
	auto &globals = landscape_maps_globals;
	free(globals.shade16);
	free(globals.shade32);
	free(globals.shade32_unblended);
	globals.shade16 = nullptr;
	globals.shade32 = nullptr;
	globals.shade32_unblended = nullptr;
}

const uint16_t *get_cmap_shade16(void) { return landscape_maps_globals.shade16; }
const uint32_t *get_cmap_shade32(void) { return landscape_maps_globals.shade32; }
const uint32_t *get_cmap_shade32_unblended(void) { return landscape_maps_globals.shade32_unblended; }

// One texel of the given mode from a colour index and a shadow value.
static bool write_texel(void *destination, size_t index, uint8_t color, uint8_t shadow, int16_t mode)
{
	const auto &globals = landscape_maps_globals;
	switch (mode)
	{
	case _texel_mode_shade16:
		if (!globals.shade16) return false;
		// The 16-bit tables have one level for every four shadow values, so shadow 200 with colour
		// 10 reads entry 50 * 256 + 10 = 12810.
		static_cast<uint16_t *>(destination)[index] = globals.shade16[(shadow >> 2) * 256 + color];
		return true;
	case _texel_mode_shade32:
		if (!globals.shade32) return false;
		// Here each shadow value has its own level of 256 colours: shadow 200 with colour 10 reads
		// entry 200 * 256 + 10 = 51210.
		static_cast<uint32_t *>(destination)[index] = globals.shade32[shadow * 256 + color];
		return true;
	case _texel_mode_shade32_unblended:
		if (!globals.shade32_unblended) return false;
		// The shadow is not applied but travels in the top byte: shadow 200 over 0xFF8000 gives
		// 0xC8FF8000.
		static_cast<uint32_t *>(destination)[index] = (uint32_t(shadow) << 24) | globals.shade32_unblended[color];
		return true;
	}
	return false;
}

static bool texel_mode_is_known(int16_t mode)
{
	if (mode == _texel_mode_shade16 || mode == _texel_mode_shade32 || mode == _texel_mode_shade32_unblended) return true;
	vhalt();
	return false;
}

// Gathers the page's shadow bytes, paints the tile's overlays on them, then joins them with the
// colours. The stride counts texels, not bytes, as write_texel indexes by texel.
void build_mesh_tile_texture(const mesh_tile *tile, void *destination, int32_t stride, int16_t mode)
{
	if (!tile || !destination || !texel_mode_is_known(mode)) return;
	uint8_t shadow[PAGE_TEXELS * PAGE_TEXELS] = {};
	// The page starts one cell up and left of the tile to take in the border. For the tile at the
	// map's corner this is -8, and the loops skip the cells that lie off the map.
	const int32_t texel_x0 = tile->x - CELL_TEXELS, texel_y0 = tile->y - CELL_TEXELS;
	const int32_t texel_width = get_mesh_width() * CELL_TEXELS, texel_height = get_mesh_height_in_cells() * CELL_TEXELS;
	// gathered in blocks of 8 x 8 texels (one cell)
	for (int32_t by = 0; by < PAGE_TEXELS; by += CELL_TEXELS)
		for (int32_t bx = 0; bx < PAGE_TEXELS; bx += CELL_TEXELS)
		{
			const int32_t mx = texel_x0 + bx, my = texel_y0 + by;
			if (mx < 0 || my < 0 || mx >= texel_width || my >= texel_height) continue;
			// Blocks start on whole cells, so one block does not cross from one submesh bitmap
			// into the next and a single lookup serves all its rows.
			const bitmap_data *source = submesh_bitmap(mx / SUBMESH_TEXELS, my / SUBMESH_TEXELS, 1);
			if (!source) continue;
			for (int32_t row = 0; row < CELL_TEXELS; ++row)
				memcpy(&shadow[(by + row) * PAGE_TEXELS + bx], source->row_addresses[(my % SUBMESH_TEXELS) + row] + (mx % SUBMESH_TEXELS),
					CELL_TEXELS);
		}
	// The same corner as texel_x0 and texel_y0, in world units. The two must agree, or overlays
	// would shift against the ground.
	const int32_t origin_x = (tile->mesh_x - 1) * WORLD_ONE, origin_y = (tile->mesh_y - 1) * WORLD_ONE;
	paint_overlay_list(shadow, PAGE_TEXELS, tile->shadow_map_overlays, origin_x, origin_y);
	paint_overlay_list(shadow, PAGE_TEXELS, tile->light_map_overlays, origin_x, origin_y);
	for (int32_t by = 0; by < PAGE_TEXELS; by += CELL_TEXELS)
		for (int32_t bx = 0; bx < PAGE_TEXELS; bx += CELL_TEXELS)
		{
			const int32_t mx = texel_x0 + bx, my = texel_y0 + by;
			if (mx < 0 || my < 0 || mx >= texel_width || my >= texel_height) continue;
			const bitmap_data *source = submesh_bitmap(mx / SUBMESH_TEXELS, my / SUBMESH_TEXELS, 0);
			// Without colours the block is left as the caller passed it in, so a caller that
			// reuses a buffer sees its old texels there.
			if (!source) continue;
			for (int32_t row = 0; row < CELL_TEXELS; ++row)
			{
				const uint8_t *colors = source->row_addresses[(my % SUBMESH_TEXELS) + row] + (mx % SUBMESH_TEXELS);
				for (int32_t column = 0; column < CELL_TEXELS; ++column)
					write_texel(destination, size_t(by + row) * size_t(stride) + size_t(bx + column), colors[column],
						shadow[(by + row) * PAGE_TEXELS + bx + column], mode);
			}
		}
}

void build_volatile_chunk_texture(void *destination, int32_t x0, int32_t y0, int32_t width, int32_t source_x0, int32_t source_y0,
	int16_t mode)
{
	const uint8_t *color = get_volatile_color_map(), *shadow = get_volatile_shadow_map();
	if (!destination || !color || !shadow || !texel_mode_is_known(mode)) return;
	const int32_t side = int32_t(VOLATILE_CHUNK_CELLS) * int32_t(CELL_TEXELS); // 64
	// This guards the source side alone. The caller must make sure that the destination has room
	// for 64 x 64 texels at x0, y0 with `width` texels to a row.
	if (source_x0 < 0 || source_y0 < 0 || source_x0 + side > VOLATILE_MAP_WIDTH || source_y0 + side > VOLATILE_MAP_WIDTH) return;
	for (int32_t row = 0; row < side; ++row)
		for (int32_t column = 0; column < side; ++column)
		{
			const size_t source = size_t(source_y0 + row) * VOLATILE_MAP_WIDTH + size_t(source_x0 + column);
			write_texel(destination, size_t(y0 + row) * size_t(width) + size_t(x0 + column), color[source], shadow[source], mode);
		}
}

// ---------------------------------------------------------------- permanent overlays

bool permanent_overlay_texel_is_media(const int16_t *positions, int32_t x, int32_t row_width)
{
	bool media = false;
	for (const int16_t *position = positions; *position <= x && *position < row_width; ++position) media = !media;
	return media;
}

// Stamps one picture and its shadow into the landscape's own bitmaps, skipping media. The result
// is true when at least one texel was written. The volatile maps and tile pages are not touched
// and show the change when next copied from those bitmaps.
bool renderer_rasterize_permanent_overlay(const permanent_overlay_data *overlay)
{
	const mesh_header *header = get_mesh_header();
	if (!header || header->landscape_collection_index == NONE) return false;
	const uint8_t *blend_table = get_color_map_blend_table();
	if (!blend_table)
	{
		log_message(VAEL_HERE, "assert: %s", "volatile_color_map_blend_table");
		return false;
	}
	// Row 0 stands for the whole coverage table: without it there is no telling land from media,
	// so nothing is painted.
	if (!mesh_media_coverage_row(0))
	{
		log_message(VAEL_HERE, "assert: %s", "media_coverage_row_addresses");
		return false;
	}
	const int16_t collection = overlay->collection_index, sequence_index = overlay->sequence_index;
	sequence_data *sequence = get_sequence(collection, sequence_index);
	if (!sequence || sequence->frames_per_view <= 0 || sequence->number_of_views <= 0) return false;
	// The unsigned cast keeps a negative index from giving a negative frame: -1 becomes 65535,
	// which with 4 frames picks frame 3.
	const int16_t frame = int16_t((uint16_t(overlay->index)) % uint16_t(sequence->frames_per_view));
	const int16_t view = int16_t((uint16_t(overlay->index)) % uint16_t(sequence->number_of_views));
	const int16_t instance_index = get_sequence_frame_instance_index(collection, sequence_index, frame, view);
	const bitmap_instance_data *instance = instance_index == NONE ? nullptr : get_bitmap_instance(collection, instance_index);
	const sequence_frame_data *frame_data = get_sequence_frame(sequence, collection, sequence_index, frame);
	const shadow_map_data *shadow_map = frame_data && frame_data->shadow_map_index != NONE ? get_shadow_map(collection, frame_data->shadow_map_index) : nullptr;
	if (!instance || !shadow_map) return false;
	bitmap_data *color_bitmap = get_bitmap(collection, instance->bitmap_index);
	const bitmap_data *shadow_bitmap = get_bitmap(collection, shadow_map->bitmap_index);
	// One pair of coordinates reads both bitmaps below, so their sizes have to match.
	if (!color_bitmap || !shadow_bitmap || color_bitmap->width != shadow_bitmap->width || color_bitmap->height != shadow_bitmap->height) return false;
	if (color_bitmap->encoding != _8bit_encoding || shadow_bitmap->encoding != _8bit_encoding
		|| (color_bitmap->flags & _no_row_address_table_flag) || (shadow_bitmap->flags & _no_row_address_table_flag))
		return false;

	// The picture's colours are mapped to the landscape's table in place, once. The flag prevents
	// a second pass, which would map indices that are already converted.
	if (!(color_bitmap->flags & _postprocessed_bitmap_flag))
	{
		const color_table *from = get_color_table(collection), *to = get_color_table(header->landscape_collection_index);
		if (from && to) remap_bitmap(color_bitmap, from, to);
		color_bitmap->flags = int16_t(color_bitmap->flags | _postprocessed_bitmap_flag);
	}
	// Both values are drawn before the clip test, so an overlay that falls outside the map still
	// uses up two random numbers.
	const bool mirror_x = local_random() & 1, mirror_y = local_random() & 1;

	// The registration point is the texel of the picture that lands on the origin, so left and top
	// can be negative near the map's edge.
	const int32_t left = overlay->origin.x - instance->registration_point.x, top = overlay->origin.y - instance->registration_point.y;
	const int32_t width = color_bitmap->width, height = color_bitmap->height;
	const int32_t texel_width = get_mesh_width() * CELL_TEXELS, texel_height = get_mesh_height_in_cells() * CELL_TEXELS;
	// clipped to the map (the overlay may start off it or reach past it)
	const int32_t x_begin = std::max(left, 0), x_end = std::min(left + width, texel_width);
	const int32_t y_begin = std::max(top, 0), y_end = std::min(top + height, texel_height);
	if (x_begin >= x_end || y_begin >= y_end) return false;
	// the submesh holding the top-left texel and those right, below-right and below it
	const int32_t first_submesh_x = x_begin / SUBMESH_TEXELS, first_submesh_y = y_begin / SUBMESH_TEXELS;
	bool painted = false;
	// Two submeshes each way cover 512 texels, enough for a picture up to 257 wide or high from
	// any starting texel.
	for (int32_t sy = first_submesh_y; sy <= first_submesh_y + 1; ++sy)
		for (int32_t sx = first_submesh_x; sx <= first_submesh_x + 1; ++sx)
		{
			bitmap_data *color_map = submesh_bitmap(sx, sy, 0), *shadow_texels = submesh_bitmap(sx, sy, 1);
			const int32_t cx0 = std::max(x_begin, sx * SUBMESH_TEXELS), cx1 = std::min(x_end, (sx + 1) * SUBMESH_TEXELS);
			const int32_t cy0 = std::max(y_begin, sy * SUBMESH_TEXELS), cy1 = std::min(y_end, (sy + 1) * SUBMESH_TEXELS);
			// Tested before the missing map below: a neighbour past the map's edge has no bitmaps
			// but also no texels to paint, and must not end the loop early.
			if (cx0 >= cx1 || cy0 >= cy1) continue;
			if (!color_map || !shadow_texels) return painted; // a missing map ends the painting
			for (int32_t y = cy0; y < cy1; ++y)
			{
				const int16_t *positions = mesh_media_coverage_row(y);
				if (!positions) continue;
				// Mirroring counts from the far edge of the whole picture, not of the clipped
				// part: in a picture 32 high, row 0 reads row 31.
				const int32_t oy = mirror_y ? height - 1 - (y - top) : y - top;
				const uint8_t *overlay_colors = color_bitmap->row_addresses[oy];
				const uint8_t *overlay_shadows = shadow_bitmap->row_addresses[oy];
				uint8_t *colors = color_map->row_addresses[y - sy * SUBMESH_TEXELS];
				uint8_t *shadows = shadow_texels->row_addresses[y - sy * SUBMESH_TEXELS];
				for (int32_t x = cx0; x < cx1; ++x)
				{
					if (permanent_overlay_texel_is_media(positions, x, texel_width)) continue;
					const int32_t ox = mirror_x ? width - 1 - (x - left) : x - left;
					const int32_t column = x - sx * SUBMESH_TEXELS;
					// An overlay shadow of 128 takes 200 down to 127 * 200 / 256 = 99. Even a
					// shadow of 0 takes 200 to 199, because the factor is 255 over 256.
					shadows[column] = uint8_t((255 - overlay_shadows[ox]) * shadows[column] / 256);
					// Colour index 0 in the picture leaves the ground colour alone, though the
					// shadow above still applies. Other indices look up the blend with the
					// picture's colour as column and the ground's as row.
					if (overlay_colors[ox]) colors[column] = blend_table[overlay_colors[ox] + 256 * colors[column]];
					painted = true;
				}
			}
		}
	return painted;
}
