// netgame_handlers: a script's view of a multiplayer game: a team's goal
// area, and conditions on the scoring type, the standings, the client's
// version, the time state and the numbers of teams and human players. The
// conditions change nothing in the game.
#include <algorithm>

#include "game.h"
#include "game_flags.h"
#include "new_game.h"
#include "players.h"
#include "statistics.h"

#include "map_action_handler_support.h"
#include "map_action_handlers.h"
#include "map_action_scheduler.h"

#include "lockstep.h"

namespace {

// Both the size of the array that receives 'type' and the limit given to the call that fills it;
// the two must stay equal.
constexpr int32_t MAXIMUM_SCORING_TYPES = 10;
constexpr int32_t MAXIMUM_GOAL_POINTS = 64;
// The lowest game_play_version at which the player count takes 'team' into account.
constexpr int32_t PLAYER_TEAM_VERSION = 1511;

// Each present comparison of `value` holds.
bool comparisons_hold(int16_t action_index, const char (&equal)[5], const char (&less)[5], const char (&greater)[5], int32_t value)
{
	// Filled in only when the parameter is present, so each test reads it after map_action_long
	// has returned true. An absent comparison passes; with "tc_>" 1 and "tc_<" 4, the values 2 and
	// 3 hold.
	int32_t limit;
	if (map_action_long(action_index, make_tag(equal), _parameter_integer, &limit) && value != limit) return false;
	if (map_action_long(action_index, make_tag(less), _parameter_integer, &limit) && !(value < limit)) return false;
	if (map_action_long(action_index, make_tag(greater), _parameter_integer, &limit) && !(value > limit)) return false;
	return true;
}

} // namespace

// Makes a goal only when there is a team and at least one point, and returns 0 either way, so it
// never reports success itself.
int32_t goal_action_proc(int16_t action_index)
{
	int32_t team;
	world_point2d points[MAXIMUM_GOAL_POINTS];
	const int32_t count = get_combined_map_action_parameter(action_index, make_tag("poly"), _parameter_world_point2d, points, MAXIMUM_GOAL_POINTS);
	if (map_action_long(action_index, make_tag("team"), _parameter_integer, &team) && count > 0) new_goal(int16_t(team), int16_t(count), points);
	return 0;
}

int32_t game_type_action_proc(int16_t action_index)
{
	int32_t types[MAXIMUM_SCORING_TYPES];
	const int32_t type_count = get_combined_map_action_parameter(action_index, make_tag("type"), _parameter_integer, types, MAXIMUM_SCORING_TYPES);
	bool success = type_count == 0 || std::find(types, types + type_count, int32_t(game->scoring)) != types + type_count;
	int32_t team;
	if (map_action_long(action_index, make_tag("team"), _parameter_integer, &team))
	{
		// Stays 0 without 'scor', so a leading team then needs a score of at least zero.
		int32_t minimum_score = 0;
		map_action_long(action_index, make_tag("scor"), _parameter_integer, &minimum_score);
		const bool ties = map_action_flag(action_index, make_tag("ties"));
		success = false;
		int16_t count = 0;
		const team_ranking_data *rankings = get_team_rankings(&count);
		for (int16_t n = 0; rankings && n < count; ++n)
		{
			// Only entries in place 0 count. If teams 1 and 2 share it and 'team' is 1, the second
			// leader fails the condition unless 'ties' is set, whichever of the two is listed
			// first.
			if (rankings[n].place != 0) continue;
			if (rankings[n].team_index == team)
			{
				if (rankings[n].score >= minimum_score) success = true;
			}
			else if (!ties)
			{
				success = false;
				break;
			}
		}
	}
	int32_t patch;
	// Both sides are cut to 16 unsigned bits, so a 'patc' of 65537 compares as 1.
	if (map_action_long(action_index, make_tag("patc"), _parameter_integer, &patch) && uint16_t(get_current_game_minor_version()) < uint16_t(patch))
		return 0;
	return success ? _map_action_proc_succeeded_flag : 0;
}

// Every condition present must hold, and with none the action succeeds. 'deth' and 'over' ask for
// different values of one state, so together they cannot hold.
int32_t netgame_time_action_proc(int16_t action_index)
{
	bool success = true;
	if (map_action_flag(action_index, make_tag("plan"))) success = success && game->time_state != 0;
	if (map_action_flag(action_index, make_tag("deth"))) success = success && game->time_state == 4;
	if (map_action_flag(action_index, make_tag("over"))) success = success && game->time_state == 5;
	int32_t seconds;
	// Holds once the time left has fallen to the limit: 'time' 60 needs time_remaining at 1800 or
	// less. The product is taken in 64 bits so that a large 'time' cannot overflow.
	if (map_action_long(action_index, make_tag("time"), _parameter_integer, &seconds) && int64_t(game->time_remaining) > int64_t(seconds) * 30) return 0;
	return success ? _map_action_proc_succeeded_flag : 0;
}

int32_t player_count_action_proc(int16_t action_index)
{
	if (!comparisons_hold(action_index, "tc_=", "tc_<", "tc_>", get_number_of_teams())) return 0;
	int32_t unused;
	// Asks only whether a player comparison exists; without one the team comparisons alone decide
	// and the players are not walked.
	const bool counts_players = map_action_long(action_index, make_tag("pc_="), _parameter_integer, &unused) ||
		map_action_long(action_index, make_tag("pc_<"), _parameter_integer, &unused) ||
		map_action_long(action_index, make_tag("pc_>"), _parameter_integer, &unused);
	if (!counts_players) return _map_action_proc_succeeded_flag;
	int32_t team = NONE;
	// Under an older play version 'team' is ignored and the humans of all teams are counted.
	const bool by_team = game_play_version >= PLAYER_TEAM_VERSION && map_action_long(action_index, make_tag("team"), _parameter_integer, &team);
	int32_t humans = 0;
	for (int16_t index = 0; index < get_number_of_players(); ++index)
	{
		const player_data *player = get_player_data(index);
		if (player && player->type == _player_type_human && (!by_team || player->team_index == team)) ++humans;
	}
	return comparisons_hold(action_index, "pc_=", "pc_<", "pc_>", humans) ? _map_action_proc_succeeded_flag : 0;
}
