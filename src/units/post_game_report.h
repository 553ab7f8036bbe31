// post_game_report: what is left of a game once it ends.
//
// Turns the statistics into three products: the encoded post-game report
// of a single-player level (tables of ready-formatted strings the epilogue's
// report control lays out), the standings record the online lobby receives
// for a network game, and the comma-separated statistics file written after
// a film has been watched (and by the headless runner).
//
// Lifetimes: the report and the standings record live for the run and are
// rebuilt at the end of every game; the file is written whole under a
// temporary name and renamed, so a reader never sees half of it.
//
// Outside text: player and team names come from peers and map names from
// plugins. In the file every text field is quoted as comma-separated values
// need, and one that starts as a spreadsheet formula would (= + - @, tab,
// carriage return) is prefixed with an apostrophe. The report's format
// strings come from string lists; they are applied by a formatter that
// only fills conversions matching the value given, so a damaged list can
// neither crash nor read beyond its arguments.
//
// None of this is lock step: it reads the finished game and writes local
// products only.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "players.h"
#include "text_format.h"

enum
{
	POSTGAME_REPORT_STRINGS_SIZE = 1024,
	NUMBER_OF_POSTGAME_REPORT_TABLES = 6,
	MAXIMUM_POSTGAME_REPORT_TABLE_ROWS = 4, // besides the header row
	ORVANE_NET_GAME_STANDINGS_SIZE = 664,
	ORVANE_NET_GAME_STANDINGS_TEAM_SIZE = 12,
	ORVANE_NET_GAME_STANDINGS_PLAYER_SIZE = 28,
	DAMAGE_STRING_SIZE = 16
};

constexpr tag SOLO_REPORT_STRING_LIST_TAG = make_tag("in03");
constexpr tag DIFFICULTY_NAMES_STRING_LIST_TAG = make_tag("indl");
constexpr char RECORDING_STATISTICS_FOLDER[] = "recording_stats";

// The report's tables (valid_table_flags bits).
enum : int16_t
{
	_postgame_title_table = 0,
	_postgame_survivors_table,
	_postgame_heroes_table,
	_postgame_enemy_casualties_table,
	_postgame_damage_ratio_table,
	_postgame_kill_ratio_table
};

// Strings of 'in03'.
enum : int16_t
{
	_solo_single_survivor_header = 0,
	_solo_multiple_survivors_header = 1,
	_solo_header = 1,
	_solo_survivors_unit_header = 2,
	_solo_survivors_damage_inflicted_header = 3,
	_solo_survivors_kills_header = 4,
	_solo_survivors_casualties_header = 5,
	_solo_kills_header = 6,
	_solo_kills_unit_header = 7,
	_solo_kills_dead_header = 8,
	_solo_heroes_header = 9,
	_solo_heroes_name_header = 10,
	_solo_heroes_battles_header = 11,
	_solo_heroes_experience_header = 12,
	_solo_damage_ratio = 13,
	_solo_kill_ratio = 14,
	_solo_time_elapsed = 15,
	_solo_name_and_type_format = 16,
	_solo_percentile_format = 17,
	_solo_unit_type_format = 18,
	_solo_integer_format = 19,
	_solo_side_by_side_integer_format = 20,
	_solo_no_damage_taken = 21,
	_solo_no_casualties = 22
};

struct encoded_postgame_report
{
	uint32_t valid_table_flags; // bit per table
	int16_t table_row_counts[NUMBER_OF_POSTGAME_REPORT_TABLES]; // header rows included
	int16_t string_count;
	int32_t string_buffer_size; // bytes of `strings` in use
	char strings[POSTGAME_REPORT_STRINGS_SIZE]; // zero-terminated, one after another
};

// The lobby's standings (664 bytes, machine order in memory).
struct orvane_net_game_standings_team
{
	int16_t place;
	int16_t captain_player_index;
	int16_t team_valid_flag;
	int16_t team_eliminated_flag;
	int32_t time_of_elimination;
};
static_assert(sizeof(orvane_net_game_standings_team) == ORVANE_NET_GAME_STANDINGS_TEAM_SIZE);

struct orvane_net_game_standings_player
{
	int16_t team_index;
	int16_t player_finished_game_flag;
	int32_t time_played;
	int32_t units_killed;
	int32_t units_lost;
	int32_t points_killed;
	int32_t points_lost;
	int32_t orvane_net_player_id;
};
static_assert(sizeof(orvane_net_game_standings_player) == ORVANE_NET_GAME_STANDINGS_PLAYER_SIZE);

struct orvane_net_game_standings
{
	int16_t game_ended_code;
	int16_t game_scoring;
	int32_t game_version; // 1 for vQDX or anti-clump games
	int32_t time_limit; // ticks
	int32_t actual_time_elapsed; // ticks
	int32_t orvane_net_player_id;
	int16_t number_of_players;
	int16_t number_of_teams;
	orvane_net_game_standings_team teams[MAXIMUM_TEAMS_PER_MAP];
	orvane_net_game_standings_player players[MAXIMUM_PLAYERS_PER_MAP];
};
static_assert(sizeof(orvane_net_game_standings) == ORVANE_NET_GAME_STANDINGS_SIZE);

// ---------------------------------------------------------------- the report

void encode_postgame_report(void);
const encoded_postgame_report *get_encoded_postgame_report(void);
// The string at `offset` (advanced past it while the new offset stays below
// 1024), or none beyond the strings in use.
const char *get_next_encoded_postgame_report_string(const encoded_postgame_report *report, int32_t *offset);

// ---------------------------------------------------------------- standings

void build_orvane_net_game_standings(int16_t game_ended_code);
const orvane_net_game_standings *get_orvane_net_game_standings(void);

// ---------------------------------------------------------------- the statistics file

// Writes recording_stats/<name>.csv when that folder exists in the program's
// folder; false when nothing was written. `name` must be one plain file name.
bool save_game_statistics_csv(const char *name);
// One comma-separated field: quoted when it holds a comma, a quote or a line
// end; a leading formula character is neutralised.
void append_csv_text_field(char *output, size_t size, const char *text);

// "%d": divided by 100 up to game-play version 1720, (damage + 128) >> 8 from 1721.
void format_damage_string(int32_t damage, char output[DAMAGE_STRING_SIZE]);

// ---------------------------------------------------------------- safe formatting

// One value for format_report_string: the foundation's checked formatter's.
using report_format_argument = format_argument;

// Formats `format` (text from a string list) with the arguments through
// format_checked_string: the string is a format only when its conversions
// are exactly the arguments' kinds in order; otherwise it is logged and
// shown as it stands, without substitutions.
void format_report_string(char *output, size_t size, const char *format, const report_format_argument *arguments,
	int32_t argument_count);
