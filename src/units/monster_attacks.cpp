// monster_attacks: trying an attack, aiming and striking, the attacking
// action and confusion (the targeting half is monster_targeting.cpp).
//
// handle_monster_attack runs in three states. Aiming (when the unit decides
// to attack) chooses the sequence, draws the launch speed, finds a firing
// solution and checks the line of fire; the unit then turns (the aiming
// action) and attacks. Executing (at the key frame of the attack sequence)
// and aborting (when a hit interrupts it) strike: the blow is drawn against
// the miss fraction, the projectile fired, and charges, ammunition and mana
// spent; recovery time follows every aim and strike. The solutions work in
// integers: the ballistic one in 64 bits with a floor square root, because
// the squares of speeds and distances do not fit in 32.
#include "monster_targeting.h"

#include <algorithm>

#include "errors.h"
#include "game.h"
#include "mesh.h"
#include "model_collisions.h"
#include "monster_internal.h"
#include "monster_items.h"
#include "monster_movement.h"
#include "monster_orders.h"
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

// The distances here are in world units, and the friendly-fire ratio compares summed vitality. The
// scatter range is one less than a power of two because it is used as a bit mask.
enum
{
	SIDE_STEP_MARGIN = 85,
	TARGET_LOCATION_OBSTRUCTION_CHECK_DISTANCE = 768,
	DEFAULT_OBJECT_CHECK_DISTANCE = 2048,
	FIXED_PITCH_LOB_DISTANCE = 2047,
	COOPERATIVE_EASIEST_DELAY = 45,
	COOPERATIVE_EASY_DELAY = 30,
	INDOOR_OBSTRUCTION_TERRAIN = 15,
	FRIENDLY_FIRE_RATIO = 3,
	SCATTER_RANGE = 8191,
	SCATTER_OFFSET = 4096
};

// Unit slots are found by index, so the identifier is what tells the same unit from another one in
// its slot. Callers copy the identifier before a call that may remove the unit and ask here before
// they touch the record again.
bool still_exists(int16_t monster_index, int16_t identifier)
{
	return get_monster_data_by_identifier(monster_index, identifier) != nullptr;
}

// Callback for the walk along the cells a segment crosses. Either of the cell's two terrain types
// is enough to block. The segment's end points are not used, and a cell that cannot be found does
// not block.
bool indoor_cell_obstruction(int32_t x, int32_t y, const world_point2d *, const world_point2d *)
{
	const mesh_cell *cell = get_mesh_cell(x, y);
	return cell && (cell_terrain_type(cell, 0) == INDOOR_OBSTRUCTION_TERRAIN || cell_terrain_type(cell, 1) == INDOOR_OBSTRUCTION_TERRAIN);
}

// Without a mesh header the map counts as outdoor.
bool map_is_indoor(void)
{
	const mesh_header *header = get_mesh_header();
	return header && (uint32_t(header->flags) & _mesh_is_indoor_map_flag);
}

// The landscape between two points (indoor maps: the cells crossed).
bool ground_obstructs(const world_point3d *origin, const world_point3d *target, angle pitch, const object_definition *projectile_object)
{
	// On an indoor map only the terrain of the crossed cells counts: heights, the pitch and the
	// projectile's definition play no part in the answer.
	if (map_is_indoor())
	{
		const world_point2d p0 = to_point2d(*origin), p1 = to_point2d(*target);
		return obstruction_in_cells_crossed_by_segment(&p0, &p1, indoor_cell_obstruction);
	}
	bool obstructed = false;
	check_for_ground_obstruction(origin, target, pitch, &obstructed, projectile_object);
	return obstructed;
}

// The check reports near and far obstructions apart, but for aiming either one spoils the shot.
bool models_obstruct(const world_point3d *origin, const world_point3d *target, angle pitch, bool old_way)
{
	bool near_obstructed = false, far_obstructed = false;
	check_for_model_obstruction(origin, target, pitch, &near_obstructed, &far_obstructed, old_way);
	return near_obstructed || far_obstructed;
}

// The deferred target becomes the target (after a failed aim, or when the
// attack ends).
void take_deferred_target(monster_data *monster)
{
	// With no deferred target the present target and its flags stay as they are, so callers need
	// not test for one first.
	if (monster->deferred_target_index == NONE) return;
	monster->target_monster_index = monster->deferred_target_index;
	monster->deferred_target_index = NONE;
	// The target becomes a unit and no longer a place: the location flag must go, because a valid
	// location takes precedence over the unit when the blow picks its target.
	monster->flags |= _monster_has_valid_target_flag | _monster_has_valid_target_index_flag;
	monster->flags &= ~_monster_has_valid_target_location_flag;
	// The choice between special and ordinary attack was made together with the deferred target,
	// so it moves over with it, replacing whatever the old target had.
	if (monster->extra_flags & _monster_deferred_uses_special_extra_flag) monster->flags |= _monster_will_use_special_ability_flag;
	else monster->flags &= ~_monster_will_use_special_ability_flag;
	// From 1501 the mark is used up with the target it belongs to; in earlier versions it stays
	// set.
	if (version() >= 1501) monster->extra_flags &= ~_monster_deferred_uses_special_extra_flag;
}

// ---------------------------------------------------------------- solutions

struct firing_solution
{
	world_point3d launch; // the key point the projectile leaves from
	world_point3d target; // where it is aimed
	angle yaw, pitch;
	// 0 for melee attacks, for untargeted ones and where no solution was found.
	int16_t flight_time;
	// Describes the targeted case only. An untargeted or self attack leaves it false and still
	// goes ahead, because the caller keeps its own flag.
	bool solved;
};

// The yaw and both points must be filled in first. On failure the target is moved to the farthest
// point that can be reached along that yaw, so the solution can still be fired if the attack does
// not insist on a hit.
void ballistic_solution(firing_solution *solution, const monster_attack_definition *attack, int64_t s, int64_t g)
{
	solution->solved = ballistic_firing_solution(&solution->launch, &solution->target, solution->yaw, s, g,
		(attack->flags & _monster_attack_is_indirect_flag) != 0, &solution->pitch, &solution->flight_time);
}

// ---------------------------------------------------------------- the line of fire

enum : int16_t
{
	// Only a clear line lets the aim succeed. The side-stepped result differs from blocked in that
	// the unit has already been given a short move and its action has changed.
	_line_clear,
	_line_blocked,
	_line_side_stepped
};

