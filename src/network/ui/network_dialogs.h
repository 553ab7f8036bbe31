// network_dialogs: the dialogs of network play that run before a pregame:
// the local-network game dialog ('Inet' for TCP/IP, else 'nesg'), which
// lists the games found on the local network and joins one, joins a game by
// typed address or creates one; and the small network error dialog
// ('prdn'). register_network_dialogs fills the session's slots with them.
//
// The game list's rows carry the enumeration's game id; a selection is kept
// by id while games come and go. Every configuration value typed by the user
// goes through the configuration string's token writer, so a name or an
// address holding a tab or a control character is refused, never spliced.
#pragma once

#include <cstdint>

#include "dialogs.h"
#include "net_game.h"
#include "net_game_descriptions.h"
#include "shell_hooks.h"
#include "uber.h"

constexpr tag INTERNET_DIALOG_TAG = make_tag("Inet");
constexpr tag SELECT_GAME_ITEM_TAG = make_tag("nesg");
constexpr tag INTERNET_DIALOG_BACKGROUND_TAG = make_tag("intc");
constexpr tag NETWORK_ERROR_DIALOG_TAG = make_tag("prdn");
constexpr tag NETWORK_ERROR_DIALOG_BACKGROUND_TAG = make_tag("innb");
constexpr tag INTERNAL_NETWORK_INTERFACE_STRINGS = make_tag("inni");

// The 'Inet' items ('nesg' shares 1 to 7).
enum : int16_t
{
	iCREATE_JOIN_GAME_TCP_BUTTON = 1,
	iCANCEL_TCP_BUTTON = 2,
	iGAME_NAME_TCP_EDIT_TEXT = 3,
	iGAMES_TCP_LIST_BOX = 4,
	iGAME_NAME_TCP_STATIC_TEXT = 5,
	iPASSWORD_TCP_STATIC_TEXT = 6,
	iPASSWORD_TCP_EDIT_TEXT = 7,
	iJOIN_BY_ADDRESS_TCP_EDIT_TEXT = 8,
	iJOIN_BY_ADDRESS_TCP_STATIC_TEXT = 9,
	iPORT_TCP_EDIT_TEXT = 11,
	iCREATE_GAME_TCP_STATIC_TEXT = 12,
	iPORT_TCP_STATIC_TEXT = 13,
	iLOCAL_GAMES_TCP_STATIC_TEXT = 14,
	iJOIN_BY_ADDRESS_TCP_CHECKBOX = 16,
	iJOIN_GAME_TCP_RADIO_BUTTON = 17,
	iHOST_GAME_TCP_RADIO_BUTTON = 18
};

// 'inni'
enum : int16_t
{
	_create_game_string = 0,
	_join_game_string = 1
};

// The networking strings ('inmn') the dialogs use besides the session's.
enum : int16_t
{
	_create_game_failed_with_formatting_index = 26,
	_unable_to_get_config_index = 27
};

// What the enumeration callback is given.
struct lookup_data_for_callback
{
	dialog_data *dialog;
	int16_t list_item;
	int16_t join_item;
	NMType protocol;
};

// True when the local machine joined a game (created by itself or found).
// The name and password typed for a created game go back into
// `default_game_name` and `default_password` (32 bytes each).
bool create_or_join_game(NMType protocol, net_game_data *game, const char *player_name, char *default_game_name, char *default_password,
	const void *player_data, int16_t player_data_size);
bool should_enable_create_join_button(dialog_data *dialog, NMType protocol);
void game_callback(void *user_data, uint32_t command, const NMEnumerationItem *item);
// Shows `text` with one button captioned `button_name` until it is pressed.
void show_network_error(const char *text, const char *button_name);

// What these dialogs need of later layers; null slots keep their defaults.
struct network_dialog_hooks
{
	// The autohost playlist opened from the local dialog; false when cancelled
	// (default: false, so that a Shift-create acts as a cancelled playlist).
	bool (*open_autohost_dialog)(int16_t called_from);
	// The lobby's yes/no question: true for yes (default: no).
	bool (*query)(const char *text);
	// The game parameters dialog over the host's description: true with OK
	// (default: false, the settings stay).
	bool (*netgame_parameters_dialog)(new_game_data *data, net_game_description *description, int16_t called_from);
};
void register_network_dialog_hooks(const network_dialog_hooks *hooks);
// The live table (tests check what registration filled).
const network_dialog_hooks *get_network_dialog_hooks(void);
bool network_dialog_query(const char *text);
// The game parameters dialog for the pregame (`called_from` as the slot takes it).
bool network_dialog_parameters(new_game_data *data, net_game_description *description, int16_t called_from = _called_from_joined_game);

// "host[:port]": the port after the last colon, `fallback` without one.
// False for a port that is not a number within 1-65535.
bool address_port(const char *address, uint16_t fallback, uint16_t *port);

// Fills the session's dialog slots (register once at start).
void register_network_dialogs(void);
