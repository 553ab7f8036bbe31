// Detail maps and detail textures: the triangle words, merging and
// compaction of entries, and loading both kinds from tag files (the map's
// own file preferred, a missing or damaged texture switching detail
// texturing off, damaged sizes refused).

#include "../foundation/tag_files_test_support.h"

#include <cstdint>
#include <string>
#include <vector>

#include "cseries.h"
#include "definitions.h"
#include "detail_maps.h"
#include "quiltr1.h"
#include "tagtool_plugin_test_support.h"

namespace {

constexpr uint32_t bit30 = 1u << 30;

TEST(detail_maps, triangle_words_from_vertex_layers)
{
	struct word_case
	{
		uint8_t v0, v1, v2;
		uint32_t word;
	};
	const word_case cases[] = {
		{0, 0, 0, bit30},
		{0, 3, 3, bit30 | (3u << 9) | 0b110},
		{4, 4, 4, (4u << 9) | 0b111},
		// Sorted 2, 5, 9: vertex 1 in slot 0, vertex 0 in slot 1, vertex 2 in slot 2.
		{5, 2, 9, bit30 | (2u << 9) | (5u << 16) | (9u << 23) | (1u << 1) | (1u << 3) | (1u << 8)},
		{7, 0, 7, bit30 | (7u << 9) | 0b101},
	};
	for (const word_case &c : cases)
	{
		EXPECT_EQ(make_tdl(c.v0, c.v1, c.v2), c.word) << int(c.v0) << " " << int(c.v1) << " " << int(c.v2);
	}
}

TEST(detail_maps, cells_take_their_own_layer_or_their_vertices)
{
	// A 3 x 3 grid: the right column and bottom row belong to groups cut by the edge.
	const int32_t width = 3, height = 3;
	const uint8_t v[9] = {1, 2, 0, //
		3, 4, 0, //
		0, 0, 6};
	std::vector<uint8_t> t(size_t(width) * height * 2, 0);
	t[(1 * 3 + 0) * 2 + 1] = 5; // cell (0, 1), triangle 1
	std::vector<mesh_cell_detail_info> words(size_t(width) * height);
	build_detail_map_triangle_words(v, t.data(), width, height, words.data());

	const uint8_t M = 4; // V(1, 1)
	EXPECT_EQ(words[0].triangle_info[0], make_tdl(M, 1, 3)); // M, V(0,0), V(0,1)
	EXPECT_EQ(words[0].triangle_info[1], make_tdl(M, 2, 1)); // M, V(1,0), V(0,0)
	EXPECT_EQ(words[1].triangle_info[0], make_tdl(M, 0, 2)); // M, V(2,0), V(1,0)
	EXPECT_EQ(words[1].triangle_info[1], make_tdl(M, 0, 0)); // M, V(2,1), V(2,0)
	EXPECT_EQ(words[3].triangle_info[0], 5u * 512 + 7); // its own T1
	EXPECT_EQ(words[3].triangle_info[1], make_tdl(M, 3, 0)); // M, V(0,1), V(0,2)
	EXPECT_EQ(words[4].triangle_info[0], make_tdl(M, 6, 0)); // M, V(2,2), V(2,1)
	EXPECT_EQ(words[4].triangle_info[1], make_tdl(M, 0, 6)); // M, V(1,2), V(2,2)
	// Cell (2, 2) starts a group whose middle vertex lies off the grid.
	EXPECT_EQ(words[8].triangle_info[0], make_tdl(0, 6, 0));
	EXPECT_EQ(words[8].triangle_info[1], make_tdl(0, 0, 6));
}

detail_map_entry entry(const char *dtex, uint8_t pixels_per_cell)
{
	detail_map_entry e = {};
	e.dtex_id = dtex ? four(dtex) : NONE_TAG;
	e.pixels_per_cell = pixels_per_cell;
	return e;
}

TEST(detail_maps, entries_merge_by_texture_and_scale_and_unused_ones_drop)
{
	detail_map_entry entries[MAX_DTEX_TAGS_PER_DMAP];
	for (auto &e : entries) e = entry(nullptr, 0);
	entries[1] = entry("rock", 3);
	entries[2] = entry("sand", 3); // used by no layer
	entries[3] = entry("rock", 3); // same as 1
	entries[4] = entry("rock", 7); // same texture, other scale
	entries[5] = entry("mud ", 1);
	std::vector<uint8_t> v = {0, 3, 4, 5, 200};
	std::vector<uint8_t> t = {1, 1, 3, 0, 5, 5};
	postprocess_detail_map(entries, v.data(), int64_t(v.size()), t.data(), int64_t(t.size()));

	EXPECT_EQ(entries[0].dtex_id, NONE_TAG);
	EXPECT_EQ(entries[1].dtex_id, four("rock"));
	EXPECT_EQ(entries[1].pixels_per_cell, 3);
	EXPECT_EQ(entries[2].dtex_id, four("rock"));
	EXPECT_EQ(entries[2].pixels_per_cell, 7);
	EXPECT_EQ(entries[3].dtex_id, four("mud "));
	for (int i = 4; i < MAX_DTEX_TAGS_PER_DMAP; ++i) EXPECT_EQ(entries[i].dtex_id, NONE_TAG) << i;
	EXPECT_EQ(v, std::vector<uint8_t>({0, 1, 2, 3, 0}));
	EXPECT_EQ(t, std::vector<uint8_t>({1, 1, 1, 0, 3, 3}));
}

// ---------------------------------------------------------------- loading from tag files

void put32(std::string &data, uint32_t value)
{
	for (int shift = 24; shift >= 0; shift -= 8) data.push_back(char(value >> shift));
}

// A 'dtex' tag: the record, then the stream's length (low byte first) and the stream.
std::string dtex_data(int32_t width, int32_t height, uint8_t seed, int32_t length_adjustment = 0)
{
	std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 3);
	for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + seed);
	uint8_t *stream = nullptr;
	int32_t length = 0;
	EXPECT_TRUE(quiltr1_encode(pixels.data(), width, height, &stream, &length));
	std::string data;
	put32(data, 1); // width and height are replaced by the image's
	put32(data, 1);
	put32(data, 0);
	put32(data, 0);
	uint8_t length_bytes[4];
	quiltr1_store_le32(length_bytes, uint32_t(length + length_adjustment));
	data.append(reinterpret_cast<char *>(length_bytes), 4);
	data.append(reinterpret_cast<char *>(stream), size_t(length));
	dispose_pointer(stream);
	return data;
}

