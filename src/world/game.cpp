// game: the game record and update_vael, the per-frame tick driver.
//
// FILLING A SLOT OF THE TICK ORDER. Every module that changes the world
// each tick has one row in game_tick_modules below, in the fixed order the
// lock step depends on. A row whose module does not exist yet has a null
// procedure; it is never moved, and a new module is never added anywhere but
// in its own row. To fill a slot:
//   - a world module (src/world): include its header here and replace the
//     row's nullptr by its update function, e.g.
//         {"update_fire", update_fire, _tick_always},
//   - a units procedure (src/units): the row already calls a game_unit_hooks
//     slot (execute_monster_commands, update_monsters, update_monsters_13,
//     update_player_statistics); set that slot in register_units_with_world
//     (src/units/units_registration.cpp) with register_game_unit_hooks;
//   - a later subsystem (camera tracking, overhead text, fades, blips, map
//     actions): the row calls the services_*.h wrapper; the subsystem
//     registers its procedure there.
// The per-frame procedures that run after the ticks (particles) have their
// slots in game_frame_modules, filled the same way.
//
// Frame, in order: scaling by the speed; the first frames' version popup;
// the tick budget (stall state, reserve, per-frame cap, pause); command
// intake by game type; the overrun check; the ticks (sync point, replay
// read-ahead, command execution, first-tick set-up, the modules, the clocks
// and the time states); the sync-command countdown; the end of the frame.
//
// Lifetimes: `game` lives for the run; its fields are reset for each map;
// first_time_through_after_new_game is set at start-up and by every map's
// dispose, cleared by the map's first tick.
#include "game.h"

#include <cstdio>
#include <new>

#include "command_stream.h"
#include "connectors.h"
#include "damage.h"
#include "errors.h"
#include "fire.h"
#include "lightning.h"
#include "mesh.h"
#include "mesh_effects.h"
#include "mirror_groups.h"
#include "model_animations.h"
#include "projectiles.h"
#include "scenery.h"
#include "services_dialogs.h"
#include "services_map_actions.h"
#include "services_network.h"
#include "services_shell.h"
#include "services_sound.h"
#include "string_lists.h"
#include "weather.h"
#include "wind.h"
#include "world_digest.h"
#include "world_math.h"

#include "lockstep.h"

// Turns elapsed local time into whole game ticks and updates the world once for each. target_time
// marks how far the known commands reach: taking in commands moves it on, and game_time follows
// it, one step per run_tick. time_remaining and time_state decide the end: end_game raises the
// state and sets a closing countdown, and the tick that brings it to 0 finishes the game. Units
// are reached through game_globals.units, whose defaults let the driver run without them.
// initialize_game_data has to come first, then initialize_game_for_new_map, before update_vael is
// called.
game_data *game = nullptr;

// Fractions of 256, indexed by game speed: at 256 one local tick makes one game tick, at 128 two
// local ticks make one, and at 1024 one makes four. Entries must keep the order of the speed
// constants, and 16384 is the highest power of two an int16_t can hold.
const int16_t game_speed_fractions[NUMBER_OF_GAME_SPEEDS] = {
	0,     // stopped
	16,    // one sixteenth
	32,    // one eighth
	64,    // one quarter
	128,   // one half
	256,   // normal
	512,   // two times
	1024,  // four times
	2048,  // eight times
	4096,  // sixteen times
	8192,  // thirty-two times
	16384, // sixty-four times
};

// The caps at normal speed or slower; maximum_ticks_this_frame raises them for faster speeds. The
// higher networked cap lets a machine that fell behind catch up in fewer frames.
const int16_t maximum_ticks_per_frame_table[NUMBER_OF_GAME_TYPES] = {
	4,  // replay
	30, // networked
	4,  // local
	4,  // demo
};

