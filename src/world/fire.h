// fire: burning landscape cells.
//
// On a mesh that can catch fire (_mesh_can_catch_fire_bit), a fire occupies
// one cell: a fire-setting projectile starts it (try_to_start_fire), it is
// drawn as a pair of mirror groups (flames and smoke, mirror_groups.h) of
// shared template local projectile groups, it damages everything around its
// cell on the tick whose low three bits match its slot, it spreads to its
// four neighbours on spreading ticks with a chance that weakens by a third
// each generation, and it goes out when its flame mirror ends. A cell that
// has burned (_mesh_cell_was_or_is_on_fire_flag) never burns again in the
// map. Units near a fire start or end re-path, and units next to a new fire
// step away from it.
//
// Owns: the "fire cells" data array (128 a map), the template groups and
// the spread timer (fire_globals), declared once (initialize_fire) and set
// up for a map only when its mesh can burn.
//
// Lock step: all of it, drawing from vael_random, except the template
// groups (local projectile groups: their indexes never decide anything and
// never enter the digest) and the fire's sound (local_random). The units
// are reached through fire_unit_hooks (units_registration.cpp).
//
// Update order: update_fire runs once a tick after the model effects and
// before the mirror groups; fires in slot order, then the spread candidates
// in the order offered.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "world_math.h"

struct world_digest;

enum
{
	MAXIMUM_CELLS_ON_FIRE_PER_MAP = 128,
	MAXIMUM_TIMES_FIRE_CAN_SPREAD = 3,
	SPREADING_CHANCE_DELTA = 21845,
	TICKS_TILL_SPREADING_LOWER_BOUND = 120,
	TICKS_TILL_SPREADING_DELTA = 150,
	NUMBER_OF_FIRE_PROJECTILE_GROUPS = 5,
	NUMBER_OF_SMOKE_PROJECTILE_GROUPS = 3,
	FIRE_DURATION_LOWER_BOUND = 90,
	FIRE_DURATION_DELTA = 120,
	FIRE_TRANSITION_TIME = 150,
	FIRE_SMOKE_HEIGHT = 640,
	MODEL_SEARCH_RADIUS = 1,
	MESH_CELL_SEARCH_RADIUS = 2,
	RETREAT_CELL_RADIUS = 1,
	FIRE_DAMAGE_MASK = 7,
	MAXIMUM_AMBIENT_SOUND_RADIUS = 24576,
	MAXIMUM_NUMBER_OF_FIRE_SOUND_SOURCES = 64,
	NUMBER_OF_FIRE_SOURCES_TO_REPORT = 1,
	MAXIMUM_RAW_SOUNDS_BEFORE_FIRE = 6, // a report is made while the caller's count is at most this
	// Game-play versions of the rules that changed.
	FIRE_MODIFIERS_FROM_UNITS_VERSION = 1601,
	FIRE_ORPHANS_OWNERS_VERSION = 1701
};

constexpr tag FIRE_PROJECTILE_GROUP_TAG = make_tag("fire");
constexpr tag SMOKE_PROJECTILE_GROUP_TAG = make_tag("smof");
constexpr tag DEFAULT_AMBIENT_FIRE_SOUND_TAG = make_tag("amfi");

struct fire_cell_data
{
	int16_t identifier;
	uint16_t flags; // not used
	int16_t x, y; // the cell
	fixed_fraction chance_of_spreading;
	int16_t fire_mirror_group_index; // the flame mirror, -1 none
	int16_t owner_unit_index; // the damage's owner field, from the projectile that started it
	int16_t owner_monster_index; // the unit that caused it, -1 none or dead
	int16_t owner_monster_identifier;
};

struct new_fire_cell_data
{
	int16_t x, y;
	fixed_fraction chance_of_spreading;
	int16_t owner_unit_index, owner_monster_index, owner_monster_identifier;
};

// The starting and spreading chances of each terrain type (65535 certain).
extern const fixed_fraction terrain_starting_chance[16];
extern const fixed_fraction terrain_spreading_chance[16];

// ---------------------------------------------------------------- hooks of the units

// A unit as the fire sees it.
struct fire_monster_info
{
	int16_t fire_modifier; // its effect modifier of magical damage, 8.8 (from game-play version 1601)
	bool has_path;
	bool standing_ground;
	angle final_desired_yaw;
};

// What the fire needs of the units (registered in units_registration.cpp).
// Defaults: no units, no died procedures.
struct fire_unit_hooks
{
	bool (*monster_info)(int16_t monster_index, fire_monster_info *info); // false: no such unit
	void (*set_needs_new_path)(int16_t monster_index);
	// set_monster_waypoints with one waypoint, movement flags 0.
	void (*set_waypoint)(int16_t monster_index, const world_point2d *waypoint, angle final_facing);
	void (*register_monster_died_proc)(void (*proc)(int16_t monster_index, uint16_t flags));
};

// Null slots keep their defaults; none restores every default.
void register_fire_unit_hooks(const fire_unit_hooks *hooks);

// ---------------------------------------------------------------- life cycle

// Declares the array, starts the mirror groups, registers the died procedure
// and gives the projectiles try_to_start_fire.
void initialize_fire(void);
void initialize_fire_for_new_map(void);
void dispose_fire_from_old_map(void);

// ---------------------------------------------------------------- fire

void try_to_start_fire(int16_t owner_unit_index, int16_t owner_monster_index, int16_t owner_monster_identifier, int32_t cell_x,
	int32_t cell_y);
void update_fire(void);
void extinguish_fire_in_cell(int32_t cell_x, int32_t cell_y);
bool cell_is_on_fire(int32_t x, int32_t y);
void orphan_monster_fires(int16_t monster_index, uint16_t flags);

// The mean of a cell's two terrain types' entries.
fixed_fraction cell_starting_chance(int32_t x, int32_t y);
fixed_fraction cell_spreading_chance(int32_t x, int32_t y);

fire_cell_data *get_fire_cell_data(int16_t index); // none when unused or out of range
int32_t get_ticks_until_fire_can_spread(void);
// The local template groups (NONE when they could not be made).
int16_t get_fire_template_group(int16_t index);
int16_t get_smoke_template_group(int16_t index);

// Called by the sound manager while it gathers the ambient sounds around the
// listener: reports the loudest fire (local; the volume draws local_random).
typedef void (*fire_sound_report_proc)(void *user_data, const world_location3d *location, int16_t ambient_sound_index, int16_t volume);
void report_fire_as_sound_source(void *user_data, int16_t *raw_sound_count, fire_sound_report_proc report_procedure);

// ---------------------------------------------------------------- the world digest

// The spread timer and every burning cell.
void add_fire_to_world_digest(world_digest *digest);
