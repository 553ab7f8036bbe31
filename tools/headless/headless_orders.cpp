// headless_orders: reading --orders files and giving their orders.
#include "headless_orders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "command_stream.h"
#include "command_text.h"
#include "command_verbs.h"
#include "game.h"
#include "monsters.h"
#include "players.h"

namespace
{

// Borrowed from the caller of set_headless_recording; nothing here closes it. Null means no
// recording, and record_headless_command then returns at once.
FILE *recording_file = nullptr;
bool recording_failed = false; // a write to recording_file failed

// One entry per command waiting in the outgoing queue, in its order: true
// when the game made it itself (the formation broadcast, the sync checks).
// Those are not recorded: a recording played back makes them again.
std::deque<bool> outgoing_origins;
// The game's recorder of the commands queued as a peer's (none: not recorded).
peer_command_recorder peer_recorder = nullptr;

// Called after a command has entered the incoming queue, so the recorder sees only commands the
// queue accepted.
void record_peer_command(const command_header *command)
{
	if (peer_recorder) peer_recorder(command);
}

// Returns the digit's value, 0 to 15, or -1 for any other character, which lets the caller test
// both digits of a pair before combining them.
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
	// The size is checked before any byte is written, so the loop below cannot run past the end of
	// the command buffer. An odd number of digits would leave the last byte half given.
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
		// The first digit of a pair is the high half: "3f" gives 3 * 16 + 15 = 63.
		command->bytes[index] = uint8_t(high * 16 + low);
	}
	// The header arrives big-endian and must be in machine order before its size, verb and time
	// can be read. The bytes after the header are left as they came.
	byte_swap_command_header(&command->header);
	// The size the header states must equal the number of bytes given, since later copies of the
	// command rely on that size and not on the length of the word.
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

// Both the check when the file is read and the giving go through read_raw_command. With check_only
// set, nothing is queued or recorded.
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
	// Recorded only once the queue has taken the command, so a refused one leaves no line in the
	// recording.
	record_headless_command(&command.header);
	record_peer_command(&command.header);
	return true;
}

// A player's order in text (command_text.h): the first word is the player,
// the rest the verb's arguments. The local player's order is queued outgoing
// for the driver to stamp; another player's is stamped here with the tick
// the driver would give it and queued incoming, as a network peer's.
bool read_order_player(const headless_order &order, int16_t *player, std::string *error)
{
	char *end = nullptr;
	// With no words, strtol is not called and end stays null; the test for empty words comes first
	// in the condition below, so end is not dereferenced then.
	const long value = order.words.empty() ? -1 : strtol(order.words[0].c_str(), &end, 10);
	// A character left over after the number rejects the word, so "1x" is no player. This checks
	// the range only; whether that player is in the game is tested when the order is given.
	if (order.words.empty() || *end || value < 0 || value >= MAXIMUM_PLAYERS_PER_MAP)
	{
		*error = "the first word is the player giving the order (0 to 15)";
		return false;
	}
	*player = int16_t(value);
	return true;
}

// Stamps and queues a command of another player as the network would.
bool queue_as_peer(command_header *command, int16_t player, std::string *error)
{
	// Replaces the player and time the command was built with. The narrowing is harmless because
	// read_order_player has already limited the player to less than MAXIMUM_PLAYERS_PER_MAP.
	command->player_index = int8_t(player);
	// The stamp is the game's current target time, not the tick written on the order's line.
	command->time = game->target_time;
	if (!queue_incoming_command(command))
	{
		*error = "the incoming queue refused the command";
		return false;
	}
	record_headless_command(command);
	record_peer_command(command);
	return true;
}

