// The screen the OpenGL tests and the OpenGL benchmark draw on: the active
// screen record, its bounds, the render destination and the screen
// preference flags the back end asks the shell for. No test framework here
// (the benchmark includes it too).
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "hardware_rasterizer.h"
#include "opengl_backend.h"
#include "opengl_services.h"
#include "rasterizer_codes.h"
#include "render_services.h"

struct opengl_test_screen_data
{
	render_active_screen record; // 32-bit; a test may switch the code to software
	rectangle2d bounds;
	uint16_t preference_flags; // _opengl_screen_pref_... flags
};
inline opengl_test_screen_data opengl_test_screen = {};

// Installs the OpenGL back end and registers a 32-bit OpenGL screen of
// width x height as the active and the game screen: its render destination
// is the frame-buffer record while the code is OpenGL (none otherwise), its
// preference flags `preference_flags` until changed.
inline void use_opengl_test_screen(int16_t width, int16_t height, uint16_t preference_flags)
{
	opengl_test_screen = {{_32bit_encoding, _rasterizer_opengl, 32, false}, {0, 0, height, width}, preference_flags};
	install_opengl_back_end();
	render_screen_services screen = {};
	screen.active_screen = [] { return &opengl_test_screen.record; };
	screen.get_active_screen_bounds = [](rectangle2d *bounds) { *bounds = opengl_test_screen.bounds; };
	screen.get_game_screen_bounds = [](rectangle2d *bounds) { *bounds = opengl_test_screen.bounds; };
	screen.get_render_destination = [](const rectangle2d *bounds) {
		return opengl_test_screen.record.rasterizer_code == _rasterizer_opengl ? initialize_render_bitmap_hardware(bounds) : nullptr;
	};
	screen.release_render_destination = [] {};
	register_render_screen_services(&screen);
	opengl_shell_services shell = {};
	shell.screen_preference_flags = [] { return opengl_test_screen.preference_flags; };
	register_opengl_shell_services(&shell);
}
