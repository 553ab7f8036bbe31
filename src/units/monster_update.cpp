// monster_update: the tick of every unit, entering actions and their handlers.
//
// The slice: at game time t the units of index t mod 64, t mod 64 + 64, ...
// run the slow schedule; each unit's turn comes every 64 ticks. Then every
// unit on the map runs its tick in table order (the steps are numbered as
// in update_one_monster below); a unit that left the map is skipped.
//
// Entering an action (set_monster_action): the row of
// monster_action_settings gives the sequence slot, rate, shape flags,
// tracking priority, what the unit forgets and the timer; the row's
// special step (the start groups of healing, stoning and paralysis, the
// attack's sequence) follows. Random numbers come in this order: the idle
// rate (drawn first of all), a celebration's or taunt's rate, the start
// group, then set_object_shape's frame and phase.
#include "monster_update.h"

#include <algorithm>
#include <cstdlib>

#include "collections.h"
#include "errors.h"
#include "game.h"
#include "local_visibility.h"
#include "mesh.h"
#include "monster_internal.h"
#include "monster_items.h"
#include "monster_movement.h"
#include "monster_services.h"
#include "monster_targeting.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "obstacle_avoidance.h"
#include "path_finding.h"
#include "players.h"
#include "services_map_actions.h"
#include "statistics.h"
#include "tracking_camera.h"
#include "unit_definitions.h"

#include "lockstep.h"

namespace {

enum
{
	// Idle animations run at a third of the normal speed or slightly slower if a larger rate means
	// more ticks a frame; either way the drawn rate lies between 768 and 768 + 127 = 895.
	IDLE_RATE_BASE = 3 * NORMAL_ANIMATION_RATE, // 768
	STONED_COLOR_PERMUTATION = 1,
	PARALYZED_COLOR_PERMUTATION = 2,
	PARALYSIS_EFFECT_MODIFIER = _effect_modifier_paralysis,
	// The drawn duration is 150 + r * 210 / 65536. For a 16-bit r that gives 150 ticks at r = 0
	// and 359 at r = 65535, before the unit's paralysis modifier scales it.
	PARALYSIS_DURATION_BASE = 150,
	PARALYSIS_DURATION_DELTA = 210,
	// Experience is stored in a uint8_t, so the sum is capped here before the cast; without the
	// cap 250 + 10 would wrap to 4.
	MAXIMUM_EXPERIENCE = 255
};

// What entering an action forgets.
enum : uint8_t
{
	// These are bits, tested one at a time in step 5 of set_monster_action, so a row can ask for
	// either or both.
	_forgets_nothing = 0,
	_forgets_path = 1,
	_forgets_target = 2,
	_forgets_target_and_path = _forgets_path | _forgets_target
};

// How an action's animation rate is drawn.
enum : uint8_t
{
	_rate_normal, // 256
	_rate_idle, // 768 + (r >> 9 & 127), r drawn first of all
	_rate_random_normal // 256 + (r >> 8 & 255)
};

// One row per action: sequence slot (NONE: chosen by the action's special
// step), rate, shape flags, tracking priority, what it forgets, its timer
// (NONE: none).
struct monster_action_settings
{
	int8_t action;
	int16_t sequence_slot;
	uint8_t rate;
	uint16_t shape_flags;
	int8_t priority;
	uint8_t forgets;
	int16_t timer;
};

constexpr uint16_t RANDOM_START = _random_sequence_frame_flag | _random_sequence_phase_flag; // 3

const monster_action_settings monster_action_table[] = {
	{_monster_action_idle, _monster_sequence_idle, _rate_idle, RANDOM_START, 0, _forgets_target_and_path, NONE},
	{_monster_action_celebrating, _monster_sequence_celebration, _rate_random_normal, 0, 25, _forgets_target_and_path, NONE},
	{_monster_action_taunting, _monster_sequence_taunting, _rate_random_normal, 0, 25, _forgets_target_and_path, NONE},
	{_monster_action_moving, _monster_sequence_moving, _rate_normal, RANDOM_START, 25, _forgets_nothing, NONE},
	{_monster_action_turning, _monster_sequence_turning, _rate_normal, RANDOM_START, 25, _forgets_nothing, NONE},
	{_monster_action_holding_for_attack, _monster_sequence_holding_for_attack, _rate_normal, RANDOM_START, 25, _forgets_nothing, NONE},
	{_monster_action_aiming_attack, _monster_sequence_moving, _rate_normal, RANDOM_START, 75, _forgets_nothing, NONE},
	{_monster_action_attacking, NONE, _rate_normal, 0, 100, _forgets_path, NONE},
	{_monster_action_blocking, _monster_sequence_blocking, _rate_normal, 0, 25, _forgets_nothing, NONE},
	{_monster_action_picking_up, _monster_sequence_picking_up_object, _rate_normal, 0, 25, _forgets_nothing, NONE},
	{_monster_action_being_healed, _monster_sequence_taking_damage, _rate_normal, 0, 100, _forgets_nothing, HEALING_TIME},
	{_monster_action_being_held, _monster_sequence_taking_damage, _rate_normal, 0, 100, _forgets_nothing, HOLD_TIME},
	{_monster_action_stoned, NONE, _rate_normal, 0, 25, _forgets_nothing, STONING_TIME},
	{_monster_action_paralyzed, _monster_sequence_taking_damage, _rate_normal, 0, 100, _forgets_nothing, PARALYSIS_TIME},
	{_monster_action_taking_damage, _monster_sequence_taking_damage, _rate_normal, 0, 100, _forgets_nothing, NONE},
	{_monster_action_being_propelled, _monster_sequence_propelled, _rate_normal, 0, 100, _forgets_nothing, NONE},
};
constexpr int NUMBER_OF_SETTABLE_ACTIONS = 16;
// This catches a row added or dropped without changing the count. It does not check that the rows
// name distinct actions, and settings_of returns the first match.
static_assert(sizeof(monster_action_table) / sizeof(monster_action_table[0]) == NUMBER_OF_SETTABLE_ACTIONS);

const monster_action_settings *settings_of(int16_t action)
{
	for (const monster_action_settings &row : monster_action_table)
		if (row.action == action) return &row;
	// Null is a real answer here: set_monster_action tests for it wherever it reads the row, and
	// falls back to the idle sequence, normal rate, no shape flags and priority 0.
	return nullptr;
}

bool has_slot(const monster_definition *definition, int16_t slot)
{
	// The tests run from left to right, so a null definition or a slot outside the table is
	// rejected before the array is read. Callers index sequence_indexes directly once this has
	// said yes.
	return definition && slot >= 0 && slot < MAXIMUM_NUMBER_OF_MONSTER_SEQUENCES && definition->sequence_indexes[slot] != NONE;
}

int16_t internal_group(int16_t which)
{
	return get_internal_projectile_group_type(which);
}

// A projectile group at the unit's object point `mode`, the unit its owner.
void make_group_at_unit(int16_t monster_index, int16_t type, int16_t mode)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	// A type of NONE makes no group, so callers can pass the result of internal_group on without
	// testing it.
	if (!monster || type == NONE || !get_object_data(monster->object_index)) return;
	new_projectile_group_data request = {};
	request.type = type;
	request.owner_object_index = monster->object_index;
	request.bounds_object_index = monster->object_index;
	request.owner_monster_index = monster_index;
	get_object_point(mode, monster->object_index, &request.epicenter);
	request.velocity = 0;
	services()->new_projectile_group(&request);
}

void restart_frozen_animation(int16_t object_index)
{
	object_data *object = get_object_data(object_index);
	// A rate of 0 ticks per frame is how step 8 of set_monster_action freezes a stoned unit.
	// Objects with another rate are left alone, so calling this on a running animation changes
	// nothing.
	if (!object || object->shape_ticks_per_frame != 0 || object->shape_sequence_index == NO_SHAPE_SEQUENCE) return;
	const sequence_data *sequence = get_sequence(object->shape_collection_index, object->shape_sequence_index);
	// The floor of 1 matters because 0 is the frozen mark itself; a sequence that gives 0 ticks,
	// or no sequence, still leaves the object unfrozen.
	object->shape_ticks_per_frame = std::max<int32_t>(1, sequence ? sequence->ticks_per_frame : 1);
}

bool own_team_has_won(const monster_data *monster)
{
	// The test against NONE comes first so that, while nobody has won, a unit whose team index is
	// also NONE does not count as a winner.
	return game && game->winning_team_index != NONE && game->winning_team_index == monster->owner_team_index;
}

bool is_ambient_life(const monster_definition *definition)
{
	return definition->monster_class == _monster_class_ambient_life;
}

