// pregame_start: the start rules and the begun game's record.
#include "pregame_start.h"

#include <cstring>

#include "cseries.h"
#include "net_game.h"
#include "players.h"
#include "pregame_players.h"

namespace
{

// One team while players_form_order_game tallies the list. The players without a team share the
// group whose captain is NO_TEAM_CAPTAIN.
struct player_group
{
	uint32_t captain;
	int16_t members;
	// Taken from the group's first listed member. One later member with another order clears
	// same_order for good.
	int16_t order;
	bool same_order;
};

// Fields not set here stay zero. Both ids are all ones, since no network or metaserver player
// stands behind the record.
new_player_data computer_player(const char *name, int16_t team, rgb_color primary, rgb_color secondary)
{
	new_player_data player = {};
	player.team_index = team;
	player.type = _player_type_computer;
	player.team_captain_identifier = NO_TEAM_CAPTAIN;
	player.unique_identifier = 0xFFFFFFFFu;
	player.metaserver_player_id = 0xFFFFFFFFu;
	strlcpy(player.appearance.name, name, sizeof(player.appearance.name));
	player.appearance.primary_color = primary;
	player.appearance.secondary_color = secondary;
	return player;
}

} // namespace

// Six players with captains 1, 1, 1, 4, 4, 4 and orders 7, 7, 7, 2, 2, 2 form an order game. If
// one of them had order 0 or no team, the result would be false.
bool players_form_order_game(const new_player_data *players, int16_t count)
{
	// Groups by captain in list order; the players without a team form one.
	player_group groups[MAXIMUM_NUMBER_OF_NETWORK_PLAYERS] = {};
	int16_t group_count = 0;
	for (int16_t index = 0; index < count && index < MAXIMUM_NUMBER_OF_NETWORK_PLAYERS; ++index)
	{
		const new_player_data &player = players[index];
		player_group *group = nullptr;
		for (int16_t g = 0; g < group_count; ++g)
			if (groups[g].captain == player.team_captain_identifier) group = &groups[g];
		if (!group)
		{
			// A player opens at most one group, and the loop stops at the array's size, so this
			// index stays in range.
			group = &groups[group_count++];
			*group = {player.team_captain_identifier, 0, player.order, true};
		}
		else if (player.order != group->order) group->same_order = false;
		++group->members;
	}
	if (group_count < 2) return false;
	for (int16_t g = 0; g < group_count; ++g)
	{
		const player_group &group = groups[g];
		// The group without a team fails here whatever its size, so a single unattached player
		// rules out an order game.
		const bool order_team = group.captain != NO_TEAM_CAPTAIN && group.order != 0 && group.same_order;
		if (!order_team || group.members < MINIMUM_NUMBER_OF_PLAYERS_PER_ORDER) return false;
	}
	return true;
}

// Versions 2180, 2171 and 2100 give 2151, because 2100 is raised before it is compared. An empty
// list gives the current version.
int16_t lowest_player_version(const new_player_data *players, int16_t count)
{
	int16_t lowest = int16_t(CURRENT_GAME_VERSION);
	for (int16_t index = 0; index < count; ++index)
	{
		const int16_t version = players[index].version < LOWEST_NETWORK_GAME_VERSION ? int16_t(LOWEST_NETWORK_GAME_VERSION) : players[index].version;
		if (version < lowest) lowest = version;
	}
	return lowest;
}

void apply_lowest_player_version(new_game_parameter_data *parameters, int16_t lowest_version)
{
	// Both flags are cleared first, so a flag set for an earlier list of players does not outlive
	// it.
	parameters->option_flags &= ~uint32_t(_game_option_version_151_flag | _game_option_version_modifier_flag);
	parameters->version = CURRENT_GAME_VERSION;
	if (lowest_version == LOWEST_NETWORK_GAME_VERSION)
	{
		parameters->option_flags |= _game_option_version_151_flag;
		parameters->version = LOWEST_NETWORK_GAME_VERSION;
	}
	else if (lowest_version >= 2160 && lowest_version <= 2179)
	{
		// Versions from 2160 to 2179 are taken as they are, and 2171 also sets the modifier flag.
		// Values outside this range other than 2151 keep the current version set above.
		parameters->version = lowest_version;
		if (lowest_version == 2171) parameters->option_flags |= _game_option_version_modifier_flag;
	}
}

