// opengl_shaders: the render-mode state machine of the OpenGL back end, its
// generated GLSL 1.10 programs, and the one vertex array.
//
// A render mode is a shader mode, a projection mode, a depth mode and a
// blend mode, plus the texture bound on each of four units. The tracker
// below keeps what OpenGL was last told and issues a call only when a
// request differs, so batches of one mode and texture cost no OpenGL calls.
// It is the only place that enables or disables capabilities, binds
// textures or makes a program current.
//
// The eleven shader modes: 0 fixed function, 1 fixed-function multitexture,
// and nine whose programs are generated from a bit description (texture
// count, world scale, vertex colour, depth override, tinting, level-of-
// detail bias; fog lines when the map has fog). Modes 2 and 3 are built at
// each map's rasterizer set-up, 4 to 10 once the map's fog is known; all are
// deleted at map end. The generator is pure text (shader_generate_sources)
// so that its output can be compared without a driver.
//
// State: the tracked state and the programs live for a map (reset at its
// rasterizer set-up); `render_verts` for the run. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "opengl_api.h"

// ---------------------------------------------------------------- the vertex array

struct rendervert_t
{
	int32_t position[4]; // x, y, z (viewer space in world units, or screen pixels), w: 1 or a depth
	float texcoord[4]; // s, t (unit 0), p, q (landscape detail coordinates)
	uint8_t tint_kpqr[4]; // vertex attribute 6, normalized
	uint8_t color[4]; // red, green, blue, alpha; for tinted shaders tint_xyza
};
static_assert(sizeof(rendervert_t) == 40);
static_assert(offsetof(rendervert_t, position) == 0 && offsetof(rendervert_t, texcoord) == 16);
static_assert(offsetof(rendervert_t, tint_kpqr) == 32 && offsetof(rendervert_t, color) == 36);

enum
{
	RENDER_VERTS_COUNT = 24576,
	MAXIMUM_TRIANGLES_PER_BATCH = RENDER_VERTS_COUNT / 3, // 8192
	TINT_ATTRIBUTE_INDEX = 6
};

extern rendervert_t render_verts[RENDER_VERTS_COUNT];

// The tint record: tint_kpqr then tint_xyza, as on a vertex.
struct tint_record
{
	uint8_t kpqr[4];
	uint8_t xyza[4];
};
// The tint of the texture bound last (the scene drawing fills it).
extern tint_record current_tint_shader;

// ---------------------------------------------------------------- shader modes

enum shader_mode : int16_t
{
	_shader_none = 0,
	_shader_fixed_multitexture,
	_shader_basic_color,
	_shader_first_opengl2 = _shader_basic_color,
	_shader_basic_texture,
	_shader_world_texture,
	_shader_sprite,
	_shader_depth,
	_shader_mesh_0,
	_shader_mesh_1,
	_shader_mesh_2,
	_shader_mesh_3,
	NUMBER_OF_SHADER_MODES
};
static_assert(NUMBER_OF_SHADER_MODES == 11);

// Shader state flags.
enum : uint32_t
{
	_texture_0_flag = 1,
	_texture_1_flag = 2,
	_texture_2_flag = 4,
	_texture_3_flag = 8,
	_texture_x_mask = 15,
	_fog_flag = 16,
	_tint_flag = 32
};

struct shader_data
{
	uint32_t texture_count : 3; // textures sampled, 0-4
	uint32_t world_scale : 1; // positions in world units, scaled by 1/512; built once the fog is known
	uint32_t color : 1; // the vertex colour is used
	uint32_t vael_depth : 1; // the depth comes from the position's w
	uint32_t tinting : 1; // the tint record is applied
	uint32_t lod_bias : 1; // texture 0 sampled with "TextureLodBias"
	uint32_t state_flags : 8; // derived at map start
	uint32_t unused : 16;
	GLuint program; // 0: fixed function (or not built)
};
static_assert(sizeof(shader_data) == 8);

extern shader_data shaders[NUMBER_OF_SHADER_MODES];

struct shader_program
{
	GLuint program, vertex_shader, fragment_shader;
};

extern shader_program programs[NUMBER_OF_SHADER_MODES];
extern int32_t program_count;

// (2^texture_count - 1) | fog when world_scale | tint when tinting, for every row.
void derive_shader_state_flags_opengl(void);

// ---------------------------------------------------------------- the generator

enum
{
	MAXIMUM_SHADER_FRAGMENTS = 64,
	SHADER_FRAGMENT_SIZE = 128
};

struct shader_builder
{
	int32_t count;
	char fragments[MAXIMUM_SHADER_FRAGMENTS][SHADER_FRAGMENT_SIZE];
	const char *pointers[MAXIMUM_SHADER_FRAGMENTS];
};

