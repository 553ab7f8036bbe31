// monster_orders: what an order does to one unit, and how a group's order
// is shared out among its units.
//
// The executors (command_executors.h) decode a command and call these; the
// unit simulation calls the per-unit procedures too (a unit that must find
// a new way, a confused unit, a map action that makes units drop items).
// Each procedure changes the records of the units it is given: waypoints,
// final facings, formation slots, targets, items in hand and the flags the
// unit update reads over the following ticks.
//
// Everything here is lock step: integer arithmetic in the widths given
// below, ties broken by list order, every sort through qsort_private, and
// the rules that changed between game-play versions chosen by
// game_play_version. No random number is drawn here (the procedures of
// later modules called through monster_services may draw theirs).
//
// State: the key table of the distance sorts lives for one sort; nothing
// else is kept.
#pragma once

#include <cstdint>

#include "command_verbs.h"
#include "monsters.h"
#include "world_math.h"

enum
{
	SCATTER_DISTANCE = 2048, // world units: four mesh cells
	MAXIMUM_SEPARATION_DISTANCE = 30720,
	ANGULAR_FORMATION_THRESHOLD = 16384, // a quarter turn
	MAXIMUM_MONSTERS_PER_ORDER = MAXIMUM_MONSTER_IDENTIFIERS_PER_COMMAND
};

// ---------------------------------------------------------------- one unit

// Gives the unit a route: up to four waypoints (more are cut), the
// movement flags (_command_movement_..._flag) and the facing at the end.
void set_monster_waypoints(int16_t monster_index, int16_t waypoint_count, const world_point2d *waypoints, uint16_t flags,
	angle final_facing);
// Sends the unit to attack a point (_command_attack_location_..._flag).
void set_monster_target_location(int16_t monster_index, const world_point3d *point, uint16_t flags);
// Sends the unit to attack another unit, NONE for none (_command_target_..._flag).
void set_monster_target_index(int16_t monster_index, uint16_t flags, int16_t target_index);
// Stops the units; `stand_ground` (melee units only) and `special_ability`
// are set or cleared as given.
void stop_monsters(int16_t count, const int16_t *monster_indexes, bool stop, bool stand_ground, bool special_ability);

// ---------------------------------------------------------------- a group

// For every waypoint j < the returned count and list position i,
// destinations[j][i]; and the final facing of every list position. The
// waypoints given are not changed (the list built here may gain the
// units' centre). `player_index` chooses the formation definition (-1 the
// built-in one). Returns the number of waypoints laid out (0 ... 4).
int16_t build_movement_command_destinations(const command_movement_data *command, int16_t player_index,
	const int16_t *monster_indexes, int16_t count, const world_point2d *waypoints, int16_t waypoint_count,
	world_point2d destinations[MAXIMUM_WAYPOINTS_PER_MONSTER][MAXIMUM_MONSTERS_PER_ORDER], angle *final_facings);

// The formation slot (list position of the destinations) of each listed
// unit, NONE when none could be given: the slots they hold when the group
// moves on in the same formation without turning too far, or slots dealt
// anew (the farthest from the group first, the nearest first for a line),
// each to the nearest free unit, with a new formation identifier.
void assign_formation_slots(const command_movement_data *data, int16_t player_index, const int16_t *units, int16_t count,
	const world_point2d destinations[MAXIMUM_WAYPOINTS_PER_MONSTER][MAXIMUM_MONSTERS_PER_ORDER], const angle *final_facings,
	int16_t *slots);

// Shares the targets out among the aggressors: the nearest targets first,
// one attacker each a pass (see the .cpp).
void pair_attackers_with_targets(uint16_t flags, const int16_t *aggressors, int16_t aggressor_count, const int16_t *targets,
	int16_t target_count);

// The target nearest the point among those whose x and y exceed the
// point's by less than MAXIMUM_SEPARATION_DISTANCE (targets below it count
// at any distance), by 32-bit squared distance; the earlier wins a tie.
// NONE when none qualifies.
int16_t closest_target_to_point(const world_point2d *point, const int16_t *targets, int16_t target_count);

// Drops the held item in `slot` (NONE: the item in hand that is not in the
// held list) as a loose projectile at the unit's feet.
void monster_command_drop_projectile(monster_data *monster, int16_t monster_index, int16_t slot);
