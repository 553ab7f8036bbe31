// map_action_debug: the map actions' log lines.
//
// Debug lines ("### MA [tag] name:  " and the text) are written only while
// debugging is on (set_map_action_debug_status, the shell's key command) or
// for an action that carries a 'debg' parameter; such an action that is also
// initially active switches debugging on for all. Lines for no action
// ("--- " and the text) appear only while debugging is on. Error lines
// ("XXX MA [tag] name:  ", "xxx " for no action) are always written. A line
// is composed in 256 bytes and cut there; names and map texts reach it only
// as %s arguments, never as formats. Lines go to the log file after its date
// stamp, and to the line observer when one is set (vael-headless
// --map-action-log prints them with their game tick).
#pragma once

#include <cstdint>

#include "cseries.h"

enum
{
	MAP_ACTION_LOG_LINE_SIZE = 256
};

void map_action_debug(int16_t action_index, const char *format, ...) VAEL_PRINTF(2, 3);
void map_action_error(int16_t action_index, const char *format, ...) VAEL_PRINTF(2, 3);
// 0 on, 1 off, 2 toggles; any other value does nothing.
void set_map_action_debug_status(int16_t new_status);
bool map_action_debug_status(void);

// Told every line that is written (debug and error alike), without its line end.
typedef void (*map_action_log_observer)(const char *line, void *user);
void set_map_action_log_observer(map_action_log_observer observer, void *user);
