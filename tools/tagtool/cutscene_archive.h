// cutscene_archive: the movie archive "cutscene.gor" (src/sound/cutscenes.h),
// written from movies and their four-character names.
//
// Layout (big-endian): a 64-byte header holding the entry table's offset at
// 40 and the entry count at 44; the table right after it, 64 bytes an entry
// (the name in its first 32 bytes, group 'cuts', the name as the subgroup
// at 36, version 1, the movie's offset at 48 and size at 52); then the
// movies in the order given.
//
// The source of `tagtool cutscene-archive SOURCE OUTPUT` is JSON:
//   {"movies": [{"name": "l1pr", "file": "l1pr.smk"}, ...]}
// with each file relative to the source's folder; a name is four
// characters the game accepts (cutscene_name_acceptable), each once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct cutscene_archive_movie
{
	std::string name;
	std::vector<uint8_t> data;
};

// The archive's bytes; false with the reason (a name the game refuses or
// not of four characters, one given twice, a movie past 4 GiB in all).
bool cutscene_archive_write(const std::vector<cutscene_archive_movie> &movies, std::vector<uint8_t> *archive, std::string &error);
// The archive of a JSON source, its files read; false with the reason.
bool cutscene_archive_from_source(const std::filesystem::path &source, std::vector<uint8_t> *archive, std::string &error);
