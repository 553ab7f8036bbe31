// command_execution: the tick's commands, the ownership rule and the verbs
// handled in place. See command_execution.h.
//
// Dispatch: one const row per verb, indexed by the verb. A null handler is
// "nothing to do" (the null command). The unit orders' rows point at the
// executors (command_executors.h).
//
// What peers may not do here (their commands come from the network and
// films): a command with no player commands no units and changes no
// alliance; an alliance command changes only the sending player's own
// team's alliances; a sync-formation command with a definition a layout
// cannot use is refused (formations.h); every list is cut to its limit.
#include "command_execution.h"

#include <cstring>

#include "command_executors.h"
#include "command_verbs.h"
#include "errors.h"
#include "formations.h"
#include "game.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "players.h"
#include "preferences.h"
#include "services_network.h"
#include "services_shell.h"
#include "services_sound.h"

#include "lockstep.h"

namespace {

// ---------------------------------------------------------------- procedures of later modules

void default_eliminate_team(int16_t) {}
void default_adjust_unit_placement(int16_t, int16_t, const int16_t *) {}
void default_set_preset_selection_by_identifiers(int16_t, int16_t, const int16_t *) {}
bool default_monster_cannot_holster_carried_item(int16_t) { return false; }

// The one table of registered procedures. It starts with the defaults and registration never
// stores a null, so the callers here use every slot without testing it.
command_execution_procedures command_execution_procedures_globals = {
	default_eliminate_team,
	default_adjust_unit_placement,
	default_set_preset_selection_by_identifiers,
	default_monster_cannot_holster_carried_item,
};

enum
{
	_game_sound_chat_message = 21,
	_game_sound_private_chat_message = 22,
	DROPPED_PLAYER_NETWORKING_STRING = 7,
	LOCAL_GAME_REPLAY_TYPE = 2,
	CAPTAIN_PASSES_TO_LOCAL_PLAYER_VERSION = 1601,
	UNIT_TRADING_ONCE_VERSION = 1600, // above it a team trades once, and only with the option
	LEFT_THE_MESH_REFUSED_VERSION = 1700 // above it units that left the mesh take no orders
};

// False without a current game, so callers need no null test of their own.
bool game_is_replay(void)
{
	return game && game->type == _game_type_replay;
}

// NONE fails here as well, since it is below zero.
bool valid_player_index(int16_t player_index)
{
	return player_index >= 0 && player_index < get_number_of_players();
}

// The team of a player, -1 for none or no such player.
int16_t player_team(int16_t player_index)
{
	const player_data *player = valid_player_index(player_index) ? get_player_data(player_index) : nullptr;
	return player ? player->team_index : int16_t(NONE);
}

// Turns NONE and any index beyond the number of teams into nullptr, so handlers can pass a team
// number straight from a command and test one result.
team_data *team_of(int16_t team_index)
{
	if (team_index < 0 || team_index >= get_number_of_teams()) return nullptr;
	return get_team_data(team_index);
}

// NONE for a viewer without a team. The chat and sketch handlers read that as a viewer who is not
// shut out by team.
int16_t local_team(void)
{
	return player_team(local_player_index);
}

// ---------------------------------------------------------------- verbs handled in place

void execute_sync_command(const command_header *command, int16_t)
{
	command_codec_state state;
	command_decode_new(&state, command, _command_sync);
	const command_sync_data *data = static_cast<const command_sync_data *>(
		command_decode_data(&state, sizeof(command_sync_data), command_sync_data_byte_swapping_data));
	if (!data || !game) return;
	// Only a check made at the same tick can disagree.
	if (data->last_synchronization_verification_time == game->last_synchronization_verification_time &&
		data->last_synchronization_verification_seed != game->last_synchronization_verification_seed &&
		!(game->flags & _game_is_out_of_sync_flag))
	{
		game_is_out_of_sync(VAEL_HERE);
	}
}

// The player who takes over a dropped player's units, or -1 (the team is
// eliminated).
int16_t drop_player_heir(int16_t dropped, int16_t team_index, const team_data *team)
{
	// A team with no captain gives no heir, so the caller eliminates it even if other players
	// remain on it.
	if (team->captain_player_index == NONE) return NONE;
	// A captain who is still there inherits directly. The search below runs only when the dropped
	// player was the captain.
	if (team->captain_player_index != dropped) return team->captain_player_index;
	// The lowest index wins, which makes the choice the same on every machine. If captain 1 is
	// dropped while players 2 and 3 are on the team, player 2 takes over. Players dropped earlier
	// are passed over.
	for (int16_t player_index = 0; player_index < get_number_of_players(); ++player_index)
	{
		const player_data *player = get_player_data(player_index);
		if (player && player_index != dropped && !(player->flags & _player_has_been_dropped_flag) && player->team_index == team_index)
		{
			return player_index;
		}
	}
	return NONE;
}

// Passes the dropped player's units to an heir, or eliminates the team when there is none, and
// only then takes the player off the team. A second command for the same player finds the team
// NONE, so units, captain and player count are not touched again.
void execute_drop_player_command(const command_header *command, int16_t)
{
	const int16_t dropped = command->player_index;
	player_data *player = valid_player_index(dropped) ? get_player_data(dropped) : nullptr;
	if (!player) return; // nobody to drop
	if (game && game->type == _game_type_networked) remove_player_from_player_list(player->unique_identifier);

	const int16_t team_index = player->team_index;
	team_data *team = team_of(team_index);
	if (team)
	{
		const bool was_captain = team->captain_player_index == dropped;
		const int16_t heir = drop_player_heir(dropped, team_index, team);
		if (heir == NONE)
		{
			// No unit is handed over on this path. What happens to the team is left to the
			// registered procedure, which by default does nothing.
			command_execution_procedures_globals.eliminate_team(team_index);
		}
		else
		{
			// Goes through the whole monster table, since units are found by their owner and no
			// list is kept per player here. Slots without a monster are skipped.
			for (int16_t monster_index = 0; monster_index < MAXIMUM_MONSTERS_PER_MAP; ++monster_index)
			{
				const monster_data *monster = try_get_monster_data(monster_index);
				if (monster && monster->owner_player_index == dropped) detach_monster(monster_index, heir, false);
			}
			// Dropping an ordinary player leaves the captaincy alone. That player's units have
			// just gone to the present captain.
			if (was_captain)
			{
				team->captain_player_index = heir;
				// Concerns only the machine whose own player is the heir. Under a version below
				// 1601 the local captain flag stays as it was, even though the team's captain has
				// changed.
				if (game_play_version >= CAPTAIN_PASSES_TO_LOCAL_PLAYER_VERSION && heir == local_player_index)
				{
					local_player_is_team_captain = true;
					// The new captain is offered the dialog only while a trade can still be
					// accepted: in the pregame, with the option on, and before the team has
					// traded.
					if (game && game->time_state == _game_time_pregame && (game->option_flags & _game_option_allow_unit_trading_flag) &&
						!(team->flags & _team_has_already_traded_units_flag))
					{
						open_unit_trading_dialog();
					}
				}
			}
			// The guard keeps the count from going below zero.
			if (team->number_of_players > 0) team->number_of_players -= 1;
		}
	}
	// These writes come after the handover, because the team index is what led to the team and its
	// heir.
	player->flags |= _player_has_been_dropped_flag;
	player->team_index = NONE;

	// Only replays whose type is not LOCAL_GAME_REPLAY_TYPE print the line. Without the format
	// string it is simply left out.
	if (game_is_replay() && get_replay_game_type() != LOCAL_GAME_REPLAY_TYPE)
	{
		const char *format = get_networking_string(DROPPED_PLAYER_NETWORKING_STRING);
		if (format) cprintf(false, format, player->appearance.name);
	}
}

void execute_chat_command(const command_header *command, int16_t)
{
	command_codec_state state;
	command_decode_new(&state, command, _command_chat);
	const command_chat_data *data = static_cast<const command_chat_data *>(
		command_decode_data(&state, sizeof(command_chat_data), command_flags_only_byte_swapping_data));
	if (!data) return;
	// The codec state hands out the parts of a command in order, so the record has to be decoded
	// before the string that follows it.
	const char *text = command_decode_string(&state, MAXIMUM_CHAT_MESSAGE_LENGTH);
	if (!text) return;

	const bool private_message = (data->flags & _command_chat_private_flag) != 0;
	const int16_t sender = command->player_index;
	// A private message is shown to the sender's team and to viewers without a team. Other viewers
	// drop it before it reaches the chat or makes a sound.
	if (private_message && local_team() != NONE && local_team() != player_team(sender)) return;
	append_chat(sender, text, private_message);
	// A replay shows the text but plays no sound for it.
	if (!game_is_replay())
	{
		const uint32_t cooperative_qdx = _game_option_uses_qdx_flag | _game_option_cooperative_flag;
		// Both option bits must be set, hence the comparison with the whole mask. In such a
		// networked game even a private message plays the ordinary chat sound.
		const bool always_plain = game && game->type == _game_type_networked && (game->option_flags & cooperative_qdx) == cooperative_qdx;
		queue_game_sound(private_message && !always_plain ? _game_sound_private_chat_message : _game_sound_chat_message);
	}
}

void execute_unit_adjustment_command(const command_header *command, int16_t)
{
	command_codec_state state;
	command_decode_new(&state, command, _command_unit_adjustment);
	// Nothing in the record is used. It is decoded because the array of counts comes after it, and
	// a record that fails its check ends the command.
	if (!command_decode_data(&state, sizeof(command_unit_adjustment_data), command_flags_only_byte_swapping_data)) return;
	int16_t count = 0;
	const int16_t *counts = static_cast<const int16_t *>(command_decode_array(&state, &count, sizeof(int16_t), command_word_byte_swapping_data));
	if (!counts) return;

	const int16_t sender = command->player_index;
	const int16_t team_index = player_team(sender);
	team_data *team = team_of(team_index);
	// The team is taken from the sender and not from the command, so a captain can adjust only the
	// captain's own team and other players nothing at all.
	if (!team || team->captain_player_index != sender) return;
	const bool may_trade = game_play_version <= UNIT_TRADING_ONCE_VERSION ||
		(game && (game->option_flags & _game_option_allow_unit_trading_flag) && !(team->flags & _team_has_already_traded_units_flag));
	if (!may_trade) return;
	command_execution_procedures_globals.adjust_unit_placement(team_index, count, counts);
	// Set under every version, although the test above reads it only past version 1600. The drop
	// handler reads it too before it opens the trading dialog.
	team->flags |= _team_has_already_traded_units_flag;
}

void execute_sketch_command(const command_header *command, int16_t)
{
	command_codec_state state;
	command_decode_new(&state, command, _command_sketch);
	const command_sketch_data *data = static_cast<const command_sketch_data *>(
		command_decode_data(&state, sizeof(command_sketch_data), command_flags_only_byte_swapping_data));
	if (!data) return;
	int16_t count = 0;
	const sketch_point2d *points = static_cast<const sketch_point2d *>(
		command_decode_array(&state, &count, sizeof(sketch_point2d), command_sketch_point_byte_swapping_data));
	if (!points) return;
	// A longer sketch is cut and not refused: its first points are still drawn.
	if (count > MAXIMUM_POINTS_PER_SKETCH_COMMAND) count = MAXIMUM_POINTS_PER_SKETCH_COMMAND;

	const int16_t sender = command->player_index;
	// The sender's own machine does nothing with the command. Of the others, those whose player is
	// on another team leave here too, while a viewer without a team gets the sketch.
	if (sender == local_player_index) return;
	if (local_team() != NONE && local_team() != player_team(sender)) return;
	submit_sketch_points_to_overhead_map(sender, count, reinterpret_cast<const uint8_t *>(points));
	if (data->flags & _command_sketch_start_flag) push_overhead_map_button(1);
	if (data->flags & _command_sketch_erase_flag) erase_sketch_points(0);
}

void execute_ally_command(const command_header *command, int16_t identifier)
{
	command_codec_state state;
	command_decode_new(&state, command, _command_ally);
	const command_ally_data *data = static_cast<const command_ally_data *>(
		command_decode_data(&state, sizeof(command_ally_data), command_ally_data_byte_swapping_data));
	if (!data) return;
	// Both numbers come from the command, so both teams must exist before either is compared or
	// changed.
	if (!team_of(data->team0) || !team_of(data->team1))
	{
		log_message(VAEL_HERE, "vwarn: ally command names team #%d and #%d", data->team0, data->team1);
		return;
	}
	// A player changes only the alliances of the player's own team; map
	// actions (executed at once, never queued) may change any.
	if (identifier == LOCAL_PLAYER_COMMAND_IDENTIFIER && (command->player_index == NONE || player_team(command->player_index) != data->team0))
	{
		log_message(VAEL_HERE, "vwarn: player #%d may not change the alliances of team #%d", command->player_index, data->team0);
		return;
	}
	// The command is a toggle and carries no wanted state: allied teams are separated and others
	// are allied. Two equal commands therefore cancel each other, so a duplicate must not be
	// executed.
	ally_with_team(data->team0, data->team1, !teams_are_allied(data->team0, data->team1));
}

void execute_preset_selection_command(const command_header *command, int16_t)
{
	// Used only when a replay is shown from the view of the player who sent the command. In a live
	// game it is ignored.
	if (!game_is_replay() || command->player_index == NONE || command->player_index != local_player_index) return;
	command_codec_state state;
	command_decode_new(&state, command, _command_preset_selection);
	const command_preset_selection_data *data = static_cast<const command_preset_selection_data *>(
		command_decode_data(&state, sizeof(command_preset_selection_data), command_two_fields_byte_swapping_data));
	if (!data) return;
	int16_t count = 0;
	const int16_t *identifiers = static_cast<const int16_t *>(command_decode_array(&state, &count, sizeof(int16_t), command_word_byte_swapping_data));
	if (!identifiers) return;
	const int16_t maximum = maximum_monster_identifiers_per_command();
	if (count > maximum) count = maximum;
	command_execution_procedures_globals.set_preset_selection_by_identifiers(data->preset_index, count, identifiers);
}

void execute_sync_formation_command(const command_header *command, int16_t)
{
	command_codec_state state;
	command_decode_new(&state, command, _command_sync_formation);
	const command_sync_formation_data *data = static_cast<const command_sync_formation_data *>(
		command_decode_data(&state, sizeof(command_sync_formation_data), formation_definition_byte_swapping_data));
	if (!data) return;
	// The definition is stored per player, so NONE, which other verbs let through for map actions,
	// has no place to go here.
	if (!valid_player_index(command->player_index))
	{
		log_message(VAEL_HERE, "vwarn: a formation definition from no player (#%d)", command->player_index);
		return;
	}
	set_formation_definition_for_player(command->player_index, &data->definition);
}

// ---------------------------------------------------------------- the verb table

// Executes one command of the row's verb with the internal command identifier.
typedef void (*monster_command_proc)(const command_header *command, int16_t identifier);

// Dispatch reads only `execute`. The `verb` field repeats the row's own index for the compile-time
// check below.
struct monster_command_verb
{
	int8_t verb;
	monster_command_proc execute; // none: nothing to do
};

constexpr monster_command_verb monster_command_verbs[NUMBER_OF_COMMAND_VERBS] = {
	{_command_null, nullptr},
	{_command_sync, execute_sync_command},
	{_command_general, execute_general_command},
	{_command_movement, execute_movement_command},
	{_command_target, execute_target_command},
	{_command_attack_location, execute_attack_location_command},
	{_command_pick_up, execute_pick_up_command},
	{_command_rename, execute_rename_command},
	{_command_rotation, execute_rotation_command},
	{_command_drop_player, execute_drop_player_command},
	{_command_chat, execute_chat_command},
	{_command_detach, execute_detach_command},
	{_command_unit_adjustment, execute_unit_adjustment_command},
	{_command_sketch, execute_sketch_command},
	{_command_ally, execute_ally_command},
	{_command_preset_selection, execute_preset_selection_command},
	{_command_sync_formation, execute_sync_formation_command},
	{_command_inventory, execute_inventory_command},
	{_command_inventory_drop, execute_inventory_drop_command},
	{_command_inventory_prev, execute_inventory_prev_command},
	{_command_inventory_next, execute_inventory_next_command},
};
static_assert(sizeof(monster_command_verbs) / sizeof(monster_command_verbs[0]) == NUMBER_OF_COMMAND_VERBS);

// Proves at compile time that row n describes verb n, which dispatch relies on. A row left out of
// the table shifts the later ones and leaves zeros at the end, so some row's verb no longer equals
// its index and the build stops.
constexpr bool verb_rows_in_order(void)
{
	for (int verb = 0; verb < NUMBER_OF_COMMAND_VERBS; ++verb)
	{
		if (monster_command_verbs[verb].verb != verb) return false;
	}
	return true;
}
static_assert(verb_rows_in_order());


// Indexes the table without a range check. Both callers test the verb first, and a new caller has
// to do the same.
void dispatch_command(const command_header *command, int16_t identifier)
{
	const monster_command_proc execute = monster_command_verbs[command->verb].execute;
	if (execute) execute(command, identifier);
}

} // namespace

