// The bitmap kind: one stored bitmap (the form collections carry) from
// readable fields, and back. A tag names it with "kind": "bitmap"; no group
// uses it by default.
//
//   "width", "height": the size; "encoding": 0-17 (0 for the classic 8-bit
//   collection bitmaps, which have no extended encoding); "flags": the
//   bitmap's flag bits (the extended-encoding flag is added for encodings
//   other than 0);
//   unencoded rows: "pixels": one list of pixel values a row (colour index,
//   or the 16-, 24- or 32-bit value);
//   run-length rows (flag 4): "spans": one list a row of {"start": column,
//   "pixels": [values]}; a two-byte sprite (flag 16) gives each value as
//   level << 8 | index;
//   a sprite stream (encoding 12): "stream": hex digits.
// The bytes are written and read by the game's own stored-bitmap code, so a
// tool-made bitmap is exactly what a collection holds.

#include "bitmaps.h"
#include "tagtool_kinds.h"

namespace {

using nlohmann::json;

// Frees the bitmap on each way out, so the many error returns need no cleanup of their own.
struct owned
{
	bitmap_data *bitmap = nullptr;
	~owned() { dispose_pointer(bitmap); }
};

int32_t pixel_size(int16_t encoding)
{
	int16_t depth = encoding == _no_encoding ? 1 : get_encoding_byte_depth(encoding);
	return depth;
}

// The value must already have passed pixel_value, since the casts drop higher bits. Three-byte
// pixels go low byte first: 0x112233 is stored as 33 22 11, the order get_pixel reads.
void put_pixel(uint8_t *p, int32_t size, uint32_t value)
{
	// Native order in memory; the stored writer converts what needs it.
	if (size == 1) *p = uint8_t(value);
	else if (size == 2)
	{
		uint16_t v = uint16_t(value);
		memcpy(p, &v, 2);
	}
	else if (size == 3)
	{
		p[0] = uint8_t(value), p[1] = uint8_t(value >> 8), p[2] = uint8_t(value >> 16);
	}
	else memcpy(p, &value, 4);
}

// The unsigned return type matters: the JSON library then stores the value as unsigned, the one
// form pixel_value takes when a decoded source is encoded again without going through text.
uint32_t get_pixel(const uint8_t *p, int32_t size)
{
	if (size == 1) return *p;
	if (size == 2)
	{
		uint16_t v;
		memcpy(&v, p, 2);
		return v;
	}
	if (size == 3) return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
	uint32_t v;
	memcpy(&v, p, 4);
	return v;
}

bool pixel_value(const json &value, int32_t size, uint32_t *result, std::string &error)
{
	uint64_t limit = size >= 4 ? 0xFFFFFFFFull : (1ull << (8 * size)) - 1;
	if (!value.is_number_unsigned() || value.get<uint64_t>() > limit)
	{
		error = "pixel value " + value.dump() + " does not fit " + std::to_string(size) + " bytes";
		return false;
	}
	*result = uint32_t(value.get<uint64_t>());
	return true;
}

// Makes a bitmap in memory, fills its rows from "stream", "spans" or "pixels", and lets the
// stored-bitmap code write it. error must be empty on entry, because several checks take a
// non-empty one to mean that a helper has already given the reason.
bool bitmap_encode(const json &source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error)
{
	int64_t width, height, encoding, flags;
	if (!tagtool_get_integer(source, "width", 0, 4096, -1, &width, error) || width < 0) return (error = error.empty() ? "needs \"width\"" : error, false);
	if (!tagtool_get_integer(source, "height", 0, 4096, -1, &height, error) || height < 0) return (error = error.empty() ? "needs \"height\"" : error, false);
	if (!tagtool_get_integer(source, "encoding", 0, NUMBER_OF_BITMAP_ENCODINGS - 1, _8bit_encoding, &encoding, error)) return false;
	if (!tagtool_get_integer(source, "flags", 0, 0x7FFF, 0, &flags, error)) return false;
	bool encoded = flags & _1bit_transparency_encoded_flag;
	bool two_byte = flags & _4bit_transparency_encoded_flag;
	bool stream = encoding == _r8g8b8a5h3_sprite_rle_bitmap_encoding && !encoded;
	if (encoded) flags |= _word_aligned_encoding_flag;
	// Run-length rows differ in length, so a row's place can't be worked out by multiplying.
	if (encoded && flags & _no_row_address_table_flag) return (error = "run-length rows need a row table", false);

	owned made;
	// Allocation goes by how the pixels are laid out, not by the final encoding: classic bitmaps
	// are made as 8-bit, run-length ones by their one- or two-byte values. The extended flag or
	// the encoding is put right once the bitmap exists.
	int16_t native_encoding = encoding == _no_encoding ? int16_t(_8bit_encoding) : int16_t(encoding);
	if (encoded) native_encoding = two_byte ? _16bit_88_encoding : _8bit_encoding;
	int32_t size = pixel_size(native_encoding);
	std::vector<uint8_t> stream_bytes;
	int64_t bytes_per_row = 0;
	if (stream)
	{
		auto member = source.find("stream");
		if (member == source.end() || !member->is_string() || !tagtool_parse_hex(member->get<std::string>(), stream_bytes, error))
			return (error = error.empty() ? "a sprite stream needs \"stream\" hex digits" : error, false);
		// Rounded up so that the rows together hold the whole stream: 10 bytes over 4 rows give
		// (10 + 3) / 4 = 3 a row, 12 in all.
		bytes_per_row = height ? int64_t(stream_bytes.size() + size_t(height) - 1) / height : 0;
	}
	else if (encoded)
	{
		// A span has at least one pixel, so a row has at most width spans, each with 4 bytes of
		// bounds. Width 3 with one-byte pixels reserves 8 + 3 * 5 = 23; the fullest row takes 4 +
		// 12 + 3 = 19, or 20 when padded.
		bytes_per_row = 8 + width * (4 + (two_byte ? 2 : 1)); // room for the most spans a row can have
	}
	// new_bitmap is given the row length as int16_t. Run-length rows reach 8 + 4096 * 6 = 24584 at
	// most, so it is long streams that this stops.
	if (bytes_per_row > INT16_MAX) return (error = "the bitmap is too large", false);
	made.bitmap = new_bitmap(int16_t(width), int16_t(height), int16_t(bytes_per_row), native_encoding, int16_t(flags));
	if (!made.bitmap) return (error = "the bitmap cannot be made", false);
	bitmap_data *bitmap = made.bitmap;
	if (encoding == _no_encoding)
	{
		bitmap->flags = int16_t(bitmap->flags & ~_bitmap_extended_encoding_flag);
		postprocess_extracted_bitmap(bitmap);
	}
	else if (encoded)
	{
		bitmap->encoding = int16_t(encoding);
	}

	if (stream)
	{
		memcpy(bitmap->row_addresses[0], stream_bytes.data(), stream_bytes.size());
	}
	else if (encoded)
	{
		auto rows = source.find("spans");
		if (rows == source.end() || !rows->is_array() || int64_t(rows->size()) != height)
			return (error = "run-length rows need \"spans\", one list a row", false);
		// Rows are packed one after another from the first address, not at bytes_per_row steps;
		// the row addresses are worked out after the last one.
		uint8_t *p = bitmap->row_addresses[0];
		for (const json &row : *rows)
		{
			if (!row.is_array()) return (error = "each row of \"spans\" is a list", false);
			std::vector<int16_t> bounds;
			std::vector<uint32_t> pixels;
			for (const json &span : row)
			{
				int64_t start;
				auto values = span.find("pixels");
				if (!span.is_object() || !tagtool_get_integer(span, "start", 0, width - 1, -1, &start, error) || start < 0 ||
					values == span.end() || !values->is_array() || values->empty() || start + int64_t(values->size()) > width)
					return (error = error.empty() ? "span " + span.dump() + " must give \"start\" and \"pixels\" inside the width" : error, false);
				// Spans may touch but not overlap: after three pixels from column 2 the next may
				// start at 5, not at 4.
				if (!bounds.empty() && start < bounds.back()) return (error = "spans must be in order and apart", false);
				bounds.push_back(int16_t(start));
				bounds.push_back(int16_t(start + int64_t(values->size())));
				for (const json &value : *values)
				{
					uint32_t pixel;
					if (!pixel_value(value, size, &pixel, error)) return false;
					pixels.push_back(pixel);
				}
			}
			// A row is the span count and pixel count, then a start and exclusive end for each
			// span, then the pixels of all spans. Three one-byte pixels at 2 and one at 7 give
			// header 2, 4, bounds 2, 5, 7, 8 and 4 + 8 + 4 = 16 bytes.
			int16_t header[2] = {int16_t(bounds.size() / 2), int16_t(pixels.size())};
			memcpy(p, header, 4);
			if (!bounds.empty()) memcpy(p + 4, bounds.data(), bounds.size() * 2);
			uint8_t *q = p + 4 + bounds.size() * 2;
			for (uint32_t pixel : pixels) put_pixel(q, size, pixel), q += size;
			size_t row_size = size_t(q - p);
			// Rounds up to even: 15 becomes 16, and 16 stays.
			p += (row_size + 1) & ~size_t(1);
		}
		if (!precalculate_bitmap_row_addresses_bounded(bitmap, size_t(bytes_per_row) * size_t(height)))
			return (error = "the run-length rows do not fit", false);
	}
	else if (size > 0)
	{
		auto rows = source.find("pixels");
		if (rows == source.end() || !rows->is_array() || int64_t(rows->size()) != height)
			return (error = "needs \"pixels\", one list a row", false);
		for (int32_t y = 0; y < height; ++y)
		{
			const json &row = (*rows)[size_t(y)];
			if (!row.is_array() || int64_t(row.size()) != width) return (error = "row " + std::to_string(y) + " needs " + std::to_string(width) + " pixels", false);
			// Clears the bytes past the last pixel too, so that equal sources give equal rows.
			memset(bitmap->row_addresses[y], 0, size_t(bitmap->bytes_per_row));
			for (int32_t x = 0; x < width; ++x)
			{
				uint32_t pixel;
				if (!pixel_value(row[size_t(x)], size, &pixel, error)) return false;
				put_pixel(bitmap->row_addresses[y] + size_t(x) * size_t(size), size, pixel);
			}
		}
	}

	int32_t stored_size = stored_bitmap_size(bitmap);
	if (stored_size < 0) return (error = "the bitmap cannot be stored", false);
	data.resize(size_t(stored_size));
	if (stored_bitmap_encode(bitmap, data.data(), data.size()) != stored_size) return (error = "the bitmap cannot be stored", false);
	return true;
}

bool bitmap_decode(const std::vector<uint8_t> &data, json &source, std::string &error)
{
	owned read;
	read.bitmap = stored_bitmap_decode(data.data(), data.size());
	if (!read.bitmap) return (error = "not a stored bitmap", false);
	const bitmap_data *bitmap = read.bitmap;
	bool extended = bitmap->flags & _bitmap_extended_encoding_flag;
	bool encoded = bitmap->flags & _1bit_transparency_encoded_flag;
	source["kind"] = "bitmap";
	source["width"] = bitmap->width;
	source["height"] = bitmap->height;
	source["encoding"] = extended ? bitmap->encoding : 0;
	source["flags"] = uint16_t(bitmap->flags & ~(_bitmap_extended_encoding_flag | _power_of_two_flag));
	// Run-length values are one or two bytes whatever the encoding says, so their size comes from
	// pixel_upshift.
	int32_t size = encoded ? (bitmap->pixel_upshift ? 2 : 1) : pixel_size(extended ? bitmap->encoding : int16_t(_no_encoding));
	if (encoded)
	{
		json rows = json::array();
		for (int32_t y = 0; y < bitmap->height; ++y)
		{
			const uint8_t *row = bitmap->row_addresses[y];
			int16_t header[2];
			memcpy(header, row, 4);
			// Bounds take 4 bytes a span, so with two spans the pixels start at offset 12. The
			// pointer then runs on through all spans, as their values lie together.
			const uint8_t *pixels = row + 4 + 4 * header[0];
			json spans = json::array();
			for (int32_t s = 0; s < header[0]; ++s)
			{
				int16_t bounds[2];
				memcpy(bounds, row + 4 + 4 * s, 4);
				json values = json::array();
				for (int32_t x = bounds[0]; x < bounds[1]; ++x, pixels += size) values.push_back(get_pixel(pixels, size));
				spans.push_back({{"start", bounds[0]}, {"pixels", values}});
			}
			rows.push_back(spans);
		}
		source["spans"] = rows;
	}
	else if (extended && bitmap->encoding == _r8g8b8a5h3_sprite_rle_bitmap_encoding)
	{
		int32_t stored = stored_bitmap_size(bitmap) - sizeof_bitmap(bitmap->height, bitmap->flags);
		source["stream"] = tagtool_hex_text(std::vector<uint8_t>(bitmap->row_addresses[0], bitmap->row_addresses[0] + std::max(0, stored)));
	}
	else if (size > 0)
	{
		json rows = json::array();
		for (int32_t y = 0; y < bitmap->height; ++y)
		{
			// Without a row table just the first address is used, and the other rows are reckoned
			// from bytes_per_row.
			const uint8_t *row = (bitmap->flags & _no_row_address_table_flag) ? bitmap->row_addresses[0] + y * bitmap->bytes_per_row
				: bitmap->row_addresses[y];
			json values = json::array();
			for (int32_t x = 0; x < bitmap->width; ++x) values.push_back(get_pixel(row + size_t(x) * size_t(size), size));
			rows.push_back(values);
		}
		source["pixels"] = rows;
	}
	return true;
}

const tagtool_kind bitmap_kinds[] = {
	{"bitmap", NONE_TAG, bitmap_encode, bitmap_decode},
};

} // namespace

void tagtool_register_bitmaps_kinds(void)
{
	// By reference, because the table keeps the address: a copy in the loop variable would be gone
	// after the loop.
	for (const tagtool_kind &kind : bitmap_kinds) tagtool_register_kind(&kind);
}