// A 'dmap' tag over a width x height grid: every vertex layer 1 and every
// triangle layer 0, with entries 1 and 2 naming the given textures.
std::string dmap_data(uint32_t width, uint32_t height, const char *texture1, const char *texture2, uint32_t entries_offset = 256)
{
	std::string data;
	put32(data, width);
	put32(data, height);
	const uint32_t v_offset = 256 + DETAIL_MAP_ENTRIES_SIZE;
	const uint32_t cells = width * height;
	const uint32_t v_runs = (cells / 2 + 255) / 256 + (cells - cells / 2 + 255) / 256;
	const uint32_t t_offset = v_offset + v_runs * 2;
	put32(data, v_offset);
	put32(data, 0);
	put32(data, t_offset);
	put32(data, 0);
	put32(data, entries_offset);
	put32(data, 0);
	data.resize(256, '\0');
	for (int i = 0; i < MAX_DTEX_TAGS_PER_DMAP; ++i)
	{
		std::string e(DETAIL_MAP_ENTRY_SIZE, '\0');
		const char *name = i == 1 ? texture1 : i == 2 ? texture2 : nullptr;
		const uint32_t id = name ? four(name) : 0xffffffffu;
		for (int b = 0; b < 4; ++b) e[size_t(b)] = char(id >> (24 - 8 * b));
		e[4] = char(i == 1 ? 7 : 15); // pixels per cell, less 1
		data += e;
	}
	// Vertex layers: the first half 1, the rest 2 (in runs of at most 256).
	for (uint32_t filled = 0; filled < cells;)
	{
		const uint32_t end = filled < cells / 2 ? cells / 2 : cells;
		const uint32_t run = std::min<uint32_t>(256, end - filled);
		data.push_back(char(filled < cells / 2 ? 1 : 2));
		data.push_back(char(run - 1));
		filled += run;
	}
	for (uint32_t filled = 0; filled < cells * 2;)
	{
		const uint32_t run = std::min<uint32_t>(256, cells * 2 - filled);
		data.push_back(0);
		data.push_back(char(run - 1));
		filled += run;
	}
	return data;
}

struct texture_call
{
	int32_t width, height;
	int16_t encoding;
	uint32_t usage_flags;
	uint8_t first_byte;
};

std::vector<texture_call> texture_calls;
int texture_handles[MAX_DTEX_TAGS_PER_DMAP];

void *record_texture(void *, const bitmap_data *bitmap, int16_t ownership, const void *shading_table, uint32_t usage_flags)
{
	EXPECT_EQ(ownership, _bitmap_ownership_ephemeral);
	EXPECT_EQ(shading_table, nullptr);
	texture_calls.push_back({bitmap->width, bitmap->height, bitmap->encoding, usage_flags, bitmap->row_addresses[0][0]});
	return &texture_handles[texture_calls.size() - 1];
}

void opengl_with_landscape_textures(int16_t *rasterizer, uint32_t *flags)
{
	*rasterizer = _rasterizer_opengl;
	*flags = _screen_pref_landscape_textures_flag;
}

