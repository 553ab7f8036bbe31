// color_tables: the table builders. Every formula here is exact integer
// arithmetic (the tint shader aside, which is floating point by design) so
// that a table is the same byte for byte on every build; see color_tables.h.
//
// Components and products are 64-bit: a fraction far outside 0-256 (the
// loaders refuse them, but the builders take any int16) makes intermediate
// components grow well past 32 bits, and the packer clamps what comes out.

#include "color_tables.h"

#include <algorithm>

#include "errors.h"
#include "shading_tables.h"

namespace {

// Turns colours and colour pairs into lookup tables, so that drawing code can index instead of
// calculate. The two row builders share one path: each rgb_color is widened to 64-bit components,
// gets its weights applied, and goes through write_entry, which clamps it, packs it with
// pack_shading_table_pixel and stores it by level and index. The tint shader folds the tints of
// the shading rows into eight bytes in floating point. Callers supply the output buffers.
struct components
{
	int64_t red, green, blue;
};

components components_of(const rgb_color *color)
{
	if (!color) return {0, 0, 0};
	return {color->red, color->green, color->blue};
}

int64_t luminance(const components &c)
{
	// The weights 2, 3 and 1 over 5 add up to 6/5, so the result can exceed a component's range:
	// white, 65535 in each channel, gives 78642. Tint weights derived from it can grow too large
	// for the same reason, and the clamp in write_entry absorbs the excess.
	return (2 * c.red + 3 * c.green + c.blue) / 5;
}

// Bytes an entry takes at a bit depth; an invalid depth is reported and rows
// of 2-byte entries are assumed.
int32_t shading_entry_size(int16_t bit_depth)
{
	if (bit_depth == 16) return 2;
	if (bit_depth == 32) return 4;
	vhalt_message(csprintf(temporary, "bit depth #%d is invalid", bit_depth));
	return 2;
}

bool packable_encoding(int16_t encoding)
{
	return encoding == _16bit_555_encoding || encoding == _16bit_565_encoding || encoding == _32bit_encoding;
}

void write_entry(void *table, int32_t entry_size, int32_t level, int32_t index, int16_t encoding, const components &c)
{
	if (!packable_encoding(encoding)) return;
	// The clamp has to happen in 64 bits, before narrowing to the int32_t the packer takes; a
	// large component cut to 32 bits first could wrap to a wrong colour that no later clamp would
	// catch.
	auto clamped = [](int64_t value) { return int32_t(std::clamp<int64_t>(value, 0, 65535)); };
	uint32_t pixel = pack_shading_table_pixel(encoding, clamped(c.red), clamped(c.green), clamped(c.blue));
	uint8_t *row = static_cast<uint8_t *>(table) + size_t(level) * MAXIMUM_COLORS_PER_TABLE * size_t(entry_size);
	if (entry_size == 2)
	{
		uint16_t value = uint16_t(pixel);
		memcpy(row + 2 * index, &value, 2);
	}
	else
	{
		memcpy(row + 4 * index, &pixel, 4);
	}
}

int32_t color_count_of(const color_table *table)
{
	// Keeps a bad count from running past the colours or into the next row; a negative count
	// yields no entries.
	return std::clamp<int32_t>(table->color_count, 0, MAXIMUM_COLORS_PER_TABLE);
}

uint8_t shader_byte(double x)
{
	if (x <= 0) return 0;
	if (x >= 1) return 255;
	// Truncates to steps of 1/256, so 0.5 becomes 128; a full 1 would need 256 and is held at 255
	// by the test above.
	return uint8_t(x * 256.0);
}

} // namespace

void build_transparency_table(int16_t mode, uint8_t *table)
{
	if (mode != _transparency_normal && mode != _transparency_overlay)
	{
		vhalt();
		return;
	}
	for (int32_t level = 0; level < NUMBER_OF_TRANSPARENCY_LEVELS; ++level)
		for (int32_t d = 0; d < 32; ++d)
			for (int32_t s = 0; s < 32; ++s)
			{
				int32_t value;
				if (mode == _transparency_normal)
				{
					// Level 15 keeps the destination and level 0 gives the source; the 7 rounds to
					// nearest. At level 5, d 31 and s 0 give (155 + 7) / 15 = 10.
					value = (d * level + s * (15 - level) + 7) / 15;
				}
				else
				{
					// The source's own brightness scales its opacity.
					int32_t n = 15 - level;
					// The 465 is 31 * 15, so the source's share is s * n / 465, and 232 is half
					// the divisor. At level 0, d 10 and s 16 give (4650 - 2400 + 3840 + 232) / 465
					// = 13; s 0 leaves the destination unchanged at every level.
					value = (d * 465 - d * s * n + s * s * n + 232) / 465;
				}
				table[transparency_table_index(level, d, s)] = uint8_t(value);
			}
}

