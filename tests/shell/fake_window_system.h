// A fake window system for the headless shell tests: no events unless the
// test scripts them, a clock that moves only when the limiter sleeps, a mode
// list the test chooses and a window whose pixels are a plain buffer. A test
// that waits on local time (wait_local_time, a dialog's press feedback) sets
// `local_tick_milliseconds`: every that many fake milliseconds the fake
// moves local time on by a tick, as the program's sampling timer does (and,
// while the sampling task is on, samples the devices as that timer does, so
// that a scripted click is seen however fast the fake clock runs).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "game.h"
#include "shell_input.h"
#include "shell_platform.h"

struct fake_window_system
{
	uint32_t milliseconds = 0;
	int32_t windows_opened = 0;
	int16_t width = 0, height = 0, bit_depth = 0;
	uint32_t flags = 0;
	bool fullscreen = false;
	bool fail_windows = false;
	bool start_fails = false;
	std::vector<std::pair<int16_t, int16_t>> modes = {{1024, 768}, {800, 600}, {640, 480}};
	int32_t special_list = 0; // _mode_list_none or _mode_list_any_size instead of the modes
	std::vector<uint32_t> pixels;
	std::vector<uint8_t> icon;
	uint32_t local_tick_milliseconds = 0; // 0: local time stands still
	// Events delivered once the fake clock reaches their time.
	std::vector<std::pair<uint32_t, shell_event>> scripted_events;
	// Called at every poll for events, so that a test can look at a modal
	// dialog while it runs.
	void (*watch)(void) = nullptr;
};

inline fake_window_system fake;

inline bool fake_poll_event(shell_event *event)
{
	if (fake.watch) fake.watch();
	if (fake.scripted_events.empty() || fake.scripted_events.front().first > fake.milliseconds) return false;
	*event = fake.scripted_events.front().second;
	fake.scripted_events.erase(fake.scripted_events.begin());
	return true;
}
inline uint32_t fake_milliseconds(void) { return fake.milliseconds; }
inline void fake_wait_quantum(void)
{
	fake.milliseconds += 1;
	if (!fake.local_tick_milliseconds || !game || fake.milliseconds % fake.local_tick_milliseconds != 0) return;
	if (get_keyboard_queue_task_state()) keyboard_queue_task_proc();
	else advance_local_time();
}
// A left click at window pixels (x, y): down at `at`, up `hold` fake milliseconds later.
inline void fake_script_click(uint32_t at, int16_t x, int16_t y, uint32_t hold = 200)
{
	shell_event event = {};
	event.type = _shell_event_mouse_motion;
	event.x = x;
	event.y = y;
	fake.scripted_events.push_back({at, event});
	event.type = _shell_event_button_down;
	event.button = 1;
	fake.scripted_events.push_back({at + 1, event});
	event.type = _shell_event_button_up;
	fake.scripted_events.push_back({at + 1 + hold, event});
}
// A key pressed and released at `at` fake milliseconds.
inline void fake_script_key(uint32_t at, int32_t symbol, uint32_t modifiers = 0)
{
	shell_event event = {};
	event.type = _shell_event_key_down;
	event.symbol = symbol;
	event.modifiers = modifiers;
	fake.scripted_events.push_back({at, event});
	event.type = _shell_event_key_up;
	fake.scripted_events.push_back({at + 1, event});
}

inline bool fake_start_video(char *error, size_t size)
{
	if (fake.start_fails) snprintf(error, size, "%s", "no video here");
	return !fake.start_fails;
}

inline int32_t fake_list_modes(bool, int16_t *widths, int16_t *heights, int32_t maximum)
{
	if (fake.special_list) return fake.special_list;
	int32_t count = 0;
	for (const auto &mode : fake.modes)
	{
		if (count == maximum) break;
		widths[count] = mode.first;
		heights[count] = mode.second;
		++count;
	}
	return count;
}

inline bool fake_create_window(int16_t width, int16_t height, int16_t bit_depth, uint32_t flags, const uint8_t *icon, bool)
{
	if (fake.fail_windows) return false;
	++fake.windows_opened;
	fake.width = width;
	fake.height = height;
	fake.bit_depth = bit_depth;
	fake.flags = flags;
	fake.fullscreen = flags & _window_fullscreen_flag;
	fake.pixels.assign(size_t(width) * size_t(height), 0);
	if (icon) fake.icon.assign(icon, icon + 128 * 128 * 4);
	return true;
}

inline bool fake_toggle_fullscreen(void) { return fake.fullscreen = !fake.fullscreen; }
inline bool fake_is_fullscreen(void) { return fake.fullscreen; }
inline const char *fake_last_error(void) { return "the fake refused"; }

inline void *fake_lock_screen(int32_t *bytes_per_row)
{
	if (fake.pixels.empty()) return nullptr;
	*bytes_per_row = fake.width * 4;
	return fake.pixels.data();
}

inline void register_fake_window_system(void)
{
	shell_platform platform = {};
	platform.poll_event = fake_poll_event;
	platform.milliseconds = fake_milliseconds;
	platform.wait_quantum = fake_wait_quantum;
	platform.start_video = fake_start_video;
	platform.list_modes = fake_list_modes;
	platform.create_window = fake_create_window;
	platform.toggle_fullscreen = fake_toggle_fullscreen;
	platform.is_fullscreen = fake_is_fullscreen;
	platform.last_error = fake_last_error;
	platform.lock_screen = fake_lock_screen;
	register_shell_platform(&platform);
}
