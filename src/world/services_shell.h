// services_shell: what the world and the units need of the application
// shell and the in-game interface (console, bars, dialogs of the game).
//
// The shell is built later and registers its procedures with
// register_shell_services; until then (and in the headless runner) console
// lines go to the log and the interface does nothing. Same pattern as
// services_sound.h. Nothing here may feed the lock step.
#pragma once

#include <cstdint>

#include "cseries.h"

struct shell_services
{
	// one console line, already formatted (at most 1024 characters)
	void (*console_line)(bool replace, const char *text);
	void (*set_console_error)(int16_t error);
	// a chat message of a player (-1 none); `private_message` for one team only
	void (*append_chat)(int16_t owner_player_index, const char *text, bool private_message);
	void (*open_unit_trading_dialog)(void);
	// a player's sketch points, in the overhead map's 8-bit coordinates (x, y pairs)
	void (*submit_sketch_points_to_overhead_map)(int16_t player_index, int16_t point_count, const uint8_t *points);
	void (*push_overhead_map_button)(int16_t state);
	void (*erase_sketch_points)(int16_t player_index);
};

void register_shell_services(const shell_services *services);

// Formats at most 1024 characters and adds the line to the console.
void cprintf(bool replace, const char *format, ...) VAEL_PRINTF(2, 3);
void set_console_error(int16_t error);
// Headless: the line goes to the log.
void append_chat(int16_t owner_player_index, const char *text, bool private_message);
// Headless: nothing (no dialog, no overhead map).
void open_unit_trading_dialog(void);
void submit_sketch_points_to_overhead_map(int16_t player_index, int16_t point_count, const uint8_t *points);
void push_overhead_map_button(int16_t state);
void erase_sketch_points(int16_t player_index);
