// monster_orders: orders applied to units. See monster_orders.h.
//
// Widths. Distance sorts key every member with its squared distance in
// 32-bit arithmetic, wrapped (monster_distances_to_destination), and the
// comparison is the wrapped difference of two keys; the closest-target
// search squares in 32 bits too. The searches for the member nearest a
// point (which unit takes a formation slot, which aggressor a target draws)
// square in 64 bits, so they stay right across the whole map.
//
// Version rules read game_play_version: 1300 the original game, then the
// thresholds named below.
#include "monster_orders.h"

#include <cstdlib>

#include "errors.h"
#include "formations.h"
#include "game.h"
#include "local_projectile_groups.h"
#include "mesh.h"
#include "monster_internal.h"
#include "monster_items.h"
#include "monster_targeting.h"
#include "new_game.h"
#include "objects.h"
#include "players.h"
#include "projectiles.h"
#include "unit_definitions.h"

#include "lockstep.h"

namespace {

// A threshold noted as "above it" or "up to it" is the last version of the old rule and is tested
// with > or <=; the others are the first version of the new rule. Swapping > for >= moves a rule
// by one version and changes how games of that version play out.
enum
{
	LAST_FORMATION_VERSION = 1301, // from it a formation is kept only for the same formation index
	DEFERRED_MOVEMENT_VERSION = 1300, // above it an attacking unit keeps its target under a move order
	DEFERRED_MOVEMENT_AFTER_ATTACK_VERSION = 1600, // above it even after it has attacked
	NEW_ORDER_RULES_VERSION = 1301,
	DEFERRED_TARGET_KEEPS_VALID_VERSION = 1501,
	DEFERRED_TARGET_NEEDS_TARGET_VERSION = 1690, // up to it a deferred target always counts as valid
	FORGETS_VALID_TARGET_VERSION = 1691,
	OLD_COLLISION_DETECTION_VERSION = 1710, // above it map-action attacks use the old collision detection
	CLOSE_RESETS_ATTACK_VERSION = 1711,
	CENTERPOINT_ONLY_WITH_WAYPOINTS_VERSION = 1716,
	ARTIFACT_RESTORED_ON_DROP_VERSION = 1600 // up to it dropping an overriding item restores the unit
};

// A unit without an object reads as standing at (0, 0). Callers get no sign of this, so such a
// unit still takes part in distance searches as if it stood at the map's corner.
world_point2d monster_position(const monster_data *monster)
{
	const object_data *object = object_of(monster);
	if (!object) return {0, 0};
	return {object->location.position.x, object->location.position.y};
}

// The pausing mark sits on the object, not in the unit record, so a const unit is enough here. A
// new move or target order clears it so that a wait begun on the old course does not hold up the
// new one.
void clear_object_pausing(const monster_data *monster)
{
	if (object_data *object = object_of(monster)) object->flags &= ~_object_pausing_for_obstacle_to_move_flag;
}

// The attack the unit is carrying out (its action permutation), or none.
const monster_attack_definition *current_attack_definition(const monster_data *monster)
{
	// Tested first, because this value stands for the artifact's own attack and is not an index
	// into the unit type's attack table.
	if (monster->action_permutation == ARTIFACT_ATTACK_PERMUTATION)
	{
		const artifact_definition *artifact = monster->artifact_index == NONE ? nullptr : get_artifact_definition(monster->artifact_index);
		return artifact ? &artifact->override_attack : nullptr;
	}
	const monster_definition *definition = get_monster_definition(monster->type);
	// The range test is made against the current type's own attack count, so a permutation outside
	// that table gives no attack instead of a read past its end.
	if (!definition || monster->action_permutation < 0 || monster->action_permutation >= definition->number_of_attacks) return nullptr;
	return &definition->attacks[monster->action_permutation];
}

// The player may break off the attack the unit aims or strikes.
bool current_attack_is_interruptible(const monster_data *monster)
{
	// No permutation means no attack is under way, so there is nothing to break off and the answer
	// is false.
	if (monster->action_permutation == NONE) return false;
	const monster_attack_definition *attack = current_attack_definition(monster);
	return attack && (attack->flags & _monster_attack_player_can_interrupt_flag);
}

// Narrower than the test in set_monster_target_index, which breaks off an interruptible attack
// while the unit is still aiming too. Move and stop orders use this one and leave an aiming unit's
// action as it is.
bool attacking_with_interruptible_attack(const monster_data *monster)
{
	return monster->action == _monster_action_attacking && current_attack_is_interruptible(monster);
}

// Marks a unit as busy for target orders. From 1301 set_monster_target_location turns a busy
// unit's order away, while set_monster_target_index breaks the attack off or puts the new target
// aside for later.
bool aiming_or_attacking(const monster_data *monster)
{
	return monster->action == _monster_action_aiming_attack || monster->action == _monster_action_attacking;
}

// An item change stops the unit's attack in progress.
void interrupt_attack(int16_t monster_index, const monster_data *monster)
{
	// Unlike the orders, this does not ask whether the player may interrupt the attack: an attack
	// that refuses a new move order still ends here.
	if (monster->action == _monster_action_attacking && monster->action_permutation != NONE) set_monster_action_holding_for_attack(monster_index);
}

// Both coordinates are widened before the subtraction, so neither the difference nor its square
// wraps at 32 bits.
int64_t squared_distance64(const world_point2d &a, const world_point2d &b)
{
	const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
	return dx * dx + dy * dy;
}

// Wraps once the sum passes 2147483647: a gap of 50000 along x alone squares to 2500000000 and
// comes out as -1794967296. The results order the sorts that deal out slots and targets, so
// widening this would change who goes where at long range.
int32_t squared_distance32(const world_point2d &a, const world_point2d &b)
{
	const int32_t dx = wrap_sub(a.x, b.x), dy = wrap_sub(a.y, b.y);
	return wrap_add(wrap_mul(dx, dx), wrap_mul(dy, dy));
}

// ---------------------------------------------------------------- distance sorts

// The keys of the sort in progress, by list position.
int32_t monster_distances_to_destination[MAXIMUM_MONSTERS_PER_ORDER];

// The elements being sorted are list positions, and their keys are looked up in
// monster_distances_to_destination. With keys 100 for a and 400 for b the difference is 300, the
// answer is 1 and b goes first, which gives the decreasing order. Equal keys answer 0 and are left
// to qsort_private's own order.
int compare_monster_distances_to_destination(const void *a, const void *b)
{
	const int32_t first = monster_distances_to_destination[*static_cast<const int16_t *>(a)];
	const int32_t second = monster_distances_to_destination[*static_cast<const int16_t *>(b)];
	const int32_t difference = wrap_sub(second, first);
	return difference > 0 ? 1 : difference < 0 ? -1 : 0;
}

// Positions 0 ... count - 1 by decreasing key.
void sort_positions_by_distance_key(const int32_t *keys, int16_t *positions, int16_t count)
{
	for (int16_t position = 0; position < count; ++position)
	{
		// The comparison takes no context argument, so the keys are copied into the shared array
		// before sorting. That makes the sort unfit for nested use, and count must not exceed
		// MAXIMUM_MONSTERS_PER_ORDER.
		monster_distances_to_destination[position] = keys[position];
		positions[position] = position;
	}
	qsort_private(positions, size_t(count), sizeof(int16_t), compare_monster_distances_to_destination);
}

// The list position of the unplaced unit nearest `point`, NONE when every
// one is placed. The earlier one wins a tie.
int16_t nearest_unplaced_monster(const world_point2d &point, const int16_t *monster_indexes, int16_t count, const bool *placed)
{
	int16_t nearest = NONE;
	int64_t nearest_distance = 0;
	for (int16_t position = 0; position < count; ++position)
	{
		if (placed[position]) continue;
		const int64_t distance = squared_distance64(monster_position(try_get_monster_data(monster_indexes[position])), point);
		// The test for NONE lets the first free unit in at whatever distance, so the starting 0 is
		// never compared. The strict < is what leaves a tie with the earlier position.
		if (nearest == NONE || distance < nearest_distance)
		{
			nearest = position;
			nearest_distance = distance;
		}
	}
	return nearest;
}

// Both maxima are inclusive: callers pass the last valid coordinate, not the size of the map.
world_point2d clamp_to_mesh(world_point2d point, world_distance maximum_x, world_distance maximum_y)
{
	point.x = point.x < 0 ? 0 : point.x > maximum_x ? maximum_x : point.x;
	point.y = point.y < 0 ? 0 : point.y > maximum_y ? maximum_y : point.y;
	return point;
}

// Adds the centre as a further waypoint, or puts it in place of the fourth.
void append_waypoint(world_point2d *waypoints, int16_t *count, const world_point2d &point)
{
	// Once the route is full the count stays put and the last waypoint is overwritten, so the
	// count never runs past the array.
	if (*count < MAXIMUM_WAYPOINTS_PER_MONSTER) waypoints[(*count)++] = point;
	else waypoints[MAXIMUM_WAYPOINTS_PER_MONSTER - 1] = point;
}

angle direction(const world_point2d &from, const world_point2d &to)
{
	return arctangent(wrap_sub(to.x, from.x), wrap_sub(to.y, from.y));
}

} // namespace

