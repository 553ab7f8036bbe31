// preferences: preference records in 'pref' tags, and "poweruser.txt".
//
// Reading a record (read_preferences_convert): the stored version decides.
// The current version is read over the defaults: at most `size` bytes are
// taken (a longer record is cut) and the part a shorter record does not cover
// keeps its defaults. An older version goes to the owner's conversion, or
// gives the defaults; a newer one gives the defaults. Whatever is loaded is
// verified; a record that fails gives the defaults. Nothing is written back.
//
// Writing goes through the tag-file system's whole-tag write: the stored
// record is replaced only once the new one is complete on disk, so a failed
// write always leaves a complete record.
//
// The power-user dictionary is loaded once at start and lives until exit;
// the strings handed to readers point into it.

#include "preferences.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include <iniparser/iniparser.h>

#include "errors.h"
#include "files.h"
#include "tag_file_format.h"
#include "tag_files.h"

#ifndef VAEL_PLUGIN_LOOKUP_HOST
// Spliced between two string literals to form the default plugin lookup URL, so a build that
// defines its own host has to give a quoted string literal.
#define VAEL_PLUGIN_LOOKUP_HOST "localhost"
#endif

// The bound comes from the header's count. A row too many does not compile, but a row too few
// leaves a last entry with a null name, which find_preferences_area_row would hand to strcmp, so
// change the count and the rows together.
const preferences_area_row preferences_area_rows[NUMBER_OF_PREFERENCES_AREAS] =
{
	{"autohost", 22784, 2},
	{"game", 2312, 1},
	{"input", 2748, 3},
	{"metaserver", 436, 1},
	{"networking", 1612, 3},
	{"progress", 8, 1},
	{"screen preferences", 84, 4},
	{"sound", 12, 1},
};

// Names match exactly, including case and the space in "screen preferences". An unknown or null
// name gives null, and a found row points into the static table, so the caller does not free it.
const preferences_area_row *find_preferences_area_row(const char *name)
{
	if (!name) return nullptr;
	for (const preferences_area_row &row : preferences_area_rows)
	{
		if (strcmp(row.name, name) == 0) return &row;
	}
	return nullptr;
}

namespace
{

// Stored records far beyond any area's size are damage, not data.
constexpr int32_t MAXIMUM_STORED_PREFERENCES_SIZE = 1 << 20;

// Being static, it starts zeroed: no dictionary, no exit procedure arranged and an empty
// parsed_path.
struct preferences_module_globals
{
	// For the run: the power-user dictionary and whether its release at exit
	// is arranged.
	dictionary *poweruser;
	bool exit_procedure_installed;
	// While the parser runs: the name of the in-memory file it reads, which
	// its messages give in place of the file's own.
	char parsed_path[64];
} preferences_globals_data;

// Looks first by group and subgroup tag, then by name, and gives NONE when neither finds a record.
int32_t find_preferences_tag(const preferences_globals *preferences)
{
	int32_t tag_index = tag_file_open(PREFERENCES_GROUP_TAG, preferences_subgroup_tag(preferences));
	if (tag_index != NONE) return tag_index;
	// A tag made by the tag-file system from a short name may carry another
	// subgroup tag; its name still finds it.
	tag_file_info info;
	tag_file_info_new(&info);
	info.group_tag = PREFERENCES_GROUP_TAG;
	strlcpy(info.name, preferences->name, sizeof(info.name));
	// There is room for a single index, and it is used only when exactly one match is reported.
	if (tag_file_enumerate(&info, &tag_index, 1) == 1) return tag_index;
	return NONE;
}

// Needs preferences->data already allocated with `size` bytes. Clearing first wipes whatever a
// failed read or conversion left behind, and gives zero to any byte the default procedure does not
// set.
void use_default_preferences(preferences_globals *preferences)
{
	memset(preferences->data, 0, size_t(preferences->size));
	if (preferences->default_preferences) preferences->default_preferences(preferences->data);
	if (preferences->verify_preferences)
	{
		// Defaults go through the check as well, because it may also repair the record. The call
		// stands outside the assertion so that it runs even where assertions do nothing. Defaults
		// that fail their own check are a programming error.
		const bool valid = preferences->verify_preferences(preferences->data);
		vael_assert(valid);
	}
}

// The stored record of the current version, over the defaults.
bool read_current_preferences(preferences_globals *preferences, int32_t tag_index, int32_t stored_size)
{
	uint8_t *record = static_cast<uint8_t *>(preferences->data);
	const int32_t size = preferences->size;
	uint8_t *tail = nullptr;
	memset(record, 0, size_t(size));
	// A shorter record needs defaults for its missing end. With a size of 84 and 80 bytes stored,
	// the last 4 default bytes are set aside in `tail` before the read.
	if (stored_size < size)
	{
		if (preferences->default_preferences) preferences->default_preferences(record);
		tail = static_cast<uint8_t *>(new_pointer(size_t(size - stored_size)));
		if (!tail)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for %s preferences", size - stored_size, preferences->name);
			return false;
		}
		// The swap below runs over the whole record, while the defaults are already in the
		// machine's order. Without this copy a swapped 32-bit default of 1 would come out as
		// 16777216.
		memcpy(tail, record + stored_size, size_t(size - stored_size));
	}
	const int32_t read_size = stored_size < size ? stored_size : size;
	// An empty stored record counts as read without touching the file; the tail then covers the
	// whole record, so the result is all defaults.
	const bool read = read_size == 0 || tag_file_read(tag_index, 0, read_size, record);
	byte_swap_data(preferences->name, record, size, 1, preferences->byte_swapping_data);
	if (tail)
	{
		// Must come after the swap, which has just reversed the default bytes past stored_size.
		memcpy(record + stored_size, tail, size_t(size - stored_size));
		dispose_pointer(tail);
	}
	// The check sees the record only after a full read. On false the contents do not matter, since
	// the caller clears them and sets the defaults.
	return read && (!preferences->verify_preferences || preferences->verify_preferences(record));
}

