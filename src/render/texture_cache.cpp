// texture_cache: see texture_cache.h.
//
// Items of the map live in a Boost unordered map (its nodes never move, so
// the LRU list links them by pointer); preallocated items are single
// allocations outside the map and off the list. `current_memory_size`
// counts both; purging takes only from the list, so preallocated textures
// are never evicted, but the list shrinks to stay within what they leave.
//
// Order of a lookup: key → found (rebuilt first when its bitmap changed,
// after moving it to the front so that its own purge never evicts it) or
// made → moved to the front.

#include "texture_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <boost/unordered_map.hpp>

#include "collections.h"
#include "errors.h"
#include "texture_decoding.h"

// Turns bitmaps into textures held by a back end, which makes, updates and deletes them through
// three user callbacks. A lookup forms a key from its descriptor; a miss, or a hit on a changed
// bitmap, goes on to resolve the bitmap, estimate its cost, purge older items, build texels and
// hand them to a callback. Preallocated textures take the same build path without a key or a
// purge, and their records are chained on a list of their own. The texels a callback sees are
// borrowed from the source bitmap or from one shared scratch buffer, so their pointer is cleared
// right after the call. One cache exists at a time: it must be initialized before textures can be
// built and disposed before the next initialization.
struct cache_items_map
{
	boost::unordered_map<cache_key, cache_value, cache_key_hash, cache_key_equal> items;
};

cache *cache_singleton = nullptr;

