// screen_preferences: the record's defaults, verification, conversion and
// the most similar mode of a device.
#include "screen_preferences.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "collections.h"
#include "dialogs.h"
#include "errors.h"
#include "preferences.h"
#include "preferences_dialog.h"
#include "shell_input.h"
#include "shell_screen.h"


namespace
{

// Fills, checks, converts, loads and saves the renderer's settings record, and runs the graphics
// panel that edits it. Loading and saving share one preferences descriptor, whose callbacks are
// the default and verify functions here. The panel works straight on active_screen.prefs: an item
// hit is read from the controls into the record, then synchronize_controls_with_data sends the
// record back so that dependent controls follow. Commit writes the record out, and discard reloads
// it over the edits. Modes are identified by their index in the device's mode table, and unusable
// ones are passed over when searching or listing.
struct screen_preferences_globals
{
	int32_t memory_megabytes; // 0: the machine's
};

screen_preferences_globals preferences_state;

// This and the next two adapt the typed functions to the void pointer signatures that the
// preferences calls expect.
void default_screen_parameters_proc(void *record)
{
	default_screen_parameters(static_cast<screen_parameters *>(record));
}

bool verify_screen_parameters_proc(void *record)
{
	return verify_screen_parameters(static_cast<screen_parameters *>(record));
}

bool convert_screen_parameters_proc(const void *stored, int32_t stored_size, void *record, int16_t stored_version)
{
	return convert_screen_parameters(stored, stored_size, static_cast<screen_parameters *>(record), stored_version);
}

// Both load_screen_parameters and save_screen_parameters_record read through this one descriptor,
// so a successful read must be followed by free_preferences before the next use.
preferences_globals screen_preferences = {"screen preferences", SCREEN_PREFERENCES_SIZE, SCREEN_PREFERENCES_VERSION,
	default_screen_parameters_proc, verify_screen_parameters_proc, screen_parameters_byte_swapping_data,
	PREFERENCES_GLOBALS_VERSION_CODE, nullptr};

// A positive override wins; otherwise the machine's byte count is divided down to megabytes.
int32_t physical_memory_megabytes(void)
{
	return preferences_state.memory_megabytes > 0 ? preferences_state.memory_megabytes : get_physical_memory_size() / (1024 * 1024);
}

// The flags a device starts with. Fog (0x4) and windowed (0x10) are off in each of these values.
uint16_t device_default_flags(const device_info *device)
{
	if (!device) return 0x002;
	switch (device->rasterizer_code)
	{
	case _rasterizer_opengl:
	{
		const device_info_opengl *opengl = static_cast<const device_info_opengl *>(device->extra_data);
		// 0x1EB turns on 32-bit, landscape filtering, highres sprites, landscape textures,
		// anisotropic filtering, vsync and fullscreen windowed. Without an opengl2_device only
		// 32-bit and landscape filtering remain (0x003).
		return opengl && opengl->opengl2_device ? 0x1EB : 0x003;
	}
	case _rasterizer_dx11:
		// The same set as 0x1EB without the 32-bit bit.
		return 0x1EA;
	default:
		return 0x002;
	}
}

// Either flag rules a mode out. The defaults, the similarity search and the panel's lists share
// this test, so they agree on which modes can be chosen.
bool mode_usable(const device_mode_info *mode)
{
	return !(mode->flags & (_device_mode_nonswitching_flag | _device_mode_invalid_flag));
}

} // namespace

void set_screen_preferences_memory_size(int32_t megabytes)
{
	preferences_state.memory_megabytes = megabytes;
}

uint16_t default_texture_cache_size(int32_t megabytes)
{
	if (megabytes > 2047) megabytes = 2047;
	// Three eighths of the memory less 240, in integer steps: 1024 gives (512 * 3 - 960) / 4 =
	// 144. With 512 the result is -48, which the lower bound turns into 12; with 2047 it is 527,
	// made even as 526 and then cut to 512.
	int32_t size = ((megabytes / 2) * 3 - 960) / 4;
	size &= ~1;
	if (size <= 11) size = MINIMUM_TEXTURE_CACHE_SIZE;
	if (size > MAXIMUM_TEXTURE_CACHE_SIZE) size = MAXIMUM_TEXTURE_CACHE_SIZE;
	return uint16_t(size);
}

