// opengl_context: see opengl_context.h.

#include "opengl_context.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "collections.h"
#include "errors.h"
#include "hardware_hooks.h"
#include "landscape_maps.h"
#include "mesh_region.h"
#include "opengl_services.h"
#include "opengl_shaders.h"
#include "preferences.h"
#include "render_services.h"

#ifndef GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT
#define GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT 0x84FF
#endif
#ifndef GL_TEXTURE_MAX_ANISOTROPY_EXT
#define GL_TEXTURE_MAX_ANISOTROPY_EXT 0x84FE
#endif

// Both are rewritten by SetupOpenGLContext; until its first call all fields are zero.
opengl_preferences gl_prefs, gl_prefs_default;
// Filled by query_opengl_devices once its window and version check succeed; a probe that fails
// leaves the record as it was.
device_info_opengl opengl_device;
// Read from the driver during SetupOpenGLContext when the preference and the extension are both
// there, then applied to textures flagged as anisotropic.
float max_anisotropy = 0;
bool gClientStorageExt = false;
preallocated_texture volatile_cmap_texture_opengl;
// This mode, the GL type below and the encoding of the colour-map texture describe one texel
// layout. initialize_volatile_cmap_texture_opengl sets them together; changing one alone would
// make the tile and chunk uploads misread their texels.
int16_t volatile_cmap_texture_mode = _cmap_texture_mode_32bit;
GLenum volatile_cmap_texture_gl_type = GL_UNSIGNED_INT_8_8_8_8_REV;
float mesh_texcoord_scale = 1.0f / 64;

namespace
{

struct opengl_context_globals_data
{
	// Shadow of GL's clear colour, so that set_clear_color_opengl can skip a repeated value. The
	// start value 0 agrees with the black that a new context clears to.
	uint32_t last_clear_color = 0;
	bool first_time = true;
	int32_t requested_depth_size = 0;
	bool anisotropy_available = false; // the driver has the extension (queried at set-up)
	// The block it returns is released with dispose_pointer, so a replacement allocator must
	// return memory which that function accepts.
	opengl_row_buffer_proc row_buffer = new_pointer;
	// A scratch of 128 x 128 texels of 4 bytes for tile and chunk uploads.
	uint32_t upload_buffer[PAGE_TEXELS * PAGE_TEXELS];
} opengl_context_globals;

void ensure_sdl_video(void)
{
	// SDL keeps the GL attributes in its video subsystem, so that has to be up before the first
	// one is set.
	if (!SDL_WasInit(SDL_INIT_VIDEO)) SDL_InitSubSystem(SDL_INIT_VIDEO);
}

// Set before every video mode; the depth size follows "UseDepthTest" as
// last read (all zero before the first map, so the probe asks for none).
void set_sdl_attributes(void)
{
	ensure_sdl_video();
	SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1);
	SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
	// Remembered as well as requested, so that opengl_requested_depth_size can tell what was asked
	// for; the driver may grant a different size.
	opengl_context_globals.requested_depth_size = gl_prefs.UseDepthTest ? 24 : 0;
	SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, opengl_context_globals.requested_depth_size);
}

// A power-user boolean: -1 was not given and takes the default.
int32_t resolved(int32_t given, int32_t default_value)
{
	// An explicit 0 survives: resolved(0, 1) is 0, while resolved(-1, 1) is 1.
	return given == -1 ? default_value : given;
}

// Switches a setting off and logs why, so that each forced change leaves a line in the log.
void force(int32_t &setting, const char *line)
{
	setting = 0;
	log_message(nullptr, 0, "%s", line);
}

bool extension_present(const char *name)
{
	// The extension string can be had only while a context is current, so this must come after the
	// window is made.
	return poorManCheckExtension(name, reinterpret_cast<const char *>(gl.GetString(GL_EXTENSIONS)));
}

} // namespace

// ---------------------------------------------------------------- the device and the window

