// The texture decoders: the worked edge cases, every worker against a plain
// per-pixel reference written here from the rules (not from the decoder's
// code), and the sprite stream and its recolouring.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../foundation/core_test_support.h"
#include "texture_decoding.h"
#include "texture_test_support.h"

namespace
{

// The decoder and the reference both read these three tables, so a difference between their
// results comes from the decoding rules and not from the input data.
const std::vector<uint32_t> shading_32 = test_shading_table_32();
const std::vector<uint16_t> shading_16 = test_shading_table_16();
const color_table colors = test_color_table();

bool is_32bit(int16_t encoding)
{
	return encoding == _32bit_xrgb_8888_texture_encoding || encoding == _32bit_argb_8888_texture_encoding;
}

// The two tables have entries of different size, so they are passed untyped. The encoding tells
// the decoder how to read the pointer, and a table of the wrong width would be misread.
const void *table_for(int16_t encoding)
{
	return is_32bit(encoding) ? static_cast<const void *>(shading_32.data()) : static_cast<const void *>(shading_16.data());
}

// Runs the decoder into a buffer with guard bytes after the area and answers
// the texels row by row (width x height of the area).
std::vector<uint32_t> decode(const bitmap_data *bitmap, int16_t encoding, bool premultiply, bool border, const color_table *table = &colors)
{
	const int32_t depth = is_32bit(encoding) ? 4 : 2;
	const int32_t width = bitmap->width + (border ? 2 : 0), height = bitmap->height + (border ? 2 : 0);
	// The extra 6 bytes catch a decoder that steps by the row's width instead of the stride. For a
	// 2 x 1 area at 32 bits the stride is 2 * 4 + 6 = 14 and the buffer holds 78 bytes.
	const int32_t stride = width * depth + 6; // a stride that is not the row's width
	std::vector<uint8_t> buffer(size_t(stride) * size_t(height) + 64, 0xA5);
	decompress_and_copy_pixels(bitmap, table, buffer.data(), encoding, stride, table_for(encoding), premultiply, border);
	// The check begins right after the last row's texels, so it covers that row's 6 bytes of
	// padding and the 64 bytes behind it. In the 2 x 1 example these are bytes 8 to 77.
	for (size_t i = size_t(stride) * size_t(height - 1) + size_t(width * depth); i < buffer.size(); ++i)
		EXPECT_EQ(buffer[i], 0xA5) << "wrote past the area at byte " << i;
	std::vector<uint32_t> texels;
	for (int32_t y = 0; y < height; ++y)
		for (int32_t x = 0; x < width; ++x)
		{
			const uint8_t *p = buffer.data() + size_t(y) * size_t(stride) + size_t(x * depth);
			// Clearing the value first lets a 2-byte texel fill the low half and leave the upper
			// half 0, so both depths compare as plain 32-bit numbers. The copy is bytewise because
			// a stride such as 14 leaves later rows unaligned.
			uint32_t value = 0;
			memcpy(&value, p, size_t(depth));
			texels.push_back(value);
		}
	return texels;
}

// ---------------------------------------------------------------- the reference

struct reference_pixel
{
	// False for a column that no span covers. This differs from a pixel of index 0, which is
	// present and has a texel of its own even where it decodes as transparent.
	bool present = false;
	uint8_t index = 0, transparency = 0;
};

struct reference_source
{
	int32_t width = 0, height = 0;
	bool masked = false, overlay = false, span_rows = false;
	std::vector<reference_pixel> pixels; // row by row
	// Filled for span pictures alone. The gap colours depend on where spans begin and end, which
	// the flat pixel list cannot tell: adjacent spans look like one there.
	std::vector<test_span_row> rows; // span rows as given
};

// The bits that decide whether a texel counts as visible. The xrgb encodings get the same mask as
// their argb partners, because the reference gives them alpha bits too.
uint32_t alpha_mask_of(int16_t encoding)
{
	if (is_32bit(encoding)) return 0xFF000000u;
	return encoding == _16bit_argb_4444_texture_encoding ? 0xF000u : 0x8000u;
}

uint32_t brightest(uint8_t index)
{
	const rgb_color &c = colors.colors[index];
	// Channels are 16 bits wide, so callers shift by 8 for an 8-bit alpha or compare with 0x8000
	// for one bit. It reads the shared palette, so a decode compared with the reference must use
	// that palette as well.
	return std::max({c.red, c.green, c.blue});
}

// One visible pixel's texel, from the rules as stated per format.
uint32_t reference_texel(const reference_source &source, const reference_pixel &pixel, int16_t encoding, bool premultiply)
{
	const uint8_t i = pixel.index;
	const uint32_t t = pixel.transparency;
	if (is_32bit(encoding))
	{
		// The overlay rule comes before the mask rule, so a picture that is both takes its alpha
		// from the palette's brightness and ignores t. The factor 17 spreads 0..15 over 0..255: t
		// = 0 gives 255, t = 5 gives 170, t = 15 gives 0.
		const uint32_t alpha = source.overlay ? brightest(i) >> 8 : source.masked ? (15 - t) * 17 : (i ? 255 : 0);
		const uint32_t c = shading_32[i];
		// The alpha is merged with an OR, which gives the computed value as long as the table
		// entry's top byte is 0.
		if (!premultiply) return c | alpha << 24;
		uint32_t result = alpha << 24;
		// Multiplying by alpha + 1 before the shift keeps both ends exact: alpha 255 multiplies by
		// 256 and leaves the channel unchanged, while alpha 0 gives channel >> 8, which is 0.
		for (int shift : {0, 8, 16}) result |= ((((c >> shift) & 0xFF) * (alpha + 1)) >> 8) << shift;
		return result;
	}
	const uint32_t c = shading_16[i];
	const uint32_t r5 = (c >> 10) & 31, g5 = (c >> 5) & 31, b5 = c & 31;
	if (encoding == _16bit_argb_4444_texture_encoding)
	{
		// The same order of rules as at 32 bits, cut to four bits: a brightest channel of 0x8000
		// gives 0x80 >> 4 = 8.
		const uint32_t a4 = source.overlay ? (brightest(i) >> 8) >> 4 : source.masked ? 15 - t : (i ? 15 : 0);
		if (!premultiply) return (r5 >> 1) << 8 | (g5 >> 1) << 4 | (b5 >> 1) | a4 << 12;
		// One shift by 5 does both the alpha scaling by 16 and the step from five bits to four.
		// With a4 = 15 this is r5 * 16 >> 5, the same as r5 >> 1 in the straight form; with r5 =
		// 31 and a4 = 7 it is 248 >> 5 = 7.
		return (r5 * (a4 + 1) >> 5) << 8 | (g5 * (a4 + 1) >> 5) << 4 | (b5 * (a4 + 1) >> 5) | a4 << 12;
	}
	// One alpha bit means a threshold at the middle: t = 7 is still opaque and t = 8 is not.
	const bool opaque = source.overlay ? brightest(i) >= 0x8000 : source.masked ? t < 8 : i != 0;
	if (premultiply) return opaque ? (c | 0x8000) : 0;
	// A transparent texel keeps its own colour here, unlike the premultiplied form, where it
	// becomes 0.
	return c | (opaque ? 0x8000 : 0);
}

// Works in two passes: every present pixel is converted first, then, for straight alpha, invisible
// texels or gaps receive a colour from nearby. The second pass differs for plain and span
// pictures.
std::vector<uint32_t> reference_decode(const reference_source &source, int16_t encoding, bool premultiply, bool border)
{
	const int32_t b = border ? 1 : 0;
	const int32_t width = source.width + 2 * b, height = source.height + 2 * b;
	const uint32_t mask = alpha_mask_of(encoding);
	std::vector<uint32_t> out(size_t(width * height), 0);
	// Takes coordinates in the output area, border included, so a source pixel (x, y) is found at
	// (x + b, y + b).
	auto at = [&](int32_t x, int32_t y) -> uint32_t & { return out[size_t(y * width + x)]; };
	for (int32_t y = 0; y < source.height; ++y)
		for (int32_t x = 0; x < source.width; ++x)
		{
			const reference_pixel &pixel = source.pixels[size_t(y * source.width + x)];
			if (pixel.present) at(x + b, y + b) = reference_texel(source, pixel, encoding, premultiply);
		}
	// Premultiplied colour is 0 wherever alpha is 0, so there is nothing to lend, and gaps and
	// border stay at their initial 0.
	if (premultiply) return out;

	if (!source.span_rows)
	{
		// The first visible neighbour in reading order lends its colour; the
		// search reads the undilated picture, since lent texels stay invisible.
		const std::vector<uint32_t> before = out;
		for (int32_t y = 0; y < height; ++y)
			for (int32_t x = 0; x < width; ++x)
			{
				// Partly visible texels are skipped too, since any alpha bit counts.
				if (before[size_t(y * width + x)] & mask) continue;
				bool found = false;
				// The window includes the texel itself, which does no harm: it has no alpha and
				// cannot match. Both loop conditions test found, so the search ends at the first
				// match. A texel with no visible neighbour keeps what it had.
				for (int32_t ny = y - 1; ny <= y + 1 && !found; ++ny)
					for (int32_t nx = x - 1; nx <= x + 1 && !found; ++nx)
					{
						if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
						const uint32_t neighbour = before[size_t(ny * width + nx)];
						// The colour is taken without its alpha bits, so the texel remains
						// invisible and affects only filtering across the edge.
						if (neighbour & mask) at(x, y) = neighbour & ~mask, found = true;
					}
			}
		return out;
	}

	// Span rows: a gap texel takes the colour of the span it follows
	// directly, else of the next span's first pixel, else of the last span's
	// last pixel; rows without spans stay 0.
	for (int32_t y = 0; y < source.height; ++y)
	{
		const test_span_row &row = source.rows[size_t(y)];
		// Starting at -b and ending past the width includes the left and right border columns,
		// which follow the same gap rules.
		for (int32_t x = -b; x < source.width + b; ++x)
		{
			// A pixel inside a span keeps its own texel even when it is transparent; colours are
			// lent to gaps alone.
			if (x >= 0 && x < source.width && source.pixels[size_t(y * source.width + x)].present) continue;
			const test_span *follows = nullptr, *next = nullptr, *last = nullptr;
			for (const test_span &span : row)
			{
				if (span.start >= span.end) continue;
				// Ends are exclusive, so equality means the gap starts right behind this span. For
				// spans 0..2 and 4..5 in width 7, column 2 follows the first span, column 3 takes
				// the next span's first pixel, column 5 follows the second span and column 6 falls
				// back to the last one.
				if (span.end == x) follows = &span;
				// Spans are in ascending order, so the first hit is the nearest on the right,
				// while last is overwritten until it holds the nearest on the left.
				if (span.start > x && !next) next = &span;
				if (span.end <= x) last = &span;
			}
			auto colour_of = [&](int32_t column) {
				// Premultiplied output has already returned above, so the straight form is the
				// right one here.
				return reference_texel(source, source.pixels[size_t(y * source.width + column)], encoding, false) & ~mask;
			};
			uint32_t colour = 0;
			if (follows) colour = colour_of(follows->end - 1);
			else if (next) colour = colour_of(next->start);
			else if (last) colour = colour_of(last->end - 1);
			at(x + b, y + b) = colour;
		}
	}
	return out;
}

// A deterministic scrambler for test pictures.
struct test_random
{
	uint32_t state;
	uint32_t next(uint32_t range)
	{
		// Unsigned arithmetic wraps modulo 2^32, so a seed gives the same sequence on every
		// platform.
		state = state * 1103515245u + 12345u;
		// The upper bits are used because the low bits of such a generator repeat after short
		// periods. The range must not be 0.
		return (state >> 16) % range;
	}
};

uint16_t random_pixel(test_random &random, bool masked)
{
	// About a third of the indices are forced to 0, so that transparent pixels and their visible
	// neighbours occur often in a picture of only 35 pixels.
	const uint8_t index = random.next(3) == 0 ? 0 : uint8_t(random.next(256));
	return masked ? masked_pixel(index, uint8_t(random.next(16))) : index;
}

// A 7 x 5 picture of each kind, and its reference description.
owned_bitmap make_test_picture(bool masked, bool overlay, bool span_rows, reference_source *source)
{
	// Each combination of the three flags gets a seed of its own, from 1 to 8. A masked plain
	// picture without overlay, for instance, uses 5.
	test_random random{uint32_t(masked * 4 + overlay * 2 + span_rows + 1)};
	source->width = 7;
	source->height = 5;
	source->masked = masked, source->overlay = overlay, source->span_rows = span_rows;
	source->pixels.assign(size_t(7 * 5), reference_pixel());
	const int16_t flags = overlay ? _bitmap_is_overlay_flag : 0;
	auto record = [&](int32_t x, int32_t y, uint16_t value) {
		// Splits the stored value again: index in the low byte, transparency in the four bits
		// above. An unmasked picture records transparency 0, which the reference does not read
		// there.
		source->pixels[size_t(y * 7 + x)] = reference_pixel{true, uint8_t(value), uint8_t(masked ? (value >> 8) & 15 : 0)};
	};
	if (!span_rows)
	{
		std::vector<uint16_t> pixels;
		for (int32_t i = 0; i < 35; ++i) pixels.push_back(random_pixel(random, masked));
		for (int32_t i = 0; i < 35; ++i) record(i % 7, i / 7, pixels[size_t(i)]);
		return make_plain_bitmap(7, 5, masked, pixels, flags);
	}
	// Spans from the row's start, adjacent spans, one to the row's end, a
	// row without spans, a single pixel.
	const std::vector<std::vector<std::pair<int16_t, int16_t>>> layouts = {
		{{0, 2}, {4, 5}}, {{1, 3}, {3, 4}, {6, 7}}, {}, {{2, 5}}, {{3, 4}}};
	for (const auto &layout : layouts)
	{
		test_span_row row;
		for (auto [start, end] : layout)
		{
			test_span span{start, end, {}};
			for (int16_t x = start; x < end; ++x) span.pixels.push_back(random_pixel(random, masked));
			row.push_back(span);
		}
		source->rows.push_back(row);
	}
	// Columns outside the spans are never recorded and so keep present = false, which is how the
	// reference recognises gaps.
	for (size_t y = 0; y < source->rows.size(); ++y)
		for (const test_span &span : source->rows[y])
			for (int16_t x = span.start; x < span.end; ++x) record(x, int32_t(y), span.pixels[size_t(x - span.start)]);
	return make_span_bitmap(7, source->rows, masked, flags);
}

// Each test logs into a folder of its own.
class texture_decoding_test : public logged_test
{
};

} // namespace

