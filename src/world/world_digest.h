// world_digest: one 64-bit hash of the whole lock-step state.
//
// Two machines (or a film and its replay) that agree on every digest agree
// on the world. compute_world_digest walks the lock-step modules in the fixed
// order of world_digest.cpp; the units register one procedure that adds all
// of their modules, in their own fixed order, after the world's; the map
// actions register theirs, which comes last.
//
// Every lock-step record is hashed whole, from its record description: one
// entry per member, in the record's order, covering every byte of it. A
// member is a value (hashed big-endian at its width), a nested record (hashed
// by its own description), or one of the members that never reach the
// digest: local (this machine's own: local effects, camera, drawing,
// selection), a native pointer, or named padding. A value may also have
// local bits, cleared before it is hashed. The description must cover the
// record exactly (checked at compile time by VAEL_DIGEST_DESCRIPTION), so a
// member added to a record cannot be forgotten: it fails the build until
// the description names it. The test of the digest walks every description
// reached and compares the members left out with its own explicit list.
//
// Data arrays are hashed with their bookkeeping (count, first free slot,
// next identifier) and their globals block: world_digest_add_datum_array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "data_arrays.h"
#include "world_math.h"

struct world_digest
{
	uint64_t hash; // FNV-1a, 64 bits
};

void world_digest_start(world_digest *digest);
void world_digest_add_bytes(world_digest *digest, const void *bytes, size_t count);
void world_digest_add8(world_digest *digest, uint8_t value);
void world_digest_add16(world_digest *digest, uint16_t value);
void world_digest_add32(world_digest *digest, uint32_t value);
void world_digest_add64(world_digest *digest, uint64_t value);

// ---------------------------------------------------------------- record descriptions

enum : uint8_t
{
	_digest_member_value, // hashed big-endian, element by element
	_digest_member_record, // elements hashed by a nested description
	_digest_member_counted_record, // the first `count member` elements hashed by a nested description
	_digest_member_local, // this machine's own state: never hashed
	_digest_member_pointer, // a native pointer: never hashed (what it names is hashed where it lives)
	_digest_member_unused // padding the record names: never hashed
};

struct digest_record_description;

struct digest_member
{
	const char *name;
	uint32_t offset;
	uint32_t width; // bytes of one element
	uint32_t count; // elements, one after another
	uint8_t kind; // _digest_member_...
	uint64_t local_bits; // of a value: bits cleared before hashing
	const digest_record_description *record; // of a nested record
	uint32_t count_offset, count_width; // of a counted record: the signed member that counts the elements in use
};

struct digest_record_description
{
	const char *name;
	uint32_t size; // sizeof the record
	const digest_member *members;
	uint32_t member_count;
};

template <typename member_type>
constexpr digest_member make_digest_member(const char *name, size_t offset, uint8_t kind, uint64_t local_bits = 0,
	const digest_record_description *record = nullptr, size_t count_offset = 0, size_t count_width = 0)
{
	using element = std::remove_cv_t<std::remove_all_extents_t<member_type>>;
	digest_member member = {name, uint32_t(offset), uint32_t(sizeof(element)), uint32_t(sizeof(member_type) / sizeof(element)), kind,
		local_bits, record, uint32_t(count_offset), uint32_t(count_width)};
	if (kind == _digest_member_value)
	{
		static_assert(std::is_arithmetic_v<element> || std::is_enum_v<element> || std::is_pointer_v<element> || std::is_class_v<element>,
			"a member's elements are numbers, pointers or records");
		if constexpr (std::is_pointer_v<element>) member.kind = _digest_member_pointer;
		else if constexpr (std::is_class_v<element>) member.kind = uint8_t(0xff); // a record needs VAEL_DIGEST_RECORD
		else if (member.width != 1 && member.width != 2 && member.width != 4 && member.width != 8) member.kind = uint8_t(0xff);
	}
	return member;
}

