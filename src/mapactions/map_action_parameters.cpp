// map_action_parameters: the finder, the cached lookup and the getters.
#include "map_action_parameters.h"

#include <algorithm>
#include <cstring>

#include "errors.h"
#include "game.h"

#include "lockstep.h"

namespace {

// Looks up an action's parameters either by a fresh walk, whose progress lives in a state the
// caller holds, or through one shared cache holding a single action's list. The typed getters and
// the structure reader ask the cached lookup for a handle, turn it into an address inside the
// action's block and copy the bytes out; the combined getter and the tag visitor run the walk
// themselves. The cache fills only as far as lookups have needed and starts over when its key no
// longer fits. The helpers near the end take identifier lists and call a function on the named
// actions or test their success.
struct params_cache
{
	bool valid;
	int16_t cached_params_action_index;
	bool cached_dont_resolve_links_flag;
	int32_t cached_game_time;
	uint32_t cached_map_actions_state;
	// Filled from the front as lookups reach further; entries at or past cached_params_count hold
	// nothing usable.
	map_action_parameter cached_params[MAXIMUM_CACHED_MAP_ACTION_PARAMETERS];
	int16_t cached_params_count;
	// Set once the walk has run dry, so that a miss among the cached entries is final and the walk
	// is not asked again.
	bool cached_all_parameters;
	// The suspended walk behind the list; a lookup that runs out of entries resumes it where the
	// last one stopped.
	find_map_action_parameter_state state;
};

params_cache cache = {};

bool matches(const map_action_parameter &parameter, uint32_t field_name, int16_t type, uint32_t flags)
{
	if (type != NONE && parameter.type != type) return false;
	if (field_name != NONE_TAG && parameter.field_name != field_name) return false;
	// A count of 0 passes only with _return_empty_arrays_flag, and the one-element flag then
	// rejects it again, since 0 is not 1.
	if (parameter.count <= 0 && !(flags & _return_empty_arrays_flag)) return false;
	if ((flags & _only_return_one_element_arrays_flag) && parameter.count != 1) return false;
	return true;
}

uint32_t edit_counter(void)
{
	return map_action_globals ? map_action_globals->map_actions_state : 0;
}

// The first matching parameter's first element, its element size checked.
const uint8_t *indexed_element(int16_t action_index, uint32_t field_name, int16_t type, int32_t index, int16_t element_size,
	const char *size_assertion)
{
	const parameter_definition *definition = get_parameter_definition(type);
	// The getters copy a fixed number of bytes, so the type's element size has to equal theirs: a
	// type of 4-byte elements asked for through the short getter is logged and refused.
	if (!definition || definition->size != element_size)
	{
		log_message(VAEL_HERE, "assert: %s", size_assertion);
		return nullptr;
	}
	map_action_parameter parameter;
	// Only the first matching list is consulted: with lists of 2 and 5 elements under one name,
	// index 3 fails although the second list reaches that far.
	if (!get_map_action_parameter(&parameter, action_index, 0, field_name, type) || index < 0 || index >= parameter.count) return nullptr;
	const uint8_t *elements = extract_parameter_array_address(&parameter);
	return elements ? elements + size_t(index) * size_t(element_size) : nullptr;
}

} // namespace

void new_find_map_action_parameter_state(find_map_action_parameter_state *state, int16_t action_index, uint32_t flags,
	uint32_t field_name_filter, int16_t type_filter)
{
	vael_assert(type_filter==NONE || (type_filter>=0 && type_filter<NUMBER_OF_MAP_ACTION_PARAMETER_TYPES));
	state->flags = flags;
	state->field_name_filter = field_name_filter;
	state->type_filter = type_filter;
	// Nothing is scanned yet; find_next_map_action_parameter does the work, and it needs a state
	// prepared here first.
	state->stack_index = 0;
	state->stack_size = 1;
	state->stack[0] = {action_index, 0};
}

