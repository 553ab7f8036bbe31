// string_lists: loading text tags as "string" and "string list" definitions.
//
// A tag's text is read whole into a buffer of its size + 1, ended by a zero
// byte, and kept in the definition's side record; a list also keeps a table
// of pointers to the starts of its strings, cut in place in that buffer.
// Buffers are released at the end of the map (or at once when the last
// loaded list is deleted).

#include "string_lists.h"

#include <cctype>

#include "errors.h"
#include "tag_files.h"
#include "text_characters.h"

namespace
{

constexpr tag TEXT_GROUP = make_tag("text");
constexpr tag STRING_LIST_GROUP = make_tag("stli");
constexpr tag TEMPLATE_GROUP = make_tag("temp");
constexpr tag DIALOG_STRING_LIST_GROUP = make_tag("ditl");

definition_globals *string_definitions(void)
{
	return get_definition_kind(_definition_kind_string);
}

definition_globals *string_list_definitions(void)
{
	return get_definition_kind(_definition_kind_string_list);
}

string_definition_side *string_side(int16_t index)
{
	return static_cast<string_definition_side *>(get_definition_side_record(string_definitions(), index));
}

string_list_definition_side *string_list_side(int16_t index)
{
	return static_cast<string_list_definition_side *>(get_definition_side_record(string_list_definitions(), index));
}

// Accepts null. The count goes back to zero along with the buffers, so a later
// get_string_from_list on this record finds no valid position and returns the empty string.
void release_string_list_side(string_list_definition_side *side)
{
	if (!side) return;
	free_and_clear(side->string_buffer);
	free_and_clear(side->index_table);
	side->string_count = 0;
}

bool is_line_end(char c)
{
	return c == 0 || c == '\n' || c == '\r';
}

// 'stli' and 'temp': every maximal run of bytes other than 0, 10 and 13.
int32_t cut_plain_list(char *text, int32_t length, int32_t *starts)
{
	// The same walk serves for counting and for cutting: with null `starts` nothing is written, so
	// a second call over the same bytes finds the same strings. The seven bytes "ab\r\n\ncd" give
	// a count of 2 and, when cutting, the starts 0 and 5.
	int32_t count = 0;
	bool in_string = false;
	for (int32_t i = 0; i < length; ++i)
	{
		if (is_line_end(text[i]))
		{
			// Each line end becomes a zero byte, which terminates the string before it. A last
			// string without a line end relies on the zero byte the caller keeps after `length`.
			if (starts) text[i] = 0;
			in_string = false;
		}
		else if (!in_string)
		{
			if (starts) starts[count] = i;
			++count;
			in_string = true;
		}
	}
	return count;
}

// 'ditl': characters as the font system walks them; each 0, 10 or 13 ends a
// string (empty ones count, and the end of the text ends the last), "|r"
// becomes a line break inside the string.
int32_t postprocess_ditl_string_list(char *text, int32_t length, int32_t *starts)
{
	// `count` is the number of strings already ended and `start` the offset of the one still open.
	// That open string is added after the loop.
	int32_t count = 0;
	int32_t start = 0;
	int32_t i = 0;
	while (i < length)
	{
		const unsigned char c = static_cast<unsigned char>(text[i]);
		// Tested before the line ends, and with a look at `length` so that a bar in the last byte
		// is an ordinary character. A bar with any letter is stepped over as one unit, but only
		// "|r" is rewritten.
		if (c == '|' && i + 1 < length && std::isalpha(static_cast<unsigned char>(text[i + 1])))
		{
			if (starts && text[i + 1] == 'r')
			{
				// Two bytes replace two bytes, so no later offset moves. The step past both keeps
				// this walk from taking the new line break for the end of a string. A second
				// cutting call over the same text would split there, so the text may be cut only
				// once.
				text[i] = '\r';
				text[i + 1] = '\n';
			}
			i += 2;
		}
		else if (is_line_end(char(c)))
		{
			if (starts)
			{
				starts[count] = start;
				text[i] = 0;
			}
			++count;
			start = ++i;
		}
		else if (i + 1 < length && double_byte_character(text + i))
		{
			// Both bytes of a pair are passed together, so a second byte equal to '|' is not
			// mistaken for the start of an escape.
			i += 2;
		}
		else
		{
			++i;
		}
	}
	// The string still open at the end counts even when empty. "a\n" has length 2 and gives the
	// starts 0 and 2, where 2 is the terminator after the text; a text of length 0 gives one empty
	// string.
	if (starts) starts[count] = start;
	return count + 1;
}

} // namespace

