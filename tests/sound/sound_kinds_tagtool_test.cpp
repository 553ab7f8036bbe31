// The tag tool's sound kinds ('soun', 'soli') and the sounds of a
// collection's sequences: what the game's records read from the bytes a
// source builds, the samples its encoder wrote, and the sources refused.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../shapes/tagtool_plugin_test_support.h"
#include "adpcm.h"
#include "cutscenes.h"
#include "mesh.h"
#include "sound_definitions.h"
#include "sound_encoder.h"

namespace {

using sound_kinds_tagtool_test = tagtool_kinds_test;

// A sine of amplitude 9000 with a different period in each channel, so swapped channels would
// show. The result holds frames times channels values, interleaved.
sound_encoder_samples ramp(int16_t channels, int32_t frames)
{
	sound_encoder_samples samples;
	samples.channels = channels;
	for (int32_t i = 0; i < frames; ++i)
	{
		for (int16_t c = 0; c < channels; ++c) samples.samples.push_back(int16_t(std::lround(9000.0 * std::sin(i / (5.0 + c)))));
	}
	return samples;
}

// A WAV file whose format chunk says `format`, `channels`, `rate` and `bits`.
std::string wav_with(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits)
{
	// The file is a good one of 100 mono frames and only its format fields are changed. The data
	// no longer fits them, so a refusal has to come from the format chunk itself.
	std::vector<uint8_t> file = sound_encoder_write_wav(ramp(1, 100));
	auto le16 = [&](size_t at, uint16_t v) { file[at] = uint8_t(v), file[at + 1] = uint8_t(v >> 8); };
	// Offsets for a 16-byte format chunk straight after the RIFF header: format at 20, channels at
	// 22, rate at 24 and bits at 34, all low byte first.
	le16(20, format);
	le16(22, channels);
	for (int i = 0; i < 4; ++i) file[24 + i] = uint8_t(rate >> (8 * i));
	le16(34, bits);
	return std::string(file.begin(), file.end());
}

} // namespace

