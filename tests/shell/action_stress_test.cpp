// The action ring under its real threads for two seconds: the sampling task
// on a thread of its own, key presses, wheel notches and buttons from the
// main thread, and a reader whose process_action re-enters the drain and
// flushes (as modal dialogs do). scripts/test runs it under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "game.h"
#include "input_definitions.h"
#include "shell_input.h"
#include "action_dispatch.h"
#include "shell_main.h"
#include "shell_registration.h"

namespace
{

std::atomic<int32_t> most_pending{0};
int32_t processed = 0;
int32_t depth = 0;

void note_pending(void)
{
	const int32_t pending = pending_action_count();
	int32_t seen = most_pending.load();
	while (pending > seen && !most_pending.compare_exchange_weak(seen, pending)) {}
}

// The F3 hot key's effect stands for a modal dialog: some of its presses
// re-enter the drain, some flush.
void reentering_effect(int16_t)
{
	++processed;
	if (depth < 3 && processed % 7 == 0)
	{
		++depth;
		update_actions();
		--depth;
	}
	if (processed % 11 == 0) flush_actions();
}

TEST(action_stress, two_producers_and_a_reentering_reader)
{
	register_shell_with_world();
	ASSERT_TRUE(initialize_game_data());
	game->state = _game_state_displaying_main_menu;
	shell_initialize_input_definition();
	initialize_action_queue();
	initialize_input_device();
	hot_key_effects effects = {};
	effects.adjust_sound_volume = reentering_effect;
	register_hot_key_effects(&effects);
	set_keyboard_queue_task_state(true);

	std::atomic<bool> stop{false};
	std::thread sampler([&stop] {
		while (!stop.load())
		{
			keyboard_queue_task_proc();
			note_pending();
		}
	});

	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
	int32_t round = 0;
	while (std::chrono::steady_clock::now() < end)
	{
		shell_event event = {};
		event.type = (round & 1) ? _shell_event_key_up : _shell_event_key_down;
		event.symbol = (round & 4) ? _symbol_f1 + 2 : _symbol_a + round % 26;
		queue_input_event_if_necessary(&event);
		event = {};
		event.type = _shell_event_button_up;
		event.button = int16_t(4 + (round & 1));
		queue_input_event_if_necessary(&event);
		event.type = (round & 2) ? _shell_event_button_up : _shell_event_button_down;
		event.button = 1;
		queue_input_event_if_necessary(&event);
		note_pending();
		if (round % 3 == 0) update_actions();
		++round;
	}
	stop.store(true);
	sampler.join();
	update_actions();

	// Whether the sampler caught F3 down during the storm is up to the
	// scheduler; a press it samples on its own must reach the hot key.
	const int32_t processed_in_storm = processed;
	shell_event press = {};
	press.type = _shell_event_key_down;
	press.symbol = _symbol_f1 + 2;
	queue_input_event_if_necessary(&press);
	keyboard_queue_task_proc();
	press.type = _shell_event_key_up;
	queue_input_event_if_necessary(&press);
	keyboard_queue_task_proc();
	update_actions();
	set_keyboard_queue_task_state(false);
	EXPECT_GT(processed, processed_in_storm);

	EXPECT_LE(most_pending.load(), MAXIMUM_QUEUE_SIZE);
	EXPECT_GT(processed, 0);
	EXPECT_EQ(pending_action_count(), 0);
}

} // namespace
