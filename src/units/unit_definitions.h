// unit_definitions: what a unit is, read from three kinds of tag.
//
// Owns the "monster" ('mons', 1024 bytes), "unit" ('unit', 128 bytes) and
// "artifact" ('arti', 168 bytes) definition kinds: their records, default
// records, byte-swap descriptions, dependency reports and postprocess steps,
// and custom_unit_definition, which copies a unit definition into a new one
// drawn in a player's colours.
//
// A monster definition holds everything the simulation needs about one kind
// of creature; a unit definition pairs one monster definition with one
// collection reference (a colouring); an artifact definition describes an
// item a unit carries. Units refer to them by definition index
// (monster_data's type, unit_type, artifact_index), valid for one map.
//
// Records keep their tag layout (docs/definitions.md): every struct below is
// byte-exact to its tag data, read and swapped by the definition engine. The
// four attack records of a monster and the artifact's override attack are
// not covered by their record's description; the postprocess step converts
// them. Fields marked "set at load" are ignored in the tag and filled by the
// postprocess step, which also adapts the records to the game's options and
// game-play version (read from the game record, so a definition must be
// loaded after the game record of its map is set up).
//
// Lifetimes: the kinds' tables live for the run (initialize_unit_definitions
// at start-up); their records live for one map.
//
// Units: distances in world units (512 to a cell); angles 65536 to a turn;
// fixed fractions unsigned 16-bit (65535 is all); short_fixed signed 8.8;
// times in game ticks (30 a second). Tag fields hold four-character codes,
// NONE_TAG for none (several tags also take 0 for none, said below).
#pragma once

#include <cstdint>

#include <cstddef>

#include "cseries.h"
#include "definitions.h"
#include "mesh.h" // terrain types

struct rgb_color;

enum
{
	MONSTER_DEFINITION_VERSION = 1,
	UNIT_DEFINITION_VERSION = 1,
	ARTIFACT_DEFINITION_VERSION = 1,
	MAXIMUM_MONSTER_DEFINITIONS_PER_MAP = 128,
	MAXIMUM_UNIT_DEFINITIONS_PER_MAP = 512,
	MAXIMUM_ARTIFACT_DEFINITIONS_PER_MAP = 128,
	MONSTER_DEFINITION_SIZE = 1024,
	MONSTER_ATTACK_DEFINITION_SIZE = 64,
	UNIT_DEFINITION_SIZE = 128,
	ARTIFACT_DEFINITION_SIZE = 168,

	MAXIMUM_NUMBER_OF_MONSTER_SEQUENCES = 26,
	MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER = 4,
	NUMBER_OF_ATTACK_SEQUENCES = 4,
	NUMBER_OF_MONSTER_DEFINITION_SOUNDS = 16, // sound kinds
	MAXIMUM_MONSTER_SOUND_SLOTS = 10,
	NUMBER_OF_ARTIFACT_SEQUENCES = 4,
	NUMBER_OF_ARTIFACT_PROJECTILES = 4,
	NUMBER_OF_ARTIFACT_EFFECT_MODIFIERS = 16,
	MAXIMUM_ARTIFACTS_CARRIED = 9,
	LONG_RANGE_ATTACK_DISTANCE = 3072 // an attack this long can target flying units
};

// Monster sequence slots (sequence_indexes).
enum : int16_t
{
	_monster_sequence_idle,
	_monster_sequence_moving,
	_monster_sequence_placeholder,
	_monster_sequence_pausing_for_obstacle,
	_monster_sequence_turning,
	_monster_sequence_blocking,
	_monster_sequence_taking_damage,
	_monster_sequence_picking_up_object,
	_monster_sequence_head_shots,
	_monster_sequence_celebration,
	_monster_sequence_transition_to_secondary_idle,
	_monster_sequence_secondary_idle,
	_monster_sequence_transition_to_primary_idle,
	_monster_sequence_running,
	_monster_sequence_ammunition_icon,
	_monster_sequence_holding_for_attack,
	_monster_sequence_taunting,
	_monster_sequence_gliding,
	_monster_sequence_propelled,
	NUMBER_OF_MONSTER_SEQUENCES // 19 in use of the 26 slots
};

enum : int16_t
{
	_monster_class_melee,
	_monster_class_missile,
	_monster_class_suicide,
	_monster_class_special,
	_monster_class_harmless,
	_monster_class_ambient_life,
	_monster_class_invisible_observer,
	NUMBER_OF_MONSTER_CLASSES
};

enum : int16_t
{
	_monster_allegiance_light,
	_monster_allegiance_dark,
	NUMBER_OF_MONSTER_ALLEGIANCES
};

enum : int16_t
{
	_monster_size_small,
	_monster_size_man_sized,
	_monster_size_giant,
	NUMBER_OF_MONSTER_SIZES
};

// The sight bitmaps of local visibility.
enum : int16_t
{
	_visibility_type_nearsighted,
	_visibility_type_farsighted,
	_visibility_type_submerged,
	_visibility_type_long_range,
	NUMBER_OF_VISIBILITY_TYPES
};

// Sound kinds (the values of sound_types). A sound of a kind is the first of
// the ten slots whose sound_types entry equals the kind.
enum : int16_t
{
	_monster_sound_attack_order,
	_monster_sound_multiple_attack_order,
	_monster_sound_unused2,
	_monster_sound_move_order,
	_monster_sound_multiple_move_order,
	_monster_sound_selection,
	_monster_sound_multiple_selection,
	_monster_sound_hit_friendly_unit,
	_monster_sound_hit_by_friendly_unit,
	_monster_sound_attack_obstructed_by_friendly_unit,
	_monster_sound_unused10,
	_monster_sound_attack_enemy_with_friendly_units_nearby,
	_monster_sound_unused12,
	_monster_sound_caused_enemy_death,
	_monster_sound_caused_friendly_death,
	_monster_sound_caused_death_of_enemy_undead
};
static_assert(_monster_sound_caused_death_of_enemy_undead + 1 == NUMBER_OF_MONSTER_DEFINITION_SOUNDS);

