// console: the line table over its string pool, chat wrapping, the error
// box, the text entry and the drawing.
//
// The text entry keeps its own line (printable characters, Backspace) until
// the dialogs' edit-text engine can be used off-screen; the console draws
// the text itself either way.
#include "console.h"
#include "console_overlays.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "action_dispatch.h"
#include "dialog_services.h"
#include "drawing.h"
#include "errors.h"
#include "fonts.h"
#include "game.h"
#include "players.h"
#include "rasterize_scene.h"
#include "render_services.h"
#include "services_shell.h"
#include "shell_hooks.h"
#include "shell_screen.h"
#include "string_lists.h"
#include "tag_files.h"

namespace
{

constexpr tag CONSOLE_ERRORS_STRING_LIST_TAG = make_tag("ince");

// lines[0] is the newest line, and string_pool holds the texts in the same order, packed end to
// end. A line's size counts its terminating zero, and string_pool_size is the sum of the sizes.
struct console_global_data
{
	// False before the first map and between maps; printing, starting input and drawing do nothing
	// then.
	bool initialized;
	int16_t mode;
	int16_t state;
	// -1 means no error.
	int16_t error;
	int16_t line_count;
	console_line lines[MAXIMUM_NUMBER_OF_CONSOLE_LINES];
	int32_t solid_line_time;
	int32_t string_pool_size;
	char string_pool[MAXIMUM_CONSOLE_STRING_POOL_SIZE];
	char left_prompt[MAXIMUM_PROMPT_LENGTH + 1];
	char right_prompt[MAXIMUM_PROMPT_LENGTH + 1];
	int16_t errors_string_list_index;
	int16_t maximum_line_count;
	int16_t input_state;
	int32_t input_ticks;
	char input_text[CONSOLE_LINE_BUFFER_SIZE];
	int16_t input_maximum_length;
	// Oldest first, the reverse of lines, and kept apart from the pool so that these texts outlast
	// the fading lines.
	cached_line cached_lines[CACHED_CONSOLE_LINE_COUNT];
	int16_t cached_line_count;
};

console_global_data *console_globals = nullptr;
// Kept outside the globals because they are wiped at each map start.
int16_t initial_console_mode = _normal_console;

int32_t local_time_now(void)
{
	return game ? game->local_time.load() : 0;
}

int16_t console_font(void)
{
	return get_interface_font_index(console_globals && console_globals->mode == _dense_console ? 2 : 1);
}

// Changes the limits without trimming lines already there; the next added line in cputs drops as
// many as the new maximum requires.
void apply_mode(int16_t mode)
{
	if (mode == _dense_console)
	{
		console_globals->maximum_line_count = DENSE_MAXIMUM_NUMBER_OF_CONSOLE_LINES;
		console_globals->solid_line_time = DENSE_CONSOLE_SOLID_LINE_TIME;
	}
	else if (mode == _normal_console)
	{
		console_globals->maximum_line_count = NORMAL_MAXIMUM_NUMBER_OF_CONSOLE_LINES;
		console_globals->solid_line_time = CONSOLE_SOLID_LINE_TIME;
	}
	else
	{
		vhalt();
	}
	console_globals->mode = mode;
}

// The pool offset of line `index`'s text.
int32_t line_offset(int16_t index)
{
	int32_t offset = 0;
	for (int16_t i = 0; i < index; ++i) offset += console_globals->lines[i].size;
	return offset;
}

// The oldest line is last in both the table and the pool, so lowering the two counts removes it
// and nothing has to move.
void drop_oldest_line(void)
{
	if (console_globals->line_count <= 0)
	{
		log_message(VAEL_HERE, "assert: %s", "console_globals->line_count>0");
		return;
	}
	--console_globals->line_count;
	console_globals->string_pool_size -= console_globals->lines[console_globals->line_count].size;
}

void delete_lines_from(int16_t index)
{
	while (console_globals->line_count > index) drop_oldest_line();
}

void cache_line(int16_t owner, const char *text)
{
	console_global_data &c = *console_globals;
	// A full cache shifts down by one and loses its oldest entry.
	if (c.cached_line_count == CACHED_CONSOLE_LINE_COUNT)
	{
		memmove(&c.cached_lines[0], &c.cached_lines[1], sizeof(cached_line) * (CACHED_CONSOLE_LINE_COUNT - 1));
		--c.cached_line_count;
	}
	cached_line &entry = c.cached_lines[c.cached_line_count++];
	entry.owner_player_index = owner;
	snprintf(entry.string, sizeof(entry.string), "%.*s", CACHED_CONSOLE_LINE_LENGTH, text);
}

// Draws one line, row 0 at the bottom and higher rows above it. An owner below 0 means no name
// column; a negative font draws the bars without text.
void draw_row(bitmap_data *screen, int16_t bottom, int16_t row, int16_t owner, const char *text, uint16_t fade, int16_t font)
{
	const rectangle2d clip = {0, 0, screen->height, screen->width};
	// Rows above the first reach down over the gap, so the dark bars join up. With a height of 14
	// and a gap of 2, row 1 ends at bottom - 14, just where row 0 starts.
	rectangle2d line = {int16_t(bottom - CONSOLE_LINE_HEIGHT - (CONSOLE_LINE_HEIGHT + CONSOLE_LINE_SEPARATION) * row), 0,
		int16_t(bottom - (CONSOLE_LINE_HEIGHT + CONSOLE_LINE_SEPARATION) * row + (row ? CONSOLE_LINE_SEPARATION : 0)), screen->width};
	if (row == 0) line.bottom = bottom;
	const rgb_color black = {0, 0, 0, 0};
	rgb_color text_color = {0xFFFF, 0xFFFF, 0xFFFF, 0};
	render_get_interface_color(56, &text_color); // the interface's font colour
	fill_rectangle_clipped(screen, &black, &line, &clip, 0xD000, nullptr);
	rectangle2d text_box = line;
	if (owner >= 0)
	{
		rectangle2d name_box = line;
		name_box.right = int16_t(name_box.left + CONSOLE_LINE_OWNER_WIDTH);
		const player_data *player = get_player_data(owner);
		if (player)
		{
			const uint32_t t = fade;
			// The bar's value runs from 0x4000 to just below 0x10000 as t grows, adding three
			// quarters of t: 0x8000 gives 0xA000. The sum therefore fits 16 bits.
			fill_rectangle_clipped(screen, &player->appearance.primary_color, &name_box, &clip, uint16_t(0x4000 + (t >> 2) + (t >> 1)),
				nullptr);
			if (font >= 0)
				draw_string(screen, nullptr, &name_box, &clip, font, 0, &text_color, player->appearance.name,
					_draw_string_right_justified_flag | _draw_string_center_vertical_flag | _draw_string_shadow_flag, fade);
		}
		// The column is left free even when the player is not found, so texts of owned lines stay
		// aligned.
		text_box.left = int16_t(text_box.left + CONSOLE_LINE_OWNER_WIDTH);
	}
	if (font >= 0)
		draw_string(screen, nullptr, &text_box, &clip, font, 0, &text_color, text,
			_draw_string_center_vertical_flag | _draw_string_shadow_flag, 0);
}

} // namespace

