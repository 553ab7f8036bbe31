// render: the frame pipeline (see the header).
//
// A frame: update_view_data derives the window, projection and rotation
// from the camera; the mesh region resets the pool and is the frame's first
// record; a surface list is taken from the pool and becomes the last
// surface list; build_scene lets the pre-render hooks, the world's builders,
// the objects, the models and the landscape add their surfaces in a fixed
// order; postprocess_scene sorts them into depth order and categories;
// rasterize_scene draws them.
#include "render.h"

#include <algorithm>
#include <cstring>

#include "drawing.h"
#include "effect_surfaces.h"
#include "errors.h"
#include "flag_ranges.h"
#include "landscape_maps.h"
#include "landscape_surfaces.h"
#include "local_sprites.h"
#include "game.h"
#include "mesh.h"
#include "observer.h"
#include "rankings_overlay.h"
#include "rasterize_scene.h"
#include "render_clip.h"
#include "render_memory.h"
#include "render_services.h"
#include "render_sort.h"
#include "services_shell.h"
#include "world_effect_stages.h"

struct pre_effect
{
	// While the effect runs, a nonzero priority replaces the precise_z of each surface it adds;
	// zero leaves the depths alone. It does not affect the order of the calls.
	int32_t priority;
	prerender_effect_proc function_pointer;
};

// Lives for the run: the last view is a copy; the last surface list points
// into the pool (valid until the next frame).
struct render_globals
{
	// Guards disposal: a map start that failed leaves it false, and dispose_renderer_from_old_map
	// then does nothing.
	bool initialized; // the per-map set-up succeeded
	bool last_view_valid;
	render_surface_list *last_surface_list;
	view_data last_view;
	int16_t rasterizer_code; // the active screen's, recorded at map start

	pre_effect pre_effects[MAXIMUM_NUMBER_OF_REGISTERED_PRE_EFFECTS];
	int16_t number_of_registered_pre_effects;

	// A null entry is an empty stage, which run_stage skips.
	render_scene_stage_proc stages[NUMBER_OF_SCENE_STAGES];
	render_mesh_region_proc build_region;
};

static void prepare_tile_cache_stage(view_data *view)
{
	prepare_tile_cache(view->region);
}

static void mesh_stage(view_data *view)
{
	build_mesh_surface_list(view, view->region);
}

// Fills in the three stages and the region builder that have defaults here. The other stages stay
// null until set_render_scene_stage installs them.
static render_globals new_render_globals(void)
{
	render_globals globals = {};
	globals.build_region = build_mesh_region;
	globals.stages[_scene_stage_prepare_tile_cache] = prepare_tile_cache_stage;
	globals.stages[_scene_stage_update_maps] = update_maps;
	globals.stages[_scene_stage_mesh] = mesh_stage;
	return globals;
}

static render_globals render_globals = new_render_globals();

// ---------------------------------------------------------------- rasterizer codes

int32_t rasterizer_code_to_id(int16_t code)
{
	// Indexed directly by rasterizer code, so the order must follow the code enumeration. A code
	// outside the table yields -1.
	static const uint32_t ids[NUMBER_OF_RASTERIZER_CODES] = {
		make_tag('s', 'o', 'f', 't'),
		make_tag('d', '3', 'd', 0),
		make_tag('r', 'a', 'v', 'e'),
		make_tag('3', 'd', 'f', 'x'),
		make_tag('o', 'g', 'l', 0),
		make_tag('d', 'x', '1', '1'),
	};
	if (code < 0 || code >= NUMBER_OF_RASTERIZER_CODES) return -1;
	return int32_t(ids[code]);
}

// ---------------------------------------------------------------- life

static void initialize_scene(void)
{
	initialize_volatile_maps();
	// Registration appends to tables that are never emptied, so a second initialize_renderer
	// without this guard would run each hook twice per frame.
	static bool hooks_registered = false; // the hook tables are filled once a run
	if (!hooks_registered)
	{
		initialize_flag_contesting_ranges();
		initialize_rankings_overlay();
		register_prerender_effect(PARTICLE_SYSTEM_PRERENDER_PRIORITY, build_particle_system_surface_list);
	}
	hooks_registered = true;
}

