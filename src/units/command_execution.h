// command_execution: carrying out the commands of a game tick.
//
// At the start of every tick the game update calls execute_monster_commands
// with the tick: it takes, in queue order, every incoming command stamped
// with that tick, checks its player and the pregame, and dispatches it by
// verb through one const table (monster_command_verbs in the .cpp). The unit
// orders go to their executors (command_executors.h); the other verbs (sync,
// dropped players, chat, unit trading, sketches, alliances, preset
// selections, formation definitions) are handled here. The order functions
// reach the same table through execute_monster_order for the orders of map
// actions and the attack planner, which run at once and are never queued.
//
// Commands come from peers and films: every record, count, list and string
// is decoded through the command codec, which checks it against the
// command's size; a command that fails a check does nothing more. Unit
// lists are cut to the order limit and turned from identifiers into indexes
// (units that no longer exist drop out); command_decode_monster_list applies
// the ownership rule every executor relies on.
//
// State: the debugging switch lives in command_verbs (for the run);
// everything else read or changed here is the game's, the players' and the
// units' lock-step state. Runs identically on every machine: no local random
// numbers, no wall clock. Main thread only, inside the game tick.
#pragma once

#include <cstdint>

#include "command_stream.h"

enum
{
	// Verbs ignored in the pregame, by bit number: general, movement, target,
	// attack location, pick up and rotation.
	INVALID_PREGAME_COMMAND_FLAGS = 380
};

// Executes the incoming commands due at game tick `time`.
void execute_monster_commands(int32_t time);

// Executes one command built by an order function at once (identifier -2 or
// a map action's), with no player.
void execute_monster_order(const command_header *command, int16_t identifier);

// The unit indexes of the next unit list of the command, in order, and
// their count (the list lives in the codec state). With `verify_ownership`
// a player's command (identifier -1) keeps only the units the player may
// command; any other identifier marks every unit with it. Berserk and
// confused units are left out of every checked list. Never nullptr.
int16_t *command_decode_monster_list(const command_header *header, command_codec_state *state, int16_t identifier,
	int16_t *count, bool verify_ownership);

// The debug line of an executed unit order (replays with the debugging
// switch on, when one of the units is selected).
void debug_monster_command(const command_header *header, const int16_t *monster_indexes, int16_t count, const char *description);

// ---------------------------------------------------------------- procedures of later modules

// Modules of the units that come later (unit trading placements, team
// elimination, selection sets, carried items) register these from
// units_registration.cpp. Null slots keep the defaults: nothing happens,
// no unit holds an item it cannot put away.
struct command_execution_procedures
{
	void (*eliminate_team)(int16_t team_index);
	void (*adjust_unit_placement)(int16_t team_index, int16_t count, const int16_t *unit_counts);
	void (*set_preset_selection_by_identifiers)(int16_t preset_index, int16_t count, const int16_t *monster_identifiers);
	// True for a unit that carries an item it may not put away (inventory
	// previous/next leave it out).
	bool (*monster_cannot_holster_carried_item)(int16_t monster_index);
};

void register_command_execution_procedures(const command_execution_procedures *procedures);

// Through the registered procedure (false until carried items register).
bool monster_keeps_held_item(int16_t monster_index);
