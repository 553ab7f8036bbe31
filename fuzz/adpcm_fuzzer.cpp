// IMA packets come from sound tags of other players: any bytes decoded as
// packets, mono or stereo, in any count, or one packet in part, must write
// only the samples asked for (64 a packet, the count clamped to a packet)
// and must tell a packet whose step index lies outside the table.
//
//   input: count to decode of one packet (1), packets (the rest)
#include <cstdint>
#include <vector>

#include "adpcm.h"
#include "cseries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size > (1 << 20)) return 0;
	const int32_t partial = int32_t(data[0]) - 64; // -64 .. 191: outside 0..64 is refused
	const uint8_t *packets = data + 1;
	const int32_t count = int32_t((size - 1) / IMA_PACKET_SIZE);

	bool valid = true;
	for (int32_t i = 0; i < count; ++i)
	{
		const int32_t index = ima_state_index(load_be16(packets + int64_t(i) * IMA_PACKET_SIZE));
		valid = valid && index <= IMA_MAXIMUM_STEP_INDEX;
	}
	if (ima_packets_are_valid(packets, count) != valid) __builtin_trap();

	std::vector<int16_t> mono(size_t(count) * NUMBER_OF_IMA_SAMPLES_PER_PACKET);
	decompress_mono_sound(packets, count, mono.data());
	std::vector<int16_t> stereo(size_t(count) * NUMBER_OF_IMA_SAMPLES_PER_PACKET);
	if (decompress_stereo_sound(packets, count, stereo.data()) != count - count % 2) __builtin_trap();
	// A pair decodes to its two packets interleaved.
	for (int32_t pair = 0; pair + 1 < count; pair += 2)
	{
		for (int32_t i = 0; i < NUMBER_OF_IMA_SAMPLES_PER_PACKET; ++i)
		{
			if (stereo[size_t(pair) * 64 + 2 * size_t(i)] != mono[size_t(pair) * 64 + size_t(i)]) __builtin_trap();
			if (stereo[size_t(pair) * 64 + 2 * size_t(i) + 1] != mono[size_t(pair + 1) * 64 + size_t(i)]) __builtin_trap();
		}
	}

	if (count > 0)
	{
		std::vector<int16_t> part(NUMBER_OF_IMA_SAMPLES_PER_PACKET, 0x5a5a);
		apple_adpcm_packet_decompress(load_be16(packets), packets + IMA_PACKET_STATE_SIZE, part.data(), partial);
		const int32_t written = partial >= 0 && partial <= NUMBER_OF_IMA_SAMPLES_PER_PACKET ? partial : 0;
		for (int32_t i = 0; i < written; ++i)
			if (part[size_t(i)] != mono[size_t(i)]) __builtin_trap();
		for (int32_t i = written; i < NUMBER_OF_IMA_SAMPLES_PER_PACKET; ++i)
			if (part[size_t(i)] != 0x5a5a) __builtin_trap();
	}
	return 0;
}
