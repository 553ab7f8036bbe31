// select_protocol: the protocol selection dialog ('nesp'), the first screen
// of network play: the local player's appearance, and the choice between the
// online lobby (with a login name and password) and a network module for
// games on the local network.
//
// The flags it edits are the lobby record's: use the lobby 1, anonymous 2,
// save the password 4, update the lobby's copy of the player 8.
#pragma once

#include <cstdint>

#include "dialogs.h"
#include "new_game.h"
#include "uber.h"

constexpr tag SELECT_PROTOCOL_ITEM_TAG = make_tag("nesp");
constexpr tag NET_SELECT_PROTOCOL_COLLECTION_TAG = make_tag("inmg");

// The collection's sequences: 0 the background, then the pictures of the choices 8, 9 and 10.
enum : int16_t
{
	_sequence_orvane_net_icon = 1,
	_sequence_netmodule_icon = 2,
	_sequence_hidden_protocol_icon = 3
};

enum : int16_t
{
	iPLAYER_NAME = 3,
	iTEAM_NAME = 4,
	iICON_POPUP = 5,
	iPRIMARY_COLOR = 6,
	iSECONDARY_COLOR = 7,
	iUSE_METASERVER_RADIO = 8,
	iUSE_NETWORK_OPTIONS_RADIO = 9,
	iHIDDEN_PROTOCOL_RADIO = 10,
	iSAVE_PASSWORD_CHECKBOX = 11,
	iPROTOCOL_LIST = 12,
	iLOGIN_EDITTEXT = 13,
	iPASSWORD_EDITTEXT = 14,
	iPROTOCOL_DESCRIPTION = 15,
	iMATCH_METASERVER_TO_DATA = 16,
	iPROTOCOLS_LIST_HEADER = 17,
	iLOGIN_STATIC_TEXT = 18,
	iPASSWORD_STATIC_TEXT = 19,
	iSERVER = 50
};

// The lobby record's flags the dialog edits.
enum : uint16_t
{
	_use_metaserver_flag = 1,
	_anonymous_metaserver_flag = 2,
	_save_metaserver_password_flag = 4,
	_update_metaserver_player_data_flag = 8
};

// The kinds the dialog shows.
enum : int16_t
{
	_select_no_module = -1,
	_use_metaserver = 0,
	_use_lan = 1
};

// The networking strings ('inmn') of the dialog.
enum : int16_t
{
	_no_modules_installed_index = 9,
	_protocol_supports_up_to_n_index = 10,
	_no_information_available_index = 11,
	_guest_button_title_index = 12,
	_login_button_title_index = 13,
	_orvane_net_description = 17
};

enum
{
	MAXIMUM_LOGIN_LENGTH = 31,
	MAXIMUM_METASERVER_PASSWORD_LENGTH = 15
};

// True with OK: the appearance, protocol, flags, login (32 bytes) and
// password (16 bytes) updated. False with Cancel, after a lobby server
// switch, or when the dialog could not open. `*flags` is written back
// whenever the dialog opened.
bool net_select_protocol(player_appearance_data *appearance, NMType *protocol, uint16_t *flags, char *login, char *password);
// Brings the dialog in line with `protocol_type` (a kind above).
void sync_dialog(dialog_data *dialog, uint16_t *flags, int16_t protocol_type);
