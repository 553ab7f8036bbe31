// mesh_region: the visible part of the landscape (see the header).
//
// Two passes. The outline: the camera's cell and the four corner rays of the
// view window carried to the far distance (or to the map's lowest ground),
// each widened to a square of 3 cells, give 20 points whose convex hull is
// walked cell by cell into row spans; the hull's centroid, pulled back
// toward the camera, centres the bounding square the mode allows. The cull:
// every corner of the outline is transformed and projected, the columns
// whose corner lands on screen (or below it) form the new spans, and those
// are widened by two cells in each direction.
#include "mesh_region.h"

#include <algorithm>
#include <cstring>

#include "errors.h"
#include "mesh.h"
#include "render.h"
#include "render_clip.h"
#include "render_memory.h"

enum
{
	PROJECTED_POINT_MARGIN = 1536, // world units around each projected point
	TILES_HALF_SIDE = 128,
	VOLATILE_HALF_SIDE = 32,
	TILES_FARTHEST_CENTRE = 126, // cells from the camera's cell
	VOLATILE_FARTHEST_CENTRE = 30
};

constexpr real VIEW_DISTANCE_SCALE = real(MAXIMUM_VIEW_DISTANCE) / real(TRIG_MAGNITUDE); // 11.25

// ---------------------------------------------------------------- the outline

struct hull_point
{
	int64_t x, y;
};

// The five projected points: the camera, then the window's corners
// (left, top), (right, top), (left, bottom), (right, bottom).
static void projected_points(const view_data *view, hull_point points[NUMBER_OF_PROJECTED_POINTS])
{
	const world_point3d &camera = view->location.position;
	const matrix3x3 &n = view->world_to_viewer_rotation;
	const real_rectangle2d &window = view->perspective;
	const real corners[4][2] = {{window.left, window.top}, {window.right, window.top}, {window.left, window.bottom},
		{window.right, window.bottom}};
	points[0] = {camera.x, camera.y};
	for (int i = 0; i < 4; ++i)
	{
		real u = corners[i][0], v = corners[i][1];
		// The matrix rows are multiplied by (u, v, -1), which turns the window corner's viewing
		// ray into world axes; the scale then carries it to the far distance.
		real dx = (real(n.n[0][0]) * u + real(n.n[0][1]) * v - real(n.n[0][2])) * VIEW_DISTANCE_SCALE;
		real dy = (real(n.n[1][0]) * u + real(n.n[1][1]) * v - real(n.n[1][2])) * VIEW_DISTANCE_SCALE;
		real dz = (real(n.n[2][0]) * u + real(n.n[2][1]) * v - real(n.n[2][2])) * VIEW_DISTANCE_SCALE;
		// A ray whose vertical change truncates to zero is treated as level, which also avoids
		// dividing by a tiny number.
		if (int32_t(dz) != 0)
		{
			// The fraction of the ray at which it reaches the lowest ground. With the camera 2000
			// above it and dz at -8000, f is 0.25 and the ray is cut to a quarter. Outside 0 to 1,
			// the ray either leads away from that height or meets it beyond the far distance, and
			// keeps its full length.
			real f = real(get_min_cell_height() - camera.z) / dz;
			if (f > 0 && f < 1)
			{
				dx *= f;
				dy *= f;
			}
		}
		points[i + 1] = {int64_t(real(camera.x) + dx), int64_t(real(camera.y) + dy)};
	}
}

static int64_t cross(const hull_point &u, const hull_point &w)
{
	return u.x * w.y - u.y * w.x;
}

