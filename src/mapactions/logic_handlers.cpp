// logic_handlers: a map's control flow: action lists, the tutorial's
// sniffer, delays, the endgame, locks, the mission text, the munger and
// math.
//
// State between runs lies in the action's own parameters: the delay's
// '#del' times, the lock's 74-byte '#sta' record (16-bit fields, big-endian,
// checked whenever it is read back: a bad one starts the lock afresh with an
// error line), the math results 'resu' and 'refx'. Every random choice is a
// vael_random draw in the order the rules give.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "game.h"
#include "monsters.h"
#include "new_game.h"
#include "services_map_actions.h"
#include "services_shell.h"
#include "statistics.h"
#include "tutorial_checks.h"

#include "map_action_debug.h"
#include "map_action_handler_support.h"
#include "map_action_handlers.h"
#include "map_action_parameters.h"
#include "map_action_scheduler.h"
#include "map_actions.h"

#include "lockstep.h"

namespace {

// The array reference accepts only a five-char array, so a field name must be a literal of exactly
// four characters plus its terminator; "abc" does not compile. Shorter names are padded by hand,
// as in "or__".
constexpr uint32_t field(const char (&text)[5])
{
	return make_tag(text);
}

// ---------------------------------------------------------------- action list

constexpr int32_t MAXIMUM_ACTION_LIST_ENTRIES = 32;

// A chance counts when the next draw's high byte is below c >> 8.
bool chance_passes(fixed chance, int32_t *drawn)
{
	*drawn = int32_t(vael_random() >> 8);
	// Both sides are on a 0 to 255 scale for a chance between 0 and 1: a fixed 0.5 is 0x8000,
	// which gives 128, so draws 0 to 127 pass. A chance below 0x100 shifts down to 0 and cannot
	// pass. The draw is taken whatever the chance, so even a hopeless entry moves the random
	// sequence on.
	return *drawn < (chance >> 8);
}

// False for an index without an action and for a once-only action that has already been activated.
// The single-action search in the action list uses it to pass over such entries and try the next
// one.
bool activatable(int16_t action_index)
{
	const map_action *action = get_map_action(action_index);
	return action && !((action->flags & _map_action_activates_only_once_flag) && (action->flags & _map_action_has_been_activated_flag));
}

// ---------------------------------------------------------------- lock

constexpr int32_t MAXIMUM_KEYS_PER_LOCK = 8;
// 37 fields of two bytes: four arrays of eight (32), the three identifier counts, the lock count
// and the flags. The figure must change together with lock_action_globals and both the encoder and
// the decoder.
constexpr int32_t LOCK_STATE_SIZE = 74;
constexpr int32_t LOCK_NUMBER_FIELD_VERSION = 1601;
constexpr uint16_t _requires_lock_state_success_flag = 1;

// The three lists run in parallel: entry k of the activation and deactivation lists belongs to key
// k, and so does current_states[k], which is 1 when that key was satisfied on the last run. The
// activation and deactivation lists may also be empty.
struct lock_action_globals
{
	int16_t key_count;
	int16_t key_action_identifiers[MAXIMUM_KEYS_PER_LOCK];
	int16_t key_activation_identifier_count;
	int16_t key_activation_identifiers[MAXIMUM_KEYS_PER_LOCK];
	int16_t key_deactivation_identifier_count;
	int16_t key_deactivation_identifiers[MAXIMUM_KEYS_PER_LOCK];
	int16_t current_states[MAXIMUM_KEYS_PER_LOCK];
	// How many keys were satisfied when a transition was last triggered, or -1 before the first
	// one. It is not simply the count of the last run.
	int16_t current_lock_count;
	uint16_t flags;
};

// Writes whole arrays, unused slots included, so the record has the same size for one key as for
// eight. The order of the fields is the stored format and must match decode_lock_state exactly.
void encode_lock_state(const lock_action_globals &state, uint8_t *bytes)
{
	map_action_state_writer out{bytes};
	out.put16(state.key_count);
	for (int16_t value : state.key_action_identifiers) out.put16(value);
	out.put16(state.key_activation_identifier_count);
	for (int16_t value : state.key_activation_identifiers) out.put16(value);
	out.put16(state.key_deactivation_identifier_count);
	for (int16_t value : state.key_deactivation_identifiers) out.put16(value);
	for (int16_t value : state.current_states) out.put16(value);
	out.put16(state.current_lock_count);
	out.put16(state.flags);
}

// Reads in the order encode_lock_state writes and checks nothing; the caller must pass the result
// through lock_state_is_sound before using a count as a loop bound.
void decode_lock_state(const uint8_t *bytes, lock_action_globals *state)
{
	map_action_state_reader in{bytes};
	state->key_count = in.get16();
	for (int16_t &value : state->key_action_identifiers) value = in.get16();
	state->key_activation_identifier_count = in.get16();
	for (int16_t &value : state->key_activation_identifiers) value = in.get16();
	state->key_deactivation_identifier_count = in.get16();
	for (int16_t &value : state->key_deactivation_identifiers) value = in.get16();
	for (int16_t &value : state->current_states) value = in.get16();
	state->current_lock_count = in.get16();
	state->flags = uint16_t(in.get16());
}

// Guards the loops of lock_action_proc: a key count outside 1 to 8 would index past the arrays,
// and a list whose length is neither 0 nor the key count could not be paired with the keys. The
// lock count may be -1, the value of a lock that has made no transition yet.
bool lock_state_is_sound(const lock_action_globals &state)
{
	if (state.key_count < 1 || state.key_count > MAXIMUM_KEYS_PER_LOCK) return false;
	for (int16_t count : {state.key_activation_identifier_count, state.key_deactivation_identifier_count})
	{
		if (count != 0 && count != state.key_count) return false;
	}
	for (int16_t value : state.current_states)
	{
		if (value != 0 && value != 1) return false;
	}
	return state.current_lock_count >= -1 && state.current_lock_count <= MAXIMUM_KEYS_PER_LOCK;
}

// The field name of a lock count: right-aligned with '_' from 1601, else as string_to_tag packs it.
uint32_t lock_count_field_name(int32_t count)
{
	char text[16];
	snprintf(text, sizeof(text), "%d", int(count));
	if (game_play_version < LOCK_NUMBER_FIELD_VERSION) return string_to_tag(text);
	char padded[5] = "____";
	const size_t length = std::min<size_t>(strlen(text), 4);
	// Copies the last characters of the number to the end of the padding: 3 becomes "___3" and 12
	// becomes "__12". More than four digits would keep only the last four, though a lock never
	// counts past 8.
	memcpy(padded + 4 - length, text + strlen(text) - length, length);
	return make_tag(padded[0], padded[1], padded[2], padded[3]);
}

// ---------------------------------------------------------------- munger

enum munger_kind
{
	_munger_parameter,
	_munger_action
};

// Maps an operation's field name to its kind. The kind decides whether the munger takes a
// following parameter as operand: parameter operations do, action operations need only the target.
struct munger_proc
{
	uint32_t field_name;
	munger_kind kind;
};

const munger_proc munger_procs[] = {
	{field("pins"), _munger_parameter}, {field("prep"), _munger_parameter}, {field("pdel"), _munger_parameter},
	{field("papp"), _munger_parameter}, {field("adea"), _munger_action}, {field("aact"), _munger_action},
	{field("adel"), _munger_action}, {field("asuc"), _munger_action},
};

// A private copy of one parameter of the munger. It is needed because the operation may change
// parameters, even the munger's own if it names itself as target, while the operand is still being
// read.
struct munger_operand
{
	uint32_t field_name;
	int16_t type;
	int16_t count;
	uint8_t elements[MAXIMUM_MAP_ACTION_PARAMETERS_SIZE];
};

// Removes every parameter with this name and type from the action's own list; a parameter of the
// same name but another type stays. Action and header are looked up again on each pass because a
// removal changes the list.
void delete_own_parameters(int16_t action_index, uint32_t field_name, int16_t type)
{
	for (int16_t n = 0;;)
	{
		const map_action *action = get_map_action(action_index);
		if (!action || n >= action->parameter_count) return;
		const map_action_parameter_header *header = get_map_action_parameter_header(action_index, n);
		if (!header) return;
		// A size of NONE removes the parameter, and the next one then takes index n. So n advances
		// only when nothing was removed; otherwise the second of two adjacent matches would be
		// skipped.
		if (header->field_name == field_name && header->type == type) adjust_map_action_parameter_size(action_index, n, NONE);
		else ++n;
	}
}

// 'pins' adds a parameter and leaves existing ones of that name alone, 'pdel' removes the matches,
// and 'prep' does both, the removal first so that it does not delete the new parameter. 'papp'
// extends an existing parameter. For 'pdel' only the operand's name and type matter, not its
// elements.
void apply_parameter_operation(uint32_t operation, int16_t target, const munger_operand &operand)
{
	map_action_parameter handle;
	if (operation == field("prep") || operation == field("pdel")) delete_own_parameters(target, operand.field_name, operand.type);
	if (operation == field("pins") || operation == field("prep"))
	{
		if (new_map_action_parameter(&handle, target, operand.field_name, operand.type))
			set_map_action_parameter(&handle, operand.count, operand.count ? operand.elements : nullptr);
	}
	else if (operation == field("papp"))
	{
		// Appending works on the target's existing parameter of that name and type; without one a
		// new parameter is made, so 'papp' on a target lacking the field acts like 'pins'.
		if (!get_map_action_parameter(&handle, target, _dont_resolve_links_flag | _return_empty_arrays_flag, operand.field_name, operand.type) &&
			!new_map_action_parameter(&handle, target, operand.field_name, operand.type))
			return;
		append_to_map_action_parameter(&handle, operand.count, operand.count ? operand.elements : nullptr);
	}
}

void apply_action_operation(uint32_t operation, int16_t target)
{
	if (operation == field("adea")) deactivate_map_action(target);
	else if (operation == field("aact")) activate_map_action(target);
	else if (operation == field("adel")) delete_map_action(target);
	else if (operation == field("asuc")) set_map_action_success(target);
}

// ---------------------------------------------------------------- math

constexpr int64_t MATH_ONE = int64_t(1) << 32;

// Math here must wrap on overflow, the same on each machine. Signed overflow is undefined in C++,
// so the wrap helpers compute in unsigned 64 bits and convert back.
int64_t wrap_add64(int64_t a, int64_t b)
{
	return int64_t(uint64_t(a) + uint64_t(b));
}

int64_t wrap_sub64(int64_t a, int64_t b)
{
	return int64_t(uint64_t(a) - uint64_t(b));
}

// Negating INT64_MIN gives INT64_MIN again, as it has no positive counterpart.
int64_t wrap_neg64(int64_t a)
{
	return int64_t(0 - uint64_t(a));
}

// Shifting by 32 turns an integer into a 32.32 value: 3 becomes 3 * 2^32. Going through unsigned
// lets negative numbers shift as well: -1 becomes -2^32, which is -1.0.
int64_t wrap_shift_left64(int64_t a, int shift)
{
	return int64_t(uint64_t(a) << shift);
}

// The 32.32 value as the debug lines print it: integer part + fraction / 2^32.
long double printed(int64_t value)
{
	// The shift rounds down and the low half is always added as a positive fraction, so negatives
	// come out right: -0.5 is stored as -2^31, which splits into -1 and +0.5.
	return (long double)(value >> 32) + (long double)(uint32_t(value)) / 4294967296.0L;
}

// A value of another action's field (step 1, then the sum of every integer and fixed element 0).
int64_t field_value(int16_t target, uint32_t field_name)
{
	map_action_parameter own;
	int32_t value;
	// The target's first own parameter of that name decides the reading: fixed is read as fixed,
	// any other type is tried as an integer. Only when this yields no value does the sum below
	// apply.
	if (get_map_action_parameter(&own, target, _dont_resolve_links_flag | _return_empty_arrays_flag, field_name, NONE))
	{
		// A 16.16 fixed needs 16 more fraction bits to become 32.32: 1.5 is 98304, and times 65536
		// it is 1.5 * 2^32. The product of a 32-bit value and 65536 cannot overflow 64 bits.
		if (own.type == _parameter_fixed && map_action_long(target, field_name, _parameter_fixed, &value)) return int64_t(value) * 65536;
		if (own.type != _parameter_fixed && map_action_long(target, field_name, _parameter_integer, &value)) return wrap_shift_left64(value, 32);
	}
	int64_t sum = 0;
	find_map_action_parameter_state state;
	// This search runs without the _dont_resolve_links_flag used above. Parameters that are
	// neither integer nor fixed are passed over, as are those without an element array; if nothing
	// is left, the sum is 0.
	new_find_map_action_parameter_state(&state, target, 0, field_name, NONE);
	map_action_parameter parameter;
	while (find_next_map_action_parameter(&state, &parameter))
	{
		if (parameter.type != _parameter_integer && parameter.type != _parameter_fixed) continue;
		const uint8_t *elements = extract_parameter_array_address(&parameter);
		if (!elements) continue;
		memcpy(&value, elements, 4);
		sum = wrap_add64(sum, parameter.type == _parameter_fixed ? int64_t(value) * 65536 : wrap_shift_left64(value, 32));
	}
	return sum;
}

// Builds the field names from the side letter, so 'l' reads 'lint', 'lfix', 'lact', 'lfld', 'lnot'
// and 'lneg', and 'r' the same with its own letter. The first source present wins: integer, then
// fixed, then another action's field. With no usable source the operand is 0, not an error.
int64_t get_operand(int16_t action_index, char side)
{
	auto name = [side](const char *rest) { return make_tag(side, rest[0], rest[1], rest[2]); };
	int64_t value = 0;
	int32_t number;
	int16_t identifier;
	uint32_t field_name;
	if (map_action_long(action_index, name("int"), _parameter_integer, &number)) value = wrap_shift_left64(number, 32);
	else if (map_action_long(action_index, name("fix"), _parameter_fixed, &number)) value = int64_t(number) * 65536;
	else if (map_action_short(action_index, name("act"), _parameter_action_identifier, &identifier) && identifier != NONE &&
		map_action_long(action_index, name("fld"), _parameter_field_name, reinterpret_cast<int32_t *>(&field_name)) && field_name != NONE_TAG)
	{
		const int16_t target = find_map_action_index(identifier);
		if (target != NONE) value = field_value(target, field_name);
	}
	// Logical not comes before negation, so with both flags an operand of 0 becomes 1.0 and then
	// -1.0, while any non-zero operand becomes 0.
	if (map_action_flag(action_index, name("not"))) value = value == 0 ? MATH_ONE : 0;
	if (map_action_flag(action_index, name("neg"))) value = wrap_neg64(value);
	return value;
}

// Writes W into the action as the unique parameter of that name: fixed or integer.
void write_math_value(int16_t action_index, uint32_t field_name, bool as_fixed, int64_t value)
{
	// Fixed keeps the middle 32 bits of the 32.32 value, integer the upper 32. So 2.5 is stored as
	// 0x28000 or as 2, and an integer is rounded down: -0.5 is stored as -1. Bits above the chosen
	// range are dropped.
	const int32_t stored = as_fixed ? int32_t(uint32_t(uint64_t(value) >> 16)) : int32_t(uint32_t(uint64_t(value) >> 32));
	set_unique_map_action_parameter(action_index, field_name, as_fixed ? _parameter_fixed : _parameter_integer, 1, &stored);
}

// The type of the action's own first parameter of that name, NONE without one.
int16_t own_parameter_type(int16_t action_index, uint32_t field_name)
{
	map_action_parameter parameter;
	return get_map_action_parameter(&parameter, action_index, _dont_resolve_links_flag | _return_empty_arrays_flag, field_name, NONE)
		? parameter.type
		: int16_t(NONE);
}

} // namespace

