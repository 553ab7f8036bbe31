// The real player: a one-second test pattern made by ffmpeg plays through
// ffplay on a private X display, and display_cutscene waits for its end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "../foundation/core_test_support.h"
#include "child_process.h"
#include "cutscenes.h"
#include "test_display.h"

namespace {

using cutscene_ffplay_test = logged_test;

// Nothing is loaded in this test, so the callback that cutscene_display runs before a play has no
// work to do.
void no_map_to_release(void) {}

} // namespace

TEST_F(cutscene_ffplay_test, a_one_second_movie_plays_to_its_end)
{
	char path[4096];
	// Both lookups write into the same buffer because only their results matter here; the programs
	// are later run by name.
	if (!find_program_on_path("ffplay", path, sizeof(path)) || !find_program_on_path("ffmpeg", path, sizeof(path)))
		GTEST_SKIP() << "no ffplay or ffmpeg (scripts/deps.txt)";
	std::string error;
	ASSERT_NE(test_display_start(&error), "") << error;
	// ffplay plays sound through SDL, and the child inherits this setting, so the test needs no
	// sound device.
	setenv("SDL_AUDIODRIVER", "dummy", 1);
	std::filesystem::create_directories(folder / "cutscenes");
	const std::string movie = (folder / "cutscenes" / "test.mpg").string();
	const char *make[] = {"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=25", "-c:v", "mpeg1video",
		movie.c_str(), nullptr};
	const child_process_result made = run_child_process(make, nullptr, nullptr);
	ASSERT_TRUE(made.exited && made.status == 0) << "ffmpeg made no movie";

	reset_cutscene_player();
	set_cutscene_map_release(no_map_to_release);
	const auto start = std::chrono::steady_clock::now();
	EXPECT_TRUE(cutscene_display("test"));
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	// The movie lasts one second, so a shorter time would mean the call returned before the player
	// had finished. The upper bound leaves time for start-up and the help probe, yet catches a
	// player that stays open after the last frame.
	EXPECT_GE(seconds, 1.0);
	EXPECT_LE(seconds, 10.0);
	EXPECT_TRUE(get_ffplay_options()->autoexit) << "ffplay's own help names -autoexit";
	set_cutscene_map_release(nullptr);
	reset_cutscene_player();
}