// ---------------------------------------------------------------- the worked cases

TEST_F(texture_decoding_test, worked_edge_cases)
{
	const uint32_t c5 = shading_32[5];
	const uint32_t opaque = 0xFF000000u;
	// Each row builds its bitmap on demand and checks its own texels. The check functions capture
	// the test's local colours by reference, so they must run before the test returns.
	struct row
	{
		const char *name;
		std::function<owned_bitmap()> bitmap;
		int16_t encoding;
		bool premultiply, border;
		std::function<void(const std::vector<uint32_t> &)> check;
	};
	const row rows[] = {
		{"{0, 5} plain: the transparent texel lent its neighbour's colour", [] { return make_plain_bitmap(2, 1, false, {0, 5}); },
			_32bit_argb_8888_texture_encoding, false, false,
			[&](const std::vector<uint32_t> &t) { EXPECT_EQ(t, (std::vector<uint32_t>{c5, c5 | opaque})); }},
		{"{0, 5} premultiplied: the transparent texel is 0", [] { return make_plain_bitmap(2, 1, false, {0, 5}); },
			_32bit_argb_8888_texture_encoding, true, false,
			[&](const std::vector<uint32_t> &t) { EXPECT_EQ(t, (std::vector<uint32_t>{0, c5 | opaque})); }},
		{"3 x 2 with a border: a 5 x 4 area, the ring dilated", [] { return make_plain_bitmap(3, 2, false, {1, 2, 3, 4, 5, 6}); },
			_32bit_argb_8888_texture_encoding, false, true,
			[&](const std::vector<uint32_t> &t) {
				// The size comes first because the checks below index up to 19; a failed ASSERT
				// leaves this function before they read.
				ASSERT_EQ(t.size(), 20u);
				// Texel (x, y) is at y * 5 + x, so these are the four corners and the middle of
				// each side.
				for (uint32_t texel : {t[0], t[4], t[15], t[19], t[2], t[5], t[9], t[17]}) EXPECT_EQ(texel & opaque, 0u);
				EXPECT_EQ(t[0], shading_32[1]); // corner: pixel (0, 0)
				EXPECT_EQ(t[2], shading_32[1]); // top middle: the first visible neighbour in reading order
				EXPECT_EQ(t[4], shading_32[3]); // top right: pixel (2, 0)
				EXPECT_EQ(t[19], shading_32[6]);
				EXPECT_EQ(t[6], shading_32[1] | opaque);
			}},
		{"span row of width 10 from 3 to 6",
			[] { return make_span_bitmap(10, {{{3, 6, {7, 8, 9}}}}, false); }, _32bit_argb_8888_texture_encoding, false, false,
			[&](const std::vector<uint32_t> &t) {
				const uint32_t first = shading_32[7], last = shading_32[9];
				// Columns 0 to 2 precede the span and take its first colour, columns 3 to 5 are
				// the span itself, and columns 6 to 9 take its last colour.
				EXPECT_EQ(t, (std::vector<uint32_t>{first, first, first, first | opaque, shading_32[8] | opaque, last | opaque, last, last,
								 last, last}));
			}},
		{"masked t = 15 transparent, t = 0 opaque",
			[] { return make_plain_bitmap(2, 1, true, {masked_pixel(5, 15), masked_pixel(5, 0)}); }, _32bit_argb_8888_texture_encoding,
			true, false, [&](const std::vector<uint32_t> &t) { EXPECT_EQ(t, (std::vector<uint32_t>{0, c5 | opaque})); }},
		{"4444: the alpha nibble is 15 - t", [] { return make_plain_bitmap(1, 1, true, {masked_pixel(5, 5)}); },
			_16bit_argb_4444_texture_encoding, false, false, [&](const std::vector<uint32_t> &t) { EXPECT_EQ(t[0] >> 12, 10u); }},
		{"1555 overlay: brightest channel 0x8000 opaque, 0x7FFF not", [] {
			 return make_plain_bitmap(2, 1, false, {1, 2}, _bitmap_is_overlay_flag); },
			_16bit_argb_1555_texture_encoding, true, false,
			[&](const std::vector<uint32_t> &t) {
				EXPECT_EQ(t[0], 0x8000u | shading_16[1]);
				EXPECT_EQ(t[1], 0u);
			}},
	};
	// Entries 1 and 2 are set just at and just below the overlay threshold. The other rows are not
	// overlays and expect their colours from the shading tables, so the changed palette does not
	// affect them.
	color_table overlay_colors = colors;
	overlay_colors.colors[1] = rgb_color{0x1000, 0x8000, 0x2000, 0};
	overlay_colors.colors[2] = rgb_color{0x7FFF, 0x7FFF, 0x0000, 0};
	for (const row &r : rows)
	{
		SCOPED_TRACE(r.name);
		owned_bitmap bitmap = r.bitmap();
		ASSERT_TRUE(bitmap);
		r.check(decode(bitmap.get(), r.encoding, r.premultiply, r.border, &overlay_colors));
	}
}

