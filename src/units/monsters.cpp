// monsters: the unit table and the unit life cycle.
#include "monsters.h"

#include <algorithm>
#include <cstring>

#include "collection_references.h"
#include "collections.h"
#include "damage.h"
#include "data_arrays.h"
#include "definitions.h"
#include "errors.h"
#include "formations.h"
#include "game.h"
#include "local_visibility.h"
#include "markers.h"
#include "mesh.h"
#include "monster_internal.h"
#include "monster_movement.h"
#include "monster_services.h"
#include "monster_targeting.h"
#include "monster_update.h"
#include "new_game.h"
#include "objects.h"
#include "path_finding.h"
#include "players.h"
#include "services_map_actions.h"
#include "services_shell.h"
#include "services_sound.h"
#include "string_lists.h"
#include "unit_definitions.h"
#include "veterans.h"
#include "world_digest.h"

#include "lockstep.h"

namespace {

// The position in this table is the internal group's number:
// initialize_internal_projectile_groups_for_new_map resolves entry i into
// internal_projectile_group_types[i], and code such as make_monster_visible reads the slot by its
// constant. Inserting a tag in the middle shifts the later slots, so the order must match those
// constants.
constexpr tag internal_projectile_group_tags[NUMBER_OF_INTERNAL_PROJECTILE_GROUPS] = {make_tag("inhs"), make_tag("inhe"),
	make_tag("inps"), make_tag("inpe"), make_tag("inpd"), make_tag("inss"), make_tag("inse"), make_tag("insi"), make_tag("insd"),
	make_tag("inti"), make_tag("into"), make_tag("inte"), make_tag("inte"), make_tag("in01")};

enum
{
	// monster_change_identifier hands out identifiers from here up to -1, which is the negative
	// half of the int16_t range.
	FIRST_MONSTER_IDENTIFIER = -32768, // 0x8000
	RAISED_FLYING_HEIGHT = 2048,
	RAISED_FLYING_HEIGHT_1500 = 1536,
	// A flying unit whose marker already stands more than this above the ground keeps its height.
	// One at or below it is raised when the unit is created.
	FLYING_HEIGHT_MARGIN = 512,
	DETONATION_VELOCITY = 40,
	AMMUNITION_POSITION_LOWER_BOUND = 128,
	AMMUNITION_POSITION_DELTA = 128,
	FADE_TICKS = 30,
	TAIN_FADE_TICKS = 60,
	FADE_IN_DELAY_RANGE = 60,
	// Keeps a 16-bit draw in 0 to 32767, so the result is never negative. A negative
	// next_name_string_index stands for "not drawn yet" in init_monster.
	NAME_INDEX_MASK = 0x7fff,
	// Keeps the name number in 0 to 127, the non-negative range of the int8_t field it is stored
	// in.
	NAME_LOW_BITS_MASK = 0x7f
};

// For the run: the array's block, the died procedures (registered at
// start-up). For the map: the units and the internal projectile groups.
struct monsters_globals_data
{
	datum_globals monsters;
	monster_died_proc died_procs[MAXIMUM_NUMBER_OF_MONSTER_DIED_PROCS];
	// Slots below this count are filled and are called in the order of registration.
	int16_t died_proc_count;
	// Definition indexes of the current map, NONE where a tag names nothing. They are resolved
	// again for a new map and set back to NONE when the old one is disposed of.
	int16_t internal_projectile_group_types[NUMBER_OF_INTERNAL_PROJECTILE_GROUPS];
};

// The null data pointer is what initialize_monsters tests to see whether it has run. The group
// types begin as zeros here, which would name definition 0, so initialize_monsters overwrites them
// with NONE.
monsters_globals_data monsters_globals = {
	{"monster", MAXIMUM_MONSTERS_PER_MAP, sizeof(monster_data), 0, 0, NONE, 0, 0, nullptr, nullptr},
	{},
	0,
	{},
};

} // namespace

// Points into the state above, so code outside can work on the same array while the block itself
// stays private to this file.
datum_globals *const monster_data_array = &monsters_globals.monsters;

