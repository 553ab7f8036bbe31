// The 'mesh' tag through the tag-file system: the demo map as the game loads
// it, the rebuild of a loaded map, damaged meshes, older headers and the
// stained colour map.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "../foundation/definitions_test_support.h"
#include "collections.h"
#include "connectors.h"
#include "definitions.h"
#include "game.h"
#include "game_version_access.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "mesh_media_coverage.h"
#include "mesh_private.h"
#include "services_renderer.h"
#include "services_shell.h"
#include "shading_tables.h"
#include "string_lists.h"
#include "world_math.h"

namespace {

// The demo map's own mesh tag, and the landscape that the small generated maps borrow so that
// their collection can be found.
constexpr tag demo_mesh_tag = make_tag("dskm");
constexpr tag demo_landscape_tag = make_tag("dskl");

class mesh_tag_test : public tag_system_test
{
protected:
	void SetUp() override
	{
		tag_system_test::SetUp();
		// A fatal failure in the base SetUp returns only from that function, so it has to be
		// checked here before going on.
		if (HasFatalFailure()) return;
		static bool once = false;
		// These set up the whole process, so they run for the first test only. What belongs to a
		// single map is set up again by start_map.
		if (!once)
		{
			initialize_world();
			preinitialize_definitions();
			initialize_shapes();
			initialize_string_definitions();
			initialize_definitions(get_media_definitions());
			initialize_connector_definitions(); // the demo map names its connector definition
			initialize_mesh();
			once = true;
		}
		const std::filesystem::path demo_tags = std::filesystem::path(VAEL_GAME_DIR) / "tags";
		ASSERT_TRUE(std::filesystem::exists(demo_tags / "small install")) << "the demo data are not built";
		// The tag files are opened from this copy, so it must be complete before
		// tag_files_initialize. Tags added by a test then stay out of the built demo data.
		std::filesystem::copy(demo_tags, folder / "tags", std::filesystem::copy_options::recursive);
		ASSERT_TRUE(tag_files_initialize());
		ASSERT_TRUE(tag_files_open(false, nullptr, 0, -1));
		reset_error_state();
		set_current_game_play_version(1800);
		start_map();
	}

	// The map is ended before the base class takes the tag system down.
	void TearDown() override
	{
		end_map();
		tag_system_test::TearDown();
	}

	// Shapes, strings and definitions have to be ready before a mesh is loaded, because loading
	// looks up the landscape, media and connectors the header names. Pairs with end_map; a test
	// that loads several maps calls both between loads.
	void start_map(void)
	{
		initialize_shapes_for_new_map();
		initialize_string_definitions_for_new_map();
		initialize_definitions_for_new_map(get_media_definitions());
		initialize_definitions_for_new_map(get_connector_definitions());
	}

	// The mesh goes first, while the shapes and definitions it refers to are still there:
	// disposing of it can still save the stained colour map, which uses the landscape's colours.
	// It may find no mesh, since some tests have already disposed of theirs or failed to load one.
	void end_map(void)
	{
		dispose_mesh_from_old_map();
		dispose_definitions_from_old_map(get_media_definitions());
		dispose_definitions_from_old_map(get_connector_definitions());
		dispose_string_definitions_from_old_map();
		dispose_shapes_from_old_map();
	}

	// A local 'mesh' tag of `version` holding `data`; its subgroup.
	tag add_mesh_tag(const std::vector<uint8_t> &data, int16_t version = MESH_VERSION_NUMBER)
	{
		// The counter runs on across tests and loads, giving "test mesh 0", "test mesh 1" and so
		// on, so no two added meshes share a name.
		static int counter = 0;
		const std::string name = "test mesh " + std::to_string(counter++);
		// Building the string from a range keeps zero bytes, of which a mesh has many.
		int32_t index = add_local_tag(make_tag("mesh"), name.c_str(), version, std::string(data.begin(), data.end()));
		return tag_file_get_header_subgroup(index);
	}

