// opengl_context: bringing OpenGL up for the hardware renderer, and what
// touches the context outside the drawing of a frame.
//
// - The device probe (query_opengl_devices): a 640 x 480 OpenGL window,
//   version above 1.0, one device "OpenGL" of rasterizer code 4 reported to
//   the shell; none with the power-user setting "ForceSoftware".
// - The settings (SetupOpenGLContext, at every map start): the section
//   "Renderer.OpenGL" of "poweruser.txt" (read once at start by the
//   preferences; a boolean of -1 was not given) resolved against the
//   device's defaults into `gl_prefs`, forced into a consistent combination
//   with a log line per change, then the window, the OpenGL 2.0 entry
//   points (with shaders), the swap interval, pixel store alignment,
//   anisotropy, client storage and the hi-res sprites.
// - The texture cache's three callbacks and the uploads of cached textures,
//   the colour-map texture with its tile and chunk uploads, the clear colour
//   and the read-back of pixels for screenshots.
//
// The window belongs to the shell (opengl_services.h); the context is SDL's.
// SDL 1.2 applies the swap-interval attribute only when a video mode is set:
// the interval asked for after the window exists takes effect with the next
// window.
//
// State: `gl_prefs` and the device record live for the run and are rewritten
// at each map start; the colour-map texture lives for a map. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hardware_rasterizer.h"
#include "opengl_api.h"
#include "texture_cache.h"

struct mesh_region;

// ---------------------------------------------------------------- settings

struct opengl_preferences
{
	uint32_t ClearColor; // 0x00RRGGBB
	int32_t ErasePreviousFrame;
	int32_t ReuseContext;
	float TextureLodBias;
	int32_t UseAppleClientStorage;
	int32_t UseATIGLEnableHack;
	int32_t UseDepthTest;
	int32_t UseMipMaps;
	int32_t UseNPO2Textures;
	int32_t UseShaders;
	int32_t UpdateCMapChunked;
	int32_t UseCMapTiles;
};
static_assert(sizeof(opengl_preferences) == 48);

extern opengl_preferences gl_prefs, gl_prefs_default;

// ---------------------------------------------------------------- module state

extern device_info_opengl opengl_device; // the one device the probe found
extern float max_anisotropy;
extern bool gClientStorageExt;

enum : int16_t
{
	_cmap_texture_mode_16bit = 0,
	_cmap_texture_mode_32bit = 1
};

extern preallocated_texture volatile_cmap_texture_opengl;
extern int16_t volatile_cmap_texture_mode;
extern GLenum volatile_cmap_texture_gl_type;
extern float mesh_texcoord_scale; // a mesh corner's 16-bit texture coordinate into the colour-map texture

// ---------------------------------------------------------------- the device and the window

void query_opengl_devices(void);
bool setup_opengl_context(device_info_opengl *device);
void create_opengl_window(void);
void dispose_opengl_window(void);
void dispose_opengl_context(bool destroy_context);
void my_opengl_shutdown(void);
bool SetupOpenGLContext(void);

// The depth size asked of SDL before the last video mode (0 or 24).
int32_t opengl_requested_depth_size(void);

void platform_set_vsync_interval_opengl(int16_t interval);
// -1 means the preference: 1 with vertical synchronisation, else 0.
void set_vsync_interval_opengl(int16_t interval);
void copy_opengl_world_to_screen(void);

// ---------------------------------------------------------------- textures

uintptr_t new_cached_texture_opengl(void *user_context, bitmap_data *bitmap, cached_texture_data *texture);
uintptr_t update_cached_texture_opengl(void *user_context, bitmap_data *bitmap, cached_texture_data *texture);
void delete_cached_texture_opengl(void *user_context, uintptr_t name);
// The upload shared by both callbacks (the texture bound on unit 0).
void update_cached_texture_pixels(const cached_texture_data *texture);

struct opengl_upload_format
{
	GLint internal_format;
	GLenum format, type;
};
// The upload format of a texture encoding; "halt" and zeros for any other.
opengl_upload_format opengl_texture_upload_format(int16_t encoding);

void initialize_texture_cache_for_new_map_opengl(void);
void dispose_texture_cache_from_old_map_opengl(void);

void initialize_volatile_cmap_texture_opengl(void);
void update_tile_texture_opengl(mesh_region *region);
void update_volatile_cmap_texture_opengl(mesh_region *region);

// ---------------------------------------------------------------- the frame buffer

void set_clear_color_opengl(uint32_t color);
void clear_opengl_backbuffer(void);
// A new 32-bit bitmap of the rectangle read back, row 0 at the top; none
// when no bitmap or no row buffer can be had.
bitmap_data *copy_bits_from_opengl_render_buffer(const rectangle2d *bounds);

// ---------------------------------------------------------------- strings

// GL_VERSION as major x 65536 + minor; 0 without a string or when it does not parse.
uint32_t getOpenGLVersion(void);
void copy_gl_string(char *dst, size_t num, GLenum string_enum);
// `extName` as a whole word of `extString` (false without a string).
bool poorManCheckExtension(const char *extName, const char *extString);

// What the row buffer of a read-back is taken from (tests make it fail).
typedef void *(*opengl_row_buffer_proc)(size_t size);
void opengl_set_row_buffer_allocator(opengl_row_buffer_proc allocator);
