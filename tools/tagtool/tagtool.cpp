// tagtool: builds, lists and extracts tag files from text sources.
//
//   tagtool build SOURCE OUTPUT                 a monolithic or local tag file from a JSON source
//   tagtool list FILE                           what the reader sees in a monolithic file
//   tagtool extract FILE GROUP SUBGROUP OUTPUT  one tag's data
//   tagtool source FILE OUTPUT                  a JSON source that builds FILE again
//
// Everything goes through the project's own reader and writer, so the files
// it makes are the files the game reads. The source format is described in
// docs/tagtool.md; the kinds that turn readable JSON into tag data are in
// tagtool_kinds.h. Exit status 0 on success, 1 on any failure (with the
// reason on standard error).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "errors.h"
#include "files.h"
#include "tag_file_format.h"
#include "tag_groups.h"
#include "tagtool_kinds.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// ---------------------------------------------------------------- the log

// The error manager writes to a log in the working directory; the tool
// keeps it in a folder of its own and hands its errors to standard error.
struct tagtool_global_data
{
	fs::path log_folder;
	size_t log_lines_shown;
};

tagtool_global_data tagtool_globals;

void open_log(void)
{
	std::string pattern = (fs::temp_directory_path() / "tagtool_XXXXXX").string();
	if (!mkdtemp(pattern.data())) return;
	tagtool_globals.log_folder = pattern;
	const fs::path original = fs::current_path();
	fs::current_path(tagtool_globals.log_folder);
	initialize_system_info();
	initialize_error_state("tagtool");
	fs::current_path(original);
}

void close_log(void)
{
	dispose_error_state();
	if (!tagtool_globals.log_folder.empty())
	{
		std::error_code ignored;
		fs::remove_all(tagtool_globals.log_folder, ignored);
	}
}

// Copies the errors recorded since the last call to standard error; true
// when there were any.
bool show_recorded_errors(void)
{
	std::ifstream stream(tagtool_globals.log_folder / "vael_log.txt");
	std::string line;
	size_t number = 0;
	bool shown = false;
	while (std::getline(stream, line))
	{
		if (number++ < tagtool_globals.log_lines_shown) continue;
		if (line.rfind("Error: ", 0) != 0) continue;
		// "Error: <name> in <file>, line #<n>: <text>": the text is what matters.
		size_t at = line.find(", line #");
		at = at == std::string::npos ? std::string::npos : line.find(": ", at);
		fprintf(stderr, "tagtool: %s\n", at == std::string::npos ? line.c_str() : line.c_str() + at + 2);
		shown = true;
	}
	tagtool_globals.log_lines_shown = number;
	return shown;
}

int fail(const std::string &message)
{
	show_recorded_errors();
	fprintf(stderr, "tagtool: %s\n", message.c_str());
	return 1;
}

file_reference reference_for(const fs::path &path)
{
	const fs::path absolute = fs::absolute(path).lexically_normal();
	file_reference reference;
	file_reference_create(&reference, _file_reference_absolute);
	file_reference_add_directory(&reference, absolute.parent_path().c_str());
	file_reference_set_name(&reference, absolute.filename().c_str());
	return reference;
}

// ---------------------------------------------------------------- type names

const char *const tag_file_type_names[NUMBER_OF_TAG_FILE_TYPES] = {
	"local", "plugin", "patch", "foundation", "cache", "interface", "add_on",
};

bool parse_file_type(const json &value, int16_t *type)
{
	if (value.is_string())
	{
		for (int16_t index = 0; index < NUMBER_OF_TAG_FILE_TYPES; ++index)
		{
			if (value.get<std::string>() == tag_file_type_names[index])
			{
				*type = index;
				return true;
			}
		}
		return false;
	}
	if (value.is_number_integer() && value.get<int64_t>() >= 0 && value.get<int64_t>() < NUMBER_OF_TAG_FILE_TYPES)
	{
		*type = int16_t(value.get<int64_t>());
		return true;
	}
	return false;
}

// ---------------------------------------------------------------- build

// Where a map header names its description string list.
const size_t MESH_HEADER_MAP_DESCRIPTION_OFFSET = 140;