TEST_F(sound_kinds_tagtool_test, a_sound_from_its_members_tones_packets_and_a_wav_file)
{
	const sound_encoder_samples stereo = ramp(2, 300);
	const std::vector<uint8_t> wav = sound_encoder_write_wav(stereo);
	write_file("voice.wav", std::string(wav.begin(), wav.end()));
	const std::string packets(std::string(68, '\0'));
	// The three permutations use the three kinds of source, a tone, packets in hex and a WAV file,
	// so one tag shows how each is written and that they follow one another in order.
	const std::string bytes = build_one(R"({"group": "soun", "subgroup": "test", "name": "s", "flags": ["cannot_be_restarted", "all_permutations_use_same_subtitle"],
		"loudness": "loud", "play_fraction": 40000, "pitch_delta": 64, "volume_lower_bound": 200, "subtitle_string_list_tag": "subt",
		"first_subtitle_within_string_list_index": 4,
		"permutations": [
			{"name": "tone", "skip_fraction": 9, "tone": {"notes": [{"waveform": "square", "frequency": 300, "length": 0.01}]}},
			{"name": "packets", "packets": "0000 0000000000000000000000000000000000000000000000000000000000000000 0059 0000000000000000000000000000000000000000000000000000000000000000", "channels": 2, "sample_rate": 44100},
			{"name": "voice", "wav": "voice.wav"}]})",
		"soun");
	ASSERT_FALSE(bytes.empty());
	sound_definition definition;
	// Decodes the record with the game's own swapping table, so the fields are checked as the game
	// will see them and not as the tool meant them.
	byte_swap_move("sound", &definition, bytes.data(), SOUND_DEFINITION_SIZE, 1, sound_definition_byte_swapping_data);
	EXPECT_EQ(definition.flags, _sound_cannot_be_restarted_flag | _sound_all_permutations_use_same_subtitle_flag);
	EXPECT_EQ(definition.loudness, _sound_is_loud);
	EXPECT_EQ(definition.play_fraction, 40000);
	EXPECT_EQ(definition.pitch_lower_bound, 256) << "the game's default";
	EXPECT_EQ(definition.pitch_delta, 64);
	EXPECT_EQ(definition.volume_lower_bound, 200);
	EXPECT_EQ(definition.subtitle_string_list_tag, make_tag("subt"));
	EXPECT_EQ(definition.first_subtitle_within_string_list_index, 4);
	ASSERT_EQ(definition.number_of_permutations, 3);
	// The tag is laid out as the definition, the permutation records, the sample headers and then
	// the packets. The next three checks follow from this: each part begins where the one before
	// it ends.
	EXPECT_EQ(definition.permutations_offset, SOUND_DEFINITION_SIZE);
	EXPECT_EQ(definition.permutations_size, 3 * SOUND_PERMUTATION_DATA_SIZE);
	EXPECT_EQ(definition.sound_offset, SOUND_DEFINITION_SIZE + 3 * SOUND_PERMUTATION_DATA_SIZE);
	EXPECT_EQ(int64_t(definition.sound_offset) + definition.sound_size, int64_t(bytes.size())) << "the block ends the tag";

	EXPECT_EQ(be(bytes, SOUND_DEFINITION_SIZE + 2, 2), 9u) << "skip fraction";
	// The name begins at byte 6 of its record. The length is given because the terminating zero is
	// part of what is compared.
	EXPECT_EQ(bytes.substr(SOUND_DEFINITION_SIZE + 6, 5), std::string("tone\0", 5));
	const size_t headers = size_t(definition.sound_offset);
	// 0.01 s at 22050 Hz is 220.5, rounded up to 221 samples. Three full packets hold 192, so a
	// fourth is needed: (221 + 63) / 64 = 4.
	const uint32_t tone_packets = (221 + 63) / 64; // 0.01 s
	EXPECT_EQ(be(bytes, headers, 4), uint32_t(_sound_is_ima_compressed_flag));
	EXPECT_EQ(be(bytes, headers + 8, 2), 1u);
	EXPECT_EQ(be(bytes, headers + 12, 4), _sample_rate_22k);
	EXPECT_EQ(be(bytes, headers + 16, 4), tone_packets);
	EXPECT_EQ(be(bytes, headers + 32 + 8, 2), 2u) << "the packets' channels";
	// The rate is stored as 16.16 fixed point. 44100 shifted by 16 exceeds a signed 32-bit
	// integer, hence the unsigned constant. Packets may name this rate, while a WAV file at 44100
	// Hz is refused in the next test.
	EXPECT_EQ(be(bytes, headers + 32 + 12, 4), 44100u << 16) << "a rate written as asked";
	EXPECT_EQ(be(bytes, headers + 32 + 16, 4), 2u);
	EXPECT_EQ(be(bytes, headers + 64 + 8, 2), 2u) << "the wav's channels";
	// The count covers both channels: 300 frames need 5 packets of 64, and twice 5 is 10.
	EXPECT_EQ(be(bytes, headers + 64 + 16, 4), 10u) << "300 frames: 5 packets a channel";

	// The packets are what the encoder makes of the wav, the hex as written.
	const size_t packets_start = headers + 3 * SAMPLED_SOUND_HEADER_SIZE;
	// Skips the tone and the first 34-byte packet of the hex. The second packet still starts with
	// the bytes 00 59, so the tool copied the hex without encoding it anew. The explicit length
	// keeps the leading zero from ending the string.
	EXPECT_EQ(bytes.substr(packets_start + tone_packets * IMA_PACKET_SIZE + 34, 2), std::string("\x00\x59", 2));
	int32_t count = 0;
	const std::vector<uint8_t> encoded = sound_encoder_encode(stereo, &count);
	// Runs to the end of the tag, so it also shows that nothing follows the last permutation's
	// packets.
	EXPECT_EQ(bytes.substr(packets_start + (tone_packets + 2) * IMA_PACKET_SIZE), std::string(encoded.begin(), encoded.end()));
}

