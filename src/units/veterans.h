// veterans: the units a player starts a map with, carried over or traded.
//
// Veterans. When a game ends, every surviving unit of a human player is
// written down (a 40-byte monster_initializer: its owner, kind, experience,
// battles, colours and name) into a list of at most 400, kept sorted by
// experience, highest first. When a later map (the next level of a
// campaign, a continued network game) creates a unit of the same kind for
// the same player or team, the unit takes the most experienced matching
// record that this map has not used yet. Films store the list and the
// network host sends it to every player, big-endian, 40 bytes a record
// (export_monster_initializers / import_monster_initializers).
//
// Unit trading. Before a network game starts, each team's captain may
// change how many units of each tradeable kind the team fields, within the
// map's limits and the team's point budget; the change arrives as a
// unit-adjustment command, and adjust_unit_placement rebuilds the team's
// units from the map's markers. Placement rows are computed on demand from
// the markers and never stored.
//
// Lifetimes. The list and its backup live for the run: reset by a new game
// that is not a continuation, every record marked unused at each map start,
// rebuilt at the end of a game. A local game that restarts a level restores
// the backup taken when the level first started.
//
// Invariants. count and backup_count are 0 .. 400; every record's name is
// zero-terminated. The list is lock step (every machine imports the same
// one and marks the same records used) and in the units' digest.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "new_game.h"

struct world_digest;

enum
{
	MAXIMUM_MONSTER_INITIALIZERS_PER_MAP = 400,
	MONSTER_INITIALIZER_SIZE = 40,
	MONSTER_INITIALIZER_NAME_LENGTH = 18, // with the terminator
	COOPERATIVE_VETERANS_MAXIMUM = 102,
	MAXIMUM_MONSTER_PLACEMENTS = 16,
	MAXIMUM_SHOWN_MONSTER_PLACEMENTS = 8,
	MAXIMUM_UNIT_ADJUSTMENT_ROWS = 15,
	UNIT_TRADING_COUNTDOWN_WINDOW = 450, // ticks of the time-limit countdown in which trades still count
	// Game-play versions that change the rules here.
	VETERAN_TAGS_MUST_BE_LOADED_VERSION = 1721,
	PLACEMENT_ROWS_DROPPED_VERSION = 1710,
	PLACEMENT_PALETTE_ORDER_VERSION = 1601,
	PLACEMENT_CAPTAIN_DEFINITION_VERSION = 1601,
	PLACEMENT_FREE_ROWS_RAISED_UNTIL_VERSION = 1700,
	PLACEMENT_MARKING_VERSION = 1701
};

// monster_initializer.flags
enum : uint32_t
{
	_monster_initializer_used_bit = 0,
	_monster_initializer_used_flag = 1u << _monster_initializer_used_bit // taken by a unit in this map
};

// A veteran (40 bytes; big-endian in the veterans packet and in films: the
// four 32-bit fields converted, bytes 16-39 as they stand).
struct monster_initializer
{
	uint32_t flags;
	uint32_t owner_player_identifier; // unique_identifier of the player who owned the unit
	tag unit_tag; // the unit definition's parent_unit_tag
	tag monster_tag; // the unit definition's monster_tag
	uint8_t experience;
	int8_t battles_survived;
	int8_t color_table_permutation;
	int8_t original_name_string_index;
	uint16_t pad;
	char name[MONSTER_INITIALIZER_NAME_LENGTH]; // zero-terminated
};
static_assert(sizeof(monster_initializer) == MONSTER_INITIALIZER_SIZE);

constexpr byte_swap_code monster_initializer_byte_swapping_data[] = {
	_begin_bs_array, 1,
	_4byte, _4byte, _4byte, _4byte,
	24, // experience, battles, colours, name index, pad, name: not converted
	_end_bs_array
};
static_assert(byte_swap_description_size(monster_initializer_byte_swapping_data) == MONSTER_INITIALIZER_SIZE);

void encode_monster_initializer(const monster_initializer *record, uint8_t bytes[MONSTER_INITIALIZER_SIZE]);
void decode_monster_initializer(const uint8_t bytes[MONSTER_INITIALIZER_SIZE], monster_initializer *record);

// ---------------------------------------------------------------- veterans

void initialize_monster_initializers(void);
void reset_monster_initializers(void);
void mark_monster_initializers_as_unused(void);
void backup_monster_initializers(void);
void restore_monster_initializers_from_backup(void);
void build_monster_initializers(void);
// The veteran a new unit of that unit definition takes (marked used), or none.
const monster_initializer *get_monster_initializer(int16_t unit_type);
// Gives a record taken by get_monster_initializer back (the unit was not made).
void mark_monster_initializer_unused(const monster_initializer *record);
const monster_initializer *get_monster_initializers(int16_t *count);
// size = count x 40; with a buffer (size bytes) the list is written there big-endian.
void export_monster_initializers(void *buffer, int32_t *size);
// A big-endian list: false (nothing changed) for a negative size or one that
// is not a multiple of 40; more than 400 records are cut to 400 (logged).
// Every record is marked unused.
bool import_monster_initializers(const void *buffer, int32_t size);
// Before the host sends the list of a cooperative game: the first player
// that is not an observer and is a captain or has none owns every veteran.
void adjust_monster_initializers_for_coop(int16_t player_count, const new_player_data *players, int16_t maximum);

// ---------------------------------------------------------------- unit trading

// monster_placement.flags
enum : uint32_t
{
	_monster_placement_may_be_traded_bit = 0,
	_monster_placement_may_be_traded_flag = 1u << _monster_placement_may_be_traded_bit
};

// One row of a team's unit trading.
struct monster_placement
{
	uint32_t flags;
	int16_t palette_index; // the unit palette entry that created the row
	int16_t unit_type; // the unit definition
	int16_t count; // units placed by default (or asked for)
	int16_t minimum_count;
	int16_t maximum_count;
	int16_t cost_per_unit;
};

struct monster_placement_list
{
	int16_t row_count; // at most 16
	int16_t shown_count; // at most 8: the rows the trading dialog offers
	monster_placement rows[MAXIMUM_MONSTER_PLACEMENTS];
};

void initialize_monster_placements_for_new_map(void);
// The team's rows, sorted; false for team -1 or a team that does not exist.
bool get_monster_placement_data(int16_t team_index, monster_placement_list *list);
// A captain's requested counts, one per shown row.
void adjust_unit_placement(int16_t team_index, int16_t row_count, const int16_t *unit_counts);

// ---------------------------------------------------------------- digest

void veterans_add_to_digest(world_digest *digest);
