// input_devices: window-system events into key states, the mouse-button
// ring, the wheel and the pointer; the key map and the key characters.
//
// The key map names the window system's symbol of each key code; its
// reverse (323 entries by symbol) is built on first use. The option columns
// of the character table are the Mac OS Roman characters of the option and
// shift-option layers of the US layout, dead keys giving their accent; the
// chat and the edit fields take them as they are.
#include "shell_input.h"

#include <atomic>
#include <mutex>

#include "errors.h"
#include "game.h"
#include "input_definitions.h"
#include "shell_input_private.h"

namespace
{

// Turns platform events into state that the game's controls are sampled from; the two sides meet
// in the shared devices record. On the event side a symbol is resolved to a key code, its key
// state is set and presses are queued, while mouse buttons pass through a ring and wheel steps add
// up under the input lock. On the sampling side refresh_device_states takes the next button entry,
// and test_control_definition then answers from the key, button and wheel state. Taking the wheel
// delta clears it, so wheel controls have to be tested before that.
const int32_t sdl_keymap[NUMBER_OF_KEYS] = {
	_symbol_escape,
	_symbol_f1, _symbol_f1 + 1, _symbol_f1 + 2, _symbol_f1 + 3, _symbol_f1 + 4, _symbol_f1 + 5, _symbol_f1 + 6,
	_symbol_f1 + 7, _symbol_f1 + 8, _symbol_f1 + 9, _symbol_f1 + 10, _symbol_f1 + 11, _symbol_f1 + 12, _symbol_f1 + 13,
	_symbol_f1 + 14,
	_symbol_backquote,
	_symbol_0 + 1, _symbol_0 + 2, _symbol_0 + 3, _symbol_0 + 4, _symbol_0 + 5, _symbol_0 + 6, _symbol_0 + 7,
	_symbol_0 + 8, _symbol_0 + 9, _symbol_0,
	_symbol_minus, _symbol_plus, _symbol_backspace, _symbol_tab,
	'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p',
	_symbol_left_bracket, _symbol_right_bracket, _symbol_backslash, _symbol_caps_lock,
	'a', 's', 'd', 'f', 'g', 'h', 'j', 'k', 'l',
	_symbol_semicolon, _symbol_quote, _symbol_return, _symbol_left_shift,
	'z', 'x', 'c', 'v', 'b', 'n', 'm',
	_symbol_comma, _symbol_period, _symbol_question,
	_symbol_left_control, _symbol_left_super, _symbol_left_alt, _symbol_space,
	_symbol_up, _symbol_down, _symbol_left, _symbol_right,
	_symbol_help, _symbol_home, _symbol_page_up, _symbol_delete, _symbol_end, _symbol_page_down, _symbol_clear,
	_symbol_equals, _symbol_slash, _symbol_asterisk,
	_symbol_keypad_0, _symbol_keypad_0 + 1, _symbol_keypad_0 + 2, _symbol_keypad_0 + 3, _symbol_keypad_0 + 4,
	_symbol_keypad_0 + 5, _symbol_keypad_0 + 6, _symbol_keypad_0 + 7, _symbol_keypad_0 + 8, _symbol_keypad_0 + 9,
	_symbol_keypad_minus, _symbol_keypad_plus, _symbol_keypad_enter, _symbol_keypad_period};

enum : uint32_t
{
	_key_does_not_repeat_flag = 1
};

struct ascii_equivalent
{
	// The column is 1 for Shift plus 2 for option, so both together read ascii[3]. A -1 means the
	// key gives no character in that column.
	int16_t ascii[4]; // plain, Shift, option, Shift and option
	uint32_t flags;
};

constexpr ascii_equivalent none = {{-1, -1, -1, -1}, 0};
// Differs from none by the flag alone, which key_does_not_repeat reads.
constexpr ascii_equivalent once = {{-1, -1, -1, -1}, _key_does_not_repeat_flag};
constexpr ascii_equivalent same(int16_t c) { return {{c, c, c, c}, 0}; }
constexpr ascii_equivalent keys(int16_t plain, int16_t shift, int16_t option, int16_t shift_option)
{
	return {{plain, shift, option, shift_option}, 0};
}

// Entry i describes the key at sdl_keymap[i], so the two tables must change together. With too few
// entries the tail would be filled with zeros, and those keys would give character 0 instead of
// -1.
const ascii_equivalent ascii_equivalents[NUMBER_OF_KEYS] = {
	once, // escape
	none, none, none, none, none, none, none, none, none, none, none, none, none, none, none, // F1-F15
	keys('`', '~', 0x60, 0x60),
	keys('1', '!', 0xC1, 0xDA), keys('2', '@', 0xAA, 0xDB), keys('3', '#', 0xA3, 0xDC), keys('4', '$', 0xA2, 0xDD),
	keys('5', '%', 0xB0, 0xDE), keys('6', '^', 0xA4, 0xDF), keys('7', '&', 0xA6, 0xE0), keys('8', '*', 0xA5, 0xA1),
	keys('9', '(', 0xBB, 0xE1), keys('0', ')', 0xBC, 0xE2),
	keys('-', '_', 0xD0, 0xD1), keys('=', '+', 0xAD, 0xB1),
	none, none, // backspace, tab
	keys('q', 'Q', 0xCF, 0xCE), keys('w', 'W', 0xB7, 0xE3), keys('e', 'E', 0xAB, 0xAB), keys('r', 'R', 0xA8, 0xE4),
	keys('t', 'T', 0xA0, 0xFF), keys('y', 'Y', 0xB4, 0xE7), keys('u', 'U', 0xAC, 0xAC), keys('i', 'I', 0xF6, 0xF6),
	keys('o', 'O', 0xBF, 0xAF), keys('p', 'P', 0xB9, 0xB8),
	keys('[', '{', 0xD2, 0xD3), keys(']', '}', 0xD4, 0xD5), keys('\\', '|', 0xC7, 0xC8),
	once, // caps lock
	keys('a', 'A', 0x8C, 0x81), keys('s', 'S', 0xA7, 0xEA), keys('d', 'D', 0xB6, 0xEB), keys('f', 'F', 0xC4, 0xEC),
	keys('g', 'G', 0xA9, 0xFD), keys('h', 'H', 0xFA, 0xEE), keys('j', 'J', 0xC6, 0xEF), keys('k', 'K', 0xFB, 0xF0),
	keys('l', 'L', 0xC2, 0xF1),
	keys(';', ':', 0xC9, 0xF2), keys('\'', '"', 0xBE, 0xAE),
	once, once, // return, shift
	keys('z', 'Z', 0xBD, 0xFC), keys('x', 'X', 0xC5, 0xFE), keys('c', 'C', 0x8D, 0x82), keys('v', 'V', 0xC3, 0xD7),
	keys('b', 'B', 0xBA, 0xF5), keys('n', 'N', 0xF7, 0xF7), keys('m', 'M', 0xB5, 0xE5),
	keys(',', '<', 0xB2, 0xF8), keys('.', '>', 0xB3, 0xF9), keys('/', '?', 0xD6, 0xC0),
	once, once, once, // control, option (Super), command (Alt)
	same(' '),
	none, none, none, none, // arrows
	none, none, none, none, none, none, none, // help, home, page up, delete, end, page down, clear
	same('='), same('/'), same('*'),
	same('0'), same('1'), same('2'), same('3'), same('4'), same('5'), same('6'), same('7'), same('8'), same('9'),
	same('-'), same('+'),
	none, // keypad enter
	same('.')};

// The atomics can be read without a lock; mouse_wheel_value is a plain integer and needs the input
// lock for reading and writing. As a static object the record starts zeroed, which leaves
// reverse_keymap_built false until the first lookup.
struct device_globals
{
	std::atomic<int32_t> keyboard_state[NUMBER_OF_KEYS];
	int16_t reverse_keymap[NUMBER_OF_KEY_SYMBOLS];
	bool reverse_keymap_built;
	// The mouse-button ring: the main thread writes at the end, the sampling
	// task reads at the start.
	int32_t mouse_ring[MOUSE_RING_BUFFER_SIZE];
	// Equal values mean an empty ring, so one slot stays free to tell full from empty.
	std::atomic<int32_t> mouse_ring_start, mouse_ring_end;
	std::atomic<int32_t> dropped_mouse_buttons;
	std::atomic<int32_t> locked_mouse_state; // 1 left, 2 middle, 3 right, -1 all released
	int32_t mouse_wheel_value; // under the input lock
	// Stored one after the other, so a reader on another thread can see a new x with the old y.
	std::atomic<int16_t> mouse_location_x, mouse_location_y;
	bool grab_mode;
};

device_globals devices;

void build_reverse_keymap(void)
{
	for (int16_t &entry : devices.reverse_keymap) entry = -1;
	// The symbol is used as an index unchecked, so sdl_keymap may hold nothing at or above
	// NUMBER_OF_KEY_SYMBOLS. If two codes named one symbol, the higher code would win.
	for (int16_t code = 0; code < NUMBER_OF_KEYS; ++code) devices.reverse_keymap[sdl_keymap[code]] = code;
	devices.reverse_keymap_built = true;
}

// Does no range check: the code must already be valid. Relaxed order is enough because a key state
// publishes no other data.
void set_key_state(int16_t code, int32_t state)
{
	devices.keyboard_state[code].store(state, std::memory_order_relaxed);
}

// The writing half of the ring, and apart from initialization the one place that moves
// mouse_ring_end. The entry is the number of the pressed button, or -1 for a release.
void push_mouse_button(int32_t entry)
{
	const int32_t end = devices.mouse_ring_end.load(std::memory_order_relaxed);
	const int32_t next = (end + 1) % MOUSE_RING_BUFFER_SIZE;
	// Full when the next end would meet the start: with start 0 and end 79, next wraps to 0 and
	// the entry is dropped. The acquire pairs with the release in refresh_device_states, so the
	// reader has finished with a slot before it is written again.
	if (next == devices.mouse_ring_start.load(std::memory_order_acquire))
	{
		devices.dropped_mouse_buttons.fetch_add(1, std::memory_order_relaxed);
		return; // 79 unconsumed: the ring keeps what it has
	}
	devices.mouse_ring[end] = entry;
	// Must follow the write of the entry: the release store makes the entry visible to a reader
	// that sees the new end.
	devices.mouse_ring_end.store(next, std::memory_order_release);
}

} // namespace

