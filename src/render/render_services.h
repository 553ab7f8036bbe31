// render_services: what the renderer needs of the subsystems built on top of
// it (the shell's screen and bars, the dialogs, the OpenGL back end).
//
// Three tables of procedure slots, each with its own register call, in the
// pattern of src/world/services_*.h: a slot left none keeps its default.
// The defaults are headless-safe: no screen (so no bars, no overlap and a
// 640 x 480 software screen description), no dialogs, no hardware back end.
// The shell registers the screen table, the dialogs their slots, the OpenGL
// back end the hardware table; the renderer itself only calls through the
// wrappers below. What src/world/services_shell.h already offers (the status
// bar, the game preferences, caps-lock-free key tests) is read from there.
//
// Nothing here is lock-step state.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "render_surfaces.h"

// ---------------------------------------------------------------- the screen (shell)

// The part of the shell's active screen record the renderer reads and sets.
struct render_active_screen
{
	int16_t encoding; // the screen's pixel encoding (bitmaps.h)
	int16_t rasterizer_code; // _rasterizer_software 0, _rasterizer_opengl 4 (render.h)
	int16_t bit_depth;
	bool rasterizer_initialized; // set by the renderer between map start and map end
};

// A text shown over a unit (the interface's overhead text table).
struct render_overhead_text
{
	const char *text; // lines separated by '\r' or '\n'; valid until the frame is built
	int16_t font_index, style;
	rgb_color color;
	uint32_t text_flags; // draw_string flags
};

struct render_screen_services
{
	// The shell's active screen record; the renderer writes bit_depth,
	// encoding (hardware map start) and rasterizer_initialized.
	render_active_screen *(*active_screen)(void);
	// The active screen's bounds (right and bottom exclusive).
	void (*get_active_screen_bounds)(rectangle2d *bounds);
	// The game screen's bounds (the back buffer the game draws into).
	void (*get_game_screen_bounds)(rectangle2d *bounds);
	// Whether the control bar shows; its rectangle when it does.
	bool (*control_bar_visible)(rectangle2d *bounds);
	// Whether the interface bars are drawn over the screen bitmap (true) or
	// beside it.
	bool (*gui_overlaps_screen_bitmap)(void);
	// The width of the interface's own resolution (the bars' width).
	int16_t (*interface_resolution_width)(void);
	// Shows or hides the two bars (screenshots hide them while they render).
	void (*set_control_bar_visible)(bool visible);
	void (*set_status_bar_visible)(bool visible);
	// The destination bitmap of a frame of the given bounds, and its release.
	bitmap_data *(*get_render_destination)(const rectangle2d *bounds);
	void (*release_render_destination)(void);
	// The software back buffer for direct pixel access, and its release.
	bitmap_data *(*get_linear_backbuffer)(const rectangle2d *bounds);
	void (*release_linear_backbuffer)(void);
	// The off-screen buffer a software screenshot copies (none headless).
	bitmap_data *(*screen_offscreen_bitmap)(void);
	// Counts one frame for the frame-rate display.
	void (*update_fps_only)(void);
	// Whether caps lock is down (the selection shows hit points with it).
	bool (*caps_lock_down)(void);
	// One of the interface's colours (2-5 and 12-55 are the drawn ones);
	// false when the interface has none, and the renderer's stand-in is used.
	bool (*get_interface_color)(int16_t index, rgb_color *color);
	// The overhead text of that index (a unit's current_overhead_text_index);
	// false when there is none (the default: no table).
	bool (*get_overhead_text)(int16_t overhead_text_index, render_overhead_text *text);
	// The interface's font of that index (1 the normal one); none: the
	// first font loaded.
	int16_t (*interface_font_index)(int16_t index);
	// Whether the player's in-game statistics switch is on (the rankings
	// overlay then shows in full); off by default.
	bool (*in_game_statistics_switch_on)(void);
};

void register_render_screen_services(const render_screen_services *services);

render_active_screen *render_active_screen_record(void);
void render_get_active_screen_bounds(rectangle2d *bounds);
void render_get_game_screen_bounds(rectangle2d *bounds);
bool render_control_bar_visible(rectangle2d *bounds);
bool render_gui_overlaps_screen_bitmap(void);
int16_t render_interface_resolution_width(void);
void render_set_control_bar_visible(bool visible);
void render_set_status_bar_visible(bool visible);
bitmap_data *render_get_render_destination(const rectangle2d *bounds);
void render_release_render_destination(void);
bitmap_data *render_get_linear_backbuffer(const rectangle2d *bounds);
void render_release_linear_backbuffer(void);
bitmap_data *render_screen_offscreen_bitmap(void);
void render_update_fps_only(void);
bool render_caps_lock_down(void);
bool render_get_interface_color(int16_t index, rgb_color *color);
bool render_get_overhead_text(int16_t overhead_text_index, render_overhead_text *text);
int16_t render_interface_font_index(int16_t index);
bool render_in_game_statistics_switch_on(void);