// Reads the old record whole into a block of its own, because its size and layout may differ from
// the current one, then lets `convert` fill the live record. The caller has already ruled out a
// negative size. Any false result makes the caller fall back to the defaults.
bool read_older_preferences(preferences_globals *preferences, int32_t tag_index, int32_t stored_size, int16_t stored_version, convert_preferences_proc convert)
{
	if (stored_size > MAXIMUM_STORED_PREFERENCES_SIZE) return false;
	// An empty record still asks for one byte, so that a null result can only mean that the
	// allocation failed.
	void *stored = new_pointer(size_t(stored_size > 0 ? stored_size : 1));
	if (!stored) return false;
	bool valid = stored_size == 0 || tag_file_read(tag_index, 0, stored_size, stored);
	if (valid)
	{
		// The defaults go in before the conversion, so the converter has to set only the fields
		// that the old version can supply.
		memset(preferences->data, 0, size_t(preferences->size));
		if (preferences->default_preferences) preferences->default_preferences(preferences->data);
		// The stored bytes are passed on unswapped, since byte_swapping_data describes the current
		// layout and not the old one. The check runs only once the conversion has succeeded.
		valid = convert(stored, stored_size, preferences->data, stored_version)
			&& (!preferences->verify_preferences || preferences->verify_preferences(preferences->data));
	}
	dispose_pointer(stored);
	return valid;
}

} // namespace

// Derived from the name alone, so renaming an area also changes the tag under which
// find_preferences_tag looks for its record.
tag preferences_subgroup_tag(const preferences_globals *preferences)
{
	return string_to_tag(preferences->name);
}

