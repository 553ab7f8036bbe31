// The IMA packet decoder against values worked by hand, and the tag tool's
// encoder through it: a tone survives the round trip, silence stays silent,
// stereo packets interleave.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../foundation/core_test_support.h"
#include "adpcm.h"
#include "sound_encoder.h"

namespace {

// A packet with the given state word and codes (the rest 0).
std::vector<uint8_t> packet(uint16_t state, const std::vector<uint8_t> &codes)
{
	std::vector<uint8_t> bytes(IMA_PACKET_SIZE, 0);
	// The state word goes in high byte first. Codes follow two to a byte, the first in the low
	// nibble: 7 then 15 become 0xF7.
	bytes[0] = uint8_t(state >> 8);
	bytes[1] = uint8_t(state);
	for (size_t i = 0; i < codes.size(); ++i) bytes[2 + i / 2] |= uint8_t((i & 1) ? codes[i] << 4 : codes[i]);
	return bytes;
}

// Signal-to-noise ratio in decibels. `decoded` must be at least as long as `original`, since the
// loop indexes both by the original's length.
double snr_db(const std::vector<int16_t> &original, const std::vector<int16_t> &decoded)
{
	double signal = 0.0, noise = 0.0;
	for (size_t i = 0; i < original.size(); ++i)
	{
		signal += double(original[i]) * original[i];
		const double error = double(decoded[i]) - original[i];
		noise += error * error;
	}
	// The small floor keeps an exact match from dividing by zero.
	return 10.0 * std::log10(signal / (noise > 0.0 ? noise : 1e-9));
}

std::vector<int16_t> decode_mono(const std::vector<uint8_t> &packets)
{
	// The division counts whole packets, so trailing bytes short of a packet are ignored.
	std::vector<int16_t> samples(packets.size() / IMA_PACKET_SIZE * NUMBER_OF_IMA_SAMPLES_PER_PACKET);
	decompress_mono_sound(packets.data(), int32_t(packets.size() / IMA_PACKET_SIZE), samples.data());
	return samples;
}

class adpcm : public logged_test
{
};

} // namespace

TEST_F(adpcm, packets_decode_to_the_values_worked_by_hand)
{
	struct decoding
	{
		const char *what;
		// The low 7 bits hold the step index: 0x7fd8 is predictor 32640 with index 88.
		uint16_t state;
		std::vector<uint8_t> codes;
		std::vector<int16_t> samples;
		// The step index after the last code, itself clamped to 0..88.
		int32_t final_index;
	};
	const decoding table[] = {
		// step 7: 7/8 + 7 + 3 + 1 = 11, index 0 + 8; step 16: 2 + 16 + 8 + 4 = 30 down, index 16.
		{"from zero, codes 7 then 15", 0x0000, {7, 15}, {11, -19}, 16},
		{"the top clamp", 0x7fd8, {7}, {32767}, 88},
		{"the bottom clamp", 0x8058, {15}, {-32768}, 88},
		// The upper 9 bits are the predictor: 0x0085 is predictor 128 with index 5.
		{"a predictor with its low bits cleared", 0x0085, {0}, {129}, 4},
		{"the index clamps at 0", 0x0000, {0, 0}, {0, 0}, 0},
	};
	for (const decoding &row : table)
	{
		const std::vector<uint8_t> bytes = packet(row.state, row.codes);
		std::vector<int16_t> decoded(row.codes.size());
		// The state is passed on its own, so the data pointer skips the packet's two state bytes.
		apple_adpcm_packet_decompress(row.state, bytes.data() + 2, decoded.data(), int32_t(row.codes.size()));
		EXPECT_EQ(decoded, row.samples) << row.what;
		// The packet call hands back only samples, so the same codes are stepped again here to see
		// the index they end on.
		int32_t predictor = ima_state_predictor(row.state), index = ima_state_index(row.state);
		for (uint8_t code : row.codes) ima_adpcm_step(&predictor, &index, code);
		EXPECT_EQ(index, row.final_index) << row.what;
	}
	EXPECT_TRUE(ima_packets_are_valid(packet(0x0058, {}).data(), 1));
	EXPECT_FALSE(ima_packets_are_valid(packet(0x0059, {}).data(), 1)) << "index 89 lies outside the table";
}

