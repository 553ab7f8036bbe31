// Model tags come in plugins: any bytes given to the model loader's checks
// must stay inside them. The first two bytes are the vertex count of the
// model's geometry (big-endian, 15 bits), the rest the tag; an accepted model never
// flags more vertices than its geometry has nor lists more than 128 cells,
// and writes back to the same arrays.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "models.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 + MODEL_DEFINITION_SIZE || size > (1 << 20)) return 0;
	const int32_t geometry_vertex_count = ((data[0] << 8) | data[1]) & 0x7fff;
	const std::vector<uint8_t> bytes(data + 2, data + size);
	model_definition definition;
	byte_swap_move("model", &definition, bytes.data(), MODEL_DEFINITION_SIZE, 1, model_definition_byte_swapping_data);
	if (definition.data_offset < 0 || definition.data_size < 0 || int64_t(definition.data_offset) + definition.data_size > int64_t(bytes.size()))
		return 0;
	model_definition_data model;
	if (!decode_model_data(&definition, bytes.data() + definition.data_offset, definition.data_size, geometry_vertex_count, &model, "fuzzed"))
		return 0;

	if (int64_t(model.vertex_flags.size()) > geometry_vertex_count || model.cells.size() > MAXIMUM_CELLS_PER_MODEL) __builtin_trap();
	const std::vector<uint8_t> again = encode_model_tag(definition, model);
	model_definition definition_again;
	model_definition_data model_again;
	if (!decode_model_tag(again.data(), int32_t(again.size()), &definition_again, &model_again)) __builtin_trap();
	if (model_again.cells.size() != model.cells.size() || model_again.vertex_flags != model.vertex_flags) __builtin_trap();
	return 0;
}
