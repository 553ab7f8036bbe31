/*
 * Checks the error log, the pending error, the fatal exits and the signal handler by what they
 * leave behind: log text, return values, exit codes and file names. The fixtures build on
 * logged_test, and many cases compare the log after its first entry with an exact text, so a stray
 * or missing line fails them. Code that ends the program runs in a child process: EXPECT_EXIT for
 * fatal codes, run_child for signals. The child shares the test's folder, so the parent can read
 * the log it wrote once it has ended.
 */
#include <gtest/gtest.h>

#include "core_test_support.h"
#include "cseries.h"
#include "errors.h"
#include "recording_hooks.h"

#include <csignal>
#include <ctime>
#include <regex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

// A hyphen has no special meaning in a regex outside brackets, so the rule can be joined to a
// pattern without escaping.
const std::string RULE(46, '-');

class errors_log : public logged_test
{
};

TEST_F(errors_log, first_entry_names_the_program_build_and_system)
{
	// regex_match must cover the whole log, so a line left from an earlier start would fail the
	// check as surely as a wrong header.
	std::regex first_entry("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  \nVael II Build 402 running under Linux " + RULE + "\n$");
	EXPECT_TRUE(std::regex_match(log_text(), first_entry)) << log_text();

	// The log is emptied at every start.
	log_message(nullptr, 0, "from the previous run");
	initialize_error_state("Vael II");
	EXPECT_TRUE(std::regex_match(log_text(), first_entry)) << log_text();

	// sys_info is shared by the whole program and is read at each start of the log. The version is
	// printed with six decimals, hence 10.000000 below.
	sys_info.type = _system_type_winNT;
	sys_info.version = 10.0f;
	initialize_error_state("Tool");
	EXPECT_NE(log_text().find("\nTool Build 402 running under Modern Windows 10.000000 " + RULE + "\n"), std::string::npos);
	// A type without a name of its own must fall back to a general text.
	sys_info.type = 42;
	initialize_error_state("Tool");
	EXPECT_NE(log_text().find("running under Unknown Operating System"), std::string::npos);
	// Fills sys_info with the real system again, so that later tests don't see type 42.
	initialize_system_info();
}

TEST_F(errors_log, assertion_forms_name_the_caller_and_go_on)
{
	int value = 3;
	// `line` is the line of the first assertion, and the expected text counts on from it up to
	// `line + 5`. The statements below must stay on consecutive lines in this order: a blank line
	// or a comment between them would shift the numbers.
	const int line = __LINE__ + 1;
	vael_assert(value == 4);
	vassert(value < 0, csprintf(temporary, "value #%d", value));
	vwarn(value > 5, "too small");
	vpause("worth a look");
	vhalt();
	vhalt_message("unreachable kind");
	vael_assert(value == 3); // holds: nothing logged

	const std::string file = "tests/foundation/errors_test.cpp, line #";
	std::string expected;
	expected += file + std::to_string(line) + ": assert: value == 4\n";
	expected += file + std::to_string(line + 1) + ": vassert: value #3 - value < 0\n";
	expected += file + std::to_string(line + 2) + ": vwarn: too small - value > 5\n";
	expected += file + std::to_string(line + 3) + ": vpause: worth a look\n";
	expected += file + std::to_string(line + 4) + ": halt\n";
	expected += file + std::to_string(line + 5) + ": halt: unreachable kind\n";
	EXPECT_EQ(log_after_first_entry(), expected);
}

TEST_F(errors_log, log_message_paths_lengths_and_missing_parts)
{
	// A path with backslashes is logged by its last part alone, while one with slashes is logged
	// whole. A null file drops the location, and a null format logs nothing, so "ignored.cpp" has
	// no line in the expected text.
	log_message("CoreLibrary\\cseries\\byte_swapping.cpp", 12, "backslash %s", "path");
	log_message("CoreLibrary/cseries/byte_swapping.cpp", 13, "slash path");
	log_message(nullptr, 0, "no file %d", 7);
	log_message("ignored.cpp", 1, nullptr);
	log_message(nullptr, 0, "%s", std::string(1500, 'q').c_str());

	// Of the 1500 letters 1023 are kept, and the line still gets its newline.
	std::string expected = "byte_swapping.cpp, line #12: backslash path\n"
						   "CoreLibrary/cseries/byte_swapping.cpp, line #13: slash path\n"
						   "no file 7\n" +
		std::string(1023, 'q') + "\n";
	EXPECT_EQ(log_after_first_entry(), expected);

	// A line cut to fit still ends, so the next line stands alone.
	log_message(std::string(5000, 'p').c_str(), 1, "long path");
	log_message(nullptr, 0, "next");
	// Only what the last two calls added. The final seven characters, "p\nnext\n", show that the
	// newline survived the cut.
	std::string tail = log_after_first_entry().substr(expected.size());
	EXPECT_EQ(tail.substr(0, 1000), std::string(1000, 'p'));
	EXPECT_EQ(tail.substr(tail.size() - 7), "p\nnext\n");
	expected += tail;

	// With the log closed nothing is written and nothing breaks.
	dispose_error_state();
	log_message(nullptr, 0, "after closing");
	EXPECT_EQ(write_to_error_file("after closing", true), 0);
	EXPECT_EQ(log_after_first_entry(), expected);
}