// Side-steps around an obstruction that lies ahead; false when it lies
// behind (the shot goes on).
bool side_step(int16_t monster_index, monster_data *monster, const object_data *object, const object_data *obstruction, angle yaw)
{
	const angle direction = arctangent(obstruction->location.position.x - object->location.position.x,
		obstruction->location.position.y - object->location.position.y);
	const int32_t difference = signed_angular_difference(yaw, direction);
	// More than a quarter circle away from the direction of fire means the obstruction is behind
	// the unit, and nothing has been changed yet.
	if (std::abs(difference) > QUARTER_CIRCLE) return false;
	bool minus;
	// A unit already going round something keeps the side stored in its flags. Choosing afresh
	// each time could send it back and forth in front of the same obstacle.
	if ((monster->flags & _monster_is_evading_obstacle_to_attack_flag) || (monster->flags & _monster_evading_obstacle_flag))
	{
		minus = (monster->extra_flags & _monster_evading_left_extra_flag) != 0;
	}
	else if (difference < 1)
	{
		// An obstruction exactly in line, with a difference of 0, also falls on this side, so the
		// choice is the same on each machine.
		minus = false;
		monster->extra_flags &= ~_monster_evading_left_extra_flag;
	}
	else
	{
		minus = true;
		monster->extra_flags |= _monster_evading_left_extra_flag;
	}
	// The step goes at a right angle to the direction of the obstruction, not to the direction of
	// fire.
	monster->desired_yaw = angle(minus ? direction - QUARTER_CIRCLE : direction + QUARTER_CIRCLE);
	monster->flags &= ~_monster_has_obstructed_path_flag;
	monster->flags |= _monster_is_evading_obstacle_to_attack_flag | _monster_evading_obstacle_flag;
	// Far enough for both bodies to pass with a margin: radii of 100 and 120 give 100 + 120 + 85 =
	// 305.
	monster->path_segment_length = int16_t(object->radius + obstruction->radius + SIDE_STEP_MARGIN);
	world_point2d destination = to_point2d(object->location.position);
	translate_point2d(&destination, monster->path_segment_length, monster->desired_yaw);
	monster->path_destination = destination;
	// A unit that was running keeps running; any other action or gait gives permutation 0.
	const int16_t permutation = monster->action == _monster_action_moving && monster->action_permutation == _monster_permutation_running
		? int16_t(_monster_permutation_running)
		: int16_t(0);
	set_monster_action(monster_index, _monster_action_moving, permutation);
	return true;
}

// Step 6 of aiming: models, ground, objects, the target's side, friendly units.
int16_t check_line_of_fire(int16_t monster_index, monster_data *monster, const monster_definition *definition, const object_data *object,
	const monster_attack_definition *attack, const projectile_definition *projectile, const firing_solution &solution)
{
	// Called only for a projectile attack that is neither melee nor aimed at the unit itself. The
	// tests run in a fixed order and the first that fails decides; the object test may start a
	// side-step, so it comes after the models and the ground.
	const object_definition *projectile_object = get_object_definition(projectile->object_type);
	const bool constant_height = (projectile_object->flags & _maintains_constant_height_above_ground_flag) != 0;
	const bool lightning = (projectile->flags & _projectile_is_lightning_flag) != 0;

	// Both collision flags hold for one blow: handle_monster_attack clears them once the
	// projectile is launched.
	if (!(monster->extra_flags & _monster_ignores_model_collisions_extra_flag)
		&& models_obstruct(&solution.launch, &solution.target, solution.pitch,
			(monster->extra_flags & _monster_will_use_old_collision_detection_extra_flag) != 0))
	{
		return _line_blocked;
	}
	// A projectile that keeps its height above the ground follows the terrain, and lightning is
	// exempt too, so neither is stopped by the landscape here.
	if (!constant_height && !lightning
		&& ground_obstructs(&solution.launch, &solution.target, solution.pitch,
			(definition->more_hack_flags & _more_hack_moves_to_shoot_uphill_flag) ? projectile_object : nullptr))
	{
		return _line_blocked;
	}

	// Objects between the unit and its target.
	world_point2d back = to_point2d(solution.launch);
	// The line starts one body radius behind the launch point, at the launch height, so that an
	// object pressed against the unit still lies on it.
	translate_point2d(&back, -object->radius, solution.yaw);
	const world_point3d origin = {back.x, back.y, solution.launch.z};
	const bool has_location = (monster->flags & _monster_has_valid_target_location_flag) != 0;
	const int16_t obstruction_index = check_for_object_obstruction(monster->object_index, &origin, &solution.target,
		has_location ? TARGET_LOCATION_OBSTRUCTION_CHECK_DISTANCE : DEFAULT_OBJECT_CHECK_DISTANCE, solution.pitch, !constant_height,
		(attack->flags & _monster_attack_dont_try_to_shoot_over_nearby_units_flag) != 0, (projectile->flags & _projectile_is_guided_flag) != 0);
	if (const object_data *obstruction = get_object_data(obstruction_index))
	{
		const monster_data *unit = obstruction->owner == _object_is_monster ? try_get_monster_data(obstruction->owner_index) : nullptr;
		const bool allied = unit && monsters_are_allied(monster, unit);
		// Three cases follow. An enemy in the way does not stop the shot, a moving ally blocks it
		// without a side-step, and anything else, be it a standing ally or an object that is no
		// unit, is walked around. An obstruction behind the unit falls through to the tests on the
		// target.
		if (unit && !allied)
		{
			// An enemy in the way takes the shot.
		}
		else if (allied && unit->action == _monster_action_moving)
		{
			play_monster_sound(monster_index, _monster_sound_attack_obstructed_by_friendly_unit);
			return _line_blocked;
		}
		else if (side_step(monster_index, monster, object, obstruction, solution.yaw))
		{
			return _line_side_stepped;
		}
	}

	const monster_data *target = has_target_index(monster) ? try_get_monster_data(monster->target_monster_index) : nullptr;
	const object_data *target_object = object_of(target);
	// An attack on a place skips the remaining tests, as they all concern a target unit and its
	// surroundings.
	if (target_object && !has_location)
	{
		// Nothing but enemies next to the target on its side of the line.
		if (!(monster->flags & _monster_responding_to_target_command_flag))
		{
			// The same line is tested in reverse, from the target's object towards the launch
			// point, to find what stands close to the target on the attacker's side. A unit under
			// an explicit order to attack this target skips the test.
			const int16_t blocking = check_for_object_obstruction(target->object_index, &solution.target, &solution.launch,
				DEFAULT_OBJECT_CHECK_DISTANCE, solution.pitch, false, false, false);
			// Finding the attacker itself at the end of the line means that nothing stands
			// between.
			const object_data *blocker = blocking != monster->object_index ? get_object_data(blocking) : nullptr;
			if (blocker)
			{
				const monster_data *unit = blocker->owner == _object_is_monster ? try_get_monster_data(blocker->owner_index) : nullptr;
				// An object that is no unit blocks as surely as an ally does; only an enemy may
				// stand there.
				if (!unit || monsters_are_allied(monster, unit)) return _line_blocked;
			}
		}
		// Friendly units around the target.
		if (attack->flags & _monster_attack_avoids_friendly_units_flag)
		{
			// The largest damage radius in whole cells, plus one: a radius of one and a half cells
			// gives 2, and one of exactly two cells gives 3. The area searched is a square, not a
			// circle.
			const int32_t r = (projectile->damage.radius_lower_bound + projectile->damage.radius_delta + WORLD_ONE) / WORLD_ONE;
			const int32_t cell_x = solution.target.x / WORLD_ONE, cell_y = solution.target.y / WORLD_ONE;
			// The square is cut to the mesh so that the loops never ask for a cell outside it.
			const int32_t x0 = std::max<int32_t>(0, cell_x - r), y0 = std::max<int32_t>(0, cell_y - r);
			const int32_t x1 = std::min<int32_t>(get_mesh_width() - 1, cell_x + r), y1 = std::min<int32_t>(get_mesh_height_in_cells() - 1, cell_y + r);
			int32_t allies = 0, others = 0;
			for (int32_t y = y0; y <= y1; ++y)
			{
				for (int32_t x = x0; x <= x1; ++x)
				{
					const mesh_cell *cell = get_mesh_cell(x, y);
					for (int16_t index = cell ? cell->first_object_index : int16_t(NONE); index != NONE;)
					{
						const object_data *other = get_object_data(index);
						if (!other) break;
						// The next index is taken before the skips below; otherwise a skipped
						// object would be visited again without end.
						index = other->next_object_index;
						if (other->owner != _object_is_monster || (other->flags & _object_is_invisible_flag)) continue;
						const monster_data *unit = try_get_monster_data(other->owner_index);
						if (!unit) continue;
						// Only the attacker's own team counts as allies here; units of allied
						// teams go to the others. The attacker adds its own vitality when it
						// stands in the square, and the target is among those counted too.
						if (unit->owner_team_index == monster->owner_team_index) allies += other->vitality;
						else others += other->vitality;
					}
				}
			}
			// The others must have at least three times the vitality of the team's own units. With
			// 100 on the own side, 299 blocks the shot and 300 lets it through; with none on the
			// own side nothing blocks.
			if (others < FRIENDLY_FIRE_RATIO * allies)
			{
				// A unit ordered onto this target fires all the same and only voices its
				// objection.
				if (!(monster->flags & _monster_responding_to_target_command_flag)) return _line_blocked;
				play_monster_sound(monster_index, _monster_sound_attack_enemy_with_friendly_units_nearby);
			}
		}
	}
	return _line_clear;
}