// ---------------------------------------------------------------- flags

// Monster definition flags (monster_definition.flags).
enum : int16_t
{
	_monster_translates_continuously_bit = 0,
	_monster_holds_with_clear_shot_bit = 1,
	_monster_floats_bit = 2,
	_monster_flies_bit = 3,
	_monster_allows_projectiles_to_pass_through_bit = 4,
	_monster_experience_proportional_to_damage_bit = 5,
	_monster_is_anti_missile_unit_bit = 6,
	_monster_is_anti_missile_target_bit = 7,
	_monster_turns_to_stone_when_killed_bit = 8,
	_monster_concentrates_on_single_attacker_bit = 9,
	_monster_is_undead_bit = 10,
	_monster_cannot_be_autotargeted_bit = 11,
	_monster_is_giant_sized_bit = 12,
	_monster_does_not_respect_visibility_bit = 13,
	_monster_is_not_solid_bit = 14,
	_monster_leaves_contrail_bit = 15,
	_monster_invisible_on_overhead_map_bit = 16,
	_monster_cannot_be_healed_bit = 17,
	_monster_does_not_drop_ammo_when_dying_bit = 18,
	_monster_is_inanimate_object_bit = 19,
	_monster_is_skittish_bit = 20,
	_monster_carries_multiple_artifacts_bit = 21,
	_monster_has_burning_death_bit = 22,
	_monster_can_be_propelled_bit = 23,
	_monster_raise_to_flying_height_bit = 24,
	_monster_targetable_if_ambient_bit = 25,
	_monster_boosted_by_captain_bit = 26,
	_monster_is_captain_bit = 27,
	_monster_always_uses_entrance_proj_group_bit = 28,
	_monster_can_extend_charge_duration_bit = 29,
	_monster_ignores_terrain_costs_for_impassability_bit = 30,
	_monster_has_limited_charge_duration_bit = 31,
};

enum : uint32_t
{
	_monster_translates_continuously_flag = uint32_t(1) << _monster_translates_continuously_bit,
	_monster_holds_with_clear_shot_flag = uint32_t(1) << _monster_holds_with_clear_shot_bit,
	_monster_floats_flag = uint32_t(1) << _monster_floats_bit,
	_monster_flies_flag = uint32_t(1) << _monster_flies_bit,
	_monster_allows_projectiles_to_pass_through_flag = uint32_t(1) << _monster_allows_projectiles_to_pass_through_bit,
	_monster_experience_proportional_to_damage_flag = uint32_t(1) << _monster_experience_proportional_to_damage_bit,
	_monster_is_anti_missile_unit_flag = uint32_t(1) << _monster_is_anti_missile_unit_bit,
	_monster_is_anti_missile_target_flag = uint32_t(1) << _monster_is_anti_missile_target_bit,
	_monster_turns_to_stone_when_killed_flag = uint32_t(1) << _monster_turns_to_stone_when_killed_bit,
	_monster_concentrates_on_single_attacker_flag = uint32_t(1) << _monster_concentrates_on_single_attacker_bit,
	_monster_is_undead_flag = uint32_t(1) << _monster_is_undead_bit,
	_monster_cannot_be_autotargeted_flag = uint32_t(1) << _monster_cannot_be_autotargeted_bit,
	_monster_is_giant_sized_flag = uint32_t(1) << _monster_is_giant_sized_bit,
	_monster_does_not_respect_visibility_flag = uint32_t(1) << _monster_does_not_respect_visibility_bit,
	_monster_is_not_solid_flag = uint32_t(1) << _monster_is_not_solid_bit,
	_monster_leaves_contrail_flag = uint32_t(1) << _monster_leaves_contrail_bit,
	_monster_invisible_on_overhead_map_flag = uint32_t(1) << _monster_invisible_on_overhead_map_bit,
	_monster_cannot_be_healed_flag = uint32_t(1) << _monster_cannot_be_healed_bit,
	_monster_does_not_drop_ammo_when_dying_flag = uint32_t(1) << _monster_does_not_drop_ammo_when_dying_bit,
	_monster_is_inanimate_object_flag = uint32_t(1) << _monster_is_inanimate_object_bit,
	_monster_is_skittish_flag = uint32_t(1) << _monster_is_skittish_bit,
	_monster_carries_multiple_artifacts_flag = uint32_t(1) << _monster_carries_multiple_artifacts_bit,
	_monster_has_burning_death_flag = uint32_t(1) << _monster_has_burning_death_bit,
	_monster_can_be_propelled_flag = uint32_t(1) << _monster_can_be_propelled_bit,
	_monster_raise_to_flying_height_flag = uint32_t(1) << _monster_raise_to_flying_height_bit,
	_monster_targetable_if_ambient_flag = uint32_t(1) << _monster_targetable_if_ambient_bit,
	_monster_boosted_by_captain_flag = uint32_t(1) << _monster_boosted_by_captain_bit,
	_monster_is_captain_flag = uint32_t(1) << _monster_is_captain_bit,
	_monster_always_uses_entrance_proj_group_flag = uint32_t(1) << _monster_always_uses_entrance_proj_group_bit,
	_monster_can_extend_charge_duration_flag = uint32_t(1) << _monster_can_extend_charge_duration_bit,
	_monster_ignores_terrain_costs_for_impassability_flag = uint32_t(1) << _monster_ignores_terrain_costs_for_impassability_bit,
	_monster_has_limited_charge_duration_flag = uint32_t(1) << _monster_has_limited_charge_duration_bit,
};

