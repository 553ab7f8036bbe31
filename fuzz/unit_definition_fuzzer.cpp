// Fuzzes the unit definitions' postprocessing: plugins are downloaded, so a
// 'mons' record is outside input. Each input is the stored (big-endian)
// bytes of a monster definition and an artifact definition, loaded through
// the definition engine from a foundation file that also holds a small
// collection, an object definition, a string list, a collection reference
// and a unit naming the monster; the input's first bytes choose the game's
// options, type and game-play version, and whether the records name those
// tags (so that the later steps are reached) or keep their own.
//
//   input: selector (1), options (4), version (2), type (1), monster (1024), artifact (168)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "collection_builder.h"
#include "collection_references.h"
#include "collections.h"
#include "definitions.h"
#include "errors.h"
#include "files.h"
#include "fuzz_support.h"
#include "game.h"
#include "new_game.h"
#include "objects.h"
#include "shading_tables.h"
#include "string_lists.h"
#include "tag_files.h"
#include "tag_groups.h"
#include "unit_definitions.h"

namespace {

constexpr tag fuzzed_tag = make_tag("fuzz");
constexpr tag names_tag = make_tag("fnam");
constexpr size_t HEAD_SIZE = 8;

// For the run: the collection; for an input: the tags of the first foundation file.
struct fuzzer_global_data
{
	std::vector<uint8_t> collection;
	std::vector<fuzz_tag> tags;
};

fuzzer_global_data fuzzer_globals;

// A one-colour collection of three single-frame sequences.
bool build_collection(void)
{
	bitmap_data *bitmap = new_bitmap(4, 6, 0, _8bit_encoding, 0);
	if (!bitmap) return false;
	for (int16_t y = 0; y < 6; ++y) memset(bitmap->row_addresses[y], 1, 4);
	collection_builder builder;
	builder.user_data_flags = _collection_can_be_used_for_monsters_flag;
	builder.colors.color_count = 2;
	builder.colors.colors[1] = {0x2000, 0x3000, 0xe000, 0};
	builder.bitmaps = {{"body", bitmap}};
	bitmap_instance_data instance{};
	instance.bitmap_index = 0;
	instance.highres_bitmap_index = NONE;
	instance.registration_point = {2, 5};
	instance.maximum_light_intensity = 0xffff;
	builder.instances = {instance};
	for (const char *name : {"idle", "moving", "attacking"})
	{
		collection_builder_sequence sequence{};
		sequence.name = name;
		sequence.data.flags = _sequence_has_frame_data_flag;
		sequence.data.pixels_to_world = 1 << 16;
		sequence.data.number_of_views = 1;
		sequence.data.frames_per_view = 1;
		sequence.data.ticks_per_frame = 2;
		sequence.data.radius = int32_t(strlen(name)) << 16;
		sequence.data.height0 = 9 << 16;
		for (tag &sound : sequence.data.sound_tags) sound = NONE_TAG;
		sequence.frames.resize(1);
		sequence.frames[0].shadow_map_index = NONE;
		sequence.instances = {0};
		builder.sequences.push_back(sequence);
	}
	std::string error;
	const bool written = collection_builder_write(builder, fuzzer_globals.collection, error);
	dispose_pointer(bitmap);
	return written;
}

std::vector<uint8_t> reference_bytes(void)
{
	collection_reference reference{};
	reference.collection_tag = fuzzed_tag;
	reference.number_of_permutations = 1;
	reference.colors[0][0] = {0xe000, 0x1000, 0x1000, 0};
	return collection_reference_write(reference);
}

std::vector<uint8_t> unit_bytes(void)
{
	unit_definition unit = make_default_unit_definition();
	unit.monster_tag = fuzzed_tag;
	unit.collection_reference_tag = fuzzed_tag;
	std::vector<uint8_t> bytes(UNIT_DEFINITION_SIZE);
	byte_swap_move("fuzzer", bytes.data(), &unit, UNIT_DEFINITION_SIZE, 1, unit_definition_byte_swap_codes);
	return bytes;
}

std::vector<uint8_t> object_bytes(void)
{
	std::vector<uint8_t> bytes(OBJECT_DEFINITION_SIZE, 0);
	store_be16(&bytes[8], 256); // maximum vitality
	store_be16(&bytes[12], 256); // scale
	return bytes;
}

bool set_up(void)
{
	if (!fuzz_start_foundation("unit_definition_fuzzer")) return false;
	if (!build_collection() || !fuzz_start_tag_files()) return false;
	preinitialize_definitions();
	initialize_string_definitions();
	reset_shading_table_permutation_data();
	initialize_shapes();
	initialize_collection_references();
	initialize_objects();
	initialize_unit_definitions();
	return initialize_game_data();
}

} // namespace

