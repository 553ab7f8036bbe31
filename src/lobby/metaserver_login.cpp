// metaserver_login: the login, the lobby states, the handler and the
// registration of the lobby with the layers below.
#include "metaserver_login.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cseries.h"
#include "dialog_services.h"
#include "errors.h"
#include "fonts.h"
#include "metaserver_games.h"
#include "metaserver_rooms.h"
#include "metaserver_session.h"
#include "network_clock.h"
#include "network_session.h"
#include "plugins.h"
#include "services_metaserver.h"
#include "metaserver_dialog.h"
#include "shell_hooks.h"
#include "string_lists.h"

// Logs the player in to the lobby and keeps the outcome in one shared context. login_to_metaserver
// fills the login record and the context, then a loop pumps the session; the session reports to
// metaserver_handler_proc, which turns acceptances and refusals into a state that the loop polls.
// Success leaves the session and the room list standing until logout_of_metaserver. Other outcomes
// tear both down and put the state back to uninitialized, which the next login expects. Room and
// game messages go on to their own modules, and register_lobby_services hands the entry points to
// the layers below through hook tables.
metaserver_context_data metaserver_global_context = {_metaserver_uninitialized, nullptr, nullptr, nullptr, 0, -1, 0};
bool metaserver_client_update_seen = false;

namespace
{

// Without a progress dialog nobody can cancel: the login gives up after this.
constexpr uint32_t HEADLESS_LOGIN_LIMIT_TICKS = 60000;

// Indexed by the 'inms' values 0 to 8, _connecting_msg to _ok_msg, so the order must follow that
// enum. An entry inserted in the middle would shift every later text to the wrong message.
const char *const fallback_texts[] = {
	"Connecting to the lobby...",
	"The lobby refused the user name or password.",
	"This version of the game cannot use the lobby.",
	"The lobby does not allow games of this kind.",
	"The lobby is not responding.",
	"The lobby has no rooms available.",
	"The lobby room went down.",
	"This user is already logged in.",
	"OK",
};

// The text is logged even when no progress procedures were passed, so a headless login still
// leaves its reason in the log.
void show_error(const metaserver_progress_procs *progress, const char *text, const char *button)
{
	log_message(VAEL_HERE, "lobby login: %s", text);
	if (progress && progress->error) progress->error(text, button);
}

void show_indexed_error(const metaserver_progress_procs *progress, int16_t index)
{
	char text[256], button[64];
	metaserver_string(index, text, sizeof(text));
	metaserver_string(_ok_msg, button, sizeof(button));
	show_error(progress, text, button);
}

} // namespace

// Tries the string list first and then falls back by index range, so the buffer receives some text
// for any index. With the list missing, index 4 gives the built-in "not responding" text, 11 gives
// "localhost", 42 gives "Room 3" (42 - 39) and 162 gives "Lobby message 162". Texts longer than
// the buffer are cut. The returned pointer is the caller's buffer, so it lives no longer than
// that.
const char *metaserver_string(int16_t index, char *buffer, int32_t size)
{
	const int16_t list = string_list_tag_to_string_index(INTERNAL_METASERVER_PROGRESS_STRINGS);
	const char *text = list >= 0 ? get_string_from_list(list, index) : nullptr;
	if (text)
	{
		strlcpy(buffer, text, size_t(size));
	}
	else if (index >= 0 && index < int16_t(sizeof(fallback_texts) / sizeof(fallback_texts[0])))
	{
		strlcpy(buffer, fallback_texts[index], size_t(size));
	}
	else if (index == _metaserver_address_string)
	{
		strlcpy(buffer, "localhost", size_t(size));
	}
	else if (index >= _room0_string && index <= _room0_string + 85)
	{
		snprintf(buffer, size_t(size), "Room %d", int(index - _room0_string));
	}
	else
	{
		snprintf(buffer, size_t(size), "Lobby message %d", int(index));
	}
	return buffer;
}

