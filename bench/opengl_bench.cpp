// The OpenGL back end on the demo map, on Mesa's llvmpipe in a private Xvfb
// display with four rasterizer threads (so it measures the CPU): the 640 x
// 480 frame at the ford with the depth test and shaders each on and off,
// still (one tick: nothing to upload) and moving (the colour maps rebuilt
// every frame), with the draw calls, triangles per call, texture binds,
// the state changes asked of the tracker against the OpenGL calls they
// cost, the bytes uploaded and the texture cache's hits and evictions per
// frame; and the time and memory of an 8000 x 6000 screenshot.
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>

#include "headless_runner.h"
#include "hardware_rasterizer.h"
#include "observer.h"
#include "opengl_api.h"
#include "opengl_screen_support.h"
#include "opengl_context.h"
#include "opengl_services.h"
#include "opengl_shaders.h"
#include "preferences.h"
#include "rasterizer_codes.h"
#include "render.h"
#include "render_services.h"
#include "test_display.h"
#include "texture_cache.h"

namespace
{

constexpr int16_t WIDTH = 640, HEIGHT = 480;
constexpr rectangle2d BOUNDS = {0, 0, HEIGHT, WIDTH};


// The display, the back end and the demo folder, once.
const std::filesystem::path *bench_environment(void)
{
	static std::filesystem::path folder;
	static bool ready = false;
	if (ready) return folder.empty() ? nullptr : &folder;
	ready = true;
	setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
	setenv("GALLIUM_DRIVER", "llvmpipe", 1);
	setenv("LP_NUM_THREADS", "4", 1);
	std::string error;
	if (test_display_start(&error).empty())
	{
		fprintf(stderr, "no display: %s\n", error.c_str());
		return nullptr;
	}
	use_opengl_test_screen(WIDTH, HEIGHT, uint16_t(_opengl_screen_pref_32bit_flag | _opengl_screen_pref_windowed_flag));
	query_opengl_devices();
	if (opengl_reported_device()->rasterizer_code != _rasterizer_opengl) return nullptr;

	std::string pattern = (std::filesystem::temp_directory_path() / "vael_opengl_bench_XXXXXX").string();
	if (!mkdtemp(pattern.data())) abort();
	folder = pattern;
	std::atexit([] {
		std::error_code ignored;
		std::filesystem::remove_all(folder, ignored);
	});
	for (const char *data : {"tags", "plugins"})
		std::filesystem::copy(std::filesystem::path(VAEL_GAME_DIR) / data, folder / data, std::filesystem::copy_options::recursive);
	return &folder;
}

struct bench_run
{
	benchmark::State *state;
	bool still;
	bool done;
	void (*measure)(bench_run *run);
};

// The observer at the ford, looking along x and down, drawn through OpenGL.
view_data ford_view(void)
{
	view_data view = {};
	build_observer_view(&view, 0, WIDTH, HEIGHT);
	view.location.position = {18 * 512, 32 * 512, 1400};
	view.location.yaw = 0;
	view.location.pitch = angle(FULL_CIRCLE - 3500);
	view.rasterizer_code = _rasterizer_opengl;
	view.screen = render_get_render_destination(&BOUNDS);
	return view;
}

void measure_frames(bench_run *run)
{
	benchmark::State &state = *run->state;
	const view_data camera = ford_view();
	const int32_t tick = camera.tick_count;
	// Two frames first: textures made, the colour map up.
	for (int warm = 0; warm < 2; ++warm)
	{
		view_data view = camera;
		render_scene(&view);
	}
	gl.Finish();
	reset_opengl_statistics();
	const uint64_t hits = cache_singleton ? cache_singleton->hits : 0, misses = cache_singleton ? cache_singleton->misses : 0;
	const uint64_t evictions = cache_singleton ? cache_singleton->evictions : 0;
	int32_t frame = 0;
	for (auto _ : state)
	{
		view_data view = camera;
		view.tick_count = run->still ? tick : tick + ++frame; // moving: the maps rebuilt as in play
		render_scene(&view);
		gl.Finish();
	}
	const double n = double(state.iterations());
	const opengl_statistics &s = opengl_stats;
	state.counters["draws"] = double(s.draw_calls) / n;
	state.counters["triangles/draw"] = s.draw_calls ? double(s.triangles) / double(s.draw_calls) : 0;
	state.counters["binds"] = double(s.texture_binds) / n;
	state.counters["asked"] = double(s.state_changes_requested) / n;
	state.counters["issued"] = double(s.state_changes_issued) / n;
	state.counters["uploaded_B"] = double(s.bytes_uploaded) / n;
	if (cache_singleton)
	{
		state.counters["cache_hits"] = double(cache_singleton->hits - hits) / n;
		state.counters["cache_misses"] = double(cache_singleton->misses - misses) / n;
		state.counters["cache_evictions"] = double(cache_singleton->evictions - evictions) / n;
	}
	state.counters["depth_test"] = gl_prefs.UseDepthTest;
	state.counters["shaders"] = gl_prefs.UseShaders;
	state.counters["frames/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
}

long peak_resident_kib(void)
{
	rusage usage = {};
	getrusage(RUSAGE_SELF, &usage);
	return usage.ru_maxrss;
}

void measure_screenshot(bench_run *run)
{
	benchmark::State &state = *run->state;
	const observer_location ford = {{18 * 512, 30 * 512}, 0};
	set_actual_observer_location_and_zoom(&ford, nullptr);
	double seconds = 0;
	long peak_growth = 0;
	bool made = true;
	for (auto _ : state)
	{
		const long before = peak_resident_kib();
		const auto t0 = std::chrono::steady_clock::now();
		bitmap_data *shot = render_screenshot(8000, 6000);
		seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
		peak_growth = std::max(peak_growth, peak_resident_kib() - before);
		made = made && shot && shot->width == 8000;
		dispose_pointer(shot);
	}
	if (!made) state.SkipWithError("no screenshot");
	state.counters["seconds"] = seconds / double(state.iterations());
	state.counters["peak_growth_MiB"] = double(peak_growth) / 1024.0;
	state.counters["picture_MiB"] = 8000.0 * 6000.0 * 4.0 / (1024.0 * 1024.0);
}

// Plays the demo skirmish to tick 30, drawing through OpenGL, then measures.
void run_on_demo_map(benchmark::State &state, bench_run *run)
{
	const std::filesystem::path *folder = bench_environment();
	if (!folder)
	{
		state.SkipWithError("no OpenGL display");
		return;
	}
	headless_options options;
	options.game_folder = folder->string();
	options.map = "demo skirmish";
	options.ticks = 31;
	options.render_width = WIDTH;
	options.render_height = HEIGHT;
	options.render_every = 10;
	options.adjust_render_view = [](view_data *view, void *) {
		view->screen = render_get_render_destination(&BOUNDS);
		view->rasterizer_code = _rasterizer_opengl;
	};
	options.after_ticks = [](int32_t game_time, void *user) {
		bench_run *r = static_cast<bench_run *>(user);
		if (game_time < 30 || r->done) return;
		r->done = true;
		r->measure(r);
	};
	options.after_ticks_user = run;
	FILE *sink = fopen("/dev/null", "w");
	run_headless(options, sink, stderr);
	fclose(sink);
	if (!run->done) state.SkipWithError("the demo map did not run");
}

// Arguments: depth test, shaders, still (1) or moving (0).
void bm_opengl_demo_frame(benchmark::State &state)
{
	poweruser_renderer_opengl = poweruser_renderer_opengl_values{0, 0, 1, -0.5f, 1, 0, -1, -1, -1, -1, -1, -1};
	poweruser_renderer_opengl.use_depth_test = int32_t(state.range(0));
	poweruser_renderer_opengl.use_shaders = int32_t(state.range(1));
	bench_run run = {&state, state.range(2) != 0, false, measure_frames};
	run_on_demo_map(state, &run);
}
BENCHMARK(bm_opengl_demo_frame)
	->ArgNames({"depth", "shaders", "still"})
	->Args({1, 1, 1})
	->Args({1, 1, 0})
	->Args({1, 0, 1})
	->Args({1, 0, 0})
	->Args({0, 0, 1})
	->Args({0, 0, 0})
	->Unit(benchmark::kMillisecond)
	->UseRealTime() // llvmpipe draws on its own threads
	->Iterations(100);

void bm_opengl_screenshot_8000x6000(benchmark::State &state)
{
	poweruser_renderer_opengl = poweruser_renderer_opengl_values{0, 0, 1, -0.5f, 1, 0, -1, -1, -1, -1, -1, -1};
	bench_run run = {&state, true, false, measure_screenshot};
	run_on_demo_map(state, &run);
}
BENCHMARK(bm_opengl_screenshot_8000x6000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
