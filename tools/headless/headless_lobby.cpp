// headless_lobby: vael-headless through the online lobby (--lobby).
//
// The machine logs in with the user and the password read from a file (its
// first line; the password is never printed), waits for the room server's
// own data, then either announces its game in the room and hosts it on the
// power-user PortNumber (--host), or joins the first game the room lists.
// While the pregame waits the lobby is pumped, so a joiner sees the host's
// listing change ("lobby game <id> verb <v>"); during the game the lobby
// only gets keepalives. The host reports the game's start (reset, player
// list, start), every machine its standings at the end; the host then takes
// its game off the list and each logs out.
#include "headless_lobby.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <poll.h>

#include "errors.h"
#include "metaserver_dialog.h"
#include "metaserver_games.h"
#include "metaserver_login.h"
#include "metaserver_rooms.h"
#include "metaserver_session.h"
#include "network_clock.h"
#include "network_session.h"
#include "post_game_report.h"
#include "preferences.h"

namespace
{

constexpr uint32_t LOBBY_WAIT_MILLISECONDS = 60000;
constexpr uint32_t LISTING_WAIT_MILLISECONDS = 10000;
// Bounded, but long enough for a lobby slowed by a loaded machine: the
// logout after it closes abortively and would drop what it has not read.
constexpr uint32_t FULL_UPDATE_WAIT_MILLISECONDS = 30000;

struct headless_lobby_globals_data
{
	bool active;
	bool hosting;
	FILE *output;
	std::vector<net_game_description> listed; // verb 0 or 2, by game id
	int32_t joined_game_id;
	int32_t hosted_game_id; // as the room listed it back
	int32_t player_rows_heard; // this player's own rows in the room's lists
	new_player_data *player;
};
headless_lobby_globals_data headless_lobby_globals;

bool lobby_hooks_open(void) { return true; }

void lobby_player_row(const new_player_data *row, int32_t, bool)
{
	if (row && headless_lobby_globals.player && row->metaserver_player_id == headless_lobby_globals.player->metaserver_player_id) ++headless_lobby_globals.player_rows_heard;
}

bool listed(int32_t game_id)
{
	for (const net_game_description &description : headless_lobby_globals.listed)
		if (description.game_id == game_id) return true;
	return false;
}

void lobby_game_entry(int16_t list, uint8_t verb, const net_game_description *description)
{
	if (list != _room_game_list || !description) return;
	std::vector<net_game_description> &listed = headless_lobby_globals.listed;
	for (auto it = listed.begin(); it != listed.end(); ++it)
		if (it->game_id == description->game_id)
		{
			listed.erase(it);
			break;
		}
	if (verb != _delete_game_verb) listed.push_back(*description);
	// A host is listed with its own address: the first game back is its own.
	if (headless_lobby_globals.hosting && headless_lobby_globals.hosted_game_id == NONE && verb == _add_game_verb) headless_lobby_globals.hosted_game_id = description->game_id;
	if (headless_lobby_globals.output)
	{
		fprintf(headless_lobby_globals.output, "lobby game %d verb %d players %d\n", int(description->game_id), int(verb), int(description->player_count));
		fflush(headless_lobby_globals.output);
	}
}

template <typename condition>
bool lobby_wait(condition done, uint32_t limit = LOBBY_WAIT_MILLISECONDS)
{
	const uint32_t start = network_tick_count();
	while (!done())
	{
		if (!metaserver_connected_now() || network_ticks_since(start) > limit) return false;
		idle_metaserver_session();
		poll(nullptr, 0, 2);
	}
	return true;
}

bool read_password(const std::string &path, std::string *password)
{
	std::ifstream file(path);
	if (!file) return false;
	std::getline(file, *password);
	if (!password->empty() && password->back() == '\r') password->pop_back();
	return true;
}

} // namespace

bool headless_lobby_active(void)
{
	return headless_lobby_globals.active;
}

bool headless_lobby_login(const std::string &address, const std::string &user, const std::string &password_file, bool hosting,
	new_player_data *player, net_game_description *description, FILE *output, FILE *errors)
{
	headless_lobby_globals = {};
	headless_lobby_globals.output = output;
	headless_lobby_globals.hosting = hosting;
	headless_lobby_globals.player = player;
	headless_lobby_globals.hosted_game_id = NONE;
	std::string password;
	if (!read_password(password_file, &password))
	{
		fprintf(errors, "vael-headless: the password file %s cannot be read\n", password_file.c_str());
		return false;
	}
	register_lobby_services();
	lobby_dialog_hooks hooks = {};
	hooks.dialog_open = lobby_hooks_open;
	hooks.game_list_entry = lobby_game_entry;
	hooks.add_or_update_player = lobby_player_row;
	register_lobby_dialog_hooks(&hooks);

	metaserver_login_settings settings = {};
	snprintf(settings.host, sizeof(settings.host), "%s", address.c_str());
	settings.user_id = -1;
	settings.desired_room = 0;
	const int16_t outcome = login_to_metaserver(description, player, user.c_str(), password.c_str(), settings, nullptr);
	std::fill(password.begin(), password.end(), '\0');
	if (outcome != _metaserver_game_entered_successfully)
	{
		fprintf(errors, "vael-headless: the lobby login failed (outcome %d, state %d)\n", int(outcome), int(metaserver_global_context.state));
		register_lobby_dialog_hooks(nullptr);
		return false;
	}
	// Joins are allowed once the room server sent this player's own data.
	if (!lobby_wait([&] { return player->metaserver_player_id != 0; }))
	{
		fprintf(errors, "vael-headless: the lobby room sent no player data\n");
		logout_of_metaserver();
		register_lobby_dialog_hooks(nullptr);
		return false;
	}
	headless_lobby_globals.active = true;
	fprintf(output, "lobby logged in as %u\n", unsigned(player->metaserver_player_id));
	fflush(output);
	return true;
}

