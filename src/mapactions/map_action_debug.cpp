// map_action_debug: composing and writing the map actions' log lines.
#include "map_action_debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "errors.h"
#include "services_shell.h"

#include "map_action_parameters.h"
#include "map_actions.h"

#include "lockstep.h"

namespace {

// Builds each map action message as one text line and hands it to the line observer, if set, and
// then to the error file. Both printf-style entry points format into a local buffer through
// compose and finish in write_line. The debug one first decides whether the line is wanted, from
// the flag in map_action_globals or from the action itself.
struct map_action_log_data
{
	map_action_log_observer observer;
	void *user;
};

map_action_log_data map_action_log = {};

void write_line(char *line)
{
	const size_t length = strlen(line);
	// Called before the line end is added and with the caller's stack buffer, so an observer that
	// keeps the text must copy it.
	if (map_action_log.observer) map_action_log.observer(line, map_action_log.user);
	// The line end fits: the line was composed in one byte less.
	line[length] = '\n';
	line[length + 1] = 0;
	write_to_error_file(line, true);
}

// Prefix and message into one line of at most 255 bytes.
void compose(char *line, int16_t action_index, const char *action_prefix, const char *plain_prefix, const char *format, va_list arguments)
{
	const size_t room = MAP_ACTION_LOG_LINE_SIZE - 1;
	int used;
	if (action_index != NONE) used = snprintf(line, room, action_prefix, tag_to_string(get_map_action_tag(action_index)), get_map_action_name(action_index));
	else used = snprintf(line, room, "%s", plain_prefix);
	if (used < 0) used = 0;
	// snprintf returns the length the prefix wanted, not what fitted, so after a cut prefix the
	// message is skipped. A 20-character prefix leaves 235 bytes: 234 characters and the
	// terminator.
	if (size_t(used) < room - 1) vsnprintf(line + used, room - size_t(used), format, arguments);
}

bool action_has_debug_parameter(int16_t action_index)
{
	return get_map_action(action_index) && get_map_action_parameter(nullptr, action_index, _return_empty_arrays_flag, _field_name_debug, NONE);
}

} // namespace

void map_action_debug(int16_t action_index, const char *format, ...)
{
	map_action_global_data *globals = map_action_globals;
	if (!globals) return;
	if (!globals->debug)
	{
		if (action_index == NONE || !action_has_debug_parameter(action_index)) return;
		// The flag stays set after this line, so later messages of other actions pass the check
		// above too.
		if (get_map_action(action_index)->flags & _map_action_initially_active_flag) globals->debug = true;
	}
	char line[MAP_ACTION_LOG_LINE_SIZE + 1];
	va_list arguments;
	va_start(arguments, format);
	compose(line, action_index, "### MA [%s] %s:  ", "--- ", format, arguments);
	va_end(arguments);
	write_line(line);
}

void map_action_error(int16_t action_index, const char *format, ...)
{
	char line[MAP_ACTION_LOG_LINE_SIZE + 1];
	va_list arguments;
	va_start(arguments, format);
	// An index without an action becomes NONE, so compose does not ask for the tag or name of a
	// missing action.
	compose(line, get_map_action(action_index) ? action_index : int16_t(NONE), "XXX MA [%s] %s:  ", "xxx ", format, arguments);
	va_end(arguments);
	write_line(line);
}

void set_map_action_debug_status(int16_t new_status)
{
	map_action_global_data *globals = map_action_globals;
	if (!globals) return;
	if (new_status == 2) new_status = globals->debug ? 1 : 0;
	if (new_status == 0)
	{
		// Set before the message, because a line for NONE is dropped while the flag is off;
		// switching off clears it after the message for the same reason.
		globals->debug = true;
		map_action_debug(NONE, "map action debugging on");
		cprintf(false, "%s", "map action debugging on");
	}
	else if (new_status == 1)
	{
		map_action_debug(NONE, "map action debugging off");
		cprintf(false, "%s", "map action debugging off");
		globals->debug = false;
	}
}

bool map_action_debug_status(void)
{
	return map_action_globals && map_action_globals->debug;
}

void set_map_action_log_observer(map_action_log_observer observer, void *user)
{
	map_action_log.observer = observer;
	map_action_log.user = user;
}
