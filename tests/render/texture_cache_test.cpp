// The texture cache without a GPU: the back end is three callbacks that
// record their calls and hand out numbered handles.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../foundation/core_test_support.h"
#include "../foundation/definitions_test_support.h"
#include "collection_builder.h"
#include "collections.h"
#include "shading_tables.h"
#include "texture_cache.h"
#include "texture_test_support.h"

namespace
{

// One global record of what the cache asked of its back end. Both fixtures replace it with a fresh
// one in SetUp, so counts, handles and refusals don't carry over from one test to the next.
struct recorded_calls
{
	int32_t news = 0, updates = 0;
	std::vector<uintptr_t> deleted;
	// Handles start above zero because a callback that returns 0 reports that it made no texture.
	uintptr_t next_handle = 100;
	bool refuse_new = false, refuse_update = false;
	cached_texture_data last{}; // as the back end saw it at its last new or update
	// Kept only for its address, which shows whether the cache passed the bitmap's own rows or a
	// converted copy. The texel beside it is read during the call, while the pixels are there to
	// read.
	const void *last_pixels = nullptr;
	uint32_t last_first_texel = 0;
} calls;

void record_texture(const cached_texture_data *texture)
{
	calls.last = *texture;
	calls.last_pixels = texture->pixels;
	calls.last_first_texel = 0;
	if (texture->pixels) memcpy(&calls.last_first_texel, texture->pixels, 4);
}

// A refused call still counts in news but uses up no handle, so the handles given out run 100,
// 101, 102 without gaps.
uintptr_t record_new(void *, bitmap_data *, cached_texture_data *texture)
{
	++calls.news;
	record_texture(texture);
	return calls.refuse_new ? 0 : calls.next_handle++;
}

// Gives back the handle the texture already has, so a rebuild keeps its handle. A texture whose
// handle is 0 can't gain one here, only through record_new.
uintptr_t record_update(void *, bitmap_data *, cached_texture_data *texture)
{
	++calls.updates;
	record_texture(texture);
	return calls.refuse_update ? 0 : texture->user_data;
}

// Handles are appended in the order of deletion, so the vector also shows which item was evicted
// first.
void record_delete(void *, uintptr_t handle)
{
	calls.deleted.push_back(handle);
}

// 1048576 bytes. Three textures of mipmapped_256 take 1048575 and just fit; a fourth forces an
// eviction.
constexpr uint64_t one_megabyte = 1 << 20;
// 256 x 256 x 4 is 262144 bytes; times 4 / 3 for the mipmaps gives 349525.33, cut to a whole
// number.
constexpr uint64_t mipmapped_256 = 349525; // 256 x 256 x 4 x 4 / 3

// With bytes_per_row 0 the row length is left to new_bitmap; a test passes its own length to get
// padded rows. The fill starts at row 0 and runs through all rows in one go, so it relies on them
// being contiguous.
owned_bitmap make_32bit_bitmap(int16_t width, int16_t height, int16_t bytes_per_row = 0)
{
	bitmap_data *bitmap = new_bitmap(width, height, bytes_per_row, _32bit_encoding, 0);
	if (bitmap) memset(bitmap->row_addresses[0], 0x40, size_t(bitmap->bytes_per_row) * size_t(height));
	return owned_bitmap(bitmap);
}

cached_texture_descriptor descriptor_of(bitmap_data *bitmap, uint16_t flags = 0, const void *shading_table = nullptr, uint32_t identifier = 0)
{
	return cached_texture_descriptor{identifier, bitmap, nullptr, shading_table, flags};
}

// The descriptor lives only for the call. Passing the same bitmap, flags and table again is how
// the tests ask for the same texture.
cached_texture_data *look_up(bitmap_data *bitmap, uint16_t flags = 0, const void *shading_table = nullptr)
{
	cached_texture_descriptor descriptor = descriptor_of(bitmap, flags, shading_table);
	return texture_cache_lookup(&descriptor);
}

// SetUp makes no cache: each test calls make_cache itself, because the budget, the depth and the
// support for other than power-of-two sizes differ between tests.
class texture_cache_test : public logged_test
{
protected:
	void SetUp() override
	{
		logged_test::SetUp();
		calls = recorded_calls();
	}

	void TearDown() override
	{
		// Also runs after tests that have already disposed of the cache themselves, so disposal
		// has to accept that there is none.
		dispose_texture_cache_from_old_map();
		logged_test::TearDown();
	}

