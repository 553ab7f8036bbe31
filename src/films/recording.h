// recording: the film recorder, the replay and the last film.
//
// Every network game and every local game but the training map is recorded
// while it plays: each command the game executes becomes a block of its own
// appended to the last film (a 'reco' tag named after string 0 of 'inrf'),
// so the film on disk is complete up to the last executed command at every
// moment. Only the live last film grows block by block; every other film
// this module writes (a kept copy, the crash copy, the film a restored
// saved game hands over to) is built whole in memory and written through
// the foundation's whole-tag writes, so a failure leaves the old file as it
// was.
//
// Replaying feeds a film's commands to the incoming queue in step with the
// game clock: the film is read whole and checked (film_format.h) before it
// plays, then one block a call, only with 2048 bytes free in the queue. A
// saved game is replayed the same way up to its tick and then hands over to
// live play (saved_games.h).
//
// States: 0 uninitialized, 1 recording, 2 starting a replay (prepared, the
// old map still loaded), 3 replaying, 4 finishing (the last block read, the
// clock running to the recorded end), 5 done.
//
// The crash flush runs inside the fatal-signal handler and uses
// async-signal-safe calls only: at film start the recorder opens a
// descriptor of its own on the film, prepares the crash copy's tag header
// and a 64 KiB buffer; the flush writes the last block and the ending time
// with pwrite, copies the film by read and write under a temporary name,
// renames it "Crash- <time>" and logs through the log's descriptor.
//
// Lifetimes: one record for the run (allocated by initialize_recording);
// the replay's checked copy of its film lives from private_start_replay to
// the end of the replay's map. Main thread only (and the signal handler).
#pragma once

#include <cstdint>

#include "cseries.h"
#include "new_game.h"

struct command_header;

constexpr tag INTERNAL_REPLAY_STRINGS_TAG = make_tag("inrf");
constexpr tag TRAINING_MAP_MESH_TAG = make_tag("00tm");

enum : int16_t
{
	_state_uninitialized = 0,
	_state_recording,
	_state_starting_replay,
	_state_replaying,
	_state_replay_finishing,
	_state_replay_done
};

enum
{
	_last_film_name_string_index = 0,
	_default_saved_game_name_string_index = 1,
	_default_film_name_string_index = 2,
	NORMAL_REPLAY_SPEED_INDEX = 5,
	RECORDING_NAME_SIZE = 32,
	BEGIN_REPLAY_BUTTON_NAME_SIZE = 64,
	CRASH_COPY_BUFFER_SIZE = 64 * 1024
};

// ---------------------------------------------------------------- life cycle (the world's film slots)

void film_initialize_recording(void);
void film_initialize_recording_for_new_map(const new_game_data *data);
void film_record_incoming_command(const command_header *command);
void stop_recording(void);
void film_dispose_recording_from_old_map(void);
void film_update_replay(int32_t local_ticks_elapsed);
bool film_replay_over(void);
bool film_game_is_solo_replay(void);
int16_t film_get_replay_game_type(void);
void film_save_game_statistics_to_last_viewed_recording_csv(void);
// The crash flush (registered with the foundation's crash handler).
void film_recording_crash_handler(void);

// ---------------------------------------------------------------- replays

// Prepares a replay of the film (`replay`, group 'reco') or the saved game
// ('save') with that subgroup tag: `data` becomes its game, as a replay.
bool private_start_replay(tag subgroup_tag, new_game_data *data, bool replay);
bool enter_replay_immediately(tag subgroup_tag, new_game_data *data);
int16_t get_recording_state(void);
// The tag name of the film or saved game recorded or replayed ("" none).
const char *film_get_saved_game_name(void);

// ---------------------------------------------------------------- the last film

// The name of the last film (string 0 of 'inrf'), and the default names of
// a saved game (string 1) and a kept film (string 2, "Untitled Replay").
const char *get_last_film_name(void);
const char *get_default_saved_game_name(void);
const char *get_default_film_name(void);
tag get_last_recording_subgroup(void);
// The last film's bytes (from new_pointer, the caller disposes them), none
// when there is none or it cannot be read.
uint8_t *read_last_recording(int32_t *size);
void duplicate_last_replay(tag new_subgroup_tag);
// A new film of that name (random subgroup tag) holding the last film; its
// tag index or NONE.
int32_t duplicate_last_replay_as(const char *name);
// Asks for a name and keeps the last film under it; false and NONE when
// there is no last film or nothing was kept.
bool film_save_last_replay(const char *name, int32_t *tag_index);
bool film_replay_saved_game_available(void);

// ---------------------------------------------------------------- for the saved games

struct recording_live_film
{
	int32_t tag_index;     // the film being recorded, NONE when none
	int32_t write_offset;  // where its next block goes
	int16_t buffered_size; // commands buffered for the next block
	int16_t buffered_count;
	const uint8_t *buffered_commands;
};
// The film being recorded (state 1), or false.
bool get_live_film(recording_live_film *film);
// Starts recording into a last film built whole (header and initializers,
// and the blocks copied so far): `data` is the film's whole data, blocks
// end at `data_size`. False (and nothing recorded) when it cannot be written.
bool start_recording_into_last_film(const uint8_t *data, int32_t data_size, int32_t newest_tick);
// The checked film or saved game being replayed (state 2 to 5).
const uint8_t *get_replay_data(int32_t *blocks_end, int32_t *data_offset);
tag get_replay_group_tag(void);
// The replayed film's or saved game's ending time.
int32_t get_replay_end_time(void);
tag get_replay_subgroup_tag(void);
void set_recording_state(int16_t state);

// Test hooks: the game time the recorder stamps an ending with (none: the
// running game's).
typedef int32_t (*recording_clock_proc)(void);
void set_recording_clock(recording_clock_proc clock);