void headless_lobby_announce(net_game_description *description)
{
	inifile_readsec(&poweruser_net_hosting_section);
	synchronize_game_with_metaserver(_synchronize_with_metaserver_create_game_verb, description, 0);
}

bool headless_lobby_choose_game(net_game_description *description, FILE *errors)
{
	if (!lobby_wait([] { return !headless_lobby_globals.listed.empty(); }))
	{
		fprintf(errors, "vael-headless: the lobby room lists no game\n");
		return false;
	}
	*description = headless_lobby_globals.listed.front();
	headless_lobby_globals.joined_game_id = description->game_id;
	return true;
}

void headless_lobby_pump(void)
{
	if (headless_lobby_globals.active) idle_metaserver_session();
}

bool headless_lobby_listing_shows(int16_t player_count)
{
	if (!headless_lobby_globals.active || headless_lobby_globals.hosting) return true;
	const uint32_t start = network_tick_count();
	for (;;)
	{
		for (const net_game_description &listed : headless_lobby_globals.listed)
			if (listed.game_id == headless_lobby_globals.joined_game_id && listed.player_count >= player_count) return true;
		if (!metaserver_connected_now() || !vael_net_globals.game || network_ticks_since(start) > LISTING_WAIT_MILLISECONDS) return false;
		network_idle_in_modal_wait();
		idle_metaserver_session();
		poll(nullptr, 0, 1);
	}
}

void headless_lobby_game_starts(int32_t time_limit_ticks)
{
	if (!headless_lobby_globals.active) return;
	send_metaserver_player_state(headless_lobby_globals.player, _player_state_in_game);
	uint32_t ids[MAXIMUM_PLAYERS_PER_METASERVER_HOSTED_GAME];
	int32_t count = 0;
	for (int16_t index = 0; index < vael_net_globals.player_count && count < MAXIMUM_PLAYERS_PER_METASERVER_HOSTED_GAME; ++index)
		ids[count++] = vael_net_globals.players[index].metaserver_player_id;
	const int32_t game_id = headless_lobby_globals.hosting ? -1 : headless_lobby_globals.joined_game_id;
	start_metaserver_netgame_for_scoring(game_id, ids, count, time_limit_ticks > 0 ? time_limit_ticks / 30 : -1);
	set_player_deafness(true);
}

void headless_lobby_in_game(void)
{
	if (headless_lobby_globals.active) idle_metaserver_while_in_game();
}

void headless_lobby_game_ends(bool completed)
{
	if (!headless_lobby_globals.active) return;
	// A game stopped before its end (--ticks) has no standings yet.
	if (!completed) build_orvane_net_game_standings(1);
	metaserver_handle_network_endgame(headless_lobby_globals.hosting ? -1 : headless_lobby_globals.joined_game_id, completed);
	// Back in the lobby: listening, idle, everything heard anew.
	set_player_deafness(false);
	send_metaserver_player_state(headless_lobby_globals.player, _player_state_idle);
	const int32_t heard = headless_lobby_globals.player_rows_heard;
	request_full_update_from_metaserver();
	// The room shows this player's new data, then answers the full update:
	// both only after it read what was sent before them. The connection's
	// close is abortive, so leaving sooner could lose the scores.
	if (!lobby_wait([&] { return headless_lobby_globals.player_rows_heard >= heard + 2; }, FULL_UPDATE_WAIT_MILLISECONDS)) log_message(VAEL_HERE, "the lobby room sent no full update");
	if (!headless_lobby_globals.hosting) return;
	const int32_t game_id = headless_lobby_globals.hosted_game_id;
	remove_game_from_room_list();
	if (!lobby_wait([&] { return !listed(game_id); })) log_message(VAEL_HERE, "the lobby room kept listing game %d", int(game_id));
}

void headless_lobby_logout(void)
{
	if (!headless_lobby_globals.active) return;
	logout_of_metaserver();
	register_lobby_dialog_hooks(nullptr);
	headless_lobby_globals = {};
}
