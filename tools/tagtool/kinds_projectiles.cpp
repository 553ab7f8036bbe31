// Kinds of the projectile records:
//
//   'proj' "projectile"        a projectile definition (256 bytes)
//   'prgr' "projectile group"  a projectile group and its 15 parts (512 bytes)
//   'ligh' "lightning"         a lightning system (64 bytes)
//
// Every member of a tag object (besides the header members) is a field of
// the record, named as the world names it (src/world/projectiles.h,
// lightning.h, damage.h), over the game's default record (tagtool_records.h
// says how values are written). Named values:
//
//   projectile "flags"           "uses_owner_color_table_index" ... "definition_detonates_immediately"
//                                (the 32 definition flags without their "_projectile_" prefix)
//   "sequence_indexes"           {"in_flight", "detonation_stain", "rebound_stain"} of a projectile,
//                                {"fork", "main_bolt", "stain"} of a lightning system
//   "sound_tags"                 {"launch", "impact", "third", "fourth"}
//   "projectile_class"           "unknown", "head", "arm", "leg", "torso", "bloody_chunk",
//                                "lethal_object", "nonlethal_object", "explosive_object",
//                                "potentially_explosive_object", "item"
//   "splash_or_rebound_effect_type"  "small_splash", "medium_splash", "large_splash"
//   "damage"                     an object of the damage definition's fields:
//       "type"                   "explosion", "magical", "hold", "healing", "kinetic",
//                                "steel_slashing", "stoning", "claws_slashing",
//                                "explosive_electricity", "fire", "gas", "charm" (-1: none)
//       "flags"                  "proportional_to_velocity", "area_of_effect",
//                                "does_not_interrupt_events", "is_long_range", "can_cause_paralysis",
//                                "can_stun", "cannot_be_blocked", "cannot_be_healed",
//                                "does_not_effect_monsters", "detonates_explosives_immediately",
//                                "proportional_to_mana", "can_destroy_large_object", "instantaneous",
//                                "cannot_hurt_owner", "does_not_make_monsters_flinch",
//                                "can_cause_confusion"
//       "damage_lower_bound", "damage_delta" (8.8), "radius_lower_bound", "radius_delta",
//       "rate_of_expansion" (world units), "damage_to_velocity" (8.8)
//   group "parts"                a list of part objects: "projectile_tag", "flags" ("is_central",
//                                "is_on_ground"), "count_lower_bound", "count_delta",
//                                "position_lower_bound", "position_delta", "appearing_fraction",
//                                "fail_projectile_tag" (and the stored "obsolete", "unused" and
//                                run-time fields)
//   lightning "flags"            "duration_based_on_length", "scars_ground", "moves_objects",
//                                "ignores_collisions_with_models", "has_qdx_collision_radius"
//
// Run-time fields (the indexes a definition gets when it loads) are members
// too, so that any stored record decodes; a source leaves them alone.
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "damage.h"
#include "lightning.h"
#include "projectiles.h"
#include "tagtool_kinds.h"
#include "tagtool_records.h"

