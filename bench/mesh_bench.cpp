// The landscape's two hottest queries on the largest map the loader takes
// (8 x 8 submeshes, 256 x 256 cells): get_mesh_height at points spread over
// the map, and the segment walk over segments of 2 to 40 cells in every
// direction.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "mesh.h"
#include "mesh_builder.h"
#include "world_math.h"

namespace {

// Rolling hills with water in the valleys.
void install_bench_map(void)
{
	// Google Benchmark may call a benchmark function several times while it settles on an
	// iteration count, and both benchmarks here need the map, so the first call builds it and
	// later calls return at once.
	static bool installed = false;
	if (installed) return;
	initialize_world();
	build_precalculated_normal_table();
	mesh_header header;
	mesh_data_contents contents;
	new_mesh_contents(MAXIMUM_SUBMESHES_PER_SIDE, MAXIMUM_SUBMESHES_PER_SIDE, &header, &contents);
	const int32_t width = MAXIMUM_MESH_WIDTH;
	for (int32_t y = 0; y < width; ++y)
	{
		for (int32_t x = 0; x < width; ++x)
		{
			mesh_cell &cell = contents.cells[size_t(x + y * width)];
			cell.height = int16_t(300 * std::sin(x * 0.11) * std::cos(y * 0.07));
			cell.media_height = -100;
			// The comparison is strict: a cell at -100, level with the water, stays dry, and one
			// at -101 gets the flags.
			if (cell.height < -100) cell.flags |= _mesh_cell_has_media_triangle_flags;
		}
	}
	finish_mesh(&header, &contents);
	installed = true;
}

std::vector<world_point2d> points(size_t count, uint32_t seed)
{
	std::mt19937 generator(seed);
	std::uniform_int_distribution<int32_t> coordinate(0, int32_t(MAXIMUM_MESH_WIDTH) * int32_t(WORLD_ONE) - 1);
	std::vector<world_point2d> result(count);
	for (world_point2d &point : result) point = {coordinate(generator), coordinate(generator)};
	return result;
}

void bm_get_mesh_height(benchmark::State &state)
{
	install_bench_map();
	const std::vector<world_point2d> spread = points(4096, 7);
	size_t i = 0;
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(get_mesh_height(&spread[i], int16_t(state.range(0))));
		// 4096 is a power of two, so the mask wraps the index without a division: 4095 + 1 = 4096,
		// and 4096 & 4095 = 0. The mask must change with the number of points.
		i = (i + 1) & 4095;
	}
}
BENCHMARK(bm_get_mesh_height)->Arg(_mesh_height_surface)->Arg(_mesh_height_ground);

int32_t cells_visited;

// Adds 1 where x and y differ in parity: (3, 4) gives 7 & 1 = 1, (3, 5) gives 6 & 1 = 0. It
// answers false for every cell, so none is reported as an obstruction.
bool count_cell(int32_t x, int32_t y, const world_point2d *, const world_point2d *)
{
	cells_visited += (x ^ y) & 1;
	return false;
}

void bm_segment_walk(benchmark::State &state)
{
	install_bench_map();
	std::mt19937 generator(11);
	std::uniform_int_distribution<int32_t> length(2 * WORLD_ONE, 40 * WORLD_ONE), direction(0, 65535);
	const std::vector<world_point2d> starts = points(1024, 13);
	std::vector<world_point2d> ends(starts.size());
	for (size_t i = 0; i < starts.size(); ++i)
	{
		// translate_point2d moves the point it is given, so each end begins as a copy of its
		// start.
		ends[i] = starts[i];
		translate_point2d(&ends[i], length(generator), angle(direction(generator)));
	}
	size_t i = 0;
	for (auto _ : state)
	{
		benchmark::DoNotOptimize(obstruction_in_cells_crossed_by_segment(&starts[i], &ends[i], count_cell));
		i = (i + 1) & 1023;
	}
	benchmark::DoNotOptimize(cells_visited);
}
BENCHMARK(bm_segment_walk);

} // namespace
