// Fuzzes the stored-bitmap reader and everything that walks what it accepts:
// the run-length rows (row table, expansion, the blitter's span walk, the
// stored writer) and the sprite stream. The first input byte picks how the
// accepted bitmap is drawn; the rest is the stored bitmap.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bitmaps.h"
#include "color_tables.h"
#include "cseries.h"
#include "drawing.h"
#include "errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1) return 0;
	uint8_t choice = data[0];
	bitmap_data *bitmap = stored_bitmap_decode(data + 1, size - 1);
	reset_error_state();
	if (!bitmap) return 0;

	// Written back, the bitmap must read the same way again.
	int32_t stored_size = stored_bitmap_size(bitmap);
	if (stored_size > 0 && stored_size < (1 << 24))
	{
		std::vector<uint8_t> stored(static_cast<size_t>(stored_size));
		if (stored_bitmap_encode(bitmap, stored.data(), stored.size()) == stored_size)
		{
			bitmap_data *again = stored_bitmap_decode(stored.data(), stored.size());
			if (!again) __builtin_trap();
			dispose_pointer(again);
		}
	}

	static uint8_t transparency[TRANSPARENCY_TABLE_SIZE];
	static bool built = false;
	if (!built)
	{
		build_transparency_table(_transparency_normal, transparency);
		built = true;
	}
	static uint32_t shading_row[256];
	const int16_t encodings[] = {_16bit_555_encoding, _16bit_565_encoding, _32bit_encoding, _8bit_encoding};
	bitmap_data *destination = new_bitmap(40, 30, 0, encodings[choice & 3], 0);
	if (destination)
	{
		point2d at = {int16_t(int8_t(choice) >> 2), int16_t((choice >> 4) - 4)};
		uint16_t level = uint16_t((choice & 0x40) ? 0x8000 : 0);
		copy_bitmap(destination, &at, bitmap, nullptr, shading_row, level, transparency);
		dispose_pointer(destination);
	}

	if (bitmap->width <= 256 && bitmap->height <= 256)
	{
		std::vector<uint8_t> expanded(size_t(bitmap->width) * 2 * bitmap->height + 2);
		decompress_bitmap(nullptr, bitmap, expanded.data(), bitmap->width, bitmap->height, int16_t(2 * bitmap->width),
			_decompress_16bit_88_mode, (choice & 0x80) != 0);
	}
	dispose_pointer(bitmap);
	return 0;
}