// ---------------------------------------------------------------- the handlers

int32_t action_list_action_proc(int16_t action_index)
{
	int16_t activations[MAXIMUM_ACTION_LIST_ENTRIES], deactivations[MAXIMUM_ACTION_LIST_ENTRIES];
	fixed activation_chances[MAXIMUM_ACTION_LIST_ENTRIES], deactivation_chances[MAXIMUM_ACTION_LIST_ENTRIES];
	const int32_t n = get_combined_map_action_parameter(action_index, field("acti"), _parameter_action_identifier, activations, MAXIMUM_ACTION_LIST_ENTRIES);
	const int32_t m = get_combined_map_action_parameter(action_index, field("deac"), _parameter_action_identifier, deactivations, MAXIMUM_ACTION_LIST_ENTRIES);
	// Chances apply only when there is exactly one for each action. With any other number they are
	// ignored as a whole and the actions are treated as having no chance, rather than being
	// matched in part.
	const bool use_activation_chances =
		get_combined_map_action_parameter(action_index, field("acch"), _parameter_fixed, activation_chances, MAXIMUM_ACTION_LIST_ENTRIES) == n;
	const bool use_deactivation_chances =
		get_combined_map_action_parameter(action_index, field("dech"), _parameter_fixed, deactivation_chances, MAXIMUM_ACTION_LIST_ENTRIES) == m;
	const bool only = map_action_flag(action_index, field("only")), random_start = map_action_flag(action_index, field("rand"));
	bool switched = false;
	int32_t drawn;

	// With 'only' or 'rand' at most one action is activated: the first from the start position
	// that is activatable and, if chances are in use, passes its draw. 'rand' alone is enough for
	// this mode. The deactivations further down still run in full.
	if (n > 0 && (only || random_start))
	{
		// This draw comes before the chance draws, and 'only' without 'rand' makes none. Keeping
		// the order and number of draws matters, since each one shifts those that follow.
		const int32_t start = random_start ? int32_t(vael_random() % uint32_t(n)) : 0;
		for (int32_t k = 0; k < n; ++k)
		{
			// Wraps around so that each entry is tried once: with n = 3 and start = 2 the order is
			// 2, 0, 1.
			const int32_t position = (start + k) % n;
			const int16_t target = find_map_action_index(activations[position]);
			// An entry that cannot be activated is skipped before its chance is tested, so it uses
			// up no random draw.
			if (target == NONE || !activatable(target)) continue;
			if (!use_activation_chances)
			{
				map_action_debug(action_index, "Activating single action");
				activate_map_action(target);
				switched = true;
				break;
			}
			if (chance_passes(activation_chances[position], &drawn))
			{
				map_action_debug(action_index, "%d<%d, Activating single action", int(drawn), int(activation_chances[position] >> 8));
				activate_map_action(target);
				switched = true;
				break;
			}
		}
	}
	else if (n > 0)
	{
		if (use_activation_chances)
		{
			for (int32_t position = 0; position < n; ++position)
			{
				// Each entry has its own independent draw here, made before the target is looked
				// up, so any number of the actions from none to all may be activated.
				if (!chance_passes(activation_chances[position], &drawn)) continue;
				activate_map_action(find_map_action_index(activations[position]));
				map_action_debug(action_index, "%d<%d, Activating action", int(drawn), int(activation_chances[position] >> 8));
				switched = true;
			}
		}
		else
		{
			map_action_debug(action_index, "Activating all actions");
			call_function_with_action_identifiers(activate_map_action, activations, n);
			switched = true;
		}
	}
	if (m > 0)
	{
		if (use_deactivation_chances)
		{
			for (int32_t position = 0; position < m; ++position)
			{
				if (!chance_passes(deactivation_chances[position], &drawn)) continue;
				map_action_debug(action_index, "%d<%d, Deactivating action", int(drawn), int(deactivation_chances[position] >> 8));
				deactivate_map_action(find_map_action_index(deactivations[position]));
				switched = true;
			}
		}
		else
		{
			map_action_debug(action_index, "Deactivating all actions");
			call_function_with_action_identifiers(deactivate_map_action, deactivations, m);
			switched = true;
		}
	}
	// Success means that at least one activation or deactivation was issued, not that a target's
	// state really changed. If each chance fails, the action reports no success.
	return switched ? _map_action_proc_succeeded_flag : 0;
}

