// object_sprites: what the objects' sprites share with the other sprite
// builders: transfer modes on a rectangle, the shadow or light a sprite
// lays on the landscape (a map overlay whose density follows the height
// above ground), and a screen-aligned sprite rectangle.
#pragma once

#include <cstdint>

#include "render_surfaces.h"

struct bitmap_instance_data;
struct mesh_region;

enum
{
	ZERO_LIGHT_DENSITY_HEIGHT = 1024,
	ZERO_SHADOW_DENSITY_HEIGHT = 3072,
	MAXIMUM_SHADOW_SHIFT = 1536,
	ZERO_REFRACTION_DENSITY_HEIGHT = 512,
	MINIMUM_VIEW_DISTANCE = 34
};

// The phase of a transfer: transfer_phase x 65536 / transfer_period, at most 65535.
uint16_t transfer_mode_phase(int32_t transfer_phase, int32_t transfer_period);
void affect_rectangle_transfer_mode(render_surface *surface, int16_t transfer_mode, uint16_t phase);

// The density (16-bit fraction, 0: none) and the slide of a shadow or
// light laid `height_above_ground` world units below its object.
void map_overlay_density(bool light_map, int32_t height_above_ground, int32_t *density, int32_t *shift);
// Lays the collection's shadow map on the landscape at the position.
void build_render_map_overlay(view_data *view, mesh_region *region, int16_t collection_index, int16_t shadow_map_index, int16_t transfer_mode,
	uint16_t transfer_phase, const world_point2d *position, int32_t height_above_ground, uint16_t opacity);

// ---------------------------------------------------------------- sprite rectangles

enum
{
	SCREEN_COORDINATE_LIMIT = 32000 // projected coordinates are held within +-this
};

// Viewer x (or y) at viewer depth z (negative) on the screen.
int16_t project_viewer_x(const view_data *view, int32_t x, int32_t z);
int16_t project_viewer_y(const view_data *view, int32_t y, int32_t z);

// The viewer-space extent of a bitmap instance about a viewer-space
// position, its world extents scaled (8.8); upside down, top and bottom
// are swapped and negated.
rectangle2d_32 sprite_viewer_rectangle(const bitmap_instance_data *instance, const world_point3d *position, int32_t horizontal_scale,
	int32_t vertical_scale, bool upside_down);
// Its screen rectangle; false when nothing of it can show (x1 > 0, x0 < x1,
// x0 < screen width, y1 >= 1, y0 < y1, y0 < screen height fail).
bool project_sprite_rectangle(const view_data *view, const rectangle2d_32 *viewer_rect, int32_t z, int16_t *x0, int16_t *x1, int16_t *y0,
	int16_t *y1);

// An object rectangle from the pool: the screen and viewer rectangles, no
// clip rows, depth from the position; the caller adds it.
render_rectangle *new_object_rectangle(uint16_t flags, uint32_t bitmap_identifier, uint16_t transparency, const world_point3d *position,
	const rectangle2d_32 *viewer_rect, int16_t x0, int16_t x1, int16_t y0, int16_t y1, int16_t object_index);

// The surface flags of an instance: its mirroring, and a transparent
// instance's _surface_transparent_flag and _surface_transparent_overlay_flag.
uint16_t bitmap_instance_surface_flags(const bitmap_instance_data *instance);

// A screen-aligned sprite rectangle (object index -1), added to the view's list.
void build_bitmap_surface_rectangle(const bitmap_instance_data *instance, view_data *view, int16_t collection_index, int16_t color_table_index,
	uint16_t transparency, const world_point3d *transformed_position, const rectangle2d_32 *viewer_rect, int16_t x0, int16_t x1, int16_t y0,
	int16_t y1);

// A four-vertex textured quad P, Q, R, S (in the order built), split into
// two object triangles (P, S, R) and (R, Q, P) with texture coordinates
// inset by 64 at every edge.
struct quad_triangle_data
{
	uint16_t flags; // surface flags
	bool is_reflection; // colour-table permutation 3
	int16_t collection_index, color_table_index;
	uint16_t transparency;
	const bitmap_instance_data *bitmap_instance;
	render_vertex *vertices[4];
	int32_t surface_z;
};

enum : uint16_t
{
	QUAD_TEXTURE_NEAR = 64,
	QUAD_TEXTURE_FAR = 65472
};

void quad_into_triangles(view_data *view, const quad_triangle_data *data);

// A texture instance stretched from a viewer-space position along a world
// direction: the quad's width runs along the direction (the whole length
// plus the overlap when extended, else the instance's left and right
// extents), its height across it on the screen (the top and bottom
// extents). Both scales are 8.8.
enum : uint16_t
{
	_is_reflection_flag = 1,
	_extended_bitmap_triangles_flag = 2
};

struct build_bitmap_triangles_data
{
	uint16_t flags; // _is_reflection_flag, _extended_bitmap_triangles_flag
	int16_t collection_index, color_table_index;
	uint16_t transparency;
	int16_t horizontal_scale, vertical_scale;
	int16_t overlap_amount; // added to the length
};

// The instance must be a texture (_bitmap_instance_texture_flag); any other
// is logged and draws nothing.
void build_extended_bitmap_surface_triangles(const bitmap_instance_data *instance, const world_point3d *transformed_position,
	const world_vector3d *direction, view_data *view, render_surface_list *surfaces, const build_bitmap_triangles_data *data);