void default_screen_parameters(screen_parameters *record)
{
	// Clearing first leaves rasterizer_id zero and the device name empty, a state that
	// verify_screen_parameters accepts by device index alone.
	memset(record, 0, sizeof(*record));
	int16_t device_index = 0, mode_index = 0;
	select_best_device_found(&device_index, &mode_index);
	record->device_index = device_index;
	const device_info *device = get_screen_device(device_index);
	// The suggested mode may be out of range or unusable on this device. The first usable one then
	// takes its place, or -1 if there is none, in which case width and height stay zero.
	if (device && (mode_index < 0 || mode_index >= device->mode_count || !mode_usable(&device->modes[mode_index])))
	{
		mode_index = -1;
		for (int16_t i = 0; i < device->mode_count && mode_index == -1; ++i)
			if (mode_usable(&device->modes[i])) mode_index = i;
	}
	record->mode_index = mode_index;
	if (device && mode_index >= 0)
	{
		record->width = uint16_t(device->modes[mode_index].width);
		record->height = uint16_t(device->modes[mode_index].height);
	}
	record->flags = device_default_flags(device);
	record->gamma = DEFAULT_GAMMA;
	record->max_fps = DEFAULT_MAX_FPS;
	record->texture_cache_size = default_texture_cache_size(physical_memory_megabytes());
}

// Repairs what it can and falls back to a full set of defaults when the device, mode or gamma
// can't be kept. The device is settled first because the mode index means nothing without it.
bool verify_screen_parameters(screen_parameters *record)
{
	// The stored name may fill all 64 bytes without a terminator, hence the extra byte.
	char name[SCREEN_DEVICE_NAME_SIZE + 1];
	memcpy(name, record->device_name, SCREEN_DEVICE_NAME_SIZE);
	name[SCREEN_DEVICE_NAME_SIZE] = 0;
	int16_t device_index = -1;
	// Identity by rasterizer and name comes before the stored index, since a device can move to
	// another place in the table between runs.
	if (find_device(record->rasterizer_id, name, &device_index))
	{
		record->device_index = device_index;
	}
	else if (record->rasterizer_id != 0 || record->device_index < 0 || record->device_index >= get_screen_device_count())
	{
		default_screen_parameters(record);
		return false;
	}
	const device_info *device = get_screen_device(record->device_index);
	if (!device)
	{
		default_screen_parameters(record);
		return false;
	}
	// A known size is looked up afresh, because the stored mode index may point at a different
	// mode if the list has changed. The index itself is checked only when no size was stored.
	if (record->width && record->height)
	{
		// Depth and refresh rate are not part of the record, so -1 keeps them out of the score.
		const device_mode_info wanted = {_device_mode_preferred_flag, int16_t(record->width), int16_t(record->height), -1, -1};
		int16_t mode_index = -1;
		if (find_mode_similar_to(device, &wanted, &mode_index)) record->mode_index = mode_index;
	}
	else if (record->mode_index < 0 || record->mode_index >= device->mode_count || !mode_usable(&device->modes[record->mode_index]))
	{
		default_screen_parameters(record);
		return false;
	}
	memset(record->device_name, 0, SCREEN_DEVICE_NAME_SIZE);
	// Copying at most 63 bytes over the cleared field guarantees a terminator.
	memcpy(record->device_name, device->name, strnlen(device->name, SCREEN_DEVICE_NAME_SIZE - 1));
	record->rasterizer_id = device->rasterizer_id;
	// A bad gamma discards the whole record, while a bad frame limit or cache size below is
	// corrected alone.
	if (record->gamma < MINIMUM_GAMMA || record->gamma > MAXIMUM_GAMMA)
	{
		default_screen_parameters(record);
		return false;
	}
	// The sign only says whether the limit is on, so the range is tested on the magnitude: -90
	// passes, 0 and 301 become the default.
	const int32_t magnitude = std::abs(int32_t(record->max_fps));
	if (magnitude < MINIMUM_MAX_FPS || magnitude > MAXIMUM_MAX_FPS) record->max_fps = DEFAULT_MAX_FPS;
	// Zero means not chosen and gets the size derived from memory. This must come before the
	// clamp, which would turn zero into 12.
	if (record->texture_cache_size == 0) record->texture_cache_size = default_texture_cache_size(physical_memory_megabytes());
	if (record->texture_cache_size < MINIMUM_TEXTURE_CACHE_SIZE) record->texture_cache_size = MINIMUM_TEXTURE_CACHE_SIZE;
	if (record->texture_cache_size > MAXIMUM_TEXTURE_CACHE_SIZE) record->texture_cache_size = MAXIMUM_TEXTURE_CACHE_SIZE;
	return true;
}

