// lra_cache: see lra_cache.h.
//
// Allocation looks for room right after the last block allocated. The
// blocks that begin before the candidate's end are in its way: an unlocked
// one is collected for dropping, a locked one moves the candidate past itself
// and the collected ones are kept. When the candidate would pass the region's
// end, the search starts once more at the region's start. Nothing is dropped
// until a place is found, so a failed allocation changes nothing.
//
// Invariants: the chain runs in address order from the region's start; no
// two blocks overlap; every header carries the block signature.

#include "lra_cache.h"

#include <cstring>

#include "errors.h"

namespace {

inline lra_cache_block *lra_block_of(void *pointer)
{
	return reinterpret_cast<lra_cache_block *>(static_cast<uint8_t *>(pointer) - LRA_CACHE_BLOCK_HEADER_SIZE);
}

inline uint8_t *lra_block_end(const lra_cache_block *block)
{
	return reinterpret_cast<uint8_t *>(const_cast<lra_cache_block *>(block)) + block->size;
}

inline void *lra_block_data(lra_cache_block *block)
{
	return reinterpret_cast<uint8_t *>(block) + LRA_CACHE_BLOCK_HEADER_SIZE;
}

inline bool lra_block_valid(const lra_cache *cache, const lra_cache_block *block)
{
	const uint8_t *address = reinterpret_cast<const uint8_t *>(block);
	return address >= cache->base_address && address + LRA_CACHE_BLOCK_HEADER_SIZE <= cache->base_address + cache->size &&
		(block->flags & ~uint32_t(3)) == LRA_CACHE_BLOCK_SIGNATURE;
}

// The first block of the chain, none while the region is empty.
inline lra_cache_block *lra_first_block(const lra_cache *cache)
{
	return cache->last_block_allocated ? reinterpret_cast<lra_cache_block *>(cache->base_address) : nullptr;
}

void lra_drop_block(lra_cache *cache, lra_cache_block *block)
{
	if (block->flags & _lra_cache_block_purged_flag) return;
	cache->purge_block(block->user_data);
	block->flags &= ~uint32_t(_lra_cache_block_locked_flag);
	block->flags |= _lra_cache_block_purged_flag;
}

struct lra_place
{
	uint8_t *address; // where the new block goes
	lra_cache_block *previous; // the block it follows, none at the region's start
	lra_cache_block *first_collected; // the first block to drop, none for none
	lra_cache_block *next; // the first block not in the way
};

// One pass of the search, from `previous` (none: the region's start).
bool lra_find_place(const lra_cache *cache, lra_cache_block *previous, int32_t needed, lra_place *place)
{
	uint8_t *const region_end = cache->base_address + cache->size;
	place->previous = previous;
	place->address = previous ? lra_block_end(previous) : cache->base_address;
	place->first_collected = nullptr;
	lra_cache_block *next = previous ? previous->next_block : lra_first_block(cache);
	while (next && reinterpret_cast<uint8_t *>(next) < place->address + needed)
	{
		if (next->flags & _lra_cache_block_locked_flag)
		{
			place->previous = next;
			place->address = lra_block_end(next);
			place->first_collected = nullptr;
		}
		else if (!place->first_collected)
		{
			place->first_collected = next;
		}
		next = next->next_block;
	}
	place->next = next;
	return place->address + needed <= region_end;
}

} // namespace

void lra_default_new_block_proc(void *user_data, void *address)
{
	if (user_data) *static_cast<void **>(user_data) = address;
}

void lra_default_purge_block_proc(void *user_data)
{
	if (user_data) *static_cast<void **>(user_data) = nullptr;
}