// Allocates once and leaves initialized false; a failed allocation leaves the pointer null, which
// the other functions test for.
void shell_initialize_console(void)
{
	if (!console_globals)
	{
		console_globals = static_cast<console_global_data *>(calloc(1, sizeof(console_global_data)));
		if (!console_globals) return;
	}
	register_postrasterization_effect(1, rasterize_console);
}

void shell_initialize_console_for_new_map(void)
{
	if (!console_globals) return;
	// Wipes lines, prompts, input and cached texts, so restore_cached_console_text has to come
	// after this. The fields with other starting values, the mode's limits among them, are set
	// again below.
	memset(console_globals, 0, sizeof(*console_globals));
	console_globals->initialized = true;
	console_globals->state = _console_drawing_incoming_messages;
	console_globals->error = -1;
	apply_mode(initial_console_mode);
	initialize_console_overlays_for_new_map();
	// Looked up only when present: a missing list is no error of the map's.
	console_globals->errors_string_list_index = tag_file_exists(make_tag("stli"), CONSOLE_ERRORS_STRING_LIST_TAG)
		? string_list_tag_to_string_index(CONSOLE_ERRORS_STRING_LIST_TAG)
		: int16_t(-1);
}

void shell_dispose_console_from_old_map(void)
{
	// The contents stay in memory, so the cached texts can still be saved after the map is gone.
	if (console_globals) console_globals->initialized = false;
	dispose_console_overlays_from_old_map();
}

