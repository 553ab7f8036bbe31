// shell_screen: the display devices and their modes, the active screen, the
// window, the back buffer and presenting, the view's frames and the
// frame-rate readout.
//
// The device table is filled once at start: the software device, then the
// OpenGL device where the machine has a usable driver. Every game state but
// the running game uses the software device at 640 x 480 (device and mode
// -1); the running game uses the screen preferences. The window is the one
// window of the window system (shell_platform.h); its surface is the
// software back buffer. Main thread only.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "cseries.h"
#include "hardware_rasterizer.h"
#include "rasterizer_codes.h"
#include "screen_preferences.h"

enum
{
	MAXIMUM_DISPLAY_DEVICE_COUNT = 32,
	MAXIMUM_DISPLAY_MODE_COUNT = 256,
	DESIRED_BIT_DEPTH = 32,
	SHELL_SCREEN_WIDTH = 640,
	SHELL_SCREEN_HEIGHT = 480,
	NUMBER_OF_GUI_RESOLUTIONS = 15,
	ICON_SIZE = 128,
	// The readout's frame counts: 8 buckets of 125 ms over one second.
	FPS_HISTORY_LENGTH_MACHINE_TICKS = 1000,
	FPS_UPDATES_PER_SECOND = 8,
	MACHINE_TICKS_PER_FPS_UPDATE = 125
};

enum : uint32_t
{
	_device_mode_preferred_flag = 1,
	_device_mode_nonswitching_flag = 2,
	_device_mode_invalid_flag = 4
};

struct device_mode_info
{
	uint32_t flags;
	int16_t width, height, bit_depth, refresh_rate; // refresh 0: not reported
};

struct device_info
{
	int16_t rasterizer_code;
	int16_t mode_count;
	uint32_t rasterizer_id;
	char name[64];
	void *extra_data; // the OpenGL device's record; none for software
	device_mode_info modes[MAXIMUM_DISPLAY_MODE_COUNT];
};

// The interface layout for a screen width.
struct resolution_data
{
	int16_t width, height;
	tag control_bar_dialog, control_bar_collection;
	tag status_bar_dialog, status_bar_collection;
	tag unit_trading_dialog, unit_trading_collection;
};
extern const resolution_data gui_widths_info[NUMBER_OF_GUI_RESOLUTIONS];

struct active_color_environment
{
	bool screen_initialized;
	bool rasterizer_initialized;
	uint32_t flags; // bit 0 mirrors the landscape-filtering preference
	int16_t encoding; // 2 for a 16-bit mode, 3 otherwise
	int16_t device_index, mode_index; // -1 none
	int16_t gamma;
	const resolution_data *gui_resolution;
	int16_t resolution_width, resolution_height;
	int16_t rasterizer_code;
	int16_t width, height, bit_depth;
	device_info *device;
	device_mode_info *mode;
	bitmap_data *offscreen_pixels_structure;
	screen_parameters *prefs;
};

extern active_color_environment active_screen;

// ---------------------------------------------------------------- start and devices

// shell_X fills the slot X of services_shell.h.
void shell_initialize_screen(void);
void initialize_drawing_manager(void);
void query_for_screen_devices(void);
void query_software_device(void);
// Lists the window system's full-screen modes for the rasterizer and
// reports one device with them (none without a usable mode).
void display_device_query_and_report_modes(int16_t rasterizer_code, const char *name, void *device_extra);
void report_device(const device_info *device);
int16_t get_screen_device_count(void);
device_info *get_screen_device(int16_t device_index);
bool find_device(uint32_t rasterizer_id, const char *name, int16_t *device_index);
bool find_device_and_mode(uint32_t rasterizer_id, const char *name, int16_t width, int16_t height, int16_t *device_index,
	int16_t *mode_index);
