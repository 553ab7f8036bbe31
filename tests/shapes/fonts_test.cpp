// Fonts and styled text: loading character blocks, markup, measuring,
// wrapping (single- and double-byte), truncation, drawing with justification
// and shadow, click points, fuzzy prefixes and the glyph atlas.
//
// The fonts are generated here: every glyph is a solid box of known size, so
// widths and pixels can be predicted exactly.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bitmaps.h"
#include "definitions.h"
#include "drawing.h"
#include "drawing_test_support.h"
#include "errors.h"
#include "fonts.h"
#include "hardware_hooks.h"
#include "string_lists.h"
#include "text_characters.h"

namespace {

struct glyph
{
	uint16_t code;
	int16_t advance, width, height, origin_x, origin_y;
	uint8_t ink; // every pixel's value
};

// A character block as stored: big-endian headers, pixels, pad to even.
std::vector<uint8_t> make_block(const std::vector<glyph> &glyphs)
{
	std::vector<uint8_t> block;
	for (const glyph &g : glyphs)
	{
		const uint16_t fields[8] = {g.code, uint16_t(g.advance), uint16_t(g.width), uint16_t(g.height), uint16_t(g.origin_x),
			uint16_t(g.origin_y), 0, 0};
		for (uint16_t field : fields)
		{
			block.push_back(uint8_t(field >> 8));
			block.push_back(uint8_t(field));
		}
		if (g.width > 0 && g.height > 0) block.insert(block.end(), size_t(g.width) * size_t(g.height), g.ink);
		if (block.size() & 1) block.push_back(0);
	}
	return block;
}

// Letters and punctuation of one advance; each glyph's box is advance - 1 wide.
std::vector<glyph> ascii_glyphs(int16_t advance, int16_t ascending, bool with_space)
{
	std::vector<glyph> glyphs;
	for (int c = 33; c < 127; ++c) glyphs.push_back({uint16_t(c), advance, int16_t(advance - 1), ascending, 0, ascending, 0});
	if (with_space) glyphs.push_back({' ', advance, 0, 0, 0, 0, 255});
	return glyphs;
}

int16_t add_font(tag subgroup, const std::vector<glyph> &glyphs, int16_t ascending = 8, int16_t descending = 2, int16_t leading = 1)
{
	font_definition record = {};
	record.ascending_height = ascending;
	record.descending_height = descending;
	record.leading_height = leading;
	for (int i = 0; i < NUMBER_OF_FONT_STYLES; ++i)
	{
		record.style_font_tags[i] = NONE_TAG;
		record.style_font_indexes[i] = NONE;
	}
	std::vector<uint8_t> bytes = make_block(glyphs);
	record.number_of_characters = int32_t(glyphs.size());
	record.characters_size = int32_t(bytes.size());
	const int16_t index = new_definition(get_font_definitions(), subgroup, &record);
	EXPECT_NE(index, NONE);
	uint8_t *block = static_cast<uint8_t *>(new_pointer(bytes.size() + 1));
	memcpy(block, bytes.data(), bytes.size());
	EXPECT_TRUE(font_install_character_block(index, block, int32_t(bytes.size())));
	return index;
}

void set_style_font(int16_t font, int16_t style, int16_t style_font)
{
	font_definition *record = static_cast<font_definition *>(try_and_get_definition(get_font_definitions(), font));
	record->style_font_indexes[style] = style_font;
}

struct fonts_environment : testing::Environment
{
	void SetUp() override
	{
		preinitialize_definitions();
		initialize_string_definitions();
		initialize_font_definitions();
	}
};

const testing::Environment *const environment = testing::AddGlobalTestEnvironment(new fonts_environment);

// The roman 'in#1' of these tests: lines break after spaces and hyphens.
const char *const roman_strings[NUMBER_OF_BITMAP_TEXT_STRINGS] = {"0", "...", " ", " -", "", "", "1"};

struct fonts_fixture : testing::Test
{
	int16_t plain = NONE, bold = NONE, italic = NONE;

	void SetUp() override
	{
		reset_error_state();
		hardware_hooks_reset();
		initialize_font_definitions_for_new_map();
		set_bitmap_text_strings(roman_strings);
		text_characters_set_language(_language_roman);
		plain = add_font(make_tag("plai"), ascii_glyphs(6, 8, true));
		bold = add_font(make_tag("bold"), ascii_glyphs(8, 8, true));
		italic = add_font(make_tag("ital"), ascii_glyphs(7, 8, true));
		set_style_font(plain, _font_style_bold, bold);
		set_style_font(plain, _font_style_italic, italic);
	}

