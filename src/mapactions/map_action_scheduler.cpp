// map_action_scheduler: the handler table, activation, triggers, reports and
// the scheduler's pass; the module's life cycle.
#include "map_action_scheduler.h"

#include <cstring>

#include "errors.h"
#include "game.h"
#include "new_game.h"
#include "players.h"

#include "attack_ai.h"
#include "map_action_debug.h"
#include "map_action_handlers.h"
#include "map_action_parameters.h"
#include "map_actions.h"
#include "spatial_groups.h"

#include "lockstep.h"

namespace {

// Runs a map's actions: at set ticks the pass goes through the slots, triggers the active actions
// that are due, reports each executed one as succeeded or failed, and then deactivates or rearms
// it. A trigger first tests the action's inhibitions and prerequisites, then runs its lists and
// calls the handler the table names for its tag. Activation, deactivation and reports run
// identifier lists too, so these functions call one another; the trigger stack in the globals and
// the two bit sets here bound that recursion. Lists and handlers may edit the records, so actions
// are looked up again afterwards. Start-up comes before the new-map call, and that before the
// first pass.
constexpr int32_t FREED_SLOT_SKIPPED_VERSION = 1720;
constexpr int32_t DELETED_ON_DEACTIVATION_VERSION = 1600; // above it

// The handlers in table order; a row of a handler not built yet holds none.
registered_map_action_proc registered_map_action_procs[NUMBER_OF_REGISTERED_MAP_ACTION_PROCS] = {
	{make_tag("guar"), guard_group_action_proc, 0},
	{make_tag("grou"), group_action_proc, 0},
	{make_tag("rout"), rout_action_proc, 0},
	{make_tag("spup"), split_up_group_action_proc, 0},
	{make_tag("gene"), general_command_action_proc, 0},
	{make_tag("move"), movement_command_action_proc, 0},
	{make_tag("atta"), attack_command_action_proc, 0},
	{make_tag("plat"), platoon_action_proc, 0},
	{make_tag("plmo"), platoon_movement_action_proc, 0},
	{make_tag("plsc"), platoon_movement_action_proc, 0},
	{make_tag("squa"), squad_action_proc, 0},
	{make_tag("mung"), munger_action_proc, 0},
	{make_tag("soun"), sound_action_proc, 0},
	{make_tag("endg"), endgame_action_proc, 0},
	{make_tag("tuni"), test_units_action_proc, 0},
	{make_tag("ctrl"), unit_control_action_proc, 0},
	{make_tag("wand"), wander_action_proc, 0},
	{make_tag("acli"), action_list_action_proc, 0},
	{make_tag("surr"), surround_action_proc, 0},
	{make_tag("look"), look_action_proc, 0},
	{make_tag("obmo"), observer_movement_action_proc, 0},
	{make_tag("part"), particle_system_action_proc, 0},
	{make_tag("snif"), sniffer_action_proc, 0},
	{make_tag("goal"), goal_action_proc, 0},
	{make_tag("plan"), netgame_time_action_proc, 0},
	{make_tag("ngty"), game_type_action_proc, 0},
	{make_tag("pick"), pick_up_object_action_proc, 0},
	{make_tag("lead"), lead_action_proc, 0},
	{make_tag("obco"), object_control_action_proc, 0},
	{make_tag("legi"), legion_action_proc, 0},
	{make_tag("geom"), geometry_filter_action_proc, 0},
	{make_tag("moef"), model_effect_action_proc, 0},
	{make_tag("knot"), world_knot_action_proc, 0},
	{make_tag("lock"), lock_action_proc, 0},
	{make_tag("ambi"), ambient_sound_action_proc, 0},
	{make_tag("foll"), follow_action_proc, 0},
	{make_tag("mece"), mesh_cell_action_proc, 0},
	{make_tag("sham"), shaman_action_proc, 0},
	{make_tag("suic"), suicide_action_proc, 0},
	{make_tag("mele"), melee_action_proc, 0},
	{make_tag("lpgr"), local_projectile_group_action_proc, 0},
	{make_tag("girl"), harass_action_proc, 0},
	{make_tag("assa"), assassin_action_proc, 0},
	{make_tag("invi"), invisible_action_proc, 0},
	{make_tag("mean"), meander_action_proc, 0},
	{make_tag("ligh"), lightning_action_proc, 0},
	{make_tag("dela"), delay_action_proc, 0},
	{make_tag("moma"), move_marker_action_proc, 0},
	{make_tag("anim"), model_animation_action_proc, 0},
	{make_tag("miss"), mission_action_proc, 0},
	{make_tag("plyc"), player_count_action_proc, 0},
	{make_tag("fade"), ingame_fade_action_proc, 1700},
	{make_tag("math"), math_action_proc, 1700},
	{make_tag("quni"), query_units_action_proc, 1800},
	{make_tag("chic"), chicken_action_proc, 0},
	{make_tag("deer"), deer_action_proc, 0},
	{make_tag("soar"), soaring_action_proc, 0},
	{make_tag("peas"), peasant_action_proc, 0},
	{make_tag("bear"), bear_action_proc, 1800},
};

// Whose activation or deactivation is under way (a bit per slot): the cut of list cycles.
struct map_action_scheduler_data
{
	// A bit is set only while that slot's activation lists run; outside an activation the whole
	// set is zero.
	uint32_t activating[MAXIMUM_MAP_ACTIONS_PER_MAP / 32];
	uint32_t deactivating[MAXIMUM_MAP_ACTIONS_PER_MAP / 32];
};

map_action_scheduler_data scheduler = {};

bool marked(const uint32_t *bits, int16_t index)
{
	// 32 slots share a word: slot 37 is bit 5 of word 1, since 37 >> 5 = 1 and 37 & 31 = 5.
	return (bits[index >> 5] >> (index & 31)) & 1;
}

void set_mark(uint32_t *bits, int16_t index, bool on)
{
	if (on) bits[index >> 5] |= uint32_t(1) << (index & 31);
	else bits[index >> 5] &= ~(uint32_t(1) << (index & 31));
}

int32_t game_time(void)
{
	return get_game_time();
}

// d of a timer: (delta x r) >> 16 in signed 32 bits, r the next draw; no draw for a delta of 0 or less.
int32_t random_delay(int32_t delta)
{
	if (delta <= 0) return 0;
	const int32_t r = int32_t(vael_random());
	// A delta of 90 with an r of 32768 gives 2949120 >> 16 = 45. The draw comes from the shared
	// random sequence, so adding or dropping one here shifts the draws that follow.
	return wrap_mul(delta, r) >> 16;
}

// The action's own identifier lists of one field name, in block order, each
// copied (its first `limit` identifiers) before `act` runs on it; the next
// list is looked up again afterwards, since acting may edit the buffer.
template <typename procedure>
void for_each_own_list(int16_t action_index, int32_t limit, procedure act)
{
	for (int16_t n = 0;; ++n)
	{
		const map_action *action = get_map_action(action_index);
		// Also ends the loop when acting on the last list deleted the action or left it with fewer
		// parameters.
		if (!action || n >= action->parameter_count) return;
		map_action_parameter_header *header = get_map_action_parameter_header(action_index, n);
		if (!header) return;
		if (header->type != _parameter_action_identifier || header->count <= 0) continue;
		// Sized for the largest limit a caller passes, half the parameter block; a greater limit
		// would overrun it.
		int16_t identifiers[MAXIMUM_MAP_ACTION_PARAMETERS_SIZE / 2];
		const int32_t count = header->count < limit ? header->count : limit;
		// Taken by value along with the identifiers, because the header lies in the buffer that
		// acting may edit.
		const uint32_t field_name = header->field_name;
		memcpy(identifiers, map_action_parameter_elements(header), size_t(count) * sizeof(int16_t));
		act(field_name, identifiers, count);
	}
}

void activate_list(const int16_t *identifiers, int32_t count)
{
	// Resolved one at a time, since activating one action can change the records the next
	// identifier is looked up in.
	for (int32_t n = 0; n < count; ++n) activate_map_action(find_map_action_index(identifiers[n]));
}

void deactivate_list(const int16_t *identifiers, int32_t count)
{
	for (int32_t n = 0; n < count; ++n) deactivate_map_action(find_map_action_index(identifiers[n]));
}

// The lists of two field names: the first's actions activated, the second's deactivated.
void run_switch_lists(int16_t action_index, uint32_t activates, uint32_t deactivates)
{
	// One pass serves both names, so the lists run in block order: a deactivating list that stands
	// before an activating one runs first. Identifiers past the limit in a list are ignored.
	for_each_own_list(action_index, MAXIMUM_LOCAL_ACTION_IDENTIFIERS, [activates, deactivates](uint32_t field_name, const int16_t *identifiers, int32_t count) {
		if (field_name == activates) activate_list(identifiers, count);
		else if (field_name == deactivates) deactivate_list(identifiers, count);
	});
}

// Deactivation of a slot's record; a slot freed in its own trigger (below
// 1720) goes through it as it stands: its empty block has no lists, and it
// is never freed twice.
void deactivate_record(int16_t action_index, map_action *action)
{
	if (!(action->flags & _map_action_is_active_flag)) return;
	// If A's list deactivates B and B's deactivates A, the second call for A ends here; B then
	// finishes, and A after it.
	if (marked(scheduler.deactivating, action_index))
	{
		map_action_debug(action_index, "deactivation already under way (cycle cut)");
		return;
	}
	set_mark(scheduler.deactivating, action_index, true);
	// The action still counts as active while its lists run, so a list that tries to activate it
	// again has no effect.
	run_switch_lists(action_index, _field_name_activates_on_deactivation, _field_name_deactivates_on_deactivation);
	set_mark(scheduler.deactivating, action_index, false);
	map_action_debug(action_index, "deactivated");
	action->flags &= ~_map_action_is_active_flag;
	// Version 1600 itself keeps the record; only versions above it delete.
	if (game_play_version > DELETED_ON_DEACTIVATION_VERSION && (action->flags & _map_action_deleted_on_deactivation_flag) && get_map_action(action_index))
		delete_map_action(action_index);
}

void rearm(map_action *action)
{
	action->trigger_time = game_time();
	// With the flag set the action is due again at the next pass. Otherwise the delay is drawn
	// anew: at time 1000 with a lower bound of 30 and a random part of 12, it is due at 1042.
	if (!(action->flags & _map_action_only_initial_delay_flag))
		action->trigger_time = wrap_add(wrap_add(game_time(), action->trigger_time_lower_bound), random_delay(action->trigger_time_delta));
}

bool deactivates_by_mode(int16_t action_index, const map_action *action, int32_t result)
{
	// A trigger stopped by its inhibitions or prerequisites returns neither bit, so the three
	// modes that depend on execution leave the action active.
	const bool executed = result & _map_action_proc_executed_flag, succeeded = result & _map_action_proc_succeeded_flag;
	// The handler's own request outranks the mode, even _map_action_deactivates_never.
	if (result & _map_action_proc_deactivate_flag) return true;
	switch (action->deactivation_mode)
	{
	case _map_action_deactivates_on_trigger: return true;
	case _map_action_deactivates_on_execution: return executed;
	case _map_action_deactivates_on_successful_execution: return executed && succeeded;
	case _map_action_deactivates_never: return false;
	case _map_action_deactivates_on_failed_execution: return executed && !succeeded;
	}
	char text[96];
	snprintf(text, sizeof(text), "action @%p has bad deactivation_mode #%d", static_cast<const void *>(action), int(action->deactivation_mode));
	vhalt_message(text);
	(void)action_index;
	// Should the halt return, an action with an unknown mode is deactivated rather than rearmed.
	return true;
}

void activate_initial_actions(void)
{
	// The count is read on each turn because activation runs lists, which can change the records.
	for (int16_t index = 0; index < get_map_action_count(); ++index)
	{
		const map_action *action = get_map_action(index);
		if (action && (action->flags & _map_action_initially_active_flag)) activate_map_action(index);
	}
	// Makes the activation happen once per map, in the first pass that gets this far.
	map_action_globals->initial_actions_activated = true;
}

void trigger_due_actions(void)
{
	// The count is read again after every trigger: triggers create and delete actions.
	for (int16_t index = 0; index < get_map_action_count(); ++index)
	{
		const map_action *action = get_map_action(index);
		// Slots are taken in index order, so an action activated without delay by an earlier slot
		// still runs in this pass, while one in a slot already passed waits for the next.
		if (!action || !(action->flags & _map_action_is_active_flag) || game_time() < action->trigger_time) continue;
		// Kept to tell afterwards whether the slot still holds the same action.
		const int16_t identifier = action->identifier;
		const int32_t result = trigger_map_action(index);
		// A blocked trigger returns 0 and gets no report of success or failure, but it is still
		// rearmed or deactivated below.
		if (result & _map_action_proc_executed_flag)
		{
			if (result & _map_action_proc_succeeded_flag) mark_map_action_succeeded(index);
			else set_map_action_failure(index);
		}
		// Tested after the reports as well as the trigger, because the lists a report runs can
		// also delete the action.
		const bool freed = get_map_action_identifier(index) != identifier;
		// From this version on a freed slot is left alone, so an action newly placed in it is not
		// rearmed or deactivated by the old one's result.
		if (freed && game_play_version >= FREED_SLOT_SKIPPED_VERSION) continue;
		map_action *record = freed ? get_map_action_record(index) : get_map_action(index);
		if (!record) continue;
		// A success report may have deactivated the action already; deactivate_record then returns
		// at once and its lists do not run twice.
		if (deactivates_by_mode(index, record, result)) deactivate_record(index, record);
		else rearm(record);
	}
}

} // namespace

