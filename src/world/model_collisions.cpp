// model_collisions: segment queries against models' surfaces and boxes.
//
// A segment against a model: the segment must meet the model's world
// bounds; both ends are carried to geometry space (16 bits); every surface
// that stops projectiles and whose plane the segment crosses gives a
// parameter t in 0..512 along it; the smallest t whose point lies inside
// its triangle is the hit. The hit normal is carried back to the world.
//
// The shot check walks the mesh cells under a segment (the mesh's walk
// takes 2D points and a per-cell check); the 3D segment under test is kept
// in model_collisions_globals while the walk runs.
#include "model_collisions.h"

#include <algorithm>
#include <cstdlib>

#include "errors.h"
#include "geometry.h"
#include "mesh.h"
#include "models.h"

#include "lockstep.h"

namespace {

enum
{
	// A steeper world normal than this (k at most) moves a hit off the
	// surface by the caller's radius.
	MAXIMUM_LEVEL_SURFACE_NORMAL_K = 16183,
	LARGE_PLANE_SIDE = 4194304, // beyond it the crossing is computed on quotients by 256
	LARGE_SLAB_NUMERATOR = 32768,
	SHOT_ARC_STEP = 2048
};

// The first flag holds until set_model_point_in_triangle_test changes it. The second is raised by
// check_for_model_obstruction for the length of one call, and the segment is written before each
// mesh walk, so two walks cannot be interleaved.
struct model_collisions_global_data
{
	// For the map.
	bool use_new_triangle_test;
	// While a shot check runs.
	bool forcing_old_test;
	world_point3d segment_p0, segment_p1;
};

model_collisions_global_data model_collisions_globals = {true, false, {}, {}};

int32_t sign_of(int32_t value)
{
	return (value > 0) - (value < 0);
}

bool surface_index_valid(const geometry_data *geometry, int16_t surface_index)
{
	return geometry && surface_index >= 0 && size_t(surface_index) < geometry->surfaces.size();
}

// p - a and b - a for the edge from corner i, kept in 16 bits.
void edge_vectors(const short_world_point3d *point, const geometry_data *geometry, const geometry_surface &surface, int32_t i,
	world_vector3d *offset, world_vector3d *edge)
{
	// Corner 2 pairs with corner 0 through the modulo, which closes the triangle. Each edge
	// therefore runs in corner order, and the sign tests of both triangle checks depend on that
	// order.
	const geometry_vertex &a = geometry->vertices[size_t(surface.corners[i].vertex_index)];
	const geometry_vertex &b = geometry->vertices[size_t(surface.corners[(i + 1) % 3].vertex_index)];
	*offset = {int16_t(point->x - a.x), int16_t(point->y - a.y), int16_t(point->z - a.z)};
	*edge = {int16_t(b.x - a.x), int16_t(b.y - a.y), int16_t(b.z - a.z)};
}

// The sum wraps in 32 bits instead of overflowing, so extreme inputs still give a defined result.
int32_t dot_with_normal(int32_t i, int32_t j, int32_t k, const world_vector3d &normal)
{
	return wrap_add(wrap_add(wrap_mul(i, normal.i), wrap_mul(j, normal.j)), wrap_mul(k, normal.k));
}

// One slab of a Liang-Barsky clip in 16.16 parameters; false when the
// segment misses it.
bool clip_slab(int32_t start, int16_t delta, int32_t low, int32_t high, int32_t *t_enter, int32_t *t_exit)
{
	// A segment parallel to the slab has no crossing to compute. It either lies between the edges
	// for its whole length, leaving the interval as it was, or misses.
	if (delta == 0) return start >= low && start <= high;
	// Gives the fraction of the segment at which it reaches an edge, with FIXED_ONE at the far
	// end. From start 0 with delta 1024, edges at 256 and 512 give 16384 and 32768, a quarter and
	// a half of the way.
	auto parameter = [start, delta](int32_t edge) {
		int32_t numerator = wrap_sub(edge, start);
		int32_t denominator = delta;
		if (numerator > LARGE_SLAB_NUMERATOR || numerator < -LARGE_SLAB_NUMERATOR)
		{
			// The coarser quotient does not disturb crossings inside the segment: the edge is more
			// than 32768 away while a 16-bit delta is at most that, so the result still falls at
			// or past the far end, or behind the start.
			numerator /= 256;
			denominator /= 256;
		}
		// A tiny delta against a far edge: the parameter lies beyond any segment.
		if (denominator == 0) return (sign_of(numerator) * sign_of(delta) < 0) ? INT32_MIN : INT32_MAX;
		const int64_t t = int64_t(numerator) * FIXED_ONE / denominator;
		return int32_t(std::clamp<int64_t>(t, INT32_MIN, INT32_MAX));
	};
	int32_t t0 = parameter(low), t1 = parameter(high);
	// Going backwards, the segment reaches the high edge first, so the parameters trade places to
	// keep t0 as the entry.
	if (delta < 0) std::swap(t0, t1);
	*t_enter = std::max(*t_enter, t0);
	*t_exit = std::min(*t_exit, t1);
	// The interval is narrowed in place, so the caller passes the same pair through every axis. It
	// becomes empty as soon as the last entry comes after the first exit.
	return *t_enter <= *t_exit;
}

// Matches the callback form the mesh walk expects. The 2D points it is handed lack heights, so
// they are ignored and the stored 3D ends are used.
bool hit_model_in_cell_of_segment(int32_t x, int32_t y, const world_point2d *, const world_point2d *)
{
	return hit_model_in_cell(x, y, &model_collisions_globals.segment_p0, &model_collisions_globals.segment_p1);
}

bool model_obstructs_segment(const world_point3d *p0, const world_point3d *p1)
{
	// Both ends must be stored before the walk starts, because the per-cell callback reads them
	// from the globals.
	model_collisions_globals.segment_p0 = *p0;
	model_collisions_globals.segment_p1 = *p1;
	const world_point2d a = {p0->x, p0->y}, b = {p1->x, p1->y};
	return obstruction_in_cells_crossed_by_segment(&a, &b, hit_model_in_cell_of_segment);
}

} // namespace