	// Needs the previous cache to be gone: making a second one while cache_singleton is set stops
	// the program, as the last test of this fixture checks.
	static void make_cache(uint64_t budget, bool npo2 = true, bool _32bit = true)
	{
		initialize_texture_cache_for_new_map(nullptr, _32bit, npo2, false, budget, record_new, record_update, record_delete);
	}
};

} // namespace

// ---------------------------------------------------------------- the budget and the LRU

TEST_F(texture_cache_test, budget_evicts_the_least_recently_used)
{
	make_cache(one_megabyte);
	owned_bitmap a = make_32bit_bitmap(256, 256), b = make_32bit_bitmap(256, 256), c = make_32bit_bitmap(256, 256),
				 d = make_32bit_bitmap(256, 256);
	ASSERT_TRUE(a && b && c && d);
	EXPECT_EQ(cache_singleton->approximate_memory_use(a.get(), _texture_mipmaps_flag), mipmapped_256);
	// After the three look-ups the list runs c, b, a from front to back, and one byte of the
	// budget is left.
	cached_texture_data *ta = look_up(a.get(), _texture_mipmaps_flag);
	cached_texture_data *tb = look_up(b.get(), _texture_mipmaps_flag);
	ASSERT_TRUE(ta && tb && look_up(c.get(), _texture_mipmaps_flag));
	EXPECT_EQ(cache_singleton->current_memory_size, 3 * mipmapped_256);
	// Saved now because b's item is evicted below, after which tb must not be read.
	const uintptr_t b_handle = tb->user_data;
	// A again: the same texture, nothing made, now the most recent.
	EXPECT_EQ(look_up(a.get(), _texture_mipmaps_flag), ta);
	EXPECT_EQ(calls.news, 3);

	// Finding a again changed the order to a, c, b, so b is at the back and goes. One eviction
	// frees exactly what d needs, and the list becomes d, a, c.
	ASSERT_TRUE(look_up(d.get(), _texture_mipmaps_flag));
	EXPECT_EQ(calls.deleted, std::vector<uintptr_t>{b_handle});
	EXPECT_EQ(cache_singleton->current_memory_size, 3 * mipmapped_256);
	EXPECT_EQ(cache_singleton->item_count(), 3u);
	EXPECT_EQ(cache_singleton->cache_lru.m_first->texture.bitmap, d.get());
	EXPECT_EQ(cache_singleton->cache_lru.m_last->texture.bitmap, c.get());

	// A texture above the whole budget empties the list and is made anyway.
	owned_bitmap huge = make_32bit_bitmap(1024, 1024);
	ASSERT_TRUE(look_up(huge.get()));
	// b from before, plus the three items still on the list.
	EXPECT_EQ(calls.deleted.size(), 4u);
	EXPECT_EQ(cache_singleton->item_count(), 1u);
	// 1024 x 1024 x 4 bytes without mipmaps, four times the budget: the limit drives purging but
	// doesn't refuse a texture.
	EXPECT_EQ(cache_singleton->current_memory_size, uint64_t(4) << 20);
	// The counters: a, b, c, d and the huge one made; a found once; b, then a, c and d purged.
	EXPECT_EQ(cache_singleton->misses, 5u);
	EXPECT_EQ(cache_singleton->hits, 1u);
	EXPECT_EQ(cache_singleton->evictions, 4u);
}

