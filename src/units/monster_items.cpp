// monster_items: picking up, giving, applying the item in hand, charges,
// effect modifiers and relevant experience.
#include "monster_items.h"

#include <algorithm>

#include "definitions.h"
#include "game.h"
#include "mesh.h"
#include "monster_internal.h"
#include "monster_services.h"
#include "monster_update.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "players.h"
#include "projectiles.h"
#include "unit_definitions.h"

#include "lockstep.h"

namespace {

enum
{
	// Used as the cap when an artifact's maximum is NONE. It is the largest int16_t, and a charge
	// is added only while the count is below the cap, so adding one cannot overflow.
	UNLIMITED_CHARGES = 32767,
	TIMED_EXPIRY_TICKS_PER_SECOND = 30,
	AMMUNITION_COLOR_PERMUTATION_EXCLUDED = 1,
	SKITTISH_EXPERIENCE_CAP_BYTE = 9,
	CAPTAIN_SCAN_EXTRA = 511,
	CAPTAIN_RADIUS_SHIFT = 18 // (cells x 512)^2 = cells^2 x 2^18
};

tag monster_definition_tag(int16_t monster_type)
{
	return get_definition_subgroup(get_monster_definitions(), monster_type);
}

// artifact_index is a stored copy and may still name the last artifact once the hand is empty, so
// carrying_object_index is tested first. The caller must pass a non-null unit.
const artifact_definition *artifact_in_hand(const monster_data *monster)
{
	return monster->carrying_object_index != NONE ? get_artifact_definition(monster->artifact_index) : nullptr;
}

// Draws a starting count from the lower bound upward. With a lower bound of 3, a delta of 4 and a
// draw of 40000, 160000 >> 16 is 2, giving 5 charges.
int16_t draw_charges(const artifact_definition *artifact)
{
	int32_t charges = artifact->initial_charges_lower_bound;
	// A delta of zero makes no draw at all. Drawing anyway would shift the random sequence for
	// everything that draws later.
	if (artifact->initial_charges_delta > 0) charges += (int32_t(artifact->initial_charges_delta) * vael_random()) >> 16;
	return int16_t(charges);
}

int32_t charges_cap(const artifact_definition *artifact)
{
	return artifact->maximum_charges == NONE ? int32_t(UNLIMITED_CHARGES) : int32_t(artifact->maximum_charges);
}

// Whether the artifact's overrides are allowed for the unit's own definition.
bool restriction_matches_original(const artifact_definition *artifact, const monster_data *monster)
{
	// An artifact passes at once if it names no unit or does not ask for its overrides to be
	// restricted. The tests below use orig_type because type may already be an override.
	if (artifact->monster_restriction_tag == NONE_TAG || !(artifact->flags & _artifact_restrict_overrides_flag)) return true;
	if (artifact->monster_restriction_tag == monster_definition_tag(monster->orig_type)) return true;
	// The second chance is by family: a different definition still matches if it shares the
	// collection tag of the restricting one.
	if (artifact->flags & _artifact_restricted_by_collection_flag)
	{
		const monster_definition *original = get_monster_definition(monster->orig_type);
		const monster_definition *restriction = get_monster_definition(artifact->monster_restriction_type);
		return original && restriction && original->collection_tag == restriction->collection_tag;
	}
	return false;
}

// Steps 1-4 of picking up, for one projectile type.
uint16_t could_pick_up_type(const monster_data *monster, const monster_definition *definition, const object_data *object, int16_t type)
{
	if (type == NONE) return 0;
	// 1. Its own ammunition.
	if (definition->ammunition_projectile_type == type && object->color_table_permutation != AMMUNITION_COLOR_PERMUTATION_EXCLUDED
		&& monster->ammunition_count < definition->maximum_ammunition_count)
	{
		return _monster_could_pick_up_object_flag | _monster_could_pick_up_ammunition_flag;
	}
	// 2. A charge for the artifact in hand.
	if (version() >= 1721)
	{
		// A matching projectile becomes a charge only if it is the artifact's first projectile
		// type and the item in hand has a drawn count below its cap. With a cap of 5, a count of 4
		// takes one more and a count of 5 does not; NONE means not drawn yet.
		const artifact_definition *artifact = artifact_in_hand(monster);
		const object_data *item = get_object_data(monster->carrying_object_index);
		if (artifact && item && (artifact->flags & _artifact_projectile_pickup_adds_charges_flag) && artifact->projectile_types[0] == type
			&& item->state != NONE && item->state < charges_cap(artifact))
		{
			return _monster_could_pick_up_object_flag | _monster_could_pick_up_artifact_charge_flag;
		}
	}
	// 3. Room in the hand or the held list.
	uint16_t flags = 0;
	const artifact_definition *held_artifact = artifact_in_hand(monster);
	// A unit without the multiple-artifacts flag needs an empty hand from here on. Ammunition and
	// charges returned above, so it can take those with its hand full.
	if (!(definition->flags & _monster_carries_multiple_artifacts_flag))
	{
		if (monster->carrying_object_index != NONE) return 0;
	}
	else
	{
		// Before 1511 a full held list refuses an item only while something is in hand. With an
		// empty hand the item may still be taken, but without the additional flag, so it is not
		// appended to the list.
		const bool counts = version() >= 1511 || monster->carrying_object_index != NONE;
		if (counts && monster->held_object_count >= monster->maximum_artifacts_carried) return 0;
		// The new item would replace the one in hand, so an artifact that cannot be put away
		// blocks the pick-up even when the list has room.
		if (held_artifact && (held_artifact->flags & _artifact_cannot_be_holstered_flag)) return 0;
		if (monster->held_object_count < monster->maximum_artifacts_carried) flags |= _monster_could_pick_up_additional_flag;
	}
	// 4. Its kind of item.
	const projectile_definition *projectile = get_projectile_definition(type);
	const artifact_definition *artifact = projectile_artifact(type);
	// The artifact tests below can only turn this on. A unit whose desired volume matches
	// therefore takes the item even if the artifact is restricted to another definition.
	bool takes = projectile && projectile->volume == definition->desired_projectile_volume;
	if (artifact)
	{
		if (artifact->monster_restriction_tag == NONE_TAG) takes = true;
		if (artifact->monster_restriction_tag == monster_definition_tag(monster->orig_type)) takes = true;
		if (version() >= 1511 && (artifact->flags & _artifact_restricted_by_collection_flag))
		{
			const monster_definition *original = get_monster_definition(monster->orig_type);
			const monster_definition *restriction = get_monster_definition(artifact->monster_restriction_type);
			if (original && restriction && original->collection_tag == restriction->collection_tag) takes = true;
		}
	}
	// The additional flag can be set without this one. The result counts as a pick-up only when
	// the object flag is present, which is what the caller tests.
	if (takes) flags |= _monster_could_pick_up_object_flag;
	return flags;
}

// Both indexes are reset after the call, so a later switch does not turn off a group this unit no
// longer owns.
void turn_off_local_effects(monster_data *monster)
{
	services()->turn_off_local_projectile_group(monster->local_projectile_group_index);
	monster->local_projectile_group_index = NONE;
	services()->turn_off_local_projectile_group(monster->current_local_projectile_group_index);
	monster->current_local_projectile_group_index = NONE;
}

} // namespace