// Behaviour bits (hack_flags, 16 bits, set at load from the terrain-cost bytes and options).
enum : int16_t
{
	_hack_doesnt_close_on_target_bit = 0,
	_hack_resizable_selection_box_bit = 1,
	_hack_unit_can_charge_bit = 2,
	_hack_turns_in_a_curve_bit = 3,
	_hack_enemies_cant_see_mana_bit = 4,
	_hack_mana_isnt_shown_bit = 5,
	_hack_mixes_missile_melee_behaviour_bit = 6,
	_hack_has_long_range_eyesight_bit = 7,
	_hack_double_click_monster_type_bit = 8,
	_hack_missile_attack_ignores_height_bit = 9,
	_hack_doesnt_flinch_heal_bit = 10,
	_hack_chases_enemy_during_recovery_bit = 11,
	_hack_walks_on_water_bit = 12,
	_hack_doesnt_auto_target_bit = 13,
	_hack_extra_aggressive_missile_bit = 14,
	_hack_increased_chance_to_block_bit = 15,
};

enum : uint16_t
{
	_hack_doesnt_close_on_target_flag = uint16_t(1) << _hack_doesnt_close_on_target_bit,
	_hack_resizable_selection_box_flag = uint16_t(1) << _hack_resizable_selection_box_bit,
	_hack_unit_can_charge_flag = uint16_t(1) << _hack_unit_can_charge_bit,
	_hack_turns_in_a_curve_flag = uint16_t(1) << _hack_turns_in_a_curve_bit,
	_hack_enemies_cant_see_mana_flag = uint16_t(1) << _hack_enemies_cant_see_mana_bit,
	_hack_mana_isnt_shown_flag = uint16_t(1) << _hack_mana_isnt_shown_bit,
	_hack_mixes_missile_melee_behaviour_flag = uint16_t(1) << _hack_mixes_missile_melee_behaviour_bit,
	_hack_has_long_range_eyesight_flag = uint16_t(1) << _hack_has_long_range_eyesight_bit,
	_hack_double_click_monster_type_flag = uint16_t(1) << _hack_double_click_monster_type_bit,
	_hack_missile_attack_ignores_height_flag = uint16_t(1) << _hack_missile_attack_ignores_height_bit,
	_hack_doesnt_flinch_heal_flag = uint16_t(1) << _hack_doesnt_flinch_heal_bit,
	_hack_chases_enemy_during_recovery_flag = uint16_t(1) << _hack_chases_enemy_during_recovery_bit,
	_hack_walks_on_water_flag = uint16_t(1) << _hack_walks_on_water_bit,
	_hack_doesnt_auto_target_flag = uint16_t(1) << _hack_doesnt_auto_target_bit,
	_hack_extra_aggressive_missile_flag = uint16_t(1) << _hack_extra_aggressive_missile_bit,
	_hack_increased_chance_to_block_flag = uint16_t(1) << _hack_increased_chance_to_block_bit,
};

// More behaviour bits (more_hack_flags, 8 bits).
enum : int16_t
{
	_more_hack_moves_to_shoot_uphill_bit = 0,
	_more_hack_shift_click_targets_group_bit = 1,
	_more_hack_can_target_flying_bit = 2,
	_more_hack_walks_around_blockage_bit = 3,
	_more_hack_chases_intelligently_bit = 4,
	_more_hack_responds_to_enemies_bit = 5,
};

enum : uint8_t
{
	_more_hack_moves_to_shoot_uphill_flag = uint8_t(1) << _more_hack_moves_to_shoot_uphill_bit,
	_more_hack_shift_click_targets_group_flag = uint8_t(1) << _more_hack_shift_click_targets_group_bit,
	_more_hack_can_target_flying_flag = uint8_t(1) << _more_hack_can_target_flying_bit,
	_more_hack_walks_around_blockage_flag = uint8_t(1) << _more_hack_walks_around_blockage_bit,
	_more_hack_chases_intelligently_flag = uint8_t(1) << _more_hack_chases_intelligently_bit,
	_more_hack_responds_to_enemies_flag = uint8_t(1) << _more_hack_responds_to_enemies_bit,
};

// Attack flags (monster_attack_definition.flags).
enum : int16_t
{
	_monster_attack_is_indirect_bit = 0,
	_monster_attack_does_not_require_solution_bit = 1,
	_monster_attack_aimed_at_targets_feet_bit = 2,
	_monster_attack_leads_target_bit = 3,
	_monster_attack_uses_ammunition_bit = 4,
	_monster_attack_uses_carried_projectile_bit = 5,
	_monster_attack_is_reflexive_bit = 6,
	_monster_attack_is_special_ability_bit = 7,
	_monster_attack_cannot_be_aborted_bit = 8,
	_monster_attack_is_primary_bit = 9,
	_monster_attack_avoids_friendly_units_bit = 10,
	_monster_attack_vs_giant_sized_bit = 11,
	_monster_attack_prohibited_vs_giant_sized_bit = 12,
	_monster_attack_is_fixed_pitch_bit = 13,
	_monster_attack_dont_try_to_shoot_over_nearby_units_bit = 14,
	_monster_attack_lob_to_hit_lower_nearby_units_bit = 15,
};

