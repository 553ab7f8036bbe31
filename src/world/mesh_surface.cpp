// mesh_surface: the painted surface of the landscape and its media effects.
//
// The colour and shadow maps are bitmaps 2s and 2s + 1 of the landscape
// collection (256 x 256 texels a submesh, 64 world units a texel). Stains
// and blood change them for the rest of the map; at map end the stained
// colour map may be saved as a BMP. All of this is local picture state,
// except the one lock-step draw of stain_mesh.
#include <vector>

#include "bitmaps.h"
#include "collections.h"
#include "errors.h"
#include "files.h"
#include "local_projectile_groups.h"
#include "mesh.h"
#include "mesh_private.h"
#include "recording_hooks.h"
#include "services_renderer.h"
#include "shading_tables.h"

#include "lockstep.h"

namespace {

// World points become texels in two steps: the high bits choose a submesh, and the remaining bits
// a row and column in that submesh's bitmaps, which are changed in place. Blood, shadow lookups
// and the saved picture reach the bitmaps through one checked lookup, while stains go to the
// overlay rasteriser. The landscape collection is read from the mesh header on each call, so
// nothing here holds a bitmap between maps. The media effects are separate: they walk a region of
// cells whenever a timer owned by the mesh module runs out.
enum
{
	// Darkening takes at most 6 + 7 = 13 from a texel of at least 41, so the result stays at 28 or
	// more and cannot wrap below zero.
	BLOOD_SHADOW_THRESHOLD = 40,
	BLOOD_SHADOW_DARKENING = 6,
	SUBMESH_WORLD_BITS = 14 // 32 cells of 512 units
};

constexpr const char *STAINED_MAPS_FOLDER = "stained_maps";

int16_t landscape_collection(void)
{
	const mesh_header *header = get_mesh_header();
	return header ? header->landscape_collection_index : int16_t(NONE);
}

// `which` is 0 for the colour map and 1 for the shadow map, so submesh 3 uses bitmaps 6 and 7.
// Callers must expect none.
bitmap_data *submesh_bitmap(int16_t submesh_index, int16_t which)
{
	const int16_t collection = landscape_collection();
	if (collection == NONE || submesh_index < 0 || submesh_index >= get_submesh_width() * get_submesh_height()) return nullptr;
	bitmap_data *bitmap = get_bitmap(collection, int16_t(2 * submesh_index + which));
	// Callers index 256 rows and columns, one byte a texel, with no checks of their own, so a
	// smaller, deeper or differently encoded bitmap is refused here.
	if (!bitmap || bitmap->width < SUBMESH_TEXTURE_WIDTH || bitmap->height < SUBMESH_TEXTURE_WIDTH || bitmap->logical_bit_depth != 8 || bitmap->encoding != _8bit_encoding) return nullptr;
	return bitmap;
}

// Turns the world point into map-wide texels, not submesh ones, and hands the overlay on. `index`
// is the caller's random number, which is what separates the shared stain from the local one.
void stain(int16_t collection_index, int16_t sequence_index, const world_point2d *point, uint16_t index)
{
	permanent_overlay_data overlay;
	overlay.collection_index = uint8_t(collection_index);
	overlay.sequence_index = uint8_t(sequence_index);
	overlay.index = int16_t(index);
	overlay.origin = point2d{int16_t(point->x >> TEXEL_WORLD_BITS), int16_t(point->y >> TEXEL_WORLD_BITS)};
	rasterize_permanent_overlay(&overlay);
}

} // namespace

uint8_t *get_submesh_color_map_base_address(int16_t submesh_index, bool)
{
	return get_submesh_bitmap_base_address(landscape_collection(), int16_t(2 * submesh_index));
}

uint8_t *get_submesh_shadow_map_base_address(int16_t submesh_index, bool)
{
	return get_submesh_bitmap_base_address(landscape_collection(), int16_t(2 * submesh_index + 1));
}

void *get_color_map_shading_table(void)
{
	const int16_t collection = landscape_collection();
	// Returning here keeps NONE from reaching the table lookups as a collection index.
	if (collection == NONE) return nullptr;
	// the mesh's own lighting table (the first tables may be tinting tables)
	const int16_t table = mesh_landscape_shading_table_index(collection);
	// A mesh that added no lighting table of its own falls back to table 0.
	return get_shading_table(collection, table == NONE ? 0 : table, NONE);
}

