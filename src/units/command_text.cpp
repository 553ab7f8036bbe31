// command_text: one row per verb that has a text form. See command_text.h.
#include "command_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_verbs.h"

#include "lockstep.h"

namespace {

// One blank-separated word of an order, split at its first '=': "a=b=c" gives the key "a" and the
// value "b=c".
struct order_argument
{
	std::string key; // the whole word when it has no '='
	std::string value;
	// Tells "run" from "run=": both have an empty value, but only the second has an '='.
	// order_reader::find compares it with what the row expects.
	bool has_value;
};

// Owns the words for the whole parse. The reader hands out pointers into `arguments`, so nothing
// may be added to it once a row has begun to read.
struct order_text
{
	std::vector<order_argument> arguments;
	std::string error;
};

// Words separated by spaces; "name=" and "text=" take the rest of the line.
bool split_arguments(const char *text, order_text *order)
{
	const char *p = text;
	while (*p)
	{
		while (*p == ' ' || *p == '\t') ++p;
		// Trailing blanks end the line here, so no empty argument is added after the last word.
		if (!*p) break;
		const char *end = p;
		while (*end && *end != ' ' && *end != '\t') ++end;
		std::string word(p, size_t(end - p));
		order_argument argument = {};
		const size_t equals = word.find('=');
		argument.has_value = equals != std::string::npos;
		argument.key = argument.has_value ? word.substr(0, equals) : word;
		if (argument.has_value)
		{
			if (argument.key == "name" || argument.key == "text")
			{
				// The value is taken from the line itself, not from the word, so its blanks
				// survive: "units=3,4 name=Old Bob" gives "3,4" and "Old Bob". Such an argument
				// has to come last, because whatever follows it becomes part of its value.
				argument.value = std::string(p + equals + 1);
				// Moves the scan to the closing zero so that the rest of the line isn't split
				// again into further arguments.
				end = p + strlen(p);
			}
			else
			{
				argument.value = word.substr(equals + 1);
			}
		}
		order->arguments.push_back(argument);
		p = end;
	}
	return true;
}

// Reads a decimal number that must fill the whole text and lie within minimum..maximum, both
// included. `*value` is written only on success, so a default that the caller stored there
// survives a bad number.
bool parse_integer(const std::string &text, long minimum, long maximum, long *value)
{
	if (text.empty()) return false;
	// strtol reports overflow through errno but never clears it, so an older error would otherwise
	// make a good number look bad.
	errno = 0;
	char *end = nullptr;
	const long number = strtol(text.c_str(), &end, 10);
	// *end is the first character strtol couldn't use: "12x" stops at 'x' and is refused.
	if (errno != 0 || *end != '\0' || number < minimum || number > maximum) return false;
	*value = number;
	return true;
}

// Comma-separated 16-bit numbers, at most `maximum` of them.
bool parse_list(const std::string &text, long minimum, long maximum, size_t maximum_count, std::vector<int16_t> *list)
{
	// A failed parse can leave the numbers read so far in the list, even one more than the
	// maximum, so the contents count only when the result is true.
	list->clear();
	size_t start = 0;
	for (;;)
	{
		const size_t comma = text.find(',', start);
		long value;
		// For "3,4" the first pass reads "3" up to the comma at 1 and the second reads "4" from
		// offset 2. An empty piece is refused by parse_integer, so "", "3," and "3,,4" all fail.
		if (!parse_integer(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), minimum, maximum, &value)) return false;
		list->push_back(int16_t(value));
		if (list->size() > maximum_count) return false;
		if (comma == std::string::npos) return true;
		start = comma + 1;
	}
}

// "x,y" or "x,y,z" of 32-bit world distances.
bool parse_point(const std::string &text, int dimensions, int32_t *coordinates)
{
	size_t start = 0;
	for (int axis = 0; axis < dimensions; ++axis)
	{
		const size_t comma = text.find(',', start);
		const bool last = axis == dimensions - 1;
		// Each axis but the last needs a comma after it and the last must have none. With two
		// dimensions "1" fails on the first axis and "1,2,3" on the second.
		if (last != (comma == std::string::npos)) return false;
		long value;
		if (!parse_integer(text.substr(start, last ? std::string::npos : comma - start), INT32_MIN, INT32_MAX, &value)) return false;
		coordinates[axis] = int32_t(value);
		start = comma + 1;
	}
	return true;
}

