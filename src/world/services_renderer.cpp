// services_renderer: headless defaults until the renderer registers.
#include "services_renderer.h"

#include "mesh.h"
#include "mesh_media_coverage.h"

#include "lockstep.h"

// Routes the world's calls to the renderer through one table of procedure pointers,
// renderer_services_globals. The table starts filled with headless defaults, and
// register_renderer_services overwrites the slots for which the caller supplies a procedure. Each
// public wrapper then makes an indirect call through its slot, so a caller need not know whether a
// renderer is present. Since the table starts full and registration skips null pointers, the
// wrappers call without testing the slot. Most defaults do nothing or answer null, zero or false,
// but the media coverage slots start with working procedures.
static int32_t default_initialize_render_for_new_map(void) { return 1; }
static void default_dispose_render_from_old_map(void) {}
static void default_initialize_rasterizer_mesh_parameters_for_new_map(void) {}
static const view_data *default_last_render_view(void) { return nullptr; }
static const render_surface_list *default_last_render_surface_list(void) { return nullptr; }
static uint32_t default_last_render_frame_number(void) { return 0; }
static void default_remove_local_sprites(int16_t) {}

// Does real work even headless, because the game's rules read media coverage. The region passes
// through unchanged, while the map's extent is taken from the mesh at the moment of the call, so
// the mesh dimensions must already be those of the map being started.
static void default_initialize_media_coverage_region(const int16_t *region, int32_t size)
{
	// Both extents go over in texels, not cells: a mesh 4 cells high gives 4 *
	// SUBMESH_CELL_TEXTURE_WIDTH.
	build_mesh_media_coverage(region, size, int32_t(get_mesh_width()) * SUBMESH_CELL_TEXTURE_WIDTH,
		int32_t(get_mesh_height_in_cells()) * SUBMESH_CELL_TEXTURE_WIDTH);
}

static bool default_rasterize_permanent_overlay(const permanent_overlay_data *) { return false; }

static void default_initialize_render(void) {}
static void default_set_vsync_interval(int16_t) {}
static bool default_cell_region_visibility_test(mesh_region *, int32_t, int32_t, bool *shadow_only)
{
	// The flag is optional, so a caller that only wants the visibility answer may pass null.
	if (shadow_only) *shadow_only = false;
	return false;
}
static void default_render_local_projectile_sprite(const view_data *, mesh_region *, const local_projectile_sprite *) {}
static void default_new_local_sprite(const world_location3d *, int16_t, int16_t) {}

// The initializers are matched to slots by position, so their order must follow struct
// renderer_services. Neighbours of the same type, such as the second and third entries, would swap
// without a compile error.
static renderer_services renderer_services_globals = {
	default_initialize_render_for_new_map,
	default_dispose_render_from_old_map,
	default_initialize_rasterizer_mesh_parameters_for_new_map,
	default_last_render_view,
	default_last_render_surface_list,
	default_last_render_frame_number,
	default_remove_local_sprites,
	default_initialize_media_coverage_region,
	dispose_mesh_media_coverage,
	mesh_media_coverage_test,
	default_rasterize_permanent_overlay,
	default_initialize_render,
	default_set_vsync_interval,
	default_cell_region_visibility_test,
	default_render_local_projectile_sprite,
	default_new_local_sprite,
};