// Puts text in as the newest line, or over the newest line when replace is set and there is one.
// Owned lines also go to the chat back log, and all texts go to the cache.
void cputs(bool replace, int16_t owner_player_index, const char *text, int16_t chat_mode)
{
	if (!console_globals || !console_globals->initialized || !text) return;
	console_global_data &c = *console_globals;
	// A text that would not fit a line is cut, never stored whole.
	const int32_t length = int32_t(strnlen(text, CONSOLE_LINE_BUFFER_SIZE - 1));
	const int32_t size = length + 1;
	log_message(VAEL_HERE, "console: %.*s", int(length), text);

	if (replace && c.line_count > 0)
	{
		// Sizes 6 and 4 with a new text of 9 give a difference of 3: the 4 older bytes move from
		// offset 6 to 9 and the pool grows to 13.
		const int32_t difference = size - c.lines[0].size;
		while (c.string_pool_size + difference > MAXIMUM_CONSOLE_STRING_POOL_SIZE && c.line_count > 1) drop_oldest_line();
		// Counted after the drops, so that just the surviving lines are moved; lines[0].size must
		// still be the old size here.
		const int32_t older = c.string_pool_size - c.lines[0].size;
		memmove(c.string_pool + size, c.string_pool + c.lines[0].size, size_t(older));
		memcpy(c.string_pool, text, size_t(length));
		c.string_pool[length] = 0;
		c.lines[0] = console_line{owner_player_index, local_time_now(), size};
		c.string_pool_size += difference;
	}
	else
	{
		// Makes room in both the pool and the table before anything is shifted, since the moves
		// below do not check bounds.
		while (c.line_count > 0 && (c.string_pool_size + size > MAXIMUM_CONSOLE_STRING_POOL_SIZE || c.line_count >= c.maximum_line_count))
			drop_oldest_line();
		memmove(&c.lines[1], &c.lines[0], sizeof(console_line) * size_t(c.line_count));
		memmove(c.string_pool + size, c.string_pool, size_t(c.string_pool_size));
		memcpy(c.string_pool, text, size_t(length));
		c.string_pool[length] = 0;
		c.lines[0] = console_line{owner_player_index, local_time_now(), size};
		++c.line_count;
		c.string_pool_size += size;
	}
	if (c.string_pool_size < 0 || c.string_pool_size > MAXIMUM_CONSOLE_STRING_POOL_SIZE)
		log_message(VAEL_HERE, "assert: %s",
			"console_globals->string_pool_size>=0 && console_globals->string_pool_size<=MAXIMUM_CONSOLE_STRING_POOL_SIZE");

	// Lines without an owner, such as those from shell_console_line, stay out of the back log.
	if (owner_player_index >= 0)
	{
		const player_data *player = get_player_data(owner_player_index);
		add_chat_to_back_log(chat_mode, player ? player->appearance.name : nullptr, c.string_pool);
	}
	// A replacement adds its own entry too, so the cache keeps the earlier text beside it.
	cache_line(owner_player_index, c.string_pool);
}

void shell_console_line(bool replace, const char *text)
{
	if (!text) return;
	// The text cut to 1022 characters, then a carriage return.
	char line[CONSOLE_LINE_BUFFER_SIZE];
	snprintf(line, sizeof(line), "%.1022s\r", text);
	cputs(replace, -1, line, 0);
}

