// headless_network: vael-headless as one machine of a network game.
//
// The pregame without a dialog: the host (--host N) waits for N players (its
// own included), sends the game description and a begin item to everyone;
// a joiner (--join) takes the host's parameters from the description. Every
// machine then builds the same game record from the announced players (host
// first, each on a team of its own), starts the map, runs netsync and plays,
// frames paced by the machine clock at 30 ticks a second, giving only its
// own slot's orders of the shared orders file. The host's relay makes every
// machine run the same commands at the same ticks, so the digests agree.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>

#include "errors.h"
#include "game.h"
#include "headless_lobby.h"
#include "headless_orders.h"
#include "headless_runner.h"
#include "life_cycle.h"
#include "connection_manager.h"
#include "network_clock.h"
#include "tcp_module.h"
#include "network_registration.h"
#include "network_session.h"
#include "pregame_players.h"
#include "protocol_settings.h"
#include "services_network.h"
#include "world_digest.h"
#include "world_math.h"

namespace
{

constexpr int16_t BEGIN_GAME_ITEM = 100;
constexpr uint32_t PREGAME_LIMIT_MILLISECONDS = 120000;
constexpr uint32_t STALL_LIMIT_MILLISECONDS = 60000;
constexpr uint32_t CLIENTS_LEAVING_LIMIT_MILLISECONDS = 20000;
constexpr int32_t NETWORK_DIGEST_EVERY = 512;

bool host_lost = false;

void note_console(const char *text)
{
	log_message(VAEL_HERE, "%s", text);
}

void note_connection_lost(void)
{
	host_lost = true;
}

new_player_data local_player_record(const headless_options &options, bool hosting)
{
	new_player_data player = {};
	player.type = _player_type_human;
	player.team_index = -1;
	player.team_captain_identifier = 0xFFFFFFFFu;
	player.agreed_to_play = 1;
	player.version = int16_t(CURRENT_GAME_VERSION);
	player.build_number = 402;
	const std::string name = !options.player_names.empty() ? options.player_names[0] : !options.lobby_user.empty() ? options.lobby_user : hosting ? "Host" : "Peer";
	snprintf(player.appearance.name, sizeof(player.appearance.name), "%s", name.c_str());
	snprintf(player.appearance.team_name, sizeof(player.appearance.team_name), "%s's team", name.c_str());
	player.appearance.primary_color = hosting ? rgb_color{65535, 0, 0, 0} : rgb_color{0, 0, 65535, 0};
	player.appearance.secondary_color = rgb_color{65535, 65535, 65535, 0};
	return player;
}

// Pumps until `done` or the limit; false at the limit or when the game went away.
template <typename condition>
bool pregame_wait(condition done)
{
	const uint32_t start = network_tick_count();
	while (!done())
	{
		if (!vael_net_globals.game || network_ticks_since(start) > PREGAME_LIMIT_MILLISECONDS) return false;
		net_game_data *game = vael_net_globals.game;
		if (!net_i_am_the_server(game) && !game->client.endpoint) return false;
		network_idle_in_modal_wait();
		headless_lobby_pump();
		poll(nullptr, 0, 1);
	}
	return true;
}

// The record every machine builds alike: the host's parameters, the
// announced players in order.
void build_network_record(const new_game_data &map_record, new_game_data *record)
{
	*record = map_record;
	record->parameters = vael_net_globals.current_game_description.parameters;
	record->parameters.type = _game_type_networked;
	record->player_count = vael_net_globals.player_count;
	const int16_t local_id = net_get_local_player_id(vael_net_globals.game);
	record->local_player_index = -1;
	for (int16_t index = 0; index < record->player_count; ++index)
	{
		new_player_data player = vael_net_globals.players[index];
		player.team_index = index;
		player.team_captain_identifier = player.unique_identifier;
		player.type = _player_type_human;
		record->players[index] = player;
		if (player.unique_identifier == uint32_t(local_id)) record->local_player_index = index;
	}
}

void print_network_digest(FILE *output)
{
	fprintf(output, "tick %d %016" PRIx64 " seed %08" PRIx32 "\n", int(game->game_time), uint64_t(compute_world_digest()), get_random_seed());
	fflush(output);
}

} // namespace

