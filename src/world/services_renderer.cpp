// services_renderer: headless defaults until the renderer registers.
#include "services_renderer.h"

#include "lockstep.h"

static int32_t default_initialize_render_for_new_map(void) { return 1; }
static void default_dispose_render_from_old_map(void) {}
static void default_initialize_rasterizer_mesh_parameters_for_new_map(void) {}
static const view_data *default_last_render_view(void) { return nullptr; }
static const render_surface_list *default_last_render_surface_list(void) { return nullptr; }
static uint32_t default_last_render_frame_number(void) { return 0; }
static void default_remove_local_sprites(int16_t) {}

static renderer_services renderer_services_globals = {
	default_initialize_render_for_new_map,
	default_dispose_render_from_old_map,
	default_initialize_rasterizer_mesh_parameters_for_new_map,
	default_last_render_view,
	default_last_render_surface_list,
	default_last_render_frame_number,
	default_remove_local_sprites,
};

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
