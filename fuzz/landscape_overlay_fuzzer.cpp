// Overlays come from sprites, shadows and lights of any size at any place:
// the splat into a shadow map must stay inside the map, whatever the
// overlay's size, origin (on or off the map), density and mode. The map
// lies inside a guard band that must stay as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "landscape_maps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 16 || size > 8192) return 0;
	auto word = [&](size_t at) { return uint16_t((data[at] << 8) | data[at + 1]); };
	const int32_t side = 1 + word(0) % MAXIMUM_OVERLAY_DESTINATION_WIDTH;
	const uint8_t mode = uint8_t(data[2] % 4);
	const uint16_t density = word(3);
	const int32_t width = word(5) % 300, height = word(7) % 300;
	const int32_t bytes_per_row = width + data[9] % 8;
	const int32_t x0 = int32_t(int16_t(word(10))) * 4, y0 = int32_t(int16_t(word(12))) * 4;
	std::vector<uint8_t> pixels(size_t(bytes_per_row) * size_t(height) + 1);
	for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = data[14 + i % (size - 14)];
	const size_t guard = 1024;
	std::vector<uint8_t> map(size_t(side) * size_t(side) + 2 * guard, 0x5a);
	uint8_t *destination = map.data() + guard;
	memset(destination, 128, size_t(side) * size_t(side));
	rasterize_volatile_shadow_map_overlay(destination, side, mode, density, pixels.data(), bytes_per_row, width, height, x0, y0);
	for (size_t i = 0; i < guard; ++i)
		if (map[i] != 0x5a || map[guard + size_t(side) * size_t(side) + i] != 0x5a) __builtin_trap();
	if (mode == _map_overlay_light)
	{
		// a light never darkens
		for (int32_t i = 0; i < side * side; ++i)
			if (destination[i] < 128) __builtin_trap();
	}
	else if (mode == _map_overlay_shadow)
	{
		for (int32_t i = 0; i < side * side; ++i)
			if (destination[i] > 128 || destination[i] < MINIMUM_SHADOW_MAP_INTENSITY) __builtin_trap();
	}
	return 0;
}