// ---------------------------------------------------------------- one unit

void set_monster_waypoints(int16_t monster_index, int16_t waypoint_count, const world_point2d *waypoints, uint16_t flags,
	angle final_facing)
{
	monster_data *monster = try_get_monster_data(monster_index);
	if (!monster) return;
	// Clamped before anything is copied, as the unit's waypoint array has room for
	// MAXIMUM_WAYPOINTS_PER_MONSTER points and no more.
	if (waypoint_count < 0) waypoint_count = 0;
	if (waypoint_count > MAXIMUM_WAYPOINTS_PER_MONSTER) waypoint_count = MAXIMUM_WAYPOINTS_PER_MONSTER;

	// 1-2. An attacking unit may finish its attack first (a deferred movement).
	monster->extra_flags &= ~_monster_has_deferred_movement_command_extra_flag;
	// Done ahead of the early return below, so even an order to go where the unit already stands
	// cancels a target or movement that was waiting.
	monster->deferred_target_index = NONE;
	// Saved now because the clearing further down wipes both bits. A deferred movement puts back
	// exactly the bits found here.
	const uint32_t had_target = monster->flags & (_monster_has_valid_target_index_flag | _monster_has_valid_target_location_flag);
	// Whether the unit holds on to its target while it finishes the attack. At 1300 it never does;
	// from 1301 to 1600 it does only if it has not yet attacked; from 1601 it does either way. It
	// must be attacking and have a target unit or location in each case.
	bool keeps_target = game_play_version > DEFERRED_MOVEMENT_VERSION && monster->action == _monster_action_attacking && had_target &&
		(game_play_version > DEFERRED_MOVEMENT_AFTER_ATTACK_VERSION || !(monster->flags & _monster_has_attacked_flag));
	// An attack the player may interrupt ends at once, so there is nothing left to finish and the
	// target is not kept.
	if (attacking_with_interruptible_attack(monster))
	{
		set_monster_action_holding_for_attack(monster_index);
		keeps_target = false;
	}

	// 3. A player who keeps no persistent formations (a flag every machine sees).
	if (game_play_version >= NEW_ORDER_RULES_VERSION)
	{
		// An owner may be missing, so both the index and the record are tested before the player's
		// flags are read.
		const player_data *player = monster->owner_player_index == NONE ? nullptr : get_player_data(monster->owner_player_index);
		if (player && (player->flags & _player_no_persistent_formations_flag)) monster->formation_index = NONE;
	}

	// 4. Told to go where it stands.
	if (waypoint_count == 1)
	{
		// The match must be exact on both axes and applies to a single waypoint only. The unit
		// then keeps its earlier route, target and flags, but the steps above have already taken
		// effect.
		const world_point2d here = monster_position(monster);
		if (waypoints[0].x == here.x && waypoints[0].y == here.y) return;
	}

	// 5-6.
	clear_object_pausing(monster);
	// Wipes what the previous order left behind. The two loop marks are among these bits and are
	// set again below if the new route loops, so this has to come first.
	monster->flags &= ~(_monster_has_obstructed_path_flag | _monster_has_looped_waypoints_flag |
		_monster_has_back_and_forth_looped_waypoints_flag | _monster_looping_back_through_waypoints_flag |
		_monster_wants_to_pick_up_object_flag | _monster_needs_to_retreat_flag | _monster_is_retreating_flag |
		_monster_was_stopped_flag | _monster_will_use_special_ability_flag | _monster_standing_ground_flag);
	// With this flag the target bits and the collision and range choices that go with them survive
	// the move. The deferral below is then skipped, since nothing was taken away.
	if (!(flags & _command_movement_preserves_target_index_flag))
	{
		monster->flags &= ~(_monster_has_valid_target_flag | _monster_responding_to_target_command_flag |
			_monster_has_valid_target_index_flag | _monster_has_valid_target_location_flag | _monster_should_close_on_target_flag);
		monster->extra_flags &= ~(_monster_ignores_model_collisions_extra_flag | _monster_should_use_closest_range_attack_extra_flag |
			_monster_will_use_old_collision_detection_extra_flag);
		if (keeps_target)
		{
			// Only the index and location bits return; _monster_has_valid_target_flag stays off.
			// If a target order is later put aside for this unit, set_monster_target_index reads
			// the deferred mark and, depending on the version, turns that flag on again.
			monster->extra_flags |= _monster_has_deferred_movement_command_extra_flag;
			monster->flags |= had_target;
		}
	}

	// 7-9.
	monster->flags |= _monster_responding_to_command_flag | _monster_needs_new_path_flag | _monster_has_final_desired_yaw_flag;
	for (int16_t index = 0; index < waypoint_count; ++index) monster->waypoints[index] = waypoints[index];
	monster->waypoint_count = int8_t(waypoint_count);
	// Reset together with the new count, so an index left from a longer route cannot point past
	// the end of this one.
	monster->waypoint_index = 0;
	monster->avoiding_object_index = NONE;
	monster->final_desired_yaw = final_facing;
	// Looping needs at least two waypoints, so a loop order with one is an ordinary move. Back and
	// forth counts only as a variant of looping and is ignored without it.
	if ((flags & _command_movement_loop_flag) && waypoint_count > 1)
	{
		monster->flags |= _monster_has_looped_waypoints_flag;
		if (flags & _command_movement_loop_back_and_forth_flag) monster->flags |= _monster_has_back_and_forth_looped_waypoints_flag;
	}
	// Set or cleared on each move order; otherwise a unit once told to run would go on running
	// under a later walking order.
	if (flags & _command_movement_run_flag) monster->extra_flags |= _monster_wants_to_run_extra_flag;
	else monster->extra_flags &= ~_monster_wants_to_run_extra_flag;
}