void query_opengl_devices(void)
{
	if (poweruser_renderer.force_software == 1)
	{
		log_message(nullptr, 0, "OpenGL: ForceSoftware=1; no OpenGL device is offered");
		return;
	}
	set_sdl_attributes();
	// A real window is needed even for the probe: GL answers the version, renderer and vendor
	// queries only with a current context.
	if (!opengl_create_sdl_window(640, 480, SDL_OPENGL)) return;
	const uint32_t version = getOpenGLVersion();
	// Version 1.0 packs to 0x10000 and is refused, 1.1 packs to 0x10001 and passes. A version
	// string that did not parse gives 0 and is refused too.
	if (version <= 0x10000) return;
	// Clearing also leaves an empty string where copy_gl_string finds no text and writes nothing.
	memset(&opengl_device, 0, sizeof(opengl_device));
	copy_gl_string(opengl_device.renderer, sizeof(opengl_device.renderer), GL_RENDERER);
	copy_gl_string(opengl_device.vendor, sizeof(opengl_device.vendor), GL_VENDOR);
	opengl_device.opengl_version = version;
	opengl_device.opengl2_device = version >= 0x20000;
	opengl_display_device_query_and_report_modes(_rasterizer_opengl, "OpenGL", &opengl_device);
}

bool setup_opengl_context(device_info_opengl *)
{
	// SDL reads the attributes when it sets the video mode, so they go in before the window is
	// made. By now gl_prefs must hold its final UseDepthTest.
	set_sdl_attributes();
	rectangle2d bounds;
	render_get_active_screen_bounds(&bounds);
	const int16_t width = int16_t(bounds.right - bounds.left), height = int16_t(bounds.bottom - bounds.top);
	const uint32_t flags = (opengl_screen_preference_flags() & _opengl_screen_pref_windowed_flag) ? SDL_OPENGL : SDL_OPENGL | SDL_FULLSCREEN;
	bool made = opengl_create_sdl_window(width, height, flags);
	if (made && gl_prefs.UseDepthTest)
	{
		// SDL keeps the context of an OpenGL window it already has (the
		// device probe's, made without a depth buffer): a window without
		// OpenGL in between makes it take the depth buffer asked for.
		GLint depth_bits = 0;
		// Asks the context itself what it got, as the requested depth size says nothing about a
		// context that SDL kept.
		gl.GetIntegerv(GL_DEPTH_BITS, &depth_bits);
		if (depth_bits <= 0)
		{
			// Same size and screen mode, with just the OpenGL bit removed; the attributes are then
			// set again before the second OpenGL window is made.
			opengl_create_sdl_window(width, height, flags & ~uint32_t(SDL_OPENGL));
			set_sdl_attributes();
			made = opengl_create_sdl_window(width, height, flags);
		}
	}
	// After a retry this is the result of the second OpenGL window, so a failure there is reported
	// as well.
	if (made) return true;
	log_message(nullptr, 0, "SDL_SetVideoMode() failed: %s", SDL_GetError());
	return false;
}

// The window is the shell's; the context comes and goes with it.
void create_opengl_window(void) {}
void dispose_opengl_window(void) {}
void dispose_opengl_context(bool) {}

// Gives atexit a function without parameters.
void my_opengl_shutdown(void)
{
	dispose_opengl_context(true);
}

int32_t opengl_requested_depth_size(void)
{
	return opengl_context_globals.requested_depth_size;
}

