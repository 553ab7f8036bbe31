// unit_definitions: the monster, unit and artifact definition kinds.
//
// Postprocessing works on a copy of the record and writes it back only when
// every step succeeded: a record whose postprocess failed stays loaded, not
// postprocessed, and is postprocessed again from the same bytes when it is
// asked for again, so no step (the attack conversion above all) may have
// touched it.
//
// Referenced definitions of a kind whose module is not part of this program
// (its table never initialised: projectiles, projectile groups, local
// projectile groups and sounds in a headless program built before those
// modules) resolve to NONE instead of failing the record; collections,
// objects, string lists, monsters and collection references load as usual.
#include "unit_definitions.h"

#include <algorithm>

#include "collection_references.h"
#include "collections.h"
#include "definitions.h"
#include "errors.h"
#include "game.h"
#include "new_game.h"
#include "shading_tables.h"
#include "string_lists.h"
#include "world_digest.h"
#include "tag_files.h"

#include "lockstep.h"

namespace {

// These defaults need static storage: the kind procedures and the get_default functions below hand
// out their addresses.
constexpr monster_definition default_monster_definition = make_default_monster_definition();
constexpr monster_attack_definition default_monster_attack_definition = make_default_monster_attack_definition();
constexpr unit_definition default_unit_definition = make_default_unit_definition();
constexpr artifact_definition default_artifact_definition = make_default_artifact_definition();

// The terrain-cost bytes that may carry behaviour bits (skittish definitions).
enum
{
	// Indexes into terrain_costs, which take_behaviour_bytes reads as bits and
	// build_terrain_impassability_flags reads as costs.
	BEHAVIOUR_MORE_HACK_TERRAIN = 4, // sloped
	BEHAVIOUR_HACK_LOW_TERRAIN = 6, // grass
	BEHAVIOUR_HACK_HIGH_TERRAIN = 7 // desert
};

// How a referenced tag says "none".
enum reference_none : uint8_t
{
	_none_is_minus_one, // only NONE_TAG
	// Chosen per field by the caller. For a field using the other value a tag of 0 is looked up
	// like any other tag, and the record is refused if it does not load.
	_none_is_zero_or_minus_one // NONE_TAG or 0
};

bool tag_is_none(tag subgroup, reference_none none)
{
	return subgroup == NONE_TAG || (none == _none_is_zero_or_minus_one && subgroup == 0);
}

bool kind_available(definition_globals *definitions)
{
	// A null or uninitialised kind counts as absent. load_reference then succeeds with NONE, and
	// postprocess_monster no longer insists on an object.
	return definitions && definitions->initialized;
}

// Loads a referenced definition of `kind` into `*index`; false when the tag
// names something that does not load.
bool load_reference(int16_t kind, tag subgroup, reference_none none, int16_t *index)
{
	*index = NONE;
	// The index is set to NONE beforehand, so it is defined on every path. A true result with NONE
	// means there was nothing to load, and callers must not take true to mean that the index can
	// be used.
	if (tag_is_none(subgroup, none)) return true;
	definition_globals *definitions = get_definition_kind(kind);
	if (!kind_available(definitions)) return true;
	*index = try_definition_tag_to_index(definitions, subgroup, true);
	return *index != NONE;
}

// Follows load_reference, but has no test for an absent kind: a named list that is not found is a
// failure.
bool load_string_list(tag subgroup, reference_none none, int16_t *index)
{
	*index = NONE;
	if (tag_is_none(subgroup, none)) return true;
	*index = string_list_tag_to_string_index(subgroup);
	return *index != NONE;
}

void swap_attacks(monster_attack_definition *attacks, int32_t count)
{
	// Swaps in place, and swapping the same bytes twice restores the old order. Each attack must
	// therefore pass through here once per postprocess, before its fields are read.
	byte_swap_data("monster attack", attacks, MONSTER_ATTACK_DEFINITION_SIZE, count, monster_attack_definition_byte_swap_codes);
}

void report(definition_dependency_callback callback, void *user, tag group, tag subgroup)
{
	// Tests for NONE_TAG alone, so a tag of 0 is still passed to the callback.
	if (callback && subgroup != NONE_TAG) callback(group, subgroup, user);
}

int16_t attacks_in_use(const monster_definition *definition)
{
	// Lets the loops run on a record whose count has not been checked yet: a negative count reads
	// as 0, one beyond the array as the array's size.
	return int16_t(std::clamp<int16_t>(definition->number_of_attacks, 0, MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER));
}

// ---------------------------------------------------------------- monster

void monster_definition_dependencies(definition_globals *definitions, int16_t definition_index,
	definition_dependency_callback callback, void *user)
{
	auto *definition = static_cast<monster_definition *>(try_and_get_definition(definitions, definition_index));
	if (!definition) return;
	report(callback, user, make_tag(".256"), definition->collection_tag);
	report(callback, user, make_tag("obje"), definition->object_tag);
	for (int16_t index = 0; index < attacks_in_use(definition); ++index)
	{
		const monster_attack_definition &attack = definition->attacks[index];
		report(callback, user, make_tag("proj"), attack.projectile_tag);
		// The walk also writes to the loaded record: one attack of long enough range lets the
		// monster target fliers. postprocess_monster resets more_hack_flags, so the bit lasts only
		// if this walk comes after it.
		if (attack.maximum_range >= LONG_RANGE_ATTACK_DISTANCE) definition->more_hack_flags |= _more_hack_can_target_flying_flag;
	}
	report(callback, user, make_tag("prgr"), definition->exploding_projectile_group_tag);
	report(callback, user, make_tag("prgr"), definition->dying_projectile_group_tag);
	report(callback, user, make_tag("prgr"), definition->melee_impact_projectile_group_tag);
	report(callback, user, make_tag("prgr"), definition->burning_death_projectile_group_tag);
	report(callback, user, make_tag("stli"), definition->spelling_string_list_tag);
	report(callback, user, make_tag("stli"), definition->names_string_list_tag);
	report(callback, user, make_tag("stli"), definition->flavor_string_list_tag);
}

// Step 9: the behaviour bits a skittish definition keeps in its terrain-cost
// bytes 6, 7 and 4.
void take_behaviour_bytes(monster_definition *definition)
{
	if (!(definition->flags & _monster_is_skittish_flag)) return;
	// A cost of -1 normally stays a cost, meaning impassable, and its byte is not read as bits.
	// When the definition ignores costs for impassability, -1 is read like any other byte, as all
	// eight bits set.
	const bool read_all = (definition->flags & _monster_ignores_terrain_costs_for_impassability_flag) != 0;
	int8_t *costs = definition->terrain_costs;

	if (read_all || costs[BEHAVIOUR_HACK_LOW_TERRAIN] != -1)
	{
		const uint8_t bits = uint8_t(costs[BEHAVIOUR_HACK_LOW_TERRAIN]);
		uint16_t taken = bits;
		// Charging needs a running sequence, so the bit is dropped for a monster that has none.
		if (definition->sequence_indexes[_monster_sequence_running] == NONE) taken &= uint16_t(~_hack_unit_can_charge_flag);
		definition->hack_flags |= taken;
		// Bit 7 does double duty: it goes into hack_flags with the rest and also forces long-range
		// visibility.
		if (bits & (1 << 7)) definition->visibility_type = _visibility_type_long_range;
	}
	if (read_all || costs[BEHAVIOUR_HACK_HIGH_TERRAIN] != -1)
	{
		// This byte fills the upper half of hack_flags: 0x12 becomes 0x1200. The cast to unsigned
		// comes before the shift, so a negative cost such as -128 gives 0x8000 and not a
		// sign-extended value.
		definition->hack_flags |= uint16_t(uint8_t(costs[BEHAVIOUR_HACK_HIGH_TERRAIN]) << 8);
	}
	if (read_all || costs[BEHAVIOUR_MORE_HACK_TERRAIN] != -1)
	{
		const uint8_t bits = uint8_t(costs[BEHAVIOUR_MORE_HACK_TERRAIN]);
		uint8_t more = 0;
		// These bits are mapped one by one because their places in the byte are not taken to match
		// the flags. A byte of 5 has bits 0 and 2 set, giving the uphill and the walk-around
		// flags.
		if (bits & (1 << 0)) more |= _more_hack_moves_to_shoot_uphill_flag;
		if (bits & (1 << 1)) more |= _more_hack_shift_click_targets_group_flag;
		if (bits & (1 << 7)) more |= _more_hack_can_target_flying_flag;
		if (bits & (1 << 2)) more |= _more_hack_walks_around_blockage_flag;
		if (bits & (1 << 3)) more |= _more_hack_chases_intelligently_flag;
		definition->more_hack_flags |= more;
	}

	// Bytes used as bits must not be read as costs later: one with its top bit set is negative and
	// would make the terrain impassable. The test looks at the merged hack_flags, so a bit set by
	// adapt_to_movement_options is enough to clear both bytes.
	if (definition->hack_flags)
	{
		costs[BEHAVIOUR_HACK_LOW_TERRAIN] = 0;
		costs[BEHAVIOUR_HACK_HIGH_TERRAIN] = 0;
	}
	// From version 1511 on a negative byte is left in place, so it can still mark its terrain
	// impassable. A byte of -127 is cleared under version 1510 and kept under 1511, though its
	// bits were taken in both.
	if (definition->more_hack_flags && (game_play_version < 1511 || costs[BEHAVIOUR_MORE_HACK_TERRAIN] > 0))
	{
		costs[BEHAVIOUR_MORE_HACK_TERRAIN] = 0;
	}
}

// Steps 7 and 8: the vQDX and anti-clump options.
void adapt_to_movement_options(monster_definition *definition, uint32_t options)
{
	if ((options & _game_option_uses_qdx_flag) && definition->monster_class == _monster_class_missile)
	{
		definition->more_hack_flags |= _more_hack_shift_click_targets_group_flag | _more_hack_walks_around_blockage_flag;
	}
	// The changes below apply under either option; the missile flags above and the speed cut
	// belong to vQDX alone.
	if (!(options & (_game_option_uses_qdx_flag | _game_option_uses_anticlump_flag))) return;

	int16_t &radius = definition->pathfinding_radius;
	if (definition->monster_class == _monster_class_melee)
	{
		// Melee radii go up in two steps: 90 becomes 162, 120 becomes 200, and anything from 155
		// up is unchanged. The else matters, since a radius just raised to 162 must not be looked
		// at again.
		if (radius <= 99) radius = 162;
		else if (radius <= 154) radius = 200;
	}
	else if (radius <= 99)
	{
		// Other classes grow by a third, rounded down: 90 becomes 120 and 99 becomes 132, while
		// 100 and above stay.
		radius = int16_t(radius + radius / 3);
	}
	if (options & _game_option_uses_qdx_flag)
	{
		// Takes off a tenth in whole numbers, so 95 loses 9 and becomes 86, and a speed below 10
		// keeps its value.
		definition->base_movement_speed = int16_t(definition->base_movement_speed - definition->base_movement_speed / 10);
	}
	definition->more_hack_flags |= _more_hack_walks_around_blockage_flag | _more_hack_responds_to_enemies_flag;
	definition->hack_flags |= _hack_chases_enemy_during_recovery_flag;
}

// Sets bit n for terrain type n, so type 6 gives 0x40. It has to run after take_behaviour_bytes,
// which clears bytes that held flags rather than costs.
uint16_t build_terrain_impassability_flags(const monster_definition *definition)
{
	// Up to version 1700 a negative cost blocks the terrain even when the definition asks for
	// costs to be ignored; the flag takes effect in later versions.
	const bool costs_count = game_play_version <= 1700 || !(definition->flags & _monster_ignores_terrain_costs_for_impassability_flag);
	uint16_t flags = 0;
	for (int16_t terrain = 0; terrain < NUMBER_OF_TERRAIN_TYPES; ++terrain)
	{
		// Either reason is enough: a negative cost while costs count, or, after version 1300, a
		// movement modifier of 0.
		if ((costs_count && definition->terrain_costs[terrain] < 0)
			|| (game_play_version > 1300 && definition->movement_modifiers[terrain] == 0))
		{
			flags |= uint16_t(1u << terrain);
		}
	}
	return flags;
}

bool attack_uses_sequence_as_slot(const monster_definition *definition, int16_t slot)
{
	for (int16_t index = 0; index < attacks_in_use(definition); ++index)
	{
		for (const monster_attack_sequence &sequence : definition->attacks[index].sequences)
		{
			// Compares with the slot number itself, not with the sequence stored in that slot.
			if (sequence.sequence_index == slot) return true;
		}
	}
	return false;
}

bool postprocess_monster(monster_definition *definition, const char *name)
{
	// 1. Collection and object.
	definition->collection_index = get_collection_index(definition->collection_tag);
	// The collection comes first because the sequence checks of steps 10 and 14 need its index.
	if (definition->collection_index == NONE) return false;
	if (!load_reference(_definition_kind_object, definition->object_tag, _none_is_minus_one, &definition->object_type))
		return refuse_definition("its object '%s' is missing or was refused", tag_to_string(definition->object_tag));
	// load_reference accepts a missing tag, so the object's presence is checked separately. A
	// monster without one is let through only while the object kind is not initialised.
	if (definition->object_tag == NONE_TAG && kind_available(get_definition_kind(_definition_kind_object)))
		return refuse_definition("it names no object");
	definition->next_name_string_index = NONE;

	// 2. Captains.
	if ((definition->flags & _monster_is_captain_flag) && game) game->option_flags |= _game_option_has_captains_flag;

	// 3. The attacks, then the counts this record indexes with (a plugin is
	// outside input).
	swap_attacks(definition->attacks, MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER);
	// Both sets of flags are built here by steps 7 to 9, which only add bits, so whatever the
	// record held must go first.
	definition->hack_flags = 0;
	definition->more_hack_flags = 0;
	// Step 10 uses this count as its loop bound over the attacks array, so a bad one refuses the
	// record here instead of being clamped.
	if (definition->number_of_attacks < 0 || definition->number_of_attacks > MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER)
	{
		error_message(_error_data_corrupted, VAEL_HERE, "monster definition '%s' has #%d attacks (at most #%d).", name,
			definition->number_of_attacks, MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER);
		return false;
	}
	if (definition->visibility_type < 0 || definition->visibility_type >= NUMBER_OF_VISIBILITY_TYPES)
	{
		error_message(_error_data_corrupted, VAEL_HERE, "monster definition '%s' has visibility type #%d not in [#0,#%d).", name,
			definition->visibility_type, NUMBER_OF_VISIBILITY_TYPES);
		return false;
	}

	// Read after step 2, so a captain's own option bit is included. Without a game the options are
	// 0 and the type is NONE, and steps 4, 7 and 8 change nothing.
	const uint32_t options = game ? game->option_flags : 0;
	const int16_t type = game ? game->type : int16_t(NONE);

	// 4. Competitive network games: everyone respects visibility.
	if (type == _game_type_networked && !(options & _game_option_cooperative_flag) && definition->monster_class != _monster_class_harmless
		&& definition->monster_class != _monster_class_ambient_life)
	{
		// Cooperative games are exempt, and harmless and ambient-life monsters keep the flag in
		// any game.
		definition->flags &= ~_monster_does_not_respect_visibility_flag;
	}

	// 5. Carried artifacts.
	if (definition->flags & _monster_carries_multiple_artifacts_flag)
	{
		// The upper limit is applied first; a maximum of 0 or less then means the monster carries
		// no multiple artifacts, and the flag is dropped.
		definition->maximum_artifacts_carried = std::min<int16_t>(definition->maximum_artifacts_carried, MAXIMUM_ARTIFACTS_CARRIED);
		if (definition->maximum_artifacts_carried < 1) definition->flags &= ~_monster_carries_multiple_artifacts_flag;
	}

	// 6. Attack frequency.
	if (!definition->use_attack_frequency || definition->attack_frequency_lower_bound > 0 || definition->attack_frequency_delta > 0)
	{
		// The delta is raised to at least the lower bound: a bound of 30 with a delta of 10 gives
		// a delta of 30. This also happens when the frequency is not in use.
		definition->attack_frequency_delta = std::max(definition->attack_frequency_lower_bound, definition->attack_frequency_delta);
	}
	else
	{
		// Reached when the frequency is switched on but neither value is positive, which leaves
		// nothing to time attacks by.
		definition->use_attack_frequency = 0;
	}

	// 7, 8 and then 9, so that the option bits survive the behaviour bytes.
	adapt_to_movement_options(definition, options);
	take_behaviour_bytes(definition);

	// 10. The attacks in use.
	for (int16_t index = 0; index < definition->number_of_attacks; ++index)
	{
		monster_attack_definition &attack = definition->attacks[index];
		// The projectile tag is part of the attack bytes, so this relies on the swap in step 3.
		if (!load_reference(_definition_kind_projectile, attack.projectile_tag, _none_is_minus_one, &attack.projectile_type)) return false;
		for (const monster_attack_sequence &sequence : attack.sequences)
		{
			if (!verify_sequence_index(definition->collection_index, sequence.sequence_index)) return false;
			// The flag comes from the behaviour bytes, so this loop has to follow step 9. Without
			// it each attack sequence is given collision rectangles equalised with those of the
			// idle sequence.
			if (!(definition->hack_flags & _hack_resizable_selection_box_flag))
			{
				equalize_sequence_collision_rectangles(definition->collection_index, definition->sequence_indexes[_monster_sequence_idle],
					sequence.sequence_index);
			}
		}
	}

	// 11. Terrain impassability.
	definition->terrain_impassability_flags = build_terrain_impassability_flags(definition);

	// 12. Projectile groups and the ammunition projectile.
	const int16_t group = _definition_kind_projectile_group;
	// The chain stops at the first reference that fails, leaving the later indexes unset. That
	// does not reach the loaded record, because the caller then discards its working copy.
	if (!load_reference(group, definition->exploding_projectile_group_tag, _none_is_minus_one, &definition->exploding_projectile_group_type)
		|| !load_reference(group, definition->dying_projectile_group_tag, _none_is_minus_one, &definition->dying_projectile_group_type)
		|| !load_reference(group, definition->burning_death_projectile_group_tag, _none_is_minus_one,
			&definition->burning_death_projectile_group_type)
		|| !load_reference(group, definition->melee_impact_projectile_group_tag, _none_is_minus_one,
			&definition->melee_impact_projectile_group_type)
		|| !load_reference(group, definition->absorbed_impact_projectile_group_tag, _none_is_minus_one,
			&definition->absorbed_impact_projectile_group_type)
		|| !load_reference(group, definition->blocked_impact_projectile_group_tag, _none_is_minus_one,
			&definition->blocked_impact_projectile_group_type)
		|| !load_reference(group, definition->entrance_projectile_group_tag, _none_is_zero_or_minus_one,
			&definition->entrance_projectile_group_type)
		|| !load_reference(group, definition->exit_projectile_group_tag, _none_is_zero_or_minus_one, &definition->exit_projectile_group_type)
		|| !load_reference(group, definition->initial_artifacts_projectile_group_tag, _none_is_zero_or_minus_one,
			&definition->initial_artifacts_projectile_group_type)
		|| !load_reference(_definition_kind_projectile, definition->ammunition_projectile_tag, _none_is_minus_one,
			&definition->ammunition_projectile_type))
	{
		return false;
	}

	// 13. String lists, the local effect, the sounds.
	if (!load_string_list(definition->spelling_string_list_tag, _none_is_minus_one, &definition->spelling_string_list_index)
		|| !load_string_list(definition->names_string_list_tag, _none_is_minus_one, &definition->names_string_list_index)
		|| !load_string_list(definition->flavor_string_list_tag, _none_is_minus_one, &definition->flavor_string_list_index)
		|| !load_string_list(definition->special_ability_string_list_tag, _none_is_zero_or_minus_one,
			&definition->special_ability_string_list_index)
		|| !load_reference(_definition_kind_local_projectile_group, definition->local_projectile_group_tag, _none_is_zero_or_minus_one,
			&definition->local_projectile_group_type))
	{
		return false;
	}
	for (int16_t slot = 0; slot < MAXIMUM_MONSTER_SOUND_SLOTS; ++slot)
	{
		// An empty slot succeeds with NONE; one named sound that fails to load refuses the whole
		// monster, unless the sound kind is absent.
		if (!load_reference(_definition_kind_sound, definition->sound_tags[slot], _none_is_minus_one, &definition->sound_indexes[slot]))
		{
			return false;
		}
	}

	// 14. The sequence slots in use.
	for (int16_t slot = 0; slot < NUMBER_OF_MONSTER_SEQUENCES; ++slot)
	{
		// All slots are verified before the loop below hands any of them to the equalising call.
		if (!verify_sequence_index(definition->collection_index, definition->sequence_indexes[slot])) return false;
	}
	const bool resizable = (definition->hack_flags & _hack_resizable_selection_box_flag) != 0;
	for (int16_t slot = 1; slot < NUMBER_OF_MONSTER_SEQUENCES; ++slot)
	{
		const int16_t sequence = definition->sequence_indexes[slot];
		if (sequence == NONE) continue;
		// With a resizable selection box the taunt and the slots named by attacks keep their own
		// rectangles; the other filled slots are still matched to idle.
		if (resizable && (slot == _monster_sequence_taunting || attack_uses_sequence_as_slot(definition, slot))) continue;
		equalize_sequence_collision_rectangles(definition->collection_index, definition->sequence_indexes[_monster_sequence_idle], sequence);
	}
	return true;
}

bool postprocess_monster_definition(definition_globals *definitions, int16_t definition_index, int32_t, void *record)
{
	monster_definition definition = *static_cast<monster_definition *>(record);
	// The subgroup tag serves as the record's name in the error messages.
	if (!postprocess_monster(&definition, tag_to_string(get_definition_subgroup(definitions, definition_index)))) return false;
	*static_cast<monster_definition *>(record) = definition;
	return true;
}

// ---------------------------------------------------------------- unit

void unit_definition_dependencies(definition_globals *definitions, int16_t definition_index, definition_dependency_callback callback,
	void *user)
{
	const auto *definition = static_cast<const unit_definition *>(try_and_get_definition(definitions, definition_index));
	if (!definition) return;
	report(callback, user, make_tag("core"), definition->collection_reference_tag);
	report(callback, user, make_tag("mons"), definition->monster_tag);
}

bool postprocess_unit_definition(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *record)
{
	// Works on the record directly, without a copy: the fields are written only after the last
	// check has passed, so a refused unit is left as it was loaded.
	auto *definition = static_cast<unit_definition *>(record);
	// Asking for the monster here may load it, so a unit is postprocessed only once its monster is
	// usable.
	const int16_t monster_type = try_definition_tag_to_index(get_monster_definitions(), definition->monster_tag, true);
	const int16_t reference_index = get_collection_reference_index(definition->collection_reference_tag);
	if (monster_type == NONE || reference_index == NONE) return false;

	const tag monster_collection = get_monster_definition(monster_type)->collection_tag;
	const tag reference_collection = get_collection_reference(reference_index)->collection_tag;
	// A unit joins a monster to a set of colours, and both must name the same collection, or the
	// colours would belong to other sprites.
	if (monster_collection != reference_collection)
	{
		// Both texts are copied out first, so the message does not depend on tag_to_string giving
		// a separate buffer for each call. Eight bytes hold a four-character tag and its
		// terminator.
		char reference_text[8], monster_text[8];
		strlcpy(reference_text, tag_to_string(reference_collection), sizeof(reference_text));
		strlcpy(monster_text, tag_to_string(monster_collection), sizeof(monster_text));
		error_message(_error_data_mismatch, VAEL_HERE, "%s unit definition has mismatched collection reference (%s) and monster (%s).",
			tag_file_name_get(tag_index), reference_text, monster_text);
		return false;
	}
	definition->player_index = NONE;
	definition->monster_type = monster_type;
	definition->collection_reference_index = reference_index;
	// An ordinary unit is its own parent. custom_unit_definition puts the base unit's tag here
	// instead.
	definition->parent_unit_tag = get_definition_subgroup(definitions, definition_index);
	return true;
}

// ---------------------------------------------------------------- artifact

void artifact_definition_dependencies(definition_globals *definitions, int16_t definition_index,
	definition_dependency_callback callback, void *user)
{
	const auto *definition = static_cast<const artifact_definition *>(try_and_get_definition(definitions, definition_index));
	if (!definition) return;
	report(callback, user, make_tag("mons"), definition->monster_override_tag);
	report(callback, user, make_tag("mons"), definition->monster_restriction_tag);
}

bool postprocess_artifact(artifact_definition *definition)
{
	// 1. Sprites.
	definition->collection_index = get_collection_index(definition->collection_tag);
	if (definition->collection_index == NONE) return false;
	if (!verify_sequence_index(definition->collection_index, definition->sequence_indexes[0])) return false;

	// 2. Projectiles whose pick-up adds charges.
	if (game_play_version >= 1721 && (definition->flags & _artifact_projectile_pickup_adds_charges_flag))
	{
		// Before version 1721, or without the flag, this loop is skipped and projectile_types
		// stays as the record had it.
		for (int16_t index = 0; index < NUMBER_OF_ARTIFACT_PROJECTILES; ++index)
		{
			if (!load_reference(_definition_kind_projectile, definition->projectile_tags[index], _none_is_zero_or_minus_one,
					&definition->projectile_types[index]))
			{
				return false;
			}
		}
	}

	// 3. The monster the holder becomes: optional.
	if ((definition->flags & _artifact_overrides_owner_monster_flag) && definition->monster_override_tag != NONE_TAG)
	{
		definition->monster_override_type = try_definition_tag_to_index(get_monster_definitions(), definition->monster_override_tag, false);
		// An override monster that cannot be found does not refuse the artifact; the artifact just
		// no longer changes its holder.
		if (definition->monster_override_type == NONE) definition->flags &= ~_artifact_overrides_owner_monster_flag;
	}

	// 4. The restriction: optional.
	if (definition->monster_restriction_tag == NONE_TAG) definition->flags &= ~_artifact_restricted_by_collection_flag;
	if (game_play_version >= 1511 && (definition->flags & _artifact_restricted_by_collection_flag))
	{
		// The result is not checked, so the type can be NONE while the restriction flag stays set.
		definition->monster_restriction_type = try_definition_tag_to_index(get_monster_definitions(), definition->monster_restriction_tag, false);
	}

	// 5. Timed expiry.
	if (definition->expiry_timer <= 0) definition->flags &= ~_artifact_has_timed_expiry_flag;

	// 6. The override attack.
	swap_attacks(&definition->override_attack, 1);
	// Read after the swap above, since the projectile tag is itself among the swapped bytes.
	monster_attack_definition &attack = definition->override_attack;
	if (!load_reference(_definition_kind_projectile, attack.projectile_tag, _none_is_minus_one, &attack.projectile_type)) return false;

	// 7. The special ability's text.
	return load_string_list(definition->special_ability_string_list_tag, _none_is_zero_or_minus_one,
		&definition->special_ability_string_list_index);
}

bool postprocess_artifact_definition(definition_globals *, int16_t, int32_t, void *record)
{
	artifact_definition definition = *static_cast<artifact_definition *>(record);
	if (!postprocess_artifact(&definition)) return false;
	*static_cast<artifact_definition *>(record) = definition;
	return true;
}

// This table and the two below are registered by address in initialize_unit_definitions, so they
// have to last as long as the kinds do.
const definition_kind_procedures monster_procedures = {monster_definition_dependencies, postprocess_monster_definition, nullptr,
	nullptr, &default_monster_definition, monster_definition_byte_swap_codes, 0};
const definition_kind_procedures unit_procedures = {unit_definition_dependencies, postprocess_unit_definition, nullptr, nullptr,
	&default_unit_definition, unit_definition_byte_swap_codes, 0};
const definition_kind_procedures artifact_procedures = {artifact_definition_dependencies, postprocess_artifact_definition, nullptr,
	nullptr, &default_artifact_definition, artifact_definition_byte_swap_codes, 0};

} // namespace