	void TearDown() override
	{
		dispose_hardware_font();
		dispose_font_definitions_from_old_map();
		text_characters_set_language(_language_roman);
	}
};

// ---------------------------------------------------------------- loading

TEST_F(fonts_fixture, load_builds_lookup_keeps_first_duplicate_and_adds_a_space)
{
	// No space in the block: the built-in one, advance 4, no pixels.
	const int16_t font = add_font(make_tag("nosp"), {{'a', 5, 4, 6, 0, 6, 0}, {'a', 9, 8, 6, 0, 6, 0}, {'b', 5, 3, 2, 1, 7, 0}}, 6, 2, 0);
	const font_character *a = font_get_character(font, 'a');
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a->character_width, 5);
	EXPECT_EQ(a->hardware_character_index, NONE);
	const font_character *b = font_get_character(font, 'b');
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->bitmap_origin_x, 1);
	EXPECT_EQ(b->bitmap_origin_y, 7);
	const font_character *space = font_get_character(font, ' ');
	ASSERT_NE(space, nullptr);
	EXPECT_EQ(space->character_width, BUILT_IN_SPACE_WIDTH);
	EXPECT_EQ(space->bitmap_width, 0);
	EXPECT_EQ(font_get_character(font, 'c'), nullptr);
	EXPECT_EQ(get_font_definition(font)->leading_width, (6 + 2) / 5);
	EXPECT_EQ(get_font_line_height(font), 8);
	EXPECT_EQ(string_width(font, NONE, "ab c"), 5 + 5 + 4);
}

TEST_F(fonts_fixture, damaged_blocks_are_refused_with_data_corrupted)
{
	struct damage_case
	{
		const char *what;
		int32_t cut; // bytes removed from the end
		int32_t extra_characters; // claimed beyond those present
	};
	const std::vector<glyph> glyphs = {{'a', 5, 4, 6, 0, 6, 0}, {'b', 5, 3, 3, 0, 6, 0}};
	const size_t full = make_block(glyphs).size();
	for (const damage_case &c : {damage_case{"pixels past the end", 2, 0}, damage_case{"header past the end", int32_t(full) - 30, 0},
			 damage_case{"more characters than the block", 0, 1}})
	{
		SCOPED_TRACE(c.what);
		reset_error_state();
		font_definition record = {};
		record.ascending_height = 6;
		record.number_of_characters = int32_t(glyphs.size()) + c.extra_characters;
		const int16_t font = new_definition(get_font_definitions(), make_tag("bad "), &record);
		std::vector<uint8_t> bytes = make_block(glyphs);
		bytes.resize(bytes.size() - size_t(c.cut));
		uint8_t *block = static_cast<uint8_t *>(new_pointer(bytes.size() + 1));
		memcpy(block, bytes.data(), bytes.size());
		EXPECT_FALSE(font_install_character_block(font, block, int32_t(bytes.size())));
		EXPECT_EQ(get_pending_error(), _error_data_corrupted);
		EXPECT_EQ(font_get_character(font, 'a'), nullptr);
	}

	// A glyph too large to draw is reported and left out; the rest loads.
	reset_error_state();
	const int16_t font = add_font(make_tag("big "), {{'a', 5, 1100, 1, 0, 6, 0}, {'b', 5, 3, 3, 0, 6, 0}});
	EXPECT_EQ(font_get_character(font, 'a'), nullptr);
	EXPECT_NE(font_get_character(font, 'b'), nullptr);
	EXPECT_EQ(get_pending_error(), _error_none);
	reset_error_state();
}

// ---------------------------------------------------------------- markup and measuring

TEST_F(fonts_fixture, markup_switches_style_fonts_without_regard_to_case)
{
	// "Bold" in the bold font (8), " plain" in the font itself (6).
	EXPECT_EQ(string_width(plain, NONE, "|bBold|p plain"), 4 * 8 + 6 * 6);
	EXPECT_EQ(string_width(plain, NONE, "|BBold|P plain"), 4 * 8 + 6 * 6);
	EXPECT_EQ(string_width(plain, NONE, "|iab"), 2 * 7);
	// Alignment and shadow codes are consumed and draw nothing.
	EXPECT_EQ(string_width(plain, NONE, "|ca|rb|lc|sd"), 4 * 6);
	// Two bars are two ordinary characters; a bar before another letter is one.
	EXPECT_EQ(string_width(plain, NONE, "a|| c"), 5 * 6);
	EXPECT_EQ(string_width(plain, NONE, "|x"), 2 * 6);
	// A style the font has no companion for falls back to the font.
	EXPECT_EQ(string_width(bold, NONE, "|iab"), 2 * 8);
	EXPECT_EQ(compute_style_at_end_of_string("a|bb|ic", NONE), _font_style_italic);
	EXPECT_EQ(compute_style_at_end_of_string("a|bb|pc", _font_style_italic), _font_style_plain);
}

TEST_F(fonts_fixture, widths_stop_at_the_line_end_and_count_drawn_lines)
{
	EXPECT_EQ(string_width(plain, NONE, "ab\rcdef"), 12);
	int16_t lines = 0;
	EXPECT_EQ(string_width_multiline(plain, NONE, "ab\r\rcd", &lines), 12);
	EXPECT_EQ(lines, 2);
	EXPECT_EQ(string_width_multiline(plain, NONE, "a\rbcd\r|bxy", &lines), 18);
	EXPECT_EQ(lines, 3);
}