namespace
{

// The list sits outside the cache, so a record can be linked while no cache exists; it then has no
// item until update_preallocated_texture builds one.
struct texture_cache_globals_data
{
	// For the run: the preallocated textures in creation order.
	preallocated_texture *first_preallocated, *last_preallocated;
} texture_cache_globals = {nullptr, nullptr};

// The cache's own invariants end the program: only the program breaks them.
[[noreturn]] void texture_cache_fatal(const char *file, int line, const char *text)
{
	// The text goes through "%s" because it is source code, not a format: the row check's text
	// holds "%bytes_per_pixel", which would otherwise be read as a conversion.
	error_message(_error_assertion_failure, file, line, "%s", text);
	exit(-1); // should the error manager be ignoring errors
}

// The expression form lets a check stand as a single statement, even as the body of an unbraced
// if. VAEL_HERE supplies both the file and the line argument.
#define texture_cache_check(expression, text) ((expression) ? (void)0 : texture_cache_fatal(VAEL_HERE, text))

bool bitmap_is_sprite_stream(const bitmap_data *bitmap)
{
	// The flag overrides the encoding here as it does in choose_texture_encoding: a flagged bitmap
	// has span rows and goes to the palette decoder, so it must not be marked as a stream.
	return bitmap->encoding == _r8g8b8a5h3_sprite_rle_bitmap_encoding && !(bitmap->flags & _1bit_transparency_encoded_flag);
}

// Fills a descriptor without a bitmap from its identifier; false when the
// bitmap cannot be found. A sprite stream decodes premultiplied, so its
// texture always says so.
bool fill_in_descriptor(cached_texture_descriptor *descriptor)
{
	// A descriptor that brings its own bitmap keeps the shading table and header it came with; the
	// collections are asked just for those known by identifier, and their answers then overwrite
	// both fields.
	if (!descriptor->bitmap)
	{
		const int16_t collection = bitmap_identifier_collection(descriptor->identifier);
		const int16_t color_table = bitmap_identifier_color_table(descriptor->identifier);
		descriptor->bitmap = get_bitmap(collection, bitmap_identifier_bitmap(descriptor->identifier));
		if (!descriptor->bitmap) return false;
		descriptor->shading_header = get_shading_table_header(collection, color_table);
		descriptor->shading_table = get_shading_table(collection, color_table, bitmap_identifier_permutation(descriptor->identifier));
	}
	// Runs for supplied bitmaps too, since build_item_bitmap checks for this flag before it
	// decodes a stream.
	if (bitmap_is_sprite_stream(descriptor->bitmap)) descriptor->usage_flags |= _texture_premultiply_flag;
	return true;
}

// How a source's pixels become texels.
enum texture_source_kind
{
	_source_as_is = 0, // handed to the back end as they are (or copied inside a border)
	_source_sprite_stream,
	_source_alpha_mask,
	_source_palette // decompress_and_copy_pixels
};

// The texture encoding of a source and how it is decoded. Span rows are
// palette rows whatever encoding the bitmap claims: only the palette
// decoder walks them.
int16_t choose_texture_encoding(const bitmap_data *bitmap, bool has_shading_table, bool _32bit_textures, texture_source_kind *kind)
{
	// The kind is set ahead of each test, so a return leaves behind the kind of the test that
	// matched. With 16-bit textures, an 8-bit bitmap with a shading table and the color key flag
	// falls through to the palette kind and gets 1555 with alpha; without a shading table it stops
	// earlier, as an alpha mask in 4444.
	const int16_t encoding = bitmap->encoding;
	const int16_t flags = bitmap->flags;
	*kind = _source_palette;
	if (!(flags & _1bit_transparency_encoded_flag))
	{
		*kind = _source_as_is;
		// The range test relies on the texture encodings being numbered consecutively from 1555 to
		// 888.
		if (encoding >= _16bit_xrgb_1555_texture_encoding && encoding <= _24bit_rgb_888_texture_encoding) return encoding;
		if (encoding == _16bit_555_encoding) return _16bit_xrgb_1555_texture_encoding;
		if (encoding == _32bit_encoding) return _32bit_xrgb_8888_texture_encoding;
		*kind = _source_sprite_stream;
		if (encoding == _r8g8b8a5h3_sprite_rle_bitmap_encoding) return _32bit_argb_8888_texture_encoding;
		*kind = _source_alpha_mask;
		if (encoding == _8bit_encoding && !has_shading_table)
			return _32bit_textures ? _32bit_argb_8888_texture_encoding : _16bit_argb_4444_texture_encoding;
		*kind = _source_palette;
	}
	if (flags & (_bitmap_color_key_transparency_flag | _1bit_transparency_encoded_flag | _4bit_transparency_encoded_flag |
			_bitmap_is_overlay_flag))
	{
		if (_32bit_textures) return _32bit_argb_8888_texture_encoding;
		// One alpha bit is enough for a color key or 1-bit transparency; 4-bit transparency and
		// overlays need the four bits of 4444.
		return (flags & (_4bit_transparency_encoded_flag | _bitmap_is_overlay_flag)) ? _16bit_argb_4444_texture_encoding
																						: _16bit_argb_1555_texture_encoding;
	}
	return _32bit_textures ? _32bit_xrgb_8888_texture_encoding : _16bit_xrgb_1555_texture_encoding;
}

// A bitmap's texture size on a device without non-power-of-two textures; a
// record made without its derived sizes (initialize_bitmap_data_lite) gets
// them from its own.
int32_t power_of_two_size(int16_t derived, int16_t own)
{
	return derived > 0 ? derived : next_highest_power_of_two(own);
}

void link_preallocated(preallocated_texture *ptex)
{
	ptex->prev = texture_cache_globals.last_preallocated;
	ptex->next = nullptr;
	if (ptex->prev) ptex->prev->next = ptex;
	else texture_cache_globals.first_preallocated = ptex;
	texture_cache_globals.last_preallocated = ptex;
}

void unlink_preallocated(preallocated_texture *ptex)
{
	// A null prev alone is ambiguous, as the head has one too. Without this test, a record that is
	// off the list would go on to overwrite the list's first and last pointers with its own nulls.
	if (!ptex->prev && texture_cache_globals.first_preallocated != ptex) return; // not on the list
	if (ptex->prev) ptex->prev->next = ptex->next;
	else texture_cache_globals.first_preallocated = ptex->next;
	if (ptex->next) ptex->next->prev = ptex->prev;
	else texture_cache_globals.last_preallocated = ptex->prev;
	ptex->prev = ptex->next = nullptr;
}

cached_texture_descriptor preallocated_descriptor(const preallocated_texture *ptex)
{
	cached_texture_descriptor descriptor;
	// The bitmap is given directly, so the identifier names nothing to fetch; it serves just to
	// carry the untinted mark to the back end's side of the descriptor.
	descriptor.identifier = (ptex->usage_flags & _texture_untinted_flag) ? untinted_bitmap_identifier(0) : 0;
	descriptor.bitmap = ptex->bitmap;
	descriptor.shading_header = nullptr;
	descriptor.shading_table = ptex->shading_table;
	descriptor.usage_flags = ptex->usage_flags;
	return descriptor;
}

// The record's three pointers follow its item (all none without one).
void follow_item(preallocated_texture *ptex, cache_value *item)
{
	// Must be called again after an update, because the callback may return a different user_data
	// and the record holds a copy of it.
	ptex->cache_item = item;
	ptex->texture = item ? &item->texture : nullptr;
	ptex->user_data = item ? item->texture.user_data : 0;
}

} // namespace