// ---------------------------------------------------------------- picking up and giving

uint16_t monster_could_pick_up_object(int16_t monster_index, int16_t object_index, int16_t object_identifier)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	const object_data *object = get_object_data(object_index);
	// The identifier must match the one the caller remembered, so an index that now names a
	// different object is refused. The invisible test also refuses items already held, since
	// give_object_to_monster hides what it hands over.
	if (!definition || !object || object->identifier != object_identifier || (object->flags & _object_is_invisible_flag)) return 0;
	if (object->owner == _object_is_flag) return _monster_could_pick_up_object_flag | _monster_could_pick_up_flag_flag;
	if (object->owner != _object_is_projectile && object->owner != _object_is_dormant_projectile) return 0;
	const int16_t type = item_projectile_type(object_index);
	if (type == NONE) return 0;
	uint16_t flags = could_pick_up_type(monster, definition, object, type);
	// The item's own type is tried first. Only if that is refused is the promoted type tested by
	// the same rules, and the extra flag tells give_object_to_monster to convert the item.
	if (!(flags & _monster_could_pick_up_object_flag))
	{
		const projectile_definition *projectile = get_projectile_definition(type);
		if (projectile && projectile->promoted_projectile_type != NONE)
		{
			flags = could_pick_up_type(monster, definition, object, projectile->promoted_projectile_type);
			if (flags & _monster_could_pick_up_object_flag) flags |= _monster_could_pick_up_by_promoting_flag;
		}
	}
	return (flags & _monster_could_pick_up_object_flag) ? flags : 0;
}

