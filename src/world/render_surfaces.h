// render_surfaces: the records of a rendered frame that the world reads back.
//
// The renderer (a later subsystem) owns these records and fills them: the
// view of a frame (`view_data`) and the frame's surfaces, sorted nearest
// first in a `render_surface_list`. The world fills the camera part of a view
// (the observer) and reads the last frame's view and surfaces back (picking,
// the selection). Nothing here is lock-step state.
//
// Lifetimes. Surfaces and their vertices live in the renderer's memory pool
// and are released when the next frame resets it; `view_data` copies and the
// list header are the renderer's own. Every frame the renderer hands out has
// a frame number (`last_render_frame_number`, services_renderer.h) that
// changes whenever the pool is reset, so a reader that kept a surface pointer
// can tell it has gone stale without touching it.
//
// Layouts are native run-time records, never written or sent.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmaps.h"
#include "float_math.h"
#include "world_math.h"

// ---------------------------------------------------------------- surfaces

// The 16-bit flag word of a surface: flags in bits 0-9, the type in bits
// 10-11, the subtype in bits 12-14, one spare bit.
enum
{
	_surface_discarded_bit = 0, // clipped away; never drawn
	_surface_media_bit = 1,
	_surface_reflection_bit = 2,
	_surface_transparent_bit = 3,
	_surface_filtered_bit = 4,
	_surface_mirror_horizontal_bit = 5,
	_surface_mirror_vertical_bit = 6,
	_surface_transparent_overlay_bit = 7,
	_surface_not_dithered_bit = 8,
	_surface_precise_z_bit = 9,

	_surface_discarded_flag = 1 << _surface_discarded_bit,
	_surface_media_flag = 1 << _surface_media_bit,
	_surface_reflection_flag = 1 << _surface_reflection_bit,
	_surface_transparent_flag = 1 << _surface_transparent_bit,
	_surface_filtered_flag = 1 << _surface_filtered_bit,
	_surface_mirror_horizontal_flag = 1 << _surface_mirror_horizontal_bit,
	_surface_mirror_vertical_flag = 1 << _surface_mirror_vertical_bit,
	_surface_transparent_overlay_flag = 1 << _surface_transparent_overlay_bit,
	_surface_not_dithered_flag = 1 << _surface_not_dithered_bit,
	_surface_precise_z_flag = 1 << _surface_precise_z_bit,

	SURFACE_FLAGS_MASK = 0x03ff,
	SURFACE_TYPE_SHIFT = 10,
	SURFACE_TYPE_MASK = 0x3,
	SURFACE_SUBTYPE_SHIFT = 12,
	SURFACE_SUBTYPE_MASK = 0x7
};

enum
{
	_surface_type_triangle = 0,
	_surface_type_polygon = 1,
	_surface_type_rectangle = 2
};

enum
{
	_surface_subtype_mesh_triangle = 0,
	_surface_subtype_model_triangle = 1,
	_surface_subtype_object_triangle = 2,
	_surface_subtype_object_rectangle = 3,
	_surface_subtype_filled_rectangle = 4,
	_surface_subtype_text_rectangle = 5
};

constexpr uint16_t build_surface_flag_word(uint16_t flags, uint16_t type, uint16_t subtype)
{
	return uint16_t((flags & SURFACE_FLAGS_MASK) | ((type & SURFACE_TYPE_MASK) << SURFACE_TYPE_SHIFT)
		| ((subtype & SURFACE_SUBTYPE_MASK) << SURFACE_SUBTYPE_SHIFT));
}

// Vertex flags.
enum
{
	_vertex_out_left_flag = 1,
	_vertex_on_left_flag = 2,
	_vertex_out_right_flag = 4,
	_vertex_on_right_flag = 8,
	_vertex_out_top_flag = 16,
	_vertex_on_top_flag = 32,
	_vertex_out_bottom_flag = 64,
	_vertex_on_bottom_flag = 128,
	_vertex_discarded_flag = 256, // behind the camera or off the 16-bit screen range
	_vertex_screen_transformed_flag = 512,
	_vertex_clipped_flag = 1024,
	_vertex_out_flags = 85
};

enum
{
	VERTICES_PER_TRIANGLE = 3
};

struct render_vertex
{
	uint16_t flags;
	int16_t unused; // left zero
	point2d mesh_vertex; // the landscape cell corner it was made from (mesh triangles)
	world_point3d p; // viewer space: x right, y up, z toward the viewer
	point2d screen; // valid with _vertex_screen_transformed_flag
};

struct render_corner
{
	render_vertex *vertex;
	uint16_t u, v; // texture coordinates (16-bit fractions: 65472 is valid)
};

