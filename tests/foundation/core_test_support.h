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

#include <cstdlib>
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