// Splits a message into pieces that fit the screen and prints each as a line with the same owner.
// Later pieces become newer lines and are drawn lower, so the message reads downward. Without a
// font it is cut by length alone.
void shell_append_chat(int16_t owner_player_index, const char *text, bool private_message)
{
	if (!console_globals || !console_globals->initialized || !text) return;
	rectangle2d screen;
	shell_get_game_screen_bounds(&screen);
	int16_t width = int16_t(screen.right - screen.left);
	if (owner_player_index >= 0) width = int16_t(width - CONSOLE_LINE_OWNER_WIDTH);
	const int16_t font = console_font();
	char buffer[CONSOLE_LINE_BUFFER_SIZE];
	snprintf(buffer, sizeof(buffer), "%.1023s", text); // a peer's text is data, never a format
	const int16_t length = int16_t(strlen(buffer));
	int16_t start = 0;
	while (start < length)
	{
		int16_t end = length;
		if (end - start > MAXIMUM_ADJUSTED_STRING_LENGTH - 1) end = int16_t(start + MAXIMUM_ADJUSTED_STRING_LENGTH - 1);
		if (font >= 0) find_string_wrap_point(font, 0, buffer, width, start, &end);
		// A word wider than the line is broken; every piece takes at least one character.
		if (font >= 0)
		{
			char piece[CONSOLE_LINE_BUFFER_SIZE];
			while (end > start + 1)
			{
				snprintf(piece, sizeof(piece), "%.*s", int(end - start), buffer + start);
				// With no usable width no piece could fit, so the loop stops instead of shrinking
				// to one character.
				if (string_width(font, 0, piece) < width || width <= 0) break;
				--end;
			}
		}
		// Guarantees progress, without which the outer loop could run forever.
		if (end <= start) end = int16_t(start + 1);
		char piece[CONSOLE_LINE_BUFFER_SIZE];
		snprintf(piece, sizeof(piece), "%.*s", int(end - start), buffer + start);
		cputs(false, owner_player_index, piece, private_message ? 1 : 0);
		start = end;
		while (start < length && buffer[start] == ' ') ++start;
	}
}

void shell_set_console_error(int16_t error)
{
	// The first error stays; later ones are ignored until a new map start sets the field back to
	// -1.
	if (console_globals && console_globals->initialized && console_globals->error == -1) console_globals->error = error;
}

int16_t get_console_error(void)
{
	return console_globals && console_globals->initialized ? console_globals->error : int16_t(-1);
}

// Null counts as empty. Text in either prompt makes rasterize_console draw the entry strip and
// raise the lines above it.
void shell_set_console_prompts(const char *left, const char *right)
{
	if (!console_globals) return;
	snprintf(console_globals->left_prompt, sizeof(console_globals->left_prompt), "%.128s", left ? left : "");
	snprintf(console_globals->right_prompt, sizeof(console_globals->right_prompt), "%.128s", right ? right : "");
}

void shell_start_console_input(const char *default_text, int16_t maximum_length)
{
	if (!console_globals || !console_globals->initialized) return;
	console_globals->input_state = _console_input_active;
	console_globals->input_ticks = local_time_now();
	if (maximum_length < 0) maximum_length = 0;
	if (maximum_length > CONSOLE_LINE_BUFFER_SIZE - 1) maximum_length = CONSOLE_LINE_BUFFER_SIZE - 1;
	console_globals->input_maximum_length = maximum_length;
	// The size includes the terminator, so a longer default is cut to maximum_length characters. A
	// maximum of 0 leaves an empty entry that accepts no characters.
	snprintf(console_globals->input_text, size_t(maximum_length) + 1, "%s", default_text ? default_text : "");
}

void shell_stop_console_input(void)
{
	if (console_globals) console_globals->input_state = _console_input_inactive;
}

// Copies the text in the active, done and aborted states alike and does not change the state;
// shell_stop_console_input or a new start does that.
int16_t shell_get_console_input(char *buffer, size_t buffer_size)
{
	if (!console_globals || console_globals->input_state == _console_input_inactive) return 0;
	if (buffer && buffer_size) snprintf(buffer, buffer_size, "%s", console_globals->input_text);
	return console_globals->input_state;
}

int16_t console_input_state(void)
{
	return console_globals ? console_globals->input_state : int16_t(_console_input_inactive);
}

const char *get_console_input_text(void)
{
	return console_globals && console_globals->input_state == _console_input_active ? console_globals->input_text : "";
}

// Returns true when the action is used up. During text entry that covers actions which edit
// nothing, so typing does not reach the game; a mouse button ends the entry and is passed on.
bool shell_console_handled_action(action_data *action)
{
	if (!console_globals) return false;
	console_global_data &c = *console_globals;
	if (c.input_state == _console_input_active)
	{
		if (action->key_code == _key_return || action->key_code == _key_keypad_enter)
		{
			c.input_state = _console_input_done;
			return true;
		}
		if (test_action_flag(action, _left_mouse_down_bit) || test_action_flag(action, _right_mouse_down_bit))
		{
			c.input_state = _console_input_aborted;
			return false; // the click still acts in the game
		}
		const size_t length = strlen(c.input_text);
		bool edited = false;
		if (action->key_code == _key_backspace && length > 0)
		{
			c.input_text[length - 1] = 0;
			edited = true;
		}
		else if (action->ascii_code >= ' ' && action->ascii_code != 127 && int32_t(length) < c.input_maximum_length)
		{
			c.input_text[length] = char(action->ascii_code);
			c.input_text[length + 1] = 0;
			edited = true;
		}
		// Restarts the cursor's cycle, so it is solid right after an edit.
		if (edited) c.input_ticks = local_time_now();
		return true;
	}
	if (action->key_code == _key_forward_delete && test_action_flag(action, _shift_down_bit))
	{
		toggle_fps_display();
		return true;
	}
	return false;
}