// Makes a point on the ground the unit's target in place of a target unit and a route. The order
// can be refused part way, because the unit is busy or already has the same order, and what was
// cleared before that point stays cleared.
void set_monster_target_location(int16_t monster_index, const world_point3d *point, uint16_t flags)
{
	monster_data *monster = try_get_monster_data(monster_index);
	if (!monster) return;
	const bool special = flags & _command_attack_location_special_ability_flag;
	const bool ignores_collisions = flags & _command_attack_location_ignore_model_collision_flag;

	// 1.
	if (game_play_version >= NEW_ORDER_RULES_VERSION)
	{
		monster->extra_flags &= ~_monster_has_deferred_movement_command_extra_flag;
		monster->waypoint_index = 0;
		monster->waypoint_count = 0;
		monster->deferred_target_index = NONE;
		// A unit in the middle of an attack loses its route and any deferred target but does not
		// take the new location. Unlike a target unit, a location is not stored for later.
		if (aiming_or_attacking(monster)) return;
	}
	else if (monster->extra_flags & _monster_chain_lightning_prevention_extra_flag)
	{
		return;
	}

	// 2. The same order again. The looped-waypoints bit of the flags stands
	// for the model-collision choice here, as it always has.
	const uint32_t targeting = _monster_has_valid_target_flag | _monster_has_valid_target_location_flag;
	// A repeat is dropped so that it does not mark the attack aborted or ask for a new path. The
	// height is not compared: the same x and y at another height counts as the same order and the
	// stored height remains.
	if ((monster->flags & targeting) == targeting && monster->target_location.x == point->x && monster->target_location.y == point->y &&
		bool(monster->flags & _monster_will_use_special_ability_flag) == special &&
		bool(monster->flags & _monster_has_looped_waypoints_flag) == ignores_collisions)
	{
		return;
	}

	// 3-5.
	monster->target_location = {point->x, point->y};
	monster->target_location_height = int16_t(point->z);
	clear_object_pausing(monster);
	// Before 1301 the old index stays in the record and only its flag goes. The index therefore
	// means something only while _monster_has_valid_target_index_flag is set.
	if (game_play_version >= NEW_ORDER_RULES_VERSION) monster->target_monster_index = NONE;
	monster->flags &= ~(_monster_has_valid_target_index_flag | _monster_has_obstructed_path_flag | _monster_wants_to_pick_up_object_flag |
		_monster_did_not_get_targeting_solution_flag | _monster_needs_to_retreat_flag | _monster_is_retreating_flag |
		_monster_should_close_on_target_flag | _monster_was_stopped_flag | _monster_standing_ground_flag |
		_monster_will_use_special_ability_flag);
	monster->flags |= _monster_has_valid_target_flag | _monster_responding_to_command_flag | _monster_responding_to_target_command_flag |
		_monster_has_valid_target_location_flag | _monster_needs_new_path_flag | _monster_attack_was_aborted_flag;
	// The bit was cleared just above with the others, so a special attack asked for by an earlier
	// order does not carry over into this one.
	if (special) monster->flags |= _monster_will_use_special_ability_flag;
	monster->extra_flags &= ~(_monster_ignores_model_collisions_extra_flag | _monster_will_use_old_collision_detection_extra_flag |
		_monster_should_use_closest_range_attack_extra_flag | _monster_wants_to_run_extra_flag);
	if (ignores_collisions) monster->extra_flags |= _monster_ignores_model_collisions_extra_flag;
	if (game_play_version > OLD_COLLISION_DETECTION_VERSION && (flags & _command_attack_location_from_map_action_flag))
	{
		monster->extra_flags |= _monster_will_use_old_collision_detection_extra_flag;
	}
	// Matters before 1301, when the block at the top that empties the route is not run.
	monster->waypoint_count = 0;
}

