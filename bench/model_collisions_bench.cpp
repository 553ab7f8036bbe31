// Segment queries against a geometry of 512 surfaces (42 towers of the model
// builder in a 7 x 6 grid, and 8 surfaces more): segments that miss every
// plane, that cross many planes through the grid, and that hit a tower.
#include <benchmark/benchmark.h>

#include <string>

#include "model_builder.h"
#include "model_collisions.h"
#include "world_math.h"

namespace {

struct grid_geometry
{
	geometry_definition definition = new_geometry_definition(make_tag("ston"));
	geometry_data data;

	grid_geometry()
	{
		initialize_world();
		data.materials.push_back(new_geometry_material("stone", 0));
		std::vector<model_builder_box> boxes;
		for (int16_t y = 0; y < 6; ++y)
			for (int16_t x = 0; x < 7; ++x)
				boxes.push_back({{int16_t(1024 * x), int16_t(1024 * y), 0}, {int16_t(1024 * x + 512), int16_t(1024 * y + 512), 2048}, 0, 0});
		std::string error;
		build_geometry_from_boxes(boxes, &definition, &data, error);
		for (int i = 0; i < 8; ++i) data.surfaces.push_back(data.surfaces[size_t(i)]);
		set_model_point_in_triangle_test(true);
	}
};

const grid_geometry &grid(void)
{
	static const grid_geometry geometry;
	return geometry;
}

void run_segment(benchmark::State &state, short_world_point3d p0, short_world_point3d p1)
{
	const geometry_data &geometry = grid().data;
	short_world_point3d hit;
	for (auto _ : state) benchmark::DoNotOptimize(geometry_segment_hit(&geometry, &p0, &p1, &hit));
	state.SetItemsProcessed(state.iterations());
	state.counters["surfaces"] = double(geometry.surfaces.size());
}

void segment_above_everything(benchmark::State &state)
{
	run_segment(state, {-500, -500, 3000}, {7000, 6000, 3000});
}

void segment_through_the_grid(benchmark::State &state)
{
	// Between the towers' rows, crossing every tower's x planes.
	run_segment(state, {-500, 768, 1000}, {7500, 768, 1000});
}

void segment_diagonal_hit(benchmark::State &state)
{
	run_segment(state, {-500, -500, 1000}, {7000, 6000, 1000});
}

void segment_short_hit(benchmark::State &state)
{
	run_segment(state, {3000, 3300, 1000}, {3300, 3300, 1000});
}

} // namespace

BENCHMARK(segment_above_everything);
BENCHMARK(segment_through_the_grid);
BENCHMARK(segment_diagonal_hit);
BENCHMARK(segment_short_hit);
