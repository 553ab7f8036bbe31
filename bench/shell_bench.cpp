// The shell's frame limiter against the real clock, and the cost of one key
// press from the window system's event to its dispatch.
#include <benchmark/benchmark.h>

#include <chrono>

#include "cseries.h"
#include "game.h"
#include "input_definitions.h"
#include "shell_input.h"
#include "shell_main.h"
#include "shell_registration.h"

namespace
{

// Frames the limiter lets through in 10 seconds at its limit of 60 (no game
// is shown); the counter "fps" should be 60 within one.
void limiter_at_sixty_for_ten_seconds(benchmark::State &state)
{
	for (auto _ : state)
	{
		const auto start = std::chrono::steady_clock::now();
		int64_t frames = 0;
		while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
		{
			limit_framerate();
			++frames;
		}
		const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		state.counters["fps"] = double(frames) / seconds;
	}
}
BENCHMARK(limiter_at_sixty_for_ten_seconds)->Iterations(1)->Unit(benchmark::kSecond);

// One key press: the event into the ring, then the drain that preprocesses
// and dispatches it. A 30 Hz tick lasts 33.3 ms.
void key_event_to_dispatch(benchmark::State &state)
{
	register_shell_with_world();
	if (!game) initialize_game_data();
	game->state = _game_state_displaying_main_menu;
	shell_initialize_input_definition();
	initialize_action_queue();
	initialize_input_device();
	set_keyboard_queue_task_state(true);
	shell_event down = {}, up = {};
	down.type = _shell_event_key_down;
	up.type = _shell_event_key_up;
	down.symbol = up.symbol = _symbol_a + 7;
	for (auto _ : state)
	{
		queue_input_event_if_necessary(&down);
		benchmark::DoNotOptimize(update_actions());
		queue_input_event_if_necessary(&up);
	}
	set_keyboard_queue_task_state(false);
}
BENCHMARK(key_event_to_dispatch)->Unit(benchmark::kMicrosecond);

} // namespace
