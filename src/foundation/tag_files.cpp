// tag_files: the open set of tags, local tags, the tag cache and the lock.
//
// The header table holds every loaded tag; each group keeps the slots of its
// headers in the order they were added. Shadows are decided per (group,
// subgroup) pair: a side index keeps, for each pair, its slots in group-list
// order and the slot that stays visible, so adding a header, tag_file_open
// and tag_file_exists cost the size of one pair, not of the group.
//
// Local tags are one file per tag in "local/<group name>" (or "<group name>"
// beside "local" for local groups). At most one of them is open at a time.
// A local tag file is replaced only whole (write_whole_local_file): written
// under a temporary name (beginning with a full stop, which the loader
// skips), flushed, and renamed over the old file, so a failed write never
// destroys the tag it replaces nor leaves a partial one; copying a tag held
// in a tag file to the local folder goes the same way.
#include "tag_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "data_arrays.h"
#include "errors.h"
#include "files.h"
#include "plugins.h"
#include "preferences.h"
#include "tag_file_format.h"
#include "tag_groups.h"
#include "world_math.h"

// Keeps tags from monolithic files and from loose local files in one table of headers, and serves
// lookups, reads and writes through integer handles. tag_files_initialize allocates the tables and
// must run before tag_files_open, which loads foundation, patch, plugin and then local tags.
// add_tag_header puts a header in its group list and its pair, then recomputes which header of the
// pair is visible. Reads go to the owning file, kept open, or to the single open local file.
// Writes change local files only: a tag held in a tag file first becomes a new local tag, so
// writers take the handle by pointer and replace it.
tag_file_global_data tag_file_globals;

namespace {

// The read-ahead window of a monolithic file: 16 times READAHEAD_LENGTH, so
// reading a large file tag by tag takes a system call per 256 KiB, not per
// 16 KiB (the bytes read are the same).
constexpr int32_t READAHEAD_WINDOW = 16 * READAHEAD_LENGTH;

struct tag_file_datum
{
	// Belongs to the data array: tag_files_new_tag_file fills the other two fields one by one and
	// leaves this one as datum_new set it.
	int16_t identifier;
	tag_file_header header; // machine order
	file_reference reference; // kept open for reading while the file is in the set
};

// The growing list of one group. It holds slots and not pointers, so an entry is resolved through
// header_in_slot each time and may be checked for a freed header.
struct tag_group_data
{
	// Entries in use, while tags_size counts the entries allocated; group_list_append grows the
	// block when the two meet.
	int32_t tags_count;
	int32_t tags_size;
	int16_t *tag_header_indexes; // slots, in the order they were added
};

// A node of a singly linked list of local tags whose file name differs from the name in their
// header. load_local_tags adds nodes only for the "reco" and "save" groups; for a tag without a
// node the header's name is also the file name.
struct tag_filename_data
{
	// Compared as a whole handle, identifier included, so an entry is not taken for a later tag
	// that occupies the same slot.
	int32_t tag_index;
	char filename[MAXIMUM_TAG_FILENAME_LENGTH];
	tag_filename_data *next;
};

// The headers of one (group, subgroup) pair, in group-list order, and the
// one that stays visible.
struct tag_shadow_data
{
	// add_tag_header appends here right after it appends to the group list, and removals keep the
	// order, so both lists agree on which header came first. recompute_shadows relies on that
	// order to let the last local tag win.
	std::vector<int16_t> slots;
	// Correct only after recompute_shadows. Between a change to the slots and that call it may
	// still name a slot that has been removed, so do no lookup of the pair in between.
	int16_t visible = NONE;
};

// Lists start at 64 entries and double: the 65th header of a group grows its list to 128, the
// 129th to 256.
constexpr int32_t INITIAL_GROUP_LIST_SIZE = 64;
// The limit given to find_visible_tags_by_name by its callers; visible tags of the same name
// beyond the first 1024 in the group list are not looked at.
constexpr int32_t MAXIMUM_SAME_NAME_TAGS = 1024;

struct tag_file_private_data
{
	// For the run (until the next tag_files_initialize).
	data_array *tag_headers;
	data_array *tag_files;
	// Keeps tag_files_close from being registered with atexit again when tag_files_initialize runs
	// more than once.
	bool exit_procedure_registered;

	// For the open set.
	tag_group_data groups[NUMBER_OF_TAG_GROUPS];
	// Created on first use by shadow_table and deleted by tag_files_close. Readers that must not
	// create it, such as visible_slot and tag_file_exists, test the pointer first.
	std::unordered_map<uint64_t, tag_shadow_data> *shadows;
	tag_filename_data *long_filenames;

	// NONE when no local file is open; the reference and the flags below have a meaning only
	// otherwise. It is a whole handle, so the same slot used by a later tag does not count as the
	// open one.
	int32_t single_file_tag_index;
	file_reference single_file_reference;
	// Part of the match in single_file_open: a file opened for reading is closed and opened anew
	// when a write asks for other flags.
	int16_t single_file_open_flags;

	// The slot in tag_files whose bytes are buffered. Since slots can be used again, it has to be
	// reset when that file is closed, or a new file in the slot would be served the old bytes.
	int16_t readahead_file_index; // NONE: the buffer holds nothing
	int64_t readahead_start; // file offset of the last fill

