// Shared by the texture decoding and texture cache tests (and the decoders'
// fuzz seeds): small palette bitmaps built the way collections hold them
// (no encoding, 8-bit or 16-bit masked pixels, plain or span rows), and
// shading and colour tables whose entries differ in every channel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bitmaps.h"
#include "cseries.h"

struct bitmap_deleter
{
	void operator()(bitmap_data *bitmap) const { dispose_pointer(bitmap); }
};
typedef std::unique_ptr<bitmap_data, bitmap_deleter> owned_bitmap;

// A pixel as the test writes it: palette index in bits 0-7, transparency in 8-11.
constexpr uint16_t masked_pixel(uint8_t index, uint8_t transparency)
{
	return uint16_t(index | (transparency & 15) << 8);
}

struct test_span
{
	int16_t start, end;
	std::vector<uint16_t> pixels; // end - start of them
};
typedef std::vector<test_span> test_span_row;

// Plain rows of a collection-like bitmap; `pixels` row by row.
inline owned_bitmap make_plain_bitmap(int16_t width, int16_t height, bool masked, const std::vector<uint16_t> &pixels, int16_t flags = 0)
{
	const int16_t extra = masked ? _4bit_transparency_encoded_flag : 0;
	bitmap_data *bitmap = new_bitmap(width, height, 0, masked ? _16bit_88_encoding : _8bit_encoding, int16_t(flags | extra));
	if (!bitmap) return owned_bitmap();
	for (int32_t y = 0; y < height; ++y)
		for (int32_t x = 0; x < width; ++x)
		{
			uint16_t value = pixels[size_t(y * width + x)];
			uint8_t *p = bitmap->row_addresses[y] + (masked ? 2 * x : x);
			p[0] = uint8_t(value);
			if (masked) p[1] = uint8_t(value >> 8);
		}
	bitmap->encoding = _no_encoding;
	bitmap->flags = int16_t(bitmap->flags & ~_bitmap_extended_encoding_flag);
	return owned_bitmap(bitmap);
}

// Span rows (word aligned, with their row table), as collections hold them.
inline owned_bitmap make_span_bitmap(int16_t width, const std::vector<test_span_row> &rows, bool masked, int16_t flags = 0)
{
	const int32_t size = masked ? 2 : 1;
	std::vector<uint8_t> bytes;
	for (const test_span_row &row : rows)
	{
		size_t start = bytes.size();
		int16_t pixel_count = 0;
		for (const test_span &span : row) pixel_count = int16_t(pixel_count + span.pixels.size());
		auto put16 = [&](int16_t value) {
			uint8_t b[2];
			memcpy(b, &value, 2);
			bytes.insert(bytes.end(), b, b + 2);
		};
		put16(int16_t(row.size()));
		put16(pixel_count);
		for (const test_span &span : row)
		{
			put16(span.start);
			put16(span.end);
		}
		for (const test_span &span : row)
			for (uint16_t value : span.pixels)
			{
				bytes.push_back(uint8_t(value));
				if (masked) bytes.push_back(uint8_t(value >> 8));
			}
		if ((bytes.size() - start) & 1) bytes.push_back(0);
	}
	const int16_t height = int16_t(rows.size());
	const int32_t bytes_per_row = std::max<int32_t>(int32_t(bytes.size()) / std::max<int16_t>(height, 1) + 8, width * size);
	const int16_t all_flags = int16_t(flags | _1bit_transparency_encoded_flag | (masked ? _4bit_transparency_encoded_flag : 0));
	bitmap_data *bitmap = new_bitmap(width, height, int16_t(bytes_per_row), masked ? _16bit_88_encoding : _8bit_encoding, all_flags);
	if (!bitmap) return owned_bitmap();
	memcpy(bitmap->row_addresses[0], bytes.data(), bytes.size());
	if (!precalculate_bitmap_row_addresses_bounded(bitmap, size_t(bytes_per_row) * size_t(height)))
	{
		dispose_pointer(bitmap);
		return owned_bitmap();
	}
	bitmap->encoding = _no_encoding;
	bitmap->flags = int16_t(bitmap->flags & ~_bitmap_extended_encoding_flag);
	return owned_bitmap(bitmap);
}

// 0x00RRGGBB entries, every channel different from its neighbours'.
inline std::vector<uint32_t> test_shading_table_32(void)
{
	std::vector<uint32_t> table(256);
	for (uint32_t i = 0; i < 256; ++i) table[i] = ((i * 37 + 11) & 0xFF) << 16 | ((i * 91 + 3) & 0xFF) << 8 | ((i * 53 + 7) & 0xFF);
	return table;
}

// xrgb 1555 entries.
inline std::vector<uint16_t> test_shading_table_16(void)
{
	std::vector<uint16_t> table(256);
	for (uint32_t i = 0; i < 256; ++i) table[i] = uint16_t(((i * 7 + 5) & 31) << 10 | ((i * 13 + 2) & 31) << 5 | ((i * 3 + 1) & 31));
	return table;
}

// Brightness rising with the index in one channel or another.
inline color_table test_color_table(void)
{
	color_table table{};
	table.color_count = 256;
	for (uint32_t i = 0; i < 256; ++i)
	{
		rgb_color &c = table.colors[i];
		c.red = uint16_t((i % 3 == 0 ? i : i / 4) * 257);
		c.green = uint16_t((i % 3 == 1 ? i : i / 5) * 257);
		c.blue = uint16_t((i % 3 == 2 ? i : i / 6) * 257);
	}
	return table;
}
