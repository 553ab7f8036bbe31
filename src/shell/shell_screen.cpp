// shell_screen: the devices, the active screen, the window and the readout.
//
// Enumeration asks the window system for its full-screen sizes once at
// start. A list with a single size (the desktop's) gains the standard sizes
// it passes with room to spare, so the player can still choose a smaller
// game screen. The back buffer is the window surface itself: the header in
// active_screen.offscreen_pixels_structure points into its pixels while the
// frame is drawn.
#include "shell_screen.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dialog_services.h"
#include "dialogs.h"
#include "errors.h"
#include "fonts.h"
#include "game.h"
#include "game_preferences.h"
#include "hardware_rasterizer.h"
#include "ingame_interface.h"
#include "input_actions.h"
#include "rasterize_scene.h"
#include "render_services.h"
#include "services_shell.h"
#include "shell_hooks.h"
#include "shell_input.h"
#include "shell_main.h"
#include "shell_platform.h"
#include "vael_icon.h"

// Finds the display devices and their modes, opens the window, and lends its pixels to the code
// that draws. Start-up runs shell_initialize_screen, which starts video, fills the device table
// and calls set_screen_parameters. To change mode, device_index and mode_index are written into
// active_screen and that function is called with the previous pair. Shared state lives in
// active_screen and screen_globals; set_active_screen keeps the renderer's record in step. A frame
// is drawn between get_render_destination and release_render_destination, then shown by
// display_backbuffer.
active_color_environment active_screen = {false, false, 0, -1, -1, -1, -1, nullptr, SHELL_SCREEN_WIDTH, SHELL_SCREEN_HEIGHT, -1, -1,
	-1, -1, nullptr, nullptr, nullptr, nullptr};

// The rows must stay in rising order of width, because gui_resolution_for_width keeps the last one
// that fits; the first row also serves narrower screens. Where a new row brings new tags,
// is_resolution_collection has to learn those it should recognise.
const resolution_data gui_widths_info[NUMBER_OF_GUI_RESOLUTIONS] = {
	{640, 0, make_tag("icb6"), make_tag("icb6"), make_tag("isb6"), make_tag("isb6"), make_tag("untr"), make_tag("inut")},
	{800, 0, make_tag("icb8"), make_tag("icb8"), make_tag("isb8"), make_tag("isb8"), make_tag("unt8"), make_tag("inuu")},
	{1024, 0, make_tag("icb1"), make_tag("icb1"), make_tag("isb1"), make_tag("isb1"), make_tag("unt1"), make_tag("inuv")},
	{1152, 0, make_tag("}^bA"), make_tag("}^cA"), make_tag("}^sA"), make_tag("}^sA"), make_tag("}^uA"), make_tag("}^uA")},
	{1280, 0, make_tag("}^bQ"), make_tag("}^cB"), make_tag("}^sB"), make_tag("}^sB"), make_tag("}^uB"), make_tag("}^uB")},
	{1360, 0, make_tag("}^bj"), make_tag("}^cJ"), make_tag("}^sJ"), make_tag("}^sJ"), make_tag("}^uJ"), make_tag("}^uJ")},
	{1366, 0, make_tag("}^bk"), make_tag("}^cK"), make_tag("}^sK"), make_tag("}^sK"), make_tag("}^uK"), make_tag("}^uK")},
	{1400, 0, make_tag("}^bl"), make_tag("}^cL"), make_tag("}^sL"), make_tag("}^sL"), make_tag("}^uL"), make_tag("}^uL")},
	{1440, 0, make_tag("}^bG"), make_tag("}^cC"), make_tag("}^sC"), make_tag("}^sC"), make_tag("}^uC"), make_tag("}^uC")},
	{1600, 0, make_tag("}^bH"), make_tag("}^cD"), make_tag("}^sD"), make_tag("}^sD"), make_tag("}^uD"), make_tag("}^uD")},
	{1680, 0, make_tag("}^bK"), make_tag("}^cE"), make_tag("}^sE"), make_tag("}^sE"), make_tag("}^uE"), make_tag("}^uE")},
	{1792, 0, make_tag("}^bL"), make_tag("}^cF"), make_tag("}^sF"), make_tag("}^sF"), make_tag("}^uF"), make_tag("}^uF")},
	{1920, 0, make_tag("}^bM"), make_tag("}^cG"), make_tag("}^sG"), make_tag("}^sG"), make_tag("}^uG"), make_tag("}^uG")},
	{2048, 0, make_tag("}^bP"), make_tag("}^cH"), make_tag("}^sH"), make_tag("}^sH"), make_tag("}^uH"), make_tag("}^uH")},
	{2560, 0, make_tag("}^bi"), make_tag("}^cI"), make_tag("}^sI"), make_tag("}^sI"), make_tag("}^uI"), make_tag("}^uI")},
};