namespace
{

// The slowest speed a player may choose, by game type (speed changes are
// refused outright for networked games and demos).
const int16_t slowest_game_speed_table[NUMBER_OF_GAME_TYPES] = {
	_game_speed_stopped,     // replay
	_game_speed_normal,      // networked (never changes)
	_game_speed_one_quarter, // local
	_game_speed_normal,      // demo (never changes)
};

// ---------------------------------------------------------------- units hooks and their defaults

void default_execute_monster_commands(int32_t) {}
// Shared by the slots that take and return nothing.
void default_nothing(void) {}
// Returning true lets the command go on to be queued and recorded.
bool default_handle_command_sniffing(const command_header *) { return true; }
// Returning null ends the loop in take_in_local_commands at once, so without units no local
// command is taken in.
command_header *default_dequeue_outgoing_command(void) { return nullptr; }
bool default_queue_incoming_command(const command_header *) { return true; }
int16_t default_local_player_index(void) { return NONE; }
bool default_false(void) { return false; }
// Without units there is no human winner, so a cooperative game skips the monster initializers in
// finish_frame.
bool default_team_captain_is_human(int16_t) { return false; }
void default_build_orvane_net_game_standings(int32_t) {}

struct game_global_data
{
	game_unit_hooks units;                  // for the run
	bool first_time_through_after_new_game; // set by a map's dispose, cleared by its first tick
	// Called with a row's name before the row is updated; null turns tracing off.
	game_tick_trace_proc trace;
};

// The entries are matched by position, so they must follow the field order of game_unit_hooks.
// Every slot is filled, and callers therefore test none for null.
game_global_data game_globals = {
	{
		default_execute_monster_commands,
		default_nothing, // update_monsters
		default_nothing, // update_monsters_13
		default_nothing, // update_player_statistics
		default_nothing, // broadcast_formation_definition
		default_nothing, // queue_sync_command
		default_handle_command_sniffing,
		default_dequeue_outgoing_command,
		default_queue_incoming_command,
		default_local_player_index,
		default_false, // local_player_is_captain_of_shared_team
		default_team_captain_is_human,
		default_nothing, // build_monster_initializers
		default_nothing, // encode_postgame_report
		default_build_orvane_net_game_standings,
		default_nothing, // finalize_winning_team
		default_nothing, // unmark_monsters_being_traded
	},
	true,
	nullptr,
};

// The tick table holds plain function addresses. These wrappers read the hook at the time of the
// call, so one registered later takes effect without touching the table.
void units_update_monsters(void) { game_globals.units.update_monsters(); }
void units_update_monsters_13(void) { game_globals.units.update_monsters_13(); }
void units_update_player_statistics(void) { game_globals.units.update_player_statistics(); }

// The map's training flag, for the speed keys.
bool current_map_is_training_map(void)
{
	const mesh_header *header = get_mesh_header();
	// Without a mesh header the map does not count as a training map.
	return header && (header->flags & _mesh_is_training_map_flag);
}

// ---------------------------------------------------------------- the per-tick order

// When a row of the tick order runs.
enum : int16_t
{
	_tick_always = 0,
	_tick_game_play_version_1300,         // only the 1300 rules
	// The exact opposite of the condition above, so one of the two monster updates runs in each
	// tick and never both.
	_tick_game_play_version_after_1300,   // every rules version but 1300
	_tick_game_play_version_at_most_1700,
	// Together with the condition above this covers every version. update_player_statistics has
	// two rows: up to 1700 it runs after the particle clock, above that as the last row, and so
	// once a tick either way.
	_tick_game_play_version_above_1700,
	_tick_unless_restoring_saved_game,
	NUMBER_OF_TICK_CONDITIONS
};

typedef void (*game_tick_proc)(void);

struct game_tick_module
{
	// Given to the trace, which sees the rows in the order they run.
	const char *name;
	game_tick_proc update; // nullptr: the module is not built yet
	int16_t condition;
};

// The modules, in the order they update every game tick. One row per
// module; see the top of this file for filling a slot.
const game_tick_module game_tick_modules[] = {
	{"update_lightning", update_lightning, _tick_always},
	{"update_projectiles", update_projectiles, _tick_always},
	{"update_monsters_13", units_update_monsters_13, _tick_game_play_version_1300},
	{"update_monsters", units_update_monsters, _tick_game_play_version_after_1300},
	{"update_mesh_effects", update_mesh_effects, _tick_always},
	{"update_map_actions", update_map_actions, _tick_always},
	{"update_explosions", update_explosions, _tick_always},
	{"update_particle_clock", update_particle_clock, _tick_always},
	{"update_player_statistics", units_update_player_statistics, _tick_game_play_version_at_most_1700},
	{"update_model_effects", update_model_effects, _tick_always},
	{"update_fire", update_fire, _tick_always},
	{"update_mirror_groups", update_mirror_groups, _tick_always},
	{"update_camera_tracking", update_camera_tracking, _tick_always},
	{"handle_map_action_camera_control", handle_map_action_camera_control, _tick_always},
	{"update_connectors", update_connectors, _tick_always},
	{"update_animating_scenery", update_animating_scenery, _tick_always},
	{"update_wind", update_wind, _tick_always},
	{"update_model_animations", update_model_animations, _tick_always},
	{"update_overhead_text", update_overhead_text, _tick_always},
	{"update_ingame_fades", update_ingame_fades, _tick_always},
	{"update_monster_blips", update_monster_blips, _tick_unless_restoring_saved_game},
	{"update_player_statistics", units_update_player_statistics, _tick_game_play_version_above_1700},
};

typedef void (*game_frame_proc)(int32_t local_ticks);

struct game_frame_module
{
	const char *name;
	game_frame_proc update; // nullptr: not built yet
};

// After the ticks of a frame that did not finish the game, with the frame's
// local ticks (the control bar runs before them, the game sounds after).
const game_frame_module game_frame_modules[] = {
	{"update_particles", update_particles},
};

bool tick_condition_holds(int16_t condition)
{
	switch (condition)
	{
	case _tick_always: return true;
	case _tick_game_play_version_1300: return game_play_version == 1300;
	case _tick_game_play_version_after_1300: return game_play_version != 1300;
	case _tick_game_play_version_at_most_1700: return game_play_version <= 1700;
	case _tick_game_play_version_above_1700: return game_play_version > 1700;
	case _tick_unless_restoring_saved_game: return !restoring_from_saved_game();
	}
	// A condition without a case halts here, so a new one needs its case above.
	vhalt();
	return false;
}

void update_tick_modules(void)
{
	for (const game_tick_module &module : game_tick_modules)
	{
		// Tested when the row's turn comes, not once for the whole tick, so an earlier module can
		// affect it.
		if (!tick_condition_holds(module.condition)) continue;
		// A row with a null procedure is traced too, because the procedure is tested only
		// afterwards.
		if (game_globals.trace) game_globals.trace(module.name);
		if (module.update) module.update();
	}
}

// ---------------------------------------------------------------- frame steps

void show_first_frame_version_popup(void)
{
	// Changes the global version itself and not just the text, so the modules run by the highest
	// known rules too. It happens before the first tick.
	if (game_play_version > HIGHEST_GAME_PLAY_VERSION) game_play_version = HIGHEST_GAME_PLAY_VERSION;
	switch (game_play_version)
	{
	case 1400: set_console_popup("Unsupported 1.4 film, use 1.4.4 to view", "", 240); break;
	case 1410: set_console_popup("Unsupported 1.4.x film, use 1.4.4 to view", "", 240); break;
	// Play under the newest rules needs no notice.
	case HIGHEST_GAME_PLAY_VERSION: break;
	default:
	{
		char text[64];
		snprintf(text, sizeof(text), game->type == _game_type_replay ? "Film uses %s gameplay" : "Using %s gameplay",
			game_play_version_to_string(game_play_version));
		set_console_popup(text, "", 240);
		break;
	}
	}
}

// The game ticks the known commands allow this frame (before the cap).
int32_t compute_tick_budget(int32_t ticks)
{
	// How many ticks can run before the known commands run out. It is 0 at a map's first frame,
	// since both clocks start at 0.
	const int32_t available = wrap_sub(game->target_time, game->game_time);
	int32_t budget = 0;
	bool decided_normally = false;

	// A stall ends only once the whole reserve is there again. Leaving it at the first available
	// tick would bring on the next stall almost at once.
	if (game->update_state == _game_update_state_stall && available >= game->reserve_time)
	{
		game->update_state = _game_update_state_normal;
	}
	if (game->update_state == _game_update_state_normal)
	{
		decided_normally = true;
		// There is more than this frame needs, so the surplus over the reserve is used to catch
		// up. With ticks 1, available 10 and a reserve of 4, catch_up is 6 and the budget is 6.
		// With available 4 it is 0, and the budget stays at 1.
		if (available > ticks && available >= game->reserve_time)
		{
			const int32_t catch_up = available - game->reserve_time;
			budget = catch_up > ticks ? catch_up : ticks;
		}
		else
		{
			// Never goes past the known commands. If game_time is already beyond target_time the
			// result is negative, which update_vael treats as out of sync.
			budget = ticks < available ? ticks : available;
		}
	}

	// Nothing to run in the normal state means the commands are late. Frames that were already
	// stalled are not counted again, and a replay does not stall.
	if (budget == 0 && game->type != _game_type_replay && decided_normally)
	{
		const int32_t local_time = game->local_time.load();
		// Too long since the sampling began: a new period starts, so widely spaced stalls do not
		// add up.
		if (local_time > wrap_add(game->sample_period_start_tick, STALL_SAMPLE_PERIOD))
		{
			game->sample_period_start_tick = local_time;
			game->stall_count = 0;
		}
		game->stall_count += 1;
		// Stalls that come close together make the reserve longer. The game then waits for more
		// commands before going on and is less easily held up again.
		if (game->stall_count >= MAXIMUM_NUMBER_OF_STALLS_PER_SAMPLE_PERIOD)
		{
			game->reserve_time = int16_t(game->reserve_time + DELTA_RESERVE_TIME);
			game->sample_period_start_tick = local_time;
			game->stall_count = 0;
		}
		game->update_state = _game_update_state_stall;
	}
	return budget;
}

int32_t maximum_ticks_this_frame(void)
{
	int32_t cap = game->maximum_ticks_per_frame;
	// Scales the cap with the speed: 4 at two times gives 4 x 512 >> 8 = 8. Slower speeds keep the
	// plain cap, as they produce fewer ticks anyway.
	if (game->speed > _game_speed_normal) cap = wrap_mul(cap, game_speed_fractions[game->speed]) >> 8;
	return cap;
}

void take_in_local_commands(int32_t frame_local_ticks)
{
	game_unit_hooks &units = game_globals.units;
	const int16_t player_index = units.local_player_index();
	// Empties the queue of outgoing commands; they are stamped alike and kept in the order they
	// were given.
	while (command_header *command = units.dequeue_outgoing_command())
	{
		// Stamped with the target before it moves on. The ticks of this frame stay below that
		// time, so the command is queued before the tick that has to execute it.
		command->time = game->target_time;
		command->player_index = int8_t(player_index);
		// A refused command is dropped here, neither queued nor recorded, so the recording holds
		// only commands that were queued.
		if (!units.handle_command_sniffing(command)) continue;
		units.queue_incoming_command(command);
		record_incoming_command(command);
	}
	// Comes after the stamping and opens these ticks to later frames. Moved above the loop, it
	// would stamp the commands later by this frame's ticks.
	game->target_time = wrap_add(game->target_time, frame_local_ticks);
}

void take_in_commands(int32_t frame_local_ticks)
{
	switch (game->type)
	{
	// A replay gets its commands from the film, in step with the frame's ticks.
	case _game_type_replay: update_replay(frame_local_ticks); break;
	case _game_type_networked: vael_net_process(); break;
	case _game_type_local:
	case _game_type_demo: take_in_local_commands(frame_local_ticks); break;
	default: vhalt(); break;
	}
}

void run_first_tick_set_up(void)
{
	// A restored game keeps its sound setting and does not send the formations again.
	if (!restoring_from_saved_game())
	{
		sound_mute(false);
		if (game->type != _game_type_replay) game_globals.units.broadcast_formation_definition();
	}
	if (game_preferences_flags() & _game_pref_show_mission_objectives_dialog_flag)
	{
		// A local game opens help. Any other game but a replay shows the map description, and only
		// when it has no countdown.
		if (game->type == _game_type_local) push_help_button();
		else if (game->type != _game_type_replay && game->time_state == _game_time_no_countdown) show_status_map_description();
	}
	// Cleared here in the first tick, not in the first frame. A frame that runs no ticks leaves it
	// set, and the set-up waits for the next.
	game_globals.first_time_through_after_new_game = false;
}

// The time state when time_remaining has run out; true when the game is over.
bool time_state_ran_out(void)
{
	switch (game->time_state)
	{
	case _game_time_pregame:
		close_unit_trading_dialog();
		// The pregame is over, and the real game starts with the full limit that was put aside at
		// set-up.
		game->time_state = _game_time_countdown;
		game->time_remaining = game->original_time_limit;
		queue_game_sound(_game_sound_game_on);
		if (game_play_version > 1709) game_globals.units.unmark_monsters_being_traded();
		return false;
	case _game_time_no_countdown: return false;
	case _game_time_countdown:
	// end_game sets the closing state and its own countdown, so the answer is still false and
	// ticks go on until that runs out.
	case _game_time_random_endgame_countdown: end_game(false); return false;
	case _game_time_suspended_ending:
		// Set to 1 so that the next tick comes back here and asks again. While the game is still
		// suspended the request is no higher than the present state and changes nothing; once it
		// is released, end_game moves on to the real ending.
		game->time_remaining = 1;
		end_game(false);
		return false;
	case _game_time_ending: return true;
	}
	vhalt();
	return false;
}

void announce_remaining_time(void)
{
	// Called after the clock has moved, so a game_time of 1 means the end of the very first tick.
	if (game->type == _game_type_networked && game->game_time == 1 &&
		game_globals.units.local_player_is_captain_of_shared_team())
	{
		set_console_popup(get_networking_string(NETWORK_CAPTAIN_STRING_INDEX), "", 150);
	}
	if (game->time_state != _game_time_countdown) return;
	// At 30 ticks a second 9000 is five minutes, 1800 one minute and 900 thirty seconds. The count
	// falls by one a tick, so none of these is jumped over. A limit of exactly 9000 makes no first
	// sound, as the first value seen here is 8999.
	switch (game->time_remaining)
	{
	case 9000: queue_game_sound(_game_sound_five_minutes_remaining); break;
	case 1800: queue_game_sound(_game_sound_one_minute_remaining); break;
	case 900: queue_game_sound(_game_sound_thirty_seconds_remaining); break;
	}
}

// One game tick; true when it finished the game.
bool run_tick(void)
{
	// Takes the random seed before this tick has drawn anything, at times whose masked bits are
	// all 0. Taken later in the tick it would belong to another point in the sequence. Time 0 is
	// left out, as the map's set-up has already stored its seed.
	if (game->game_time != 0 && (game->game_time & SYNCHRONIZATION_VERIFICATION_MASK) == 0)
	{
		game->last_synchronization_verification_time = game->game_time;
		game->last_synchronization_verification_seed = get_random_seed();
	}
	if (game->type == _game_type_replay)
	{
		// Reads further film blocks only; the frame's target stays.
		const int32_t target_time = game->target_time;
		update_replay(1);
		// update_replay may move the target on, and only the frame's own intake is meant to do
		// that.
		game->target_time = target_time;
	}
	// Commands stamped for this tick act before the modules, so the world updates with the new
	// orders already given.
	game_globals.units.execute_monster_commands(game->game_time);
	if (game_globals.first_time_through_after_new_game) run_first_tick_set_up();

	update_tick_modules();

	// Moved on after the modules, so they and the commands see the same game_time.
	game->game_time = wrap_add(game->game_time, 1);
	game->time_remaining = wrap_sub(game->time_remaining, 1);
	// Tests for exactly 0. Without a time limit the count starts at 0 and goes negative from the
	// first tick, so it does not end the game.
	if (game->time_remaining == 0) return time_state_ran_out();
	announce_remaining_time();
	return false;
}

void count_down_to_sync_command(int32_t frame_local_ticks)
{
	// Replays and demos make no sync commands.
	if (game->type != _game_type_local && game->type != _game_type_networked) return;
	game->synchronization_verification_generation_ticks =
		wrap_sub(game->synchronization_verification_generation_ticks, frame_local_ticks);
	if (game->synchronization_verification_generation_ticks >= 0) return;
	// In a networked game only the originator sends the command, so there is one and not one from
	// every player.
	if (game->type == _game_type_local || local_player_is_network_originator()) game_globals.units.queue_sync_command();
	// Set again on every machine, including those that send nothing, so their counters keep
	// running alike.
	game->synchronization_verification_generation_ticks = SYNCHRONIZATION_COMMAND_INTERVAL;
}

void finish_frame(bool game_finished, int32_t frame_local_ticks)
{
	if (game_finished)
	{
		const bool cooperative = (game->option_flags & _game_option_cooperative_flag) != 0;
		const bool no_human_winner = game->winning_team_index == NONE ||
			!game_globals.units.team_captain_is_human(game->winning_team_index);
		// Left out only when a cooperative game ends without a human winner.
		if (!(cooperative && no_human_winner)) game_globals.units.build_monster_initializers();
		game_globals.units.encode_postgame_report();
		// Uses the endgame_state that end_game set when it resolved the game.
		cache_endgame_state(game->endgame_state);
		vael_game_is_over();
	}
	else
	{
		// A finished frame skips the control bar, the particles and the game sounds; only the
		// status bar is updated in both cases.
		update_control_bar();
		for (const game_frame_module &module : game_frame_modules)
		{
			if (module.update) module.update(frame_local_ticks);
		}
		update_game_sounds(frame_local_ticks);
	}
	update_status_bar();
}

} // namespace