TEST_F(texture_decoding_test, refuses_other_encodings_and_empty_bitmaps)
{
	owned_bitmap bitmap = make_plain_bitmap(2, 2, false, {1, 2, 3, 4});
	std::vector<uint8_t> buffer(64, 0xA5);
	for (int16_t encoding : {_24bit_rgb_888_texture_encoding, _32bit_encoding, _r8g8b8a5h3_sprite_rle_bitmap_encoding})
		decompress_and_copy_pixels(bitmap.get(), &colors, buffer.data(), encoding, 8, shading_32.data(), false, false);
	EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xA5), 64);
	// Read before the later calls add lines of their own, so the count covers just the three
	// refused encodings, one halt for each.
	std::string text = log_text();
	size_t halts = 0;
	for (size_t at = text.find("halt"); at != std::string::npos; at = text.find("halt", at + 1)) ++halts;
	EXPECT_EQ(halts, 3u) << text;

	// Rows too short for the pixels the flags claim, and a sprite stream, have
	// nothing the palette decoder can read: transparent, after the log line.
	owned_bitmap short_rows = make_plain_bitmap(4, 2, false, {1, 2, 3, 4, 5, 6, 7, 8});
	short_rows->flags = int16_t(short_rows->flags | _4bit_transparency_encoded_flag);
	owned_bitmap stream = make_plain_bitmap(4, 2, false, {1, 2, 3, 4, 5, 6, 7, 8});
	set_bitmap_encoding(stream.get(), _r8g8b8a5h3_sprite_rle_bitmap_encoding);
	// An initializer list copies its elements, so the owners are passed by reference.
	for (const owned_bitmap &unreadable : {std::cref(short_rows), std::cref(stream)})
	{
		std::vector<uint8_t> texels(4 * 2 * 4, 0xA5);
		decompress_and_copy_pixels(unreadable.get(), &colors, texels.data(), _32bit_argb_8888_texture_encoding, 16, shading_32.data(),
			false, false);
		// All 4 * 2 * 4 = 32 bytes must have become 0. The 0xA5 fill shows that the decoder wrote
		// them and did not simply leave the buffer alone.
		EXPECT_EQ(std::count(texels.begin(), texels.end(), 0), 32);
	}
	EXPECT_NE(log_text().find("rows_readable"), std::string::npos);

	owned_bitmap empty = make_plain_bitmap(0, 3, false, {});
	// The border is requested on purpose: a width of 0 must write nothing, not a two-column ring.
	// The buffer still holds 0xA5 because the refused calls above did not touch it.
	decompress_and_copy_pixels(empty.get(), &colors, buffer.data(), _32bit_argb_8888_texture_encoding, 8, shading_32.data(), false, true);
	EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xA5), 64);
}