int32_t string_list_cut(tag group, char *text, int32_t length, int32_t *starts)
{
	// Null text and a negative length share the -1 of an unknown group, so a caller can't tell
	// these cases apart.
	if (!text || length < 0) return -1;
	if (group == STRING_LIST_GROUP || group == TEMPLATE_GROUP) return cut_plain_list(text, length, starts);
	if (group == DIALOG_STRING_LIST_GROUP) return postprocess_ditl_string_list(text, length, starts);
	return -1;
}

void initialize_string_definitions(void)
{
	static const definition_kind_procedures string_procedures =
		{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, int32_t(sizeof(string_definition_side))};
	static const definition_kind_procedures string_list_procedures =
		{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, int32_t(sizeof(string_list_definition_side))};
	definition_kind_set_procedures(_definition_kind_string, &string_procedures);
	definition_kind_set_procedures(_definition_kind_string_list, &string_list_procedures);
	initialize_definitions(string_definitions());
	initialize_definitions(string_list_definitions());
}

void initialize_string_definitions_for_new_map(void)
{
	initialize_definitions_for_new_map(string_definitions());
	initialize_definitions_for_new_map(string_list_definitions());
}

void dispose_string_definitions_from_old_map(void)
{
	// The buffers go first, while the tables can still lead to their side records;
	// dispose_definitions_from_old_map comes last for both kinds.
	definition_globals *strings = string_definitions();
	if (strings->initialized && strings->count != NONE)
	{
		for (int16_t index = 0; index < strings->count; ++index)
		{
			string_definition_side *side = string_side(index);
			free_and_clear(side->string_buffer);
			side->length = 0;
		}
	}
	definition_globals *lists = string_list_definitions();
	if (lists->initialized && lists->count != NONE)
	{
		for (int16_t index = 0; index < lists->count; ++index) release_string_list_side(string_list_side(index));
	}
	dispose_definitions_from_old_map(strings);
	dispose_definitions_from_old_map(lists);
}

int16_t string_tag_to_string_index(tag subgroup)
{
	return common_string_tag_to_string_index(string_definitions(), TEXT_GROUP, subgroup, false);
}

int16_t string_list_tag_to_string_index(tag subgroup)
{
	return common_string_tag_to_string_index(string_list_definitions(), STRING_LIST_GROUP, subgroup, false);
}

int16_t template_tag_to_template_index(tag subgroup)
{
	return common_string_tag_to_string_index(string_list_definitions(), TEMPLATE_GROUP, subgroup, false);
}

int16_t dialog_string_list_tag_to_string_index(tag subgroup)
{
	// A missing 'ditl' tag is turned away here without a message, whereas
	// common_string_tag_to_string_index would report an error. The test also comes before the
	// lookup, so a name already loaded from another list group isn't found unless a 'ditl' tag
	// exists too.
	if (subgroup == NONE_TAG || tag_file_open(DIALOG_STRING_LIST_GROUP, subgroup) == NONE) return NONE;
	return common_string_tag_to_string_index(string_list_definitions(), DIALOG_STRING_LIST_GROUP, subgroup, false);
}