// ---------------------------------------------------------------- the table

action_proc_pointer action_tag_to_action_proc(uint32_t action_tag)
{
	for (const registered_map_action_proc &row : registered_map_action_procs)
	{
		// A row newer than the game version is passed over as if absent: 'quni' asks for 1800, so
		// at 1700 its tag finds no handler.
		if (row.tag == action_tag && game_play_version >= row.minimum_gameplay_version) return row.action_proc;
	}
	return nullptr;
}

const registered_map_action_proc *get_registered_map_action_proc(int32_t index)
{
	return index >= 0 && index < NUMBER_OF_REGISTERED_MAP_ACTION_PROCS ? &registered_map_action_procs[index] : nullptr;
}

action_proc_pointer swap_map_action_proc(uint32_t action_tag, action_proc_pointer proc)
{
	for (registered_map_action_proc &row : registered_map_action_procs)
	{
		if (row.tag != action_tag) continue;
		const action_proc_pointer old = row.action_proc;
		// Changes the table for all later triggers until it is swapped back, so a caller who wants
		// the old handler again has to keep the returned pointer. A null result means either no
		// such row or a row that held none.
		row.action_proc = proc;
		return old;
	}
	return nullptr;
}

// ---------------------------------------------------------------- activation

void activate_map_action(int16_t action_index)
{
	map_action *action = get_map_action(action_index);
	// An action already active keeps its running timer; activating it again does not restart the
	// delay.
	if (!action || (action->flags & _map_action_is_active_flag)) return;
	if ((action->flags & _map_action_activates_only_once_flag) && (action->flags & _map_action_has_been_activated_flag)) return;
	if (marked(scheduler.activating, action_index))
	{
		map_action_debug(action_index, "activation already under way (cycle cut)");
		return;
	}
	set_mark(scheduler.activating, action_index, true);
	// The action is not active yet while its lists run, so a list that deactivates it has no
	// effect and the activation goes through.
	run_switch_lists(action_index, _field_name_activates_on_activation, _field_name_deactivates_on_activation);
	set_mark(scheduler.activating, action_index, false);
	if (!(action = get_map_action(action_index))) return; // a list deleted it
	// The just-activated mark lasts through the first handler call, which can thereby tell a fresh
	// start; trigger_map_action clears it once the handler has returned.
	action->flags |= _map_action_is_active_flag | _map_action_has_been_activated_flag | _map_action_was_just_activated_flag;
	action->trigger_time = game_time();
	if (!(action->flags & _map_action_no_initial_delay_flag))
		action->trigger_time = wrap_add(wrap_add(game_time(), action->trigger_time_lower_bound), random_delay(action->trigger_time_delta));
}