bool SetupOpenGLContext(void)
{
	device_info_opengl *device = opengl_active_device();
	// Without an active device this is 0, and the defaults then leave shaders, mipmaps and the
	// other settings that need OpenGL 2.0 off.
	const int32_t opengl2 = device && device->opengl2_device ? 1 : 0;

	// The device's defaults, then the settings as given.
	gl_prefs_default = opengl_preferences{0, 0, 1, -0.5f, 1, 0, 1, opengl2, opengl2, opengl2, 1, opengl2};
	const poweruser_renderer_opengl_values &given = poweruser_renderer_opengl;
	// The clear colour and, below, the LOD bias are taken as given; -1 has no special meaning for
	// them.
	gl_prefs.ClearColor = uint32_t(given.clear_color);
	gl_prefs.ErasePreviousFrame = resolved(given.erase_previous_frame, gl_prefs_default.ErasePreviousFrame);
	gl_prefs.ReuseContext = resolved(given.reuse_context, gl_prefs_default.ReuseContext);
	gl_prefs.TextureLodBias = given.texture_lod_bias;
	gl_prefs.UseAppleClientStorage = resolved(given.use_apple_client_storage, gl_prefs_default.UseAppleClientStorage);
	gl_prefs.UseATIGLEnableHack = resolved(given.use_ati_gl_enable_hack, gl_prefs_default.UseATIGLEnableHack);
	gl_prefs.UseDepthTest = resolved(given.use_depth_test, gl_prefs_default.UseDepthTest);
	gl_prefs.UseMipMaps = resolved(given.use_mip_maps, gl_prefs_default.UseMipMaps);
	gl_prefs.UseNPO2Textures = resolved(given.use_npo2_textures, gl_prefs_default.UseNPO2Textures);
	gl_prefs.UseShaders = resolved(given.use_shaders, gl_prefs_default.UseShaders);
	gl_prefs.UpdateCMapChunked = resolved(given.update_cmap_chunked, gl_prefs_default.UpdateCMapChunked);
	gl_prefs.UseCMapTiles = resolved(given.use_cmap_tiles, gl_prefs_default.UseCMapTiles);

	// Overrides whatever was given, so the atexit registration below depends on first_time alone.
	gl_prefs.ReuseContext = 1;
	// The order of these checks matters, because a later one reads what an earlier one may have
	// cleared. With UseDepthTest=0 on an OpenGL 2.0 device, UseShaders is cleared first and
	// UseMipMaps then falls with it, giving two log lines. Testing the mipmaps first would leave
	// them on without shaders.
	if (gl_prefs.UseShaders && !opengl2)
		force(gl_prefs.UseShaders, "OpenGL: Forcing UseShaders=0 because the device does not support OpenGL 2.0");
	if (gl_prefs.UseShaders && !gl_prefs.UseDepthTest) force(gl_prefs.UseShaders, "OpenGL: Forcing UseShaders=0 because UseDepthTest=0");
	if (gl_prefs.UseMipMaps && !gl_prefs.UseShaders) force(gl_prefs.UseMipMaps, "OpenGL: Forcing UseMipMaps=0 because UseShaders=0");
	// Tiles are uploaded piece by piece into an empty texture, so they cannot go with a colour map
	// that is re-uploaded whole.
	if (gl_prefs.UseCMapTiles && !gl_prefs.UpdateCMapChunked)
		force(gl_prefs.UseCMapTiles, "OpenGL: Forcing UseCMapTiles=0 because UpdateCMapChunked=0");

	if (gl_prefs.ReuseContext && opengl_context_globals.first_time)
	{
		// atexit adds the handler again on each call, and this function runs at every map start;
		// first_time keeps it to one registration.
		atexit(my_opengl_shutdown);
		opengl_context_globals.first_time = false;
	}

	create_opengl_window();
	// The gl calls below need the context made here. On failure the function returns false with
	// gl_prefs already rewritten.
	if (!setup_opengl_context(device))
	{
		dispose_opengl_window();
		return false;
	}

	// The 2.0 entry points of this context, or none without shaders (then
	// GLU builds the mipmaps that are asked for).
	gl.AttachShader = nullptr, gl.CompileShader = nullptr, gl.CreateProgram = nullptr, gl.DeleteProgram = nullptr;
	// Null marks an entry point as absent, and the mipmap code tests for it. Clearing them first
	// keeps a pointer fetched for an earlier context from being used in this one.
	gl.CreateShader = nullptr, gl.DeleteShader = nullptr, gl.GetProgramInfoLog = nullptr, gl.GetProgramiv = nullptr;
	gl.GetShaderInfoLog = nullptr, gl.GetUniformLocation = nullptr, gl.LinkProgram = nullptr, gl.ShaderSource = nullptr;
	gl.Uniform1i = nullptr, gl.UseProgram = nullptr, gl.BindAttribLocation = nullptr, gl.EnableVertexAttribArray = nullptr;
	gl.DisableVertexAttribArray = nullptr, gl.VertexAttribPointer = nullptr, gl.GenerateMipmap = nullptr;
	if (gl_prefs.UseShaders) fetch_opengl2_entry_points();
	// This can be checked only after the fetch, since it depends on what the driver really exports
	// and not on the reported version.
	if (gl_prefs.UseMipMaps && !gl.GenerateMipmap)
		force(gl_prefs.UseMipMaps, "OpenGL: Forcing UseMipMaps=0 because glGenerateMipmap[EXT] was not found.");

	const uint16_t screen_flags = opengl_screen_preference_flags();
	platform_set_vsync_interval_opengl((screen_flags & _opengl_screen_pref_vsync_enabled_flag) ? 1 : 0);
	// GL assumes rows padded to 4 bytes by default. A 24-bit row of 5 texels takes 15 bytes, but
	// GL would step 16 and skew the picture; an alignment of 1 reads tightly packed rows as they
	// are.
	gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
	gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
	// Anisotropy asked for without the extension is left alone.
	opengl_context_globals.anisotropy_available = extension_present("GL_EXT_texture_filter_anisotropic");
	if ((screen_flags & _opengl_screen_pref_anisotropic_filtering_flag) && opengl_context_globals.anisotropy_available)
		gl.GetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max_anisotropy);
	// Needs both the setting and the extension; the texture cache is told to use client storage on
	// the strength of this flag.
	gClientStorageExt = gl_prefs.UseAppleClientStorage && extension_present("GL_APPLE_client_storage");

	log_message(nullptr, 0,
		"OpenGL: initialized with ErasePreviousFrame=%d, UseAppleClientStorage=%d, UseATIGLEnableHack=%d, UseDepthTest=%d, "
		"UseMipMaps=%d, UseNPO2Textures=%d, UseShaders=%d, UpdateCMapChunked=%d, UseCMapTiles=%d",
		gl_prefs.ErasePreviousFrame, gl_prefs.UseAppleClientStorage, gl_prefs.UseATIGLEnableHack, gl_prefs.UseDepthTest,
		gl_prefs.UseMipMaps, gl_prefs.UseNPO2Textures, gl_prefs.UseShaders, gl_prefs.UpdateCMapChunked, gl_prefs.UseCMapTiles);

	// One missing setting of the three is enough to call perma_disable_highres_sprites. The line
	// is logged only if that call returns true.
	if (!(gl_prefs.UseShaders && gl_prefs.UseMipMaps && gl_prefs.UseNPO2Textures) && perma_disable_highres_sprites())
	{
		log_message(nullptr, 0,
			"OpenGL: Forcing HiRes sprites off. UseShaders=1, UseMipMaps=1 and UseNPO2Textures=1 are required for HiRes sprites.");
	}
	return true;
}