namespace
{

// The buckets form a ring: entry i counts the frames drawn since bucket_start_ticks[i], for one
// slice of time.
struct frame_rate_sample_data
{
	// Holds the player's choice of readout, so reset_frame_rate_sample carries it over.
	uint32_t display_flags;
	uint32_t frame_count_buckets[FPS_UPDATES_PER_SECOND];
	uint32_t bucket_start_ticks[FPS_UPDATES_PER_SECOND];
	// Zero as long as no finished bucket is recent enough to measure.
	float current_fps;
};

// State private to this unit, zero or false at start apart from the renderer's record.
struct screen_globals_data
{
	device_info *devices; // MAXIMUM_DISPLAY_DEVICE_COUNT, allocated once
	int16_t device_count;
	// Remembers the choice made outside a running game, so that the shell's screen can return to
	// full screen when it is opened again.
	bool main_menu_fullscreen;
	// Cleared when opening fails or video stops. The drawing functions test it first, and
	// set_screen_parameters reopens the window when it is false.
	bool window_open;
	// Makes the first set_screen_parameters open a window even though its old and new indices are
	// equal.
	bool allocated_once;
	// Set while a surface lock is held, so that an unlock is sent just once for it.
	bool back_buffer_locked;
	opengl_device_query_proc query_opengl_devices;
	frame_rate_sample_data fps;
	// The renderer holds a pointer to this member through shell_render_active_screen, so it has to
	// be updated in place.
	render_active_screen render_screen;
};

// The renderer's record begins with the values that set_active_screen writes for the shell's own
// screen.
screen_globals_data screen_globals = {nullptr, 0, false, false, false, false, nullptr, {}, {3, _rasterizer_software, 32, false}};

// Standard sizes a one-mode list gains, smallest first.
const int16_t standard_sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 800}, {1440, 900}, {1680, 1050}};
// A standard size has to be smaller than the desktop by more than this many pixels both ways. For
// 640 x 480 that means a desktop wider than 688 and taller than 528.
constexpr int16_t STANDARD_SIZE_SLACK = 48;

bool device_has_size(const device_info *device, int16_t width, int16_t height)
{
	for (int16_t i = 0; i < device->mode_count; ++i)
		if (device->modes[i].width == width && device->modes[i].height == height) return true;
	return false;
}

void add_mode(device_info *device, int16_t width, int16_t height)
{
	// Sizes beyond the table's capacity are dropped silently.
	if (device->mode_count >= MAXIMUM_DISPLAY_MODE_COUNT) return;
	// The remaining fields are zero, so the refresh rate is unknown and set_screen_parameters logs
	// the mode without one.
	device->modes[device->mode_count++] = device_mode_info{0, width, height, DESIRED_BIT_DEPTH, 0};
}

// Allocates on first use, because a scan and a direct report_device can both be the first to need
// the table. Later calls keep the same memory, so pointers into it stay good.
bool ensure_device_table(void)
{
	if (screen_globals.devices) return true;
	screen_globals.devices = static_cast<device_info *>(calloc(MAXIMUM_DISPLAY_DEVICE_COUNT, sizeof(device_info)));
	return screen_globals.devices != nullptr;
}

// Discards the measured frames but puts the display flags back, so a change of mode does not
// switch off the readout.
void reset_frame_rate_sample(void)
{
	const uint32_t flags = screen_globals.fps.display_flags;
	screen_globals.fps = frame_rate_sample_data{};
	screen_globals.fps.display_flags = flags;
}

// SDL flags of a device and mode: none for the shell's screen.
uint32_t window_flags_for(int16_t device_index, int16_t mode_index)
{
	// Minus one in either index means the shell's screen, which is a plain window without OpenGL.
	if (device_index == -1 || mode_index == -1) return 0;
	uint32_t flags = 0;
	// Without preferences the windowed flag cannot be set, so a game mode then opens full screen.
	if (!(active_screen.prefs && (active_screen.prefs->flags & _screen_pref_windowed_flag))) flags |= _window_fullscreen_flag;
	if (get_screen_device(device_index)->rasterizer_code == _rasterizer_opengl) flags |= _window_opengl_flag;
	return flags;
}

int32_t allocate_drawing_buffers(int16_t device_index, int16_t mode_index)
{
	const uint32_t flags = window_flags_for(device_index, mode_index);
	// Has to come before the window is created, because the size and depth handed to the window
	// system are read from active_screen.
	set_active_screen(device_index, mode_index);
	if (!create_sdl_window(active_screen.width, active_screen.height, flags))
	{
		log_message(VAEL_HERE, "SDL_SetVideoMode() failed: %s", get_shell_platform()->last_error());
		return -1;
	}
	const shell_platform *platform = get_shell_platform();
	// The shell's screen has just been opened as a window. The current state is tested first,
	// since a toggle from full screen would leave it.
	if (device_index == -1 && mode_index == -1 && screen_globals.main_menu_fullscreen && !platform->is_fullscreen())
		platform->toggle_fullscreen();
	return 0;
}

void dispose_drawing_buffers(void) {}

} // namespace

// ---------------------------------------------------------------- start and devices

void shell_initialize_screen(void)
{
	// Video has to run before the modes can be listed, and the device table has to be filled
	// before set_screen_parameters looks for a mode.
	initialize_drawing_manager();
	if (!active_screen.prefs)
	{
		// Allocated zeroed and kept, so a second initialization loads into the same record.
		active_screen.prefs = static_cast<screen_parameters *>(calloc(1, sizeof(screen_parameters)));
		if (!active_screen.prefs)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for screen_prefs", int(sizeof(screen_parameters)));
			return;
		}
	}
	load_screen_parameters(active_screen.prefs);
	// The readout is drawn after the scene is rasterized; update_fps_display returns at once while
	// its flags are off.
	register_postrasterization_effect(-100, update_fps_display);
	active_screen.screen_initialized = true;
	// The shell's screen until the first change of game state.
	active_screen.device_index = active_screen.mode_index = -1;
	// The old and new indices are equal here. The window opens all the same, because
	// allocated_once or window_open is still false on the first pass.
	if (!set_screen_parameters(active_screen.device_index, active_screen.mode_index))
		bail_with_failure("The window could not be opened.");
}

// Starts video and scans the devices; a failed start ends the program with the window system's
// reason.
void initialize_drawing_manager(void)
{
	char error[512] = "";
	if (!get_shell_platform()->start_video(error, sizeof(error)))
	{
		report_fatal_message(csprintf(temporary, "Couldn't initialize SDL: %s", error), false);
		exit(1);
	}
	static bool exit_handler_registered = false;
	// The static flag keeps a second call from queuing restore_world_device twice. It is queued
	// after video has started, so a failed first start exits without stopping it.
	if (!exit_handler_registered) atexit(restore_world_device);
	exit_handler_registered = true;
	query_for_screen_devices();
}