// ---------------------------------------------------------------- giving up the item in hand

void give_up_item(int16_t monster_index, monster_data *monster, int16_t projectile_index)
{
	const int16_t item_index = monster->carrying_object_index;
	object_data *item = get_object_data(item_index);
	if (!item) return;
	// The index is NONE when no projectile was made, and then there is nothing to pass the item's
	// identity to. Otherwise the projectile takes over the identifier, and the charge count if the
	// artifact keeps it, which must happen before the item may be deleted below.
	if (const projectile_data *projectile = get_projectile_data(projectile_index))
	{
		if (object_data *projectile_object = get_object_data(projectile->object_index))
		{
			projectile_object->identifier = item->identifier;
			const projectile_definition *definition = get_projectile_definition(projectile->type);
			const artifact_definition *artifact = definition ? get_artifact_definition(definition->artifact_index) : nullptr;
			if (artifact && (artifact->flags & _artifact_keeps_charge_flag)) projectile_object->state = item->state;
		}
	}

	// The unit carries the item without a list of held objects, so the item simply goes and the
	// hands are empty.
	if (monster->held_object_count <= 0)
	{
		delete_object(item_index);
		monster->carrying_object_index = NONE;
		monster->artifact_index = NONE;
	}
	else if (version() >= 1301)
	{
		// An item that is not in the list leaves slot at NONE, and the list stays as it is.
		int16_t slot = NONE;
		for (int16_t index = 0; index < monster->held_object_count && index < MAXIMUM_HELD_OBJECTS_PER_MONSTER; ++index)
		{
			if (monster->held_object_indexes[index] == item_index) slot = index;
		}
		if (slot != NONE)
		{
			// For a carried projectile owner_index holds the projectile type. It is read before
			// the item can be deleted and serves to find another of the same kind.
			const int16_t projectile_type = item->owner_index;
			// Closes the gap so that the list stays dense: A, B, C with slot 1 given up becomes A,
			// C, NONE with a count of 2.
			for (int16_t index = slot; index + 1 < monster->held_object_count; ++index)
			{
				monster->held_object_indexes[index] = monster->held_object_indexes[index + 1];
			}
			monster->held_object_count--;
			monster->held_object_indexes[monster->held_object_count] = NONE;
			if (monster->held_object_count == 0)
			{
				delete_object(item_index);
				monster->carrying_object_index = NONE;
				monster->artifact_index = NONE;
			}
			else
			{
				int16_t next = NONE;
				// From 1501 the hand takes the first remaining item of the same projectile type.
				if (version() >= 1501)
				{
					for (int16_t index = 0; index < monster->held_object_count && next == NONE; ++index)
					{
						const object_data *held = get_object_data(monster->held_object_indexes[index]);
						if (held && held->owner_index == projectile_type) next = monster->held_object_indexes[index];
					}
				}
				// Otherwise it takes the item that moved into the freed slot, or the last one when
				// the slot was at the end: with three items and slot 2 given up, the count is now
				// 2 and min(2, 1) picks slot 1.
				if (next == NONE) next = monster->held_object_indexes[std::min<int16_t>(slot, int16_t(monster->held_object_count - 1))];
				monster->carrying_object_index = next;
			}
		}
	}

	if (monster->carrying_object_index != NONE && monster->action == _monster_action_attacking)
	{
		set_monster_action(monster_index, _monster_action_holding_for_attack, 0);
	}
	// Runs after carrying_object_index has its final value, since the artifact in force follows
	// from the item in hand.
	if (version() >= 1301) switch_monster_artifact(monster_index);
	monster->display_dirty_flags |= _monster_items_dirty_flag;
	// During an attack the permutation is the attack index, and the artifact's attack may have
	// gone with its item. NONE makes monster_attacking go straight on to choosing the next action.
	if (monster->action_permutation == ARTIFACT_ATTACK_INDEX) monster->action_permutation = NONE;
}

// Charges of the artifact in hand after a blow; whether the item goes.
bool spend_charges(monster_data *monster, int16_t attack_index, const monster_attack_definition *attack)
{
	const artifact_definition *artifact = get_artifact_definition(monster->artifact_index);
	object_data *item = get_object_data(monster->carrying_object_index);
	bool gives_up = false;
	if (artifact && item)
	{
		// True while the artifact has turned its owner into another type: the type differs from
		// the unit's first one and is the type this artifact gives. Attacks made in that shape may
		// then use the artifact's charges, not just the artifact's own attack.
		const bool override_in_force = (artifact->flags & _artifact_overrides_owner_monster_flag) && monster->type != monster->orig_type
			&& monster->type == artifact->monster_override_type;
		if (attack_index == ARTIFACT_ATTACK_INDEX || override_in_force)
		{
			const bool vanishes = (artifact->flags & _artifact_vanishes_after_last_charge_flag) != 0;
			// state is the number of charges left. A negative value matches neither branch, so
			// such an item is never used up by charges.
			if (item->state == 0)
			{
				gives_up = vanishes;
			}
			else if (item->state > 0
				&& (attack_index == ARTIFACT_ATTACK_INDEX || !(artifact->flags & _artifact_override_monster_doesnt_use_charges_flag)))
			{
				item->state--;
				monster->display_dirty_flags |= _monster_items_dirty_flag;
				// The last charge takes the item with it at once: a state of 1 drops to 0 and the
				// item goes with this same blow.
				if (item->state == 0 && vanishes) gives_up = true;
			}
		}
	}
	// A carried projectile has left the hand, so it goes whatever its charges say.
	if ((attack->flags & _monster_attack_uses_carried_projectile_flag) && item) gives_up = true;
	return gives_up;
}