TEST_F(fonts_fixture, wrapping_breaks_after_listed_characters)
{
	struct wrap_case
	{
		const char *text;
		int16_t width;
		uint32_t flags;
		int16_t line_length, line_width, state;
	};
	const wrap_case cases[] = {
		// Five glyphs fit (5 x 6 - 6 + 5 < 31), seven do not: break after the space.
		{"aaa bbb", 31, _draw_string_wrap_flag, 4, 24, _wrap_string_end_of_line},
		{"aaa bbb", 60, _draw_string_wrap_flag, 7, 42, _wrap_string_end_of_string},
		// A word wider than the line breaks just after its first glyph that does not fit.
		{"abcdefgh", 20, _draw_string_wrap_flag, 4, 24, _wrap_string_end_of_line},
		// Without the wrap flag the glyphs that do not fit are passed over.
		{"abcdefgh", 20, 0, 8, 18, _wrap_string_end_of_string},
		// A hyphen may end a line too; a carriage return always ends it.
		{"ab-cd ef", 28, _draw_string_wrap_flag, 3, 18, _wrap_string_end_of_line},
		// An empty glyph (the space) always fits, so the break after it wins.
		{"ab-cd ef", 31, _draw_string_wrap_flag, 6, 36, _wrap_string_end_of_line},
		{"ab\rcd", 100, _draw_string_wrap_flag, 3, 12, _wrap_string_end_of_line},
		// A word whose last glyph ends exactly at the width does not fit (the
		// test is strict); one pixel more and it does: "bbb" ends at 24 + 12 + 5.
		{"aaa bbb", 41, _draw_string_wrap_flag, 4, 24, _wrap_string_end_of_line},
		{"aaa bbb", 42, _draw_string_wrap_flag, 7, 42, _wrap_string_end_of_string},
	};
	for (const wrap_case &c : cases)
	{
		SCOPED_TRACE(c.text);
		wrap_string_result result;
		wrap_string(c.text, NONE, plain, c.width, c.flags, &result);
		EXPECT_EQ(result.line_length, c.line_length);
		EXPECT_EQ(result.line_width, c.line_width);
		EXPECT_EQ(result.state, c.state);
	}

	// The break keeps the style of its place.
	wrap_string_result result;
	wrap_string("|bab |icd ef", NONE, plain, 36, _draw_string_wrap_flag, &result);
	EXPECT_EQ(result.line_length, 5);
	EXPECT_EQ(result.line_width, 24);
	EXPECT_EQ(result.style, _font_style_bold);
	EXPECT_EQ(compute_style_at_end_of_string("|bab |icd ef" + 5, result.style), _font_style_italic);

	int16_t height = 0;
	EXPECT_EQ(get_string_height("aaa bbb ccc", plain, NONE, 31, &height), 3 * 10);
	EXPECT_EQ(height, 3 * 10);
}

TEST_F(fonts_fixture, wrap_point_moves_back_to_a_break)
{
	const char *text = "one two three";
	int16_t end = 13;
	EXPECT_FALSE(find_string_wrap_point(plain, NONE, text, 50, 0, &end));
	EXPECT_EQ(end, 7); // "one two" is 42 pixels
	end = 13;
	EXPECT_TRUE(find_string_wrap_point(plain, NONE, text, 0, 0, &end)); // no limit
	EXPECT_EQ(end, 13);
	end = 13;
	EXPECT_TRUE(find_string_wrap_point(plain, NONE, "onetwothree", 20, 0, &end)); // nowhere to break
	EXPECT_EQ(end, 13);
	end = 30; // past the text's end: only the text is measured
	EXPECT_FALSE(find_string_wrap_point(plain, NONE, text, 50, 0, &end));
	EXPECT_EQ(end, 7);
}

TEST_F(fonts_fixture, truncation_keeps_fitting_text_and_ends_with_the_truncation_string)
{
	bitmap_data *bitmap = new_bitmap(120, 20, 240, _16bit_555_encoding, 0);
	ASSERT_NE(bitmap, nullptr);
	const rectangle2d bounds = {0, 0, 20, 60};
	point2d origin = {0, 0};
	draw_string(bitmap, &origin, &bounds, nullptr, plain, NONE, &white, "abcd", 0, 0);
	EXPECT_EQ(origin.x, 24);

	// 60 - leading width 2: "abcdefghij" (60) is cut to "abcdefg..." (48 + 6 + 6... < 58).
	origin = {0, 0};
	draw_string(bitmap, &origin, &bounds, nullptr, plain, NONE, &white, "abcdefghijkl", 0, 0);
	EXPECT_LT(origin.x, 58);
	EXPECT_EQ(origin.x, 9 * 6);
	// A space before the cut is dropped rather than kept before the dots.
	origin = {0, 0};
	draw_string(bitmap, &origin, &bounds, nullptr, plain, NONE, &white, "abcdef ghijkl", 0, 0);
	EXPECT_EQ(origin.x, 9 * 6);
	dispose_pointer(bitmap);
}

