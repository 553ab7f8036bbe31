// One frame of the running demo level at 640 x 480 as the program draws it:
// a tick of the world, the scene, the status and control bars, console lines
// and the overhead map. frame_bench draws through the shell's software path
// into the headless shell tests' fake window (no display needed);
// frame_bench_opengl (VAEL_FRAME_BENCH_OPENGL) through the OpenGL back end
// into the program's own SDL window on a private Xvfb display (Mesa's
// llvmpipe, so it measures the CPU), vertical sync and the frame limit off.
// The counter "fps" is frames a second; the program wants at least 60.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#ifdef VAEL_FRAME_BENCH_OPENGL
#include "screen_preferences.h"
#include "shell_opengl.h"
#include "shell_platform_sdl.h"
#include "shell_screen.h"
#include "test_display.h"
#else
#include "../tests/shell/fake_window_system.h"
#endif
#include "dialogs.h"
#include "game.h"
#include "game_preferences.h"
#include "ingame_bars.h"
#include "life_cycle.h"
#include "console.h"
#include "overhead_map.h"
#include "render_registration.h"
#include "shell_main.h"
#include "shell_registration.h"
#include "units_registration.h"

namespace
{

std::filesystem::path bench_folder;

void remove_bench_folder(void)
{
	std::error_code ignored;
	std::filesystem::remove_all(bench_folder, ignored);
}

#ifdef VAEL_FRAME_BENCH_OPENGL
// The screen preferences ask for the OpenGL device's 640 x 480 mode in a
// window, without vertical sync or a frame limit; the game takes them when it starts.
bool choose_opengl_640x480(void)
{
	screen_parameters *record = active_screen.prefs;
	if (!record) return false;
	for (int16_t index = 0; index < get_screen_device_count(); ++index)
	{
		const device_info *device = get_screen_device(index);
		if (!device || device->rasterizer_code != _rasterizer_opengl) continue;
		for (int16_t mode = 0; mode < device->mode_count; ++mode)
		{
			if (device->modes[mode].width != 640 || device->modes[mode].height != 480) continue;
			record->device_index = index;
			record->mode_index = mode;
			record->width = 640;
			record->height = 480;
			record->rasterizer_id = device->rasterizer_id;
			snprintf(record->device_name, sizeof(record->device_name), "%s", device->name);
			record->flags = uint16_t((record->flags | _screen_pref_windowed_flag) & ~_screen_pref_vsync_enabled_flag);
			if (record->max_fps > 0) record->max_fps = int16_t(-record->max_fps);
			return true;
		}
	}
	return false;
}
#endif

// The shell on a copy of the game folder, the demo level running.
bool start_demo_level(void)
{
	std::string pattern = (std::filesystem::temp_directory_path() / "vael_frame_bench_XXXXXX").string();
	if (!mkdtemp(pattern.data())) return false;
	bench_folder = pattern;
	atexit(remove_bench_folder);
	for (const char *data : {"tags", "plugins"})
		std::filesystem::copy(std::filesystem::path(VAEL_GAME_DIR) / data, bench_folder / data, std::filesystem::copy_options::recursive);
	if (chdir(bench_folder.c_str()) != 0) return false;
	register_units_with_world();
	register_render_with_world();
	register_dialogs_with_world();
	register_shell_with_world();
#ifdef VAEL_FRAME_BENCH_OPENGL
	if (test_display_start().empty()) return false;
	setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
	register_sdl_shell_platform();
	register_shell_with_opengl();
	if (!register_vael_controls() || initialize_vael() != 0 || !choose_opengl_640x480()) return false;
#else
	register_fake_window_system();
	fake.modes = {{640, 480}};
	if (!register_vael_controls() || initialize_vael() != 0) return false;
#endif
	get_game_preferences()->flags &= ~uint32_t(_game_pref_warn_on_network_failure_flag);
	set_game_state(_game_state_displaying_main_menu);
	shell_update_everything();
	// Straight into the level (the prologue is not part of a frame).
	change_single_player_map(make_tag("l1  "), true);
	for (int pass = 0; pass < 50 && get_game_state() != _game_state_running; ++pass) shell_update_everything();
	if (get_game_state() != _game_state_running) return false;
	set_status_bar_visibility(true);
	set_control_bar_visibility(1);
	set_overhead_map_visibility(true);
	advance_overhead_map_fade(1000); // its fade moves with input, which a benchmark has none of
	for (int line = 0; line < 4; ++line) shell_console_line(false, "The raiders' drums sound from the hill.");
	return true;
}

#ifdef VAEL_FRAME_BENCH_OPENGL
void demo_level_frame_640x480_opengl(benchmark::State &state)
{
	static const bool started = start_demo_level();
	if (!started || active_screen.rasterizer_code != _rasterizer_opengl)
	{
		state.SkipWithError("the demo level did not start on OpenGL");
		return;
	}
	state.counters["width"] = active_screen.width;
	state.counters["height"] = active_screen.height;
	for (auto _ : state) idle_vael(1, false);
	state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// Real time: much of an OpenGL frame is drawn by the llvmpipe threads and the X server.
BENCHMARK(demo_level_frame_640x480_opengl)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
#else
void demo_level_frame_640x480_software(benchmark::State &state)
{
	static const bool started = start_demo_level();
	if (!started)
	{
		state.SkipWithError("the demo level did not start");
		return;
	}
	state.counters["width"] = fake.width;
	state.counters["height"] = fake.height;
	for (auto _ : state) idle_vael(1, false);
	// VAEL_FRAME_BENCH_PPM=path keeps the last frame, to look at.
	if (const char *path = getenv("VAEL_FRAME_BENCH_PPM"))
		if (FILE *stream = fopen(path, "wb"))
		{
			fprintf(stream, "P6\n%d %d\n255\n", fake.width, fake.height);
			for (uint32_t pixel : fake.pixels)
			{
				const uint8_t rgb[3] = {uint8_t(pixel >> 16), uint8_t(pixel >> 8), uint8_t(pixel)};
				fwrite(rgb, 1, 3, stream);
			}
			fclose(stream);
		}
	state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(demo_level_frame_640x480_software)->Unit(benchmark::kMillisecond)->MinTime(3.0);
#endif

} // namespace
