// The least-recently-allocated cache: placement, wrapping with purges,
// locks, double frees, flushes and the default client procedures.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lra_cache.h"

namespace {

// Records what the cache tells its client.
struct client_log
{
	std::vector<intptr_t> created;
	std::vector<intptr_t> purged;
};

client_log *current_log;

void log_new_block(void *user_data, void *) { current_log->created.push_back(reinterpret_cast<intptr_t>(user_data)); }
void log_purge_block(void *user_data) { current_log->purged.push_back(reinterpret_cast<intptr_t>(user_data)); }

void *id(intptr_t value) { return reinterpret_cast<void *>(value); }

struct lra_cache_fixture : testing::Test
{
	// Room for four blocks of 40 data bytes (64 bytes with the header).
	alignas(8) uint8_t region[256];
	client_log log;
	lra_cache *cache = nullptr;

	void SetUp() override
	{
		current_log = &log;
		cache = lra_new("test", sizeof(region), log_new_block, log_purge_block, region);
		ASSERT_NE(cache, nullptr);
	}
	void TearDown() override { lra_dispose(cache); }
};

TEST_F(lra_cache_fixture, blocks_follow_each_other_and_wrap_dropping_the_oldest)
{
	uint8_t *blocks[4];
	for (int i = 0; i < 4; ++i)
	{
		bool purged = true;
		blocks[i] = static_cast<uint8_t *>(lra_allocate(cache, 40, id(i + 1), &purged));
		ASSERT_NE(blocks[i], nullptr);
		EXPECT_FALSE(purged);
		EXPECT_EQ(blocks[i], region + i * 64 + LRA_CACHE_BLOCK_HEADER_SIZE);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[i]) % 8, 0u);
	}
	EXPECT_FALSE(lra_full(cache));

	// The fifth wraps to the start and drops the first.
	bool purged = false;
	uint8_t *fifth = static_cast<uint8_t *>(lra_allocate(cache, 40, id(5), &purged));
	EXPECT_EQ(fifth, blocks[0]);
	EXPECT_TRUE(purged);
	EXPECT_EQ(log.purged, std::vector<intptr_t>({1}));
	EXPECT_TRUE(lra_full(cache));

	// A block twice the size drops the next two, oldest first.
	uint8_t *big = static_cast<uint8_t *>(lra_allocate(cache, 100, id(6), &purged));
	EXPECT_EQ(big, blocks[1]);
	EXPECT_EQ(log.purged, std::vector<intptr_t>({1, 2, 3}));
	EXPECT_EQ(log.created, std::vector<intptr_t>({1, 2, 3, 4, 5, 6}));
}

TEST_F(lra_cache_fixture, locked_blocks_are_stepped_over_and_never_dropped)
{
	void *a = lra_allocate(cache, 40, id(1), nullptr);
	void *b = lra_allocate(cache, 40, id(2), nullptr);
	lra_allocate(cache, 40, id(3), nullptr);
	lra_allocate(cache, 40, id(4), nullptr);
	lra_lock(cache, a);
	lra_lock(cache, b);

	// Wrapping finds the first two locked and lands after them on the third.
	void *next = lra_allocate(cache, 40, id(5), nullptr);
	EXPECT_EQ(next, region + 2 * 64 + LRA_CACHE_BLOCK_HEADER_SIZE);
	EXPECT_EQ(log.purged, std::vector<intptr_t>({3}));

	// Lock everything: a block that needs room gets none and nothing is dropped.
	lra_lock(cache, next);
	lra_lock(cache, region + 3 * 64 + LRA_CACHE_BLOCK_HEADER_SIZE);
	const size_t created = log.created.size();
	EXPECT_EQ(lra_allocate(cache, 40, id(6), nullptr), nullptr);
	EXPECT_EQ(log.purged, std::vector<intptr_t>({3}));
	EXPECT_EQ(log.created.size(), created);

	// Unlocked again, the oldest in the way goes.
	lra_unlock(cache, a);
	EXPECT_EQ(lra_allocate(cache, 40, id(7), nullptr), a);
	EXPECT_EQ(log.purged, std::vector<intptr_t>({3, 1}));
}

TEST_F(lra_cache_fixture, oversized_requests_get_none_without_calling_the_client)
{
	EXPECT_EQ(lra_allocate(cache, int32_t(sizeof(region)), id(1), nullptr), nullptr);
	EXPECT_EQ(lra_allocate(cache, int32_t(sizeof(region)) - LRA_CACHE_BLOCK_HEADER_SIZE + 1, id(1), nullptr), nullptr);
	EXPECT_EQ(lra_allocate(cache, -1, id(1), nullptr), nullptr);
	EXPECT_TRUE(log.created.empty());
	EXPECT_TRUE(log.purged.empty());
	EXPECT_NE(lra_allocate(cache, int32_t(sizeof(region)) - LRA_CACHE_BLOCK_HEADER_SIZE, id(1), nullptr), nullptr);
}

TEST_F(lra_cache_fixture, free_purges_once_and_flush_restarts_at_the_region_start)
{
	void *a = lra_allocate(cache, 40, id(1), nullptr);
	void *b = lra_allocate(cache, 40, id(2), nullptr);
	lra_lock(cache, b);
	lra_free(cache, a);
	lra_free(cache, a);
	EXPECT_EQ(log.purged, std::vector<intptr_t>({1}));

	lra_flush(cache);
	EXPECT_EQ(log.purged, std::vector<intptr_t>({1, 2}));
	EXPECT_EQ(lra_allocate(cache, 8, id(3), nullptr), a);
	EXPECT_EQ(log.purged, std::vector<intptr_t>({1, 2}));
}

TEST(lra_cache, default_procedures_keep_the_clients_pointer)
{
	lra_cache *cache = lra_new("own region", 128, nullptr, log_purge_block, nullptr);
	ASSERT_NE(cache, nullptr);
	void *first = nullptr, *second = nullptr;
	void *block = lra_allocate(cache, 60, &first, nullptr);
	EXPECT_EQ(first, block);
	lra_allocate(cache, 60, &second, nullptr); // needs the first one's room
	EXPECT_EQ(first, nullptr);
	EXPECT_EQ(second, block);

	lra_record_access(cache, true);
	lra_record_access(cache, false);
	float misses, accesses;
	int32_t size;
	lra_get_access_record(cache, &misses, &accesses, &size);
	EXPECT_EQ(misses, 1.0f);
	EXPECT_EQ(accesses, 2.0f);
	EXPECT_EQ(size, 128);
	lra_dispose(cache);

	EXPECT_EQ(lra_new("negative", -1, nullptr, nullptr, nullptr), nullptr);
	alignas(8) uint8_t region[32];
	EXPECT_EQ(lra_new("misaligned", 16, nullptr, nullptr, region + 4), nullptr);
}

} // namespace