	// From set_exclusive_mode until exit.
	file_reference lock_reference;
	bool lock_held;
	lock_pause_procedure lock_pause; // for the run; none in the game
};

// Zero initialised, which is not yet the empty state: zero is a valid slot number, so
// tag_files_initialize sets the two fields that use NONE before it first calls tag_files_close.
tag_file_private_data tag_file_private = {};

// Packs the pair into one number, group in the high 32 bits and subgroup in the low: group 1 with
// subgroup 2 gives 0x0000000100000002. tag_files_delete_tag_file unpacks it again with a shift and
// a cast, so the two must change together.
uint64_t shadow_key(tag group_tag, tag subgroup_tag)
{
	return (uint64_t(group_tag) << 32) | subgroup_tag;
}

// The reference is valid only until tag_files_close deletes the table, so don't keep it across a
// close or a reopen.
std::unordered_map<uint64_t, tag_shadow_data> &shadow_table(void)
{
	if (!tag_file_private.shadows) tag_file_private.shadows = new std::unordered_map<uint64_t, tag_shadow_data>();
	return *tag_file_private.shadows;
}

int16_t slot_of(int32_t tag_index)
{
	return DATUM_INDEX_TO_ABSOLUTE_INDEX(tag_index);
}

// The header in a slot, shadowed or not; null for a free or invalid slot.
tag_header *header_in_slot(int32_t slot)
{
	data_array *headers = tag_file_private.tag_headers;
	// The upper bound is the capacity of the array, not its count. A slot inside the bound that
	// holds no header is left to datum_try_and_get, which gives null.
	if (!headers || !headers->valid || slot < 0 || slot >= headers->maximum_count) return nullptr;
	return static_cast<tag_header *>(datum_try_and_get(headers, slot));
}

// Turns a slot from one of the lists back into the full handle that callers get, by joining it
// with the identifier the header has now.
int32_t tag_index_of_slot(int16_t slot)
{
	tag_header *header = header_in_slot(slot);
	return header ? BUILD_DATUM_INDEX(header->identifier, slot) : NONE;
}

// Queries go by the slot alone.
tag_header *header_for_query(int32_t tag_index)
{
	if (tag_index == NONE) return nullptr;
	return header_in_slot(slot_of(tag_index));
}

// The gate for most public calls: a handle whose tag has become shadowed since it was obtained is
// refused like an unknown one, so its data can't be read or changed through that handle.
tag_header *visible_header(int32_t tag_index)
{
	tag_header *header = header_for_query(tag_index);
	return header && !(header->flags & _tag_header_is_shadowed_flag) ? header : nullptr;
}

// Names go by the whole handle.
tag_header *header_for_name(int32_t tag_index)
{
	if (tag_index == NONE) return nullptr;
	data_array *headers = tag_file_private.tag_headers;
	int16_t slot = slot_of(tag_index);
	if (!headers || !headers->valid || slot < 0 || slot >= headers->maximum_count) return nullptr;
	tag_header *header = static_cast<tag_header *>(datum_try_and_get(headers, slot));
	// A value below 0x10000 has no identifier part and is taken as a bare slot. From there on the
	// identifier must match: 0x00030005 names slot 5 only while the header there has identifier 3,
	// so an outdated handle gives no name instead of another tag's.
	if (header && uint32_t(tag_index) >= 0x10000u && header->identifier != DATUM_INDEX_TO_IDENTIFIER(tag_index)) return nullptr;
	return header;
}

tag_file_datum *tag_file_in_slot(int16_t file_index)
{
	data_array *files = tag_file_private.tag_files;
	if (!files || !files->valid || file_index < 0 || file_index >= files->maximum_count) return nullptr;
	return static_cast<tag_file_datum *>(datum_try_and_get(files, file_index));
}

// A local tag has no owning tag file; for the others owner_index is the slot in tag_files of the
// file that holds the data.
bool is_local(const tag_header *header)
{
	return header->owner_index == NONE;
}

// ---------------------------------------------------------------- long file names

tag_filename_data *long_filename_find(int32_t tag_index)
{
	for (tag_filename_data *entry = tag_file_private.long_filenames; entry; entry = entry->next)
	{
		if (entry->tag_index == tag_index) return entry;
	}
	return nullptr;
}

void long_filename_forget(int32_t tag_index)
{
	// Walks the links and not the nodes, so unlinking the first node needs no special case: the
	// link is then the list head itself.
	for (tag_filename_data **link = &tag_file_private.long_filenames; *link; link = &(*link)->next)
	{
		if ((*link)->tag_index == tag_index)
		{
			tag_filename_data *entry = *link;
			*link = entry->next;
			dispose_pointer(entry);
			return;
		}
	}
}

// Puts the entry at the head without looking for an older one, so a tag should be recorded once.
// load_local_tags calls it right after adding the header, when the handle is new.
void long_filename_remember(int32_t tag_index, const char *filename)
{
	tag_filename_data *entry = static_cast<tag_filename_data *>(new_pointer_z(sizeof(tag_filename_data)));
	if (!entry) return;
	entry->tag_index = tag_index;
	strlcpy(entry->filename, filename, sizeof(entry->filename));
	entry->next = tag_file_private.long_filenames;
	tag_file_private.long_filenames = entry;
}

void long_filenames_dispose(void)
{
	while (tag_file_private.long_filenames)
	{
		tag_filename_data *entry = tag_file_private.long_filenames;
		tag_file_private.long_filenames = entry->next;
		dispose_pointer(entry);
	}
}

// The file name of a local tag: its long file name when one is recorded.
const char *local_file_name(int32_t tag_index, const tag_header *header)
{
	tag_filename_data *entry = long_filename_find(tag_index);
	return entry ? entry->filename : header->name;
}

// ---------------------------------------------------------------- folders

void group_folder_reference(file_reference *reference, const tag_group *group)
{
	file_reference_create(reference, _file_reference_application_relative);
	if (!(group->flags & _tag_group_is_local_flag)) file_reference_add_directory(reference, "local");
	file_reference_add_directory(reference, group->name);
}

void local_tag_reference(file_reference *reference, int32_t tag_index, const tag_header *header)
{
	const tag_group *group = tag_group_get(header->group_tag);
	// A header of an unknown group still gets a complete path, under the first group's folder, so
	// callers need no failure case here.
	if (!group) group = &tag_groups[0];
	group_folder_reference(reference, group);
	file_reference_set_name(reference, local_file_name(tag_index, header));
}

bool create_folder_if_missing(const file_reference *folder)
{
	if (file_exists(folder)) return true;
	// file_create takes a reference it may modify, while the folder here is const and is still
	// used by the caller; hence the copy.
	file_reference copy;
	file_reference_copy(&copy, folder);
	return file_create(&copy);
}

// Creates the group's folder (and "local" above it) when missing.
bool create_group_folder(const tag_group *group, file_reference *folder)
{
	// The parent comes first, because the group's folder can't be made inside a missing "local".
	// Groups with the local flag lie beside "local" and skip this step.
	if (!(group->flags & _tag_group_is_local_flag))
	{
		file_reference local;
		file_reference_create(&local, _file_reference_application_relative);
		file_reference_add_directory(&local, "local");
		if (!create_folder_if_missing(&local)) return false;
	}
	group_folder_reference(folder, group);
	return create_folder_if_missing(folder);
}

// Hidden files, and the files the program keeps beside its local tags (the
// power-user settings in "preferences"), which are no tags.
bool skipped_folder_entry(const char *name)
{
	return name[0] == '.' || strcmp(name, "vssver.scc") == 0 || strcmp(name, "Icon\r") == 0 || strcmp(name, POWERUSER_FILE_NAME) == 0;
}

// ---------------------------------------------------------------- the open local file

void single_file_close(void)
{
	// Doing nothing when no file is open lets callers close freely before they rename, replace or
	// delete a file. The tag index is reset so that a second call doesn't close the same reference
	// again.
	if (tag_file_private.single_file_tag_index != NONE)
	{
		file_close(&tag_file_private.single_file_reference);
		tag_file_private.single_file_tag_index = NONE;
		tag_file_private.single_file_open_flags = 0;
	}
}

// Returns at once when the same tag is already open with the same flags, so a run of reads from
// one local tag opens its file once. Otherwise the previous file is closed first, and the shared
// fields are filled only after the new one opened; a failure therefore leaves no file open.
bool single_file_open(int32_t tag_index, const tag_header *header, int16_t flags)
{
	if (tag_file_private.single_file_tag_index == tag_index && tag_file_private.single_file_open_flags == flags) return true;
	single_file_close();
	file_reference reference;
	local_tag_reference(&reference, tag_index, header);
	if (!file_open(&reference, flags))
	{
		char path[MAXIMUM_FILENAME_LENGTH + 1];
		file_reference_get_name(&reference, _name_full_flag, path);
		error_message(_error_file_system_open, VAEL_HERE, "couldn't open local tag file '%s'", path);
		return false;
	}
	tag_file_private.single_file_reference = reference;
	tag_file_private.single_file_tag_index = tag_index;
	tag_file_private.single_file_open_flags = flags;
	return true;
}

// ---------------------------------------------------------------- shadows

void recompute_shadows(tag group_tag, tag subgroup_tag, int16_t preferred_owner)
{
	auto &table = shadow_table();
	auto found = table.find(shadow_key(group_tag, subgroup_tag));
	if (found == table.end()) return;
	tag_shadow_data &pair = found->second;

	int16_t chosen = NONE;
	tag_header *chosen_header = nullptr;
	for (int16_t slot : pair.slots)
	{
		tag_header *header = header_in_slot(slot);
		if (!header) continue;
		// Each header is marked as shadowed first and the winner alone is cleared after the loop,
		// so at most one header of the pair ends up visible whatever the flags were before.
		header->flags |= _tag_header_is_shadowed_flag;
		bool take = false;
		// The first header found is taken as a start, and a local one replaces whatever was chosen
		// before it. Once a local tag is chosen, a later tag from a file fails both this test and
		// the next, so it can't take over.
		if (!chosen_header || is_local(header))
		{
			take = true;
		}
		else if (!is_local(chosen_header))
		{
			// A chosen header of the preferred owner is never replaced by another file's. The
			// comparison in the last branch is strict, so of two headers from the same file the
			// earlier one stays.
			if (preferred_owner != NONE && chosen_header->owner_index == preferred_owner) take = false;
			else if (preferred_owner != NONE && header->owner_index == preferred_owner) take = true;
			else take = header->owner_index > chosen_header->owner_index;
		}
		if (take)
		{
			chosen = slot;
			chosen_header = header;
		}
	}
	if (chosen_header) chosen_header->flags &= uint8_t(~_tag_header_is_shadowed_flag);
	pair.visible = chosen;
	// Dropping empty pairs keeps the table from growing with tags that are gone. This must stay
	// last, because the pair reference above points into the erased entry.
	if (pair.slots.empty()) table.erase(found);
}

// The visible header of a pair, or NONE.
int16_t visible_slot(tag group_tag, tag subgroup_tag)
{
	if (!tag_file_private.shadows) return NONE;
	auto found = tag_file_private.shadows->find(shadow_key(group_tag, subgroup_tag));
	return found == tag_file_private.shadows->end() ? int16_t(NONE) : found->second.visible;
}

// ---------------------------------------------------------------- group lists

bool group_list_append(int16_t group_index, int16_t slot)
{
	tag_group_data &group = tag_file_private.groups[group_index];
	// Grows before storing and updates the group only after the reallocation succeeded, so on
	// failure the old list and its count are still valid and the caller can undo its own work.
	if (group.tags_count >= group.tags_size)
	{
		int32_t new_size = group.tags_size ? group.tags_size * 2 : INITIAL_GROUP_LIST_SIZE;
		int16_t *list = static_cast<int16_t *>(realloc_pointer(group.tag_header_indexes, size_t(new_size) * sizeof(int16_t)));
		if (!list) return false;
		group.tag_header_indexes = list;
		group.tags_size = new_size;
	}
	group.tag_header_indexes[group.tags_count++] = slot;
	return true;
}

// Closes the gap by moving the tail down instead of swapping in the last entry, because the order
// of the list decides enumeration and must agree with the pair's slots.
void group_list_remove(int16_t group_index, int16_t slot)
{
	tag_group_data &group = tag_file_private.groups[group_index];
	for (int32_t i = 0; i < group.tags_count; ++i)
	{
		if (group.tag_header_indexes[i] == slot)
		{
			memmove(group.tag_header_indexes + i, group.tag_header_indexes + i + 1, size_t(group.tags_count - i - 1) * sizeof(int16_t));
			--group.tags_count;
			return;
		}
	}
}

// Frees the lists and resets each group to empty, so the next group_list_append starts again with
// a fresh block. The headers themselves are not touched.
void group_lists_dispose(void)
{
	for (tag_group_data &group : tag_file_private.groups)
	{
		if (group.tag_header_indexes) dispose_pointer(group.tag_header_indexes);
		group = tag_group_data{};
	}
}

// Removes a header from its group list, its pair and the table; the caller
// recomputes the pair's shadows.
void remove_header_slot(int16_t slot)
{
	tag_header *header = header_in_slot(slot);
	if (!header) return;
	// Built while the header still exists; the open file and the long name are keyed by this full
	// handle.
	int32_t tag_index = BUILD_DATUM_INDEX(header->identifier, slot);
	int16_t group_index = tag_group_get_index(header->group_tag);
	if (group_index != NONE) group_list_remove(group_index, slot);
	auto &table = shadow_table();
	auto found = table.find(shadow_key(header->group_tag, header->subgroup_tag));
	if (found != table.end())
	{
		auto &slots = found->second.slots;
		for (size_t i = 0; i < slots.size(); ++i)
		{
			if (slots[i] == slot)
			{
				slots.erase(slots.begin() + ptrdiff_t(i));
				break;
			}
		}
	}
	// The local file of the removed tag must not stay open under a handle that no longer names
	// anything.
	if (tag_file_private.single_file_tag_index == tag_index) single_file_close();
	long_filename_forget(tag_index);
	// Comes last, since the steps above read the group, the subgroup and the identifier out of the
	// header that this frees.
	datum_delete(tag_file_private.tag_headers, tag_index);
}

void delete_tag_header(int32_t tag_index)
{
	tag_header *header = header_for_query(tag_index);
	if (!header) return;
	// Both tags are copied before the removal frees the header, because the pair still has to be
	// recomputed afterwards. When a local tag goes, that step makes a tag of the same pair from a
	// tag file visible again.
	tag group_tag = header->group_tag;
	tag subgroup_tag = header->subgroup_tag;
	remove_header_slot(slot_of(tag_index));
	recompute_shadows(group_tag, subgroup_tag, NONE);
}

// The visible tags of a group named `name` (without regard to case).
int32_t find_visible_tags_by_name(tag group_tag, const char *name, int32_t *tag_indexes, int32_t maximum)
{
	int16_t group_index = tag_group_get_index(group_tag);
	if (group_index == NONE) return 0;
	const tag_group_data &group = tag_file_private.groups[group_index];
	int32_t count = 0;
	// Scans the whole group list, since names have no index, and stops when the output is full.
	// Shadowed tags are skipped, so a name can still be in use by a hidden local file; callers
	// that touch files check for that separately.
	for (int32_t i = 0; i < group.tags_count && count < maximum; ++i)
	{
		int16_t slot = group.tag_header_indexes[i];
		tag_header *header = header_in_slot(slot);
		if (header && !(header->flags & _tag_header_is_shadowed_flag) && strcasecmp(header->name, name) == 0)
		{
			tag_indexes[count++] = BUILD_DATUM_INDEX(header->identifier, slot);
		}
	}
	return count;
}

// ---------------------------------------------------------------- opening files

void foundation_reference(file_reference *reference, int16_t location, const char *name)
{
	file_reference_create(reference, location);
	file_reference_add_directory(reference, "tags");
	file_reference_set_name(reference, name);
}

// For each expected name, tries the locations in order and takes the first file that opens, has
// the foundation type, fits into the table and can be added. A file that fails one of these only
// moves the search to the next location.
bool load_foundation_tags(void)
{
	int16_t found_count = 0;
	tag_file_globals.all_foundation_files_present = true;
	for (int16_t index = 0; index < NUMBER_OF_FOUNDATION_TAG_FILES; ++index)
	{
		bool found = false;
		for (int16_t location = 0; location < NUMBER_OF_FILE_REFERENCE_LOCATIONS && !found; ++location)
		{
			file_reference reference;
			tag_file_header header;
			foundation_reference(&reference, location, foundation_tag_file_names[index]);
			if (!file_exists(&reference)) continue;
			if (!open_monolithic_file(&reference, &header)) continue;
			if (header.type != _tag_file_type_foundation)
			{
				char path[MAXIMUM_FILENAME_LENGTH + 1];
				log_message(nullptr, 0, "refused the monolithic file '%s': its type is %d, not a foundation file's (%d)",
					file_reference_get_name(&reference, _name_full_flag, path), int(header.type), int(_tag_file_type_foundation));
				continue;
			}
			// Asked before any tag is added, so a file too large for the remaining slots is turned
			// down as a whole and does not fill the table halfway.
			if (!tag_files_room_for_tags(header.name, header.tag_count)) continue;
			if (!add_tags_from_monolithic_file(&reference, &header, false)) continue;

			// XOR gives the same checksum in whatever order the files are combined. Only the files
			// actually used take part, on top of the seed set by tag_files_open.
			tag_file_globals.foundation_checksum ^= header.checksum;
			// The flags survive closing and reopening and are cleared only by
			// tag_files_initialize, so a later tag_files_open does not add the same entry points a
			// second time.
			if (!tag_file_globals.foundation_files_found_flags[index])
			{
				add_entry_points_from_monolithic_file(&reference, &header, NONE);
				tag_file_globals.foundation_files_found_flags[index] = true;
			}
			++found_count;
			found = true;
		}
		if (!found)
		{
			tag_file_globals.all_foundation_files_present = false;
			log_message(nullptr, 0, "found no usable foundation file '%s' in \"tags\"", foundation_tag_file_names[index]);
		}
	}

	// Missing foundation files end the program only during the first open. On later opens they are
	// logged and recorded in all_foundation_files_present, and loading goes on with what was
	// found.
	if (!tag_file_globals.first_open_done && found_count < NUMBER_OF_FOUNDATION_TAG_FILES)
	{
		report_fatal_message("Could not find all the foundation files.\nInsert your CD or do a full install.\n", true);
		exit(-1);
	}
	return true;
}

void load_local_tags(void)
{
	for (int16_t group_index = 0; group_index < NUMBER_OF_TAG_GROUPS; ++group_index)
	{
		const tag_group *group = &tag_groups[group_index];
		// Depends on local_folder_disabled, so tag_files_open sets that global before it calls
		// this function. Groups that are allowed as add-ons are loaded even when the local folder
		// is disabled.
		if (tag_file_globals.local_folder_disabled && !tag_file_add_on_group_allowed(group->group_tag)) continue;

		file_reference folder;
		group_folder_reference(&folder, group);
		if (!file_exists(&folder)) continue;

		// Collect the entries first: adding headers may not disturb the listing.
		std::vector<file_reference> entries;
		file_reference entry;
		find_files_start(0, &folder);
		while (find_files_next(&entry)) entries.push_back(entry);

		for (file_reference &reference : entries)
		{
			char filename[MAXIMUM_FILENAME_LENGTH + 1];
			file_reference_get_name(&reference, _name_filename_flag | _name_extension_flag, filename);
			if (skipped_folder_entry(filename)) continue;

			tag_header header;
			if (!read_local_tag_file_header(&reference, group->group_tag, &header)) continue;

			// In these groups equal subgroup tags do not shadow each other: the later file counts
			// up to the next free one. With 100 and 101 taken, a third file marked 100 is loaded
			// as 102. Only the header in memory changes here.
			if (group->flags & _tag_group_renames_duplicates_flag)
			{
				while (visible_slot(header.group_tag, header.subgroup_tag) != NONE) ++header.subgroup_tag;
			}

			int32_t tag_index = add_tag_header(&header);
			// The header's name can't lead back to the file in this case, so the real file name is
			// recorded under the new handle and used when the file is opened, renamed or deleted.
			if (tag_index != NONE && (group->group_tag == make_tag("reco") || group->group_tag == make_tag("save"))
				&& strcmp(filename, header.name) != 0)
			{
				long_filename_remember(tag_index, filename);
			}
		}
	}
}

// Collects an entry point for each local tag of the "mesh" group, shadowed ones included, using
// the header's name for both the name and the printed name.
void add_local_entry_points(void)
{
	int16_t group_index = tag_group_get_index(make_tag("mesh"));
	if (group_index == NONE) return;
	const tag_group_data &group = tag_file_private.groups[group_index];
	std::vector<tag_file_entry_point> entry_points;
	for (int32_t i = 0; i < group.tags_count; ++i)
	{
		tag_header *header = header_in_slot(group.tag_header_indexes[i]);
		if (!header || !is_local(header)) continue;
		tag_file_entry_point entry_point = {};
		entry_point.subgroup_tag = header->subgroup_tag;
		entry_point.user_data = header->user_data;
		strlcpy(entry_point.name, header->name, sizeof(entry_point.name));
		strlcpy(entry_point.printed_name, header->name, sizeof(entry_point.printed_name));
		entry_points.push_back(entry_point);
	}
	// The count is passed as a 16-bit number, so long lists go out in pieces of at most 32767:
	// 40000 entries become one call with 32767 and one with 7233. An empty list makes no call.
	for (size_t start = 0; start < entry_points.size(); start += 0x7fff)
	{
		size_t count = entry_points.size() - start < 0x7fff ? entry_points.size() - start : 0x7fff;
		add_entry_points(entry_points.data() + start, int16_t(count), NONE, true);
	}
}

// Call this whenever the buffer no longer matches its file: after a failed fill, when the file is
// closed and when the open set changes. With NONE as index the next buffered read has to fill
// anew.
void readahead_forget(void)
{
	tag_file_private.readahead_file_index = NONE;
	tag_file_private.readahead_start = 0;
}

// The file goes while the lock is still held: a copy starting meanwhile
// either fails to lock this file or finds none and makes its own, never
// locks a file that is about to be deleted.
void release_lock(void)
{
	if (tag_file_private.lock_held)
	{
		file_delete(&tag_file_private.lock_reference);
		if (tag_file_private.lock_pause) tag_file_private.lock_pause(_lock_pause_releasing);
		file_close(&tag_file_private.lock_reference);
		tag_file_private.lock_held = false;
	}
}

// The bytes of a tag in its file: `offset` and `size` must lie within the
// tag's data.
bool tag_data_range(const tag_header *header, int32_t offset, int32_t size, int64_t *position)
{
	// The sum is made in 64 bits, so two large values can't wrap around and pass. For a tag of 100
	// bytes, offset 10 with size 90 is accepted and with size 91 refused; offset 100 with size 0
	// is still in range.
	if (offset < 0 || size < 0 || int64_t(offset) + int64_t(size) > int64_t(header->size)) return false;
	*position = int64_t(header->offset) + int64_t(offset);
	return true;
}

// Writes a header to a local file, big-endian, at offset 0.
bool write_local_header(file_reference *reference, const tag_header *header)
{
	uint8_t bytes[TAG_HEADER_SIZE];
	// The identifier and the flags describe the tag's place in this run's table, so they are
	// written as zero. The copy keeps the live header unchanged.
	tag_header copy = *header;
	copy.identifier = 0;
	copy.flags = 0;
	tag_header_encode(&copy, bytes);
	return file_write_to_position(reference, 0, TAG_HEADER_SIZE, bytes);
}

// Builds four characters from up to three words: the first word starts at position 0, the second
// overwrites from position 2 and the third from position 3. "Great Big Ogre" goes from "grea" to
// "grbi" to "grbo"; "fire" stays "fire", and "a b" becomes "a", space, "b", space.
void derive_subgroup_tag(const char *name, tag *subgroup_tag)
{
	char characters[4] = {' ', ' ', ' ', ' '};
	char lower[TAG_NAME_LENGTH + 1];
	strlcpy(lower, name, sizeof(lower));
	strlwr(lower);

	static const char separators[] = " \t\n()[]{}?!:;-";
	const char *words[3] = {nullptr, nullptr, nullptr};
	size_t lengths[3] = {0, 0, 0};
	int word_count = 0;
	const char *c = lower;
	// Both inner loops test for the end of the string before calling strchr, because strchr also
	// finds the terminating zero of the separators and the skip would run past the end of the
	// name.
	while (*c && word_count < 3)
	{
		while (*c && strchr(separators, *c)) ++c;
		if (!*c) break;
		const char *start = c;
		while (*c && !strchr(separators, *c)) ++c;
		words[word_count] = start;
		lengths[word_count] = size_t(c - start);
		++word_count;
	}
	static const int first_position[3] = {0, 2, 3};
	for (int w = 0; w < word_count; ++w)
	{
		for (int p = first_position[w], k = 0; p < 4 && size_t(k) < lengths[w]; ++p, ++k) characters[p] = words[w][k];
	}
	*subgroup_tag = make_tag(characters[0], characters[1], characters[2], characters[3]);
}

// Removes every local header of the group whose file name is `filename`
// (its file was just replaced).
void forget_local_headers_of_file(tag group_tag, const char *filename)
{
	int16_t group_index = tag_group_get_index(group_tag);
	if (group_index == NONE) return;
	tag_group_data &group = tag_file_private.groups[group_index];
	// Runs backwards because delete_tag_header closes the gap in this same list: the entries that
	// move down have already been visited. Shadowed headers are included, since they too may refer
	// to the replaced file.
	for (int32_t i = group.tags_count - 1; i >= 0; --i)
	{
		int16_t slot = group.tag_header_indexes[i];
		tag_header *header = header_in_slot(slot);
		if (!header || !is_local(header)) continue;
		int32_t tag_index = BUILD_DATUM_INDEX(header->identifier, slot);
		if (strcmp(local_file_name(tag_index, header), filename) == 0) delete_tag_header(tag_index);
	}
}

// Writes a local tag file whole: the header (machine order) and `size` bytes
// of `data` go to a temporary file in `folder`, named after the tag with a
// leading full stop (which the loader skips), flushed to the disk, and only
// then renamed to `file_name`, replacing the old file. A failure deletes the
// temporary file and leaves the old one, or none, as it was. An old file
// that another running copy holds locked is not replaced.
bool write_whole_local_file(const file_reference *folder, const char *file_name, const tag_header *header, const void *data, int32_t size)
{
	// file_name and the header's name can differ for a tag with a long file name: the first is the
	// final name, the second only forms the temporary one.
	file_reference final_reference = *folder;
	file_reference_set_name(&final_reference, file_name);
	char path[MAXIMUM_FILENAME_LENGTH + 1];
	file_reference_get_name(&final_reference, _name_full_flag, path);

	// A full stop, ".new" and the terminating zero take six characters besides the name, so a name
	// of TAG_NAME_LENGTH characters fits.
	char temporary_name[TAG_NAME_LENGTH + 8];
	snprintf(temporary_name, sizeof(temporary_name), ".%s.new", header->name);
	file_reference temporary_reference = *folder;
	file_reference_set_name(&temporary_reference, temporary_name);
	if (!file_create(&temporary_reference) || !file_open(&temporary_reference, _permission_read_flag | _permission_write_flag))
	{
		error_message(_error_file_system_create, VAEL_HERE, "couldn't create local tag file '%s'", path);
		file_delete(&temporary_reference);
		return false;
	}
	uint8_t bytes[TAG_HEADER_SIZE];
	tag_header stored = *header;
	stored.identifier = 0;
	stored.flags = 0;
	stored.size = size;
	tag_header_encode(&stored, bytes);
	// The chain stops at the first failure. An empty tag writes only its header, and the data is
	// flushed before the rename, so the old file isn't replaced by one whose contents have not
	// reached the disk.
	const bool written = file_write(&temporary_reference, TAG_HEADER_SIZE, bytes) && (size == 0 || file_write(&temporary_reference, size, data))
		&& file_synchronize(&temporary_reference);
	// The close is made even when writing failed, and its result counts too: an error reported
	// only at closing must also stop the rename.
	const bool closed = file_close(&temporary_reference);
	if (!written || !closed)
	{
		error_message(_error_file_system_write, VAEL_HERE, "couldn't write #%d bytes to offset #%d in local tag '%s'", int(TAG_HEADER_SIZE + size), 0, path);
		file_delete(&temporary_reference);
		return false;
	}

	// The old file's lock is held across the rename.
	file_reference old_reference = final_reference;
	const bool old_exists = file_exists(&old_reference);
	if (old_exists && !file_open(&old_reference, _permission_read_flag | _permission_write_flag))
	{
		error_message(_error_file_system_open, VAEL_HERE, "couldn't open local tag file '%s'", path);
		file_delete(&temporary_reference);
		return false;
	}
	const bool renamed = file_rename(&temporary_reference, file_name);
	if (old_exists) file_close(&old_reference);
	if (!renamed)
	{
		error_message(_error_file_system_create, VAEL_HERE, "couldn't create local tag file '%s'", path);
		file_delete(&temporary_reference);
		return false;
	}
	return true;
}

// Decides what happens to tags of the same name. The first mode takes over their subgroup tag and
// replaces the local ones; the second draws an unused subgroup tag and doesn't look for equal
// names among the visible tags.
enum class new_tag_mode { replace_same_name, random_subgroup };

// What a new local tag holds besides its name.
struct new_tag_contents
{
	int16_t version;
	uint32_t user_data;
	int16_t foundation_tag_file_index; // NONE: the group's default
	// May be null only when size is zero; new_local_tag refuses any other combination.
	const void *data;
	int32_t size;
};

// Builds the header, settles the subgroup tag, writes the file and only then drops the old headers
// and adds the new one. Each check that can refuse the tag comes before the write, apart from
// add_tag_header itself. Returns the new handle, or NONE.
int32_t new_local_tag(tag group_tag, const char *name, new_tag_mode mode, const new_tag_contents &contents)
{
	const tag_group *group = tag_group_get(group_tag);
	if (!group || !name || !tag_file_private.tag_headers || contents.size < 0 || (contents.size > 0 && !contents.data)) return NONE;

	char fixed_name[TAG_NAME_LENGTH + 1 + 8];
	strlcpy(fixed_name, name, TAG_NAME_LENGTH + 1);
	fix_tag_file_name(fixed_name);
	if (!fixed_name[0]) return NONE;

	tag_header header = {};
	strlcpy(header.name, fixed_name, sizeof(header.name));
	header.group_tag = group_tag;
	header.type = _tag_file_type_local;
	header.offset = LOCAL_TAG_DATA_OFFSET;
	header.size = contents.size;
	header.owner_index = NONE;
	header.version = contents.version;
	header.foundation_tag_file_index =
		int8_t(contents.foundation_tag_file_index == NONE ? group->default_foundation_tag_file_index : contents.foundation_tag_file_index);
	header.user_data = contents.user_data;
	header.signature = TAG_HEADER_SIGNATURE;

	std::vector<int32_t> replaced;
	if (mode == new_tag_mode::replace_same_name)
	{
		std::vector<int32_t> same(MAXIMUM_SAME_NAME_TAGS);
		int32_t count = find_visible_tags_by_name(group_tag, header.name, same.data(), MAXIMUM_SAME_NAME_TAGS);
		for (int32_t i = 0; i < count; ++i)
		{
			tag_header *found = header_for_query(same[i]);
			// Taking over the subgroup tag makes the new tag stand in for the old one, so a local
			// tag shadows the tag of that name in a tag file. With several matches the last one
			// found decides.
			header.subgroup_tag = found->subgroup_tag;
			if (is_local(found)) replaced.push_back(same[i]);
		}
		// A name not in use gets its subgroup tag from its words, counted up until no visible tag
		// of the group has it, so a new tag does not shadow an unrelated one whose name shortens
		// to the same four characters.
		if (count == 0)
		{
			derive_subgroup_tag(header.name, &header.subgroup_tag);
			while (visible_slot(group_tag, header.subgroup_tag) != NONE) ++header.subgroup_tag;
		}
	}
	else
	{
		do
		{
			char characters[4];
			// Remainders 0 to 94 give the character codes 32 to 126, the printable ASCII range
			// from the space to the tilde. The draw is repeated while the pair exists.
			for (int i = 3; i >= 0; --i) characters[i] = char(local_random() % 95 + 32);
			header.subgroup_tag = make_tag(characters[0], characters[1], characters[2], characters[3]);
		} while (tag_file_exists(group_tag, header.subgroup_tag));
	}

	file_reference folder;
	if (!create_group_folder(group, &folder))
	{
		char path[MAXIMUM_FILENAME_LENGTH + 1];
		file_reference_get_name(&folder, _name_directory_flag, path);
		error_message(_error_file_system_create, VAEL_HERE, "couldn't create tag subfolder '%s'", path);
		return NONE;
	}
	// Each replaced local tag gives its slot back before the new header is added, so a full table
	// with one tag to replace is enough. Checking now avoids writing a file for which no header
	// could be added.
	if (tag_files_free_tag_header_count() + int32_t(replaced.size()) < 1) return NONE;

	// The new file takes the old one's place only once it is complete.
	single_file_close();
	if (!write_whole_local_file(&folder, header.name, &header, contents.data, contents.size)) return NONE;

	// The old tags of that name go: the one whose file was replaced loses only
	// its header, others lose their file too.
	for (int32_t old_index : replaced)
	{
		tag_header *old_header = header_for_query(old_index);
		if (!old_header) continue;
		if (strcmp(local_file_name(old_index, old_header), header.name) != 0)
		{
			file_reference old_reference;
			local_tag_reference(&old_reference, old_index, old_header);
			file_delete(&old_reference);
		}
		delete_tag_header(old_index);
	}
	forget_local_headers_of_file(group_tag, header.name);

	return add_tag_header(&header);
}

// The local tag that a visible tag held in a tag file becomes when written:
// same group, name, subgroup tag, version, user data and foundation file
// index, holding `data`. NONE when another local tag has that name.
int32_t copy_to_new_local_tag(const tag_header *original, const void *data, int32_t size)
{
	int32_t same[MAXIMUM_SAME_NAME_TAGS];
	int32_t count = find_visible_tags_by_name(original->group_tag, original->name, same, MAXIMUM_SAME_NAME_TAGS);
	for (int32_t i = 0; i < count; ++i)
	{
		if (is_local(header_for_query(same[i])))
		{
			error_message(_error_warning, VAEL_HERE, "can't copy monolithic tag '%s' to local folder because a local tag already has the same name.",
				original->name);
			return NONE;
		}
	}
	const new_tag_contents contents = {original->version, original->user_data, original->foundation_tag_file_index, data, size};
	return new_local_tag(original->group_tag, original->name, new_tag_mode::replace_same_name, contents);
}

// Reads a visible tag held in a tag file whole, into a block of at least
// `minimum_size` bytes (the rest zero). Null on failure.
uint8_t *read_whole_tag(int32_t tag_index, const tag_header *header, int32_t minimum_size)
{
	const int32_t block_size = header->size > minimum_size ? header->size : minimum_size;
	// Allocates at least one byte even for an empty tag, so null means failure and nothing else,
	// and tag_file_read, which refuses a null buffer, accepts the block. The caller disposes of
	// it.
	uint8_t *data = static_cast<uint8_t *>(new_pointer_z(size_t(block_size > 0 ? block_size : 1)));
	if (!data)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes to '%s' to local folder.", block_size, header->name);
		return nullptr;
	}
	if (!tag_file_read(tag_index, 0, header->size, data))
	{
		dispose_pointer(data);
		return nullptr;
	}
	return data;
}