TEST_F(texture_decoding_test, malformed_span_row_decodes_transparent_after_its_log_line)
{
	owned_bitmap bitmap = make_span_bitmap(4, {{{0, 2, {3, 4}}}, {{{1, 4, {5, 6, 7}}}}}, false);
	ASSERT_TRUE(bitmap);
	// A count past the width, as damaged data would have it after loading.
	int16_t bad = 99;
	// Overwrites the 16-bit pixel count, which lies 2 bytes into the row. It is done after
	// building, so the helper itself sees valid spans.
	memcpy(bitmap->row_addresses[1] + 2, &bad, 2);
	std::vector<uint32_t> texels = decode(bitmap.get(), _32bit_argb_8888_texture_encoding, false, true);
	// The border makes the area 6 x 4 and moves bitmap row 1 to area row 2. The whole row must be
	// 0, its two border texels included.
	for (size_t x = 0; x < 6; ++x) EXPECT_EQ(texels[2 * 6 + x], 0u) << x;
	// Area texel (1, 1) is bitmap pixel (0, 0): the intact row above still decodes normally.
	EXPECT_EQ(texels[1 * 6 + 1], shading_32[3] | 0xFF000000u);
	EXPECT_NE(log_text().find("header->pixel_count >= 0 && header->pixel_count <= bitmap->width"), std::string::npos);
}

