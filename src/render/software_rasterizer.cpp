// software_rasterizer: the software back end's drawing operations (see the
// header).
//
// Five operations, written once over a pixel format (a traits record:
// pixel type, the 5-bit components blending reads and writes, the opaque
// colour and the landscape's shading) and instantiated for 555, 565 and
// 32-bit screens. All per-pixel work is integer: 16.16 triangle edges from
// the top corner without a half-pixel offset, half-open rows and spans,
// affine texture coordinates, 8.24 landscape coordinates that wrap every 64
// cells, shading tables that turn a colour index into a screen pixel and
// transparency tables that mix 5-bit components. There is no depth buffer:
// surfaces arrive farthest first. Every check only logs and skips what it
// guards.
#include "software_rasterizer.h"

#include <algorithm>
#include <cmath>

#include "collections.h"
#include "color_tables.h"
#include "errors.h"
#include "landscape_maps.h"
#include "mesh.h"
#include "shading_tables.h"

// ---------------------------------------------------------------- pixel formats

struct format_555
{
	typedef uint16_t pixel;
	static constexpr int16_t encoding = _16bit_555_encoding;
	// The shift brings an 8-bit shadow value down to the number of shades in the table: 255 >> 2
	// is 63.
	static constexpr int landscape_shade_shift = 2; // 64 shades
	static void components(pixel p, int *r, int *g, int *b)
	{
		*r = (p >> 10) & 31;
		*g = (p >> 5) & 31;
		*b = p & 31;
	}
	static pixel pack(int r, int g, int b) { return pixel((r << 10) | (g << 5) | b); }
	// rgb_color components are 16 bits wide; the top five of each are kept. White, 0xffff in all
	// three, becomes 0x7fff.
	static pixel opaque(const rgb_color &c) { return pixel(((c.red >> 1) & 0x7c00) | ((c.green >> 6) & 0x3e0) | (c.blue >> 11)); }
};

// Green has six bits in this format, but blending works with five: components drops the lowest
// green bit and pack leaves it clear. Only opaque keeps all six.
struct format_565
{
	typedef uint16_t pixel;
	static constexpr int16_t encoding = _16bit_565_encoding;
	static constexpr int landscape_shade_shift = 2;
	static void components(pixel p, int *r, int *g, int *b)
	{
		*r = (p >> 11) & 31;
		*g = (p >> 6) & 31;
		*b = p & 31;
	}
	static pixel pack(int r, int g, int b) { return pixel((r << 11) | (g << 6) | b); }
	static pixel opaque(const rgb_color &c) { return pixel((c.red & 0xf800) | ((c.green >> 5) & 0x7e0) | (c.blue >> 11)); }
};

struct format_32
{
	typedef uint32_t pixel;
	static constexpr int16_t encoding = _32bit_encoding;
	static constexpr int landscape_shade_shift = 0; // 256 shades
	// Takes the top five bits of each 8-bit channel. The lower three are lost in a blend, so a
	// channel of 255 comes back from pack as 248.
	static void components(pixel p, int *r, int *g, int *b)
	{
		*r = (p >> 19) & 31;
		*g = (p >> 11) & 31;
		*b = (p >> 3) & 31;
	}
	static pixel pack(int r, int g, int b) { return 0xff000000u | (uint32_t(r) << 19) | (uint32_t(g) << 11) | (uint32_t(b) << 3); }
	static pixel opaque(const rgb_color &c) { return ((uint32_t(c.red) << 8) & 0xff0000u) | (c.green & 0xff00u) | (c.blue >> 8); }
};

enum
{
	MAXIMUM_TRANSPARENCY_LEVEL = 15 // levels of a transparency table (color_tables.h) are 0-15
};

// The 5-bit mix of a source pixel over a destination pixel through one level of a table.
template <typename F>
static typename F::pixel blend(const uint8_t *level, typename F::pixel destination, typename F::pixel source)
{
	// One level is a 32 x 32 byte table with the destination component as row and the source
	// component as column. Destination 10 and source 20 read entry 10 * 32 + 20 = 340. Swapping
	// the two would swap their weights.
	int dr, dg, db, sr, sg, sb;
	F::components(destination, &dr, &dg, &db);
	F::components(source, &sr, &sg, &sb);
	return F::pack(level[dr * 32 + sr], level[dg * 32 + sg], level[db * 32 + sb]);
}

// A bitmap without a row address table has only its first row's address, and row y is reached
// through bytes_per_row; otherwise the table gives the row directly.
template <typename F>
static typename F::pixel *screen_row(bitmap_data *screen, int32_t y)
{
	return reinterpret_cast<typename F::pixel *>(screen->row_addresses[(screen->flags & _no_row_address_table_flag) ? 0 : y]
		+ ((screen->flags & _no_row_address_table_flag) ? ptrdiff_t(y) * screen->bytes_per_row : 0));
}

// ---------------------------------------------------------------- triangle traversal