// ---------------------------------------------------------------- life cycle

bool initialize_game_data(void)
{
	// A second call keeps the record that exists and reports success.
	if (game) return true;
	void *block = new_pointer_z(sizeof(game_data));
	if (!block)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for game_data.", int(sizeof(game_data)));
		return false;
	}
	// The block is raw memory, so the record is constructed in it. It has atomic members, which
	// must be constructed before they are used.
	game = new (block) game_data{};
	game->state = -1;
	game->winning_team_index = NONE;
	game->speed = _game_speed_normal;
	return true;
}

void initialize_game_for_new_map(const new_game_data *data)
{
	const new_game_parameter_data &parameters = data->parameters;
	vassert(parameters.type >= 0 && parameters.type < NUMBER_OF_GAME_TYPES,
		"data->parameters.type>=0 && data->parameters.type<NUMBER_OF_GAME_TYPES");
	game->flags = 0;
	game->type = parameters.type;
	game->scoring = parameters.scoring;
	game->local_time.store(0);
	game->local_time_paused.store(false);
	game->loaded = 0;
	game->game_time = 0;
	// Equal to game_time, so nothing can run until commands have been taken in. Outside a replay
	// the first frame with ticks therefore starts as a stall and builds up the reserve.
	game->target_time = 0;
	game->reserve_time = INITIAL_RESERVE_TIME;
	game->update_state = _game_update_state_normal;
	game->stall_count = 0;
	game->sample_period_start_tick = 0;
	game->option_flags = parameters.option_flags;
	game->winning_team_index = NONE;
	game->initial_team_random_seed = parameters.initial_team_random_seed;
	game->maximum_teams = parameters.maximum_teams;
	game->endgame_state = _endgame_unresolved;
	game->last_synchronization_verification_time = 0;
	// Reads the generator as it stands, so the map's random seed should be set before this call.
	game->last_synchronization_verification_seed = get_random_seed();
	game->game_ticks_since_last_frame = 0;
	game->fractional_local_time = 0;
	game->game_time_at_end = 0;
	game->speed = _game_speed_normal;
	// Tests the range again beside the assertion above and falls back to 4, so the table is not
	// read outside its bounds.
	game->maximum_ticks_per_frame =
		(parameters.type >= 0 && parameters.type < NUMBER_OF_GAME_TYPES) ? maximum_ticks_per_frame_table[parameters.type] : 4;
	vassert(parameters.difficulty_level >= 0 && parameters.difficulty_level < NUMBER_OF_DIFFICULTY_LEVELS,
		"data->parameters.difficulty_level>=0 && data->parameters.difficulty_level<NUMBER_OF_DIFFICULTY_LEVELS");
	game->difficulty_level = parameters.difficulty_level;

	// A limit of 0 or less means a game without an end by time, whatever the pregame limit says.
	if (parameters.time_limit <= 0)
	{
		game->time_state = _game_time_no_countdown;
		game->time_remaining = 0;
		game->original_time_limit = parameters.time_limit;
	}
	else if (parameters.pregame_time_limit <= 0)
	{
		game->time_state = _game_time_countdown;
		game->time_remaining = parameters.time_limit;
		game->original_time_limit = parameters.time_limit;
	}
	else
	{
		// The pregame runs first: with a pregame of 900 and a limit of 18000, time_remaining
		// starts at 900 and time_state_ran_out then puts in the 18000.
		game->time_state = _game_time_pregame;
		game->time_remaining = parameters.pregame_time_limit;
		game->original_time_limit = parameters.time_limit;
	}

	// Fixes the rules for the map. The tick table tests this value in every tick, and
	// show_first_frame_version_popup may still lower it before the first one.
	game_play_version = compute_game_play_version(&parameters, compute_minimum_build_number(data));
	log_message(VAEL_HERE, "Using %s gameplay...", game_play_version_to_string(game_play_version));
}

