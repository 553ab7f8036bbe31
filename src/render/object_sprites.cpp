// object_sprites: the sprites' shared pieces (see the header).
#include "object_sprites.h"

#include <algorithm>

#include "collections.h"
#include "landscape_maps.h"
#include "objects.h"
#include "render.h"
#include "render_memory.h"

uint16_t transfer_mode_phase(int32_t transfer_phase, int32_t transfer_period)
{
	if (transfer_period <= 0) return 65535;
	return uint16_t(std::clamp<int64_t>(int64_t(transfer_phase) * 65536 / transfer_period, 0, 65535));
}

void affect_rectangle_transfer_mode(render_surface *surface, int16_t transfer_mode, uint16_t phase)
{
	int32_t transparency;
	switch (transfer_mode)
	{
	case _transfer_mode_transparent_fade_out: transparency = phase; break;
	case _transfer_mode_transparent_fade_in: transparency = 65535 - phase; break;
	case _transfer_mode_transparent_appearing: transparency = 65535 - phase / 2; break;
	case _transfer_mode_transparent_disappearing: transparency = phase / 2 - 32768; break;
	case _transfer_mode_transparent_cycle: transparency = sine_table[angle_to_trig_index(angle(phase))] + 32767; break;
	default: return; // none, shrink out, shrink in
	}
	surface->transparency = uint16_t(transparency);
	render_surface_add_flags(surface, _surface_transparent_flag);
}

void map_overlay_density(bool light_map, int32_t height_above_ground, int32_t *density, int32_t *shift)
{
	int32_t h = height_above_ground;
	*density = 65535;
	*shift = 0;
	if (h > 0)
	{
		if (light_map)
		{
			*density = 65536 - 64 * h;
		}
		else
		{
			const int32_t b = int32_t(int64_t(h) * 65536 / ZERO_SHADOW_DENSITY_HEIGHT);
			*density = 65536 - b;
			*shift = int32_t(int64_t(b) * 3 / 128);
		}
	}
	else if (h < 0)
	{
		*density = 65536 + 128 * h;
	}
	*density = std::clamp(*density, 0, 65535);
	*shift = std::min<int32_t>(*shift, MAXIMUM_SHADOW_SHIFT);
}

void build_render_map_overlay(view_data *view, mesh_region *, int16_t collection_index, int16_t shadow_map_index, int16_t transfer_mode,
	uint16_t transfer_phase, const world_point2d *position, int32_t height_above_ground, uint16_t opacity)
{
	const shadow_map_data *shadow = get_shadow_map(collection_index, shadow_map_index);
	const bitmap_data *bitmap = shadow ? get_bitmap(collection_index, shadow->bitmap_index) : nullptr;
	if (!bitmap || bitmap->encoding != _8bit_encoding || bitmap->bytes_per_row < bitmap->width) return;
	// the overlay reads the pixels as one array of rows bytes_per_row apart
	if (!(bitmap->flags & _no_row_address_table_flag) && bitmap->height > 1
		&& bitmap->row_addresses[bitmap->height - 1] - bitmap->row_addresses[0] != ptrdiff_t(bitmap->height - 1) * bitmap->bytes_per_row)
		return;
	const bool light = shadow->flags & _shadow_is_light_map_flag;
	int32_t density, shift;
	map_overlay_density(light, height_above_ground, &density, &shift);
	const int64_t a = int64_t(opacity / 256) * density;
	if (a < 256) return;
	render_map_overlay overlay = {};
	overlay.pixels = bitmap->row_addresses[0];
	overlay.width = bitmap->width;
	overlay.height = bitmap->height;
	overlay.bytes_per_row = bitmap->bytes_per_row;
	overlay.x0 = shift + position->x - (shadow->registration_point[0] >> 10);
	overlay.y0 = shift + position->y - (shadow->registration_point[1] >> 10);
	int64_t scaled = a >> 8;
	const int64_t c = a >> 16;
	switch (transfer_mode)
	{
	case _transfer_mode_transparent_fade_out: scaled = c * ((65535 - transfer_phase) >> 8); break;
	case _transfer_mode_transparent_fade_in: scaled = c * (transfer_phase >> 8); break;
	case _transfer_mode_transparent_appearing: scaled = c * (255 - ((65535 - transfer_phase / 2) >> 8)); break;
	case _transfer_mode_transparent_disappearing: scaled = c * (255 - ((transfer_phase / 2 + 32767) >> 8)); break;
	}
	overlay.density = uint16_t(std::clamp<int64_t>(scaled, 0, 65535));
	overlay.mode = light ? _map_overlay_light : _map_overlay_shadow;
	add_overlay_to_overlay_lists(view, &overlay);
}

