// opengl_services: see opengl_services.h.

#include "opengl_services.h"

#include <SDL.h>

#include "opengl_context.h"

namespace
{

// Routes what the OpenGL back end asks of the shell through one table of function pointers, which
// starts out as the defaults, so the calls work before anything is registered. Registration
// rebuilds the table, and the opengl_* wrappers call whatever the slots then hold. The record
// below is written only by the default report procedure and by registration, so a registered
// report procedure leaves it at its cleared values.
opengl_device_report last_report = {-1, nullptr, nullptr};

bool default_create_sdl_window(int16_t width, int16_t height, uint32_t sdl_flags)
{
	if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
	// A depth of 0 asks SDL for the display's current bits per pixel.
	return SDL_SetVideoMode(width, height, 0, sdl_flags) != nullptr;
}

void default_display_device_query_and_report_modes(int16_t rasterizer_code, const char *name, void *device_extra)
{
	// Only the pointers are kept, so the name and the extra data must outlive the record.
	last_report = {rasterizer_code, name, device_extra};
}

device_info_opengl *default_active_opengl_device(void)
{
	return &opengl_device;
}

uint16_t default_screen_preference_flags(void)
{
	return _opengl_screen_pref_32bit_flag | _opengl_screen_pref_fog_enabled_flag | _opengl_screen_pref_windowed_flag;
}

uint16_t default_texture_cache_size(void)
{
	return 64;
}

int16_t default_interface_font_index(int16_t)
{
	return -1;
}

constexpr opengl_shell_services default_services = {default_create_sdl_window, default_display_device_query_and_report_modes,
	default_active_opengl_device, default_screen_preference_flags, default_texture_cache_size, default_interface_font_index};

opengl_shell_services services = default_services;

} // namespace

void register_opengl_shell_services(const opengl_shell_services *given)
{
	// Starting from the defaults means no slot survives from an earlier registration, and passing
	// null is a full reset.
	services = default_services;
	last_report = {-1, nullptr, nullptr};
	if (!given) return;
#define VAEL_TAKE_OPENGL_SERVICE(slot) services.slot = given->slot ? given->slot : default_services.slot
	VAEL_TAKE_OPENGL_SERVICE(create_sdl_window);
	VAEL_TAKE_OPENGL_SERVICE(display_device_query_and_report_modes);
	VAEL_TAKE_OPENGL_SERVICE(active_opengl_device);
	VAEL_TAKE_OPENGL_SERVICE(screen_preference_flags);
	VAEL_TAKE_OPENGL_SERVICE(texture_cache_size);
	VAEL_TAKE_OPENGL_SERVICE(interface_font_index);
#undef VAEL_TAKE_OPENGL_SERVICE
}

bool opengl_create_sdl_window(int16_t width, int16_t height, uint32_t sdl_flags)
{
	return services.create_sdl_window(width, height, sdl_flags);
}

void opengl_display_device_query_and_report_modes(int16_t rasterizer_code, const char *name, void *device_extra)
{
	services.display_device_query_and_report_modes(rasterizer_code, name, device_extra);
}

device_info_opengl *opengl_active_device(void) { return services.active_opengl_device(); }
uint16_t opengl_screen_preference_flags(void) { return services.screen_preference_flags(); }
uint16_t opengl_texture_cache_size(void) { return services.texture_cache_size(); }
int16_t opengl_interface_font_index(int16_t index) { return services.interface_font_index(index); }

const opengl_device_report *opengl_reported_device(void)
{
	// The pointer is to the live record, so its contents change with the next report or
	// registration.
	return &last_report;
}
