// action_queue: the ring of actions, the sampling task, key presses into
// actions and the preprocessing of each action before it is processed.
#include "shell_input.h"

#include <cstring>
#include <mutex>

#include "cseries.h"
#include "errors.h"
#include "game.h"
#include "input_definitions.h"
#include "selection.h"
#include "services_shell.h"
#include "shell_input_private.h"
#include "shell_main.h"

#include "action_dispatch.h"

namespace
{

enum
{
	_double_flag = 0,
	_latched_flag = 1
};

// A row watches bit and writes alternate_bit. Where the two are the same, the latch cuts a held
// control down to its first action; where they differ, the held bit stays readable beside the
// new-press bit.
struct preprocessing_action_flag
{
	int16_t type;
	int16_t bit;
	int16_t alternate_bit;
	// MAXIMUM_LATCHED_PERSISTENCE while the bit is held, then counted down toward 0 by the
	// time_delta of the actions without it.
	int16_t persistence; // state
};

const preprocessing_action_flag initial_preprocessing_action_flags[NUMBER_OF_PREPROCESSING_ACTION_FLAGS] = {
	{_double_flag, _left_mouse_down_bit, _double_left_mouse_down_bit, 0},
	{_double_flag, _right_mouse_down_bit, _double_right_mouse_down_bit, 0},
	{_latched_flag, _left_mouse_down_bit, _left_mouse_click_bit, 0},
	{_latched_flag, _right_mouse_down_bit, _right_mouse_click_bit, 0},
	{_latched_flag, _selection_cancel_bit, _selection_cancel_bit, 0},
	{_latched_flag, _selection_rotate_preset_bit, _selection_rotate_preset_bit, 0},
	{_latched_flag, _selection_stop_bit, _selection_stop_bit, 0},
	{_latched_flag, _selection_all_bit, _selection_all_bit, 0},
	{_latched_flag, _selection_center_selection_bit, _selection_center_selection_bit, 0},
	{_latched_flag, _selection_scatter_bit, _selection_scatter_bit, 0},
	{_latched_flag, _selection_retreat_bit, _selection_retreat_bit, 0},
	{_latched_flag, _selection_special_ability_bit, _selection_special_ability_bit, 0},
	{_latched_flag, _selection_preset_selection_bit, _latched_preset_selection_bit, 0},
	{_latched_flag, _selection_clear_preset_bit, _selection_clear_preset_bit, 0},
	{_latched_flag, _selection_attack_bit, _latched_attack_bit, 0},
	{_latched_flag, _selection_rename_bit, _selection_rename_bit, 0},
	{_latched_flag, _selection_chat_bit, _selection_chat_bit, 0},
	{_latched_flag, _selection_guard_bit, _selection_guard_bit, 0},
	{_latched_flag, _preset_selection_or_formation_valid_bit, _new_preset_selection_or_formation_bit, 0},
	{_latched_flag, _toggle_overhead_map_bit, _toggle_overhead_map_bit, 0},
	{_latched_flag, _pause_game_bit, _pause_game_bit, 0},
	{_latched_flag, _selection_ally_bit, _selection_ally_bit, 0},
	{_latched_flag, _selection_rotate_clockwise_bit, _selection_rotate_clockwise_bit, 0},
	{_latched_flag, _selection_rotate_counterclockwise_bit, _selection_rotate_counterclockwise_bit, 0},
	{_latched_flag, _selection_inventory_bit, _selection_inventory_bit, 0}};

// Move forward, back, yaw left, right become zoom in, out, orbit left, right.
const int16_t pan_orbit_flags[][2] = {
	{_move_forward_bit, _zoom_in_bit},
	{_move_backward_bit, _zoom_out_bit},
	{_yaw_left_bit, _orbit_left_bit},
	{_yaw_right_bit, _orbit_right_bit}};

// Equal indexes mean an empty ring, so the ring must not fill up completely; queue_action_locked
// stops before that.
struct queue_data
{
	int16_t read_index, write_index;
	action_data actions[QUEUE_DIAMETER];
};

struct action_queue_globals
{
	// Guards the ring and last_queued_action_time. It is not recursive: the functions ending in
	// _locked expect the caller to hold it and must not call the public ones that take it.
	std::mutex lock;
	queue_data *actions; // allocated once
	int32_t last_queued_action_time;
	int32_t zoom_hold;
	preprocessing_action_flag preprocessing[NUMBER_OF_PREPROCESSING_ACTION_FLAGS];
	// Atomic because the sampling task and add_input_to_queue test it before they take the lock.
	std::atomic<bool> keyboard_queue_task_state;
	timer_task_data *keyboard_queue_task;
	// Edge scrolling is armed once the pointer was inside the view since the last flush.
	bool pointer_can_generate_actions;
};

action_queue_globals queue_globals = {{}, nullptr, 0, 0, {}, {false}, nullptr, false};

int32_t current_local_time(void)
{
	return game ? game->local_time.load() : 0;
}

int32_t pending_locked(void)
{
	const queue_data *queue = queue_globals.actions;
	// The mask corrects a wrapped difference: in a ring of 32 with read at 30 and write at 2, -28
	// becomes 4 pending.
	return queue ? (queue->write_index - queue->read_index) & QUEUE_INDEX_MASK : 0;
}

void queue_action_locked(const action_data *action)
{
	queue_data *queue = queue_globals.actions;
	if (!queue) return;
	// At most 30 pending: write - read at most 29, or at most -3 when the
	// write index has wrapped below the read index.
	const int32_t difference = queue->write_index - queue->read_index;
	// A full ring drops the new action and keeps the older ones. With read at 5 and write at 3 the
	// difference is -2, so nothing is stored.
	if (!(difference >= 0 ? difference <= MAXIMUM_QUEUE_SIZE - 1 : difference <= -3)) return;
	action_data *slot = &queue->actions[queue->write_index];
	*slot = *action;
	const int32_t now = current_local_time();
	// Replaces whatever time the caller filled in, so stamps follow the order of queueing.
	slot->time = now;
	const int32_t delta = now - queue_globals.last_queued_action_time;
	// Either 0 or 1: several actions in one tick count the tick once, a long gap counts as one,
	// and a clock that went back counts as 0.
	slot->time_delta = delta < 0 ? 0 : delta > 1 ? 1 : delta;
	queue_globals.last_queued_action_time = now;
	queue->write_index = int16_t((queue->write_index + 1) & QUEUE_INDEX_MASK);
}

void fill_in_action_locked(action_data *action, bool synchronous)
{
	input_definition *definition = get_input_definition();
	for (control_definition &control : definition->controls)
	{
		bool fires;
		// A synchronous-only control answers to the key press being queued, not to the device
		// state, so the sampling task cannot fire it a second time.
		if (control.action_bit_flags & _synchronous_only_flag)
			fires = synchronous && control.device == _input_device_keyboard && control.code == action->key_code;
		else
			fires = test_control_definition(&control);
		if (!fires) continue;
		// The range call gets the masked number from the control's flags; the control's own
		// action_bit is still set after it.
		if (control.action_bit_flags & _action_bit_is_encoded_series_flag)
			set_action_flag_range(action, control.action_bit, control.action_bit_flags & _action_bit_encoded_series_mask);
		set_action_flag(action, control.action_bit);
	}

	get_mouse_position_vael(&action->pointer.x, &action->pointer.y);

	const mouse_control_data *mouse_controls = get_mouse_controls();
	// The wheel is ignored just while a game runs, so it still works elsewhere. On this path
	// wheel_axis keeps the caller's value.
	if ((mouse_controls->flags & _mouse_control_wheel_does_nothing_flag) && game && game->state == _game_state_running)
	{
		action->wheel_delta = 0;
	}
	else
	{
		get_mouse_wheel_delta_for_axis(_mouse_wheel_axis_y, &action->wheel_delta);
		action->wheel_axis = action->wheel_delta ? _mouse_wheel_axis_y : _mouse_wheel_axis_none;
	}

	// Has to follow the control loop, which may have set these bits.
	if (get_right_click_action(definition, mouse_controls) == RIGHT_CLICK_IGNORED)
	{
		clear_action_flag(action, _right_mouse_down_bit);
		clear_action_flag(action, _right_mouse_click_bit);
		clear_action_flag(action, _double_right_mouse_down_bit);
	}
	action->multitouch_rotation_delta = 0;
	action->multitouch_pan_delta_x = 0;
	action->multitouch_pan_delta_y = 0;
	action->multitouch_zoom_delta = 0;
}

action_data cleared_action(void)
{
	action_data action;
	memset(&action, 0, sizeof(action));
	// -1 stands for no key and no character; the zero left by memset could pass for a real code.
	action.key_code = -1;
	action.ascii_code = -1;
	return action;
}

void remove_keyboard_queue_task(void)
{
	if (!queue_globals.keyboard_queue_task) return;
	remove_timer_task(queue_globals.keyboard_queue_task);
	queue_globals.keyboard_queue_task = nullptr;
}

} // namespace