void initialize_renderer(void)
{
	initialize_render_memory_pool();
	register_world_effect_stages();
	render_globals.initialized = false;
	render_globals.last_view_valid = false;
	initialize_scene();
	initialize_rasterizer();
	// The lambda looks up the game at each call, so it follows a game that starts or ends later,
	// and reads 0 while there is none.
	set_local_sprite_clock([]() -> int32_t { return game ? game->local_time.load() : 0; });
	initialize_local_sprites();
}

bool initialize_renderer_for_new_map(void)
{
	// The check only logs; set-up then goes on as if the old map had been disposed.
	if (render_globals.initialized) log_message(VAEL_HERE, "assert: %s", "!render_globals->initialized");
	initialize_local_sprites_for_new_map();
	render_globals.initialized = false;
	// The old list lay in the pool and belongs to the previous map, so it is forgotten before
	// anything can fail.
	render_globals.last_surface_list = nullptr;
	// initialized is already false here, so a failed rasterizer leaves the renderer in the same
	// state as having no map.
	if (!initialize_rasterizer_for_new_map()) return false;
	render_globals.initialized = true;
	render_globals.rasterizer_code = render_active_screen_record()->rasterizer_code;
	return true;
}

void dispose_renderer_from_old_map(void)
{
	if (!render_globals.initialized) return;
	// Cleared before the rasterizer is released, so a second call returns early and nothing is
	// released twice.
	render_globals.initialized = false;
	dispose_rasterizer_from_old_map();
}

bool renderer_initialized(void)
{
	return render_globals.initialized;
}

// ---------------------------------------------------------------- the view

