// The key-binding overlay on the demo data, drawn over a frame as the
// post-rasterization hook draws it: a software golden while Help is held
// (to look at: keybindings_frames/keybindings_overlay.bmp in the build), and
// which keys in which game types show it at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../shapes/drawing_test_support.h"
#include "shell_program_fixture.h"
#include "game.h"
#include "input_definitions.h"
#include "new_game.h"
#include "render_surfaces.h"
#include "shell_input.h"
#include "shell_main.h"
#include "shell_platform.h"

namespace
{

class keybindings_overlay_test : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { start_shell_program("vael_keybindings_overlay"); }

	void SetUp() override
	{
		set_game_state(_game_state_displaying_main_menu);
		shell_update_everything();
		shell_initialize_input_definition();
		screen = make_bitmap(640, 480, _32bit_encoding);
		ASSERT_NE(screen, nullptr);
		// A ramp, so the half-transparent rows show what lies under them.
		for (int16_t y = 0; y < 480; ++y)
			for (int16_t x = 0; x < 640; ++x)
				set_pixel<uint32_t>(screen.get(), x, y, uint32_t(0xFF000000u | (x * 255 / 639) << 16 | (y * 255 / 479) << 8 | 0x60));
		saved_type = game->type;
	}

	void TearDown() override
	{
		release(_symbol_help);
		release(_symbol_f1);
		game->type = saved_type;
	}

	static void key(int16_t type, int32_t symbol)
	{
		shell_event event = {};
		event.type = type;
		event.symbol = symbol;
		queue_input_event_if_necessary(&event);
	}
	static void hold(int32_t symbol) { key(_shell_event_key_down, symbol); }
	static void release(int32_t symbol) { key(_shell_event_key_up, symbol); }

	// Draws the overlay over the ramp; whether any pixel changed.
	bool drawn(void)
	{
		const uint32_t before = image_checksum(screen.get());
		view_data view = {};
		view.screen = screen.get();
		rasterize_keybindings(&view);
		return image_checksum(screen.get()) != before;
	}

	bitmap_pointer screen;
	int16_t saved_type = 0;
};

TEST_F(keybindings_overlay_test, help_held_lists_every_configurable_key_in_two_columns)
{
	hold(_symbol_help);
	ASSERT_TRUE(drawn());
	const std::filesystem::path frames = std::filesystem::path(VAEL_BINARY_DIR) / "keybindings_frames";
	std::filesystem::create_directories(frames);
	write_bmp_file(screen.get(), (frames / "keybindings_overlay.bmp").string());

	// The 32 keys of the right-handed set make 16 rows a column: the last row
	// ends at 3 + 25 × 16, the second column starts at 323 and ends at 633.
	const uint32_t ramp_at_row_end = pixel_at<uint32_t>(screen.get(), 320, 3 + 25 * 16 + 2);
	EXPECT_EQ(ramp_at_row_end, uint32_t(0xFF000000u | (320 * 255 / 639) << 16 | ((3 + 25 * 16 + 2) * 255 / 479) << 8 | 0x60))
		<< "below the rows the frame is untouched";
	const uint32_t darkened = pixel_at<uint32_t>(screen.get(), 630, 14);
	const uint32_t ramp = uint32_t(0xFF000000u | (630 * 255 / 639) << 16 | (14 * 255 / 479) << 8 | 0x60);
	EXPECT_LT(darkened >> 16 & 0xFF, ramp >> 16 & 0xFF) << "the second column's rows are darkened";
	EXPECT_GT(darkened >> 16 & 0xFF, 0u) << "at half transparency";
	expect_golden(screen.get(), 0xd566bfbau, "keybindings_overlay");
}

// Help shows the overlay in any game; F1 only in network games and demos.
TEST_F(keybindings_overlay_test, f1_shows_it_only_in_network_games_and_demos)
{
	const struct
	{
		int32_t symbol;
		int16_t game_type;
		bool shown;
	} cases[] = {
		{0, _game_type_local, false},
		{_symbol_help, _game_type_local, true},
		{_symbol_f1, _game_type_local, false},
		{_symbol_f1, _game_type_networked, true},
		{_symbol_f1, _game_type_demo, true},
		{_symbol_help, _game_type_networked, true},
	};
	for (const auto &c : cases)
	{
		game->type = c.game_type;
		if (c.symbol) hold(c.symbol);
		EXPECT_EQ(drawn(), c.shown) << "key " << c.symbol << ", game type " << c.game_type;
		EXPECT_EQ(keybindings_overlay_shown(), c.shown);
		if (c.symbol) release(c.symbol);
	}
}

} // namespace
