// Radix sort: where each mode leaves its result, stability against a
// reference stable sort, and the pass count the mask implies.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "radix_sort.h"

namespace {

// The order a stable sort of the keys' low `bits` bits gives.
std::vector<uint32_t> reference_order(const std::vector<uint32_t> &keys, int bits)
{
	// Three passes ask for 33 bits, and shifting a 32-bit value by 32 or more is undefined, so
	// that case takes the full mask.
	uint32_t mask = bits >= 32 ? 0xffffffffu : (1u << bits) - 1;
	std::vector<uint32_t> order(keys.size());
	std::iota(order.begin(), order.end(), 0u);
	// Sorts positions instead of keys: order[k] is the input index that belongs at place k.
	// Comparing masked bits leaves ties in input order, which is what the radix sort must
	// reproduce.
	std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return (keys[a] & mask) < (keys[b] & mask); });
	return order;
}

// A fixed seed gives the same keys on every run. The range is an exclusive upper bound and must
// not be zero.
std::vector<uint32_t> random_keys(size_t count, uint32_t seed, uint32_t range)
{
	std::mt19937 generator(seed);
	std::vector<uint32_t> keys(count);
	for (uint32_t &key : keys) key = generator() % range;
	return keys;
}

struct record
{
	// Holds the record's original position, so records with equal keys can still be told apart.
	uint32_t tag;
	uint32_t key;
};

} // namespace

TEST(radix_sort, indices_of_equal_keys_keep_their_order)
{
	for (int passes = 1; passes <= 3; ++passes)
	{
		// Index 3 holds 1, index 1 holds 3, and the two fives at 0 and 2 stay in that order,
		// giving {3, 1, 0, 2}. The keys fit in 11 bits, so extra passes change the buffer but not
		// the order.
		uint32_t keys[4] = {5, 3, 5, 1};
		uint32_t temp0[4] = {}, temp1[4] = {};
		uint32_t *result = fastradix(keys, temp0, temp1, 4, passes, radix_mode_indices);
		// The passes alternate between the buffers: one ends in temp0, two in temp1, three in
		// temp0 again.
		EXPECT_EQ(result, passes == 2 ? temp1 : temp0) << passes;
		EXPECT_EQ(std::vector<uint32_t>(result, result + 4), (std::vector<uint32_t>{3, 1, 0, 2})) << passes;
		EXPECT_EQ(keys[0], 5u); // the keys are not moved
		EXPECT_EQ(keys[3], 1u);
	}
}

TEST(radix_sort, a_count_of_zero_writes_nothing)
{
	// Nonzero fill values make any stray write visible.
	uint32_t keys[2] = {9, 8}, temp0[2] = {7, 7}, temp1[2] = {7, 7};
	for (int mode = 0; mode < NUMBER_OF_RADIX_MODES; ++mode)
	{
		fastradix(keys, temp0, temp1, 0, 3, mode);
		EXPECT_EQ(keys[0], 9u);
		EXPECT_EQ(temp0[0], 7u);
		EXPECT_EQ(temp1[1], 7u);
	}
	void *pointers[1] = {keys};
	void *temp[3] = {nullptr, nullptr, nullptr};
	EXPECT_EQ(radix_sort_struct_pointers2(pointers, temp, 0, 0, 0xff, true), pointers);
	EXPECT_EQ(temp[0], nullptr);
}