uint32_t pack_shading_table_pixel(int16_t encoding, int32_t red, int32_t green, int32_t blue)
{
	uint32_t r = uint32_t(std::clamp(red, 0, 65535));
	uint32_t g = uint32_t(std::clamp(green, 0, 65535));
	uint32_t b = uint32_t(std::clamp(blue, 0, 65535));
	switch (encoding)
	{
	// Each channel keeps its top bits, without rounding. Red 0x8000, green 0x4000 and blue 0xFFFF
	// pack to 0x821F here and to 0x8040FF in the 32-bit case, whose top byte stays 0.
	case _16bit_565_encoding: return (r & 0xF800) | ((g >> 5) & 0x07E0) | (b >> 11);
	case _16bit_555_encoding: return ((r >> 1) & 0x7C00) | ((g >> 6) & 0x03E0) | (b >> 11);
	case _32bit_encoding: return ((r << 8) & 0xFF0000) | (g & 0xFF00) | (b >> 8);
	default: return 0;
	}
}

void build_shading_table(int16_t bit_depth, int16_t encoding, int16_t level_count, const color_table *table, void *shading_table,
	int16_t mode, int16_t tint_fraction, const rgb_color *tint_color, int16_t second_tint_fraction, const rgb_color *second_tint_color)
{
	int32_t entry_size = shading_entry_size(bit_depth);
	if (level_count <= 0 || !table || !shading_table) return;
	int32_t count = color_count_of(table);
	components tint = components_of(tint_color);
	components second = components_of(second_tint_color);
	const int64_t f1 = tint_fraction, f2 = second_tint_fraction;

	components media = {0, 0, 0};
	int64_t e = 0;
	if (mode == _shading_mode_tint_and_blend_with_media && f1 != 0)
	{
		int16_t media_fraction = 0;
		rgb_color media_color = black;
		get_shading_table_permutation_data(_shading_table_reflection, &media_fraction, &media_color);
		media = components_of(&media_color);
		e = media_fraction;
	}

	for (int32_t level = 0; level < level_count; ++level)
		for (int32_t j = 0; j < count; ++j)
		{
			components c = components_of(&table->colors[j]);
			if (level_count > 1)
			{
				// Level 0 is black and the last level is the full colour. A single level skips
				// this, as last would be 0 and the division impossible; its colours stay at full
				// brightness.
				const int64_t last = level_count - 1;
				c.red = (level * c.red + last / 2) / last;
				c.green = (level * c.green + last / 2) / last;
				c.blue = (level * c.blue + last / 2) / last;
			}
			if (f1 != 0)
			{
				const int64_t l = luminance(c);
				switch (mode)
				{
				case _shading_mode_tint:
				case _shading_mode_tint_and_blend_with_media:
				{
					// The tint grows with the colour's brightness.
					const int64_t w = (f1 * l) >> 16;
					// With f1 128, white gives w = (128 * 78642) >> 16 = 153, so a tint component
					// of 65535 yields ((128 + 153) * 65535) >> 8 = 71934, which write_entry
					// clamps.
					c.red = ((256 - f1) * c.red + w * tint.red) >> 8;
					c.green = ((256 - f1) * c.green + w * tint.green) >> 8;
					c.blue = ((256 - f1) * c.blue + w * tint.blue) >> 8;
					if (mode == _shading_mode_tint_and_blend_with_media)
					{
						c.red = (c.red * (256 - e) + media.red * e) >> 8;
						c.green = (c.green * (256 - e) + media.green * e) >> 8;
						c.blue = (c.blue * (256 - e) + media.blue * e) >> 8;
					}
					break;
				}
				case _shading_mode_blend:
					c.red = ((256 - f1) * c.red + f1 * tint.red) >> 8;
					c.green = ((256 - f1) * c.green + f1 * tint.green) >> 8;
					c.blue = ((256 - f1) * c.blue + f1 * tint.blue) >> 8;
					break;
				default:
					break;
				}
			}
			// Works on the colour as already tinted, so the order of the two tints matters; it
			// also runs when the first fraction is 0.
			if (f2 != 0 && mode != _shading_mode_untinted)
			{
				const int64_t w2 = (luminance(c) * f2) >> 16;
				c.red = (c.red * (256 - f2) + w2 * second.red) >> 8;
				c.green = (c.green * (256 - f2) + w2 * second.green) >> 8;
				c.blue = (c.blue * (256 - f2) + w2 * second.blue) >> 8;
			}
			write_entry(shading_table, entry_size, level, j, encoding, c);
		}
}

