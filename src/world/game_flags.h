// game_flags: the flags and goals of the scoring games.
//
// A flag is a scenery object that teams capture by standing near it with
// units; some are numbered, some are balls (a flag made from a dormant
// projectile) that units kick around and drive across another team's goal
// line to score. Every few ticks the statistics ask count_team_flags which
// team holds each flag: holders change, flags are recoloured, captures and
// losses are announced, goals are scored and balls sent home.
//
// Owns: the "flag" data array (32 a map) and its globals record (the counts
// of flags, the neutral and team colour tables, the 16 goals), declared once
// (initialize_flags), emptied and zeroed at every map start.
//
// The units (teams, the units near a flag, scores) are reached through
// flags_unit_hooks, registered in units_registration.cpp. A ball flies as a
// projectile (projectiles.h) and is handed back when it comes to rest.
//
// Lock step: all of it except the announcements (which are sounds) and the
// colour tables' pixels (the tables' indexes are part of the objects).
// Flags are visited in array order, the cells around a flag in rows from the
// south, each row from the west, each cell's objects in list order. Nothing
// here draws random numbers.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "cseries.h"
#include "world_math.h"

struct damage_data;
struct damage_definition;
struct datum_globals;
struct marker_data;
struct world_digest;

enum
{
	MAXIMUM_FLAGS_PER_MAP = 32,
	MAXIMUM_GOALS_PER_MAP = 16,
	MAXIMUM_FLAG_NUMBER = 31,
	FLAG_CAPTURE_RADIUS = 2560,
	CATTLE_DRIVE_FLAG_CAPTURE_RADIUS = 2048,
	MINIMUM_TIME_OF_POSSESSION = 180, // ticks
	FLAG_SEND_HOME_FADE_TICKS = 30
};

// flag_data.type
enum : int16_t
{
	_flag_type_fixed = 0,
	_flag_type_ball = 1 // made from a dormant projectile
};

// flag_data.flags
enum : uint32_t
{
	_flag_cannot_be_captured_bit = 0,
	_flag_is_invisible_on_overhead_map_bit = 1,

	_flag_cannot_be_captured_flag = 1u << _flag_cannot_be_captured_bit,
	_flag_is_invisible_on_overhead_map_flag = 1u << _flag_is_invisible_on_overhead_map_bit
};

// count_team_flags options
enum : uint16_t
{
	_score_goals_bit = 0,
	_count_contested_flags_bit = 1,
	_return_neutral_flags_to_original_owner_bit = 2,
	_use_minimum_time_of_possession_bit = 3,
	_count_neutral_flags_as_contested_bit = 4,

	_score_goals_flag = 1 << _score_goals_bit,
	_count_contested_flags_flag = 1 << _count_contested_flags_bit,
	_return_neutral_flags_to_original_owner_flag = 1 << _return_neutral_flags_to_original_owner_bit,
	_use_minimum_time_of_possession_flag = 1 << _use_minimum_time_of_possession_bit,
	_count_neutral_flags_as_contested_flag = 1 << _count_neutral_flags_as_contested_bit
};

// The announcer's sounds of flags and goals (services_sound.h queues them).
enum : int16_t
{
	_game_sound_flag_captured = 11,
	_game_sound_flag_contested = 12,
	_game_sound_flag_lost = 13,
	_game_sound_token_captured = 14,
	_game_sound_token_contested = 15,
	_game_sound_token_lost = 16,
	_game_sound_point_won = 23,
	_game_sound_point_lost = 24
};

struct flag_data
{
	int16_t identifier;
	int16_t type; // _flag_type_...
	uint32_t flags;
	int16_t object_index;
	int16_t projectile_type; // a ball's dormant projectile type, else -1
	int16_t owner_team_index, last_owner_team_index, original_owner_team_index; // -1 none
	int16_t number; // -1 unnumbered, else 0..31
	int16_t marker_index; // the scenery marker it came from
	int16_t unused; // the record\'s padding, named
	int32_t time_of_possession; // ticks held by the current owner
};