int32_t sniffer_action_proc(int16_t action_index)
{
	int32_t test_case;
	if (!map_action_long(action_index, field("case"), _parameter_integer, &test_case))
	{
		map_action_debug(action_index, "missing test case");
		return 0;
	}
	new_sniffing_data data = {};
	// 'nclr' works in reverse: clearing after success is on unless the flag is set. 'keep' is off
	// unless set.
	data.flags = (map_action_flag(action_index, field("nclr")) ? 0u : uint32_t(_sniffing_clear_after_success_flag)) |
		(map_action_flag(action_index, field("keep")) ? uint32_t(_sniffing_keep_reporting_errors_after_initial_success_flag) : 0u);
	data.action_identifier = get_map_action_identifier(action_index);
	data.test_case = int16_t(test_case);
	data.initial_delay_before_errors = 150;
	data.time_between_errors_min = 150;
	data.time_between_errors_delta = 0;
	map_action_parameter time;
	// 'time' replaces the defaults only when it has exactly two elements: the first is the minimum
	// time between errors, the second the delta. Any other count leaves 150 and 0 in place.
	if (get_map_action_parameter(&time, action_index, 0, field("time"), _parameter_integer) && time.count == 2)
	{
		map_action_long(action_index, field("time"), _parameter_integer, &data.time_between_errors_min);
		get_indexed_long_integer_parameter(action_index, field("time"), _parameter_integer, &data.time_between_errors_delta, 1);
	}
	// 'inde' overrides the initial delay; when the field is absent the 150 set above is meant to
	// stand.
	map_action_long(action_index, field("inde"), _parameter_integer, &data.initial_delay_before_errors);
	return toggle_sniffing(&data) ? _map_action_proc_succeeded_flag : 0;
}