struct detail_maps_environment : testing::Environment
{
	void SetUp() override
	{
		preinitialize_definitions();
		initialize_detail_maps();
	}
};

const testing::Environment *const environment = testing::AddGlobalTestEnvironment(new detail_maps_environment);

struct detail_maps_fixture : tag_files_fixture
{
	void SetUp() override
	{
		tag_files_fixture::SetUp();
		texture_calls.clear();
		const detail_maps_hooks hooks = {record_texture, opengl_with_landscape_textures};
		detail_maps_set_hooks(&hooks);
		initialize_detail_maps_for_new_map();
	}
	void TearDown() override
	{
		dispose_detail_textures_from_old_map();
		dispose_detail_maps_from_old_map();
		detail_maps_set_hooks(nullptr);
		tag_files_fixture::TearDown();
	}
};

TEST_F(detail_maps_fixture, loads_words_textures_and_scales_preferring_the_maps_own_file)
{
	EXPECT_TRUE(detail_maps_enabled());
	// "Maps" holds the detail map and a 16 x 8 'rock'; "Later", opened after
	// it, a 32 x 32 'rock' that would otherwise win.
	ASSERT_TRUE(write_tag_file("plugins", "Maps", _tag_file_type_plugin, -1,
		{{"dmap", "land", "land", dmap_data(4, 4, "rock", "sand"), 0, 2}, {"dtex", "rock", "rock", dtex_data(16, 8, 1)},
			{"dtex", "sand", "sand", dtex_data(8, 8, 2)}}));
	ASSERT_TRUE(write_tag_file("plugins", "Later", _tag_file_type_plugin, -1, {{"dtex", "rock", "rock", dtex_data(32, 32, 3)}}));
	ASSERT_TRUE(scan_and_open({"Maps", "Later"}));
	ASSERT_EQ(tag_data(tag_file_open(make_tag("dtex"), four("rock"))).size(), dtex_data(32, 32, 3).size());

	const int16_t index = detail_map_tag_to_index(four("land"));
	ASSERT_NE(index, NONE);
	EXPECT_TRUE(detail_maps_active());
	ASSERT_EQ(texture_calls.size(), 2u);
	EXPECT_EQ(texture_calls[0].width, 16);
	EXPECT_EQ(texture_calls[0].height, 8);
	EXPECT_EQ(texture_calls[0].encoding, _24bit_rgb_888_texture_encoding);
	EXPECT_EQ(texture_calls[0].usage_flags, 176u);
	EXPECT_EQ(texture_calls[0].first_byte, 1); // the decoded pixels

	EXPECT_EQ(detail_maps_globals.hardware_format_detail_textures[0], nullptr);
	EXPECT_EQ(detail_maps_globals.hardware_format_detail_textures[1], &texture_handles[0]);
	EXPECT_EQ(detail_maps_globals.hardware_format_detail_textures[2], &texture_handles[1]);
	EXPECT_FLOAT_EQ(detail_maps_globals.detail_texture_scales[1][0], 8.0f / 16.0f);
	EXPECT_FLOAT_EQ(detail_maps_globals.detail_texture_scales[1][1], 8.0f / 8.0f);
	EXPECT_FLOAT_EQ(detail_maps_globals.detail_texture_scales[2][0], 16.0f / 8.0f);

	ASSERT_NE(detail_maps_globals.detail_map_layer_info, nullptr);
	EXPECT_EQ(detail_maps_globals.width, 4);
	EXPECT_EQ(detail_maps_globals.height, 4);
	// Rows 0-1 have layer 1 everywhere, rows 2-3 layer 2: cell (0, 0) is all 1.
	EXPECT_EQ(detail_maps_globals.detail_map_layer_info[0].triangle_info[0], make_tdl(1, 1, 1));

	EXPECT_FALSE(toggle_detail_maps());
	EXPECT_TRUE(toggle_detail_maps());
	dispose_detail_map_data();
	EXPECT_FALSE(detail_maps_active());
	EXPECT_FALSE(toggle_detail_maps()); // no words left
}