TEST(radix_sort, every_mode_matches_a_stable_sort)
{
	// Wide keys with many duplicates in their low bits; fewer passes sort by
	// the low 11 or 22 bits only.
	const std::vector<uint32_t> input = random_keys(5000, 11, 0xffffffffu);
	std::vector<uint32_t> duplicated = input;
	// The second 11-bit digit covers bits 11-21, of which just 20 and 21 can now be set. With at
	// most four values in that digit, a pass that breaks ties wrongly would scramble the order of
	// the first.
	for (uint32_t &key : duplicated) key &= 0xfff007ffu; // bits 11-19 all zero
	const std::vector<uint32_t> *key_sets[] = {&input, &duplicated};
	for (const std::vector<uint32_t> *keys_in : key_sets)
	{
		for (int passes = 1; passes <= 3; ++passes)
		{
			std::vector<uint32_t> order = reference_order(*keys_in, 11 * passes);

			std::vector<uint32_t> keys = *keys_in, temp0(keys.size()), temp1(keys.size());
			uint32_t *indices = fastradix(keys.data(), temp0.data(), temp1.data(), int32_t(keys.size()), passes, radix_mode_indices);
			EXPECT_EQ(std::vector<uint32_t>(indices, indices + keys.size()), order) << passes;

			std::vector<uint32_t> sorted;
			// Whole keys are gathered, so the bits above the sorted ones must travel along with
			// them.
			for (uint32_t index : order) sorted.push_back((*keys_in)[index]);
			for (int mode : {radix_mode_keys, radix_mode_keys_in_place})
			{
				// Sorting in place with three passes writes into keys, so the input is restored
				// for each mode.
				keys = *keys_in;
				uint32_t *result = fastradix(keys.data(), temp0.data(), temp1.data(), int32_t(keys.size()), passes, mode);
				// The two modes differ only at three passes, where the in-place mode ends in the
				// caller's own array instead of temp0.
				uint32_t *expected_buffer = passes == 1 ? temp0.data() : passes == 2 ? temp1.data() :
					(mode == radix_mode_keys_in_place ? keys.data() : temp0.data());
				EXPECT_EQ(result, expected_buffer) << passes << " " << mode;
				EXPECT_EQ(keys, sorted) << passes << " " << mode;
			}
		}
	}
}

TEST(radix_sort, record_pointers_sort_by_the_masked_field)
{
	std::vector<uint32_t> keys = random_keys(3000, 5, 0xffffffffu);
	std::vector<record> records(keys.size());
	for (size_t k = 0; k < keys.size(); ++k) records[k] = {uint32_t(k), keys[k]};

	// 0xff00: bits 8-15 in one pass; 0x3ff800: two passes; 0x80000001: wide
	// enough for three passes, on the unshifted field.
	for (uint32_t mask : {0xff00u, 0x3ff800u, 0x80000001u, 0xffffffffu, 0x80000000u})
	{
		// The reference compares the masked field without shifting it. A shift that drops only
		// zero bits would not change the order, so the result holds however the sort takes its
		// digits.
		std::vector<uint32_t> order(keys.size());
		std::iota(order.begin(), order.end(), 0u);
		std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return (keys[a] & mask) < (keys[b] & mask); });

		for (int in_place = 0; in_place <= 1; ++in_place)
		{
			std::vector<void *> pointers(records.size());
			for (size_t k = 0; k < records.size(); ++k) pointers[k] = &records[k];
			// The scratch area holds three pointers per record; the result lies at its start
			// unless the sort is in place.
			std::vector<void *> temp(3 * pointers.size());
			void **result = radix_sort_struct_pointers2(pointers.data(), temp.data(), int32_t(pointers.size()),
				int32_t(offsetof(record, key)), mask, in_place);
			EXPECT_EQ(result, in_place ? pointers.data() : temp.data());
			for (size_t k = 0; k < order.size(); ++k)
			{
				// Comparing tags instead of keys checks stability too, above all for 0x80000000,
				// which splits 3000 records into just two groups. The assertion stops at the first
				// mismatch.
				ASSERT_EQ(static_cast<record *>(result[k])->tag, order[k]) << std::hex << mask << " at " << std::dec << k;
			}
		}
	}
}

TEST(radix_sort, a_zero_mask_keeps_the_order)
{
	// The keys are out of order on purpose: under a zero mask they all compare equal, so any
	// movement would show that the key was used.
	record records[3] = {{0, 30}, {1, 10}, {2, 20}};
	void *pointers[3] = {&records[0], &records[1], &records[2]};
	void *temp[9] = {};
	void **result = radix_sort_struct_pointers2(pointers, temp, 3, int32_t(offsetof(record, key)), 0, false);
	ASSERT_EQ(result, temp);
	for (int k = 0; k < 3; ++k) EXPECT_EQ(result[k], &records[k]);
}