void set_model_point_in_triangle_test(bool use_new_test)
{
	model_collisions_globals.use_new_triangle_test = use_new_test;
	// Also drops any forcing, so the chosen test takes effect at once.
	model_collisions_globals.forcing_old_test = false;
}

// ---------------------------------------------------------------- point in triangle

bool point_in_surface_triangle(const short_world_point3d *point, const geometry_data *geometry, int16_t surface_index)
{
	if (!surface_index_valid(geometry, surface_index)) return false;
	const geometry_surface &surface = geometry->surfaces[size_t(surface_index)];
	// The point is inside when, for each edge, the cross product of its offset from the corner
	// with that edge does not point against the surface normal. A point exactly on an edge gives
	// zero and counts as inside, so neighbouring triangles leave no gap along a shared edge.
	for (int32_t i = 0; i < 3; ++i)
	{
		world_vector3d p, e;
		edge_vectors(point, geometry, surface, i, &p, &e);
		// The products are differenced with wrapping, then shifted down to leave room for the
		// multiplication by the normal. The components stay in 32-bit locals here, whereas the old
		// test stores them in a world_vector3d.
		const int32_t ci = wrap_sub(p.j * e.k, p.k * e.j) >> TRIG_SHIFT;
		const int32_t cj = wrap_sub(p.k * e.i, p.i * e.k) >> TRIG_SHIFT;
		const int32_t ck = wrap_sub(p.i * e.j, p.j * e.i) >> TRIG_SHIFT;
		if (dot_with_normal(ci, cj, ck, surface.normal) < 0) return false;
	}
	return true;
}

// Same edge rule as the new test, but the cross product comes from world_cross_product3d. The two
// can disagree on some points, so which one runs is part of the gameplay result.
bool point_in_surface_triangle_old(const short_world_point3d *point, const geometry_data *geometry, int16_t surface_index)
{
	if (!surface_index_valid(geometry, surface_index)) return false;
	const geometry_surface &surface = geometry->surfaces[size_t(surface_index)];
	for (int32_t i = 0; i < 3; ++i)
	{
		world_vector3d p, e, cross;
		edge_vectors(point, geometry, surface, i, &p, &e);
		world_cross_product3d(&p, &e, &cross);
		if (dot_with_normal(cross.i, cross.j, cross.k, surface.normal) < 0) return false;
	}
	return true;
}

// The new test runs when it is selected and no shot check is forcing the old one; forcing wins
// over the selection.
bool call_point_in_surface_triangle(const short_world_point3d *point, const geometry_data *geometry, int16_t surface_index)
{
	if (model_collisions_globals.use_new_triangle_test && !model_collisions_globals.forcing_old_test)
		return point_in_surface_triangle(point, geometry, surface_index);
	return point_in_surface_triangle_old(point, geometry, surface_index);
}

