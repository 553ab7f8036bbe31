// 2D drawing: rectangles, lines, fills, polygons, every copy mode of the
// blitter, mirroring and hardware targets. Each drawing mode draws a small
// golden image whose checksum is kept here (a mismatch leaves the BMP beside
// the test log), and a few pixels of each are checked by hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drawing.h"
#include "drawing_test_support.h"
#include "hardware_hooks.h"

namespace {

// Takes the expected rectangle by value so that a test can pass a braced temporary, since
// equal_rectangle2d needs the address of both.
bool same_rectangle(const rectangle2d *a, rectangle2d b)
{
	return equal_rectangle2d(a, &b);
}

// ---------------------------------------------------------------- rectangles

TEST(rectangles, intersection_containment_and_equality)
{
	// Rectangles are written top, left, bottom, right, while points are written x, y. The first
	// call yields the overlap, the larger top and left with the smaller bottom and right: {5, 5,
	// 10, 10}. The touching rectangle starts at row 10, where a ends, so they share no pixel.
	rectangle2d a = {0, 0, 10, 10}, b = {5, 5, 20, 20}, touching = {10, 0, 12, 10}, out;
	EXPECT_TRUE(union_rectangles2d(&a, &b, &out));
	EXPECT_TRUE(same_rectangle(&out, rectangle2d{5, 5, 10, 10}));
	// The output is preset to non-zero values, so the check for zeros proves that the call cleared
	// it when it found no overlap.
	out = {1, 2, 3, 4};
	EXPECT_FALSE(union_rectangles2d(&a, &touching, &out));
	EXPECT_TRUE(same_rectangle(&out, rectangle2d{0, 0, 0, 0}));

	// The top and left edges belong to a rectangle and the bottom and right do not: x = 9 lies
	// inside a right edge of 10, x = 10 does not.
	point2d inside = {9, 0}, right_edge = {10, 5}, bottom_edge = {5, 10};
	EXPECT_TRUE(point2d_in_rectangle2d(&a, &inside));
	EXPECT_FALSE(point2d_in_rectangle2d(&a, &right_edge));
	EXPECT_FALSE(point2d_in_rectangle2d(&a, &bottom_edge));
	// The inner rectangle shares the top, bottom and right edges of a, so shared edges still count
	// as containment. With the arguments swapped it fails, because a starts at column 0, left of
	// column 2.
	rectangle2d inner = {0, 2, 10, 10};
	EXPECT_TRUE(interior_rectangle2d(&a, &inner));
	EXPECT_FALSE(interior_rectangle2d(&inner, &a));
	point2d p = {3, 4}, q = {3, 5};
	EXPECT_TRUE(equal_point2d(&p, &p));
	EXPECT_FALSE(equal_point2d(&p, &q));

	rectangle2d r = {1, 2, 3, 4};
	// The call changes the rectangle in place and returns the same pointer. The x offset comes
	// before the y offset: rows 1 to 3 become 0 to 2, and columns 2 to 4 become 12 to 14.
	EXPECT_EQ(offset_rectangle2d(&r, 10, -1), &r);
	EXPECT_TRUE(same_rectangle(&r, rectangle2d{0, 12, 2, 14}));
	// A negative inset widens: with x inset -2, columns 12 to 14 become 10 to 16. With y inset 1,
	// rows 0 to 2 close to 1 and 1, and the resulting empty rectangle is kept as it is.
	inset_rectangle2d(&r, -2, 1);
	EXPECT_TRUE(same_rectangle(&r, rectangle2d{1, 10, 1, 16}));
}

TEST(rectangles, scale_and_adjust)
{
	// A scale of 256 is full size. The source grows by the smaller of the two ratios: in the first
	// row 100 / 10 = 10 beats 200 / 10 = 20, giving 100 x 100 with (200 - 100) / 2 = 50 columns
	// free on each side. In the last row the full 100 is halved to 50, and 25 is added to the
	// origin of 10 to centre it.
	struct { rectangle2d bounds, source; int16_t scale; rectangle2d expected; } scales[] = {
		{{0, 0, 100, 200}, {0, 0, 10, 10}, 256, {0, 50, 100, 150}}, // taller: full height
		{{0, 0, 100, 200}, {0, 0, 10, 40}, 256, {25, 0, 75, 200}}, // wider: full width
		{{10, 10, 110, 110}, {0, 0, 5, 5}, 128, {35, 35, 85, 85}}, // half size, centred
	};
	for (auto &c : scales)
	{
		rectangle2d out;
		scale_rectangle2d(&c.bounds, &c.source, &out, c.scale);
		EXPECT_TRUE(equal_rectangle2d(&out, &c.expected)) << out.top << " " << out.left << " " << out.bottom << " " << out.right;
	}

	// The odd width of 61 tests the rounding: (61 - 20) / 2 = 20.5 becomes a left edge of 20. Of
	// the 90 spare rows, centring puts 45 above the rectangle and the alert position puts 30, a
	// third.
	rectangle2d bounds = {0, 0, 100, 61}, source = {0, 0, 10, 20}, out;
	adjust_rectangle2d(&bounds, &source, &out, _adjust_rectangle_center);
	EXPECT_TRUE(same_rectangle(&out, rectangle2d{45, 20, 55, 40}));
	adjust_rectangle2d(&bounds, &source, &out, _adjust_rectangle_alert);
	EXPECT_TRUE(same_rectangle(&out, rectangle2d{30, 20, 40, 40}));
	// An adjustment code the function does not know returns the source rectangle unchanged.
	adjust_rectangle2d(&bounds, &source, &out, 7);
	EXPECT_TRUE(equal_rectangle2d(&out, &source));
}

// ---------------------------------------------------------------- lines, frames, fills

const rgb_color orange = {0xFFFF, 0x8000, 0x1000, 0};

// The pixels of a 16 x 12 destination of an encoding, set to a pattern.
bitmap_pointer background(int16_t encoding, int16_t width = 16, int16_t height = 12)
{
	// The pattern depends on nothing but the encoding and the size, so a second call gives the
	// same pixels. The tests use this to compare a drawn bitmap with a fresh, untouched one.
	bitmap_pointer bitmap = make_bitmap(width, height, encoding);
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < width; ++x)
		{
			switch (get_encoding_byte_depth(encoding))
			{
			case 1: bitmap->row_addresses[y][x] = uint8_t(x * 7 + y * 13); break;
			case 2: set_pixel<uint16_t>(bitmap.get(), x, y, uint16_t(x * 2731 + y * 40503)); break;
			// The mask keeps the high byte zero, as it is in an opaque 32-bit line pixel
			// (0x00FF8010). The mixed pixels checked below carry 0xFF there instead.
			default: set_pixel<uint32_t>(bitmap.get(), x, y, uint32_t(x * 0x10305 + y * 0x70B0D) & 0xFFFFFF); break;
			}
		}
	return bitmap;
}

// Compares the whole stored pixel, so for 32 bits the value must include the high byte exactly as
// it is written. An encoding that is neither 8-bit nor 32-bit is read as two bytes per pixel.
int count_pixels_equal(const bitmap_data *bitmap, uint32_t value)
{
	int count = 0;
	for (int y = 0; y < bitmap->height; ++y)
		for (int x = 0; x < bitmap->width; ++x)
		{
			uint32_t pixel = bitmap->encoding == _8bit_encoding ? bitmap->row_addresses[y][x]
				: bitmap->encoding == _32bit_encoding ? pixel_at<uint32_t>(bitmap, x, y) : pixel_at<uint16_t>(bitmap, x, y);
			count += pixel == value;
		}
	return count;
}