bool convert_screen_parameters(const void *stored, int32_t stored_size, screen_parameters *record, int16_t stored_version)
{
	// The size test also keeps the move below from reading past the end of a short stored record.
	if (stored_version != 3 || stored_size < SCREEN_PREFERENCES_SIZE) return false;
	byte_swap_move("screen preferences", record, stored, SCREEN_PREFERENCES_SIZE, 1, screen_parameters_byte_swapping_data);
	// The cache size and the device identity are not taken over from the old record. With the id
	// at zero, verify_screen_parameters can accept the stored device index.
	record->texture_cache_size = default_texture_cache_size(physical_memory_megabytes());
	memset(record->device_name, 0, SCREEN_DEVICE_NAME_SIZE);
	record->rasterizer_id = 0;
	return true;
}

// Scores each usable mode and keeps the highest; on a tie the earlier one stays, because only a
// strictly greater score replaces it.
bool find_mode_similar_to(const device_info *device, const device_mode_info *existing, int16_t *out_mode)
{
	*out_mode = -1;
	if (!device) return false;
	double best = -1.0;
	for (int16_t i = 0; i < device->mode_count; ++i)
	{
		const device_mode_info &mode = device->modes[i];
		if (!mode_usable(&mode)) continue;
		const double w = mode.width, h = mode.height, W = existing->width, H = existing->height;
		// Width and height each give 1 for an exact match and less in proportion to the
		// difference. Wanting 1024 x 768, a mode of 800 x 600 scores 0.78125 + 0.78125 = 1.5625
		// against 2.0 for the exact size.
		double score = (1.0 - std::fabs(w - W) / std::fmax(w, W)) + (1.0 - std::fabs(h - H) / std::fmax(h, H));
		if (existing->bit_depth != -1 && existing->bit_depth == mode.bit_depth) score += 1.0;
		if (existing->refresh_rate != -1 && existing->refresh_rate == mode.refresh_rate) score += 1.0;
		// Agreement on the preferred flag weighs as much as a whole dimension: that 800 x 600 mode
		// reaches 2.5625 if it agrees and beats an exact size that doesn't.
		if ((existing->flags & _device_mode_preferred_flag) == (mode.flags & _device_mode_preferred_flag)) score += 1.0;
		if (score > best)
		{
			best = score;
			*out_mode = i;
		}
	}
	return *out_mode != -1;
}

void load_screen_parameters(screen_parameters *record)
{
	// A mismatch is only logged; loading goes on.
	if (screen_preferences.size != int32_t(sizeof(screen_parameters)))
		log_message(VAEL_HERE, "assert: %s", "screen_preferences.size==sizeof(struct screen_parameters)");
	void *data = read_preferences_convert(&screen_preferences, convert_screen_parameters_proc);
	// The copy has to be made before free_preferences gives the data up.
	if (data) memcpy(record, data, sizeof(*record));
	else default_screen_parameters(record);
	free_preferences(&screen_preferences);
}

