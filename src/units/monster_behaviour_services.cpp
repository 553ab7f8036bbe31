// monster_behaviour_services: the defaults, until the modules register.
#include "monster_behaviour_services.h"

#include <cstring>

#include "monsters.h"
#include "unit_definitions.h"

#include "lockstep.h"

namespace {

// Supplies a working answer for every slot of monster_behaviour_services and keeps one live table
// that registration can overwrite slot by slot. The table starts as a copy of the constant
// defaults, so a call through it works before anything has registered. Most defaults are inert and
// ignore their arguments; the attack and effect-modifier lookups instead read the unit's own
// definitions. Callers reach the table through get_monster_behaviour_services.
int32_t default_linear_distance_to_best_point_of_attack(int16_t) { return 0; }
int32_t default_linear_distance_to_enemy(int16_t) { return NO_ENEMY_DISTANCE; }
bool default_aim_monster(int16_t, int16_t, world_point2d *) { return false; }
bool default_monster_wants_to_charge(int16_t, int32_t) { return false; }
bool default_try_monster_attack(int16_t) { return false; }
void default_monster_attacking(int16_t) {}
void default_monster_confused(int16_t) {}
int16_t default_choose_monster_attack_index(int16_t, int16_t) { return NONE; }
bool default_handle_monster_attack(int16_t, int16_t, int16_t) { return false; }

// Falls back in steps: a unit or definition that cannot be found yields the shared default attack,
// so this function itself adds no null result for callers to handle.
const monster_attack_definition *default_get_monster_attack_definition(int16_t monster_index, int16_t attack_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	const monster_definition *definition = monster ? get_monster_definition(monster->type) : nullptr;
	if (!definition) return get_default_monster_attack_definition();
	// This test must precede the clamp below, which treats the index as a plain slot number. A
	// unit without an artifact definition gets its first attack instead.
	if (attack_index == ARTIFACT_ATTACK_PERMUTATION)
	{
		const artifact_definition *artifact = get_artifact_definition(monster->artifact_index);
		return artifact ? &artifact->override_attack : &definition->attacks[0];
	}
	// Out-of-range indexes are pulled to the nearest slot: -3 reads attack 0, and anything past
	// the end reads the last one.
	if (attack_index < 0) attack_index = 0;
	if (attack_index >= MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER) attack_index = MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER - 1;
	return &definition->attacks[attack_index];
}

int16_t default_get_monster_attack_sequence_index(const monster_attack_definition *attack, angle)
{
	return attack ? attack->sequences[0].sequence_index : int16_t(NONE);
}

void default_swap_visibility_buffers(void) {}
void default_build_monster_visibility(int16_t) {}
void default_switch_monster_artifact(int16_t) {}
bool default_give_object_to_monster(int16_t, int16_t) { return false; }
uint16_t default_monster_could_pick_up_object(int16_t, int16_t) { return 0; }

void default_get_monster_effect_modifiers(int16_t monster_index, int16_t modifiers[NUMBER_OF_EFFECT_MODIFIERS])
{
	const monster_data *monster = try_get_monster_data(monster_index);
	const object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
	const object_definition *definition = get_object_definition(object ? object->type : int16_t(NONE));
	// The size comes from the definition's array because the parameter is really a pointer, whose
	// sizeof would not cover the modifiers.
	memcpy(modifiers, definition->effect_modifiers, sizeof(definition->effect_modifiers));
}

bool default_monster_bumped_flag(int16_t, int16_t, int16_t) { return false; }
void default_adjust_damage_statistics(int16_t, int16_t, int16_t, bool, bool, bool, bool, int16_t) {}
void default_add_tracking_object(int16_t, int16_t) {}

// Entries are positional and must follow the field order of the struct. Neighbours such as
// monster_attacking and monster_confused share a signature, so swapping them would still compile.
const monster_behaviour_services default_services = {
	default_linear_distance_to_best_point_of_attack,
	default_linear_distance_to_enemy,
	default_aim_monster,
	default_monster_wants_to_charge,
	default_try_monster_attack,
	default_monster_attacking,
	default_monster_confused,
	default_choose_monster_attack_index,
	default_handle_monster_attack,
	default_get_monster_attack_definition,
	default_get_monster_attack_sequence_index,
	default_swap_visibility_buffers,
	default_build_monster_visibility,
	default_switch_monster_artifact,
	default_give_object_to_monster,
	default_monster_could_pick_up_object,
	default_get_monster_effect_modifiers,
	default_monster_bumped_flag,
	default_adjust_damage_statistics,
	default_add_tracking_object,
};

monster_behaviour_services services_table = default_services;

} // namespace

void register_monster_behaviour_services(const monster_behaviour_services *services)
{
	// Null puts back all the defaults, undoing earlier registrations.
	if (!services)
	{
		services_table = default_services;
		return;
	}
	monster_behaviour_services &table = services_table;
// A null field leaves the current entry alone, so several modules can each register their own
// part. Only pointers are copied, so the caller's struct need not outlive the call.
#define VAEL_TAKE_SERVICE(field) \
	if (services->field) table.field = services->field
	VAEL_TAKE_SERVICE(linear_distance_to_best_point_of_attack);
	VAEL_TAKE_SERVICE(linear_distance_to_enemy);
	VAEL_TAKE_SERVICE(aim_monster);
	VAEL_TAKE_SERVICE(monster_wants_to_charge);
	VAEL_TAKE_SERVICE(try_monster_attack);
	VAEL_TAKE_SERVICE(monster_attacking);
	VAEL_TAKE_SERVICE(monster_confused);
	VAEL_TAKE_SERVICE(choose_monster_attack_index);
	VAEL_TAKE_SERVICE(handle_monster_attack);
	VAEL_TAKE_SERVICE(get_monster_attack_definition);
	VAEL_TAKE_SERVICE(get_monster_attack_sequence_index);
	VAEL_TAKE_SERVICE(swap_visibility_buffers);
	VAEL_TAKE_SERVICE(build_monster_visibility);
	VAEL_TAKE_SERVICE(switch_monster_artifact);
	VAEL_TAKE_SERVICE(give_object_to_monster);
	VAEL_TAKE_SERVICE(monster_could_pick_up_object);
	VAEL_TAKE_SERVICE(get_monster_effect_modifiers);
	VAEL_TAKE_SERVICE(monster_bumped_flag);
	VAEL_TAKE_SERVICE(adjust_damage_statistics);
	// A slot added to the struct needs a line in this list too, or a registered procedure for it
	// would be ignored.
	VAEL_TAKE_SERVICE(add_tracking_object);
#undef VAEL_TAKE_SERVICE
}

const monster_behaviour_services *get_monster_behaviour_services(void)
{
	// The address stays the same across registrations, so a pointer kept by a caller sees later
	// changes.
	return &services_table;
}