// Makes a visible tag held in a tag file a local tag with the same data.
bool copy_tag_to_local_folder(int32_t *tag_index)
{
	tag_header *header = visible_header(*tag_index);
	if (!header) return false;
	if (is_local(header)) return true;
	// A copy by value: adding the new header changes the table and the flags of the old header,
	// and the fields are still needed after the data has been read.
	const tag_header original = *header;
	uint8_t *data = read_whole_tag(*tag_index, &original, 0);
	if (!data) return false;
	const int32_t new_index = copy_to_new_local_tag(&original, data, original.size);
	dispose_pointer(data);
	if (new_index == NONE) return false;
	*tag_index = new_index;
	return true;
}

void fill_info(const tag_header *header, tag_file_info *info)
{
	strlcpy(info->name, header->name, sizeof(info->name));
	info->user_data = header->user_data;
	info->version = header->version;
	info->foundation_tag_file_index = header->foundation_tag_file_index;
	info->type = header->type;
	info->owner_index = header->owner_index;
	info->size = header->size;
	info->group_tag = header->group_tag;
	info->subgroup_tag = header->subgroup_tag;
}

// Tests a header against a pattern from tag_file_info_new, in which a field left at its initial
// value matches anything. owner_index is not compared. Shadowed headers never match, so
// enumeration lists visible tags only.
bool tag_matches(const tag_header *header, const tag_file_info *info)
{
	if (header->flags & _tag_header_is_shadowed_flag) return false;
	if (info->name[0] && strcasecmp(header->name, info->name) != 0) return false;
	if (info->group_tag != NONE_TAG && header->group_tag != info->group_tag) return false;
	if (info->subgroup_tag != NONE_TAG && header->subgroup_tag != info->subgroup_tag) return false;
	if (info->size != NONE && header->size != info->size) return false;
	if (info->user_data != uint32_t(NONE) && header->user_data != info->user_data) return false;
	if (info->type != NONE && header->type != info->type) return false;
	if (info->foundation_tag_file_index != NONE && header->foundation_tag_file_index != info->foundation_tag_file_index) return false;
	// The version is a lower limit and not an exact value: a pattern with version 3 accepts 3 and
	// 4 but not 2.
	if (info->version != NONE && header->version < info->version) return false;
	return true;
}

