// object_sprites: the sprites' shared pieces (see the header).
#include "object_sprites.h"

#include <algorithm>

#include "collections.h"
#include "errors.h"
#include "landscape_maps.h"
#include "objects.h"
#include "render.h"
#include "render_memory.h"

// Supplies the shared steps that turn a sprite into render surfaces. Flat sprites go from scaled
// instance bounds to a viewer-space rectangle, through projection and a visibility test, to a
// rectangle on the view's surface list. Textured bitmaps laid along a direction instead become
// four viewer-space vertices and two triangles. Shadows and lights on the ground take a third path
// to the overlay lists, with density set by height, opacity and transfer mode. Transfer phases run
// from 0 to 65535, and a period of zero or less counts as finished.
uint16_t transfer_mode_phase(int32_t transfer_phase, int32_t transfer_period)
{
	if (transfer_period <= 0) return 65535;
	// The product is taken in 64 bits. 5 of 10 gives 32768, and 10 of 10 gives 65536, which the
	// clamp brings to 65535.
	return uint16_t(std::clamp<int64_t>(int64_t(transfer_phase) * 65536 / transfer_period, 0, 65535));
}

// Replaces the surface's transparency instead of combining with it, so it has to run after the
// surface is built. Modes not listed leave the surface untouched.
void affect_rectangle_transfer_mode(render_surface *surface, int16_t transfer_mode, uint16_t phase)
{
	int32_t transparency;
	switch (transfer_mode)
	{
	case _transfer_mode_transparent_fade_out: transparency = phase; break;
	case _transfer_mode_transparent_fade_in: transparency = 65535 - phase; break;
	// Runs from 65535 at phase 0 down to 32768 at full phase, so the sprite ends about half
	// transparent.
	case _transfer_mode_transparent_appearing: transparency = 65535 - phase / 2; break;
	// The value is negative here and wraps in the 16-bit cast: phase 0 gives -32768, stored as
	// 32768, and phase 65535 gives -1, stored as 65535.
	case _transfer_mode_transparent_disappearing: transparency = phase / 2 - 32768; break;
	case _transfer_mode_transparent_cycle: transparency = sine_table[angle_to_trig_index(angle(phase))] + 32767; break;
	default: return; // none, shrink out, shrink in
	}
	surface->transparency = uint16_t(transparency);
	render_surface_add_flags(surface, _surface_transparent_flag);
}

