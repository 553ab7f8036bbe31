// monster_services: what the unit record's life cycle asks of modules that
// are not part of this program yet.
//
// The rules of unit creation, death and owner change call into the unit
// behaviour of later units modules (carried items, statistics, veterans,
// selections) and into world modules
// not yet built (projectile groups and object fades, local projectile
// groups). Each such call is a slot here with a default that does nothing,
// creates nothing and draws no random number, so a headless program runs
// the same rules on every machine; the module registers its procedures
// with register_monster_services (from units_registration.cpp) when it
// lands. Null slots keep their defaults. The units' own actions,
// targeting, movement and orders are called directly, not through here.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "projectiles.h"
#include "world_math.h"

struct object_definition;

enum : uint32_t
{
	_new_projectile_group_uses_vector_flag = 1u << 0,
	_new_projectile_group_uses_epicenter_as_origin_flag = 1u << 1,
	_new_projectile_group_has_masonary_source_flag = 1u << 2,
	_new_projectile_group_has_smoking_source_flag = 1u << 3,
	_new_projectile_group_cannot_detonate_flag = 1u << 4,
	_new_projectile_group_detonate_explosives_flag = 1u << 5,
	_new_projectile_group_central_flag = 1u << 6,
	_new_projectile_group_delayed_flag = 1u << 7,
	_new_projectile_group_no_blood_flag = 1u << 8
};

// Target scans of closest_most_appropriate_target.
enum : int16_t
{
	_target_scan_periodic,
	_target_scan_target_died,
	_target_scan_second_target_died,
	_target_scan_becoming_idle
};

// try_and_switch_target_indexes flags.
enum : uint16_t
{
	_switch_target_command_override_flag = 1,
	_switch_target_activate_adjacents_flag = 2,
	_switch_target_close_range_flag = 4,
	_switch_target_suppress_melee_attacks_flag = 8
};

// A veteran a new unit takes over (carried over from an earlier map; veterans.h).
struct monster_initializer;

struct monster_services
{
	// Carried items: the items a projectile group gives a new unit; the
	// charges of the artifact in hand (default 0).
	void (*give_artifacts_from_projectile_group)(int16_t monster_index, int16_t projectile_group_type);
	int16_t (*get_monster_artifact_charges)(int16_t monster_index);
	// Statistics.
	void (*adjust_unit_statistics)(int16_t unit_type, int16_t delta, int16_t vitality);
	void (*move_unit_statistics)(int16_t old_unit_type, int16_t new_unit_type, int16_t vitality);
	void (*adjust_unit_statistics_for_elimination)(int16_t unit_type, int16_t delta);
	void (*adjust_damage_statistics_for_loss)(int16_t monster_index, int16_t player_index);
	// Veterans: the one a new unit of that unit definition takes (default
	// none), and giving one back unused.
	const monster_initializer *(*get_monster_initializer)(int16_t unit_type);
	void (*mark_monster_initializer_unused)(const monster_initializer *veteran);
	// Selections: takes the unit out of the local selections.
	void (*remove_monster_index_from_current_selections)(int16_t monster_index, uint16_t flags);

	// Damage statistics: one hit of `damage` (8.8) by a unit of
	// `aggressor_unit_type` (NONE none) on one of `target_unit_type`.
	void (*adjust_damage_statistics)(int16_t aggressor_unit_type, int16_t target_unit_type, int16_t damage, bool died, bool netgame_target,
		bool ambient_life, bool adjust_damage, int16_t owner_player_index);

	// Projectile groups and fades (defaults: nothing made, NONE).
	int16_t (*new_projectile_group)(const new_projectile_group_data *request);
	int16_t (*new_projectile_group_part)(const new_projectile_group_data *request, int16_t position_lower_bound,
		int16_t position_delta, int16_t projectile_type, uint32_t flags, bool dont_create_blood);
	// The carried object becomes a loose projectile of its type again.
	void (*drop_object_as_projectile)(const new_projectile_group_data *request, int16_t object_index, bool keeps_charges);
	int16_t (*projectile_class)(int16_t projectile_type); // NONE unknown
	// Fades an object in or out (NONE when it cannot); then names the unit
	// (NONE none) and the visible group of the fade and delays it further.
	int16_t (*fade_object)(bool out, int16_t object_index, int16_t delay_ticks, int16_t fade_ticks);
	void (*set_fade_monster)(int16_t projectile_index, int16_t monster_index, int16_t visible_projectile_group_type, int16_t delay_ticks);
	// Deletes an object's parasitic object and the projectile that owns it.
	void (*delete_parasitic_object)(int16_t object_index);

	// Local projectile groups (defaults: none made).
	int16_t (*new_local_projectile_group)(int16_t type, const world_point3d *center, int16_t central_object_index, angle yaw,
		int16_t opacity, int16_t color_table_index);
	void (*turn_off_local_projectile_group)(int16_t local_group_index);
	void (*set_local_projectile_group_monster)(int16_t local_group_index, int16_t monster_index);
	// Whether a local group definition takes its owner's colour table for
	// an object of that collection.
	bool (*local_projectile_group_uses_owner_colors)(int16_t type, int16_t collection_index);
	// The local projectile group definition of a tag (default NONE).
	int16_t (*local_projectile_group_type)(tag group_tag);
	// The local effect of a censored death at the unit's body (local only).
	void (*show_censored_death)(int16_t monster_index);
};

void register_monster_services(const monster_services *services);
const monster_services *get_monster_services(void);
