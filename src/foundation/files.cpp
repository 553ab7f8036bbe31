// files: file references, paths, file operations and folder enumeration.
//
// A reference's open file is a POSIX descriptor (kept plus one, so that a
// cleared record is closed). Reads and writes go straight to the descriptor,
// so a write is flushed when it returns.
//
// Locking order: a file opened for writing is opened without truncation,
// locked (flock, exclusive, non-blocking), and only then emptied when it was
// opened for writing alone. A file whose lock another process holds is
// therefore left as it was. file_create empties an existing file under the
// same rule. Descriptors are opened close-on-exec, so a program started by
// the game (a movie player, a message box) never inherits a lock.
//
// Append only moves the position to the end once the file is open; later
// positioned writes land where they are asked to.
#include "files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errors.h"
#include "text_characters.h"

// The flag tests as the assertion texts name them.
#ifndef TEST_FLAG
#define TEST_FLAG(flags, bit) (((flags) & (1 << (bit))) != 0)
#endif
#ifndef VALID_FLAGS
// True when flags has no bit at or above position count. With count 3 the mask is 7, so flags 5
// passes, while flags 9 leaves bit 3 over and fails.
#define VALID_FLAGS(flags, count) (((flags) & ~((1 << (count)) - 1)) == 0)
#endif

namespace
{

constexpr tag FILE_REFERENCE_SIGNATURE = make_tag("filo");
constexpr int32_t FILE_COPY_BLOCK_SIZE = 4096;

// State shared by the whole module: the volume names that paths are built from, and the outcome of
// the latest operation.
struct files_global_data
{
	// For the run.
	char file_location_volume_names[NUMBER_OF_FILE_REFERENCE_LOCATIONS][MAXIMUM_FILENAME_LENGTH + 1];
	// Overwritten through set_error by successes as well as failures, so a caller that needs a
	// code must save it before calling another operation.
	int16_t file_error; // the last operation's result code
	// Null until file_open first runs; it then holds a literal or the text strerror returned, and
	// is not owned here.
	const char *open_failure_text; // why the last file_open failed, in the system's words
};

// One walk for the whole program. The depth, the path and the folder streams form a stack: going
// down adds a name to path and one to depth, and coming back up takes both away.
struct find_files_state
{
	int16_t flags; // _find_files_recursive_flag
	int16_t depth; // the current folder level; negative once finished
	char path[MAXIMUM_FILENAME_LENGTH + 1]; // the folder being read
	// Indexed by depth. A slot stays null until find_files_next first reads that level, and
	// returns to null when the level is finished.
	DIR *dir_entries[MAXIMUM_FIND_FILES_DEPTH];
};

files_global_data files_globals;
// A depth of -1 makes find_files_next return false when no walk has been started.
find_files_state find_files_globals = {0, -1, {0}, {}};

inline bool test_flag(int32_t flags, int32_t bit) { return (flags & (1 << bit)) != 0; }

// Undoes the plus-one storage: a stored 1 is descriptor 0, and a stored 0 means closed. Callers
// check that the reference is open first.
inline int descriptor_of(const file_reference *reference) { return reference->file - 1; }

// Records the code and turns it into the caller's result, true for _error_none alone, so an
// operation can end with "return set_error(...)".
inline bool set_error(int16_t code)
{
	files_globals.file_error = code;
	return code == _error_none;
}

// A failed open, remembering why: the system's text for `error`, or `text`
// when the system had nothing to say.
inline bool open_failed(int error, const char *text = nullptr)
{
	files_globals.open_failure_text = text ? text : strerror(error);
	return set_error(_error_file_system_open);
}

// The position of the last single-byte `character` in `text`, stepping over
// double-byte characters as get_next_character does (asking the pair rule
// directly keeps the walk linear).
int32_t find_last_character(const char *text, char character)
{
	int32_t found = NONE;
	for (int32_t index = 0; text[index];)
	{
		if (double_byte_character(text + index))
		{
			// Both bytes are passed over, so a second byte that happens to equal the sought
			// character is not taken for a match.
			index += 2;
			continue;
		}
		if (text[index] == character) found = index;
		index += 1;
	}
	return found;
}

// full_path needs room for MAXIMUM_FILENAME_LENGTH + 1 bytes, as file_location_get_full_path
// writes up to that size.
void full_path_of(const file_reference *reference, char *full_path)
{
	file_location_get_full_path(reference->info.location, reference->info.path, full_path);
}

// Reads up to `count` bytes; -1 when the system reports an error.
int32_t read_descriptor(int descriptor, int32_t count, void *buffer)
{
	int32_t total = 0;
	while (total < count)
	{
		// read may deliver less than was asked, so each pass asks for the remainder and stores it
		// after what has already arrived.
		ssize_t result = read(descriptor, static_cast<char *>(buffer) + total, size_t(count - total));
		if (result < 0)
		{
			// A signal interrupted the call before any data moved; this is not a failure, so the
			// same request is made again.
			if (errno == EINTR) continue;
			return -1;
		}
		// End of file: the caller gets the shorter total, which is how it tells this from an error
		// (-1).
		if (result == 0) break;
		total += int32_t(result);
	}
	return total;
}

// Writes all count bytes or returns false. On false, part of the data may already be in the file.
bool write_descriptor(int descriptor, int32_t count, const void *buffer)
{
	int32_t total = 0;
	while (total < count)
	{
		ssize_t result = write(descriptor, static_cast<const char *>(buffer) + total, size_t(count - total));
		if (result < 0)
		{
			if (errno == EINTR) continue;
			return false;
		}
		// No progress and no error; without this exit the loop could repeat the same request
		// forever.
		if (result == 0) return false;
		total += int32_t(result);
	}
	return true;
}

// Returns 0 once the lock is held. It does not wait: when another open of the file has the lock,
// the result is nonzero with errno set to EWOULDBLOCK, which file_open looks for.
int lock_descriptor(int descriptor)
{
	int result;
	do result = flock(descriptor, LOCK_EX | LOCK_NB);
	while (result != 0 && errno == EINTR);
	return result;
}

// True when the reference is open; reports it otherwise.
bool check_open(const file_reference *reference)
{
	const file_reference *info = reference;
	vael_assert(info->file);
	// The assertion above merely logs, so callers must act on this result before using the
	// descriptor.
	return info->file > 0;
}

} // namespace

