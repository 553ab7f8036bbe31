// The console on an empty map of the demo data: the line table over its
// pool (pushing out, replacing, cutting), cprintf's cut, chat wrapped to the
// game screen, the fades, the first error, and the text entry's keys.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell_program_fixture.h"
#include "../render/render_picture_support.h"
#include "bitmaps.h"
#include "console.h"
#include "dialog_services.h"
#include "dialogs.h"
#include "fake_window_system.h"
#include "fonts.h"
#include "input_definitions.h"
#include "shell_input.h"
#include "game.h"
#include "life_cycle.h"
#include "render_registration.h"
#include "services_shell.h"
#include "shell_main.h"
#include "shell_registration.h"
#include "units_registration.h"

namespace
{

// Exercises the console through its own calls: lines go in by cputs, cprintf and shell_append_chat
// and are read back by index, 0 being the newest. The tests share one started program and global
// console state, so SetUp resets mode, lines and clock before each. Tests of fading move the local
// clock, draw, and then count lines or compare picture hashes. This function ignores its argument
// and gives one fixed font, which the dialogs get as a service and the chat test uses to measure
// its pieces.
int16_t interface_font(int16_t)
{
	return font_tag_to_font_index(make_tag("i12r"));
}

class console_test : public ::testing::Test
{
protected:
	// Runs once for the whole suite; what a test changes in the program therefore outlives it
	// unless SetUp or the test puts it back.
	static void SetUpTestSuite()
	{
		start_shell_program("vael_console", [] {
			dialog_shell_services fonts = {};
			fonts.get_interface_font_index = interface_font;
			register_dialog_shell_services(&fonts);
		});
	}

	// Two tests leave the dense mode on, so the mode is reset here as well as the lines. Local
	// time 1000 is the base from which the fade times are counted.
	void SetUp() override
	{
		set_console_mode(_normal_console);
		set_game_state(_game_state_displaying_main_menu);
		shell_update_everything();
		shell_initialize_console_for_new_map();
		game->local_time.store(1000);
	}

	static std::string text(int16_t index)
	{
		const char *line = get_console_line_text(index);
		// A std::string must not be built from a null pointer; the marker turns a missing line
		// into a readable mismatch.
		return line ? line : "<none>";
	}

