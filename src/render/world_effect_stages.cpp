// world_effect_stages: the world's local effects that run with the frame,
// and the surface builders of the scene's stages.
//
// The media's surface effects, the weather's splashes and the local
// projectile groups are local state the world advances as the frame is
// built (their drawing comes back through the renderer's slots). They see
// the frame's region as rows of cells x0..x1 - 1 of each span.
#include "world_effect_stages.h"

#include "effect_surfaces.h"
#include "landscape_maps.h"
#include "local_projectile_groups.h"
#include "mesh.h"
#include "mesh_region.h"
#include "model_surfaces.h"
#include "object_surfaces.h"
#include "render.h"
#include "render_memory.h"
#include "weather.h"

static mesh_visible_rows region_rows(const mesh_region *region)
{
	mesh_visible_rows rows = {0, 0, nullptr, nullptr};
	if (!region || region->y1 < region->y0 || !region->spans) return rows;
	const int32_t count = region->y1 + 1 - region->y0;
	int16_t *x0 = render_new<int16_t>(size_t(count)), *x1 = render_new<int16_t>(size_t(count));
	for (int32_t i = 0; i < count; ++i)
	{
		const mesh_span &span = region->spans[i];
		x0[i] = span.x0;
		x1[i] = span.x1 < span.x0 ? span.x0 : span.x1;
	}
	rows = {region->y0, int16_t(count), x0, x1};
	return rows;
}

static void media_local_projectile_effects_stage(view_data *view)
{
	const mesh_visible_rows rows = region_rows(view->region);
	if (rows.row_count) build_media_local_projectile_effects(view->game_ticks_elapsed, &rows);
}

static void particle_system_splashes_stage(view_data *view)
{
	const mesh_visible_rows rows = region_rows(view->region);
	if (rows.row_count) build_particle_system_splashes(view, &rows);
}

static void local_projectiles_stage(view_data *view)
{
	build_local_projectiles_surface_list(view, view->region);
}

// The surface builders that take the frame's region.
#define VAEL_REGION_STAGE(name) \
	static void name##_stage(view_data *view) \
	{ \
		name(view, view->region); \
	}
VAEL_REGION_STAGE(build_mesh_effect_surface_list)
VAEL_REGION_STAGE(build_lightning_surface_list)
VAEL_REGION_STAGE(build_connector_surface_list)
VAEL_REGION_STAGE(build_mirror_groups_surface_list)
VAEL_REGION_STAGE(build_objects_surface_list)
VAEL_REGION_STAGE(build_models_surface_list)
#undef VAEL_REGION_STAGE

void register_world_effect_stages(void)
{
	set_render_scene_stage(_scene_stage_mesh_effects, build_mesh_effect_surface_list_stage);
	set_render_scene_stage(_scene_stage_lightning, build_lightning_surface_list_stage);
	set_render_scene_stage(_scene_stage_connectors, build_connector_surface_list_stage);
	set_render_scene_stage(_scene_stage_mirror_groups, build_mirror_groups_surface_list_stage);
	set_render_scene_stage(_scene_stage_objects, build_objects_surface_list_stage);
	set_render_scene_stage(_scene_stage_models, build_models_surface_list_stage);
	set_animating_shadow_overlays_builder(build_visible_animating_shadow_overlays);
	set_render_scene_stage(_scene_stage_media_local_projectile_effects, media_local_projectile_effects_stage);
	set_render_scene_stage(_scene_stage_particle_system_splashes, particle_system_splashes_stage);
	set_render_scene_stage(_scene_stage_local_projectiles, local_projectiles_stage);
}
