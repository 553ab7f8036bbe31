// bitmaps: the one pixel buffer of the system and its encodings.
//
// Owns: `bitmap_data` (screens, offscreen bitmaps, sprites, glyph textures,
// dialog bitmaps, screenshots), the eighteen pixel encodings, row tables,
// the run-length span rows of sprites, the stored form that collections
// carry, colours (`rgb_color`, `color_table`, HSV, nearest colour, palette
// remapping) and the BMP writer.
//
// Two layouts, never mixed:
// - the native record below holds real pointers (8 bytes each) and lives
//   only in memory; `new_bitmap` makes one block of record, row table and
//   pixels;
// - the stored form (inside a collection's data block, big-endian) is a
//   52-byte header with 4-byte slots where the record has pointers, then a
//   4-byte row-address table, then the pixels. It is read only through
//   `stored_bitmap_decode`, which checks every row against the stored size
//   (a damaged bitmap is refused with _error_data_corrupted), and written
//   through `stored_bitmap_encode`.
// Stored pixel order: 16-bit pixels (and the headers and spans of run-length
// rows) are big-endian; 8-, 24- and 32-bit pixels are kept byte for byte as
// stored, so a stored 32-bit pixel is its word least significant byte first
// (blue, green, red, x).
//
// Invariants of a native bitmap: `row_addresses` has `height` entries (one
// with _no_row_address_table_flag); run-length bitmaps are word aligned and
// always have the table; every run-length row read by the drawing code has
// been checked (spans increasing, inside the width, pixel count = total);
// unencoded rows hold `width` pixels of the size the encoding gives
// (`logical_bit_depth` and `pixel_upshift` agree with it); a sprite stream
// (encoding 12) is read from its first row address only, and never runs
// longer than bytes_per_row x height bytes.
//
// No module state: everything here works on the records it is given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cseries.h"

struct file_reference;

// ---------------------------------------------------------------- rectangles and points

struct point2d
{
	int16_t x, y;
};

// Right and bottom are exclusive.
struct rectangle2d
{
	int16_t top, left, bottom, right;
};

// ---------------------------------------------------------------- colours

struct rgb_color
{
	uint16_t red, green, blue, flags;
};
static_assert(sizeof(rgb_color) == 8);

// Hue is a fraction of a full turn x 65536 (red 0, green 1/3, blue 2/3).
struct hsv_color
{
	uint16_t hue, saturation, value, flags;
};
static_assert(sizeof(hsv_color) == 8);

enum { MAXIMUM_COLORS_PER_TABLE = 256 };

// Laid out as stored (no pointers, no padding); stored tables hold
// 32 + 8 x color_count bytes, see sizeof_color_table.
struct color_table
{
	int32_t color_count;
	int32_t seed;
	uint32_t acceleration_cookie;
	int32_t unused[5];
	rgb_color colors[MAXIMUM_COLORS_PER_TABLE];
};
static_assert(sizeof(color_table) == 2080);

extern const rgb_color white, black, red, green;

// ---------------------------------------------------------------- flags and encodings

enum
{
	_power_of_two_bit = 0,
	_bitmap_color_key_transparency_bit,
	_1bit_transparency_encoded_bit,
	_4bit_light_mask_encoded_bit,
	_4bit_transparency_encoded_bit,
	_no_row_address_table_bit,
	_word_aligned_encoding_bit,
	_grayscale_bitmap_bit,
	_pixel_free_bit,
	_postprocessed_bitmap_bit,
	_protected_bitmap_bit,
	_bitmap_is_overlay_bit,
	_bitmap_changed_bit,
	_bitmap_in_collection_bit,
	_bitmap_extended_encoding_bit,
	NUMBER_OF_BITMAP_FLAGS
};

