// Bitmap records, encodings, row tables, run-length rows, the stored form,
// colours and BMP files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "bitmaps.h"
#include "drawing_test_support.h"
#include "errors.h"

namespace {

// Two answers stand for "no usable byte depth" and must be kept apart: encoding 0 and the first
// number past the end give -1, while encodings 12 to 17 give 0.
TEST(bitmaps, encoding_table_and_set_bitmap_encoding)
{
	// Indexed by encoding number. An encoding added without an entry here would still compile and
	// expect depth 0, because C++ fills the missing elements with zero.
	const int16_t depths[NUMBER_OF_BITMAP_ENCODINGS] = {-1, 2, 2, 4, 2, 1, 2, 2, 2, 4, 4, 3, 0, 0, 0, 0, 0, 0};
	for (int16_t e = 0; e < NUMBER_OF_BITMAP_ENCODINGS; ++e)
	{
		EXPECT_EQ(get_encoding_byte_depth(e), depths[e]) << e;
		// Depth 0 does not by itself mark a hardware encoding: number 12 has depth 0 too, yet is
		// expected to answer false.
		EXPECT_EQ(is_hardware_encoding(e), e >= 13 && e <= 17) << e;
	}
	EXPECT_EQ(get_encoding_byte_depth(18), -1);

	bitmap_data bitmap = {};
	set_bitmap_encoding(&bitmap, _32bit_encoding);
	EXPECT_EQ(bitmap.logical_bit_depth, 32);
	EXPECT_EQ(bitmap.pixel_upshift, 2);
	// The record still holds a shift of 2 from the 32-bit call, so reading 1 shows that the field
	// is written for three-byte pixels too. A shift of 1 means two bytes, so it can't be used to
	// step over these pixels.
	set_bitmap_encoding(&bitmap, _24bit_rgb_888_texture_encoding);
	EXPECT_EQ(bitmap.logical_bit_depth, 24);
	EXPECT_EQ(bitmap.pixel_upshift, 1);
	set_bitmap_encoding(nullptr, _8bit_encoding); // may be none
}

TEST(bitmaps, powers_of_two)
{
	// The case 6 (binary 110) settles which bit find_first_one reports: the highest one, bit 2,
	// not the lowest, bit 1. Likewise 1000 gives 9, since 512 is the largest power of two in it.
	// Zero and negative numbers fall back to 1 and 0.
	struct { int32_t x, next, first_one; } cases[] = {{-3, 1, 0}, {0, 1, 0}, {1, 1, 0}, {2, 2, 1}, {5, 8, 2}, {6, 8, 2}, {8, 8, 3}, {1000, 1024, 9}};
	for (auto c : cases)
	{
		EXPECT_EQ(next_highest_power_of_two(c.x), c.next) << c.x;
		EXPECT_EQ(find_first_one(c.x), c.first_one) << c.x;
	}
}

TEST(bitmaps, new_bitmap_sizes_and_texture_sizes)
{
	bitmap_pointer one = make_bitmap(1, 1, _16bit_565_encoding);
	ASSERT_TRUE(one);
	EXPECT_TRUE(one->flags & _power_of_two_flag);
	EXPECT_TRUE(one->flags & _bitmap_extended_encoding_flag);
	// Zero is a real answer here, as 2 to the power 0 is 1. The 3 x 5 bitmap below also reads 0,
	// there because its width has no exact power, so _power_of_two_flag has to be tested before
	// width_bits is used.
	EXPECT_EQ(one->width_bits, 0);
	EXPECT_EQ(one->height_bits, 0);
	EXPECT_EQ(one->hardware_width, 1);
	EXPECT_EQ(one->hardware_height, 1);

	bitmap_pointer odd = make_bitmap(3, 5, _8bit_encoding);
	ASSERT_TRUE(odd);
	EXPECT_FALSE(odd->flags & _power_of_two_flag);
	EXPECT_EQ(odd->width_bits, 0);
	// The hardware sizes are rounded up to powers of two, 3 to 4 and 5 to 8, and their bit counts,
	// unlike width_bits, are filled in for odd sizes as well.
	EXPECT_EQ(odd->hardware_width, 4);
	EXPECT_EQ(odd->hardware_height, 8);
	EXPECT_EQ(odd->hardware_width_bits, 2);
	EXPECT_EQ(odd->hardware_height_bits, 3);
	EXPECT_EQ(odd->bytes_per_row, 3);
	// The pixels follow the record and its row table, rows bytes_per_row apart.
	const uint8_t *block = reinterpret_cast<const uint8_t *>(odd.get());
	EXPECT_EQ(odd->row_addresses[0], block + sizeof_bitmap_record(5, odd->flags));
	for (int r = 1; r < 5; ++r) EXPECT_EQ(odd->row_addresses[r], odd->row_addresses[0] + 3 * r);

	// Eight 4-byte pixels need 32 bytes, so asking for 40 leaves 8 spare bytes after each row.
	// Code that walks rows has to step by bytes_per_row, not by width times depth.
	bitmap_pointer wide = make_bitmap(8, 4, _32bit_encoding, 0, 40);
	ASSERT_TRUE(wide);
	EXPECT_EQ(wide->width_bits, 3);
	EXPECT_EQ(wide->height_bits, 2);
	EXPECT_EQ(wide->row_addresses[1] - wide->row_addresses[0], 40);

	EXPECT_FALSE(new_bitmap(8, 4, 31, _32bit_encoding, 0)); // rows shorter than 8 x 4 bytes
	EXPECT_FALSE(new_bitmap(-1, 4, 0, _8bit_encoding, 0));

	// The sizes follow the stored form, with 4 bytes for a row address whatever the size of a
	// pointer: 48 + 4 x 10 = 88. Without a row table a single address remains, giving 48 + 4 = 52.
	EXPECT_EQ(sizeof_bitmap(10, 0), 88);
	EXPECT_EQ(sizeof_bitmap(10, _no_row_address_table_flag), 52);
	// A 32-byte header followed by 256 colours of 8 bytes: 32 + 2048 = 2080. The byte swap test
	// below writes its entries at these same offsets.
	EXPECT_EQ(sizeof_color_table(256), 2080);
}

TEST(bitmaps, initialize_bitmap_data_lite_describes_callers_pixels)
{
	uint16_t pixels[4 * 3] = {};
	bitmap_data bitmap;
	// Filled with a pattern first, so that a field the function leaves unset would show as 0xABAB
	// instead of passing as a lucky zero.
	memset(&bitmap, 0xAB, sizeof(bitmap));
	EXPECT_EQ(initialize_bitmap_data_lite(&bitmap, pixels, 4, 3, 0, _16bit_555_encoding), pixels);
	// A row length of 0 asks for tightly packed rows: 4 pixels x 2 bytes = 8.
	EXPECT_EQ(bitmap.bytes_per_row, 8);
	// The whole flag word is compared. With no row table only row_addresses[0] is set up, and
	// later rows must be found by adding bytes_per_row.
	EXPECT_EQ(bitmap.flags, _no_row_address_table_flag);
	EXPECT_EQ(bitmap.logical_bit_depth, 16);
	EXPECT_EQ(bitmap.pixel_upshift, 1);
	EXPECT_EQ(bitmap.hardware_format, nullptr);
	EXPECT_EQ(bitmap.row_addresses[0], reinterpret_cast<uint8_t *>(pixels));

	uint8_t rgb[5 * 3];
	// The same record is used again on purpose: it holds a shift of 1 from the 16-bit call, so the
	// 0 expected below shows that the old value is cleared.
	initialize_bitmap_data_lite(&bitmap, rgb, 5, 1, 0, _24bit_rgb_888_texture_encoding);
	EXPECT_EQ(bitmap.bytes_per_row, 15);
	EXPECT_EQ(bitmap.pixel_upshift, 0); // only set for 1, 2 and 4 bytes a pixel
}

TEST(bitmaps, postprocess_clears_preparation_flags)
{
	bitmap_pointer bitmap = make_bitmap(4, 4, _8bit_encoding);
	// Sets flags describing what earlier preparation did to the bitmap, together with the colour
	// key flag, which describes the pixels themselves and has to survive.
	bitmap->flags = int16_t(bitmap->flags | _pixel_free_flag | _protected_bitmap_flag | _bitmap_changed_flag | _bitmap_in_collection_flag |
		_4bit_light_mask_encoded_flag | _postprocessed_bitmap_flag | _bitmap_color_key_transparency_flag);
	bitmap->hardware_format = bitmap.get();
	// Hardware handles belong to the running session. A value left over from an earlier
	// preparation would name something that no longer exists, so both this slot and
	// hardware_format must come back empty.
	bitmap->shaded_hardware_addresses[1] = 7;
	postprocess_extracted_bitmap(bitmap.get());
	EXPECT_EQ(bitmap->flags, _bitmap_extended_encoding_flag | _bitmap_color_key_transparency_flag | _power_of_two_flag);
	EXPECT_EQ(bitmap->hardware_format, nullptr);
	EXPECT_EQ(bitmap->shaded_hardware_addresses[1], 0);

	// Without the extended flag the encoding field has no meaning, and postprocessing resets it to
	// _no_encoding. sample_bitmap uses the same two steps to make its encoding 0 bitmap.
	bitmap->flags = int16_t(bitmap->flags & ~_bitmap_extended_encoding_flag);
	postprocess_extracted_bitmap(bitmap.get());
	EXPECT_EQ(bitmap->encoding, _no_encoding);
}

TEST(bitmaps, run_length_row_sizes)
{
	// A row without spans is 4 bytes; one span of 3 one-byte pixels is 11, stored as 12.
	bitmap_pointer sprite = make_encoded_bitmap(6, {{}, {{1, {5, 6, 7}}}, {}}, false);
	ASSERT_TRUE(sprite);
	EXPECT_FALSE(sprite->flags & _power_of_two_flag);
	EXPECT_EQ(encoded_row_size(sprite.get(), sprite->row_addresses[0]), 4);
	EXPECT_EQ(sprite->row_addresses[1] - sprite->row_addresses[0], 4);
	EXPECT_EQ(encoded_row_size(sprite.get(), sprite->row_addresses[1]), 12);
	EXPECT_EQ(sprite->row_addresses[2] - sprite->row_addresses[1], 12);

	// Two spans in one row: 4 bytes of counts, 4 bytes for each span's start and end, then three
	// pixels of 2 bytes. The sum, 18, is already even, so no pad byte follows.
	bitmap_pointer two = make_encoded_bitmap(6, {{{0, {0x0001, 0x0F02}}, {4, {0x0803}}}}, true);
	ASSERT_TRUE(two);
	EXPECT_EQ(encoded_row_size(two.get(), two->row_addresses[0]), 4 + 8 + 6);
}

TEST(bitmaps, damaged_native_rows_point_at_an_empty_row)
{
	bitmap_pointer sprite = make_encoded_bitmap(6, {{{1, {5, 6, 7}}}, {}}, false);
	ASSERT_TRUE(sprite);
	int16_t bad[] = {1, 3, 4, 9}; // a span past the width
	memcpy(sprite->row_addresses[0], bad, sizeof(bad));
	EXPECT_FALSE(precalculate_bitmap_row_addresses_bounded(sprite.get(), 64));
	// Row 1 was empty from the start, so row 0 carries the proof: it was 12 bytes long and now
	// reads as 4. Code that draws a refused bitmap finds rows without spans and not the damaged
	// data.
	for (int r = 0; r < 2; ++r) EXPECT_EQ(encoded_row_size(sprite.get(), sprite->row_addresses[r]), 4);
	// Rows that run past the bytes given are refused the same way.
	bitmap_pointer other = make_encoded_bitmap(6, {{{1, {5, 6, 7}}}, {{0, {1}}}}, false);
	// The first row takes 12 bytes, so 14 leave just 2 for the second, less than its two counts.
	EXPECT_FALSE(precalculate_bitmap_row_addresses_bounded(other.get(), 14));
	// The second row is 4 + 4 + 1 = 9 bytes and would be padded to 10. The limit of 21 leaves that
	// pad out, and a last row without it is accepted.
	EXPECT_TRUE(precalculate_bitmap_row_addresses_bounded(other.get(), 12 + 9));
}

TEST(bitmaps, decompress_expands_rows_with_alpha)
{
	// Levels 0, 15 and 8 give alpha 255, 0 and 119.
	bitmap_pointer sprite = make_encoded_bitmap(5, {{{1, {0x0011, 0x0F22, 0x0833}}}, {}}, true);
	ASSERT_TRUE(sprite);
	// One column and one row larger than the 5 x 2 sprite, and filled with 0xEE, so the zeros
	// expected beyond the sprite's edge must have been written by the call.
	uint16_t out[3][6];
	memset(out, 0xEE, sizeof(out));
	// Alpha goes in the high byte and the index in the low byte. A level takes 17 off 255, so
	// level 8 gives 255 - 136 = 119, or 0x77, and the pixel 0x0833 becomes 0x7733.
	decompress_bitmap(nullptr, sprite.get(), out, 6, 3, 12, _decompress_16bit_88_mode, false);
	const uint16_t expected[3][6] = {{0, 0xFF11, 0x0022, 0x7733, 0, 0}, {0}, {0}};
	for (int y = 0; y < 3; ++y)
		for (int x = 0; x < 6; ++x) EXPECT_EQ(out[y][x], expected[y][x]) << x << "," << y;

	// Left uninitialized, so the 0 expected in the empty second row has to come from the call. In
	// this mode the transparency level is dropped: 0x0833 yields plain index 0x33.
	uint8_t indexes[2][5];
	decompress_bitmap(nullptr, sprite.get(), indexes, 5, 2, 5, _decompress_8bit_mode, false);
	EXPECT_EQ(indexes[0][1], 0x11);
	EXPECT_EQ(indexes[0][3], 0x33);
	EXPECT_EQ(indexes[1][3], 0);

	// Overlay bitmaps take their alpha from the brightest channel of the colour.
	color_table table = grey_color_table();
	// Green is the brightest channel at 0x8000, and its high byte 0x80 becomes the alpha. It
	// replaces the pixel's own level of 15, which gave alpha 0 above. The colours decide the alpha
	// here, so this call passes a table where the earlier ones passed null.
	table.colors[0x22] = {0x1000, 0x8000, 0x4000, 0};
	sprite->flags = int16_t(sprite->flags | _bitmap_is_overlay_flag);
	decompress_bitmap(&table, sprite.get(), out, 6, 3, 12, _decompress_16bit_88_mode, false);
	EXPECT_EQ(out[0][2], 0x8022);
}

TEST(bitmaps, decompress_bleeds_colour_into_transparent_pixels)
{
	// One opaque pixel at (1, 0) in a 3 x 2 bitmap; the pass runs in row order in place.
	uint8_t pixels[2][3] = {{0, 9, 0}, {0, 0, 0}};
	bitmap_data bitmap;
	initialize_bitmap_data_lite(&bitmap, pixels, 3, 2, 3, _8bit_encoding);
	uint16_t out[2][3];
	// Bleeding copies a neighbour's index into a transparent pixel and keeps its alpha at 0, so
	// 0x0009 is still invisible, while the opaque pixel stays 0xFF09. Working in place matters:
	// pixels filled earlier in the pass serve as sources for later ones.
	decompress_bitmap(nullptr, &bitmap, out, 3, 2, 6, _decompress_16bit_88_mode, true);
	// (0,0) takes its right neighbour; (2,0) its right one after wrapping, (0,0), already filled.
	EXPECT_EQ(out[0][0], 9);
	EXPECT_EQ(out[0][1], 0xFF09);
	EXPECT_EQ(out[0][2], 9);
	EXPECT_EQ(out[1][0], 9); // below, wrapping to the first row
	// Its right neighbour (2,1) is still empty at this point, so the colour comes from below,
	// which wraps to the opaque pixel at (1,0).
	EXPECT_EQ(out[1][1], 9);
	EXPECT_EQ(out[1][2], 9);
}

TEST(bitmaps, closest_color_prefers_the_first_of_equals)
{
	color_table table = {};
	table.color_count = 3;
	table.colors[0] = {0x0000, 0x0000, 0x0000, 0};
	table.colors[1] = {0x2000, 0x1000, 0x1000, 0};
	table.colors[2] = {0x0000, 0x1000, 0x3000, 0};
	// Against entry 1 the probe is off by 0x1000 in red and in blue, and against entry 2 by the
	// same amounts with opposite signs. The earlier entry must win, so a search has to replace its
	// best match on a strictly smaller distance.
	rgb_color probe = {0x1000, 0x1000, 0x2000, 0}; // equally far from 1 and 2
	EXPECT_EQ(closest_color_in_color_table(&table, &probe), 1);
	rgb_color dark = {0x0100, 0, 0, 0};
	EXPECT_EQ(closest_color_in_color_table(&table, &dark), 0);
	// Green weighs 5, red 2: a green error costs more than a red one.
	table.colors[1] = {0x3000, 0x0000, 0x0000, 0};
	table.colors[2] = {0x0000, 0x2000, 0x0000, 0};
	rgb_color origin = {0, 0, 0, 0};
	// Entry 0 was black, an exact match for the origin. Moving it far away leaves the choice
	// between the red and the green entry.
	table.colors[0] = {0x8000, 0x8000, 0x8000, 0};
	// Red is off by 3 steps of 0x1000 and green by 2, so without weights green would win. With
	// them red costs 9 x 2 = 18 against 4 x 5 = 20 when squared, or 6 against 10 when not.
	EXPECT_EQ(closest_color_in_color_table(&table, &origin), 1);
	table.color_count = 0;
	// An empty table has no closest colour, so callers have to expect NONE and not a valid index.
	EXPECT_EQ(closest_color_in_color_table(&table, &origin), NONE);
}

TEST(bitmaps, hsv_conversion)
{
	// Hue counts 65536 units to a full turn, cut to a whole number: a third is 21845.3, stored as
	// 21845. Greys and black have no hue or saturation, and both are expected as 0. The flags pass
	// through unchanged in both directions.
	struct { rgb_color rgb; hsv_color hsv; } cases[] = {
		{{0xFFFF, 0, 0, 3}, {0, 0xFFFF, 0xFFFF, 3}},
		{{0, 0xFFFF, 0, 0}, {21845, 0xFFFF, 0xFFFF, 0}},
		{{0, 0, 0xFFFF, 0}, {43690, 0xFFFF, 0xFFFF, 0}},
		{{0x8000, 0x8000, 0x8000, 0}, {0, 0, 0x8000, 0}},
		{{0, 0, 0, 0}, {0, 0, 0, 0}},
		{{0xFFFF, 0, 0xFFFF, 0}, {54613, 0xFFFF, 0xFFFF, 0}}, // magenta: 5/6 of a turn
	};
	for (auto &c : cases)
	{
		hsv_color hsv;
		rgb_color_to_hsv_color(&c.rgb, &hsv);
		EXPECT_EQ(hsv.hue, c.hsv.hue);
		EXPECT_NEAR(hsv.saturation, c.hsv.saturation, 1);
		EXPECT_NEAR(hsv.value, c.hsv.value, 1);
		EXPECT_EQ(hsv.flags, c.hsv.flags);
		// Truncation loses a little on the way back.
		rgb_color back;
		hsv_color_to_rgb_color(&hsv, &back);
		EXPECT_NEAR(back.red, c.rgb.red, 4);
		EXPECT_NEAR(back.green, c.rgb.green, 4);
		EXPECT_NEAR(back.blue, c.rgb.blue, 4);
		EXPECT_EQ(back.flags, c.rgb.flags);
	}
	// Sector 3 (cyan to blue): (p, q, v).
	hsv_color half = {32768 + 5461, 0x8000, 0xFFFF, 0};
	rgb_color out;
	hsv_color_to_rgb_color(&half, &out);
	EXPECT_EQ(out.blue, 0xFFFF);
	EXPECT_LT(out.red, out.green);
}

TEST(bitmaps, remap_repaints_8bit_pixels_only)
{
	color_table from = {}, to = {};
	from.color_count = 3;
	from.colors[1] = {0xFFFF, 0, 0, 0};
	from.colors[2] = {0, 0, 0xF000, 0};
	to.color_count = 3;
	to.colors[0] = {0, 0, 0xFFFF, 0};
	to.colors[1] = {0, 0, 0, 0};
	to.colors[2] = {0xF000, 0x1000, 0, 0};
	uint8_t pixels[4] = {0, 1, 2, 7};
	bitmap_data bitmap;
	initialize_bitmap_data_lite(&bitmap, pixels, 4, 1, 4, _8bit_encoding);
	remap_bitmap(&bitmap, &from, &to);
	// Black has an exact match at index 1 of the new table, so staying at 0 is a rule of its own
	// and not the result of the colour search.
	EXPECT_EQ(pixels[0], 0); // index 0 stays 0
	EXPECT_EQ(pixels[1], 2);
	// Index 0 can still be the result for another pixel: the old blue 0xF000 is closest to the new
	// entry 0, pure blue.
	EXPECT_EQ(pixels[2], 0);
	EXPECT_EQ(pixels[3], 7); // beyond the old table's count: kept

	to.color_count = 0;
	uint8_t again[4] = {0, 1, 2, 7};
	initialize_bitmap_data_lite(&bitmap, again, 4, 1, 4, _8bit_encoding);
	remap_bitmap(&bitmap, &from, &to);
	// With no colours to choose from the search finds nothing, and the pixel ends up as 255.
	EXPECT_EQ(again[1], 255);

	uint8_t grey[4] = {0, 1, 2, 7};
	initialize_bitmap_data_lite(&bitmap, grey, 4, 1, 4, _8bit_encoding);
	// The new table is still empty, so a remapped pixel would turn into 255. Keeping 1 shows that
	// the grayscale flag takes the bitmap out of remapping altogether.
	bitmap.flags = int16_t(bitmap.flags | _grayscale_bitmap_flag);
	remap_bitmap(&bitmap, &from, &to);
	EXPECT_EQ(grey[1], 1);
}

TEST(bitmaps, byte_swaps_of_stored_records)
{
	uint8_t header[STORED_BITMAP_HEADER_SIZE];
	// Each byte holds its own offset, so a swapped pair can be read off directly. Bytes 16 and 17,
	// the encoding, are the last pair to be exchanged.
	for (int i = 0; i < STORED_BITMAP_HEADER_SIZE; ++i) header[i] = uint8_t(i);
	byte_swap_bitmap(header);
	EXPECT_EQ(header[0], 1);
	EXPECT_EQ(header[1], 0);
	EXPECT_EQ(header[16], 17);
	EXPECT_EQ(header[18], 18); // the rest is left alone
	EXPECT_EQ(header[51], 51);

	color_table table;
	uint8_t *bytes = reinterpret_cast<uint8_t *>(&table);
	memset(bytes, 0, sizeof(table));
	store_be32(bytes, 200);
	store_be32(bytes + 4, 0x01020304);
	bytes[12] = 0x77;
	store_be16(bytes + 32, 0xFFEE);
	// Entry 255 lies past the color_count of 200 and is still expected in native order: the swap
	// covers the whole array, whatever the count says.
	store_be16(bytes + 32 + 8 * 255 + 6, 0x1234);
	byte_swap_color_table(&table);
	EXPECT_EQ(table.color_count, 200);
	EXPECT_EQ(table.seed, 0x01020304);
	EXPECT_EQ(bytes[12], 0x77);
	EXPECT_EQ(table.colors[0].red, 0xFFEE);
	EXPECT_EQ(table.colors[255].flags, 0x1234);
}

// ---------------------------------------------------------------- the stored form

// A bitmap of each encoding with recognisable pixels.
bitmap_pointer sample_bitmap(int16_t encoding)
{
	if (encoding == _r8g8b8a5h3_sprite_rle_bitmap_encoding)
	{
		// 4 x 2: two transparent, one opaque run of 3 (the last with a two-colour record), a half-alpha pixel, then one transparent.
		const uint8_t stream[] = {2, 31, 10, 20, 30, 2, 11, 21, 31, 13, 23, 33, 1, 2, 3, 4, 0x60 | 16, 40, 50, 60, 0, 1};
		// Two rows of 16 bytes give 32 bytes of room for the 22-byte stream, which runs on from
		// the first row without regard to row boundaries.
		bitmap_pointer bitmap(new_bitmap(4, 2, 16, encoding, 0));
		memcpy(bitmap->row_addresses[0], stream, sizeof(stream));
		return bitmap;
	}
	if (encoding == _no_encoding)
	{
		// Collection bitmaps without an extended encoding: 8-bit pixels, encoding 0.
		bitmap_pointer bitmap = make_bitmap(5, 3, _8bit_encoding);
		// The flag has to go before postprocess_extracted_bitmap is called, since its absence is
		// what makes that function reset the encoding to 0.
		bitmap->flags = int16_t(bitmap->flags & ~_bitmap_extended_encoding_flag);
		postprocess_extracted_bitmap(bitmap.get());
		for (int y = 0; y < 3; ++y)
			for (int x = 0; x < 5; ++x) bitmap->row_addresses[y][x] = uint8_t(16 * y + x);
		return bitmap;
	}
	// Rows longer than the width, by whole pixels.
	const int16_t row_bytes = is_hardware_encoding(encoding) ? 0 : encoding == _24bit_rgb_888_texture_encoding ? 21 : 20;
	// For a width of 5, 21 bytes hold 7 three-byte pixels and 20 hold 10 two-byte ones, but
	// exactly 5 four-byte ones. The fill below covers the spare pixels as well, because
	// expect_same_bitmap compares whole rows.
	bitmap_pointer bitmap = make_bitmap(5, 3, encoding, 0, row_bytes);
	for (int y = 0; y < 3; ++y)
		for (int i = 0; i < bitmap->bytes_per_row; ++i) bitmap->row_addresses[y][i] = uint8_t(37 * y + 11 * i + encoding);
	return bitmap;
}

void expect_same_bitmap(const bitmap_data *a, const bitmap_data *b, const char *what)
{
	SCOPED_TRACE(what);
	EXPECT_EQ(a->width, b->width);
	EXPECT_EQ(a->height, b->height);
	EXPECT_EQ(a->bytes_per_row, b->bytes_per_row);
	EXPECT_EQ(a->flags, b->flags);
	EXPECT_EQ(a->logical_bit_depth, b->logical_bit_depth);
	EXPECT_EQ(a->pixel_upshift, b->pixel_upshift);
	EXPECT_EQ(a->encoding, b->encoding);
	EXPECT_EQ(a->hardware_width, b->hardware_width);
	EXPECT_EQ(a->hardware_height, b->hardware_height);
	if (a->flags & _1bit_transparency_encoded_flag)
	{
		// Run-length rows differ in length, so each is measured and compared on its own. The final
		// byte is left out because it may be padding, and the length is asserted first so memcmp
		// can't run past the shorter row.
		for (int r = 0; r < a->height; ++r)
		{
			int32_t size = encoded_row_size(a, a->row_addresses[r]);
			ASSERT_EQ(size, encoded_row_size(b, b->row_addresses[r]));
			EXPECT_EQ(0, memcmp(a->row_addresses[r], b->row_addresses[r], size_t(size - 1))) << "row " << r;
		}
	}
	else if (a->encoding == _r8g8b8a5h3_sprite_rle_bitmap_encoding)
	{
		// Just the 22 bytes that sample_bitmap wrote. The rest of the block belongs to no run.
		EXPECT_EQ(0, memcmp(a->row_addresses[0], b->row_addresses[0], 22));
	}
	else
	{
		for (int r = 0; r < a->height; ++r) EXPECT_EQ(0, memcmp(a->row_addresses[r], b->row_addresses[r], size_t(a->bytes_per_row))) << "row " << r;
	}
}

TEST(stored_bitmaps, every_encoding_round_trips)
{
	for (int16_t encoding = 0; encoding < NUMBER_OF_BITMAP_ENCODINGS; ++encoding)
	{
		bitmap_pointer bitmap = sample_bitmap(encoding);
		ASSERT_TRUE(bitmap) << encoding;
		int32_t size = stored_bitmap_size(bitmap.get());
		ASSERT_GT(size, 0) << encoding;
		std::vector<uint8_t> stored(static_cast<size_t>(size));
		// The buffer is exactly as large as stored_bitmap_size said, so an encoder needing more
		// than that would fail here.
		ASSERT_EQ(stored_bitmap_encode(bitmap.get(), stored.data(), stored.size()), size);
		EXPECT_EQ(load_be16(stored.data()), uint16_t(bitmap->width));
		EXPECT_EQ(load_be16(stored.data() + 16), uint16_t(bitmap->encoding));
		bitmap_pointer back(stored_bitmap_decode(stored.data(), stored.size()));
		ASSERT_TRUE(back) << encoding;
		expect_same_bitmap(bitmap.get(), back.get(), csprintf(temporary, "encoding %d", encoding));
	}
}

TEST(stored_bitmaps, stored_byte_order)
{
	// 16-bit pixels are stored big-endian; 32-bit pixels are kept least significant byte first.
	bitmap_pointer wide = make_bitmap(1, 1, _16bit_565_encoding);
	set_pixel<uint16_t>(wide.get(), 0, 0, 0xF81F);
	uint8_t stored[64];
	int32_t size = stored_bitmap_encode(wide.get(), stored, sizeof(stored));
	// A 48-byte header, a 4-byte row table entry, then one 2-byte pixel. The pixels of a one-row
	// bitmap therefore start at offset 52.
	ASSERT_EQ(size, 48 + 4 + 2);
	EXPECT_EQ(stored[52], 0xF8);
	EXPECT_EQ(stored[53], 0x1F);

	bitmap_pointer deep = make_bitmap(1, 1, _32bit_encoding);
	set_pixel<uint32_t>(deep.get(), 0, 0, 0x00112233);
	size = stored_bitmap_encode(deep.get(), stored, sizeof(stored));
	ASSERT_EQ(size, 56);
	EXPECT_EQ(stored[52], 0x33);
	EXPECT_EQ(stored[55], 0x00);

	// Two-byte sprite pixels: the transparency first, then the index.
	bitmap_pointer sprite = make_encoded_bitmap(4, {{{1, {0x0A05}}}}, true);
	size = stored_bitmap_encode(sprite.get(), stored, sizeof(stored));
	ASSERT_EQ(size, 52 + 4 + 4 + 2);
	// The row begins with its span count at 52 and pixel count at 54, then the span's start at 56
	// and end at 58. The end is exclusive: one pixel at column 1 is stored as 1 and 2.
	EXPECT_EQ(load_be16(stored + 52), 1);
	EXPECT_EQ(load_be16(stored + 56), 1);
	EXPECT_EQ(load_be16(stored + 58), 2);
	EXPECT_EQ(stored[60], 0x0A);
	EXPECT_EQ(stored[61], 0x05);
	// A buffer one byte too small is refused with -1.
	EXPECT_EQ(stored_bitmap_encode(sprite.get(), stored, size_t(size - 1)), -1);
}

TEST(stored_bitmaps, run_length_sprites_round_trip)
{
	for (bool two_byte : {false, true})
	{
		// The rows cover the edges of the format: two spans ending exactly at the width of 9, no
		// spans at all, a single pixel in the last column, and one in the middle.
		bitmap_pointer sprite = make_encoded_bitmap(9, {{{0, {1, 2}}, {5, {3, 4, 5, 6}}}, {}, {{8, {0x0F07}}}, {{2, {8}}}}, two_byte);
		ASSERT_TRUE(sprite);
		std::vector<uint8_t> stored(static_cast<size_t>(stored_bitmap_size(sprite.get())));
		ASSERT_GT(stored_bitmap_encode(sprite.get(), stored.data(), stored.size()), 0);
		bitmap_pointer back(stored_bitmap_decode(stored.data(), stored.size()));
		ASSERT_TRUE(back);
		expect_same_bitmap(sprite.get(), back.get(), two_byte ? "two-byte" : "one-byte");
	}
}

// Stored one-byte sprites of 6 x 2 to damage.
std::vector<uint8_t> stored_sprite()
{
	// Row 0 takes 4 + 4 + 3 = 11 bytes, padded to 12, so row 1 starts 12 bytes after it. Row 1 has
	// two spans and takes 15, padded to 16. The offsets in the damage table below depend on this
	// layout.
	bitmap_pointer sprite = make_encoded_bitmap(6, {{{1, {5, 6, 7}}}, {{0, {1}}, {4, {2, 3}}}}, false);
	std::vector<uint8_t> stored(static_cast<size_t>(stored_bitmap_size(sprite.get())));
	stored_bitmap_encode(sprite.get(), stored.data(), stored.size());
	return stored;
}

TEST(stored_bitmaps, damaged_bitmaps_are_refused_with_data_corrupted)
{
	const size_t rows = 48 + 4 * 2; // the first row's offset
	// One change to an otherwise good sprite. For example, offset rows + 12 + 8 is the start of
	// row 1's second span, and setting it to 0 puts it before the end of the first span, which is
	// 1.
	struct damage
	{
		const char *name;
		size_t offset; // SIZE_MAX: cut the data to `value` bytes instead
		uint16_t value;
	} cases[] = {
		{"short header", SIZE_MAX, 40},
		{"row table past the end", SIZE_MAX, 54},
		{"truncated row", SIZE_MAX, uint16_t(rows + 12 + 10)},
		{"negative span count", rows, 0xFFFF},
		{"span count past the data", rows, 40},
		{"pixel count above the width", rows + 2, 7},
		{"span past the width", rows + 6, 7},
		{"empty span", rows + 6, 1},
		{"spans out of order", rows + 12 + 8, 0},
		{"span total differs", rows + 2, 2},
		{"negative width", 0, 0xFFFE},
		{"huge height", 2, 0x7FFF},
		{"bad encoding", 16, 18},
		{"run-length rows without alignment", 6, _1bit_transparency_encoded_flag | _bitmap_extended_encoding_flag},
		{"bad pixel size", 14, 3},
	};
	for (const damage &d : cases)
	{
		std::vector<uint8_t> stored = stored_sprite();
		if (d.offset == SIZE_MAX) stored.resize(d.value);
		else store_be16(stored.data() + d.offset, d.value);
		// Cleared before each case, so an error left by the previous one can't satisfy the check.
		reset_error_state();
		bitmap_data *bitmap = stored_bitmap_decode(stored.data(), stored.size());
		EXPECT_EQ(bitmap, nullptr) << d.name;
		EXPECT_EQ(get_pending_error(), _error_data_corrupted) << d.name;
		dispose_pointer(bitmap);
	}
	reset_error_state();

	// A last row stored without its pad is whole.
	std::vector<uint8_t> stored = stored_sprite();
	// Removes the pad byte after row 1's 15 bytes, and no pixel data.
	stored.resize(stored.size() - 1);
	bitmap_pointer bitmap(stored_bitmap_decode(stored.data(), stored.size()));
	EXPECT_TRUE(bitmap);

	// Unencoded pixels must fit too, and so must a sprite stream.
	bitmap_pointer plain = make_bitmap(4, 4, _16bit_555_encoding);
	std::vector<uint8_t> flat(static_cast<size_t>(stored_bitmap_size(plain.get())));
	stored_bitmap_encode(plain.get(), flat.data(), flat.size());
	EXPECT_FALSE(stored_bitmap_decode(flat.data(), flat.size() - 1));
	store_be16(flat.data() + 4, 6); // rows shorter than the width
	EXPECT_FALSE(stored_bitmap_decode(flat.data(), flat.size()));
	// Each field is put back before the next is changed, so every refusal has a single cause. The
	// last decode of the restored bytes confirms that nothing else was wrong.
	store_be16(flat.data() + 4, 8);
	store_be16(flat.data() + 8, 32); // a pixel size other than the encoding's
	EXPECT_FALSE(stored_bitmap_decode(flat.data(), flat.size()));
	store_be16(flat.data() + 8, 16);
	bitmap_pointer whole(stored_bitmap_decode(flat.data(), flat.size()));
	EXPECT_TRUE(whole);
	// Rows must hold a whole number of pixels (9 bytes of 2-byte pixels do not).
	bitmap_pointer padded(new_bitmap(4, 4, 10, _16bit_555_encoding, 0));
	std::vector<uint8_t> padded_stored(static_cast<size_t>(stored_bitmap_size(padded.get())));
	stored_bitmap_encode(padded.get(), padded_stored.data(), padded_stored.size());
	store_be16(padded_stored.data() + 4, 9);
	reset_error_state();
	EXPECT_FALSE(stored_bitmap_decode(padded_stored.data(), padded_stored.size()));
	EXPECT_EQ(get_pending_error(), _error_data_corrupted);
	store_be16(padded_stored.data() + 4, 10);
	bitmap_pointer padded_whole(stored_bitmap_decode(padded_stored.data(), padded_stored.size()));
	EXPECT_TRUE(padded_whole);
	bitmap_pointer stream = sample_bitmap(_r8g8b8a5h3_sprite_rle_bitmap_encoding);
	std::vector<uint8_t> streamed(static_cast<size_t>(stored_bitmap_size(stream.get())));
	stored_bitmap_encode(stream.get(), streamed.data(), streamed.size());
	EXPECT_FALSE(stored_bitmap_decode(streamed.data(), streamed.size() - 1));
	EXPECT_EQ(get_pending_error(), _error_data_corrupted);
	reset_error_state();
}

// ---------------------------------------------------------------- BMP files

TEST(bmp_files, headers_masks_palettes_and_row_padding)
{
	// The two headers take 14 + 40 = 54 bytes. A palette adds 4 bytes a colour, and the 16-bit
	// formats add three 4-byte masks, giving 66 and compression 3 (bit fields). Rows are rounded
	// up to 4 bytes, so 3 one-byte pixels take 4 and 3 two-byte pixels take 8.
	struct { int16_t encoding; int32_t offset, row_bytes, bits, compression; } cases[] = {
		{_8bit_encoding, 54 + 4 * 3, 4, 8, 0},
		{_16bit_555_encoding, 66, 8, 16, 3},
		{_16bit_565_encoding, 66, 8, 16, 3},
		{_32bit_encoding, 54, 12, 32, 0},
	};
	color_table table = {};
	table.color_count = 3;
	table.colors[2] = {0x1100, 0x2200, 0x3300, 0};
	for (auto &c : cases)
	{
		bitmap_pointer bitmap = make_bitmap(3, 2, c.encoding);
		memset(bitmap->row_addresses[1], 0x5A, size_t(bitmap->bytes_per_row));
		int32_t size = 0;
		uint8_t *image = bitmap_to_bmp_image(bitmap.get(), &table, &size);
		ASSERT_TRUE(image);
		EXPECT_EQ(size, c.offset + 2 * c.row_bytes);
		// The top byte is widened to unsigned before the shift, as moving a set high bit into the
		// sign of an int would overflow.
		auto le32 = [&](int at) { return int32_t(image[at] | image[at + 1] << 8 | image[at + 2] << 16 | uint32_t(image[at + 3]) << 24); };
		EXPECT_EQ(image[0], 'B');
		EXPECT_EQ(image[1], 'M');
		EXPECT_EQ(le32(2), 0);
		EXPECT_EQ(le32(10), c.offset);
		EXPECT_EQ(le32(14), 40);
		EXPECT_EQ(le32(18), 3);
		// A negative height marks a BMP whose rows run from the top down, which is why the second
		// bitmap row is looked for second in the file below.
		EXPECT_EQ(le32(22), -2);
		EXPECT_EQ(image[28], c.bits);
		EXPECT_EQ(le32(30), c.compression);
		EXPECT_EQ(le32(46), c.encoding == _8bit_encoding ? 3 : 0);
		if (c.encoding == _16bit_565_encoding)
		{
			EXPECT_EQ(le32(54), 0xF800);
		}
		if (c.encoding == _16bit_555_encoding)
		{
			EXPECT_EQ(le32(58), 0x03E0);
		}
		if (c.encoding == _8bit_encoding)
		{
			// Colour 2 sits 8 bytes into the palette. The table's channels are 16-bit and the file
			// keeps their high bytes, so blue 0x3300 becomes 0x33.
			EXPECT_EQ(image[54 + 8], 0x33); // blue, green, red, 0
			EXPECT_EQ(image[54 + 10], 0x11);
		}
		// The second row's pixels then zero padding up to 4 bytes.
		const uint8_t *row = image + c.offset + c.row_bytes;
		int32_t bytes = 3 * get_encoding_byte_depth(c.encoding);
		for (int i = 0; i < c.row_bytes; ++i) EXPECT_EQ(row[i], i < bytes ? 0x5A : 0) << c.encoding << " byte " << i;
		dispose_pointer(image);
	}
}

// Gives each test an empty folder as the current directory, because the writer is handed a
// relative folder name. The process id in the name keeps test runs that overlap from sharing
// files.
class bmp_file_writes : public ::testing::Test
{
protected:
	void SetUp() override
	{
		previous = std::filesystem::current_path();
		folder = std::filesystem::temp_directory_path() / ("vael_bmp_test_" + std::to_string(getpid()));
		std::filesystem::create_directories(folder);
		std::filesystem::current_path(folder);
	}
	void TearDown() override
	{
		// Leaves the folder before deleting it, so the process is not left standing in a directory
		// that no longer exists.
		std::filesystem::current_path(previous);
		std::filesystem::remove_all(folder);
	}
	std::filesystem::path previous, folder;
};

TEST_F(bmp_file_writes, written_whole_or_not_at_all)
{
	bitmap_pointer bitmap = make_bitmap(3, 3, _16bit_565_encoding);
	ASSERT_TRUE(write_bitmap_to_file_highlevel(bitmap.get(), nullptr, "screenshots", "shot.bmp"));
	std::ifstream file(folder / "screenshots" / "shot.bmp", std::ios::binary);
	std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	int32_t size = 0;
	// Built from the same bitmap as the file, so the test needs no knowledge of the pixel values:
	// the file must be this image, byte for byte.
	uint8_t *image = bitmap_to_bmp_image(bitmap.get(), nullptr, &size);
	ASSERT_EQ(bytes.size(), size_t(size));
	EXPECT_EQ(0, memcmp(bytes.data(), image, size_t(size)));
	dispose_pointer(image);

	// Unsupported encodings write nothing at all.
	for (int16_t encoding : {_16bit_88_encoding, _24bit_rgb_888_texture_encoding})
	{
		bitmap_pointer other = make_bitmap(3, 3, encoding);
		EXPECT_FALSE(write_bitmap_to_file_highlevel(other.get(), nullptr, "screenshots", "other.bmp"));
	}
	// A folder that cannot be made fails the same way.
	std::ofstream(folder / "blocked").put('x');
	EXPECT_FALSE(write_bitmap_to_file_highlevel(bitmap.get(), nullptr, "blocked", "shot.bmp"));
	std::vector<std::string> names;
	for (auto &entry : std::filesystem::recursive_directory_iterator(folder)) names.push_back(entry.path().filename().string());
	std::sort(names.begin(), names.end());
	// Directory order is unspecified, hence the sort. Comparing the full list also catches a
	// temporary file left behind or an empty other.bmp, which a look at single names would miss.
	EXPECT_EQ(names, (std::vector<std::string>{"blocked", "screenshots", "shot.bmp"}));
}

} // namespace