enum : uint16_t
{
	_monster_attack_is_indirect_flag = uint16_t(1) << _monster_attack_is_indirect_bit,
	_monster_attack_does_not_require_solution_flag = uint16_t(1) << _monster_attack_does_not_require_solution_bit,
	_monster_attack_aimed_at_targets_feet_flag = uint16_t(1) << _monster_attack_aimed_at_targets_feet_bit,
	_monster_attack_leads_target_flag = uint16_t(1) << _monster_attack_leads_target_bit,
	_monster_attack_uses_ammunition_flag = uint16_t(1) << _monster_attack_uses_ammunition_bit,
	_monster_attack_uses_carried_projectile_flag = uint16_t(1) << _monster_attack_uses_carried_projectile_bit,
	_monster_attack_is_reflexive_flag = uint16_t(1) << _monster_attack_is_reflexive_bit,
	_monster_attack_is_special_ability_flag = uint16_t(1) << _monster_attack_is_special_ability_bit,
	_monster_attack_cannot_be_aborted_flag = uint16_t(1) << _monster_attack_cannot_be_aborted_bit,
	_monster_attack_is_primary_flag = uint16_t(1) << _monster_attack_is_primary_bit,
	_monster_attack_avoids_friendly_units_flag = uint16_t(1) << _monster_attack_avoids_friendly_units_bit,
	_monster_attack_vs_giant_sized_flag = uint16_t(1) << _monster_attack_vs_giant_sized_bit,
	_monster_attack_prohibited_vs_giant_sized_flag = uint16_t(1) << _monster_attack_prohibited_vs_giant_sized_bit,
	_monster_attack_is_fixed_pitch_flag = uint16_t(1) << _monster_attack_is_fixed_pitch_bit,
	_monster_attack_dont_try_to_shoot_over_nearby_units_flag = uint16_t(1) << _monster_attack_dont_try_to_shoot_over_nearby_units_bit,
	_monster_attack_lob_to_hit_lower_nearby_units_flag = uint16_t(1) << _monster_attack_lob_to_hit_lower_nearby_units_bit,
};

// Attack extra flags (monster_attack_definition.extra_flags).
enum : int16_t
{
	_monster_attack_can_be_used_against_friendlies_extra_bit = 0,
	_monster_attack_gives_projectile_to_target_bit = 1,
	_monster_attack_player_can_interrupt_bit = 2,
	_monster_attack_vs_flying_bit = 3,
	_monster_attack_prohibited_vs_flying_bit = 4,
	_monster_attack_does_not_require_recovery_time_bit = 5,
	_monster_attack_vs_undead_bit = 6,
	_monster_attack_prohibited_vs_undead_bit = 7,
};

enum : uint16_t
{
	_monster_attack_can_be_used_against_friendlies_extra_flag = uint16_t(1) << _monster_attack_can_be_used_against_friendlies_extra_bit,
	_monster_attack_gives_projectile_to_target_flag = uint16_t(1) << _monster_attack_gives_projectile_to_target_bit,
	_monster_attack_player_can_interrupt_flag = uint16_t(1) << _monster_attack_player_can_interrupt_bit,
	_monster_attack_vs_flying_flag = uint16_t(1) << _monster_attack_vs_flying_bit,
	_monster_attack_prohibited_vs_flying_flag = uint16_t(1) << _monster_attack_prohibited_vs_flying_bit,
	_monster_attack_does_not_require_recovery_time_flag = uint16_t(1) << _monster_attack_does_not_require_recovery_time_bit,
	_monster_attack_vs_undead_flag = uint16_t(1) << _monster_attack_vs_undead_bit,
	_monster_attack_prohibited_vs_undead_flag = uint16_t(1) << _monster_attack_prohibited_vs_undead_bit,
};

// Artifact flags (artifact_definition.flags).
enum : int16_t
{
	_artifact_overrides_owner_attack_bit = 0,
	_artifact_vanishes_after_last_charge_bit = 1,
	_artifact_overrides_owner_monster_bit = 2,
	_artifact_keeps_charge_bit = 3,
	_artifact_restrict_overrides_bit = 4,
	_artifact_cannot_be_holstered_bit = 5,
	_artifact_cannot_be_discarded_bit = 6,
	_artifact_has_timed_expiry_bit = 7,
	_artifact_restricted_by_collection_bit = 8,
	_artifact_use_original_death_bit = 9,
	_artifact_dont_drop_on_death_bit = 10,
	_artifact_display_charges_as_percent_bit = 11,
	_artifact_always_slow_when_held_bit = 12,
	_artifact_overrides_monster_yaw_bit = 13,
	_artifact_override_monster_doesnt_use_charges_bit = 14,
	_artifact_override_attack_hides_other_monster_attacks_bit = 15,
	_artifact_does_not_override_monster_effect_modifiers_bit = 16,
	_artifact_projectile_pickup_adds_charges_bit = 17,
	_artifact_charges_drop_as_ammo_bit = 18,
};

