// The in-game fade's timer and wash, the texts over units and their
// lifetimes, and who holds the camera at a map start.
#include <gtest/gtest.h>

#include "camera_control.h"
#include "game.h"
#include "ingame_fades.h"
#include "new_game.h"
#include "overhead_text.h"

namespace
{

// Steps three parts of the shell through their life: the colour fade, the pool of texts over
// units, and the camera's control flags. The fade tests set one fade, advance it tick by tick and
// read both its signed timer and the transparency worked out from it, where 65535 is clear and 0
// opaque. The text tests fill a pool of fixed size, which their fixture sets up before each test
// and disposes of afterwards. The camera test points the global game at a record of its own while
// it runs.
TEST(ingame_fade, the_starting_duration_sets_the_first_timer)
{
	struct row
	{
		int16_t duration, starting, timer;
	};
	// The sign of the duration gives the direction, and the starting value is pulled into the
	// range between 1 and the duration on that side of zero: with 30, a start of 50 becomes 30,
	// while 0 and -5 become 1. With -30, 7 becomes -1. A duration of 0 leaves the timer at 0 even
	// from 12.
	const row rows[] = {
		{30, 30, 30}, {30, 50, 30}, {30, 10, 10}, {30, 0, 1}, {30, -5, 1}, {0, 12, 0},
		{-30, -40, -30}, {-30, -30, -30}, {-30, -10, -10}, {-30, 0, -1}, {-30, 7, -1},
	};
	const rgb_color red = {65535, 0, 0, 0};
	for (const row &r : rows)
	{
		shell_set_ingame_fade(&red, r.duration, r.starting);
		EXPECT_EQ(get_ingame_fade()->timer, r.timer) << r.duration << " from " << r.starting;
		EXPECT_EQ(get_ingame_fade()->duration, r.duration);
	}
}

TEST(ingame_fade, a_fade_to_the_colour_goes_from_clear_to_nearly_opaque_then_away)
{
	const rgb_color black = {0, 0, 0, 0};
	shell_initialize_ingame_fades_for_new_game();
	uint16_t transparency = 0;
	EXPECT_FALSE(ingame_fade_transparency(&transparency)) << "no fade in a new game";
	shell_set_ingame_fade(&black, 30, 30);
	ASSERT_TRUE(ingame_fade_transparency(&transparency));
	EXPECT_EQ(transparency, 65535) << "clear on the first frame";
	// Transparency is the timer's share of the duration: 29 ticks bring the timer from 30 to 1, so
	// 65535 / 30 = 2184 is left. The thirtieth tick brings it to 0, which means no fade.
	for (int tick = 0; tick < 29; ++tick) shell_update_ingame_fades();
	ASSERT_TRUE(ingame_fade_transparency(&transparency));
	EXPECT_EQ(transparency, 65535 / 30) << "nearly opaque after 29 ticks";
	shell_update_ingame_fades();
	EXPECT_FALSE(ingame_fade_transparency(&transparency)) << "gone after 30";
	// A tick without a fade must leave the timer at 0, since a negative timer would mean a fade
	// from the colour.
	shell_update_ingame_fades();
	EXPECT_EQ(get_ingame_fade()->timer, 0);
}

TEST(ingame_fade, a_fade_from_the_colour_leaves_a_tint_that_stays)
{
	const rgb_color white = {65535, 65535, 65535, 0};
	shell_set_ingame_fade(&white, -30, -30);
	uint16_t transparency = 1;
	ASSERT_TRUE(ingame_fade_transparency(&transparency));
	EXPECT_EQ(transparency, 0) << "opaque at first";
	// The negative timer climbs from -30 and stops at -1 after 29 ticks, so the other 71 change
	// nothing. The transparency then holds at 29 * 65535 / 30 = 63350.
	for (int tick = 0; tick < 100; ++tick) shell_update_ingame_fades();
	EXPECT_EQ(get_ingame_fade()->timer, -1);
	ASSERT_TRUE(ingame_fade_transparency(&transparency));
	EXPECT_EQ(transparency, int64_t(29) * 65535 / 30) << "1/30 of the colour stays";
}

class overhead_texts : public ::testing::Test
{
protected:
	void SetUp() override
	{
		shell_initialize_overhead_text_for_new_map();
	}
	void TearDown() override
	{
		shell_dispose_overhead_text_from_old_map();
	}
	static overhead_text_data text(int32_t timer)
	{
		return overhead_text_data{NONE, 3, 1, 2, -1, 0, {1, 2, 3, 0}, timer};
	}
};

TEST_F(overhead_texts, the_sixty_fifth_is_refused_until_one_expires)
{
	const overhead_text_data lasting = text(100), short_lived = text(1);
	int16_t first = shell_new_overhead_text(&short_lived);
	ASSERT_NE(first, NONE);
	// The short-lived text already has a place, so counting from 1 fills the pool exactly.
	for (int i = 1; i < MAXIMUM_OVERHEAD_TEXT_PER_MAP; ++i) ASSERT_NE(shell_new_overhead_text(&lasting), NONE) << i;
	EXPECT_EQ(shell_new_overhead_text(&lasting), NONE);

	const overhead_text_record *record = get_overhead_text(first);
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(record->string_list_index, 3);
	EXPECT_EQ(record->string_index, 1);
	EXPECT_EQ(record->font_index, 2);
	EXPECT_EQ(record->color.blue, 3);

	// A text with timer 1 goes on the next tick, and its place is free again.
	shell_update_overhead_text();
	EXPECT_EQ(get_overhead_text(first), nullptr);
	// Only one text expired, so one new text fits and the next is refused.
	EXPECT_NE(shell_new_overhead_text(&lasting), NONE);
	EXPECT_EQ(shell_new_overhead_text(&lasting), NONE);
}

TEST_F(overhead_texts, deleting_twice_or_a_bad_index_is_harmless_and_a_new_map_empties_them)
{
	const overhead_text_data lasting = text(100);
	const int16_t index = shell_new_overhead_text(&lasting);
	ASSERT_NE(index, NONE);
	shell_delete_overhead_text(index);
	shell_delete_overhead_text(index);
	shell_delete_overhead_text(-1);
	shell_delete_overhead_text(MAXIMUM_OVERHEAD_TEXT_PER_MAP);
	EXPECT_EQ(get_overhead_text(index), nullptr);
	ASSERT_NE(shell_new_overhead_text(&lasting), NONE);
	shell_dispose_overhead_text_from_old_map();
	EXPECT_EQ(shell_new_overhead_text(&lasting), NONE) << "no texts between maps";
	shell_initialize_overhead_text_for_new_map();
	// Filling the whole pool proves that the text still alive at the disposal takes no place on
	// the new map.
	for (int i = 0; i < MAXIMUM_OVERHEAD_TEXT_PER_MAP; ++i) ASSERT_NE(shell_new_overhead_text(&lasting), NONE) << i;
}

TEST(camera_control, tracking_starts_on_only_when_the_game_option_asks_for_it)
{
	game_data record = {};
	game_data *saved = game;
	game = &record;
	for (const bool on : {false, true})
	{
		record.option_flags = on ? uint32_t(_game_option_camera_tracking_initially_on_flag) : 0u;
		// The flags start out wrong on purpose, so the result must come from the initialization
		// and not from what was left before.
		shell_set_camera_control_flags(_camera_controlled_by_map_actions_flag);
		shell_initialize_camera_control_for_new_map();
		EXPECT_EQ(shell_get_camera_control_flags(), on ? uint32_t(_camera_controlled_by_object_tracking_flag) : 0u);
	}
	shell_dispose_camera_control_from_old_map();
	EXPECT_EQ(shell_get_camera_control_flags(), 0u);
	// The record is a local, so the global must be put back before the test returns. The checks
	// above are EXPECTs, which let the test run on to this line even when they fail.
	game = saved;
}

} // namespace