// ---------------------------------------------------------------- double-byte text

TEST_F(fonts_fixture, double_byte_pairs_follow_the_language)
{
	const int16_t font = add_font(make_tag("jpn "), {{0x82a0, 12, 11, 8, 0, 8, 0}, {0x82, 3, 2, 8, 0, 8, 0}, {0xa0, 3, 2, 8, 0, 8, 0}});
	const char text[] = "\x82\xa0";
	text_characters_set_language(_language_japanese);
	EXPECT_TRUE(double_byte_character(text));
	int32_t index = 0;
	EXPECT_EQ(get_next_character(text, &index), 0x82a0);
	EXPECT_EQ(index, 2);
	EXPECT_EQ(string_width(font, NONE, text), 12);
	text_characters_set_language(_language_roman);
	EXPECT_FALSE(double_byte_character(text));
	EXPECT_EQ(string_width(font, NONE, text), 6);
}

TEST_F(fonts_fixture, double_byte_wrapping_honours_the_break_rules)
{
	// Six double-byte characters of 10 pixels: 0x8240 + i.
	std::vector<glyph> glyphs;
	for (uint16_t i = 0; i < 6; ++i) glyphs.push_back({uint16_t(0x8240 + i), 10, 9, 8, 0, 8, 0});
	const int16_t font = add_font(make_tag("dbl "), glyphs);
	text_characters_set_language(_language_japanese);
	const std::string text = "\x82\x40\x82\x41\x82\x42\x82\x43\x82\x44\x82\x45";

	// Any pair may end a line: three fit in 35 pixels, and the line breaks
	// before the fourth rather than after it.
	wrap_string_result result;
	wrap_string(text.c_str(), NONE, font, 35, _draw_string_wrap_flag, &result);
	EXPECT_EQ(result.line_length, 6);
	EXPECT_EQ(result.line_width, 30);

	// The third may not end a line, and the fourth may not begin one: the
	// line goes back to after the second.
	const char *const rules[NUMBER_OF_BITMAP_TEXT_STRINGS] = {"1", "...", " ", " ", "\x82\x42", "\x82\x43", "81"};
	set_bitmap_text_strings(rules);
	wrap_string(text.c_str(), NONE, font, 35, _draw_string_wrap_flag, &result);
	EXPECT_EQ(result.line_length, 4);
	EXPECT_EQ(result.line_width, 20);
	int16_t height = 0;
	get_string_height(text.c_str(), font, NONE, 35, &height);
	EXPECT_EQ(height, 3 * 10); // two, two, two
	EXPECT_EQ(get_application_country_code(), 81);
	EXPECT_STREQ(get_check_mark_string(), "!");

	// The trail byte 0x40 is '@' and never a break on its own.
	parse_string_state state = {text.c_str(), 0, NONE, 0, 0, 0};
	EXPECT_EQ(parse_string(&state), _parsed_end_of_word);
	EXPECT_EQ(state.character, 0x8240);
	EXPECT_EQ(state.string_index, 2);
}

// ---------------------------------------------------------------- clicks and prefixes

TEST_F(fonts_fixture, click_points_find_the_nearest_character)
{
	struct click_case
	{
		int16_t x, expected;
	};
	const char *text = "abcdefghijklmnopqrstuvwxyz";
	for (const click_case &c : {click_case{0, 0}, click_case{2, 0}, click_case{4, 1}, click_case{13, 2}, click_case{100, 17},
			 click_case{155, 26}, click_case{500, 26}})
	{
		int16_t end = 26;
		find_string_click_point(plain, NONE, text, c.x, &end);
		EXPECT_EQ(end, c.expected) << "x " << c.x;
	}

	// Wrapped: "aaa " / "bbb " / "ccc" in lines of 8 + 2 + 1 pixels.
	int16_t end = 0;
	find_string_click_point_wrapped(plain, NONE, "aaa bbb ccc", 31, 7, 12, &end);
	EXPECT_EQ(end, 5);
	find_string_click_point_wrapped(plain, NONE, "aaa bbb ccc", 31, 100, 25, &end);
	EXPECT_EQ(end, 11);
	find_string_click_point_wrapped(plain, NONE, "aaa bbb ccc", 31, 7, -1, &end);
	EXPECT_EQ(end, 0);
	find_string_click_point_wrapped(plain, NONE, "aaa bbb ccc", 31, 7, 40, &end);
	EXPECT_EQ(end, 0);

	// Texts, or prefixes met on the way, that are 0 pixels wide (markup only,
	// characters without glyphs) clicked left of their start answer the start.
	for (const char *zero_width : {"|b|i", "\x01\x02\x03", "|b|bab", "\x01\x01\x01\x01\x01" "a"})
	{
		end = int16_t(strlen(zero_width));
		find_string_click_point(plain, NONE, zero_width, -3, &end);
		EXPECT_EQ(end, 0) << zero_width;
	}
}

