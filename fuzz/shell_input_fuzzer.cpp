// Fuzzes the window-system events, sampling ticks, drains and flushes of the
// action queue: the ring never holds more than 30, every action's key code
// is a key or none, and no action flag past the last one is ever set.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "errors.h"
#include "game.h"
#include "input_definitions.h"
#include "shell_input.h"
#include "shell_main.h"
#include "shell_registration.h"

namespace
{

bool started = false;

void start(void)
{
	register_shell_with_world();
	if (!initialize_game_data()) abort();
	shell_initialize_input_definition();
	started = true;
}

void check(const action_data &action)
{
	if (action.key_code < -1 || action.key_code >= NUMBER_OF_KEYS) abort();
	// Bits 55 to 63 (bits 23 to 31 of the second word) never exist.
	if (action.flags[1] >> (NUMBER_OF_ACTION_FLAGS - 32)) abort();
	if (action.wheel_axis != _mouse_wheel_axis_none && action.wheel_axis != _mouse_wheel_axis_y) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!started) start();
	game->state = _game_state_displaying_main_menu;
	initialize_action_queue();
	initialize_input_device();
	set_keyboard_queue_task_state(true);
	for (size_t at = 0; at + 8 <= size; at += 8)
	{
		const uint8_t *record = data + at;
		const uint8_t operation = record[0] % 10;
		shell_event event = {};
		if (operation < 7)
		{
			event.type = int16_t(operation);
			event.symbol = int32_t(int16_t(uint16_t(record[1] << 8 | record[2])));
			event.modifiers = uint32_t(record[3]) << 2 | (record[3] & 3);
			event.button = int16_t(record[4] % 8);
			event.x = int16_t(record[5] * 3);
			event.y = int16_t(record[6] * 2);
			queue_input_event_if_necessary(&event);
		}
		else if (operation == 7)
		{
			for (int i = 0; i <= record[1] % 4; ++i) keyboard_queue_task_proc();
		}
		else if (operation == 8)
		{
			action_data action;
			while (dequeue_action(&action))
			{
				preprocess_action(&action);
				check(action);
			}
		}
		else
		{
			flush_actions();
		}
		if (pending_action_count() > MAXIMUM_QUEUE_SIZE) abort();
	}
	action_data action;
	while (dequeue_action(&action)) check(action);
	set_keyboard_queue_task_state(false);
	reset_error_state();
	return 0;
}