TEST_F(texture_cache_test, preallocated_textures_are_charged_but_never_evicted)
{
	make_cache(one_megabyte);
	owned_bitmap font = make_32bit_bitmap(256, 256), a = make_32bit_bitmap(256, 256), b = make_32bit_bitmap(256, 256),
				 c = make_32bit_bitmap(256, 256);
	// The record belongs to the test here, so initialization returns its address. Passing a null
	// record, as further down, makes the cache allocate one.
	preallocated_texture font_texture;
	ASSERT_EQ(initialize_preallocated_texture(&font_texture, font.get(), _bitmap_ownership_by_user, nullptr, _texture_mipmaps_flag),
		&font_texture);
	ASSERT_NE(font_texture.user_data, 0u);
	EXPECT_EQ(font_texture.texture, &font_texture.cache_item->texture);
	EXPECT_EQ(cache_singleton->current_memory_size, mipmapped_256);
	// The font counts towards the memory in use but is not on the LRU list, and purging takes its
	// items from that list.
	EXPECT_EQ(cache_singleton->cache_lru.count, 0);

	look_up(a.get(), _texture_mipmaps_flag);
	look_up(b.get(), _texture_mipmaps_flag);
	// The font, a and b already take 1048575 bytes. The font is the oldest, but a is the oldest on
	// the list.
	look_up(c.get(), _texture_mipmaps_flag); // evicts a, not the font
	ASSERT_EQ(calls.deleted.size(), 1u);
	EXPECT_NE(calls.deleted[0], font_texture.user_data);
	EXPECT_EQ(cache_singleton->current_memory_size, 3 * mipmapped_256);

	// Updated only when forced or changed; the handle follows the item.
	update_preallocated_texture(&font_texture, false);
	EXPECT_EQ(calls.updates, 0);
	// The flag is a one-time request: the update rebuilds the texture and clears it, so a further
	// unforced call would do nothing.
	font->flags |= _bitmap_changed_flag;
	update_preallocated_texture(&font_texture, false);
	EXPECT_EQ(calls.updates, 1);
	EXPECT_FALSE(font->flags & _bitmap_changed_flag);

	// Made without purging, even past the budget.
	owned_bitmap big = make_32bit_bitmap(512, 512);
	// 512 x 512 x 4 is 1048576 bytes on top of the 1048575 in use, which makes 2097151, and still
	// nothing is deleted.
	preallocated_texture *made = initialize_preallocated_texture(nullptr, big.get(), _bitmap_ownership_by_user, nullptr, 0);
	ASSERT_TRUE(made && made->user_data);
	EXPECT_EQ(calls.deleted.size(), 1u);
	EXPECT_GT(cache_singleton->current_memory_size, cache_singleton->max_memory_size);

	// Disposal returns the charge; the caller's record is zeroed, the cache's freed.
	const uint64_t before = cache_singleton->current_memory_size;
	dispose_preallocated_texture(&font_texture);
	EXPECT_EQ(cache_singleton->current_memory_size, before - mipmapped_256);
	EXPECT_EQ(font_texture.bitmap, nullptr);
	EXPECT_EQ(first_preallocated_texture(), made);
	dispose_texture_cache_from_old_map();
	EXPECT_EQ(first_preallocated_texture(), nullptr);
	EXPECT_EQ(calls.deleted.size(), 5u); // a, the font, b, c and the big one
}

TEST_F(texture_cache_test, preallocated_ownerships)
{
	make_cache(one_megabyte);
	// Ephemeral: the record forgets the bitmap (its pixels may go at once) and never updates.
	owned_bitmap ephemeral = make_32bit_bitmap(8, 8);
	preallocated_texture *forgotten = initialize_preallocated_texture(nullptr, ephemeral.get(), _bitmap_ownership_ephemeral, nullptr, 0);
	ASSERT_TRUE(forgotten && forgotten->user_data);
	EXPECT_EQ(forgotten->bitmap, nullptr);
	EXPECT_EQ(forgotten->texture->bitmap, nullptr);
	// Freed before the forced update on purpose: with the bitmap pointer null there are no pixels
	// to rebuild from, so even force must not reach the back end.
	ephemeral.reset();
	update_preallocated_texture(forgotten, true);
	EXPECT_EQ(calls.updates, 0);

	// By the API: the cache frees the bitmap with the texture (the sanitizer
	// would report a leak or a second free).
	bitmap_data *given = new_bitmap(16, 16, 0, _32bit_encoding, 0);
	preallocated_texture *kept = initialize_preallocated_texture(nullptr, given, _bitmap_ownership_by_api, nullptr, 0);
	ASSERT_TRUE(kept && kept->user_data);
	EXPECT_EQ(kept->bitmap, given);

	// A failed rebuild leaves the record without a handle until the next update.
	owned_bitmap mine = make_32bit_bitmap(16, 16);
	preallocated_texture *user = initialize_preallocated_texture(nullptr, mine.get(), _bitmap_ownership_by_user, nullptr, 0);
	// The three textures are charged 256 + 1024 + 1024 = 2304 bytes. The refused update gives back
	// its 1024, leaving 1280, and the next successful one charges them again.
	const uint64_t charged = cache_singleton->current_memory_size;
	calls.refuse_update = true;
	update_preallocated_texture(user, true);
	EXPECT_EQ(user->user_data, 0u);
	EXPECT_NE(user->cache_item, nullptr);
	EXPECT_EQ(cache_singleton->current_memory_size, charged - 16 * 16 * 4);
	calls.refuse_update = false;
	// The handle is 0 at this point, and record_update could only return that 0, so the nonzero
	// handle below shows that the cache went through record_new.
	update_preallocated_texture(user, true); // made anew
	EXPECT_NE(user->user_data, 0u);
	EXPECT_EQ(cache_singleton->current_memory_size, charged);

	// Without a cache a record is made with no texture.
	dispose_texture_cache_from_old_map();
	preallocated_texture *orphan = initialize_preallocated_texture(nullptr, mine.get(), _bitmap_ownership_by_user, nullptr, 0);
	ASSERT_NE(orphan, nullptr);
	EXPECT_EQ(orphan->texture, nullptr);
	// This record was made with no cache to dispose of it, so the test does so itself.
	dispose_preallocated_texture(orphan);
}

