// child_process: another program run as a child process, with no shell.
#include "child_process.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace
{

// The highest descriptor number a child may have inherited, worked out
// before fork (sysconf and getrlimit are not for the child).
int highest_descriptor(void)
{
	struct rlimit limit;
	if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536) return 65536;
	return int(limit.rlim_cur);
}

// In the child: closes every descriptor from 3 up.
void close_descriptors_from_3(int highest)
{
#if defined(SYS_close_range)
	if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0) return;
#endif
	for (int descriptor = 3; descriptor < highest; ++descriptor) close(descriptor);
}

// Waits for `child`, retrying an interrupted wait; false when it cannot.
bool wait_for(pid_t child, int *status, int flags = 0, pid_t *ended = nullptr)
{
	for (;;)
	{
		const pid_t result = waitpid(child, status, flags);
		if (result >= 0)
		{
			if (ended) *ended = result;
			return true;
		}
		if (errno != EINTR) return false;
	}
}

void note_status(int status, child_process_result *result)
{
	result->exited = WIFEXITED(status);
	result->status = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
	result->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

typedef std::chrono::steady_clock clock_type;

// The milliseconds left before `deadline` (INT_MAX without one).
int milliseconds_left(bool has_deadline, clock_type::time_point deadline)
{
	if (!has_deadline) return INT_MAX;
	const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
	return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : int(left);
}

} // namespace

bool find_program_on_path(const char *program, char *path, size_t path_size)
{
	if (!program || !program[0] || !path || path_size == 0) return false;
	auto runnable = [](const char *candidate) {
		struct stat information;
		return stat(candidate, &information) == 0 && S_ISREG(information.st_mode) && access(candidate, X_OK) == 0;
	};
	if (strchr(program, '/'))
	{
		if (strlen(program) >= path_size || !runnable(program)) return false;
		strcpy(path, program);
		return true;
	}
	const char *search = getenv("PATH");
	if (!search) search = "/usr/local/bin:/usr/bin:/bin";
	for (const char *start = search;; )
	{
		const char *end = strchr(start, ':');
		const size_t length = end ? size_t(end - start) : strlen(start);
		// An empty entry is the working directory.
		const int written = length ? snprintf(path, path_size, "%.*s/%s", int(length), start, program) : snprintf(path, path_size, "./%s", program);
		if (written > 0 && size_t(written) < path_size && runnable(path)) return true;
		if (!end) break;
		start = end + 1;
	}
	return false;
}

child_process_result run_child_process(const char *const *arguments, std::string *output, const child_process_limits *limits)
{
	child_process_result result = {};
	char path[PATH_MAX];
	if (!arguments || !arguments[0] || !find_program_on_path(arguments[0], path, sizeof(path))) return result;
	result.found = true;

	int pipe_ends[2] = {-1, -1};
	if (output)
	{
		output->clear();
		if (pipe2(pipe_ends, O_CLOEXEC) != 0) return result;
	}
	const int highest = highest_descriptor();
	fflush(nullptr);
	const pid_t child = fork();
	if (child < 0)
	{
		if (output) close(pipe_ends[0]), close(pipe_ends[1]);
		return result;
	}
	if (child == 0)
	{
		// Async-signal-safe calls only, up to the exec.
		if (output && dup2(pipe_ends[1], STDOUT_FILENO) < 0) _exit(127);
		close_descriptors_from_3(highest);
		execve(path, const_cast<char *const *>(arguments), environ);
		_exit(127);
	}
	result.forked = true;
	int status = 0;
	if (!output)
	{
		if (wait_for(child, &status)) note_status(status, &result);
		return result;
	}

	close(pipe_ends[1]);
	const size_t maximum_bytes = limits ? limits->maximum_output_bytes : 0;
	const bool has_deadline = limits && limits->maximum_milliseconds > 0;
	const clock_type::time_point deadline = clock_type::now() + std::chrono::milliseconds(has_deadline ? limits->maximum_milliseconds : 0);
	bool over_limit = false;
	// The output to its end, or to a limit.
	for (char buffer[4096];;)
	{
		struct pollfd readable = {pipe_ends[0], POLLIN, 0};
		const int left = milliseconds_left(has_deadline, deadline);
		if (left == 0)
		{
			over_limit = true;
			break;
		}
		const int ready = poll(&readable, 1, left == INT_MAX ? -1 : left);
		if (ready < 0 && errno == EINTR) continue;
		if (ready <= 0)
		{
			over_limit = ready == 0;
			break;
		}
		const ssize_t count = read(pipe_ends[0], buffer, sizeof(buffer));
		if (count < 0 && errno == EINTR) continue;
		if (count <= 0) break;
		size_t kept = size_t(count);
		if (maximum_bytes && output->size() + kept > maximum_bytes)
		{
			kept = maximum_bytes - output->size();
			over_limit = true;
		}
		output->append(buffer, kept);
		if (over_limit) break;
	}
	// Killed before its pipe closes, so that it ends by the kill and not by
	// a write into a closed pipe.
	if (over_limit) kill(child, SIGKILL);
	close(pipe_ends[0]);
	if (!over_limit && !has_deadline)
	{
		if (wait_for(child, &status)) note_status(status, &result);
		return result;
	}
	// A child that closed its output may still run: it too has the time left.
	while (!over_limit)
	{
		pid_t ended = 0;
		if (!wait_for(child, &status, WNOHANG, &ended)) return result;
		if (ended == child)
		{
			note_status(status, &result);
			return result;
		}
		if (milliseconds_left(has_deadline, deadline) == 0)
		{
			kill(child, SIGKILL);
			over_limit = true;
			break;
		}
		usleep(2000);
	}
	result.killed_at_limit = true;
	if (wait_for(child, &status)) note_status(status, &result);
	return result;
}