// Copies the slots one by one, so a later call may replace a single procedure and keep the rest.
// The caller's table need not outlive the call, but the pointer to it must not be null.
void register_command_execution_procedures(const command_execution_procedures *procedures)
{
	command_execution_procedures &table = command_execution_procedures_globals;
	if (procedures->eliminate_team) table.eliminate_team = procedures->eliminate_team;
	if (procedures->adjust_unit_placement) table.adjust_unit_placement = procedures->adjust_unit_placement;
	if (procedures->set_preset_selection_by_identifiers) table.set_preset_selection_by_identifiers = procedures->set_preset_selection_by_identifiers;
	if (procedures->monster_cannot_holster_carried_item) table.monster_cannot_holster_carried_item = procedures->monster_cannot_holster_carried_item;
}

bool monster_keeps_held_item(int16_t monster_index)
{
	return command_execution_procedures_globals.monster_cannot_holster_carried_item(monster_index);
}

// Takes commands until the queue has none left for this tick. A bad command is logged and skipped
// with `continue`, so one bad entry does not hold back those behind it.
void execute_monster_commands(int32_t time)
{
	for (;;)
	{
		const command_header *command = dequeue_incoming_command(time);
		if (!command) return;
		if (command->time != time) game_is_out_of_sync(VAEL_HERE); // still executed
		// NONE is let through here. Handlers that need a player, and the ownership rule for unit
		// lists, deal with it themselves.
		if (command->player_index != NONE && !valid_player_index(command->player_index))
		{
			char message[64];
			snprintf(message, sizeof(message), "#%d is not a valid player_index: %p", command->player_index, static_cast<const void *>(command));
			log_message(VAEL_HERE, "vpause: %s", message);
			continue;
		}
		// Has to stand before the shift and the table lookup below, which both need a verb within
		// range.
		if (command->verb < 0 || command->verb >= NUMBER_OF_COMMAND_VERBS)
		{
			char message[64];
			snprintf(message, sizeof(message), "unknown command #%d at %p", command->verb, static_cast<const void *>(command));
			log_message(VAEL_HERE, "halt: %s", message);
			continue;
		}
		// Each verb has the bit of its own number. 380 is 4 + 8 + 16 + 32 + 64 + 256, so verbs 2
		// to 6 and 8 are dropped, while verb 7, renaming, still works in the pregame.
		if (game && game->time_state == _game_time_pregame && (INVALID_PREGAME_COMMAND_FLAGS & (1 << command->verb))) continue;
		// The log only: nothing of it reaches the lock step.
		if (poweruser_debug.log_commands > 0) log_message(nullptr, 0, "command %d %d %d", time, command->verb, command->player_index);
		// This identifier is passed for the commands of every player, not just the local one. It
		// tells the handlers to apply the rules for players.
		dispatch_command(command, LOCAL_PLAYER_COMMAND_IDENTIFIER);
	}
}