// Orders by owning file and then by offset, so a reader following the sorted list moves forward
// through each file. Comparing instead of subtracting avoids overflow for distant offsets.
int compare_cache_tags(const void *a, const void *b)
{
	const tag_header *first = header_for_query(*static_cast<const int32_t *>(a));
	const tag_header *second = header_for_query(*static_cast<const int32_t *>(b));
	if (first->owner_index != second->owner_index) return first->owner_index < second->owner_index ? -1 : 1;
	if (first->offset != second->offset) return first->offset < second->offset ? -1 : 1;
	return 0;
}

void cache_reference(file_reference *reference)
{
	file_reference_create(reference, _file_reference_application_relative);
	file_reference_add_directory(reference, "tags");
	file_reference_set_name(reference, "cache");
}

} // namespace

// ---------------------------------------------------------------- life cycle

bool tag_files_initialize(void)
{
	if (!tag_file_private.exit_procedure_registered)
	{
		atexit(tag_files_close);
		tag_file_private.exit_procedure_registered = true;
		// Has to be set before the first close below, which would otherwise take the zero from
		// static initialisation for an open local file.
		tag_file_private.single_file_tag_index = NONE;
		readahead_forget();
	}
	// Must precede the disposal of the two arrays, because closing finds the open files through
	// them.
	tag_files_close();

	file_location_set_volume(_file_reference_cd_relative, "vael2");

	static const char *const folders[] = {"local", "plugins", "tags"};
	for (const char *name : folders)
	{
		file_reference folder;
		file_reference_create(&folder, _file_reference_application_relative);
		file_reference_add_directory(&folder, name);
		// A folder that can't be made is reported but does not stop the start: loading skips
		// missing folders, and create_group_folder tries again when a tag is written.
		if (!create_folder_if_missing(&folder))
		{
			error_message(_error_file_system_create, VAEL_HERE, "couldn't create tags folder '%s'.", name);
		}
	}

	group_lists_dispose();
	for (bool &flag : tag_file_globals.foundation_files_found_flags) flag = false;
	plugins_forget_temporary();

	if (tag_file_private.tag_headers) data_dispose(tag_file_private.tag_headers);
	if (tag_file_private.tag_files) data_dispose(tag_file_private.tag_files);
	tag_file_private.tag_headers = data_new("tag header", MAXIMUM_SIMULTANEOUS_TAG_HEADERS, sizeof(tag_header));
	tag_file_private.tag_files = data_new("tag file", MAXIMUM_SIMULTANEOUS_TAG_FILES, sizeof(tag_file_datum));
	plugins_initialize_tables();
	if (!tag_file_private.tag_headers || !tag_file_private.tag_files)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate memory for tag file globals");
		return false;
	}
	data_make_valid(tag_file_private.tag_headers);
	data_make_valid(tag_file_private.tag_files);
	return true;
}