struct source_tag
{
	tag_header header;
	std::vector<uint8_t> data;
	std::string printed_name;
};

// `file_foundation_index`: the foundation file being built, whose tags all
// belong to it; NONE for other files, whose tags name their own.
bool encode_tag(const json &object, const fs::path &source_directory, int16_t file_foundation_index, source_tag *result, std::string &error)
{
	if (!object.is_object()) return (error = "every tag is an object", false);
	tag_header &header = result->header;
	header = {};

	if (!object.contains("group") || !tagtool_parse_tag(object["group"], &header.group_tag))
		return (error = "\"group\" must be a four-character group tag", false);
	const tag_group *group = tag_group_get(header.group_tag);
	if (!group) return (error = "unknown group '" + tagtool_tag_text(header.group_tag) + "'", false);

	const json subgroup = object.value("subgroup", json());
	if (subgroup.is_number_unsigned() && subgroup.get<uint64_t>() < 0xffffffffull)
		header.subgroup_tag = tag(subgroup.get<uint64_t>());
	else if (!tagtool_parse_tag(subgroup, &header.subgroup_tag))
		return (error = "\"subgroup\" must be a four-character code or a number", false);

	if (!object.contains("name") || !object["name"].is_string()) return (error = "\"name\" must be a string", false);
	const std::string name = object["name"].get<std::string>();
	char fixed[MAXIMUM_FILENAME_LENGTH + 1] = {};
	strncpy(fixed, name.c_str(), MAXIMUM_FILENAME_LENGTH);
	if (name.empty() || name.size() > TAG_NAME_LENGTH || fix_tag_file_name(fixed) || name != fixed)
		return (error = "\"name\" '" + name + "' is not a valid tag name (1 to 31 bytes, none of \\/|\"<>*?:, no trailing spaces or full stops)", false);
	strcpy(header.name, fixed);
	const std::string where = "tag '" + name + "': ";

	int64_t version, user_data, foundation;
	if (!tagtool_get_integer(object, "version", INT16_MIN, INT16_MAX, group->version, &version, error)
		|| !tagtool_get_integer(object, "user_data", 0, UINT32_MAX, 0, &user_data, error)
		|| !tagtool_get_integer(object, "foundation_file", NONE, NUMBER_OF_FOUNDATION_TAG_FILES - 1,
			group->default_foundation_tag_file_index, &foundation, error))
	{
		error = where + error;
		return false;
	}
	header.version = int16_t(version);
	header.user_data = uint32_t(user_data);
	if (file_foundation_index != NONE)
	{
		if (object.contains("foundation_file") && foundation != file_foundation_index)
			return (error = where + "\"foundation_file\" is " + std::to_string(foundation) + ", but this is foundation file "
				+ std::to_string(file_foundation_index) + " ('" + foundation_tag_file_names[file_foundation_index] + "')", false);
		foundation = file_foundation_index;
	}
	header.foundation_tag_file_index = int8_t(foundation);
	header.owner_index = NONE;
	header.signature = TAG_HEADER_SIGNATURE;

	if (object.contains("printed_name"))
	{
		if (!object["printed_name"].is_string() || object["printed_name"].get<std::string>().size() > ENTRY_POINT_NAME_LENGTH)
			return (error = where + "\"printed_name\" must be a string of at most 63 bytes", false);
		if (header.group_tag != make_tag("mesh")) return (error = where + "only 'mesh' tags have a printed name", false);
		result->printed_name = object["printed_name"].get<std::string>();
	}

	// The data: raw when given raw, else the named kind, else the group's.
	const tagtool_kind *kind = nullptr;
	if (object.contains("text") || object.contains("file") || object.contains("hex") || object.contains("fields"))
	{
		kind = tagtool_find_kind_by_name("raw");
	}
	else if (object.contains("kind"))
	{
		if (!object["kind"].is_string()) return (error = where + "\"kind\" must be a string", false);
		kind = tagtool_find_kind_by_name(object["kind"].get<std::string>());
		if (!kind) return (error = where + "unknown kind '" + object["kind"].get<std::string>() + "'", false);
	}
	else
	{
		kind = tagtool_find_kind_for_group(header.group_tag);
		if (!kind) return (error = where + "no data: give \"text\", \"file\", \"hex\" or \"fields\" (no kind reads '" + tagtool_tag_text(header.group_tag) + "')", false);
	}
	tagtool_kind_context context = {source_directory, name};
	result->data.clear();
	if (!kind->encode(object, context, result->data, error))
	{
		error = where + error;
		return false;
	}
	if (result->data.size() > size_t(INT32_MAX)) return (error = where + "data too large", false);
	header.size = int32_t(result->data.size());
	return true;
}

