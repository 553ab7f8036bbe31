// lra_cache: variable-sized blocks inside one fixed region of memory.
//
// New blocks go right after the last one allocated and wrap to the start of
// the region; when they need room, the blocks in the way (allocated longest
// ago) are dropped, unless locked, and the client hears of it through its
// purge procedure. Blocks lie in address order, each header linked to the
// next; once anything has been allocated (and until a flush) the first block
// lies at the region's start. A cache lives until lra_dispose; nothing is
// global. Main thread only.
//
// The header in front of each block holds pointers, so it is laid out for
// 64-bit machines: 24 bytes, 8-byte aligned, and block sizes are multiples
// of 8.
#pragma once

#include <cstdint>

#include "cseries.h"

typedef void (*lra_new_block_proc)(void *user_data, void *address);
typedef void (*lra_purge_block_proc)(void *user_data);

enum
{
	_lra_cache_block_locked_bit = 0,
	_lra_cache_block_purged_bit = 1,
	_lra_cache_block_locked_flag = 1 << _lra_cache_block_locked_bit,
	_lra_cache_block_purged_flag = 1 << _lra_cache_block_purged_bit,

	LRA_CACHE_NAME_SIZE = 32,
	LRA_CACHE_ALIGNMENT = 8
};

constexpr tag LRA_CACHE_SIGNATURE = make_tag("lrac");
// The flags' two low bits hold the lock and purged bits.
constexpr uint32_t LRA_CACHE_BLOCK_SIGNATURE = make_tag("Ablk") & ~uint32_t(3);

struct lra_cache_block
{
	void *user_data;
	uint32_t flags; // signature | locked | purged
	int32_t size; // the whole block with its header
	lra_cache_block *next_block; // in address order; none after the last
};

static_assert(sizeof(lra_cache_block) == 24, "the block header is laid out for 64 bits");
static_assert(alignof(lra_cache_block) == LRA_CACHE_ALIGNMENT);

enum { LRA_CACHE_BLOCK_HEADER_SIZE = sizeof(lra_cache_block) };

struct lra_cache
{
	char name[LRA_CACHE_NAME_SIZE];
	int32_t size;
	uint8_t *base_address;
	bool free_base_address_on_dispose;
	lra_cache_block *last_block_allocated;
	lra_new_block_proc new_block;
	lra_purge_block_proc purge_block;
	tag signature;
	float miss_count;
	float access_count;
};

// The defaults take user_data as the address of the client's pointer: they
// store the block's data address there, and clear it when it is dropped.
void lra_default_new_block_proc(void *user_data, void *address);
void lra_default_purge_block_proc(void *user_data);

// A cache over base_address (aligned to 8 bytes), or over a new region of
// size bytes when base_address is none. Either procedure missing: both
// defaults. None for a negative size, a misaligned region or short memory.
lra_cache *lra_new(const char *name, int32_t size, lra_new_block_proc new_block,
	lra_purge_block_proc purge_block, void *base_address);
void lra_dispose(lra_cache *cache);

// A block of size bytes, or none. *had_to_purge (when given) tells whether
// blocks were dropped to make room.
void *lra_allocate(lra_cache *cache, int32_t size, void *user_data, bool *had_to_purge);
void lra_free(lra_cache *cache, void *pointer);
void lra_flush(lra_cache *cache);
void lra_lock(lra_cache *cache, void *pointer);
void lra_unlock(lra_cache *cache, void *pointer);
bool lra_full(const lra_cache *cache);
void lra_record_access(lra_cache *cache, bool hit);
void lra_get_access_record(const lra_cache *cache, float *misses, float *accesses, int32_t *size);