// Whoever holds this must not call queue_action, dequeue_action, fill_in_action or
// pending_action_count, which lock the same mutex.
std::mutex &input_lock(void)
{
	return queue_globals.lock;
}

int32_t &input_zoom_hold(void)
{
	return queue_globals.zoom_hold;
}

void initialize_action_queue(void)
{
	std::lock_guard<std::mutex> lock(queue_globals.lock);
	if (!queue_globals.actions)
	{
		queue_globals.actions = static_cast<queue_data *>(calloc(1, sizeof(queue_data)));
		// Without a ring the queueing functions do nothing and dequeue_action returns false.
		if (!queue_globals.actions)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for action_queue.",
				int(sizeof(queue_data)));
			return;
		}
	}
	queue_globals.actions->read_index = queue_globals.actions->write_index = 0;
	queue_globals.last_queued_action_time = 0;
	queue_globals.zoom_hold = 0;
	// Puts every persistence back to 0, so a control held across the reset counts as a new press.
	memcpy(queue_globals.preprocessing, initial_preprocessing_action_flags, sizeof(queue_globals.preprocessing));
}

void shell_initialize_actions(void)
{
	// The ring comes first, since initialize_keyboard installs the timer task that writes to it.
	initialize_action_queue();
	initialize_selection();
	initialize_keyboard();
}

