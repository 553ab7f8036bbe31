// bitmaps: records, encodings, row tables, the stored form, colours and BMP
// files. See bitmaps.h for the two layouts and their invariants.
//
// Run-length rows are walked in one place (encoded_row_check) so that the
// row table, the byte-order conversion, the stored reader and the stored
// writer agree on a row's size and on what makes a row damaged.

#include "bitmaps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "errors.h"
#include "files.h"
#include "hardware_hooks.h"

// Builds, checks, converts and measures bitmap records whose rows are plain pixels, run-length
// spans or one sprite stream. Stored data enter through decode_stored_bitmap, which tests the
// big-endian header, measures the pixels, places a native record in a new block, brings the pixels
// to native order and fills the row table. stored_bitmap_encode takes the opposite path and relies
// on the same size rules. Most steps depend on the flags, bit depth and pixel shift in the record,
// so these have to be set before rows are addressed. Expansion, remapping and BMP output then read
// the finished record.
const rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
const rgb_color black = {0, 0, 0, 0};
const rgb_color red = {0xFFFF, 0, 0, 0};
const rgb_color green = {0, 0xFFFF, 0, 0};

// Indexed by encoding: bytes per pixel, -1 for no encoding and 0 where pixels have no fixed size.
// Record set-up multiplies the width by this, so a 0 entry gives rows of 0 bytes unless the caller
// names a row length.
const int16_t encoding_byte_depths[NUMBER_OF_BITMAP_ENCODINGS] = {
	-1, // none
	2, // 555
	2, // 565
	4, // 32-bit
	2, // 88
	1, // 8-bit
	2, // xrgb 1555
	2, // argb 1555
	2, // argb 4444
	4, // xrgb 8888
	4, // argb 8888
	3, // rgb 888
	0, // sprite stream
	0, 0, 0, 0, 0 // hardware frame buffers
};

// Nine halfwords are converted, 18 bytes in all, and the positive number after them skips the rest
// of the header.
constexpr byte_swap_code stored_bitmap_header_byte_swap_codes[] = {
	_begin_bs_array, 1,
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, // width .. encoding
	STORED_BITMAP_HEADER_SIZE - STORED_BITMAP_CONVERTED_SIZE, // rewritten at load
	_end_bs_array};
// byte_swap_bitmap passes this size for the record, so the codes have to cover exactly that many
// bytes.
static_assert(byte_swap_description_size(stored_bitmap_header_byte_swap_codes) == STORED_BITMAP_HEADER_SIZE);

// 12 converted and 20 skipped bytes make the 32 that sizeof_color_table counts before its 8 bytes
// per colour. The inner array spans the maximum number of colours whatever color_count says, so a
// table to be swapped must have its full size.
constexpr byte_swap_code color_table_byte_swap_codes[] = {
	_begin_bs_array, 1,
	_4byte, _4byte, _4byte, // color_count, seed, acceleration_cookie
	20, // unused
	_begin_bs_array, MAXIMUM_COLORS_PER_TABLE, _2byte, _2byte, _2byte, _2byte, _end_bs_array,
	_end_bs_array};
static_assert(byte_swap_description_size(color_table_byte_swap_codes) == sizeof(color_table));