// Rebuilds the device table from entry 0 and ends the program if nothing usable is reported.
void query_for_screen_devices(void)
{
	if (!ensure_device_table())
	{
		error_message(_error_out_of_memory, VAEL_HERE, "could not allocate the device table");
		return;
	}
	// Resetting the count is enough, since report_device overwrites whole entries. Device indices
	// obtained before a new scan may therefore mean something else after it.
	screen_globals.device_count = 0;
	log_message(VAEL_HERE, "Scanning for %s devices...", "software");
	query_software_device();
	log_message(VAEL_HERE, "\tFound %d to use", screen_globals.device_count);
	// Kept so that the second log line can give the OpenGL devices alone.
	const int16_t before = screen_globals.device_count;
	log_message(VAEL_HERE, "Scanning for %s devices...", "OpenGL");
	// The query is optional; without one, just the software device is looked for.
	if (screen_globals.query_opengl_devices) screen_globals.query_opengl_devices();
	log_message(VAEL_HERE, "\tFound %d to use", screen_globals.device_count - before);
	for (int16_t i = 0; i < screen_globals.device_count; ++i)
	{
		const device_info &device = screen_globals.devices[i];
		// The extra data is read as OpenGL information, so entries of another kind or without that
		// data are passed over.
		if (device.rasterizer_code != _rasterizer_opengl || !device.extra_data) continue;
		const device_info_opengl *opengl = static_cast<const device_info_opengl *>(device.extra_data);
		// The version holds the major number in the upper 16 bits and the minor in the lower 16:
		// 0x00020001 is logged as 2.1.
		log_message(VAEL_HERE, "\t%s | %s | OpenGL %d.%d", opengl->renderer, opengl->vendor, int(opengl->opengl_version >> 16),
			int(opengl->opengl_version & 0xFFFF));
	}
	if (screen_globals.device_count == 0)
	{
		report_fatal_message("No valid screen devices were found!", false);
		exit(-1);
	}
}

void query_software_device(void)
{
	display_device_query_and_report_modes(_rasterizer_software, "Software", nullptr);
}

// Collects the usable modes of one device and reports the device if it has some. The extra data is
// passed on as a pointer and must outlive the table entry.
void display_device_query_and_report_modes(int16_t rasterizer_code, const char *name, void *device_extra)
{
	// The record is static and reused, so it is cleared on entry; otherwise the modes of the
	// previous device would still be counted.
	static device_info device;
	memset(&device, 0, sizeof(device));
	device.rasterizer_code = rasterizer_code;
	snprintf(device.name, sizeof(device.name), "%s", name ? name : "");
	device.extra_data = device_extra;

	// Four times the size of the mode table, which leaves room for repeated and small sizes that
	// the loop below throws away.
	static int16_t widths[MAXIMUM_DISPLAY_MODE_COUNT * 4], heights[MAXIMUM_DISPLAY_MODE_COUNT * 4];
	const int32_t listed = get_shell_platform()->list_modes(rasterizer_code == _rasterizer_opengl, widths, heights,
		int32_t(sizeof(widths) / sizeof(widths[0])));
	// The special answers _mode_list_none and _mode_list_any_size are negative, so the loop does
	// not run and the device stays without modes.
	for (int32_t i = 0; i < listed && device.mode_count < MAXIMUM_DISPLAY_MODE_COUNT; ++i)
	{
		if (!is_valid_resolution(widths[i], heights[i]) || device_has_size(&device, widths[i], heights[i])) continue;
		add_mode(&device, widths[i], heights[i]);
	}
	if (device.mode_count == 1)
	{
		const int16_t only_width = device.modes[0].width, only_height = device.modes[0].height;
		for (const auto &size : standard_sizes)
		{
			// The sizes rise in width, so the first one that is too wide ends the search, while
			// one that is merely too tall is skipped. A desktop of 1366 x 768 gains 640 x 480 and
			// 800 x 600: 1024 x 768 and 1280 x 800 fail on height, and 1440 ends the loop.
			if (only_width <= size[0] + STANDARD_SIZE_SLACK) break;
			if (only_height > size[1] + STANDARD_SIZE_SLACK && !device_has_size(&device, size[0], size[1])) add_mode(&device, size[0], size[1]);
		}
	}
	// A device without modes is left out, so an entry made here has a mode 0.
	if (device.mode_count > 0) report_device(&device);
}

void report_device(const device_info *device)
{
	// A full table or a failed allocation drops the device without a message.
	if (!ensure_device_table() || screen_globals.device_count >= MAXIMUM_DISPLAY_DEVICE_COUNT) return;
	device_info &entry = screen_globals.devices[screen_globals.device_count++];
	// The record is copied whole, so the caller may reuse its own; the extra_data pointer inside
	// is shared.
	entry = *device;
	entry.rasterizer_id = rasterizer_code_to_identifier(device->rasterizer_code);
}

int16_t get_screen_device_count(void)
{
	return screen_globals.device_count;
}

// The result points into the table itself. The memory stays, but the next scan may overwrite it
// with another device.
device_info *get_screen_device(int16_t device_index)
{
	vassert(screen_globals.device_count > 0, "no screen devices");
	if (device_index < 0 || device_index >= screen_globals.device_count)
	{
		vhalt_message("device index out of range");
		return nullptr;
	}
	return &screen_globals.devices[device_index];
}

