// particle_surfaces: the weather's particles, local projectiles and mirror
// groups (see effect_surfaces.h).
#include "effect_surfaces.h"

#include <algorithm>

#include "collections.h"
#include "landscape_maps.h"
#include "local_projectile_groups.h"
#include "mesh.h"
#include "mesh_region.h"
#include "mirror_groups.h"
#include "object_sprites.h"
#include "render.h"
#include "render_memory.h"
#include "services_renderer.h"
#include "weather.h"
#include "wind.h"

// ---------------------------------------------------------------- weather

static void draw_particle(view_data *view, const particle_system_definition *system, const particle_data *particle, const world_point3d *world)
{
	world_point3d p;
	transform_world_point_to_viewer_space(view, world, &p, false);
	// Points in front of the camera have negative z in viewer space, so the sign is flipped to get
	// a positive distance for the tests below.
	const int32_t depth = -p.z;
	const bool fades = system->flags & _particle_system_transparency_varies_with_distance_flag;
	// A fading particle at or past the cutoff would be fully transparent, so it is dropped here.
	// This also keeps depth below the cutoff for the ramp further down.
	if (depth <= system->minimum_view_distance || (fades && depth >= system->transparency_cutoff_point)) return;
	const int16_t instance_index = get_sequence_frame_instance_index(system->collection_index, system->sequence_index, particle->shape_frame_index,
		particle->shape_view_index);
	// NONE has to be caught before the lookup, since it means the sequence has no bitmap for this
	// frame and view. Such a particle is skipped.
	const bitmap_instance_data *instance = instance_index == NONE ? nullptr : get_bitmap_instance(system->collection_index, instance_index);
	if (!instance) return;
	const rectangle2d_32 viewer_rect = sprite_viewer_rectangle(instance, &p, system->scale, system->scale, false);
	int16_t x0, x1, y0, y1;
	if (!project_sprite_rectangle(view, &viewer_rect, p.z, &x0, &x1, &y0, &y1)) return;
	uint16_t transparency = 0;
	// Transparency climbs linearly from the rolloff to the cutoff: with a rolloff of 1000, a
	// cutoff of 3000 and a depth of 2000 it is 1000 * 65536 / 2000 = 32768, half transparent. The
	// product is taken in 64 bits because a difference of 32768 or more would overflow 32, and the
	// cutoff test keeps the divisor positive.
	if (fades && depth > system->transparency_rolloff_point && system->transparency_cutoff_point > system->transparency_rolloff_point)
		transparency = uint16_t(std::min<int64_t>(int64_t(depth - system->transparency_rolloff_point) * 65536
				/ (system->transparency_cutoff_point - system->transparency_rolloff_point), 65535));
	if (instance->flags & _bitmap_instance_texture_flag)
	{
		// along the motion: the wind's with the particle's fall, or the particle's own
		fixed_vector3d motion = particle->velocity;
		// Wind replaces the particle's horizontal motion outright, but its vertical part is added
		// to the particle's own, so rain or snow keeps falling while it drifts.
		if (const fixed_vector3d *wind = get_wind_velocity()) motion = {wind->i, wind->j, wind->k + particle->velocity.k};
		// The fraction is dropped by the shift, which rounds down: 229376 (3.5 in 16.16) becomes
		// 3. The clamp keeps each component within plus or minus 32767, so it can also be negated
		// in 16 bits.
		const world_vector3d direction = {int16_t(std::clamp(motion.i >> 16, -32767, 32767)), int16_t(std::clamp(motion.j >> 16, -32767, 32767)),
			int16_t(std::clamp(motion.k >> 16, -32767, 32767))};
		build_bitmap_triangles_data data = {};
		data.flags = _extended_bitmap_triangles_flag;
		data.collection_index = system->collection_index;
		data.color_table_index = system->color_table_index;
		data.transparency = transparency;
		data.horizontal_scale = data.vertical_scale = system->scale;
		build_extended_bitmap_surface_triangles(instance, &p, &direction, view, view->main_surface_list, &data);
		return;
	}
	build_bitmap_surface_rectangle(instance, view, system->collection_index, system->color_table_index, transparency, &p, &viewer_rect, x0, x1,
		y0, y1);
}

