// shell_opengl: the shell's procedures into the OpenGL back end's slots, and
// its device probe into the screen's device list.
#pragma once

void register_shell_with_opengl(void);