// Null until initialize_unit_definitions has run; the radius and digest functions below treat that
// as an empty table.
definition_globals *monster_definition_table = nullptr;

namespace {

// For the map: the largest pathfinding radius of the loaded monster
// definitions, and the count of definitions it was taken over. Obstacle
// gathering asks for it every time, so the definitions are walked again only
// when more of them loaded since; map start and end forget it.
struct unit_definitions_globals_data
{
	// Zero for both fields is a valid cached answer: no definitions, largest radius 0.
	int16_t largest_radius_counted;
	int16_t largest_radius;
};

unit_definitions_globals_data unit_definitions_globals = {0, 0};

} // namespace

int16_t largest_monster_pathfinding_radius(void)
{
	const definition_globals *table = monster_definition_table;
	const int16_t count = table && table->count > 0 ? table->count : int16_t(0);
	// Any change of the count causes a new walk, a fall as well as a rise. A radius edited in a
	// loaded record is not noticed while the count stays the same.
	if (count != unit_definitions_globals.largest_radius_counted)
	{
		int16_t largest = 0;
		for (int16_t type = 0; type < count; ++type)
		{
			// An index with no loaded definition is skipped, and the result never falls below 0.
			if (const monster_definition *definition = get_monster_definition(type)) largest = std::max(largest, definition->pathfinding_radius);
		}
		unit_definitions_globals.largest_radius_counted = count;
		unit_definitions_globals.largest_radius = largest;
	}
	return unit_definitions_globals.largest_radius;
}