struct screen_corner
{
	int32_t x, y;
	// Whole landscape cells for mesh triangles; for textured ones 65536 spans the texture once.
	int32_t u, v; // interpolants
};

// The rows of a triangle: for each drawn row, the span [x_begin, x_end)
// already cut to the screen. Corners are rotated so that the topmost comes
// first; the edge to the next corner is the right edge.
struct triangle_rows
{
	screen_corner c[3]; // rotated; c[0] the top corner
	int64_t right_x, right_slope, left_x, left_slope; // 16.16 at the top corner's row
	int64_t after_x, after_slope; // the edge from the middle corner
	int32_t top, middle, bottom; // rows
	int state; // 0: before a left turning point, 1: before a right one
};

// The 16.16 step in x for each row down, truncated towards zero: from (10, 5) to (13, 9) it is 3 *
// 65536 / 4 = 49152, or 0.75. A level edge covers no rows and gets 0, which avoids the division.
static int64_t edge_slope(const screen_corner &from, const screen_corner &to)
{
	int64_t dy = to.y - from.y;
	return dy ? (int64_t(to.x - from.x) * 65536) / dy : 0;
}

static bool start_triangle(const render_corner corners[3], triangle_rows *rows)
{
	screen_corner c[3];
	for (int k = 0; k < 3; ++k)
		c[k] = {corners[k].vertex->screen.x, corners[k].vertex->screen.y, int32_t(corners[k].u), int32_t(corners[k].v)};
	int top = 0;
	for (int k = 1; k < 3; ++k)
		if (c[k].y < c[top].y) top = k;
	// Rotating instead of sorting keeps the winding, which is what makes the edge to the next
	// corner the right one. A triangle wound the other way gets its left edge to the right of its
	// right edge, and its spans come out empty.
	for (int k = 0; k < 3; ++k) rows->c[k] = c[(top + k) % 3];
	const screen_corner &a = rows->c[0], &b = rows->c[1], &d = rows->c[2];
	rows->top = a.y;
	rows->right_x = rows->left_x = int64_t(a.x) * 65536;
	rows->right_slope = edge_slope(a, b);
	rows->left_slope = edge_slope(a, d);
	// The corner that ends first is the turning point: the side it lies on changes to the edge
	// that runs from it to the lowest corner, while the other side runs on unbroken.
	if (b.y < d.y)
	{
		// the middle corner ends the right edge
		rows->state = 1;
		rows->middle = b.y;
		rows->bottom = d.y;
		rows->after_x = int64_t(b.x) * 65536;
		rows->after_slope = edge_slope(b, d);
	}
	else
	{
		rows->state = 0;
		rows->middle = d.y;
		rows->bottom = b.y;
		rows->after_x = int64_t(d.x) * 65536;
		rows->after_slope = edge_slope(d, b);
	}
	return rows->middle >= rows->top && rows->bottom >= rows->middle;
}

// The 16.16 edges of a row.
static void triangle_row_edges(const triangle_rows &rows, int32_t y, int64_t *left, int64_t *right)
{
	*left = rows.left_x + (y - rows.top) * rows.left_slope;
	*right = rows.right_x + (y - rows.top) * rows.right_slope;
	// The turning row itself already uses the second edge. A triangle with a level top depends on
	// this, since its turning point lies in the top row. For (0, 0), (8, 4), (0, 8) the right edge
	// is at 6 in row 3, 8 in row 4 and 6 in row 5.
	if (y >= rows.middle)
	{
		int64_t after = rows.after_x + (y - rows.middle) * rows.after_slope;
		if (rows.state == 1) *right = after;
		else *left = after;
	}
}

// Calls span(y, x_begin, x_end) for every non-empty row span on the screen.
template <typename span_proc>
static void for_each_triangle_span(const triangle_rows &rows, const bitmap_data *screen, span_proc span)
{
	// Edges are computed from the row number, not stepped, so rows above the screen can be left
	// out without correcting anything.
	const int32_t y_begin = std::max<int32_t>(rows.top, 0), y_end = std::min<int32_t>(rows.bottom, screen->height);
	for (int32_t y = y_begin; y < y_end; ++y)
	{
		int64_t left, right;
		triangle_row_edges(rows, y, &left, &right);
		// Both edges are rounded down and the right one is excluded, so two triangles sharing an
		// edge neither overlap nor leave a gap: with the edge at 5.75 one ends with column 4 and
		// the other begins with column 5.
		int64_t x_begin = std::max<int64_t>(0, left >> 16), x_end = std::min<int64_t>(screen->width, right >> 16);
		if (x_begin < x_end) span(y, int32_t(x_begin), int32_t(x_end));
	}
}

// The determinant of the rotated corners, and the numerators of one
// interpolant's gradients (divided by it they are the steps along x and y).
static int64_t triangle_determinant(const screen_corner *c)
{
	// Twice the signed area in pixels; positive for the winding that gets drawn and 0 when the
	// corners lie on one line. Callers must rule out 0 before dividing by it.
	return int64_t(c[1].x - c[0].x) * (c[2].y - c[0].y) - int64_t(c[2].x - c[0].x) * (c[1].y - c[0].y);
}