namespace {

// Null for a null unit and for one without a marker, such as a unit made by
// new_monster_at_location, whose marker_index stays NONE. Callers must test the result.
marker_data *marker_of(const monster_data *monster)
{
	return monster && monster->marker_index != NONE ? get_marker_by_index(int16_t(monster->marker_index)) : nullptr;
}

// Takes the result of marker_of directly: a null marker gives a null entry, so the two calls can
// be chained.
marker_palette_entry *palette_entry_of(const marker_data *marker)
{
	return marker ? get_marker_palette_entry(_marker_monster, marker->palette_index) : nullptr;
}

// The definition of a unit's looks and voice: the one it was created with
// when an artifact has put it into a definition of another collection.
const monster_definition *presentation_definition(const monster_data *monster)
{
	const monster_definition *current = definition_of(monster);
	const monster_definition *original = monster ? get_monster_definition(monster->orig_type) : nullptr;
	// Only a difference of collection brings back the original definition. A unit whose type
	// changed inside one collection keeps the name list and sounds of its current type.
	if (current && original && original->collection_index != current->collection_index) return original;
	return current;
}

// The result lies in 0 to range - 1. With a range of 60, a draw of 32768 gives 30 and a draw of
// 65535 gives 59. One number is drawn even for a range of 0, so callers that must not draw test
// first. Ranges above 32768 could overflow the signed product.
uint16_t random_fraction_of(int32_t range)
{
	// (range x a 16-bit draw) / 65536, the draw made by the caller's order.
	return uint16_t((range * int32_t(vael_random())) >> 16);
}

void set_action(int16_t monster_index, int8_t action)
{
	set_monster_action(monster_index, action, 0);
}

// The first unit definition of a player's colouring of a unit tag.
int16_t find_player_unit_definition(int16_t player_index, tag parent_unit_tag)
{
	definition_globals *definitions = get_unit_definitions();
	// An absent definition table ends the loop before it starts and gives NONE. The lowest
	// matching index wins. new_monster_palette_entry reads NONE as "this player has no colouring
	// of the tag yet" and makes one.
	for (int16_t index = 0; definitions && index < definitions->count; ++index)
	{
		const unit_definition *definition = get_unit_definition(index);
		if (definition && definition->player_index == player_index && definition->parent_unit_tag == parent_unit_tag) return index;
	}
	return NONE;
}

int16_t find_player_unit_definition_by_monster(int16_t player_index, int16_t monster_type)
{
	definition_globals *definitions = get_unit_definitions();
	// Matches the monster type instead of the tag, so where several of the player's unit
	// definitions share a type the lowest index is taken. find_player_unit_type_for_monster uses
	// it as the fallback when the tag finds nothing.
	for (int16_t index = 0; definitions && index < definitions->count; ++index)
	{
		const unit_definition *definition = get_unit_definition(index);
		if (definition && definition->player_index == player_index && definition->monster_type == monster_type) return index;
	}
	return NONE;
}

// The plain (uncoloured) unit definition of the unit's parent tag.
int16_t plain_unit_definition(const monster_data *monster)
{
	// parent_unit_tag leads from a player's colouring back to the tag it was made from, and the
	// lookup of that tag gives the uncoloured definition. A unit_type without a definition gives
	// NONE.
	const unit_definition *definition = get_unit_definition(monster->unit_type);
	return definition ? try_definition_tag_to_index(get_unit_definitions(), definition->parent_unit_tag, true) : int16_t(NONE);
}

bool monster_has_action(const monster_data *monster, std::initializer_list<int8_t> actions)
{
	return std::find(actions.begin(), actions.end(), monster->action) != actions.end();
}

// Turns off the local effects that follow a unit: the one attached by
// others, and (from 1301) the definition's own.
void turn_off_local_effects(monster_data *monster)
{
	// Each index is cleared right after its effect is turned off, so a later pass does not turn
	// off an effect that has since taken the same index. Below 1301 the second index is left as it
	// stands.
	services()->turn_off_local_projectile_group(monster->local_projectile_group_index);
	monster->local_projectile_group_index = NONE;
	if (version() >= 1301)
	{
		services()->turn_off_local_projectile_group(monster->current_local_projectile_group_index);
		monster->current_local_projectile_group_index = NONE;
	}
}

void set_object_invisible(object_data *object, bool invisible)
{
	if (!object) return;
	if (invisible) object->flags |= _object_is_invisible_flag;
	else object->flags &= ~_object_is_invisible_flag;
}

// A new object for a unit: on the ground, tracked, of the definition's
// object type, in the colouring's collection with the given permutation's
// table, scaled by a draw when the object definition has a scale delta.
int16_t new_monster_object(int16_t monster_index, const monster_definition *definition, const collection_reference *reference,
	const world_location3d *location, int16_t permutation, bool draw_permutation)
{
	// The order of the draws is part of the lock step: first the permutation, when asked for, then
	// the scale. A veteran brings its own permutation and makes no first draw. A draw of 10 with 4
	// permutations gives permutation 2.
	if (draw_permutation)
	{
		// A reference always has permutations; a count of 0 never divides.
		permutation = reference->number_of_permutations > 0 ? int16_t(vael_random() % uint16_t(reference->number_of_permutations)) : 0;
	}
	// Guards the read of color_table_indexes below, whose length is
	// MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE. An index passed in by the caller is checked
	// against that length and not against number_of_permutations.
	if (permutation < 0 || permutation >= MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE) permutation = 0;
	const object_definition *object_type = get_object_definition(definition->object_type);
	int16_t scale = object_type ? object_type->scale_lower_bound : int16_t(FIXED_ONE >> 8);
	// With a lower bound of 200 and a delta of 50 the scale falls in 200 to 249. A delta of 0
	// makes no draw, so the count of random numbers used depends on the object definition.
	if (object_type && object_type->scale_delta > 0) scale = int16_t(scale + random_fraction_of(object_type->scale_delta));

	new_object_data data = {};
	data.flags = _new_object_on_ground_flag;
	data.type = definition->object_type;
	data.owner = _object_is_monster;
	data.owner_index = monster_index;
	data.tracking_priority = MONSTER_TRACKING_PRIORITY;
	data.scale = scale;
	data.location = *location;
	data.collection_index = reference->collection_index;
	data.color_table_index = reference->color_table_indexes[permutation];
	// The colouring is the colour table; the object's colour permutation
	// (its shading row: 1 stone, 2 paralysed) starts at 0 as new_object leaves it.
	return new_object(&data);
}

// The first target of a new unit.
void take_first_target(int16_t monster_index)
{
	// Must follow init_monster, which sets target_monster_index to NONE and would wipe out the
	// choice made here. When the scan finds nothing the unit simply starts without a target.
	const int16_t target = closest_most_appropriate_target(monster_index, _target_scan_periodic);
	if (target != NONE)
	{
		try_and_switch_target_indexes(monster_index, target,
			_switch_target_activate_adjacents_flag | _switch_target_suppress_melee_attacks_flag);
	}
}

void spawn_entrance_and_artifacts(int16_t monster_index)
{
	monster_data *monster = get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	const object_data *object = object_of(monster);
	if (!definition || !object) return;
	// The entrance effect is only marked here and not started, and a body that is already
	// invisible gets no mark. The initial artifacts below are given whether the body is visible or
	// not.
	if ((definition->flags & _monster_always_uses_entrance_proj_group_flag) && definition->entrance_projectile_group_type != NONE
		&& !(object->flags & _object_is_invisible_flag))
	{
		monster->extra_flags |= _monster_should_spawn_entrance_proj_group_extra_flag;
	}
	if (definition->initial_artifacts_projectile_group_type != NONE)
	{
		services()->give_artifacts_from_projectile_group(monster_index, definition->initial_artifacts_projectile_group_type);
	}
}

void give_ambient_life(int16_t monster_index)
{
	monster_data *monster = get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	// Set to NONE before the test below, so a unit that gets no map action does not keep a zero
	// that would read as index 0.
	if (monster) monster->monster_map_action_data = NONE;
	// Slot 0 never has ambient-life data.
	if (definition && definition->map_action_tag != NONE_TAG && monster_index != 0)
	{
		create_map_action_for_monster(monster_index, definition->map_action_tag);
	}
}

// Death by detonation: no damage definition, no owners, the body's position
// as the epicentre.
void detonate_monster(int16_t monster_index)
{
	// Without a body the epicentre stays at zero. The unit's slot is free once this returns, and a
	// respawn may already have filled it again, so the callers give up the index and return NONE.
	const object_data *object = object_of(get_monster_data(monster_index));
	damage_data damage = {};
	damage.owner_unit_index = NONE;
	damage.owner_monster_index = NONE;
	damage.owner_monster_identifier = NONE;
	damage.detonation_projectile_group_type = NONE;
	if (object) damage.epicenter = object->location.position;
	damage.velocity = DETONATION_VELOCITY;
	kill_monster(monster_index, nullptr, &damage, _monster_death_hard);
}

// The rest of taking a unit off the map, shared by make_monster_invisible
// and the invisible-observer markers.
void take_monster_off_map(int16_t monster_index)
{
	monster_data *monster = get_monster_data(monster_index);
	if (!monster) return;
	turn_off_local_effects(monster);
	// The datum and the object both survive. The unit is only flagged and its body hidden, which
	// is why make_monster_visible can bring the same unit back by clearing the two flags.
	monster->flags |= _monster_has_left_the_mesh_flag;
	monster->flags &= ~(_monster_has_valid_target_flag | _monster_has_valid_target_index_flag);
	// From 1701 the unit also forgets whom it was aiming at and who hurt it. Earlier versions keep
	// the indexes and only drop the flags that call them valid.
	if (version() >= 1701)
	{
		monster->flags &= ~_monster_has_valid_target_location_flag;
		monster->target_monster_index = NONE;
		monster->aggressor_monster_index = NONE;
		monster->deferred_target_index = NONE;
	}
	set_object_invisible(object_of(monster), true);
	// With flags of 0 the procedures still make other units forget this one, but monster_died
	// shows no censored death.
	call_monster_died_procs(monster_index, 0);
}

// A copy of the unit's body fading out (exit) or in (entrance); the copy is
// dropped when it cannot fade. Returns the fade's projectile or NONE.
int16_t fade_copy_of_monster(int16_t monster_index, bool out, int16_t fade_ticks, int16_t visible_group_type, bool random_extra_ticks,
	bool random_delay_after_start, bool freeze)
{
	const monster_data *monster = get_monster_data(monster_index);
	// The fade runs on a duplicate because the real body is hidden, deleted or held back at the
	// same moment. The duplicate must be taken before the body is made invisible.
	const int16_t copy = duplicate_object(monster->object_index);
	if (copy == NONE) return NONE;
	if (freeze)
	{
		// Zero ticks per frame holds the copy in the pose the unit had when it was duplicated.
		if (object_data *object = get_object_data(copy)) object->shape_ticks_per_frame = 0;
	}
	int16_t delay = 0;
	// Up to three draws are made in a fixed order: the delay for an entrance, the extra ticks,
	// then the late start once the fade exists. With FADE_TICKS as the base, the extra ticks give
	// a fade of 30 to 59 ticks. Reordering them breaks the lock step.
	if (!out) delay = int16_t(random_fraction_of(FADE_IN_DELAY_RANGE));
	if (random_extra_ticks) fade_ticks = int16_t(fade_ticks + random_fraction_of(FADE_TICKS));
	const int16_t fade = services()->fade_object(out, copy, delay, fade_ticks);
	if (fade == NONE)
	{
		if (version() >= 1301 || !out) delete_object(copy);
		return NONE;
	}
	const int16_t late = random_delay_after_start ? int16_t(random_fraction_of(FADE_TICKS)) : int16_t(0);
	// An entrance hands the fade the unit it belongs to. An exit passes NONE, since the unit is
	// leaving and the fade has nobody to bring back.
	services()->set_fade_monster(fade, out ? int16_t(NONE) : monster_index, visible_group_type, late);
	return fade;
}

// The owner monster starts as NONE. The entrance and exit groups fill it in afterwards, while
// make_remains leaves it because that unit is dying. The epicentre is copied, so the pointer need
// only last for the call.
new_projectile_group_data group_request_at(const monster_data *monster, int16_t type, const world_point3d *epicenter)
{
	new_projectile_group_data request = {};
	request.type = type;
	request.owner_object_index = monster->object_index;
	request.bounds_object_index = monster->object_index;
	request.owner_monster_index = NONE;
	request.epicenter = *epicenter;
	return request;
}

// The unit forgets a unit that died or left (monster_died, step 2).
void forget_dead_monster(int16_t monster_index, int16_t dead_index)
{
	monster_data *monster = get_monster_data(monster_index);
	if (!monster) return;
	// A unit that names the dead one nowhere has nothing to forget.
	if (monster->target_monster_index != dead_index && monster->aggressor_monster_index != dead_index &&
		monster->deferred_target_index != dead_index)
	{
		return;
	}

	// A unit off the map only loses its references, from 1701 on. It does not look for a new
	// target or change its action, since it is not taking part in the fight.
	if (monster->flags & _monster_has_left_the_mesh_flag)
	{
		if (version() < 1701) return;
		if (monster->aggressor_monster_index == dead_index) monster->aggressor_monster_index = NONE;
		if (monster->deferred_target_index == dead_index) monster->deferred_target_index = NONE;
		if (monster->target_monster_index == dead_index)
		{
			monster->target_monster_index = NONE;
			monster->flags &= ~_monster_has_valid_target_index_flag;
			// _monster_has_valid_target_flag covers both kinds of target, a unit and a location.
			// It may go only when neither is left, so a location target keeps it set.
			if (!(monster->flags & _monster_has_valid_target_location_flag)) monster->flags &= ~_monster_has_valid_target_flag;
		}
		return;
	}

	if (monster->aggressor_monster_index == dead_index) monster->aggressor_monster_index = NONE;
	if (version() >= 1301 && monster->deferred_target_index == dead_index) monster->deferred_target_index = NONE;
	// The aggressor and the deferred target are mere references and are dropped quietly. The rest
	// of the work is for a unit that has lost the target it was acting on.
	if (monster->target_monster_index != dead_index) return;

	const monster_definition *definition = definition_of(monster);
	const bool anti_missile = definition && (definition->flags & _monster_is_anti_missile_unit_flag);
	const bool was_responding_to_target = (monster->flags & _monster_responding_to_target_command_flag) != 0;
	// Both scans run before the flags below are cleared, so they see the unit as it was while its
	// target lived. The second kind of scan is tried only when the first finds nobody.
	int16_t new_target = closest_most_appropriate_target(monster_index, _target_scan_target_died);
	if (new_target == NONE) new_target = closest_most_appropriate_target(monster_index, _target_scan_second_target_died);

	// What follows removes the state tied to the dead target, including the command that named it.
	// A valid location target survives by the same rule as above.
	monster->extra_flags &= ~(_monster_failed_to_attack_extra_flag | _monster_chain_lightning_prevention_extra_flag
		| _monster_should_use_closest_range_attack_extra_flag);
	monster->flags &= ~(_monster_responding_to_command_flag | _monster_responding_to_target_command_flag | _monster_has_valid_target_index_flag
		| _monster_did_not_get_targeting_solution_flag | _monster_should_close_on_target_flag | _monster_will_use_special_ability_flag
		| _monster_target_has_caused_melee_damage_flag);
	if (!(monster->flags & _monster_has_valid_target_location_flag)) monster->flags &= ~_monster_has_valid_target_flag;
	monster->flags |= _monster_attack_was_aborted_flag;
	monster->target_monster_index = NONE;

	bool has_target = false;
	bool switch_failed_quietly = false;
	const monster_data *deferred = try_get_monster_data(monster->deferred_target_index);
	// Read now because the 1711 branch clears this flag before it decides whether the new target
	// is to be met with the special ability.
	const bool deferred_for_special = (monster->extra_flags & _monster_deferred_uses_special_extra_flag) != 0;
	// The deferred target beats the scan's result. It must not be allied with the unit, except
	// that from 1711 one deferred for the special ability may be an ally. From 1301 to 1710 it
	// then goes through try_and_switch_target_indexes below, while from 1711 it is installed right
	// here.
	if (version() >= 1301 && deferred && monster->deferred_target_index != dead_index
		&& ((version() >= 1711 && deferred_for_special) || !monsters_are_allied(monster, deferred)))
	{
		new_target = monster->deferred_target_index;
		monster->deferred_target_index = NONE;
		if (version() >= 1711)
		{
			monster->waypoint_count = 0;
			if (object_data *object = object_of(monster)) object->flags &= ~_object_pausing_for_obstacle_to_move_flag;
			monster->target_monster_index = new_target;
			monster->extra_flags &= ~(_monster_ignores_model_collisions_extra_flag | _monster_wants_to_run_extra_flag
				| _monster_has_deferred_movement_command_extra_flag | _monster_should_use_closest_range_attack_extra_flag
				| _monster_deferred_uses_special_extra_flag | _monster_will_use_old_collision_detection_extra_flag);
			monster->flags &= ~(_monster_has_valid_target_location_flag | _monster_has_obstructed_path_flag | _monster_in_proximity_to_target_flag
				| _monster_wants_to_pick_up_object_flag | _monster_did_not_get_targeting_solution_flag | _monster_needs_to_retreat_flag
				| _monster_is_retreating_flag | _monster_should_close_on_target_flag | _monster_was_stopped_flag
				| _monster_will_use_special_ability_flag | _monster_target_has_caused_melee_damage_flag | _monster_standing_ground_flag);
			// Marks the deferred target as a commanded one and asks for a new path, since the
			// waypoints of the old path were dropped above. This must come after the clearing
			// step, which removes some of the same flags.
			monster->flags |= _monster_has_valid_target_flag | _monster_responding_to_command_flag | _monster_responding_to_target_command_flag
				| _monster_has_valid_target_index_flag | _monster_needs_new_path_flag | _monster_attack_was_aborted_flag;
			if (deferred_for_special) monster->flags |= _monster_will_use_special_ability_flag;
			has_target = true;
		}
	}
	if (!has_target && new_target != NONE)
	{
		// When the switch is refused, versions up to 1717 end the berserk state and leave the
		// action alone. Later versions go on to the idle step below, as if no target had been
		// found.
		if (try_and_switch_target_indexes(monster_index, new_target, 0))
		{
			// The command flags were cleared above, so an anti-missile unit that was following a
			// target command gets that flag back for its new target.
			if (anti_missile && was_responding_to_target) monster->flags |= _monster_responding_to_target_command_flag;
			has_target = true;
		}
		else if (version() <= 1717)
		{
			monster->extra_flags &= ~_monster_is_berserk_extra_flag;
			switch_failed_quietly = true;
		}
	}
	if (has_target || switch_failed_quietly) return;

	// Reached when there is nobody left to fight. The listed actions must run to their own end, so
	// a unit that is held or stoned, for instance, is not set free by the death of its target.
	// Others become idle.
	if (!monster_has_action(monster, {_monster_action_attacking, _monster_action_picking_up, _monster_action_being_healed,
			_monster_action_being_held, _monster_action_stoned, _monster_action_paralyzed, _monster_action_taking_damage,
			_monster_action_being_propelled}))
	{
		set_action(monster_index, _monster_action_idle);
	}
	monster->flags &= ~_monster_has_final_desired_yaw_flag;
	monster->extra_flags &= ~_monster_is_berserk_extra_flag;
	monster->waypoint_count = 0;
}

// The registered died procedure.
void monster_died(int16_t monster_index, uint16_t flags)
{
	const monster_data *dead = get_monster_data(monster_index);
	if (!dead) return;
	if (flags & _monster_died_show_censored_death_flag)
	{
		const marker_data *marker = marker_of(dead);
		const monster_definition *definition = definition_of(dead);
		// Invisible observers and inanimate objects die without a censored death being shown.
		if (!(marker && (marker->flags & _marker_is_invisible_observer_flag)) && !(definition && (definition->flags & _monster_is_inanimate_object_flag)))
		{
			services()->show_censored_death(monster_index);
		}
	}
	// The dead unit's datum still exists at this point, because the died procedures run before
	// delete_monster_datum. The loop therefore visits it too.
	for (int16_t index = 0; index < get_monster_count(); ++index)
	{
		if (try_get_monster_data(index)) forget_dead_monster(index, monster_index);
	}
}

void delete_monster_datum(int16_t monster_index)
{
	monster_data *monster = get_monster_data(monster_index);
	if (!monster) return;
	// The object and the path go first because their indexes are stored in the record, which is
	// given up last.
	delete_object(monster->object_index);
	delete_path(&monster->path_index);
	delete_datum(&monsters_globals.monsters, monster_index);
}

// kill_monster step 1: the remains, the ammunition and the items dropped.
void make_remains(int16_t monster_index, const monster_definition *remains, const damage_definition *damage_type, const damage_data *damage,
	int16_t death_type)
{
	monster_data *monster = get_monster_data(monster_index);
	int16_t group = NONE;
	// Each kind of death has a preferred group and a fallback: soft takes dying then exploding,
	// fire takes burning then dying, the rest take exploding then dying. If both are NONE the
	// request is still built, because the ammunition and items below are thrown with it.
	switch (death_type)
	{
	case _monster_death_soft:
		group = remains->dying_projectile_group_type != NONE ? remains->dying_projectile_group_type : remains->exploding_projectile_group_type;
		if (group == NONE) group = remains->dying_projectile_group_type;
		break;
	case _monster_death_fire:
		group = remains->burning_death_projectile_group_type != NONE ? remains->burning_death_projectile_group_type
																	  : remains->dying_projectile_group_type;
		break;
	default:
		group = remains->exploding_projectile_group_type != NONE ? remains->exploding_projectile_group_type : remains->dying_projectile_group_type;
		break;
	}

	new_projectile_group_data request = group_request_at(monster, group, &damage->epicenter);
	request.velocity = damage->velocity;
	if (damage_type)
	{
		// Fire damage makes the remains smoke only when the death is not the burning one.
		// Explosive electricity makes them smoke in any case.
		if (damage_type->type == _damage_explosive_electricity || (damage_type->type == _damage_fire && death_type != _monster_death_fire))
		{
			request.flags |= _new_projectile_group_has_smoking_source_flag;
		}
		if (damage_type->type == _damage_gas) request.flags |= _new_projectile_group_no_blood_flag;
		if (damage_type->flags & _damage_detonates_explosives_immediately_flag) request.flags |= _new_projectile_group_detonate_explosives_flag;
	}
	// A unit in the stoned action that carries the immobile flag does not count as stone here, so
	// it leaves neither the masonry mark nor the stone effect.
	const bool stoned = monster->action == _monster_action_stoned && !(monster->extra_flags & _monster_immobile_extra_flag);
	if (monster->action == _monster_action_being_healed) request.flags |= _new_projectile_group_cannot_detonate_flag;
	if (stoned) request.flags |= _new_projectile_group_cannot_detonate_flag | _new_projectile_group_has_masonary_source_flag;
	if (monster->action == _monster_action_paralyzed)
	{
		// Row 2 is the paralysed shading. It is put back to 0 before the group is made, since the
		// request names this body as its owner object.
		if (object_data *object = object_of(monster)) object->color_table_permutation = 0;
	}

	services()->new_projectile_group(&request);
	if (stoned)
	{
		// Same place, owner and velocity as the remains, with only the group type changed, so the
		// stone effect appears together with them.
		new_projectile_group_data stone = request;
		stone.type = monsters_globals.internal_projectile_group_types[_internal_projectile_group_stone_detonation_effect];
		services()->new_projectile_group(&stone);
	}
	// Raised only after the remains were made, so the minimum applies to the ammunition and items
	// and not to the body's own parts.
	request.velocity = std::max<int32_t>(request.velocity, MINIMUM_CARRIED_OBJECT_VELOCITY);

	// Ammunition.
	if (remains->ammunition_projectile_type != NONE)
	{
		const int16_t projectile_class = services()->projectile_class(remains->ammunition_projectile_type);
		const bool explosive = projectile_class == 8 || projectile_class == 9;
		// A unit marked as not dropping ammunition still does so when the damage detonates
		// explosives and its projectile is of class 8 or 9.
		if (!(remains->flags & _monster_does_not_drop_ammo_when_dying_flag)
			|| ((request.flags & _new_projectile_group_detonate_explosives_flag) && explosive))
		{
			for (int16_t shot = 0; shot < monster->ammunition_count; ++shot)
			{
				// One part is made per round: a unit with 3 rounds left throws 3 projectiles. The
				// count is then set to 0.
				services()->new_projectile_group_part(&request, AMMUNITION_POSITION_LOWER_BOUND, AMMUNITION_POSITION_DELTA,
					remains->ammunition_projectile_type, 0, false);
			}
			monster->ammunition_count = 0;
		}
	}

	// Charges that drop as ammunition.
	const artifact_definition *artifact = get_artifact_definition(monster->artifact_index);
	const uint32_t drops_charges = _artifact_projectile_pickup_adds_charges_flag | _artifact_charges_drop_as_ammo_flag;
	// Both flags are needed, hence the comparison with the whole mask and not a plain test for
	// non-zero. One projectile of the artifact's first type is thrown per charge.
	if (version() >= 1721 && artifact && (artifact->flags & drops_charges) == drops_charges)
	{
		const int16_t charges = services()->get_monster_artifact_charges(monster_index);
		for (int16_t charge = 0; charge < charges; ++charge)
		{
			services()->new_projectile_group_part(&request, AMMUNITION_POSITION_LOWER_BOUND, AMMUNITION_POSITION_DELTA,
				artifact->projectile_types[0], 0, false);
		}
	}

	// The items held, then the one in hand.
	for (int16_t slot = 0; slot < MAXIMUM_HELD_OBJECTS_PER_MONSTER; ++slot)
	{
		if (monster->held_object_indexes[slot] == NONE) continue;
		// The last argument is true for items that are held, while the item in hand below passes
		// true only if its artifact has the keeps-charge flag.
		services()->drop_object_as_projectile(&request, monster->held_object_indexes[slot], true);
		monster->held_object_indexes[slot] = NONE;
	}
	monster->held_object_count = 0;
	if (monster->carrying_object_index != NONE)
	{
		// An artifact that must not drop takes its object with it. The object is deleted here
		// because nothing else would own it after the unit is gone.
		if (artifact && (artifact->flags & _artifact_dont_drop_on_death_flag))
		{
			delete_object(monster->carrying_object_index);
		}
		else
		{
			services()->drop_object_as_projectile(&request, monster->carrying_object_index,
				artifact && (artifact->flags & _artifact_keeps_charge_flag));
		}
		monster->carrying_object_index = NONE;
	}
}

// kill_monster step 6.
void respawn_monster(const monster_data &dead, int16_t dead_index, marker_data *own_marker)
{
	// dead is a copy taken before the datum was deleted. The new unit may be given the very same
	// slot, so nothing here may read the old record through its index.
	if (!test_minor_version(3)) return;
	const bool deathmatch = game_option(_game_option_deathmatch_flag);
	const bool marker_respawns = own_marker && (own_marker->flags & _marker_respawns_flag);
	if (!deathmatch && !marker_respawns) return;
	// Ambient life does not come back through the deathmatch rule. It needs a respawning marker
	// and version 1696 or later.
	if ((dead.extra_flags & _monster_is_ambient_life_extra_flag) && !(marker_respawns && version() >= 1696)) return;
	const team_data *team = get_team_data(dead.owner_team_index);
	if (!team || (team->flags & _team_has_been_eliminated_flag) || team->number_of_players == 0) return;

	marker_data *marker = own_marker;
	// Outside a deathmatch the unit's own marker is used. In one, up to 1700 the marker is found
	// by the slot number, from 1701 to 1710 by slot and identifier together, and after that it is
	// the unit's own marker again.
	if (deathmatch && version() <= 1700) marker = get_marker_by_data_index(_marker_monster, dead_index);
	else if (deathmatch && version() <= 1710) marker = get_marker_by_data_index_and_identifier(_marker_monster, dead_index, dead.identifier);
	if (!marker) return;
	// A marker for manual respawn is only released. With data_index at NONE, a later
	// make_monster_visible creates a fresh unit from it.
	if (!deathmatch && (marker->flags & _marker_manual_respawn_flag))
	{
		marker->data_index = NONE;
		return;
	}

	const int16_t index = new_monster(marker);
	monster_data *monster = try_get_monster_data(index);
	if (!monster) return;
	monster->flags = (monster->flags & ~_monster_ignores_user_commands_flag) | (dead.flags & _monster_ignores_user_commands_flag);
	monster->extra_flags = (monster->extra_flags & ~_monster_has_no_visibility_extra_flag) | (dead.extra_flags & _monster_has_no_visibility_extra_flag);
	monster->flags |= _monster_needs_to_stop_flag;
	// new_monster gives the unit to the team captain, so it is handed back to the player who owned
	// the dead one, silently because this is no trade between players.
	detach_monster(index, dead.owner_player_index, true);
	const int16_t entrance = version() >= 1301 && (marker->flags & _marker_uses_monster_entrance_flag) ? _monster_entrance_default
																									  : _monster_entrance_world_knot;
	make_monster_visible(marker->identifier, entrance);
}

// A unit of this player: the player's own colouring, or the plain
// definition for an uncontrollable unit from 1716.
int16_t unit_definition_for_new_owner(int16_t monster_index, int16_t player_index)
{
	const monster_data *monster = get_monster_data(monster_index);
	// From 1716 a unit that ignores user commands takes the plain definition whoever owns it.
	// Otherwise the new owner's colouring is looked up, and NONE means there is none.
	if (version() >= 1716 && (monster->flags & _monster_ignores_user_commands_flag)) return plain_unit_definition(monster);
	return find_player_unit_type_for_monster(player_index, monster_index);
}

} // namespace