// Starts the session and then polls it until the handler moves the state away from pending, the
// user cancels or, without a pass procedure, the time runs out. The return value is also left in
// context.state. Nothing is disconnected here: the caller has to tear down after a failure.
int16_t connect_to_metaserver_with_progress_dialog(const char *static_text, const char *host, const metaserver_login_data *login, const metaserver_progress_procs *progress)
{
	metaserver_context_data &context = metaserver_global_context;
	metaserver_client_update_seen = false;
	// The pass procedure runs once before the connection starts, so the text is up while that call
	// works. A cancel at this point is remembered and takes effect in the first round of the loop,
	// provided the connection could be started.
	const bool cancelled_at_once = progress && progress->pass && progress->pass(static_text);
	if (start_metaserver_connection(host, metaserver_handler_proc, login, &context))
	{
		context.state = _metaserver_pending_connection;
	}
	else
	{
		// An update notice that arrived while the connection was starting explains the failure
		// better than "not responding", so the flag is looked at first.
		context.state = metaserver_client_update_seen ? _metaserver_requires_client_update : _metaserver_connection_failed_metaserver_not_responding;
		return context.state;
	}
	bool cancelled = cancelled_at_once;
	const uint32_t start = network_tick_count();
	for (;;)
	{
		idle_metaserver_session();
		// Checked after the idle call, which may have set the flag, and before the cancel test. An
		// update notice therefore replaces whatever state the handler set, while a cancel by the
		// user still overrides both.
		if (metaserver_client_update_seen) context.state = _metaserver_requires_client_update;
		if (cancelled)
		{
			context.state = _metaserver_connection_user_cancelled;
			break;
		}
		if (context.state != _metaserver_pending_connection) break;
		if (progress && progress->pass)
		{
			cancelled = progress->pass(static_text);
		}
		else if (network_ticks_since(start) > HEADLESS_LOGIN_LIMIT_TICKS)
		{
			log_message(VAEL_HERE, "The lobby did not let us in within %u s", unsigned(HEADLESS_LOGIN_LIMIT_TICKS / 1000));
			context.state = _metaserver_connection_failed_metaserver_not_responding;
			break;
		}
		network_wait_a_moment();
	}
	return context.state;
}