	// A small generated map on the demo landscape, as a tag would store it.
	static std::vector<uint8_t> generated_mesh_tag(mesh_header *header = nullptr)
	{
		mesh_header built;
		mesh_data_contents contents;
		new_mesh_contents(1, 1, &built, &contents);
		built.landscape_collection_tag = demo_landscape_tag;
		// Heights run from 0 to 96 and start again: cell 96 is 96 high and cell 97 is 0.
		for (size_t i = 0; i < contents.cells.size(); ++i) contents.cells[i].height = int16_t(i % 97);
		marker_data marker{};
		marker.type = _marker_scenery;
		marker.location.position = {1000, 2000, 30};
		marker.data_index = NONE;
		contents.markers.push_back(marker);
		marker_palette_entry entry{};
		entry.type = _marker_scenery;
		entry.tag = make_tag("tree");
		contents.palette.push_back(entry);
		// Finishing installs the mesh. The finished contents are copied back out before it is
		// disposed of, because the encoder needs them and the caller expects no mesh to be loaded
		// afterwards.
		EXPECT_TRUE(finish_mesh(&built, &contents));
		copy_installed_mesh_contents(&contents);
		dispose_mesh_from_old_map();
		std::vector<uint8_t> data;
		encode_mesh_tag(&built, &contents, &data);
		if (header) *header = built;
		return data;
	}
};

// A tag that is missing or cannot be read gives an empty result, which then fails the comparison
// with a rebuilt mesh.
std::vector<uint8_t> read_tag(tag group, tag subgroup)
{
	const int32_t index = tag_file_open(group, subgroup);
	if (index == NONE) return {};
	std::vector<uint8_t> bytes(size_t(tag_file_get_header_data_size(index)));
	if (!tag_file_read(index, 0, int32_t(bytes.size()), bytes.data())) return {};
	return bytes;
}

} // namespace

