// headless_orders: the --orders file of vael-headless and its verb table.
//
// One order per line: a game tick, a verb and the verb's words, separated by
// blanks; '#' starts a comment, blank lines are skipped; ticks never go
// down from one line to the next.
//
//     <tick> <verb> <words...>
//
// A verb's row says when its order is given and how its words become a
// command:
//   - _given_at_game_tick: before the frame whose first tick is <tick>, the
//     order goes through the game's order functions as the local player's
//     (they queue it outgoing); the tick driver stamps it with its target
//     tick, so it executes the reserve (5 ticks) later.
//   - _queued_at_its_tick: a command already stamped (a recorded one); it
//     enters the incoming queue before the frame that would stamp commands
//     with <tick>, as a film or a network host gives it.
//
// "raw" is the verb of recorded commands: its word is the whole command in
// hexadecimal, as it travels (big-endian, header included); the header's
// time must equal <tick>. --record writes every command the driver takes
// in this way, but those the game makes itself (the formation broadcast of
// the first tick, the sync checks), so a recording fed back as --orders
// gives the same game.
//
// The other verbs are orders in text (command_text.h); their first word is
// the player who gives them, the rest the verb's arguments:
//     120 move 0 units=1,2 to=5120,6144
// The local player's orders go through the order functions and the driver;
// another player's are built the same way, stamped with the tick the driver
// would give them, and queued incoming as a network peer's.
//
// ADDING A VERB: one row in headless_order_verbs (headless_orders.cpp), with
// a procedure that reads the words (check_only: report a bad word without
// giving anything) and calls the verb's order function.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct headless_order
{
	int32_t tick;
	int line;                       // in the file, for messages
	int16_t verb;                   // row of headless_order_verbs
	std::vector<std::string> words; // after the verb
};

enum : int16_t
{
	_given_at_game_tick = 0,
	_queued_at_its_tick
};

// true when the words make an order (and, unless check_only, it was given);
// false with the reason in `error`.
typedef bool (*headless_order_proc)(const headless_order &order, bool check_only, std::string *error);

struct headless_order_verb
{
	const char *name;
	const char *usage; // the words, for messages
	int16_t timing;
	headless_order_proc give;
};

const headless_order_verb *headless_order_verb_get(int16_t verb);

// The game a --record file was made of, from its first line:
//     #! record map="demo skirmish" seed=3735928559 scoring=0 time_limit=0 players="Player 1","Player 2"
// ('#' makes it a comment to older readers). Strings are quoted, with \"
// and \\ inside.
struct headless_record_header
{
	bool present = false;
	std::string map;
	uint32_t seed = 0;
	int32_t scoring = 0;
	int32_t time_limit = 0;
	std::vector<std::string> players;
};
std::string format_headless_record_header(const headless_record_header &header);

// The longest line an orders file may have (a raw command of 4096 bytes is
// 8192 digits).
enum { MAXIMUM_HEADLESS_ORDER_LINE = 16384 };

// Reads and checks a whole orders file (a regular file; lines of at most
// MAXIMUM_HEADLESS_ORDER_LINE bytes, no NUL; at most 80 bytes of a bad line
// are quoted); false with "FILE:LINE: reason". A record header is returned
// in `header`.
bool read_headless_orders(const char *path, std::vector<headless_order> *orders, headless_record_header *header, std::string *error);
// Whether the recording's writes all went through (since set_headless_recording).
bool headless_recording_failed(void);
// The units an order names by units= or targets= that are not in the game
// or are dying ("" for none), for a warning: the order still goes out as
// written, as a peer's would.
std::string headless_order_unit_warnings(const headless_order &order);
// Gives one order (already checked); false with the reason.
bool give_headless_order(const headless_order &order, std::string *error);

// Where taken-in commands are written (none: not recorded).
void set_headless_recording(FILE *file);
// Writes one command (header in machine order) as a "raw" order line.
void record_headless_command(const struct command_header *command);
// The driver's record of each command it takes from the outgoing queue:
// written unless the game made it itself, since a recording played back as
// orders makes those again (note_outgoing_origin says which is which, one
// call per command queued outgoing, in order).
void note_outgoing_origin(bool made_by_the_game);
// A map start empties the outgoing queue.
void forget_outgoing_origins(void);
void record_taken_command(const struct command_header *command);
// Commands queued incoming as a network peer's or a film's would be ("raw"
// lines, other players' orders) go to this recorder too: the game's films
// record every command the game executes. None by default.
typedef void (*peer_command_recorder)(const struct command_header *command);
void set_peer_command_recorder(peer_command_recorder recorder);
