/*
 * Checks the C-style helpers of the foundation against fixed expectations: memory, bounded
 * strings, four-character tags, byte swapping, checksums, sorting, machine queries, message boxes
 * and timer threads. Plain cases call a helper and compare the result, often with a guard byte to
 * show an overrun. Tests built on logged_test provoke a fault and then read the log, since a
 * faulty call is reported and returns to its caller. Callbacks without a context argument reach
 * their data through file-level or static variables, which must be set before the call that uses
 * them. Tests that change the working directory, PATH or the cursor procedure put them back,
 * because that state is shared by the whole process.
 */
#include <gtest/gtest.h>

#include "core_test_support.h"
#include "cseries.h"
#include "errors.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <random>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace
{

// ---------------------------------------------------------------- memory

TEST(cseries_memory, realloc_pointer_follows_each_case)
{
	// Null with size 0 allocates nothing, so there is nothing to release afterwards.
	EXPECT_EQ(realloc_pointer(nullptr, 0), nullptr);

	char *block = static_cast<char *>(realloc_pointer(nullptr, 4));
	ASSERT_NE(block, nullptr);
	// Four bytes take in the terminator, so the string comparison after the block grows also
	// proves that the old contents came along.
	memcpy(block, "abc", 4);
	// Growing may move the block, so the result has to replace the old pointer.
	block = static_cast<char *>(realloc_pointer(block, 4096));
	ASSERT_NE(block, nullptr);
	EXPECT_STREQ(block, "abc");
	EXPECT_EQ(realloc_pointer(block, 0), nullptr); // returned; ASan reports a leak otherwise
}

TEST(cseries_memory, zeroed_blocks_copies_and_clearing)
{
	unsigned char *zeroed = static_cast<unsigned char *>(new_pointer_z(64));
	ASSERT_NE(zeroed, nullptr);
	EXPECT_TRUE(std::all_of(zeroed, zeroed + 64, [](unsigned char c) { return c == 0; }));
	// The caller's own variable is set to null, which is what makes the second call below
	// harmless.
	free_and_clear(zeroed);
	EXPECT_EQ(zeroed, nullptr);
	free_and_clear(zeroed); // none is accepted
	dispose_pointer(nullptr);

	EXPECT_EQ(cstrdup(nullptr), nullptr);
	char *copy = cstrdup("tag name");
	ASSERT_NE(copy, nullptr);
	EXPECT_STREQ(copy, "tag name");
	dispose_pointer(copy);
}

// ---------------------------------------------------------------- strings

TEST(cseries_strings, csprintf_cuts_long_output_to_254_characters)
{
	// 300 characters are more than the limit, so exactly 254 of them and a terminator are kept.
	std::string long_text(300, 'x');
	char *result = csprintf(temporary, "%s", long_text.c_str());
	EXPECT_EQ(result, temporary);
	EXPECT_EQ(std::string(temporary), std::string(254, 'x'));
}

TEST(cseries_strings, sprintfcat_never_writes_past_its_buffer)
{
	// One guard byte after an 8-byte buffer shows any overrun.
	char storage[9];
	// The whole array is filled first, so storage[8] holds a known value that an overrun would
	// change.
	memset(storage, '#', sizeof(storage));
	strcpy(storage, "abc");
	// Of 8 bytes, 3 hold "abc" and 1 is kept for the terminator, which leaves 4. The result is the
	// number of characters really added, 4, not the 8 that were asked for.
	EXPECT_EQ(sprintfcat(storage, 8, "%s", "defghijk"), 4);
	EXPECT_STREQ(storage, "abcdefg");
	EXPECT_EQ(storage[8], '#');

	// Full: nothing more fits.
	EXPECT_EQ(sprintfcat(storage, 8, "%d", 5), 0);
	EXPECT_STREQ(storage, "abcdefg");

	char roomy[32] = "count: ";
	// The result counts only the appended "3/40", not the 7 characters that were there before.
	EXPECT_EQ(sprintfcat(roomy, sizeof(roomy), "%d/%d", 3, 40), 4);
	EXPECT_STREQ(roomy, "count: 3/40");

	// No terminator within the size: refused rather than read past.
	char unterminated[4] = {'a', 'b', 'c', 'd'};
	EXPECT_EQ(sprintfcat(unterminated, sizeof(unterminated), "x"), 0);
	EXPECT_EQ(memcmp(unterminated, "abcd", 4), 0);
}

TEST(cseries_strings, bounded_copies_and_lengths)
{
	// The size includes the terminator: "mesh" into 4 bytes keeps "mes", and into 1 byte keeps
	// only the terminator.
	struct
	{
		const char *source;
		size_t size;
		const char *expected;
	} copies[] = {{"mesh", 10, "mesh"}, {"mesh", 4, "mes"}, {"mesh", 1, ""}, {"", 5, ""}};
	for (const auto &c : copies)
	{
		char destination[16];
		memset(destination, '#', sizeof(destination));
		// The result is the full source length whatever was copied, so a caller detects a cut by a
		// result not less than the size.
		EXPECT_EQ(strlcpy(destination, c.source, c.size), strlen(c.source));
		EXPECT_STREQ(destination, c.expected) << c.source << " into " << c.size;
		// The byte just past the given size must keep its fill. The largest size here is 10, so
		// the index stays inside the 16 bytes.
		EXPECT_EQ(destination[c.size], '#');
	}
	char untouched[2] = {'#', '#'};
	// With size 0 there is no room even for a terminator: nothing is written, yet the source
	// length is still returned.
	EXPECT_EQ(strlcpy(untouched, "abc", 0), 3u);
	EXPECT_EQ(untouched[0], '#');

	EXPECT_EQ(mstrnlen("plugins", 100), 7);
	EXPECT_EQ(mstrnlen("plugins", 3), 3);
	EXPECT_EQ(mstrnlen("plugins", 0), 0);
	// A negative limit counts as 0 instead of turning into a huge unsigned one.
	EXPECT_EQ(mstrnlen("plugins", -5), 0);
}

TEST(cseries_strings, case_mappings_and_length_prefixed_strings)
{
	// This is an array and not a pointer to a literal because the mappings change the text in
	// place. Each expectation builds on the result of the call before it.
	char text[] = "Local Tags";
	EXPECT_STREQ(strupr(text), "LOCAL TAGS");
	EXPECT_STREQ(strlwr(text), "local tags");
	EXPECT_STREQ(strnupr(text, 3), "LOCal tags");
	// A negative count changes nothing, and in the next line a count beyond the text stops at its
	// terminator.
	EXPECT_STREQ(strnlwr(text, -1), "LOCal tags");
	EXPECT_STREQ(strnlwr(text, 100), "local tags");

	EXPECT_EQ(strcasecmp("Plugin", "pLUGIN"), 0);
	// Case is folded before comparing. By raw bytes 'a' (97) would come after 'B' (66) and the
	// sign would be the opposite.
	EXPECT_LT(strcasecmp("apple", "Banana"), 0);
	// Only 4 characters are compared, so the differing fifth ones do not count. A count of 0 makes
	// any two strings equal.
	EXPECT_EQ(strncasecmp("meshA", "MESHb", 4), 0);
	EXPECT_EQ(strncasecmp("a", "b", 0), 0);

	// Room for the length byte, the 255 characters that a one-byte length can describe, and one
	// byte more.
	unsigned char prefixed[257];
	psprintf(prefixed, "%s-%d", "map", 7);
	EXPECT_EQ(prefixed[0], 5);
	EXPECT_EQ(memcmp(prefixed + 1, "map-7", 5), 0);
	psprintf(prefixed, "%s", std::string(400, 'z').c_str());
	// A length of 400 does not fit in the first byte, so the text is cut to 255 and not stored
	// with a wrapped length of 144.
	EXPECT_EQ(prefixed[0], 255);

	char buffer[4] = "abc";
	// The buffer becomes an empty string even though null is returned, so a caller that ignores
	// the result does not read the old text.
	EXPECT_EQ(getcstr(buffer), nullptr);
	EXPECT_STREQ(buffer, "");
}

// ---------------------------------------------------------------- tags

TEST(cseries_tags, tag_to_string_forms)
{
	EXPECT_STREQ(tag_to_string(NONE_TAG), "");
	EXPECT_STREQ(tag_to_string(make_tag("mesh")), "mesh");
	// A zero byte ends the text, which is then right-aligned in four columns.
	EXPECT_STREQ(tag_to_string(make_tag('a', 'b', 0, 'x')), "  ab");
	// The first byte is already zero, so no text is left and the four columns are filled with
	// blanks.
	EXPECT_STREQ(tag_to_string(0), "    ");
}

TEST(cseries_tags, six_results_live_together_and_the_seventh_reuses_the_first)
{
	// Results are kept as pointers, not copies, because the test is about how long each returned
	// text stays valid.
	const char *results[7];
	const tag codes[7] = {make_tag("aaaa"), make_tag("bbbb"), make_tag("cccc"), make_tag("dddd"), make_tag("eeee"),
		make_tag("ffff"), make_tag("gggg")};
	for (int i = 0; i < 6; ++i) results[i] = tag_to_string(codes[i]);
	// Reading the four characters as a big-endian number gives the tag back, as its first
	// character is the highest byte. This runs after six calls, so an early reuse would show.
	for (int i = 0; i < 6; ++i) EXPECT_EQ(load_be32(results[i]), codes[i]) << i;
	results[6] = tag_to_string(codes[6]);
	// The seventh call returns the same address as the first. Code that holds more than six
	// results at once therefore sees its oldest text replaced, while the second is still intact.
	EXPECT_EQ(results[6], results[0]);
	EXPECT_STREQ(results[0], "gggg");
	EXPECT_STREQ(results[1], "bbbb");
}

TEST(cseries_tags, string_to_tag_cases)
{
	// The expectations show how words share the four places: one word fills up to four, two words
	// take two each, and three take two, one and one. A fourth word is dropped, and a place
	// without a character holds 0xff, as in "a b c d".
	struct
	{
		const char *text;
		tag expected;
	} cases[] = {
		{"", NONE_TAG},
		{" -()[]{}?!:;\t\n", NONE_TAG},
		{"mesh", make_tag("mesh")},
		{"MESH", make_tag("mesh")},
		{"a", make_tag('a', '\xff', '\xff', '\xff')},
		{"ab cd", make_tag("abcd")},
		{"meshes", make_tag("mesh")},
		{"(me)  xyz", make_tag('m', 'e', 'x', 'y')},
		{"unit xy-z", make_tag('u', 'n', 'x', 'z')},
		{"a b c d", make_tag('a', '\xff', 'b', 'c')},
		// Only the first 32 characters are read.
		{"                                mesh", NONE_TAG},
		{"                               mesh", make_tag('m', '\xff', '\xff', '\xff')},
	};
	for (const auto &c : cases)
	{
		// With 31 blanks in front, only the 'm' is among the first 32 characters, so the other
		// three places are filled with 0xff.
		EXPECT_EQ(string_to_tag(c.text), c.expected) << '"' << c.text << '"';
	}
}

// ---------------------------------------------------------------- byte swapping

constexpr byte_swap_code pairs_description[] = {_begin_bs_array, 2, _2byte, _byte, _end_bs_array};
// One 4-byte field and an inner group of three 2-byte fields: 4 + 3 * 2 = 10 bytes.
constexpr byte_swap_code nested_description[] = {_begin_bs_array, 1, _4byte, _begin_bs_array, 3, _2byte, _end_bs_array, _end_bs_array};
constexpr byte_swap_code record_description[] = {_begin_bs_array, 1, _2byte, _2byte, _4byte, _end_bs_array};
// A group repeated 0 times adds nothing whatever it holds, so the size is 2 + 0 + 1 = 3.
constexpr byte_swap_code empty_group_description[] = {_begin_bs_array, 1, _2byte, _begin_bs_array, 0, _4byte, 8, _end_bs_array, _byte, _end_bs_array};

// The sizes are checked at compile time here and again at run time below, so the two ways of
// measuring a description must agree. This one repeats 2 + 1 bytes twice.
static_assert(byte_swap_description_size(pairs_description) == 6);
static_assert(byte_swap_description_size(nested_description) == 10);
static_assert(byte_swap_description_size(record_description) == 8);
static_assert(byte_swap_description_size(empty_group_description) == 3);

// Gives the byte swapping tests a log to read: a correct call must leave it empty after the first
// entry, and a faulty one must leave its message there.
class cseries_byte_swap : public logged_test
{
};

TEST_F(cseries_byte_swap, descriptions_cover_their_sizes)
{
	EXPECT_EQ(get_byte_swap_struct_size(pairs_description), 6);
	EXPECT_EQ(get_byte_swap_struct_size(nested_description), 10);
	EXPECT_EQ(get_byte_swap_struct_size(record_description), 8);
	EXPECT_EQ(get_byte_swap_struct_size(empty_group_description), 3);
	EXPECT_EQ(log_after_first_entry(), "");
}

TEST_F(cseries_byte_swap, swaps_the_described_fields_and_twice_restores)
{
	uint8_t data[6] = {0, 1, 2, 3, 4, 5};
	// The description is followed twice: bytes 0 and 1 trade places and byte 2 stays, then 3 and 4
	// trade places and 5 stays.
	byte_swap_data("pairs", data, 6, 1, pairs_description);
	const uint8_t swapped[6] = {1, 0, 2, 4, 3, 5};
	EXPECT_EQ(memcmp(data, swapped, 6), 0);
	// Swapping is its own inverse, so the same call converts in both directions.
	byte_swap_data("pairs", data, 6, 1, pairs_description);
	const uint8_t original[6] = {0, 1, 2, 3, 4, 5};
	EXPECT_EQ(memcmp(data, original, 6), 0);

	// Two records of a 12-byte stride: only the described 10 bytes of each move.
	uint8_t records[24];
	for (int i = 0; i < 24; ++i) records[i] = uint8_t(i);
	byte_swap_data("nested", records, 12, 2, nested_description);
	// In the first record bytes 0 to 3 are reversed and the three pairs after them are swapped.
	// Bytes 10 and 11 lie past the description and stay; the second record repeats this from byte
	// 12.
	const uint8_t expected[24] = {3, 2, 1, 0, 5, 4, 7, 6, 9, 8, 10, 11, 15, 14, 13, 12, 17, 16, 19, 18, 21, 20, 22, 23};
	EXPECT_EQ(memcmp(records, expected, 24), 0);

	// A record read big-endian from disk comes out in machine order.
	uint8_t disk[8] = {0x12, 0x34, 0xab, 0xcd, 0x01, 0x02, 0x03, 0x04};
	// The bytes are exchanged unconditionally, so the values below come out right because the
	// machine stores the least significant byte first.
	byte_swap_data("record", disk, 8, 1, record_description);
	uint16_t first, second;
	uint32_t third;
	// memcpy reads the values without assuming that a byte array is aligned for wider types.
	memcpy(&first, disk, 2);
	memcpy(&second, disk + 2, 2);
	memcpy(&third, disk + 4, 4);
	EXPECT_EQ(first, 0x1234);
	EXPECT_EQ(second, 0xabcd);
	EXPECT_EQ(third, 0x01020304u);

	byte_swap_data("none", nullptr, 8, 1, record_description); // no data: nothing happens
	EXPECT_EQ(log_after_first_entry(), "");
}

TEST_F(cseries_byte_swap, move_copies_then_swaps_even_when_overlapping)
{
	uint8_t buffer[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
	const byte_swap_code longs[] = {_begin_bs_array, 1, _4byte, _end_bs_array};
	// The 8 source bytes start 2 before the destination. A plain forward copy would overwrite
	// bytes 3 and 4 before reading them, so the copy has to allow for overlap. It gives 1 to 8
	// from offset 2, and each group of four is then reversed.
	byte_swap_move("overlap", buffer + 2, buffer, 4, 2, longs);
	const uint8_t expected[10] = {1, 2, 4, 3, 2, 1, 8, 7, 6, 5};
	EXPECT_EQ(memcmp(buffer, expected, 10), 0);

	// A missing pointer is a reported fault here, unlike the missing data that byte_swap_data
	// passes over without a message.
	byte_swap_move("missing", nullptr, buffer, 4, 1, record_description);
	EXPECT_NE(log_after_first_entry().find("assert: destination && source"), std::string::npos);
}

TEST_F(cseries_byte_swap, memory_swaps_long_runs_of_values)
{
	// 40000 is past the description walk's count, so the plain loop runs.
	for (int32_t count : {3, 32767, 40000})
	{
		// The counts are a short run, the largest value of a signed 16-bit number, and one past
		// it. A count of 40000 in 16 bits would turn negative.
		std::vector<uint16_t> shorts(static_cast<size_t>(count));
		for (int32_t i = 0; i < count; ++i) shorts[size_t(i)] = uint16_t(i * 7 + 0x0102);
		byte_swap_memory("shorts", shorts.data(), count, _2byte);
		// One flag collects the whole run, so a fault gives one failure for each count and not
		// thousands.
		bool all = true;
		for (int32_t i = 0; i < count; ++i)
		{
			uint16_t v = uint16_t(i * 7 + 0x0102);
			// The expected value is computed again from the index, so no copy of the input is
			// needed.
			all = all && shorts[size_t(i)] == uint16_t((v >> 8) | (v << 8));
		}
		EXPECT_TRUE(all) << count;

		std::vector<uint32_t> longs(static_cast<size_t>(count));
		// The product wraps modulo 2 to the 32nd, which is well defined for unsigned values, and
		// it gives the four bytes of a value different contents.
		for (int32_t i = 0; i < count; ++i) longs[size_t(i)] = uint32_t(i) * 0x01010101u + 0x00010203u;
		byte_swap_memory("longs", longs.data(), count, _4byte);
		all = true;
		for (int32_t i = 0; i < count; ++i) all = all && longs[size_t(i)] == __builtin_bswap32(uint32_t(i) * 0x01010101u + 0x00010203u);
		EXPECT_TRUE(all) << count;
	}
	EXPECT_EQ(log_after_first_entry(), "");
}

TEST_F(cseries_byte_swap, faults_are_reported_and_nothing_is_overrun)
{
	uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	const uint8_t untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};

	byte_swap_memory("bad code", data, 4, 3);
	byte_swap_memory("negative", data, -1, _2byte);
	byte_swap_memory("missing", nullptr, 4, _2byte);
	// The bad code comes after a valid 2-byte field. The data must still be untouched, so the
	// description has to be checked in full before the first swap.
	const byte_swap_code invalid[] = {_begin_bs_array, 1, _2byte, -3, _end_bs_array};
	byte_swap_data("invalid", data, 8, 1, invalid);
	// A description wider than the record would reach past the data.
	byte_swap_data("too wide", data, 4, 2, record_description);
	byte_swap_data("no codes", data, 8, 1, nullptr);
	// One comparison covers the calls above: none of them may have changed a byte.
	EXPECT_EQ(memcmp(data, untouched, 8), 0);

	const byte_swap_code negative_count[] = {_begin_bs_array, 1, _2byte, _begin_bs_array, -2, _4byte, _end_bs_array, _end_bs_array};
	// The group with count -2 is reported and adds nothing, so only the first 2-byte field is
	// measured.
	EXPECT_EQ(get_byte_swap_struct_size(negative_count), 2);
	const byte_swap_code bad_start[] = {7, 1, _2byte, _end_bs_array};
	// A wrong first code is reported, but the rest is still followed: one repetition of 2 bytes.
	EXPECT_EQ(get_byte_swap_struct_size(bad_start), 2);
	// Reported once for the call, not once for each of its 3 records.
	uint8_t three[6] = {1, 2, 3, 4, 5, 6};
	// Each of the three records is still swapped in spite of the bad start, unlike the calls above
	// that leave the data alone.
	byte_swap_data("three records", three, 2, 3, bad_start);
	const uint8_t three_swapped[6] = {2, 1, 4, 3, 6, 5};
	EXPECT_EQ(memcmp(three, three_swapped, 6), 0);

	// The log is read once, after the last faulty call, so one pass can look for every message.
	std::string log = log_after_first_entry();
	for (const char *expected : {
			 "src/foundation/cseries.cpp, line #",
			 ": assert: code==_2byte || code==_4byte\n",
			 ": assert: count>=0\n",
			 ": assert: memory\n",
			 ": halt: bs @",
			 ".#3 has invalid code #-3\n",
			 "too wide bs data @",
			 ": assert: codes\n",
			 " bs data @",
			 ".#1 has invalid array size #-2 - array_size>=0\n",
			 ".#0 has bad start #7 - codes[0]==_begin_bs_array\n",
		 })
	{
		EXPECT_NE(log.find(expected), std::string::npos) << expected << "\nin:\n" << log;
	}
	size_t reports = 0;
	// Each search starts one character after the last match, so the loop ends after counting every
	// occurrence.
	for (size_t at = log.find("three records bs data"); at != std::string::npos; at = log.find("three records bs data", at + 1)) ++reports;
	EXPECT_EQ(reports, 1u);
}

// ---------------------------------------------------------------- checksums and digests

TEST(cseries_checksums, data_crc_golden_values)
{
	// This is the well-known check value of the common CRC-32 for these nine digits. It fixes the
	// polynomial, the bit order and the final inversion together.
	EXPECT_EQ(calculate_data_crc("123456789", 9), 0xcbf43926u);
	EXPECT_EQ(calculate_data_crc("", 0), 0u);
	EXPECT_EQ(calculate_data_crc("a", 1), 0xe8b7be43u);
	EXPECT_EQ(calculate_data_crc("The quick brown fox jumps over the lazy dog", 43), 0x414fa339u);
}

TEST(cseries_checksums, md5_digest_in_lower_case_hexadecimal)
{
	struct
	{
		const char *input;
		const char *digest;
	} cases[] = {
		{"", "d41d8cd98f00b204e9800998ecf8427e"},
		{"abc", "900150983cd24fb0d6963f7d28e17f72"},
		{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
	};
	for (const auto &c : cases)
	{
		// 32 digits, a terminator and one guard byte.
		char output[34];
		memset(output, '#', sizeof(output));
		MD5Digest(c.input, strlen(c.input), output);
		EXPECT_STREQ(output, c.digest);
		EXPECT_EQ(output[33], '#');
	}
	// The first bytes are below 0x10, so a missing leading zero would shorten the text: they must
	// print as "00010a".
	const uint8_t digest[16] = {0x00, 0x01, 0x0a, 0xff, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0};
	char printed[33];
	MD5Print(digest, printed);
	EXPECT_STREQ(printed, "00010aff102030405060708090a0b0c0");
}

// ---------------------------------------------------------------- sorting

struct keyed_record
{
	// Only the key is compared. The name tells equal records apart, so their final order can be
	// seen.
	int32_t key;
	char name;
};

// Shared with the comparison function, which has no context argument, so it is set to 0 before
// each counted sort.
int compare_counter = 0;

int compare_keyed_records(const void *a, const void *b)
{
	++compare_counter;
	int32_t x = static_cast<const keyed_record *>(a)->key;
	int32_t y = static_cast<const keyed_record *>(b)->key;
	// Compares instead of subtracting, since a difference of two 32-bit keys could overflow and
	// change its sign.
	return x < y ? -1 : x > y ? 1 : 0;
}

TEST(cseries_sorting, small_counts_compare_as_few_times_as_the_steps_say)
{
	keyed_record one[1] = {{5, 'a'}};
	compare_counter = 0;
	// With no members a null array is accepted, and neither 0 nor 1 member costs a comparison.
	qsort_private(nullptr, 0, sizeof(keyed_record), compare_keyed_records);
	qsort_private(one, 1, sizeof(keyed_record), compare_keyed_records);
	EXPECT_EQ(compare_counter, 0);

	// The pair is given once in order and once reversed: both must take exactly one comparison.
	for (int32_t first : {1, 9})
	{
		keyed_record two[2] = {{first, 'a'}, {5, 'b'}};
		compare_counter = 0;
		qsort_private(two, 2, sizeof(keyed_record), compare_keyed_records);
		EXPECT_EQ(compare_counter, 1);
		EXPECT_LE(two[0].key, two[1].key);
	}
}

TEST(cseries_sorting, equal_members_end_in_the_heap_sort_order)
{
	// The fixed steps put equal members in one order everywhere; these are
	// that order, followed by hand.
	struct
	{
		std::vector<keyed_record> input;
		std::string names;
	} cases[] = {
		{{{1, 'a'}, {1, 'b'}, {1, 'c'}}, "bca"},
		{{{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}}, "bdca"},
	};
	for (auto &c : cases)
	{
		// For three equal members the heap needs no change while it is built. Then a trades places
		// with c, giving "cba", and c with b, giving "bca". A stable sort would leave "abc", so
		// replacing the algorithm shows here.
		qsort_private(c.input.data(), c.input.size(), sizeof(keyed_record), compare_keyed_records);
		std::string names;
		for (const auto &r : c.input) names += r.name;
		EXPECT_EQ(names, c.names);
	}
}

TEST(cseries_sorting, sorts_members_of_any_size_like_a_reference_sort)
{
	// A fixed seed gives the same members on each run, so a failure can be repeated.
	std::mt19937 generator(402);
	for (size_t member_size : {1u, 3u, 4u, 16u, 100u})
	{
		const size_t count = 1001;
		std::vector<uint8_t> members(count * member_size);
		for (auto &b : members) b = uint8_t(generator() % 7); // many equal keys
		std::vector<std::vector<uint8_t>> reference;
		for (size_t i = 0; i < count; ++i)
			reference.emplace_back(members.begin() + long(i * member_size), members.begin() + long((i + 1) * member_size));

		// Static so that the lambda can use it without a capture: only a lambda without captures
		// converts to the plain function pointer the sort takes.
		static size_t current_size;
		current_size = member_size;
		qsort_private(members.data(), count, member_size,
			[](const void *a, const void *b) { return memcmp(a, b, current_size); });
		// Both sorts compare whole members, so equal ones are identical bytes and their order
		// cannot make the results differ.
		std::sort(reference.begin(), reference.end(),
			[member_size](const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) { return memcmp(a.data(), b.data(), member_size) < 0; });
		bool same = true;
		for (size_t i = 0; i < count; ++i) same = same && memcmp(members.data() + i * member_size, reference[i].data(), member_size) == 0;
		EXPECT_TRUE(same) << member_size;
	}
}

// Members compared by their first byte modulo 5 only, so that most are
// equal and the order the heap sort leaves them in shows in the bytes. The
// checksums are that order for each member size (the exchange has its own
// path for some sizes) and count, members at an odd address included.
TEST(cseries_sorting, equal_members_keep_their_order_at_every_member_size)
{
	struct golden
	{
		size_t member_size, count;
		uint32_t checksum;
	};
	const golden cases[] = {
		{1, 1000, 0x4A1DACD4u}, {2, 1000, 0x442EE11Au}, {3, 1000, 0xB7D7BA0Bu}, {4, 1000, 0xF4B96259u}, {4, 17, 0xDAD4910Fu}, {5, 1000, 0xEDB5E805u}, {8, 1000, 0xD5D795F3u}, {8, 3, 0x27C16734u},
		{12, 1000, 0x16F850F0u}, {16, 1000, 0x8EED0E05u}, {16, 2, 0xA0831E89u}, {24, 1000, 0x0DC8DA72u}, {32, 1000, 0x047429A4u}, {64, 1000, 0x4EF77162u}, {65, 1000, 0x178D9062u}, {100, 1000, 0x329C293Cu},
		{128, 300, 0x37FBA394u},
	};
	// One generator runs through the cases in turn, so the bytes of a case depend on the sizes of
	// those before it. Adding, removing or moving a case changes the checksums of the later ones.
	std::mt19937 generator(11);
	for (const golden &c : cases)
	{
		// The extra byte lets the members start at offset 1, which is an odd address.
		std::vector<uint8_t> block(c.member_size * c.count + 1);
		for (uint8_t &byte : block) byte = uint8_t(generator());
		uint8_t *members = block.data() + 1;
		// The difference lies between -4 and 4, so subtraction cannot overflow here.
		qsort_private(members, c.count, c.member_size, [](const void *a, const void *b) {
			return *static_cast<const uint8_t *>(a) % 5 - *static_cast<const uint8_t *>(b) % 5;
		});
		// The order is checked before the checksum, so a wrong sort is told apart from a right
		// sort that leaves equal members in another order.
		for (size_t i = 1; i < c.count; ++i) ASSERT_LE(members[(i - 1) * c.member_size] % 5, members[i * c.member_size] % 5);
		EXPECT_EQ(calculate_data_crc(members, int32_t(c.member_size * c.count)), c.checksum) << c.member_size << " x " << c.count;
	}
}

// ---------------------------------------------------------------- machine services

TEST(cseries_machine, system_info_memory_and_user_name)
{
	initialize_system_info();
	EXPECT_TRUE(sys_info.initialized);
	EXPECT_EQ(sys_info.type, _system_type_linux);
	EXPECT_EQ(sys_info.version, 0.0f);
	EXPECT_EQ(sys_info.better_version, 0u);

	EXPECT_GT(get_physical_memory_size(), 0);
	EXPECT_GT(free_memory(), 0);
	// The result must fit in a signed 32-bit number however much memory the machine has.
	EXPECT_LE(free_memory(), 2147483647);

	struct passwd *account = getpwuid(geteuid());
	ASSERT_NE(account, nullptr);
	char name[64];
	get_name_from_system(name, sizeof(name), true);
	// 64 bytes hold 63 characters and the terminator, and below a size of 3 leaves 2. The expected
	// name is cut in the same way so that long account names pass too.
	EXPECT_EQ(std::string(name), std::string(account->pw_name).substr(0, 63));
	get_name_from_system(name, 3, true);
	EXPECT_EQ(std::string(name), std::string(account->pw_name).substr(0, 2));
	get_name_from_system(name, sizeof(name), false);
	std::string gecos = account->pw_gecos ? account->pw_gecos : "";
	// With false the full name is wanted: the account's comment field up to its first comma.
	// Without a comma, find gives npos and the whole field is kept.
	EXPECT_EQ(std::string(name), gecos.substr(0, gecos.find(',')).substr(0, 63));

	uint32_t before = machine_tick_count();
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	// Unsigned subtraction stays right when the counter wraps between the two readings. Asking for
	// 10 after a sleep of 20 leaves room for a coarse clock.
	EXPECT_GE(machine_tick_count() - before, 10u);
}

// The foundation's clock and cursor need no window library: a program of
// the foundation alone (this test) has none loaded, and the cursor calls do
// nothing until a window system gives its procedure.
TEST(cseries_machine, the_foundation_loads_no_window_library)
{
	// Linux lists the files mapped into the process here, so a library loaded indirectly would be
	// found too.
	std::ifstream maps("/proc/self/maps");
	std::stringstream text;
	text << maps.rdbuf();
	EXPECT_EQ(text.str().find("libSDL"), std::string::npos) << text.str();

	// Static so that the lambda below can reach it and still convert to a plain function pointer.
	static bool shown = true;
	hide_cursor();
	set_cursor_visibility_proc([](bool visible) { shown = visible; });
	hide_cursor();
	EXPECT_FALSE(shown);
	show_cursor();
	EXPECT_TRUE(shown);
	// The procedure stays installed for the whole process, so it is taken out again; the hide call
	// after it must then leave the flag alone.
	set_cursor_visibility_proc(nullptr);
	hide_cursor();
	EXPECT_TRUE(shown);
}

TEST(cseries_machine, working_directory_becomes_the_executables_folder)
{
	// Saved and put back at the end, because later tests in the same process share the working
	// directory.
	auto original = std::filesystem::current_path();
	// Starting from the root makes the change visible even when the test was started in its own
	// folder.
	std::filesystem::current_path("/");
	initialize_working_directory();
	auto executable = std::filesystem::read_symlink("/proc/self/exe");
	EXPECT_EQ(std::filesystem::current_path(), executable.parent_path());
	std::filesystem::current_path(original);
}

// The message box programs are replaced by scripts that record their
// arguments, one a line, so the vector can be compared exactly.
class cseries_message_box : public logged_test
{
protected:
	void SetUp() override
	{
		// The base set-up comes first because the paths below are built on its folder.
		logged_test::SetUp();
		saved_path = getenv("PATH") ? getenv("PATH") : "";
		std::filesystem::create_directory(folder / "bin");
		// PATH is replaced and not extended, so only the fake programs can be found, even on a
		// machine that has the real ones.
		setenv("PATH", (folder / "bin").c_str(), 1);
		setenv("VAEL_BOX_RECORD", (folder / "arguments").c_str(), 1);
	}
	// The environment is put back before the base class tears down, so later tests see the usual
	// PATH.
	void TearDown() override
	{
		setenv("PATH", saved_path.c_str(), 1);
		unsetenv("VAEL_BOX_RECORD");
		logged_test::TearDown();
	}
	// Writes a script whose exit status is the given one, so a test can also check how the status
	// is passed back.
	void install_fake(const char *program, int status)
	{
		auto path = folder / "bin" / program;
		std::ofstream script(path);
		// The script names its shell by full path and uses only echo and printf, which common
		// shells have built in, because PATH leads nowhere else. The first write creates the
		// record afresh and the later ones append.
		script << "#!/bin/sh\necho " << program << " > \"$VAEL_BOX_RECORD\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$VAEL_BOX_RECORD\"; done\nexit "
			   << status << "\n";
		// Closing writes out the buffered text before the script is made executable and run.
		script.close();
		chmod(path.c_str(), 0755);
	}
	std::string saved_path;
};

// Holds characters that a shell would act on: command substitutions, a semicolon and both kinds of
// quotes.
const char hostile_message[] = "Cannot open $(touch owned) `touch owned`; 'quoted' \"double\"";

TEST_F(cseries_message_box, runs_zenity_with_an_argument_vector)
{
	// Both programs are present, so the record also proves that zenity is preferred.
	install_fake("zenity", 0);
	install_fake("xmessage", 0);
	EXPECT_EQ(show_message_box(hostile_message), 0);
	// The message must arrive as one argument on one line, with its quotes and backquotes
	// unchanged.
	EXPECT_EQ(read_file(folder / "arguments"), std::string("zenity\n--error\n--text\n") + hostile_message + "\n");
	EXPECT_FALSE(std::filesystem::exists(folder / "owned"));
}

TEST_F(cseries_message_box, falls_back_to_xmessage_then_to_standard_error)
{
	install_fake("xmessage", 101);
	// The button is set up to exit with 101, and that status is returned as it is.
	EXPECT_EQ(show_message_box(hostile_message), 101);
	EXPECT_EQ(read_file(folder / "arguments"),
		std::string("xmessage\n-buttons\nOK:101\n-default\nOK\n-center\n") + hostile_message + "\n");

	std::filesystem::remove(folder / "bin" / "xmessage");
	// The earlier record has to go, or the last check could not tell that no program ran this
	// time.
	std::filesystem::remove(folder / "arguments");
	testing::internal::CaptureStderr();
	EXPECT_EQ(show_message_box("no box at all"), 1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "no box at all\n");
	EXPECT_FALSE(std::filesystem::exists(folder / "arguments"));
}

// ---------------------------------------------------------------- timer tasks

// Run times of the current timer test's procedure.
struct timer_record
{
	std::atomic<int> runs{0};
	// The large default keeps the procedure asking for more runs, so such a test has to end the
	// task itself.
	std::atomic<int> stop_after{1000000};
	// -1 matches no run number, so by default no run sleeps.
	int slow_run = -1; // this run sleeps `slow_milliseconds`
	int slow_milliseconds = 0;
	// The procedure writes only the first 64 entries; later runs are counted but not timed.
	double started[64] = {};
	double ended[64] = {};
};
// The procedure takes no argument, so it finds its record here. It must be set before the task is
// installed, since the first run reads it on another thread.
timer_record *current_timer;

double realtime_seconds(void)
{
	struct timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

bool timer_procedure(void)
{
	timer_record &record = *current_timer;
	int run = record.runs.load();
	if (run < 64) record.started[run] = realtime_seconds();
	if (run == record.slow_run) std::this_thread::sleep_for(std::chrono::milliseconds(record.slow_milliseconds));
	if (run < 64) record.ended[run] = realtime_seconds();
	// The count is stored after the times, so a thread that sees the new count can also read the
	// times of that run.
	record.runs.store(run + 1);
	// With stop_after at 20, run 19 is the last: 19 + 1 < 20 is false, which ends the task.
	return run + 1 < record.stop_after.load();
}

// Waits for the count or the time limit and does not tell which came first, so the caller checks
// the count itself.
void wait_for_runs(const timer_record &record, int runs, int seconds)
{
	// The steady clock keeps the limit right if the system time is changed during the wait.
	auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
	while (record.runs.load() < runs && std::chrono::steady_clock::now() < limit)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(cseries_timer, a_slow_run_is_caught_up_without_skipping)
{
	// 20 runs a second; the second run takes as long as ten periods. The next
	// ten deadlines have passed by then, so those runs follow at once.
	timer_record record;
	// Runs count from 0, so 1 is the second. Due at 0.10 s, it ends near 0.60 s, when the
	// deadlines of runs 2 to 11, from 0.15 to 0.60 s, have come.
	record.slow_run = 1;
	record.slow_milliseconds = 500;
	record.stop_after = 20;
	current_timer = &record;
	const double period = 0.05;

	// Taken before the installation, so the real schedule cannot start earlier than this. Run 0 is
	// due one period later, at 0.05 s.
	double installed = realtime_seconds();
	timer_task_data *task = install_timer_task(20, timer_procedure);
	ASSERT_NE(task, nullptr);
	wait_for_runs(record, 20, 60);
	// Stops the test here on a timeout, since the entries of missing runs would still hold 0.
	ASSERT_EQ(record.runs.load(), 20);

	// Deadlines are absolute: run i never starts before its deadline.
	for (int i = 0; i < 20; ++i) EXPECT_GE(record.started[i], installed + (i + 1) * period - 0.002) << i;
	// The eight runs after the slow one follow it at once: paced, they would
	// take eight periods (the bound is generous for eight empty calls).
	EXPECT_LT(record.started[9] - record.ended[1], 5 * period);
	// No run was skipped: the schedule stayed where it was, so the last run
	// comes at its original deadline, 20 periods in, not 10 periods later.
	EXPECT_LT(record.started[19] - installed, 25 * period);

	// The procedure returned 0: the thread has ended and freed its record.
	std::this_thread::sleep_for(std::chrono::milliseconds(200));
	// The 200 ms wait is four periods, enough for another run to show. It also lets the thread
	// finish with the record, which lives on this stack.
	EXPECT_EQ(record.runs.load(), 20);
}

TEST(cseries_timer, removal_lets_a_waiting_run_happen_once_then_stops)
{
	timer_record record;
	current_timer = &record;
	timer_task_data *task = install_timer_task(50, timer_procedure);
	ASSERT_NE(task, nullptr);
	wait_for_runs(record, 3, 60);
	// The call may return while a run is still due, so one more run than counted here is accepted
	// below.
	remove_timer_task(task);
	int at_removal = record.runs.load();
	// 300 ms are 15 periods at 50 runs a second, so a task that went on would pass the limit by
	// far.
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	EXPECT_LE(record.runs.load(), at_removal + 1);
	EXPECT_GE(record.runs.load(), 3);
	remove_timer_task(nullptr);
}

} // namespace
