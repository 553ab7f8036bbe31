// metaserver_login: the game's side of a lobby session: the login and its
// outcome, the lobby context and its states, the handler of the session's
// messages, and the registration of the lobby with the layers below.
//
// The login's progress is shown through a procedure the caller passes (the
// shell's progress dialog; none headless): it is called once a pass and
// returns true when the user cancelled. Texts come from the string list
// 'inms' by index.
#pragma once

#include <cstdint>

#include "net_game_description.h"
#include "new_game.h"

enum : int16_t
{
	_metaserver_uninitialized = 0,
	_metaserver_pending_connection,
	_metaserver_connected,
	_metaserver_connection_failed_bad_user_or_password,
	_metaserver_connection_failed_bad_version,
	_metaserver_connection_failed_games_not_allowed,
	_metaserver_connection_user_cancelled,
	_metaserver_connection_failed_metaserver_not_responding,
	_metaserver_connection_no_rooms_available,
	_metaserver_connection_failed_already_logged_in,
	_metaserver_sent_player_to_a_url,
	_metaserver_room_died,
	_metaserver_connection_metaserver_moved,
	_metaserver_requires_client_update,
	_metaserver_connection_failed_account_locked,
	_metaserver_connection_failed_metaserver_not_supported,
	_metaserver_connection_closed_by_metaserver,
	NUMBER_OF_METASERVER_CONTEXT_STATES
};

enum : int16_t
{
	_metaserver_game_entered_failure = 0,
	_metaserver_game_entered_successfully,
	_metaserver_bad_login,
	_metaserver_quit_game_immediately,
	_metaserver_retry
};

// 'inms' indexes.
enum : int16_t
{
	_connecting_msg = 0,
	_bad_password_msg,
	_bad_version_msg,
	_game_not_allowed_msg,
	_metaserver_not_responding_msg,
	_metaserver_has_no_rooms_msg,
	_metaserver_room_died_msg,
	_metaserver_user_already_logged_in_msg,
	_ok_msg,
	_metaserver_address_string = 11,
	_room0_string = 39,
	_metaserver_account_locked_string = 162,
	_metaserver_not_supported_string = 163
};
constexpr uint32_t INTERNAL_METASERVER_PROGRESS_STRINGS = make_tag("inms");
constexpr int16_t METASERVER_GAME_DATA_SIZE = 712;

struct metaserver_context_data
{
	int16_t state;
	void *dialog;
	net_game_description *game_description;
	new_player_data *player;
	int32_t local_player_id;
	int16_t local_player_caste;
	int16_t desired_room;
};
extern metaserver_context_data metaserver_global_context;

// The login's progress: `text` to show; true when the user cancelled.
// `error` shows a failure text with one button and waits for it.
struct metaserver_progress_procs
{
	bool (*pass)(const char *text);
	void (*error)(const char *text, const char *button);
};

// The lobby preferences the login reads (the 'metaserver' record's fields
// it needs), and where the saved password comes from.
struct metaserver_login_settings
{
	char host[256];
	int32_t user_id;
	int16_t desired_room;
	bool login_anonymous;
	bool reset_client_data;
};

int16_t login_to_metaserver(net_game_description *game_description, new_player_data *player, const char *name, const char *password, const metaserver_login_settings &settings, const metaserver_progress_procs *progress);
int16_t connect_to_metaserver_with_progress_dialog(const char *static_text, const char *host, const struct metaserver_login_data *login, const metaserver_progress_procs *progress);
bool metaserver_connected_now(void);
void idle_metaserver_while_in_game(void);
void logout_of_metaserver(void);
void metaserver_handler_proc(int16_t message, const void *data, int32_t length, void *context);
void send_version_data_to_metaserver(void);
// The 'inms' text at `index`, or a fallback when the list lacks it.
const char *metaserver_string(int16_t index, char *buffer, int32_t size);

// The client-update flag (an update-information packet during the login).
extern bool metaserver_client_update_seen;

// Fills the world's, the dialogs', the network's and the shell's lobby slots.
void register_lobby_services(void);