bool tag_files_open(bool local_folder_disabled, const int16_t *plugin_indexes, int16_t plugin_count, int16_t patch_version)
{
	// Opening starts from an empty set, so a call while tags are loaded is a reload, and handles
	// obtained before it must not be used any more.
	tag_files_close();
	if (!tag_file_private.tag_headers || !tag_file_private.tag_files) return false;

	tag_file_globals.readahead_buffer = static_cast<char *>(new_pointer(READAHEAD_WINDOW));
	if (!tag_file_globals.readahead_buffer)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate %d bytes for readahead buffer", int(READAHEAD_WINDOW));
		tag_file_globals.open = false;
		return false;
	}
	readahead_forget();

	// NONE asks for the patch version that tag_files_get_patch_version reports; any other value is
	// used as given.
	if (patch_version == NONE) patch_version = tag_files_get_patch_version();
	tag_file_globals.patch_version = uint16_t(patch_version);

	tag_file_globals.foundation_checksum = foundation_checksum_seed();
	bool foundation = load_foundation_tags();
	// Set after the foundation files, since load_foundation_tags reads it to tell the first open,
	// where a missing file is fatal, from later ones.
	tag_file_globals.first_open_done = true;
	bool patch = load_patch_tags(patch_version);
	bool plugin = load_plugin_tags(plugin_indexes, plugin_count);

	tag_file_globals.open = true;
	// Both globals are set before load_local_tags, which decides by local_folder_disabled which
	// groups it may read.
	tag_file_globals.local_folder_disabled = local_folder_disabled;
	load_local_tags();

	// The flag is not cleared on closing, so local entry points are added during the first open
	// that has the local folder enabled and not again on later ones.
	if (!local_folder_disabled && !tag_file_globals.cached_local_entry_points_flag)
	{
		add_local_entry_points();
		tag_file_globals.cached_local_entry_points_flag = true;
	}

	// The three loaders have all run by now, even if the first one failed, so the log line shows
	// the result of each.
	if (!foundation || !patch || !plugin)
	{
		tag_file_globals.open = false;
		log_message(nullptr, 0, "Error: tag_file_open - foundation=%d patch=%d plugin=%d local=%d", foundation, patch, plugin, 0);
		return false;
	}
	return true;
}

// Returns the open set to empty but keeps the two arrays for the next open. It may be called at
// any time after initialisation, also twice in a row, and runs at exit. The lock of
// set_exclusive_mode is not released here.
void tag_files_close(void)
{
	single_file_close();
	if (tag_file_private.tag_files && tag_file_private.tag_files->valid)
	{
		for (int16_t slot = 0; slot < tag_file_private.tag_files->count; ++slot)
		{
			tag_file_datum *file = tag_file_in_slot(slot);
			if (!file) continue;
			file_close(&file->reference);
			datum_delete(tag_file_private.tag_files, slot);
		}
		data_delete_all(tag_file_private.tag_files);
	}
	if (tag_file_private.tag_headers && tag_file_private.tag_headers->valid) data_delete_all(tag_file_private.tag_headers);
	long_filenames_dispose();
	if (tag_file_globals.readahead_buffer) free_and_clear(tag_file_globals.readahead_buffer);
	readahead_forget();
	group_lists_dispose();
	// Deleting a null table is allowed, and the null stored next makes lookups on a closed set
	// return NONE.
	delete tag_file_private.shadows;
	tag_file_private.shadows = nullptr;
	plugins_forget_temporary();
	tag_file_globals.open = false;
}

// Gives up the one open local file. The writes here go straight to the file, so there is no buffer
// of pending data to write out.
void tag_files_flush(void)
{
	single_file_close();
}

bool tag_files_all_foundation_files_present(void)
{
	return tag_file_globals.all_foundation_files_present;
}

// Takes the lock by opening "local/vael2" for writing and keeping it open. A second call while the
// lock is held succeeds at once. False means that the file couldn't be created or opened, or that
// it vanished during both attempts.
bool set_exclusive_mode(void)
{
	if (tag_file_private.lock_held) return true;
	file_reference folder;
	file_reference_create(&folder, _file_reference_application_relative);
	file_reference_add_directory(&folder, "local");
	create_folder_if_missing(&folder);

	// A copy that was ending may have deleted the file between our opening
	// and our lock: that lock guards nothing, so it is given up and the file
	// now at the path is tried once more.
	for (int attempt = 0; attempt < 2; ++attempt)
	{
		file_reference reference = folder;
		file_reference_set_name(&reference, "vael2");
		if (!file_exists(&reference) && !file_create(&reference)) return false;
		if (!file_open(&reference, _permission_write_flag)) return false;
		if (tag_file_private.lock_pause) tag_file_private.lock_pause(_lock_pause_taken);
		// Checked only after the file is open. From then on release_lock of another copy can no
		// longer remove the file unnoticed, since it deletes before it gives up its own lock.
		if (!file_is_at_its_path(&reference))
		{
			file_close(&reference);
			continue;
		}

		tag_file_private.lock_reference = reference;
		tag_file_private.lock_held = true;
		// release_lock is registered when a lock is first obtained, and only once; it also checks
		// lock_held itself.
		static bool registered = false;
		if (!registered)
		{
			atexit(release_lock);
			registered = true;
		}
		return true;
	}
	return false;
}

void tag_files_set_lock_pause(lock_pause_procedure procedure)
{
	tag_file_private.lock_pause = procedure;
}

// ---------------------------------------------------------------- finding tags

int32_t tag_file_open(tag group_tag, tag subgroup_tag)
{
	int16_t slot = visible_slot(group_tag, subgroup_tag);
	return slot == NONE ? NONE : tag_index_of_slot(slot);
}

// Asks whether the pair has any header at all and, unlike tag_file_open, resolves no handle.
bool tag_file_exists(tag group_tag, tag subgroup_tag)
{
	if (!tag_file_private.shadows) return false;
	auto found = tag_file_private.shadows->find(shadow_key(group_tag, subgroup_tag));
	return found != tag_file_private.shadows->end() && !found->second.slots.empty();
}

// Fills a pattern that matches each visible tag; callers then set only the fields they want to
// filter by. The zeroed name is empty, which tag_matches takes as no condition.
void tag_file_info_new(tag_file_info *info)
{
	memset(info, 0, sizeof(*info));
	info->user_data = uint32_t(NONE);
	info->version = NONE;
	info->foundation_tag_file_index = NONE;
	info->type = NONE;
	info->owner_index = NONE;
	info->size = NONE;
	info->group_tag = NONE_TAG;
	info->subgroup_tag = NONE_TAG;
}

