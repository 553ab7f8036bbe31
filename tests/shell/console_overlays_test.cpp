// The console's pop-up, menu and mission text on the demo data's menu map:
// the pop-up's width by its parts, its solid and fading ticks and none at
// local time 0; the menu's fade on the machine clock; the objectives taken
// from a description list and the rules text outside objective games.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shell_program_fixture.h"
#include "../render/render_picture_support.h"
#include "bitmaps.h"
#include "console.h"
#include "console_overlays.h"
#include "drawing.h"
#include "fonts.h"
#include "game.h"
#include "ingame_interface.h"
#include "interface_definition.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "new_game.h"
#include "render.h"
#include "shell_main.h"
#include "shell_screen.h"
#include "statistics.h"
#include "string_lists.h"
#include "world_math.h"

namespace
{

class console_overlays_test : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { start_shell_program("vael_console_overlays"); }

	void SetUp() override
	{
		set_game_state(_game_state_displaying_main_menu);
		shell_update_everything();
		shell_initialize_console_for_new_map();
		game->local_time.store(1000);
		screen = new_bitmap(640, 480, 0, _32bit_encoding, 0);
		ASSERT_NE(screen, nullptr);
	}

	void TearDown() override { free(screen); }

	// The screen filled white, the pop-up drawn, the red of the box's centre.
	int popup_centre_red(void)
	{
		const rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
		const rectangle2d all = {0, 0, 480, 640};
		fill_rectangle_clipped(screen, &white, &all, &all, 0, nullptr);
		rasterize_console_popup(screen);
		const int y = (480 - POPUP_HEIGHT) / 3 + 1;
		return reinterpret_cast<const uint32_t *>(screen->row_addresses[y])[320] >> 16 & 0xFF;
	}

	bitmap_data *screen = nullptr;
};

TEST_F(console_overlays_test, the_popup_is_as_wide_as_its_parts)
{
	const int16_t font = shell_get_interface_font_index(_screen_font_high_resolution_tag);
	ASSERT_NE(font, NONE);
	const int32_t speed = string_width(font, 0, "Speed"), fast = string_width(font, 0, "Fast");
	struct
	{
		const char *left, *right;
		int32_t width;
	} cases[] = {
		{"Speed", nullptr, speed + speed / 5},
		{nullptr, "Fast", fast},
		{"", "Fast", fast},
		{"Speed", "Fast", speed + speed / 5 + fast + SPACE_BETWEEN_LEFT_AND_RIGHT},
	};
	for (const auto &c : cases)
	{
		shell_set_console_popup(c.left, c.right, DEFAULT_CONSOLE_POPUP_VISIBLE_TIME);
		EXPECT_EQ(get_popup_globals()->popup_width, c.width) << (c.left ? c.left : "-") << " / " << (c.right ? c.right : "-");
	}
	// A left text longer than 128 characters is cut.
	shell_set_console_popup(std::string(300, 'x').c_str(), nullptr, 15);
	EXPECT_EQ(strlen(get_popup_globals()->left), size_t(MAXIMUM_PROMPT_LENGTH));
}

TEST_F(console_overlays_test, the_popup_stays_its_ticks_fades_over_7_and_never_shows_at_time_0)
{
	game->local_time.store(0);
	shell_set_console_popup("Game Paused", nullptr, DEFAULT_CONSOLE_POPUP_VISIBLE_TIME);
	EXPECT_EQ(popup_centre_red(), 0xFF) << "set at local time 0: not drawn";

	game->local_time.store(1000);
	shell_set_console_popup("Game Paused", nullptr, DEFAULT_CONSOLE_POPUP_VISIBLE_TIME);
	game->local_time.store(1015);
	const int solid = popup_centre_red();
	EXPECT_LT(solid, 0xC0) << "solid: the black box at half";
	game->local_time.store(1019);
	const int fading = popup_centre_red();
	EXPECT_GT(fading, solid);
	EXPECT_LT(fading, 0xFF);
	game->local_time.store(1021);
	popup_centre_red();
	EXPECT_NE(get_popup_globals()->ticks, -1) << "e = 6 still fades";
	game->local_time.store(1022);
	EXPECT_GE(popup_centre_red(), 0xF0) << "drawn once more, clear";
	EXPECT_EQ(get_popup_globals()->ticks, -1);
	EXPECT_EQ(popup_centre_red(), 0xFF);
}