// The order's arguments, read by key. Each reader marks what it used, so
// that a misspelt argument is reported rather than ignored.
struct order_reader
{
	order_text *order;
	// One entry per argument, at the same index. It must be created with the size of `arguments`,
	// as find indexes it without a check.
	std::vector<bool> used;
	bool failed;
	bool check_only; // read and check the words, build nothing

	void fail(const std::string &message)
	{
		// The first message is kept. A row may therefore report "missing owner=" after find has
		// already reported "owner needs a value", and the user sees the more exact one.
		if (!failed) order->error = message;
		failed = true;
	}

	// Returns the first unread argument with this key and marks it read. Calling it again with the
	// same key moves on to the next one, which is how repeated "to=" arguments become successive
	// waypoints. nullptr means absent or of the wrong form; only the second sets `failed`.
	const order_argument *find(const char *key, bool with_value)
	{
		for (size_t index = 0; index < order->arguments.size(); ++index)
		{
			const order_argument &argument = order->arguments[index];
			if (used[index] || argument.key != key) continue;
			if (argument.has_value != with_value)
			{
				fail(std::string(key) + (with_value ? " needs a value" : " takes no value"));
				return nullptr;
			}
			used[index] = true;
			return &argument;
		}
		return nullptr;
	}

	bool word(const char *key) { return find(key, false) != nullptr; }

	// The result tells whether the argument was present, not whether it was good: a bad number
	// returns true, sets `failed` and leaves the default in `*value`.
	bool integer(const char *key, long minimum, long maximum, long default_value, long *value)
	{
		*value = default_value;
		const order_argument *argument = find(key, true);
		if (!argument) return false;
		if (!parse_integer(argument->value, minimum, maximum, value)) fail(std::string("bad ") + key + "=" + argument->value);
		return true;
	}

	void list(const char *key, long minimum, long maximum, size_t maximum_count, std::vector<int16_t> *values, bool required)
	{
		const order_argument *argument = find(key, true);
		if (!argument)
		{
			// When the key was there without a value, find has already failed and this message is
			// dropped.
			if (required) fail(std::string("missing ") + key + "=");
			return;
		}
		if (!parse_list(argument->value, minimum, maximum, maximum_count, values)) fail(std::string("bad ") + key + "=" + argument->value);
	}

	// True means that the argument was present. After a bad point the coordinates may be partly
	// written, so `failed` must be looked at before they count.
	bool point(const char *key, int dimensions, int32_t *coordinates, bool required)
	{
		const order_argument *argument = find(key, true);
		if (!argument)
		{
			if (required) fail(std::string("missing ") + key + "=");
			return false;
		}
		if (!parse_point(argument->value, dimensions, coordinates)) fail(std::string("bad ") + key + "=" + argument->value);
		return true;
	}

	// The pointer leads into the order's own argument and lives as long as the order does.
	const std::string *text(const char *key)
	{
		const order_argument *argument = find(key, true);
		return argument ? &argument->value : nullptr;
	}

	// True when every argument was read, none was bad and the order is to
	// be built now.
	bool finish(void)
	{
		// Must run after the row's last read, since whatever is still unread then counts as
		// unknown. A second "units=" is reported this way too, because a row reads that key once.
		// An earlier failure skips the search.
		for (size_t index = 0; !failed && index < used.size(); ++index)
		{
			if (!used[index]) fail("unknown argument " + order->arguments[index].key);
		}
		// False during a check as well, so the && in each row stops before the order function and
		// nothing is queued.
		return !failed && !check_only;
	}

	// A row's result: the order function's, or for a check whether the
	// words were good.
	bool result(bool built) const { return check_only ? !failed : built; }
};

constexpr size_t UNIT_LIST_LIMIT = 1024; // the order functions cut to the game's limit

// The list is required and can't be empty: "units=" without a number fails in parse_list.
void unit_list(order_reader *reader, const char *key, std::vector<int16_t> *units)
{
	reader->list(key, INT16_MIN, INT16_MAX, UNIT_LIST_LIMIT, units, true);
}

