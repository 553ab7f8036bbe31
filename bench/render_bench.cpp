// The renderer's per-frame costs: the depth sort and categories of a frame's
// surface list.
#include <benchmark/benchmark.h>

#include <vector>

#include "render.h"
#include "render_memory.h"
#include "render_sort.h"

namespace
{

// A frame's worth of surfaces: three landscape triangles to one sprite, at
// scattered depths (a fixed sequence, not the synchronised generator).
struct bench_frame
{
	std::vector<render_triangle> triangles;
	std::vector<render_rectangle> rectangles;
	std::vector<render_surface *> order;
};

bench_frame make_frame(int32_t count)
{
	bench_frame frame;
	frame.triangles.resize(size_t(count));
	frame.rectangles.resize(size_t(count / 4 + 1));
	uint32_t seed = 12345;
	for (int32_t i = 0; i < count; ++i)
	{
		seed = seed * 1103515245u + 12345u;
		render_surface *surface;
		if (i % 4 == 3)
		{
			render_rectangle &rectangle = frame.rectangles[size_t(i / 4)];
			rectangle = {};
			rectangle.header.flags = build_surface_flag_word(0, _surface_type_rectangle, _surface_subtype_object_rectangle);
			surface = &rectangle.header;
		}
		else
		{
			render_triangle &triangle = frame.triangles[size_t(i)];
			triangle = {};
			triangle.header.flags
				= build_surface_flag_word((seed >> 20) % 8 == 0 ? _surface_media_flag : 0, _surface_type_triangle, _surface_subtype_mesh_triangle);
			triangle.detail = (seed >> 8) & 0x3ffffe00u;
			surface = &triangle.header;
		}
		surface->z = -int32_t((seed >> 12) % 180000) - 1;
		surface->precise_z = uint32_t(surface->z) << 14;
		frame.order.push_back(surface);
	}
	return frame;
}

void postprocess_scene_bench(benchmark::State &state)
{
	const int32_t count = int32_t(state.range(0));
	bench_frame frame = make_frame(count);
	view_data view = {};
	render_surface_list list = {};
	for (auto _ : state)
	{
		new_render_scene(count / 2);
		// the list in the order the builders added it
		render_surface *previous = nullptr;
		for (render_surface *surface : frame.order)
		{
			surface->previous_surface = previous;
			surface->next_surface = nullptr;
			if (previous) previous->next_surface = surface;
			previous = surface;
		}
		list.first_surface = frame.order.front();
		list.last_surface = previous;
		list.surface_count = count;
		postprocess_scene(&view, &list);
		benchmark::DoNotOptimize(get_surface_category(_surface_category_mesh)->surfaces);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * count);
}

BENCHMARK(postprocess_scene_bench)->Arg(10000)->Arg(60000)->Unit(benchmark::kMicrosecond);

} // namespace