// Gives -1 both for a symbol out of range and for one that no key in the map carries.
int16_t key_code_of_symbol(int32_t symbol)
{
	if (symbol < 0 || symbol >= NUMBER_OF_KEY_SYMBOLS) return -1;
	if (!devices.reverse_keymap_built) build_reverse_keymap();
	return devices.reverse_keymap[symbol];
}

// A bad code, a bad column and a key without a character all give -1. For the A key, column 0
// gives 'a' and column 1 gives 'A'.
int16_t key_character(int16_t code, int16_t column)
{
	if (code < 0 || code >= NUMBER_OF_KEYS || column < 0 || column > 3) return -1;
	return ascii_equivalents[code].ascii[column];
}

bool key_does_not_repeat(int16_t code)
{
	return code >= 0 && code < NUMBER_OF_KEYS && (ascii_equivalents[code].flags & _key_does_not_repeat_flag);
}

bool shell_key_down(int16_t code)
{
	if (code < 0 || code >= NUMBER_OF_KEYS) return false;
	return devices.keyboard_state[code].load(std::memory_order_relaxed) != 0;
}

// Takes the input lock itself for the wheel, so the calling thread must not hold it: a std::mutex
// is not recursive.
void queue_input_event_if_necessary(const shell_event *event)
{
	switch (event->type)
	{
	case _shell_event_key_down:
	case _shell_event_key_up:
	{
		int32_t symbol = event->symbol;
		switch (symbol)
		{
		// The key map lists the left-hand modifiers alone; unfolded, the right-hand ones would
		// find no key code. Both sides therefore share one key state.
		case _symbol_right_shift: symbol = _symbol_left_shift; break;
		case _symbol_right_control: symbol = _symbol_left_control; break;
		case _symbol_right_alt: symbol = _symbol_left_alt; break;
		case _symbol_right_super: symbol = _symbol_left_super; break;
		default: break;
		}
		if (event->modifiers & _shell_modifier_shift)
		{
			// The plain symbols lead to the entries made with same('=') and same('/'), which
			// ignore Shift. With Shift down the press moves to the entries whose Shift column
			// holds '+' and '?'.
			if (symbol == _symbol_equals) symbol = _symbol_plus;
			else if (symbol == _symbol_slash) symbol = _symbol_question;
		}
		const int16_t code = key_code_of_symbol(symbol);
		if (code < 0) return;
		if (event->type == _shell_event_key_up)
		{
			// Shift may go up before the key: its shifted code goes up too.
			if (symbol == _symbol_equals) set_key_state(_key_plus, 0);
			if (symbol == _symbol_slash) set_key_state(_key_question, 0);
			set_key_state(code, 0);
			return;
		}
		// Read before the state is set below; afterwards even a first press would look like a
		// repeat.
		const bool repeat = shell_key_down(code);
		// Option is taken from the tracked key state, while the other modifiers come from the
		// event.
		const bool option = shell_key_down(_key_option);
		set_key_state(code, 1);
		add_input_to_queue(_input_device_keyboard, code, repeat, event->modifiers & _shell_modifier_shift, option,
			event->modifiers & _shell_modifier_alt, event->modifiers & _shell_modifier_control);
		return;
	}
	case _shell_event_mouse_motion:
		devices.mouse_location_x.store(event->x, std::memory_order_relaxed);
		devices.mouse_location_y.store(event->y, std::memory_order_relaxed);
		return;
	case _shell_event_button_down:
	case _shell_event_button_up:
		if (event->button == 4 || event->button == 5)
		{
			// The wheel acts on release only and leaves the pointer alone.
			if (event->type == _shell_event_button_up)
			{
				std::lock_guard<std::mutex> lock(input_lock());
				devices.mouse_wheel_value += event->button == 4 ? 15 : -15;
			}
			return;
		}
		push_mouse_button(event->type == _shell_event_button_down ? event->button : -1);
		devices.mouse_location_x.store(event->x, std::memory_order_relaxed);
		devices.mouse_location_y.store(event->y, std::memory_order_relaxed);
		return;
	case _shell_event_quit:
		// Queued as an Escape press without touching the key state, so shell_key_down(_key_escape)
		// does not change.
		add_input_to_queue(_input_device_keyboard, _key_escape, false, false, false, false, false);
		return;
	default:
		return;
	}
}

