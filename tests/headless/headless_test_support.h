// For the tests of the headless runner: the runner in this process, what it
// prints kept, on a copy of the game folder (../world/game_folder_test_support.h).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "../world/game_folder_test_support.h"
#include "headless_runner.h"

// Runs a command line (standard error joined to its output); what it
// printed, its exit status in `status` (-1 when it did not exit).
inline std::string run_process(const std::string &command, int *status)
{
	std::string output;
	FILE *pipe = popen((command + " 2>&1").c_str(), "r");
	if (!pipe) return output;
	char buffer[4096];
	for (size_t count; (count = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output.append(buffer, count);
	const int result = pclose(pipe);
	*status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
	return output;
}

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

// The demo skirmish in the game folder `folder`; the other options their defaults.
inline headless_options demo_skirmish_options(const std::filesystem::path &folder)
{
	headless_options options;
	options.game_folder = folder.string();
	options.map = "demo skirmish";
	return options;
}

// Plays `ticks` of the demo skirmish in a copy of the game folder (named
// after `name`, removed afterwards), `watch` called with `user` after the
// ticks; the runner's status, -1 when the copy could not be made.
inline int run_demo_skirmish_in_copy(const char *name, int32_t ticks, void (*watch)(int32_t game_time, void *user), void *user)
{
	std::filesystem::path folder;
	make_copy_of_game_folder(name, &folder);
	if (::testing::Test::HasFatalFailure()) return -1;
	headless_options options = demo_skirmish_options(folder);
	options.ticks = ticks;
	options.after_ticks = watch;
	options.after_ticks_user = user;
	int status = -1;
	run_headless_in_process(options, &status);
	remove_copy_of_game_folder(folder);
	return status;
}
