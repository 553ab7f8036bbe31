// Shared by the tag-format tests: a fresh folder per test with its own log,
// file references to absolute paths, and tags built in memory.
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
#include "files.h"
#include "tag_file_format.h"

inline std::string tag_format_read_file(const std::filesystem::path &path)
{
	std::ifstream stream(path, std::ios::binary);
	std::stringstream content;
	content << stream.rdbuf();
	return content.str();
}

inline void tag_format_write_file(const std::filesystem::path &path, const std::string &bytes)
{
	std::ofstream stream(path, std::ios::binary | std::ios::trunc);
	stream.write(bytes.data(), std::streamsize(bytes.size()));
}

inline file_reference absolute_reference(const std::filesystem::path &path)
{
	file_reference reference;
	file_reference_create(&reference, _file_reference_absolute);
	file_reference_add_directory(&reference, path.parent_path().c_str());
	file_reference_set_name(&reference, path.filename().c_str());
	return reference;
}

// The four characters exactly as written, most significant first.
inline tag four_cc(const char *text)
{
	return make_tag(text[0], text[1], text[2], text[3]);
}

// One tag to write: its header and its data.
struct memory_tag
{
	tag_header header;
	std::string data;
	std::string printed_name; // empty: none
};

inline memory_tag make_memory_tag(const char *group, const char *subgroup, const char *name, std::string data)
{
	memory_tag tag = {};
	tag.header.group_tag = four_cc(group);
	tag.header.subgroup_tag = four_cc(subgroup);
	strncpy(tag.header.name, name, TAG_NAME_LENGTH);
	tag.header.size = int32_t(data.size());
	tag.header.version = 1;
	tag.header.owner_index = -1;
	tag.header.signature = TAG_HEADER_SIGNATURE;
	tag.data = std::move(data);
	return tag;
}

inline monolithic_file_tag_source memory_tag_source(std::vector<memory_tag> *tags)
{
	monolithic_file_tag_source source = {};
	source.context = tags;
	source.get_header = [](void *context, int32_t n, tag_header *header) {
		*header = (*static_cast<std::vector<memory_tag> *>(context))[size_t(n)].header;
		return true;
	};
	source.read_data = [](void *context, int32_t n, int32_t offset, int32_t size, void *buffer) {
		const std::string &data = (*static_cast<std::vector<memory_tag> *>(context))[size_t(n)].data;
		if (offset < 0 || size < 0 || size_t(offset) + size_t(size) > data.size()) return false;
		memcpy(buffer, data.data() + offset, size_t(size));
		return true;
	};
	source.get_printed_name = [](void *context, int32_t n, char printed_name[ENTRY_POINT_NAME_LENGTH + 1]) {
		const std::string &text = (*static_cast<std::vector<memory_tag> *>(context))[size_t(n)].printed_name;
		if (text.empty()) return false;
		strncpy(printed_name, text.c_str(), ENTRY_POINT_NAME_LENGTH);
		return true;
	};
	return source;
}

// Each test runs in a temporary folder with a freshly opened log.
class tag_format_test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		original_directory = std::filesystem::current_path();
		std::string pattern = (std::filesystem::temp_directory_path() / "vael_tag_format_XXXXXX").string();
		ASSERT_NE(mkdtemp(pattern.data()), nullptr);
		folder = pattern;
		std::filesystem::current_path(folder);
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

	std::string log_text() const { return tag_format_read_file(folder / "vael_log.txt"); }

	std::filesystem::path original_directory;
	std::filesystem::path folder;
};
