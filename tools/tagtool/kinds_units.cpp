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
#include "unit_definitions.h"

namespace {

using json = nlohmann::json;

// ---------------------------------------------------------------- names

#define NAMES(array) array, uint16_t(sizeof(array) / sizeof(array[0]))

const char *const monster_flag_names[] = {"translates_continuously", "holds_with_clear_shot", "floats", "flies",
	"allows_projectiles_to_pass_through", "experience_proportional_to_damage", "is_anti_missile_unit", "is_anti_missile_target",
	"turns_to_stone_when_killed", "concentrates_on_single_attacker", "is_undead", "cannot_be_autotargeted", "is_giant_sized",
	"does_not_respect_visibility", "is_not_solid", "leaves_contrail", "invisible_on_overhead_map", "cannot_be_healed",
	"does_not_drop_ammo_when_dying", "is_inanimate_object", "is_skittish", "carries_multiple_artifacts", "has_burning_death",
	"can_be_propelled", "raise_to_flying_height", "targetable_if_ambient", "boosted_by_captain", "is_captain",
	"always_uses_entrance_proj_group", "can_extend_charge_duration", "ignores_terrain_costs_for_impassability",
	"has_limited_charge_duration"};
static_assert(sizeof(monster_flag_names) / sizeof(monster_flag_names[0]) == 32);

const char *const hack_flag_names[] = {"doesnt_close_on_target", "resizable_selection_box", "unit_can_charge", "turns_in_a_curve",
	"enemies_cant_see_mana", "mana_isnt_shown", "mixes_missile_melee_behaviour", "has_long_range_eyesight",
	"double_click_monster_type", "missile_attack_ignores_height", "doesnt_flinch_heal", "chases_enemy_during_recovery",
	"walks_on_water", "doesnt_auto_target", "extra_aggressive_missile", "increased_chance_to_block"};
static_assert(sizeof(hack_flag_names) / sizeof(hack_flag_names[0]) == 16);

const char *const more_hack_flag_names[] = {"moves_to_shoot_uphill", "shift_click_targets_group", "can_target_flying",
	"walks_around_blockage", "chases_intelligently", "responds_to_enemies"};

const char *const attack_flag_names[] = {"is_indirect", "does_not_require_solution", "aimed_at_targets_feet", "leads_target",
	"uses_ammunition", "uses_carried_projectile", "is_reflexive", "is_special_ability", "cannot_be_aborted", "is_primary",
	"avoids_friendly_units", "vs_giant_sized", "prohibited_vs_giant_sized", "is_fixed_pitch",
	"dont_try_to_shoot_over_nearby_units", "lob_to_hit_lower_nearby_units"};
static_assert(sizeof(attack_flag_names) / sizeof(attack_flag_names[0]) == 16);

const char *const attack_extra_flag_names[] = {"can_be_used_against_friendlies", "gives_projectile_to_target",
	"player_can_interrupt", "vs_flying", "prohibited_vs_flying", "does_not_require_recovery_time", "vs_undead",
	"prohibited_vs_undead"};

const char *const attack_sequence_flag_names[] = {"normal", "declinated", "elevated"};

const char *const artifact_flag_names[] = {"overrides_owner_attack", "vanishes_after_last_charge", "overrides_owner_monster",
	"keeps_charge", "restrict_overrides", "cannot_be_holstered", "cannot_be_discarded", "has_timed_expiry",
	"restricted_by_collection", "use_original_death", "dont_drop_on_death", "display_charges_as_percent",
	"always_slow_when_held", "overrides_monster_yaw", "override_monster_doesnt_use_charges",
	"override_attack_hides_other_monster_attacks", "does_not_override_monster_effect_modifiers",
	"projectile_pickup_adds_charges", "charges_drop_as_ammo"};
static_assert(sizeof(artifact_flag_names) / sizeof(artifact_flag_names[0]) == 19);

const char *const object_flag_names[] = {"draw_selection_box", "draw_vitality_box", "maintains_constant_height_above_ground",
	"ignore_model_and_object_collisions", "is_solid", "cannot_be_deflected", "ignores_area_of_effect_damage",
	"not_accelerated_by_damage"};

const char *const monster_class_names[] = {"melee", "missile", "suicide", "special", "harmless", "ambient_life",
	"invisible_observer"};
static_assert(sizeof(monster_class_names) / sizeof(monster_class_names[0]) == NUMBER_OF_MONSTER_CLASSES);
const char *const allegiance_names[] = {"light", "dark"};
const char *const size_names[] = {"small", "man_sized", "giant"};
const char *const visibility_type_names[] = {"nearsighted", "farsighted", "submerged", "long_range"};
static_assert(sizeof(visibility_type_names) / sizeof(visibility_type_names[0]) == NUMBER_OF_VISIBILITY_TYPES);
const char *const sound_kind_names[] = {"attack_order", "multiple_attack_order", "unused2", "move_order",
	"multiple_move_order", "selection", "multiple_selection", "hit_friendly_unit", "hit_by_friendly_unit",
	"attack_obstructed_by_friendly_unit", "unused10", "attack_enemy_with_friendly_units_nearby", "unused12",
	"caused_enemy_death", "caused_friendly_death", "caused_death_of_enemy_undead"};
static_assert(sizeof(sound_kind_names) / sizeof(sound_kind_names[0]) == NUMBER_OF_MONSTER_DEFINITION_SOUNDS);

const char *const monster_sequence_names[] = {"idle", "moving", "placeholder", "pausing_for_obstacle", "turning", "blocking",
	"taking_damage", "picking_up_object", "head_shots", "celebration", "transition_to_secondary_idle", "secondary_idle",
	"transition_to_primary_idle", "running", "ammunition_icon", "holding_for_attack", "taunting", "gliding", "propelled"};
static_assert(sizeof(monster_sequence_names) / sizeof(monster_sequence_names[0]) == NUMBER_OF_MONSTER_SEQUENCES);
const char *const terrain_names[] = {"media_dwarf_depth", "media_human_depth", "media_giant_depth", "media_deep", "sloped",
	"steep", "grass", "desert", "rocky", "marsh", "snow", "forest", "editor_special", "unused", "walking_impassable",
	"flying_impassable"};
static_assert(sizeof(terrain_names) / sizeof(terrain_names[0]) == NUMBER_OF_TERRAIN_TYPES);
const char *const effect_modifier_names[] = {"close_range_physical_damage", "long_range_physical_damage", "explosive",
	"electrical", "magical", "paralysis", "stone", "gas", "confusion"};

// ---------------------------------------------------------------- field tables

enum field_type : uint8_t
{
	_field_int8,
	_field_uint8,
	_field_int16,
	_field_uint16,
	_field_uint32,
	_field_tag,
	_field_flags, // width from `width`
	_field_choice, // signed, width from `width`
	_field_record
};

struct record_description;

struct field
{
	const char *name;
	uint16_t offset;
	field_type type;
	uint8_t width; // bytes of one element
	uint16_t count; // elements (1: a scalar)
	const char *const *names; // bit or choice names
	uint16_t name_count;
	const char *const *element_names; // named array elements
	uint16_t element_name_count;
	const record_description *record; // _field_record
};

struct record_description
{
	const field *fields;
	size_t field_count;
	uint16_t size;
};

#define SCALAR(record, member, kind, width) {#member, uint16_t(offsetof(record, member)), kind, width, 1, nullptr, 0, nullptr, 0, nullptr}
#define ARRAY(record, member, kind, width, count) {#member, uint16_t(offsetof(record, member)), kind, width, count, nullptr, 0, nullptr, 0, nullptr}
#define NAMED_ARRAY(record, member, kind, width, count, element_names) \
	{#member, uint16_t(offsetof(record, member)), kind, width, count, nullptr, 0, NAMES(element_names), nullptr}
#define FLAGS(record, member, width, names) {#member, uint16_t(offsetof(record, member)), _field_flags, width, 1, NAMES(names), nullptr, 0, nullptr}
#define CHOICE(record, member, width, names) {#member, uint16_t(offsetof(record, member)), _field_choice, width, 1, NAMES(names), nullptr, 0, nullptr}
#define CHOICE_ARRAY(record, member, width, count, names) \
	{#member, uint16_t(offsetof(record, member)), _field_choice, width, count, NAMES(names), nullptr, 0, nullptr}
#define RECORDS(record, member, count, description) \
	{#member, uint16_t(offsetof(record, member)), _field_record, 0, count, nullptr, 0, nullptr, 0, &description}
#define I8(r, m) SCALAR(r, m, _field_int8, 1)
#define U8(r, m) SCALAR(r, m, _field_uint8, 1)
#define I16(r, m) SCALAR(r, m, _field_int16, 2)
#define U16(r, m) SCALAR(r, m, _field_uint16, 2)
#define U32(r, m) SCALAR(r, m, _field_uint32, 4)
#define TAG(r, m) SCALAR(r, m, _field_tag, 4)
#define DESCRIPTION(fields, record) {fields, sizeof(fields) / sizeof(fields[0]), uint16_t(sizeof(record))}

const field attack_sequence_fields[] = {
	FLAGS(monster_attack_sequence, flags, 2, attack_sequence_flag_names),
	I16(monster_attack_sequence, sequence_index),
	U16(monster_attack_sequence, skip_fraction),
	I16(monster_attack_sequence, unused),
};
const record_description attack_sequence_description = DESCRIPTION(attack_sequence_fields, monster_attack_sequence);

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
const record_description attack_description = DESCRIPTION(attack_fields, monster_attack_definition);

#define M monster_definition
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

// ---------------------------------------------------------------- values

uint16_t element_size(const field &f)
{
	return f.type == _field_record ? f.record->size : f.width;
}

bool is_signed(const field &f)
{
	return f.type == _field_int8 || f.type == _field_int16 || f.type == _field_choice;
}

int64_t load_element(const uint8_t *p, const field &f)
{
	uint32_t raw = 0;
	if (f.width == 1) raw = p[0];
	else if (f.width == 2) { uint16_t v; memcpy(&v, p, 2); raw = v; }
	else memcpy(&raw, p, 4);
	if (!is_signed(f)) return int64_t(raw);
	if (f.width == 1) return int8_t(raw);
	if (f.width == 2) return int16_t(raw);
	return int32_t(raw);
}

void store_element(uint8_t *p, const field &f, int64_t value)
{
	if (f.width == 1) p[0] = uint8_t(value);
	else if (f.width == 2) { uint16_t v = uint16_t(value); memcpy(p, &v, 2); }
	else { uint32_t v = uint32_t(value); memcpy(p, &v, 4); }
}

void value_range(const field &f, int64_t *minimum, int64_t *maximum)
{
	const int bits = f.width * 8;
	if (is_signed(f)) *minimum = -(int64_t(1) << (bits - 1)), *maximum = (int64_t(1) << (bits - 1)) - 1;
	else *minimum = 0, *maximum = (int64_t(1) << bits) - 1;
}

bool parse_integer(const json &value, int64_t minimum, int64_t maximum, int64_t *result)
{
	if (!value.is_number_integer()) return false;
	if (value.is_number_unsigned())
	{
		uint64_t number = value.get<uint64_t>();
		if (number > uint64_t(maximum)) return false;
		*result = int64_t(number);
		return true;
	}
	int64_t number = value.get<int64_t>();
	if (number < minimum || number > maximum) return false;
	*result = number;
	return true;
}

bool encode_record(const json &object, const record_description &description, uint8_t *record, bool skip_header,
	std::string &error);

// One element (not a record) from JSON.
bool encode_element(const json &value, const field &f, uint8_t *p, std::string &error)
{
	int64_t minimum, maximum, number;
	value_range(f, &minimum, &maximum);
	if (f.type == _field_tag)
	{
		tag code;
		if (value.is_null()) number = NONE_TAG;
		else if (tagtool_parse_tag(value, &code)) number = code;
		else if (!parse_integer(value, 0, UINT32_MAX, &number)) return (error = "is a four-character code, null or a number", false);
		store_element(p, f, number);
		return true;
	}
	if (f.type == _field_flags && value.is_array())
	{
		uint32_t bits = 0;
		for (const json &name : value)
		{
			uint16_t bit = 0;
			while (bit < f.name_count && !(name.is_string() && name.get<std::string>() == f.names[bit])) ++bit;
			if (bit == f.name_count) return (error = "has no flag " + name.dump(), false);
			bits |= uint32_t(1) << bit;
		}
		store_element(p, f, bits);
		return true;
	}
	if (f.type == _field_choice && value.is_string())
	{
		for (uint16_t choice = 0; choice < f.name_count; ++choice)
		{
			if (value.get<std::string>() == f.names[choice])
			{
				store_element(p, f, choice);
				return true;
			}
		}
		return (error = "has no choice " + value.dump(), false);
	}
	if (!parse_integer(value, minimum, maximum, &number))
	{
		return (error = "is a number in [" + std::to_string(minimum) + ", " + std::to_string(maximum) + "]"
			+ (f.type == _field_flags ? " or a list of flag names" : f.type == _field_choice ? " or a name" : ""), false);
	}
	store_element(p, f, number);
	return true;
}

bool encode_field_value(const json &value, const field &f, uint8_t *base, std::string &error)
{
	uint8_t *p = base + f.offset;
	const uint16_t size = element_size(f);
	auto element = [&](const json &item, uint16_t index) {
		std::string inner;
		bool ok = f.type == _field_record ? encode_record(item, *f.record, p + size_t(index) * size, false, inner)
										  : encode_element(item, f, p + size_t(index) * size, inner);
		if (!ok) error = "\"" + std::string(f.name) + "\"" + (f.count > 1 ? " #" + std::to_string(index) : "") + " " + inner;
		return ok;
	};
	if (f.count == 1) return element(value, 0);
	if (value.is_object() && f.element_names)
	{
		for (auto item = value.begin(); item != value.end(); ++item)
		{
			uint16_t index = 0;
			while (index < f.element_name_count && item.key() != f.element_names[index]) ++index;
			if (index == f.element_name_count) return (error = "\"" + std::string(f.name) + "\" has no entry \"" + item.key() + "\"", false);
			if (!element(item.value(), index)) return false;
		}
		return true;
	}
	if (!value.is_array() || value.size() > f.count)
	{
		return (error = "\"" + std::string(f.name) + "\" is a list of at most " + std::to_string(f.count) + " entries"
			+ (f.element_names ? " or an object of named entries" : ""), false);
	}
	for (uint16_t index = 0; index < value.size(); ++index)
	{
		if (!element(value[index], index)) return false;
	}
	return true;
}

bool is_header_member(const std::string &key)
{
	static const char *const header_members[] = {"group", "subgroup", "name", "version", "user_data", "foundation_file",
		"printed_name", "kind"};
	for (const char *member : header_members)
	{
		if (key == member) return true;
	}
	return false;
}

// Applies the members of `object` to the native record.
bool encode_record(const json &object, const record_description &description, uint8_t *record, bool skip_header,
	std::string &error)
{
	if (!object.is_object()) return (error = "is an object of fields", false);
	for (auto member = object.begin(); member != object.end(); ++member)
	{
		if (skip_header && is_header_member(member.key())) continue;
		const field *found = nullptr;
		for (size_t index = 0; index < description.field_count && !found; ++index)
		{
			if (member.key() == description.fields[index].name) found = &description.fields[index];
		}
		if (!found) return (error = "has no field \"" + member.key() + "\"", false);
		if (!encode_field_value(member.value(), *found, record, error)) return false;
	}
	return true;
}

json element_source(const field &f, const uint8_t *p)
{
	const int64_t value = load_element(p, f);
	if (f.type == _field_tag)
	{
		const tag code = tag(value);
		if (code == NONE_TAG) return nullptr;
		tag parsed;
		const std::string text = tagtool_tag_text(code);
		bool printable = true;
		for (char c : text) printable = printable && c >= 0x20 && c < 0x7f;
		if (printable && tagtool_parse_tag(text, &parsed) && parsed == code) return text;
		return value;
	}
	if (f.type == _field_flags)
	{
		json names = json::array();
		for (uint16_t bit = 0; bit < f.width * 8; ++bit)
		{
			if (!(uint64_t(value) & (uint64_t(1) << bit))) continue;
			if (bit >= f.name_count) return value;
			names.push_back(f.names[bit]);
		}
		return names;
	}
	if (f.type == _field_choice && value >= 0 && value < f.name_count) return f.names[value];
	return value;
}

json decode_record(const record_description &description, const uint8_t *record, const uint8_t *defaults);

json element_json(const field &f, const uint8_t *p, const uint8_t *d)
{
	return f.type == _field_record ? decode_record(*f.record, p, d) : element_source(f, p);
}

// The fields of `record` that differ from `defaults`.
json decode_record(const record_description &description, const uint8_t *record, const uint8_t *defaults)
{
	json object = json::object();
	for (size_t index = 0; index < description.field_count; ++index)
	{
		const field &f = description.fields[index];
		const uint16_t size = element_size(f);
		const uint8_t *p = record + f.offset, *d = defaults + f.offset;
		if (memcmp(p, d, size_t(size) * f.count) == 0) continue;
		if (f.count == 1)
		{
			object[f.name] = element_json(f, p, d);
			continue;
		}
		bool named = f.element_names != nullptr;
		uint16_t used = 0;
		for (uint16_t e = 0; e < f.count; ++e)
		{
			if (memcmp(p + size_t(e) * size, d + size_t(e) * size, size) == 0) continue;
			used = uint16_t(e + 1);
			if (e >= f.element_name_count) named = false;
		}
		json value = named ? json::object() : json::array();
		for (uint16_t e = 0; e < used; ++e)
		{
			const bool same = memcmp(p + size_t(e) * size, d + size_t(e) * size, size) == 0;
			if (named && same) continue;
			if (named) value[f.element_names[e]] = element_json(f, p + size_t(e) * size, d + size_t(e) * size);
			else value.push_back(element_json(f, p + size_t(e) * size, d + size_t(e) * size));
		}
		object[f.name] = value;
	}
	return object;
}

// ---------------------------------------------------------------- the kinds

// One record kind: its native default, its description and how its attack
// records (not covered by the record's byte-swap description) lie in it.
struct record_kind
{
	const record_description *description;
	const void *(*default_record)(void);
	const byte_swap_code *codes;
	uint16_t attack_offset;
	uint16_t attack_count;
};

// The game's own default records and byte orders.
const record_kind monster_kind = {&monster_description, [] { return static_cast<const void *>(get_default_monster_definition()); },
	monster_definition_byte_swap_codes, uint16_t(offsetof(monster_definition, attacks)), MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER};
const record_kind unit_kind = {&unit_description, [] { return static_cast<const void *>(get_default_unit_definition()); },
	unit_definition_byte_swap_codes, 0, 0};
const record_kind artifact_kind = {&artifact_description, [] { return static_cast<const void *>(get_default_artifact_definition()); },
	artifact_definition_byte_swap_codes, uint16_t(offsetof(artifact_definition, override_attack)), 1};
const record_kind object_kind = {&object_description, [] { return static_cast<const void *>(get_default_object_definition()); },
	object_definition_byte_swapping_data, 0, 0};

// Native and big-endian forms are each other's swap.
void swap_record(const record_kind &kind, uint8_t *record)
{
	byte_swap_data("tagtool", record, kind.description->size, 1, kind.codes);
	if (kind.attack_count)
	{
		byte_swap_data("tagtool", record + kind.attack_offset, MONSTER_ATTACK_DEFINITION_SIZE, kind.attack_count,
			monster_attack_definition_byte_swap_codes);
	}
}

bool encode_kind(const record_kind &kind, const json &tag_source, std::vector<uint8_t> &data, std::string &error)
{
	const uint8_t *defaults = static_cast<const uint8_t *>(kind.default_record());
	std::vector<uint8_t> record(defaults, defaults + kind.description->size);
	if (!encode_record(tag_source, *kind.description, record.data(), true, error)) return false;
	swap_record(kind, record.data());
	data = record;
	return true;
}

bool decode_kind(const record_kind &kind, const std::vector<uint8_t> &data, json &tag_source)
{
	if (data.size() != kind.description->size) return false;
	std::vector<uint8_t> record = data;
	swap_record(kind, record.data());
	const json fields = decode_record(*kind.description, record.data(), static_cast<const uint8_t *>(kind.default_record()));
	for (auto member = fields.begin(); member != fields.end(); ++member) tag_source[member.key()] = member.value();
	return true;
}

#define KIND_PROCEDURES(kind) \
	[](const json &source, const tagtool_kind_context &, std::vector<uint8_t> &data, std::string &error) { \
		return encode_kind(kind, source, data, error); \
	}, \
		[](const std::vector<uint8_t> &data, json &source, std::string &) { return decode_kind(kind, data, source); }

const tagtool_kind unit_kinds[] = {
	{"monster", make_tag("mons"), KIND_PROCEDURES(monster_kind)},
	{"unit", make_tag("unit"), KIND_PROCEDURES(unit_kind)},
	{"artifact", make_tag("arti"), KIND_PROCEDURES(artifact_kind)},
	{"object", make_tag("obje"), KIND_PROCEDURES(object_kind)},
};

} // namespace

namespace {

// Every byte of a record belongs to exactly one field, or a decoded source
// would not build the same bytes again.
bool description_covers_record(const record_description &description, std::vector<uint8_t> &coverage, size_t base)
{
	for (size_t index = 0; index < description.field_count; ++index)
	{
		const field &f = description.fields[index];
		for (uint16_t e = 0; e < f.count; ++e)
		{
			const size_t start = base + f.offset + size_t(e) * element_size(f);
			if (f.type == _field_record)
			{
				if (!description_covers_record(*f.record, coverage, start)) return false;
				continue;
			}
			for (size_t b = start; b < start + f.width; ++b)
			{
				if (b >= coverage.size() || coverage[b]++) return false;
			}
		}
	}
	return true;
}

} // namespace

void tagtool_register_units_kinds(void)
{
	for (const record_kind *kind : {&monster_kind, &unit_kind, &artifact_kind, &object_kind})
	{
		std::vector<uint8_t> coverage(kind->description->size, 0);
		if (!description_covers_record(*kind->description, coverage, 0)
			|| std::find(coverage.begin(), coverage.end(), 0) != coverage.end())
		{
			fprintf(stderr, "tagtool: a unit record's field table does not cover its record\n");
			abort();
		}
	}
	for (const tagtool_kind &kind : unit_kinds) tagtool_register_kind(&kind);
}