// Hands an object over by the rules of monster_could_pick_up_object and returns its flags, or 0
// when nothing was given. Ammunition and charges are used up; anything else goes in the hand and,
// if the additional flag is set, in the held list.
uint16_t give_object_to_monster(int16_t monster_index, int16_t object_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	object_data *object = get_object_data(object_index);
	if (!monster || !object) return 0;
	const uint16_t flags = monster_could_pick_up_object(monster_index, object_index, object->identifier);
	if (!flags) return 0;

	// A live projectile's owner_index names its projectile record, while the code below reads it
	// as a definition index. The projectile has to be put to sleep before that, and the object is
	// then looked up again in case it is gone.
	if (object->owner == _object_is_projectile) sleep_projectile(object->owner_index);
	object = get_object_data(object_index);
	if (!object) return 0;
	if (flags & _monster_could_pick_up_by_promoting_flag)
	{
		const projectile_definition *projectile = get_projectile_definition(object->owner_index);
		// Promotion rewrites the definition index before the artifact is looked up below, so the
		// unit receives the promoted item's artifact and charges.
		if (projectile && projectile->promoted_projectile_type != NONE) object->owner_index = projectile->promoted_projectile_type;
	}

	// Only the counter survives here: the object is deleted, and neither the hand nor the held
	// list changes.
	if (flags & (_monster_could_pick_up_ammunition_flag | _monster_could_pick_up_artifact_charge_flag))
	{
		if (flags & _monster_could_pick_up_ammunition_flag) monster->ammunition_count = int8_t(monster->ammunition_count + 1);
		else if (object_data *item = get_object_data(monster->carrying_object_index)) item->state = int16_t(item->state + 1);
		delete_object(object_index);
		monster->display_dirty_flags |= _monster_ammunition_dirty_flag;
		return flags;
	}

	// For a unit that carries several, the item in hand is also an entry in the held list.
	// Emptying the hand later therefore does not lose it.
	if ((flags & _monster_could_pick_up_additional_flag) && monster->held_object_count < MAXIMUM_HELD_OBJECTS_PER_MONSTER)
	{
		monster->held_object_indexes[monster->held_object_count++] = object_index;
	}
	monster->carrying_object_index = object_index;
	monster->display_dirty_flags |= _monster_items_dirty_flag;
	const projectile_definition *projectile = get_projectile_definition(object->owner_index);
	// switch_monster_artifact derives the same index, but it is not called before 1301, so it has
	// to be set here as well.
	monster->artifact_index = projectile ? projectile->artifact_index : int16_t(NONE);
	if (const artifact_definition *artifact = get_artifact_definition(monster->artifact_index))
	{
		// Charges are drawn only for an item that has none recorded, so one that was used and
		// picked up again keeps its remaining count. As the state is set here,
		// switch_monster_artifact does not draw a second time.
		if (object->state == NONE)
		{
			object->state = draw_charges(artifact);
			if (artifact->flags & _artifact_overrides_monster_yaw_flag)
			{
				if (object_data *body = object_of(monster)) body->location.yaw = object->location.yaw;
			}
		}
	}
	if (version() >= 1301) switch_monster_artifact(monster_index);
	if (version() >= 1701 && monster->action_permutation == ARTIFACT_ATTACK_PERMUTATION) monster->action_permutation = NONE;
	// A held item stays in existence but leaves view and selection. The invisible flag is also
	// what stops another unit from picking it up.
	object->flags |= _object_is_invisible_flag;
	object->flags &= ~_object_is_selected_flag;
	return flags;
}