// SDL 1.2 takes the swap interval into account only when it sets a video
// mode: an interval asked for here applies from the next window on.
void platform_set_vsync_interval_opengl(int16_t interval)
{
	SDL_GL_SetAttribute(SDL_GL_SWAP_CONTROL, interval);
}

void set_vsync_interval_opengl(int16_t interval)
{
	if (interval == -1) interval = (opengl_screen_preference_flags() & _opengl_screen_pref_vsync_enabled_flag) ? 1 : 0;
	platform_set_vsync_interval_opengl(interval);
}

void copy_opengl_world_to_screen(void)
{
	SDL_GL_SwapBuffers();
}

// ---------------------------------------------------------------- textures

opengl_upload_format opengl_texture_upload_format(int16_t encoding)
{
	switch (encoding)
	{
	// With GL_BGRA and a _REV type, GL reads each texel as one native word with blue in the lowest
	// bits. The xrgb encodings share the transfer format of their argb partners, but their
	// internal format stores no alpha, so the unused top bits do not matter.
	case _16bit_xrgb_1555_texture_encoding: return {GL_RGB5, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV};
	case _16bit_argb_1555_texture_encoding: return {0x8057, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV};
	case _16bit_argb_4444_texture_encoding: return {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV};
	case _32bit_xrgb_8888_texture_encoding: return {GL_RGB8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV};
	case _32bit_argb_8888_texture_encoding: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV};
	// Plain bytes in the order red, green, blue, so here the format is GL_RGB and not GL_BGRA.
	case _24bit_rgb_888_texture_encoding: return {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE};
	default: vhalt(); return {0, 0, 0};
	}
}