TEST_F(sound_kinds_tagtool_test, sources_that_cannot_be_sounds_are_refused_with_the_reason)
{
	write_file("44k.wav", wav_with(1, 1, 44100, 16));
	write_file("8bit.wav", wav_with(1, 1, 22050, 8));
	// Departs in two fields, format 3 and 32 bits. The expected message names the format, so that
	// is tested before the sample size.
	write_file("float.wav", wav_with(3, 1, 22050, 32));
	write_file("surround.wav", wav_with(1, 6, 22050, 16));
	write_file("text.wav", "not a sound at all");
	const std::string tone = R"("tone": {"notes": [{"length": 0.01}]})";
	struct refusal
	{
		std::string permutations;
		const char *message;
	};
	// The list rows try zero and six permutations around the valid 1 to 5. One byte of hex is not
	// a whole packet. An empty "packets" beside a tone still counts as given, so the permutation
	// has two sources and is refused.
	const refusal table[] = {
		{R"([{"wav": "44k.wav"}])", "44100 Hz (only 22050 Hz is played)"},
		{R"([{"wav": "8bit.wav"}])", "8-bit samples (16-bit are taken)"},
		{R"([{"wav": "float.wav"}])", "not PCM (format 3)"},
		{R"([{"wav": "surround.wav"}])", "6 channels (1 or 2 are played)"},
		{R"([{"wav": "text.wav"}])", "not a RIFF WAVE file"},
		{R"([{"packets": "00"}])", "\"packets\" holds whole 34-byte packets"},
		{R"([])", "a list of 1 to 5"},
		{"[{" + std::string(tone) + "}, {" + tone + "}, {" + tone + "}, {" + tone + "}, {" + tone + "}, {" + tone + "}]", "a list of 1 to 5"},
		{R"([{"name": "a name far longer than twenty-five", "tone": {"notes": [{"length": 0.01}]}}])", "longer than 25 bytes"},
		{R"([{"packets": "", "tone": {"notes": [{"length": 0.01}]}}])", "exactly one of"},
		{R"([{"tone": {"notes": [{"waveform": "hum"}]}}])", "unknown waveform \"hum\""},
		{R"([{"tone": {"notes": [{"amplitude": 2}]}}])", "\"amplitude\" lies in"},
	};
	for (const refusal &r : table)
	{
		std::string errors;
		const std::string bytes =
			build_one(std::string(R"({"group": "soun", "subgroup": "test", "name": "s", "permutations": )") + r.permutations + "}", "soun", &errors);
		EXPECT_TRUE(bytes.empty()) << r.permutations;
		EXPECT_NE(errors.find(r.message), std::string::npos) << r.permutations << "\n" << errors;
	}
	// Here the fault lies outside the permutations: the tone is good and the loudness is no known
	// word.
	std::string errors;
	EXPECT_TRUE(build_one(R"({"group": "soun", "subgroup": "test", "name": "s", "loudness": "deafening", "permutations": [{)" + tone + "}]}", "soun", &errors).empty());
}

TEST_F(sound_kinds_tagtool_test, sound_lists_build_and_decode_and_sequences_name_their_sounds)
{
	// Tags are four characters, so "one " keeps its trailing space. The null entry is written as
	// NONE_TAG and still takes its place in the count.
	const std::string list = build_one(R"({"group": "soli", "subgroup": "test", "name": "l", "sounds": ["one ", null, "thre"]})", "soli");
	ASSERT_EQ(list.size(), size_t(SOUND_LIST_DEFINITION_SIZE));
	sound_list_definition definition;
	byte_swap_move("sound list", &definition, list.data(), SOUND_LIST_DEFINITION_SIZE, 1, sound_list_definition_byte_swapping_data);
	EXPECT_EQ(definition.number_of_sounds, 3);
	EXPECT_EQ(definition.sounds[0].tag, make_tag("one "));
	EXPECT_EQ(definition.sounds[1].tag, NONE_TAG);
	EXPECT_EQ(definition.sounds[2].tag, make_tag("thre"));
	// The record has a fixed size of 30 slots, and the ones past the count are filled with
	// NONE_TAG too.
	EXPECT_EQ(definition.sounds[29].tag, NONE_TAG);
	ASSERT_EQ(run("source one source.json"), 0);
	// The rebuilt tag goes to a folder of its own, so it does not overwrite the one it is compared
	// with.
	std::filesystem::create_directories("again");
	ASSERT_EQ(run("build source.json again/one"), 0);
	EXPECT_EQ(read_file("again/one"), read_file("one")) << "the list decodes to a source that builds it again";

	std::string errors;
	EXPECT_TRUE(build_one(R"({"group": "soli", "subgroup": "test", "name": "l", "sounds": [1, 2]})", "soli", &errors).empty());

	// A sequence's sounds: the three tags land in the collection's sequence.
	const std::string image = std::string(VAEL_SOURCE_DIR) + "/data/demo/tags/effects/raindrop.png";
	const std::string bytes = build_one(R"({"group": ".256", "subgroup": "test", "name": "c", "bitmaps": [{"name": "drop", "image": ")" + image +
			R"("}], "sequences": [{"name": "s", "frames": [[{"bitmap": "drop"}]],
		"sounds": {"first_frame": "frst", "key_frame": "keyf", "last_frame": "last"}}]})",
		".256");
	// The three tags are stored side by side in the order first, key, last. Searching for the
	// joined text proves the order without depending on where the sequence lies.
	EXPECT_NE(bytes.find("frstkeyflast"), std::string::npos);
	EXPECT_TRUE(build_one(R"({"group": ".256", "subgroup": "test", "name": "c", "bitmaps": [{"name": "drop", "image": ")" + image +
							  R"("}], "sequences": [{"name": "s", "frames": [[{"bitmap": "drop"}]], "sounds": {"middle": "frst"}}]})",
		".256", &errors)
					.empty());
	EXPECT_NE(errors.find("no sound \"middle\""), std::string::npos) << errors;
}