const uint8_t *get_color_map_blend_table(void)
{
	const int16_t collection = landscape_collection();
	return collection == NONE ? nullptr : get_blend_table(collection);
}

void stain_mesh(int16_t collection_index, int16_t sequence_index, const world_point2d *point)
{
	// The draw is part of the lock step even where nothing can be painted.
	const uint16_t index = vael_random();
	stain(collection_index, sequence_index, point, index);
}

// Takes its number from the local generator, so it may run on one machine alone without moving the
// lock-step sequence.
void local_stain_mesh(int16_t collection_index, int16_t sequence_index, const world_point2d *point)
{
	stain(collection_index, sequence_index, point, local_random());
}

// Recolours a single texel through the collection's remapping table and darkens its shadow. Points
// off the map, on media or without a colour bitmap are left alone.
void bloody_mesh(const world_point2d *point)
{
	const int16_t collection = landscape_collection();
	if (collection == NONE) return;
	const uint8_t *remapping = get_remapping_table(collection);
	if (!remapping) return;
	// The shifts below would turn a negative coordinate into a negative submesh, and the later
	// tests check only the upper bounds.
	if (point->x < 0 || point->y < 0) return;
	if (mesh_texture_pixel_is_media(point->x >> TEXEL_WORLD_BITS, point->y >> TEXEL_WORLD_BITS)) return;

	const int32_t submesh_x = point->x >> SUBMESH_WORLD_BITS, submesh_y = point->y >> SUBMESH_WORLD_BITS;
	if (submesh_x >= get_submesh_width() || submesh_y >= get_submesh_height()) return;
	const int16_t submesh = int16_t(submesh_x + get_submesh_width() * submesh_y);
	bitmap_data *color = submesh_bitmap(submesh, 0), *shadow = submesh_bitmap(submesh, 1);
	if (!color) return;
	// Example: x = 20000 lies in submesh column 1 (20000 >> 14) and at map texel 312 (20000 >> 6),
	// which is column 56 of that submesh.
	const int32_t row = (point->y >> TEXEL_WORLD_BITS) % SUBMESH_TEXTURE_WIDTH, column = (point->x >> TEXEL_WORLD_BITS) % SUBMESH_TEXTURE_WIDTH;
	uint8_t &texel = color->row_addresses[row][column];
	const uint8_t remapped = remapping[texel];
	// A texel that maps to itself ends the work before the shadow step, so repeated blood on such
	// a spot does not keep darkening it.
	if (remapped == texel) return;
	texel = remapped;
	if (shadow)
	{
		uint8_t &light = shadow->row_addresses[row][column];
		// The amount varies from 6 to 13 by a local draw, so shadow maps may differ between
		// machines.
		if (light > BLOOD_SHADOW_THRESHOLD) light = uint8_t(light - (BLOOD_SHADOW_DARKENING + (local_random() & 7)));
	}
}

// The pointer leads into the live shadow bitmap, so a write through it changes the map. None is
// returned off the map or when the bitmap fails the checks.
uint8_t *get_mesh_shadow_map_texel(const world_point2d *point)
{
	if (point->x < 0 || point->y < 0) return nullptr;
	const int32_t submesh_x = point->x >> SUBMESH_WORLD_BITS, submesh_y = point->y >> SUBMESH_WORLD_BITS;
	if (submesh_x >= get_submesh_width() || submesh_y >= get_submesh_height()) return nullptr;
	bitmap_data *shadow = submesh_bitmap(int16_t(submesh_x + get_submesh_width() * submesh_y), 1);
	if (!shadow) return nullptr;
	const int32_t row = (point->y >> TEXEL_WORLD_BITS) % SUBMESH_TEXTURE_WIDTH, column = (point->x >> TEXEL_WORLD_BITS) % SUBMESH_TEXTURE_WIDTH;
	return &shadow->row_addresses[row][column];
}