// ---------------------------------------------------------------- the LRU list

void cache_lru_list::push_front(cache_value *node)
{
	// The node must not be on the list already: its links are overwritten and the count goes up
	// regardless. move_to_front therefore removes it first.
	texture_cache_check(node != nullptr, "node != __null");
	texture_cache_check(nullptr == m_first || nullptr == m_first->prev, "__null == m_first || __null == m_first->prev");
	node->prev = nullptr;
	node->next = m_first;
	if (m_first) m_first->prev = node;
	else m_last = node;
	m_first = node;
	++count;
}

void cache_lru_list::remove(cache_value *node)
{
	// The node must be on the list. One with two null links is taken for the sole element, so
	// passing a stranger would empty the list.
	texture_cache_check(node != nullptr, "node != __null");
	if (node->prev) node->prev->next = node->next;
	else m_first = node->next;
	if (node->next) node->next->prev = node->prev;
	else m_last = node->prev;
	node->prev = node->next = nullptr;
	--count;
	texture_cache_check(nullptr == m_first || nullptr == m_first->prev, "__null == m_first || __null == m_first->prev");
	texture_cache_check(nullptr == m_last || nullptr == m_last->next, "__null == m_last || __null == m_last->next");
}

void cache_lru_list::move_to_front(cache_value *node)
{
	texture_cache_check(node != nullptr, "node != __null");
	// Besides saving work, this keeps repeated hits on the newest texture from touching the links.
	if (m_first == node) return;
	remove(node);
	push_front(node);
}

// ---------------------------------------------------------------- members of the cache

uint64_t cache::approximate_memory_use(const bitmap_data *bitmap, uint16_t usage_flags) const
{
	// Negative sizes are clamped before the cast, since -1 as an unsigned 64-bit number would be
	// enormous. This is an estimate: the border is not added, and the bytes per texel follow the
	// cache's setting, not the encoding chosen later. A 128 by 64 texture at 16 bits costs 16384
	// bytes, or 21845 with mipmaps.
	uint64_t texels = npo2_textures ? uint64_t(std::max<int16_t>(bitmap->width, 0)) * uint64_t(std::max<int16_t>(bitmap->height, 0))
									: uint64_t(power_of_two_size(bitmap->hardware_width, bitmap->width)) *
			uint64_t(power_of_two_size(bitmap->hardware_height, bitmap->height));
	uint64_t bytes = texels * (_32bit_textures ? 4 : 2);
	if (usage_flags & _texture_mipmaps_flag) bytes = bytes * 4 / 3;
	return bytes;
}

void cache::purge_if_needed(int64_t required_memory_delta, const cache_value *keep)
{
	// The sum is signed because a rebuild may shrink an item and pass a negative delta. Purging
	// stops when the list is empty or its tail is the kept item, so the total can still exceed the
	// maximum, and the new texture is built all the same.
	while (int64_t(current_memory_size) + required_memory_delta > int64_t(max_memory_size) && cache_lru.m_last &&
		cache_lru.m_last != keep)
	{
		delete_cache_item(cache_lru.m_last);
		++evictions;
	}
}

void cache::clear(void)
{
	while (cache_lru.m_last) delete_cache_item(cache_lru.m_last);
}

void cache::delete_cache_item(cache_value *item)
{
	// The back end lets go first, while the item still exists. A zero user_data means there is no
	// texture to delete, as after a failed update.
	if (item->texture.user_data) user_delete_item(user_context, item->texture.user_data);
	// Subtracts the cost recorded when the item was built, not a fresh estimate, so the total
	// stays balanced even if the bitmap has changed size since.
	current_memory_size -= item->memory_use;
	if (!item->in_map)
	{
		delete item;
		return;
	}
	// The item must leave the list before the map, as the erase destroys the node that holds its
	// links. The item pointer is dead afterwards.
	cache_lru.remove(item);
	cache_items->items.erase(item->map_key);
}

