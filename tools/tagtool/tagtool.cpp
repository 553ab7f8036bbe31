// tagtool: builds, lists and extracts tag files from text sources.
//
//   tagtool build SOURCE OUTPUT                 a monolithic or local tag file from a JSON source
//   tagtool list FILE                           what the reader sees in a monolithic file
//   tagtool extract FILE GROUP SUBGROUP OUTPUT  one tag's data
//   tagtool source FILE OUTPUT                  a JSON source that builds FILE again
//   tagtool film FILE                           a film or saved game as the game's reader sees it
//   tagtool film --diff A B                     the first command where two films differ
//
// Everything goes through the project's own reader and writer, so the files
// it makes are the files the game reads. The source format is described in
// docs/tagtool.md; the kinds that turn readable JSON into tag data are in
// tagtool_kinds.h. Exit status 0 on success, 1 on any failure (with the
// reason on standard error).
//
// Strings in a source are bytes: bytes that are not UTF-8 are written as the
// escapes "\uf780" to "\uf7ff", one per byte, which build reads back to the
// same bytes. Outputs are written to a temporary file beside them and renamed
// into place once whole, so a failed run leaves the previous output as it
// was; an output that is one of the run's inputs is refused.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cutscene_archive.h"
#include "errors.h"
#include "files.h"
#include "tag_file_format.h"
#include "tag_groups.h"
#include "tagtool_films.h"
#include "tagtool_kinds.h"
#include "tagtool_map_actions.h"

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
		// The reader's refusals, recorded as errors or logged with their reason.
		if (line.rfind("refused the ", 0) == 0)
		{
			fprintf(stderr, "tagtool: %s\n", line.c_str());
			shown = true;
			continue;
		}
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
	// Paths begin with "/" already: the root folder adds nothing.
	if (absolute.parent_path() != absolute.root_path()) file_reference_add_directory(&reference, absolute.parent_path().c_str());
	file_reference_set_name(&reference, absolute.filename().c_str());
	return reference;
}

// ---------------------------------------------------------------- strings as bytes

// Code points U+F780 to U+F7FF stand for the bytes 0x80 to 0xFF.
const uint32_t BYTE_ESCAPE_BASE = 0xf700;

// The length of the UTF-8 sequence at `text` and its code point; 0 when the
// bytes there are not UTF-8 (a stray byte, a cut, overlong or surrogate
// sequence, or beyond U+10FFFF).
size_t utf8_sequence(const std::string &text, size_t at, uint32_t *code_point)
{
	const uint8_t lead = uint8_t(text[at]);
	size_t length;
	uint32_t value, minimum;
	if (lead < 0x80) return (*code_point = lead, 1);
	if ((lead & 0xe0) == 0xc0) length = 2, value = lead & 0x1f, minimum = 0x80;
	else if ((lead & 0xf0) == 0xe0) length = 3, value = lead & 0x0f, minimum = 0x800;
	else if ((lead & 0xf8) == 0xf0) length = 4, value = lead & 0x07, minimum = 0x10000;
	else return 0;
	if (at + length > text.size()) return 0;
	for (size_t index = 1; index < length; ++index)
	{
		const uint8_t follower = uint8_t(text[at + index]);
		if ((follower & 0xc0) != 0x80) return 0;
		value = (value << 6) | (follower & 0x3f);
	}
	if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
	*code_point = value;
	return length;
}

void append_utf8(std::string &text, uint32_t code_point)
{
	if (code_point < 0x80) text += char(code_point);
	else if (code_point < 0x800) text += char(0xc0 | (code_point >> 6)), text += char(0x80 | (code_point & 0x3f));
	else
	{
		text += char(0xe0 | (code_point >> 12));
		text += char(0x80 | ((code_point >> 6) & 0x3f));
		text += char(0x80 | (code_point & 0x3f));
	}
}

bool is_byte_escape(uint32_t code_point)
{
	return code_point >= BYTE_ESCAPE_BASE + 0x80 && code_point <= BYTE_ESCAPE_BASE + 0xff;
}

