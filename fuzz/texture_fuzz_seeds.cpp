// Writes seeds for texture_decoding_fuzzer (stored palette bitmaps of each
// kind: plain, masked, span rows, overlays, after a first byte that picks
// the decoding) and highres_sprite_fuzzer (small streams with runs, blends
// and hue changes after their four-byte prefix).

#include <cstdio>
#include <string>
#include <vector>

#include "texture_test_support.h"

namespace
{

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
	if (FILE *file = fopen(path.c_str(), "wb"))
	{
		fwrite(bytes.data(), 1, bytes.size(), file);
		fclose(file);
	}
}

// A null bitmap writes no file, yet the caller has already advanced the number, so later seeds
// keep their names.
void write_bitmap_seed(const std::string &folder, int number, uint8_t choice, const owned_bitmap &bitmap)
{
	if (!bitmap) return;
	// One byte more than the encoder needs: the fuzzer takes byte 0 as the choice and decodes the
	// bitmap from byte 1.
	std::vector<uint8_t> stored(1 + size_t(stored_bitmap_size(bitmap.get())));
	stored[0] = choice;
	stored_bitmap_encode(bitmap.get(), stored.data() + 1, stored.size() - 1);
	write_file(folder + "/seed" + std::to_string(number), stored);
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 3) return 1;
	const std::string textures = argv[1], sprites = argv[2];
	std::vector<uint16_t> pixels;
	for (int i = 0; i < 6 * 4; ++i) pixels.push_back(uint16_t(i % 5 == 0 ? 0 : i * 11));
	std::vector<uint16_t> masked;
	for (int i = 0; i < 6 * 4; ++i) masked.push_back(masked_pixel(uint8_t(i * 7), uint8_t(i)));
	// A span is its first column, the column after its last, and a value for each column between:
	// 3 to 6 holds 5, 6, 7. Column 2 of the first row is a gap, and the second row is empty.
	const std::vector<test_span_row> rows = {{{0, 2, {3, 4}}, {3, 6, {5, 6, 7}}}, {}, {{1, 5, {8, 9, 10, 11}}}};
	const std::vector<test_span_row> masked_rows = {{{2, 4, {masked_pixel(3, 2), masked_pixel(4, 15)}}}, {{0, 6, {1, 2, 3, 4, 5, 6}}}};
	int number = 0;
	// The fuzzer reads 0x1C as encoding index 4, premultiplied, with a border, and 0x2B as index
	// 3, premultiplied, with the collection's colours.
	for (uint8_t choice : {0x00, 0x1C, 0x2B})
	{
		write_bitmap_seed(textures, number++, choice, make_plain_bitmap(6, 4, false, pixels));
		write_bitmap_seed(textures, number++, choice, make_plain_bitmap(6, 4, true, masked));
		write_bitmap_seed(textures, number++, choice, make_span_bitmap(6, rows, false));
		// Bit 32 makes the fuzzer pass its colour table; 0x2B has it already.
		write_bitmap_seed(textures, number++, uint8_t(choice | 32), make_span_bitmap(6, masked_rows, true, _bitmap_is_overlay_flag));
		write_bitmap_seed(textures, number++, uint8_t(choice | 32), make_plain_bitmap(6, 4, false, pixels, _bitmap_is_overlay_flag));
	}

	const std::vector<std::vector<uint8_t>> streams = {
		{4, 1, 0x12, 0x34, 2, 31, 10, 20, 30, 2, 12, 22, 32, 14, 24, 34, 0, 3},
		{3, 0, 0x56, 0x78, 0, 0x3F, 11, 100, 200, 51, 140, 0, 0x50, 2, 40, 50, 60, 0x9F, 0, 255, 128, 1, 2, 3, 4},
		{2, 1, 0, 1, 1, 0xE5, 9, 8, 7, 0, 1, 16, 7, 7, 7},
	};
	// Numbers restart at 0 here, so the two folders must differ or these files replace bitmap
	// seeds.
	for (size_t i = 0; i < streams.size(); ++i) write_file(sprites + "/seed" + std::to_string(i), streams[i]);
	return 0;
}
