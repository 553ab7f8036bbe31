// Opening and closing the ping service while replies arrive: run by
// scripts/test under ThreadSanitizer too. No callback may start once
// close_ping_service has returned.
#include "namespace_test_support.h"
#include "network_test_support.h"

#include <atomic>

#include "ping_service.h"

namespace
{

std::atomic<bool> closed{true};
std::atomic<int> late_callbacks{0};
std::atomic<int> callbacks{0};
int shared_counter = 0; // written by the callback under the service's lock only

void counting_callback(void *context, uint32_t, int16_t, uint32_t)
{
	if (closed.load()) late_callbacks += 1;
	shared_counter += 1;
	*static_cast<int *>(context) += 1;
	callbacks += 1;
}

TEST(ping_race, open_and_close_race_the_replies)
{
	EXPECT_IN_NAMESPACE(run_in_network_namespace([] {
		int per_context = 0;
		for (int round = 0; round < 200; ++round)
		{
			closed = false;
			CHECK_OR_RETURN(open_ping_service(counting_callback, &per_context), "the service opens");
			for (int16_t sequence = 0; sequence < 5; ++sequence) ping_machine(0x7F000001, int16_t(round * 5 + sequence));
			if (round % 2 == 0) wait_until([] { return callbacks.load() > 0; }, [] {}, 0.05);
			close_ping_service();
			closed = true;
		}
		CHECK_OR_RETURN(late_callbacks.load() == 0, "no callback after a close");
		CHECK_OR_RETURN(callbacks.load() > 0, "some replies were heard");
		return std::string();
	}));
}

} // namespace
