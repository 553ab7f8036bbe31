// map_action_handler_support: the small readings every handler makes of
// its action, in the usual forms of map_action_parameters.h: a flag's
// presence, element 0 of a value, a list gathered across links, subject
// units turned into indexes, and handler state kept as a big-endian record
// in a character parameter.
#pragma once

#include <cstdint>
#include <cstring>

#include "map_action_parameters.h"
#include "map_actions.h"

enum
{
	MAXIMUM_SUBJECT_UNITS = 400
};

// A flag parameter (type 0) of that name, empty or not, links followed.
inline bool map_action_flag(int16_t action_index, uint32_t field_name)
{
	return get_map_action_parameter(nullptr, action_index, _return_empty_arrays_flag, field_name, _parameter_flag) != 0;
}

// Element 0 of a 32-bit parameter of that name and type; false without one.
inline bool map_action_long(int16_t action_index, uint32_t field_name, int16_t type, int32_t *value)
{
	return get_indexed_long_integer_parameter(action_index, field_name, type, value, 0) != 0;
}

inline bool map_action_short(int16_t action_index, uint32_t field_name, int16_t type, int16_t *value)
{
	return get_indexed_short_integer_parameter(action_index, field_name, type, value, 0) != 0;
}

// The action named by element 0 of an identifier parameter, NONE without one.
inline int16_t map_action_named_action(int16_t action_index, uint32_t field_name)
{
	int16_t identifier;
	return map_action_short(action_index, field_name, _parameter_action_identifier, &identifier) ? find_map_action_index(identifier) : int16_t(NONE);
}

// Up to `maximum` identifiers of every 'subj'-style list (type 2, links
// followed), unconverted; the number read.
int16_t map_action_unit_identifiers(int16_t action_index, uint32_t field_name, int16_t *identifiers, int16_t maximum);

// The unit indexes of every 'subj'-style list (type 2, links followed, at
// most `maximum`), in order, units that no longer exist dropped; the count.
int16_t map_action_subject_units(int16_t action_index, uint32_t field_name, int16_t *indexes, int16_t maximum = MAXIMUM_SUBJECT_UNITS);

// Replaces every own parameter of the action with that name and type by one
// holding the unit identifiers of `indexes`.
void map_action_set_unit_list(int16_t action_index, uint32_t field_name, const int16_t *indexes, int16_t count);

// The most units one order carries in the running game (126, 30 at exactly 1300).
int16_t map_action_units_per_order(void);

// A unit's position (its object's), (0, 0) without one.
world_point2d map_action_unit_position(int16_t monster_index);

// A point on the ground to attack: the mesh's ground height there, raised
// to the media surface when the cell under it has media lying higher.
world_point3d map_action_ground_point(const world_point2d *point);

// Seconds in 16.16 to game ticks, toward zero (in 64 bits).
inline int32_t map_action_seconds_to_ticks(int32_t seconds)
{
	return int32_t((int64_t(seconds) * 30) / 65536);
}

// Handler state as a record of fixed-width fields (explicit pads, 32-bit
// booleans) described by byte-swap codes: kept in the action's own
// character parameter `name` big-endian, field by field. Loading is true
// only for a parameter of exactly `size` bytes; the caller checks what it
// read (map data and saved games are outside input).
bool map_action_load_state(int16_t action_index, uint32_t name, void *record, int32_t size, const byte_swap_code *codes);
void map_action_save_state(int16_t action_index, uint32_t name, const void *record, int32_t size, const byte_swap_code *codes);

// The larger of |dx| and |dy| plus half the smaller.
world_distance map_action_approximate_distance(const world_point2d *p0, const world_point2d *p1);

// Handler state as a big-endian record of 16- and 32-bit fields in a
// character parameter: written and read a field at a time.
struct map_action_state_writer
{
	uint8_t *bytes;
	size_t at = 0;
	void put16(int32_t value) { store_be16(bytes + at, uint16_t(value)), at += 2; }
	void put32(int32_t value) { store_be32(bytes + at, uint32_t(value)), at += 4; }
};

struct map_action_state_reader
{
	const uint8_t *bytes;
	size_t at = 0;
	int16_t get16() { return int16_t(load_be16(bytes + (at += 2) - 2)); }
	int32_t get32() { return int32_t(load_be32(bytes + (at += 4) - 4)); }
};
