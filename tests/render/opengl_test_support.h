// Shared by the OpenGL tests: each test process gets a private Xvfb display
// and Mesa's llvmpipe software rasterizer; the fixture checks that the
// context really is llvmpipe at OpenGL 2.0 or above (a missing context is a
// failure, never a skip), and that the driver reported no error when the
// test ends. Frames read back are written as BMP files into the build
// folder (tests/render/frames) to be looked at.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "../foundation/core_test_support.h"
#include "opengl_api.h"
#include "opengl_context.h"
#include "opengl_services.h"
#include "opengl_shaders.h"
#include "preferences.h"
#include "test_display.h"

// The driver's and the X libraries' own allocations live until exit (their
// caches and display connections); LeakSanitizer is told to pass them over,
// and nothing of this program's.
extern "C" const char *__lsan_default_suppressions(void);

class opengl_test : public logged_test
{
protected:
	void SetUp() override
	{
		logged_test::SetUp();
		if (HasFatalFailure()) return;
		setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
		setenv("GALLIUM_DRIVER", "llvmpipe", 1);
		setenv("LP_NUM_THREADS", "4", 1);
		std::string error;
		ASSERT_FALSE(test_display_start(&error).empty()) << error;
		register_opengl_shell_services(nullptr);
		opengl_set_lookup(nullptr);
		opengl_set_row_buffer_allocator(nullptr);
		poweruser_renderer_opengl = default_poweruser_settings();
		poweruser_renderer.force_software = 0;
	}

	void TearDown() override
	{
		if (context_open)
		{
			EXPECT_FALSE(gl_debug("the test", __FILE__, __LINE__)) << log_text();
		}
		logged_test::TearDown();
	}

	// The settings as "poweruser.txt" leaves them when it says nothing.
	static poweruser_renderer_opengl_values default_poweruser_settings(void)
	{
		return poweruser_renderer_opengl_values{0, 0, 1, -0.5f, 1, 0, -1, -1, -1, -1, -1, -1};
	}

	// Probes the device (a window of 640 x 480) and checks it is llvmpipe at 2.0 or above.
	void open_probe_context(void)
	{
		query_opengl_devices();
		context_open = true;
		ASSERT_EQ(opengl_reported_device()->rasterizer_code, 4) << "no OpenGL context: " << SDL_GetError();
		ASSERT_NE(strstr(opengl_device.renderer, "llvmpipe"), nullptr) << opengl_device.renderer;
		ASSERT_GE(opengl_device.opengl_version, 0x20000u);
	}

	// A map's context with the settings given (the probe first).
	void open_map_context(void)
	{
		open_probe_context();
		if (HasFatalFailure()) return;
		ASSERT_TRUE(SetupOpenGLContext()) << log_text();
	}

	// Writes a 32-bit bitmap as frames/<name>.bmp in the build folder.
	static void write_frame(const bitmap_data *bitmap, const std::string &name)
	{
		const std::filesystem::path folder = std::filesystem::path(VAEL_BINARY_DIR) / "tests" / "render" / "frames";
		std::filesystem::create_directories(folder);
		int32_t size = 0;
		uint8_t *image = bitmap_to_bmp_image(bitmap, nullptr, &size);
		ASSERT_NE(image, nullptr);
		write_file(folder / (name + ".bmp"), std::string(reinterpret_cast<const char *>(image), size_t(size)));
		dispose_pointer(image);
	}

	bool context_open = false;
};
