// monster_damage: accelerate_monster, step by step.
#include "monster_damage.h"

#include <algorithm>
#include <cstdlib>

#include "damage.h"
#include "game.h"
#include "mesh.h"
#include "monster_internal.h"
#include "monster_items.h"
#include "monster_services.h"
#include "monster_targeting.h"
#include "monster_update.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "path_finding.h"
#include "players.h"
#include "unit_definitions.h"

#include "lockstep.h"

namespace {

// Applies one damage record to one unit and decides everything that follows from it.
// accelerate_monster first settles holds, healing, stoning and blocked blows, which can end the
// call early, then adjusts the amount and passes it to damage_object. The result flags and the
// shock, which is the harm as a fraction of maximum vitality, drive flinching, propulsion, rage
// and the choice of death. Reactions and statistics run before kill_monster, while the unit's
// state can still be read. Handlers called on the way may remove a unit, so units are looked up
// again by index and identifier.
enum
{
	CONFUSION_MANA_DIVISOR = 5,
	PROPULSION_TIMER_FACTOR = 10,
	PROPULSION_SPEED_FACTOR = 110,
	PROPULSION_RENEWAL_NUMERATOR = 7208960,
	CHARGE_TERRAIN_COST_BYTE = 10
};

constexpr tag CONFUSION_LOCAL_PROJECTILE_GROUP_TAG = make_tag("coef");

// With no game loaded the answer is false for any scoring, so callers need no null test of their
// own.
bool game_scoring(int16_t scoring)
{
	return game && game->scoring == scoring;
}

void set_action(int16_t monster_index, int8_t action, int16_t permutation)
{
	set_monster_action(monster_index, action, permutation);
}

bool is_one_of(int8_t action, std::initializer_list<int8_t> actions)
{
	return std::find(actions.begin(), actions.end(), action) != actions.end();
}

bool held_stoned_or_paralyzed(const monster_data *monster)
{
	return is_one_of(monster->action, {_monster_action_being_held, _monster_action_stoned, _monster_action_paralyzed});
}

// Marks the projectile's detonation as decided here and names the group to use. Passing NONE still
// sets the flag, so the detonation counts as handled with no group.
void handle_detonation(damage_data *damage, int16_t group)
{
	damage->flags |= _detonation_projectile_group_handled_by_obstacle_flag;
	damage->detonation_projectile_group_type = group;
}

// An attacking unit's attack is aborted (the rule shared by holds, heals,
// flinches and pushes).
void abort_attack(int16_t monster_index, monster_data *monster)
{
	// The abort takes the attack index from action_permutation, so it has to run before the caller
	// sets a new action. The handler may also remove the unit, hence the test that follows;
	// callers repeat it with the identifier.
	handle_monster_attack(monster_index, monster->action_permutation, _attack_abort);
	if (!get_monster_data(monster_index)) return;
	// From 1601 on, a movement order waiting behind the attack makes the unit forget its target.
	// The general valid-target flag goes too only from 1691, while the deferred flag itself is
	// cleared in every version.
	if (version() >= 1601 && (monster->extra_flags & _monster_has_deferred_movement_command_extra_flag))
	{
		monster->flags &= ~(_monster_has_valid_target_index_flag | _monster_has_valid_target_location_flag);
		if (version() >= 1691) monster->flags &= ~_monster_has_valid_target_flag;
	}
	monster->extra_flags &= ~_monster_has_deferred_movement_command_extra_flag;
}

// Height is ignored: two objects at the same x and y are at distance 0 whatever their z.
world_distance object_distance2d(const object_data *a, const object_data *b)
{
	const world_point2d pa = {a->location.position.x, a->location.position.y}, pb = {b->location.position.x, b->location.position.y};
	return distance2d(&pa, &pb);
}

// A missile unit (or a melee unit that mixes in missiles) whose last attack
// failed lets go of its target to turn on its attacker.
void drop_failed_target(monster_data *monster, bool command_exempts)
{
	if (!(monster->flags & _monster_has_valid_target_index_flag) || !(monster->extra_flags & _monster_failed_to_attack_extra_flag)) return;
	// The caller picks which order protects the target: any command for mixed melee units, only a
	// target command for missile units.
	if (command_exempts) return;
	monster->flags &= ~_monster_has_valid_target_index_flag;
	// The general flag stands for either kind of target, so it survives while a target location is
	// still valid.
	if (!(monster->flags & _monster_has_valid_target_location_flag)) monster->flags &= ~_monster_has_valid_target_flag;
}

// Step 14: the unit's answer to a hit it survived.
void turn_on_attacker(int16_t monster_index, monster_data *monster, const monster_definition *definition, const damage_definition *damage_type,
	int16_t attacker_index, const monster_data *attacker, bool flinched, bool propelled)
{
	const object_data *object = object_of(monster);
	const object_data *attacker_object = object_of(attacker);
	if (!object || !attacker_object) return;
	const bool attacking = monster->action == _monster_action_attacking;
	// An attacking unit keeps its target unless the hit made it flinch or pushed it; a unit doing
	// anything else is ready to switch. The class rules below can only withdraw this readiness.
	bool switches = flinched || propelled || !attacking;
	bool retreats = false;
	uint16_t flags = _switch_target_activate_adjacents_flag;
	const world_distance distance = object_distance2d(object, attacker_object);
	const bool long_range = (damage_type->flags & _damage_is_long_range_flag) != 0;
	const int16_t monster_class = definition->monster_class;

	if (long_range)
	{
		// A unit ordered to stop does not turn on a distant shooter, and it skips the class rules
		// altogether.
		if (monster->flags & _monster_was_stopped_flag)
		{
			switches = false;
		}
		else
		{
			switch (monster_class)
			{
			case _monster_class_melee:
				// Melee units do not chase a shooter who stands beyond their critical distance.
				if (distance > definition->critical_distance) switches = false;
				if (definition->hack_flags & _hack_mixes_missile_melee_behaviour_flag)
				{
					drop_failed_target(monster, (monster->flags & _monster_responding_to_command_flag) != 0);
					// The nearer of the current enemy and the attacker decides. With
					// activation_distance 5, an enemy at 4 and an attacker at 9, the unit is not
					// told to retreat.
					const world_distance nearer = std::min(linear_distance_to_enemy(monster_index), distance);
					if (!(monster->flags & _monster_responding_to_target_command_flag) && nearer > definition->activation_distance)
					{
						// The flag is set here directly, so it holds even when switches is false
						// and the function leaves before changing target.
						monster->flags |= _monster_needs_to_retreat_flag;
						retreats = true;
					}
				}
				break;
			case _monster_class_missile:
				drop_failed_target(monster, (monster->flags & _monster_responding_to_target_command_flag) != 0);
				// Under either of the two game options, explosions and explosive electricity do
				// not cause a retreat, however far away the attacker is.
				if (distance > definition->activation_distance
					&& !(game_option(_game_option_uses_qdx_flag | _game_option_uses_anticlump_flag)
						&& (damage_type->type == _damage_explosion || damage_type->type == _damage_explosive_electricity)))
				{
					retreats = true;
				}
				break;
			default:
				retreats = true;
				break;
			}
		}
	}
	else if (version() >= 1301)
	{
		flags |= _switch_target_close_range_flag;
		if (monster_class == _monster_class_melee)
		{
			if (monster->flags & _monster_responding_to_command_flag) switches = false;
			// Both limits must be exceeded before the attacker is ignored. With a critical
			// distance of 2 and an activation distance of 5, an attacker at 4 is still answered.
			if (distance > definition->critical_distance && distance > definition->activation_distance) switches = false;
		}
		else if (monster_class == _monster_class_missile)
		{
			drop_failed_target(monster, (monster->flags & _monster_responding_to_target_command_flag) != 0);
			if (distance > definition->activation_distance) retreats = true;
		}
		else
		{
			retreats = true;
		}
	}
	else
	{
		flags |= _switch_target_close_range_flag;
		// Before 1301 the class is tested as a range, so the result depends on the order of the
		// class constants: those from suicide through invisible observer retreat.
		if (monster_class >= _monster_class_suicide && monster_class <= _monster_class_invisible_observer) retreats = true;
	}

	// Charging units run at their attacker.
	if (version() >= 1301 && version() <= 1600 && (definition->hack_flags & _hack_unit_can_charge_flag)
		&& (monster->action == _monster_action_moving || monster->action == _monster_action_turning)
		&& monster->action_permutation != _monster_permutation_running)
	{
		// One byte of terrain_costs serves here as a charge range in whole WORLD_ONE units: a
		// value of 5 allows charges at shooters nearer than 5 * WORLD_ONE. Close-range hits need
		// no such limit.
		if (!long_range || distance < int32_t(definition->terrain_costs[CHARGE_TERRAIN_COST_BYTE]) * WORLD_ONE)
		{
			monster->extra_flags |= _monster_wants_to_run_extra_flag;
		}
	}

	if (!switches) return;
	// Read before the switch, since switching targets may change the command flags that decide
	// whether a retreat is allowed.
	const bool was_responding_to_target = (monster->flags & _monster_responding_to_target_command_flag) != 0;
	if (try_and_switch_target_indexes(monster_index, attacker_index, flags))
	{
		if (monster_class == _monster_class_melee && !long_range) monster->flags |= _monster_target_has_caused_melee_damage_flag;
		if (retreats && !was_responding_to_target) monster->flags |= _monster_needs_to_retreat_flag;
	}
}

} // namespace

