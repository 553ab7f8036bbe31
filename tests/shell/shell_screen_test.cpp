// The screen without a window system: device and mode lists from fake mode
// lists, the best device, the active screen's fallbacks, the interface
// layout rows, the resolution collections and the frame-rate readout.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fake_window_system.h"
#include "game.h"
#include "shell_registration.h"
#include "shell_screen.h"

namespace
{

using size_list = std::vector<std::pair<int16_t, int16_t>>;

// Flattens a device's modes into width and height pairs, so one comparison checks contents, order
// and count together. Bit depth is left out and has to be checked separately.
size_list sizes_of(const device_info *device)
{
	size_list sizes;
	for (int16_t i = 0; i < device->mode_count; ++i) sizes.push_back({device->modes[i].width, device->modes[i].height});
	return sizes;
}

device_info_opengl opengl_record = {(3 << 16) | 3, true, "llvmpipe", "Mesa"};
// Read each time the devices are queried, so a test changes the device list by setting this and
// then querying again; setting it alone changes nothing.
bool report_opengl = false;

void fake_opengl_query(void)
{
	if (report_opengl) display_device_query_and_report_modes(_rasterizer_opengl, "OpenGL", &opengl_record);
}

class shell_screen : public ::testing::Test
{
protected:
	// The fake and the flag above outlive each test, so both are put back to a known list here,
	// largest size first. `fake.start_fails` and `fake.milliseconds` are not reset: a test that
	// changes the first must restore it.
	void SetUp() override
	{
		register_fake_window_system();
		register_opengl_device_query(fake_opengl_query);
		report_opengl = false;
		fake.special_list = 0;
		fake.modes = {{1024, 768}, {800, 600}, {640, 480}};
	}
};

// A size needs at least 640 x 480 to stay, and the offered order is kept. When one size is left,
// standard sizes smaller in both directions are added after it: 1366 x 768 gains 640 x 480 and 800
// x 600, but not 1024 x 768, whose height is no smaller.
TEST_F(shell_screen, mode_lists_drop_small_and_repeated_sizes_and_fill_a_lone_size)
{
	struct case_data
	{
		const char *what;
		size_list offered;
		size_list modes;
	};
	const case_data cases[] = {
		{"only 1920 x 1080", {{1920, 1080}},
			{{1920, 1080}, {640, 480}, {800, 600}, {1024, 768}, {1280, 800}, {1440, 900}}},
		{"only 1024 x 768", {{1024, 768}}, {{1024, 768}, {640, 480}, {800, 600}}},
		{"only 1366 x 768", {{1366, 768}}, {{1366, 768}, {640, 480}, {800, 600}}},
		{"repeats and small sizes", {{1280, 1024}, {1280, 1024}, {320, 240}, {640, 400}, {800, 600}, {800, 600}, {640, 480}},
			{{1280, 1024}, {800, 600}, {640, 480}}},
		{"a lone size with a small one beside it", {{1600, 1200}, {320, 200}},
			{{1600, 1200}, {640, 480}, {800, 600}, {1024, 768}, {1280, 800}, {1440, 900}}},
	};
	for (const case_data &entry : cases)
	{
		fake.modes = entry.offered;
		query_for_screen_devices();
		ASSERT_EQ(get_screen_device_count(), 1) << entry.what;
		EXPECT_EQ(sizes_of(get_screen_device(0)), entry.modes) << entry.what;
		EXPECT_EQ(get_screen_device(0)->rasterizer_id, make_tag("soft")) << entry.what;
		EXPECT_EQ(get_screen_device(0)->modes[0].bit_depth, 32) << entry.what;
	}

	// 257 sizes: the list is cut at 256.
	fake.modes.clear();
	// Widths run from 640 to 896, all distinct and large enough, so only the cap can shorten the
	// list. The last one kept is 895, at index 255.
	for (int16_t i = 0; i < 257; ++i) fake.modes.push_back({int16_t(640 + i), 480});
	query_for_screen_devices();
	EXPECT_EQ(get_screen_device(0)->mode_count, MAXIMUM_DISPLAY_MODE_COUNT);
	EXPECT_EQ(get_screen_device(0)->modes[255].width, 640 + 255);
}

TEST_F(shell_screen, no_usable_mode_is_no_device_and_ends_the_program)
{
	// This style runs the test binary again for each death test, so the child repeats the set-up
	// and the assignments to `fake` before reaching the call that exits.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	struct case_data
	{
		const char *what;
		int32_t special;
		size_list offered;
	};
	const case_data cases[] = {
		{"any size", _mode_list_any_size, {}},
		{"no list", _mode_list_none, {}},
		{"only small sizes", 0, {{320, 240}, {639, 480}, {640, 479}}},
	};
	for (const case_data &entry : cases)
	{
		fake.special_list = entry.special;
		fake.modes = entry.offered;
		// 639 x 480 and 640 x 479 each miss by one pixel, which checks the width and height limits
		// separately.
		EXPECT_EXIT(query_for_screen_devices(), ::testing::ExitedWithCode(255), "No valid screen devices were found!") << entry.what;
	}
	fake.special_list = 0;
	fake.start_fails = true;
	EXPECT_EXIT(initialize_drawing_manager(), ::testing::ExitedWithCode(1), "Couldn't initialize SDL: no video here");
	fake.start_fails = false;
}

TEST_F(shell_screen, the_best_device_and_the_fallback_screens)
{
	// Neither value is a valid index or the -1 used for "none", so the checks below pass only if
	// both outputs are really written.
	int16_t device = -9, mode = -9;
	query_for_screen_devices();
	select_best_device_found(&device, &mode);
	EXPECT_EQ(device, 0) << "the software device when there is no OpenGL one";
	EXPECT_EQ(mode, 0);

	report_opengl = true;
	query_for_screen_devices();
	ASSERT_EQ(get_screen_device_count(), 2);
	EXPECT_EQ(get_screen_device(1)->rasterizer_id, make_tag("ogl\0"));
	select_best_device_found(&device, &mode);
	// The OpenGL device is second in the list, so the choice goes by rasterizer and not by
	// position.
	EXPECT_EQ(device, 1) << "the first OpenGL device wins";

	// Neither index: the software device's 640 x 480 mode...
	set_active_screen(-1, -1);
	EXPECT_EQ(active_screen.device_index, 0);
	ASSERT_NE(active_screen.mode, nullptr);
	// This mode is last of the three offered, so it is found by its size and not taken as the
	// first mode.
	EXPECT_EQ(active_screen.mode->width, 640);
	EXPECT_EQ(active_screen.rasterizer_code, _rasterizer_software);
	// ... or, when it has none, the deviceless 640 x 480 x 32 screen.
	fake.modes = {{1280, 1024}, {1024, 768}};
	report_opengl = false;
	// Two sizes are offered on purpose: a lone one would have 640 x 480 filled in, and the
	// deviceless screen would not be reached.
	query_for_screen_devices();
	set_active_screen(-1, -1);
	EXPECT_EQ(active_screen.device, nullptr);
	EXPECT_EQ(active_screen.mode_index, -1);
	EXPECT_EQ(active_screen.width, 640);
	EXPECT_EQ(active_screen.height, 480);
	EXPECT_EQ(active_screen.bit_depth, 32);
	EXPECT_EQ(active_screen.encoding, 3);
	// A mode of the device fills the record from it.
	set_active_screen(0, 0);
	EXPECT_EQ(active_screen.width, 1280);
	EXPECT_EQ(active_screen.resolution_height, 1024);
	EXPECT_EQ(active_screen.gui_resolution->width, 1280);
}

TEST_F(shell_screen, the_layout_row_is_the_last_not_wider_than_the_screen)
{
	const std::pair<int16_t, int16_t> cases[] = {{639, 640}, {640, 640}, {800, 800}, {1023, 800}, {1365, 1360}, {1366, 1366},
		{1399, 1366}, {1400, 1400}, {4000, 2560}};
	// A width between two rows takes the lower one, as 1023 gives 800; a width below the first
	// row, 639, still gets the 640 row.
	for (const auto &[width, row] : cases) EXPECT_EQ(gui_resolution_for_width(width)->width, row) << width;
	EXPECT_EQ(gui_resolution_for_width(1024)->control_bar_dialog, make_tag("icb1"));
	EXPECT_EQ(gui_resolution_for_width(1366)->status_bar_collection, make_tag("}^sK"));
}

TEST_F(shell_screen, resolution_collections_are_the_layout_rows_collections)
{
	const std::pair<tag, bool> cases[] = {{make_tag("icb6"), true}, {make_tag("isb1"), true}, {make_tag("inuv"), true},
		{make_tag("}^cA"), true}, {make_tag("}^sL"), true}, {make_tag("}^uF"), true}, {make_tag("}^cM"), false},
		{make_tag("}^bA"), false}, {make_tag("}^ca"), false}, {make_tag("untr"), false}, {make_tag("icb2"), false}};
	// The match is exact down to letter case: the two tags that differ only in their final A and a
	// give opposite answers.
	for (const auto &[collection, expected] : cases) EXPECT_EQ(is_resolution_collection(collection), expected) << std::hex << collection;
}

std::string readout(void)
{
	char text[128];
	build_fps_display_text(text, sizeof(text));
	return text;
}

TEST_F(shell_screen, the_readout_counts_finished_buckets_of_the_last_second)
{
	query_for_screen_devices();
	// The flags last for the whole process, so toggling without looking could switch the display
	// off.
	if (!(get_fps_display_flags() & _display_fps_flag)) toggle_fps_display();
	EXPECT_EQ(get_fps_display_flags(), uint32_t(_display_fps_flag | _display_ping_flag)) << "one toggle sets both";
	set_screen_parameters(active_screen.device_index, active_screen.mode_index); // a mode change resets the sample
	fake.milliseconds = 500000;
	update_fps_only();
	EXPECT_EQ(readout(), "fps: --\r") << "just after a mode change";

	// A steady 60 a second for two seconds.
	for (int frame = 1; frame <= 120; ++frame)
	{
		// Each time is worked out from the frame number, giving 16, 33, 50 and so on up to 2000,
		// so the rounding never adds up. Adding 16 a frame would run at 62.5 a second.
		fake.milliseconds = 500000 + uint32_t(frame * 1000 / 60);
		update_fps_only();
	}
	EXPECT_NEAR(get_current_fps(), 60.0f, 1.0f);
	char expected[32];
	// The text is built from the measured rate, since the check above allows it to differ slightly
	// from 60.
	snprintf(expected, sizeof(expected), "fps: %3.1f\r", double(get_current_fps()));
	EXPECT_EQ(readout(), expected);

	// A two-second stall: every bucket is too old to count.
	fake.milliseconds += 2000;
	update_fps_only();
	EXPECT_EQ(readout(), "fps: --\r");
	toggle_fps_display();
	EXPECT_EQ(readout(), "") << "off again";
}

} // namespace
