// formations: where the units of a formation move order stand.
//
// Owns the formation definition (the numbers that shape the ten formations:
// per-row maxima, separations, encirclement arcs), one definition per player
// slot, the ten layout procedures that turn a centre, a facing and a unit
// count into one destination and one facing per slot, the formation names
// ('infn') and the counter of formation identifiers.
//
// Lifetimes. `formation_globals.definitions` and `initialized` live for one
// map: every slot starts with the built-in definition at map start and takes
// the definition each player broadcasts on the first tick (a sync-formation
// command). The names' string list index lives for the map. The identifier
// counter restarts at every map so that every machine hands out the same
// identifiers (see get_formation_identifier).
//
// Invariants. A definition in a player slot always passes
// formation_definition_is_valid (peers send them: a zero per-row maximum, a
// zero separation or a zero arc is refused on receipt), so the layouts never
// loop or divide by zero. Layouts are lock-step: integer arithmetic in the
// widths below, the two floating-point divisions in extended precision, and
// the mob draws from a private generator, never from vael_random.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "world_math.h"

enum
{
	MAXIMUM_NUMBER_OF_FORMATIONS = 10,
	MAXIMUM_FORMATION_PLAYER_SLOTS = 16,
	FORMATION_DEFINITION_SIZE = 40,
	FORMATION_DEFINITION_VERSION = 1,
	MAXIMUM_FORMATION_IDENTIFIER = 32767
};

constexpr tag FORMATION_DEFINITION_GROUP_TAG = make_tag("form");
// The record every map loads ('form' 'info').
constexpr tag FORMATION_DEFINITION_TAG = make_tag("info");
constexpr tag FORMATION_NAMES_STRING_LIST_TAG = make_tag("infn");

enum formation_index : int16_t
{
	_formation_short_line,
	_formation_long_line,
	_formation_loose_line,
	_formation_staggered_line,
	_formation_box,
	_formation_mob,
	_formation_shallow_encirclement,
	_formation_deep_encirclement,
	_formation_vanguard,
	_formation_circle,
	NUMBER_OF_FORMATION_TYPES
};
static_assert(int(NUMBER_OF_FORMATION_TYPES) == int(MAXIMUM_NUMBER_OF_FORMATIONS));

// The 'form' record and the sync-formation payload: big-endian, the first
// nineteen fields converted as 16 bits, `unused` copied as it stands.
struct formation_definition
{
	int16_t maximum_units_per_short_line_row;
	short_world_distance short_line_unit_separation;
	int16_t maximum_units_per_long_line_row;
	short_world_distance long_line_unit_separation;
	int16_t maximum_units_per_loose_line_row;
	short_world_distance loose_line_unit_separation;
	int16_t maximum_units_per_staggered_line_row;
	short_world_distance staggered_line_unit_separation;
	short_world_distance box_unit_separation;
	short_world_distance minimum_mob_unit_separation;
	short_fixed mob_x_bias; // 8.8; no layout reads it
	short_world_distance minimum_encirclement_radius;
	short_world_distance encirclement_unit_separation;
	angle shallow_encirclement_arc_length;
	angle deep_encirclement_arc_length;
	short_world_distance vanguard_front_row_separation;
	short_world_distance vanguard_unit_separation;
	short_world_distance vanguard_row_separation;
	short_world_distance circle_unit_separation;
	uint16_t unused;
};
static_assert(sizeof(formation_definition) == FORMATION_DEFINITION_SIZE);

extern const byte_swap_code formation_definition_byte_swapping_data[];
extern const formation_definition default_formation_definition;

// Field names in record order (the tag tool's kind and test messages).
extern const char *const formation_definition_field_names[FORMATION_DEFINITION_SIZE / 2];

// Record <-> 40 big-endian bytes, field by field.
void formation_definition_encode(const formation_definition *definition, uint8_t bytes[FORMATION_DEFINITION_SIZE]);
void formation_definition_decode(const uint8_t bytes[FORMATION_DEFINITION_SIZE], formation_definition *definition);

// False for a definition a layout cannot use: a per-row maximum below 1, a
// separation, an arc or the minimum encirclement radius of 0 or less.
bool formation_definition_is_valid(const formation_definition *definition);

// Lock-step state (map lifetime, except the counter: see the essay).
struct formation_global_data
{
	bool allocated; // for the run
	bool initialized;
	formation_definition definitions[MAXIMUM_FORMATION_PLAYER_SLOTS];
	int16_t formation_names_string_list_index;
	int16_t formation_identifier; // last handed out; -1 when none yet
};

// ---------------------------------------------------------------- life cycle

void initialize_formations(void);
void initialize_formations_for_new_map(void);
void dispose_formations_from_old_map(void);

// The 'form' kind: declared once, emptied and loaded for every map.
void initialize_formation_definitions(void);
void initialize_formation_definitions_for_new_map(tag subgroup);
int32_t get_formation_definition_tag_header_user_data(void);

// Queues this machine's definition for every player (the loaded record, or
// the built-in one) as a sync-formation command.
void broadcast_formation_definition(void);

// Stores a player's definition; an invalid one is logged and refused.
// Returns whether it was stored.
bool set_formation_definition_for_player(int16_t player_index, const formation_definition *definition);
// The definition the layouts use for a player: the built-in one for -1 (map
// actions, the attack planner) and for an index outside the slots.
const formation_definition *get_formation_definition_for_player(int16_t player_index);

// ---------------------------------------------------------------- layouts

// Lays out `count` slots around `centre`: player -1 uses the built-in
// definition, any other index that player's.
void build_formation(int16_t player_index, int16_t formation, const world_point2d *centre,
	world_point2d *destinations, angle *facings, angle facing, int16_t count);

// The same, with the definition and the game's rules given (the layouts'
// arithmetic, free of globals): `game_play_version` selects the oldest
// encirclement arithmetic at 1300, `vqdx` the staggered line's pair rule.
struct formation_rules
{
	int16_t game_play_version;
	bool vqdx;
};
void build_formation_with_definition(const formation_definition *definition, const formation_rules *rules,
	int16_t formation, const world_point2d *centre, world_point2d *destinations, angle *facings,
	angle facing, int16_t count);

bool valid_formation_index(int16_t formation);
int16_t get_default_formation_index(void);
// For the line formations, whether `count` fits in one row; true for the
// encirclements, false for the others.
bool formation_is_line(int16_t player_index, int16_t formation, int16_t count);
// The printed name from 'infn' ("" when the list or the entry is missing).
const char *get_formation_name(int16_t formation);

// The next identifier for a group of units placed together: 0 ... 32767,
// then 0 again.
int16_t get_formation_identifier(void);

// Adds the player slots and the identifier counter to the world digest.
struct world_digest;
void formations_add_to_digest(world_digest *digest);

extern formation_global_data formation_globals;
