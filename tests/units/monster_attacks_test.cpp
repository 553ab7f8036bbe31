// The delay a unit waits after trying to attack: the usual delay, longer for
// a computer player's units in a cooperative game at the two easiest
// difficulties.
#include <gtest/gtest.h>

#include "monster_targeting.h"
#include "new_game.h"
#include "unit_map_test_support.h"

namespace {

class monster_attacks_test : public unit_map_test
{
};

} // namespace

// A unit with no target tries to attack and fails: its delay is set by the
// game's options, its owner's kind and the difficulty alone.
TEST_F(monster_attacks_test, the_delay_after_a_try_follows_the_owner_in_a_cooperative_game)
{
	start_map(1, {{0, cell_center(4, 4)}});
	ASSERT_EQ(get_monster_count(), 1);
	player_data *owner = get_player_data(unit(0)->owner_player_index);
	ASSERT_NE(owner, nullptr);
	const uint32_t options = game->option_flags;
	const int16_t difficulty = game->difficulty_level;
	const struct
	{
		bool cooperative;
		int16_t owner_type;
		int16_t difficulty;
		int16_t timer;
	} cases[] = {
		{false, _player_type_computer, _difficulty_kindergarten, DELAY_BETWEEN_EVALUATING_ATTACKS},
		{false, _player_type_human, _difficulty_easy, DELAY_BETWEEN_EVALUATING_ATTACKS},
		{true, _player_type_human, _difficulty_kindergarten, DELAY_BETWEEN_EVALUATING_ATTACKS},
		{true, _player_type_computer, _difficulty_kindergarten, 45},
		{true, _player_type_computer, _difficulty_easy, 30},
		{true, _player_type_computer, _difficulty_normal, DELAY_BETWEEN_EVALUATING_ATTACKS},
		{true, _player_type_computer, _difficulty_total_carnage, DELAY_BETWEEN_EVALUATING_ATTACKS},
	};
	for (const auto &c : cases)
	{
		game->option_flags = c.cooperative ? (options | _game_option_cooperative_flag) : (options & ~_game_option_cooperative_flag);
		owner->type = c.owner_type;
		game->difficulty_level = c.difficulty;
		unit(0)->attack_timer = 0;
		EXPECT_FALSE(try_monster_attack(0));
		EXPECT_EQ(unit(0)->attack_timer, c.timer) << c.cooperative << " " << c.owner_type << " " << c.difficulty;
	}
	game->option_flags = options;
	game->difficulty_level = difficulty;
}
