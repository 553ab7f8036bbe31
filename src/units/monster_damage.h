// monster_damage: what a hit does to a unit.
//
// accelerate_monster is the units' answer to damage reaching a unit's
// object (the damage module's hook): holds, heals and stoning before any
// damage, blocking, double damage on stone, the co-operative game's mercy,
// traded units, the damage itself (damage_object), paralysis, absorption,
// charm with its new owner, confusion, flinching, propulsion, berserk rage,
// the reactions of the unit and its attacker (sounds, experience, turning
// on the attacker, retreat), the damage statistics and death with its kind.
// It tells the damage module which projectile group the impact makes when
// it decides that itself (_detonation_projectile_group_handled_by_obstacle_flag
// and detonation_projectile_group_type of the damage data).
//
// Lifetimes: nothing of its own.
//
// Lock step: all of it. The draws are the friendly-fire sound choice, the
// berserk taunt of a killer and those of the routines it calls (actions,
// aborted attacks, damage_object). The push of a propelled unit is computed
// in long double and truncated toward zero, as its rule says; every
// supported build uses the x87 80-bit format for it, so the result is the
// same on every machine.
#pragma once

#include <cstdint>

#include "world_math.h"

struct damage_definition;
struct damage_data;
struct monster_definition;

enum
{
	STONED_DAMAGE_MULTIPLIER = 2,
	HOLD_TICKS_PER_DAMAGE = 30 // ticks held per 1.0 (256) of hold damage
};

// The system shock of a hit: damage as a fraction of `maximum_vitality`.
uint16_t monster_system_shock(int32_t damage, int32_t maximum_vitality);
// The push of a propelled unit (before its timer and speed are derived).
int32_t monster_propulsion_push(uint16_t damage_to_propulsion, int32_t damage, int32_t velocity, int16_t damage_type);
// One axis of where a push sends the unit at `x` away from the push's origin
// `origin`: as far beyond the unit as the origin is before it (2x - origin),
// clamped into the mesh's `size` world units; x itself when they are equal.
world_distance monster_propulsion_destination(world_distance origin, world_distance x, world_distance size);

// The death a killing hit gives (_monster_death_...): hard above the
// definition's hard-death shock, else soft; explosions, magic and explosive
// electricity always hard unless the unit is immobile, fire a fire death
// for a definition with a burning-death group, gas soft, stone hard.
int16_t monster_death_type(const monster_definition *definition, int16_t damage_type, uint16_t shock, bool stoned, bool immobile);

// true when the unit died.
bool accelerate_monster(const damage_definition *definition, damage_data *damage, int16_t monster_index);