FUZZ_INITIALIZE_WITH_ABSOLUTE_PATHS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = set_up();
	if (!ready) return 0;
	std::vector<uint8_t> input(data, data + size);
	input.resize(HEAD_SIZE + MONSTER_DEFINITION_SIZE + ARTIFACT_DEFINITION_SIZE, 0);
	const uint8_t selector = input[0];
	game->option_flags = load_be32(&input[1]);
	game_play_version = int16_t(1300 + load_be16(&input[5]) % 501);
	game->type = int16_t(input[7] % NUMBER_OF_GAME_TYPES);

	std::vector<uint8_t> monster(input.begin() + HEAD_SIZE, input.begin() + HEAD_SIZE + MONSTER_DEFINITION_SIZE);
	std::vector<uint8_t> artifact(input.begin() + HEAD_SIZE + MONSTER_DEFINITION_SIZE, input.end());
	if (selector & 1)
	{
		store_be32(&monster[4], fuzzed_tag); // collection
		store_be32(&monster[132], fuzzed_tag); // object
		store_be32(&artifact[16], fuzzed_tag);
	}
	if (selector & 2)
	{
		for (size_t offset : {424u, 428u, 432u}) store_be32(&monster[offset], names_tag);
	}
	fuzzer_globals.tags = {
		{make_tag(".256"), fuzzed_tag, COLLECTION_VERSION_NUMBER, "fuzzed collection", fuzzer_globals.collection},
		{make_tag("core"), fuzzed_tag, 1, "fuzzed reference", reference_bytes()},
		{make_tag("obje"), fuzzed_tag, 1, "fuzzed object", object_bytes()},
		{make_tag("stli"), names_tag, 1, "fuzzed names", {'o', 'n', 'e', '\r', 't', 'w', 'o', '\r'}},
		{make_tag("mons"), fuzzed_tag, 1, "fuzzed monster", monster},
		{make_tag("unit"), fuzzed_tag, 1, "fuzzed unit", unit_bytes()},
		{make_tag("arti"), fuzzed_tag, 1, "fuzzed artifact", artifact},
	};
	if (!fuzz_write_foundation_file(0, fuzzer_globals.tags) || !tag_files_open(true, nullptr, 0, -1)) return 0;
	initialize_shapes_for_new_map();
	initialize_all_definitions_for_new_map();

	const int16_t unit_type = try_definition_tag_to_index(get_unit_definitions(), fuzzed_tag, false);
	if (unit_type != NONE)
	{
		const rgb_color primary = {0x1000, 0xe000, 0x2000, 0}, secondary = {0x9000, 0x9000, 0xf000, 0};
		custom_unit_definition(fuzzed_tag, &primary, &secondary);
		const monster_definition *definition = get_monster_definition(get_unit_definition(unit_type)->monster_type);
		if (definition) get_monster_definition_sound_slot(definition, int16_t(selector % NUMBER_OF_MONSTER_DEFINITION_SOUNDS));
		definition_globals *monsters = get_monster_definitions();
		int32_t reported = 0;
		monsters->dependencies(monsters, get_unit_definition(unit_type)->monster_type,
			[](tag, tag, void *user) { ++*static_cast<int32_t *>(user); }, &reported);
	}
	try_definition_tag_to_index(get_artifact_definitions(), fuzzed_tag, false);

	dispose_shapes_from_old_map();
	dispose_string_definitions_from_old_map();
	dispose_all_definitions_from_old_map();
	tag_files_close();
	reset_error_state();
	return 0;
}
