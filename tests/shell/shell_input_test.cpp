// Window-system events and hand-stepped sampling ticks into actions: the
// ring's bounds, key presses and their repeats, the single-shot latches,
// double clicks, the wheel's modes and the mouse-button ring. The test's
// thread plays the sampling task (keyboard_queue_task_proc), so every tick
// is one call.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "game.h"
#include "input_definitions.h"
#include "shell_input.h"
#include "shell_main.h"
#include "shell_registration.h"

namespace
{

shell_event key_event(int16_t type, int32_t symbol, uint32_t modifiers = 0)
{
	shell_event event = {};
	event.type = type;
	event.symbol = symbol;
	event.modifiers = modifiers;
	return event;
}

shell_event button_event(int16_t type, int16_t button, int16_t x = 10, int16_t y = 20)
{
	shell_event event = {};
	event.type = type;
	event.button = button;
	event.x = x;
	event.y = y;
	return event;
}

class shell_input : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		register_shell_with_world();
		ASSERT_TRUE(initialize_game_data());
	}

	void SetUp() override
	{
		shell_initialize_input_definition();
		initialize_action_queue();
		initialize_input_device();
		// Every key and button up, whatever the previous test left.
		release_everything();
		game->state = _game_state_displaying_main_menu;
		game->local_time.store(0);
		set_keyboard_queue_task_state(true);
		drain();
	}

	void TearDown() override { set_keyboard_queue_task_state(false); }

	void release_everything(void)
	{
		for (int32_t symbol = 0; symbol < NUMBER_OF_KEY_SYMBOLS; ++symbol)
		{
			if (key_code_of_symbol(symbol) < 0) continue;
			shell_event up = key_event(_shell_event_key_up, symbol);
			queue_input_event_if_necessary(&up);
		}
		shell_event release = button_event(_shell_event_button_up, 1);
		queue_input_event_if_necessary(&release);
		refresh_device_states();
	}

	void send(const shell_event &event) { queue_input_event_if_necessary(&event); }
	void tick(int32_t count = 1)
	{
		for (int32_t i = 0; i < count; ++i) keyboard_queue_task_proc();
	}

	// Every waiting action, preprocessed as the main loop does.
	std::vector<action_data> drain(void)
	{
		std::vector<action_data> actions;
		action_data action;
		while (dequeue_action(&action))
		{
			preprocess_action(&action);
			actions.push_back(action);
		}
		return actions;
	}

	// One tick sampled and drained: its single action.
	action_data sampled(void)
	{
		tick();
		std::vector<action_data> actions = drain();
		EXPECT_EQ(actions.size(), 1u);
		return actions.empty() ? action_data{} : actions.back();
	}
};

TEST_F(shell_input, the_ring_holds_thirty_and_drops_the_next)
{
	struct case_data
	{
		int32_t taken_first; // actions queued and taken before, to move the indexes
		int32_t queued;
		int32_t pending;
	};
	const case_data cases[] = {
		{0, 29, 29}, {0, 30, 30}, {0, 31, 30}, {0, 80, 30},
		// The write index wrapped below the read index.
		{20, 29, 29}, {20, 31, 30},
	};
	for (const case_data &entry : cases)
	{
		initialize_action_queue();
		action_data action = {};
		action.key_code = -1;
		for (int32_t i = 0; i < entry.taken_first; ++i) queue_action(&action);
		drain();
		for (int32_t i = 0; i < entry.queued; ++i) queue_action(&action);
		EXPECT_EQ(pending_action_count(), entry.pending) << entry.taken_first << " " << entry.queued;
		EXPECT_EQ(int32_t(drain().size()), entry.pending);
	}
}