void cache::build_item_bitmap(cache_value *item, const cached_texture_descriptor *descriptor)
{
	cached_texture_data &texture = item->texture;
	bitmap_data *bitmap = descriptor->bitmap;
	const uint16_t usage_flags = descriptor->usage_flags;
	texture.bitmap = bitmap;
	texture.shading_header = descriptor->shading_header;
	texture.mipmap_count = 1;
	texture.row_pixels = 0;
	texture.pixels = nullptr;
	// This changes the source bitmap itself, and must come before the encoding is chosen: with the
	// overlay flag gone, a palette bitmap with no transparency flags gets an encoding without
	// alpha.
	if (bitmap->flags & _power_of_two_flag) bitmap->flags = int16_t(bitmap->flags & ~_bitmap_is_overlay_flag);

	texture_source_kind kind;
	const int16_t encoding = choose_texture_encoding(bitmap, descriptor->shading_table != nullptr, _32bit_textures, &kind);
	const int32_t depth = get_encoding_byte_depth(encoding);

	// Sizes.
	const int32_t width = std::max<int16_t>(bitmap->width, 0), height = std::max<int16_t>(bitmap->height, 0);
	const int32_t border = (usage_flags & _texture_border_flag) ? 1 : 0;
	// The border adds a texel on both sides, so a width of 62 becomes 64 and still fits a 64-texel
	// texture.
	const int32_t adjusted_width = width + 2 * border, adjusted_height = height + 2 * border;
	const int32_t hardware_width = npo2_textures ? adjusted_width : next_highest_power_of_two(adjusted_width);
	const int32_t hardware_height = npo2_textures ? adjusted_height : next_highest_power_of_two(adjusted_height);
	texture.adjusted_width = uint16_t(adjusted_width);
	texture.adjusted_height = uint16_t(adjusted_height);
	texture.hardware_width = uint16_t(hardware_width);
	texture.hardware_height = uint16_t(hardware_height);
	if (usage_flags & _texture_mipmaps_flag)
		texture.mipmap_count = uint8_t(texture.mipmap_count + find_first_one(std::max(hardware_width, hardware_height)));

	// Texture coordinates: half a texel outside the bitmap when its edge
	// texels are a border or clamped to one.
	float u_lo, v_lo, u_hi, v_hi;
	const float hw = float(hardware_width), hh = float(hardware_height);
	if (usage_flags & (_texture_border_flag | _texture_clamp_to_border_flag))
	{
		// With a border, width 62 in a 64-texel texture gives an offset of 1, u from 0.5/64 to
		// 63.5/64 and a scale of 63/64. With clamping alone, width 64 gives an offset of 0, u from
		// -0.5/64 to 64.5/64 and a scale of 65/64.
		const float ox = float((adjusted_width - width) / 2), oy = float((adjusted_height - height) / 2);
		u_lo = (ox - 0.5f) / hw;
		v_lo = (oy - 0.5f) / hh;
		u_hi = (float(width) + ox + 0.5f) / hw;
		v_hi = (float(height) + oy + 0.5f) / hh;
	}
	else
	{
		u_lo = v_lo = 0;
		// Padding up to a power of two is left out of the range: width 30 in a 32-texel texture
		// gives a scale of 0.9375.
		u_hi = float(width) / hw;
		v_hi = float(height) / hh;
	}
	texture.u_bias = u_lo;
	texture.v_bias = v_lo;
	texture.u_scale = u_hi - u_lo;
	texture.v_scale = v_hi - v_lo;
	// The zero test avoids a division by zero for an empty bitmap.
	texture.u_texel = width ? texture.u_scale / float(width) : 0;
	texture.v_texel = height ? texture.v_scale / float(height) : 0;
	texture.flags = usage_flags;
	texture.encoding = uint8_t(encoding);

	if (kind == _source_as_is && !border)
	{
		// No copy is made: the back end reads the bitmap's own rows, which must lie one after
		// another from the first row's address.
		texture.pixels = bitmap->row_addresses[0];
		if (bitmap->bytes_per_row != width * depth)
		{
			// Padded rows are described in whole pixels, so the row length must divide evenly. At
			// 2 bytes a pixel, width 100 with 208-byte rows gives a row_pixels of 104; tightly
			// packed rows leave it at 0.
			texture_cache_check(bitmap->bytes_per_row % depth == 0, "!(bitmap->bytes_per_row%bytes_per_pixel)");
			texture.row_pixels = bitmap->bytes_per_row / depth;
		}
		return;
	}

	const int32_t stride = adjusted_width * depth;
	uint8_t *pixels = texture_cache_scratch(size_t(stride) * size_t(adjusted_height) + 4);
	texture.pixels = pixels;
	if (!width || !height) return;
	// Skips the top border row and the left border texel. For an adjusted width of 64 at 2 bytes,
	// the stride is 128 and the bitmap starts 130 bytes in.
	uint8_t *origin = pixels + ptrdiff_t(border) * stride + border * depth;
	if (kind == _source_as_is)
	{
		// A texture-encoded source with a border: its rows inside a cleared ring.
		memset(pixels, 0, size_t(stride) * size_t(adjusted_height));
		if (!bitmap->row_addresses[0]) return;
		for (int32_t r = 0; r < height; ++r)
			memcpy(origin + ptrdiff_t(r) * stride, bitmap->row_addresses[0] + ptrdiff_t(r) * bitmap->bytes_per_row, size_t(width * depth));
	}
	else if (kind == _source_sprite_stream)
	{
		texture_cache_check(usage_flags & _texture_premultiply_flag, "usage_flags & _texture_premultiply_flag");
		// The scratch buffer may still hold an earlier conversion, so it is cleared before
		// decoding; texels the decoder leaves alone, the border among them, stay transparent
		// black.
		memset(pixels, 0, size_t(stride) * size_t(adjusted_height));
		decode_highres_sprite(bitmap, origin, stride, descriptor->shading_header);
	}
	else if (kind == _source_alpha_mask)
	{
		memset(pixels, 0, size_t(stride) * size_t(adjusted_height));
		copy_alpha_mask(bitmap, origin, encoding, stride);
	}
	else
	{
		const color_table *colors = (bitmap->flags & _bitmap_in_collection_flag) ? get_color_table(bitmap->collection_index) : nullptr;
		// Unlike the other decoders, this one receives the start of the buffer rather than the
		// origin, and is told about the border instead.
		decompress_and_copy_pixels(bitmap, colors, pixels, encoding, stride, descriptor->shading_table,
			(usage_flags & _texture_premultiply_flag) != 0, border != 0);
	}
}