void save_cached_console_text(cached_line lines[CACHED_CONSOLE_LINE_COUNT], int16_t *count)
{
	// Without a console neither output is written, so the caller should set count beforehand.
	if (!console_globals) return;
	memcpy(lines, console_globals->cached_lines, sizeof(console_globals->cached_lines));
	*count = console_globals->cached_line_count;
}

void restore_cached_console_text(const cached_line lines[CACHED_CONSOLE_LINE_COUNT], int16_t count)
{
	if (!console_globals) return;
	memcpy(console_globals->cached_lines, lines, sizeof(console_globals->cached_lines));
	console_globals->cached_line_count = int16_t(count < 0 ? 0 : count > CACHED_CONSOLE_LINE_COUNT ? int16_t(CACHED_CONSOLE_LINE_COUNT) : count);
	// The entries come from the caller, and drawing needs each one to end in a zero.
	for (cached_line &line : console_globals->cached_lines) line.string[CACHED_CONSOLE_LINE_LENGTH] = 0;
}

void set_console_mode(int16_t mode)
{
	// Remembered even without a console, and applied at the next map start.
	initial_console_mode = mode;
	if (console_globals) apply_mode(mode);
}

int16_t get_console_line_count(void)
{
	return console_globals ? console_globals->line_count : 0;
}

int32_t get_console_string_pool_size(void)
{
	return console_globals ? console_globals->string_pool_size : 0;
}

// Index 0 is the newest line. The next cputs can shift the table and the pool, so neither this
// pointer nor the one from get_console_line_text should be kept.
const console_line *get_console_line(int16_t index)
{
	if (!console_globals || index < 0 || index >= console_globals->line_count) return nullptr;
	return &console_globals->lines[index];
}

const char *get_console_line_text(int16_t index)
{
	if (!get_console_line(index)) return nullptr;
	return console_globals->string_pool + line_offset(index);
}