void update_view_data(view_data *view)
{
	// 1. the window and the screen
	rectangle2d bounds;
	// The window is the active screen's size, while the screen fields describe the destination
	// bitmap. The two differ when a screenshot tile is the destination.
	render_get_active_screen_bounds(&bounds);
	view->window_width = int16_t(bounds.right - bounds.left);
	view->window_height = int16_t(bounds.bottom - bounds.top);
	view->screen_width = view->screen ? view->screen->width : 0;
	view->screen_height = view->screen ? view->screen->height : 0;
	view->half_screen_width = int16_t(view->screen_width >> 1);
	view->half_screen_height = int16_t(view->screen_height >> 1);

	// 2. the bars
	int32_t top_bar_height = 0, bottom_bar_height = 0;
	rectangle2d bar;
	// The trading dialog counts only when the status bar is hidden, so at most one of them adds to
	// the top height. bar is read only after a call that reports it visible.
	if (status_bar_visible(&bar)) top_bar_height = bar.bottom - bar.top;
	else if (render_unit_trading_dialog_visible(&bar)) top_bar_height = bar.bottom - bar.top;
	if (render_control_bar_visible(&bar)) bottom_bar_height = bar.bottom - bar.top;

	// 3. the hole the bars leave
	view->hole = {0, 0, view->screen_height, view->screen_width};
	// When the interface is drawn over the view, the bars narrow only the hole; otherwise they
	// shorten the projection window in step 4.
	if (render_gui_overlaps_screen_bitmap())
	{
		view->hole.bottom = int16_t(view->hole.bottom - bottom_bar_height);
		view->hole.top = int16_t(view->hole.top + top_bar_height);
		if (top_bar_height)
		{
			// Centres the hole on the interface's width: a screen 1024 wide with a 640 interface
			// gives d = 192, so the hole runs from 192 to 832.
			int32_t d = (view->screen_width - render_interface_resolution_width()) / 2;
			view->hole.left = int16_t(view->hole.left + d);
			view->hole.right = int16_t(view->hole.right - d);
		}
		// The hole has already accounted for the bars, so steps 4 and 8 must not subtract them
		// again.
		top_bar_height = bottom_bar_height = 0;
	}

	// 4. the window at unit depth
	real v = view->tan_half_fov * real(view->resolution_height) / real(view->resolution_width);
	// At resolution 640 by 480 with tan_half_fov 1 and no offset, v is 0.75 and the window runs
	// from -0.75 to 0.75. One pixel is then 1.5 / 480 = 0.003125, so a 32 pixel top bar lowers the
	// top edge to 0.65.
	real bottom = (2 * view->vertical_offset - 1) * v;
	real top = (2 * view->vertical_offset + 1) * v;
	real p = (top - bottom) / real(view->resolution_height);
	view->perspective.left = (2 * view->horizontal_offset - 1) * view->tan_half_fov;
	view->perspective.right = (2 * view->horizontal_offset + 1) * view->tan_half_fov;
	view->perspective.bottom = bottom + real(bottom_bar_height) * p;
	view->perspective.top = top - real(top_bar_height) * p;

	// 5. the rotation
	build_rotation_matrix(&view->world_to_viewer_rotation, view->location.yaw, view->location.pitch);

	// 6. the scale
	view->fworld_to_screen = real(view->half_resolution_width) / view->tan_half_fov;
	// Adding a half before the cast rounds the positive scale to the nearest whole number instead
	// of cutting it off.
	view->iworld_to_screen = int16_t(view->fworld_to_screen + real(0.5));

	// 7. the projection centre
	int32_t h = int32_t(view->horizontal_offset * real(view->resolution_width) + real(0.5));
	int32_t vv = int32_t(view->vertical_offset * real(view->resolution_height) + real(0.5));
	// An offset moves the centre one way and the opposite clip value the other. With a width of
	// 640 and an offset of 0.25, h is 160, so xk and clip_right are 480 and clip_left is 160.
	view->xk = view->clip_right = int16_t(view->half_resolution_width + h);
	view->clip_left = int16_t(view->half_resolution_width - h);
	view->yk = view->clip_top = int16_t(view->half_resolution_height + vv);
	view->clip_bottom = int16_t(view->half_resolution_height - vv);

	// 8. the viewport (and a tile's part of the window)
	if (view->tile_rendering)
	{
		view->viewport = {0, 0, int16_t(view->y_tile_size), int16_t(view->x_tile_size)};
		real_rectangle2d &window = view->perspective;
		// w and hh are one tile's share of the full window. With a resolution width of 1280 and
		// tiles of 640, w is half the window, and x_tile 1 covers the right half.
		real w = (window.right - window.left) * real(view->x_tile_size) / real(view->resolution_width);
		real hh = (window.top - window.bottom) * real(view->y_tile_size) / real(view->resolution_height);
		real left = window.left, top_edge = window.top;
		window.left = left + real(view->x_tile) * w;
		window.right = left + real(view->x_tile + 1) * w;
		// Rows count downward from the top edge while the window's vertical axis points up, hence
		// the subtraction.
		window.top = top_edge - real(view->y_tile) * hh;
		window.bottom = top_edge - real(view->y_tile + 1) * hh;
	}
	else
	{
		// Shifts the centre up by the top bar's height, matching the window shortened in step 4.
		// The height is zero here if the bars overlap the screen.
		view->yk = int16_t(view->yk - top_bar_height);
		int16_t x0 = view->screen ? view->screen->x0 : 0, y0 = view->screen ? view->screen->y0 : 0;
		view->viewport = {y0, x0, int16_t(y0 + view->screen_height), int16_t(x0 + view->screen_width)};
	}

	// 9. whether the camera moved
	const view_data &last = render_globals.last_view;
	// Exact comparison of size, position, yaw and pitch with the view of the previous call.
	// Without a valid previous view the camera counts as moved.
	bool same = render_globals.last_view_valid && last.screen_height == view->screen_height && last.screen_width == view->screen_width
		&& last.location.position.x == view->location.position.x && last.location.position.y == view->location.position.y
		&& last.location.position.z == view->location.position.z && last.location.yaw == view->location.yaw
		&& last.location.pitch == view->location.pitch;
	if (same) view->flags &= ~uint32_t(_render_view_moved_flag);
	else view->flags |= _render_view_moved_flag;

	// 10.
	render_globals.last_view = *view;
	render_globals.last_view_valid = true;
}