// Works over several runs. The first run with subjects only gives each unit a release time and
// stores the times; later runs hand the units that are due to the result action. Without 'subj',
// without units left or without 'time' nothing is stored or released.
int32_t delay_action_proc(int16_t action_index)
{
	int16_t units[MAXIMUM_SUBJECT_UNITS];
	if (!get_map_action_parameter(nullptr, action_index, 0, field("subj"), _parameter_monster_identifier)) return 0;
	int16_t count = map_action_subject_units(action_index, field("subj"), units);
	count = remove_monsters_that_have_left_the_mesh(units, count);
	if (!count)
	{
		map_action_debug(action_index, "nothing to test against!");
		return 0;
	}
	map_action_debug(action_index, "found %d monsters", int(count));
	int32_t seconds;
	if (!map_action_long(action_index, field("time"), _parameter_fixed, &seconds))
	{
		map_action_error(action_index, "no delay time!");
		return 0;
	}
	const int32_t delay = map_action_seconds_to_ticks(seconds), now = get_game_time();
	int32_t times[MAXIMUM_SUBJECT_UNITS];
	map_action_parameter stored;
	if (!get_map_action_parameter(&stored, action_index, _dont_resolve_links_flag | _return_empty_arrays_flag, field("#del"), _parameter_integer))
	{
		for (int16_t i = 0; i < count; ++i)
		{
			// 'dist' spreads the releases evenly and makes no random draw: at tick 1000 with a
			// delay of 90 and three units the times are 1030, 1060 and 1090. Otherwise each unit
			// gets its own draw, scaled to lie from 0 up to but not including the delay; a draw of
			// 0x8000 gives 45. A delay of 0 or less draws nothing.
			if (map_action_flag(action_index, field("dist"))) times[i] = int32_t(now + (int64_t(i + 1) * delay) / count);
			else times[i] = delay > 0 ? int32_t(now + ((int64_t(delay) * vael_random()) >> 16)) : now;
		}
		set_unique_map_action_parameter(action_index, field("#del"), _parameter_integer, count, times);
		return 0;
	}

	// The result action is found before any time is marked as released. If it is missing, the
	// function returns with the stored times unchanged, so units that are due stay due for a later
	// run.
	int16_t result_identifier;
	if (!map_action_short(action_index, field("resu"), _parameter_action_identifier, &result_identifier))
	{
		map_action_error(action_index, "no action to add the results to!");
		return 0;
	}
	const int16_t results = find_map_action_index(result_identifier);
	if (results == NONE)
	{
		map_action_error(action_index, "action to add results to is NONE!");
		return 0;
	}
	// Only the units with a stored time are timed; the rest are neither released nor counted.
	const int16_t stored_count = stored.count;
	memcpy(times, extract_parameter_array_address(&stored), size_t(stored_count) * 4);
	// Taken before this run's releases, so the action succeeds on the run after the last unit was
	// handed over, not on the same one.
	bool all_released_before = true;
	for (int16_t i = 0; i < stored_count; ++i) all_released_before = all_released_before && times[i] == -1;
	int16_t released[MAXIMUM_SUBJECT_UNITS];
	int16_t released_count = 0;
	for (int16_t i = 0; i < std::min(stored_count, count); ++i)
	{
		// -1 marks a unit already released, so it is not handed over twice. The comparison is
		// strict: a time of 1030 is released by a run at tick 1031 or later.
		if (times[i] == -1 || times[i] >= now) continue;
		times[i] = -1;
		released[released_count++] = units[i];
	}
	set_map_action_parameter(&stored, stored_count, times);
	if (released_count)
	{
		uint32_t type_name;
		if (!map_action_long(action_index, field("type"), _parameter_field_name, reinterpret_cast<int32_t *>(&type_name)))
		{
			map_action_debug(action_index, "using default type 'subj'");
			type_name = field("subj");
		}
		// The unit list is written before the action is activated, so that the units are in place
		// when it starts.
		map_action_set_unit_list(results, type_name, released, released_count);
		activate_map_action(results);
		map_action_debug(action_index, "%d monsters added to %s", int(released_count), tag_to_string(type_name));
	}
	return all_released_before ? _map_action_proc_succeeded_flag : 0;
}

