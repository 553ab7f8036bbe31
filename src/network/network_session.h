// network_session: the game's side of a network game.
//
// It makes and sets down the library's game object, keeps the network
// game's state and its players (one new_player_data each, in the order they
// were announced, the host first; `unique_identifier` holds the network id),
// pumps the network every frame (vael_net_process, also inside every modal
// wait), takes every packet and event the library delivers (handle_packet),
// feeds relayed commands to the command queue and the film, runs the
// start-of-game synchronisation (vael_netsync) and turns lost players into
// drop-player commands stamped by the host's relay.
//
// Every packet passes two checks before a handler sees it, on every machine:
// its length against its type's layout, and its sender against the table of
// what a remote player may send (game_packets.h). Events are length-checked
// at their real sizes (player added 166 bytes, deleted 10, data changed 136).
//
// The dialogs that drive a network game (pregame, endgame, the local-network
// create-or-join dialog) and the console are reached through
// network_session_hooks; the defaults are those of a headless peer: no
// dialog, nothing shown.
//
// One record for the program (vael_net_globals); the netsync bookkeeping in
// vael_sync_data.
#pragma once

#include <cstdint>

#include "game_packets.h"
#include "net_game.h"
#include "net_game_description.h"
#include "new_game.h"

enum : int16_t
{
	_vael_net_down = 0,
	_net_idle,
	_net_configuring_game,
	_net_game_in_progress,
	_vael_net_coming_down,
	_net_reenter_game
};

// Verbs of join_or_create_new_netgame_session.
enum : int16_t
{
	_netgame_local_network = 0,
	_netgame_join_lobby_game,
	_netgame_host_lobby_game
};

// Items of the pregame and endgame dialogs that the network acts on.
enum : int16_t
{
	_network_dialog_leave_item = 4,
	_network_dialog_start_item = 5,
	_network_dialog_player_list_item = 6,
	_network_dialog_team_button_item = 11,
	_network_dialog_boot_player_item = 12,
	_network_dialog_boot_from_team_item = 14,
	_network_dialog_ready_item = 16
};

// The 'inmn' entries the network uses by name.
enum : int16_t
{
	_join_team_string_index = 0,
	_disband_team_string_index = 1,
	_leave_team_string_index = 2,
	_join_game_failed_with_formatting_index = 3,
	_waiting_for_player_n_with_formatting_index = 4,
	_waiting_for_everyone_index = 5,
	_waiting_for_server_index = 6,
	_player_n_has_left_game_with_formatting_index = 7,
	_ok_button_index = 14,
	_create_game_failed = 19,
	_no_longer_connected_msg = 20,
	_bad_player_data_index = 30
};

enum
{
	NETWORK_QUEUE_SIZE = 16384,
	NET_SYNC_TIMEOUT = 180000,
	MAXIMUM_RANKED_NETPLAYER_COUNT = 4,
	MINIMUM_RANKED_NETPLAYER_COUNT = 4,
	PLAYER_ADDED_EVENT_SIZE = 42 + NEW_PLAYER_DATA_SIZE,
	PLAYER_DELETED_EVENT_SIZE = 10,
	PLAYER_DATA_CHANGED_EVENT_SIZE = 12 + NEW_PLAYER_DATA_SIZE
};

struct vael_networking_globals
{
	int16_t state;
	tag dialog_tag; // 'ne#1' pregame, 'endi' endgame
	uint32_t protocol;
	net_game_data *game;
	void *configure_dialog; // the open pregame or endgame dialog, or none
	int16_t item_hit_via_network; // -1 for none
	int16_t player_count;
	new_player_data players[MAXIMUM_NUMBER_OF_NETWORK_PLAYERS];
	int32_t metaserver_game_id;
	bool in_configure_game_dialog;
	net_game_description current_game_description;
	net_game_description *originator_game_description; // the host's hosted description
};

struct vael_sync_player_data
{
	bool arrived;
	uint8_t data[MAXIMUM_DATA_BETWEEN_PLAYERS];
	int16_t length;
	int16_t pad;
};

struct vael_sync_data_s
{
	bool originator_told_us_to_begin;
	vael_sync_player_data players_data[MAXIMUM_NUMBER_OF_NETWORK_PLAYERS];
	bool client_received_player_sync_data[MAXIMUM_NUMBER_OF_NETWORK_PLAYERS];
	uint32_t number_of_dropped_players_during_netsync;
	uint32_t netsync_dropped_player_ids[MAXIMUM_NUMBER_OF_NETWORK_PLAYERS];
};