// ---------------------------------------------------------------- references and paths

void file_reference_create(file_reference *reference, int16_t location)
{
	// Clearing also sets file to 0 and locked to false, so the new reference counts as closed. An
	// open reference must be closed before it is passed here, or its descriptor is lost.
	memset(reference, 0, sizeof(*reference));
	vael_assert(location>=0 && location<NUMBER_OF_FILE_REFERENCE_LOCATIONS);
	reference->info.signature = FILE_REFERENCE_SIGNATURE;
	reference->info.location = location;
}

// Copies the location, path and flags alone. The destination's own file and locked fields stay as
// they were, so two references never come to share a descriptor this way.
void file_reference_copy(file_reference *destination, const file_reference *source)
{
	destination->info = source->info;
}

file_reference_info *file_reference_get_info(file_reference *reference)
{
	return &reference->info;
}

const file_reference_info *file_reference_get_info(const file_reference *reference)
{
	return &reference->info;
}

// Folders go in before the name, in order from the outermost. Adding "maps" to an empty path gives
// "/maps".
void file_reference_add_directory(file_reference *reference, const char *directory)
{
	file_reference_info *info = &reference->info;
	vael_assert(!TEST_FLAG(info->flags, has_filename_bit));
	file_path_add_name(info->path, directory);
}

void file_reference_set_name(file_reference *reference, const char *name)
{
	file_reference_info *info = &reference->info;
	// An earlier name is taken off first, so setting "b" on "/maps/a" gives "/maps/b" and not
	// "/maps/a/b".
	if (test_flag(info->flags, has_filename_bit)) file_path_remove_name(info->path);
	file_path_add_name(info->path, name);
	info->flags |= has_filename_flag;
}

int16_t file_reference_get_location(const file_reference *reference)
{
	return reference->info.location;
}