// A given flags= replaces the flags collected so far rather than adding to them: "run flags=0"
// ends with 0. Without it, or with a bad value, the passed flags stay.
uint16_t flags_argument(order_reader *reader, uint16_t flags)
{
	long value;
	if (reader->integer("flags", 0, UINT16_MAX, flags, &value)) return uint16_t(value);
	return flags;
}

int16_t count_of(const std::vector<int16_t> &list)
{
	// The cast loses nothing for lists that parsed well: the largest limit used here is 2048
	// numbers, half of MAXIMUM_COMMAND_SIZE.
	return int16_t(list.size());
}

// ---------------------------------------------------------------- rows

bool general_from_text(order_reader *reader)
{
	// A word's position is the value stored in data.type, so "guard" gives 4. The order here has
	// to match the general command types.
	static const char *const types[NUMBER_OF_GENERAL_COMMAND_TYPES] = {
		"stop", "scatter", "retreat", "special", "guard", "taunt", "celebrate"};
	std::vector<int16_t> units;
	unit_list(reader, "units", &units);
	command_general_data data = {};
	data.flags = flags_argument(reader, 0);
	const std::string *type = reader->text("type");
	// NONE stands for both a missing type= and an unknown word, so the single test after the loop
	// catches the two cases.
	data.type = NONE;
	for (int16_t index = 0; type && index < NUMBER_OF_GENERAL_COMMAND_TYPES; ++index)
	{
		if (*type == types[index]) data.type = index;
	}
	if (data.type == NONE) reader->fail("type= must be stop, scatter, retreat, special, guard, taunt or celebrate");
	return reader->result(reader->finish() && handle_general_command(LOCAL_PLAYER_COMMAND_IDENTIFIER, &data, count_of(units), units.data()));
}

bool move_from_text(order_reader *reader)
{
	std::vector<int16_t> units;
	unit_list(reader, "units", &units);
	std::vector<world_point2d> waypoints;
	// Takes one "to=" per pass, in the order written, until none is left. The point isn't
	// required, so an order without waypoints gets past the parser and the order function decides.
	for (int32_t point[2]; reader->point("to", 2, point, false);)
	{
		waypoints.push_back({point[0], point[1]});
		if (waypoints.size() > MAXIMUM_WAYPOINTS_PER_MONSTER) reader->fail("at most 4 waypoints");
		// Stops at the first bad or surplus point, because point would return true again for each
		// further "to=".
		if (reader->failed) break;
	}
	command_movement_data data = {};
	long value;
	if (reader->integer("formation", 0, MAXIMUM_NUMBER_OF_FORMATIONS - 1, 0, &value))
	{
		data.formation_index = int16_t(value);
		// The flag is set only when formation= was given; a plain default of 0 would otherwise
		// look like a chosen formation 0. The facing below follows the same rule.
		data.flags |= _command_movement_formation_flag;
	}
	if (reader->integer("facing", 0, UINT16_MAX, 0, &value))
	{
		data.final_facing = angle(value);
		data.flags |= _command_movement_final_facing_flag;
	}
	const struct
	{
		const char *word;
		uint16_t flag;
	} words[] = {
		{"run", _command_movement_run_flag},
		{"loop", _command_movement_loop_flag},
		{"back_and_forth", _command_movement_loop_back_and_forth_flag},
		{"preserve_target", _command_movement_preserves_target_index_flag},
		{"centerpoint", _command_movement_last_waypoint_is_centerpoint_flag},
	};
	for (const auto &word : words)
	{
		if (reader->word(word.word)) data.flags |= word.flag;
	}
	// Comes after all the words and the two numbers, since flags= overrides the bits they set.
	data.flags = flags_argument(reader, data.flags);
	return reader->result(reader->finish() && handle_movement_command(LOCAL_PLAYER_COMMAND_IDENTIFIER, &data, count_of(units), units.data(),
		int16_t(waypoints.size()), waypoints.data()));
}

bool target_from_text(order_reader *reader)
{
	std::vector<int16_t> units, targets;
	unit_list(reader, "units", &units);
	unit_list(reader, "targets", &targets);
	command_target_data data = {};
	data.flags = flags_argument(reader, 0);
	return reader->result(reader->finish() && handle_target_command(LOCAL_PLAYER_COMMAND_IDENTIFIER, &data, count_of(units), units.data(),
		count_of(targets), targets.data()));
}

