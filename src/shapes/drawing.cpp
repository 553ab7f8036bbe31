// drawing: lines, fills, polygons and the blitter. See drawing.h.
//
// Every operation first settles what it will do (the clipped area, the
// packed colour, the table level, the mode) and then runs one procedure
// from a kind table indexed by the mode: a line plots through
// `plot_procs`, fills and polygon rows run through `span_procs`, and
// copy_bitmap runs `copy_run_procs` over each visible run of a source row.
// The procedures never compute a colour; they look it up.
//
// Pixels are read and written through memcpy so that rows of any alignment
// are sound; the compiler turns those into plain loads and stores.

#include "drawing.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "collections.h"
#include "color_tables.h"
#include "errors.h"
#include "hardware_hooks.h"
#include "shading_tables.h"

// Draws lines, frames, polygons, filled rectangles and sprites into a bitmap, either by writing
// its rows or by handing the job to the hardware hooks when the encoding is a hardware one.
// Rectangles are half-open (right and bottom lie outside) and stored as top, left, bottom, right.
// Areas are cut to the bitmap before rows are written, because row_address and the plot, span and
// run procedures check no bounds. Frames go through draw_line; sequence sprites and tiled panels
// go through copy_bitmap with a shading table supplied or built for the call. Nothing about a
// drawing outlives its call: a paint or a copy_context carries what the procedures need.
const uint8_t tile_rectangle_flags[NUMBER_OF_TILE_RECTANGLE_STATES] = {
	0, // centre
	_tile_rectangle_left_justified_flag | _tile_rectangle_top_justified_flag | _tile_rectangle_set_bevel_inset_flag | _tile_rectangle_respect_bevel_inset_flag,
	_tile_rectangle_right_justified_flag | _tile_rectangle_top_justified_flag | _tile_rectangle_set_bevel_inset_flag | _tile_rectangle_respect_bevel_inset_flag,
	_tile_rectangle_left_justified_flag | _tile_rectangle_bottom_justified_flag | _tile_rectangle_set_bevel_inset_flag | _tile_rectangle_respect_bevel_inset_flag,
	_tile_rectangle_right_justified_flag | _tile_rectangle_bottom_justified_flag | _tile_rectangle_set_bevel_inset_flag | _tile_rectangle_respect_bevel_inset_flag,
	_tile_rectangle_top_justified_flag | _tile_rectangle_respect_bevel_inset_flag, // top bevel
	_tile_rectangle_left_justified_flag | _tile_rectangle_respect_bevel_inset_flag, // left bevel
	_tile_rectangle_bottom_justified_flag | _tile_rectangle_respect_bevel_inset_flag, // bottom bevel
	_tile_rectangle_right_justified_flag | _tile_rectangle_respect_bevel_inset_flag // right bevel
};
// The order of the rows matters: the corners (states 1 to 4) come before the bevels (5 to 8),
// because tile_and_bevel_rectangle walks the states upwards and a bevel uses the edges that the
// corners recorded.
static_assert(NUMBER_OF_TILE_RECTANGLE_STATES == 9);