int32_t endgame_action_proc(int16_t action_index)
{
	// Team 0 as winner means the light victory has already been declared, so further runs leave
	// the result as it is.
	if (!game || game->winning_team_index == 0) return 0;
	const bool light = map_action_flag(action_index, field("ligh"));
	// The winner is set before the statistics update and end_game, so both are called with the
	// result already in place.
	game->winning_team_index = light ? 0 : 1;
	force_player_statistics_update();
	end_game(true);
	// Set only for a light victory, after end_game has been called: 2 with 'fail', otherwise 1.
	// For the other side the field is left as end_game leaves it.
	if (light) game->endgame_state = map_action_flag(action_index, field("fail")) ? 2 : 1;
	if (map_action_flag(action_index, field("noce")))
	{
		for (int16_t index = 0; index < get_monster_count(); ++index)
		{
			monster_data *monster = try_get_monster_data(index);
			// With 'noce' the winners' monsters are marked as having celebrated already. The flag
			// is set on monsters of the winning team only.
			if (monster && monster->owner_team_index == game->winning_team_index) monster->flags |= _monster_has_celebrated_flag;
		}
	}
	map_action_debug(action_index, "team %d victory (endgame_state==#%d", int(game->winning_team_index), int(game->endgame_state));
	return 0;
}

