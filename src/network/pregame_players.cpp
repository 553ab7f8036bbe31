// pregame_players: join checks, record changes, teams and the description.
#include "pregame_players.h"

#include <cstring>

#include "errors.h"
#include "game_packets.h"
#include "network_clock.h"
#include "network_session.h"
#include "players.h"
#include "services_metaserver.h"

namespace
{

// The fallback keeps the result usable as a string when the string list has no text for the index.
const char *inmn(int16_t index, const char *fallback)
{
	const char *text = network_get_networking_string(index);
	return text ? text : fallback;
}

// The originator's description wins where there is one; elsewhere the current description decides.
bool teams_allowed(void)
{
	const net_game_description *hosted = vael_net_globals.originator_game_description;
	const net_game_description &description = hosted ? *hosted : vael_net_globals.current_game_description;
	return (description.parameters.option_flags & _game_option_allow_multiplayer_teams_flag) != 0;
}

bool is_captain(const new_player_data &player)
{
	return player.team_captain_identifier == player.unique_identifier;
}

// Points into the live array, which handle_player_data_changed relies on to store a record; null
// for an unlisted id.
new_player_data *record_of(uint32_t player_id)
{
	const int16_t index = find_network_player_index(player_id);
	return index < 0 ? nullptr : &vael_net_globals.players[index];
}

} // namespace

// The player's metaserver mark must agree with the kind of game: a metaserver game takes only
// marked players, any other game only unmarked ones. The reason buffer must hold 256 characters
// and is written only on refusal.
bool allow_vael_player_to_join(const uint8_t *player_data, int16_t length, char *refusal_reason)
{
	// Must come before the copy below, which reads a whole record.
	if (!player_data || length != NEW_PLAYER_DATA_SIZE)
	{
		strlcpy(refusal_reason, inmn(_bad_player_data_index, "The player data sent was not valid."), 256);
		return false;
	}
	new_player_data player;
	// Swapping a local copy leaves the caller's bytes as they were and puts no alignment demand on
	// them.
	memcpy(&player, player_data, sizeof(player));
	byte_swap_new_player_data(&player);
	if (network_flags.current_game_uses_metaserver)
	{
		if (!player.metaserver_player)
		{
			strlcpy(refusal_reason, "Game only accepting players via metaserver", 256);
			return false;
		}
		// Room membership can be asked only while connected. When the connection is down, the
		// player's own metaserver mark is enough.
		if (metaserver_connected() && !get_network_session_hooks()->lobby_player_in_room(player.metaserver_player_id))
		{
			strlcpy(refusal_reason, "Game only accepting players via metaserver", 256);
			return false;
		}
		return true;
	}
	if (player.metaserver_player)
	{
		strlcpy(refusal_reason, "Game is not hosted on a metaserver.", 256);
		return false;
	}
	return true;
}

// Compares the proposed record with the one stored under player_id and changes nothing itself. An
// unlisted player_id is refused unless the sender is player 0.
bool allow_vael_player_data_change(int16_t sender, int16_t player_id, const uint8_t *data, int16_t length)
{
	if (sender == 0) return true;
	if (length != NEW_PLAYER_DATA_SIZE) return false;
	new_player_data proposed;
	memcpy(&proposed, data, sizeof(proposed));
	byte_swap_new_player_data(&proposed);
	const new_player_data *stored = record_of(uint32_t(uint16_t(player_id)));
	if (!stored) return false;
	if (sender == player_id)
	{
		if (proposed.unique_identifier != stored->unique_identifier || proposed.team_captain_identifier != stored->team_captain_identifier) return false;
		if (proposed.team_is_locked != stored->team_is_locked && !is_captain(*stored)) return false;
		return true;
	}
	// A captain taking a member off its team, and nothing else.
	const new_player_data *captain = record_of(uint32_t(uint16_t(sender)));
	if (!captain || !is_captain(*captain) || stored->team_captain_identifier != captain->unique_identifier) return false;
	// Builds the one record a captain may propose and compares it whole. If captain 2 removes
	// member 5, the proposal must equal 5's stored record with captain 0xFFFFFFFF and the lock
	// cleared; a changed name as well would refuse it.
	new_player_data expected = *stored;
	expected.team_captain_identifier = NO_TEAM_CAPTAIN;
	expected.team_is_locked = 0;
	return memcmp(&expected, &proposed, sizeof(expected)) == 0;
}

// Takes machine order and swaps a copy, so the caller's record stays readable. The players array
// is not written here; handle_player_data_changed does that when the change is announced.
void send_player_record(const new_player_data &player)
{
	if (!vael_net_globals.game) return;
	new_player_data copy = player;
	byte_swap_new_player_data(&copy);
	net_set_player_data(vael_net_globals.game, int16_t(player.unique_identifier), &copy);
}

// True for an empty list, so the start item also asks enough_players_to_start_game.
bool every_player_agreed_to_play(void)
{
	for (int16_t index = 0; index < vael_net_globals.player_count; ++index)
		if (!vael_net_globals.players[index].agreed_to_play) return false;
	return true;
}

