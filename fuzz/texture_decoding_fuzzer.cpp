// Fuzzes the palette decoder and the texture cache over every bitmap the
// stored-bitmap reader accepts. The first input byte picks the texture
// encoding, premultiplication, border and whether the collection's colours
// (for overlays) are given; the rest is the stored bitmap. The decoder
// writes into a buffer of exactly the area it was given between guard
// bands; the cache, with a back end that accepts everything, must never
// reach one of its fatal checks (they exit, which the fuzzer reports).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bitmaps.h"
#include "cseries.h"
#include "errors.h"
#include "texture_cache.h"
#include "texture_decoding.h"

namespace
{

uintptr_t accept_texture(void *, bitmap_data *, cached_texture_data *texture)
{
	return texture->user_data ? texture->user_data : 1;
}

void forget_texture(void *, uintptr_t) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1) return 0;
	const uint8_t choice = data[0];
	bitmap_data *bitmap = stored_bitmap_decode(data + 1, size - 1);
	reset_error_state();
	if (!bitmap) return 0;
	if (bitmap->width > 512 || bitmap->height > 512)
	{
		dispose_pointer(bitmap);
		return 0;
	}

	static const int16_t encodings[] = {_16bit_xrgb_1555_texture_encoding, _16bit_argb_1555_texture_encoding,
		_16bit_argb_4444_texture_encoding, _32bit_xrgb_8888_texture_encoding, _32bit_argb_8888_texture_encoding};
	static uint32_t shading[256];
	static color_table colors;
	static bool built = false;
	if (!built)
	{
		for (uint32_t i = 0; i < 256; ++i) shading[i] = i * 0x010203u & 0xFFFFFFu;
		colors.color_count = 256;
		for (uint32_t i = 0; i < 256; ++i) colors.colors[i] = rgb_color{uint16_t(i * 257), uint16_t(i * 100), uint16_t(i * 3), 0};
		built = true;
	}
	const int16_t encoding = encodings[(choice & 7) % 5];
	const bool premultiply = (choice & 8) != 0, border = (choice & 16) != 0;
	const int32_t depth = encoding >= _32bit_xrgb_8888_texture_encoding ? 4 : 2;
	const int32_t width = bitmap->width + (border ? 2 : 0), height = bitmap->height + (border ? 2 : 0);
	const int32_t stride = width * depth + ((choice & 64) ? 2 : 0);
	const size_t guard = 32, area = size_t(stride) * size_t(height);
	std::vector<uint8_t> buffer(area + 2 * guard, 0xA5);
	decompress_and_copy_pixels(bitmap, (choice & 32) ? &colors : nullptr, buffer.data() + guard, encoding, stride, shading, premultiply,
		border);
	for (size_t i = 0; i < guard; ++i)
		if (buffer[i] != 0xA5 || buffer[guard + area + i] != 0xA5) __builtin_trap();

	// The cache chooses its own encoding and decoder for the bitmap.
	initialize_texture_cache_for_new_map(nullptr, (choice & 128) != 0, (choice & 64) != 0, false, 1 << 20, accept_texture,
		accept_texture, forget_texture);
	cached_texture_descriptor descriptor = {0, bitmap, nullptr, (choice & 4) ? nullptr : shading, uint16_t(choice & 0x1B)};
	texture_cache_lookup(&descriptor);
	bitmap->flags = int16_t(bitmap->flags | _bitmap_changed_flag);
	texture_cache_lookup(&descriptor);
	dispose_texture_cache_from_old_map();
	reset_error_state();
	dispose_pointer(bitmap);
	return 0;
}
