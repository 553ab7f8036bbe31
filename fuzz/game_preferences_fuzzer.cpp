// Fuzzes the game preferences as stored: the bytes are read (big-endian),
// verified, written back and read again; the rewrite must verify to itself,
// and the checked fields must be in range.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "errors.h"
#include "game_preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static uint8_t stored[GAME_PREFERENCES_SIZE];
	memset(stored, 0, sizeof(stored));
	memcpy(stored, data, size < sizeof(stored) ? size : sizeof(stored));
	static game_preferences_data record, again;
	byte_swap_move("fuzz", &record, stored, GAME_PREFERENCES_SIZE, 1, game_preferences_byte_swapping_data);
	verify_game_preferences(&record);
	if (record.difficulty_level < 0 || record.difficulty_level > 4) abort();
	if (uint16_t(record.number_of_solo_levels_visited) > MAXIMUM_NUMBER_OF_SOLO_LEVELS_VISITED) abort();
	if (!(record.overhead_map_scale_relative_to_default > 0.0f)) abort();
	if (record.no_blood_password[NO_BLOOD_PASSWORD_SIZE - 1] != 0) abort();

	static uint8_t rewritten[GAME_PREFERENCES_SIZE];
	byte_swap_move("fuzz", rewritten, &record, GAME_PREFERENCES_SIZE, 1, game_preferences_byte_swapping_data);
	byte_swap_move("fuzz", &again, rewritten, GAME_PREFERENCES_SIZE, 1, game_preferences_byte_swapping_data);
	verify_game_preferences(&again);
	if (memcmp(&again, &record, sizeof(record)) != 0) abort();
	reset_error_state();
	return 0;
}