void initialize_input_device(void)
{
	get_shell_platform()->set_key_repeat(500, 30);
	// The two ends are reset by separate stores, so neither side may be using the ring here. Key
	// states, the dropped count and the grab flag keep their values.
	devices.mouse_ring_start.store(0);
	devices.mouse_ring_end.store(0);
	devices.locked_mouse_state.store(0);
	std::lock_guard<std::mutex> lock(input_lock());
	devices.mouse_wheel_value = 0;
}

// Takes one entry a call, not the whole backlog. A press and a release that arrive between two
// calls are still sampled as down after the first and as released after the second.
void refresh_device_states(void)
{
	const int32_t start = devices.mouse_ring_start.load(std::memory_order_relaxed);
	if (start == devices.mouse_ring_end.load(std::memory_order_acquire)) return;
	devices.locked_mouse_state.store(devices.mouse_ring[start], std::memory_order_relaxed);
	devices.mouse_ring_start.store((start + 1) % MOUSE_RING_BUFFER_SIZE, std::memory_order_release);
}

// Under the input lock: the wheel control rewrites its action bit.
bool test_control_definition(control_definition *control)
{
	switch (control->device)
	{
	case _input_device_keyboard:
		return shell_key_down(control->code);
	case _input_device_mouse:
		switch (control->code)
		{
		case _mouse_button_left: return devices.locked_mouse_state.load(std::memory_order_relaxed) == 1;
		case _mouse_button_right: return devices.locked_mouse_state.load(std::memory_order_relaxed) == 3;
		case _mouse_button_middle: return devices.locked_mouse_state.load(std::memory_order_relaxed) == 2;
		case _mouse_axis_wheel:
		{
			const uint32_t flags = get_mouse_controls()->flags;
			int32_t &zoom_hold = input_zoom_hold();
			// Zooming is tested first and returns on every path, so the wheel-moves flag has no
			// effect while this one is set.
			if (flags & _mouse_control_wheel_zooms_flag)
			{
				if (devices.mouse_wheel_value < 0)
				{
					// Keeps the zoom going once the wheel value is cleared: the hold counts 9, 8,
					// ... 1 over nine more true results, then 0 gives false. Its sign keeps the
					// direction, positive for out and negative for in.
					zoom_hold = 9;
					control->action_bit = _zoom_out_bit;
					return true;
				}
				if (devices.mouse_wheel_value > 0)
				{
					zoom_hold = -9;
					control->action_bit = _zoom_in_bit;
					return true;
				}
				if (zoom_hold == 0) return false;
				control->action_bit = zoom_hold > 0 ? _zoom_out_bit : _zoom_in_bit;
				zoom_hold += zoom_hold > 0 ? -1 : 1;
				return true;
			}
			if (flags & _mouse_control_wheel_moves_flag)
			{
				// Moving has no hold: it ends as soon as the wheel value is cleared.
				if (devices.mouse_wheel_value > 0)
				{
					control->action_bit = _move_forward_bit;
					return true;
				}
				if (devices.mouse_wheel_value < 0)
				{
					control->action_bit = _move_backward_bit;
					return true;
				}
			}
			return false;
		}
		default:
			return false;
		}
	default:
		return false;
	}
}

