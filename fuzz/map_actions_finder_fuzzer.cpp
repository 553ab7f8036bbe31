// Fuzzes the parameter finder on random link graphs: self links, cycles,
// links to missing actions and to more actions than the stack holds. Every
// search must end and return what a plain breadth-first model of the
// finder's rule returns.
//
//   input: action count (1, 1 to 48), then per action a parameter count (1)
//          and per parameter a kind (1: even an integer, odd a link) and a
//          value (1: the integer, or the link count), links naming action
//          numbers (1 each; numbers past the count name no action)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "map_action_parameters.h"
#include "map_actions.h"

namespace {

struct model_parameter
{
	bool link;
	int32_t value;
	std::vector<int16_t> targets; // action numbers, NONE for none
};

bool set_up(void)
{
	if (!fuzz_start_foundation("map_actions_finder_fuzzer")) return false;
	return initialize_map_action_records();
}

// The finder's rule on the model: breadth-first, a link queued unless an
// entry before the current one holds it or 64 are queued.
std::vector<int32_t> model_search(const std::vector<std::vector<model_parameter>> &actions, int16_t start)
{
	std::vector<int16_t> stack = {start};
	std::vector<int32_t> found;
	for (size_t entry = 0; entry < stack.size(); ++entry)
	{
		for (const model_parameter &parameter : actions[size_t(stack[entry])])
		{
			if (!parameter.link)
			{
				found.push_back(parameter.value);
				continue;
			}
			for (int16_t target : parameter.targets)
			{
				if (target == NONE) continue;
				bool scanned = false;
				for (size_t before = 0; before < entry; ++before) scanned = scanned || stack[before] == target;
				if (!scanned && stack.size() < MAXIMUM_FIND_MAP_ACTION_PARAMETER_STACK_SIZE) stack.push_back(target);
			}
		}
	}
	return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = set_up();
	if (!ready) return 0;
	fuzz_script script{data, size, 0};
	const int32_t count = 1 + script.u8() % 48;
	initialize_map_action_records_for_new_map();
	std::vector<int16_t> indexes;
	for (int32_t n = 0; n < count; ++n) indexes.push_back(new_map_action(NONE));

	std::vector<std::vector<model_parameter>> model(static_cast<size_t>(count));
	for (int32_t n = 0; n < count; ++n)
	{
		const int32_t parameters = script.u8() % 6;
		for (int32_t p = 0; p < parameters; ++p)
		{
			model_parameter parameter{(script.u8() & 1) != 0, script.u8(), {}};
			map_action_parameter handle;
			if (!parameter.link)
			{
				new_map_action_parameter(&handle, indexes[size_t(n)], make_tag("valu"), _parameter_integer);
				set_map_action_parameter(&handle, 1, &parameter.value);
			}
			else
			{
				std::vector<int16_t> identifiers;
				for (int32_t l = 0; l < 1 + parameter.value % 8; ++l)
				{
					const int32_t target = script.u8() % 64;
					parameter.targets.push_back(target < count ? int16_t(target) : int16_t(NONE));
					identifiers.push_back(target < count ? get_map_action_identifier(indexes[size_t(target)]) : int16_t(1 + target));
				}
				new_map_action_parameter(&handle, indexes[size_t(n)], _field_name_link, _parameter_action_identifier);
				set_map_action_parameter(&handle, int16_t(identifiers.size()), identifiers.data());
			}
			model[size_t(n)].push_back(parameter);
		}
	}
	for (int32_t n = 0; n < count; ++n)
	{
		find_map_action_parameter_state state;
		new_find_map_action_parameter_state(&state, indexes[size_t(n)], 0, NONE_TAG, _parameter_integer);
		std::vector<int32_t> found;
		map_action_parameter parameter;
		while (find_next_map_action_parameter(&state, &parameter))
		{
			int32_t value;
			memcpy(&value, extract_parameter_array_address(&parameter), 4);
			found.push_back(value);
			if (found.size() > 64 * 6) abort(); // it would not end
		}
		if (found != model_search(model, int16_t(n))) abort();
	}
	dispose_map_action_records_from_old_map();
	return 0;
}
