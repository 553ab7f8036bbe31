// child_process: another program run as a child process, with no shell.
//
// The program is looked up along PATH in the parent (a name with a "/" is
// taken as it is) and started with its arguments as they are, so no text
// ever reaches a shell. Between fork and exec the child makes only
// async-signal-safe calls (the program has threads): it keeps descriptors
// 0 to 2 alone, the capture pipe as 1 when the output is captured, and
// execs with the parent's environment. The parent waits for the child
// (retrying an interrupted wait) and reaps every child it made, also one it
// kills at a limit.
//
// Main thread only (a capture blocks the caller until the child ends or a
// limit is reached).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct child_process_limits
{
	size_t maximum_output_bytes; // captured bytes kept; more kills the child (0: no limit)
	int32_t maximum_milliseconds; // wall-clock time of a capture before the child is killed (0: none)
};

struct child_process_result
{
	bool found; // the program was found along PATH
	bool forked; // a child process was made
	bool exited; // it exited by itself: `status` holds its exit status
	int status;
	int signal; // the signal that ended it (0 when it exited)
	bool killed_at_limit; // the parent killed it at one of the limits
};

// Runs `arguments` (arguments[0] the program, ended by a null pointer) and
// waits for it. With `output`, the child's standard output is read into it
// (replacing what it held) within `limits` (none: no limits); without, the
// child writes where the parent does and `limits` are not used.
child_process_result run_child_process(const char *const *arguments, std::string *output, const child_process_limits *limits);

// The path the program would be run from: arguments[0] itself when it holds
// a "/", else the first executable regular file of that name along PATH;
// false when there is none. `path` holds at least `path_size` bytes.
bool find_program_on_path(const char *program, char *path, size_t path_size);
