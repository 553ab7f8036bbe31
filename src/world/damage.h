// damage: the damage definition every harmful thing carries, the hit that
// applies it, and the explosions that spread it over an area.
//
// A damage definition (16 bytes, big-endian inside the projectile, unit
// attack, fire, lightning and map-action definitions that carry it) says
// what kind of harm a hit does and how much; damage_data is one hit of it
// (owners, epicentre, push, falloff). cause_damage applies a hit to one
// object, to every object within a radius at once (instantaneous damage), or
// starts an explosion (area-of-effect damage) whose front grows by its rate
// every tick and strikes each object it had in reach when the front gets
// there. accelerate_object turns the hit into an amount and a push and hands
// it to the owner's module (scenery, units, projectiles, flags), which changes
// the vitality through damage_object (objects.h).
//
// Lifetimes: the "explosion" data array is declared once (initialize_explosions)
// and emptied for every map with the capacity of the game-play version (16 at
// 1300, 24 to 1710, 64 from 1711). The hooks live for the run.
//
// Invariants: an explosion's current radius only grows and it is deleted on
// the tick it reaches its maximum radius; a reference is struck at most once
// (its radius becomes EXPLOSION_REFERENCE_STRUCK).
//
// Strikes and walks: a strike can delete and create objects, units and
// explosions (a unit dies, a projectile detonates into a group, a second
// explosion replaces this one). Every walk over objects or explosions that
// strikes as it goes follows the rule written beside it in damage.cpp: the
// walk's elements are fixed (index and identifier) before the first strike,
// and each element is looked up again by index and identifier just before it
// is struck, so that no element is skipped, struck twice or read after it was
// freed, and nothing created during the walk is struck by it.
//
// Update order: update_explosions runs once a tick after the map actions
// (game.cpp); explosions are visited in array order.
//
// Lock step: all of it. Random draws come from vael_random in the order of
// the rules (the damage draw, then the radius draw of radius damage).
#pragma once

#include <cstdint>

#include "cseries.h"
#include "world_math.h"

struct datum_globals;
struct world_digest;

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

// ---------------------------------------------------------------- explosions

enum
{
	MAXIMUM_EXPLOSIONS_PER_MAP = 64, // from game-play version 1711
	MAXIMUM_EXPLOSIONS_PER_MAP_13 = 16, // at 1300
	MAXIMUM_EXPLOSIONS_PER_MAP_17 = 24, // 1301 to 1710
	MAXIMUM_OBJECT_REFERENCES_PER_EXPLOSION = 88,
	MAXIMUM_DAMAGE_RADIUS = 4096, // radii are clamped to 0..4096
	EXPLOSION_REFERENCE_STRUCK = 32767 // a reference's radius once it was struck
};

// The owner kinds damage can reach (bit per object_owner).
enum : uint16_t
{
	ACCELERATEABLE_OBJECT_OWNER_FLAGS = (1 << 1) | (1 << 2) | (1 << 3) | (1 << 4) | (1 << 6) // scenery, unit, projectile, dormant, flag
};

struct object_reference
{
	int16_t object_index;
	int16_t object_identifier;
	int16_t radius; // distance from the epicentre; EXPLOSION_REFERENCE_STRUCK once struck
};

struct explosion_data
{
	int16_t identifier; // the datum's
	int16_t object_reference_count;
	int32_t current_radius; // grows by rate_of_expansion each tick (32 bits: a large rate cannot wrap it)
	int16_t maximum_radius; // 0..MAXIMUM_DAMAGE_RADIUS
	damage_definition definition; // copies of the hit
	int16_t unused; // the record's padding, named
	damage_data damage;
	object_reference object_references[MAXIMUM_OBJECT_REFERENCES_PER_EXPLOSION];
};

void initialize_explosions(void);
void initialize_explosions_for_new_map(void);
void dispose_explosions_from_old_map(void);

// Applies one hit: to every object in its radius (instantaneous damage), as a
// new explosion (area of effect), or to `object_index` alone (none: nothing).
void cause_damage(int16_t object_index, const damage_definition *definition, damage_data *data);
// Applies the hit to one object: computes data->damage and data->velocity and
// calls the owner's routine; returns what that routine returns (true: the
// object was destroyed or detonated).
bool accelerate_object(int16_t object_index, const damage_definition *definition, damage_data *data);
// Once a tick: every explosion's front grows and strikes what it reaches.
void update_explosions(void);

datum_globals *get_explosion_data_array(void);
explosion_data *get_explosion_data(int16_t explosion_index); // none for a free slot or a bad index
int16_t get_explosion_count(void); // one more than the highest slot in use

// A unit leaves every explosion it owns (from game-play version 1601).
void orphan_monster_explosions(int16_t monster_index, uint16_t flags);

// ---------------------------------------------------------------- hooks

// What damage needs of the units (units_registration.cpp) and of world
// modules built later (scenery, flags). Until they register: nothing reacts
// (no vitality changes for units, scenery or flags), no unit has an
// identifier, and no death procedure is registered. Null slots keep their
// defaults.
struct damage_hooks
{
	// accelerate_monster: the unit's reaction to a hit; it may set
	// _detonation_projectile_group_handled_by_obstacle_flag and the group in `data`.
	bool (*accelerate_monster)(const damage_definition *definition, damage_data *data, int16_t monster_index);
	// The unit's datum identifier (NONE for none).
	int16_t (*monster_identifier)(int16_t monster_index);
	// register_monster_died_proc of the units.
	void (*register_monster_died_proc)(void (*proc)(int16_t monster_index, uint16_t flags));
	bool (*accelerate_scenery)(int16_t object_index, const damage_definition *definition, damage_data *data);
	bool (*accelerate_flag)(int16_t object_index, const damage_definition *definition, damage_data *data);
};

void register_damage_hooks(const damage_hooks *hooks);

// The explosions in slot order, every field.
void add_explosions_to_world_digest(world_digest *digest);