void forget_largest_monster_pathfinding_radius(void)
{
	// The count alone cannot tell two maps apart: if both load 12 monsters, the second would be
	// given the radius of the first.
	unit_definitions_globals = {0, 0};
}

void initialize_unit_definitions(void)
{
	// The procedures are set before the kinds are initialised, and the monster table pointer is
	// published last, when its kind is ready.
	definition_kind_set_procedures(_definition_kind_monster, &monster_procedures);
	definition_kind_set_procedures(_definition_kind_unit, &unit_procedures);
	definition_kind_set_procedures(_definition_kind_artifact, &artifact_procedures);
	initialize_definitions(get_monster_definitions());
	initialize_definitions(get_unit_definitions());
	initialize_definitions(get_artifact_definitions());
	monster_definition_table = get_monster_definitions();
}

// The kinds' records stay where they are for the run.
definition_globals *get_monster_definitions(void)
{
	static definition_globals *const kind = get_definition_kind(_definition_kind_monster);
	return kind;
}

definition_globals *get_unit_definitions(void)
{
	static definition_globals *const kind = get_definition_kind(_definition_kind_unit);
	return kind;
}

definition_globals *get_artifact_definitions(void)
{
	static definition_globals *const kind = get_definition_kind(_definition_kind_artifact);
	return kind;
}