// Creates the items a projectile group describes at the unit's own position and gives them one by
// one. Each part has its own drawn count.
void give_artifacts_from_projectile_group(int16_t monster_index, int16_t projectile_group_type)
{
	const projectile_group_definition *group = get_projectile_group_definition(projectile_group_type);
	if (!group) return;
	for (int16_t part_index = 0; part_index < group->number_of_parts && part_index < MAXIMUM_PARTS_PER_PROJECTILE_GROUP; ++part_index)
	{
		const projectile_group_part_definition &part = group->parts[part_index];
		int32_t count = part.count_lower_bound;
		if (part.count_delta > 0) count += (int32_t(part.count_delta) * vael_random()) >> 16;
		for (int32_t item = 0; item < count; ++item)
		{
			if (part.projectile_type == NONE) continue;
			int16_t type = part.projectile_type;
			// One draw is made per item against the part's fraction. With a fraction of 16384, a
			// draw of 20000 selects the fail type, and a fail type of NONE yields no item.
			if (vael_random() > part.appearing_fraction) type = part.fail_projectile_type;
			if (type == NONE) continue;
			// The unit is looked up afresh for each item, and the whole routine ends if its object
			// no longer exists.
			const monster_data *monster = try_get_monster_data(monster_index);
			const object_data *body = object_of(monster);
			if (!body) return;
			new_projectile_data data = {};
			data.type = type;
			data.location = body->location;
			data.location.velocity = {0, 0, 0};
			data.damage_scale = SHORT_FIXED_ONE;
			data.owner_monster_index = NONE;
			data.owner_projectile_index = NONE;
			data.owner_object_index = NONE;
			data.target_monster_index = NONE;
			const int16_t projectile_index = new_projectile(&data);
			const projectile_data *projectile = get_projectile_data(projectile_index);
			if (!projectile) continue;
			const int16_t object_index = projectile->object_index;
			// A refused item must not be left lying in the world. It is removed through its
			// projectile while that record exists, otherwise the object is deleted directly.
			if (!give_object_to_monster(monster_index, object_index))
			{
				if (get_projectile_data(projectile_index)) remove_projectile(projectile_index);
				else delete_object(object_index);
			}
		}
		// After each part a unit that carries several puts the item in hand away, unless it cannot
		// be holstered. The item stays in the held list, and the switch with an empty hand undoes
		// any override it brought.
		monster_data *monster = try_get_monster_data(monster_index);
		const monster_definition *definition = definition_of(monster);
		if (monster && definition && (definition->flags & _monster_carries_multiple_artifacts_flag) && monster->held_object_count > 0)
		{
			const artifact_definition *artifact = projectile_artifact(item_projectile_type(monster->carrying_object_index));
			if (artifact && !(artifact->flags & _artifact_cannot_be_holstered_flag))
			{
				monster->carrying_object_index = NONE;
				switch_monster_artifact(monster_index);
			}
		}
	}
}

// ---------------------------------------------------------------- the item in hand

