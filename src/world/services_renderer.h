// services_renderer: what the world and the units need of the renderer.
//
// The renderer is built later and registers its procedures with
// register_renderer_services; until then (and in the headless runner) a map
// starts with no renderer state, nothing is drawn and no frame has been
// rendered. Same pattern as services_sound.h. Renderer state is local:
// nothing here feeds the lock step. The records it hands back are in
// render_surfaces.h.
#pragma once

#include <cstdint>

#include "render_surfaces.h"

struct renderer_services
{
	int32_t (*initialize_render_for_new_map)(void);
	void (*dispose_render_from_old_map)(void);
	void (*initialize_rasterizer_mesh_parameters_for_new_map)(void);
	// The last rendered frame: its view, its surfaces sorted nearest first,
	// and its number (changes whenever the render memory pool is reset).
	const view_data *(*last_render_view)(void);
	const render_surface_list *(*last_render_surface_list)(void);
	uint32_t (*last_render_frame_number)(void);
	void (*remove_local_sprites)(int16_t mode);
};

void register_renderer_services(const renderer_services *services);

int32_t initialize_render_for_new_map(void);
void dispose_render_from_old_map(void);
void initialize_rasterizer_mesh_parameters_for_new_map(void);

// None before the first frame (and always headless).
const view_data *last_render_view(void);
const render_surface_list *last_render_surface_list(void);
uint32_t last_render_frame_number(void);

// Modes of remove_local_sprites: fade the destination markers out, or empty
// the list at once.
enum
{
	_remove_local_sprites_fade = 0,
	_remove_local_sprites_now = 1
};
void remove_local_sprites(int16_t mode);