namespace {

// ---------------------------------------------------------------- pixel access

// `pixel` is the destination's pixel type: uint8_t, uint16_t or uint32_t.
template <typename pixel>
inline pixel load_pixel(const uint8_t *p)
{
	pixel v;
	memcpy(&v, p, sizeof(v));
	return v;
}

// Writes in the machine's own byte order, as load_pixel reads; the type of `v` decides how many
// bytes change.
template <typename pixel>
inline void store_pixel(uint8_t *p, pixel v)
{
	memcpy(p, &v, sizeof(v));
}

inline uint16_t load16(const uint8_t *p) { return load_pixel<uint16_t>(p); }
inline void store16(uint8_t *p, uint16_t v) { store_pixel(p, v); }
inline uint32_t load32(const uint8_t *p) { return load_pixel<uint32_t>(p); }
inline void store32(uint8_t *p, uint32_t v) { store_pixel(p, v); }

// Lines, fills and polygons refuse to write pixels into a destination with one of these flags, and
// copy_bitmap adds the colour-key flag to the set.
const int16_t refused_destination_flags =
	_1bit_transparency_encoded_flag | _4bit_light_mask_encoded_flag | _4bit_transparency_encoded_flag | _grayscale_bitmap_flag;

// The rectangle is half-open, so a bitmap 640 wide has right = 640 and its last column is 639.
rectangle2d bitmap_bounds(const bitmap_data *bitmap)
{
	return {0, 0, bitmap->height, bitmap->width};
}

// The clip (or the whole bitmap) intersected with the bitmap's bounds; false when empty.
bool effective_clip(const bitmap_data *bitmap, const rectangle2d *clip, rectangle2d *result)
{
	// With no clip the bounds are intersected with themselves, which still gives false for a
	// bitmap of no width or height.
	rectangle2d bounds = bitmap_bounds(bitmap);
	return union_rectangles2d(&bounds, clip ? clip : &bounds, result);
}

// The caller must have clipped y to the bitmap.
inline uint8_t *row_address(const bitmap_data *bitmap, int32_t y)
{
	// Without a table just entry 0 is valid, and the other rows follow from bytes_per_row. The
	// product is taken in ptrdiff_t so that a large bitmap does not overflow 32 bits.
	if (bitmap->flags & _no_row_address_table_flag) return bitmap->row_addresses[0] + ptrdiff_t(y) * bitmap->bytes_per_row;
	return bitmap->row_addresses[y];
}

// ---------------------------------------------------------------- transparency

// The mixes are color_tables' (transparency_mix_555 and the others).
const uint8_t *transparency_table_or_normal(const uint8_t *table)
{
	// The result can still be none when there is no normal table, so callers test it before taking
	// a level.
	return table ? table : get_transparency_table(_transparency_normal);
}

// ---------------------------------------------------------------- plotting and spans

struct paint
{
	// Packed for the destination; 8-bit and 16-bit procedures keep its low bits.
	uint32_t pixel;
	const uint8_t *level; // none when opaque
};

// `row` is the start of the row, not the pixel, and x (or x0 up to but not including x1) counts
// pixels from there, already clipped.
typedef void (*plot_proc)(uint8_t *row, int32_t x, const paint &p);
typedef void (*span_proc)(uint8_t *row, int32_t x0, int32_t x1, const paint &p);

template <typename pixel>
void plot_opaque(uint8_t *row, int32_t x, const paint &p)
{
	store_pixel(row + sizeof(pixel) * x, pixel(p.pixel));
}

template <typename pixel, transparency_mix_proc<pixel> mix>
void plot_transparent(uint8_t *row, int32_t x, const paint &p)
{
	uint8_t *q = row + sizeof(pixel) * x;
	// The mix takes the level, then the pixel already there, then the new one; since the
	// destination is read back, the result depends on what was drawn before.
	store_pixel(q, mix(p.level, load_pixel<pixel>(q), p.pixel));
}

// Indexed by the line modes; the hardware mode never plots.
const plot_proc plot_procs[NUMBER_OF_DRAW_LINE_MODES] = {
	plot_opaque<uint8_t>, // _draw_line_8bit
	plot_opaque<uint16_t>, // _draw_line_16bit_555
	plot_transparent<uint16_t, transparency_mix_555>, // _draw_line_transparent_16bit_555
	plot_opaque<uint16_t>, // _draw_line_16bit_565
	plot_transparent<uint16_t, transparency_mix_565>, // _draw_line_transparent_16bit_565
	plot_opaque<uint32_t>, // _draw_line_32bit
	plot_transparent<uint32_t, transparency_mix_32>, // _draw_line_transparent_32bit
	nullptr // _draw_line_hardware
};

// Opaque rows are filled through wmemset, the C library's fill of 32-bit
// units, which uses the machine's widest stores: 32-bit pixels directly,
// 16-bit ones in pairs (after one pixel when the row starts between two
// units). A row not aligned for 32-bit units takes single stores, as do
// short spans, where the call costs more than it saves.
static_assert(sizeof(wchar_t) == sizeof(uint32_t), "wmemset fills 32-bit units");
// Counted in 32-bit units, so a 16-bit span reaches wmemset from about 32 pixels on.
constexpr int32_t SHORTEST_WIDE_SPAN = 16;
constexpr int32_t LARGEST_VECTOR_FILL_UNITS = 1 << 18; // 1 MiB

// Writes `count` units of four bytes. `q` must be aligned to four bytes, because it is handed to
// wmemset as a wchar_t pointer; span_16bit and span_32bit see to that. A count of 0 or less writes
// nothing.
void fill_units(uint8_t *q, int32_t count, uint32_t unit)
{
#if defined(__x86_64__)
	// Past the size of a second-level cache (a whole 32-bit screen) the
	// processor's string store writes lines without reading them first, as
	// memset does for large blocks; vector stores lose a tenth or more there.
	if (count >= LARGEST_VECTOR_FILL_UNITS)
	{
		size_t n = size_t(count);
		// The instruction advances the pointer and counts the counter down, hence the "+" operands
		// on the local copies; the memory clobber tells the compiler that the pixels changed.
		asm volatile("rep stosl" : "+D"(q), "+c"(n) : "a"(unit) : "memory");
		return;
	}
#endif
	if (count >= SHORTEST_WIDE_SPAN) wmemset(reinterpret_cast<wchar_t *>(q), wchar_t(unit), size_t(count));
	else
		for (int32_t n = 0; n < count; ++n) store32(q + 4 * n, unit);
}

// Reaches the widest stores by packing two equal pixels into a unit. A row starting two bytes past
// a unit with 6 pixels stores one alone, then two units (4 pixels), then the last one.
void span_16bit(uint8_t *row, int32_t x0, int32_t x1, const paint &p)
{
	uint8_t *q = row + 2 * x0;
	int32_t count = x1 - x0;
	const uint16_t pixel = uint16_t(p.pixel);
	// An odd address can't be brought to a four-byte boundary by two-byte steps, so the whole span
	// takes single stores.
	if (reinterpret_cast<uintptr_t>(q) & 1)
	{
		for (int32_t n = 0; n < count; ++n) store16(q + 2 * n, pixel);
		return;
	}
	// The test on count keeps an empty span from writing its first pixel.
	if (count > 0 && (reinterpret_cast<uintptr_t>(q) & 2))
	{
		store16(q, pixel);
		q += 2;
		--count;
	}
	fill_units(q, count / 2, pixel | (uint32_t(pixel) << 16));
	// `count` no longer includes the pixel stored for alignment, so its lowest bit tells whether
	// one is left after the pairs.
	if (count & 1) store16(q + 2 * (count - 1), pixel);
}

void span_32bit(uint8_t *row, int32_t x0, int32_t x1, const paint &p)
{
	uint8_t *q = row + 4 * x0;
	const int32_t count = x1 - x0;
	// Four-byte steps keep the same misalignment, so no leading pixel could cure it and the whole
	// span is stored singly.
	if (reinterpret_cast<uintptr_t>(q) & 3)
	{
		for (int32_t n = 0; n < count; ++n) store32(q + 4 * n, p.pixel);
		return;
	}
	fill_units(q, count, p.pixel);
}

// A span of single plots.
template <plot_proc plot>
void span_of_plots(uint8_t *row, int32_t x0, int32_t x1, const paint &p)
{
	// The plot is a template argument, so it can be inlined into the loop instead of being called
	// through a pointer for each pixel.
	for (int32_t x = x0; x < x1; ++x) plot(row, x, p);
}

// Indexed by the fill modes; the hardware mode never spans.
const span_proc span_procs[NUMBER_OF_FILL_RECTANGLE_MODES] = {
	span_16bit, // _fill_rectangle_16bit_555
	span_of_plots<plot_transparent<uint16_t, transparency_mix_555>>, // _fill_rectangle_transparent_16bit_555
	span_16bit, // _fill_rectangle_16bit_565
	span_of_plots<plot_transparent<uint16_t, transparency_mix_565>>, // _fill_rectangle_transparent_16bit_565
	span_32bit, // _fill_rectangle_32bit
	span_of_plots<plot_transparent<uint32_t, transparency_mix_32>>, // _fill_rectangle_transparent_32bit
	nullptr // _fill_rectangle_hardware
};

// The fill mode of a destination (NONE when it has none) and its line mode.
int16_t fill_mode_for(const bitmap_data *destination, bool transparent)
{
	// Hardware is tested first, so it wins over the transparent variants; the hooks get the
	// transparency in the top byte of the packed colour instead.
	if (is_hardware_encoding(destination->encoding)) return _fill_rectangle_hardware;
	switch (destination->encoding)
	{
	case _16bit_555_encoding: return transparent ? _fill_rectangle_transparent_16bit_555 : _fill_rectangle_16bit_555;
	case _16bit_565_encoding: return transparent ? _fill_rectangle_transparent_16bit_565 : _fill_rectangle_16bit_565;
	case _32bit_encoding: return transparent ? _fill_rectangle_transparent_32bit : _fill_rectangle_32bit;
	// An 8-bit destination ends here too: it can take lines but not fills or polygons.
	default: return NONE;
	}
}

// Works out the line mode from the fill mode instead of repeating the switch. An 8-bit destination
// is settled first and ignores transparency.
int16_t line_mode_for(const bitmap_data *destination, bool transparent)
{
	if (destination->encoding == _8bit_encoding) return _draw_line_8bit;
	int16_t fill = fill_mode_for(destination, transparent);
	// The 8-bit mode sits at slot 0 of the line table and moves the rest up by one: the hardware
	// mode is slot 6 for fills and slot 7 for lines. NONE has to be passed through unshifted or it
	// would turn into a mode.
	return fill == NONE ? int16_t(NONE) : int16_t(fill + 1); // the same order without 8-bit
}
// These two hold the end of the two enumerations in step; a mode inserted in one of them must be
// inserted at the same place in the other.
static_assert(_fill_rectangle_transparent_32bit + 1 == _draw_line_transparent_32bit);
static_assert(_fill_rectangle_hardware + 1 == _draw_line_hardware);

// Callers return right after this, so nothing is drawn even if the message comes back.
void report_bad_encoding(const bitmap_data *destination)
{
	vhalt_message(csprintf(temporary, "bitmap @%p has bad encoding #%d", (const void *)destination, destination->encoding));
}

// Opaque or mixed paint for a mode; false when a transparent mode has no table.
bool make_paint(const bitmap_data *destination, const rgb_color *color, uint16_t transparency, const uint8_t *transparency_table,
	paint *p)
{
	// The colour is packed even when a level is used, because the mix takes its new pixel in the
	// destination's format.
	p->pixel = drawing_pack_color(destination, color, transparency);
	p->level = nullptr;
	// Hardware and 8-bit destinations use opaque paint, so they need no table and can't fail here.
	if (transparency && !is_hardware_encoding(destination->encoding) && destination->encoding != _8bit_encoding)
	{
		const uint8_t *table = transparency_table_or_normal(transparency_table);
		if (!table) return false;
		// The top four bits of the transparency choose one of 16 levels: 0x8000 gives level 8, and
		// values from 1 to 0x0FFF give level 0.
		p->level = transparency_table_level(table, transparency >> 12);
	}
	return true;
}

// ---------------------------------------------------------------- the blitter

struct copy_context
{
	// Entries must be as wide as a destination pixel: two bytes for 16-bit modes, four for 32-bit
	// ones.
	const void *color_table; // destination pixels by colour index
	const uint8_t *table; // the transparency table
	const uint8_t *level; // its level for the transparency argument
	// Kept beside the pointer so that two-byte sprite pixels can compare their own level with it.
	int32_t argument_level; // that level's number
	int32_t source_step; // bytes between source pixels
};

// Copies `count` pixels of one source run to one destination run.
typedef void (*copy_run_proc)(uint8_t *destination, const uint8_t *source, int32_t count, const copy_context &c);

// `i` counts pixels, not bytes. The step is 1 for plain 8-bit sources and 2 for two-byte sprite
// pixels, whose level in the high byte is dropped here.
inline uint32_t source_index(const uint8_t *source, int32_t i, const copy_context &c)
{
	// A two-byte-transparency pixel is read by its colour index (the low byte).
	return c.source_step == 1 ? source[i] : (load16(source + i * c.source_step) & 0xFF);
}

template <typename pixel>
inline pixel color_table_entry(const copy_context &c, uint32_t index)
{
	// The caller vouches for the entry type; choose_copy_mode rejects a missing table for the
	// modes that get here.
	return static_cast<const pixel *>(c.color_table)[index];
}

void copy_8bit_to_8bit(uint8_t *d, const uint8_t *s, int32_t n, const copy_context &c)
{
	// Indices are copied as they stand, with no table, so the destination is read with the
	// source's palette. Two-byte sprite pixels lose their level.
	for (int32_t i = 0; i < n; ++i) d[i] = uint8_t(source_index(s, i, c));
}

// Colour indices through the colour table; with a colour key index 0 is left alone.
template <typename pixel, bool color_key>
void copy_8bit_to_direct(uint8_t *d, const uint8_t *s, int32_t n, const copy_context &c)
{
	for (int32_t i = 0; i < n; ++i)
	{
		uint32_t index = source_index(s, i, c);
		// `color_key` is a template constant, so the variant without a key carries no test in its
		// loop.
		if (color_key && !index) continue;
		store_pixel(d + sizeof(pixel) * i, color_table_entry<pixel>(c, index));
	}
}

template <typename pixel>
void copy_same_encoding(uint8_t *d, const uint8_t *s, int32_t n, const copy_context &)
{
	// The run is moved as one block, so source and destination runs must not overlap.
	memcpy(d, s, size_t(n) * sizeof(pixel));
}

// Five-bit channels become the top five bits of each byte and the low three stay 0, so 31 turns
// into 248: 0x7FFF gives 0xFFF8F8F8. The top byte is set to 0xFF.
void copy_16bit_555_to_32bit(uint8_t *d, const uint8_t *s, int32_t n, const copy_context &)
{
	for (int32_t i = 0; i < n; ++i)
	{
		uint32_t p = load16(s + 2 * i);
		store32(d + 4 * i, 0xFF000000u | (((p >> 10) & 31) << 19) | (((p >> 5) & 31) << 11) | ((p & 31) << 3));
	}
}

void copy_16bit_565_to_32bit(uint8_t *d, const uint8_t *s, int32_t n, const copy_context &)
{
	for (int32_t i = 0; i < n; ++i)
	{
		// Green has six bits here; the shift by 6 drops the lowest, so 0xFFFF gives 0xFFF8F8F8
		// just as white in 555 does.
		uint32_t p = load16(s + 2 * i);
		store32(d + 4 * i, 0xFF000000u | (((p >> 11) & 31) << 19) | (((p >> 6) & 31) << 11) | ((p & 31) << 3));
	}
}

// Keeps the top five bits of each channel and ignores the top byte: 0xFF8040 has channels 31, 16
// and 8 and becomes 0x7E08.
void copy_32bit_to_16bit_555(uint8_t *d, const uint8_t *s, int32_t n, const copy_context &)
{
	for (int32_t i = 0; i < n; ++i)
	{
		uint32_t p = load32(s + 4 * i);
		store16(d + 2 * i, uint16_t((((p >> 19) & 31) << 10) | (((p >> 11) & 31) << 5) | ((p >> 3) & 31)));
	}
}

void copy_32bit_to_16bit_565(uint8_t *d, const uint8_t *s, int32_t n, const copy_context &)
{
	for (int32_t i = 0; i < n; ++i)
	{
		uint32_t p = load32(s + 4 * i);
		// Green is cut to five bits and placed at bits 6 to 10, leaving bit 5 at 0: 0xFF8040
		// becomes 0xFC08.
		store16(d + 2 * i, uint16_t((((p >> 19) & 31) << 11) | (((p >> 11) & 31) << 6) | ((p >> 3) & 31)));
	}
}

// Red moves up by one bit and green gains a sixth.
void copy_16bit_555_to_16bit_565(uint8_t *d, const uint8_t *s, int32_t n, const copy_context &)
{
	for (int32_t i = 0; i < n; ++i)
	{
		uint32_t p = load16(s + 2 * i);
		uint32_t g = (p >> 5) & 31;
		// The new lowest bit of green repeats the old lowest one, so full green stays full: 31
		// becomes 63 and 0x7FFF becomes 0xFFFF. Converting back drops that bit and restores the
		// original pixel.
		store16(d + 2 * i, uint16_t((((p >> 10) & 31) << 11) | (g << 6) | ((g & 1) << 5) | (p & 31)));
	}
}

void copy_16bit_565_to_16bit_555(uint8_t *d, const uint8_t *s, int32_t n, const copy_context &)
{
	for (int32_t i = 0; i < n; ++i)
	{
		uint32_t p = load16(s + 2 * i);
		// The shift by 6 leaves out green's lowest bit, and bit 15 of the result stays 0: 0xFFFF
		// becomes 0x7FFF.
		store16(d + 2 * i, uint16_t((((p >> 11) & 31) << 10) | (((p >> 6) & 31) << 5) | (p & 31)));
	}
}

// Source and destination of one encoding, mixed at the argument's level.
template <typename pixel, transparency_mix_proc<pixel> mix>
void copy_same_encoding_transparency(uint8_t *d, const uint8_t *s, int32_t n, const copy_context &c)
{
	for (int32_t i = 0; i < n; ++i)
	{
		uint8_t *q = d + sizeof(pixel) * i;
		// No colour table takes part: the source pixel is already in the destination's format,
		// which is what the mix needs.
		store_pixel(q, mix(c.level, load_pixel<pixel>(q), load_pixel<pixel>(s + sizeof(pixel) * i)));
	}
}

template <typename pixel, transparency_mix_proc<pixel> mix, bool color_key>
void copy_8bit_transparency_to_direct(uint8_t *d, const uint8_t *s, int32_t n, const copy_context &c)
{
	for (int32_t i = 0; i < n; ++i)
	{
		uint32_t index = source_index(s, i, c);
		// The key is tested on the index, before the table lookup, so a colour equal to entry 0
		// under another index is still drawn.
		if (color_key && !index) continue;
		uint8_t *q = d + sizeof(pixel) * i;
		store_pixel(q, mix(c.level, load_pixel<pixel>(q), color_table_entry<pixel>(c, index)));
	}
}

// Two-byte sprite pixels: index in the low byte, level in bits 8-11. With a
// constant transparency the larger of the two levels wins.
template <typename pixel, transparency_mix_proc<pixel> mix, bool constant>
void copy_8bit_encoded_transparency_to_direct(uint8_t *d, const uint8_t *s, int32_t n, const copy_context &c)
{
	for (int32_t i = 0; i < n; ++i)
	{
		// The source is read in steps of two bytes without looking at source_step; source_kind_of
		// admits this format just with a pixel shift of 1.
		uint32_t word = load16(s + 2 * i);
		pixel color = color_table_entry<pixel>(c, word & 0xFF);
		int32_t level = (word >> 8) & 15;
		uint8_t *q = d + sizeof(pixel) * i;
		// With an argument level of 8, the pixel 0x0A05 (index 5, level 10) keeps 10 and 0x0305 is
		// raised to 8. Without a constant, level 0 is stored unmixed and skips reading the
		// destination.
		if (constant) level = std::max(level, c.argument_level);
		else if (level == 0)
		{
			store_pixel(q, color);
			continue;
		}
		store_pixel(q, mix(transparency_table_level(c.table, level), load_pixel<pixel>(q), color));
	}
}

// Indexed by the copy modes; the hardware mode is handed over whole.
const copy_run_proc copy_run_procs[NUMBER_OF_COPY_BITMAP_MODES] = {
	nullptr, // _copy_to_hardware
	copy_8bit_to_8bit,
	copy_8bit_to_direct<uint16_t, false>,
	copy_same_encoding<uint16_t>,
	copy_16bit_555_to_32bit,
	copy_16bit_565_to_32bit,
	copy_32bit_to_16bit_555,
	copy_32bit_to_16bit_565,
	copy_16bit_555_to_16bit_565,
	copy_16bit_565_to_16bit_555,
	copy_same_encoding_transparency<uint16_t, transparency_mix_565>, // _copy_16bit_transparency_to_16bit_565
	copy_same_encoding_transparency<uint16_t, transparency_mix_555>, // _copy_16bit_transparency_to_16bit_555
	copy_8bit_transparency_to_direct<uint16_t, transparency_mix_555, false>, // _copy_8bit_transparency_to_16bit_555
	copy_8bit_encoded_transparency_to_direct<uint16_t, transparency_mix_555, false>, // _copy_8bit_encoded_transparency_to_16bit_555
	copy_8bit_to_direct<uint16_t, true>, // _copy_8bit_to_16bit_color_key
	copy_8bit_transparency_to_direct<uint16_t, transparency_mix_555, true>, // _copy_8bit_transparency_to_16bit_555_color_key
	copy_8bit_encoded_transparency_to_direct<uint16_t, transparency_mix_555, true>, // _copy_8bit_constant_and_encoded_transparency_to_16bit_555
	copy_8bit_transparency_to_direct<uint16_t, transparency_mix_565, false>, // _copy_8bit_transparency_to_16bit_565
	copy_8bit_transparency_to_direct<uint16_t, transparency_mix_565, true>, // _copy_8bit_transparency_to_16bit_565_color_key
	copy_8bit_encoded_transparency_to_direct<uint16_t, transparency_mix_565, false>, // _copy_8bit_encoded_transparency_to_16bit_565
	copy_8bit_encoded_transparency_to_direct<uint16_t, transparency_mix_565, true>, // _copy_8bit_constant_and_encoded_transparency_to_16bit_565
	copy_8bit_to_direct<uint32_t, false>, // _copy_8bit_to_32bit
	copy_8bit_to_direct<uint32_t, true>, // _copy_8bit_to_32bit_color_key
	copy_same_encoding<uint32_t>, // _copy_32bit_to_32bit
	copy_same_encoding_transparency<uint32_t, transparency_mix_32>, // _copy_32bit_transparency_to_32bit
	copy_8bit_transparency_to_direct<uint32_t, transparency_mix_32, false>, // _copy_8bit_transparency_to_32bit
	copy_8bit_transparency_to_direct<uint32_t, transparency_mix_32, true>, // _copy_8bit_transparency_to_32bit_color_key
	copy_8bit_encoded_transparency_to_direct<uint32_t, transparency_mix_32, false>, // _copy_8bit_encoded_transparency_to_32bit
	copy_8bit_encoded_transparency_to_direct<uint32_t, transparency_mix_32, true>}; // _copy_8bit_constant_and_encoded_transparency_to_32bit

// Modes that mix through the transparency table.
bool mode_uses_transparency_table(int16_t mode)
{
	// Must name each mode whose run procedure uses the level or the table. copy_bitmap fills those
	// fields on this answer alone, so a mixing mode left out would run with null pointers.
	switch (mode)
	{
	case _copy_16bit_transparency_to_16bit_565:
	case _copy_16bit_transparency_to_16bit_555:
	case _copy_8bit_transparency_to_16bit_555:
	case _copy_8bit_encoded_transparency_to_16bit_555:
	case _copy_8bit_transparency_to_16bit_555_color_key:
	case _copy_8bit_constant_and_encoded_transparency_to_16bit_555:
	case _copy_8bit_transparency_to_16bit_565:
	case _copy_8bit_transparency_to_16bit_565_color_key:
	case _copy_8bit_encoded_transparency_to_16bit_565:
	case _copy_8bit_constant_and_encoded_transparency_to_16bit_565:
	case _copy_32bit_transparency_to_32bit:
	case _copy_8bit_transparency_to_32bit:
	case _copy_8bit_transparency_to_32bit_color_key:
	case _copy_8bit_encoded_transparency_to_32bit:
	case _copy_8bit_constant_and_encoded_transparency_to_32bit:
		return true;
	default:
		return false;
	}
}

// What choose_copy_mode needs to know of a source: how its pixels are laid out, apart from the
// colour key and the destination.
enum source_kind
{
	_source_8bit,
	_source_encoded_transparency, // two-byte sprite pixels
	_source_555,
	_source_565,
	// 16 bits deep but labelled neither 555 nor 565; choose_copy_mode takes such pixels to match a
	// 16-bit destination.
	_source_other_16bit,
	_source_32bit,
	_source_unsupported
};

// The kinds read their pixels at a fixed size, which the source's pixel
// shift must agree with.
source_kind source_kind_of(const bitmap_data *source)
{
	int16_t upshift = source->pixel_upshift;
	// Tested before the depth, since the flag and not the depth tells that a pixel takes two
	// bytes.
	if (source->flags & _4bit_transparency_encoded_flag) return upshift == 1 ? _source_encoded_transparency : _source_unsupported;
	if (source->logical_bit_depth == 8 && upshift == 0) return _source_8bit;
	if (source->logical_bit_depth == 16 && upshift == 1)
	{
		if (source->encoding == _16bit_555_encoding) return _source_555;
		if (source->encoding == _16bit_565_encoding) return _source_565;
		return _source_other_16bit;
	}
	if (source->logical_bit_depth == 32 && upshift == 2) return _source_32bit;
	return _source_unsupported;
}

// The colour-key variant of a mode, or the mode itself.
int16_t color_key_variant(int16_t mode)
{
	// Modes that aren't listed come back unchanged, so a colour key on a 16-bit or 32-bit source
	// leaves the copy as it was.
	switch (mode)
	{
	case _copy_8bit_to_16bit: return _copy_8bit_to_16bit_color_key;
	case _copy_8bit_transparency_to_16bit_555: return _copy_8bit_transparency_to_16bit_555_color_key;
	case _copy_8bit_transparency_to_16bit_565: return _copy_8bit_transparency_to_16bit_565_color_key;
	case _copy_8bit_to_32bit: return _copy_8bit_to_32bit_color_key;
	case _copy_8bit_transparency_to_32bit: return _copy_8bit_transparency_to_32bit_color_key;
	default: return mode;
	}
}

// The mode, or NONE; `depth_complaint` is set when a 32-bit destination
// met a source depth it has no conversion for.
int16_t choose_copy_mode(const bitmap_data *destination, const bitmap_data *source, const void *source_color_table,
	uint16_t transparency, bool *depth_complaint)
{
	*depth_complaint = false;
	// The hooks receive the source whole, so none of the checks on its format below apply to them.
	if (is_hardware_encoding(destination->encoding)) return _copy_to_hardware;
	source_kind kind = source_kind_of(source);
	bool color_key = (source->flags & _bitmap_color_key_transparency_flag) != 0;
	// Encoded pixels carry their own level and have no colour-key procedure, so the combination is
	// refused instead of ignoring the key.
	if (kind == _source_encoded_transparency && (color_key || (source->flags & _grayscale_bitmap_flag))) return NONE;
	bool indexed = kind == _source_8bit || kind == _source_encoded_transparency;
	// Indices can't become colours without a table; an 8-bit destination is spared because it
	// stores the indices themselves.
	if (indexed && !source_color_table && destination->encoding != _8bit_encoding) return NONE;

	int16_t mode = NONE;
	switch (destination->encoding)
	{
	case _8bit_encoding:
		// The transparency is ignored here, and sources that hold direct colours stay at NONE.
		if (indexed) mode = _copy_8bit_to_8bit;
		break;

	case _16bit_555_encoding:
	case _16bit_565_encoding:
	{
		bool is_555 = destination->encoding == _16bit_555_encoding;
		switch (kind)
		{
		case _source_encoded_transparency:
			if (is_555) mode = transparency ? _copy_8bit_constant_and_encoded_transparency_to_16bit_555 : _copy_8bit_encoded_transparency_to_16bit_555;
			else mode = transparency ? _copy_8bit_constant_and_encoded_transparency_to_16bit_565 : _copy_8bit_encoded_transparency_to_16bit_565;
			break;
		case _source_8bit:
			// One mode serves both 16-bit formats because the table's entries are already
			// destination pixels; mixing has to tell the formats apart, as it works on the
			// channels.
			if (!transparency) mode = _copy_8bit_to_16bit;
			else mode = is_555 ? _copy_8bit_transparency_to_16bit_555 : _copy_8bit_transparency_to_16bit_565;
			break;
		case _source_555:
		case _source_565:
		case _source_other_16bit:
		{
			// An unlabelled 16-bit source is treated as having the destination's format and gets
			// no conversion.
			bool same = source->encoding == destination->encoding || kind == _source_other_16bit;
			if (transparency)
			{
				// A transparent copy between 555 and 565 stays at NONE: a mix needs both pixels in
				// one format.
				if (same) mode = is_555 ? _copy_16bit_transparency_to_16bit_555 : _copy_16bit_transparency_to_16bit_565;
			}
			else if (same) mode = _copy_16bit_to_16bit;
			else mode = is_555 ? _copy_16bit_565_to_16bit_555 : _copy_16bit_555_to_16bit_565;
			break;
		}
		case _source_32bit:
			mode = is_555 ? _copy_32bit_to_16bit_555 : _copy_32bit_to_16bit_565;
			break;
		default:
			break;
		}
		break;
	}

	case _32bit_encoding:
	case _32bit_xrgb_8888_texture_encoding:
	case _32bit_argb_8888_texture_encoding:
		// The texture encodings take opaque copies but no mixing.
		if (transparency && destination->encoding != _32bit_encoding) break;
		switch (kind)
		{
		case _source_encoded_transparency:
			mode = transparency ? _copy_8bit_constant_and_encoded_transparency_to_32bit : _copy_8bit_encoded_transparency_to_32bit;
			break;
		case _source_8bit:
			mode = transparency ? _copy_8bit_transparency_to_32bit : _copy_8bit_to_32bit;
			break;
		case _source_555:
			if (!transparency) mode = _copy_16bit_555_to_32bit;
			break;
		case _source_565:
			mode = _copy_16bit_565_to_32bit;
			break;
		case _source_32bit:
			mode = transparency ? _copy_32bit_transparency_to_32bit : _copy_32bit_to_32bit;
			break;
		default:
			*depth_complaint = true;
			break;
		}
		break;

	default:
		break;
	}
	// Done last, so the switch above need not know about keys.
	if (mode != NONE && color_key) mode = color_key_variant(mode);
	return mode;
}

} // namespace