// Graham scan of the 20 points; returns the hull's size (0 for a degenerate
// outline) with its points in `hull`, relative coordinates undone.
static int32_t convex_hull(hull_point points[MAXIMUM_PROJECTED_VIEW_PYRAMID_VERTICES], hull_point hull[MAXIMUM_PROJECTED_VIEW_PYRAMID_VERTICES])
{
	const int32_t count = MAXIMUM_PROJECTED_VIEW_PYRAMID_VERTICES;
	// The pivot has the smallest y and, among equals, the smallest x. Seen from it, all other
	// points lie within a half turn, so the sign of a cross product is enough to order them by
	// angle.
	int32_t pivot = 0;
	for (int32_t i = 1; i < count; ++i)
		if (points[i].y < points[pivot].y || (points[i].y == points[pivot].y && points[i].x < points[pivot].x)) pivot = i;
	std::swap(points[0], points[pivot]);
	const hull_point origin = points[0];
	for (int32_t i = 0; i < count; ++i) points[i] = {points[i].x - origin.x, points[i].y - origin.y};

	// decreasing polar angle, the farther first on one ray (selection sort)
	auto before = [](const hull_point &c, const hull_point &b) {
		// A negative turn puts c at the greater angle: c = (0, 1) against b = (1, 0) gives -1, so
		// c comes first. Copies of the pivot have no length and lose every tie, so they end up
		// last.
		int64_t turn = c.x * b.y - b.x * c.y;
		if (turn != 0) return turn < 0;
		return c.x * c.x + c.y * c.y > b.x * b.x + b.y * b.y;
	};
	for (int32_t i = 1; i < count - 1; ++i)
	{
		int32_t best = i;
		for (int32_t j = i + 1; j < count; ++j)
			if (before(points[j], points[best])) best = j;
		std::swap(points[i], points[best]);
	}
	// one point a ray (copies of the pivot lie on no ray)
	hull_point rays[MAXIMUM_PROJECTED_VIEW_PYRAMID_VERTICES];
	int32_t ray_count = 0;
	for (int32_t i = 1; i < count; ++i)
	{
		if (points[i].x == 0 && points[i].y == 0) continue;
		// The farthest point of a ray was sorted first, so later points on the same ray lie
		// between it and the pivot and can't be hull corners.
		if (ray_count && cross(rays[ray_count - 1], points[i]) == 0) continue;
		rays[ray_count++] = points[i];
	}
	// Fewer than two rays means that all points lie on one line, which encloses no area.
	if (ray_count < 2) return 0;

	hull_point stack[MAXIMUM_PROJECTED_VIEW_PYRAMID_VERTICES];
	int32_t top = 0;
	stack[top++] = {0, 0};
	stack[top++] = rays[0];
	for (int32_t i = 1; i < ray_count; ++i)
	{
		const hull_point &p = rays[i];
		// Points are popped until the path turns strictly to the negative side at the top of the
		// stack. A zero cross product pops as well, so points in the middle of a straight edge are
		// dropped.
		while (top >= 2)
		{
			const hull_point &t = stack[top - 1], &b = stack[top - 2];
			if (cross({t.x - b.x, t.y - b.y}, {p.x - t.x, p.y - t.y}) < 0) break;
			--top;
		}
		stack[top++] = p;
	}
	for (int32_t i = 0; i < top; ++i) hull[i] = {stack[i].x + origin.x, stack[i].y + origin.y};
	return top;
}

// ---------------------------------------------------------------- spans

static void grow_span(mesh_span *span, int16_t x)
{
	// Both ends are tested independently because an empty span is inverted: the first column must
	// set both x0 and x1.
	if (x < span->x0) span->x0 = x;
	if (x > span->x1) span->x1 = x;
}

static bool span_is_empty(const mesh_span &span)
{
	return span.x1 < span.x0;
}

