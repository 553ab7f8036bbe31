// shell_screen: the active screen over the window system's table.
#include "shell_screen.h"

#include <cstring>

#include "errors.h"
#include "render.h"
#include "render_services.h"
#include "shell_platform.h"

active_screen_data active_screen;

namespace
{

struct screen_globals_data
{
	bitmap_data *locked; // the back buffer while it is taken
	int16_t open_width, open_height;
};

screen_globals_data screen_globals;
render_active_screen render_screen = {_32bit_encoding, _rasterizer_software, 32, false};

void fill_black(bitmap_data *bitmap)
{
	for (int16_t row = 0; row < bitmap->height; ++row)
		memset(bitmap->row_addresses[row], 0, size_t(bitmap->width) * 4);
}

} // namespace

void shell_initialize_screen(void)
{
	memset(&active_screen, 0, sizeof(active_screen));
	active_screen.device_index = -1;
	active_screen.mode_index = -1;
	active_screen.width = active_screen.resolution_width = SHELL_SCREEN_WIDTH;
	active_screen.height = active_screen.resolution_height = SHELL_SCREEN_HEIGHT;
	active_screen.bit_depth = 32;
	active_screen.rasterizer_code = _rasterizer_software;
	active_screen.prefs.max_fps = -90;
	active_screen.prefs.gamma = 256;
}

void reset_active_screen_to_prefs(void)
{
	// Until the devices are enumerated the preferences name the software screen.
	active_screen.device_index = -1;
	active_screen.mode_index = -1;
	active_screen.width = active_screen.resolution_width = SHELL_SCREEN_WIDTH;
	active_screen.height = active_screen.resolution_height = SHELL_SCREEN_HEIGHT;
}

bool active_screens_differ(const active_screen_data *a, const active_screen_data *b)
{
	return a->device_index != b->device_index || a->mode_index != b->mode_index || a->width != b->width ||
		a->height != b->height || a->bit_depth != b->bit_depth || a->window_open != b->window_open;
}

bool set_screen_parameters(int16_t, int16_t)
{
	if (active_screen.window_open && screen_globals.open_width == active_screen.width &&
		screen_globals.open_height == active_screen.height)
		return true;
	if (!get_shell_platform()->open_window(active_screen.width, active_screen.height))
	{
		active_screen.window_open = false;
		return false;
	}
	active_screen.window_open = true;
	screen_globals.open_width = active_screen.width;
	screen_globals.open_height = active_screen.height;
	return true;
}

void calculate_source_frame(rectangle2d *frame)
{
	*frame = rectangle2d{0, 0, active_screen.resolution_height, active_screen.resolution_width};
}

void calculate_destination_frame(rectangle2d *frame)
{
	shell_get_game_screen_bounds(frame);
}

void calculate_mouse_movement_frame(rectangle2d *frame)
{
	shell_get_game_screen_bounds(frame);
}

void shell_get_game_screen_bounds(rectangle2d *bounds)
{
	const int16_t left = int16_t((active_screen.width - active_screen.resolution_width) / 2);
	const int16_t top = int16_t((active_screen.height - active_screen.resolution_height) / 2);
	*bounds = rectangle2d{top, left, int16_t(top + active_screen.resolution_height), int16_t(left + active_screen.resolution_width)};
}

bitmap_data *get_linear_backbuffer(const rectangle2d *)
{
	if (!active_screen.window_open) return nullptr;
	screen_globals.locked = get_shell_platform()->lock_screen();
	return screen_globals.locked;
}

void release_linear_backbuffer(bitmap_data *) {}

void display_backbuffer(const rectangle2d *, const rectangle2d *)
{
	if (!active_screen.window_open) return;
	get_shell_platform()->present_screen();
	screen_globals.locked = nullptr;
}

void erase_and_display_backbuffer(void)
{
	bitmap_data *bitmap = get_linear_backbuffer(nullptr);
	if (bitmap) fill_black(bitmap);
	display_backbuffer(nullptr, nullptr);
}

render_active_screen *shell_render_active_screen(void)
{
	render_screen.rasterizer_code = active_screen.rasterizer_code;
	return &render_screen;
}

void shell_get_active_screen_bounds(rectangle2d *bounds)
{
	*bounds = rectangle2d{0, 0, active_screen.height, active_screen.width};
}

int16_t shell_screen_encoding(void)
{
	return render_screen.encoding;
}

int16_t shell_rasterizer_code(void)
{
	return active_screen.rasterizer_code;
}

bitmap_data *shell_get_render_destination(const rectangle2d *bounds)
{
	return get_linear_backbuffer(bounds);
}

void shell_release_render_destination(void) {}

bitmap_data *shell_get_linear_backbuffer(const rectangle2d *bounds)
{
	return get_linear_backbuffer(bounds);
}

void shell_release_linear_backbuffer(void) {}

bitmap_data *shell_screen_offscreen_bitmap(void)
{
	return active_screen.window_open ? get_shell_platform()->lock_screen() : nullptr;
}
