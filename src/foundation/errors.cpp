// errors: the error state, the log file and the crash handler.
//
// Lifetimes: `error_globals` lives for the run. The log is opened once by
// initialize_error_state and closed at exit by dispose_error_state, or by
// the crash handler, which then renames it. A pending code lives from
// error_message to the next handle_error.
//
// Two copies of the program in one folder share one log. The log is opened
// without truncation, for appending, and the copy that gets its exclusive
// lock (flock, held until the log is closed) empties it; a copy that finds
// it locked (a second copy, refused moments later by the single-instance
// lock) only appends its lines after the running copy's. Appending also
// means no copy ever writes into the middle of another's lines.
//
// A log that cannot be created or written is said once on standard error;
// the program goes on without it.
//
// The log is a plain descriptor written with write(2), so every line is on
// disk as soon as it is logged, and so the signal handlers can write to it:
// they use only async-signal-safe calls (write, backtrace_symbols_fd,
// rename, _exit). Everything they need that would otherwise allocate or lock
// (the signal descriptions, the log's full path, the back-trace unwinder) is
// prepared when the handlers are installed or the log is opened.

#include "errors.h"
#include "recording_hooks.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

const char *const error_message_strings[NUMBER_OF_ERROR_MESSAGE_CODES] = {
	"None",
	"Unknown",
	"User Quit or Cancel",
	"File system Read",
	"File system Write",
	"File system Open",
	"File system Create",
	"File system General",
	"Out of Memory",
	"Data Version Mismatch",
	"Data Corrupted",
	"Data Missing",
	"Data Mismatch",
	"Array Full",
	"Fatal Recursion",
	"Array Out of Bounds",
	"Assertion Failure",
	"Out of Sync",
	"Warning",
};
static_assert(sizeof(error_message_strings) / sizeof(error_message_strings[0]) == NUMBER_OF_ERROR_MESSAGE_CODES);

namespace
{

enum
{
	LOG_TEXT_SIZE = 1024, // a log_message text: at most 1023 characters
	ERROR_TEXT_SIZE = 256, // an error_message text: at most 255 characters
	LOG_PATH_SIZE = 1024, // the log's and the crash log's full names
	SIGNAL_DESCRIPTION_SIZE = 64,
	MAXIMUM_BACKTRACE_FRAMES = 64,
	CRASH_STACK_SIZE = 64 * 1024
};

const char LOG_FILE_NAME[] = "vael_log.txt";
const char CRASH_LOG_PREFIX[] = "vael_crashlog- ";
const char CRASH_LOG_SUFFIX[] = ".txt";
const char BUILD_NAME[] = "Build 402";

const int fatal_signals[] = {SIGBUS, SIGSEGV, SIGABRT, SIGTRAP, SIGILL, SIGFPE, SIGSYS, SIGXCPU, SIGXFSZ};
enum { NUMBER_OF_FATAL_SIGNALS = sizeof(fatal_signals) / sizeof(fatal_signals[0]) };

struct error_globals_record
{
	// Run: the error state.
	int16_t code; // pending error, _error_none when none is pending
	int16_t permutation; // -1 while a code is pending, 0 otherwise
	bool recursion_lock; // set while handle_error works
	bool ignore; // while set, error_message records no code

	// Run: the log. The descriptor is read by the signal handlers.
	std::atomic<int> debug_file;
	bool exit_handler_registered;
	std::atomic<bool> write_failure_reported; // a failed write of the log was said on standard error
	char application_name[64]; // names the program in what it says on standard error
	char log_path[LOG_PATH_SIZE]; // full name, so a crash can rename it wherever the program stands
	char log_directory[LOG_PATH_SIZE]; // with its trailing slash, or empty for the working directory

	// Run: prepared for the signal handlers.
	char signal_descriptions[NUMBER_OF_FATAL_SIGNALS][SIGNAL_DESCRIPTION_SIZE];
	std::atomic<bool> crash_running;