// Returns null until the first update_view_data after initialize_renderer. The pointer leads to
// shared storage that the next update overwrites.
const view_data *renderer_last_view(void)
{
	return render_globals.last_view_valid ? &render_globals.last_view : nullptr;
}

render_surface_list *renderer_last_surface_list(void)
{
	if (!render_globals.initialized) log_message(VAEL_HERE, "assert: %s", "render_globals->initialized");
	return render_globals.last_surface_list;
}

// ---------------------------------------------------------------- the frame

// Steps 2-5 of a frame (shared with the screenshots): the region, the list,
// the scene and its order.
static render_surface_list *prepare_scene(view_data *view)
{
	// The region builder resets the pool, so it must run before the list is allocated; the other
	// way round, the list would lie in memory that the pool hands out again.
	view->region = render_globals.build_region(view);
	record_visible_flags(view->region);
	render_surface_list *list = new_surface_list(render_new<render_surface_list>());
	// Kept so that screenshot tiles can draw the same prepared scene repeatedly without building
	// it again.
	render_globals.last_surface_list = list;
	build_scene(view, list);
	postprocess_scene(view, list);
	return list;
}

void render_scene(view_data *view)
{
	update_view_data(view);
	render_surface_list *list = prepare_scene(view);
	rasterize_scene(view, list);
}

render_surface_list *new_surface_list(render_surface_list *list)
{
	list->first_surface = nullptr;
	list->last_surface = nullptr;
	list->surface_count = 0;
	list->override_precise_z = 0;
	return list;
}

static void run_stage(int16_t stage, view_data *view)
{
	if (render_globals.stages[stage]) render_globals.stages[stage](view);
}

void build_scene(view_data *view, render_surface_list *surfaces)
{
	// add_surface_to_surface_list appends to this pointer, so it must be set before any stage or
	// hook adds a surface.
	view->main_surface_list = surfaces;
	view->shadow_map_overlays = nullptr;
	view->light_map_overlays = nullptr;
	if (get_global_maps_mode() == _maps_mode_tiles) run_stage(_scene_stage_prepare_tile_cache, view);

	if (!(view->flags & _render_view_omit_rasterization_effects_flag))
	{
		// Hooks run in the order they were registered; unlike the post effects, this table is not
		// sorted by priority.
		for (int16_t i = 0; i < render_globals.number_of_registered_pre_effects; ++i)
		{
			const pre_effect &effect = render_globals.pre_effects[i];
			surfaces->override_precise_z = effect.priority;
			effect.function_pointer(view, view->region, surfaces);
		}
	}
	// Without this reset, the surfaces of all the following stages would take the last hook's
	// priority as their depth.
	surfaces->override_precise_z = 0;

	// Runs each stage between the two enumerators, both included, so a stage's place in the
	// enumeration decides its place in the frame.
	for (int16_t stage = _scene_stage_media_local_projectile_effects; stage <= _scene_stage_local_projectiles; ++stage)
		run_stage(stage, view);
	const mesh_header *header = get_mesh_header();
	if (header && (header->flags & _mesh_can_catch_fire_flag)) run_stage(_scene_stage_mirror_groups, view);

	if (!(view->flags & _render_view_omit_objects_flag)) run_stage(_scene_stage_objects, view);
	if (!(view->flags & _render_view_omit_models_flag)) run_stage(_scene_stage_models, view);

	// These two stages ignore the omit flags, and the mesh is the last to append to the list.
	run_stage(_scene_stage_update_maps, view);
	run_stage(_scene_stage_mesh, view);
}

