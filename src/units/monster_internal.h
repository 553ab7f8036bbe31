// monster_internal: the small accessors every unit module reads the world
// through (the game-play version, the game's options, the services table,
// a unit's object, definition and target index). Internal to the units:
// only their sources include it, before lockstep.h. Each accessor tolerates
// a null unit where its callers rely on that (object_of, definition_of).
#pragma once

#include <cstdint>

#include "game.h"
#include "monster_services.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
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
