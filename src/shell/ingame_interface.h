// ingame_interface: the calls dispatch makes of the in-game interface (the
// bars, the console's input, the overhead map and the camera from the
// pointer). Each moves to its own module as that module is built; until
// then the overhead map takes only its toggle key and its fade's ticks. The
// bars are in ingame_bars.h.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "input_actions.h"

#include "ingame_bars.h"

// 0 no line is taken, 1 typing, 2 accepted, 3 cancelled.
int16_t get_console_input_state(void);
bool action_for_overhead_map(action_data *action);
// Shows or hides the mission text on the console.
void set_console_mission_text_visibility(bool visible);