// Solves the plane through the three corner values for its slopes. With corners (0, 0), (8, 0),
// (0, 8) and values 0, 16, 0 the numerators are 128 and 0 and the determinant is 64: the value
// grows by 2 a column and stays level down the rows.
static void gradient_numerators(const screen_corner *c, int32_t screen_corner::*t, int64_t *along_x, int64_t *along_y)
{
	// Widened before subtracting, because the difference of two 32-bit interpolants may not fit in
	// 32 bits.
	const int64_t d1 = int64_t(c[1].*t) - c[0].*t, d2 = int64_t(c[2].*t) - c[0].*t;
	*along_x = d1 * (c[2].y - c[0].y) - d2 * (c[1].y - c[0].y);
	*along_y = d2 * (c[1].x - c[0].x) - d1 * (c[2].x - c[0].x);
}

// A float gradient truncated into 32 bits (none when it does not fit).
static bool float_gradient(int64_t numerator, int64_t determinant, int32_t *gradient)
{
	double value = double(numerator) / double(determinant);
	// Converting a double outside the range of int32_t is undefined, so such a gradient is refused
	// here; the test is written so that a NaN fails it too.
	if (!(value > -2147483648.0 && value < 2147483648.0)) return false;
	*gradient = int32_t(value);
	return true;
}

// ---------------------------------------------------------------- the landscape

// Per frame: the landscape's tables (read once a frame by the scene pass).
struct software_rasterizer_globals
{
	// Untyped because its entries are pixels of the screen's format; the mesh routine casts it to
	// its own pixel type, so table and screen format must agree.
	const void *landscape_shading_table;
	// May be null: filtered landscape triangles are then drawn unfiltered.
	const uint8_t *landscape_blend_table;
	bool textures_enabled; // the collections' shading tables hold pixels of the screen's size
	software_texture_source_proc texture_source;
};

// The default source, looking the bitmap and its shading table up in the collections. It succeeds
// only when both are found.
static bool collection_texture_source(uint32_t identifier, const bitmap_data **bitmap, const void **shading_table)
{
	const int16_t collection = bitmap_identifier_collection(identifier);
	*bitmap = get_bitmap(collection, bitmap_identifier_bitmap(identifier));
	*shading_table = *bitmap ? get_shading_table(collection, bitmap_identifier_color_table(identifier), bitmap_identifier_permutation(identifier))
							 : nullptr;
	return *bitmap && *shading_table;
}

static software_rasterizer_globals software_rasterizer_globals = {nullptr, nullptr, true, collection_texture_source};

// Passing null brings back the collections as the source.
void set_software_texture_source(software_texture_source_proc source)
{
	software_rasterizer_globals.texture_source = source ? source : collection_texture_source;
}

void set_software_landscape_tables(const void *shading_table, const uint8_t *blend_table)
{
	software_rasterizer_globals.landscape_shading_table = shading_table;
	software_rasterizer_globals.landscape_blend_table = blend_table;
}

// When disabled, landscape, textured triangles and sprites draw nothing; filled rectangles use no
// shading table and still appear.
void set_software_textures_enabled(bool enabled)
{
	software_rasterizer_globals.textures_enabled = enabled;
}

// Offsets from a texel to the one mixed with it, in a map with rows of 512. The index is the
// quarter of the texel the sample falls in, two bits from u and two from v above them. An offset
// of 0 pairs the texel with itself.
static const int16_t secondary_address_offset_table[16] = {-1, -512, -511, -512, -513, 0, 0, 1, -1, 0, 0, 513, 512, 511, 512, 1};

// Bits 21-29 of each coordinate count eighths of a cell, 512 in all before they wrap. u gives the
// column and v the row: u at cell 3 and v at cell 2 are column 24 and row 16, address 16 * 512 +
// 24 = 8216.
static uint32_t landscape_address(uint32_t u, uint32_t v)
{
	return ((v >> 12) & 0x3fe00u) | ((u >> 21) & 0x1ffu);
}