void update_cached_texture_pixels(const cached_texture_data *texture)
{
	const opengl_upload_format upload = opengl_texture_upload_format(texture->encoding);
	// Counts the bitmap's own size, not the padded texture: 100 x 60 texels of 4 bytes add 24000.
	// A negative byte depth counts as 0, as it would otherwise wrap to a huge unsigned number.
	if (texture->pixels)
		opengl_stats.bytes_uploaded += uint64_t(texture->adjusted_width) * texture->adjusted_height * uint64_t(std::max<int16_t>(get_encoding_byte_depth(texture->encoding), 0));
	// For bitmaps whose rows in memory are longer than the part uploaded; the length is in texels,
	// and 0 means that rows are as long as the upload is wide.
	if (texture->row_pixels) gl.PixelStorei(GL_UNPACK_ROW_LENGTH, texture->row_pixels);
	const bool mipmaps = (texture->flags & _texture_mipmaps_flag) != 0;
	// Without glGenerateMipmap, GLU builds the whole chain from the pixels. A texture without
	// pixels has nothing to build from and takes the other branch, which merely reserves storage.
	if (mipmaps && !gl.GenerateMipmap && texture->pixels)
	{
		vassert(texture->encoding == _24bit_rgb_888_texture_encoding, "texture->encoding == _24bit_rgb_888_texture_encoding");
		gl.Build2DMipmaps(GL_TEXTURE_2D, upload.internal_format, texture->adjusted_width, texture->adjusted_height, upload.format,
			upload.type, texture->pixels);
	}
	else
	{
		// A 100 x 60 bitmap in a 128 x 64 texture fails this test: the full size is first reserved
		// without data, then the bitmap is written at texel 0, 0. The rest of the texture stays
		// undefined.
		if (texture->hardware_width == texture->adjusted_width && texture->hardware_height == texture->adjusted_height)
		{
			gl.TexImage2D(GL_TEXTURE_2D, 0, upload.internal_format, texture->adjusted_width, texture->adjusted_height, 0, upload.format,
				upload.type, texture->pixels);
		}
		else
		{
			// A power-of-two texture holds the bitmap at its corner.
			gl.TexImage2D(GL_TEXTURE_2D, 0, upload.internal_format, texture->hardware_width, texture->hardware_height, 0, upload.format,
				upload.type, nullptr);
			if (texture->pixels)
				gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texture->adjusted_width, texture->adjusted_height, upload.format, upload.type,
					texture->pixels);
		}
		// Must follow the upload of level 0, from which the smaller levels are computed.
		if (mipmaps && gl.GenerateMipmap)
		{
			// Some ATI drivers build the mipmaps only while GL_TEXTURE_2D is enabled.
			if (gl_prefs.UseATIGLEnableHack) enable_texture_2d_for_mipmaps_opengl();
			gl.GenerateMipmap(GL_TEXTURE_2D);
		}
	}
	// The row length is state of the context, not of the texture. Left set, it would skew later
	// uploads from tightly packed buffers such as the tile and chunk scratch.
	if (texture->row_pixels) gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

uintptr_t new_cached_texture_opengl(void *, bitmap_data *, cached_texture_data *texture)
{
	GLuint name = 0;
	gl.GenTextures(1, &name);
	// GL does not hand out 0 as a texture name, so 0 can stand for failure; the colour-map updates
	// also take a user_data of 0 to mean that there is no texture.
	if (!name) return 0;
	bind_texture_unit_for_update_opengl(0, GLint(name));
	// If both flags are set, repeat wins over clamping to the border.
	const GLint wrap = (texture->flags & _texture_repeat_flag) ? GL_REPEAT
		: (texture->flags & _texture_clamp_to_border_flag)     ? GL_CLAMP_TO_BORDER
															   : GL_CLAMP_TO_EDGE;
	gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
	gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
	gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
	// The filter follows the same flag as the upload. A mipmap filter on a texture that lacks its
	// smaller levels would make it incomplete, and GL would not sample it properly.
	gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (texture->flags & _texture_mipmaps_flag) ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
	if ((texture->flags & _texture_anisotropic_flag) && (opengl_screen_preference_flags() & _opengl_screen_pref_anisotropic_filtering_flag) &&
		opengl_context_globals.anisotropy_available)
	{
		gl.TexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, max_anisotropy);
	}
	update_cached_texture_pixels(texture);
	return name;
}