// ---------------------------------------------------------------- segments against models

int16_t geometry_segment_hit(const geometry_data *geometry, const short_world_point3d *old_point, const short_world_point3d *new_point,
	short_world_point3d *hit)
{
	const world_vector3d d = {int16_t(new_point->x - old_point->x), int16_t(new_point->y - old_point->y), int16_t(new_point->z - old_point->z)};

	// Starting at the largest value lets the first valid crossing win. Later surfaces must be
	// strictly nearer, so on a tie the lower surface index is kept.
	int32_t best_t = INT32_MAX;
	int16_t best_surface = NONE;
	short_world_point3d best_point = {};
	for (size_t index = 0; index < geometry->surfaces.size(); ++index)
	{
		const geometry_surface &surface = geometry->surfaces[index];
		if (surface.flags & _geometry_surface_does_not_stop_projectiles_flag) continue;
		const int32_t old_side = point_in_plane_test_short_GAMEPLAY(&surface.normal, surface.d, old_point);
		const int32_t new_side = point_in_plane_test_short_GAMEPLAY(&surface.normal, surface.d, new_point);
		// Equal signs mean no crossing, and that includes two zeros, a segment lying in the plane.
		// A segment with just one end on the plane goes on to be tested.
		if (sign_of(old_side) == sign_of(new_side)) continue;
		int32_t denominator = dot_with_normal(d.i, d.j, d.k, surface.normal);
		// A zero rate of approach to the plane would divide by zero below.
		if (denominator == 0) continue;
		int32_t numerator = wrap_neg(old_side);
		// The numerator is about to be multiplied by 512, and 4194304 times 512 is already 2 to
		// the 31st, so larger values are scaled down along with the denominator to keep the ratio.
		if (numerator > LARGE_PLANE_SIDE || numerator < -LARGE_PLANE_SIDE)
		{
			numerator /= 256;
			denominator /= 256;
			// A crossing this steep is beyond the segment.
			if (denominator == 0) continue;
		}
		// For an old side of 300 and a denominator of -400 this is -300 * 512 / -400 = 384, three
		// quarters of the way to the new point.
		const int32_t t = wrap_div(wrap_mul(numerator, WORLD_ONE), denominator);
		// Rejecting farther crossings here also spares them the triangle test.
		if (t < 0 || t > WORLD_ONE || t >= best_t) continue;
		const short_world_point3d point = {int16_t(old_point->x + ((t * d.i) >> WORLD_FRACTIONAL_BITS)),
			int16_t(old_point->y + ((t * d.j) >> WORLD_FRACTIONAL_BITS)), int16_t(old_point->z + ((t * d.k) >> WORLD_FRACTIONAL_BITS))};
		if (!call_point_in_surface_triangle(&point, geometry, int16_t(index))) continue;
		best_t = t;
		best_surface = int16_t(index);
		best_point = point;
	}
	// On a miss the caller's point is left untouched, and NONE is returned.
	if (best_surface != NONE) *hit = best_point;
	return best_surface;
}

// new_location is both input and output: it holds the segment's end on entry and the hit point
// after a hit. On a miss neither it nor the normal is written, so a caller may try another model
// with the same arguments.
bool object_hit_model_index(int16_t model_index, const world_point3d *old_location, world_point3d *new_location,
	world_vector3d *normal, world_distance radius)
{
	const model_data *model = get_model_data(model_index);
	const geometry_data *geometry = get_model_geometry_data(model);
	if (!model || !geometry) return false;
	// This cheap rejection comes before the transforms and the scan over every surface.
	if (!intersects_with_model_bounding_box(model, old_location, new_location)) return false;

	short_world_point3d old_point, new_point;
	transform_world_point_to_geometry_short_GAMEPLAY(model, old_location, &old_point);
	transform_world_point_to_geometry_short_GAMEPLAY(model, new_location, &new_point);
	short_world_point3d best_point;
	const int16_t best_surface = geometry_segment_hit(geometry, &old_point, &new_point, &best_point);
	if (best_surface == NONE) return false;

	const geometry_surface &surface = geometry->surfaces[size_t(best_surface)];
	world_vector3d world_normal;
	rotate_model_vector(&world_normal, &surface.normal, &model->geometry_to_world_matrix);
	if (normal) *normal = world_normal;
	// Steepness is judged by the world normal, since the model may be rotated, but the push uses
	// the geometry normal because the point is still in geometry space. Nearly level,
	// upward-facing surfaces keep the exact hit point.
	if (radius && world_normal.k <= MAXIMUM_LEVEL_SURFACE_NORMAL_K)
	{
		best_point.x = int16_t(best_point.x + (wrap_mul(radius, surface.normal.i) >> TRIG_SHIFT));
		best_point.y = int16_t(best_point.y + (wrap_mul(radius, surface.normal.j) >> TRIG_SHIFT));
		best_point.z = int16_t(best_point.z + (wrap_mul(radius, surface.normal.k) >> TRIG_SHIFT));
	}
	transform_geometry_point_to_world_short_GAMEPLAY(model, &best_point, new_location);
	return true;
}

