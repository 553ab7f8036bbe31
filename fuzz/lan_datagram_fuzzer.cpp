// Look-up datagrams come from anyone on the local network: the request test
// and the reply parser read only what arrived and keep names inside 31
// characters.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lan_enumeration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::vector<uint8_t> datagram(data, data + size);
	(void)is_ip_request_packet(datagram.data(), int32_t(datagram.size()));
	uint32_t game_id = 0;
	available_game_data game;
	if (parse_ip_enumeration_reply(datagram.data(), int32_t(datagram.size()), 0x7F000001, 3453, &game_id, &game))
	{
		if (size < 56 || strnlen(game.name, sizeof(game.name)) > 31) __builtin_trap();
		if (game.host != 0x7F000001 || game.port != 3453) __builtin_trap();
		uint32_t custom = 0;
		const uint8_t *extra = extract_enumeration_data_from_ip_response(datagram.data(), int32_t(datagram.size()), &custom);
		if (extra && (extra + custom > datagram.data() + datagram.size())) __builtin_trap();
	}
	return 0;
}