namespace {

// A bad index (NONE above all, which the rules pass for "no artifact", "no
// unit definition") answers none quietly: the rules ask every tick, and the
// engine's range assertion would log each time. The rules ask so often that
// the record is found here directly (as try_and_get_definition finds it).
void *loaded_definition(definition_globals *definitions, int16_t index)
{
	if (!definitions || index < 0 || index >= definitions->count || !definitions->definitions) return nullptr;
	// A slot inside the range can still be empty, which its NONE_TAG shows.
	if (definitions->subgroup_tags[index] == NONE_TAG) return nullptr;
	// Records lie one after another, size bytes each: with a size of 64, index 3 starts at byte
	// 192.
	return definitions->definitions + size_t(index) * size_t(definitions->size);
}

} // namespace

unit_definition *get_unit_definition(int16_t unit_type)
{
	// The pointer leads to the loaded record itself, so writing through it changes the unit for
	// all users; custom_unit_definition relies on this.
	return static_cast<unit_definition *>(loaded_definition(get_unit_definitions(), unit_type));
}

int16_t get_unit_definition_count(void)
{
	const definition_globals *definitions = get_unit_definitions();
	// A missing table or a negative count gives 0, so the result can be used directly as a loop
	// bound.
	return definitions && definitions->count > 0 ? definitions->count : int16_t(0);
}