TEST_F(shell_input, key_presses_carry_their_code_character_and_modifiers)
{
	struct case_data
	{
		const char *what;
		int32_t symbol;
		uint32_t modifiers;
		int16_t key_code, ascii_code;
		bool shift, alt, control;
	};
	const case_data cases[] = {
		{"a", _symbol_a, 0, _key_a, 'a', false, false, false},
		{"Shift+a", _symbol_a, _shell_modifier_left_shift, _key_a, 'A', true, false, false},
		{"= alone", _symbol_equals, 0, _key_equals, '=', false, false, false},
		{"Shift+= is plus", _symbol_equals, _shell_modifier_right_shift, _key_plus, '+', true, false, false},
		{"Shift+/ is the question mark", _symbol_slash, _shell_modifier_left_shift, _key_question, '?', true, false, false},
		{"Alt+q", 'q', _shell_modifier_left_alt, _key_q, 'q', false, true, false},
		{"right Ctrl is Ctrl", _symbol_right_control, _shell_modifier_right_control, _key_control, -1, false, false, true},
		{"keypad 7", _symbol_keypad_0 + 7, 0, _key_keypad_7, '7', false, false, false},
		{"F2", _symbol_f1 + 1, 0, _key_f2, -1, false, false, false},
	};
	for (const case_data &entry : cases)
	{
		release_everything();
		send(key_event(_shell_event_key_down, entry.symbol, entry.modifiers));
		std::vector<action_data> actions = drain();
		ASSERT_EQ(actions.size(), 1u) << entry.what;
		EXPECT_EQ(actions[0].key_code, entry.key_code) << entry.what;
		EXPECT_EQ(actions[0].ascii_code, entry.ascii_code) << entry.what;
		EXPECT_EQ(test_action_flag(&actions[0], _shift_down_bit) != 0, entry.shift) << entry.what;
		EXPECT_EQ(test_action_flag(&actions[0], _command_down_bit) != 0, entry.alt) << entry.what;
		EXPECT_EQ(test_action_flag(&actions[0], _control_down_bit) != 0, entry.control) << entry.what;
		EXPECT_FALSE(test_action_flag(&actions[0], _key_repeat_bit)) << entry.what;
	}
	// A symbol without a key code, and one past the table, make nothing.
	send(key_event(_shell_event_key_down, 400));
	send(key_event(_shell_event_key_down, 1));
	EXPECT_TRUE(drain().empty());
}

TEST_F(shell_input, shift_released_before_equals_releases_plus_too)
{
	send(key_event(_shell_event_key_down, _symbol_left_shift, _shell_modifier_left_shift));
	send(key_event(_shell_event_key_down, _symbol_equals, _shell_modifier_left_shift));
	EXPECT_TRUE(shell_key_down(_key_plus));
	send(key_event(_shell_event_key_up, _symbol_left_shift, 0));
	send(key_event(_shell_event_key_up, _symbol_equals, 0));
	EXPECT_FALSE(shell_key_down(_key_plus));
	EXPECT_FALSE(shell_key_down(_key_equals));
	// Likewise the slash and the question mark.
	send(key_event(_shell_event_key_down, _symbol_slash, _shell_modifier_left_shift));
	send(key_event(_shell_event_key_up, _symbol_slash, 0));
	EXPECT_FALSE(shell_key_down(_key_question));
}

TEST_F(shell_input, held_keys_repeat_unless_they_never_do)
{
	struct case_data
	{
		const char *what;
		int32_t symbol;
		size_t actions; // from a press and two repeats
	};
	const case_data cases[] = {
		{"F2 repeats", _symbol_f1 + 1, 3},
		{"Escape does not", _symbol_escape, 1},
		{"Return does not", _symbol_return, 1},
		{"Shift does not", _symbol_left_shift, 1},
		{"Space repeats", _symbol_space, 3},
	};
	for (const case_data &entry : cases)
	{
		release_everything();
		drain();
		for (int i = 0; i < 3; ++i) send(key_event(_shell_event_key_down, entry.symbol));
		std::vector<action_data> actions = drain();
		ASSERT_EQ(actions.size(), entry.actions) << entry.what;
		for (size_t i = 1; i < actions.size(); ++i) EXPECT_TRUE(test_action_flag(&actions[i], _key_repeat_bit)) << entry.what;
	}
}

TEST_F(shell_input, a_held_single_shot_command_acts_once)
{
	// Space is stop: only its own key press carries the bit, and only the
	// first of the press keeps it through the latch.
	send(key_event(_shell_event_key_down, _symbol_space));
	tick(); // sampled while held: synchronous-only, so no stop
	send(key_event(_shell_event_key_down, _symbol_space)); // a repeat
	std::vector<action_data> actions = drain();
	ASSERT_EQ(actions.size(), 3u);
	EXPECT_EQ(actions[0].key_code, _key_space);
	EXPECT_TRUE(test_action_flag(&actions[0], _selection_stop_bit));
	EXPECT_FALSE(test_action_flag(&actions[1], _selection_stop_bit));
	EXPECT_TRUE(test_action_flag(&actions[2], _key_repeat_bit));
	EXPECT_FALSE(test_action_flag(&actions[2], _selection_stop_bit));
}