extern vael_networking_globals vael_net_globals;
extern vael_sync_data_s vael_sync_data;

struct network_session_flags
{
	bool in_netsync;
	bool current_game_uses_metaserver;
	bool in_endgame_dialog;
	bool autohost_on;
	bool do_not_report_scoring;
};
extern network_session_flags network_flags;

// What a network game needs of the dialogs, the console, the shell's
// progress dialog and the lobby client. Null slots keep their defaults.
struct network_session_hooks
{
	// The pregame or endgame dialog (none open: nothing happens).
	void (*update_player_list)(int16_t player_count);
	void (*remove_player_row)(uint32_t player_id);
	void (*mark_game_picture_dirty)(void);
	void (*set_item_enabled)(int16_t item, bool enabled);
	// A chat line for the dialog's chat list; `own` when it is the local player's.
	void (*add_chat_line)(int16_t kind, const char *name, const rgb_color *color, const char *text, bool own);
	// Clears the player list's selection (after a directed line).
	void (*clear_player_selection)(void);
	// The local-network create-or-join dialog (verb 0); true once a game is
	// up. The name and password typed for a created game come back in
	// `default_game_name` and `default_password` (32 bytes each); the player's
	// record is in network order.
	bool (*create_or_join_game)(uint32_t protocol, net_game_data *game, const char *player_name, char *default_game_name, char *default_password,
		const void *player_data, int16_t player_data_size);
	void (*show_network_error)(const char *text, const char *button);
	// The progress dialog (net_game.h's verbs); true from the idle verb on a cancel.
	bool (*progress)(int16_t verb, const char *text, int32_t value);
	// The console of a running game.
	void (*console_print)(const char *text);
	void (*set_console_error)(void);
	// The lobby: the room is ranked; a claimed lobby id is among the room's players;
	// the listing of the hosted game changed (player count, flags).
	bool (*current_metaserver_room_is_ranked)(void);
	bool (*lobby_player_in_room)(uint32_t metaserver_player_id);
	void (*synchronize_game_with_metaserver)(const net_game_description *description, uint16_t flags);
	// Asks for a game's password (32 bytes); false when none was given.
	bool (*query_for_game_password)(char *password);
	// A new game description from the host reached the pregame (state 2): its
	// validity checked, the missing plugins shown.
	void (*game_description_changed)(void);
	// The lobby's guess whether the room it enters is ranked, reset as network play begins.
	void (*reset_current_metaserver_room_ranked_guess)(bool guess);
	// Logs the lobby connection out (a session set down with the lobby).
	void (*logout_of_metaserver)(void);
};
void register_network_session_hooks(const network_session_hooks *hooks);
const network_session_hooks *get_network_session_hooks(void);

// ---------------------------------------------------------------- the session

bool allocate_network_structures_for_game_session(uint32_t protocol);
bool join_or_create_new_netgame_session(net_game_description *description, const new_player_data *player, uint32_t protocol, int16_t verb);
// Without a dialog (the headless peers): host on `port` of 127.0.0.1 or any
// address, or join `address` ("host[:port]"); false with the reason.
bool host_network_game_session(net_game_description *description, const new_player_data *player, uint16_t port, char *failure_reason);
bool join_network_game_session(const char *address, uint16_t default_port, const char *password, const new_player_data *player, char *failure_reason);
void setdown_network_game_from_old_netgame_session(bool disconnect_metaserver_session_as_well, bool error_occurred);
void setdown_network_game(void);

// The per-frame network work (nothing without a game), and the same steps
// inside a modal wait.
int32_t network_vael_net_process(void);
void network_idle_in_modal_wait(void);
bool network_vael_netsync(void);
bool sync_data_between_players(int16_t waiting_string_index);

void handle_packet(uint8_t *packet);
void handle_command_packet(uint8_t *packet);
void handle_begin_sync_data_packet(uint8_t *packet);
void handle_player_sync_data_packet(uint8_t *packet);
void handle_server_command_packet(uint8_t *packet);
void handle_coop_vets_data_packet(uint8_t *packet);

void network_remove_player_from_player_list(uint32_t player_id);
bool network_local_player_is_network_originator(void);
int16_t find_network_player_index(uint32_t player_id); // in vael_net_globals.players, -1 if absent

const char *network_get_networking_string(int16_t index);
const char *get_internal_network_string(int16_t index);
bool network_vael_networking_available(char *failure_reason, size_t size);

// A drop-player command for `player_id`, to the host's relay.
void send_drop_player_command(uint32_t player_id);
