// The program's entry point: every subsystem registers its procedures with
// the ones below it, then the shell runs start-up, the main loop and the
// way out (shell_main.cpp).

#include "dialogs.h"
#include "films_registration.h"
#include "mapactions_registration.h"
#include "lobby_network_setup.h"
#include "network_dialogs.h"
#include "network_endgame.h"
#include "network_registration.h"
#include "render.h"
#include "render_registration.h"
#include "shell_main.h"
#ifdef VAEL_OPENGL_BACK_END
#include "shell_opengl.h"
#endif
#include "shell_platform_sdl.h"
#include "openal_sound.h"
#include "shell_input.h"
#include "shell_registration.h"
#include "shell_screen.h"
#include "sound_registration.h"
#include "tag_files.h"
#include "units_registration.h"

// The required patch files of this build's data set (generated at build time).
#include VAEL_REQUIRED_FILES_HEADER

namespace
{

// The "plugins" folder must hold the six required files.
bool required_patches_present(void)
{
	tag_files_set_required_patch_files(required_patch_files, int32_t(sizeof(required_patch_files) / sizeof(required_patch_files[0])));
	return tag_files_required_patches_present();
}

} // namespace

// Each subsystem hands the ones below it its procedures first; the shell's
// start-up then registers the control types and starts every module.
int main(int argument_count, char **arguments)
{
	register_units_with_world();
	register_map_actions_with_world();
	register_sdl_shell_platform();
	register_render_with_world();
	register_dialogs_with_world();
	register_network_with_shell();
	register_network_dialogs();
	register_network_ui_with_shell();
	register_films_with_world();
	register_lobby_with_program();
	register_sound_with_shell(get_openal_back_end(), set_sdl_grab_mode, set_sdl_windowed_mode);
	register_shell_with_world();
#ifdef VAEL_OPENGL_BACK_END
	register_shell_with_opengl();
#endif
	shell_startup_hooks startup = {};
	startup.required_patches_present = required_patches_present;
	register_shell_startup_hooks(&startup);
	// F13 and Shift+F13 write what the renderer captures or draws.
	screenshot_makers screenshots = {};
	screenshots.capture_screenshot = capture_screenshot;
	screenshots.render_screenshot = render_screenshot;
	register_screenshot_makers(&screenshots);
	return vael_main(argument_count, arguments);
}
