// color_tables: the builders of the tables that keep colour arithmetic out
// of the pixel loops.
//
// Owns the byte-exact builders of: the transparency tables (two modes x 16
// levels x 32 x 32 mixes of 5-bit components), shading rows (the screen
// pixel of every colour index, one row per light level or per tint), the
// coloured lighting rows of the landscape, the eight-byte tint shader the
// hardware renderer uses in place of a tinted row, and the blend table of
// colour pairs. Which tables exist and who keeps them is the collections'
// business (shapes_globals, shading tables); nothing here keeps state.
//
// Fractions are 8.8 fixed point (256 is 1); colour components are the
// 16-bit components of rgb_color.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmaps.h"

enum : int16_t
{
	_transparency_normal = 0,
	_transparency_overlay,
	NUMBER_OF_TRANSPARENCY_MODES
};

enum
{
	TRANSPARENCY_BITS = 4,
	NUMBER_OF_TRANSPARENCY_LEVELS = 1 << TRANSPARENCY_BITS,
	TRANSPARENCY_LEVEL_SIZE = 32 * 32,
	TRANSPARENCY_TABLE_SIZE = NUMBER_OF_TRANSPARENCY_LEVELS * TRANSPARENCY_LEVEL_SIZE // one mode
};
static_assert(TRANSPARENCY_TABLE_SIZE == 16384);

// Entry for level l, destination component d and source component s.
constexpr int32_t transparency_table_index(int32_t level, int32_t destination, int32_t source)
{
	return level * TRANSPARENCY_LEVEL_SIZE + destination * 32 + source;
}

// The TRANSPARENCY_LEVEL_SIZE mixes of one level of a mode's table.
inline const uint8_t *transparency_table_level(const uint8_t *table, int32_t level)
{
	return table + size_t(level) * TRANSPARENCY_LEVEL_SIZE;
}

// Destination pixel d mixed with source pixel s through `level` (from
// transparency_table_level), component by component. 565 mixes green's top
// 5 bits and writes them back to bits 6-10 (bit 5 becomes 0); 32-bit mixes
// the top 5 bits of each channel, writes them back shifted by 3, alpha 0xFF.
template <typename pixel>
using transparency_mix_proc = pixel (*)(const uint8_t *level, uint32_t d, uint32_t s);

inline uint16_t transparency_mix_555(const uint8_t *level, uint32_t d, uint32_t s)
{
	uint32_t r = level[((d >> 10) & 31) * 32 + ((s >> 10) & 31)];
	uint32_t g = level[((d >> 5) & 31) * 32 + ((s >> 5) & 31)];
	uint32_t b = level[(d & 31) * 32 + (s & 31)];
	return uint16_t((r << 10) | (g << 5) | b);
}

inline uint16_t transparency_mix_565(const uint8_t *level, uint32_t d, uint32_t s)
{
	uint32_t r = level[((d >> 11) & 31) * 32 + ((s >> 11) & 31)];
	uint32_t g = level[((d >> 6) & 31) * 32 + ((s >> 6) & 31)];
	uint32_t b = level[(d & 31) * 32 + (s & 31)];
	return uint16_t((r << 11) | (g << 6) | b);
}

inline uint32_t transparency_mix_32(const uint8_t *level, uint32_t d, uint32_t s)
{
	uint32_t r = level[((d >> 19) & 31) * 32 + ((s >> 19) & 31)];
	uint32_t g = level[((d >> 11) & 31) * 32 + ((s >> 11) & 31)];
	uint32_t b = level[((d >> 3) & 31) * 32 + ((s >> 3) & 31)];
	return 0xFF000000u | (r << 19) | (g << 11) | (b << 3);
}

enum : int16_t
{
	_shading_mode_tint = 0,
	_shading_mode_blend,
	_shading_mode_tint_and_blend_with_media,
	_shading_mode_untinted,
	NUMBER_OF_SHADING_TABLE_MODES
};

enum
{
	TINT_SHADER_SIZE = 8,
	BLEND_TABLE_SIZE = 65536
};

// Fills one mode's 16384 bytes; another mode logs "halt" and writes nothing.
void build_transparency_table(int16_t mode, uint8_t *table);

// The screen pixel of a colour for encodings 1 (555), 2 (565) and 3 (32-bit),
// each component clamped to 65535; 0 for any other encoding (callers write nothing then).
uint32_t pack_shading_table_pixel(int16_t encoding, int32_t red, int32_t green, int32_t blue);

// `level_count` rows of 256 entries (2 or 4 bytes by bit depth); only the
// first color_count entries of a row are written. Tint colours may be none
// when their fraction is 0.
void build_shading_table(int16_t bit_depth, int16_t encoding, int16_t level_count, const color_table *table, void *shading_table,
	int16_t mode, int16_t tint_fraction, const rgb_color *tint_color, int16_t second_tint_fraction, const rgb_color *second_tint_color);

// The landscape's lighting: levels up to the transition blend toward the dark
// colour, levels above it toward the light colour. `transition_point` is a
// 16.16 fraction of the levels.
void build_colored_shading_table(int16_t bit_depth, int16_t encoding, int16_t level_count, const color_table *table, void *shading_table,
	int16_t dark_fraction, const rgb_color *dark_color, int32_t transition_point, int16_t light_fraction, const rgb_color *light_color);

// Eight bytes x/256: [0] the texel's own factor, [1-3] a constant colour,
// [4-6] factors of the texel's luminance, [7] 0 (the renderer's opacity).
void build_tinting_shader(uint8_t *shader, int16_t mode, int16_t fraction, const rgb_color *color, int16_t second_fraction,
	const rgb_color *second_color);

// 65536 bytes: entry first + 256 x second is the colour nearest their average.
void build_blend_table(const color_table *table, uint8_t *blend_table);