// Replaces the pixels under the same name. Wrap modes and filters belong to the texture object, so
// those set by new_cached_texture_opengl still hold.
uintptr_t update_cached_texture_opengl(void *, bitmap_data *, cached_texture_data *texture)
{
	bind_texture_unit_for_update_opengl(0, GLint(texture->user_data));
	update_cached_texture_pixels(texture);
	return texture->user_data;
}

void delete_cached_texture_opengl(void *, uintptr_t name)
{
	const GLuint texture = GLuint(name);
	gl.DeleteTextures(1, &texture);
	// OpenGL unbinds a deleted texture, and may hand its name out again.
	for (GLint &bound : opengl_state.current_texture)
		if (bound == GLint(texture)) bound = 0;
}

void initialize_texture_cache_for_new_map_opengl(void)
{
	int16_t bit_depth = 0;
	get_shapes_bit_depth_and_encoding_hardware(&bit_depth, nullptr);
	// The cache size is given in units of 1048576 bytes: 64 becomes 67108864. The cast comes
	// before the shift so that 4096 and more do not overflow 32 bits.
	initialize_texture_cache_for_new_map(nullptr, bit_depth == 32, gl_prefs.UseNPO2Textures != 0,
		gl_prefs.UseAppleClientStorage && gClientStorageExt, uint64_t(opengl_texture_cache_size()) << 20, new_cached_texture_opengl,
		update_cached_texture_opengl, delete_cached_texture_opengl);
}

void dispose_texture_cache_from_old_map_opengl(void)
{
	dispose_texture_cache_from_old_map();
}

void initialize_volatile_cmap_texture_opengl(void)
{
	const bool texels_32 = (opengl_screen_preference_flags() & _opengl_screen_pref_32bit_flag) != 0;
	volatile_cmap_texture_mode = texels_32 ? _cmap_texture_mode_32bit : _cmap_texture_mode_16bit;
	volatile_cmap_texture_gl_type = texels_32 ? GL_UNSIGNED_INT_8_8_8_8_REV : GL_UNSIGNED_SHORT_1_5_5_5_REV;
	const int16_t encoding = texels_32 ? _32bit_xrgb_8888_texture_encoding : _16bit_xrgb_1555_texture_encoding;
	// Selects one of three set-ups: an atlas filled tile by tile, a map filled in chunks, or a map
	// kept in memory and uploaded whole. The first two start as empty textures.
	const bool tiles = get_global_maps_mode() == _maps_mode_tiles;
	const int16_t size = tiles ? TILE_ATLAS_TEXELS : VOLATILE_MAP_WIDTH;
	if (!tiles && !gl_prefs.UpdateCMapChunked)
	{
		// Re-uploaded whole from pixels of its own.
		bitmap_data *bitmap = new_bitmap(size, size, 0, encoding, 0);
		// Chunks are built into this bitmap a few at a time, so without clearing, the first whole
		// upload would send uninitialised memory for the places not yet built.
		if (bitmap) memset(bitmap->row_addresses[0], 0, size_t(bitmap->bytes_per_row) * size_t(size));
		initialize_preallocated_texture(&volatile_cmap_texture_opengl, bitmap, _bitmap_ownership_by_api, nullptr, _texture_anisotropic_flag);
	}
	else
	{
		// Made empty; pieces are uploaded into it.
		bitmap_data record;
		// The record lives on the stack and has no pixels; it merely carries size and encoding,
		// hence the ephemeral ownership.
		initialize_bitmap_data_lite(&record, nullptr, size, size, 0, encoding);
		initialize_preallocated_texture(&volatile_cmap_texture_opengl, &record, _bitmap_ownership_ephemeral, nullptr,
			_texture_anisotropic_flag);
	}
	// Has to match the set-up chosen above: a mesh coordinate of 32 becomes 0.5 in the volatile
	// map, but 0.125 in the tile atlas.
	mesh_texcoord_scale = tiles ? 1.0f / 256 : 1.0f / 64;
}