// Bresenham over the major axis, |major| + 1 cells.
static void walk_outline_edge(mesh_region *region, mesh_span *spans, hull_point a, hull_point b)
{
	const int32_t mesh_height = get_mesh_height_in_cells();
	const int64_t dx = b.x - a.x, dy = b.y - a.y;
	const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
	const int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
	const bool x_major = adx >= ady;
	const int64_t major = x_major ? adx : ady, minor = x_major ? ady : adx;
	// Starting at half the major length centres the minor steps. From (0, 0) to (4, 2) the error
	// starts at 2 and the cells are (0,0), (1,0), (2,1), (3,1), (4,2). An edge of length zero
	// still visits its one cell.
	int64_t x = a.x, y = a.y, error = major / 2;
	for (int64_t step = 0; step <= major; ++step)
	{
		// Rows outside the rectangle are dropped, since moving them to its edge would widen a row
		// the outline doesn't cross there.
		if (y < mesh_height - 1 && y >= region->original_y0 && y < region->original_y0 + region->original_height)
		{
			// Columns are clamped instead of dropped, so a row whose outline leaves the rectangle
			// sideways still gets a span reaching that side. The clamp needs original_x0 <=
			// max_span_x, which the caller ensures by walking edges only for a width of at least
			// 2.
			int16_t column = int16_t(std::clamp<int64_t>(x, region->original_x0, region->max_span_x));
			int16_t row = int16_t(y);
			grow_span(&spans[row - region->original_y0], column);
			region->x0 = std::min(region->x0, column);
			region->x1 = std::max(region->x1, column);
			region->y0 = std::min(region->y0, row);
			region->y1 = std::max(region->y1, row);
		}
		if (x_major) x += sx;
		else y += sy;
		error -= minor;
		if (error < 0)
		{
			error += major;
			if (x_major) y += sy;
			else x += sx;
		}
	}
}

// ---------------------------------------------------------------- vertices

void add_media_wobble(const view_data *view, int32_t cell_x, int32_t cell_y, world_point3d *point)
{
	const media_definition *media = get_mesh_media_definition();
	if (!media) return;
	// The cell coordinates put neighbouring corners out of step with each other, and the tick
	// count moves every corner's phase on with time. The same cell and tick give the same offset.
	const uint32_t phase = uint32_t(377 * cell_x) + uint32_t(211 * cell_y) + uint32_t(view->tick_count);
	const int16_t magnitudes[3] = {media->wobble_magnitude.i, media->wobble_magnitude.j, media->wobble_magnitude.k};
	const int16_t multipliers[3] = {media->wobble_phase_multiplier.i, media->wobble_phase_multiplier.j, media->wobble_phase_multiplier.k};
	world_distance *axes[3] = {&point->x, &point->y, &point->z};
	for (int axis = 0; axis < 3; ++axis)
	{
		if (!magnitudes[axis]) continue;
		const angle theta = angle(phase * uint32_t(int32_t(multipliers[axis])));
		*axes[axis] += (int32_t(magnitudes[axis]) * sine_table[angle_to_trig_index(theta)]) >> TRIG_SHIFT;
	}
}

// The corner's world point: ground, or the media surface (wobbling when
// animated) where the view shows media.
static world_point3d corner_point(const view_data *view, int32_t x, int32_t y, bool models_dont_limit)
{
	const mesh_cell *cell = get_mesh_cell(x, y);
	world_point3d point = {x * WORLD_ONE, y * WORLD_ONE, cell->height};
	// With models_dont_limit set, a corner whose cell holds a model stays at ground height even if
	// it is flagged as media.
	if (!(view->flags & _render_view_omit_media_flag) && (cell->flags & _mesh_vertex_is_media_flag)
		&& (!models_dont_limit || cell->model_index == NONE))
	{
		point.z = cell->media_height;
		if (cell->flags & _mesh_vertex_is_animated_media_flag) add_media_wobble(view, x, y, &point);
	}
	return point;
}