bool attack_location_from_text(order_reader *reader)
{
	std::vector<int16_t> units;
	unit_list(reader, "units", &units);
	command_attack_location_data data = {};
	int32_t point[3] = {};
	// The point needs all three coordinates, as in at=100,200,0. The zeros above remain only if it
	// is absent, and then the order has failed.
	reader->point("at", 3, point, true);
	data.point = {point[0], point[1], point[2]};
	data.flags = flags_argument(reader, 0);
	return reader->result(reader->finish() && handle_attack_location_command(LOCAL_PLAYER_COMMAND_IDENTIFIER, &data, count_of(units), units.data()));
}

bool pick_up_from_text(order_reader *reader)
{
	std::vector<int16_t> units, object;
	unit_list(reader, "units", &units);
	reader->list("object", INT16_MIN, INT16_MAX, 2, &object, true);
	// Tested only if nothing failed before, though fail would keep the earlier message anyway. A
	// single number such as object=7 parses as a list and is refused here.
	if (!reader->failed && object.size() != 2) reader->fail("object= is INDEX,IDENTIFIER");
	command_pick_up_data data = {};
	// A failed list may hold none, one or three numbers, so both elements are read only when
	// exactly two are present.
	if (object.size() == 2)
	{
		data.object_index = object[0];
		data.object_identifier = object[1];
	}
	return reader->result(reader->finish() && handle_pick_up_command(LOCAL_PLAYER_COMMAND_IDENTIFIER, &data, count_of(units), units.data()));
}

bool rename_from_text(order_reader *reader)
{
	std::vector<int16_t> units;
	unit_list(reader, "units", &units);
	const std::string *name = reader->text("name");
	if (!name) reader->fail("missing name=");
	command_rename_data data = {};
	// `name` may be nullptr here, but then the order has failed, finish returns false and
	// name->c_str() is never reached.
	return reader->result(reader->finish() && handle_rename_command(LOCAL_PLAYER_COMMAND_IDENTIFIER, &data, count_of(units), units.data(), name->c_str()));
}

bool rotate_from_text(order_reader *reader)
{
	std::vector<int16_t> units;
	unit_list(reader, "units", &units);
	command_rotation_data data = {};
	long value;
	// Optional: without angle= the rotation is 0, while center= is required.
	reader->integer("angle", 0, UINT16_MAX, 0, &value);
	data.rotation_angle = angle(value);
	int32_t center[2] = {};
	reader->point("center", 2, center, true);
	data.center = {center[0], center[1]};
	return reader->result(reader->finish() && handle_rotation_command(LOCAL_PLAYER_COMMAND_IDENTIFIER, &data, count_of(units), units.data()));
}

bool detach_from_text(order_reader *reader)
{
	std::vector<int16_t> units;
	unit_list(reader, "units", &units);
	command_detach_data data = {};
	long value;
	// `value` holds the default 0 even when owner= is absent, so the assignment below is defined;
	// the failure keeps the order from being built.
	if (!reader->integer("owner", INT16_MIN, INT16_MAX, 0, &value)) reader->fail("missing owner=");
	data.new_owner_player_index = int16_t(value);
	return reader->result(reader->finish() && handle_detach_command(LOCAL_PLAYER_COMMAND_IDENTIFIER, &data, count_of(units), units.data()));
}

// The four inventory order functions share this signature, so one reader serves all four verbs and
// they accept the same arguments.
typedef bool (*inventory_order_proc)(int16_t, const command_inventory_data *, int16_t, const int16_t *);

bool inventory_order_from_text(order_reader *reader, inventory_order_proc order)
{
	std::vector<int16_t> units;
	unit_list(reader, "units", &units);
	command_inventory_data data = {};
	long value;
	reader->integer("type", INT16_MIN, INT16_MAX, 0, &value);
	data.type = int16_t(value);
	// A slot that isn't given becomes NONE, whereas a missing type= becomes 0.
	reader->integer("slot", INT16_MIN, INT16_MAX, NONE, &value);
	data.number = int16_t(value);
	return reader->result(reader->finish() && order(LOCAL_PLAYER_COMMAND_IDENTIFIER, &data, count_of(units), units.data()));
}