TEST_F(mesh_tag_test, the_demo_map_loads_and_rebuilds_byte_for_byte)
{
	ASSERT_TRUE(initialize_mesh_for_new_map(demo_mesh_tag)) << log_text();
	const mesh_header *header = get_mesh_header();
	ASSERT_NE(header, nullptr);
	EXPECT_EQ(get_mesh_width(), 64);
	EXPECT_EQ(get_mesh_height_in_cells(), 64);
	EXPECT_EQ(header->team_count, 2);
	EXPECT_NE(header->landscape_collection_index, NONE);
	EXPECT_NE(header->media_type, NONE);
	EXPECT_NE(get_mesh_media_definition(), nullptr);
	// Eight bitmaps at two per submesh make four submeshes, so submesh 3 below is the last.
	EXPECT_EQ(get_collection_bitmap_count(header->landscape_collection_index), 8) << "a colour and a shadow map per submesh";
	EXPECT_NE(get_submesh_color_map_base_address(3, false), nullptr);
	EXPECT_NE(get_color_map_blend_table(), nullptr);

	// The hill, the river and the ford.
	EXPECT_GT(get_max_cell_height(), 900);
	// Points are given in cells, with 256 added to step inside one.
	const world_point2d hill = {46 * WORLD_ONE, 46 * WORLD_ONE}, river = {28 * WORLD_ONE + 256, 12 * WORLD_ONE}, ford = {26 * WORLD_ONE + 256, 32 * WORLD_ONE + 256};
	EXPECT_GT(get_mesh_height(&hill, _mesh_height_ground), 900);
	EXPECT_TRUE(get_mesh_reflectivity(&river));
	EXPECT_EQ(get_mesh_height(&river, _mesh_height_surface), 40);
	EXPECT_LT(get_mesh_height(&river, _mesh_height_ground), -100);
	// Shifting a world coordinate right by TEXEL_WORLD_BITS gives the texture pixel under it.
	EXPECT_TRUE(mesh_texture_pixel_is_media(river.x >> TEXEL_WORLD_BITS, river.y >> TEXEL_WORLD_BITS));
	// The surface is at 40, so the ground here has to lie below 40 - 256 = -216, a stricter demand
	// than the -100 above.
	EXPECT_EQ(get_mesh_terrain_type(&river), _terrain_media_giant_depth) << "deeper than 256 below the surface";
	const int16_t ford_terrain = get_mesh_terrain_type(&ford);
	EXPECT_TRUE(ford_terrain == _terrain_media_dwarf_depth || ford_terrain == _terrain_media_human_depth) << ford_terrain;
	const world_point2d bank = {10 * WORLD_ONE, 32 * WORLD_ONE};
	EXPECT_FALSE(mesh_texture_pixel_is_media(bank.x >> TEXEL_WORLD_BITS, bank.y >> TEXEL_WORLD_BITS));
	EXPECT_EQ(get_mesh_terrain_type(&bank), _terrain_grass);

	// Two team starts, the gatehouse, the gate and three fence posts, five
	// units of each team, then five trees, three rocks, the hill's flag, the
	// fire pot, the camp fire's flame and smoke, and the sounds of the ford
	// and the camp fire.
	int32_t marker_count = 0, palette_count = 0;
	// The list adds up as 2 + 1 + 1 + 3 + 10 + 5 + 3 + 1 + 1 + 2 + 2 = 31. The order counts as
	// well: markers 0 and 1 are the team starts and marker 2 is the gatehouse.
	const marker_data *markers = get_mesh_markers(&marker_count);
	const marker_palette_entry *palette = get_mesh_marker_palette(&palette_count);
	ASSERT_EQ(marker_count, 31);
	ASSERT_EQ(palette_count, 17);
	EXPECT_EQ(markers[2].type, _marker_model);
	EXPECT_EQ(markers[2].location.pitch, THREE_QUARTER_CIRCLE) << "standing upright";
	int32_t connector_count = 0;
	get_mesh_connector_data(&connector_count);
	EXPECT_EQ(connector_count, 1);
	EXPECT_EQ(markers[0].type, _marker_team);
	// This indexes the whole palette with an index that counts within the type, which agrees only
	// while the team entries stand at the front of the palette.
	EXPECT_EQ(palette[markers[1].palette_index].team_index, 1);
	int32_t units_of_team[2] = {};
	for (int32_t index = 0; index < marker_count; ++index)
	{
		if (markers[index].type != _marker_monster) continue;
		// The palette index counts the unit entries only.
		const marker_palette_entry *entry = nullptr;
		for (int32_t p = 0, units = 0; p < palette_count && !entry; ++p)
		{
			// The counter moves only on unit entries, because the type is tested first. A palette
			// index of 1 therefore skips the first unit entry and stops at the second, however
			// many other entries lie between.
			if (palette[p].type == _marker_monster && units++ == markers[index].palette_index) entry = &palette[p];
		}
		ASSERT_NE(entry, nullptr);
		// Checked with ASSERT because the team is used next as an index into an array of two.
		ASSERT_TRUE(entry->team_index == 0 || entry->team_index == 1);
		++units_of_team[entry->team_index];
	}
	EXPECT_EQ(units_of_team[0], 5);
	EXPECT_EQ(units_of_team[1], 5);
	EXPECT_EQ(markers[0].location.position.z, get_mesh_height(&markers[0].location.position, _mesh_height_surface)) << "placed on the ground";

	// The loaded map, written back through the codec, is the tag.
	mesh_header stored = *header;
	std::vector<uint8_t> rebuilt;
	encode_mesh_tag(&stored, get_mesh_contents(), &rebuilt);
	// Byte equality covers the header and all parts of the data, so loading must keep whatever the
	// tag stores, and the codec must write it in the same layout.
	EXPECT_TRUE(rebuilt == read_tag(make_tag("mesh"), demo_mesh_tag)) << "rebuilt " << rebuilt.size() << " bytes";
}

TEST_F(mesh_tag_test, the_stained_colour_map_is_saved_at_map_end)
{
	ASSERT_TRUE(initialize_mesh_for_new_map(demo_mesh_tag)) << log_text();
	// Saving happens on disposal and depends on the folder being there. The first round runs
	// without it, the second with it.
	dispose_mesh_from_old_map();
	EXPECT_EQ(log_text().find("Stained colormap"), std::string::npos) << "no \"stained_maps\" folder, no file";
	std::filesystem::create_directory(folder / "stained_maps");
	end_map();
	start_map();
	ASSERT_TRUE(initialize_mesh_for_new_map(demo_mesh_tag)) << log_text();
	// Read before the mesh is disposed of, while its header and collection can still be reached.
	const int32_t colors = get_color_table(get_mesh_header()->landscape_collection_index)->color_count;
	dispose_mesh_from_old_map();
	std::vector<std::string> names = folder_names(folder / "stained_maps");
	ASSERT_EQ(names.size(), 1u);
	// Finding the prefix at position 0 means that the name starts with it.
	EXPECT_EQ(names[0].rfind("stained map- ", 0), 0u) << names[0];
	// Four bytes for each colour and one for each pixel: with 256 colours that is 54 + 1024 +
	// 262144 = 263222 bytes. The map is 64 cells wide, so a cell covers 8 pixels.
	EXPECT_EQ(std::filesystem::file_size(folder / "stained_maps" / names[0]), 54u + 4 * uintmax_t(colors) + 512 * 512) << "8-bit, 512 x 512";
	EXPECT_NE(log_text().find("Stained colormap saved to stained_maps/" + names[0]), std::string::npos);
}

