// Runs the real program as a separate process from a copy in a fresh folder,
// with the working directory elsewhere, the way a player starts it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "game_copy_test_support.h"
#include "program_driver.h"

namespace
{

struct process_result
{
	int status; // wait status
	std::string output; // standard output
};

// Runs `program` with `arguments` from the folder `working_directory`.
process_result run_program(const std::filesystem::path &program, const std::vector<std::string> &arguments,
	const std::filesystem::path &working_directory)
{
	std::vector<char *> vector;
	vector.push_back(const_cast<char *>(program.c_str()));
	for (const auto &argument : arguments) vector.push_back(const_cast<char *>(argument.c_str()));
	vector.push_back(nullptr);

	int pipe_ends[2];
	EXPECT_EQ(pipe(pipe_ends), 0);
	fflush(nullptr);
	pid_t child = fork();
	if (child == 0)
	{
		dup2(pipe_ends[1], STDOUT_FILENO);
		close(pipe_ends[0]);
		close(pipe_ends[1]);
		if (chdir(working_directory.c_str()) != 0) _exit(120);
		execv(program.c_str(), vector.data());
		_exit(121);
	}
	close(pipe_ends[1]);
	// The window it opens is closed with Escape; the little it prints fits the pipe meanwhile.
	process_result result = {wait_pressing_escape(child), {}};
	char buffer[4096];
	ssize_t length;
	while ((length = read(pipe_ends[0], buffer, sizeof(buffer))) > 0) result.output.append(buffer, size_t(length));
	close(pipe_ends[0]);
	return result;
}

class vael_process : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// A plain run opens the demo data: the foundation files and the required files.
		game_folder = make_game_copy("vael_game_");
		ASSERT_FALSE(game_folder.empty());
		std::filesystem::create_directory(game_folder / "elsewhere");
		program = game_folder / "game" / "vael";
		ASSERT_NE(start_program_display(), "");
	}
	void TearDown() override { std::filesystem::remove_all(game_folder); }

	std::filesystem::path game_folder;
	std::filesystem::path program;
};

TEST_F(vael_process, version_prints_its_line_and_touches_nothing)
{
	process_result result = run_program(program, {"--version"}, game_folder / "elsewhere");
	ASSERT_TRUE(WIFEXITED(result.status));
	EXPECT_EQ(WEXITSTATUS(result.status), 0);
	EXPECT_EQ(result.output, "Vael II v1.8-DEV - Build 402\n");
	EXPECT_FALSE(std::filesystem::exists(game_folder / "game" / "vael_log.txt"));
	EXPECT_TRUE(std::filesystem::is_empty(game_folder / "elsewhere"));
}

TEST_F(vael_process, a_plain_run_logs_in_its_own_folder_and_closes_on_escape)
{
	process_result result = run_program(program, {}, game_folder / "elsewhere");
	ASSERT_TRUE(WIFEXITED(result.status));
	EXPECT_EQ(WEXITSTATUS(result.status), 0);
	EXPECT_TRUE(std::filesystem::is_empty(game_folder / "elsewhere"));

	std::string log = read_file(game_folder / "game" / "vael_log.txt");
	std::regex start("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  \nVael II Build 402 running under Linux -{46}\n[^]*");
	EXPECT_TRUE(std::regex_match(log, start)) << log;
	// The display's OpenGL device is found by its probe window, opened before any screen is active.
	EXPECT_TRUE(std::regex_search(log, std::regex("Scanning for OpenGL devices\\.\\.\\.\n[^\n]*\tFound 1 to use\n"))) << log;
	const std::string closing = "Closing Vael.\n";
	ASSERT_GE(log.size(), closing.size());
	EXPECT_EQ(log.substr(log.size() - closing.size()), closing) << log;
}

} // namespace
