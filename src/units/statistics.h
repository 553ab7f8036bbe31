// statistics: the score of a game.
//
// Owns `statistics_globals` (one record for the program): who damaged and
// killed whose units (a time series of at most 20 samples and their sum),
// how many units of each unit definition are alive with how much vitality
// (`unit_statistics`, one per unit definition of the map), the player and
// team rankings recomputed every 16 ticks (15 from game-play version 1511),
// and the permanent rankings that survive from map to map of a continued
// game. From the rankings the rules of the game's scoring type eliminate
// teams and end the game. It also gathers per-kind statistics for the
// post-game report and computes what the in-game rankings overlay shows.
//
// Lifetimes. For the run: `initialized` once set up, the permanent rankings
// (reset by a new game that is not a continuation). For the map: everything
// else, cleared by initialize_player_statistics_for_new_map and kept as it
// stands for the next map of a continued game
// (ressurect_player_statistics_from_old_map).
//
// Update order. The units record hits (adjust_damage_statistics) and units
// coming and going (adjust_unit_statistics) as they happen;
// update_player_statistics runs once a tick (at its place in the tick driver's
// order, by game-play version) and once at map start: the ranking
// countdown, the sampling, then, once the game is over, the permanent
// rankings. Every ranking update reads the unit statistics, the flags, the
// units and the teams, sorts both rankings with qsort_private and applies
// the scoring type's ending rules.
//
// Invariants. number_of_samples is 1 .. 20 and the current sample is
// samples[number_of_samples - 1]; `sum` is always the word-by-word sum of
// every hit recorded this map. The rankings arrays hold their first
// `player_ranking_count` / `team_ranking_count` entries sorted by rank.
// Weighted damage amounts are computed in 64 bits and saturated to 32.
//
// Everything except the overlay is lock step and in the units' digest
// (statistics_add_to_digest). The overlay reads local keys and settings and
// is computed on demand, never stored.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "new_game.h"
#include "players.h"
#include "unit_definitions.h"

struct world_digest;

enum
{
	MAXIMUM_STATISTICS_SAMPLES = 20,
	INITIAL_TICKS_PER_SAMPLE = 300,
	MAXIMUM_MONSTER_STATISTICS = MAXIMUM_MONSTER_DEFINITIONS_PER_MAP, // 128
	NUMBER_OF_PERMANENT_STANDINGS = 3, // games finished first, second, third
	RANKING_UPDATE_PERIOD = 15, // the countdown's restart value
	RANKING_FLAG_TICKS = 15, // ticks of possession a ranking update credits
	// Game-play versions that change the rules here.
	RERANKING_AT_ZERO_VERSION = 1511,
	DEATHMATCH_ALIVE_VERSION = 1501,
	PERMANENT_RANKINGS_VERSION = 1701,
	ENDING_CREDIT_TIMES_VERSION = 1711,
	UNATTRIBUTED_DAMAGE_SUBTRACTED_UNTIL_VERSION = 1719,
	DAMAGE_DIVIDED_BY_100_UNTIL_VERSION = 1720,
	DAMAGE_WEIGHTED_BEFORE_DIVISION_VERSION = 1721
};

constexpr tag NETGAME_NAMES_STRING_LIST_TAG = make_tag("innn");
constexpr tag NETGAME_ENDINGS_STRING_LIST_TAG = make_tag("inne");
constexpr tag NETGAME_RULES_STRING_LIST_TAG = make_tag("innr");
constexpr tag NETGAME_CAMERA_TRACKING_STRING_LIST_TAG = make_tag("inct");

// ---------------------------------------------------------------- records

// What one player did in a stretch of the game.
struct player_statistics
{
	int32_t damage_against[MAXIMUM_PLAYERS_PER_MAP]; // weighted damage this player did to each player's units
	int32_t kills_against[MAXIMUM_PLAYERS_PER_MAP]; // the units of each player it killed
	int32_t score;
};

