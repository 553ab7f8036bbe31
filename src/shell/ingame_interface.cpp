// ingame_interface: the interim forms of the in-game interface's calls.
#include "ingame_interface.h"

#include "console.h"

namespace
{

int16_t control_bar_visibility;
bool status_bar_visibility;

} // namespace

bool control_bar_visible(rectangle2d *)
{
	return control_bar_visibility != 0;
}

void set_control_bar_visibility(int16_t visibility)
{
	control_bar_visibility = visibility;
}

void set_status_bar_visibility(bool visible)
{
	status_bar_visibility = visible;
}

int16_t get_console_input_state(void)
{
	return console_input_state();
}

bool action_for_overhead_map(action_data *)
{
	return false;
}