enum : uint32_t
{
	_artifact_overrides_owner_attack_flag = uint32_t(1) << _artifact_overrides_owner_attack_bit,
	_artifact_vanishes_after_last_charge_flag = uint32_t(1) << _artifact_vanishes_after_last_charge_bit,
	_artifact_overrides_owner_monster_flag = uint32_t(1) << _artifact_overrides_owner_monster_bit,
	_artifact_keeps_charge_flag = uint32_t(1) << _artifact_keeps_charge_bit,
	_artifact_restrict_overrides_flag = uint32_t(1) << _artifact_restrict_overrides_bit,
	_artifact_cannot_be_holstered_flag = uint32_t(1) << _artifact_cannot_be_holstered_bit,
	_artifact_cannot_be_discarded_flag = uint32_t(1) << _artifact_cannot_be_discarded_bit,
	_artifact_has_timed_expiry_flag = uint32_t(1) << _artifact_has_timed_expiry_bit,
	_artifact_restricted_by_collection_flag = uint32_t(1) << _artifact_restricted_by_collection_bit,
	_artifact_use_original_death_flag = uint32_t(1) << _artifact_use_original_death_bit,
	_artifact_dont_drop_on_death_flag = uint32_t(1) << _artifact_dont_drop_on_death_bit,
	_artifact_display_charges_as_percent_flag = uint32_t(1) << _artifact_display_charges_as_percent_bit,
	_artifact_always_slow_when_held_flag = uint32_t(1) << _artifact_always_slow_when_held_bit,
	_artifact_overrides_monster_yaw_flag = uint32_t(1) << _artifact_overrides_monster_yaw_bit,
	_artifact_override_monster_doesnt_use_charges_flag = uint32_t(1) << _artifact_override_monster_doesnt_use_charges_bit,
	_artifact_override_attack_hides_other_monster_attacks_flag = uint32_t(1) << _artifact_override_attack_hides_other_monster_attacks_bit,
	_artifact_does_not_override_monster_effect_modifiers_flag = uint32_t(1) << _artifact_does_not_override_monster_effect_modifiers_bit,
	_artifact_projectile_pickup_adds_charges_flag = uint32_t(1) << _artifact_projectile_pickup_adds_charges_bit,
	_artifact_charges_drop_as_ammo_flag = uint32_t(1) << _artifact_charges_drop_as_ammo_bit,
};

// ---------------------------------------------------------------- records

// One pitch range of an attack (8 bytes).
struct monster_attack_sequence
{
	uint16_t flags; // _sequence_..._flag: the pitches at which it serves
	int16_t sequence_index; // collection sequence, NONE none
	uint16_t skip_fraction; // fixed fraction
	int16_t unused;
};
static_assert(sizeof(monster_attack_sequence) == 8);

enum : uint16_t
{
	_sequence_normal_flag = 1,
	_sequence_declinated_flag = 2,
	_sequence_elevated_flag = 4
};

// One attack (64 bytes), inside the monster and artifact records.
struct monster_attack_definition
{
	uint16_t flags; // _monster_attack_..._flag
	uint16_t miss_fraction; // fixed fraction
	tag projectile_tag; // 'proj'
	int16_t minimum_range;
	int16_t maximum_range;
	monster_attack_sequence sequences[NUMBER_OF_ATTACK_SEQUENCES];
	int16_t repetitions;
	int16_t initial_velocity_lower_bound;
	int16_t initial_velocity_delta;
	int16_t initial_velocity_error;
	int16_t recovery_time; // ticks before the next attack
	int16_t recovery_time_experience_delta; // ticks less per relevant experience point
	int16_t velocity_improvement_with_experience;
	int16_t mana_cost; // short_fixed
	uint16_t extra_flags; // _monster_attack_..._flag of the extra set
	int16_t projectile_type; // set at load: projectile definition index, NONE none
};
static_assert(sizeof(monster_attack_definition) == MONSTER_ATTACK_DEFINITION_SIZE);

// One kind of creature (1024 bytes, tag 'mons').
struct monster_definition
{
	uint32_t flags; // _monster_..._flag (definition flags)
	tag collection_tag; // '.256' with the unit's sprites
	int16_t sequence_indexes[MAXIMUM_NUMBER_OF_MONSTER_SEQUENCES]; // by _monster_sequence_..., NONE none
	tag burning_death_projectile_group_tag;
	int16_t burning_death_projectile_group_type; // set at load
	uint8_t experience_kill_bonus; // a captain's bonus to allies within the radius
	uint8_t experience_bonus_radius; // cells
	uint16_t propelled_system_shock; // fixed fraction
	uint16_t damage_to_propulsion; // fixed fraction
	int8_t terrain_costs[NUMBER_OF_TERRAIN_TYPES]; // path cost, -1 impassable; bytes 4, 6, 7 may carry behaviour bits
	uint16_t terrain_impassability_flags; // set at load: bit n, terrain n impassable
	int16_t pathfinding_radius;
	uint8_t movement_modifiers[NUMBER_OF_TERRAIN_TYPES]; // speed fraction per terrain (0 impassable from 1301)
	uint16_t absorbed_fraction; // fixed fraction: chance a hit is absorbed
	int16_t warning_distance;
	int16_t critical_distance;
	int16_t healing_fraction; // short_fixed
	int16_t initial_ammunition_lower_bound;
	int16_t initial_ammunition_delta;
	int16_t activation_distance;
	int16_t unused;
	uint16_t turning_speed; // angle a tick
	int16_t base_movement_speed; // world units a tick
	uint16_t left_handed_fraction; // fixed fraction
	int16_t size; // _monster_size_...
	tag object_tag; // 'obje'
	int16_t number_of_attacks; // at most 4
	int16_t desired_projectile_volume;
	monster_attack_definition attacks[MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER];
	tag map_action_tag; // ambient-life behaviour, NONE_TAG none
	int16_t attack_frequency_lower_bound;
	int16_t attack_frequency_delta; // after load never below the lower bound
	tag exploding_projectile_group_tag;
	uint16_t hack_flags; // set at load: _hack_..._flag
	int16_t maximum_ammunition_count;
	uint16_t hard_death_system_shock; // fixed fraction
	uint16_t flinch_system_shock; // fixed fraction
	tag melee_impact_projectile_group_tag;
	tag dying_projectile_group_tag;
	tag spelling_string_list_tag; // singular, plural, no-item ('stli')
	tag names_string_list_tag;
	tag flavor_string_list_tag;
	uint8_t use_attack_frequency;
	uint8_t more_hack_flags; // set at load: _more_hack_..._flag
	int16_t monster_class; // _monster_class_...
	int16_t monster_allegiance; // _monster_allegiance_...
	int16_t experience_point_value;
	tag sound_tags[MAXIMUM_MONSTER_SOUND_SLOTS];
	tag blocked_impact_projectile_group_tag;
	tag absorbed_impact_projectile_group_tag;
	tag ammunition_projectile_tag; // 'proj'
	int16_t visibility_type; // _visibility_type_...
	int16_t combined_power;
	int16_t longest_range;
	int16_t cost; // unit-trading price
	int8_t sound_types[MAXIMUM_MONSTER_SOUND_SLOTS]; // _monster_sound_... of each slot
	int16_t enemy_experience_kill_bonus; // a captain's penalty to enemies (only below 0 acts)
	tag entrance_projectile_group_tag; // 0 or NONE_TAG none
	tag local_projectile_group_tag; // 0 or NONE_TAG none
	tag special_ability_string_list_tag; // 0 or NONE_TAG none
	tag exit_projectile_group_tag; // 0 or NONE_TAG none
	int16_t maximum_mana; // short_fixed
	int16_t mana_recharge_rate; // short_fixed
	uint16_t berserk_system_shock; // fixed fraction
	uint16_t berserk_vitality; // fixed fraction
	int16_t maximum_artifacts_carried;
	int16_t unused1234;
	tag initial_artifacts_projectile_group_tag; // 0 or NONE_TAG none
	int16_t unused2[210];