// ---------------------------------------------------------------- rebuilding

TEST_F(texture_cache_test, pixel_keyed_tiles_rebuild_in_place_at_the_front)
{
	make_cache(one_megabyte);
	owned_bitmap picture = make_32bit_bitmap(64, 64);
	owned_bitmap other = make_32bit_bitmap(32, 32);
	// Each frame describes the tile afresh; the key is its pixels' address.
	auto tile_lookup = [&](int16_t flags) {
		// A new record on the stack for each call, so its own address can't serve as the key; the
		// pixels it points to stay the same.
		bitmap_data tile;
		initialize_bitmap_data_lite(&tile, picture->row_addresses[0], 64, 64, picture->bytes_per_row, _32bit_encoding);
		tile.flags = int16_t(tile.flags | flags);
		cached_texture_descriptor descriptor = descriptor_of(&tile, _texture_lookup_by_pixels_flag);
		cached_texture_data *texture = texture_cache_lookup(&descriptor);
		// The look-up clears the flag on the record it was given. Left set, it would cause a
		// rebuild at each look-up.
		EXPECT_FALSE(tile.flags & _bitmap_changed_flag);
		return texture;
	};
	cached_texture_data *first = tile_lookup(0);
	ASSERT_TRUE(first);
	look_up(other.get());
	EXPECT_EQ(tile_lookup(0), first);
	EXPECT_EQ(calls.updates, 0);
	// Puts the other bitmap in front again, so that the check of m_first below proves the rebuild
	// moved the tile forward.
	look_up(other.get());
	EXPECT_EQ(tile_lookup(_bitmap_changed_flag), first);
	EXPECT_EQ(calls.updates, 1);
	EXPECT_EQ(calls.news, 2);
	EXPECT_EQ(cache_singleton->item_count(), 2u);
	EXPECT_EQ(&cache_singleton->cache_lru.m_first->texture, first);

	// A new picture at a freed picture's address starts marked changed, so it
	// is rebuilt rather than shown with its predecessor's texture.
	EXPECT_EQ(tile_lookup(_bitmap_changed_flag), first);
	EXPECT_EQ(calls.updates, 2);
}

TEST_F(texture_cache_test, refused_handles_charge_nothing_and_a_failed_rebuild_deletes)
{
	make_cache(one_megabyte);
	owned_bitmap a = make_32bit_bitmap(16, 16);
	calls.refuse_new = true;
	// A refused texture must leave nothing behind: no item on the list and no charge, so that a
	// later look-up can try again, as the next one does.
	EXPECT_EQ(look_up(a.get()), nullptr);
	EXPECT_EQ(cache_singleton->current_memory_size, 0u);
	EXPECT_EQ(cache_singleton->item_count(), 0u);
	calls.refuse_new = false;

	ASSERT_TRUE(look_up(a.get()));
	a->flags |= _bitmap_changed_flag;
	calls.refuse_update = true;
	// The rebuild of an item already on the list fails, so the item is removed and its charge
	// returned instead of staying without a handle.
	EXPECT_EQ(look_up(a.get()), nullptr);
	EXPECT_EQ(cache_singleton->item_count(), 0u);
	EXPECT_EQ(cache_singleton->cache_lru.count, 0);
	EXPECT_EQ(cache_singleton->current_memory_size, 0u);
	EXPECT_TRUE(calls.deleted.empty()); // the refused update left no handle to delete
}

