// Sound tags, sound lists and ambient sounds loaded through the tag files;
// each damaged form refused with its reason; samples decoded on first play.
#include "sound_test_support.h"

#include <filesystem>
#include <functional>

namespace {

constexpr tag beep = make_tag("beep");
constexpr tag subtitles = make_tag("subt");

// Overwrites four bytes in place, high byte first as the tag stores them. The string must already
// reach to offset + 4.
void put32(std::string &bytes, size_t offset, int32_t value)
{
	store_be32(&bytes[offset], uint32_t(value));
}

int32_t get32(const std::string &bytes, size_t offset)
{
	return int32_t(load_be32(&bytes[offset]));
}

// The offset of permutation i's stored header in a tag of n permutations.
size_t header_offset(int32_t n, int32_t i)
{
	// With i equal to n the result is the end of the headers, which is where the first packet
	// lies. The step index row below uses it that way.
	return size_t(SOUND_DEFINITION_SIZE + n * SOUND_PERMUTATION_DATA_SIZE + i * SAMPLED_SOUND_HEADER_SIZE);
}

// A tone of `packets` packets a channel, encoded as the tag tool encodes.
test_permutation tone_permutation(int32_t packets, int16_t channels = 1, const char *name = "tone")
{
	sound_encoder_samples samples;
	samples.channels = channels;
	for (int32_t i = 0; i < packets * NUMBER_OF_IMA_SAMPLES_PER_PACKET; ++i)
	{
		const int16_t value = int16_t(12000.0 * std::sin(double(i) / 7.0));
		// The second channel is the first one negated, so a decoder that swaps or mixes the
		// channels gives different values. Values are interleaved, and `packets` packets a channel
		// come to packets times channels in the tag.
		for (int16_t c = 0; c < channels; ++c) samples.samples.push_back(int16_t(c ? -value : value));
	}
	test_permutation permutation;
	permutation.name = name;
	permutation.channels = channels;
	int32_t count = 0;
	permutation.packets = sound_encoder_encode(samples, &count);
	return permutation;
}

class sound_definitions_test : public sound_test
{
protected:
	// The sample block of `sound`, read in pieces of `piece_size` bytes.
	const sampled_sound_header *load(int16_t sound_index, int32_t piece_size = DECOMPRESSION_BUFFER_SIZE)
	{
		// Does by hand what a first play needs: size the block, allocate it, attach it to the side
		// record and decode into it. This lets a case choose the size of the read pieces, which
		// preload_sound does not offer.
		sound_definition_side *side = get_sound_definition_side(sound_index);
		if (!side) return nullptr;
		// Frees the block of an earlier call, so loading one sound repeatedly does not leak.
		// Pointers from the earlier call are dead afterwards, and callers copy what they want to
		// compare.
		release_sound_sample_block(sound_index);
		side->block_size = size_t(sound_sample_block_size(get_sound_definition(sound_index)));
		// The block is attached before anything is decoded. When the load fails the function
		// returns null, but the block stays reachable through the side record.
		side->headers = static_cast<sampled_sound_header *>(new_pointer(side->block_size));
		if (!load_sound_definition_data(sound_index, get_sound_decompression_buffer(), piece_size)) return nullptr;
		return side->headers;
	}
};

} // namespace