void deactivate_map_action(int16_t action_index)
{
	if (map_action *action = get_map_action(action_index)) deactivate_record(action_index, action);
}

// ---------------------------------------------------------------- triggers

int32_t trigger_map_action(int16_t action_index)
{
	map_action_global_data *globals = map_action_globals;
	map_action *action = get_map_action(action_index);
	if (!action || !globals) return 0;
	// Bounds the depth of actions triggering one another; the trigger beyond it is refused and
	// returns 0 as a blocked one does.
	if (globals->trigger_stack_size >= MAXIMUM_TRIGGER_STACK_SIZE)
	{
		map_action_debug(action_index, "recursion limit is #%d", int(MAXIMUM_TRIGGER_STACK_SIZE));
		return 0;
	}
	for (int16_t n = 0; n < globals->trigger_stack_size; ++n)
	{
		// The stack holds the actions whose triggers are still under way, so if A triggers B and B
		// triggers A, the second trigger of A is refused.
		if (globals->trigger_stack[n] == action_index)
		{
			map_action_debug(action_index, "no trigger recursion");
			return 0;
		}
	}
	// From here on each path must reach the decrement at the end: with an early return the action
	// would stay on the stack and its later triggers would be refused.
	globals->trigger_stack[globals->trigger_stack_size++] = action_index;

	// The first refusing 'inhi' or 'prer' list decides.
	enum
	{
		_passed,
		_inhibited,
		_missing_prerequisites
	} verdict = _passed;
	// Lists are read in full here, not cut to the local limit as elsewhere, because a dropped
	// identifier could change the verdict.
	for_each_own_list(action_index, MAXIMUM_MAP_ACTION_PARAMETERS_SIZE / 2, [&verdict](uint32_t field_name, const int16_t *identifiers, int32_t count) {
		if (verdict != _passed) return;
		// One success in an inhibition list blocks, and one success in a prerequisite list
		// satisfies that list. With several prerequisite lists each needs its own: for {A, B} and
		// {C}, A's success alone leaves C's list missing. A prerequisite list that names no live
		// action also blocks.
		if (field_name == _field_name_inhibitions && test_actions_for_success(identifiers, count, false)) verdict = _inhibited;
		else if (field_name == _field_name_prerequisites && !test_actions_for_success(identifiers, count, false)) verdict = _missing_prerequisites;
	});
	int32_t result = 0;
	if (verdict != _passed)
	{
		map_action_debug(action_index, verdict == _inhibited ? "inhibited" : "missing prerequisites");
		const uint32_t list = verdict == _inhibited ? _field_name_activates_on_inhibition : _field_name_activates_on_missing_prerequisites;
		for_each_own_list(action_index, MAXIMUM_LOCAL_ACTION_IDENTIFIERS, [list](uint32_t field_name, const int16_t *identifiers, int32_t count) {
			if (field_name == list) activate_list(identifiers, count);
		});
	}
	else
	{
		// These lists run before the handler, so the handler sees the records as they have left
		// them.
		for_each_own_list(action_index, MAXIMUM_LOCAL_ACTION_IDENTIFIERS, [](uint32_t field_name, const int16_t *identifiers, int32_t count) {
			if (field_name == _field_name_activates_on_execution || field_name == _field_name_activates_on_trigger) activate_list(identifiers, count);
			else if (field_name == _field_name_triggers_simultaneously)
			{
				// Neither the active flag nor the timer of the named action is looked at, and the
				// result is dropped, so no success or failure report follows from here.
				for (int32_t n = 0; n < count; ++n) trigger_map_action(find_map_action_index(identifiers[n]));
			}
		});
		const uint32_t action_tag = get_map_action_tag(action_index);
		const action_proc_pointer proc = action_tag_to_action_proc(action_tag);
		if (!get_map_action(action_index)) result = _map_action_proc_executed_flag; // deleted by its own lists
		else if (action_tag == NONE_TAG)
		{
			map_action_debug(action_index, "can't execute NULL actions");
			result = _map_action_proc_executed_flag;
		}
		else if (!proc)
		{
			map_action_debug(action_index, "couldn't locate action tag '%s'.", tag_to_string(action_tag));
			// Executed without succeeded, so the scheduler's pass treats it as a failure and runs
			// the failure lists.
			result = _map_action_proc_executed_flag;
		}
		else
		{
			result = proc(action_index) | _map_action_proc_executed_flag;
			// The handler may have deleted the action, hence the new lookup. The old success is
			// wiped only now, so it can still be read during the handler's run; the caller sets it
			// again from the result.
			if ((action = get_map_action(action_index))) action->flags &= ~(_map_action_succeeded_flag | _map_action_was_just_activated_flag);
		}
	}
	--globals->trigger_stack_size;
	return result;
}

