// lrar_cache: see lrar_cache.h.
//
// Slots are taken in ring order, so along the ring from the oldest used slot
// the blocks grow younger up to the newest: purging "oldest first" is a walk
// from `oldest_block_index` to `newest_block_index`. Nothing changes until a
// place is found, so a refused allocation leaves the cache as it was.

#include "lrar_cache.h"

#include <cstring>

#include "errors.h"

namespace
{

bool lrar_valid(const lrar_cache *cache)
{
	return cache && cache->signature == LRAR_CACHE_SIGNATURE;
}

// Rounds up to a multiple of 2^bit: with bit 4, 35 becomes (35 + 15) with the low four bits
// cleared, which is 48. An aligned value is unchanged.
int64_t align_up(int64_t value, int16_t bit)
{
	const int64_t unit = int64_t(1) << bit;
	return (value + unit - 1) & ~(unit - 1);
}

// Moves a block to the next boundary when it would cross one.
int64_t respect_boundary(const lrar_cache *cache, int64_t address, int64_t size)
{
	// An empty block can't cross anything, and the test below needs a last byte to look at. With
	// bit 8, 100 bytes at 200 would end at 299, in the next 256-byte stretch, so the block moves
	// to 256.
	if (cache->boundary_bit == NONE || size <= 0) return address;
	const int16_t bit = cache->boundary_bit;
	if ((address >> bit) == ((address + size - 1) >> bit)) return address;
	return ((address >> bit) + 1) << bit;
}

// Frees one record and tells the client. A slot that is already free is skipped, so the client
// hears of each block's end once. The callback runs before the record is cleared, while user_data
// is still at hand.
void purge_slot(lrar_cache *cache, int32_t index)
{
	lrar_cache_block &block = cache->blocks[index];
	if (block.address == NONE) return;
	cache->purge_block(block.user_data);
	block.address = NONE;
	block.size = 0;
	block.user_data = nullptr;
}

// The first used slot after `from` in ring order, NONE when all are free.
int32_t next_used_slot(const lrar_cache *cache, int32_t from)
{
	// The steps run from 1 to block_count, so `from` itself is examined last; a lone block is
	// therefore found as its own successor.
	for (int32_t step = 1; step <= cache->block_count; ++step)
	{
		const int32_t index = (from + step) % cache->block_count;
		if (cache->blocks[index].address != NONE) return index;
	}
	return NONE;
}

} // namespace

void lrar_default_new_block_proc(void *user_data, int16_t block_index)
{
	if (user_data) memcpy(user_data, &block_index, sizeof(block_index));
}

void lrar_default_purge_block_proc(void *user_data)
{
	const int16_t none = NONE;
	if (user_data) memcpy(user_data, &none, sizeof(none));
}

lrar_cache *lrar_new(const char *name, int64_t minimum_address, int64_t maximum_address, int32_t block_count, int16_t alignment_bit,
	int16_t boundary_bit, lrar_new_block_proc new_block, lrar_purge_block_proc purge_block)
{
	// Slots reach new_block as int16_t, which is why the count stops at INT16_MAX. The bit limit
	// keeps the shift in align_up within a positive int64_t.
	if (block_count < 1 || block_count > INT16_MAX || alignment_bit < 0 || alignment_bit > 62) return nullptr;
	if (boundary_bit != NONE && (boundary_bit < 0 || boundary_bit > 62)) return nullptr;
	// Staying below half the integer range leaves headroom for the address + size sums in
	// lrar_allocate.
	if (minimum_address < 0 || maximum_address > INT64_MAX / 2) return nullptr;
	const int64_t minimum = align_up(minimum_address, alignment_bit);
	if (minimum >= maximum_address) return nullptr;

	lrar_cache *cache = static_cast<lrar_cache *>(new_pointer(sizeof(lrar_cache)));
	lrar_cache_block *blocks = static_cast<lrar_cache_block *>(new_pointer(sizeof(lrar_cache_block) * size_t(block_count)));
	if (!cache || !blocks)
	{
		// Either allocation may have failed alone, so both pointers are released before giving up.
		dispose_pointer(cache);
		dispose_pointer(blocks);
		return nullptr;
	}
	memset(cache, 0, sizeof(*cache));
	strlcpy(cache->name, name ? name : "", sizeof(cache->name));
	cache->minimum_address = minimum;
	cache->maximum_address = maximum_address;
	cache->alignment_bit = alignment_bit;
	cache->boundary_bit = boundary_bit;
	cache->block_count = block_count;
	cache->oldest_block_index = cache->newest_block_index = cache->first_block_index = NONE;
	// The two procedures are taken as a pair, because a client's own new_block and a default
	// purge_block could disagree on what user_data points to.
	const bool both = new_block && purge_block;
	cache->new_block = both ? new_block : lrar_default_new_block_proc;
	cache->purge_block = both ? purge_block : lrar_default_purge_block_proc;
	for (int32_t i = 0; i < block_count; ++i) blocks[i] = lrar_cache_block{nullptr, LRAR_CACHE_BLOCK_SIGNATURE, NONE, 0};
	cache->blocks = blocks;
	cache->signature = LRAR_CACHE_SIGNATURE;
	return cache;
}