void save_screen_parameters_record(const screen_parameters *record)
{
	// Reading first provides the buffer that write_preferences stores; the record then replaces
	// its contents. If the read fails, nothing is written.
	void *data = read_preferences_convert(&screen_preferences, convert_screen_parameters_proc);
	if (!data) return;
	memcpy(data, record, sizeof(*record));
	write_preferences(&screen_preferences);
	free_preferences(&screen_preferences);
}

void shell_save_screen_parameters(void)
{
	if (active_screen.prefs) save_screen_parameters_record(active_screen.prefs);
}

// ---------------------------------------------------------------- the graphics panel

namespace
{

// Item numbers in the graphics dialog. Items 12 and 13 change meaning with the device: 12 is the
// landscape textures box, and 13 is anisotropic filtering on hardware devices but landscape
// filtering otherwise.
enum
{
	iHIGH_RESOLUTION = 12,
	iLANDSCAPE_FILTERING = 13,
	iVSYNC = 14,
	iFOG = 15,
	iWINDOW = 16,
	iMAX_FPS_CHECKBOX = 17,
	iMAX_FPS = 18,
	iTEXTURE_CACHE_TEXT = 19,
	iTEXTURE_CACHE_SIZE = 20,
	iRASTERIZER_STATIC_TEXT = 21,
	iRASTERIZER_LIST = 22,
	iRESOLUTION_STATIC_TEXT = 23,
	iRESOLUTION_LIST = 24,
	iGAMMA_STATIC_TEXT = 25,
	iGAMMA = 26,
	i32BIT = 38,
	iHIGHRES_SPRITES = 39
};

// The last rows carry 300 and 512, the same values as MAXIMUM_MAX_FPS and
// MAXIMUM_TEXTURE_CACHE_SIZE, so a change to either maximum concerns these tables too.
const double_arrow_delta max_fps_deltas[] = {{45, 1}, {100, 5}, {300, 10}};
const double_arrow_delta tex_cache_deltas[] = {{32, 2}, {64, 8}, {128, 16}, {256, 32}, {512, 64}};

bool hardware_device(const device_info *device)
{
	return device && (device->rasterizer_code == _rasterizer_opengl || device->rasterizer_code == _rasterizer_dx11);
}

// The panel's flag defaults of a device (without bit 8).
uint16_t device_panel_flags(const device_info *device)
{
	return uint16_t(device_default_flags(device) & ~_screen_pref_fullscreen_windowed_flag);
}

bool checked(dialog_data *dialog, int16_t item)
{
	return get_checkbox_state(dialog, item) != 0;
}

void follow(uint16_t *flags, uint16_t flag, bool on)
{
	*flags = on ? uint16_t(*flags | flag) : uint16_t(*flags & ~flag);
}

// Keeps the given mode if the device can use it, else takes the first usable one. Passing -1
// therefore asks whether the device has any usable mode, with -1 as the answer for none.
int16_t usable_mode_or_first(const device_info *device, int16_t mode_index)
{
	if (!device) return -1;
	if (mode_index >= 0 && mode_index < device->mode_count && mode_usable(&device->modes[mode_index])) return mode_index;
	for (int16_t i = 0; i < device->mode_count; ++i)
		if (mode_usable(&device->modes[i])) return i;
	return -1;
}

// Selection goes by identifier, but the focus call needs the row, which in a sorted list differs
// from the mode index. An identifier not in the list leaves the focus alone.
void select_and_reveal(dialog_data *dialog, int16_t item, int32_t identifier)
{
	if (!select_string_list_by_identifier(dialog, item, identifier)) return;
	bitmap_focus_on_list_item(dialog, item, bitmap_get_listbox_value(dialog, item));
}

} // namespace

void format_screen_mode_row(const device_mode_info *mode, char *text, size_t size)
{
	char plain[MAXIMUM_STRING_LIST_TEXT_LENGTH + 1];
	// A zero refresh rate drops the depth as well, leaving the size alone.
	if (mode->refresh_rate) snprintf(plain, sizeof(plain), "%d x %d, %d bpp, %d Hz", mode->width, mode->height, mode->bit_depth, mode->refresh_rate);
	else snprintf(plain, sizeof(plain), "%d x %d", mode->width, mode->height);
	if (mode->flags & _device_mode_preferred_flag) snprintf(text, size, "|i%s|p", plain);
	else snprintf(text, size, "%s", plain);
}