bool cache::initialize_cache_item(cache_value *item, cached_texture_descriptor *descriptor, bool preallocated)
{
	if (!fill_in_descriptor(descriptor)) return false;
	const uint64_t cost = approximate_memory_use(descriptor->bitmap, descriptor->usage_flags);
	// Room is made before the callback creates the texture, so the old ones are gone first.
	// Evictions are not undone if creation then fails.
	if (!preallocated) purge_if_needed(int64_t(cost));
	build_item_bitmap(item, descriptor);
	item->texture.user_data = user_new_item(user_context, descriptor->bitmap, &item->texture);
	// The texels belong to the bitmap or to the scratch buffer, which the next conversion reuses,
	// so the pointer must not outlive the callback.
	item->texture.pixels = nullptr;
	if (!item->texture.user_data) return false;
	// Cleared after success alone: a bitmap whose texture failed stays marked as changed. Likewise
	// the cost is not yet charged on the failure return above, so callers can drop the item
	// without correcting the total.
	descriptor->bitmap->flags = int16_t(descriptor->bitmap->flags & ~_bitmap_changed_flag);
	item->memory_use = cost;
	current_memory_size += cost;
	return true;
}

bool cache::update_cache_item(cache_value *item, cached_texture_descriptor *descriptor, bool preallocated)
{
	// An item without a texture is one whose last update failed. Its cost was already taken off
	// the total, so it is built as if new.
	if (!item->texture.user_data)
	{
		texture_cache_check(!item->memory_use, "!item->memory_use");
		return initialize_cache_item(item, descriptor, preallocated);
	}
	if (!fill_in_descriptor(descriptor)) return false;
	const uint64_t cost = approximate_memory_use(descriptor->bitmap, descriptor->usage_flags);
	// A rebuilt item is at the list's front (lookup moved it): what purging
	// takes is older, and should it be the only item left, it stays.
	if (!preallocated) purge_if_needed(int64_t(cost) - int64_t(item->memory_use), item);
	build_item_bitmap(item, descriptor);
	item->texture.user_data = user_update_item(user_context, descriptor->bitmap, &item->texture);
	item->texture.pixels = nullptr;
	if (!item->texture.user_data)
	{
		// The item itself survives, with no texture and no cost. lookup then deletes it, while a
		// preallocated record keeps it for a later attempt.
		current_memory_size -= item->memory_use;
		item->memory_use = 0;
		return false;
	}
	descriptor->bitmap->flags = int16_t(descriptor->bitmap->flags & ~_bitmap_changed_flag);
	// Swaps the old cost for the new one. Going from 8192 to 32768 bytes raises the total by
	// 24576, the same difference the purge made room for.
	current_memory_size = current_memory_size + cost - item->memory_use;
	item->memory_use = cost;
	return true;
}

