// Fuzzes the map's interface record: an 'inte' tag comes with a map or a
// plugin, so it is outside input. Each input is a selector and the stored
// (big-endian) 256 bytes, loaded through the definition engine from a
// foundation file that also holds a collection (a colour row as bitmap 0, a
// tile as bitmap 1) and three fonts. The selector decides whether the record
// names those tags (so that postprocessing and the accessors are reached)
// or keeps its own, and how wide the colour row is. Whatever loads is read
// through every accessor, the narration fonts twice.
//
//   input: selector (1), record (256)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "collection_builder.h"
#include "collections.h"
#include "definitions.h"
#include "errors.h"
#include "files.h"
#include "fonts.h"
#include "fuzz_support.h"
#include "interface_definition.h"
#include "shading_tables.h"
#include "string_lists.h"
#include "tag_files.h"
#include "tag_groups.h"

namespace {

constexpr tag collection_tag = make_tag("fint");
constexpr tag font_tags[3] = {make_tag("fnt0"), make_tag("fnt1"), make_tag("fnt2")};
constexpr tag interface_tag = make_tag("fuzz");

struct fuzzer_global_data
{
	std::vector<uint8_t> collections[3]; // colour rows of 57, 40 and 1 pixels
	std::vector<uint8_t> font;
};

fuzzer_global_data fuzzer_globals;

bool build_collection(int16_t row_width, std::vector<uint8_t> &bytes)
{
	bitmap_data *row = new_bitmap(row_width, 1, 0, _8bit_encoding, 0);
	bitmap_data *tile = new_bitmap(8, 8, 0, _8bit_encoding, 0);
	bool written = false;
	if (row && tile)
	{
		for (int16_t x = 0; x < row_width; ++x) row->row_addresses[0][x] = uint8_t(1 + x % 3);
		for (int16_t y = 0; y < 8; ++y) memset(tile->row_addresses[y], 2, 8);
		collection_builder builder;
		builder.colors.color_count = 4;
		builder.colors.colors[1] = {0xe000, 0x2000, 0x2000, 0};
		builder.colors.colors[2] = {0x2000, 0xe000, 0x2000, 0};
		builder.colors.colors[3] = {0x2000, 0x2000, 0xe000, 0};
		builder.bitmaps = {{"colours", row}, {"tile", tile}};
		std::string error;
		written = collection_builder_write(builder, bytes, error);
	}
	dispose_pointer(row);
	dispose_pointer(tile);
	return written;
}

void put16(std::vector<uint8_t> &bytes, uint16_t value)
{
	bytes.push_back(uint8_t(value >> 8));
	bytes.push_back(uint8_t(value));
}

void put32(std::vector<uint8_t> &bytes, uint32_t value)
{
	put16(bytes, uint16_t(value >> 16));
	put16(bytes, uint16_t(value));
}

// A font record and a block of three characters.
std::vector<uint8_t> font_bytes(void)
{
	std::vector<uint8_t> block;
	for (uint16_t code : {uint16_t('A'), uint16_t('b'), uint16_t(' ')})
	{
		const uint16_t width = 3, height = 5;
		for (uint16_t field : {code, uint16_t(width + 1), width, height, uint16_t(0), height, uint16_t(0), uint16_t(0)}) put16(block, field);
		for (int i = 0; i < width * height; ++i) block.push_back(uint8_t(i * 17));
		if (block.size() & 1) block.push_back(0);
	}
	std::vector<uint8_t> font;
	put32(font, 0);
	put16(font, 5);
	put16(font, 2);
	put16(font, 1);
	put16(font, 0);
	put32(font, 3);
	put32(font, FONT_DEFINITION_SIZE);
	put32(font, uint32_t(block.size()));
	for (int i = 0; i < 4; ++i) put32(font, 0xffffffffu);
	font.resize(FONT_DEFINITION_SIZE, 0);
	font.insert(font.end(), block.begin(), block.end());
	return font;
}

bool set_up(void)
{
	if (!fuzz_start_foundation("interface_definition_fuzzer")) return false;
	const int16_t widths[3] = {NUMBER_OF_INTERFACE_COLORS, 40, 1};
	for (int i = 0; i < 3; ++i)
	{
		if (!build_collection(widths[i], fuzzer_globals.collections[i])) return false;
	}
	fuzzer_globals.font = font_bytes();
	if (!fuzz_start_tag_files()) return false;
	preinitialize_definitions();
	initialize_string_definitions();
	reset_shading_table_permutation_data();
	initialize_shapes();
	initialize_font_definitions();
	shell_initialize_interface();
	return true;
}

} // namespace

FUZZ_INITIALIZE_WITH_ABSOLUTE_PATHS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = set_up();
	if (!ready) return 0;
	std::vector<uint8_t> input(data, data + size);
	input.resize(1 + INTERFACE_DEFINITION_SIZE, 0);
	const uint8_t selector = input[0];
	std::vector<uint8_t> record(input.begin() + 1, input.end());
	if (selector & 1) store_be32(&record[0], collection_tag);
	for (int i = 0; i < 3; ++i)
	{
		if (selector & (2 << i)) store_be32(&record[4 + 4 * i], font_tags[i]);
	}
	const std::vector<fuzz_tag> tags = {
		{make_tag(".256"), collection_tag, COLLECTION_VERSION_NUMBER, "fuzzed interface collection", fuzzer_globals.collections[(selector >> 4) % 3]},
		{make_tag("font"), font_tags[0], 1, "fuzzed font 0", fuzzer_globals.font},
		{make_tag("font"), font_tags[1], 1, "fuzzed font 1", fuzzer_globals.font},
		{make_tag("font"), font_tags[2], 1, "fuzzed font 2", fuzzer_globals.font},
		{INTERFACE_DEFINITION_GROUP_TAG, interface_tag, INTERFACE_DEFINITION_VERSION_NUMBER, "fuzzed interface", record},
	};
	if (!fuzz_write_foundation_file(0, tags) || !tag_files_open(true, nullptr, 0, -1)) return 0;
	initialize_shapes_for_new_map();
	initialize_font_definitions_for_new_map();

	if (shell_initialize_interface_for_new_map(interface_tag))
	{
		const interface_definition *definition = get_interface_definition();
		if (!definition || definition->collection_index != shell_get_interface_collection()) abort();
		for (int16_t index = -1; index <= NUMBER_OF_INTERFACE_COLORS; ++index)
		{
			rgb_color color;
			get_interface_color(index, &color);
			const int16_t entry = get_interface_color_index(index);
			if ((index < 0 || index >= NUMBER_OF_INTERFACE_COLORS) && entry != 0) abort();
		}
		for (int16_t bitmap = -1; bitmap <= 2; ++bitmap) get_interface_bitmap(bitmap);
		for (int pass = 0; pass < 2; ++pass)
			for (int16_t font = -1; font <= NUMBER_OF_INTERFACE_FONTS_USED; ++font) shell_get_interface_font_index(font);
		for (int16_t font = 0; font < NUMBER_OF_PRELOADED_INTERFACE_FONTS; ++font)
		{
			if (shell_get_interface_font_index(font) == NONE) abort(); // a loaded interface has its three fonts
		}
	}
	else if (get_interface_definition())
	{
		abort(); // a refused record leaves no interface
	}
	shell_dispose_interface_from_old_map();
	dispose_font_definitions_from_old_map();
	dispose_shapes_from_old_map();
	dispose_string_definitions_from_old_map();
	tag_files_close();
	reset_error_state();
	return 0;
}