// Formats one fragment into the next slot (cut at 127 characters).
void shader_append(shader_builder *builder, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The fragments of a row's vertex and fragment programs: `fog` says
// whether the map has fog, `lod_bias` is "TextureLodBias".
void shader_generate_sources(const shader_data *data, bool fog, float lod_bias, shader_builder *vertex, shader_builder *fragment);

// Generates, compiles and links the row's program (fog from
// fog_can_be_enabled_opengl, the bias from gl_prefs).
void build_shader(shader_data *data);
// Links; on failure logs the program's and both shaders' info logs. The
// program is kept either way.
void link_program_opengl(GLuint program, GLuint vertex_shader, GLuint fragment_shader);
// Builds the rows with or without world_scale, in mode order.
void build_shaders_opengl(bool world_scale);
// Map end: stops using any program, deletes every program and its shaders.
void delete_shaders_opengl(void);

// ---------------------------------------------------------------- the tracker

enum projection_mode : int16_t
{
	_projection_mode_none = -1,
	_projection_mode_ortho = 0,
	_projection_mode_perspective = 1,
	NUMBER_OF_PROJECTION_MODES = 2
};

enum depth_mode : int16_t
{
	_depth_mode_none = 0,
	_depth_mode_test = 1,
	_depth_mode_write = 2,
	_depth_mode_full = 3
};

enum blend_mode : int16_t
{
	_blend_mode_unset = -1,
	_blend_mode_replace = 0,
	_blend_mode_alpha = 1,
	_blend_mode_premultiplied_alpha = 2
};

struct projection_mode_data
{
	float proj_mat[16]; // column-major, as OpenGL returns it
	float view_mat[16];
	int32_t viewport[4]; // x, y, width, height
	float unproject_y_bias, unproject_y_scale; // perspective only
};

struct opengl_render_state
{
	int16_t current_shader_mode;
	GLint current_program; // -1: unknown
	uint32_t shader_state_flags_opengl;
	GLint current_texture[4]; // the name bound on each unit, 0 none
	int16_t current_texture_unit, current_client_texture_unit;
	GLenum current_matrix_mode;
	int16_t current_projection_mode;
	projection_mode_data projections[NUMBER_OF_PROJECTION_MODES];
	int16_t current_depth_mode;
	int16_t current_blend_mode, current_blend_func;
	bool fog_can_be_enabled_opengl; // the map has fog
	bool use_fixed_function_fog; // fog by GL_FOG: shaders are off
};

extern opengl_render_state opengl_state;

// Binds a texture name on a unit (0-3), or disables the unit with -1.
void bind_texture_unit_opengl(int16_t texture_unit, GLint texture);
// Makes the unit active and binds, before an upload into the texture.
void bind_texture_unit_for_update_opengl(int16_t texture_unit, GLint texture);
void reset_texture_matrix_opengl(void);
void set_shader_mode_opengl(int16_t shader_mode);
void set_render_mode_opengl(int16_t shader, int16_t projection, int16_t depth, int16_t blend);

// The known state of a map's set-up: units 3-0 disabled with their
// coordinate arrays, textures 0, fog off, shader mode 0, program unknown,
// no depth test or writes (depth function LEQUAL), blend function source
// alpha, no blend or projection mode yet.
void reset_render_state_opengl(void);
// Units 3, 2, 1, 0 disabled (each frame before drawing).
void disable_texture_units_opengl(void);
// GL_FOG off (a map without fog) and the fog flag cleared.
void disable_fog_opengl(void);
// The driver workaround some cards need before generating mipmaps.
void enable_texture_2d_for_mipmaps_opengl(void);
// The active unit and client unit (for texture environments and pointers).
void active_texture_unit_opengl(int16_t texture_unit);
void client_texture_unit_opengl(int16_t texture_unit);
// Unit 0's texture matrix (the detail layers' scales).
void load_texture_matrix_opengl(const float matrix[16]);
// The start of a frame: depth writes on (for the clear), the test off, as
// tracked; with no depth buffer nothing.
void reset_frame_depth_state_opengl(void);
void set_color_mask_opengl(bool red, bool green, bool blue, bool alpha);

// ---------------------------------------------------------------- statistics

// What the back end asked and what reached the driver (benchmarks, tests).
struct opengl_statistics
{
	uint64_t state_changes_requested; // binds and mode changes asked of the tracker
	uint64_t state_changes_issued; // the OpenGL calls they cost
	uint64_t draw_calls;
	uint64_t triangles;
	uint64_t texture_binds;
	uint64_t bytes_uploaded;
};
extern opengl_statistics opengl_stats;
void reset_opengl_statistics(void);
// A draw through glDrawArrays, counted.
void draw_arrays_opengl(GLenum mode, int32_t vertex_count);
