// The program's entry point: start-up, the main loop and the way out.
//
// Start-up runs in the order below; each step is its own function so that
// later start-up steps slot in between without reshaping main.

#include "cseries.h"
#include "dialogs.h"
#include "errors.h"
#include "life_cycle.h"
#include "mapactions_registration.h"
#include "network_registration.h"
#include "render_registration.h"
#include "shell_platform_sdl.h"
#include "tag_files.h"
#include "units_registration.h"

// The required patch files of this build's data set (generated at build time).
#include VAEL_REQUIRED_FILES_HEADER

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

const char VERSION_TEXT[] = "Vael II v1.8-DEV - Build 402";

// "--version" prints the version and ends; otherwise the crash handler is
// installed, the executable's folder becomes the working directory and the
// system information is gathered.
void initialize_environment(int argument_count, char **arguments)
{
	if (argument_count > 1 && strcmp(arguments[1], "--version") == 0)
	{
		printf("%s\n", VERSION_TEXT);
		fflush(stdout);
		exit(0);
	}

	initialize_crash_handler();
	initialize_working_directory();
	initialize_system_info();
	kill_screen_saver();
}

// Every module once, in the life cycle's fixed order (life_cycle.cpp); the
// units, the map actions, the renderer and the dialogs hand the world their hooks first, and
// the control types are registered.
void initialize_modules(void)
{
	register_units_with_world();
	register_map_actions_with_world();
	register_sdl_shell_platform();
	register_render_with_world();
	register_dialogs_with_world();
	register_vael_controls();
	register_network_with_shell();
	initialize_vael();
}

// The "plugins" folder must hold the six required files.
void check_required_files(void)
{
	tag_files_set_required_patch_files(required_patch_files, int32_t(sizeof(required_patch_files) / sizeof(required_patch_files[0])));
	if (tag_files_required_patches_present()) return;
	report_fatal_message("Could not find all of the required patch files; quitting.", false);
	exit(-1);
}

void dispose_environment(void)
{
	close_all_dialogs();
}

[[noreturn]] void bail(void)
{
	log_message(nullptr, 0, "Closing Vael.");
	exit(0);
}

} // namespace

int main(int argument_count, char **arguments)
{
	initialize_environment(argument_count, arguments);
	initialize_modules();
	handle_error();
	check_required_files();

	dispose_environment();
	bail();
}
