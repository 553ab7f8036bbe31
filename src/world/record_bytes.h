// record_bytes: big-endian fields appended to a byte vector, and the test
// that a counted array lies inside a block. Used by the world's tag codecs
// (geometry, models, model animations, connectors), which write every field
// explicitly and read every field after checking its array's place; and
// the test their kinds use before registering.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "definitions.h"

inline void record_put8(std::vector<uint8_t> &data, uint8_t value)
{
	data.push_back(value);
}

inline void record_put16(std::vector<uint8_t> &data, uint16_t value)
{
	data.push_back(uint8_t(value >> 8));
	data.push_back(uint8_t(value));
}

inline void record_put32(std::vector<uint8_t> &data, uint32_t value)
{
	record_put16(data, uint16_t(value >> 16));
	record_put16(data, uint16_t(value));
}

inline void record_put_bytes(std::vector<uint8_t> &data, const void *bytes, size_t count)
{
	const uint8_t *p = static_cast<const uint8_t *>(bytes);
	data.insert(data.end(), p, p + count);
}

inline void record_put_zeros(std::vector<uint8_t> &data, size_t count)
{
	data.insert(data.end(), count, 0);
}

// Writes a 32-bit value over four bytes already in `data`.
inline void record_patch32(std::vector<uint8_t> &data, size_t offset, uint32_t value)
{
	data[offset] = uint8_t(value >> 24);
	data[offset + 1] = uint8_t(value >> 16);
	data[offset + 2] = uint8_t(value >> 8);
	data[offset + 3] = uint8_t(value);
}

// True when `count` records of `record_size` bytes fit at `offset` in a
// block of `block_size` bytes and the array's declared `size` covers them
// and stays inside the block too. A count of 0 needs nothing.
inline bool record_array_in_block(int32_t count, int32_t record_size, int32_t offset, int32_t size, int32_t block_size)
{
	if (count < 0 || offset < 0 || size < 0 || block_size < 0) return false;
	if (count == 0) return true;
	const int64_t needed = int64_t(count) * record_size;
	if (int64_t(size) < needed) return false;
	return int64_t(offset) + int64_t(size) <= int64_t(block_size);
}

// Whether a definition kind is in the registered list (a second start-up in
// one process registers its kinds again; a second call of one start-up
// does not).
inline bool definition_kind_is_registered(const definition_globals *definitions)
{
	for (int16_t index = 0; index < get_registered_definition_kind_count(); ++index)
	{
		if (get_registered_definition_kind(index) == definitions) return true;
	}
	return false;
}
