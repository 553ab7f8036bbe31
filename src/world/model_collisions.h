// model_collisions: segments against models.
//
// Objects, projectiles and units ask whether a segment of the world meets a
// model's surfaces, where and with which normal; unit attacks whether a
// shot's arc is blocked by models; path finding and unit movement clip
// segments against boxes around model-obstructed cells. Integer arithmetic
// only, with the 16-bit geometry transforms of models.h.
//
// State (model_collisions_globals, for the map): which point-in-triangle
// test the map uses, chosen by the models' new-map function from the
// game-play version (the old one up to 1700), and whether a shot check
// forces the old test while it runs.
#pragma once

#include <cstdint>

#include "world_math.h"

struct geometry_data;
struct model_data;

// The models' new-map function picks the test of the map.
void set_model_point_in_triangle_test(bool use_new_test);

// 1 when the geometry-space point lies inside the surface's triangle.
bool point_in_surface_triangle(const short_world_point3d *point, const geometry_data *geometry, int16_t surface_index);
bool point_in_surface_triangle_old(const short_world_point3d *point, const geometry_data *geometry, int16_t surface_index);
// The map's test (or the old one while forced).
bool call_point_in_surface_triangle(const short_world_point3d *point, const geometry_data *geometry, int16_t surface_index);

// The segment from p0 to p1 in geometry space against every surface that
// stops projectiles: the surface of the nearest crossing inside its
// triangle (its point in `hit`), or NONE.
int16_t geometry_segment_hit(const geometry_data *geometry, const short_world_point3d *p0, const short_world_point3d *p1,
	short_world_point3d *hit);

// The segment from old_location to new_location against one model: on a
// hit, true, `normal` (may be none) gets the surface normal in the world
// and `new_location` the hit point, moved off a steep surface by `radius`
// (0: none).
bool object_hit_model_index(int16_t model_index, const world_point3d *old_location, world_point3d *new_location,
	world_vector3d *normal, world_distance radius);
// The model of the old position's cell, then the model of the new
// position's cell when it is another; `model_index` is written on a hit only.
bool object_hit_model(const world_point3d *old_location, world_point3d *new_location, world_vector3d *normal, int16_t *model_index,
	world_distance radius);
// The model of cell (x, y) against the segment (which is not changed).
bool hit_model_in_cell(int32_t x, int32_t y, const world_point3d *p0, const world_point3d *p1);

// Whether models block the near and the far part of a shot's arc.
void check_for_model_obstruction(const world_point3d *origin, const world_point3d *target, angle pitch, bool *near_obstructed,
	bool *far_obstructed, bool force_old_way);

// Whether any part of the segment lies inside the model's world bounds.
bool intersects_with_model_bounding_box(const model_data *model, const world_point3d *p0, const world_point3d *p1);
// Clips the segment to the box in x and y: -1 (nothing written) when it
// misses or has no length; otherwise writes the entry point and returns 1
// when it lies within 1 of ymin or ymax, else 0 when within 1 of xmin or
// xmax, else -1.
int16_t clip_line_to_box(world_distance xmin, world_distance xmax, world_distance ymin, world_distance ymax, const world_point2d *p0,
	const world_point2d *p1, world_point2d *clip_point);
// The same clipping: true, with the entry point written (p0 itself when p0
// lies inside), whenever the segment meets the box, on an edge or not.
bool segment_enters_box(world_distance xmin, world_distance xmax, world_distance ymin, world_distance ymax, const world_point2d *p0,
	const world_point2d *p1, world_point2d *entry_point);