TEST(lines, exact_rasterization)
{
	bitmap_pointer bitmap = make_bitmap(12, 8, _8bit_encoding);
	// On an 8-bit destination the red component is written as the palette index, so this colour
	// stores the byte 9.
	rgb_color index9 = {9, 0, 0, 0};
	// Both end points are drawn, so x = 1 to 5 gives five pixels, and the line may be given from
	// right to left.
	point2d a = {5, 5}, b = {1, 5};
	draw_line(bitmap.get(), &index9, 0, nullptr, nullptr, &a, &b);
	EXPECT_EQ(count_pixels_equal(bitmap.get(), 9), 5);
	for (int x = 1; x <= 5; ++x) EXPECT_EQ(bitmap->row_addresses[5][x], 9);

	bitmap = make_bitmap(12, 8, _8bit_encoding);
	// A line whose end points coincide still draws its one pixel. Later tests rely on this to draw
	// and read back a single pixel.
	point2d dot = {3, 2};
	draw_line(bitmap.get(), &index9, 0, nullptr, nullptr, &dot, &dot);
	EXPECT_EQ(count_pixels_equal(bitmap.get(), 9), 1);
	EXPECT_EQ(bitmap->row_addresses[2][3], 9);

	// x-major from the upper end point: the error starts at dy2 - dx2/2.
	struct { point2d p0, p1; std::vector<point2d> pixels; } traces[] = {
		{{0, 0}, {4, 2}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
		{{4, 2}, {0, 0}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}}, // ordered by y first
		{{6, 0}, {5, 3}, {{6, 0}, {6, 1}, {5, 2}, {5, 3}}}, // y-major going left: x steps once the error is not negative
		{{0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
	};
	// In the first trace dy2 = 4 and dx2 = 8, so the error starts at 4 - 4 = 0. It is not
	// negative, so y steps at once to (1, 1) and the error falls to -4; adding 4 brings it back to
	// 0 at (2, 1), and y steps again to (3, 2). The reversed line must give the same pixels.
	for (auto &t : traces)
	{
		bitmap = make_bitmap(12, 8, _8bit_encoding);
		draw_line(bitmap.get(), &index9, 0, nullptr, nullptr, &t.p0, &t.p1);
		// The count rules out extra pixels and the loop finds each expected one; together they fix
		// the exact set.
		EXPECT_EQ(count_pixels_equal(bitmap.get(), 9), int(t.pixels.size()));
		for (point2d p : t.pixels) EXPECT_EQ(bitmap->row_addresses[p.y][p.x], 9) << p.x << "," << p.y;
	}

	// Points outside the clip are stepped over, the rest drawn where the unclipped line runs.
	bitmap = make_bitmap(12, 8, _8bit_encoding);
	// The clip keeps rows 1 to 7 and columns 2 to 11, so the line's start at (-3, 0) is outside
	// both the clip and the bitmap.
	rectangle2d clip = {1, 2, 8, 12};
	point2d from = {-3, 0}, to = {20, 7};
	draw_line(bitmap.get(), &index9, 0, nullptr, &clip, &from, &to);
	// The same line moved right by 3 on a bitmap wide enough to hold all of it. The slope is
	// unchanged at 7 rows in 23 columns, so its pixel (x + 3, y) corresponds to (x, y) of the
	// clipped line. An implementation that moved the end point to the clip edge and restarted the
	// error there could pick other pixels.
	bitmap_pointer whole = make_bitmap(30, 8, _8bit_encoding);
	point2d from2 = {0, 0}, to2 = {23, 7};
	draw_line(whole.get(), &index9, 0, nullptr, nullptr, &from2, &to2);
	for (int y = 0; y < 8; ++y)
		for (int x = 0; x < 12; ++x)
		{
			bool expected = y >= 1 && x >= 2 && whole->row_addresses[y][x + 3] == 9;
			EXPECT_EQ(bitmap->row_addresses[y][x] == 9, expected) << x << "," << y;
		}
}

// One row of the golden tables for lines and for fills. The encoding and whether the transparency
// is zero decide which drawing mode runs.
struct line_case
{
	const char *name;
	int16_t encoding;
	// Zero draws opaque, and larger values let more of the destination show. The software modes
	// work in levels of 0 to 15: 0x8000 is level 8, and 0x5000 is level 5.
	uint16_t transparency;
	// The checksum covers the whole image, background included, so a change to the pattern or size
	// in background() changes these values too.
	uint32_t golden;
};

TEST(lines, every_mode_draws_its_golden_image)
{
	transparency_tables tables;
	const line_case cases[] = {
		{"line_8bit", _8bit_encoding, 0, 0x7d7a870e},
		{"line_555", _16bit_555_encoding, 0, 0x12f263f4},
		{"line_transparent_555", _16bit_555_encoding, 0x8000, 0xde08c67e},
		{"line_565", _16bit_565_encoding, 0, 0xff6058c9},
		{"line_transparent_565", _16bit_565_encoding, 0x8000, 0xeb2751e1},
		{"line_32bit", _32bit_encoding, 0, 0x7624bcfb},
		{"line_transparent_32bit", _32bit_encoding, 0x8000, 0xcf3e730a},
	};
	for (const line_case &c : cases)
	{
		bitmap_pointer bitmap = background(c.encoding);
		// Both diagonals, a vertical, a horizontal and a shallow line that runs upwards. In the
		// transparent modes a pixel drawn twice is mixed twice, so the crossings, and any pixel
		// one line repeated, affect the checksum.
		const point2d fan[][2] = {{{0, 0}, {15, 11}}, {{15, 0}, {0, 11}}, {{8, 0}, {8, 11}}, {{0, 6}, {15, 6}}, {{2, 10}, {13, 1}}};
		for (auto &line : fan) draw_line(bitmap.get(), &orange, c.transparency, tables.normal, nullptr, &line[0], &line[1]);
		expect_golden(bitmap.get(), c.golden, c.name);
	}
}

TEST(lines, hand_checked_pixels)
{
	transparency_tables tables;
	point2d p = {4, 4};
	bitmap_pointer b555 = background(_16bit_555_encoding);
	draw_line(b555.get(), &orange, 0, nullptr, nullptr, &p, &p);
	// Five bits are kept of each 16-bit component: 0xFFFF gives 31, 0x8000 gives 16 and 0x1000
	// gives 2.
	EXPECT_EQ(pixel_at<uint16_t>(b555.get(), 4, 4), (31 << 10) | (16 << 5) | 2); // 555 of orange
	bitmap_pointer b565 = background(_16bit_565_encoding);
	draw_line(b565.get(), &orange, 0, nullptr, nullptr, &p, &p);
	// Green has six bits here, so 0x8000 becomes 32, where 555 gives 16.
	EXPECT_EQ(pixel_at<uint16_t>(b565.get(), 4, 4), (31 << 11) | (32 << 5) | 2);
	bitmap_pointer b32 = background(_32bit_encoding);
	draw_line(b32.get(), &orange, 0, nullptr, nullptr, &p, &p);
	// The top byte of each component is kept, and the high byte of the pixel stays zero for an
	// opaque line.
	EXPECT_EQ(pixel_at<uint32_t>(b32.get(), 4, 4), 0xFF8010u);

	// Half transparency (level 8): each 5-bit component (d x 8 + s x 7 + 7) / 15.
	auto mix = [](uint32_t d, uint32_t s) { return (d * 8 + s * 7 + 7) / 15; };
	bitmap_pointer t555 = background(_16bit_555_encoding);
	// The destination has to be read before the line overwrites it, because the expected mix
	// depends on it.
	uint32_t d = pixel_at<uint16_t>(t555.get(), 4, 4);
	draw_line(t555.get(), &orange, 0x8000, tables.normal, nullptr, &p, &p);
	// The background at (4, 4) is 0xA388, with components 8, 28 and 8. Red gives (8 x 8 + 31 x 7 +
	// 7) / 15 = 19, green 22 and blue 5. Bit 15 is set in the background but must be clear in the
	// result, hence the mask on red.
	EXPECT_EQ(pixel_at<uint16_t>(t555.get(), 4, 4), (mix(d >> 10 & 31, 31) << 10) | (mix(d >> 5 & 31, 16) << 5) | mix(d & 31, 2));
	// 565 mixes green's top 5 bits and leaves bit 5 clear.
	bitmap_pointer t565 = background(_16bit_565_encoding);
	d = pixel_at<uint16_t>(t565.get(), 4, 4);
	draw_line(t565.get(), &orange, 0x8000, tables.normal, nullptr, &p, &p);
	// Read as 565, the same 0xA388 has red 20, upper green bits 14 and blue 8, which mix to 25, 15
	// and 5. The colour's green counts as its five-bit value 16, not the 32 that an opaque line
	// stores.
	EXPECT_EQ(pixel_at<uint16_t>(t565.get(), 4, 4), (mix(d >> 11, 31) << 11) | (mix(d >> 6 & 31, 16) << 6) | mix(d & 31, 2));
	// 32-bit mixes the top 5 bits of each channel, shifted back by 3, with alpha 0xFF.
	bitmap_pointer t32 = background(_32bit_encoding);
	d = pixel_at<uint32_t>(t32.get(), 4, 4);
	draw_line(t32.get(), &orange, 0x8000, tables.normal, nullptr, &p, &p);
	EXPECT_EQ(pixel_at<uint32_t>(t32.get(), 4, 4),
		0xFF000000u | (mix(d >> 19 & 31, 31) << 19) | (mix(d >> 11 & 31, 16) << 11) | (mix(d >> 3 & 31, 2) << 3));
}

TEST(lines, refused_destinations_draw_nothing)
{
	// Each flag alone must stop lines, rectangle fills and polygon fills, although the encoding
	// and all the shapes would otherwise be drawable.
	for (int16_t flags : {_1bit_transparency_encoded_flag, _4bit_transparency_encoded_flag, _grayscale_bitmap_flag})
	{
		bitmap_pointer bitmap = background(_16bit_565_encoding);
		uint32_t before = image_checksum(bitmap.get());
		bitmap->flags = int16_t(bitmap->flags | flags);
		point2d a = {0, 0}, b = {9, 9};
		draw_line(bitmap.get(), &orange, 0, nullptr, nullptr, &a, &b);
		rectangle2d r = {0, 0, 5, 5};
		fill_rectangle_clipped(bitmap.get(), &orange, &r, nullptr, 0, nullptr);
		const point2d triangle[] = {{0, 0}, {9, 0}, {0, 9}};
		fill_polygon(bitmap.get(), &orange, nullptr, 0, nullptr, triangle, 3);
		// The flag is cleared again before the second checksum, so both checksums are taken of a
		// bitmap with the same flags and can differ by its pixels alone.
		bitmap->flags = int16_t(bitmap->flags & ~flags);
		EXPECT_EQ(image_checksum(bitmap.get()), before) << flags;
	}
	// Encodings without a drawing mode: an 88 destination, and 8-bit fills.
	for (int16_t encoding : {_16bit_88_encoding, _8bit_encoding})
	{
		// An 8-bit destination does accept lines, as the rasterization test shows, so this refusal
		// applies to rectangle fills and not to the encoding as a whole.
		bitmap_pointer bitmap = background(encoding);
		uint32_t before = image_checksum(bitmap.get());
		rectangle2d r = {0, 0, 5, 5};
		fill_rectangle_clipped(bitmap.get(), &orange, &r, nullptr, 0, nullptr);
		EXPECT_EQ(image_checksum(bitmap.get()), before) << encoding;
	}
}

TEST(fills, every_mode_draws_its_golden_image)
{
	transparency_tables tables;
	const line_case cases[] = {
		{"fill_555", _16bit_555_encoding, 0, 0xfddc72ee},
		{"fill_transparent_555", _16bit_555_encoding, 0x4000, 0x496eb05b},
		{"fill_565", _16bit_565_encoding, 0, 0x733241e6},
		{"fill_transparent_565", _16bit_565_encoding, 0x4000, 0xa5d11192},
		{"fill_32bit", _32bit_encoding, 0, 0x8e613601},
		{"fill_transparent_32bit", _32bit_encoding, 0x4000, 0x392a1baf},
	};
	for (const line_case &c : cases)
	{
		// An odd left edge and odd width exercise the paired 16-bit stores at both ends.
		bitmap_pointer bitmap = background(c.encoding);
		// The clip cuts the bottom from 9 to 8 and the right from 14 to 12. That leaves rows 2 to
		// 7 and columns 3 to 11, or 6 x 9 = 54 pixels.
		rectangle2d r = {2, 3, 9, 14}, clip = {0, 0, 8, 12};
		fill_rectangle_clipped(bitmap.get(), &orange, &r, &clip, c.transparency, tables.normal);
		// The frame runs along rows 1 and 10 and columns 1 and 14, so it touches no filled pixel
		// and leaves a gap of untouched background around the fill.
		rectangle2d frame = {1, 1, 11, 15};
		frame_rectangle_clipped(bitmap.get(), &white, &frame, nullptr, c.transparency, tables.normal);
		expect_golden(bitmap.get(), c.golden, c.name);

		// Inside: filled; at the clip's right and bottom edges and outside: untouched.
		bitmap_pointer plain = background(c.encoding);
		uint32_t expected = drawing_pack_color(bitmap.get(), &orange, 0);
		// The count makes sense for opaque fills alone, because a mixed pixel depends on the
		// background under it and has no single expected value.
		if (!c.transparency)
		{
			EXPECT_EQ(count_pixels_equal(bitmap.get(), expected), 6 * 9) << c.name;
		}
		// All three points lie in the gap between the fill and the frame: column 12 is the clip's
		// right edge, row 9 is below the clip, and column 2 is just left of the fill.
		for (point2d outside : {point2d{12, 4}, point2d{4, 9}, point2d{2, 4}})
		{
			if (c.encoding == _32bit_encoding)
			{
				EXPECT_EQ(pixel_at<uint32_t>(bitmap.get(), outside.x, outside.y), pixel_at<uint32_t>(plain.get(), outside.x, outside.y));
			}
			else
			{
				EXPECT_EQ(pixel_at<uint16_t>(bitmap.get(), outside.x, outside.y), pixel_at<uint16_t>(plain.get(), outside.x, outside.y));
			}
		}
	}
}

// Opaque rows are filled with wide stores: every start and width, on rows
// aligned or not (an odd row length shifts each row's address), fill
// exactly the span's pixels with the colour and leave every other byte.
TEST(fills, wide_opaque_rows_fill_exactly_their_span)
{
	const int16_t width = 80;
	for (int16_t encoding : {_16bit_555_encoding, _16bit_565_encoding, _32bit_encoding})
	{
		const int32_t depth = get_encoding_byte_depth(encoding);
		// The 1 or 2 extra bytes are padding after the last pixel. With one extra byte the start
		// of successive rows alternates between even and odd addresses, so wide stores meet each
		// misalignment in turn.
		for (int16_t row_bytes : {int16_t(width * depth), int16_t(width * depth + 1), int16_t(width * depth + 2)})
		{
			bitmap_pointer bitmap = make_bitmap(width, 4, encoding, 0, row_bytes);
			const uint32_t pixel = drawing_pack_color(bitmap.get(), &orange, 0);
			// With the five left edges, each width from 0 to 40 is tried, then one in seven up to
			// the row's end. That covers the short spans, where the unaligned head and tail matter
			// most, and a span of 0, which must write nothing.
			for (int16_t left = 0; left < 5; ++left)
				for (int16_t span = 0; span <= width - left; span += span < 40 ? 1 : 7)
				{
					// Every byte is repainted before each case, padding included, so pixels from
					// the previous, often overlapping, span cannot make this one pass.
					for (int y = 0; y < 4; ++y) memset(bitmap->row_addresses[y], 0xA5, size_t(row_bytes));
					// Rows 1 and 2 of the four are filled; rows 0 and 3 are there to catch a fill
					// that runs over the top or bottom.
					const rectangle2d r = {1, left, 3, int16_t(left + span)};
					fill_rectangle_clipped(bitmap.get(), &orange, &r, nullptr, 0, nullptr);
					bool exact = true;
					for (int y = 0; y < 4; ++y)
					{
						const uint8_t *row = bitmap->row_addresses[y];
						for (int32_t x = 0; x < width; ++x)
						{
							const bool inside = y >= 1 && y < 3 && x >= left && x < left + span;
							uint32_t value = 0;
							// The pixel is copied out byte by byte because the row may start at an
							// odd address, where a typed load would be misaligned. A two-byte
							// pixel lands in the low half of the zeroed value on a little-endian
							// machine.
							memcpy(&value, row + x * depth, size_t(depth));
							const uint32_t untouched = depth == 2 ? 0xA5A5u : 0xA5A5A5A5u;
							// One flag gathers the whole case, so a failure reports the encoding,
							// row length, left edge and span once instead of once per pixel.
							exact = exact && value == (inside ? pixel : untouched);
						}
						// A store that ran past the last pixel would show in the padding. Where
						// the row has no padding the loop does nothing.
						for (int32_t b = width * depth; b < row_bytes; ++b) exact = exact && row[b] == 0xA5;
					}
					EXPECT_TRUE(exact) << encoding << " row " << row_bytes << " left " << left << " span " << span;
				}
		}
	}

	// A screen filled but for its last row: more than a megabyte in one span.
	for (int16_t encoding : {_16bit_565_encoding, _32bit_encoding})
	{
		bitmap_pointer screen = make_bitmap(640, 480, encoding);
		const int32_t depth = get_encoding_byte_depth(encoding);
		for (int y = 0; y < 480; ++y) memset(screen->row_addresses[y], 0xA5, size_t(640 * depth));
		// The rectangle spans the full width, so the filled rows follow one another without a gap:
		// at 32 bits that is 640 x 479 x 4 = 1226240 bytes.
		const rectangle2d most = {0, 0, 479, 640};
		fill_rectangle_clipped(screen.get(), &orange, &most, nullptr, 0, nullptr);
		const uint32_t pixel = drawing_pack_color(screen.get(), &orange, 0);
		EXPECT_EQ(count_pixels_equal(screen.get(), pixel), 640 * 479) << encoding;
		// The two counts add up to 640 x 480, so every pixel is either the colour or still the
		// original 0xA5 pattern.
		EXPECT_EQ(count_pixels_equal(screen.get(), depth == 2 ? 0xA5A5u : 0xA5A5A5A5u), 640) << encoding;
	}
}

TEST(fills, frames_are_one_pixel_inside_right_and_bottom)
{
	bitmap_pointer bitmap = make_bitmap(8, 6, _8bit_encoding);
	rgb_color index5 = {5, 0, 0, 0};
	// The pixels framed are rows 1 to 4 and columns 1 to 6. The top and bottom rows have 6 each,
	// and the sides add the 2 rows between them, which makes 16 with the corners counted once.
	rectangle2d r = {1, 1, 5, 7};
	// This works on an 8-bit bitmap, where a rectangle fill is refused, because a frame is drawn
	// as four lines.
	frame_rectangle_clipped(bitmap.get(), &index5, &r, nullptr, 0, nullptr);
	EXPECT_EQ(count_pixels_equal(bitmap.get(), 5), 2 * 6 + 2 * 2);
	EXPECT_EQ(bitmap->row_addresses[1][6], 5);
	EXPECT_EQ(bitmap->row_addresses[4][1], 5);
	EXPECT_EQ(bitmap->row_addresses[5][1], 0);
	EXPECT_EQ(bitmap->row_addresses[1][7], 0);
}

TEST(polygons, fills_and_outlines)
{
	bitmap_pointer bitmap = make_bitmap(16, 12, _16bit_565_encoding);
	const point2d triangle[] = {{2, 1}, {13, 6}, {4, 10}};
	fill_polygon(bitmap.get(), &orange, nullptr, 0, nullptr, triangle, 3);
	expect_golden(bitmap.get(), 0x9476a839, "polygon_fill");
	uint16_t fill = uint16_t(drawing_pack_color(bitmap.get(), &orange, 0));
	// Row 1 meets both edges at x = 2 and fills nothing; row 2 fills from 2 up to 4.2 rounded up.
	EXPECT_EQ(pixel_at<uint16_t>(bitmap.get(), 2, 1), 0);
	EXPECT_EQ(pixel_at<uint16_t>(bitmap.get(), 2, 2), fill);
	// The left end of a span is included and the right end is not: 4.2 rounds up to 5, so column 4
	// is the last one filled in row 2 and column 5 stays clear.
	EXPECT_EQ(pixel_at<uint16_t>(bitmap.get(), 4, 2), fill);
	EXPECT_EQ(pixel_at<uint16_t>(bitmap.get(), 5, 2), 0);
	// The bottom vertex's row is not filled.
	EXPECT_EQ(pixel_at<uint16_t>(bitmap.get(), 12, 6), fill);
	EXPECT_EQ(pixel_at<uint16_t>(bitmap.get(), 4, 10), 0);
	EXPECT_EQ(pixel_at<uint16_t>(bitmap.get(), 1, 5), 0);

	bitmap_pointer outline = make_bitmap(16, 12, _16bit_565_encoding);
	frame_polygon(outline.get(), &white, nullptr, 0, nullptr, triangle, 3);
	expect_golden(outline.get(), 0x29714754, "polygon_frame");
	// The outline covers all three vertices, including (2, 1) and (4, 10), which the fill leaves
	// empty. A shape both filled and framed is therefore larger than its fill.
	for (point2d v : triangle) EXPECT_EQ(pixel_at<uint16_t>(outline.get(), v.x, v.y), 0xFFFF);
}

TEST(polygons, clipping_keeps_the_pixels_inside_the_clip)
{
	// A vertex above the clip's top (and above the bitmap) fills the same pixels inside the clip.
	const point2d triangle[] = {{3, -6}, {14, 9}, {1, 11}};
	bitmap_pointer clipped = make_bitmap(16, 12, _32bit_encoding);
	// The clip keeps rows 2 to 9 and columns 2 to 11, so it cuts the triangle on its sides and
	// bottom as well as below the high vertex.
	rectangle2d clip = {2, 2, 10, 12};
	fill_polygon(clipped.get(), &orange, &clip, 0, nullptr, triangle, 3);
	bitmap_pointer whole = make_bitmap(16, 12, _32bit_encoding);
	fill_polygon(whole.get(), &orange, nullptr, 0, nullptr, triangle, 3);
	int inside = 0;
	for (int y = 0; y < 12; ++y)
		for (int x = 0; x < 16; ++x)
		{
			bool in_clip = y >= 2 && y < 10 && x >= 2 && x < 12;
			// Outside the clip the new bitmap's zeros must remain. Inside, the edges must run as
			// they do in the unclipped fill, which fails if the edge from row -6 is not advanced
			// correctly to the first visible row.
			uint32_t expected = in_clip ? pixel_at<uint32_t>(whole.get(), x, y) : 0;
			EXPECT_EQ(pixel_at<uint32_t>(clipped.get(), x, y), expected) << x << "," << y;
			inside += in_clip && expected;
		}
	// Without this count, two empty bitmaps would also agree and the comparison would prove
	// nothing.
	EXPECT_GT(inside, 20);

	// More than 32 vertices, or none, draw nothing.
	std::vector<point2d> many(33, point2d{0, 0});
	// The vertices zigzag between columns 0 and 15 while the row goes from 0 to 10, so the polygon
	// would leave visible pixels if it were drawn. Its 33 vertices are one more than the limit.
	for (size_t i = 0; i < many.size(); ++i) many[i] = {int16_t(i % 2 ? 15 : 0), int16_t(i / 3)};
	bitmap_pointer empty = make_bitmap(16, 12, _32bit_encoding);
	fill_polygon(empty.get(), &orange, nullptr, 0, nullptr, many.data(), 33);
	fill_polygon(empty.get(), &orange, nullptr, 0, nullptr, many.data(), 0);
	EXPECT_EQ(count_pixels_equal(empty.get(), 0), 16 * 12);
}

// ---------------------------------------------------------------- the blitter

enum source_id
{
	// These values index blitter_fixture::sources and appear as numbers in the names of the golden
	// images, so reordering them renames the images.
	_s8,
	_s8_color_key,
	_s555,
	_s565,
	_s32,
	// Run-length encoded sprites. The one-byte form holds just a colour index per pixel; the
	// two-byte form adds a transparency level in the high byte.
	_sprite8,
	_sprite16,
	// Has to stay last, because it gives the size of the sources array.
	NUMBER_OF_SOURCES
};

// Sources of 8 x 6 and the shading rows that translate 8-bit pixels.
struct blitter_fixture
{
	bitmap_pointer sources[NUMBER_OF_SOURCES];
	color_table palette = {};
	// One shade of 256 entries for each destination encoding, indexed by the 8-bit source pixel.
	// The entry type must match the destination's pixel size, since the rows are handed on as
	// untyped pointers.
	uint16_t row555[256], row565[256];
	uint32_t row32[256];
	transparency_tables tables;

	// Puts index 0 on every fourth diagonal, so a colour-keyed copy has holes to skip, and
	// elsewhere an index from 1 to 48 that is unique to its position. For example (2, 1) gives 11,
	// while (3, 1) and (2, 2) give 0.
	static uint8_t index_at(int x, int y) { return (x + y) % 4 == 0 ? 0 : uint8_t(1 + x + 8 * y); }

	blitter_fixture()
	{
		palette.color_count = 256;
		// Multiplying by 257 spreads a byte over 16 bits, so 255 becomes 65535. The factors 37 and
		// 91 are odd, so red and green each take all 256 values in a scattered order, and a wrong
		// index gives a visibly different colour.
		for (int i = 0; i < 256; ++i) palette.colors[i] = {uint16_t((i * 37 & 255) * 257), uint16_t((i * 91 & 255) * 257), uint16_t((255 - i) * 257), 0};
		build_shading_table(16, _16bit_555_encoding, 1, &palette, row555, _shading_mode_untinted, 0, nullptr, 0, nullptr);
		build_shading_table(16, _16bit_565_encoding, 1, &palette, row565, _shading_mode_untinted, 0, nullptr, 0, nullptr);
		build_shading_table(32, _32bit_encoding, 1, &palette, row32, _shading_mode_untinted, 0, nullptr, 0, nullptr);

		for (source_id id : {_s8, _s8_color_key})
		{
			// Both 8-bit sources hold the same pixels and differ in the colour key flag alone, so
			// any difference between their copies comes from the key.
			sources[id] = make_bitmap(8, 6, _8bit_encoding, id == _s8_color_key ? _bitmap_color_key_transparency_flag : 0);
			for (int y = 0; y < 6; ++y)
				for (int x = 0; x < 8; ++x) sources[id]->row_addresses[y][x] = index_at(x, y);
		}
		sources[_s555] = make_bitmap(8, 6, _16bit_555_encoding);
		sources[_s565] = make_bitmap(8, 6, _16bit_565_encoding);
		sources[_s32] = make_bitmap(8, 6, _32bit_encoding);
		for (int y = 0; y < 6; ++y)
			for (int x = 0; x < 8; ++x)
			{
				set_pixel<uint16_t>(sources[_s555].get(), x, y, uint16_t((x * 1234 + y * 4321) & 0x7FFF));
				// The extra 0x20 is one step of green's lowest bit, the bit that is lost on the
				// way to 555.
				set_pixel<uint16_t>(sources[_s565].get(), x, y, uint16_t(x * 1234 + y * 4321 + 0x20));
				set_pixel<uint32_t>(sources[_s32].get(), x, y, uint32_t(x * 0x1F2E3D + y * 0x0A0B0C) & 0xFFFFFF);
			}
		// Sprites: a span of 1-3 on rows 0 and 3, spans 0-1 and 5-7 on rows 1 and 4, nothing on rows 2 and 5.
		for (bool two_byte : {false, true})
		{
			std::vector<encoded_test_row> rows;
			for (int y = 0; y < 6; ++y)
			{
				// The low byte is the index 1 + x + 8 * y, this time without holes. In the
				// two-byte form the high byte is the level (x + y) % 16, so (5, 1) holds index 14
				// at level 6.
				auto pixel = [&](int x) { return uint16_t((1 + x + 8 * y) | (two_byte ? ((x + y) % 16) << 8 : 0)); };
				if (y % 3 == 0) rows.push_back({{1, {pixel(1), pixel(2), pixel(3)}}});
				else if (y % 3 == 1) rows.push_back({{0, {pixel(0)}}, {5, {pixel(5), pixel(6), pixel(7)}}});
				else rows.push_back({});
			}
			sources[two_byte ? _sprite16 : _sprite8] = make_encoded_bitmap(8, rows, two_byte);
		}
	}

	// Returns a pointer into the fixture, so the fixture must outlive its use. An 8-bit
	// destination gets null, because its pixels are copied without translation.
	const void *row_for(int16_t encoding) const
	{
		switch (encoding)
		{
		case _16bit_555_encoding: return row555;
		case _16bit_565_encoding: return row565;
		case _32bit_encoding: return row32;
		default: return nullptr;
		}
	}
};

struct copy_case
{
	// The mode that copy_bitmap_mode must choose for this source, destination, colour table and
	// transparency. It is an expected result, not an input to the copy.
	int16_t mode;
	int16_t destination_encoding;
	source_id source;
	uint16_t transparency;
	// Whether to pass the shading row for the destination's encoding. It is needed to turn 8-bit
	// indices into 16-bit or 32-bit pixels.
	bool color_table;
	uint32_t golden;
};

// Every mode from 1 up has to appear at least once, so a new mode needs a row here or the test
// fails. The last three rows repeat modes with a run-length source, which takes a different path
// through the pixels.
const copy_case copy_cases[] = {
	{_copy_8bit_to_8bit, _8bit_encoding, _s8, 0, false, 0x1b9f4631},
	{_copy_8bit_to_16bit, _16bit_565_encoding, _s8, 0, true, 0xb06dc7e8},
	{_copy_16bit_to_16bit, _16bit_565_encoding, _s565, 0, false, 0x85063380},
	{_copy_16bit_555_to_32bit, _32bit_encoding, _s555, 0, false, 0xb8074252},
	{_copy_16bit_565_to_32bit, _32bit_encoding, _s565, 0, false, 0x18c9520a},
	{_copy_32bit_to_16bit_555, _16bit_555_encoding, _s32, 0, false, 0x916ebb14},
	{_copy_32bit_to_16bit_565, _16bit_565_encoding, _s32, 0, false, 0x40dd267e},
	{_copy_16bit_555_to_16bit_565, _16bit_565_encoding, _s555, 0, false, 0x2c4a274c},
	{_copy_16bit_565_to_16bit_555, _16bit_555_encoding, _s565, 0, false, 0xf94f5f89},
	{_copy_16bit_transparency_to_16bit_565, _16bit_565_encoding, _s565, 0x8000, false, 0x07c5f50e},
	{_copy_16bit_transparency_to_16bit_555, _16bit_555_encoding, _s555, 0x8000, false, 0x5a9ee010},
	{_copy_8bit_transparency_to_16bit_555, _16bit_555_encoding, _s8, 0x8000, true, 0xdc5ea6a4},
	{_copy_8bit_encoded_transparency_to_16bit_555, _16bit_555_encoding, _sprite16, 0, true, 0xb2ef54ac},
	{_copy_8bit_to_16bit_color_key, _16bit_565_encoding, _s8_color_key, 0, true, 0x9f9f2d3b},
	{_copy_8bit_transparency_to_16bit_555_color_key, _16bit_555_encoding, _s8_color_key, 0x8000, true, 0x75501d1c},
	{_copy_8bit_constant_and_encoded_transparency_to_16bit_555, _16bit_555_encoding, _sprite16, 0x6000, true, 0x68cb93ea},
	{_copy_8bit_transparency_to_16bit_565, _16bit_565_encoding, _s8, 0x8000, true, 0xe28e72b7},
	{_copy_8bit_transparency_to_16bit_565_color_key, _16bit_565_encoding, _s8_color_key, 0x8000, true, 0x9c3e715c},
	{_copy_8bit_encoded_transparency_to_16bit_565, _16bit_565_encoding, _sprite16, 0, true, 0x468d297d},
	{_copy_8bit_constant_and_encoded_transparency_to_16bit_565, _16bit_565_encoding, _sprite16, 0x6000, true, 0x07d4ccaf},
	{_copy_8bit_to_32bit, _32bit_encoding, _s8, 0, true, 0x29f770b8},
	{_copy_8bit_to_32bit_color_key, _32bit_encoding, _s8_color_key, 0, true, 0x4727ccd7},
	{_copy_32bit_to_32bit, _32bit_encoding, _s32, 0, false, 0x5c7235db},
	{_copy_32bit_transparency_to_32bit, _32bit_encoding, _s32, 0x8000, false, 0xd0e100eb},
	{_copy_8bit_transparency_to_32bit, _32bit_encoding, _s8, 0x8000, true, 0x49a6c15d},
	{_copy_8bit_transparency_to_32bit_color_key, _32bit_encoding, _s8_color_key, 0x8000, true, 0x5a1991ee},
	{_copy_8bit_encoded_transparency_to_32bit, _32bit_encoding, _sprite16, 0, true, 0x4f1a9324},
	{_copy_8bit_constant_and_encoded_transparency_to_32bit, _32bit_encoding, _sprite16, 0x6000, true, 0x7ad4418a},
	// One-byte run-length sprites through the plain modes.
	{_copy_8bit_to_8bit, _8bit_encoding, _sprite8, 0, false, 0xd1950987},
	{_copy_8bit_to_16bit, _16bit_565_encoding, _sprite8, 0, true, 0x09e51b18},
	{_copy_8bit_transparency_to_32bit, _32bit_encoding, _sprite8, 0x8000, true, 0xe26ae762},
};

// An 8 x 6 source placed here covers columns 3 to 10 and rows 2 to 7 of the 16 x 12 background, so
// nothing is clipped and a border on all sides shows stray writes.
const point2d copy_origin = {3, 2};

// Destination pixel (x, y) of the source's (sx, sy) after the copy at copy_origin.
template <typename T>
T copied(const bitmap_data *destination, int sx, int sy)
{
	return pixel_at<T>(destination, copy_origin.x + sx, copy_origin.y + sy);
}

TEST(copy_bitmap, every_mode_draws_its_golden_image)
{
	blitter_fixture f;
	bool seen[NUMBER_OF_COPY_BITMAP_MODES] = {};
	for (const copy_case &c : copy_cases)
	{
		std::string name = "copy_mode_" + std::to_string(c.mode) + "_source_" + std::to_string(c.source);
		const bitmap_data *source = f.sources[c.source].get();
		const void *row = c.color_table ? f.row_for(c.destination_encoding) : nullptr;
		// The mode is queried on a throwaway background that lives until the end of this
		// statement. The copy itself starts from a fresh one.
		EXPECT_EQ(copy_bitmap_mode(background(c.destination_encoding).get(), source, row, c.transparency), c.mode) << name;
		bitmap_pointer destination = background(c.destination_encoding);
		copy_bitmap(destination.get(), &copy_origin, source, nullptr, row, c.transparency, f.tables.normal);
		expect_golden(destination.get(), c.golden, name);
		seen[c.mode] = true;
	}
	// Mode 0 is left out, so the golden table need not cover it.
	for (int mode = 1; mode < NUMBER_OF_COPY_BITMAP_MODES; ++mode) EXPECT_TRUE(seen[mode]) << mode;
}

TEST(copy_bitmap, hand_checked_pixels)
{
	blitter_fixture f;
	// Copies one source onto a fresh background and returns the owning pointer, so the runs cannot
	// affect one another.
	auto run = [&](int16_t encoding, source_id source, uint16_t transparency, bool table) {
		bitmap_pointer destination = background(encoding);
		copy_bitmap(destination.get(), &copy_origin, f.sources[source].get(), nullptr, table ? f.row_for(encoding) : nullptr, transparency,
			f.tables.normal);
		return destination;
	};
	// The level is the destination's share out of 15, and the 7 rounds to nearest. Level 0 returns
	// the source component unchanged and level 15 the destination's.
	auto mix = [](uint32_t d, uint32_t s, uint32_t level) { return (d * level + s * (15 - level) + 7) / 15; };
	const bitmap_data *s565 = f.sources[_s565].get();
	const bitmap_data *s555 = f.sources[_s555].get();
	const bitmap_data *s32 = f.sources[_s32].get();

	// 565 to 555 drops green's lowest bit; 555 to 565 repeats it.
	bitmap_pointer to555 = run(_16bit_555_encoding, _s565, 0, false);
	uint16_t p = pixel_at<uint16_t>(s565, 2, 1);
	// The source pixel here is 0x1AA5: red 3, green 21 and blue 5. Dropping green's low bit gives
	// 10, so the result is 0x0D45.
	EXPECT_EQ(copied<uint16_t>(to555.get(), 2, 1), ((p >> 11) << 10) | (((p >> 6) & 31) << 5) | (p & 31));
	bitmap_pointer to565 = run(_16bit_565_encoding, _s555, 0, false);
	p = pixel_at<uint16_t>(s555, 5, 3);
	uint16_t g = (p >> 5) & 31;
	// Green is 21 here, or 0b10101. It moves up one place and its low bit is repeated below it,
	// which gives 43, or 0b101011.
	EXPECT_EQ(copied<uint16_t>(to565.get(), 5, 3), (((p >> 10) & 31) << 11) | (g << 6) | ((g & 1) << 5) | (p & 31));
	// A 565 pixel with green 0b101011 goes to 555 as 0b10101 and back as 0b101011... and 0b101010 comes back as 0b101011.
	{
		uint16_t one[1] = {uint16_t(0x2A << 5)}, back[1] = {0};
		bitmap_data a, b;
		// The two bitmaps are one-pixel views of the local arrays, so each copy can be read back
		// directly from the array. The second copy overwrites the original pixel.
		initialize_bitmap_data_lite(&a, one, 1, 1, 2, _16bit_565_encoding);
		initialize_bitmap_data_lite(&b, back, 1, 1, 2, _16bit_555_encoding);
		copy_bitmap(&b, nullptr, &a, nullptr, nullptr, 0, nullptr);
		EXPECT_EQ(back[0], 0x15 << 5);
		copy_bitmap(&a, nullptr, &b, nullptr, nullptr, 0, nullptr);
		EXPECT_EQ(one[0], 0x2B << 5);
	}

	// 32-bit sources and destinations.
	uint32_t q = pixel_at<uint32_t>(s32, 4, 2);
	// Green's lowest bit is left clear when the source is 32-bit, unlike the copy from 555 above,
	// which repeats the bit.
	EXPECT_EQ(copied<uint16_t>(run(_16bit_565_encoding, _s32, 0, false).get(), 4, 2), ((q >> 19 & 31) << 11) | ((q >> 11 & 31) << 6) | (q >> 3 & 31));
	// The transparency of 0x8000 has no effect on this copy: the expected value is the plain
	// converted source with nothing of the destination in it.
	EXPECT_EQ(copied<uint16_t>(run(_16bit_555_encoding, _s32, 0x8000, false).get(), 4, 2), ((q >> 19 & 31) << 10) | ((q >> 11 & 31) << 5) | (q >> 3 & 31));
	p = pixel_at<uint16_t>(s555, 1, 1);
	// Five-bit components move up by 3 and the low bits stay zero, so a full 31 becomes 0xF8 and
	// not 0xFF. The high byte is set to 0xFF.
	EXPECT_EQ(copied<uint32_t>(run(_32bit_encoding, _s555, 0, false).get(), 1, 1), 0xFF000000u | ((p >> 10 & 31u) << 19) | ((p >> 5 & 31u) << 11) | ((p & 31u) << 3));
	p = pixel_at<uint16_t>(s565, 1, 1);
	EXPECT_EQ(copied<uint32_t>(run(_32bit_encoding, _s565, 0, false).get(), 1, 1), 0xFF000000u | ((p >> 11 & 31u) << 19) | ((p >> 6 & 31u) << 11) | ((p & 31u) << 3));

	// 8-bit sources go through the shading row; index 0 is written unless the source is colour keyed.
	bitmap_pointer plain = background(_16bit_565_encoding);
	bitmap_pointer opaque = run(_16bit_565_encoding, _s8, 0, true);
	bitmap_pointer keyed = run(_16bit_565_encoding, _s8_color_key, 0, true);
	EXPECT_EQ(blitter_fixture::index_at(0, 0), 0);
	EXPECT_EQ(copied<uint16_t>(opaque.get(), 0, 0), f.row565[0]);
	EXPECT_EQ(copied<uint16_t>(keyed.get(), 0, 0), copied<uint16_t>(plain.get(), 0, 0));
	EXPECT_EQ(copied<uint16_t>(keyed.get(), 1, 0), f.row565[blitter_fixture::index_at(1, 0)]);
	// Source pixel (3, 1) has index 0, because 3 + 1 is divisible by 4. With the key set it must
	// leave the background alone in the opaque and the mixed copies.
	for (auto [encoding, transparency] : {std::pair{_16bit_555_encoding, uint16_t(0x8000)}, std::pair{_16bit_565_encoding, uint16_t(0x8000)},
			 std::pair{_32bit_encoding, uint16_t(0)}, std::pair{_32bit_encoding, uint16_t(0x8000)}})
	{
		bitmap_pointer untouched = background(encoding);
		bitmap_pointer drawn = run(encoding, _s8_color_key, transparency, true);
		if (encoding == _32bit_encoding)
		{
			EXPECT_EQ(copied<uint32_t>(drawn.get(), 3, 1), copied<uint32_t>(untouched.get(), 3, 1));
		}
		else
		{
			EXPECT_EQ(copied<uint16_t>(drawn.get(), 3, 1), copied<uint16_t>(untouched.get(), 3, 1));
		}
	}

	// Constant transparency at level 8 through the 555 row.
	bitmap_pointer before = background(_16bit_555_encoding);
	bitmap_pointer mixed = run(_16bit_555_encoding, _s8, 0x8000, true);
	// Source pixel (2, 2) has index 0 and the source has no key, so this also shows that index 0
	// is mixed like any other.
	uint32_t d = copied<uint16_t>(before.get(), 2, 2), s = f.row555[blitter_fixture::index_at(2, 2)];
	EXPECT_EQ(copied<uint16_t>(mixed.get(), 2, 2), (mix(d >> 10 & 31, s >> 10 & 31, 8) << 10) | (mix(d >> 5 & 31, s >> 5 & 31, 8) << 5) | mix(d & 31, s & 31, 8));

	// Two-byte sprite pixels mix at their own level (level 0 unmixed), or at the larger of theirs and the argument's.
	// Pixel (1, 0) has level 1, (5, 1) level 6, (0, 1) level 1, (3, 0) level 3.
	bitmap_pointer sprite_before = background(_16bit_565_encoding);
	bitmap_pointer own = run(_16bit_565_encoding, _sprite16, 0, true);
	bitmap_pointer larger = run(_16bit_565_encoding, _sprite16, 0x5000, true);
	auto expect_mixed565 = [&](const bitmap_data *drawn, int x, int y, uint32_t level) {
		// The sprite's index is recomputed from the position and is valid only inside a span. The
		// caller passes the level it expects, so one helper serves both copies.
		uint32_t dd = copied<uint16_t>(sprite_before.get(), x, y), ss = f.row565[1 + x + 8 * y];
		EXPECT_EQ(copied<uint16_t>(drawn, x, y), (mix(dd >> 11, ss >> 11, level) << 11) | (mix(dd >> 6 & 31, ss >> 6 & 31, level) << 6) | mix(dd & 31, ss & 31, level))
			<< x << "," << y << " level " << level;
	};
	expect_mixed565(own.get(), 5, 1, 6);
	expect_mixed565(own.get(), 3, 0, 3);
	// The argument 0x5000 is level 5: a pixel already at level 6 keeps it, while (1, 0) rises from
	// level 1 to 5.
	expect_mixed565(larger.get(), 5, 1, 6);
	expect_mixed565(larger.get(), 1, 0, 5);
	// Columns outside every span stay as they were; row 2 has no spans.
	EXPECT_EQ(copied<uint16_t>(own.get(), 4, 1), copied<uint16_t>(sprite_before.get(), 4, 1));
	EXPECT_EQ(copied<uint16_t>(own.get(), 0, 0), copied<uint16_t>(sprite_before.get(), 0, 0));
	EXPECT_EQ(copied<uint16_t>(own.get(), 2, 2), copied<uint16_t>(sprite_before.get(), 2, 2));
	// A level-0 pixel is written as the row gives it: (0, 0) of row 3 is outside; (1, 3)... has level 4; make one.
	{
		// Both pixels use index 7, the first at level 0 and the second at level 15, the two ends
		// of the range.
		bitmap_pointer zero = make_encoded_bitmap(2, {{{0, {0x0007, 0x0F07}}}}, true);
		bitmap_pointer target = background(_32bit_encoding);
		uint32_t behind = pixel_at<uint32_t>(target.get(), 1, 0);
		copy_bitmap(target.get(), nullptr, zero.get(), nullptr, f.row32, 0, f.tables.normal);
		EXPECT_EQ(pixel_at<uint32_t>(target.get(), 0, 0), f.row32[7]);
		// Level 15 leaves the destination's top 5 bits of each channel.
		EXPECT_EQ(pixel_at<uint32_t>(target.get(), 1, 0), 0xFF000000u | (behind & 0xF8F8F8));
	}
}

TEST(copy_bitmap, clipping_and_placement)
{
	blitter_fixture f;
	// A sprite with its left 3 columns clipped shows the same pixels in the rest as an unclipped copy.
	for (source_id id : {_sprite8, _sprite16, _s8})
	{
		bitmap_pointer whole = background(_32bit_encoding);
		bitmap_pointer clipped = background(_32bit_encoding);
		bitmap_pointer plain = background(_32bit_encoding);
		// The clip edge falls inside the sprite's spans: in row 0 the span of columns 1 to 3 keeps
		// just column 3, and in row 1 the span at column 0 is skipped whole. The decoder must step
		// past the hidden pixels without losing its place in the data.
		rectangle2d clip = {0, int16_t(copy_origin.x + 3), 12, 16};
		copy_bitmap(whole.get(), &copy_origin, f.sources[id].get(), nullptr, f.row32, 0, f.tables.normal);
		copy_bitmap(clipped.get(), &copy_origin, f.sources[id].get(), &clip, f.row32, 0, f.tables.normal);
		for (int y = 0; y < 12; ++y)
			for (int x = 0; x < 16; ++x)
				EXPECT_EQ(pixel_at<uint32_t>(clipped.get(), x, y), pixel_at<uint32_t>(x >= clip.left ? whole.get() : plain.get(), x, y))
					<< id << ": " << x << "," << y;
	}
	// Placed partly off every edge: only the overlap is written, nothing outside the destination.
	for (point2d at : {point2d{-5, -4}, point2d{12, 9}, point2d{-100, 0}, point2d{30000, 30000}})
	{
		bitmap_pointer destination = background(_16bit_565_encoding);
		copy_bitmap(destination.get(), &at, f.sources[_s565].get(), nullptr, nullptr, 0, nullptr);
		for (int y = 0; y < 12; ++y)
			for (int x = 0; x < 16; ++x)
			{
				int sx = x - at.x, sy = y - at.y;
				if (sx >= 0 && sx < 8 && sy >= 0 && sy < 6)
				{
					EXPECT_EQ(pixel_at<uint16_t>(destination.get(), x, y), pixel_at<uint16_t>(f.sources[_s565].get(), sx, sy));
				}
			}
	}
	// No point means (0, 0).
	bitmap_pointer destination = background(_16bit_565_encoding);
	copy_bitmap(destination.get(), nullptr, f.sources[_s565].get(), nullptr, nullptr, 0, nullptr);
	EXPECT_EQ(pixel_at<uint16_t>(destination.get(), 0, 0), pixel_at<uint16_t>(f.sources[_s565].get(), 0, 0));
}

TEST(copy_bitmap, unsupported_combinations_draw_nothing)
{
	blitter_fixture f;
	// The fields decide which shading row is passed, if any. The 565 row is used whatever the
	// destination, which works because a refused copy needs no row of the right pixel size.
	struct { int16_t destination; source_id source; uint16_t transparency; bool table; } cases[] = {
		{_16bit_88_encoding, _s8, 0, true}, // a 16-bit destination of another encoding
		{_32bit_argb_8888_texture_encoding, _s32, 0x8000, false}, // transparency into a texture encoding
		{_16bit_565_encoding, _s8, 0, false}, // an 8-bit source without a colour table
		{_32bit_encoding, _s555, 0x8000, false},
		{_16bit_565_encoding, _s555, 0x8000, false},
	};
	for (auto &c : cases)
	{
		bitmap_pointer destination = background(c.destination);
		uint32_t before = image_checksum(destination.get());
		// The mode query and the copy are both checked: the query answers NONE, and the copy then
		// returns without changing the destination.
		EXPECT_EQ(copy_bitmap_mode(destination.get(), f.sources[c.source].get(), c.table ? f.row565 : nullptr, c.transparency), NONE);
		copy_bitmap(destination.get(), &copy_origin, f.sources[c.source].get(), nullptr, c.table ? f.row565 : nullptr, c.transparency, f.tables.normal);
		EXPECT_EQ(image_checksum(destination.get()), before);
	}
	// A colour-keyed two-byte sprite is refused; 24-bit sources cannot go to 32 bits.
	bitmap_pointer sprite = make_encoded_bitmap(4, {{{0, {0x0101}}}}, true);
	// The colour key flag is added after the sprite is built, so the flag is all that makes this
	// otherwise usable source be refused.
	sprite->flags = int16_t(sprite->flags | _bitmap_color_key_transparency_flag);
	bitmap_pointer destination = background(_32bit_encoding);
	EXPECT_EQ(copy_bitmap_mode(destination.get(), sprite.get(), f.row32, 0), NONE);
	bitmap_pointer deep = make_bitmap(4, 4, _24bit_rgb_888_texture_encoding);
	EXPECT_EQ(copy_bitmap_mode(destination.get(), deep.get(), nullptr, 0), NONE);
	uint32_t before = image_checksum(destination.get());
	copy_bitmap(destination.get(), nullptr, deep.get(), nullptr, nullptr, 0, nullptr);
	EXPECT_EQ(image_checksum(destination.get()), before);
}

TEST(mirroring, reverses_rows_in_place)
{
	// The odd width leaves a middle pixel with no partner: 1 to 5 becomes 5 to 1, and the 3 stays
	// where it is.
	bitmap_pointer narrow = make_bitmap(5, 2, _8bit_encoding);
	for (int x = 0; x < 5; ++x) narrow->row_addresses[1][x] = uint8_t(x + 1);
	mirror_bitmap_horizontally(narrow.get());
	for (int x = 0; x < 5; ++x) EXPECT_EQ(narrow->row_addresses[1][x], 5 - x);

	// Pixels of two bytes have to be swapped whole; reversing single bytes would turn 0x1000 into
	// 0x0010.
	bitmap_pointer wide = make_bitmap(4, 1, _16bit_565_encoding);
	for (int x = 0; x < 4; ++x) set_pixel<uint16_t>(wide.get(), x, 0, uint16_t(0x1000 * (x + 1)));
	mirror_bitmap_horizontally(wide.get());
	for (int x = 0; x < 4; ++x) EXPECT_EQ(pixel_at<uint16_t>(wide.get(), x, 0), 0x1000 * (4 - x));

	// A 32-bit bitmap is left as it was. The background changes from column to column, so a
	// reversal would alter it.
	bitmap_pointer deep = background(_32bit_encoding, 4, 2);
	uint32_t before = image_checksum(deep.get());
	mirror_bitmap_horizontally(deep.get());
	EXPECT_EQ(image_checksum(deep.get()), before);
}

// ---------------------------------------------------------------- hardware targets

TEST(hardware_targets, every_operation_goes_to_the_hooks)
{
	// The hooks and their counts are shared by the whole program, so the test starts from zero
	// counts and the null back end whatever ran before.
	hardware_hooks_reset();
	uint32_t pixels[4] = {};
	bitmap_data screen;
	initialize_bitmap_data_lite(&screen, pixels, 640, 480, 0, _opengl_frame_buffer_encoding);
	// The bitmap claims 640 x 480 pixels but has just four behind it. With its first row address
	// null, a drawing path that wrote to that row in software would crash instead of passing
	// unnoticed.
	screen.row_addresses[0] = nullptr; // nothing may touch pixels

	point2d a = {700, 5}, b = {10, -20};
	draw_line(&screen, &orange, 0x2000, nullptr, nullptr, &a, &b);
	// The pointer is taken once and the counts behind it change with each later operation, so the
	// checks below read running totals.
	const hardware_hook_counts *counts = hardware_hooks_null_counts();
	EXPECT_EQ(counts->draw_line, 1);
	EXPECT_EQ(counts->last_pixel, 0xDFFF8010u); // alpha 255 - (0x2000 >> 8)
	EXPECT_EQ(counts->last_points[0].y, -20); // ordered by y, unclipped
	EXPECT_EQ(counts->last_points[1].x, 700);

	// Unlike the line, the rectangle is clipped to the screen before the hook sees it: the top
	// rises from -5 to 0 and the right edge drops from 700 to 640.
	rectangle2d r = {-5, 600, 20, 700};
	fill_rectangle_clipped(&screen, &white, &r, nullptr, 0, nullptr);
	EXPECT_EQ(counts->fill_rectangle, 1);
	EXPECT_EQ(counts->last_pixel, 0xFFFFFFFFu);
	EXPECT_TRUE(same_rectangle(&counts->last_rectangle, rectangle2d{0, 600, 20, 640}));

	const point2d triangle[] = {{0, 0}, {9, 0}, {0, 9}};
	fill_polygon(&screen, &orange, nullptr, 0, nullptr, triangle, 3);
	EXPECT_EQ(counts->fill_polygon, 1);
	EXPECT_EQ(counts->last_vertex_count, 3);

	frame_rectangle_clipped(&screen, &orange, &r, nullptr, 0, nullptr);
	// A frame reaches the hooks as four separate lines, added to the one line drawn at the start.
	EXPECT_EQ(counts->draw_line, 5);

	bitmap_pointer source = make_bitmap(8, 6, _8bit_encoding);
	uint32_t row[256] = {};
	// At (636, 478) on a 640 x 480 screen 4 columns and 2 rows of the source fit, so the hook is
	// given the source rectangle {0, 0, 2, 4}. The missing mixing tables do not matter, because
	// the transparency is passed on as a number.
	point2d at = {636, 478};
	copy_bitmap(&screen, &at, source.get(), nullptr, row, 0x1000, nullptr);
	EXPECT_EQ(counts->copy_bitmap, 1);
	EXPECT_EQ(counts->last_source, source.get());
	EXPECT_TRUE(same_rectangle(&counts->last_rectangle, rectangle2d{0, 0, 2, 4}));
	EXPECT_EQ(counts->last_points[0].x, 636);
	EXPECT_EQ(counts->last_transparency, 0x1000);

	EXPECT_FALSE(rasterizer_requires_square_textures());
	int16_t depth = 0, encoding = 0;
	get_shapes_bit_depth_and_encoding_hardware(&depth, &encoding);
	// The null back end has no preferred texture format and reports NONE for both values.
	EXPECT_EQ(depth, NONE);
	EXPECT_EQ(encoding, NONE);
	hardware_hooks_reset();
	EXPECT_EQ(hardware_hooks_null_counts()->draw_line, 0);
}

bool square_textures(void) { return true; }
// Kept at namespace scope because the hooks are plain function pointers, which cannot carry a
// reference to a local counter.
int installed_lines = 0;
void count_line(bitmap_data *, uint32_t, const point2d *, const point2d *) { ++installed_lines; }

TEST(hardware_targets, installed_back_ends_replace_the_null_one)
{
	// A set of hooks with any entry missing, here all but the line, must be refused as a whole.
	hardware_hook_procs incomplete = {};
	incomplete.draw_line = count_line;
	EXPECT_FALSE(hardware_hooks_install(&incomplete));

	// The entries are given by position, so their order has to follow the declaration of
	// hardware_hook_procs. The lambdas capture nothing and therefore convert to function pointers.
	hardware_hook_procs procs = {
		[](bitmap_data *, const bitmap_data *, const void *, const rectangle2d *, const point2d *, uint16_t) {}, count_line,
		[](bitmap_data *, uint32_t, int16_t, int16_t, int16_t, int16_t) {}, [](bitmap_data *, uint32_t, const point2d *, int16_t) {},
		[](bitmap_data *, int16_t, uint32_t, int16_t, int16_t, int16_t, int16_t, int16_t, int16_t) {}, square_textures,
		[](int16_t *depth, int16_t *encoding) { *depth = 32, *encoding = _32bit_encoding; }};
	// Stops the test if installation fails, since everything after it depends on these hooks being
	// in place.
	ASSERT_TRUE(hardware_hooks_install(&procs));
	bitmap_data screen;
	// No pixel memory is supplied, because a frame buffer line goes straight to the hook.
	initialize_bitmap_data_lite(&screen, nullptr, 64, 64, 0, _opengl_frame_buffer_encoding);
	point2d a = {0, 0};
	draw_line(&screen, &white, 0, nullptr, nullptr, &a, &a);
	EXPECT_EQ(installed_lines, 1);
	// Texture sizes follow the rasterizer's need for square textures.
	bitmap_pointer bitmap = make_bitmap(3, 17, _8bit_encoding);
	// The sizes round up to powers of two, 3 to 4 and 17 to 32. The installed back end asks for
	// square textures, so the width grows to match the height.
	EXPECT_EQ(bitmap->hardware_width, 32);
	EXPECT_EQ(bitmap->hardware_height, 32);
	// Restores the null back end, which would otherwise stay replaced for later tests. A new
	// bitmap then shows the width back at 4.
	hardware_hooks_reset();
	bitmap = make_bitmap(3, 17, _8bit_encoding);
	EXPECT_EQ(bitmap->hardware_width, 4);
}

} // namespace
