// effect_surfaces: the drawing halves of the world's effects.
//
// The world keeps the effects' state (lock step or local); every frame
// these builders read it and add its surfaces and landscape overlays:
// shock waves of mesh effects as textured rings, lightning bolts with
// their jitter, forks, reflections and shadows (all drawn from
// local_random), connectors as stretched sprites between their posts, the
// animated models' shadow maps, the weather's particles, the local
// projectiles the world hands over and the mirror groups of fires.
//
// Nothing here writes the world; picture randomness comes from
// local_random only, so rendering never changes the lock step.
#pragma once

#include <cstdint>

#include "render_surfaces.h"

struct local_projectile_sprite;
struct mesh_region;

enum
{
	MAXIMUM_SHOCKWAVE_POINTS = 48
};

void build_mesh_effect_surface_list(view_data *view, mesh_region *region);
void build_lightning_surface_list(view_data *view, mesh_region *region);
void build_connector_surface_list(view_data *view, mesh_region *region);
// One piece of a connector between two world points (reflected: its
// reflection).
void render_connector(view_data *view, int16_t connector_index, const world_point3d *p0, const world_point3d *p1, bool reflection);
// The animated models' shadow maps, as minimum overlays (from update_maps).
void build_visible_animating_shadow_overlays(view_data *view);

// The weather's particles (the renderer's pre-render hook of priority -2).
void build_particle_system_surface_list(view_data *view, mesh_region *region, render_surface_list *surfaces);
// The renderer's half of a local projectile: the 34-unit cut, its surfaces
// and, unless a reflection, its shadow.
void renderer_render_local_projectile_sprite(const view_data *view, mesh_region *region, const local_projectile_sprite *sprite);
void build_mirror_groups_surface_list(view_data *view, mesh_region *region);