lra_cache *lra_new(const char *name, int32_t size, lra_new_block_proc new_block,
	lra_purge_block_proc purge_block, void *base_address)
{
	vassert(size >= 0, "negative lra cache size");
	vassert((reinterpret_cast<uintptr_t>(base_address) & (LRA_CACHE_ALIGNMENT - 1)) == 0, "lra cache region not aligned");
	if (size < 0 || (reinterpret_cast<uintptr_t>(base_address) & (LRA_CACHE_ALIGNMENT - 1))) return nullptr;

	lra_cache *cache = static_cast<lra_cache *>(new_pointer_z(sizeof(lra_cache)));
	if (!cache) return nullptr;
	if (!base_address)
	{
		base_address = new_pointer(size_t(size) ? size_t(size) : 1);
		if (!base_address)
		{
			dispose_pointer(cache);
			return nullptr;
		}
		cache->free_base_address_on_dispose = true;
	}
	strlcpy(cache->name, name ? name : "", sizeof(cache->name));
	cache->size = size;
	cache->base_address = static_cast<uint8_t *>(base_address);
	cache->last_block_allocated = nullptr;
	if (new_block && purge_block)
	{
		cache->new_block = new_block;
		cache->purge_block = purge_block;
	}
	else
	{
		cache->new_block = lra_default_new_block_proc;
		cache->purge_block = lra_default_purge_block_proc;
	}
	cache->signature = LRA_CACHE_SIGNATURE;
	cache->miss_count = 0;
	cache->access_count = 0;
	return cache;
}

void lra_dispose(lra_cache *cache)
{
	if (!cache) return;
	vassert(cache->signature == LRA_CACHE_SIGNATURE, "not an lra cache");
	if (cache->free_base_address_on_dispose) dispose_pointer(cache->base_address);
	cache->signature = 0;
	dispose_pointer(cache);
}

void *lra_allocate(lra_cache *cache, int32_t size, void *user_data, bool *had_to_purge)
{
	if (had_to_purge) *had_to_purge = false;
	vassert(cache->signature == LRA_CACHE_SIGNATURE, "not an lra cache");
	if (size < 0 || size > cache->size) return nullptr;
	int64_t needed = int64_t(size) + LRA_CACHE_BLOCK_HEADER_SIZE;
	needed = (needed + LRA_CACHE_ALIGNMENT - 1) & ~int64_t(LRA_CACHE_ALIGNMENT - 1);
	if (needed > cache->size) return nullptr;

	lra_place place;
	if (!lra_find_place(cache, cache->last_block_allocated, int32_t(needed), &place) &&
		!lra_find_place(cache, nullptr, int32_t(needed), &place))
	{
		return nullptr;
	}

	bool purged = false;
	for (lra_cache_block *block = place.first_collected; block && block != place.next; block = block->next_block)
	{
		purged |= !(block->flags & _lra_cache_block_purged_flag);
		lra_drop_block(cache, block);
	}
	if (had_to_purge) *had_to_purge = purged;

	lra_cache_block *block = reinterpret_cast<lra_cache_block *>(place.address);
	block->user_data = user_data;
	block->flags = LRA_CACHE_BLOCK_SIGNATURE;
	block->size = int32_t(needed);
	block->next_block = place.next;
	if (place.previous) place.previous->next_block = block;
	cache->last_block_allocated = block;
	cache->new_block(user_data, lra_block_data(block));
	return lra_block_data(block);
}

void lra_free(lra_cache *cache, void *pointer)
{
	if (!pointer) return;
	lra_cache_block *block = lra_block_of(pointer);
	vassert(lra_block_valid(cache, block), "not a block of this lra cache");
	if (!lra_block_valid(cache, block)) return;
	lra_drop_block(cache, block);
}

void lra_flush(lra_cache *cache)
{
	for (lra_cache_block *block = lra_first_block(cache); block; block = block->next_block) lra_drop_block(cache, block);
	cache->last_block_allocated = nullptr;
}

void lra_lock(lra_cache *cache, void *pointer)
{
	lra_cache_block *block = lra_block_of(pointer);
	vassert(lra_block_valid(cache, block), "not a block of this lra cache");
	if (lra_block_valid(cache, block)) block->flags |= _lra_cache_block_locked_flag;
}

void lra_unlock(lra_cache *cache, void *pointer)
{
	lra_cache_block *block = lra_block_of(pointer);
	vassert(lra_block_valid(cache, block), "not a block of this lra cache");
	if (lra_block_valid(cache, block)) block->flags &= ~uint32_t(_lra_cache_block_locked_flag);
}

bool lra_full(const lra_cache *cache)
{
	return cache->last_block_allocated && cache->last_block_allocated->next_block;
}

void lra_record_access(lra_cache *cache, bool hit)
{
	cache->access_count += 1;
	if (!hit) cache->miss_count += 1;
}

void lra_get_access_record(const lra_cache *cache, float *misses, float *accesses, int32_t *size)
{
	if (misses) *misses = cache->miss_count;
	if (accesses) *accesses = cache->access_count;
	if (size) *size = cache->size;
}
