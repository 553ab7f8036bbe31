// Helpers shared by the bitmap, colour-table and drawing tests: small
// bitmaps, their checksums, and the BMPs a failing golden case leaves next
// to the test log so that a person can look at them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bitmaps.h"
#include "color_tables.h"
#include "cseries.h"

struct bitmap_deleter
{
	void operator()(bitmap_data *bitmap) const { dispose_pointer(bitmap); }
};
using bitmap_pointer = std::unique_ptr<bitmap_data, bitmap_deleter>;

inline bitmap_pointer make_bitmap(int16_t width, int16_t height, int16_t encoding, int16_t flags = 0, int16_t bytes_per_row = 0)
{
	bitmap_pointer bitmap(new_bitmap(width, height, bytes_per_row, encoding, flags));
	if (bitmap && !(flags & _1bit_transparency_encoded_flag))
	{
		for (int32_t y = 0; y < height; ++y) memset(bitmap->row_addresses[y], 0, size_t(bitmap->bytes_per_row));
	}
	return bitmap;
}

inline int32_t pixel_bytes(const bitmap_data *bitmap)
{
	int16_t depth = get_encoding_byte_depth(bitmap->encoding);
	return depth > 0 ? depth : 1;
}

// The CRC of the visible pixel bytes, row by row (padding left out).
inline uint32_t image_checksum(const bitmap_data *bitmap)
{
	std::vector<uint8_t> bytes;
	int32_t row_bytes = bitmap->width * pixel_bytes(bitmap);
	for (int32_t y = 0; y < bitmap->height; ++y)
	{
		const uint8_t *row = bitmap->row_addresses[y];
		bytes.insert(bytes.end(), row, row + row_bytes);
	}
	return calculate_data_crc(bytes.data(), int32_t(bytes.size()));
}

template <typename T>
inline T pixel_at(const bitmap_data *bitmap, int32_t x, int32_t y)
{
	T value;
	memcpy(&value, bitmap->row_addresses[y] + size_t(x) * sizeof(T), sizeof(T));
	return value;
}

template <typename T>
inline void set_pixel(bitmap_data *bitmap, int32_t x, int32_t y, T value)
{
	memcpy(bitmap->row_addresses[y] + size_t(x) * sizeof(T), &value, sizeof(T));
}

// A grey ramp, so 8-bit images can be looked at.
inline color_table grey_color_table()
{
	color_table table = {};
	table.color_count = 256;
	for (int32_t i = 0; i < 256; ++i)
	{
		uint16_t v = uint16_t(i * 257);
		table.colors[i] = {v, v, v, 0};
	}
	return table;
}

// Writes the bitmap as a BMP file at `path` (8-bit through the grey ramp);
// false when it cannot.
inline bool write_bmp_file(const bitmap_data *bitmap, const std::string &path)
{
	color_table table = grey_color_table();
	int32_t size = 0;
	uint8_t *image = bitmap_to_bmp_image(bitmap, &table, &size);
	if (!image) return false;
	bool written = false;
	if (FILE *file = fopen(path.c_str(), "wb"))
	{
		written = fwrite(image, size_t(size), 1, file) == 1;
		written = fclose(file) == 0 && written;
	}
	dispose_pointer(image);
	return written;
}

// Writes the bitmap as "<name>.bmp" beside the test log (the build's Testing/Temporary).
inline void write_failed_image(const bitmap_data *bitmap, const std::string &name)
{
	std::string folder = std::string(VAEL_BINARY_DIR) + "/Testing/Temporary";
	std::error_code ignored;
	std::filesystem::create_directories(folder, ignored);
	std::string path = folder + "/" + name + ".bmp";
	if (write_bmp_file(bitmap, path)) ADD_FAILURE() << "image written to " << path;
}

// Compares an image with its golden checksum; on a mismatch leaves the BMP.
inline void expect_golden(const bitmap_data *bitmap, uint32_t expected, const std::string &name)
{
	uint32_t actual = image_checksum(bitmap);
	EXPECT_EQ(actual, expected) << name << ": checksum 0x" << std::hex << actual;
	if (actual != expected) write_failed_image(bitmap, name);
}

struct transparency_tables
{
	uint8_t normal[TRANSPARENCY_TABLE_SIZE];
	uint8_t overlay[TRANSPARENCY_TABLE_SIZE];
	transparency_tables()
	{
		build_transparency_table(_transparency_normal, normal);
		build_transparency_table(_transparency_overlay, overlay);
	}
};

// One run-length row: spans of (start, pixels); two-byte pixels carry the
// transparency level in bits 8-11.
struct encoded_test_span
{
	int16_t start;
	std::vector<uint16_t> pixels;
};
using encoded_test_row = std::vector<encoded_test_span>;

// A run-length sprite built as the stored reader would leave it (native order, word aligned).
inline bitmap_pointer make_encoded_bitmap(int16_t width, const std::vector<encoded_test_row> &rows, bool two_byte)
{
	int16_t height = int16_t(rows.size());
	int16_t flags = _1bit_transparency_encoded_flag | _word_aligned_encoding_flag | (two_byte ? _4bit_transparency_encoded_flag : 0);
	int16_t encoding = two_byte ? _16bit_88_encoding : _8bit_encoding;
	bitmap_pointer bitmap(new_bitmap(width, height, int16_t(8 + 6 * width), encoding, flags));
	if (!bitmap) return bitmap;
	if (two_byte)
	{
		bitmap->logical_bit_depth = 16;
		bitmap->pixel_upshift = 1;
	}
	uint8_t *p = bitmap->row_addresses[0];
	for (const encoded_test_row &row : rows)
	{
		int16_t pixel_count = 0;
		for (const encoded_test_span &span : row) pixel_count = int16_t(pixel_count + span.pixels.size());
		int16_t header[2] = {int16_t(row.size()), pixel_count};
		memcpy(p, header, 4);
		uint8_t *q = p + 4;
		for (const encoded_test_span &span : row)
		{
			int16_t bounds[2] = {span.start, int16_t(span.start + span.pixels.size())};
			memcpy(q, bounds, 4);
			q += 4;
		}
		for (const encoded_test_span &span : row)
			for (uint16_t pixel : span.pixels)
			{
				if (two_byte)
				{
					memcpy(q, &pixel, 2);
					q += 2;
				}
				else
				{
					*q++ = uint8_t(pixel);
				}
			}
		size_t size = size_t(q - p);
		p += (size + 1) & ~size_t(1);
	}
	EXPECT_TRUE(precalculate_bitmap_row_addresses_bounded(bitmap.get(), size_t(bitmap->bytes_per_row) * size_t(height)));
	return bitmap;
}