int command_build(const fs::path &source_path, const fs::path &output_path)
{
	json source;
	{
		std::ifstream stream(source_path);
		if (!stream) return fail("can't read '" + source_path.string() + "'");
		try
		{
			source = json::parse(stream, nullptr, true, true);
		}
		catch (const json::exception &exception)
		{
			return fail(source_path.string() + ": " + exception.what());
		}
	}
	if (!source.is_object()) return fail(source_path.string() + ": the source is one JSON object");

	int16_t type;
	if (!source.contains("type") || !parse_file_type(source["type"], &type))
		return fail(source_path.string() + ": \"type\" must be one of local, plugin, patch, foundation, cache, interface, add_on");
	std::string error;
	int64_t version;
	if (!tagtool_get_integer(source, "version", INT16_MIN, INT16_MAX, type == _tag_file_type_foundation ? FOUNDATION_TAG_FILE_VERSION : -1, &version, error))
		return fail(source_path.string() + ": " + error);
	std::string name, url;
	if (source.contains("name"))
	{
		if (!source["name"].is_string() || source["name"].get<std::string>().size() > TAG_FILE_NAME_LENGTH)
			return fail(source_path.string() + ": \"name\" must be a string of at most 31 bytes");
		name = source["name"].get<std::string>();
	}
	if (source.contains("url"))
	{
		if (!source["url"].is_string() || source["url"].get<std::string>().size() > TAG_FILE_URL_LENGTH)
			return fail(source_path.string() + ": \"url\" must be a string of at most 63 bytes");
		url = source["url"].get<std::string>();
	}
	if (!source.contains("tags") || !source["tags"].is_array()) return fail(source_path.string() + ": \"tags\" must be an array");

	// A foundation file is known by its file name, and its tags belong to it.
	int16_t file_foundation_index = NONE;
	if (type == _tag_file_type_foundation)
	{
		const std::string file_name = output_path.filename().string();
		for (int16_t index = 0; index < NUMBER_OF_FOUNDATION_TAG_FILES; ++index)
			if (file_name == foundation_tag_file_names[index]) file_foundation_index = index;
		if (file_foundation_index == NONE)
		{
			std::string names;
			for (const char *name : foundation_tag_file_names) names += std::string(names.empty() ? "" : ", ") + "'" + name + "'";
			return fail("'" + output_path.string() + "': a foundation file is named after one of the foundation files (" + names + ")");
		}
	}

	std::vector<source_tag> tags;
	for (const json &object : source["tags"])
	{
		source_tag tag;
		if (!encode_tag(object, source_path.parent_path(), file_foundation_index, &tag, error)) return fail(source_path.string() + ": " + error);
		tags.push_back(std::move(tag));
	}

	file_reference reference = reference_for(output_path);
	if (type == _tag_file_type_local)
	{
		if (tags.size() != 1) return fail(source_path.string() + ": a local tag file holds exactly one tag");
		if (!write_local_tag_file(&reference, &tags[0].header, tags[0].data.data(), int32_t(tags[0].data.size())))
			return fail("couldn't write '" + output_path.string() + "'");
		return 0;
	}
	if (tags.size() > MAXIMUM_TAG_FILE_TAG_COUNT) return fail(source_path.string() + ": more than 31999 tags");

	monolithic_file_tag_source tag_source = {};
	tag_source.context = &tags;
	tag_source.get_header = [](void *context, int32_t n, tag_header *header) {
		*header = (*static_cast<std::vector<source_tag> *>(context))[size_t(n)].header;
		return true;
	};
	tag_source.read_data = [](void *context, int32_t n, int32_t offset, int32_t size, void *buffer) {
		const std::vector<uint8_t> &data = (*static_cast<std::vector<source_tag> *>(context))[size_t(n)].data;
		if (offset < 0 || size < 0 || size_t(offset) + size_t(size) > data.size()) return false;
		if (size) memcpy(buffer, data.data() + offset, size_t(size));
		return true;
	};
	tag_source.get_printed_name = [](void *context, int32_t n, char printed_name[ENTRY_POINT_NAME_LENGTH + 1]) {
		const std::vector<source_tag> &all = *static_cast<std::vector<source_tag> *>(context);
		const source_tag &map = all[size_t(n)];
		std::string text = map.printed_name;
		// As the game does for loaded maps: the first line of the string list
		// the map header names as its description, when the source holds it.
		if (text.empty())
		{
			if (map.data.size() < MESH_HEADER_MAP_DESCRIPTION_OFFSET + 4) return false;
			const tag description = load_be32(map.data.data() + MESH_HEADER_MAP_DESCRIPTION_OFFSET);
			auto list = std::find_if(all.begin(), all.end(), [description](const source_tag &candidate) {
				return candidate.header.group_tag == make_tag("stli") && candidate.header.subgroup_tag == description;
			});
			if (description == NONE_TAG || list == all.end()) return false;
			text.assign(list->data.begin(), list->data.begin() + std::min<size_t>(list->data.size(), ENTRY_POINT_NAME_LENGTH));
			text = text.substr(0, text.find_first_of(std::string("\r\n\0", 3)));
		}
		memset(printed_name, 0, ENTRY_POINT_NAME_LENGTH + 1);
		strncpy(printed_name, text.c_str(), ENTRY_POINT_NAME_LENGTH);
		printed_name[ENTRY_POINT_NAME_LENGTH] = 0;
		return true;
	};
	if (!build_monolithic_file(&reference, type, int16_t(version), name.empty() ? nullptr : name.c_str(), url.c_str(),
		&tag_source, int32_t(tags.size())))
	{
		return fail("couldn't build '" + output_path.string() + "'");
	}
	return 0;
}

