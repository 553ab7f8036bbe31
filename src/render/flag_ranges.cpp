// flag_ranges: the flags' contesting ranges and world-space lines (see the header).
#include "flag_ranges.h"

#include <algorithm>
#include <vector>

#include "drawing.h"
#include "game.h"
#include "mesh.h"
#include "mesh_region.h"
#include "objects.h"
#include "rasterize_scene.h"
#include "render.h"
#include "services_shell.h"

// Draws ground circles around flags, and lines and boxes given in world space, over the frame. One
// list of object indexes links the two halves: record_visible_flags refills it from the region's
// cells, and rasterize_flag_contesting_ranges later reads it, so recording must come first.
// Circles and boxes are both broken into segments for draw_line3d, which transforms, cuts,
// projects and hands each one to draw_line.
const rgb_color wireframe_color = {65535, 0, 0, 0};
const rgb_color selection_color = {65535, 65535, 0, 0};
const rgb_color model_wireframe_color = {0, 0, 65535, 0};

enum
{
	// the game preference that shows the ranges (the shell's game preferences, bit 6)
	SHOW_CONTESTING_RADIUS_PREFERENCE = 0x40,
	FLAG_RANGE_RADIUS = 2560,
	CATTLE_DRIVE_FLAG_RANGE_RADIUS = 2048,
	// A ground height of this value marks a circle point without ground; rasterize_circle leaves
	// out the segments that touch it.
	NO_GROUND_HEIGHT = -4096,
	CIRCLE_SEGMENT_THRESHOLD = 8702
};

// The frame's flags (rewritten by every record_visible_flags).
struct flag_ranges_globals
{
	// Indexes, not pointers: each is looked up again when drawing, and one that no longer resolves
	// is skipped.
	std::vector<int16_t> visible_flag_object_indexes;
};

static flag_ranges_globals flag_ranges_globals;

void initialize_flag_contesting_ranges(void)
{
	register_postrasterization_effect(3, rasterize_flag_contesting_ranges);
}

void record_visible_flags(const mesh_region *region)
{
	auto &flags = flag_ranges_globals.visible_flag_object_indexes;
	// Cleared before the tests below, so switching the preference off empties the list and the
	// drawing half needs no test of its own.
	flags.clear();
	if (!region || !(game_preferences_flags() & SHOW_CONTESTING_RADIUS_PREFERENCE) || !get_mesh_header()) return;
	for (int32_t y = region->y0; y < region->y1; ++y)
	{
		const mesh_span *span = mesh_region_span(region, y);
		for (int32_t x = span->x0; x < span->x1; ++x)
		{
			const mesh_cell *cell = get_mesh_cell(x, y);
			int32_t guard = 0; // a damaged chain ends the cell
			// The bound equals the number of non-negative int16_t values, so a chain that visits
			// each index once is not cut short.
			for (int16_t index = cell->first_object_index; index != NONE && guard < 32768; ++guard)
			{
				const object_data *object = get_object_data(index);
				// Without the object there is no next index to follow, so the rest of this cell is
				// given up.
				if (!object) break;
				if (object->owner == _object_is_flag && !(object->flags & (_object_is_invisible_flag | _object_is_not_rendered_flag)))
					flags.push_back(index);
				index = object->next_object_index;
			}
		}
	}
}

int16_t get_visible_flag_count(void)
{
	return int16_t(flag_ranges_globals.visible_flag_object_indexes.size());
}

void rasterize_flag_contesting_ranges(view_data *view)
{
	// With no game loaded the general radius applies.
	const int32_t radius = game && game->scoring == _game_scoring_cattle_drive ? CATTLE_DRIVE_FLAG_RANGE_RADIUS : FLAG_RANGE_RADIUS;
	for (int16_t index : flag_ranges_globals.visible_flag_object_indexes)
	{
		const object_data *object = get_object_data(index);
		if (!object) continue;
		const world_point2d center = {object->location.position.x, object->location.position.y};
		rasterize_circle(view, &center, radius, &wireframe_color);
	}
}

// Grows with the radius: 2560 gives 15360 >> 9 = 30 segments and 2048 gives 24. The threshold sits
// where the shift would first exceed 16, so the result never falls below the minimum.
int32_t circle_segment_count(int32_t radius)
{
	return radius * 6 > CIRCLE_SEGMENT_THRESHOLD ? (radius * 6) >> 9 : MINIMUM_CIRCLE_SEGMENTS;
}

// A circle point clamped into the map, on the ground.
static world_point3d circle_point(const world_point2d *center, int32_t radius, angle theta)
{
	const int32_t index = angle_to_trig_index(theta);
	world_point2d point = {center->x + ((radius * cosine_table[index]) >> TRIG_SHIFT), center->y + ((radius * sine_table[index]) >> TRIG_SHIFT)};
	// The last valid coordinate is one unit short of the map's size. A circle reaching past the
	// edge is flattened along it, and the height is asked for only after clamping.
	point.x = std::clamp<world_distance>(point.x, 0, WORLD_ONE * get_mesh_width() - 1);
	point.y = std::clamp<world_distance>(point.y, 0, WORLD_ONE * get_mesh_height_in_cells() - 1);
	return {point.x, point.y, get_mesh_height(&point, _mesh_height_ground)};
}