TEST_F(detail_maps_fixture, a_missing_or_damaged_texture_switches_detail_texturing_off)
{
	struct texture_case
	{
		const char *what;
		std::string sand;
	};
	const texture_case cases[] = {
		{"missing", ""},
		{"stream longer than the tag", dtex_data(8, 8, 2, 4)},
		{"stream shorter than its contents", dtex_data(8, 8, 2, -4)},
	};
	for (const texture_case &c : cases)
	{
		SCOPED_TRACE(c.what);
		TearDown();
		SetUp();
		std::vector<test_tag> tags = {{"dmap", "land", "land", dmap_data(4, 4, "rock", "sand"), 0, 2},
			{"dtex", "rock", "rock", dtex_data(16, 8, 1)}};
		if (!c.sand.empty()) tags.push_back({"dtex", "sand", "sand", c.sand});
		ASSERT_TRUE(write_tag_file("plugins", "Maps", _tag_file_type_plugin, -1, tags));
		ASSERT_TRUE(scan_and_open({"Maps"}));
		EXPECT_NE(detail_map_tag_to_index(four("land")), NONE);
		EXPECT_FALSE(detail_maps_active());
		EXPECT_EQ(detail_maps_globals.detail_map_layer_info, nullptr);
		EXPECT_EQ(detail_maps_globals.hardware_format_detail_textures[1], nullptr);
		EXPECT_NE(log_text().find("Warning: Detail map not applied because some textures could not be found."), std::string::npos);
	}
}

TEST_F(detail_maps_fixture, damaged_detail_maps_are_refused)
{
	struct map_case
	{
		const char *what;
		std::string data;
	};
	std::string short_runs = dmap_data(4, 4, "rock", nullptr);
	short_runs.resize(short_runs.size() - 2); // the last triangle run is missing
	const map_case cases[] = {
		{"grid larger than any tag could cover", dmap_data(0x10000, 0x10000, "rock", nullptr)},
		{"empty grid", dmap_data(0, 4, "rock", nullptr)},
		{"entries past the end", dmap_data(4, 4, "rock", nullptr, 0x7fffff00)},
		{"runs cut short", short_runs},
	};
	for (const map_case &c : cases)
	{
		SCOPED_TRACE(c.what);
		TearDown();
		SetUp();
		ASSERT_TRUE(write_tag_file("plugins", "Maps", _tag_file_type_plugin, -1,
			{{"dmap", "land", "land", c.data, 0, 2}, {"dtex", "rock", "rock", dtex_data(16, 8, 1)}}));
		ASSERT_TRUE(scan_and_open({"Maps"}));
		EXPECT_EQ(detail_map_tag_to_index(four("land")), NONE);
		EXPECT_FALSE(detail_maps_active());
		EXPECT_TRUE(texture_calls.empty());
		reset_error_state();
	}
}

TEST_F(detail_maps_fixture, a_map_and_texture_made_by_the_tag_tool_load)
{
	// The fixture image: pixel (x, y) is (4x, 4y, 128 ^ ((7x + 3y) & 31)), 64 x 64.
	const std::string image = std::string(VAEL_SOURCE_DIR) + "/tests/shapes/detail_texture_fixture.png";
	const std::string source = R"({"type": "plugin", "version": -1, "tags": [
		{"group": "dtex", "subgroup": "rock", "name": "rock", "image": ")" + image + R"("},
		{"group": "dmap", "subgroup": "land", "name": "land", "version": 2, "width": 8, "height": 8,
		 "entries": [{"index": 3, "dtex": "rock", "pixels_per_cell": 16, "name": "rock", "color": [1, 2, 3]}],
		 "vertex_layers": [[0, 32], [3, 32]], "triangle_layers": [[0, 100], [3, 28]]}]})";
	ASSERT_TRUE(build_plugin_with_tagtool(source, "Made"));
	ASSERT_TRUE(scan_and_open({"Made"}));

	ASSERT_NE(detail_map_tag_to_index(four("land")), NONE);
	EXPECT_TRUE(detail_maps_active());
	ASSERT_EQ(texture_calls.size(), 1u);
	EXPECT_EQ(texture_calls[0].width, 64);
	EXPECT_EQ(texture_calls[0].height, 64);
	// Entry 3 is the only one in use, so it moves up to entry 1.
	EXPECT_EQ(detail_maps_globals.hardware_format_detail_textures[1], &texture_handles[0]);
	EXPECT_FLOAT_EQ(detail_maps_globals.detail_texture_scales[1][0], 16.0f / 64.0f);
	// Cell (0, 0): vertices 0 (rows 0-3 have layer 0) and its own triangles 0.
	EXPECT_EQ(detail_maps_globals.detail_map_layer_info[0].triangle_info[0], make_tdl(0, 0, 0));
	// Cell (6, 7) lies in the last 14 cells, whose triangles have their own layer.
	EXPECT_EQ(detail_maps_globals.detail_map_layer_info[7 * 8 + 6].triangle_info[1], 1u * 512 + 7);
	EXPECT_EQ(detail_maps_globals.detail_map_layer_info[7 * 8 + 6].triangle_info[0], 1u * 512 + 7);

	definition_globals *textures = get_detail_texture_definitions();
	const detail_texture_definition *texture = static_cast<const detail_texture_definition *>(
		try_and_get_definition(textures, subgroup_tag_to_definition_index(textures, four("rock"))));
	ASSERT_NE(texture, nullptr);
	EXPECT_EQ(texture->width, 64u);
}

} // namespace
