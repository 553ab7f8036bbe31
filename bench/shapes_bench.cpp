// The blitter and the table builders: full-screen opaque copies and fills
// beside memcpy and memset of the same bytes (the physical limit), run-length
// sprites with transparency, and the shading and tinting tables a map load
// builds for 512 collection references.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bitmaps.h"
#include "color_tables.h"
#include "drawing.h"
#include "shading_tables.h"

namespace {

// Disposes its bitmap when it leaves scope. Keep one owner per bitmap and do not copy it, since
// each copy would dispose the same pointer.
struct owned
{
	bitmap_data *bitmap;
	explicit owned(bitmap_data *b) : bitmap(b) {}
	~owned() { dispose_pointer(bitmap); }
};

// Works on bytes and not pixels, so it serves any depth, but it needs rows of a fixed length and
// does not suit run-length bitmaps. Values wrap at 256: byte 40 of row 2 is 280 + 6 = 286, stored
// as 30.
void fill_pattern(bitmap_data *bitmap)
{
	for (int y = 0; y < bitmap->height; ++y)
		for (int i = 0; i < bitmap->bytes_per_row; ++i) bitmap->row_addresses[y][i] = uint8_t(i * 7 + y * 3);
}

color_table test_palette()
{
	color_table table = {};
	table.color_count = 256;
	// Multiplying by 257 spreads 0 to 255 over the full 16 bits, as 255 * 257 = 65535. The third
	// channel jumps about: for i = 10 it is 730 & 255 = 218, times 257.
	for (int i = 0; i < 256; ++i) table.colors[i] = {uint16_t(i * 257), uint16_t((255 - i) * 257), uint16_t((i * 73 & 255) * 257), 0};
	return table;
}

void copy_opaque(benchmark::State &state, int16_t encoding)
{
	owned screen(new_bitmap(640, 480, 0, encoding, 0));
	owned source(new_bitmap(640, 480, 0, encoding, 0));
	fill_pattern(source.bitmap);
	for (auto _ : state)
	{
		// With no corner, rectangle, colour table or transparency given, this is the plain copy
		// that the memcpy runs are set against.
		copy_bitmap(screen.bitmap, nullptr, source.bitmap, nullptr, nullptr, 0, nullptr);
		benchmark::ClobberMemory();
	}
	// Counts the visible pixels only, 614400 bytes at 16 bits and 1228800 at 32. The memcpy and
	// memset runs use the same sums, so the rates can be compared directly.
	state.SetBytesProcessed(int64_t(state.iterations()) * 640 * 480 * get_encoding_byte_depth(encoding));
}

void BM_copy_bitmap_opaque_16bit(benchmark::State &state) { copy_opaque(state, _16bit_565_encoding); }
void BM_copy_bitmap_opaque_32bit(benchmark::State &state) { copy_opaque(state, _32bit_encoding); }

void memcpy_screen(benchmark::State &state, size_t bytes_per_pixel)
{
	std::vector<uint8_t> from(640 * 480 * bytes_per_pixel, 3), to(from.size());
	for (auto _ : state)
	{
		memcpy(to.data(), from.data(), from.size());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(from.size()));
}

void BM_memcpy_16bit_screen(benchmark::State &state) { memcpy_screen(state, 2); }
void BM_memcpy_32bit_screen(benchmark::State &state) { memcpy_screen(state, 4); }

void fill_screen(benchmark::State &state, int16_t encoding)
{
	owned screen(new_bitmap(640, 480, 0, encoding, 0));
	// The order is top, left, bottom, right, so the height comes before the width.
	rectangle2d all = {0, 0, 480, 640};
	// Three different channel values, unlike the single repeated byte that memset writes.
	rgb_color color = {0x1234, 0x5678, 0x9ABC, 0};
	for (auto _ : state)
	{
		fill_rectangle_clipped(screen.bitmap, &color, &all, nullptr, 0, nullptr);
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * 640 * 480 * get_encoding_byte_depth(encoding));
}

void BM_fill_640x480_16bit(benchmark::State &state) { fill_screen(state, _16bit_565_encoding); }
void BM_fill_640x480_32bit(benchmark::State &state) { fill_screen(state, _32bit_encoding); }

void memset_screen(benchmark::State &state, size_t depth)
{
	std::vector<uint8_t> screen(640 * 480 * depth);
	for (auto _ : state)
	{
		memset(screen.data(), 0x5A, screen.size());
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(screen.size()));
}

void BM_memset_640x480_16bit(benchmark::State &state) { memset_screen(state, 2); }
void BM_memset_640x480_32bit(benchmark::State &state) { memset_screen(state, 4); }

// A 64 x 64 sprite: a disc of spans with holes, like a unit seen from above.
bitmap_data *make_sprite(bool two_byte)
{
	int16_t flags = _1bit_transparency_encoded_flag | _word_aligned_encoding_flag | (two_byte ? _4bit_transparency_encoded_flag : 0);
	// Room for 392 bytes a row. The longest, at y = 32, has 60 pixels and takes 12 + 120 = 132
	// bytes in the two-byte form, so the rows always fit.
	bitmap_data *bitmap = new_bitmap(64, 64, 8 + 64 * 6, two_byte ? _16bit_88_encoding : _8bit_encoding, flags);
	uint8_t *p = bitmap->row_addresses[0];
	for (int y = 0; y < 64; ++y)
	{
		// half runs from 16 at the top row to 32 at the middle. The two spans leave out columns 30
		// to 33, and as half never drops below 16 neither span is empty: y = 0 gives 16 to 30 and
		// 34 to 48, 28 pixels in all.
		int half = 32 - std::abs(y - 32) / 2;
		int16_t spans[4] = {int16_t(32 - half), int16_t(30), int16_t(34), int16_t(32 + half)};
		int16_t span_count = 2, pixel_count = int16_t((spans[1] - spans[0]) + (spans[3] - spans[2]));
		int16_t header[2] = {span_count, pixel_count};
		memcpy(p, header, 4);
		memcpy(p + 4, spans, 8);
		uint8_t *q = p + 12;
		for (int i = 0; i < pixel_count; ++i)
		{
			if (two_byte)
			{
				// The low byte is the colour index, starting at 1, and the high byte cycles
				// through 0 to 3. Pixel 5 becomes 0x0106.
				uint16_t word = uint16_t(((i & 3) << 8) | (1 + (i & 127)));
				memcpy(q, &word, 2);
				q += 2;
			}
			else
			{
				*q++ = uint8_t(1 + (i & 127));
			}
		}
		size_t size = size_t(q - p);
		// Rows are packed one behind the other and start on even bytes, as the word-aligned flag
		// promises. The pixel count is 2 * half - 4, always even, so the rounding adds nothing
		// until the shape changes.
		p += (size + 1) & ~size_t(1);
	}
	// The rows differ in length, so their addresses can be found only once all of them are
	// written. The bound is the size asked for above, 392 * 64 = 25088 bytes.
	precalculate_bitmap_row_addresses_bounded(bitmap, size_t(bitmap->bytes_per_row) * 64);
	return bitmap;
}

void sprites(benchmark::State &state, bool two_byte, uint16_t transparency)
{
	owned screen(new_bitmap(640, 480, 0, _16bit_565_encoding, 0));
	fill_pattern(screen.bitmap);
	owned sprite(make_sprite(two_byte));
	color_table palette = test_palette();
	uint16_t row[256];
	// One level of 256 entries. The encoding must be the screen's, and its 16-bit pixels must
	// match the type of row.
	build_shading_table(16, _16bit_565_encoding, 1, &palette, row, _shading_mode_untinted, 0, nullptr, 0, nullptr);
	static uint8_t table[TRANSPARENCY_TABLE_SIZE];
	build_transparency_table(_transparency_normal, table);
	int64_t pixels = 0;
	for (auto _ : state)
	{
		// A hundred sprites across the screen, some partly off its edges.
		for (int i = 0; i < 100; ++i)
		{
			// x runs from -20 to 659 and y from -20 to 479, so clipping is part of the cost.
			// Sprite 0 hangs over the top left corner at (-20, -20), and sprite 10, at (650, 390),
			// lies wholly to the right of the screen.
			point2d at = {int16_t((i * 67) % 680 - 20), int16_t((i * 41) % 500 - 20)};
			copy_bitmap(screen.bitmap, &at, sprite.bitmap, nullptr, row, transparency, table);
		}
		benchmark::ClobberMemory();
		// Counts the full 64 x 64 square of each sprite, holes and clipped parts included, so the
		// rate is for sprite area and not for pixels written.
		pixels += 100 * 64 * 64;
	}
	state.SetItemsProcessed(pixels);
}

void BM_sprites_run_length_constant_transparency(benchmark::State &state) { sprites(state, false, 0x8000); }
void BM_sprites_run_length_encoded_transparency(benchmark::State &state) { sprites(state, true, 0); }
void BM_sprites_run_length_opaque(benchmark::State &state) { sprites(state, false, 0); }

// A map load: one tinting table (eight permutation rows and shaders) for
// each of 512 collection references, at 32 bits.
void BM_tinting_tables_for_512_references(benchmark::State &state)
{
	reset_shading_table_permutation_data();
	color_table palette = test_palette();
	// Eight rows here and eight shaders below, one per permutation. Both sizes must grow if
	// NUMBER_OF_SHADING_TABLE_PERMUTATIONS ever goes above 8.
	std::vector<uint32_t> rows(8 * 256);
	uint8_t shaders[8][8];
	rgb_color tint = {0x8000, 0x2000, 0x2000, 0};
	for (auto _ : state)
	{
		for (int reference = 0; reference < 512; ++reference)
			for (int16_t permutation = 0; permutation < NUMBER_OF_SHADING_TABLE_PERMUTATIONS; ++permutation)
			{
				int16_t fraction = 0;
				rgb_color color;
				int16_t mode = get_shading_table_permutation_data(permutation, &fraction, &color);
				// The mask keeps the tint's amount within 0 to 63, so reference 70 is built like
				// reference 6. Each reference overwrites the rows of the one before it.
				build_shading_table(32, _32bit_encoding, 1, &palette, rows.data() + 256 * permutation, mode, fraction, &color,
					int16_t(reference & 63), &tint);
				build_tinting_shader(shaders[permutation], mode, fraction, &color, int16_t(reference & 63), &tint);
			}
		benchmark::DoNotOptimize(rows.data());
		benchmark::DoNotOptimize(shaders);
	}
	// An item is a whole reference with all its permutations, not a single row.
	state.SetItemsProcessed(int64_t(state.iterations()) * 512);
}

// The landscape's lighting table: 256 levels of 256 colours at 32 bits.
void BM_lighting_table_32bit(benchmark::State &state)
{
	color_table palette = test_palette();
	std::vector<uint32_t> rows(256 * 256);
	rgb_color dark = {0x1000, 0x1000, 0x3000, 0}, light = {0xFFFF, 0xF000, 0xC000, 0};
	for (auto _ : state)
	{
		build_colored_shading_table(32, _32bit_encoding, 256, &palette, rows.data(), 192, &dark, 40000, 64, &light);
		benchmark::DoNotOptimize(rows.data());
	}
}

void BM_transparency_tables(benchmark::State &state)
{
	// Two tables back to back, with the overlay one starting at TRANSPARENCY_TABLE_SIZE.
	std::vector<uint8_t> table(2 * TRANSPARENCY_TABLE_SIZE);
	for (auto _ : state)
	{
		build_transparency_table(_transparency_normal, table.data());
		build_transparency_table(_transparency_overlay, table.data() + TRANSPARENCY_TABLE_SIZE);
		benchmark::DoNotOptimize(table.data());
	}
}

} // namespace

// Benchmarks run in the order they are registered, which puts each copy right beside its memcpy in
// the report.
BENCHMARK(BM_copy_bitmap_opaque_16bit);
BENCHMARK(BM_memcpy_16bit_screen);
BENCHMARK(BM_copy_bitmap_opaque_32bit);
BENCHMARK(BM_memcpy_32bit_screen);
BENCHMARK(BM_fill_640x480_16bit);
BENCHMARK(BM_fill_640x480_32bit);
BENCHMARK(BM_memset_640x480_16bit);
BENCHMARK(BM_memset_640x480_32bit);
BENCHMARK(BM_sprites_run_length_opaque);
BENCHMARK(BM_sprites_run_length_constant_transparency);
BENCHMARK(BM_sprites_run_length_encoded_transparency);
BENCHMARK(BM_tinting_tables_for_512_references);
BENCHMARK(BM_lighting_table_32bit);
BENCHMARK(BM_transparency_tables);
