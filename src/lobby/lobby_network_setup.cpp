// lobby_network_setup: the lobby's side of the network set-up and endgame.
//
// The lobby's own login and dialog stay in this layer; the network game's
// dialogs (game parameters, playlist, join failed) and its set-up for lobby
// sessions are the network UI's, called from here.
#include "lobby_network_setup.h"

#include <cstring>

#include "autohost_dialog.h"
#include "cseries.h"
#include "dialogs.h"
#include "errors.h"
#include "metaserver_dialog.h"
#include "metaserver_games.h"
#include "metaserver_login.h"
#include "metaserver_preferences.h"
#include "missing_plugins.h"
#include "net_game_descriptions.h"
#include "network_dialogs.h"
#include "network_endgame.h"
#include "network_session.h"
#include "network_setup.h"
#include "pregame_dialog.h"
#include "shell_hooks.h"
#include "uber.h"

namespace
{

// The set-up's login and password buffers (network_setup_lobby_hooks).
constexpr size_t SETUP_LOGIN_SIZE = 32, SETUP_PASSWORD_SIZE = 16;

// ---------------------------------------------------------------- the record

bool read_lobby_login(uint16_t *flags, char *login, char *password)
{
	metaserver_parameters *record = read_metaserver_preferences();
	if (!record) return false;
	*flags = record->flags;
	strlcpy(login, record->user, SETUP_LOGIN_SIZE);
	decode_metaserver_password(record, password, int32_t(SETUP_PASSWORD_SIZE));
	release_metaserver_preferences();
	return true;
}

// The lobby chosen: the record takes the chosen flags; the local network
// chosen: only the lobby flag is cleared.
void store_lobby_flags(uint16_t chosen_flags)
{
	metaserver_parameters *record = read_metaserver_preferences();
	if (!record)
	{
		log_message(VAEL_HERE, "assert: %s", "metaserver_preferences");
		return;
	}
	if (chosen_flags & _use_metaserver_flag) record->flags = chosen_flags;
	else record->flags &= uint16_t(~_use_metaserver_flag);
	write_metaserver_preferences();
	release_metaserver_preferences();
}

// ---------------------------------------------------------------- the login's progress

// The login waits on the lobby, not on the user: the window is not served
// meanwhile and the login ends by itself when the lobby does not answer.
bool login_pass(const char *) { return false; }

const metaserver_progress_procs login_progress = {login_pass, show_network_error};

// ---------------------------------------------------------------- the lobby dialog's slots

bool lobby_parameters_dialog(new_game_data *game, net_game_description *description)
{
	return network_dialog_parameters(game, description, _called_from_metaserver);
}

bool lobby_autohost_dialog(net_game_description *description)
{
	return open_autohost_dialog(description, _called_from_metaserver);
}

void lobby_join_failed(const char *text, const net_game_description *description)
{
	do_join_game_failed_dialog(text, description, _called_from_metaserver);
}

bool lobby_game_setup(new_game_data *game, net_game_description *description, new_player_data *player, int16_t verb, uint32_t protocol,
	const metaserver_scoring_data *scoring)
{
	const lobby_session_ids ids = {scoring->game_id, scoring->local_player_id, scoring->local_player_caste};
	return setup_network_game_for_new_netgame_session(game, description, player, verb, protocol, &ids, nullptr);
}

// ---------------------------------------------------------------- the endgame's slots

void lobby_game_ended(int32_t metaserver_game_id, const new_game_data *, bool can_continue)
{
	metaserver_handle_network_endgame(metaserver_game_id, can_continue);
}

} // namespace

int16_t run_lobby_for_network_setup(new_game_data *game, net_game_description *description, new_player_data *player, uint32_t protocol,
	const char *login, const char *password)
{
	const int16_t result = login_to_metaserver_with_preferences(description, player, login, password, &login_progress);
	switch (result)
	{
	case _metaserver_game_entered_successfully:
	{
		save_netgame_preferences(nullptr, player, game, &protocol);
		reload_entry_point_cache(true);
		const bool set_up = handle_metaserver_dialog_for_session(game, description, player, protocol, true);
		if (set_up)
		{
			// Only the host keeps its game's settings for next time.
			const bool host = vael_net_globals.game && net_i_am_the_server(vael_net_globals.game);
			save_netgame_preferences(host ? description : nullptr, player, game, nullptr);
			reload_entry_point_cache(false);
			return _network_setup_start_game;
		}
		logout_of_metaserver();
		ProtocolShutdown(kTCPIPModuleType);
		reload_entry_point_cache(false);
		return _network_setup_back_to_menu;
	}
	case _metaserver_bad_login:
	case _metaserver_retry: return -1;
	case _metaserver_quit_game_immediately: return _network_setup_quit;
	case _metaserver_game_entered_failure: return _network_setup_back_to_menu;
	default: log_message(VAEL_HERE, "%s", "halt"); return _network_setup_back_to_menu;
	}
}

void register_lobby_with_network_ui(void)
{
	const network_setup_lobby_hooks setup = {read_lobby_login, store_lobby_flags, run_lobby_for_network_setup};
	register_network_setup_lobby_hooks(&setup);
	metaserver_game_setup_hooks dialog = {};
	dialog.netgame_parameters_dialog = lobby_parameters_dialog;
	dialog.open_autohost_dialog = lobby_autohost_dialog;
	dialog.join_game_failed = lobby_join_failed;
	dialog.setup_network_game = lobby_game_setup;
	dialog.show_error = show_network_error;
	register_metaserver_game_setup_hooks(&dialog);
	network_endgame_procs endgame = {};
	endgame.metaserver_handle_network_endgame = lobby_game_ended;
	endgame.handle_metaserver_dialog_for_session = handle_metaserver_dialog_for_session;
	endgame.idle_metaserver_while_in_game = idle_metaserver_while_in_game;
	register_network_endgame_procs(&endgame);
	const pregame_lobby_procs pregame = {start_metaserver_netgame_for_scoring};
	register_pregame_lobby_procs(&pregame);
}

void register_lobby_with_program(void)
{
	register_lobby_services();
	network_dialog_hooks dialogs = {};
	dialogs.query = metaserver_query_dialog;
	register_network_dialog_hooks(&dialogs);
	register_lobby_with_network_ui();
}