// ---------------------------------------------------------------- life cycle

void initialize_monsters(void)
{
	// A second call does nothing. Without this test monster_died would be registered twice and
	// would run twice for each death.
	if (monsters_globals.monsters.data) return;
	initialize_data(&monsters_globals.monsters);
	initialize_unit_definitions();
	initialize_pathfinding();
	register_monster_died_proc(monster_died);
	for (int16_t &type : monsters_globals.internal_projectile_group_types) type = NONE;
	initialize_monster_visibility();
	initialize_monster_map_action_memory_pool();
}

void initialize_monsters_for_new_map(void)
{
	initialize_data_for_new_map(&monsters_globals.monsters);
	initialize_pathfinding_for_new_map();
	initialize_definitions_for_new_map(get_monster_definitions());
	initialize_definitions_for_new_map(get_unit_definitions());
	initialize_definitions_for_new_map(get_artifact_definitions());
	forget_largest_monster_pathfinding_radius();
	initialize_monster_map_action_memory_pool_for_new_map();
}

void dispose_monsters_from_old_map(void)
{
	dispose_data_from_old_map(&monsters_globals.monsters);
	dispose_pathfinding_from_old_map();
	dispose_definitions_from_old_map(get_monster_definitions());
	dispose_definitions_from_old_map(get_unit_definitions());
	dispose_definitions_from_old_map(get_artifact_definitions());
	forget_largest_monster_pathfinding_radius();
	// The indexes name projectile groups of the old map, so they must not be used until the new
	// map's tags have been resolved.
	for (int16_t &type : monsters_globals.internal_projectile_group_types) type = NONE;
	dispose_monster_visibility_from_old_map();
}