// Counts the matching tags and stores their handles when an array is given. A limit of NONE means
// no limit; otherwise counting stops there too, so the result never exceeds the limit. A single
// group is listed in the order its tags were added, a search over all groups in slot order.
int32_t tag_file_enumerate(const tag_file_info *info, int32_t *tag_indexes, int32_t maximum_tag_indexes)
{
	int32_t count = 0;
	// Handles one slot and returns false only when the limit is reached, which ends the loop
	// below. A slot that is free or doesn't match returns true, so the search goes on.
	auto take = [&](int16_t slot) -> bool {
		if (maximum_tag_indexes != NONE && count >= maximum_tag_indexes) return false;
		tag_header *header = header_in_slot(slot);
		if (header && tag_matches(header, info))
		{
			if (tag_indexes) tag_indexes[count] = BUILD_DATUM_INDEX(header->identifier, slot);
			++count;
		}
		return true;
	};
	if (!tag_file_private.tag_headers || !tag_file_private.tag_headers->valid) return 0;
	int16_t group_index = info->group_tag == NONE_TAG ? int16_t(NONE) : tag_group_get_index(info->group_tag);
	if (info->group_tag != NONE_TAG)
	{
		if (group_index == NONE) return 0;
		const tag_group_data &group = tag_file_private.groups[group_index];
		for (int32_t i = 0; i < group.tags_count; ++i)
		{
			if (!take(group.tag_header_indexes[i])) break;
		}
	}
	else
	{
		for (int16_t slot = 0; slot < tag_file_private.tag_headers->count; ++slot)
		{
			if (!take(slot)) break;
		}
	}
	return count;
}

bool tag_file_info_get(int32_t tag_index, tag_file_info *info)
{
	tag_header *header = visible_header(tag_index);
	if (!header) return false;
	fill_info(header, info);
	return true;
}

// n counts the visible tags of the group from zero. The list is built anew on each call, so to
// visit a whole group it is cheaper to call tag_file_get_headers once.
int32_t tag_file_get_indexed_header(tag group_tag, int32_t n)
{
	int32_t tag_indexes[MAXIMUM_TAG_INDEXES];
	int32_t count = tag_file_get_headers(group_tag, tag_indexes);
	return n >= 0 && n < count ? tag_indexes[n] : NONE;
}

int32_t tag_file_count_subgroup_headers(tag group_tag)
{
	tag_file_info info;
	tag_file_info_new(&info);
	info.group_tag = group_tag;
	return tag_file_enumerate(&info, nullptr, MAXIMUM_TAG_INDEXES);
}

// The array must have room for MAXIMUM_TAG_INDEXES handles, since that is the only limit passed
// on.
int32_t tag_file_get_headers(tag group_tag, int32_t *tag_indexes)
{
	tag_file_info info;
	tag_file_info_new(&info);
	info.group_tag = group_tag;
	return tag_file_enumerate(&info, tag_indexes, MAXIMUM_TAG_INDEXES);
}

tag tag_file_get_header_group(int32_t tag_index)
{
	tag_header *header = visible_header(tag_index);
	return header ? header->group_tag : NONE_TAG;
}

tag tag_file_get_header_subgroup(int32_t tag_index)
{
	tag_header *header = visible_header(tag_index);
	return header ? header->subgroup_tag : NONE_TAG;
}

int32_t tag_file_get_header_data_size(int32_t tag_index)
{
	tag_header *header = visible_header(tag_index);
	return header ? header->size : NONE;
}

uint32_t tag_file_get_header_user_data(int32_t tag_index)
{
	tag_header *header = visible_header(tag_index);
	return header ? header->user_data : uint32_t(NONE);
}

int16_t tag_file_get_header_version(int32_t tag_index)
{
	tag_header *header = visible_header(tag_index);
	return header ? header->version : int16_t(NONE);
}

int16_t tag_file_get_tag_file_type(int32_t tag_index)
{
	tag_header *header = visible_header(tag_index);
	return header ? header->type : int16_t(NONE);
}

int16_t tag_file_get_tag_file_foundation_tag_file_index(int32_t tag_index)
{
	tag_header *header = visible_header(tag_index);
	return header ? header->foundation_tag_file_index : int16_t(NONE);
}

// Unlike the getters above it also answers for shadowed tags, because it looks the header up
// without the visibility test.
int32_t tag_file_get_file_offset(int32_t tag_index)
{
	tag_header *header = header_for_query(tag_index);
	return header ? header->offset : NONE;
}

// Never returns null, so the result can go straight into a message. The pointer leads into the
// header and is valid only as long as the tag is loaded.
const char *tag_file_name_get(int32_t tag_index)
{
	tag_header *header = header_for_name(tag_index);
	return header ? header->name : "<unknown>";
}

const char *tag_file_full_filename_get(int32_t tag_index)
{
	tag_header *header = header_for_name(tag_index);
	if (!header) return "error";
	// The handle is rebuilt from the header because names are also accepted by bare slot, while
	// the long names are stored under full handles.
	tag_filename_data *entry = long_filename_find(BUILD_DATUM_INDEX(header->identifier, slot_of(tag_index)));
	return entry ? entry->filename : header->name;
}

const char *tag_file_source_path(int32_t tag_index)
{
	// Static, because the result points into it: the next call overwrites the path returned by the
	// previous one.
	static file_reference reference;
	const tag_header *header = header_for_name(tag_index);
	if (!header) return "<unknown>";
	if (is_local(header)) local_tag_reference(&reference, tag_index, header);
	else if (const tag_file_datum *file = tag_file_in_slot(header->owner_index)) file_reference_copy(&reference, &file->reference);
	else return "<unknown>";
	const char *path = reference.info.path;
	return path[0] == '/' ? path + 1 : path;
}

const char *get_tag_modification_date(int32_t tag_index)
{
	// One shared buffer for all calls, emptied first, so a tag that isn't local or whose date
	// can't be read gives an empty string and not the previous date.
	static char date[256];
	date[0] = 0;
	tag_header *header = header_for_query(tag_index);
	if (!header || !is_local(header)) return date;
	int32_t full_index = BUILD_DATUM_INDEX(header->identifier, slot_of(tag_index));
	file_reference reference;
	// If this tag's file is the open one, its own reference is used instead of building the path
	// again.
	if (tag_file_private.single_file_tag_index == full_index) reference = tag_file_private.single_file_reference;
	else local_tag_reference(&reference, full_index, header);
	struct tm time;
	if (file_get_modification_date(&reference, &time)) strftime(date, sizeof(date), "%b %d, %Y %I:%M %p", &time);
	return date;
}

// ---------------------------------------------------------------- reading

bool tag_file_read(int32_t tag_index, int32_t offset, int32_t size, void *buffer)
{
	tag_header *header = visible_header(tag_index);
	if (!header || !buffer) return false;
	int64_t position;
	if (!tag_data_range(header, offset, size, &position))
	{
		error_message(_error_warning, VAEL_HERE, "file_read_from_position() failed in tag_file_read()");
		return false;
	}
	if (size == 0) return true;
	if (is_local(header))
	{
		int32_t full_index = BUILD_DATUM_INDEX(header->identifier, slot_of(tag_index));
		bool read = single_file_open(full_index, header, _permission_read_flag);
		if (read && !file_read_from_position(&tag_file_private.single_file_reference, position, size, buffer))
		{
			char path[MAXIMUM_FILENAME_LENGTH + 1];
			file_reference_get_name(&tag_file_private.single_file_reference, _name_full_flag, path);
			error_message(_error_file_system_read, VAEL_HERE, "couldn't read #%d bytes from offset #%d in local tag '%s'", size, int(position), path);
			read = false;
		}
		if (!read) error_message(_error_warning, VAEL_HERE, "single_file_open() failed in tag_file_read() %s", header->name);
		return read;
	}
	tag_file_datum *file = tag_file_in_slot(header->owner_index);
	if (!file || !file_read_from_position(&file->reference, position, size, buffer))
	{
		error_message(_error_warning, VAEL_HERE, "file_read_from_position() failed in tag_file_read()");
		return false;
	}
	return true;
}

// Like tag_file_read, but for tags held in tag files it goes through one shared buffer, which pays
// off when tags are read in ascending order of offset. Local tags bypass the buffer.
bool tag_file_read_ahead(int32_t tag_index, int32_t offset, int32_t size, void *buffer)
{
	tag_header *header = visible_header(tag_index);
	if (!header || !buffer) return false;
	if (is_local(header))
	{
		int64_t position;
		int32_t full_index = BUILD_DATUM_INDEX(header->identifier, slot_of(tag_index));
		bool read = tag_data_range(header, offset, size, &position)
			&& single_file_open(full_index, header, _permission_read_flag)
			&& (size == 0 || file_read_from_position(&tag_file_private.single_file_reference, position, size, buffer));
		if (!read) error_message(_error_warning, VAEL_HERE, "single_file_open() failed in tag_file_read_ahead() %s", header->name);
		return read;
	}

	tag_file_datum *file = tag_file_in_slot(header->owner_index);
	int64_t position;
	if (!file || !tag_file_globals.readahead_buffer || !tag_data_range(header, offset, size, &position))
	{
		error_message(_error_warning, VAEL_HERE, "file_read_from_position() failed in tag_file_read()");
		return false;
	}
	if (size == 0) return true;

	// The window: READAHEAD_WINDOW bytes or what remains of the file from the offset.
	const int64_t file_length = file->header.size;
	// The number of bytes that a fill starting at an offset may read, never past the length in the
	// file's header. In a file of 600000 bytes it is 262144 from offset 0, 200000 from offset
	// 400000 and 0 from the end.
	auto window_from = [file_length](int64_t start) -> int64_t {
		int64_t remaining = file_length - start;
		if (remaining < 0) remaining = 0;
		return remaining < READAHEAD_WINDOW ? remaining : int64_t(READAHEAD_WINDOW);
	};
	const int64_t window = window_from(position);
	char *readahead = tag_file_globals.readahead_buffer;
	uint8_t *destination = static_cast<uint8_t *>(buffer);

	bool must_fill = false;
	// The buffer can't serve another file or an offset before its start, so it is restarted at
	// this position. The fields are set before the bytes are read, so each failure from here on
	// has to call readahead_forget.
	if (tag_file_private.readahead_file_index != header->owner_index || position < tag_file_private.readahead_start)
	{
		tag_file_private.readahead_file_index = header->owner_index;
		tag_file_private.readahead_start = position;
		must_fill = true;
	}

	// True for requests above 256 KiB and for those reaching past the file length in the header.
	// When the buffer already held this file it stays as it is, since its contents are not
	// disturbed.
	if (size > window)
	{
		// Read straight; a buffer just started holds nothing yet.
		if (must_fill) readahead_forget();
		if (!file_read_from_position(&file->reference, position, size, buffer))
		{
			error_message(_error_warning, VAEL_HERE, "file_read_from_position() failed in tag_file_read()");
			return false;
		}
		return true;
	}

	// The window is measured from the position, which is at or after the buffer's start, so this
	// end may fall short of the buffered bytes but never lies beyond them. In a file of 600000
	// bytes filled from 300000, a request at 400000 gives 300000 + 200000 = 500000, though bytes
	// up to 562144 are held.
	int64_t buffer_end = tag_file_private.readahead_start + window;
	// Not reached with must_fill, because the start then equals the position and the window is at
	// least as large as the non-zero size. The start moves only after the read succeeded.
	if (position >= buffer_end)
	{
		if (!file_read_from_position(&file->reference, position, int32_t(window), readahead))
		{
			error_message(_error_warning, VAEL_HERE, "file_read_from_position() failed in tag_file_read_ahead()");
			readahead_forget();
			return false;
		}
		tag_file_private.readahead_start = position;
		memcpy(destination, readahead, size_t(size));
		return true;
	}
	if (must_fill && !file_read_from_position(&file->reference, tag_file_private.readahead_start, int32_t(window), readahead))
	{
		error_message(_error_warning, VAEL_HERE, "file_read_from_position() failed in tag_file_read()");
		readahead_forget();
		return false;
	}
	int64_t skip = position - tag_file_private.readahead_start;
	if (position + size < buffer_end)
	{
		memcpy(destination, readahead + skip, size_t(size));
		return true;
	}
	// The request reaches the buffer's end: copy its first part, refill from
	// that end and copy the rest.
	int64_t first = buffer_end - position;
	memcpy(destination, readahead + skip, size_t(first));
	int64_t refill = window_from(buffer_end);
	// The refill must cover the rest of the request. Zero bytes are fine when nothing is left to
	// copy, which happens when the request ends at the end of the file; no read is made then. On
	// failure the first part has already been copied to the caller's buffer.
	if (refill < size - first || (refill > 0 && !file_read_from_position(&file->reference, buffer_end, int32_t(refill), readahead)))
	{
		error_message(_error_warning, VAEL_HERE, "file_read_from_position() failed in tag_file_read_ahead()");
		readahead_forget();
		return false;
	}
	tag_file_private.readahead_start = buffer_end;
	memcpy(destination + first, readahead, size_t(size - first));
	return true;
}