// ---------------------------------------------------------------- rectangles and points

rectangle2d *offset_rectangle2d(rectangle2d *r, int16_t dx, int16_t dy)
{
	// Sums are cut back to 16 bits, so the caller must keep the moved edges in range. The same
	// pointer is returned, which lets the call sit inside an expression.
	r->left = int16_t(r->left + dx);
	r->right = int16_t(r->right + dx);
	r->top = int16_t(r->top + dy);
	r->bottom = int16_t(r->bottom + dy);
	return r;
}

// A positive amount shrinks each side and a negative one grows it. Nothing stops the edges from
// crossing: 10 wide inset by 6 gives left 6 and right 4, which the intersection then counts as
// empty.
void inset_rectangle2d(rectangle2d *r, int16_t dx, int16_t dy)
{
	r->left = int16_t(r->left + dx);
	r->right = int16_t(r->right - dx);
	r->top = int16_t(r->top + dy);
	r->bottom = int16_t(r->bottom - dy);
}

// Computes the intersection of the two, whatever the name suggests. Rectangles that merely touch
// count as empty: 0 to 10 and 10 to 20 meet at left 10, right 10.
bool union_rectangles2d(const rectangle2d *a, const rectangle2d *b, rectangle2d *intersection)
{
	// Worked out in a local first, so `intersection` may be one of the inputs.
	rectangle2d r = {std::max(a->top, b->top), std::max(a->left, b->left), std::min(a->bottom, b->bottom), std::min(a->right, b->right)};
	if (r.top >= r.bottom || r.left >= r.right)
	{
		*intersection = {0, 0, 0, 0};
		// An empty result is written as four zeros, never as crossed edges.
		return false;
	}
	*intersection = r;
	return true;
}

