// The program's entry point: start-up, the main loop and the way out.
//
// Start-up runs in the order below; each step is its own function so that
// later start-up steps slot in between without reshaping main.

#include "collections.h"
#include "cseries.h"
#include "definitions.h"
#include "errors.h"
#include "fonts.h"
#include "plugins.h"
#include "preferences.h"
#include "string_lists.h"
#include "tag_files.h"
#include "world_math.h"

// The required patch files of this build's data set (generated at build time).
#include VAEL_REQUIRED_FILES_HEADER

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

const char VERSION_TEXT[] = "Vael II v1.8-DEV - Build 402";
const char APPLICATION_NAME[] = "Vael II";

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

// The tag files: foundation files, patches and local tags. A missing
// foundation file ends the program inside tag_files_open.
void open_tag_files(void)
{
	tag_files_initialize();
	tag_files_open(false, nullptr, 0, NONE);
}

// One copy of the program at a time: the lock file in "local".
void take_single_instance_lock(void)
{
	if (set_exclusive_mode()) return;
	report_fatal_message("Cannot set exclusive mode.\nVael II is already running, or the Vael directory is marked read-only.\n", true);
	exit(-1);
}

// Sets up every module once, in a fixed order: the definition kinds are
// cleared, the error state and the log come first, then the kinds that read
// tags register before the tag files open.
void initialize_vael(void)
{
	preinitialize_definitions();
	initialize_error_state(APPLICATION_NAME);
	initialize_preloading();
	inifile_load();
	initialize_shapes();
	initialize_string_definitions();
	initialize_font_definitions();
	open_tag_files();
	take_single_instance_lock();
	initialize_world();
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
	initialize_vael();
	handle_error();
	check_required_files();

	dispose_environment();
	bail();
}