// ---------------------------------------------------------------- local tags

int32_t tag_file_new(tag group_tag, const char *name, int16_t version)
{
	return new_local_tag(group_tag, name, new_tag_mode::replace_same_name, {version, 0, NONE, nullptr, 0});
}

int32_t tag_file_new_with_random_subgroup_tag(tag group_tag, const char *name, int16_t version)
{
	return new_local_tag(group_tag, name, new_tag_mode::random_subgroup, {version, 0, NONE, nullptr, 0});
}

int32_t tag_file_new_with_data(tag group_tag, const char *name, int16_t version, const void *data, int32_t size)
{
	return new_local_tag(group_tag, name, new_tag_mode::replace_same_name, {version, 0, NONE, data, size});
}

int32_t tag_file_new_with_random_subgroup_tag_and_data(tag group_tag, const char *name, int16_t version, const void *data, int32_t size)
{
	return new_local_tag(group_tag, name, new_tag_mode::random_subgroup, {version, 0, NONE, data, size});
}

// Replaces the whole contents of a tag. A tag held in a tag file becomes a new local tag and the
// handle changes; a local one keeps its handle and its file name. The size in memory is updated
// only after the new file is in place.
bool tag_file_write_whole(int32_t *tag_index, const void *data, int32_t size)
{
	if (!tag_index || size < 0 || (size > 0 && !data)) return false;
	tag_header *header = visible_header(*tag_index);
	if (!header) return false;
	if (!is_local(header))
	{
		const int32_t new_index = copy_to_new_local_tag(header, data, size);
		if (new_index == NONE) return false;
		*tag_index = new_index;
		return true;
	}
	const int32_t full_index = BUILD_DATUM_INDEX(header->identifier, slot_of(*tag_index));
	const tag_group *group = tag_group_get(header->group_tag);
	file_reference folder;
	if (!group || !create_group_folder(group, &folder)) return false;
	// The file is about to be replaced, so an open reference to the old one must not be used for
	// later reads.
	single_file_close();
	if (!write_whole_local_file(&folder, local_file_name(full_index, header), header, data, size)) return false;
	header->size = size;
	return true;
}

bool tag_file_write(int32_t *tag_index, int32_t offset, int32_t size, const void *buffer)
{
	// The end of the write is computed in 64 bits and must fit a 32-bit size; the plain additions
	// of offset and size below rely on this check.
	if (!tag_index || (!buffer && size > 0) || offset < 0 || size < 0 || int64_t(offset) + size > INT32_MAX) return false;
	tag_header *header = visible_header(*tag_index);
	if (!header) return false;
	if (!is_local(header))
	{
		// Copied with the write applied, in one whole write: a failure leaves
		// no local copy to shadow the intact tag.
		const tag_header original = *header;
		uint8_t *data = read_whole_tag(*tag_index, &original, offset + size);
		if (!data) return false;
		if (size > 0) memcpy(data + offset, buffer, size_t(size));
		// The larger of the old size and the end of the write. For a tag of 100 bytes, 20 bytes at
		// 90 give 110, and 20 bytes at 10 leave 100. A write of 10 at 150 gives 160, with zeros
		// from 100 to 150.
		const int32_t whole_size = original.size > offset + size ? original.size : offset + size;
		const int32_t new_index = copy_to_new_local_tag(&original, data, whole_size);
		dispose_pointer(data);
		if (new_index == NONE) return false;
		*tag_index = new_index;
		return true;
	}
	int32_t full_index = BUILD_DATUM_INDEX(header->identifier, slot_of(*tag_index));
	int64_t position = int64_t(LOCAL_TAG_DATA_OFFSET) + offset;
	if (!single_file_open(full_index, header, _permission_read_flag | _permission_write_flag | _permission_append_flag))
	{
		error_message(_error_warning, VAEL_HERE, "single_file_open() failed in tag_file_write() %s", header->name);
		return false;
	}
	file_reference *reference = &tag_file_private.single_file_reference;
	if (size > 0 && !file_write_to_position(reference, position, size, buffer))
	{
		char path[MAXIMUM_FILENAME_LENGTH + 1];
		file_reference_get_name(reference, _name_full_flag, path);
		error_message(_error_file_system_write, VAEL_HERE, "couldn't write #%d bytes to offset #%d in local tag '%s'", size, int(position), path);
		error_message(_error_warning, VAEL_HERE, "single_file_open() failed in tag_file_write() %s", header->name);
		return false;
	}
	// The size is taken from the file's length, which covers both cases: a write inside the tag
	// leaves the length alone, one past the end extends it.
	int64_t length = file_get_eof(reference);
	if (length >= LOCAL_TAG_DATA_OFFSET && length - LOCAL_TAG_DATA_OFFSET <= INT32_MAX) header->size = int32_t(length - LOCAL_TAG_DATA_OFFSET);
	return true;
}

bool tag_file_write_byte_swapped(int32_t *tag_index, int32_t offset, int32_t size, int32_t count, void *buffer, const byte_swap_code *codes)
{
	if (size < 0 || count < 0 || int64_t(size) * count > INT32_MAX) return false;
	// Swaps the caller's buffer in place for the write and swaps it back afterwards, also when the
	// write failed, so the caller finds its data in the original order. The buffer must therefore
	// be writable and not in use elsewhere during the call.
	byte_swap_data("tag_file_write_byte_swapped", buffer, size, count, codes);
	bool result = tag_file_write(tag_index, offset, size * count, buffer);
	byte_swap_data("tag_file_write_byte_swapped", buffer, size, count, codes);
	return result;
}

// Applies the name, user data, version and foundation file index; the other fields of the info are
// ignored. Each of these is overwritten, so start from tag_file_info_get as the setters below do,
// not from tag_file_info_new, whose values are only search wildcards.
bool tag_file_info_set(int32_t *tag_index, const tag_file_info *info)
{
	if (!tag_index || !info) return false;
	if (!copy_tag_to_local_folder(tag_index)) return false;
	tag_header *header = visible_header(*tag_index);
	if (!header) return false;
	int32_t full_index = BUILD_DATUM_INDEX(header->identifier, slot_of(*tag_index));

	char new_name[TAG_NAME_LENGTH + 1];
	strlcpy(new_name, info->name, sizeof(new_name));
	fix_tag_file_name(new_name);
	if (!new_name[0]) return false;
	const char *file_name = local_file_name(full_index, header);
	// Also true when the tag's name is unchanged but its file has a different, long name. Any
	// change to such a tag thus renames the file to the tag's name, and the long name is
	// forgotten.
	if (strcmp(new_name, header->name) != 0 || strcmp(new_name, file_name) != 0)
	{
		if (strcmp(new_name, header->name) != 0)
		{
			int32_t same[MAXIMUM_SAME_NAME_TAGS];
			int32_t count = find_visible_tags_by_name(header->group_tag, new_name, same, MAXIMUM_SAME_NAME_TAGS);
			for (int32_t i = 0; i < count; ++i)
			{
				// The search ignores case, so changing only the capitals of a name finds the tag
				// itself, which is no conflict. Any other visible tag of that name refuses the
				// change.
				if (slot_of(same[i]) != slot_of(full_index)) return false;
			}
		}
		file_reference reference;
		local_tag_reference(&reference, full_index, header);
		// The rename would replace a file of that name, such as a shadowed
		// local tag of the group, and lose it.
		file_reference target = reference;
		file_reference_set_name(&target, new_name);
		if (strcmp(new_name, file_name) != 0 && file_exists(&target)) return false;
		// The open reference still has the old name, so it is given up before the rename; the file
		// is opened again below under the new one.
		single_file_close();
		if (!file_rename(&reference, new_name)) return false;
		strlcpy(header->name, new_name, sizeof(header->name));
		long_filename_forget(full_index);
	}

	header->user_data = info->user_data;
	header->version = info->version;
	header->foundation_tag_file_index = int8_t(info->foundation_tag_file_index);
	if (!single_file_open(full_index, header, _permission_read_flag | _permission_write_flag | _permission_append_flag))
	{
		error_message(_error_warning, VAEL_HERE, "single_file_open() failed in tag_file_info_set() %s", header->name);
		return false;
	}
	return write_local_header(&tag_file_private.single_file_reference, header);
}

// Reads the complete info, changes one field and writes it all back, so the other fields keep
// their values. Like the other setters it may turn a tag from a tag file into a local one and then
// changes the handle.
bool tag_file_set_header_user_data(int32_t *tag_index, uint32_t user_data)
{
	tag_file_info info;
	if (!tag_index || !tag_file_info_get(*tag_index, &info)) return false;
	info.user_data = user_data;
	return tag_file_info_set(tag_index, &info);
}

bool tag_file_set_header_version(int32_t *tag_index, int16_t version)
{
	tag_file_info info;
	if (!tag_index || !tag_file_info_get(*tag_index, &info)) return false;
	info.version = version;
	return tag_file_info_set(tag_index, &info);
}