TEST_F(fonts_fixture, fuzzy_prefixes_ignore_case_leading_blanks_and_markup)
{
	EXPECT_TRUE(string_starts_with_fuzzy("  Hello World", "hello"));
	EXPECT_TRUE(string_starts_with_fuzzy("|bHello", " HEL"));
	EXPECT_TRUE(string_starts_with_fuzzy("abc", ""));
	EXPECT_FALSE(string_starts_with_fuzzy("Help", "hello"));
	EXPECT_FALSE(string_starts_with_fuzzy("he", "hello"));
	EXPECT_TRUE(character_in_pattern('-', " -"));
	EXPECT_FALSE(character_in_pattern('x', " -"));
}

// ---------------------------------------------------------------- drawing

uint16_t pixel_555(const bitmap_data *bitmap, int x, int y)
{
	return reinterpret_cast<const uint16_t *>(bitmap_address(bitmap, int16_t(x), int16_t(y)))[0];
}

TEST_F(fonts_fixture, draws_ink_levels_alignment_and_shadow)
{
	// One glyph 'x': 4 x 2 pixels of ink 0 (full), 0x80 (level 8), 255 (none).
	const int16_t font = add_font(make_tag("ink "), {{'x', 5, 3, 1, 0, 1, 0}, {'y', 5, 3, 1, 0, 1, 0x80}, {'z', 5, 3, 1, 0, 1, 255}}, 5, 0, 0);
	bitmap_data *bitmap = new_bitmap(40, 10, 80, _16bit_555_encoding, 0);
	ASSERT_NE(bitmap, nullptr);
	const rgb_color red_color = {0xffff, 0, 0, 0};
	auto clear = [&] {
		for (int y = 0; y < 10; ++y)
			for (int x = 0; x < 40; ++x) reinterpret_cast<uint16_t *>(bitmap_address(bitmap, int16_t(x), int16_t(y)))[0] = 0x7fff;
	};
	// leading width (5 + 0) / 5 = 1; baseline at top + 5; the glyph's one row lies at baseline - 1.
	const rectangle2d bounds = {0, 0, 10, 40};
	clear();
	draw_string(bitmap, nullptr, &bounds, nullptr, font, NONE, &red_color, "xyz", 0, 0);
	EXPECT_EQ(pixel_555(bitmap, 1, 4), 0x7c00); // full ink
	EXPECT_EQ(pixel_555(bitmap, 3, 4), 0x7c00);
	EXPECT_EQ(pixel_555(bitmap, 4, 4), 0x7fff); // past the glyph
	const uint16_t half = pixel_555(bitmap, 6, 4); // red mixed over white at level 8
	EXPECT_EQ(half >> 10, 31);
	EXPECT_EQ(half & 31, (31 * 8 + 0 * 7 + 7) / 15);
	EXPECT_EQ(pixel_555(bitmap, 11, 4), 0x7fff); // no ink
	EXPECT_EQ(pixel_555(bitmap, 1, 3), 0x7fff);

	// Right-justified: the line ends at right - leading width.
	clear();
	draw_string(bitmap, nullptr, &bounds, nullptr, font, NONE, &red_color, "x", _draw_string_right_justified_flag, 0);
	EXPECT_EQ(pixel_555(bitmap, 40 - 1 - 5, 4), 0x7c00);
	EXPECT_EQ(pixel_555(bitmap, 40 - 1 - 5 + 2, 4), 0x7c00);
	EXPECT_EQ(pixel_555(bitmap, 40 - 1 - 5 - 1, 4), 0x7fff);
	// Centred: (40 - 5) / 2 = 17.
	clear();
	draw_string(bitmap, nullptr, &bounds, nullptr, font, NONE, &red_color, "x", _draw_string_center_horizontal_flag, 0);
	EXPECT_EQ(pixel_555(bitmap, 17, 4), 0x7c00);
	EXPECT_EQ(pixel_555(bitmap, 16, 4), 0x7fff);
	// Shadow: black one pixel right and down, the colour over it.
	clear();
	draw_string(bitmap, nullptr, &bounds, nullptr, font, NONE, &red_color, "x", _draw_string_shadow_flag, 0);
	EXPECT_EQ(pixel_555(bitmap, 1, 4), 0x7c00);
	EXPECT_EQ(pixel_555(bitmap, 4, 5), 0x0000);
	EXPECT_EQ(pixel_555(bitmap, 2, 5), 0x0000);
	EXPECT_EQ(pixel_555(bitmap, 1, 5), 0x7fff);
	EXPECT_EQ(pixel_555(bitmap, 3, 4), 0x7c00);
	// Clipping: nothing outside the clip rectangle.
	clear();
	const rectangle2d clip = {0, 0, 10, 2};
	draw_string(bitmap, nullptr, &bounds, &clip, font, NONE, &red_color, "x", 0, 0);
	EXPECT_EQ(pixel_555(bitmap, 1, 4), 0x7c00);
	EXPECT_EQ(pixel_555(bitmap, 2, 4), 0x7fff);
	dispose_pointer(bitmap);
}

