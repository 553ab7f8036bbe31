// tagtool's map kinds from written sources: the description's orientation,
// shapes, water and markers as the loader's codec reads them back, the
// media record, and the sources it refuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "../shapes/tagtool_plugin_test_support.h"
#include "mesh.h"

namespace fs = std::filesystem;

namespace {

// Sources go in as JSON and come back as tag bytes: a test writes a map description and a tag
// list, runs the tool to build a plugin, extracts a tag and compares its fields with what the
// source said. The steps share fixed file names, so a build must come before an extract, and an
// extract reads whichever file is called plugin at that moment. Refused sources stop at the build,
// where the exit status and the messages are checked instead.
class mesh_tagtool_test : public tagtool_kinds_test
{
protected:
	// Builds `tags` (the JSON of a tag list) with the map description `map`;
	// the tool's exit status, its messages in `messages`.
	int build(const std::string &map, const std::string &tags, std::string *messages = nullptr)
	{
		// The path has to match the one in mesh_tag_source. The file is written even when `tags`
		// names no map, as in the media test.
		write_file("maps/test.json", map);
		// `tags` is pasted between the brackets, so it holds JSON objects with commas between them
		// and no brackets of its own.
		write_file("source.json", "{\"type\": \"plugin\", \"tags\": [" + tags + "]}");
		return run("build source.json plugin", messages);
	}

	// Returns the tag's bytes, or an empty string when the run fails. The file "extracted" is then
	// left unread, since it may still hold an earlier tag; callers notice the failure by the size.
	std::string extract(const char *group, const char *subgroup)
	{
		if (run(std::string("extract plugin '") + group + "' " + subgroup + " extracted") != 0) return {};
		return read_file("extracted");
	}

	// The mesh tag's header and decoded contents.
	bool decode(const std::string &bytes, mesh_header *header, mesh_data_contents *contents)
	{
		// This also catches the empty string of a failed extract, before the header is read from
		// the bytes.
		if (bytes.size() < MESH_HEADER_SIZE) return false;
		decode_mesh_header(reinterpret_cast<const uint8_t *>(bytes.data()), header);
		char error[64];
		// The header's offset and size become a pointer and a length just below, so the layout is
		// checked against the real byte count first.
		if (!check_mesh_layout(header, int64_t(bytes.size()), -1, error, sizeof(error))) return false;
		return decode_mesh_data(header, reinterpret_cast<const uint8_t *>(bytes.data()) + header->data_offset, header->data_size, contents, error,
			sizeof(error));
	}

	static constexpr const char *mesh_tag_source = R"({"group": "mesh", "subgroup": "tmap", "name": "test map", "map": "maps/test.json"})";
};

} // namespace