void initialize_game_without_map(void)
{
	// An assignment and not an added bit, so pause, suspension and the other flags are cleared
	// with it.
	game->flags = _game_is_disabled_flag;
}

void dispose_game_from_old_map(void)
{
	game_globals.first_time_through_after_new_game = true;
}

bool game_is_first_time_through_after_new_game(void)
{
	return game_globals.first_time_through_after_new_game;
}

// ---------------------------------------------------------------- the driver

void update_vael(int32_t local_ticks_elapsed)
{
	// Before the early return below, so the version is settled even when the first frame has no
	// ticks.
	if (game_globals.first_time_through_after_new_game) show_first_frame_version_popup();

	// The 8-bit remainder of the last frame is added, so slow speeds lose nothing. At half speed
	// one local tick gives 128: no tick and 128 kept. The next gives 128 + 128 = 256: one tick and
	// 0 kept.
	const int32_t sum = wrap_add(game->fractional_local_time & 0xff,
		wrap_mul(local_ticks_elapsed, game_speed_fractions[game->speed]));
	game->fractional_local_time = int16_t(sum & 0xff);
	const int32_t ticks = int16_t(sum >> 8);
	// No whole tick yet, so no commands are taken in either. They wait in their queue until a
	// later frame.
	if (ticks <= 0)
	{
		update_status_bar();
		return;
	}

	// Worked out before the commands of this frame are taken in, so it counts only on what earlier
	// frames made known.
	const int32_t budget = compute_tick_budget(ticks);
	const int32_t cap = maximum_ticks_this_frame();
	int32_t ticks_to_run = 0;
	int32_t frame_local_ticks = 0;
	// Paused, both counts stay 0. Commands are still taken in, but a local game's target does not
	// move.
	if (!(game->flags & _game_is_paused_flag))
	{
		ticks_to_run = budget < cap ? budget : cap;
		// Capped like the ticks to run, so after a long frame a local game's target moves on by no
		// more than the cap.
		frame_local_ticks = ticks < cap ? ticks : cap;
	}

	take_in_commands(frame_local_ticks);

	// Running past the target would mean executing ticks whose commands may still be missing. The
	// flag test makes it report once and not in every frame.
	if ((ticks_to_run < 0 || wrap_add(game->game_time, ticks_to_run) > game->target_time) &&
		!(game->flags & _game_is_out_of_sync_flag))
	{
		game_is_out_of_sync(VAEL_HERE);
	}
	game->game_ticks_since_last_frame = wrap_add(game->game_ticks_since_last_frame, ticks_to_run);

	bool game_finished = false;
	// Stops as soon as a tick finishes the game, even with ticks left in the budget.
	for (int32_t tick = 0; tick < ticks_to_run && !game_finished; ++tick) game_finished = run_tick();

	count_down_to_sync_command(frame_local_ticks);
	finish_frame(game_finished, frame_local_ticks);
}

