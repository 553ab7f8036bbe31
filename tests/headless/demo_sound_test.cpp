// vael-headless with the sound logged (--sound-log): every demo scenario
// gives the digests it gives silent, and the battle's blows, arrows, hits
// and deaths reach the back end as buffers of their sounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "../foundation/core_test_support.h"
#include "headless_test_support.h"

namespace {

// Buffers queued per sound tag in a sound log.
std::map<std::string, int> buffers_by_sound(const std::string &log)
{
	std::map<std::string, int> counts;
	std::istringstream lines(log);
	for (std::string line; std::getline(lines, line);)
	{
		std::istringstream fields(line);
		std::string time, what, channel, sound;
		fields >> time >> what >> channel >> sound;
		if (what == "buffer") ++counts[sound];
	}
	return counts;
}

class demo_sound : public ::testing::Test
{
protected:
	void SetUp() override
	{
		make_copy_of_game_folder("vael_demo_sound", &folder);
	}

	void TearDown() override
	{
		remove_copy_of_game_folder(folder);
	}

	std::string run(const std::string &orders, int32_t ticks, const std::string &more, int *status, const char *map = "demo skirmish")
	{
		return run_process(std::string(VAEL_BINARY_DIR) + "/tools/vael-headless --game-folder '" + folder.string() + "' --map '" + map +
				"' --digest-every 25 --ticks " + std::to_string(ticks) + " --orders '" + VAEL_SOURCE_DIR +
				"/data/demo/orders/" + orders + "' " + more,
			status);
	}

	std::filesystem::path folder;
};

} // namespace

TEST_F(demo_sound, every_scenario_keeps_its_digests_with_the_sound_logged)
{
	for (const char *orders : {"skirmish walk.txt", "skirmish battle.txt", "skirmish to the end.txt"})
	{
		int silent_status = -1, logged_status = -1;
		const std::string silent = run(orders, 3000, "", &silent_status);
		const std::filesystem::path log = folder / "sound log.txt";
		const std::string logged = run(orders, 3000, "--sound-log '" + log.string() + "'", &logged_status);
		ASSERT_EQ(silent_status, 0) << orders << "\n" << silent;
		ASSERT_EQ(logged_status, 0) << orders << "\n" << logged;
		EXPECT_EQ(logged, silent) << orders;
		EXPECT_NE(silent.find("digest="), std::string::npos) << orders;
	}
}

TEST_F(demo_sound, the_battle_is_heard)
{
	int status = -1;
	const std::filesystem::path log = folder / "battle sounds.txt";
	const std::string output = run("skirmish to the end.txt", 20000, "--sound-log '" + log.string() + "'", &status);
	ASSERT_EQ(status, 0) << output;
	const std::string text = read_file(log);
	const std::map<std::string, int> buffers = buffers_by_sound(text);
	for (const char *sound : {"swng", "hitf", "dthc", "bows", "athk", "vict"})
	{
		EXPECT_GT(buffers.count(sound) ? buffers.at(sound) : 0, 0) << sound << "\n" << text;
	}
	// Each line names its local tick, what was asked, the channel, and for a
	// buffer the sound, its samples and the volume and pitch it plays at.
	EXPECT_NE(text.find(" buffer 0 "), std::string::npos);
	EXPECT_NE(text.find(" free 0\n"), std::string::npos);
	EXPECT_NE(text.find(" samples="), std::string::npos);
}

TEST_F(demo_sound, the_raiders_drums_are_silent_until_the_level_script_fades_them_up)
{
	int status = -1;
	const std::filesystem::path log = folder / "level sounds.txt";
	const std::string output = run("level to the end.txt", 600, "--sound-log '" + log.string() + "'", &status, "demo level");
	ASSERT_EQ(status, 0) << output;
	// The camera flies over the camp from the start, the drums' marker is
	// invisible, and the script's 'ambi' waits 300 ticks.
	std::istringstream lines(read_file(log));
	int32_t first_drum = -1;
	for (std::string line; std::getline(lines, line);)
	{
		std::istringstream fields(line);
		int32_t time = 0;
		std::string what, channel, sound;
		fields >> time >> what >> channel >> sound;
		if (what == "buffer" && sound == "drum")
		{
			first_drum = time;
			break;
		}
	}
	EXPECT_GE(first_drum, 300) << read_file(log);
}
