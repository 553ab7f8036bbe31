// Fuzzes the record "input" as stored: the bytes are read (big-endian),
// verified, each set made live and fed to fill_in_action; no control may
// set a flag past the last one, and the verified record verifies to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "errors.h"
#include "game.h"
#include "input_definitions.h"
#include "shell_input.h"
#include "shell_registration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool started = false;
	if (!started)
	{
		register_shell_with_world();
		if (!initialize_game_data()) abort();
		game->state = _game_state_running;
		started = true;
	}
	static uint8_t stored[INPUT_DEFINITIONS_SIZE];
	memset(stored, 0, sizeof(stored));
	memcpy(stored, data, size < sizeof(stored) ? size : sizeof(stored));
	static input_definitions_data record, again;
	byte_swap_move("fuzz", &record, stored, INPUT_DEFINITIONS_SIZE, 1, input_definitions_byte_swapping_data);
	verify_input_preferences(&record);
	again = record;
	verify_input_preferences(&again);
	if (memcmp(&again, &record, sizeof(record)) != 0) abort();

	initialize_input_device();
	for (int16_t set = 0; set < NUMBER_OF_INPUT_DEFINITION_SETS; ++set)
	{
		set_live_input_definition(&record.sets[set], &record.mouse_sets[set]);
		for (int16_t key : {int16_t(-1), int16_t(size % NUMBER_OF_KEYS)})
		{
			action_data action = {};
			action.key_code = key;
			fill_in_action(&action, key >= 0);
			preprocess_action(&action);
			if (action.flags[1] >> (NUMBER_OF_ACTION_FLAGS - 32)) abort();
		}
	}
	reset_error_state();
	return 0;
}