TEST_F(fonts_fixture, eight_bit_destinations_take_a_grey_mask)
{
	const int16_t font = add_font(make_tag("grey"), {{'x', 3, 2, 1, 0, 1, 0}, {'y', 3, 2, 1, 0, 1, 100}}, 5, 0, 0);
	bitmap_data *bitmap = new_bitmap(10, 6, 10, _8bit_encoding, 0);
	ASSERT_NE(bitmap, nullptr);
	for (int y = 0; y < 6; ++y) memset(bitmap_address(bitmap, 0, int16_t(y)), 200, 10);
	const rectangle2d bounds = {0, 0, 6, 10};
	draw_string(bitmap, nullptr, &bounds, nullptr, font, NONE, &white, "xy", 0, 0);
	// Each pixel becomes min(p, 255 - (o x (255 - v) >> 16)), o = 65535 when opaque.
	EXPECT_EQ(*bitmap_address(bitmap, 1, 4), 255 - ((65535u * 255u) >> 16));
	EXPECT_EQ(*bitmap_address(bitmap, 4, 4), 255 - ((65535u * 155u) >> 16));
	EXPECT_EQ(*bitmap_address(bitmap, 0, 4), 200);
	dispose_pointer(bitmap);
}

// Run-length rows have no column addresses: text is refused, not written over the rows.
TEST_F(fonts_fixture, run_length_destinations_are_refused)
{
	const rectangle2d bounds = {0, 0, 6, 10};
	bitmap_data *sprite = new_bitmap(10, 6, 20, _16bit_565_encoding, _1bit_transparency_encoded_flag);
	ASSERT_NE(sprite, nullptr);
	std::vector<uint8_t> before(sprite->row_addresses[0], sprite->row_addresses[0] + 6 * 4);
	draw_string(sprite, nullptr, &bounds, nullptr, plain, NONE, &white, "ab", 0, 0);
	EXPECT_EQ(std::vector<uint8_t>(sprite->row_addresses[0], sprite->row_addresses[0] + 6 * 4), before);
	dispose_pointer(sprite);
}

// A paragraph into a 32-bit bitmap, written as BMP for a look.
TEST_F(fonts_fixture, wrapped_styled_paragraph_with_justification_and_shadow)
{
	bitmap_data *bitmap = new_bitmap(320, 120, 1280, _32bit_encoding, 0);
	ASSERT_NE(bitmap, nullptr);
	for (int y = 0; y < 120; ++y)
		for (int x = 0; x < 320; ++x) reinterpret_cast<uint32_t *>(bitmap_address(bitmap, int16_t(x), int16_t(y)))[0] = 0x00406080;
	const rectangle2d bounds = {10, 10, 110, 310};
	const rgb_color yellow = {0xffff, 0xe000, 0x4000, 0};
	const char *paragraph = "A |bbold|p start, then |iitalic words|p and plain ones, wrapped into lines that are centred "
							"and shadowed.\rA new line after a return.";
	draw_string(bitmap, nullptr, &bounds, nullptr, plain, NONE, &yellow, paragraph,
		_draw_string_wrap_flag | _draw_string_center_horizontal_flag | _draw_string_shadow_flag, 0);

	// Something was drawn on several lines, in the colour and in black.
	int rows_with_ink = 0, shadow_pixels = 0;
	for (int y = 0; y < 120; ++y)
	{
		bool ink = false;
		for (int x = 0; x < 320; ++x)
		{
			const uint32_t p = reinterpret_cast<uint32_t *>(bitmap_address(bitmap, int16_t(x), int16_t(y)))[0];
			ink |= (p & 0xffffff) == 0xffe040;
			shadow_pixels += (p & 0xffffff) == 0;
		}
		rows_with_ink += ink;
	}
	EXPECT_GE(rows_with_ink, 4 * 8);
	EXPECT_GT(shadow_pixels, 0);

	// For a person to look at.
	EXPECT_TRUE(write_bmp_file(bitmap, std::string(VAEL_BINARY_DIR) + "/fonts_paragraph.bmp"));
	dispose_pointer(bitmap);
}

// ---------------------------------------------------------------- the glyph atlas

