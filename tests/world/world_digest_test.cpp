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
	register_units_digest(nullptr);
	uint64_t without_units = compute_world_digest();
	register_units_digest(digest_units);
	EXPECT_NE(compute_world_digest(), without_units);
	register_units_digest(nullptr);
	EXPECT_EQ(compute_world_digest(), without_units);
}

namespace
{
struct three_values
{
	uint16_t first, second, third;
};

// Hashes the records member by member, in the description's order, as the
// digest defines them.
uint64_t digest_by_members(const digest_record_description &description, const three_values *records, int32_t count)
{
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
// in order and whole, listed out of order, or with bytes no member covers.
TEST(world_digest, records_of_16bit_values_hash_by_their_members)
{
	const three_values records[2] = {{0x0102, 0x0304, 0x0506}, {0xa0b0, 0xc0d0, 0xe0f0}};
	const digest_member in_order[] = {{"first", 0, 2, 1, _digest_member_value, 0, nullptr, 0, 0},
		{"rest", 2, 2, 2, _digest_member_value, 0, nullptr, 0, 0}};
	const digest_member reversed[] = {{"third", 4, 2, 1, _digest_member_value, 0, nullptr, 0, 0},
		{"first", 0, 2, 2, _digest_member_value, 0, nullptr, 0, 0}};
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
		world_digest digest;
		world_digest_start(&digest);
		world_digest_add_record(&digest, &description, records, 2);
		EXPECT_EQ(digest.hash, digest_by_members(description, records, 2));
	}
}