// The header every surface begins with.
struct render_surface
{
	render_surface *previous_surface; // the next nearer surface, none for the nearest
	render_surface *next_surface; // the next farther surface, none for the farthest
	uint32_t precise_z; // depth key, larger is nearer
	int32_t obj_view_y;
	int32_t z; // viewer space, negative ahead of the camera
	uint16_t transparency;
	uint16_t flags; // the flag word above
};

inline uint16_t render_surface_flags(const render_surface *surface)
{
	return uint16_t(surface->flags & SURFACE_FLAGS_MASK);
}

inline uint16_t render_surface_type(const render_surface *surface)
{
	return uint16_t((surface->flags >> SURFACE_TYPE_SHIFT) & SURFACE_TYPE_MASK);
}

inline uint16_t render_surface_subtype(const render_surface *surface)
{
	return uint16_t((surface->flags >> SURFACE_SUBTYPE_SHIFT) & SURFACE_SUBTYPE_MASK);
}

// Flag changes keep the type and subtype bits.
inline void render_surface_add_flags(render_surface *surface, uint16_t flags)
{
	surface->flags = uint16_t(surface->flags | (flags & SURFACE_FLAGS_MASK));
}

inline void render_surface_clear_flags(render_surface *surface, uint16_t flags)
{
	surface->flags = uint16_t(surface->flags & ~(flags & SURFACE_FLAGS_MASK));
}

// Mesh triangles and object triangles.
struct render_triangle
{
	render_surface header;
	render_corner corners[VERTICES_PER_TRIANGLE];
	uint32_t bitmap_identifier;
	uint32_t detail; // landscape texture and detail key of a mesh triangle
};

struct render_model_triangle
{
	render_surface header;
	render_corner corners[VERTICES_PER_TRIANGLE];
	uint32_t bitmap_identifier;
	uint16_t model_index;
	uint16_t triangle_index;
};

struct rectangle2d_32
{
	int32_t left, top, right, bottom;
};

// Object rectangles; filled and text rectangles share the fields up to
// viewer_clip_bottom.
struct render_rectangle
{
	render_surface header;
	int16_t x0, y0, x1, y1; // screen rectangle: x0 left, y0 top, x1 right, y1 bottom
	int16_t clip_top, clip_bottom;
	rectangle2d_32 viewer_rect;
	int16_t viewer_clip_top, viewer_clip_bottom;
	uint32_t bitmap_identifier;
	int16_t object_index; // -1 for none
	int16_t unused; // left zero
};

// The rectangle fields up to viewer_clip_bottom, shared by the three
// rectangle records (same names, same offsets).
#define RENDER_RECTANGLE_FIELDS \
	int16_t x0, y0, x1, y1; /* screen rectangle: x0 left, y0 top, x1 right, y1 bottom */ \
	int16_t clip_top, clip_bottom; \
	rectangle2d_32 viewer_rect; \
	int16_t viewer_clip_top, viewer_clip_bottom

struct render_filled_rectangle
{
	render_surface header;
	RENDER_RECTANGLE_FIELDS;
	rgb_color color;
};

// The text follows the record, zero-terminated (render_text_rectangle_string);
// whoever takes one from the render memory pool takes the text's bytes too.
struct render_text_rectangle
{
	render_surface header;
	RENDER_RECTANGLE_FIELDS;
	int16_t style;
	int16_t font_index;
	rgb_color color;
	uint32_t text_flags;
};

#undef RENDER_RECTANGLE_FIELDS

static_assert(offsetof(render_filled_rectangle, viewer_clip_bottom) == offsetof(render_rectangle, viewer_clip_bottom));
static_assert(offsetof(render_text_rectangle, viewer_clip_bottom) == offsetof(render_rectangle, viewer_clip_bottom));

inline char *render_text_rectangle_string(render_text_rectangle *rectangle)
{
	return reinterpret_cast<char *>(rectangle + 1);
}

inline const char *render_text_rectangle_string(const render_text_rectangle *rectangle)
{
	return reinterpret_cast<const char *>(rectangle + 1);
}

// The bitmap identifier of a textured surface: the collection in bits 0-7,
// the bitmap in bits 8-21, the colour table in bits 22-28 and its
// permutation in bits 29-31.
enum : uint32_t
{
	BITMAP_IDENTIFIER_COLLECTION_MASK = 0xff,
	BITMAP_IDENTIFIER_BITMAP_SHIFT = 8,
	BITMAP_IDENTIFIER_BITMAP_MASK = 0x3fff,
	BITMAP_IDENTIFIER_COLOR_TABLE_SHIFT = 22,
	BITMAP_IDENTIFIER_COLOR_TABLE_MASK = 0x7f,
	BITMAP_IDENTIFIER_PERMUTATION_SHIFT = 29,
	BITMAP_IDENTIFIER_PERMUTATION_MASK = 0x7
};