// Whether the attack choice may name an attack with a melee projectile: one
// of the unit's own attacks, or any attack of a unit that carries something
// (an artifact may lend its own). When it may not, whatever it names leaves
// a holding unit to find a new path, and the choice, which only reads, need
// not be made.
bool may_choose_melee_attack(const monster_data *monster)
{
	const monster_definition *definition = definition_of(monster);
	// Answers true where it cannot rule melee out, since a false answer makes the caller skip the
	// real choice.
	if (!definition || monster->carrying_object_index != NONE) return true;
	const int16_t count = std::clamp<int16_t>(definition->number_of_attacks, 0, MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER);
	for (int16_t index = 0; index < count; ++index)
	{
		const projectile_definition *projectile = get_projectile_definition(definition->attacks[index].projectile_type);
		if (projectile && (projectile->flags & _projectile_is_melee_attack_flag)) return true;
	}
	return false;
}

} // namespace

// ---------------------------------------------------------------- firing solutions

bool ballistic_firing_solution(const world_point3d *launch, world_point3d *target, angle yaw, int64_t s, int64_t g, bool indirect, angle *pitch,
	int16_t *flight_time)
{
	// Solves for the flight time. With speed s and gravity g, T = t * t satisfies g*g*T*T/4 - (s*s
	// + g*h)*T + h*h + d*d = 0. Example: s = 50, g = -2, h = 0 and d = 1000 give b = -2500 and
	// root 1500, so T is 500 or 2000: a flat shot of 22 ticks or a high one of 44.
	const world_point2d launch2d = to_point2d(*launch), target2d = to_point2d(*target);
	const int64_t d = distance2d(&launch2d, &target2d);
	const int64_t h = int64_t(target->z) - launch->z;
	const int64_t b = -s * s - g * h;
	const int64_t determinant = b * b - g * g * (h * h + d * d);
	const int64_t g2 = g * g;
	int64_t t_squared = -1;
	// A negative determinant means that the target is out of reach at this speed: in the example
	// above the limit is d = 1250. The test of g2 keeps zero gravity away from the division.
	if (determinant >= 0 && g2 != 0)
	{
		const int64_t root = floor_isqrt64(determinant);
		const int64_t low = (-b - root) * 2 / g2;
		const int64_t high = (root - b) * 2 / g2;
		// The smaller root is the flat arc and the larger the high arc, which indirect attacks
		// want. When launch and target coincide the smaller root is 0, and the high one is taken
		// instead.
		if (low > 0 && !indirect) t_squared = low;
		else if (high >= 0) t_squared = high;
	}
	if (t_squared >= 0)
	{
		const int64_t t = floor_isqrt64(t_squared);
		*flight_time = int16_t(std::min<int64_t>(t, INT16_MAX));
		*pitch = 0;
		// A flight time or speed of 0 would divide by zero below; the pitch then stays level and
		// the solution still counts as found.
		if (t != 0 && s != 0)
		{
			// The upward speed needed, (h - g*t*t/2) / t, as a fraction of s. In the example t =
			// 22 gives 484 / 1100 = 0.44, about 26 degrees. The floored root can push the value
			// slightly past 1.
			int64_t sine = (h - t * g * t / 2) * TRIG_MAGNITUDE / (t * s);
			// From 1301 the sine is clamped; before, one out of range gives
			// arcsine's 0.
			if (game_play_version >= 1301) sine = std::clamp<int64_t>(sine, -TRIG_MAGNITUDE, TRIG_MAGNITUDE);
			else if (sine < -TRIG_MAGNITUDE || sine > TRIG_MAGNITUDE) sine = INT32_MAX;
			*pitch = angle(arcsine(int32_t(sine)));
		}
		return true;
	}
	// The farthest reach: halfway between straight up and the line.
	const angle p = angle(arctangent(world_distance(-h), world_distance(d)) / 2);
	// For a level target the angle from straight up is a quarter circle, so p is 45 degrees.
	const int32_t index = angle_to_trig_index(p);
	const int64_t horizontal = s * cosine_table[index] >> TRIG_SHIFT, vertical = s * sine_table[index] >> TRIG_SHIFT;
	// The distance to where the shot comes back to launch height: at 45 degrees with s = 50 and g
	// = -2 both components are 35, and the reach is 1225.
	const int64_t reach = g != 0 ? -2 * horizontal * vertical / g : 0;
	world_point2d reached = launch2d;
	// The upper bound is such that the distance times a sine or cosine still fits in 32 bits. The
	// target's height is left as it was.
	translate_point2d(&reached, world_distance(std::clamp<int64_t>(reach, 0, INT32_MAX / TRIG_MAGNITUDE)), yaw);
	target->x = reached.x;
	target->y = reached.y;
	*pitch = p;
	*flight_time = 0;
	// False, yet the pitch and the moved target are usable: an attack that needs no solution fires
	// with them and falls short.
	return false;
}

// Here the pitch is settled first and the speed is then solved for. The pitch and a flight time of
// 0 are written even on failure, but launch_speed only on success.
bool fixed_pitch_firing_solution(const world_point3d *unit_position, const world_point3d *launch, const world_point3d *target, int64_t s,
	int64_t g, angle *pitch, int16_t *flight_time, int16_t *launch_speed)
{
	const world_point2d own = to_point2d(*unit_position), target2d = to_point2d(*target);
	const int32_t d0 = distance2d(&own, &target2d);
	const int32_t h0 = target->z - unit_position->z;
	// The angle is measured from the unit's own position, not from the launch point, so it does
	// not shift with the animation's key point.
	const angle p = angle(arctangent(-h0, d0) / 2);
	*pitch = p;
	*flight_time = 0;

	const world_point2d launch2d = to_point2d(*launch);
	const int64_t d = distance2d(&launch2d, &target2d);
	const int64_t h = int64_t(target->z) - launch->z;
	const int32_t index = angle_to_trig_index(p);
	const int64_t cosine = cosine_table[index];
	// drop is how far the target lies below the straight line along the pitch at distance d.
	// Gravity can only pull the projectile below that line, so a drop of 0 or more has no
	// solution.
	int64_t drop = h;
	if (cosine != 0) drop -= d * tangent_table[index] / TRIG_MAGNITUDE;
	if (drop >= 0 || g >= 0 || cosine == 0) return false;
	// A flight time that truncates to 0 leaves no speed to give.
	const int64_t t = floor_isqrt64(drop * 2 / g);
	if (t == 0) return false;
	const int64_t c = d * TRIG_MAGNITUDE / (t * cosine);
	// s is the ceiling and a fixed share of it the floor; a speed outside that range is refused
	// rather than clamped, because a clamped shot would miss the target.
	if (c < s * MINIMUM_PROJECTILE_VELOCITY_FRACTION / 256 || c > s) return false;
	*flight_time = int16_t(std::min<int64_t>(t, INT16_MAX));
	*launch_speed = int16_t(c);
	return true;
}

// ---------------------------------------------------------------- trying to attack

