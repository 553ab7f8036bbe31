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

// The environment of an OpenGL test process: Mesa's software rasterizer on
// a private display, the back end's services and lookups at their defaults,
// the power-user settings as an absent file leaves them.
inline poweruser_renderer_opengl_values default_poweruser_settings(void)
{
	return poweruser_renderer_opengl_values{0, 0, 1, -0.5f, 1, 0, -1, -1, -1, -1, -1, -1};
}

inline testing::AssertionResult start_opengl_test_environment(void)
{
	setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
	setenv("GALLIUM_DRIVER", "llvmpipe", 1);
	setenv("LP_NUM_THREADS", "4", 1);
	setenv("MESA_SHADER_CACHE_DISABLE", "true", 1); // nothing written outside the build, nothing kept between tests
	std::string error;
	if (test_display_start(&error).empty()) return testing::AssertionFailure() << error;
	register_opengl_shell_services(nullptr);
	opengl_set_lookup(nullptr);
	opengl_set_row_buffer_allocator(nullptr);
	poweruser_renderer_opengl = default_poweruser_settings();
	poweruser_renderer.force_software = 0;
	return testing::AssertionSuccess();
}

// Probes the device (a window of 640 x 480): llvmpipe at 2.0 or above.
inline testing::AssertionResult probe_llvmpipe(void)
{
	query_opengl_devices();
	if (opengl_reported_device()->rasterizer_code != 4) return testing::AssertionFailure() << "no OpenGL context: " << SDL_GetError();
	if (!strstr(opengl_device.renderer, "llvmpipe")) return testing::AssertionFailure() << "not llvmpipe: " << opengl_device.renderer;
	if (opengl_device.opengl_version < 0x20000) return testing::AssertionFailure() << "OpenGL below 2.0";
	return testing::AssertionSuccess();
}

class opengl_test : public logged_test
{
protected:
	void SetUp() override
	{
		logged_test::SetUp();
		if (HasFatalFailure()) return;
		ASSERT_TRUE(start_opengl_test_environment());
	}

	void TearDown() override
	{
		if (context_open)
		{
			EXPECT_FALSE(gl_debug("the test", __FILE__, __LINE__)) << log_text();
		}
		logged_test::TearDown();
	}

	void open_probe_context(void)
	{
		context_open = true;
		ASSERT_TRUE(probe_llvmpipe());
	}

	// A map's context with the settings given (the probe first).
	void open_map_context(void)
	{
		open_probe_context();
		if (HasFatalFailure()) return;
		ASSERT_TRUE(SetupOpenGLContext()) << log_text();
	}

	bool context_open = false;
};
