// Veteran lists arrive from the network host and from films: any bytes, of
// any size, imported on a started map (the demo skirmish) must leave a list
// of at most 400 records with terminated names, survive being exported and
// imported again unchanged, and serve the units, the cooperative owner, the
// end of the game and the post-game report without reading past anything.
//
//   input: options (1: bit 0 veterans allowed, bit 1 a version before the
//          loaded-tag rule, bit 2 the cooperative owner), then the list's
//          bytes as sent (any length)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "game.h"
#include "life_cycle.h"
#include "new_game.h"
#include "plugins.h"
#include "post_game_report.h"
#include "tag_files.h"
#include "unit_definitions.h"
#include "units_registration.h"
#include "veterans.h"

namespace {

std::string fuzzer_folder;

void clean_up(void)
{
	std::error_code ignored;
	std::filesystem::remove_all(fuzzer_folder, ignored);
}

std::vector<std::string> absolute_arguments;
std::vector<char *> argument_pointers;

// The fuzzer works in a copy of the game folder; the paths it was given are
// made absolute first, so corpus and crash files land where they were asked.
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
				argument = flag + (start / argument.substr(length)).string();
		}
		absolute_arguments.push_back(argument);
	}
	for (std::string &argument : absolute_arguments) argument_pointers.push_back(argument.data());
	argument_pointers.push_back(nullptr);
	*argv = argument_pointers.data();
}

bool start_map(void)
{
	char pattern[] = "/tmp/veterans_fuzzer_XXXXXX";
	if (!mkdtemp(pattern)) return false;
	fuzzer_folder = pattern;
	atexit(clean_up);
	std::error_code failed;
	for (const char *data : {"tags", "plugins"})
	{
		std::filesystem::copy(std::filesystem::path(VAEL_GAME_DIR) / data, fuzzer_folder + "/" + data,
			std::filesystem::copy_options::recursive, failed);
		if (failed) return false;
	}
	if (chdir(pattern) != 0) return false;
	register_units_with_world();
	initialize_vael();
	tag_files_update_available_plugins();

	const int32_t count = tag_file_entry_points_get(nullptr);
	if (count <= 0) return false;
	std::vector<entry_point_info> entry_points(static_cast<size_t>(count));
	tag_file_entry_points_get(entry_points.data());
	const entry_point_info *demo = nullptr;
	for (const entry_point_info &entry : entry_points)
	{
		if (strcasecmp(entry.name, "demo skirmish") == 0) demo = &entry;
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
	record.player_count = 2;
	record.local_player_index = 0;
	for (int16_t index = 0; index < record.player_count; ++index)
	{
		new_player_data &player = record.players[index];
		player.team_index = index;
		player.type = _player_type_human;
		player.unique_identifier = uint32_t(index + 1);
		player.team_captain_identifier = player.unique_identifier;
		player.agreed_to_play = 1;
		player.version = int16_t(CURRENT_GAME_VERSION);
		player.build_number = 402;
	}
	return initialize_vael_for_new_map(&record) != 0;
}

void check_list(void)
{
	int16_t count = 0;
	const monster_initializer *list = get_monster_initializers(&count);
	if (count < 0 || count > MAXIMUM_MONSTER_INITIALIZERS_PER_MAP) abort();
	for (int16_t index = 0; index < count; ++index)
	{
		if (!memchr(list[index].name, 0, sizeof(list[index].name))) abort();
	}
}

std::vector<uint8_t> exported(void)
{
	int32_t size = 0;
	export_monster_initializers(nullptr, &size);
	std::vector<uint8_t> bytes(static_cast<size_t>(size));
	export_monster_initializers(bytes.data(), &size);
	return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	make_paths_absolute(argc, argv);
	if (!start_map()) abort();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0) return 0;
	const uint8_t options = data[0];
	const uint8_t *list = data + 1;
	const int32_t list_size = int32_t(size - 1 > 64 * 1024 ? 64 * 1024 : size - 1);
	game->option_flags = (options & 1) ? (game->option_flags | _game_option_allow_veterans_flag) : (game->option_flags & ~uint32_t(_game_option_allow_veterans_flag));
	game_play_version = (options & 2) ? 1720 : 1800;

	const bool whole = list_size % MONSTER_INITIALIZER_SIZE == 0;
	if (import_monster_initializers(list, list_size) != whole) abort();
	check_list();

	// What goes out comes back the same (every record unused).
	const std::vector<uint8_t> first = exported();
	if (!import_monster_initializers(first.data(), int32_t(first.size()))) abort();
	if (exported() != first) abort();

	if (options & 4) adjust_monster_initializers_for_coop(get_new_game_data()->player_count, get_new_game_data()->players, COOPERATIVE_VETERANS_MAXIMUM);
	check_list();
	for (int16_t unit_type = 0; unit_type < MAXIMUM_UNIT_DEFINITIONS_PER_MAP; ++unit_type)
	{
		if (!get_unit_definition(unit_type)) continue;
		while (get_monster_initializer(unit_type)) {}
	}
	game->endgame_state = _endgame_successful_victory;
	encode_postgame_report();
	build_monster_initializers();
	check_list();
	return 0;
}