bool try_monster_attack(int16_t monster_index)
{
	monster_data *monster = get_monster_data(monster_index);
	if (!monster) return false;
	const int16_t identifier = monster->identifier;
	monster->flags &= ~_monster_did_not_get_targeting_solution_flag;
	// While the unit is still side-stepping, the attempt counts as failed without a new aim, which
	// would otherwise interrupt the step.
	if (monster->flags & _monster_is_evading_obstacle_to_attack_flag)
	{
		monster->extra_flags |= _monster_failed_to_attack_extra_flag;
		monster->extra_flags &= ~_monster_chain_lightning_prevention_extra_flag;
		return false;
	}

	const int16_t attack_index = choose_monster_attack_index(monster_index, _choose_best_immediate_attack);
	const bool attacked = handle_monster_attack(monster_index, attack_index, _attack_aim);
	// The record may no longer belong to this unit after the call, so nothing below may run.
	if (!still_exists(monster_index, identifier)) return attacked;

	// Set after the aim, so it replaces the recovery time that a successful aim has just added to
	// the timer.
	monster->attack_timer = DELAY_BETWEEN_EVALUATING_ATTACKS;
	// The owner is looked up only in a cooperative game, the one case it decides.
	if (game_option(_game_option_cooperative_flag))
	{
		const player_data *player = get_player_data(monster->owner_player_index);
		if (player && player->type == _player_type_computer && game)
		{
			if (game->difficulty_level == _difficulty_kindergarten) monster->attack_timer = COOPERATIVE_EASIEST_DELAY;
			else if (game->difficulty_level == _difficulty_easy) monster->attack_timer = COOPERATIVE_EASY_DELAY;
		}
	}

	if (attacked)
	{
		monster->flags &= ~_monster_is_retreating_flag;
		monster->extra_flags |= _monster_chain_lightning_prevention_extra_flag;
		monster->extra_flags &= ~_monster_failed_to_attack_extra_flag;
		return true;
	}

	monster->flags &= ~_monster_target_has_caused_melee_damage_flag;
	if (monster->action == _monster_action_holding_for_attack)
	{
		// A holding unit looks for a new path after a failed attempt, with one exception from 1601
		// on: if its best possible attack is melee and it already stands at the best point for it,
		// with distance 0, it stays and waits.
		bool repaths = true;
		if (version() >= 1601 && has_target_index(monster) && !(monster->flags & _monster_needs_to_retreat_flag) && may_choose_melee_attack(monster))
		{
			const int16_t best = choose_monster_attack_index(monster_index, _choose_best_possible_attack);
			if (best != NONE)
			{
				const monster_attack_definition *attack = get_monster_attack_definition(monster_index, best);
				const projectile_definition *projectile = get_projectile_definition(attack->projectile_type);
				const bool melee = projectile && (projectile->flags & _projectile_is_melee_attack_flag);
				repaths = !melee || linear_distance_to_best_point_of_attack(monster_index) != 0;
			}
		}
		if (repaths)
		{
			// Clearing the obstructed flag along with the request lets the new path start without
			// the old one's verdict.
			monster->flags |= _monster_needs_new_path_flag;
			monster->flags &= ~_monster_has_obstructed_path_flag;
		}
	}
	monster->extra_flags |= _monster_failed_to_attack_extra_flag;
	monster->extra_flags &= ~_monster_chain_lightning_prevention_extra_flag;
	return false;
}

// ---------------------------------------------------------------- aiming and striking

