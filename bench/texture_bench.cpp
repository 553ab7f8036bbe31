// Texture decoding and the texture cache: each decoder worker (encoder x
// decompressor x overlay, plain and premultiplied) on a 256 x 256 picture,
// the dilation alone, and a cache hit. Pixels a second are the items.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "texture_cache.h"
#include "texture_decoding.h"
#include "texture_test_support.h"

namespace
{

// Draws a synthetic disc in the forms the decoders accept, and times decoding, dilation and cache
// lookups on prepared data. The pictures are made before the timed loops from a fixed seed, so
// each run decodes the same pixels. The disc test also shapes the dilation's input, while the
// cache benchmark uses small blank bitmaps and stub callbacks, so that it measures the lookup and
// no upload.
constexpr int16_t side = 256;

// Indexed by the first benchmark argument; the first takes 4 bytes a texel, the others 2.
const int16_t encoders[] = {_32bit_argb_8888_texture_encoding, _16bit_argb_1555_texture_encoding, _16bit_argb_4444_texture_encoding};

// A sprite-like picture: a disc of varied colours on a transparent
// ground, its edge fading through the transparency nibble; span rows hold
// the disc's row.
bool inside(int32_t x, int32_t y, int32_t *depth)
{
	const int32_t dx = x - side / 2, dy = y - side / 2;
	// Positive inside a radius of 110 and largest, 12100, at the centre. On row 128 the first x
	// inside is 19, where the depth is 219.
	const int32_t d = 110 * 110 - (dx * dx + dy * dy);
	*depth = d;
	return d > 0;
}

owned_bitmap picture(bool masked, bool overlay, bool spans)
{
	uint32_t state = 1;
	// The index is at least 1, so a disc pixel differs from the ground's 0. In an overlay it runs
	// from 5 to 7 at depth 219 and reaches 255 at the centre, where the cap guards the byte.
	auto pixel = [&](int32_t depth) -> uint16_t {
		state = state * 1103515245u + 12345u;
		// An overlay (a glow) brightens toward its centre; sprites vary freely.
		const uint8_t index = overlay ? uint8_t(std::min(255, 1 + depth / 48 + int32_t(state >> 16) % 3)) : uint8_t(1 + (state >> 16) % 255);
		// The nibble is 14 at depth 219, falls by one for each 200 of depth, and is 0 from 3000
		// inward.
		return masked ? masked_pixel(index, uint8_t(depth < 15 * 200 ? 15 - depth / 200 : 0)) : index;
	};
	const int16_t flags = overlay ? _bitmap_is_overlay_flag : 0;
	if (!spans)
	{
		std::vector<uint16_t> pixels(size_t(side) * side);
		for (int32_t y = 0; y < side; ++y)
			for (int32_t x = 0; x < side; ++x)
			{
				int32_t depth;
				pixels[size_t(y * side + x)] = inside(x, y, &depth) ? pixel(depth) : 0;
			}
		return make_plain_bitmap(side, side, masked, pixels, flags);
	}
	std::vector<test_span_row> rows(side);
	for (int32_t y = 0; y < side; ++y)
	{
		int32_t depth;
		int16_t start = 0;
		while (start < side && !inside(start, y, &depth)) ++start;
		// Rows above and below the disc stay empty.
		if (start == side) continue;
		test_span span{start, int16_t(side - start), {}};
		// inside is called for the depth alone, which pixel needs next; the comma fixes that
		// order. Row 128 gets x 19 to 236.
		for (int32_t x = start; x < side - start; ++x) inside(x, y, &depth), span.pixels.push_back(pixel(depth));
		rows[size_t(y)].push_back(span);
	}
	return make_span_bitmap(side, rows, masked, flags);
}

// Arguments: encoder (0-2), premultiplied, masked, overlay, span rows.
void BM_decompress_worker(benchmark::State &state)
{
	const int16_t encoding = encoders[state.range(0)];
	const bool premultiply = state.range(1), masked = state.range(2), overlay = state.range(3), spans = state.range(4);
	owned_bitmap bitmap = picture(masked, overlay, spans);
	const std::vector<uint32_t> shading_32 = test_shading_table_32();
	const std::vector<uint16_t> shading_16 = test_shading_table_16();
	const color_table colors = test_color_table();
	const int32_t depth = encoding == _32bit_argb_8888_texture_encoding ? 4 : 2;
	// The shading table has to match the texel size.
	const void *table = depth == 4 ? static_cast<const void *>(shading_32.data()) : shading_16.data();
	std::vector<uint8_t> texels(size_t(side) * side * size_t(depth));
	for (auto _ : state)
	{
		decompress_and_copy_pixels(bitmap.get(), &colors, texels.data(), encoding, side * depth, table, premultiply, false);
		// Makes the compiler treat the texels as read, so the writes cannot be dropped.
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * side * side);
}
// All combinations: 3 x 2 x 2 x 2 x 2, or 48 runs.
BENCHMARK(BM_decompress_worker)->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}, {0, 1}, {0, 1}});

void BM_dilation(benchmark::State &state)
{
	std::vector<uint32_t> texels(size_t(side) * side);
	for (int32_t y = 0; y < side; ++y)
		for (int32_t x = 0; x < side; ++x)
		{
			int32_t depth;
			// x * 977 + y stays below 2 to the 24th, so the colour never spills into the alpha
			// byte.
			texels[size_t(y * side + x)] = inside(x, y, &depth) ? 0xFF000000u | uint32_t(x * 977 + y) : 0;
		}
	const std::vector<uint32_t> original = texels;
	for (auto _ : state)
	{
		state.PauseTiming();
		// Dilation works in place, so without a fresh copy later iterations would start from
		// texels already dilated.
		texels = original;
		state.ResumeTiming();
		dilate_nonpremultiplied_colors(side, side, texels.data(), side * 4, 0xFF000000u);
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_dilation);

// Stands in for the cache's two creation callbacks and does no graphics work; the result is a
// fixed nonzero value.
uintptr_t accept(void *, bitmap_data *, cached_texture_data *) { return 1; }
void forget(void *, uintptr_t) {}

void BM_cache_hit(benchmark::State &state)
{
	initialize_texture_cache_for_new_map(nullptr, true, true, false, 64 << 20, accept, accept, forget);
	// Owns the bitmaps, as the descriptors hold only raw pointers to them.
	std::vector<owned_bitmap> bitmaps;
	for (int i = 0; i < 200; ++i) bitmaps.push_back(owned_bitmap(new_bitmap(16, 16, 0, _32bit_encoding, 0)));
	// Sprites of one collection: identifiers by bitmap index.
	auto descriptor = [&bitmaps](size_t i) {
		return cached_texture_descriptor{build_bitmap_identifier(3, uint32_t(i), 0, 7), bitmaps[i].get(), nullptr, nullptr, 0};
	};
	// Looks each bitmap up once beforehand, so that the timed lookups find it cached.
	for (size_t i = 0; i < bitmaps.size(); ++i)
	{
		cached_texture_descriptor d = descriptor(i);
		texture_cache_lookup(&d);
	}
	size_t i = 0;
	for (auto _ : state)
	{
		// Cycles through the 200 entries instead of asking for the same one each time.
		cached_texture_descriptor d = descriptor(i++ % bitmaps.size());
		benchmark::DoNotOptimize(texture_cache_lookup(&d));
	}
	// Runs before the bitmaps are freed at the end of the function.
	dispose_texture_cache_from_old_map();
}
BENCHMARK(BM_cache_hit);

} // namespace
