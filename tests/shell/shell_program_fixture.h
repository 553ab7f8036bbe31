// The shell as the program runs it, headless: a copy of the game folder as
// the working directory, every subsystem registered as main() does, the
// fake window system, and start-up run once for the test program.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../world/game_folder_test_support.h"
#include "dialogs.h"
#include "fake_window_system.h"
#include "game_preferences.h"
#include "life_cycle.h"
#include "new_game.h"
#include "render_registration.h"
#include "shell_input.h"
#include "shell_main.h"
#include "shell_registration.h"
#include "units_registration.h"

// Call from SetUpTestSuite; `before_start` may register more slots (after
// the subsystems', before start-up). The program starts once a process, as
// the game does: the suites after the first (a derived fixture, or the whole
// test program run at once) find it running. A second start-up would rebuild
// the tag files' plugin table under the menu, which scans the plugins on its
// first entry only.
template <typename registration>
void start_shell_program(const char *folder_name, registration before_start)
{
	static bool started = false;
	if (started) return;
	started = true;
	std::filesystem::path root;
	enter_copy_of_game_folder(folder_name, &root);
	if (::testing::Test::HasFatalFailure()) return;
	register_units_with_world();
	register_render_with_world();
	register_dialogs_with_world();
	register_shell_with_world();
	register_fake_window_system();
	before_start();
	ASSERT_EQ(initialize_vael(), 0);
	// Without network play the menu would warn in a modal dialog no input reaches.
	get_game_preferences()->flags &= ~uint32_t(_game_pref_warn_on_network_failure_flag);
}

inline void start_shell_program(const char *folder_name)
{
	start_shell_program(folder_name, [] {});
}

// Frames of one tick each: the sampling task's record, then a pass of the main loop.
inline void run_shell_frames(int count)
{
	set_keyboard_queue_task_state(true);
	for (int i = 0; i < count; ++i)
	{
		keyboard_queue_task_proc();
		shell_update_everything();
	}
	set_keyboard_queue_task_state(false);
}

// The shell's next game, cleared first: a local game on `map` for two local players.
inline new_game_data *set_up_local_shell_game(tag map)
{
	new_game_data *data = get_shell_new_game_data();
	memset(data, 0, sizeof(*data));
	get_default_new_game_data(data, _game_type_local, map);
	new_game_add_two_local_players(data);
	return data;
}

// The program's log so far (in the working directory).
inline std::string log_text(void)
{
	std::ifstream stream("vael_log.txt");
	std::stringstream text;
	text << stream.rdbuf();
	return text.str();
}
