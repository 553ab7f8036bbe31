// radix_sort: least-significant-digit radix sort in 11-bit digits
// (see radix_sort.h).
//
// One sweep over the keys fills a histogram per pass; each histogram becomes
// the first position of every digit value; then each pass walks the current
// order from first to last and deals every element to the next free position
// of its digit, which keeps equal digits in their previous order and so makes
// the whole sort stable.
#include "radix_sort.h"

#include <bit>
#include <cstring>
#include <utility>

#include "errors.h"

namespace {

inline uint32_t radix_digit(uint32_t key, int32_t pass)
{
	return (key >> (pass * RADIX_BITS_PER_PASS)) & (RADIX_BUCKETS - 1);
}

// The buffer the result of `passes` passes ends in, for either family of modes.
uint32_t *radix_result_buffer(uint32_t *keys, uint32_t *temp0, uint32_t *temp1, int32_t passes, int32_t mode)
{
	if (passes == 2) return temp1;
	if (passes == 3 && mode == radix_mode_keys_in_place) return keys;
	return temp0;
}

} // namespace

uint32_t *fastradix(uint32_t *keys, uint32_t *temp0, uint32_t *temp1, int32_t count, int32_t passes, int32_t mode)
{
	if (passes < 1 || passes > MAXIMUM_RADIX_PASSES)
	{
		log_message(VAEL_HERE, "assert: %s", "passes>=1 && passes<=MAXIMUM_RADIX_PASSES");
		passes = passes < 1 ? 1 : MAXIMUM_RADIX_PASSES;
	}
	if (mode < 0 || mode >= NUMBER_OF_RADIX_MODES)
	{
		log_message(VAEL_HERE, "assert: %s", "mode>=0 && mode<NUMBER_OF_RADIX_MODES");
		mode = radix_mode_keys;
	}
	if (count <= 0) return radix_result_buffer(keys, temp0, temp1, passes, mode);

	uint32_t histograms[MAXIMUM_RADIX_PASSES][RADIX_BUCKETS];
	std::memset(histograms, 0, sizeof(histograms[0]) * size_t(passes));
	for (int32_t k = 0; k < count; ++k)
	{
		uint32_t key = keys[k];
		for (int32_t pass = 0; pass < passes; ++pass) ++histograms[pass][radix_digit(key, pass)];
	}
	for (int32_t pass = 0; pass < passes; ++pass)
	{
		uint32_t position = 0;
		for (uint32_t &bucket : histograms[pass])
		{
			uint32_t size = bucket;
			bucket = position;
			position += size;
		}
	}

	if (mode == radix_mode_indices)
	{
		// The first pass reads the keys in input order; later passes follow the
		// order the previous pass left, alternating temp0 -> temp1 -> temp0.
		uint32_t *histogram = histograms[0];
		for (int32_t k = 0; k < count; ++k) temp0[histogram[radix_digit(keys[k], 0)]++] = uint32_t(k);
		uint32_t *source = temp0;
		uint32_t *destination = temp1;
		for (int32_t pass = 1; pass < passes; ++pass)
		{
			histogram = histograms[pass];
			for (int32_t k = 0; k < count; ++k)
			{
				uint32_t index = source[k];
				destination[histogram[radix_digit(keys[index], pass)]++] = index;
			}
			std::swap(source, destination);
		}
		return source;
	}

	uint32_t *source = keys;
	uint32_t *destination = temp0;
	for (int32_t pass = 0; pass < passes; ++pass)
	{
		if (pass > 0) destination = (source == temp0) ? temp1 : temp0;
		if (pass == 2 && mode == radix_mode_keys_in_place) destination = keys;
		uint32_t *histogram = histograms[pass];
		for (int32_t k = 0; k < count; ++k)
		{
			uint32_t key = source[k];
			destination[histogram[radix_digit(key, pass)]++] = key;
		}
		source = destination;
	}
	if (source != keys) std::memcpy(keys, source, sizeof(uint32_t) * size_t(count));
	return source;
}

void **radix_sort_struct_pointers2(void **pointers, void **temp, int32_t count, int32_t offset, uint32_t mask, int32_t in_place)
{
	if (count <= 0) return in_place ? pointers : temp;
	if (mask == 0)
	{
		// Every key is equal: a stable sort keeps the order it was given.
		if (in_place) return pointers;
		std::memcpy(temp, pointers, sizeof(void *) * size_t(count));
		return temp;
	}

	int32_t shift = std::countr_zero(mask);
	uint32_t width = mask >> shift;
	int32_t passes = width >= (1u << (2 * RADIX_BITS_PER_PASS)) ? 3 : (width < RADIX_BUCKETS ? 1 : 2);
	// Three passes cover all 32 bits, so the field is then sorted unshifted.
	int32_t key_shift = passes == 3 ? 0 : shift;

	// temp is three thirds of `count` pointer-sized words: the keys, then the
	// two index buffers; the sorted pointers finally go over the keys. The
	// pointers are moved with memcpy so that words once used as keys may be
	// reused for pointers without type punning.
	uint32_t *keys = reinterpret_cast<uint32_t *>(temp);
	uint32_t *temp0 = reinterpret_cast<uint32_t *>(temp + count);
	uint32_t *temp1 = reinterpret_cast<uint32_t *>(temp + 2 * size_t(count));
	for (int32_t k = 0; k < count; ++k)
	{
		uint32_t field;
		std::memcpy(&field, static_cast<const unsigned char *>(pointers[k]) + offset, sizeof(field));
		keys[k] = (field & mask) >> key_shift;
	}
	const uint32_t *order = fastradix(keys, temp0, temp1, count, passes, radix_mode_indices);

	unsigned char *sorted = reinterpret_cast<unsigned char *>(temp);
	for (int32_t k = 0; k < count; ++k) std::memcpy(sorted + sizeof(void *) * size_t(k), &pointers[order[k]], sizeof(void *));
	if (in_place)
	{
		std::memcpy(pointers, temp, sizeof(void *) * size_t(count));
		return pointers;
	}
	return temp;
}