	// Set at load.
	int16_t next_name_string_index; // NONE until the first unit of the kind draws it
	int16_t ammunition_projectile_type;
	int16_t sound_indexes[MAXIMUM_MONSTER_SOUND_SLOTS];
	int16_t spelling_string_list_index;
	int16_t names_string_list_index;
	int16_t flavor_string_list_index;
	int16_t special_ability_string_list_index;
	int16_t exploding_projectile_group_type;
	int16_t melee_impact_projectile_group_type;
	int16_t dying_projectile_group_type;
	int16_t blocked_impact_projectile_group_type;
	int16_t absorbed_impact_projectile_group_type;
	int16_t entrance_projectile_group_type;
	int16_t exit_projectile_group_type;
	int16_t local_projectile_group_type;
	int16_t collection_index;
	int16_t object_type;
	int16_t initial_artifacts_projectile_group_type;
	int16_t unused12345;
};
static_assert(sizeof(monster_definition) == MONSTER_DEFINITION_SIZE);
static_assert(offsetof(monster_definition, attacks) == 140);
static_assert(offsetof(monster_definition, map_action_tag) == 396);
static_assert(offsetof(monster_definition, sound_types) == 504);
static_assert(offsetof(monster_definition, next_name_string_index) == 968);

// A creature in one colouring (128 bytes, tag 'unit').
struct unit_definition
{
	tag monster_tag; // 'mons'
	tag collection_reference_tag; // 'core'
	int16_t unused[55];
	int16_t player_index; // set at load to NONE; a player's own colouring names the player
	tag parent_unit_tag; // set at load: this tag, or for a custom unit the base unit's
	int16_t monster_type; // set at load
	int16_t collection_reference_index; // set at load
};
static_assert(sizeof(unit_definition) == UNIT_DEFINITION_SIZE);

// An item a unit can carry (168 bytes, tag 'arti').
struct artifact_definition
{
	uint32_t flags; // _artifact_..._flag
	tag monster_restriction_tag; // the monster definition the overrides are restricted to
	int16_t maximum_charges; // with projectile_pickup_adds_charges: the cap (NONE: 32767)
	int16_t initial_charges_lower_bound;
	int16_t initial_charges_delta; // otherwise the cap is lower bound plus delta
	int16_t monster_restriction_type; // set at load
	tag collection_tag;
	int16_t sequence_indexes[NUMBER_OF_ARTIFACT_SEQUENCES];
	tag projectile_tags[NUMBER_OF_ARTIFACT_PROJECTILES]; // projectiles whose pick-up adds charges
	uint32_t bonus_monster_flags; // monster definition flags the holder gains
	int16_t monster_override_type; // set at load
	int16_t expiry_timer; // ticks until a timed artifact expires
	int16_t bonus_effect_modifiers[NUMBER_OF_ARTIFACT_EFFECT_MODIFIERS]; // short_fixed per damage type
	monster_attack_definition override_attack;
	tag special_ability_string_list_tag; // 0 or NONE_TAG none
	tag monster_override_tag; // the monster definition the holder becomes
	int16_t collection_index; // set at load
	int16_t special_ability_string_list_index; // set at load
	int16_t projectile_types[NUMBER_OF_ARTIFACT_PROJECTILES]; // set at load
};
static_assert(sizeof(artifact_definition) == ARTIFACT_DEFINITION_SIZE);
static_assert(offsetof(artifact_definition, override_attack) == 84);

// ---------------------------------------------------------------- byte order

// The monster's and the artifact's descriptions leave their attack records
// alone (the postprocess steps convert them with the attack description).
inline constexpr byte_swap_code monster_attack_definition_byte_swap_codes[] = {
	_begin_bs_array, 1,
	_2byte, _2byte, _4byte, _2byte, _2byte, // flags, miss fraction, projectile, ranges
	_begin_bs_array, NUMBER_OF_ATTACK_SEQUENCES, _2byte, _2byte, _2byte, _2byte, _end_bs_array,
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, // repetitions ... projectile type
	_end_bs_array};