TEST_F(mesh_tag_test, damaged_meshes_fail_with_the_part_named)
{
	mesh_header header;
	const std::vector<uint8_t> sound = generated_mesh_tag(&header);
	// The undamaged mesh must load first; otherwise the failures below would prove nothing about
	// the damage.
	ASSERT_TRUE(initialize_mesh_for_new_map(add_mesh_tag(sound))) << log_text();

	// Each case changes one big-endian header field, or in the coverage case the data itself.
	// Offsets stored in the header count from the end of the header, hence MESH_HEADER_SIZE in
	// that case. The amounts are small: the map has one marker, so a count of 2 already asks for
	// more than its bytes hold, and moving the cells to 100 bytes before the end of the block
	// leaves them too little room.
	struct
	{
		const char *what;
		std::function<void(std::vector<uint8_t> &)> damage;
		// The name that must appear in brackets in the log message. It tells which check refused
		// the mesh, so a case cannot pass because some other check failed.
		const char *part;
	} cases[] = {
		{"nine submeshes", [](std::vector<uint8_t> &d) { store_be16(&d[8], 9); }, "submesh counts"},
		{"a data block past the tag", [](std::vector<uint8_t> &d) { store_be32(&d[28], load_be32(&d[28]) + 1); }, "data block"},
		{"cells past the block", [](std::vector<uint8_t> &d) { store_be32(&d[12], load_be32(&d[28]) - 100); }, "cells"},
		{"too few cell bytes", [](std::vector<uint8_t> &d) { store_be32(&d[16], load_be32(&d[16]) - 12); }, "cells"},
		{"a negative marker count", [](std::vector<uint8_t> &d) { store_be32(&d[52], uint32_t(-1)); }, "markers"},
		{"more markers than their bytes", [](std::vector<uint8_t> &d) { store_be32(&d[52], 2); }, "markers"},
		{"palette offset outside", [](std::vector<uint8_t> &d) { store_be32(&d[40], 0x7fffff00); }, "marker palette"},
		{"odd coverage size", [](std::vector<uint8_t> &d) { store_be32(&d[196], load_be32(&d[196]) - 1); }, "media coverage"},
		{"coverage out of order",
			[](std::vector<uint8_t> &d) { store_be16(&d[MESH_HEADER_SIZE + load_be32(&d[192])], 300); }, "media coverage position out of order"},
		{"a level-of-detail size that fits no grid", [](std::vector<uint8_t> &d) { store_be32(&d[208], 2); }, "level of detail"},
		{"more connectors than bytes", [](std::vector<uint8_t> &d) { store_be32(&d[284], 1); }, "connectors"},
	};
	for (const auto &c : cases)
	{
		end_map();
		start_map();
		// Each case starts from a fresh copy, so damage does not add up.
		std::vector<uint8_t> damaged = sound;
		c.damage(damaged);
		// Clears the error left by the case before, so the pending error checked below belongs to
		// this load.
		reset_error_state();
		EXPECT_FALSE(initialize_mesh_for_new_map(add_mesh_tag(damaged))) << c.what;
		EXPECT_NE(log_text().find(std::string("is damaged (") + c.part + ")"), std::string::npos) << c.what;
		EXPECT_EQ(get_pending_error(), _error_data_corrupted) << c.what;
		// A refused mesh must not stay behind half loaded.
		EXPECT_FALSE(mesh_is_loaded()) << c.what;
	}

	// Spare cell bytes (here overlapping the palette, which follows them) are
	// only logged: the map loads.
	end_map();
	start_map();
	std::vector<uint8_t> roomy = sound;
	// The same field made 12 bytes smaller is refused above; made 12 larger it still covers all
	// the cells.
	store_be32(&roomy[16], load_be32(&roomy[16]) + 12);
	reset_error_state();
	EXPECT_TRUE(initialize_mesh_for_new_map(add_mesh_tag(roomy))) << log_text();
	EXPECT_NE(log_text().find("header->mesh_size == expected"), std::string::npos);
}

