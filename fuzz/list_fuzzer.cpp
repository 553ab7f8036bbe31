// Runs random operation sequences (sorted and unsorted adds of random
// heights, deletions, hides, selections, scrolls, clicks, line heights) on
// the list engine and a plain model of its rows; after every step the two
// must agree and every position stay within 16 bits.
#include <cstdint>
#include <cstdlib>

#include "errors.h"
#include "fuzz_support.h"
#include "list_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_script script = {data, size, 0};
	rectangle2d bounds = {0, 0, int16_t(40 + script.u8()), 220};
	private_list_data *list = new_private_list(&bounds, 0);
	if (!list) return 0;
	list_model model;
	model.sorted = script.u8() & 1;
	set_list_line_height(list, model.line_height);
	if (model.sorted) set_list_sort_proc(list, list_model_compare);
	while (!script.done())
	{
		uint8_t kind = script.u8();
		uint16_t a = script.u16(), b = script.u16();
		list_model_step(list, model, kind, a, b);
		if (list_model_disagreement(list, model)) abort();
	}
	dispose_private_list(list);
	reset_error_state();
	return 0;
}
