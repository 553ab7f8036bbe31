// headless_input: the --input file and its events (headless_input.h).
#include "headless_input.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "action_dispatch.h"
#include "shell_input.h"
#include "shell_platform.h"
#include "shell_screen.h"

namespace
{

// What must outlast a single event: the pointer's last place, which key events and map presses
// reuse, and the map press that headless_overhead_map_click_location reports until a button goes
// up.
struct headless_input_global_data
{
	bool map_press_held;
	world_point2d map_press_location;
	int16_t pointer_x, pointer_y;
};

headless_input_global_data input_globals = {};

struct named_symbol
{
	const char *name;
	int32_t symbol;
};

const named_symbol named_symbols[] = {{"return", _symbol_return}, {"space", _symbol_space}, {"escape", _symbol_escape},
	{"tab", _symbol_tab}, {"backspace", _symbol_backspace}, {"shift", _symbol_left_shift}, {"control", _symbol_left_control},
	{"alt", _symbol_left_alt}, {"up", _symbol_up}, {"down", _symbol_down}, {"left", _symbol_left}, {"right", _symbol_right}};

// Names are tried first, then single characters. Capitals become small letters, so "A" and "a" are
// the same key and shift has to be given as its own event. A character without a key code is
// refused.
bool key_symbol(const std::string &word, int32_t *symbol)
{
	for (const named_symbol &entry : named_symbols)
	{
		if (word != entry.name) continue;
		*symbol = entry.symbol;
		return true;
	}
	if (word.size() != 1) return false;
	// Unsigned, so that a byte above 127 does not become a negative symbol.
	const unsigned char c = static_cast<unsigned char>(word[0]);
	*symbol = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
	return key_code_of_symbol(*symbol) >= 0;
}

bool coordinate(const std::string &word, int32_t minimum, int32_t maximum, int32_t *value)
{
	char *end = nullptr;
	// strtol sets errno on overflow but never clears it, so an old error would otherwise refuse a
	// good number.
	errno = 0;
	const long number = strtol(word.c_str(), &end, 10);
	// *end refuses trailing text such as "12px". The range is tested while the number is still a
	// long, before it is narrowed to 32 bits.
	if (word.empty() || *end || errno || number < minimum || number > maximum) return false;
	*value = int32_t(number);
	return true;
}

// The words after the tick; "" or the reason they make no event.
std::string parse_event(const std::vector<std::string> &words, headless_input_event *event)
{
	// The caller has already refused lines with fewer than two words, so there is always an event
	// name here.
	const std::string &name = words[0];
	if (name == "key" || name == "down" || name == "up")
	{
		if (words.size() != 2) return name + " takes one key";
		if (!key_symbol(words[1], &event->symbol)) return "no key named '" + words[1] + "'";
		event->type = name == "up" ? _shell_event_key_up : _shell_event_key_down;
		// "key" is a down with its up at once (button -1 marks it).
		event->button = name == "key" ? -1 : 0;
		return "";
	}
	const bool move = name == "move";
	if (!move && name != "press" && name != "release" && name != "map-press") return "unknown event '" + name + "'";
	// Index of X among the words: "move 10 20" has it at 1, "press left 10 20" at 2, after the
	// button.
	const size_t first = move ? 1 : 2;
	if (words.size() != first + 2) return move ? "move takes X Y" : name + " takes left or right, X and Y";
	if (!move)
	{
		if (words[1] != "left" && words[1] != "right") return "the button is left or right, not '" + words[1] + "'";
		event->button = words[1] == "left" ? 1 : 3;
	}
	event->overhead_map = name == "map-press";
	// Screen points are 16-bit pixels, world points world units.
	const int32_t limit = event->overhead_map ? 1 << 24 : INT16_MAX;
	if (!coordinate(words[first], -limit, limit, &event->x) || !coordinate(words[first + 1], -limit, limit, &event->y))
		return "bad point " + words[first] + " " + words[first + 1];
	// A map-press is a button down like "press"; only overhead_map tells them apart.
	event->type = move ? _shell_event_mouse_motion : name == "release" ? _shell_event_button_up : _shell_event_button_down;
	return "";
}

} // namespace