// The surface itself is linked in, not a copy, so it must stay valid as long as the list is used.
// The view's list must have been set, as build_scene does.
void add_surface_to_surface_list(view_data *view, render_surface *surface)
{
	// Mesh triangles for a hardware rasterizer skip clipping here; all other surfaces are clipped.
	if (!rasterizer_code_is_hardware_view(view->rasterizer_code) || render_surface_subtype(surface) != _surface_subtype_mesh_triangle)
	{
		clip_surface(view, surface);
		// A surface that clipping discards never enters the list, so neither sorting nor the
		// statistics see it.
		if (render_surface_flags(surface) & _surface_discarded_flag) return;
	}

	render_surface_list *list = view->main_surface_list;
	// The list's override wins. Next comes a depth the builder supplied, marked by its flag.
	// Otherwise z is scaled up: a z of 3 becomes 49152.
	if (list->override_precise_z) surface->precise_z = uint32_t(list->override_precise_z);
	else if (!(render_surface_flags(surface) & _surface_precise_z_flag)) surface->precise_z = uint32_t(surface->z) << 14;

	// Appends at the tail in constant time and links both ways, because the rasterizer walks
	// backward and the statistics walk forward. An empty list gets the surface as both ends.
	surface->previous_surface = list->last_surface;
	surface->next_surface = nullptr;
	if (list->last_surface) list->last_surface->next_surface = surface;
	else list->first_surface = surface;
	list->last_surface = surface;
	list->surface_count++;
}

int32_t register_prerender_effect(int32_t priority, prerender_effect_proc procedure)
{
	// A hook beyond the table's size is logged and dropped, and the priority is returned all the
	// same.
	if (render_globals.number_of_registered_pre_effects >= MAXIMUM_NUMBER_OF_REGISTERED_PRE_EFFECTS)
	{
		log_message(VAEL_HERE, "assert: %s", "number_of_registered_pre_effects<MAXIMUM_NUMBER_OF_REGISTERED_PRE_EFFECTS");
		return priority;
	}
	render_globals.pre_effects[render_globals.number_of_registered_pre_effects++] = {priority, procedure};
	return priority;
}

// Returns the replaced procedure so the caller can chain to it or put it back. Null is returned
// both for a stage out of range and for one that was empty; passing null switches a stage off.
render_scene_stage_proc set_render_scene_stage(int16_t stage, render_scene_stage_proc procedure)
{
	if (stage < 0 || stage >= NUMBER_OF_SCENE_STAGES) return nullptr;
	render_scene_stage_proc previous = render_globals.stages[stage];
	render_globals.stages[stage] = procedure;
	return previous;
}

render_mesh_region_proc set_render_mesh_region_builder(render_mesh_region_proc procedure)
{
	// Passing null brings back the default builder, so build_region never becomes null and
	// prepare_scene can call it unchecked.
	render_mesh_region_proc previous = render_globals.build_region ? render_globals.build_region : build_mesh_region;
	render_globals.build_region = procedure ? procedure : build_mesh_region;
	return previous;
}

// ---------------------------------------------------------------- questions of the builders

static bool cell_in_region_spans(const mesh_region *region, int32_t x, int32_t y)
{
	// Both ends of a span are inside: a span from 4 to 7 holds cells 4, 5, 6 and 7. A row without
	// a span holds none.
	const mesh_span *span = mesh_region_span(region, y);
	return span && x >= span->x0 && x <= span->x1;
}

bool point_in_visible_mesh_region(const world_point2d *point, const mesh_region *region)
{
	// The shift turns world units into cells and rounds down, so a point just below zero falls in
	// cell -1, not in cell 0.
	return region && cell_in_region_spans(region, point->x >> WORLD_FRACTIONAL_BITS, point->y >> WORLD_FRACTIONAL_BITS);
}

