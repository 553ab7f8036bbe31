// What the fuzzers that work in a folder of their own share: the arguments
// made absolute, the folder itself, and foundation files written from tags
// the fuzzer makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tag_groups.h"

// Corpus folders and path flags (-artifact_prefix=, -exact_artifact_path=,
// -dict=) made absolute, from LLVMFuzzerInitialize, so that corpus and crash
// files land where they were asked once the fuzzer works elsewhere.
void fuzz_make_paths_absolute(int *argc, char ***argv);
// The libFuzzer start-up of a fuzzer that does nothing more there.
#define FUZZ_INITIALIZE_WITH_ABSOLUTE_PATHS() \
	extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) \
	{ \
		fuzz_make_paths_absolute(argc, argv); \
		return 0; \
	}

// Makes /tmp/<name>_XXXXXX (removed at exit) and works in it; its path, or
// "" when it cannot be made or entered.
std::string fuzz_enter_folder(const char *name);

// Enters a folder of the fuzzer's own (fuzz_enter_folder) and starts the
// foundation in it: the system information and the error state, whose
// application name is `name` with spaces for underscores. False when the
// folder cannot be made or entered.
bool fuzz_start_foundation(const char *name);

// Writes `bytes` as <folder>/seed0, a seed writer's output.
bool fuzz_write_seed(const char *folder, const std::vector<uint8_t> &bytes);

// Copies the tags and plugins of the game folder `game` into the working
// directory.
bool fuzz_copy_game_data(const char *game);

// An input read front to back; past its end every read gives 0.
struct fuzz_script
{
	const uint8_t *data;
	size_t size;
	size_t position;
	bool done() const { return position >= size; }
	uint8_t u8() { return position < size ? data[position++] : 0; }
	uint16_t u16() { return uint16_t((u8() << 8) | u8()); }
	uint32_t u32() { return (uint32_t(u16()) << 16) | u16(); }
};

struct fuzz_tag
{
	tag group, subgroup;
	int16_t version;
	const char *name;
	std::vector<uint8_t> data;
};

// Writes foundation file `index` (in tags/) holding `tags`.
bool fuzz_write_foundation_file(int16_t index, const std::vector<fuzz_tag> &tags);

// Writes every foundation file but the first empty, then starts the tag
// files: the first is written per input, with the tags being fuzzed.
bool fuzz_start_tag_files(void);