void switch_monster_artifact(int16_t monster_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	object_data *body = object_of(monster);
	if (!monster || !body) return;
	monster->display_dirty_flags |= _monster_items_dirty_flag;
	const int16_t old_type = monster->type;
	// The type always starts again from orig_type, and an override is applied on top if the item
	// in hand allows it. Putting an item away thus restores the unit without a separate undo step.
	monster->type = monster->orig_type;
	monster->carried_artifact_flags = 0;

	bool overrides_monster = false;
	object_data *item = get_object_data(monster->carrying_object_index);
	if (item && item->owner == _object_is_dormant_projectile)
	{
		const projectile_definition *projectile = get_projectile_definition(item->owner_index);
		monster->artifact_index = projectile ? projectile->artifact_index : int16_t(NONE);
		if (const artifact_definition *artifact = get_artifact_definition(monster->artifact_index))
		{
			if (item->state == NONE) item->state = draw_charges(artifact);
			// Only an expiry that is not running is filled in from the definition, so an item put
			// away and drawn again keeps the time it had left.
			if (item->expiry <= 0) item->expiry = artifact->expiry_timer;
			monster->carried_artifact_flags = int32_t(artifact->flags);
			// This records that the artifact is of the overriding kind, even if the restriction
			// then leaves the type unchanged. The refresh rule before 1710 depends on it.
			overrides_monster = (artifact->flags & _artifact_overrides_owner_monster_flag) != 0;
			if (overrides_monster && restriction_matches_original(artifact, monster) && get_monster_definition(artifact->monster_override_type))
			{
				monster->type = artifact->monster_override_type;
				// The item's expiry is in seconds and the unit's timer in ticks: an expiry of 20
				// becomes 600 ticks.
				if (artifact->flags & _artifact_has_timed_expiry_flag) monster->artifact_timer = uint32_t(item->expiry * TIMED_EXPIRY_TICKS_PER_SECOND);
			}
		}
	}
	else if (!item)
	{
		monster->artifact_index = NONE;
	}

	const bool type_changed = monster->type != old_type;
	const monster_definition *definition = definition_of(monster);
	if (type_changed && definition)
	{
		// The new definition supplies the speed before calculate_monster_speed runs below, because
		// that routine only lowers it for held items.
		monster->base_movement_speed = definition->base_movement_speed;
		// Mana is cut down to the new maximum but never raised: 200 under a maximum of 150 becomes
		// 150, while 100 stays 100.
		monster->mana = short_fixed(std::min<int32_t>(monster->mana, definition->maximum_mana));
		// Both floating flags are cleared first so that nothing carries over from the previous
		// type. From 1711 a definition that walks on water gets the media flag alone.
		body->flags &= ~(_object_floats_on_land_flag | _object_floats_on_media_flag);
		if (definition->flags & _monster_floats_flag) body->flags |= _object_floats_on_land_flag | _object_floats_on_media_flag;
		if (version() >= 1711 && (definition->hack_flags & _hack_walks_on_water_flag)) body->flags |= _object_floats_on_media_flag;
		// The old groups must go before the new one is stored, since its index overwrites the old
		// one and nothing here could then turn that group off.
		turn_off_local_effects(monster);
		if (definition->local_projectile_group_type != NONE)
		{
			const int16_t group = services()->new_local_projectile_group(definition->local_projectile_group_type, &body->location.position,
				monster->object_index, body->location.yaw, NONE, NONE);
			monster->current_local_projectile_group_index = group;
			if (version() >= 1511 && group != NONE) services()->set_local_projectile_group_monster(group, monster_index);
		}
		if (version() >= 1601 && (definition->flags & _monster_is_inanimate_object_flag))
		{
			services()->remove_monster_index_from_current_selections(monster_index, 0);
		}
	}
	calculate_monster_speed(monster_index);

	// The current action is set again so that it follows the new definition. From 1710 this needs
	// a real change of type; before that, an overriding artifact in hand was enough. From 1511 a
	// healed, held, stoned or paralyzed unit is left as it is.
	const bool refreshes = version() >= 1710 ? type_changed : overrides_monster;
	const bool incapacitated = monster->action == _monster_action_being_healed || monster->action == _monster_action_being_held
		|| monster->action == _monster_action_stoned || monster->action == _monster_action_paralyzed;
	if (refreshes && !(version() >= 1511 && incapacitated)) set_monster_action(monster_index, monster->action, 0);
}

// Concerns only units that carry several artifacts and hold at least one. Any other unit gets
// false, even with an artifact in hand that cannot be holstered.
bool monster_cannot_holster_carried_item(int16_t monster_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	if (!definition || !(definition->flags & _monster_carries_multiple_artifacts_flag) || monster->held_object_count < 1) return false;
	const artifact_definition *in_hand = artifact_in_hand(monster);
	return in_hand && (in_hand->flags & _artifact_cannot_be_holstered_flag);
}

