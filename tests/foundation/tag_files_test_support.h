// Shared by the tag-file system and plugin tests: a fresh game folder per
// test (the working directory), tag files written from tags in memory, and
// the five foundation files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <cstring>

#include "core_test_support.h"
#include "errors.h"
#include "files.h"
#include "plugins.h"
#include "tag_file_format.h"
#include "tag_files.h"
#include "tag_format_test_support.h"
#include "tag_groups.h"

// One tag to write into a file.
struct test_tag
{
	const char *group;
	const char *subgroup;
	std::string name;
	std::string data;
	uint32_t user_data = 0;
	int16_t version = 1;
	int8_t foundation = 0;
	std::string printed_name = {};
};

inline tag_header header_of(const test_tag &tag)
{
	tag_header header = {};
	header.group_tag = four(tag.group);
	header.subgroup_tag = four(tag.subgroup);
	strncpy(header.name, tag.name.c_str(), TAG_NAME_LENGTH);
	header.size = int32_t(tag.data.size());
	header.user_data = tag.user_data;
	header.version = tag.version;
	header.foundation_tag_file_index = tag.foundation;
	header.owner_index = -1;
	header.signature = TAG_HEADER_SIGNATURE;
	return header;
}

inline file_reference relative_reference(const std::string &folder, const std::string &name)
{
	file_reference reference;
	file_reference_create(&reference, _file_reference_application_relative);
	if (!folder.empty()) file_reference_add_directory(&reference, folder.c_str());
	file_reference_set_name(&reference, name.c_str());
	return reference;
}

// Writes a monolithic file `folder/file_name` (relative to the game folder).
inline bool write_tag_file(const std::string &folder, const std::string &file_name, int16_t type, int16_t version,
	const std::vector<test_tag> &tags, const char *url = nullptr)
{
	std::filesystem::create_directories(folder);
	std::vector<memory_tag> memory_tags;
	for (const test_tag &tag : tags) memory_tags.push_back({header_of(tag), tag.data, tag.printed_name});
	monolithic_file_tag_source source = memory_tag_source(&memory_tags);
	file_reference reference = relative_reference(folder, file_name);
	return build_monolithic_file(&reference, type, version, nullptr, url, &source, int32_t(tags.size()));
}

// The data checksum recorded in a file's header.
inline uint32_t file_checksum(const std::string &folder, const std::string &file_name)
{
	file_reference reference = relative_reference(folder, file_name);
	tag_file_header header;
	return open_monolithic_file(&reference, &header) ? header.checksum : 0;
}

// Writes a local tag file in its group's folder with the given raw header.
inline void write_raw_local_tag(const std::string &folder, const std::string &file_name, const tag_header &header, const std::string &data)
{
	uint8_t bytes[TAG_HEADER_SIZE];
	tag_header_encode(&header, bytes);
	write_file(std::filesystem::path(folder) / file_name, std::string(reinterpret_cast<const char *>(bytes), TAG_HEADER_SIZE) + data);
}

inline tag_header local_header(const char *group, const char *subgroup, const char *name)
{
	test_tag tag = {group, subgroup, name, ""};
	tag_header header = header_of(tag);
	header.offset = LOCAL_TAG_DATA_OFFSET;
	header.type = _tag_file_type_local;
	return header;
}

// The tag's data, read whole.
inline std::string tag_data(int32_t tag_index)
{
	int32_t size = tag_file_get_header_data_size(tag_index);
	if (size < 0) return "<none>";
	std::string data(size_t(size), '\0');
	if (size > 0 && !tag_file_read(tag_index, 0, size, data.data())) return "<unreadable>";
	return data;
}

// Hooks whose answers a test sets.
struct test_hook_state
{
	int16_t game_play_version = 1800;
	char chosen_interface[32] = {};
	int query_answer = 1;
	std::string last_query;
};

inline test_hook_state test_hooks;

inline void register_test_hooks(void)
{
	plugin_hooks hooks = {};
	hooks.chosen_interface = [] { return test_hooks.chosen_interface; };
	hooks.game_play_version = [] { return test_hooks.game_play_version; };
	hooks.query_dialog = [](const char *text) {
		test_hooks.last_query = text;
		return test_hooks.query_answer;
	};
	register_plugin_hooks(&hooks);
}

// Each test runs in its own game folder holding the five foundation files,
// each with one string list 'fnd<i>' named "foundation <i>".
class tag_files_fixture : public logged_test
{
protected:
	void SetUp() override
	{
		logged_test::SetUp();
		if (HasFatalFailure()) return;
		test_hooks = test_hook_state{};
		register_test_hooks();
		tag_file_globals.cached_local_entry_points_flag = false;
		for (int i = 0; i < NUMBER_OF_FOUNDATION_TAG_FILES; ++i)
		{
			std::string subgroup = "fnd" + std::to_string(i);
			ASSERT_TRUE(write_tag_file("tags", foundation_tag_file_names[i], _tag_file_type_foundation, 0,
				{{"stli", subgroup.c_str(), "foundation " + std::to_string(i), "data of foundation " + std::to_string(i)}}));
		}
		ASSERT_TRUE(tag_files_initialize());
	}

	void TearDown() override
	{
		tag_files_close();
		logged_test::TearDown();
	}

	bool open_default(void) { return tag_files_open(false, nullptr, 0, NONE); }

	// Scans "plugins" and reopens the set with the plugins of those names.
	bool scan_and_open(const std::vector<const char *> &plugin_names = {}, int16_t patch_version = NONE)
	{
		EXPECT_TRUE(tag_files_initialize());
		tag_files_update_available_plugins();
		std::vector<int16_t> plugins;
		for (const char *name : plugin_names) plugins.push_back(plugin_index(name));
		return tag_files_open(false, plugins.data(), int16_t(plugins.size()), patch_version);
	}

	int16_t plugin_index(const char *name)
	{
		plugin_info info;
		for (int16_t i = 0; tag_file_indexed_plugin_get(i, &info); ++i)
		{
			if (strcmp(info.name, name) == 0) return i;
		}
		return NONE;
	}
};