int play_network_game(const headless_options &options, const new_game_data &map_record, const std::vector<headless_order> &orders, FILE *output, FILE *errors)
{
	const bool hosting = options.host_players > 0;
	register_network_with_world();
	network_session_hooks hooks = {};
	hooks.console_print = note_console;
	hooks.set_console_error = note_connection_lost;
	register_network_session_hooks(&hooks);
	uber_initialize();
	load_protocol_settings();
	host_lost = false;
	if (!allocate_network_structures_for_game_session(kTCPIPModuleType))
	{
		fprintf(errors, "vael-headless: no network game could be made\n");
		return 1;
	}
	vael_net_globals.state = _net_configuring_game;
	new_player_data me = local_player_record(options, hosting);
	char reason[NET_REFUSAL_TEXT_SIZE] = "";
	net_game_description hosted = {};
	const bool lobby = !options.lobby_address.empty();
	if (lobby && !headless_lobby_login(options.lobby_address, options.lobby_user, options.lobby_password_file, hosting, &me, &hosted, output, errors))
	{
		setdown_network_game_from_old_netgame_session(false, true);
		return 1;
	}
	// Every way out of the game logs out of the lobby, and leaves no pointer to this call's description.
	struct lobby_session_end
	{
		~lobby_session_end()
		{
			headless_lobby_logout();
			if (vael_net_globals.originator_game_description == hosted) vael_net_globals.originator_game_description = nullptr;
		}
		const net_game_description *hosted;
	} lobby_session_end{&hosted};
	if (hosting)
	{
		hosted.parameters = map_record.parameters;
		hosted.parameters.type = _game_type_networked;
		hosted.parameters.maximum_players = int16_t(options.host_players);
		snprintf(hosted.name, sizeof(hosted.name), "headless");
		snprintf(hosted.password, sizeof(hosted.password), "%s", options.password.c_str());
		vael_net_globals.originator_game_description = &hosted;
		// Through the lobby the game is listed first, then hosted on PortNumber.
		if (lobby) headless_lobby_announce(&hosted);
		if (lobby ? !join_or_create_new_netgame_session(&hosted, &me, kTCPIPModuleType, _netgame_host_lobby_game) : !host_network_game_session(&hosted, &me, uint16_t(options.port), reason))
		{
			fprintf(errors, "vael-headless: the game cannot be hosted: %s\n", lobby ? "see the log" : reason);
			setdown_network_game_from_old_netgame_session(false, true);
			return 1;
		}
		Endpoint *listener = net_get_listener_endpoint(vael_net_globals.game);
		fprintf(output, "hosting on port %d\n", listener && listener->module ? int(listener->module->port) : options.port);
		fflush(output);
		if (!pregame_wait([&] { return vael_net_globals.player_count >= options.host_players; }))
		{
			fprintf(errors, "vael-headless: %d of %d players came\n", int(vael_net_globals.player_count), int(options.host_players));
			setdown_network_game_from_old_netgame_session(false, true);
			return 1;
		}
		// The last description (its seed new) goes ahead of the begin item:
		// every machine takes both in this order and plays that description.
		synchronize_game_description();
		send_configuration_packet(false, BEGIN_GAME_ITEM, 0);
	}
	else if (lobby)
	{
		net_game_description chosen = {};
		if (!headless_lobby_choose_game(&chosen, errors) || !join_or_create_new_netgame_session(&chosen, &me, kTCPIPModuleType, _netgame_join_lobby_game))
		{
			fprintf(output, "join failed: %s\n", "through the lobby");
			fflush(output);
			setdown_network_game_from_old_netgame_session(false, true);
			return 2;
		}
		fprintf(output, "joined as %d\n", int(net_get_local_player_id(vael_net_globals.game)));
		fflush(output);
	}
	else
	{
		if (!join_network_game_session(options.join_address.c_str(), 3453, options.password.c_str(), &me, reason))
		{
			fprintf(output, "join failed: %s\n", reason);
			fflush(output);
			setdown_network_game_from_old_netgame_session(false, true);
			return 2;
		}
		fprintf(output, "joined as %d\n", int(net_get_local_player_id(vael_net_globals.game)));
		fflush(output);
	}
	if (!pregame_wait([] { return vael_net_globals.item_hit_via_network == BEGIN_GAME_ITEM; }))
	{
		const char *lost = network_get_networking_string(_no_longer_connected_msg);
		fprintf(output, "%s\n", lost ? lost : "The connection to the game was lost.");
		setdown_network_game_from_old_netgame_session(false, true);
		return 3;
	}
	if (!headless_lobby_listing_shows(vael_net_globals.player_count)) fprintf(errors, "vael-headless: the lobby never listed the game with its %d players\n", int(vael_net_globals.player_count));

	new_game_data record;
	build_network_record(map_record, &record);
	fprintf(output, "players %d local %d seed %08" PRIx32 "\n", int(record.player_count), int(record.local_player_index), record.parameters.random_seed);
	fflush(output);
	vael_net_globals.state = _net_idle;
	headless_reset_game_over();
	if (!initialize_vael_for_new_map(&record))
	{
		fprintf(errors, "vael-headless: the map could not be started: %s\n", get_life_cycle_failure());
		dispose_vael_from_old_map();
		setdown_network_game_from_old_netgame_session(false, true);
		return 1;
	}
	if (!network_vael_netsync()) fprintf(errors, "vael-headless: netsync failed\n");
	headless_lobby_game_starts(record.parameters.time_limit);

	// Only this machine's slot gives orders; the others' come over the network.
	std::vector<const headless_order *> own;
	for (const headless_order &order : orders)
	{
		if (headless_order_verb_get(order.verb)->timing != _given_at_game_tick || order.words.empty()) continue;
		if (atoi(order.words[0].c_str()) == record.local_player_index) own.push_back(&order);
	}
	size_t next = 0;
	int status = 0;
	const uint32_t start = network_tick_count();
	uint32_t last_progress = start;
	int32_t last_time = game->game_time;
	int32_t frames = 0;
	const int32_t digest_every = options.digest_every > 0 ? options.digest_every : NETWORK_DIGEST_EVERY;
	while (!headless_game_is_over() && game->game_time < options.ticks)
	{
		// One local tick every 1/30 s of the machine clock.
		const int32_t due = int32_t((uint64_t(network_ticks_since(start)) * 30) / 1000);
		if (frames >= due)
		{
			network_vael_net_process();
			headless_lobby_in_game();
			poll(nullptr, 0, 2);
			if (host_lost || (!net_i_am_the_server(vael_net_globals.game) && !vael_net_globals.game->client.endpoint))
			{
				const char *lost = network_get_networking_string(_no_longer_connected_msg);
				fprintf(output, "%s\n", lost ? lost : "The connection to the game was lost.");
				status = 3;
				break;
			}
			if (network_ticks_since(last_progress) > STALL_LIMIT_MILLISECONDS)
			{
				fprintf(errors, "vael-headless: the game stopped advancing at tick %d\n", int(game->game_time));
				status = 1;
				break;
			}
			continue;
		}
		++frames;
		std::string error;
		for (; next < own.size() && own[next]->tick <= game->game_time; ++next)
			if (!give_headless_order(*own[next], &error)) fprintf(errors, "vael-headless: order at tick %d: %s\n", int(own[next]->tick), error.c_str());
		const int32_t before = game->game_time;
		game->local_time.fetch_add(1);
		update_vael(1);
		if (game->game_time != before)
		{
			last_progress = network_tick_count();
			if (game->game_time / digest_every != before / digest_every) print_network_digest(output);
			if (options.after_ticks) options.after_ticks(game->game_time, options.after_ticks_user);
		}
		last_time = game->game_time;
	}
	(void)last_time;
	if (status == 0) fprintf(output, "end ticks=%d digest=%016" PRIx64 "\n", int(game->game_time), uint64_t(compute_world_digest()));
	fflush(output);
	if (status == 0 && options.network_game_ended)
	{
		const int16_t endgame_state = game->endgame_state;
		headless_lobby_game_ends(headless_game_is_over());
		dispose_vael_from_old_map();
		options.network_game_ended(&record, endgame_state, options.network_game_ended_user);
		setdown_network_game_from_old_netgame_session(false, true);
		register_network_session_hooks(nullptr);
		return status;
	}
	// Endpoints close with a reset, which drops what a client has not read
	// yet: a client still short of the last tick would lose the commands that
	// take it there. The host leaves once its clients have.
	if (status == 0 && net_i_am_the_server(vael_net_globals.game))
	{
		const uint32_t waiting = network_tick_count();
		while (used_client_context_count() > 0 && network_ticks_since(waiting) <= CLIENTS_LEAVING_LIMIT_MILLISECONDS)
		{
			network_vael_net_process();
			poll(nullptr, 0, 2);
		}
	}
	headless_lobby_game_ends(status == 0 && headless_game_is_over());
	dispose_vael_from_old_map();
	setdown_network_game_from_old_netgame_session(false, status != 0);
	register_network_session_hooks(nullptr);
	return status;
}
