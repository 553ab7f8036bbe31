// game_preferences: the record's defaults and the run count.
#include "game_preferences.h"

namespace
{

game_preferences_data game_preferences = {DEFAULT_GAME_PREFERENCE_FLAGS, 2, 0};

} // namespace

game_preferences_data *get_game_preferences(void)
{
	return &game_preferences;
}

void shell_initialize_game_preferences(void)
{
	game_preferences.flags |= _game_pref_static_main_menu_flag;
	game_preferences.run_count += 1;
}

void shell_write_game_preferences(void) {}

uint32_t shell_game_preferences_flags(void)
{
	return game_preferences.flags;
}

bool first_run_of_the_program(void)
{
	return game_preferences.run_count == 1;
}
