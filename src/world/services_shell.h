// services_shell: what the world and the units need of the application
// shell and the in-game interface (console, bars, dialogs of the game).
//
// The shell is built later and registers its procedures with
// register_shell_services; until then (and in the headless runner) console
// lines go to the log and the interface does nothing. Same pattern as
// services_sound.h. Nothing here may feed the lock step.
#pragma once

#include <cstdint>

#include "cseries.h"

struct shell_services
{
	// one console line, already formatted (at most 1024 characters)
	void (*console_line)(bool replace, const char *text);
	void (*set_console_error)(int16_t error);
};

void register_shell_services(const shell_services *services);

// Formats at most 1024 characters and adds the line to the console.
void cprintf(bool replace, const char *format, ...) VAEL_PRINTF(2, 3);
void set_console_error(int16_t error);