TEST_F(shell_input, double_clicks_come_within_nine_ticks)
{
	struct case_data
	{
		int32_t ticks_between; // sampled ticks from the one that sees the release to the next press
		bool double_click;
	};
	const case_data cases[] = {{1, true}, {5, true}, {9, true}, {10, false}};
	for (const case_data &entry : cases)
	{
		initialize_action_queue();
		send(button_event(_shell_event_button_down, 1));
		action_data first = sampled();
		EXPECT_TRUE(test_action_flag(&first, _left_mouse_down_bit));
		EXPECT_TRUE(test_action_flag(&first, _left_mouse_click_bit));
		EXPECT_FALSE(test_action_flag(&first, _double_left_mouse_down_bit));
		action_data held = sampled();
		EXPECT_TRUE(test_action_flag(&held, _left_mouse_down_bit));
		EXPECT_FALSE(test_action_flag(&held, _left_mouse_click_bit)) << "the click is the first action of a press only";
		send(button_event(_shell_event_button_up, 1));
		for (int32_t i = 0; i < entry.ticks_between; ++i) sampled();
		send(button_event(_shell_event_button_down, 1));
		action_data second = sampled();
		EXPECT_TRUE(test_action_flag(&second, _left_mouse_click_bit)) << entry.ticks_between;
		EXPECT_EQ(test_action_flag(&second, _double_left_mouse_down_bit) != 0, entry.double_click) << entry.ticks_between;
		send(button_event(_shell_event_button_up, 1));
		sampled();
	}
}

TEST_F(shell_input, the_mouse_ring_shows_one_button_event_a_tick)
{
	// The middle button pressed while the left is held: sampling sees only
	// the latest press, so the left reads as released.
	send(button_event(_shell_event_button_down, 1));
	send(button_event(_shell_event_button_down, 2));
	action_data first = sampled(), second = sampled();
	EXPECT_TRUE(test_action_flag(&first, _left_mouse_down_bit));
	EXPECT_FALSE(test_action_flag(&second, _left_mouse_down_bit));
	EXPECT_TRUE(test_action_flag(&second, _mouse_movement_modifier_bit));
	EXPECT_EQ(second.pointer.x, 10);
	EXPECT_EQ(second.pointer.y, 20);

	// Eighty presses in one tick: 79 wait, the 80th is dropped and counted.
	const int32_t dropped_before = get_dropped_mouse_button_count();
	initialize_input_device();
	for (int i = 0; i < 80; ++i) send(button_event(_shell_event_button_down, 3));
	EXPECT_EQ(get_dropped_mouse_button_count(), dropped_before + 1);
	for (int i = 0; i < 79; ++i)
	{
		tick();
		drain();
	}
	send(button_event(_shell_event_button_up, 3));
	action_data released = sampled();
	EXPECT_FALSE(test_action_flag(&released, _right_mouse_down_bit));
}

TEST_F(shell_input, the_wheel_zooms_moves_or_does_nothing)
{
	input_definition definition = *get_default_input_definition(0);
	mouse_control_data mouse = *get_default_mouse_controls();

	// Zoom: one notch up zooms in for ten ticks.
	mouse.flags = _mouse_control_wheel_zooms_flag;
	set_live_input_definition(&definition, &mouse);
	send(button_event(_shell_event_button_down, 4)); // presses of the wheel are ignored
	send(button_event(_shell_event_button_up, 4));
	int32_t zooming = 0;
	for (int i = 0; i < 14; ++i)
	{
		action_data action = sampled();
		if (i == 0)
		{
			EXPECT_EQ(action.wheel_delta, -5);
			EXPECT_EQ(action.wheel_axis, _mouse_wheel_axis_y);
		}
		if (test_action_flag(&action, _zoom_in_bit)) ++zooming;
		EXPECT_FALSE(test_action_flag(&action, _zoom_out_bit));
	}
	EXPECT_EQ(zooming, 10);

	// Move: a notch down moves back for the one tick that sees it.
	mouse.flags = _mouse_control_wheel_moves_flag;
	set_live_input_definition(&definition, &mouse);
	send(button_event(_shell_event_button_up, 5));
	action_data moved = sampled();
	EXPECT_TRUE(test_action_flag(&moved, _move_backward_bit));
	EXPECT_EQ(moved.wheel_delta, 5);
	const action_data after = sampled();
	EXPECT_FALSE(test_action_flag(&after, _move_backward_bit));

	// Nothing: a running game sees no wheel delta and the notch waits.
	mouse.flags = _mouse_control_wheel_does_nothing_flag;
	set_live_input_definition(&definition, &mouse);
	game->state = _game_state_running;
	send(button_event(_shell_event_button_up, 4));
	EXPECT_EQ(sampled().wheel_delta, 0);
	game->state = _game_state_displaying_main_menu;
	EXPECT_EQ(sampled().wheel_delta, -5) << "outside a running game the wheel still counts";
}

