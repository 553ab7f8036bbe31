// radix_sort: linear-time, stable ordering by unsigned 32-bit keys.
//
// The renderer orders its surfaces with these every frame, so nothing here
// allocates: the histograms live in the call's frame and the caller lends the
// scratch buffers. Digits are 11 bits from the least significant end
// (bits 0-10, 11-21, 22-31); each pass walks the current order from first to
// last, which keeps equal keys in their order of input.
#pragma once

#include <cstdint>

enum
{
	radix_mode_keys = 0,
	radix_mode_keys_in_place = 1,
	radix_mode_indices = 2,
	NUMBER_OF_RADIX_MODES
};

enum
{
	RADIX_BITS_PER_PASS = 11,
	RADIX_BUCKETS = 1 << RADIX_BITS_PER_PASS,
	MAXIMUM_RADIX_PASSES = 3
};

// Sorts `count` keys ascending in `passes` passes (1 to 3; keys wider than the
// passes cover are ordered by their low bits only). temp0 and temp1 hold
// `count` words each.
// - radix_mode_indices: keys stay where they are; returns the indices of the
//   keys in sorted order, in temp0 after 1 or 3 passes, in temp1 after 2.
// - radix_mode_keys: keys pass keys -> temp0 -> temp1 -> temp0 and the
//   result is copied back into keys; returns the buffer the last pass wrote.
// - radix_mode_keys_in_place: the same, but a third pass writes straight into
//   keys (and returns keys).
uint32_t *fastradix(uint32_t *keys, uint32_t *temp0, uint32_t *temp1, int32_t count, int32_t passes, int32_t mode);

// Sorts record pointers ascending and stably by the 32-bit field `offset`
// bytes into each record, ANDed with `mask`; the fewest passes the mask allows
// are used. `temp` holds 3 x `count` pointer-sized words. Returns `pointers`
// (holding the sorted order) when `in_place` is non-zero, else `temp`.
// A mask of 0 makes every key equal, so the order is kept as it is.
void **radix_sort_struct_pointers2(void **pointers, void **temp, int32_t count, int32_t offset, uint32_t mask, int32_t in_place);