// Gives the unit a target unit, or takes its target away when target_index is NONE. From 1301 a
// unit in an attack that cannot be interrupted only notes the new target and returns with its
// current one untouched; otherwise the order goes through the version checks and is applied at
// once.
void set_monster_target_index(int16_t monster_index, uint16_t flags, int16_t target_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	if (!monster) return;
	const bool special = flags & _command_target_special_ability_flag;

	// 1. From 1301 an aiming or attacking unit breaks off an attack the
	// player may interrupt, else finishes it and takes the new target afterwards.
	if (game_play_version >= NEW_ORDER_RULES_VERSION)
	{
		// Read before the mark is cleared a few lines down, because the deferral below still needs
		// to know about it.
		const bool had_deferred_movement = monster->extra_flags & _monster_has_deferred_movement_command_extra_flag;
		monster->waypoint_index = 0;
		monster->waypoint_count = 0;
		monster->deferred_target_index = NONE;
		monster->extra_flags &= ~_monster_has_deferred_movement_command_extra_flag;
		if (aiming_or_attacking(monster))
		{
			if (current_attack_is_interruptible(monster))
			{
				// Control then goes on to the ordinary assignment below, so the new target is
				// taken in this same call.
				set_monster_action_holding_for_attack(monster_index);
			}
			else
			{
				// The special ability choice gets a deferred bit of its own, because the attack in
				// progress still uses the normal one. The other command bits, such as close or
				// closest attack, are not stored with a deferred target.
				monster->deferred_target_index = target_index;
				if (special) monster->extra_flags |= _monster_deferred_uses_special_extra_flag;
				else monster->extra_flags &= ~_monster_deferred_uses_special_extra_flag;
				// Puts back the flag that set_monster_waypoints cleared when it deferred a
				// movement. At 1500 this does not happen; from 1501 to 1690 a deferred movement is
				// enough; from 1691 the unit must also still have a target unit or location.
				if (game_play_version >= DEFERRED_TARGET_KEEPS_VALID_VERSION && had_deferred_movement &&
					(game_play_version <= DEFERRED_TARGET_NEEDS_TARGET_VERSION ||
						(monster->flags & (_monster_has_valid_target_index_flag | _monster_has_valid_target_location_flag))))
				{
					monster->flags |= _monster_has_valid_target_flag;
				}
				return;
			}
		}
		else if (game_play_version >= FORGETS_VALID_TARGET_VERSION)
		{
			// The location bit goes first, so the test at the end of this branch rests on the
			// target unit alone: a unit that was only aiming at the ground ends up with no valid
			// target.
			monster->flags &= ~_monster_has_valid_target_location_flag;
			monster->extra_flags &= ~(_monster_ignores_model_collisions_extra_flag | _monster_has_deferred_movement_command_extra_flag |
				_monster_will_use_old_collision_detection_extra_flag);
			if (!(monster->flags & _monster_has_valid_target_index_flag)) monster->flags &= ~_monster_has_valid_target_flag;
		}
		else
		{
			monster->flags &= ~_monster_has_valid_target_location_flag;
		}
	}

	// 2-3.
	if (game_play_version <= ORIGINAL_GAME_PLAY_VERSION && (monster->extra_flags & _monster_chain_lightning_prevention_extra_flag)) return;
	// Both bits are needed: a unit that has a target unit, and has taken melee damage from it,
	// keeps fighting it when the order asks not to override the unit's own choice. From 1301 its
	// route and deferred target have already been dropped by then.
	const uint32_t engaged = _monster_target_has_caused_melee_damage_flag | _monster_has_valid_target_index_flag;
	if ((flags & _command_target_dont_override_local_ai_flag) && (monster->flags & engaged) == engaged) return;

	// 4.
	clear_object_pausing(monster);
	monster->extra_flags &= ~(_monster_ignores_model_collisions_extra_flag | _monster_wants_to_run_extra_flag |
		_monster_should_use_closest_range_attack_extra_flag | _monster_will_use_old_collision_detection_extra_flag);
	monster->flags &= ~(_monster_has_valid_target_location_flag | _monster_has_obstructed_path_flag | _monster_wants_to_pick_up_object_flag |
		_monster_needs_to_retreat_flag | _monster_is_retreating_flag | _monster_should_close_on_target_flag | _monster_was_stopped_flag |
		_monster_will_use_special_ability_flag | _monster_standing_ground_flag);
	// Catches the unit whose interruptible attack was just broken off, since it skipped the branch
	// above that does the same for units that were not busy.
	if (game_play_version >= FORGETS_VALID_TARGET_VERSION && !(monster->flags & _monster_has_valid_target_index_flag))
	{
		monster->flags &= ~_monster_has_valid_target_flag;
	}

	// Taking the target away. Before 1691 _monster_has_valid_target_flag is left as it was and
	// only the index bit goes.
	if (target_index == NONE)
	{
		// 5.
		monster->flags &= ~_monster_has_valid_target_index_flag;
		if (game_play_version >= FORGETS_VALID_TARGET_VERSION) monster->flags &= ~_monster_has_valid_target_flag;
	}
	else
	{
		// 6. The same target keeps its attack state (from 1711 unless told to close).
		const bool close = flags & _command_target_close_flag;
		// Has to be worked out before target_monster_index is overwritten at the end. The flag is
		// tested as well because the stored index may be left over from an older target.
		const bool same_target = (monster->flags & _monster_has_valid_target_index_flag) && monster->target_monster_index == target_index;
		// Repeating an order on the same target normally leaves the path and attack alone, so many
		// repeats do not keep restarting the attack. At 1710 a repeat with the close flag still
		// changes neither; from 1711 it starts both afresh.
		if (!same_target || (game_play_version >= CLOSE_RESETS_ATTACK_VERSION && close))
		{
			monster->flags |= _monster_needs_new_path_flag | _monster_attack_was_aborted_flag;
			monster->flags &= ~(_monster_in_proximity_to_target_flag | _monster_did_not_get_targeting_solution_flag |
				_monster_target_has_caused_melee_damage_flag);
		}
		monster->flags |= _monster_has_valid_target_flag | _monster_responding_to_command_flag | _monster_responding_to_target_command_flag |
			_monster_has_valid_target_index_flag;
		const bool commanded = flags & (_command_target_special_ability_flag | _command_target_use_command_flag);
		const monster_definition *definition = get_monster_definition(monster->type);
		// Units of this kind ask for a new path even when the target is the same. They count as
		// under command only if the order carries the special ability or use-command bit;
		// otherwise the mark set just above is taken off again.
		if (definition && (definition->more_hack_flags & _more_hack_responds_to_enemies_flag))
		{
			monster->flags |= _monster_needs_new_path_flag;
			if (!commanded) monster->flags &= ~_monster_responding_to_command_flag;
		}
		if (game_play_version >= NEW_ORDER_RULES_VERSION && commanded) monster->flags |= _monster_responding_to_command_flag;
		if (close) monster->flags |= _monster_should_close_on_target_flag;
		if (flags & _command_target_use_closest_attack_flag) monster->extra_flags |= _monster_should_use_closest_range_attack_extra_flag;
		if (special) monster->flags |= _monster_will_use_special_ability_flag;
	}

	// 7.
	monster->target_monster_index = target_index;
	monster->waypoint_count = 0;
}