// ---------------------------------------------------------------- the artifact's expiry (step B7)

void expire_artifact(int16_t monster_index, monster_data *monster)
{
	const int16_t item = monster->carrying_object_index;
	int16_t place = NONE;
	for (int16_t index = 0; index < monster->held_object_count && index < MAXIMUM_HELD_OBJECTS_PER_MONSTER; ++index)
	{
		if (monster->held_object_indexes[index] == item)
		{
			place = index;
			break;
		}
	}
	if (monster->held_object_count > 0 && place != NONE)
	{
		// The gap is closed by shifting later items down. With {7, 9, 12} held and 9 expiring,
		// place is 1, the list becomes {7, 12, NONE} and the count 2. The count is limited to the
		// array's size so that the shift stays inside it.
		const int16_t count = std::min<int16_t>(monster->held_object_count, int16_t(MAXIMUM_HELD_OBJECTS_PER_MONSTER));
		for (int16_t index = place; index + 1 < count; ++index) monster->held_object_indexes[index] = monster->held_object_indexes[index + 1];
		monster->held_object_indexes[count - 1] = NONE;
		monster->held_object_count = int8_t(monster->held_object_count - 1);
		if (count > 1)
		{
			delete_object(item);
			monster->artifact_index = NONE;
			// The unit goes on to carry the item that moved into the gap, or the new last item if
			// the gap was at the end. In the example above index min(1, 1) gives 12; had 12
			// expired, min(2, 1) would give 9.
			monster->carrying_object_index = monster->held_object_indexes[std::min<int16_t>(place, int16_t(monster->held_object_count - 1))];
		}
	}
	else
	{
		delete_object(item);
		monster->carrying_object_index = NONE;
		monster->artifact_index = NONE;
	}
	// From 1301 on the unit's artifact state is chosen anew after the list has changed. A
	// permutation naming the artifact's attack is reset afterwards, so that it does not outlive
	// the artifact it referred to.
	if (version() >= 1301)
	{
		switch_monster_artifact(monster_index);
		monster->display_dirty_flags |= _monster_items_dirty_flag;
		if (monster->action_permutation == ARTIFACT_ATTACK_PERMUTATION) monster->action_permutation = NONE;
	}
}

void update_artifact(int16_t monster_index, monster_data *monster)
{
	if (monster->artifact_index == NONE || monster->carrying_object_index == NONE) return;
	const artifact_definition *artifact = get_artifact_definition(monster->artifact_index);
	// Step 6 of the tick counts this timer down before step 7 comes here, so the tick that takes
	// it from 1 to 0 is also the one that expires the artifact. At zero, an artifact without the
	// timed expiry flag is left as it is.
	if (monster->artifact_timer)
	{
		if (object_data *item = get_object_data(monster->carrying_object_index))
		{
			int16_t seconds = int16_t(monster->artifact_timer / TICKS_PER_SECOND);
			// Whole seconds are rounded down, so less than one second left gives 0. From 1511 on
			// that last part of a second counts as 1, keeping 0 from appearing while the timer
			// still runs.
			if (seconds == 0) seconds = version() >= 1511 ? 1 : 0;
			// The item is written and the display marked only when the second changes, not on each
			// tick of the countdown.
			if (item->expiry != seconds)
			{
				item->expiry = seconds;
				monster->display_dirty_flags |= _monster_items_dirty_flag;
			}
		}
	}
	else if (artifact && (artifact->flags & _artifact_has_timed_expiry_flag))
	{
		expire_artifact(monster_index, monster);
	}
}

// ---------------------------------------------------------------- the handlers of step B9

void monster_celebrating_or_taunting(int16_t monster_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	object_data *object = object_of(monster);
	// The handlers run after step 4 has animated the object, so this looks at the frame reached in
	// the current tick. The permutation counts loops of the animation here, not ticks.
	if (!object || !(object->flags & _object_animation_last_frame_flag)) return;
	monster->action_permutation = int8_t(monster->action_permutation - 1);
	// The test is for exactly 0 after the decrement. An action entered with 3 ends on its third
	// last frame, while a celebration entered with 0, as set_most_appropriate_monster_action does,
	// goes to -1 and carries on.
	if (monster->action_permutation == 0)
	{
		set_most_appropriate_monster_action(monster_index);
		return;
	}
	if (monster->action == _monster_action_celebrating)
	{
		// The number is drawn before the definition is checked, so the random sequence advances
		// equally whether or not the unit has a celebration sequence. Moving the draw inside the
		// test would shift later draws.
		const int16_t rate = int16_t(NORMAL_ANIMATION_RATE + ((vael_random() >> 8) & 255));
		const monster_definition *definition = definition_of(monster);
		if (has_slot(definition, _monster_sequence_celebration))
		{
			set_object_shape(monster->object_index, definition->sequence_indexes[_monster_sequence_celebration], rate, _transfer_mode_none, 0,
				_loop_sequence_frame_flag | _ignore_duplicate_sequences_flag, false);
		}
	}
}

void monster_blocking(int16_t monster_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	// Here the permutation counts ticks. Because the test is for a value below 0, a unit that
	// enters with 5 blocks for six ticks, and one that enters with 0 leaves on its first.
	monster->action_permutation = int8_t(monster->action_permutation - 1);
	if (monster->action_permutation < 0) set_most_appropriate_monster_action(monster_index);
}

void monster_stoned(int16_t monster_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	// Turning to stone lasts while attack_timer, set to STONING_TIME on entry, is not yet below 0,
	// with an effect group made on each tick. Once stoned, this handler does nothing more: the
	// unit stays so until some other code enters another action.
	if (monster->action_permutation == _monster_permutation_turning_to_stone)
	{
		make_group_at_unit(monster_index, internal_group(_internal_projectile_group_stoning_effect), 0);
		if (monster->attack_timer < 0) monster->action_permutation = _monster_permutation_stoned;
	}
	else if (monster->action_permutation != _monster_permutation_stoned) vhalt();
}

void monster_taking_damage(int16_t monster_index)
{
	const object_data *object = object_of(try_get_monster_data(monster_index));
	if (object && (object->flags & _object_animation_last_frame_flag)) set_most_appropriate_monster_action(monster_index);
}

// Step B9's dispatch, the one table of which handler runs each action: it
// hands the action's handler to `use` and says whether the action has one.
// The tick's short cut into monster_moving asks it too, so the two cannot
// disagree; handing the handler on (rather than returning a pointer) keeps
// every call direct.
using action_handler = void (*)(int16_t monster_index);
const action_handler monster_moving_handler = static_cast<action_handler>(monster_moving);

template <typename use_handler> bool with_handler_of(int8_t action, use_handler use)
{
	switch (action)
	{
	case _monster_action_idle: use(monster_idle); return true;
	case _monster_action_celebrating:
	case _monster_action_taunting: use(monster_celebrating_or_taunting); return true;
	case _monster_action_moving:
	case _monster_action_turning:
	case _monster_action_holding_for_attack:
	case _monster_action_aiming_attack: use(monster_moving_handler); return true;
	case _monster_action_attacking: use(monster_attacking); return true;
	case _monster_action_blocking: use(monster_blocking); return true;
	case _monster_action_picking_up: use(monster_picking_up); return true;
	case _monster_action_being_healed: use(monster_being_healed); return true;
	case _monster_action_being_held: use(monster_being_held); return true;
	case _monster_action_stoned: use(monster_stoned); return true;
	case _monster_action_paralyzed: use(monster_paralyzed); return true;
	case _monster_action_taking_damage: use(monster_taking_damage); return true;
	case _monster_action_being_propelled: use(monster_being_propelled); return true;
	// `use` is not called for an unknown action. run_action_handler reports that case, and moves
	// keeps its initial false.
	default: return false;
	}
}

void run_action_handler(int16_t monster_index, monster_data *monster)
{
	if (!with_handler_of(monster->action, [monster_index](action_handler handler) { handler(monster_index); }))
		vpause(csprintf(temporary, "what is monster action #%d (%p)", int(monster->action), static_cast<void *>(monster)));
}

// ---------------------------------------------------------------- the slice (A)