void handle_player_data_changed(int16_t player_id, const new_player_data *player, int16_t length)
{
	if (length != NEW_PLAYER_DATA_SIZE) log_message(VAEL_HERE, "assert: %s", "length==sizeof(new_player_data)");
	new_player_data *stored = record_of(uint32_t(uint16_t(player_id)));
	if (!stored) return;
	new_player_data record = *player;
	// The host's player is stored as ready whatever its record says, so
	// every_player_agreed_to_play waits only for the others.
	if (player_id == 0) record.agreed_to_play = 1;
	if (vael_net_globals.state != _net_configuring_game) return;
	const network_session_hooks *hooks = get_network_session_hooks();
	// When the local player's own record comes back as not ready, the Ready item is made available
	// again.
	if (vael_net_globals.game && player_id == net_get_local_player_id(vael_net_globals.game) && !record.agreed_to_play && !network_flags.in_endgame_dialog)
		hooks->set_item_enabled(_network_dialog_ready_item, true);
	// The record keeps the id it was found under. A different id in the data would make later
	// lookups miss this player.
	record.unique_identifier = uint32_t(uint16_t(player_id));
	*stored = record;
	hooks->update_player_list(vael_net_globals.player_count);
	if (!network_flags.in_endgame_dialog)
	{
		const bool host = vael_net_globals.game && net_i_am_the_server(vael_net_globals.game);
		// Comes after the record is stored, so the change just received already counts towards
		// starting.
		hooks->set_item_enabled(_network_dialog_start_item, host && enough_players_to_start_game() && every_player_agreed_to_play());
	}
}

// The player id is at offset 8, the length at 12 and the record at 14. Only the record is swapped
// here; the two fields are read in native order.
void handle_vael_player_data_packet(uint8_t *packet)
{
	new_player_data player;
	memcpy(&player, packet + 14, sizeof(player));
	byte_swap_new_player_data(&player);
	handle_player_data_changed(int16_t(load_native16(packet + 8)), &player, int16_t(load_native16(packet + 12)));
}

// With the originator flag set this is a request for the host to judge; with it clear it is an
// announced press, noted for the dialog.
void handle_configuration_packet(uint8_t *packet)
{
	if (vael_net_globals.state != _net_configuring_game) return;
	const net_message_header header = read_packet_header(packet);
	const uint16_t flags = load_native16(packet + 8);
	const int16_t item = int16_t(load_native16(packet + 10));
	const int32_t param0 = int32_t(load_native32(packet + 12));
	if (flags & _sending_to_originator_flag)
	{
		if (item == _network_dialog_team_button_item)
		{
			// Leaving (-1) stays possible when teams are not allowed; only joining is refused.
			if (param0 != -1 && !teams_allowed()) return;
			// The requester is the packet's sender, so a player can move only itself between
			// teams.
			handle_join_team_request(header.from, int16_t(param0));
			return;
		}
		if (header.from != 0)
		{
			log_message(VAEL_HERE, "player %d may not press item %d for everyone", int(header.from), int(item));
			return;
		}
		send_configuration_packet(false, item, param0);
		return;
	}
	vael_net_globals.item_hit_via_network = item;
}

// The captain's own record carries the same captain id, so the loop releases the captain along
// with the members.
void disband_team(uint32_t captain)
{
	for (int16_t index = 0; index < vael_net_globals.player_count; ++index)
	{
		new_player_data changed = vael_net_globals.players[index];
		if (changed.team_captain_identifier != captain) continue;
		changed.team_captain_identifier = NO_TEAM_CAPTAIN;
		changed.team_is_locked = 0;
		send_player_record(changed);
	}
}

void handle_join_team_request(int16_t player_id, int16_t team_id)
{
	new_player_data *requester = record_of(uint32_t(uint16_t(player_id)));
	if (!requester) return;
	if (team_id == -1)
	{
		const uint32_t captain = requester->team_captain_identifier;
		if (captain == NO_TEAM_CAPTAIN) return;
		// The count includes the requester. In a team of captain 2 with members 4 and 6, player 4
		// leaving finds three and changes only its own record; when 6 leaves next it finds two,
		// and the team is disbanded because captain 2 would be left alone.
		int members = 0;
		for (int16_t index = 0; index < vael_net_globals.player_count; ++index)
			if (vael_net_globals.players[index].team_captain_identifier == captain) ++members;
		if (is_captain(*requester) || members == 2) disband_team(captain);
		else
		{
			new_player_data changed = *requester;
			changed.team_captain_identifier = NO_TEAM_CAPTAIN;
			send_player_record(changed);
		}
		return;
	}
	new_player_data *target = record_of(uint32_t(uint16_t(team_id)));
	// Tested before anything is sent, so a refused join does not make the target a captain.
	if (!target || target->team_is_locked) return;
	if (!is_captain(*target))
	{
		if (target->team_captain_identifier != NO_TEAM_CAPTAIN) return; // a member of someone else's team
		// Joining a player without a team founds one. If 5 asks for 3, first 3's record goes out
		// with captain 3, then 5's with captain 3.
		new_player_data founder = *target;
		founder.team_captain_identifier = founder.unique_identifier;
		send_player_record(founder);
	}
	new_player_data changed = *requester;
	changed.team_captain_identifier = target->unique_identifier;
	send_player_record(changed);
}

