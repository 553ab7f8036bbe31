// ingame_interface: the interim forms of the in-game interface's calls.
#include "ingame_interface.h"

#include "console.h"
#include "services_shell.h"

int16_t get_console_input_state(void)
{
	return console_input_state();
}