void rasterize_circle(view_data *view, const world_point2d *center, int32_t radius, const rgb_color *color)
{
	if (!get_mesh_header()) return;
	const int32_t segments = circle_segment_count(radius);
	world_point3d previous = circle_point(center, radius, 0);
	for (int32_t k = 1; k <= segments; ++k)
	{
		// Multiplying before dividing keeps rounding from adding up; with 30 segments the first
		// step is 2184 and the last exactly 65536, a full turn that closes the circle.
		const world_point3d next = circle_point(center, radius, angle(int64_t(k) * 65536 / segments));
		if (previous.z != NO_GROUND_HEIGHT && next.z != NO_GROUND_HEIGHT) draw_line3d(view, &previous, &next, color);
		previous = next;
	}
}

static bool on_screen(const view_data *view, real x, real y)
{
	return x >= 0 && x <= real(view->screen_width) && y >= 0 && y <= real(view->screen_height);
}

void draw_line3d(view_data *view, const world_point3d *p0, const world_point3d *p1, const rgb_color *color)
{
	if (!view->screen) return;
	world_point3d a, b;
	transform_world_point_to_viewer_space(view, p0, &a, false);
	transform_world_point_to_viewer_space(view, p1, &b, false);
	const real near_z = -real(NEAR_PLANE_DISTANCE);
	real ax = real(a.x), ay = real(a.y), az = real(a.z), bx = real(b.x), by = real(b.y), bz = real(b.z);
	if (az >= near_z && bz >= near_z) return; // neither end more than 34 units in front
	// cut the end behind the near plane onto it
	if (az > near_z || bz > near_z)
	{
		const bool cut_a = az > near_z;
		// The earlier return leaves exactly one end behind the plane, so the divisor is not zero.
		// With az 0 and bz -68, t is 0.5 and the cut lies halfway.
		const real t = (near_z - (cut_a ? az : bz)) / ((cut_a ? bz : az) - (cut_a ? az : bz));
		real &x = cut_a ? ax : bx, &y = cut_a ? ay : by, &z = cut_a ? az : bz;
		x += ((cut_a ? bx : ax) - x) * t;
		y += ((cut_a ? by : ay) - y) * t;
		z = near_z;
	}
	const real f = view->fworld_to_screen;
	// Visible points have negative z, hence the signs: positive x goes right and positive y goes
	// up the screen. After the cut z is at most -34, so the division is sound.
	real sx0 = real(view->xk) - ax * f / az, sy0 = real(view->yk) + ay * f / az;
	real sx1 = real(view->xk) - bx * f / bz, sy1 = real(view->yk) + by * f / bz;
	if (!on_screen(view, sx0, sy0) && !on_screen(view, sx1, sy1)) return;
	// keep the far end inside the 16-bit range along the line
	const real limit = 16384;
	real t_end = 1;
	auto bound = [&](real from, real to) {
		if (to > limit) t_end = std::min(t_end, (limit - from) / (to - from));
		if (to < -limit) t_end = std::min(t_end, (-limit - from) / (to - from));
	};
	// Shortening works from the start towards the end, so the end on the screen must become the
	// start.
	if (!on_screen(view, sx0, sy0))
	{
		std::swap(sx0, sx1);
		std::swap(sy0, sy1);
	}
	bound(sx0, sx1);
	bound(sy0, sy1);
	// Both axes use the smaller fraction, which keeps the slope. Going from 100 to 32668 gives
	// 16284 / 32568 = 0.5 and ends at 16384, which fits int16_t.
	sx1 = sx0 + (sx1 - sx0) * t_end;
	sy1 = sy0 + (sy1 - sy0) * t_end;
	const point2d start = {int16_t(sx0), int16_t(sy0)}, end = {int16_t(sx1), int16_t(sy1)};
	draw_line(view->screen, color, 0, nullptr, nullptr, &start, &end);
}

void draw_cube(view_data *view, const world_point3d *p0, const world_point3d *p1, const rgb_color *color)
{
	world_point3d corners[8];
	for (int i = 0; i < 8; ++i) corners[i] = {(i & 1) ? p1->x : p0->x, (i & 2) ? p1->y : p0->y, (i & 4) ? p1->z : p0->z};
	// Corners joined by an edge differ in one bit of their number. Drawing only from the clear bit
	// to the set one gives each of the 12 edges once: corner 1 leads to 3 and 5, corner 7 to none.
	for (int i = 0; i < 8; ++i)
		for (int bit = 1; bit < 8; bit <<= 1)
			if (!(i & bit)) draw_line3d(view, &corners[i], &corners[i | bit], color);
}