// Makes the vertex for one corner: its world point is taken to viewer space and projected, and the
// result is recorded as flags that the cull in build_mesh_region reads.
static render_vertex *new_region_vertex(const view_data *view, int32_t x, int32_t y, bool models_dont_limit)
{
	render_vertex *vertex = render_new<render_vertex>();
	*vertex = {};
	vertex->mesh_vertex = {int16_t(x), int16_t(y)};
	world_point3d point = corner_point(view, x, y, models_dont_limit);
	transform_world_point_to_viewer_space(view, &point, &vertex->p, false);
	int16_t sx, sy;
	if (project_viewer_point(view, &vertex->p, &sx, &sy))
	{
		vertex->screen = {sx, sy};
		uint16_t flags = _vertex_screen_transformed_flag | _vertex_clipped_flag;
		// A corner exactly on a screen edge counts as outside. Several flags can be set together,
		// for instance top and left.
		if (sy <= 0) flags |= _vertex_out_top_flag;
		if (sy >= view->screen_height) flags |= _vertex_out_bottom_flag;
		if (sx <= 0) flags |= _vertex_out_left_flag;
		if (sx >= view->screen_width) flags |= _vertex_out_right_flag;
		vertex->flags = flags;
	}
	else
	{
		// A point that can't be projected has no screen position, so it gets the discarded flag
		// and none of the edge flags.
		vertex->flags = _vertex_discarded_flag | _vertex_screen_transformed_flag | _vertex_clipped_flag;
	}
	return vertex;
}

// ---------------------------------------------------------------- coverage

static void build_tile_coverage(mesh_region *region)
{
	const int16_t mesh_tile_width = get_mesh_tile_width(), mesh_tile_height = get_mesh_tile_height();
	region->tile_x0 = int16_t(region->x0 / MESH_TILE_CELLS);
	region->tile_x1 = int16_t(region->x1 / MESH_TILE_CELLS);
	region->tile_y0 = int16_t(region->y0 / MESH_TILE_CELLS);
	region->tile_y1 = int16_t(region->y1 / MESH_TILE_CELLS);
	region->tile_width = uint16_t(region->tile_x1 + 1 - region->tile_x0);
	region->tile_height = uint16_t(region->tile_y1 + 1 - region->tile_y0);
	size_t tiles = size_t(region->tile_width) * region->tile_height;
	// The array has one byte per tile of the region's bounding box and serves to spot duplicates;
	// because each tile is listed once at most, a list of the same length can't overflow.
	region->tile_coverage_array = render_new<uint8_t>(tiles);
	memset(region->tile_coverage_array, 0, tiles);
	region->tile_coverage_list = render_new<uint16_t>(tiles);
	region->tile_coverage_list_size = 0;
	for (int32_t y = region->y0; y <= region->y1; ++y)
	{
		const mesh_span &span = region->spans[y - region->y0];
		// Besides empty spans, this skips spans of a single column, which have no width between
		// two corners.
		if (span.x0 >= span.x1) continue;
		int32_t tile_y = y / MESH_TILE_CELLS;
		int32_t x_tile_end = span.x1 / MESH_TILE_CELLS;
		if (!(tile_y < mesh_tile_height))
		{
			log_message(VAEL_HERE, "assert: %s", "y_tile < mesh_tile_height");
			continue;
		}
		// An end beyond the mesh is logged and pulled back to the last tile, whereas a row beyond
		// the mesh is skipped altogether.
		if (!(x_tile_end < mesh_tile_width))
		{
			log_message(VAEL_HERE, "assert: %s", "x_tile_end < mesh_tile_width");
			x_tile_end = mesh_tile_width - 1;
		}
		for (int32_t tile_x = span.x0 / MESH_TILE_CELLS; tile_x <= x_tile_end; ++tile_x)
		{
			// The array is indexed from the region's first tile, but the list holds mesh-wide
			// numbers. On a mesh 16 tiles wide, tile (3, 2) is listed as 2 * 16 + 3 = 35, wherever
			// the region starts.
			uint8_t &covered = region->tile_coverage_array[(tile_y - region->tile_y0) * region->tile_width + (tile_x - region->tile_x0)];
			if (covered) continue;
			covered = 1;
			region->tile_coverage_list[region->tile_coverage_list_size++] = uint16_t(mesh_tile_width * tile_y + tile_x);
		}
	}
}

// Tests an index against the maximum region width and logs the failed condition; the caller skips
// the row instead of stopping.
static bool chunk_index_fits(int32_t index, const char *assertion)
{
	if (index >= 0 && index <= MAXIMUM_MESH_REGION_WIDTH - 1) return true;
	log_message(VAEL_HERE, "assert: %s", assertion);
	return false;
}