// Returns the index of an already loaded definition, or reads the tag and adds one. The caller
// must pair `definitions` with `group`, since the group decides which type of side record is
// filled. Every failure returns NONE with nothing left allocated by this call.
int16_t common_string_tag_to_string_index(definition_globals *definitions, tag group, tag subgroup, bool read_ahead)
{
	if (subgroup == NONE_TAG || !definitions) return NONE;
	int16_t index = subgroup_tag_to_definition_index(definitions, subgroup);
	if (index != NONE) return index;
	if (!definitions->definitions || definitions->count == NONE) return NONE;

	const int32_t tag_index = tag_file_open(group, subgroup);
	if (tag_index == NONE)
	{
		error_message(_error_file_system_read, VAEL_HERE, "couldn't read tag header for string '%s'.", tag_to_string(subgroup));
		return NONE;
	}
	const int32_t size = tag_file_get_header_data_size(tag_index);
	// A negative size would become huge when cast to size_t, and at INT32_MAX the int sum `size +
	// 1` in the message below would overflow.
	if (size < 0 || size == INT32_MAX)
	{
		error_message(_error_file_system_read, VAEL_HERE, "couldn't read string data for %s.", tag_file_name_get(tag_index));
		return NONE;
	}
	// This function owns the buffer until a side record takes it, so each failure exit from here
	// on has to dispose of it.
	char *buffer = static_cast<char *>(new_pointer(size_t(size) + 1));
	if (!buffer)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for string", size + 1);
		return NONE;
	}
	// An empty tag counts as read without asking the tag file for zero bytes; its text is then
	// just the terminator.
	int read = size == 0 ? 1
		: read_ahead ? tag_file_read_ahead(tag_index, 0, size, buffer)
		: tag_file_read(tag_index, 0, size, buffer);
	if (!read)
	{
		error_message(_error_file_system_read, VAEL_HERE, "couldn't read string data for %s.", tag_file_name_get(tag_index));
		dispose_pointer(buffer);
		return NONE;
	}
	buffer[size] = 0;

	if (group == TEXT_GROUP)
	{
		string_definition record = {};
		// The length runs to the first zero byte, which may come before `size`. A text of 40000
		// characters is recorded as 32767 in the 16-bit record and as 40000 in the side record,
		// which get_string reports.
		const size_t length = strlen(buffer);
		record.string_buffer_size = int16_t(length > 32767 ? 32767 : length);
		index = new_definition(definitions, subgroup, &record);
		if (index == NONE)
		{
			dispose_pointer(buffer);
			return NONE;
		}
		string_definition_side *side = static_cast<string_definition_side *>(get_definition_side_record(definitions, index));
		side->string_buffer = buffer;
		side->length = int32_t(length);
		return index;
	}

	// Other groups must stop here, because string_list_cut answers them with -1 and the code below
	// uses its result as a count.
	if (group != STRING_LIST_GROUP && group != TEMPLATE_GROUP && group != DIALOG_STRING_LIST_GROUP)
	{
		vhalt_message(csprintf(temporary, "what is group %s?", tag_to_string(group)));
		dispose_pointer(buffer);
		return NONE;
	}

	// The first pass only counts, so that both tables can be allocated at their exact size before
	// the second pass cuts the text.
	const int32_t count = string_list_cut(group, buffer, size, nullptr);
	// At least one slot is requested, so a list without strings doesn't ask for zero bytes and a
	// null result can be read as lack of memory.
	const size_t table_size = sizeof(char *) * size_t(count > 0 ? count : 1);
	char **index_table = static_cast<char **>(new_pointer(table_size));
	int32_t *starts = static_cast<int32_t *>(new_pointer(sizeof(int32_t) * size_t(count > 0 ? count : 1)));
	if (!index_table || !starts)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for index_table", int32_t(table_size));
		dispose_pointer(index_table);
		dispose_pointer(starts);
		dispose_pointer(buffer);
		return NONE;
	}
	string_list_cut(group, buffer, size, starts);
	// The table points into the buffer itself, so the two must be released together and the buffer
	// must stay where it is.
	for (int32_t i = 0; i < count; ++i) index_table[i] = buffer + starts[i];
	dispose_pointer(starts);

	string_list_definition record = {};
	record.string_count = int16_t(count > 32767 ? 32767 : count);
	index = new_definition(definitions, subgroup, &record);
	if (index == NONE)
	{
		dispose_pointer(index_table);
		dispose_pointer(buffer);
		return NONE;
	}
	string_list_definition_side *side = static_cast<string_list_definition_side *>(get_definition_side_record(definitions, index));
	side->string_buffer = buffer;
	side->index_table = index_table;
	// The side record keeps the full count. The bounds test in get_string_from_list uses this one,
	// so strings beyond 32767 can still be reached.
	side->string_count = count;
	return index;
}

const char *get_string(int16_t index, int32_t *size)
{
	// Cleared first, so the early returns below report a length of 0 with their empty string. The
	// result is not null on any path.
	if (size) *size = 0;
	if (index == NONE) return "";
	const string_definition_side *side = string_side(index);
	if (!side || !side->string_buffer) return "";
	if (size) *size = side->length;
	return side->string_buffer;
}

int32_t count_strings_in_list(int16_t list)
{
	if (list == NONE) return 0;
	const string_list_definition_side *side = string_list_side(list);
	return side ? side->string_count : 0;
}

const char *get_string_from_list(int16_t list, int32_t position)
{
	if (list == NONE || position == NONE) return "";
	const string_list_definition_side *side = string_list_side(list);
	// The first position is 0. A position outside the list gives an empty string, so callers may
	// probe past the end without a null check.
	if (!side || !side->index_table || position < 0 || position >= side->string_count) return "";
	return side->index_table[position];
}

void delete_string_list_definition(int16_t list)
{
	if (list == NONE) return;
	definition_globals *lists = string_list_definitions();
	// The side record is fetched before the definition is deleted, and its buffers are released
	// only if delete_definition returns non-zero; otherwise the list keeps its text.
	string_list_definition_side *side = string_list_side(list);
	if (!side) return;
	if (delete_definition(lists, list)) release_string_list_side(side);
}

void orphan_string_list_definition(int16_t list)
{
	if (list == NONE) return;
	orphan_definition(string_list_definitions(), list);
}

int32_t get_string_definition_tag_header_user_data(void)
{
	return NONE;
}

int32_t get_string_list_definition_tag_header_user_data(void)
{
	return NONE;
}