TEST_F(errors_log, write_to_error_file_appends_unchanged_with_an_optional_date)
{
	EXPECT_EQ(write_to_error_file("plain", false), 1);
	EXPECT_EQ(write_to_error_file("dated\n", true), 1);
	// No newline is added to the first text, so "plain" runs straight into the date of the second
	// write.
	std::regex expected("^plain\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  dated\n$");
	EXPECT_TRUE(std::regex_match(log_after_first_entry(), expected)) << log_after_first_entry();
}

// ---------------------------------------------------------------- the error state

class errors_state : public logged_test
{
};

TEST_F(errors_state, the_first_non_fatal_error_stays_pending)
{
	error_message(_error_file_system_read, "src/foundation/files.cpp", 40, "couldn't read '%s'", "tags/mesh");
	error_message(_error_data_corrupted, "src/foundation/tag_files.cpp", 88, "bad header");
	EXPECT_EQ(get_pending_error(), _error_file_system_read);

	// The second line names the pending code, not the one just passed in: "File system Read"
	// stands before "bad header" because the first error was kept.
	EXPECT_EQ(log_after_first_entry(),
		"Error: File system Read in src/foundation/files.cpp, line #40: couldn't read 'tags/mesh'\n"
		"Error: File system Read in src/foundation/tag_files.cpp, line #88: bad header\n");

	// The result tells whether there was an error to handle: 1 clears it, and the second call
	// finds none and gives 0.
	EXPECT_EQ(handle_error(), 1);
	EXPECT_EQ(get_pending_error(), _error_none);
	EXPECT_EQ(handle_error(), 0);
}

TEST_F(errors_state, texts_are_cut_and_logged_without_a_file)
{
	error_message(_error_warning, "a.cpp", 1, "%s", std::string(300, 'w').c_str());
	error_message(_error_warning, nullptr, 0, "no file");
	error_message(_error_warning, "a.cpp", 2, nullptr); // recorded, nothing logged
	// The cut from 300 to 255 letters applies to the message alone, with the prefix added on top.
	// Without a file the whole "Error: ..." prefix is left out.
	EXPECT_EQ(log_after_first_entry(), "Error: Warning in a.cpp, line #1: " + std::string(255, 'w') + "\nno file\n");
	EXPECT_EQ(get_pending_error(), _error_warning);
}

TEST_F(errors_state, ignored_errors_are_logged_but_not_recorded)
{
	set_ignore_errors(true);
	error_message(_error_file_system_read, "src/shapes/detail_maps.cpp", 7, "missing texture");
	// Ignored and none pending: not even a fatal code ends the program.
	error_message(_error_out_of_memory, "src/shapes/detail_maps.cpp", 8, "no room");
	EXPECT_EQ(get_pending_error(), _error_none);
	EXPECT_EQ(handle_error(), 0);
	set_ignore_errors(false);

	// The log names the pending code, and an ignored error never becomes pending, so both lines
	// say "None".
	EXPECT_EQ(log_after_first_entry(),
		"Error: None in src/shapes/detail_maps.cpp, line #7: missing texture\n"
		"Error: None in src/shapes/detail_maps.cpp, line #8: no room\n");

	// handle_error clears the ignore flag along with the code it handles.
	error_message(_error_array_full, "a.cpp", 1, "full");
	set_ignore_errors(true);
	EXPECT_EQ(handle_error(), 1);
	error_message(_error_data_missing, "a.cpp", 2, "missing");
	// This error could not have been recorded if the ignore flag were still set.
	EXPECT_EQ(get_pending_error(), _error_data_missing);
}

TEST_F(errors_state, error_none_is_refused_by_an_assertion)
{
	// The failed assertion is logged and the program goes on, so the pending code can still be
	// read afterwards.
	error_message(_error_none, "a.cpp", 3, "nothing");
	EXPECT_EQ(get_pending_error(), _error_none);
	EXPECT_NE(log_after_first_entry().find("assert: code!=_error_none\n"), std::string::npos);
}

// The texts are looked up by code, so their order must follow the codes. The samples pin a few
// places, and the loop finds null entries.
TEST_F(errors_state, every_code_has_its_text)
{
	EXPECT_STREQ(error_message_strings[_error_none], "None");
	EXPECT_STREQ(error_message_strings[_error_file_system_general], "File system General");
	EXPECT_STREQ(error_message_strings[_error_out_of_bounds], "Array Out of Bounds");
	EXPECT_STREQ(error_message_strings[_error_warning], "Warning");
	EXPECT_EQ(NUMBER_OF_ERROR_MESSAGE_CODES, 19);
	for (const char *text : error_message_strings) EXPECT_NE(text, nullptr);
}