TEST_F(sound_definitions_test, a_sound_loads_with_its_permutations_and_subtitles)
{
	test_sound sound;
	sound.subtitles = subtitles;
	// The list holds three strings, each ended by a carriage return, and the sound starts at the
	// second of them.
	sound.first_subtitle = 1;
	sound.permutations = {tone_permutation(3, 1, "first"), tone_permutation(2, 2, "second")};
	sound.permutations[1].skip_fraction = 1234;
	start_map({sound_tag(beep, sound), string_list_tag(subtitles, "zero\rone\rtwo\r")});

	const int16_t index = index_of(beep);
	ASSERT_NE(index, NONE) << log_text();
	const sound_definition *definition = get_sound_definition(index);
	EXPECT_EQ(definition->number_of_permutations, 2);
	EXPECT_NE(definition->subtitle_string_list_index, NONE);
	EXPECT_EQ(definition->reference_count, 0);
	EXPECT_EQ(definition->permutations_played_flags, 0);
	EXPECT_STREQ(get_sound_permutation(index, 0)->name, "first");
	EXPECT_EQ(get_sound_permutation(index, 1)->skip_fraction, 1234);
	EXPECT_EQ(get_sound_permutation_header(index, 0), nullptr) << "no samples before the first play";

	const sampled_sound_header *headers = load(index);
	ASSERT_NE(headers, nullptr) << log_text();
	// number_of_samples counts decoded values over all channels, not frames. Three mono packets
	// give 192 and two stereo packets a channel give 4 times 64, or 256.
	EXPECT_EQ(headers[0].number_of_samples, 3 * 64);
	EXPECT_EQ(headers[1].number_of_samples, 4 * 64) << "two stereo packet pairs";
	EXPECT_EQ(headers[0].channels, 1);
	EXPECT_EQ(headers[1].sample_rate, _sample_rate_22k);
	// The samples lie one after another inside the block.
	const uint8_t *block = reinterpret_cast<const uint8_t *>(headers);
	const size_t block_size = get_sound_definition_side(index)->block_size;
	// The headers come first in the block, then the samples of the first permutation, then those
	// of the second, with no gap between them.
	EXPECT_EQ(reinterpret_cast<const uint8_t *>(headers[0].samples), block + 2 * sizeof(sampled_sound_header));
	EXPECT_EQ(headers[1].samples, headers[0].samples + 3 * 64);
	EXPECT_LE(reinterpret_cast<const uint8_t *>(headers[1].samples + headers[1].number_of_samples), block + block_size);
	// Seven packets in all, each decoding to 64 values of two bytes: 896 bytes after the two
	// headers.
	EXPECT_EQ(block_size, 2 * sizeof(sampled_sound_header) + 7 * 128u);
}

TEST_F(sound_definitions_test, subtitle_tags_up_to_0x00ff0000_mean_none)
{
	struct row
	{
		tag subtitle_tag;
		bool loads;
		bool has_list;
	};
	// The rows stand on both sides of the limit: 0x00ff0000 still means no subtitles, while
	// 0x00ff0001 is looked up as a tag. A tag that is looked up and not found fails the whole
	// sound and not just its subtitles.
	const row table[] = {{NONE_TAG, true, false}, {0, true, false}, {0x00ff0000u, true, false}, {subtitles, true, true},
		{0x00ff0001u, false, false}, {make_tag("miss"), false, false}};
	for (const row &r : table)
	{
		test_sound sound;
		sound.subtitles = r.subtitle_tag;
		sound.permutations = {silent_permutation(0.01)};
		start_map({sound_tag(beep, sound), string_list_tag(subtitles, "text\r")});
		const int16_t index = index_of(beep);
		EXPECT_EQ(index != NONE, r.loads) << std::hex << r.subtitle_tag;
		if (index != NONE)
		{
			EXPECT_EQ(get_sound_definition(index)->subtitle_string_list_index != NONE, r.has_list) << std::hex << r.subtitle_tag;
		}
		// The map is ended in each row, so the next one loads the same tag from its own bytes and
		// not from an earlier definition.
		end_map();
	}
}

