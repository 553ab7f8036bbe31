// shell_platform_sdl: registers the SDL 1.2 window system with the shell.
#pragma once

void register_sdl_shell_platform(void);
