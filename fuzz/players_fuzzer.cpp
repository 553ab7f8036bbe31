// Fuzzes the player set-up on arbitrary player lists: a game description is
// outside input (it comes from the network host or a film). Each input is a
// game's options and a map's team slots followed by stored player records;
// the list is sorted (both ways), its colours arbitrated, and the players and
// teams of a map are built from it, with prohibited teams from the input.
//
//   input: count (1), local index (1), type (1), scoring (1), options (4),
//          maximum teams (2), team seed (2), random seed (4), version (2),
//          team slots (1), prohibited list (4), then 124-byte player records
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errors.h"
#include "fuzz_support.h"
#include "game.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "new_game.h"
#include "players.h"
#include "services_map_actions.h"
#include "world_math.h"

namespace {

constexpr size_t HEAD_SIZE = 23;

int32_t prohibited_parameter[4];

void visit_prohibited_teams(tag, map_action_integer_parameter_proc visit, void *user)
{
	visit(prohibited_parameter, 4, user);
}

bool set_up(void)
{
	// The log goes to the working directory: a folder of the fuzzer's own.
	if (!fuzz_start_foundation("players_fuzzer")) return false;
	initialize_world();
	if (!build_precalculated_normal_table() || !initialize_game_data()) return false;
	initialize_players();
	map_action_services actions = {};
	actions.visit_map_action_integer_parameters = visit_prohibited_teams;
	register_map_action_services(&actions);
	return true;
}

bool install_map(int16_t team_slots)
{
	mesh_header header;
	mesh_data_contents contents;
	new_mesh_contents(1, 1, &header, &contents);
	for (int16_t team = 0; team < team_slots; ++team)
	{
		marker_palette_entry entry = {};
		entry.type = _marker_monster;
		entry.team_index = int16_t(team * 3 % 20); // gaps, and slots beyond 16
		entry.tag_index = NONE;
		contents.palette.push_back(entry);
	}
	return finish_mesh(&header, &contents);
}

} // namespace

FUZZ_INITIALIZE_WITH_ABSOLUTE_PATHS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = set_up();
	if (!ready || size < HEAD_SIZE) return 0;
	std::vector<new_player_data> players;
	for (size_t offset = HEAD_SIZE; offset + NEW_PLAYER_DATA_SIZE <= size && players.size() < MAXIMUM_PLAYERS_PER_MAP; offset += NEW_PLAYER_DATA_SIZE)
	{
		new_player_data player;
		decode_new_player_data(data + offset, &player);
		players.push_back(player);
	}
	const int16_t count = int16_t(players.size());

	std::vector<new_player_data> sorted = players;
	sort_new_player_data(sorted.data(), count, false);
	sorted = players;
	sort_new_player_data(sorted.data(), count, true);
	std::vector<new_player_data> colored = players;
	arbitrate_player_appearances(colored.data(), count);

	game->type = int16_t(data[2] % NUMBER_OF_GAME_TYPES);
	game->scoring = int16_t(data[3] % 16);
	game->option_flags = load_be32(data + 4);
	game->maximum_teams = int16_t(load_be16(data + 8));
	game->initial_team_random_seed = load_be16(data + 10);
	set_random_seed(load_be32(data + 12));
	game_play_version = int16_t(1300 + load_be16(data + 16) % 501);
	for (int i = 0; i < 4; ++i) prohibited_parameter[i] = int8_t(data[19 + i]);
	prohibited_parameter[0] = game->scoring;
	if (count > 0 && install_map(int16_t(data[18] % 24)))
	{
		const int16_t local = int16_t(int8_t(data[1]));
		initialize_players_for_new_map(count, players.data(), local);
		for (int16_t team = 0; team < get_number_of_teams(); ++team)
		{
			ally_with_team(team, int16_t((team + 1) % get_number_of_teams()), true);
		}
		teams_are_allied(0, 1);
		break_all_alliances();
		dispose_players_from_old_map();
		dispose_mesh_from_old_map();
	}
	reset_error_state();
	return 0;
}