// Each run triggers all the keys, compares their results with the stored states, and then looks
// for a transition named after the number of satisfied keys. The number counts, not which keys
// they are. The action itself always returns 0; its effect lies in the actions it triggers.
int32_t lock_action_proc(int16_t action_index)
{
	lock_action_globals state = {};
	uint8_t bytes[LOCK_STATE_SIZE];
	bool loaded = get_map_action_structure(action_index, field("#sta"), LOCK_STATE_SIZE, bytes) != 0;
	if (loaded)
	{
		decode_lock_state(bytes, &state);
		if (!lock_state_is_sound(state))
		{
			map_action_error(action_index, "the lock's state is damaged; starting afresh");
			loaded = false;
			// Wipes everything decoded, since the fresh start below fills only part of the record:
			// the key states must begin at 0, and the flags are only added to.
			state = {};
		}
	}
	if (!loaded)
	{
		state.key_count = int16_t(get_combined_map_action_parameter(action_index, field("keys"), _parameter_action_identifier,
			state.key_action_identifiers, MAXIMUM_KEYS_PER_LOCK));
		if (!state.key_count)
		{
			map_action_error(action_index, "no keys found");
			map_action_debug(action_index, "no keys found for lock!");
			return 0;
		}
		state.key_activation_identifier_count = int16_t(get_combined_map_action_parameter(action_index, field("acti"),
			_parameter_action_identifier, state.key_activation_identifiers, MAXIMUM_KEYS_PER_LOCK));
		state.key_deactivation_identifier_count = int16_t(get_combined_map_action_parameter(action_index, field("deac"),
			_parameter_action_identifier, state.key_deactivation_identifiers, MAXIMUM_KEYS_PER_LOCK));
		const int16_t a = state.key_activation_identifier_count, d = state.key_deactivation_identifier_count;
		// Both lists must be empty or both must match the number of keys, because they are indexed
		// by key. Returning here, as with no keys, stores no record, so the next run reads the
		// parameters again.
		if (a != d || (a != 0 && a != state.key_count))
		{
			map_action_error(action_index, "activation count != deactivation count, or they don't equal 0 or number of keys");
			map_action_debug(action_index, "no keys found for lock!");
			return 0;
		}
		// -1 differs from any possible count, so the first run looks for a transition even when no
		// key is satisfied, using the field for 0.
		state.current_lock_count = -1;
		if (map_action_flag(action_index, field("reqs"))) state.flags |= _requires_lock_state_success_flag;
	}

	int16_t satisfied = 0;
	for (int16_t key = 0; key < state.key_count; ++key)
	{
		const int16_t key_action = find_map_action_index(state.key_action_identifiers[key]);
		bool now_satisfied = false;
		if (key_action == NONE) map_action_debug(action_index, "action identifier missing!");
		else now_satisfied = (trigger_map_action(key_action) & _map_action_proc_succeeded_flag) != 0;
		satisfied = int16_t(satisfied + now_satisfied);
		// Only a change of the key's state triggers its paired action: the activation entry when
		// it becomes satisfied, the deactivation entry when it stops being so. A key that keeps
		// its state triggers nothing here.
		if (now_satisfied != (state.current_states[key] != 0))
		{
			const int16_t *list = now_satisfied ? state.key_activation_identifiers : state.key_deactivation_identifiers;
			const int16_t list_count = now_satisfied ? state.key_activation_identifier_count : state.key_deactivation_identifier_count;
			if (list_count > 0)
			{
				if (list[key] != NONE) trigger_map_action(find_map_action_index(list[key]));
				map_action_debug(action_index, "changing state of lock %d to %d", int(key), int(now_satisfied));
			}
			// Recorded even when the lists are empty, so the stored states follow the keys in
			// every case.
			state.current_states[key] = now_satisfied;
		}
	}

	if (satisfied != state.current_lock_count)
	{
		const uint32_t count_field = lock_count_field_name(satisfied);
		map_action_parameter transition;
		if (!get_map_action_parameter(&transition, action_index, 0, count_field, _parameter_action_identifier))
			map_action_debug(action_index, "no state transition action specified");
		else
		{
			// The count's field holds the transition action first and, optionally, an inhibiting
			// action second. With two keys satisfied and a version of 1601 or later, the field is
			// '___2'.
			int16_t elements[2] = {NONE, NONE};
			get_indexed_short_integer_parameter(action_index, count_field, _parameter_action_identifier, &elements[0], 0);
			get_indexed_short_integer_parameter(action_index, count_field, _parameter_action_identifier, &elements[1], 1);
			const int16_t inhibition = transition.count > 1 ? find_map_action_index(elements[1]) : int16_t(NONE);
			int32_t inhibited = 0;
			if (inhibition != NONE)
			{
				inhibited = trigger_map_action(inhibition);
				map_action_debug(action_index, "trigger of inhibition %d returned 0x%x", int(elements[1]), unsigned(inhibited));
			}
			// Success from the second action holds the transition back. The stored count is then
			// not updated, so the next run tries again as long as the number of satisfied keys
			// still differs from it.
			if (inhibited & _map_action_proc_succeeded_flag) map_action_debug(action_index, "inhibition not met");
			else if (const int16_t next = find_map_action_index(elements[0]); next != NONE)
			{
				trigger_map_action(next);
				// The name is copied: the line's prefix reads this action's name through the same text.
				char name[MAXIMUM_MAP_ACTION_NAME_LENGTH + 1];
				strlcpy(name, get_map_action_name(next), sizeof(name));
				map_action_debug(action_index, "key count changed from %d to %d, triggered '%s'", int(state.current_lock_count), int(satisfied), name);
				// Updated only after a transition was really triggered. For a count without a
				// transition the old value stays: going from 1 to an unlisted 2 and back to 1 does
				// not trigger the transition for 1 again.
				state.current_lock_count = satisfied;
			}
			else map_action_debug(action_index, "no state transition action found?");
		}
	}
	encode_lock_state(state, bytes);
	set_unique_map_action_parameter(action_index, field("#sta"), _parameter_character, LOCK_STATE_SIZE, bytes);
	return 0;
}

