/*
 * Checks how bytes are grouped into characters: which two bytes form a pair in each language,
 * which style codes count as one character, and how an index steps over both kinds of character.
 * The language is a setting that lasts between calls, so a test that depends on one holds a
 * language_scope while it runs. The clamping test sets the language directly and ends on Roman,
 * the same state a scope leaves behind.
 */
#include <gtest/gtest.h>

#include "text_characters.h"

namespace {

// The destructor sets Roman, not the language that was there before, so these do not nest: once an
// inner scope ends, the outer one's language is gone too.
struct language_scope
{
	explicit language_scope(int16_t language) { text_characters_set_language(language); }
	~language_scope() { text_characters_set_language(_language_roman); }
};

struct pair_case
{
	int16_t language;
	uint8_t b1, b2;
	bool pair;
};

TEST(text_characters, pair_rule_by_language)
{
	const pair_case cases[] = {
		{_language_roman, 0x82, 0xa0, false},
		{_language_japanese, 0x82, 0xa0, true},
		{_language_japanese, 0x81, 0x5c, true}, // a trail byte that looks like a backslash
		{_language_japanese, 0x82, 0x7f, false},
		{_language_japanese, 0xa0, 0x82, false},
		{_language_japanese, 0xe0, 0x40, true},
		{_language_japanese, 0x82, 0x3f, false},
		{_language_simple_chinese, 0xa1, 0xa1, true},
		{_language_simple_chinese, 0xa1, 0xa0, false},
		{_language_traditional_chinese, 0x81, 0x40, true},
		{_language_traditional_chinese, 0x81, 0x7f, false},
		{_language_korean_wansung, 0x81, 0x5b, false},
		{_language_korean_wansung, 0x81, 0x61, true},
		{_language_korean_johab, 0xd4, 0x81, false},
		{_language_korean_johab, 0xd8, 0x41, true},
		{_language_japanese, 0x82, 0x00, false}, // never pairs with the terminator
	};
	for (const pair_case &c : cases)
	{
		language_scope scope(c.language);
		// Where char is signed 0x82 is stored as -126, so the ranges above hold only if the bytes
		// are read back as unsigned.
		const char text[3] = {char(c.b1), char(c.b2), 0};
		EXPECT_EQ(double_byte_character(text), c.pair) << "language " << c.language << " bytes " << int(c.b1) << "," << int(c.b2);
	}
}

TEST(text_characters, style_codes_count_as_one_character)
{
	EXPECT_TRUE(double_byte_character("|b"));
	EXPECT_TRUE(double_byte_character("|P"));
	EXPECT_TRUE(double_byte_character("|s"));
	EXPECT_FALSE(double_byte_character("|x"));
	EXPECT_FALSE(double_byte_character("|"));
	EXPECT_FALSE(double_byte_character(""));
}

TEST(text_characters, language_is_clamped)
{
	text_characters_set_language(99);
	EXPECT_EQ(text_characters_get_language(), _language_korean_johab);
	text_characters_set_language(-3);
	EXPECT_EQ(text_characters_get_language(), _language_roman);
}

TEST(text_characters, walks_forwards_and_backwards_by_character)
{
	language_scope scope(_language_japanese);
	const char text[] = "a\x82\xa0/";
	int32_t index = 0;
	EXPECT_EQ(get_next_character(text, &index), 'a');
	EXPECT_EQ(index, 1);
	EXPECT_EQ(get_next_character(text, &index), 0x82a0);
	EXPECT_EQ(index, 3);
	EXPECT_EQ(get_next_character(text, &index), '/');
	// Reading the terminator at index 4 returns 0 but still moves the index, to 5, so a loop has
	// to stop on the 0 and not read again.
	EXPECT_EQ(get_next_character(text, &index), 0);
	EXPECT_EQ(index, 5);

	index = 4;
	EXPECT_EQ(get_previous_character(text, &index), '/');
	EXPECT_EQ(index, 3);
	EXPECT_EQ(get_previous_character(text, &index), 0x82a0);
	EXPECT_EQ(index, 1);
	EXPECT_EQ(get_previous_character(text, &index), 'a');
	EXPECT_EQ(index, 0);
}

TEST(text_characters, bad_indexes_leave_the_index_alone)
{
	language_scope scope(_language_japanese);
	const char text[] = "\x82\xa0";
	int32_t index = 7;
	EXPECT_EQ(get_next_character(text, &index), 0);
	EXPECT_EQ(index, 7);
	index = -1;
	EXPECT_EQ(get_next_character(text, &index), 0);
	EXPECT_EQ(index, -1);
	// No character ends between 0x82 and 0xa0, so a step back from here has nothing to return.
	index = 1; // inside the pair
	EXPECT_EQ(get_previous_character(text, &index), 0);
	EXPECT_EQ(index, 1);
	index = 0;
	EXPECT_EQ(get_previous_character(text, &index), 0);
	EXPECT_EQ(index, 0);
}

} // namespace