// Allocates the record, fills it from the stored tag or the defaults, and keeps it in
// preferences->data until free_preferences. Null comes back only for a null or badly set up
// `preferences` or when memory runs out; trouble with the stored record ends in defaults instead.
void *read_preferences_convert(preferences_globals *preferences, convert_preferences_proc convert)
{
	if (!preferences) return nullptr;
	if (preferences->code != PREFERENCES_GLOBALS_VERSION_CODE)
	{
		log_message(VAEL_HERE, "vassert: %s - %s", csprintf(temporary, "%s preferences missing valid version code", preferences->name),
			"preferences->code==PREFERENCES_GLOBALS_VERSION_CODE");
		return nullptr;
	}
	if (!preferences->byte_swapping_data)
	{
		vassert(preferences->byte_swapping_data, csprintf(temporary, "%s preferences have no byte swapping data, genius.", preferences->name));
		return nullptr;
	}
	// A second read does not go back to disk: it reports the mistake and hands out the record
	// already in memory, with any changes made to it. Free the record first to load it again.
	if (preferences->data)
	{
		vassert(!preferences->data, csprintf(temporary, "%s preferences are already loaded.", preferences->name));
		return preferences->data;
	}
	if (preferences->size <= 0)
	{
		vassert(preferences->size > 0, preferences->name);
		return nullptr;
	}

	preferences->data = new_pointer(size_t(preferences->size));
	if (!preferences->data)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for %s preferences", preferences->size, preferences->name);
		return nullptr;
	}

	// Stays false for a missing tag, a negative size, a newer version, and an older one without a
	// converter, so these all end in the defaults below.
	bool valid = false;
	const int32_t tag_index = find_preferences_tag(preferences);
	if (tag_index != NONE)
	{
		// For an area at version 4, a stored 4 is read directly, a stored 3 goes to `convert` if
		// there is one, and a stored 5 matches no branch and gives the defaults.
		const int32_t stored_version = tag_file_get_header_version(tag_index);
		const int32_t stored_size = tag_file_get_header_data_size(tag_index);
		if (stored_size < 0)
		{
			valid = false;
		}
		else if (stored_version == preferences->version_number)
		{
			valid = read_current_preferences(preferences, tag_index, stored_size);
		}
		else if (stored_version < preferences->version_number && convert)
		{
			valid = read_older_preferences(preferences, tag_index, stored_size, int16_t(stored_version), convert);
		}
	}
	if (!valid) use_default_preferences(preferences);
	return preferences->data;
}

// Works only on a record that is loaded. The live record is left as it was, whether the write
// succeeds or fails, so the caller can go on using it or try again.
bool write_preferences(preferences_globals *preferences)
{
	if (!preferences || !preferences->data || preferences->code != PREFERENCES_GLOBALS_VERSION_CODE || !preferences->byte_swapping_data) return false;
	const int16_t version = int16_t(preferences->version_number);

	// The record in file order, written whole: the stored record is replaced
	// only once the new one is complete on disk.
	void *stored = new_pointer(size_t(preferences->size > 0 ? preferences->size : 1));
	if (!stored)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes to write %s preferences", preferences->size, preferences->name);
		return false;
	}
	// The swap is done on a copy, because swapping the live record would leave the running game
	// with reversed values.
	memcpy(stored, preferences->data, size_t(preferences->size));
	// The same swap codes serve reading and writing, since reversing the bytes of a field twice
	// restores it.
	byte_swap_data("write_preferences", stored, preferences->size, 1, preferences->byte_swapping_data);
	const int32_t tag_index = tag_file_new_with_data(PREFERENCES_GROUP_TAG, preferences->name, version, stored, preferences->size);
	dispose_pointer(stored);
	if (tag_index == NONE)
	{
		error_message(_error_file_system_write, VAEL_HERE, "couldn't write %s preferences", preferences->name);
		return false;
	}
	return true;
}

// Changes not yet passed to write_preferences are lost. The pointer has to be cleared along with
// the block, since read_preferences_convert takes a non-null one to mean that the record is
// loaded.
void free_preferences(preferences_globals *preferences)
{
	if (!preferences) return;
	free_and_clear(preferences->data);
}

// ---------------------------------------------------------------- the power-user file

