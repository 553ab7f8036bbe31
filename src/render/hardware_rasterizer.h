// hardware_rasterizer: the layer between the renderer, the bitmap drawing,
// the dialogs and the shell on one side and the hardware back ends on the
// other.
//
// Every operation chooses the back end by the active screen's rasterizer
// code (or, drawing into a bitmap, by the bitmap's encoding). Only the
// OpenGL code (4) has a back end: vael_render_gl installs its entry points
// (install_hardware_rasterizer), and with them this layer becomes the
// renderer's hardware services (render_services.h) and the shapes layer's
// hardware drawing hooks (hardware_hooks.h). Any other code, or code 4
// before a back end is installed, logs "halt" and answers the neutral value
// (0, false or none). The capability questions and the bitmap formats need
// no back end.
//
// State: `hardware_rasterizer_globals` (in the .cpp): the installed back end
// for the run; `status_bars_downloaded` for a map; the frame-buffer record,
// rewritten by every initialize_render_bitmap_hardware. Main thread only.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "render_services.h"
#include "render_surfaces.h"

// The OpenGL device's record (the device's extra data), filled by the
// OpenGL back end's device query.
struct device_info_opengl
{
	uint32_t opengl_version; // major in the high 16 bits, minor in the low 16
	bool opengl2_device; // version 2.0 or later
	char renderer[64];
	char vendor[64];
};

// Preallocated texture indices (the bar upload's second argument).
enum
{
	_preallocated_status_bar_textures = 0,
	_preallocated_color_map_textures,
	_preallocated_font_texture,
	_preallocated_control_bar_textures,
	NUMBER_OF_PREALLOCATED_TEXTURES
};

// The OpenGL back end's entry points (all required).
struct opengl_backend_procs
{
	bool (*initialize_rasterizer_for_new_map)(void);
	void (*initialize_mesh_parameters_for_new_map)(void);
	void (*dispose_rasterizer_from_old_map)(void);
	void (*rasterize_scene)(view_data *view, render_surface_list *surfaces);
	void (*clear_backbuffer)(void);
	void (*copy_world_to_screen)(void);
	bitmap_data *(*copy_bits_from_render_buffer)(const rectangle2d *bounds);
	void (*set_vsync_interval)(int16_t interval);
	// 2D drawing on the frame buffer; the destination has encoding 16.
	void (*draw_character)(bitmap_data *destination, int16_t character, uint32_t color, int16_t screen_x, int16_t screen_y,
		int16_t texture_x, int16_t texture_y, int16_t width, int16_t height);
	void (*draw_line)(bitmap_data *destination, uint32_t pel, const point2d *p0, const point2d *p1);
	void (*fill_rectangle)(bitmap_data *destination, uint32_t pel, int16_t left, int16_t right, int16_t top, int16_t bottom);
	void (*fill_polygon)(bitmap_data *destination, uint32_t pel, const point2d *vertices, int16_t vertex_count);
	void (*stretch_copy_bitmap)(bitmap_data *destination, bitmap_data *source, const void *source_color_table,
		const rectangle2d *source_rectangle, const rectangle2d *destination_rectangle, uint16_t transparency, bool smooth);
	void (*draw_bitmap)(bitmap_data *bitmap, const rectangle2d *bounds, uint16_t transparency);
	void (*download_control_or_status_bar)(const render_dialog_rasterization *dialog_rasterization, int16_t preallocated_header_index);
};

// Installs the back end (every slot set, else refused with an assertion),
// registers this layer as the renderer's hardware services and installs the
// shapes layer's hardware drawing hooks. None takes the back end and the
// hooks away (the layer then answers "halt").
bool install_hardware_rasterizer(const opengl_backend_procs *procs);

// Set by the OpenGL set-up: shaders are off, so a model's triangles are
// drawn transparent as a whole (read by the model surface builder).
extern bool whole_model_transparent_hack_required;

// ---------------------------------------------------------------- map life and frame buffer
// (initialize_hardware_rasterizer_for_new_map, dispose_..., the mesh
// parameters, the back-buffer clear, render_begin/end_hardware,
// copy_bits_from_render_view_hardware and set_vsync_interval are reached
// through render_services.h once the layer is installed.)

void preload_bitmap_into_cache_hardware(bitmap_data *bitmap);
// The frame-buffer record: x0, y0 at the bounds' corner, their size, flags
// 32, logical_bit_depth -1, encoding 16 (0 and "halt" for another code).
bitmap_data *initialize_render_bitmap_hardware(const rectangle2d *bounds);
void release_render_bitmap_hardware(void);
bitmap_data *get_linear_backbuffer_hardware(const rectangle2d *bounds);
void release_linear_backbuffer_hardware(void);
void update_screen_hardware(void);

// ---------------------------------------------------------------- dialogs

void draw_dialog_hardware(dialog_data *dialog);
void draw_control_or_status_bar_hardware(const render_dialog_rasterization *dialog_rasterization, bool control_bar);
bool rasterize_dialog_hardware(const render_dialog_rasterization *dialog_rasterization, const rectangle2d *fullscreen_bounds);
// Whether the bar pictures went up since the map began (the first hardware frame sends them).
bool hardware_status_bars_downloaded(void);

// ---------------------------------------------------------------- formats and capabilities

bool rasterizer_requires_hardware_format_cache(int16_t rasterizer_code);
// A display device is given by its rasterizer code and extra data (the
// OpenGL device's record for code 4).
bool rasterizer_supports_gamma(int16_t rasterizer_code, const void *device_extra);
bool rasterizer_supports_32bit(int16_t rasterizer_code, const void *device_extra, bool *requires_32bit);
bool rasterizer_supports_fog(int16_t rasterizer_code, const void *device_extra);
bool rasterizer_supports_highres(int16_t rasterizer_code, const void *device_extra);
bool rasterizer_supports_vsync(int16_t rasterizer_code, const void *device_extra);

// ---------------------------------------------------------------- 2D drawing
// (copy_bitmap_hardware, draw_line_hardware, fill_rectangle_hardware,
// fill_polygon_hardware and draw_character_to_hardware_frame_buffer are the
// shapes layer's, hardware_hooks.h.)

void stretch_copy_bitmap_hardware(bitmap_data *destination, bitmap_data *source, const void *source_color_table,
	const rectangle2d *source_rectangle, const rectangle2d *destination_rectangle, uint16_t transparency, bool smooth);
