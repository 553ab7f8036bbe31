// texture_cache: every texture the hardware renderer draws.
//
// One cache a map (`cache_singleton`), from the rasterizer's set-up to its
// release. A caller asks by descriptor (a bitmap identifier, or a bitmap,
// with a shading table and usage flags); the cache converts the bitmap into
// a texture encoding (texture_decoding.h) and hands it to the back end
// through three callbacks (new, update, delete), which answer the back
// end's handle. Items live in an unordered map keyed by {identifier,
// bitmap or its first row address, shading table} and on a least-recently-
// used list within a byte budget: every lookup moves its item to the front,
// room is made from the back. A texture bigger than the whole budget is
// still made once the list is empty.
//
// Preallocated textures (the hardware font, the landscape colour map, the
// detail textures) belong to their owners: made at once without purging,
// never evicted, updated on demand, but charged to the same budget; they
// are on their own list (`preallocated_textures`) and are disposed with the
// cache.
//
// Converted pixels go through one scratch buffer (524288 bytes reserved),
// so at most one converted texture exists at a time; bitmaps already in a
// texture encoding and without a border go to the back end uncopied.
//
// The cache's own invariants (its lists, a second cache, a row length that
// is not a whole number of pixels, a sprite stream without premultiplied
// alpha, a charged item without a handle) stop the program: they can only
// be broken by the program itself. A lookup of a sprite stream always gets
// a premultiplied texture (the stream decodes premultiplied), so plugin
// data never reach them.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitmaps.h"
#include "detail_maps.h"
#include "render_surfaces.h"
#include "shading_tables.h"

// Texture usage flags; the mipmap (16), anisotropic (32) and repeat (128)
// flags are detail_maps.h's, which names them for the shapes layer.
// (Constants, not enumerators, so that they combine with those without
// mixing enumerations.)
constexpr uint16_t _texture_premultiply_flag = 1;
constexpr uint16_t _texture_border_flag = 2; // a one-texel border around the bitmap
constexpr uint16_t _texture_client_pixels_flag = 4;
constexpr uint16_t _texture_clamp_to_border_flag = 8;
constexpr uint16_t _texture_untinted_flag = 64;
constexpr uint16_t _texture_lookup_by_pixels_flag = 256;

// Bitmap identifiers are render_surfaces.h's (build_bitmap_identifier and
// its accessors); permutation 7 is the untinted texture of every permutation.
enum : uint32_t
{
	BITMAP_IDENTIFIER_UNTINTED_PERMUTATION = 7
};

// The identifier with its permutation bits set to 7.
constexpr uint32_t untinted_bitmap_identifier(uint32_t identifier)
{
	return identifier | BITMAP_IDENTIFIER_PERMUTATION_MASK << BITMAP_IDENTIFIER_PERMUTATION_SHIFT;
}

// What a caller asks for.
struct cached_texture_descriptor
{
	uint32_t identifier;
	bitmap_data *bitmap; // none: found from the identifier
	const shading_table_header *shading_header;
	const void *shading_table;
	uint16_t usage_flags;
};

// The texture as the back end sees it.
struct cached_texture_data
{
	uintptr_t user_data; // the back end's handle; 0 when it failed
	void *pixels; // handed to the back end; none once it took them
	bitmap_data *bitmap; // none for an ephemeral preallocated texture
	const shading_table_header *shading_header;
	uint16_t adjusted_width, adjusted_height; // with the border
	uint16_t hardware_width, hardware_height; // allocated size
	uint16_t flags; // usage flags
	uint8_t encoding; // 6 to 11
	uint8_t mipmap_count;
	float u_texel, v_texel; // one bitmap pixel
	float u_bias, v_bias; // the bitmap's first pixel edge
	float u_scale, v_scale; // the bitmap's extent
	int32_t row_pixels; // row length of `pixels` in pixels when not the width, else 0
};

struct cache_key
{
	uint32_t bitmap_id;
	const void *bitmap; // or its first row address
	const void *shading_table;
};

struct cache_key_hash
{
	size_t operator()(const cache_key &key) const { return uint32_t(key.bitmap_id * 1664525u + 1013904223u); }
};

struct cache_key_equal
{
	bool operator()(const cache_key &a, const cache_key &b) const
	{
		return a.bitmap_id == b.bitmap_id && a.bitmap == b.bitmap && a.shading_table == b.shading_table;
	}
};

struct cache_value
{
	cache_key map_key;
	cache_value *prev, *next; // on the LRU list
	cached_texture_data texture;
	uint64_t memory_use; // bytes charged
	bool in_map; // false for a preallocated item
};

