// The program's entry point: start-up, the main loop and the way out.
//
// Start-up runs in the order below; each step is its own function so that
// later start-up steps slot in between without reshaping main.

#include "cseries.h"
#include "errors.h"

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

// Sets up every module once; the error state and the log come first.
void initialize_vael(void)
{
	initialize_error_state(APPLICATION_NAME);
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

	dispose_environment();
	bail();
}