// Gives the harm as a 16-bit fraction of maximum vitality: 50 out of 200 is 50 * 65536 / 200 =
// 16384, a quarter. The product is taken in 64 bits because damage of 32768 would already overflow
// a signed 32-bit one.
uint16_t monster_system_shock(int32_t damage, int32_t maximum_vitality)
{
	// A hit of the whole maximum is the whole fraction, not 65536 wrapped to 0;
	// a heal (negative damage) is no shock, not a fraction wrapped near 65536.
	if (damage <= 0) return 0;
	if (damage > maximum_vitality || (damage == maximum_vitality && maximum_vitality > 0)) return 65535;
	if (maximum_vitality == 0) return 0;
	return uint16_t(int64_t(damage) * 65536 / maximum_vitality);
}

// Mirrors the origin through the unit on one axis and keeps the result on the map. An origin of
// 1000 and a unit at 1500 give 2000; an origin of 3000 and a unit at 1000 give -1000, held at 0.
// The upper limit is size - 1, or 0 for an empty map.
world_distance monster_propulsion_destination(world_distance origin, world_distance x, world_distance size)
{
	// The rule as written mixes an offset (origin - x) and a cell count with
	// world coordinates, which sends the unit to the map's corner; what it
	// means is the point as far beyond the unit as the origin is before it.
	if (origin == x) return x;
	const int64_t beyond = 2 * int64_t(x) - origin;
	return world_distance(std::clamp<int64_t>(beyond, 0, std::max<int64_t>(int64_t(size) - 1, 0)));
}