// Finds the first device with the given identifier; a null name accepts whatever name it has. The
// index is written only on success.
bool find_device(uint32_t rasterizer_id, const char *name, int16_t *device_index)
{
	for (int16_t i = 0; i < screen_globals.device_count; ++i)
	{
		const device_info &device = screen_globals.devices[i];
		if (device.rasterizer_id != rasterizer_id) continue;
		if (name && strncmp(device.name, name, sizeof(device.name)) != 0) continue;
		*device_index = i;
		return true;
	}
	return false;
}

bool find_device_and_mode(uint32_t rasterizer_id, const char *name, int16_t width, int16_t height, int16_t *device_index,
	int16_t *mode_index)
{
	int16_t device = -1;
	// The size is looked for on the first matching device alone. Both outputs are written together
	// on success and left alone otherwise, which set_active_screen relies on to keep its -1.
	if (!find_device(rasterizer_id, name, &device)) return false;
	const device_info &info = screen_globals.devices[device];
	for (int16_t i = 0; i < info.mode_count; ++i)
	{
		if (info.modes[i].width != width || info.modes[i].height != height) continue;
		*device_index = device;
		*mode_index = i;
		return true;
	}
	return false;
}

void select_best_device_found(int16_t *device_index, int16_t *mode_index)
{
	if (screen_globals.device_count == 0)
	{
		log_message(VAEL_HERE, "%s %s", "No valid screen device found.", "Good bye.");
		if (message_boxes_wanted()) show_message_box_after_printing("No valid screen device found.\nGood bye.\n");
		exit(-1);
	}
	// The first OpenGL device is preferred; failing that, the last software device found, and
	// failing that, entry 0. Mode 0 is the first size listed, which is the largest by the order
	// list_modes promises.
	int16_t chosen = -1;
	for (int16_t i = 0; i < screen_globals.device_count && chosen == -1; ++i)
		if (screen_globals.devices[i].rasterizer_code == _rasterizer_opengl) chosen = i;
	if (chosen == -1)
		for (int16_t i = 0; i < screen_globals.device_count; ++i)
			if (screen_globals.devices[i].rasterizer_code == _rasterizer_software) chosen = i;
	*device_index = chosen == -1 ? 0 : chosen;
	*mode_index = 0;
}

uint32_t rasterizer_code_to_identifier(int16_t code)
{
	switch (code)
	{
	case 0: return make_tag("soft");
	// The explicit zero pads a three-letter name to the four characters of a tag.
	case 1: return make_tag("d3d\0");
	case 2: return make_tag("rave");
	case 3: return make_tag("3dfx");
	case 4: return make_tag("ogl\0");
	case 5: return make_tag("dx11");
	default: return 0xFFFFFFFFu;
	}
}

void register_opengl_device_query(opengl_device_query_proc query)
{
	// Takes effect at the next scan, so it has to be registered before shell_initialize_screen to
	// count at start.
	screen_globals.query_opengl_devices = query;
}

bool device_supports_vsync(const device_info *device)
{
	return device && device->rasterizer_code == _rasterizer_opengl;
}

bool device_supports_fog(const device_info *device)
{
	return device && (device->rasterizer_code == _rasterizer_3dfx || device->rasterizer_code == _rasterizer_opengl);
}

bool device_supports_gamma(const device_info *)
{
	return false; // nothing here applies a gamma to the display
}

bool device_supports_32bit(const device_info *, bool *required)
{
	// The output is optional; a caller that just wants the answer passes null.
	if (required) *required = true;
	return true;
}

bool device_supports_highres(const device_info *device)
{
	// The rasterizer code is tested before the cast, because extra_data has this layout for OpenGL
	// devices only.
	if (!device || device->rasterizer_code != _rasterizer_opengl) return false;
	const device_info_opengl *opengl = static_cast<const device_info_opengl *>(device->extra_data);
	return opengl && opengl->opengl2_device;
}

// ---------------------------------------------------------------- active screen

const resolution_data *gui_resolution_for_width(int16_t width)
{
	// Starting from the first row means the result is not null even for a width below 640. A width
	// of 1500 passes the 1440 row and stops short of 1600, so it gets the art made for 1440.
	const resolution_data *row = &gui_widths_info[0];
	for (const resolution_data &candidate : gui_widths_info)
		if (candidate.width <= width) row = &candidate;
	return row;
}

// Turns a pair of indices into the full description in active_screen. It opens no window, so a
// change of mode has to go through set_screen_parameters.
void set_active_screen(int16_t device_index, int16_t mode_index)
{
	// The shell's screen borrows a software mode of its size if one is listed. If none is, the
	// indices keep their values and the fixed description below applies.
	if (device_index == -1 || mode_index == -1)
		find_device_and_mode(make_tag("soft"), nullptr, SHELL_SCREEN_WIDTH, SHELL_SCREEN_HEIGHT, &device_index, &mode_index);
	if (device_index == -1) mode_index = -1;
	active_screen.device_index = device_index;
	active_screen.mode_index = mode_index;
	// There is no table entry behind this case, so device and mode are null and readers have to
	// test them.
	if (mode_index == -1)
	{
		active_screen.rasterizer_code = _rasterizer_software;
		active_screen.width = active_screen.resolution_width = SHELL_SCREEN_WIDTH;
		active_screen.height = active_screen.resolution_height = SHELL_SCREEN_HEIGHT;
		active_screen.bit_depth = 32;
		active_screen.encoding = 3;
		active_screen.device = nullptr;
		active_screen.mode = nullptr;
	}
	else
	{
		device_info *device = get_screen_device(device_index);
		vassert(device && mode_index < device->mode_count, "mode index out of range");
		if (!device || mode_index >= device->mode_count) mode_index = 0;
		device_mode_info *mode = &device->modes[mode_index];
		active_screen.device = device;
		active_screen.mode = mode;
		active_screen.rasterizer_code = device->rasterizer_code;
		active_screen.width = active_screen.resolution_width = mode->width;
		active_screen.height = active_screen.resolution_height = mode->height;
		active_screen.bit_depth = mode->bit_depth;
		// Depth 16 has its own encoding value; other depths share the second one.
		active_screen.encoding = mode->bit_depth == 16 ? 2 : 3;
	}
	// Derived from the width just set, so this has to follow both branches.
	active_screen.gui_resolution = gui_resolution_for_width(active_screen.resolution_width);
	// The renderer reads its own record, so the three values are copied on each change.
	screen_globals.render_screen.rasterizer_code = active_screen.rasterizer_code;
	screen_globals.render_screen.bit_depth = active_screen.bit_depth;
	screen_globals.render_screen.encoding = active_screen.encoding;
}