// Apart from breaking off an interruptible attack, this only leaves marks on each unit; an attack
// that cannot be interrupted is not ended here. Indexes without a unit are passed over. With stop
// false the unit still gets the needs-to-stop mark but not the was-stopped one.
void stop_monsters(int16_t count, const int16_t *monster_indexes, bool stop, bool stand_ground, bool special_ability)
{
	for (int16_t position = 0; position < count; ++position)
	{
		const int16_t monster_index = monster_indexes[position];
		monster_data *monster = try_get_monster_data(monster_index);
		if (!monster) continue;
		if (attacking_with_interruptible_attack(monster)) set_monster_action_holding_for_attack(monster_index);
		if (game_play_version >= NEW_ORDER_RULES_VERSION)
		{
			monster->extra_flags &= ~_monster_has_deferred_movement_command_extra_flag;
			monster->deferred_target_index = NONE;
		}
		monster->flags |= _monster_needs_to_stop_flag;
		if (stop) monster->flags |= _monster_was_stopped_flag;
		else monster->flags &= ~_monster_was_stopped_flag;
		const monster_definition *definition = get_monster_definition(monster->type);
		// Other classes do not have the standing-ground mark touched either way, so one they
		// already carry stays.
		if (definition && definition->monster_class == _monster_class_melee)
		{
			if (stand_ground) monster->flags |= _monster_standing_ground_flag;
			else monster->flags &= ~_monster_standing_ground_flag;
		}
		if (special_ability) monster->flags |= _monster_will_use_special_ability_flag;
		else monster->flags &= ~_monster_will_use_special_ability_flag;
	}
}

// ---------------------------------------------------------------- a group

