// Shared by the definition, string-list and preference tests: each test runs
// in a fresh program folder with its own log, five foundation files (the
// first may hold tags) and the tag-file system opened on them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <cstdlib>
#include <unistd.h>

#include "cseries.h"
#include "errors.h"
#include "files.h"
#include "tag_file_format.h"
#include "tag_files.h"
#include "tag_groups.h"

struct packed_tag
{
	tag group;
	tag subgroup;
	std::string name;
	int16_t version;
	std::string data;
};

class tag_system_test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		original_directory = std::filesystem::current_path();
		std::string pattern = (std::filesystem::temp_directory_path() / "vael_defs_XXXXXX").string();
		ASSERT_NE(mkdtemp(pattern.data()), nullptr);
		folder = pattern;
		std::filesystem::current_path(folder);
		initialize_system_info();
		initialize_error_state("Vael II");
		reset_error_state();
		std::filesystem::create_directories(folder / "tags");
	}

	void TearDown() override
	{
		tag_files_close();
		dispose_error_state();
		std::filesystem::current_path(original_directory);
		std::filesystem::remove_all(folder);
	}

	// Writes the foundation files, the first holding `tags`, and opens the set.
	void open_tags(const std::vector<packed_tag> &tags = {})
	{
		for (int16_t index = 0; index < NUMBER_OF_FOUNDATION_TAG_FILES; ++index)
		{
			write_foundation_file(index, index == 0 ? tags : std::vector<packed_tag>());
		}
		ASSERT_TRUE(tag_files_initialize());
		ASSERT_TRUE(tag_files_open(false, nullptr, 0, -1));
		reset_error_state();
	}

	// A new local tag holding `data`; its tag index.
	int32_t add_local_tag(tag group, const char *name, int16_t version, const std::string &data)
	{
		int32_t tag_index = tag_file_new(group, name, version);
		EXPECT_NE(tag_index, NONE) << name;
		if (tag_index != NONE && !data.empty())
		{
			EXPECT_TRUE(tag_file_write(&tag_index, 0, int32_t(data.size()), data.data())) << name;
		}
		return tag_index;
	}

	std::string log_text() const { return read_text(folder / "vael_log.txt"); }

	static std::string read_text(const std::filesystem::path &path)
	{
		std::ifstream stream(path, std::ios::binary);
		std::stringstream content;
		content << stream.rdbuf();
		return content.str();
	}

	static void write_text(const std::filesystem::path &path, const std::string &bytes)
	{
		std::filesystem::create_directories(path.parent_path());
		std::ofstream stream(path, std::ios::binary | std::ios::trunc);
		stream.write(bytes.data(), std::streamsize(bytes.size()));
	}

	// Bytes of big-endian 32-bit values.
	static std::string be32s(std::initializer_list<uint32_t> values)
	{
		std::string bytes;
		for (uint32_t value : values)
		{
			char b[4];
			store_be32(b, value);
			bytes.append(b, 4);
		}
		return bytes;
	}

	std::filesystem::path original_directory;
	std::filesystem::path folder;

private:
	void write_foundation_file(int16_t index, const std::vector<packed_tag> &tags)
	{
		struct context_data
		{
			const std::vector<packed_tag> *tags;
		} context = {&tags};
		monolithic_file_tag_source source = {};
		source.context = &context;
		source.get_header = [](void *context, int32_t n, tag_header *header) {
			const packed_tag &packed = (*static_cast<context_data *>(context)->tags)[size_t(n)];
			*header = {};
			header->group_tag = packed.group;
			header->subgroup_tag = packed.subgroup;
			strlcpy(header->name, packed.name.c_str(), sizeof(header->name));
			header->size = int32_t(packed.data.size());
			header->version = packed.version;
			header->owner_index = -1;
			header->signature = TAG_HEADER_SIGNATURE;
			return true;
		};
		source.read_data = [](void *context, int32_t n, int32_t offset, int32_t size, void *buffer) {
			const std::string &data = (*static_cast<context_data *>(context)->tags)[size_t(n)].data;
			if (offset < 0 || size < 0 || size_t(offset) + size_t(size) > data.size()) return false;
			memcpy(buffer, data.data() + offset, size_t(size));
			return true;
		};
		file_reference reference;
		file_reference_create(&reference, _file_reference_application_relative);
		file_reference_add_directory(&reference, "tags");
		file_reference_set_name(&reference, foundation_tag_file_names[index]);
		ASSERT_TRUE(build_monolithic_file(&reference, _tag_file_type_foundation, 0, foundation_tag_file_names[index], nullptr, &source, int32_t(tags.size())));
	}
};