void initialize_internal_projectile_groups_for_new_map(void)
{
	// The projectile group definitions must be initialized before this runs. If they are not, the
	// slots become NONE.
	definition_globals *groups = get_definition_kind(_definition_kind_projectile_group);
	for (int16_t index = 0; index < NUMBER_OF_INTERNAL_PROJECTILE_GROUPS; ++index)
	{
		const tag group = internal_projectile_group_tags[index];
		monsters_globals.internal_projectile_group_types[index] =
			group == NONE_TAG || !groups || !groups->initialized ? int16_t(NONE) : try_definition_tag_to_index(groups, group, false);
	}
}

int16_t get_internal_projectile_group_type(int16_t internal_group)
{
	// An internal group number out of range gives NONE, the same answer as a tag the map lacks, so
	// callers need one test.
	if (internal_group < 0 || internal_group >= NUMBER_OF_INTERNAL_PROJECTILE_GROUPS) return NONE;
	return monsters_globals.internal_projectile_group_types[internal_group];
}

void preload_monster_sequences(void)
{
	static const int16_t preloaded_slots[] = {_monster_sequence_idle, _monster_sequence_moving, _monster_sequence_turning,
		_monster_sequence_transition_to_secondary_idle, _monster_sequence_secondary_idle};
	definition_globals *definitions = get_monster_definitions();
	bool purged = false;
	// Definitions that have not been postprocessed are passed over. Both loops stop as soon as
	// preload_sequence_index reports a purge through its last argument, since preloading is only a
	// convenience and should not go on once room has to be made for it.
	for (int16_t type = 0; definitions && definitions->count > 0 && type < definitions->count && !purged; ++type)
	{
		const monster_definition *definition = get_monster_definition(type);
		if (!definition || !(get_definition_flags(definitions, type) & _definition_postprocessed_flag)) continue;
		for (int16_t slot : preloaded_slots)
		{
			const int16_t sequence = definition->sequence_indexes[slot];
			if (sequence == NONE) continue;
			preload_sequence_index(definition->collection_index, sequence, &purged);
			if (purged) break;
		}
	}
}

// ---------------------------------------------------------------- the table

int16_t get_monster_count(void)
{
	return monsters_globals.monsters.count > 0 ? monsters_globals.monsters.count : 0;
}

monster_data *get_monster_data_or_log(int16_t monster_index)
{
	return static_cast<monster_data *>(get_datum(&monsters_globals.monsters, monster_index));
}


monster_data *get_monster_data_by_identifier(int16_t monster_index, int16_t identifier)
{
	// The slot number alone does not prove identity, because a slot is reused after its unit dies.
	// The identifier tells the old unit from its successor, and a mismatch gives null.
	monster_data *monster = try_get_monster_data(monster_index);
	return monster && monster->identifier == identifier ? monster : nullptr;
}

// ---------------------------------------------------------------- creation

int16_t new_monster_palette_entry(marker_palette_entry *entry)
{
	definition_globals *units = get_unit_definitions();
	// Starts at NONE so that an early return does not leave the entry with an index from before.
	entry->tag_index = NONE;
	if (entry->flags & _marker_palette_ambient_life_flag)
	{
		const int16_t unit_type = try_definition_tag_to_index(units, entry->tag, true);
		// Ambient life uses the plain definition, without a colouring for each player, and books
		// it under player 0 and that player's team.
		if (unit_definition *definition = get_unit_definition(unit_type)) definition->player_index = 0;
		const player_data *first = get_player_data(0);
		entry->team_index = first ? first->team_index : int16_t(NONE);
		entry->tag_index = unit_type;
		return unit_type;
	}
	const team_data *team = get_team_data(entry->team_index);
	if (!team) return NONE;

	for (int16_t player_index = 0; player_index < get_number_of_players(); ++player_index)
	{
		const player_data *player = get_player_data(player_index);
		if (!player || player->team_index != entry->team_index) continue;
		// Players on the team who already have a colouring of this tag are passed over, so calling
		// this again for the same tag adds no duplicates. Null colours go to
		// custom_unit_definition for a player without appearance colours.
		if (find_player_unit_definition(player_index, entry->tag) != NONE) continue;
		const bool own_colors = (player->flags & _player_uses_appearance_colors_flag) != 0;
		const int16_t custom = custom_unit_definition(entry->tag, own_colors ? &player->appearance.primary_color : nullptr,
			own_colors ? &player->appearance.secondary_color : nullptr);
		if (unit_definition *definition = get_unit_definition(custom)) definition->player_index = player_index;
	}
	if (game && game->scoring == _game_scoring_custom && (entry->flags & _marker_palette_uncontrollable_flag))
	{
		entry->tag_index = try_definition_tag_to_index(units, entry->tag, true);
	}
	else
	{
		// The entry names the captain's colouring, because new_monster gives new units to the
		// captain. The other players' colourings made above are found later by detach_monster.
		entry->tag_index = find_player_unit_definition(team->captain_player_index, entry->tag);
	}
	return entry->tag_index;
}

// Creates the unit a marker describes. Once the palette entry is found, a failure leaves
// marker->data_index at NONE, and success stores the index there as the last step. The numbered
// steps include random draws, so their order matters for the lock step.
int16_t new_monster(marker_data *marker)
{
	if (!marker) return NONE;
	marker_palette_entry *entry = palette_entry_of(marker);
	if (!entry) return NONE;
	// An invisible marker normally places nothing. An entry that must use veterans is let through
	// here and is refused further down if no veteran turns up.
	bool placed = (!(marker->flags & _marker_is_invisible_flag) || (entry->flags & _marker_palette_must_use_veterans_flag))
		&& palette_compatible_with_game_scoring(entry);

	// 2. Veterans.
	const monster_initializer *veteran = nullptr;
	int16_t unit_type = entry->tag_index;
	const bool must_use_veterans = (entry->flags & _marker_palette_must_use_veterans_flag) != 0;
	if ((entry->flags & _marker_palette_may_use_veterans_flag) || (must_use_veterans && (marker->flags & _marker_is_invisible_flag)))
	{
		veteran = services()->get_monster_initializer(entry->tag_index);
		if (veteran && veteran->unit_tag != entry->tag)
		{
			// A veteran may be of another unit tag than the entry. The lookup works on a copy, so
			// the tag, team and index in the real palette entry do not change.
			marker_palette_entry copy = *entry;
			copy.tag = veteran->unit_tag;
			unit_type = new_monster_palette_entry(&copy);
		}
	}
	if (must_use_veterans && !veteran) placed = false;

	// 3. Difficulty.
	vassert(marker->minimum_difficulty_level >= 0 && marker->minimum_difficulty_level < NUMBER_OF_DIFFICULTY_LEVELS,
		"marker difficulty out of range");
	// The marker holds the lowest difficulty at which its unit appears: a marker with level 3
	// places nothing in a game of level 2.
	if (game && marker->minimum_difficulty_level > game->difficulty_level) placed = false;

	// 4. Nothing to place.
	const unit_definition *unit = get_unit_definition(unit_type);
	const monster_definition *definition = unit ? get_monster_definition(unit->monster_type) : nullptr;
	const collection_reference *reference = unit ? get_collection_reference(unit->collection_reference_index) : nullptr;
	if (!placed || !definition || !reference || entry->team_index == NONE)
	{
		// The veteran was already taken from the list in step 2. From 1721 it is put back, so
		// another marker can still use it.
		if (version() >= 1721 && veteran) services()->mark_monster_initializer_unused(veteran);
		marker->data_index = NONE;
		return NONE;
	}

	// 5. Flying units start high.
	if (definition->flags & _monster_raise_to_flying_height_flag)
	{
		const world_point2d position = {marker->location.position.x, marker->location.position.y};
		const world_distance ground = get_mesh_height(&position, _mesh_height_surface);
		if (marker->location.position.z - ground <= FLYING_HEIGHT_MARGIN)
		{
			// A marker 100 above the ground is moved to 2048 above it. Version 1500 uses 1536 plus
			// a draw divided by 32, which is 1536 to 3583. The new height is written into the
			// marker, where it exceeds the margin, so a later unit from that place is not raised
			// again.
			marker->location.position.z = version() == 1500 ? ground + RAISED_FLYING_HEIGHT_1500 + (vael_random() / 32) : ground + RAISED_FLYING_HEIGHT;
		}
	}

	// 6. The datum and the body.
	const int16_t monster_index = new_datum(&monsters_globals.monsters);
	if (monster_index == NONE)
	{
		marker->data_index = NONE;
		return NONE;
	}
	// The unit takes over the marker's identifier, which ties the two together for lookups by
	// identifier.
	set_datum_identifier(&monsters_globals.monsters, monster_index, marker->identifier);
	// A veteran keeps its stored colours, and only other units draw a permutation.
	const int16_t object_index = new_monster_object(monster_index, definition, reference, &marker->location,
		veteran ? veteran->color_table_permutation : int16_t(0), veteran == nullptr);
	if (object_index == NONE)
	{
		delete_datum(&monsters_globals.monsters, monster_index);
		marker->data_index = NONE;
		return NONE;
	}

	// 7, 8.
	const team_data *team = get_team_data(entry->team_index);
	init_monster(monster_index, unit->monster_type, unit_type, object_index, team ? team->captain_player_index : int16_t(NONE),
		entry->team_index, entry->flags, &marker->location, version() >= 1601);
	monster_data *monster = get_monster_data(monster_index);
	if (marker->flags & _marker_is_netgame_target_flag) monster->extra_flags |= _monster_is_netgame_target_extra_flag;
	if (veteran)
	{
		// These overwrite what init_monster set, including the name number it took from the
		// definition, so they must come after it. That number stays used up even though the
		// veteran has its own.
		monster->experience = uint8_t(veteran->experience);
		monster->battles_survived = int8_t(veteran->battles_survived);
		monster->original_name_string_index = int8_t(veteran->original_name_string_index);
		strlcpy(monster->name, veteran->name, sizeof(monster->name));
	}

	// 9. The marker names the unit; a first target.
	marker->data_identifier = monster->identifier;
	take_first_target(monster_index);

	// 10, 11.
	if (version() >= 1511) spawn_entrance_and_artifacts(monster_index);
	// Counted before the detonation below, so a unit that blows up at once is still counted in its
	// palette entry.
	++entry->count;

	// 12. Detonation, or ambient life.
	if (marker->flags & _marker_detonates_immediately_flag)
	{
		// marker_index is still NONE from init_monster here, so kill_monster finds no marker for
		// the unit and neither moves the marker nor respawns through its flags.
		detonate_monster(monster_index);
		marker->data_index = NONE;
		return NONE;
	}
	give_ambient_life(monster_index);

	// 13. An invisible observer's unit waits off the map.
	if (marker->flags & _marker_is_invisible_observer_flag)
	{
		// The observer's unit exists with its body hidden and its marker invisible.
		// make_monster_visible returns early for such a marker, so no entrance is played for it.
		marker->flags |= _marker_is_invisible_flag;
		take_monster_off_map(monster_index);
	}

	// 14.
	monster = get_monster_data(monster_index);
	monster->carried_artifact_flags = 0;
	// Only now do the unit and the marker name each other. Until this point marker_of gives null
	// for the unit.
	monster->marker_index = get_marker_index(marker);
	marker->data_index = monster_index;
	return monster_index;
}