// Returns one of the _metaserver_game_entered_... outcomes, not a context state. The player and
// game description pointers are stored in the global context and stay there after the return, so
// the caller must keep both alive for as long as the context is used. A null name or password is
// sent as an empty string, and a null player as zero bytes of player data.
int16_t login_to_metaserver(net_game_description *game_description, new_player_data *player, const char *name, const char *password, const metaserver_login_settings &settings, const metaserver_progress_procs *progress)
{
	metaserver_context_data &context = metaserver_global_context;
	initialize_metaserver_room_list();

	metaserver_login_data login = {};
	strlcpy(login.application, "VAEL2", sizeof(login.application));
	login.platform_type = _platform_is_linux;
	strlcpy(login.user, name ? name : "", sizeof(login.user));
	strlcpy(login.password, password ? password : "", sizeof(login.password));
	strlcpy(login.build_date, "Feb  2 2012", sizeof(login.build_date));
	strlcpy(login.build_time, "22:49:51", sizeof(login.build_time));
	login.game_data_size = METASERVER_GAME_DATA_SIZE;
	login.flags = settings.reset_client_data ? 1u : 0u;
	// An id of -1 goes out for an anonymous login and for nothing else. A stored id of -1 on a
	// named login becomes 0, so the two cases stay apart; a stored 57 is sent as 57.
	login.user_id = settings.login_anonymous ? -1 : (settings.user_id == -1 ? 0 : settings.user_id);
	login.player_data_size = player ? build_metaserver_player_data_from_appearance(login.player_data, player->appearance, _player_state_idle) : 0;
	login.default_room_id = 0;
	login.country_code = int16_t(get_application_country_code());

	// A state left over from an earlier session is logged, but the login carries on and overwrites
	// it on the next line.
	if (context.state != _metaserver_uninitialized) log_message(VAEL_HERE, "assert: %s", "metaserver_global_context.state==_metaserver_uninitialized");
	context.state = _metaserver_pending_connection;
	context.dialog = nullptr;
	context.player = player;
	context.game_description = game_description;
	context.local_player_caste = -1;
	context.desired_room = settings.desired_room;

	char connecting[256];
	metaserver_string(_connecting_msg, connecting, sizeof(connecting));
	const int16_t state = connect_to_metaserver_with_progress_dialog(connecting, settings.host, &login, progress);
	// The password lives on only inside the session (wiped at disconnection).
	memset(login.password, 0, sizeof(login.password));

	// Plain failure is the default outcome. The cases below replace it where the caller has to act
	// differently, such as asking for the password again or retrying.
	int16_t outcome = _metaserver_game_entered_failure;
	switch (state)
	{
	case _metaserver_connected:
		// The one path that skips the teardown below: the session, the room list and the connected
		// state stay in use until logout_of_metaserver.
		return _metaserver_game_entered_successfully;
	case _metaserver_connection_failed_bad_user_or_password:
		show_indexed_error(progress, _bad_password_msg);
		outcome = _metaserver_bad_login;
		break;
	case _metaserver_connection_failed_bad_version:
		show_indexed_error(progress, _bad_version_msg);
		break;
	case _metaserver_connection_failed_games_not_allowed:
		show_indexed_error(progress, _game_not_allowed_msg);
		break;
	case _metaserver_connection_failed_metaserver_not_responding:
		show_indexed_error(progress, _metaserver_not_responding_msg);
		break;
	case _metaserver_connection_no_rooms_available:
		show_indexed_error(progress, _metaserver_has_no_rooms_msg);
		break;
	case _metaserver_connection_failed_account_locked:
		show_indexed_error(progress, _metaserver_account_locked_string);
		break;
	case _metaserver_connection_failed_metaserver_not_supported:
		show_indexed_error(progress, _metaserver_not_supported_string);
		break;
	case _metaserver_connection_failed_already_logged_in:
		show_indexed_error(progress, _metaserver_user_already_logged_in_msg);
		outcome = _metaserver_retry;
		break;
	// Retried without a message, unlike the already-logged-in case above, which shows its text
	// before the caller tries again.
	case _metaserver_connection_metaserver_moved:
		outcome = _metaserver_retry;
		break;
	case _metaserver_sent_player_to_a_url:
		outcome = _metaserver_quit_game_immediately;
		break;
	case _metaserver_connection_closed_by_metaserver:
		show_error(progress, "Connection closed by server", "OK");
		break;
	// Both end as a plain failure without an error text from here; a user who cancelled needs no
	// explanation.
	case _metaserver_connection_user_cancelled:
	case _metaserver_requires_client_update:
		break;
	default:
	{
		char text[64];
		snprintf(text, sizeof(text), "what is state %d?", int(state));
		log_message(VAEL_HERE, "halt: %s", text);
		break;
	}
	}
	// The state is reset before disconnecting, so metaserver_connected_now already answers false
	// when the teardown begins. The reset also meets the check at the start of the next login.
	context.state = _metaserver_uninitialized;
	disconnect_from_metaserver();
	dispose_metaserver_room_list();
	return outcome;
}

bool metaserver_connected_now(void)
{
	return metaserver_global_context.state == _metaserver_connected;
}

void idle_metaserver_while_in_game(void)
{
	if (metaserver_global_context.state == _metaserver_connected) send_keepalive_to_metaserver();
}

// Runs the same three steps, in the same order, as a failed login, so either way the next login
// starts from an uninitialized context.
void logout_of_metaserver(void)
{
	metaserver_global_context.state = _metaserver_uninitialized;
	disconnect_from_metaserver();
	dispose_metaserver_room_list();
}