// Copies the saved choices but applies none to the window; that takes a call of
// set_screen_parameters.
void reset_active_screen_to_prefs(void)
{
	if (!active_screen.prefs) return;
	active_screen.device_index = active_screen.prefs->device_index;
	active_screen.mode_index = active_screen.prefs->mode_index;
	active_screen.gamma = active_screen.prefs->gamma;
	if (active_screen.prefs->flags & _screen_pref_landscape_filtering_flag) active_screen.flags |= 1;
	else active_screen.flags &= ~1u;
}

bool active_screens_differ(const active_color_environment *a, const active_color_environment *b)
{
	// Compares the choices alone. Size, depth and the device pointers follow from the indices and
	// need no test of their own.
	return a->device_index != b->device_index || a->mode_index != b->mode_index || a->gamma != b->gamma || a->flags != b->flags;
}

// The caller puts the wanted indices into active_screen and passes the ones used before. The
// result is false only if the window had to be opened and could not be; when nothing changed it is
// true.
bool set_screen_parameters(int16_t old_device_index, int16_t old_mode_index)
{
	// Saved before set_active_screen overwrites them, so that a different size or depth behind the
	// same indices is noticed.
	const int16_t old_width = active_screen.resolution_width, old_height = active_screen.resolution_height;
	const int16_t old_depth = active_screen.bit_depth;
	// Asked for the shell's screen (-1): a window, whatever mode stands for it.
	const int16_t asked_device = active_screen.device_index, asked_mode = active_screen.mode_index;
	set_active_screen(active_screen.device_index, active_screen.mode_index);
	bool allocated = true;
	// Reopens on the first call, on a change of indices, size or depth, or when there is no open
	// window.
	if (!screen_globals.allocated_once || active_screen.device_index != old_device_index || active_screen.mode_index != old_mode_index ||
		active_screen.resolution_width != old_width || active_screen.resolution_height != old_height || active_screen.bit_depth != old_depth ||
		!screen_globals.window_open)
	{
		if (screen_globals.allocated_once) dispose_drawing_buffers();
		screen_globals.allocated_once = true;
		const bool shell_screen = asked_device == -1 || asked_mode == -1;
		// The -1 is passed on even if set_active_screen found a real mode for it. With the real
		// indices, window_flags_for could ask for full screen.
		const int32_t result = allocate_drawing_buffers(shell_screen ? int16_t(-1) : active_screen.device_index,
			shell_screen ? int16_t(-1) : active_screen.mode_index);
		if (result != 0) log_message(VAEL_HERE, "assert: allocate_drawing_buffers returned %d!", int(result));
		allocated = result == 0;
		screen_globals.window_open = allocated;
		// The header's row table is sized by the screen height, so it is replaced with the window.
		// Bitmap pointers obtained before this call are no longer valid.
		free(active_screen.offscreen_pixels_structure);
		active_screen.offscreen_pixels_structure =
			static_cast<bitmap_data *>(calloc(1, sizeof_bitmap_record(active_screen.height, 0)));
		if (!active_screen.offscreen_pixels_structure)
			error_message(_error_out_of_memory, VAEL_HERE, "could not allocate pixel structures");
	}
	// Frames counted in the old mode would distort the first readings in the new one.
	reset_frame_rate_sample();
	if (game && game->state == _game_state_running && active_screen.device && active_screen.mode)
	{
		const char *vsync = (active_screen.prefs && (active_screen.prefs->flags & _screen_pref_vsync_enabled_flag) &&
								device_supports_vsync(active_screen.device))
			? " (VSync ON)"
			: "";
		if (active_screen.mode->refresh_rate)
			log_message(VAEL_HERE, "Running %s at %d x %d, %d Hz%s", active_screen.device->name, active_screen.mode->width,
				active_screen.mode->height, active_screen.mode->refresh_rate, vsync);
		else
			log_message(VAEL_HERE, "Running %s at %d x %d%s", active_screen.device->name, active_screen.mode->width,
				active_screen.mode->height, vsync);
	}
	return allocated;
}

bool is_valid_resolution(int16_t width, int16_t height)
{
	// The smallest size offered; a listed 800 x 450 is refused for its height.
	return width >= 640 && height >= 480;
}

bool is_resolution_collection(tag collection_tag)
{
	static const tag fixed[] = {make_tag("icb1"), make_tag("icb6"), make_tag("icb8"), make_tag("isb1"), make_tag("isb6"),
		make_tag("isb8"), make_tag("inut"), make_tag("inuu"), make_tag("inuv")};
	for (tag entry : fixed)
		if (entry == collection_tag) return true;
	// The last character is split off, so one test per prefix covers the letters A to L. The tag
	// "}^cG" leaves the prefix "}^c" and the letter G and is accepted; "}^bA" has a fitting letter
	// but not one of the three prefixes.
	const uint32_t prefix = collection_tag & 0xFFFFFF00u;
	const uint32_t last = collection_tag & 0xFFu;
	const bool lettered = last >= 'A' && last <= 'L';
	return lettered && (prefix == (make_tag("}^c ") & 0xFFFFFF00u) || prefix == (make_tag("}^s ") & 0xFFFFFF00u) ||
						   prefix == (make_tag("}^u ") & 0xFFFFFF00u));
}

