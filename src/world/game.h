// game: the game record and the per-frame driver of the lock step.
//
// The game record (`game`, allocated once at start-up by
// initialize_game_data and reset at every map start by
// initialize_game_for_new_map) says what game runs: its type, rules, speed,
// clocks and end-of-game progress. update_vael is called by the shell once
// a frame with the local ticks that passed; it scales them by the game
// speed, decides how many game ticks the known commands allow (the budget,
// the stall state and the reserve), takes in the frame's commands by game
// type, runs each tick through every module in the fixed order of game.cpp,
// counts the time limit down, records synchronisation points, and finishes
// the game. All time is counted in ticks of 1/30 second.
//
// Threads: local_time is advanced on the timer thread (advance_local_time)
// and is atomic; the local-time pause lives in its own atomic,
// local_time_paused, rather than in `flags` (the _game_is_local_time_paused
// bit is declared for readers of old code and never stored in `flags`).
// Everything else is main-thread only.
//
// Lock step: game_time, the random seed, the time state and the endings are
// the same on every machine. local_time, the speed fraction carried from
// frame to frame, the stall sample, target_time and the sync countdown are
// this machine's pacing only (replays and network peers pace differently).
//
// The units (subsystem 4) are reached through game_unit_hooks, registered
// from units_registration.cpp; later subsystems through services_*.h.
#pragma once

#include <atomic>
#include <cstdint>

#include "bitmaps.h"
#include "new_game.h"

struct command_header;
struct world_digest;

enum : int16_t
{
	_game_update_state_normal = 0,
	_game_update_state_stall
};

enum : int16_t
{
	_endgame_unresolved = 0,
	_endgame_successful_victory,
	_endgame_failed_victory,
	_endgame_resolved
};

// time_state
enum : int16_t
{
	_game_time_pregame = 0,        // planning time before the time limit starts
	_game_time_no_countdown,       // untimed
	_game_time_countdown,          // the time limit runs
	_game_time_random_endgame_countdown,
	_game_time_suspended_ending,
	_game_time_ending,             // the game is over; the ending countdown runs
	NUMBER_OF_GAME_TIME_STATES
};

enum : int16_t
{
	_game_scoring_attrition = 0,
	_game_scoring_steal_the_bacon,
	_game_scoring_last_man_on_the_hill,
	_game_scoring_scavenger_hunt,
	_game_scoring_flag_rally,
	_game_scoring_capture_the_flag,
	_game_scoring_balls_on_parade,
	_game_scoring_territories,
	_game_scoring_captures,
	_game_scoring_king_of_the_hill,
	_game_scoring_cattle_drive,
	_game_scoring_assassination,
	_game_scoring_hunting,
	_game_scoring_custom,
	_game_scoring_king_of_the_hill_qdx,
	NUMBER_OF_GAME_SCORING_TYPES,
	MAXIMUM_NUMBER_OF_GAME_SCORING_TYPES = 16
};

enum : int16_t
{
	_game_speed_stopped = 0,
	_game_speed_one_sixteenth,
	_game_speed_one_eigth,
	_game_speed_one_quarter,
	_game_speed_one_half,
	_game_speed_normal,
	_game_speed_two_times,
	_game_speed_four_times,
	_game_speed_eight_times,
	_game_speed_sixteen_times,
	_game_speed_thirty_two_times,
	_game_speed_sixty_four_times,
	NUMBER_OF_GAME_SPEEDS
};

// game_data.flags
enum : uint32_t
{
	_game_is_ending_bit = 0,     // an ending was asked for while endings are suspended
	_game_is_over_bit = 1,
	_game_is_suspended_bit = 2,  // endings are suspended
	_game_is_out_of_sync_bit = 3,
	_game_is_disabled_bit = 4,   // no map is loaded
	_game_is_paused_bit = 5,
	_game_is_local_time_paused_bit = 6, // kept in game_data.local_time_paused, never in flags

	_game_is_ending_flag = 1u << _game_is_ending_bit,
	_game_is_over_flag = 1u << _game_is_over_bit,
	_game_is_suspended_flag = 1u << _game_is_suspended_bit,
	_game_is_out_of_sync_flag = 1u << _game_is_out_of_sync_bit,
	_game_is_disabled_flag = 1u << _game_is_disabled_bit,
	_game_is_paused_flag = 1u << _game_is_paused_bit,
	_game_is_local_time_paused_flag = 1u << _game_is_local_time_paused_bit,
	// This machine's own: its view of the sync and its pauses. Never part
	// of the world.
	_game_local_flags = _game_is_out_of_sync_flag | _game_is_paused_flag | _game_is_local_time_paused_flag
};