// Resumes from the state and stops at each match. The stack works as a queue: stack_index only
// moves forward and entries are not removed, so the ones below it are the actions already scanned.
int32_t find_next_map_action_parameter(find_map_action_parameter_state *state, map_action_parameter *result)
{
	while (state->stack_index < state->stack_size && state->stack_index < MAXIMUM_FIND_MAP_ACTION_PARAMETER_STACK_SIZE)
	{
		find_map_action_parameter_stack_entry &entry = state->stack[state->stack_index];
		const map_action *action = get_map_action(entry.action_index);
		while (action && entry.parameter_index < action->parameter_count)
		{
			map_action_parameter parameter;
			// Advanced before any test, so the next call starts just after the parameter returned
			// by this one.
			const int16_t parameter_index = entry.parameter_index++;
			map_action_parameter_header *header = get_map_action_parameter_header(entry.action_index, parameter_index);
			if (!header) break; // the walk would leave the block
			build_map_action_parameter(&parameter, entry.action_index, parameter_index);
			// A link is used up by the walk: while links are resolved it is not returned itself,
			// even to a caller who filters for its name.
			if (!(state->flags & _dont_resolve_links_flag) && parameter.type == _parameter_action_identifier && parameter.field_name == _field_name_link)
			{
				const uint8_t *identifiers = map_action_parameter_elements(header);
				for (int16_t n = 0; n < parameter.count; ++n)
				{
					int16_t identifier;
					memcpy(&identifier, identifiers + 2 * n, 2);
					const int16_t linked = find_map_action_index(identifier);
					if (linked == NONE) continue;
					bool scanned = false;
					for (int16_t before = 0; before < state->stack_index && !scanned; ++before) scanned = state->stack[before].action_index == linked;
					if (scanned || state->stack_size >= MAXIMUM_FIND_MAP_ACTION_PARAMETER_STACK_SIZE) continue;
					state->stack[state->stack_size++] = {linked, 0};
				}
				continue;
			}
			if (matches(parameter, state->field_name_filter, state->type_filter, state->flags))
			{
				if (result) *result = parameter;
				return 1;
			}
		}
		++state->stack_index;
	}
	return 0;
}

void invalidate_map_action_parameter_cache(void)
{
	// Clearing the flag is enough, because the next lookup then resets the key, the count and the
	// walk.
	cache.valid = false;
}

// Goes through the cached entries and, when they run out, draws one more at a time from the
// suspended walk until something matches or the walk ends.
int32_t get_map_action_parameter(map_action_parameter *result, int16_t action_index, uint32_t flags, uint32_t field_name, int16_t type)
{
	// The link flag alone changes which parameters the walk yields, so it is part of the key; the
	// other flags are applied to each entry by matches.
	const bool dont_resolve = (flags & _dont_resolve_links_flag) != 0;
	if (!cache.valid || cache.cached_params_action_index != action_index || cache.cached_dont_resolve_links_flag != dont_resolve ||
		cache.cached_game_time != get_game_time() || cache.cached_map_actions_state != edit_counter())
	{
		cache.valid = true;
		cache.cached_params_action_index = action_index;
		cache.cached_dont_resolve_links_flag = dont_resolve;
		cache.cached_game_time = get_game_time();
		cache.cached_map_actions_state = edit_counter();
		cache.cached_params_count = 0;
		cache.cached_all_parameters = false;
		// Walked without filters and with empty parameters included, so that one list can serve
		// lookups for different names, types and flags.
		new_find_map_action_parameter_state(&cache.state, action_index, (dont_resolve ? uint32_t(_dont_resolve_links_flag) : 0u) | _return_empty_arrays_flag,
			NONE_TAG, NONE);
	}
	for (int16_t index = 0;; ++index)
	{
		// Has to come before the extension below, which would otherwise write entry 64 of a
		// 64-entry array. The fresh search passes over the cached 64 again, and since none of them
		// matched, its first match lies beyond them.
		if (index == MAXIMUM_CACHED_MAP_ACTION_PARAMETERS)
		{
			// Past the cache: an uncached search with the caller's flags and filters.
			find_map_action_parameter_state state;
			new_find_map_action_parameter_state(&state, action_index, flags, field_name, type);
			return find_next_map_action_parameter(&state, result);
		}
		if (index == cache.cached_params_count)
		{
			if (cache.cached_all_parameters) return 0;
			if (!find_next_map_action_parameter(&cache.state, &cache.cached_params[index]))
			{
				cache.cached_all_parameters = true;
				return 0;
			}
			++cache.cached_params_count;
		}
		const map_action_parameter &parameter = cache.cached_params[index];
		if (matches(parameter, field_name, type, flags))
		{
			if (result) *result = parameter;
			return 1;
		}
	}
}

