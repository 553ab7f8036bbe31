// tag_files: every tag the game can see, and the files that hold them.
//
// Owns the four tables of the tag-file system ("tag header", "tag file";
// the plugin and entry point tables belong to plugins.cpp), the per-group
// lists of header slots, the long file names of films and saved games, the
// one open local tag file, the read-ahead buffer and the single-instance lock.
//
// Lifetimes: the tables live from tag_files_initialize to the next call of it;
// headers, open files and group lists live from tag_files_open to
// tag_files_close (every map start reopens the set). The lock file lives from
// set_exclusive_mode until exit.
//
// Shadowing: among the loaded tags of one group and subgroup only one is
// visible. A local tag wins (the last local one in the group's list); among
// tags held in tag files the one whose file has the highest slot wins, the
// first of one file staying. After a full opening (foundation files, patches,
// plugins, cache) the file loaded last therefore wins.
//
// A tag index is the header's datum identifier in the high 16 bits and its
// slot in the low 16 bits; NONE for none. Main thread only.
#pragma once

#include <cstdint>

#include "cseries.h"

struct file_reference;
struct tag_header;
struct tag_file_header;

enum
{
	MAXIMUM_SIMULTANEOUS_TAG_HEADERS = 32000,
	MAXIMUM_SIMULTANEOUS_TAG_FILES = 32,
	MAXIMUM_TAG_INDEXES = 2048,
	READAHEAD_LENGTH = 16384,
	// Local films and saved games may have file names longer than a tag name.
	MAXIMUM_TAG_FILENAME_LENGTH = 1024,
	// The patch files chosen for loading (levels 2 to 16 and the interface).
	MAXIMUM_PATCH_PLUGIN_INDEXES = 17,
	NUMBER_OF_TAG_FILE_FOUNDATION_FILES = 5
};

// The public description of a tag, and the pattern for finding tags. Fields
// left at their "any" value (empty name, -1, NONE_TAG) match everything.
struct tag_file_info
{
	char name[32];
	uint32_t user_data;
	int16_t version;
	int16_t foundation_tag_file_index;
	int16_t type;
	int16_t owner_index;
	int32_t size;
	tag group_tag;
	tag subgroup_tag;
};

// State of the tag-file system; the patch and checksum fields are kept by the
// plugin table (plugins.cpp).
struct tag_file_global_data
{
	// For the run.
	bool foundation_files_found_flags[NUMBER_OF_TAG_FILE_FOUNDATION_FILES]; // their entry points were added
	bool cached_local_entry_points_flag; // the local maps' entry points were added
	bool first_open_done; // missing foundation files end the program only at the first opening

	// For the open set.
	bool all_foundation_files_present;
	bool local_folder_disabled;
	bool open;
	char *readahead_buffer;
	uint32_t foundation_checksum;
	int16_t patch_plugin_indexes[MAXIMUM_PATCH_PLUGIN_INDEXES];
	int16_t patch_count;
	uint32_t patch_checksum;
	uint16_t patch_version;
	int16_t qdx_plugin_index;
};

extern tag_file_global_data tag_file_globals;

// ---------------------------------------------------------------- life cycle

bool tag_files_initialize(void);
bool tag_files_open(bool local_folder_disabled, const int16_t *plugin_indexes, int16_t plugin_count, int16_t patch_version);
void tag_files_close(void);
void tag_files_flush(void);
bool tag_files_all_foundation_files_present(void);
bool set_exclusive_mode(void);

// Where another copy can come between the steps of the single-instance lock:
// after the lock is taken and before it is checked to be on the file at its
// path, and after the file is deleted at exit and before the lock is given
// up. A procedure set here is called at both (tests that run copies side by
// side pause there); none in the game.
enum
{
	_lock_pause_taken = 0,
	_lock_pause_releasing,
	NUMBER_OF_LOCK_PAUSES
};
typedef void (*lock_pause_procedure)(int16_t point);
void tag_files_set_lock_pause(lock_pause_procedure procedure);
uint16_t tag_files_get_current_patch_version(void);

// ---------------------------------------------------------------- finding tags

int32_t tag_file_open(tag group_tag, tag subgroup_tag);
bool tag_file_exists(tag group_tag, tag subgroup_tag);
void tag_file_info_new(tag_file_info *info);
// At most `maximum_tag_indexes` (-1: no limit); `tag_indexes` may be null.
int32_t tag_file_enumerate(const tag_file_info *info, int32_t *tag_indexes, int32_t maximum_tag_indexes);
bool tag_file_info_get(int32_t tag_index, tag_file_info *info);
int32_t tag_file_get_indexed_header(tag group_tag, int32_t n);
int32_t tag_file_count_subgroup_headers(tag group_tag);
// `tag_indexes` holds MAXIMUM_TAG_INDEXES entries.
int32_t tag_file_get_headers(tag group_tag, int32_t *tag_indexes);

