// Fuzzes the console's line table: random lines, replaces, chat and
// expiries keep the sizes adding up to the pool size, the pool within 4096
// bytes and every line's text whole.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "errors.h"
#include "game.h"
#include "shell_registration.h"

// Turns the input into a run of console operations and checks the line table after each one. An
// operation is three bytes, one for the kind and two for a length, followed by its text. The
// console is set up once per process, then reset with the clock at zero for each input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool started = false;
	if (!started)
	{
		register_shell_with_world();
		if (!initialize_game_data()) abort();
		shell_initialize_console();
		started = true;
	}
	shell_initialize_console_for_new_map();
	game->local_time.store(0);
	size_t at = 0;
	while (at + 3 <= size)
	{
		const uint8_t operation = data[at] % 5;
		// Lengths reach 255 * 8 + 7 = 2047; bytes 2 and 5 give 21. A length beyond the input is
		// cut to what is left.
		const size_t length = size_t(data[at + 1]) * 8 + data[at + 2] % 8;
		at += 3;
		const size_t taken = length < size - at ? length : size - at;
		const std::string text(reinterpret_cast<const char *>(data + at), taken);
		at += taken;
		switch (operation)
		{
		case 0: cputs(false, -1, text.c_str(), 0); break;
		case 1: cputs(true, -1, text.c_str(), 0); break;
		case 2: shell_append_chat(-1, text.c_str(), false); break;
		// The text's length serves as the number of ticks to advance, which lets lines expire.
		case 3: game->local_time.fetch_add(int32_t(taken)); break;
		default: set_console_mode(int16_t(taken & 1)); break;
		}
		int32_t sum = 0;
		for (int16_t i = 0; i < get_console_line_count(); ++i)
		{
			const console_line *line = get_console_line(i);
			// A line's size counts its terminator, so "abc" must have size 4.
			if (int32_t(strlen(get_console_line_text(i))) + 1 != line->size) abort();
			sum += line->size;
		}
		if (sum != get_console_string_pool_size() || sum > MAXIMUM_CONSOLE_STRING_POOL_SIZE) abort();
	}
	reset_error_state();
	return 0;
}
