// Model animation tags come in plugins: any bytes given to the animation
// loader's checks must stay inside them, and an accepted animation has at
// most 31 frames and shadow maps that hold every frame's map.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model_animations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > (1 << 20)) return 0;
	const std::vector<uint8_t> bytes(data, data + size);
	model_animation_definition definition;
	std::vector<uint8_t> shadow_maps;
	if (!decode_model_animation_tag(bytes.data(), int32_t(bytes.size()), &definition, &shadow_maps)) return 0;

	if (definition.number_of_frames < 0 || definition.number_of_frames > MAXIMUM_FRAMES_PER_ANIMATION) __builtin_trap();
	if (definition.shadow_maps_size != 0 &&
		int64_t(shadow_maps.size()) < int64_t(definition.number_of_frames) * definition.shadow_map_height * definition.shadow_bytes_per_row)
		__builtin_trap();
	// The last frame's map lies inside the maps.
	if (!shadow_maps.empty() && definition.number_of_frames > 0)
	{
		const size_t last = size_t(definition.number_of_frames - 1) * size_t(definition.shadow_map_height) * size_t(definition.shadow_bytes_per_row);
		const size_t end = last + size_t(definition.shadow_map_height) * size_t(definition.shadow_bytes_per_row);
		if (end > shadow_maps.size()) __builtin_trap();
	}
	const std::vector<uint8_t> again = encode_model_animation_tag(definition, shadow_maps);
	model_animation_definition definition_again;
	std::vector<uint8_t> shadow_maps_again;
	if (!decode_model_animation_tag(again.data(), int32_t(again.size()), &definition_again, &shadow_maps_again)) __builtin_trap();
	if (shadow_maps_again != shadow_maps) __builtin_trap();
	return 0;
}