void get_mouse_position(int16_t *x, int16_t *y)
{
	*x = devices.mouse_location_x.load(std::memory_order_relaxed);
	*y = devices.mouse_location_y.load(std::memory_order_relaxed);
}

void get_mouse_position_vael(int16_t *x, int16_t *y)
{
	get_mouse_position(x, y);
}

// Under the input lock.
void get_mouse_wheel_delta_for_axis(int16_t axis, int32_t *delta)
{
	if (axis != _mouse_wheel_axis_y)
	{
		*delta = 0;
		return;
	}
	*delta = devices.mouse_wheel_value / -3;
	// One step of button 4 adds 15, which reads as 15 / -3 = -5. Clearing makes the next delta
	// start from zero and also ends the direct wheel tests in test_control_definition.
	devices.mouse_wheel_value = 0;
}

void set_sdl_grab_mode(bool mode)
{
	// Applies the mode without recording it; get_sdl_grab_mode reports the flag that
	// toggle_sdl_grab_mode keeps.
	get_shell_platform()->set_grab(mode);
}

bool get_sdl_grab_mode(void)
{
	return devices.grab_mode;
}

void toggle_sdl_grab_mode(void)
{
	devices.grab_mode = !devices.grab_mode;
	set_sdl_grab_mode(devices.grab_mode);
}

int32_t get_dropped_mouse_button_count(void)
{
	return devices.dropped_mouse_buttons.load();
}