void send_version_data_to_metaserver(void)
{
	// Without a live connection and its buffer the call does nothing. The packet is built straight
	// into the session's shared outgoing buffer, so it replaces whatever was being assembled
	// there.
	if (!metaserver_globals.connected || !metaserver_globals.outgoing_buffer) return;
	const uint16_t length = build_version_control_packet(metaserver_globals.outgoing_buffer, _platform_is_linux, METASERVER_GAME_VERSION, tag_files_get_patch_version(), METASERVER_BUILD_NUMBER);
	my_send_command(metaserver_globals.outgoing_buffer, length);
}

// The session's callback. It works on the global context and ignores its context argument. During
// a login it does not end the wait itself: it sets the state, and the polling loop in
// connect_to_metaserver_with_progress_dialog sees the change after its idle call.
void metaserver_handler_proc(int16_t message, const void *data, int32_t length, void *)
{
	metaserver_context_data &context = metaserver_global_context;
	switch (message)
	{
	case _connection_established:
		context.state = _metaserver_connected;
		break;
	case _connection_refused_bad_version:
		context.state = _metaserver_connection_failed_bad_version;
		break;
	case _connection_refused_game_not_allowed:
		context.state = _metaserver_connection_failed_games_not_allowed;
		break;
	case _connection_refused_bad_user_or_password:
		context.state = _metaserver_connection_failed_bad_user_or_password;
		break;
	case _connection_refused_already_logged_in:
		context.state = _metaserver_connection_failed_already_logged_in;
		break;
	case _connection_refused_room_full:
		// Inside a room change the change itself drops the room and tries
		// the next; entering another room from here would leave it
		// believing the full room was entered.
		if (metaserver_room_change_in_progress()) break;
		// The full room is deleted first so that the change below does not settle on it again. The
		// range check keeps an unset or out-of-range room number away from the list. A negative
		// result from the change means that no room was left to try.
		if (context.desired_room >= 0 && context.desired_room < INITIAL_MAXIMUM_ROOMS) delete_metaserver_room(context.desired_room);
		if (change_metaserver_room(context.desired_room, true) < 0) context.state = _metaserver_connection_no_rooms_available;
		break;
	case _connection_refused_account_locked:
		context.state = _metaserver_connection_failed_account_locked;
		break;
	case _connection_refused_metaserver_not_supported:
		context.state = _metaserver_connection_failed_metaserver_not_supported;
		break;
	case _connection_closed_by_metaserver:
		// A close counts only while the login is still pending. If the lobby refuses and then
		// closes, the refusal is already in the state and its more exact reason survives.
		if (context.state == _metaserver_pending_connection) context.state = _metaserver_connection_closed_by_metaserver;
		break;
	case _data_chunk_message:
		break;
	case _metaserver_room_went_down:
		context.state = _metaserver_room_died;
		break;
	case _unknown_text_message:
		// A bounded copy the session made; never a format.
		log_message(VAEL_HERE, "Unknown Msg: **%s**;g", data ? static_cast<const char *>(data) : "");
		break;
	case _message_of_the_day_message:
	{
		const lobby_dialog_hooks &hooks = get_lobby_dialog_hooks();
		// Each hook is tested before use because the dialog may be closed or its hooks not filled
		// in; the text is then dropped.
		if (data && hooks.dialog_open && hooks.dialog_open() && hooks.add_system_line) hooks.add_system_line(static_cast<const char *>(data));
		break;
	}
	case _metaserver_awaiting_versions_message:
		send_version_data_to_metaserver();
		break;
	case _game_list_message:
	case _game_list_pref_message:
		handle_metaserver_game_message(message, data, length);
		break;
	case _broadcast_message:
	case _directed_message:
	case _player_list_message:
	case _room_list_message:
	case _set_player_data_message:
	case _set_player_room_id_message:
	case _player_search_message:
	case _buddy_list_message:
	case _order_list_message:
	case _player_info_message:
	case _update_info_message:
	case _update_player_buddy_list_message:
	case _update_order_member_list_message:
		handle_metaserver_room_message(message, data, length);
		break;
	default:
		log_message(VAEL_HERE, "Got an unknown event! %d (%s)", int(message), "lobby");
		break;
	}
}