// Each row damages one field of a good two-permutation sound; the load is
// refused and the log names the reason.
TEST_F(sound_definitions_test, a_damaged_record_is_refused_at_its_load)
{
	test_sound good;
	good.permutations = {tone_permutation(2), tone_permutation(2)};
	const std::string bytes = sound_tag_bytes(good);
	struct damage
	{
		const char *what;
		std::function<void(std::string &)> change;
	};
	// Counts 0 and 6 lie just outside the valid 1 to 5. 63 is one byte short of two 32-byte
	// records, for the permutation list as for the sample headers. The offset 32 bytes before the
	// end lets a 64-byte list run over it, a size one larger ends the block one byte past the tag,
	// and 0x7fffffff plus any size overflows 32 bits.
	const damage table[] = {
		{"permutation count", [](std::string &b) { put32(b, SOUND_NUMBER_OF_PERMUTATIONS_OFFSET, 0); }},
		{"permutation count", [](std::string &b) { put32(b, SOUND_NUMBER_OF_PERMUTATIONS_OFFSET, 6); }},
		{"permutation list size", [](std::string &b) { put32(b, SOUND_PERMUTATIONS_SIZE_OFFSET, 63); }},
		{"data block", [](std::string &b) { put32(b, SOUND_PERMUTATIONS_OFFSET_OFFSET, int32_t(b.size()) - 32); }},
		{"data block", [](std::string &b) { put32(b, SOUND_PERMUTATIONS_OFFSET_OFFSET, -1); }},
		{"data block", [](std::string &b) { put32(b, SOUND_SOUND_SIZE_OFFSET, get32(b, SOUND_SOUND_SIZE_OFFSET) + 1); }},
		{"data block", [](std::string &b) { put32(b, SOUND_SOUND_OFFSET_OFFSET, 0x7fffffff); }},
		{"sample block size", [](std::string &b) { put32(b, SOUND_SOUND_SIZE_OFFSET, 63); }},
	};
	for (const damage &d : table)
	{
		// Starts again from the good bytes, so a row carries its own damage and none from the rows
		// before.
		std::string damaged = bytes;
		d.change(damaged);
		start_map({{SOUND_DEFINITION_GROUP_TAG, beep, "beep", 1, damaged}});
		EXPECT_EQ(index_of(beep), NONE) << d.what;
		EXPECT_NE(log_text().find(std::string("sound beep is damaged (") + d.what + ")"), std::string::npos) << d.what << "\n" << log_text();
		end_map();
	}
}

// Each row damages the sample block of a good sound; its first play refuses
// it before decoding, and it is not tried again that map.
TEST_F(sound_definitions_test, a_damaged_sample_block_is_refused_at_its_first_play)
{
	test_sound good;
	// Two mono packets, then four packets for each of two channels: the second header counts 8,
	// and all packets together are 10.
	good.permutations = {tone_permutation(2), tone_permutation(4, 2)};
	const std::string bytes = sound_tag_bytes(good);
	struct damage
	{
		const char *what;
		std::function<void(std::string &)> change;
	};
	// In a stored header the channel count lies at byte 8 and the packet count at byte 16.
	// INT32_MAX / 128 + 1 is 16777216, and at 128 decoded bytes a packet that makes 2147483648,
	// one more than an int32_t holds. A count of 9 is one packet more than the second permutation
	// has. In the last row two mono packets are skipped to reach the second permutation, and 88 is
	// the highest valid step index.
	const damage table[] = {
		{"channel count", [](std::string &b) { store_be16(&b[header_offset(2, 1) + 8], 3); }},
		{"channel count", [](std::string &b) { store_be16(&b[header_offset(2, 0) + 8], 0); }},
		{"packet count", [](std::string &b) { put32(b, header_offset(2, 0) + 16, -1); }},
		{"packet count", [](std::string &b) { put32(b, header_offset(2, 0) + 16, (INT32_MAX / 128) + 1); }},
		{"packets beyond the sample block", [](std::string &b) { put32(b, header_offset(2, 1) + 16, 9); }},
		// The second permutation's first packet: an index of 89.
		{"packet step index", [](std::string &b) { store_be16(&b[header_offset(2, 2) + 2 * IMA_PACKET_SIZE], 0x0059); }},
	};
	for (const damage &d : table)
	{
		std::string damaged = bytes;
		d.change(damaged);
		start_map({{SOUND_DEFINITION_GROUP_TAG, beep, "beep", 1, damaged}});
		const int16_t index = index_of(beep);
		// The definition itself is intact, so the sound still loads. The damage shows when its
		// samples are wanted.
		ASSERT_NE(index, NONE) << d.what;
		EXPECT_FALSE(preload_sound(index)) << d.what;
		EXPECT_NE(log_text().find(std::string("sound beep is damaged (") + d.what + ")"), std::string::npos) << d.what << "\n" << log_text();
		EXPECT_EQ(get_sound_definition_side(index)->headers, nullptr) << d.what;
		reset_error_state();
		// A second attempt would log its reason again, so an unchanged log length shows that the
		// sound was turned away without being read.
		const size_t logged = log_text().size();
		EXPECT_FALSE(preload_sound(index)) << d.what;
		EXPECT_EQ(log_text().size(), logged) << "not tried again: " << d.what;
		end_map();
	}
}