void build_bitmap_surface_rectangle(const bitmap_instance_data *instance, view_data *view, int16_t collection_index, int16_t color_table_index,
	uint16_t transparency, const world_point3d *transformed_position, const rectangle2d_32 *viewer_rect, int16_t x0, int16_t x1, int16_t y0,
	int16_t y1)
{
	render_rectangle *rectangle = render_new<render_rectangle>();
	*rectangle = {};
	uint16_t flags = 0;
	if (instance->flags & _bitmap_instance_mirror_horizontal_flag) flags |= _surface_mirror_horizontal_flag;
	if (instance->flags & _bitmap_instance_mirror_vertical_flag) flags |= _surface_mirror_vertical_flag;
	if (instance->flags & _bitmap_instance_transparent_flag) flags |= _surface_transparent_flag | _surface_transparent_overlay_flag;
	if (transparency) flags |= _surface_transparent_flag;
	rectangle->header.flags = build_surface_flag_word(flags, _surface_type_rectangle, _surface_subtype_object_rectangle);
	rectangle->header.transparency = transparency;
	rectangle->header.obj_view_y = transformed_position->y;
	rectangle->header.z = transformed_position->z;
	rectangle->x0 = x0;
	rectangle->x1 = x1;
	rectangle->y0 = y0;
	rectangle->y1 = y1;
	rectangle->clip_top = -32768;
	rectangle->clip_bottom = 32767;
	rectangle->viewer_rect = *viewer_rect;
	rectangle->viewer_clip_top = 32767;
	rectangle->viewer_clip_bottom = -32768;
	rectangle->bitmap_identifier = build_bitmap_identifier(uint32_t(collection_index), uint32_t(instance->bitmap_index), uint32_t(color_table_index), 0);
	rectangle->object_index = -1;
	add_surface_to_surface_list(view, &rectangle->header);
}

void quad_into_triangles(view_data *view, const quad_triangle_data *data)
{
	// (P, S, R) and (R, Q, P): corner k of each takes vertex and (u, v) below
	const int order[2][3] = {{0, 3, 2}, {2, 1, 0}};
	const uint16_t coordinates[2][3][2] = {
		{{QUAD_TEXTURE_FAR, QUAD_TEXTURE_NEAR}, {QUAD_TEXTURE_NEAR, QUAD_TEXTURE_NEAR}, {QUAD_TEXTURE_NEAR, QUAD_TEXTURE_FAR}},
		{{QUAD_TEXTURE_NEAR, QUAD_TEXTURE_FAR}, {QUAD_TEXTURE_FAR, QUAD_TEXTURE_FAR}, {QUAD_TEXTURE_FAR, QUAD_TEXTURE_NEAR}},
	};
	const uint32_t identifier = build_bitmap_identifier(uint32_t(data->collection_index), uint32_t(data->bitmap_instance->bitmap_index),
		uint32_t(data->color_table_index), data->is_reflection ? 3 : 0);
	for (int t = 0; t < 2; ++t)
	{
		render_triangle *triangle = render_new<render_triangle>();
		*triangle = {};
		triangle->header.flags = build_surface_flag_word(data->flags, _surface_type_triangle, _surface_subtype_object_triangle);
		triangle->header.transparency = data->transparency;
		triangle->header.z = data->surface_z;
		triangle->bitmap_identifier = identifier;
		for (int k = 0; k < 3; ++k)
			triangle->corners[k] = {data->vertices[order[t][k]], coordinates[t][k][0], coordinates[t][k][1]};
		add_surface_to_surface_list(view, &triangle->header);
	}
}