	// The pool accounting and every line's text whole.
	static void expect_pool_consistent(void)
	{
		int32_t sum = 0;
		for (int16_t i = 0; i < get_console_line_count(); ++i)
		{
			sum += get_console_line(i)->size;
			EXPECT_EQ(int32_t(strlen(get_console_line_text(i))) + 1, get_console_line(i)->size) << i;
		}
		EXPECT_EQ(sum, get_console_string_pool_size());
		EXPECT_LE(get_console_string_pool_size(), MAXIMUM_CONSOLE_STRING_POOL_SIZE);
	}
};

TEST_F(console_test, the_line_table_pushes_out_replaces_and_cuts)
{
	for (int i = 1; i <= 7; ++i) cputs(false, -1, ("line " + std::to_string(i)).c_str(), 0);
	EXPECT_EQ(get_console_line_count(), 6) << "the seventh line pushes the oldest out";
	EXPECT_EQ(text(0), "line 7");
	EXPECT_EQ(text(5), "line 2");
	expect_pool_consistent();

	set_console_mode(_dense_console);
	// Dense mode holds 50 lines: the 51st pushes out "dense 1", which leaves "dense 2" as the
	// oldest at index 49.
	for (int i = 1; i <= 51; ++i) cputs(false, -1, ("dense " + std::to_string(i)).c_str(), 0);
	EXPECT_EQ(get_console_line_count(), 50);
	EXPECT_EQ(text(49), "dense 2");
	expect_pool_consistent();

	// 3500 bytes held, then a line of 1000: old lines go until 1001 more fit.
	shell_initialize_console_for_new_map();
	// 499 characters and the closing zero make 500 bytes, so seven lines hold 3500. The mode is
	// still dense here; the normal limit of six lines would otherwise drop one before the pool had
	// to.
	const std::string five_hundred(499, 'a');
	for (int i = 0; i < 7; ++i) cputs(false, -1, five_hundred.c_str(), 0);
	EXPECT_EQ(get_console_string_pool_size(), 3500);
	cputs(false, -1, std::string(1000, 'b').c_str(), 0);
	// Keeping all seven would need 4501 bytes. Dropping one old line is enough: 1001 + 3000 =
	// 4001, in seven lines again.
	EXPECT_EQ(get_console_string_pool_size(), 1001 + 6 * 500);
	EXPECT_EQ(get_console_line_count(), 7);
	expect_pool_consistent();

	// Replacing a 23-byte newest line by 24 bytes keeps the older texts whole.
	shell_initialize_console_for_new_map();
	cputs(false, -1, "older line", 0);
	cputs(false, -1, std::string(22, 'x').c_str(), 0);
	// The first argument asks for a replacement of the newest line. One byte of growth is enough
	// to damage a neighbouring text if the pool made no room for it.
	cputs(true, -1, std::string(23, 'y').c_str(), 0);
	EXPECT_EQ(text(0), std::string(23, 'y'));
	EXPECT_EQ(text(1), "older line");
	EXPECT_EQ(get_console_line_count(), 2);
	expect_pool_consistent();

	// A replace on an empty table adds; 1030 bytes are cut to 1023.
	shell_initialize_console_for_new_map();
	cputs(true, -1, "first", 0);
	EXPECT_EQ(get_console_line_count(), 1);
	cputs(false, -1, std::string(1030, 'z').c_str(), 0);
	// 1023 characters and the closing zero fill 1024 bytes.
	EXPECT_EQ(text(0).size(), 1023u);
	expect_pool_consistent();
}

TEST_F(console_test, cprintf_keeps_1022_characters_and_the_return)
{
	const std::string long_text(1200, 'q');
	cprintf(false, "%s", long_text.c_str());
	// The return is kept even when the text is cut: 1022 characters and "\r" reach the same 1023
	// as a line cut by cputs.
	EXPECT_EQ(text(0), std::string(1022, 'q') + "\r");
	cprintf(false, "map action debugging %s", "on");
	// Replaces the "on" line, so the long line stays at index 1 and does not move to 2.
	cprintf(true, "map action debugging %s", "off");
	EXPECT_EQ(text(0), "map action debugging off\r");
	EXPECT_EQ(text(1), std::string(1022, 'q') + "\r");
}

TEST_F(console_test, chat_is_wrapped_to_the_screen_and_never_read_as_a_format)
{
	const int16_t font = interface_font(0);
	ASSERT_GE(font, 0);
	// Words wrapped to 640 pixels: every piece fits, no piece starts with a blank.
	std::string message;
	// 40 times 19 characters make 760. The "%s" is there to be changed if the text were ever used
	// as a format.
	for (int i = 0; i < 40; ++i) message += "marching %s onward ";
	shell_append_chat(-1, message.c_str(), false);
	const int16_t lines = get_console_line_count();
	EXPECT_GE(lines, 3);
	std::string joined;
	// The newest line has index 0, so the pieces are joined from the highest index down to restore
	// the order of the message.
	for (int16_t i = lines - 1; i >= 0; --i)
	{
		EXPECT_LT(string_width(font, 0, text(i).c_str()), 640) << i;
		EXPECT_NE(text(i)[0], ' ') << i;
		joined += text(i);
	}
	EXPECT_NE(joined.find("marching %s onward"), std::string::npos) << "the text as it came";

	// One word wider than the screen is broken into pieces that fit.
	shell_initialize_console_for_new_map();
	// Dense mode keeps every piece in the table; with the normal six lines the first pieces could
	// be pushed out and the sum of 400 below would fail.
	set_console_mode(_dense_console);
	shell_append_chat(-1, std::string(400, 'W').c_str(), false);
	EXPECT_GE(get_console_line_count(), 2);
	int32_t characters = 0;
	for (int16_t i = 0; i < get_console_line_count(); ++i)
	{
		EXPECT_LT(string_width(font, 0, text(i).c_str()), 640);
		characters += int32_t(text(i).size());
	}
	EXPECT_EQ(characters, 400);
	expect_pool_consistent();
}

TEST_F(console_test, lines_fade_after_their_solid_time_and_go_with_their_elders)
{
	bitmap_data *screen = new_bitmap(640, 480, 0, _32bit_encoding, 0);
	ASSERT_NE(screen, nullptr);
	view_data view = {};
	view.screen = screen;
	view.hole = {0, 0, 480, 640};
	game->local_time.store(1000);
	cputs(false, -1, "older", 0);
	game->local_time.store(1010);
	cputs(false, -1, "newer", 0);
	// A line stays solid for 90 ticks and fades over the next 15. The older one, set at 1000, is
	// thus in its last tick at 1104.
	game->local_time.store(1000 + 90 + 14);
	rasterize_console(&view);
	EXPECT_EQ(get_console_line_count(), 2) << "the older line is still fading at T + 104";
	// 1115 is the end of the newer line, set at 1010. Nothing was drawn at 1105, when the older
	// one ran out, so this one draw must remove both.
	game->local_time.store(1010 + 90 + 15);
	rasterize_console(&view);
	EXPECT_EQ(get_console_line_count(), 0) << "the newer line goes at T + 105 and takes its elders along";
	free(screen);
}

TEST_F(console_test, the_first_error_of_a_map_and_the_text_entry)
{
	shell_set_console_error(_console_error_disconnected);
	shell_set_console_error(_console_error_out_of_sync);
	EXPECT_EQ(get_console_error(), _console_error_disconnected) << "only the first is recorded";

	shell_start_console_input("", MAXIMUM_CHAT_MESSAGE_LENGTH);
	action_data key = {};
	key.key_code = _key_h;
	key.ascii_code = 'h';
	EXPECT_TRUE(shell_console_handled_action(&key));
	key.key_code = _key_i;
	key.ascii_code = 'i';
	EXPECT_TRUE(shell_console_handled_action(&key));
	EXPECT_STREQ(get_console_input_text(), "hi");
	key.key_code = _key_backspace;
	// Backspace and Enter are known by their key code alone; -1 stands for no character.
	key.ascii_code = -1;
	shell_console_handled_action(&key);
	EXPECT_STREQ(get_console_input_text(), "h");
	key.key_code = _key_keypad_enter;
	EXPECT_TRUE(shell_console_handled_action(&key));
	char line[64];
	EXPECT_EQ(shell_get_console_input(line, sizeof(line)), _console_input_done);
	EXPECT_STREQ(line, "h");

	// A mouse press aborts the entry and still reaches the game.
	shell_start_console_input("abc", 17);
	action_data click = {};
	click.key_code = -1;
	set_action_flag(&click, _left_mouse_down_bit);
	// False means that the console did not use up the action, so it goes on to the game although
	// it ended the entry.
	EXPECT_FALSE(shell_console_handled_action(&click));
	EXPECT_EQ(shell_get_console_input(line, sizeof(line)), _console_input_aborted);
	// The aborted state remains until the entry is stopped; only then does the query give 0.
	shell_stop_console_input();
	EXPECT_EQ(shell_get_console_input(line, sizeof(line)), 0);
}

// The console drawn over a black 640 x 480 screen at `time`.
uint64_t console_frame(bitmap_data *screen, int32_t time)
{
	// Cleared before each draw, so that equal hashes mean the console drew the same picture,
	// whatever was on the screen before. The time set below also decides which lines have expired.
	for (int16_t y = 0; y < screen->height; ++y) memset(screen->row_addresses[y], 0, size_t(screen->bytes_per_row));
	view_data view = {};
	view.screen = screen;
	view.hole = {0, 0, 480, 640};
	game->local_time.store(time);
	rasterize_console(&view);
	return render_picture_hash(screen);
}

bool caps_lock_held(int16_t code)
{
	return code == _key_caps_lock;
}

// Caps Lock shows the chat backlog only when the input preferences give it
// that action (4): the players' lines long after they left the table.
TEST_F(console_test, caps_lock_shows_the_chat_backlog_when_the_preferences_say_so)
{
	bitmap_data *screen = new_bitmap(640, 480, 0, _32bit_encoding, 0);
	ASSERT_NE(screen, nullptr);
	input_definition *input = shell_get_input_definition();
	ASSERT_NE(input, nullptr);
	// The input definition is shared by the program, so the test must put this value back.
	const uint8_t saved_action = input->caps_lock_action;
	game->local_time.store(1000);
	const uint64_t blank = console_frame(screen, 1000);
	shell_append_chat(0, "Hold the ford!", false);
	cputs(false, -1, "not a player's line", 0);
	EXPECT_NE(console_frame(screen, 1001), blank);
	// Time 2000 is far past the 105 ticks a line lasts, so whatever appears from here on can come
	// only from the backlog.
	EXPECT_EQ(console_frame(screen, 2000), blank) << "the lines have left the table";
	EXPECT_EQ(get_console_line_count(), 0);

	shell_services held = {};
	held.key_down = caps_lock_held;
	register_shell_services(&held);
	struct row
	{
		uint8_t action;
		bool backlog;
	};
	for (const row &r : {row{4, true}, row{3, false}, row{0, false}})
	{
		// The key counts as held in every row, so only the preference differs.
		input->caps_lock_action = r.action;
		EXPECT_EQ(console_frame(screen, 2001) != blank, r.backlog) << int(r.action);
	}
	shell_services released = {};
	released.key_down = shell_key_down;
	register_shell_services(&released);
	// The loop ended with action 0. Setting 4 again makes the released key the only reason for the
	// blank picture.
	input->caps_lock_action = 4;
	EXPECT_EQ(console_frame(screen, 2002), blank) << "released: the backlog goes";
	input->caps_lock_action = saved_action;
	free(screen);
}

} // namespace
