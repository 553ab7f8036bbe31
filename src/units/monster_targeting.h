// monster_targeting: whom a unit fights and how it strikes.
//
// The targeting half (monster_targeting.cpp): the scan for the closest most
// appropriate target in its four modes, the decision to switch targets
// (with adjacent units of the same team and class joining in), the distance
// to the enemy and to the best point of attack, charging, the choice among a
// unit's up to four attacks and its artifact's attack with the
// closest-range rule, usability (carried projectile, ammunition, mana), the
// attack sequence for a pitch, the lead point of a chased target, the
// target point, and the special-ability queries of the interface.
//
// The attack half (monster_attacks.cpp): try_monster_attack, aiming and
// striking (handle_monster_attack with its melee, constant-height,
// ballistic and fixed-pitch solutions, the obstruction and friendly-fire
// checks, side-steps, misses, scatter, velocity error, charges, ammunition,
// mana, recovery and broken alliances), the attacking action, confusion.
//
// Lifetimes: nothing of its own; everything it reads and writes is the
// unit records (monsters.h), their objects and the definitions of the map.
//
// Invariants: a unit's target index names a live unit or is NONE;
// has_valid_target_index goes with it. The ballistic solution is computed
// in 64-bit integers (a floor integer square root and world_math's arcsine)
// so that every build agrees; nothing here uses floating point.
//
// Lock step: all of it. Random numbers come from vael_random in the order
// the rules give: the sequence draw and the launch speed at aiming, the
// miss, scatter and velocity-error draws of a blow, the recovery draw, the
// wander of a confused unit.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "world_math.h"

struct monster_attack_definition;

enum
{
	ARTIFACT_ATTACK_INDEX = -69,

	CLOSEST_MOST_APPROPRIATE_TARGET_DIAMETER = 10240,
	TRY_AND_SWITCH_TARGET_DISTANCE_THRESHHOLD = 2048,
	TRY_AND_SWITCH_TARGET_ANGULAR_DIFFERENCE_THRESHHOLD = 4096,
	PROXIMITY_TO_TARGET_DISTANCE = 2048,
	MINIMUM_LOB_HEIGHT_DIFFERENCE = 768,
	MINIMUM_LOB_DISTANCE = 2048,
	MINIMUM_DISTANCE_TO_LEAD_TARGET = 7680,
	MAXIMUM_AIM_MONSTER_DISTANCE = 10240,
	MAXIMUM_AIM_MONSTER_TIME = 300,
	MINIMUM_PROJECTILE_VELOCITY_FRACTION = 25,
	DELAY_BETWEEN_EVALUATING_ATTACKS = 15,
	DELAY_BETWEEN_ATTACKS_DELTA = 6,
	ESTIMATED_DELAY_BEFORE_ATTACKING = 45,
	CONFUSION_WANDER_RADIUS_LOWER_BOUND = 512,

	// linear_distance_to_enemy with no enemy to measure.
	NO_ENEMY_DISTANCE = 512000,
	// linear_distance_to_best_point_of_attack: the unit must retreat.
	RETREAT_FROM_TARGET = INT32_MIN
};

// choose_monster_attack_index modes.
enum : int16_t
{
	_choose_best_possible_attack,
	_choose_best_immediate_attack,
	_choose_special_ability,
	_choose_reflexive_special_ability
};

// handle_monster_attack states.
enum : int16_t
{
	_attack_aim,
	_attack_execute,
	_attack_abort
};

// get_monster_special_ability_mode results.
enum : int16_t
{
	_special_ability_immediate = 0,
	_special_ability_any_target = 1
};

// ---------------------------------------------------------------- targets

// Mode 0 the target's feet, mode 1 three quarters up its sprite; led by
// `ticks` of the target's velocity. A target location gives itself.
void get_monster_target_location(int16_t monster_index, world_point3d *point, int16_t mode, int16_t ticks);
// The scan of _target_scan_... mode; the unit found or NONE.
int16_t closest_most_appropriate_target(int16_t monster_index, int16_t mode);
// _switch_target_..._flag; whether the unit now targets the candidate.
bool try_and_switch_target_indexes(int16_t monster_index, int16_t candidate_index, uint16_t flags);
// NO_ENEMY_DISTANCE when there is no enemy to measure.
world_distance linear_distance_to_enemy(int16_t monster_index);
// Negative: too close by that much; positive: too far; 0 in position;
// RETREAT_FROM_TARGET: retreat.
int32_t linear_distance_to_best_point_of_attack(int16_t monster_index);
bool monster_wants_to_charge(int16_t monster_index, world_distance distance);
// Whether a lead point on the chased target was found.
bool aim_monster(int16_t monster_index, int16_t target_monster_index, world_point2d *intersection);

// ---------------------------------------------------------------- attacks

// An attack index (0..3, ARTIFACT_ATTACK_INDEX) or NONE.
int16_t choose_monster_attack_index(int16_t monster_index, int16_t mode);
bool validate_monster_attack_use(int16_t monster_index, int16_t attack_index);
// Never none for a live unit: a unit without the attack gets its attack 0.
const monster_attack_definition *get_monster_attack_definition(int16_t monster_index, int16_t attack_index);
// A collection sequence of the attack for a pitch (one vael_random draw).
int16_t get_monster_attack_sequence_index(const monster_attack_definition *attack, angle pitch);

// Whether an attack started.
bool try_monster_attack(int16_t monster_index);
// _attack_... state; whether the attack has a solution.
bool handle_monster_attack(int16_t monster_index, int16_t attack_index, int16_t state);
// The attacking action's handler, once a tick.
void monster_attacking(int16_t monster_index);
// Once a tick of an idle confused unit.
void monster_confused(int16_t monster_index);
void set_monster_action_holding_for_attack(int16_t monster_index);

// ---------------------------------------------------------------- special abilities

// NONE when the unit has no usable special ability now, else
// _special_ability_...; the prompt's string list (NONE none).
int16_t get_monster_special_ability_mode(int16_t monster_index, int16_t *prompt_string_list_index);
bool special_ability_can_be_used_against_friendlies(int16_t monster_index);

// ---------------------------------------------------------------- firing solutions

// Ballistic: the pitch and flight time that carry a projectile of speed `s`
// under gravity `g` (< 0, world units a tick squared) from `launch` to
// `target`, the low arc unless `indirect`. Without a root: false, the pitch
// halfway between straight up and the line, and `target` moved along `yaw`
// to the farthest reach.
bool ballistic_firing_solution(const world_point3d *launch, world_point3d *target, angle yaw, int64_t s, int64_t g, bool indirect, angle *pitch,
	int16_t *flight_time);
// Fixed pitch: halfway between straight up and the line from the unit; the
// launch speed (between s x 25 / 256 and s) that lands on `target`. False
// without one, and when the flight time truncates to 0.
bool fixed_pitch_firing_solution(const world_point3d *unit_position, const world_point3d *launch, const world_point3d *target, int64_t s,
	int64_t g, angle *pitch, int16_t *flight_time, int16_t *launch_speed);

// ---------------------------------------------------------------- integer helpers

// The floor of the square root of a non-negative 64-bit value (0 for a
// negative one).
int64_t floor_isqrt64(int64_t value);