// ---------------------------------------------------------------- every worker against the reference

TEST_F(texture_decoding_test, every_worker_and_premultiplied_encoder_matches_the_reference)
{
	const int16_t encodings[] = {_16bit_xrgb_1555_texture_encoding, _16bit_argb_1555_texture_encoding, _16bit_argb_4444_texture_encoding,
		_32bit_xrgb_8888_texture_encoding, _32bit_argb_8888_texture_encoding};
	// Eight pictures, five encodings and the premultiply and border switches give 8 * 5 * 2 * 2 =
	// 160 comparisons; the trace names the failing combination.
	for (bool masked : {false, true})
		for (bool overlay : {false, true})
			for (bool span_rows : {false, true})
			{
				reference_source source;
				owned_bitmap bitmap = make_test_picture(masked, overlay, span_rows, &source);
				ASSERT_TRUE(bitmap);
				for (int16_t encoding : encodings)
					for (bool premultiply : {false, true})
						for (bool border : {false, true})
						{
							SCOPED_TRACE(testing::Message() << "masked " << masked << " overlay " << overlay << " spans " << span_rows
														<< " encoding " << encoding << " premultiplied " << premultiply << " border "
														<< border);
							// No palette is passed, so the decoder uses the shared one that the
							// reference reads for overlay brightness.
							EXPECT_EQ(decode(bitmap.get(), encoding, premultiply, border), reference_decode(source, encoding, premultiply, border));
						}
			}
}