namespace {

// Rows after a damaged one point here: a row without spans draws nothing.
// Writable because the byte-order conversion may walk it (zeros stay zeros).
alignas(4) uint8_t empty_encoded_row[4] = {0, 0, 0, 0};

inline int16_t load_native16(const uint8_t *p)
{
	// Copying through memcpy lets the halfword lie at any address; pixel and span pointers here
	// are plain byte pointers.
	int16_t value;
	memcpy(&value, p, sizeof(value));
	return value;
}

inline void store_native16(uint8_t *p, uint16_t value)
{
	memcpy(p, &value, sizeof(value));
}

inline int16_t load_signed_be16(const uint8_t *p)
{
	// The cast brings the sign back: stored bytes FF FF become -1, which the checks for negative
	// sizes and counts can then refuse.
	return int16_t(load_be16(p));
}

inline void store_le16(uint8_t *p, uint32_t value)
{
	// Written byte by byte, so BMP fields come out little-endian whatever the host's byte order.
	p[0] = uint8_t(value);
	p[1] = uint8_t(value >> 8);
}

inline void store_le32(uint8_t *p, uint32_t value)
{
	p[0] = uint8_t(value);
	p[1] = uint8_t(value >> 8);
	p[2] = uint8_t(value >> 16);
	p[3] = uint8_t(value >> 24);
}

bool is_power_of_two(int32_t x)
{
	// A power of two shares no bit with the number below it: 8 & 7 is 0, while 12 & 11 is 8. Zero
	// and negative values fail the first test.
	return x > 0 && (x & (x - 1)) == 0;
}

bool has_encoded_rows(const bitmap_data *bitmap)
{
	// Such rows differ in length, so bytes_per_row cannot locate them and a filled row table is
	// required.
	return (bitmap->flags & _1bit_transparency_encoded_flag) != 0;
}

// Row r of a bitmap the caller knows has it.
uint8_t *bitmap_address_unchecked_row(const bitmap_data *bitmap, int32_t r)
{
	// Without a table only the first entry exists, so the address is computed from it instead of
	// being looked up.
	if (bitmap->flags & _no_row_address_table_flag) return bitmap->row_addresses[0] + ptrdiff_t(r) * bitmap->bytes_per_row;
	return bitmap->row_addresses[r];
}

// How a run-length row failed its check; none means it is sound.
enum row_fault
{
	_row_sound = 0,
	_row_truncated,
	_row_bad_span_count,
	_row_bad_pixel_count,
	_row_bad_span,
	_row_span_total_mismatch
};

// Indexed by row_fault, so the texts must stay in the order of the enum's values.
const char *const row_fault_texts[] = {
	"sound", "runs past the end of the data", "header->span_count>=0",
	"header->pixel_count>=0 && header->pixel_count<=bitmap->width",
	"texture_start<texture_end && texture_end<=bitmap->width && texture_end>0", "span lengths do not add up to pixel_count"};

// Checks one run-length row at `row` with `available` bytes left and gives
// its size (padded to even when word aligned; the pad of the last row may be
// missing). `big_endian` reads the stored form.
row_fault encoded_row_check(const uint8_t *row, size_t available, int16_t width, int16_t pixel_upshift, bool word_aligned,
	bool big_endian, int32_t *size)
{
	auto read16 = [big_endian](const uint8_t *p) { return big_endian ? load_signed_be16(p) : load_native16(p); };
	// The two counts must lie inside the data before they are read; nothing is read ahead of its
	// own length test in this function.
	if (available < sizeof(encoded_span_header)) return _row_truncated;
	int32_t span_count = read16(row);
	int32_t pixel_count = read16(row + 2);
	if (span_count < 0) return _row_bad_span_count;
	if (pixel_count < 0 || pixel_count > width) return _row_bad_pixel_count;
	// Four bytes of counts, then a start and an end halfword per span: 3 spans end at byte 16.
	size_t spans_end = 4 + 4 * size_t(span_count);
	if (available < spans_end) return _row_truncated;
	int32_t total = 0;
	int32_t previous_end = 0;
	for (int32_t i = 0; i < span_count; ++i)
	{
		int32_t start = read16(row + 4 + 4 * i);
		int32_t end = read16(row + 6 + 4 * i);
		// Spans must be in rising order and may touch but not overlap. As previous_end begins at
		// 0, the last test also refuses a negative start.
		if (!(start < end && end <= width && end > 0) || start < previous_end) return _row_bad_span;
		total += end - start;
		previous_end = end;
	}
	// The pixel count sizes the row while the spans decide how many pixels readers take, so the
	// two have to agree.
	if (total != pixel_count) return _row_span_total_mismatch;
	// Two spans with 5 one-byte pixels take 4 + 8 + 5 = 17 bytes, rounded to 18 when word aligned;
	// with two-byte pixels they take 22.
	size_t row_size = spans_end + (size_t(pixel_count) << pixel_upshift);
	// Tested before the rounding, so that a last row lacking its pad byte still passes. The size
	// returned may then be one more than `available`.
	if (available < row_size) return _row_truncated;
	if (word_aligned) row_size = (row_size + 1) & ~size_t(1);
	*size = int32_t(row_size);
	return _row_sound;
}

// Fills the row table of a run-length bitmap from its first row address.
// Rows from a damaged one on point at the empty row; false then.
bool walk_encoded_rows(bitmap_data *bitmap, size_t pixel_bytes, bool report)
{
	uint8_t *row = bitmap->row_addresses[0];
	size_t offset = 0;
	bool word_aligned = (bitmap->flags & _word_aligned_encoding_flag) != 0;
	for (int32_t r = 0; r < bitmap->height; ++r)
	{
		int32_t size = 0;
		// A last row without its pad can carry the offset one byte past the data. Testing that
		// first keeps the unsigned subtraction from wrapping round to a huge remainder.
		row_fault fault = offset <= pixel_bytes
			? encoded_row_check(row + offset, pixel_bytes - offset, bitmap->width, bitmap->pixel_upshift, word_aligned, false, &size)
			: _row_truncated;
		if (fault != _row_sound)
		{
			if (report) log_message(VAEL_HERE, "assert: %s", row_fault_texts[fault]);
			// A row's start is known only from the sizes of the rows before it, so nothing after a
			// damaged row can be found either.
			for (; r < bitmap->height; ++r) bitmap->row_addresses[r] = empty_encoded_row;
			return false;
		}
		bitmap->row_addresses[r] = row + offset;
		offset += size_t(size);
	}
	return true;
}

size_t native_header_size(int16_t height, int16_t flags)
{
	// One entry is kept even without a table or without rows, because row_addresses[0] holds the
	// start of the pixels. Entries are native pointers here, unlike the 4-byte ones sizeof_bitmap
	// counts.
	size_t entries = (flags & _no_row_address_table_flag) || height < 1 ? 1 : size_t(height);
	return offsetof(bitmap_data, row_addresses) + entries * sizeof(uint8_t *);
}

// Bytes a sprite stream (encoding 12) takes for `pixels` pixels, or -1 when
// it runs past `available` bytes.
int64_t sprite_stream_size(const uint8_t *stream, size_t available, int64_t pixels)
{
	// A bitmap without pixels takes no bytes at all, not even the leading count.
	if (pixels <= 0) return 0;
	size_t position = 0;
	// Hands out the next `count` bytes, or null without moving. As position never passes
	// `available`, the subtraction cannot wrap.
	auto take = [&](size_t count) -> const uint8_t * {
		if (available - position < count) return nullptr;
		const uint8_t *p = stream + position;
		position += count;
		return p;
	};
	// A colour takes 3 bytes, or 7 when the lowest bit of its first byte is set.
	auto colour_record = [&]() -> bool {
		const uint8_t *first = take(3);
		if (!first) return false;
		return (first[0] & 1) == 0 || take(4) != nullptr;
	};
	const uint8_t *count = take(1);
	if (!count) return -1;
	// The first byte is a number of leading pixels that have no data of their own, so counting
	// starts from it.
	int64_t produced = *count;
	while (produced < pixels)
	{
		const uint8_t *control = take(1);
		if (!control) return -1;
		// The low five bits choose the form: 0 is a run without colours, 31 a run of colours,
		// anything else a single pixel with one colour. A stream of 2, 0, 4 covers 2 + 1 + 4 = 7
		// pixels in 3 bytes.
		int alpha = *control & 31;
		if (alpha == 0)
		{
			const uint8_t *more = take(1);
			if (!more) return -1;
			produced += 1 + *more;
		}
		else if (alpha == 31)
		{
			if (!colour_record()) return -1;
			const uint8_t *more = take(1);
			if (!more) return -1;
			// The run's first colour stands before its count byte, so the count tells only how
			// many more follow.
			for (int i = 0; i < *more; ++i)
				if (!colour_record()) return -1;
			produced += 1 + *more;
		}
		else
		{
			if (!colour_record()) return -1;
			produced += 1;
		}
	}
	// The last run may reach beyond `pixels`; its bytes are still counted whole.
	return int64_t(position);
}

// The bytes a sprite stream may take: its rows' (a stream never runs longer).
size_t stream_row_bytes(const bitmap_data *bitmap)
{
	// A row length or height of 0 or less gives 0, so a negative value cannot turn into a huge
	// unsigned size.
	return bitmap->bytes_per_row > 0 && bitmap->height > 0 ? size_t(bitmap->bytes_per_row) * size_t(bitmap->height) : 0;
}

// Bytes of pixel data a stored or native bitmap has after its row table, for
// unencoded rows: rows of bytes_per_row; streams are measured separately.
int64_t unencoded_pixel_bytes(int16_t bytes_per_row, int16_t height)
{
	return int64_t(bytes_per_row) * int64_t(height);
}

void swap_unencoded_16bit_rows(uint8_t *first_row, int16_t width, int16_t height, int16_t bytes_per_row)
{
	// Only the first `width` pixels of a row are swapped; spare bytes after them stay as they are.
	// Swapping twice restores the data, so both the decoder and the encoder use this.
	for (int32_t r = 0; r < height; ++r)
	{
		uint8_t *p = first_row + ptrdiff_t(r) * bytes_per_row;
		for (int32_t x = 0; x < width; ++x, p += 2) std::swap(p[0], p[1]);
	}
}

} // namespace

// ---------------------------------------------------------------- encodings and records

int16_t get_encoding_byte_depth(int16_t encoding)
{
	vael_assert(encoding >= 0 && encoding < NUMBER_OF_BITMAP_ENCODINGS);
	// Tested again after the assertion, so that an encoding out of range yields -1 instead of an
	// index outside the table.
	if (encoding < 0 || encoding >= NUMBER_OF_BITMAP_ENCODINGS) return -1;
	return encoding_byte_depths[encoding];
}

bool is_hardware_encoding(int16_t encoding)
{
	// Relies on the hardware encodings being consecutive values between these two.
	return encoding >= _3dfx_frame_buffer_encoding && encoding <= _dx11_frame_buffer_encoding;
}

void set_bitmap_encoding(bitmap_data *bitmap, int16_t encoding)
{
	if (!bitmap) return;
	int16_t depth = get_encoding_byte_depth(encoding);
	bitmap->encoding = encoding;
	bitmap->logical_bit_depth = int16_t(8 * depth);
	// Halving turns 1, 2 and 4 bytes into shifts 0, 1 and 2. decode_stored_bitmap demands the same
	// depth and shift from a stored header, so the two formulas must change together.
	bitmap->pixel_upshift = int16_t(depth / 2);
}