int16_t build_movement_command_destinations(const command_movement_data *command, int16_t player_index,
	const int16_t *monster_indexes, int16_t count, const world_point2d *waypoints, int16_t waypoint_count,
	world_point2d destinations[MAXIMUM_WAYPOINTS_PER_MONSTER][MAXIMUM_MONSTERS_PER_ORDER], angle *final_facings)
{
	// Fills destinations[waypoint][position] and returns how many waypoint rows are valid, which
	// may be one more than were passed in. With no units it returns 0 and writes nothing.
	if (count <= 0) return 0;
	if (count > MAXIMUM_MONSTERS_PER_ORDER) count = MAXIMUM_MONSTERS_PER_ORDER;
	if (waypoint_count < 0) waypoint_count = 0;
	if (waypoint_count > MAXIMUM_WAYPOINTS_PER_MONSTER) waypoint_count = MAXIMUM_WAYPOINTS_PER_MONSTER;

	// 1. The route, with the units' centre M where the flags or the version put it.
	world_point2d center;
	get_centerpoint_of_monster_indexes(count, monster_indexes, &center);
	world_point2d route[MAXIMUM_WAYPOINTS_PER_MONSTER] = {};
	int16_t route_count = waypoint_count;
	for (int16_t j = 0; j < waypoint_count; ++j) route[j] = waypoints[j];
	// With waypoints, or in versions before 1716, the centre joins the route only when the flag
	// asks for it. From 1716 an order without waypoints gets the centre as its one destination, so
	// a formation order of that kind forms up around the middle of the group.
	if (route_count != 0 || game_play_version < CENTERPOINT_ONLY_WITH_WAYPOINTS_VERSION)
	{
		if (command->flags & _command_movement_last_waypoint_is_centerpoint_flag) append_waypoint(route, &route_count, center);
	}
	else
	{
		route[route_count++] = center;
	}

	// 2. The final facing.
	const world_point2d last = route_count ? route[route_count - 1] : center;
	const angle final_facing = (command->flags & _command_movement_final_facing_flag) ? command->final_facing : direction(center, last);

	if (!(command->flags & _command_movement_formation_flag))
	{
		// 3. The group keeps its shape.
		for (int16_t position = 0; position < count; ++position)
		{
			// Each unit keeps its offset from the centre at every waypoint. With the centre at
			// (1000, 1000), a unit at (1200, 900) and a waypoint at (5000, 5000), it goes to
			// (5200, 4900). The shape is moved but never turned.
			const world_point2d here = monster_position(try_get_monster_data(monster_indexes[position]));
			const world_distance dx = wrap_sub(here.x, center.x), dy = wrap_sub(here.y, center.y);
			for (int16_t j = 0; j < route_count; ++j) destinations[j][position] = {wrap_add(route[j].x, dx), wrap_add(route[j].y, dy)};
			final_facings[position] = final_facing;
		}
	}
	else
	{
		// 4. The formation laid out at every waypoint, facing along the route.
		for (int16_t position = 0; position < count; ++position) final_facings[position] = final_facing;
		const bool loop = command->flags & _command_movement_loop_flag;
		for (int16_t j = 0; j < route_count; ++j)
		{
			angle facing;
			// Without a loop the formation looks ahead: on a route A, B, C it faces B at A, C at
			// B, and takes the final facing at C. On a loop the final facing is not used for the
			// layout, and waypoints after the first face along the leg that led to them.
			if (route_count == 1) facing = final_facing;
			else if (!loop) facing = j < route_count - 1 ? direction(route[j], route[j + 1]) : final_facing;
			else facing = j == 0 ? direction(route[0], route[route_count - 1]) : direction(route[j - 1], route[j]);
			angle facings[MAXIMUM_MONSTERS_PER_ORDER];
			// In this branch the second index of destinations is a formation slot, not a unit's
			// place in the list. assign_formation_slots works out which unit takes which slot.
			build_formation(player_index, command->formation_index, &route[j], destinations[j], facings, facing, count);
			// Only the facings at the last waypoint matter to a unit that has arrived. If the
			// route is empty, the common facing filled in before the loop stands.
			if (j == route_count - 1)
			{
				for (int16_t position = 0; position < count; ++position) final_facings[position] = facings[position];
			}
		}
	}

	// 5. On the mesh.
	const world_distance maximum_x = int32_t(get_mesh_width()) * WORLD_ONE - 1;
	const world_distance maximum_y = int32_t(get_mesh_height_in_cells()) * WORLD_ONE - 1;
	for (int16_t j = 0; j < route_count; ++j)
	{
		for (int16_t position = 0; position < count; ++position)
		{
			destinations[j][position] = clamp_to_mesh(destinations[j][position], maximum_x, maximum_y);
		}
	}
	return route_count;
}

// One way of pairing only. A second one (each aggressor in turn taking the
// target least far plus 1536 for every aggressor already sent there) would
// apply to mixed missile and melee units when a spread measure exceeds 5120,
// which it never does while there are targets; it is not built.
void pair_attackers_with_targets(uint16_t flags, const int16_t *aggressors, int16_t aggressor_count, const int16_t *targets,
	int16_t target_count)
{
	// Targets choose attackers, not the other way round. Each pass gives one free aggressor to
	// each target it covers, and passes repeat until no aggressor is free, which spreads the
	// attackers evenly.
	if (aggressor_count <= 0 || target_count <= 0) return;
	if (aggressor_count > MAXIMUM_MONSTERS_PER_ORDER) aggressor_count = MAXIMUM_MONSTERS_PER_ORDER;
	if (target_count > MAXIMUM_MONSTERS_PER_ORDER) target_count = MAXIMUM_MONSTERS_PER_ORDER;

	bool placed[MAXIMUM_MONSTERS_PER_ORDER] = {};
	int16_t remaining = 0;
	for (int16_t position = 0; position < aggressor_count; ++position)
	{
		const monster_data *monster = try_get_monster_data(aggressors[position]);
		// Here placed also means out of the running: an index without a unit, or a unit that
		// already has a target when the flag says to leave it alone. Such units are not counted in
		// remaining, which must equal the number of false entries.
		placed[position] = !monster || ((flags & _command_target_dont_override_existing_target_flag) &&
			(monster->flags & (_monster_has_valid_target_index_flag | _monster_has_valid_target_location_flag)));
		if (!placed[position]) ++remaining;
	}

	// The targets by distance to the aggressors' centre, the farthest first.
	world_point2d center;
	// The centre is taken over the whole list, including units just ruled out above.
	get_centerpoint_of_monster_indexes(aggressor_count, aggressors, &center);
	int32_t keys[MAXIMUM_MONSTERS_PER_ORDER];
	for (int16_t position = 0; position < target_count; ++position)
	{
		keys[position] = squared_distance32(monster_position(try_get_monster_data(targets[position])), center);
	}
	int16_t order[MAXIMUM_MONSTERS_PER_ORDER];
	sort_positions_by_distance_key(keys, order, target_count);

	// Passes: the nearest min(remaining, targets) targets draw one attacker
	// each, the farthest of them first.
	while (remaining > 0)
	{
		// With 5 aggressors and 2 targets the passes draw 2, 2 and 1, and the last goes to the
		// nearer target. With 2 aggressors and 5 targets there is one pass, over ranks 3 and 4. As
		// the order runs from far to near, the nearest targets are at its end.
		const int16_t drawing = remaining < target_count ? remaining : target_count;
		for (int16_t rank = int16_t(target_count - drawing); rank < target_count; ++rank)
		{
			const int16_t target = targets[order[rank]];
			const int16_t nearest = nearest_unplaced_monster(monster_position(try_get_monster_data(target)), aggressors, aggressor_count, placed);
			// Does not happen while remaining matches the unplaced units, as a pass never draws
			// more than remain. Returning also matters because remaining would stop falling and
			// the outer loop would not end.
			if (nearest == NONE)
			{
				log_message(VAEL_HERE, "assert: %s", "closest_monster_index!=NONE");
				return;
			}
			placed[nearest] = true;
			--remaining;
			// The aggressor is used up whatever becomes of the order: it may defer the target or
			// refuse it, and no other unit is drawn in its place.
			set_monster_target_index(aggressors[nearest], flags, target);
		}
	}
}