bool point2d_in_rectangle2d(const rectangle2d *r, const point2d *p)
{
	// Left and top belong to the rectangle, right and bottom don't, so a point on an edge shared
	// by two neighbours lies in just one of them.
	return r->left <= p->x && p->x < r->right && r->top <= p->y && p->y < r->bottom;
}

// Shared edges count as inside, so a rectangle is interior to itself.
bool interior_rectangle2d(const rectangle2d *outer, const rectangle2d *inner)
{
	return inner->left >= outer->left && inner->right <= outer->right && inner->top >= outer->top && inner->bottom <= outer->bottom;
}

bool equal_rectangle2d(const rectangle2d *a, const rectangle2d *b)
{
	return a->top == b->top && a->left == b->left && a->bottom == b->bottom && a->right == b->right;
}

bool equal_point2d(const point2d *a, const point2d *b)
{
	return a->x == b->x && a->y == b->y;
}

// Fits the source into the bounds with its proportions kept, then scales that by scale / 256 and
// centres it. A source of 200 x 100 in bounds of 100 x 100 gives 100 x 50 with top at 25; at scale
// 128 it gives 50 x 25.
void scale_rectangle2d(const rectangle2d *bounds, const rectangle2d *source, rectangle2d *result, int16_t scale)
{
	int32_t bw = bounds->right - bounds->left, bh = bounds->bottom - bounds->top;
	int32_t sw = source->right - source->left, sh = source->bottom - source->top;
	int32_t w = 0, h = 0;
	// An empty source skips the divisions below and yields a rectangle of no size at the centre of
	// the bounds.
	if (sw > 0 && sh > 0)
	{
		// Compares the proportions by cross-multiplying, so nothing is lost to division. When the
		// source is relatively wider, the width is the limit and the height follows; otherwise the
		// other way round.
		if (int64_t(sw) * bh > int64_t(bw) * sh)
		{
			w = bw;
			h = int32_t(int64_t(sh) * bw / sw);
		}
		else
		{
			h = bh;
			w = int32_t(int64_t(sw) * bh / sh);
		}
		w = int32_t(int64_t(w) * scale / 256);
		h = int32_t(int64_t(h) * scale / 256);
	}
	result->left = int16_t(bounds->left + (bw - w) / 2);
	result->top = int16_t(bounds->top + (bh - h) / 2);
	result->right = int16_t(result->left + w);
	result->bottom = int16_t(result->top + h);
}

