// The lobby's blocks as a peer may send them: player data blocks, game data
// blocks, player information bodies and chat packets are read within their
// length, and every text ends inside its field.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "metaserver_games.h"
#include "metaserver_rooms.h"

namespace
{

void check_text(const char *text, size_t size)
{
	if (strnlen(text, size) >= size) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1 || size > 16000) return 0;
	// An exact-size copy, so that any read past the block is caught.
	const std::vector<uint8_t> block(data + 1, data + size);
	const int32_t length = int32_t(block.size());
	switch (data[0] % 4)
	{
	case 0:
	{
		player_appearance_data appearance;
		int16_t state, version;
		if (length > 32767) return 0;
		if (build_player_appearance_from_metaserver_packet(block.data(), int16_t(length), &appearance, &state, &version) || length >= 38)
		{
			check_text(appearance.name, sizeof(appearance.name));
			check_text(appearance.team_name, sizeof(appearance.team_name));
		}
		break;
	}
	case 1:
	{
		net_game_description description;
		metaserver_game_aux_data aux = {};
		if (metaserver_game_packet_to_net_game_description(block.data(), length, &description, aux))
		{
			check_text(description.name, sizeof(description.name));
			check_text(description.map_name, sizeof(description.map_name));
		}
		break;
	}
	case 2:
	{
		static metaserver_player_stats stats;
		build_metaserver_player_stats_from_player_info_packet(&stats, block.data(), length);
		check_text(stats.login, sizeof(stats.login));
		check_text(stats.name, sizeof(stats.name));
		check_text(stats.order_name, sizeof(stats.order_name));
		size_t used = 0;
		for (int text = 0; text < 4 && used < sizeof(stats.description); ++text) used += strnlen(stats.description + used, sizeof(stats.description) - used) + 1;
		if (used > sizeof(stats.description) + 1) __builtin_trap();
		break;
	}
	default:
	{
		vael_metaserver_chat chat;
		if (read_vael_metaserver_chat_packet(block.data(), length, &chat))
		{
			check_text(chat.player_name, sizeof(chat.player_name));
			check_text(chat.message, sizeof(chat.message));
		}
		break;
	}
	}
	return 0;
}
