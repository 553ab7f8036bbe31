// map_action_scheduler: running a map's actions.
//
// Every 32nd game tick the scheduler (update_map_actions, run by the world's
// tick after the mesh effects) rebuilds the unit clusters, triggers every
// active action whose trigger_time has come, in slot order, and lets the
// attack planner order the units handed to it during the pass. A trigger
// checks the action's 'inhi' and 'prer' lists, runs its 'acoe', 'acot' and
// 'trsi' lists and its handler, and the scheduler then reports success or
// failure and deactivates or re-arms the action by its result and its
// deactivation mode. Activation arms the timer (one vael_random draw unless
// the delta is 0 or less or the action has no_initial_delay). The first
// pass of a map activates the initially active actions.
//
// The handler table: one row per action tag, in a fixed order, each with the
// game-play version from which it counts; the first counting row with the
// tag gives the handler. A row whose handler has not been built yet holds
// none and acts as a tag without a row (a debug line, result 1). Handlers:
//   int32_t handler(int16_t action_index) returning _map_action_proc_..._flag bits
// (executed 1, succeeded 2, deactivate 4; the trigger adds bit 0). A handler
// reads its parameters through map_action_parameters.h, keeps state in its
// own '#' parameters, reaches the world and the units through
// world_access.h, draws only from vael_random in the order its rules give,
// and may edit the buffer (so it holds no handle or address across a call
// that edits). A handler that gives a one-off order passes its action's
// identifier (get_map_action_identifier) as the command identifier, so that
// the units report the order's end with set_map_action_success; the attack
// planner and the handlers that re-order their units every pass use -2.
//
// Cycles of activation lists are cut where they close: activating (or
// deactivating) an action whose own activation (deactivation) is under way
// is refused with a debug line and changes nothing.
//
// Lock step: everything here runs inside the tick on every machine alike;
// the trigger stack and the in-progress marks are empty between passes.
#pragma once

#include <cstdint>

#include "cseries.h"

enum : int32_t
{
	_map_action_proc_executed_flag = 1,
	_map_action_proc_succeeded_flag = 2,
	_map_action_proc_deactivate_flag = 4
};

enum
{
	MAP_ACTION_FREQUENCY = 32,
	NUMBER_OF_REGISTERED_MAP_ACTION_PROCS = 59
};

typedef int32_t (*action_proc_pointer)(int16_t action_index);

struct registered_map_action_proc
{
	uint32_t tag;
	action_proc_pointer action_proc; // none: not built yet
	int32_t minimum_gameplay_version;
};

// The handler of a tag at the running game-play version, none without one.
action_proc_pointer action_tag_to_action_proc(uint32_t action_tag);
// The table's row `index` (0 to 58), none outside it.
const registered_map_action_proc *get_registered_map_action_proc(int32_t index);
// Tests only: replaces the handler of the first row with the tag (none
// clears it); the handler that was there.
action_proc_pointer swap_map_action_proc(uint32_t action_tag, action_proc_pointer proc);

// NONE does nothing.
void activate_map_action(int16_t action_index);
void deactivate_map_action(int16_t action_index);
// The result bits, 0 when the trigger was refused (or for NONE).
int32_t trigger_map_action(int16_t action_index);
void set_map_action_failure(int16_t action_index);
// The world reaches these as set_map_action_success and set_map_action_error
// (services_map_actions.h); handlers call those names.
void mark_map_action_succeeded(int16_t action_index);
void mark_map_action_error(int16_t action_index);

// The scheduler (the world calls it as update_map_actions).
void run_map_action_scheduler(void);

// The module's life cycle (the world's initialize_map_actions,
// initialize_map_actions_for_new_map and dispose_map_actions_from_old_map).
void start_map_actions(void);
void start_map_actions_for_new_map(void);
void end_map_actions_for_old_map(void); // safe twice