void *initialize_bitmap_data_lite(bitmap_data *bitmap, void *pixels, int16_t width, int16_t height, int16_t bytes_per_row, int16_t encoding)
{
	// The record only refers to the caller's pixels: nothing is allocated or copied, and the
	// pixels have to outlive it.
	if (!bitmap) return pixels;
	memset(bitmap, 0, sizeof(*bitmap));
	int16_t depth = get_encoding_byte_depth(encoding);
	bitmap->width = width;
	bitmap->height = height;
	// A row length of 0 or less asks for tight rows. With 2-byte pixels a width of 100 gives 200.
	bitmap->bytes_per_row = bytes_per_row > 0 ? bytes_per_row : int16_t(width * depth);
	bitmap->encoding = encoding;
	bitmap->logical_bit_depth = int16_t(8 * depth);
	if (depth == 1 || depth == 2 || depth == 4) bitmap->pixel_upshift = find_first_one(depth);
	bitmap->flags = _no_row_address_table_flag;
	bitmap->row_addresses[0] = static_cast<uint8_t *>(pixels);
	return pixels;
}

int32_t sizeof_bitmap(int16_t height, int16_t flags)
{
	// The stored size counts 4 bytes for each row address whatever a pointer takes on the host: 64
	// rows give 48 + 256 = 304. It is also the offset of the pixels in the stored form; for memory
	// use sizeof_bitmap_record.
	return (flags & _no_row_address_table_flag) ? STORED_BITMAP_HEADER_SIZE : 48 + 4 * int32_t(height);
}

size_t sizeof_bitmap_record(int16_t height, int16_t flags)
{
	return native_header_size(height, flags);
}

int32_t sizeof_color_table(int32_t color_count)
{
	return 32 + 8 * color_count;
}

bitmap_data *new_bitmap(int16_t width, int16_t height, int16_t bytes_per_row, int16_t encoding, int16_t flags)
{
	vael_assert(width >= 0 && height >= 0);
	// Record, row table and pixels share one block, so they are released together. Null comes back
	// for a size, row length or flag combination that cannot be held, and when the allocation
	// fails.
	if (width < 0 || height < 0) return nullptr;
	int32_t depth = get_encoding_byte_depth(encoding);
	int32_t minimum_row = width * depth;
	// The row length is a 16-bit field: at 4 bytes per pixel a width of 8191 gives 32764 and fits,
	// 8192 does not. The first test catches the -1 depth of no encoding.
	if (minimum_row < 0 || minimum_row > INT16_MAX) return nullptr;
	if (bytes_per_row > 0 && bytes_per_row < minimum_row) return nullptr;
	if (bytes_per_row <= 0) bytes_per_row = int16_t(minimum_row);

	bool encoded = (flags & _1bit_transparency_encoded_flag) != 0;
	// Run-length rows have no common length, so they cannot do without the table.
	if (encoded && (flags & _no_row_address_table_flag)) return nullptr;
	size_t header = native_header_size(height, flags);
	size_t pixel_bytes = size_t(bytes_per_row) * size_t(height);
	// Rows without spans need 4 bytes each.
	if (encoded) pixel_bytes = std::max(pixel_bytes, size_t(height) * sizeof(encoded_span_header));
	uint8_t *block = static_cast<uint8_t *>(new_pointer(header + pixel_bytes));
	if (!block) return nullptr;

	bitmap_data *bitmap = reinterpret_cast<bitmap_data *>(block);
	// Only the header and table are cleared. Plain pixels are not filled here, so the caller has
	// to write them before reading them.
	memset(bitmap, 0, header);
	bitmap->width = width;
	bitmap->height = height;
	bitmap->bytes_per_row = bytes_per_row;
	// Without the extended flag, postprocess_extracted_bitmap below would reset the encoding to
	// none.
	bitmap->flags = int16_t(flags | _bitmap_extended_encoding_flag);
	set_bitmap_encoding(bitmap, encoding);
	// Must be set before the row table is filled, since both ways of filling it start from this
	// address.
	bitmap->row_addresses[0] = block + header;
	if (encoded)
	{
		// Their pixels are read to find the rows, so they start as empty rows.
		bitmap->flags = int16_t(bitmap->flags | _word_aligned_encoding_flag);
		memset(block + header, 0, pixel_bytes);
		// A zeroed row reads as 0 spans and 0 pixels and is 4 bytes long, so row r ends up at byte
		// 4 * r.
		precalculate_bitmap_row_addresses_bounded(bitmap, pixel_bytes);
	}
	else
	{
		precalculate_bitmap_row_addresses(bitmap);
	}
	postprocess_extracted_bitmap(bitmap);
	return bitmap;
}

void precalculate_bitmap_row_addresses(bitmap_data *bitmap)
{
	vael_assert(bitmap->width >= 0 && bitmap->height >= 0);
	if (bitmap->width < 0 || bitmap->height < 0) return;
	if (bitmap->flags & _no_row_address_table_flag)
	{
		vael_assert(!has_encoded_rows(bitmap));
		vael_assert(bitmap->bytes_per_row >= 0);
		// There is no table to fill; the address of a row is computed from bytes_per_row when it
		// is needed.
		return;
	}
	if (has_encoded_rows(bitmap))
	{
		vael_assert(bitmap->flags & _word_aligned_encoding_flag);
		// No byte count is known here, so the caller must be sure that the rows are whole. Where
		// the size is known, the bounded form is the one to use.
		walk_encoded_rows(bitmap, SIZE_MAX / 2, true);
		return;
	}
	uint8_t *first = bitmap->row_addresses[0];
	// Row 0 is the input, so filling starts at row 1.
	for (int32_t r = 1; r < bitmap->height; ++r) bitmap->row_addresses[r] = first + ptrdiff_t(r) * bitmap->bytes_per_row;
}

bool precalculate_bitmap_row_addresses_bounded(bitmap_data *bitmap, size_t pixel_bytes)
{
	if (bitmap->width < 0 || bitmap->height < 0) return false;
	if (!has_encoded_rows(bitmap))
	{
		if (bitmap->bytes_per_row < 0) return false;
		// The byte count is compared only when there is a table to fill. For a bitmap without one
		// the caller checks the size, as decode_stored_bitmap does.
		if (!(bitmap->flags & _no_row_address_table_flag) && size_t(bitmap->bytes_per_row) * size_t(bitmap->height) > pixel_bytes)
			return false;
		precalculate_bitmap_row_addresses(bitmap);
		return true;
	}
	if ((bitmap->flags & _no_row_address_table_flag) || !(bitmap->flags & _word_aligned_encoding_flag)) return false;
	return walk_encoded_rows(bitmap, pixel_bytes, false);
}

int32_t encoded_row_size(const bitmap_data *bitmap, const uint8_t *row)
{
	const uint8_t *p = row;
	// Negative counts are taken as 0, but nothing is compared with the width or with the end of
	// the data, so the row should have passed encoded_row_check already.
	int32_t span_count = std::max<int32_t>(0, load_native16(p));
	int32_t pixel_count = std::max<int32_t>(0, load_native16(p + 2));
	int32_t size = 4 + 4 * span_count + (pixel_count << bitmap->pixel_upshift);
	if (bitmap->flags & _word_aligned_encoding_flag) size = (size + 1) & ~1;
	return size;
}