// Compares the sizes as numbers, so that 800 x 600 comes before 1024 x 768, which text order would
// reverse. Modes that differ only in depth or refresh rate compare equal.
int32_t resolution_list_sort_proc(const void *row, int16_t, const void *other_row, int16_t)
{
	int numbers[2][2] = {};
	int count[2] = {};
	const void *rows[2] = {row, other_row};
	for (int r = 0; r < 2; ++r)
	{
		const char *text = static_cast<const string_list_data *>(rows[r])->string;
		// Steps over the italics code of a preferred mode so that the number comes first; strnlen
		// stops at the end of a shorter text.
		if (text[0] == '|') text += strnlen(text, 2);
		count[r] = sscanf(text, "%i x %i", &numbers[r][0], &numbers[r][1]);
		// sscanf answers a negative value for an empty text; it counts here as no numbers read.
		// Rows with fewer numbers sort first.
		if (count[r] < 0) count[r] = 0;
	}
	if (count[0] != count[1]) return count[0] < count[1] ? -1 : 1;
	if (numbers[0][0] != numbers[1][0]) return numbers[0][0] < numbers[1][0] ? -1 : 1;
	if (numbers[0][1] != numbers[1][1]) return numbers[0][1] < numbers[1][1] ? -1 : 1;
	return 0;
}

void add_screen_devices_to_list(dialog_data *dialog, int16_t item)
{
	for (int16_t index = 0; index < get_screen_device_count(); ++index)
	{
		const device_info *device = get_screen_device(index);
		if (usable_mode_or_first(device, -1) == -1)
		{
			log_message(VAEL_HERE, "Couldn't find any switchable modes for %s", device->name);
			continue;
		}
		// The device index goes along as the identifier, so a skipped device doesn't shift the
		// meaning of the later rows.
		add_string_to_list(dialog, item, device->name, index, true);
	}
}

void add_screen_resolutions_to_list(dialog_data *dialog, int16_t item, int16_t device_index)
{
	const device_info *device = get_screen_device(device_index);
	if (!device) return;
	for (int16_t index = 0; index < device->mode_count; ++index)
	{
		if (!mode_usable(&device->modes[index])) continue;
		char text[MAXIMUM_STRING_LIST_TEXT_LENGTH + 1];
		format_screen_mode_row(&device->modes[index], text, sizeof(text));
		add_string_to_list(dialog, item, text, index, true);
	}
}

