// ingame_fades: a full-screen wash of one colour that fades in or out over a
// number of ticks, started by the fade map action and drawn after the scene.
//
// A positive duration fades toward the colour, a negative one from it; a
// fade from the colour rests at timer -1, leaving 1/|duration| of the colour
// until the next fade replaces it. Local state only (drawing).
#pragma once

#include <cstdint>

#include "bitmaps.h"

struct ingame_fade_state
{
	int32_t timer;
	int32_t duration;
	rgb_color color;
};

// shell_X fills the slot X of services_shell.h.
void shell_initialize_ingame_fades(void);
void shell_initialize_ingame_fades_for_new_game(void);
void shell_update_ingame_fades(void);
void shell_set_ingame_fade(const rgb_color *color, int16_t duration, int16_t starting_duration);

const ingame_fade_state *get_ingame_fade(void);
// The wash's transparency this frame (0 opaque, 65535 clear); false when none is drawn.
bool ingame_fade_transparency(uint16_t *transparency);