// The label follows the local player's standing even when the button is disabled. Without a game,
// a local record or permission for teams, the result is a disabled join button.
team_button_state enable_teams_button_if_appropriate(int32_t selected_player_id)
{
	team_button_state state = {false, _join_team_string_index};
	net_game_data *game = vael_net_globals.game;
	const new_player_data *local = game ? record_of(uint32_t(uint16_t(net_get_local_player_id(game)))) : nullptr;
	if (!teams_allowed() || !local) return state;
	if (local->team_captain_identifier == NO_TEAM_CAPTAIN) state.label_index = _join_team_string_index;
	else if (is_captain(*local)) state.label_index = _disband_team_string_index;
	else state.label_index = _leave_team_string_index;
	if (local->flags & _player_is_observer_flag) return state;
	// Disbanding and leaving need no selection, so the button is enabled at once.
	if (local->team_captain_identifier != NO_TEAM_CAPTAIN)
	{
		state.shown_enabled = true;
		return state;
	}
	const new_player_data *selected = selected_player_id >= 0 ? record_of(uint32_t(selected_player_id)) : nullptr;
	// Matches what handle_join_team_request accepts, an unlocked captain or an unlocked player
	// without a team, so that an enabled button does not send a request the host would ignore.
	state.shown_enabled = selected && selected != local && !selected->team_is_locked &&
		(is_captain(*selected) || selected->team_captain_identifier == NO_TEAM_CAPTAIN);
	return state;
}

// Counts the players who will really play, leaving out an observer and its team, and compares that
// with the minimum.
bool enough_players_to_start_game(void)
{
	const bool ranked = get_network_session_hooks()->current_metaserver_room_is_ranked() && !network_flags.in_endgame_dialog;
	// The endgame dialog counts as unranked, so one player is enough there even in a ranked room.
	const int32_t minimum = ranked ? MINIMUM_RANKED_NETPLAYER_COUNT : 1;
	int32_t count = vael_net_globals.player_count;
	for (int16_t index = 0; index < vael_net_globals.player_count; ++index)
	{
		const new_player_data &observer = vael_net_globals.players[index];
		if (!(observer.flags & _player_is_observer_flag)) continue;
		int32_t following = 0;
		for (int16_t other = 0; other < vael_net_globals.player_count; ++other)
			if (vael_net_globals.players[other].team_captain_identifier == observer.unique_identifier) ++following;
		// An observer who is a captain is included in its own following. With six players and an
		// observer leading two others, following is 3 and 3 remain; an observer whom nobody
		// follows takes off 1.
		count -= following > 0 ? following : 1;
		break;
	}
	const net_game_description *hosted = vael_net_globals.originator_game_description;
	// A host who is alone and only observes leaves nobody to play, and 0 fails even the minimum of
	// 1.
	if (vael_net_globals.player_count == 1 && hosted && (hosted->parameters.option_flags & _game_option_server_is_observer_flag)) count = 0;
	return count >= minimum;
}

void synchronize_game_description(void)
{
	net_game_description *hosted = vael_net_globals.originator_game_description;
	if (!hosted || !vael_net_globals.game) return;
	// Set before the packet is built, so the description that goes out carries the new seed.
	hosted->parameters.random_seed = network_tick_count();
	alignas(8) uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
	// Nothing is sent when building the packet gives no size.
	if (build_vael_game_description_packet(packet, kSendToAllPlayers, hosted) > 0) net_send(vael_net_globals.game, packet);
	if (metaserver_connected()) synchronize_netgame_description_with_metaserver();
}

void synchronize_netgame_description_with_metaserver(void)
{
	net_game_description *description = vael_net_globals.originator_game_description ? vael_net_globals.originator_game_description : &vael_net_globals.current_game_description;
	description->player_count = uint8_t(vael_net_globals.player_count);
	uint16_t flags = 0;
	// The lobby sees the game as closed when it is full, for example 8 of 8, or when new
	// connections are turned off.
	if (vael_net_globals.player_count >= description->parameters.maximum_players || !net_get_allow_connections_state()) flags |= _net_game_is_closed_flag;
	if (vael_net_globals.state == _net_game_in_progress) flags |= _net_game_in_progress_flag;
	get_network_session_hooks()->synchronize_game_with_metaserver(description, flags);
}

bool enough_players_for_ranked_game(void)
{
	return !get_network_session_hooks()->current_metaserver_room_is_ranked() || enough_players_to_start_game();
}
