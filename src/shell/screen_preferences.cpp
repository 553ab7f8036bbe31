// screen_preferences: the record's defaults, verification, conversion and
// the most similar mode of a device.
#include "screen_preferences.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "errors.h"
#include "preferences.h"
#include "shell_screen.h"


namespace
{

struct screen_preferences_globals
{
	int32_t memory_megabytes; // 0: the machine's
};

screen_preferences_globals preferences_state;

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

preferences_globals screen_preferences = {"screen preferences", SCREEN_PREFERENCES_SIZE, SCREEN_PREFERENCES_VERSION,
	default_screen_parameters_proc, verify_screen_parameters_proc, screen_parameters_byte_swapping_data,
	PREFERENCES_GLOBALS_VERSION_CODE, nullptr};

int32_t physical_memory_megabytes(void)
{
	return preferences_state.memory_megabytes > 0 ? preferences_state.memory_megabytes : get_physical_memory_size() / (1024 * 1024);
}

uint16_t device_default_flags(const device_info *device)
{
	if (!device) return 0x002;
	switch (device->rasterizer_code)
	{
	case _rasterizer_opengl:
	{
		const device_info_opengl *opengl = static_cast<const device_info_opengl *>(device->extra_data);
		return opengl && opengl->opengl2_device ? 0x1EB : 0x003;
	}
	case _rasterizer_dx11:
		return 0x1EA;
	default:
		return 0x002;
	}
}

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
	int32_t size = ((megabytes / 2) * 3 - 960) / 4;
	size &= ~1;
	if (size <= 11) size = MINIMUM_TEXTURE_CACHE_SIZE;
	if (size > MAXIMUM_TEXTURE_CACHE_SIZE) size = MAXIMUM_TEXTURE_CACHE_SIZE;
	return uint16_t(size);
}

void default_screen_parameters(screen_parameters *record)
{
	memset(record, 0, sizeof(*record));
	int16_t device_index = 0, mode_index = 0;
	select_best_device_found(&device_index, &mode_index);
	record->device_index = device_index;
	const device_info *device = get_screen_device(device_index);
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

bool verify_screen_parameters(screen_parameters *record)
{
	char name[SCREEN_DEVICE_NAME_SIZE + 1];
	memcpy(name, record->device_name, SCREEN_DEVICE_NAME_SIZE);
	name[SCREEN_DEVICE_NAME_SIZE] = 0;
	int16_t device_index = -1;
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
	if (record->width && record->height)
	{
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
	memcpy(record->device_name, device->name, strnlen(device->name, SCREEN_DEVICE_NAME_SIZE - 1));
	record->rasterizer_id = device->rasterizer_id;
	if (record->gamma < MINIMUM_GAMMA || record->gamma > MAXIMUM_GAMMA)
	{
		default_screen_parameters(record);
		return false;
	}
	const int32_t magnitude = std::abs(int32_t(record->max_fps));
	if (magnitude < MINIMUM_MAX_FPS || magnitude > MAXIMUM_MAX_FPS) record->max_fps = DEFAULT_MAX_FPS;
	if (record->texture_cache_size == 0) record->texture_cache_size = default_texture_cache_size(physical_memory_megabytes());
	if (record->texture_cache_size < MINIMUM_TEXTURE_CACHE_SIZE) record->texture_cache_size = MINIMUM_TEXTURE_CACHE_SIZE;
	if (record->texture_cache_size > MAXIMUM_TEXTURE_CACHE_SIZE) record->texture_cache_size = MAXIMUM_TEXTURE_CACHE_SIZE;
	return true;
}

bool convert_screen_parameters(const void *stored, int32_t stored_size, screen_parameters *record, int16_t stored_version)
{
	if (stored_version != 3 || stored_size < SCREEN_PREFERENCES_SIZE) return false;
	byte_swap_move("screen preferences", record, stored, SCREEN_PREFERENCES_SIZE, 1, screen_parameters_byte_swapping_data);
	record->texture_cache_size = default_texture_cache_size(physical_memory_megabytes());
	memset(record->device_name, 0, SCREEN_DEVICE_NAME_SIZE);
	record->rasterizer_id = 0;
	return true;
}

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
		double score = (1.0 - std::fabs(w - W) / std::fmax(w, W)) + (1.0 - std::fabs(h - H) / std::fmax(h, H));
		if (existing->bit_depth != -1 && existing->bit_depth == mode.bit_depth) score += 1.0;
		if (existing->refresh_rate != -1 && existing->refresh_rate == mode.refresh_rate) score += 1.0;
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
	if (screen_preferences.size != int32_t(sizeof(screen_parameters)))
		log_message(VAEL_HERE, "assert: %s", "screen_preferences.size==sizeof(struct screen_parameters)");
	void *data = read_preferences_convert(&screen_preferences, convert_screen_parameters_proc);
	if (data) memcpy(record, data, sizeof(*record));
	else default_screen_parameters(record);
	free_preferences(&screen_preferences);
}

void save_screen_parameters_record(const screen_parameters *record)
{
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

bool screen_preferences_panel_handler(dialog_data *, int16_t verb, int16_t)
{
	if (verb < 0 || verb > 4) vhalt();
	return true;
}