TEST_F(texture_decoding_test, alpha_mask_copies_white_with_the_mask_as_alpha)
{
	bitmap_data *raw = new_bitmap(3, 2, 5, _8bit_encoding, 0); // rows 5 bytes apart
	owned_bitmap bitmap(raw);
	const uint8_t mask[2][3] = {{0, 0x7F, 0xFF}, {0x10, 0x2F, 0xF0}};
	for (int y = 0; y < 2; ++y) memcpy(raw->row_addresses[y], mask[y], 3);
	// One column wider than the mask, so the fourth texel of row 0 reveals a write past the width.
	uint32_t texels[2][4] = {};
	copy_alpha_mask(raw, texels, _32bit_argb_8888_texture_encoding, 16);
	EXPECT_EQ(texels[0][0], 0x00FFFFFFu);
	EXPECT_EQ(texels[0][2], 0xFFFFFFFFu);
	EXPECT_EQ(texels[1][1], 0x2FFFFFFFu);
	EXPECT_EQ(texels[0][3], 0u);
	uint16_t small[2][3] = {};
	copy_alpha_mask(raw, small, _16bit_argb_4444_texture_encoding, 6);
	// Four bits of alpha keep the mask's high nibble: 0x7F becomes 7 and 0x10 becomes 1.
	EXPECT_EQ(small[0][1], 0x7FFF);
	EXPECT_EQ(small[1][2], 0xFFFF);
	EXPECT_EQ(small[1][0], 0x1FFF);
}