// Density is full at ground level and falls off both ways. Below ground it loses 128 per unit, so
// -256 gives 32768 and -512 gives 0. Only shadows above ground get a shift.
void map_overlay_density(bool light_map, int32_t height_above_ground, int32_t *density, int32_t *shift)
{
	int32_t h = height_above_ground;
	*density = 65535;
	*shift = 0;
	if (h > 0)
	{
		// A light loses 64 per unit of height: 256 gives 49152, and from 1024 upward nothing is
		// left.
		if (light_map)
		{
			*density = 65536 - 64 * h;
		}
		else
		{
			// b is the height as a 16-bit fraction of the height where shadows vanish. At half
			// that height b is 32768, density is 32768 and the shift is 768 before its cap.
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
	// The overlay takes plain 8-bit pixels with rows at least as long as the width; other bitmaps
	// draw nothing.
	if (!bitmap || bitmap->encoding != _8bit_encoding || bitmap->bytes_per_row < bitmap->width) return;
	// the overlay reads the pixels as one array of rows bytes_per_row apart
	if (!(bitmap->flags & _no_row_address_table_flag) && bitmap->height > 1
		&& bitmap->row_addresses[bitmap->height - 1] - bitmap->row_addresses[0] != ptrdiff_t(bitmap->height - 1) * bitmap->bytes_per_row)
		return;
	const bool light = shadow->flags & _shadow_is_light_map_flag;
	int32_t density, shift;
	map_overlay_density(light, height_above_ground, &density, &shift);
	// The opacity is cut to its high byte first: 65535 becomes 255, so the largest product is 255
	// x 65535.
	const int64_t a = int64_t(opacity / 256) * density;
	// Below 256 the density would shift down to zero, so no overlay is added.
	if (a < 256) return;
	render_map_overlay overlay = {};
	overlay.pixels = bitmap->row_addresses[0];
	overlay.width = bitmap->width;
	overlay.height = bitmap->height;
	overlay.bytes_per_row = bitmap->bytes_per_row;
	// The same shift goes onto both axes, so a shadow slides diagonally away as its object rises.
	overlay.x0 = shift + position->x - (shadow->registration_point[0] >> 10);
	overlay.y0 = shift + position->y - (shadow->registration_point[1] >> 10);
	// Kept as it is for modes not listed below; the listed ones rebuild it from c, the same
	// product reduced to a byte.
	int64_t scaled = a >> 8;
	const int64_t c = a >> 16;
	switch (transfer_mode)
	{
	case _transfer_mode_transparent_fade_out: scaled = c * ((65535 - transfer_phase) >> 8); break;
	case _transfer_mode_transparent_fade_in: scaled = c * (transfer_phase >> 8); break;
	// The factor rises from 0 to 127, about half density, which matches the half transparency the
	// sprite itself reaches.
	case _transfer_mode_transparent_appearing: scaled = c * (255 - ((65535 - transfer_phase / 2) >> 8)); break;
	// The factor falls from 128 to 0 as the phase completes.
	case _transfer_mode_transparent_disappearing: scaled = c * (255 - ((transfer_phase / 2 + 32767) >> 8)); break;
	}
	overlay.density = uint16_t(std::clamp<int64_t>(scaled, 0, 65535));
	overlay.mode = light ? _map_overlay_light : _map_overlay_shadow;
	add_overlay_to_overlay_lists(view, &overlay);
}

static int16_t screen_coordinate(real value)
{
	// The comparisons are negated so that a NaN fails the first one and takes the lower limit.
	// Both tests must come before the cast, because converting an out-of-range float to an integer
	// is undefined.
	if (!(value > -real(SCREEN_COORDINATE_LIMIT))) return -SCREEN_COORDINATE_LIMIT;
	if (!(value < real(SCREEN_COORDINATE_LIMIT))) return SCREEN_COORDINATE_LIMIT;
	return int16_t(value);
}

int16_t project_viewer_x(const view_data *view, int32_t x, int32_t z)
{
	// Dividing by a negative z flips the sign, so positive viewer x lands right of centre: centre
	// 320, x 100, z -200 and scale 300 give 470.
	return screen_coordinate(real(view->xk) - real(x) * view->fworld_to_screen / real(z));
}

int16_t project_viewer_y(const view_data *view, int32_t y, int32_t z)
{
	// Viewer y grows upward and screen y downward, hence the plus sign: centre 240, y 100, z -200
	// and scale 300 give 90.
	return screen_coordinate(real(view->yk) + real(y) * view->fworld_to_screen / real(z));
}

// A scale of 256 is full size, so a left edge of -40 at scale 128 lands 20 units left of the
// position. Top is the larger viewer y.
rectangle2d_32 sprite_viewer_rectangle(const bitmap_instance_data *instance, const world_point3d *position, int32_t horizontal_scale,
	int32_t vertical_scale, bool upside_down)
{
	int32_t top = instance->world_top, bottom = instance->world_bottom;
	// Both edges are negated and exchanged so top stays above bottom: 100 and -20 become 20 and
	// -100.
	if (upside_down)
	{
		top = -instance->world_bottom;
		bottom = -instance->world_top;
	}
	return {position->x + instance->world_left * horizontal_scale / 256, position->y + top * vertical_scale / 256,
		position->x + instance->world_right * horizontal_scale / 256, position->y + bottom * vertical_scale / 256};
}

bool project_sprite_rectangle(const view_data *view, const rectangle2d_32 *viewer_rect, int32_t z, int16_t *x0, int16_t *x1, int16_t *y0,
	int16_t *y1)
{
	// The outputs are not written in this case, so a caller must check the result before using
	// them.
	if (z >= 0) return false;
	*x0 = project_viewer_x(view, viewer_rect->left, z);
	*x1 = project_viewer_x(view, viewer_rect->right, z);
	*y0 = project_viewer_y(view, viewer_rect->top, z);
	*y1 = project_viewer_y(view, viewer_rect->bottom, z);
	// Accepts a rectangle that covers at least one pixel in each direction and overlaps the
	// screen. The edges are not trimmed and may lie outside it.
	return *x1 > 0 && *x0 < *x1 && *x0 < view->screen_width && *y1 >= 1 && *y0 < *y1 && *y0 < view->screen_height;
}

// Allocates the rectangle from the render pool and fills it but does not queue it; the caller adds
// it to a surface list, and can still change it before that.
render_rectangle *new_object_rectangle(uint16_t flags, uint32_t bitmap_identifier, uint16_t transparency, const world_point3d *position,
	const rectangle2d_32 *viewer_rect, int16_t x0, int16_t x1, int16_t y0, int16_t y1, int16_t object_index)
{
	render_rectangle *rectangle = render_new<render_rectangle>();
	*rectangle = {};
	if (transparency) flags |= _surface_transparent_flag;
	rectangle->header.flags = build_surface_flag_word(flags, _surface_type_rectangle, _surface_subtype_object_rectangle);
	rectangle->header.transparency = transparency;
	rectangle->header.obj_view_y = position->y;
	rectangle->header.z = position->z;
	rectangle->x0 = x0;
	rectangle->x1 = x1;
	rectangle->y0 = y0;
	rectangle->y1 = y1;
	// These limits are the widest possible, so nothing is clipped until a caller narrows them. The
	// viewer pair further down has the opposite signs because viewer y grows upward.
	rectangle->clip_top = -32768;
	rectangle->clip_bottom = 32767;
	rectangle->viewer_rect = *viewer_rect;
	rectangle->viewer_clip_top = 32767;
	rectangle->viewer_clip_bottom = -32768;
	rectangle->bitmap_identifier = bitmap_identifier;
	rectangle->object_index = object_index;
	return rectangle;
}

uint16_t bitmap_instance_surface_flags(const bitmap_instance_data *instance)
{
	uint16_t flags = 0;
	if (instance->flags & _bitmap_instance_mirror_horizontal_flag) flags |= _surface_mirror_horizontal_flag;
	if (instance->flags & _bitmap_instance_mirror_vertical_flag) flags |= _surface_mirror_vertical_flag;
	if (instance->flags & _bitmap_instance_transparent_flag) flags |= _surface_transparent_flag | _surface_transparent_overlay_flag;
	return flags;
}

void build_bitmap_surface_rectangle(const bitmap_instance_data *instance, view_data *view, int16_t collection_index, int16_t color_table_index,
	uint16_t transparency, const world_point3d *transformed_position, const rectangle2d_32 *viewer_rect, int16_t x0, int16_t x1, int16_t y0,
	int16_t y1)
{
	const uint32_t identifier = build_bitmap_identifier(uint32_t(collection_index), uint32_t(instance->bitmap_index), uint32_t(color_table_index), 0);
	// The -1 records that the rectangle belongs to no object.
	render_rectangle *rectangle = new_object_rectangle(bitmap_instance_surface_flags(instance), identifier, transparency, transformed_position,
		viewer_rect, x0, x1, y0, y1, -1);
	add_surface_to_surface_list(view, &rectangle->header);
}

void quad_into_triangles(view_data *view, const quad_triangle_data *data)
{
	// (P, S, R) and (R, Q, P): corner k of each takes vertex and (u, v) below
	const int order[2][3] = {{0, 3, 2}, {2, 1, 0}};
	// Vertices 0 and 2 are on the shared diagonal and carry the same coordinates in both
	// triangles, so the texture meets there without a seam.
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
		// Both halves get the same key, so depth alone does not separate them in the order.
		triangle->header.z = data->surface_z;
		triangle->bitmap_identifier = identifier;
		for (int k = 0; k < 3; ++k)
			triangle->corners[k] = {data->vertices[order[t][k]], coordinates[t][k][0], coordinates[t][k][1]};
		add_surface_to_surface_list(view, &triangle->header);
	}
}

// The integer square root of a 64-bit value (isqrt on its top bits).
static int64_t integer_root(uint64_t value)
{
	// Each step divides the value by 4 and so halves its root, which the final shift restores:
	// 2^40 takes five steps to 2^30, whose root 2^15 shifts back to 2^20. The bits shifted out
	// make the result approximate for large values.
	int shift = 0;
	for (; value > UINT32_MAX; value >>= 2) ++shift;
	return int64_t(isqrt(uint32_t(value))) << shift;
}

void build_extended_bitmap_surface_triangles(const bitmap_instance_data *instance, const world_point3d *transformed_position,
	const world_vector3d *direction, view_data *view, render_surface_list *, const build_bitmap_triangles_data *data)
{
	if (!(instance->flags & _bitmap_instance_texture_flag))
	{
		log_message(VAEL_HERE, "assert: %s", "bitmap_instance->flags&_bitmap_instance_texture_flag");
		return;
	}
	const bool reflection = data->flags & _is_reflection_flag;
	// the direction in viewer space, as a 16.16 unit vector
	const matrix3x3 &n = view->world_to_viewer_rotation;
	int64_t d[3];
	// Shifting out the trigonometric scale leaves the direction at its world length, which the
	// extended case later uses as the length of the quad.
	for (int axis = 0; axis < 3; ++axis)
		d[axis] = (int64_t(direction->i) * n.n[0][axis] + int64_t(direction->j) * n.n[1][axis] + int64_t(direction->k) * n.n[2][axis])
			>> TRIG_SHIFT;
	// A reflection is made by negating viewer y, here for the direction and below for the top and
	// bottom edges.
	if (reflection) d[1] = -d[1];
	const int64_t magnitude = integer_root(uint64_t(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
	// Used when the direction has no length, which would otherwise divide by zero.
	int64_t unit[3] = {FIXED_ONE, 0, 0};
	if (magnitude > 0)
		for (int axis = 0; axis < 3; ++axis) unit[axis] = d[axis] * FIXED_ONE / magnitude;
	// across the direction on the screen (viewer x and y), 16.16, turned so
	// that the triangles face the viewer
	int64_t across[2] = {unit[1], -unit[0]};
	// The across vector ignores depth, so it is shorter than one when the direction points partly
	// into the screen and has to be normalised again.
	const int64_t across_length = integer_root(uint64_t(across[0] * across[0] + across[1] * across[1]));
	if (across_length > 0)
	{
		across[0] = across[0] * FIXED_ONE / across_length;
		across[1] = across[1] * FIXED_ONE / across_length;
	}
	else
	{
		// The direction points straight along the view and has no screen component, so a fixed
		// vertical across vector is used.
		across[0] = 0;
		across[1] = -FIXED_ONE;
	}

	int64_t left, right;
	if (data->flags & _extended_bitmap_triangles_flag)
	{
		// The quad starts at the position and runs the full length of the direction plus the
		// overlap, ignoring the bitmap's own left and right edges.
		left = 0;
		right = magnitude + data->overlap_amount;
	}
	else
	{
		left = (int64_t(instance->world_left) * data->horizontal_scale) >> 8;
		right = (int64_t(instance->world_right) * data->horizontal_scale) >> 8;
	}
	int64_t top = (int64_t(instance->world_top) * data->vertical_scale) >> 8;
	int64_t bottom = (int64_t(instance->world_bottom) * data->vertical_scale) >> 8;
	if (reflection)
	{
		const int64_t old_top = top;
		top = -bottom;
		bottom = -old_top;
	}

	// P right top, Q right bottom, R left bottom, S left top
	const int64_t along_at[4] = {right, right, left, left};
	const int64_t across_at[4] = {top, bottom, bottom, top};
	quad_triangle_data quad = {};
	for (int corner = 0; corner < 4; ++corner)
	{
		render_vertex *vertex = render_new<render_vertex>();
		*vertex = {};
		const int64_t a = along_at[corner], c = across_at[corner];
		// For direction (300, 400, 0) the magnitude is 500 and unit x is 39321, so 500 units along
		// move x by 299 after the shift.
		vertex->p.x = world_distance(transformed_position->x + ((unit[0] * a + across[0] * c) >> 16));
		vertex->p.y = world_distance(transformed_position->y + ((unit[1] * a + across[1] * c) >> 16));
		// Only the distance along the direction changes depth; the across vector stays parallel to
		// the screen.
		vertex->p.z = world_distance(transformed_position->z + ((unit[2] * a) >> 16));
		quad.vertices[corner] = vertex;
	}
	quad.flags = _surface_transparent_flag | (reflection ? _surface_mirror_vertical_flag | _surface_reflection_flag : 0);
	quad.is_reflection = reflection;
	quad.collection_index = data->collection_index;
	quad.color_table_index = data->color_table_index;
	quad.transparency = data->transparency;
	quad.bitmap_instance = instance;
	// The key is the depth of the position, not of any corner, so a long quad sorts where it
	// starts.
	quad.surface_z = transformed_position->z;
	quad_into_triangles(view, &quad);
}