// Keeps the source's size and changes just its position in the bounds.
void adjust_rectangle2d(const rectangle2d *bounds, const rectangle2d *source, rectangle2d *result, int16_t mode)
{
	int32_t bw = bounds->right - bounds->left, bh = bounds->bottom - bounds->top;
	int32_t w = source->right - source->left, h = source->bottom - source->top;
	int32_t left, top;
	switch (mode)
	{
	case _adjust_rectangle_center:
		left = bounds->left + (bw - w) / 2;
		top = bounds->top + (bh - h) / 2;
		break;
	case _adjust_rectangle_alert:
		left = bounds->left + (bw - w) / 2;
		// A third of the spare height goes above: 120 rows in bounds of 480 start at 120, where
		// centring would start them at 180.
		top = bounds->top + (bh - h) / 3;
		break;
	default:
		// An unknown mode still leaves a usable result, the source where it was.
		vpause(csprintf(temporary, "adjust_rectangle2d() can't handle mode #%d", mode));
		*result = *source;
		return;
	}
	*result = {int16_t(top), int16_t(left), int16_t(top + h), int16_t(left + w)};
}

// ---------------------------------------------------------------- addressing and colours

uint8_t *bitmap_address(const bitmap_data *bitmap, int16_t x, int16_t y)
{
	bool inside = x >= 0 && x < bitmap->width && y >= 0 && y < bitmap->height;
	// The test is repeated below so that null is returned if the assertion lets the call go on;
	// callers have to expect it.
	vassert(inside, csprintf(temporary, "(#%d,#%d) not in bitmap @%p", x, y, (const void *)bitmap));
	if (!inside) return nullptr;
	if (bitmap->flags & _1bit_transparency_encoded_flag)
	{
		// Pixels in such a row follow a list of spans, so column x has no fixed offset.
		vassert(x == 0, "run-length rows are addressed only at their start");
		return row_address(bitmap, y);
	}
	// Three bytes to a pixel can't be written as a shift, so that encoding is multiplied out.
	int32_t offset = bitmap->encoding == _24bit_rgb_888_texture_encoding ? 3 * x : x << bitmap->pixel_upshift;
	return row_address(bitmap, y) + offset;
}

// Colour components have 16 bits, and each format keeps their top bits. Pure red (0xFFFF, 0, 0)
// gives 0x7C00 in 555, 0xF800 in 565 and 0xFF0000 in 32 bits.
uint32_t drawing_pack_color(const bitmap_data *destination, const rgb_color *color, uint16_t transparency)
{
	uint32_t r = color->red, g = color->green, b = color->blue;
	uint32_t pixel32 = ((r << 8) & 0xFF0000) | (g & 0xFF00) | (b >> 8);
	// Transparency is turned into opacity in the top byte: 0 gives 255 and 0x8000 gives 127. It is
	// tested before the switch so that hardware encodings don't fall into the software cases.
	if (is_hardware_encoding(destination->encoding)) return pixel32 | (uint32_t(255 - (transparency >> 8)) << 24);
	switch (destination->encoding)
	{
	case _16bit_555_encoding: return ((g >> 6) & 0x03E0) | ((r >> 1) & 0x7C00) | (b >> 11);
	case _16bit_565_encoding: return (r & 0xF800) | ((g >> 5) & 0x07E0) | (b >> 11);
	case _32bit_encoding: return pixel32;
	// An 8-bit destination takes its colour index from the low byte of red.
	case _8bit_encoding: return r & 0xFF;
	default: return 0;
	}
}

// ---------------------------------------------------------------- lines, frames and fills

