// chat_back_log: the ring and its replay.
#include "chat_back_log.h"

#include <cstring>

#include "cseries.h"

// Keeps chat lines in a fixed ring and hands them back through a callback, with one saved text
// field beside them. add_chat_to_back_log writes at the shared index and then advances it;
// add_chat_text_from_back_log reads from just past that index and changes nothing.
chat_back_log ingame_chat_log = {};

void add_chat_to_back_log(int16_t type, const char *name, const rgb_color *color, const char *text)
{
	int32_t &index = ingame_chat_log.index;
	// An index outside 0 to 63 restarts at slot 0 before it serves as a subscript.
	if (index < 0 || index >= CHAT_BACK_LOG_SIZE) index = 0;
	chat_entry_record &entry = ingame_chat_log.chat_list[index];
	strlcpy(entry.name, name ? name : "", sizeof(entry.name));
	strlcpy(entry.text, text ? text : "", sizeof(entry.text)); // 254 characters and the zero
	entry.type = uint8_t(type);
	entry.used = true;
	if (color) entry.player_color = *color;
	entry.player_color.flags = 0;
	index = (index + 1) % CHAT_BACK_LOG_SIZE;
}

void add_chat_text_from_back_log(chat_back_log_line_proc add, void *context)
{
	const int32_t start = ingame_chat_log.index;
	for (int32_t step = 1; step < CHAT_BACK_LOG_SIZE; ++step)
	{
		const chat_entry_record &entry = ingame_chat_log.chat_list[(start + step) % CHAT_BACK_LOG_SIZE];
		// Unfilled slots are skipped: a ring holding three lines calls add three times.
		if (entry.used && add) add(context, &entry);
	}
}

void empty_chat_text_log(void)
{
	memset(&ingame_chat_log, 0, sizeof(ingame_chat_log));
}

void store_text_field_string(const char *text)
{
	strlcpy(ingame_chat_log.text_field, text ? text : "", CHAT_BACK_LOG_TEXT_SIZE);
}

const char *load_text_field_string(void)
{
	return ingame_chat_log.text_field;
}
