// The address a player types: any text gives an address or a refusal, never
// a wrapped number or a read past its end. Names are not looked up here.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ip_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::vector<char> text(data, data + size);
	text.push_back(0);
	uint32_t host = 0;
	uint16_t port = 3453;
	const NMErr result = parse_ip_address_no_lookup(text.data(), &host, &port);
	if (result != kNMNoError && result != kNMAddressNotFound && result != kNMAddressNotValidYet) __builtin_trap();
	if (result != kNMNoError && (host != 0 || port != 3453)) __builtin_trap();
	return 0;
}