using errors_fatal = errors_state;

// EXPECT_EXIT runs its block in a child, so the exit and the pending error set there don't touch
// this process. The log file is shared, which is why it can be checked afterwards.
TEST_F(errors_fatal, fatal_codes_end_the_program_inside_error_message)
{
	struct
	{
		int16_t code;
		// What is logged for the code. An assertion failure has a form of its own, "halt in"
		// instead of "Error: ... in".
		const char *line;
	} cases[] = {
		{_error_out_of_memory, "Error: Out of Memory in src/world/units.cpp, line #5: couldn't allocate\n"},
		{_error_assertion_failure, "halt in src/world/units.cpp, line #5: couldn't allocate\n"},
		{_error_out_of_sync, "Error: Out of Sync in src/world/units.cpp, line #5: couldn't allocate\n"},
	};
	for (const auto &c : cases)
	{
		// Empties the log, so that each case is compared without the lines of the one before.
		initialize_error_state("Vael II");
		// A fatal error takes over from a pending one; the terminal is told
		// why the program ends, and nothing after it runs.
		const std::string said = std::string(c.line) + "handle_error: exiting with code " + std::to_string(c.code) + "\n";
		// The expected output is matched as a regex, so special characters are escaped: the dot in
		// "units.cpp" must match only a dot. The "^" here and the "$" added below rule out extra
		// output such as "still running".
		std::string pattern = "^";
		for (char character : said) pattern += std::strchr(".[]()*+?{}|^$\\", character) ? std::string("\\") + character : std::string(1, character);
		EXPECT_EXIT(
			{
				error_message(_error_data_missing, "b.cpp", 1, "pending first");
				error_message(c.code, "src/world/units.cpp", 5, "couldn't allocate");
				fprintf(stderr, "still running\n");
			},
			testing::ExitedWithCode(c.code), pattern + "$");
		// The log holds the earlier non-fatal error too, which the terminal was not shown.
		EXPECT_EQ(log_after_first_entry(), std::string("Error: Data Missing in b.cpp, line #1: pending first\n") + c.line +
				"handle_error: exiting with code " + std::to_string(c.code) + "\n");
	}
}

// ---------------------------------------------------------------- the crash handler

// Runs `body` in a child in the test's folder with the crash handler and a
// fresh log, and returns the child's wait status.
template <typename body_proc>
int run_child(body_proc body)
{
	// Output still buffered at the fork would be copied into the child and could be written twice.
	fflush(nullptr);
	pid_t child = fork();
	if (child == 0)
	{
		initialize_crash_handler();
		initialize_error_state("Vael II");
		body();
		// Reached only when `body` returns. _exit skips the exit handlers and buffers inherited
		// from the test program.
		_exit(0);
	}
	int status = 0;
	waitpid(child, &status, 0);
	return status;
}

// Global because the flush callback takes no arguments. It must be set before the fork, so that
// the child gets its value.
std::string crash_marker_path;