// Returns the push as 16.16 fixed point. Kinetic and steel slashing damage use the velocity
// itself, up to 6; other types use velocity / 64, up to 1. With damage_to_propulsion 65535 and
// damage 256, a kinetic hit at velocity 6 gives 0.75 * 6 * 65536 = 294912, while an explosion at
// velocity 64 gives 49152. The fraction is cut off, so a weak hit can return 0.
int32_t monster_propulsion_push(uint16_t damage_to_propulsion, int32_t damage, int32_t velocity, int16_t damage_type)
{
	const long double v = velocity;
	long double effect;
	if (damage_type == _damage_kinetic || damage_type == _damage_steel_slashing) effect = std::min(v, 6.0L);
	else effect = std::min(v / 64.0L, 1.0L);
	const long double push = (long double)damage_to_propulsion * 0.75L / 65535.0L * ((long double)damage * effect) / 256.0L * 65536.0L;
	return int32_t(push);
}

// Starts from the shock, where a value equal to the limit is still soft, then lets the damage type
// override it. Gas is soft however great the shock, and fire burns only units that have a burning
// death group. Stone is tested last, so a stoned unit dies hard even from gas unless it is
// immobile.
int16_t monster_death_type(const monster_definition *definition, int16_t damage_type, uint16_t shock, bool stoned, bool immobile)
{
	int16_t death = shock > definition->hard_death_system_shock ? int16_t(_monster_death_hard) : int16_t(_monster_death_soft);
	switch (damage_type)
	{
	case _damage_explosion:
	case _damage_magical:
	case _damage_explosive_electricity:
		if (!immobile) death = _monster_death_hard;
		break;
	case _damage_fire:
		if (definition->burning_death_projectile_group_type != NONE) death = _monster_death_fire;
		break;
	case _damage_gas:
		death = _monster_death_soft;
		break;
	default:
		break;
	}
	if (stoned && !immobile) death = _monster_death_hard;
	return death;
}