void update_monster_slice(bool version_1300)
{
	// The mask equals a remainder only while SCAN_FOR_TARGETS_COUNT is a power of two. At time 130
	// with a count of 64, 130 & 63 = 2, so slots 2, 66, 130 and so on get their turn.
	const int32_t first = game ? int32_t(game->game_time & (SCAN_FOR_TARGETS_COUNT - 1)) : 0;
	for (int32_t index = first; index < get_monster_count(); index += SCAN_FOR_TARGETS_COUNT)
	{
		// Slot 0 comes up at the start of each round of the schedule, so the buffers change over
		// before the round's first unit builds its visibility. The swap stands ahead of the lookup
		// so that it also happens when slot 0 is empty.
		if (index == 0) swap_visibility_buffers();
		const int16_t monster_index = int16_t(index);
		monster_data *monster = try_get_monster_data(monster_index);
		if (!monster) continue;
		// 1.
		build_monster_visibility(monster_index);
		// This test follows build_monster_visibility on purpose of order: that call is made for
		// units off the mesh as well, and the rest of the slice is not.
		if (monster->flags & _monster_has_left_the_mesh_flag) continue;
		object_data *object = object_of(monster);
		const monster_definition *definition = definition_of(monster);
		if (!object || !definition) continue;
		// 2.
		object->flags &= ~_object_was_chosen_to_take_damage_flag;
		const int8_t action = monster->action;
		// Only these four actions may be broken off to celebrate, so an attack, a pick-up or a
		// stoning runs on. Entering the celebration sets the celebrated flag, which stops this
		// block from starting another one while it stays set.
		if (own_team_has_won(monster) && !is_ambient_life(definition) && !(monster->flags & _monster_has_celebrated_flag) &&
			(action == _monster_action_idle || action == _monster_action_moving || action == _monster_action_turning ||
				action == _monster_action_holding_for_attack))
		{
			// A 16-bit draw gives 30 to 49 loops: r = 16384 adds 5, r = 65535 adds 19. The count
			// has to fit the int8_t action_permutation.
			const int16_t loops = int16_t(30 + int32_t(vael_random()) * 5 / 16384);
			set_monster_action(monster_index, _monster_action_celebrating, loops);
		}

		// The action is read again rather than taken from the local copy, since the celebration
		// above may just have replaced it.
		if (monster->action == _monster_action_moving || monster->action == _monster_action_holding_for_attack)
		{
			if (!version_1300 && (monster->flags & _monster_has_valid_target_flag))
			{
				// A unit whose distance to its best point of attack is 0 keeps its place and its
				// path; any other distance asks for a new path, which step 5 of the tick serves.
				if (linear_distance_to_best_point_of_attack(monster_index) != 0) monster->flags |= _monster_needs_new_path_flag;
			}
			else if (!version_1300 && (monster->flags & _monster_wants_to_pick_up_object_flag))
			{
				monster->flags |= _monster_needs_new_path_flag;
			}
			else
			{
				// The destination is adjusted before anything is derived from it, because both the
				// segment length and the yaw below are measured to path_destination.
				adjust_path_destination_for_obstacles(monster_index);
				const world_point2d position = {object->location.position.x, object->location.position.y};
				// path_segment_length has 16 bits. A distance of 40000 is stored as 32767; a plain
				// cast would turn it negative.
				monster->path_segment_length = int16_t(std::min<int32_t>(INT16_MAX, distance2d(&position, &monster->path_destination)));
				// A unit that has itself as its target does not count as targeting another.
				// Together with a final desired yaw this leaves desired_yaw alone, so a facing
				// that was ordered is not overwritten with the path's direction.
				const bool targets_another = (monster->flags & _monster_has_valid_target_index_flag) && monster->target_monster_index != monster_index;
				if (version_1300 || targets_another || !(monster->flags & _monster_has_final_desired_yaw_flag))
				{
					const bool at_destination = position.x == monster->path_destination.x && position.y == monster->path_destination.y;
					// At the destination the difference is (0, 0), which has no direction. From
					// 1710 on the old yaw is kept in that case; earlier versions still take the
					// arctangent.
					if (version() < 1710 || !at_destination)
					{
						monster->desired_yaw = arctangent(wrap_sub(monster->path_destination.x, position.x), wrap_sub(monster->path_destination.y, position.y));
					}
				}
			}
		}

		// Units under orders, retreating, stopped or busy with a special ability keep what they
		// have; the periodic scan must not give them another target.
		constexpr uint32_t busy = _monster_responding_to_command_flag | _monster_responding_to_target_command_flag | _monster_is_retreating_flag |
			_monster_was_stopped_flag | _monster_will_use_special_ability_flag | _monster_is_using_special_ability_flag;
		// periodic_target_scan_changes_nothing stands last, so its lookups are made only for units
		// that would otherwise scan. It spares them a scan whose result would be discarded.
		if (monster->action != _monster_action_celebrating && monster->action != _monster_action_taunting &&
			monster->action != _monster_action_aiming_attack && !(monster->flags & busy) &&
			!(monster->extra_flags & _monster_does_not_autotarget_extra_flag) && !periodic_target_scan_changes_nothing(monster_index))
		{
			const int16_t target = closest_most_appropriate_target(monster_index, _target_scan_periodic);
			if (target != NONE)
			{
				try_and_switch_target_indexes(monster_index, target,
					_switch_target_activate_adjacents_flag | _switch_target_suppress_melee_attacks_flag);
			}
		}
	}
}

// ---------------------------------------------------------------- every unit (B)

bool runs_its_timers(int8_t action)
{
	// Aiming, attacking and picking up are left out, so step 6 holds both attack_timer and
	// artifact_timer still during those actions. A new action gets no countdown until it is listed
	// here.
	switch (action)
	{
	case _monster_action_idle:
	case _monster_action_celebrating:
	case _monster_action_taunting:
	case _monster_action_moving:
	case _monster_action_turning:
	case _monster_action_holding_for_attack:
	case _monster_action_blocking:
	case _monster_action_being_healed:
	case _monster_action_being_held:
	case _monster_action_stoned:
	case _monster_action_paralyzed:
	case _monster_action_taking_damage:
	case _monster_action_being_propelled: return true;
	default: return false;
	}
}

// The actions monster_moving handles.
bool moves(int8_t action)
{
	// The dispatch is asked which handler it would use and nothing is run. Starting from false
	// covers actions for which the lambda is not called.
	bool moving = false;
	with_handler_of(action, [&moving](action_handler handler) { moving = handler == monster_moving_handler; });
	return moving;
}

bool plans_its_moves(int8_t action)
{
	// During these actions the new path and stop flags are not looked at in step 5. A flag that
	// survives the action is served on the first tick after it. Unlisted actions count as
	// planning, blocking among them.
	switch (action)
	{
	case _monster_action_attacking:
	case _monster_action_picking_up:
	case _monster_action_being_healed:
	case _monster_action_being_held:
	case _monster_action_stoned:
	case _monster_action_paralyzed:
	case _monster_action_taking_damage:
	case _monster_action_being_propelled: return false;
	default: return true;
	}
}