// ---------------------------------------------------------------- the sprite stream

namespace
{

// A sprite stream bitmap over the given bytes.
owned_bitmap make_stream_bitmap(int16_t width, int16_t height, const std::vector<uint8_t> &stream)
{
	// Rounds up so that the rows together hold the whole stream; any bytes left over are zeroed
	// below. With height 1 there are none, so the stream ends exactly at the bitmap's end, which
	// the truncation case needs.
	const int16_t bytes_per_row = int16_t((stream.size() + size_t(height) - 1) / size_t(height));
	bitmap_data *bitmap = new_bitmap(width, height, bytes_per_row, _8bit_encoding, 0);
	if (!bitmap) return owned_bitmap();
	memset(bitmap->row_addresses[0], 0, size_t(bytes_per_row) * size_t(height));
	memcpy(bitmap->row_addresses[0], stream.data(), stream.size());
	set_bitmap_encoding(bitmap, _r8g8b8a5h3_sprite_rle_bitmap_encoding);
	return owned_bitmap(bitmap);
}

std::vector<uint32_t> decode_stream(const bitmap_data *bitmap, const shading_table_header *header, bool *complete = nullptr)
{
	std::vector<uint32_t> texels(size_t(bitmap->width * bitmap->height), 0);
	bool done = decode_highres_sprite(bitmap, texels.data(), bitmap->width * 4, header);
	if (complete) *complete = done;
	return texels;
}

// Fills the first entry, which streams and callers select as hue change 1, counting from one.
shading_table_header hue_header(uint16_t replacement_hue, uint16_t saturation, uint16_t value, uint16_t median, bool reversed)
{
	shading_table_header header{};
	header.hue_change_count = 1;
	header.hue_change_data[0].replacement_color = hsv_color{replacement_hue, saturation, value, uint16_t(reversed ? _color_reversed_flag : 0)};
	header.hue_change_data[0].median_hue = median;
	return header;
}

// Arguments are in memory order on a little-endian machine, blue in the lowest byte and alpha in
// the highest.
uint32_t bgr(uint8_t b, uint8_t g, uint8_t r, uint8_t a)
{
	return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | uint32_t(a) << 24;
}

} // namespace