// Lowers the base speed to that of the slowest burden among the held items. With a base of 40 and
// two burdens of 30 and 25, the result is 25.
void calculate_monster_speed(int16_t monster_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	if (!monster) return;
	const artifact_definition *in_hand = artifact_in_hand(monster);
	// With an artifact in hand that cannot be put away, the held list is not consulted and the
	// speed stays as it was set.
	if (in_hand && (in_hand->flags & _artifact_cannot_be_holstered_flag)) return;
	for (int16_t slot = 0; slot < monster->held_object_count && slot < MAXIMUM_HELD_OBJECTS_PER_MONSTER; ++slot)
	{
		const artifact_definition *artifact = projectile_artifact(item_projectile_type(monster->held_object_indexes[slot]));
		if (!artifact) continue;
		const uint32_t slow = _artifact_always_slow_when_held_flag | _artifact_overrides_owner_monster_flag;
		const monster_definition *override_definition = get_monster_definition(artifact->monster_override_type);
		// An item slows its holder only when it has both flags and its override definition exists;
		// either flag alone has no effect.
		if ((artifact->flags & slow) == slow && override_definition)
		{
			monster->base_movement_speed = std::min(monster->base_movement_speed, override_definition->base_movement_speed);
		}
	}
}

int16_t get_monster_artifact_charges(int16_t monster_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	if (!monster || !artifact_in_hand(monster)) return 0;
	const object_data *item = get_object_data(monster->carrying_object_index);
	return item ? item->state : int16_t(0);
}

// An artifact that gains charges from pick-ups reports its cap, which is 32767 when no maximum is
// set. Any other reports the top of its starting range, so a lower bound of 3 and a delta of 4
// give 7.
int16_t get_monster_artifact_charges_max(int16_t monster_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	const artifact_definition *artifact = monster ? artifact_in_hand(monster) : nullptr;
	if (!artifact) return 0;
	if (artifact->flags & _artifact_projectile_pickup_adds_charges_flag) return int16_t(charges_cap(artifact));
	return int16_t(artifact->initial_charges_lower_bound + artifact->initial_charges_delta);
}

void get_monster_effect_modifiers(int16_t monster_index, int16_t modifiers[EFFECT_MODIFIER_COUNT])
{
	const monster_data *monster = try_get_monster_data(monster_index);
	const object_data *body = object_of(monster);
	const object_definition *object_definition = get_object_definition(body ? body->type : int16_t(NONE));
	// The values of the unit's own object are the starting point, and they stand whenever one of
	// the early returns below is taken.
	for (int16_t index = 0; index < EFFECT_MODIFIER_COUNT; ++index) modifiers[index] = object_definition->effect_modifiers[index];
	const artifact_definition *artifact = monster ? artifact_in_hand(monster) : nullptr;
	if (!artifact) return;
	// An artifact that turns the unit into another definition adds no bonus here. If the
	// restriction denies this unit the override, the bonus modifiers can still apply.
	const bool overrides = (artifact->flags & _artifact_overrides_owner_monster_flag) && restriction_matches_original(artifact, monster);
	if (overrides) return;
	if (version() >= 1601 && (artifact->flags & _artifact_does_not_override_monster_effect_modifiers_flag)) return;
	// The bonus values replace the object's modifiers instead of being added, so a zero in the
	// artifact's table also overwrites.
	for (int16_t index = 0; index < EFFECT_MODIFIER_COUNT; ++index) modifiers[index] = artifact->bonus_effect_modifiers[index];
}

// ---------------------------------------------------------------- experience