void shell_initialize_actions_for_new_map(void) {}
void shell_dispose_actions_from_old_map(void) {}

void queue_action(const action_data *action)
{
	std::lock_guard<std::mutex> lock(queue_globals.lock);
	queue_action_locked(action);
}

// Copies the action out under the lock, so the slot may be overwritten as soon as this returns.
bool dequeue_action(action_data *action)
{
	std::lock_guard<std::mutex> lock(queue_globals.lock);
	queue_data *queue = queue_globals.actions;
	if (!queue || queue->read_index == queue->write_index) return false;
	*action = queue->actions[queue->read_index];
	queue->read_index = int16_t((queue->read_index + 1) & QUEUE_INDEX_MASK);
	return true;
}

// Drains the queue in order and returns the age of the oldest action in ticks: with the clock at
// 100 and stamps of 97 and 98 it returns 3. An empty queue gives 0.
int16_t update_actions(void)
{
	const int32_t now = current_local_time();
	int32_t earliest = now;
	// The indexes are read again for every action (a flush inside
	// process_action ends the drain), and no lock is held while it runs.
	action_data action;
	while (dequeue_action(&action))
	{
		preprocess_action(&action);
		process_action(&action);
		if (action.time < earliest) earliest = action.time;
	}
	return int16_t(now - earliest);
}

void shell_flush_actions(void)
{
	{
		std::lock_guard<std::mutex> lock(queue_globals.lock);
		if (queue_globals.actions) queue_globals.actions->read_index = queue_globals.actions->write_index;
	}
	// Edge scrolling stays off until adjust_action_pointer sees the pointer well inside the view
	// again.
	queue_globals.pointer_can_generate_actions = false;
}

int32_t pending_action_count(void)
{
	std::lock_guard<std::mutex> lock(queue_globals.lock);
	return pending_locked();
}

void fill_in_action(action_data *action, bool synchronous)
{
	std::lock_guard<std::mutex> lock(queue_globals.lock);
	fill_in_action_locked(action, synchronous);
}