template <typename F>
static void rasterize_mesh_triangle(bitmap_data *screen, const render_surface *surface)
{
	typedef typename F::pixel pixel;
	const render_triangle *triangle = reinterpret_cast<const render_triangle *>(surface);
	const pixel *shading = static_cast<const pixel *>(software_rasterizer_globals.landscape_shading_table);
	const uint8_t *blend = software_rasterizer_globals.landscape_blend_table;
	const uint8_t *colors = get_volatile_color_map(), *shadows = get_volatile_shadow_map();
	if (!shading || !colors || !shadows || !software_rasterizer_globals.textures_enabled) return;
	const bool filtered = (render_surface_flags(surface) & _surface_filtered_flag) && blend;

	triangle_rows rows;
	if (!start_triangle(triangle->corners, &rows)) return;
	const int64_t determinant = triangle_determinant(rows.c);
	if (determinant == 0) return;
	// 8.24 steps, wrapping in 32 bits
	const uint32_t denominator = uint32_t(int64_t(1 << 24) / determinant);
	int64_t nux, nuy, nvx, nvy;
	gradient_numerators(rows.c, &screen_corner::u, &nux, &nuy);
	gradient_numerators(rows.c, &screen_corner::v, &nvx, &nvy);
	// Unsigned products keep the low 32 bits, which is all a wrapping coordinate needs, also for
	// negative gradients. With a determinant of 64 the denominator is 262144, and a numerator of 8
	// gives 2097152, exactly one landscape texel a pixel.
	const uint32_t du_x = denominator * uint32_t(nux), du_y = denominator * uint32_t(nuy);
	const uint32_t dv_x = denominator * uint32_t(nvx), dv_y = denominator * uint32_t(nvy);
	// The shift drops the upper bits of the cell number. This is harmless, since addressing uses
	// only its low six bits.
	const uint32_t u0 = uint32_t(rows.c[0].u) << 24, v0 = uint32_t(rows.c[0].v) << 24;
	const int32_t x0 = rows.c[0].x, y0 = rows.c[0].y;
	const int shade_shift = F::landscape_shade_shift;

	// The shading table holds 256 entries for each shade: the shadow map picks the shade and the
	// colour map the entry in it.
	auto plain = [&](uint32_t u, uint32_t v) {
		uint32_t address = landscape_address(u, v);
		return shading[(shadows[address] >> shade_shift) * 256 + colors[address]];
	};
	// Mixes the texel's colour index with its neighbour's through the blend table and takes the
	// shade from the neighbour. The mixing is done on indices, before shading, so one blend table
	// serves all screen formats.
	auto sample = [&](uint32_t u, uint32_t v) {
		if (!filtered) return plain(u, v);
		uint32_t address = landscape_address(u, v);
		int32_t secondary = int32_t(address) + secondary_address_offset_table[((u >> 19) & 3) + ((v >> 17) & 12)];
		uint8_t mixed = blend[colors[address] + 256 * colors[secondary]];
		return shading[(shadows[secondary] >> shade_shift) * 256 + mixed];
	};

	for_each_triangle_span(rows, screen, [&](int32_t y, int32_t x_begin, int32_t x_end) {
		pixel *row = screen_row<F>(screen, y);
		// The corner may lie to the right of the span's start or below the screen's top; negative
		// distances still come out right modulo 2^32.
		uint32_t u = u0 + uint32_t(y - y0) * du_y + uint32_t(x_begin - x0) * du_x;
		uint32_t v = v0 + uint32_t(y - y0) * dv_y + uint32_t(x_begin - x0) * dv_x;
		int32_t x = x_begin;
		pixel last = 0;
		// Draws one pixel alone so that the pairs below start on a 4-byte boundary. A span of a
		// single pixel is also drawn here, as no pair would set last before the final write uses
		// it.
		if ((reinterpret_cast<uintptr_t>(row + x) & 3) || x_end - x == 1)
		{
			last = row[x++] = plain(u, v);
			u += du_x;
			v += dv_x;
		}
		// One sample fills two pixels, halving the texture work along a row, so the coordinates
		// advance by two steps.
		for (; x + 1 < x_end; x += 2)
		{
			last = sample(u, v);
			row[x] = row[x + 1] = last;
			u += 2 * du_x;
			v += 2 * dv_x;
		}
		// An odd pixel at the end repeats the last sample: columns 4 to 8 are drawn as the pairs
		// 4-5 and 6-7, then 8 with the colour of 7.
		if (x < x_end) row[x] = last;
	});
}

// ---------------------------------------------------------------- textured triangles

struct texture_setup
{
	const bitmap_data *texture;
	const void *shading;
	const uint8_t *table_base; // the transparency table of the surface's mode, none for opaque
	const uint8_t *table; // its starting level
	bool four_bit; // 16-bit texels with a level in bits 8-11
	bool light_mask;
};

// The level is clamped to the table's range. Null means the mode has no table, and callers must
// handle that.
static const uint8_t *transparency_level(int16_t mode, int32_t level)
{
	const uint8_t *table = get_transparency_table(mode);
	return table ? table + std::clamp<int32_t>(level, 0, MAXIMUM_TRANSPARENCY_LEVEL) * TRANSPARENCY_LEVEL_SIZE : nullptr;
}

