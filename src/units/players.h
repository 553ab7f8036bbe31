// players: the players and teams of a map, and who is allied with whom.
//
// Owns the data arrays "player" (16, index = player index) and "team" (16,
// index = team index), the directed 16 x 16 alliance matrix and the local
// player's place in them. At every map start initialize_players_for_new_map
// turns the game's player list (new_player_data, new_game.h) into players
// and teams: observers move to the end and get no team, prohibited teams
// ('prta' map actions) get no player, players without a team are formed
// into balanced teams (vael_random), every team gets a captain and a team
// slot, and teammates get distinguishable colours. The player list sort and
// the colour arbitration also serve the network lobby.
//
// Lifetimes: the arrays are declared once (initialize_players) and filled
// for one map; dispose_players_from_old_map empties them, and
// ressurect_players_from_old_map keeps them for the next map of a continued
// game. local_player_index, local_player_team_index,
// local_player_is_team_captain, actual_number_of_teams and the alliance
// matrix live for the map. Everything here except the local-player fields
// (which differ between machines by design) is lock step and in the digest.
//
// Invariants while a map is loaded: the first `get_number_of_players()`
// player slots are the game's players in list order (observers last); a
// team's captain_player_index names one of its players; teams_are_allied is
// reflexive and otherwise reads the matrix as stored (a may be allied with b
// while b is not allied with a).
//
// "No persistent formations" is a player flag (_player_no_persistent_formations_flag):
// the shell sets it in its own player record from the local preference
// before the game starts, so every machine sees it and treats that player's
// units alike.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "new_game.h"

struct monster_data;
struct world_digest;

enum
{
	MAXIMUM_TEAMS_PER_MAP = 16,
	NUMBER_OF_REPLACEMENT_COLORS = 20,
	// Two primary colours clash when each component differs by at most this.
	MAXIMUM_CLASHING_COLOR_DIFFERENCE = 16127
};

// Player flags (new_player_data.flags, player_data.flags).
enum : int16_t
{
	_player_uses_appearance_colors_bit = 0,
	_player_is_from_orvane_bit = 1,
	_player_has_been_dropped_bit = 2,
	_player_has_been_sorted_bit = 3,
	_player_network_reserved_bit = 4, // set by the network layer
	_player_has_invalid_captain_bit = 5,
	_player_is_observer_bit = 6,
	// The player's own machine asked for no persistent formations; every
	// machine leaves that player's units out of formations alike.
	_player_no_persistent_formations_bit = 7
};

enum : uint16_t
{
	_player_uses_appearance_colors_flag = 1 << _player_uses_appearance_colors_bit,
	_player_is_from_orvane_flag = 1 << _player_is_from_orvane_bit,
	_player_has_been_dropped_flag = 1 << _player_has_been_dropped_bit,
	_player_has_been_sorted_flag = 1 << _player_has_been_sorted_bit,
	_player_network_reserved_flag = 1 << _player_network_reserved_bit,
	_player_has_invalid_captain_flag = 1 << _player_has_invalid_captain_bit,
	_player_is_observer_flag = 1 << _player_is_observer_bit,
	_player_no_persistent_formations_flag = 1 << _player_no_persistent_formations_bit
};

// Team flags (team_data.flags).
enum : int16_t
{
	_team_has_been_eliminated_bit = 0,
	_team_is_about_to_win_bit = 1,
	_team_has_already_traded_units_bit = 2
};

enum : uint16_t
{
	_team_has_been_eliminated_flag = 1 << _team_has_been_eliminated_bit,
	_team_is_about_to_win_flag = 1 << _team_is_about_to_win_bit,
	_team_has_already_traded_units_flag = 1 << _team_has_already_traded_units_bit
};

// One player of the map (data array "player").
struct player_data
{
	int16_t identifier; // datum identifier
	uint16_t flags; // _player_..._flag
	int16_t team_index; // NONE for none
	int16_t original_team_index; // the team at the start of the map
	int16_t type; // _player_type_human, _player_type_computer
	int16_t unused; // the record's padding, named
	uint32_t unique_identifier; // the player's identifier within the game
	int32_t game_time_at_drop;
	player_appearance_data appearance; // observers have none (zeroed)
};