// ---------------------------------------------------------------- the window

bool create_sdl_window(int16_t width, int16_t height, uint32_t flags)
{
	// The OpenGL device probe opens its window before any screen is active.
	const int16_t bit_depth = active_screen.bit_depth > 0 ? active_screen.bit_depth : int16_t(DESIRED_BIT_DEPTH);
	// The grab state is read at each opening, so a reopened window follows the current setting.
	return get_shell_platform()->create_window(width, height, bit_depth, flags, get_program_icon(), get_sdl_grab_mode());
}

void toggle_windowed_mode(bool)
{
	// The result is the state after the toggle. It is remembered outside a running game only, so
	// switching during play leaves the main menu's choice alone.
	const bool fullscreen = get_shell_platform()->toggle_fullscreen();
	if (!game || game->state != _game_state_running) screen_globals.main_menu_fullscreen = fullscreen;
}

void set_sdl_windowed_mode(bool windowed)
{
	// Being full screen while a window is wanted, or the reverse, makes the two values equal, and
	// just then a toggle is needed.
	if (get_shell_platform()->is_fullscreen() == windowed) toggle_windowed_mode(false);
}

void restore_world_device(void)
{
	get_shell_platform()->stop_video();
	// Cleared so that later drawing calls see no window and the next set_screen_parameters opens
	// one.
	screen_globals.window_open = false;
}

const uint8_t *get_program_icon(void)
{
	// Four bytes to a pixel: at 128 pixels a side the array must hold 65536 bytes. A replaced icon
	// of another size stops the build here.
	static_assert(sizeof(vael_icon_pixels) == ICON_SIZE * ICON_SIZE * 4);
	return vael_icon_pixels;
}

// ---------------------------------------------------------------- drawing targets and geometry

bitmap_data *initialize_offscreen_bitmap_with_data(const rectangle2d *bounds, void *data, int32_t bytes_per_row)
{
	// One header serves each request, so a new call overwrites the bitmap that the previous one
	// returned.
	bitmap_data *bitmap = active_screen.offscreen_pixels_structure;
	if (!bitmap || !data) return nullptr;
	const int16_t width = int16_t(bounds->right - bounds->left), height = int16_t(bounds->bottom - bounds->top);
	// Clears as much as set_screen_parameters allocated for this height; the two sizes have to
	// agree.
	memset(bitmap, 0, sizeof_bitmap_record(active_screen.height, 0));
	bitmap->width = width;
	// The row table has one entry per line of the active screen, so a taller rectangle is cut to
	// fit it.
	bitmap->height = height > active_screen.height ? active_screen.height : height;
	// Has to come before the next lines, which use pixel_upshift; the memset has just zeroed it.
	set_bitmap_encoding(bitmap, _32bit_encoding);
	// Without a row length from the window system the rows are taken as packed: 800 pixels of four
	// bytes make 3200.
	bitmap->bytes_per_row = int16_t(bytes_per_row > 0 ? bytes_per_row : int32_t(width) << bitmap->pixel_upshift);
	// Row 0 is moved to the rectangle's corner, so drawing at 0, 0 lands there. With rows of 3200
	// bytes, top 10 and left 20 give an offset of 32000 + 80 = 32080 bytes.
	bitmap->row_addresses[0] = static_cast<uint8_t *>(data) + int32_t(bounds->top) * bitmap->bytes_per_row +
		(int32_t(bounds->left) << bitmap->pixel_upshift);
	// Needs the first address and the row length, so it comes last.
	precalculate_bitmap_row_addresses(bitmap);
	return bitmap;
}

bitmap_data *get_render_destination(const rectangle2d *bounds)
{
	// An OpenGL window has no pixels to lock: the back end draws into its frame buffer.
	if (active_screen.rasterizer_code == _rasterizer_opengl)
	{
		rectangle2d whole;
		get_active_screen_bounds(&whole);
		// Null bounds ask for the whole window. Without an open window the result is null and
		// there is nothing to draw into.
		return screen_globals.window_open ? initialize_render_bitmap_hardware(bounds ? bounds : &whole) : nullptr;
	}
	return get_linear_backbuffer(bounds);
}

void release_render_destination(bitmap_data *bitmap)
{
	// The branch follows the current rasterizer, so a destination has to be released before the
	// active screen changes, or the other back end would be asked to release it.
	if (active_screen.rasterizer_code == _rasterizer_opengl) release_render_bitmap_hardware();
	else release_linear_backbuffer(bitmap);
}

bitmap_data *get_linear_backbuffer(const rectangle2d *bounds)
{
	// OpenGL draws into its own frame buffer, so there is no surface to lock; callers must expect
	// null.
	if (!screen_globals.window_open || active_screen.rasterizer_code == _rasterizer_opengl) return nullptr;
	int32_t bytes_per_row = 0;
	void *pixels = get_shell_platform()->lock_screen(&bytes_per_row);
	if (!pixels) return nullptr;
	// Recorded as soon as the lock succeeds, before the header is built. If that step returns null
	// the surface is still locked, so the caller should release in that case too.
	screen_globals.back_buffer_locked = true;
	rectangle2d whole;
	get_active_screen_bounds(&whole);
	return initialize_offscreen_bitmap_with_data(bounds ? bounds : &whole, pixels, bytes_per_row);
}