artifact_definition *get_artifact_definition(int16_t artifact_type)
{
	return static_cast<artifact_definition *>(loaded_definition(get_artifact_definitions(), artifact_type));
}

const monster_definition *get_default_monster_definition(void)
{
	return &default_monster_definition;
}

const monster_attack_definition *get_default_monster_attack_definition(void)
{
	return &default_monster_attack_definition;
}

const unit_definition *get_default_unit_definition(void)
{
	return &default_unit_definition;
}

const artifact_definition *get_default_artifact_definition(void)
{
	return &default_artifact_definition;
}

int32_t get_monster_definition_tag_header_user_data(void)
{
	return NONE;
}

int32_t get_unit_definition_tag_header_user_data(void)
{
	return NONE;
}

int32_t get_artifact_definition_tag_header_user_data(void)
{
	return NONE;
}

// Makes a new unit that shares the base's monster but has its own collection reference with the
// player's colours. Returns its index, or NONE when the base does not load or no definition can be
// added.
int16_t custom_unit_definition(tag base_unit_tag, const rgb_color *primary_color, const rgb_color *secondary_color)
{
	definition_globals *definitions = get_unit_definitions();
	const int16_t base_index = try_definition_tag_to_index(definitions, base_unit_tag, true);
	if (base_index == NONE) return NONE;
	// Copied by value because new_definition adds to the same table, so the source must not depend
	// on that table's storage staying in place.
	const unit_definition base = *get_unit_definition(base_index);
	const int16_t index = new_definition(definitions, 0, &base);
	if (index == NONE) return NONE;
	// Without the flag a later postprocess would look up the collection reference by its tag again
	// and overwrite both the player's colours and the parent tag set below.
	definitions->flags[index] |= _definition_postprocessed_flag; // a copy of a postprocessed record

	// The player's table tints like the base's own tables: with the map's
	// tint when the base reference takes it.
	const collection_reference *reference = get_collection_reference(base.collection_reference_index);
	const bool use_global_tint = reference && (reference->tint_color.flags & _color_use_global_tint_flag);
	const int16_t custom_reference = custom_collection_reference(base.collection_reference_tag, primary_color, secondary_color, use_global_tint);
	// Looked up by index after the additions are done, not kept from an earlier pointer.
	unit_definition *definition = get_unit_definition(index);
	// If no custom reference could be made the unit keeps the one copied from the base, and so
	// appears in the base's colours.
	if (custom_reference != NONE) definition->collection_reference_index = custom_reference;
	definition->parent_unit_tag = base_unit_tag;
	return index;
}

int16_t get_monster_definition_sound_slot(const monster_definition *definition, int16_t sound_kind)
{
	for (int16_t slot = 0; slot < MAXIMUM_MONSTER_SOUND_SLOTS; ++slot)
	{
		// The first matching slot wins when a kind is listed twice. The definition must not be
		// null.
		if (definition->sound_types[slot] == sound_kind) return slot;
	}
	return NONE;
}

void unit_definitions_add_to_digest(world_digest *digest)
{
	// Of the loaded records only the name counter changes as units are made.
	const definition_globals *table = monster_definition_table;
	const int16_t count = table && table->count != NONE ? table->count : int16_t(0);
	// The count goes in first, so tables of different length differ from the first value on.
	world_digest_add16(digest, uint16_t(count));
	for (int16_t index = 0; index < count; ++index)
	{
		const monster_definition *definition = get_monster_definition(index);
		// An index without a loaded definition still adds NONE, so each index contributes one
		// value and the later ones keep their place.
		world_digest_add16(digest, uint16_t(definition ? definition->next_name_string_index : int16_t(NONE)));
	}
}
