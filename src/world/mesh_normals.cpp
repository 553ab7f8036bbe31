// mesh_normals: the quantised triangle normals and the level-of-detail words.
//
// The normal table (256 unit normals in rings of falling elevation) is built
// once for the run; physics and lighting share it, so every machine
// quantises a triangle to the same entry. A cell's `normal` word holds the
// entries of its two triangles. The tag tool computes them when it builds a
// map (the game never recomputes them at load); shock waves recompute the
// cells they reshape.
//
// Level of detail: one word per coarse cell of 2 x 2 cells (mesh.h for the
// bits). recalculate_LOD_for_cell_region rebuilds the words around a
// rectangle and then removes cracks: an edge drawn in full detail on one
// side is drawn in full detail on the other. Neighbours are taken in the
// flat array of words, so the word east of a row's last is the next row's
// first, and a neighbour outside the array reads the first or last word.
#include <algorithm>
#include <cstdlib>

#include "cseries.h"
#include "float_math.h"
#include "mesh.h"

#include "lockstep.h"

struct mesh_normals_global_data
{
	// For the run.
	precalculated_normal_data *table;
};

static mesh_normals_global_data mesh_normals_globals;

// ---------------------------------------------------------------- the table

bool build_precalculated_normal_table(void)
{
	if (mesh_normals_globals.table) return true;
	precalculated_normal_data *table =
		static_cast<precalculated_normal_data *>(new_pointer_z(NUMBER_OF_PRECALCULATED_NORMALS * sizeof(precalculated_normal_data)));
	if (!table) return false;

	int32_t count = 0;
	for (int32_t ring = 0; count < NUMBER_OF_PRECALCULATED_NORMALS; ++ring)
	{
		const angle elevation = angle(QUARTER_CIRCLE - RING_ELEVATION_SEPARATION * ring);
		const int32_t c = cosine_table[angle_to_trig_index(elevation)];
		const int32_t n = (4 * c) / RING_ELEVATION_SEPARATION + 1;
		if (n <= 0) continue;
		for (int32_t m = 0; m < n && count < NUMBER_OF_PRECALCULATED_NORMALS; ++m, ++count)
		{
			const angle direction = angle(m * (NUMBER_OF_ANGLES / n));
			precalculated_normal_data &entry = table[count];
			const int32_t i = (c * cosine_table[angle_to_trig_index(direction)]) >> TRIG_SHIFT;
			const int32_t j = (c * sine_table[angle_to_trig_index(direction)]) >> TRIG_SHIFT;
			const int32_t k = sine_table[angle_to_trig_index(elevation)];
			entry.normal = world_vector3d{int16_t(i), int16_t(j), int16_t(k)};
			entry.direction = arctangent(i, j);
			entry.elevation = arctangent(k, isqrt(uint32_t(i * i + j * j)));
		}
	}
	mesh_normals_globals.table = table;
	return true;
}

const precalculated_normal_data *get_precalculated_normal(int16_t index)
{
	if (!mesh_normals_globals.table) build_precalculated_normal_table();
	if (!mesh_normals_globals.table) return nullptr;
	return &mesh_normals_globals.table[uint8_t(index)];
}

int16_t nearest_precalculated_normal(const world_vector3d *normal)
{
	if (!mesh_normals_globals.table && !build_precalculated_normal_table()) return 0;
	int16_t best = 0;
	int64_t best_distance = INT64_MAX;
	for (int16_t index = 0; index < NUMBER_OF_PRECALCULATED_NORMALS; ++index)
	{
		const world_vector3d &entry = mesh_normals_globals.table[index].normal;
		const int64_t di = int64_t(normal->i) - entry.i, dj = int64_t(normal->j) - entry.j, dk = int64_t(normal->k) - entry.k;
		const int64_t distance = di * di + dj * dj + dk * dk;
		if (distance < best_distance)
		{
			best_distance = distance;
			best = index;
		}
	}
	return best;
}

// ---------------------------------------------------------------- cell normals

namespace {

// The surface height of the vertex `offset` cells from `index` in the flat
// array; outside the array, 0.
int32_t flat_vertex_height(int32_t index, int32_t offset)
{
	const mesh_cell *cells = get_mesh_cells();
	const int64_t count = int64_t(get_mesh_width()) * get_mesh_height_in_cells();
	const int64_t vertex = int64_t(index) + offset;
	if (!cells || vertex < 0 || vertex >= count) return 0;
	return mesh_cell_surface_height(&cells[vertex]);
}

int16_t triangle_normal_index(int32_t rise_x, int32_t rise_y)
{
	real_vector3d vector = {real(-WORLD_ONE * rise_x), real(-WORLD_ONE * rise_y), real(WORLD_ONE * WORLD_ONE)};
	normalize3d(&vector);
	const world_vector3d normal = {int16_t(vector.i * real(TRIG_MAGNITUDE)), int16_t(vector.j * real(TRIG_MAGNITUDE)),
		int16_t(vector.k * real(TRIG_MAGNITUDE))};
	return nearest_precalculated_normal(&normal);
}

} // namespace