// The back end's callbacks: answer its handle, 0 for failure.
typedef uintptr_t (*texture_cache_new_item_proc)(void *user_context, bitmap_data *bitmap, cached_texture_data *texture);
typedef uintptr_t (*texture_cache_update_item_proc)(void *user_context, bitmap_data *bitmap, cached_texture_data *texture);
typedef void (*texture_cache_delete_item_proc)(void *user_context, uintptr_t handle);

// A doubly linked list through cache_value's prev and next, most recently
// used first. Its checks stop the program.
struct cache_lru_list
{
	cache_value *m_first = nullptr, *m_last = nullptr;
	int32_t count = 0;

	void push_front(cache_value *node);
	void remove(cache_value *node);
	void move_to_front(cache_value *node);
};

struct cache_items_map; // the unordered map, in the .cpp

struct cache
{
	void *user_context;
	bool _32bit_textures; // 4 bytes a texel, else 2
	bool npo2_textures;
	bool client_storage;
	uint64_t max_memory_size;
	uint64_t current_memory_size; // preallocated items included
	cache_lru_list cache_lru;
	cache_items_map *cache_items;
	std::vector<uint8_t> conversion_scratch;
	texture_cache_new_item_proc user_new_item;
	texture_cache_update_item_proc user_update_item;
	texture_cache_delete_item_proc user_delete_item;
	// Lookups that found their texture (changed or not), that made one, and
	// items purged to make room (benchmarks, tests).
	uint64_t hits, misses, evictions;

	uint64_t approximate_memory_use(const bitmap_data *bitmap, uint16_t usage_flags) const;
	// Deletes from the back until the delta fits; never `keep`.
	void purge_if_needed(int64_t required_memory_delta, const cache_value *keep = nullptr);
	void clear(void);
	void delete_cache_item(cache_value *item);
	void build_item_bitmap(cache_value *item, const cached_texture_descriptor *descriptor);
	bool initialize_cache_item(cache_value *item, cached_texture_descriptor *descriptor, bool preallocated);
	bool update_cache_item(cache_value *item, cached_texture_descriptor *descriptor, bool preallocated);
	cache_value *new_preallocated_item(cached_texture_descriptor *descriptor);
	cached_texture_data *lookup(cached_texture_descriptor *descriptor, bool insert_if_not_found);
	// How many items the map holds.
	size_t item_count(void) const;
};

extern cache *cache_singleton;

enum
{
	TEXTURE_CACHE_SCRATCH_RESERVE = 524288
};

// ---------------------------------------------------------------- preallocated textures

// Bitmap ownership: _bitmap_ownership_ephemeral (0, detail_maps.h) the
// bitmap only builds the texture and the record forgets it.
enum : int16_t
{
	_bitmap_ownership_by_api = 1, // the cache frees the bitmap with the texture
	_bitmap_ownership_by_user = 2 // the owner keeps and frees it; kept for updates
};

struct preallocated_texture
{
	uintptr_t user_data; // the handle
	cached_texture_data *texture;
	bitmap_data *bitmap;
	const void *shading_table;
	uint16_t usage_flags;
	uint8_t user_owned_bitmap; // the cache does not free the bitmap
	uint8_t user_owned_ptex; // the record belongs to the caller
	cache_value *cache_item;
	preallocated_texture *prev, *next;
};

// ---------------------------------------------------------------- the interface

// A cache that already exists stops the program ("!cache_singleton").
void initialize_texture_cache_for_new_map(void *user_context, bool _32bit_textures, bool npo2_textures, bool client_storage,
	uint64_t max_memory_size, texture_cache_new_item_proc user_new_item, texture_cache_update_item_proc user_update_item,
	texture_cache_delete_item_proc user_delete_item);
void dispose_texture_cache_from_old_map(void);

// None when the bitmap cannot be found or the back end refused it.
cached_texture_data *texture_cache_lookup(cached_texture_descriptor *descriptor);

// With `ptex` none a new record is allocated (freed at disposal); otherwise
// the caller's record is zeroed and used. Without a cache the record is
// made with no texture.
preallocated_texture *initialize_preallocated_texture(preallocated_texture *ptex, bitmap_data *bitmap, int16_t bitmap_ownership,
	const void *shading_table, uint16_t usage_flags);
// Rebuilds when forced or when the bitmap carries _bitmap_changed_flag.
void update_preallocated_texture(preallocated_texture *ptex, bool force);
void dispose_preallocated_texture(preallocated_texture *ptex);
// The first of the preallocated textures (in creation order), none when empty.
preallocated_texture *first_preallocated_texture(void);

// The conversion scratch buffer resized to `length` bytes (grown with zero
// bytes or cut); none without a cache.
uint8_t *texture_cache_scratch(size_t length);