void draw_line(bitmap_data *destination, const rgb_color *color, uint16_t transparency, const uint8_t *transparency_table,
	const rectangle2d *clip, const point2d *p0, const point2d *p1)
{
	// Refused before the mode is chosen, because the encoding alone would not reveal these flags.
	if (destination->flags & refused_destination_flags)
	{
		vpause(csprintf(temporary, "draw_line() can't handle destination @%p bit depth: %d flags: 0x%x", (const void *)destination,
			destination->logical_bit_depth, unsigned(uint16_t(destination->flags))));
		return;
	}
	int16_t mode = line_mode_for(destination, transparency != 0);
	if (mode == NONE)
	{
		report_bad_encoding(destination);
		return;
	}
	point2d a = *p0, b = *p1;
	// The upper end comes first, so dy is 0 or more and y has to step one way; just x needs a
	// direction.
	if (b.y < a.y) std::swap(a, b);
	paint p;
	if (!make_paint(destination, color, transparency, transparency_table, &p)) return;
	if (mode == _draw_line_hardware)
	{
		draw_line_hardware(destination, p.pixel, &a, &b);
		return;
	}
	rectangle2d bounds;
	if (!effective_clip(destination, clip, &bounds)) return;
	plot_proc plot = plot_procs[mode];

	int32_t x = a.x, y = a.y;
	int32_t dx = int32_t(b.x) - a.x, dy = int32_t(b.y) - a.y;
	int32_t x_step = dx < 0 ? -1 : 1;
	// Doubled so that the half step in the starting error stays a whole number.
	int32_t dx2 = 2 * std::abs(dx), dy2 = 2 * dy;
	// Clips each pixel by itself, so the line is stepped from its true start and a clipped line
	// covers the same pixels as an unclipped one.
	auto put = [&]() {
		if (x >= bounds.left && x < bounds.right && y >= bounds.top && y < bounds.bottom) plot(row_address(destination, y), x, p);
	};
	// Steps along the longer axis so that no gaps appear; equal lengths take the other branch.
	if (dy2 < dx2)
	{
		// From (0,0) to (4,2), dx2 is 8, dy2 is 4 and the error starts at 0, which plots (0,0),
		// (1,1), (2,1), (3,2) and (4,2). The count of |dx| + 1 includes both ends.
		int32_t error = dy2 - dx2 / 2;
		for (int32_t count = std::abs(dx) + 1; count > 0; --count)
		{
			put();
			if (error >= 0)
			{
				++y;
				error -= dx2;
			}
			error += dy2;
			x += x_step;
		}
	}
	else
	{
		int32_t error = dx2 - dy2 / 2;
		for (int32_t count = dy + 1; count > 0; --count)
		{
			put();
			if (error >= 0)
			{
				x += x_step;
				error -= dy2;
			}
			error += dx2;
			++y;
		}
	}
}

void frame_rectangle_clipped(bitmap_data *destination, const rgb_color *color, const rectangle2d *rectangle, const rectangle2d *clip,
	uint16_t transparency, const uint8_t *transparency_table)
{
	// Lines include their ends while right and bottom lie outside the rectangle, so one is taken
	// off: a frame of 20 x 10 at the origin runs to column 19 and row 9.
	int16_t right = int16_t(rectangle->right - 1), bottom = int16_t(rectangle->bottom - 1);
	const point2d corners[5] = {{rectangle->left, rectangle->top}, {right, rectangle->top}, {right, bottom}, {rectangle->left, bottom},
		{rectangle->left, rectangle->top}};
	for (int i = 0; i < 4; ++i) draw_line(destination, color, transparency, transparency_table, clip, &corners[i], &corners[i + 1]);
}

void frame_polygon(bitmap_data *destination, const rgb_color *color, const rectangle2d *clip, uint16_t transparency,
	const uint8_t *transparency_table, const point2d *vertices, int16_t vertex_count)
{
	// The remainder joins the last vertex to the first; with no vertices the loop doesn't start,
	// so there is no division by zero.
	for (int32_t i = 0; i < vertex_count; ++i)
		draw_line(destination, color, transparency, transparency_table, clip, &vertices[i], &vertices[(i + 1) % vertex_count]);
}

void fill_rectangle_clipped(bitmap_data *destination, const rgb_color *color, const rectangle2d *rectangle, const rectangle2d *clip,
	uint16_t transparency, const uint8_t *transparency_table)
{
	if (destination->flags & refused_destination_flags)
	{
		vpause(csprintf(temporary, "can't fill_rectangle(%p, ...)", (const void *)destination));
		return;
	}
	int16_t mode = fill_mode_for(destination, transparency != 0);
	if (mode == NONE)
	{
		report_bad_encoding(destination);
		return;
	}
	rectangle2d bounds, area;
	// The area is cut to the clip and the bitmap before either path, so the hardware call also
	// gets clipped edges.
	if (!effective_clip(destination, clip, &bounds) || !union_rectangles2d(rectangle, &bounds, &area)) return;
	paint p;
	if (!make_paint(destination, color, transparency, transparency_table, &p)) return;
	if (mode == _fill_rectangle_hardware)
	{
		fill_rectangle_hardware(destination, p.pixel, area.left, area.right, area.top, area.bottom);
		return;
	}
	span_proc span = span_procs[mode];
	// Whole rows that follow one another in memory (a full-width fill of an
	// unpadded bitmap, such as a cleared screen) are one span.
	const int32_t row_bytes = int32_t(get_encoding_byte_depth(destination->encoding)) * destination->width;
	// Transparent fills stay row by row. The table of rows may list them in another order, so the
	// loop below also checks that the addresses follow one another.
	const bool whole_rows = !transparency && area.left == 0 && area.right == destination->width && destination->bytes_per_row == row_bytes;
	for (int32_t y = area.top; y < area.bottom;)
	{
		uint8_t *row = row_address(destination, y);
		int32_t rows = 1;
		while (whole_rows && y + rows < area.bottom && row_address(destination, y + rows) == row + size_t(rows) * size_t(row_bytes)) ++rows;
		// Merged rows are passed as one long row: a clear of 640 x 480 in 32 bits becomes one span
		// of 307200 pixels, enough for the string store in fill_units.
		span(row, area.left, area.left + rows * (area.right - area.left), p);
		y += rows;
	}
}

void fill_polygon(bitmap_data *destination, const rgb_color *color, const rectangle2d *clip, uint16_t transparency,
	const uint8_t *transparency_table, const point2d *vertices, int16_t vertex_count)
{
	int16_t mode = fill_mode_for(destination, transparency != 0);
	if (mode == _fill_rectangle_hardware)
	{
		fill_polygon_hardware(destination, drawing_pack_color(destination, color, transparency), vertices, vertex_count);
		return;
	}
	if (destination->flags & refused_destination_flags) return;
	if (mode == NONE)
	{
		report_bad_encoding(destination);
		return;
	}
	vassert(vertex_count <= MAXIMUM_EDGES_PER_POLYGON, "vertex_count<=MAXIMUM_EDGES_PER_POLYGON");
	// The edge arrays have a fixed size, so more vertices than that must not get past this line;
	// the lower limit also guards the remainder taken by vertex_count.
	if (vertex_count > MAXIMUM_EDGES_PER_POLYGON || vertex_count < 1) return;
	rectangle2d bounds;
	if (!effective_clip(destination, clip, &bounds)) return;
	paint p;
	if (!make_paint(destination, color, transparency, transparency_table, &p)) return;

	// Edges from their upper vertex, sorted by first row (insertion keeps equal rows in vertex order).
	polygon_edge edges[MAXIMUM_EDGES_PER_POLYGON];
	int32_t edge_count = 0;
	for (int32_t i = 0; i < vertex_count; ++i)
	{
		point2d a = vertices[i], b = vertices[(i + 1) % vertex_count];
		// A horizontal edge crosses no row, and its slope would divide by zero.
		if (a.y == b.y) continue;
		if (b.y < a.y) std::swap(a, b);
		polygon_edge e = {};
		e.y0 = a.y;
		e.y1 = b.y;
		// x is held as 16.16 fixed point. The shift is done unsigned because shifting a negative
		// number left was undefined before C++20.
		e.x = int32_t(uint32_t(int32_t(a.x)) << 16);
		// The change in x for one row: (0,0) to (10,4) gives 163840, which is 2.5, so row 2 is
		// crossed at 5.
		int64_t dx = (int64_t(b.x) - a.x) * 65536 / (int32_t(b.y) - a.y);
		// A nearly flat edge can exceed 32 bits (40000 columns in one row), so the slope is
		// limited instead of wrapping.
		e.dx = int32_t(std::clamp<int64_t>(dx, INT32_MIN, INT32_MAX));
		int32_t at = edge_count++;
		while (at > 0 && edges[at - 1].y0 > e.y0)
		{
			edges[at] = edges[at - 1];
			--at;
		}
		edges[at] = e;
	}
	if (edge_count == 0) return;
	int32_t last_row = edges[0].y1;
	for (int32_t i = 1; i < edge_count; ++i) last_row = std::max<int32_t>(last_row, edges[i].y1);

	span_proc span = span_procs[mode];
	// The edges are sorted, so the first holds the top row. The last row has to be searched for,
	// as a late edge may end early.
	int32_t first_row = std::max<int32_t>(edges[0].y0, 0);
	int32_t end_row = std::min<int32_t>(bounds.bottom, last_row);
	for (int32_t y = std::max<int32_t>(first_row, bounds.top); y < end_row; ++y)
	{
		// An edge's x at a row follows from its upper vertex, whatever rows were skipped.
		int64_t xs[MAXIMUM_EDGES_PER_POLYGON];
		int32_t active = 0;
		for (int32_t i = 0; i < edge_count; ++i)
		{
			const polygon_edge &e = edges[i];
			// An edge covers y0 up to but not including y1, so a vertex where one edge ends and
			// the next begins is counted once and the crossings stay paired.
			if (e.y0 > y || y >= e.y1) continue;
			int64_t x = int64_t(e.x) + int64_t(y - e.y0) * e.dx;
			// Crossings are inserted in order from left to right, since the pairs below are taken
			// from neighbours.
			int32_t at = active++;
			while (at > 0 && xs[at - 1] > x)
			{
				xs[at] = xs[at - 1];
				--at;
			}
			xs[at] = x;
		}
		uint8_t *row = row_address(destination, y);
		// The space between the first and second crossing is filled, then between the third and
		// fourth, so regions enclosed twice stay open.
		for (int32_t i = 0; i + 1 < active; i += 2)
		{
			// Left is rounded down and right up, so partly covered pixels are included: crossings
			// at 2.5 and 7.25 fill columns 2 to 7.
			int64_t left = std::max<int64_t>(bounds.left, xs[i] >> 16);
			int64_t right = std::min<int64_t>(bounds.right, (xs[i + 1] + 0xFFFF) >> 16);
			if (left < right) span(row, int32_t(left), int32_t(right), p);
		}
	}
}

