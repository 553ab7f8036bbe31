// Fuzzes the import of a map's stored actions: a mesh's map-action block is
// outside input. Each input is a record count and the block; an accepted
// block is walked (every action's parameters through links, with the
// getters), exported, imported again, and must export the same bytes.
//
//   input: record count (2), then the block (records, then the parameter area)
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "map_action_parameters.h"
#include "map_actions.h"

namespace {

bool set_up(void)
{
	if (!fuzz_start_foundation("map_actions_import_fuzzer")) return false;
	return initialize_map_action_records();
}

void walk_every_action(void)
{
	for (int16_t index = 0; index < get_map_action_count(); ++index)
	{
		find_map_action_parameter_state state;
		new_find_map_action_parameter_state(&state, index, _return_empty_arrays_flag, NONE_TAG, NONE);
		map_action_parameter parameter;
		while (find_next_map_action_parameter(&state, &parameter))
		{
			const uint8_t *elements = extract_parameter_array_address(&parameter);
			const int32_t bytes = get_parameter_size(parameter.type, parameter.count, false);
			volatile uint8_t sum = 0;
			for (int32_t n = 0; elements && n < bytes; ++n) sum = uint8_t(sum + elements[n]);
		}
		int32_t value;
		world_point3d point;
		get_indexed_long_integer_parameter(index, NONE_TAG, _parameter_integer, &value, 0);
		get_indexed_world_point3d_parameter(index, NONE_TAG, &point, 1);
		get_map_action_name(index);
	}
}

std::vector<uint8_t> export_all(int32_t *count)
{
	int32_t size = 0;
	uint8_t *block = export_map_actions(count, &size);
	if (!block) abort();
	std::vector<uint8_t> bytes(block, block + size);
	dispose_pointer(block);
	return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = set_up();
	if (!ready || size < 2) return 0;
	const int32_t count = int16_t((data[0] << 8) | data[1]);
	const std::vector<uint8_t> block(data + 2, data + size);

	initialize_map_action_records_for_new_map();
	if (import_map_action_block(count, int32_t(block.size()), block.data(), true))
	{
		walk_every_action();
		int32_t first_count = 0, second_count = 0;
		const std::vector<uint8_t> first = export_all(&first_count);
		dispose_map_action_records_from_old_map();
		initialize_map_action_records_for_new_map();
		if (!import_map_action_block(first_count, int32_t(first.size()), first.data(), true)) abort();
		const std::vector<uint8_t> second = export_all(&second_count);
		if (second_count != first_count || second != first) abort();
	}
	dispose_map_action_records_from_old_map();
	return 0;
}
