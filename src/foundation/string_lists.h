// string_lists: the text the game shows, loaded from text tags.
//
// Owns the "string" ('text') and "string list" ('stli', 'ditl', 'temp')
// definition kinds. A string is a whole tag's text; a list is a tag's text
// cut into strings in place. Both live for one map, like every definition.
//
// The "string list" table is keyed by the tag's name alone: a name loaded in
// one list group is found again under that name whatever list group is asked
// for.
//
// Line rules: 'stli' and 'temp' take every maximal run of bytes other than 0,
// line feed and carriage return as a string (empty lines give nothing);
// 'ditl' ends a string at every 0, line feed and carriage return (empty
// strings count) and turns the escape "|r" into a carriage return and line
// feed inside the string.
//
// The records keep their table layout; the buffers live in the side records.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "definitions.h"

// The "string" record (8 bytes).
struct string_definition
{
	int16_t string_buffer_size; // the length, saturated at 32767
	int16_t pad;
	uint32_t string_buffer; // 0; the buffer is in the side record
};
static_assert(sizeof(string_definition) == 8);

// The "string list" record (16 bytes).
struct string_list_definition
{
	int16_t string_count; // saturated at 32767
	int16_t pad;
	uint32_t string_buffer; // 0; see the side record
	uint32_t index_table; // 0; see the side record
	uint32_t unused;
};
static_assert(sizeof(string_list_definition) == 16);

struct string_definition_side
{
	char *string_buffer;
	int32_t length;
};

struct string_list_definition_side
{
	char *string_buffer;
	char **index_table;
	int32_t string_count;
};

void initialize_string_definitions(void);
void initialize_string_definitions_for_new_map(void);
void dispose_string_definitions_from_old_map(void);

int16_t string_tag_to_string_index(tag subgroup);
int16_t string_list_tag_to_string_index(tag subgroup);
int16_t template_tag_to_template_index(tag subgroup);
int16_t dialog_string_list_tag_to_string_index(tag subgroup);
int16_t common_string_tag_to_string_index(definition_globals *definitions, tag group, tag subgroup, bool read_ahead);

const char *get_string(int16_t index, int32_t *size);
int32_t count_strings_in_list(int16_t list);
const char *get_string_from_list(int16_t list, int32_t position);
void delete_string_list_definition(int16_t list);
void orphan_string_list_definition(int16_t list);

int32_t get_string_definition_tag_header_user_data(void);
int32_t get_string_list_definition_tag_header_user_data(void);

// The line rules, shared with the tag tool. Counts the strings of `length`
// bytes of `text` by the rules of `group` ('stli', 'temp' or 'ditl'); with
// `starts` (room for the count) it also cuts the text in place and stores the
// offset of each string. -1 for another group.
int32_t string_list_cut(tag group, char *text, int32_t length, int32_t *starts);
