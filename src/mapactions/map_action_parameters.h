// map_action_parameters: reading an action's parameters.
//
// Every reader of map action parameters comes through here: the handlers,
// the scheduler, and callers outside the subsystem (the player set-up reads
// the restricted teams of 'prta' actions). Lookups never change the buffer.
//
// The finder walks an action's own parameters in block order and, unless
// _dont_resolve_links_flag is given, follows its 'link' parameters (type 3)
// breadth-first: the asked action's parameters, then those of the actions it
// links to in the order the links were met, then theirs. Only the entries
// already scanned are compared when a link is queued, so an action not yet
// scanned may be queued twice (and its parameters returned twice), while a
// chain that comes back to a scanned action is not followed again: every
// search ends. The stack holds 64 entries; a link past them is dropped.
//
// The cached lookup (get_map_action_parameter) keeps the finder's list of
// one action (up to 64 handles, empty parameters included) keyed by the
// action, the caller's flag 1, the game time and the edit counter of
// map_actions.h, so repeated lookups of one action within one tick between
// two edits scan at most 64 handles; past them it searches uncached.
//
// Handler conventions (for everyone who writes a handler):
// - a flag is tested with get_map_action_parameter(nullptr, action, _return_empty_arrays_flag, name, _parameter_flag);
// - a single value is element 0 of an indexed getter (links followed, empty ones skipped);
// - a list is gathered with get_combined_map_action_parameter (links followed);
// - an identifier list is acted on with call_functions_with_actions_in_parameter,
//   or the getter and call_function_with_action_identifiers, which copy the
//   identifiers first, so that the function may edit the buffer;
// - private state is a character parameter named '#...' or '!...' written
//   whole with set_unique_map_action_parameter and read back with
//   get_map_action_structure, which accepts exactly the expected size;
//   handlers check what they read back before use (map data are outside input).
// Handles and element addresses are valid until the next edit of the buffer.
#pragma once

#include <cstdint>

#include "map_actions.h"

enum : uint32_t
{
	_dont_resolve_links_flag = 1,
	_return_empty_arrays_flag = 2,
	_only_return_one_element_arrays_flag = 4 // no caller passes it; it limits results to counts of exactly 1
};

enum
{
	MAXIMUM_FIND_MAP_ACTION_PARAMETER_STACK_SIZE = 64,
	MAXIMUM_CACHED_MAP_ACTION_PARAMETERS = 64
};

struct find_map_action_parameter_stack_entry
{
	int16_t action_index;
	int16_t parameter_index; // the next one of that action to look at
};

struct find_map_action_parameter_state
{
	uint32_t flags;
	uint32_t field_name_filter; // NONE_TAG: any
	int16_t type_filter; // NONE: any
	int16_t stack_index; // the entry being scanned
	int16_t stack_size; // entries queued
	find_map_action_parameter_stack_entry stack[MAXIMUM_FIND_MAP_ACTION_PARAMETER_STACK_SIZE];
};

void new_find_map_action_parameter_state(find_map_action_parameter_state *state, int16_t action_index, uint32_t flags,
	uint32_t field_name_filter, int16_t type_filter);
// 1 and the next match in `result` (which may be none), 0 at the end.
int32_t find_next_map_action_parameter(find_map_action_parameter_state *state, map_action_parameter *result);

// The first match in finder order (field name NONE_TAG and type NONE match
// anything); `result` may be none to test presence.
int32_t get_map_action_parameter(map_action_parameter *result, int16_t action_index, uint32_t flags, uint32_t field_name, int16_t type);
// The handle's first element, checked against its header; none when the
// handle no longer names its parameter.
uint8_t *extract_parameter_array_address(const map_action_parameter *parameter);
// The lookup cache forgets everything (a map starts or ends).
void invalidate_map_action_parameter_cache(void);

// Every non-empty parameter of that name and type (links followed),
// concatenated in finder order into `data`, at most maximum_count elements;
// the number stored.
int32_t get_combined_map_action_parameter(int16_t action_index, uint32_t field_name, int16_t type, void *data, int32_t maximum_count);

// Element `index` of the first non-empty parameter of that name and type
// (links followed); 0 and the result untouched when there is none or the
// index lies outside it.
int32_t get_indexed_byte_parameter(int16_t action_index, uint32_t field_name, int16_t type, uint8_t *result, int32_t index);
int32_t get_indexed_short_integer_parameter(int16_t action_index, uint32_t field_name, int16_t type, int16_t *short_integer, int32_t index);
int32_t get_indexed_long_integer_parameter(int16_t action_index, uint32_t field_name, int16_t type, int32_t *long_integer, int32_t index);
int32_t get_indexed_world_point2d_parameter(int16_t action_index, uint32_t field_name, world_point2d *point, int32_t index);
int32_t get_indexed_world_rectangle2d_parameter(int16_t action_index, uint32_t field_name, world_rectangle2d *rectangle, int32_t index);
int32_t get_indexed_world_point3d_parameter(int16_t action_index, uint32_t field_name, world_point3d *point, int32_t index);

// Handler state: the action's own first character parameter of that name
// (links not followed); 1 and its bytes in `buffer` only when its count is
// exactly `size`.
int32_t get_map_action_structure(int16_t action_index, uint32_t field_name, int32_t size, void *buffer);

typedef void (*map_action_index_proc)(int16_t action_index);

// For each of the first min(count, 30) identifiers, in order, `function`
// with the index of the first live action bearing it, or NONE.
void call_function_with_action_identifiers(map_action_index_proc function, const int16_t *identifiers, int32_t count);
// The same for the first non-empty type-3 parameter of that name (links
// followed); 0 when there is none.
int32_t call_functions_with_actions_in_parameter(map_action_index_proc function, int16_t action_index, uint32_t field_name);
// all: whether every named action has succeeded; otherwise whether any
// has. Identifiers naming no action are passed over.
bool test_actions_for_success(const int16_t *identifiers, int32_t count, bool all);

// Every integer parameter (links followed, empty ones skipped) of every live
// action tagged `action_tag`, in slot order (the player set-up's 'prta').
typedef void (*map_action_integer_parameter_visit_proc)(const int32_t *elements, int32_t count, void *user);
void visit_map_action_integer_parameters_of_tag(uint32_t action_tag, map_action_integer_parameter_visit_proc visit, void *user);
