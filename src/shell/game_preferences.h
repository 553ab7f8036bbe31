// game_preferences: the player's game preferences record.
//
// Loaded at start (initialize_game_preferences adds one to the run count),
// read directly by many modules and written back at exit.
#pragma once

#include <cstdint>

#include "game.h"

enum : uint32_t
{
	_game_pref_static_main_menu_flag = 0x2,
	_game_pref_status_bar_visible_flag = 0x10,
	_game_pref_control_bar_visible_flag = 0x20,
	DEFAULT_GAME_PREFERENCE_FLAGS = 0x13E
};

struct game_preferences_data
{
	uint32_t flags;
	int16_t difficulty_level;
	uint32_t run_count;
};

game_preferences_data *get_game_preferences(void);
// shell_X fills the slot X of services_shell.h.
void shell_initialize_game_preferences(void);
void shell_write_game_preferences(void);
uint32_t shell_game_preferences_flags(void);
// The first run of the program on this machine (the intro plays).
bool first_run_of_the_program(void);