// Looks up the models of the cells holding the two ends, not of cells crossed in between. The
// start's model is tried first and its hit is returned without comparing it with the other.
bool object_hit_model(const world_point3d *old_location, world_point3d *new_location, world_vector3d *normal, int16_t *model_index,
	world_distance radius)
{
	const int32_t old_x = old_location->x >> WORLD_FRACTIONAL_BITS, old_y = old_location->y >> WORLD_FRACTIONAL_BITS;
	const int16_t first = get_model_index_from_mesh_cell(old_x, old_y);
	if (first != NONE && object_hit_model_index(first, old_location, new_location, normal, radius))
	{
		if (model_index) *model_index = first;
		return true;
	}
	const int32_t new_x = new_location->x >> WORLD_FRACTIONAL_BITS, new_y = new_location->y >> WORLD_FRACTIONAL_BITS;
	if (new_x == old_x && new_y == old_y) return false;
	const int16_t second = get_model_index_from_mesh_cell(new_x, new_y);
	// A model covering both cells has already been tested against the whole segment.
	if (second == NONE || second == first) return false;
	// The first attempt missed and so left new_location alone, which means this one still sees the
	// full segment.
	if (!object_hit_model_index(second, old_location, new_location, normal, radius)) return false;
	if (model_index) *model_index = second;
	return true;
}

bool hit_model_in_cell(int32_t x, int32_t y, const world_point3d *p0, const world_point3d *p1)
{
	const int16_t model_index = get_model_index_from_mesh_cell(x, y);
	if (model_index == NONE) return false;
	// A hit overwrites the end point, so a copy is passed to keep the shared segment whole for the
	// rest of the walk.
	world_point3d end = *p1;
	return object_hit_model_index(model_index, p0, &end, nullptr, 0);
}

// Approximates an arcing shot by two straight pieces, one rising from the origin and one falling
// to the target. The middle of the path is not tested.
void check_for_model_obstruction(const world_point3d *origin, const world_point3d *target, angle pitch, bool *near_obstructed,
	bool *far_obstructed, bool force_old_way)
{
	const bool was_forcing = model_collisions_globals.forcing_old_test;
	if (force_old_way) model_collisions_globals.forcing_old_test = true;

	const world_point2d origin2d = {origin->x, origin->y}, target2d = {target->x, target->y};
	const world_distance distance = distance2d(&origin2d, &target2d);
	// Below 2048 one straight segment answers for both ends. This also keeps the divisions by
	// distance further down away from zero.
	if (distance < SHOT_ARC_STEP)
	{
		const bool obstructed = model_obstructs_segment(origin, target);
		*near_obstructed = obstructed;
		*far_obstructed = obstructed;
	}
	else
	{
		// The pitch is made signed before halving, so 0xFF00 becomes -256 and then -128, a slight
		// downward angle, instead of 0x7F80.
		const int16_t half_pitch = int16_t(int16_t(pitch) / 2);
		// Scales the horizontal offset to a step of about 2048. With offsets 3000 and 4000 and a
		// distance of 5000, the step is 1228 by 1638.
		const int32_t sx = wrap_mul(SHOT_ARC_STEP, wrap_sub(target->x, origin->x)) / distance;
		const int32_t sy = wrap_mul(SHOT_ARC_STEP, wrap_sub(target->y, origin->y)) / distance;
		// Measured again from the truncated step, so the rise matches the distance really covered:
		// 1228 by 1638 gives 2047.
		const int32_t length = isqrt(uint32_t(sx * sx + sy * sy));
		const int32_t sine = sine_table[angle_to_trig_index(angle(half_pitch))];
		const int32_t cosine = cosine_table[angle_to_trig_index(angle(half_pitch))];
		// A vertical launch (cosine 0) has no arc to rise along.
		const int32_t rise = cosine ? length * sine / cosine : 0;

		const world_point3d near_end = {origin->x + sx, origin->y + sy, origin->z + rise};
		*near_obstructed = model_obstructs_segment(origin, &near_end);
		// Mirrors the near piece: it starts one step short of the target, raised by the same
		// amount above the target's height.
		const world_point3d far_start = {target->x - sx, target->y - sy, target->z + rise};
		*far_obstructed = model_obstructs_segment(&far_start, target);
	}
	// Puts back the earlier value, since the flag also steers the triangle test of ordinary object
	// hits.
	model_collisions_globals.forcing_old_test = was_forcing;
}

