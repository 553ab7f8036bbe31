// texture_decoding: bitmaps into texels the hardware back end can upload.
//
// The texture cache (texture_cache.h) calls these when it cannot hand a
// bitmap's pixels to the back end as they are. Four decoders:
// - decompress_and_copy_pixels: 8-bit palette bitmaps (plain rows or span
//   rows, with or without a transparency nibble a pixel, optionally an
//   overlay whose alpha is the colour's brightness) into one of five texture
//   encodings through a shading table, premultiplied or not, optionally
//   with a one-texel border;
// - the hi-res sprite stream (encoding 12) into premultiplied 32-bit texels,
//   recoloured through the collection's hue changes (decode_colorized,
//   colorize);
// - the alpha-mask copy of 8-bit bitmaps without a shading table;
// - the colour dilation that gives fully transparent texels a visible
//   neighbour's colour, so that filtering non-premultiplied textures shows
//   no dark fringes.
//
// Texels are written native-endian, rows `dest_stride` bytes apart; 32-bit
// texels are 0xAARRGGBB (bytes blue, green, red, alpha in memory). Shading
// tables hold 256 entries: 0x00RRGGBB words for the 32-bit encodings,
// xrgb 1555 halfwords for the 16-bit ones.
//
// Source data are plugin data: span headers and spans are clamped to the
// row, pixels are read only up to the row's pixel count, and the sprite
// stream is walked only within its rows' bytes. A malformed span row logs
// its assertion and decodes transparent. No module state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmaps.h"
#include "shading_tables.h"

// Converts the whole bitmap into `dest_row`, which holds (height + 2 with a
// border, else height) rows of `dest_stride` bytes, each at least (width + 2
// with a border, else width) texels. An encoding outside 6-10 logs "halt"
// and writes nothing.
void decompress_and_copy_pixels(const bitmap_data *bitmap, const color_table *colors, void *dest_row, int16_t dest_encoding,
	int32_t dest_stride, const void *shading_table, bool premultiply_alpha, bool border);

// Decodes `count` colour pixels of a sprite stream that share the header
// byte `alpha`, advancing both pointers (the caller made sure the stream
// holds them).
void decode_colorized(uint8_t **write, const uint8_t **read, int32_t count, const shading_table_header *header, uint8_t alpha);
// One stored {saturation, value, hue} recoloured by hue change `hue_index`
// (1-7) into bytes blue, green, red of `write`; the alpha byte is the caller's.
void colorize(uint8_t *write, const uint8_t *read, const shading_table_header *header, int32_t hue_index);

// Decodes a sprite stream bitmap (encoding 12) into width x height 32-bit
// premultiplied texels, rows `dest_stride` bytes apart from `dest_row`,
// which the caller cleared (transparent texels are not written). Returns
// false, the rest left as it was, when the stream ends before its pixels do.
bool decode_highres_sprite(const bitmap_data *bitmap, void *dest_row, int32_t dest_stride, const shading_table_header *header);

// An 8-bit alpha mask: each byte m becomes white with alpha m, in encoding
// 10 (32-bit) or 8 (4444); one bitmap row per destination row.
void copy_alpha_mask(const bitmap_data *bitmap, void *dest_row, int16_t dest_encoding, int32_t dest_stride);

// In place, one pass: every texel whose `alpha_mask` bits are all 0 takes
// the colour (alpha bits cleared) of the first texel of its 3 x 3
// neighbourhood, top row to bottom, left to right, whose alpha is not 0.
void dilate_nonpremultiplied_colors(int32_t width, int32_t height, uint32_t *dest_row, int32_t dest_stride, uint32_t alpha_mask);
void dilate_nonpremultiplied_colors(int32_t width, int32_t height, uint16_t *dest_row, int32_t dest_stride, uint16_t alpha_mask);
