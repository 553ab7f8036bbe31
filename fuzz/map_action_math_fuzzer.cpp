// Fuzzes the 'math' handler against a model in 128-bit arithmetic: random
// operands (integer or fixed, negated or not'ed), one of the fourteen
// operators or none, and the output flags. The handler must agree with the
// model on its result bits and on 'resu' and 'refx', with no undefined
// behaviour (the fuzz build aborts on it).
//
//   input: per side a kind (1: integer, fixed or nothing), a value (4), flags
//          (1: not, neg); an operator (1, beyond 13: none); output flags (1)
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "map_action_handlers.h"
#include "map_action_parameters.h"
#include "map_actions.h"

namespace {

constexpr __int128 ONE = __int128(1) << 32;
const char *const operator_names[] = {"+___", "-___", "*___", "div_", "%___", "<___", "<=__", ">___", ">=__", "==__", "!=__", "and_", "or__", "xor_"};

bool set_up(void)
{
	if (!fuzz_start_foundation("map_action_math_fuzzer")) return false;
	return initialize_map_action_records();
}

int64_t wrap64(__int128 value)
{
	return int64_t(uint64_t(static_cast<unsigned __int128>(value)));
}

void add(int16_t action, const char *name, int16_t type, int32_t count, const void *data)
{
	map_action_parameter handle;
	new_map_action_parameter(&handle, action, make_tag(name[0], name[1], name[2], name[3]), type);
	if (count) set_map_action_parameter(&handle, int16_t(count), data);
}

// One side's operand into the action and the model.
int64_t operand(fuzz_script &script, int16_t action, char side)
{
	const uint8_t kind = script.u8() % 3;
	const int32_t value = int32_t(script.u32());
	const uint8_t flags = script.u8();
	int64_t model = 0;
	char name[5] = {side, 'i', 'n', 't', 0};
	if (kind == 0)
	{
		add(action, name, _parameter_integer, 1, &value);
		model = wrap64(__int128(value) << 32);
	}
	else if (kind == 1)
	{
		name[1] = 'f', name[2] = 'i', name[3] = 'x';
		add(action, name, _parameter_fixed, 1, &value);
		model = int64_t(value) * 65536;
	}
	if (flags & 1)
	{
		add(action, (std::string(1, side) + "not").c_str(), _parameter_flag, 0, nullptr);
		model = model == 0 ? int64_t(ONE) : 0;
	}
	if (flags & 2)
	{
		add(action, (std::string(1, side) + "neg").c_str(), _parameter_flag, 0, nullptr);
		model = wrap64(-__int128(model));
	}
	return model;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static const bool ready = set_up();
	if (!ready) return 0;
	fuzz_script script{data, size, 0};
	initialize_map_action_records_for_new_map();
	const int16_t action = new_map_action(NONE);
	const int64_t a = operand(script, action, 'l'), b = operand(script, action, 'r');
	const uint8_t chosen = script.u8(), output = script.u8();
	bool failed = false;
	int64_t w = a;
	const auto truth = [](bool value) { return value ? int64_t(ONE) : int64_t(0); };
	if (chosen < 14)
	{
		add(action, operator_names[chosen], _parameter_flag, 0, nullptr);
		switch (chosen)
		{
		case 0: w = wrap64(__int128(a) + b); break;
		case 1: w = wrap64(__int128(a) - b); break;
		case 2: w = wrap64((__int128(a) * b) >> 32); break;
		case 3: failed = b == 0; w = failed ? 0 : wrap64(__int128(wrap64(__int128(a) / b)) << 32); break;
		case 4:
		{
			const int32_t ia = int32_t(a >> 32), ib = int32_t(b >> 32);
			failed = ib == 0;
			w = failed ? 0 : wrap64(__int128(ib == -1 ? 0 : ia % ib) << 32);
			break;
		}
		case 5: w = truth(a < b); break;
		case 6: w = truth(a <= b); break;
		case 7: w = truth(a > b); break;
		case 8: w = truth(a >= b); break;
		case 9: w = truth(a == b); break;
		case 10: w = truth(a != b); break;
		case 11: w = truth(a && b); break;
		case 12: w = truth(a || b); break;
		case 13: w = truth((a != 0) != (b != 0)); break;
		}
	}
	if (output & 1)
	{
		add(action, "onot", _parameter_flag, 0, nullptr);
		w = truth(w == 0);
	}
	if (output & 2)
	{
		add(action, "oneg", _parameter_flag, 0, nullptr);
		w = wrap64(-__int128(w));
	}
	const int32_t result = math_action_proc(action);
	if (failed)
	{
		if (result != 0 || get_map_action_parameter(nullptr, action, _return_empty_arrays_flag, make_tag("resu"), NONE)) abort();
	}
	else
	{
		int32_t resu = 0, refx = 0;
		if (!get_indexed_long_integer_parameter(action, make_tag("resu"), _parameter_integer, &resu, 0)) abort();
		if (!get_indexed_long_integer_parameter(action, make_tag("refx"), _parameter_fixed, &refx, 0)) abort();
		if (resu != int32_t(uint64_t(w) >> 32) || refx != int32_t(uint32_t(uint64_t(w) >> 16)) || result != (w != 0 ? 2 : 0)) abort();
	}
	dispose_map_action_records_from_old_map();
	return 0;
}
