// tag_file_format_system: the parts of the tag-file format that work on the
// tag-file system's tables and the plugin table: registering a checked
// file's tags, adding its maps, and writing a new file from loaded tags.
//
// Kept apart from tag_file_format.cpp so that the pure reader and writer
// (and what links only them: tools, fuzzers) do not pull in the tag-file
// system.
#include <cstring>
#include <vector>

#include "errors.h"
#include "files.h"
#include "plugins.h"
#include "tag_file_format.h"
#include "tag_files.h"
#include "tag_groups.h"

// For the run: procedures of later layers.
struct tag_file_format_global_data
{
	tag_file_map_printed_name_proc map_printed_name;
	tag_file_progress_proc progress;
};

static tag_file_format_global_data tag_file_format_globals = {nullptr, nullptr};

void tag_file_format_set_map_printed_name_proc(tag_file_map_printed_name_proc procedure)
{
	tag_file_format_globals.map_printed_name = procedure;
}

void tag_file_format_set_progress_proc(tag_file_progress_proc procedure)
{
	tag_file_format_globals.progress = procedure;
}

bool add_tags_from_monolithic_file(file_reference *reference, const tag_file_header *header, bool dont_really_add)
{
	char path[MAXIMUM_FILENAME_LENGTH + 1];
	file_reference_get_name(reference, _name_full_flag, path);
	if (header->tag_count < 0 || header->tag_count > MAXIMUM_TAG_FILE_TAG_COUNT)
	{
		error_message(_error_data_corrupted, VAEL_HERE, "couldn't read tags from the monolithic file '%s'", path);
		return false;
	}

	std::vector<tag_header> headers(size_t(header->tag_count));
	if (!read_monolithic_file_tag_headers(reference, header, headers.data())) return false;
	if (dont_really_add) return true;

	// No free slot refuses the file silently.
	int16_t file_index = tag_files_new_tag_file(header, reference);
	if (file_index == NONE) return false;

	for (tag_header &tag : headers)
	{
		if (header->type == _tag_file_type_add_on && !tag_file_add_on_group_allowed(tag.group_tag)) continue;
		tag.owner_index = int8_t(file_index);
		if (add_tag_header(&tag) == NONE)
		{
			// Nothing of a refused file stays behind.
			tag_files_delete_tag_file(file_index);
			return false;
		}
	}
	return true;
}

bool add_entry_points_from_monolithic_file(file_reference *reference, const tag_file_header *header, int16_t plugin_index)
{
	if (header->entry_point_count < 0) return false;
	std::vector<tag_file_entry_point> entry_points(size_t(header->entry_point_count));
	if (!read_monolithic_file_entry_points(reference, header, entry_points.data())) return false;
	if (!entry_points.empty()) add_entry_points(entry_points.data(), header->entry_point_count, plugin_index, false);
	return true;
}

// ---------------------------------------------------------------- writing from loaded tags

namespace {

bool loaded_tag_get_header(void *context, int32_t n, tag_header *header)
{
	const tag_header *loaded = tag_file_get_header(static_cast<const int32_t *>(context)[n]);
	if (!loaded) return false;
	*header = *loaded;
	return true;
}

bool loaded_tag_read_data(void *context, int32_t n, int32_t offset, int32_t size, void *buffer)
{
	return tag_file_read(static_cast<const int32_t *>(context)[n], offset, size, buffer);
}

// Where the map header of a 'mesh' tag names its description string list.
const int32_t MESH_HEADER_MAP_DESCRIPTION_OFFSET = 140;

// The first line of the map's description string list: its first bytes
// (at most 63), cut at the first carriage return or line feed.
bool mesh_description_printed_name(int32_t tag_index, char printed_name[ENTRY_POINT_NAME_LENGTH + 1])
{
	uint8_t bytes[4];
	if (tag_file_get_header_data_size(tag_index) < MESH_HEADER_MAP_DESCRIPTION_OFFSET + 4) return false;
	if (!tag_file_read(tag_index, MESH_HEADER_MAP_DESCRIPTION_OFFSET, 4, bytes)) return false;
	const tag string_list_tag = load_be32(bytes);
	if (string_list_tag == NONE_TAG) return false;

	const int32_t string_list_index = tag_file_open(make_tag("stli"), string_list_tag);
	if (string_list_index == NONE) return false;
	int32_t size = tag_file_get_header_data_size(string_list_index);
	if (size < 0) return false;
	if (size > ENTRY_POINT_NAME_LENGTH) size = ENTRY_POINT_NAME_LENGTH;
	char text[ENTRY_POINT_NAME_LENGTH + 1] = {};
	if (size > 0 && !tag_file_read(string_list_index, 0, size, text)) return false;

	int32_t length = 0;
	while (length < size && text[length] && text[length] != '\r' && text[length] != '\n') ++length;
	memset(printed_name, 0, ENTRY_POINT_NAME_LENGTH + 1);
	memcpy(printed_name, text, size_t(length));
	return true;
}

bool loaded_tag_get_printed_name(void *context, int32_t n, char printed_name[ENTRY_POINT_NAME_LENGTH + 1])
{
	const int32_t tag_index = static_cast<const int32_t *>(context)[n];
	if (tag_file_format_globals.map_printed_name) return tag_file_format_globals.map_printed_name(tag_index, printed_name);
	return mesh_description_printed_name(tag_index, printed_name);
}

void loaded_tag_progress(void *)
{
	if (tag_file_format_globals.progress) tag_file_format_globals.progress();
}

} // namespace

bool build_monolithic_file_from_tag_indexes(file_reference *reference, int16_t type, int16_t version,
	const int32_t *tag_indexes, int32_t tag_count)
{
	monolithic_file_tag_source source = {
		const_cast<int32_t *>(tag_indexes),
		loaded_tag_get_header,
		loaded_tag_read_data,
		loaded_tag_get_printed_name,
		loaded_tag_progress,
	};
	return build_monolithic_file(reference, type, version, nullptr, nullptr, &source, tag_count);
}

bool tag_files_build_foundation_files(void)
{
	bool all_written = true;
	for (int16_t index = 0; index < NUMBER_OF_FOUNDATION_TAG_FILES; ++index)
	{
		tag_file_info info;
		tag_file_info_new(&info);
		info.foundation_tag_file_index = index;
		std::vector<int32_t> tag_indexes(size_t(tag_file_enumerate(&info, nullptr, NONE)));
		if (!tag_indexes.empty()) tag_indexes.resize(size_t(tag_file_enumerate(&info, tag_indexes.data(), int32_t(tag_indexes.size()))));

		file_reference reference;
		file_reference_create(&reference, _file_reference_application_relative);
		file_reference_add_directory(&reference, "tags");
		file_reference_set_name(&reference, foundation_tag_file_names[index]);
		if (!build_monolithic_file_from_tag_indexes(&reference, _tag_file_type_foundation, FOUNDATION_TAG_FILE_VERSION,
			tag_indexes.data(), int32_t(tag_indexes.size())))
		{
			all_written = false;
		}
	}
	return all_written;
}