TEST_F(sound_kinds_tagtool_test, a_maps_sounds_and_reverb_reach_its_header)
{
	struct map_case
	{
		const char *members;
		int32_t environment;
		float volume;
		const char *message; // a refusal's, or none
	};
	// Environment 0 is a real environment and differs from NONE. A "reverb" without a volume gets
	// 0.25, also when its environment is -1, while a map with no "reverb" at all gets NONE and 0.
	// The number 26 is refused, as is a name that is not known.
	const map_case table[] = {
		{R"("reverb": {"environment": "forest", "volume": 0.4, "decay_time": 2.5, "damping": 1.2})", 15, 0.4f, nullptr},
		{R"("reverb": {"environment": 0})", 0, 0.25f, nullptr},
		{R"("reverb": {"environment": -1})", NONE, 0.25f, nullptr},
		{"", NONE, 0.0f, nullptr},
		{R"("reverb": {"environment": 26})", 0, 0.0f, "environment"},
		{R"("reverb": {"environment": "library"})", 0, 0.0f, "no reverb environment \"library\""},
		{R"("reverb": "forest")", 0, 0.0f, "\"reverb\" is {"},
	};
	for (const map_case &c : table)
	{
		// The comma is added when there are members to follow, since the row without any would
		// otherwise make the JSON invalid.
		write_file("test_map.json", std::string(R"({"submeshes": [1, 1], "global_ambient_sound": "bird", "win_ambient_sound": "wins",
			"loss_ambient_sound": "loss")") + (*c.members ? ", " : "") + c.members + "}");
		std::string errors;
		const std::string bytes = build_one(R"({"group": "mesh", "subgroup": "test", "name": "m", "map": "test_map.json"})", "mesh", c.message ? &errors : nullptr);
		if (c.message)
		{
			EXPECT_TRUE(bytes.empty()) << c.members;
			EXPECT_NE(errors.find(c.message), std::string::npos) << c.members << "\n" << errors;
			// A refused source has no bytes, so there is no header to decode.
			continue;
		}
		// Stops the test on a short result, because decoding reads a whole header from the bytes.
		ASSERT_GE(bytes.size(), size_t(MESH_HEADER_SIZE)) << c.members;
		mesh_header header;
		decode_mesh_header(reinterpret_cast<const uint8_t *>(bytes.data()), &header);
		EXPECT_EQ(header.global_ambient_sound_tag, make_tag("bird"));
		EXPECT_EQ(header.win_ambient_sound_tag, make_tag("wins"));
		EXPECT_EQ(header.loss_ambient_sound_tag, make_tag("loss"));
		EXPECT_EQ(header.reverb_environment, c.environment) << c.members;
		EXPECT_FLOAT_EQ(header.reverb_volume, c.volume) << c.members;
		// The forest row is the one with environment 15 and the one that gives a decay time and
		// damping.
		if (c.environment == 15)
		{
			EXPECT_FLOAT_EQ(header.reverb_decay_time, 2.5f);
			EXPECT_FLOAT_EQ(header.reverb_damping, 1.2f);
		}
	}
}

