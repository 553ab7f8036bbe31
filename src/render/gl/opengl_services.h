// opengl_services: what the OpenGL back end needs of the application shell
// (a later subsystem): the window, the device list, the active screen's
// device and preferences and the interface font.
//
// One table of procedure slots in the pattern of src/world/services_*.h: a
// slot left none keeps its default. The defaults let the back end run
// without the shell (tests, tools): the window is opened with
// SDL_SetVideoMode directly, the reported device is kept for
// opengl_reported_device, the active device is the one the query found,
// the preferences are a windowed 32-bit screen with fog and a 64 MB texture
// cache, and there is no interface font.
//
// Nothing here is lock-step state. Main thread only.
#pragma once

#include <cstdint>

#include "hardware_rasterizer.h"

// The screen preference flags the back end reads (the shell's
// screen_parameters.flags, same values).
enum : uint16_t
{
	_opengl_screen_pref_32bit_flag = 0x1,
	_opengl_screen_pref_fog_enabled_flag = 0x4,
	_opengl_screen_pref_highres_sprites_flag = 0x8,
	_opengl_screen_pref_windowed_flag = 0x10,
	_opengl_screen_pref_landscape_textures_flag = 0x20,
	_opengl_screen_pref_anisotropic_filtering_flag = 0x40,
	_opengl_screen_pref_vsync_enabled_flag = 0x80
};

struct opengl_shell_services
{
	// Opens the game window with the SDL video flags (SDL_OPENGL, maybe
	// SDL_FULLSCREEN); true when SDL gave the mode.
	bool (*create_sdl_window)(int16_t width, int16_t height, uint32_t sdl_flags);
	// Lists the full-screen modes for the rasterizer code and reports one
	// device with that name and extra data.
	void (*display_device_query_and_report_modes)(int16_t rasterizer_code, const char *name, void *device_extra);
	// The OpenGL record of the active screen's device, none when it has none.
	device_info_opengl *(*active_opengl_device)(void);
	// The active screen's preference flags and texture cache size (megabytes).
	uint16_t (*screen_preference_flags)(void);
	uint16_t (*texture_cache_size)(void);
	// The font definition index of interface font `index` (0-5), -1 for none.
	int16_t (*interface_font_index)(int16_t index);
};

void register_opengl_shell_services(const opengl_shell_services *services);

bool opengl_create_sdl_window(int16_t width, int16_t height, uint32_t sdl_flags);
void opengl_display_device_query_and_report_modes(int16_t rasterizer_code, const char *name, void *device_extra);
device_info_opengl *opengl_active_device(void);
uint16_t opengl_screen_preference_flags(void);
uint16_t opengl_texture_cache_size(void);
int16_t opengl_interface_font_index(int16_t index);

// What the default device report last saw since the services were last
// registered (tests): the code (-1 for none), the name and the record.
struct opengl_device_report
{
	int16_t rasterizer_code;
	const char *name;
	void *device_extra;
};
const opengl_device_report *opengl_reported_device(void);
