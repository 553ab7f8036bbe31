// The integer square root as its steps are written, branches and all: the
// reference the world_math test and the math benchmark check isqrt against.
#pragma once

#include <cstdint>

// The root of `x`, rounded to nearest.
inline int32_t isqrt_stepwise(uint32_t x)
{
	uint32_t root = 0, rest = x;
	for (uint32_t bit = 1u << 30; bit != 0; bit >>= 2)
	{
		if (rest >= root + bit)
		{
			rest -= root + bit;
			root = (root >> 1) + bit;
		}
		else
		{
			root >>= 1;
		}
	}
	if (rest > root) ++root;
	return int32_t(root);
}
