// Any ICMP datagram may reach the ping thread: the reply check reads only
// what arrived, with or without an IPv4 header in front.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ping_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 255) return 0;
	std::vector<uint8_t> datagram(data, data + size);
	int16_t sequence = 0;
	uint32_t stamp = 0;
	if (parse_ping_reply(datagram.data(), int32_t(datagram.size()), &sequence, &stamp) && size < 16) __builtin_trap();
	return 0;
}