// The two mipmapped textures and the filler make 1747626 bytes. Purging from the back would meet
// the item being rebuilt first, so it has to be spared while the older one goes. Even then 1398101
// bytes remain, above the budget, and the item must still survive.
TEST_F(texture_cache_test, a_rebuild_never_evicts_itself)
{
	make_cache(one_megabyte);
	owned_bitmap older = make_32bit_bitmap(256, 256), rebuilt = make_32bit_bitmap(256, 256), filler = make_32bit_bitmap(512, 512);
	look_up(older.get(), _texture_mipmaps_flag);
	cached_texture_data *texture = look_up(rebuilt.get(), _texture_mipmaps_flag);
	ASSERT_TRUE(texture);
	const uintptr_t handle = texture->user_data;
	// A preallocated texture takes the budget past its end.
	initialize_preallocated_texture(nullptr, filler.get(), _bitmap_ownership_by_user, nullptr, 0);
	// Now the rebuilt item is the least recent and purging must make room.
	look_up(older.get(), _texture_mipmaps_flag);
	rebuilt->flags |= _bitmap_changed_flag;
	cached_texture_data *again = look_up(rebuilt.get(), _texture_mipmaps_flag);
	ASSERT_EQ(again, texture);
	EXPECT_EQ(again->user_data, handle);
	EXPECT_EQ(calls.updates, 1);
	ASSERT_EQ(calls.deleted.size(), 1u); // only the older item went
	EXPECT_NE(calls.deleted[0], handle);
	EXPECT_EQ(cache_singleton->item_count(), 1u);
}

// ---------------------------------------------------------------- layouts

TEST_F(texture_cache_test, texture_encodings_sizes_and_zero_copy)
{
	const std::vector<uint32_t> shading = test_shading_table_32();
	owned_bitmap stream = make_plain_bitmap(4, 1, false, {0, 0, 0, 0});
	set_bitmap_encoding(stream.get(), _r8g8b8a5h3_sprite_rle_bitmap_encoding);
	stream->row_addresses[0][0] = 4; // four transparent pixels
	// The bitmap is a function, not an object, so each depth starts from a fresh bitmap whose
	// flags no earlier look-up has touched. The expected numbers are texture encodings for a
	// 32-bit and a 16-bit cache; as_is means the pixels go uncopied.
	struct row
	{
		const char *name;
		std::function<owned_bitmap()> bitmap;
		bool shading_table;
		int16_t expected_32, expected_16;
		bool as_is;
	};
	// The pixels are left as they come, because only the encoding and the address are compared.
	auto encoded = [](int16_t encoding) {
		return [encoding] { return owned_bitmap(new_bitmap(4, 4, 0, encoding, 0)); };
	};
	// The default width of 3 is not a power of two, while 4 x 4 is. Only the width separates the
	// two overlay rows, which end up in different encodings.
	auto palette = [](int16_t flags, int16_t width = 3) {
		return [flags, width] { return make_plain_bitmap(width, 4, false, std::vector<uint16_t>(size_t(width * 4), 1), flags); };
	};
	const row rows[] = {
		{"texture encodings as they are", encoded(_32bit_argb_8888_texture_encoding), false, 10, 10, true},
		{"24-bit as it is", encoded(_24bit_rgb_888_texture_encoding), false, 11, 11, true},
		{"555 as xrgb 1555", encoded(_16bit_555_encoding), false, 6, 6, true},
		{"32-bit as xrgb 8888", encoded(_32bit_encoding), false, 9, 9, true},
		{"an 8-bit alpha mask", encoded(_8bit_encoding), false, 10, 8, false},
		{"colour-keyed", palette(_bitmap_color_key_transparency_flag), true, 10, 7, false},
		{"one-bit transparency", [] { return make_span_bitmap(3, {{{0, 2, {1, 1}}}}, false); }, true, 10, 7, false},
		{"four-bit transparency", [] { return make_plain_bitmap(3, 1, true, {1, 1, 1}); }, true, 10, 8, false},
		{"an overlay", palette(_bitmap_is_overlay_flag), true, 10, 8, false},
		{"a power-of-two overlay loses the overlay flag", palette(_bitmap_is_overlay_flag, 4), true, 9, 6, false},
		{"opaque", palette(0), true, 9, 6, false},
		{"span rows claiming a texture encoding are palette rows",
			[] {
				// The encoding is overwritten after the spans are built. The result must match the
				// one-bit row above: the transparency flag decides, not the claimed encoding.
				owned_bitmap spans = make_span_bitmap(3, {{{0, 2, {1, 1}}}}, false);
				spans->encoding = _32bit_argb_8888_texture_encoding;
				return spans;
			},
			true, 10, 7, false},
	};
	for (bool _32bit : {true, false})
		for (const row &r : rows)
		{
			SCOPED_TRACE(testing::Message() << r.name << (_32bit ? " (32-bit)" : " (16-bit)"));
			// A cache has one depth and there can be only one cache, so each row makes its own and
			// disposes of it before its bitmap goes out of scope.
			make_cache(one_megabyte, true, _32bit);
			owned_bitmap bitmap = r.bitmap();
			ASSERT_TRUE(bitmap);
			const std::vector<uint16_t> shading_16 = test_shading_table_16();
			// The table's entries must be as wide as the cache's depth. The cast gives both
			// branches of the conditional a common pointer type.
			const void *table = r.shading_table ? (_32bit ? static_cast<const void *>(shading.data()) : shading_16.data()) : nullptr;
			ASSERT_TRUE(look_up(bitmap.get(), 0, table));
			EXPECT_EQ(calls.last.encoding, _32bit ? r.expected_32 : r.expected_16);
			EXPECT_EQ(calls.last_pixels == bitmap->row_addresses[0], r.as_is);
			dispose_texture_cache_from_old_map();
		}

	// A sprite stream is always premultiplied: asked without, it still decodes.
	make_cache(one_megabyte);
	// Asked for with flags 0; the premultiply flag seen below was added by the look-up itself.
	ASSERT_TRUE(look_up(stream.get(), 0));
	EXPECT_EQ(calls.last.encoding, _32bit_argb_8888_texture_encoding);
	EXPECT_TRUE(calls.last.flags & _texture_premultiply_flag);
}