TEST_F(fonts_fixture, glyph_atlas_holds_256_glyphs_and_evicts_the_oldest)
{
	// 257 traditional Chinese pairs: lead 0x81 or 0x82, trail 0x40-0x7e or 0xa1-0xfe.
	std::vector<uint16_t> codes;
	for (int lead = 0x81; lead <= 0x82 && codes.size() < 257; ++lead)
		for (int trail = 0x40; trail <= 0xfe && codes.size() < 257; ++trail)
			if (trail <= 0x7e || trail >= 0xa1) codes.push_back(uint16_t(lead * 256 + trail));
	std::vector<glyph> glyphs;
	for (uint16_t code : codes) glyphs.push_back({code, 4, 3, 2, 0, 2, 0x10});
	const int16_t font = add_font(make_tag("many"), glyphs);
	text_characters_set_language(_language_traditional_chinese);
	bitmap_data *atlas = initialize_hardware_font(font);
	ASSERT_NE(global_hardware_font, nullptr);
	EXPECT_EQ(atlas, global_hardware_font->bitmap);
	EXPECT_EQ(atlas->width, HARDWARE_BITMAP_WIDTH);
	EXPECT_EQ(atlas->row_addresses[HARDWARE_BITMAP_HEIGHT - 1][HARDWARE_BITMAP_WIDTH - 1], 0);
	EXPECT_EQ(hardware_font_changed(), nullptr);

	bitmap_data *screen = new_bitmap(16, 16, 64, _32bit_encoding, 0);
	ASSERT_NE(screen, nullptr);
	set_bitmap_encoding(screen, _opengl_frame_buffer_encoding);
	const rectangle2d bounds = {0, 0, 16, 16};
	for (size_t i = 0; i < codes.size(); ++i)
	{
		const char text[3] = {char(codes[i] >> 8), char(codes[i] & 0xff), 0};
		draw_string(screen, nullptr, &bounds, nullptr, font, NONE, &white, text, 0, 0);
		if (i == 0)
		{
			// Copied inverted: ink 0x10 becomes 0xef; the atlas asks for an upload once.
			int16_t x = -1, y = -1;
			ASSERT_TRUE(get_hardware_font_character_origin(codes[0], &x, &y));
			EXPECT_EQ(x, 0);
			EXPECT_EQ(y, 0);
			EXPECT_EQ(*bitmap_address(global_hardware_font->bitmap, 0, 0), 0xef);
			EXPECT_EQ(hardware_font_changed(), global_hardware_font->bitmap);
			EXPECT_EQ(hardware_font_changed(), nullptr);
		}
	}
	EXPECT_EQ(hardware_hooks_null_counts()->draw_character, 257);
	int16_t x, y;
	EXPECT_FALSE(get_hardware_font_character_origin(codes[0], &x, &y));
	EXPECT_TRUE(get_hardware_font_character_origin(codes[1], &x, &y));
	EXPECT_TRUE(get_hardware_font_character_origin(codes[256], &x, &y));
	// The atlas fills rows of 2 pixels, 85 glyphs of 3 pixels a row.
	EXPECT_TRUE(get_hardware_font_character_origin(codes[85], &x, &y));
	EXPECT_EQ(x, 0);
	EXPECT_EQ(y, 2);
	dispose_pointer(screen);
}

} // namespace

// ---------------------------------------------------------------- fonts made by the tag tool

#include "../foundation/tag_files_test_support.h"
#include "font_rasterizer.h"
#include "tagtool_plugin_test_support.h"

