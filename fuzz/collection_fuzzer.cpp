// Fuzzes the collection loader, the parser most exposed to other players'
// data (plugins are downloaded): each input becomes the data of a '.256' tag
// in a foundation file of a fresh set, which is opened as for a new map; a
// collection that loads is then walked through its lookups, its bitmaps
// decoded and drawn and its shading tables built, recoloured. The input's
// last 384 bytes are also a 'core' reference over that collection (its
// collection tag forced), loaded and made into a custom reference, so that
// its fractions and colours reach the table builders.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "collection_references.h"
#include "collections.h"
#include "errors.h"
#include "files.h"
#include "shading_tables.h"
#include "tag_file_format.h"
#include "tag_files.h"
#include "tag_groups.h"

namespace {

constexpr tag fuzzed_tag = make_tag("fuzz");

struct fuzzer_global_data
{
	std::string folder;
	const uint8_t *data;
	size_t size;
};

fuzzer_global_data fuzzer_globals;

void clean_up(void)
{
	std::error_code ignored;
	std::filesystem::remove_all(fuzzer_globals.folder, ignored);
}

// The 'core' tag: the input's tail, zero-padded in front, naming the collection.
void fill_reference(uint8_t *record)
{
	memset(record, 0, COLLECTION_REFERENCE_SIZE);
	const size_t taken = fuzzer_globals.size < COLLECTION_REFERENCE_SIZE ? fuzzer_globals.size : COLLECTION_REFERENCE_SIZE;
	if (taken) memcpy(record + COLLECTION_REFERENCE_SIZE - taken, fuzzer_globals.data + fuzzer_globals.size - taken, taken);
	store_be32(record, fuzzed_tag);
}

bool write_foundation_file(int16_t index, bool with_collection)
{
	monolithic_file_tag_source source = {};
	source.get_header = [](void *, int32_t n, tag_header *header) {
		*header = {};
		header->group_tag = n == 0 ? make_tag(".256") : make_tag("core");
		header->subgroup_tag = fuzzed_tag;
		strlcpy(header->name, n == 0 ? "fuzzed collection" : "fuzzed reference", sizeof(header->name));
		header->size = n == 0 ? int32_t(fuzzer_globals.size) : int32_t(COLLECTION_REFERENCE_SIZE);
		header->version = n == 0 ? COLLECTION_VERSION_NUMBER : 1;
		header->owner_index = -1;
		header->signature = TAG_HEADER_SIGNATURE;
		return true;
	};
	source.read_data = [](void *, int32_t n, int32_t offset, int32_t size, void *buffer) {
		const size_t available = n == 0 ? fuzzer_globals.size : size_t(COLLECTION_REFERENCE_SIZE);
		if (offset < 0 || size < 0 || size_t(offset) + size_t(size) > available) return false;
		if (n == 0)
		{
			if (size) memcpy(buffer, fuzzer_globals.data + offset, size_t(size));
			return true;
		}
		uint8_t record[COLLECTION_REFERENCE_SIZE];
		fill_reference(record);
		if (size) memcpy(buffer, record + offset, size_t(size));
		return true;
	};
	file_reference reference;
	file_reference_create(&reference, _file_reference_application_relative);
	file_reference_add_directory(&reference, "tags");
	file_reference_set_name(&reference, foundation_tag_file_names[index]);
	return build_monolithic_file(&reference, _tag_file_type_foundation, 0, foundation_tag_file_names[index], nullptr, &source, with_collection ? 2 : 0);
}

// The tag-file system and the log live in the working directory, so the
// fuzzer works in a folder of its own; the paths it was given are made
// absolute first, so corpus and crash files still land where they were asked.
std::vector<std::string> absolute_arguments;
std::vector<char *> argument_pointers;

void make_paths_absolute(int *argc, char ***argv)
{
	const std::filesystem::path start = std::filesystem::current_path();
	static const char *const path_flags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict="};
	for (int i = 0; i < *argc; ++i)
	{
		std::string argument = (*argv)[i];
		if (i > 0 && !argument.empty() && argument[0] != '-' && argument[0] != '/') argument = (start / argument).string();
		for (const char *flag : path_flags)
		{
			const size_t length = strlen(flag);
			if (argument.compare(0, length, flag) == 0 && argument.size() > length && argument[length] != '/')
			{
				const std::string value = argument.substr(length);
				// A prefix may end in a partial file name; keep its trailing text as it was.
				argument = flag + (start / value).string();
			}
		}
		absolute_arguments.push_back(argument);
	}
	for (std::string &argument : absolute_arguments) argument_pointers.push_back(argument.data());
	argument_pointers.push_back(nullptr);
	*argv = argument_pointers.data();
}

bool set_up(void)
{
	char pattern[] = "/tmp/collection_fuzzer_XXXXXX";
	if (!mkdtemp(pattern)) return false;
	fuzzer_globals.folder = pattern;
	atexit(clean_up);
	if (chdir(pattern) != 0) return false;
	std::filesystem::create_directories(fuzzer_globals.folder + "/tags");
	initialize_system_info();
	initialize_error_state("collection fuzzer");
	for (int16_t index = 1; index < NUMBER_OF_FOUNDATION_TAG_FILES; ++index)
	{
		if (!write_foundation_file(index, false)) return false;
	}
	if (!tag_files_initialize()) return false;
	shapes_set_hooks(nullptr);
	reset_shading_table_permutation_data();
	initialize_shapes();
	return true;
}

// Everything a loaded collection offers to the drawing code, within the ranges the getters allow.
void walk_collection(int16_t collection)
{
	const color_table *colors = get_color_table(collection);
	std::vector<uint8_t> pixels;
	for (int16_t sequence = 0; sequence < get_collection_sequence_count(collection); ++sequence)
	{
		const int32_t views = count_sequence_bitmaps(collection, sequence, _count_sequence_views);
		const int32_t frames = count_sequence_bitmaps(collection, sequence, _count_sequence_frames);
		for (int32_t view = 0; view < views && view < 64; ++view)
		{
			for (int32_t frame = 0; frame < frames && frame < 64; ++frame)
			{
				point2d registration, key;
				bitmap_data *bitmap = get_sequence_bitmap(collection, sequence, int16_t(view), int16_t(frame), &registration, &key);
				if (!bitmap) continue;
				pixels.assign(size_t(bitmap->width) * size_t(bitmap->height) + 1, 0);
				decompress_bitmap(colors, bitmap, pixels.data(), bitmap->width, bitmap->height, bitmap->width, _decompress_8bit_mode, false);
			}
		}
		rgb_color color;
		get_rgb_color_from_sequence(collection, sequence, 0, &color);
		preload_sequence_index(collection, sequence, nullptr);
	}
	for (int16_t bitmap = 0; bitmap < get_collection_bitmap_count(collection); ++bitmap) get_bitmap(collection, bitmap);

	get_shading_table(collection, 0, _shading_table_normal);
	rgb_color replacements[MAXIMUM_HUE_CHANGES_PER_COLLECTION];
	for (rgb_color &color : replacements) color = {0xe000, 0x2000, 0x1000, 0};
	const int16_t table = add_shading_table_to_collection_index(collection, replacements, _add_shading_table_for_tinting, 0, nullptr);
	if (table != NONE) get_shading_table(collection, table, _shading_table_stone);
	if (get_collection_blend_table(collection)) add_blend_table_to_collection_index(collection);
	get_remapping_table(collection);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	make_paths_absolute(argc, argv);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = set_up();
	if (!ready || size > (1u << 22)) return 0;
	fuzzer_globals.data = data;
	fuzzer_globals.size = size;
	if (!write_foundation_file(0, true)) return 0;
	if (!tag_files_open(true, nullptr, 0, -1)) return 0;
	initialize_shapes_for_new_map();
	int16_t collection = get_collection_index(fuzzed_tag);
	if (collection != NONE) walk_collection(collection);
	if (collection != NONE && get_collection_reference_index(fuzzed_tag) != NONE)
	{
		const rgb_color primary = {0x1000, 0xe000, 0x2000, 0}, secondary = {0x9000, 0x9000, 0xf000, 0};
		custom_collection_reference(fuzzed_tag, &primary, &secondary, false);
		custom_collection_reference(fuzzed_tag, &primary, &secondary, true);
	}
	dispose_shapes_from_old_map();
	tag_files_close();
	reset_error_state();
	return 0;
}
