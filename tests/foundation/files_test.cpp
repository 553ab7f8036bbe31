/*
 * Runs the file routines on real files in the test's folder: references and paths first, then
 * reading and writing, copying, the write lock and folder listing. Small helpers build absolute
 * references and write content with the standard library, so that results can be checked apart
 * from the routines under test. A failed call returns false or null and leaves a code that
 * file_get_last_error gives once and clears, so it is read right after the call. Cases that need a
 * process limit or a second user of a file run in a forked child, which reports by its exit
 * status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core_test_support.h"
#include "cseries.h"
#include "files.h"

namespace
{

// Goes around the file routines, so a fault in them can't spoil the starting content. Any earlier
// content is replaced.
void write_bytes(const std::filesystem::path &path, const std::string &bytes)
{
	std::ofstream stream(path, std::ios::binary | std::ios::trunc);
	stream.write(bytes.data(), std::streamsize(bytes.size()));
}

// The parent path becomes the directory and the last part the name. Nothing has to exist on disk,
// so this also serves for missing files.
file_reference absolute_file(const std::filesystem::path &path)
{
	file_reference reference;
	file_reference_create(&reference, _file_reference_absolute);
	file_reference_add_directory(&reference, path.parent_path().c_str());
	file_reference_set_name(&reference, path.filename().c_str());
	return reference;
}

// The whole path goes in as directory and no name is set, so the reference stands for the folder
// itself. Creating, deleting and listing then act on a folder.
file_reference absolute_folder(const std::filesystem::path &path)
{
	file_reference reference;
	file_reference_create(&reference, _file_reference_absolute);
	file_reference_add_directory(&reference, path.c_str());
	return reference;
}

// `flags` chooses the parts wanted. The extra byte in the buffer is for the closing zero, and the
// result becomes a string before the buffer goes away.
std::string name_of(const file_reference &reference, int16_t flags)
{
	char name[MAXIMUM_FILENAME_LENGTH + 1];
	return file_reference_get_name(&reference, flags, name);
}

// Runs `body` in a child process and returns its exit status (or -1 when it
// did not exit normally).
template <typename Body>
int in_child_process(Body body)
{
	pid_t child = fork();
	// The value of `body` becomes the exit status, so it must lie in 0 to 255. _exit keeps the
	// child from running the rest of the test program or its exit handlers.
	if (child == 0) _exit(body());
	int status = 0;
	// A failed fork, a failed wait and a child ended by a signal all give -1, which no body can
	// return as its status.
	if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
	return WEXITSTATUS(status);
}

class files_test : public logged_test
{
protected:
	void SetUp() override
	{
		logged_test::SetUp();
		// Reading the last error also clears it, so a code left by an earlier test can't be taken
		// for one of this test.
		file_get_last_error();
	}
};

} // namespace

// ---------------------------------------------------------------- references and paths

TEST_F(files_test, application_relative_reference_names_a_file_of_the_working_directory)
{
	file_reference reference;
	file_reference_create(&reference, _file_reference_application_relative);
	file_reference_add_directory(&reference, "preferences");
	file_reference_set_name(&reference, "game");

	// The stored path starts with a slash although it is relative. The working directory is put
	// before it only when the full name is asked for.
	EXPECT_STREQ(file_reference_get_info(&reference)->path, "/preferences/game");
	EXPECT_EQ(file_reference_get_location(&reference), _file_reference_application_relative);
	EXPECT_EQ(name_of(reference, _name_full_flag), (std::filesystem::current_path() / "preferences" / "game").string());

	// A second name replaces the first.
	file_reference_set_name(&reference, "sound");
	EXPECT_STREQ(file_reference_get_info(&reference)->path, "/preferences/sound");
}

// The extension starts after the last dot of the name, so "c.d.txt" gives "c.d" and "txt".
// Directories given as "/a/b" and "a/b" both come back with one leading slash.
TEST_F(files_test, get_name_takes_the_parts_it_is_asked_for)
{
	file_reference dotted;
	file_reference_create(&dotted, _file_reference_absolute);
	file_reference_add_directory(&dotted, "/a/b");
	file_reference_set_name(&dotted, "c.d.txt");
	file_reference plain;
	file_reference_create(&plain, _file_reference_absolute);
	file_reference_add_directory(&plain, "a/b");
	file_reference_set_name(&plain, "readme");
	// Without a name, the dot in the folder "b.c" must not be taken for the start of an extension.
	file_reference unnamed;
	file_reference_create(&unnamed, _file_reference_absolute);
	file_reference_add_directory(&unnamed, "a/b.c");

	// A part that the reference lacks gives an empty string, not an error.
	struct
	{
		const file_reference *reference;
		int16_t flags;
		const char *expected;
	} cases[] = {
		{&dotted, _name_filename_flag | _name_extension_flag, "c.d.txt"},
		{&dotted, _name_filename_flag, "c.d"},
		{&dotted, _name_extension_flag, "txt"},
		{&dotted, _name_directory_flag, "/a/b"},
		{&dotted, _name_directory_flag | _name_filename_flag, "/a/b/c.d"},
		{&dotted, _name_full_flag, "/a/b/c.d.txt"},
		{&plain, _name_filename_flag | _name_extension_flag, "readme"},
		{&plain, _name_full_flag, "/a/b/readme"},
		{&plain, _name_extension_flag, ""},
		{&unnamed, _name_directory_flag, "/a/b.c"},
		{&unnamed, _name_filename_flag | _name_extension_flag, ""},
	};
	for (const auto &c : cases)
		EXPECT_EQ(name_of(*c.reference, c.flags), c.expected) << "flags " << c.flags << " of " << c.reference->info.path;
}

TEST_F(files_test, data_volume_location_prefixes_its_volume_name)
{
	file_location_set_volume(_file_reference_cd_relative, "/volumes/vael2");
	file_location_add_directory(_file_reference_cd_relative, "data");
	file_reference reference;
	file_reference_create(&reference, _file_reference_cd_relative);
	file_reference_add_directory(&reference, "tags");
	file_reference_set_name(&reference, "one");
	// The full name is put together from the volume, the location's directory, the reference's
	// directory and its name, in that order.
	EXPECT_EQ(name_of(reference, _name_full_flag), "/volumes/vael2/data/tags/one");
	// The volume belongs to the location and not to this reference, so it would stay set for later
	// tests.
	file_location_set_volume(_file_reference_cd_relative, "");

	// The valid locations run from 0 to 2, and both neighbours of that range are refused.
	EXPECT_TRUE(file_location_is_valid(0));
	EXPECT_TRUE(file_location_is_valid(2));
	EXPECT_FALSE(file_location_is_valid(3));
	EXPECT_FALSE(file_location_is_valid(-1));
}

TEST_F(files_test, path_routines_cut_and_grow_paths)
{
	// A name may bring its own leading slash: "/x" and "/y" give "/x/y", without a doubled slash.
	char path[MAXIMUM_FILENAME_LENGTH + 1] = "/x";
	file_path_add_name(path, "/y");
	file_path_add_name(path, "z.tar.gz");
	EXPECT_STREQ(path, "/x/y/z.tar.gz");

	char copy[MAXIMUM_FILENAME_LENGTH + 1];
	// The split gets a copy because `path` is needed whole at the end of the test.
	strcpy(copy, path);
	char *directory = nullptr, *filename = nullptr;
	char untouched[] = "untouched";
	// Set to a known address because a name without a dot leaves the pointer as it was. A caller
	// must therefore give `extension` a value before the split.
	char *extension = untouched;
	file_path_split(copy, &directory, &filename, &extension);
	EXPECT_STREQ(directory, "/x/y");
	EXPECT_STREQ(filename, "z.tar");
	EXPECT_STREQ(extension, "gz");

	char dotless[] = "/x/name";
	extension = untouched;
	file_path_split(dotless, &directory, &filename, &extension);
	EXPECT_STREQ(filename, "name");
	EXPECT_EQ(extension, untouched);

	// The cut falls on the slash at offset 4 of "/x/y/z.tar.gz". The 4 returned is also the length
	// of what is left, "/x/y".
	EXPECT_EQ(file_path_remove_name(path), 4);
	EXPECT_STREQ(path, "/x/y");
}

TEST_F(files_test, path_that_would_pass_the_limit_is_left_unchanged)
{
	char path[MAXIMUM_FILENAME_LENGTH + 1];
	// 1001 characters with the slash.
	std::string long_path = "/" + std::string(1000, 'p');
	strcpy(path, long_path.c_str());

	// 1001 + 1 + 21 = 1023 characters still fit, with the warning logged.
	file_path_add_name(path, std::string(21, 'n').c_str());
	EXPECT_EQ(strlen(path), 1023u);
	EXPECT_NE(log_text().find("assert: pathlen+1+strlen(name)<MAXIMUM_FILENAME_LENGTH"), std::string::npos);

	strcpy(path, long_path.c_str());
	// 1001 + 1 + 22 = 1024 is one too many. The name is then dropped as a whole, not cut to fit.
	file_path_add_name(path, std::string(22, 'n').c_str());
	EXPECT_EQ(std::string(path), long_path);
}

// ---------------------------------------------------------------- files

TEST_F(files_test, create_write_read_and_position)
{
	file_reference reference = absolute_file(folder / "data.bin");
	EXPECT_FALSE(file_exists(&reference));
	ASSERT_TRUE(file_create(&reference));
	EXPECT_TRUE(file_exists(&reference));

	ASSERT_TRUE(file_open(&reference, _permission_read_flag | _permission_write_flag));
	EXPECT_TRUE(file_write(&reference, 6, "abcdef"));
	EXPECT_EQ(file_get_position(&reference), 6);
	// Replaces the bytes at offsets 2 and 3 and moves the position to 2 + 2 = 4, unlike the
	// positioned read below.
	EXPECT_TRUE(file_write_to_position(&reference, 2, 2, "XY"));
	// The zeros end the string, since only six of the eight bytes are read.
	char buffer[8] = {0};
	EXPECT_TRUE(file_read_from_position(&reference, 0, 6, buffer));
	EXPECT_STREQ(buffer, "abXYef");
	EXPECT_EQ(file_get_position(&reference), 4); // a positioned read leaves the position

	// A short read gives what there was and the read error.
	EXPECT_TRUE(file_set_position(&reference, 4));
	// Six bytes are in the file and the position is 4, so two of the eight asked for are left. The
	// second look at the error shows that the first one cleared it.
	EXPECT_EQ(file_read_with_length(&reference, 8, buffer), 2);
	EXPECT_EQ(file_get_last_error(), _error_file_system_read);
	EXPECT_EQ(file_get_last_error(), _error_none);
	// Only one byte follows offset 5, and a positioned read succeeds only in full.
	EXPECT_FALSE(file_read_from_position(&reference, 5, 2, buffer));
	EXPECT_TRUE(file_close(&reference));

	// The size can be read and changed through a reference that isn't open.
	EXPECT_EQ(file_get_eof(&reference), 6);
	EXPECT_TRUE(file_set_eof(&reference, 3));
	EXPECT_EQ(read_file(folder / "data.bin"), "abX");

	// Closing twice is reported.
	EXPECT_FALSE(file_close(&reference));
	EXPECT_EQ(file_get_last_error(), _error_file_system_general);
	EXPECT_NE(log_text().find("assert: info->file"), std::string::npos);
}

TEST_F(files_test, opening_modes_keep_or_empty_the_content)
{
	std::filesystem::path path = folder / "modes.txt";
	file_reference reference = absolute_file(path);

	write_bytes(path, "12345");
	// Read, write and append together keep the five bytes and start behind them, at position 5.
	ASSERT_TRUE(file_open(&reference, _permission_read_flag | _permission_write_flag | _permission_append_flag));
	EXPECT_EQ(file_get_position(&reference), 5);
	EXPECT_TRUE(file_write(&reference, 1, "6"));
	// Append only places the start: a positioned write lands where asked.
	EXPECT_TRUE(file_write_to_position(&reference, 0, 1, "0"));
	EXPECT_TRUE(file_close(&reference));
	// "12345" grows to "123456", then its first byte is replaced. The system's own append mode
	// would have put the "0" at the end.
	EXPECT_EQ(read_file(path), "023456");

	ASSERT_TRUE(file_open(&reference, _permission_read_flag));
	EXPECT_FALSE(file_write(&reference, 1, "x"));
	EXPECT_EQ(file_get_last_error(), _error_file_system_write);
	EXPECT_TRUE(file_close(&reference));

	// Write permission without read empties the file at opening, even if nothing is written after
	// it.
	ASSERT_TRUE(file_open(&reference, _permission_write_flag));
	EXPECT_TRUE(file_close(&reference));
	EXPECT_EQ(read_file(path), "");
}

TEST_F(files_test, opening_refuses_folders_missing_files_and_bad_flags)
{
	std::filesystem::create_directory(folder / "sub");
	file_reference sub = absolute_file(folder / "sub");
	file_reference missing = absolute_file(folder / "missing");
	write_bytes(folder / "here", "x");
	file_reference here = absolute_file(folder / "here");

	// Opening never creates a file here, not even for writing. The flags refused are none at all,
	// append without write, and the unknown bit 8. After each refusal the reference must still
	// count as closed.
	struct
	{
		file_reference *reference;
		int16_t flags;
	} cases[] = {
		{&sub, _permission_read_flag},
		{&sub, _permission_read_flag | _permission_write_flag},
		{&missing, _permission_read_flag},
		{&missing, _permission_write_flag},
		{&here, 0},
		{&here, _permission_read_flag | _permission_append_flag},
		{&here, _permission_read_flag | 8},
	};
	for (const auto &c : cases)
	{
		EXPECT_FALSE(file_open(c.reference, c.flags)) << c.reference->info.path << " flags " << c.flags;
		EXPECT_EQ(file_get_last_error(), _error_file_system_open);
		EXPECT_EQ(c.reference->file, 0);
	}
	EXPECT_EQ(read_file(folder / "here"), "x");
}

TEST_F(files_test, read_into_memory_adds_four_zero_bytes)
{
	write_bytes(folder / "empty", "");
	write_bytes(folder / "text", "hello");
	file_reference empty = absolute_file(folder / "empty");
	file_reference text = absolute_file(folder / "text");
	file_reference missing = absolute_file(folder / "missing");

	// Starts at -1 so that the 0 for an empty file is seen to be written by the call.
	int32_t size = -1;
	// An empty file still gives a block, holding just the four zeros, so null means failure. The
	// caller owns the block and must dispose of it.
	char *block = static_cast<char *>(file_read_into_memory(&empty, &size));
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(size, 0);
	EXPECT_EQ(std::string(block, 4), std::string(4, '\0'));
	dispose_pointer(block);

	block = static_cast<char *>(file_read_into_memory(&text, &size));
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(size, 5);
	// 5 bytes of text and 4 zeros make 9. The length is given because a plain literal would end at
	// its first zero.
	EXPECT_EQ(std::string(block, 9), std::string("hello\0\0\0\0", 9));
	EXPECT_EQ(text.file, 0);
	dispose_pointer(block);

	EXPECT_EQ(file_read_into_memory(&missing, &size), nullptr);
	// The size was 5 from the read before, so a failed read must set it to 0 itself.
	EXPECT_EQ(size, 0);
}

TEST_F(files_test, folders_are_created_and_deleted)
{
	file_reference sub = absolute_folder(folder / "made");
	EXPECT_TRUE(file_create(&sub));
	EXPECT_TRUE(std::filesystem::is_directory(folder / "made"));
	// An existing folder makes the creation fail, whereas an existing file is emptied, as shown
	// below.
	EXPECT_FALSE(file_create(&sub));
	EXPECT_EQ(file_get_last_error(), _error_file_system_create);
	EXPECT_TRUE(file_delete(&sub));
	EXPECT_FALSE(file_exists(&sub));
	EXPECT_FALSE(file_delete(&sub));
	EXPECT_EQ(file_get_last_error(), _error_file_system_general);

	// Creating an existing file empties it.
	write_bytes(folder / "full", "content");
	file_reference full = absolute_file(folder / "full");
	EXPECT_TRUE(file_create(&full));
	EXPECT_EQ(read_file(folder / "full"), "");
}

TEST_F(files_test, rename_stays_in_the_folder_and_updates_the_reference)
{
	write_bytes(folder / "old.txt", "data");
	file_reference reference = absolute_file(folder / "old.txt");
	ASSERT_TRUE(file_rename(&reference, "new.txt"));
	EXPECT_EQ(name_of(reference, _name_full_flag), (folder / "new.txt").string());
	EXPECT_EQ(read_file(folder / "new.txt"), "data");
	EXPECT_FALSE(std::filesystem::exists(folder / "old.txt"));

	// A new name must be a plain name: an empty one, "..", or one with a slash could lead out of
	// the folder.
	const char *refused[] = {"", "..", "../escaped", "sub/inner"};
	for (const char *name : refused)
	{
		EXPECT_FALSE(file_rename(&reference, name)) << name;
		EXPECT_EQ(file_get_last_error(), _error_file_system_general);
	}
	// A refused rename must leave the reference naming the file that is still there.
	EXPECT_EQ(name_of(reference, _name_full_flag), (folder / "new.txt").string());

	file_reference missing = absolute_file(folder / "missing");
	EXPECT_FALSE(file_rename(&missing, "other"));
	EXPECT_EQ(file_get_last_error(), _error_file_system_general);
	EXPECT_EQ(name_of(missing, _name_filename_flag), "missing");
}

TEST_F(files_test, copy_passes_every_block_and_replaces_the_destination)
{
	std::string content;
	// The letters repeat every 26 bytes, which doesn't divide a power of two. A block of such a
	// size that was lost would shift the letters after it.
	for (int n = 0; n < 10000; ++n) content += char('a' + n % 26);
	write_bytes(folder / "source", content);
	// Twice as long as the source, so a destination that wasn't emptied first would keep 10000
	// letters of its old tail.
	write_bytes(folder / "longer", std::string(20000, 'z'));
	file_reference source = absolute_file(folder / "source");
	file_reference fresh = absolute_file(folder / "fresh");
	file_reference longer = absolute_file(folder / "longer");

	EXPECT_TRUE(file_copy(&fresh, &source));
	EXPECT_EQ(read_file(folder / "fresh"), content);
	EXPECT_TRUE(file_copy(&longer, &source));
	EXPECT_EQ(read_file(folder / "longer"), content);
	EXPECT_EQ(source.file, 0);
	EXPECT_EQ(longer.file, 0);

	file_reference missing = absolute_file(folder / "missing");
	EXPECT_FALSE(file_copy(&fresh, &missing));
	EXPECT_EQ(file_get_last_error(), _error_file_system_open);

	// Copying a file onto itself would empty it.
	file_reference same = absolute_file(folder / "source");
	EXPECT_FALSE(file_copy(&same, &source));
	EXPECT_EQ(read_file(folder / "source"), content);
}

TEST_F(files_test, copy_that_cannot_write_everything_fails)
{
	write_bytes(folder / "source", std::string(10000, 's'));
	// The limit holds for a whole process, and once the hard limit is lowered an ordinary process
	// can't raise it again, so this runs in a child. The statuses 10, 1 and 2 tell which step went
	// wrong.
	int status = in_child_process([&] {
		// Writes beyond 5000 bytes fail instead of raising a signal.
		signal(SIGXFSZ, SIG_IGN);
		struct rlimit limit = {5000, 5000};
		if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
		file_reference source = absolute_file(folder / "source");
		file_reference destination = absolute_file(folder / "destination");
		if (file_copy(&destination, &source)) return 1;
		return file_get_last_error() == _error_file_system_write ? 0 : 2;
	});
	EXPECT_EQ(status, 0);
}

TEST_F(files_test, modification_date_is_local_time_of_the_file)
{
	write_bytes(folder / "dated", "x");
	file_reference dated = absolute_file(folder / "dated");
	struct tm time = {};
	ASSERT_TRUE(file_get_modification_date(&dated, &time));
	time_t now = ::time(nullptr);
	struct tm local;
	localtime_r(&now, &local);
	// Only the year is compared, which shows that the fields follow the `struct tm` convention of
	// counting from 1900.
	EXPECT_EQ(time.tm_year, local.tm_year);

	file_reference missing = absolute_file(folder / "missing");
	EXPECT_FALSE(file_get_modification_date(&missing, &time));
}

// ---------------------------------------------------------------- the write lock

TEST_F(files_test, write_lock_keeps_other_processes_out_and_the_content_intact)
{
	std::filesystem::path path = folder / "locked";
	write_bytes(path, "precious");
	file_reference holder = absolute_file(path);
	ASSERT_TRUE(file_open(&holder, _permission_read_flag | _permission_write_flag));
	EXPECT_TRUE(holder.locked);

	// Each status names the first step that went wrong. The child builds its own reference instead
	// of using the copy of `holder` it got from the fork.
	int status = in_child_process([&] {
		file_reference other = absolute_file(path);
		// Opening for writing alone would empty the file if it truncated first.
		if (file_open(&other, _permission_write_flag)) return 1;
		if (file_get_last_error() != _error_file_system_open || other.file != 0) return 2;
		if (file_open(&other, _permission_read_flag | _permission_write_flag)) return 3;
		// Creating an existing file would empty it, so this too must respect the lock.
		if (file_create(&other)) return 4;
		if (file_get_last_error() != _error_file_system_create) return 5;
		// Readers take no lock.
		if (!file_open(&other, _permission_read_flag)) return 6;
		file_close(&other);
		return 0;
	});
	EXPECT_EQ(status, 0);
	EXPECT_EQ(read_file(path), "precious");

	// Once the holder closes, another process may write.
	EXPECT_TRUE(file_close(&holder));
	EXPECT_FALSE(holder.locked);
	status = in_child_process([&] {
		file_reference other = absolute_file(path);
		if (!file_open(&other, _permission_write_flag)) return 1;
		bool written = file_write(&other, 3, "new");
		// The file is closed first, so this happens even when the write failed.
		return file_close(&other) && written ? 0 : 2;
	});
	EXPECT_EQ(status, 0);
	// Opening for writing alone emptied the file first; otherwise the result would be "newcious".
	EXPECT_EQ(read_file(path), "new");
}

// ---------------------------------------------------------------- folder enumeration

TEST_F(files_test, find_files_lists_visible_entries_as_absolute_references)
{
	std::filesystem::path listed = folder / "listed";
	std::filesystem::create_directories(listed / "sub");
	write_bytes(listed / "a.txt", "a");
	write_bytes(listed / "b", "b");
	write_bytes(listed / ".hidden", "h");
	write_bytes(listed / "sub" / "inner", "i");

	file_reference directory = absolute_folder(listed);
	// The state of the listing isn't held by the caller: the start sets it up and each next call
	// moves it on. A new start therefore begins a new listing.
	find_files_start(0, &directory);
	std::vector<std::string> names;
	file_reference entry;
	while (find_files_next(&entry))
	{
		EXPECT_EQ(file_reference_get_location(&entry), _file_reference_absolute);
		EXPECT_EQ(name_of(entry, _name_directory_flag), listed.string());
		names.push_back(name_of(entry, _name_filename_flag | _name_extension_flag));
	}
	// The system gives the entries in no set order, so they are sorted before the comparison.
	std::sort(names.begin(), names.end());
	// Without the recursive flag "sub" is given as an entry and its content is not, and ".hidden"
	// is passed over.
	EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b", "sub"}));
	EXPECT_FALSE(find_files_next(&entry));

	// Recursive: the folder is entered instead of given.
	find_files_start(_find_files_recursive_flag, &directory);
	names.clear();
	while (find_files_next(&entry)) names.push_back(name_of(entry, _name_full_flag));
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{(listed / "a.txt").string(), (listed / "b").string(), (listed / "sub" / "inner").string()}));
}

TEST_F(files_test, find_files_of_a_relative_volume_gives_absolute_paths)
{
	std::filesystem::create_directories(folder / "volume" / "tags");
	write_bytes(folder / "volume" / "tags" / "one", "1");
	// The volume is a relative path, so it is looked up from the working directory.
	file_location_set_volume(_file_reference_cd_relative, "volume");
	file_reference directory;
	file_reference_create(&directory, _file_reference_cd_relative);
	file_reference_add_directory(&directory, "tags");

	find_files_start(0, &directory);
	file_reference entry;
	ASSERT_TRUE(find_files_next(&entry));
	// The entry is absolute although both the volume and the reference are relative, so it can be
	// used without the volume's setting.
	EXPECT_EQ(name_of(entry, _name_full_flag), (std::filesystem::current_path() / "volume" / "tags" / "one").string());
	EXPECT_TRUE(file_exists(&entry));
	EXPECT_FALSE(find_files_next(&entry));
	file_location_set_volume(_file_reference_cd_relative, "");
}

TEST_F(files_test, find_files_of_a_missing_folder_ends_at_once)
{
	file_reference directory = absolute_folder(folder / "nowhere");
	// The start reports nothing. A folder that can't be found shows only as a listing without
	// entries, and asking again gives the same answer.
	find_files_start(0, &directory);
	file_reference entry;
	EXPECT_FALSE(find_files_next(&entry));
	EXPECT_FALSE(find_files_next(&entry));
}
