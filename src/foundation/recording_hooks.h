// recording_hooks: what the foundation needs of the film recorder, which
// lives in a later layer. The recorder registers its crash flush here; until
// it does, the crash hook does nothing and the time string is the local time.
#pragma once

#include <cstddef>

typedef void (*recording_crash_proc)(void);

void register_recording_crash_handler(recording_crash_proc procedure);
// Saves a film being recorded; must be async-signal-tolerant (runs from the
// fatal-signal handler).
void recording_crash_handler(void);

// The local date and time as "%Y-%m-%d %H.%M.%S" into `buffer`.
void get_recording_time_string(char *buffer, size_t size);