void recorder_flush(void)
{
	// Async-signal-safe, as the real recorder's flush must be.
	int file = open(crash_marker_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (file >= 0) close(file);
}

// From the clock the program reads: time() may trail it by a tick (a coarse
// clock), so near a second's edge the two could name different seconds.
std::string local_time_string(void)
{
	// The stamp has fixed width and runs from year to second, so comparing two of them as text
	// compares the times.
	struct timespec precise;
	clock_gettime(CLOCK_REALTIME, &precise);
	time_t now = precise.tv_sec;
	struct tm local;
	localtime_r(&now, &local);
	char text[32];
	strftime(text, sizeof(text), "%Y-%m-%d %H.%M.%S", &local);
	return text;
}

// Being volatile, the limit must be read at each call, so the compiler can't treat the recursion
// as endless and drop it.
volatile int recursion_limit = -1; // never reached

// Adding frame[0] after the inner call returns keeps this from being a tail call. Each level
// therefore holds its own 512 bytes until the stack runs out.
int recurse_forever(int depth)
{
	if (depth == recursion_limit) return 0;
	volatile char frame[512];
	frame[depth % 512] = char(depth);
	return recurse_forever(depth + 1) + frame[0];
}

class errors_crash : public logged_test
{
};

TEST_F(errors_crash, fatal_signals_leave_a_named_crash_log)
{
	crash_marker_path = (folder / "film saved").string();
	// Registered before the fork, so the child inherits it. The marker file then proves that the
	// handler called it.
	register_recording_crash_handler(recorder_flush);

	struct
	{
		int signal_number;
		void (*crash)(void);
	} cases[] = {
		{SIGSEGV,
			[] {
				// A real fault: a write to a page that may not be written.
				void *page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
				*static_cast<volatile char *>(page) = 1;
			}},
		// A stack overflow: the handler still runs, on a stack of its own.
		{SIGSEGV, [] { recurse_forever(0); }},
		{SIGABRT, [] { abort(); }},
		{SIGFPE, [] { raise(SIGFPE); }},
	};
	for (const auto &c : cases)
	{
		// Closes the parent's log before the folder is emptied. Without the emptying, a marker or
		// crash log from the previous case could pass for a new one.
		dispose_error_state();
		for (const auto &name : folder_names(folder)) std::filesystem::remove(folder / name);

		std::string before = local_time_string();
		auto crash = c.crash;
		// The capture redirects the standard output that the child inherits, so the child's text
		// is caught here.
		testing::internal::CaptureStdout();
		int status = run_child([crash] {
			log_message(nullptr, 0, "before the crash");
			crash();
		});
		std::string printed = testing::internal::GetCapturedStdout();
		std::string after = local_time_string();
		std::string description = strsignal(c.signal_number);

		// The handler must end the child by an exit; death by the signal itself would fail here.
		// Only the low eight bits of an exit code are kept, so -1 arrives as 255.
		ASSERT_TRUE(WIFEXITED(status)) << description;
		EXPECT_EQ(WEXITSTATUS(status), 255);
		EXPECT_EQ(printed, description + "\n");
		EXPECT_TRUE(std::filesystem::exists(crash_marker_path));

		std::vector<std::string> names = folder_names(folder);
		std::string crash_log;
		for (const auto &name : names)
			if (name.rfind("vael_crashlog- ", 0) == 0) crash_log = name;
		EXPECT_FALSE(std::filesystem::exists(folder / "vael_log.txt"));
		ASSERT_TRUE(std::regex_match(crash_log, std::regex("vael_crashlog- \\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\.\\d\\d\\.txt")))
			<< crash_log;
		// "vael_crashlog- " is 15 characters long, and the stamp "YYYY-MM-DD hh.mm.ss" takes the
		// next 19.
		std::string stamp = crash_log.substr(15, 19);
		EXPECT_LE(before, stamp);
		EXPECT_LE(stamp, after);

		std::string text = read_file(folder / crash_log);
		size_t signal_line = text.find("before the crash\n" + description + "\n");
		ASSERT_NE(signal_line, std::string::npos) << text;
		// The back trace follows, one frame a line, and reaches this test.
		std::string trace = text.substr(signal_line);
		// Two of the newlines belong to the logged line and the signal's name, so four means at
		// least two frames.
		EXPECT_GE(std::count(trace.begin(), trace.end(), '\n'), 4) << trace;
		EXPECT_NE(trace.find("[0x"), std::string::npos) << trace;
	}
	register_recording_crash_handler(nullptr);
}

const char *fixed_time_string(void)
{
	return "2001-02-03 04.05.06";
}

TEST_F(errors_crash, the_recorder_names_the_crash_log)
{
	// A fixed time lets the whole file name be checked exactly.
	register_recording_time_string(fixed_time_string);
	EXPECT_STREQ(get_recording_time_string(), "2001-02-03 04.05.06");
	dispose_error_state();
	testing::internal::CaptureStdout();
	int status = run_child([] { raise(SIGBUS); });
	EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(strsignal(SIGBUS)) + "\n");
	// Undone here, since other tests expect the real local time.
	register_recording_time_string(nullptr);

	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 255);
	EXPECT_TRUE(std::filesystem::exists(folder / "vael_crashlog- 2001-02-03 04.05.06.txt"));
	EXPECT_FALSE(std::filesystem::exists(folder / "vael_log.txt"));
}

TEST_F(errors_crash, the_default_time_string_is_local_time)
{
	// If the clock reads the same second before and after, the string made in between must show
	// that second too. Otherwise the attempt is repeated.
	for (int attempt = 0; attempt < 3; ++attempt)
	{
		std::string before = local_time_string();
		std::string produced = get_recording_time_string();
		std::string after = local_time_string();
		if (before != after) continue; // a second passed in between
		EXPECT_EQ(produced, before);
		return;
	}
}

TEST_F(errors_crash, an_interrupt_closes_the_log_and_exits_with_minus_one)
{
	dispose_error_state();
	int status = run_child([] {
		log_message(nullptr, 0, "running");
		raise(SIGINT);
		log_message(nullptr, 0, "not reached");
	});
	// The handler exits instead of returning to the body, so "not reached" must be missing from
	// the log. The 255 is again -1 cut to eight bits.
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 255);
	EXPECT_EQ(log_after_first_entry(), "running\n<SIGINT>\nClosing Vael.\n");
}

} // namespace