TEST_F(console_overlays_test, an_ended_menu_fades_and_ending_it_again_removes_it)
{
	const uint32_t before = machine_tick_count();
	shell_set_console_menu_mode(_console_menu_local_teammates);
	EXPECT_FALSE(get_menu_globals()->finite_duration);
	EXPECT_EQ(get_menu_globals()->menu_mode, _console_menu_local_teammates);
	shell_set_console_menu_mode(-1);
	EXPECT_TRUE(get_menu_globals()->finite_duration) << "it fades";
	EXPECT_EQ(get_menu_globals()->menu_mode, _console_menu_local_teammates);
	EXPECT_GE(get_menu_globals()->last_visible_tick, before + CONSOLE_MENU_FADE_DURATION);
	shell_set_console_menu_mode(-1);
	EXPECT_EQ(get_menu_globals()->menu_mode, -1) << "a second end within the fade removes it at once";
	EXPECT_FALSE(get_menu_globals()->finite_duration);

	// The temporary inventory ends by itself 1.75 s after it opened.
	shell_set_console_menu_mode(_console_menu_inventory_temporary);
	EXPECT_TRUE(get_menu_globals()->finite_duration);
	const uint32_t end = get_menu_globals()->last_visible_tick;
	EXPECT_GE(end, before + 1750);
	EXPECT_LE(end, machine_tick_count() + 1750);
	shell_set_console_menu_mode(-1);
	EXPECT_EQ(get_menu_globals()->menu_mode, -1);
}

TEST_F(console_overlays_test, objectives_come_from_the_description_list_and_stop_before_its_last)
{
	// A flat map whose description is the four strings of 'ingp': objectives 0-2.
	mesh_header made;
	mesh_data_contents contents;
	new_mesh_contents(1, 1, &made, &contents);
	ASSERT_TRUE(finish_mesh(&made, &contents));
	mesh_header *header = get_mesh_header();
	ASSERT_NE(header, nullptr);
	const int16_t saved_list = header->map_description_string_index;
	const int16_t saved_type = game->type;
	const int16_t list = string_list_tag_to_string_index(make_tag("ingp"));
	ASSERT_EQ(count_strings_in_list(list), 4);
	header->map_description_string_index = list;
	game->type = _game_type_local;
	set_console_mission_index(0);
	EXPECT_STREQ(get_console_mission_text(), get_string_from_list(list, 1));
	EXPECT_TRUE(console_mission_text_is_visible());
	shell_advance_mission(1);
	shell_advance_mission(1);
	EXPECT_EQ(get_console_mission_index(), 2);
	EXPECT_STREQ(get_console_mission_text(), get_string_from_list(list, 3));
	set_console_mission_text_dirty(false);
	shell_advance_mission(1);
	EXPECT_EQ(get_console_mission_index(), 2) << "the last objective is c - 2";
	EXPECT_FALSE(console_mission_text_is_dirty());
	shell_advance_mission(-1);
	EXPECT_EQ(get_console_mission_index(), 1);
	EXPECT_TRUE(console_mission_text_is_dirty());

	// Hidden at a click: expires 15 ticks on; shown again only once fewer than 16 remain.
	set_console_mission_text_visibility(false);
	EXPECT_EQ(get_mission_globals()->expiration_time, game->local_time.load() + 15);
	set_console_mission_text_visibility(true);
	EXPECT_EQ(get_mission_globals()->expiration_time, game->local_time.load() + TICKS_VISIBLE_TIME);

	// A network game that is not cooperative shows its rules.
	game->type = _game_type_networked;
	EXPECT_STREQ(get_console_mission_text(), get_game_rules_string());
	EXPECT_FALSE(console_mission_text_is_visible());
	game->type = saved_type;
	header->map_description_string_index = saved_list;
	dispose_mesh_from_old_map();
}

