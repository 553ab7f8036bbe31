// test_display: a private X display for the tests that open windows.
//
// The first call starts an Xvfb server of its own (24-bit, 1024 x 768, GLX
// through Mesa's software renderer), waits until it accepts clients, points
// DISPLAY at it and leaves it running until the test program exits; later
// calls give the same display. Tests never share a display, so they run in
// parallel and a stray window of one never covers another's.
#pragma once

#include <string>

// ":N" of the private display, or "" (with the reason in *error) when Xvfb
// cannot start. The process's DISPLAY is set to it.
std::string test_display_start(std::string *error = nullptr);

// The pid of the Xvfb server, or -1.
int test_display_server_pid(void);