void end_game(bool)
{
	int16_t requested_state;
	int32_t requested_remaining;
	// While suspended, the end is only noted. No standings are made and no winner is fixed until a
	// later call finds the suspension lifted.
	if (game->flags & _game_is_suspended_flag)
	{
		game->flags |= _game_is_ending_flag;
		requested_state = _game_time_suspended_ending;
		requested_remaining = 1;
	}
	else
	{
		game_globals.units.build_orvane_net_game_standings(0);
		game_globals.units.finalize_winning_team();
		if (game->type == _game_type_replay) save_game_statistics_to_last_viewed_recording_csv();
		clear_limited_visibility_if_applicable();
		game->flags |= _game_is_over_flag;
		game->endgame_state = _endgame_resolved;
		// Taken here, so the closing ticks that still run do not lengthen the recorded game.
		game->game_time_at_end = game->game_time;
		requested_state = _game_time_ending;
		requested_remaining = GAME_ENDING_COUNTDOWN;
	}
	// The state can only rise, which relies on the numeric order of the time states. A call made
	// while the game is already ending does not start the countdown again.
	if (requested_state > game->time_state)
	{
		game->time_state = requested_state;
		game->time_remaining = requested_remaining;
		// The sound is found from the state, so the sound constants must stay one above the
		// matching time states.
		queue_game_sound(int16_t(requested_state + 1));
	}
}

