// Kinds of the unit records:
//
//   'mons' "monster"    a monster definition (1024 bytes)
//   'unit' "unit"       a unit definition: a monster and a collection reference (128 bytes)
//   'arti' "artifact"   an artifact definition (168 bytes)
//   'obje' "object"     an object definition: vitality, physics, effect modifiers (64 bytes)
//
// Every member of a tag object (besides the header members "group",
// "subgroup", "name", "version", "user_data", "foundation_file",
// "printed_name" and "kind") is a field of the record, named as the game's
// record names it (unit_definitions.h, objects.h). The record
// starts as the game's default record and each member replaces one field,
// so a source names only what differs:
//
//   integers    a number in the field's range
//   tags        "abcd", null for none (all bits set), or the number
//   flags       a list of bit names (below), or the number
//   choices     a name (below) or the number
//   arrays      a list of values from element 0 (later elements keep their
//               defaults); arrays with named elements (monster sequence
//               slots, terrain types, effect modifiers) also take an object
//               {"idle": 0, "moving": 1}
//   records     an object of the record's fields (the artifact's
//               "override_attack"), or a list of them ("attacks", an attack's
//               "sequences")
//
// Names: monster flags "translates_continuously" ... "has_limited_charge_duration",
// "hack_flags" and "more_hack_flags" by their bit names, attack "flags"
// "is_indirect" ... and "extra_flags" "can_be_used_against_friendlies" ...,
// artifact flags "overrides_owner_attack" ..., object flags
// "draw_selection_box" ..., attack sequence flags "normal", "declinated",
// "elevated"; "monster_class" "melee" ... "invisible_observer",
// "monster_allegiance" "light", "dark", "size" "small", "man_sized",
// "giant", "visibility_type" "nearsighted", "farsighted", "submerged",
// "long_range", "sound_types" entries "attack_order" ...
// "caused_death_of_enemy_undead". The tables below hold them all.
//
// A unit's spelling and name lists are 'stli' tags (the "string list" kind).
//
// Decoding writes every field that differs from the default record, so a
// decoded source builds the same bytes again.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "objects.h"
#include "tagtool_kinds.h"
#include "tagtool_records.h"
#include "unit_definitions.h"

