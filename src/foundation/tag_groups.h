// tag_groups: the fixed table of the 40 kinds of tag.
//
// Every tag belongs to one group, named by its group tag. The table gives
// each group its printable name (also the folder of its local tags), its
// flags, the version of its records and the foundation file new tags of the
// group go to. The table is constant; the only state is the index of the
// last group found, which every lookup tries first (for the run, main
// thread only).
#pragma once

#include <cstdint>

#include "cseries.h"

enum
{
	NUMBER_OF_TAG_GROUPS = 40
};

enum
{
	_tag_group_is_game_critical_bit = 0, // a file holding such a tag is marked game-critical
	_tag_group_is_local_bit, // local tags live beside "local"; never written into a monolithic file
	_tag_group_renames_duplicates_bit, // loading local tags gives a taken subgroup tag the next free one
	NUMBER_OF_TAG_GROUP_FLAGS,

	_tag_group_is_game_critical_flag = 1 << _tag_group_is_game_critical_bit,
	_tag_group_is_local_flag = 1 << _tag_group_is_local_bit,
	_tag_group_renames_duplicates_flag = 1 << _tag_group_renames_duplicates_bit
};

// The foundation files; the names in foundation_tag_file_names are their
// file names in the folder "tags".
enum : int16_t
{
	_foundation_tag_file_small = 0,
	_foundation_tag_file_medium,
	_foundation_tag_file_large,
	_foundation_tag_file_small_interface,
	_foundation_tag_file_large_interface,
	NUMBER_OF_FOUNDATION_TAG_FILES
};

extern const char *const foundation_tag_file_names[NUMBER_OF_FOUNDATION_TAG_FILES];

struct tag_group
{
	const char *name;
	uint32_t flags;
	tag group_tag;
	int16_t version;
	int16_t default_foundation_tag_file_index;
};

extern const tag_group tag_groups[NUMBER_OF_TAG_GROUPS];

// Index 0..39 in the table, or NONE.
int16_t tag_group_get_index(tag group_tag);
// The row, or null.
const tag_group *tag_group_get(tag group_tag);
// The next row in table order; the first for null; null after the last.
const tag_group *tag_group_get_next(const tag_group *group);
// The group's name, or "<invalid group>".
const char *tag_group_get_name(tag group_tag);
// The group's record version, or NONE for an unknown group.
int16_t tag_group_get_group_version(tag group_tag);
int16_t tag_group_count_headers(void);
// Writes the 40 group tags into `list` (room for NUMBER_OF_TAG_GROUPS) and
// returns their size in bytes.
int32_t tag_group_get_group_tags(tag *list);