// ---------------------------------------------------------------- dialogs

struct render_dialog_services
{
	// Whether the unit trading dialog shows; its rectangle when it does (it
	// takes the status bar's place at the top of the view).
	bool (*unit_trading_dialog_visible)(rectangle2d *bounds);
	// One of the twelve dialog colours; false when there is none.
	bool (*get_dialog_color)(int16_t index, rgb_color *color);
};

void register_render_dialog_services(const render_dialog_services *services);

bool render_unit_trading_dialog_visible(rectangle2d *bounds);
bool render_get_dialog_color(int16_t index, rgb_color *color);

// ---------------------------------------------------------------- the hardware back end

// The hardware rasterizer's entry points the renderer's core calls. The
// OpenGL back end registers them; the null back end draws nothing, fails a
// hardware map start and answers "no bitmap".
struct render_hardware_services
{
	// Draws a prepared frame into a frame-buffer bitmap (encodings 13-17).
	void (*rasterize_scene_hardware)(view_data *view, render_surface_list *surfaces);
	bool (*initialize_hardware_rasterizer_for_new_map)(void);
	void (*dispose_hardware_rasterizer_from_old_map)(void);
	void (*initialize_rasterizer_mesh_parameters_for_new_map)(void);
	// The frame buffer's bit depth and encoding (either may be none).
	void (*get_framebuffer_bit_depth_and_encoding_hardware)(int16_t *bit_depth, int16_t *encoding);
	// Clears the back buffer; false when the back end cannot (then the
	// renderer clears the linear back buffer itself).
	bool (*clear_linear_backbuffer_hardware)(void);
	void (*render_begin_hardware)(void);
	void (*render_end_hardware)(int16_t dont_flip);
	// A new 32-bit bitmap of the rectangle read back from the frame buffer.
	bitmap_data *(*copy_bits_from_render_view_hardware)(const rectangle2d *bounds);
	void (*set_vsync_interval)(int16_t interval);
};

void register_render_hardware_services(const render_hardware_services *services);

void rasterize_scene_hardware(view_data *view, render_surface_list *surfaces);
bool initialize_hardware_rasterizer_for_new_map(void);
void dispose_hardware_rasterizer_from_old_map(void);
void initialize_hardware_rasterizer_mesh_parameters_for_new_map(void);
void get_framebuffer_bit_depth_and_encoding_hardware(int16_t *bit_depth, int16_t *encoding);
bool clear_linear_backbuffer_hardware(void);
void render_begin_hardware(void);
void render_end_hardware(int16_t dont_flip);
bitmap_data *copy_bits_from_render_view_hardware(const rectangle2d *bounds);
void render_set_vsync_interval(int16_t interval);

// ---------------------------------------------------------------- dialogs on the hardware path

// What the hardware rasterizer layer (hardware_rasterizer.h) needs of a
// dialog: the dialog engine registers it; by default there are no dialogs
// (no bounds, no picture, no bars).
struct dialog_data;

// One dialog as the hardware path shows it (the dialog engine's
// dialog_rasterization_data, field for field).
struct render_dialog_rasterization
{
	dialog_data *dialog;
	point2d origin;
	bitmap_data *bitmap;
	uint16_t transparency; // always 0
};

struct render_hardware_dialog_services
{
	// The dialog's screen bounds.
	void (*get_dialog_bounds)(dialog_data *dialog, rectangle2d *bounds);
	// The place of the dialog's own picture (its internal_bitmap).
	bitmap_data **(*dialog_internal_bitmap)(dialog_data *dialog);
	bool (*dialog_is_transparent)(dialog_data *dialog);
	// Draws the dialog's dirty parts into the picture.
	void (*draw_dialog_into_bitmap)(bitmap_data *destination, dialog_data *dialog);
	void (*get_rasterization_data_for_dialog)(dialog_data *dialog, render_dialog_rasterization *data);
	// The running game's bar dialogs (the shell's), none when absent.
	dialog_data *(*get_status_bar_dialog)(void);
	dialog_data *(*get_control_bar_dialog)(void);
};

void register_render_hardware_dialog_services(const render_hardware_dialog_services *services);

void render_get_dialog_bounds(dialog_data *dialog, rectangle2d *bounds);
bitmap_data **render_dialog_internal_bitmap(dialog_data *dialog);
bool render_dialog_is_transparent(dialog_data *dialog);
void render_draw_dialog_into_bitmap(bitmap_data *destination, dialog_data *dialog);
void render_get_rasterization_data_for_dialog(dialog_data *dialog, render_dialog_rasterization *data);
dialog_data *render_status_bar_dialog(void);
dialog_data *render_control_bar_dialog(void);