// Builds the parts chosen by flags into name, which must hold MAXIMUM_FILENAME_LENGTH + 1 bytes.
// For "/maps/level.map", filename with extension gives "level.map" and the directory alone gives
// "/maps".
char *file_reference_get_name(const file_reference *reference, int16_t flags, char *name)
{
	vael_assert(flags & _name_full_flag);
	vael_assert(!(TEST_FLAG(flags, _name_directory_bit) && TEST_FLAG(flags, _name_extension_bit) && !TEST_FLAG(flags, _name_filename_bit)));

	char full_path[MAXIMUM_FILENAME_LENGTH + 1];
	full_path_of(reference, full_path);

	char empty[1] = {0};
	// Without a file name the whole path is the directory, and the other two parts stay empty.
	char *directory = full_path;
	char *filename = empty;
	char *extension = empty;
	// The split cuts the string in place; it works on the local full_path, so the reference keeps
	// its path.
	if (test_flag(reference->info.flags, has_filename_bit)) file_path_split(full_path, &directory, &filename, &extension);

	const size_t size = MAXIMUM_FILENAME_LENGTH + 1;
	name[0] = 0;
	if (test_flag(flags, _name_directory_bit)) strlcpy(name, directory, size);
	if (test_flag(flags, _name_filename_bit))
	{
		// The split replaced this slash with a terminator, so it is put back between the two
		// parts.
		if (test_flag(flags, _name_directory_bit)) sprintfcat(name, size, "/");
		sprintfcat(name, size, "%s", filename);
	}
	if (test_flag(flags, _name_extension_bit) && extension[0])
	{
		// The dot belongs between name and extension; an extension asked for without the filename
		// comes out bare, as "map".
		if (test_flag(flags, _name_filename_bit)) sprintfcat(name, size, ".");
		sprintfcat(name, size, "%s", extension);
	}
	return name;
}

// Appends a slash and the name in place. The path buffer must hold MAXIMUM_FILENAME_LENGTH + 1
// bytes; a result that would not fit leaves the path unchanged.
char *file_path_add_name(char *path, const char *name)
{
	// One leading slash is dropped because one is added below: "" with "/maps" gives "/maps", not
	// "//maps".
	if (name[0] == '/') ++name;
	size_t pathlen = strlen(path);
	vael_assert(pathlen+1+strlen(name)<MAXIMUM_FILENAME_LENGTH);
	if (pathlen + 1 + strlen(name) <= MAXIMUM_FILENAME_LENGTH)
	{
		path[pathlen] = '/';
		strcpy(path + pathlen + 1, name);
	}
	return path;
}

// Cuts the path at its last slash and returns the new length: "/maps/a" becomes "/maps" and gives
// 5. A path without a slash is left whole.
int32_t file_path_remove_name(char *path)
{
	int32_t slash = find_last_character(path, '/');
	if (slash != NONE) path[slash] = 0;
	return int32_t(strlen(path));
}

// Cuts path in place and points the results into it, so they last as long as that buffer. The
// extension pointer is not written when there is no dot; callers set it beforehand.
void file_path_split(char *path, char **directory, char **filename, char **extension)
{
	int32_t slash = find_last_character(path, '/');
	if (slash != NONE)
	{
		path[slash] = 0;
		*directory = path;
		*filename = path + slash + 1;
	}
	else
	{
		*directory = path + strlen(path);
		*filename = path;
	}

	// Searching from the filename keeps a dot in a folder name from counting. The last dot
	// decides: "a.b.c" gives "a.b" and "c".
	int32_t dot = find_last_character(*filename, '.');
	if (dot != NONE)
	{
		(*filename)[dot] = 0;
		*extension = *filename + dot + 1;
	}
}

// ---------------------------------------------------------------- locations

void file_location_set_volume(int16_t location, const char *volume_name)
{
	vael_assert(location>0 && location<NUMBER_OF_FILE_REFERENCE_LOCATIONS);
	vael_assert(strlen(volume_name)<=MAXIMUM_FILENAME_LENGTH);
	// The assertions only log, so this return is what keeps a bad location from indexing outside
	// the table.
	if (location <= 0 || location >= NUMBER_OF_FILE_REFERENCE_LOCATIONS) return;
	strlcpy(files_globals.file_location_volume_names[location], volume_name, MAXIMUM_FILENAME_LENGTH + 1);
}

void file_location_add_directory(int16_t location, const char *directory)
{
	vael_assert(location>0 && location<NUMBER_OF_FILE_REFERENCE_LOCATIONS);
	if (location <= 0 || location >= NUMBER_OF_FILE_REFERENCE_LOCATIONS) return;
	char *volume_name = files_globals.file_location_volume_names[location];
	vael_assert(volume_name[0]);
	// The volume must be set before folders are added; adding to an empty one would produce a path
	// from the root.
	if (!volume_name[0]) return;
	file_path_add_name(volume_name, directory);
}

