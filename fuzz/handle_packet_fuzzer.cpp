// Every packet a peer can make reaches handle_packet on a host and on a
// client: whatever it holds, nothing is read past it, the player list stays
// within 16, and the session keeps its shape.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "command_stream.h"
#include "fuzz_support.h"
#include "network_session.h"
#include "pregame_players.h"
#include "uber.h"

namespace
{

// Turns an input into one packet for a newly built session: the first byte picks host or client
// and whether a netsync is under way, the second picks one of six states, and the rest is the
// packet. reset_session must run first, as it builds the game and the four players that
// handle_packet works on. This description is filled once, in LLVMFuzzerInitialize, and a host
// session points at it.
net_game_description hosted = {};

void reset_session(bool host, int16_t state)
{
	if (vael_net_globals.game) setdown_network_game_from_old_netgame_session(false, true);
	allocate_network_structures_for_game_session(kTCPIPModuleType);
	net_game_data *game = vael_net_globals.game;
	vael_net_globals.state = state;
	vael_net_globals.originator_game_description = host ? &hosted : nullptr;
	int16_t failure = 0;
	if (host) allocate_server_record(game, &failure);
	game->state = _net_up;
	for (int16_t id = 0; id < 4; ++id)
	{
		new_player_data &player = vael_net_globals.players[id];
		player = {};
		player.unique_identifier = uint32_t(id);
		// Players 0 and 1 both name player 1 as captain, so the session holds a team of two;
		// players 2 and 3 have no captain.
		player.team_captain_identifier = id < 2 ? 1u : NO_TEAM_CAPTAIN;
		if (host) add_player_to_topology(game, "p", nullptr, id);
	}
	vael_net_globals.player_count = 4;
	if (!host) game->client.local_player_id = 2;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	fuzz_make_paths_absolute(argc, argv);
	fuzz_start_foundation("handle_packet_fuzzer");
	uber_initialize();
	initialize_commands();
	initialize_commands_for_new_map();
	hosted.parameters.option_flags = _game_option_allow_multiplayer_teams_flag;
	hosted.parameters.maximum_players = 8;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2 + NET_MESSAGE_HEADER_SIZE || size > 2 + MAXIMUM_SINGLE_PACKET_SIZE) return 0;
	const bool host = data[0] & 1;
	const int16_t state = int16_t(data[1] % 6);
	reset_session(host, state);
	alignas(8) uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE] = {};
	const size_t length = size - 2;
	memcpy(packet, data + 2, length);
	// The length at offset 2 is replaced by the number of bytes really copied, size - 2, whatever
	// the input claimed there.
	store_native16(packet + 2, uint16_t(length));
	network_flags.in_netsync = (data[0] & 2) != 0;
	handle_packet(packet);
	flush_incoming_queue();
	if (vael_net_globals.player_count < 0 || vael_net_globals.player_count > MAXIMUM_NUMBER_OF_NETWORK_PLAYERS) __builtin_trap();
	network_flags.in_netsync = false;
	return 0;
}
