// shell_platform: the headless defaults of the window system's table.
#include "shell_platform.h"

#include <cstring>
#include <ctime>

#include "cseries.h"
#include "slot_tables.h"

namespace
{

// Answers the window table's calls without a window, so that code calling through the table can
// run headless: polling reports no event, starting video and creating the window succeed, and
// locking the screen yields no pixels. The defaults fill platform_globals from the start, a
// registration lays its own calls over them, and callers reach the result through
// get_shell_platform.
bool default_poll_event(shell_event *) { return false; }

void default_wait_quantum(void)
{
	const timespec one_millisecond = {0, 1000000};
	nanosleep(&one_millisecond, nullptr);
}

bool default_start_video(char *, size_t) { return true; }
int32_t default_list_modes(bool, int16_t *, int16_t *, int32_t) { return _mode_list_none; }
bool default_create_window(int16_t, int16_t, int16_t, uint32_t, const uint8_t *, bool) { return true; }
bool default_false(void) { return false; }
void default_nothing(void) {}
const char *default_last_error(void) { return ""; }
void *default_lock_screen(int32_t *) { return nullptr; }
void default_set_key_repeat(int32_t, int32_t) {}
void default_set_grab(bool) {}

// The entries are positional and must follow the member order of shell_platform. Several slots
// share a signature, so the compiler would accept two of those swapped.
const shell_platform default_platform = {
	default_poll_event,
	machine_tick_count,
	default_wait_quantum,
	default_start_video,
	default_list_modes,
	default_create_window,
	default_false, // toggle_fullscreen
	default_false, // is_fullscreen
	default_nothing, // stop_video
	default_last_error,
	default_lock_screen,
	default_nothing, // unlock_screen
	default_nothing, // present_screen
	default_set_key_repeat,
	default_set_grab,
	default_nothing, // iconify_window
};

shell_platform platform_globals = default_platform;

} // namespace

void register_shell_platform(const shell_platform *platform)
{
	// Starting from the defaults again keeps a slot of an earlier registration from surviving
	// where the new table is null.
	platform_globals = default_platform;
	take_filled_slots(&platform_globals, platform);
}

const shell_platform *get_shell_platform(void)
{
	// The address stays the same across registrations, because the table is rewritten in place.
	return &platform_globals;
}