static_assert(byte_swap_description_size(monster_attack_definition_byte_swap_codes) == MONSTER_ATTACK_DEFINITION_SIZE);

inline constexpr byte_swap_code monster_definition_byte_swap_codes[] = {
	_begin_bs_array, 1,
	_4byte, _4byte, // flags, collection
	_begin_bs_array, MAXIMUM_NUMBER_OF_MONSTER_SEQUENCES, _2byte, _end_bs_array,
	_4byte, _2byte, // burning death group
	2, // experience bonus and radius
	_2byte, _2byte, // propelled shock, damage to propulsion
	NUMBER_OF_TERRAIN_TYPES, // terrain costs
	_2byte, _2byte, // impassability, pathfinding radius
	NUMBER_OF_TERRAIN_TYPES, // movement modifiers
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, _2byte, // absorbed ... size
	_4byte, _2byte, _2byte, // object, number of attacks, projectile volume
	MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER * MONSTER_ATTACK_DEFINITION_SIZE, // attacks: converted at load
	_4byte, _2byte, _2byte, // map action, attack frequency
	_4byte, _2byte, _2byte, _2byte, _2byte, // exploding group, hack flags, ammunition, shocks
	_4byte, _4byte, _4byte, _4byte, _4byte, // melee impact, dying, spelling, names, flavor
	2, // use attack frequency, more hack flags
	_2byte, _2byte, _2byte, // class, allegiance, experience
	_begin_bs_array, MAXIMUM_MONSTER_SOUND_SLOTS, _4byte, _end_bs_array,
	_4byte, _4byte, _4byte, // blocked, absorbed, ammunition projectile
	_2byte, _2byte, _2byte, _2byte, // visibility, power, range, cost
	MAXIMUM_MONSTER_SOUND_SLOTS, // sound types
	_2byte, // enemy experience bonus
	_4byte, _4byte, _4byte, _4byte, // entrance, local group, special ability, exit
	_2byte, _2byte, _2byte, _2byte, _2byte, _2byte, // mana ... unused1234
	_4byte, // initial artifacts
	_begin_bs_array, 210, _2byte, _end_bs_array, // unused2
	_begin_bs_array, 28, _2byte, _end_bs_array, // the indexes set at load
	_end_bs_array};
static_assert(byte_swap_description_size(monster_definition_byte_swap_codes) == MONSTER_DEFINITION_SIZE);

inline constexpr byte_swap_code unit_definition_byte_swap_codes[] = {
	_begin_bs_array, 1,
	_4byte, _4byte, // monster, collection reference
	_begin_bs_array, 55, _2byte, _end_bs_array, // unused
	_2byte, _4byte, _2byte, _2byte, // player, parent, monster type, reference index
	_end_bs_array};
static_assert(byte_swap_description_size(unit_definition_byte_swap_codes) == UNIT_DEFINITION_SIZE);

inline constexpr byte_swap_code artifact_definition_byte_swap_codes[] = {
	_begin_bs_array, 1,
	_4byte, _4byte, // flags, restriction
	_2byte, _2byte, _2byte, _2byte, // charges, restriction type
	_4byte, // collection
	_begin_bs_array, NUMBER_OF_ARTIFACT_SEQUENCES, _2byte, _end_bs_array,
	_begin_bs_array, NUMBER_OF_ARTIFACT_PROJECTILES, _4byte, _end_bs_array,
	_4byte, _2byte, _2byte, // bonus flags, override type, expiry
	_begin_bs_array, NUMBER_OF_ARTIFACT_EFFECT_MODIFIERS, _2byte, _end_bs_array,
	MONSTER_ATTACK_DEFINITION_SIZE, // override attack: converted at load
	_4byte, _4byte, _2byte, _2byte, // special ability, override monster, collection, special ability index
	_begin_bs_array, NUMBER_OF_ARTIFACT_PROJECTILES, _2byte, _end_bs_array,
	_end_bs_array};
static_assert(byte_swap_description_size(artifact_definition_byte_swap_codes) == ARTIFACT_DEFINITION_SIZE);

// ---------------------------------------------------------------- default records

// Every tag none, every sequence and run-time index none, full speed on
// every terrain, effect modifiers of 1; the rest 0.
constexpr monster_attack_definition make_default_monster_attack_definition(void)
{
	monster_attack_definition attack{};
	attack.projectile_tag = NONE_TAG;
	for (monster_attack_sequence &sequence : attack.sequences) sequence.sequence_index = NONE;
	attack.projectile_type = NONE;
	return attack;
}