bool handle_monster_attack(int16_t monster_index, int16_t attack_index, int16_t state)
{
	if (attack_index == NONE) return false;
	monster_data *monster = get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	object_data *object = object_of(monster);
	if (!monster || !definition || !object) return false;
	// Taken before anything that can remove the unit; every later step checks it first.
	const int16_t identifier = monster->identifier;
	const monster_attack_definition *attack = get_monster_attack_definition(monster_index, attack_index);

	// 1. Whom it strikes; invisibility ends; a blow already struck stays.
	const bool self_attack = (has_target_index(monster) && monster->target_monster_index == monster_index)
		|| (attack->flags & _monster_attack_is_reflexive_flag);
	// Comes before the early return below, so even a failed aim or an abort after the blow ends
	// the invisibility.
	if (monster->extra_flags & _monster_is_invisible_extra_flag) set_monster_magical_invisibility(monster_index, false);
	// The hit came after the key frame: the blow is already made and its costs and recovery time
	// are already counted.
	if (state == _attack_abort && (monster->flags & _monster_has_attacked_flag)) return false;

	// 2. The projectile.
	int16_t projectile_type = attack->projectile_type;
	if (attack->flags & _monster_attack_uses_carried_projectile_flag)
	{
		// Without an item in hand the attack keeps the projectile type from its own definition.
		const object_data *carried = get_object_data(monster->carrying_object_index);
		if (carried)
		{
			vassert(carried->owner == _object_is_dormant_projectile, "carried_object->owner==_object_is_dormant_projectile");
			vassert(carried->flags & _object_is_invisible_flag, "OBJECT_IS_INVISIBLE(carried_object)");
			projectile_type = carried->owner_index;
		}
	}
	const projectile_definition *projectile = get_projectile_definition(projectile_type);
	const bool needs_solution = projectile && !self_attack;
	if (!needs_solution) monster->flags &= ~_monster_attack_was_aborted_flag;
	// The team is noted now because the blow may remove the target before the alliance is dealt
	// with further down.
	const monster_data *target_at_start = has_target_index(monster) ? try_get_monster_data(monster->target_monster_index) : nullptr;
	const bool has_target_unit = target_at_start != nullptr;
	const int16_t target_team = target_at_start ? int16_t(target_at_start->owner_team_index) : int16_t(NONE);
	const bool targeted = has_target_unit || (monster->flags & _monster_has_valid_target_location_flag);

	// 3. The sequence and the launch speed.
	if (state == _attack_aim && !self_attack && !targeted) return false;
	const int16_t sequence = get_monster_attack_sequence_index(attack, 0);
	if (state == _attack_aim)
	{
		// The speed is drawn once, at the aim, and kept on the unit so that the strike uses the
		// same one. With lower bound 100 and delta 20 the draw gives 100 to 119. A delta of 0
		// draws no random number, and changing that would shift all later draws.
		int32_t speed = attack->initial_velocity_lower_bound;
		if (attack->initial_velocity_delta >= 1) speed += (int32_t(attack->initial_velocity_delta) * vael_random()) >> 16;
		monster->projectile_initial_velocity = int16_t(speed);
	}

	firing_solution solution = {};
	// Stays true for self attacks, untargeted attacks and aborts, which need no solution.
	bool solved = true;
	const bool lightning = projectile && (projectile->flags & _projectile_is_lightning_flag);
	if (needs_solution && state != _attack_abort && targeted)
	{
		// 4. A targeted attack.
		const bool leads = (attack->flags & _monster_attack_leads_target_flag) && has_target_unit
			&& (get_monster_data(monster->target_monster_index)->extra_flags & _monster_actually_moved_extra_flag);
		// The lead uses the flight time stored by the last successful aim, because the present one
		// is only worked out further down. A target that has not moved is not led.
		get_monster_target_location(monster_index, &solution.target, (attack->flags & _monster_attack_aimed_at_targets_feet_flag) ? 0 : 1,
			leads ? monster->estimated_projectile_flight_time : int16_t(0));
		if (version() >= 1501 && lightning && has_target_unit)
		{
			if (state == _attack_aim)
			{
				// Remembered so that an interrupted lightning attack can still strike where it was
				// aimed. The strike resets it to (0, 0), which stands for no location.
				monster->last_target_location = to_point2d(solution.target);
			}
			else if ((monster->flags & _monster_attack_was_aborted_flag) && monster->last_target_location.x != 0
				&& monster->last_target_location.y != 0)
			{
				solution.target.x = monster->last_target_location.x;
				solution.target.y = monster->last_target_location.y;
			}
		}
		// A target exactly at the unit's position gives no direction, so from 1710 the unit keeps
		// its facing.
		const bool at_unit = solution.target.x == object->location.position.x && solution.target.y == object->location.position.y;
		solution.yaw = version() >= 1710 && at_unit
			? object->location.yaw
			: arctangent(solution.target.x - object->location.position.x, solution.target.y - object->location.position.y);
		// At the aim the attack sequence is not playing yet, so its key point is asked for by
		// sequence index; at the strike the unit's current sequence is the right one.
		if (state == _attack_aim)
		{
			get_object_key_point(monster->object_index, sequence, NONE, solution.yaw, &solution.launch);
		}
		else
		{
			get_object_key_point(monster->object_index, object->shape_sequence_index, NONE, solution.yaw, &solution.launch);
			if (!(version() >= 1710 && solution.target.x == solution.launch.x && solution.target.y == solution.launch.y))
			{
				// The key point needed a yaw to be placed and lies off the unit's centre, so the
				// yaw is measured again from there to make the shot pass through the target.
				solution.yaw = arctangent(solution.target.x - solution.launch.x, solution.target.y - solution.launch.y);
			}
		}

		const object_definition *projectile_object = get_object_definition(projectile->object_type);
		// The inertia scales the drawn speed in 256ths: 256 leaves it as it is and 128 halves it.
		// The product is taken in 64 bits.
		const int64_t s = int64_t(projectile->inertia_lower_bound) * monster->projectile_initial_velocity / 256;
		if (projectile->flags & _projectile_is_melee_attack_flag)
		{
			solution.flight_time = 0;
			solution.pitch = 0;
			if (attack->flags & _monster_attack_is_reflexive_flag)
			{
				solution.solved = true;
			}
			else
			{
				const world_point2d own = to_point2d(object->location.position), target2d = to_point2d(solution.target);
				const object_data *target_object = has_target_unit ? object_of(get_monster_data(monster->target_monster_index)) : nullptr;
				// A unit wholly under the surface cannot strike one that floats on it, whatever
				// the distance.
				const bool media_blocks = (object->flags & _object_wholly_under_media_flag) && target_object
					&& (target_object->flags & _object_floats_on_media_flag);
				solution.solved = distance2d(&own, &target2d) <= attack->maximum_range && !media_blocks;
			}
		}
		else if (projectile_object->flags & _maintains_constant_height_above_ground_flag)
		{
			const world_point2d launch2d = to_point2d(solution.launch), target2d = to_point2d(solution.target);
			// The estimate divides by the lower bound of the speed, not by the drawn speed, with 0
			// guarded against.
			solution.flight_time = attack->initial_velocity_lower_bound
				? int16_t(distance2d(&launch2d, &target2d) / attack->initial_velocity_lower_bound)
				: int16_t(0);
			solution.pitch = 0;
			solution.solved = true;
		}
		else
		{
			const world_point2d own = to_point2d(object->location.position), target2d = to_point2d(solution.target);
			// A fixed-pitch attack may still use the free arc when the target is near and clearly
			// lower than the launch point, provided the attack allows it.
			const bool lob = solution.target.z < solution.launch.z - MINIMUM_LOB_HEIGHT_DIFFERENCE
				&& distance2d(&own, &target2d) <= FIXED_PITCH_LOB_DISTANCE && (attack->flags & _monster_attack_lob_to_hit_lower_nearby_units_flag);
			if (!(attack->flags & _monster_attack_is_fixed_pitch_flag) || lob)
			{
				const int64_t g = projectile_object->gravity;
				if (g < 0)
				{
					ballistic_solution(&solution, attack, s, g);
				}
				else
				{
					const world_point2d launch2d = to_point2d(solution.launch);
					// Without gravity the path is a straight line, so the pitch points right at
					// the target and reach is no limit.
					solution.pitch = arctangent(distance2d(&launch2d, &target2d), solution.target.z - solution.launch.z);
					solution.flight_time = s ? int16_t(distance3d(&solution.launch, &solution.target) / s) : int16_t(0);
					solution.solved = true;
					if (version() >= 1301 && (definition->more_hack_flags & _more_hack_moves_to_shoot_uphill_flag))
					{
						// For these units a blocked straight line counts as no solution at all,
						// not merely as a blocked line of fire.
						if (ground_obstructs(&solution.launch, &solution.target, solution.pitch, projectile_object)
							|| models_obstruct(&solution.launch, &solution.target, solution.pitch, false))
						{
							solution.solved = false;
						}
					}
				}
			}
			else
			{
				vassert(projectile_object->gravity < 0, "object_definition->gravity < 0");
				int16_t launch_speed = monster->projectile_initial_velocity;
				solution.solved = fixed_pitch_firing_solution(&object->location.position, &solution.launch, &solution.target, s,
					projectile_object->gravity, &solution.pitch, &solution.flight_time, &launch_speed);
				// The solved speed replaces the drawn one, because the velocity built at the
				// strike must match the pitch found here.
				if (solution.solved) monster->projectile_initial_velocity = launch_speed;
			}
		}
		solved = solution.solved;
		if (!solved)
		{
			// Set even if the attack goes ahead below, so the flag tells that no solution was
			// found and not that the attack failed.
			monster->flags |= _monster_did_not_get_targeting_solution_flag;
			if ((attack->flags & _monster_attack_does_not_require_solution_flag) && !(monster->flags & _monster_should_close_on_target_flag))
			{
				solved = true;
			}
		}
		if (state == _attack_execute && (monster->flags & _monster_attack_was_aborted_flag))
		{
			// The attack was interrupted since the aim, so the yaw and pitch stored by the aim are
			// used instead of following the target.
			solution.yaw = monster->desired_yaw;
			solution.pitch = monster->estimated_projectile_pitch;
		}
	}
	else
	{
		// 5. Untargeted: the attack's reach straight ahead.
		solution.yaw = monster->desired_yaw;
		// A unit acting on itself has no reason to turn, so it keeps its present facing.
		if (state == _attack_aim && self_attack) solution.yaw = object->location.yaw;
		if (version() >= 1301) monster->flags |= _monster_has_final_desired_yaw_flag;
		get_object_key_point(monster->object_index, state == _attack_aim ? sequence : int16_t(object->shape_sequence_index), NONE, solution.yaw,
			&solution.launch);
		world_point2d ahead = to_point2d(solution.launch);
		translate_point2d(&ahead, attack->maximum_range, solution.yaw);
		solution.target = {ahead.x, ahead.y, solution.launch.z};
		// The height is read only where the point lies on the mesh; beyond its edge the launch
		// height stands.
		if (get_mesh_cell_at_point(&ahead)) solution.target.z = get_mesh_height(&ahead, _mesh_height_surface);
		solution.pitch = 0;
		solution.flight_time = 0;
	}

	if (state == _attack_aim)
	{
		// 6-7. The line of fire, and the aim.
		bool aimed = solved;
		if (aimed && needs_solution && !(projectile->flags & _projectile_is_melee_attack_flag))
		{
			// Made only once a solution exists, as the test follows its pitch and may itself send
			// the unit side-stepping.
			aimed = check_line_of_fire(monster_index, monster, definition, object, attack, projectile, solution) == _line_clear;
		}
		if (!aimed)
		{
			// 8. A failed aim.
			if (version() >= 1301) take_deferred_target(monster);
			return false;
		}
		// A fresh aim may strike again, so the marks of the previous blow go. The yaw, flight time
		// and pitch are stored for the strike, which falls back on them if it finds no solution of
		// its own.
		monster->flags &= ~(_monster_has_attacked_flag | _monster_attack_was_aborted_flag);
		monster->desired_yaw = solution.yaw;
		monster->estimated_projectile_flight_time = solution.flight_time;
		monster->estimated_projectile_pitch = solution.pitch;
		set_monster_action(monster_index, _monster_action_aiming_attack, attack_index);
	}
	else
	{
		// 9. The blow.
		if (!solved)
		{
			// The target has moved out of reach since the aim, so the blow goes where the unit had
			// aimed.
			solution.yaw = monster->desired_yaw;
			solution.pitch = monster->estimated_projectile_pitch;
		}
		monster->last_target_location = {0, 0};
		// A draw below miss_fraction makes no blow: 0 always strikes and 16384 fails one time in
		// four. A miss makes no projectile and spends no charges, ammunition or mana, but the
		// recovery below still applies. After a struck blow no number is drawn.
		if (!(monster->flags & _monster_has_attacked_flag) && vael_random() >= attack->miss_fraction)
		{
			new_projectile_data data = {};
			data.type = projectile_type;
			data.flags = _projectile_has_valid_target_location_flag;
			data.damage_scale = SHORT_FIXED_ONE;
			data.owner_monster_index = monster_index;
			data.owner_projectile_index = NONE;
			data.owner_object_index = (attack->flags & _monster_attack_uses_carried_projectile_flag) && monster->carrying_object_index != NONE
				? monster->carrying_object_index
				: monster->object_index;
			data.target_location = solution.target;
			data.location.position = solution.launch;
			// Set before the projectile is made, so that a later abort of the same attack finds
			// the blow already struck.
			monster->flags |= _monster_has_attacked_flag;
			monster->extra_flags &= ~_monster_chain_lightning_prevention_extra_flag;
			// An aborted blow and one aimed at a place fly with no target unit; they only have a
			// location.
			if (state == _attack_abort || (monster->flags & _monster_attack_was_aborted_flag)) data.target_monster_index = NONE;
			else if (self_attack) data.target_monster_index = monster_index;
			else if (has_target_unit && !(monster->flags & _monster_has_valid_target_location_flag)) data.target_monster_index = monster->target_monster_index;
			else data.target_monster_index = NONE;
			// A melee blow delayed by a movement order may have lost its target flags already, but
			// its target index still names the unit it was meant for.
			if (data.target_monster_index == NONE && projectile && (projectile->flags & _projectile_is_melee_attack_flag)
				&& !(monster->flags & _monster_has_valid_target_location_flag)
				&& (monster->extra_flags & _monster_has_deferred_movement_command_extra_flag) && try_get_monster_data(monster->target_monster_index))
			{
				data.target_monster_index = monster->target_monster_index;
			}

			int32_t speed = monster->projectile_initial_velocity;
			angle yaw = solution.yaw, pitch = solution.pitch;
			if (state == _attack_abort)
			{
				// Keeps from half to nearly all of the speed: 100 becomes 50 to 99. A speed of 1
				// or less is left alone, since half of it would be 0 and the remainder undefined.
				if (speed > 1) speed = speed / 2 + vael_random() % uint16_t(speed / 2);
				// Masking keeps 0 to 8191, so the pitch changes by -4095 to +4096, and the yaw
				// likewise. The draws must stay in the order speed, pitch, yaw.
				pitch = angle(pitch + SCATTER_OFFSET - (vael_random() & SCATTER_RANGE));
				yaw = angle(yaw + SCATTER_OFFSET - (vael_random() & SCATTER_RANGE));
				if ((attack->flags & _monster_attack_uses_ammunition_flag) && definition->ammunition_projectile_type != NONE)
				{
					data.type = definition->ammunition_projectile_type;
				}
			}
			data.location.yaw = yaw;
			data.location.pitch = pitch;
			build_world_vector3d(&data.location.velocity, speed, yaw, pitch);
			if (attack->initial_velocity_error > 0)
			{
				// Experience narrows the error: 100 with an improvement of 10 and an experience of
				// 4 leaves 60.
				const int32_t e = attack->initial_velocity_error - get_relevant_experience(monster_index) * attack->velocity_improvement_with_experience;
				if (e > 0)
				{
					// Each component has its own draw, in the order i, j, k. With e = 60 the draw
					// is scaled to 0 to 120 and shifted to -60 to 60.
					for (int16_t *component : {&data.location.velocity.i, &data.location.velocity.j, &data.location.velocity.k})
					{
						// In 64 bits: an attack's error above 16383 overflows 32.
						*component = int16_t(*component + int32_t(int64_t(vael_random()) * (2 * e + 1) / 65536) - e);
					}
				}
			}
			// With projectile type NONE nothing is launched, but the costs below are still paid.
			const int16_t projectile_index = data.type != NONE ? new_projectile(&data) : int16_t(NONE);
			if (!still_exists(monster_index, identifier)) return solved;

			// spend_charges has to stand first in the condition, because it also counts the charge
			// down.
			if (spend_charges(monster, attack_index, attack) && monster->carrying_object_index != NONE)
			{
				give_up_item(monster_index, monster, projectile_index);
			}
			if (attack->flags & _monster_attack_uses_ammunition_flag)
			{
				// A repetition count of 0 or more uses one round per blow. A negative one refills
				// an empty unit: -5 gives 5 rounds. From 1301 an aborted attack does not refill.
				if (attack->repetitions >= 0)
				{
					if (monster->ammunition_count > 0) monster->ammunition_count--;
				}
				else if (monster->ammunition_count <= 0 && !(version() >= 1301 && state == _attack_abort))
				{
					monster->ammunition_count = int8_t(-attack->repetitions);
				}
				monster->display_dirty_flags |= _monster_ammunition_dirty_flag;
			}
			// Mana stops at 0 when spent. A negative cost gives mana up to the unit's maximum: 10
			// with a cost of -20 and a maximum of 25 becomes 25.
			if (attack->mana_cost > 0) monster->mana = short_fixed(std::max<int32_t>(0, monster->mana - attack->mana_cost));
			else if (attack->mana_cost < 0) monster->mana = short_fixed(std::min<int32_t>(definition->maximum_mana, monster->mana - attack->mana_cost));
			monster->extra_flags &= ~(_monster_ignores_model_collisions_extra_flag | _monster_will_use_old_collision_detection_extra_flag);
			monster->flags &= ~_monster_has_valid_target_location_flag;
			if (!has_target_index(monster)) monster->flags &= ~_monster_has_valid_target_flag;
			// A movement order that waited for this blow now takes over: the target is dropped and
			// a new path is asked for.
			if (version() >= 1301 && (monster->extra_flags & _monster_has_deferred_movement_command_extra_flag))
			{
				monster->flags &= ~(_monster_has_valid_target_index_flag | _monster_has_valid_target_location_flag);
				if (version() >= 1691) monster->flags &= ~_monster_has_valid_target_flag;
				monster->flags |= _monster_responding_to_command_flag | _monster_needs_new_path_flag | _monster_has_final_desired_yaw_flag;
				monster->extra_flags &= ~_monster_has_deferred_movement_command_extra_flag;
			}
		}
	}

	// 10. Recovery.
	if (!still_exists(monster_index, identifier)) return solved;
	if (!(version() >= 1511 && (attack->extra_flags & _monster_attack_does_not_require_recovery_time_flag)))
	{
		// Added to what is left of the timer: 10 left, a recovery time of 60 and an experience of
		// 5 at 4 each give 10 + 60 - 20 = 50.
		int32_t timer = monster->attack_timer + attack->recovery_time - get_relevant_experience(monster_index) * attack->recovery_time_experience_delta;
		if (definition->use_attack_frequency)
		{
			if (definition->attack_frequency_lower_bound < definition->attack_frequency_delta)
			{
				// Adds from 0 up to one less than the difference: a delta of 90 and a lower bound
				// of 30 add 0 to 59. When the bound is not below the delta, no number is drawn.
				timer += (definition->attack_frequency_delta - definition->attack_frequency_lower_bound) * int32_t(vael_random()) / 65536;
			}
		}
		else
		{
			// Adds 0 to 5: the largest draw gives 65535 * 3 / 32768 = 5, so the mask changes
			// nothing.
			timer += (int32_t(vael_random()) * 3 / 32768) & 7;
		}
		monster->attack_timer = int16_t(timer);
	}

	// 11. Attacking an ally ends the alliance.
	if (solved && has_target_unit && !self_attack)
	{
		const bool spared = test_minor_version(3) && (attack->flags & _monster_attack_is_special_ability_flag)
			&& (attack->extra_flags & _monster_attack_can_be_used_against_friendlies_extra_flag);
		// Reached on a successful aim as well as on the strike, so the alliance already ends when
		// the unit takes aim. It uses the team noted at the start, as the target may be gone by
		// now.
		if (target_team != NONE && target_team != monster->owner_team_index && teams_are_allied(target_team, monster->owner_team_index) && !spared)
		{
			ally_with_team(target_team, monster->owner_team_index, false);
		}
	}

	// 12. The end of the attack.
	if (state != _attack_aim && version() >= 1301)
	{
		// Matches the test in monster_attacking: a count above 1 means another blow of the same
		// attack will follow, so the present target must be kept until the last one.
		const bool repeats = ((monster->flags & _monster_has_valid_target_flag) || (attack->flags & _monster_attack_is_reflexive_flag))
			&& !(monster->flags & _monster_attack_was_aborted_flag) && monster->repeated_obstruction_count > 1;
		if (!repeats) take_deferred_target(monster);
	}
	return solved;
}

