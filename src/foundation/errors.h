// errors: the one way the system reports trouble.
//
// Every module writes assertions and diagnostics to the log with
// log_message and records errors with error_message; the main loop calls
// handle_error once a pass, which ends the program for the fatal codes
// (8, 16, 17) and clears the others. Assertions never stop the program.
//
// The crash handler writes through a descriptor opened in advance, with
// async-signal-safe calls only, then runs the film recorder's crash hook
// (recording_hooks.h) and renames the log to its crash name.
#pragma once

#include <cstdint>

#include "cseries.h"

enum : int16_t
{
	_error_none = 0,
	_error_unknown,
	_error_user_quit,
	_error_file_system_read,
	_error_file_system_write,
	_error_file_system_open,
	_error_file_system_create,
	_error_file_system_general,
	_error_out_of_memory,
	_error_data_version,
	_error_data_corrupted,
	_error_data_missing,
	_error_data_mismatch,
	_error_array_full,
	_error_fatal_recursion,
	_error_out_of_bounds,
	_error_assertion_failure,
	_error_out_of_sync,
	_error_warning,
	NUMBER_OF_ERROR_MESSAGE_CODES
};

extern const char *const error_message_strings[NUMBER_OF_ERROR_MESSAGE_CODES];

void initialize_error_state(const char *application_name);
void dispose_error_state(void);

void log_message(const char *file, int line, const char *format, ...) VAEL_PRINTF(3, 4);
int write_to_error_file(const char *string, bool print_date);

void error_message(int16_t code, const char *file, int line, const char *format, ...) VAEL_PRINTF(4, 5);
int handle_error(void);
void set_ignore_errors(bool ignore);
void reset_error_state(void);
int16_t get_pending_error(void);
// The text of the last error_message (without its line end) and the count
// of those so far: a caller that sees the count move knows what was said.
const char *get_last_error_text(void);
uint32_t get_error_message_count(void);

// A text that ends the program: written to the log (its lines joined by
// blanks) and to standard error first, then, when `show_box` is set, shown
// in a message box (show_message_box_after_printing), so that it is never
// lost to a box no one can see. The caller exits.
void report_fatal_message(const char *message, bool show_box);

void initialize_crash_handler(void);
void log_file_crash_handler(void);
// True once a fatal signal is being handled: code that may run inside the
// handler uses only async-signal-safe calls then.
bool crash_handler_running(void);
// Appends the text to the log through its descriptor, as it is;
// async-signal-safe (the film recorder's crash flush logs through it).
void write_log_text_signal_safe(const char *text);

// The caller's position, as the error and assertion forms take it. Sources
// are compiled with their paths relative to the root of the tree.
#define VAEL_HERE __FILE__, __LINE__

// The assertion forms: each only logs "<file>, line #<n>: <form>" and goes on.
#define vael_assert(expression) \
	((expression) ? (void)0 : log_message(__FILE__, __LINE__, "assert: %s", #expression))
#define vassert(expression, message) \
	((expression) ? (void)0 : log_message(__FILE__, __LINE__, "vassert: %s - %s", (message), #expression))
#define vwarn(expression, message) \
	((expression) ? (void)0 : log_message(__FILE__, __LINE__, "vwarn: %s - %s", (message), #expression))
#define vpause(message) log_message(__FILE__, __LINE__, "vpause: %s", (message))
#define vhalt() log_message(__FILE__, __LINE__, "halt")
#define vhalt_message(message) log_message(__FILE__, __LINE__, "halt: %s", (message))