void update_one_monster(int16_t monster_index, monster_data *monster, bool version_1300)
{
	const monster_definition *definition = definition_of(monster);
	object_data *object = get_object_data(monster->object_index);
	// Whether the unit's record, type and object are still as looked up here:
	// cleared by every step that calls out to more than animation or plain
	// field updates (new groups, paths, actions, attacks, items, confusion).
	bool settled = true;
	// 1.
	if (!object)
	{
		if (!version_1300) log_message(VAEL_HERE, "assert: %s", "SLOT_IS_USED(get_object_data(monster->object_index))");
		return;
	}
	if (!definition) return;

	// 2.
	if (!version_1300 && (monster->extra_flags & _monster_should_spawn_entrance_proj_group_extra_flag) && game &&
		game->time_state != _game_time_pregame)
	{
		// The flag is cleared whether or not the definition names a group, so the entrance happens
		// once, on the unit's first tick outside the pregame.
		settled = false;
		if (definition->entrance_projectile_group_type != NONE) make_group_at_unit(monster_index, definition->entrance_projectile_group_type, 0);
		monster->extra_flags &= ~_monster_should_spawn_entrance_proj_group_extra_flag;
	}

	// 3.
	if (monster->target_monster_index == NONE)
	{
		// The index and its flag are brought into agreement before later steps rely on the flag.
		// From 1691 on a unit with neither a target unit nor a target location also loses the
		// general target flag.
		monster->flags &= ~_monster_has_valid_target_index_flag;
		if (!version_1300 && version() >= 1691 && !(monster->flags & _monster_has_valid_target_location_flag))
			monster->flags &= ~_monster_has_valid_target_flag;
	}

	// 4.
	if (settled) animate_object(monster->object_index, object);
	else animate_object(monster->object_index);

	// 5.
	if (plans_its_moves(monster->action))
	{
		if (monster->flags & _monster_needs_new_path_flag)
		{
			settled = false;
			// The path request is served before the stop request. A unit with both flags therefore
			// gets its path first and then passes through idle, which forgets path and target
			// again.
			monster_needs_new_path(monster_index);
		}
		if (monster->flags & _monster_needs_to_stop_flag)
		{
			settled = false;
			// The wish is read before entering idle and written back after it, because entering
			// idle forgets the target and drops flags through drop_target_flags. It must be in
			// place again when the attack is chosen.
			const bool special = monster->flags & _monster_will_use_special_ability_flag;
			set_monster_action(monster_index, _monster_action_idle, 0);
			if (special)
			{
				monster->flags |= _monster_will_use_special_ability_flag;
				const int16_t attack = choose_monster_attack_index(monster_index, _choose_reflexive_special_ability);
				if (attack == NONE) monster->flags &= ~_monster_will_use_special_ability_flag;
				else
				{
					handle_monster_attack(monster_index, attack, _attack_aim);
					// The flag changes from wanted to in use after handle_monster_attack has run.
					// With the in-use flag already set, a set_monster_action made during that call
					// would forget the target, and up to 1600 the path as well.
					monster->flags = (monster->flags & ~_monster_will_use_special_ability_flag) | _monster_is_using_special_ability_flag;
				}
			}
			// The stop request is cleared whatever became of the special ability; left set, it
			// would send the unit back to idle on the next tick.
			monster->flags &= ~(_monster_needs_to_stop_flag | _monster_has_final_desired_yaw_flag);
			monster->waypoint_count = 0;
		}
	}

	// 6. Timers.
	if (runs_its_timers(monster->action))
	{
		// This timer runs down to -1 and rests there, and the handlers test for a value below 0. A
		// timer set to 30 thus needs 31 countdowns. The artifact's timer rests at 0 instead, which
		// update_artifact takes as run out.
		if (monster->attack_timer >= 0) monster->attack_timer = int16_t(monster->attack_timer - 1);
		if (!version_1300 && monster->artifact_timer) --monster->artifact_timer;
	}

	// 7.
	if (!version_1300)
	{
		// The condition mirrors the early return in update_artifact: if that call can do anything
		// at all, the looked-up record and object no longer count as settled. The two tests have
		// to change together.
		if (monster->artifact_index != NONE && monster->carrying_object_index != NONE) settled = false;
		update_artifact(monster_index, monster);
	}

	// 8. Confusion.
	if (monster->extra_flags & _monster_is_confused_extra_flag)
	{
		settled = false;
		const int16_t before = monster->confusion_timer;
		monster->confusion_timer = int16_t(monster->confusion_timer - 1);
		// The value before the decrement decides, so a timer of 2 leaves one more confused tick
		// and a timer of 1 ends the confusion now. Until then monster_confused acts only on an
		// idle unit.
		if (before <= 1)
		{
			monster->extra_flags &= ~(_monster_is_confused_extra_flag | _monster_does_not_autotarget_extra_flag);
			if (version_1300 || version() < 1511) monster->flags &= ~_monster_ignores_user_commands_flag;
			// From 1501 on an incapacitated unit keeps its action when confusion ends; choosing a
			// new one would pull it out of, for instance, being stoned. Earlier versions choose
			// regardless.
			if (version_1300 || version() < 1501 || !incapacitated(monster)) set_most_appropriate_monster_action(monster_index);
			services()->turn_off_local_projectile_group(monster->local_projectile_group_index);
			// The index is dropped along with the group, so the unit does not go on naming a group
			// that has been turned off.
			monster->local_projectile_group_index = NONE;
		}
		else if (monster->action == _monster_action_idle) monster_confused(monster_index);
	}

	// 9.
	if (settled && moves(monster->action)) monster_moving(monster_index, monster, definition, object);
	else run_action_handler(monster_index, monster);

	// 10. Mana. A kind without mana needs no word on whether its handler left
	// the unit in place (its definition's record outlives the unit).
	const int16_t maximum = definition->maximum_mana, rate = definition->mana_recharge_rate;
	// The unit is looked up again because its handler may have removed it: monster_being_healed,
	// for one, can end in kill_monster. Writing mana through the old pointer would then touch a
	// slot that is free or reused.
	if (maximum <= 0 || !try_get_monster_data(monster_index)) return;
	if (version_1300)
	{
		if (monster->mana < maximum) monster->mana = int16_t(std::min<int32_t>(maximum, monster->mana + rate));
	}
	else if (!(monster->extra_flags & _monster_immobile_extra_flag))
	{
		// A positive rate fills up to the maximum and a negative one drains to 0. The sum is made
		// in a wider type and then limited: 98 + 5 with a maximum of 100 gives 100, and 3 - 5
		// gives 0. Immobile units do neither.
		if (monster->mana < maximum && rate > 0) monster->mana = int16_t(std::min<int32_t>(maximum, monster->mana + rate));
		else if (monster->mana > 0 && rate < 0) monster->mana = int16_t(std::max<int32_t>(0, monster->mana + rate));
	}
}

void update_all_monsters(bool version_1300)
{
	// The slice goes first, so flags it sets, such as a request for a new path, are served by the
	// same tick's pass over the units.
	update_monster_slice(version_1300);
	// The table is read in place, so a free slot costs one test of its
	// identifier (a slot below the count has its block, as in
	// try_get_monster_data). Its count is read again after every unit's
	// tick, which may add units or delete them.
	const datum_globals *array = monster_data_array;
	for (int16_t monster_index = 0;; ++monster_index)
	{
		// The block's address is fetched anew on each round together with the count, so the loop
		// does not depend on the block staying where it was while units are added.
		monster_data *const records = static_cast<monster_data *>(array->data);
		const int16_t count = array->count;
		while (monster_index < count && !records[monster_index].identifier) ++monster_index;
		// A unit added in a higher slot during the pass still gets a tick in it, while one added
		// in a slot already passed waits for the next. Units deleted ahead of the loop have no
		// identifier and are stepped over.
		if (monster_index >= count) return;
		monster_data *monster = records + monster_index;
		if (monster->flags & _monster_has_left_the_mesh_flag) continue;
		update_one_monster(monster_index, monster, version_1300);
	}
}

// set_most_appropriate_monster_action, step 7.
int16_t next_permutation(const monster_data *monster, int16_t chosen)
{
	// A turning unit goes on at a run if it wants to run. A moving unit keeps its permutation, so
	// choosing an action again does not change a run or a glide into another gait. From other
	// actions the chosen value is used.
	if (monster->action == _monster_action_turning)
		return (monster->extra_flags & _monster_wants_to_run_extra_flag) ? int16_t(_monster_permutation_running) : chosen;
	if (monster->action == _monster_action_moving) return monster->action_permutation;
	return chosen;
}

} // namespace

// The scan only reads, and the switch it leads to (with neither the command
// override nor the close-range flag) keeps a live target that targets the
// unit back, or has hit it in melee, against any candidate, except that a
// missile unit whose last attack failed may switch; and keeping its target
// writes only for a melee unit that does not close (it stays put as if
// ordered). Ordered units are left to the plain path: the switch treats them
// otherwise.
bool periodic_target_scan_changes_nothing(int16_t monster_index)
{
	const monster_data *monster = try_get_monster_data(monster_index);
	// False is the cautious answer throughout: it costs a full scan but changes no outcome. A
	// wrong true would suppress a switch of target, so a new rule in the switch has to be
	// reflected here.
	if (!monster || !has_target_index(monster)) return false;
	if (monster->flags & (_monster_responding_to_command_flag | _monster_responding_to_target_command_flag)) return false;
	const monster_data *target = try_get_monster_data(monster->target_monster_index);
	if (!target) return false;
	// The other unit's flag is tested along with its index, since an index that is not flagged as
	// valid does not show that it is fighting back.
	const bool targets_back = has_target_index(target) && target->target_monster_index == monster_index;
	if (!targets_back && !(monster->flags & _monster_target_has_caused_melee_damage_flag)) return false;
	const monster_definition *definition = definition_of(monster);
	if (!definition) return false;
	if (definition->monster_class == _monster_class_missile && (monster->extra_flags & _monster_failed_to_attack_extra_flag)) return false;
	return !(definition->monster_class == _monster_class_melee && (definition->hack_flags & _hack_doesnt_close_on_target_flag));
}

// ---------------------------------------------------------------- the tick

void update_monsters(void)
{
	update_all_monsters(false);
}

// The flag chooses the older tick: no entrance groups, no artifact countdown or expiry, mana
// without the immobile test, and a slice that turns units toward their path instead of asking for
// new paths. Tests of version() inside shared functions apply as well.
void update_monsters_13(void)
{
	update_all_monsters(true);
}