namespace {

using namespace tagtool_records;

const char *const damage_type_names[] = {"explosion", "magical", "hold", "healing", "kinetic", "steel_slashing", "stoning", "claws_slashing",
	"explosive_electricity", "fire", "gas", "charm"};
static_assert(sizeof(damage_type_names) / sizeof(damage_type_names[0]) == NUMBER_OF_DAMAGE_TYPES);

const char *const damage_flag_names[] = {"proportional_to_velocity", "area_of_effect", "does_not_interrupt_events", "is_long_range",
	"can_cause_paralysis", "can_stun", "cannot_be_blocked", "cannot_be_healed", "does_not_effect_monsters",
	"detonates_explosives_immediately", "proportional_to_mana", "can_destroy_large_object", "instantaneous", "cannot_hurt_owner",
	"does_not_make_monsters_flinch", "can_cause_confusion"};
static_assert(sizeof(damage_flag_names) / sizeof(damage_flag_names[0]) == 16);

const char *const projectile_flag_names[] = {"uses_owner_color_table_index", "is_guided", "is_bloody_do_not_draw",
	"detonates_when_animation_loops", "detonates_when_transfer_loops", "detonates_at_rest", "affected_by_wind", "animates_at_rest",
	"becomes_dormant_at_rest", "can_animate_backwards", "contrail_frequency_reset_after_bouncing", "can_be_mirrored",
	"is_promoted_at_end_of_lifespan", "is_melee_attack", "cannot_be_accelerated", "bloodies_landscape", "is_on_fire",
	"remains_after_detonation", "passes_through_target", "cannot_be_mirrored_vertically", "floats", "is_media_surface_effect",
	"damage_proportional_to_mana", "only_destroyed_by_lifespan", "is_lightning", "chooses_nearby_target", "continually_detonates",
	"makes_owner_monster_visible", "can_set_landscape_on_fire", "centered_on_target", "marks_target_has_having_been_chosen",
	"definition_detonates_immediately"};
static_assert(sizeof(projectile_flag_names) / sizeof(projectile_flag_names[0]) == NUMBER_OF_PROJECTILE_DEFINITION_FLAGS);

const char *const projectile_sequence_names[] = {"in_flight", "detonation_stain", "rebound_stain"};
const char *const projectile_sound_names[] = {"launch", "impact", "third", "fourth"};
const char *const projectile_class_names[] = {"unknown", "head", "arm", "leg", "torso", "bloody_chunk", "lethal_object", "nonlethal_object",
	"explosive_object", "potentially_explosive_object", "item"};
static_assert(sizeof(projectile_class_names) / sizeof(projectile_class_names[0]) == NUMBER_OF_PROJECTILE_CLASSES);
const char *const splash_names[] = {"small_splash", "medium_splash", "large_splash"};
const char *const part_flag_names[] = {"is_central", "is_on_ground"};
const char *const lightning_flag_names[] = {"duration_based_on_length", "scars_ground", "moves_objects", "ignores_collisions_with_models",
	"has_qdx_collision_radius"};
const char *const lightning_sequence_names[] = {"fork", "main_bolt", "stain"};

#define D damage_definition
const field damage_fields[] = {
	CHOICE(D, type, 2, damage_type_names),
	FLAGS(D, flags, 2, damage_flag_names),
	I16(D, damage_lower_bound),
	I16(D, damage_delta),
	I16(D, radius_lower_bound),
	I16(D, radius_delta),
	I16(D, rate_of_expansion),
	I16(D, damage_to_velocity),
};
#undef D
const record_description damage_description = DESCRIPTION(damage_fields, damage_definition);

#define P projectile_definition
const field projectile_fields[] = {
	FLAGS(P, flags, 4, projectile_flag_names),
	TAG(P, collection_tag),
	NAMED_ARRAY(P, sequence_indexes, _field_int16, 2, NUMBER_OF_PROJECTILE_SEQUENCES, projectile_sequence_names),
	CHOICE(P, splash_or_rebound_effect_type, 2, splash_names),
	TAG(P, detonation_projectile_group_tag),
	TAG(P, contrail_projectile_tag),
	I16(P, ticks_between_contrails),
	I16(P, maximum_contrail_count),
	TAG(P, object_tag),
	I16(P, inertia_lower_bound),
	I16(P, inertia_delta),
	I16(P, random_initial_velocity),
	I16(P, volume),
	I16(P, tracking_priority),
	U16(P, promotion_on_detonation_fraction),
	U16(P, detonation_frequency),
	U16(P, media_detonation_frequency),
	I16(P, detonation_velocity),
	CHOICE(P, projectile_class, 2, projectile_class_names),
	TAG(P, lightning_tag),
	U32(P, unused),
	NAMED_ARRAY(P, sound_tags, _field_tag, 4, NUMBER_OF_PROJECTILE_SOUNDS, projectile_sound_names),
	I16(P, animation_rate_lower_bound),
	I16(P, animation_rate_delta),
	I16(P, lifespan_lower_bound),
	I16(P, lifespan_delta),
	U16(P, initial_contrail_frequency),
	U16(P, final_contrail_frequency),
	U16(P, contrail_frequency_delta),
	I16(P, guided_turning_speed),
	TAG(P, promoted_projectile_tag),
	TAG(P, promotion_projectile_group_tag),
	I16(P, maximum_safe_acceleration),
	U16(P, acceleration_detonation_fraction),
	RECORDS(P, damage, 1, damage_description),
	TAG(P, artifact_tag),
	TAG(P, target_detonation_projectile_group_tag),
	TAG(P, geometry_tag),
	I16(P, delay_lower_bound),
	I16(P, delay_delta),
	TAG(P, local_projectile_group_tag),
	I16(P, nearby_target_radius),
	I16(P, exclude_nearby_target_radius),
	TAG(P, promotion_unit_tag),
	ARRAY(P, unused3, _field_uint8, 1, 74),
	U8(P, unused3c),
	U8(P, use_accel),
	I16(P, local_projectile_group_type),
	I16(P, geometry_index),
	I16(P, target_detonation_projectile_group_type),
	I16(P, lightning_index),
	I16(P, artifact_index),
	I16(P, detonation_projectile_group_type),
	I16(P, contrail_projectile_type),
	I16(P, promotion_projectile_group_type),
	I16(P, promoted_projectile_type),
	ARRAY(P, sound_indexes, _field_int16, 2, NUMBER_OF_PROJECTILE_SOUNDS),
	I16(P, collection_index),
	I16(P, color_table_index),
	I16(P, object_type),
};
#undef P
const record_description projectile_description = DESCRIPTION(projectile_fields, projectile_definition);

#define R projectile_group_part_definition
const field part_fields[] = {
	TAG(R, projectile_tag),
	FLAGS(R, flags, 4, part_flag_names),
	I16(R, count_lower_bound),
	I16(R, count_delta),
	I16(R, position_lower_bound),
	I16(R, position_delta),
	U32(R, obsolete),
	U16(R, appearing_fraction),
	I16(R, unused),
	TAG(R, fail_projectile_tag),
	I16(R, fail_projectile_type),
	I16(R, projectile_type),
};
#undef R
const record_description part_description = DESCRIPTION(part_fields, projectile_group_part_definition);

#define G projectile_group_definition
const field group_fields[] = {
	U32(G, flags),
	I16(G, number_of_parts),
	I16(G, pad),
	TAG(G, mesh_effect_tag),
	TAG(G, sound_tag),
	TAG(G, local_projectile_group_tag),
	ARRAY(G, unused, _field_int16, 2, 3),
	I16(G, local_projectile_group_type),
	I16(G, mesh_effect_type),
	I16(G, sound_index),
	RECORDS(G, parts, MAXIMUM_PARTS_PER_PROJECTILE_GROUP, part_description),
};
#undef G
const record_description group_description = DESCRIPTION(group_fields, projectile_group_definition);

#define L lightning_definition
const field lightning_fields[] = {
	FLAGS(L, flags, 4, lightning_flag_names),
	TAG(L, collection_reference_tag),
	I32(L, shock_duration),
	I32(L, fade_duration),
	I32(L, bolt_length),
	NAMED_ARRAY(L, sequence_indexes, _field_int16, 2, NUMBER_OF_LIGHTNING_SEQUENCES, lightning_sequence_names),
	I16(L, velocity),
	I16(L, scale),
	I16(L, fork_segment_minimum),
	I16(L, fork_segment_delta),
	I16(L, fork_overlap_amount),
	I16(L, main_bolt_overlap_amount),
	I16(L, angular_limit),
	RECORDS(L, damage, 1, damage_description),
	I16(L, apparent_number_of_bolts),
	I16(L, collection_reference_index),
	I16(L, collection_index),
	I16(L, color_table_index),
};
#undef L
const record_description lightning_description = DESCRIPTION(lightning_fields, lightning_definition);

// The game's own default records and byte orders.
const record_kind projectile_kind = {&projectile_description, [] { return static_cast<const void *>(get_default_projectile_definition()); },
	[](uint8_t *record) { byte_swap_data("tagtool", record, PROJECTILE_DEFINITION_SIZE, 1, projectile_definition_byte_swapping_data); }};
const record_kind group_kind = {&group_description, [] { return static_cast<const void *>(get_default_projectile_group_definition()); },
	[](uint8_t *record) {
		byte_swap_data("tagtool", record, PROJECTILE_GROUP_DEFINITION_SIZE, 1, projectile_group_definition_byte_swapping_data);
	}};
const record_kind lightning_kind = {&lightning_description, [] { return static_cast<const void *>(get_default_lightning_definition()); },
	[](uint8_t *record) { byte_swap_data("tagtool", record, LIGHTNING_DEFINITION_SIZE, 1, lightning_definition_byte_swapping_data); }};

const tagtool_kind projectile_kinds[] = {
	{"projectile", PROJECTILE_DEFINITION_GROUP_TAG, RECORD_KIND_PROCEDURES(projectile_kind)},
	{"projectile group", PROJECTILE_GROUP_DEFINITION_GROUP_TAG, RECORD_KIND_PROCEDURES(group_kind)},
	{"lightning", LIGHTNING_GROUP_TAG, RECORD_KIND_PROCEDURES(lightning_kind)},
};

} // namespace

void tagtool_register_projectiles_kinds(void)
{
	for (const record_kind *kind : {&projectile_kind, &group_kind, &lightning_kind})
	{
		if (!description_covers_record(*kind->description))
		{
			fprintf(stderr, "tagtool: a projectile record's field table does not cover its record\n");
			abort();
		}
	}
	for (const tagtool_kind &kind : projectile_kinds) tagtool_register_kind(&kind);
}