TEST_F(console_overlays_test, the_error_box_flashes_and_holds_the_pop_ups_place_and_shift_delete_toggles_the_readout)
{
	view_data view = {};
	view.screen = screen;
	view.hole = {0, 0, 480, 640};
	const rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
	const rectangle2d all = {0, 0, 480, 640};
	// The green of the error box's left end (the red box leaves green dark; a blank screen keeps it white).
	auto box_green = [&](int32_t time, int x = (640 - ERROR_POPUP_WIDTH) / 2 + 2) {
		game->local_time.store(time);
		fill_rectangle_clipped(screen, &white, &all, &all, 0, nullptr);
		rasterize_console(&view);
		const int y = (480 - ERROR_POPUP_HEIGHT) / 3 + 2;
		return reinterpret_cast<const uint32_t *>(screen->row_addresses[y])[x] >> 8 & 0xFF;
	};
	EXPECT_EQ(box_green(1024), 0xFF) << "no error, no box";
	shell_set_console_error(_console_error_out_of_sync);
	for (int32_t time : {1024, 1031, 1040, 1055})
		EXPECT_LT(box_green(time), 0xC0) << time << ": shown while time AND 24 is not 8";
	for (int32_t time : {1032, 1039, 1064})
		EXPECT_EQ(box_green(time), 0xFF) << time << ": hidden while time AND 24 is 8";

	// While the error stands, a pop-up does not draw in its place, even while the box is hidden.
	game->local_time.store(1030);
	shell_set_console_popup("Game Paused", nullptr, DEFAULT_CONSOLE_POPUP_VISIBLE_TIME);
	EXPECT_EQ(box_green(1032, 320), 0xFF);

	const uint32_t readout = get_fps_display_flags();
	action_data key = {};
	key.key_code = _key_forward_delete;
	key.ascii_code = -1;
	set_action_flag(&key, _shift_down_bit);
	EXPECT_TRUE(shell_console_handled_action(&key));
	EXPECT_NE(get_fps_display_flags(), readout);
	EXPECT_TRUE(shell_console_handled_action(&key));
	EXPECT_EQ(get_fps_display_flags(), readout);
}

// The demo skirmish as the game starts, drawn at 640 x 480 by the software
// renderer, with what the console draws over it: two lines, a player's chat
// line and either the error box or (the box holding its place while an error
// stands) a pop-up.
TEST_F(console_overlays_test, the_demo_map_shows_console_lines_chat_and_the_error_box_or_a_pop_up)
{
	new_game_data *data = set_up_local_shell_game(make_tag("dskm"));
	snprintf(data->players[0].appearance.name, sizeof(data->players[0].appearance.name), "Aster");
	data->players[0].appearance.primary_color = {50000, 12000, 8000, 0};
	set_game_state(_game_state_running);
	shell_update_everything();
	ASSERT_EQ(get_game_state(), _game_state_running);

	struct golden
	{
		const char *name;
		bool error;
		uint64_t hash;
	};
	const golden goldens[] = {{"console error 640x480", true, 0x2a0235545fe304f2ull}, {"console pop-up 640x480", false, 0x2b70b538a87e454full}};
	for (const golden &g : goldens)
	{
		SCOPED_TRACE(g.name);
		set_local_random_seed(0x5eed);
		bitmap_data *frame = render_screenshot(640, 480);
		ASSERT_NE(frame, nullptr);
		ASSERT_EQ(frame->encoding, _32bit_encoding);
		shell_initialize_console_for_new_map();
		game->local_time.store(2000);
		cputs(false, -1, "The river is rising at the ford.", 0);
		cputs(false, -1, "Reinforcements arrive at dawn.", 0);
		shell_append_chat(0, "Hold the bridge until the rain stops!", false);
		if (g.error) shell_set_console_error(_console_error_out_of_sync);
		else shell_set_console_popup("Game Speed", "Fast", DEFAULT_CONSOLE_POPUP_VISIBLE_TIME);
		game->local_time.store(2010); // lines solid, the pop-up solid, the box shown (2010 AND 24 is 24)
		view_data view = {};
		view.screen = frame;
		view.hole = {0, 0, 480, 640};
		rasterize_console(&view);
		write_render_picture(frame, g.name);
		EXPECT_EQ(render_picture_hash(frame), g.hash) << std::hex << "0x" << render_picture_hash(frame);
		dispose_pointer(frame);
	}
	set_game_state(_game_state_displaying_main_menu);
	shell_update_everything();
}

} // namespace
