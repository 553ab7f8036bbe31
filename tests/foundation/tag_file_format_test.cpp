/*
 * Checks the tag-file format down to single bytes: checksums, file names, the encoded records,
 * whole monolithic files and local tag files. The monolithic tests build files from tags in
 * memory, read them back, and then patch chosen bytes to see which reading step refuses the
 * damage. Expected offsets are written out as sums that follow the layout: a 128-byte file header,
 * 112 bytes per entry point, 64 per tag header, then the tag data. The pending error, the log and
 * the text language outlast a single call, so tests reset the error between cases and put the
 * language back to roman.
 */
#include "tag_format_test_support.h"

#include <cstring>

#include "tag_groups.h"
#include "text_characters.h"

namespace fs = std::filesystem;

namespace {

// Runs one buffer through a fresh checksum and returns the running value as it is, without a final
// complement. crc_new sets the value and also hands back its address, which lets the calls nest.
uint32_t crc_of(const void *data, int32_t size)
{
	uint32_t crc;
	crc_checksum_buffer(crc_new(&crc), data, size);
	return crc;
}

// ---------------------------------------------------------------- checksums

TEST(crc_krel, known_value_and_no_final_complement)
{
	EXPECT_EQ(crc_of("abc", 3), 0xCADBBE3Du);
	EXPECT_EQ(~crc_of("abc", 3), 0x352441C2u); // the standard CRC-32
	uint32_t crc;
	crc_new(&crc);
	EXPECT_EQ(crc, CRC_NEW);
	crc_checksum_buffer(&crc, "", 0);
	EXPECT_EQ(crc, CRC_NEW);
}

TEST(crc_krel, running_value_carries_across_pieces)
{
	std::string data(100000, 0);
	// The index / 251 term shifts the pattern as it goes; index * 7 alone would repeat every 256
	// bytes and could hide pieces taken from the wrong place.
	for (size_t index = 0; index < data.size(); ++index) data[index] = char(index * 7 + index / 251);
	uint32_t pieces;
	crc_new(&pieces);
	// 777 doesn't divide 100000, so after 128 full pieces a last one of 544 bytes is left, and the
	// pieces start at changing alignments.
	for (size_t offset = 0; offset < data.size(); offset += 777)
	{
		size_t piece = std::min<size_t>(777, data.size() - offset);
		crc_checksum_buffer(&pieces, data.data() + offset, int32_t(piece));
	}
	EXPECT_EQ(pieces, crc_of(data.data(), int32_t(data.size())));
}

// Both CRC forms against the definition, bit by bit, at every length up to
// a few hundred bytes and every start alignment (zlib works in words).
TEST(crc_krel, both_forms_match_the_bitwise_definition)
{
	// The low bit goes first: each byte is folded into the bottom of the value, and a 1 shifted
	// out brings in the polynomial. The result isn't complemented, so it compares directly with
	// crc_of and, after ~, with calculate_data_crc.
	auto bitwise = [](const uint8_t *bytes, size_t size) {
		uint32_t value = CRC_NEW;
		for (size_t index = 0; index < size; ++index)
		{
			value ^= bytes[index];
			for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ CRC32_POLYNOMIAL : value >> 1;
		}
		return value;
	};
	std::vector<uint8_t> data(70000);
	for (size_t index = 0; index < data.size(); ++index) data[index] = uint8_t(index * 2654435761u >> 11);
	std::vector<size_t> sizes;
	for (size_t size = 0; size <= 300; ++size) sizes.push_back(size);
	sizes.push_back(4096);
	// Eight bytes short of the buffer leaves room for the largest start: 7 + 69992 ends at 69999,
	// still inside the 70000 bytes.
	sizes.push_back(data.size() - 8);
	for (size_t start = 0; start < 8; ++start)
		for (size_t size : sizes)
		{
			const uint8_t *bytes = data.data() + start;
			const uint32_t expected = bitwise(bytes, size);
			EXPECT_EQ(crc_of(bytes, int32_t(size)), expected) << start << " " << size;
			EXPECT_EQ(calculate_data_crc(bytes, int32_t(size)), ~expected) << start << " " << size;
		}
	// Nothing to read leaves either form at its start.
	EXPECT_EQ(crc_of(nullptr, 0), CRC_NEW);
	// A null pointer or a negative size counts as no data and gives 0, even when the other
	// argument looks usable.
	EXPECT_EQ(calculate_data_crc(nullptr, 5), 0u);
	EXPECT_EQ(calculate_data_crc(data.data(), -1), 0u);
}

// ---------------------------------------------------------------- names

struct name_case
{
	int16_t language;
	std::string name;
	std::string fixed;
	// The expected return value, which isn't the same as whether the text differs. Trimming
	// trailing dots and spaces reports false; replacing a character or cutting at 31 bytes reports
	// true.
	bool changed;
};

TEST(fix_tag_file_name, cases)
{
	const std::string thirty_one(31, 'x');
	// Length is counted in bytes, but cuts fall between characters. In Japanese, 30 letters and a
	// two-byte character make 32 bytes, so the whole pair goes and 30 remain; with 29 letters the
	// total is 31 and nothing is cut. The bytes 81 5c are one character in Japanese, while in
	// roman the second is a backslash and is replaced.
	const name_case cases[] = {
		{_language_roman, "plain name", "plain name", false},
		{_language_roman, "a\\b/c|d\"e<f>g*h?i:j", "a_b_c_d_e_f_g_h_i_j", true},
		{_language_roman, "bar then letter |b", "bar then letter _b", true}, // not a style code in a name
		{_language_roman, thirty_one, thirty_one, false},
		{_language_roman, thirty_one + "y", thirty_one, true},
		{_language_roman, "ends in dots. . .", "ends in dots", false},
		{_language_roman, "a/b. ", "a_b", true},
		{_language_roman, "\x81\x5c", "\x81_", true},
		{_language_japanese, "\x81\x5c", "\x81\x5c", false}, // one character, no backslash in it
		{_language_japanese, std::string(30, 'x') + "\x82\xa0", std::string(30, 'x'), true}, // never split
		{_language_japanese, std::string(29, 'x') + "\x82\xa0", std::string(29, 'x') + "\x82\xa0", false},
		{_language_roman, "", "", false},
	};
	for (const name_case &c : cases)
	{
		// The language decides how bytes pair into characters, so it must be set before each call.
		text_characters_set_language(c.language);
		char buffer[256] = {};
		strcpy(buffer, c.name.c_str());
		EXPECT_EQ(fix_tag_file_name(buffer), c.changed) << c.name;
		EXPECT_EQ(std::string(buffer), c.fixed) << c.name;
	}
	text_characters_set_language(_language_roman);
}

// ---------------------------------------------------------------- records

TEST(tag_file_records, encode_field_by_field_big_endian)
{
	// Zeroing the whole struct also clears the unused tails of the name fields, which the memcmp
	// of complete structs further down compares too.
	tag_file_header header = {};
	header.type = _tag_file_type_plugin;
	header.version = -1;
	strcpy(header.name, "name");
	strcpy(header.url, "url");
	header.entry_point_count = 2;
	// Values with different bytes, such as 0x1234, show a swapped byte order that a small or
	// repeating value could hide.
	header.tag_count = 0x1234;
	header.checksum = 0xA1B2C3D4u;
	header.flags = 1;
	header.size = 0x01020304;
	header.header_checksum = 0x55667788u;
	header.signature = TAG_FILE_HEADER_SIGNATURE;
	uint8_t bytes[TAG_FILE_HEADER_SIZE];
	tag_file_header_encode(&header, bytes);
	EXPECT_EQ(load_be16(bytes + 0), 1);
	EXPECT_EQ(load_be16(bytes + 2), 0xffff);
	EXPECT_EQ(memcmp(bytes + 4, "name\0", 5), 0);
	EXPECT_EQ(memcmp(bytes + 36, "url\0", 4), 0);
	EXPECT_EQ(load_be16(bytes + 100), 2);
	EXPECT_EQ(load_be16(bytes + 102), 0x1234);
	EXPECT_EQ(load_be32(bytes + 104), 0xA1B2C3D4u);
	EXPECT_EQ(load_be32(bytes + 112), 0x01020304u);
	EXPECT_EQ(load_be32(bytes + 116), 0x55667788u);
	EXPECT_EQ(memcmp(bytes + 124, "dng2", 4), 0);
	// Left uninitialised on purpose of the comparison: decode itself has to fill the fields and
	// the name tails for the structs to match.
	tag_file_header decoded;
	tag_file_header_decode(bytes, &decoded);
	EXPECT_EQ(memcmp(&decoded, &header, sizeof(header)), 0);

	// Name fields that fill their bytes come back terminated.
	memset(bytes + 4, 'n', 32);
	memset(bytes + 36, 'u', 64);
	tag_file_header_decode(bytes, &decoded);
	EXPECT_EQ(std::string(decoded.name), std::string(31, 'n'));
	EXPECT_EQ(std::string(decoded.url), std::string(63, 'u'));

	tag_header tag = {};
	tag.identifier = -2;
	tag.flags = 1;
	tag.type = _tag_file_type_patch;
	strcpy(tag.name, "tag");
	tag.group_tag = make_tag("stli");
	tag.subgroup_tag = make_tag("abcd");
	tag.offset = 0x100;
	tag.size = 0x200;
	tag.user_data = 0xdeadbeefu;
	tag.version = 3;
	tag.foundation_tag_file_index = -1;
	tag.owner_index = 4;
	tag.signature = TAG_HEADER_SIGNATURE;
	uint8_t tag_bytes[TAG_HEADER_SIZE];
	tag_header_encode(&tag, tag_bytes);
	EXPECT_EQ(memcmp(tag_bytes + 36, "stliabcd", 8), 0);
	EXPECT_EQ(load_be32(tag_bytes + 44), 0x100u);
	EXPECT_EQ(load_be32(tag_bytes + 52), 0xdeadbeefu);
	// The foundation index is stored as one signed byte, so -1 becomes 0xff.
	EXPECT_EQ(tag_bytes[58], 0xff);
	EXPECT_EQ(memcmp(tag_bytes + 60, "vae2", 4), 0);
	tag_header decoded_tag;
	tag_header_decode(tag_bytes, &decoded_tag);
	EXPECT_EQ(memcmp(&decoded_tag, &tag, sizeof(tag)), 0);
}

TEST(tag_file_records, block_extents_do_not_wrap)
{
	// The largest counts and size the fields can hold. The entry points alone take 32767 * 112 =
	// 3669904 bytes, so the tag headers start at 3670032, far beyond what 16-bit arithmetic could
	// carry.
	tag_file_header header = {};
	header.entry_point_count = 32767;
	header.tag_count = 32767;
	header.size = INT32_MAX;
	int64_t offset, size;
	ASSERT_TRUE(tag_file_block_size_and_offset(&header, _tag_file_block_tag_headers, &offset, &size));
	EXPECT_EQ(offset, 128 + int64_t(32767) * 112);
	EXPECT_EQ(size, int64_t(32767) * 64);
	ASSERT_TRUE(tag_file_block_size_and_offset(&header, _tag_file_block_tag_data, &offset, &size));
	// 176 is one entry point plus one tag header, 112 + 64. The data start at 5767120 and take
	// whatever is left of the header's size.
	EXPECT_EQ(offset, 128 + int64_t(32767) * 176);
	EXPECT_EQ(size, int64_t(INT32_MAX) - offset);
	// The number of blocks is one past the last valid block and must be refused.
	EXPECT_FALSE(tag_file_block_size_and_offset(&header, NUMBER_OF_TAG_FILE_BLOCKS, &offset, &size));
}

// ---------------------------------------------------------------- monolithic files

class monolithic_file_test : public tag_format_test
{
protected:
	// A plugin of three tags (a map, its string list, a preference that
	// must be left out) written by the writer.
	fs::path write_sample(const char *file_name = "sample plugin")
	{
		// Four tags go in and three come out, because the writer drops the preference. Indexes
		// into this vector therefore run one ahead of the file's tag headers after the first.
		tags.clear();
		tags.push_back(make_memory_tag("mesh", "map1", "first map", "mesh data"));
		tags.back().printed_name = "The First Map\r\nsecond line";
		tags.back().header.user_data = 0x11223344u;
		tags.push_back(make_memory_tag("pref", "pre1", "a preference", "local only"));
		tags.push_back(make_memory_tag("stli", "str1", "strings", std::string(600000, 's'))); // more than one copy piece
		// A map without data checks that a size of 0 is valid both for the tag and for its entry
		// point.
		tags.push_back(make_memory_tag("mesh", "map2", "second map", ""));
		fs::path path = folder / file_name;
		file_reference reference = absolute_reference(path);
		monolithic_file_tag_source source = memory_tag_source(&tags);
		// This is an EXPECT because googletest's ASSERT macros can't be used in a function that
		// returns a value.
		EXPECT_TRUE(build_monolithic_file(&reference, _tag_file_type_plugin, -1, nullptr, "http://example.invalid/", &source, int32_t(tags.size())));
		return path;
	}

