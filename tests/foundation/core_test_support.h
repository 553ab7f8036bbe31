// Shared by every foundation test that touches files: a fixture that runs
// each test in a fresh folder with its own log, and small file helpers. The
// tag fixtures derive from it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "errors.h"

inline std::string read_file(const std::filesystem::path &path)
{
	std::ifstream stream(path, std::ios::binary);
	std::stringstream content;
	content << stream.rdbuf();
	return content.str();
}

// Writes `bytes` as the whole file, making its folders first.
inline void write_file(const std::filesystem::path &path, const std::string &bytes)
{
	if (!path.parent_path().empty()) std::filesystem::create_directories(path.parent_path());
	std::ofstream stream(path, std::ios::binary | std::ios::trunc);
	stream.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::vector<std::string> folder_names(const std::filesystem::path &folder)
{
	std::vector<std::string> names;
	for (const auto &entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
	return names;
}

// Runs `step` in a child process that may not write files past `limit`
// bytes (such a write fails, as on a full disk, instead of raising a signal)
// and answers the step's result (0 to 255) as the child's exit status, or -1
// when the child did not exit by itself. The child leaves with _exit, so
// nothing of the parent's is flushed or closed twice.
template <typename step_proc>
int run_with_file_size_limit(rlim_t limit, step_proc step)
{
	fflush(nullptr);
	const pid_t child = fork();
	if (child == 0)
	{
		signal(SIGXFSZ, SIG_IGN);
		const struct rlimit sizes = {limit, limit};
		_exit(setrlimit(RLIMIT_FSIZE, &sizes) == 0 ? int(step()) & 0xff : 254);
	}
	int status = 0;
	if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
	return WEXITSTATUS(status);
}

// Each test runs in a temporary folder with a freshly opened log.
class logged_test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		original_directory = std::filesystem::current_path();
		std::string pattern = (std::filesystem::temp_directory_path() / "vael_test_XXXXXX").string();
		ASSERT_NE(mkdtemp(pattern.data()), nullptr);
		folder = pattern;
		std::filesystem::current_path(folder);
		initialize_system_info();
		initialize_error_state("Vael II");
		reset_error_state();
	}

	void TearDown() override
	{
		reset_error_state();
		dispose_error_state();
		std::filesystem::current_path(original_directory);
		std::error_code ignored;
		std::filesystem::remove_all(folder, ignored);
	}

	std::string log_text() const { return read_file(folder / "vael_log.txt"); }

	// The log without its first entry (the date line and the title line).
	std::string log_after_first_entry() const
	{
		std::string text = log_text();
		size_t first = text.find('\n');
		size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
		return second == std::string::npos ? std::string() : text.substr(second + 1);
	}

	std::filesystem::path original_directory;
	std::filesystem::path folder;
};