// ---------------------------------------------------------------- forgetting

void monster_forget_path(int16_t monster_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	if (!monster) return;
	monster->extra_flags &= ~_monster_deviating_left_extra_flag;
	monster->waypoint_count = 0;
	// The request for a new path is forgotten too. Code that wants one after an action that
	// forgets paths has to set the flag after entering the action, not before.
	monster->flags &= ~(_monster_needs_new_path_flag | _monster_has_obstructed_path_flag | _monster_is_evading_obstacle_to_attack_flag);
	delete_path(&monster->path_index);
}

void monster_forget_target(int16_t monster_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	if (!monster) return;
	monster->target_monster_index = NONE;
	// Index, last location and flags are cleared together, so that no flag vouches for a target
	// that is gone.
	monster->last_target_location = {0, 0};
	drop_target_flags(monster);
}

// ---------------------------------------------------------------- entering an action

void set_monster_action(int16_t monster_index, int16_t action, int16_t permutation)
{
	monster_data *monster = try_get_monster_data(monster_index);
	object_data *object = object_of(monster);
	const monster_definition *definition = definition_of(monster);
	if (!monster || !object || !definition) return;

	// 1.
	if (action == _monster_action_moving && (monster->flags & _monster_standing_ground_flag))
	{
		// A unit standing its ground does not walk: it holds for attack if it has a target unit
		// and idles otherwise. The change comes before the row is looked up, so the rate, timer
		// and random draws are those of the replacement.
		action = (monster->flags & _monster_has_valid_target_index_flag) ? _monster_action_holding_for_attack : _monster_action_idle;
	}
	const monster_action_settings *settings = settings_of(action);
	uint16_t r = 0;
	if (settings && settings->rate == _rate_idle) r = vael_random();

	// 2.
	if (object->flags & _object_pausing_for_obstacle_to_move_flag)
	{
		// A unit waiting for an obstacle ignores a request to move and keeps its present action
		// and permutation. Returning here, before the state is written, leaves nothing half
		// changed; any other action ends the wait.
		if (action == _monster_action_moving) return;
		object->flags &= ~_object_pausing_for_obstacle_to_move_flag;
	}

	// 3.
	bool restart_animation = false;
	if (action != _monster_action_being_healed)
	{
		// A stoned unit is healed with its animation frozen. From 1710 on that is noted here,
		// while the old action can still be read, and acted on after step 6 has set the new shape.
		if (version() >= 1710 && monster->action == _monster_action_being_healed && (monster->extra_flags & _monster_was_stoned_prior_to_heal_extra_flag) &&
			object->shape_ticks_per_frame == 0)
		{
			restart_animation = true;
		}
		monster->extra_flags &= ~_monster_was_stoned_prior_to_heal_extra_flag;
	}

	// 4. The row's settings and draws.
	int16_t sequence = NONE;
	int16_t rate = NORMAL_ANIMATION_RATE;
	uint16_t shape_flags = settings ? settings->shape_flags : uint16_t(0);
	bool keep_current_sequence = false;
	int16_t stored_permutation = int16_t(permutation);
	if (!settings)
	{
		vhalt_message(csprintf(temporary, "what is monster action #%d?", int(action)));
		sequence = definition->sequence_indexes[_monster_sequence_idle];
	}
	else
	{
		// The normal draw gives 256 to 511 and the idle one 768 to 895. The second draw is made
		// only for the random normal rate, so rows with a fixed rate use no random number here.
		if (settings->rate == _rate_idle) rate = int16_t(IDLE_RATE_BASE + ((r >> 9) & 127));
		else if (settings->rate == _rate_random_normal) rate = int16_t(NORMAL_ANIMATION_RATE + ((vael_random() >> 8) & 255));
		if (settings->sequence_slot != NONE) sequence = definition->sequence_indexes[settings->sequence_slot];
		switch (action)
		{
		// The caller's permutation is ignored for idle: the unit starts in its primary idle, from
		// which monster_idle makes its transitions.
		case _monster_action_idle: stored_permutation = _monster_permutation_idle_primary; break;
		case _monster_action_celebrating: monster->flags |= _monster_has_celebrated_flag; break;
		case _monster_action_moving:
		case _monster_action_aiming_attack:
			// A kind without a running or gliding sequence keeps the moving one from the row. The
			// permutation is still stored, so the unit counts as running or gliding even when its
			// animation does not show it.
			if (permutation == _monster_permutation_running && has_slot(definition, _monster_sequence_running))
				sequence = definition->sequence_indexes[_monster_sequence_running];
			else if (permutation == _monster_permutation_gliding && has_slot(definition, _monster_sequence_gliding))
				sequence = definition->sequence_indexes[_monster_sequence_gliding];
			break;
		case _monster_action_attacking:
		{
			const monster_attack_definition *attack = get_monster_attack_definition(monster_index, permutation);
			// The attack that sets the repetitions and the one that lends its animation can
			// differ. From 1501 on an artifact without a restriction tag is used with the
			// animation of the unit's own first attack, while the repetitions still come from the
			// attack the permutation names.
			const monster_attack_definition *animation = attack;
			if (permutation == ARTIFACT_ATTACK_PERMUTATION && version() >= 1501)
			{
				const artifact_definition *artifact = get_artifact_definition(monster->artifact_index);
				if (artifact && artifact->monster_restriction_tag == NONE_TAG) animation = &definition->attacks[0];
			}
			sequence = get_monster_attack_sequence_index(animation, monster->estimated_projectile_pitch);
			monster->repeated_obstruction_count = attack ? attack->repetitions : int16_t(0);
			break;
		}
		case _monster_action_being_healed:
		{
			// The previous action has to be read here, as step 6 overwrites it. A stoned unit
			// keeps its current sequence while healed, and the extra flag carries the fact on to
			// the moment healing ends.
			const bool was_stoned = monster->action == _monster_action_stoned;
			if ((definition->hack_flags & _hack_doesnt_flinch_heal_flag) || was_stoned) keep_current_sequence = true;
			if (was_stoned) monster->extra_flags |= _monster_was_stoned_prior_to_heal_extra_flag;
			monster->flags &= ~_monster_healing_cannot_be_stopped_flag;
			// A healing fraction of 0 marks a kind that healing harms. monster_being_healed takes
			// its damaging branch for it, and the flag says that the process is not to be broken
			// off.
			if (definition->healing_fraction == 0) monster->flags |= _monster_healing_cannot_be_stopped_flag;
			make_group_at_unit(monster_index, internal_group(_internal_projectile_group_healing_start), 0);
			break;
		}
		case _monster_action_being_held:
			// From 1511 on a stoned unit that is held stays in the pose it was stoned in instead
			// of switching to the damage sequence.
			if (version() >= 1511 && monster->action == _monster_action_stoned) keep_current_sequence = true;
			break;
		case _monster_action_stoned:
			keep_current_sequence = true;
			if (!(monster->extra_flags & _monster_immobile_extra_flag))
				make_group_at_unit(monster_index, internal_group(_internal_projectile_group_stoning_start), 0);
			break;
		case _monster_action_paralyzed:
			make_group_at_unit(monster_index, internal_group(_internal_projectile_group_paralysis_start), 0);
			break;
		case _monster_action_being_propelled:
			// Kinds without a propelled sequence are thrown in their damage sequence, so the
			// fallback to idle in step 6 is reached only if that is missing too.
			if (!has_slot(definition, _monster_sequence_propelled)) sequence = definition->sequence_indexes[_monster_sequence_taking_damage];
			break;
		default: break;
		}
		// A kind that does not flinch when healed keeps its running attack_timer, and
		// monster_being_healed then waits for what is left of it rather than for HEALING_TIME.
		if (settings->timer != NONE && !(action == _monster_action_being_healed && (definition->hack_flags & _hack_doesnt_flinch_heal_flag)))
			monster->attack_timer = settings->timer;
	}

	// 5.
	if ((monster->flags & _monster_is_using_special_ability_flag) && version() <= 1600)
	{
		// Up to 1600 a unit using its special ability loses path and target on entering an action,
		// whatever the row says. The evading flag needs no line of its own here, since
		// monster_forget_path clears it.
		monster_forget_path(monster_index);
		monster_forget_target(monster_index);
	}
	else
	{
		monster->flags &= ~_monster_is_evading_obstacle_to_attack_flag;
		const uint8_t forgets = settings ? settings->forgets : uint8_t(_forgets_nothing);
		if (forgets & _forgets_path) monster_forget_path(monster_index);
		// After 1600 such a unit still loses its target, but its path stays unless the row forgets
		// it. set_most_appropriate_monster_action relies on this when it lets the ability last
		// until the waypoints are used up.
		if ((forgets & _forgets_target) || (monster->flags & _monster_is_using_special_ability_flag)) monster_forget_target(monster_index);
	}

	// 6.
	monster->action = int8_t(action);
	monster->action_permutation = int8_t(stored_permutation);
	// Entering an action brings the unit to a halt; handlers that move it, such as
	// monster_being_propelled, set the velocity again themselves.
	object->location.velocity = {0, 0, 0};
	// The current sequence is set again rather than left untouched, so that it gets the normal
	// rate and no transfer mode. The random flags are left out, so no new start is drawn for it.
	if (keep_current_sequence)
	{
		if (object->shape_sequence_index != NO_SHAPE_SEQUENCE)
			set_object_shape(monster->object_index, object->shape_sequence_index, NORMAL_ANIMATION_RATE, _transfer_mode_none, 0, 0, false);
	}
	else
	{
		// A row may point at a slot the kind does not have. The idle sequence then stands in, and
		// if that is missing as well the object keeps the shape it has.
		if (sequence == NONE) sequence = definition->sequence_indexes[_monster_sequence_idle];
		if (sequence != NONE) set_object_shape(monster->object_index, sequence, rate, _transfer_mode_none, 0, shape_flags, false);
	}
	// This comes after the shape is set, because a new shape may already have given the object a
	// rate; restart_frozen_animation acts only if the rate is still 0.
	if (restart_animation) restart_frozen_animation(monster->object_index);
	object->tracking_priority = settings ? settings->priority : int8_t(0);
	add_tracking_object(monster->object_index);

	// 7.
	if (definition->flags & _monster_is_not_solid_flag)
	{
		// A unit of a kind flagged as not solid can be passed through while it moves or turns and
		// is solid in its other actions. Setting the bit on each entry keeps it in step with the
		// action.
		if (action == _monster_action_moving || action == _monster_action_turning) object->flags &= ~_object_is_solid_flag;
		else object->flags |= _object_is_solid_flag;
	}

	// 8.
	switch (action)
	{
	case _monster_action_stoned:
		// The freeze must follow the call to set_object_shape in step 6, which is given the normal
		// rate for the kept sequence.
		object->shape_ticks_per_frame = 0;
		crossfade_monster_color_table_permutation(monster_index, STONED_COLOR_PERMUTATION, STONING_TIME);
		break;
	case _monster_action_paralyzed: crossfade_monster_color_table_permutation(monster_index, PARALYZED_COLOR_PERMUTATION, PARALYSIS_TIME); break;
	case _monster_action_being_healed:
		// Fading the color back to 0 uses up the healing: with this flag set monster_being_healed
		// adds no vitality to a unit that healing helps, and lets it go when attack_timer runs
		// out. Such a unit loses its stone or paralysis color but gains no health.
		if (object->color_table_permutation != 0)
		{
			monster->flags |= _monster_healing_cannot_be_stopped_flag;
			crossfade_monster_color_table_permutation(monster_index, 0, HEALING_TIME);
		}
		break;
	default: break;
	}
}