// Goes around the queue, and with it the player check, the pregame filter and the command log. The
// verb is still checked, since dispatch does not do so.
void execute_monster_order(const command_header *command, int16_t identifier)
{
	if (command->verb < 0 || command->verb >= NUMBER_OF_COMMAND_VERBS) return;
	dispatch_command(command, identifier);
}

// ---------------------------------------------------------------- unit lists

int16_t *command_decode_monster_list(const command_header *header, command_codec_state *state, int16_t identifier,
	int16_t *count, bool verify_ownership)
{
	// Gives callers a valid pointer to go with a count of 0 when the list is missing or empty.
	static int16_t no_units[1];
	*count = 0;
	int16_t decoded = 0;
	const int16_t *identifiers = static_cast<const int16_t *>(command_decode_array(state, &decoded, sizeof(int16_t), command_word_byte_swapping_data));
	if (!identifiers || decoded <= 0) return no_units;
	const int16_t maximum = maximum_monster_identifiers_per_command();
	// The cut comes before the copy below, whose destination has a fixed size.
	if (decoded > maximum) decoded = maximum;

	// The indexes replace the identifiers in the codec state's output area,
	// which the state owns.
	int16_t listed_identifiers[MAXIMUM_MONSTER_IDENTIFIERS_PER_COMMAND];
	memcpy(listed_identifiers, identifiers, sizeof(int16_t) * size_t(decoded));
	int16_t *indexes = const_cast<int16_t *>(identifiers);
	// The indexes are written over the place the identifiers came from, so the conversion reads
	// from the copy. Writing in place could destroy identifiers not yet read.
	const int16_t kept = monster_identifiers_to_monster_indexes(listed_identifiers, indexes, decoded);
	// An unchecked list may name units of anyone, such as the targets of an attack, and leaves
	// their flags and identifiers unchanged.
	if (!verify_ownership)
	{
		*count = kept;
		return indexes;
	}

	const int16_t player_index = header->player_index;
	int16_t captained_team = NONE;
	if (identifier == LOCAL_PLAYER_COMMAND_IDENTIFIER)
	{
		const int16_t team_index = player_team(player_index);
		const team_data *team = team_of(team_index);
		// A captain may command every unit of the team, not only the captain's own. For other
		// players captained_team stays NONE and ownership alone decides.
		if (team && team->captain_player_index == player_index) captained_team = team_index;
	}
	else if (player_index != NONE)
	{
		// Only logged: the list is still built, and the units are marked with the identifier.
		log_message(VAEL_HERE, "assert: %s", "header->player_index==NONE");
	}

	// Compacts the list in place. `listed` never runs ahead of `position`, so a write never lands
	// on an entry still to be read. With indexes 4, 9, 12 and unit 9 refused, the list becomes 4,
	// 12 and the count 2.
	int16_t listed = 0;
	for (int16_t position = 0; position < kept; ++position)
	{
		const int16_t monster_index = indexes[position];
		monster_data *monster = get_monster_data(monster_index);
		if (identifier == LOCAL_PLAYER_COMMAND_IDENTIFIER)
		{
			// A command with no player commands nobody (unowned units have no
			// player either).
			const bool owned = player_index != NONE &&
				(monster->owner_player_index == player_index || (captained_team != NONE && monster->owner_team_index == captained_team));
			// Being owned is not enough: a unit that ignores user commands or is paralyzed is left
			// out, and past version 1700 so is one that has left the mesh.
			const bool refused = (monster->flags & _monster_ignores_user_commands_flag) || !owned ||
				monster->action == _monster_action_paralyzed ||
				(game_play_version > LEFT_THE_MESH_REFUSED_VERSION && (monster->flags & _monster_has_left_the_mesh_flag));
			monster->internal_command_identifier = NONE;
			if (refused) continue;
			monster->flags |= _monster_has_received_user_command_flag;
		}
		else
		{
			monster->internal_command_identifier = identifier;
		}
		// Tested last, so a berserk or confused unit has already been marked as commanded, or
		// given the identifier, although it gets no order.
		if (monster->extra_flags & (_monster_is_berserk_extra_flag | _monster_is_confused_extra_flag)) continue;
		indexes[listed++] = monster_index;
	}
	*count = listed;
	return indexes;
}

void debug_monster_command(const command_header *header, const int16_t *monster_indexes, int16_t count, const char *description)
{
	if (!game_is_replay() || !monster_command_debug_status()) return;
	// One selected unit is enough to print the line, and the loop stops at the first it finds. An
	// empty list prints nothing.
	bool selected = false;
	for (int16_t position = 0; !selected && position < count; ++position)
	{
		const monster_data *monster = try_get_monster_data(monster_indexes[position]);
		const object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
		selected = object && (object->flags & _object_is_selected_flag);
	}
	if (!selected) return;
	cprintf(false, "%d : %04x #%d #%d #%02d %s", game ? game->game_time : 0, header->time, header->player_index, header->verb,
		header->size, description);
}