void postprocess_extracted_bitmap(bitmap_data *bitmap)
{
	// Cleared before anything is derived from the record; of these flags only the power-of-two one
	// may be set again below.
	bitmap->flags = int16_t(bitmap->flags & ~(_power_of_two_flag | _4bit_light_mask_encoded_flag | _pixel_free_flag |
		_postprocessed_bitmap_flag | _protected_bitmap_flag | _bitmap_changed_flag | _bitmap_in_collection_flag));
	// Both sides have to qualify: 64 x 32 gives 6 and 5 bits, while 64 x 48 gives 0 and 0.
	// Run-length bitmaps are left out whatever their size.
	if (is_power_of_two(bitmap->width) && is_power_of_two(bitmap->height) && !has_encoded_rows(bitmap))
	{
		bitmap->flags = int16_t(bitmap->flags | _power_of_two_flag);
		bitmap->width_bits = find_first_one(bitmap->width);
		bitmap->height_bits = find_first_one(bitmap->height);
	}
	else
	{
		bitmap->width_bits = 0;
		bitmap->height_bits = 0;
	}
	// Without the extended flag the encoding field carries no meaning, so it is reset and cannot
	// be mistaken for a real one.
	if (!(bitmap->flags & _bitmap_extended_encoding_flag)) bitmap->encoding = _no_encoding;

	int32_t hardware_width = next_highest_power_of_two(bitmap->width);
	int32_t hardware_height = next_highest_power_of_two(bitmap->height);
	// 300 x 200 rounds up to 512 x 256, and to 512 x 512 when the rasterizer wants squares.
	if (rasterizer_requires_square_textures()) hardware_width = hardware_height = std::max(hardware_width, hardware_height);
	// Texture sizes beyond 16 bits cannot be held; no sane bitmap gets near them.
	bitmap->hardware_width = int16_t(std::min<int32_t>(hardware_width, INT16_MAX));
	bitmap->hardware_height = int16_t(std::min<int32_t>(hardware_height, INT16_MAX));
	// Taken from the sizes before the clamp: a width of 20000 rounds to 32768, is held as 32767
	// and still gives 15 bits.
	bitmap->hardware_width_bits = find_first_one(hardware_width);
	bitmap->hardware_height_bits = find_first_one(hardware_height);
	bitmap->hardware_format = nullptr;
	bitmap->shaded_hardware_addresses[0] = 0;
	bitmap->shaded_hardware_addresses[1] = 0;
}

// ---------------------------------------------------------------- expansion

void decompress_bitmap(const color_table *table, const bitmap_data *bitmap, void *buffer, int16_t width, int16_t height,
	int16_t bytes_per_row, int16_t mode, bool postprocess)
{
	vael_assert(mode == _decompress_8bit_mode || mode == _decompress_16bit_88_mode);
	vael_assert(width >= 0 && height >= 0 && bytes_per_row >= 0);
	if (!bitmap || !buffer || width < 0 || height < 0 || bytes_per_row < 0) return;
	if (mode != _decompress_8bit_mode && mode != _decompress_16bit_88_mode) return;
	int32_t out_bytes = mode == _decompress_8bit_mode ? 1 : 2;
	// Counts the pixels an output row can hold. A wider bitmap loses its right-hand columns, with
	// a warning, rather than running into the next row.
	int32_t fit = bytes_per_row / out_bytes;
	int32_t columns = bitmap->width;
	if (columns > fit)
	{
		vwarn(columns <= fit, csprintf(temporary, "(#%d,#%d) won't fit in #%d bytes per row", bitmap->width, bitmap->height, bytes_per_row));
		columns = fit;
	}
	// Streams and hardware targets have no pixels to expand.
	if (bitmap->logical_bit_depth <= 0 && !has_encoded_rows(bitmap)) columns = 0;
	bool overlay = table && (bitmap->flags & _bitmap_is_overlay_flag);
	bool two_byte = bitmap->pixel_upshift == 1;
	int32_t step = 1 << std::clamp<int32_t>(bitmap->pixel_upshift, 0, 2);

	// One source pixel to one output pixel.
	auto put = [&](uint8_t *out, int32_t x, const uint8_t *pixel) {
		uint32_t index;
		uint32_t alpha;
		if (two_byte)
		{
			uint16_t word = uint16_t(load_native16(pixel));
			index = word & 0xFF;
			// The nibble stores transparency, so it is inverted, and 17 spreads 0-15 over 0-255:
			// nibble 0 gives 255, 4 gives 187 and 15 gives 0.
			alpha = (15 - ((word >> 8) & 15)) * 17;
		}
		else
		{
			index = pixel[0];
			// In one-byte pixels index 0 stands for transparent; any other index is opaque.
			alpha = index ? 255 : 0;
		}
		if (overlay)
		{
			const rgb_color &c = table->colors[index];
			// An overlay's alpha is the high byte of its brightest colour channel and replaces the
			// one found above.
			alpha = std::max({c.red, c.green, c.blue}) >> 8;
		}
		if (out_bytes == 1) out[x] = uint8_t(index);
		else store_native16(out + 2 * x, uint16_t((alpha << 8) | index));
	};

	uint8_t *out_row = static_cast<uint8_t *>(buffer);
	for (int32_t r = 0; r < height; ++r, out_row += bytes_per_row)
	{
		// The whole row is cleared first, so gaps between spans, spare columns and rows below the
		// bitmap come out as 0.
		memset(out_row, 0, size_t(bytes_per_row));
		if (r >= bitmap->height) continue;
		const uint8_t *row = bitmap_address_unchecked_row(bitmap, r);
		if (has_encoded_rows(bitmap))
		{
			int32_t span_count = load_native16(row);
			// The pixels of all the row's spans lie packed behind the span list, without gaps for
			// the transparent stretches.
			const uint8_t *pixels = row + 4 + 4 * std::max(0, span_count);
			for (int32_t s = 0; s < span_count; ++s)
			{
				int32_t start = load_native16(row + 4 + 4 * s);
				int32_t end = load_native16(row + 6 + 4 * s);
				vassert(start < end && end <= bitmap->width && end > 0, "texture_start<texture_end && texture_end<=bitmap->width && texture_end>0");
				// The source pointer moves on even for pixels that are cut off; otherwise the next
				// span would begin at the wrong pixel.
				for (int32_t x = start; x < end; ++x, pixels += step)
					if (x >= 0 && x < columns) put(out_row, x, pixels);
			}
		}
		else
		{
			for (int32_t x = 0; x < columns; ++x) put(out_row, x, row + x * step);
		}
	}

	if (postprocess && mode == _decompress_16bit_88_mode)
	{
		vassert(bytes_per_row == 2 * width, "bytes_per_row==2*width");
		// `at` finds texels by width alone, which is right only when the rows have no spare bytes.
		if (bytes_per_row != 2 * width || width == 0 || height == 0) return;
		uint8_t *out = static_cast<uint8_t *>(buffer);
		auto at = [&](int32_t x, int32_t y) { return out + 2 * (size_t(y) * size_t(width) + size_t(x)); };
		for (int32_t y = 0; y < height; ++y)
			for (int32_t x = 0; x < width; ++x)
			{
				if (load_native16(at(x, y)) != 0) continue;
				// Tried in the order right, below, left, above, wrapping round the edges. Adding
				// width - 1 steps left without a negative remainder: at x = 0 and width 8 it gives
				// 7.
				const int32_t neighbours[4][2] = {{(x + 1) % width, y}, {x, (y + 1) % height}, {(x + width - 1) % width, y},
					{x, (y + height - 1) % height}};
				for (const auto &n : neighbours)
				{
					uint16_t value = uint16_t(load_native16(at(n[0], n[1])));
					if (value)
					{
						// The neighbour's index is taken with alpha 0, so the texel stays
						// invisible but has a colour for filtering. As this happens in place, a
						// texel filled earlier can pass its index on to a later one.
						store_native16(at(x, y), uint16_t(value & 0xFF));
						break;
					}
				}
			}
	}
}