void init_monster(int16_t monster_index, int16_t monster_type, int16_t unit_type, int16_t object_index, int16_t player_index,
	int16_t team_index, uint16_t palette_flags, const world_location3d *location, bool reset_underwater_flags)
{
	monster_data *monster = get_monster_data(monster_index);
	monster_definition *definition = get_monster_definition(monster_type);
	object_data *object = get_object_data(object_index);
	// Both the datum and the object must already exist. If either lookup fails nothing is filled
	// in, which is why the callers create the object first.
	if (!monster || !definition || !object) return;

	// 1. (References that name nothing start as none, not as slot 0.)
	monster->object_index = object_index;
	monster->type = monster_type;
	monster->unit_type = unit_type;
	monster->path_index = NONE;
	monster->extra_flags = version() == 1300 ? 0u : uint32_t(_monster_inside_object_allowed_extra_flag);
	monster->carrying_object_index = NONE;
	monster->target_monster_index = NONE;
	monster->deferred_target_index = NONE;
	monster->aggressor_monster_index = NONE;
	monster->avoiding_object_index = NONE;
	monster->pick_up_object_index = NONE;
	monster->internal_command_identifier = NONE;
	monster->local_projectile_group_index = NONE;
	monster->marker_index = NONE;
	monster->display_dirty_flags = _monster_all_dirty_flags;

	// 2. Ammunition.
	int16_t ammunition = definition->initial_ammunition_lower_bound;
	// A lower bound of 5 and a delta of 3 give 5 to 7 rounds. A delta of 0 makes no draw.
	if (definition->initial_ammunition_delta > 0) ammunition = int16_t(ammunition + random_fraction_of(definition->initial_ammunition_delta));
	monster->ammunition_count = int8_t(ammunition);

	// 3. Items.
	monster->artifact_index = NONE;
	for (int16_t &held : monster->held_object_indexes) held = NONE;
	monster->held_object_count = 0;
	monster->current_local_projectile_group_index = NONE;
	monster->current_overhead_text_index = NONE;
	monster->artifact_timer = 0;

	// 4. Height, impassability, mana.
	const world_point2d position = {location->position.x, location->position.y};
	monster->height_over_mesh = int16_t(object->location.position.z - get_mesh_height(&position, _mesh_height_surface));
	monster->terrain_impassability_flags = definition->terrain_impassability_flags;
	const world_point2d object_position = {object->location.position.x, object->location.position.y};
	// Derived from the terrain flags set just above and from the body's position, so both must be
	// known before this step.
	monster->cell_impassability_flags = build_cell_impassability_flags(monster->terrain_impassability_flags, &object_position);
	monster->mana = definition->maximum_mana;

	// 5. Speed: s - v + a draw in [0, 2v) with v = 7s/256.
	const int16_t speed = definition->base_movement_speed;
	// For a speed of 256 the variation is 7 and the result lies in 249 to 262. Speeds below 37
	// give a variation of 0, keep their exact value and make no draw.
	const int16_t variation = int16_t((7 * int32_t(speed)) >> 8);
	monster->base_movement_speed = int16_t(speed - variation);
	if (variation > 0) monster->base_movement_speed = int16_t(monster->base_movement_speed + random_fraction_of(2 * variation));

	// 6. Owner and formation; a player whose machine keeps no persistent
	// formations has its units start outside them, on every machine.
	monster->owner_team_index = int8_t(team_index);
	monster->owner_player_index = int8_t(player_index);
	monster->formation_index = get_default_formation_index();
	monster->formation_identifier = get_formation_identifier();
	const player_data *player = get_player_data(player_index);
	if (player && (player->flags & _player_no_persistent_formations_flag))
	{
		monster->formation_index = NONE;
		monster->formation_position = NONE;
		monster->last_formation_index = NONE;
	}

	// 7. Statistics.
	if (!(object->flags & _object_is_invisible_flag)) services()->adjust_unit_statistics(unit_type, 1, object->vitality);

	// 8. The name.
	monster->name[0] = 0;
	// The counter belongs to the definition and is shared by its units. The first unit draws a
	// random starting point, and the following ones take the next names in turn, so names do not
	// repeat until the list has been gone through.
	if (definition->next_name_string_index < 0) definition->next_name_string_index = int16_t(vael_random() & NAME_INDEX_MASK);
	const int32_t names = count_strings_in_list(definition->names_string_list_index);
	// With 10 names, a counter of 27 gives name 7 and the next unit gets name 8. Without a list
	// the low seven bits are kept instead.
	monster->original_name_string_index = definition->names_string_list_index != NONE && names > 0
		? int8_t(definition->next_name_string_index % names)
		: int8_t(definition->next_name_string_index & NAME_LOW_BITS_MASK);
	// The sum is made unsigned so that 32767 goes over to a negative value. The next unit then
	// reads that as "not drawn yet" and picks a new starting point.
	definition->next_name_string_index = int16_t(uint16_t(definition->next_name_string_index) + 1u);

	// 9. Palette marks, then idle.
	if (palette_flags & _marker_palette_uncontrollable_flag)
	{
		monster->flags |= _monster_ignores_user_commands_flag;
		monster->extra_flags |= _monster_has_no_visibility_extra_flag;
	}
	// The references and the statistics must be in place before this call, because
	// set_monster_action makes its own random draws and works on the record and the body.
	set_action(monster_index, _monster_action_idle);
	if (palette_flags & _marker_palette_ambient_life_flag) monster->extra_flags |= _monster_is_ambient_life_extra_flag;
	if (palette_flags & _marker_palette_hunted_creature_flag)
	{
		monster->extra_flags |= _monster_is_hunted_creature_extra_flag;
		if (game && game->scoring == _game_scoring_hunting && version() >= 1721) monster->flags |= _monster_ignores_user_commands_flag;
	}

	// 10. The body's flags.
	object->flags |= _object_is_solid_flag | _object_must_be_included_in_explosions_flag;
	if (definition->flags & _monster_invisible_on_overhead_map_flag) object->flags |= _object_invisible_on_overhead_map_flag;
	// The definition's flag is the exception, so its absence sets the flag on the object.
	if (!(definition->flags & _monster_does_not_respect_visibility_flag)) object->flags |= _object_respects_monster_visibility_flag;
	if (definition->flags & _monster_allows_projectiles_to_pass_through_flag) object->flags |= _object_is_permeable_flag;
	if (definition->flags & _monster_floats_flag) object->flags |= _object_floats_on_land_flag | _object_floats_on_media_flag;
	if (definition->hack_flags & _hack_walks_on_water_flag)
	{
		object->flags |= _object_floats_on_media_flag;
		// A water walker is set on the surface, not on the bed. The marks saying that it is under
		// water may then be out of date, and they are cleared when the caller asks: from 1601 for
		// units of markers, from 1721 for units made at a location.
		object->location.position.z = get_mesh_height(&position, _mesh_height_surface);
		if (reset_underwater_flags) object->flags &= ~(_object_partially_under_media_flag | _object_wholly_under_media_flag);
	}

	// 11.
	if (definition->flags & _monster_cannot_be_autotargeted_flag) monster->extra_flags |= _monster_cannot_be_autotargeted_extra_flag;
	if (definition->hack_flags & _hack_doesnt_auto_target_flag) monster->extra_flags |= _monster_does_not_autotarget_extra_flag;

	// 12. Handedness (always drawn).
	if (vael_random() < definition->left_handed_fraction) object->flags |= _object_is_horizontally_mirrored_flag;

	// 13.
	monster->maximum_artifacts_carried = int8_t(definition->maximum_artifacts_carried);
	monster->propulsion_speed = 0;
	// The original type and speed are kept apart from the current ones. presentation_definition,
	// kill_monster and the owner's lookup read orig_type when the current type has been changed.
	monster->orig_type = monster->type;
	monster->orig_base_movement_speed = monster->base_movement_speed;

	// 14. The definition's local effect follows the unit.
	if (definition->local_projectile_group_type != NONE)
	{
		// The effect takes the body's colour table only if its group is marked as using the
		// owner's colours. With NONE it keeps its own.
		const int16_t color_table = services()->local_projectile_group_uses_owner_colors(definition->local_projectile_group_type,
										object->shape_collection_index)
			? int16_t(object->color_table_index)
			: int16_t(NONE);
		const int16_t group = services()->new_local_projectile_group(definition->local_projectile_group_type, &object->location.position,
			object_index, object->location.yaw, NONE, color_table);
		monster->current_local_projectile_group_index = group;
		if (version() >= 1511 && group != NONE) services()->set_local_projectile_group_monster(group, monster_index);
	}
}

int16_t new_monster_at_location(tag unit_tag, const world_location3d *location, int16_t player_index, uint32_t monster_flags,
	uint32_t extra_flags)
{
	// The player must already have a colouring of this tag, as new_monster_palette_entry makes
	// them. Unlike new_monster this function creates none, and returns NONE.
	const int16_t unit_type = find_player_unit_definition(player_index, unit_tag);
	const unit_definition *unit = get_unit_definition(unit_type);
	const monster_definition *definition = unit ? get_monster_definition(unit->monster_type) : nullptr;
	const collection_reference *reference = unit ? get_collection_reference(unit->collection_reference_index) : nullptr;
	const player_data *player = get_player_data(player_index);
	if (!definition || !reference || !location) return NONE;

	const int16_t monster_index = new_datum(&monsters_globals.monsters);
	if (monster_index == NONE) return NONE;
	const int16_t object_index = new_monster_object(monster_index, definition, reference, location, 0, true);
	if (object_index == NONE)
	{
		delete_datum(&monsters_globals.monsters, monster_index);
		return NONE;
	}
	init_monster(monster_index, unit->monster_type, unit_type, object_index, player_index, player ? player->team_index : int16_t(NONE), 0,
		location, version() >= 1721);
	monster_data *monster = get_monster_data(monster_index);
	take_first_target(monster_index);
	// The caller's flags are added only from 1696, and after the first target was chosen, so they
	// do not influence that scan.
	if (version() >= 1696)
	{
		monster->flags |= monster_flags;
		monster->extra_flags |= extra_flags;
	}
	spawn_entrance_and_artifacts(monster_index);

	// A unit put where it cannot stand dies at once.
	object_data *object = object_of(monster);
	const world_point2d position = {object->location.position.x, object->location.position.y};
	const int16_t terrain = get_mesh_terrain_type(&position);
	// One bit per terrain type: terrain 3 is tested with the mask 8. A terrain number out of range
	// counts as passable and is not used as a shift.
	const bool impassable = terrain >= 0 && terrain < NUMBER_OF_TERRAIN_TYPES && (monster->terrain_impassability_flags & (1u << terrain));
	const bool flies = (definition->flags & _monster_flies_flag) != 0;
	// A unit that does not fly may begin up to twice its height1 above the ground. With a height1
	// of 100, a start at 200 is settled onto the ground below, and one at 201 kills the unit.
	if (impassable || (!flies && monster->height_over_mesh > 0 && monster->height_over_mesh > 2 * object->height1))
	{
		// The loss must be booked before kill_monster, which frees the record that this call looks
		// up by index.
		services()->adjust_damage_statistics_for_loss(monster_index, player_index);
		damage_data damage = {};
		damage.owner_unit_index = NONE;
		damage.owner_monster_index = NONE;
		damage.owner_monster_identifier = NONE;
		damage.detonation_projectile_group_type = NONE;
		damage.epicenter = object->location.position;
		damage.velocity = DETONATION_VELOCITY;
		kill_monster(monster_index, nullptr, &damage, _monster_death_hard);
		return NONE;
	}
	if (!flies && monster->height_over_mesh > 0)
	{
		// A unit at height 1150 that is 150 above the mesh ends at 1000 with a height over the
		// mesh of 0. The two fields must change together.
		object->location.position.z -= monster->height_over_mesh;
		monster->height_over_mesh = 0;
	}
	give_ambient_life(monster_index);
	monster->marker_index = NONE;
	monster->carried_artifact_flags = 0;
	return monster_index;
}