// ---------------------------------------------------------------- the attacking action

void monster_attacking(int16_t monster_index)
{
	monster_data *monster = get_monster_data(monster_index);
	object_data *object = object_of(monster);
	if (!monster || !object) return;
	const int16_t identifier = monster->identifier;
	// The key frame and the last frame are tested apart, so a sequence in which they coincide both
	// strikes and ends in one call.
	if (object->flags & _object_animation_key_frame_flag) handle_monster_attack(monster_index, monster->action_permutation, _attack_execute);
	if (!still_exists(monster_index, identifier)) return;
	// Fetched again, because the strike may have changed the unit's object.
	object = object_of(monster);
	if (!object || !(object->flags & _object_animation_last_frame_flag)) return;

	const int16_t attack_index = monster->action_permutation;
	if (attack_index != NONE)
	{
		const monster_attack_definition *attack = get_monster_attack_definition(monster_index, attack_index);
		if (((monster->flags & _monster_has_valid_target_flag) || (attack->flags & _monster_attack_is_reflexive_flag))
			&& !(monster->flags & _monster_attack_was_aborted_flag))
		{
			// repeated_obstruction_count serves here as the number of blows left. Starting at 3,
			// the old counts are 3, 2 and 1, so the sequence runs three times. A lost target or an
			// abort ends the series early.
			const int16_t old_count = monster->repeated_obstruction_count;
			monster->repeated_obstruction_count = int16_t(old_count - 1);
			if (old_count >= 2)
			{
				// Without this the next key frame would count as already struck. Returning here
				// leaves the action as it is, so the sequence plays on.
				monster->flags &= ~_monster_has_attacked_flag;
				return;
			}
		}
	}
	set_most_appropriate_monster_action(monster_index);
	if (!still_exists(monster_index, identifier)) return;
	// The deferred order can still be pending here, for instance after a missed blow, which skips
	// the step that settles it.
	if (version() >= 1601 && (monster->extra_flags & _monster_has_deferred_movement_command_extra_flag))
	{
		monster->flags &= ~(_monster_has_valid_target_index_flag | _monster_has_valid_target_location_flag);
		if (version() >= 1691) monster->flags &= ~_monster_has_valid_target_flag;
	}
	monster->extra_flags &= ~_monster_has_deferred_movement_command_extra_flag;
}