int32_t mission_action_proc(int16_t action_index)
{
	if (map_action_flag(action_index, field("adva"))) advance_mission(1);
	// Succeeds whether or not 'adva' made the mission advance.
	return _map_action_proc_succeeded_flag;
}

// Reads its own parameters in order as a small program: each non-empty action-identifier parameter
// is an operation named by its field, and its elements are the targets. Other parameters are
// skipped unless an operation takes them as operand. The munger and its count are looked up anew
// on each pass, since an operation may change or delete the munger itself.
int32_t munger_action_proc(int16_t action_index)
{
	map_action_debug(action_index, "Munging...");
	for (int16_t n = 0;; ++n)
	{
		const map_action *munger = get_map_action(action_index);
		if (!munger || n >= munger->parameter_count) break;
		const map_action_parameter_header *header = get_map_action_parameter_header(action_index, n);
		if (!header) break;
		if (header->type != _parameter_action_identifier || header->count <= 0) continue;
		const uint32_t operation = header->field_name;
		int16_t targets[MAXIMUM_MAP_ACTION_PARAMETERS_SIZE / 2];
		const int16_t target_count = header->count;
		// The targets are copied first because the operations below can change the parameter
		// storage that the header points into.
		memcpy(targets, map_action_parameter_elements(const_cast<map_action_parameter_header *>(header)), size_t(target_count) * 2);
		const munger_proc *proc = std::find_if(std::begin(munger_procs), std::end(munger_procs),
			[operation](const munger_proc &row) { return row.field_name == operation; });
		for (int16_t t = 0; t < target_count; ++t)
		{
			const int16_t target = find_map_action_index(targets[t]);
			if (target == NONE) continue;
			if (proc == std::end(munger_procs))
			{
				map_action_debug(action_index, "bad munger field name %s", tag_to_string(operation));
				continue;
			}
			if (proc->kind == _munger_action)
			{
				apply_action_operation(operation, target);
				continue;
			}
			// The next parameter of the munger's own list is this target's operand.
			const map_action_parameter_header *next = get_map_action_parameter_header(action_index, int16_t(n + 1));
			if (!next) continue;
			// Moves past the operand so that the outer loop does not read it as an operation, even
			// if it holds action identifiers. 'pins' with targets A and B followed by parameters X
			// and Y gives X to A and Y to B. A target that was not found takes no operand.
			++n;
			munger_operand operand;
			operand.field_name = next->field_name;
			operand.type = next->type;
			operand.count = next->count;
			memcpy(operand.elements, reinterpret_cast<const uint8_t *>(next) + MAP_ACTION_PARAMETER_HEADER_SIZE,
				size_t(get_parameter_size(next->type, next->count, false)));
			apply_parameter_operation(operation, target, operand);
		}
	}
	return 0;
}