bool cooperative_game_keeps_continuation(uint32_t option_flags, int16_t lowest_version, bool veterans_packet_built)
{
	const uint32_t both = _game_option_allow_veterans_flag | _game_option_continuation_flag;
	return lowest_version >= 2170 && (option_flags & both) == both && veterans_packet_built;
}

int32_t scoring_seconds_for_game(int32_t time_limit, int32_t pregame_time_limit)
{
	if (time_limit == -1) return -1;
	// The limits count thirtieths of a second: 18000 and 900 make 18900, which is 630 seconds. The
	// sum is taken in 64 bits so that two large limits cannot overflow.
	return int32_t((int64_t(time_limit) + pregame_time_limit) / 30);
}

const char *press_ready_button(new_player_data *player, bool showing_unready, bool left_shift, bool persistent_ready_preference)
{
	// Taking readiness back leaves persistent_ready as it was and shows no line.
	if (showing_unready)
	{
		player->agreed_to_play = 0;
		return nullptr;
	}
	player->agreed_to_play = 1;
	// Shift inverts what the preference makes of a press.
	const bool persistent = left_shift != persistent_ready_preference;
	player->persistent_ready = persistent ? 1 : 0;
	// Only a shifted press is reported, as it departs from the player's preference.
	if (!left_shift) return nullptr;
	return persistent ? "Ready Status is Persistent." : "Ready Status is |iNot|p Persistent.";
}

// Works on copies of the parameters and players. The local index is found after sorting, and the
// computer players are added behind the humans, so that index stays right.
void build_begun_game_record(new_game_data *data, const new_game_parameter_data *parameters, const new_player_data *players, int16_t count,
	uint32_t local_id)
{
	data->parameters = *parameters;
	const bool cooperative = (parameters->option_flags & _game_option_cooperative_flag) != 0;
	// Stays 0, the host's network id, when no listed player is on a team.
	uint16_t captain = 0;
	if (cooperative)
	{
		if (parameters->option_flags & _game_option_allow_multiplayer_teams_flag)
			for (int16_t index = 0; index < count; ++index)
				if (players[index].team_captain_identifier != NO_TEAM_CAPTAIN)
				{
					data->parameters.option_flags |= _game_option_team_captain_chosen_flag;
					// The loop runs to the end, so with several teams the last listed player on
					// one decides the captain.
					captain = uint16_t(players[index].team_captain_identifier);
				}
		data->parameters.maximum_teams = -1;
		data->parameters.time_limit = 0;
	}
	new_player_data sorted[MAXIMUM_NUMBER_OF_NETWORK_PLAYERS];
	const int16_t listed = count < MAXIMUM_NUMBER_OF_NETWORK_PLAYERS ? count : int16_t(MAXIMUM_NUMBER_OF_NETWORK_PLAYERS);
	memcpy(sorted, players, sizeof(new_player_data) * size_t(listed));
	sort_new_player_data(sorted, listed, true);
	data->player_count = listed;
	// Remains -1 when no listed player has local_id.
	data->local_player_index = -1;
	for (int16_t index = 0; index < listed; ++index)
	{
		new_player_data player = sorted[index];
		// In a co-operative game the humans share team 0, against 1 and 2 for the computer
		// players; otherwise -1 leaves the team unassigned here.
		player.team_index = cooperative ? 0 : -1;
		if (cooperative) player.team_captain_identifier = captain;
		player.type = _player_type_human;
		data->players[index] = player;
		if (player.unique_identifier == local_id) data->local_player_index = index;
	}
	if (cooperative)
	{
		data->parameters.option_flags |= _game_option_allow_veterans_flag;
		// Each computer player is added only while there is room, so a full list of humans goes
		// without them.
		if (data->player_count < MAXIMUM_NUMBER_OF_NETWORK_PLAYERS)
			data->players[data->player_count++] = computer_player("Dark", 1, {0, 0, 0xFFFF, 0}, {0, 0xFFFF, 0xFFFF, 0});
		if (data->player_count < MAXIMUM_NUMBER_OF_NETWORK_PLAYERS)
			data->players[data->player_count++] = computer_player("Neutral", 2, {0x4000, 0, 0, 0}, {0x4000, 0, 0, 0});
	}
	// Either sign of version 2151, the number or the flag, brings the other with it, so the
	// finished record cannot disagree with itself.
	if (data->parameters.version == LOWEST_NETWORK_GAME_VERSION || (data->parameters.option_flags & _game_option_version_151_flag))
	{
		data->parameters.version = LOWEST_NETWORK_GAME_VERSION;
		data->parameters.option_flags |= _game_option_version_151_flag;
	}
}