uint8_t *extract_parameter_array_address(const map_action_parameter *parameter)
{
	map_action_parameter_header *header = get_map_action_parameter_header(parameter->action_index, parameter->parameter_index);
	if (!header) return nullptr;
	// An edit of the buffer may have put another parameter at this position. Callers size their
	// copies by the handle's count, so type, name and count all have to agree with the header.
	vael_assert(parameter->type==header->type);
	vael_assert(parameter->field_name==header->field_name);
	vael_assert(parameter->count==header->count);
	return map_action_parameter_elements(header);
}

int32_t get_combined_map_action_parameter(int16_t action_index, uint32_t field_name, int16_t type, void *data, int32_t maximum_count)
{
	const parameter_definition *definition = get_parameter_definition(type);
	if (type == NONE || !definition) return 0;
	find_map_action_parameter_state state;
	new_find_map_action_parameter_state(&state, action_index, 0, field_name, type);
	map_action_parameter parameter;
	int32_t stored = 0;
	uint8_t *out = static_cast<uint8_t *>(data);
	while (stored < maximum_count && find_next_map_action_parameter(&state, &parameter))
	{
		// The last list is cut to the room left: with a maximum of 10, lists of 6 and 7 elements
		// give 6 and then min(7, 4) = 4.
		const int32_t taken = std::min<int32_t>(parameter.count, maximum_count - stored);
		const uint8_t *elements = extract_parameter_array_address(&parameter);
		if (!elements) continue;
		memcpy(out + size_t(stored) * size_t(definition->size), elements, size_t(taken) * size_t(definition->size));
		stored += taken;
	}
	return stored;
}

int32_t get_indexed_byte_parameter(int16_t action_index, uint32_t field_name, int16_t type, uint8_t *result, int32_t index)
{
	if (!result) return log_message(VAEL_HERE, "assert: %s", "result"), 0;
	const uint8_t *element = indexed_element(action_index, field_name, type, index, 1, "get_parameter_definition(type)->size==1");
	if (!element) return 0;
	*result = *element;
	return 1;
}

int32_t get_indexed_short_integer_parameter(int16_t action_index, uint32_t field_name, int16_t type, int16_t *short_integer, int32_t index)
{
	if (!short_integer) return log_message(VAEL_HERE, "assert: %s", "short_integer"), 0;
	const uint8_t *element = indexed_element(action_index, field_name, type, index, 2, "get_parameter_definition(type)->size==2");
	if (!element) return 0;
	// The copy is made bytewise, so the element's address in the block needs no particular
	// alignment.
	memcpy(short_integer, element, 2);
	return 1;
}

int32_t get_indexed_long_integer_parameter(int16_t action_index, uint32_t field_name, int16_t type, int32_t *long_integer, int32_t index)
{
	if (!long_integer) return log_message(VAEL_HERE, "assert: %s", "long_integer"), 0;
	const uint8_t *element = indexed_element(action_index, field_name, type, index, 4, "get_parameter_definition(type)->size==4");
	if (!element) return 0;
	memcpy(long_integer, element, 4);
	return 1;
}

int32_t get_indexed_world_point2d_parameter(int16_t action_index, uint32_t field_name, world_point2d *point, int32_t index)
{
	if (!point) return log_message(VAEL_HERE, "assert: %s", "point"), 0;
	const uint8_t *element = indexed_element(action_index, field_name, _parameter_world_point2d, index, 8, "get_parameter_definition(type)->size==8");
	if (!element) return 0;
	// The lookup checked for 8-byte elements while the copy takes the structure's own size, so the
	// two must stay equal if world_point2d changes.
	memcpy(point, element, sizeof(*point));
	return 1;
}

int32_t get_indexed_world_rectangle2d_parameter(int16_t action_index, uint32_t field_name, world_rectangle2d *rectangle, int32_t index)
{
	if (!rectangle) return log_message(VAEL_HERE, "assert: %s", "rectangle"), 0;
	const uint8_t *element =
		indexed_element(action_index, field_name, _parameter_world_rectangle2d, index, 16, "get_parameter_definition(type)->size==16");
	if (!element) return 0;
	memcpy(rectangle, element, sizeof(*rectangle));
	return 1;
}

