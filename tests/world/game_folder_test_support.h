// For the tests that play maps as the game does (through the life cycle or
// the headless runner): a fresh copy of the build's game folder, and the two
// players of a local game.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "new_game.h"

namespace game_folder_test {

inline std::filesystem::path folder; // for the test program

// The tag files' exit handlers still work in the folder, so it goes at exit,
// after them (atexit runs the handlers registered first last).
// VAEL_KEEP_TEST_FOLDER keeps it for a look.
inline void remove_folder(void)
{
	if (getenv("VAEL_KEEP_TEST_FOLDER")) return;
	std::error_code ignored;
	std::filesystem::remove_all(folder, ignored);
}

} // namespace game_folder_test

// Makes <temporary>/<name>_XXXXXX holding the build's tags and plugins; its
// path in `folder`.
inline void make_copy_of_game_folder(const char *name, std::filesystem::path *folder)
{
	std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "_XXXXXX")).string();
	ASSERT_NE(mkdtemp(pattern.data()), nullptr);
	*folder = pattern;
	const std::filesystem::path source = VAEL_GAME_DIR;
	for (const char *data : {"tags", "plugins"})
		std::filesystem::copy(source / data, *folder / data, std::filesystem::copy_options::recursive);
}

// Leaves a copy that a run worked in, then removes it.
inline void remove_copy_of_game_folder(const std::filesystem::path &folder)
{
	std::error_code ignored;
	std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
	std::filesystem::remove_all(folder, ignored);
}

// A copy of the game folder (removed at exit) as the working directory, for
// the whole test program: called once, before the tag files start.
inline void enter_copy_of_game_folder(const char *name, std::filesystem::path *folder)
{
	make_copy_of_game_folder(name, folder);
	if (::testing::Test::HasFatalFailure()) return;
	game_folder_test::folder = *folder;
	atexit(game_folder_test::remove_folder);
	ASSERT_EQ(chdir(folder->c_str()), 0);
}
