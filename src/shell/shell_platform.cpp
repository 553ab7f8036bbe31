// shell_platform: the headless defaults of the window system's table.
#include "shell_platform.h"

#include <cstring>
#include <ctime>

#include "cseries.h"
#include "slot_tables.h"

namespace
{

bool default_poll_event(shell_event *) { return false; }

void default_wait_quantum(void)
{
	const timespec one_millisecond = {0, 1000000};
	nanosleep(&one_millisecond, nullptr);
}

bool default_open_window(int16_t, int16_t) { return true; }
void default_close_window(void) {}
bitmap_data *default_lock_screen(void) { return nullptr; }
void default_present_screen(void) {}
void default_set_key_repeat(int32_t, int32_t) {}
void default_set_grab(bool) {}
void default_iconify_window(void) {}

const shell_platform default_platform = {
	default_poll_event,
	machine_tick_count,
	default_wait_quantum,
	default_open_window,
	default_close_window,
	default_lock_screen,
	default_present_screen,
	default_set_key_repeat,
	default_set_grab,
	default_iconify_window,
};

shell_platform platform_globals = default_platform;

} // namespace

void register_shell_platform(const shell_platform *platform)
{
	platform_globals = default_platform;
	take_filled_slots(&platform_globals, platform);
}

const shell_platform *get_shell_platform(void)
{
	return &platform_globals;
}
