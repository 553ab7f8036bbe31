// Fuzzes the screen preferences as stored: the bytes are read (big-endian),
// verified, written back and read again; the rewrite must verify to itself
// (after the defaults, which take their device's name at the next check).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "errors.h"
#include "screen_preferences.h"
#include "shell_platform.h"
#include "shell_screen.h"

namespace
{

int32_t two_modes(bool, int16_t *widths, int16_t *heights, int32_t maximum)
{
	if (maximum < 2) return 0;
	widths[0] = 1280;
	heights[0] = 1024;
	widths[1] = 640;
	heights[1] = 480;
	return 2;
}

bool started = false;

void start(void)
{
	shell_platform platform = {};
	platform.list_modes = two_modes;
	register_shell_platform(&platform);
	query_for_screen_devices();
	set_screen_preferences_memory_size(1024);
	started = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!started) start();
	uint8_t stored[SCREEN_PREFERENCES_SIZE] = {};
	memcpy(stored, data, size < sizeof(stored) ? size : sizeof(stored));
	screen_parameters record;
	byte_swap_move("fuzz", &record, stored, SCREEN_PREFERENCES_SIZE, 1, screen_parameters_byte_swapping_data);
	// A record replaced by the defaults takes its device's name at the next
	// verification; from then on it is a fixed point.
	if (!verify_screen_parameters(&record) && !verify_screen_parameters(&record)) abort();

	uint8_t rewritten[SCREEN_PREFERENCES_SIZE];
	byte_swap_move("fuzz", rewritten, &record, SCREEN_PREFERENCES_SIZE, 1, screen_parameters_byte_swapping_data);
	screen_parameters again;
	byte_swap_move("fuzz", &again, rewritten, SCREEN_PREFERENCES_SIZE, 1, screen_parameters_byte_swapping_data);
	if (!verify_screen_parameters(&again) || memcmp(&again, &record, sizeof(record)) != 0) abort();
	if (record.device_index < 0 || record.device_index >= get_screen_device_count()) abort();
	reset_error_state();
	return 0;
}
