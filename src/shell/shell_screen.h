// shell_screen: the active screen, its frames and the back buffer.
//
// The shell's screens (every state but a running game) are a software
// screen of 640 x 480; the running game uses the screen preferences. This
// module keeps the active screen record and asks the window system to open
// the window it describes.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "collections.h"

enum
{
	SHELL_SCREEN_WIDTH = 640,
	SHELL_SCREEN_HEIGHT = 480
};

// screen_parameters.flags (with _screen_pref_highres_sprites_flag, collections.h)
enum : uint32_t
{
	_screen_pref_32bit_flag = 0x1,
	_screen_pref_landscape_filtering_flag = 0x2,
	_screen_pref_fog_enabled_flag = 0x4,
	_screen_pref_windowed_flag = 0x10
};

struct screen_parameters
{
	uint32_t flags;
	int16_t max_fps; // frames a second while a game is shown; 0 or less: no limit
	int16_t gamma;
	int16_t texture_cache_size;
};

struct active_screen_data
{
	int16_t device_index, mode_index; // -1: the shell's software screen
	int16_t width, height;            // the window
	int16_t resolution_width, resolution_height;
	int16_t bit_depth;
	int16_t rasterizer_code;
	uint32_t flags;
	screen_parameters prefs;
	bool window_open;
};

extern active_screen_data active_screen;

// The renderer's view of the active screen (render_services.h).
struct render_active_screen;
render_active_screen *shell_render_active_screen(void);
void shell_get_active_screen_bounds(rectangle2d *bounds);
int16_t shell_screen_encoding(void);
int16_t shell_rasterizer_code(void);
bitmap_data *shell_get_render_destination(const rectangle2d *bounds);
void shell_release_render_destination(void);
bitmap_data *shell_get_linear_backbuffer(const rectangle2d *bounds);
void shell_release_linear_backbuffer(void);
bitmap_data *shell_screen_offscreen_bitmap(void);

void shell_initialize_screen(void);
// The device and mode of the preferences (the running game's).
void reset_active_screen_to_prefs(void);
// Opens the window the active screen describes; false when it cannot.
bool set_screen_parameters(int16_t previous_device_index, int16_t previous_mode_index);
bool active_screens_differ(const active_screen_data *a, const active_screen_data *b);

void calculate_source_frame(rectangle2d *frame);
void calculate_destination_frame(rectangle2d *frame);
void calculate_mouse_movement_frame(rectangle2d *frame);
void shell_get_game_screen_bounds(rectangle2d *bounds);
// The software back buffer (none without a window), released after drawing.
bitmap_data *get_linear_backbuffer(const rectangle2d *bounds);
void release_linear_backbuffer(bitmap_data *bitmap);
void display_backbuffer(const rectangle2d *source, const rectangle2d *destination);
void erase_and_display_backbuffer(void);
