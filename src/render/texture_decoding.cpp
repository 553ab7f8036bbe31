// texture_decoding: see texture_decoding.h.
//
// decompress_and_copy_pixels runs one worker out of a table indexed by
// encoder (three encodings, each plain or premultiplied), decompressor
// (opaque one-byte pixels or two-byte pixels with a transparency nibble)
// and overlay (alpha from the decompressor or from the colour's
// brightness): every worker is an instance of one template, so its inner
// loop holds no branch on the formats. Every pixel becomes (shading table
// entry, 8-bit alpha) and the encoder packs the pair.
//
// Texels are stored through memcpy: destination rows and source pixels have
// no alignment the decoder could rely on.

#include "texture_decoding.h"

#include <algorithm>
#include <cstring>

#include "errors.h"

namespace
{

// ---------------------------------------------------------------- loads and stores

template <typename T>
inline T load(const uint8_t *p)
{
	T value;
	memcpy(&value, p, sizeof(T));
	return value;
}

template <typename T>
inline void store(uint8_t *p, T value)
{
	memcpy(p, &value, sizeof(T));
}

template <typename T>
inline void fill(uint8_t *p, int32_t count, T value)
{
	for (int32_t i = 0; i < count; ++i) store<T>(p + size_t(i) * sizeof(T), value);
}

// Row r of an unencoded bitmap, or the row table's entry of a run-length one.
inline const uint8_t *bitmap_row(const bitmap_data *bitmap, int32_t r)
{
	if (bitmap->flags & _no_row_address_table_flag) return bitmap->row_addresses[0] + ptrdiff_t(r) * bitmap->bytes_per_row;
	return bitmap->row_addresses[r];
}

// ---------------------------------------------------------------- encoders

// encode(c, alpha): a shading table entry and an 8-bit alpha into a texel.
struct encoder_32
{
	using pixel = uint32_t;
	static constexpr pixel alpha_mask = 0xFF000000u;
	static constexpr bool premultiplied = false;
	static pixel encode(pixel c, uint32_t alpha) { return c | alpha << 24; }
};

struct encoder_32_premultiplied
{
	using pixel = uint32_t;
	static constexpr pixel alpha_mask = 0xFF000000u;
	static constexpr bool premultiplied = true;
	static pixel encode(pixel c, uint32_t alpha)
	{
		// Red and blue in one multiplication, green in another.
		uint32_t scale = alpha + 1;
		return (((c & 0xFF00FFu) * scale >> 8) & 0xFF00FFu) | (((c & 0xFF00u) * scale >> 8) & 0xFF00u) | alpha << 24;
	}
};

struct encoder_1555
{
	using pixel = uint16_t;
	static constexpr pixel alpha_mask = 0x8000;
	static constexpr bool premultiplied = false;
	static pixel encode(pixel c, uint32_t alpha) { return pixel(c | (alpha >= 128 ? 0x8000 : 0)); }
};

struct encoder_1555_premultiplied
{
	using pixel = uint16_t;
	static constexpr pixel alpha_mask = 0x8000;
	static constexpr bool premultiplied = true;
	static pixel encode(pixel c, uint32_t alpha) { return alpha >= 128 ? pixel(c | 0x8000) : pixel(0); }
};

struct encoder_4444
{
	using pixel = uint16_t;
	static constexpr pixel alpha_mask = 0xF000;
	static constexpr bool premultiplied = false;
	static pixel encode(pixel c, uint32_t alpha)
	{
		return pixel(((c >> 11) & 0xF) << 8 | ((c >> 6) & 0xF) << 4 | ((c >> 1) & 0xF) | (alpha >> 4) << 12);
	}
};

struct encoder_4444_premultiplied
{
	using pixel = uint16_t;
	static constexpr pixel alpha_mask = 0xF000;
	static constexpr bool premultiplied = true;
	static pixel encode(pixel c, uint32_t alpha)
	{
		uint32_t a4 = alpha >> 4;
		uint32_t r = ((c >> 10) & 31) * (a4 + 1) >> 5;
		uint32_t g = ((c >> 5) & 31) * (a4 + 1) >> 5;
		uint32_t b = (c & 31) * (a4 + 1) >> 5;
		return pixel(r << 8 | g << 4 | b | a4 << 12);
	}
};

// ---------------------------------------------------------------- decompressors and overlays

// read(p, &alpha) → palette index, with the pixel's own alpha.
struct decompressor_opaque
{
	static constexpr int32_t size = 1;
	static uint32_t read(const uint8_t *p, uint32_t *alpha)
	{
		*alpha = p[0] ? 255 : 0;
		return p[0];
	}
};

struct decompressor_masked
{
	static constexpr int32_t size = 2;
	static uint32_t read(const uint8_t *p, uint32_t *alpha)
	{
		// Little-endian: the index in the low byte, the transparency in bits 8-11.
		*alpha = (15 - (p[1] & 15u)) * 17;
		return p[0];
	}
};

struct overlay_none
{
	static uint32_t alpha(const color_table *, uint32_t, uint32_t own) { return own; }
};

struct overlay_brightness
{
	static uint32_t alpha(const color_table *colors, uint32_t index, uint32_t)
	{
		const rgb_color &c = colors->colors[index];
		return uint32_t(std::max({c.red, c.green, c.blue})) >> 8;
	}
};

// ---------------------------------------------------------------- the dilation

template <typename P>
void dilate(int32_t width, int32_t height, uint8_t *dest, int32_t stride, P alpha_mask)
{
	vassert(stride % int32_t(sizeof(P)) == 0, "dest_stride % sizeof(pixel_type) == 0");
	constexpr ptrdiff_t texel = ptrdiff_t(sizeof(P));
	for (int32_t y = 0; y < height; ++y)
	{
		uint8_t *row = dest + ptrdiff_t(y) * stride;
		// The neighbourhood's rows, top to bottom, clipped to the area.
		uint8_t *rows[3];
		int32_t row_count = 0;
		if (y > 0) rows[row_count++] = row - stride;
		rows[row_count++] = row;
		if (y + 1 < height) rows[row_count++] = row + stride;
		for (int32_t x = 0; x < width; ++x)
		{
			if (load<P>(row + x * texel) & alpha_mask) continue;
			if (row_count == 3 && x > 0 && x + 1 < width)
			{
				// Inside the area: most transparent texels have no visible
				// neighbour at all, which one test of all nine tells.
				P any = 0;
				for (int32_t r = 0; r < 3; ++r)
				{
					const uint8_t *p = rows[r] + (x - 1) * texel;
					any = P(any | load<P>(p) | load<P>(p + texel) | load<P>(p + 2 * texel));
				}
				if (!(any & alpha_mask)) continue;
			}
			const int32_t x0 = x > 0 ? x - 1 : 0, x1 = x + 1 < width ? x + 1 : width - 1;
			for (int32_t r = 0; r < row_count; ++r)
			{
				const uint8_t *p = rows[r] + x0 * texel;
				for (int32_t nx = x0; nx <= x1; ++nx, p += texel)
				{
					const P neighbour = load<P>(p);
					if (neighbour & alpha_mask)
					{
						store<P>(row + x * texel, P(neighbour & P(~alpha_mask)));
						goto next_texel;
					}
				}
			}
		next_texel:;
		}
	}
}

// ---------------------------------------------------------------- the worker

template <class E, class D, class O>
void decompress_and_copy_pixels_template(const bitmap_data *bitmap, const color_table *colors, uint8_t *dest, int32_t stride,
	const void *shading_table, bool border)
{
	using P = typename E::pixel;
	constexpr int32_t texel = int32_t(sizeof(P));
	const P *table = static_cast<const P *>(shading_table);
	const int32_t width = bitmap->width, height = bitmap->height;
	const int32_t b = border ? 1 : 0;
	const int32_t out_width = width + 2 * b;
	auto encode = [table, colors](const uint8_t *p) {
		uint32_t own;
		uint32_t index = D::read(p, &own);
		return E::encode(table[index], O::alpha(colors, index, own));
	};

	if (border)
	{
		fill<P>(dest, out_width, 0);
		fill<P>(dest + ptrdiff_t(height + 1) * stride, out_width, 0);
	}

	const bool span_rows = (bitmap->flags & _1bit_transparency_encoded_flag) != 0;
	for (int32_t r = 0; r < height; ++r)
	{
		uint8_t *out = dest + ptrdiff_t(r + b) * stride; // texel 0 is column -b
		const uint8_t *row = bitmap_row(bitmap, r);
		if (!span_rows)
		{
			if (border) store<P>(out, 0);
			uint8_t *o = out + b * texel;
			for (int32_t x = 0; x < width; ++x, row += D::size, o += texel) store<P>(o, encode(row));
			if (border) store<P>(o, 0);
			continue;
		}

		const int32_t span_count = load<int16_t>(row);
		const int32_t pixel_count = load<int16_t>(row + 2);
		vassert(span_count >= 0, "header->span_count >= 0");
		vassert(pixel_count >= 0 && pixel_count <= width, "header->pixel_count >= 0 && header->pixel_count <= bitmap->width");
		if (span_count < 0 || pixel_count < 0 || pixel_count > width)
		{
			fill<P>(out, out_width, 0);
			continue;
		}
		const uint8_t *spans = row + 4;
		const uint8_t *pixels = spans + 4 * span_count;
		int32_t remaining = pixel_count;
		int32_t column = -b; // the next texel not yet written
		bool after_span = false;
		P last_colour = 0;
		for (int32_t s = 0; s < span_count && remaining > 0; ++s)
		{
			const int32_t start = std::clamp<int32_t>(load<int16_t>(spans + 4 * s), std::max(column, 0), width);
			const int32_t end = std::min(std::clamp<int32_t>(load<int16_t>(spans + 4 * s + 2), start, width), start + remaining);
			if (end <= start) continue;
			remaining -= end - start;
			// The gap before the span: the texel right after the last span
			// keeps that span's colour, the rest take this span's first.
			if (after_span && column < start)
			{
				store<P>(out + (column + b) * texel, E::premultiplied ? P(0) : last_colour);
				++column;
			}
			const P first = encode(pixels);
			fill<P>(out + (column + b) * texel, start - column, E::premultiplied ? P(0) : P(first & P(~E::alpha_mask)));
			P value = first;
			uint8_t *o = out + (start + b) * texel;
			for (int32_t x = start; x < end; ++x, pixels += D::size, o += texel) store<P>(o, value = encode(pixels));
			last_colour = P(value & P(~E::alpha_mask));
			column = end;
			after_span = true;
		}
		// After the last span to the row's end, border included; a row
		// without spans is all 0.
		fill<P>(out + (column + b) * texel, width + b - column, after_span && !E::premultiplied ? last_colour : P(0));
	}

	if (!span_rows && !E::premultiplied) dilate<P>(out_width, height + 2 * b, dest, stride, E::alpha_mask);
}

typedef void (*decompress_worker)(const bitmap_data *, const color_table *, uint8_t *, int32_t, const void *, bool);

enum
{
	_encoder_32 = 0,
	_encoder_32_premultiplied,
	_encoder_1555,
	_encoder_1555_premultiplied,
	_encoder_4444,
	_encoder_4444_premultiplied,
	NUMBER_OF_ENCODERS
};

template <class E>
constexpr decompress_worker worker_row[2][2] = {
	{decompress_and_copy_pixels_template<E, decompressor_opaque, overlay_none>,
		decompress_and_copy_pixels_template<E, decompressor_opaque, overlay_brightness>},
	{decompress_and_copy_pixels_template<E, decompressor_masked, overlay_none>,
		decompress_and_copy_pixels_template<E, decompressor_masked, overlay_brightness>}};

// [encoder][masked][brightness overlay]
const decompress_worker (*const decompress_workers[NUMBER_OF_ENCODERS])[2] = {
	worker_row<encoder_32>, worker_row<encoder_32_premultiplied>, worker_row<encoder_1555>,
	worker_row<encoder_1555_premultiplied>, worker_row<encoder_4444>, worker_row<encoder_4444_premultiplied>};

// Stands in for a missing shading table: black, alphas as the pixels say.
const uint32_t empty_shading_table[256] = {};

// ---------------------------------------------------------------- the sprite stream

inline uint32_t stream_colour(const uint8_t *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

// A stored colour (3 bytes) recoloured by hue change h, or as it is.
inline uint32_t stream_colour_recoloured(const uint8_t *p, const shading_table_header *header, int32_t h)
{
	if (h == 0 || !header) return stream_colour(p);
	uint8_t texel[4] = {0, 0, 0, 0};
	colorize(texel, p, header, h);
	return stream_colour(texel);
}

// Bytes of the colour pixel at p, 0 when fewer than that remain.
inline size_t stream_pixel_size(const uint8_t *p, size_t available)
{
	if (available < 3) return 0;
	size_t size = (p[0] & 1) ? 7 : 3;
	return available < size ? 0 : size;
}

} // namespace

// ---------------------------------------------------------------- entry points

void decompress_and_copy_pixels(const bitmap_data *bitmap, const color_table *colors, void *dest_row, int16_t dest_encoding,
	int32_t dest_stride, const void *shading_table, bool premultiply_alpha, bool border)
{
	int32_t encoder;
	switch (dest_encoding)
	{
	case _32bit_xrgb_8888_texture_encoding:
	case _32bit_argb_8888_texture_encoding: encoder = _encoder_32; break;
	case _16bit_xrgb_1555_texture_encoding:
	case _16bit_argb_1555_texture_encoding: encoder = _encoder_1555; break;
	case _16bit_argb_4444_texture_encoding: encoder = _encoder_4444; break;
	default: vhalt(); return;
	}
	if (!bitmap || !dest_row || bitmap->width <= 0 || bitmap->height <= 0) return;
	if (premultiply_alpha) ++encoder;
	vael_assert(shading_table);
	if (!shading_table) shading_table = empty_shading_table;
	const bool masked = (bitmap->flags & _4bit_transparency_encoded_flag) != 0;
	const bool overlay = (bitmap->flags & _bitmap_is_overlay_flag) && colors;
	// Plain rows must hold width pixels of the size the flags say (a bitmap
	// of another encoding may not, and a sprite stream has no rows): else
	// the picture stays transparent.
	const bool span_rows = (bitmap->flags & _1bit_transparency_encoded_flag) != 0;
	const int32_t pixel_size = masked ? 2 : 1;
	const bool rows_readable = span_rows ||
		(bitmap->encoding != _r8g8b8a5h3_sprite_rle_bitmap_encoding && bitmap->bytes_per_row >= bitmap->width * pixel_size);
	vael_assert(rows_readable);
	if (!rows_readable)
	{
		const int32_t rows = bitmap->height + (border ? 2 : 0);
		const int32_t row_bytes = (bitmap->width + (border ? 2 : 0)) * (encoder < _encoder_1555 ? 4 : 2);
		for (int32_t r = 0; r < rows; ++r) memset(static_cast<uint8_t *>(dest_row) + ptrdiff_t(r) * dest_stride, 0, size_t(row_bytes));
		return;
	}
	decompress_workers[encoder][masked][overlay](bitmap, colors, static_cast<uint8_t *>(dest_row), dest_stride, shading_table, border);
}

void colorize(uint8_t *write, const uint8_t *read, const shading_table_header *header, int32_t hue_index)
{
	const shading_table_hue_change_entry &entry = header->hue_change_data[(hue_index - 1) & 7];
	const int32_t median = entry.median_hue >> 8;
	const int32_t source_hue = read[2];
	const int32_t d = (entry.replacement_color.flags & _color_reversed_flag) ? median - source_hue : source_hue - median;
	const uint32_t hue = uint32_t(d + (entry.replacement_color.hue >> 8)) & 255;
	const uint32_t s = uint32_t(read[0]) * entry.replacement_color.saturation >> 16;
	const uint32_t v = uint32_t(read[1]) * entry.replacement_color.value >> 16;

	const uint32_t f_all = hue * 394758u; // 6/256 of the circle a step, 24-bit fraction
	const uint32_t sextant = f_all >> 24;
	const uint32_t f = f_all & 0xFFFFFFu;
	const uint32_t f_prime = (sextant & 1) ? f : 0xFFFFFFu - f;
	const uint32_t p = (255 - s) * v >> 8;
	const uint32_t third = (255 - uint32_t(uint64_t(s) * f_prime >> 24)) * v >> 8;
	uint32_t red, green, blue;
	switch (sextant)
	{
	case 0: red = v, green = third, blue = p; break;
	case 1: green = v, red = third, blue = p; break;
	case 2: green = v, blue = third, red = p; break;
	case 3: blue = v, green = third, red = p; break;
	case 4: blue = v, red = third, green = p; break;
	default: red = v, blue = third, green = p; break;
	}
	write[0] = uint8_t(blue);
	write[1] = uint8_t(green);
	write[2] = uint8_t(red);
}

void decode_colorized(uint8_t **write, const uint8_t **read, int32_t count, const shading_table_header *header, uint8_t alpha)
{
	const uint8_t alpha_byte = uint8_t((alpha & 31) * 1053 >> 7);
	const int32_t h = alpha >> 5;
	uint8_t *w = *write;
	const uint8_t *r = *read;
	for (int32_t i = 0; i < count; ++i, w += 4)
	{
		uint32_t colour = stream_colour_recoloured(r, header, h);
		if (r[0] & 1)
		{
			// A second colour blended in by the weight of its own header,
			// red-blue and green each in one 32-bit step, wrapping.
			const uint32_t second = stream_colour_recoloured(r + 3, header, r[6] >> 5);
			const uint32_t x = uint32_t(r[6] & 31) * 4;
			const uint32_t rb = ((colour & 0xFF00FFu) + ((((second & 0xFF00FFu) - (colour & 0xFF00FFu)) * x) >> 8)) & 0xFF00FFu;
			const uint32_t g = ((colour & 0xFF00u) + ((((second & 0xFF00u) - (colour & 0xFF00u)) * x) >> 8)) & 0xFF00u;
			colour = rb | g;
			r += 7;
		}
		else
		{
			r += 3;
		}
		w[0] = uint8_t(colour);
		w[1] = uint8_t(colour >> 8);
		w[2] = uint8_t(colour >> 16);
		w[3] = alpha_byte;
	}
	*write = w;
	*read = r;
}

bool decode_highres_sprite(const bitmap_data *bitmap, void *dest_row, int32_t dest_stride, const shading_table_header *header)
{
	if (!bitmap || !dest_row || bitmap->width <= 0 || bitmap->height <= 0) return true;
	const int32_t width = bitmap->width;
	const int64_t total = int64_t(width) * bitmap->height;
	uint8_t *dest = static_cast<uint8_t *>(dest_row);
	const uint8_t *p = bitmap->row_addresses[0];
	if (!p) return false;
	// A stream never runs longer than its rows' bytes (the loader measured it).
	const uint8_t *end = p + (bitmap->bytes_per_row > 0 ? size_t(bitmap->bytes_per_row) * size_t(bitmap->height) : 0);
	int64_t written = 0;

	auto take_byte = [&](uint8_t *value) {
		if (p >= end) return false;
		*value = *p++;
		return true;
	};
	// Colour pixels sharing `control`, as many as the stream holds; those
	// past the bitmap's last pixel are read and dropped.
	auto colour_pixels = [&](int32_t count, uint8_t control) {
		for (int32_t i = 0; i < count; ++i, ++written)
		{
			const size_t size = stream_pixel_size(p, size_t(end - p));
			if (!size) return false;
			if (written >= total)
			{
				p += size;
				continue;
			}
			uint8_t *w = dest + ptrdiff_t(written / width) * dest_stride + ptrdiff_t(written % width) * 4;
			decode_colorized(&w, &p, 1, header, control);
		}
		return true;
	};

	uint8_t count;
	if (!take_byte(&count)) return false;
	written += count; // transparent
	while (written < total)
	{
		uint8_t control;
		if (!take_byte(&control)) return false;
		const int32_t a5 = control & 31;
		if (a5 == 0)
		{
			if (!take_byte(&count)) return false;
			written += 1 + count;
		}
		else if (a5 == 31)
		{
			if (!colour_pixels(1, control) || !take_byte(&count) || !colour_pixels(count, control)) return false;
		}
		else if (!colour_pixels(1, control))
		{
			return false;
		}
	}
	return true;
}

void copy_alpha_mask(const bitmap_data *bitmap, void *dest_row, int16_t dest_encoding, int32_t dest_stride)
{
	if (!bitmap || !dest_row || bitmap->width <= 0 || bitmap->height <= 0) return;
	uint8_t *dest = static_cast<uint8_t *>(dest_row);
	const uint8_t *first = bitmap->row_addresses[0];
	for (int32_t r = 0; r < bitmap->height; ++r)
	{
		const uint8_t *in = first + ptrdiff_t(r) * bitmap->bytes_per_row;
		uint8_t *out = dest + ptrdiff_t(r) * dest_stride;
		if (dest_encoding == _32bit_argb_8888_texture_encoding)
			for (int32_t x = 0; x < bitmap->width; ++x) store<uint32_t>(out + 4 * x, 0x00FFFFFFu | uint32_t(in[x]) << 24);
		else
			for (int32_t x = 0; x < bitmap->width; ++x) store<uint16_t>(out + 2 * x, uint16_t(0x0FFF | (in[x] >> 4) << 12));
	}
}

void dilate_nonpremultiplied_colors(int32_t width, int32_t height, uint32_t *dest_row, int32_t dest_stride, uint32_t alpha_mask)
{
	dilate<uint32_t>(width, height, reinterpret_cast<uint8_t *>(dest_row), dest_stride, alpha_mask);
}

void dilate_nonpremultiplied_colors(int32_t width, int32_t height, uint16_t *dest_row, int32_t dest_stride, uint16_t alpha_mask)
{
	dilate<uint16_t>(width, height, reinterpret_cast<uint8_t *>(dest_row), dest_stride, alpha_mask);
}