// Shared by the table's text verbs. It rebuilds the order's text without the player and then
// either checks it, queues it as the local player's, or builds it and hands it to queue_as_peer.
bool give_text_order(const headless_order &order, bool check_only, std::string *error)
{
	int16_t player;
	if (!read_order_player(order, &player, error)) return false;
	// The player is left out and the words are joined by single blanks: "120 move 0 units=1,2
	// to=5120,6144" becomes "move units=1,2 to=5120,6144".
	std::string text = headless_order_verb_get(order.verb)->name;
	for (size_t index = 1; index < order.words.size(); ++index) text += " " + order.words[index];
	char message[256];
	if (check_only)
	{
		if (check_order_text(text.c_str(), message, sizeof(message))) return true;
		*error = message;
		return false;
	}
	// Tested after the check_only return, so reading a file does not depend on how many players
	// the current game has.
	if (player >= get_number_of_players())
	{
		*error = "player " + std::to_string(player) + " is not in the game";
		return false;
	}
	if (player == local_player_index)
	{
		if (queue_order_from_text(text.c_str(), message, sizeof(message)))
		{
			// One entry for the one command just queued, and only on success; an extra or missing
			// entry would shift the origin of the commands queued after it.
			note_outgoing_origin(false);
			return true;
		}
		*error = message;
		return false;
	}
	// The order functions queue outgoing: set aside what waits there, build,
	// take the new command, put the others back in their order.
	std::vector<command_buffer> waiting;
	// Emptying the queue first means that the command dequeued after building is the new one. Each
	// command is copied out because dequeuing gives a pointer, not a buffer of our own.
	for (const command_header *command; (command = dequeue_outgoing_command());)
	{
		waiting.emplace_back();
		memcpy(waiting.back().bytes, command, size_t(command->size));
	}
	const bool built = queue_order_from_text(text.c_str(), message, sizeof(message));
	command_buffer peer;
	const command_header *command = built ? dequeue_outgoing_command() : nullptr;
	if (command) memcpy(peer.bytes, command, size_t(command->size));
	// Done before the result is looked at, so the waiting commands return to the queue even when
	// the text was refused. They keep their order and the new command is not among them, so
	// outgoing_origins still matches and needs no entry here.
	for (command_buffer &buffer : waiting) queue_outgoing_command(&buffer.header);
	if (!built)
	{
		*error = message;
		return false;
	}
	return command && queue_as_peer(&peer.header, player, error);
}

// Builds its command directly, without the text parser or the outgoing queue, and gives it as a
// peer's even when the player named is the local one.
bool give_drop_player(const headless_order &order, bool check_only, std::string *error)
{
	int16_t player;
	if (!read_order_player(order, &player, error)) return false;
	if (order.words.size() != 1)
	{
		*error = "drop_player takes only the player";
		return false;
	}
	if (check_only) return true;
	command_buffer command;
	build_drop_player_command(&command, player);
	return queue_as_peer(&command.header, player, error);
}

// The verbs. One row per verb; see headless_orders.h for adding one.
const headless_order_verb headless_order_verbs[] = {
	{"raw", "<command in hexadecimal>", _queued_at_its_tick, give_raw},
	{"general", "<player> units=L type=stop|scatter|retreat|special|guard|taunt|celebrate", _given_at_game_tick, give_text_order},
	{"move", "<player> units=L [to=x,y]... [formation=F] [facing=A] [run] [loop] [back_and_forth] [preserve_target] [centerpoint]",
		_given_at_game_tick, give_text_order},
	{"target", "<player> units=L targets=L [flags=N]", _given_at_game_tick, give_text_order},
	{"attack_location", "<player> units=L at=x,y,z [flags=N]", _given_at_game_tick, give_text_order},
	{"pick_up", "<player> units=L object=INDEX,IDENTIFIER", _given_at_game_tick, give_text_order},
	{"rename", "<player> units=L name=TEXT", _given_at_game_tick, give_text_order},
	{"rotate", "<player> units=L angle=A center=x,y", _given_at_game_tick, give_text_order},
	{"detach", "<player> units=L owner=PLAYER", _given_at_game_tick, give_text_order},
	{"inventory", "<player> units=L [type=T] [slot=N]", _given_at_game_tick, give_text_order},
	{"inventory_drop", "<player> units=L [type=T] [slot=N]", _given_at_game_tick, give_text_order},
	{"inventory_prev", "<player> units=L [type=T] [slot=N]", _given_at_game_tick, give_text_order},
	{"inventory_next", "<player> units=L [type=T] [slot=N]", _given_at_game_tick, give_text_order},
	{"chat", "<player> [private] text=TEXT", _given_at_game_tick, give_text_order},
	{"unit_adjustment", "<player> counts=L", _given_at_game_tick, give_text_order},
	{"sketch", "<player> [start] [erase] points=x,y/x,y...", _given_at_game_tick, give_text_order},
	{"ally", "<player> team0=T team1=T", _given_at_game_tick, give_text_order},
	{"preset_selection", "<player> preset=N identifiers=L", _given_at_game_tick, give_text_order},
	{"sync_formation", "<player> [FIELD=N]...", _given_at_game_tick, give_text_order},
	{"sync", "<player>", _given_at_game_tick, give_text_order},
	{"drop_player", "<player>", _given_at_game_tick, give_drop_player},
};

