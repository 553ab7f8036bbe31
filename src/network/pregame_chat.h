// pregame_chat: chat in the pregame and endgame dialogs, and its dot commands.
//
// Every line goes to the host's player (to 0, the originator flag set); the
// host delivers it to the recipients the line names, echoing it once to its
// sender, with the appearance taken from the sender's own record. Seven dot
// commands, matched whole and case-sensitively, are answered locally with
// information lines and never sent. Lines are shown only while a dialog
// configures the game (state 2) and go to the chat back log as well.
#pragma once

#include <cstdint>

// The player list's selection when a line is sent.
struct chat_selection
{
	enum kind_type : int16_t
	{
		_nothing_selected = 0,
		_team_selected,
		_player_selected
	} kind;
	int16_t identifier; // the team captain's or the player's network id
	bool locked; // the selection stays after a directed line
};

// The dialog's send button with the entry's text: false when it was empty
// and nothing happened. The dialog empties its entry afterwards.
bool handle_send_chat_line(const char *text, const chat_selection *selection);
void handle_chat_packet(uint8_t *packet);
void display_game_plugins(void);
