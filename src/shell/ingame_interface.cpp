// ingame_interface: the interim forms of the in-game interface's calls.
#include "ingame_interface.h"

#include "console.h"

int16_t get_console_input_state(void)
{
	return console_input_state();
}

bool action_for_overhead_map(action_data *)
{
	return false;
}