struct statistics_sample
{
	player_statistics players[MAXIMUM_PLAYERS_PER_MAP];
	player_statistics unattributed; // damage done by no player
	int32_t lead_changes;
};

// One unit definition's units over the map.
struct unit_statistics
{
	int32_t initial_count;
	int32_t initial_vitality;
	int32_t current_count;
	int32_t current_vitality;
	int32_t current_count_for_elimination_logic;
	int32_t kills;
	int32_t damage;
};

struct player_ranking_data
{
	int16_t player_index;
	int16_t pad;
	int32_t casualty_count;
	int32_t casualty_cost;
	int32_t extant_unit_count;
	int32_t extant_cost;
	int32_t total_kill_count;
	int32_t total_damage;
	int32_t score;
};

struct team_ranking_data
{
	int16_t team_index;
	int16_t place; // 0 for first; teams that compare equal share a place
	int32_t casualty_count;
	int32_t casualty_cost;
	int32_t extant_unit_count;
	int32_t extant_cost;
	int32_t total_kill_count;
	int32_t total_damage;
	int32_t score;
};

struct permanent_player_ranking_data
{
	int16_t player_index;
	uint16_t unique_identifier; // the player's identifier, low 16 bits
	int32_t score; // 16.16: 1 / (place + 1) a game
	int32_t casualty_count;
	int32_t total_kill_count;
	int32_t total_damage;
	int32_t standings[NUMBER_OF_PERMANENT_STANDINGS];
};

// monster_statistics.flags
enum : uint16_t
{
	_monster_statistics_friendly_bit = 0,
	_monster_statistics_invisible_observer_bit = 1,
	_monster_statistics_friendly_flag = 1 << _monster_statistics_friendly_bit,
	_monster_statistics_invisible_observer_flag = 1 << _monster_statistics_invisible_observer_bit
};

// One monster definition's units, for the post-game report.
struct monster_statistics
{
	uint16_t flags;
	int16_t type; // the monster definition
	int32_t kills;
	int32_t casualties;
	int16_t initial_count;
	int32_t damage_inflicted;
	int32_t initial_vitality;
	int32_t current_vitality;
};

// ---------------------------------------------------------------- life cycle

void initialize_player_statistics(void);
// Fails the map start (an error left pending) for a scoring type outside 0 .. 14.
void initialize_player_statistics_for_new_map(void);
void ressurect_player_statistics_from_old_map(void);
void dispose_player_statistics_from_old_map(void);

// ---------------------------------------------------------------- the game's course

void update_player_statistics(void);
void force_player_statistics_update(void);
// One hit: the aggressor's and target's unit definitions (NONE for none).
void adjust_damage_statistics(int16_t aggressor_unit_type, int16_t target_unit_type, int32_t damage, bool died,
	bool netgame_target, bool ambient_life, bool adjust_damage, int16_t owner_player_index);
void adjust_unit_statistics(int16_t unit_type, int32_t delta_count, int32_t delta_vitality);
void adjust_unit_statistics_for_elimination(int16_t unit_type, int32_t delta);
// A unit changed definition (owner change): its count and vitality move.
void move_unit_statistics(int16_t old_unit_type, int16_t new_unit_type, int32_t vitality);
// -1: the unattributed row.
void adjust_player_score(int16_t player_index, int32_t delta);
void score_points(int16_t team_index, int32_t delta);
void eliminate_team(int16_t team_index);
void finalize_winning_team(void);

// The weighted amount of `damage` against a target whose object has
// `maximum_vitality` (8.8) and whose kind costs `cost`, by game-play version.
int32_t weighted_damage_amount(int32_t damage, int32_t maximum_vitality, int32_t cost, int16_t version);

// ---------------------------------------------------------------- readers

