// sound_encoder: WAV files, tones and the IMA encoder of the tag tool.
#include "sound_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "adpcm.h"
#include "cseries.h"
#include "tagtool_bytes.h"

namespace {

using json = nlohmann::json;

constexpr double PI = 3.14159265358979323846;

uint32_t le32(const uint8_t *p)
{
	// Each byte is widened before its shift, because a top byte of 0x80 or more shifted left by 24
	// as a plain int would run into the sign bit.
	return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

uint16_t le16(const uint8_t *p)
{
	return uint16_t(p[0] | (p[1] << 8));
}

void put_le32(std::vector<uint8_t> &data, uint32_t value)
{
	// Shifting the value puts the low byte first whatever the host's byte order: 22050, which is
	// 0x5622, goes out as 22 56 00 00.
	for (int i = 0; i < 4; ++i) data.push_back(uint8_t(value >> (8 * i)));
}

void put_le16(std::vector<uint8_t> &data, uint16_t value)
{
	data.push_back(uint8_t(value));
	data.push_back(uint8_t(value >> 8));
}

// A missing key succeeds with the default, while a present one must be a number within both
// bounds, ends included. `*value` is overwritten even on failure, so callers use it only after
// true.
bool get_number(const json &object, const char *key, double minimum, double maximum, double default_value, double *value, std::string &error)
{
	*value = default_value;
	auto member = object.find(key);
	if (member == object.end()) return true;
	if (!member->is_number()) return (error = std::string("\"") + key + "\" is a number", false);
	*value = member->get<double>();
	// Written as a negated "inside" test so that NaN, which fails both comparisons, is refused
	// too.
	if (!(*value >= minimum && *value <= maximum))
		return (error = std::string("\"") + key + "\" lies in " + std::to_string(minimum) + ".." + std::to_string(maximum), false);
	return true;
}

// The noise waveform's generator: the same seed for every note, so the
// same source gives the same bytes.
struct noise_generator
{
	uint32_t state = 0x2545f491u;
	// Steps a 32-bit state that wraps by unsigned overflow, then reads it as signed and divides by
	// 2^31, giving values from -1.0 up to but not including 1.0. One generator serves a whole
	// tone, so a second noise note continues where the first stopped.
	double next(void)
	{
		state = state * 1664525u + 1013904223u;
		return double(int32_t(state)) / 2147483648.0;
	}
};

// `phase` counts cycles, not radians, and only its fraction matters. The triangle, for instance,
// gives -1 at 0, 0 at 0.25, 1 at 0.5 and 0 at 0.75. Noise ignores the phase, so frequency and
// sweep don't change it.
double waveform_value(const std::string &waveform, double phase, noise_generator &noise)
{
	// floor rather than truncation, because a downward sweep can take the frequency below zero and
	// run the phase backwards; the fraction still must not come out negative.
	const double cycle = phase - std::floor(phase);
	if (waveform == "sine") return std::sin(2.0 * PI * cycle);
	if (waveform == "square") return cycle < 0.5 ? 1.0 : -1.0;
	if (waveform == "triangle") return cycle < 0.5 ? 4.0 * cycle - 1.0 : 3.0 - 4.0 * cycle;
	if (waveform == "saw") return 2.0 * cycle - 1.0;
	if (waveform == "noise") return noise.next();
	return 0.0;
}

// Appends one note's samples to `out` at full scale 1.0. Every check comes before the loop, so a
// refused note appends nothing. The phase starts again at zero for each note.
bool add_note(const json &note, std::vector<double> &out, noise_generator &noise, std::string &error)
{
	if (!note.is_object()) return (error = "each note is an object", false);
	std::string waveform = "sine";
	if (note.contains("waveform"))
	{
		if (!note["waveform"].is_string()) return (error = "\"waveform\" is a name", false);
		waveform = note["waveform"].get<std::string>();
	}
	// "rest" has to be listed here to be accepted, although waveform_value has no case for it: the
	// sample loop writes its zeros itself.
	static const char *const waveforms[] = {"sine", "square", "triangle", "saw", "noise", "rest"};
	if (std::find_if(std::begin(waveforms), std::end(waveforms), [&](const char *w) { return waveform == w; }) == std::end(waveforms))
		return (error = "unknown waveform \"" + waveform + "\"", false);
	double frequency, sweep, length, amplitude;
	// The chain stops at the first failure, so `error` describes the first bad field in this
	// order.
	if (!get_number(note, "frequency", 0.0, 11025.0, 440.0, &frequency, error) || !get_number(note, "sweep", -11025.0, 11025.0, 0.0, &sweep, error) ||
		!get_number(note, "length", 0.0, 600.0, 0.25, &length, error) || !get_number(note, "amplitude", 0.0, 1.0, 0.5, &amplitude, error))
		return false;
	double attack = 0.0, release = 0.0;
	if (note.contains("envelope"))
	{
		const json &envelope = note["envelope"];
		if (!envelope.is_array() || envelope.size() != 2 || !envelope[0].is_number() || !envelope[1].is_number())
			return (error = "\"envelope\" is [attack, release] in seconds", false);
		attack = envelope[0].get<double>();
		release = envelope[1].get<double>();
		if (attack < 0.0 || release < 0.0) return (error = "an envelope's times are not negative", false);
	}
	// Rounds to the nearest whole sample, halves upwards: the default 0.25 seconds is 5512.5
	// samples and becomes 5513. A length of 0 is allowed and adds nothing.
	const size_t count = size_t(std::lround(length * SOUND_ENCODER_SAMPLE_RATE));
	double phase = 0.0;
	for (size_t i = 0; i < count; ++i)
	{
		const double t = double(i) / SOUND_ENCODER_SAMPLE_RATE;
		double gain = amplitude;
		// Attack and release both scale the same gain, so they multiply where they overlap. With
		// amplitude 0.5 and an attack of 0.1 seconds, the gain at 0.05 seconds is 0.25. The tests
		// for zero keep the divisions defined.
		if (attack > 0.0 && t < attack) gain *= t / attack;
		if (release > 0.0 && length - t < release) gain *= std::max(0.0, (length - t) / release);
		out.push_back(waveform == "rest" ? 0.0 : gain * waveform_value(waveform, phase, noise));
		// The sweep is linear over the note: 440 Hz with a sweep of 440 is at 660 Hz halfway.
		// Adding up the phase from the current frequency, instead of multiplying frequency by
		// time, keeps the pitch true and the wave unbroken while it changes.
		const double f = frequency + sweep * (length > 0.0 ? t / length : 0.0);
		phase += f / SOUND_ENCODER_SAMPLE_RATE;
	}
	return true;
}

int16_t to_sample(double value)
{
	// Full scale maps to 32767 on both sides, so -1.0 becomes -32767; the clamp stops anything
	// louder from wrapping round in the cast.
	return int16_t(std::clamp<long>(std::lround(value * 32767.0), -32768, 32767));
}

// The code whose step lands nearest `wanted`.
uint32_t best_code(int32_t predictor, int32_t index, int32_t wanted)
{
	uint32_t best = 0;
	int64_t best_error = INT64_MAX;
	for (uint32_t code = 0; code < 16; ++code)
	{
		// Each trial steps copies, leaving the caller's decoder state alone; the caller steps the
		// real state once with the code chosen here. On a tie the lowest code wins, as only a
		// strictly smaller error replaces it.
		int32_t p = predictor, i = index;
		const int64_t error = std::llabs(int64_t(ima_adpcm_step(&p, &i, code)) - wanted);
		if (error < best_error)
		{
			best_error = error;
			best = code;
		}
	}
	return best;
}

} // namespace

bool sound_encoder_read_wav(const std::vector<uint8_t> &file, sound_encoder_samples *result, std::string &error)
{
	int32_t rate = 0;
	// The rate is checked after the samples are read, so a file refused for its rate has already
	// filled `result`.
	if (!sound_encoder_read_wav_at_any_rate(file, result, &rate, error)) return false;
	if (rate != SOUND_ENCODER_SAMPLE_RATE) return (error = std::to_string(rate) + " Hz (only 22050 Hz is played)", false);
	return true;
}

// Walks the RIFF chunks, skipping unknown ones, until the first data chunk, which ends the read.
// `rate` is set as soon as a format chunk is met, so it may change even when the call fails.
bool sound_encoder_read_wav_at_any_rate(const std::vector<uint8_t> &file, sound_encoder_samples *result, int32_t *rate, std::string &error)
{
	if (file.size() < 12 || memcmp(file.data(), "RIFF", 4) != 0 || memcmp(file.data() + 8, "WAVE", 4) != 0)
		return (error = "not a RIFF WAVE file", false);
	size_t position = 12;
	bool have_format = false;
	uint16_t channels = 0, bits = 0;
	while (position + 8 <= file.size())
	{
		const uint8_t *chunk = file.data() + position;
		const uint32_t size = le32(chunk + 4);
		// The loop condition guarantees that the 8-byte chunk header fits, so this subtraction
		// can't go below zero; adding `size` to the position instead could overflow where size_t
		// is 32 bits.
		if (size > file.size() - position - 8) return (error = "a chunk runs past the end of the file", false);
		if (memcmp(chunk, "fmt ", 4) == 0)
		{
			if (size < 16) return (error = "the format chunk is too short", false);
			uint16_t format = le16(chunk + 8);
			// WAVE_FORMAT_EXTENSIBLE names its format in the first word of its subformat.
			if (format == 0xfffe && size >= 40) format = le16(chunk + 8 + 24);
			channels = le16(chunk + 10);
			*rate = int32_t(std::min<uint32_t>(le32(chunk + 12), INT32_MAX));
			bits = le16(chunk + 22);
			if (format != 1) return (error = "not PCM (format " + std::to_string(format) + ")", false);
			if (channels != 1 && channels != 2) return (error = std::to_string(channels) + " channels (1 or 2 are played)", false);
			if (bits != 16) return (error = std::to_string(bits) + "-bit samples (16-bit are taken)", false);
			have_format = true;
		}
		else if (memcmp(chunk, "data", 4) == 0)
		{
			// The channel count has to be known by now: it goes into `result` and is the divisor
			// when the last frame is trimmed.
			if (!have_format) return (error = "the data chunk comes before the format chunk", false);
			result->channels = int16_t(channels);
			result->samples.clear();
			for (size_t i = 0; i + 2 <= size; i += 2) result->samples.push_back(int16_t(le16(chunk + 8 + i)));
			// A last frame cut short is left out.
			result->samples.resize(result->samples.size() - result->samples.size() % channels);
			return true;
		}
		// Chunks are padded to an even length and the pad byte isn't counted in `size`: a chunk of
		// 5 bytes moves the position on by 14.
		position += 8 + size + (size & 1);
	}
	return (error = have_format ? "no data chunk" : "no format chunk", false);
}

std::vector<uint8_t> sound_encoder_write_wav(const sound_encoder_samples &samples)
{
	std::vector<uint8_t> file;
	const uint32_t data_size = uint32_t(samples.samples.size() * 2);
	file.insert(file.end(), {'R', 'I', 'F', 'F'});
	// The RIFF size leaves out its own 8 bytes: 4 for "WAVE", 24 for the format chunk and 8 for
	// the data chunk's header make 36, plus the samples.
	put_le32(file, 36 + data_size);
	file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
	put_le32(file, 16);
	put_le16(file, 1);
	put_le16(file, uint16_t(samples.channels));
	put_le32(file, SOUND_ENCODER_SAMPLE_RATE);
	put_le32(file, uint32_t(SOUND_ENCODER_SAMPLE_RATE * 2 * samples.channels));
	put_le16(file, uint16_t(2 * samples.channels));
	put_le16(file, 16);
	file.insert(file.end(), {'d', 'a', 't', 'a'});
	put_le32(file, data_size);
	for (int16_t sample : samples.samples) put_le16(file, uint16_t(sample));
	return file;
}

bool sound_encoder_synthesise(const json &tone, sound_encoder_samples *result, std::string &error)
{
	if (!tone.is_object()) return (error = "\"tone\" is an object of notes", false);
	double channels;
	if (!get_number(tone, "channels", 1.0, 2.0, 1.0, &channels, error)) return false;
	auto notes = tone.find("notes");
	if (notes == tone.end() || !notes->is_array() || notes->empty()) return (error = "a tone needs \"notes\", a list of notes", false);
	std::vector<double> mixed;
	noise_generator noise;
	for (const json &note : *notes)
	{
		// Notes are gathered end to end in one mono buffer, and `result` is written only after all
		// of them succeed, so a bad note leaves it untouched.
		if (!add_note(note, mixed, noise, error)) return false;
	}
	result->channels = int16_t(channels);
	result->samples.clear();
	for (double value : mixed)
	{
		// Both channels of a stereo tone get the same sample.
		for (int16_t c = 0; c < result->channels; ++c) result->samples.push_back(to_sample(value));
	}
	return true;
}

std::vector<uint8_t> sound_encoder_encode_channel(const std::vector<int16_t> &samples)
{
	std::vector<uint8_t> packets;
	// Rounds up, so a partial packet still counts; no samples give no packets.
	const size_t packet_count = (samples.size() + NUMBER_OF_IMA_SAMPLES_PER_PACKET - 1) / NUMBER_OF_IMA_SAMPLES_PER_PACKET;
	// Starting at the first sample spares the encoder a climb from zero, which the small steps at
	// index 0 would make slow.
	int32_t predictor = samples.empty() ? 0 : samples[0];
	int32_t index = 0;
	for (size_t packet = 0; packet < packet_count; ++packet)
	{
		// The predictor's upper 9 bits and the step index share one word, stored high byte first.
		// Predictor 1000 (0x3E8) with index 5 gives 0x385.
		const uint16_t state = uint16_t((uint32_t(predictor) & 0xff80u) | uint32_t(index));
		// The decoder sees only the cut predictor, so encoding must go on from that value too;
		// keeping the full one would measure every code of the packet from the wrong start.
		predictor = ima_state_predictor(state);
		packets.push_back(uint8_t(state >> 8));
		packets.push_back(uint8_t(state));
		uint8_t codes[NUMBER_OF_IMA_SAMPLES_PER_PACKET / NUMBER_OF_IMA_SAMPLES_PER_BYTE] = {};
		for (int32_t i = 0; i < NUMBER_OF_IMA_SAMPLES_PER_PACKET; ++i)
		{
			const size_t at = packet * NUMBER_OF_IMA_SAMPLES_PER_PACKET + size_t(i);
			const int32_t wanted = at < samples.size() ? samples[at] : 0;
			const uint32_t code = best_code(predictor, index, wanted);
			ima_adpcm_step(&predictor, &index, code);
			// The earlier sample of a pair takes the low four bits: codes 3 and then 10 make 0xA3.
			// This relies on `codes` starting as zeros.
			codes[i / 2] = uint8_t(codes[i / 2] | ((i & 1) ? code << 4 : code));
		}
		packets.insert(packets.end(), std::begin(codes), std::end(codes));
	}
	return packets;
}

std::vector<uint8_t> sound_encoder_encode(const sound_encoder_samples &samples, int32_t *packet_count)
{
	if (samples.channels != 2)
	{
		std::vector<uint8_t> packets = sound_encoder_encode_channel(samples.samples);
		*packet_count = int32_t(packets.size() / IMA_PACKET_SIZE);
		return packets;
	}
	std::vector<int16_t> left, right;
	// Splits the interleaved frames; an odd sample at the end has no partner and is dropped. Both
	// halves are therefore equally long and give equally many packets, which lets the loop below
	// index `r` by the size of `l`.
	for (size_t i = 0; i + 1 < samples.samples.size(); i += 2)
	{
		left.push_back(samples.samples[i]);
		right.push_back(samples.samples[i + 1]);
	}
	const std::vector<uint8_t> l = sound_encoder_encode_channel(left), r = sound_encoder_encode_channel(right);
	std::vector<uint8_t> packets;
	for (size_t p = 0; p < l.size(); p += IMA_PACKET_SIZE)
	{
		packets.insert(packets.end(), l.begin() + long(p), l.begin() + long(p + IMA_PACKET_SIZE));
		packets.insert(packets.end(), r.begin() + long(p), r.begin() + long(p + IMA_PACKET_SIZE));
	}
	*packet_count = int32_t(packets.size() / IMA_PACKET_SIZE);
	return packets;
}

// Works on its own copy of `definition`, and replaces `data` only once all checks have passed, so
// a refusal leaves the caller's bytes as they were.
bool sound_encoder_write_tag(sound_definition definition, const std::vector<sound_encoder_permutation> &permutations, std::vector<uint8_t> &data,
	std::string &error)
{
	if (permutations.empty() || permutations.size() > MAXIMUM_PERMUTATIONS_PER_SOUND) return (error = "a sound has 1 to 5 permutations", false);
	const int32_t n = int32_t(permutations.size());
	int64_t packet_bytes = 0;
	for (const sound_encoder_permutation &permutation : permutations)
	{
		if (permutation.name.size() > MAXIMUM_SOUND_PERMUTATION_NAME_LENGTH)
			return (error = "the permutation name \"" + permutation.name + "\" is longer than 25 bytes", false);
		if (permutation.packets.size() % IMA_PACKET_SIZE != 0) return (error = "a permutation holds whole 34-byte packets", false);
		packet_bytes += int64_t(permutation.packets.size());
	}
	const int64_t block = int64_t(n) * SAMPLED_SOUND_HEADER_SIZE + packet_bytes;
	// The sums are 64-bit and limited here, before the sizes are narrowed to int32_t below.
	if (SOUND_DEFINITION_SIZE + int64_t(n) * SOUND_PERMUTATION_DATA_SIZE + block > INT32_MAX / 2) return (error = "the sound's samples are too long", false);

	definition.number_of_permutations = n;
	definition.permutations_offset = SOUND_DEFINITION_SIZE;
	definition.permutations_size = n * SOUND_PERMUTATION_DATA_SIZE;
	// Offsets count from the start of the tag: the permutation list directly follows the record,
	// and the block of headers and packets follows the list. The writes below must keep that order
	// and those sizes.
	definition.sound_offset = definition.permutations_offset + definition.permutations_size;
	definition.sound_size = int32_t(block);
	definition.subtitle_string_list_index = NONE;
	definition.last_permutation_picked = NONE;
	definition.sound_permutations = definition.sampled_sound_headers = 0;
	definition.reference_count = 0;
	definition.permutations_played_flags = 0;
	definition.local_tick_last_played = 0;

	data.assign(reinterpret_cast<const uint8_t *>(&definition), reinterpret_cast<const uint8_t *>(&definition) + SOUND_DEFINITION_SIZE);
	// Swaps the copied bytes, not `definition`, whose fields stay in host order.
	byte_swap_data("sound encoder", data.data(), SOUND_DEFINITION_SIZE, 1, sound_definition_byte_swapping_data);
	for (const sound_encoder_permutation &permutation : permutations)
	{
		tagtool_put16(data, 0);
		tagtool_put16(data, permutation.skip_fraction);
		tagtool_put16(data, 0);
		// The length check above leaves room for at least one zero, so the name is always
		// terminated and the rest of its field is zero.
		char name[MAXIMUM_SOUND_PERMUTATION_NAME_LENGTH + 1] = {};
		memcpy(name, permutation.name.data(), permutation.name.size());
		data.insert(data.end(), name, name + sizeof(name));
	}
	// All headers come first and the packets after them, in the same permutation order.
	for (const sound_encoder_permutation &permutation : permutations)
	{
		const int32_t packet_count = int32_t(permutation.packets.size() / IMA_PACKET_SIZE);
		// The packet count covers both channels, so stereo halves it to get frames. The count
		// includes the last packet's padding.
		const int64_t frames = int64_t(packet_count) * NUMBER_OF_IMA_SAMPLES_PER_PACKET / (permutation.channels == 2 ? 2 : 1);
		tagtool_put32(data, permutation.flags);
		tagtool_put16(data, 16); // logical bits per sample
		tagtool_put16(data, 1); // physical bytes per sample less one
		tagtool_put16(data, uint16_t(permutation.channels));
		// 30 ticks a second, rounded down: 22050 frames are 30 ticks. The cap keeps a very long
		// sound from overflowing the 16-bit field.
		tagtool_put16(data, uint16_t(std::min<int64_t>(frames * 30 / SOUND_ENCODER_SAMPLE_RATE, INT16_MAX))); // length in ticks
		tagtool_put32(data, permutation.sample_rate);
		tagtool_put32(data, uint32_t(packet_count));
		tagtool_put32(data, 0); // loop start
		tagtool_put32(data, 0); // loop end
		tagtool_put32(data, 0); // pointer slot
	}
	for (const sound_encoder_permutation &permutation : permutations) data.insert(data.end(), permutation.packets.begin(), permutation.packets.end());
	return true;
}
