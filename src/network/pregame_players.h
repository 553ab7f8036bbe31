// pregame_players: the rules behind the players' records before a game.
//
// While the players wait in the pregame or endgame dialog they change their
// own records (appearance, readiness, team) and form teams around captains;
// every change travels to the host (net_set_player_data), which stores it
// and announces it to everybody. A record's team_captain_identifier is the
// captain's network id (NO_TEAM_CAPTAIN: on no team; its own id: a
// captain).
//
// Who may change what (the host's check of every change): a player its own
// record, but never its unique_identifier or team_captain_identifier (the
// host's team requests change those), and team_is_locked only as a captain;
// a captain may take a member off its team (captain none, unlocked) and
// nothing else; the host's player may change any record.
#pragma once

#include <cstdint>

#include "new_game.h"

constexpr uint32_t NO_TEAM_CAPTAIN = 0xFFFFFFFFu;

// The join check the library asks for every join request (data big-endian).
bool allow_vael_player_to_join(const uint8_t *player_data, int16_t length, char *refusal_reason);
// The host's check of a record change (data big-endian).
bool allow_vael_player_data_change(int16_t sender, int16_t player_id, const uint8_t *data, int16_t length);

// A player's new record, in machine order.
void handle_player_data_changed(int16_t player_id, const new_player_data *player, int16_t length);
void handle_vael_player_data_packet(uint8_t *packet);
void handle_configuration_packet(uint8_t *packet);
// Every member of the captain's team leaves it (unlocked), each record sent.
void disband_team(uint32_t captain);
// Host: `team_id` the captain's id to join, -1 to leave.
void handle_join_team_request(int16_t player_id, int16_t team_id);

// The team button: its label ('inmn' 0 join, 1 disband, 2 leave) and
// whether it may be pressed, with the player list's selection (-1 none).
struct team_button_state
{
	bool shown_enabled;
	int16_t label_index;
};
team_button_state enable_teams_button_if_appropriate(int32_t selected_player_id);
bool enough_players_to_start_game(void);
// In a ranked lobby room enough_players_to_start_game, anywhere else true.
bool enough_players_for_ranked_game(void);
bool every_player_agreed_to_play(void);
void synchronize_game_description(void);
void synchronize_netgame_description_with_metaserver(void);
// Sends a changed record (machine order) through the library.
void send_player_record(const new_player_data &player);