uint32_t suspend_end_game(bool suspend)
{
	if (suspend) game->flags |= _game_is_suspended_flag;
	else game->flags &= ~uint32_t(_game_is_suspended_flag);
	// Gives back the flags after the change, not before it.
	return game->flags;
}

void game_is_out_of_sync(const char *file, int line)
{
	write_to_error_file("OUT OF SYNC\n", true);
	log_message(file, line, "OOS occurred at line %d in %s - game time: %ld random seed: %ld", line, file ? file : "",
		long(game->game_time), long(get_random_seed()));
	set_console_error(0);
	// Keeps update_vael from reporting the same break again, and nothing here clears it before the
	// next map's set-up.
	game->flags |= _game_is_out_of_sync_flag;
}

void adjust_game_speed(bool increment, bool send_to_extrema)
{
	// Networked games share one pace, so no player may change it alone.
	if (game->type == _game_type_demo || game->type == _game_type_networked || current_map_is_training_map()) return;
	if (game->type < 0 || game->type >= NUMBER_OF_GAME_TYPES) return;
	const int16_t slowest = slowest_game_speed_table[game->type];
	int32_t speed;
	if (increment) speed = send_to_extrema ? _game_speed_sixty_four_times : game->speed + 1;
	else if (send_to_extrema) speed = game->type == _game_type_local ? int16_t(_game_speed_normal) : slowest;
	else speed = game->speed - 1;
	// Both limits apply to single steps too, so a step past either end lands on the end.
	if (speed < slowest) speed = slowest;
	if (speed > _game_speed_sixty_four_times) speed = _game_speed_sixty_four_times;
	// At the limit nothing has changed, so no popup is shown.
	if (speed == game->speed) return;
	game->speed = int16_t(speed);

	const int16_t list = string_list_tag_to_string_index(tag(GAME_SPEED_STRING_LIST_TAG));
	const char *title = list != NONE ? get_string_from_list(list, 0) : nullptr;
	// String 0 is the title, so the names start at 1: speed index 0 has string 1.
	const char *name = list != NONE ? get_string_from_list(list, speed + 1) : nullptr;
	char formatted[16];
	if (!name || !name[0])
	{
		// Used when the list has no name for the speed; 512 / 256 gives "2x".
		snprintf(formatted, sizeof(formatted), "%dx", game_speed_fractions[speed] / 256);
		name = formatted;
	}
	set_console_popup(title ? title : "", name, 15);
}