namespace {

using json = nlohmann::json;
using namespace tagtool_records;

// ---------------------------------------------------------------- names


const char *const monster_flag_names[] = {"translates_continuously", "holds_with_clear_shot", "floats", "flies",
	"allows_projectiles_to_pass_through", "experience_proportional_to_damage", "is_anti_missile_unit", "is_anti_missile_target",
	"turns_to_stone_when_killed", "concentrates_on_single_attacker", "is_undead", "cannot_be_autotargeted", "is_giant_sized",
	"does_not_respect_visibility", "is_not_solid", "leaves_contrail", "invisible_on_overhead_map", "cannot_be_healed",
	"does_not_drop_ammo_when_dying", "is_inanimate_object", "is_skittish", "carries_multiple_artifacts", "has_burning_death",
	"can_be_propelled", "raise_to_flying_height", "targetable_if_ambient", "boosted_by_captain", "is_captain",
	"always_uses_entrance_proj_group", "can_extend_charge_duration", "ignores_terrain_costs_for_impassability",
	"has_limited_charge_duration"};
// One name for each bit of the 4-byte flags. The count also catches a lost comma, since C++ joins
// adjacent string literals and every later name would move down one bit.
static_assert(sizeof(monster_flag_names) / sizeof(monster_flag_names[0]) == 32);

// The order is the bit order, so a new name may only replace the one at its own place.
const char *const hack_flag_names[] = {"doesnt_close_on_target", "resizable_selection_box", "unit_can_charge", "turns_in_a_curve",
	"enemies_cant_see_mana", "mana_isnt_shown", "mixes_missile_melee_behaviour", "has_long_range_eyesight",
	"double_click_monster_type", "missile_attack_ignores_height", "doesnt_flinch_heal", "chases_enemy_during_recovery",
	"walks_on_water", "doesnt_auto_target", "extra_aggressive_missile", "increased_chance_to_block"};
// Sixteen names fill the 2-byte hack_flags completely.
static_assert(sizeof(hack_flag_names) / sizeof(hack_flag_names[0]) == 16);

// Six names for a 1-byte field, so its top two bits have no name and can be given only by writing
// the flags as a number.
const char *const more_hack_flag_names[] = {"moves_to_shoot_uphill", "shift_click_targets_group", "can_target_flying",
	"walks_around_blockage", "chases_intelligently", "responds_to_enemies"};

const char *const attack_flag_names[] = {"is_indirect", "does_not_require_solution", "aimed_at_targets_feet", "leads_target",
	"uses_ammunition", "uses_carried_projectile", "is_reflexive", "is_special_ability", "cannot_be_aborted", "is_primary",
	"avoids_friendly_units", "vs_giant_sized", "prohibited_vs_giant_sized", "is_fixed_pitch",
	"dont_try_to_shoot_over_nearby_units", "lob_to_hit_lower_nearby_units"};
// The attack's 2-byte flags are full as well; the remaining attack flags are in extra_flags, named
// in the next table.
static_assert(sizeof(attack_flag_names) / sizeof(attack_flag_names[0]) == 16);

// Eight names for a 2-byte field: the upper eight bits are unnamed.
const char *const attack_extra_flag_names[] = {"can_be_used_against_friendlies", "gives_projectile_to_target",
	"player_can_interrupt", "vs_flying", "prohibited_vs_flying", "does_not_require_recovery_time", "vs_undead",
	"prohibited_vs_undead"};

// Belongs to the flags of one sequence inside an attack, not to the attack's own flags.
const char *const attack_sequence_flag_names[] = {"normal", "declinated", "elevated"};

const char *const artifact_flag_names[] = {"overrides_owner_attack", "vanishes_after_last_charge", "overrides_owner_monster",
	"keeps_charge", "restrict_overrides", "cannot_be_holstered", "cannot_be_discarded", "has_timed_expiry",
	"restricted_by_collection", "use_original_death", "dont_drop_on_death", "display_charges_as_percent",
	"always_slow_when_held", "overrides_monster_yaw", "override_monster_doesnt_use_charges",
	"override_attack_hides_other_monster_attacks", "does_not_override_monster_effect_modifiers",
	"projectile_pickup_adds_charges", "charges_drop_as_ammo"};
// Nineteen names for a 4-byte field, so the bits from 19 up are unnamed. The assert guards the
// number of names, not their order.
static_assert(sizeof(artifact_flag_names) / sizeof(artifact_flag_names[0]) == 19);

// Eight names for the object's 2-byte flags; no assert checks the count, so take care when
// editing.
const char *const object_flag_names[] = {"draw_selection_box", "draw_vitality_box", "maintains_constant_height_above_ground",
	"ignore_model_and_object_collisions", "is_solid", "cannot_be_deflected", "ignores_area_of_effect_damage",
	"not_accelerated_by_damage"};

// For a choice the place in the list is the stored number: "melee" is 0 and "invisible_observer"
// is 6.
const char *const monster_class_names[] = {"melee", "missile", "suicide", "special", "harmless", "ambient_life",
	"invisible_observer"};
// Ties the list to the game's own count, so a class added there stops the build until it is named
// here.
static_assert(sizeof(monster_class_names) / sizeof(monster_class_names[0]) == NUMBER_OF_MONSTER_CLASSES);
const char *const allegiance_names[] = {"light", "dark"};
const char *const size_names[] = {"small", "man_sized", "giant"};
// Stored by place, from "nearsighted" as 0 to "long_range" as 3.
const char *const visibility_type_names[] = {"nearsighted", "farsighted", "submerged", "long_range"};
static_assert(sizeof(visibility_type_names) / sizeof(visibility_type_names[0]) == NUMBER_OF_VISIBILITY_TYPES);
// The "unused" entries hold places 2, 10 and 12. Removing one would shift the number of every kind
// after it.
const char *const sound_kind_names[] = {"attack_order", "multiple_attack_order", "unused2", "move_order",
	"multiple_move_order", "selection", "multiple_selection", "hit_friendly_unit", "hit_by_friendly_unit",
	"attack_obstructed_by_friendly_unit", "unused10", "attack_enemy_with_friendly_units_nearby", "unused12",
	"caused_enemy_death", "caused_friendly_death", "caused_death_of_enemy_undead"};
static_assert(sizeof(sound_kind_names) / sizeof(sound_kind_names[0]) == NUMBER_OF_MONSTER_DEFINITION_SOUNDS);

// The names label elements of sequence_indexes, so {"moving": 4} sets element 1. The array itself
// is sized by a separate maximum, and elements past the last name can be reached only through the
// list form.
const char *const monster_sequence_names[] = {"idle", "moving", "placeholder", "pausing_for_obstacle", "turning", "blocking",
	"taking_damage", "picking_up_object", "head_shots", "celebration", "transition_to_secondary_idle", "secondary_idle",
	"transition_to_primary_idle", "running", "ammunition_icon", "holding_for_attack", "taunting", "gliding", "propelled"};
static_assert(sizeof(monster_sequence_names) / sizeof(monster_sequence_names[0]) == NUMBER_OF_MONSTER_SEQUENCES);
// Used for both terrain_costs and movement_modifiers, so one edit here changes the member names of
// both arrays.
const char *const terrain_names[] = {"media_dwarf_depth", "media_human_depth", "media_giant_depth", "media_deep", "sloped",
	"steep", "grass", "desert", "rocky", "marsh", "snow", "forest", "editor_special", "unused", "walking_impassable",
	"flying_impassable"};
static_assert(sizeof(terrain_names) / sizeof(terrain_names[0]) == NUMBER_OF_TERRAIN_TYPES);
// Nine names, while an object's effect_modifiers has 16 elements: elements 9 to 15 have no name
// and need the list form. Artifacts use the same names for bonus_effect_modifiers.
const char *const effect_modifier_names[] = {"close_range_physical_damage", "long_range_physical_damage", "explosive",
	"electrical", "magical", "paralysis", "stone", "gas", "confusion"};


// The four 2-byte rows describe an 8-byte record. Even the unused field is listed, so that a value
// in it can be written out by the decoder and set by a source.
const field attack_sequence_fields[] = {
	FLAGS(monster_attack_sequence, flags, 2, attack_sequence_flag_names),
	I16(monster_attack_sequence, sequence_index),
	U16(monster_attack_sequence, skip_fraction),
	I16(monster_attack_sequence, unused),
};
// Descriptions are built from the inside out: this one has to exist before attack_fields refers to
// it, as attack_description must before the monster and artifact tables.
const record_description attack_sequence_description = DESCRIPTION(attack_sequence_fields, monster_attack_sequence);

// Describes one attack, including its nested list of sequences, each of which uses the description
// above.
const field attack_fields[] = {
	FLAGS(monster_attack_definition, flags, 2, attack_flag_names),
	U16(monster_attack_definition, miss_fraction),
	TAG(monster_attack_definition, projectile_tag),
	I16(monster_attack_definition, minimum_range),
	I16(monster_attack_definition, maximum_range),
	RECORDS(monster_attack_definition, sequences, NUMBER_OF_ATTACK_SEQUENCES, attack_sequence_description),
	I16(monster_attack_definition, repetitions),
	I16(monster_attack_definition, initial_velocity_lower_bound),
	I16(monster_attack_definition, initial_velocity_delta),
	I16(monster_attack_definition, initial_velocity_error),
	I16(monster_attack_definition, recovery_time),
	I16(monster_attack_definition, recovery_time_experience_delta),
	I16(monster_attack_definition, velocity_improvement_with_experience),
	I16(monster_attack_definition, mana_cost),
	FLAGS(monster_attack_definition, extra_flags, 2, attack_extra_flag_names),
	I16(monster_attack_definition, projectile_type),
};
// Shared by a monster's "attacks" and an artifact's "override_attack", so a field renamed in the
// table changes the source form of both kinds.
const record_description attack_description = DESCRIPTION(attack_fields, monster_attack_definition);

// Stands for the record type in the rows below, and is undefined after the table so that it cannot
// touch other code.
#define M monster_definition
// Each row ties a source member to a field of the game's record, and its type sets the range a
// source may use: terrain_costs are signed bytes, -128 to 127, while movement_modifiers are
// unsigned, 0 to 255. Unused fields have rows too, among them unused2 with 210 words or 420 bytes,
// because registration demands that the table cover the whole record. A field added to the record
// therefore needs a row here.
const field monster_fields[] = {
	FLAGS(M, flags, 4, monster_flag_names),
	TAG(M, collection_tag),
	NAMED_ARRAY(M, sequence_indexes, _field_int16, 2, MAXIMUM_NUMBER_OF_MONSTER_SEQUENCES, monster_sequence_names),
	TAG(M, burning_death_projectile_group_tag),
	I16(M, burning_death_projectile_group_type),
	U8(M, experience_kill_bonus),
	U8(M, experience_bonus_radius),
	U16(M, propelled_system_shock),
	U16(M, damage_to_propulsion),
	NAMED_ARRAY(M, terrain_costs, _field_int8, 1, NUMBER_OF_TERRAIN_TYPES, terrain_names),
	U16(M, terrain_impassability_flags),
	I16(M, pathfinding_radius),
	NAMED_ARRAY(M, movement_modifiers, _field_uint8, 1, NUMBER_OF_TERRAIN_TYPES, terrain_names),
	U16(M, absorbed_fraction),
	I16(M, warning_distance),
	I16(M, critical_distance),
	I16(M, healing_fraction),
	I16(M, initial_ammunition_lower_bound),
	I16(M, initial_ammunition_delta),
	I16(M, activation_distance),
	I16(M, unused),
	U16(M, turning_speed),
	I16(M, base_movement_speed),
	U16(M, left_handed_fraction),
	CHOICE(M, size, 2, size_names),
	TAG(M, object_tag),
	I16(M, number_of_attacks),
	I16(M, desired_projectile_volume),
	RECORDS(M, attacks, MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER, attack_description),
	TAG(M, map_action_tag),
	I16(M, attack_frequency_lower_bound),
	I16(M, attack_frequency_delta),
	TAG(M, exploding_projectile_group_tag),
	FLAGS(M, hack_flags, 2, hack_flag_names),
	I16(M, maximum_ammunition_count),
	U16(M, hard_death_system_shock),
	U16(M, flinch_system_shock),
	TAG(M, melee_impact_projectile_group_tag),
	TAG(M, dying_projectile_group_tag),
	TAG(M, spelling_string_list_tag),
	TAG(M, names_string_list_tag),
	TAG(M, flavor_string_list_tag),
	U8(M, use_attack_frequency),
	FLAGS(M, more_hack_flags, 1, more_hack_flag_names),
	CHOICE(M, monster_class, 2, monster_class_names),
	CHOICE(M, monster_allegiance, 2, allegiance_names),
	I16(M, experience_point_value),
	ARRAY(M, sound_tags, _field_tag, 4, MAXIMUM_MONSTER_SOUND_SLOTS),
	TAG(M, blocked_impact_projectile_group_tag),
	TAG(M, absorbed_impact_projectile_group_tag),
	TAG(M, ammunition_projectile_tag),
	CHOICE(M, visibility_type, 2, visibility_type_names),
	I16(M, combined_power),
	I16(M, longest_range),
	I16(M, cost),
	CHOICE_ARRAY(M, sound_types, 1, MAXIMUM_MONSTER_SOUND_SLOTS, sound_kind_names),
	I16(M, enemy_experience_kill_bonus),
	TAG(M, entrance_projectile_group_tag),
	TAG(M, local_projectile_group_tag),
	TAG(M, special_ability_string_list_tag),
	TAG(M, exit_projectile_group_tag),
	I16(M, maximum_mana),
	I16(M, mana_recharge_rate),
	U16(M, berserk_system_shock),
	U16(M, berserk_vitality),
	I16(M, maximum_artifacts_carried),
	I16(M, unused1234),
	TAG(M, initial_artifacts_projectile_group_tag),
	ARRAY(M, unused2, _field_int16, 2, 210),
	I16(M, next_name_string_index),
	I16(M, ammunition_projectile_type),
	ARRAY(M, sound_indexes, _field_int16, 2, MAXIMUM_MONSTER_SOUND_SLOTS),
	I16(M, spelling_string_list_index),
	I16(M, names_string_list_index),
	I16(M, flavor_string_list_index),
	I16(M, special_ability_string_list_index),
	I16(M, exploding_projectile_group_type),
	I16(M, melee_impact_projectile_group_type),
	I16(M, dying_projectile_group_type),
	I16(M, blocked_impact_projectile_group_type),
	I16(M, absorbed_impact_projectile_group_type),
	I16(M, entrance_projectile_group_type),
	I16(M, exit_projectile_group_type),
	I16(M, local_projectile_group_type),
	I16(M, collection_index),
	I16(M, object_type),
	I16(M, initial_artifacts_projectile_group_type),
	I16(M, unused12345),
};
#undef M
const record_description monster_description = DESCRIPTION(monster_fields, monster_definition);

// The rows add up to the full record: two tags of 4 bytes, 55 unused words (110 bytes), then 2 + 4
// + 2 + 2 bytes, which makes 128. Changing the length of the unused array without an equal change
// elsewhere breaks this sum.
const field unit_fields[] = {
	TAG(unit_definition, monster_tag),
	TAG(unit_definition, collection_reference_tag),
	ARRAY(unit_definition, unused, _field_int16, 2, 55),
	I16(unit_definition, player_index),
	TAG(unit_definition, parent_unit_tag),
	I16(unit_definition, monster_type),
	I16(unit_definition, collection_reference_index),
};
const record_description unit_description = DESCRIPTION(unit_fields, unit_definition);

#define A artifact_definition
// bonus_monster_flags takes the monster's own flag names, so a change to that table reaches
// artifacts too. override_attack is a record list of length 1, which a source writes as a plain
// object and not as a list.
const field artifact_fields[] = {
	FLAGS(A, flags, 4, artifact_flag_names),
	TAG(A, monster_restriction_tag),
	I16(A, maximum_charges),
	I16(A, initial_charges_lower_bound),
	I16(A, initial_charges_delta),
	I16(A, monster_restriction_type),
	TAG(A, collection_tag),
	ARRAY(A, sequence_indexes, _field_int16, 2, NUMBER_OF_ARTIFACT_SEQUENCES),
	ARRAY(A, projectile_tags, _field_tag, 4, NUMBER_OF_ARTIFACT_PROJECTILES),
	FLAGS(A, bonus_monster_flags, 4, monster_flag_names),
	I16(A, monster_override_type),
	I16(A, expiry_timer),
	NAMED_ARRAY(A, bonus_effect_modifiers, _field_int16, 2, NUMBER_OF_ARTIFACT_EFFECT_MODIFIERS, effect_modifier_names),
	RECORDS(A, override_attack, 1, attack_description),
	TAG(A, special_ability_string_list_tag),
	TAG(A, monster_override_tag),
	I16(A, collection_index),
	I16(A, special_ability_string_list_index),
	ARRAY(A, projectile_types, _field_int16, 2, NUMBER_OF_ARTIFACT_PROJECTILES),
};
#undef A
const record_description artifact_description = DESCRIPTION(artifact_fields, artifact_definition);

#define O object_definition
// The rows add up to 64 bytes: 2 for the flags, 14 for the seven numbers after them, 32 for the 16
// effect modifiers, 2 for minimum_damage and 14 for the unused words.
const field object_fields[] = {
	FLAGS(O, flags, 2, object_flag_names),
	I16(O, gravity),
	I16(O, elasticity),
	I16(O, terminal_velocity),
	I16(O, maximum_vitality),
	I16(O, maximum_vitality_delta),
	I16(O, scale_lower_bound),
	I16(O, scale_delta),
	NAMED_ARRAY(O, effect_modifiers, _field_int16, 2, 16, effect_modifier_names),
	I16(O, minimum_damage),
	ARRAY(O, unused, _field_int16, 2, 7),
};
#undef O
const record_description object_description = DESCRIPTION(object_fields, object_definition);

// ---------------------------------------------------------------- the kinds

// The game's own default records and byte orders; the attack records of
// monsters and artifacts are not covered by the record's own description.
void swap_attacks(uint8_t *attacks, int32_t count)
{
	// The swap codes describe a single attack; count repeats them over attacks that lie one after
	// another, each MONSTER_ATTACK_DEFINITION_SIZE bytes long. The swap is done in place.
	byte_swap_data("tagtool", attacks, MONSTER_ATTACK_DEFINITION_SIZE, count, monster_attack_definition_byte_swap_codes);
}

// Binds the field table to the game's default record and to the byte order change. The default
// comes through a lambda, so the getter runs when a record is needed and not while this static
// object is set up.
const record_kind monster_kind = {&monster_description, [] { return static_cast<const void *>(get_default_monster_definition()); },
	[](uint8_t *record) {
		byte_swap_data("tagtool", record, MONSTER_DEFINITION_SIZE, 1, monster_definition_byte_swap_codes);
		// Both calls are needed, and each byte may be swapped only once: a second swap would undo
		// the first. If the monster's own codes ever came to include the attacks, this call would
		// have to go.
		swap_attacks(record + offsetof(monster_definition, attacks), MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER);
	}};
// A unit holds no nested attack, so its own codes cover the whole record in one call.
const record_kind unit_kind = {&unit_description, [] { return static_cast<const void *>(get_default_unit_definition()); },
	[](uint8_t *record) { byte_swap_data("tagtool", record, int32_t(sizeof(unit_definition)), 1, unit_definition_byte_swap_codes); }};
// Same arrangement as for monsters: the record's codes first, then the embedded attack with the
// shared attack codes.
const record_kind artifact_kind = {&artifact_description, [] { return static_cast<const void *>(get_default_artifact_definition()); },
	[](uint8_t *record) {
		byte_swap_data("tagtool", record, int32_t(sizeof(artifact_definition)), 1, artifact_definition_byte_swap_codes);
		// The offset is taken from the struct, so it follows the field if the record's layout
		// moves. The count is 1 because an artifact holds a single attack.
		swap_attacks(record + offsetof(artifact_definition, override_attack), 1);
	}};
// Like the unit, an object is a flat record and needs no second swap.
const record_kind object_kind = {&object_description, [] { return static_cast<const void *>(get_default_object_definition()); },
	[](uint8_t *record) { byte_swap_data("tagtool", record, OBJECT_DEFINITION_SIZE, 1, object_definition_byte_swapping_data); }};

// The macro supplies the encode and decode procedures for the record_kind it is given, so a row
// must name the record that belongs to its tag. A further record kind needs its table, its
// record_kind, a row here and a place in the coverage check below.
const tagtool_kind unit_kinds[] = {
	{"monster", make_tag("mons"), RECORD_KIND_PROCEDURES(monster_kind)},
	{"unit", make_tag("unit"), RECORD_KIND_PROCEDURES(unit_kind)},
	{"artifact", make_tag("arti"), RECORD_KIND_PROCEDURES(artifact_kind)},
	{"object", make_tag("obje"), RECORD_KIND_PROCEDURES(object_kind)},
};

} // namespace


// Checks all four field tables before it registers any of these kinds, so none can be used with an
// incomplete table.
void tagtool_register_units_kinds(void)
{
	// This list is written out by hand and separate from unit_kinds; a record kind missing here
	// would be registered without its check.
	for (const record_kind *kind : {&monster_kind, &unit_kind, &artifact_kind, &object_kind})
	{
		// A byte without a row could be neither set by a source nor written out by the decoder, so
		// a value there that differs from the default would be lost in a round trip.
		if (!description_covers_record(*kind->description))
		{
			fprintf(stderr, "tagtool: a unit record's field table does not cover its record\n");
			// A gap is a mistake in the tool's own tables, not in a user's source, so the program
			// stops at once and does not return an error.
			abort();
		}
	}
	// Binding by reference makes &kind the address of the static row and not of a temporary copy.
	for (const tagtool_kind &kind : unit_kinds) tagtool_register_kind(&kind);
}