cache_value *cache::new_preallocated_item(cached_texture_descriptor *descriptor)
{
	if (!descriptor->bitmap) return nullptr; // identifier 0 names no bitmap of its own
	cache_value *item = new cache_value{};
	item->in_map = false;
	if (!initialize_cache_item(item, descriptor, true))
	{
		delete item;
		return nullptr;
	}
	return item;
}

cached_texture_data *cache::lookup(cached_texture_descriptor *descriptor, bool insert_if_not_found)
{
	// The key is taken before the descriptor is filled in, so a texture asked for by identifier
	// alone is filed under a null bitmap. Filling in writes to the caller's descriptor; one reused
	// for another lookup carries the bitmap it was given.
	cache_key key;
	key.bitmap_id = descriptor->identifier;
	// Keying by the first row's address lets separate bitmap records over the same pixels find one
	// texture.
	key.bitmap = descriptor->bitmap && (descriptor->usage_flags & _texture_lookup_by_pixels_flag)
		? static_cast<const void *>(descriptor->bitmap->row_addresses[0])
		: static_cast<const void *>(descriptor->bitmap);
	key.shading_table = descriptor->shading_table;

	auto found = cache_items->items.find(key);
	cache_value *item;
	if (found != cache_items->items.end())
	{
		++hits;
		item = &found->second;
		// A lookup by identifier alone does not fetch the bitmap on a hit, so a change to that
		// bitmap goes unnoticed here.
		if (descriptor->bitmap && (descriptor->bitmap->flags & _bitmap_changed_flag))
		{
			cache_lru.move_to_front(item);
			if (!update_cache_item(item, descriptor, false))
			{
				delete_cache_item(item);
				return nullptr;
			}
		}
	}
	else
	{
		if (!insert_if_not_found) return nullptr;
		++misses;
		// Built in a local and filed after success, so a failure leaves no trace in the map or on
		// the list. The callback therefore sees the address of this local, not that of the stored
		// copy lookup returns.
		cache_value value{};
		value.map_key = key;
		value.in_map = true;
		if (!initialize_cache_item(&value, descriptor, false)) return nullptr;
		item = &cache_items->items.emplace(key, value).first->second;
		cache_lru.push_front(item);
		return &item->texture;
	}
	cache_lru.move_to_front(item);
	return &item->texture;
}

size_t cache::item_count(void) const
{
	return cache_items->items.size();
}

// ---------------------------------------------------------------- the interface

void initialize_texture_cache_for_new_map(void *user_context, bool _32bit_textures, bool npo2_textures, bool client_storage,
	uint64_t max_memory_size, texture_cache_new_item_proc user_new_item, texture_cache_update_item_proc user_update_item,
	texture_cache_delete_item_proc user_delete_item)
{
	texture_cache_check(!cache_singleton, "!cache_singleton");
	// Value initialization starts the list pointers and counters from zero, unless the class sets
	// its own defaults.
	cache *c = new cache{};
	c->user_context = user_context;
	c->_32bit_textures = _32bit_textures;
	c->npo2_textures = npo2_textures;
	c->client_storage = client_storage;
	c->max_memory_size = max_memory_size;
	c->current_memory_size = 0;
	c->cache_items = new cache_items_map;
	c->conversion_scratch.reserve(TEXTURE_CACHE_SCRATCH_RESERVE);
	c->user_new_item = user_new_item;
	c->user_update_item = user_update_item;
	c->user_delete_item = user_delete_item;
	cache_singleton = c;
}

