// The SDL layer on SDL's dummy video driver: the software path (modes, a
// window surface to draw into, presenting, the toggles) runs without an X
// display and so without setting any window-manager property.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "shell_platform.h"
#include "shell_platform_sdl.h"

namespace
{

TEST(sdl_platform, the_software_path_runs_on_the_dummy_driver)
{
	setenv("SDL_VIDEODRIVER", "dummy", 1);
	unsetenv("DISPLAY");
	register_sdl_shell_platform();
	const shell_platform *platform = get_shell_platform();
	char error[256] = "";
	ASSERT_TRUE(platform->start_video(error, sizeof(error))) << error;
	int16_t widths[256], heights[256];
	const int32_t listed = platform->list_modes(false, widths, heights, 256);
	EXPECT_TRUE(listed > 0 || listed == _mode_list_any_size || listed == _mode_list_none) << listed;

	uint8_t icon[128 * 128 * 4];
	memset(icon, 0x80, sizeof(icon));
	ASSERT_TRUE(platform->create_window(640, 480, 32, 0, icon, false)) << platform->last_error();
	int32_t bytes_per_row = 0;
	uint8_t *pixels = static_cast<uint8_t *>(platform->lock_screen(&bytes_per_row));
	ASSERT_NE(pixels, nullptr);
	EXPECT_GE(bytes_per_row, 640 * 4);
	memset(pixels, 0xFF, size_t(bytes_per_row) * 480); // the whole surface is ours to draw
	platform->unlock_screen();
	platform->present_screen();
	EXPECT_FALSE(platform->is_fullscreen());
	shell_event event;
	while (platform->poll_event(&event)) {}
	platform->stop_video();
}

} // namespace