TEST_F(mesh_tagtool_test, the_description_reaches_the_cells_as_written)
{
	// A grid row per vertex row from the north edge; a hill; water; letters.
	std::string grid = "[";
	// Row r holds the single height 1000 - r and lands on y = 31 - r, so row 31 puts 969 at y = 0.
	// With one number to a row, the grid covers column 0 only.
	for (int r = 0; r < 32; ++r) grid += std::string(r ? "," : "") + "[" + std::to_string(1000 - r) + "]";
	grid += "]";
	// The numbers keep the effects apart: the base of 50 lies above the water at 20, and only the
	// bowl, 50 - 200 = -150 at its centre, reaches below it.
	const std::string map = std::string(R"({
		"submeshes": [1, 1], "landscape": "land", "team_count": 3, "flags": ["is_training_map"],
		"heights": {"base": 50, "grid": )") + grid + R"(, "shapes": [{"shape": "bowl", "center": [10, 10], "radius": 4, "depth": 200}]},
		"water": {"level": 20},
		"terrain": {"default": "d", "rows": ["sX"]},
		"palette": [{"type": "unit", "tag": "warr", "team": 1, "flags": ["may_be_traded"]}, {"type": "model", "tag": "none"}],
		"markers": [{"type": "unit", "position": [3.5, 4.25], "facing": 90, "flags": ["is_stone"], "minimum_difficulty": 2},
		            {"type": "model", "position": [8, 8, 77], "user_data": "0102ff"}]
	})";
	std::string messages;
	ASSERT_EQ(build(map, mesh_tag_source, &messages), 0) << messages;
	mesh_header header;
	mesh_data_contents contents;
	ASSERT_TRUE(decode(extract("mesh", "tmap"), &header, &contents)) << read_file("err.txt");

	EXPECT_EQ(header.submesh_width, 1);
	EXPECT_EQ(header.landscape_collection_tag, make_tag("land"));
	EXPECT_EQ(header.media_tag, NONE_TAG);
	EXPECT_EQ(header.team_count, 3);
	EXPECT_EQ(header.flags, _mesh_is_training_map_flag);
	// Cells are stored row after row from the south edge; 32 is the width of the one submesh.
	auto cell = [&contents](int x, int y) -> const mesh_cell & { return contents.cells[size_t(x + 32 * y)]; };
	EXPECT_EQ(cell(0, 31).height, 1000) << "the first grid row is the north edge";
	EXPECT_EQ(cell(0, 0).height, 1000 - 31);
	EXPECT_EQ(cell(5, 20).height, 50) << "vertices the grid leaves out keep the base";
	EXPECT_EQ(cell(10, 10).height, 50 - 200) << "the bowl's centre";
	EXPECT_EQ(cell(10, 10).media_height, 20);
	// Comparing with the whole mask demands that all its bits are set; a plain truth test would
	// pass on any one of them.
	EXPECT_EQ(cell(10, 10).flags & _mesh_cell_has_media_triangle_flags, _mesh_cell_has_media_triangle_flags);
	EXPECT_EQ(cell_terrain_type(&cell(10, 10), 0), _terrain_media_human_depth) << "170 below the water";
	EXPECT_EQ(cell(10, 10).first_object_index, NONE);
	EXPECT_EQ(cell_terrain_type(&cell(0, 31), 0), _terrain_snow) << "the first terrain row is the north edge";
	EXPECT_EQ(cell_terrain_type(&cell(1, 31), 1), _terrain_flying_impassable);
	EXPECT_EQ(cell_terrain_type(&cell(2, 31), 0), _terrain_desert) << "the default";
	EXPECT_EQ(cell(20, 20).normal, 0) << "flat ground: straight up";
	// Vertex (10, 13) is 3 cells from the centre of a bowl of radius 4, so the ground slopes
	// there.
	EXPECT_NE(cell(10, 13).normal, 0) << "the bowl's flank";
	// One word covers 2 x 2 cells, so 32 cells a side give 16 words a side.
	EXPECT_EQ(contents.lod.size(), 16u * 16u);
	EXPECT_FALSE(contents.media_coverage.empty());

	ASSERT_EQ(contents.palette.size(), 2u);
	EXPECT_EQ(contents.palette[0].type, _marker_monster);
	EXPECT_EQ(contents.palette[0].tag, make_tag("warr"));
	EXPECT_EQ(contents.palette[0].flags, _marker_palette_may_be_traded_flag);
	ASSERT_EQ(contents.markers.size(), 2u);
	const marker_data &unit = contents.markers[0];
	// Positions are written in cells and stored in 512ths of a cell: 3.5 becomes 1792 and 4.25
	// becomes 2176.
	EXPECT_EQ(unit.location.position.x, 3 * 512 + 256);
	EXPECT_EQ(unit.location.position.y, 4 * 512 + 128);
	// The source gives this marker no third number, so it takes the ground's height, the base of
	// 50. The second marker gives 77 and keeps it.
	EXPECT_EQ(unit.location.position.z, 50) << "on the surface";
	// A full circle is 65536 units, so 90 degrees is 16384.
	EXPECT_EQ(unit.location.yaw, 16384);
	EXPECT_EQ(unit.flags, _marker_is_stone_flag);
	EXPECT_EQ(unit.minimum_difficulty_level, 2);
	EXPECT_EQ(unit.data_index, NONE);
	EXPECT_EQ(contents.markers[1].location.position.z, 77);
	// The source writes user data as hex bytes, "0102ff". The first two read as one word whatever
	// the machine's byte order, and the third stays a byte of its own.
	EXPECT_EQ(get_marker_user_data_word(&contents.markers[1]), 0x0102) << "a model's first word is a number";
	EXPECT_EQ(contents.markers[1].user_data[2], 0xff);
}