// The texture, shading table and transparency table of a textured surface;
// false when nothing can be drawn.
static bool find_texture(const render_surface *surface, uint32_t identifier, texture_setup *setup)
{
	if (!software_rasterizer_globals.textures_enabled) return false;
	if (!software_rasterizer_globals.texture_source(identifier, &setup->texture, &setup->shading)) return false;
	const int16_t flags = setup->texture->flags;
	setup->four_bit = flags & (_4bit_transparency_encoded_flag | _4bit_light_mask_encoded_flag);
	setup->light_mask = flags & _4bit_light_mask_encoded_flag;
	setup->table = setup->table_base = nullptr;
	const uint16_t surface_flags = render_surface_flags(surface);
	// Either a transparency value or the transparent flag asks for blending; postprocess_scene
	// sets the flag on triangles whose bitmap is transparent, even when their own transparency is
	// 0.
	if (surface->transparency || (surface_flags & _surface_transparent_flag))
	{
		const bool four_bit_transparency = flags & _4bit_transparency_encoded_flag;
		// The overlay mode gives way to the normal one for textures that carry their own
		// transparency in each texel.
		const int16_t mode = (surface_flags & _surface_transparent_overlay_flag) && !four_bit_transparency ? _transparency_overlay : _transparency_normal;
		setup->table_base = get_transparency_table(mode);
		// The top four bits of the surface's transparency are its level, so 0x8000 gives level 8.
		// Textures with transparency in the texels start at level 0, since each texel picks its
		// own from table_base.
		setup->table = transparency_level(mode, four_bit_transparency ? 0 : surface->transparency >> 12);
	}
	return true;
}

// The level of a 4-bit texel: the larger of its own and the surface's.
static int32_t four_bit_texel_level(uint16_t texel, uint16_t transparency)
{
	// Shifting the texel by 4 puts its level into the top four bits, where it compares with the
	// surface's value. A texel of level 5 under a transparency of 0x8000 uses 8; under 0x3000 it
	// keeps 5.
	return (uint32_t(texel & 0xfff) << 4) < transparency ? transparency >> 12 : (texel >> 8) & 15;
}

template <typename F>
static void rasterize_textured_triangle(bitmap_data *screen, const render_surface *surface, const render_corner corners[3], uint32_t identifier,
	bool model)
{
	typedef typename F::pixel pixel;
	texture_setup setup;
	if (!find_texture(surface, identifier, &setup)) return;
	const bitmap_data *texture = setup.texture;
	// run-length rows are no texel array: reading them as one would run past the bitmap
	if (texture->flags & _1bit_transparency_encoded_flag)
	{
		log_message(VAEL_HERE, "assert: %s", "!(texture->flags&_1bit_transparency_encoded_flag)");
		return;
	}
	// The masks below work only for power-of-two sizes. An object triangle with another size is
	// dropped, while a model triangle is logged and still drawn.
	if (!(texture->flags & _power_of_two_flag))
	{
		if (!model) return;
		log_message(VAEL_HERE, "assert: %s", "texture->flags&_power_of_two_flag");
	}
	if (!model && setup.light_mask) return;
	// Each 4-bit texel is drawn through a transparency level, so such a texture cannot be drawn
	// without a table.
	if (setup.four_bit && !setup.table_base) return;
	// More than 16 size bits would make the coordinate shifts below negative, which is undefined.
	if (texture->width <= 0 || texture->height <= 0 || texture->width_bits > 16 || texture->height_bits > 16) return;
	if (!texture->row_addresses[0]) return;
	// the texels are read as one array from the first row: its rows must follow each other
	const int32_t row_bytes = texture->width * (setup.four_bit ? 2 : 1);
	// Compares the last row's address with where it would be in a tightly packed bitmap; for 64 x
	// 64 single-byte texels that is 63 * 64 = 4032 bytes after the first.
	if (!(texture->flags & _no_row_address_table_flag) && texture->height > 1
		&& texture->row_addresses[texture->height - 1] - texture->row_addresses[0] != ptrdiff_t(texture->height - 1) * row_bytes)
		return;

	triangle_rows rows;
	if (!start_triangle(corners, &rows))
	{
		if (!model) log_message(VAEL_HERE, "assert: %s", "height>=0 && height_after_turning_point>=0");
		return;
	}
	const int64_t determinant = triangle_determinant(rows.c);
	if (determinant == 0) return;
	int64_t nux, nuy, nvx, nvy;
	gradient_numerators(rows.c, &screen_corner::u, &nux, &nuy);
	gradient_numerators(rows.c, &screen_corner::v, &nvx, &nvy);
	int32_t du_x, du_y, dv_x, dv_y;
	if (!float_gradient(nux, determinant, &du_x) || !float_gradient(nuy, determinant, &du_y) || !float_gradient(nvx, determinant, &dv_x)
		|| !float_gradient(nvy, determinant, &dv_y))
		return;
	const int32_t u0 = rows.c[0].u, v0 = rows.c[0].v, x0 = rows.c[0].x, y0 = rows.c[0].y;
	// Turns a coordinate into a texel number: with width_bits 6 the shift is 10, and u = 32768,
	// half way across, gives column 32.
	const int u_shift = 16 - texture->width_bits, v_shift = 16 - texture->height_bits;
	// Masking makes the texture repeat when a coordinate leaves it on either side.
	const uint32_t u_mask = uint32_t(texture->width - 1), v_mask = uint32_t(texture->height - 1);
	const uint8_t *texels = texture->row_addresses[0];
	const int32_t texel_bytes = setup.four_bit ? 2 : 1;
	const int32_t stride = texture->width;
	const size_t texel_count = size_t(texture->width) * size_t(texture->height);
	const pixel *shading = static_cast<const pixel *>(setup.shading);
	const uint8_t *table_base = setup.table_base;
	const uint16_t transparency = surface->transparency;

	for_each_triangle_span(rows, screen, [&](int32_t y, int32_t x_begin, int32_t x_end) {
		pixel *row = screen_row<F>(screen, y);
		// Computed unsigned because signed overflow is undefined, then cast back to signed for the
		// shift in the loop.
		int32_t u = int32_t(uint32_t(u0) + uint32_t(y - y0) * uint32_t(du_y) + uint32_t(x_begin - x0) * uint32_t(du_x));
		int32_t v = int32_t(uint32_t(v0) + uint32_t(y - y0) * uint32_t(dv_y) + uint32_t(x_begin - x0) * uint32_t(dv_x));
		for (int32_t x = x_begin; x < x_end; ++x, u = int32_t(uint32_t(u) + uint32_t(du_x)), v = int32_t(uint32_t(v) + uint32_t(dv_x)))
		{
			const size_t index = size_t((uint32_t(v >> v_shift) & v_mask)) * size_t(stride) + size_t(uint32_t(u >> u_shift) & u_mask);
			if (index >= texel_count) continue;
			if (setup.four_bit)
			{
				// The two bytes are joined low byte first, whatever the alignment of the texel
				// data.
				const uint16_t texel = uint16_t(texels[2 * index] | (texels[2 * index + 1] << 8));
				const uint8_t *level = table_base + four_bit_texel_level(texel, transparency) * TRANSPARENCY_LEVEL_SIZE;
				// Colour index 0 has no special meaning here; how much of the background shows
				// depends on the level alone.
				row[x] = blend<F>(level, row[x], shading[texel & 0xff]);
				continue;
			}
			const uint8_t color = texels[index * size_t(texel_bytes)];
			// In single-byte textures colour index 0 is a hole and leaves the screen pixel as it
			// was.
			if (!color) continue;
			row[x] = setup.table ? blend<F>(setup.table, row[x], shading[color]) : shading[color];
		}
	});
}

