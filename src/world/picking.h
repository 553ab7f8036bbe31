// picking: what lies under a screen point or inside a screen rectangle of
// the last rendered frame.
//
// A pick walks the last frame's surface list (render_surfaces.h), sorted
// nearest first, so the first match is the one in front. The walk is
// resumable: the state remembers the surface (and, for vertex picks, the
// vertex) where it stopped, and each further call of pick returns the next
// match, until 0.
//
// Lifetimes. A pick_state belongs to its caller and is valid for one frame:
// it keeps a pointer into the renderer's memory, which the next frame
// releases. The state is stamped with the frame number it was started in; a
// pick on a state of an older frame answers nothing and never touches the
// surface it kept.
//
// Local: reads the renderer and the objects, changes nothing of the world.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "render_surfaces.h"
#include "world_math.h"

enum
{
	_pick_by_point_bit = 0,
	_pick_by_rectangle_bit = 1,
	_pick_with_slop_bit = 2, // objects may be hit within a margin
	_pick_only_solid_objects_bit = 3,
	_pick_mesh_vertices_bit = 4,
	_pick_mesh_triangles_bit = 5,
	_pick_model_vertices_bit = 6,
	_pick_model_triangles_bit = 7,
	_pick_objects_bit = 8,
	_pick_initialized_bit = 9,

	_pick_by_point_flag = 1 << _pick_by_point_bit,
	_pick_by_rectangle_flag = 1 << _pick_by_rectangle_bit,
	_pick_with_slop_flag = 1 << _pick_with_slop_bit,
	_pick_only_solid_objects_flag = 1 << _pick_only_solid_objects_bit,
	_pick_mesh_vertices_flag = 1 << _pick_mesh_vertices_bit,
	_pick_mesh_triangles_flag = 1 << _pick_mesh_triangles_bit,
	_pick_model_vertices_flag = 1 << _pick_model_vertices_bit,
	_pick_model_triangles_flag = 1 << _pick_model_triangles_bit,
	_pick_objects_flag = 1 << _pick_objects_bit,
	_pick_initialized_flag = 1 << _pick_initialized_bit,

	_pick_triangle_flags = _pick_mesh_triangles_flag | _pick_model_triangles_flag
};
static_assert(_pick_triangle_flags == 160);

enum
{
	VERTEX_PICK_RADIUS = 6, // a vertex is hit within VERTEX_PICK_RADIUS - 1 pixels on both axes
	SLOP_RADIUS = 15
};

struct pick_state
{
	uint32_t flags;
	point2d point; // point picks
	rectangle2d rectangle; // rectangle picks
	uint32_t return_flags; // the kind of the last match (one pick flag), 0 for none

	point2d mesh_vertex; // vertex matches: the cell corner
	world_point2d mesh_location; // mesh-triangle matches
	int16_t object_index; // object matches
	bool sloppy_object_pick; // hit within the slop margin only
	int16_t model_index, model_triangle_index; // model-triangle matches
	world_point3d model_location;

	const render_surface *surface; // where the walk resumes; none at the end
	int16_t surface_vertex_index; // next vertex of `surface` for vertex picks (0-3)
	int16_t slop; // pixels

	uint32_t frame_number; // the frame the walk belongs to
};

// Start a walk over the last frame. The point (or rectangle) is clamped to
// the last view's screen; `flags` are the pick flags wanted.
void new_pick_by_point_state(pick_state *state, const point2d *point, uint32_t flags);
void new_pick_by_rectangle_state(pick_state *state, const rectangle2d *rectangle, uint32_t flags);

// The kind of the next match (also in return_flags), with its result fields
// filled; 0 when nothing more matches or the state's frame has gone.
uint32_t pick(pick_state *state);
