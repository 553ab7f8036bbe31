// tagtool_bytes: big-endian appends to a byte vector, for the programs that
// write tag data (the tag tool's kinds, the font rasterizer, fuzz seeds).
#pragma once

#include <cstdint>
#include <vector>

inline void tagtool_put8(std::vector<uint8_t> &data, uint8_t value)
{
	data.push_back(value);
}

inline void tagtool_put16(std::vector<uint8_t> &data, uint16_t value)
{
	data.push_back(uint8_t(value >> 8));
	data.push_back(uint8_t(value));
}

inline void tagtool_put32(std::vector<uint8_t> &data, uint32_t value)
{
	tagtool_put16(data, uint16_t(value >> 16));
	tagtool_put16(data, uint16_t(value));
}
