// render_sort: the frame's depth order and its surface categories (see the
// header).
#include "render_sort.h"

#include <cstddef>
#include <cstring>

#include "collections.h"
#include "errors.h"
#include "radix_sort.h"
#include "render_memory.h"

// The texture keys: the landscape's detail word (texture and detail key,
// bits 9-29) and the bitmap identifier, at the same place in every triangle.
static_assert(offsetof(render_triangle, bitmap_identifier) == offsetof(render_model_triangle, bitmap_identifier));
enum : uint32_t
{
	// The bits outside the mask (0-8, 30 and 31) play no part in sorting or chunking, so surfaces
	// that differ only there share a chunk.
	DETAIL_SORT_MASK = 0x3ffffe00, // bits 9-29
	IDENTIFIER_SORT_MASK = 0xffffffff
};

// Rewritten by every frame.
struct render_sort_globals
{
	surface_category categories[NUMBER_OF_SURFACE_CATEGORIES];
};

// Rows are found by position, so their order must follow the _surface_category_ enumeration in the
// header. An offset of -1 turns key sorting off for that category, which then stays in depth
// order.
static const surface_category surface_category_definitions[NUMBER_OF_SURFACE_CATEGORIES] = {
	{"Media", int32_t(offsetof(render_triangle, detail)), DETAIL_SORT_MASK, false, nullptr, 0},
	{"Mesh", int32_t(offsetof(render_triangle, detail)), DETAIL_SORT_MASK, false, nullptr, 0},
	{"Reflective Objects", int32_t(offsetof(render_triangle, bitmap_identifier)), IDENTIFIER_SORT_MASK, false, nullptr, 0},
	{"Opaque Objects", int32_t(offsetof(render_triangle, bitmap_identifier)), IDENTIFIER_SORT_MASK, false, nullptr, 0},
	{"Reflections", -1, 0, false, nullptr, 0},
	{"Text Rectangles", -1, 0, false, nullptr, 0},
	{"Translucent Objects", -1, 0, false, nullptr, 0},
	{"Discarded Surfaces", -1, 0, false, nullptr, 0},
};

// The working table starts as a copy of the definitions. postprocess_scene resets only surfaces,
// count and sorted, so names, offsets and masks stay as set here.
static render_sort_globals render_sort_globals = {{
	surface_category_definitions[0], surface_category_definitions[1], surface_category_definitions[2],
	surface_category_definitions[3], surface_category_definitions[4], surface_category_definitions[5],
	surface_category_definitions[6], surface_category_definitions[7],
}};

surface_category *get_surface_category(int16_t index)
{
	if (index < 0 || index >= NUMBER_OF_SURFACE_CATEGORIES) return nullptr;
	return &render_sort_globals.categories[index];
}

// A bitmap that cannot be found counts as opaque.
static bool bitmap_is_transparent(uint32_t identifier)
{
	const bitmap_data *bitmap = get_bitmap(bitmap_identifier_collection(identifier), bitmap_identifier_bitmap(identifier));
	return bitmap
		&& (bitmap->flags & (_bitmap_color_key_transparency_flag | _1bit_transparency_encoded_flag | _4bit_transparency_encoded_flag));
}