// Bytes as a UTF-8 string: every byte of a sequence that is not UTF-8, or
// that is itself one of the escape characters, becomes its escape.
std::string escape_bytes(const std::string &bytes)
{
	std::string text;
	for (size_t at = 0; at < bytes.size();)
	{
		uint32_t code_point = 0;
		size_t length = utf8_sequence(bytes, at, &code_point);
		if (length && !is_byte_escape(code_point))
		{
			text.append(bytes, at, length);
			at += length;
			continue;
		}
		for (size_t end = at + (length ? length : 1); at < end; ++at) append_utf8(text, BYTE_ESCAPE_BASE + uint8_t(bytes[at]));
	}
	return text;
}

// The bytes a UTF-8 string of a source stands for.
std::string unescape_bytes(const std::string &text)
{
	std::string bytes;
	for (size_t at = 0; at < text.size();)
	{
		uint32_t code_point = 0;
		size_t length = utf8_sequence(text, at, &code_point);
		if (!length) length = 1; // the parser only hands over UTF-8; kept as it is
		if (length == 3 && is_byte_escape(code_point)) bytes += char(code_point - BYTE_ESCAPE_BASE);
		else bytes.append(text, at, length);
		at += length;
	}
	return bytes;
}

// Applies `convert` to every string value in `value`.
void convert_strings(json &value, std::string (*convert)(const std::string &))
{
	if (value.is_string()) value = convert(value.get<std::string>());
	else if (value.is_array() || value.is_object())
	{
		for (json &member : value) convert_strings(member, convert);
	}
}

// The JSON text of a source, the escape characters written as "\uf7XX" so
// that they can be read.
std::string source_text(json source)
{
	convert_strings(source, escape_bytes);
	const std::string dumped = source.dump(2);
	std::string text;
	for (size_t at = 0; at < dumped.size(); ++at)
	{
		uint32_t code_point = 0;
		if (uint8_t(dumped[at]) == 0xef && utf8_sequence(dumped, at, &code_point) == 3 && is_byte_escape(code_point))
		{
			char escape[8];
			snprintf(escape, sizeof(escape), "\\u%04x", unsigned(code_point));
			text += escape;
			at += 2;
			continue;
		}
		text += dumped[at];
	}
	return text + "\n";
}

// ---------------------------------------------------------------- outputs

// Reserves a temporary file beside `output` (on its file system, so that the
// rename cannot fail for that), with the permissions a new file gets.
bool make_temporary_beside(const fs::path &output, fs::path *temporary, std::string &error)
{
	const fs::path folder = output.parent_path().empty() ? fs::path(".") : output.parent_path();
	std::string pattern = (folder / ("." + output.filename().string() + ".tagtool-XXXXXX")).string();
	int descriptor = mkstemp(pattern.data());
	if (descriptor < 0) return (error = "can't write beside '" + output.string() + "': " + strerror(errno), false);
	mode_t mask = umask(0);
	umask(mask);
	fchmod(descriptor, 0666 & ~mask);
	close(descriptor);
	*temporary = pattern;
	return true;
}

// Moves a whole temporary file over `output`, after it is on the disk.
bool put_in_place(const fs::path &temporary, const fs::path &output, std::string &error)
{
	int descriptor = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
	bool done = descriptor >= 0 && fsync(descriptor) == 0;
	int reason = errno;
	if (descriptor >= 0) close(descriptor);
	if (done && rename(temporary.c_str(), output.c_str()) != 0)
	{
		done = false;
		reason = errno;
	}
	if (!done)
	{
		unlink(temporary.c_str());
		error = "couldn't write '" + output.string() + "': " + strerror(reason);
	}
	return done;
}

bool write_output(const fs::path &output, const std::string &bytes, std::string &error)
{
	fs::path temporary;
	if (!make_temporary_beside(output, &temporary, error)) return false;
	int descriptor = open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
	size_t written = 0;
	int reason = descriptor < 0 ? errno : 0;
	while (descriptor >= 0 && written < bytes.size())
	{
		ssize_t result = write(descriptor, bytes.data() + written, bytes.size() - written);
		if (result < 0 && errno == EINTR) continue;
		if (result <= 0)
		{
			reason = result < 0 ? errno : ENOSPC;
			break;
		}
		written += size_t(result);
	}
	if (descriptor >= 0 && close(descriptor) != 0 && !reason) reason = errno;
	if (written < bytes.size() || reason)
	{
		unlink(temporary.c_str());
		error = "couldn't write '" + output.string() + "': " + strerror(reason);
		return false;
	}
	return put_in_place(temporary, output, error);
}

