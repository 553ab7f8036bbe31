// adpcm: the packet decoder of the sound samples.
#include "adpcm.h"

#include "cseries.h"
#include "errors.h"

// Turns packets of four-bit codes into 16-bit samples. Mono and stereo both go through
// apple_adpcm_packet_decompress, which carries the predictor and step index from one code to the
// next. Each packet brings its own starting state, so none depends on the one before.
const int16_t ima_step_table[NUMBER_OF_IMA_STEPS] = {7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37,
	41, 45, 50, 55, 60, 66, 73, 80, 88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449,
	494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327,
	3660, 4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350,
	22385, 24623, 27086, 29794, 32767};

// Bit 8 is only the sign, so both halves match. From index 0 (step 7), code 7 adds 0 + 7 + 3 + 1 =
// 11 and moves the index to 8 (step 16).
const int8_t ima_index_table[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

void apple_adpcm_packet_decompress(uint16_t state, const uint8_t *samples, int16_t *destination, int32_t samples_to_decompress)
{
	if (samples_to_decompress < 0 || samples_to_decompress > NUMBER_OF_IMA_SAMPLES_PER_PACKET)
	{
		vael_assert(samples_to_decompress >= 0 && samples_to_decompress <= NUMBER_OF_IMA_SAMPLES_PER_PACKET);
		return;
	}
	int32_t predictor = ima_state_predictor(state);
	int32_t index = ima_state_index(state);
	// Seven bits can hold up to 127, which would read past the 89 steps.
	if (index > IMA_MAXIMUM_STEP_INDEX) index = IMA_MAXIMUM_STEP_INDEX;
	// Both codes of a byte, low nibble first.
	int32_t i = 0;
	for (; i + 1 < samples_to_decompress; i += 2)
	{
		const uint8_t byte = samples[i / NUMBER_OF_IMA_SAMPLES_PER_BYTE];
		destination[i] = int16_t(ima_adpcm_step(&predictor, &index, byte & 15u));
		destination[i + 1] = int16_t(ima_adpcm_step(&predictor, &index, uint32_t(byte >> 4)));
	}
	// An odd count ends on a low nibble: for 5 samples the loop writes 0 to 3 and this takes byte
	// 2.
	if (i < samples_to_decompress) destination[i] = int16_t(ima_adpcm_step(&predictor, &index, samples[i / NUMBER_OF_IMA_SAMPLES_PER_BYTE] & 15u));
}

namespace
{

void decompress_packet(const uint8_t *packet, int16_t *destination)
{
	apple_adpcm_packet_decompress(load_be16(packet), packet + IMA_PACKET_STATE_SIZE, destination, NUMBER_OF_IMA_SAMPLES_PER_PACKET);
}

} // namespace

void decompress_mono_sound(const uint8_t *packets, int32_t packet_count, int16_t *destination)
{
	for (int32_t i = 0; i < packet_count; ++i)
	{
		decompress_packet(packets + int64_t(i) * IMA_PACKET_SIZE, destination + int64_t(i) * NUMBER_OF_IMA_SAMPLES_PER_PACKET);
	}
}

int32_t decompress_stereo_sound(const uint8_t *packets, int32_t packet_count, int16_t *destination)
{
	vassert(packet_count % 2 == 0, "number_of_ADPCM_samples%2 == 0");
	int16_t left[NUMBER_OF_IMA_SAMPLES_PER_PACKET], right[NUMBER_OF_IMA_SAMPLES_PER_PACKET];
	// Rounds down: 5 packets make 2 pairs, and 4 is returned.
	const int32_t pairs = packet_count / 2;
	for (int32_t pair = 0; pair < pairs; ++pair)
	{
		const uint8_t *packet = packets + int64_t(pair) * 2 * IMA_PACKET_SIZE;
		decompress_packet(packet, left);
		decompress_packet(packet + IMA_PACKET_SIZE, right);
		// Pair 1 reads from byte 68 and writes from value 128.
		int16_t *frames = destination + int64_t(pair) * 2 * NUMBER_OF_IMA_SAMPLES_PER_PACKET;
		for (int32_t i = 0; i < NUMBER_OF_IMA_SAMPLES_PER_PACKET; ++i)
		{
			frames[2 * i] = left[i];
			frames[2 * i + 1] = right[i];
		}
	}
	return pairs * 2;
}

// Checks only the state words; every code value is decodable.
bool ima_packets_are_valid(const uint8_t *packets, int32_t packet_count)
{
	for (int32_t i = 0; i < packet_count; ++i)
	{
		if (ima_state_index(load_be16(packets + int64_t(i) * IMA_PACKET_SIZE)) > IMA_MAXIMUM_STEP_INDEX) return false;
	}
	return true;
}
