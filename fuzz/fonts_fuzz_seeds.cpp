// Writes the seed inputs of quiltr1_fuzzer and font_fuzzer: streams of a few
// small images, and a font record with a block of a few characters.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cseries.h"
#include "quiltr1.h"
#include "tagtool_bytes.h"

namespace {

// Succeeds only if everything was written and the file closed without error.
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
	FILE *file = fopen(path.c_str(), "wb");
	if (!file) return false;
	// The data is written as one item, so the result is 1 or 0; empty data is let through first,
	// since fwrite would return 0 for it.
	const bool ok = bytes.empty() || fwrite(bytes.data(), bytes.size(), 1, file) == 1;
	return fclose(file) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3) return 2;
	const std::string quiltr1_directory = argv[1], font_directory = argv[2];

	const int sizes[][2] = {{1, 1}, {9, 7}, {16, 16}, {33, 5}};
	int n = 0;
	for (const auto &size : sizes)
	{
		// Three bytes per pixel: the 9 by 7 image takes 189.
		std::vector<uint8_t> pixels(size_t(size[0]) * size_t(size[1]) * 3);
		for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * 37) ^ (i / 3));
		uint8_t *stream = nullptr;
		int32_t length = 0;
		if (!quiltr1_encode(pixels.data(), size[0], size[1], &stream, &length)) return 1;
		if (!write_file(quiltr1_directory + "/seed" + std::to_string(n++), std::vector<uint8_t>(stream, stream + length))) return 1;
		dispose_pointer(stream);
	}

	// The record (64 bytes, big-endian), then characters 'A' to 'E' and a pair.
	std::vector<uint8_t> block;
	int32_t count = 0;
	for (uint16_t code : {uint16_t('A'), uint16_t('B'), uint16_t('C'), uint16_t('D'), uint16_t('E'), uint16_t(0x8240)})
	{
		// Widths vary from 3 to 5 with the code: 'A' is 65, remainder 2, so 5 wide; 'B' is 3 wide.
		const uint16_t w = uint16_t(3 + code % 3), h = 5;
		for (uint16_t field : {code, uint16_t(w + 1), w, h, uint16_t(0), h, uint16_t(0), uint16_t(0)}) tagtool_put16(block, field);
		// Values wrap at 256, so the eighth pixel, 280, is stored as 24.
		for (int i = 0; i < w * h; ++i) block.push_back(uint8_t(i * 40));
		// Keeps each character at an even offset: 'A' has 16 bytes of fields and 25 pixels, 41 in
		// all, padded to 42.
		if (block.size() & 1) block.push_back(0);
		++count;
	}
	std::vector<uint8_t> font;
	tagtool_put32(font, 0);
	tagtool_put16(font, 5);
	tagtool_put16(font, 2);
	tagtool_put16(font, 1);
	tagtool_put16(font, 0);
	tagtool_put32(font, uint32_t(count));
	// The same 64 the record is padded to below, where the block begins.
	tagtool_put32(font, 64);
	tagtool_put32(font, uint32_t(block.size()));
	for (int i = 0; i < 4; ++i) tagtool_put32(font, 0xffffffffu);
	// The fields above fill 40 bytes; zeros make up the rest.
	font.resize(64, 0);
	font.insert(font.end(), block.begin(), block.end());
	return write_file(font_directory + "/seed0", font) ? 0 : 1;
}