tag tag_file_get_header_group(int32_t tag_index);
tag tag_file_get_header_subgroup(int32_t tag_index);
int32_t tag_file_get_header_data_size(int32_t tag_index);
uint32_t tag_file_get_header_user_data(int32_t tag_index);
int16_t tag_file_get_header_version(int32_t tag_index);
int16_t tag_file_get_tag_file_type(int32_t tag_index);
int16_t tag_file_get_tag_file_foundation_tag_file_index(int32_t tag_index);
int32_t tag_file_get_file_offset(int32_t tag_index);
const char *tag_file_name_get(int32_t tag_index);
const char *tag_file_full_filename_get(int32_t tag_index);
// The file that holds the tag, as a path in the game folder ("plugins/...",
// "tags/...", "local/<group>/..."), for messages; valid until the next call.
const char *tag_file_source_path(int32_t tag_index);
const char *get_tag_modification_date(int32_t tag_index);

// ---------------------------------------------------------------- reading

bool tag_file_read(int32_t tag_index, int32_t offset, int32_t size, void *buffer);
bool tag_file_read_ahead(int32_t tag_index, int32_t offset, int32_t size, void *buffer);

// ---------------------------------------------------------------- local tags
//
// Whole-tag writes. A local tag's file is only ever replaced whole: the
// header and all the data go to a temporary file in the tag's folder (its
// name begins with a full stop, so no opening of the set ever loads it),
// which is flushed to the disk and only then renamed over the old file. A
// failure (a full disk, a file-size limit, a missing folder, an old file
// another running copy holds locked) is reported, deletes the temporary
// file and leaves the old file as it was, or no file where there was none;
// the tag's header in the set is unchanged too. Writers of whole local tags
// (preferences, a map's preload list, films and saved games) use these:
//
// - tag_file_new_with_data: tag_file_new and the data at once. The new tag
//   replaces the local tags of that group and name (and takes the subgroup
//   tag of the last visible tag of that name, as tag_file_new does) only
//   once it is complete on disk. Its tag index, or NONE with nothing changed.
// - tag_file_new_with_random_subgroup_tag_and_data: the same for
//   tag_file_new_with_random_subgroup_tag (films).
// - tag_file_write_whole: the whole data of a visible tag becomes `size`
//   bytes of `data`. A local tag keeps its name, file and header fields; a
//   tag held in a tag file gets a local copy (same group, name, subgroup
//   tag, version, user data and foundation file index) holding the data,
//   whose index replaces *tag_index. Non-zero on success.
//
// tag_file_new and tag_file_new_with_random_subgroup_tag are the same with
// no data. tag_file_write on a tag held in a tag file copies it the same
// way, with the write applied, in one whole write; on a local tag it
// changes bytes in place, so a failure there may leave part of the bytes
// written (films append their blocks so).

int32_t tag_file_new(tag group_tag, const char *name, int16_t version);
int32_t tag_file_new_with_random_subgroup_tag(tag group_tag, const char *name, int16_t version);
int32_t tag_file_new_with_data(tag group_tag, const char *name, int16_t version, const void *data, int32_t size);
int32_t tag_file_new_with_random_subgroup_tag_and_data(tag group_tag, const char *name, int16_t version, const void *data, int32_t size);
bool tag_file_write_whole(int32_t *tag_index, const void *data, int32_t size);
bool tag_file_write(int32_t *tag_index, int32_t offset, int32_t size, const void *buffer);
bool tag_file_write_byte_swapped(int32_t *tag_index, int32_t offset, int32_t size, int32_t count, void *buffer, const byte_swap_code *codes);
bool tag_file_info_set(int32_t *tag_index, const tag_file_info *info);
bool tag_file_set_header_user_data(int32_t *tag_index, uint32_t user_data);
bool tag_file_set_header_version(int32_t *tag_index, int16_t version);
bool tag_file_set_tag_file_foundation_tag_file_index(int32_t *tag_index, int16_t foundation_tag_file_index);
bool tag_file_name_set(int32_t *tag_index, const char *name);
bool tag_file_delete(int32_t tag_index);

// ---------------------------------------------------------------- tag cache

// `required_tags` holds `count` pairs of (group tag, subgroup tag).
bool tag_files_build_cache(const tag *required_tags, int32_t count);
bool tag_files_open_cache(void);
void tag_files_close_cache(void);

// ---------------------------------------------------------------- shadows

void update_tag_header_shadows(tag group_tag, tag subgroup_tag);
void update_tag_header_shadows_for_owner_index(tag group_tag, tag subgroup_tag, int16_t owner_index);

// ---------------------------------------------------------------- for the tag-file format and the plugin table

// Registers an open monolithic file: takes the lowest free slot of the "tag
// file" table, keeps a copy of the header (machine order) and the reference,
// and opens the file for reading. Returns the slot, or NONE.
int16_t tag_files_new_tag_file(const tag_file_header *header, const file_reference *reference);
// Removes every tag header of the file, closes it and frees its slot.
void tag_files_delete_tag_file(int16_t file_index);
// The header and reference of an open tag file, or null for a free slot.
const tag_file_header *tag_files_get_tag_file_header(int16_t file_index);
const file_reference *tag_files_get_tag_file_reference(int16_t file_index);

// Adds one tag header (machine order; `owner_index` already set) to the table
// and its group's list and recomputes the shadows. The tag index, or NONE.
int32_t add_tag_header(const tag_header *header);
// The in-memory header of a loaded tag (shadowed or not), or null.
const tag_header *tag_file_get_header(int32_t tag_index);
int32_t tag_files_free_tag_header_count(void);

// Checks the free header slots before a file's tags are added, logging
// "Can't add tags from %s! ..." when there is no room.
bool tag_files_room_for_tags(const char *file_name, int32_t tag_count);