// ---------------------------------------------------------------- segments against boxes

bool intersects_with_model_bounding_box(const model_data *model, const world_point3d *p0, const world_point3d *p1)
{
	const world_rectangle3d &bounds = model->bounds;
	// Deltas are kept in 16 bits, so the ends must be less than 32768 apart on each axis.
	const int16_t dx = int16_t(wrap_sub(p1->x, p0->x)), dy = int16_t(wrap_sub(p1->y, p0->y)), dz = int16_t(wrap_sub(p1->z, p0->z));
	// A zero-length segment is logged but still handled: each axis then just checks that the point
	// lies within the bounds.
	if (!(dx != 0 || dy != 0 || dz != 0)) log_message(VAEL_HERE, "assert: %s", "d.x!= 0 || d.y!= 0 || d.z!= 0");
	int32_t t_enter = 0, t_exit = FIXED_ONE;
	// The corners are put in order because clip_slab needs low before high. One interval is shared
	// by the three axes, so the box is hit when some stretch of the segment lies within all of
	// them at once.
	return clip_slab(p0->x, dx, std::min(bounds.minimum_corner.x, bounds.maximum_corner.x),
			   std::max(bounds.minimum_corner.x, bounds.maximum_corner.x), &t_enter, &t_exit) &&
		clip_slab(p0->y, dy, std::min(bounds.minimum_corner.y, bounds.maximum_corner.y),
			std::max(bounds.minimum_corner.y, bounds.maximum_corner.y), &t_enter, &t_exit) &&
		clip_slab(p0->z, dz, std::min(bounds.minimum_corner.z, bounds.maximum_corner.z),
			std::max(bounds.minimum_corner.z, bounds.maximum_corner.z), &t_enter, &t_exit);
}

bool segment_enters_box(world_distance xmin, world_distance xmax, world_distance ymin, world_distance ymax, const world_point2d *p0,
	const world_point2d *p1, world_point2d *entry_point)
{
	const int16_t dx = int16_t(wrap_sub(p1->x, p0->x)), dy = int16_t(wrap_sub(p1->y, p0->y));
	if (dx == 0 && dy == 0) return false;
	// The entry never drops below 0, so a segment starting inside the box reports its own start as
	// the entry point.
	int32_t t_enter = 0, t_exit = FIXED_ONE;
	if (!clip_slab(p0->x, dx, xmin, xmax, &t_enter, &t_exit) || !clip_slab(p0->y, dy, ymin, ymax, &t_enter, &t_exit)) return false;
	*entry_point = {p0->x + int32_t((int64_t(dx) * t_enter) >> 16), p0->y + int32_t((int64_t(dy) * t_enter) >> 16)};
	return true;
}

// Returns 1 for entry through a y edge, 0 for an x edge. NONE means either a miss, with clip_point
// untouched, or an entry point near no edge, such as a start well inside, with clip_point written.
int16_t clip_line_to_box(world_distance xmin, world_distance xmax, world_distance ymin, world_distance ymax, const world_point2d *p0,
	const world_point2d *p1, world_point2d *clip_point)
{
	world_point2d point;
	if (!segment_enters_box(xmin, xmax, ymin, ymax, p0, p1, &point)) return NONE;
	*clip_point = point;
	// The tolerance of one unit absorbs the rounding of the entry point. At a corner both checks
	// would match, and the y edge wins by coming first.
	if (std::abs(point.y - ymin) <= 1 || std::abs(point.y - ymax) <= 1) return 1;
	if (std::abs(point.x - xmin) <= 1 || std::abs(point.x - xmax) <= 1) return 0;
	return NONE;
}
