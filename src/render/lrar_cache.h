// lrar_cache: a ring of allocations over a range of addresses.
//
// The texture cache's module keeps this small allocator for placing blocks
// in a range (texture memory, say) that the renderer does not manage
// itself; nothing in the game calls it today. Blocks are placed one after
// the other from the range's minimum address, each after the newest; a
// block that would cross a 2^boundary_bit boundary moves to the boundary,
// one that would pass the maximum address starts a new lap at the minimum.
// Whatever a new block overlaps is purged, oldest first, and so is the block
// that last held its slot in the ring of `block_count` records. The client
// hears of a new block and of a purge through its two procedures.
//
// Addresses are numbers, never dereferenced. A cache lives from lrar_new to
// lrar_dispose; nothing is global. Main thread only.
#pragma once

#include <cstdint>

#include "cseries.h"

// new_block(user_data, slot) when a block is placed, purge_block(user_data) when it goes.
typedef void (*lrar_new_block_proc)(void *user_data, int16_t block_index);
typedef void (*lrar_purge_block_proc)(void *user_data);

constexpr uint32_t LRAR_CACHE_SIGNATURE = make_tag("lrar");
constexpr uint32_t LRAR_CACHE_BLOCK_SIGNATURE = make_tag("Rblk");

enum
{
	LRAR_CACHE_NAME_SIZE = 32 // 31 characters and the terminator
};

struct lrar_cache_block
{
	void *user_data;
	uint32_t flags; // LRAR_CACHE_BLOCK_SIGNATURE
	int64_t address; // NONE while the slot is free
	int64_t size;
};

struct lrar_cache
{
	char name[LRAR_CACHE_NAME_SIZE];
	int64_t minimum_address, maximum_address; // the maximum is exclusive
	int16_t alignment_bit;
	int16_t boundary_bit; // NONE for none
	int32_t block_count;
	int32_t oldest_block_index, newest_block_index; // NONE when empty
	int32_t first_block_index; // the first block of the current lap, NONE before the first wrap
	lrar_new_block_proc new_block;
	lrar_purge_block_proc purge_block;
	lrar_cache_block *blocks;
	uint32_t signature;
};

// The defaults take user_data as the address of the client's 16-bit slot
// index: the block's slot is stored there, NONE when it is purged.
void lrar_default_new_block_proc(void *user_data, int16_t block_index);
void lrar_default_purge_block_proc(void *user_data);

// None for an empty or inverted range, a count outside 1-32767 or a bit
// outside 0-62. The minimum address is raised to the alignment. Either
// procedure missing: both defaults.
lrar_cache *lrar_new(const char *name, int64_t minimum_address, int64_t maximum_address, int32_t block_count, int16_t alignment_bit,
	int16_t boundary_bit, lrar_new_block_proc new_block, lrar_purge_block_proc purge_block);
void lrar_dispose(lrar_cache *cache);

// The slot of the new block of `size` bytes (raised to the alignment), or
// NONE for a negative size or one the range cannot hold.
int32_t lrar_allocate(lrar_cache *cache, int64_t size, void *user_data);
// Purges every block, oldest to newest.
void lrar_flush(lrar_cache *cache);
// True once a block has had to start a new lap at the minimum address.
bool lrar_full(const lrar_cache *cache);
// The block's address, NONE for a free or invalid slot.
int64_t lrar_block_address(const lrar_cache *cache, int32_t block_index);
