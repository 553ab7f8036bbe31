// Shared by the tag tests: file references to absolute paths, and tags built
// in memory that every tag-file writer of the tests packs through
// memory_tag_source.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <cstring>

#include "core_test_support.h"
#include "files.h"
#include "tag_file_format.h"

inline file_reference absolute_reference(const std::filesystem::path &path)
{
	file_reference reference;
	file_reference_create(&reference, _file_reference_absolute);
	file_reference_add_directory(&reference, path.parent_path().c_str());
	file_reference_set_name(&reference, path.filename().c_str());
	return reference;
}

// The four characters exactly as written, most significant first.
inline tag four(const char *text)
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
	tag.header.group_tag = four(group);
	tag.header.subgroup_tag = four(subgroup);
	strncpy(tag.header.name, name, TAG_NAME_LENGTH);
	tag.header.size = int32_t(data.size());
	tag.header.version = 1;
	tag.header.owner_index = -1;
	tag.header.signature = TAG_HEADER_SIGNATURE;
	tag.data = std::move(data);
	return tag;
}

// Hands `tags` to build_monolithic_file; they must outlive the build.
inline monolithic_file_tag_source memory_tag_source(const std::vector<memory_tag> *tags)
{
	monolithic_file_tag_source source = {};
	source.context = const_cast<std::vector<memory_tag> *>(tags);
	source.get_header = [](void *context, int32_t n, tag_header *header) {
		*header = (*static_cast<const std::vector<memory_tag> *>(context))[size_t(n)].header;
		return true;
	};
	source.read_data = [](void *context, int32_t n, int32_t offset, int32_t size, void *buffer) {
		const std::string &data = (*static_cast<const std::vector<memory_tag> *>(context))[size_t(n)].data;
		if (offset < 0 || size < 0 || size_t(offset) + size_t(size) > data.size()) return false;
		memcpy(buffer, data.data() + offset, size_t(size));
		return true;
	};
	source.get_printed_name = [](void *context, int32_t n, char printed_name[ENTRY_POINT_NAME_LENGTH + 1]) {
		const std::string &text = (*static_cast<const std::vector<memory_tag> *>(context))[size_t(n)].printed_name;
		if (text.empty()) return false;
		strncpy(printed_name, text.c_str(), ENTRY_POINT_NAME_LENGTH);
		return true;
	};
	return source;
}

// Each test runs in a temporary folder with a freshly opened log.
class tag_format_test : public logged_test
{
};