bool inventory_from_text(order_reader *reader) { return inventory_order_from_text(reader, handle_inventory_command); }
bool inventory_drop_from_text(order_reader *reader) { return inventory_order_from_text(reader, handle_inventory_drop_command); }
bool inventory_prev_from_text(order_reader *reader) { return inventory_order_from_text(reader, handle_inventory_prev_command); }
bool inventory_next_from_text(order_reader *reader) { return inventory_order_from_text(reader, handle_inventory_next_command); }

bool chat_from_text(order_reader *reader)
{
	command_chat_data data = {};
	// "private" must stand before text= on the line: "text=hi private" makes it part of the
	// message and leaves the flag clear.
	if (reader->word("private")) data.flags |= _command_chat_private_flag;
	const std::string *text = reader->text("text");
	if (!text) reader->fail("missing text=");
	return reader->result(reader->finish() && queue_chat_command(&data, text->c_str()));
}

bool unit_adjustment_from_text(order_reader *reader)
{
	std::vector<int16_t> counts;
	// Half the maximum command size in 16-bit numbers is only a coarse bound, because the header
	// and the other elements need room too.
	reader->list("counts", INT16_MIN, INT16_MAX, MAXIMUM_COMMAND_SIZE / 2, &counts, true);
	command_unit_adjustment_data data = {};
	return reader->result(reader->finish() && queue_unit_adjustment_command(&data, count_of(counts), counts.data()));
}

bool sketch_from_text(order_reader *reader)
{
	command_sketch_data data = {};
	if (reader->word("start")) data.flags |= _command_sketch_start_flag;
	if (reader->word("erase")) data.flags |= _command_sketch_erase_flag;
	std::vector<sketch_point2d> points;
	// Points are pairs divided by slashes: in "10,20/30,40" the slash at 5 ends the first pair and
	// the second starts at 6. Without points= the order carries no points, but an empty value or a
	// trailing slash is an error.
	if (const std::string *text = reader->text("points"))
	{
		size_t start = 0;
		while (!reader->failed)
		{
			const size_t slash = text->find('/', start);
			std::vector<int16_t> xy;
			// The range 0..255 makes the casts to uint8_t exact. The size test refuses a lone
			// number, which parse_list accepts.
			if (!parse_list(text->substr(start, slash == std::string::npos ? std::string::npos : slash - start), 0, 255, 2, &xy) || xy.size() != 2)
			{
				reader->fail("bad points=" + *text);
				break;
			}
			points.push_back({uint8_t(xy[0]), uint8_t(xy[1])});
			if (slash == std::string::npos) break;
			start = slash + 1;
		}
	}
	return reader->result(reader->finish() && queue_sketch_command(&data, int16_t(points.size()), points.data()));
}

bool ally_from_text(order_reader *reader)
{
	command_ally_data data = {};
	long value;
	if (!reader->integer("team0", INT16_MIN, INT16_MAX, 0, &value)) reader->fail("missing team0=");
	data.team0 = int16_t(value);
	if (!reader->integer("team1", INT16_MIN, INT16_MAX, 0, &value)) reader->fail("missing team1=");
	data.team1 = int16_t(value);
	return reader->result(reader->finish() && handle_ally_command(LOCAL_PLAYER_COMMAND_IDENTIFIER, &data));
}

bool preset_selection_from_text(order_reader *reader)
{
	command_preset_selection_data data = {};
	long value;
	if (!reader->integer("preset", INT16_MIN, INT16_MAX, 0, &value)) reader->fail("missing preset=");
	data.preset_index = int16_t(value);
	std::vector<int16_t> identifiers;
	// Optional: when absent, the count is 0. An "identifiers=" with nothing after it is still an
	// error.
	reader->list("identifiers", INT16_MIN, INT16_MAX, UNIT_LIST_LIMIT, &identifiers, false);
	return reader->result(reader->finish() && queue_preset_selection_command(&data, count_of(identifiers), identifiers.data()));
}