void update_tile_texture_opengl(mesh_region *region)
{
	if (!region || !volatile_cmap_texture_opengl.user_data) return;
	bind_texture_unit_for_update_opengl(0, GLint(volatile_cmap_texture_opengl.user_data));
	int32_t tile_count = 0;
	mesh_tile *tiles = get_mesh_tiles(&tile_count);
	for (int16_t i = 0; i < region->dirty_tile_list_size; ++i)
	{
		const int32_t index = region->dirty_tile_list[i];
		// An index outside the tile array is skipped, and so is every entry if there are no tiles.
		if (!tiles || index < 0 || index >= tile_count) continue;
		const mesh_tile &tile = tiles[index];
		// The scratch is packed with a row stride of PAGE_TEXELS, which the upload below relies on
		// because it sets no row length. 16-bit texels fill half of the buffer.
		build_mesh_tile_texture(&tile, opengl_context_globals.upload_buffer, PAGE_TEXELS, volatile_cmap_texture_mode);
		gl.TexSubImage2D(GL_TEXTURE_2D, 0, tile.page_x, tile.page_y, PAGE_TEXELS, PAGE_TEXELS, GL_BGRA, volatile_cmap_texture_gl_type,
			opengl_context_globals.upload_buffer);
		// With 128 x 128 texels this is 65536 bytes in 32-bit mode and 32768 in 16-bit mode.
		opengl_stats.bytes_uploaded += uint64_t(PAGE_TEXELS) * PAGE_TEXELS * (volatile_cmap_texture_mode == _cmap_texture_mode_32bit ? 4 : 2);
	}
}

void update_volatile_cmap_texture_opengl(mesh_region *region)
{
	if (!region || !volatile_cmap_texture_opengl.user_data) return;
	bind_texture_unit_for_update_opengl(0, GLint(volatile_cmap_texture_opengl.user_data));
	constexpr int32_t piece = VOLATILE_MAP_WIDTH / 8; // 64 texels
	bitmap_data *own = volatile_cmap_texture_opengl.bitmap;
	for (int16_t i = 0; i < region->volatile_chunk_coverage_list_size; ++i)
	{
		// The chunk number is row times 8 plus column: 19 is column 3, row 2, so x0 = 192 and y0 =
		// 128. Entries have to lie in 0 to 63, as larger ones would fall below the map.
		const uint8_t c = region->volatile_chunk_coverage_list[i];
		const int32_t x0 = (c % 8) * piece, y0 = (c / 8) * piece;
		if (gl_prefs.UpdateCMapChunked)
		{
			// Built at the corner of the scratch with a stride of one piece; x0 and y0 here select
			// the part of the map, and the upload puts it in the same place in the texture.
			build_volatile_chunk_texture(opengl_context_globals.upload_buffer, 0, 0, piece, x0, y0, volatile_cmap_texture_mode);
			gl.TexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, piece, piece, GL_BGRA, volatile_cmap_texture_gl_type, opengl_context_globals.upload_buffer);
			opengl_stats.bytes_uploaded += uint64_t(piece) * piece * (volatile_cmap_texture_mode == _cmap_texture_mode_32bit ? 4 : 2);
		}
		else if (own)
		{
			// Built directly in its place in the full-size bitmap, so the stride is the whole map
			// width. Nothing reaches GL until the single update after the loop.
			build_volatile_chunk_texture(own->row_addresses[0], x0, y0, VOLATILE_MAP_WIDTH, x0, y0, volatile_cmap_texture_mode);
		}
	}
	if (!gl_prefs.UpdateCMapChunked) update_preallocated_texture(&volatile_cmap_texture_opengl, true);
}

// ---------------------------------------------------------------- the frame buffer

void set_clear_color_opengl(uint32_t color)
{
	// The whole 32-bit value is compared, though the top byte does not affect the colour set
	// below.
	if (color == opengl_context_globals.last_clear_color) return;
	// 0x00FF8000 gives red 1, green 128/255 (about 0.502) and blue 0; alpha is 0 for any colour.
	gl.ClearColor(float((color >> 16) & 0xFF) / 255, float((color >> 8) & 0xFF) / 255, float(color & 0xFF) / 255, 0);
	opengl_context_globals.last_clear_color = color;
}