namespace
{

// Used only in messages; inifile_load builds the real location from a file reference, so a change
// of folder or name has to be made in both places.
const char *const POWERUSER_PATH = "preferences/poweruser.txt";
// A hand-edited settings file is small; the parser's time grows with the
// square of its size, so a larger file is refused, not read.
constexpr int64_t MAXIMUM_POWERUSER_FILE_SIZE = 1 << 20;

int log_iniparser_error(const char *format, ...) VAEL_PRINTF(1, 2);
// Handed to iniparser as its error callback, which passes a format and arguments but no context.
// That is why the path to replace is kept in preferences_globals_data.
int log_iniparser_error(const char *format, ...)
{
	char line[512];
	va_list arguments;
	va_start(arguments, format);
	vsnprintf(line, sizeof(line), format, arguments);
	va_end(arguments);
	// The parser ends its messages with a line feed, which is stripped before the text goes to the
	// log.
	size_t length = strlen(line);
	while (length && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = 0;

	// The messages name the file the player edits.
	std::string text = line;
	const std::string parsed = preferences_globals_data.parsed_path;
	// With descriptor 7, "/proc/self/fd/7" in a message becomes "preferences/poweruser.txt". The
	// test for an empty path is needed because an empty string is found at every position and the
	// loop would not end; the replacement does not contain the searched path, so each pass removes
	// one occurrence.
	for (size_t at; !parsed.empty() && (at = text.find(parsed)) != std::string::npos;) text.replace(at, parsed.size(), POWERUSER_PATH);
	// Passed as an argument and not as the format, since a quoted line of the file may contain
	// percent signs.
	log_message(VAEL_HERE, "%s", text.c_str());
	return 0;
}

// Parses text through an anonymous in-memory file, since the parser reads
// only named files.
dictionary *parse_ini_text(const char *text, size_t length)
{
	const int descriptor = memfd_create("poweruser", MFD_CLOEXEC);
	if (descriptor < 0) return nullptr;
	size_t written = 0;
	// One write may take only part of the text, so it goes on from where the last one stopped. An
	// error leaves `written` short and the text is then not parsed at all.
	while (written < length)
	{
		const ssize_t result = write(descriptor, text + written, length - written);
		if (result <= 0) break;
		written += size_t(result);
	}
	dictionary *result = nullptr;
	if (written == length)
	{
		char *path = preferences_globals_data.parsed_path;
		// Opening this path gives the parser its own file position at the start, so the descriptor
		// needs no rewinding after the writes. It has to stay open until the parser returns.
		snprintf(path, sizeof(preferences_globals_data.parsed_path), "/proc/self/fd/%d", descriptor);
		iniparser_set_error_callback(log_iniparser_error);
		result = iniparser_load(path);
		// Emptied so that the error callback replaces nothing once this path is out of use.
		path[0] = 0;
	}
	close(descriptor);
	return result;
}

// A comma-separated value as a list; the strings lie in the same block.
ini_string_list *new_string_list(const char *value)
{
	// One more than the commas: "a, b,,c" has three commas and gives the four strings "a", "b", ""
	// and "c". Empty items are kept.
	int32_t count = 1;
	for (const char *c = value; *c; ++c) count += *c == ',';
	const size_t text_size = strlen(value) + 1;
	// The block holds the header, then the pointers, then the text, with the pointers ahead of the
	// text so that they stay aligned. For "a, b,,c" with 8-byte pointers that is 16 + 32 + 8 = 56
	// bytes. One dispose_pointer releases it all.
	const size_t size = sizeof(ini_string_list) + sizeof(const char *) * size_t(count) + text_size;
	uint8_t *block = static_cast<uint8_t *>(new_pointer_z(size));
	if (!block) return nullptr;
	ini_string_list *list = reinterpret_cast<ini_string_list *>(block);
	list->strings = reinterpret_cast<const char **>(block + sizeof(ini_string_list));
	char *text = reinterpret_cast<char *>(block + sizeof(ini_string_list) + sizeof(const char *) * size_t(count));
	memcpy(text, value, text_size);
	list->count = 0;
	// An empty value gives a list of no strings, not a list with one empty string.
	if (!*text) return list;
	char *item = text;
	for (;;)
	{
		// The comma is found and overwritten before trimming, so that strlen stops at the end of
		// this item. `end` is kept because `item` moves past leading blanks.
		char *end = strchr(item, ',');
		if (end) *end = 0;
		while (std::isspace(static_cast<unsigned char>(*item))) ++item;
		size_t length = strlen(item);
		while (length && std::isspace(static_cast<unsigned char>(item[length - 1]))) item[--length] = 0;
		list->strings[list->count++] = item;
		if (!end) break;
		item = end + 1;
	}
	return list;
}

} // namespace

// Drops any earlier dictionary, reads and parses the file, then fills the six program sections.
// The sections are filled even when there is no file or it does not parse, and then take their
// defaults.
int inifile_load(void)
{
	if (!preferences_globals_data.exit_procedure_installed)
	{
		// Registered once, however often the file is loaded.
		atexit(inifile_free);
		preferences_globals_data.exit_procedure_installed = true;
	}
	// String values from an earlier load point into the dictionary released here and are stale
	// until the sections are read again at the end of this function.
	inifile_free();

	file_reference reference;
	file_reference_create(&reference, _file_reference_application_relative);
	file_reference_add_directory(&reference, "preferences");
	file_reference_set_name(&reference, POWERUSER_FILE_NAME);

	const char *outcome = "not found.";
	// A missing file gives -1, which passes the size test below and ends as "not found."; a file
	// of exactly 1048576 bytes is still accepted.
	const int64_t file_size = file_exists(&reference) ? file_get_eof(&reference) : -1;
	if (file_size > MAXIMUM_POWERUSER_FILE_SIZE)
	{
		outcome = "error!";
		log_message(VAEL_HERE, "%s holds %lld bytes, more than %lld: it is not read and every setting keeps its default", POWERUSER_PATH,
			(long long)file_size, (long long)MAXIMUM_POWERUSER_FILE_SIZE);
	}
	else if (file_exists(&reference))
	{
		outcome = "error!";
		int32_t size = 0;
		char *text = static_cast<char *>(file_read_into_memory(&reference, &size));
		// The size is tested again because this one comes from the read itself, while the earlier
		// one was taken before it.
		if (text && size >= 0 && size <= MAXIMUM_POWERUSER_FILE_SIZE)
		{
			// The block has room after the text; a last line without its line
			// feed still parses.
			text[size] = '\n';
			preferences_globals_data.poweruser = parse_ini_text(text, size_t(size) + 1);
			if (preferences_globals_data.poweruser) outcome = "OK.";
		}
		// The text can go at once, since the dictionary keeps its own copies of keys and values.
		dispose_pointer(text);
	}
	log_message(VAEL_HERE, "Loading %s... %s", POWERUSER_FILE_NAME, outcome);
	// The program's sections are taken once, here; the file is not read again.
	for (ini_section *section : {&poweruser_ui_section, &poweruser_renderer_opengl_section, &poweruser_renderer_section,
			 &poweruser_debug_section, &poweruser_net_hosting_section, &poweruser_net_plugin_lookup_section})
		inifile_readsec(section);
	return preferences_globals_data.poweruser != nullptr;
}

// Writes every entry of the section: the file's value where the key is present, otherwise the
// default. The result is that of verify_proc, or 0 when there is none or the section is
// incomplete, so 0 does not tell whether the file was used.
int inifile_readsec(ini_section *section)
{
	if (!section || !section->definition || !section->current_value || !section->default_value) return 0;
	// Has to run before the loop, which takes its fallbacks from this block.
	if (section->default_proc) section->default_proc(section->default_value);
	dictionary *values = preferences_globals_data.poweruser;
	uint8_t *current = static_cast<uint8_t *>(section->current_value);
	const uint8_t *defaults = static_cast<const uint8_t *>(section->default_value);

	for (const ini_entry *entry = section->definition; entry->key; ++entry)
	{
		// The parser files its entries as "section:key", for example
		// "Renderer.OpenGL:TextureLodBias". The key lies in the shared `temporary` buffer, so
		// nothing may reuse that buffer before the value has been fetched.
		const char *key = csprintf(temporary, "%s:%s", section->secname, entry->key);
		const bool present = values && iniparser_find_entry(values, key);
		// One offset serves both blocks, so current_value and default_value must point to the same
		// struct type.
		uint8_t *target = current + entry->offset;
		const uint8_t *fallback = defaults + entry->offset;
		switch (entry->type)
		{
		case ini_bool:
		case ini_int:
		{
			int32_t value;
			memcpy(&value, fallback, sizeof(value));
			// A boolean is judged by its first character: 1, y or t is true, 0, n or f is false in
			// either case, and anything else keeps the default. Integers follow C notation, so
			// 0x10 reads as 16 and 010 as 8.
			if (present) value = entry->type == ini_bool ? iniparser_getboolean(values, key, value) : iniparser_getint(values, key, value);
			memcpy(target, &value, sizeof(value));
			break;
		}
		case ini_float:
		{
			float value;
			memcpy(&value, fallback, sizeof(value));
			if (present) value = float(iniparser_getdouble(values, key, value));
			memcpy(target, &value, sizeof(value));
			break;
		}
		case ini_double:
		{
			double value;
			memcpy(&value, fallback, sizeof(value));
			if (present) value = iniparser_getdouble(values, key, value);
			memcpy(target, &value, sizeof(value));
			break;
		}
		case ini_string:
		{
			const char *value;
			memcpy(&value, fallback, sizeof(value));
			// The pointer is stored, not a copy: it leads into the dictionary, or to the default
			// string when the key is absent.
			if (present) value = iniparser_getstring(values, key, value);
			memcpy(target, &value, sizeof(value));
			break;
		}
		case ini_list_of_strings:
		{
			// Lists do not take a default: an absent key gives null, as does a failed allocation,
			// while a key with an empty value gives a list with count 0. Readers have to allow for
			// null.
			ini_string_list *value = nullptr;
			if (present) value = new_string_list(iniparser_getstring(values, key, ""));
			memcpy(target, &value, sizeof(value));
			break;
		}
		default:
			// An unknown type can only come from a wrong entry table, not from what the user wrote
			// in the file.
			vhalt();
			break;
		}
	}
	return section->verify_proc ? section->verify_proc(section->current_value) : 0;
}

// Releases only what inifile_readsec allocated, which is the lists. Call it before reading a
// section with lists again, since the read overwrites their pointers.
void inifile_freesec(ini_section *section)
{
	if (!section || !section->definition || !section->current_value) return;
	uint8_t *current = static_cast<uint8_t *>(section->current_value);
	for (const ini_entry *entry = section->definition; entry->key; ++entry)
	{
		switch (entry->type)
		{
		// Numbers own nothing, and strings belong to the dictionary or the defaults, so they must
		// not be freed here.
		case ini_bool: case ini_int: case ini_float: case ini_double: case ini_string:
			break;
		case ini_list_of_strings:
		{
			ini_string_list *value;
			memcpy(&value, current + entry->offset, sizeof(value));
			dispose_pointer(value);
			// Storing null makes a second call harmless and shows readers that the list is gone.
			value = nullptr;
			memcpy(current + entry->offset, &value, sizeof(value));
			break;
		}
		default:
			vhalt();
			break;
		}
	}
}

// Also runs at exit. Afterwards the string values taken from the dictionary must not be used;
// clearing the pointer makes later section reads fall back to the defaults and lets this be called
// again.
void inifile_free(void)
{
	if (preferences_globals_data.poweruser)
	{
		iniparser_freedict(preferences_globals_data.poweruser);
		preferences_globals_data.poweruser = nullptr;
	}
}

void inifile_save(void)
{
}

void inifile_writesec(ini_section *)
{
}

// ---------------------------------------------------------------- the sections of "poweruser.txt"

const char *const poweruser_default_plugin_lookup_url = "http://" VAEL_PLUGIN_LOOKUP_HOST "/plugins/find";

namespace
{

poweruser_ui_values poweruser_ui_defaults = {0};

// The values are matched to members by position, so a new member needs its value at the same place
// here. The six -1 run from use_depth_test to use_cmap_tiles.
poweruser_renderer_opengl_values poweruser_renderer_opengl_defaults =
{
	0, // ClearColor
	0, // ErasePreviousFrame
	1, // ReuseContext
	-0.5f, // TextureLodBias
	1, // UseAppleClientStorage
	0, // UseATIGLEnableHack
	-1, -1, -1, -1, -1, -1 // the renderer decides
};

poweruser_renderer_values poweruser_renderer_defaults = {0};

poweruser_debug_values poweruser_debug_defaults = {0, 0};

poweruser_net_hosting_values poweruser_net_hosting_defaults = {POWERUSER_DEFAULT_PORT_NUMBER};

// Points to a string literal, so unlike a value from the file it stays valid after inifile_free.
poweruser_net_plugin_lookup_values poweruser_net_plugin_lookup_defaults = {poweruser_default_plugin_lookup_url};

// In these tables the type must fit the member at the offset, which the compiler does not check:
// ini_double on a 4-byte member would overwrite its neighbour. The null key ends the loops in
// inifile_readsec and inifile_freesec.
const ini_entry poweruser_ui_entries[] =
{
	{"DebugControlBounds", ini_bool, offsetof(poweruser_ui_values, debug_control_bounds)},
	{nullptr, 0, 0}
};

// An absent "UseDepthTest" leaves -1 and "UseDepthTest = no" gives 0, so the renderer can tell a
// refusal from silence. "ClearColor" is read as a number, not as a boolean.
const ini_entry poweruser_renderer_opengl_entries[] =
{
	{"ClearColor", ini_int, offsetof(poweruser_renderer_opengl_values, clear_color)},
	{"ErasePreviousFrame", ini_bool, offsetof(poweruser_renderer_opengl_values, erase_previous_frame)},
	{"ReuseContext", ini_bool, offsetof(poweruser_renderer_opengl_values, reuse_context)},
	{"TextureLodBias", ini_float, offsetof(poweruser_renderer_opengl_values, texture_lod_bias)},
	{"UseAppleClientStorage", ini_bool, offsetof(poweruser_renderer_opengl_values, use_apple_client_storage)},
	{"UseATIGLEnableHack", ini_bool, offsetof(poweruser_renderer_opengl_values, use_ati_gl_enable_hack)},
	{"UseDepthTest", ini_bool, offsetof(poweruser_renderer_opengl_values, use_depth_test)},
	{"UseMipMaps", ini_bool, offsetof(poweruser_renderer_opengl_values, use_mip_maps)},
	{"UseNPO2Textures", ini_bool, offsetof(poweruser_renderer_opengl_values, use_npo2_textures)},
	{"UseShaders", ini_bool, offsetof(poweruser_renderer_opengl_values, use_shaders)},
	{"UpdateCMapChunked", ini_bool, offsetof(poweruser_renderer_opengl_values, update_cmap_chunked)},
	{"UseCMapTiles", ini_bool, offsetof(poweruser_renderer_opengl_values, use_cmap_tiles)},
	{nullptr, 0, 0}
};

const ini_entry poweruser_renderer_entries[] =
{
	{"ForceSoftware", ini_bool, offsetof(poweruser_renderer_values, force_software)},
	{nullptr, 0, 0}
};

const ini_entry poweruser_debug_entries[] =
{
	{"LogCommands", ini_bool, offsetof(poweruser_debug_values, log_commands)},
	{"LogDialogs", ini_bool, offsetof(poweruser_debug_values, log_dialogs)},
	{nullptr, 0, 0}
};

const ini_entry poweruser_net_hosting_entries[] =
{
	{"PortNumber", ini_int, offsetof(poweruser_net_hosting_values, port_number)},
	{nullptr, 0, 0}
};

const ini_entry poweruser_net_plugin_lookup_entries[] =
{
	{"WebUrl", ini_string, offsetof(poweruser_net_plugin_lookup_values, web_url)},
	{nullptr, 0, 0}
};

} // namespace

// Until the file is read every value is its default (-1: not given).
poweruser_ui_values poweruser_ui = poweruser_ui_defaults;
// The defaults are constants set before any start-up code runs, so these copies find them ready.
// Start-up code in other files has no such guarantee about the copies themselves.
poweruser_renderer_opengl_values poweruser_renderer_opengl = poweruser_renderer_opengl_defaults;
poweruser_renderer_values poweruser_renderer = poweruser_renderer_defaults;
poweruser_debug_values poweruser_debug = poweruser_debug_defaults;
poweruser_net_hosting_values poweruser_net_hosting = poweruser_net_hosting_defaults;
poweruser_net_plugin_lookup_values poweruser_net_plugin_lookup = poweruser_net_plugin_lookup_defaults;

// The two null members are default_proc and verify_proc: the defaults stand as initialised above,
// and inifile_readsec returns 0 for these sections.
ini_section poweruser_ui_section =
	{"UI", nullptr, nullptr, poweruser_ui_entries, &poweruser_ui, &poweruser_ui_defaults};
// The dot is just part of the name: [Renderer.OpenGL] and [Renderer] are separate sections, and a
// key placed under the wrong one is not found.
ini_section poweruser_renderer_opengl_section =
	{"Renderer.OpenGL", nullptr, nullptr, poweruser_renderer_opengl_entries, &poweruser_renderer_opengl, &poweruser_renderer_opengl_defaults};
ini_section poweruser_renderer_section =
	{"Renderer", nullptr, nullptr, poweruser_renderer_entries, &poweruser_renderer, &poweruser_renderer_defaults};
ini_section poweruser_debug_section =
	{"Debug", nullptr, nullptr, poweruser_debug_entries, &poweruser_debug, &poweruser_debug_defaults};
ini_section poweruser_net_hosting_section =
	{"Net.Hosting", nullptr, nullptr, poweruser_net_hosting_entries, &poweruser_net_hosting, &poweruser_net_hosting_defaults};
ini_section poweruser_net_plugin_lookup_section =
	{"Net.PluginLookup", nullptr, nullptr, poweruser_net_plugin_lookup_entries, &poweruser_net_plugin_lookup, &poweruser_net_plugin_lookup_defaults};