// The category of a surface, in the order of the tests (a model or object
// triangle with a transparent bitmap is marked transparent on the way).
static int16_t surface_category_of(render_surface *surface)
{
	uint16_t subtype = render_surface_subtype(surface);
	uint16_t flags = render_surface_flags(surface);
	// Mesh triangles are settled before the discarded flag is looked at, so that flag has no
	// effect on them.
	if (subtype == _surface_subtype_mesh_triangle)
		return (flags & _surface_media_flag) ? _surface_category_media : _surface_category_mesh;
	if (flags & _surface_discarded_flag) return _surface_category_discarded;
	if (flags & _surface_media_flag)
	{
		// The message does not stop the surface: it is still filed with the reflective objects.
		if (render_surface_type(surface) != _surface_type_triangle)
			log_message(VAEL_HERE, "vassert: %s - %s", "media surfaces must be triangles", "surface->type == _surface_type_triangle");
		return _surface_category_reflective_objects;
	}
	if (flags & _surface_reflection_flag) return _surface_category_reflections;
	// Reading a model triangle through render_triangle works because the static_assert above pins
	// bitmap_identifier to the same offset in both.
	if ((subtype == _surface_subtype_model_triangle || subtype == _surface_subtype_object_triangle) && !(flags & _surface_transparent_flag)
		&& bitmap_is_transparent(reinterpret_cast<render_triangle *>(surface)->bitmap_identifier))
	{
		render_surface_add_flags(surface, _surface_transparent_flag);
		flags = render_surface_flags(surface);
	}
	// Only model triangles can be opaque here. An object triangle with a fully opaque bitmap falls
	// through to the translucent category.
	if (subtype == _surface_subtype_model_triangle && !(flags & _surface_transparent_flag)) return _surface_category_opaque_objects;
	if (subtype == _surface_subtype_text_rectangle) return _surface_category_text_rectangles;
	return _surface_category_translucent_objects;
}

void postprocess_scene(view_data *, render_surface_list *list)
{
	surface_category *categories = render_sort_globals.categories;
	for (int16_t i = 0; i < NUMBER_OF_SURFACE_CATEGORIES; ++i)
	{
		// Cleared before the test for an empty list, so that a frame without surfaces does not
		// keep the pointers and counts of the frame before.
		categories[i].surfaces = nullptr;
		categories[i].count = 0;
		categories[i].sorted = false;
	}
	int32_t n = list->surface_count;
	if (n <= 0) return;

	// the surfaces in list order, their keys, radix scratch and the sorted order
	render_surface **surfaces = render_new<render_surface *>(size_t(n));
	uint32_t *scratch = static_cast<uint32_t *>(render_temporary((3 * size_t(n) + 1) * sizeof(uint32_t)));
	uint32_t *keys = scratch, *temp0 = scratch + n, *temp1 = scratch + 2 * size_t(n);
	int32_t i = 0;
	for (render_surface *surface = list->first_surface; surface && i < n; surface = surface->next_surface, ++i)
	{
		surfaces[i] = surface;
		keys[i] = surface->precise_z;
	}
	n = i; // a list shorter than its count sorts what it holds
	// The result holds indices into surfaces, farthest first, and lies in one of the two temporary
	// arrays.
	const uint32_t *order = fastradix(keys, temp0, temp1, n, MAXIMUM_RADIX_PASSES, radix_mode_indices);

	// relink nearest first: the walk goes farthest to nearest
	render_surface *farther = nullptr;
	// Each surface is put in front of the one linked before it: a sorted order A, B, C with A
	// farthest becomes the list C, B, A.
	for (int32_t k = 0; k < n; ++k)
	{
		render_surface *surface = surfaces[order[k]];
		surface->next_surface = farther;
		if (farther) farther->previous_surface = surface;
		farther = surface;
	}
	list->last_surface = surfaces[order[0]];
	list->first_surface = farther;
	farther->previous_surface = nullptr;

	// the categories: each surface's category (the keys are free again),
	// the runs' starts, each surface's place in its run in sorted order,
	// then the one pointer array permuted in place into those places
	for (int32_t k = 0; k < n; ++k)
	{
		// From here keys holds category numbers, indexed by list position and not by sorted
		// position.
		keys[k] = uint32_t(surface_category_of(surfaces[k]));
		categories[keys[k]].count++;
	}
	uint32_t run_start[NUMBER_OF_SURFACE_CATEGORIES], filled[NUMBER_OF_SURFACE_CATEGORIES] = {};
	uint32_t start = 0;
	for (int16_t c = 0; c < NUMBER_OF_SURFACE_CATEGORIES; ++c)
	{
		run_start[c] = start;
		start += categories[c].count;
	}
	// order still occupies one temporary array and is read below, so the places must go into the
	// other.
	uint32_t *place = order == temp1 ? temp0 : temp1;
	// Going through the sorted order fills each run farthest first. With surfaces 0 and 2 mesh, 1
	// media and the order 2, 1, 0, the media run starts at 0 and the mesh run at 1, which gives
	// place = {2, 0, 1}.
	for (int32_t k = 0; k < n; ++k)
	{
		uint32_t c = keys[order[k]];
		place[order[k]] = run_start[c] + filled[c]++;
	}
	for (uint32_t k = 0; k < uint32_t(n); ++k)
	{
		// Each swap brings one surface to its final place j and marks it settled, so the loop ends
		// after fewer than n swaps in total. For place = {2, 0, 1} two swaps leave surfaces 1, 2,
		// 0: the media one, then the mesh ones farthest first.
		while (place[k] != k)
		{
			uint32_t j = place[k];
			render_surface *surface = surfaces[j];
			surfaces[j] = surfaces[k];
			surfaces[k] = surface;
			place[k] = place[j];
			place[j] = j;
		}
	}
	for (int16_t c = 0; c < NUMBER_OF_SURFACE_CATEGORIES; ++c)
		categories[c].surfaces = categories[c].count ? surfaces + run_start[c] : nullptr;
}