TEST_F(texture_cache_test, bordered_bitmap_without_non_power_of_two_textures)
{
	make_cache(one_megabyte, false);
	const std::vector<uint32_t> shading = test_shading_table_32();
	owned_bitmap bitmap = make_plain_bitmap(100, 60, false, std::vector<uint16_t>(6000, 3));
	ASSERT_TRUE(look_up(bitmap.get(), _texture_border_flag | _texture_mipmaps_flag, shading.data()));
	// A reference, not a copy: it shows this texture only until the next look-up reaches the back
	// end.
	const cached_texture_data &t = calls.last;
	// The border adds a texel on each side: 100 x 60 becomes 102 x 62, rounded up to 128 x 64.
	EXPECT_EQ(t.hardware_width, 128);
	EXPECT_EQ(t.hardware_height, 64);
	EXPECT_EQ(t.adjusted_width, 102);
	EXPECT_EQ(t.adjusted_height, 62);
	// The bias and scale take u from 0.5 to 101.5 texels, the centres of the two border columns.
	// The v values do the same from 0.5 to 61.5.
	EXPECT_FLOAT_EQ(t.u_bias, 0.5f / 128);
	EXPECT_FLOAT_EQ(t.u_scale, 101.0f / 128);
	EXPECT_FLOAT_EQ(t.v_bias, 0.5f / 64);
	EXPECT_FLOAT_EQ(t.v_scale, 61.0f / 64);
	EXPECT_FLOAT_EQ(t.u_texel, 101.0f / 128 / 100);
	// One level for each size of the longer side: 128, 64, 32, 16, 8, 4, 2, 1.
	EXPECT_EQ(t.mipmap_count, 8);
	EXPECT_EQ(t.row_pixels, 0);
	EXPECT_EQ(calls.last_first_texel, shading[3]); // the border's corner: its neighbour's colour, alpha 0
	// Cost: the bitmap's own power-of-two size (border not counted), with mipmaps.
	EXPECT_EQ(cache_singleton->current_memory_size, 128u * 64 * 4 * 4 / 3);

	// Without a border the texture runs to the bitmap's edge.
	ASSERT_TRUE(look_up(bitmap.get(), 0, shading.data() + 1));
	EXPECT_FLOAT_EQ(calls.last.u_bias, 0);
	EXPECT_FLOAT_EQ(calls.last.u_scale, 100.0f / 128);
	EXPECT_EQ(calls.last.mipmap_count, 1);

	// Rows longer than the width go uncopied with their length in pixels.
	owned_bitmap wide = make_32bit_bitmap(10, 4, 48);
	ASSERT_TRUE(look_up(wide.get()));
	EXPECT_EQ(calls.last_pixels, wide->row_addresses[0]);
	EXPECT_EQ(calls.last.row_pixels, 12);
}