// ---------------------------------------------------------------- colours

int16_t closest_color_in_color_table(const color_table *table, const rgb_color *color)
{
	// The clamp keeps a wrong count inside the array. An empty table returns NONE, which callers
	// have to handle.
	int32_t count = std::clamp<int32_t>(table->color_count, 0, MAXIMUM_COLORS_PER_TABLE);
	int16_t best = NONE;
	int64_t best_distance = 0;
	for (int32_t i = 0; i < count; ++i)
	{
		const rgb_color &c = table->colors[i];
		int32_t dr = (int32_t(color->red) - int32_t(c.red)) >> 4;
		int32_t dg = (int32_t(color->green) - int32_t(c.green)) >> 4;
		int32_t db = (int32_t(color->blue) - int32_t(c.blue)) >> 4;
		// Green weighs most and blue least: a difference of 160 becomes 10 after the shift and
		// adds 200 in red, 500 in green or 100 in blue.
		int64_t distance = 2 * int64_t(dr) * dr + 5 * int64_t(dg) * dg + int64_t(db) * db;
		// Strictly less, so among equally close colours the lowest index wins.
		if (best == NONE || distance < best_distance)
		{
			best = int16_t(i);
			best_distance = distance;
		}
	}
	return best;
}

void rgb_color_to_hsv_color(const rgb_color *rgb, hsv_color *hsv)
{
	double r = rgb->red / 65535.0, g = rgb->green / 65535.0, b = rgb->blue / 65535.0;
	double maximum = std::max({r, g, b});
	double minimum = std::min({r, g, b});
	double saturation = maximum > 0 ? (maximum - minimum) / maximum : 0;
	double hue = 0;
	// A grey or black colour has no hue, so it stays 0; this also avoids dividing by a delta of 0.
	if (saturation > 0)
	{
		double delta = maximum - minimum;
		// The largest channel selects a third of the colour circle and the other two the position
		// within it. Pure green gives 2, which is 1/3 after the division and 21845 as stored.
		if (r == maximum) hue = (g - b) / delta;
		else if (g == maximum) hue = (b - r) / delta + 2;
		else hue = (r - g) / delta + 4;
		hue /= 6;
		// Reds that lean towards blue come out negative and are moved to the top end: -0.5 / 6
		// becomes about 0.917.
		if (hue < 0) hue += 1;
	}
	// Read before the first write, so the result may overlay the source colour in memory.
	uint16_t flags = rgb->flags;
	// Hue is a circle and scales by 65536, so a full turn wraps to 0. Saturation and value have a
	// real maximum and scale by 65535.
	hsv->hue = uint16_t(uint32_t(hue * 65536.0));
	hsv->saturation = uint16_t(saturation * 65535.0);
	hsv->value = uint16_t(maximum * 65535.0);
	hsv->flags = flags;
}

void hsv_color_to_rgb_color(const hsv_color *hsv, rgb_color *rgb)
{
	double s = hsv->saturation / 65535.0, v = hsv->value / 65535.0;
	double r, g, b;
	if (hsv->saturation == 0)
	{
		r = g = b = v;
	}
	else
	{
		// Dividing by 65536 keeps h below 6, so i runs from 0 to 5 and the default case is sector
		// 5.
		double h = hsv->hue / 65536.0 * 6;
		int i = int(std::floor(h));
		double f = h - i;
		// Within a sector one channel stays at v, one stays at the low value p, and the third
		// falls along q or rises along t.
		double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
		switch (i)
		{
		case 0: r = v, g = t, b = p; break;
		case 1: r = q, g = v, b = p; break;
		case 2: r = p, g = v, b = t; break;
		case 3: r = p, g = q, b = v; break;
		case 4: r = t, g = p, b = v; break;
		default: r = v, g = p, b = q; break;
		}
	}
	uint16_t flags = hsv->flags;
	rgb->red = uint16_t(r * 65535.0);
	rgb->green = uint16_t(g * 65535.0);
	rgb->blue = uint16_t(b * 65535.0);
	rgb->flags = flags;
}

// ---------------------------------------------------------------- byte order

void byte_swap_color_table(color_table *table)
{
	byte_swap_data("color table", table, sizeof(*table), 1, color_table_byte_swap_codes);
}

void byte_swap_bitmap(void *stored_header)
{
	// Converts the header alone; the pixels are byte_swap_bitmap_pixels' task.
	byte_swap_data("bitmap", stored_header, STORED_BITMAP_HEADER_SIZE, 1, stored_bitmap_header_byte_swap_codes);
}

void byte_swap_bitmap_pixels(bitmap_data *bitmap)
{
	// Takes pixels in stored order to native order, starting from the first row address alone. It
	// has to run once and before the row table is filled, because the table walk reads native
	// counts.
	uint8_t *first = bitmap->row_addresses[0];
	if (!first) return;
	if (has_encoded_rows(bitmap))
	{
		uint8_t *row = first;
		for (int32_t r = 0; r < bitmap->height; ++r)
		{
			// The counts are converted first, since they say how many spans and pixels follow and
			// where the next row begins.
			std::swap(row[0], row[1]);
			std::swap(row[2], row[3]);
			int32_t span_count = load_native16(row);
			int32_t pixel_count = load_native16(row + 2);
			vassert(span_count >= 0, "header->span_count>=0");
			vassert(pixel_count >= 0 && pixel_count <= bitmap->width, "header->pixel_count>=0 && header->pixel_count<=bitmap->width");
			// With damaged counts the next row cannot be found, so conversion stops there and the
			// later rows keep their stored order.
			if (span_count < 0 || pixel_count < 0 || pixel_count > bitmap->width) return;
			// Each span is two halfwords, hence twice the span count.
			byte_swap_memory("spans", row + 4, 2 * span_count, _2byte);
			uint8_t *pixels = row + 4 + 4 * span_count;
			if (bitmap->logical_bit_depth == 16) byte_swap_memory("pixels", pixels, pixel_count, _2byte);
			int32_t size = 4 + 4 * span_count + (pixel_count << bitmap->pixel_upshift);
			// Rows are taken as padded to an even size without looking at the flag, so the caller
			// must pass word-aligned rows only.
			row += (size + 1) & ~1;
		}
		return;
	}
	// Only 16-bit pixels are converted. Other depths pass through unchanged, as they do in
	// stored_bitmap_encode.
	if (bitmap->logical_bit_depth == 16)
	{
		vael_assert(bitmap->bytes_per_row > 0);
		if (bitmap->bytes_per_row <= 0) return;
		swap_unencoded_16bit_rows(first, bitmap->width, bitmap->height, bitmap->bytes_per_row);
	}
}

// ---------------------------------------------------------------- remapping and powers of two

