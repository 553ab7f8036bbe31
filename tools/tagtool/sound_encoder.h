// sound_encoder: the samples of the tag tool's sounds, and their packets.
//
// A permutation's samples come from a WAV file (16-bit PCM at 22050 Hz, one
// or two channels; anything else is refused with the reason) or are
// synthesised from notes (a tone: waveform, frequency, sweep, length,
// amplitude and envelope; the noise waveform draws from a fixed generator,
// so a source always gives the same bytes). The encoder writes IMA ADPCM
// packets (src/sound/adpcm.h) by running the decoder's own state: each
// packet starts from the running predictor cut to its 9 stored bits and the
// running step index, and each code is the one whose decoded value comes
// nearest the wanted sample. What it writes decodes to exactly what it
// measured while encoding. The tag writer lays a sound's tag out as the
// game reads it: the record, the permutation list, the headers, the packets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sound_definitions.h"

constexpr int32_t SOUND_ENCODER_SAMPLE_RATE = 22050;

// 16-bit samples, interleaved when there are two channels.
struct sound_encoder_samples
{
	int16_t channels = 1;
	std::vector<int16_t> samples;
};

// A RIFF WAVE file's samples (16-bit PCM at 22050 Hz, one or two
// channels); false with the reason otherwise.
bool sound_encoder_read_wav(const std::vector<uint8_t> &file, sound_encoder_samples *result, std::string &error);
// The same at any rate, which `rate` receives.
bool sound_encoder_read_wav_at_any_rate(const std::vector<uint8_t> &file, sound_encoder_samples *result, int32_t *rate, std::string &error);
// The bytes of a WAV file of `samples` (tests and the wave-driver checks).
std::vector<uint8_t> sound_encoder_write_wav(const sound_encoder_samples &samples);

// {"channels": 1 or 2, "notes": [{"waveform": "sine" | "square" | "triangle" |
// "saw" | "noise" | "rest", "frequency": Hz, "sweep": Hz gained over the note,
// "length": seconds, "amplitude": 0..1, "envelope": [attack, release] in
// seconds}]}; the notes follow one another. False with the reason.
bool sound_encoder_synthesise(const nlohmann::json &tone, sound_encoder_samples *result, std::string &error);

// One channel's samples into packets (34 bytes each); the last packet is
// padded with silence.
std::vector<uint8_t> sound_encoder_encode_channel(const std::vector<int16_t> &samples);
// Mono: one channel's packets; stereo: a left and a right packet in turn.
// `packet_count` receives the packets of both channels together.
std::vector<uint8_t> sound_encoder_encode(const sound_encoder_samples &samples, int32_t *packet_count);

// One permutation of a tag: its list entry and its header's fields.
struct sound_encoder_permutation
{
	std::string name; // at most 25 bytes
	uint16_t skip_fraction = 0;
	int16_t channels = 1;
	uint32_t sample_rate = _sample_rate_22k; // 16.16
	uint32_t flags = _sound_is_ima_compressed_flag;
	std::vector<uint8_t> packets; // whole packets
};

// The bytes of a 'soun' tag of `definition` (its layout fields and run-time
// fields set here) and `permutations` (1 to 5). False with the reason.
bool sound_encoder_write_tag(sound_definition definition, const std::vector<sound_encoder_permutation> &permutations, std::vector<uint8_t> &data,
	std::string &error);