TEST_F(adpcm, a_sample_count_outside_a_packet_is_refused)
{
	const std::vector<uint8_t> bytes = packet(0, {7});
	// One element longer than a packet, so the oversized count below still fits the array. Code 7
	// from state 0 would decode to 11, so a surviving 123 shows that nothing was written.
	int16_t decoded[NUMBER_OF_IMA_SAMPLES_PER_PACKET + 1] = {123};
	apple_adpcm_packet_decompress(0, bytes.data() + 2, decoded, NUMBER_OF_IMA_SAMPLES_PER_PACKET + 1);
	apple_adpcm_packet_decompress(0, bytes.data() + 2, decoded, -1);
	EXPECT_EQ(decoded[0], 123) << "nothing decoded";
	EXPECT_NE(log_text().find("assert: samples_to_decompress >= 0 && samples_to_decompress <= NUMBER_OF_IMA_SAMPLES_PER_PACKET"), std::string::npos);
}

TEST_F(adpcm, a_tone_survives_the_encoder_and_silence_stays_silent)
{
	std::vector<int16_t> sine(22050);
	for (size_t i = 0; i < sine.size(); ++i) sine[i] = int16_t(std::lround(16383.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / 22050.0)));
	const std::vector<uint8_t> packets = sound_encoder_encode_channel(sine);
	// The last packet is padded: 22050 samples need 345 packets, which decode to 22080.
	ASSERT_EQ(packets.size(), size_t((22050 + 63) / 64) * IMA_PACKET_SIZE);
	std::vector<int16_t> decoded = decode_mono(packets);
	// Drops the 30 padding samples so both runs have equal length.
	decoded.resize(sine.size());
	EXPECT_GE(snr_db(sine, decoded), 30.0);

	const std::vector<int16_t> silence(1000, 0);
	const std::vector<int16_t> quiet = decode_mono(sound_encoder_encode_channel(silence));
	for (int16_t sample : quiet) ASSERT_EQ(sample, 0);
}

TEST_F(adpcm, stereo_packets_interleave_in_pairs_and_an_odd_last_packet_is_left)
{
	sound_encoder_samples stereo;
	stereo.channels = 2;
	for (int i = 0; i < 256; ++i)
	{
		// The channels differ in slope and sign, so swapped or mixed channels would show. The
		// extremes, 25500 and -12750, fit 16 bits.
		stereo.samples.push_back(int16_t(i * 100));
		stereo.samples.push_back(int16_t(-i * 50));
	}
	int32_t packet_count = 0;
	const std::vector<uint8_t> packets = sound_encoder_encode(stereo, &packet_count);
	// 256 frames make 4 packets for each channel.
	ASSERT_EQ(packet_count, 8);
	std::vector<int16_t> frames(size_t(packet_count) * NUMBER_OF_IMA_SAMPLES_PER_PACKET);
	EXPECT_EQ(decompress_stereo_sound(packets.data(), packet_count, frames.data()), 8);
	// Each channel decodes as its own mono run.
	std::vector<uint8_t> left, right;
	// Even packets belong to the left channel, odd ones to the right.
	for (int32_t p = 0; p < packet_count; ++p)
		(p % 2 ? right : left).insert((p % 2 ? right : left).end(), packets.begin() + p * IMA_PACKET_SIZE, packets.begin() + (p + 1) * IMA_PACKET_SIZE);
	const std::vector<int16_t> l = decode_mono(left), r = decode_mono(right);
	for (size_t i = 0; i < l.size(); ++i)
	{
		ASSERT_EQ(frames[2 * i], l[i]) << i;
		ASSERT_EQ(frames[2 * i + 1], r[i]) << i;
	}

	// Filled with 7 as a marker. Of three packets only the first pair is decoded, filling two
	// packets' worth of samples, so the element just after them must still be 7.
	std::vector<int16_t> odd(size_t(NUMBER_OF_IMA_SAMPLES_PER_PACKET) * 4, 7);
	EXPECT_EQ(decompress_stereo_sound(packets.data(), 3, odd.data()), 2);
	EXPECT_EQ(odd[2 * NUMBER_OF_IMA_SAMPLES_PER_PACKET], 7) << "the odd packet is not decoded";
	EXPECT_NE(log_text().find("number_of_ADPCM_samples%2 == 0"), std::string::npos);
}