enum : int16_t
{
	_power_of_two_flag = 1 << _power_of_two_bit,
	_bitmap_color_key_transparency_flag = 1 << _bitmap_color_key_transparency_bit,
	_1bit_transparency_encoded_flag = 1 << _1bit_transparency_encoded_bit,
	_4bit_light_mask_encoded_flag = 1 << _4bit_light_mask_encoded_bit,
	_4bit_transparency_encoded_flag = 1 << _4bit_transparency_encoded_bit,
	_no_row_address_table_flag = 1 << _no_row_address_table_bit,
	_word_aligned_encoding_flag = 1 << _word_aligned_encoding_bit,
	_grayscale_bitmap_flag = 1 << _grayscale_bitmap_bit,
	_pixel_free_flag = 1 << _pixel_free_bit,
	_postprocessed_bitmap_flag = 1 << _postprocessed_bitmap_bit,
	_protected_bitmap_flag = 1 << _protected_bitmap_bit,
	_bitmap_is_overlay_flag = 1 << _bitmap_is_overlay_bit,
	_bitmap_changed_flag = 1 << _bitmap_changed_bit,
	_bitmap_in_collection_flag = 1 << _bitmap_in_collection_bit,
	_bitmap_extended_encoding_flag = 1 << _bitmap_extended_encoding_bit
};

enum : int16_t
{
	_no_encoding = 0,
	_16bit_555_encoding,
	_16bit_565_encoding,
	_32bit_encoding, // x8 r8 g8 b8, red in bits 16-23
	_16bit_88_encoding, // alpha in the high byte, colour index in the low byte
	_8bit_encoding, // colour index or grey level
	_16bit_xrgb_1555_texture_encoding,
	_16bit_argb_1555_texture_encoding,
	_16bit_argb_4444_texture_encoding,
	_32bit_xrgb_8888_texture_encoding,
	_32bit_argb_8888_texture_encoding,
	_24bit_rgb_888_texture_encoding,
	_r8g8b8a5h3_sprite_rle_bitmap_encoding,
	_3dfx_frame_buffer_encoding,
	_direct3d_frame_buffer_encoding,
	_rave_frame_buffer_encoding,
	_opengl_frame_buffer_encoding,
	_dx11_frame_buffer_encoding,
	NUMBER_OF_BITMAP_ENCODINGS
};
static_assert(NUMBER_OF_BITMAP_ENCODINGS == 18);

// Bytes a pixel by encoding: -1 for none, 0 for streams and hardware targets.
extern const int16_t encoding_byte_depths[NUMBER_OF_BITMAP_ENCODINGS];

// Transparency of a two-byte sprite pixel (bits 8-11).
enum
{
	uOPAQUE = 0,
	uTRANSPARENT = 15
};

// ---------------------------------------------------------------- the native record

struct bitmap_data
{
	int16_t width, height;
	int16_t bytes_per_row; // distance between rows of an unencoded bitmap
	int16_t flags;
	int16_t logical_bit_depth; // 8 x byte depth (8 or 16 for run-length rows)
	int16_t width_bits, height_bits; // log2 sizes when both are powers of two, else 0
	int16_t pixel_upshift; // pixel count to byte count: 0, 1, 2
	int16_t encoding;
	int16_t hardware_texture_cache_index; // owned by the texture cache
	uint32_t hardware_address; // owned by the texture cache
	void *hardware_format; // owned by the texture cache
	int16_t hardware_width_bits, hardware_height_bits;
	int16_t hardware_height, hardware_width;
	int16_t x0, y0; // an origin; nothing here uses it
	int16_t collection_index, bitmap_index; // set on first use of a collection bitmap
	int16_t shaded_hardware_addresses[2]; // owned by the texture cache
	// `height` entries (a single one with _no_row_address_table_flag); the
	// block that holds the record holds them all.
	uint8_t *row_addresses[1];
};

// Run-length span rows: one `encoded_span_header`, `span_count` spans, then
// the spans' pixels (1 << pixel_upshift bytes each), padded to even.
struct encoded_span_header
{
	int16_t span_count;
	int16_t pixel_count;
};

struct encoded_span
{
	int16_t start, end; // opaque columns start to end - 1
};

// ---------------------------------------------------------------- the stored form

enum
{
	STORED_BITMAP_HEADER_SIZE = 52, // the record with 4-byte pointer slots and one row address
	STORED_BITMAP_CONVERTED_SIZE = 18, // the nine 16-bit fields width .. encoding
	STORED_BITMAP_ROW_ADDRESS_SIZE = 4
};

extern const byte_swap_code stored_bitmap_header_byte_swap_codes[];
extern const byte_swap_code color_table_byte_swap_codes[];

// ---------------------------------------------------------------- operations