// Lists the chunks touched by the region's spans, each once, in the order they are first met.
// Unlike the tile list, chunk numbers are relative to the region's x0 and y0, so they mean nothing
// without the region.
static void build_volatile_chunk_coverage(mesh_region *region)
{
	const int32_t chunks_per_side = MAXIMUM_MESH_REGION_WIDTH / VOLATILE_CHUNK_CELLS;
	uint8_t *mask = static_cast<uint8_t *>(render_temporary(size_t(chunks_per_side * chunks_per_side)));
	memset(mask, 0, size_t(chunks_per_side * chunks_per_side));
	region->volatile_chunk_coverage_list = render_new<uint8_t>(size_t(chunks_per_side * chunks_per_side));
	region->volatile_chunk_coverage_list_size = 0;
	for (int32_t y = region->y0; y <= region->y1; ++y)
	{
		const mesh_span &span = region->spans[y - region->y0];
		if (span.x0 >= span.x1) continue;
		// Each row also marks the chunk row of the row below it. If chunks were 8 cells high, row
		// 7 would mark chunk rows 0 and 1. The minimum keeps the last permitted row from reaching
		// past the mask.
		int32_t cy0 = y - region->y0, cy1 = std::min(cy0 + 1, MAXIMUM_MESH_REGION_WIDTH - 1);
		int32_t cx0 = span.x0 - region->x0, cx1 = span.x1 - region->x0;
		if (!chunk_index_fits(cy0, "cy0 >= 0 && cy0 <= MAXIMUM_MESH_REGION_WIDTH-1")
			|| !chunk_index_fits(cy1, "cy1 >= 0 && cy1 <= MAXIMUM_MESH_REGION_WIDTH-1")
			|| !chunk_index_fits(cx0, "cx0 >= 0 && cx0 <= MAXIMUM_MESH_REGION_WIDTH-1")
			|| !chunk_index_fits(cx1, "cx1 >= 0 && cx1 <= MAXIMUM_MESH_REGION_WIDTH-1"))
			continue;
		for (int32_t row = cy0 / VOLATILE_CHUNK_CELLS; row <= cy1 / VOLATILE_CHUNK_CELLS; ++row)
			for (int32_t column = cx0 / VOLATILE_CHUNK_CELLS; column <= cx1 / VOLATILE_CHUNK_CELLS; ++column)
			{
				uint8_t &covered = mask[row * chunks_per_side + column];
				if (covered) continue;
				covered = 1;
				region->volatile_chunk_coverage_list[region->volatile_chunk_coverage_list_size++] = uint8_t(row * chunks_per_side + column);
			}
	}
}

// ---------------------------------------------------------------- the landscape's walk

// The block columns of a block row, as the landscape builder walks them.
bool landscape_block_columns(const mesh_region *region, int32_t y, int32_t *x_begin, int32_t *x_end)
{
	// A block covers two rows, so its columns are the union of both spans when both can be used.
	// For a block row that starts above the region only the second row counts, and near the bottom
	// only the first.
	const mesh_span *first = mesh_region_span(region, y), *second = mesh_region_span(region, y + 1);
	mesh_span span = {EMPTY_SPAN_X0, EMPTY_SPAN_X1};
	if (y + 1 < region->y1 && first && second)
		span = {std::min(first->x0, second->x0), std::max(first->x1, second->x1)};
	else if (y < region->y0 && second)
		span = *second;
	else if (first)
		span = *first;
	// The start is rounded down to an even column and the end up: a span of 5 to 7 gives 4 to 8. A
	// lone even column, such as 6 to 6, gives 6 to 6 and is rejected by the last test.
	if (span.x1 < span.x0) return false;
	*x_begin = span.x0 & ~1;
	*x_end = (span.x1 + 1) & ~1;
	return *x_begin < *x_end;
}

int32_t landscape_block_row_end(const mesh_region *region)
{
	// Rounds y1 + 1 down to an even row, so y1 = 9 gives 10 and y1 = 8 gives 8; max_span_y caps
	// the result.
	return std::min<int32_t>(region->max_span_y, (region->y1 + 1) & ~1);
}