enum : uint16_t
{
	_goal_is_set_bit = 0,
	_goal_is_set_flag = 1 << _goal_is_set_bit
};

struct goal_data
{
	uint16_t flags;
	int16_t unused; // the record's padding, named
	world_point2d vertices[2]; // the goal line
};

// The flag array's globals block (zeroed at every map start).
struct flag_globals
{
	int16_t number_of_unnumbered_flags;
	int16_t number_of_numbered_flags;
	uint32_t numbered_flags_flags; // a bit per flag number seen
	int16_t neutral_color_table_index; // -1 until the first flag is made
	int16_t team_color_table_indexes[MAXIMUM_GOALS_PER_MAP];
	int16_t unused; // the record\'s padding, named
	goal_data goals[MAXIMUM_GOALS_PER_MAP];
};

// ---------------------------------------------------------------- hooks of the units and the projectiles

// A unit as count_team_flags and kicks see it.
struct flag_monster_info
{
	int16_t team_index; // NONE none
	int16_t object_index;
	bool uncontrollable;
	bool ignored_class; // ambient life or invisible observer
	bool netgame_target;
	bool has_left_the_mesh;
};

// What flags need of the units (registered in units_registration.cpp).
// Defaults: no teams, no units, nothing scored.
struct flags_unit_hooks
{
	int16_t (*number_of_teams)(void);
	bool (*team_has_players)(int16_t team_index);
	// The primary and secondary colours of the team's captain; false none.
	bool (*team_captain_colors)(int16_t team_index, rgb_color *primary, rgb_color *secondary);
	int16_t (*local_player_team_index)(void); // NONE none
	bool (*monster_info)(int16_t monster_index, flag_monster_info *info); // false: no such unit
	// A network target reaching its flag: it leaves the map and its unit
	// type's statistics fall by one.
	void (*remove_scoring_monster)(int16_t monster_index);
	void (*score_points)(int16_t team_index, int16_t delta);
	bool (*team_has_captured_number)(int16_t team_index, int16_t number);
	// Marks the number and counts the team's numbered captures up.
	void (*capture_number)(int16_t team_index, int16_t number);
	void (*set_time_at_last_capture)(int16_t team_index, int32_t game_time);
};

// Null slots keep their defaults; none restores every default.
void register_flags_unit_hooks(const flags_unit_hooks *hooks);

// ---------------------------------------------------------------- life cycle

// Declares the array and gives the damage and the projectiles their flag
// procedures (accelerate_flag, reclaim_dormant_flag).
void initialize_flags(void);
void initialize_flags_for_new_map(void);
void dispose_flags_from_old_map(void);

// ---------------------------------------------------------------- flags

// 1 when the flag exists or is not needed, 0 when it must not exist.
bool new_flag(marker_data *marker, int16_t number);
void new_goal(int16_t team_index, int16_t vertex_count, const world_point2d *vertices);
// Fills flag_counts (one per team, MAXIMUM_GOALS_PER_MAP entries); true when
// all flags count as scored.
bool count_team_flags(int16_t *flag_counts, uint16_t flags, int32_t ticks_elapsed);
bool accelerate_flag(const damage_definition *definition, damage_data *data, int16_t flag_index);
// A unit running into a ball kicks it (kinetic damage of 0 from the unit's
// position with the push `velocity`); true for a ball.
bool monster_bumped_flag(int16_t monster_index, int16_t flag_object_index, int16_t velocity);
void reclaim_dormant_flag(int16_t object_index);
int16_t get_number_of_numbered_flags(void);
int16_t get_number_of_unnumbered_flags(void);

flag_data *get_flag_data(int16_t flag_index); // none when unused or out of range
const flag_globals *get_flag_globals(void); // none between maps
datum_globals *get_flag_data_array(void);

// ---------------------------------------------------------------- the world digest

// The globals (counts, colour table indexes, goals) and every flag.
void add_flags_to_world_digest(world_digest *digest);
