// Writes seeds for bitmap_fuzzer: stored bitmaps of the main kinds, each
// after a first byte that picks how it is drawn.

#include <cstdio>
#include <string>
#include <vector>

#include "bitmaps.h"
#include "cseries.h"

// Builds six small bitmaps and saves each as a seed file: two run-length sprites, three plain
// bitmaps and one sprite stream. main makes a bitmap and hands it over to be encoded behind its
// leading byte, written to the folder and disposed, so a bitmap must not be used after that call.
static void write_seed(const std::string &folder, int number, bitmap_data *bitmap)
{
	std::vector<uint8_t> stored(1 + size_t(stored_bitmap_size(bitmap)));
	// The low two bits, which pick the fuzzer's destination encoding, run 0, 1, 2, 3, 0, 1 over
	// seeds 0 to 5.
	stored[0] = uint8_t(number * 37);
	stored_bitmap_encode(bitmap, stored.data() + 1, stored.size() - 1);
	std::string path = folder + "/seed" + std::to_string(number);
	if (FILE *file = fopen(path.c_str(), "wb"))
	{
		fwrite(stored.data(), 1, stored.size(), file);
		fclose(file);
	}
	dispose_pointer(bitmap);
}

// A run-length sprite of 6 x 3 with the given pixel size.
static bitmap_data *sprite(bool two_byte)
{
	int16_t flags = _1bit_transparency_encoded_flag | _word_aligned_encoding_flag | (two_byte ? _4bit_transparency_encoded_flag : 0);
	bitmap_data *bitmap = new_bitmap(6, 3, 64, two_byte ? _16bit_88_encoding : _8bit_encoding, flags);
	uint8_t *p = bitmap->row_addresses[0];
	// Span count, pixel count, then start and end pairs: the second row has spans 0-1 and 4-6, so
	// 1 + 2 = 3 pixels.
	const int16_t rows[3][6] = {{1, 3, 1, 4, 0, 0}, {2, 3, 0, 1, 4, 6}, {0, 0, 0, 0, 0, 0}};
	for (const auto &row : rows)
	{
		int16_t span_count = row[0], pixel_count = row[1];
		memcpy(p, row, 4 + 4 * size_t(span_count));
		size_t size = 4 + 4 * size_t(span_count) + (size_t(pixel_count) << (two_byte ? 1 : 0));
		for (size_t i = 4 + 4 * size_t(span_count); i < size; ++i) p[i] = uint8_t(i * 29 + 1);
		// Rows start on even offsets: the first takes 4 + 4 + 3 = 11 bytes with one-byte pixels
		// and advances 12.
		p += (size + 1) & ~size_t(1);
	}
	precalculate_bitmap_row_addresses_bounded(bitmap, 64 * 3);
	return bitmap;
}

int main(int argc, char **argv)
{
	if (argc < 2) return 1;
	std::string folder = argv[1];
	write_seed(folder, 0, sprite(false));
	write_seed(folder, 1, sprite(true));
	const int16_t encodings[] = {_8bit_encoding, _16bit_565_encoding, _32bit_encoding};
	for (int i = 0; i < 3; ++i)
	{
		bitmap_data *bitmap = new_bitmap(5, 4, 0, encodings[i], 0);
		// Going by bytes_per_row fills the wider pixels whole too.
		for (int y = 0; y < 4; ++y)
			for (int x = 0; x < bitmap->bytes_per_row; ++x) bitmap->row_addresses[y][x] = uint8_t(x * 13 + y);
		write_seed(folder, 2 + i, bitmap);
	}
	const uint8_t stream[] = {1, 31, 2, 4, 6, 1, 3, 5, 7, 9, 11, 13, 2, 16, 20, 24, 0, 0};
	bitmap_data *streamed = new_bitmap(3, 2, 16, _r8g8b8a5h3_sprite_rle_bitmap_encoding, 0);
	memcpy(streamed->row_addresses[0], stream, sizeof(stream));
	write_seed(folder, 5, streamed);
	return 0;
}