void precalculate_cell_normals(int32_t x, int32_t y)
{
	mesh_cell *cells = get_mesh_cells();
	const int32_t width = get_mesh_width(), height = get_mesh_height_in_cells();
	if (!cells || x < 0 || y < 0 || x >= width || y >= height) return;
	const int32_t index = x + y * width;
	const int32_t h = mesh_cell_surface_height(&cells[index]);
	const int32_t north = flat_vertex_height(index, direction_delta_cell[_direction_north]);
	const int32_t east = flat_vertex_height(index, direction_delta_cell[_direction_east]);
	const int32_t northeast = flat_vertex_height(index, direction_delta_cell[_direction_northeast]);

	int16_t first, second;
	if (((x ^ y) & 1) == 0)
	{
		// Triangle 0: origin (x, y+1), x-neighbour (x+1, y+1), y-neighbour (x, y).
		first = triangle_normal_index(northeast - north, north - h);
		// Triangle 1: origin (x+1, y), x-neighbour (x, y), y-neighbour (x+1, y+1).
		second = triangle_normal_index(east - h, northeast - east);
	}
	else
	{
		// Triangle 2: origin (x, y), x-neighbour (x+1, y), y-neighbour (x, y+1).
		first = triangle_normal_index(east - h, north - h);
		// Triangle 3: origin (x+1, y+1), x-neighbour (x, y+1), y-neighbour (x+1, y).
		second = triangle_normal_index(northeast - north, northeast - east);
	}
	cells[index].normal = uint16_t((uint16_t(first) << 8) | uint16_t(second));
}

void precalculate_mesh_normals(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
	const int32_t width = get_mesh_width(), height = get_mesh_height_in_cells();
	x0 = std::max(x0, int32_t(0)), y0 = std::max(y0, int32_t(0));
	x1 = std::min(x1, width), y1 = std::min(y1, height);
	for (int32_t y = y0; y < y1; ++y)
	{
		for (int32_t x = x0; x < x1; ++x) precalculate_cell_normals(x, y);
	}
}

const precalculated_normal_data *get_cell_triangle_normal(const mesh_cell *cell, bool w)
{
	return get_precalculated_normal(int16_t(w ? cell->normal >> 8 : cell->normal & 0xff));
}

const precalculated_normal_data *get_mesh_normal(const world_point2d *point)
{
	const mesh_cell *cell = get_mesh_cell_at_point(point);
	return get_cell_triangle_normal(cell, (get_mesh_triangle_index(point->x, point->y) & 1) == 0);
}

// ---------------------------------------------------------------- level of detail

namespace {

int32_t ground(int32_t x, int32_t y)
{
	return get_mesh_cell(x, y)->height;
}

bool edge_needs_detail(int32_t end0, int32_t end1, int32_t middle)
{
	return std::abs(end0 + end1 - 2 * middle) > PARALLEL_SLOPE_CUTOFF;
}

uint16_t coarse_cell_word(int32_t j, int32_t i)
{
	const int32_t width = get_mesh_width(), height = get_mesh_height_in_cells();
	const int32_t x0 = 2 * j, y0 = 2 * i, x1 = 2 * j + 1, y1 = 2 * i + 1;
	const int32_t x2 = std::min(2 * j + 2, width - 1), y2 = std::min(2 * i + 2, height - 1);
	uint16_t word = 0;
	if (edge_needs_detail(ground(x0, y0), ground(x2, y0), ground(x1, y0))) word |= _lod_south_detail_flag;
	if (edge_needs_detail(ground(x2, y0), ground(x2, y2), ground(x2, y1))) word |= _lod_east_detail_flag;
	if (edge_needs_detail(ground(x2, y2), ground(x0, y2), ground(x1, y2))) word |= _lod_north_detail_flag;
	if (edge_needs_detail(ground(x0, y2), ground(x0, y0), ground(x0, y1))) word |= _lod_west_detail_flag;
	if (edge_needs_detail(ground(x1, y0), ground(x1, y2), ground(x1, y1)) || edge_needs_detail(ground(x0, y1), ground(x2, y1), ground(x1, y1)))
	{
		word |= _lod_detail_flags;
	}

	struct coarse_part
	{
		int32_t x, y;
		uint16_t outer_edges;
		int16_t visible_bit, triangle0_bit, triangle1_bit;
	};
	const coarse_part parts[4] = {
		{x0, y0, _lod_south_detail_flag | _lod_west_detail_flag, 4, 15, 8},
		{x1, y0, _lod_south_detail_flag | _lod_east_detail_flag, 5, 9, 10},
		{x1, y1, _lod_east_detail_flag | _lod_north_detail_flag, 6, 12, 11},
		{x0, y1, _lod_north_detail_flag | _lod_west_detail_flag, 7, 14, 13},
	};
	for (const coarse_part &part : parts)
	{
		const mesh_cell *cell = get_mesh_cell(part.x, part.y);
		if (cell->model_index != NONE) word |= part.outer_edges;
		if (cell->flags & _mesh_cell_is_not_rendered_flag) word |= part.outer_edges;
		else word |= uint16_t(1 << part.visible_bit);
		if (cell->flags & _mesh_cell_triangle0_is_media_flag) word |= uint16_t(1 << part.triangle0_bit);
		if (cell->flags & _mesh_cell_triangle1_is_media_flag) word |= uint16_t(1 << part.triangle1_bit);
	}
	if (word & (3 << 8)) word |= _lod_south_detail_flag;
	if (word & (3 << 10)) word |= _lod_east_detail_flag;
	if (word & (3 << 12)) word |= _lod_north_detail_flag;
	if (word & (3 << 14)) word |= _lod_west_detail_flag;
	if ((word & 0xfff0) == 0xfff0) word &= uint16_t(~_lod_detail_flags);
	return word;
}

struct coarse_rectangle
{
	int32_t x0, y0, x1, y1; // inclusive
};

coarse_rectangle coarse_rectangle_of(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t margin)
{
	const int32_t coarse_width = get_mesh_width() / 2, coarse_height = get_mesh_height_in_cells() / 2;
	coarse_rectangle r;
	r.x0 = std::clamp(std::min(x0, x1) / 2 - margin, int32_t(0), coarse_width - 1);
	r.x1 = std::clamp(std::max(x0, x1) / 2 + margin, int32_t(0), coarse_width - 1);
	r.y0 = std::clamp(std::min(y0, y1) / 2 - margin, int32_t(0), coarse_height - 1);
	r.y1 = std::clamp(std::max(y0, y1) / 2 + margin, int32_t(0), coarse_height - 1);
	return r;
}

} // namespace