// ---------------------------------------------------------------- death and removal

void kill_monster(int16_t monster_index, const damage_definition *definition, const damage_data *damage, int16_t death_type)
{
	monster_data *monster = get_monster_data(monster_index);
	if (!monster) return;
	const artifact_definition *artifact = get_artifact_definition(monster->artifact_index);
	// An artifact may change a unit's type and still ask for the death of the original one.
	// remains then supplies the groups and the ammunition, while the items come from the record
	// itself.
	const monster_definition *remains = artifact && (artifact->flags & _artifact_use_original_death_flag)
		? get_monster_definition(monster->orig_type)
		: definition_of(monster);

	// 1. Remains.
	if (death_type != _monster_death_disintegration)
	{
		// A damage record is required for deaths that leave remains. Disintegration needs none,
		// and eliminate_units_of_losing_team passes null for it. The empty record stands in if the
		// check does not stop the program.
		vassert(damage, "damage_data");
		damage_data none = {};
		if (remains) make_remains(monster_index, remains, definition, damage ? damage : &none, death_type);
	}
	// 2. Disintegration.
	else if (monster->action != _monster_action_stoned && !(monster->flags & _monster_has_left_the_mesh_flag))
	{
		// The action is changed first so that the fading copy is taken after the body has entered
		// it. Stoned units and units off the map disappear without a fade.
		set_action(monster_index, _monster_action_taking_damage);
		fade_copy_of_monster(monster_index, true, FADE_TICKS, NONE, true, false, false);
	}

	// 3. What follows the unit.
	services()->turn_off_local_projectile_group(monster->local_projectile_group_index);
	monster->local_projectile_group_index = NONE;
	if (version() >= 1301)
	{
		services()->turn_off_local_projectile_group(monster->current_local_projectile_group_index);
		monster->current_local_projectile_group_index = NONE;
	}
	delete_overhead_text(monster->current_overhead_text_index);
	monster->current_overhead_text_index = NONE;
	services()->delete_parasitic_object(monster->object_index);

	// 4. A respawning marker that remembers where the unit fell.
	marker_data *marker = marker_of(monster);
	const object_data *object = object_of(monster);
	// The marker moves to where the unit fell. This must happen before the body is deleted, and it
	// makes the respawn at the end of this function use the new place.
	if (marker && object && (marker->flags & _marker_respawns_flag) && (marker->flags & _marker_remembers_location_flag))
	{
		marker->location = object->location;
	}

	// 5.
	const monster_data dead = *monster;
	// The procedures run while the record and the body still exist, because they look the unit up
	// by its index. Deleting the datum first would leave monster_died with nothing to read.
	call_monster_died_procs(monster_index, _monster_died_show_censored_death_flag | _monster_died_clear_presets_flag);
	delete_monster_datum(monster_index);

	// 6.
	respawn_monster(dead, monster_index, marker);
}

void delete_monster(int16_t monster_index, bool show_censored_death)
{
	if (!get_monster_data(monster_index)) return;
	// A plain removal: the procedures are told and the record is freed, but there are no remains,
	// no dropped items and no respawn as in kill_monster.
	call_monster_died_procs(monster_index,
		uint16_t(_monster_died_clear_presets_flag | (show_censored_death ? _monster_died_show_censored_death_flag : 0)));
	delete_monster_datum(monster_index);
}

void eliminate_units_of_losing_team(int16_t team_index)
{
	for (int16_t index = 0; index < get_monster_count(); ++index)
	{
		monster_data *monster = try_get_monster_data(index);
		if (!monster || monster->owner_team_index != team_index) continue;
		marker_data *marker = marker_of(monster);
		const marker_palette_entry *entry = palette_entry_of(marker);
		// Ambient life is spared, and so is a unit without a marker.
		if (!marker || (entry && (entry->flags & _marker_palette_ambient_life_flag))) continue;
		kill_monster(index, nullptr, nullptr, _monster_death_disintegration);
		// Cut the marker's link after the unit is gone, so that the marker does not name a slot
		// that another unit may take.
		marker->data_index = NONE;
		marker->data_identifier = NONE;
	}
}

void make_monster_invisible(int16_t identifier, int16_t exit_type)
{
	marker_data *marker = get_marker_by_identifier(_marker_monster, identifier);
	if (!marker || marker->data_index == NONE) return;
	// The marker becomes invisible even when the identifier check below finds no matching unit.
	marker->flags |= _marker_is_invisible_flag;
	monster_data *monster = get_monster_data_by_identifier(marker->data_index, marker->data_identifier);
	if (!monster) return;
	const int16_t monster_index = marker->data_index;
	const monster_definition *definition = definition_of(monster);

	switch (exit_type)
	{
	case _monster_exit_world_knot:
		fade_copy_of_monster(monster_index, true, FADE_TICKS,
			monsters_globals.internal_projectile_group_types[_internal_projectile_group_teleport_out], false, true, true);
		break;
	case _monster_exit_tain:
		fade_copy_of_monster(monster_index, true, TAIN_FADE_TICKS,
			monsters_globals.internal_projectile_group_types[_internal_projectile_group_tain_out], false, true, true);
		break;
	case _monster_exit_fade_out:
		fade_copy_of_monster(monster_index, true, FADE_TICKS, NONE, true, false, false);
		break;
	default:
		if (definition && definition->exit_projectile_group_type != NONE)
		{
			new_projectile_group_data request = group_request_at(monster, definition->exit_projectile_group_type, &marker->location.position);
			request.owner_monster_index = monster_index;
			services()->new_projectile_group(&request);
		}
		break;
	}
	// Comes after the exit effect, because the fading copy has to be made while the body is still
	// visible.
	take_monster_off_map(monster_index);
}

int16_t make_monster_visible(int16_t identifier, int16_t entrance_type)
{
	marker_data *marker = get_marker_by_identifier(_marker_monster, identifier);
	if (!marker) return NONE;
	// Cleared before new_monster is called, since that function places nothing for a marker that
	// is still invisible.
	marker->flags &= ~_marker_is_invisible_flag;
	int16_t monster_index;
	if (marker->data_index == NONE)
	{
		monster_index = new_monster(marker);
		if (monster_index == NONE) return NONE;
	}
	else
	{
		monster_index = marker->data_index;
		// A unit that now has another identifier is not the marker's unit, and the call then gives
		// NONE without touching it.
		monster_data *existing = get_monster_data_by_identifier(marker->data_index, marker->data_identifier);
		if (!existing) return NONE;
		existing->flags &= ~_monster_has_left_the_mesh_flag;
		set_object_invisible(object_of(existing), false);
	}
	monster_data *monster = get_monster_data(monster_index);
	if (entrance_type == _monster_entrance_none || (marker->flags & _marker_is_invisible_observer_flag)) return monster_index;

	const monster_definition *definition = definition_of(monster);
	bool waits = false, group_started = false;
	switch (entrance_type)
	{
	case _monster_entrance_default:
		if (definition && definition->entrance_projectile_group_type != NONE)
		{
			new_projectile_group_data request = group_request_at(monster, definition->entrance_projectile_group_type, &marker->location.position);
			request.owner_monster_index = monster_index;
			services()->new_projectile_group(&request);
			group_started = true;
		}
		waits = true;
		break;
	case _monster_entrance_world_knot:
	case _monster_entrance_tain:
	case _monster_entrance_fade:
	{
		int16_t internal = NONE;
		if (entrance_type == _monster_entrance_world_knot) internal = _internal_projectile_group_teleport_in;
		if (entrance_type == _monster_entrance_tain) internal = _internal_projectile_group_tain_in;
		const int16_t group = internal == NONE ? int16_t(NONE) : monsters_globals.internal_projectile_group_types[internal];
		// The unit waits only if a fade was really made. If the copy or the fade fails, nothing
		// would bring the unit in, so it stays visible at once.
		waits = fade_copy_of_monster(monster_index, false, entrance_type == _monster_entrance_tain ? TAIN_FADE_TICKS : FADE_TICKS, group, false,
					false, false)
			!= NONE;
		break;
	}
	default:
		break;
	}

	if (waits)
	{
		object_data *object = object_of(monster);
		if (object)
		{
			const world_point2d position = {object->location.position.x, object->location.position.y};
			// The body is hidden again and put on the ground until the entrance brings it in. The
			// position is the object's own, so a unit that had moved reappears where it stood.
			object->flags |= _object_is_invisible_flag | _object_on_ground_flag;
			object->location.position.z = get_mesh_height(&position, _mesh_height_ground);
			object->location.height = 0;
			if (version() >= 1601)
			{
				// Placed on the ground, possibly in water: the media marks must
				// say so before the entrance brings the unit in.
				bool over_media = false;
				world_point3d placed = object->location.position;
				get_height_for_new_position(&placed, false, false, 0, &over_media);
				set_monster_object_media_state(object, definition, &object->location.position, over_media);
			}
		}
		// Off the map and arriving at the same time: the second flag tells a unit about to enter
		// from one that has left. From 1701 it also enters without targets from before.
		monster->flags |= uint32_t(_monster_has_left_the_mesh_flag) | uint32_t(_monster_is_teleporting_in_flag);
		if (version() >= 1701)
		{
			monster->target_monster_index = NONE;
			monster->aggressor_monster_index = NONE;
			monster->deferred_target_index = NONE;
			monster->flags &= ~(_monster_has_valid_target_flag | _monster_has_valid_target_index_flag | _monster_has_valid_target_location_flag);
		}
	}
	// A definition that insists on its entrance group gets it marked for later, unless the default
	// entrance has already started that group.
	if (version() >= 1511 && !group_started && definition && (definition->flags & _monster_always_uses_entrance_proj_group_flag)
		&& definition->entrance_projectile_group_type != NONE)
	{
		monster->extra_flags |= _monster_should_spawn_entrance_proj_group_extra_flag;
	}
	return monster_index;
}

bool register_monster_died_proc(monster_died_proc proc)
{
	if (monsters_globals.died_proc_count >= MAXIMUM_NUMBER_OF_MONSTER_DIED_PROCS)
	{
		vassert(monsters_globals.died_proc_count < MAXIMUM_NUMBER_OF_MONSTER_DIED_PROCS,
			csprintf(temporary, "tried to register more than #%d monster_died procedures.", MAXIMUM_NUMBER_OF_MONSTER_DIED_PROCS));
		return false;
	}
	// Procedures cannot be taken out again, and a second registration of the same one is not
	// detected. A full table gives false after the check above reports it.
	monsters_globals.died_procs[monsters_globals.died_proc_count++] = proc;
	return true;
}

void call_monster_died_procs(int16_t monster_index, uint16_t flags)
{
	// Called in the order of registration, with the unit's record still in place. A flags value of
	// 0 is used for a unit that only leaves the map.
	for (int16_t index = 0; index < monsters_globals.died_proc_count; ++index) monsters_globals.died_procs[index](monster_index, flags);
}

