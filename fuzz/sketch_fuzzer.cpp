// Fuzzes the overhead map's received sketch points: random senders, teams,
// counts and points. The shown points always match a model that takes at
// most 20 points a submission, keeps the newest 200, and takes nothing from
// a player outside the local team while the local player has one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game.h"
#include "new_game.h"
#include "overhead_map.h"
#include "players.h"
#include "shell_registration.h"

namespace
{

enum
{
	FUZZ_PLAYERS = 4
};

void start(void)
{
	register_shell_with_world();
	if (!initialize_game_data()) abort();
	initialize_players();
	new_player_data players[FUZZ_PLAYERS] = {};
	for (int16_t p = 0; p < FUZZ_PLAYERS; ++p)
	{
		players[p].team_index = NONE;
		players[p].unique_identifier = uint32_t(p + 1);
		players[p].team_captain_identifier = players[p].unique_identifier;
	}
	initialize_players_for_new_map(FUZZ_PLAYERS, players, 0);
	for (int16_t p = 0; p < FUZZ_PLAYERS; ++p)
		if (!get_player_data(p)) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool started = false;
	if (!started)
	{
		start();
		started = true;
	}
	if (size < FUZZ_PLAYERS + 1) return 0;
	// The teams: a byte each (values above 3 are no team), then the local team.
	for (int16_t p = 0; p < FUZZ_PLAYERS; ++p) get_player_data(p)->team_index = data[p] < 4 ? int16_t(data[p]) : int16_t(NONE);
	local_player_team_index = data[FUZZ_PLAYERS] < 4 ? int16_t(data[FUZZ_PLAYERS]) : int16_t(NONE);
	shell_erase_sketch_points(0);
	std::vector<overhead_map_sketch_point> model;
	size_t at = FUZZ_PLAYERS + 1;
	while (at + 2 <= size)
	{
		const int16_t sender = int16_t(int8_t(data[at]) % 6); // -5 to 5: some are no player
		const int16_t count = int16_t(int8_t(data[at + 1]));
		at += 2;
		const size_t available = (size - at) / 2;
		const int16_t given = int16_t(count > 0 && size_t(count) > available ? int16_t(available) : count);
		std::vector<uint8_t> points(data + at, data + at + 2 * size_t(given > 0 ? given : 0));
		at += points.size();
		shell_submit_sketch_points_to_overhead_map(sender, given, points.empty() ? nullptr : points.data());

		const player_data *player = sender >= 0 ? get_player_data(sender) : nullptr;
		const bool allowed = player && (local_player_team_index == NONE || (player->team_index != NONE && player->team_index == local_player_team_index));
		if (allowed && given > 0)
		{
			const int16_t taken = given > MAXIMUM_POINTS_PER_SUBMISSION ? int16_t(MAXIMUM_POINTS_PER_SUBMISSION) : given;
			for (int16_t i = 0; i < taken; ++i) model.push_back({points[2 * size_t(i)], points[2 * size_t(i) + 1]});
			if (model.size() > MAXIMUM_VISIBLE_SKETCH_POINTS) model.erase(model.begin(), model.end() - MAXIMUM_VISIBLE_SKETCH_POINTS);
		}
		const overhead_map_sketch_point *shown = nullptr;
		const int16_t shown_count = get_visible_sketch_points(&shown);
		if (shown_count < 0 || shown_count > MAXIMUM_VISIBLE_SKETCH_POINTS || size_t(shown_count) != model.size()) abort();
		for (size_t i = 0; i < model.size(); ++i)
			if (shown[i].x != model[i].x || shown[i].y != model[i].y) abort();
	}
	return 0;
}