void release_linear_backbuffer(bitmap_data *)
{
	// Goes by the flag and ignores the argument, so a release without a lock, or a second one,
	// does nothing.
	if (!screen_globals.back_buffer_locked) return;
	get_shell_platform()->unlock_screen();
	screen_globals.back_buffer_locked = false;
}

void display_backbuffer(const rectangle2d *, const rectangle2d *)
{
	if (!screen_globals.window_open)
	{
		vassert(screen_globals.window_open, "screen_globals.screen");
		return;
	}
	// The surface has to be unlocked by now; this step just shows what was drawn.
	if (active_screen.rasterizer_code == _rasterizer_opengl) update_screen_hardware();
	else get_shell_platform()->present_screen();
}

void draw_dialogs_hardware(const rectangle2d *fullscreen_bounds)
{
	// The frame buffer's textures exist only while the back end holds a map.
	if (!screen_globals.window_open || !screen_globals.render_screen.rasterizer_initialized) return;
	// The dialogs are brought up to date in their own bitmaps first; the loop then hands those
	// pictures to the back end.
	render_dialogs(nullptr);
	// The walk carries its position from one call to the next, so it starts zeroed and lives
	// outside the loop.
	dialog_rasterization_data walk = {};
	while (get_dialog_to_rasterize(&walk))
	{
		const render_dialog_rasterization picture = {walk.dialog, walk.origin, walk.bitmap, walk.transparency};
		rasterize_dialog_hardware(&picture, fullscreen_bounds);
	}
}

void erase_and_display_backbuffer(void)
{
	rectangle2d bounds;
	shell_get_game_screen_bounds(&bounds);
	bitmap_data *bitmap = get_linear_backbuffer(&bounds);
	// Cleared row by row, because a row of the surface may be longer than the visible pixels. With
	// OpenGL the bitmap is null and nothing is cleared here.
	if (bitmap)
		for (int16_t row = 0; row < bitmap->height; ++row) memset(bitmap->row_addresses[row], 0, size_t(bitmap->width) * 4);
	// Released before the surface is shown, and also after a null bitmap, since the lock may be
	// held even then.
	release_linear_backbuffer(bitmap);
	if (screen_globals.window_open) display_backbuffer(nullptr, nullptr);
}

void get_active_screen_bounds(rectangle2d *bounds)
{
	*bounds = rectangle2d{0, 0, active_screen.height, active_screen.width};
}

void shell_get_game_screen_bounds(rectangle2d *bounds)
{
	// Centres the game's area in the window: 800 pixels within 1024 would start at (1024 - 800) /
	// 2 = 112. With equal sizes the offset is 0.
	const int16_t left = int16_t((active_screen.width - active_screen.resolution_width) / 2);
	const int16_t top = int16_t((active_screen.height - active_screen.resolution_height) / 2);
	*bounds = rectangle2d{top, left, int16_t(top + active_screen.resolution_height), int16_t(left + active_screen.resolution_width)};
}

void get_true_screen_dimensions(int16_t *width, int16_t *height)
{
	*width = active_screen.width;
	*height = active_screen.height;
}

bool gui_overlaps_screen_bitmap(void)
{
	// True when the interface is drawn over the scene: with transparency on, with art made for a
	// narrower width (1440 art on a 1500 screen), or with rasterizer 3.
	return (get_game_preferences()->flags & _game_pref_use_transparency_flag) ||
		(active_screen.gui_resolution && active_screen.gui_resolution->width != active_screen.resolution_width) ||
		active_screen.rasterizer_code == 3;
}

void calculate_destination_frame(rectangle2d *frame)
{
	shell_get_game_screen_bounds(frame);
	// If the bars lie over the scene, the scene keeps the whole area. Otherwise their heights are
	// taken off: 480 lines with a 20-line status bar and a 100-line control bar leave 20 to 380.
	if (gui_overlaps_screen_bitmap()) return;
	rectangle2d bar;
	if (status_bar_visible(&bar)) frame->top = int16_t(frame->top + (bar.bottom - bar.top));
	if (control_bar_visible(&bar)) frame->bottom = int16_t(frame->bottom - (bar.bottom - bar.top));
}

// The same rectangle as the destination, measured from the corner of the game's area instead of
// the window's.
void calculate_source_frame(rectangle2d *frame)
{
	rectangle2d game_screen;
	shell_get_game_screen_bounds(&game_screen);
	calculate_destination_frame(frame);
	frame->top = int16_t(frame->top - game_screen.top);
	frame->bottom = int16_t(frame->bottom - game_screen.top);
	frame->left = int16_t(frame->left - game_screen.left);
	frame->right = int16_t(frame->right - game_screen.left);
}

void calculate_mouse_movement_frame(rectangle2d *frame)
{
	// The mouse may move over the bars as well, so they are not taken off.
	get_active_screen_bounds(frame);
}

// ---------------------------------------------------------------- frame rate