void eliminate_cracks_for_coarse_cell(int32_t x, int32_t y, uint16_t *data, int32_t width, int32_t size)
{
	if (!data || size <= 0) return;
	const int64_t index = int64_t(y) * width + x;
	if (index < 0 || index >= size) return;
	auto neighbour = [data, size](int64_t at) { return data[std::clamp<int64_t>(at, 0, size - 1)]; };
	uint16_t word = data[index];
	if (!(word & _lod_south_detail_flag) && (neighbour(index - width) & _lod_north_detail_flag)) word |= _lod_south_detail_flag;
	if (!(word & _lod_east_detail_flag) && (neighbour(index + 1) & _lod_west_detail_flag)) word |= _lod_east_detail_flag;
	if (!(word & _lod_north_detail_flag) && (neighbour(index + width) & _lod_south_detail_flag)) word |= _lod_north_detail_flag;
	if (!(word & _lod_west_detail_flag) && (neighbour(index - 1) & _lod_east_detail_flag)) word |= _lod_west_detail_flag;
	data[index] = word;
}

void recalculate_LOD_for_cell_region(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
	int32_t size = 0;
	uint16_t *data = get_mesh_LOD_data(&size);
	if (!data) return;
	const int32_t coarse_width = get_mesh_width() / 2;
	const coarse_rectangle r = coarse_rectangle_of(x0, y0, x1, y1, 1);
	for (int32_t i = r.y0; i <= r.y1; ++i)
	{
		for (int32_t j = r.x0; j <= r.x1; ++j) data[i * coarse_width + j] = coarse_cell_word(j, i);
	}
	for (int32_t i = r.y0; i <= r.y1; ++i)
	{
		for (int32_t j = r.x0; j <= r.x1; ++j) eliminate_cracks_for_coarse_cell(j, i, data, coarse_width, size);
	}
}

void make_cell_region_high_LOD(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
	int32_t size = 0;
	uint16_t *data = get_mesh_LOD_data(&size);
	if (!data) return;
	const int32_t coarse_width = get_mesh_width() / 2;
	const coarse_rectangle r = coarse_rectangle_of(x0, y0, x1, y1, 0);
	for (int32_t i = r.y0; i <= r.y1; ++i)
	{
		for (int32_t j = r.x0; j <= r.x1; ++j) data[i * coarse_width + j] |= _lod_detail_flags;
	}
	// The ring one coarse cell outside the region, clamped to the grid.
	const int32_t coarse_height = get_mesh_height_in_cells() / 2;
	const int32_t rx0 = std::max(r.x0 - 1, int32_t(0)), rx1 = std::min(r.x1 + 1, coarse_width - 1);
	const int32_t ry0 = std::max(r.y0 - 1, int32_t(0)), ry1 = std::min(r.y1 + 1, coarse_height - 1);
	for (int32_t j = rx0; j <= rx1; ++j) eliminate_cracks_for_coarse_cell(j, ry0, data, coarse_width, size);
	for (int32_t j = rx0; j <= rx1; ++j) eliminate_cracks_for_coarse_cell(j, ry1, data, coarse_width, size);
	for (int32_t i = ry0 + 1; i < ry1; ++i)
	{
		eliminate_cracks_for_coarse_cell(rx0, i, data, coarse_width, size);
		eliminate_cracks_for_coarse_cell(rx1, i, data, coarse_width, size);
	}
}
