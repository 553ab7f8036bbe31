// shell_platform: the window system as the shell sees it.
//
// vael_shell never calls SDL or Xlib; it reaches the window, the events, the
// clock and the pointer through this table. vael_shell_sdl fills it with
// the real calls (register_sdl_shell_platform); tests fill it with fakes.
// Until one registers, the defaults run headless: no events, the machine's
// millisecond clock, 1 ms sleeps, and a window that opens nowhere.
//
// Key symbols keep the window system's numbering (shell_key_symbols below,
// checked against SDL's in the SDL layer), so that the shell's key map and
// its reverse are the input module's own tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmaps.h"

enum
{
	_shell_event_none = 0,
	_shell_event_key_down,
	_shell_event_key_up,
	_shell_event_mouse_motion,
	_shell_event_button_down,
	_shell_event_button_up,
	_shell_event_quit
};

// Modifier bits of a key event.
enum : uint32_t
{
	_shell_modifier_left_shift = 0x0001,
	_shell_modifier_right_shift = 0x0002,
	_shell_modifier_left_control = 0x0040,
	_shell_modifier_right_control = 0x0080,
	_shell_modifier_left_alt = 0x0100,
	_shell_modifier_right_alt = 0x0200,
	_shell_modifier_shift = _shell_modifier_left_shift | _shell_modifier_right_shift,
	_shell_modifier_control = _shell_modifier_left_control | _shell_modifier_right_control,
	_shell_modifier_alt = _shell_modifier_left_alt | _shell_modifier_right_alt
};

// The key symbols the shell names (the window system's numbers).
enum : int32_t
{
	_symbol_backspace = 8,
	_symbol_tab = 9,
	_symbol_clear = 12,
	_symbol_return = 13,
	_symbol_escape = 27,
	_symbol_space = 32,
	_symbol_quote = 39,
	_symbol_asterisk = 42,
	_symbol_plus = 43,
	_symbol_comma = 44,
	_symbol_minus = 45,
	_symbol_period = 46,
	_symbol_slash = 47,
	_symbol_0 = 48, // 1 to 9 follow
	_symbol_semicolon = 59,
	_symbol_equals = 61,
	_symbol_question = 63,
	_symbol_left_bracket = 91,
	_symbol_backslash = 92,
	_symbol_right_bracket = 93,
	_symbol_backquote = 96,
	_symbol_a = 97, // b to z follow
	_symbol_delete = 127,
	_symbol_keypad_0 = 256, // keypad 1 to 9 follow
	_symbol_keypad_period = 266,
	_symbol_keypad_minus = 269,
	_symbol_keypad_plus = 270,
	_symbol_keypad_enter = 271,
	_symbol_up = 273,
	_symbol_down = 274,
	_symbol_right = 275,
	_symbol_left = 276,
	_symbol_home = 278,
	_symbol_end = 279,
	_symbol_page_up = 280,
	_symbol_page_down = 281,
	_symbol_f1 = 282, // F2 to F15 follow
	_symbol_caps_lock = 301,
	_symbol_right_shift = 303,
	_symbol_left_shift = 304,
	_symbol_right_control = 305,
	_symbol_left_control = 306,
	_symbol_right_alt = 307,
	_symbol_left_alt = 308,
	_symbol_left_super = 311,
	_symbol_right_super = 312,
	_symbol_help = 315,
	NUMBER_OF_KEY_SYMBOLS = 323
};

struct shell_event
{
	int16_t type;       // _shell_event_...
	int32_t symbol;     // key events
	uint32_t modifiers; // key events: _shell_modifier_...
	int16_t x, y;       // motion and button events: window pixels
	int16_t button;     // button events: 1 left, 2 middle, 3 right, 4 and 5 the wheel
};

// create_window's flags.
enum : uint32_t
{
	_window_fullscreen_flag = 0x1,
	_window_opengl_flag = 0x2
};

// What list_modes answers besides a count.
enum : int32_t
{
	_mode_list_none = -1,
	_mode_list_any_size = -2
};

struct shell_platform
{
	// The next pending event; false when none is left.
	bool (*poll_event)(shell_event *event);
	// The millisecond clock of the frame limiter and the readout.
	uint32_t (*milliseconds)(void);
	// Sleeps about one millisecond.
	void (*wait_quantum)(void);
	// Starts the video system (the window opens centred); false with the
	// window system's reason.
	bool (*start_video)(char *error, size_t error_size);
	// The full-screen sizes offered (largest first), at most `maximum`;
	// the count, or _mode_list_none / _mode_list_any_size.
	int32_t (*list_modes)(bool opengl, int16_t *widths, int16_t *heights, int32_t maximum);
	// Opens (or reopens) the one window: the icon (128 x 128 RGBA bytes),
	// the mode, the grab, the caption and the window manager's properties.
	bool (*create_window)(int16_t width, int16_t height, int16_t bit_depth, uint32_t flags, const uint8_t *icon, bool grab);
	// Full screen <-> window; whether it is full screen afterwards.
	bool (*toggle_fullscreen)(void);
	bool (*is_fullscreen)(void);
	// Leaves full screen and stops the video system (at exit).
	void (*stop_video)(void);
	// The window system's last error text.
	const char *(*last_error)(void);
	// The window surface's pixels (32-bit) and their row length, none
	// without a window; unlocking after drawing; showing what was drawn.
	void *(*lock_screen)(int32_t *bytes_per_row);
	void (*unlock_screen)(void);
	void (*present_screen)(void);
	void (*set_key_repeat)(int32_t delay_milliseconds, int32_t interval_milliseconds);
	void (*set_grab)(bool grab);
	void (*iconify_window)(void);
};

// Null slots keep their defaults.
void register_shell_platform(const shell_platform *platform);
const shell_platform *get_shell_platform(void);
