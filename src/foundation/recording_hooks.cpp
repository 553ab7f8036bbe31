// recording_hooks: the film recorder's crash flush and time string, reached
// through procedures the recorder registers (run-long state, set at start-up).
//
// The default time string is formatted without the C library's time-zone
// code when it runs inside the fatal-signal handler: there it adds the
// offset from universal time that the last ordinary call found (the crash
// handler makes one such call when it is installed), since localtime_r may
// take locks and read files.

#include "recording_hooks.h"
#include "errors.h"

#include <atomic>
#include <cstdint>
#include <ctime>

namespace
{

struct recording_hooks_globals_record
{
	std::atomic<recording_crash_proc> crash_procedure;
	std::atomic<recording_time_string_proc> time_string_procedure;
	// Seconds east of universal time, as the last ordinary call found them.
	std::atomic<long> utc_offset;
	char time_string[RECORDING_TIME_STRING_SIZE];
};

recording_hooks_globals_record recording_hooks_globals = {{nullptr}, {nullptr}, {0}, {}};

void put_digits(char *&out, long value, int digits)
{
	for (int i = digits - 1; i >= 0; --i)
	{
		out[i] = char('0' + value % 10);
		value /= 10;
	}
	out += digits;
}

// "%Y-%m-%d %H.%M.%S" from seconds since the epoch, local time already
// applied; only arithmetic, so it may run in a signal handler.
void format_time_string(char *buffer, int64_t seconds)
{
	int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
	int64_t second_of_day = seconds - days * 86400;

	// Civil date from the day count (proleptic Gregorian calendar).
	int64_t z = days + 719468;
	int64_t era = (z >= 0 ? z : z - 146096) / 146097;
	int64_t day_of_era = z - era * 146097;
	int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
	int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
	int64_t month_index = (5 * day_of_year + 2) / 153;
	int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
	int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
	int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
	if (year < 0) year = 0;
	if (year > 9999) year = 9999;

	char *out = buffer;
	put_digits(out, long(year), 4);
	*out++ = '-';
	put_digits(out, long(month), 2);
	*out++ = '-';
	put_digits(out, long(day), 2);
	*out++ = ' ';
	put_digits(out, long(second_of_day / 3600), 2);
	*out++ = '.';
	put_digits(out, long(second_of_day / 60 % 60), 2);
	*out++ = '.';
	put_digits(out, long(second_of_day % 60), 2);
	*out = 0;
}

const char *default_recording_time_string(void)
{
	struct timespec now;
	clock_gettime(CLOCK_REALTIME, &now);
	if (!crash_handler_running())
	{
		time_t seconds = now.tv_sec;
		struct tm local;
		if (localtime_r(&seconds, &local)) recording_hooks_globals.utc_offset.store(local.tm_gmtoff);
	}
	format_time_string(recording_hooks_globals.time_string, int64_t(now.tv_sec) + recording_hooks_globals.utc_offset.load());
	return recording_hooks_globals.time_string;
}

} // namespace

void register_recording_crash_handler(recording_crash_proc procedure)
{
	recording_hooks_globals.crash_procedure.store(procedure);
}

void register_recording_time_string(recording_time_string_proc procedure)
{
	recording_hooks_globals.time_string_procedure.store(procedure);
}

void recording_crash_handler(void)
{
	recording_crash_proc procedure = recording_hooks_globals.crash_procedure.load();
	if (procedure) procedure();
}

const char *get_recording_time_string(void)
{
	recording_time_string_proc procedure = recording_hooks_globals.time_string_procedure.load();
	const char *result = procedure ? procedure() : nullptr;
	return result ? result : default_recording_time_string();
}