// ---------------------------------------------------------------- registration

namespace
{

int16_t dialog_room_count(void)
{
	return metaserver_connected_now() ? metaserver_room_count() : 0;
}

void idle_for_shell(void)
{
	idle_metaserver_session();
}

int16_t dialog_change_room(dialog_data *, int16_t, int16_t room, bool forward)
{
	return change_metaserver_room(room, forward);
}

int16_t dialog_buddy_status(uint32_t user_id)
{
	return get_player_buddy_status(user_id);
}

// Copies field by field between the dialogs' query type and the lobby's, which keeps the two
// declarations independent. The unused field stays zero and names that are too long are cut. A
// field added to either struct must be added here as well.
void dialog_set_query(const dialog_game_search_query *query)
{
	if (!query) return;
	game_search_query copy = {};
	copy.s_game_type = query->s_game_type;
	copy.s_game_scoring = query->s_game_scoring;
	copy.veterans = query->veterans;
	copy.unit_trading = query->unit_trading;
	copy.teams = query->teams;
	copy.alliances = query->alliances;
	copy.enemy_visibility = query->enemy_visibility;
	strlcpy(copy.sz_game_name, query->sz_game_name, sizeof(copy.sz_game_name));
	strlcpy(copy.sz_map_name, query->sz_map_name, sizeof(copy.sz_map_name));
	set_preferred_game_query(copy);
}

} // namespace

namespace
{

void launch_requested_url_at_exit(void)
{
	launch_requested_url();
}

} // namespace

// The exit handler is registered from the initializer of a static local, so calling this function
// again does not queue a second launch. The dialog, network and plugin tables are built afresh on
// each call.
void register_lobby_services(void)
{
	// The address the lobby asked for opens once the program has ended.
	static const bool exit_registered = atexit(launch_requested_url_at_exit) == 0;
	(void)exit_registered;
	static const metaserver_services world = {metaserver_connected_now};
	register_metaserver_services(&world);
	dialog_lobby_services dialogs = {dialog_room_count};
	dialogs.maximum_metaserver_room_index = maximum_metaserver_room_index;
	dialogs.metaserver_room_available = metaserver_room_available;
	dialogs.maximum_players_per_metaserver_room = maximum_players_per_metaserver_room;
	dialogs.get_metaserver_room_data = get_metaserver_room_data;
	dialogs.change_metaserver_room = dialog_change_room;
	dialogs.metaserver_rooms_dirty = metaserver_rooms_dirty;
	dialogs.get_player_buddy_status = dialog_buddy_status;
	dialogs.send_buddy_query = send_buddy_query;
	dialogs.send_order_query = send_order_query;
	dialogs.set_preferred_game_query = dialog_set_query;
	dialogs.send_preferred_game_query = send_preferred_game_query;
	register_dialog_lobby_services(&dialogs);
	// Zero-initialized, so every slot not assigned below stays null.
	network_session_hooks network = {};
	network.current_metaserver_room_is_ranked = current_metaserver_room_is_ranked;
	network.reset_current_metaserver_room_ranked_guess = reset_current_metaserver_room_ranked_guess;
	network.lobby_player_in_room = lobby_player_heard_in_room;
	network.synchronize_game_with_metaserver = synchronize_hosted_game_with_metaserver;
	network.query_for_game_password = metaserver_query_for_game_password;
	network.logout_of_metaserver = logout_of_metaserver;
	register_network_session_hooks(&network);
	static const shell_lobby_hooks shell = {idle_for_shell};
	register_shell_lobby_hooks(&shell);
	register_metaserver_dialog_hooks();
	// The tag files' yes/no question (missing tag sets) is the lobby's.
	plugin_hooks plugins = {};
	plugins.query_dialog = [](const char *text) { return metaserver_query_dialog(text) ? 1 : 0; };
	register_plugin_hooks(&plugins);
}
