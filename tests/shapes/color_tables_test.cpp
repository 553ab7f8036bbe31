// Transparency tables, shading rows, coloured lighting rows, tint shaders and
// the blend table, against hand-worked values.

#include <gtest/gtest.h>

#include <vector>

#include "color_tables.h"
#include "drawing_test_support.h"
#include "shading_tables.h"

namespace {

color_table table_of(std::initializer_list<rgb_color> colors)
{
	color_table table = {};
	for (const rgb_color &c : colors) table.colors[table.color_count++] = c;
	return table;
}

uint32_t entry32(const std::vector<uint32_t> &rows, int level, int index)
{
	return rows[size_t(level) * 256 + size_t(index)];
}

TEST(transparency_tables, normal_mode)
{
	std::vector<uint8_t> table(TRANSPARENCY_TABLE_SIZE);
	build_transparency_table(_transparency_normal, table.data());
	for (int d = 0; d < 32; ++d)
		for (int s = 0; s < 32; ++s)
		{
			EXPECT_EQ(table[transparency_table_index(0, d, s)], s); // level 0: the source
			EXPECT_EQ(table[transparency_table_index(15, d, s)], d); // level 15: the destination
		}
	EXPECT_EQ(table[transparency_table_index(8, 31, 0)], 17);
	EXPECT_EQ(table[transparency_table_index(8, 0, 31)], 14);
}

TEST(transparency_tables, overlay_mode_scales_by_the_sources_brightness)
{
	std::vector<uint8_t> table(TRANSPARENCY_TABLE_SIZE);
	build_transparency_table(_transparency_overlay, table.data());
	for (int d = 0; d < 32; ++d)
	{
		EXPECT_EQ(table[transparency_table_index(0, d, 0)], d);
		EXPECT_EQ(table[transparency_table_index(0, d, 31)], 31);
		EXPECT_EQ(table[transparency_table_index(15, d, 20)], d);
	}
	// d + (s - d) x (n/15) x (s/31), rounded: 0 + 16 x 1 x 16/31 = 8.26.
	EXPECT_EQ(table[transparency_table_index(0, 0, 16)], 8);
}

TEST(transparency_tables, invalid_mode_writes_nothing)
{
	std::vector<uint8_t> table(TRANSPARENCY_TABLE_SIZE, 0xCC);
	build_transparency_table(2, table.data());
	EXPECT_EQ(std::count(table.begin(), table.end(), 0xCC), TRANSPARENCY_TABLE_SIZE);
}

TEST(shading_tables, pixel_packing)
{
	struct { int16_t encoding; int32_t r, g, b; uint32_t pixel; } cases[] = {
		{_16bit_565_encoding, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
		{_16bit_565_encoding, 0x8000, 0x4000, 0x2000, 0x8204},
		{_16bit_555_encoding, 0xFFFF, 0, 0, 0x7C00},
		{_16bit_555_encoding, 0, 0xFFFF, 0, 0x03E0},
		{_32bit_encoding, 0x1234, 0x5678, 0x9ABC, 0x12569A},
		{_32bit_encoding, 70000, -5, 0xFFFF, 0xFF00FF}, // clamped
		{_8bit_encoding, 0xFFFF, 0xFFFF, 0xFFFF, 0},
	};
	for (auto &c : cases) EXPECT_EQ(pack_shading_table_pixel(c.encoding, c.r, c.g, c.b), c.pixel) << c.encoding;
}

TEST(shading_tables, levels_and_plain_rows)
{
	color_table table = table_of({{0xFFFF, 0xFFFF, 0xFFFF, 0}, {0x8000, 0x4000, 0x2000, 0}});
	std::vector<uint16_t> one(256, 0xEEEE);
	build_shading_table(16, _16bit_565_encoding, 1, &table, one.data(), _shading_mode_tint, 0, nullptr, 0, nullptr);
	EXPECT_EQ(one[0], 0xFFFF);
	EXPECT_EQ(one[1], 0x8204);
	EXPECT_EQ(one[2], 0xEEEE); // only color_count entries are written

	std::vector<uint32_t> wide(256, 0xEEEEEEEE);
	build_shading_table(32, _32bit_encoding, 1, &table, wide.data(), _shading_mode_tint, 0, nullptr, 0, nullptr);
	EXPECT_EQ(wide[0], 0xFFFFFFu);

	// 64 levels: level 0 is black, the last the full colour, level i scales with rounding.
	std::vector<uint32_t> lit(64 * 256);
	build_shading_table(32, _32bit_encoding, 64, &table, lit.data(), _shading_mode_untinted, 0, nullptr, 0, nullptr);
	EXPECT_EQ(entry32(lit, 0, 0), 0u);
	EXPECT_EQ(entry32(lit, 0, 1), 0u);
	EXPECT_EQ(entry32(lit, 63, 0), 0xFFFFFFu);
	EXPECT_EQ(entry32(lit, 63, 1), 0x804020u);
	// (21 x 0xFFFF + 31) / 63 = 21845 = 0x5555.
	EXPECT_EQ(entry32(lit, 21, 0), 0x555555u);

	std::vector<uint16_t> untouched(256, 0xEEEE);
	build_shading_table(16, _16bit_565_encoding, 0, &table, untouched.data(), _shading_mode_tint, 0, nullptr, 0, nullptr);
	EXPECT_EQ(untouched[0], 0xEEEE);
	// An invalid depth is reported and 2-byte entries are assumed.
	build_shading_table(24, _16bit_565_encoding, 1, &table, untouched.data(), _shading_mode_tint, 0, nullptr, 0, nullptr);
	EXPECT_EQ(untouched[0], 0xFFFF);
	EXPECT_EQ(untouched[1], 0x8204);
}

TEST(shading_tables, tint_modes)
{
	reset_shading_table_permutation_data();
	color_table table = table_of({{0xFFFF, 0xFFFF, 0xFFFF, 0}, {0x8000, 0x4000, 0x2000, 0}, {0, 0, 0, 0}});
	const rgb_color blue = {0, 0, 0xFFFF, 0};
	std::vector<uint32_t> row(256);
	auto build = [&](int16_t mode, int16_t f1, const rgb_color *t1, int16_t f2, const rgb_color *t2) {
		build_shading_table(32, _32bit_encoding, 1, &table, row.data(), mode, f1, t1, f2, t2);
	};

	// Mode 1 at a full fraction: pure tint for every colour.
	build(_shading_mode_blend, 256, &red, 0, nullptr);
	for (int j = 0; j < 3; ++j) EXPECT_EQ(row[size_t(j)], 0xFF0000u) << j;

	// Mode 0: L = (2 x 0x8000 + 3 x 0x4000 + 0x2000) / 5 = 24576, w = 128 x L >> 16 = 48,
	// red = (128 x 0x8000 + 48 x 0xFFFF) >> 8 = 28671.
	build(_shading_mode_tint, 128, &red, 0, nullptr);
	EXPECT_EQ(row[1], 0x6F2010u);
	EXPECT_EQ(row[2], 0u); // black stays black: the tint grows with brightness

	// The second tint on white: L2 = 6 x 0xFFFF / 5 = 78642 (the weights add up to 6),
	// w2 = 78642 x 64 >> 16 = 76, blue = (0xFFFF x 192 + 76 x 0xFFFF) >> 8, clamped to 0xFFFF.
	build(NONE, 0, nullptr, 64, &blue);
	EXPECT_EQ(row[0], 0xBFBFFFu);
	// On the grey 0x8000, 0x4000, 0x2000: L2 = 24576, w2 = 24, blue = (0x2000 x 192 + 24 x 0xFFFF) >> 8 = 12287.
	EXPECT_EQ(row[1], 0x60302Fu);

	// Mode 3 ignores both tints.
	build(_shading_mode_untinted, 256, &red, 64, &blue);
	EXPECT_EQ(row[0], 0xFFFFFFu);
	EXPECT_EQ(row[1], 0x804020u);

	// Mode 2 tints, then blends toward the reflection permutation (blue 0x8000 at 128).
	build(_shading_mode_tint_and_blend_with_media, 256, &black, 0, nullptr);
	EXPECT_EQ(row[0], 0x000040u);
}

TEST(shading_tables, colored_lighting_rows)
{
	color_table table = table_of({{0xFFFF, 0xFFFF, 0xFFFF, 0}, {0x8000, 0x4000, 0x2000, 0}, {0, 0, 0, 0}});
	// No fractions: every level repeats the colour table.
	std::vector<uint32_t> rows(256 * 256);
	build_colored_shading_table(32, _32bit_encoding, 256, &table, rows.data(), 0, &black, 32768, 0, &white);
	for (int level : {0, 100, 127, 128, 255})
	{
		EXPECT_EQ(entry32(rows, level, 0), 0xFFFFFFu) << level;
		EXPECT_EQ(entry32(rows, level, 1), 0x804020u) << level;
	}

	// Transition at the top (t = 3 of 4 levels): the full dark fraction at level 0, none at t.
	build_colored_shading_table(32, _32bit_encoding, 4, &table, rows.data(), 256, &black, 65536, 0, &white);
	EXPECT_EQ(entry32(rows, 0, 0), 0u);
	EXPECT_EQ(entry32(rows, 1, 0), 0x555555u); // g = 256 x 2 / 3 = 170
	EXPECT_EQ(entry32(rows, 3, 0), 0xFFFFFFu);

	// Light side: t = 1 of 5 levels; level 2 takes 256 x 1 / 3 = 85 of white, level 4 all of it.
	build_colored_shading_table(32, _32bit_encoding, 5, &table, rows.data(), 256, &black, 16384, 256, &white);
	EXPECT_EQ(entry32(rows, 1, 2), 0u);
	EXPECT_EQ(entry32(rows, 2, 2), 0x545454u);
	EXPECT_EQ(entry32(rows, 4, 2), 0xFFFFFFu);

	// A transition level of 0: level 0 still takes the full dark fraction.
	build_colored_shading_table(32, _32bit_encoding, 4, &table, rows.data(), 128, &black, 0, 0, &white);
	EXPECT_EQ(entry32(rows, 0, 0), 0x7F7F7Fu);
	EXPECT_EQ(entry32(rows, 1, 0), 0xFFFFFFu);

	// 16-bit rows at 64 levels are 512 bytes apart.
	std::vector<uint16_t> narrow(64 * 256);
	build_colored_shading_table(16, _16bit_565_encoding, 64, &table, narrow.data(), 0, &black, 32768, 0, &white);
	EXPECT_EQ(narrow[63 * 256 + 1], 0x8204);
}

// Fractions far outside 0-256 reach the builders only from callers that do
// not check them; the arithmetic stays defined and the packer clamps.
TEST(shading_tables, extreme_fractions_clamp_instead_of_overflowing)
{
	reset_shading_table_permutation_data();
	color_table table = table_of({{0xFFFF, 0xFFFF, 0xFFFF, 0}, {0x8000, 0x4000, 0x2000, 0}});
	std::vector<uint32_t> rows(256 * 256);
	// Blend at 32767 toward red: red = ((256 - 32767) x 0xFFFF + 32767 x 0xFFFF) >> 8 stays whole, the rest fall below 0.
	build_shading_table(32, _32bit_encoding, 1, &table, rows.data(), _shading_mode_blend, 32767, &red, 0, nullptr);
	EXPECT_EQ(rows[0], 0xFF0000u);
	// At -32768 every component of white rises past the top.
	build_shading_table(32, _32bit_encoding, 1, &table, rows.data(), _shading_mode_blend, -32768, &red, 0, nullptr);
	EXPECT_EQ(rows[0], 0xFFFFFFu);
	for (int16_t fraction : {int16_t(32767), int16_t(-32768)})
	{
		build_shading_table(32, _32bit_encoding, 64, &table, rows.data(), _shading_mode_tint_and_blend_with_media, fraction, &red, fraction, &white);
		build_shading_table(16, _16bit_565_encoding, 64, &table, rows.data(), _shading_mode_tint, fraction, &white, fraction, &red);
		build_colored_shading_table(32, _32bit_encoding, 256, &table, rows.data(), fraction, &red, 32768, fraction, &white);
	}
	// Full dark at level 0 of a lighting table, fraction 32767 toward black: below 0, so black.
	build_colored_shading_table(32, _32bit_encoding, 4, &table, rows.data(), 32767, &black, 65536, 0, &white);
	EXPECT_EQ(entry32(rows, 0, 0), 0u);
}

TEST(tinting_shaders, factors_of_the_hardware_transform)
{
	reset_shading_table_permutation_data();
	const rgb_color blue = {0, 0, 0xFFFF, 0};
	struct
	{
		const char *name;
		int16_t mode, fraction;
		const rgb_color *color;
		int16_t second_fraction;
		const rgb_color *second;
		uint8_t shader[8];
	} cases[] = {
		{"tint", _shading_mode_tint, 128, &red, 0, nullptr, {128, 0, 0, 0, 127, 0, 0, 0}},
		{"blend", _shading_mode_blend, 64, &blue, 0, nullptr, {192, 0, 0, 63, 0, 0, 0, 0}},
		{"second only", _shading_mode_untinted, 256, &red, 128, &white, {128, 0, 0, 0, 127, 127, 127, 0}},
		{"full tint", _shading_mode_tint, 256, &white, 0, nullptr, {0, 0, 0, 0, 255, 255, 255, 0}},
		// Media: a = 1 toward black, then half of the reflection's blue: b = 0.5.
		{"media", _shading_mode_tint_and_blend_with_media, 256, &black, 0, nullptr, {0, 0, 0, 64, 0, 0, 0, 0}},
	};
	for (auto &c : cases)
	{
		uint8_t shader[8];
		memset(shader, 0xEE, sizeof(shader));
		build_tinting_shader(shader, c.mode, c.fraction, c.color, c.second_fraction, c.second);
		for (int i = 0; i < 8; ++i) EXPECT_EQ(shader[i], c.shader[i]) << c.name << " byte " << i;
	}
}

TEST(blend_tables, nearest_to_the_average)
{
	color_table table = table_of({{0, 0, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF, 0}, {0x8000, 0x8000, 0x8000, 0}, {0xFFFF, 0, 0, 0}});
	std::vector<uint8_t> blend(BLEND_TABLE_SIZE, 0xEE);
	build_blend_table(&table, blend.data());
	for (int k = 0; k < 4; ++k)
	{
		EXPECT_EQ(blend[size_t(256 * k)], k); // entry (0, k)
		EXPECT_EQ(blend[size_t(k)], k); // entry (k, 0)
	}
	EXPECT_EQ(blend[1 + 256 * 1], 1);
	EXPECT_EQ(blend[1 + 256 * 3], 2); // white and red average to a pink nearest the grey
	EXPECT_EQ(blend[3 + 256 * 1], 2);
	EXPECT_EQ(blend[4], 0xEE); // beyond the colour count
	EXPECT_EQ(blend[256 * 4], 0xEE);
}

// Whole tables of every kind against their checksums: a changed rounding
// (the overlay's +232, a level's (levels - 1) / 2), a tie or an evaluation
// order anywhere in a builder changes one of them, though the hand-worked
// entries above may all still hold. Golden images rely on these bytes.
TEST(color_tables, whole_tables_keep_their_checksums)
{
	reset_shading_table_permutation_data();
	color_table palette = {};
	palette.color_count = 256;
	for (int j = 0; j < 256; ++j)
		palette.colors[j] = {uint16_t(j * 257), uint16_t((255 - j) * 251), uint16_t((j * 37 % 256) * 256 + j), 0};
	const rgb_color tint = {0xC000, 0x6000, 0x1234, 0}, second = {0x2000, 0xA000, 0xF000, 0};

	auto transparency = [](int16_t mode) {
		std::vector<uint8_t> table(TRANSPARENCY_TABLE_SIZE);
		build_transparency_table(mode, table.data());
		return table;
	};
	auto shading = [&](int16_t depth, int16_t encoding, int16_t levels, int16_t mode, int16_t f1, int16_t f2) {
		std::vector<uint8_t> table(size_t(levels) * 256 * size_t(depth / 8));
		build_shading_table(depth, encoding, levels, &palette, table.data(), mode, f1, &tint, f2, &second);
		return table;
	};
	auto lighting = [&](int16_t depth, int16_t encoding, int16_t levels, int32_t transition) {
		std::vector<uint8_t> table(size_t(levels) * 256 * size_t(depth / 8));
		build_colored_shading_table(depth, encoding, levels, &palette, table.data(), 200, &second, transition, 90, &tint);
		return table;
	};
	struct whole_table
	{
		const char *kind;
		std::vector<uint8_t> bytes;
		uint32_t checksum;
	};
	const whole_table tables[] = {
		{"normal transparency", transparency(_transparency_normal), 0x5F1DACD3u},
		{"overlay transparency", transparency(_transparency_overlay), 0xA5D484DBu},
		{"untinted levels, 64 at 565", shading(16, _16bit_565_encoding, 64, _shading_mode_untinted, 0, 0), 0xC9CECC7Bu},
		{"untinted levels, 256 at 32 bits", shading(32, _32bit_encoding, 256, _shading_mode_untinted, 0, 0), 0xAC3E9B60u},
		{"tint and second tint, 7 levels at 555", shading(16, _16bit_555_encoding, 7, _shading_mode_tint, 150, 70), 0x18ED4065u},
		{"blend and second tint, 1 level at 32 bits", shading(32, _32bit_encoding, 1, _shading_mode_blend, 99, 200), 0x6F382079u},
		{"tint and media blend, 1 level at 565", shading(16, _16bit_565_encoding, 1, _shading_mode_tint_and_blend_with_media, 224, 40), 0x2E62BBE6u},
		{"lighting, 64 levels at 565", lighting(16, _16bit_565_encoding, 64, 40000), 0x26459719u},
		{"lighting, 256 levels at 32 bits", lighting(32, _32bit_encoding, 256, 20000), 0xDC498F9Du},
	};
	for (const whole_table &table : tables)
		EXPECT_EQ(calculate_data_crc(table.bytes.data(), int32_t(table.bytes.size())), table.checksum) << table.kind;
}

} // namespace