	// Run: the text of the last error_message and how many there were, for
	// callers that say what went wrong further up (a refused definition).
	char last_text[ERROR_TEXT_SIZE + 1];
	uint32_t message_count;
};

error_globals_record error_globals = {_error_none, 0, false, false, {-1}, false, {false}, {}, {}, {}, {}, {false}, {}, 0};

bool error_is_fatal(int16_t code)
{
	return code == _error_out_of_memory || code == _error_assertion_failure || code == _error_out_of_sync;
}

// Async-signal-safe; false when the system refused a write (the error is in errno).
bool write_all(int file, const char *text, size_t length)
{
	while (length)
	{
		ssize_t written = write(file, text, length);
		if (written < 0)
		{
			if (errno == EINTR) continue;
			return false;
		}
		if (written == 0)
		{
			errno = ENOSPC;
			return false;
		}
		text += written;
		length -= size_t(written);
	}
	return true;
}

void write_text(int file, const char *text)
{
	if (file >= 0) write_all(file, text, strlen(text));
}

// "<program>: <what> '<log path>'[: <reason>]" on standard error.
// Async-signal-safe when `reason` is null.
void say_log_trouble(const char *what, const char *reason)
{
	const char *name = error_globals.application_name[0] ? error_globals.application_name : "Vael II";
	write_text(STDERR_FILENO, name);
	write_text(STDERR_FILENO, ": ");
	write_text(STDERR_FILENO, what);
	write_text(STDERR_FILENO, " '");
	write_text(STDERR_FILENO, error_globals.log_path);
	write_text(STDERR_FILENO, "'");
	if (reason)
	{
		write_text(STDERR_FILENO, ": ");
		write_text(STDERR_FILENO, reason);
	}
	write_text(STDERR_FILENO, "; going on without it\n");
}

// A line of the log; the first failure (a full disk, a file-size limit) is
// said once, the later ones quietly lost.
void write_log_text(int file, const char *text)
{
	if (file < 0 || write_all(file, text, strlen(text))) return;
	int error = errno;
	if (error_globals.write_failure_reported.exchange(true)) return;
	say_log_trouble("can't write the log", error_globals.crash_running.load() ? nullptr : strerror(error));
}

// Appends `text` to `buffer` of `size` bytes, cutting what does not fit;
// async-signal-safe.
void append_bounded(char *buffer, size_t size, const char *text)
{
	size_t length = strnlen(buffer, size);
	while (*text && length + 1 < size) buffer[length++] = *text++;
	if (length < size) buffer[length] = 0;
}

// A line cut to fit its buffer (an absurdly long source path) still ends.
void end_cut_line(char *entry, size_t size, int length)
{
	if (length >= int(size)) entry[size - 2] = '\n';
}

const char *system_name(void)
{
	static char name[64];
	// Programs that never asked (the tools, the headless runner) run here too.
	if (!sys_info.initialized) initialize_system_info();
	switch (sys_info.type)
	{
	case _system_type_macintosh:
		snprintf(name, sizeof(name), "MacOS %lx (Intel)", (unsigned long)sys_info.better_version);
		return name;
	case _system_type_win95: return "Win95";
	case _system_type_win98: return "Win98";
	case _system_type_winME: return "WinME";
	case _system_type_winNT:
		snprintf(name, sizeof(name), "Modern Windows %f", double(sys_info.version));
		return name;
	case _system_type_linux: return "Linux";
	default: return "Unknown Operating System";
	}
}

void handle_sigint(int)
{
	int file = error_globals.debug_file.load();
	write_text(file, "<SIGINT>\n");
	write_text(file, "Closing Vael.\n");
	_exit(-1);
}

void handle_signal(int signal_number)
{
	// A second fatal signal (another thread, or a fault in here) waits for
	// the first to end the process.
	if (error_globals.crash_running.exchange(true))
	{
		for (;;) pause();
	}

	const char *description = "Unknown signal";
	for (int i = 0; i < NUMBER_OF_FATAL_SIGNALS; ++i)
	{
		if (fatal_signals[i] == signal_number && error_globals.signal_descriptions[i][0])
		{
			description = error_globals.signal_descriptions[i];
		}
	}

	write_text(STDOUT_FILENO, description);
	write_text(STDOUT_FILENO, "\n");

	int file = error_globals.debug_file.load();
	if (file >= 0)
	{
		write_text(file, description);
		write_text(file, "\n");
		void *frames[MAXIMUM_BACKTRACE_FRAMES];
		int frame_count = backtrace(frames, MAXIMUM_BACKTRACE_FRAMES);
		backtrace_symbols_fd(frames, frame_count, file);
	}

	recording_crash_handler();
	log_file_crash_handler();
	_exit(-1);
}

} // namespace

// ---------------------------------------------------------------- the log