// Which formation slot each listed unit takes: the one it holds when the
// group moves on in the same formation without turning too far, or slots
// dealt out anew, each to the nearest unit still free.
void assign_formation_slots(const command_movement_data *data, int16_t player_index, const int16_t *units, int16_t count,
	const world_point2d destinations[MAXIMUM_WAYPOINTS_PER_MONSTER][MAXIMUM_MONSTERS_PER_ORDER], const angle *final_facings,
	int16_t *slots)
{
	// The records are used without a null test, so count must be at least 1 and each index must
	// name an existing unit. Count must also fit MAXIMUM_MONSTERS_PER_ORDER.
	const monster_data *first = get_monster_data(units[0]);
	bool keeps = true;
	int32_t turned = 0;
	for (int16_t position = 0; keeps && position < count; ++position)
	{
		const monster_data *monster = get_monster_data(units[position]);
		// The position test also protects the destination rows from an index past the group. If a
		// group of 5 loses the unit in slot 1, the unit in slot 4 fails against a count of 4 and
		// slots are dealt anew; if it loses the one in slot 4, slots 0 to 3 are kept.
		keeps = monster->formation_identifier == first->formation_identifier &&
			(game_play_version < LAST_FORMATION_VERSION || monster->last_formation_index == data->formation_index) &&
			monster->formation_position >= 0 && monster->formation_position < count;
		// A running average of how far the units would turn. Each share is divided before it is
		// added, so fractions are lost: a difference of 10 among 4 units adds 2, not 2.5.
		turned += angular_difference(monster->formation_angle, final_facings[position]) / count;
		keeps = keeps && turned <= ANGULAR_FORMATION_THRESHOLD;
	}
	if (keeps)
	{
		// Neither the identifier nor formation_angle is renewed here. Turning is thus measured
		// from the facing at the last deal, and several small turns the same way add up until the
		// slots are dealt again.
		for (int16_t position = 0; position < count; ++position) slots[position] = get_monster_data(units[position])->formation_position;
		return;
	}

	// Dealt anew: slots by the distance of their first destination from the
	// group's centre, the farthest first (the nearest first for a line).
	const int16_t formation_identifier = get_formation_identifier();
	world_point2d center;
	get_centerpoint_of_monster_indexes(count, units, &center);
	const bool line = formation_is_line(player_index, data->formation_index, count);
	int32_t keys[MAXIMUM_MONSTERS_PER_ORDER];
	for (int16_t slot = 0; slot < count; ++slot)
	{
		const int32_t key = squared_distance32(destinations[0][slot], center);
		// The sort puts the largest key first, so negating turns it round for a line: distances
		// 100 and 400 become -100 and -400, and the nearer slot leads.
		keys[slot] = line ? wrap_neg(key) : key;
	}
	int16_t order[MAXIMUM_MONSTERS_PER_ORDER];
	sort_positions_by_distance_key(keys, order, count);

	bool placed[MAXIMUM_MONSTERS_PER_ORDER] = {};
	// NONE marks a unit without a slot until one is dealt to it.
	for (int16_t position = 0; position < count; ++position) slots[position] = NONE;
	for (int16_t rank = 0; rank < count; ++rank)
	{
		const int16_t slot = order[rank];
		// The slot picks the unit, so slots early in the order get the best match and later ones
		// take what is left. Only the first waypoint's layout counts; the unit keeps the same slot
		// at the rest.
		const int16_t nearest = nearest_unplaced_monster(destinations[0][slot], units, count, placed);
		if (nearest == NONE)
		{
			log_message(VAEL_HERE, "assert: %s", "closest_monster_index!=NONE");
			continue;
		}
		placed[nearest] = true;
		// slots is indexed by the unit's place in the list and holds a slot number, the reverse of
		// order, which is indexed by rank.
		slots[nearest] = slot;
		get_monster_data(units[nearest])->formation_position = slot;
	}
	for (int16_t position = 0; position < count; ++position)
	{
		monster_data *monster = get_monster_data(units[position]);
		monster->formation_identifier = formation_identifier;
		// The baseline against which the next order measures how far the group turns. Together
		// with the shared identifier and the stored position it lets that order keep these slots.
		monster->formation_angle = final_facings[position];
		if (game_play_version >= LAST_FORMATION_VERSION) monster->last_formation_index = data->formation_index;
	}
}