// One box of particles is repeated over the whole map. For each visible cell this finds the
// matching cell of the box, walks that cell's linked list and draws its particles shifted to the
// copy of the box the cell lies in.
void build_particle_system_surface_list(view_data *view, mesh_region *region, render_surface_list *)
{
	const particle_system_definition *system = get_particle_system();
	const particle_globals *globals = get_particle_globals();
	// A box width of zero or less must stop here, because the loop divides by it.
	if (!system || !globals || !region || !globals->cell_particle_list || system->box_width <= 0) return;
	const int32_t box = system->box_width;
	for (int32_t y = region->y0; y <= region->y1; ++y)
	{
		const mesh_span *span = mesh_region_span(region, y);
		if (!span) continue;
		for (int32_t x = span->x0; x <= span->x1; ++x)
		{
			// Negative cells are skipped because % would give a negative remainder and index
			// before the start of the cell list.
			if (x < 0 || y < 0) continue;
			// Integer division finds the copy of the box: with a box of 32, cell x = 70 gives an
			// offset of 64 cells and reads list column 6.
			const world_point2d offset = {(x / box) * box * WORLD_ONE, (y / box) * box * WORLD_ONE};
			int32_t guard = 0; // a damaged list ends the cell
			for (int16_t index = globals->cell_particle_list[(y % box) * box + (x % box)]; index != NONE && guard < 1024; ++guard)
			{
				const particle_data *particle = get_particle(index);
				if (!particle) break;
				const world_point3d world = {particle->position.x + offset.x, particle->position.y + offset.y, particle->position.z};
				draw_particle(view, system, particle, &world);
				index = particle->next_in_cell;
			}
		}
	}
}

// ---------------------------------------------------------------- local projectiles

void renderer_render_local_projectile_sprite(const view_data *const_view, mesh_region *region, const local_projectile_sprite *sprite)
{
	view_data *view = const_cast<view_data *>(const_view); // the frame's surface list is the view's
	if (!view->main_surface_list) return;
	const bitmap_instance_data *instance = get_bitmap_instance(sprite->collection_index, sprite->bitmap_instance_index);
	if (!instance) return;
	const world_point2d at = {sprite->position.x, sprite->position.y};
	// Shared by the exits below. The reflected pass lays no shadow, so a projectile drawn both
	// upright and reflected darkens the ground once.
	auto shadow = [&]() {
		if (!sprite->reflection && sprite->shadow_map_index != NONE)
			build_render_map_overlay(view, region, sprite->collection_index, sprite->shadow_map_index, 0, 0, &at, sprite->height_above_ground,
				sprite->opacity);
	};
	if (sprite->shadow_only) return shadow();

	world_point3d p;
	// Too near or behind the camera: the sprite is dropped together with its shadow, unlike a
	// sprite that merely fails to project, whose shadow is still laid at the end.
	if (transform_world_point_to_viewer_space(view, &sprite->position, &p, sprite->reflection) >= -MINIMUM_VIEW_DISTANCE) return;
	const uint16_t transparency = uint16_t(65535 - sprite->opacity);
	if (sprite->directed)
	{
		build_bitmap_triangles_data data = {};
		data.flags = sprite->upside_down ? _is_reflection_flag : 0;
		data.collection_index = sprite->collection_index;
		data.color_table_index = sprite->color_table_index;
		data.transparency = transparency;
		data.horizontal_scale = sprite->horizontal_scale;
		data.vertical_scale = sprite->vertical_scale;
		build_extended_bitmap_surface_triangles(instance, &p, &sprite->direction, view, view->main_surface_list, &data);
		return shadow();
	}
	const rectangle2d_32 viewer_rect = sprite_viewer_rectangle(instance, &p, sprite->horizontal_scale, sprite->vertical_scale, sprite->upside_down);
	int16_t x0, x1, y0, y1;
	if (project_sprite_rectangle(view, &viewer_rect, p.z, &x0, &x1, &y0, &y1))
	{
		// The bitmap's own mirror bits are cleared first, so that the sprite's settings alone
		// decide the mirroring.
		uint16_t flags = bitmap_instance_surface_flags(instance) & ~(_surface_mirror_horizontal_flag | _surface_mirror_vertical_flag);
		if (sprite->mirror_horizontal) flags |= _surface_mirror_horizontal_flag;
		// Two vertical flips cancel out: a sprite that is both mirrored vertically and upside down
		// is drawn without the flag.
		if (sprite->mirror_vertical != sprite->upside_down) flags |= _surface_mirror_vertical_flag;
		if (sprite->reflection) flags |= _surface_reflection_flag;
		const uint32_t identifier = build_bitmap_identifier(uint32_t(sprite->collection_index), uint32_t(instance->bitmap_index),
			uint32_t(sprite->color_table_index), sprite->reflection && !sprite->media_surface_effect ? 3 : 0);
		render_rectangle *rectangle = new_object_rectangle(flags, identifier, transparency, &p, &viewer_rect, x0, x1, y0, y1, -1);
		add_surface_to_surface_list(view, &rectangle->header);
	}
	shadow();
}