// ---------------------------------------------------------------- the blitter

int16_t copy_bitmap_mode(const bitmap_data *destination, const bitmap_data *source, const void *source_color_table, uint16_t transparency)
{
	// Lets a caller ask for the mode without drawing; the complaint is dropped here and no message
	// appears.
	bool depth_complaint;
	return choose_copy_mode(destination, source, source_color_table, transparency, &depth_complaint);
}

void copy_bitmap(bitmap_data *destination, const point2d *destination_point, const bitmap_data *source, const rectangle2d *clip,
	const void *source_color_table, uint16_t transparency, const uint8_t *transparency_table)
{
	// Without a point the source goes to the top-left corner.
	point2d origin = destination_point ? *destination_point : point2d{0, 0};

	vassert(!((source->flags & _no_row_address_table_flag) && source->bytes_per_row == -1), "source bytes_per_row");
	vassert(!((destination->flags & _no_row_address_table_flag) && destination->bytes_per_row == -1), "destination bytes_per_row");
	vassert(!(destination->flags & (refused_destination_flags | _bitmap_color_key_transparency_flag)), "copy_bitmap destination flags");
	// Repeats the assertions as a plain test, so the copy is abandoned if they let the call go on.
	// A row length of -1 matters just where rows are computed from it instead of looked up.
	if (((source->flags & _no_row_address_table_flag) && source->bytes_per_row == -1) ||
		((destination->flags & _no_row_address_table_flag) && destination->bytes_per_row == -1) ||
		(destination->flags & (refused_destination_flags | _bitmap_color_key_transparency_flag)))
		return;

	// 1. The destination rectangle and the matching source rectangle.
	rectangle2d placed = {origin.y, origin.x, int16_t(std::min<int32_t>(INT16_MAX, origin.y + source->height)),
		int16_t(std::min<int32_t>(INT16_MAX, origin.x + source->width))};
	// The far edges above are capped at 32767, since wrapping would make them negative and the
	// whole copy would count as empty.
	rectangle2d bounds, area;
	if (!effective_clip(destination, clip, &bounds) || !union_rectangles2d(&placed, &bounds, &area)) return;
	// The same area in source coordinates: a sprite placed at x = -5 has its visible area start at
	// 0, hence at source column 5.
	rectangle2d source_area = area;
	offset_rectangle2d(&source_area, int16_t(-origin.x), int16_t(-origin.y));

	// 2. The mode, chosen once.
	bool depth_complaint = false;
	int16_t mode = choose_copy_mode(destination, source, source_color_table, transparency, &depth_complaint);
	if (mode == NONE)
	{
		if (depth_complaint)
			vhalt_message(csprintf(temporary, "Tried to copy %d bit source to 32 bit dest.  Why did we try to do this?", source->logical_bit_depth));
		else
			vpause(csprintf(temporary, "copy_bitmap(%p, %p) not supported", (const void *)destination, (const void *)source));
		return;
	}
	if (mode == _copy_to_hardware)
	{
		// The hook gets the visible part of the source and the point where that part starts, so
		// the clip is already applied.
		point2d at = {area.left, area.top};
		copy_bitmap_hardware(destination, source, source_color_table, &source_area, &at, transparency);
		return;
	}

	copy_context context = {};
	context.color_table = source_color_table;
	// One, two or four bytes to a source pixel.
	context.source_step = 1 << std::clamp<int32_t>(source->pixel_upshift, 0, 2);
	if (mode_uses_transparency_table(mode))
	{
		vassert(transparency_table, "a transparent copy needs a transparency table");
		context.table = transparency_table_or_normal(transparency_table);
		if (!context.table) return;
		// A sprite's own levels sit in bits 8-11 of its pixels; the argument
		// is brought to the same place before its level is taken.
		uint32_t argument = (source->flags & _4bit_transparency_encoded_flag) ? uint32_t(transparency) >> 4 : transparency;
		// Both branches give the same level: 0x8000 becomes 0x0800 for a two-byte sprite and
		// yields 8, and 0x8000 >> 12 is 8 as well.
		context.argument_level = (source->flags & _4bit_transparency_encoded_flag) ? int32_t((argument >> 8) & 15) : int32_t(argument >> 12);
		context.level = transparency_table_level(context.table, context.argument_level);
	}
	copy_run_proc run = copy_run_procs[mode];
	int32_t destination_step = destination->encoding == _8bit_encoding ? 1 : (1 << destination->pixel_upshift);
	bool encoded = (source->flags & _1bit_transparency_encoded_flag) != 0;

	// Both areas have the same height, so the two row counters stay in step and one limit is
	// enough.
	for (int32_t sy = source_area.top, dy = area.top; sy < source_area.bottom; ++sy, ++dy)
	{
		uint8_t *destination_row = row_address(destination, dy);
		const uint8_t *source_row = row_address(source, sy);
		if (!encoded)
		{
			run(destination_row + size_t(area.left) * destination_step, source_row + size_t(source_area.left) * context.source_step,
				area.right - area.left, context);
			continue;
		}
		// Run-length rows: only the part of each span inside the source rectangle.
		int32_t span_count = load16(source_row);
		// A row holds a 16-bit span count, two bytes that aren't read here, a 16-bit start and end
		// for each span, and then the spans' pixels back to back.
		const uint8_t *pixels = source_row + 4 + 4 * std::max(0, span_count);
		for (int32_t s = 0; s < span_count; ++s)
		{
			int32_t start = int16_t(load16(source_row + 4 + 4 * s));
			int32_t end = int16_t(load16(source_row + 6 + 4 * s));
			// Columns outside the spans are skipped and the destination keeps its pixels there.
			// For a span from 10 to 30 and a source area starting at 15, copying begins 5 pixels
			// into the span.
			int32_t from = std::max<int32_t>(start, source_area.left);
			int32_t to = std::min<int32_t>(end, source_area.right);
			if (from < to)
				run(destination_row + size_t(area.left + (from - source_area.left)) * destination_step,
					pixels + size_t(from - start) * context.source_step, to - from, context);
			// Moves past the whole span even when it was clipped or hidden; otherwise the next
			// span would start at the wrong pixels.
			pixels += size_t(std::max(0, end - start)) * context.source_step;
		}
	}
}