TEST_F(mesh_tagtool_test, the_media_record_round_trips)
{
	// Some fields are left out on purpose, to show what the tool fills in: the projectile group
	// after the third becomes NONE_TAG, just like the one written as "none".
	const std::string tags = R"({"group": "medi", "subgroup": "wate", "name": "water", "collection_reference": "core",
		"projectile_groups": ["spl1", "none", "spl3"], "reflection_tint_fraction": 64, "reflection_tint_color": [1, 2, 3],
		"surface_effect_density": 900, "effects_per_cell": 3, "wobble_magnitude": [1, -2, 3]})";
	std::string messages;
	ASSERT_EQ(build("{}", tags, &messages), 0) << messages;
	const std::string bytes = extract("medi", "wate");
	// The copy below reads exactly this many bytes, so a wrong size has to end the test here.
	ASSERT_EQ(bytes.size(), size_t(MEDIA_DEFINITION_SIZE));
	media_definition media;
	memcpy(&media, bytes.data(), MEDIA_DEFINITION_SIZE);
	// The fields make sense only after the swap from the file's byte order. It works on the copy,
	// so `bytes` stays as extracted for the comparison at the end.
	byte_swap_data("media", &media, MEDIA_DEFINITION_SIZE, 1, media_definition_byte_swapping_data);
	EXPECT_EQ(media.collection_reference_tag, make_tag("core"));
	EXPECT_EQ(media.projectile_group_tags[1], NONE_TAG);
	EXPECT_EQ(media.projectile_group_tags[2], make_tag("spl3"));
	EXPECT_EQ(media.projectile_group_tags[3], NONE_TAG);
	EXPECT_EQ(media.effects_per_cell, 3);
	EXPECT_EQ(media.time_between_building_effects, 30) << "the default";
	EXPECT_EQ(media.wobble_magnitude.j, -2);
	EXPECT_EQ(media.surface_effect_local_projectile_group_tag, NONE_TAG);

	// The tool's source of the file builds the same file again.
	ASSERT_EQ(run("source plugin again.json", &messages), 0) << messages;
	EXPECT_NE(read_file("again.json").find("\"effects_per_cell\": 3"), std::string::npos) << read_file("again.json");
	ASSERT_EQ(run("build again.json plugin2", &messages), 0) << messages;
	// extract() reads the file named plugin, so the second build has to take over that name before
	// its tag can be compared with the first one's.
	fs::rename("plugin", "plugin_first");
	fs::rename("plugin2", "plugin");
	EXPECT_EQ(extract("medi", "wate"), bytes);
}

TEST_F(mesh_tagtool_test, sources_it_refuses)
{
	// `message` is a fragment that may stand anywhere in the tool's output, so a case passes only
	// if the build fails for the expected reason. In the palette case, marker 0 is accepted with
	// index 0; index 1 would be the unit's place in the whole palette, but there is only one unit
	// to count.
	struct
	{
		const char *map;
		const char *message;
	} cases[] = {
		{R"({"submeshes": [9, 1]})", "\"submeshes\" are 1 to 8 each"},
		{R"({"landscape": "land"})", "needs \"submeshes\""},
		{R"({"submeshes": [1, 1], "terrain": {"rows": ["gq"]}})", "unknown terrain letter 'q'"},
		{R"({"submeshes": [1, 1], "heights": {"shapes": [{"shape": "cone"}]}})", "unknown shape"},
		{R"({"submeshes": [1, 1], "markers": [{"type": "dragon", "position": [1, 1]}]})", "unknown marker type"},
		{R"({"submeshes": [1, 1], "markers": [{"type": "unit"}]})", "needs \"position\""},
		// A marker's index counts the palette's entries of its own type only.
		{R"({"submeshes": [1, 1], "palette": [{"type": "observer", "tag": "none"}, {"type": "unit", "tag": "swrd"}],
			"markers": [{"type": "unit", "palette_index": 0, "position": [1, 1]}, {"type": "unit", "palette_index": 1, "position": [2, 1]}]})",
			"marker 1: \"palette_index\" 1 names no \"unit\" palette entry (the palette has 1, counted from 0)"},
		{R"({"submeshes": [1, 1], "markers": [{"type": "observer", "position": [1, 1]}]})", "names no \"observer\" palette entry"},
		{R"({"submeshes": [1, 1], "flags": ["is_fancy"]})", "unknown flag"},
		{R"({"submeshes": [1, 1], "heights": {"grid": [[1, "high"]]}})", "grid heights are numbers"},
	};
	for (const auto &c : cases)
	{
		// Declared inside the loop, so that text from an earlier case cannot satisfy this one.
		std::string messages;
		EXPECT_NE(build(c.map, mesh_tag_source, &messages), 0) << c.map;
		EXPECT_NE(messages.find(c.message), std::string::npos) << c.map << "\n" << messages;
	}
	std::string messages;
	// The loop has left maps/test.json on disk, so this source names another file, one that was
	// never written, to reach the failure to read it.
	write_file("source.json", R"({"type": "plugin", "tags": [{"group": "mesh", "subgroup": "tmap", "name": "test map", "map": "maps/none.json"}]})");
	EXPECT_NE(run("build source.json plugin", &messages), 0);
	EXPECT_NE(messages.find("cannot read the map description"), std::string::npos) << messages;
}
