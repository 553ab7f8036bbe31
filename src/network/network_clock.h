// network_clock: the one millisecond clock of the network code.
//
// Every time-out, wait, stamp and latency of network play reads
// network_tick_count, never the machine clock directly, so a test can run a
// 30-second wait in a moment by installing a fake clock. Readings wrap at
// 2^32 milliseconds (49.7 days): compare them only through
// network_ticks_since, which subtracts in uint32_t.
#pragma once

#include <cstdint>

typedef uint32_t (*network_clock_proc)(void);

// The current reading (machine_tick_count unless a clock is installed).
uint32_t network_tick_count(void);
// Milliseconds from `earlier` to now, with wrap.
inline uint32_t network_ticks_since(uint32_t earlier)
{
	return network_tick_count() - earlier;
}
// nullptr puts the machine clock back.
void set_network_clock(network_clock_proc clock);
// A waiting loop's pause between two passes: about a millisecond.
void network_wait_a_moment(void);
