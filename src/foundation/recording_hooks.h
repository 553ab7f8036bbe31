// recording_hooks: what the foundation needs of the film recorder, which
// lives in a later layer. The recorder registers its procedures here; until
// it does (or after it registers none), the crash hook does nothing and the
// time string is the local time.
//
// Both procedures are called from the fatal-signal handler, so whatever the
// recorder registers must tolerate running there.
#pragma once

// Saves a film being recorded.
typedef void (*recording_crash_proc)(void);
// The local date and time as "%Y-%m-%d %H.%M.%S" in a buffer of at least
// RECORDING_TIME_STRING_SIZE bytes that the next call may overwrite.
typedef const char *(*recording_time_string_proc)(void);

enum { RECORDING_TIME_STRING_SIZE = 32 };

// A null procedure restores the default.
void register_recording_crash_handler(recording_crash_proc procedure);
void register_recording_time_string(recording_time_string_proc procedure);

void recording_crash_handler(void);
const char *get_recording_time_string(void);
