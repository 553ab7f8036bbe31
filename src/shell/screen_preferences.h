// screen_preferences: the record "screen preferences" (84 bytes, version 4):
// the device and mode of the running game and the renderer's options.
//
// The record lives in memory as active_screen.prefs from start to exit; the
// graphics panel edits it in place and writes it on OK; the screen applies
// it at the next change of game state. Stored big-endian through the
// preference mechanism (preferences.h) by the byte-swap description below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "collections.h"
#include "detail_maps.h"
#include "cseries.h"

struct device_info;
struct device_mode_info;
struct dialog_data;

// screen_parameters.flags (_screen_pref_highres_sprites_flag 8 is collections.h's,
// _screen_pref_landscape_textures_flag 0x20 detail_maps.h's)
enum : uint16_t
{
	_screen_pref_32bit_flag = 0x1,
	_screen_pref_landscape_filtering_flag = 0x2,
	_screen_pref_fog_enabled_flag = 0x4,
	_screen_pref_windowed_flag = 0x10,
	_screen_pref_anisotropic_filtering_flag = 0x40,
	_screen_pref_vsync_enabled_flag = 0x80,
	_screen_pref_fullscreen_windowed_flag = 0x100,
	// The bits a change of device in the panel keeps.
	_screen_pref_kept_across_devices_mask = 0x114,
	_screen_pref_per_device_mask = uint16_t(~0x114u)
};

enum
{
	SCREEN_PREFERENCES_SIZE = 84,
	SCREEN_PREFERENCES_VERSION = 4,
	MINIMUM_GAMMA = 128,
	MAXIMUM_GAMMA = 341,
	DEFAULT_GAMMA = 256,
	MINIMUM_MAX_FPS = 15,
	MAXIMUM_MAX_FPS = 300,
	DEFAULT_MAX_FPS = -90,
	MINIMUM_TEXTURE_CACHE_SIZE = 12,
	MAXIMUM_TEXTURE_CACHE_SIZE = 512,
	SCREEN_DEVICE_NAME_SIZE = 64
};

struct screen_parameters
{
	uint16_t texture_cache_size; // megabytes
	uint16_t flags;
	int16_t device_index, mode_index;
	int16_t gamma; // 8.8
	int16_t max_fps; // positive: the limit; negative: off, the magnitude kept
	uint16_t width, height; // the mode's, to find it again on another list
	uint32_t rasterizer_id;
	char device_name[SCREEN_DEVICE_NAME_SIZE];
};
static_assert(sizeof(screen_parameters) == SCREEN_PREFERENCES_SIZE);
static_assert(offsetof(screen_parameters, rasterizer_id) == 16 && offsetof(screen_parameters, device_name) == 20);

// The stored form: eight 16-bit fields, one 32-bit field, 64 bytes as they are.
inline constexpr byte_swap_code screen_parameters_byte_swapping_data[] = {
	_begin_bs_array, 1, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _4byte, SCREEN_DEVICE_NAME_SIZE,
	_end_bs_array};
static_assert(byte_swap_description_size(screen_parameters_byte_swapping_data) == SCREEN_PREFERENCES_SIZE);

// The cache from the physical memory (megabytes, at most 2047 counted).
uint16_t default_texture_cache_size(int32_t physical_memory_megabytes);
void default_screen_parameters(screen_parameters *record);
// True when the record was kept (possibly corrected), false when it was
// replaced by the defaults.
bool verify_screen_parameters(screen_parameters *record);
// Only a stored version 3 converts; `stored` is big-endian.
bool convert_screen_parameters(const void *stored, int32_t stored_size, screen_parameters *record, int16_t stored_version);
// The usable mode of the device most like `existing` (bit depth and
// refresh rate -1 match anything); false and -1 when none qualifies.
bool find_mode_similar_to(const device_info *device, const device_mode_info *existing, int16_t *out_mode);

void load_screen_parameters(screen_parameters *record);
void save_screen_parameters_record(const screen_parameters *record);
// shell_X fills the slot X of services_shell.h: the active screen's record at exit.
void shell_save_screen_parameters(void);

// The graphics panel of the preferences dialog; always true.
bool screen_preferences_panel_handler(dialog_data *dialog, int16_t verb, int16_t item);
void add_screen_devices_to_list(dialog_data *dialog, int16_t item);
void add_screen_resolutions_to_list(dialog_data *dialog, int16_t item, int16_t device_index);
void synchronize_controls_with_data(dialog_data *dialog);
// The mode list's row text ("%d x %d", with its refresh rate when known;
// a preferred mode in italics) and row order.
void format_screen_mode_row(const device_mode_info *mode, char *text, size_t size);
int32_t resolution_list_sort_proc(const void *row, int16_t length, const void *other_row, int16_t other_length);

// The physical memory in megabytes the defaults read (tests replace it; 0: the machine's).
void set_screen_preferences_memory_size(int32_t megabytes);
