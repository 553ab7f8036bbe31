/*
 * Starts one Xvfb process for the whole test program on first demand and keeps its pid, display
 * name or failure text in a single record. The public start call consults that record, so a
 * running server is reused and a failed start is not tried again. The child reports its display
 * number through a pipe, and an exit handler ends and reaps it.
 */
#include "test_display.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

struct test_display_globals
{
	pid_t server = -1;
	std::string name;
	std::string failure;
} test_display;

void stop_server(void)
{
	if (test_display.server <= 0) return;
	kill(test_display.server, SIGTERM);
	waitpid(test_display.server, nullptr, 0);
	test_display.server = -1;
}

// Xvfb writes its display number to the descriptor of -displayfd once it
// accepts connections: no polling of sockets, no sleeps.
bool start_server(void)
{
	int pipe_ends[2];
	if (pipe2(pipe_ends, O_CLOEXEC) != 0) return (test_display.failure = strerror(errno), false);
	const pid_t child = fork();
	if (child < 0) return (test_display.failure = strerror(errno), false);
	if (child == 0)
	{
		const int descriptor = dup(pipe_ends[1]); // without close-on-exec
		const std::string fd_text = std::to_string(descriptor);
		const int null_output = open("/dev/null", O_WRONLY);
		if (null_output >= 0)
		{
			dup2(null_output, STDOUT_FILENO);
			dup2(null_output, STDERR_FILENO);
		}
		execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "+extension", "GLX",
			"-noreset", static_cast<char *>(nullptr));
		_exit(127);
	}
	// If the parent kept this write end open, it would not see end of file when the child exits
	// without writing a number.
	close(pipe_ends[1]);
	std::string number;
	for (;;)
	{
		pollfd wait_for = {pipe_ends[0], POLLIN, 0};
		// The 30 seconds apply to each byte. Timeout, error, end of file and newline all end the
		// loop; failure shows as an empty number.
		if (poll(&wait_for, 1, 30000) <= 0) break;
		char c;
		const ssize_t got = read(pipe_ends[0], &c, 1);
		if (got <= 0 || c == '\n') break;
		number += c;
	}
	close(pipe_ends[0]);
	if (number.empty())
	{
		kill(child, SIGTERM);
		waitpid(child, nullptr, 0);
		return (test_display.failure = "Xvfb did not start (is the xvfb package installed?)", false);
	}
	test_display.server = child;
	test_display.name = ":" + number;
	atexit(stop_server);
	return true;
}

} // namespace

std::string test_display_start(std::string *error)
{
	if (test_display.server <= 0 && test_display.failure.empty()) start_server();
	if (test_display.server > 0) setenv("DISPLAY", test_display.name.c_str(), 1);
	if (error) *error = test_display.failure;
	return test_display.server > 0 ? test_display.name : std::string();
}

int test_display_server_pid(void)
{
	return test_display.server;
}