void initialize_error_state(const char *application_name)
{
	int previous = error_globals.debug_file.exchange(-1);
	if (previous >= 0) close(previous);

	error_globals.code = _error_none;
	error_globals.permutation = 0;
	error_globals.recursion_lock = false;
	error_globals.ignore = false;

	error_globals.log_directory[0] = 0;
	if (getcwd(error_globals.log_directory, sizeof(error_globals.log_directory) - 1))
	{
		if (strcmp(error_globals.log_directory, "/") != 0) append_bounded(error_globals.log_directory, sizeof(error_globals.log_directory), "/");
	}
	else
	{
		error_globals.log_directory[0] = 0;
	}
	error_globals.log_path[0] = 0;
	append_bounded(error_globals.log_path, sizeof(error_globals.log_path), error_globals.log_directory);
	append_bounded(error_globals.log_path, sizeof(error_globals.log_path), LOG_FILE_NAME);

	if (application_name) strlcpy(error_globals.application_name, application_name, sizeof(error_globals.application_name));
	error_globals.write_failure_reported.store(false);

	// Emptied only by the copy that holds the log's lock; see the top.
	int file = open(error_globals.log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
	if (file < 0)
	{
		say_log_trouble("can't create the log", strerror(errno));
	}
	else if (flock(file, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
	{
		// A file system without locks behaves as a lone copy does.
		if (ftruncate(file, 0) != 0) lseek(file, 0, SEEK_END);
	}
	error_globals.debug_file.store(file);

	if (!error_globals.exit_handler_registered)
	{
		atexit(dispose_error_state);
		error_globals.exit_handler_registered = true;
	}

	char entry[512];
	snprintf(entry, sizeof(entry), "\n%s %s running under %s ----------------------------------------------\n",
		application_name ? application_name : "", BUILD_NAME, system_name());
	write_to_error_file(entry, true);
}

void dispose_error_state(void)
{
	int file = error_globals.debug_file.exchange(-1);
	if (file >= 0) close(file);
}

void write_log_text_signal_safe(const char *text)
{
	if (text) write_log_text(error_globals.debug_file.load(), text);
}

int write_to_error_file(const char *string, bool print_date)
{
	int file = error_globals.debug_file.load();
	if (file < 0) return 0;
	if (print_date)
	{
		time_t now = time(nullptr);
		struct tm local;
		char date[64];
		if (localtime_r(&now, &local))
		{
			snprintf(date, sizeof(date), "%04d-%02d-%02d %02d:%02d:%02d  ", local.tm_year + 1900, local.tm_mon + 1,
				local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
			// One write, so that another copy appending to the log cannot come in between.
			char entry[1024];
			if (string && snprintf(entry, sizeof(entry), "%s%s", date, string) < int(sizeof(entry)))
			{
				write_log_text(file, entry);
				return 1;
			}
			write_log_text(file, date);
		}
	}
	if (string) write_log_text(file, string);
	return 1;
}

void log_message(const char *file, int line, const char *format, ...)
{
	if (!format || error_globals.debug_file.load() < 0) return;

	char text[LOG_TEXT_SIZE];
	va_list arguments;
	va_start(arguments, format);
	vsnprintf(text, sizeof(text), format, arguments);
	va_end(arguments);

	if (file)
	{
		const char *backslash = strrchr(file, '\\');
		const char *name = backslash ? backslash + 1 : file;
		char entry[LOG_TEXT_SIZE + LOG_PATH_SIZE + 32];
		int length = snprintf(entry, sizeof(entry), "%s, line #%d: %s\n", name, line, text);
		end_cut_line(entry, sizeof(entry), length);
		write_to_error_file(entry, false);
	}
	else
	{
		// The text and its line end in one write (see write_to_error_file).
		size_t length = strlen(text);
		char entry[LOG_TEXT_SIZE + 1];
		memcpy(entry, text, length);
		entry[length] = '\n';
		entry[length + 1] = 0;
		write_to_error_file(entry, false);
	}
}

void report_fatal_message(const char *message, bool show_box)
{
	const char *text = message ? message : "";
	char line[LOG_TEXT_SIZE];
	strlcpy(line, text, sizeof(line));
	for (char *c = line; *c; ++c)
	{
		if (*c == '\n' || *c == '\r') *c = ' ';
	}
	size_t length = strlen(line);
	while (length && line[length - 1] == ' ') line[--length] = 0;
	log_message(nullptr, 0, "%s", line);

	fflush(stdout);
	write_text(STDERR_FILENO, text);
	if (!text[0] || text[strlen(text) - 1] != '\n') write_text(STDERR_FILENO, "\n");

	if (show_box) show_message_box_after_printing(text);
}

// ---------------------------------------------------------------- the error state

void error_message(int16_t code, const char *file, int line, const char *format, ...)
{
	vael_assert(code!=_error_none);
	bool fatal = error_is_fatal(code);

	if (code != _error_none && !error_globals.ignore)
	{
		// A fatal error always takes over; another never replaces a pending one.
		if (fatal || error_globals.code == _error_none)
		{
			error_globals.code = code;
			error_globals.permutation = -1;
		}
	}

	if (format)
	{
		char text[ERROR_TEXT_SIZE + 1];
		va_list arguments;
		va_start(arguments, format);
		vsnprintf(text, ERROR_TEXT_SIZE, format, arguments);
		va_end(arguments);
		memcpy(error_globals.last_text, text, sizeof(error_globals.last_text));
		++error_globals.message_count;
		// The text keeps at most 255 characters; its line always ends.
		append_bounded(text, sizeof(text), "\n");

		if (file)
		{
			int16_t pending = error_globals.code;
			const char *pending_name = pending >= 0 && pending < NUMBER_OF_ERROR_MESSAGE_CODES ? error_message_strings[pending] : "Unknown";
			char entry[ERROR_TEXT_SIZE + LOG_PATH_SIZE + 64];
			int length;
			if (pending == _error_assertion_failure)
				length = snprintf(entry, sizeof(entry), "%s in %s, line #%d: %s", "halt", file, line, text);
			else
				length = snprintf(entry, sizeof(entry), "Error: %s in %s, line #%d: %s", pending_name, file, line, text);
			end_cut_line(entry, sizeof(entry), length);
			write_to_error_file(entry, false);
			// The error ends the program: the terminal hears of it too.
			if (error_is_fatal(error_globals.code)) write_text(STDERR_FILENO, entry);
		}
		else
		{
			write_to_error_file(text, false);
			if (error_is_fatal(error_globals.code)) write_text(STDERR_FILENO, text);
		}
	}

	if (fatal) handle_error();
}

const char *get_last_error_text(void)
{
	return error_globals.last_text;
}

uint32_t get_error_message_count(void)
{
	return error_globals.message_count;
}

int handle_error(void)
{
	if (error_globals.code == _error_none || error_globals.recursion_lock) return 0;

	error_globals.recursion_lock = true;
	if (error_is_fatal(error_globals.code))
	{
		int status = error_globals.code;
		log_message(nullptr, 0, "handle_error: exiting with code %d", status);
		char line[64];
		snprintf(line, sizeof(line), "handle_error: exiting with code %d\n", status);
		write_text(STDERR_FILENO, line);
		exit(status);
	}

	error_globals.code = _error_none;
	error_globals.permutation = 0;
	error_globals.ignore = false;
	error_globals.recursion_lock = false;
	return 1;
}

void set_ignore_errors(bool ignore)
{
	error_globals.ignore = ignore;
}

void reset_error_state(void)
{
	error_globals.code = _error_none;
	error_globals.permutation = 0;
	error_globals.ignore = false;
}

int16_t get_pending_error(void)
{
	return error_globals.code;
}

// ---------------------------------------------------------------- the crash handler

void initialize_crash_handler(void)
{
	// What the handlers would otherwise do for the first time inside a
	// signal: read the time zone, find the signal texts, load the unwinder.
	tzset();
	get_recording_time_string();
	for (int i = 0; i < NUMBER_OF_FATAL_SIGNALS; ++i)
	{
		const char *description = strsignal(fatal_signals[i]);
		strlcpy(error_globals.signal_descriptions[i], description ? description : "Unknown signal", SIGNAL_DESCRIPTION_SIZE);
	}
	void *frames[1];
	backtrace(frames, 1);

	// A stack of its own, so that a stack overflow still reaches the handler.
	static void *crash_stack = nullptr;
	if (!crash_stack) crash_stack = new_pointer(CRASH_STACK_SIZE);
	if (crash_stack)
	{
		stack_t stack = {};
		stack.ss_sp = crash_stack;
		stack.ss_size = CRASH_STACK_SIZE;
		sigaltstack(&stack, nullptr);
	}

	struct sigaction action = {};
	sigemptyset(&action.sa_mask);
	action.sa_handler = handle_sigint;
	sigaction(SIGINT, &action, nullptr);

	action.sa_handler = handle_signal;
	action.sa_flags = SA_ONSTACK | SA_RESETHAND;
	for (int signal_number : fatal_signals) sigaction(signal_number, &action, nullptr);
}

bool crash_handler_running(void)
{
	return error_globals.crash_running.load();
}

void log_file_crash_handler(void)
{
	int file = error_globals.debug_file.exchange(-1);
	if (file >= 0) close(file);
	if (!error_globals.log_path[0]) return;

	char crash_path[LOG_PATH_SIZE];
	crash_path[0] = 0;
	append_bounded(crash_path, sizeof(crash_path), error_globals.log_directory);
	append_bounded(crash_path, sizeof(crash_path), CRASH_LOG_PREFIX);
	append_bounded(crash_path, sizeof(crash_path), get_recording_time_string());
	append_bounded(crash_path, sizeof(crash_path), CRASH_LOG_SUFFIX);
	// A failed rename leaves the log under its usual name.
	rename(error_globals.log_path, crash_path);
}