int16_t get_game_speed(void)
{
	// Gives the fraction, 256 for normal, and not the speed's index.
	return game_speed_fractions[game->speed];
}

int16_t get_game_type(void)
{
	// Can be called before initialize_game_data; the answer is then -1.
	return game ? game->type : int16_t(-1);
}

void pause_game(bool pause)
{
	// The other players' games go on, so a networked game refuses to pause here and in
	// pause_local_time.
	if (game->type == _game_type_networked) return;
	if (pause) game->flags |= _game_is_paused_flag;
	else game->flags &= ~uint32_t(_game_is_paused_flag);
}

void pause_local_time(bool pause)
{
	if (game->type == _game_type_networked) return;
	// Separate from the pause flag: this stops the local clock, the flag stops the ticks and the
	// commands' target.
	game->local_time_paused.store(pause);
}

bool local_time_is_paused(void)
{
	return game->local_time_paused.load();
}

void advance_local_time(void)
{
	// An atomic step, so the clock can be read safely while it is moved on from elsewhere.
	if (!game->local_time_paused.load()) game->local_time.fetch_add(1);
}

// Keeps the platform serviced while it waits and returns the ticks that really passed, which may
// be more than asked. Local time must be running, as a paused clock would keep the loop going.
int32_t wait_local_time(int32_t ticks)
{
	const int32_t start = game->local_time.load();
	while (wrap_sub(game->local_time.load(), start) < ticks) platform_specific_update(true);
	return wrap_sub(game->local_time.load(), start);
}

void set_maximum_ticks_per_frame(int16_t maximum)
{
	const int16_t type = get_game_type();
	// NONE stands for the default of the current game type.
	if (maximum == NONE)
	{
		vassert(type >= 0 && type < NUMBER_OF_GAME_TYPES, "get_game_type()>=0 && get_game_type()<NUMBER_OF_GAME_TYPES");
		if (type < 0 || type >= NUMBER_OF_GAME_TYPES) return;
		maximum = maximum_ticks_per_frame_table[type];
	}
	// A cap of 0 would give every frame a budget of no ticks, and the game would stand still.
	vassert(maximum > 0, "maximum_ticks_per_frame>0");
	game->maximum_ticks_per_frame = maximum;
}

void clear_limited_visibility_if_applicable(void)
{
	// A cooperative game keeps its limited visibility to the end. The bit counts as local in the
	// digest, so clearing it does not show there.
	if (!(game->option_flags & _game_option_cooperative_flag))
		game->option_flags &= ~uint32_t(_game_option_limited_visibility_flag);
}

void invalidate_vael_dialog(const rectangle2d *bounds)
{
	rectangle2d moved = *bounds;
	rectangle2d status_bar = {};
	if (status_bar_visible(&status_bar))
	{
		// The dialog lies below the status bar, so a rectangle given from its own top is moved
		// down by the bar's height. The caller's rectangle is left unchanged.
		moved.top = int16_t(moved.top + status_bar.bottom);
		moved.bottom = int16_t(moved.bottom + status_bar.bottom);
	}
	invalidate_dialog_rectangle(&moved);
}