// ---------------------------------------------------------------- reports

void mark_map_action_succeeded(int16_t action_index)
{
	map_action *action = get_map_action(action_index);
	if (!action) return;
	map_action_debug(action_index, "succeeded");
	// Stays set until the next handler run or failure report, and is what the prerequisite and
	// inhibition lists of other actions test.
	action->flags |= _map_action_succeeded_flag;
	run_switch_lists(action_index, _field_name_activates_on_success, _field_name_deactivates_on_success);
	action = get_map_action(action_index);
	// Done here as well as in the pass, so the mode also holds for a success reported from
	// elsewhere.
	if (action && action->deactivation_mode == _map_action_deactivates_on_successful_execution) deactivate_map_action(action_index);
}

void set_map_action_failure(int16_t action_index)
{
	map_action *action = get_map_action(action_index);
	if (!action) return;
	action->flags &= ~_map_action_succeeded_flag;
	// Only the debug message depends on the mode; the failure lists run in any case, and
	// deactivation is left to the caller.
	if (action->deactivation_mode == _map_action_deactivates_on_execution || action->deactivation_mode == _map_action_deactivates_on_failed_execution)
		map_action_debug(action_index, "failed");
	run_switch_lists(action_index, _field_name_activates_on_failure, _field_name_deactivates_on_failure);
}