// An output may never replace what the run reads.
bool output_is_an_input(const fs::path &output, std::string &error)
{
	if (!tagtool_is_input_file(output)) return false;
	error = "'" + output.string() + "' is one of the inputs; write to another file";
	return true;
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
	// A raw mesh with a "map_actions" member takes the member's actions.
	if (header.group_tag == make_tag("mesh") && kind == tagtool_find_kind_by_name("raw") && object.contains("map_actions") &&
		!tagtool_relay_mesh_map_actions(object, result->data, error))
	{
		error = where + error;
		return false;
	}
	if (result->data.size() > size_t(INT32_MAX)) return (error = where + "data too large", false);
	header.size = int32_t(result->data.size());
	return true;
}

// A source's "tags" list may hold {"include": "FILE"} entries: FILE (relative
// to the including source) is one JSON object whose "tags" list is spliced in
// at that place, its file names relative to FILE. Subsystems keep their demo
// tags in files of their own this way. Includes nest at most 8 deep.
bool encode_tag_list(const json &list, const fs::path &source_path, int16_t file_foundation_index, int depth, std::vector<source_tag> &tags, std::string &error)
{
	for (const json &object : list)
	{
		if (object.is_object() && object.contains("include"))
		{
			if (object.size() != 1 || !object["include"].is_string())
				return (error = source_path.string() + ": an include entry is {\"include\": \"FILE\"} alone", false);
			const fs::path included = source_path.parent_path() / object["include"].get<std::string>();
			if (depth >= 8) return (error = included.string() + ": includes nest more than 8 deep", false);
			std::vector<uint8_t> bytes;
			if (!tagtool_read_source_file(included, bytes, error)) return false;
			json fragment;
			try
			{
				fragment = json::parse(bytes.begin(), bytes.end(), nullptr, true, true);
			}
			catch (const json::exception &exception)
			{
				return (error = included.string() + ": " + exception.what(), false);
			}
			if (!fragment.is_object() || !fragment.contains("tags") || !fragment["tags"].is_array())
				return (error = included.string() + ": an included source is one JSON object with a \"tags\" array", false);
			convert_strings(fragment, unescape_bytes);
			if (!encode_tag_list(fragment["tags"], included, file_foundation_index, depth + 1, tags, error)) return false;
			continue;
		}
		source_tag tag;
		if (!encode_tag(object, source_path.parent_path(), file_foundation_index, &tag, error)) return (error = source_path.string() + ": " + error, false);
		tags.push_back(std::move(tag));
	}
	return true;
}