void set_monster_movement_animation(int16_t monster_index, int16_t permutation)
{
	set_monster_action(monster_index, _monster_action_moving, permutation);
}

void set_most_appropriate_monster_action(int16_t monster_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	const monster_definition *definition = definition_of(monster);
	if (!monster || !definition) return;
	constexpr int16_t chosen = 0;

	// 1.
	bool check_special = true;
	if (version() >= 1301 && (monster->extra_flags & _monster_has_deferred_movement_command_extra_flag))
	{
		// Without a special ability in progress there is nothing for step 2 to end, and the
		// deferred command stays marked for later.
		if (!(monster->flags & _monster_is_using_special_ability_flag)) check_special = false;
		else
		{
			monster->extra_flags &= ~_monster_has_deferred_movement_command_extra_flag;
			// A deferred command with waypoints becomes the unit's current order. The target flags
			// are cleared first, since step 4 prefers a target to waypoints and the order would
			// otherwise not be followed.
			if (monster->waypoint_count > 0)
			{
				monster->extra_flags &= ~_monster_should_use_closest_range_attack_extra_flag;
				monster->flags &= ~(_monster_has_valid_target_flag | _monster_responding_to_target_command_flag | _monster_has_valid_target_index_flag |
					_monster_has_valid_target_location_flag | _monster_should_close_on_target_flag | _monster_will_use_special_ability_flag |
					_monster_is_using_special_ability_flag | _monster_standing_ground_flag);
				monster->flags |= _monster_responding_to_command_flag | _monster_needs_new_path_flag | _monster_has_final_desired_yaw_flag;
				check_special = false;
			}
		}
	}

	// 2. A special ability that ends.
	if (check_special && (monster->flags & _monster_is_using_special_ability_flag))
	{
		// Version 1300 ends the ability whenever an action is chosen. After 1600 it lasts until no
		// waypoints are left; if it does not end, the choice goes on with the steps below.
		const bool ends = version() == 1300 ||
			(version() <= 1600 &&
				!((monster->flags & _monster_has_attacked_flag) && (monster->extra_flags & _monster_has_deferred_movement_command_extra_flag))) ||
			(version() > 1600 && monster->waypoint_count == 0);
		if (ends)
		{
			if (version() <= 1300)
			{
				monster->flags &= ~(_monster_has_valid_target_flag | _monster_has_valid_target_index_flag | _monster_is_using_special_ability_flag);
				monster->waypoint_count = 0;
				set_monster_action(monster_index, _monster_action_idle, 0);
				return;
			}
			const bool deferred = monster->extra_flags & _monster_deferred_uses_special_extra_flag;
			if (deferred) monster->flags |= _monster_will_use_special_ability_flag;
			else monster->flags &= ~_monster_will_use_special_ability_flag;
			monster->extra_flags &= ~_monster_deferred_uses_special_extra_flag;
			if (deferred)
			{
				// The in-use flag has to be cleared before set_monster_action, whose step 5 would
				// otherwise forget the target, and up to 1600 also the path request made on the
				// next line.
				monster->flags &= ~_monster_is_using_special_ability_flag;
				monster->flags |= _monster_needs_new_path_flag;
				set_monster_action(monster_index, _monster_action_moving, next_permutation(monster, chosen));
			}
			else
			{
				monster->flags &= ~(_monster_has_valid_target_flag | _monster_has_valid_target_index_flag | _monster_is_using_special_ability_flag);
				monster->waypoint_count = 0;
				set_monster_action(monster_index, _monster_action_idle, 0);
			}
			return;
		}
	}

	// 3. to 6.
	auto approach = [monster] {
		monster->flags &= ~_monster_has_obstructed_path_flag;
		// The request survives entering the moving action, because that row forgets nothing. Had
		// the unit to stand its ground instead and become idle, the idle row would clear it.
		monster->flags |= _monster_needs_new_path_flag;
	};
	// A unit already on its way keeps the path it has. Asking for a new one on each call would
	// plan the same route again.
	const bool moving_or_turning = monster->action == _monster_action_moving || monster->action == _monster_action_turning;
	// The cases below are in order of rank: celebrating, picking up, a target, remaining waypoints
	// and last a search for a new target. The first that applies decides.
	int16_t action;
	if (own_team_has_won(monster) && !is_ambient_life(definition) && !(monster->flags & _monster_has_celebrated_flag))
	{
		// The count of 0 does not mean no celebration: the first loop takes it to -1, and
		// monster_celebrating_or_taunting stops only at exactly 0. Entering the action sets the
		// celebrated flag, so a later choice passes this case by.
		set_monster_action(monster_index, _monster_action_celebrating, 0);
		return;
	}
	else if (monster->flags & _monster_wants_to_pick_up_object_flag) action = _monster_action_moving;
	else if (monster->flags & _monster_has_valid_target_flag)
	{
		if (definition->hack_flags & _hack_chases_enemy_during_recovery_flag)
		{
			const monster_data *target = try_get_monster_data(monster->target_monster_index);
			// The target flag can be set without a target unit, for a target that is a location;
			// the unit then simply goes there. With a target unit it holds if the target is allied
			// or has hit it in melee, and pursues it otherwise.
			if (monster->target_monster_index == NONE)
			{
				approach();
				action = _monster_action_moving;
			}
			else if ((target && monsters_are_allied(monster, target)) || (monster->flags & _monster_target_has_caused_melee_damage_flag))
			{
				set_monster_action(monster_index, _monster_action_holding_for_attack, 0);
				return;
			}
			else
			{
				approach();
				action = _monster_action_moving;
			}
		}
		else if (monster->flags & _monster_is_retreating_flag)
		{
			if (!moving_or_turning) approach();
			action = _monster_action_moving;
		}
		else action = _monster_action_holding_for_attack;
	}
	else if (monster->waypoint_index < monster->waypoint_count)
	{
		// Waypoints remain while the index is below the count: with index 2 of 3 one is left, and
		// at 3 of 3 the unit goes on to look for a target.
		if (!moving_or_turning) approach();
		action = _monster_action_moving;
	}
	else
	{
		const int16_t target = closest_most_appropriate_target(monster_index, _target_scan_becoming_idle);
		// Finding a target is not enough; the switch may refuse it, and the unit then becomes idle
		// as if none had been found.
		if (target == NONE || !try_and_switch_target_indexes(monster_index, target, _switch_target_activate_adjacents_flag))
		{
			action = _monster_action_idle;
		}
		else
		{
			monster->flags &= ~_monster_has_obstructed_path_flag;
			if (definition->hack_flags & _hack_doesnt_close_on_target_flag) action = _monster_action_idle;
			else
			{
				monster->flags |= _monster_needs_new_path_flag;
				action = _monster_action_moving;
			}
		}
	}

	// 7.
	set_monster_action(monster_index, action, next_permutation(monster, chosen));
}

