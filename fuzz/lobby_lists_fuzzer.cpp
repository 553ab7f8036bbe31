// Lobby list packets (rooms, players, games, searches, buddies, orders,
// information, updates) from the wire through conversion, the readers and
// the handler, with an open dialog that looks at everything it is handed:
// nothing is read outside the packet and every text ends inside its field.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cseries.h"
#include "fuzz_support.h"
#include "metaserver_games.h"
#include "metaserver_login.h"
#include "metaserver_packets.h"
#include "metaserver_rooms.h"
#include "metaserver_session.h"

namespace
{

// Puts a lobby packet header before the input, converts the packet with byteswap_packet and hands
// it to metaserver_handler_proc. The first byte picks the packet type, the lowest bit of the
// second picks one of two connection states, and the rest is the body. LLVMFuzzerInitialize
// registers the dialog hooks once; when they are called they run check_text over the texts they
// receive, so one without a terminator traps there. The room list and the player are set up before
// the handler runs and cleared after it.
const int16_t types[] = {0, 1, 2, 13, 14, 15, 16, 17, 18, 19, 20};
// Runs parallel to types: one index gives both the type written to the header and the message
// passed to the handler, so the two arrays must change together. Type 13, for example, is at index
// 3 and is handled as _game_list_pref_message.
const int16_t messages[] = {_room_list_message, _player_list_message, _game_list_message, _game_list_pref_message, _player_search_message, _buddy_list_message, _order_list_message, _player_info_message, _update_info_message, _update_player_buddy_list_message, _update_order_member_list_message};

void check_text(const char *text, size_t size)
{
	if (strnlen(text, size) >= size) __builtin_trap();
}

bool open(void) { return true; }
void player_row(const new_player_data *player, int32_t, bool)
{
	check_text(player->appearance.name, sizeof(player->appearance.name));
	check_text(player->appearance.team_name, sizeof(player->appearance.team_name));
}
void rows(const new_player_data *players, const bool *, const int32_t *, int32_t count)
{
	for (int32_t index = 0; index < count; ++index) player_row(&players[index], 0, true);
}
void search_row(const char *text, int32_t) { check_text(text, 128); }
void game_entry(int16_t, uint8_t, const net_game_description *description)
{
	check_text(description->name, sizeof(description->name));
	check_text(description->map_name, sizeof(description->map_name));
}
void info_received(void)
{
	check_text(stats_for_player.login, sizeof(stats_for_player.login));
	check_text(stats_for_player.name, sizeof(stats_for_player.name));
	check_text(stats_for_player.order_name, sizeof(stats_for_player.order_name));
}
int32_t refuse_rooms(uint32_t, uint16_t) { return 0; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	fuzz_make_paths_absolute(argc, argv);
	fuzz_start_foundation("lobby_lists_fuzzer");
	// Static, as the registered address must stay valid after this call returns.
	static lobby_dialog_hooks hooks = {};
	hooks.dialog_open = open;
	hooks.add_or_update_player = player_row;
	hooks.replace_buddy_rows = rows;
	hooks.replace_order_rows = rows;
	hooks.add_search_row = search_row;
	hooks.game_list_entry = game_entry;
	hooks.player_info_received = info_received;
	register_lobby_dialog_hooks(&hooks);
	set_metaserver_room_entry(refuse_rooms);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 || size + 8 > MAXIMUM_METASERVER_PACKET_SIZE) return 0;
	const size_t which = data[0] % (sizeof(types) / sizeof(types[0]));
	std::vector<uint8_t> packet(MAXIMUM_LINEAR_BUFFER_SIZE, 0);
	store_be16(packet.data(), PACKET_IDENTIFIER);
	store_be16(packet.data() + 2, uint16_t(types[which]));
	// The 8 header bytes count towards the length and the two selector bytes do not: an input of
	// 12 bytes gives 18.
	const int32_t length = int32_t(size - 2 + 8);
	store_be32(packet.data() + 4, uint32_t(length));
	memcpy(packet.data() + 8, data + 2, size - 2);
	if (!byteswap_packet(packet.data(), false)) return 0;

	initialize_metaserver_room_list();
	metaserver_global_context.state = (data[1] & 1) ? _metaserver_pending_connection : _metaserver_connected;
	player_info_state = _player_info_state_requested;
	new_player_data player = {};
	metaserver_global_context.player = &player;
	const int16_t message = messages[which];
	// The buddy update is handed over from its body, 8 bytes in, with length 0; the other messages
	// get the whole packet and its length.
	const bool body_only = message == _update_player_buddy_list_message;
	metaserver_handler_proc(message, body_only ? packet.data() + 8 : packet.data(), body_only ? 0 : length, nullptr);
	check_text(player.appearance.name, sizeof(player.appearance.name));
	dispose_metaserver_room_list();
	// The player lives in this stack frame, so the global pointer must not outlast it.
	metaserver_global_context.player = nullptr;
	return 0;
}
