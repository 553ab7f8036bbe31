// bench_game_folder: the game folder a tag-file benchmark runs in, made once
// per run: a fresh temporary folder made the working directory, with a
// "tags" folder for the foundation files the benchmark writes. At exit the
// tag files are closed and the folder removed.
#pragma once

#include <filesystem>
#include <string>

#include <cstdlib>
#include <unistd.h>

#include "files.h"
#include "tag_file_format.h"
#include "tag_files.h"
#include "tag_groups.h"

// Writes tags/<name>: a foundation file of `count` tags from `source`.
inline bool bench_write_foundation_file(const char *name, const monolithic_file_tag_source &source, int32_t count)
{
	file_reference reference;
	file_reference_create(&reference, _file_reference_application_relative);
	file_reference_add_directory(&reference, "tags");
	file_reference_set_name(&reference, name);
	return build_monolithic_file(&reference, _tag_file_type_foundation, 0, nullptr, nullptr, &source, count);
}

struct bench_game_folder
{
	// The folder's name starts with `prefix`; aborts when it cannot be made.
	explicit bench_game_folder(const char *prefix)
	{
		std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
		if (!mkdtemp(pattern.data())) abort();
		path = pattern;
		std::filesystem::current_path(path);
		std::filesystem::create_directories("tags");
	}

	~bench_game_folder()
	{
		tag_files_close();
		std::error_code ignored;
		std::filesystem::remove_all(path, ignored);
	}

	// The foundation files that the game folder `game` has, copied into tags/.
	void copy_foundation_files(const std::filesystem::path &game) const
	{
		for (int index = 0; index < NUMBER_OF_FOUNDATION_TAG_FILES; ++index)
		{
			const std::filesystem::path source = game / "tags" / foundation_tag_file_names[index];
			if (std::filesystem::exists(source)) std::filesystem::copy_file(source, path / "tags" / foundation_tag_file_names[index]);
		}
	}

	bench_game_folder(const bench_game_folder &) = delete;
	bench_game_folder &operator=(const bench_game_folder &) = delete;

	std::filesystem::path path;
};