void make_monster_celebrate(int16_t monster_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	if (!monster || incapacitated(monster)) return;
	// The incapacitated test precedes the draw, so a stoned or otherwise disabled unit uses up no
	// random number. The loops run from 30 to 49, as in the slice.
	set_monster_action(monster_index, _monster_action_celebrating, int16_t(30 + int32_t(vael_random()) * 5 / 16384));
}

void make_monster_taunt(int16_t monster_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	if (version() >= 1501 && (!monster || (monster->flags & _monster_has_left_the_mesh_flag))) return;
	if (!monster) return;
	// The deferred target is dropped even if the unit is incapacitated and will not taunt.
	monster->deferred_target_index = NONE;
	if (!incapacitated(monster))
	{
		// A 16-bit draw gives 3 to 5 loops: r = 65535 adds 65535 * 3 / 65536 = 2.
		set_monster_action(monster_index, _monster_action_taunting, int16_t(3 + int32_t(vael_random()) * 3 / 65536));
	}
	if (game && game->winning_team_index == NONE) monster->extra_flags &= ~_monster_has_deferred_movement_command_extra_flag;
}

// ---------------------------------------------------------------- handlers

bool monster_has_sequence(int16_t monster_index, int16_t sequence_slot)
{
	return has_slot(definition_of(try_get_monster_data(monster_index)), sequence_slot);
}

void monster_idle(int16_t monster_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	object_data *object = object_of(monster);
	const monster_definition *definition = definition_of(monster);
	if (!object || !definition) return;
	constexpr uint16_t idle_shape_flags = _random_sequence_frame_flag | _ignore_duplicate_sequences_flag; // 33
	auto show = [&](int16_t slot, int16_t rate) {
		set_object_shape(monster->object_index, definition->sequence_indexes[slot], rate, _transfer_mode_none, 0, idle_shape_flags, false);
	};
	switch (monster->action_permutation)
	{
	case _monster_permutation_idle_primary:
	case _monster_permutation_idle_secondary:
	{
		// The choice is made when a new frame begins, not on each tick, so the chance of a
		// transition depends on frames shown rather than on time passed.
		if (!(object->flags & _object_animation_new_frame_flag)) break;
		const bool primary = monster->action_permutation == _monster_permutation_idle_primary;
		// This number is drawn before the unit's sequences are checked. Units without a secondary
		// idle draw it too, which keeps the number of draws independent of that test.
		const uint16_t chance = vael_random();
		const int16_t transition = primary ? _monster_sequence_transition_to_secondary_idle : _monster_sequence_transition_to_primary_idle;
		// Out of 65536 values, IDLE_SEQUENCE_TRANSITION_FRACTION lead to a change; the others
		// repeat the present idle with a newly drawn rate. A kind without a secondary idle stays
		// in its primary one.
		if (chance > IDLE_SEQUENCE_TRANSITION_FRACTION - 1 || !has_slot(definition, _monster_sequence_secondary_idle))
		{
			show(primary ? _monster_sequence_idle : _monster_sequence_secondary_idle, int16_t(IDLE_RATE_BASE + ((vael_random() >> 9) & 127)));
		}
		else if (has_slot(definition, transition))
		{
			// The permutation records which way the transition goes, and the cases below read it
			// to pick the idle that follows once the last frame is reached.
			monster->action_permutation = primary ? _monster_permutation_idle_transition_to_secondary : _monster_permutation_idle_transition_to_primary;
			show(transition, NORMAL_ANIMATION_RATE);
		}
		else
		{
			// No transition drawn: straight to the other idle.
			monster->action_permutation = primary ? _monster_permutation_idle_secondary : _monster_permutation_idle_primary;
			show(primary ? _monster_sequence_secondary_idle : _monster_sequence_idle, NORMAL_ANIMATION_RATE);
		}
		break;
	}
	case _monster_permutation_idle_transition_to_primary:
	case _monster_permutation_idle_transition_to_secondary:
		if (!(object->flags & _object_animation_last_frame_flag)) break;
		if (monster->action_permutation == _monster_permutation_idle_transition_to_primary)
		{
			monster->action_permutation = _monster_permutation_idle_primary;
			show(_monster_sequence_idle, NORMAL_ANIMATION_RATE);
		}
		else
		{
			monster->action_permutation = _monster_permutation_idle_secondary;
			show(_monster_sequence_secondary_idle, NORMAL_ANIMATION_RATE);
		}
		break;
	default:
		vpause(csprintf(temporary, "what is idle action permutation #%d?", int(monster->action_permutation)));
		break;
	}
}

void monster_picking_up(int16_t monster_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	const object_data *object = object_of(monster);
	if (!object) return;
	// The item changes hands on the key frame and the action ends on the last frame. The two tests
	// are separate, so an animation in which both fall on one tick does both, in this order.
	if (object->flags & _object_animation_key_frame_flag)
	{
		const object_data *item = get_object_data(monster->pick_up_object_index);
		// The index alone is not enough: the slot may hold another object by now, and the stored
		// identifier tells them apart. Flag objects are not picked up this way.
		if (item && item->identifier == monster->pick_up_object_identifier && !(item->flags & _object_is_flag_flag))
		{
			const world_point2d here = {object->location.position.x, object->location.position.y};
			const world_point2d there = {item->location.position.x, item->location.position.y};
			// The order of the conditions counts. The distance is checked before
			// give_object_to_monster acts, and the command is reported as a success only after the
			// item was really handed over. An item that has moved too far is left without a word.
			if (distance2d(&here, &there) <= MINIMUM_PICK_UP_DISTANCE && give_object_to_monster(monster_index, monster->pick_up_object_index) &&
				(monster->flags & _monster_responding_to_command_flag) && monster->internal_command_identifier >= 0)
			{
				const int16_t action_index = action_identifier_to_action_index(monster->internal_command_identifier);
				if (action_index != NONE) set_map_action_success(action_index);
			}
		}
	}
	if (object->flags & _object_animation_last_frame_flag) set_most_appropriate_monster_action(monster_index);
}