namespace {

std::string rasterized(const char *file, int32_t size, tag italic, tag bold)
{
	font_rasterizer_options options;
	options.font_file = std::string("/usr/share/fonts/truetype/dejavu/") + file;
	options.pixel_size = size;
	options.style_font_tags[_font_style_italic] = italic;
	options.style_font_tags[_font_style_bold] = bold;
	std::vector<uint8_t> data;
	std::string error;
	EXPECT_TRUE(font_rasterize(options, data, error)) << error;
	return std::string(data.begin(), data.end());
}

struct rasterized_fonts_fixture : tag_files_fixture
{
	void SetUp() override
	{
		tag_files_fixture::SetUp();
		initialize_font_definitions_for_new_map();
		set_bitmap_text_strings(roman_strings);
		text_characters_set_language(_language_roman);
	}
	void TearDown() override
	{
		dispose_font_definitions_from_old_map();
		tag_files_fixture::TearDown();
	}
};

TEST_F(rasterized_fonts_fixture, tool_fonts_load_with_their_style_fonts_and_draw_a_paragraph)
{
	ASSERT_TRUE(write_tag_file("plugins", "Fonts", _tag_file_type_plugin, -1,
		{{"font", "f12r", "regular", rasterized("DejaVuSans.ttf", 12, four("f12i"), four("f12b"))},
			{"font", "f12b", "bold", rasterized("DejaVuSans-Bold.ttf", 12, NONE_TAG, NONE_TAG)},
			{"font", "f12i", "italic", rasterized("DejaVuSans-Oblique.ttf", 12, NONE_TAG, NONE_TAG)},
			{"font", "bad ", "damaged", rasterized("DejaVuSans.ttf", 12, NONE_TAG, NONE_TAG).substr(0, 2000)}}));
	ASSERT_TRUE(scan_and_open({"Fonts"}));

	const int16_t font = font_tag_to_font_index(four("f12r"));
	ASSERT_NE(font, NONE);
	const font_definition *definition = get_font_definition(font);
	EXPECT_NE(definition->style_font_indexes[_font_style_bold], NONE);
	EXPECT_NE(definition->style_font_indexes[_font_style_italic], NONE);
	EXPECT_EQ(definition->style_font_indexes[_font_style_condensed], NONE);
	EXPECT_GT(get_font_line_height(font), 10);
	EXPECT_GT(string_width(font, NONE, "|bBold"), string_width(font, NONE, "Bold"));
	EXPECT_NE(font_get_character(font, 'g'), nullptr);

	// A tag cut short: its block would lie past the tag's end; the load fails.
	reset_error_state();
	EXPECT_EQ(font_tag_to_font_index(four("bad ")), NONE);
	EXPECT_EQ(get_pending_error(), _error_data_corrupted);
	EXPECT_NE(log_text().find("lie outside its tag"), std::string::npos);
	reset_error_state();

	// The paragraph: wrapped, styled, justified, shadowed; every line fits.
	const rectangle2d bounds = {8, 8, 152, 312};
	const char *paragraph = "Styled text: |bbold words|p, |iitalic words|p and plain ones wrap into lines that stay "
							"inside their bounds. |bThe last line|p is right-justified with a shadow.";
	int32_t offset = 0;
	int16_t style = NONE;
	for (int lines = 0; lines < 20; ++lines)
	{
		wrap_string_result line;
		wrap_string(paragraph + offset, style, font, int16_t(bounds.right - bounds.left - 2 * definition->leading_width),
			_draw_string_wrap_flag, &line);
		EXPECT_LE(line.line_width, bounds.right - bounds.left);
		if (line.state == _wrap_string_end_of_string) break;
		offset += line.line_length;
		style = line.style;
	}
	EXPECT_EQ(style, NONE);

	bitmap_data *bitmap = new_bitmap(320, 160, 640, _16bit_565_encoding, 0);
	ASSERT_NE(bitmap, nullptr);
	const rgb_color background = {0x3000, 0x5000, 0x7000, 0};
	const rectangle2d whole = {0, 0, 160, 320};
	fill_rectangle_clipped(bitmap, &background, &whole, nullptr, 0, nullptr);
	const rgb_color light = {0xffff, 0xf000, 0xc000, 0};
	draw_string(bitmap, nullptr, &bounds, nullptr, font, NONE, &light, paragraph,
		_draw_string_wrap_flag | _draw_string_right_justified_flag | _draw_string_shadow_flag, 0);
	const rectangle2d title = {120, 8, 152, 312};
	draw_string(bitmap, nullptr, &title, nullptr, font, NONE, &white, "|iCentred, truncated when it does not fit in its line at all",
		_draw_string_center_horizontal_flag, 0);

	// For a person to look at.
	EXPECT_TRUE(write_bmp_file(bitmap, std::string(VAEL_BINARY_DIR) + "/fonts_dejavu_paragraph.bmp"));
	dispose_pointer(bitmap);
}

TEST_F(rasterized_fonts_fixture, the_interface_text_rules_come_from_a_tool_made_list)
{
	// Japanese rules: a pair that may not end a line, one that may not begin
	// one, and no entry left empty in the list (an empty one becomes byte 127).
	const std::string source = R"({"type": "plugin", "version": -1, "tags": [
		{"group": "stli", "subgroup": "in#1", "name": "bitmap text", "kind": "bitmap_text", "language": 1,
		 "truncation": "\u0081\u0063", "cannot_end_words": "\u0082\u0042", "cannot_begin_words": "", "country_code": 81}]})";
	ASSERT_TRUE(build_plugin_with_tagtool(source, "Rules"));
	ASSERT_TRUE(scan_and_open({"Rules"}));

	dispose_font_definitions_from_old_map();
	set_bitmap_text_strings(nullptr);
	initialize_string_definitions_for_new_map();
	initialize_font_definitions_for_new_map();
	EXPECT_NE(font_globals.string_list_index, NONE);
	EXPECT_EQ(text_characters_get_language(), _language_japanese);
	EXPECT_STREQ(get_bitmap_text_string(_string_index_truncation_string), "\x81\x63");
	EXPECT_STREQ(get_bitmap_text_string(_string_index_can_end_words), " -");
	EXPECT_STREQ(get_bitmap_text_string(_string_index_cannot_end_words), "\x82\x42");
	EXPECT_STREQ(get_bitmap_text_string(_string_index_cannot_begin_words), "\x7f");
	EXPECT_EQ(get_application_country_code(), 81);
	dispose_string_definitions_from_old_map();
}

} // namespace
