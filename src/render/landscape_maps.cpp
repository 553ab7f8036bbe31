// landscape_maps: the landscape's colour and shadow maps (see the header).
#include "landscape_maps.h"

#include <cstdlib>

#include "errors.h"
#include "mesh_region.h"

// The maps live for the run; the mode is set per map.
struct landscape_maps_globals
{
	uint8_t *volatile_color_map_block, *volatile_shadow_map_block;
	int16_t global_maps_mode;
};

static landscape_maps_globals landscape_maps_globals = {nullptr, nullptr, _maps_mode_volatile};

static uint8_t *new_volatile_map(const char *format)
{
	uint8_t *block = static_cast<uint8_t *>(calloc(1, VOLATILE_MAP_ALLOCATION));
	if (!block) error_message(_error_out_of_memory, VAEL_HERE, format, int(VOLATILE_MAP_ALLOCATION));
	return block;
}

void initialize_volatile_maps(void)
{
	auto &globals = landscape_maps_globals;
	if (!globals.volatile_color_map_block)
		globals.volatile_color_map_block = new_volatile_map("unable to allocate %d bytes for volatile color map.");
	if (!globals.volatile_shadow_map_block)
		globals.volatile_shadow_map_block = new_volatile_map("unable to allocate %d bytes for volatile shadow map.");
}

uint8_t *get_volatile_color_map(void)
{
	uint8_t *block = landscape_maps_globals.volatile_color_map_block;
	return block ? block + VOLATILE_MAP_MARGIN : nullptr;
}

uint8_t *get_volatile_shadow_map(void)
{
	uint8_t *block = landscape_maps_globals.volatile_shadow_map_block;
	return block ? block + VOLATILE_MAP_MARGIN : nullptr;
}

int16_t get_global_maps_mode(void)
{
	return landscape_maps_globals.global_maps_mode;
}

void set_global_maps_mode(int16_t mode)
{
	landscape_maps_globals.global_maps_mode = mode;
}
