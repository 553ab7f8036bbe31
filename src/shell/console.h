// console: the game's message lines, chat, the first network error of a map
// and the one line of text entry.
//
// Lines are kept newest first in a table of 50 over a 4096-byte pool that
// holds their texts back to back (the sizes, zeros included, add up to the
// pool size); they are drawn over the bottom of the view and fade out after
// their solid time. The last 10 lines are also kept for saved games. Every
// line is logged as "console: %s" as well. The state record lives for the
// run, its contents for a map. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "command_verbs.h" // MAXIMUM_CHAT_MESSAGE_LENGTH, the chat command's text
#include "input_actions.h"
#include "services_shell.h" // the line input's states

enum
{
	MAXIMUM_NUMBER_OF_CONSOLE_LINES = 50,
	MAXIMUM_CONSOLE_STRING_POOL_SIZE = 4096,
	DENSE_MAXIMUM_NUMBER_OF_CONSOLE_LINES = 50,
	NORMAL_MAXIMUM_NUMBER_OF_CONSOLE_LINES = 6,
	CONSOLE_SOLID_LINE_TIME = 90,
	DENSE_CONSOLE_SOLID_LINE_TIME = 180,
	CONSOLE_FADE_LINE_TIME = 15,
	CONSOLE_LINE_HEIGHT = 20,
	CONSOLE_LINE_SEPARATION = 2,
	CONSOLE_LINE_OWNER_WIDTH = 100,
	CONSOLE_INPUT_INSET = 4,
	CONSOLE_INPUT_HEIGHT = 22,
	WIDTH_AFTER_PROMPT = 3,
	CURSOR_PERIOD = 30,
	CURSOR_VISIBLE_TIME = 22,
	CURSOR_SOLID_TIME = 19,
	CURSOR_FADEOUT_TIME = 3,
	ERROR_POPUP_WIDTH = 300,
	ERROR_POPUP_HEIGHT = 22,
	ERROR_FLASH_MASK = 24,
	ERROR_FLASH_MATCH = 8,
	CONSOLE_LINE_BUFFER_SIZE = 1024,
	CACHED_CONSOLE_LINE_COUNT = 10,
	CACHED_CONSOLE_LINE_LENGTH = 255,
	MAXIMUM_PROMPT_LENGTH = 128,
	PRE_17_MAXIMUM_CHAT_MESSAGE_LENGTH = 49,
	MAXIMUM_PLAYER_NAME_COPY = 31
};

enum
{
	_dense_console = 0,
	_normal_console = 1
};

enum
{
	_console_drawing_cached_messages = 0,
	_console_drawing_incoming_messages = 1
};

enum
{
	_console_error_out_of_sync = 0,
	_console_error_disconnected = 1
};

struct console_line
{
	int16_t owner_player_index; // -1 for the system
	int32_t local_time_of_creation;
	int32_t size; // bytes in the pool, the zero included
};

struct cached_line
{
	int16_t owner_player_index;
	char string[CACHED_CONSOLE_LINE_LENGTH + 1];
};

void shell_initialize_console(void);
void shell_initialize_console_for_new_map(void);
void shell_dispose_console_from_old_map(void);
// One line as the world's cprintf formatted it.
void shell_console_line(bool replace, const char *text);
void shell_append_chat(int16_t owner_player_index, const char *text, bool private_message);
void shell_set_console_error(int16_t error);
bool shell_console_handled_action(action_data *action);

void cputs(bool replace, int16_t owner_player_index, const char *text, int16_t chat_mode);
int16_t get_console_error(void);
void shell_set_console_prompts(const char *left, const char *right);
void shell_start_console_input(const char *default_text, int16_t maximum_length);
void shell_stop_console_input(void);
int16_t shell_get_console_input(char *buffer, size_t buffer_size);
int16_t console_input_state(void);
void save_cached_console_text(cached_line lines[CACHED_CONSOLE_LINE_COUNT], int16_t *count);
void restore_cached_console_text(const cached_line lines[CACHED_CONSOLE_LINE_COUNT], int16_t count);
void set_console_mode(int16_t mode);

// What the drawing and the tests read.
int16_t get_console_line_count(void);
int32_t get_console_string_pool_size(void);
const console_line *get_console_line(int16_t index);
const char *get_console_line_text(int16_t index);
struct view_data;
void rasterize_console(view_data *view);
// The text typed so far ("" when no entry is active).
const char *get_console_input_text(void);