// ---------------------------------------------------------------- confusion

void monster_confused(int16_t monster_index)
{
	monster_data *monster = get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	const object_data *object = object_of(monster);
	if (!monster || !definition || !object) return;

	// A confused unit forgets its target first, so that the place or path chosen below is what it
	// follows.
	if (has_target_index(monster))
	{
		monster->target_monster_index = NONE;
		drop_target_flags(monster);
	}

	bool has_melee_attack = false;
	const int16_t count = std::clamp<int16_t>(definition->number_of_attacks, 0, MAXIMUM_NUMBER_OF_ATTACKS_PER_MONSTER);
	for (int16_t index = 0; index < count; ++index)
	{
		const projectile_definition *projectile = get_projectile_definition(definition->attacks[index].projectile_type);
		if (projectile && (projectile->flags & _projectile_is_melee_attack_flag)) has_melee_attack = true;
	}
	// The draw stands first, so a number is used whether or not the unit has a melee attack.
	const bool attacks_the_ground = (vael_random() & 1) && has_melee_attack;
	// Picks a random direction. The table values shifted by 5 give an offset of 1/32 of the
	// table's full scale, so the point lies on a small circle round the unit.
	const int32_t index = angle_to_trig_index(angle(vael_random()));
	world_point2d point = to_point2d(object->location.position);
	point.x = wrap_add(point.x, cosine_table[index] >> 5);
	point.y = wrap_add(point.y, sine_table[index] >> 5);
	if (attacks_the_ground)
	{
		const world_point3d location = {point.x, point.y, 0};
		// The unit strikes at the bare ground, using the location target instead of a unit target.
		set_monster_target_location(monster_index, &location, 0);
	}
	else
	{
		// Only the walking case draws this number, so the two cases use up different amounts of
		// the random sequence.
		const angle facing = angle(vael_random());
		set_monster_waypoints(monster_index, 1, &point, 0, facing);
	}
}
