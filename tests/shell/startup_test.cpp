// The start-up's ways out, each from a fresh copy of the game folder run as a
// real process: a clean run, a missing foundation file, a second instance and
// missing required files. Message boxes go to a stand-in "zenity" first on
// PATH that records its arguments.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "game_copy_test_support.h"

namespace {

const char FOUNDATION_MESSAGE[] = "Could not find all the foundation files.\nInsert your CD or do a full install.\n";
const char EXCLUSIVE_MESSAGE[] = "Cannot set exclusive mode.\nVael II is already running, or the Vael directory is marked read-only.\n";

class startup_fixture : public ::testing::Test
{
protected:
	void SetUp() override
	{
		root = make_game_copy("vael_startup_");
		ASSERT_FALSE(root.empty());
		game = root / "game";

		// The stand-in message box writes each argument followed by a zero byte.
		std::filesystem::create_directories(root / "bin");
		std::ofstream script(root / "bin" / "zenity");
		script << "#!/bin/sh\nprintf '%s\\0' \"$@\" >> '" << (root / "zenity_calls").string() << "'\nexit 0\n";
		script.close();
		std::filesystem::permissions(root / "bin" / "zenity", std::filesystem::perms::owner_all);
	}

	void TearDown() override
	{
		std::error_code ignored;
		std::filesystem::remove_all(root, ignored);
	}

	// Runs the copy from another working directory; the exit status, or -1
	// when it did not exit.
	int run(void)
	{
		std::string path = (root / "bin").string() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
		fflush(nullptr);
		pid_t child = fork();
		if (child == 0)
		{
			setenv("PATH", path.c_str(), 1);
			if (chdir(root.c_str()) != 0) _exit(120);
			int null = open("/dev/null", O_WRONLY);
			dup2(null, STDOUT_FILENO);
			execl((game / "vael").c_str(), "vael", static_cast<char *>(nullptr));
			_exit(121);
		}
		int status = 0;
		waitpid(child, &status, 0);
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	// The arguments of every message box shown, in order.
	std::vector<std::string> message_box_arguments(void) const
	{
		std::vector<std::string> arguments;
		std::string text = read_file(root / "zenity_calls");
		size_t start = 0;
		for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) arguments.push_back(text.substr(start, end - start));
		return arguments;
	}

	std::string log_text(void) const { return read_file(game / "vael_log.txt"); }

	std::filesystem::path root;
	std::filesystem::path game;
};

TEST_F(startup_fixture, clean_start_opens_the_demo_data_and_closes)
{
	EXPECT_EQ(run(), 0);
	EXPECT_NE(log_text().find("Closing Vael."), std::string::npos);
	EXPECT_TRUE(message_box_arguments().empty());
	// The lock file lived only while the program ran.
	EXPECT_TRUE(std::filesystem::is_directory(game / "local"));
	EXPECT_FALSE(std::filesystem::exists(game / "local" / "vael2"));
	// And again: nothing of the first run stands in the way.
	EXPECT_EQ(run(), 0);
}

TEST_F(startup_fixture, missing_foundation_file_shows_its_box_and_exits)
{
	std::filesystem::remove(game / "tags" / "international large install");
	EXPECT_EQ(run(), 255);
	EXPECT_EQ(message_box_arguments(), (std::vector<std::string>{"--error", "--text", FOUNDATION_MESSAGE}));
	EXPECT_NE(log_text().find("Could not find all the foundation files. Insert your CD or do a full install.\n"), std::string::npos);
	EXPECT_EQ(log_text().find("Closing Vael."), std::string::npos);
}

TEST_F(startup_fixture, foundation_file_on_the_data_volume_is_enough)
{
	std::filesystem::create_directories(game / "vael2" / "tags");
	std::filesystem::rename(game / "tags" / "medium install", game / "vael2" / "tags" / "medium install");
	EXPECT_EQ(run(), 0);
	EXPECT_TRUE(message_box_arguments().empty());
}

TEST_F(startup_fixture, second_instance_is_refused)
{
	// Another process holds the lock the way a running copy does.
	std::filesystem::create_directories(game / "local");
	int descriptor = open((game / "local" / "vael2").c_str(), O_CREAT | O_RDWR, 0666);
	ASSERT_GE(descriptor, 0);
	ASSERT_EQ(flock(descriptor, LOCK_EX | LOCK_NB), 0);

	EXPECT_EQ(run(), 255);
	close(descriptor);
	EXPECT_EQ(message_box_arguments(), (std::vector<std::string>{"--error", "--text", EXCLUSIVE_MESSAGE}));
	EXPECT_NE(log_text().find("Cannot set exclusive mode. Vael II is already running, or the Vael directory is marked read-only.\n"),
		std::string::npos);
	// The lock file of the other holder is left alone.
	EXPECT_TRUE(std::filesystem::exists(game / "local" / "vael2"));
}

TEST_F(startup_fixture, missing_or_renamed_required_file_quits)
{
	struct case_data
	{
		const char *what;
		void (*spoil)(const std::filesystem::path &plugins);
	};
	const case_data cases[] = {
		{"a patch removed", [](const std::filesystem::path &plugins) { std::filesystem::remove(plugins / "Vael Patch 3"); }},
		{"the plugin renamed in other letter case",
			[](const std::filesystem::path &plugins) { std::filesystem::rename(plugins / "Vael Demo Plugin", plugins / "vael demo plugin"); }},
		{"a patch of other data", [](const std::filesystem::path &plugins) {
			 std::string bytes = read_file(plugins / "Vael Patch 4");
			 bytes[107] ^= 1; // the data checksum in the header: the file still opens but is not the one required
			 std::ofstream(plugins / "Vael Patch 4", std::ios::binary | std::ios::trunc) << bytes;
		 }},
	};
	for (const case_data &entry : cases)
	{
		std::filesystem::remove_all(game / "plugins");
		std::filesystem::copy(std::filesystem::path(VAEL_GAME_DIR) / "plugins", game / "plugins");
		entry.spoil(game / "plugins");
		EXPECT_EQ(run(), 255) << entry.what;
		EXPECT_NE(log_text().find("Could not find all of the required patch files; quitting.\n"), std::string::npos) << entry.what;
		EXPECT_EQ(log_text().find("Closing Vael."), std::string::npos) << entry.what;
	}
	EXPECT_TRUE(message_box_arguments().empty());
}

} // namespace