TEST_F(texture_cache_test, one_scratch_buffer)
{
	make_cache(one_megabyte);
	// Creating the cache reserves capacity only; the size follows the requests below.
	EXPECT_GE(cache_singleton->conversion_scratch.capacity(), size_t(TEXTURE_CACHE_SCRATCH_RESERVE));
	uint8_t *scratch = texture_cache_scratch(8);
	memset(scratch, 0xAA, 8);
	// The pointer is taken again because growing the buffer may move it. The old bytes must
	// survive the growth.
	scratch = texture_cache_scratch(16);
	EXPECT_EQ(scratch[7], 0xAA);
	EXPECT_EQ(scratch[8], 0); // grown with zero bytes
	EXPECT_EQ(cache_singleton->conversion_scratch.size(), 16u);
	// The size follows the latest request, not the largest.
	texture_cache_scratch(4);
	EXPECT_EQ(cache_singleton->conversion_scratch.size(), 4u);
}

// ---------------------------------------------------------------- invariants stop the program

TEST_F(texture_cache_test, broken_invariants_stop_the_program)
{
	// In this style each death test starts the program again and reruns the test up to its own
	// statement, so the child makes its own cache first.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	struct row
	{
		const char *name;
		void (*breach)(void);
		// A regular expression looked for in the child's error output, hence the escaped
		// parentheses. NULL appears as __null, as GCC and Clang define it.
		const char *text;
	};
	const row rows[] = {
		{"a second cache", [] { make_cache(one_megabyte); }, "!cache_singleton"},
		{"a row length that is not a whole number of pixels",
			[] {
				// Three pixels take 12 bytes; 14 leaves two over after whole pixels of four bytes.
				owned_bitmap odd = make_32bit_bitmap(3, 2, 14);
				cache_value item{};
				cached_texture_descriptor descriptor = descriptor_of(odd.get());
				cache_singleton->build_item_bitmap(&item, &descriptor);
			},
			"!\\(bitmap->bytes_per_row%bytes_per_pixel\\)"},
		{"a sprite stream without premultiplied alpha",
			[] {
				// Goes straight to build_item_bitmap, because a normal look-up adds the
				// premultiply flag and would never reach this check.
				owned_bitmap stream = make_plain_bitmap(2, 1, false, {0, 0});
				set_bitmap_encoding(stream.get(), _r8g8b8a5h3_sprite_rle_bitmap_encoding);
				cache_value item{};
				cached_texture_descriptor descriptor = descriptor_of(stream.get());
				cache_singleton->build_item_bitmap(&item, &descriptor);
			},
			"usage_flags & _texture_premultiply_flag"},
		{"a charged item without a handle",
			[] {
				owned_bitmap bitmap = make_32bit_bitmap(2, 2);
				cache_value item{};
				// The zeroed item has no handle, yet claims the 16 bytes of a 2 x 2 bitmap.
				item.memory_use = 16;
				cached_texture_descriptor descriptor = descriptor_of(bitmap.get());
				cache_singleton->update_cache_item(&item, &descriptor, false);
			},
			"!item->memory_use"},
		{"a null node on the list", [] { cache_singleton->cache_lru.push_front(nullptr); }, "node != __null"},
	};
	make_cache(one_megabyte);
	for (const row &r : rows)
	{
		SCOPED_TRACE(r.name);
		// The breach runs in a child process, so this process and its cache carry on to the next
		// row. Both the exit code and the text must match.
		EXPECT_EXIT(r.breach(), testing::ExitedWithCode(_error_assertion_failure), r.text);
	}
}


// ---------------------------------------------------------------- bitmaps found by identifier

namespace
{

int16_t bit_depth_32(void) { return 32; }

class texture_cache_collection_test : public tag_system_test
{
protected:
	void SetUp() override
	{
		tag_system_test::SetUp();
		calls = recorded_calls();
		shapes_hooks hooks{};
		// Has the shading tables built for 32 bits, which the test relies on when it reads a row
		// as uint32_t.
		hooks.active_screen_bit_depth = bit_depth_32;
		shapes_set_hooks(&hooks);
		reset_shading_table_permutation_data();
		initialize_shapes();
	}