int16_t get_encoding_byte_depth(int16_t encoding);
bool is_hardware_encoding(int16_t encoding);
void set_bitmap_encoding(bitmap_data *bitmap, int16_t encoding);
void *initialize_bitmap_data_lite(bitmap_data *bitmap, void *pixels, int16_t width, int16_t height, int16_t bytes_per_row, int16_t encoding);

// The stored header size: 52 with _no_row_address_table_flag, else 48 + 4 x height.
int32_t sizeof_bitmap(int16_t height, int16_t flags);
// The native record with its row table (what new_bitmap allocates before the pixels).
size_t sizeof_bitmap_record(int16_t height, int16_t flags);
int32_t sizeof_color_table(int32_t color_count);

// One block from new_pointer; the owner frees it with dispose_pointer. None
// when the row length is too short or memory runs out. Pixels of run-length
// bitmaps start as rows without spans; other pixels are not cleared.
bitmap_data *new_bitmap(int16_t width, int16_t height, int16_t bytes_per_row, int16_t encoding, int16_t flags);

void precalculate_bitmap_row_addresses(bitmap_data *bitmap);
// As above, with the run-length walk held inside `pixel_bytes` bytes from the
// first row address and every span checked; false (nothing reported) when a
// row is damaged or runs past the end.
bool precalculate_bitmap_row_addresses_bounded(bitmap_data *bitmap, size_t pixel_bytes);
void postprocess_extracted_bitmap(bitmap_data *bitmap);

// Bytes of one run-length row starting at `row` (4 + 4 x spans + pixels, even when word aligned).
int32_t encoded_row_size(const bitmap_data *bitmap, const uint8_t *row);

enum
{
	_decompress_8bit_mode = 0, // one byte a pixel: the colour index
	_decompress_16bit_88_mode = 1 // alpha in the high byte, index in the low byte
};

void decompress_bitmap(const color_table *table, const bitmap_data *bitmap, void *buffer, int16_t width, int16_t height,
	int16_t bytes_per_row, int16_t mode, bool postprocess);

int16_t closest_color_in_color_table(const color_table *table, const rgb_color *color);
void rgb_color_to_hsv_color(const rgb_color *rgb, hsv_color *hsv);
void hsv_color_to_rgb_color(const hsv_color *hsv, rgb_color *rgb);

// Big-endian stored form to native, in place.
void byte_swap_color_table(color_table *table);
void byte_swap_bitmap(void *stored_header /* STORED_BITMAP_HEADER_SIZE bytes */);
void byte_swap_bitmap_pixels(bitmap_data *bitmap);

void remap_bitmap(bitmap_data *bitmap, const color_table *old_table, const color_table *new_table);

int32_t next_highest_power_of_two(int32_t x);
int16_t find_first_one(int32_t k);

// Stored bitmaps (collections, the tag tool). The decoder checks the header,
// the row table's room and every row against `stored_size`; damage reports
// _error_data_corrupted and returns none. The result is a new_bitmap block
// with native pixels and row table, postprocessed.
bitmap_data *stored_bitmap_decode(const void *stored, size_t stored_size);
// The same, except that unencoded 8-bit pixels (used as stored) are not
// copied: the bitmap's rows are those in `stored`, which must outlive the
// bitmap, never move, and hold nothing else that is read through them.
bitmap_data *stored_bitmap_decode_in_place(void *stored, size_t stored_size);
// Bytes the stored form of `bitmap` takes; -1 when it cannot be stored.
int32_t stored_bitmap_size(const bitmap_data *bitmap);
// Writes the stored form into `buffer` (at least stored_bitmap_size bytes);
// returns the bytes written or -1.
int32_t stored_bitmap_encode(const bitmap_data *bitmap, void *buffer, size_t buffer_size);

// BMP files (encodings 1, 2, 3, 5). `file` is open for writing.
bool write_bitmap_to_file(const bitmap_data *bitmap, const color_table *table, file_reference *file);
// Writes "<folder>/<name>" below the program's folder through a temporary
// file renamed into place, so a failed write leaves no partial file.
bool write_bitmap_to_file_highlevel(const bitmap_data *bitmap, const color_table *table, const char *folder_name, const char *file_name);
// The whole BMP image in a new_pointer block (the caller disposes of it); none for other encodings.
uint8_t *bitmap_to_bmp_image(const bitmap_data *bitmap, const color_table *table, int32_t *size);
