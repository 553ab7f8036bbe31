// Writes seeds for the sound tag and packet fuzzers: a sound of a mono tone
// and a stereo one, as the tag tool writes it, behind an empty sound list
// and ambient sound; and the tone's packets.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_support.h"

#include "sound_encoder.h"

namespace {

sound_encoder_permutation tone(int16_t channels, int32_t frames)
{
	sound_encoder_samples samples;
	samples.channels = channels;
	for (int32_t i = 0; i < frames; ++i)
		for (int16_t c = 0; c < channels; ++c) samples.samples.push_back(int16_t(10000.0 * std::sin(i / (4.0 + c))));
	sound_encoder_permutation permutation;
	permutation.name = channels == 2 ? "stereo" : "mono";
	permutation.channels = channels;
	int32_t count = 0;
	permutation.packets = sound_encoder_encode(samples, &count);
	return permutation;
}

} // namespace

int main(int argument_count, char **arguments)
{
	if (argument_count < 3) return 1;
	const std::vector<sound_encoder_permutation> permutations = {tone(1, 500), tone(2, 300)};
	std::vector<uint8_t> sound;
	std::string error;
	if (!sound_encoder_write_tag(*get_default_sound_definition(), permutations, sound, error)) return 1;
	std::vector<uint8_t> input(1 + SOUND_LIST_DEFINITION_SIZE + AMBIENT_SOUND_DEFINITION_SIZE, 0);
	input[0] = 0x0f;
	input.insert(input.end(), sound.begin(), sound.end());
	if (!fuzz_write_seed(arguments[1], input)) return 1;
	std::vector<uint8_t> packets = {64};
	packets.insert(packets.end(), permutations[0].packets.begin(), permutations[0].packets.end());
	return fuzz_write_seed(arguments[2], packets) ? 0 : 1;
}
