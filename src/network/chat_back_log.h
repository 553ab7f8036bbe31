// chat_back_log: the last 64 chat lines and the half-typed text, carried
// from the pregame through the running game to the endgame screen and the
// next pregame, so that each opens with the conversation so far.
//
// A ring of 64 entries; `index` is the slot the next line takes. A replay
// starts after `index` and goes round to the slot before it, oldest first:
// the slot at `index` is never replayed, so a full ring gives its newest 63.
// One record for the program (ingame_chat_log).
#pragma once

#include <cstdint>

#include "bitmaps.h"

enum
{
	CHAT_BACK_LOG_SIZE = 64,
	CHAT_BACK_LOG_NAME_SIZE = 32,
	CHAT_BACK_LOG_TEXT_SIZE = 255
};

// Chat line kinds (the chat list's).
enum : uint8_t
{
	_chat_line_broadcast = 0,
	_chat_line_directed = 1,
	_chat_line_information = 2,
	_chat_line_team = 4
};

struct chat_entry_record
{
	char name[CHAT_BACK_LOG_NAME_SIZE]; // at most 31 characters; empty for system lines
	char text[CHAT_BACK_LOG_TEXT_SIZE]; // at most 254 characters
	uint8_t type;
	bool used;
	rgb_color player_color;
};

struct chat_back_log
{
	int32_t index;
	chat_entry_record chat_list[CHAT_BACK_LOG_SIZE];
	char text_field[CHAT_BACK_LOG_TEXT_SIZE];
};

extern chat_back_log ingame_chat_log;

// `name` none for an empty name; `color` none keeps the slot's colour.
void add_chat_to_back_log(int16_t type, const char *name, const rgb_color *color, const char *text);
// Calls `add` for every line to replay, oldest first.
typedef void (*chat_back_log_line_proc)(void *context, const chat_entry_record *line);
void add_chat_text_from_back_log(chat_back_log_line_proc add, void *context);
void empty_chat_text_log(void);
void store_text_field_string(const char *text);
const char *load_text_field_string(void);