	void TearDown() override
	{
		// The cache goes first, since its textures point into the collection, such as at its
		// shading table header; the hooks go after the shapes.
		dispose_texture_cache_from_old_map();
		dispose_shapes_from_old_map();
		shapes_set_hooks(nullptr);
		tag_system_test::TearDown();
	}

	// A collection of one 4 x 4 bitmap with one tinting table; its index.
	int16_t load_collection(void)
	{
		owned_bitmap bitmap = make_plain_bitmap(4, 4, false, std::vector<uint16_t>(16, 2));
		bitmap->encoding = _8bit_encoding;
		collection_builder builder;
		builder.colors.color_count = 4;
		builder.colors.colors[2] = rgb_color{65535, 32768, 0, 0};
		// The builder holds a plain pointer, so the bitmap must live until the collection is
		// written.
		builder.bitmaps.push_back({"tile", bitmap.get()});
		std::vector<uint8_t> data;
		std::string error;
		// EXPECT rather than ASSERT, which can't be used in a function that returns a value.
		EXPECT_TRUE(collection_builder_write(builder, data, error)) << error;
		open_tags({packed_tag{make_tag(".256"), make_tag("tile"), "tile", COLLECTION_VERSION_NUMBER, std::string(data.begin(), data.end())}});
		// The tag has to be open before this call, and the index can be asked for only after it.
		initialize_shapes_for_new_map();
		int16_t index = get_collection_index(make_tag("tile"));
		EXPECT_NE(index, NONE) << log_text();
		if (index != NONE) add_shading_table_to_collection_index(index, nullptr, _add_shading_table_for_tinting, 0, nullptr);
		return index;
	}
};

// With no bitmap in the descriptor, the cache has to find both the bitmap and its shading table
// through the identifier.
cached_texture_data *look_up_identifier(uint32_t identifier)
{
	cached_texture_descriptor descriptor = descriptor_of(nullptr, _texture_untinted_flag, nullptr, identifier);
	return texture_cache_lookup(&descriptor);
}

} // namespace

TEST_F(texture_cache_collection_test, one_untinted_texture_serves_every_permutation)
{
	const int16_t collection = load_collection();
	ASSERT_NE(collection, NONE);
	// Made after the collection is loaded, with the settings make_cache uses by default; that
	// helper belongs to the other fixture.
	initialize_texture_cache_for_new_map(nullptr, true, true, false, one_megabyte, record_new, record_update, record_delete);

	// Identifiers differing in their permutation are different textures...
	ASSERT_TRUE(look_up_identifier(build_bitmap_identifier(uint32_t(collection), 0, 0, 2)));
	ASSERT_TRUE(look_up_identifier(build_bitmap_identifier(uint32_t(collection), 0, 0, 5)));
	EXPECT_EQ(calls.news, 2);
	// ...unless the tinting code sets their permutation bits to 7, as it does under shaders.
	cached_texture_data *untinted = look_up_identifier(untinted_bitmap_identifier(build_bitmap_identifier(uint32_t(collection), 0, 0, 2)));
	ASSERT_TRUE(untinted);
	// Permutations 2 and 5 become the same identifier, so this is a hit, and news stays at 3: one
	// for each tinted identifier and one shared.
	EXPECT_EQ(look_up_identifier(untinted_bitmap_identifier(build_bitmap_identifier(uint32_t(collection), 0, 0, 5))), untinted);
	EXPECT_EQ(calls.news, 3);
	// Decoded through the untinted row of the shading table.
	const uint32_t *row = static_cast<const uint32_t *>(get_shading_table(collection, 0, _shading_table_normal_untinted));
	ASSERT_NE(row, nullptr);
	// Every texel of the tile has index 2, so the first one is entry 2 of the row, made opaque.
	EXPECT_EQ(calls.last_first_texel, row[2] | 0xFF000000u);
	EXPECT_EQ(untinted->shading_header, get_shading_table_header(collection, 0));

	// A bitmap the collection lacks gives none.
	EXPECT_EQ(look_up_identifier(build_bitmap_identifier(uint32_t(collection), 5, 0, 0)), nullptr);
	EXPECT_EQ(calls.news, 3);
}