// ---------------------------------------------------------------- reading

struct read_file
{
	tag_file_header header;
	std::vector<tag_file_entry_point> entry_points;
	std::vector<tag_header> tags;
};

bool read_monolithic(const fs::path &path, file_reference *reference, read_file *file)
{
	*reference = reference_for(path);
	if (!open_monolithic_file(reference, &file->header)) return false;
	file->entry_points.resize(size_t(file->header.entry_point_count));
	file->tags.resize(size_t(file->header.tag_count));
	return read_monolithic_file_entry_points(reference, &file->header, file->entry_points.data())
		&& read_monolithic_file_tag_headers(reference, &file->header, file->tags.data());
}

int refused(const fs::path &path)
{
	if (!show_recorded_errors()) fprintf(stderr, "tagtool: '%s' is not a usable monolithic tag file\n", path.c_str());
	return 1;
}

bool read_tag_data(file_reference *reference, const tag_header &header, std::vector<uint8_t> &data)
{
	data.resize(size_t(header.size));
	if (!file_open(reference, _permission_read_flag)) return false;
	bool read = header.size == 0 || file_read_from_position(reference, header.offset, header.size, data.data());
	file_close(reference);
	return read;
}

int command_list(const fs::path &path)
{
	file_reference reference;
	read_file file;
	if (!read_monolithic(path, &reference, &file)) return refused(path);

	const tag_file_header &header = file.header;
	printf("file type=%d version=%d entry_points=%d tags=%d size=%d checksum=%08x\n", header.type, header.version,
		header.entry_point_count, header.tag_count, int(header.size), unsigned(header.checksum));
	for (const tag_file_entry_point &entry : file.entry_points)
	{
		printf("entry\t%s\t%s\t%s\n", tag_to_string(entry.subgroup_tag), entry.name, entry.printed_name);
	}
	for (const tag_header &tag : file.tags)
	{
		printf("tag\t%s\t%s\t%d\t%d\t%s\n", tag_to_string(tag.group_tag), tag_to_string(tag.subgroup_tag), tag.version,
			int(tag.size), tag.name);
	}
	return 0;
}