constexpr monster_definition make_default_monster_definition(void)
{
	monster_definition definition{};
	definition.collection_tag = NONE_TAG;
	for (int16_t &index : definition.sequence_indexes) index = NONE;
	definition.burning_death_projectile_group_tag = NONE_TAG;
	definition.burning_death_projectile_group_type = NONE;
	for (uint8_t &modifier : definition.movement_modifiers) modifier = 255;
	definition.size = _monster_size_man_sized;
	definition.object_tag = NONE_TAG;
	for (monster_attack_definition &attack : definition.attacks) attack = make_default_monster_attack_definition();
	definition.map_action_tag = NONE_TAG;
	definition.exploding_projectile_group_tag = NONE_TAG;
	definition.melee_impact_projectile_group_tag = NONE_TAG;
	definition.dying_projectile_group_tag = NONE_TAG;
	definition.spelling_string_list_tag = NONE_TAG;
	definition.names_string_list_tag = NONE_TAG;
	definition.flavor_string_list_tag = NONE_TAG;
	for (tag &sound : definition.sound_tags) sound = NONE_TAG;
	definition.blocked_impact_projectile_group_tag = NONE_TAG;
	definition.absorbed_impact_projectile_group_tag = NONE_TAG;
	definition.ammunition_projectile_tag = NONE_TAG;
	for (int8_t &type : definition.sound_types) type = NONE;
	definition.entrance_projectile_group_tag = NONE_TAG;
	definition.local_projectile_group_tag = NONE_TAG;
	definition.special_ability_string_list_tag = NONE_TAG;
	definition.exit_projectile_group_tag = NONE_TAG;
	definition.initial_artifacts_projectile_group_tag = NONE_TAG;
	definition.next_name_string_index = NONE;
	definition.ammunition_projectile_type = NONE;
	for (int16_t &index : definition.sound_indexes) index = NONE;
	definition.spelling_string_list_index = NONE;
	definition.names_string_list_index = NONE;
	definition.flavor_string_list_index = NONE;
	definition.special_ability_string_list_index = NONE;
	definition.exploding_projectile_group_type = NONE;
	definition.melee_impact_projectile_group_type = NONE;
	definition.dying_projectile_group_type = NONE;
	definition.blocked_impact_projectile_group_type = NONE;
	definition.absorbed_impact_projectile_group_type = NONE;
	definition.entrance_projectile_group_type = NONE;
	definition.exit_projectile_group_type = NONE;
	definition.local_projectile_group_type = NONE;
	definition.collection_index = NONE;
	definition.object_type = NONE;
	definition.initial_artifacts_projectile_group_type = NONE;
	return definition;
}

constexpr unit_definition make_default_unit_definition(void)
{
	unit_definition definition{};
	definition.monster_tag = NONE_TAG;
	definition.collection_reference_tag = NONE_TAG;
	definition.player_index = NONE;
	definition.parent_unit_tag = NONE_TAG;
	definition.monster_type = NONE;
	definition.collection_reference_index = NONE;
	return definition;
}

constexpr artifact_definition make_default_artifact_definition(void)
{
	artifact_definition definition{};
	definition.monster_restriction_tag = NONE_TAG;
	definition.monster_restriction_type = NONE;
	definition.collection_tag = NONE_TAG;
	for (int16_t &index : definition.sequence_indexes) index = NONE;
	for (tag &projectile : definition.projectile_tags) projectile = NONE_TAG;
	definition.monster_override_type = NONE;
	for (int16_t &modifier : definition.bonus_effect_modifiers) modifier = 256;
	definition.override_attack = make_default_monster_attack_definition();
	definition.special_ability_string_list_tag = NONE_TAG;
	definition.monster_override_tag = NONE_TAG;
	definition.collection_index = NONE;
	definition.special_ability_string_list_index = NONE;
	for (int16_t &type : definition.projectile_types) type = NONE;
	return definition;
}

// ---------------------------------------------------------------- interface

// Registers the three kinds (once, at start-up).
void initialize_unit_definitions(void);

definition_globals *get_monster_definitions(void);
definition_globals *get_unit_definitions(void);
definition_globals *get_artifact_definitions(void);

// The loaded record of a definition index of this map; none for a bad index.
// The rules look monster definitions up for nearly every pair of units that
// meet, so that lookup is inline: the monster kind's table (set up once by
// initialize_unit_definitions, none before) is read in place.
extern definition_globals *monster_definition_table;
inline monster_definition *get_monster_definition(int16_t monster_type)
{
	const definition_globals *table = monster_definition_table;
	if (!table || monster_type < 0 || monster_type >= table->count || !table->definitions) return nullptr;
	if (table->subgroup_tags[monster_type] == NONE_TAG) return nullptr;
	return reinterpret_cast<monster_definition *>(table->definitions + size_t(monster_type) * size_t(table->size));
}
unit_definition *get_unit_definition(int16_t unit_type);
artifact_definition *get_artifact_definition(int16_t artifact_type);
// The number of unit definitions this map loaded (0 between maps): the
// bound of a walk over unit types, past which get_unit_definition asserts.
int16_t get_unit_definition_count(void);
// The largest pathfinding radius of this map's monster definitions (0
// without any), kept until more definitions load or the map ends;
// forget_largest_monster_pathfinding_radius drops it (at map start and end).
int16_t largest_monster_pathfinding_radius(void);
void forget_largest_monster_pathfinding_radius(void);

// The loaded monster definitions' run-time counters enter the world digest.
void unit_definitions_add_to_digest(struct world_digest *digest);

const monster_definition *get_default_monster_definition(void);
const monster_attack_definition *get_default_monster_attack_definition(void);
const unit_definition *get_default_unit_definition(void);
const artifact_definition *get_default_artifact_definition(void);
int32_t get_monster_definition_tag_header_user_data(void);
int32_t get_unit_definition_tag_header_user_data(void);
int32_t get_artifact_definition_tag_header_user_data(void);

// A new unit definition (subgroup 0) copied from the base unit, drawn with
// a custom collection reference in the two colours (either may be none; the
// copy keeps the base's reference when none can be made); its
// parent_unit_tag is the base. NONE when the base does not load or the
// table is full.
int16_t custom_unit_definition(tag base_unit_tag, const rgb_color *primary_color, const rgb_color *secondary_color);

// The first of the ten sound slots of that kind, or NONE.
int16_t get_monster_definition_sound_slot(const monster_definition *definition, int16_t sound_kind);
