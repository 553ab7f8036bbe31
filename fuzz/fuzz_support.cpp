// What the fuzzers that work in a folder of their own share.
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "cseries.h"
#include "errors.h"
#include "files.h"
#include "tag_file_format.h"
#include "tag_files.h"

namespace {

// For the run: the folder the fuzzer works in, and the arguments it was given.
struct fuzz_support_globals
{
	// Set by fuzz_enter_folder and read by remove_folder at exit.
	std::string folder;
	// Owns the text that argument_pointers points into, so it must not change once those pointers
	// are taken.
	std::vector<std::string> absolute_arguments;
	std::vector<char *> argument_pointers;
} fuzz_support;

void remove_folder(void)
{
	// Taking an error code keeps a failed removal from throwing during exit.
	std::error_code ignored;
	std::filesystem::remove_all(fuzz_support.folder, ignored);
}

} // namespace

// Must run before the working directory changes, since relative paths are resolved against the
// current one. The new argv points into fuzz_support and so lasts for the run; argc stays as it
// was, one argument out for each one in.
void fuzz_make_paths_absolute(int *argc, char ***argv)
{
	const std::filesystem::path start = std::filesystem::current_path();
	static const char *const path_flags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict="};
	for (int i = 0; i < *argc; ++i)
	{
		std::string argument = (*argv)[i];
		// The program name, flags and absolute paths are left alone; started in /work, "corpus"
		// becomes "/work/corpus".
		if (i > 0 && !argument.empty() && argument[0] != '-' && argument[0] != '/') argument = (start / argument).string();
		// Flags carry their path after the equals sign: "-dict=words" becomes "-dict=/work/words".
		for (const char *flag : path_flags)
		{
			const size_t length = strlen(flag);
			// A prefix may end in a partial file name: it is kept as it was.
			if (argument.compare(0, length, flag) == 0 && argument.size() > length && argument[length] != '/')
				argument = flag + (start / argument.substr(length)).string();
		}
		fuzz_support.absolute_arguments.push_back(argument);
	}
	// Pointers are taken only after the last push_back, because growth may move the strings and
	// their characters.
	for (std::string &argument : fuzz_support.absolute_arguments) fuzz_support.argument_pointers.push_back(argument.data());
	// An argument list ends with a null pointer that argc does not count.
	fuzz_support.argument_pointers.push_back(nullptr);
	*argv = fuzz_support.argument_pointers.data();
}

std::string fuzz_enter_folder(const char *name)
{
	std::string pattern = std::string("/tmp/") + name + "_XXXXXX";
	// mkdtemp replaces the X's in place, so pattern then holds the real path.
	if (!mkdtemp(pattern.data())) return "";
	fuzz_support.folder = pattern;
	// Registered before chdir, so the folder is removed even if entering it fails.
	atexit(remove_folder);
	if (chdir(pattern.c_str()) != 0) return "";
	return pattern;
}

bool fuzz_start_foundation(const char *name)
{
	if (fuzz_enter_folder(name).empty()) return false;
	initialize_system_info();
	std::string application_name = name;
	// "dialog_fuzzer" becomes "dialog fuzzer".
	for (char &c : application_name)
		if (c == '_') c = ' ';
	initialize_error_state(application_name.c_str());
	return true;
}

bool fuzz_copy_game_data(const char *game)
{
	std::error_code failed;
	for (const char *data : {"tags", "plugins"})
	{
		// The destination is relative, so the fuzzer's folder must already be the working
		// directory.
		std::filesystem::copy(std::filesystem::path(game) / data, data, std::filesystem::copy_options::recursive, failed);
		if (failed) return false;
	}
	return true;
}

// Describes the tags to build_monolithic_file through two callbacks, one for a tag's header and
// one for a range of its data. Both find the tag by its number in the caller's vector, which is
// not copied here.
bool fuzz_write_foundation_file(int16_t index, const std::vector<fuzz_tag> &tags)
{
	monolithic_file_tag_source source = {};
	// The context is not const, but both callbacks cast it back to const and only read.
	source.context = const_cast<std::vector<fuzz_tag> *>(&tags);
	source.get_header = [](void *context, int32_t n, tag_header *header) {
		const fuzz_tag &entry = (*static_cast<const std::vector<fuzz_tag> *>(context))[size_t(n)];
		*header = {};
		header->group_tag = entry.group;
		header->subgroup_tag = entry.subgroup;
		strlcpy(header->name, entry.name, sizeof(header->name));
		header->size = int32_t(entry.data.size());
		header->version = entry.version;
		header->owner_index = -1;
		header->signature = TAG_HEADER_SIGNATURE;
		return true;
	};
	source.read_data = [](void *context, int32_t n, int32_t offset, int32_t size, void *buffer) {
		const std::vector<uint8_t> &data = (*static_cast<const std::vector<fuzz_tag> *>(context))[size_t(n)].data;
		// Added as size_t so the sum cannot overflow: with 10 bytes of data, offset 8 and size 2
		// pass, size 3 is refused.
		if (offset < 0 || size < 0 || size_t(offset) + size_t(size) > data.size()) return false;
		if (size) memcpy(buffer, data.data() + offset, size_t(size));
		return true;
	};
	file_reference reference;
	file_reference_create(&reference, _file_reference_application_relative);
	file_reference_add_directory(&reference, "tags");
	file_reference_set_name(&reference, foundation_tag_file_names[index]);
	return build_monolithic_file(&reference, _tag_file_type_foundation, 0, foundation_tag_file_names[index], nullptr, &source,
		int32_t(tags.size()));
}

bool fuzz_start_tag_files(void)
{
	std::error_code failed;
	std::filesystem::create_directories("tags", failed);
	if (failed) return false;
	for (int16_t index = 1; index < NUMBER_OF_FOUNDATION_TAG_FILES; ++index)
	{
		if (!fuzz_write_foundation_file(index, {})) return false;
	}
	return tag_files_initialize();
}

bool fuzz_write_seed(const char *folder, const std::vector<uint8_t> &bytes)
{
	const std::string path = std::string(folder) + "/seed0";
	FILE *file = fopen(path.c_str(), "wb");
	if (!file) return false;
	// Counted in bytes, so an empty seed also succeeds, 0 being equal to 0.
	const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
	return fclose(file) == 0 && written;
}