int command_build(const fs::path &source_path, const fs::path &output_path)
{
	json source;
	{
		std::vector<uint8_t> bytes;
		std::string error;
		if (!tagtool_read_source_file(source_path, bytes, error)) return fail(error);
		try
		{
			source = json::parse(bytes.begin(), bytes.end(), nullptr, true, true);
		}
		catch (const json::exception &exception)
		{
			return fail(source_path.string() + ": " + exception.what());
		}
	}
	if (!source.is_object()) return fail(source_path.string() + ": the source is one JSON object");
	convert_strings(source, unescape_bytes);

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
	if (!encode_tag_list(source["tags"], source_path, file_foundation_index, 0, tags, error)) return fail(error);

	// A group and subgroup name one tag: of two, the reader would see one.
	std::map<std::pair<tag, tag>, std::string> seen;
	for (const source_tag &entry : tags)
	{
		auto [place, added] = seen.emplace(std::make_pair(entry.header.group_tag, entry.header.subgroup_tag), entry.header.name);
		if (!added)
		{
			return fail(source_path.string() + ": the tags '" + place->second + "' and '" + entry.header.name + "' have the same group '" +
				tagtool_tag_text(entry.header.group_tag) + "' and subgroup '" + tagtool_tag_text(entry.header.subgroup_tag) + "'");
		}
	}

	if (type == _tag_file_type_local && tags.size() != 1) return fail(source_path.string() + ": a local tag file holds exactly one tag");
	if (tags.size() > MAXIMUM_TAG_FILE_TAG_COUNT) return fail(source_path.string() + ": more than 31999 tags");
	if (output_is_an_input(output_path, error)) return fail(error);

	// Built beside the output and renamed over it once whole.
	fs::path temporary;
	if (!make_temporary_beside(output_path, &temporary, error)) return fail(error);
	file_reference reference = reference_for(temporary);
	if (type == _tag_file_type_local)
	{
		if (!write_local_tag_file(&reference, &tags[0].header, tags[0].data.data(), int32_t(tags[0].data.size())))
		{
			unlink(temporary.c_str());
			return fail("couldn't write '" + output_path.string() + "'");
		}
		return put_in_place(temporary, output_path, error) ? 0 : fail(error);
	}
	// The header records the file's name: the output's, not the temporary one's.
	if (name.empty()) name = output_path.filename().string();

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
	if (!build_monolithic_file(&reference, type, int16_t(version), name.c_str(), url.c_str(), &tag_source, int32_t(tags.size())))
	{
		unlink(temporary.c_str());
		return fail("couldn't build '" + output_path.string() + "'");
	}
	return put_in_place(temporary, output_path, error) ? 0 : fail(error);
}

// ---------------------------------------------------------------- reading

struct read_file
{
	tag_file_header header; // for a local tag file: type local, one tag, its size and data checksum
	std::vector<tag_file_entry_point> entry_points;
	std::vector<tag_header> tags;
};

// A local tag file begins with a tag header ('vae2' at 60) where a
// monolithic file has its signature at 124; the first bytes of `path` tell,
// without blocking on a pipe. Its group is in the header.
bool looks_like_local_tag(const fs::path &path, tag *group_tag)
{
	int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (descriptor < 0) return false;
	struct stat status = {};
	uint8_t bytes[TAG_FILE_HEADER_SIZE] = {};
	ssize_t length = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) ? pread(descriptor, bytes, sizeof(bytes), 0) : -1;
	close(descriptor);
	if (length < TAG_HEADER_SIZE || load_be32(bytes + 60) != TAG_HEADER_SIGNATURE) return false;
	if (length == TAG_FILE_HEADER_SIZE && load_be32(bytes + 124) == TAG_FILE_HEADER_SIGNATURE) return false;
	*group_tag = load_be32(bytes + 36);
	return true;
}

bool read_tag_data(file_reference *reference, const tag_header &header, std::vector<uint8_t> &data)
{
	data.resize(size_t(header.size));
	if (!file_open(reference, _permission_read_flag)) return false;
	bool read = header.size == 0 || file_read_from_position(reference, header.offset, header.size, data.data());
	file_close(reference);
	return read;
}

// Reads a monolithic or a local tag file through the game's readers.
bool read_tag_file(const fs::path &path, file_reference *reference, read_file *file)
{
	*reference = reference_for(path);
	tagtool_note_input_file(path);
	tag group_tag;
	if (looks_like_local_tag(path, &group_tag))
	{
		tag_header header;
		if (!read_local_tag_file_header(reference, group_tag, &header)) return false;
		std::vector<uint8_t> data;
		if (!read_tag_data(reference, header, data)) return false;
		file->header = {};
		file->header.type = _tag_file_type_local;
		file->header.tag_count = 1;
		file->header.size = int32_t(LOCAL_TAG_DATA_OFFSET + header.size);
		crc_new(&file->header.checksum);
		if (!data.empty()) crc_checksum_buffer(&file->header.checksum, data.data(), int32_t(data.size()));
		file->entry_points.clear();
		file->tags.assign(1, header);
		return true;
	}
	if (!open_monolithic_file(reference, &file->header)) return false;
	file->entry_points.resize(size_t(file->header.entry_point_count));
	file->tags.resize(size_t(file->header.tag_count));
	return read_monolithic_file_entry_points(reference, &file->header, file->entry_points.data())
		&& read_monolithic_file_tag_headers(reference, &file->header, file->tags.data());
}

