/*
 * Checks the world digest by computing each expected hash a second way: from published constants,
 * from single bytes, or from add8 to add64 calls spelled out by hand. Record descriptions tell
 * world_digest_add_record which bytes count, and the tests compare its result with a plain walk
 * over the same members. The units callback is shared state outside the digest, so the test that
 * registers one also removes it. The last test builds on the earlier pieces, adding nested records
 * and then a datum array.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "world_digest.h"

// Known FNV-1a 64 values: the digest is a stable format that runs on other
// builds must reproduce.
TEST(world_digest, known_values_and_big_endian_fields)
{
	world_digest digest;
	world_digest_start(&digest);
	EXPECT_EQ(digest.hash, 0xcbf29ce484222325ull);
	world_digest_add_bytes(&digest, "a", 1);
	EXPECT_EQ(digest.hash, 0xaf63dc4c8601ec8cull);

	world_digest a, b;
	world_digest_start(&a);
	world_digest_start(&b);
	// The four bytes 1, 2, 3, 4 in array order must match 0x01020304, so the high byte goes in
	// first whatever the machine's own byte order.
	world_digest_add32(&a, 0x01020304u);
	const uint8_t bytes[4] = {1, 2, 3, 4};
	world_digest_add_bytes(&b, bytes, 4);
	EXPECT_EQ(a.hash, b.hash);
}

static void digest_units(world_digest *digest)
{
	world_digest_add16(digest, 0x8001);
}

TEST(world_digest, units_contribution_changes_the_digest)
{
	// Registration outlives a single call, so the baseline is taken with no callback set. Clearing
	// it again at the end must bring the baseline back, which also shows that computing a digest
	// leaves nothing behind.
	register_units_digest(nullptr);
	uint64_t without_units = compute_world_digest();
	register_units_digest(digest_units);
	EXPECT_NE(compute_world_digest(), without_units);
	register_units_digest(nullptr);
	EXPECT_EQ(compute_world_digest(), without_units);
}

namespace
{
// Three 16-bit fields pack into 6 bytes with no padding, at offsets 0, 2 and 4. An array of these
// is one unbroken run of values.
struct three_values
{
	uint16_t first, second, third;
};

// Hashes the records member by member, in the description's order, as the
// digest defines them.
uint64_t digest_by_members(const digest_record_description &description, const three_values *records, int32_t count)
{
	// The walk steps 2 bytes per value and looks at neither kind nor mask, so it suits just
	// descriptions made of plain 16-bit value members.
	world_digest digest;
	world_digest_start(&digest);
	for (int32_t index = 0; index < count; ++index)
		for (uint32_t member = 0; member < description.member_count; ++member)
		{
			const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&records[index]) + description.members[member].offset;
			for (uint32_t n = 0; n < description.members[member].count; ++n, bytes += 2)
			{
				uint16_t value;
				memcpy(&value, bytes, 2);
				world_digest_add16(&digest, value);
			}
		}
	return digest.hash;
}
} // namespace

// Records of 16-bit values hash as their members say whatever their layout:
// in order and whole, listed out of order, or with bytes no member covers;
// whole ones over every count of values left after the fast path's rounds.
TEST(world_digest, records_of_16bit_values_hash_by_their_members)
{
	three_values records[9];
	// A fixed start gives the same values on each run. The generator has full period over 16 bits,
	// so the 27 values all differ and a swapped or skipped one alters the hashed bytes. The
	// unsigned multiplier keeps the product out of signed overflow.
	uint16_t next = 0x8f01;
	for (three_values &record : records)
		for (uint16_t *value : {&record.first, &record.second, &record.third}) *value = next = uint16_t(next * 31421u + 6927u);
	const digest_member in_order[] = {{"first", 0, 2, 1, _digest_member_value, 0, nullptr, 0, 0},
		{"rest", 2, 2, 2, _digest_member_value, 0, nullptr, 0, 0}};
	// Covers the whole record but takes offset 4 before offsets 0 and 2, so hashing straight
	// through memory would give the wrong order.
	const digest_member reversed[] = {{"third", 4, 2, 1, _digest_member_value, 0, nullptr, 0, 0},
		{"first", 0, 2, 2, _digest_member_value, 0, nullptr, 0, 0}};
	// Bytes 2 and 3 belong to no member, so `second` must not reach the hash.
	const digest_member with_gap[] = {{"first", 0, 2, 1, _digest_member_value, 0, nullptr, 0, 0},
		{"third", 4, 2, 1, _digest_member_value, 0, nullptr, 0, 0}};
	const struct
	{
		const char *name;
		const digest_member *members;
		uint32_t count;
	} cases[] = {{"in order", in_order, 2}, {"reversed", reversed, 2}, {"with a gap", with_gap, 2}};
	for (const auto &entry : cases)
	{
		SCOPED_TRACE(entry.name);
		const digest_record_description description = {"three values", sizeof(three_values), entry.members, entry.count};
		// Counts 0 to 9 give 0, 3, 6 up to 27 values. Counts 0 to 7 already leave each remainder
		// from 0 to 7 when divided by 8. Count 0 must leave the start value untouched.
		for (int32_t count = 0; count <= 9; ++count)
		{
			SCOPED_TRACE(count);
			world_digest digest;
			world_digest_start(&digest);
			world_digest_add_record(&digest, &description, records, count);
			EXPECT_EQ(digest.hash, digest_by_members(description, records, count));
		}
	}
}

namespace
{
struct inner_pair
{
	int8_t small;
	uint8_t pad;
	int16_t count; // of `items` in use
	uint32_t items[3];
};

// Fields fall on their natural alignment: `wide` at 8, `pairs` at 16, each pair 16 bytes, 48 in
// total. The descriptions below repeat these offsets as literals, so a changed field needs both
// edited.
struct mixed_record
{
	uint8_t byte;
	uint8_t unused;
	uint16_t flags; // the low byte is local
	uint32_t word;
	uint64_t wide;
	inner_pair pairs[2];
};

inline constexpr digest_member inner_item_members[] = {{"item", 0, 4, 1, _digest_member_value, 0, nullptr, 0, 0}};
inline constexpr digest_record_description inner_item_description = {"item", 4, inner_item_members, 1};
// The closing 2, 2 of `items` locate its count: offset 2, 2 bytes wide, which is the `count`
// field.
inline constexpr digest_member inner_pair_members[] = {{"small", 0, 1, 1, _digest_member_value, 0, nullptr, 0, 0},
	{"pad", 1, 1, 1, _digest_member_unused, 0, nullptr, 0, 0}, {"count", 2, 2, 1, _digest_member_value, 0, nullptr, 0, 0},
	{"items", 4, 4, 3, _digest_member_counted_record, 0, &inner_item_description, 2, 2}};
inline constexpr digest_record_description inner_pair_description = {"inner_pair", sizeof(inner_pair), inner_pair_members, 4};
// The 0x00ff on `flags` marks the bits left out, so 0xabcd hashes as 0xab00.
inline constexpr digest_member mixed_members[] = {{"byte", 0, 1, 1, _digest_member_value, 0, nullptr, 0, 0},
	{"unused", 1, 1, 1, _digest_member_local, 0, nullptr, 0, 0}, {"flags", 2, 2, 1, _digest_member_value, 0x00ff, nullptr, 0, 0},
	{"word", 4, 4, 1, _digest_member_value, 0, nullptr, 0, 0}, {"wide", 8, 8, 1, _digest_member_value, 0, nullptr, 0, 0},
	{"pairs", 16, sizeof(inner_pair), 2, _digest_member_record, 0, &inner_pair_description, 0, 0}};
inline constexpr digest_record_description mixed_description = {"mixed_record", sizeof(mixed_record), mixed_members, 6};
// A negative result means no fault was found, so a description that stops matching its struct
// breaks the build.
static_assert(digest_description_first_fault(mixed_members, 6, sizeof(mixed_record)) < 0);
static_assert(digest_description_first_fault(inner_pair_members, 4, sizeof(inner_pair)) < 0);
} // namespace

// Every width hashes big-endian, local bits and members stay out, a counted
// array hashes its count and only the elements in use (none for a negative
// count, all for one past the end), nested records in place.
TEST(world_digest, records_of_every_width_hash_as_their_values_in_order)
{
	mixed_record records[2] = {};
	// The four pair counts are 2, -1, 5 and 0, which put 2, 0, 3 and 0 items in use.
	records[0] = {0x81, 0x55, 0xabcd, 0x01020304, 0x1122334455667788ull, {{-3, 9, 2, {7, 8, 9}}, {4, 0, -1, {1, 2, 3}}}};
	records[1] = {0x02, 0x66, 0x1234, 0xfffffffe, 0x8000000000000001ull, {{0, 1, 5, {10, 11, 12}}, {1, 2, 0, {4, 5, 6}}}};
	world_digest expected;
	world_digest_start(&expected);
	for (const mixed_record &record : records)
	{
		world_digest_add8(&expected, record.byte);
		world_digest_add16(&expected, uint16_t(record.flags & 0xff00));
		world_digest_add32(&expected, record.word);
		world_digest_add64(&expected, record.wide);
		for (const inner_pair &pair : record.pairs)
		{
			world_digest_add8(&expected, uint8_t(pair.small));
			// The count enters twice: first as the plain member, unclamped (5 stays 5, -1 becomes
			// 0xffff), then as the clamped 32-bit number in use ahead of the items.
			world_digest_add16(&expected, uint16_t(pair.count));
			const uint32_t in_use = pair.count < 0 ? 0 : pair.count > 3 ? 3 : uint32_t(pair.count);
			world_digest_add32(&expected, in_use);
			for (uint32_t n = 0; n < in_use; ++n) world_digest_add32(&expected, pair.items[n]);
		}
	}
	world_digest digest;
	world_digest_start(&digest);
	world_digest_add_record(&digest, &mixed_description, records, 2);
	EXPECT_EQ(digest.hash, expected.hash);

	// A data array: its bookkeeping, then a free slot as a zero identifier.
	mixed_record slots[2] = {records[0], records[1]};
	// These two bytes share the slot's first 16 bits, the identifier, so both must be zero for the
	// slot to read as free. Slot 0 keeps 0x81 and 0x55 there.
	slots[1].byte = 0;
	slots[1].unused = 0;
	// Zeroing matters because the whole name field is hashed, including the bytes after the
	// terminator.
	datum_globals array = {};
	strcpy(array.name, "mixed");
	array.maximum_count = 2;
	array.size = sizeof(mixed_record);
	array.count = 2;
	array.total_count = 1;
	array.first_free_index = 1;
	array.next_identifier = -32767;
	array.data = slots;
	world_digest_start(&expected);
	for (uint8_t character : array.name) world_digest_add8(&expected, character);
	// The hash follows this list's order, not the order of the assignments above. The identifier
	// -32767 goes in as 0x8001.
	for (int16_t field : {array.maximum_count, array.size, array.globals_size, array.first_free_index, array.count, array.total_count,
			 array.next_identifier})
		world_digest_add16(&expected, uint16_t(field));
	world_digest_add_record(&expected, &mixed_description, &slots[0]);
	// The free slot adds two zero bytes and nothing else; its leftover `flags`, `word` and pairs
	// stay out.
	world_digest_add16(&expected, 0);
	world_digest_start(&digest);
	world_digest_add_datum_array(&digest, &array, &mixed_description);
	EXPECT_EQ(digest.hash, expected.hash);
}