bool renderer_cell_region_visibility_test(mesh_region *region, int32_t cell_x, int32_t cell_y, bool *tile_only)
{
	// Written before any return, so the caller's flag is valid on each path and true only when the
	// tile alone made the cell count as visible.
	if (tile_only) *tile_only = false;
	if (!region) return false;
	bool visible = cell_in_region_spans(region, cell_x, cell_y);
	// In volatile mode the spans alone decide; in the other modes a cell outside the spans still
	// counts when its tile is covered.
	if (visible || get_global_maps_mode() == _maps_mode_volatile) return visible;
	// Negative cells are refused before the division, which rounds toward zero and would put cell
	// -1 in tile 0.
	if (cell_x < 0 || cell_y < 0 || !region->tile_coverage_array) return false;
	int32_t tile_x = cell_x / MESH_TILE_CELLS, tile_y = cell_y / MESH_TILE_CELLS;
	if (tile_x < region->tile_x0 || tile_x > region->tile_x1 || tile_y < region->tile_y0 || tile_y > region->tile_y1) return false;
	// The array is stored row by row from the region's first tile. With tile_x0 2, tile_y0 1 and
	// tile_width 4, tile (3, 2) is at index 1 * 4 + 1 = 5.
	if (!region->tile_coverage_array[(tile_y - region->tile_y0) * region->tile_width + (tile_x - region->tile_x0)]) return false;
	if (tile_only) *tile_only = true;
	return true;
}

int32_t transform_world_point_to_viewer_space(const view_data *view, const world_point3d *point, world_point3d *result,
	bool is_reflection)
{
	return transform_world_point_to_viewer_space_precise(view, point, result, is_reflection, nullptr);
}

int32_t transform_world_point_to_viewer_space_precise(const view_data *view, const world_point3d *point, world_point3d *result,
	bool is_reflection, uint32_t *precise_z)
{
	const world_point3d &camera = view->location.position;
	// 64-bit differences keep the subtraction and the later products with the matrix from
	// overflowing.
	int64_t dx = int64_t(point->x) - camera.x, dy = int64_t(point->y) - camera.y, dz = int64_t(point->z) - camera.z;
	int64_t dz_y = dz, dz_xz = dz;
	if (is_reflection)
	{
		const mesh_cell *cell = get_mesh_cell(point->x >> WORLD_FRACTIONAL_BITS, point->y >> WORLD_FRACTIONAL_BITS);
		// Outside the mesh there is no cell, and the mirror plane is taken to be at height 0.
		int64_t media_height = cell ? cell->media_height : 0;
		// The mirrored height minus the camera's: with the media at 100, a point at 150 and the
		// camera at 300, the image lies at 50 and the result is -250.
		int64_t mirrored = 2 * media_height - point->z - camera.z;
		dz_y = mirrored;
		// The vertical result always uses the mirrored height, but x and depth use it only for
		// points above the media; points at or below it keep their real offset there.
		if (point->z > media_height) dz_xz = mirrored;
	}
	const matrix3x3 &n = view->world_to_viewer_rotation;
	// Each result axis uses one column of the matrix, whose entries are fixed-point, so the sum is
	// shifted back to world units.
	result->x = world_distance((dx * n.n[0][0] + dy * n.n[1][0] + dz_xz * n.n[2][0]) >> TRIG_SHIFT);
	result->y = world_distance((dx * n.n[0][1] + dy * n.n[1][1] + dz_y * n.n[2][1]) >> TRIG_SHIFT);
	const int64_t depth = dx * n.n[0][2] + dy * n.n[1][2] + dz_xz * n.n[2][2];
	result->z = world_distance(depth >> TRIG_SHIFT);
	// Takes the depth before the shift, so it keeps the fraction that z loses and can order
	// surfaces whose z is equal. Only the low 32 bits are kept.
	if (precise_z) *precise_z = uint32_t(depth);
	return result->z;
}

// ---------------------------------------------------------------- statistics

static void count_surface(int16_t *count)
{
	// Stops at the largest value instead of wrapping to a negative count.
	if (*count < INT16_MAX) ++*count;
}