int16_t get_relevant_experience(int16_t monster_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	const object_data *body = object_of(monster);
	if (!definition || !body) return 0;
	int32_t experience = monster->experience;
	if (definition->flags & _monster_experience_proportional_to_damage_flag)
	{
		// Lost vitality counts in whole points of 256. A unit at 2560 of 5120 has lost 10 points,
		// which is worth 10 experience, or 5 under the qdx option.
		int32_t taken = (body->maximum_vitality - body->vitality) / 256;
		if (game_option(_game_option_uses_qdx_flag)) taken /= 2;
		experience += taken;
	}
	if (game_option(_game_option_has_captains_flag) && (definition->flags & _monster_boosted_by_captain_flag))
	{
		const int32_t x = body->location.position.x, y = body->location.position.y;
		// Rounds toward negative infinity. With 512 units to a cell, -1 falls in cell -1, where
		// plain division would put it in cell 0.
		const auto cell_of = [](int32_t coordinate) { return coordinate >= 0 ? coordinate / WORLD_ONE : -((-coordinate + WORLD_ONE - 1) / WORLD_ONE); };
		const int32_t x0 = std::max<int32_t>(0, cell_of(x - CAPTAIN_EXPERIENCE_SCAN_DISTANCE));
		const int32_t y0 = std::max<int32_t>(0, cell_of(y - CAPTAIN_EXPERIENCE_SCAN_DISTANCE));
		// The upper bounds are exclusive, so the extra 511 rounds up and keeps a cell the scan
		// reaches only in part. Clamping to the mesh keeps the loops on valid cells.
		const int32_t x1 = std::min<int32_t>(get_mesh_width(), cell_of(x + CAPTAIN_EXPERIENCE_SCAN_DISTANCE + CAPTAIN_SCAN_EXTRA));
		const int32_t y1 = std::min<int32_t>(get_mesh_height_in_cells(), cell_of(y + CAPTAIN_EXPERIENCE_SCAN_DISTANCE + CAPTAIN_SCAN_EXTRA));
		int32_t best = 0, worst = 0;
		for (int32_t cy = y0; cy < y1; ++cy)
		{
			for (int32_t cx = x0; cx < x1; ++cx)
			{
				const mesh_cell *cell = get_mesh_cell(cx, cy);
				for (int16_t index = cell ? cell->first_object_index : int16_t(NONE); index != NONE;)
				{
					const object_data *other = get_object_data(index);
					if (!other) break;
					// The next index is read before any test, so each continue below moves on
					// along the cell's list instead of repeating the same object.
					index = other->next_object_index;
					if (other->owner != _object_is_monster || other->owner_index == monster_index) continue;
					const monster_data *captain = try_get_monster_data(other->owner_index);
					const monster_definition *captain_definition = definition_of(captain);
					if (!captain_definition || !(captain_definition->flags & _monster_is_captain_flag)) continue;
					// Captains that could improve neither value are dropped before the distance
					// and alliance tests.
					if (!(captain_definition->experience_kill_bonus > best || captain_definition->enemy_experience_kill_bonus < worst)) continue;
					const int64_t dx = other->location.position.x - x, dy = other->location.position.y - y;
					const int64_t radius = captain_definition->experience_bonus_radius;
					// Squared distances are compared in 64 bits, as the squares can exceed 32. A
					// radius of 4 cells gives 16 << 18 = 4194304, which is 2048 squared: a captain
					// 2047 units away counts, one at 2048 does not.
					if (dx * dx + dy * dy >= (radius * radius) << CAPTAIN_RADIUS_SHIFT) continue;
					const bool allied = monsters_are_allied(monster, captain);
					if (captain_definition->experience_kill_bonus != 0 && allied) best = captain_definition->experience_kill_bonus;
					else if (captain_definition->enemy_experience_kill_bonus != 0 && !allied) worst = captain_definition->enemy_experience_kill_bonus;
				}
			}
		}
		// Captains do not add up: one allied value and one enemy value are applied. An allied 3
		// and an enemy -2 change the experience by 1.
		experience += best + worst;
	}
	// For a skittish unit one byte of the terrain cost table serves as its experience cap. Zero
	// there means no cap of its own, and the general maximum applies.
	const int32_t cap = (definition->flags & _monster_is_skittish_flag) && definition->terrain_costs[SKITTISH_EXPERIENCE_CAP_BYTE] != 0
		? int32_t(definition->terrain_costs[SKITTISH_EXPERIENCE_CAP_BYTE])
		: int32_t(MAXIMUM_RELEVANT_EXPERIENCE);
	return int16_t(std::min(experience, cap));
}