	bool open_path(const fs::path &path, tag_file_header *header)
	{
		file_reference reference = absolute_reference(path);
		return open_monolithic_file(&reference, header);
	}

	bool read_headers(const fs::path &path, std::vector<tag_header> *headers)
	{
		file_reference reference = absolute_reference(path);
		tag_file_header header;
		if (!open_monolithic_file(&reference, &header)) return false;
		// The reader fills an array supplied by its caller, so the array has to be sized from the
		// opened header first.
		headers->resize(size_t(header.tag_count));
		return read_monolithic_file_tag_headers(&reference, &header, headers->data());
	}

	// Kept after write_sample returns, so tests can compare the file's contents with the source
	// data.
	std::vector<memory_tag> tags;
};

TEST_F(monolithic_file_test, writer_and_reader_agree)
{
	fs::path path = write_sample();
	const std::string bytes = read_file(path);

	tag_file_header header;
	ASSERT_TRUE(open_path(path, &header));
	EXPECT_EQ(header.type, _tag_file_type_plugin);
	EXPECT_EQ(header.version, -1);
	EXPECT_STREQ(header.name, "sample plugin");
	EXPECT_STREQ(header.url, "http://example.invalid/");
	EXPECT_EQ(header.entry_point_count, 2);
	EXPECT_EQ(header.tag_count, 3);
	EXPECT_EQ(header.size, int32_t(bytes.size()));
	EXPECT_EQ(header.flags, uint32_t(_tag_file_is_game_critical_flag)); // 'mesh' is game-critical

	// The data checksum covers the tags' data in header order.
	const std::string all_data = "mesh data" + std::string(600000, 's');
	EXPECT_EQ(header.checksum, crc_of(all_data.data(), int32_t(all_data.size())));
	// The header checksum covers the 128 bytes with its own field zero.
	std::string first = bytes.substr(0, 128);
	uint32_t stored = load_be32(first.data() + 116);
	memset(first.data() + 116, 0, 4);
	EXPECT_EQ(stored, crc_of(first.data(), 128));

	std::vector<tag_header> headers;
	ASSERT_TRUE(read_headers(path, &headers));
	ASSERT_EQ(headers.size(), 3u);
	// 128 + 224 + 192 = 544. The first map's 9 bytes start there, which puts the string list at
	// 553.
	const int64_t data_start = 128 + 2 * 112 + 3 * 64;
	EXPECT_EQ(headers[0].offset, data_start);
	EXPECT_EQ(headers[1].group_tag, make_tag("stli"));
	EXPECT_EQ(headers[1].offset, data_start + 9);
	EXPECT_EQ(headers[2].size, 0);
	for (const tag_header &tag : headers)
	{
		EXPECT_EQ(tag.type, _tag_file_type_plugin);
		// Finds the source tag by subgroup, since positions differ: the dropped preference at
		// index 1 makes the file's second and third tags indexes 2 and 3 in the vector.
		EXPECT_EQ(bytes.substr(size_t(tag.offset), size_t(tag.size)), tags[tag.subgroup_tag == make_tag("str1") ? 2 : tag.subgroup_tag == make_tag("map1") ? 0 : 3].data);
	}

	file_reference reference = absolute_reference(path);
	std::vector<tag_file_entry_point> entry_points(2);
	ASSERT_TRUE(read_monolithic_file_entry_points(&reference, &header, entry_points.data()));
	EXPECT_EQ(entry_points[0].subgroup_tag, make_tag("map1"));
	EXPECT_EQ(entry_points[0].user_data, 0x11223344u);
	EXPECT_STREQ(entry_points[0].name, "first map");
	EXPECT_STREQ(entry_points[0].printed_name, "The First Map");
	EXPECT_STREQ(entry_points[1].printed_name, "second map"); // no printed name: the tag's name
	EXPECT_EQ(get_pending_error(), _error_none);
}

TEST_F(monolithic_file_test, the_file_name_decides_the_name)
{
	std::vector<memory_tag> one = {make_memory_tag("stli", "str1", "strings", "abc")};
	monolithic_file_tag_source one_source = memory_tag_source(&one);
	file_reference named = absolute_reference(folder / "on disk");
	ASSERT_TRUE(build_monolithic_file(&named, _tag_file_type_patch, 2, "in the header", nullptr, &one_source, 1));
	// The given name really is stored, 13 characters and a terminator from byte 4 on. Opening the
	// file then replaces it with the name on disk.
	EXPECT_EQ(read_file(folder / "on disk").substr(4, 14), std::string("in the header\0", 14));
	tag_file_header named_header;
	ASSERT_TRUE(open_path(folder / "on disk", &named_header));
	EXPECT_STREQ(named_header.name, "on disk");

	fs::path path = write_sample();
	// Trailing dots and spaces are trimmed without the name counting as bad, so this file opens as
	// \"renamed\".
	fs::rename(path, folder / "renamed. .");
	tag_file_header header;
	ASSERT_TRUE(open_path(folder / "renamed. .", &header));
	EXPECT_STREQ(header.name, "renamed");

	// 32 letters are one more than a name can hold. Such a name is refused rather than shortened,
	// as is the colon below.
	fs::copy_file(folder / "renamed. .", folder / std::string(32, 'n'));
	EXPECT_FALSE(open_path(folder / std::string(32, 'n'), &header));
	EXPECT_EQ(get_pending_error(), _error_data_corrupted);
	EXPECT_NE(log_text().find("has a bad name"), std::string::npos);
	reset_error_state();

	fs::copy_file(folder / "renamed. .", folder / "with:colon");
	EXPECT_FALSE(open_path(folder / "with:colon", &header));
	EXPECT_EQ(get_pending_error(), _error_data_corrupted);
}

TEST_F(monolithic_file_test, wrong_header_checksum_still_loads)
{
	fs::path path = write_sample();
	std::string bytes = read_file(path);
	// Byte 117 lies within the header checksum at 116 to 119, and an XOR with a nonzero value is
	// sure to change it. The tag headers must still load despite the mismatch.
	bytes[117] ^= 0x5a;
	write_file(path, bytes);
	std::vector<tag_header> headers;
	EXPECT_TRUE(read_headers(path, &headers));
}

// One kind of damage: how to make it, and whether the header (open) or the
// tag headers refuse it, with error 10 or silently.
struct damage_case
{
	const char *what;
	// Edits a copy of the good file in place and may change its length. The lambdas capture
	// nothing, which is what lets them convert to this plain function pointer.
	void (*damage)(std::string &bytes);
	// When false, opening must succeed and the refusal must come from reading the tag headers.
	bool header_refuses;
	bool records_error;
};

void put16(std::string &bytes, size_t offset, uint16_t value) { store_be16(bytes.data() + offset, value); }
void put32(std::string &bytes, size_t offset, uint32_t value) { store_be32(bytes.data() + offset, value); }
// The n-th tag header of the sample (two entry points).
size_t tag_at(int n) { return 128 + 2 * 112 + size_t(n) * 64; }

// The numbers lean on the sample's 600553 bytes. 31999 tag headers would end at 2048288, well past
// the file. The string list starts at 553, so a size of 600001 ends one byte too far. 0x7fffffff
// twice adds up to 0xfffffffe, which is -2 as a signed 32-bit value and would slip under an end
// check that isn't done in wider arithmetic.
const damage_case damage_cases[] = {
	{"shorter than a header", [](std::string &b) { b.resize(100); }, true, true},
	{"a byte more than its size", [](std::string &b) { b.push_back(0); }, true, false},
	{"a byte less than its size", [](std::string &b) { b.pop_back(); }, true, false},
	{"wrong signature", [](std::string &b) { b[124] = 'x'; }, true, false},
	{"negative tag count", [](std::string &b) { put16(b, 102, 0xffff); }, true, false},
	{"32000 tags", [](std::string &b) { put16(b, 102, 32000); }, true, false},
	{"size not above the tag headers", [](std::string &b) { put16(b, 102, 31999); }, true, false},
	{"negative entry point count", [](std::string &b) { put16(b, 100, 0x8000); }, true, false},
	{"entry points beyond the file", [](std::string &b) { put16(b, 100, 30000); }, true, false},
	{"negative tag size", [](std::string &b) { put32(b, tag_at(0) + 48, 0xffffffffu); }, false, true},
	{"tag data inside the tag headers", [](std::string &b) { put32(b, tag_at(1) + 44, uint32_t(tag_at(1))); }, false, true},
	{"tag data past the end", [](std::string &b) { put32(b, tag_at(1) + 48, 600001); }, false, true},
	{"offset and size that wrap in 32 bits", [](std::string &b) { put32(b, tag_at(1) + 44, 0x7fffffffu); put32(b, tag_at(1) + 48, 0x7fffffffu); }, false, true},
	{"wrong tag signature", [](std::string &b) { b[tag_at(2) + 63] = 'x'; }, false, true},
	{"tag name with a slash", [](std::string &b) { b[tag_at(0) + 4] = '/'; }, false, true},
	{"tag name without terminator", [](std::string &b) { memset(b.data() + tag_at(0) + 4, 'n', 32); }, false, true},
};

TEST_F(monolithic_file_test, damaged_files_are_refused)
{
	const std::string good = read_file(write_sample());
	for (const damage_case &c : damage_cases)
	{
		SCOPED_TRACE(c.what);
		reset_error_state();
		std::string bytes = good;
		c.damage(bytes);
		const fs::path path = folder / "damaged";
		write_file(path, bytes);
		// Each case uses the same path, so the search must start after the earlier log text or an
		// old line would satisfy it.
		const size_t logged = log_text().size();

		tag_file_header header;
		const bool opened = open_path(path, &header);
		EXPECT_EQ(opened, !c.header_refuses);
		if (opened)
		{
			std::vector<tag_header> headers(size_t(header.tag_count));
			file_reference reference = absolute_reference(path);
			EXPECT_FALSE(read_monolithic_file_tag_headers(&reference, &header, headers.data()));
		}
		EXPECT_EQ(get_pending_error(), c.records_error ? _error_data_corrupted : _error_none);
		// Whatever refused it, the log names the file.
		EXPECT_NE(log_text().substr(logged).find("'" + path.string() + "'"), std::string::npos) << log_text().substr(logged);
	}
	EXPECT_NE(log_text().find("found an invalid tag in the monolithic file"), std::string::npos);
	EXPECT_NE(log_text().find("has no header"), std::string::npos);
	// This line comes from the case that drops one byte: the size field still holds the old length
	// while the file is one shorter.
	EXPECT_NE(log_text().find("refused the monolithic file '" + (folder / "damaged").string() + "': its size field says " + std::to_string(good.size()) + " bytes, the file holds "
						   + std::to_string(good.size() - 1) + "\n"),
		std::string::npos) << log_text();

	// A file that cannot be opened is named with the system's reason.
	fs::create_directory(folder / "a folder");
	// Opening fails for both paths below before a header is read, and the log must carry the
	// system's own error text.
	tag_file_header header;
	EXPECT_FALSE(open_path(folder / "a folder", &header));
	EXPECT_FALSE(open_path(folder / "missing", &header));
	EXPECT_NE(log_text().find("refused the monolithic file '" + (folder / "a folder").string() + "': can't open it (Is a directory)\n"),
		std::string::npos) << log_text();
	EXPECT_NE(log_text().find("refused the monolithic file '" + (folder / "missing").string() + "': can't open it (No such file or directory)\n"),
		std::string::npos) << log_text();
}

TEST_F(monolithic_file_test, tag_count_limit)
{
	tags.assign(MAXIMUM_TAG_FILE_TAG_COUNT, make_memory_tag("text", "    ", "t", ""));
	// Tags of one group need different subgroups to be told apart, so the index serves as one.
	for (size_t index = 0; index < tags.size(); ++index) tags[index].header.subgroup_tag = uint32_t(index);
	// One byte of data is needed because the reader refuses a file whose size isn't above the end
	// of its tag headers. The header's size was made from empty data, so it is set along with it.
	tags[0].data = "x";
	tags[0].header.size = 1;
	file_reference reference = absolute_reference(folder / "full");
	monolithic_file_tag_source source = memory_tag_source(&tags);
	ASSERT_TRUE(build_monolithic_file(&reference, _tag_file_type_patch, 2, nullptr, nullptr, &source, int32_t(tags.size())));
	std::vector<tag_header> headers;
	EXPECT_TRUE(read_headers(folder / "full", &headers));
	EXPECT_EQ(headers.size(), size_t(MAXIMUM_TAG_FILE_TAG_COUNT));

	// The writer refuses to make a file the reader would refuse.
	tags.push_back(make_memory_tag("text", "last", "t", ""));
	file_reference too_many = absolute_reference(folder / "too many");
	EXPECT_FALSE(build_monolithic_file(&too_many, _tag_file_type_patch, 2, nullptr, nullptr, &source, int32_t(tags.size())));
	EXPECT_FALSE(fs::exists(folder / "too many"));
}

TEST_F(monolithic_file_test, failed_writes_leave_no_file)
{
	tags.push_back(make_memory_tag("stli", "str1", "strings", "abc"));
	monolithic_file_tag_source source = memory_tag_source(&tags);
	// The data can't be read although the tag itself is fine, so the writer fails partway and must
	// not leave a partial file behind.
	source.read_data = [](void *, int32_t, int32_t, int32_t, void *) { return false; };
	file_reference reference = absolute_reference(folder / "unreadable source");
	EXPECT_FALSE(build_monolithic_file(&reference, _tag_file_type_plugin, -1, nullptr, nullptr, &source, 1));
	EXPECT_FALSE(fs::exists(folder / "unreadable source"));

	// A fresh source brings back the working read_data, so the missing folder is the only reason
	// left for this build to fail.
	source = memory_tag_source(&tags);
	file_reference nowhere = absolute_reference(folder / "no such folder" / "file");
	EXPECT_FALSE(build_monolithic_file(&nowhere, _tag_file_type_plugin, -1, nullptr, nullptr, &source, 1));
	EXPECT_EQ(get_pending_error(), _error_file_system_write);
	EXPECT_NE(log_text().find("couldn't create and open new monolithic file"), std::string::npos);
}

TEST_F(monolithic_file_test, block_readers_check_the_counts_they_are_given)
{
	const fs::path path = write_sample();
	tag_file_header header;
	ASSERT_TRUE(open_path(path, &header));
	file_reference reference = absolute_reference(path);

	// Counts that passed no header check: the blocks would lie beyond the file.
	struct forged_case
	{
		const char *what;
		int16_t entry_point_count, tag_count;
	};
	const forged_case cases[] = {
		{"tag headers beyond the file", 2, 31999},
		{"entry points beyond the file", 32767, 3},
		{"negative tag count", 2, -1},
		{"negative entry point count", -1, 3},
	};
	for (const forged_case &c : cases)
	{
		SCOPED_TRACE(c.what);
		reset_error_state();
		// Only the copy in memory is changed and the file stays good, so a refusal has to come
		// from the readers' own check of the counts.
		tag_file_header forged = header;
		forged.entry_point_count = c.entry_point_count;
		forged.tag_count = c.tag_count;
		// Sized by the forged count, so that a reader which wrongly accepted it would still have
		// room. A negative count becomes 0, since as a size_t it would be enormous.
		std::vector<tag_header> headers(size_t(c.tag_count > 0 ? c.tag_count : 0));
		std::vector<tag_file_entry_point> entry_points(size_t(c.entry_point_count > 0 ? c.entry_point_count : 0));
		// The tag headers lie behind the entry points, so both counts decide whether they fit. The
		// entry points need only their own count in range and no negative one: with 2 and 31999
		// they still read, while the tag headers fail.
		const bool headers_fit = c.tag_count >= 0 && c.entry_point_count >= 0 && c.tag_count <= 3 && c.entry_point_count <= 2;
		const bool entry_points_fit = c.tag_count >= 0 && c.entry_point_count >= 0 && c.entry_point_count <= 2;
		EXPECT_EQ(read_monolithic_file_tag_headers(&reference, &forged, headers.data()), headers_fit);
		EXPECT_EQ(read_monolithic_file_entry_points(&reference, &forged, entry_points.data()), entry_points_fit);
		// Each case fails in at least one reader, and a successful read after it must not clear
		// the error.
		EXPECT_EQ(get_pending_error(), _error_data_corrupted);
	}
}

TEST_F(monolithic_file_test, only_the_cache_advances_the_progress)
{
	tags.assign(80, make_memory_tag("text", "    ", "t", ""));
	for (size_t index = 0; index < tags.size(); ++index) tags[index].header.subgroup_tag = uint32_t(index);
	// Static, so that the lambda can count without a capture and still convert to a function
	// pointer. It keeps its value between builds and is set to 0 before each.
	static int advances;
	monolithic_file_tag_source source = memory_tag_source(&tags);
	source.progress = [](void *) { ++advances; };

	const int16_t types[] = {_tag_file_type_cache, _tag_file_type_plugin};
	// With 80 tags a fortieth is two tags, which makes 40 calls for the cache; the plugin makes
	// none.
	const int expected[] = {40, 0}; // once for each fortieth of the tags
	for (int n = 0; n < 2; ++n)
	{
		advances = 0;
		file_reference reference = absolute_reference(folder / "progress");
		ASSERT_TRUE(build_monolithic_file(&reference, types[n], -1, nullptr, nullptr, &source, int32_t(tags.size())));
		EXPECT_EQ(advances, expected[n]) << "type " << types[n];
	}
}

// ---------------------------------------------------------------- local tag files

TEST_F(tag_format_test, local_tag_files)
{
	memory_tag tag = make_memory_tag("text", "note", "ignored name", "hello");
	tag.header.foundation_tag_file_index = -1;
	tag.header.size = 999; // not trusted
	const std::string long_name(40, 'f');
	// The name is 40 letters long, so reading has to cut it to 31. The name given in the tag
	// header plays no part.
	file_reference reference = absolute_reference(folder / long_name);
	ASSERT_TRUE(write_local_tag_file(&reference, &tag.header, tag.data.data(), int32_t(tag.data.size())));
	const std::string bytes = read_file(folder / long_name);
	ASSERT_EQ(bytes.size(), 64u + 5u);
	EXPECT_EQ(bytes.substr(64), "hello");

	tag_header header;
	EXPECT_TRUE(read_local_tag_file_header(&reference, make_tag("text"), &header));
	// The size comes from the file's length, 69 bytes less the 64 of the header, and not from the
	// 999 set above.
	EXPECT_EQ(header.size, 5);
	EXPECT_EQ(std::string(header.name), std::string(31, 'f'));
	EXPECT_EQ(header.offset, 64);
	EXPECT_EQ(header.owner_index, -1);
	EXPECT_FALSE(read_local_tag_file_header(&reference, make_tag("stli"), &header)); // another group's folder

	struct local_damage
	{
		const char *what;
		size_t offset;
		std::string bytes;
	};
	// Each case breaks one rule for a local file: data at 64, owner and foundation index both -1,
	// a local type and the right signature. Strings with a zero byte give their length, as they
	// would otherwise end at that byte.
	const local_damage cases[] = {
		{"offset 128", 44, std::string("\0\0\0\x80", 4)},
		{"owner index set", 59, std::string("\0", 1)},
		{"foundation index 5", 58, std::string("\x05", 1)},
		{"type plugin", 3, std::string("\x01", 1)},
		{"signature", 60, "xxxx"},
	};
	for (const local_damage &c : cases)
	{
		std::string damaged = bytes;
		// The replacement is as long as what it replaces, so the file's length stays right and
		// only the field can cause the refusal.
		damaged.replace(c.offset, c.bytes.size(), c.bytes);
		write_file(folder / "damaged", damaged);
		file_reference damaged_reference = absolute_reference(folder / "damaged");
		EXPECT_FALSE(read_local_tag_file_header(&damaged_reference, make_tag("text"), &header)) << c.what;
	}
	// One byte less than a full header.
	write_file(folder / "short", bytes.substr(0, 63));
	file_reference short_reference = absolute_reference(folder / "short");
	EXPECT_FALSE(read_local_tag_file_header(&short_reference, make_tag("text"), &header));
}

TEST_F(tag_format_test, local_tag_names_are_cut_between_characters)
{
	memory_tag tag = make_memory_tag("text", "note", "ignored", "x");
	tag.header.foundation_tag_file_index = -1;
	// A pair at bytes 31 and 32 of the file's name goes whole.
	const std::string long_name = std::string(30, 'j') + "\x82\xa0" + "tail";
	file_reference reference = absolute_reference(folder / long_name);
	ASSERT_TRUE(write_local_tag_file(&reference, &tag.header, tag.data.data(), int32_t(tag.data.size())));

	text_characters_set_language(_language_japanese);
	tag_header header;
	const bool read = read_local_tag_file_header(&reference, make_tag("text"), &header);
	// The result was saved so that roman is restored before the ASSERT, which may leave the test.
	text_characters_set_language(_language_roman);
	ASSERT_TRUE(read);
	EXPECT_EQ(std::string(header.name), std::string(30, 'j'));

	// The same file now gives 31 bytes including half of the pair, because the cut is made on
	// reading, by the language set at that moment.
	ASSERT_TRUE(read_local_tag_file_header(&reference, make_tag("text"), &header)); // roman: two characters
	EXPECT_EQ(std::string(header.name), std::string(30, 'j') + "\x82");
}

} // namespace
