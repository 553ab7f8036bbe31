// The renderer's frame on the demo map and its parts: the mesh region at a
// horizon camera (256 x 256 cells in tile mode, 64 x 64 volatile), the
// volatile maps' rebuild with 100 overlays, the landscape's pixel rate plain
// and filtered and the sprites' in each format, and the 640 x 480 demo
// frame split into region, build, sort and rasterize.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "headless_runner.h"
#include "landscape_maps.h"
#include "landscape_surfaces.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "mesh_region.h"
#include "observer.h"
#include "rasterize_scene.h"
#include "render.h"
#include "render_memory.h"
#include "render_sort.h"
#include "software_rasterizer.h"

namespace
{

// ---------------------------------------------------------------- generated maps

void install_hills(int16_t submeshes)
{
	// The mesh outlives the benchmark that built it, so a run with the same size returns at once
	// and only a change of size pays for a rebuild. As the installed map is shared by the
	// benchmarks that use hills, each has to ask for its own size first.
	static int16_t installed = 0;
	if (installed == submeshes) return;
	static bool world = false;
	if (!world)
	{
		initialize_world();
		build_precalculated_normal_table();
		world = true;
	}
	// On the first call installed is still 0 and there is nothing to dispose. Later the old mesh
	// has to go before a new one is built.
	if (installed) dispose_mesh_from_old_map();
	mesh_header header;
	mesh_data_contents contents;
	new_mesh_contents(submeshes, submeshes, &header, &contents);
	const int32_t width = submeshes * SUBMESH_WIDTH;
	// Cells lie row after row, x + y * width, with heights between -300 and 300. They are set
	// before finish_mesh, which takes the finished contents.
	for (int32_t y = 0; y < width; ++y)
		for (int32_t x = 0; x < width; ++x)
			contents.cells[size_t(x + y * width)].height = int16_t(300 * std::sin(x * 0.11) * std::cos(y * 0.07));
	finish_mesh(&header, &contents);
	installed = submeshes;
}

// The caller owns the bitmap and gives it back with dispose_pointer.
bitmap_data *bench_screen(int16_t encoding, int16_t width = 640, int16_t height = 480)
{
	return new_bitmap(width, height, 0, encoding, 0);
}

// The view keeps the screen's pointer, so the screen must stay alive as long as the view is used.
// The half resolutions come from the screen's size, 320 and 240 for the default one, and
// update_view_data runs last because it works on the fields filled in above it.
view_data horizon_view(bitmap_data *screen, world_point3d position)
{
	view_data view = {};
	view.screen = screen;
	view.tan_half_fov = 1;
	view.resolution_width = screen->width;
	view.resolution_height = screen->height;
	view.half_resolution_width = int16_t(screen->width / 2);
	view.half_resolution_height = int16_t(screen->height / 2);
	view.location.position = position;
	view.location.pitch = angle(FULL_CIRCLE - 600);
	update_view_data(&view);
	return view;
}

void bm_build_mesh_region(benchmark::State &state)
{
	// The argument picks map size and mode together: 256 gives 8 submeshes and tile mode, and 64
	// gives 2 submeshes and volatile maps. The camera's y follows it, 128 or 32 steps of 512, to
	// stay at the middle of the map's side.
	const bool tiles = state.range(0) == 256;
	install_hills(tiles ? 8 : 2);
	initialize_volatile_maps();
	set_global_maps_mode(tiles ? _maps_mode_tiles : _maps_mode_volatile);
	bitmap_data *screen = bench_screen(_32bit_encoding);
	view_data view = horizon_view(screen, {4 * 512, (tiles ? 128 : 32) * 512, 1200});
	int32_t cells = 0;
	for (auto _ : state)
	{
		mesh_region *region = build_mesh_region(&view);
		// Overwritten on every pass, so the counter shows the last region's square. The camera
		// never moves between passes.
		cells = region->original_width * region->original_height;
		benchmark::DoNotOptimize(region);
	}
	state.counters["square_cells"] = cells;
	// The mode is global and would otherwise carry over from the tile run into the benchmarks
	// after it.
	set_global_maps_mode(_maps_mode_volatile);
	dispose_pointer(screen);
}
BENCHMARK(bm_build_mesh_region)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

void bm_volatile_rebuild_with_100_overlays(benchmark::State &state)
{
	install_hills(2);
	initialize_volatile_maps();
	bitmap_data *screen = bench_screen(_32bit_encoding);
	view_data view = horizon_view(screen, {4 * 512, 32 * 512, 1200});
	// The overlays below point straight into this buffer, so it is made once, outside the loop,
	// and outlives them.
	std::vector<uint8_t> pixels(32 * 32, 200);
	int32_t tick = 0;
	for (auto _ : state)
	{
		view.region = build_mesh_region(&view);
		// Both lists start empty on each pass. Without this the overlays of earlier passes would
		// stay linked and the load would grow past 100.
		view.shadow_map_overlays = view.light_map_overlays = nullptr;
		for (int32_t i = 0; i < 100; ++i)
		{
			// A 10 x 10 grid, four steps of 512 apart, with a shift that grows with i so that the
			// overlays sit at different offsets within a step. For i = 23, x is 22 * 512 + 299 =
			// 11563 and y is 18 * 512 + 161 = 9377. Every third one is a light, which makes 34
			// lights and 66 shadows.
			render_map_overlay overlay = {(10 + (i % 10) * 4) * 512 + 13 * i, (10 + (i / 10) * 4) * 512 + 7 * i, pixels.data(), 32, 32, 32,
				40000, uint8_t(i % 3 == 0 ? _map_overlay_light : _map_overlay_shadow), nullptr};
			add_overlay_to_overlay_lists(&view, &overlay);
		}
		view.tick_count = ++tick; // a new local time: the maps are rebuilt
		update_maps(&view);
	}
	dispose_pointer(screen);
}
BENCHMARK(bm_volatile_rebuild_with_100_overlays)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- pixel rates

render_vertex *pixel_vertex(int x, int y)
{
	// Taken from the renderer's own memory, so nothing here frees it. The benchmarks call
	// new_render_scene before they make vertices, triangles or rectangles.
	render_vertex *vertex = render_new<render_vertex>();
	*vertex = {};
	vertex->screen = {int16_t(x), int16_t(y)};
	return vertex;
}

render_triangle *screen_triangle(uint16_t subtype, uint16_t flags, int x0, int y0, int x1, int y1, int x2, int y2)
{
	render_triangle *triangle = render_new<render_triangle>();
	*triangle = {};
	triangle->header.flags = build_surface_flag_word(flags, _surface_type_triangle, subtype);
	// The two numbers after each vertex go with the corner's place in the list and not with its
	// place on the screen, so both halves of the screen get the same three pairs.
	triangle->corners[0] = {pixel_vertex(x0, y0), 0, 0};
	triangle->corners[1] = {pixel_vertex(x1, y1), 40, 0};
	triangle->corners[2] = {pixel_vertex(x2, y2), 0, 30};
	return triangle;
}

// Two triangles covering a 640 x 480 screen: 307 200 landscape pixels a pass.
void bm_landscape_pixels(benchmark::State &state)
{
	const int16_t encoding = int16_t(state.range(0));
	const bool filtered = state.range(1);
	initialize_volatile_maps();
	// The rasterizer is handed bare pointers to these tables, so they are static. They are taken
	// out again after the loop, so that later benchmarks do not draw with them.
	static std::vector<uint32_t> shading(256 * 256, 0x00406080u);
	static std::vector<uint8_t> blend(256 * 256, 7);
	set_software_landscape_tables(shading.data(), blend.data());
	set_software_textures_enabled(true);
	bitmap_data *screen = bench_screen(encoding);
	new_render_scene(0);
	const uint16_t flags = filtered ? _surface_filtered_flag : 0;
	// The two triangles share the diagonal from (640, 0) to (0, 480), each covering half the
	// screen.
	render_triangle *upper = screen_triangle(_surface_subtype_mesh_triangle, flags, 0, 0, 640, 0, 0, 480);
	render_triangle *lower = screen_triangle(_surface_subtype_mesh_triangle, flags, 640, 0, 640, 480, 0, 480);
	const rasterization_procs *procs = get_rasterization_procs(encoding);
	for (auto _ : state)
	{
		procs->rasterize_mesh_triangle(screen, &upper->header);
		procs->rasterize_mesh_triangle(screen, &lower->header);
	}
	// A pass counts as 0.3072 million pixels, and kIsRate divides the total by the measured time.
	state.counters["Mpixels/s"] = benchmark::Counter(640.0 * 480.0 * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
	set_software_landscape_tables(nullptr, nullptr);
	dispose_pointer(screen);
}
BENCHMARK(bm_landscape_pixels)->ArgsProduct({{_16bit_555_encoding, _16bit_565_encoding, _32bit_encoding}, {0, 1}})->Unit(benchmark::kMicrosecond);

// A 64 x 64 run-length sprite of one span a row, scaled over 256 x 256 pixels.
bitmap_data *bench_sprite(void)
{
	// The record and its rows are static and built on the first call only. The sprite is not a
	// bitmap of its own to dispose: it lives inside the record vector.
	static std::vector<uint8_t> record(sizeof_bitmap_record(64, 0));
	static std::vector<std::vector<uint8_t>> rows;
	bitmap_data *sprite = reinterpret_cast<bitmap_data *>(record.data());
	if (rows.empty())
	{
		sprite->width = sprite->height = 64;
		sprite->flags = _1bit_transparency_encoded_flag;
		sprite->encoding = _8bit_encoding;
		for (int y = 0; y < 64; ++y)
		{
			// One row is a header (1 span, 60 pixels), the span from column 2 up to but not
			// including 62, then the 60 pixel values 1 to 60. The header's pixel count must equal
			// the span's length, 62 - 2.
			std::vector<uint8_t> row(sizeof(encoded_span_header) + sizeof(encoded_span));
			encoded_span_header header = {1, 60};
			encoded_span span = {2, 62};
			memcpy(row.data(), &header, sizeof(header));
			memcpy(row.data() + sizeof(header), &span, sizeof(span));
			for (int x = 0; x < 60; ++x) row.push_back(uint8_t(1 + x));
			rows.push_back(row);
		}
		// Addresses are taken only when all the rows are stored, since they point into the buffers
		// the vector holds.
		for (int y = 0; y < 64; ++y) sprite->row_addresses[y] = rows[size_t(y)].data();
	}
	return sprite;
}

int16_t sprite_encoding = _32bit_encoding;

// Every texture reference gets the same sprite and the same one-colour table. Both are static
// because the pointers are used after the call returns.
bool bench_texture(uint32_t, const bitmap_data **bitmap, const void **shading)
{
	static std::vector<uint32_t> table(256, 0x00a08060u);
	*bitmap = bench_sprite();
	*shading = table.data();
	return true;
}

void bm_sprite_pixels(benchmark::State &state)
{
	sprite_encoding = int16_t(state.range(0));
	set_software_texture_source(bench_texture);
	set_software_textures_enabled(true);
	bitmap_data *screen = bench_screen(sprite_encoding);
	new_render_scene(0);
	render_rectangle *rectangle = render_new<render_rectangle>();
	*rectangle = {};
	rectangle->header.flags = build_surface_flag_word(0, _surface_type_rectangle, _surface_subtype_object_rectangle);
	// 256 screen pixels a side for 64 sprite pixels, so each sprite pixel covers 4 x 4, and the
	// span's 60 columns become 240.
	rectangle->x0 = 100, rectangle->y0 = 100, rectangle->x1 = 356, rectangle->y1 = 356;
	rectangle->clip_top = 0, rectangle->clip_bottom = 480;
	const rasterization_procs *procs = get_rasterization_procs(sprite_encoding);
	for (auto _ : state) procs->rasterize_rectangle(screen, &rectangle->header);
	// the span covers 60 of 64 columns
	state.counters["Mpixels/s"] = benchmark::Counter(256.0 * 240.0 * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
	// The texture source is global as well, so it is removed before the next benchmark.
	set_software_texture_source(nullptr);
	dispose_pointer(screen);
}
BENCHMARK(bm_sprite_pixels)->Arg(_16bit_555_encoding)->Arg(_16bit_565_encoding)->Arg(_32bit_encoding)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- the demo frame

struct demo_frame_bench
{
	// Carried through the runner's untyped user pointer, which lets the callback drive the
	// benchmark's loop.
	benchmark::State *state;
	bool done;
};

// Called by the headless runner while the demo map is loaded. The whole timing loop runs inside
// one such call, so the game stands still while its frame is drawn again and again.
void time_demo_frame(int32_t game_time, void *user)
{
	demo_frame_bench *bench = static_cast<demo_frame_bench *>(user);
	// Waits until the game has run 30 ticks. The done flag keeps later calls out, because a
	// benchmark state can be looped over only once.
	if (game_time < 30 || bench->done) return;
	bench->done = true;
	benchmark::State &state = *bench->state;
	bitmap_data *screen = bench_screen(_32bit_encoding);
	view_data camera = {};
	build_observer_view(&camera, 0, 640, 480);
	camera.location.position = {18 * 512, 32 * 512, 1400};
	camera.location.yaw = 0;
	camera.location.pitch = angle(FULL_CIRCLE - 3500);
	camera.rasterizer_code = _rasterizer_software;
	camera.screen = screen;
	using clock = std::chrono::steady_clock;
	double region = 0, build = 0, sort = 0, rasterize = 0;
	int32_t surfaces = 0;
	size_t peak_pool = 0;
	for (auto _ : state)
	{
		// Each pass starts from a fresh copy of the camera, so nothing a stage writes into the
		// view reaches the next pass.
		view_data view = camera;
		view.tick_count = int32_t(state.iterations()); // the maps are rebuilt as they are in play
		const auto t0 = clock::now();
		// The stages must keep this order: the region needs the updated view, the build needs the
		// region, and sorting and rasterizing work on the list the build filled. The view's update
		// is counted in the region's time.
		update_view_data(&view);
		view.region = build_mesh_region(&view);
		const auto t1 = clock::now();
		render_surface_list list;
		build_scene(&view, new_surface_list(&list));
		const auto t2 = clock::now();
		postprocess_scene(&view, &list);
		const auto t3 = clock::now();
		rasterize_scene(&view, &list);
		const auto t4 = clock::now();
		region += std::chrono::duration<double, std::micro>(t1 - t0).count();
		build += std::chrono::duration<double, std::micro>(t2 - t1).count();
		sort += std::chrono::duration<double, std::micro>(t3 - t2).count();
		rasterize += std::chrono::duration<double, std::micro>(t4 - t3).count();
		surfaces = list.surface_count;
		// Read after rasterizing, when all four stages have taken their memory, and kept as the
		// largest of all passes. The surface count is just the last pass's.
		peak_pool = std::max(peak_pool, render_memory_used());
	}
	const double n = double(state.iterations());
	state.counters["region_us"] = region / n;
	state.counters["build_us"] = build / n;
	state.counters["sort_us"] = sort / n;
	state.counters["rasterize_us"] = rasterize / n;
	state.counters["surfaces"] = surfaces;
	state.counters["peak_pool_KiB"] = double(peak_pool) / 1024.0;
	state.counters["frames/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
	dispose_pointer(screen);
}

void bm_demo_frame_640x480(benchmark::State &state)
{
	static std::filesystem::path folder;
	if (folder.empty())
	{
		// mkdtemp writes the chosen name over the X's, so the pattern has to be a string that can
		// be changed.
		std::string pattern = (std::filesystem::temp_directory_path() / "vael_render_bench_XXXXXX").string();
		if (!mkdtemp(pattern.data())) abort();
		folder = pattern;
		// Registered after the static folder was constructed, so the handler runs before the path
		// is destroyed and can still read it. Errors are ignored, as nothing could act on them at
		// exit.
		std::atexit([] {
			std::error_code ignored;
			std::filesystem::remove_all(folder, ignored);
		});
		for (const char *data : {"tags", "plugins"})
			std::filesystem::copy(std::filesystem::path(VAEL_GAME_DIR) / data, folder / data, std::filesystem::copy_options::recursive);
	}
	demo_frame_bench bench = {&state, false};
	headless_options options;
	options.game_folder = folder.string();
	options.map = "demo skirmish";
	// Must stay above the 30 ticks the callback waits for, or the loop never runs.
	options.ticks = 31;
	options.render_width = 640; // the map's tables follow a 32-bit screen
	options.render_height = 480;
	options.render_every = 1000;
	options.after_ticks = time_demo_frame;
	options.after_ticks_user = &bench;
	FILE *sink = fopen("/dev/null", "w");
	run_headless(options, sink, stderr);
	fclose(sink);
	// Without this a map that failed to start would leave a benchmark that never entered its loop
	// and gave no reason.
	if (!bench.done) state.SkipWithError("the demo map did not run");
}
// With a fixed count the library need not call the function again and again to find one, which
// would play the demo map anew each time.
BENCHMARK(bm_demo_frame_640x480)->Unit(benchmark::kMicrosecond)->Iterations(300);

} // namespace