inline constexpr digest_member game_digest_members[] = {VAEL_DIGEST_LOCAL(game_data, state),
	VAEL_DIGEST_LOCAL(game_data, state_when_in_modal_dialog), VAEL_DIGEST_VALUE(game_data, difficulty_level),
	VAEL_DIGEST_LOCAL(game_data, type), VAEL_DIGEST_VALUE(game_data, scoring),
	VAEL_DIGEST_VALUE(game_data, initial_team_random_seed), VAEL_DIGEST_VALUE(game_data, maximum_teams),
	VAEL_DIGEST_LOCAL(game_data, speed), VAEL_DIGEST_VALUE_WITH_LOCAL_BITS(game_data, flags, _game_local_flags),
	VAEL_DIGEST_VALUE_WITH_LOCAL_BITS(game_data, option_flags, _game_option_limited_visibility_flag), VAEL_DIGEST_LOCAL(game_data, local_time),
	VAEL_DIGEST_LOCAL(game_data, maximum_ticks_per_frame), VAEL_DIGEST_LOCAL(game_data, fractional_local_time),
	VAEL_DIGEST_LOCAL(game_data, game_ticks_since_last_frame), VAEL_DIGEST_VALUE(game_data, game_time),
	VAEL_DIGEST_VALUE(game_data, game_time_at_end), VAEL_DIGEST_VALUE(game_data, original_time_limit),
	VAEL_DIGEST_VALUE(game_data, time_remaining), VAEL_DIGEST_VALUE(game_data, time_state), VAEL_DIGEST_LOCAL(game_data, loaded),
	VAEL_DIGEST_LOCAL(game_data, target_time), VAEL_DIGEST_LOCAL(game_data, update_state),
	VAEL_DIGEST_LOCAL(game_data, reserve_time), VAEL_DIGEST_LOCAL(game_data, sample_period_start_tick),
	VAEL_DIGEST_LOCAL(game_data, stall_count), VAEL_DIGEST_VALUE(game_data, winning_team_index),
	VAEL_DIGEST_VALUE(game_data, endgame_state), VAEL_DIGEST_UNUSED(game_data, unused0),
	VAEL_DIGEST_VALUE(game_data, last_synchronization_verification_seed),
	VAEL_DIGEST_VALUE(game_data, last_synchronization_verification_time),
	VAEL_DIGEST_LOCAL(game_data, synchronization_verification_generation_ticks), VAEL_DIGEST_LOCAL(game_data, local_time_paused),
	VAEL_DIGEST_UNUSED(game_data, unused1)};
// Values must match on every machine. Fields tied to one machine's clock, speed or pacing are
// entered as local, because they may differ between players in step.
VAEL_DIGEST_DESCRIPTION(game, game_data);

void add_game_to_world_digest(world_digest *digest)
{
	// The seed comes first: one draw too many or too few changes it, even when no other field has
	// changed yet.
	world_digest_add32(digest, get_random_seed());
	world_digest_add16(digest, uint16_t(game_play_version));
	// Marks whether there is a record, since nothing further is added without one.
	world_digest_add8(digest, game ? 1 : 0);
	if (!game) return;
	// A film replays the game it recorded: its type is the recorded one (the
	// replay type and the visibility a film is watched with are local).
	const int16_t type = game->type == _game_type_replay ? get_replay_game_type() : game->type;
	world_digest_add16(digest, uint16_t(type));
	world_digest_add_record(digest, &game_digest_description, game);
}

// ---------------------------------------------------------------- hooks

#define VAEL_TAKE_UNIT_HOOK(name) \
	if (hooks->name) table.name = hooks->name

// A null slot keeps whatever was registered before, so hooks can be set in several calls; here no
// call brings the defaults back. The hooks pointer itself must not be null.
void register_game_unit_hooks(const game_unit_hooks *hooks)
{
	game_unit_hooks &table = game_globals.units;
	VAEL_TAKE_UNIT_HOOK(execute_monster_commands);
	VAEL_TAKE_UNIT_HOOK(update_monsters);
	VAEL_TAKE_UNIT_HOOK(update_monsters_13);
	VAEL_TAKE_UNIT_HOOK(update_player_statistics);
	VAEL_TAKE_UNIT_HOOK(broadcast_formation_definition);
	VAEL_TAKE_UNIT_HOOK(queue_sync_command);
	VAEL_TAKE_UNIT_HOOK(handle_command_sniffing);
	VAEL_TAKE_UNIT_HOOK(dequeue_outgoing_command);
	VAEL_TAKE_UNIT_HOOK(queue_incoming_command);
	VAEL_TAKE_UNIT_HOOK(local_player_index);
	VAEL_TAKE_UNIT_HOOK(local_player_is_captain_of_shared_team);
	VAEL_TAKE_UNIT_HOOK(team_captain_is_human);
	VAEL_TAKE_UNIT_HOOK(build_monster_initializers);
	VAEL_TAKE_UNIT_HOOK(encode_postgame_report);
	VAEL_TAKE_UNIT_HOOK(build_orvane_net_game_standings);
	VAEL_TAKE_UNIT_HOOK(finalize_winning_team);
	VAEL_TAKE_UNIT_HOOK(unmark_monsters_being_traded);
}

void set_game_tick_trace(game_tick_trace_proc proc)
{
	// Replaces any earlier trace, so only one can listen at a time; null stops it.
	game_globals.trace = proc;
}