void build_colored_shading_table(int16_t bit_depth, int16_t encoding, int16_t level_count, const color_table *table, void *shading_table,
	int16_t dark_fraction, const rgb_color *dark_color, int32_t transition_point, int16_t light_fraction, const rgb_color *light_color)
{
	int32_t entry_size = shading_entry_size(bit_depth);
	if (level_count <= 0 || !table || !shading_table) return;
	int32_t count = color_count_of(table);
	components dark = components_of(dark_color);
	components light = components_of(light_color);
	int32_t last = level_count - 1;
	int32_t t = int16_t((int64_t(transition_point) * last) >> 16);

	for (int32_t level = 0; level < level_count; ++level)
	{
		// The weight of the dark or the light colour at this level. At a
		// transition level of 0 the dark weight has no ratio to take; level 0
		// then gets the full dark fraction, as it does for every other t.
		int64_t dark_weight = 0, light_weight = 0;
		if (level_count > 1)
		{
			// The dark weight falls to 0 at level t and the light weight climbs to its full
			// fraction at the last level, so a level t above 0 keeps the plain colour. With t 15,
			// last 31 and both fractions 256, level 5 gets 256 * 10 / 15 = 170 of dark and level
			// 23 gets 256 * 8 / 16 = 128 of light.
			if (level <= t)
				dark_weight = t > 0 ? int16_t(int64_t(dark_fraction) * (t - level) / t) : dark_fraction;
			else if (last - t > 0)
				light_weight = int16_t(int64_t(light_fraction) * (level - t) / (last - t));
		}
		for (int32_t j = 0; j < count; ++j)
		{
			components c = components_of(&table->colors[j]);
			if (dark_weight)
			{
				c.red = ((256 - dark_weight) * c.red + dark_weight * dark.red) >> 8;
				c.green = ((256 - dark_weight) * c.green + dark_weight * dark.green) >> 8;
				c.blue = ((256 - dark_weight) * c.blue + dark_weight * dark.blue) >> 8;
			}
			else if (light_weight)
			{
				c.red = ((256 - light_weight) * c.red + light_weight * light.red) >> 8;
				c.green = ((256 - light_weight) * c.green + light_weight * light.green) >> 8;
				c.blue = ((256 - light_weight) * c.blue + light_weight * light.blue) >> 8;
			}
			write_entry(shading_table, entry_size, level, j, encoding, c);
		}
	}
}

void build_tinting_shader(uint8_t *shader, int16_t mode, int16_t fraction, const rgb_color *color, int16_t second_fraction,
	const rgb_color *second_color)
{
	struct real_color
	{
		double red, green, blue;
	};
	auto real_of = [](const rgb_color *c) -> real_color {
		if (!c) return {0, 0, 0};
		return {c->red / 65536.0, c->green / 65536.0, c->blue / 65536.0};
	};
	auto lum = [](const real_color &c) { return 0.4 * c.red + 0.6 * c.green + 0.2 * c.blue; };

	double a = 0;
	real_color t = {0, 0, 0};
	if (mode == _shading_mode_tint || mode == _shading_mode_tint_and_blend_with_media)
	{
		a = fraction / 256.0;
		t = real_of(color);
	}
	double b = 0;
	real_color blend = {0, 0, 0};
	if (mode == _shading_mode_blend)
	{
		b = fraction / 256.0;
		blend = real_of(color);
	}
	else if (mode == _shading_mode_tint_and_blend_with_media)
	{
		int16_t media_fraction = 0;
		rgb_color media_color = black;
		get_shading_table_permutation_data(_shading_table_reflection, &media_fraction, &media_color);
		b = media_fraction / 256.0;
		blend = real_of(&media_color);
	}
	double g = second_fraction / 256.0;
	real_color second = real_of(second_color);
	double lt = lum(t), lb = lum(blend);

	// The steps multiply out to texel * [0] + [1-3] + luminance * [4-6]: tint by a, blend by b,
	// then second tint by g over the luminance of that result. In tint mode with fraction 128, no
	// second tint and a tint red of 65535, [0] is 128 and [4] is 127.
	shader[0] = shader_byte((1 - b) * (1 - g) * (1 - a));
	const double bc[3] = {blend.red, blend.green, blend.blue};
	const double tc[3] = {t.red, t.green, t.blue};
	const double gc[3] = {second.red, second.green, second.blue};
	for (int i = 0; i < 3; ++i)
	{
		shader[1 + i] = shader_byte((1 - g) * b * bc[i] + g * b * lb * gc[i]);
		shader[4 + i] = shader_byte((1 - b) * (1 - g) * a * tc[i] + g * (1 - b) * ((1 - a) + a * lt) * gc[i]);
	}
	shader[7] = 0;
}

void build_blend_table(const color_table *table, uint8_t *blend_table)
{
	int32_t count = color_count_of(table);
	for (int32_t k = 0; k < count; ++k)
		for (int32_t j = 0; j < count; ++j)
		{
			uint8_t entry;
			// Index 0 acts as no colour: paired with it, the other index comes back unchanged, and
			// 0 with 0 gives 0.
			if (j == 0) entry = uint8_t(k);
			else if (k == 0) entry = uint8_t(j);
			else
			{
				const rgb_color &x = table->colors[j];
				const rgb_color &y = table->colors[k];
				rgb_color average = {uint16_t((x.red + y.red) >> 1), uint16_t((x.green + y.green) >> 1), uint16_t((x.blue + y.blue) >> 1), 0};
				entry = uint8_t(closest_color_in_color_table(table, &average));
			}
			blend_table[j + 256 * k] = entry;
		}
}
