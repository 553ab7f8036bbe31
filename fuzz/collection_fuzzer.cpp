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
#include <vector>

#include "collection_references.h"
#include "collections.h"
#include "errors.h"
#include "files.h"
#include "fuzz_support.h"
#include "shading_tables.h"
#include "tag_files.h"
#include "tag_groups.h"

namespace {

constexpr tag fuzzed_tag = make_tag("fuzz");

// The 'core' tag: the input's tail, zero-padded in front, naming the collection.
std::vector<uint8_t> reference_bytes(const uint8_t *data, size_t size)
{
	std::vector<uint8_t> record(COLLECTION_REFERENCE_SIZE, 0);
	const size_t taken = size < COLLECTION_REFERENCE_SIZE ? size : COLLECTION_REFERENCE_SIZE;
	if (taken) memcpy(record.data() + COLLECTION_REFERENCE_SIZE - taken, data + size - taken, taken);
	store_be32(record.data(), fuzzed_tag);
	return record;
}

bool set_up(void)
{
	if (!fuzz_start_foundation("collection_fuzzer")) return false;
	if (!fuzz_start_tag_files()) return false;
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

FUZZ_INITIALIZE_WITH_ABSOLUTE_PATHS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = set_up();
	if (!ready || size > (1u << 22)) return 0;
	const std::vector<fuzz_tag> tags = {
		{make_tag(".256"), fuzzed_tag, COLLECTION_VERSION_NUMBER, "fuzzed collection", std::vector<uint8_t>(data, data + size)},
		{make_tag("core"), fuzzed_tag, 1, "fuzzed reference", reference_bytes(data, size)},
	};
	if (!fuzz_write_foundation_file(0, tags)) return 0;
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
