// adpcm: the IMA ADPCM packets every sound's samples are stored as.
//
// A packet is 34 bytes: a big-endian 16-bit state word (its upper 9 bits the
// starting predictor, read as a signed sample with the low 7 bits clear;
// its low 7 bits the starting step index, 0..88), then 32 bytes of 64
// four-bit codes, the low nibble of each byte first. A mono run is packets
// of one channel; a stereo run alternates a left and a right packet, each
// pair giving 64 interleaved frames.
//
// The decoder's one step (ima_adpcm_step) is shared with the tag tool's
// encoder, which runs the same state so that what it writes decodes to what
// it measured. No state here; every call is pure.
#pragma once

#include <cstdint>

enum
{
	IMA_PACKET_SIZE = 34,
	IMA_PACKET_STATE_SIZE = 2,
	NUMBER_OF_IMA_SAMPLES_PER_PACKET = 64,
	NUMBER_OF_IMA_SAMPLES_PER_BYTE = 2,
	IMA_MAXIMUM_STEP_INDEX = 88,
	NUMBER_OF_IMA_STEPS = IMA_MAXIMUM_STEP_INDEX + 1,
	IMA_STEP_INDEX_MASK = 0x7f
};

extern const int16_t ima_step_table[NUMBER_OF_IMA_STEPS];
extern const int8_t ima_index_table[16];

// The starting predictor and step index a state word holds.
inline int32_t ima_state_predictor(uint16_t state)
{
	return int16_t(state & 0xff80);
}

inline int32_t ima_state_index(uint16_t state)
{
	return state & IMA_STEP_INDEX_MASK;
}

// One code: moves the predictor and the step index on and returns the new
// sample. The index must lie in 0..88.
inline int32_t ima_adpcm_step(int32_t *predictor, int32_t *index, uint32_t code)
{
	const int32_t step = ima_step_table[*index];
	int32_t difference = step >> 3;
	if (code & 4) difference += step;
	if (code & 2) difference += step >> 1;
	if (code & 1) difference += step >> 2;
	int32_t value = (code & 8) ? *predictor - difference : *predictor + difference;
	if (value > 32767) value = 32767;
	if (value < -32768) value = -32768;
	*predictor = value;
	int32_t next = *index + ima_index_table[code & 15];
	if (next < 0) next = 0;
	if (next > IMA_MAXIMUM_STEP_INDEX) next = IMA_MAXIMUM_STEP_INDEX;
	*index = next;
	return value;
}

// Decodes the first `samples_to_decompress` (0..64; anything else logs the
// assertion and decodes nothing) samples of one packet. `state` is the
// packet's first word in host order; `samples` its 32 code bytes. A step
// index above 88 is taken as 88 (the loader refuses such packets first).
void apple_adpcm_packet_decompress(uint16_t state, const uint8_t *samples, int16_t *destination, int32_t samples_to_decompress);

// `packet_count` packets of one channel into 64 samples each.
void decompress_mono_sound(const uint8_t *packets, int32_t packet_count, int16_t *destination);
// Packets in left-right pairs into interleaved frames (128 values a pair);
// an odd last packet logs "number_of_ADPCM_samples%2 == 0" and is not
// decoded. Returns the packets decoded.
int32_t decompress_stereo_sound(const uint8_t *packets, int32_t packet_count, int16_t *destination);

// Whether every packet's step index lies in 0..88.
bool ima_packets_are_valid(const uint8_t *packets, int32_t packet_count);
