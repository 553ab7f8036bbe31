// services_renderer: what the world and the units need of the renderer.
//
// The renderer is built later and registers its procedures with
// register_renderer_services; until then (and in the headless runner) a map
// starts with no renderer state and nothing is drawn. Same pattern as
// services_sound.h. Renderer state is local: nothing here feeds the lock step.
#pragma once

#include <cstdint>

struct renderer_services
{
	int32_t (*initialize_render_for_new_map)(void);
	void (*dispose_render_from_old_map)(void);
	void (*initialize_rasterizer_mesh_parameters_for_new_map)(void);
};

void register_renderer_services(const renderer_services *services);

int32_t initialize_render_for_new_map(void);
void dispose_render_from_old_map(void);
void initialize_rasterizer_mesh_parameters_for_new_map(void);
