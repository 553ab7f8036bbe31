// ingame_interface: the interim forms of the in-game interface's calls.
#include "ingame_interface.h"

#include "console.h"
#include "ingame_bars.h"
#include "overhead_map.h"
#include "services_shell.h"

int16_t get_console_input_state(void)
{
	return console_input_state();
}

// The map's toggle key and the fade's progress; the map takes no clicks yet.
bool action_for_overhead_map(action_data *action)
{
	if (!action) return false;
	if (test_action_flag(action, _toggle_overhead_map_bit) && !test_action_flag(action, _command_down_bit) &&
		console_input_state() != _console_input_active)
		shell_push_overhead_map_button(0);
	advance_overhead_map_fade(action->time_delta);
	return false;
}

