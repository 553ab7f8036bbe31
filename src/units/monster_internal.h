// monster_internal: the small accessors every unit module reads the world
// through (the game-play version, the game's options, the services table,
// a unit's object, definition and target index, an item's projectile type
// and artifact, dropping a target). Internal to the units: only their sources include it,
// before lockstep.h. Each accessor tolerates a null unit where its callers
// rely on that (object_of, definition_of).
#pragma once

#include <cstdint>

#include "game.h"
#include "monster_services.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "projectiles.h"
#include "unit_definitions.h"

inline int16_t version(void)
{
	return game_play_version;
}

inline bool game_option(uint32_t flag)
{
	return game && (game->option_flags & flag);
}

inline const monster_services *services(void)
{
	return get_monster_services();
}

inline object_data *object_of(const monster_data *monster)
{
	return monster ? get_object_data(monster->object_index) : nullptr;
}

inline const monster_definition *definition_of(const monster_data *monster)
{
	return monster ? get_monster_definition(monster->type) : nullptr;
}

inline bool has_target_index(const monster_data *monster)
{
	return (monster->flags & _monster_has_valid_target_index_flag) && monster->target_monster_index != NONE;
}

inline world_point2d to_point2d(const world_point3d &point)
{
	return {point.x, point.y};
}

// Being healed or held, stoned or paralyzed: the unit cannot act.
inline bool incapacitated(const monster_data *monster)
{
	return monster->action == _monster_action_being_healed || monster->action == _monster_action_being_held ||
		monster->action == _monster_action_stoned || monster->action == _monster_action_paralyzed;
}

// Items are projectiles: a held one rests as a dormant object whose owner
// index is its definition; a live one's record names the definition. NONE
// for no object or one that is not a projectile.
inline int16_t item_projectile_type(int16_t object_index)
{
	const object_data *object = get_object_data(object_index);
	if (!object) return NONE;
	if (object->owner == _object_is_dormant_projectile) return object->owner_index;
	if (object->owner != _object_is_projectile) return NONE;
	const projectile_data *projectile = get_projectile_data(object->owner_index);
	return projectile ? projectile->type : int16_t(NONE);
}

// The artifact a projectile definition stands for, or none.
inline const artifact_definition *projectile_artifact(int16_t projectile_type)
{
	const projectile_definition *definition = get_projectile_definition(projectile_type);
	return definition ? get_artifact_definition(definition->artifact_index) : nullptr;
}

// The unit lets go of its target: the targeting and attack flags cleared,
// the attack marked aborted (the target index and location are the
// caller's).
inline void drop_target_flags(monster_data *monster)
{
	monster->extra_flags &= ~(_monster_failed_to_attack_extra_flag | _monster_ignores_model_collisions_extra_flag
		| _monster_chain_lightning_prevention_extra_flag | _monster_will_use_old_collision_detection_extra_flag);
	monster->flags &= ~(_monster_has_valid_target_flag | _monster_responding_to_command_flag | _monster_responding_to_target_command_flag
		| _monster_has_valid_target_index_flag | _monster_has_valid_target_location_flag | _monster_did_not_get_targeting_solution_flag
		| _monster_will_use_special_ability_flag | _monster_is_using_special_ability_flag | _monster_target_has_caused_melee_damage_flag);
	monster->flags |= _monster_attack_was_aborted_flag;
}