void monster_being_healed(int16_t monster_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	object_data *object = object_of(monster);
	const monster_definition *definition = definition_of(monster);
	if (!object || !definition) return;

	bool done;
	bool destroyed = false;
	if (definition->healing_fraction != 0)
	{
		// 1.
		const int16_t target = int16_t((int32_t(object->maximum_vitality) * definition->healing_fraction) >> 8);
		// The target is a share of the maximum in 256ths: 1000 with a fraction of 128 gives 500.
		// Vitality already above the target is not lowered. Since the value before the addition
		// decides, the tick after the target is reached is the one that finds it done.
		const int16_t before = object->vitality;
		if (!(monster->flags & _monster_healing_cannot_be_stopped_flag) && object->vitality < target)
			object->vitality = int16_t(std::min<int32_t>(target, object->vitality + target / HEALING_TIME));
		done = before >= target || (monster->flags & _monster_healing_cannot_be_stopped_flag);
	}
	else
	{
		// 2. Harmed by healing.
		const int16_t before = object->vitality;
		if (before >= 0)
		{
			const int16_t loss = int16_t(object->maximum_vitality / HEALING_TIME);
			const int32_t after = int32_t(before) - loss;
			// Any overshoot is stored as exactly -1, which marks the unit as used up. With 3 left
			// and a loss of 5, vitality becomes -1, while the statistics are credited with min(5,
			// 3) = 3.
			object->vitality = after < 0 ? int16_t(-1) : int16_t(after);
			if (!game_option(_game_option_uses_qdx_flag))
			{
				const monster_data *aggressor = try_get_monster_data(monster->aggressor_monster_index);
				adjust_damage_statistics(aggressor ? aggressor->unit_type : int16_t(NONE), monster->unit_type, std::min(loss, before),
					false, false, monster->extra_flags & _monster_is_ambient_life_extra_flag, true, monster->owner_player_index);
			}
		}
		// Testing the earlier value gives the mark one more tick: the tick that sets -1 is not
		// done yet, the next one is.
		done = before < 0;
		destroyed = true;
	}
	// 3.
	make_group_at_unit(monster_index, internal_group(_internal_projectile_group_healing_effect), 0);

	// 4.
	if (!done || monster->attack_timer >= 0) return;
	// Both conditions above must hold, the vitality being settled and the timer having run out, so
	// a unit healed early still plays out its time.
	if (!destroyed)
	{
		set_most_appropriate_monster_action(monster_index);
		// From 1601 on a unit that was stoned before the healing is set moving again here. For a
		// unit whose new action already gave it a rate the call has no effect.
		if (version() >= 1601) restart_frozen_animation(monster->object_index);
		return;
	}
	const bool hunting = game && game->scoring == _game_scoring_hunting;
	monster_data *aggressor = try_get_monster_data(monster->aggressor_monster_index);
	bool netgame_target = version() >= 1511
		? bool(monster->extra_flags & (_monster_is_netgame_target_extra_flag | _monster_is_hunted_creature_extra_flag))
		: bool(monster->extra_flags & _monster_is_netgame_target_extra_flag);
	// In a hunting game a kill made by a hunted creature does not count as that of a netgame
	// target.
	if (hunting && aggressor && (aggressor->extra_flags & _monster_is_hunted_creature_extra_flag)) netgame_target = false;
	adjust_damage_statistics(aggressor ? aggressor->unit_type : int16_t(NONE), monster->unit_type, 0, true, netgame_target,
		monster->extra_flags & _monster_is_ambient_life_extra_flag, false, monster->owner_player_index);
	// Credit goes to an aggressor of another team. Killing a teammate earns nothing, except for a
	// hunted creature in a hunting game. A negative point value counts by its size, so it cannot
	// take experience away.
	if (aggressor && (aggressor->owner_team_index != monster->owner_team_index ||
						 (hunting && (monster->extra_flags & _monster_is_hunted_creature_extra_flag))))
	{
		aggressor->experience = uint8_t(std::min<int32_t>(MAXIMUM_EXPERIENCE, aggressor->experience + std::abs(int32_t(definition->experience_point_value))));
		aggressor->display_dirty_flags |= _monster_experience_dirty_flag;
	}
	damage_data damage = {};
	// The zeroed record would read as naming unit and monster 0, so the owner fields are set to
	// NONE explicitly.
	damage.owner_unit_index = NONE;
	damage.owner_monster_index = NONE;
	damage.owner_monster_identifier = NONE;
	damage.detonation_projectile_group_type = NONE;
	get_object_point(1, monster->object_index, &damage.epicenter);
	damage.velocity = 0;
	// Killing comes last because the statistics and the object point above still need the unit's
	// record and object.
	kill_monster(monster_index, nullptr, &damage, _monster_death_soft);
}

void monster_being_held(int16_t monster_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	const object_data *object = object_of(monster);
	if (!object) return;
	make_group_at_unit(monster_index, internal_group(_internal_projectile_group_hold_effect), 0);
	if (monster->attack_timer >= 0) return;
	// Holding replaced the unit's action, so its color tells what to return to: a unit still in
	// the stoned or paralyzed color goes back to that state from 1511 on. Re-entry starts
	// attack_timer afresh from the row, so a paralyzed unit resumes with PARALYSIS_TIME and not
	// with what was left.
	if (version() >= 1511 && object->color_table_permutation == STONED_COLOR_PERMUTATION)
		set_monster_action(monster_index, _monster_action_stoned, _monster_permutation_stoned);
	else if (version() >= 1511 && object->color_table_permutation == PARALYZED_COLOR_PERMUTATION)
		set_monster_action(monster_index, _monster_action_paralyzed, _monster_permutation_paralyzed);
	else set_most_appropriate_monster_action(monster_index);
}

void monster_paralyzed(int16_t monster_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	if (!monster) return;
	make_group_at_unit(monster_index, internal_group(_internal_projectile_group_paralysis_effect), 0);
	// Three phases follow one another, each ending when attack_timer falls below 0: becoming
	// paralyzed, paralyzed, recovering. Only the last hands the unit back to the choice of an
	// action, and the effect group is made on each tick of them all.
	switch (monster->action_permutation)
	{
	case _monster_permutation_being_paralyzed:
		if (monster->attack_timer < 0)
		{
			monster->action_permutation = _monster_permutation_paralyzed;
			int16_t modifiers[NUMBER_OF_EFFECT_MODIFIERS];
			get_monster_effect_modifiers(monster_index, modifiers);
			const int32_t ticks = PARALYSIS_DURATION_BASE + int32_t(vael_random()) * PARALYSIS_DURATION_DELTA / 65536;
			// The modifier is in 256ths: 200 ticks with a modifier of 128 become 100, and 256
			// leaves them unchanged. The multiplication comes before the division so that
			// fractions of the modifier are not lost.
			monster->attack_timer = int16_t(wrap_mul(ticks, modifiers[PARALYSIS_EFFECT_MODIFIER]) / 256);
		}
		break;
	case _monster_permutation_paralyzed:
		if (monster->attack_timer < 0)
		{
			// The color fades back as recovery begins, so monster_being_held no longer finds the
			// paralyzed color on a unit that is held once the fade has reset it.
			crossfade_monster_color_table_permutation(monster_index, 0, PARALYSIS_TIME);
			make_group_at_unit(monster_index, internal_group(_internal_projectile_group_paralysis_start), 0);
			monster->action_permutation = _monster_permutation_recovering_from_paralysis;
			monster->attack_timer = PARALYSIS_RECOVERY_TIME;
		}
		break;
	case _monster_permutation_recovering_from_paralysis:
		if (monster->attack_timer < 0) set_most_appropriate_monster_action(monster_index);
		break;
	default: vhalt(); break;
	}
}

void monster_being_propelled(int16_t monster_index)
{
	monster_data *monster = try_get_monster_data(monster_index);
	object_data *object = object_of(monster);
	if (!object) return;
	const int32_t index = angle_to_trig_index(monster->propelled_yaw);
	// Speed is split along the yaw in fixed point: the product is made in 32 bits and then shifted
	// down, since 16 bits could not hold it. The velocity is rebuilt each tick because the speed
	// falls by one a tick.
	object->location.velocity = {int16_t((int32_t(monster->propulsion_speed) * cosine_table[index]) >> TRIG_SHIFT),
		int16_t((int32_t(monster->propulsion_speed) * sine_table[index]) >> TRIG_SHIFT), 0};
	if (monster->propulsion_speed > 0) monster->propulsion_speed = int16_t(monster->propulsion_speed - 1);
	// The move is made before either ending is considered, so the last tick still carries the
	// unit, and the returned flags describe this tick's collisions.
	const uint32_t moved = move_monster_object(monster->object_index);
	// The timer is tested before the countdown at the end, so a timer of 5 gives six ticks of
	// movement.
	if (monster->propelled_timer <= 0)
	{
		set_most_appropriate_monster_action(monster_index);
		monster->propulsion_speed = 0;
		// The path request is made after the new action is entered, because an action that forgets
		// its path would clear it.
		if (monster->flags & _monster_wants_to_pick_up_object_flag) monster->flags |= _monster_needs_new_path_flag;
	}
	else if (monster->propulsion_speed != 0 &&
		(moved & (_object_struck_object_flag | _object_struck_objects_flag | _object_struck_object_softly_flag | _object_struck_cell_flag |
				  _object_struck_edge_of_mesh_flag)))
	{
		// A unit stopped by an object, a cell or the mesh's edge while it still has speed goes
		// into its damage animation. One whose speed has already run out stays propelled until the
		// timer ends.
		monster->propulsion_speed = 0;
		set_monster_action(monster_index, _monster_action_taking_damage, 0);
		if (monster->flags & _monster_wants_to_pick_up_object_flag) monster->flags |= _monster_needs_new_path_flag;
	}
	monster->propelled_timer = int16_t(monster->propelled_timer - 1);
}