// ---------------------------------------------------------------- ownership and identity

int16_t find_player_unit_type_for_monster(int16_t player_index, int16_t monster_index)
{
	const monster_data *monster = get_monster_data(monster_index);
	if (!monster) return NONE;
	int16_t unit_type = NONE;
	// From 1601 the unit's tag decides, which tells apart colourings that share a monster type. If
	// that finds nothing, or in earlier versions, the original type is used, so a unit changed by
	// an artifact still finds its own kind.
	if (version() >= 1601)
	{
		const unit_definition *unit = get_unit_definition(monster->unit_type);
		if (unit) unit_type = find_player_unit_definition(player_index, unit->parent_unit_tag);
	}
	if (unit_type == NONE) unit_type = find_player_unit_definition_by_monster(player_index, monster->orig_type);
	return unit_type;
}

void detach_monster(int16_t monster_index, int16_t new_owner_player_index, bool silent)
{
	monster_data *monster = get_monster_data(monster_index);
	const player_data *player = get_player_data(new_owner_player_index);
	// Giving a unit to its present owner, or to a player who has been dropped, changes nothing.
	// The same holds below when no other unit definition is found.
	if (!monster || !player || new_owner_player_index == monster->owner_player_index || (player->flags & _player_has_been_dropped_flag)) return;
	const int16_t unit_type = unit_definition_for_new_owner(monster_index, new_owner_player_index);
	if (unit_type == NONE || unit_type == monster->unit_type) return;

	object_data *object = object_of(monster);
	// Must come before unit_type is overwritten, because it needs both the old and the new
	// definition.
	services()->move_unit_statistics(monster->unit_type, unit_type, object ? object->vitality : int16_t(0));
	// Selection and sounds concern only the player at this machine. These branches differ between
	// machines and must not change anything the lock step depends on.
	if (monster->owner_player_index == local_player_index && local_player_index != NONE)
	{
		services()->remove_monster_index_from_current_selections(monster_index, _monster_died_clear_presets_flag);
		if (!silent) queue_game_sound(_game_sound_units_detached);
	}
	else if (new_owner_player_index == local_player_index && !silent)
	{
		queue_game_sound(_game_sound_new_units_received);
	}

	if ((player->flags & _player_uses_appearance_colors_flag) && object)
	{
		const unit_definition *old_unit = get_unit_definition(monster->unit_type);
		const unit_definition *new_unit = get_unit_definition(unit_type);
		const collection_reference *new_reference = new_unit ? get_collection_reference(new_unit->collection_reference_index) : nullptr;
		if (old_unit && new_reference)
		{
			// The colour is carried over by its position: if the body shows permutation 2 of the
			// old reference, it gets table 2 of the new owner's reference.
			const int16_t permutation = get_collection_reference_permutation(old_unit->collection_reference_index, object->color_table_index);
			object->color_table_index = uint8_t(new_reference->color_table_indexes[permutation]);
		}
	}
	monster->unit_type = unit_type;
	monster->owner_player_index = int8_t(new_owner_player_index);
	monster->owner_team_index = int8_t(player->team_index);
	monster->display_dirty_flags |= _monster_name_dirty_flag;
}

void change_monster_owner(int16_t monster_index, int16_t owner_player_index)
{
	monster_data *monster = get_monster_data(monster_index);
	if (!monster) return;
	// With a new identifier, references that hold the old one no longer match the unit. The died
	// procedures then make others forget it although it lives on, so units that were aiming at it
	// under its former owner choose again.
	monster_change_identifier(monster_index);
	call_monster_died_procs(monster_index, _monster_died_clear_presets_flag);
	detach_monster(monster_index, owner_player_index, false);
	drop_target_flags(monster);
	monster->target_monster_index = NONE;
	// From 1501 a unit being healed, held, stoned or paralysed stays in that action after changing
	// hands. Earlier versions choose a new action regardless.
	if (!(version() >= 1501
			&& monster_has_action(monster,
				{_monster_action_being_healed, _monster_action_being_held, _monster_action_stoned, _monster_action_paralyzed})))
	{
		set_most_appropriate_monster_action(monster_index);
	}
}

void monster_player_control_changed(int16_t monster_index)
{
	monster_data *monster = get_monster_data(monster_index);
	if (!monster) return;
	int16_t unit_type;
	// The caller changes the flag first, and this function then brings the unit definition into
	// line: the plain one for a unit outside user control, the owner's colouring for one under it.
	if (monster->flags & _monster_ignores_user_commands_flag)
	{
		unit_type = plain_unit_definition(monster);
	}
	else
	{
		const unit_definition *unit = get_unit_definition(monster->unit_type);
		unit_type = unit ? find_player_unit_definition(monster->owner_player_index, unit->parent_unit_tag) : int16_t(NONE);
	}
	if (unit_type == NONE) return;
	const object_data *object = object_of(monster);
	if (version() >= 1701) services()->move_unit_statistics(monster->unit_type, unit_type, object ? object->vitality : int16_t(0));
	if (version() >= 1721)
	{
		// The elimination figures move from one definition to the other with opposite signs, so
		// their total does not change.
		services()->adjust_unit_statistics_for_elimination(monster->unit_type, 1);
		services()->adjust_unit_statistics_for_elimination(unit_type, -1);
	}
	monster->unit_type = unit_type;
}

void monster_change_identifier(int16_t monster_index)
{
	if (!get_monster_data(monster_index)) return;
	// Takes the first free value: with -32768 and -32767 in use the unit gets -32766. The whole
	// table is searched for each candidate, which is acceptable for a rare event but not for every
	// tick.
	for (int32_t identifier = FIRST_MONSTER_IDENTIFIER; identifier < 0; ++identifier)
	{
		bool taken = false;
		for (int16_t index = 0; index < get_monster_count() && !taken; ++index)
		{
			const monster_data *other = try_get_monster_data(index);
			taken = other && other->identifier == identifier;
		}
		if (taken) continue;
		set_datum_identifier(&monsters_globals.monsters, monster_index, int16_t(identifier));
		return;
	}
}

int16_t monster_indexes_to_monster_identifiers(const int16_t *indexes, int16_t *identifiers, int16_t count)
{
	for (int16_t position = 0; position < count; ++position)
	{
		const monster_data *monster = try_get_monster_data(indexes[position]);
		// Positions are kept: entry i of the output belongs to entry i of the input, and an index
		// without a unit gives NONE.
		identifiers[position] = monster ? monster->identifier : int16_t(NONE);
	}
	return count;
}

int16_t monster_identifiers_to_monster_indexes(const int16_t *identifiers, int16_t *indexes, int16_t count)
{
	int16_t found = 0;
	for (int16_t position = 0; position < count; ++position)
	{
		const int16_t identifier = identifiers[position];
		// Unlike its counterpart above, this packs the result: if the second of three identifiers
		// is not found, two indexes come back and the positions no longer correspond. An
		// identifier of 0 is skipped. The output needs room for count entries.
		for (int16_t index = 0; identifier != 0 && index < get_monster_count(); ++index)
		{
			const monster_data *monster = try_get_monster_data(index);
			if (monster && monster->identifier == identifier)
			{
				indexes[found++] = index;
				break;
			}
		}
	}
	return found;
}

namespace {

// Works in place and keeps the order. kept never runs ahead of position, so no entry is
// overwritten before it has been read. Indexes 4, 7, 9 with 7 rejected become 4, 9 and the result
// is 2; entries beyond that are left over. An index that names no unit is kept.
template <typename Keep>
int16_t filter_monster_indexes(int16_t *indexes, int16_t count, Keep keep)
{
	int16_t kept = 0;
	for (int16_t position = 0; position < count; ++position)
	{
		const monster_data *monster = try_get_monster_data(indexes[position]);
		if (!monster || keep(monster)) indexes[kept++] = indexes[position];
	}
	return kept;
}

} // namespace

int16_t remove_incapacitated_monster_indexes(int16_t *indexes, int16_t count)
{
	return filter_monster_indexes(indexes, count, [](const monster_data *monster) { return monster->action != _monster_action_stoned; });
}

int16_t remove_monster_indexes_under_user_control(int16_t *indexes, int16_t count)
{
	return filter_monster_indexes(indexes, count,
		[](const monster_data *monster) { return !(monster->flags & _monster_has_received_user_command_flag); });
}

int16_t remove_monsters_that_have_left_the_mesh(int16_t *indexes, int16_t count)
{
	return filter_monster_indexes(indexes, count,
		[](const monster_data *monster) { return !(monster->flags & _monster_has_left_the_mesh_flag); });
}

void unmark_monsters_being_traded(void)
{
	if (!monsters_globals.monsters.data) return;
	auto *records = static_cast<monster_data *>(monsters_globals.monsters.data);
	// Goes through the raw records, so free slots below the count are cleared as well as those in
	// use.
	for (int16_t index = 0; index < get_monster_count(); ++index) records[index].extra_flags &= ~_monster_is_being_traded_extra_flag;
}

uint16_t evaluate_monster(int16_t monster_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	if (!monster || !teams_are_allied(monster->owner_team_index, local_player_team_index)) return 0;
	uint16_t result = _evaluate_monster_friendly_flag;
	// The test for NONE is needed because a unit without an owner would otherwise compare equal on
	// a machine without a local player.
	const bool owned = local_player_index != NONE && monster->owner_player_index == local_player_index;
	if (owned) result |= _evaluate_monster_owned_flag;
	const bool replay = game && game->type == _game_type_replay;
	const bool captained = local_player_is_team_captain && monster->owner_team_index == local_player_team_index;
	// Control goes to the owner or to the captain of the unit's team. It is refused in a replay
	// and for units that ignore user commands, though they may still count as friendly and owned.
	if (!replay && !(monster->flags & _monster_ignores_user_commands_flag) && (owned || captained)) result |= _evaluate_monster_controllable_flag;
	return result;
}

// The centre is the mean position, and the result is the greatest distance along one axis from it
// to the edge of the bounding box. For x values of 0, 10 and 80 the mean is 30 and the result is
// at least 50. The sums are 64-bit so that many large coordinates cannot overflow.
world_distance get_centerpoint_of_monster_indexes(int16_t count, const int16_t *indexes, world_point2d *centerpoint)
{
	int64_t sum_x = 0, sum_y = 0;
	int32_t used = 0;
	world_distance minimum_x = 0, maximum_x = 0, minimum_y = 0, maximum_y = 0;
	for (int16_t position = 0; position < count; ++position)
	{
		const object_data *object = object_of(try_get_monster_data(indexes[position]));
		if (!object) continue;
		const world_distance x = object->location.position.x, y = object->location.position.y;
		if (!used) minimum_x = maximum_x = x, minimum_y = maximum_y = y;
		minimum_x = std::min(minimum_x, x), maximum_x = std::max(maximum_x, x);
		minimum_y = std::min(minimum_y, y), maximum_y = std::max(maximum_y, y);
		sum_x += x, sum_y += y, ++used;
	}
	// With no usable unit the centre is set to NONE in both coordinates and the distance is 0.
	// This also avoids a division by zero.
	if (!used)
	{
		*centerpoint = {NONE, NONE};
		return 0;
	}
	*centerpoint = {world_distance(sum_x / used), world_distance(sum_y / used)};
	return std::max({centerpoint->x - minimum_x, maximum_x - centerpoint->x, centerpoint->y - minimum_y, maximum_y - centerpoint->y});
}

// ---------------------------------------------------------------- presentation

