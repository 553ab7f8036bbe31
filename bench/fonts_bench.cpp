// quiltr1 encoding and decoding of a 512 x 512 texture, and draw_string of a
// screen of wrapped text (640 x 480 at 16 bits) with a generated font.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitmaps.h"
#include "cseries.h"
#include "definitions.h"
#include "fonts.h"
#include "quiltr1.h"

namespace
{

constexpr int32_t TEXTURE_SIZE = 512;

// A smooth texture with some grain, like a detail texture.
const std::vector<uint8_t> &texture(void)
{
	// Made once from a fixed seed, so encoding and decoding work on the same picture in every run.
	static std::vector<uint8_t> pixels = [] {
		std::vector<uint8_t> data(size_t(TEXTURE_SIZE) * TEXTURE_SIZE * 3);
		std::mt19937 generator(7);
		for (int32_t y = 0; y < TEXTURE_SIZE; ++y)
			for (int32_t x = 0; x < TEXTURE_SIZE; ++x)
			{
				uint8_t *p = &data[(size_t(y) * TEXTURE_SIZE + size_t(x)) * 3];
				// One value from -4 to 4 for all three channels, so the grain changes brightness
				// more than colour. The sums stay between 56 and 143 and need no clamping.
				const int grain = int(generator() % 9) - 4;
				p[0] = uint8_t(100 + (x >> 3) % 40 + grain);
				p[1] = uint8_t(80 + (y >> 3) % 30 + grain);
				p[2] = uint8_t(60 + ((x + y) >> 4) % 20 + grain);
			}
		return data;
	}();
	return pixels;
}

void quiltr1_encode_512(benchmark::State &state)
{
	const std::vector<uint8_t> &pixels = texture();
	for (auto _ : state)
	{
		uint8_t *data = nullptr;
		int32_t length = 0;
		quiltr1_encode(pixels.data(), TEXTURE_SIZE, TEXTURE_SIZE, &data, &length);
		benchmark::DoNotOptimize(data);
		dispose_pointer(data);
	}
	// Counts the raw 786432 bytes of pixels, not the encoded length, so that the encoding and
	// decoding rates can be compared.
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
BENCHMARK(quiltr1_encode_512)->Unit(benchmark::kMillisecond);

void quiltr1_decode_512(benchmark::State &state)
{
	const std::vector<uint8_t> &pixels = texture();
	uint8_t *data = nullptr;
	int32_t length = 0;
	// Encoded once outside the loop, so only decoding is timed.
	quiltr1_encode(pixels.data(), TEXTURE_SIZE, TEXTURE_SIZE, &data, &length);
	for (auto _ : state)
	{
		uint8_t *decoded = nullptr;
		int32_t width, height;
		quiltr1_decode(&decoded, &width, &height, data, length);
		benchmark::DoNotOptimize(decoded);
		// Every pass gets a new buffer, so it is freed here; the encoded data is kept until the
		// loop is done.
		dispose_pointer(decoded);
	}
	dispose_pointer(data);
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}
BENCHMARK(quiltr1_decode_512)->Unit(benchmark::kMillisecond);

// A font of 7 x 11 glyphs with anti-aliased edges, advance 8.
int16_t bench_font(void)
{
	// The lambda runs on the first call only, so the definitions are set up once and the same font
	// index is returned afterwards.
	static int16_t font = [] {
		preinitialize_definitions();
		initialize_font_definitions();
		initialize_font_definitions_for_new_map();
		std::vector<uint8_t> block;
		int32_t count = 0;
		for (int c = 32; c < 127; ++c)
		{
			// The space has no pixels, but still moves the pen by its advance of 8.
			const uint16_t w = c == ' ' ? 0 : 7, h = c == ' ' ? 0 : 11;
			// Eight 16-bit fields, high byte first, make a 16-byte header in front of each glyph's
			// pixels.
			for (uint16_t field : {uint16_t(c), uint16_t(8), w, h, uint16_t(0), uint16_t(11), uint16_t(0), uint16_t(0)})
			{
				block.push_back(uint8_t(field >> 8));
				block.push_back(uint8_t(field));
			}
			for (int i = 0; i < w * h; ++i) block.push_back(uint8_t((i * 53 + c) % 3 == 0 ? 255 : (i % 5) * 40));
			// Keeps the next header at an even offset: 16 + 77 = 93 bytes become 94.
			if (block.size() & 1) block.push_back(0);
			++count;
		}
		font_definition record = {};
		record.ascending_height = 11;
		record.descending_height = 3;
		record.leading_height = 1;
		// Must agree with the headers in the block: 95 characters, 32 to 126.
		record.number_of_characters = count;
		for (int i = 0; i < NUMBER_OF_FONT_STYLES; ++i)
		{
			record.style_font_tags[i] = NONE_TAG;
			record.style_font_indexes[i] = NONE;
		}
		const int16_t index = new_definition(get_font_definitions(), make_tag("bnch"), &record);
		// The font is given a block from new_pointer, since the vector is gone when the lambda
		// returns. It is not freed here.
		uint8_t *copy = static_cast<uint8_t *>(new_pointer(block.size()));
		memcpy(copy, block.data(), block.size());
		font_install_character_block(index, copy, int32_t(block.size()));
		return index;
	}();
	return font;
}

void draw_string_screen(benchmark::State &state)
{
	const int16_t font = bench_font();
	// 1280 bytes a row is 640 pixels of two bytes.
	bitmap_data *screen = new_bitmap(640, 480, 1280, _16bit_555_encoding, 0);
	std::string text;
	while (text.size() < 3500) text += "The quick brown fox |bjumps|p over the |ilazy|p dog, again and again. ";
	const rectangle2d bounds = {0, 0, 480, 640};
	for (auto _ : state)
	{
		draw_string(screen, nullptr, &bounds, nullptr, font, NONE, &white, text.c_str(), _draw_string_wrap_flag, 0);
		benchmark::ClobberMemory();
	}
	// Items are bytes of text, codes such as |b included: the 70-byte sentence fits 50 times, 3500
	// a pass.
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(text.size()));
	dispose_pointer(screen);
}
BENCHMARK(draw_string_screen)->Unit(benchmark::kMicrosecond);

} // namespace
