// render: the spine of one frame of the three-dimensional view.
//
// Owns the view's derived data (update_view_data), the frame's stages in
// their fixed order (render_scene: the mesh region, the surface list,
// build_scene, the depth sort and categories, rasterize_scene), the frame's
// surface list (add_surface_to_surface_list), the pre-render hooks that add
// surfaces ahead of the world, the last rendered view and surface list (for
// picking and the selection), screenshots, and the small visibility and
// transform questions the surface builders ask.
//
// The world reaches the renderer only through src/world/services_renderer.h;
// render_registration.cpp registers this module's procedures there
// (register_renderer_with_world), so the world's names (initialize_render,
// last_render_view, cell_region_visibility_test, ...) are the public entry
// points and the procedures below with a `renderer_` prefix are what they
// call.
//
// State (`render_globals`, in the .cpp): lives for the run; `last_view` is a
// copy that outlives frames and maps, `last_surface_list` points into the
// render memory pool and is valid until the next frame resets it.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "mesh_region.h"
#include "rasterizer_codes.h"
#include "render_surfaces.h"

// ---------------------------------------------------------------- rasterizer codes

// The codes are in rasterizer_codes.h (shared with the shapes layer).
// The code's four-character id ('soft', 'd3d'+0, 'rave', '3dfx', 'ogl'+0,
// 'dx11'), -1 for any other code.
int32_t rasterizer_code_to_id(int16_t code);

// Codes 4 and 5 draw landscape triangles unclipped.
inline bool rasterizer_code_is_hardware_view(int16_t code)
{
	return code == _rasterizer_opengl || code == _rasterizer_dx11;
}

// ---------------------------------------------------------------- life

// Once at start: the pool, the globals, the scene (volatile maps, the flag
// ranges' post effect), the rasterizer and the local sprites.
void initialize_renderer(void);
// Per map; false (renderer not initialised) fails the map start.
bool initialize_renderer_for_new_map(void);
void dispose_renderer_from_old_map(void);
bool renderer_initialized(void);

// ---------------------------------------------------------------- the frame

void render_scene(view_data *view);
void update_view_data(view_data *view);
void build_scene(view_data *view, render_surface_list *surfaces);
render_surface_list *new_surface_list(render_surface_list *list);
// Clips the surface (unless the view is a hardware view and it is a mesh
// triangle) and, when it survives, appends it with its depth key.
void add_surface_to_surface_list(view_data *view, render_surface *surface);

// The last view passed through update_view_data (none before the first),
// and the last frame's surface list (valid until the next frame).
const view_data *renderer_last_view(void);
render_surface_list *renderer_last_surface_list(void);

enum
{
	MAXIMUM_NUMBER_OF_REGISTERED_PRE_EFFECTS = 2,
	PARTICLE_SYSTEM_PRERENDER_PRIORITY = -2 // registered by the renderer at start
};

// Called for every frame before the world's surfaces; the priority becomes
// the depth key of the surfaces it adds (-1 the interface's overlays, -2
// the particle systems: nearest of all).
typedef void (*prerender_effect_proc)(view_data *view, mesh_region *region, render_surface_list *surfaces);
int32_t register_prerender_effect(int32_t priority, prerender_effect_proc procedure);

// The stages build_scene calls, in its order. Each takes the view (its
// region and main surface list are set). The later stages' own modules set
// their rows at start; a row left none is skipped. Tests put stubs here.
typedef void (*render_scene_stage_proc)(view_data *view);
enum
{
	_scene_stage_prepare_tile_cache, // tile mode only
	_scene_stage_media_local_projectile_effects,
	_scene_stage_particle_system_splashes,
	_scene_stage_mesh_effects,
	_scene_stage_lightning,
	_scene_stage_connectors,
	_scene_stage_local_projectiles,
	_scene_stage_mirror_groups, // only on a mesh that can catch fire
	_scene_stage_objects, // unless objects are omitted
	_scene_stage_models, // unless models are omitted
	_scene_stage_update_maps,
	_scene_stage_mesh,
	NUMBER_OF_SCENE_STAGES
};
// Returns the stage's previous procedure.
render_scene_stage_proc set_render_scene_stage(int16_t stage, render_scene_stage_proc procedure);

// The frame's region builder (build_mesh_region unless replaced); returns
// the previous one.
typedef mesh_region *(*render_mesh_region_proc)(view_data *view);
render_mesh_region_proc set_render_mesh_region_builder(render_mesh_region_proc procedure);

// ---------------------------------------------------------------- questions of the builders

// Whether the point's cell lies in a row of the region and in its span
// (inclusive).
bool point_in_visible_mesh_region(const world_point2d *point, const mesh_region *region);
// The same for a cell; in tile mode a cell outside the spans in a covered
// tile passes with *tile_only set.
bool renderer_cell_region_visibility_test(mesh_region *region, int32_t cell_x, int32_t cell_y, bool *tile_only);
// The point in viewer space; returns its z. With is_reflection the height is
// mirrored in the media surface of the point's cell (y always; x and z only
// for a point above the media).
int32_t transform_world_point_to_viewer_space(const view_data *view, const world_point3d *point, world_point3d *result,
	bool is_reflection);
// The same; *precise_z is the depth before its shift by 14 (a sprite's depth
// key, finer than z << 14).
int32_t transform_world_point_to_viewer_space_precise(const view_data *view, const world_point3d *point, world_point3d *result,
	bool is_reflection, uint32_t *precise_z);

// ---------------------------------------------------------------- statistics

struct render_surface_count_data
{
	int16_t triangle_count;
	int16_t mesh_triangle_count;
	int16_t reflected_mesh_triangle_count;
	int16_t media_triangle_count;
	int16_t transparent_mesh_triangle_count;
	int16_t model_triangle_count;
	int16_t reflected_model_triangle_count;
	int16_t rectangle_count;
	int16_t reflected_rectangle_count;
};

struct render_statistics
{
	uint32_t used_memory, total_memory;
	render_surface_count_data extant, discarded; // counts saturate at 32767
};

void get_render_statistics(const view_data *view, render_statistics *statistics);

// ---------------------------------------------------------------- screenshots

// A new bitmap holding the current screen, or none.
bitmap_data *capture_screenshot(void);
// A new bitmap of the view rendered at width x height, or none (larger than
// the screen needs a hardware view).
bitmap_data *render_screenshot(int16_t width, int16_t height);
