// network_setup: the set-up loop from the main menu and the lobby's sessions.
#include "network_setup.h"

#include <cstring>

#include "cseries.h"
#include "errors.h"
#include "net_game_descriptions.h"
#include "network_session.h"
#include "pregame_dialog.h"
#include "plugins.h"
#include "pregame_players.h"
#include "select_protocol.h"

namespace
{

// Reports success with an empty login, so having no lobby counts as "nothing stored" and not as a
// failed read.
bool no_lobby_login(uint16_t *flags, char *login, char *password)
{
	*flags = 0;
	login[0] = 0;
	password[0] = 0;
	return true;
}
void no_lobby_flags(uint16_t) {}
int16_t no_lobby(new_game_data *, net_game_description *, new_player_data *, NMType, const char *, const char *)
{
	// The result is not negative, so setup_network_game_from_menu returns it and ends. A result of
	// -1 would bring the protocol selection up again.
	log_message(VAEL_HERE, "%s", "the online lobby cannot be reached from the network set-up");
	return _network_setup_back_to_menu;
}
const network_setup_lobby_hooks default_lobby_hooks = {no_lobby_login, no_lobby_flags, no_lobby};
network_setup_lobby_hooks lobby_hooks = default_lobby_hooks;

// The lobby's ids of the player and the game, or none.
void take_lobby_ids(new_player_data *player, const lobby_session_ids *ids)
{
	// Runs before the session is joined or created. The player id is unsigned, so its "none" is -1
	// written as 0xFFFFFFFF.
	vael_net_globals.metaserver_game_id = ids ? ids->game_id : -1;
	player->metaserver_player_id = ids ? uint32_t(ids->local_player_id) : 0xFFFFFFFFu;
	player->appearance.caste_bitmap_index = ids ? ids->local_player_caste : int16_t(-1);
}

} // namespace

void register_network_setup_lobby_hooks(const network_setup_lobby_hooks *hooks)
{
	// A null table restores the defaults. Otherwise each null slot keeps its current function, so
	// the slots can be filled in several calls.
	if (!hooks)
	{
		lobby_hooks = default_lobby_hooks;
		return;
	}
	if (hooks->read_lobby_login) lobby_hooks.read_lobby_login = hooks->read_lobby_login;
	if (hooks->store_lobby_flags) lobby_hooks.store_lobby_flags = hooks->store_lobby_flags;
	if (hooks->run_lobby) lobby_hooks.run_lobby = hooks->run_lobby;
}

const network_setup_lobby_hooks *get_network_setup_lobby_hooks(void) { return &lobby_hooks; }

int16_t setup_network_game_from_menu(service_provider_data *service, new_game_data *game)
{
	net_game_description loaded = {};
	new_player_data player = {};
	NMType protocol = kTCPIPModuleType;
	if (!load_netgame_preferences(&loaded, &player, nullptr, &protocol)) return _network_setup_nothing;
	// A captain from an earlier game means nothing in a new session, so the player starts without
	// a team.
	player.team_captain_identifier = NO_TEAM_CAPTAIN;
	get_default_new_game_data(game, 1, DEFAULT_NETWORK_MAP_TAG);
	game->parameters = loaded.parameters;
	for (bool first = true;; first = false)
	{
		// Cancelling the first selection returns 0, as if nothing had happened. Cancelling after a
		// failed attempt returns 1, because a session was already tried.
		const int16_t given_up = first ? int16_t(_network_setup_nothing) : int16_t(_network_setup_back_to_menu);
		// Each attempt starts from the loaded description, so changes made by a failed one are
		// dropped. The player and the protocol live outside the loop and carry over.
		net_game_description description = loaded;
		// Only a service of type 0 is handled here; a null service or another type is logged and
		// ends the set-up.
		if (!service || service->service_type != 0)
		{
			log_message(VAEL_HERE, "%s", "halt");
			return given_up;
		}
		uint16_t flags = 0;
		char login[MAXIMUM_LOGIN_LENGTH + 1] = "", password[MAXIMUM_METASERVER_PASSWORD_LENGTH + 1] = "";
		if (!lobby_hooks.read_lobby_login(&flags, login, password)) flags = 0;
		// The "update the lobby's copy" choice is made afresh each time.
		if (first) flags &= uint16_t(~_update_metaserver_player_data_flag);
		const bool chosen = net_select_protocol(&player.appearance, &protocol, &flags, login, password);
		if (!chosen)
		{
			// The password is overwritten on each path after the selection as soon as it is no
			// longer needed; a new way out of the loop has to do the same.
			memset(password, 0, sizeof(password));
			return given_up;
		}
		// Stored only after the selection was confirmed, so cancelling leaves the stored flags as
		// they were.
		lobby_hooks.store_lobby_flags(flags);
		// The main menu stays open under these dialogs: releasing its map would
		// release the dialog elements they are drawn with; the shell closes it
		// once a game is set up.
		if (flags & _use_metaserver_flag)
		{
			const int16_t result = lobby_hooks.run_lobby(game, &description, &player, protocol, login, password);
			memset(password, 0, sizeof(password));
			if (result >= 0) return result;
			continue;
		}
		memset(password, 0, sizeof(password));
		if (!allocate_network_structures_for_game_session(protocol)) return _network_setup_back_to_menu;
		take_lobby_ids(&player, nullptr);
		// A session that could not be joined or created is set down and the protocol is asked for
		// again, while a pregame that ends without a game goes back to the menu.
		if (!join_or_create_new_netgame_session(&description, &player, protocol, _netgame_local_network))
		{
			setdown_network_game_from_old_netgame_session(false, true);
			continue;
		}
		const bool begun = configure_netgame(game, &description, false);
		// Comes before the result is looked at, so the temporary plugin is closed whether or not
		// the game begins.
		tag_file_plugin_close_temporary();
		if (begun)
		{
			// Only the host keeps its game's settings for next time.
			const bool host = vael_net_globals.game && net_i_am_the_server(vael_net_globals.game);
			save_netgame_preferences(host ? &description : nullptr, &player, game, &protocol);
			return _network_setup_start_game;
		}
		setdown_network_game_from_old_netgame_session(false, true);
		return _network_setup_back_to_menu;
	}
}

bool setup_network_game_for_new_netgame_session(new_game_data *data, net_game_description *game, new_player_data *player, int16_t verb,
	NMType protocol, const lobby_session_ids *ids, bool *should_retry)
{
	// Cleared first, so the caller gets a defined answer on every path. It turns true only when
	// joining or creating fails; a failed allocation or an abandoned pregame is not to be retried.
	// The pointer may be null.
	if (should_retry) *should_retry = false;
	if (!allocate_network_structures_for_game_session(protocol)) return false;
	take_lobby_ids(player, ids);
	if (!join_or_create_new_netgame_session(game, player, protocol, verb))
	{
		if (should_retry) *should_retry = true;
		setdown_network_game_from_old_netgame_session(false, true);
		return false;
	}
	const bool begun = configure_netgame(data, game, false);
	tag_file_plugin_close_temporary();
	if (begun) return true;
	// The pregame ended without a game, so the session made above is set down before returning.
	setdown_network_game_from_old_netgame_session(false, true);
	return false;
}