// ---------------------------------------------------------------- mirror groups

void build_mirror_groups_surface_list(view_data *view, mesh_region *region)
{
	// Each mirror group redraws the particles of its parent projectile group around its own
	// centre. It stores no particles itself, so a mirror whose parent or definition is gone is
	// skipped.
	if (!region) return;
	for (int16_t m = 0; m < MAXIMUM_MIRROR_GROUPS_PER_MAP; ++m)
	{
		const mirror_group_data *mirror = get_mirror_group_data(m);
		const local_projectile_group_data *group = mirror ? get_local_projectile_group(mirror->parent_projectile_group_index) : nullptr;
		const local_projectile_group_definition *definition = group ? get_local_projectile_group_definition(group->type) : nullptr;
		if (!definition) continue;
		const bool media_effect = definition->flags & _group_is_media_surface_effect_flag;
		// Media surface effects count as casting even without the flag, because the loop below
		// draws them in the reflected pass alone.
		const bool casts = (definition->flags & _group_casts_reflections_flag) || media_effect;
		int32_t guard = 0; // a damaged list ends the group
		for (int16_t index = group->first_projectile_index; index != NONE && guard < MAXIMUM_LOCAL_PROJECTILES_PER_MAP; ++guard)
		{
			const local_projectile_data *particle = get_local_projectile(index);
			if (!particle) break;
			// The index is kept and the list advanced before any continue below; otherwise a
			// skipped particle would be visited again until the guard ran out.
			const int16_t projectile_index = index;
			index = particle->next_projectile_index;
			const world_point3d at = {mirror->center.x + particle->offset.x, mirror->center.y + particle->offset.y,
				mirror->center.z + particle->offset.z};
			bool shadow_only = false;
			if (!cell_region_visibility_test(region, at.x >> WORLD_FRACTIONAL_BITS, at.y >> WORLD_FRACTIONAL_BITS, &shadow_only)) continue;
			const mesh_cell *cell = get_mesh_cell(at.x >> WORLD_FRACTIONAL_BITS, at.y >> WORLD_FRACTIONAL_BITS);
			const bool reflected = casts && !shadow_only && !(view->flags & _render_view_omit_reflections_flag)
				&& (cell->flags & _mesh_cell_has_reflection_flag);
			// Pass 0 is the upright sprite, pass 1 its reflection.
			for (int pass = 0; pass < 2; ++pass)
			{
				const bool reflection = pass == 1;
				if ((reflection && !reflected) || (!reflection && media_effect)) continue;
				local_projectile_sprite sprite;
				if (!build_local_projectile_sprite(view, reflection, shadow_only, mirror->parent_projectile_group_index, projectile_index,
						uint16_t(mirror->opacity), NONE, NONE, &sprite))
					continue;
				// the parent's particle, at the mirror's place
				const world_point2d point = {at.x, at.y};
				const world_distance ground = get_mesh_height(&point, _mesh_height_ground);
				sprite.position = at;
				// A media effect is moved onto the media's surface. Other particles below the
				// ground are dropped, unless the group is flagged to ignore the ground.
				if (sprite.media_surface_effect) sprite.position.z = get_mesh_height(&point, _mesh_height_media);
				else if (!(definition->flags & _group_projectiles_dont_respect_height_above_ground_flag) && at.z < ground) continue;
				// Computed after the height is settled, since the shadow overlay is given this
				// value and the parent's would not fit the mirror's place.
				sprite.height_above_ground = sprite.position.z - ground;
				renderer_render_local_projectile_sprite(view, region, &sprite);
			}
		}
	}
}