// Reverses each row in place, so mirroring twice restores the bitmap. Run-length rows are refused
// because their spans would have to be rebuilt.
void mirror_bitmap_horizontally(bitmap_data *bitmap)
{
	int16_t depth = bitmap->logical_bit_depth;
	if (bitmap->bytes_per_row == -1 || (depth != 8 && depth != 16) || (bitmap->flags & _1bit_transparency_encoded_flag))
	{
		vpause(csprintf(temporary, "couldn't mirror bitmap @%p", (const void *)bitmap));
		return;
	}
	for (int32_t y = 0; y < bitmap->height; ++y)
	{
		uint8_t *row = row_address(bitmap, y);
		if (depth == 8)
		{
			std::reverse(row, row + bitmap->width);
			continue;
		}
		// 16-bit pixels are swapped whole so that their two bytes keep their order; with an odd
		// width the middle pixel stays put.
		for (int32_t left = 0, right = bitmap->width - 1; left < right; ++left, --right)
		{
			uint16_t a = load16(row + 2 * left), b = load16(row + 2 * right);
			store16(row + 2 * left, b);
			store16(row + 2 * right, a);
		}
	}
}

// ---------------------------------------------------------------- collections

int16_t draw_bitmap_from_sequence(bitmap_data *destination, int16_t collection_index, int16_t sequence_index, int16_t view_index,
	int16_t frame_index, rectangle2d *frame, const rectangle2d *clip, const void *replacement_colors_or_shading_table,
	uint16_t transparency, int16_t transparency_mode, uint32_t flags, int16_t inset)
{
	// Stays (0, 0) unless the lookup fills it in.
	point2d registration = {0, 0};
	bitmap_data *bitmap = get_sequence_bitmap(collection_index, sequence_index, view_index, frame_index, &registration, nullptr);
	if (!bitmap) return 0;

	bool explicit_table = (flags & _draw_bitmap_explicit_shading_table_provided_flag) != 0;
	const void *shading_table = replacement_colors_or_shading_table;
	void *temporary_table = nullptr;
	// The same argument has two meanings: with the flag it is a finished shading table, without it
	// replacement colours from which a temporary table is built. Just the temporary one is
	// released below.
	if (!explicit_table)
	{
		temporary_table = new_temporary_shading_table(collection_index, static_cast<const rgb_color *>(replacement_colors_or_shading_table), true);
		if (!temporary_table) return 0;
		shading_table = temporary_table;
	}

	int32_t width = bitmap->width, height = bitmap->height;
	int32_t x, y;
	// Right wins when both sides are flagged. The inset pushes the bitmap inwards from the edge it
	// is held to and does nothing when it is centred.
	if (flags & _draw_bitmap_right_justified_flag) x = frame->right - width - inset;
	else if (flags & _draw_bitmap_left_justified_flag) x = frame->left + inset;
	else x = frame->left + (frame->right - frame->left) / 2 - width / 2;
	if (flags & _draw_bitmap_bottom_justified_flag) y = frame->bottom - height - inset;
	else if (flags & _draw_bitmap_top_justified_flag) y = frame->top + inset;
	else y = frame->top + (frame->bottom - frame->top) / 2 - height / 2;
	if (flags & _draw_bitmap_respect_registration_point_flag)
	{
		// Puts the registration point where the bitmap's centre would have been: in a frame from 0
		// to 100, a width of 21 starts at 40; with registration x = 3 it starts at 47, so the
		// point falls on 50.
		x += width / 2 - registration.x;
		y += height / 2 - registration.y;
	}
	point2d at = {int16_t(x), int16_t(y)};
	// Reports the full place of the bitmap before clipping, and overwrites the caller's frame.
	if (flags & _draw_bitmap_return_adjusted_bounds_flag) *frame = {int16_t(y), int16_t(x), int16_t(y + height), int16_t(x + width)};

	copy_bitmap(destination, &at, bitmap, clip, shading_table, transparency, get_transparency_table(transparency_mode));
	if (temporary_table) dispose_temporary_shading_table(temporary_table);
	// 0 is also returned when the bitmap or the temporary table couldn't be had, so it doesn't
	// tell whether anything was drawn.
	return explicit_table ? int16_t(_draw_bitmap_explicit_shading_table_provided_flag) : 0;
}

void tile_and_bevel_rectangle(bitmap_data *destination, int16_t collection_index, int16_t sequence_index, int16_t view_index,
	const rectangle2d *bounds, const rectangle2d *clip, const rgb_color *colors, uint16_t transparency, int16_t transparency_mode,
	const int16_t *tile_state_map)
{
	rectangle2d clipped;
	// Tiles may overrun their strip, so the bounds themselves serve as a clip for the copies.
	if (!union_rectangles2d(bounds, clip ? clip : bounds, &clipped)) return;
	void *shading_table = new_temporary_shading_table(collection_index, colors, true);
	if (!shading_table) return;
	const uint8_t *transparency_table = get_transparency_table(transparency_mode);

	// Inner edges the corners leave for the bevels; the bounds until a corner sets them.
	int32_t top_bevel_left = bounds->left, top_bevel_right = bounds->right;
	int32_t bottom_bevel_left = bounds->left, bottom_bevel_right = bounds->right;
	int32_t left_bevel_top = bounds->top, left_bevel_bottom = bounds->bottom;
	int32_t right_bevel_top = bounds->top, right_bevel_bottom = bounds->bottom;

	// A sequence with fewer than nine frames draws just the first states, for example one frame
	// gives the centre alone.
	int32_t states = std::min<int32_t>(count_sequence_bitmaps(collection_index, sequence_index, _count_sequence_frames), NUMBER_OF_TILE_RECTANGLE_STATES);
	for (int32_t state = 0; state < states; ++state)
	{
		// The state decides where a tile goes and the map decides which frame is shown there; NONE
		// leaves the place empty.
		int32_t frame = tile_state_map ? tile_state_map[state] : state;
		if (frame == NONE) continue;
		const bitmap_data *tile = get_sequence_bitmap(collection_index, sequence_index, view_index, int16_t(frame), nullptr, nullptr);
		if (!tile) continue;
		int32_t w = tile->width, h = tile->height;
		uint8_t placement = tile_rectangle_flags[state];

		int32_t left = bounds->left, right = bounds->right, top = bounds->top, bottom = bounds->bottom;
		// An axis with no justification keeps the full extent of the bounds, so the centre fills
		// the whole panel and is covered by the later states.
		if (placement & _tile_rectangle_left_justified_flag) right = left + w;
		else if (placement & _tile_rectangle_right_justified_flag) left = right - w;
		if (placement & _tile_rectangle_top_justified_flag) bottom = top + h;
		else if (placement & _tile_rectangle_bottom_justified_flag) top = bottom - h;

		if (placement & _tile_rectangle_set_bevel_inset_flag)
		{
			switch (state)
			{
			// Each corner fixes the start or end of the two bevels that touch it, taken from its
			// own tile size, so corners may differ in size.
			case _tile_rectangle_top_left_corner: top_bevel_left = right, left_bevel_top = bottom; break;
			case _tile_rectangle_top_right_corner: top_bevel_right = left, right_bevel_top = bottom; break;
			case _tile_rectangle_bottom_left_corner: bottom_bevel_left = right, left_bevel_bottom = top; break;
			case _tile_rectangle_bottom_right_corner: bottom_bevel_right = left, right_bevel_bottom = top; break;
			default: break;
			}
		}
		else if (placement & _tile_rectangle_respect_bevel_inset_flag)
		{
			switch (state)
			{
			// Replaces the extent along the bevel and leaves its thickness as the tile gave it.
			case _tile_rectangle_top_bevel: left = top_bevel_left, right = top_bevel_right; break;
			case _tile_rectangle_bottom_bevel: left = bottom_bevel_left, right = bottom_bevel_right; break;
			case _tile_rectangle_left_bevel: top = left_bevel_top, bottom = left_bevel_bottom; break;
			case _tile_rectangle_right_bevel: top = right_bevel_top, bottom = right_bevel_bottom; break;
			default: break;
			}
		}
		// Guards the divisions below, and drops a bevel when the corners leave no room between
		// them.
		if (w <= 0 || h <= 0 || right <= left || bottom <= top) continue;

		// Whole tiles from the strip's top-left; the last may reach past it, up to the clip.
		int32_t across = (right - left + w - 1) / w, down = (bottom - top + h - 1) / h;
		// The counts are rounded up: a strip of 100 with tiles 32 wide takes 4, the last of them
		// starting at 96.
		for (int32_t j = 0; j < down; ++j)
			for (int32_t i = 0; i < across; ++i)
			{
				point2d at = {int16_t(left + i * w), int16_t(top + j * h)};
				copy_bitmap(destination, &at, tile, &clipped, shading_table, transparency, transparency_table);
			}
	}
	// The loop above leaves its steps by `continue` and not by returning, so the table is released
	// once on this path.
	dispose_temporary_shading_table(shading_table);
}