// Shows the record in the controls and enables those the device supports. It reads
// active_screen.prefs, so callers must store their changes there first.
void synchronize_controls_with_data(dialog_data *dialog)
{
	const screen_parameters *record = active_screen.prefs;
	if (!record) return;
	const device_info *device = get_screen_device(record->device_index);
	const bool hardware = hardware_device(device);
	const bool limited = record->max_fps > 0;
	const int32_t magnitude = std::abs(int32_t(record->max_fps));
	// With -90 the field shows 90, disabled, and the box is unchecked: the number survives while
	// the limit is off.
	set_double_arrow_control_value(dialog, iMAX_FPS, MINIMUM_MAX_FPS, MAXIMUM_MAX_FPS, magnitude);
	bitmap_set_item_enabled(dialog, iMAX_FPS, limited);
	set_checkbox_state(dialog, iMAX_FPS_CHECKBOX, limited);
	set_double_arrow_control_value(dialog, iTEXTURE_CACHE_SIZE, MINIMUM_TEXTURE_CACHE_SIZE, MAXIMUM_TEXTURE_CACHE_SIZE, record->texture_cache_size);
	bitmap_set_item_enabled(dialog, iTEXTURE_CACHE_SIZE, hardware);
	bitmap_set_item_enabled(dialog, iTEXTURE_CACHE_TEXT, hardware);
	set_checkbox_state(dialog, iWINDOW, (record->flags & _screen_pref_windowed_flag) != 0);
	if (hardware)
	{
		bitmap_set_item_enabled(dialog, iHIGH_RESOLUTION, true);
		set_button_control_name(dialog, iHIGH_RESOLUTION, "Landscape Textures");
		set_checkbox_state(dialog, iHIGH_RESOLUTION, (record->flags & _screen_pref_landscape_textures_flag) != 0);
		set_button_control_name(dialog, iLANDSCAPE_FILTERING, "Anisotropic Filtering");
		set_checkbox_state(dialog, iLANDSCAPE_FILTERING, (record->flags & _screen_pref_anisotropic_filtering_flag) != 0);
		// Reads back the box set just above, so it must follow it: anisotropic filtering is
		// available only with landscape textures on.
		bitmap_set_item_enabled(dialog, iLANDSCAPE_FILTERING, checked(dialog, iHIGH_RESOLUTION));
	}
	else
	{
		bitmap_set_item_enabled(dialog, iHIGH_RESOLUTION, false);
		set_button_control_name(dialog, iHIGH_RESOLUTION, "Landscape Textures");
		set_button_control_name(dialog, iLANDSCAPE_FILTERING, "Landscape Filtering");
		set_checkbox_state(dialog, iLANDSCAPE_FILTERING, (record->flags & _screen_pref_landscape_filtering_flag) != 0);
		bitmap_set_item_enabled(dialog, iLANDSCAPE_FILTERING, device && device->rasterizer_code == _rasterizer_software);
	}
	set_checkbox_state(dialog, iFOG, (record->flags & _screen_pref_fog_enabled_flag) != 0);
	bitmap_set_item_enabled(dialog, iFOG, device_supports_fog(device));
	set_checkbox_state(dialog, iVSYNC, (record->flags & _screen_pref_vsync_enabled_flag) != 0);
	bitmap_set_item_enabled(dialog, iVSYNC, device_supports_vsync(device));
	// The slider runs at twice the record's scale, so the default 256 appears as 512;
	// read_graphics_panel halves it again.
	set_slider_value(dialog, iGAMMA, int32_t(record->gamma) * 2);
	bitmap_set_item_enabled(dialog, iGAMMA, device_supports_gamma(device));
	bitmap_set_item_enabled(dialog, iGAMMA_STATIC_TEXT, device_supports_gamma(device));
	bool required = false;
	const bool offers = device_supports_32bit(device, &required);
	bitmap_set_item_enabled(dialog, i32BIT, offers && !required);
	// A device that requires 32-bit shows the box checked but disabled, and the next read of the
	// panel stores the flag accordingly.
	set_checkbox_state(dialog, i32BIT, (record->flags & _screen_pref_32bit_flag) || required);
	const bool highres = device_supports_highres(device);
	bitmap_set_item_enabled(dialog, iHIGHRES_SPRITES, highres);
	set_checkbox_state(dialog, iHIGHRES_SPRITES, highres && (record->flags & _screen_pref_highres_sprites_flag));
}