// ---------------------------------------------------------------- the region

mesh_region *build_mesh_region(view_data *view)
{
	const bool tiles = get_global_maps_mode() == _maps_mode_tiles;
	const int32_t half_side = tiles ? TILES_HALF_SIDE : VOLATILE_HALF_SIDE;
	const int32_t farthest_centre = tiles ? TILES_FARTHEST_CENTRE : VOLATILE_FARTHEST_CENTRE;
	const int32_t maximum_width = tiles ? TILES_MAXIMUM_MESH_REGION_WIDTH : MAXIMUM_MESH_REGION_WIDTH;
	const mesh_header *header = get_mesh_header();
	const bool models_dont_limit = header && (header->flags & _mesh_models_dont_limit_rendering_flag);
	// Without a mesh header both sizes are zero, so the right and bottom limits become -1 below
	// and the build falls through to an empty region.
	const int32_t mesh_width = header ? get_mesh_width() : 0, mesh_height = header ? get_mesh_height_in_cells() : 0;

	// 1-3. the outline
	hull_point projected[NUMBER_OF_PROJECTED_POINTS], points[MAXIMUM_PROJECTED_VIEW_PYRAMID_VERTICES], hull[MAXIMUM_PROJECTED_VIEW_PYRAMID_VERTICES];
	projected_points(view, projected);
	for (int32_t i = 0; i < NUMBER_OF_PROJECTED_POINTS; ++i)
	{
		const int64_t m = PROJECTED_POINT_MARGIN;
		points[4 * i + 0] = {projected[i].x - m, projected[i].y - m};
		points[4 * i + 1] = {projected[i].x + m, projected[i].y - m};
		points[4 * i + 2] = {projected[i].x - m, projected[i].y + m};
		points[4 * i + 3] = {projected[i].x + m, projected[i].y + m};
	}
	int32_t hull_count = convex_hull(points, hull);
	// The hull is computed in world units and only then reduced to cells. The shift rounds
	// downward for negative coordinates too, so points left of or above the map don't gather in
	// cell 0.
	for (int32_t i = 0; i < hull_count; ++i) hull[i] = {hull[i].x >> WORLD_FRACTIONAL_BITS, hull[i].y >> WORLD_FRACTIONAL_BITS};

	// 4. the centre, pulled back toward the camera
	const int64_t camera_x = view->location.position.x >> WORLD_FRACTIONAL_BITS, camera_y = view->location.position.y >> WORLD_FRACTIONAL_BITS;
	int64_t centre_x = camera_x, centre_y = camera_y;
	int64_t area = 0, sum_x = 0, sum_y = 0;
	for (int32_t i = 0; i < hull_count; ++i)
	{
		// The shoelace sums: `area` is twice the signed area, so the centroid is the sum divided
		// by 3 * area. For the square (0,0), (0,4), (4,4), (4,0), area is -32 and sum_x is -192,
		// giving 2; the sign cancels, so the winding doesn't matter. A zero area leaves the centre
		// at the camera.
		const hull_point &previous = hull[(i + hull_count - 1) % hull_count], &current = hull[i];
		int64_t c = previous.x * current.y - current.x * previous.y;
		area += c;
		sum_x += c * (previous.x + current.x);
		sum_y += c * (previous.y + current.y);
	}
	if (area != 0)
	{
		centre_x = sum_x / (3 * area);
		centre_y = sum_y / (3 * area);
	}
	int64_t offset_x = centre_x - camera_x, offset_y = centre_y - camera_y;
	int64_t distance_squared = offset_x * offset_x + offset_y * offset_y;
	// The centre may lie at most 126 (or 30) cells away while the square reaches 128 (or 32) to
	// each side, which keeps the camera inside it. An offset of (300, 400) has length 500 and is
	// cut to (75, 100) for 126.
	if (distance_squared > int64_t(farthest_centre) * farthest_centre)
	{
		// The squared distance is capped because isqrt is handed a 32-bit value.
		int64_t distance = isqrt(uint32_t(std::min<int64_t>(distance_squared, UINT32_MAX)));
		if (distance > 0)
		{
			centre_x = camera_x + offset_x * farthest_centre / distance;
			centre_y = camera_y + offset_y * farthest_centre / distance;
		}
	}

	// 5. the bounding square (inclusive), cut by the hull's box and the mesh
	int64_t left = centre_x - half_side, right = centre_x + half_side, top = centre_y - half_side, bottom = centre_y + half_side;
	if (hull_count)
	{
		int64_t hx0 = hull[0].x, hx1 = hull[0].x, hy0 = hull[0].y, hy1 = hull[0].y;
		for (int32_t i = 1; i < hull_count; ++i)
		{
			hx0 = std::min(hx0, hull[i].x);
			hx1 = std::max(hx1, hull[i].x);
			hy0 = std::min(hy0, hull[i].y);
			hy1 = std::max(hy1, hull[i].y);
		}
		left = std::max(left, hx0);
		right = std::min(right, hx1);
		top = std::max(top, hy0);
		bottom = std::min(bottom, hy1);
	}
	// The mesh limits come last, so whatever the hull gave, the rectangle can't start before cell
	// 0 or end past the last one.
	left = std::max<int64_t>(left, 0);
	top = std::max<int64_t>(top, 0);
	right = std::min<int64_t>(right, mesh_width - 1);
	bottom = std::min<int64_t>(bottom, mesh_height - 1);
	int32_t width = 0, height = 0;
	if (hull_count && right >= left && bottom >= top)
	{
		// An even origin lines the rectangle up with the 2 x 2 blocks. Left is already at least 0,
		// so an odd value can step down safely. With left 5 and right 20, left becomes 4 and the
		// width 17; if the width exceeds the maximum, the far side is cut.
		if (left & 1) --left;
		if (top & 1) --top;
		width = int32_t(std::min<int64_t>(right + 1 - left, maximum_width));
		height = int32_t(std::min<int64_t>(bottom + 1 - top, maximum_width));
	}
	else
	{
		left = top = 0; // the zero rectangle
	}

	// 6. the pool and the region's records
	new_render_scene(width * height);
	// The region and its arrays are allocated only now because new_render_scene had to be given
	// the final number of corners first.
	mesh_region *region = render_new<mesh_region>();
	*region = {};
	region->original_x0 = int16_t(left);
	region->original_y0 = int16_t(top);
	region->original_width = int16_t(width);
	region->original_height = int16_t(height);
	// One short of the last column, left + width - 1, so that the column after any span end still
	// has an entry in the vertex array.
	region->max_span_x = int16_t(left + width - 2);
	region->max_span_y = int16_t(top + height - 2);
	// The extra entry keeps the request from being empty when the rectangle is zero.
	region->vertices = render_new<render_vertex *>(size_t(width) * size_t(height) + 1);
	// A null entry means that no vertex was made for that corner, so the array must be cleared
	// before the walk.
	memset(region->vertices, 0, sizeof(render_vertex *) * size_t(width) * size_t(height));
	mesh_span *spans = render_new<mesh_span>(MESH_REGION_SPAN_ROOM);
	for (int32_t i = 0; i < MESH_REGION_SPAN_ROOM; ++i) spans[i] = {EMPTY_SPAN_X0, EMPTY_SPAN_X1};
	// The box starts inverted, like an empty span, so the first cell walked sets all four sides;
	// if it is still inverted afterwards, no cell was reached.
	region->y0 = region->x0 = EMPTY_SPAN_X0;
	region->y1 = region->x1 = EMPTY_SPAN_X1;
	region->frustum_corner_count = int16_t(hull_count);
	// The corners are stored in cells, not in world units.
	for (int32_t i = 0; i < hull_count; ++i) region->frustum_corners[i] = {world_distance(hull[i].x), world_distance(hull[i].y)};

	// 7. the outline's spans
	if (width >= 2 && height >= 2)
		for (int32_t i = 0; i < hull_count; ++i) walk_outline_edge(region, spans, hull[i], hull[(i + 1) % hull_count]);

	// 8. re-based to row y0; an empty region has no rows (one empty span stands at row 0)
	if (region->y1 < region->y0)
	{
		// The box collapses to the single row 0 with an empty span, so loops over y0 to y1 run
		// once and find nothing, and the coverage lists are still built, with size 0.
		region->y0 = region->y1 = region->x0 = region->x1 = 0;
		region->spans = spans;
		region->spans[0] = {EMPTY_SPAN_X0, EMPTY_SPAN_X1};
		if (tiles) build_tile_coverage(region);
		else build_volatile_chunk_coverage(region);
		return region;
	}
	// While the outline was walked, spans were indexed from original_y0; from here on, index 0 is
	// row y0. The vertex array keeps its base at original_x0 and original_y0, so the two must not
	// be indexed alike.
	region->spans = spans + (region->y0 - region->original_y0);
	const int32_t rows = region->y1 + 1 - region->y0;

	// 9. the vertices, and the cull
	for (int32_t y = region->y0; y <= region->y1; ++y)
	{
		mesh_span &span = region->spans[y - region->y0];
		// The outline's ends are saved before the span is reset, since the same record then
		// collects the surviving columns. An empty row has b below a and makes no vertices.
		const int32_t a = span.x0, b = span.x1;
		span = {EMPTY_SPAN_X0, EMPTY_SPAN_X1};
		for (int32_t x = a; x <= b; ++x)
		{
			render_vertex *vertex = new_region_vertex(view, x, y, models_dont_limit);
			// The vertex is stored whether or not its corner survives the cull, so the widening
			// below can bring culled corners back without projecting them again.
			region->vertices[(y - region->original_y0) * width + (x - region->original_x0)] = vertex;
			// The bottom flag is left out on purpose of the test: a corner below the screen stays
			// in the span if nothing else rules it out.
			const uint16_t culled = _vertex_out_left_flag | _vertex_out_right_flag | _vertex_out_top_flag | _vertex_discarded_flag;
			// A span keeps only its first and last surviving column, so culled corners between
			// them stay covered. A cell with a model survives regardless when models_dont_limit is
			// set.
			if (!(vertex->flags & culled) || (models_dont_limit && get_mesh_cell(x, y)->model_index != NONE)) grow_span(&span, int16_t(x));
		}
	}

	// 10. widening by two cells
	mesh_span *culled = static_cast<mesh_span *>(render_temporary(sizeof(mesh_span) * size_t(rows)));
	for (int32_t r = 0; r < rows; ++r)
	{
		// The widening reads from a copy, because it writes to neighbouring rows; done in place, a
		// row already widened would be widened again and the growth would spread down the region.
		culled[r] = region->spans[r];
		region->spans[r] = {EMPTY_SPAN_X0, EMPTY_SPAN_X1};
	}
	for (int32_t r = 0; r < rows; ++r)
	{
		if (span_is_empty(culled[r])) continue;
		// The ends are held to the region's box, not to the row's own outline, so a widened span
		// can include corners that never got a vertex; their entries stay null.
		int16_t a = std::max<int16_t>(int16_t(culled[r].x0 - 2), region->x0);
		int16_t b = std::min<int16_t>(int16_t(culled[r].x1 + 2), region->x1);
		// A surviving row 5 with columns 10 to 20 makes rows 3 to 7 cover at least 8 to 22, as far
		// as the box allows. Rows that were culled entirely can thus become visible again.
		for (int32_t t = std::max(0, r - 2); t <= std::min(rows - 1, r + 2); ++t)
		{
			grow_span(&region->spans[t], a);
			grow_span(&region->spans[t], b);
		}
	}

	// 11. the coverage lists
	if (tiles) build_tile_coverage(region);
	else build_volatile_chunk_coverage(region);
	// y0 to y1 and x0 to x1 still describe the outline, not the culled result, so rows within them
	// may have empty spans.
	return region;
}