// Copies pointers one at a time, so the caller's struct need not outlive the call, but services
// itself must not be null. A null slot keeps whatever is installed now, which after an earlier
// registration may be that renderer's procedure, not the default. Repeated calls therefore merge,
// and the latest non-null entry wins.
void register_renderer_services(const renderer_services *services)
{
	renderer_services &table = renderer_services_globals;
	if (services->initialize_render_for_new_map) table.initialize_render_for_new_map = services->initialize_render_for_new_map;
	if (services->dispose_render_from_old_map) table.dispose_render_from_old_map = services->dispose_render_from_old_map;
	if (services->initialize_rasterizer_mesh_parameters_for_new_map)
		table.initialize_rasterizer_mesh_parameters_for_new_map = services->initialize_rasterizer_mesh_parameters_for_new_map;
	if (services->last_render_view) table.last_render_view = services->last_render_view;
	if (services->last_render_surface_list) table.last_render_surface_list = services->last_render_surface_list;
	if (services->last_render_frame_number) table.last_render_frame_number = services->last_render_frame_number;
	if (services->remove_local_sprites) table.remove_local_sprites = services->remove_local_sprites;
	// The next three slots belong together: one builds the coverage, one releases it and one
	// queries it. A renderer with its own storage should supply all three, or a default would work
	// on a table the other procedures did not build.
	if (services->initialize_media_coverage_region) table.initialize_media_coverage_region = services->initialize_media_coverage_region;
	if (services->dispose_media_coverage_region) table.dispose_media_coverage_region = services->dispose_media_coverage_region;
	if (services->mesh_texture_pixel_is_media) table.mesh_texture_pixel_is_media = services->mesh_texture_pixel_is_media;
	if (services->rasterize_permanent_overlay) table.rasterize_permanent_overlay = services->rasterize_permanent_overlay;
	if (services->initialize_render) renderer_services_globals.initialize_render = services->initialize_render;
	if (services->set_vsync_interval) renderer_services_globals.set_vsync_interval = services->set_vsync_interval;
	if (services->cell_region_visibility_test) table.cell_region_visibility_test = services->cell_region_visibility_test;
	if (services->render_local_projectile_sprite) table.render_local_projectile_sprite = services->render_local_projectile_sprite;
	if (services->new_local_sprite) table.new_local_sprite = services->new_local_sprite;
}

int32_t initialize_render_for_new_map(void)
{
	return renderer_services_globals.initialize_render_for_new_map();
}

void dispose_render_from_old_map(void)
{
	renderer_services_globals.dispose_render_from_old_map();
}

void initialize_rasterizer_mesh_parameters_for_new_map(void)
{
	renderer_services_globals.initialize_rasterizer_mesh_parameters_for_new_map();
}

// Callers must be ready for null, which is the answer until a registered renderer has a view to
// give.
const view_data *last_render_view(void)
{
	return renderer_services_globals.last_render_view();
}

const render_surface_list *last_render_surface_list(void)
{
	return renderer_services_globals.last_render_surface_list();
}

uint32_t last_render_frame_number(void)
{
	return renderer_services_globals.last_render_frame_number();
}

void remove_local_sprites(int16_t mode)
{
	renderer_services_globals.remove_local_sprites(mode);
}

void initialize_media_coverage_region(const int16_t *region, int32_t size)
{
	renderer_services_globals.initialize_media_coverage_region(region, size);
}

void dispose_media_coverage_region(void)
{
	renderer_services_globals.dispose_media_coverage_region();
}

bool mesh_texture_pixel_is_media(int32_t x, int32_t y)
{
	return renderer_services_globals.mesh_texture_pixel_is_media(x, y);
}

bool rasterize_permanent_overlay(const permanent_overlay_data *overlay)
{
	return renderer_services_globals.rasterize_permanent_overlay(overlay);
}

void initialize_render(void)
{
	renderer_services_globals.initialize_render();
}

void set_vsync_interval(int16_t interval)
{
	renderer_services_globals.set_vsync_interval(interval);
}

bool cell_region_visibility_test(mesh_region *region, int32_t cell_x, int32_t cell_y, bool *shadow_only)
{
	// Cleared before the region test so that the flag is defined on the early return too. A
	// registered procedure only has to set it for the shadow-only case.
	if (shadow_only) *shadow_only = false;
	// A null region is answered here, so the registered procedure is never called with one.
	if (!region) return false;
	return renderer_services_globals.cell_region_visibility_test(region, cell_x, cell_y, shadow_only);
}

void new_local_sprite(const world_location3d *location, int16_t collection_index, int16_t sequence_index)
{
	renderer_services_globals.new_local_sprite(location, collection_index, sequence_index);
}

void render_local_projectile_sprite(const view_data *view, mesh_region *region, const local_projectile_sprite *sprite)
{
	renderer_services_globals.render_local_projectile_sprite(view, region, sprite);
}