void lrar_dispose(lrar_cache *cache)
{
	// Disposal doesn't call purge_block for blocks still placed; a client that needs to hear of
	// them must call lrar_flush first.
	if (!lrar_valid(cache)) return;
	cache->signature = 0;
	dispose_pointer(cache->blocks);
	dispose_pointer(cache);
}

int32_t lrar_allocate(lrar_cache *cache, int64_t size, void *user_data)
{
	vael_assert(lrar_valid(cache));
	if (!lrar_valid(cache) || size < 0) return NONE;
	const int64_t range = cache->maximum_address - cache->minimum_address;
	// The size is checked before rounding, so align_up works on a bounded number, and again after
	// it, since rounding can push it past the range: 98 bytes aligned to 16 become 112, too many
	// for a range of 100.
	if (size > range) return NONE;
	size = align_up(size, cache->alignment_bit);
	if (size > range) return NONE;

	int64_t address = cache->minimum_address;
	if (cache->newest_block_index != NONE)
	{
		const lrar_cache_block &newest = cache->blocks[cache->newest_block_index];
		address = newest.address + newest.size;
	}
	address = respect_boundary(cache, address, size);
	bool new_lap = false;
	// What is left at the end of the range is skipped, not split. The second check covers a
	// boundary move that pushes the block out even from the minimum address; returning there is
	// still harmless because nothing has been purged.
	if (address + size > cache->maximum_address)
	{
		address = respect_boundary(cache, cache->minimum_address, size);
		if (address + size > cache->maximum_address) return NONE;
		new_lap = true;
	}
	// The slot always follows the newest one, even when other slots are free; this keeps ring
	// order equal to age order.
	const int32_t slot = cache->newest_block_index == NONE ? 0 : (cache->newest_block_index + 1) % cache->block_count;

	// Purge, oldest first, what lies in the way and what held the slot.
	if (cache->oldest_block_index != NONE)
	{
		// With range 0-100, four slots and blocks at 0-40 and 40-80, a 30-byte request doesn't fit
		// at 80 and goes to 0. Slot 2 is free, the block in slot 0 overlaps and is purged, and
		// slot 1 survives as the oldest. During the walk the oldest and newest indices still
		// describe the ring before the request.
		for (int32_t index = cache->oldest_block_index;; index = (index + 1) % cache->block_count)
		{
			const lrar_cache_block &block = cache->blocks[index];
			// Both ranges are half-open, so blocks that only touch don't overlap.
			const bool overlaps = block.address != NONE && block.address < address + size && address < block.address + block.size;
			if (index == slot || overlaps) purge_slot(cache, index);
			if (index == cache->newest_block_index) break;
		}
	}

	lrar_cache_block &block = cache->blocks[slot];
	block.user_data = user_data;
	block.flags = LRAR_CACHE_BLOCK_SIGNATURE;
	block.address = address;
	block.size = size;
	if (new_lap) cache->first_block_index = slot;
	cache->newest_block_index = slot;
	// The search starts after the new slot and so meets the oldest survivor first; if nothing
	// survived, it comes round to the new block itself.
	cache->oldest_block_index = next_used_slot(cache, slot);
	cache->new_block(user_data, int16_t(slot));
	return slot;
}

void lrar_flush(lrar_cache *cache)
{
	if (!lrar_valid(cache)) return;
	if (cache->oldest_block_index != NONE)
	{
		for (int32_t index = cache->oldest_block_index;; index = (index + 1) % cache->block_count)
		{
			purge_slot(cache, index);
			if (index == cache->newest_block_index) break;
		}
	}
	// Clearing first_block_index too makes lrar_full false again, and the next allocation starts
	// at slot 0 and the minimum address.
	cache->oldest_block_index = cache->newest_block_index = cache->first_block_index = NONE;
}

bool lrar_full(const lrar_cache *cache)
{
	return lrar_valid(cache) && cache->first_block_index != NONE;
}

int64_t lrar_block_address(const lrar_cache *cache, int32_t block_index)
{
	if (!lrar_valid(cache) || block_index < 0 || block_index >= cache->block_count) return NONE;
	return cache->blocks[block_index].address;
}
