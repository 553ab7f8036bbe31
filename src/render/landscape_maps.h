// landscape_maps: the landscape's colour and shadow maps as the frame sees them.
//
// The volatile maps: one 512 x 512 colour map (colour indices) and one
// 512 x 512 shadow map (0 dark to 255), each with a zeroed margin of 516
// bytes before the first and after the last texel, made once at start. They
// hold the 64 x 64 cells of the visible region. `global_maps_mode` says
// whether the colour map is held as these (1, the default) or as cached
// tiles (0, chosen by the OpenGL back end).
//
// Lifetime: the maps live for the run; their contents are rebuilt per frame.
#pragma once

#include <cstdint>

enum
{
	VOLATILE_MAP_WIDTH = 512, // texels, also the row stride
	VOLATILE_MAP_MARGIN = 516, // bytes before and after
	VOLATILE_MAP_ALLOCATION = VOLATILE_MAP_WIDTH * VOLATILE_MAP_WIDTH + 2 * VOLATILE_MAP_MARGIN // 263176
};

// Once at start; a failed allocation is logged as an out-of-memory error and
// start-up goes on without that map.
void initialize_volatile_maps(void);
// The first texel of each map (none when it could not be made).
uint8_t *get_volatile_color_map(void);
uint8_t *get_volatile_shadow_map(void);