void update_fps_only(void)
{
	// Meant to run once per frame, since each call counts as one drawn frame.
	frame_rate_sample_data &fps = screen_globals.fps;
	const uint32_t now = get_shell_platform()->milliseconds();
	// The clock picks the bucket and comes round to the same one after FPS_UPDATES_PER_SECOND
	// slices.
	const uint32_t bucket = (now / MACHINE_TICKS_PER_FPS_UPDATE) % FPS_UPDATES_PER_SECOND;
	// A start at least one slice old belongs to an earlier lap, so the bucket begins again with
	// this frame as its first.
	if (now - fps.bucket_start_ticks[bucket] >= MACHINE_TICKS_PER_FPS_UPDATE)
	{
		fps.bucket_start_ticks[bucket] = now;
		fps.frame_count_buckets[bucket] = 1;
	}
	else
	{
		++fps.frame_count_buckets[bucket];
	}
	uint32_t oldest = 0, newest = 0, total = 0;
	bool any = false;
	for (int i = 0; i < FPS_UPDATES_PER_SECOND; ++i)
	{
		// Unsigned subtraction gives the right age even when the millisecond clock has wrapped
		// round since the bucket began.
		const uint32_t age = now - fps.bucket_start_ticks[i];
		// Leaves out the bucket still filling, which would pull the rate down, and those too old
		// to describe the present.
		if (age < MACHINE_TICKS_PER_FPS_UPDATE || age > FPS_HISTORY_LENGTH_MACHINE_TICKS - 1) continue;
		if (!any || fps.bucket_start_ticks[i] < oldest) oldest = fps.bucket_start_ticks[i];
		if (!any || fps.bucket_start_ticks[i] + MACHINE_TICKS_PER_FPS_UPDATE > newest)
			newest = fps.bucket_start_ticks[i] + MACHINE_TICKS_PER_FPS_UPDATE;
		total += fps.frame_count_buckets[i];
		any = true;
	}
	// Frames divided by the seconds they span: 45 frames over 750 ms give 45 / 0.75 = 60. The test
	// on the span keeps the divisor above zero.
	fps.current_fps = any && newest > oldest ? float(total) / (float(newest - oldest) / 1000.0f) : 0.0f;
}

float get_current_fps(void)
{
	return screen_globals.fps.current_fps;
}

void toggle_fps_display(void)
{
	// Flips both bits in one step, so the two readouts switch together as long as they start out
	// equal.
	screen_globals.fps.display_flags ^= _display_fps_flag | _display_ping_flag;
}

uint32_t get_fps_display_flags(void)
{
	return screen_globals.fps.display_flags;
}

void toggle_ping_display(void) {}

void build_fps_display_text(char *text, size_t size)
{
	// Leaves an empty string when no readout is on, which update_fps_display takes as nothing to
	// draw. The buffer needs room for at least one byte.
	text[0] = 0;
	const frame_rate_sample_data &fps = screen_globals.fps;
	size_t used = 0;
	if (fps.display_flags & _display_fps_flag)
	{
		// Below one frame a second, and before the first measurement, dashes stand in for a
		// number.
		if (fps.current_fps < 1.0f) used += size_t(snprintf(text + used, size - used, "fps: --\r"));
		else used += size_t(snprintf(text + used, size - used, "fps: %3.1f\r", double(fps.current_fps)));
	}
	// snprintf returns the length it wanted, which can exceed the buffer; this test keeps size -
	// used from wrapping to a huge value.
	if (used >= size) return;
	if ((fps.display_flags & _display_ping_flag) && game && game->type == _game_type_networked)
	{
		const int32_t latency = get_local_player_latency();
		// Only the low 16 bits are compared, so a latency of -1 counts as unknown just as 65535
		// does.
		if (uint16_t(latency) == 0xFFFF) snprintf(text + used, size - used, "ping: \xB0\r");
		else snprintf(text + used, size - used, "ping: %d ms\r", int(latency));
	}
}

void update_fps_display(view_data *view)
{
	// The flags are tested first, so a frame without the readout costs almost nothing.
	if (!(screen_globals.fps.display_flags & (_display_fps_flag | _display_ping_flag)) || !view || !view->screen) return;
	char text[128];
	build_fps_display_text(text, sizeof(text));
	const int16_t font_index = get_interface_font_index(2);
	// The font may be missing while no interface is loaded; the readout is then skipped.
	if (font_index < 0 || !text[0]) return;
	rectangle2d bounds = {0, 0, view->screen->height, view->screen->width};
	// Here the bitmap reaches up behind the status bar, so the text is moved below it. Otherwise
	// calculate_destination_frame has already left the bar out.
	if (gui_overlaps_screen_bitmap())
	{
		rectangle2d bar;
		if (status_bar_visible(&bar)) bounds.top = int16_t(bounds.top + (bar.bottom - bar.top));
	}
	const rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
	draw_string(view->screen, nullptr, &bounds, nullptr, font_index, 0, &white, text,
		_draw_string_right_justified_flag | _draw_string_wrap_flag, 0);
}

// ---------------------------------------------------------------- the renderer's and dialogs' view

render_active_screen *shell_render_active_screen(void)
{
	// Hands out the live record, so the renderer sees each change that set_active_screen makes.
	return &screen_globals.render_screen;
}

int16_t shell_screen_encoding(void)
{
	// A constant, matching the encoding that initialize_offscreen_bitmap_with_data gives the back
	// buffer.
	return _32bit_encoding;
}

int16_t shell_rasterizer_code(void)
{
	// The code is negative until a screen is set; software is answered then.
	return active_screen.rasterizer_code < 0 ? int16_t(_rasterizer_software) : active_screen.rasterizer_code;
}

bitmap_data *shell_get_render_destination(const rectangle2d *bounds)
{
	return get_render_destination(bounds);
}

void shell_release_render_destination(void)
{
	// Null is enough: the hardware path takes no bitmap, and the software path goes by the lock
	// flag.
	release_render_destination(nullptr);
}

bitmap_data *shell_get_linear_backbuffer(const rectangle2d *bounds)
{
	return get_linear_backbuffer(bounds);
}

void shell_release_linear_backbuffer(void)
{
	release_linear_backbuffer(nullptr);
}

bitmap_data *shell_screen_offscreen_bitmap(void)
{
	// The header outlives the lock, but its row addresses point into the surface and are good only
	// while that is locked. Null before the first set_screen_parameters.
	return active_screen.offscreen_pixels_structure;
}

void shell_get_active_screen_bounds(rectangle2d *bounds)
{
	get_active_screen_bounds(bounds);
}