#define VAEL_DIGEST_MEMBER_TYPE(record_type, member) decltype(std::declval<record_type &>().member)
// A value member (pointers are told apart by themselves).
#define VAEL_DIGEST_VALUE(record_type, member) \
	make_digest_member<VAEL_DIGEST_MEMBER_TYPE(record_type, member)>(#member, offsetof(record_type, member), _digest_member_value)
// A value member some of whose bits are local.
#define VAEL_DIGEST_VALUE_WITH_LOCAL_BITS(record_type, member, bits) \
	make_digest_member<VAEL_DIGEST_MEMBER_TYPE(record_type, member)>(#member, offsetof(record_type, member), _digest_member_value, (bits))
// A nested record (or array of them) with its description.
#define VAEL_DIGEST_RECORD(record_type, member, description) \
	make_digest_member<VAEL_DIGEST_MEMBER_TYPE(record_type, member)>(#member, offsetof(record_type, member), _digest_member_record, 0, \
		&(description))
// An array of records of which only the first `count` (another member of
// the record, a signed integer) are in use: the rest may hold what an
// earlier map left and are never hashed.
#define VAEL_DIGEST_COUNTED_RECORD(record_type, member, description, count) \
	make_digest_member<VAEL_DIGEST_MEMBER_TYPE(record_type, member)>(#member, offsetof(record_type, member), \
		_digest_member_counted_record, 0, &(description), offsetof(record_type, count), sizeof(std::declval<record_type &>().count))
#define VAEL_DIGEST_LOCAL(record_type, member) \
	make_digest_member<VAEL_DIGEST_MEMBER_TYPE(record_type, member)>(#member, offsetof(record_type, member), _digest_member_local)
// A member of native pointers (a table of procedures).
#define VAEL_DIGEST_POINTERS(record_type, member) \
	make_digest_member<VAEL_DIGEST_MEMBER_TYPE(record_type, member)>(#member, offsetof(record_type, member), _digest_member_pointer)
#define VAEL_DIGEST_UNUSED(record_type, member) \
	make_digest_member<VAEL_DIGEST_MEMBER_TYPE(record_type, member)>(#member, offsetof(record_type, member), _digest_member_unused)

// The first byte of the record the members leave out or cover twice (or
// where a member is malformed); -1 when they cover it exactly, in order.
constexpr int64_t digest_description_first_fault(const digest_member *members, uint32_t count, uint32_t size)
{
	uint32_t end = 0;
	for (uint32_t index = 0; index < count; ++index)
	{
		const digest_member &member = members[index];
		if (member.offset != end || member.kind > _digest_member_unused || member.count == 0) return end;
		if ((member.kind == _digest_member_record || member.kind == _digest_member_counted_record) && member.record->size != member.width)
			return end;
		if (member.kind == _digest_member_counted_record && member.count_width != 1 && member.count_width != 2 && member.count_width != 4)
			return end;
		end = member.offset + member.width * member.count;
	}
	return end == size ? -1 : int64_t(end);
}

template <int64_t first_fault>
struct digest_description_check
{
	static_assert(first_fault < 0, "the record description leaves this byte out, covers it twice or names a member wrongly");
	static constexpr bool value = true;
};

// name##_digest_description, a description of `record_type` from the
// members of name##_digest_members (declared just before), checked.
#define VAEL_DIGEST_DESCRIPTION(name, record_type) \
	inline constexpr digest_record_description name##_digest_description = {#record_type, uint32_t(sizeof(record_type)), \
		name##_digest_members, uint32_t(sizeof(name##_digest_members) / sizeof(name##_digest_members[0]))}; \
	static_assert(digest_description_check<digest_description_first_fault(name##_digest_members, \
		uint32_t(sizeof(name##_digest_members) / sizeof(name##_digest_members[0])), uint32_t(sizeof(record_type)))>::value)

// Descriptions of the foundation's shared records.
inline constexpr digest_member world_point2d_digest_members[] = {VAEL_DIGEST_VALUE(world_point2d, x), VAEL_DIGEST_VALUE(world_point2d, y)};
VAEL_DIGEST_DESCRIPTION(world_point2d, world_point2d);
inline constexpr digest_member world_point3d_digest_members[] = {VAEL_DIGEST_VALUE(world_point3d, x), VAEL_DIGEST_VALUE(world_point3d, y),
	VAEL_DIGEST_VALUE(world_point3d, z)};
VAEL_DIGEST_DESCRIPTION(world_point3d, world_point3d);
inline constexpr digest_member short_world_point3d_digest_members[] = {VAEL_DIGEST_VALUE(short_world_point3d, x),
	VAEL_DIGEST_VALUE(short_world_point3d, y), VAEL_DIGEST_VALUE(short_world_point3d, z)};
VAEL_DIGEST_DESCRIPTION(short_world_point3d, short_world_point3d);
inline constexpr digest_member world_vector2d_digest_members[] = {VAEL_DIGEST_VALUE(world_vector2d, i), VAEL_DIGEST_VALUE(world_vector2d, j)};
VAEL_DIGEST_DESCRIPTION(world_vector2d, world_vector2d);
inline constexpr digest_member world_vector3d_digest_members[] = {VAEL_DIGEST_VALUE(world_vector3d, i), VAEL_DIGEST_VALUE(world_vector3d, j),
	VAEL_DIGEST_VALUE(world_vector3d, k)};
VAEL_DIGEST_DESCRIPTION(world_vector3d, world_vector3d);
inline constexpr digest_member fixed_vector3d_digest_members[] = {VAEL_DIGEST_VALUE(fixed_vector3d, i), VAEL_DIGEST_VALUE(fixed_vector3d, j),
	VAEL_DIGEST_VALUE(fixed_vector3d, k)};
VAEL_DIGEST_DESCRIPTION(fixed_vector3d, fixed_vector3d);
inline constexpr digest_member world_location3d_digest_members[] = {
	VAEL_DIGEST_RECORD(world_location3d, position, world_point3d_digest_description),
	VAEL_DIGEST_RECORD(world_location3d, velocity, world_vector3d_digest_description), VAEL_DIGEST_VALUE(world_location3d, height),
	VAEL_DIGEST_VALUE(world_location3d, yaw), VAEL_DIGEST_VALUE(world_location3d, pitch)};
VAEL_DIGEST_DESCRIPTION(world_location3d, world_location3d);
inline constexpr digest_member world_rectangle2d_digest_members[] = {
	VAEL_DIGEST_RECORD(world_rectangle2d, minimum_corner, world_point2d_digest_description),
	VAEL_DIGEST_RECORD(world_rectangle2d, maximum_corner, world_point2d_digest_description)};
VAEL_DIGEST_DESCRIPTION(world_rectangle2d, world_rectangle2d);
inline constexpr digest_member short_world_rectangle3d_digest_members[] = {
	VAEL_DIGEST_RECORD(short_world_rectangle3d, minimum_corner, short_world_point3d_digest_description),
	VAEL_DIGEST_RECORD(short_world_rectangle3d, maximum_corner, short_world_point3d_digest_description)};
VAEL_DIGEST_DESCRIPTION(short_world_rectangle3d, short_world_rectangle3d);
inline constexpr digest_member matrix3x3_digest_members[] = {VAEL_DIGEST_VALUE(matrix3x3, n)};
VAEL_DIGEST_DESCRIPTION(matrix3x3, matrix3x3);
// A data array's bookkeeping: what the next allocation depends on.
inline constexpr digest_member datum_globals_digest_members[] = {VAEL_DIGEST_VALUE(datum_globals, name),
	VAEL_DIGEST_VALUE(datum_globals, maximum_count), VAEL_DIGEST_VALUE(datum_globals, size), VAEL_DIGEST_VALUE(datum_globals, globals_size),
	VAEL_DIGEST_VALUE(datum_globals, first_free_index), VAEL_DIGEST_VALUE(datum_globals, count),
	VAEL_DIGEST_VALUE(datum_globals, total_count), VAEL_DIGEST_VALUE(datum_globals, next_identifier),
	VAEL_DIGEST_VALUE(datum_globals, data), VAEL_DIGEST_VALUE(datum_globals, globals)};
VAEL_DIGEST_DESCRIPTION(datum_globals, datum_globals);

// Hashes one record (or `count` of them, one after another) by its description.
void world_digest_add_record(world_digest *digest, const digest_record_description *description, const void *record, int32_t count = 1);
// Hashes a data array: its bookkeeping, its globals block (by `globals`,
// when it has one) and every slot below its count, a free slot as its zero
// identifier, a record in use by `records`. Nothing but a marker while no map
// has set it up.
void world_digest_add_datum_array(world_digest *digest, const datum_globals *array, const digest_record_description *records,
	const digest_record_description *globals = nullptr);

// Told of every description a digest hashes from (once for each call;
// nested descriptions are reached through their members) and of every data
// array: what the test of the digest walks. None by default.
typedef void (*world_digest_census_proc)(const digest_record_description *description, const datum_globals *array, void *user);
void set_world_digest_census(world_digest_census_proc proc, void *user);

typedef void (*world_digest_proc)(world_digest *digest);

// The units' contribution (none until registered).
void register_units_digest(world_digest_proc proc);
// The map actions' contribution, after the units' (none until registered).
void register_map_actions_digest(world_digest_proc proc);

// The digest of the current lock-step state.
uint64_t compute_world_digest(void);