namespace
{

void set_up_graphics_panel(dialog_data *dialog)
{
	screen_parameters *record = active_screen.prefs;
	set_button_control_flags(dialog, i32BIT, _button_control_draw_side_by_side_flag | _button_control_stays_checked_when_disabled_flag);
	set_button_control_flags(dialog, iWINDOW, _button_control_draw_side_by_side_flag);
	set_button_control_shape(dialog, iWINDOW, get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG), _dialog_elements_sequence_checkbox);
	set_button_control_name(dialog, iWINDOW, "Windowed");
	bitmap_set_list_flag(dialog, iRASTERIZER_LIST, _list_cant_lose_selection_flag, true);
	// Unsorted, the devices stay in the order of the device table.
	set_string_list_sorted(dialog, iRASTERIZER_LIST, false);
	add_screen_devices_to_list(dialog, iRASTERIZER_LIST);
	select_and_reveal(dialog, iRASTERIZER_LIST, record->device_index);
	bitmap_set_list_flag(dialog, iRESOLUTION_LIST, _list_cant_lose_selection_flag, true);
	bitmap_set_list_sort_proc(dialog, iRESOLUTION_LIST, resolution_list_sort_proc);
	add_screen_resolutions_to_list(dialog, iRESOLUTION_LIST, record->device_index);
	select_and_reveal(dialog, iRESOLUTION_LIST, record->mode_index);
	set_slider_extrema(dialog, iGAMMA, 2 * MINIMUM_GAMMA, 2 * MAXIMUM_GAMMA);
	set_slider_default_value(dialog, iGAMMA, 2 * DEFAULT_GAMMA);
	set_double_arrow_control_delta(dialog, iMAX_FPS, int16_t(sizeof(max_fps_deltas) / sizeof(max_fps_deltas[0])), max_fps_deltas);
	set_double_arrow_control_delta(dialog, iTEXTURE_CACHE_SIZE, int16_t(sizeof(tex_cache_deltas) / sizeof(tex_cache_deltas[0])), tex_cache_deltas);
	synchronize_controls_with_data(dialog);
}

// Refills the resolution list for the chosen device. On a real change it also carries over the
// closest mode and replaces the device-dependent flags.
void change_graphics_device(dialog_data *dialog, screen_parameters *record)
{
	const int32_t chosen = get_string_list_selected_identifier(dialog, iRASTERIZER_LIST);
	const device_info *device = get_screen_device(int16_t(chosen));
	if (!device) return;
	int16_t mode_index = record->mode_index;
	if (chosen != record->device_index)
	{
		const device_info *old_device = get_screen_device(record->device_index);
		device_mode_info existing = {_device_mode_preferred_flag, int16_t(record->width), int16_t(record->height), -1, -1};
		// The old mode itself is the better model, as it brings its depth and refresh rate into
		// the comparison; the stored size serves only if the old index is out of range.
		if (old_device && record->mode_index >= 0 && record->mode_index < old_device->mode_count) existing = old_device->modes[record->mode_index];
		int16_t similar = -1;
		if (find_mode_similar_to(device, &existing, &similar)) mode_index = similar;
		const uint16_t defaults = device_panel_flags(device);
		// Fog, windowed and fullscreen windowed (0x114) stay; the rest comes from the new device.
		// Flags 0x1EF going to the DirectX 11 device give 0x104 | 0xEA = 0x1EE.
		record->flags = uint16_t((record->flags & _screen_pref_kept_across_devices_mask) | (defaults & _screen_pref_per_device_mask));
		// Vsync and the frame limit exclude each other by default, so the limit is switched off by
		// its sign: 60 becomes -60.
		if ((defaults & _screen_pref_vsync_enabled_flag) && record->max_fps > 0) record->max_fps = int16_t(-record->max_fps);
	}
	bitmap_empty_list(dialog, iRESOLUTION_LIST);
	add_screen_resolutions_to_list(dialog, iRESOLUTION_LIST, int16_t(chosen));
	mode_index = usable_mode_or_first(device, mode_index);
	select_and_reveal(dialog, iRESOLUTION_LIST, mode_index);
	// Stored before synchronizing, which looks the device up through the record. Width and height
	// follow in read_graphics_panel.
	record->device_index = int16_t(chosen);
	record->mode_index = mode_index;
	synchronize_controls_with_data(dialog);
}