// Taken from the table itself, so a new row is counted without a change here.
constexpr int16_t NUMBER_OF_HEADLESS_ORDER_VERBS = int16_t(sizeof(headless_order_verbs) / sizeof(headless_order_verbs[0]));

// Returns the row of an exact, case-sensitive match, or -1. The row number is what
// headless_order::verb holds.
int16_t find_verb(const std::string &name)
{
	for (int16_t verb = 0; verb < NUMBER_OF_HEADLESS_ORDER_VERBS; ++verb)
	{
		if (name == headless_order_verbs[verb].name) return verb;
	}
	return -1;
}

// A word of a bad line as the messages quote it: at most 80 bytes.
std::string quoted(const std::string &text)
{
	enum { MAXIMUM_QUOTED = 80 };
	return text.size() <= MAXIMUM_QUOTED ? text : text.substr(0, MAXIMUM_QUOTED) + "...";
}

// One line of at most `limit` bytes (its newline dropped); false at the
// end of the file. A longer line or a NUL sets `error`.
bool read_bounded_line(FILE *file, size_t limit, std::string *line, std::string *error)
{
	line->clear();
	int c;
	// c is an int so that EOF stays distinct from a byte of value 255.
	while ((c = getc(file)) != EOF && c != '\n')
	{
		// Returns true with the error set, so that the caller's loop body runs once more and can
		// report the line by its number.
		if (c == 0)
		{
			*error = "a NUL byte in the line";
			return true;
		}
		// Tested before the byte is added, so a line of exactly the limit passes and one more byte
		// fails.
		if (line->size() >= limit)
		{
			*error = "the line is longer than " + std::to_string(limit) + " bytes";
			return true;
		}
		line->push_back(char(c));
	}
	// A last line without a newline still counts as a line, while a file ending in a newline
	// yields no extra empty one. A read error also ends up here as EOF; the caller tells them
	// apart with ferror.
	return c != EOF || !line->empty();
}

void append_quoted_string(std::string *text, const std::string &value)
{
	*text += '"';
	for (char c : value)
	{
		// Quotes and backslashes get a backslash in front, which read_quoted_string removes again:
		// a"b is written as "a\"b".
		if (c == '"' || c == '\\') *text += '\\';
		*text += c;
	}
	*text += '"';
}

// A quoted string at `*at` of `text`, `*at` moved past it.
bool read_quoted_string(const std::string &text, size_t *at, std::string *value)
{
	if (*at >= text.size() || text[*at] != '"') return false;
	value->clear();
	for (size_t index = *at + 1; index < text.size(); ++index)
	{
		if (text[index] == '"')
		{
			*at = index + 1;
			return true;
		}
		// Steps over the backslash so that the character after it is taken literally, a quote
		// included. A backslash as the last character leaves the string unclosed and fails.
		if (text[index] == '\\' && ++index >= text.size()) return false;
		value->push_back(text[index]);
	}
	return false;
}

const char RECORD_HEADER_START[] = "#! record ";

// Reads the fields in the fixed order that format_headless_record_header writes them. Both must
// change together, or recordings no longer read back.
bool parse_record_header(const std::string &text, headless_record_header *header)
{
	// The caller has already matched the prefix, so parsing starts behind it; the - 1 leaves out
	// the terminating zero that sizeof counts.
	size_t at = sizeof(RECORD_HEADER_START) - 1;
	// Skips blanks, then needs the exact text, and moves on only when it matches.
	auto key = [&](const char *name) {
		while (at < text.size() && text[at] == ' ') ++at;
		const size_t length = strlen(name);
		if (text.compare(at, length, name) != 0) return false;
		at += length;
		return true;
	};
	// Takes the word up to the next blank and needs all of it to be a number in range. For the
	// seed, 4294967295 passes and 4294967296 does not.
	auto number = [&](int64_t minimum, int64_t maximum, int64_t *value) {
		const size_t start = at;
		while (at < text.size() && text[at] != ' ') ++at;
		const std::string word = text.substr(start, at - start);
		char *end = nullptr;
		errno = 0;
		const long long parsed = strtoll(word.c_str(), &end, 10);
		if (word.empty() || *end || errno || parsed < minimum || parsed > maximum) return false;
		*value = parsed;
		return true;
	};
	int64_t seed = 0, scoring = 0, time_limit = 0;
	if (!key("map=") || !read_quoted_string(text, &at, &header->map)) return false;
	if (!key("seed=") || !number(0, UINT32_MAX, &seed)) return false;
	if (!key("scoring=") || !number(INT16_MIN, INT16_MAX, &scoring)) return false;
	if (!key("time_limit=") || !number(INT32_MIN, INT32_MAX, &time_limit)) return false;
	if (!key("players=")) return false;
	header->players.clear();
	// Stops at the first name not followed by a comma. No name at all is accepted and leaves the
	// list empty.
	for (std::string name; read_quoted_string(text, &at, &name);)
	{
		header->players.push_back(name);
		if (at >= text.size() || text[at] != ',') break;
		++at;
	}
	while (at < text.size() && text[at] == ' ') ++at;
	// Anything but blanks after the last name makes the whole header invalid.
	if (at != text.size()) return false;
	header->seed = uint32_t(seed);
	header->scoring = int32_t(scoring);
	header->time_limit = int32_t(time_limit);
	// Set last, so a header that failed halfway is not marked present by this call, though its map
	// or players may already have been changed.
	header->present = true;
	return true;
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
	// Both ends are checked because find_verb gives -1 for an unknown name.
	return verb >= 0 && verb < NUMBER_OF_HEADLESS_ORDER_VERBS ? &headless_order_verbs[verb] : nullptr;
}