int16_t get_ranking_sequence(void);
// Whether the rankings have been computed this map.
bool player_rankings_exist(void);
const player_ranking_data *get_player_rankings(int16_t *count = nullptr);
const team_ranking_data *get_team_rankings(int16_t *count = nullptr);
// The team's ranking, or none.
const team_ranking_data *get_team_ranking(int16_t team_index);
const player_ranking_data *get_player_ranking(int16_t player_index);
const unit_statistics *get_unit_statistics(void); // MAXIMUM_UNIT_DEFINITIONS_PER_MAP entries
const statistics_sample *get_player_statistics_sample_range(int16_t *sample_count, int32_t *ticks_per_sample,
	int32_t *ticks_in_last_sample);
const statistics_sample *sum_player_statistics_sample_range(void);
const permanent_player_ranking_data *get_permanent_player_rankings(int16_t *count);
void reset_permanent_player_rankings(void);
bool get_netgame_targets_found(void);
// The scoring type's name ('innn', or string 0 of the map's own list for
// custom) and rules ('innr'); "" when missing.
const char *get_game_scoring_string(void);
const char *get_game_rules_string(void);
// The names of the endings list 'inne' by index ("" when missing).
const char *get_game_ending_string(int16_t index);
// Fills one entry per monster definition (up to 128); returns how many.
int16_t gather_monster_statistics(monster_statistics statistics[MAXIMUM_MONSTER_STATISTICS], bool friendly);

// qsort_private orders.
int compare_team_scores(const void *a, const void *b);
int compare_player_scores(const void *a, const void *b);
int compare_permanent_player_scores(const void *a, const void *b);
int sort_monster_statistics_by_kills(const void *a, const void *b);
int sort_monster_statistics_by_casualties(const void *a, const void *b);

// ---------------------------------------------------------------- the rankings overlay

// What the overlay over the finished frame shows; the renderer draws it
// (rows 27 pixels apart, colours through a transparency table).
enum
{
	RANKINGS_OVERLAY_ROW_SPACING = 27,
	RANKINGS_OVERLAY_TEXT_SIZE = 64,
	MAXIMUM_RANKINGS_OVERLAY_BOXES = 2 * MAXIMUM_TEAMS_PER_MAP + MAXIMUM_PLAYERS_PER_MAP
};

// The local inputs the overlay reads.
struct rankings_overlay_input
{
	bool game_running;
	bool statistics_switch_on; // the in-game statistics switch
	bool key_7_down;
	bool caps_lock_down; // key 44
	int16_t caps_lock_action; // the input preferences' caps_lock_action
	int32_t machine_tick; // for the 64-tick flashing
};

struct rankings_overlay_box
{
	bool player_box; // a narrower box for one player of a several-player team
	bool transparent; // a team without extant units (not in deathmatch)
	int16_t team_index;
	int16_t player_index; // the captain for a team box
	char name[RANKINGS_OVERLAY_TEXT_SIZE];
	char share[16]; // "%d%%"
	char column[RANKINGS_OVERLAY_TEXT_SIZE]; // by scoring type; "\x01" stands for the check mark
	uint16_t allied_team_flags; // a star in each allied team's colour
};

struct rankings_overlay
{
	bool drawn;
	bool show_summary;
	bool show_teams;
	char summary_left[RANKINGS_OVERLAY_TEXT_SIZE];
	char summary_right[RANKINGS_OVERLAY_TEXT_SIZE];
	int16_t box_count;
	rankings_overlay_box boxes[MAXIMUM_RANKINGS_OVERLAY_BOXES];
};

// The check mark of the flag columns.
constexpr char RANKINGS_CHECK_MARK[] = "\x01";

void build_rankings_overlay(const rankings_overlay_input *input, rankings_overlay *overlay);
// "%d day%s " for whole days then "%d:%02d:%02d" or "%d:%02d".
void format_rankings_time(int32_t ticks, char output[RANKINGS_OVERLAY_TEXT_SIZE]);

// ---------------------------------------------------------------- digest

void statistics_add_to_digest(world_digest *digest);