void get_render_statistics(const view_data *view, render_statistics *statistics)
{
	*statistics = {};
	size_t used = render_memory_used(), total = render_memory_size();
	statistics->used_memory = used > UINT32_MAX ? UINT32_MAX : uint32_t(used);
	statistics->total_memory = total > UINT32_MAX ? UINT32_MAX : uint32_t(total);
	// A view whose scene was never built still reports the memory figures, with all surface counts
	// at zero.
	if (!view->main_surface_list) return;
	for (const render_surface *surface = view->main_surface_list->first_surface; surface; surface = surface->next_surface)
	{
		uint16_t flags = render_surface_flags(surface);
		render_surface_count_data &counts = (flags & _surface_discarded_flag) ? statistics->discarded : statistics->extant;
		bool reflected = flags & _surface_reflection_flag;
		switch (render_surface_type(surface))
		{
		case _surface_type_rectangle:
			// A rectangle counts once, as reflected or plain. A triangle counts in the total and,
			// for mesh and model triangles, again under its subtype.
			count_surface(reflected ? &counts.reflected_rectangle_count : &counts.rectangle_count);
			break;
		case _surface_type_triangle:
			count_surface(&counts.triangle_count);
			if (render_surface_subtype(surface) == _surface_subtype_mesh_triangle)
				count_surface(reflected ? &counts.reflected_mesh_triangle_count : &counts.mesh_triangle_count);
			else if (render_surface_subtype(surface) == _surface_subtype_model_triangle)
				count_surface(reflected ? &counts.reflected_model_triangle_count : &counts.model_triangle_count);
			break;
		}
	}
}

// ---------------------------------------------------------------- screenshots

static bitmap_data *copy_of_bitmap(const bitmap_data *source)
{
	// Copies only the visible bytes of each row, since the two bitmaps may pad their rows
	// differently. The source needs a row address table, and the caller owns the result.
	bitmap_data *copy = new_bitmap(source->width, source->height, 0, source->encoding, 0);
	if (!copy) return nullptr;
	const size_t row_bytes = size_t(source->width) * size_t(get_encoding_byte_depth(source->encoding));
	for (int16_t y = 0; y < source->height; ++y) memcpy(copy->row_addresses[y], source->row_addresses[y], row_bytes);
	return copy;
}

bitmap_data *capture_screenshot(void)
{
	rectangle2d bounds;
	render_get_active_screen_bounds(&bounds);
	const rectangle2d screen = {0, 0, int16_t(bounds.bottom - bounds.top), int16_t(bounds.right - bounds.left)};
	if (render_active_screen_record()->rasterizer_code != _rasterizer_software) return copy_bits_from_render_view_hardware(&screen);
	const bitmap_data *offscreen = render_screen_offscreen_bitmap();
	// copy_of_bitmap reads through the row table and needs a known pixel size, so bitmaps lacking
	// either give null.
	if (!offscreen || get_encoding_byte_depth(offscreen->encoding) <= 0 || (offscreen->flags & _no_row_address_table_flag)) return nullptr;
	return copy_of_bitmap(offscreen);
}

// One tile of a screenshot: the prepared scene drawn into a bitmap of its own.
static bitmap_data *render_screenshot_tile(view_data *view, int16_t width, int16_t height, bool hardware, int16_t encoding)
{
	const rectangle2d bounds = {0, 0, height, width};
	if (hardware)
	{
		view->screen = render_get_render_destination(&bounds);
		if (!view->screen) return nullptr;
		render_begin_hardware();
		// Run again for each tile, after the screen is set, since the viewport and the tile's
		// window depend on both. The surfaces are reused from the one prepared scene.
		update_view_data(view);
		rasterize_scene(view, render_globals.last_surface_list);
		render_end_hardware(1);
		bitmap_data *tile = copy_bits_from_render_view_hardware(&bounds);
		render_release_render_destination();
		return tile;
	}
	bitmap_data *tile = new_bitmap(width, height, 0, encoding, 0);
	if (!tile) return nullptr;
	// The software passes touch only pixels that a surface covers, so the rest must start out as
	// zero.
	for (int16_t y = 0; y < height; ++y) memset(tile->row_addresses[y], 0, size_t(tile->bytes_per_row));
	view->screen = tile;
	update_view_data(view);
	rasterize_scene(view, render_globals.last_surface_list);
	return tile;
}