// Announcer sounds the driver and the units queue (services_sound.h plays them).
enum : int16_t
{
	_game_sound_five_minutes_remaining = 0,
	_game_sound_one_minute_remaining = 1,
	_game_sound_thirty_seconds_remaining = 2,
	_game_sound_team_about_to_win = 3,
	_game_sound_sudden_death = 5,
	_game_sound_game_over = 6,
	_game_sound_casualty = 7, // merged into casualties while it waits (the sound subsystem's queue)
	_game_sound_casualties = 8,
	_game_sound_units_detached = 19,
	_game_sound_new_units_received = 20,
	_game_sound_game_on = 25,
	_game_sound_alliance_formed = 26,
	_game_sound_alliance_broken = 27
};

// Game preference flags the driver reads (services_shell.h, game_preferences_flags).
enum : uint32_t
{
	_game_pref_enabled_camera_tracking_by_default_bit = 7,
	_game_pref_show_mission_objectives_dialog_bit = 8,
	_game_pref_use_transparency_bit = 9, // the bars are blended
	_game_pref_use_transparency_flag = 1u << _game_pref_use_transparency_bit,
	_game_pref_enabled_camera_tracking_by_default_flag = 1u << _game_pref_enabled_camera_tracking_by_default_bit,
	_game_pref_show_mission_objectives_dialog_flag = 1u << _game_pref_show_mission_objectives_dialog_bit
};

enum
{
	GAME_ENDING_COUNTDOWN = 300,
	RANDOM_ENDGAME_COUNTDOWN_LOWER_BOUND = 300,
	RANDOM_ENDGAME_COUNTDOWN_DELTA = 900,
	INITIAL_RESERVE_TIME = 5,
	DELTA_RESERVE_TIME = 2,
	STALL_SAMPLE_PERIOD = 600, // local ticks
	MAXIMUM_NUMBER_OF_STALLS_PER_SAMPLE_PERIOD = 12,
	SYNCHRONIZATION_VERIFICATION_INTERVAL = 512, // game ticks
	SYNCHRONIZATION_VERIFICATION_MASK = SYNCHRONIZATION_VERIFICATION_INTERVAL - 1,
	SYNCHRONIZATION_COMMAND_INTERVAL = 170, // local ticks between sync commands
	NETWORK_CAPTAIN_STRING_INDEX = 34,      // networking string shown to a shared team's captain
	GAME_SPEED_STRING_LIST_TAG = int32_t(make_tag("inrs"))
};

// The shell's game states (game_data.state). The dialogs' modal runs set
// 6, 7 and 8 and put the interrupted state back; the shell's state machine
// carries out the others.
enum : int16_t
{
	_game_state_displaying_prologue = 0,
	_game_state_displaying_main_menu = 1,
	_game_state_running = 2,
	_game_state_displaying_epilogue = 3,
	_game_state_displaying_trailer = 4,
	_game_state_over = 5,
	_game_state_modal_dialog = 6,
	_game_state_modal_loop = 7,
	_game_state_modal_draw_loop = 8,
	_game_state_configuring_netgame = 9,
	_game_state_next_sequential_replay = 10,
	_game_state_configuring_preferences = 11,
	_game_state_displaying_network_endgame = 12,
	_game_state_displaying_mesh_prologue = 13,
	_game_state_displaying_mesh_epilogue = 14,
	_game_state_displaying_intro_sequence = 15,
	NUMBER_OF_GAME_STATES
};

struct game_data
{
	int16_t state;                      // the shell's game state; -1 when created
	int16_t state_when_in_modal_dialog;
	int16_t difficulty_level;
	int16_t type;                       // game type (new_game.h)
	int16_t scoring;
	uint16_t initial_team_random_seed;
	int16_t maximum_teams;
	int16_t speed;                      // index into the speed table
	uint32_t flags;
	uint32_t option_flags;              // game options (new_game.h)
	std::atomic<int32_t> local_time;    // local ticks since the map started; timer thread
	int16_t maximum_ticks_per_frame;
	int16_t fractional_local_time;      // 8.8, only the low 8 bits
	int32_t game_ticks_since_last_frame; // zeroed by the observer when it reads it
	int32_t game_time;                  // game ticks since the map started
	int32_t game_time_at_end;
	int32_t original_time_limit;
	int32_t time_remaining;             // ticks left in the current time state
	int16_t time_state;
	int16_t loaded;                     // set by the shell once the map may run
	int32_t target_time;                // the first tick for which commands are not known
	int16_t update_state;
	int16_t reserve_time;
	// Local time at which the stall sample began, at full width so that the
	// reserve keeps growing after 32767 local ticks.
	int32_t sample_period_start_tick;
	int16_t stall_count;
	int16_t winning_team_index;         // -1 until a winner is known
	int16_t endgame_state;
	int16_t unused0; // the record's padding, named
	uint32_t last_synchronization_verification_seed;
	int32_t last_synchronization_verification_time;
	int32_t synchronization_verification_generation_ticks;
	std::atomic<bool> local_time_paused; // timer thread reads it
	uint8_t unused1[3];
};