TEST_F(shell_input, number_keys_and_the_ignored_right_click)
{
	// Two number keys held: the first control in the definition's order decides.
	send(key_event(_shell_event_key_down, _symbol_0 + 7));
	send(key_event(_shell_event_key_down, _symbol_0 + 3));
	std::vector<action_data> presses = drain();
	ASSERT_EQ(presses.size(), 2u);
	const int32_t bits = NUMBER_OF_PRESET_SELECTION_OR_FORMATION_BITS;
	EXPECT_EQ(get_action_flag_range(&presses[0], _preset_selection_or_formation_valid_bit, bits), 6);
	EXPECT_TRUE(test_action_flag(&presses[0], _new_preset_selection_or_formation_bit));
	EXPECT_EQ(get_action_flag_range(&presses[1], _preset_selection_or_formation_valid_bit, bits), 2);
	const action_data held = sampled();
	EXPECT_EQ(get_action_flag_range(&held, _preset_selection_or_formation_valid_bit, bits), 2);
	EXPECT_FALSE(test_action_flag(&held, _new_preset_selection_or_formation_bit));
	release_everything();
	drain();

	input_definition definition = *get_default_input_definition(0);
	mouse_control_data mouse = *get_default_mouse_controls();
	set_right_click_action(&definition, &mouse, RIGHT_CLICK_IGNORED);
	set_live_input_definition(&definition, &mouse);
	send(button_event(_shell_event_button_down, 3));
	action_data right = sampled();
	for (int32_t bit : {_right_mouse_down_bit, _right_mouse_click_bit, _double_right_mouse_down_bit})
		EXPECT_FALSE(test_action_flag(&right, bit)) << bit;
}

TEST_F(shell_input, closing_the_window_is_escape_and_nothing_queues_while_off)
{
	send(key_event(_shell_event_quit, 0));
	std::vector<action_data> actions = drain();
	ASSERT_EQ(actions.size(), 1u);
	EXPECT_EQ(actions[0].key_code, _key_escape);
	EXPECT_TRUE(test_action_flag(&actions[0], _pause_game_bit));

	set_keyboard_queue_task_state(false);
	const int32_t time = game->local_time.load();
	send(key_event(_shell_event_key_down, _symbol_a));
	tick();
	EXPECT_TRUE(drain().empty());
	EXPECT_EQ(game->local_time.load(), time) << "local time stands still while the task is off";
}

TEST_F(shell_input, time_deltas_and_the_pan_orbit_modifier)
{
	send(key_event(_shell_event_key_down, _symbol_keypad_0)); // the orbit-zoom modifier
	send(key_event(_shell_event_key_down, 'w'));              // forward becomes zoom in
	send(key_event(_shell_event_key_down, 'a'));              // yaw left becomes orbit left
	drain();
	tick();
	tick();
	std::vector<action_data> actions = drain();
	ASSERT_EQ(actions.size(), 2u);
	EXPECT_EQ(actions[1].time_delta, 1);
	EXPECT_TRUE(test_action_flag(&actions[1], _zoom_in_bit));
	EXPECT_FALSE(test_action_flag(&actions[1], _move_forward_bit));
	EXPECT_TRUE(test_action_flag(&actions[1], _orbit_left_bit));
	EXPECT_FALSE(test_action_flag(&actions[1], _yaw_left_bit));
	// Two key presses in one tick: the second has no time delta.
	send(key_event(_shell_event_key_down, 'b'));
	send(key_event(_shell_event_key_down, 'n'));
	actions = drain();
	ASSERT_EQ(actions.size(), 2u);
	EXPECT_EQ(actions[1].time_delta, 0);
}

} // namespace