static void sort_category_by_key(surface_category *category, uint32_t mask)
{
	if (category->count >= 2)
	{
		void **temp = static_cast<void **>(render_temporary(3 * size_t(category->count) * sizeof(void *)));
		radix_sort_struct_pointers2(reinterpret_cast<void **>(category->surfaces), temp, int32_t(category->count), category->sort_offset,
			mask, 1);
	}
	// Keeps the category from being sorted again until the next postprocess_scene clears the flag.
	category->sorted = true;
}

// A category is sorted at most once a frame, whatever the mask. A later call with another
// user_mask returns at once and leaves the first order in place.
void sort_surface_category(surface_category *category, uint32_t user_mask)
{
	if (category->sort_offset < 0 || category->sorted || category->count < 2) return;
	sort_category_by_key(category, user_mask ? user_mask : category->sort_mask);
}

// The key is copied out by byte offset, so one function serves every surface type without naming
// its field.
static uint32_t surface_sort_key(const render_surface *surface, int32_t offset)
{
	uint32_t key;
	memcpy(&key, reinterpret_cast<const uint8_t *>(surface) + offset, sizeof(key));
	return key;
}

void rasterize_surface_category(void *context, surface_category *category, int32_t max_chunk_size, bool sort, uint32_t user_mask,
	rasterize_surfaces_proc rasterize)
{
	// An empty category has a null surfaces pointer, so nothing below may touch it.
	if (!category->count) return;
	int32_t count = int32_t(category->count);
	render_surface **surfaces = category->surfaces;
	if (sort && category->sort_offset >= 0)
	{
		// The sort uses the category's own mask even when user_mask is given; user_mask only
		// decides which neighbours count as equal when chunks are cut.
		if (!category->sorted) sort_category_by_key(category, category->sort_mask);
		uint32_t mask = user_mask ? user_mask : category->sort_mask;
		// A limit of at least one makes every chunk advance start, so the loop ends.
		int32_t limit = max_chunk_size < 1 ? 1 : max_chunk_size;
		for (int32_t start = 0; start < count;)
		{
			uint32_t key = surface_sort_key(surfaces[start], category->sort_offset) & mask;
			// Only adjacent surfaces are joined. Keys A, A, A, B with a limit of 2 give chunks of
			// 2, 1 and 1.
			int32_t end = start + 1;
			while (end < count && end - start < limit && (surface_sort_key(surfaces[end], category->sort_offset) & mask) == key) ++end;
			rasterize(context, surfaces + start, end - start);
			start = end;
		}
		return;
	}
	// Without a key the array order, farthest first, is kept, which blending relies on.
	if (max_chunk_size < 1)
	{
		rasterize(context, surfaces, count);
		return;
	}
	// The last chunk takes what is left: 10 surfaces in chunks of 4 go out as 4, 4 and 2.
	for (int32_t start = 0; start < count; start += max_chunk_size)
		rasterize(context, surfaces + start, count - start < max_chunk_size ? count - start : max_chunk_size);
}
