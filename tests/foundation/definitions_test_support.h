// Shared by the definition, string-list and preference tests: each test runs
// in a fresh program folder with its own log, five foundation files (the
// first may hold tags) and the tag-file system opened on them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "cseries.h"
#include "errors.h"
#include "files.h"
#include "tag_file_format.h"
#include "tag_files.h"
#include "tag_format_test_support.h"
#include "tag_groups.h"

struct packed_tag
{
	tag group;
	tag subgroup;
	std::string name;
	int16_t version;
	std::string data;
};

class tag_system_test : public logged_test
{
protected:
	void SetUp() override
	{
		logged_test::SetUp();
		if (HasFatalFailure()) return;
		std::filesystem::create_directories(folder / "tags");
	}

	void TearDown() override
	{
		tag_files_close();
		logged_test::TearDown();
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

private:
	void write_foundation_file(int16_t index, const std::vector<packed_tag> &tags)
	{
		std::vector<memory_tag> memory_tags;
		for (const packed_tag &packed : tags)
		{
			memory_tag added = {};
			added.header.group_tag = packed.group;
			added.header.subgroup_tag = packed.subgroup;
			strlcpy(added.header.name, packed.name.c_str(), sizeof(added.header.name));
			added.header.size = int32_t(packed.data.size());
			added.header.version = packed.version;
			added.header.owner_index = -1;
			added.header.signature = TAG_HEADER_SIGNATURE;
			added.data = packed.data;
			memory_tags.push_back(std::move(added));
		}
		monolithic_file_tag_source source = memory_tag_source(&memory_tags);
		file_reference reference;
		file_reference_create(&reference, _file_reference_application_relative);
		file_reference_add_directory(&reference, "tags");
		file_reference_set_name(&reference, foundation_tag_file_names[index]);
		ASSERT_TRUE(build_monolithic_file(&reference, _tag_file_type_foundation, 0, foundation_tag_file_names[index], nullptr, &source, int32_t(tags.size())));
	}
};