// Computes in 32.32 fixed point, then writes the result to 'refx', 'resu' and, if given, a field
// of another action. Comparisons and logic give 1.0 or 0.
int32_t math_action_proc(int16_t action_index)
{
	const int64_t left = get_operand(action_index, 'l'), right = get_operand(action_index, 'r');
	static const uint32_t operators[] = {field("+___"), field("-___"), field("*___"), field("div_"), field("%___"), field("<___"), field("<=__"),
		field(">___"), field(">=__"), field("==__"), field("!=__"), field("and_"), field("or__"), field("xor_")};
	// Runs parallel to the operators table and to the case numbers below, so the three must be
	// changed together. The null entry is modulo, which prints its own line with integer operands.
	static const char *const formats[] = {"%Lf + %Lf = %Lf", "%Lf - %Lf = %Lf", "%Lf * %Lf = %Lf", "%Lf / %Lf = %Lf", nullptr, "%Lf < %Lf = %Lf",
		"%Lf <= %Lf = %Lf", "%Lf > %Lf = %Lf", "%Lf >= %Lf = %Lf", "%Lf == %Lf = %Lf", "%Lf != %Lf = %Lf", "%Lf && %Lf = %Lf", "%Lf || %Lf = %Lf",
		"%Lf (xor) %Lf = %Lf"};
	int32_t chosen = -1;
	// If several operator flags are set, the first in table order wins, so '+___' beats all the
	// others.
	for (int32_t n = 0; n < int32_t(std::size(operators)) && chosen < 0; ++n)
	{
		if (map_action_flag(action_index, operators[n])) chosen = n;
	}
	auto truth = [](bool value) { return value ? MATH_ONE : int64_t(0); };
	int64_t w = 0;
	switch (chosen)
	{
	case -1:
		w = left;
		map_action_debug(action_index, "%Lf = %Lf (no operand, left-value passed through)", printed(left), printed(w));
		break;
	case 0: w = wrap_add64(left, right); break;
	case 1: w = wrap_sub64(left, right); break;
	// Multiplying two 32.32 values gives 64 fraction bits, so the product needs 128 bits before 32
	// of them are shifted away: 1.5 * 2.0 gives 3.0.
	case 2: w = int64_t((__int128(left) * __int128(right)) >> 32); break;
	case 3:
		if (right == 0)
		{
			map_action_debug(action_index, "%Lf / %Lf = failed (divide by zero)!", printed(left), printed(right));
			// Returns before any result is written, so 'refx', 'resu' and the destination keep
			// their earlier values. Modulo by zero does the same.
			return 0;
		}
		// The scales cancel in the division, leaving a whole quotient cut toward zero, which is
		// shifted back to 32.32: 7.0 / 2.0 gives 3.0. INT64_MIN / -1 does not fit in 64 bits and
		// is handled apart, as the plain division would be undefined.
		w = wrap_shift_left64(left == INT64_MIN && right == -1 ? INT64_MIN : left / right, 32);
		break;
	case 4:
	{
		// Modulo uses only the integer parts: 7.5 % 2.5 is computed as 7 % 2 and gives 1.0.
		const int32_t a = int32_t(left >> 32), b = int32_t(right >> 32);
		if (b == 0)
		{
			map_action_debug(action_index, "%ld %% %ld = failed (modulo by zero)!", long(a), long(b));
			return 0;
		}
		// Any integer modulo -1 is 0; answering directly avoids INT32_MIN % -1, which is undefined
		// in C++. The sign follows the left operand: -7 % 3 gives -1.
		w = wrap_shift_left64(b == -1 ? 0 : a % b, 32);
		map_action_debug(action_index, "%ld %% %ld = %Lf", long(a), long(b), printed(w));
		break;
	}
	case 5: w = truth(left < right); break;
	case 6: w = truth(left <= right); break;
	case 7: w = truth(left > right); break;
	case 8: w = truth(left >= right); break;
	case 9: w = truth(left == right); break;
	case 10: w = truth(left != right); break;
	case 11: w = truth(left != 0 && right != 0); break;
	case 12: w = truth(left != 0 || right != 0); break;
	case 13: w = truth((left != 0) != (right != 0)); break;
	}
	if (chosen >= 0 && formats[chosen]) map_action_debug(action_index, formats[chosen], printed(left), printed(right), printed(w));
	// As with the operands, not comes before negation: a result of 0 with both 'onot' and 'oneg'
	// ends as -1.0.
	if (map_action_flag(action_index, field("onot")))
	{
		const int64_t before = w;
		w = truth(w == 0);
		map_action_debug(action_index, "!%Lf = %Lf", printed(before), printed(w));
	}
	if (map_action_flag(action_index, field("oneg")))
	{
		const int64_t before = w;
		w = wrap_neg64(w);
		map_action_debug(action_index, "-%Lf = %Lf", printed(before), printed(w));
	}
	// An existing field keeps its kind. Without one, 'refx' is created as fixed and 'resu' as
	// integer, so a result of 2.5 leaves 2.5 in the first and 2 in the second.
	const int16_t refx_type = own_parameter_type(action_index, field("refx")), resu_type = own_parameter_type(action_index, field("resu"));
	write_math_value(action_index, field("refx"), refx_type == NONE || refx_type == _parameter_fixed, w);
	write_math_value(action_index, field("resu"), resu_type == _parameter_fixed, w);

	int16_t destination_identifier;
	uint32_t destination_field;
	if (map_action_short(action_index, field("dact"), _parameter_action_identifier, &destination_identifier) &&
		map_action_long(action_index, field("dfld"), _parameter_field_name, reinterpret_cast<int32_t *>(&destination_field)) &&
		destination_field != NONE_TAG)
	{
		const int16_t destination = find_map_action_index(destination_identifier);
		if (destination != NONE)
		{
			const int16_t type = own_parameter_type(destination, destination_field);
			// The destination field keeps its kind if the action already has it; only a new field
			// is governed by 'fixd', which makes it fixed instead of integer.
			write_math_value(destination, destination_field, type == NONE ? map_action_flag(action_index, field("fixd")) : type == _parameter_fixed, w);
		}
	}
	// Tests the full 32.32 value, not the stored integer: a result of 0.25 succeeds although an
	// integer 'resu' holds 0.
	return w != 0 ? _map_action_proc_succeeded_flag : 0;
}