// Returns true only when damage_object reported a death. False covers the rest: missing data,
// kinds that do no harm, a blocked blow and a hit the unit survived.
bool accelerate_monster(const damage_definition *definition, damage_data *damage, int16_t monster_index)
{
	monster_data *monster = get_monster_data(monster_index);
	const monster_definition *monster_definition_record = definition_of(monster);
	object_data *object = object_of(monster);
	if (!monster || !monster_definition_record || !object || !definition || !damage) return false;
	const monster_definition *creature = monster_definition_record;
	// Kept so that, after a handler has run, the slot can be checked to hold the same unit and not
	// an empty or reused entry.
	const int16_t identifier = monster->identifier;
	const bool attacking = monster->action == _monster_action_attacking;

	// 1.
	monster->aggressor_monster_index = damage->owner_monster_index;
	int16_t modifiers[EFFECT_MODIFIER_COUNT];
	get_monster_effect_modifiers(monster_index, modifiers);
	int32_t amount = damage->damage;

	// 2. The kinds of damage that act before any harm.
	switch (definition->type)
	{
	case _damage_hold:
		// A unit already held keeps its running timer; a second hold neither extends nor restarts
		// it.
		if (monster->action == _monster_action_being_held) return false;
		if (attacking) abort_attack(monster_index, monster);
		if (!get_monster_data_by_identifier(monster_index, identifier)) return false;
		set_action(monster_index, _monster_action_being_held, NONE);
		// Damage counts in 1/256 steps here, so an amount of 256 holds for exactly
		// HOLD_TICKS_PER_DAMAGE ticks.
		monster->attack_timer = int16_t(amount * HOLD_TICKS_PER_DAMAGE / 256);
		handle_detonation(damage, NONE);
		return false;
	case _damage_healing:
	{
		const monster_data *healer = get_monster_data_by_identifier(damage->owner_monster_index, damage->owner_monster_identifier);
		// A non-negative amount is accepted from anyone, even without a living healer. A negative
		// one works only when the healer still exists and is on the unit's team.
		const bool applies = amount >= 0 || (healer && healer->owner_team_index == monster->owner_team_index);
		if (!applies) return false;
		if (version() == 1695 && (creature->flags & _monster_cannot_be_healed_flag)) return false;
		if (attacking) abort_attack(monster_index, monster);
		if (!get_monster_data_by_identifier(monster_index, identifier)) return false;
		set_action(monster_index, _monster_action_being_healed, NONE);
		handle_detonation(damage, NONE);
		return false;
	}
	case _damage_steel_slashing:
	case _damage_claws_slashing:
		// Slashing only picks its impact group here and then goes on as ordinary damage; later
		// steps may replace the group.
		handle_detonation(damage, creature->melee_impact_projectile_group_type);
		break;
	case _damage_stoning:
		// A unit with a stone modifier of 0 is immune, and the damage record is left without a
		// handled detonation.
		if (monster->action == _monster_action_stoned || modifiers[_effect_modifier_stone] == 0) return false;
		set_action(monster_index, _monster_action_stoned, _monster_permutation_turning_to_stone);
		handle_detonation(damage, NONE);
		return false;
	default:
		break;
	}

	// 3. Blocking its own target's blow.
	bool blocked = false;
	// The NONE test matters because a unit without a target also holds NONE, and would otherwise
	// count as blocking damage that has no owner.
	if (monster->action == _monster_action_blocking && damage->owner_monster_index != NONE
		&& damage->owner_monster_index == monster->target_monster_index)
	{
		if (!(definition->flags & _damage_cannot_be_blocked_flag))
		{
			handle_detonation(damage, creature->blocked_impact_projectile_group_type);
			return false;
		}
		// A blow that cannot be blocked still loses half its amount: 100 becomes 50 and continues
		// through the steps below.
		amount /= 2;
		blocked = true;
	}

	// 4.
	if (monster->extra_flags & _monster_is_invisible_extra_flag) set_monster_magical_invisibility(monster_index, false);

	// 5. Stone.
	if (version() < 1301 || !(monster->extra_flags & _monster_immobile_extra_flag))
	{
		if (monster->action == _monster_action_stoned)
		{
			amount *= STONED_DAMAGE_MULTIPLIER;
			handle_detonation(damage, get_internal_projectile_group_type(_internal_projectile_group_stone_impact_effect));
		}
		else if ((creature->flags & _monster_turns_to_stone_when_killed_flag) && object->vitality < object->maximum_vitality / 4)
		{
			set_action(monster_index, _monster_action_stoned, _monster_permutation_turning_to_stone);
		}
	}

	// 6-7. Mercy for human players in co-operative games; traded units.
	if (game_option(_game_option_cooperative_flag) && !(monster->flags & _monster_ignores_user_commands_flag) && game)
	{
		const player_data *player = get_player_data(monster->owner_player_index);
		if (player && player->type == _player_type_human)
		{
			// Integer steps: 100 becomes 50 on kindergarten and 75 on easy. They stack with the
			// halving in step 3, so a blocked 100 on kindergarten ends as 25.
			if (game->difficulty_level == _difficulty_kindergarten) amount /= 2;
			else if (game->difficulty_level == _difficulty_easy) amount = amount * 3 / 4;
		}
	}
	// Only positive amounts are cancelled, so a negative one still reaches a unit being traded.
	if ((monster->extra_flags & _monster_is_being_traded_extra_flag) && amount > 0) amount = 0;
	// Set again because slashing damage named its melee impact group in step 2 and this one has to
	// win.
	if (blocked) handle_detonation(damage, creature->blocked_impact_projectile_group_type);

	// 8. The damage.
	uint16_t result = 0;
	int16_t dealt = 0;
	// The amount is limited before narrowing: 40000 becomes 32767 and does not wrap to a negative
	// number.
	const bool died = damage_object(monster->object_index, definition, int16_t(std::clamp<int32_t>(amount, INT16_MIN, INT16_MAX)),
		creature->absorbed_fraction, &result, &dealt);
	object = object_of(monster);
	// Without an object there is nothing left to react with, so reactions, statistics and
	// kill_monster are all skipped.
	if (!object) return died;
	const bool absorbed = (result & _object_damage_absorbed_flag) != 0;
	const bool stunned = (result & _object_damage_can_stun_flag) != 0;
	const uint16_t shock = monster_system_shock(dealt, object->maximum_vitality);
	const bool does_not_flinch = (definition->flags & _damage_does_not_make_monsters_flinch_flag) != 0;
	// While such healing runs, the unit takes the damage but neither flinches nor is pushed.
	const bool healing_unstoppable = monster->action == _monster_action_being_healed && (monster->flags & _monster_healing_cannot_be_stopped_flag);

	bool flinched = false, propelled = false;
	if (!died)
	{
		// 9. What the hit did.
		if ((result & _object_damage_paralyzed_flag) && !incapacitated(monster))
		{
			set_action(monster_index, _monster_action_paralyzed, _monster_permutation_being_paralyzed);
		}
		if (absorbed) handle_detonation(damage, creature->absorbed_impact_projectile_group_type);
		else if (dealt == 0) handle_detonation(damage, NONE);
		if ((result & _object_damage_charmed_flag) && damage->owner_unit_index != NONE)
		{
			const unit_definition *owner_unit = get_unit_definition(damage->owner_unit_index);
			int16_t player_index = owner_unit ? owner_unit->player_index : int16_t(NONE);
			// The owner's unit type may belong to no player. From 1601 on, the player is then
			// taken from the owning unit itself, if it still exists.
			if (version() >= 1601 && player_index == NONE)
			{
				const monster_data *owner = try_get_monster_data(damage->owner_monster_index);
				player_index = owner ? int16_t(owner->owner_player_index) : int16_t(NONE);
			}
			bool changed_hands = false;
			// The unit changes hands only if the player is a different one and, after 1500, has a
			// unit type that can hold it.
			if (player_index != NONE && player_index != monster->owner_player_index
				&& (version() <= 1500 || find_player_unit_type_for_monster(player_index, monster_index) != NONE))
			{
				change_monster_owner(monster_index, player_index);
				changed_hands = true;
			}
			// Gives the detonation back to the projectile. Up to 1600 this happens even when the
			// charm changed nothing.
			if (version() <= 1600 || changed_hands) damage->flags &= ~_detonation_projectile_group_handled_by_obstacle_flag;
		}
		// A second confusion does not renew the timer. The first one strips the target, the
		// waypoints and the path, so no earlier order goes on steering the unit.
		if ((result & _object_damage_confused_flag) && !(monster->extra_flags & _monster_is_confused_extra_flag))
		{
			monster->extra_flags |= _monster_is_confused_extra_flag;
			// Mana of 2560 gives 2560 * 30 / 256 / 5 = 60. Version 1300 uses this formula even
			// with no mana spent; later ones then use the amount, where 512 also gives 60.
			if (version() == 1300 || damage->mana_used) monster->confusion_timer = int16_t((damage->mana_used * 30 / 256) / CONFUSION_MANA_DIVISOR);
			else monster->confusion_timer = int16_t(uint32_t(uint16_t(amount)) * 30 / 256);
			monster->target_monster_index = NONE;
			monster->extra_flags |= _monster_does_not_autotarget_extra_flag;
			drop_target_flags(monster);
			monster->flags &= ~(_monster_needs_new_path_flag | _monster_has_obstructed_path_flag);
			monster->waypoint_count = 0;
			if (monster->path_index != NONE) delete_path(&monster->path_index);
			const int16_t group_type = services()->local_projectile_group_type(CONFUSION_LOCAL_PROJECTILE_GROUP_TAG);
			if (group_type != NONE)
			{
				monster->local_projectile_group_index = services()->new_local_projectile_group(group_type, &object->location.position,
					monster->object_index, object->location.yaw, NONE, NONE);
			}
		}

		// 10. Flinching.
		if ((shock >= creature->flinch_system_shock || stunned) && !held_stoned_or_paralyzed(monster))
		{
			// The dealt test is needed because a hit of 0 has shock 0, which still reaches a
			// flinch limit of 0. An absorbed hit may cause a flinch without dealing harm.
			flinched = !((dealt == 0 && !absorbed) || healing_unstoppable || does_not_flinch);
		}
		// 11. Propulsion.
		if ((creature->flags & _monster_can_be_propelled_flag) && (shock >= creature->propelled_system_shock || stunned)
			&& !held_stoned_or_paralyzed(monster) && (dealt != 0 || absorbed) && !healing_unstoppable && !does_not_flinch)
		{
			// Only these five types push a unit; a strong hit of another type can at most make it
			// flinch.
			propelled = definition->type == _damage_explosion || definition->type == _damage_magical || definition->type == _damage_kinetic
				|| definition->type == _damage_steel_slashing || definition->type == _damage_explosive_electricity;
		}

		// 12. Rage.
		if (!(monster->extra_flags & _monster_is_berserk_extra_flag))
		{
			// A limit of 0 turns that cause of rage off. The other cause compares remaining
			// vitality as a 16-bit fraction: 30 of 120 is 16384, and anything below the limit
			// enrages.
			const bool shocked = creature->berserk_system_shock && creature->berserk_system_shock < shock;
			const uint32_t fraction = object->maximum_vitality > 0 ? uint32_t(std::max<int32_t>(0, object->vitality)) * 65536u / uint32_t(object->maximum_vitality)
																   : 0u;
			const bool weakened = creature->berserk_vitality && fraction < creature->berserk_vitality;
			if (shocked || weakened)
			{
				// Rage replaces the identifier, so the lookups from here on use
				// monster->identifier and not the copy saved at entry.
				monster_change_identifier(monster_index);
				monster->extra_flags |= _monster_is_berserk_extra_flag;
				monster->target_monster_index = NONE;
				monster->flags &= ~(_monster_has_valid_target_flag | _monster_responding_to_command_flag | _monster_responding_to_target_command_flag
					| _monster_has_valid_target_index_flag | _monster_will_use_special_ability_flag | _monster_is_using_special_ability_flag
					| _monster_target_has_caused_melee_damage_flag);
				if (version() >= 1701) monster->flags &= ~_monster_was_stopped_flag;
				make_monster_taunt(monster_index);
			}
		}

		// 13. An attack in progress.
		if (monster->action == _monster_action_attacking && (flinched || propelled) && monster->action_permutation != NONE)
		{
			const monster_attack_definition *attack = get_monster_attack_definition(monster_index, monster->action_permutation);
			// An attack that cannot be aborted, or damage that does not interrupt, cancels both
			// reactions, so steps 17 and 18 leave the action alone.
			if ((attack->flags & _monster_attack_cannot_be_aborted_flag) || (definition->flags & _damage_does_not_interrupt_events_flag))
			{
				flinched = propelled = false;
			}
			else
			{
				abort_attack(monster_index, monster);
			}
		}
		if (!get_monster_data_by_identifier(monster_index, monster->identifier)) return false;
	}

	// 14. Reactions.
	monster_data *attacker = get_monster_data_by_identifier(damage->owner_monster_index, damage->owner_monster_identifier);
	// Confused or enraged units that survive do not respond to the attacker, but a death is always
	// handled here so that the attacker gets its sound and experience.
	if (attacker && (died || !(monster->extra_flags & (_monster_is_confused_extra_flag | _monster_is_berserk_extra_flag))))
	{
		// In hunting games a hunted creature counts as an enemy even to its own team.
		const bool hunted_exception = game_scoring(_game_scoring_hunting) && (monster->extra_flags & _monster_is_hunted_creature_extra_flag);
		if (attacker->owner_team_index == monster->owner_team_index && !hunted_exception)
		{
			const bool silent = version() >= 1501 && amount < 0;
			// The number is drawn before the silent test, so muted sounds do not change how many
			// draws are made. It chooses whether the attacker or the victim speaks.
			if (vael_random() & 1)
			{
				if (!silent)
				{
					play_monster_sound(damage->owner_monster_index, died ? _monster_sound_caused_friendly_death : _monster_sound_hit_friendly_unit);
				}
			}
			else if (!silent && (monster->action != _monster_action_stoned || version() < 1501))
			{
				play_monster_sound(monster_index, _monster_sound_hit_by_friendly_unit);
			}
		}
		else if (died)
		{
			if (!(creature->flags & _monster_is_inanimate_object_flag))
			{
				play_monster_sound(damage->owner_monster_index,
					(creature->flags & _monster_is_undead_flag) ? _monster_sound_caused_death_of_enemy_undead : _monster_sound_caused_enemy_death);
			}
			// An enraged attacker taunts three times out of four, since only a multiple of 4 fails
			// the test. Nothing is drawn for other attackers.
			if ((attacker->extra_flags & _monster_is_berserk_extra_flag) && (vael_random() & 3))
			{
				make_monster_taunt(damage->owner_monster_index);
			}
			// Fetched again after the taunt, and tested before experience is written to it.
			attacker = get_monster_data_by_identifier(damage->owner_monster_index, damage->owner_monster_identifier);
			if (attacker)
			{
				// Experience stops at 255: 250 plus 10 stays 255 and does not wrap to 4. A
				// negative point value counts by its size.
				attacker->experience = uint8_t(std::min<int32_t>(255, attacker->experience + std::abs(int32_t(creature->experience_point_value))));
				attacker->display_dirty_flags |= _monster_experience_dirty_flag;
			}
		}
		else
		{
			turn_on_attacker(monster_index, monster, creature, definition, damage->owner_monster_index, attacker, flinched, propelled);
		}
	}

	// 15. Statistics.
	{
		const bool netgame_target = (monster->extra_flags & (_monster_is_netgame_target_extra_flag | _monster_is_hunted_creature_extra_flag)) != 0;
		const bool ignores_commands = (monster->flags & _monster_ignores_user_commands_flag) != 0;
		// From 1511 on, a negative result counts as 0, so it cannot lower the totals.
		const int16_t counted = int16_t(version() >= 1511 ? std::max<int32_t>(0, dealt) : int32_t(dealt));
		const bool uncounted_version = version() == 1300 || (version() >= 1690 && version() <= 1700);
		// In 1300 and in 1690 to 1700, units that ignore commands are left out unless they are
		// game targets.
		if (!(uncounted_version && ignores_commands && !netgame_target))
		{
			int16_t aggressor_type = damage->owner_unit_index;
			int16_t owner_player = monster->owner_player_index;
			bool ambient = (monster->extra_flags & _monster_is_ambient_life_extra_flag) != 0;
			bool target_flag = netgame_target;
			if (version() >= 1301)
			{
				const bool assassination_or_hunting = game_scoring(_game_scoring_assassination) || game_scoring(_game_scoring_hunting);
				// Uncommanded units without visibility are counted as ambient life, except game
				// targets in assassination or hunting games.
				bool as_ambient = ignores_commands && (monster->extra_flags & _monster_has_no_visibility_extra_flag)
					&& !(assassination_or_hunting && (monster->extra_flags & _monster_is_netgame_target_extra_flag));
				if (game_scoring(_game_scoring_hunting))
				{
					const monster_data *hitter = try_get_monster_data(damage->owner_monster_index);
					// Harm done by the hunted creature itself is counted as ambient and no longer
					// as damage to a game target.
					if (hitter && (hitter->extra_flags & _monster_is_hunted_creature_extra_flag))
					{
						as_ambient = true;
						target_flag = false;
					}
					if (version() <= 1720 && damage->owner_monster_index == NONE) as_ambient = true;
				}
				if (as_ambient)
				{
					// Ambient harm is credited to no aggressor type, and 255 takes the place of
					// the owner's player index.
					ambient = true;
					aggressor_type = NONE;
					owner_player = 255;
				}
			}
			services()->adjust_damage_statistics(aggressor_type, monster->unit_type, counted, died, target_flag, ambient, true, owner_player);
		}
	}

	// 16. Death.
	if (died)
	{
		const int16_t death = monster_death_type(creature, definition->type, shock, monster->action == _monster_action_stoned,
			(monster->extra_flags & _monster_immobile_extra_flag) != 0);
		kill_monster(monster_index, definition, damage, death);
		// Cleared only after kill_monster, which therefore still receives the group chosen above.
		if (damage->flags & _detonation_projectile_group_handled_by_obstacle_flag) damage->detonation_projectile_group_type = NONE;
		return true;
	}

	// 17. Propulsion.
	monster = get_monster_data_by_identifier(monster_index, monster->identifier);
	object = object_of(monster);
	if (!monster || !object) return false;
	if (propelled)
	{
		const int32_t push = monster_propulsion_push(creature->damage_to_propulsion, dealt, damage->velocity, definition->type);
		// A push that was cut to 0 becomes a plain damage reaction. Leaving here also keeps the
		// division by push below from dividing by zero.
		if (push == 0)
		{
			set_action(monster_index, _monster_action_taking_damage, 0);
			return false;
		}
		world_point3d g = damage->epicenter;
		const object_data *attacker_object = object_of(get_monster_data_by_identifier(damage->owner_monster_index, damage->owner_monster_identifier));
		const int32_t reach = 2 * object->radius;
		// An epicentre this close says little about direction, so the attacker's position becomes
		// the origin. With a radius of 100, it must lie within 200 on both axes.
		if (attacker_object && std::abs(damage->epicenter.x - object->location.position.x) <= reach
			&& std::abs(damage->epicenter.y - object->location.position.y) <= reach)
		{
			const angle toward = arctangent(attacker_object->location.position.x - object->location.position.x,
				attacker_object->location.position.y - object->location.position.y);
			// The unit is turned to face the attacker only if that is at most a quarter circle
			// from its present facing.
			if (angular_difference(toward, object->location.yaw) <= QUARTER_CIRCLE) object->location.yaw = toward;
			g = attacker_object->location.position;
		}
		const world_point2d destination = {
			monster_propulsion_destination(g.x, object->location.position.x, get_mesh_width() * WORLD_ONE),
			monster_propulsion_destination(g.y, object->location.position.y, get_mesh_height_in_cells() * WORLD_ONE)};
		// A push of 294912 is 4.5 in fixed point, which gives a timer of 45 and a speed of 495.
		const int16_t timer = int16_t(int64_t(push) * PROPULSION_TIMER_FACTOR / 65536);
		const int16_t speed = int16_t(int64_t(push) * PROPULSION_SPEED_FACTOR / 65536);
		if (monster->action == _monster_action_being_propelled)
		{
			const int16_t bound = int16_t(PROPULSION_RENEWAL_NUMERATOR / push);
			// A unit already in flight takes the new push only if its speed plus a quarter stays
			// under the bound. For a push of 49152 the bound is 146, so a speed of 82 (82 + 20 =
			// 102) is renewed. The propelled yaw is kept.
			if (monster->propulsion_speed + monster->propulsion_speed / 4 < bound)
			{
				monster->propelled_timer = timer;
				monster->propulsion_speed = speed;
				monster->path_destination = destination;
				monster->flags &= ~_monster_evading_obstacle_flag;
			}
		}
		else
		{
			set_action(monster_index, _monster_action_being_propelled, 0);
			// Measured from the origin to the unit, so the yaw points away from the blow.
			monster->propelled_yaw = arctangent(object->location.position.x - g.x, object->location.position.y - g.y);
			monster->path_destination = destination;
			monster->propelled_timer = timer;
			monster->propulsion_speed = speed;
			monster->flags &= ~_monster_evading_obstacle_flag;
		}
		return false;
	}

	// 18. A flinch without a push.
	if (flinched) set_action(monster_index, _monster_action_taking_damage, 0);
	return false;
}
