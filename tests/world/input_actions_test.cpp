/*
 * Checks how input flags are packed into the words of action_data and read back, one at a time or
 * as a number made of neighbouring bits. The fixture builds on logged_test, so a refused bit can
 * be looked up in the log.
 */
#include <gtest/gtest.h>

#include "../foundation/core_test_support.h"
#include "input_actions.h"

class input_actions_test : public logged_test
{
};

// Bit n lives in word n / 32: flags on both sides of the word boundary and
// the last one must not leak into each other.
TEST_F(input_actions_test, flags_cross_the_word_boundary_and_bad_bits_are_refused)
{
	action_data action{};
	for (int32_t bit : {_pause_game_bit, _selection_ally_bit, _dont_move_observer_bit}) set_action_flag(&action, bit);
	// The three bits are 31, 32 and 54: the last of word 0, then bits 0 and 22 of word 1.
	EXPECT_EQ(action.flags[0], 1u << 31);
	EXPECT_EQ(action.flags[1], (1u << 0) | (1u << 22));
	for (int32_t bit = 0; bit < NUMBER_OF_ACTION_FLAGS; ++bit)
	{
		const bool set = bit == _pause_game_bit || bit == _selection_ally_bit || bit == _dont_move_observer_bit;
		EXPECT_EQ(test_action_flag(&action, bit), set ? 1 : 0) << bit;
	}
	clear_action_flag(&action, _selection_ally_bit);
	EXPECT_EQ(action.flags[1], 1u << 22);

	EXPECT_EQ(test_action_flag(nullptr, _move_forward_bit), 0);
	EXPECT_EQ(test_action_flag(&action, NUMBER_OF_ACTION_FLAGS), 0);
	set_action_flag(&action, -1);
	EXPECT_EQ(action.flags[0], 1u << 31);
	EXPECT_NE(log_text().find("bit>=0 && bit<NUMBER_OF_ACTION_FLAGS"), std::string::npos);
}

TEST_F(input_actions_test, number_key_range)
{
	action_data action{};
	EXPECT_EQ(get_action_flag_range(&action, _preset_selection_or_formation_valid_bit, NUMBER_OF_PRESET_SELECTION_OR_FORMATION_BITS), -1);
	set_action_flag(&action, _preset_selection_or_formation_valid_bit);
	set_action_flag(&action, _preset_selection_or_formation_first_bit + 1);
	set_action_flag(&action, _preset_selection_or_formation_first_bit + 3);
	// The valid bit guards the range: while it is clear the answer is -1. Offsets 1 and 3 then
	// give 2 + 8 = 10.
	EXPECT_EQ(get_action_flag_range(&action, _preset_selection_or_formation_valid_bit, NUMBER_OF_PRESET_SELECTION_OR_FORMATION_BITS), 10);
}
