// input_actions: the action flag helpers.
#include "input_actions.h"

#include "errors.h"

#include "lockstep.h"

// Sets, clears and reads single flags, and small numbers packed behind a valid bit, in the flag
// words of an action record. The helpers share one bit check, which logs a bit out of range so
// that the caller can ignore it.
static bool action_flag_bit_valid(int32_t bit)
{
	if (bit >= 0 && bit < NUMBER_OF_ACTION_FLAGS) return true;
	log_message(VAEL_HERE, "assert: %s", "bit>=0 && bit<NUMBER_OF_ACTION_FLAGS");
	return false;
}

int32_t test_action_flag(const action_data *action, int32_t bit)
{
	if (!action || !action_flag_bit_valid(bit)) return 0;
	return (action->flags[bit >> 5] >> (bit & 31)) & 1;
}

void set_action_flag(action_data *action, int32_t bit)
{
	if (!action || !action_flag_bit_valid(bit)) return;
	action->flags[bit >> 5] |= 1u << (bit & 31);
}

void clear_action_flag(action_data *action, int32_t bit)
{
	if (!action || !action_flag_bit_valid(bit)) return;
	action->flags[bit >> 5] &= ~(1u << (bit & 31));
}

int32_t get_action_flag_range(const action_data *action, int32_t valid_bit, int32_t number_of_bits)
{
	if (valid_bit + number_of_bits > 31)
	{
		log_message(VAEL_HERE, "assert: %s", "valid_bit+number_of_bits<=31");
		return -1;
	}
	if (!test_action_flag(action, valid_bit)) return -1;
	int32_t value = 0;
	for (int32_t i = 0; i < number_of_bits; ++i)
	{
		// The lowest bit comes first: after valid bit 25, bits 27 and 28 give 2 + 4 = 6.
		if (test_action_flag(action, valid_bit + 1 + i)) value |= 1 << i;
	}
	return value;
}

void set_action_flag_range(action_data *action, int32_t valid_bit, uint32_t value)
{
	if (!action || !action_flag_bit_valid(valid_bit) || test_action_flag(action, valid_bit)) return;
	// Shifting in 64 bits keeps what passes bit 31 for the test below. Valid bit 25 shifts by 26,
	// so 63 fits and 64 is refused.
	const uint64_t shifted = uint64_t(value) << ((valid_bit & 31) + 1);
	if (shifted >> 32)
	{
		log_message(VAEL_HERE, "assert: %s", "value fits the valid bit's word");
		return;
	}
	set_action_flag(action, valid_bit);
	action->flags[valid_bit >> 5] |= uint32_t(shifted);
}
