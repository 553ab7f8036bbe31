// Map actions: one parameter of the action whose block lies first in the
// buffer grown by an element and shrunk back, with 200 actions filling the
// buffer to 1 KB short of full; each resize moves the block behind all the
// others (every byte behind it moves).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "map_action_parameters.h"
#include "map_actions.h"

namespace {

constexpr int32_t ACTION_COUNT = 200;

void fill_buffer(std::vector<int16_t> *actions)
{
	static bool started = false;
	if (!started) initialize_map_action_records();
	started = true;
	dispose_map_action_records_from_old_map();
	initialize_map_action_records_for_new_map();
	std::vector<int32_t> elements(119, 7); // 484 bytes with the header
	for (int32_t n = 0; n < ACTION_COUNT; ++n)
	{
		const int16_t index = new_map_action(NONE);
		map_action_parameter handle;
		new_map_action_parameter(&handle, index, make_tag("valu"), _parameter_integer);
		set_map_action_parameter(&handle, int16_t(elements.size()), elements.data());
		actions->push_back(index);
	}
	const int16_t filler = new_map_action(NONE);
	adjust_map_action_parameters_size(filler, PARAMETER_BUFFER_SIZE - 1024 - get_map_action_parameter_buffer_size());
}

void BM_resize_first_block(benchmark::State &state)
{
	std::vector<int16_t> actions;
	fill_buffer(&actions);
	size_t next = 0;
	for (auto _ : state)
	{
		// The next action in turn is the one whose block lies first now.
		const int16_t action = actions[next];
		next = (next + 1) % actions.size();
		if (!adjust_map_action_parameter_size(action, 0, 120) || !adjust_map_action_parameter_size(action, 0, 119))
			state.SkipWithError("a resize failed");
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * 2);
	state.counters["used"] = double(get_map_action_parameter_buffer_size());
}
BENCHMARK(BM_resize_first_block)->Unit(benchmark::kMicrosecond);

} // namespace