// Preallocated textures go first, while the cache still exists, because their items are released
// through it and clear does not reach them. The loop ends because disposing a record unlinks it
// and so advances the head.
void dispose_texture_cache_from_old_map(void)
{
	while (texture_cache_globals.first_preallocated) dispose_preallocated_texture(texture_cache_globals.first_preallocated);
	cache *c = cache_singleton;
	if (!c) return;
	c->clear();
	delete c->cache_items;
	delete c;
	cache_singleton = nullptr;
}

cached_texture_data *texture_cache_lookup(cached_texture_descriptor *descriptor)
{
	if (!cache_singleton || !descriptor) return nullptr;
	return cache_singleton->lookup(descriptor, true);
}

preallocated_texture *initialize_preallocated_texture(preallocated_texture *ptex, bitmap_data *bitmap, int16_t bitmap_ownership,
	const void *shading_table, uint16_t usage_flags)
{
	const bool callers = ptex != nullptr;
	if (!ptex)
	{
		ptex = static_cast<preallocated_texture *>(new_pointer(sizeof(preallocated_texture)));
		if (!ptex) return nullptr;
	}
	// A caller's record is wiped without being unlinked, so it must not still be on the list from
	// earlier use.
	memset(ptex, 0, sizeof(*ptex));
	link_preallocated(ptex);
	ptex->usage_flags = usage_flags;
	ptex->bitmap = bitmap;
	ptex->shading_table = shading_table;
	// Any ownership other than by_api leaves the bitmap to the caller; by_api has
	// dispose_preallocated_texture free it.
	ptex->user_owned_bitmap = bitmap_ownership != _bitmap_ownership_by_api;
	ptex->user_owned_ptex = callers;

	cached_texture_descriptor descriptor = preallocated_descriptor(ptex);
	// The record is returned even when no item could be made, so callers must look at its texture
	// pointer, not just at the result.
	follow_item(ptex, cache_singleton ? cache_singleton->new_preallocated_item(&descriptor) : nullptr);
	if (bitmap_ownership == _bitmap_ownership_ephemeral)
	{
		// An ephemeral bitmap may vanish after this call, so both references to it are dropped.
		// Later updates then do nothing, since they need the bitmap.
		ptex->bitmap = nullptr;
		if (ptex->cache_item) ptex->cache_item->texture.bitmap = nullptr;
	}
	return ptex;
}

void update_preallocated_texture(preallocated_texture *ptex, bool force)
{
	if (!ptex || !ptex->bitmap || !cache_singleton) return;
	if (!force && !(ptex->bitmap->flags & _bitmap_changed_flag)) return;
	cached_texture_descriptor descriptor = preallocated_descriptor(ptex);
	if (ptex->cache_item)
	{
		// The result is not needed: after a failure the item remains and follow_item copies its
		// zero user_data into the record.
		cache_singleton->update_cache_item(ptex->cache_item, &descriptor, true);
		follow_item(ptex, ptex->cache_item);
	}
	else
	{
		follow_item(ptex, cache_singleton->new_preallocated_item(&descriptor));
	}
}

void dispose_preallocated_texture(preallocated_texture *ptex)
{
	if (!ptex) return;
	// Comes before the bitmap is freed, so the back end deletes its texture while the source still
	// exists.
	if (ptex->cache_item && cache_singleton) cache_singleton->delete_cache_item(ptex->cache_item);
	ptex->cache_item = nullptr;
	if (!ptex->user_owned_bitmap && ptex->bitmap) dispose_pointer(ptex->bitmap);
	// Must precede the wipe or the release below, as the neighbors' links are repaired through
	// this record's own.
	unlink_preallocated(ptex);
	if (ptex->user_owned_ptex) memset(ptex, 0, sizeof(*ptex));
	else dispose_pointer(ptex);
}

preallocated_texture *first_preallocated_texture(void)
{
	return texture_cache_globals.first_preallocated;
}

uint8_t *texture_cache_scratch(size_t length)
{
	if (!cache_singleton) return nullptr;
	// Resizing may move the buffer, so a pointer from an earlier call must not be used after this
	// one. Old contents are kept, not cleared.
	cache_singleton->conversion_scratch.resize(length);
	return cache_singleton->conversion_scratch.data();
}