void select_best_device_found(int16_t *device_index, int16_t *mode_index);
uint32_t rasterizer_code_to_identifier(int16_t code);
// The OpenGL back end's device probe (query_opengl_devices): it calls
// display_device_query_and_report_modes for what it finds. None until the
// OpenGL context lands: no OpenGL device.
typedef void (*opengl_device_query_proc)(void);
void register_opengl_device_query(opengl_device_query_proc query);
// Whether the device can wait for the vertical blank (the OpenGL device).
bool device_supports_vsync(const device_info *device);
bool device_supports_fog(const device_info *device);
// Never on this platform.
bool device_supports_gamma(const device_info *device);
// Every device here offers 32 bits and requires them.
bool device_supports_32bit(const device_info *device, bool *required);
// High-resolution sprites: OpenGL 2 devices.
bool device_supports_highres(const device_info *device);

// ---------------------------------------------------------------- active screen

void set_active_screen(int16_t device_index, int16_t mode_index);
void reset_active_screen_to_prefs(void);
// False when the window could not be opened.
bool set_screen_parameters(int16_t old_device_index, int16_t old_mode_index);
bool active_screens_differ(const active_color_environment *a, const active_color_environment *b);
const resolution_data *gui_resolution_for_width(int16_t width);
bool is_valid_resolution(int16_t width, int16_t height);
bool is_resolution_collection(tag collection_tag);

// ---------------------------------------------------------------- the window

bool create_sdl_window(int16_t width, int16_t height, uint32_t flags);
void toggle_windowed_mode(bool update_prefs);
void set_sdl_windowed_mode(bool windowed);
void restore_world_device(void);
// The built-in icon, 128 x 128 pixels of red, green, blue and alpha bytes.
const uint8_t *get_program_icon(void);

// ---------------------------------------------------------------- drawing targets and geometry

bitmap_data *get_render_destination(const rectangle2d *bounds);
void release_render_destination(bitmap_data *bitmap);
bitmap_data *get_linear_backbuffer(const rectangle2d *bounds);
void release_linear_backbuffer(bitmap_data *bitmap);
bitmap_data *initialize_offscreen_bitmap_with_data(const rectangle2d *bounds, void *data, int32_t bytes_per_row);
void display_backbuffer(const rectangle2d *source, const rectangle2d *destination);
// The hardware screen's dialogs: each drawn into its own picture, then onto the frame buffer.
void draw_dialogs_hardware(const rectangle2d *fullscreen_bounds);
void erase_and_display_backbuffer(void);

void get_active_screen_bounds(rectangle2d *bounds);
void shell_get_game_screen_bounds(rectangle2d *bounds);
void get_true_screen_dimensions(int16_t *width, int16_t *height);
bool gui_overlaps_screen_bitmap(void);
void calculate_destination_frame(rectangle2d *frame);
void calculate_source_frame(rectangle2d *frame);
void calculate_mouse_movement_frame(rectangle2d *frame);

// ---------------------------------------------------------------- frame rate

enum
{
	_display_fps_flag = 1,
	_display_ping_flag = 2
};
void update_fps_only(void);
float get_current_fps(void);
void toggle_fps_display(void);
uint32_t get_fps_display_flags(void);
void toggle_ping_display(void);
// The readout's text ("" when both flags are clear).
void build_fps_display_text(char *text, size_t size);
// The post-rasterization hook.
struct view_data;
void update_fps_display(view_data *view);

// ---------------------------------------------------------------- the renderer's and dialogs' view

struct render_active_screen;
render_active_screen *shell_render_active_screen(void);
int16_t shell_screen_encoding(void);
int16_t shell_rasterizer_code(void);
bitmap_data *shell_get_render_destination(const rectangle2d *bounds);
void shell_release_render_destination(void);
bitmap_data *shell_get_linear_backbuffer(const rectangle2d *bounds);
void shell_release_linear_backbuffer(void);
bitmap_data *shell_screen_offscreen_bitmap(void);
void shell_get_active_screen_bounds(rectangle2d *bounds);