// One team of the map (data array "team").
struct team_data
{
	int16_t identifier; // datum identifier
	uint16_t flags; // _team_..._flag
	int32_t game_time_at_elimination; // NONE until eliminated
	int32_t game_time_of_possession;
	int32_t game_time_at_last_capture; // NONE none
	int32_t game_time_at_last_score;
	int32_t game_time_at_maximum_flags_owned;
	int32_t last_game_time_at_maximum_flags_owned;
	uint32_t numbered_flags_captured_flags; // bit n: numbered flag n captured
	int16_t number_of_numbered_flags_captured;
	int16_t number_of_flags_owned;
	int16_t maximum_number_of_flags_owned;
	uint8_t number_of_players;
	uint8_t original_number_of_players;
	int16_t score;
	int16_t captain_player_index; // NONE none
};

// The local player's place (NONE for none, as in a demo), set at map start.
extern int16_t local_player_index;
extern int16_t local_player_team_index;
extern bool local_player_is_team_captain;
// Teams with at least one player at the start of the map.
extern int16_t actual_number_of_teams;

extern const rgb_color replacement_colors[NUMBER_OF_REPLACEMENT_COLORS];

// ---------------------------------------------------------------- life cycle

void initialize_players(void);
// Builds the map's players and teams from the game's list; `new_players` is
// rearranged and changed in place (observers last, captains, colours).
void initialize_players_for_new_map(int16_t player_count, new_player_data *new_players, int16_t new_local_player_index);
void dispose_players_from_old_map(void);
void ressurect_players_from_old_map(void);

// ---------------------------------------------------------------- players and teams

int16_t get_number_of_players(void);
int16_t get_number_of_teams(void);
// The record of a slot in use, or none.
player_data *get_player_data(int16_t player_index);
team_data *get_team_data(int16_t team_index);
void delete_player(int16_t player_index);
// The first player with that identifier, or NONE.
int16_t player_identifier_to_player_index(uint32_t unique_identifier);
// The first time for a team: marks it and queues the announcer's "about to win".
void team_is_about_to_win(int16_t team_index);
// Whether the local player captains a team that had more than one player.
bool local_player_is_captain_of_shared_team(void);
bool team_captain_is_human(int16_t team_index);

// ---------------------------------------------------------------- player lists

// Orders a list by teams: each captain (or player without one) followed by
// its members, teams by caste then identifier. Entries whose captain is not
// in the list are marked _player_has_invalid_captain_flag (and lose their
// captain with `fix_dangling_players`).
void sort_new_player_data(new_player_data *players, int16_t count, bool fix_dangling_players);
// Gives clashing teams and teammates other colours; members then wear their
// captain's primary colour and keep their own as secondary.
void arbitrate_player_appearances(new_player_data *players, int16_t count);

// ---------------------------------------------------------------- alliances

void initialize_alliances_for_new_map(void);
void ally_with_team(int16_t team0, int16_t team1, bool form_alliance);
bool teams_are_allied(int16_t team0, int16_t team1);
// Units are allies when neither is berserk, their teams are one or the
// alliance table allies the first's with the second's, and neither is
// ambient life.
bool monsters_are_allied(const monster_data *monster0, const monster_data *monster1);
// The same rule for a scan that asks it of one unit against many:
// alliance_of takes what it reads of the unit and of the team table once,
// allied_with asks each other unit the rest.
struct alliance_of_unit
{
	int16_t team, type;
	bool berserk, ambient_life;
	uint32_t allied_teams; // the teams the table allies with `team`, a bit each
};
alliance_of_unit alliance_of(const monster_data *monster);
bool allied_with(const alliance_of_unit &alliance, const monster_data *other);
void break_all_alliances(void);

// ---------------------------------------------------------------- digest

// The players, teams and alliances (local-player fields excluded).
void players_add_to_digest(world_digest *digest);