void rasterize_console(view_data *view)
{
	if (!console_globals || !console_globals->initialized || !view || !view->screen) return;
	console_global_data &c = *console_globals;
	bitmap_data *screen = view->screen;
	// An empty hole stands for the whole screen.
	const rectangle2d hole = view->hole.right > view->hole.left ? view->hole : rectangle2d{0, 0, screen->height, screen->width};
	const bool prompt = c.left_prompt[0] || c.right_prompt[0];
	// The prompt strip starts 26 pixels above the hole's bottom, so 30 leaves a gap of 4 below the
	// lines.
	const int16_t bottom = int16_t(hole.bottom - (prompt ? 30 : 0));
	const int16_t font = console_font();
	const int32_t now = local_time_now();

	const bool caps_backlog = key_down(_key_caps_lock) && get_input_definition()->caps_lock_action == 4;
	// Chosen anew at each draw, so releasing the key or clearing the switch brings the incoming
	// lines back at once.
	c.state = (get_display_switches()->display_chat || caps_backlog) ? _console_drawing_cached_messages : _console_drawing_incoming_messages;
	if (c.state == _console_drawing_incoming_messages)
	{
		for (int16_t i = 0; i < c.line_count; ++i)
		{
			const int32_t d = c.lines[i].local_time_of_creation + c.solid_line_time;
			// Lines are in order of age, so once one has expired the older ones after it go as
			// well. Expiry happens here while drawing, and not while the cached messages are
			// shown.
			if (now > d + CONSOLE_FADE_LINE_TIME - 1)
			{
				delete_lines_from(i);
				break;
			}
			// Rises from 0 to just under 65536. With a fade time of 60, the last tick gives 59 *
			// 65536 / 60 = 64443, which still fits 16 bits.
			const uint16_t fade = now <= d ? 0 : uint16_t(((now - d) * 65536) / CONSOLE_FADE_LINE_TIME);
			draw_row(screen, bottom, i, c.lines[i].owner_player_index, c.string_pool + line_offset(i), fade, font);
		}
	}
	else
	{
		for (int16_t row = 0; row < c.cached_line_count; ++row)
		{
			// Reads from the end so the newest is at the bottom: with 5 entries, row 0 shows entry
			// 4.
			const cached_line &line = c.cached_lines[c.cached_line_count - 1 - row];
			draw_row(screen, bottom, row, line.owner_player_index, line.string, 0, font);
		}
	}

	const rectangle2d clip = {0, 0, screen->height, screen->width};
	const rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0}, dark = {0, 0, 0, 0};
	if (c.error != -1 && (now & ERROR_FLASH_MASK) != ERROR_FLASH_MATCH)
	{
		const int16_t left = int16_t(hole.left + (hole.right - hole.left - ERROR_POPUP_WIDTH) / 2);
		// A third of the spare height goes above the box and two thirds below it.
		const int16_t top = int16_t(hole.top + (hole.bottom - hole.top - ERROR_POPUP_HEIGHT) / 3);
		const rectangle2d box = {top, left, int16_t(top + ERROR_POPUP_HEIGHT), int16_t(left + ERROR_POPUP_WIDTH)};
		const rgb_color red = {0x8000, 0, 0, 0};
		fill_rectangle_clipped(screen, &red, &box, &clip, 0x8000, nullptr);
		// Without the string list the red box is still drawn, just with no text.
		const char *text = c.errors_string_list_index >= 0 ? get_string_from_list(c.errors_string_list_index, c.error) : nullptr;
		if (font >= 0 && text)
			draw_string(screen, nullptr, &box, &clip, font, 0, &white, text,
				_draw_string_center_horizontal_flag | _draw_string_center_vertical_flag, 0);
	}
	if (c.error == -1) rasterize_console_popup(screen); // the error box has the place while there is one
	if (prompt)
	{
		const rectangle2d box = {int16_t(hole.bottom - 26), int16_t(hole.left + CONSOLE_INPUT_INSET), int16_t(hole.bottom - CONSOLE_INPUT_INSET),
			int16_t(hole.right - CONSOLE_INPUT_INSET)};
		fill_rectangle_clipped(screen, &dark, &box, &clip, 0x8000, nullptr);
		if (font >= 0)
		{
			draw_string(screen, nullptr, &box, &clip, font, 0, &white, c.left_prompt, _draw_string_center_vertical_flag, 0);
			if (c.input_state == _console_input_active)
			{
				rectangle2d text_box = box;
				text_box.left = int16_t(box.left + string_width(font, 0, c.left_prompt) + WIDTH_AFTER_PROMPT);
				char shown[MAXIMUM_CHAT_MESSAGE_LENGTH + 2];
				snprintf(shown, sizeof(shown), "%.192s", c.input_text);
				// Keeps the phase from 0 up even if the clock is behind input_ticks: with a period
				// of 30, -5 becomes 25.
				const int32_t phase = ((now - c.input_ticks) % CURSOR_PERIOD + CURSOR_PERIOD) % CURSOR_PERIOD;
				draw_string(screen, nullptr, &text_box, &clip, font, 0, &white, shown, _draw_string_center_vertical_flag, 0);
				if (phase < CURSOR_VISIBLE_TIME)
				{
					// Solid at first, then fading in step with the phase: halfway through the
					// fade-out the value is 32768. For the rest of the period no cursor is drawn.
					const uint16_t fade = phase < CURSOR_SOLID_TIME ? 0 : uint16_t(((phase - CURSOR_SOLID_TIME) * 65536) / CURSOR_FADEOUT_TIME);
					rectangle2d cursor_box = text_box;
					cursor_box.left = int16_t(text_box.left + string_width(font, 0, shown));
					const char cursor[2] = {char(FONT_CURSOR_CHARACTER_CODE), 0};
					draw_string(screen, nullptr, &cursor_box, &clip, font, 0, &white, cursor, _draw_string_center_vertical_flag, fade);
				}
			}
			draw_string(screen, nullptr, &box, &clip, font, 0, &white, c.right_prompt,
				_draw_string_right_justified_flag | _draw_string_center_vertical_flag, 0);
		}
	}
	// Drawn last, so the menu lies over the lines, the error box and the prompt.
	rasterize_console_menu(screen);
}