constexpr uint32_t build_bitmap_identifier(uint32_t collection_index, uint32_t bitmap_index, uint32_t color_table_index,
	uint32_t color_table_permutation)
{
	return (collection_index & BITMAP_IDENTIFIER_COLLECTION_MASK)
		| ((bitmap_index & BITMAP_IDENTIFIER_BITMAP_MASK) << BITMAP_IDENTIFIER_BITMAP_SHIFT)
		| ((color_table_index & BITMAP_IDENTIFIER_COLOR_TABLE_MASK) << BITMAP_IDENTIFIER_COLOR_TABLE_SHIFT)
		| ((color_table_permutation & BITMAP_IDENTIFIER_PERMUTATION_MASK) << BITMAP_IDENTIFIER_PERMUTATION_SHIFT);
}

constexpr int16_t bitmap_identifier_collection(uint32_t identifier)
{
	return int16_t(identifier & BITMAP_IDENTIFIER_COLLECTION_MASK);
}

constexpr int16_t bitmap_identifier_bitmap(uint32_t identifier)
{
	return int16_t((identifier >> BITMAP_IDENTIFIER_BITMAP_SHIFT) & BITMAP_IDENTIFIER_BITMAP_MASK);
}

constexpr int16_t bitmap_identifier_color_table(uint32_t identifier)
{
	return int16_t((identifier >> BITMAP_IDENTIFIER_COLOR_TABLE_SHIFT) & BITMAP_IDENTIFIER_COLOR_TABLE_MASK);
}

constexpr int16_t bitmap_identifier_permutation(uint32_t identifier)
{
	return int16_t((identifier >> BITMAP_IDENTIFIER_PERMUTATION_SHIFT) & BITMAP_IDENTIFIER_PERMUTATION_MASK);
}

struct render_surface_list
{
	render_surface *first_surface;
	render_surface *last_surface;
	int32_t surface_count;
	int32_t override_precise_z; // non-zero: the depth key of every surface added
};

// ---------------------------------------------------------------- views

// View flags.
enum
{
	_render_view_filtering_bit = 0,
	_render_view_omit_objects_bit = 1,
	_render_view_omit_models_bit = 2,
	_render_view_omit_media_bit = 3,
	_render_view_omit_rasterization_effects_bit = 4,
	_render_view_omit_reflections_bit = 5,
	_render_view_omit_selections_bit = 6,
	_render_view_moved_bit = 7,

	_render_view_filtering_flag = 1 << _render_view_filtering_bit,
	_render_view_omit_objects_flag = 1 << _render_view_omit_objects_bit,
	_render_view_omit_models_flag = 1 << _render_view_omit_models_bit,
	_render_view_omit_media_flag = 1 << _render_view_omit_media_bit,
	_render_view_omit_rasterization_effects_flag = 1 << _render_view_omit_rasterization_effects_bit,
	_render_view_omit_reflections_flag = 1 << _render_view_omit_reflections_bit,
	_render_view_omit_selections_flag = 1 << _render_view_omit_selections_bit,
	_render_view_moved_flag = 1 << _render_view_moved_bit
};

struct real_rectangle2d
{
	real top, left, bottom, right;
};

struct mesh_region; // the renderer's visible part of the landscape
struct render_map_overlay; // the renderer's shadow and light maps of a frame (linked lists)

// One view to render. The caller (the observer) fills the camera part:
// flags, tan_half_fov, the two offsets, location, tick_count,
// game_ticks_elapsed, rasterizer_code and the resolution fields; the
// renderer computes the rest.
struct view_data
{
	bitmap_data *screen;
	uint32_t flags;
	real tan_half_fov;
	real vertical_offset; // fraction of the resolution height
	real horizontal_offset; // fraction of the resolution width
	real_rectangle2d perspective;
	world_location3d location;
	int32_t tick_count; // local time of the frame
	int16_t game_ticks_elapsed;
	int16_t rasterizer_code;
	rectangle2d hole;
	rectangle2d viewport;
	bool tile_rendering;
	uint32_t x_tile_size, y_tile_size;
	uint32_t x_tile, y_tile;
	mesh_region *region;
	real fworld_to_screen; // pixels per unit of viewer-space x or y at unit depth
	int16_t iworld_to_screen;
	int16_t clip_left, clip_right, clip_top, clip_bottom;
	int16_t xk, yk; // screen position of the projection centre
	int16_t window_width, window_height;
	int16_t screen_width, screen_height;
	int16_t half_screen_width, half_screen_height;
	int16_t resolution_width, resolution_height;
	int16_t half_resolution_width, half_resolution_height;
	// viewer axis j = sum over world axes i of (world_i - camera_i) x n[i][j], >> 14
	matrix3x3 world_to_viewer_rotation;
	render_surface_list *main_surface_list;
	render_map_overlay *shadow_map_overlays;
	render_map_overlay *light_map_overlays;
};
