// The demo skirmish's scenery in the runner: the copse, the rocks by the
// ford (the one for harder games left out), the fence posts the rope runs
// between, and the hill's flag, which the skirmish's scoring keeps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "connectors.h"
#include "game_flags.h"
#include "headless_runner.h"
#include "markers.h"
#include "mesh.h"
#include "objects.h"
#include "scenery.h"

namespace {

struct observations
{
	int32_t trees = 0, rocks = 0, posts = 0, flags = 0, rocks_marked = 0;
	bool hard_rock_placed = true;
	bool connector_linked = false;
};

void look(int32_t game_time, void *user)
{
	if (game_time != 1) return;
	auto *seen = static_cast<observations *>(user);
	scan_markers_state state;
	new_scan_markers_state(&state, _marker_scenery, NONE, NONE);
	while (const marker_data *marker = scan_markers(&state))
	{
		const marker_palette_entry *entry = get_marker_palette_entry(_marker_scenery, marker->palette_index);
		const object_data *object = marker->data_index == NONE ? nullptr : get_object_data(marker->data_index);
		if (!entry) continue;
		if (entry->tag == make_tag("tree") && object) ++seen->trees;
		if (entry->tag == make_tag("post") && object) ++seen->posts;
		if (entry->tag == make_tag("flag") && object && object->owner == _object_is_flag) ++seen->flags;
		if (entry->tag == make_tag("rock"))
		{
			if (marker->minimum_difficulty_level > 2) seen->hard_rock_placed = object != nullptr;
			else if (object)
			{
				++seen->rocks;
				const int32_t x = object->location.position.x >> WORLD_FRACTIONAL_BITS, y = object->location.position.y >> WORLD_FRACTIONAL_BITS;
				if ((get_mesh_cell(x, y)->flags & MESH_CELL_TERRAIN_BYTE_MASK) == SCENERY_IMPASSABLE_TERRAIN_BYTE) ++seen->rocks_marked;
			}
		}
	}
	const connector_data *connector = get_connector_data(0);
	seen->connector_linked = connector && connector->connector_count == 3;
}

} // namespace

TEST(demo_scenery, the_copse_the_rocks_the_posts_and_the_hill_flag_stand)
{
	std::string pattern = (std::filesystem::temp_directory_path() / "vael_demo_scenery_XXXXXX").string();
	ASSERT_NE(mkdtemp(pattern.data()), nullptr);
	const std::filesystem::path folder = pattern;
	for (const char *data : {"tags", "plugins"})
		std::filesystem::copy(std::filesystem::path(VAEL_GAME_DIR) / data, folder / data, std::filesystem::copy_options::recursive);

	observations seen;
	headless_options options;
	options.game_folder = folder.string();
	options.map = "demo skirmish";
	options.ticks = 2;
	options.after_ticks = look;
	options.after_ticks_user = &seen;
	char *text = nullptr;
	size_t size = 0;
	FILE *output = open_memstream(&text, &size);
	const int status = run_headless(options, output, stderr);
	fclose(output);
	free(text);
	std::filesystem::current_path(std::filesystem::temp_directory_path()); // the runner worked in the folder
	std::filesystem::remove_all(folder);
	ASSERT_EQ(status, 0);
	EXPECT_EQ(seen.trees, 5);
	EXPECT_EQ(seen.rocks, 2);
	EXPECT_EQ(seen.rocks_marked, 2);
	EXPECT_FALSE(seen.hard_rock_placed) << "a rock for major damage and up";
	EXPECT_EQ(seen.posts, 3);
	EXPECT_TRUE(seen.connector_linked) << "the rope runs between the posts";
	EXPECT_EQ(seen.flags, 1);
}
