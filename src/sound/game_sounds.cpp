// game_sounds: the announcer's and the interface's sounds, queued by number.
#include "game_sounds.h"

#include <cstring>

#include "errors.h"
#include "game.h"
#include "new_game.h"
#include "services_shell.h"
#include "services_sound.h"
#include "sound_definitions.h"
#include "sound_manager.h"
#include "string_lists.h"

// Keeps a short first-in, first-out queue of sound numbers and plays one entry at a time from
// game_sounds_update. Start-up allocates one block of state, and each map load looks up the sound
// and text lists and empties the queue. From then on an update does one of three things: watch the
// playing sound for its end, count the silence after it, or take the head of the queue. Queueing
// plays nothing itself, so a request is heard at the next update at the earliest.
static_assert(NUMBER_OF_GAME_SOUNDS == _game_sound_alliance_broken + 1 && _game_sound_casualty == 7 && _game_sound_casualties == 8);

namespace
{

// Null until game_sounds_initialize succeeds. Each entry point tests it, so a failed allocation
// costs the sounds and not the game.
game_sounds_globals *globals = nullptr;

bool cooperative_game(void)
{
	return game && (game->option_flags & _game_option_cooperative_flag);
}

// 2.3: the head's sound and text.
void play_next_game_sound(void)
{
	// The queue must not be empty here. The head is read before the move overwrites it: from 7,
	// 19, 20 the size drops to 2 and two entries shift down, leaving 19, 20.
	const int16_t game_sound = globals->sound_queue[0];
	globals->sound_queue_size = int16_t(globals->sound_queue_size - 1);
	memmove(globals->sound_queue, globals->sound_queue + 1, sizeof(int16_t) * size_t(globals->sound_queue_size));
	const int16_t sound = globals->sounds_list_index == NONE ? int16_t(NONE) : get_sound_list_sound_index(globals->sounds_list_index, game_sound);
	if (sound != NONE)
	{
		play_sound_with_flags(sound, NONE, nullptr, 256, 0);
		// Without a sound this stays NONE and the silence count is not restarted, so the next
		// update may take the following entry at once.
		globals->sound_index_playing = sound;
	}
	const char *text = globals->string_list_index == NONE ? nullptr : get_string_from_list(globals->string_list_index, game_sound);
	if (text && text[0] && strcmp(text, " ") != 0) cprintf(false, "%s", text);
}

} // namespace

void game_sounds_initialize(void)
{
	if (globals) return;
	globals = static_cast<game_sounds_globals *>(new_pointer(sizeof(game_sounds_globals)));
	if (!globals)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for the game sounds", int(sizeof(game_sounds_globals)));
		return;
	}
	memset(globals, 0, sizeof(*globals));
	// Zero could be a real list index, so the cleared fields are set to NONE until a map supplies
	// its lists.
	globals->sounds_list_index = NONE;
	globals->string_list_index = NONE;
	globals->sound_index_playing = NONE;
}

void game_sounds_initialize_for_new_map(void)
{
	if (!globals || globals->initialized)
	{
		log_message(VAEL_HERE, "assert: %s", "game_sounds_globals && !game_sounds_globals->initialized");
		if (!globals) return;
	}
	globals->initialized = true;
	globals->sounds_list_index = sound_list_tag_to_sound_list_index(GAME_SOUND_LIST_TAG);
	globals->string_list_index = string_list_tag_to_string_index(GAME_SOUND_STRING_LIST_TAG);
	globals->sound_queue_size = 0;
	globals->sound_index_playing = NONE;
	// Starting with the full separation lets the first sound of a map play without waiting.
	globals->local_ticks_since_last_sound_ended = SOUND_SEPARATION;
}

void game_sounds_dispose_from_old_map(void)
{
	if (globals) globals->initialized = false;
}

void game_sounds_update(int32_t ticks_elapsed)
{
	if (!globals || !globals->initialized)
	{
		log_message(VAEL_HERE, "assert: %s", "game_sounds_globals && game_sounds_globals->initialized");
		return;
	}
	// 1. A sound that could not start is not playing: it ends here.
	if (globals->sound_index_playing != NONE)
	{
		if (!sound_is_playing(globals->sound_index_playing))
		{
			globals->sound_index_playing = NONE;
			// Counting starts with the next update. At one tick per update, 22 updates fill the
			// gap and the one after them plays.
			globals->local_ticks_since_last_sound_ended = 0;
		}
		return;
	}
	// 2.
	if (globals->local_ticks_since_last_sound_ended < SOUND_SEPARATION)
	{
		globals->local_ticks_since_last_sound_ended += ticks_elapsed;
		return;
	}
	// 3.
	if (globals->sound_queue_size > 0) play_next_game_sound();
}

void game_sounds_queue(int16_t game_sound_index)
{
	// 1, 2.
	if (!globals || get_sound_mute()) return;
	// The range is tested before the shift because shifting a 32-bit value by 32 or more is
	// undefined.
	if (cooperative_game() && (game_sound_index < 0 || game_sound_index >= 32 || !(VALID_SINGLE_PLAYER_GAME_SOUNDS & (1u << game_sound_index))))
		return;
	// 3.
	if (game_sound_index < 0 || game_sound_index >= NUMBER_OF_GAME_SOUNDS)
	{
		log_message(VAEL_HERE, "assert: %s", "game_sound_index>=0 && game_sound_index<NUMBER_OF_GAME_SOUNDS");
		return;
	}
	// 4.
	for (int16_t i = 0; i < globals->sound_queue_size; ++i)
	{
		int16_t &entry = globals->sound_queue[i];
		if (entry == game_sound_index || (game_sound_index == _game_sound_casualty && entry == _game_sound_casualties))
		{
			// The merged entry keeps its place: 19, 7 plus another 7 becomes 19, 8, and a further
			// 7 changes nothing.
			if (game_sound_index == _game_sound_casualty) entry = _game_sound_casualties;
			return;
		}
	}
	// 5.
	if (globals->sound_queue_size >= MAXIMUM_SOUND_QUEUE_SIZE) return;
	// 6.
	if (game_sound_index == _game_sound_casualty && globals->sound_queue_size == 0) globals->local_ticks_since_last_sound_ended = 0;
	// 7.
	globals->sound_queue[globals->sound_queue_size] = game_sound_index;
	globals->sound_queue_size = int16_t(globals->sound_queue_size + 1);
}

const game_sounds_globals *get_game_sounds_globals(void)
{
	return globals;
}
