// The quiltr1 codec: a hand-worked stream, round trips for each base channel,
// block parameters of the edge cases, and refusal of damaged streams.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "cseries.h"
#include "quiltr1.h"

namespace {

struct encoded
{
	std::vector<uint8_t> bytes;
};

encoded encode(const std::vector<uint8_t> &pixels, int32_t width, int32_t height)
{
	uint8_t *data = nullptr;
	int32_t length = 0;
	EXPECT_TRUE(quiltr1_encode(pixels.data(), width, height, &data, &length));
	encoded result;
	if (data) result.bytes.assign(data, data + length);
	dispose_pointer(data);
	return result;
}

bool decode(const std::vector<uint8_t> &bytes, std::vector<uint8_t> *pixels, int32_t *width, int32_t *height)
{
	uint8_t *out = nullptr;
	if (!quiltr1_decode(&out, width, height, bytes.data(), int32_t(bytes.size()))) return false;
	pixels->assign(out, out + size_t(*width) * size_t(*height) * 3);
	dispose_pointer(out);
	return true;
}

// Decodes `bytes` and checks that it gives `pixels`, `width` x `height`.
void expect_decodes_to(const std::vector<uint8_t> &bytes, const std::vector<uint8_t> &pixels, int32_t width, int32_t height)
{
	std::vector<uint8_t> decoded;
	int32_t decoded_width = 0, decoded_height = 0;
	ASSERT_TRUE(decode(bytes, &decoded, &decoded_width, &decoded_height));
	EXPECT_EQ(decoded_width, width);
	EXPECT_EQ(decoded_height, height);
	EXPECT_EQ(decoded, pixels);
}

// Reads `count` bits from `position` of the little-endian word stream.
uint32_t stream_bits(const std::vector<uint8_t> &bytes, int64_t position, int count)
{
	uint32_t value = 0;
	for (int i = 0; i < count; ++i, ++position)
	{
		uint32_t word = quiltr1_load_le32(bytes.data() + (position >> 5) * 4);
		value = (value << 1) | ((word >> (31 - (position & 31))) & 1);
	}
	return value;
}

int stream_base(const std::vector<uint8_t> &bytes) { return int(stream_bits(bytes, 24, 2)); }

// Block parameter of block `block` and output channel `channel`.
int block_k(const std::vector<uint8_t> &bytes, int block, int channel)
{
	return int(stream_bits(bytes, QUILTR1_HEADER_BITS + block * 9 + channel * 3, 3));
}

// Channel `base` carries a little noise; the other two are far noisier, so
// coding them as differences from `base` is cheapest.
std::vector<uint8_t> image_favouring_base(int base, int32_t width, int32_t height, uint32_t seed)
{
	std::mt19937 random(seed);
	std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3);
	for (int32_t y = 0; y < height; ++y)
	{
		for (int32_t x = 0; x < width; ++x)
		{
			uint8_t *p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 3];
			const uint8_t quiet = uint8_t(x + y + (random() & 1));
			for (int c = 0; c < 3; ++c) p[c] = c == base ? quiet : uint8_t(quiet + (random() & 0xff));
		}
	}
	return pixels;
}

TEST(quiltr1, one_pixel_stream_matches_hand_worked_bytes)
{
	// Residuals 10, 20, 30 take Rice parameters 4, 5, 5 (equal costs move to
	// the larger parameter): 26 header bits, 9 table bits, 17 residual bits.
	const std::vector<uint8_t> pixel = {10, 20, 30};
	encoded e = encode(pixel, 1, 1);
	const std::vector<uint8_t> expected = {0x25, 0x01, 0x10, 0x00, 0x00, 0xe0, 0x51, 0xaa, 0, 0, 0, 0};
	EXPECT_EQ(e.bytes, expected);
	expect_decodes_to(e.bytes, pixel, 1, 1);
}

TEST(quiltr1, round_trips_with_each_base_channel)
{
	struct size_case { int32_t width, height; };
	for (const size_case size : {size_case{64, 64}, size_case{13, 21}, size_case{8, 1}, size_case{1, 9}})
	{
		for (int base = 0; base < 3; ++base)
		{
			SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " base " << base);
			const std::vector<uint8_t> pixels = image_favouring_base(base, size.width, size.height, 77u + uint32_t(base));
			encoded e = encode(pixels, size.width, size.height);
			if (size.width * size.height >= 64) { EXPECT_EQ(stream_base(e.bytes), base); }
			expect_decodes_to(e.bytes, pixels, size.width, size.height);
		}
	}
}

TEST(quiltr1, round_trips_extreme_values)
{
	// Alternating 0 and 255 drives every difference to the ends of its range.
	const int32_t width = 17, height = 11;
	std::vector<uint8_t> pixels(size_t(width) * height * 3);
	std::mt19937 random(5);
	for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (random() & 1) ? 255 : 0;
	expect_decodes_to(encode(pixels, width, height).bytes, pixels, width, height);
}

