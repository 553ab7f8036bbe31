// render_registration: the renderer's procedures in the world's renderer
// slots (see the header).
#include "render_registration.h"

#include "effect_surfaces.h"
#include "landscape_maps.h"
#include "local_sprites.h"
#include "render.h"
#include "render_memory.h"
#include "render_services.h"
#include "services_renderer.h"

// Fills the world's table of renderer procedures, so that the world's calls land in this module.
// Most slots take a renderer procedure directly; the small adapters here exist where the signature
// differs or where the active rasterizer code decides whether the call goes on. That code is read
// at each call, so a change of rasterizer takes effect without registering again.
static int32_t registered_initialize_render_for_new_map(void)
{
	return initialize_renderer_for_new_map() ? 1 : 0;
}

static void registered_initialize_rasterizer_mesh_parameters_for_new_map(void)
{
	// The software rasterizer has no such parameters to set up, so the hardware table is not
	// asked.
	if (render_active_screen_record()->rasterizer_code != _rasterizer_software) initialize_hardware_rasterizer_mesh_parameters_for_new_map();
}

static const render_surface_list *registered_last_render_surface_list(void)
{
	// Adds const to the result: a procedure returning a non-const pointer does not convert to the
	// slot's type by itself.
	return renderer_last_surface_list();
}

static void registered_set_vsync_interval(int16_t interval)
{
	// For any code but OpenGL the interval is dropped, not stored for later.
	if (render_active_screen_record()->rasterizer_code == _rasterizer_opengl) render_set_vsync_interval(interval);
}

void register_render_with_world(void)
{
	// Starts zeroed, so a slot not named below is handed over as null.
	renderer_services services = {};
	services.initialize_render_for_new_map = registered_initialize_render_for_new_map;
	services.dispose_render_from_old_map = dispose_renderer_from_old_map;
	services.initialize_rasterizer_mesh_parameters_for_new_map = registered_initialize_rasterizer_mesh_parameters_for_new_map;
	services.last_render_view = renderer_last_view;
	services.last_render_surface_list = registered_last_render_surface_list;
	services.last_render_frame_number = render_frame_number;
	services.initialize_render = initialize_renderer;
	services.set_vsync_interval = registered_set_vsync_interval;
	services.cell_region_visibility_test = renderer_cell_region_visibility_test;
	services.rasterize_permanent_overlay = renderer_rasterize_permanent_overlay;
	services.remove_local_sprites = renderer_remove_local_sprites;
	services.new_local_sprite = renderer_new_local_sprite;
	services.render_local_projectile_sprite = renderer_render_local_projectile_sprite;
	register_renderer_services(&services);
}