bool sync_formation_from_text(order_reader *reader)
{
	uint8_t bytes[FORMATION_DEFINITION_SIZE];
	// Starts from the default formation in its encoded form, so the fields that the order doesn't
	// name keep their default values.
	formation_definition_encode(&default_formation_definition, bytes);
	// Field n is the 16-bit big-endian word at byte 2n, so field 3 is at byte 6. The loop ends one
	// word before the end of the definition, and that last word keeps its default.
	for (int field = 0; field < FORMATION_DEFINITION_SIZE / 2 - 1; ++field)
	{
		long value;
		// The range covers signed and unsigned spelling of the same 16 bits: -1 and 65535 both
		// store the bytes FF FF. The default 0 is never stored, because an absent field skips the
		// write.
		if (reader->integer(formation_definition_field_names[field], INT16_MIN, UINT16_MAX, 0, &value)) store_be16(bytes + 2 * field, uint16_t(value));
	}
	command_sync_formation_data data;
	formation_definition_decode(bytes, &data.definition);
	return reader->result(reader->finish() && handle_sync_formation_command(LOCAL_PLAYER_COMMAND_IDENTIFIER, &data));
}

bool sync_from_text(order_reader *reader)
{
	return reader->result(reader->finish() && queue_sync_command());
}

// Builds one verb's order from its arguments.
typedef bool (*order_text_proc)(order_reader *reader);

struct order_text_verb
{
	int8_t verb;
	order_text_proc build; // none: the verb has no text form
};

// Rows are found by the name of their verb, not by index. A verb without a builder is answered as
// an unknown order.
const order_text_verb order_text_verbs[NUMBER_OF_COMMAND_VERBS] = {
	{_command_null, nullptr},
	{_command_sync, sync_from_text},
	{_command_general, general_from_text},
	{_command_movement, move_from_text},
	{_command_target, target_from_text},
	{_command_attack_location, attack_location_from_text},
	{_command_pick_up, pick_up_from_text},
	{_command_rename, rename_from_text},
	{_command_rotation, rotate_from_text},
	{_command_drop_player, nullptr},
	{_command_chat, chat_from_text},
	{_command_detach, detach_from_text},
	{_command_unit_adjustment, unit_adjustment_from_text},
	{_command_sketch, sketch_from_text},
	{_command_ally, ally_from_text},
	{_command_preset_selection, preset_selection_from_text},
	{_command_sync_formation, sync_formation_from_text},
	{_command_inventory, inventory_from_text},
	{_command_inventory_drop, inventory_drop_from_text},
	{_command_inventory_prev, inventory_prev_from_text},
	{_command_inventory_next, inventory_next_from_text},
};
static_assert(sizeof(order_text_verbs) / sizeof(order_text_verbs[0]) == NUMBER_OF_COMMAND_VERBS);

} // namespace

namespace {

// Finds the row by the first word, splits the rest into arguments and lets the row read them. On
// success `error` is an empty string; on failure it holds one message, cut to error_size.
bool order_from_text(const char *text, bool check_only, char *error, size_t error_size)
{
	// With a size of 0 nothing is written here, and snprintf writes nothing either, so the caller
	// may do without a message.
	if (error_size) error[0] = '\0';
	while (*text == ' ' || *text == '\t') ++text;
	const char *end = text;
	while (*end && *end != ' ' && *end != '\t') ++end;
	const std::string verb_name(text, size_t(end - text));

	const order_text_verb *row = nullptr;
	for (const order_text_verb &candidate : order_text_verbs)
	{
		if (candidate.build && verb_name == command_verb_name(candidate.verb)) row = &candidate;
	}
	if (!row)
	{
		snprintf(error, error_size, "unknown order '%s'", verb_name.c_str());
		return false;
	}

	order_text order;
	split_arguments(end, &order);
	// The reader points at `order`, which must outlive it; both last until this function returns.
	order_reader reader = {&order, std::vector<bool>(order.arguments.size(), false), false, check_only};
	if (row->build(&reader)) return true;
	// An empty error means that the words were good but the order function returned false. In a
	// check this can't occur, as a row then fails only through reader.fail.
	snprintf(error, error_size, "%s: %s", verb_name.c_str(), order.error.empty() ? "the order was refused" : order.error.c_str());
	return false;
}

} // namespace

bool queue_order_from_text(const char *text, char *error, size_t error_size)
{
	return order_from_text(text, false, error, error_size);
}

// Runs the same row as queue_order_from_text, so both accept the same words. True doesn't promise
// that the order will be taken: the order function isn't called and may still refuse it.
bool check_order_text(const char *text, char *error, size_t error_size)
{
	return order_from_text(text, true, error, error_size);
}