int32_t get_indexed_world_point3d_parameter(int16_t action_index, uint32_t field_name, world_point3d *point, int32_t index)
{
	if (!point) return log_message(VAEL_HERE, "assert: %s", "point"), 0;
	const uint8_t *element = indexed_element(action_index, field_name, _parameter_world_point3d, index, 12, "get_parameter_definition(type)->size==12");
	if (!element) return 0;
	memcpy(point, element, sizeof(*point));
	return 1;
}

int32_t get_map_action_structure(int16_t action_index, uint32_t field_name, int32_t size, void *buffer)
{
	map_action_parameter parameter;
	// Empty parameters are included so that the first one of that name decides even when its count
	// is 0; otherwise a later one could be read in its place.
	if (!get_map_action_parameter(&parameter, action_index, _dont_resolve_links_flag | _return_empty_arrays_flag, field_name, _parameter_character))
		return 0;
	// State of another length is refused whole: 12 stored bytes are not read into a 16-byte
	// structure, not even in part.
	if (parameter.action_index != action_index || parameter.count != size) return 0;
	const uint8_t *elements = extract_parameter_array_address(&parameter);
	if (!elements) return 0;
	memcpy(buffer, elements, size_t(size));
	return 1;
}

void call_function_with_action_identifiers(map_action_index_proc function, const int16_t *identifiers, int32_t count)
{
	int16_t copy[MAXIMUM_LOCAL_ACTION_IDENTIFIERS];
	// A negative count becomes 0, and identifiers past the limit are ignored.
	const int32_t taken = std::clamp<int32_t>(count, 0, MAXIMUM_LOCAL_ACTION_IDENTIFIERS);
	if (taken) memcpy(copy, identifiers, size_t(taken) * sizeof(int16_t));
	// Each identifier is resolved just before its own call, so the index is right even if an
	// earlier call created or deleted actions.
	for (int32_t n = 0; n < taken; ++n) function(find_map_action_index(copy[n]));
}

int32_t call_functions_with_actions_in_parameter(map_action_index_proc function, int16_t action_index, uint32_t field_name)
{
	map_action_parameter parameter;
	if (!get_map_action_parameter(&parameter, action_index, 0, field_name, _parameter_action_identifier)) return 0;
	const uint8_t *elements = extract_parameter_array_address(&parameter);
	if (!elements) return 0;
	int16_t identifiers[MAXIMUM_LOCAL_ACTION_IDENTIFIERS];
	const int32_t count = std::min<int32_t>(parameter.count, MAXIMUM_LOCAL_ACTION_IDENTIFIERS);
	memcpy(identifiers, elements, size_t(count) * sizeof(int16_t));
	call_function_with_action_identifiers(function, identifiers, count);
	// Means that a list was found, not that its identifiers named live actions.
	return 1;
}

bool test_actions_for_success(const int16_t *identifiers, int32_t count, bool all)
{
	for (int32_t n = 0; n < count; ++n)
	{
		const map_action *action = get_map_action_by_identifier(identifiers[n]);
		// A list that is empty or names no live action therefore falls through to the end, giving
		// true for all and false for any.
		if (!action) continue;
		const bool succeeded = (action->flags & _map_action_succeeded_flag) != 0;
		if (all && !succeeded) return false;
		if (!all && succeeded) return true;
	}
	return all;
}

void visit_map_action_integer_parameters_of_tag(uint32_t action_tag, map_action_integer_parameter_visit_proc visit, void *user)
{
	// Read once, so slots that a visitor adds beyond this count are not visited.
	const int16_t count = get_map_action_count();
	for (int16_t index = 0; index < count; ++index)
	{
		if (!get_map_action(index) || get_map_action_tag(index) != action_tag) continue;
		find_map_action_parameter_state state;
		new_find_map_action_parameter_state(&state, index, 0, NONE_TAG, _parameter_integer);
		map_action_parameter parameter;
		while (find_next_map_action_parameter(&state, &parameter))
		{
			const uint8_t *elements = extract_parameter_array_address(&parameter);
			if (!elements) continue;
			// Room for as many integers as MAXIMUM_MAP_ACTION_PARAMETERS_SIZE bytes hold; the copy
			// below relies on a parameter's count staying within that.
			int32_t values[MAXIMUM_MAP_ACTION_PARAMETERS_SIZE / 4];
			memcpy(values, elements, size_t(parameter.count) * 4);
			// The array is local to this loop, so a visitor has to copy what it wants to keep.
			visit(values, parameter.count, user);
		}
	}
}
