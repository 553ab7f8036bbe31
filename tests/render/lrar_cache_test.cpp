// The ring allocator: sequences of allocations with the addresses, slots
// and purges each must give.
#include <gtest/gtest.h>

#include <vector>

#include "lrar_cache.h"

namespace
{

std::vector<intptr_t> purged; // user data of purged blocks, in order

void note_new(void *, int16_t) {}
void note_purge(void *user_data)
{
	purged.push_back(reinterpret_cast<intptr_t>(user_data));
}

struct step
{
	int64_t size;
	int32_t slot; // NONE when refused
	int64_t address;
	std::vector<intptr_t> purged; // user data (the step numbers) of the blocks it purges, in order
	bool full;
};

} // namespace

TEST(lrar_cache_test, allocation_sequences)
{
	struct sequence
	{
		const char *name;
		int64_t minimum, maximum;
		int32_t blocks;
		int16_t alignment_bit, boundary_bit;
		std::vector<step> steps; // step i's user data is i + 1
	};
	const sequence sequences[] = {
		{"alignment, boundaries and a new lap", 0x1003, 0x1100, 4, 4, 6,
			{
				{16, 0, 0x1010, {}, false}, // the minimum raised to 16
				{20, 1, 0x1020, {}, false}, // 32 bytes: 0x1020-0x103f stays inside its 64
				{40, 2, 0x1040, {}, false},
				{32, 3, 0x1080, {}, false}, // 0x1070 would cross 0x1080
				{16, 0, 0x10a0, {1}, false}, // the ring's slot 0 is reused: its block goes
				{96, 1, 0x1040, {2, 3, 4}, true}, // past the end: a new lap, moved off 0x1010's boundary; oldest first
				{-1, NONE, 0, {}, true},
				{0x1000, NONE, 0, {}, true}, // larger than the range
			}},
		{"no boundary; a lap purges what it overlaps", 0, 100, 8, 0, NONE,
			{
				{40, 0, 0, {}, false},
				{40, 1, 40, {}, false},
				{30, 2, 0, {1}, true},
				{15, 3, 30, {2}, true}, // overlaps 40-79
				{100, 4, 0, {3, 4}, true}, // the whole range: from the minimum, everything goes
				{101, NONE, 0, {}, true},
			}},
	};
	for (const sequence &s : sequences)
	{
		SCOPED_TRACE(s.name);
		lrar_cache *cache = lrar_new("test ring", s.minimum, s.maximum, s.blocks, s.alignment_bit, s.boundary_bit, note_new, note_purge);
		ASSERT_NE(cache, nullptr);
		EXPECT_EQ(cache->signature, LRAR_CACHE_SIGNATURE);
		for (size_t i = 0; i < s.steps.size(); ++i)
		{
			const step &t = s.steps[i];
			SCOPED_TRACE(testing::Message() << "step " << i + 1);
			purged.clear();
			const int32_t slot = lrar_allocate(cache, t.size, reinterpret_cast<void *>(intptr_t(i + 1)));
			EXPECT_EQ(slot, t.slot);
			if (slot != NONE)
			{
				EXPECT_EQ(lrar_block_address(cache, slot), t.address);
				EXPECT_EQ(cache->blocks[slot].flags, LRAR_CACHE_BLOCK_SIGNATURE);
			}
			EXPECT_EQ(purged, t.purged);
			EXPECT_EQ(lrar_full(cache), t.full);
		}
		lrar_dispose(cache);
	}
}

TEST(lrar_cache_test, defaults_flush_and_refusals)
{
	EXPECT_EQ(LRAR_CACHE_SIGNATURE, uint32_t('l') << 24 | uint32_t('r') << 16 | uint32_t('a') << 8 | uint32_t('r'));
	EXPECT_EQ(LRAR_CACHE_BLOCK_SIGNATURE, uint32_t('R') << 24 | uint32_t('b') << 16 | uint32_t('l') << 8 | uint32_t('k'));
	EXPECT_EQ(lrar_new("inverted", 100, 50, 4, 0, NONE, nullptr, nullptr), nullptr);
	EXPECT_EQ(lrar_new("no blocks", 0, 50, 0, 0, NONE, nullptr, nullptr), nullptr);

	// One procedure missing: both defaults, which keep the slot in a 16-bit place.
	lrar_cache *cache = lrar_new("a name longer than thirty-one characters", 0, 64, 2, 0, NONE, note_new, nullptr);
	ASSERT_NE(cache, nullptr);
	EXPECT_STREQ(cache->name, "a name longer than thirty-one c");
	int16_t first = 99, second = 99, third = 99;
	EXPECT_EQ(lrar_allocate(cache, 16, &first), 0);
	EXPECT_EQ(lrar_allocate(cache, 16, &second), 1);
	EXPECT_EQ(first, 0);
	EXPECT_EQ(second, 1);
	EXPECT_EQ(lrar_allocate(cache, 16, &third), 0); // reuses slot 0
	EXPECT_EQ(first, NONE);
	EXPECT_EQ(third, 0);
	lrar_flush(cache);
	EXPECT_EQ(second, NONE);
	EXPECT_EQ(third, NONE);
	EXPECT_EQ(lrar_block_address(cache, 0), NONE);
	EXPECT_EQ(lrar_block_address(cache, 7), NONE);
	EXPECT_FALSE(lrar_full(cache));
	EXPECT_EQ(lrar_allocate(cache, 8, &first), 0);
	EXPECT_EQ(lrar_block_address(cache, 0), 0);
	lrar_dispose(cache);
}