std::string format_headless_record_header(const headless_record_header &header)
{
	std::string text = RECORD_HEADER_START;
	text += "map=";
	append_quoted_string(&text, header.map);
	text += " seed=" + std::to_string(header.seed) + " scoring=" + std::to_string(header.scoring) + " time_limit=" +
		std::to_string(header.time_limit) + " players=";
	for (size_t index = 0; index < header.players.size(); ++index)
	{
		if (index) text += ',';
		append_quoted_string(&text, header.players[index]);
	}
	return text;
}

// Checks every order as it is read, without giving any, and stops at the first bad line. Accepted
// orders are appended to whatever the vector already holds, and those before a bad line stay in it
// when false is returned.
bool read_headless_orders(const char *path, std::vector<headless_order> *orders, headless_record_header *header, std::string *error)
{
	// A directory, a FIFO or a device is no orders file: it would read as
	// empty, block or never end.
	struct stat status;
	if (stat(path, &status) != 0)
	{
		*error = std::string(path) + ": cannot be read: " + strerror(errno);
		return false;
	}
	if (!S_ISREG(status.st_mode))
	{
		*error = std::string(path) + ": not a regular file";
		return false;
	}
	FILE *file = fopen(path, "rb");
	if (!file)
	{
		*error = std::string(path) + ": cannot be read: " + strerror(errno);
		return false;
	}
	// Closes the file on every return below, the error returns included. It is set up after the
	// null check, so fclose gets an open file.
	struct file_closer
	{
		FILE *file;
		~file_closer() { fclose(file); }
	} closer{file};

	std::string text;
	int line_number = 0;
	int32_t last_tick = 0;
	for (std::string line_error; read_bounded_line(file, MAXIMUM_HEADLESS_ORDER_LINE, &text, &line_error);)
	{
		++line_number;
		const std::string where = std::string(path) + ":" + std::to_string(line_number) + ": ";
		if (!line_error.empty())
		{
			*error = where + line_error;
			return false;
		}
		// Only the first line can be a record header; the same text further down is dropped as a
		// comment. This has to come before '#' is cut off, which would erase the header.
		if (line_number == 1 && text.compare(0, sizeof(RECORD_HEADER_START) - 1, RECORD_HEADER_START) == 0)
		{
			if (!parse_record_header(text, header))
			{
				*error = where + "a damaged record header '" + quoted(text) + "'";
				return false;
			}
			continue;
		}
		// The cut is made wherever '#' stands, even inside a word, so no word of an order can
		// contain one.
		const size_t comment = text.find('#');
		if (comment != std::string::npos) text.erase(comment);
		std::istringstream words(text);
		std::string tick_word, verb_word;
		if (!(words >> tick_word)) continue;
		char *end = nullptr;
		errno = 0;
		const long tick = strtol(tick_word.c_str(), &end, 10);
		// errno catches numbers too large for a long, and the comparison with INT32_MAX catches
		// those that fit a long of 64 bits but not the order's tick.
		if (*end || errno || tick < 0 || tick > INT32_MAX)
		{
			*error = where + "'" + quoted(tick_word) + "' is not a tick (0 or more)";
			return false;
		}
		// Equal ticks are allowed, so several orders may share one tick and keep their order in
		// the file.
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
			*error = where + "unknown verb '" + quoted(verb_word) + "' (known: " + known_verbs() + ")";
			return false;
		}
		for (std::string word; words >> word;) order.words.push_back(word);
		std::string reason;
		const headless_order_verb &verb = headless_order_verbs[order.verb];
		// The verb's own procedure does the checking, with check_only true, so the words are
		// judged here by the same code that later gives the order.
		if (!verb.give(order, true, &reason))
		{
			*error = where + quoted(reason) + " (" + verb.name + " " + verb.usage + ")";
			return false;
		}
		last_tick = order.tick;
		orders->push_back(order);
	}
	// A failed read ends the loop just as the end of the file does; without this test a file cut
	// short by an error would pass as complete.
	if (ferror(file))
	{
		*error = std::string(path) + ": cannot be read: " + strerror(errno);
		return false;
	}
	return true;
}

