// network_clock: the machine clock, or the one a test installed.
#include "network_clock.h"

#include <atomic>

#include "cseries.h"

#include <poll.h>

namespace
{

// The ping thread reads the clock too, hence atomic.
std::atomic<network_clock_proc> network_clock_globals{nullptr};

} // namespace

uint32_t network_tick_count(void)
{
	network_clock_proc clock = network_clock_globals.load(std::memory_order_acquire);
	return clock ? clock() : machine_tick_count();
}

void set_network_clock(network_clock_proc clock)
{
	network_clock_globals.store(clock, std::memory_order_release);
}

void network_wait_a_moment(void)
{
	poll(nullptr, 0, 1);
}