const char *get_monster_name(int16_t monster_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	if (!monster) return "";
	// A name stored in the record, as a veteran's is, comes first. Otherwise the number drawn in
	// init_monster picks one from the definition's list. The result is never null, and callers
	// must not free or change it.
	if (monster->name[0]) return monster->name;
	const monster_definition *definition = presentation_definition(monster);
	const char *name = definition ? get_string_from_list(definition->names_string_list_index, monster->original_name_string_index) : nullptr;
	return name ? name : "";
}

const char *get_monster_spelling(int16_t monster_type, int16_t count)
{
	const monster_definition *definition = get_monster_definition(monster_type);
	if (!definition) return "";
	const int16_t list = definition->spelling_string_list_index;
	// String 0 is the singular and string 1 the plural. A count of 0 takes the plural, and a list
	// with one string is used for any count.
	const char *spelling = get_string_from_list(list, count != 1 && count_strings_in_list(list) > 1 ? 1 : 0);
	return spelling ? spelling : "";
}

void play_monster_sound(int16_t monster_index, int16_t sound_kind)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	const monster_definition *definition = presentation_definition(monster);
	if (!definition) return;
	// A definition without a sound of this kind gives NONE and the unit stays silent.
	const int16_t slot = get_monster_definition_sound_slot(definition, sound_kind);
	if (slot != NONE) _play_object_sound(monster->object_index, definition->sound_indexes[slot]);
}

void play_monsters_sound(const int16_t *indexes, int16_t count, int16_t sound_kind)
{
	if (sound_kind < 0 || sound_kind >= NUMBER_OF_MONSTER_DEFINITION_SOUNDS)
	{
		vael_assert(sound_kind >= 0 && sound_kind < NUMBER_OF_MONSTER_DEFINITION_SOUNDS);
		return;
	}
	int16_t counts[MAXIMUM_MONSTER_DEFINITIONS_PER_MAP] = {};
	for (int16_t position = 0; position < count; ++position)
	{
		const monster_data *monster = try_get_monster_data(indexes[position]);
		if (monster && monster->type >= 0 && monster->type < MAXIMUM_MONSTER_DEFINITIONS_PER_MAP) ++counts[monster->type];
	}
	int16_t best = NONE;
	for (int16_t type = 0; type < MAXIMUM_MONSTER_DEFINITIONS_PER_MAP; ++type)
	{
		// The strict comparison lets the lower type win a tie: two units each of types 1 and 4
		// make type 1 speak.
		if (counts[type] && (best == NONE || counts[type] > counts[best])) best = type;
	}
	if (best == NONE) return;
	// The group variants need at least three units of the type that speaks. Five units of five
	// different types still use the single one.
	if (counts[best] > 2)
	{
		if (sound_kind == _monster_sound_move_order) sound_kind = _monster_sound_multiple_move_order;
		else if (sound_kind == _monster_sound_selection) sound_kind = _monster_sound_multiple_selection;
		else if (sound_kind == _monster_sound_attack_order) sound_kind = _monster_sound_multiple_attack_order;
	}
	for (int16_t position = 0; position < count; ++position)
	{
		const monster_data *monster = try_get_monster_data(indexes[position]);
		if (monster && monster->type == best) play_monster_sound(indexes[position], sound_kind);
	}
}

void crossfade_monster_color_table_permutation(int16_t monster_index, int16_t permutation, int16_t ticks)
{
	monster_data *monster = try_get_monster_data(monster_index);
	object_data *object = object_of(monster);
	if (!object) return;
	// An earlier crossfade still attached to the body is dropped first, so repeated calls do not
	// pile up copies.
	services()->delete_parasitic_object(monster->object_index);
	// The copy must be taken before the colours change below. It shows the old colours while it
	// fades out on top of the body, which already has the new ones.
	const int16_t copy = duplicate_object(monster->object_index);
	if (copy != NONE)
	{
		if (services()->fade_object(true, copy, 0, ticks) == NONE) delete_object(copy);
		else add_parasitic_object(monster->object_index, copy);
	}
	monster->display_dirty_flags |= _monster_headshot_dirty_flag;
	const unit_definition *unit = get_unit_definition(monster->unit_type);
	const collection_reference *reference = unit ? get_collection_reference(unit->collection_reference_index) : nullptr;
	// An invalid permutation leaves the body's colours as they are, although the copy has already
	// been set to fade. The table's length is checked as well as the reference's own count.
	if (reference && permutation >= 0 && permutation < reference->number_of_permutations && permutation < MAXIMUM_PERMUTATIONS_PER_COLLECTION_REFERENCE)
	{
		object->color_table_index = uint8_t(reference->color_table_indexes[permutation]);
		object->color_table_permutation = uint8_t(permutation);
	}
}

void set_monster_magical_invisibility(int16_t monster_index, bool invisible)
{
	monster_data *monster = try_get_monster_data(monster_index);
	object_data *object = object_of(monster);
	if (!object) return;
	const uint32_t extra = _monster_is_invisible_extra_flag | _monster_does_not_autotarget_extra_flag | _monster_cannot_be_autotargeted_extra_flag;
	if (invisible)
	{
		object->flags |= _object_has_no_shadow_flag;
		// The local player's team sees the unit as transparent and other teams do not see it at
		// all. This flag therefore differs between machines and must not feed into the rules.
		object->flags |= monster->owner_team_index == local_player_team_index ? _object_is_rendered_transparently_flag : _object_is_not_rendered_flag;
		monster->extra_flags |= extra;
	}
	else
	{
		// Both drawing flags are cleared without asking which one was set, so the team comparison
		// need not be repeated.
		object->flags &= ~(_object_has_no_shadow_flag | _object_is_rendered_transparently_flag | _object_is_not_rendered_flag);
		monster->extra_flags &= ~extra;
	}
}

// ---------------------------------------------------------------- digest

inline constexpr digest_member monster_digest_members[] = {VAEL_DIGEST_VALUE(monster_data, identifier),
	VAEL_DIGEST_VALUE(monster_data, type), VAEL_DIGEST_VALUE(monster_data, flags), VAEL_DIGEST_VALUE(monster_data, extra_flags),
	VAEL_DIGEST_VALUE(monster_data, object_index), VAEL_DIGEST_VALUE(monster_data, carrying_object_index),
	VAEL_DIGEST_VALUE(monster_data, artifact_index), VAEL_DIGEST_LOCAL(monster_data, local_projectile_group_index),
	VAEL_DIGEST_VALUE(monster_data, unit_type), VAEL_DIGEST_VALUE(monster_data, owner_team_index),
	VAEL_DIGEST_VALUE(monster_data, owner_player_index), VAEL_DIGEST_VALUE(monster_data, cell_impassability_flags),
	VAEL_DIGEST_VALUE(monster_data, ticks_until_updating), VAEL_DIGEST_VALUE(monster_data, terrain_impassability_flags),
	VAEL_DIGEST_VALUE(monster_data, repeated_obstruction_count), VAEL_DIGEST_VALUE(monster_data, path_index),
	VAEL_DIGEST_VALUE(monster_data, path_segment_length), VAEL_DIGEST_VALUE(monster_data, waypoint_count),
	VAEL_DIGEST_VALUE(monster_data, waypoint_index), VAEL_DIGEST_VALUE(monster_data, desired_yaw),
	VAEL_DIGEST_VALUE(monster_data, final_desired_yaw),
	VAEL_DIGEST_RECORD(monster_data, waypoints, world_point2d_digest_description),
	VAEL_DIGEST_RECORD(monster_data, path_destination, world_point2d_digest_description),
	VAEL_DIGEST_RECORD(monster_data, target_location, world_point2d_digest_description),
	VAEL_DIGEST_RECORD(monster_data, last_target_location, world_point2d_digest_description),
	VAEL_DIGEST_VALUE(monster_data, target_location_height), VAEL_DIGEST_VALUE(monster_data, target_monster_index),
	VAEL_DIGEST_VALUE(monster_data, deferred_target_index), VAEL_DIGEST_VALUE(monster_data, attack_timer),
	VAEL_DIGEST_VALUE(monster_data, confusion_timer), VAEL_DIGEST_VALUE(monster_data, estimated_projectile_flight_time),
	VAEL_DIGEST_VALUE(monster_data, estimated_projectile_pitch), VAEL_DIGEST_VALUE(monster_data, projectile_initial_velocity),
	VAEL_DIGEST_VALUE(monster_data, avoiding_object_index), VAEL_DIGEST_VALUE(monster_data, pick_up_object_index),
	VAEL_DIGEST_VALUE(monster_data, pick_up_object_identifier), VAEL_DIGEST_VALUE(monster_data, aggressor_monster_index),
	VAEL_DIGEST_VALUE(monster_data, internal_command_identifier), VAEL_DIGEST_VALUE(monster_data, mana),
	VAEL_DIGEST_VALUE(monster_data, base_movement_speed), VAEL_DIGEST_VALUE(monster_data, formation_identifier),
	VAEL_DIGEST_VALUE(monster_data, formation_position), VAEL_DIGEST_LOCAL(monster_data, formation_index),
	VAEL_DIGEST_VALUE(monster_data, last_formation_index), VAEL_DIGEST_VALUE(monster_data, formation_angle),
	VAEL_DIGEST_VALUE(monster_data, height_over_mesh), VAEL_DIGEST_VALUE(monster_data, action),
	VAEL_DIGEST_VALUE(monster_data, action_permutation), VAEL_DIGEST_VALUE(monster_data, ammunition_count),
	VAEL_DIGEST_LOCAL(monster_data, display_dirty_flags), VAEL_DIGEST_VALUE(monster_data, experience),
	VAEL_DIGEST_VALUE(monster_data, battles_survived), VAEL_DIGEST_VALUE(monster_data, original_name_string_index),
	VAEL_DIGEST_VALUE(monster_data, maximum_artifacts_carried), VAEL_DIGEST_VALUE(monster_data, held_object_count),
	VAEL_DIGEST_UNUSED(monster_data, unused0), VAEL_DIGEST_VALUE(monster_data, held_object_indexes),
	VAEL_DIGEST_LOCAL(monster_data, current_local_projectile_group_index),
	VAEL_DIGEST_LOCAL(monster_data, current_overhead_text_index), VAEL_DIGEST_UNUSED(monster_data, unused1),
	VAEL_DIGEST_VALUE(monster_data, artifact_timer), VAEL_DIGEST_VALUE(monster_data, carried_artifact_flags),
	VAEL_DIGEST_VALUE(monster_data, orig_type), VAEL_DIGEST_VALUE(monster_data, orig_base_movement_speed),
	VAEL_DIGEST_UNUSED(monster_data, unused2), VAEL_DIGEST_VALUE(monster_data, monster_map_action_data), VAEL_DIGEST_UNUSED(monster_data, unused4),
	VAEL_DIGEST_VALUE(monster_data, marker_index), VAEL_DIGEST_VALUE(monster_data, propelled_yaw),
	VAEL_DIGEST_VALUE(monster_data, propelled_timer), VAEL_DIGEST_VALUE(monster_data, propulsion_speed),
	VAEL_DIGEST_VALUE(monster_data, name), VAEL_DIGEST_UNUSED(monster_data, unused3)};
// Ties the member list above to monster_data. A field added to the record needs an entry there, in
// the class that suits it: the dirty flags and the indexes of local effects and overhead text, for
// instance, are listed as local and not as plain values.
VAEL_DIGEST_DESCRIPTION(monster, monster_data);

void monsters_add_to_digest(world_digest *digest)
{
	// Passes the whole array with the description, so the digest follows the member list above and
	// no field is named here.
	world_digest_add_datum_array(digest, monster_data_array, &monster_digest_description);
}