bitmap_data *render_screenshot(int16_t width, int16_t height)
{
	if (width <= 0 || height <= 0) return nullptr;
	rectangle2d bounds;
	render_get_active_screen_bounds(&bounds);
	const int16_t screen_width = int16_t(bounds.right - bounds.left), screen_height = int16_t(bounds.bottom - bounds.top);
	const render_active_screen *active = render_active_screen_record();
	const bool hardware = rasterizer_code_is_hardware_view(active->rasterizer_code);
	// A tile is never larger than the active screen, or than the picture when that is smaller.
	const int16_t tile_width = std::min(screen_width, width), tile_height = std::min(screen_height, height);
	if (tile_width <= 0 || tile_height <= 0) return nullptr;
	// Rounds up so that a partial tile still counts: a width of 1920 with tiles of 800 gives 2719
	// / 800 = 3 columns.
	const int32_t columns = (width + tile_width - 1) / tile_width, rows = (height + tile_height - 1) / tile_height;
	// Only hardware can draw a picture larger than the screen in pieces; software returns null
	// before any state has changed.
	if (columns * rows > 1 && !hardware) return nullptr;

	rectangle2d bar;
	// The bars are hidden before update_view_data, which would otherwise cut their height from the
	// picture, and their former state is put back at the end.
	const bool status_shown = status_bar_visible(&bar), control_shown = render_control_bar_visible(&bar);
	render_set_status_bar_visible(false);
	render_set_control_bar_visible(false);

	view_data view = {};
	build_observer_view(&view, 0, width, height);
	// Omitting the effects skips both the pre-render hooks in build_scene and the post effects in
	// rasterize_scene.
	view.flags |= _render_view_filtering_flag | _render_view_omit_rasterization_effects_flag | _render_view_omit_selections_flag;
	view.rasterizer_code = active->rasterizer_code;
	view.tile_rendering = false;
	const rectangle2d whole = {0, 0, height, width};
	view.screen = render_get_render_destination(&whole);
	bitmap_data software_screen = {};
	if (!view.screen)
	{
		// no destination (headless): the projection needs only the size
		software_screen.width = width;
		software_screen.height = height;
		software_screen.encoding = active->encoding;
		view.screen = &software_screen;
	}
	update_view_data(&view);
	// Released before the tiles are drawn, because each hardware tile obtains a destination of its
	// own.
	if (view.screen != &software_screen) render_release_render_destination();
	// The scene is built once, with the projection of the whole picture, and then drawn once per
	// tile.
	prepare_scene(&view);

	view.tile_rendering = true;
	view.x_tile_size = uint32_t(tile_width);
	view.y_tile_size = uint32_t(tile_height);
	bitmap_data *result = nullptr;
	for (int32_t row = 0; row < rows; ++row)
		for (int32_t column = 0; column < columns; ++column)
		{
			view.x_tile = uint32_t(column);
			view.y_tile = uint32_t(row);
			bitmap_data *tile = render_screenshot_tile(&view, tile_width, tile_height, hardware, active->encoding);
			// A tile that fails is left out and the others go on; null is returned only if no
			// result bitmap could be made at all.
			if (!tile) continue;
			if (columns * rows == 1)
			{
				// A single tile already is the whole picture, so it is handed to the caller
				// without a copy and must not be disposed here.
				result = tile;
				continue;
			}
			// Allocated at the first finished tile, because the encoding is taken from that tile.
			if (!result) result = new_bitmap(width, height, 0, tile->encoding, 0);
			if (result)
			{
				const point2d at = {int16_t(column * tile_width), int16_t(row * tile_height)};
				copy_bitmap(result, &at, tile, nullptr, nullptr, 0, nullptr);
			}
			dispose_pointer(tile);
		}

	render_set_status_bar_visible(status_shown);
	render_set_control_bar_visible(control_shown);
	return result;
}