void remap_bitmap(bitmap_data *bitmap, const color_table *old_table, const color_table *new_table)
{
	// Values at or beyond the old table's count have no colour to match; they keep their value.
	uint8_t map[256];
	// Starting from the identity lets values outside the old table pass through unchanged.
	for (int32_t i = 0; i < 256; ++i) map[i] = uint8_t(i);
	map[0] = 0;
	int32_t old_count = std::clamp<int32_t>(old_table->color_count, 0, MAXIMUM_COLORS_PER_TABLE);
	// Starts at 1 because index 0 marks transparent pixels and has to stay 0 whatever colour the
	// tables hold there.
	for (int32_t i = 1; i < old_count; ++i)
	{
		int16_t index = closest_color_in_color_table(new_table, &old_table->colors[i]);
		// An empty new table has no closest colour, and every remapped index then becomes 255.
		map[i] = index == NONE ? 255 : uint8_t(index);
	}
	if (bitmap->logical_bit_depth != 8) return;
	// Only plain palette rows are remapped. In a run-length row the counts and spans lie among the
	// pixels, and the map would overwrite them.
	if (bitmap->flags & (_1bit_transparency_encoded_flag | _4bit_light_mask_encoded_flag | _4bit_transparency_encoded_flag | _grayscale_bitmap_flag))
		return;
	for (int32_t r = 0; r < bitmap->height; ++r)
	{
		uint8_t *row = bitmap_address_unchecked_row(bitmap, r);
		for (int32_t x = 0; x < bitmap->width; ++x) row[x] = map[row[x]];
	}
}

int32_t next_highest_power_of_two(int32_t x)
{
	// Values of 1 or less give 1; 5 gives 8, and 8 stays 8. The loop stops at 2^30, so the result
	// always fits a signed 32-bit integer.
	if (x <= 1) return 1;
	uint32_t power = 1;
	while (power < uint32_t(x) && power < (1u << 30)) power <<= 1;
	return int32_t(power);
}

int16_t find_first_one(int32_t k)
{
	// Counts the shifts until 1 is left, which is the position of the highest set bit: 8 and 12
	// both give 3. Values of 1 or less give 0.
	int16_t index = 0;
	while (k > 1)
	{
		k >>= 1;
		++index;
	}
	return index;
}

// ---------------------------------------------------------------- the stored form

namespace
{

// stored_bitmap_decode, or with `in_place` its pixels left in the stored
// block when they need no change.
bitmap_data *decode_stored_bitmap(const void *stored, size_t stored_size, bool in_place)
{
	const uint8_t *data = static_cast<const uint8_t *>(stored);
	auto refuse = [](const char *why) -> bitmap_data * {
		error_message(_error_data_corrupted, VAEL_HERE, "stored bitmap refused: %s", why);
		return nullptr;
	};
	if (!data || stored_size < STORED_BITMAP_HEADER_SIZE) return refuse("shorter than its header");

	// The header is read into a local record, so every test on it comes before any memory is
	// allocated.
	bitmap_data header;
	memset(&header, 0, sizeof(header));
	header.width = load_signed_be16(data + 0);
	header.height = load_signed_be16(data + 2);
	header.bytes_per_row = load_signed_be16(data + 4);
	header.flags = load_signed_be16(data + 6);
	header.logical_bit_depth = load_signed_be16(data + 8);
	header.width_bits = load_signed_be16(data + 10);
	header.height_bits = load_signed_be16(data + 12);
	header.pixel_upshift = load_signed_be16(data + 14);
	header.encoding = load_signed_be16(data + 16);

	if (header.width < 0 || header.height < 0) return refuse("negative size");
	// The shift is used to size pixels further down, so it is limited before its first use.
	if (header.pixel_upshift < 0 || header.pixel_upshift > 2) return refuse("bad pixel size");
	if (header.flags & _bitmap_extended_encoding_flag)
	{
		if (header.encoding < 0 || header.encoding >= NUMBER_OF_BITMAP_ENCODINGS) return refuse("bad encoding");
	}
	else
	{
		header.encoding = _no_encoding;
	}
	bool encoded = has_encoded_rows(&header);
	// The run-length flag takes precedence: a header with both the flag and this encoding is read
	// as run-length rows.
	bool stream = !encoded && header.encoding == _r8g8b8a5h3_sprite_rle_bitmap_encoding;
	if (encoded)
	{
		if ((header.flags & _no_row_address_table_flag) || !(header.flags & _word_aligned_encoding_flag))
			return refuse("run-length rows without a word-aligned row table");
		// A pixel with a transparency nibble takes two bytes, which means shift 1 and 8 << 1 = 16
		// bits; without it, shift 0 and 8 bits.
		int16_t upshift = (header.flags & _4bit_transparency_encoded_flag) ? 1 : 0;
		if (header.pixel_upshift != upshift || header.logical_bit_depth != (8 << upshift)) return refuse("bad run-length pixel size");
	}
	else if (stream)
	{
		if (header.bytes_per_row < 0) return refuse("negative row length");
		if (header.logical_bit_depth != 0 || header.pixel_upshift != 0) return refuse("pixel size differs from the encoding");
	}
	else
	{
		// Readers step through a row by the pixel size the header claims, so
		// the size must be the encoding's and the rows must hold the width.
		if (header.bytes_per_row < 0) return refuse("negative row length");
		int32_t depth;
		if (header.flags & _bitmap_extended_encoding_flag)
		{
			depth = encoding_byte_depths[header.encoding];
			if (depth < 0 || header.logical_bit_depth != 8 * depth || header.pixel_upshift != depth / 2) return refuse("pixel size differs from the encoding");
		}
		else
		{
			// Without a named encoding the size follows from the shift alone, and only pixels of 1
			// or 2 bytes are accepted.
			depth = 1 << header.pixel_upshift;
			if (header.pixel_upshift > 1 || header.logical_bit_depth != 8 * depth) return refuse("bad pixel size");
		}
		if (int64_t(header.width) * depth > header.bytes_per_row) return refuse("rows shorter than the width");
		// The texture cache hands such rows to the back end by their length in pixels.
		if (depth > 0 && header.bytes_per_row % depth) return refuse("row length not a whole number of pixels");
	}

	// The stored table's 4-byte entries are skipped and not read; row addresses are worked out
	// anew for the native record.
	uint64_t pixel_offset = uint64_t(sizeof_bitmap(header.height, header.flags));
	if (pixel_offset > stored_size) return refuse("row table runs past the end");
	const uint8_t *pixels = data + pixel_offset;
	size_t available = stored_size - size_t(pixel_offset);

	size_t pixel_bytes = 0;
	if (encoded)
	{
		size_t offset = 0;
		bool word_aligned = true;
		for (int32_t r = 0; r < header.height; ++r)
		{
			int32_t size = 0;
			row_fault fault = offset <= available
				? encoded_row_check(pixels + offset, available - offset, header.width, header.pixel_upshift, word_aligned, true, &size)
				: _row_truncated;
			if (fault != _row_sound)
			{
				error_message(_error_data_corrupted, VAEL_HERE, "stored bitmap refused: row #%d: %s", r, row_fault_texts[fault]);
				return nullptr;
			}
			offset += size_t(size);
		}
		// The offset may count a pad byte that the last row lacks; only bytes that are there may
		// be copied.
		pixel_bytes = std::min(offset, available);
	}
	else if (stream)
	{
		int64_t size = sprite_stream_size(pixels, available, int64_t(header.width) * header.height);
		if (size < 0) return refuse("sprite stream runs past the end");
		// Later calls search a stream only within its rows' bytes, so one longer than that could
		// be loaded but not measured again.
		if (size > int64_t(header.bytes_per_row) * header.height) return refuse("sprite stream longer than its rows");
		pixel_bytes = size_t(size);
	}
	else
	{
		int64_t size = unencoded_pixel_bytes(header.bytes_per_row, header.height);
		if (uint64_t(size) > available) return refuse("pixels run past the end");
		pixel_bytes = size_t(size);
	}

	size_t native_header = native_header_size(header.height, header.flags);
	// Unencoded 8-bit rows are used as stored (no byte order, no spare bytes
	// read past them), so they can stay where they are.
	const bool pixels_in_place = in_place && !encoded && !stream && header.logical_bit_depth == 8;
	// Two spare zero bytes: a last run-length row stored without its pad stays inside.
	size_t allocation = pixels_in_place ? native_header : native_header + pixel_bytes + 2;
	uint8_t *block = static_cast<uint8_t *>(new_pointer(allocation));
	if (!block)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%zu bytes for a bitmap", allocation);
		return nullptr;
	}
	bitmap_data *bitmap = reinterpret_cast<bitmap_data *>(block);
	memset(block, 0, native_header);
	// Copies the fields in front of the row table; the table itself is filled below.
	memcpy(bitmap, &header, offsetof(bitmap_data, row_addresses));
	bitmap->hardware_texture_cache_index = NONE;
	uint8_t *native_pixels = const_cast<uint8_t *>(pixels);
	if (!pixels_in_place)
	{
		native_pixels = block + native_header;
		memcpy(native_pixels, pixels, pixel_bytes);
		memset(native_pixels + pixel_bytes, 0, allocation - native_header - pixel_bytes);
	}
	bitmap->row_addresses[0] = native_pixels;