TEST_F(sound_definitions_test, stereo_in_pieces_decodes_as_one_piece_and_an_odd_count_keeps_its_pairs)
{
	test_sound stereo;
	stereo.permutations = {tone_permutation(7, 2)}; // 14 packets
	start_map({sound_tag(beep, stereo)});
	const int16_t index = index_of(beep);
	ASSERT_NE(index, NONE);
	const sampled_sound_header *whole = load(index);
	ASSERT_NE(whole, nullptr);
	// A copy, because the next load frees the block this points into.
	const std::vector<int16_t> one_piece(whole->samples, whole->samples + whole->number_of_samples);
	// Fourteen packets read in twos come out even. In fours and in sixes the last read is short,
	// with two packets left over. The pieces hold whole left and right pairs.
	for (int32_t piece : {2 * IMA_PACKET_SIZE, 4 * IMA_PACKET_SIZE, 6 * IMA_PACKET_SIZE})
	{
		const sampled_sound_header *pieces = load(index, piece);
		ASSERT_NE(pieces, nullptr) << piece;
		EXPECT_EQ(std::vector<int16_t>(pieces->samples, pieces->samples + pieces->number_of_samples), one_piece) << piece;
	}
	end_map();

	// Thirteen packets: six pairs decoded, 64 x 12 values, the assertion logged.
	std::string odd = sound_tag_bytes(stereo);
	// Only the count changes. The fourteenth packet is still in the block, so the size check
	// passes and the odd count reaches the decoder.
	put32(odd, header_offset(1, 0) + 16, 13);
	start_map({{SOUND_DEFINITION_GROUP_TAG, beep, "beep", 1, odd}});
	// Pieces of four packets leave one packet for the last read, and that one has no partner.
	const sampled_sound_header *header = load(index_of(beep), 4 * IMA_PACKET_SIZE);
	ASSERT_NE(header, nullptr) << log_text();
	EXPECT_EQ(header->number_of_samples, 12 * 64);
	EXPECT_EQ(std::vector<int16_t>(header->samples, header->samples + header->number_of_samples),
		std::vector<int16_t>(one_piece.begin(), one_piece.begin() + 12 * 64));
	EXPECT_NE(log_text().find("number_of_ADPCM_samples%2 == 0"), std::string::npos);
}

TEST_F(sound_definitions_test, a_failed_read_leaves_the_undecoded_permutations_silent)
{
	test_sound sound;
	sound.permutations = {tone_permutation(3), tone_permutation(3)};
	start_map({sound_tag(beep, sound)});
	const int16_t index = index_of(beep);
	ASSERT_NE(index, NONE);
	// The file loses the second permutation's packets after the tag was read.
	const std::filesystem::path file = folder / "tags" / foundation_tag_file_names[0];
	// The sound is the one tag in this file and its packets end it, so 68 bytes fewer cost the
	// second permutation two of its three packets. The definition was read at the lookup above and
	// is not affected.
	std::filesystem::resize_file(file, std::filesystem::file_size(file) - 2 * IMA_PACKET_SIZE);
	// Returns null because the read fails, so what was decoded before the failure is examined
	// through the side record.
	const sampled_sound_header *headers = load(index);
	ASSERT_NE(get_sound_definition_side(index)->headers, nullptr) << "the block stays";
	EXPECT_EQ(headers, nullptr);
	EXPECT_NE(log_text().find("couldn't read samples from sound."), std::string::npos) << log_text();
	const sampled_sound_header *kept = get_sound_definition_side(index)->headers;
	EXPECT_EQ(kept[0].number_of_samples, 3 * 64) << "the first was decoded";
	// A count of zero is what keeps a permutation silent that has a header but no decoded samples.
	EXPECT_EQ(kept[1].number_of_samples, 0) << "the second never starts";
}

