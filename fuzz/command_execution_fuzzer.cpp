// Commands arrive from peers and films: any commands, of any verb, player
// and payload, queued incoming and executed at their ticks on a started map
// (the demo skirmish, with its units and two players) must stay inside the
// commands and the units and never hang.
//
//   input: pregame (1), version (1), then commands: size (2), verb (1),
//          player (1), tick step (1), payload bytes (size - 8)
//
// The map is started once; the incoming ring is emptied for each input. The
// units, players and slots the commands change carry over from input to
// input, which lets the fuzzer build up states as a long game would.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "command_execution.h"
#include "command_stream.h"
#include "errors.h"
#include "game.h"
#include "life_cycle.h"
#include "new_game.h"
#include "players.h"
#include "plugins.h"
#include "tag_files.h"
#include "units_registration.h"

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
			{
				argument = flag + (start / argument.substr(length)).string();
			}
		}
		absolute_arguments.push_back(argument);
	}
	for (std::string &argument : absolute_arguments) argument_pointers.push_back(argument.data());
	argument_pointers.push_back(nullptr);
	*argv = argument_pointers.data();
}

bool find_demo_map(tag *mesh_tag, int16_t *plugin_index)
{
	const int32_t count = tag_file_entry_points_get(nullptr);
	if (count <= 0) return false;
	std::vector<entry_point_info> entry_points(static_cast<size_t>(count));
	tag_file_entry_points_get(entry_points.data());
	for (const entry_point_info &entry : entry_points)
	{
		if (strcasecmp(entry.name, "demo skirmish") == 0)
		{
			*mesh_tag = entry.subgroup_tag;
			*plugin_index = entry.plugin_index;
			return true;
		}
	}
	return false;
}

// The demo skirmish with two players on two teams, the first this machine's.
bool start_map(void)
{
	char pattern[] = "/tmp/command_execution_fuzzer_XXXXXX";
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

	tag mesh_tag = NONE_TAG;
	int16_t plugin_index = NONE;
	if (!find_demo_map(&mesh_tag, &plugin_index)) return false;
	static new_game_data record;
	get_default_new_game_data(&record, _game_type_local, mesh_tag);
	if (plugin_index != NONE)
	{
		record.parameters.plugin_count = 1;
		tag_file_plugins_encode(&plugin_index, 1, record.parameters.plugin_data);
	}
	record.parameters.option_flags |= _game_option_allow_alliances_flag | _game_option_allow_unit_trading_flag;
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

struct script
{
	const uint8_t *data;
	size_t size;
	size_t position;
	bool done() const { return position >= size; }
	uint8_t u8() { return position < size ? data[position++] : 0; }
	uint16_t u16() { return uint16_t((u8() << 8) | u8()); }
};

const int16_t versions[] = {1300, 1301, 1600, 1601, 1700, 1701, 1716, 1800};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	make_paths_absolute(argc, argv);
	if (!start_map()) abort();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	script in = {data, size, 0};
	dispose_commands_from_old_map();
	initialize_commands_for_new_map();
	game->flags &= ~uint32_t(_game_is_out_of_sync_flag);
	game->time_state = (in.u8() & 1) ? _game_time_pregame : _game_time_no_countdown;
	game_play_version = versions[in.u8() % (sizeof(versions) / sizeof(versions[0]))];

	int32_t time = game->game_time;
	const int32_t first = time;
	while (!in.done())
	{
		// The command as the network delivers it: header in machine order,
		// payload big-endian; its bytes are all the fuzzer's.
		command_buffer command;
		const uint16_t claimed = in.u16();
		const size_t length = claimed < COMMAND_HEADER_SIZE ? COMMAND_HEADER_SIZE : claimed > MAXIMUM_COMMAND_SIZE ? MAXIMUM_COMMAND_SIZE : claimed;
		command.header.size = int16_t(claimed);
		command.header.verb = int8_t(in.u8() % 24); // a few beyond the verbs
		const uint8_t player = in.u8() % 5;
		command.header.player_index = int8_t(player == 4 ? NONE : player); // the two players, two beyond, none
		time += in.u8() % 3;
		command.header.time = time;
		for (size_t index = COMMAND_HEADER_SIZE; index < length; ++index) command.bytes[index] = in.u8();
		// A short input leaves the tail zero, as a command always has every byte.
		if (!queue_incoming_command(&command.header)) break;
	}
	for (int32_t tick = first; tick <= time; ++tick) execute_monster_commands(tick);
	game->game_time = time + 1;
	return 0;
}
