// child_process: the search along PATH, exit statuses and signals, a
// captured output within its limits, the descriptors a child sees, and no
// child left unreaped.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_process.h"

namespace {

child_process_result run_shell(const char *script, std::string *output = nullptr, const child_process_limits *limits = nullptr)
{
	const char *arguments[] = {"sh", "-c", script, nullptr};
	return run_child_process(arguments, output, limits);
}

// No child of this process is left, waited for or not.
bool no_child_left(void)
{
	// With WNOHANG, waitpid gives 0 for a child still running and its id for one that ended
	// unreaped. Only -1 with ECHILD means there is none.
	return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

} // namespace

TEST(child_process, statuses_signals_and_programs_not_found)
{
	// The shell sends TERM to itself through $$, so it ends by the signal and has no exit status.
	// A failed exec inside the shell still counts as found and forked, because sh itself ran, and
	// gives the shell's 127.
	struct case_data
	{
		const char *script;
		bool exited;
		int status, signal;
	} cases[] = {
		{"exit 0", true, 0, 0},
		{"exit 3", true, 3, 0},
		{"kill -TERM $$", false, 0, SIGTERM},
		{"exec /nonexistent/program", true, 127, 0},
	};
	for (const case_data &c : cases)
	{
		const child_process_result result = run_shell(c.script);
		EXPECT_TRUE(result.found && result.forked) << c.script;
		EXPECT_EQ(result.exited, c.exited) << c.script;
		EXPECT_EQ(result.status, c.status) << c.script;
		EXPECT_EQ(result.signal, c.signal) << c.script;
		EXPECT_FALSE(result.killed_at_limit) << c.script;
	}
	const char *missing[] = {"no-such-program-anywhere", nullptr};
	const child_process_result result = run_child_process(missing, nullptr, nullptr);
	EXPECT_FALSE(result.found);
	EXPECT_FALSE(result.forked);
	EXPECT_TRUE(no_child_left());
}

TEST(child_process, the_search_follows_path_and_takes_a_name_with_a_slash_as_it_is)
{
	char path[4096];
	ASSERT_TRUE(find_program_on_path("sh", path, sizeof(path)));
	EXPECT_EQ(access(path, X_OK), 0) << path;
	EXPECT_TRUE(find_program_on_path("/bin/sh", path, sizeof(path)));
	EXPECT_STREQ(path, "/bin/sh");
	EXPECT_FALSE(find_program_on_path("/etc/passwd", path, sizeof(path))) << "not executable";
	// Folders usually carry execute permission too, so an access check alone would accept this
	// one.
	EXPECT_FALSE(find_program_on_path("/bin", path, sizeof(path))) << "a folder";
	EXPECT_FALSE(find_program_on_path("", path, sizeof(path)));
	// Three bytes would hold "sh" and its terminator, but not the full path found.
	EXPECT_FALSE(find_program_on_path("sh", path, 3)) << "no room for the path";
}

TEST(child_process, the_output_is_captured_whole_or_up_to_its_limits)
{
	std::string output;
	child_process_result result = run_shell("printf 'one\\ntwo\\n'; exit 4", &output);
	EXPECT_EQ(output, "one\ntwo\n");
	EXPECT_TRUE(result.exited);
	EXPECT_EQ(result.status, 4);

	// The flood is stopped by the byte limit, the other two by the time limit. The last closes its
	// output at once but lives on, so the end of the output must not be taken for the end of the
	// child. Each uses exec, so the kill reaches the program itself and not a shell waiting for
	// it.
	struct case_data
	{
		const char *what, *script;
		size_t bytes_at_most;
	} cases[] = {
		{"a flood", "exec yes 0123456789", 64 * 1024},
		{"silence", "exec sleep 30", 0},
		{"an output closed early", "exec >&- sleep 30", 0},
	};
	const child_process_limits limits = {64 * 1024, 300};
	for (const case_data &c : cases)
	{
		const auto start = std::chrono::steady_clock::now();
		// The same string is reused, so the cases that expect 0 bytes also need the earlier output
		// cleared.
		result = run_shell(c.script, &output, &limits);
		const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
		EXPECT_TRUE(result.killed_at_limit) << c.what;
		EXPECT_EQ(result.signal, SIGKILL) << c.what;
		EXPECT_LE(output.size(), c.bytes_at_most) << c.what;
		if (c.bytes_at_most)
		{
			EXPECT_EQ(output.size(), c.bytes_at_most) << c.what;
		}
		// Far above the 300 ms limit, yet far below the 30 s sleep that a missed limit would wait
		// for.
		EXPECT_LT(took, 5000) << c.what;
		EXPECT_TRUE(no_child_left()) << c.what;
	}
}

TEST(child_process, a_child_has_only_descriptors_0_to_2)
{
	// A descriptor the parent holds open, without close-on-exec.
	const int held = open("/dev/null", O_RDONLY);
	// If one of 0 to 2 were closed, open would return that number and the check below would mean
	// nothing.
	ASSERT_GE(held, 3);
	const std::string script = "for d in 0 1 2 " + std::to_string(held) + "; do [ -e /proc/$$/fd/$d ] && printf '%s ' $d; done";
	std::string output;
	// The result is ignored: the loop's last test is expected to fail, which makes the shell's
	// exit status nonzero.
	run_shell(script.c_str(), &output);
	EXPECT_EQ(output, "0 1 2 ") << "the capture pipe as 1, the held one closed";
	close(held);
}
