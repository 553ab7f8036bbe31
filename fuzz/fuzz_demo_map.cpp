// The demo skirmish started for a fuzzer, in a copy of the game folder.
#include "fuzz_demo_map.h"

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "game.h"
#include "life_cycle.h"
#include "new_game.h"
#include "plugins.h"
#include "tag_files.h"
#include "mapactions_registration.h"
#include "units_registration.h"

// The folder is entered before the game data is copied, so a relative game path would be looked up
// inside the new folder. Units and map actions are registered before the world is initialized, and
// the plugins are listed before the entry points are asked for.
bool fuzz_start_demo_skirmish(const char *name, const char *game, uint32_t option_flags)
{
	if (fuzz_enter_folder(name).empty() || !fuzz_copy_game_data(game)) return false;
	register_units_with_world();
	register_map_actions_with_world();
	initialize_vael();
	tag_files_update_available_plugins();

	// The first call, given null, only yields the count; the second fills a vector of that size.
	const int32_t count = tag_file_entry_points_get(nullptr);
	if (count <= 0) return false;
	std::vector<entry_point_info> entry_points(static_cast<size_t>(count));
	tag_file_entry_points_get(entry_points.data());
	const entry_point_info *demo = nullptr;
	for (const entry_point_info &entry : entry_points)
	{
		if (strcasecmp(entry.name, "demo skirmish") == 0)
		{
			// Points into entry_points, which must not be resized while demo is in use.
			demo = &entry;
			break;
		}
	}
	if (!demo) return false;

	static new_game_data record;
	get_default_new_game_data(&record, _game_type_local, demo->subgroup_tag);
	if (demo->plugin_index != NONE)
	{
		const int16_t plugin_index = demo->plugin_index;
		record.parameters.plugin_count = 1;
		tag_file_plugins_encode(&plugin_index, 1, record.parameters.plugin_data);
	}
	// Added to the default options, which stay set.
	record.parameters.option_flags |= option_flags;
	new_game_add_two_local_players(&record);
	return initialize_vael_for_new_map(&record) != 0;
}