void save_color_map_to_file(void)
{
	const int16_t collection = landscape_collection();
	if (collection == NONE) return;
	file_reference folder;
	file_reference_create(&folder, _file_reference_application_relative);
	file_reference_add_directory(&folder, STAINED_MAPS_FOLDER);
	// The folder acts as the switch for this feature: it is not created here, and without it
	// nothing is saved.
	if (!file_exists(&folder)) return;

	const int16_t columns = get_submesh_width(), rows = get_submesh_height();
	bitmap_data *image = new_bitmap(int16_t(SUBMESH_TEXTURE_WIDTH * columns), int16_t(SUBMESH_TEXTURE_WIDTH * rows), 0, _8bit_encoding, 0);
	if (!image) return;
	// Submeshes without a usable colour map are skipped below, so their area keeps index 0 rather
	// than leftover memory.
	for (int16_t y = 0; y < image->height; ++y) memset(image->row_addresses[y], 0, size_t(image->width));
	for (int16_t row = 0; row < rows; ++row)
	{
		for (int16_t column = 0; column < columns; ++column)
		{
			const bitmap_data *color = submesh_bitmap(int16_t(column + row * columns), 0);
			if (!color) continue;
			for (int32_t y = 0; y < SUBMESH_TEXTURE_WIDTH; ++y)
			{
				// Each submesh lands at its own block: submesh column 2, row 1 starts at image
				// texel (512, 256).
				memcpy(image->row_addresses[row * SUBMESH_TEXTURE_WIDTH + y] + column * SUBMESH_TEXTURE_WIDTH, color->row_addresses[y],
					SUBMESH_TEXTURE_WIDTH);
			}
		}
	}
	for (int16_t y = 0; y < image->height; ++y)
	{
		uint8_t *line = image->row_addresses[y];
		// Mirrors each finished line left to right in place. This must follow the copying, since
		// it swaps across submesh borders.
		for (int32_t left = 0, right = image->width - 1; left < right; ++left, --right) std::swap(line[left], line[right]);
	}

	char name[TEMPORARY_BUFFER_SIZE];
	snprintf(name, sizeof(name), "stained map- %s.bmp", get_recording_time_string());
	if (write_bitmap_to_file_highlevel(image, get_color_table(collection), STAINED_MAPS_FOLDER, name))
	{
		log_message(VAEL_HERE, "Stained colormap saved to %s/%s", STAINED_MAPS_FOLDER, name);
	}
	dispose_pointer(image);
}

// Rows of the region run from x0 up to but not including x1. The early returns come before the
// timer is touched, so it stands still while there is no media, effect group or region.
void build_media_local_projectile_effects(int16_t game_ticks_elapsed, const mesh_visible_rows *region)
{
	media_definition *media = get_mesh_media_definition();
	if (!media || media->surface_effect_local_projectile_group == NONE || !region) return;
	int16_t &timer = *mesh_time_until_building_effects();
	timer = int16_t(timer - game_ticks_elapsed);
	// The round runs only once the timer is below zero: set to 10 and called once a tick, it fires
	// on the eleventh call. The starting value of -1 makes the first call of a map fire.
	if (timer >= 0) return;
	for (int16_t r = 0; r < region->row_count; ++r)
	{
		const int32_t y = region->y0 + r;
		for (int32_t x = region->x0[r]; x < region->x1[r]; ++x)
		{
			const mesh_cell *cell = get_mesh_cell(x, y);
			// Both triangles must be media, because the random position below can fall anywhere in
			// the cell.
			if ((cell->flags & _mesh_cell_has_media_triangle_flags) != _mesh_cell_has_media_triangle_flags) continue;
			for (int16_t attempt = 0; attempt < media->effects_per_cell; ++attempt)
			{
				// Each attempt draws for itself, so a cell gives between none and effects_per_cell
				// projectiles, and a higher density lets more through.
				if (local_random() >= media->surface_effect_density) continue;
				const world_distance px = x * WORLD_ONE + (local_random() & (WORLD_ONE - 1));
				const world_distance py = y * WORLD_ONE + (local_random() & (WORLD_ONE - 1));
				const world_point3d location = {px, py, cell->media_height};
				create_stationary_projectile(media->surface_effect_local_projectile_group, &location);
			}
		}
	}
	// The timer restarts from the full interval, so ticks by which it overran are dropped rather
	// than carried over.
	timer = media->time_between_building_effects;
}
