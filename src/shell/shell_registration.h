// shell_registration: the shell's procedures into the world's slots.
#pragma once

// Fills the slots of services_shell.h that the shell has built (the program
// calls it at start; the headless runner never does).
void register_shell_with_world(void);