void read_graphics_panel(dialog_data *dialog, screen_parameters *record)
{
	const int32_t device_index = get_string_list_selected_identifier(dialog, iRASTERIZER_LIST);
	const device_info *device = get_screen_device(int16_t(device_index));
	if (device)
	{
		record->device_index = int16_t(device_index);
		const int32_t mode_index = get_string_list_selected_identifier(dialog, iRESOLUTION_LIST);
		if (mode_index >= 0 && mode_index < device->mode_count)
		{
			record->mode_index = int16_t(mode_index);
			record->width = uint16_t(device->modes[mode_index].width);
			record->height = uint16_t(device->modes[mode_index].height);
		}
		memset(record->device_name, 0, SCREEN_DEVICE_NAME_SIZE);
		memcpy(record->device_name, device->name, strnlen(device->name, SCREEN_DEVICE_NAME_SIZE - 1));
		record->rasterizer_id = device->rasterizer_id;
	}
	// Starting from the old flags preserves bits that have no control at the moment, such as
	// fullscreen windowed, or landscape filtering on a hardware device.
	uint16_t flags = record->flags;
	if (hardware_device(device))
	{
		follow(&flags, _screen_pref_landscape_textures_flag, checked(dialog, iHIGH_RESOLUTION));
		follow(&flags, _screen_pref_anisotropic_filtering_flag, checked(dialog, iLANDSCAPE_FILTERING));
	}
	else
	{
		follow(&flags, _screen_pref_landscape_filtering_flag, checked(dialog, iLANDSCAPE_FILTERING));
	}
	follow(&flags, _screen_pref_vsync_enabled_flag, checked(dialog, iVSYNC));
	follow(&flags, _screen_pref_fog_enabled_flag, checked(dialog, iFOG));
	follow(&flags, _screen_pref_32bit_flag, checked(dialog, i32BIT));
	follow(&flags, _screen_pref_highres_sprites_flag, checked(dialog, iHIGHRES_SPRITES));
	const bool windowed_device = device && (device->rasterizer_code == _rasterizer_software || device->rasterizer_code == _rasterizer_opengl);
	// Only the software and OpenGL devices can keep the windowed flag; for others it is cleared
	// whatever the box says.
	follow(&flags, _screen_pref_windowed_flag, windowed_device && checked(dialog, iWINDOW));
	record->flags = flags;
	record->gamma = int16_t(get_slider_value(dialog, iGAMMA) / 2);
	const int32_t limit = get_double_arrow_control_value(dialog, iMAX_FPS);
	record->max_fps = int16_t(checked(dialog, iMAX_FPS_CHECKBOX) ? limit : -limit);
	record->texture_cache_size = uint16_t(get_double_arrow_control_value(dialog, iTEXTURE_CACHE_SIZE));
	// Lets dependent controls react at once, for example enabling anisotropic filtering when
	// landscape textures is ticked.
	synchronize_controls_with_data(dialog);
}

} // namespace

bool screen_preferences_panel_handler(dialog_data *dialog, int16_t verb, int16_t item)
{
	screen_parameters *record = active_screen.prefs;
	if (!record) return true;
	switch (verb)
	{
	case _panel_setup_verb:
		set_up_graphics_panel(dialog);
		break;
	case _panel_teardown_verb:
		break;
	case _panel_item_hit_verb:
	{
		const bool shift = shell_key_down(_key_shift);
		// Turning on vsync unticks the frame limit and the reverse, unless Shift is held to allow
		// both. This precedes the read below, so the record gets the adjusted pair.
		if (item == iVSYNC && checked(dialog, iVSYNC) && !shift) set_checkbox_state(dialog, iMAX_FPS_CHECKBOX, 0);
		if (item == iMAX_FPS_CHECKBOX && checked(dialog, iMAX_FPS_CHECKBOX) && !shift) set_checkbox_state(dialog, iVSYNC, 0);
		// The resolution list must belong to the new device before read_graphics_panel takes a
		// mode index from it.
		if (item == iRASTERIZER_LIST) change_graphics_device(dialog, record);
		if (item == iRESOLUTION_LIST)
		{
			const int32_t mode_index = get_string_list_selected_identifier(dialog, iRESOLUTION_LIST);
			if (mode_index != NONE) record->mode_index = int16_t(mode_index);
		}
		read_graphics_panel(dialog, record);
		break;
	}
	case _panel_commit_verb:
		save_screen_parameters_record(record);
		break;
	case _panel_discard_verb:
		load_screen_parameters(record);
		break;
	default:
		vhalt();
		break;
	}
	return true;
}