TEST_F(mesh_tag_test, older_headers_are_upgraded_and_the_oldest_refused)
{
	mesh_header header;
	std::vector<uint8_t> data = generated_mesh_tag(&header);
	// A version 5 header knows nothing of the later fields.
	store_be32(&data[80], 0x12345678); // particle system
	store_be32(&data[72], 0x12345678); // connectors
	store_be16(&data[88], 1), store_be16(&data[90], 2);
	store_be32(&data[492], 0x12345678); // hints
	data[300] = 'x';
	ASSERT_TRUE(initialize_mesh_for_new_map(add_mesh_tag(data, 5))) << log_text();
	const mesh_header *loaded = get_mesh_header();
	EXPECT_EQ(loaded->particle_system_tag, NONE_TAG);
	EXPECT_EQ(loaded->connector_tag, NONE_TAG);
	EXPECT_EQ(loaded->dark_fraction, 230);
	EXPECT_EQ(loaded->light_fraction, 25);
	EXPECT_EQ(loaded->transition_point, 62259);
	EXPECT_EQ(loaded->dark_color.blue, 3932);
	EXPECT_EQ(loaded->light_color.green, 41287);
	EXPECT_EQ(loaded->cutscene_names[0][0], 0);
	EXPECT_EQ(loaded->hints_string_list_tag, NONE_TAG);
	EXPECT_EQ(loaded->fog_color.red, 65535);
	EXPECT_EQ(loaded->fog_density, 0.0f);

	// Version 9 keeps its connectors' tag (added at 9) but gains the later fields.
	end_map();
	start_map();
	std::vector<uint8_t> nine = generated_mesh_tag();
	store_be32(&nine[72], NONE_TAG);
	store_be32(&nine[492], 0x12345678);
	ASSERT_TRUE(initialize_mesh_for_new_map(add_mesh_tag(nine, 9))) << log_text();
	EXPECT_EQ(get_mesh_header()->hints_string_list_tag, NONE_TAG);

	end_map();
	start_map();
	reset_error_state();
	// These are the same bytes that loaded as version 5, so the refusal comes from the version
	// number alone.
	EXPECT_FALSE(initialize_mesh_for_new_map(add_mesh_tag(data, 4)));
	EXPECT_NE(log_text().find("too old"), std::string::npos);
	// Left without values, as the answer for version 4 must not depend on what the header holds.
	mesh_header unconverted;
	EXPECT_FALSE(upgrade_mesh_header(&unconverted, 4));
}

namespace {

// Each entry is the player's number, a space and the name, in call order.
std::vector<std::string> overridden_names;

void capture_player_name(int16_t player, const char *name)
{
	overridden_names.push_back(std::to_string(player) + " " + name);
}

} // namespace

TEST_F(mesh_tag_test, a_local_game_takes_team_names_from_the_map)
{
	// The name procedure is the one service filled in; the rest stay null.
	shell_services services{};
	services.set_new_game_player_name = capture_player_name;
	register_shell_services(&services);
	if (!game)
	{
		ASSERT_TRUE(initialize_game_data());
	}
	std::vector<uint8_t> data = generated_mesh_tag();
	// Replaces the tag in the header field that names the list of team names.
	store_be32(&data[512], make_tag("dsks")); // two lines: the name and the description

	// The same mesh data is loaded for both game types, so the type alone decides whether names
	// are taken.
	for (int16_t type : {_game_type_networked, _game_type_local})
	{
		end_map();
		start_map();
		// Emptied before each load, so the names found belong to this game type.
		overridden_names.clear();
		game->type = type;
		ASSERT_TRUE(initialize_mesh_for_new_map(add_mesh_tag(data))) << log_text();
		if (type == _game_type_networked)
		{
			EXPECT_TRUE(overridden_names.empty()) << "only local games";
			continue;
		}
		// The line's index becomes the player's number. The leading "1 " is added by
		// capture_player_name and is not part of the 31 characters; "Two banks of a river, a ford
		// be" is exactly that long.
		EXPECT_EQ(overridden_names, (std::vector<std::string>{"0 Demo Skirmish", "1 Two banks of a river, a ford be"})) << "cut to 31 characters; no third line, no third name";
	}
}
