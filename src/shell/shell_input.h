// shell_input: input devices and the action queue.
//
// All input reaches the program as actions (input_actions.h). Two producers
// make them: the 30 Hz sampling task (a timer thread) queues one action a
// tick from the held keys and buttons and advances local time; the window
// system's events on the main thread queue one action per key press (and
// the window's close, which is Escape). Both append to one ring of 32 slots
// holding at most 30; the main loop drains it once a frame through
// preprocess_action (double clicks, single-shot latches, the pan/orbit
// modifier) and process_action.
//
// Threads: one mutex covers the ring, last_queued_action_time, the wheel
// accumulator, zoom_hold and the live wheel control's action bit; it is
// never held while process_action runs (modal dialogs run passes of the
// main loop from there). The mouse-button ring has one writer (the main
// thread's events) and one reader (the sampling task), its two indexes
// release/acquire atomics. Key states and the pointer are single words
// written by the main thread.
#pragma once

#include <cstdint>

#include "input_actions.h"
#include "shell_platform.h"

enum
{
	QUEUE_DIAMETER = 32,
	QUEUE_INDEX_MASK = QUEUE_DIAMETER - 1,
	MAXIMUM_QUEUE_SIZE = 30,
	SAMPLES_PER_SECOND = 30,
	MOUSE_RING_BUFFER_SIZE = 80,
	NUMBER_OF_PREPROCESSING_ACTION_FLAGS = 25,
	MAXIMUM_LATCHED_PERSISTENCE = 15
};

enum
{
	_input_device_none = 0,
	_input_device_keyboard = 1,
	_input_device_mouse = 2
};

// ---------------------------------------------------------------- the action queue

// The procedures below named shell_X fill the slot X of services_shell.h;
// callers use the world's X.
void shell_initialize_actions(void);
void shell_initialize_actions_for_new_map(void);
void shell_dispose_actions_from_old_map(void);
// The ring emptied, the preprocessing state and the wheel's zoom reset
// (start-up; the input tests).
void initialize_action_queue(void);
void queue_action(const action_data *action);
// Takes the oldest waiting action; false when none waits.
bool dequeue_action(action_data *action);
// Drains the ring; the local ticks between the oldest action and now.
int16_t update_actions(void);
void shell_flush_actions(void);
// Edge scrolling's arming (the camera's), cleared by a flush.
bool get_pointer_can_generate_actions(void);
void set_pointer_can_generate_actions(bool can);
// The number of actions waiting (tests and the stress check).
int32_t pending_action_count(void);

// Flags, pointer and wheel of an action from the live input definition and
// the devices; `synchronous` for a key press.
void fill_in_action(action_data *action, bool synchronous);
void preprocess_action(action_data *action);

// ---------------------------------------------------------------- sampling and key presses

void initialize_keyboard(void);
void set_keyboard_queue_task_state(bool on);
bool get_keyboard_queue_task_state(void);
// The task body (30 times a second); always true.
bool keyboard_queue_task_proc(void);
void add_input_to_queue(int16_t device, int16_t code, bool repeat, bool shift, bool option, bool command, bool control);
bool shell_key_down(int16_t code);
void get_mouse_position_vael(int16_t *x, int16_t *y);

// ---------------------------------------------------------------- the device layer

void queue_input_event_if_necessary(const shell_event *event);
void initialize_input_device(void);
void refresh_device_states(void);
void get_mouse_position(int16_t *x, int16_t *y);
void get_mouse_wheel_delta_for_axis(int16_t axis, int32_t *delta);
void set_sdl_grab_mode(bool mode);
bool get_sdl_grab_mode(void);
void toggle_sdl_grab_mode(void);
// Mouse-ring entries dropped because 79 were waiting.
int32_t get_dropped_mouse_button_count(void);
// The key code of a window-system key symbol, -1 for none.
int16_t key_code_of_symbol(int32_t symbol);
// The key's character in a column (0 plain, 1 Shift, 2 option, 3 Shift and option), -1 none.
int16_t key_character(int16_t code, int16_t column);