// Object and model triangles are separate structures, so each has a small adapter that passes its
// corners and bitmap on; the last argument selects the stricter object checks or the model ones.
template <typename F>
static void rasterize_triangle(bitmap_data *screen, const render_surface *surface)
{
	const render_triangle *triangle = reinterpret_cast<const render_triangle *>(surface);
	rasterize_textured_triangle<F>(screen, surface, triangle->corners, triangle->bitmap_identifier, false);
}

template <typename F>
static void rasterize_model_triangle(bitmap_data *screen, const render_surface *surface)
{
	const render_model_triangle *triangle = reinterpret_cast<const render_model_triangle *>(surface);
	rasterize_textured_triangle<F>(screen, surface, triangle->corners, triangle->bitmap_identifier, true);
}

// ---------------------------------------------------------------- sprites

template <typename F>
static void rasterize_rectangle(bitmap_data *screen, const render_surface *surface)
{
	typedef typename F::pixel pixel;
	// The constness is cast away because the clip rows are corrected in the surface itself.
	render_rectangle *rectangle = reinterpret_cast<render_rectangle *>(const_cast<render_surface *>(surface));
	texture_setup setup;
	if (!find_texture(surface, rectangle->bitmap_identifier, &setup)) return;
	const bitmap_data *texture = setup.texture;
	// Sprites must be stored as run-length rows. Such rows differ in length, so they can be found
	// only through a row address table.
	if (!(texture->flags & _1bit_transparency_encoded_flag) || (texture->flags & _no_row_address_table_flag)) return;
	if (setup.four_bit && !setup.table) return;

	// the row limits, written back
	if (rectangle->clip_top >= rectangle->clip_bottom) log_message(VAEL_HERE, "assert: %s", "rectangle->clip_top<rectangle->clip_bottom");
	if (rectangle->clip_top < 0) rectangle->clip_top = 0;
	if (rectangle->clip_bottom > screen->height) rectangle->clip_bottom = screen->height;
	const int32_t x0 = rectangle->x0, x1 = rectangle->x1, y0 = rectangle->y0, y1 = rectangle->y1;
	// Also guarantees that width and height are positive before they divide below.
	if (y1 <= y0 || x1 <= x0 || x1 <= 0 || x0 >= screen->width || y0 >= rectangle->clip_bottom || rectangle->clip_top >= y1
		|| rectangle->clip_top >= rectangle->clip_bottom)
		return;

	const uint16_t flags = render_surface_flags(surface);
	const bool mirror_x = flags & _surface_mirror_horizontal_flag, mirror_y = flags & _surface_mirror_vertical_flag;
	const int64_t width = texture->width, height = texture->height;
	// Texels for each screen pixel in 16.16: a texture 64 wide drawn over 128 columns gives 32768,
	// half a texel.
	int64_t tdx = (width << 16) / (x1 - x0), tdy = (height << 16) / (y1 - y0);
	// A sprite stretched so far that a step rounds to 0 is not drawn; the horizontal step is a
	// divisor further down.
	if (tdx == 0 || tdy == 0) return;
	// the texture range across the clipped columns
	int64_t tx0 = 0, tx1 = width << 16;
	// A mirrored sprite starts at the texture's right end and steps backwards.
	if (mirror_x)
	{
		tx0 = width << 16;
		tx1 = 0;
		tdx = -tdx;
	}
	const int32_t cx0 = std::max<int32_t>(x0, 0), cx1 = std::min<int32_t>(x1, screen->width);
	// Moves both ends inwards by the columns cut off at the screen's edges. With x0 = -10 and a
	// step of half a texel, drawing starts 5 texels into the texture.
	tx0 += int64_t(cx0 - x0) * tdx;
	tx1 -= int64_t(x1 - cx1) * tdx;
	int64_t ty = 0;
	if (mirror_y)
	{
		// One unit less than the full height, so that the first row falls inside the texture: 32
		// rows on 32 texture rows start at 32 * 65536 - 1, which is row 31, and end at row 0.
		ty = int64_t(y1 - y0) * tdy - 1;
		tdy = -tdy;
	}
	const int32_t row_begin = std::max<int32_t>(y0, rectangle->clip_top), row_end = std::min<int32_t>(y1, rectangle->clip_bottom);
	// Skips the rows clipped at the top; the sign of tdy makes this right for both directions.
	ty += int64_t(row_begin - y0) * tdy;

	const pixel *shading = static_cast<const pixel *>(setup.shading);
	const uint8_t *table_base = setup.table_base;
	const int32_t start_level = int32_t(surface->transparency >> 12);
	const int32_t texel_bytes = setup.four_bit ? 2 : 1;
	for (int32_t y = row_begin; y < row_end; ++y, ty += tdy)
	{
		if (y < 0 || y >= screen->height)
		{
			log_message(VAEL_HERE, "vassert: y=#%d not in [0,#%d) - %s", int(y), int(screen->height), "y>=0 && y<screen->height");
			continue;
		}
		const int64_t texture_row = ty >> 16;
		if (texture_row < 0 || texture_row >= height)
		{
			log_message(VAEL_HERE, "vassert: %p ty==#%d - %s", static_cast<const void *>(texture), int(texture_row),
				"FIXED_TO_INTEGER(ty)>=0 && FIXED_TO_INTEGER(ty)<texture->height");
			continue;
		}
		const uint8_t *source = texture->row_addresses[texture_row];
		encoded_span_header header;
		// Copied out because an encoded row need not be aligned for the structure.
		memcpy(&header, source, sizeof(header));
		const encoded_span *spans = reinterpret_cast<const encoded_span *>(source + sizeof(header));
		// each span's pixels follow all the spans
		const uint8_t *span_pixels = source + sizeof(header) + size_t(std::max<int16_t>(header.span_count, 0)) * sizeof(encoded_span);
		pixel *row = screen_row<F>(screen, y);
		int32_t pixel_offset = 0;
		for (int16_t k = 0; k < header.span_count; ++k)
		{
			encoded_span span;
			memcpy(&span, &spans[k], sizeof(span));
			const uint8_t *these_pixels = span_pixels + size_t(pixel_offset) * size_t(texel_bytes);
			// Advanced before the checks, so that a span skipped by one of them does not shift the
			// pixels of those after it.
			pixel_offset += std::max(0, span.end - span.start);
			if (!(span.start >= 0 && span.start <= width))
			{
				log_message(VAEL_HERE, "assert: %s", "texture_start>=0 && texture_start<=texture->width");
				continue;
			}
			if (!(span.end >= 0 && span.end <= width))
			{
				log_message(VAEL_HERE, "assert: %s", "texture_end>=0 && texture_end<=texture->width");
				continue;
			}
			if (!(span.start < span.end))
			{
				log_message(VAEL_HERE, "assert: %s", "texture_start<texture_end");
				continue;
			}
			// the screen columns whose texel lies in the span (a mirrored
			// column reads the texel left of its position, so that both
			// directions cover the same texels)
			int32_t first = cx0, last = cx1;
			if (!mirror_x)
			{
				// The division rounds up to the first column at or past the span's start. At half
				// a texel a column from texel 0, a span from 10 to 20 begins at column 20 and,
				// with 64 texels over 128 columns, ends before column 128 - 88 = 40.
				if ((tx0 >> 16) < span.start) first = int32_t(std::min<int64_t>(cx1, cx0 + ((int64_t(span.start) << 16) + tdx - 1 - tx0) / tdx));
				if (span.end < (tx1 >> 16)) last = int32_t(std::max<int64_t>(first, cx1 - (tx1 - (int64_t(span.end) << 16)) / tdx));
			}
			else
			{
				// Texture positions fall from left to right here, so the span's end is met first.
				// With 64 texels over 64 columns the span 10 to 20 covers columns 44 to 53,
				// reading texels 19 down to 10.
				const int64_t step = -tdx;
				if (tx0 > (int64_t(span.end) << 16)) first = int32_t(std::min<int64_t>(cx1, cx0 + (tx0 - (int64_t(span.end) << 16) + step - 1) / step));
				if (tx1 < (int64_t(span.start) << 16)) last = int32_t(std::max<int64_t>(first, cx1 - ((int64_t(span.start) << 16) - tx1) / step));
			}
			int64_t tx = tx0 + int64_t(first - cx0) * tdx;
			for (int32_t x = first; x < last; ++x, tx += tdx)
			{
				int64_t column = mirror_x ? (tx - 1) >> 16 : tx >> 16;
				// The steps are truncated, so the computed columns can reach just past the span;
				// this test keeps index inside its pixels.
				if (column < span.start || column >= span.end) continue;
				// Only the span's own pixels are stored, so they are counted from its start and
				// not from the texture's left edge.
				const size_t index = size_t(column - span.start);
				if (setup.four_bit)
				{
					const uint16_t texel = uint16_t(these_pixels[2 * index] | (these_pixels[2 * index + 1] << 8));
					// a light mask adds its level to the table's (at most the last level)
					const bool light = setup.light_mask && !(texture->flags & _4bit_transparency_encoded_flag);
					// A surface of level 9 and a mask texel of level 8 would make 17 and are held
					// at 15. Other 4-bit texels take the larger level and do not add.
					const int32_t level = light ? std::min<int32_t>(start_level + ((texel >> 8) & 15), MAXIMUM_TRANSPARENCY_LEVEL)
												: four_bit_texel_level(texel, surface->transparency);
					row[x] = blend<F>(table_base + level * TRANSPARENCY_LEVEL_SIZE, row[x], shading[texel & 0xff]);
					continue;
				}
				// Index 0 is drawn like any other colour, because the holes of a sprite are the
				// gaps between its spans.
				const pixel shaded = shading[these_pixels[index]];
				row[x] = setup.table ? blend<F>(setup.table, row[x], shaded) : shaded;
			}
		}
	}
}