TEST(quiltr1, flat_and_grey_images_use_empty_blocks)
{
	const int32_t width = 20, height = 12; // 3 x 2 blocks, the last column narrower
	std::vector<uint8_t> flat(size_t(width) * height * 3);
	for (size_t i = 0; i < flat.size(); i += 3) { flat[i] = 90; flat[i + 1] = 40; flat[i + 2] = 200; }
	encoded e = encode(flat, width, height);
	for (int block = 1; block < 6; ++block)
		for (int channel = 0; channel < 3; ++channel) EXPECT_EQ(block_k(e.bytes, block, channel), 7) << block;
	for (int channel = 0; channel < 3; ++channel) EXPECT_NE(block_k(e.bytes, 0, channel), 7);

	// Equal channels: outputs 1 and 2 are zero but for the raw first pixel.
	std::vector<uint8_t> grey(size_t(width) * height * 3);
	for (int32_t i = 0; i < width * height; ++i) grey[size_t(i) * 3] = grey[size_t(i) * 3 + 1] = grey[size_t(i) * 3 + 2] = uint8_t(i * 7);
	e = encode(grey, width, height);
	for (int block = 1; block < 6; ++block)
	{
		EXPECT_NE(block_k(e.bytes, block, 0), 7) << block;
		EXPECT_EQ(block_k(e.bytes, block, 1), 7) << block;
		EXPECT_EQ(block_k(e.bytes, block, 2), 7) << block;
	}
	expect_decodes_to(e.bytes, grey, width, height);
}

TEST(quiltr1, encoder_refuses_sizes_it_cannot_store)
{
	const std::vector<uint8_t> pixels(4096 * 3);
	uint8_t *data = reinterpret_cast<uint8_t *>(1);
	int32_t length = 5;
	EXPECT_FALSE(quiltr1_encode(pixels.data(), 4096, 1, &data, &length));
	EXPECT_EQ(data, nullptr);
	EXPECT_FALSE(quiltr1_encode(pixels.data(), 1, 0, &data, &length));
	EXPECT_FALSE(quiltr1_encode(pixels.data(), 0, 1, &data, &length));
}

TEST(quiltr1, decoder_refuses_damaged_streams)
{
	const int32_t width = 16, height = 16;
	encoded e = encode(image_favouring_base(1, width, height, 3), width, height);
	const size_t length = e.bytes.size();

	// Every length but the right one, shorter or longer.
	for (size_t cut : {size_t(0), size_t(4), size_t(7), length - 8, length - 4, length - 1})
	{
		std::vector<uint8_t> shorter(e.bytes.begin(), e.bytes.begin() + long(cut));
		std::vector<uint8_t> decoded;
		int32_t w, h;
		EXPECT_FALSE(decode(shorter, &decoded, &w, &h)) << "length " << cut;
	}
	std::vector<uint8_t> longer = e.bytes;
	longer.insert(longer.end(), 4, 0);
	std::vector<uint8_t> decoded;
	int32_t w, h;
	EXPECT_FALSE(decode(longer, &decoded, &w, &h));

	// A base channel of 3, a zero width, and residuals beyond a byte.
	std::vector<uint8_t> bad = e.bytes;
	bad[0] |= 0xc0;
	EXPECT_FALSE(decode(bad, &decoded, &w, &h));
	bad = e.bytes;
	bad[3] = 0;
	bad[2] &= 0x0f;
	EXPECT_FALSE(decode(bad, &decoded, &w, &h));
	std::vector<uint8_t> ones = {0x00, 0x01, 0x10, 0x00};
	ones.resize(16 + 40, 0xff); // parameters 0, 0, 7: the first residual never ends
	EXPECT_FALSE(decode(ones, &decoded, &w, &h));
}

TEST(quiltr1, file_stream_round_trip_stores_length_first)
{
	const int32_t width = 9, height = 5;
	const std::vector<uint8_t> pixels = image_favouring_base(2, width, height, 11);
	FILE *file = tmpfile();
	ASSERT_NE(file, nullptr);
	const int32_t written = quiltr1_encode_buffer_to_stream(pixels.data(), width, height, file);
	ASSERT_GT(written, 4);
	rewind(file);
	uint8_t length_bytes[4];
	ASSERT_EQ(fread(length_bytes, 4, 1, file), 1u);
	EXPECT_EQ(int32_t(quiltr1_load_le32(length_bytes)) + 4, written);
	rewind(file);
	uint8_t *decoded = nullptr;
	int32_t w, h;
	EXPECT_EQ(quiltr1_decode_stream_to_buffer(&decoded, &w, &h, file), written);
	ASSERT_NE(decoded, nullptr);
	EXPECT_EQ(std::vector<uint8_t>(decoded, decoded + pixels.size()), pixels);
	dispose_pointer(decoded);
	fclose(file);
}

} // namespace
