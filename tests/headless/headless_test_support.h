// For the tests of the headless runner: the runner in this process, what it
// prints kept, on a copy of the game folder (../world/game_folder_test_support.h).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../world/game_folder_test_support.h"
#include "headless_runner.h"

// Runs `options`; what the runner printed, its status in `status`.
inline std::string run_headless_in_process(const headless_options &options, int *status)
{
	char *text = nullptr;
	size_t size = 0;
	FILE *output = open_memstream(&text, &size);
	*status = run_headless(options, output, stderr);
	fclose(output);
	std::string printed(text ? text : "", size);
	free(text);
	return printed;
}