// ---------------------------------------------------------------- filled rectangles

template <typename F>
static void rasterize_filled_rectangle(bitmap_data *screen, const render_surface *surface)
{
	typedef typename F::pixel pixel;
	const render_filled_rectangle *rectangle = reinterpret_cast<const render_filled_rectangle *>(surface);
	const int32_t y_begin = std::max({int32_t(rectangle->y0), int32_t(rectangle->clip_top), int32_t(0)});
	const int32_t y_end = std::min({int32_t(rectangle->y1), int32_t(rectangle->clip_bottom), int32_t(screen->height)});
	const int32_t x_begin = std::max<int32_t>(rectangle->x0, 0), x_end = std::min<int32_t>(rectangle->x1, screen->width);
	if (y_begin >= y_end || x_begin >= x_end) return;
	// Read even for a transparency of 0, which blends through level 0. Only a missing table leads
	// to the plain fill below.
	const uint8_t *level = transparency_level(_transparency_normal, surface->transparency >> 12);
	const pixel opaque = F::opaque(rectangle->color);
	// Brought down to five bits once, since the source colour is the same for every pixel; 0xffff
	// becomes 31.
	const int sr = rectangle->color.red >> 11, sg = rectangle->color.green >> 11, sb = rectangle->color.blue >> 11;
	for (int32_t y = y_begin; y < y_end; ++y)
	{
		pixel *row = screen_row<F>(screen, y);
		if (!level)
		{
			std::fill(row + x_begin, row + x_end, opaque);
			continue;
		}
		for (int32_t x = x_begin; x < x_end; ++x)
		{
			int dr, dg, db;
			F::components(row[x], &dr, &dg, &db);
			row[x] = F::pack(level[dr * 32 + sr], level[dg * 32 + sg], level[db * 32 + sb]);
		}
	}
}

// ---------------------------------------------------------------- the tables

template <typename F>
static constexpr rasterization_procs make_procs(void)
{
	// Filled by position, and all five routines have the same signature, so the compiler would not
	// notice two in the wrong order.
	return {rasterize_mesh_triangle<F>, rasterize_model_triangle<F>, rasterize_triangle<F>, rasterize_rectangle<F>,
		rasterize_filled_rectangle<F>};
}

static const rasterization_procs procs_16bit_555 = make_procs<format_555>();
static const rasterization_procs procs_16bit_565 = make_procs<format_565>();
static const rasterization_procs procs_32bit = make_procs<format_32>();

// The tables are static, so the returned pointer stays valid. Any other encoding gives null, which
// the caller must check before drawing.
const rasterization_procs *get_rasterization_procs(int16_t encoding)
{
	switch (encoding)
	{
	case _16bit_555_encoding: return &procs_16bit_555;
	case _16bit_565_encoding: return &procs_16bit_565;
	case _32bit_encoding: return &procs_32bit;
	}
	return nullptr;
}