void clear_opengl_backbuffer(void)
{
	// Clears to black, whatever colour was set before. The depth buffer goes with it, or depths
	// left from the previous frame would hide new geometry.
	if (opengl_context_globals.last_clear_color != 0) set_clear_color_opengl(0);
	gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void opengl_set_row_buffer_allocator(opengl_row_buffer_proc allocator)
{
	// Passing null restores the default allocator.
	opengl_context_globals.row_buffer = allocator ? allocator : new_pointer;
}

bitmap_data *copy_bits_from_opengl_render_buffer(const rectangle2d *bounds)
{
	const int16_t width = int16_t(bounds->right - bounds->left), height = int16_t(bounds->bottom - bounds->top);
	bitmap_data *bitmap = new_bitmap(width, height, 0, _32bit_encoding, 0);
	if (!bitmap) return nullptr;
	// Taken before the pixels are read, so that a failure costs no read-back and leaves just the
	// bitmap to release.
	uint8_t *row = static_cast<uint8_t *>(opengl_context_globals.row_buffer(size_t(bitmap->bytes_per_row)));
	if (!row)
	{
		// Never a bitmap of pixels no one read.
		dispose_pointer(bitmap);
		return nullptr;
	}
	rectangle2d screen;
	render_get_active_screen_bounds(&screen);
	// GL counts y from the bottom edge. On a screen 480 high, a rectangle from top 100 to bottom
	// 300 starts at y = 180. With pack alignment 1 and no row length set, the bitmap's rows must
	// be exactly width x 4 bytes.
	gl.ReadPixels(bounds->left, (screen.bottom - screen.top) - bounds->bottom, width, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
		bitmap->row_addresses[0]);
	// OpenGL's rows run from the bottom.
	const size_t bytes = size_t(bitmap->bytes_per_row);
	// Swaps rows from the outside in. With a height of 5, rows 0 and 4 and rows 1 and 3 change
	// places, while the middle row stays.
	for (int32_t i = 0; i < height / 2; ++i)
	{
		uint8_t *top = bitmap->row_addresses[i], *bottom = bitmap->row_addresses[height - 1 - i];
		memcpy(row, top, bytes);
		memcpy(top, bottom, bytes);
		memcpy(bottom, row, bytes);
	}
	// The scratch row ends here; the bitmap passes to the caller, who has to release it.
	dispose_pointer(row);
	return bitmap;
}

// ---------------------------------------------------------------- strings

uint32_t getOpenGLVersion(void)
{
	const char *version = reinterpret_cast<const char *>(gl.GetString(GL_VERSION));
	int major = 0, minor = 0;
	// The null test comes first, as sscanf must not see a null string. "2.1.0 Mesa" yields 2 and 1
	// and packs to 0x20001. Text before the number makes the parse fail, and the limits keep each
	// part within its own bits.
	if (!version || sscanf(version, "%d.%d", &major, &minor) != 2 || major < 0 || minor < 0 || major > 0x7FFF || minor > 0xFFFF) return 0;
	return uint32_t(major) << 16 | uint32_t(minor);
}

void copy_gl_string(char *dst, size_t num, GLenum string_enum)
{
	const char *text = reinterpret_cast<const char *>(gl.GetString(string_enum));
	// Without a string dst is left untouched, so the caller must have initialised it. Longer text
	// is cut to num - 1 characters and terminated.
	if (text) strlcpy(dst, text, num);
}

bool poorManCheckExtension(const char *extName, const char *extString)
{
	vael_assert(extName);
	vael_assert(extString);
	// An empty name is refused because strstr would find it at any position.
	if (!extName || !extString || !*extName) return false;
	const size_t length = strlen(extName);
	// One hit inside a longer name does not end the search. For "GL_EXT_texture" in
	// "GL_EXT_texture3D GL_EXT_texture" the first hit is followed by '3' and rejected; the second
	// ends the string and counts.
	for (const char *at = strstr(extString, extName); at; at = strstr(at + 1, extName))
	{
		// The test for the start of the string comes first, so at[-1] is not read before its
		// beginning.
		const bool starts = at == extString || at[-1] == ' ';
		const bool ends = at[length] == ' ' || at[length] == 0;
		if (starts && ends) return true;
	}
	return false;
}