bool tag_file_set_tag_file_foundation_tag_file_index(int32_t *tag_index, int16_t foundation_tag_file_index)
{
	tag_file_info info;
	if (!tag_index || !tag_file_info_get(*tag_index, &info)) return false;
	info.foundation_tag_file_index = foundation_tag_file_index;
	return tag_file_info_set(tag_index, &info);
}

// The new name still goes through fix_tag_file_name in tag_file_info_set, so the name the tag ends
// up with can differ from the one given.
bool tag_file_name_set(int32_t *tag_index, const char *name)
{
	tag_file_info info;
	if (!tag_index || !name || !tag_file_info_get(*tag_index, &info)) return false;
	strlcpy(info.name, name, sizeof(info.name));
	return tag_file_info_set(tag_index, &info);
}

bool tag_file_delete(int32_t tag_index)
{
	tag_header *header = visible_header(tag_index);
	if (!header) return false;
	if (!is_local(header))
	{
		error_message(_error_warning, VAEL_HERE, "can't delete '%s' because it is not a local tag.", header->name);
		return false;
	}
	int32_t full_index = BUILD_DATUM_INDEX(header->identifier, slot_of(tag_index));
	// Closed before the deletion, whichever tag it belongs to, so the deleted file doesn't remain
	// open here.
	single_file_close();
	file_reference reference;
	local_tag_reference(&reference, full_index, header);
	if (!file_delete(&reference))
	{
		char path[MAXIMUM_FILENAME_LENGTH + 1];
		file_reference_get_name(&reference, _name_full_flag, path);
		error_message(_error_file_system_create, VAEL_HERE, "couldn't delete local tag file '%s'", path);
		// The file is still there: keep its tag, so it does not come back unseen.
		return false;
	}
	// Only after the file is gone. A tag of the same pair from a tag file that this one shadowed
	// becomes visible again.
	delete_tag_header(full_index);
	return true;
}

// ---------------------------------------------------------------- tag cache

bool tag_files_build_cache(const tag *required_tags, int32_t count)
{
	if (!required_tags || count < 0) return false;
	std::vector<int32_t> kept;
	for (int32_t i = 0; i < count; ++i)
	{
		int32_t tag_index = tag_file_open(required_tags[2 * i], required_tags[2 * i + 1]);
		tag_header *header = visible_header(tag_index);
		if (!header || is_local(header)) continue;
		tag_file_datum *file = tag_file_in_slot(header->owner_index);
		if (file && file_reference_get_location(&file->reference) == _file_reference_cd_relative) kept.push_back(tag_index);
	}
	if (!kept.empty()) qsort_private(kept.data(), kept.size(), sizeof(int32_t), compare_cache_tags);
	file_reference reference;
	cache_reference(&reference);
	return build_monolithic_file_from_tag_indexes(&reference, _tag_file_type_cache, -1, kept.data(), int32_t(kept.size()));
}

// False also covers the ordinary case that no cache file exists. The type is checked, so a
// monolithic file of another type under that name is not added.
bool tag_files_open_cache(void)
{
	file_reference reference;
	tag_file_header header;
	cache_reference(&reference);
	if (!file_exists(&reference)) return false;
	if (!open_monolithic_file(&reference, &header) || header.type != _tag_file_type_cache) return false;
	if (!tag_files_room_for_tags(header.name, header.tag_count)) return false;
	return add_tags_from_monolithic_file(&reference, &header, false);
}

// Removes each loaded file of the cache type along with its headers. The pairs are recomputed
// there, so the tags which the cache had shadowed become visible again.
void tag_files_close_cache(void)
{
	if (!tag_file_private.tag_files || !tag_file_private.tag_files->valid) return;
	for (int16_t slot = 0; slot < tag_file_private.tag_files->count; ++slot)
	{
		tag_file_datum *file = tag_file_in_slot(slot);
		if (file && file->header.type == _tag_file_type_cache) tag_files_delete_tag_file(slot);
	}
}

// ---------------------------------------------------------------- shadows

void update_tag_header_shadows(tag group_tag, tag subgroup_tag)
{
	recompute_shadows(group_tag, subgroup_tag, NONE);
}

// As above, but the given file wins over other tag files, whatever their index. Local tags still
// come first. The preference isn't stored: the next recomputation without it goes back to the
// highest owner index.
void update_tag_header_shadows_for_owner_index(tag group_tag, tag subgroup_tag, int16_t owner_index)
{
	recompute_shadows(group_tag, subgroup_tag, owner_index);
}

// ---------------------------------------------------------------- for the tag-file format and the plugin table

int16_t tag_files_new_tag_file(const tag_file_header *header, const file_reference *reference)
{
	if (!header || !reference || !tag_file_private.tag_files || !tag_file_private.tag_files->valid) return NONE;
	int32_t handle = datum_new(tag_file_private.tag_files);
	if (handle == NONE) return NONE;
	tag_file_datum *file = static_cast<tag_file_datum *>(datum_get(tag_file_private.tag_files, handle));
	file->header = *header;
	// The table opens its own copy of the reference, so the caller's is left as it was and need
	// not stay alive.
	file_reference_copy(&file->reference, reference);
	if (!file_open(&file->reference, _permission_read_flag))
	{
		datum_delete(tag_file_private.tag_files, handle);
		return NONE;
	}
	// Returns the slot and not the handle, because owner_index in the headers and the buffer's
	// file index are compared as slots.
	return DATUM_INDEX_TO_ABSOLUTE_INDEX(handle);
}

void tag_files_delete_tag_file(int16_t file_index)
{
	tag_file_datum *file = tag_file_in_slot(file_index);
	if (!file) return;
	data_array *headers = tag_file_private.tag_headers;

	// One pass over each list, so closing a large file stays linear.
	auto owned = [file_index](int16_t slot) {
		tag_header *header = header_in_slot(slot);
		return header && header->owner_index == file_index;
	};
	for (tag_group_data &group : tag_file_private.groups)
	{
		// Moves the entries that stay to the front in their old order: from 4, 7 and 9, with 7
		// owned by the file, 4 and 9 remain. The block keeps its size for later additions.
		int32_t kept = 0;
		for (int32_t i = 0; i < group.tags_count; ++i)
		{
			if (!owned(group.tag_header_indexes[i])) group.tag_header_indexes[kept++] = group.tag_header_indexes[i];
		}
		group.tags_count = kept;
	}
	// The pairs are noted before the headers go, since afterwards nothing tells which ones were
	// affected. A pair may be listed twice; filtering or recomputing it again changes nothing.
	std::vector<uint64_t> pairs;
	for (int16_t slot = 0; headers && slot < headers->count; ++slot)
	{
		tag_header *header = header_in_slot(slot);
		if (header && header->owner_index == file_index) pairs.push_back(shadow_key(header->group_tag, header->subgroup_tag));
	}
	auto &table = shadow_table();
	for (uint64_t pair : pairs)
	{
		auto found = table.find(pair);
		if (found == table.end()) continue;
		auto &slots = found->second.slots;
		size_t kept = 0;
		for (size_t i = 0; i < slots.size(); ++i)
		{
			if (!owned(slots[i])) slots[kept++] = slots[i];
		}
		slots.resize(kept);
	}
	for (int16_t slot = 0; headers && slot < headers->count; ++slot)
	{
		tag_header *header = header_in_slot(slot);
		if (header && header->owner_index == file_index) datum_delete(headers, BUILD_DATUM_INDEX(header->identifier, slot));
	}
	// Runs after the headers are deleted and the slots filtered, so the choice is made among the
	// remaining tags, and pairs left empty disappear from the table.
	for (uint64_t pair : pairs) recompute_shadows(tag(pair >> 32), tag(pair), NONE);

	if (tag_file_private.readahead_file_index == file_index) readahead_forget();
	file_close(&file->reference);
	datum_delete(tag_file_private.tag_files, file_index);
}

const tag_file_header *tag_files_get_tag_file_header(int16_t file_index)
{
	tag_file_datum *file = tag_file_in_slot(file_index);
	return file ? &file->header : nullptr;
}

const file_reference *tag_files_get_tag_file_reference(int16_t file_index)
{
	tag_file_datum *file = tag_file_in_slot(file_index);
	return file ? &file->reference : nullptr;
}

int32_t add_tag_header(const tag_header *header)
{
	data_array *headers = tag_file_private.tag_headers;
	if (!header || !headers || !headers->valid) return NONE;
	int32_t handle = datum_new(headers);
	if (handle == NONE)
	{
		error_message(_error_array_full, VAEL_HERE, "there are no more free tag_headers for '%s'", header->name);
		return NONE;
	}
	int16_t slot = DATUM_INDEX_TO_ABSOLUTE_INDEX(handle);
	tag_header *added = static_cast<tag_header *>(datum_get(headers, handle));
	// datum_new gave the new element its identifier, and the assignment below would overwrite it
	// with the one in the caller's header. Handles are built from it, so it is saved and put back.
	int16_t identifier = added->identifier;
	*added = *header;
	added->identifier = identifier;
	added->flags = 0;

	int16_t group_index = tag_group_get_index(header->group_tag);
	// A header of an unknown group is in no group list, so it can be found by its pair but not by
	// listing its group. If the list can't grow, the new element is deleted again and the pair has
	// not been touched yet.
	if (group_index != NONE && !group_list_append(group_index, slot))
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate memory for group tag_header_indexes");
		datum_delete(headers, handle);
		return NONE;
	}
	shadow_table()[shadow_key(header->group_tag, header->subgroup_tag)].slots.push_back(slot);
	// The new header may lose this choice and be shadowed at once, for instance a tag from a file
	// when a local one exists. The handle is returned all the same.
	recompute_shadows(header->group_tag, header->subgroup_tag, NONE);
	return handle;
}

// Gives access to shadowed headers too, unlike tag_file_info_get. The pointer leads into the
// table, so don't keep it past a deletion or a close.
const tag_header *tag_file_get_header(int32_t tag_index)
{
	return header_for_query(tag_index);
}

int32_t tag_files_free_tag_header_count(void)
{
	data_array *headers = tag_file_private.tag_headers;
	if (!headers) return 0;
	// Subtracts total_count and not count: the loops over all slots in this code use count as
	// their bound and skip free slots below it, so count may be larger than the number of headers
	// in use.
	return headers->maximum_count - headers->total_count;
}

bool tag_files_room_for_tags(const char *file_name, int32_t tag_count)
{
	int32_t available = tag_files_free_tag_header_count();
	// A negative count, which a damaged file header could hold, is refused as well; it would
	// otherwise pass the comparison with the free slots.
	if (tag_count < 0 || tag_count > available)
	{
		log_message(nullptr, 0, "Can't add tags from %s! - new tag_count %d > available: %d of %d", file_name, tag_count, available,
			int(MAXIMUM_SIMULTANEOUS_TAG_HEADERS));
		return false;
	}
	return true;
}
