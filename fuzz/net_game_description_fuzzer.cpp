// Stored and received game descriptions are outside input: after decoding
// and the repair every string ends inside its field and every repaired value
// is in range, and the repaired record encodes and decodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net_game_descriptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < NET_GAME_DESCRIPTION_SIZE + 1) return 0;
	net_game_description game;
	if (!decode_net_game_description(data + 1, NET_GAME_DESCRIPTION_SIZE, &game)) abort();
	verify_net_game_description(&game, (data[0] & 1) != 0);
	if (memchr(game.name, 0, sizeof(game.name)) == nullptr) abort();
	if (memchr(game.map_name, 0, sizeof(game.map_name)) == nullptr) abort();
	if (memchr(game.password, 0, sizeof(game.password)) == nullptr) abort();
	const new_game_parameter_data &p = game.parameters;
	if (p.type != _game_type_networked || uint16_t(p.scoring) > 14 || uint16_t(p.difficulty_level) > 4) abort();
	if (p.version != CURRENT_GAME_VERSION || get_game_minor_version(&game) != get_current_minor_version()) abort();
	if (p.option_flags & (_game_option_version_modifier_flag | 0x80000000u)) abort();
	uint8_t bytes[NET_GAME_DESCRIPTION_SIZE];
	encode_net_game_description(&game, bytes);
	net_game_description again;
	if (!decode_net_game_description(bytes, sizeof(bytes), &again) || memcmp(&again, &game, sizeof(game)) != 0) abort();
	return 0;
}