int command_extract(const fs::path &path, const std::string &group, const std::string &subgroup, const fs::path &output)
{
	tag group_tag, subgroup_tag;
	if (!tagtool_parse_tag(json(group), &group_tag) || !tagtool_parse_tag(json(subgroup), &subgroup_tag))
		return fail("GROUP and SUBGROUP are four characters each");

	file_reference reference;
	read_file file;
	if (!read_monolithic(path, &reference, &file)) return refused(path);
	for (const tag_header &tag : file.tags)
	{
		if (tag.group_tag != group_tag || tag.subgroup_tag != subgroup_tag) continue;
		std::vector<uint8_t> data;
		if (!read_tag_data(&reference, tag, data)) return fail("couldn't read the tag's data from '" + path.string() + "'");
		std::ofstream stream(output, std::ios::binary | std::ios::trunc);
		stream.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
		if (!stream.flush()) return fail("couldn't write '" + output.string() + "'");
		return 0;
	}
	return fail("no tag '" + group + "' '" + subgroup + "' in '" + path.string() + "'");
}

int command_source(const fs::path &path, const fs::path &output)
{
	file_reference reference;
	read_file file;
	if (!read_monolithic(path, &reference, &file)) return refused(path);

	json source = json::object();
	const int16_t type = file.header.type;
	if (type >= 0 && type < NUMBER_OF_TAG_FILE_TYPES) source["type"] = tag_file_type_names[type];
	else return fail("'" + path.string() + "' has an unknown file type " + std::to_string(type));
	source["version"] = file.header.version;
	if (file.header.url[0]) source["url"] = file.header.url;

	size_t next_entry = 0;
	json tags = json::array();
	for (const tag_header &header : file.tags)
	{
		json object = json::object();
		object["group"] = tagtool_tag_text(header.group_tag);
		object["subgroup"] = tagtool_tag_text(header.subgroup_tag);
		object["name"] = header.name;
		object["version"] = header.version;
		if (header.user_data) object["user_data"] = header.user_data;
		object["foundation_file"] = header.foundation_tag_file_index;
		// Entry points follow the 'mesh' tags in order.
		if (header.group_tag == make_tag("mesh") && next_entry < file.entry_points.size())
		{
			const tag_file_entry_point &entry = file.entry_points[next_entry++];
			if (strcmp(entry.printed_name, header.name) != 0) object["printed_name"] = entry.printed_name;
		}

		std::vector<uint8_t> data;
		if (!read_tag_data(&reference, header, data)) return fail("couldn't read the data of '" + std::string(header.name) + "'");
		std::string error;
		const tagtool_kind *kind = tagtool_find_kind_for_group(header.group_tag);
		json decoded = object;
		if (kind && kind->decode && kind->decode(data, decoded, error)) object = decoded;
		else tagtool_find_kind_by_name("raw")->decode(data, object, error);
		tags.push_back(object);
	}
	source["tags"] = tags;

	std::ofstream stream(output, std::ios::trunc);
	stream << source.dump(2) << "\n";
	if (!stream.flush()) return fail("couldn't write '" + output.string() + "'");
	return 0;
}

int usage(void)
{
	fprintf(stderr,
		"usage: tagtool build SOURCE OUTPUT\n"
		"       tagtool list FILE\n"
		"       tagtool extract FILE GROUP SUBGROUP OUTPUT\n"
		"       tagtool source FILE OUTPUT\n");
	return 1;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 2) return usage();
	const std::string command = argv[1];

	open_log();
	tagtool_register_all_kinds();
	int result;
	if (command == "build" && argc == 4) result = command_build(argv[2], argv[3]);
	else if (command == "list" && argc == 3) result = command_list(argv[2]);
	else if (command == "extract" && argc == 6) result = command_extract(argv[2], argv[3], argv[4], argv[5]);
	else if (command == "source" && argc == 4) result = command_source(argv[2], argv[3]);
	else result = usage();
	fflush(stdout);
	close_log();
	return result;
}
