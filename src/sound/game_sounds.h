// game_sounds: the announcer's and the interface's sounds, queued by number.
//
// The world, the units and teams and the map actions queue one of the 28
// game sounds by number (queue_game_sound); at most four wait, repeats
// merge (a casualty turns a waiting casualty into casualties), and each
// plays in turn, unplaced, once the one before has ended and 22 local ticks
// of silence have passed, its text printed to the console. Entry n of the
// map's sound list 'inns' is sound n, string n of 'ings' its text. A
// cooperative game (option bit 7) queues only the sounds of
// VALID_SINGLE_PLAYER_GAME_SOUNDS; nothing is queued while the sound
// manager is muted or not set up.
//
// Lifetimes: the globals from initialize_game_sounds to exit; `initialized`
// and the queue for one map. Main thread only.
#pragma once

#include <cstdint>

#include "cseries.h"

// The game sounds' numbers are the world's (game.h and its other headers;
// NUMBER_OF_GAME_SOUNDS in services_sound.h).
enum
{
	MAXIMUM_SOUND_QUEUE_SIZE = 4,
	SOUND_SEPARATION = 22 // local ticks
};

constexpr uint32_t VALID_SINGLE_PLAYER_GAME_SOUNDS = 0x780180; // 7, 8, 19, 20, 21, 22
constexpr tag GAME_SOUND_LIST_TAG = make_tag("inns");
constexpr tag GAME_SOUND_STRING_LIST_TAG = make_tag("ings");

struct game_sounds_globals
{
	bool initialized;
	int16_t sounds_list_index; // 'inns', -1 when missing
	int16_t string_list_index; // 'ings', -1 when missing
	int16_t sound_index_playing; // -1 when none
	int16_t sound_queue_size;
	int32_t local_ticks_since_last_sound_ended;
	int16_t sound_queue[MAXIMUM_SOUND_QUEUE_SIZE]; // the next one first
};

// The Part's procedures; the world reaches them by its own names
// (initialize_game_sounds, queue_game_sound, ...; services_sound.h).
void game_sounds_initialize(void);
void game_sounds_initialize_for_new_map(void);
void game_sounds_dispose_from_old_map(void);
void game_sounds_update(int32_t ticks_elapsed);
void game_sounds_queue(int16_t game_sound_index);
// The globals (tests), none before game_sounds_initialize.
const game_sounds_globals *get_game_sounds_globals(void);