// Must run once for each action, in queue order, because the rows carry state from one action to
// the next.
void preprocess_action(action_data *action)
{
	for (preprocessing_action_flag &row : queue_globals.preprocessing)
	{
		if (test_action_flag(action, row.bit))
		{
			switch (row.type)
			{
			case _double_flag:
				// The count has run down since the last press, so 6 to 14 accepts a second press
				// neither too soon nor too late after the release. A button still held is at the
				// maximum and gives no double.
				if (row.persistence >= 6 && row.persistence <= 14) set_action_flag(action, row.alternate_bit);
				break;
			case _latched_flag:
				// At the maximum the bit was already down in the previous action, or has been up
				// for no counted tick, so this is no new press. Key repeats are refused as well.
				if (row.persistence == MAXIMUM_LATCHED_PERSISTENCE || test_action_flag(action, _key_repeat_bit))
					clear_action_flag(action, row.alternate_bit);
				else
					set_action_flag(action, row.alternate_bit);
				break;
			default:
				vhalt();
				break;
			}
			// Set after the switch, which needs the value left by the earlier actions.
			row.persistence = MAXIMUM_LATCHED_PERSISTENCE;
		}
		else if (row.persistence > 0)
		{
			row.persistence = int16_t(row.persistence - action->time_delta);
		}
	}
	if (test_action_flag(action, _orbit_zoom_modifier_bit))
	{
		for (const auto &pair : pan_orbit_flags)
		{
			if (!test_action_flag(action, pair[0])) continue;
			clear_action_flag(action, pair[0]);
			set_action_flag(action, pair[1]);
		}
	}
}

void initialize_keyboard(void)
{
	initialize_input_device();
	// A second call keeps the installed task; after a failed install the pointer is still null and
	// the next call tries again.
	if (queue_globals.keyboard_queue_task) return;
	queue_globals.keyboard_queue_task = install_timer_task(SAMPLES_PER_SECOND, keyboard_queue_task_proc);
	if (queue_globals.keyboard_queue_task) atexit(remove_keyboard_queue_task);
}

void set_keyboard_queue_task_state(bool on)
{
	queue_globals.keyboard_queue_task_state.store(on);
}

bool get_keyboard_queue_task_state(void)
{
	return queue_globals.keyboard_queue_task_state.load();
}

bool keyboard_queue_task_proc(void)
{
	// While sampling is off, no action is queued and the local time does not advance from here.
	if (!queue_globals.keyboard_queue_task_state.load()) return true;
	refresh_device_states();
	action_data action = cleared_action();
	{
		std::lock_guard<std::mutex> lock(queue_globals.lock);
		fill_in_action_locked(&action, false);
		queue_action_locked(&action);
	}
	// Advanced after queueing, so the sample carries the time before the step.
	if (game) advance_local_time();
	return true;
}

void add_input_to_queue(int16_t device, int16_t code, bool repeat, bool shift, bool option, bool command, bool control)
{
	if (!queue_globals.keyboard_queue_task_state.load()) return;
	action_data action = cleared_action();
	action.time = current_local_time();
	if (device == _input_device_keyboard)
	{
		if (repeat && key_does_not_repeat(code)) return;
		action.key_code = code;
		// The second argument is 0 for a plain key, 1 with shift, 2 with option and 3 with both.
		action.ascii_code = key_character(code, int16_t((option ? 2 : 0) + (shift ? 1 : 0)));
	}
	if (repeat) set_action_flag(&action, _key_repeat_bit);
	if (shift) set_action_flag(&action, _shift_down_bit);
	if (option) set_action_flag(&action, _option_down_bit);
	if (command) set_action_flag(&action, _command_down_bit);
	if (control) set_action_flag(&action, _control_down_bit);
	std::lock_guard<std::mutex> lock(queue_globals.lock);
	// Passing true lets the synchronous-only controls match key_code, which stays -1 for other
	// devices.
	fill_in_action_locked(&action, true);
	queue_action_locked(&action);
}

bool get_pointer_can_generate_actions(void)
{
	return queue_globals.pointer_can_generate_actions;
}

void set_pointer_can_generate_actions(bool can)
{
	queue_globals.pointer_can_generate_actions = can;
}
