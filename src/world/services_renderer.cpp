// services_renderer: headless defaults until the renderer registers.
#include "services_renderer.h"

#include "lockstep.h"

static int32_t default_initialize_render_for_new_map(void) { return 1; }
static void default_dispose_render_from_old_map(void) {}
static void default_initialize_rasterizer_mesh_parameters_for_new_map(void) {}

static renderer_services renderer_services_globals = {
	default_initialize_render_for_new_map,
	default_dispose_render_from_old_map,
	default_initialize_rasterizer_mesh_parameters_for_new_map,
};

void register_renderer_services(const renderer_services *services)
{
	renderer_services &table = renderer_services_globals;
	if (services->initialize_render_for_new_map) table.initialize_render_for_new_map = services->initialize_render_for_new_map;
	if (services->dispose_render_from_old_map) table.dispose_render_from_old_map = services->dispose_render_from_old_map;
	if (services->initialize_rasterizer_mesh_parameters_for_new_map)
		table.initialize_rasterizer_mesh_parameters_for_new_map = services->initialize_rasterizer_mesh_parameters_for_new_map;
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