TEST_F(texture_decoding_test, sprite_stream_runs_blends_and_hue_changes)
{
	const shading_table_header header = hue_header(0x4000, 0xFFFF, 0xFFFF, 0, false);
	struct row
	{
		const char *name;
		int16_t width;
		std::vector<uint8_t> stream;
		std::vector<uint32_t> expected;
	};
	// In these streams the first byte counts leading transparent pixels. A header has the hue
	// change in its top three bits and alpha in the low five, and a count byte gives the pixels
	// beyond the first: header 0 with count 2 makes three transparent pixels. Alpha is scaled by
	// 1053 >> 7, so 31 gives 255, 16 gives 131 and 1 gives 8.
	const row rows[] = {
		{"header 31 with count 4: five colour pixels at alpha 255", 6,
			{1, 31, 10, 20, 30, 4, 10, 20, 30, 12, 22, 32, 14, 24, 34, 16, 26, 36},
			{0, bgr(10, 20, 30, 255), bgr(10, 20, 30, 255), bgr(12, 22, 32, 255), bgr(14, 24, 34, 255), bgr(16, 26, 36, 255)}},
		{"a transparent run, then single pixels of partial alpha", 5, {0, 0, 2, 16, 100, 50, 200, 1, 40, 60, 80},
			{0, 0, 0, bgr(100, 50, 200, 16 * 1053 >> 7), bgr(40, 60, 80, 1053 >> 7)}},
		{"a 7-byte pixel: the second colour blended in by its weight", 1, {0, 31, 11, 100, 200, 51, 140, 0, 16, 0},
			// x = 64: 11 + (51 - 11) / 4, 100 + 10, 200 - 50 (red-blue and green each wrap in 32 bits)
			{bgr(21, 110, 150, 255)}},
		{"a hue change: h = 1 recolours {saturation 0, value 255}", 1, {0, 1 << 5 | 31, 0, 255, 0, 0}, {bgr(253, 254, 253, 255)}},
		{"runs past the bitmap's last pixel are cut", 2, {1, 31, 2, 2, 3, 3, 4, 5, 6, 8, 8, 9, 10, 11, 12}, {0, bgr(2, 2, 3, 255)}},
	};
	for (const row &r : rows)
	{
		SCOPED_TRACE(r.name);
		owned_bitmap bitmap = make_stream_bitmap(r.width, 1, r.stream);
		ASSERT_TRUE(bitmap);
		// Starts as the opposite of the expected answer, so the decoder must set it.
		bool complete = false;
		EXPECT_EQ(decode_stream(bitmap.get(), &header, &complete), r.expected);
		EXPECT_TRUE(complete);
	}

	// A stream that ends early: what was decoded stays, the rest is transparent.
	owned_bitmap truncated = make_stream_bitmap(4, 1, {0, 31, 2, 2, 3, 3, 4, 5, 6, 8, 9});
	bool complete = true;
	std::vector<uint32_t> texels = decode_stream(truncated.get(), &header, &complete);
	EXPECT_FALSE(complete);
	EXPECT_EQ(texels, (std::vector<uint32_t>{bgr(2, 2, 3, 255), bgr(4, 5, 6, 255), 0, 0}));
}

TEST_F(texture_decoding_test, colorize_sextants)
{
	struct row
	{
		const char *name;
		shading_table_header header;
		uint8_t saturation, value, hue;
		uint8_t red, green, blue;
	};
	// Replacement hue, saturation and value use 16 bits, the source bytes 8. In the last row V =
	// 255 * 0x8000 >> 16 = 127 and the saturation is 127 too, which leaves 128 * 127 / 256 = 63 on
	// the weaker channels. In the reversed row hue 0x10 is the same angle as the median 0x1000, so
	// the result lies at 0xAA00, just short of pure blue.
	const row rows[] = {
		// V = 255 x 0xFFFF >> 16 = 254 at most: V on red (sextant 0), 253 on the others.
		{"saturation 0: V and floor(255 V / 256)", hue_header(0, 0xFFFF, 0xFFFF, 0, false), 0, 255, 0, 254, 253, 253},
		{"red at hue 0", hue_header(0, 0xFFFF, 0xFFFF, 0, false), 255, 255, 0, 254, 1, 0},
		{"replacement hue 1/3 turns red to green", hue_header(0x5555, 0xFFFF, 0xFFFF, 0, false), 255, 255, 0, 1, 254, 0},
		{"reversed: the offset from the median is mirrored", hue_header(0xAA00, 0xFFFF, 0xFFFF, 0x1000, true), 255, 255, 0x10, 0, 1, 254},
		{"saturation and value scaled by the replacement's", hue_header(0, 0x8000, 0x8000, 0, false), 255, 255, 0, 127, 63, 63},
	};
	for (const row &r : rows)
	{
		SCOPED_TRACE(r.name);
		const uint8_t source[3] = {r.saturation, r.value, r.hue};
		// The fourth byte is a marker: recolouring must write the three colour bytes and leave
		// alpha as it was.
		uint8_t texel[4] = {0, 0, 0, 0x77};
		colorize(texel, source, &r.header, 1);
		EXPECT_EQ(texel[2], r.red);
		EXPECT_EQ(texel[1], r.green);
		EXPECT_EQ(texel[0], r.blue);
		EXPECT_EQ(texel[3], 0x77);
	}
}
