// headless_input: the --input file of vael-headless, the player's own input
// played through the shell's input layer.
//
// One event per line: a game tick, an event and its words, separated by
// blanks; '#' starts a comment, blank lines are skipped; ticks never go
// down from one line to the next.
//
//     <tick> move X Y                  the pointer to (X, Y)
//     <tick> press left|right X Y      a button goes down at (X, Y)
//     <tick> release left|right X Y    a button goes up at (X, Y)
//     <tick> map-press left|right X Y  a press on the overhead map at the
//                                      world point (X, Y) (world units); the
//                                      pointer stays where it is
//     <tick> key K                     a key pressed and let go
//     <tick> down K | up K             a key held from this tick, let go
//
// Screen points are pixels of the rendered frame (--render). A key is one
// character (a letter, a digit or punctuation) or one of return, space,
// escape, tab, backspace, shift, control, alt, up, down, left, right.
//
// Before each frame the events due become window-system events of the
// shell's input layer (queue_input_event_if_necessary: key presses queue
// their actions at once, buttons wait in the mouse ring); then the sampling
// task runs once (an action from the held keys and buttons, local time a
// tick on) and the queue is drained through preprocess_action and
// process_game_action. The selection's orders leave as commands, which the
// driver stamps and --record writes like any other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "world_math.h"

struct headless_input_event
{
	int32_t tick;
	int line;          // in the file, for messages
	int16_t type;      // _shell_event_... of shell_platform.h
	bool overhead_map; // a press on the overhead map at the world point (x, y)
	int16_t button;    // button events: 1 left, 3 right
	int32_t symbol;    // key events
	int32_t x, y;
};

// Reads and checks a whole input file; false with "FILE:LINE: reason".
bool read_headless_input(const char *path, std::vector<headless_input_event> *events, std::string *error);

// A map starts: the action queue empties, no key or button is held, the
// sampling task is on, and the shell's screen is the rendered frame
// (width x height), so screen points of the file are points of the frame.
void start_headless_input(int16_t width, int16_t height);
void give_headless_input_event(const headless_input_event &event);
// One local tick of the shell's input: the sample taken (local time
// advances) and every waiting action processed.
void run_headless_input_frame(void);
// The shell's overhead map click: the world point of a held map press.
bool headless_overhead_map_click_location(world_point2d *location);