// Stops at the first bad line; events then still holds the lines before it, so use the list only
// when this returns true.
bool read_headless_input(const char *path, std::vector<headless_input_event> *events, std::string *error)
{
	std::ifstream file(path);
	if (!file)
	{
		*error = std::string(path) + ": cannot be read: " + strerror(errno);
		return false;
	}
	events->clear();
	std::string text;
	int line = 0;
	int32_t last_tick = 0;
	while (std::getline(file, text))
	{
		// Counted before blank and comment lines are skipped, so messages give the line's real
		// place in the file.
		++line;
		const size_t comment = text.find('#');
		// The cut is made at any '#', so that character cannot be named as a key: "7 key #" is
		// read as "7 key" and refused.
		if (comment != std::string::npos) text.resize(comment);
		std::istringstream stream(text);
		std::vector<std::string> words;
		for (std::string word; stream >> word;) words.push_back(word);
		if (words.empty()) continue;
		const std::string where = std::string(path) + ":" + std::to_string(line) + ": ";
		headless_input_event event = {};
		event.line = line;
		if (words.size() < 2 || !coordinate(words[0], 0, INT32_MAX, &event.tick))
		{
			*error = where + "a line is <tick> <event> <words>";
			return false;
		}
		// Equal ticks are allowed, and such events keep their order in the file.
		if (event.tick < last_tick)
		{
			*error = where + "tick " + words[0] + " comes after tick " + std::to_string(last_tick);
			return false;
		}
		last_tick = event.tick;
		const std::string reason = parse_event(std::vector<std::string>(words.begin() + 1, words.end()), &event);
		if (!reason.empty())
		{
			*error = where + reason;
			return false;
		}
		events->push_back(event);
	}
	return true;
}

void start_headless_input(int16_t width, int16_t height)
{
	input_globals = {};
	// No window set a screen mode: the game's view is the whole frame.
	active_screen.width = active_screen.resolution_width = width;
	active_screen.height = active_screen.resolution_height = height;
	initialize_action_queue();
	initialize_input_device();
	// Nothing stays held from an earlier run of the process.
	for (int16_t code = 0; code < NUMBER_OF_KEYS; ++code)
	{
		if (!shell_key_down(code)) continue;
		for (int32_t symbol = 0; symbol < NUMBER_OF_KEY_SYMBOLS; ++symbol)
		{
			// Key states go by code but events carry a symbol, so the first symbol that maps to
			// the held code is used. One release is enough, hence the break.
			if (key_code_of_symbol(symbol) != code) continue;
			shell_event up = {};
			up.type = _shell_event_key_up;
			up.symbol = symbol;
			queue_input_event_if_necessary(&up);
			break;
		}
	}
	set_keyboard_queue_task_state(true);
}

void give_headless_input_event(const headless_input_event &event)
{
	shell_event shell = {};
	shell.type = event.type;
	shell.symbol = event.symbol;
	// The -1 that marks a "key" event stays in this module; the shell gets 0.
	shell.button = event.button > 0 ? event.button : 0;
	// Only moves and presses or releases on the screen shift the pointer. After "move 100 50", a
	// key event is sent at (100, 50), and so is a map press, whose x and y are world units and not
	// pixels.
	if (event.type == _shell_event_mouse_motion || (!event.overhead_map && event.button > 0))
	{
		input_globals.pointer_x = int16_t(event.x);
		input_globals.pointer_y = int16_t(event.y);
	}
	shell.x = input_globals.pointer_x;
	shell.y = input_globals.pointer_y;
	if (event.overhead_map)
	{
		// The press is also queued below as a button down at the unmoved pointer; the world point
		// is kept here. Either button's release ends it.
		input_globals.map_press_held = true;
		input_globals.map_press_location = {world_distance(event.x), world_distance(event.y)};
	}
	else if (event.type == _shell_event_button_up)
	{
		input_globals.map_press_held = false;
	}
	queue_input_event_if_necessary(&shell);
	// The second half of "key": the same event again as a release, queued right behind its press.
	if (event.button < 0)
	{
		shell.type = _shell_event_key_up;
		queue_input_event_if_necessary(&shell);
	}
}

void run_headless_input_frame(void)
{
	// Sampling comes before the drain, so the actions it queues are handled in this frame and not
	// the next.
	keyboard_queue_task_proc();
	action_data action;
	while (dequeue_action(&action))
	{
		preprocess_action(&action);
		process_game_action(&action);
	}
}

bool headless_overhead_map_click_location(world_point2d *location)
{
	// Asking does not use up the press: the same point is given until a release or a new
	// start_headless_input.
	if (!input_globals.map_press_held) return false;
	*location = input_globals.map_press_location;
	return true;
}