TEST_F(sound_definitions_test, a_fetched_sound_equals_a_looked_up_one)
{
	test_sound sound;
	sound.subtitles = subtitles;
	sound.permutations = {tone_permutation(2, 1, "a"), tone_permutation(2, 1, "b"), tone_permutation(1, 1, "c")};
	const std::vector<packed_tag> tags = {sound_tag(beep, sound), string_list_tag(subtitles, "x\ry\rz\r")};

	start_map(tags);
	const int16_t looked_up = index_of(beep);
	ASSERT_NE(looked_up, NONE);
	// Copied by value, since the definition belongs to the map that ends below. The permutations
	// lie one after another, so a pointer to the first reaches all three.
	const sound_definition plain = *get_sound_definition(looked_up);
	std::vector<sound_permutation_data> plain_permutations(get_sound_permutation(looked_up, 0), get_sound_permutation(looked_up, 0) + 3);
	end_map();

	start_map(tags);
	const int16_t fetched = fetch_definition_from_tag(get_sound_definitions(), beep);
	ASSERT_NE(fetched, NONE);
	EXPECT_NE(get_definition_flags(get_sound_definitions(), fetched) & _definition_fetched_flag, 0);
	// The lookup has to find the entry that was fetched and not load a second one. It runs before
	// the comparison, so what is compared is the definition as a user of it would get it.
	ASSERT_EQ(index_of(beep), fetched) << log_text();
	// The comparison is byte for byte and so includes the resolved subtitle list index, which
	// therefore has to come out the same in both maps.
	EXPECT_EQ(memcmp(get_sound_definition(fetched), &plain, sizeof(plain)), 0);
	EXPECT_EQ(memcmp(get_sound_permutation(fetched, 0), plain_permutations.data(), 3 * sizeof(sound_permutation_data)), 0);
}

TEST_F(sound_definitions_test, sound_lists_and_ambient_sounds_resolve_their_sounds)
{
	test_sound sound;
	sound.permutations = {silent_permutation(0.01)};
	constexpr tag list = make_tag("list"), ambient = make_tag("ambi"), broken = make_tag("brok");
	// The list mixes a sound that exists, an empty entry and a missing one. The broken ambient
	// sound has its missing sound first and a good one second, so one failure is enough to refuse
	// it.
	start_map({sound_tag(beep, sound), sound_list_tag(list, {beep, NONE_TAG, make_tag("gone")}),
		ambient_sound_tag(ambient, beep, NONE_TAG), ambient_sound_tag(broken, make_tag("gone"), beep)});

	const int16_t list_index = sound_list_tag_to_sound_list_index(list);
	ASSERT_NE(list_index, NONE) << "a missing sound does not fail a list";
	EXPECT_EQ(get_sound_list_sound_index(list_index, 0), index_of(beep));
	EXPECT_EQ(get_sound_list_sound_index(list_index, 1), NONE);
	EXPECT_EQ(get_sound_list_sound_index(list_index, 2), NONE) << "missing";
	// Index 29 is the last slot of the fixed table of 30, so it is in range though the list fills
	// three. The log is searched before index 30 is asked for, because that call writes the very
	// assertion looked for.
	EXPECT_EQ(get_sound_list_sound_index(list_index, 29), NONE) << "past the list's three";
	EXPECT_EQ(log_text().find("sound_index >= 0"), std::string::npos);
	EXPECT_EQ(get_sound_list_sound_index(list_index, 30), NONE);
	EXPECT_NE(log_text().find("assert: sound_index >= 0 && sound_index < MAXIMUM_SOUNDS_PER_SOUND_LIST_DEFINITION"), std::string::npos);

	std::vector<tag> reported;
	// The callback captures nothing, so it collects through the user pointer. The empty entry is
	// passed over, while the missing sound is reported by its tag although it has no index.
	get_sound_list_definitions()->dependencies(get_sound_list_definitions(), list_index,
		[](tag group, tag subgroup, void *user) {
			if (group == SOUND_DEFINITION_GROUP_TAG) static_cast<std::vector<tag> *>(user)->push_back(subgroup);
		},
		&reported);
	EXPECT_EQ(reported, (std::vector<tag>{beep, make_tag("gone")}));

	const int16_t ambient_index = ambient_sound_tag_to_ambient_sound_index(ambient);
	ASSERT_NE(ambient_index, NONE);
	const ambient_sound_definition *definition = get_ambient_sound_definition(ambient_index);
	EXPECT_EQ(definition->sound_indexes[0], index_of(beep));
	EXPECT_EQ(definition->sound_indexes[1], NONE);
	EXPECT_EQ(definition->phase, 0);
	EXPECT_EQ(definition->period, 0);
	EXPECT_EQ(ambient_sound_tag_to_ambient_sound_index(broken), NONE) << "a missing sound fails an ambient sound";
}