int refused(const fs::path &path)
{
	if (!show_recorded_errors()) fprintf(stderr, "tagtool: '%s' is not a usable tag file\n", path.c_str());
	return 1;
}

int command_list(const fs::path &path)
{
	file_reference reference;
	read_file file;
	if (!read_tag_file(path, &reference, &file)) return refused(path);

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
	if (!read_tag_file(path, &reference, &file)) return refused(path);
	std::string error;
	if (output_is_an_input(output, error)) return fail(error);
	for (const tag_header &tag : file.tags)
	{
		if (tag.group_tag != group_tag || tag.subgroup_tag != subgroup_tag) continue;
		std::vector<uint8_t> data;
		if (!read_tag_data(&reference, tag, data)) return fail("couldn't read the tag's data from '" + path.string() + "'");
		if (!write_output(output, std::string(data.begin(), data.end()), error)) return fail(error);
		return 0;
	}
	return fail("no tag '" + group + "' '" + subgroup + "' in '" + path.string() + "'");
}

int command_source(const fs::path &path, const fs::path &output)
{
	file_reference reference;
	read_file file;
	if (!read_tag_file(path, &reference, &file)) return refused(path);
	std::string error;
	if (output_is_an_input(output, error)) return fail(error);

	json source = json::object();
	const int16_t type = file.header.type;
	if (type >= 0 && type < NUMBER_OF_TAG_FILE_TYPES) source["type"] = tag_file_type_names[type];
	else return fail("'" + path.string() + "' has an unknown file type " + std::to_string(type));
	if (type != _tag_file_type_local) source["version"] = file.header.version;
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
		const tagtool_kind *kind = tagtool_find_kind_for_group(header.group_tag);
		json decoded = object;
		if (kind && kind->decode && kind->decode(data, decoded, error)) object = decoded;
		else tagtool_find_kind_by_name("raw")->decode(data, object, error);
		tags.push_back(object);
	}
	source["tags"] = tags;

	if (!write_output(output, source_text(source), error)) return fail(error);
	return 0;
}

// "cutscene.gor" from its movies (cutscene_archive.h).
int command_cutscene_archive(const char *source, const char *output)
{
	std::vector<uint8_t> archive;
	std::string error;
	if (!cutscene_archive_from_source(source, &archive, error)) return fail(error);
	if (!write_output(output, std::string(archive.begin(), archive.end()), error)) return fail(error);
	return 0;
}

int usage(void)
{
	fprintf(stderr,
		"usage: tagtool build SOURCE OUTPUT\n"
		"       tagtool list FILE\n"
		"       tagtool extract FILE GROUP SUBGROUP OUTPUT\n"
		"       tagtool source FILE OUTPUT\n"
		"       tagtool cutscene-archive SOURCE OUTPUT\n"
		"       tagtool film FILE\n"
		"       tagtool film --diff A B\n");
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
	// Whatever goes wrong, the tool ends with its reason and its log folder gone.
	try
	{
		if (command == "build" && argc == 4) result = command_build(argv[2], argv[3]);
		else if (command == "list" && argc == 3) result = command_list(argv[2]);
		else if (command == "extract" && argc == 6) result = command_extract(argv[2], argv[3], argv[4], argv[5]);
		else if (command == "source" && argc == 4) result = command_source(argv[2], argv[3]);
		else if (command == "cutscene-archive" && argc == 4) result = command_cutscene_archive(argv[2], argv[3]);
		else if (command == "film" && argc == 3) result = tagtool_command_film(argv[2]);
		else if (command == "film" && argc == 5 && strcmp(argv[2], "--diff") == 0) result = tagtool_command_film_diff(argv[3], argv[4]);
		else result = usage();
	}
	catch (const std::exception &exception)
	{
		result = fail(std::string("stopped: ") + exception.what());
	}
	fflush(stdout);
	close_log();
	return result;
}