	if (stream)
	{
		// A stream is read from its start only; its rows have no addresses of their own.
		if (!(bitmap->flags & _no_row_address_table_flag))
			for (int32_t r = 1; r < bitmap->height; ++r) bitmap->row_addresses[r] = native_pixels;
	}
	else
	{
		// The order matters: the row walk that follows reads counts and spans in native order.
		byte_swap_bitmap_pixels(bitmap);
		if (!precalculate_bitmap_row_addresses_bounded(bitmap, pixel_bytes))
		{
			// The block is released before refusing, because nobody else holds it yet.
			dispose_pointer(block);
			return refuse("rows do not fit");
		}
	}
	postprocess_extracted_bitmap(bitmap);
	return bitmap;
}

} // namespace

bitmap_data *stored_bitmap_decode(const void *stored, size_t stored_size)
{
	// The pixels are copied into the record's own block, so the stored data may be released
	// afterwards.
	return decode_stored_bitmap(stored, stored_size, false);
}

bitmap_data *stored_bitmap_decode_in_place(void *stored, size_t stored_size)
{
	// Plain 8-bit pixels are not copied and the record points into `stored`, which must then
	// outlive it; writing to such a bitmap changes the stored block. Other forms are copied as
	// usual.
	return decode_stored_bitmap(stored, stored_size, true);
}

int32_t stored_bitmap_size(const bitmap_data *bitmap)
{
	if (!bitmap || bitmap->width < 0 || bitmap->height < 0) return -1;
	int64_t size = sizeof_bitmap(bitmap->height, bitmap->flags);
	if (has_encoded_rows(bitmap))
	{
		if (bitmap->flags & _no_row_address_table_flag) return -1;
		for (int32_t r = 0; r < bitmap->height; ++r)
		{
			const uint8_t *row = bitmap->row_addresses[r];
			int32_t size_of_row = 4 + 4 * std::max<int32_t>(0, load_native16(row)) + (std::max<int32_t>(0, load_native16(row + 2)) << bitmap->pixel_upshift);
			// Each row counts its pad, the last one included, so the encoded size can be a byte
			// larger than that of the data it was decoded from.
			size += (size_of_row + 1) & ~1;
		}
	}
	else if ((bitmap->flags & _bitmap_extended_encoding_flag) && bitmap->encoding == _r8g8b8a5h3_sprite_rle_bitmap_encoding)
	{
		int64_t stream = sprite_stream_size(bitmap->row_addresses[0], stream_row_bytes(bitmap), int64_t(bitmap->width) * bitmap->height);
		if (stream < 0) return -1;
		size += stream;
	}
	else
	{
		if (bitmap->bytes_per_row < 0) return -1;
		size += unencoded_pixel_bytes(bitmap->bytes_per_row, bitmap->height);
	}
	// The header is whole even when a bitmap without rows leaves no row table.
	size = std::max<int64_t>(size, STORED_BITMAP_HEADER_SIZE);
	// -1 stands for a bitmap that cannot be stored, including one whose size does not fit the
	// 32-bit result.
	return size > INT32_MAX ? -1 : int32_t(size);
}

int32_t stored_bitmap_encode(const bitmap_data *bitmap, void *buffer, size_t buffer_size)
{
	int32_t size = stored_bitmap_size(bitmap);
	// Measuring first means that nothing is written unless the whole bitmap fits.
	if (size < 0 || size_t(size) > buffer_size || !buffer) return -1;
	uint8_t *out = static_cast<uint8_t *>(buffer);
	// Pad bytes, the row table and the unconverted part of the header are not written below, so
	// this is what makes them 0.
	memset(out, 0, size_t(size));
	const int16_t fields[] = {bitmap->width, bitmap->height, bitmap->bytes_per_row, bitmap->flags, bitmap->logical_bit_depth,
		bitmap->width_bits, bitmap->height_bits, bitmap->pixel_upshift, bitmap->encoding};
	static_assert(sizeof(fields) == STORED_BITMAP_CONVERTED_SIZE);
	// The array's order is the stored order of the fields, which decode_stored_bitmap reads back
	// at offsets 0 to 16.
	for (size_t i = 0; i < std::size(fields); ++i) store_be16(out + 2 * i, uint16_t(fields[i]));

	uint8_t *p = out + sizeof_bitmap(bitmap->height, bitmap->flags);
	if (has_encoded_rows(bitmap))
	{
		for (int32_t r = 0; r < bitmap->height; ++r)
		{
			const uint8_t *row = bitmap->row_addresses[r];
			int32_t span_count = std::max<int32_t>(0, load_native16(row));
			int32_t pixel_count = std::max<int32_t>(0, load_native16(row + 2));
			store_be16(p, uint16_t(span_count));
			store_be16(p + 2, uint16_t(pixel_count));
			// Start and end of each span are separate halfwords, so there are two values per span.
			for (int32_t i = 0; i < 2 * span_count; ++i) store_be16(p + 4 + 2 * i, uint16_t(load_native16(row + 4 + 2 * i)));
			const uint8_t *pixels = row + 4 + 4 * span_count;
			uint8_t *out_pixels = p + 4 + 4 * span_count;
			if (bitmap->logical_bit_depth == 16)
				for (int32_t i = 0; i < pixel_count; ++i) store_be16(out_pixels + 2 * i, uint16_t(load_native16(pixels + 2 * i)));
			else
				memcpy(out_pixels, pixels, size_t(pixel_count) << bitmap->pixel_upshift);
			int32_t row_size = 4 + 4 * span_count + (pixel_count << bitmap->pixel_upshift);
			// Steps over the pad byte, already 0, to match the size counted in stored_bitmap_size.
			p += (row_size + 1) & ~1;
		}
	}
	else
	{
		const uint8_t *first = bitmap->row_addresses[0];
		if ((bitmap->flags & _bitmap_extended_encoding_flag) && bitmap->encoding == _r8g8b8a5h3_sprite_rle_bitmap_encoding)
		{
			int64_t stream = sprite_stream_size(first, stream_row_bytes(bitmap), int64_t(bitmap->width) * bitmap->height);
			memcpy(p, first, size_t(std::max<int64_t>(stream, 0)));
		}
		else
		{
			for (int32_t r = 0; r < bitmap->height; ++r)
			{
				const uint8_t *row = (bitmap->flags & _no_row_address_table_flag) ? first + ptrdiff_t(r) * bitmap->bytes_per_row
					: bitmap->row_addresses[r];
				// Whole rows are copied, spare bytes after the width included, so the stored row
				// length stays true.
				memcpy(p + size_t(r) * size_t(bitmap->bytes_per_row), row, size_t(bitmap->bytes_per_row));
			}
			// The bytes are swapped in the output copy, which leaves the source bitmap as it was.
			if (bitmap->logical_bit_depth == 16) swap_unencoded_16bit_rows(p, bitmap->width, bitmap->height, bitmap->bytes_per_row);
		}
	}
	return size;
}