std::string headless_order_unit_warnings(const headless_order &order)
{
	std::string warnings;
	// Starts at 1 because the first word is the player. A raw order has only its one word and so
	// gives no warnings.
	for (size_t index = 1; index < order.words.size(); ++index)
	{
		const std::string &word = order.words[index];
		const size_t equals = word.find('=');
		// The whole name before '=' must match, so "units=3" is looked at and "unit=3" is not.
		if (equals == std::string::npos || (word.compare(0, equals, "units") != 0 && word.compare(0, equals, "targets") != 0)) continue;
		std::istringstream list(word.substr(equals + 1));
		for (std::string item; std::getline(list, item, ',');)
		{
			char *end = nullptr;
			const long unit = strtol(item.c_str(), &end, 10);
			if (item.empty() || *end || unit < INT16_MIN || unit > INT16_MAX) continue; // checked when read
			const monster_data *monster = try_get_monster_data(int16_t(unit));
			// A missing monster is ruled out first, so the action is read only from one that
			// exists. For unit 7 the result is "unit 7 is not in the game" or "unit 7 is dying".
			const char *problem = !monster ? "is not in the game" : monster->action == _monster_action_dying ? "is dying" : nullptr;
			if (!problem) continue;
			if (!warnings.empty()) warnings += "; ";
			warnings += "unit " + item + " " + problem;
		}
	}
	return warnings;
}

// Runs the same procedure as the check did, now with check_only false. It can still fail, for
// instance when the player is not in the game or a queue refuses the command.
bool give_headless_order(const headless_order &order, std::string *error)
{
	const headless_order_verb *verb = headless_order_verb_get(order.verb);
	return verb && verb->give(order, false, error);
}

// Starts from a clean state: the failure flag and the noted origins of an earlier recording are
// dropped along with its file.
void set_headless_recording(FILE *file)
{
	recording_file = file;
	recording_failed = false;
	outgoing_origins.clear();
}

bool headless_recording_failed(void)
{
	return recording_failed;
}

void forget_outgoing_origins(void)
{
	outgoing_origins.clear();
}

void note_outgoing_origin(bool made_by_the_game)
{
	outgoing_origins.push_back(made_by_the_game);
}

void set_peer_command_recorder(peer_command_recorder recorder)
{
	peer_recorder = recorder;
}

void record_taken_command(const command_header *command)
{
	// With no entry noted, the command counts as a player's and is recorded.
	const bool made_by_the_game = !outgoing_origins.empty() && outgoing_origins.front();
	// Removed whether or not the command gets written, and even with no recording set, so that the
	// entries stay in step with the queue.
	if (!outgoing_origins.empty()) outgoing_origins.pop_front();
	if (!made_by_the_game) record_headless_command(command);
}

void record_headless_command(const command_header *command)
{
	// The header must be valid before its size is used as the length of the copy below.
	if (!recording_file || !command || !command_header_is_valid(command)) return;
	command_buffer copy;
	memcpy(copy.bytes, command, size_t(command->size));
	// Swapped in a copy, so the caller's header stays in machine order; the time and size below
	// are still read from the original for that reason.
	byte_swap_command_header(&copy.header);
	std::string line = std::to_string(int(command->time)) + " raw ";
	static const char digits[] = "0123456789abcdef";
	for (int16_t index = 0; index < command->size; ++index)
	{
		// High half first, as read_raw_command expects: byte 63 gives 63 >> 4 = 3 and 63 & 15 =
		// 15, written "3f".
		line += digits[copy.bytes[index] >> 4];
		line += digits[copy.bytes[index] & 15];
	}
	line += '\n';
	// A short write only sets the flag, which stays set until the next set_headless_recording; the
	// command itself is not affected.
	if (fwrite(line.data(), 1, line.size(), recording_file) != line.size()) recording_failed = true;
}
