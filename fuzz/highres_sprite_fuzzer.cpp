// Fuzzes the hi-res sprite stream decoder: the first four bytes give the
// bitmap's width and height (one byte each, from 1) and the hue changes'
// seed, the rest is the stream. Eight hue changes with replacement colours
// drawn from the input recolour every hue-change index the stream names.
// Texels go into a buffer of exactly width x height between guard bands.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bitmaps.h"
#include "cseries.h"
#include "shading_tables.h"
#include "texture_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4) return 0;
	const int16_t width = int16_t(1 + data[0]), height = int16_t(1 + (data[1] & 63));
	uint32_t seed = uint32_t(data[2]) << 8 | data[3];
	shading_table_header header{};
	header.hue_change_count = 8;
	for (shading_table_hue_change_entry &entry : header.hue_change_data)
	{
		seed = seed * 1103515245u + 12345u;
		entry.replacement_color = hsv_color{uint16_t(seed >> 8), uint16_t(seed >> 3), uint16_t(seed >> 13), uint16_t(seed & 1)};
		entry.median_hue = uint16_t(seed >> 16);
	}
	const size_t stream = size - 4;
	const int16_t bytes_per_row = int16_t(stream / size_t(height));
	if (bytes_per_row <= 0 || stream > 30000) return 0;
	bitmap_data *bitmap = new_bitmap(width, height, bytes_per_row, _8bit_encoding, 0);
	if (!bitmap) return 0;
	memcpy(bitmap->row_addresses[0], data + 4, size_t(bytes_per_row) * size_t(height));
	set_bitmap_encoding(bitmap, _r8g8b8a5h3_sprite_rle_bitmap_encoding);

	const size_t guard = 32, area = size_t(width) * size_t(height) * 4;
	std::vector<uint8_t> buffer(area + 2 * guard, 0xA5);
	memset(buffer.data() + guard, 0, area);
	decode_highres_sprite(bitmap, buffer.data() + guard, width * 4, &header);
	for (size_t i = 0; i < guard; ++i)
		if (buffer[i] != 0xA5 || buffer[guard + area + i] != 0xA5) __builtin_trap();
	dispose_pointer(bitmap);
	return 0;
}
