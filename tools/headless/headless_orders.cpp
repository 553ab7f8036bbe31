// headless_orders: reading --orders files and giving their orders.
#include "headless_orders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "command_stream.h"

namespace
{

FILE *recording_file = nullptr;

int hex_digit(char c)
{
	if (c >= '0' && c <= '9') return c - '0';
	if (c >= 'a' && c <= 'f') return c - 'a' + 10;
	if (c >= 'A' && c <= 'F') return c - 'A' + 10;
	return -1;
}

// A recorded command: the whole command in hexadecimal, big-endian.
bool read_raw_command(const headless_order &order, command_buffer *command, std::string *error)
{
	if (order.words.size() != 1)
	{
		*error = "raw takes one word, the command in hexadecimal";
		return false;
	}
	const std::string &hex = order.words[0];
	if (hex.size() % 2 != 0 || hex.size() / 2 < COMMAND_HEADER_SIZE || hex.size() / 2 > MAXIMUM_COMMAND_SIZE)
	{
		*error = "a raw command has 8 to 4096 bytes, two hexadecimal digits each";
		return false;
	}
	const size_t size = hex.size() / 2;
	for (size_t index = 0; index < size; ++index)
	{
		const int high = hex_digit(hex[2 * index]), low = hex_digit(hex[2 * index + 1]);
		if (high < 0 || low < 0)
		{
			*error = "not a hexadecimal digit in the raw command";
			return false;
		}
		command->bytes[index] = uint8_t(high * 16 + low);
	}
	byte_swap_command_header(&command->header);
	if (!command_header_is_valid(&command->header) || size_t(command->header.size) != size)
	{
		*error = "the raw command's header does not describe it (size, verb or time)";
		return false;
	}
	if (command->header.time != order.tick)
	{
		*error = "the raw command's time is not the line's tick";
		return false;
	}
	return true;
}

bool give_raw(const headless_order &order, bool check_only, std::string *error)
{
	command_buffer command;
	if (!read_raw_command(order, &command, error)) return false;
	if (check_only) return true;
	if (!queue_incoming_command(&command.header))
	{
		*error = "the incoming queue refused the command";
		return false;
	}
	record_headless_command(&command.header);
	return true;
}

// The verbs. One row per verb; see headless_orders.h for adding one.
const headless_order_verb headless_order_verbs[] = {
	{"raw", "<command in hexadecimal>", _queued_at_its_tick, give_raw},
};

constexpr int16_t NUMBER_OF_HEADLESS_ORDER_VERBS = int16_t(sizeof(headless_order_verbs) / sizeof(headless_order_verbs[0]));

int16_t find_verb(const std::string &name)
{
	for (int16_t verb = 0; verb < NUMBER_OF_HEADLESS_ORDER_VERBS; ++verb)
	{
		if (name == headless_order_verbs[verb].name) return verb;
	}
	return -1;
}

std::string known_verbs(void)
{
	std::string names;
	for (const headless_order_verb &verb : headless_order_verbs) names += std::string(names.empty() ? "" : ", ") + verb.name;
	return names;
}

} // namespace

const headless_order_verb *headless_order_verb_get(int16_t verb)
{
	return verb >= 0 && verb < NUMBER_OF_HEADLESS_ORDER_VERBS ? &headless_order_verbs[verb] : nullptr;
}

bool read_headless_orders(const char *path, std::vector<headless_order> *orders, std::string *error)
{
	std::ifstream file(path);
	if (!file)
	{
		*error = std::string(path) + ": cannot be read: " + strerror(errno);
		return false;
	}
	std::string text;
	int line_number = 0;
	int32_t last_tick = 0;
	while (std::getline(file, text))
	{
		++line_number;
		const size_t comment = text.find('#');
		if (comment != std::string::npos) text.erase(comment);
		std::istringstream words(text);
		std::string tick_word, verb_word;
		if (!(words >> tick_word)) continue;
		const std::string where = std::string(path) + ":" + std::to_string(line_number) + ": ";
		char *end = nullptr;
		errno = 0;
		const long tick = strtol(tick_word.c_str(), &end, 10);
		if (*end || errno || tick < 0 || tick > INT32_MAX)
		{
			*error = where + "'" + tick_word + "' is not a tick (0 or more)";
			return false;
		}
		if (tick < last_tick)
		{
			*error = where + "tick " + tick_word + " comes before the previous line's " + std::to_string(last_tick);
			return false;
		}
		if (!(words >> verb_word))
		{
			*error = where + "an order needs a verb after its tick";
			return false;
		}
		headless_order order;
		order.tick = int32_t(tick);
		order.line = line_number;
		order.verb = find_verb(verb_word);
		if (order.verb < 0)
		{
			*error = where + "unknown verb '" + verb_word + "' (known: " + known_verbs() + ")";
			return false;
		}
		for (std::string word; words >> word;) order.words.push_back(word);
		std::string reason;
		const headless_order_verb &verb = headless_order_verbs[order.verb];
		if (!verb.give(order, true, &reason))
		{
			*error = where + reason + " (" + verb.name + " " + verb.usage + ")";
			return false;
		}
		last_tick = order.tick;
		orders->push_back(order);
	}
	return true;
}

bool give_headless_order(const headless_order &order, std::string *error)
{
	const headless_order_verb *verb = headless_order_verb_get(order.verb);
	return verb && verb->give(order, false, error);
}

void set_headless_recording(FILE *file)
{
	recording_file = file;
}

void record_headless_command(const command_header *command)
{
	if (!recording_file || !command || !command_header_is_valid(command)) return;
	command_buffer copy;
	memcpy(copy.bytes, command, size_t(command->size));
	byte_swap_command_header(&copy.header);
	fprintf(recording_file, "%d raw ", int(command->time));
	for (int16_t index = 0; index < command->size; ++index) fprintf(recording_file, "%02x", copy.bytes[index]);
	fputc('\n', recording_file);
}