void mark_map_action_error(int16_t action_index)
{
	// Leaves the succeeded flag and the active state as they are; only the error lists run.
	if (!get_map_action(action_index)) return;
	map_action_debug(action_index, "had an error");
	run_switch_lists(action_index, _field_name_activates_on_error, _field_name_deactivates_on_error);
}

// ---------------------------------------------------------------- the scheduler

void run_map_action_scheduler(void)
{
	map_action_global_data *globals = map_action_globals;
	// Timers are looked at only on these ticks, so an action that falls due between two of them
	// waits for the next.
	if (!globals || !globals->initialized || !game || game_time() % MAP_ACTION_FREQUENCY != 0) return;
	if (!globals->initial_actions_activated) activate_initial_actions();
	build_spatial_groups();
	// Reset before the triggers and updated after them, so whatever the handlers or the demo
	// branch set up in between belongs to this pass.
	reset_attack_ai();
	if (game->type == _game_type_demo)
	{
		const int16_t teams = get_number_of_teams();
		// Demo games trigger no actions; the teams take turns, changing every 32 ticks. With 3
		// teams, time 96 gives 3 % 3 = 0 and time 128 gives 4 % 3 = 1. The test for teams also
		// keeps the division from a zero.
		if (teams > 0) attack_with_all_monster_indexes(int16_t((game_time() >> 5) % teams));
	}
	else trigger_due_actions();
	update_attack_ai();
}

// ---------------------------------------------------------------- life cycle

void start_map_actions(void)
{
	// The records come first, and if they fail the groups and the attack AI are not set up either.
	if (!initialize_map_action_records()) return;
	initialize_spatial_groups();
	initialize_attack_ai();
}

void start_map_actions_for_new_map(void)
{
	if (!initialize_map_action_records_for_new_map()) return;
	initialize_spatial_groups_for_new_map();
	initialize_attack_ai_for_new_map();
	// Clears the marks of the previous map, since a leftover bit would make the same slot refuse
	// its activation or deactivation as a cycle.
	memset(&scheduler, 0, sizeof(scheduler));
}

void end_map_actions_for_old_map(void)
{
	// Without initialized records there is nothing to dispose of, so a call before any start does
	// nothing.
	if (!map_action_globals || !map_action_globals->initialized) return;
	dispose_map_action_records_from_old_map();
	dispose_spatial_groups_from_old_map();
	dispose_attack_ai_from_old_map();
}
