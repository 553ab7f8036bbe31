// shell_opengl: the OpenGL back end opens its window through the shell's
// window system, reports its device into the shell's table and reads the
// active screen and its preferences.
#include "shell_opengl.h"

#include <SDL.h>

#include "dialog_services.h"
#include "opengl_backend.h"
#include "opengl_context.h"
#include "opengl_services.h"
#include "shell_platform.h"
#include "shell_screen.h"

namespace
{

// Connects the OpenGL back end to the shell by handing it a table of functions for opening a
// window, reporting modes and reading the active device and preferences. The window function
// translates SDL flags into the shell's own, passing on only fullscreen and OpenGL. The readers
// consult active_screen at each call, so they follow later changes of device or preferences.
bool create_window_with_sdl_flags(int16_t width, int16_t height, uint32_t sdl_flags)
{
	uint32_t flags = 0;
	if (sdl_flags & SDL_FULLSCREEN) flags |= _window_fullscreen_flag;
	if (sdl_flags & SDL_OPENGL) flags |= _window_opengl_flag;
	return create_sdl_window(width, height, flags);
}

device_info_opengl *active_opengl_device(void)
{
	// The rasterizer code decides what extra_data points to, so the cast below is valid only after
	// this test.
	if (!active_screen.device || active_screen.device->rasterizer_code != _rasterizer_opengl) return nullptr;
	return static_cast<device_info_opengl *>(active_screen.device->extra_data);
}

uint16_t screen_preference_flags(void)
{
	return active_screen.prefs ? active_screen.prefs->flags : uint16_t(0);
}

uint16_t texture_cache_size(void)
{
	// Without a record the smallest permitted cache is reported.
	return active_screen.prefs ? active_screen.prefs->texture_cache_size : uint16_t(MINIMUM_TEXTURE_CACHE_SIZE);
}

} // namespace

void register_shell_with_opengl(void)
{
	opengl_shell_services services = {};
	services.create_sdl_window = create_window_with_sdl_flags;
	services.display_device_query_and_report_modes = display_device_query_and_report_modes;
	services.active_opengl_device = active_opengl_device;
	services.screen_preference_flags = screen_preference_flags;
	services.texture_cache_size = texture_cache_size;
	services.interface_font_index = get_interface_font_index;
	register_opengl_shell_services(&services);
	register_opengl_device_query(query_opengl_devices);
	// Installed last, once the services and the device query are registered.
	install_opengl_back_end();
}
