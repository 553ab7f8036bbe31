// monster_behaviour_services: what the unit update and movement ask of
// modules that are not part of this program yet.
//
// The update (monster_update) and movement (monster_movement) call into
// targeting and attacks, local visibility, carried items, game flags,
// player statistics and the tracking camera. Each such call is a slot here
// with a default that changes nothing in the world and draws no random
// number (no target is ever in range, no attack starts, nothing is picked
// up, the effect modifiers are the unit object's own), so a headless
// program runs the movement rules the same way on every machine. A module
// registers its procedures with register_monster_behaviour_services (from
// units_registration.cpp) when it lands; null slots keep their defaults.
#pragma once

#include <cstdint>

#include "objects.h"
#include "world_math.h"

struct monster_attack_definition;

// Choice modes of choose_monster_attack_index.
enum : int16_t
{
	_choose_best_possible_attack,
	_choose_best_immediate_attack,
	_choose_special_ability,
	_choose_reflexive_special_ability
};

// Attack states of handle_monster_attack.
enum : int16_t
{
	_attack_aim,
	_attack_execute,
	_attack_abort
};

// The scan a unit that becomes idle makes (closest_most_appropriate_target).
enum : int16_t
{
	_target_scan_becoming_idle = 3
};

// try_and_switch_target_indexes flags beyond those of monster_services.h.
enum : uint16_t
{
	_switch_target_command_override_flag = 1,
	_switch_target_close_range_flag = 4
};

// linear_distance_to_best_point_of_attack: the answer that means retreat.
constexpr int32_t RETREAT_FROM_TARGET = INT32_MIN;
// linear_distance_to_enemy with no enemy to measure.
constexpr int32_t NO_ENEMY_DISTANCE = 512000;

struct monster_behaviour_services
{
	// ---- targeting and attacks
	// Negative: too close by that much; positive: too far; 0 in position
	// (the path destination is then the unit's place); RETREAT_FROM_TARGET.
	// Default 0.
	int32_t (*linear_distance_to_best_point_of_attack)(int16_t monster_index);
	// Default NO_ENEMY_DISTANCE.
	int32_t (*linear_distance_to_enemy)(int16_t monster_index);
	// A lead point on a moving target; default none.
	bool (*aim_monster)(int16_t monster_index, int16_t target_monster_index, world_point2d *intersection);
	bool (*monster_wants_to_charge)(int16_t monster_index, int32_t distance);
	// Whether an attack started (default never).
	bool (*try_monster_attack)(int16_t monster_index);
	// The handlers of the attacking action and of a confused idle unit.
	void (*monster_attacking)(int16_t monster_index);
	void (*monster_confused)(int16_t monster_index);
	// An attack index or NONE (default NONE).
	int16_t (*choose_monster_attack_index)(int16_t monster_index, int16_t mode);
	// Whether the attack has a solution (default none).
	bool (*handle_monster_attack)(int16_t monster_index, int16_t attack_index, int16_t state);
	// The attack a unit's attack index names (default: its definition's,
	// the artifact's override for ARTIFACT_ATTACK_PERMUTATION), and the
	// sequence of an attack at a pitch (default its first).
	const monster_attack_definition *(*get_monster_attack_definition)(int16_t monster_index, int16_t attack_index);
	int16_t (*get_monster_attack_sequence_index)(const monster_attack_definition *attack, angle pitch);

	// ---- local visibility
	void (*swap_visibility_buffers)(void);
	void (*build_monster_visibility)(int16_t monster_index);

	// ---- carried items
	void (*switch_monster_artifact)(int16_t monster_index);
	// Whether the unit took the object (default no).
	bool (*give_object_to_monster)(int16_t monster_index, int16_t object_index);
	// _monster_could_pick_up_..._flag of monsters.h (default 0).
	uint16_t (*monster_could_pick_up_object)(int16_t monster_index, int16_t object_index);
	// The unit's effect modifiers (a carried artefact's may replace them);
	// default: its object definition's.
	void (*get_monster_effect_modifiers)(int16_t monster_index, int16_t modifiers[NUMBER_OF_EFFECT_MODIFIERS]);

	// ---- game flags
	// A moving unit bumped into a flag at `speed`; whether it took it (default no).
	bool (*monster_bumped_flag)(int16_t monster_index, int16_t flag_object_index, int16_t speed);

	// ---- statistics
	void (*adjust_damage_statistics)(int16_t aggressor_unit_type, int16_t target_unit_type, int16_t damage, bool died,
		bool netgame_target, bool ambient_life, bool adjust_damage, int16_t owner_player_index);

	// ---- the tracking camera (local)
	void (*add_tracking_object)(int16_t object_index, int16_t player_index);
};

void register_monster_behaviour_services(const monster_behaviour_services *services);
const monster_behaviour_services *get_monster_behaviour_services(void);