bool file_location_is_valid(int16_t location)
{
	return location >= 0 && location < NUMBER_OF_FILE_REFERENCE_LOCATIONS;
}

// full_path must hold MAXIMUM_FILENAME_LENGTH + 1 bytes. It is emptied first, so an unknown
// location yields an empty string.
char *file_location_get_full_path(int16_t location, const char *path, char *full_path)
{
	const size_t size = MAXIMUM_FILENAME_LENGTH + 1;
	full_path[0] = 0;
	switch (location)
	{
	case _file_reference_application_relative:
	{
		// The working directory is asked for on each call, so a reference of this kind resolves
		// differently after the process changes directory.
		char working_directory[PATH_MAX];
		if (!getcwd(working_directory, sizeof(working_directory)))
		{
			// Taken before log_message runs, since calls made there may change errno.
			const char *reason = strerror(errno);
			log_message(VAEL_HERE, "getcwd() failed! %s", reason);
			fprintf(stderr, "getcwd() failed! %s\n", reason);
			exit(-1);
		}
		// Cut, as every full path is, to MAXIMUM_FILENAME_LENGTH characters.
		if (snprintf(full_path, size, "%s/%s", working_directory, path[0] == '/' ? path + 1 : path) < 0) full_path[0] = 0;
		break;
	}
	case _file_reference_cd_relative:
		// No slash is put between the two: a path built by file_path_add_name already starts with
		// one, so "/data" and "/maps/a" join as "/data/maps/a".
		if (snprintf(full_path, size, "%s%s", files_globals.file_location_volume_names[_file_reference_cd_relative], path) < 0) full_path[0] = 0;
		break;
	case _file_reference_absolute:
		strlcpy(full_path, path, size);
		break;
	default:
		vael_assert(location>=0 && location<NUMBER_OF_FILE_REFERENCE_LOCATIONS);
		break;
	}
	return full_path;
}

// ---------------------------------------------------------------- files and folders