TEST_F(sound_kinds_tagtool_test, a_maps_movies_and_narration_reach_its_header_and_bad_names_are_refused)
{
	// The empty second name keeps its slot, so the third does not move up. 63 bytes is the longest
	// name taken, and with its terminator it fills 64.
	write_file("test_map.json", R"({"submeshes": [1, 1], "narration_sound": "narr", "cutscenes": ["l1pr", "", "a name of sixty-three bytes xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"]})");
	const std::string bytes = build_one(R"({"group": "mesh", "subgroup": "test", "name": "m", "map": "test_map.json"})", "mesh");
	ASSERT_GE(bytes.size(), size_t(MESH_HEADER_SIZE));
	mesh_header header;
	decode_mesh_header(reinterpret_cast<const uint8_t *>(bytes.data()), &header);
	EXPECT_EQ(header.narration_sound_tag, make_tag("narr"));
	EXPECT_STREQ(header.cutscene_names[0], "l1pr");
	EXPECT_STREQ(header.cutscene_names[1], "");
	EXPECT_EQ(std::string(header.cutscene_names[2]).size(), 63u);

	// Refused are both kinds of path separator, the parent folder, a control character, a fourth
	// name where the header holds three, a bare string in place of a list, and a name one byte
	// over the limit. The JSON escapes are decoded before the check, so "a\\b" stands for a single
	// backslash.
	for (const char *names : {R"(["../l1pr"])", R"(["a/b"])", R"(["a\\b"])", R"([".."])", R"(["a\u0001b"])", R"(["a", "b", "c", "d"])", R"("l1pr")",
			 R"(["a name of sixty-four bytes xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"])"})
	{
		write_file("test_map.json", std::string(R"({"submeshes": [1, 1], "cutscenes": )") + names + "}");
		std::string errors;
		EXPECT_TRUE(build_one(R"({"group": "mesh", "subgroup": "test", "name": "m", "map": "test_map.json"})", "mesh", &errors).empty()) << names;
		EXPECT_NE(errors.find("cutscene"), std::string::npos) << names << "\n" << errors;
	}
}

TEST_F(sound_kinds_tagtool_test, the_cutscene_archive_holds_each_movie_where_the_game_finds_it)
{
	write_file("l1pr.smk", "the first movie");
	// 70000 bytes do not fit in 16 bits, so a size or offset cut to that width would give the
	// wrong content back.
	write_file("l2ep.smk", std::string(70000, 'x'));
	write_file("movies.json", R"({"movies": [{"name": "l1pr", "file": "l1pr.smk"}, {"name": "l2ep", "file": "l2ep.smk"}]})");
	std::string errors;
	ASSERT_EQ(run("cutscene-archive movies.json cutscene.gor", &errors), 0) << errors;
	const std::string archive = read_file("cutscene.gor");
	// Stands in for file access: the context is the archive as a string. A range that leaves the
	// archive returns false and copies nothing. The sum is formed in 64 bits, so it cannot
	// overflow for positions inside the file.
	auto read = [](void *context, int64_t position, int32_t count, void *buffer) {
		const std::string &bytes = *static_cast<const std::string *>(context);
		if (position < 0 || position + count > int64_t(bytes.size())) return false;
		memcpy(buffer, bytes.data() + position, size_t(count));
		return true;
	};
	// The reader takes its context as a plain void pointer, which a const string does not convert
	// to.
	std::string copy = archive;
	for (const auto &[name, content] : {std::pair<const char *, std::string>{"l1pr", "the first movie"}, {"l2ep", std::string(70000, 'x')}})
	{
		int64_t offset = 0, size = 0;
		// The lookup is the game's own, so this checks the tool's directory against the code that
		// will read it. Offset and size then cut the movie out of the archive for comparison.
		ASSERT_TRUE(locate_cutscene_archive_entry(read, &copy, int64_t(archive.size()), name, &offset, &size)) << name;
		EXPECT_EQ(archive.substr(size_t(offset), size_t(size)), content) << name;
	}
	int64_t offset = 0, size = 0;
	// A name that is not in the archive is reported as a failure and not as an entry of size zero.
	EXPECT_FALSE(locate_cutscene_archive_entry(read, &copy, int64_t(archive.size()), "l3xx", &offset, &size));

	const struct
	{
		// The duplicate row gives one name two different files, so it is the name that must be
		// unique. The last row has no "movies" list at all.
		const char *source, *message;
	} refusals[] = {
		{R"({"movies": [{"name": "intro", "file": "l1pr.smk"}]})", "no movie name"},
		{R"({"movies": [{"name": "../a", "file": "l1pr.smk"}]})", "no movie name"},
		{R"({"movies": [{"name": "l1pr", "file": "l1pr.smk"}, {"name": "l1pr", "file": "l2ep.smk"}]})", "given twice"},
		{R"({"movies": [{"name": "l1pr", "file": "missing.smk"}]})", "cannot read the movie"},
		{R"({"films": []})", "no archive source"},
	};
	for (const auto &refusal : refusals)
	{
		write_file("movies.json", refusal.source);
		EXPECT_NE(run("cutscene-archive movies.json refused.gor", &errors), 0) << refusal.source;
		EXPECT_NE(errors.find(refusal.message), std::string::npos) << refusal.source << "\n" << errors;
		// A refused source must leave no output behind, not even a partial archive.
		EXPECT_FALSE(std::filesystem::exists("refused.gor")) << refusal.source;
	}
}