extern game_data *game;

// The game ticks since the map started; 0 before the record is allocated.
inline int32_t get_game_time(void)
{
	return game ? game->game_time : 0;
}

// 8.8 game ticks per local tick, by speed.
extern const int16_t game_speed_fractions[NUMBER_OF_GAME_SPEEDS];
// The per-frame cap of game ticks, by game type.
extern const int16_t maximum_ticks_per_frame_table[NUMBER_OF_GAME_TYPES];

// ---------------------------------------------------------------- life cycle (called by the life-cycle module)

// Allocates and zeroes the record (state -1); out-of-memory error on failure.
bool initialize_game_data(void);
// Resets the record from a checked new-game record; chooses the game-play version.
void initialize_game_for_new_map(const new_game_data *data);
// No map: the game is disabled.
void initialize_game_without_map(void);
// The next map's first frames show the version and unmute sound again.
void dispose_game_from_old_map(void);
bool game_is_first_time_through_after_new_game(void);

// ---------------------------------------------------------------- the driver

void update_vael(int32_t local_ticks_elapsed);
void end_game(bool immediate);
uint32_t suspend_end_game(bool suspend);
void game_is_out_of_sync(const char *file, int line);
void adjust_game_speed(bool increment, bool send_to_extrema);
int16_t get_game_speed(void);
int16_t get_game_type(void);
void pause_game(bool pause);
void pause_local_time(bool pause);
bool local_time_is_paused(void);
// Timer thread: one local tick unless local time is paused.
void advance_local_time(void);
// Runs the platform update until local time has moved `ticks` on; returns the ticks that passed.
int32_t wait_local_time(int32_t ticks);
// -1 selects the cap of the game's type.
void set_maximum_ticks_per_frame(int16_t maximum);
void clear_limited_visibility_if_applicable(void);
void invalidate_vael_dialog(const rectangle2d *bounds);

// The game record's share of the world digest: game time, random seed,
// game-play version.
void add_game_to_world_digest(world_digest *digest);

// ---------------------------------------------------------------- hooks of the units

// What the driver asks of the units. Null slots keep their defaults: no
// commands, nothing to update, no local player, every check passing.
struct game_unit_hooks
{
	// Executes the incoming commands due at `game_time`.
	void (*execute_monster_commands)(int32_t game_time);
	void (*update_monsters)(void);
	// The units' update of game-play version 1300.
	void (*update_monsters_13)(void);
	void (*update_player_statistics)(void);
	// First tick: the local formation definitions go out.
	void (*broadcast_formation_definition)(void);
	// A sync command carrying the last recorded time and seed, queued outgoing.
	void (*queue_sync_command)(void);
	// The tutorial check: true passes the command, false drops it.
	bool (*handle_command_sniffing)(const command_header *command);
	command_header *(*dequeue_outgoing_command)(void);
	bool (*queue_incoming_command)(const command_header *command);
	// The players module's local player (-1 for none).
	int16_t (*local_player_index)(void);
	// Whether the local player captains a team that had more than one player at the start.
	bool (*local_player_is_captain_of_shared_team)(void);
	// Whether the captain of the team is a human player (false for none).
	bool (*team_captain_is_human)(int16_t team_index);
	void (*build_monster_initializers)(void);
	void (*encode_postgame_report)(void);
	void (*build_orvane_net_game_standings)(int32_t argument);
	void (*finalize_winning_team)(void);
	void (*unmark_monsters_being_traded)(void);
};

void register_game_unit_hooks(const game_unit_hooks *hooks);

// ---------------------------------------------------------------- tracing

// Called with each per-tick module's name as it runs (tests, the headless
// runner); empty slots are reported too. nullptr stops tracing.
typedef void (*game_tick_trace_proc)(const char *module_name);
void set_game_tick_trace(game_tick_trace_proc proc);