// Returns the unit index itself, not its place in the list, or NONE when the list is empty or each
// entry is passed over. On equal distance the earlier entry wins.
int16_t closest_target_to_point(const world_point2d *point, const int16_t *targets, int16_t target_count)
{
	int16_t closest = NONE;
	int32_t closest_distance = 0;
	for (int16_t position = 0; position < target_count; ++position)
	{
		const world_point2d there = monster_position(try_get_monster_data(targets[position]));
		const int32_t dx = wrap_sub(there.x, point->x), dy = wrap_sub(there.y, point->y);
		// Only the upper side is bounded, as the rule has always been.
		if (dx >= MAXIMUM_SEPARATION_DISTANCE || dy >= MAXIMUM_SEPARATION_DISTANCE) continue;
		const int32_t distance = wrap_add(wrap_mul(dx, dx), wrap_mul(dy, dy));
		if (closest == NONE || distance < closest_distance)
		{
			closest = targets[position];
			closest_distance = distance;
		}
	}
	return closest;
}

// ---------------------------------------------------------------- items


void monster_command_drop_projectile(monster_data *monster, int16_t monster_index, int16_t slot)
{
	if (!monster) return;
	int16_t object_index;
	// NONE as the slot means the item in hand; any other value is a place in the held list and
	// must lie below both the unit's count and the array's size.
	if (slot == NONE) object_index = monster->carrying_object_index;
	else if (slot >= 0 && slot < monster->held_object_count && slot < MAXIMUM_HELD_OBJECTS_PER_MONSTER) object_index = monster->held_object_indexes[slot];
	else return;
	object_data *held = get_object_data(object_index);
	if (!held) return;
	const int16_t projectile_type = item_projectile_type(object_index);
	const projectile_definition *projectile_definition = projectile_type == NONE ? nullptr : get_projectile_definition(projectile_type);
	// Stays null for an item that is no artifact, so the flag tests below each check it first.
	const artifact_definition *artifact = projectile_definition && projectile_definition->artifact_index != NONE ?
		get_artifact_definition(projectile_definition->artifact_index) : nullptr;

	// 1-2.
	if (artifact && (artifact->flags & _artifact_cannot_be_discarded_flag)) return;
	// Comes after the refusal above, so trying to drop an item that cannot be discarded does not
	// cost the unit its attack.
	interrupt_attack(monster_index, monster);
	// Compared by object, so an item dropped by slot is still treated as carried when it is also
	// the one in hand. It is worked out now because carrying_object_index is emptied later.
	const bool carried = object_index == monster->carrying_object_index;
	const bool restores_unit = game_play_version <= ARTIFACT_RESTORED_ON_DROP_VERSION && carried && artifact &&
		(artifact->flags & _artifact_overrides_owner_monster_flag);
	const object_data *body = object_of(monster);
	new_projectile_data data = {};
	data.type = projectile_type;
	data.owner_monster_index = monster_index;
	data.owner_projectile_index = NONE;
	data.owner_object_index = object_index;
	data.target_monster_index = NONE; // a zero here would name unit 0
	if (body)
	{
		// The item appears where the unit stands, at height 0. Without a body the zeroed location
		// from the initializer is used.
		data.location.position = body->location.position;
		data.location.yaw = body->location.yaw;
		data.location.pitch = body->location.pitch;
	}
	data.location.height = 0;
	// May yield NONE. The transfer of identity is then skipped, but the item is still taken from
	// the unit and deleted below.
	const int16_t projectile_index = new_projectile(&data);

	// 3. The loose item keeps the held one's identity (and charge).
	if (const projectile_data *projectile = projectile_index == NONE ? nullptr : get_projectile_data(projectile_index))
	{
		object_data *object = get_object_data(projectile->object_index);
		if (object)
		{
			// Copied while the held object still exists, as it is deleted near the end. The group
			// call below passes this identifier on, so it has to come after the copy.
			object->identifier = held->identifier;
			if (artifact && (artifact->flags & _artifact_keeps_charge_flag)) object->state = held->state;
		}
		if (restores_unit)
		{
			monster->type = monster->orig_type;
			monster->base_movement_speed = monster->orig_base_movement_speed;
		}
		if (projectile->local_projectile_group_index != NONE && object)
		{
			set_local_projectile_group_central_object(projectile->local_projectile_group_index, projectile->object_index, object->identifier);
		}
	}

	// 4. The item in hand.
	if (carried)
	{
		if (object_data *object = object_of(monster)) object->flags |= _object_animation_last_frame_flag;
		// Done again here so the unit gets its own type back even when no projectile was made. The
		// mana cap is applied only here: 80 mana with an original maximum of 50 becomes 50.
		if (restores_unit)
		{
			monster->type = monster->orig_type;
			monster->base_movement_speed = monster->orig_base_movement_speed;
			const monster_definition *original = get_monster_definition(monster->orig_type);
			if (original && monster->mana > original->maximum_mana) monster->mana = original->maximum_mana;
		}
		// Emptied before switch_monster_artifact is called, and after the type is restored, so
		// that call works on the unit as it is without the item.
		monster->carrying_object_index = NONE;
		switch_monster_artifact(monster_index);
		monster->display_dirty_flags |= _monster_items_dirty_flag;
	}

	// 5. Gone from the held list.
	delete_object(object_index);
	// An item dropped from the hand by NONE leaves the held list alone. For a slot the later
	// entries move down one: with 3 items and slot 0, entries 1 and 2 become 0 and 1, the count
	// becomes 2 and entry 2 is set to NONE. The order of the rest is kept.
	if (slot != NONE)
	{
		for (int16_t later = slot; later + 1 < monster->held_object_count; ++later)
		{
			monster->held_object_indexes[later] = monster->held_object_indexes[later + 1];
		}
		monster->held_object_count = int8_t(monster->held_object_count - 1);
		monster->held_object_indexes[monster->held_object_count] = NONE;
	}
	// Last, because the steps above may have changed both the base speed and the items the unit
	// has.
	calculate_monster_speed(monster_index);
}
