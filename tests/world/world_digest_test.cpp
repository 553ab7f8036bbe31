#include <gtest/gtest.h>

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
