// damage: the damage definition every harmful thing carries.
//
// A damage definition (16 bytes, big-endian inside the projectile, unit
// attack, fire, lightning and map-action definitions that carry it) says
// what kind of harm a hit does and how much. The objects' damage rule
// (damage_object, objects.h) reads its type and flags; the explosions that
// spread it over an area come with their own module.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "world_math.h"

enum damage_type : int16_t
{
	_damage_explosion,
	_damage_magical,
	_damage_hold,
	_damage_healing,
	_damage_kinetic,
	_damage_steel_slashing,
	_damage_stoning,
	_damage_claws_slashing,
	_damage_explosive_electricity,
	_damage_fire,
	_damage_gas,
	_damage_charm,
	NUMBER_OF_DAMAGE_TYPES
};

// damage_definition.flags
enum : uint16_t
{
	_damage_proportional_to_velocity_bit = 0,
	_damage_area_of_effect_bit = 1,
	_damage_does_not_interrupt_events_bit = 2,
	_damage_is_long_range_bit = 3,
	_damage_can_cause_paralysis_bit = 4,
	_damage_can_stun_bit = 5,
	_damage_cannot_be_blocked_bit = 6,
	_damage_cannot_be_healed_bit = 7,
	_damage_does_not_effect_monsters_bit = 8,
	_damage_detonates_explosives_immediately_bit = 9,
	_damage_proportional_to_mana_bit = 10,
	_damage_can_destroy_large_object_bit = 11,
	_damage_instantaneous_bit = 12,
	_damage_cannot_hurt_owner_bit = 13,
	_damage_does_not_make_monsters_flinch_bit = 14,
	_damage_can_cause_confusion_bit = 15,

	_damage_proportional_to_velocity_flag = 1 << _damage_proportional_to_velocity_bit,
	_damage_area_of_effect_flag = 1 << _damage_area_of_effect_bit,
	_damage_does_not_interrupt_events_flag = 1 << _damage_does_not_interrupt_events_bit,
	_damage_is_long_range_flag = 1 << _damage_is_long_range_bit,
	_damage_can_cause_paralysis_flag = 1 << _damage_can_cause_paralysis_bit,
	_damage_can_stun_flag = 1 << _damage_can_stun_bit,
	_damage_cannot_be_blocked_flag = 1 << _damage_cannot_be_blocked_bit,
	_damage_cannot_be_healed_flag = 1 << _damage_cannot_be_healed_bit,
	_damage_does_not_effect_monsters_flag = 1 << _damage_does_not_effect_monsters_bit,
	_damage_detonates_explosives_immediately_flag = 1 << _damage_detonates_explosives_immediately_bit,
	_damage_proportional_to_mana_flag = 1 << _damage_proportional_to_mana_bit,
	_damage_can_destroy_large_object_flag = 1 << _damage_can_destroy_large_object_bit,
	_damage_instantaneous_flag = 1 << _damage_instantaneous_bit,
	_damage_cannot_hurt_owner_flag = 1 << _damage_cannot_hurt_owner_bit,
	_damage_does_not_make_monsters_flinch_flag = 1 << _damage_does_not_make_monsters_flinch_bit,
	_damage_can_cause_confusion_flag = 1u << _damage_can_cause_confusion_bit
};

enum
{
	DAMAGE_DEFINITION_SIZE = 16
};

struct damage_definition
{
	int16_t type; // -1 none
	uint16_t flags;
	int16_t damage_lower_bound, damage_delta; // 8.8
	int16_t radius_lower_bound, radius_delta; // world distances
	int16_t rate_of_expansion; // world distance a tick
	int16_t damage_to_velocity; // 8.8
};
static_assert(sizeof(damage_definition) == DAMAGE_DEFINITION_SIZE);

// damage_data.flags
enum : uint16_t
{
	_detonation_projectile_group_handled_by_obstacle_bit = 0,
	_damage_caused_constantly_bit = 1,

	_detonation_projectile_group_handled_by_obstacle_flag = 1 << _detonation_projectile_group_handled_by_obstacle_bit,
	_damage_caused_constantly_flag = 1 << _damage_caused_constantly_bit
};

// The data of one hit.
struct damage_data
{
	int16_t owner_unit_index;
	int16_t owner_monster_index;
	int16_t owner_monster_identifier;
	int16_t detonation_projectile_group_type;
	world_point3d epicenter;
	world_vector3d vector;
	int16_t scale; // 8.8: the distance falloff
	int16_t velocity; // the push
	int16_t damage; // 8.8, computed
	uint16_t flags; // _damage_caused_constantly_flag, ...
	int16_t mana_used; // 8.8
	float mana_proportion;
};
