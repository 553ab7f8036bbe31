// projectile_update: one game tick of every projectile.
//
// update_projectiles runs right after update_lightning (game.cpp). Each live
// projectile goes through the steps below in this order, and the outcome of
// its tick is a state: continue, detonate, promote or sleep. Random draws
// come from vael_random exactly where a step makes them (most are
// conditional: a draw happens only when the step's other conditions hold).
//
// THE WALK RULE. A projectile's tick can create projectiles (contrails,
// groups, splashes) and delete them (its detonation's damage detonates
// others). The walk is live, in array order up to the array's current
// count: a projectile created during the walk in a later slot is updated in
// the same tick, one in an earlier slot on the next; one deleted before its
// turn is skipped. Within its own tick a projectile is looked up again (by
// index and identifier) after every step that can strike.
#include "projectiles.h"

#include <algorithm>
#include <cstdlib>

#include "data_arrays.h"
#include "errors.h"
#include "game.h"
#include "game_version_access.h"
#include "lightning.h"
#include "mesh.h"
#include "objects.h"

#include "lockstep.h"

namespace {

// The mask and the turn ticks belong together: guidance runs at times 7, 15, 23 and so on, and
// each run may turn by eight ticks' worth. Changing one alone changes how fast a projectile turns
// overall.
enum
{
	GUIDED_PROJECTILE_MASK = 7, // guidance on ticks whose time modulo 8 is 7
	GUIDED_PROJECTILE_TURN_TICKS = 8,
	GUIDED_PROJECTILE_THRESHOLD_DISTANCE = 64,
	MINIMUM_BOUNCE_STAIN_SEPARATION = 64,
	KINETIC_DETONATION_COMPONENT = 15, // a component above it makes a kinetic impact detonate
	FIRE_RAIN_PERIOD = 32,
	LIGHTNING_COLLISION_RADIUS = 128,
	LIGHTNING_COLLISION_HEIGHT = 64,
	QDX_LIGHTNING_COLLISION_RADIUS = 192,
	QDX_LIGHTNING_COLLISION_HEIGHT = 96
};

// The steps write the state one after another and a later write replaces an earlier one, so the
// order of the steps is also their priority. A projectile that comes to rest in 8.6 and would
// sleep still detonates or is promoted if its lifespan ends in step 10.
enum projectile_tick_state : int16_t
{
	_projectile_continues,
	_projectile_detonates,
	_projectile_is_promoted,
	_projectile_sleeps
};

int16_t version(void)
{
	return current_game_play_version();
}

// Without a game the time stands at 0. Guidance then does not run, since 0 modulo 8 is not 7,
// while the rain test of step 9 holds for indexes 0, 32, 64 and so on.
int32_t game_time(void)
{
	return game ? game->game_time : 0;
}

bool game_option(uint32_t flag)
{
	return game && (game->option_flags & flag);
}

// Steers a guided projectile toward its target unit, at most 8 x its
// turning speed each time.
void guide_projectile(projectile_data *projectile, const projectile_definition *definition, object_data *object)
{
	const object_data *target = get_object_data(projectile_monster_object_index(projectile->target_monster_index));
	if (!target) return;
	world_vector3d &velocity = object->location.velocity;
	const angle current = arctangent(velocity.i, velocity.j);
	const angle desired = arctangent(target->location.position.x - object->location.position.x, target->location.position.y - object->location.position.y);
	// The sign of the difference gives the side to turn to. With the default turning speed of 546
	// the limit is 8 x 546 = 4368, so a difference of 10000 shrinks to 5632, then to 1264, and the
	// third guidance tick takes the desired heading itself, provided the target's direction holds.
	const int32_t difference = signed_angular_difference(current, desired);
	if (difference == 0) return;
	const int32_t limit = GUIDED_PROJECTILE_TURN_TICKS * int32_t(definition->guided_turning_speed);
	angle heading = desired;
	if (std::abs(difference) > limit) heading = angle(difference > 0 ? current + limit : current - limit);
	const int32_t trig = angle_to_trig_index(heading);
	// The horizontal velocity is rebuilt from guided_speed, not scaled from its present value, so
	// a turn also restores speed lost on the way. The vertical part is left alone. Once an
	// overshoot in 8.1 has set guided_speed to 0, a turn yields no horizontal motion.
	velocity.i = int16_t((int64_t(cosine_table[trig]) * projectile->guided_speed) >> TRIG_SHIFT);
	velocity.j = int16_t((int64_t(sine_table[trig]) * projectile->guided_speed) >> TRIG_SHIFT);
}

void make_contrail(int16_t projectile_index, projectile_data *projectile, const projectile_definition *definition, const object_data *object)
{
	new_projectile_data request{};
	request.type = definition->contrail_projectile_type;
	if (projectile->flags & _projectile_is_masonary_flag) request.type = get_masonry_debris_projectile_type();
	if (projectile->flags & _projectile_is_smoking_flag) request.type = get_smoke_projectile_type();
	request.location = object->location;
	request.location.height = 0;
	request.damage_scale = 0;
	request.owner_monster_index = request.target_monster_index = NONE;
	// Naming the owner projectile makes new_projectile copy its damage scale, owner units, owner
	// monster, origin flags and target onto the contrail. The zero scale and the NONE indexes set
	// above are replaced by the projectile's own.
	request.owner_projectile_index = projectile_index;
	request.owner_object_index = projectile->object_index;
	new_projectile(&request);
}

void advance_contrail_frequency(projectile_data *projectile, const projectile_definition *definition)
{
	const int32_t step = definition->contrail_frequency_delta, target = definition->final_contrail_frequency;
	if (step == 0) return;
	// The clamp against the target ends the change there. From 65535 toward 60000 in steps of 3000
	// the value goes to 62535, then to 60000, and after that neither branch applies.
	int32_t frequency = projectile->contrail_frequency;
	if (frequency < target) frequency = std::min(target, frequency + step);
	else if (frequency > target) frequency = std::max(target, frequency - step);
	projectile->contrail_frequency = uint16_t(frequency);
}

// The splash of entering or leaving media, by what the projectile is.
void make_splash(const projectile_data *projectile, const projectile_definition *definition, const object_data *object, int16_t object_index)
{
	// The first matching trait decides, so a burning projectile that also floats makes steam. The
	// definition's own effect number counts only as 0, 1 or 2; with another value and none of the
	// traits there is no splash.
	int16_t kind = NONE;
	if (definition->flags & _projectile_is_on_fire_flag) kind = _media_projectile_group_steam_splash;
	else if (definition->flags & _projectile_floats_flag) kind = _media_projectile_group_floating_splash;
	else if (definition->flags & _projectile_bloodies_landscape_flag) kind = _media_projectile_group_bloody_splash;
	else if (definition->splash_or_rebound_effect_type >= 0 && definition->splash_or_rebound_effect_type <= 2) kind = definition->splash_or_rebound_effect_type;
	if (kind == NONE) return;
	const int16_t group_type = get_mesh_media_projectile_group_type(kind);
	if (group_type == NONE) return;
	const world_point2d point = {object->location.position.x, object->location.position.y};
	new_projectile_group_data group{};
	group.type = group_type;
	group.flags = uint32_t(1) << _new_projectile_group_uses_vector_bit;
	group.bounds_object_index = group.owner_object_index = object_index;
	group.owner_monster_index = projectile->owner_monster_index;
	group.epicenter = {point.x, point.y, get_mesh_cell_at_point(&point)->media_height};
	group.vector = {object->location.velocity.i, object->location.velocity.j, 0};
	group.velocity = 2 * std::abs(int32_t(object->location.velocity.k));
	new_projectile_group(&group);
}

// One projectile's tick. Returns when it is gone or done.
void update_projectile(int16_t index, int16_t identifier)
{
	projectile_data *projectile = get_projectile_data_by_identifier(index, identifier);
	if (!projectile) return;
	object_data *object = get_object_data(projectile->object_index);
	if (!object)
	{
		log_message(VAEL_HERE, "SLOT_IS_USED(object)");
		return;
	}
	// Kept in a local because refresh needs it when the record may already be gone. After a false
	// refresh the pointers may be null, and the tick has to end there.
	const int16_t object_index = projectile->object_index;
	auto refresh = [&]() {
		projectile = get_projectile_data_by_identifier(index, identifier);
		object = projectile ? get_object_data(object_index) : nullptr;
		return projectile && object;
	};

	// 1. The delay.
	if (projectile->delay)
	{
		// A delay of 3 returns on two ticks; on the third it reaches 0 and the rest of the tick
		// runs at once. The lifespan does not count down while the delay lasts.
		if (--projectile->delay > 0) return;
		if (projectile->visible_projectile_group_type != NONE)
		{
			new_projectile_group_data group{};
			group.type = projectile->visible_projectile_group_type;
			group.bounds_object_index = group.owner_object_index = object_index;
			group.owner_monster_index = projectile->owner_monster_index;
			group.epicenter = object->location.position;
			new_projectile_group(&group);
			if (!refresh()) return;
		}
		if (version() > 1710 || !(object->flags & _object_animation_new_frame_flag)) object->flags &= ~_object_is_invisible_flag;
	}

	// 2. Object fades.
	if (projectile->type == NONE)
	{
		// A record without a type is a fade made by fade_object: it has no definition, so it must
		// leave before one is looked up. When the transfer mode has finished, remove_projectile
		// deletes the record together with the object, since the object names this record as its
		// owner. The owner monster is read and revealed before that.
		if (object->owner != _object_is_special_projectile)
		{
			log_message(VAEL_HERE, "object->owner==_object_is_special_projectile");
			return;
		}
		animate_object(object_index);
		if (object->flags & _object_animation_transfer_mode_finished_flag)
		{
			reveal_projectile_owner(projectile->owner_monster_index);
			remove_projectile(index);
		}
		return;
	}
	const projectile_definition *definition = get_projectile_definition(projectile->type);
	if (!definition) return;

	// 3. The outcome.
	int16_t state = _projectile_continues;
	int16_t obstacle_index = NONE;
	uint32_t move_result = 0;
	int16_t impact_sound = NONE;
	// The two skips serve lightning. The first passes over steps 8 to 10 and still allows the
	// sound; the second passes over the sound too and goes straight to the outcome.
	bool skip_to_sound = false, skip_to_state = false;

	// 4. Guidance.
	if ((game_time() & GUIDED_PROJECTILE_MASK) == GUIDED_PROJECTILE_MASK && !(object->flags & _object_at_rest_flag) &&
		(definition->flags & _projectile_is_guided_flag) && projectile->target_monster_index != NONE)
	{
		guide_projectile(projectile, definition, object);
	}

	// 5. Animation.
	const bool animates = !(object->flags & _object_at_rest_flag) ||
		(definition->flags & (_projectile_detonates_when_animation_loops_flag | _projectile_detonates_when_transfer_loops_flag |
			_projectile_animates_at_rest_flag));
	if (animates)
	{
		animate_object(object_index);
		if (((object->flags & _object_animation_last_frame_flag) && (definition->flags & _projectile_detonates_when_animation_loops_flag)) ||
			((object->flags & _object_animation_transfer_mode_finished_flag) && (definition->flags & _projectile_detonates_when_transfer_loops_flag)))
		{
			// The end of the animation overrules the cannot-detonate flag. Left set, it would make
			// detonate_projectile return without effect unless the definition is a melee attack or
			// bloodies the landscape.
			projectile->flags &= ~_projectile_cannot_detonate_flag;
			state = _projectile_detonates;
		}
	}

	// 6. Contrails.
	if (definition->contrail_projectile_type != NONE && !(object->flags & _object_wholly_under_media_flag) &&
		projectile->contrail_count < definition->maximum_contrail_count)
	{
		// The count is compared as it was before being raised. With 2 ticks between contrails it
		// reads 0, 1, 2 and then 3, so the first chance comes on the fourth tick. A failed draw
		// does not reset the count, and the next tick tries again.
		const int16_t ticks = projectile->ticks_since_last_contrail++;
		if (ticks > definition->ticks_between_contrails && vael_random() <= projectile->contrail_frequency)
		{
			make_contrail(index, projectile, definition, object);
			// The new contrail may detonate at once and take this projectile with it, so the
			// counters are written after the lookup.
			if (!refresh()) return;
			projectile->ticks_since_last_contrail = 0;
			++projectile->contrail_count;
			advance_contrail_frequency(projectile, definition);
		}
	}

	// 7. Lightning.
	if (projectile->lightning_index != NONE)
	{
		// Each path through this step sets one of the two skips, so a projectile tied to a bolt
		// never reaches the general movement or the lifespan count. When the bolt is gone the
		// projectile stays where it is.
		lightning_data *bolt = get_lightning_data_by_identifier(projectile->lightning_index, projectile->lightning_identifier);
		if (!bolt) skip_to_sound = true;
		else
		{
			const lightning_definition *lightning = get_lightning_definition(bolt->type);
			const bool wide = game_option(_game_option_uses_qdx_flag) || game_option(_game_option_uses_anticlump_flag) ||
				(lightning && (lightning->flags & _lightning_has_qdx_collision_radius_flag));
			world_vector3d &velocity = object->location.velocity;
			velocity.i = int16_t(std::clamp(wrap_sub(bolt->tip.x, object->location.position.x), -32768, 32767));
			velocity.j = int16_t(std::clamp(wrap_sub(bolt->tip.y, object->location.position.y), -32768, 32767));
			velocity.k = int16_t(std::clamp(wrap_sub(bolt->tip.z, object->location.position.z), -32768, 32767));
			object->radius = int16_t(wide ? QDX_LIGHTNING_COLLISION_RADIUS : LIGHTNING_COLLISION_RADIUS);
			object->height0 = int16_t(wide ? -QDX_LIGHTNING_COLLISION_HEIGHT : -LIGHTNING_COLLISION_HEIGHT);
			object->height1 = int16_t(wide ? QDX_LIGHTNING_COLLISION_HEIGHT : LIGHTNING_COLLISION_HEIGHT);
			object->flags &= ~_object_on_ground_flag;
			move_result = move_object(object_index);
			const int16_t struck = (move_result & _object_struck_object_flag) ? move_object_struck_object_index(move_result) : int16_t(NONE);
			const object_data *struck_object = get_object_data(struck);
			if (get_lightning_state(projectile->lightning_index) == _lightning_shocking_target)
			{
				// Mesh cells keep lists of the objects in them, so the object is unlinked before
				// its position is written and linked again after.
				disconnect_object_from_mesh(object_index);
				object->location.position = bolt->end;
				reconnect_object_to_mesh(object_index);
				const object_data *target = get_object_data(bolt->target_object_index);
				// The identifier is compared because the target's slot may have passed to another
				// object since the bolt was aimed.
				obstacle_index = target && target->identifier == bolt->target_object_identifier ? bolt->target_object_index : int16_t(NONE);
				state = _projectile_detonates;
				skip_to_state = true;
			}
			else if (struck_object)
			{
				if (struck_object->owner == _object_is_monster)
				{
					projectile->target_monster_index = struck_object->owner_index;
					bolt->target_object_index = struck;
					bolt->target_object_identifier = struck_object->identifier;
					obstacle_index = struck;
					state = _projectile_detonates;
					skip_to_state = true;
				}
				else skip_to_sound = true;
			}
			else if ((move_result & _object_struck_ground_flag) && !(lightning && (lightning->flags & _lightning_ignores_collisions_with_models_flag)))
			{
				bolt->target_object_index = bolt->target_object_identifier = NONE;
				change_lightning_endpoints(projectile->lightning_index, nullptr, &object->location.position);
				state = _projectile_detonates;
				skip_to_state = true;
			}
			else skip_to_sound = true;
		}
	}

	// 8. Movement.
	if (!skip_to_sound && !skip_to_state && !(object->flags & _object_at_rest_flag))
	{
		// 8.1 Guided overshoot: past the target point by more than 64, it drops.
		if ((definition->flags & _projectile_is_guided_flag) && (projectile->flags & _projectile_has_valid_target_location_flag))
		{
			// The smallest distance so far is remembered, NONE meaning not yet measured. If the
			// nearest was 100, a distance of 164 changes nothing and 165 counts as past the
			// target: guided_speed goes to 0 so that later guidance cannot push the projectile on
			// again.
			const world_point2d here = {object->location.position.x, object->location.position.y};
			const world_point2d there = {projectile->target_location.x, projectile->target_location.y};
			const world_distance distance = distance2d(&here, &there);
			if (projectile->last_distance_to_target == NONE || distance < projectile->last_distance_to_target)
			{
				projectile->last_distance_to_target = distance;
			}
			else if (distance > projectile->last_distance_to_target + GUIDED_PROJECTILE_THRESHOLD_DISTANCE)
			{
				projectile->guided_speed = 0;
				object->location.velocity.i = object->location.velocity.j = 0;
				state = _projectile_detonates;
			}
		}
		// Taken before the move because a collision may change the velocity, and the kinetic test
		// in 8.3 asks how fast the projectile came in.
		const world_vector3d impact_velocity = object->location.velocity;
		object->flags &= ~_object_on_ground_flag;
		move_result = move_object(object_index);
		const int16_t struck = (move_result & (_object_struck_object_flag | _object_struck_objects_flag)) ? move_object_struck_object_index(move_result)
																										  : int16_t(NONE);

		// 8.2 Media.
		if (move_result & (_object_entered_media_flag | _object_exited_media_flag))
		{
			make_splash(projectile, definition, object, object_index);
			if (!refresh()) return;
			// Outside QDX games the media draw comes here, before the draws of the impact; in QDX
			// games it comes in 8.5, after them. The place decides which random number it gets, so
			// the two cannot be merged.
			if (!game_option(_game_option_uses_qdx_flag) && (move_result & _object_entered_media_flag) &&
				vael_random() <= definition->media_detonation_frequency)
			{
				state = _projectile_detonates;
			}
		}

		// 8.3 Impact.
		if (move_result & (_object_struck_ground_flag | _object_struck_ceiling_flag | _object_struck_object_flag | _object_struck_objects_flag |
				_object_struck_cell_flag))
		{
			impact_sound = definition->sound_indexes[_projectile_sound_impact];
			const object_data *struck_object = get_object_data(struck);
			int16_t candidate = NONE;
			if (struck_object)
			{
				object->transparent_object_index = struck;
				obstacle_index = struck;
				// Who becomes the target depends on the play version: after 1710 a struck monster
				// does so if the impact detonates, from 1501 to 1710 it does so at once.
				if (version() >= 1501)
				{
					if (struck_object->owner == _object_is_monster)
					{
						if (version() > 1710) candidate = struck_object->owner_index;
						else projectile->target_monster_index = struck_object->owner_index;
					}
				}
				else projectile->target_monster_index = struck_object->owner_index; // any struck object, as these versions did
			}
			// Drawn for each impact before the kinetic test, so this draw does not depend on the
			// damage type.
			bool detonates = vael_random() <= definition->detonation_frequency;
			if (definition->damage.type == _damage_kinetic)
			{
				detonates = detonates &&
					(impact_velocity.k > KINETIC_DETONATION_COMPONENT || impact_velocity.i > KINETIC_DETONATION_COMPONENT ||
						impact_velocity.j > KINETIC_DETONATION_COMPONENT || game_option(_game_option_uses_qdx_flag) ||
						(version() >= 1501 && definition->use_accel == 1));
			}
			if (detonates)
			{
				state = _projectile_detonates;
				if (candidate != NONE) projectile->target_monster_index = candidate;
			}
			else
			{
				if (candidate != NONE) state = _projectile_continues;
				if ((move_result & _object_struck_ground_flag) && definition->collection_index != NONE &&
					definition->sequence_indexes[_projectile_sequence_rebound_stain] != NONE)
				{
					// A minimum separation: rebound stains are at least 64 apart.
					const world_point2d here = {object->location.position.x, object->location.position.y};
					if (distance2d(&here, &projectile->last_bounce_stain_position) >= MINIMUM_BOUNCE_STAIN_SEPARATION)
					{
						stain_mesh(definition->collection_index, definition->sequence_indexes[_projectile_sequence_rebound_stain], &here);
						projectile->last_bounce_stain_position = here;
					}
				}
			}

			// 8.4 After an impact.
			if (definition->flags & _projectile_contrail_frequency_reset_after_bouncing_flag)
			{
				projectile->contrail_frequency = definition->initial_contrail_frequency;
			}
			if (definition->use_accel == 1 && world_magnitude3d(&object->location.velocity) > 3 * int32_t(definition->maximum_safe_acceleration) &&
				vael_random() <= definition->acceleration_detonation_fraction)
			{
				state = _projectile_detonates;
			}
		}

		// 8.5 Entering media in a QDX game.
		if (game_option(_game_option_uses_qdx_flag) && (move_result & _object_entered_media_flag) &&
			vael_random() <= definition->media_detonation_frequency)
		{
			state = _projectile_detonates;
		}

		// 8.6 At rest.
		if (object->flags & _object_at_rest_flag)
		{
			if (definition->flags & _projectile_becomes_dormant_at_rest_flag) state = _projectile_sleeps;
			else if (definition->flags & _projectile_detonates_at_rest_flag) state = _projectile_detonates;
		}
	}

	if (!skip_to_sound && !skip_to_state)
	{
		// 9. Fire: put out by water, or now and then by rain.
		if (definition->flags & _projectile_is_on_fire_flag)
		{
			// Adding the index spreads the rain draws over time: projectile 5 draws at times 27,
			// 59 and 91. The density compared is the one stored when the projectile was made.
			if (object->flags & _object_partially_under_media_flag) state = _projectile_is_promoted;
			else if (((game_time() + index) % FIRE_RAIN_PERIOD) == 0 && vael_random() <= projectile->particle_system_density)
			{
				state = _projectile_is_promoted;
			}
		}

		// 10. Lifespan.
		if (!(projectile->flags & _projectile_has_no_lifespan_flag))
		{
			// The count is lowered first and compared with 0 after, so a lifespan of 1 ends on its
			// first tick. One that starts at 0 goes to -1 and does not end there; from play
			// version 1701 on, new_projectile marks projectiles whose definition gives no
			// lifespan, and they skip this.
			projectile->lifespan = int16_t(projectile->lifespan - 1);
			if (projectile->lifespan == 0)
			{
				state = (definition->flags & _projectile_is_promoted_at_end_of_lifespan_flag) ? _projectile_is_promoted : _projectile_detonates;
			}
		}
		// Tested last, so these flags override sleep, promotion and continuing.
		if ((projectile->flags & _projectile_detonates_immediately_flag) || (definition->flags & _projectile_continually_detonates_flag))
		{
			state = _projectile_detonates;
		}
	}

	// 11. The impact sound.
	if (!skip_to_state && impact_sound != NONE && state != _projectile_detonates) _play_object_sound(object_index, impact_sound);

	// 12. The outcome.
	switch (state)
	{
	case _projectile_continues: break;
	case _projectile_detonates:
		// Such a projectile detonates without an obstacle and stays while ticks are left, so its
		// effects can repeat until the lifespan runs out. When an obstacle was struck the other
		// branch decides, and there it can be removed early.
		if ((definition->flags & _projectile_only_destroyed_by_lifespan_flag) && obstacle_index == NONE)
		{
			const bool lifespan_left = (projectile->flags & _projectile_has_no_lifespan_flag) || projectile->lifespan > 0;
			detonate_projectile(nullptr, 0, index, NONE, lifespan_left);
		}
		else
		{
			const bool remains = (definition->flags & _projectile_remains_after_detonation_flag) ||
				((move_result & _object_struck_object_softly_flag) && definition->use_accel == 0);
			detonate_projectile(nullptr, 0, index, obstacle_index, remains);
		}
		break;
	case _projectile_is_promoted: promote_projectile(index); break;
	case _projectile_sleeps: sleep_projectile(index); break;
	default: vpause(csprintf(temporary, "bad state #%d in update_projectiles()", int(state))); break;
	}
}

} // namespace

void update_projectiles(void)
{
	for (int16_t index = 0; index < get_projectile_count(); ++index)
	{
		const projectile_data *projectile = get_projectile_data(index);
		if (projectile) update_projectile(index, projectile->identifier);
	}
}
