// Drives a running copy of the program from outside, the way a player
// would: the private test display, its window found by its caption, keys
// sent with xdotool.
#pragma once

#include <chrono>
#include <string>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "test_display.h"

// The private display for the program's copies, and Mesa's software
// rasterizer on one thread: the OpenGL probe's worker threads, still alive
// at exit, can bring down the leak checker's stop-the-world in the
// sanitizer build.
inline std::string start_program_display(void)
{
	setenv("LP_NUM_THREADS", "0", 0);
	return test_display_start();
}

// Whether a window of the program's caption is on the display.
inline bool program_window_exists(void)
{
	return std::system("xdotool search --name '^Vael II' >/dev/null 2>&1") == 0;
}

// Sends keys (xdotool's names) to the program's window.
inline bool send_program_keys(const std::string &keys)
{
	return std::system(("xdotool search --name '^Vael II' key " + keys + " >/dev/null 2>&1").c_str()) == 0;
}

// Waits for the child to end; while it runs, presses Escape in its window
// once the window is there (again every half second in case a press came
// before the window took keys). The wait status, or -1 when it had to be
// killed after `limit`.
inline int wait_pressing_escape(pid_t child, std::chrono::seconds limit = std::chrono::seconds(30))
{
	using clock = std::chrono::steady_clock;
	const clock::time_point deadline = clock::now() + limit;
	clock::time_point next_press = clock::now();
	for (;;)
	{
		int status = 0;
		if (waitpid(child, &status, WNOHANG) == child) return status;
		if (clock::now() > deadline)
		{
			kill(child, SIGKILL);
			waitpid(child, &status, 0);
			return -1;
		}
		if (clock::now() >= next_press && program_window_exists() && send_program_keys("Escape"))
			next_press = clock::now() + std::chrono::milliseconds(500);
		usleep(20000);
	}
}
