// render_sort: the frame's depth order and its surface categories.
//
// postprocess_scene runs once a frame after the scene is built: it sorts the
// whole surface list by its 32-bit depth keys (a stable three-pass radix
// sort, farthest first), relinks the list nearest first, and distributes the
// surfaces into eight categories, each an array running from its farthest
// surface to its nearest. The back ends then draw category by category
// through rasterize_surface_category, which can re-sort a category by its
// texture key (once a frame, on first request) and cut it into chunks of
// equal key.
//
// The category table is module state rewritten by every postprocess_scene;
// its arrays point into the render memory pool and are valid until the next
// frame resets it.
#pragma once

#include <cstdint>

#include "render_surfaces.h"

enum
{
	_surface_category_media,
	_surface_category_mesh,
	_surface_category_reflective_objects,
	_surface_category_opaque_objects,
	_surface_category_reflections,
	_surface_category_text_rectangles,
	_surface_category_translucent_objects,
	_surface_category_discarded,
	NUMBER_OF_SURFACE_CATEGORIES
};

struct surface_category
{
	const char *name;
	int32_t sort_offset; // byte offset of the 32-bit texture sort key in the surface, -1 for none
	uint32_t sort_mask;
	bool sorted;
	render_surface **surfaces; // farthest first
	uint32_t count;
};

surface_category *get_surface_category(int16_t index);

void postprocess_scene(view_data *view, render_surface_list *list);

// Hands a chunk of a category's surfaces to the back end.
typedef void (*rasterize_surfaces_proc)(void *context, render_surface **surfaces, int32_t count);
// With `sort` and a sort key: sorted by the key (once), chunks of equal key
// under user_mask (the category's mask when 0), each at most max_chunk_size
// long (at least one surface). Otherwise chunks of max_chunk_size in array
// order, or the whole array at once when max_chunk_size is below 1.
void rasterize_surface_category(void *context, surface_category *category, int32_t max_chunk_size, bool sort, uint32_t user_mask,
	rasterize_surfaces_proc rasterize);
void sort_surface_category(surface_category *category, uint32_t user_mask);
