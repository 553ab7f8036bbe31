// files: every file and folder the system touches, named by a reference.
//
// A file_reference is a location (the program's folder, the data volume
// folder, or an absolute path) and a "/"-separated path that always begins
// with "/". Callers keep references by value; the first part
// (file_reference_info) is what file_reference_copy copies, the rest is the
// open descriptor and whether this reference holds the file's lock.
//
// Every file opened for writing carries an exclusive, non-blocking advisory
// lock (flock) until file_close, so two running copies of the program never
// write the same file at once. A file whose lock another process holds is
// never emptied: opening for writing takes the lock before truncating, and
// file_create refuses to empty a locked file.
//
// Every operation sets the module's last error (file_get_last_error) and
// reports failure by its result; none raises an error itself.
//
// The path routines walk text by characters (text_characters.h), so a byte
// of a double-byte character is never taken for a "/" or a ".".
//
// State (files_globals): the volume names of the locations and the last
// error live for the run; find_files_globals holds the one folder
// enumeration under way. Main thread only.
#pragma once

#include <cstdint>
#include <ctime>

#include "cseries.h"

enum
{
	MAXIMUM_FILENAME_LENGTH = 1023,
	FILE_REFERENCE_SIZE = 1040
};

enum
{
	_file_reference_application_relative = 0, // the program's folder (the working directory)
	_file_reference_cd_relative, // the volume name set for location 1
	_file_reference_absolute,
	NUMBER_OF_FILE_REFERENCE_LOCATIONS
};

enum
{
	_permission_read_bit = 0,
	_permission_write_bit,
	_permission_append_bit,
	NUMBER_OF_PERMISSION_FLAGS,

	_permission_read_flag = 1 << _permission_read_bit,
	_permission_write_flag = 1 << _permission_write_bit,
	_permission_append_flag = 1 << _permission_append_bit
};

enum
{
	_name_directory_bit = 0,
	_name_filename_bit,
	_name_extension_bit,
	NUMBER_OF_NAME_FLAGS,

	_name_directory_flag = 1 << _name_directory_bit,
	_name_filename_flag = 1 << _name_filename_bit,
	_name_extension_flag = 1 << _name_extension_bit,
	_name_full_flag = _name_directory_flag | _name_filename_flag | _name_extension_flag
};

enum
{
	has_filename_bit = 0,
	has_filename_flag = 1 << has_filename_bit
};

enum
{
	_find_files_recursive_bit = 0,
	_find_files_recursive_flag = 1 << _find_files_recursive_bit,

	MAXIMUM_FIND_FILES_DEPTH = 8
};

struct file_reference_info
{
	tag signature; // 'filo'
	int16_t flags; // has_filename_flag
	int16_t location;
	char path[MAXIMUM_FILENAME_LENGTH + 1];
};
static_assert(sizeof(file_reference_info) == 1032);

struct file_reference
{
	file_reference_info info;
	// The open descriptor plus one: 0 while closed, so a cleared record is a
	// closed one.
	int32_t file;
	bool locked; // this reference holds the file's lock
};
static_assert(sizeof(file_reference) == FILE_REFERENCE_SIZE);

// ---------------------------------------------------------------- references and paths

void file_reference_create(file_reference *reference, int16_t location);
void file_reference_copy(file_reference *destination, const file_reference *source);
file_reference_info *file_reference_get_info(file_reference *reference);
const file_reference_info *file_reference_get_info(const file_reference *reference);
void file_reference_add_directory(file_reference *reference, const char *directory);
void file_reference_set_name(file_reference *reference, const char *name);
int16_t file_reference_get_location(const file_reference *reference);
// `name` holds at least MAXIMUM_FILENAME_LENGTH + 1 characters.
char *file_reference_get_name(const file_reference *reference, int16_t flags, char *name);

// `path` holds MAXIMUM_FILENAME_LENGTH + 1 characters.
char *file_path_add_name(char *path, const char *name);
int32_t file_path_remove_name(char *path);
// Cuts `path` in place; `extension` is left unchanged when the name has no ".".
void file_path_split(char *path, char **directory, char **filename, char **extension);

// ---------------------------------------------------------------- locations

void file_location_set_volume(int16_t location, const char *name);
void file_location_add_directory(int16_t location, const char *directory);
bool file_location_is_valid(int16_t location);
// `full_path` holds MAXIMUM_FILENAME_LENGTH + 1 characters.
char *file_location_get_full_path(int16_t location, const char *path, char *full_path);

// ---------------------------------------------------------------- files and folders

bool file_create(file_reference *reference);
bool file_delete(file_reference *reference);
bool file_exists(const file_reference *reference);
bool file_open(file_reference *reference, int16_t flags);
bool file_close(file_reference *reference);
// Flushes an open file's data to the disk (fsync); failure 4.
bool file_synchronize(file_reference *reference);
// Whether the open file is still the one its path names (same device and
// inode): false once another process has deleted or replaced it.
bool file_is_at_its_path(const file_reference *reference);

int64_t file_get_position(file_reference *reference);
bool file_set_position(file_reference *reference, int64_t position);
int64_t file_get_eof(const file_reference *reference);
bool file_set_eof(file_reference *reference, int64_t size);

int32_t file_read_with_length(file_reference *reference, int32_t count, void *buffer);
bool file_read(file_reference *reference, int32_t count, void *buffer);
bool file_write(file_reference *reference, int32_t count, const void *buffer);
// Reads all `count` bytes at `position` in one positioned read; the file's
// position (for file_read and file_write) is not moved.
bool file_read_from_position(file_reference *reference, int64_t position, int32_t count, void *buffer);
bool file_write_to_position(file_reference *reference, int64_t position, int32_t count, const void *buffer);

int16_t file_get_last_error(void);
// Why the last file_open failed, in the system's words ("No such file or
// directory", "Is a directory", ...); empty when it succeeded.
const char *file_get_open_failure_text(void);

// The caller disposes of the block (dispose_pointer); the 4 bytes after the
// data are zero.
void *file_read_into_memory(file_reference *reference, int32_t *size);
bool file_copy(file_reference *destination, file_reference *source);
bool file_rename(file_reference *reference, const char *new_name);
bool file_get_modification_date(const file_reference *reference, struct tm *time);

// ---------------------------------------------------------------- folder enumeration

void find_files_start(int16_t flags, const file_reference *folder);
bool find_files_next(file_reference *reference);
