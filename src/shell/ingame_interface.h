// ingame_interface: the calls dispatch makes of the in-game interface (the
// bars, the console's input, the overhead map and the camera from the
// pointer). Each moves to its own module as that module is built; until
// then the bars are hidden, the console takes no text, the overhead map
// takes no action and the pointer is only made relative to the view.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "input_actions.h"

// With its rectangle when it shows.
bool control_bar_visible(rectangle2d *bounds = nullptr);
// 0 hidden, 1 shown, 2 the inventory.
void set_control_bar_visibility(int16_t visibility);
void set_status_bar_visibility(bool visible);
// 0 no line is taken, 1 typing, 2 accepted, 3 cancelled.
int16_t get_console_input_state(void);
bool action_for_overhead_map(action_data *action);
// Shows or hides the mission text on the console.
void set_console_mission_text_visibility(bool visible);