// ---------------------------------------------------------------- BMP files

uint8_t *bitmap_to_bmp_image(const bitmap_data *bitmap, const color_table *table, int32_t *size)
{
	// Set at once, so that every failure below leaves a size of 0.
	if (size) *size = 0;
	if (!bitmap) return nullptr;
	int16_t encoding = bitmap->encoding;
	if (encoding != _16bit_555_encoding && encoding != _16bit_565_encoding && encoding != _32bit_encoding && encoding != _8bit_encoding)
		return nullptr;
	// Rows are read straight from their addresses: encoded rows cannot be.
	if (bitmap->flags & (_1bit_transparency_encoded_flag | _4bit_transparency_encoded_flag)) return nullptr;
	if (bitmap->width < 0 || bitmap->height < 0) return nullptr;

	int32_t depth = get_encoding_byte_depth(encoding);
	int32_t color_count = encoding == _8bit_encoding && table ? std::clamp<int32_t>(table->color_count, 0, MAXIMUM_COLORS_PER_TABLE) : 0;
	// The two headers take 14 + 40 = 54 bytes. Three 4-byte masks make 66 for 16-bit pixels; a
	// palette adds 4 bytes a colour, so 256 colours give 1078.
	int32_t offset_bits = depth == 2 ? 66 : 54 + 4 * color_count;
	int32_t row_bytes = bitmap->width * depth;
	// BMP rows are padded to a multiple of 4 bytes: 10 become 12.
	int32_t padded_row = (row_bytes + 3) & ~3;
	int64_t total = int64_t(offset_bits) + int64_t(padded_row) * bitmap->height;
	if (total > INT32_MAX) return nullptr;
	// Zeroed memory supplies the row padding and the header fields that are not written below.
	uint8_t *image = static_cast<uint8_t *>(new_pointer_z(size_t(total)));
	if (!image) return nullptr;

	uint8_t *p = image;
	p[0] = 'B';
	p[1] = 'M';
	store_le32(p + 2, 0); // bfSize
	store_le32(p + 6, 0); // both reserved fields
	store_le32(p + 10, uint32_t(offset_bits));
	p += 14;
	store_le32(p + 0, 40);
	store_le32(p + 4, uint32_t(int32_t(bitmap->width)));
	store_le32(p + 8, uint32_t(-int32_t(bitmap->height))); // rows top-down
	store_le16(p + 12, 1);
	store_le16(p + 14, uint32_t(bitmap->logical_bit_depth));
	// 3 announces that channel masks follow the header, which 16-bit pixels need to tell 555 from
	// 565; 0 means plain uncompressed pixels.
	store_le32(p + 16, depth == 2 ? 3 : 0);
	store_le32(p + 32, uint32_t(color_count));
	p += 40;
	if (depth == 2)
	{
		bool is_555 = encoding == _16bit_555_encoding;
		store_le32(p + 0, is_555 ? 0x7C00 : 0xF800);
		store_le32(p + 4, is_555 ? 0x03E0 : 0x07E0);
		store_le32(p + 8, 0x001F);
		p += 12;
	}
	for (int32_t i = 0; i < color_count; ++i, p += 4)
	{
		// Palette entries are stored blue first, and the high byte of each 16-bit channel is kept.
		p[0] = uint8_t(table->colors[i].blue >> 8);
		p[1] = uint8_t(table->colors[i].green >> 8);
		p[2] = uint8_t(table->colors[i].red >> 8);
		p[3] = 0;
	}
	for (int32_t r = 0; r < bitmap->height; ++r, p += padded_row)
	{
		const uint8_t *row = bitmap_address_unchecked_row(bitmap, r);
		for (int32_t x = 0; x < bitmap->width; ++x)
		{
			if (depth == 1) p[x] = row[x];
			else if (depth == 2) store_le16(p + 2 * x, uint16_t(load_native16(row + 2 * x)));
			else
			{
				uint32_t pixel;
				memcpy(&pixel, row + 4 * x, 4);
				// Read as a native word and written low byte first, so the file is the same on
				// hosts of either byte order.
				store_le32(p + 4 * x, pixel);
			}
		}
	}
	if (size) *size = int32_t(total);
	return image;
}

bool write_bitmap_to_file(const bitmap_data *bitmap, const color_table *table, file_reference *file)
{
	int32_t size = 0;
	uint8_t *image = bitmap_to_bmp_image(bitmap, table, &size);
	if (!image) return false;
	// The result is held until the image has been released, so success and failure both free it.
	// The file has to be open for writing already; it is not closed here.
	bool written = file_write(file, size, image);
	dispose_pointer(image);
	return written;
}

bool write_bitmap_to_file_highlevel(const bitmap_data *bitmap, const color_table *table, const char *folder_name, const char *file_name)
{
	if (!bitmap || !folder_name || !file_name || !*file_name) return false;
	int32_t size = 0;
	uint8_t *image = bitmap_to_bmp_image(bitmap, table, &size);
	if (!image) return false;

	file_reference folder;
	file_reference_create(&folder, _file_reference_application_relative);
	file_reference_add_directory(&folder, folder_name);
	// The folder is made on first use; if that fails, creating the file below fails too and the
	// function returns false.
	if (!file_exists(&folder)) file_create(&folder);

	// The image goes to a temporary name first and replaces the file only
	// once it is whole, so neither a failed write nor a crash leaves half a file.
	char temporary_name[1024];
	snprintf(temporary_name, sizeof(temporary_name), "%s.partial", file_name);
	file_reference file;
	file_reference_create(&file, _file_reference_application_relative);
	file_reference_copy(&file, &folder);
	file_reference_set_name(&file, temporary_name);

	bool success = file_create(&file) && file_open(&file, _permission_write_flag);
	if (success)
	{
		success = file_write(&file, size, image);
		// Closing comes first in the expression so that it happens even after a failed write; the
		// other order would skip it and leave the file open.
		success = file_close(&file) && success;
	}
	if (success) success = file_rename(&file, file_name);
	// Also covers a failed rename, so the temporary file does not stay behind.
	if (!success && file_exists(&file)) file_delete(&file);
	dispose_pointer(image);
	return success;
}
