// Shared by the core tests: a fixture that runs each test in a fresh folder
// with its own log, and small file helpers.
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
		std::string pattern = (std::filesystem::temp_directory_path() / "vael_core_XXXXXX").string();
		ASSERT_NE(mkdtemp(pattern.data()), nullptr);
		folder = pattern;
		std::filesystem::current_path(folder);
		initialize_system_info();
		initialize_error_state("Vael II");
		reset_error_state();
	}

	void TearDown() override
	{
		dispose_error_state();
		std::filesystem::current_path(original_directory);
		std::filesystem::remove_all(folder);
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
