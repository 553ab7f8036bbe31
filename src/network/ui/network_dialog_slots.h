// network_dialog_slots: the session's reach into the open pregame or
// endgame dialog.
//
// The session (network_session_hooks) shows players, chat lines and item
// states in the dialog that configures the game, vael_net_globals
// .configure_dialog: here the endgame screen 'endi', whose items the
// network acts on have the pregame's numbers (the player list 6, the chat
// list 8, Start 5). With no dialog open every slot does nothing.
#pragma once

#include <cstdint>

#include "dialogs.h"
#include "pregame_chat.h"

enum : int16_t
{
	_network_dialog_chat_list_item = 8,
	_network_dialog_chat_entry_item = 9,
	_network_dialog_send_item = 10
};

// Fills the session's dialog slots (register_network_session_hooks); the
// endgame installs them while it is open and gives the pregame's back after.
void register_network_dialog_slots(void);
// The open configuring dialog, none when none is open.
dialog_data *network_configure_dialog(void);
// Lists the session's players in the dialog's player list (item 6).
void fill_network_player_list(dialog_data *dialog);
// Adds the chat back log to the chat list (item 8), oldest first.
void fill_network_chat_list_from_back_log(dialog_data *dialog);
// Logs a chat line as it reaches the open dialog, "chat 'NAME': TEXT", when
// dialogs are logged (a line the dialog shows again from the back log is
// not): scripted players wait on what the others and the autohost say.
void log_received_chat_line(const char *name, const char *text);
// The player list's selection, as a chat line is addressed by it.
chat_selection network_chat_selection(dialog_data *dialog);