bool file_create(file_reference *reference)
{
	char full_path[MAXIMUM_FILENAME_LENGTH + 1];
	full_path_of(reference, full_path);

	// A reference without a file name stands for a folder. mkdir makes the last level alone, and
	// fails when the parent is absent or the folder already exists.
	if (!test_flag(reference->info.flags, has_filename_bit))
		return set_error(mkdir(full_path, 0777) == 0 ? _error_none : _error_file_system_create);

	// Open without truncating: a file another process holds locked keeps its
	// content.
	int descriptor = open(full_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
	if (descriptor < 0) return set_error(_error_file_system_create);

	bool success = lock_descriptor(descriptor) == 0;
	if (success)
	{
		// umask hands back the current mask only in exchange for a new one, so it is set to zero
		// and restored at once.
		mode_t mask = umask(0);
		umask(mask);
		// The mode given to open applies to new files only, so fchmod gives an existing one the
		// same permissions: a mask of 022 leads to 0644.
		success = ftruncate(descriptor, 0) == 0 && fchmod(descriptor, 0666 & ~mask) == 0;
		flock(descriptor, LOCK_UN);
	}
	if (close(descriptor) != 0) success = false;
	return set_error(success ? _error_none : _error_file_system_create);
}

bool file_delete(file_reference *reference)
{
	char full_path[MAXIMUM_FILENAME_LENGTH + 1];
	full_path_of(reference, full_path);
	// remove takes an empty folder as well as a file; a folder with entries in it fails.
	return set_error(remove(full_path) == 0 ? _error_none : _error_file_system_general);
}

// True for folders too. It leaves the recorded error code alone.
bool file_exists(const file_reference *reference)
{
	char full_path[MAXIMUM_FILENAME_LENGTH + 1];
	full_path_of(reference, full_path);
	struct stat status;
	return stat(full_path, &status) == 0;
}

// Opens an existing file and never creates one; file_create comes first for a new file. The
// reference's fields are filled in at the very end, so a failed open leaves it closed.
bool file_open(file_reference *reference, int16_t flags)
{
	vael_assert(VALID_FLAGS(flags, NUMBER_OF_PERMISSION_FLAGS));
	vael_assert(flags & (_permission_read_flag|_permission_write_flag));
	vael_assert(TEST_FLAG(flags, _permission_write_bit) || !TEST_FLAG(flags, _permission_append_bit));
	const bool read_asked = test_flag(flags, _permission_read_bit);
	const bool write_asked = test_flag(flags, _permission_write_bit);
	const bool append_asked = test_flag(flags, _permission_append_bit);
	// The assertions above let the program go on, so the same conditions are refused here.
	if ((flags & ~((1 << NUMBER_OF_PERMISSION_FLAGS) - 1)) || !(read_asked || write_asked) || (append_asked && !write_asked))
		return open_failed(EINVAL);
	files_globals.open_failure_text = "";

	// Reopening would lose the earlier descriptor and keep its lock forever.
	vael_assert(!reference->file);
	if (reference->file > 0) file_close(reference);

	char full_path[MAXIMUM_FILENAME_LENGTH + 1];
	full_path_of(reference, full_path);

	// Only regular files; checking first keeps a named pipe from blocking us.
	struct stat status;
	if (stat(full_path, &status) != 0) return open_failed(errno);
	if (S_ISDIR(status.st_mode)) return open_failed(EISDIR);
	if (!S_ISREG(status.st_mode)) return open_failed(0, "not a regular file");

	int mode = write_asked ? (read_asked ? O_RDWR : O_WRONLY) : O_RDONLY;
	int descriptor = open(full_path, mode | O_CLOEXEC);
	if (descriptor < 0) return open_failed(errno);
	// Checked again on the descriptor, because the path may have come to name something else
	// between stat and open.
	if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
	{
		close(descriptor);
		return open_failed(0, "not a regular file");
	}

	bool success = true;
	// Kept apart from success, so that the failure path unlocks only a lock it holds and can tell
	// a refused lock from a later failure.
	bool locked = false;
	if (write_asked)
	{
		locked = lock_descriptor(descriptor) == 0;
		success = locked;
		// Emptied only once the lock is ours.
		if (success && !read_asked) success = ftruncate(descriptor, 0) == 0;
	}
	// This matters for a file opened to read and write, whose content is kept; opening for writing
	// alone has just emptied it.
	if (success && append_asked) success = lseek(descriptor, 0, SEEK_END) >= 0;

	if (!success)
	{
		// Saved first, because the unlock and close below may change errno.
		const int error = errno;
		if (locked) flock(descriptor, LOCK_UN);
		close(descriptor);
		return open_failed(error, write_asked && !locked && error == EWOULDBLOCK ? "another process holds its lock" : nullptr);
	}

	reference->file = descriptor + 1;
	reference->locked = locked;
	return set_error(_error_none);
}

// A finished write is with the system but not necessarily on the device; fsync waits for the
// device.
bool file_synchronize(file_reference *reference)
{
	if (!check_open(reference)) return set_error(_error_file_system_write);
	int result;
	do result = fsync(descriptor_of(reference));
	while (result != 0 && errno == EINTR);
	return set_error(result == 0 ? _error_none : _error_file_system_write);
}

bool file_close(file_reference *reference)
{
	if (!check_open(reference)) return set_error(_error_file_system_general);
	int descriptor = descriptor_of(reference);
	// The lock belongs to the open file and not to one descriptor, so a copy held by a forked
	// child would keep it beyond close; the explicit unlock ends it for both.
	if (reference->locked) flock(descriptor, LOCK_UN);
	// Cleared before close, so the reference counts as closed even when close reports an error,
	// and the number is not closed twice.
	reference->file = 0;
	reference->locked = false;
	return set_error(close(descriptor) == 0 ? _error_none : _error_file_system_general);
}

// Compares device and inode of the open file with those now at the path. False means the reference
// is closed, or the file was deleted, moved or replaced since it was opened.
bool file_is_at_its_path(const file_reference *reference)
{
	if (reference->file <= 0) return false;
	char full_path[MAXIMUM_FILENAME_LENGTH + 1];
	full_path_of(reference, full_path);
	struct stat open_status, path_status;
	return fstat(descriptor_of(reference), &open_status) == 0 && stat(full_path, &path_status) == 0
		&& open_status.st_dev == path_status.st_dev && open_status.st_ino == path_status.st_ino;
}

int64_t file_get_position(file_reference *reference)
{
	if (!check_open(reference))
	{
		set_error(_error_file_system_general);
		return -1;
	}
	off_t position = lseek(descriptor_of(reference), 0, SEEK_CUR);
	set_error(position < 0 ? _error_file_system_general : _error_none);
	return position < 0 ? -1 : int64_t(position);
}

bool file_set_position(file_reference *reference, int64_t position)
{
	// Positions past the end are accepted; a later write there leaves a gap that reads as zeros.
	if (!check_open(reference) || position < 0) return set_error(_error_file_system_general);
	return set_error(lseek(descriptor_of(reference), off_t(position), SEEK_SET) >= 0 ? _error_none : _error_file_system_general);
}

// Asks by path, so the reference need not be open; the answer is for whatever file is at the path
// now.
int64_t file_get_eof(const file_reference *reference)
{
	char full_path[MAXIMUM_FILENAME_LENGTH + 1];
	full_path_of(reference, full_path);
	struct stat status;
	if (stat(full_path, &status) != 0)
	{
		set_error(_error_file_system_general);
		return -1;
	}
	set_error(_error_none);
	return int64_t(status.st_size);
}

// Works by path and needs no open reference. A larger size extends the file with zeros, and the
// position of an open descriptor does not move.
bool file_set_eof(file_reference *reference, int64_t size)
{
	char full_path[MAXIMUM_FILENAME_LENGTH + 1];
	full_path_of(reference, full_path);
	if (size < 0) return set_error(_error_file_system_write);
	return set_error(truncate(full_path, off_t(size)) == 0 ? _error_none : _error_file_system_write);
}

int32_t file_read_with_length(file_reference *reference, int32_t count, void *buffer)
{
	vael_assert(buffer);
	if (!check_open(reference) || !buffer || count < 0)
	{
		set_error(_error_file_system_read);
		return 0;
	}
	int32_t result = read_descriptor(descriptor_of(reference), count, buffer);
	if (result < 0) result = 0;
	// A short read counts as an error even at the end of the file: asking for 100 bytes with 40
	// left returns 40 and records _error_file_system_read.
	set_error(result < count ? _error_file_system_read : _error_none);
	return result;
}

bool file_read(file_reference *reference, int32_t count, void *buffer)
{
	return file_read_with_length(reference, count, buffer) == count && count >= 0;
}

bool file_write(file_reference *reference, int32_t count, const void *buffer)
{
	vael_assert(buffer);
	if (!check_open(reference) || !buffer || count < 0) return set_error(_error_file_system_write);
	return set_error(write_descriptor(descriptor_of(reference), count, buffer) ? _error_none : _error_file_system_write);
}

bool file_read_from_position(file_reference *reference, int64_t position, int32_t count, void *buffer)
{
	// One call (pread) instead of a seek and a read; the file's position is
	// left where it was.
	vael_assert(buffer);
	if (!check_open(reference) || !buffer || count < 0 || position < 0) return set_error(_error_file_system_read);
	int32_t total = 0;
	while (total < count)
	{
		// The offset advances with total, so after a partial result the next request continues
		// where that one stopped.
		ssize_t result = pread(descriptor_of(reference), static_cast<char *>(buffer) + total, size_t(count - total), off_t(position + total));
		if (result < 0)
		{
			if (errno == EINTR) continue;
			break;
		}
		if (result == 0) break;
		total += int32_t(result);
	}
	return set_error(total == count ? _error_none : _error_file_system_read);
}

// Unlike file_read_from_position this moves the file's position, leaving it after the last byte
// written.
bool file_write_to_position(file_reference *reference, int64_t position, int32_t count, const void *buffer)
{
	if (!file_set_position(reference, position)) return set_error(_error_file_system_write);
	return file_write(reference, count, buffer);
}

const char *file_get_open_failure_text(void)
{
	return files_globals.open_failure_text ? files_globals.open_failure_text : "";
}

// Reading the code clears it, so a second call in a row gives _error_none.
int16_t file_get_last_error(void)
{
	int16_t error = files_globals.file_error;
	files_globals.file_error = _error_none;
	return error;
}

// The caller owns the returned block and releases it with dispose_pointer. Check the pointer and
// not the size: size is set before the allocation and the read, and keeps its value if they fail.
void *file_read_into_memory(file_reference *reference, int32_t *size)
{
	*size = 0;
	if (!file_open(reference, _permission_read_flag)) return nullptr;

	struct stat status;
	int descriptor = descriptor_of(reference);
	void *block = nullptr;
	// The limit leaves room for the four extra bytes within an int32_t.
	if (fstat(descriptor, &status) == 0 && status.st_size <= INT32_MAX - 4)
	{
		int32_t length = int32_t(status.st_size);
		*size = length;
		block = new_pointer(size_t(length) + 4);
		if (block)
		{
			if (file_read(reference, length, block))
			{
				// Four zero bytes follow the content, so text can be used as a terminated string.
				// They are not counted in size.
				memset(static_cast<char *>(block) + length, 0, 4);
			}
			else
			{
				dispose_pointer(block);
				block = nullptr;
			}
		}
	}
	int16_t error = block ? _error_none : _error_file_system_read;
	file_close(reference);
	// file_close records its own result, so the outcome of the read is put back after it.
	set_error(error);
	return block;
}

bool file_copy(file_reference *destination, file_reference *source)
{
	if (!file_open(source, _permission_read_flag)) return false;

	// Opening the destination empties it, which would lose the source when
	// both name the same file.
	char destination_path[MAXIMUM_FILENAME_LENGTH + 1];
	full_path_of(destination, destination_path);
	struct stat source_status, destination_status;
	// The same device and inode mean the same file, even when the two paths differ, as with links.
	if (fstat(descriptor_of(source), &source_status) == 0 && stat(destination_path, &destination_status) == 0
		&& source_status.st_dev == destination_status.st_dev && source_status.st_ino == destination_status.st_ino)
	{
		file_close(source);
		return set_error(_error_file_system_general);
	}

	if ((!file_exists(destination) && !file_create(destination)) || !file_open(destination, _permission_write_flag))
	{
		// Saved because closing the source overwrites the recorded code.
		int16_t error = files_globals.file_error;
		file_close(source);
		return set_error(error);
	}

	int16_t error = _error_none;
	char block[FILE_COPY_BLOCK_SIZE];
	for (;;)
	{
		// The descriptor helper is used because a short last block is normal here: 10000 bytes
		// arrive as 4096, 4096 and 1808, then 0 ends the loop.
		int32_t length = read_descriptor(descriptor_of(source), FILE_COPY_BLOCK_SIZE, block);
		if (length < 0)
		{
			error = _error_file_system_read;
			break;
		}
		if (length == 0) break;
		if (!write_descriptor(descriptor_of(destination), length, block))
		{
			error = _error_file_system_write;
			break;
		}
	}

	// Closing can reveal a write failure. An error from the loop takes precedence over it.
	if (!file_close(destination) && error == _error_none) error = _error_file_system_write;
	file_close(source);
	return set_error(error);
}

bool file_rename(file_reference *reference, const char *new_name)
{
	// The new name is one name: the file stays in its folder.
	if (!new_name[0] || find_last_character(new_name, '/') != NONE || !strcmp(new_name, ".") || !strcmp(new_name, ".."))
		return set_error(_error_file_system_general);

	char new_path[MAXIMUM_FILENAME_LENGTH + 1];
	// The new path is built in a copy, so the reference keeps its old path unless the rename
	// succeeds.
	strlcpy(new_path, reference->info.path, sizeof(new_path));
	file_path_remove_name(new_path);
	// Checked here because file_path_add_name leaves the path as it was when the name does not
	// fit, and the target would then be the folder itself.
	if (strlen(new_path) + 1 + strlen(new_name) > MAXIMUM_FILENAME_LENGTH) return set_error(_error_file_system_general);
	file_path_add_name(new_path, new_name);

	char old_full_path[MAXIMUM_FILENAME_LENGTH + 1];
	char new_full_path[MAXIMUM_FILENAME_LENGTH + 1];
	full_path_of(reference, old_full_path);
	file_location_get_full_path(reference->info.location, new_path, new_full_path);

	struct stat status;
	// rename replaces an existing file of the new name.
	if (stat(old_full_path, &status) != 0 || rename(old_full_path, new_full_path) != 0)
		return set_error(_error_file_system_general);

	strlcpy(reference->info.path, new_path, sizeof(reference->info.path));
	return set_error(_error_none);
}

bool file_get_modification_date(const file_reference *reference, struct tm *time)
{
	char full_path[MAXIMUM_FILENAME_LENGTH + 1];
	full_path_of(reference, full_path);
	struct stat status;
	if (stat(full_path, &status) != 0 || !localtime_r(&status.st_mtime, time)) return set_error(_error_file_system_general);
	return set_error(_error_none);
}

// ---------------------------------------------------------------- folder enumeration

namespace
{

void find_files_close_folders(void)
{
	// Walks the slots by reference so that each can be set to null; a walk abandoned midway may
	// have several folders open.
	for (DIR *&folder : find_files_globals.dir_entries)
	{
		if (folder) closedir(folder);
		folder = nullptr;
	}
}

} // namespace

// Starts a walk and drops the one in progress, if there is one. The folder is first opened by
// find_files_next, so a missing one shows up there as a walk without entries.
void find_files_start(int16_t flags, const file_reference *directory)
{
	vael_assert(!TEST_FLAG(file_reference_get_info(directory)->flags, has_filename_bit));
	find_files_close_folders();
	find_files_globals.flags = flags;
	find_files_globals.depth = 0;

	// The references given are absolute, so a folder named relative to the
	// working directory (a relative volume name) is made absolute.
	char full_path[MAXIMUM_FILENAME_LENGTH + 1];
	full_path_of(directory, full_path);
	if (full_path[0] == '/')
	{
		strlcpy(find_files_globals.path, full_path, sizeof(find_files_globals.path));
	}
	else
	{
		file_reference working_directory;
		file_reference_create(&working_directory, _file_reference_application_relative);
		file_reference_add_directory(&working_directory, full_path);
		full_path_of(&working_directory, find_files_globals.path);
	}
}

// Gives the next entry in the order the system lists them, unsorted. In a recursive walk folders
// are entered instead of given, down to the depth limit. The reference is overwritten and comes
// back closed.
bool find_files_next(file_reference *reference)
{
	find_files_state &state = find_files_globals;
	for (;;)
	{
		if (state.depth < 0) return false;

		DIR *&folder = state.dir_entries[state.depth];
		// A folder that cannot be opened is treated as an empty one, and the walk goes on in its
		// parent.
		if (!folder) folder = opendir(state.path);
		struct dirent *entry = folder ? readdir(folder) : nullptr;
		if (!entry)
		{
			if (folder) closedir(folder);
			folder = nullptr;
			// Undoes the name added on the way down, so path names the parent again. At the
			// starting level depth becomes -1, which ends the walk.
			file_path_remove_name(state.path);
			--state.depth;
			continue;
		}

		// Hides ".", ".." and hidden files.
		if (entry->d_name[0] == '.') continue;

		// Names that would not fit a reference's path are passed over.
		size_t path_length = strlen(state.path);
		if (path_length + 1 + strlen(entry->d_name) > MAXIMUM_FILENAME_LENGTH) continue;

		char entry_path[MAXIMUM_FILENAME_LENGTH + 1];
		struct stat status;
		// stat follows links, so a link to a folder is walked like a folder, with the depth limit
		// ending a loop of links; a link to nothing is skipped.
		if (snprintf(entry_path, sizeof(entry_path), "%s/%s", state.path, entry->d_name) >= int(sizeof(entry_path))
			|| stat(entry_path, &status) != 0)
			continue;

		// A folder deeper than the open streams allow is given as an entry.
		if (S_ISDIR(status.st_mode) && test_flag(state.flags, _find_files_recursive_bit) && state.depth + 1 < MAXIMUM_FIND_FILES_DEPTH)
		{
			// Path and depth go down together: from "/a" at depth 0, folder "b" gives "/a/b" at
			// depth 1. The stream of "/a" stays open and resumes after "b" is done.
			file_path_add_name(state.path, entry->d_name);
			++state.depth;
			continue;
		}

		file_reference_create(reference, _file_reference_absolute);
		// The path's leading slash is dropped and added again by file_path_add_name, so the
		// absolute path arrives unchanged.
		file_reference_add_directory(reference, state.path);
		file_reference_set_name(reference, entry->d_name);
		return true;
	}
}
