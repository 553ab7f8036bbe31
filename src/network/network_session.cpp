// network_session: setting up, pumping and synchronising a network game,
// and the packet handler the library calls.
#include "network_session.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "autohost.h"
#include "command_verbs.h"
#include "config_strings.h"
#include "errors.h"
#include "game.h"
#include "game_server.h"
#include "network_clock.h"
#include "players.h"
#include "player_latency.h"
#include "pregame_chat.h"
#include "pregame_players.h"
#include "preferences.h"
#include "services_metaserver.h"
#include "services_network.h"
#include "tag_files.h"

#include <string>
#include <vector>

// Keeps one network session in three globals: the connection with its player list, the data of the
// start-of-game synchronisation, and mode flags. allocate_network_structures_for_game_session
// enters the library and hands it handle_packet; a host or join function then sets up the game.
// network_vael_net_process pumps it, and packets reaching handle_packet go either to the event
// functions that edit the player list or to the table of game packet handlers.
// network_vael_netsync holds the machines at a common point before play, pumping through its own
// waits. setdown_network_game_from_old_netgame_session ends the session, after which another can
// be allocated.
vael_networking_globals vael_net_globals = {};
vael_sync_data_s vael_sync_data = {};
network_session_flags network_flags = {};

namespace
{

// ---------------------------------------------------------------- hooks and their defaults

void no_player_list(int16_t) {}
void no_row(uint32_t) {}
void no_picture(void) {}
void no_item(int16_t, bool) {}
void no_chat_line(int16_t, const char *, const rgb_color *, const char *, bool) {}
void no_selection(void) {}
bool no_create_or_join(uint32_t, net_game_data *, const char *, char *, char *, const void *, int16_t) { return false; }
void log_network_error(const char *text, const char *) { log_message(VAEL_HERE, "network error: %s", text); }
// False here means "not cancelled": sync_wait_pass takes a true answer as the user's cancel, so
// without a dialog a wait ends through its other conditions.
bool no_progress(int16_t, const char *, int32_t) { return false; }
void log_console(const char *text) { log_message(VAEL_HERE, "%s", text); }
void no_console_error(void) {}
bool room_not_ranked(void) { return false; }
// The other yes-or-no defaults answer false; this one answers true, so without a lobby to ask a
// player counts as present.
bool any_lobby_player(uint32_t) { return true; }
void no_lobby_listing(const net_game_description *, uint16_t) {}
bool no_password(char *) { return false; }
void no_description_change(void) {}
void no_ranked_guess(bool) {}
void no_lobby_logout(void) { log_message(VAEL_HERE, "%s", "no lobby client logs the lobby connection out"); }

// The initialiser is positional and must follow the field order of network_session_hooks. Several
// slots share a type (no_picture and no_selection, for instance), so the compiler would not notice
// two of them swapped. With a default in place for each hook, the code below calls them without
// testing for null.
const network_session_hooks default_hooks = {no_player_list, no_row, no_picture, no_item, no_chat_line, no_selection, no_create_or_join,
	log_network_error, no_progress, log_console, no_console_error, room_not_ranked, any_lobby_player, no_lobby_listing, no_password,
	no_description_change, no_ranked_guess, no_lobby_logout};
// The live table that the session calls through. It starts as the defaults and is changed slot by
// slot in register_network_session_hooks.
network_session_hooks hooks = default_hooks;

template <typename slot_type>
void take_slot(slot_type &slot, slot_type given)
{
	// A null leaves what the slot already holds, which may come from an earlier registration and
	// not from the defaults.
	if (given) slot = given;
}

// ---------------------------------------------------------------- helpers

// The game's text with its one "%s" replaced by `value` (the text is data,
// never used as a format); without a "%s", `fallback` formatted with it.
void format_with_name(char *destination, size_t size, const char *format, const char *value, const char *fallback)
{
	// With "Waiting for %s..." and "Ann", the first 12 characters are copied, then "Ann", then the
	// "..." that starts at place + 2. The fallback is used as a real format, so it must come from
	// the code and hold one "%s". Text too long for the destination is cut and still terminated.
	const char *place = format ? strstr(format, "%s") : nullptr;
	if (place) snprintf(destination, size, "%.*s%s%s", int(place - format), format, value, place + 2);
	else snprintf(destination, size, fallback, value);
}

bool dialog_open(void)
{
	return vael_net_globals.configure_dialog != nullptr;
}

bool i_am_host(void)
{
	// Without a game the answer is false, so event handlers can ask at any point of the session's
	// life.
	return vael_net_globals.game && net_i_am_the_server(vael_net_globals.game);
}

// The 124-byte record of an event (big-endian) in machine order.
new_player_data player_from_wire(const uint8_t *data)
{
	new_player_data player;
	// Copied and not cast, because the record may sit at an offset that does not suit its
	// alignment, such as 42 in the player-added event.
	memcpy(&player, data, sizeof(player));
	byte_swap_new_player_data(&player);
	return player;
}

void remove_player_at(int16_t index)
{
	// Later players move down one place, so the order of the list is kept: removing index 1 of 4
	// moves 2 to 1 and 3 to 2, and the count becomes 3. The index must name a listed player, and
	// indexes a caller saved for later players are stale afterwards.
	for (int16_t later = index; later + 1 < vael_net_globals.player_count; ++later) vael_net_globals.players[later] = vael_net_globals.players[later + 1];
	vael_net_globals.player_count -= 1;
}

// Sends a command (machine order) to the host's relay.
void send_command_to_relay(const command_header *command)
{
	alignas(8) uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
	// A length of zero or less means no packet was built, and nothing is sent. Without a game the
	// command is dropped silently.
	const int32_t length = build_command_packet(packet, kSendToServer, command, command->size);
	if (length > 0 && vael_net_globals.game) net_send(vael_net_globals.game, packet);
}

// The lobby's view of the hosted game after a change of its players.
void update_lobby_listing(void)
{
	if (!metaserver_connected()) return;
	synchronize_netgame_description_with_metaserver();
}

void handle_vael_game_description_packet(uint8_t *packet)
{
	game_description_packet_to_net_game_description(packet, &vael_net_globals.current_game_description);
	if (dialog_open()) hooks.mark_game_picture_dirty();
	if (vael_net_globals.state == _net_configuring_game) hooks.game_description_changed();
}

void handle_ping_packet_here(uint8_t *packet)
{
	handle_ping_packet(packet);
}

typedef void (*vael_packet_handler)(uint8_t *packet);
// handle_packet indexes this table with the packet's kind, so the entries must stand in the order
// of the kinds. The array's size is fixed by NUMBER_OF_VAEL_PACKETS, which means that an entry
// left out would become a null pointer and not an error; a new kind needs its handler added at the
// matching place.
const vael_packet_handler vael_packet_handlers[NUMBER_OF_VAEL_PACKETS] = {
	handle_chat_packet, // _chat_packet
	handle_command_packet, // _command_packet
	handle_configuration_packet, // _configuration_packet
	handle_player_sync_data_packet, // _player_sync_data_packet
	handle_begin_sync_data_packet, // _begin_sync_data_packet
	handle_server_command_packet, // _server_command_packet
	handle_vael_game_description_packet, // _vael_game_description_packet
	handle_vael_player_data_packet, // _vael_player_data_packet
	handle_coop_vets_data_packet, // _coop_vets_packet
	handle_ping_packet_here, // _ping_packet
};
static_assert(sizeof(vael_packet_handlers) / sizeof(vael_packet_handlers[0]) == NUMBER_OF_VAEL_PACKETS);

bool event_length_is(const uint8_t *packet, int32_t expected, const char *name)
{
	// The event handlers read fields at fixed offsets, so the length has to match exactly before
	// they look at any of them.
	const int32_t length = packet_length(packet);
	if (length == expected) return true;
	log_message(VAEL_HERE, "warning: ignoring incorrect-length %s (length=%d, should be %d)", name, int(length), int(expected));
	return false;
}

void handle_player_added_event(uint8_t *packet)
{
	if (!event_length_is(packet, PLAYER_ADDED_EVENT_SIZE, "_player_added_packet_public")) return;
	// The index for the new player is the old count, so the list must have a free place before the
	// count is raised.
	if (vael_net_globals.player_count >= MAXIMUM_NUMBER_OF_NETWORK_PLAYERS)
	{
		log_message(VAEL_HERE, "ignoring a player beyond %d", int(MAXIMUM_NUMBER_OF_NETWORK_PLAYERS));
		return;
	}
	const int16_t player_id = int16_t(load_native16(packet + 40));
	new_player_data player = player_from_wire(packet + 42);
	// The event's own id replaces the one in the record. Going through uint16_t keeps the sign
	// from spreading: an id of -1 becomes 65535 and not 4294967295, the same form in which the
	// deletion and sync handlers look players up.
	player.unique_identifier = uint32_t(uint16_t(player_id));
	// Player 0 is the game's originator and counts as agreed from the moment it is added; the team
	// repair below also leaves its agreement alone.
	if (player_id == 0) player.agreed_to_play = 1;
	const int16_t index = vael_net_globals.player_count++;
	vael_net_globals.players[index] = player;
	// In the other states just the list is kept up to date; what follows serves the setup of a
	// game.
	if (vael_net_globals.state != _net_configuring_game) return;
	hooks.update_player_list(vael_net_globals.player_count);
	if (!i_am_host()) return;
	if (net_game_description *hosted = vael_net_globals.originator_game_description)
	{
		const uint32_t options = hosted->parameters.option_flags;
		// Continuation survives just when veterans and cooperative play are both allowed. With one
		// of the two missing, the flag is cleared from the hosted description before it is
		// synchronised.
		if (!((options & _game_option_allow_veterans_flag) && (options & _game_option_cooperative_flag))) hosted->parameters.option_flags &= ~_game_option_continuation_flag;
	}
	synchronize_game_description();
	if (dialog_open() && !network_flags.in_endgame_dialog) hooks.set_item_enabled(_network_dialog_start_item, enough_players_to_start_game() && every_player_agreed_to_play());
	if (network_flags.autohost_on && player_id != 0)
	{
		char text[160];
		// The text promises a minimum of 4 players in a ranked room and 2 elsewhere, and "%%"
		// prints a single percent sign. It goes to the new player alone, not to the whole game.
		snprintf(text, sizeof(text), "The game will start when at least 50%% of the players are ready. (Min: %d)", hooks.current_metaserver_room_is_ranked() ? 4 : 2);
		chat_appearance autohost = {};
		strlcpy(autohost.player_name, "Autohost", sizeof(autohost.player_name));
		send_chat_text(&autohost, text, player_id, 0, _directed_chat_message, player_id);
	}
}

// The departing player's team, as the host repairs it.
void repair_team_of_departing_player(const new_player_data &departing)
{
	const uint32_t captain = departing.team_captain_identifier;
	// A player without a team leaves nothing to repair, and the others keep their agreement to
	// play.
	if (captain == NO_TEAM_CAPTAIN) return;
	int members = 0;
	for (int16_t index = 0; index < vael_net_globals.player_count; ++index)
		if (vael_net_globals.players[index].team_captain_identifier == captain) ++members;
	// The departing player is still in the list and is counted, so 2 members means that one would
	// remain. Take captain 3 with players 5 and 7: if 5 leaves, the count is 3 and the team stays;
	// if 3 leaves, it dissolves. With 3 and 5 alone, either one leaving dissolves it.
	const bool dissolve = captain == departing.unique_identifier || members == 2;
	for (int16_t index = 0; index < vael_net_globals.player_count; ++index)
	{
		new_player_data &member = vael_net_globals.players[index];
		if (member.unique_identifier == departing.unique_identifier || member.team_captain_identifier != captain) continue;
		// Changes are made on a copy, so that the comparison below can tell whether the record
		// differs and has to be sent.
		new_player_data changed = member;
		if (dissolve)
		{
			changed.team_captain_identifier = NO_TEAM_CAPTAIN;
			changed.team_is_locked = 0;
		}
		// The remaining team members must agree again because their team has changed. Player 0 and
		// players marked persistent_ready keep their agreement.
		if (changed.unique_identifier != 0 && !changed.persistent_ready) changed.agreed_to_play = 0;
		if (memcmp(&changed, &member, sizeof(changed)) != 0) send_player_record(changed);
	}
}

void handle_player_deleted_event(uint8_t *packet)
{
	if (!event_length_is(packet, PLAYER_DELETED_EVENT_SIZE, "_player_deleted_packet_public")) return;
	const uint32_t player_id = uint16_t(load_native16(packet + 8));
	// During netsync the list must not shift, because vael_sync_data is indexed by the players'
	// places in it. The host therefore notes the id for sync_player_lists and marks the player as
	// arrived, so that its collecting loop does not wait for somebody who is gone. A client leaves
	// its list as it is.
	if (network_flags.in_netsync)
	{
		if (!i_am_host()) return;
		const int16_t index = find_network_player_index(player_id);
		if (index >= 0) vael_sync_data.players_data[index].arrived = true;
		if (vael_sync_data.number_of_dropped_players_during_netsync < MAXIMUM_NUMBER_OF_NETWORK_PLAYERS)
			vael_sync_data.netsync_dropped_player_ids[vael_sync_data.number_of_dropped_players_during_netsync++] = player_id;
		return;
	}
	const int16_t index = find_network_player_index(player_id);
	if (index < 0) return;
	// A copy is needed because remove_player_at overwrites this slot, while the name and team are
	// used on the way there.
	const new_player_data departing = vael_net_globals.players[index];
	if (vael_net_globals.state == _net_game_in_progress)
	{
		char text[256];
		format_with_name(text, sizeof(text), network_get_networking_string(_player_n_has_left_game_with_formatting_index), departing.appearance.name, "%s has left the game.");
		hooks.console_print(text);
	}
	if (dialog_open())
	{
		// This has to come before the removal, since the repair counts the departing player among
		// the team's members.
		if (i_am_host()) repair_team_of_departing_player(departing);
		hooks.remove_player_row(player_id);
		hooks.mark_game_picture_dirty();
	}
	remove_player_at(find_network_player_index(player_id));
	if (vael_net_globals.state == _net_configuring_game) hooks.update_player_list(vael_net_globals.player_count);
	if (!i_am_host()) return;
	if (vael_net_globals.state == _net_configuring_game && dialog_open() && !network_flags.in_endgame_dialog)
		hooks.set_item_enabled(_network_dialog_start_item, enough_players_to_start_game() && every_player_agreed_to_play());
	update_lobby_listing();
	if (vael_net_globals.state == _net_game_in_progress) send_drop_player_command(player_id);
}

void handle_player_left_game_event(void)
{
	if (vael_net_globals.state == _net_configuring_game)
	{
		// The dialog is not closed from inside the packet handler; the leave item is stored for it
		// as if it had been pressed. A new session starts this field at -1.
		vael_net_globals.item_hit_via_network = _network_dialog_leave_item;
	}
	else if (vael_net_globals.state == _net_game_in_progress)
	{
		const char *text = network_get_networking_string(_no_longer_connected_msg);
		hooks.console_print(text ? text : "The connection to the game was lost.");
		hooks.set_console_error();
	}
}

void handle_player_data_changed_event(uint8_t *packet)
{
	if (!event_length_is(packet, PLAYER_DATA_CHANGED_EVENT_SIZE, "_player_data_changed_packet_public")) return;
	int32_t length = 0;
	const uint8_t *data = extract_player_data_from_packet(packet, &length);
	if (!data) return;
	const new_player_data player = player_from_wire(data);
	handle_player_data_changed(int16_t(load_native16(packet + 8)), &player, int16_t(length));
}

// Steps 2 to 6 of the per-frame work.
int32_t pump_network(bool send_commands)
{
	net_game_data *game = vael_net_globals.game;
	if (!networking_active(game)) return 0;
	// The waits of netsync pass false, so commands queued meanwhile stay in their queue. Otherwise
	// the queue is emptied before the library is pumped, and commands go out in the same pass.
	if (send_commands && vael_net_globals.state == _net_game_in_progress)
	{
		while (command_header *command = dequeue_outgoing_command()) send_command_to_relay(command);
	}
	if (net_i_am_the_server(game))
	{
		idle_game_server();
		idle_ping();
	}
	return net_process(game);
}

// A wait of netsync: pumps, opens the progress dialog after a second and
// reports a cancel. False once the time is up.
struct sync_wait
{
	// The start is set once for a whole synchronisation. The waiting function opens the dialog but
	// does not close it, so the owner of this record must check dialog_open before it returns.
	uint32_t start;
	bool dialog_open;
	bool cancelled;
};

bool sync_wait_pass(sync_wait *wait, int16_t verb, const char *text)
{
	if (vael_net_globals.state != _vael_net_down) pump_network(false);
	// The dialog waits for more than 1000 ticks, so a quick synchronisation finishes without
	// showing one.
	const uint32_t elapsed = network_ticks_since(wait->start);
	if (elapsed > 1000 && !wait->dialog_open)
	{
		hooks.progress(verb, text, 0);
		wait->dialog_open = true;
	}
	// A cancel stays set once seen. It does not change the result of this function, so callers
	// have to test it separately from the time limit.
	if (wait->dialog_open && hooks.progress(_idle_progress_dialog, nullptr, 0)) wait->cancelled = true;
	network_wait_a_moment();
	// The elapsed time is read again, since the pump and the pause have taken some. It counts from
	// wait->start and not from this pass, so the steps of one synchronisation share a single
	// limit. The last tick that still gives true is NET_SYNC_TIMEOUT - 1.
	return network_ticks_since(wait->start) <= NET_SYNC_TIMEOUT - 1;
}

bool connection_gone(void)
{
	net_game_data *game = vael_net_globals.game;
	// A client has lost its connection once its endpoint is gone. The host is not judged by a
	// client endpoint, so for it just the missing game counts.
	return !game || (!net_i_am_the_server(game) && !game->client.endpoint);
}

void sync_player_lists(void)
{
	for (uint32_t drop = 0; drop < vael_sync_data.number_of_dropped_players_during_netsync; ++drop)
	{
		const uint32_t player_id = vael_sync_data.netsync_dropped_player_ids[drop];
		// Players are looked up by id on each turn, as the removal before may have moved them. An
		// id no longer in the list still gets its drop command and its deletion in the library.
		const int16_t index = find_network_player_index(player_id);
		if (index >= 0) remove_player_at(index);
		update_lobby_listing();
		send_drop_player_command(player_id);
		net_delete_player(vael_net_globals.game, int16_t(player_id));
	}
	// The ids have been dealt with; a count left standing would have them dropped a second time.
	vael_sync_data.number_of_dropped_players_during_netsync = 0;
}

// The world's and the films' view of the players: the session's list.
int16_t session_player_count(void)
{
	return vael_net_globals.player_count;
}

int16_t session_player_id(int16_t index)
{
	// An index outside the list gives -1, so a caller that counted before a removal does not read
	// a stale entry.
	return index >= 0 && index < vael_net_globals.player_count ? int16_t(vael_net_globals.players[index].unique_identifier) : int16_t(-1);
}

const latency_player_list session_player_list = {session_player_count, session_player_id};

bool library_progress(int16_t verb, const char *text, int32_t value)
{
	// The library holds this function and not the hook itself, so a progress hook registered after
	// net_enter still takes effect.
	return hooks.progress(verb, text, value);
}

} // namespace

void register_network_session_hooks(const network_session_hooks *given)
{
	// Null puts back the defaults for the whole table. Otherwise the given slots are merged in, so
	// two callers can each register a part.
	if (!given)
	{
		hooks = default_hooks;
		return;
	}
	take_slot(hooks.update_player_list, given->update_player_list);
	take_slot(hooks.remove_player_row, given->remove_player_row);
	take_slot(hooks.mark_game_picture_dirty, given->mark_game_picture_dirty);
	take_slot(hooks.set_item_enabled, given->set_item_enabled);
	take_slot(hooks.add_chat_line, given->add_chat_line);
	take_slot(hooks.clear_player_selection, given->clear_player_selection);
	take_slot(hooks.create_or_join_game, given->create_or_join_game);
	take_slot(hooks.show_network_error, given->show_network_error);
	take_slot(hooks.progress, given->progress);
	take_slot(hooks.console_print, given->console_print);
	take_slot(hooks.set_console_error, given->set_console_error);
	take_slot(hooks.current_metaserver_room_is_ranked, given->current_metaserver_room_is_ranked);
	take_slot(hooks.lobby_player_in_room, given->lobby_player_in_room);
	take_slot(hooks.synchronize_game_with_metaserver, given->synchronize_game_with_metaserver);
	take_slot(hooks.query_for_game_password, given->query_for_game_password);
	take_slot(hooks.game_description_changed, given->game_description_changed);
	take_slot(hooks.reset_current_metaserver_room_ranked_guess, given->reset_current_metaserver_room_ranked_guess);
	take_slot(hooks.logout_of_metaserver, given->logout_of_metaserver);
}

const network_session_hooks *get_network_session_hooks(void)
{
	// This is the live table and not a copy: later registrations show through the pointer.
	return &hooks;
}

// ---------------------------------------------------------------- strings

namespace
{

// The network's string lists, read from their tags at the first use: they
// are needed before any map has loaded the string definitions (the pregame,
// joins, the lobby). Lines end at a carriage return or line feed; empty
// lines give nothing.
struct cached_string_list
{
	tag subgroup;
	bool read;
	std::vector<std::string> lines;
};

cached_string_list network_string_lists[] = {{make_tag("inmn"), false, {}}, {make_tag("inns"), false, {}}, {make_tag("innu"), false, {}}};

const char *cached_string(tag subgroup, int16_t index)
{
	for (cached_string_list &list : network_string_lists)
	{
		if (list.subgroup != subgroup) continue;
		if (!list.read)
		{
			// Marked as read before the attempt, so a missing or unreadable list is tried once and
			// then keeps giving null. Callers need a fallback text for that case.
			list.read = true;
			const int32_t tag_index = tag_file_open(make_tag("stli"), subgroup);
			const int32_t size = tag_index == NONE ? -1 : tag_file_get_header_data_size(tag_index);
			// A tag that did not open has size -1 and fails the first test. The second refuses
			// 1048576 bytes or more, so that a bad size does not lead to a huge allocation.
			if (size > 0 && size < 1 << 20)
			{
				std::string text(size_t(size), '\0');
				if (tag_file_read(tag_index, 0, size, text.data()))
				{
					std::string line;
					for (char c : text)
					{
						// The text "One\r\n\r\nTwo" gives two lines, with indexes 0 and 1. A blank
						// line takes up no index, so it cannot serve as a placeholder in the list.
						if (c == '\r' || c == '\n' || c == 0)
						{
							if (!line.empty()) list.lines.push_back(line);
							line.clear();
						}
						else
						{
							line += c;
						}
					}
					// The last line may have no line ending; without this it would be lost.
					if (!line.empty()) list.lines.push_back(line);
				}
			}
		}
		// The pointer belongs to the cached list and stays valid afterwards, because the lines are
		// not changed once they have been read.
		return index >= 0 && size_t(index) < list.lines.size() ? list.lines[size_t(index)].c_str() : nullptr;
	}
	return nullptr;
}

} // namespace

const char *network_get_networking_string(int16_t index)
{
	return cached_string(make_tag("inmn"), index);
}

const char *get_internal_network_string(int16_t index)
{
	return cached_string(make_tag("inns"), index);
}

bool network_vael_networking_available(char *failure_reason, size_t size)
{
	int32_t code = 0;
	if (networking_available(&code)) return true;
	const char *text = cached_string(make_tag("innu"), 0);
	// The reason is optional and cut to the caller's size. On success the buffer is left
	// untouched.
	if (failure_reason && size > 0) strlcpy(failure_reason, text ? text : "No network modules were found.", size);
	return false;
}

// ---------------------------------------------------------------- the session

bool allocate_network_structures_for_game_session(uint32_t protocol)
{
	// One session at a time: the old one must have been set down, which is what clears this
	// pointer.
	vael_assert(vael_net_globals.game == nullptr);
	net_game_data *game = net_enter(_orvane_service_provider, NETWORK_QUEUE_SIZE, NETWORK_QUEUE_SIZE, handle_packet, vael_packet_byteswapping,
		NEW_PLAYER_DATA_SIZE, library_progress, get_internal_network_string, allow_vael_player_to_join, allow_vael_player_data_change);
	// The globals are set just below this test, so a failed entry leaves the state of the session
	// as it was.
	if (!game) return false;
	vael_net_globals.game = game;
	vael_net_globals.state = _net_idle;
	vael_net_globals.configure_dialog = nullptr;
	vael_net_globals.item_hit_via_network = -1;
	vael_net_globals.player_count = 0;
	vael_net_globals.protocol = protocol;
	// This also clears a begin signal left over from the last session, which would otherwise let
	// the first netsync start too soon.
	memset(&vael_sync_data, 0, sizeof(vael_sync_data));
	set_current_network_game(game);
	// The list of functions is a constant with static storage, so the pointer outlives this call.
	// It is taken back when the session is set down.
	set_latency_player_list(&session_player_list);
	return true;
}

namespace
{

// The host's own steps once a game is up.
void start_hosting(const net_game_description *description)
{
	initialize_game_server_for_new_game();
	// A description without a positive limit, such as 0, gets the largest number the player list
	// can hold.
	net_set_maximum_players(vael_net_globals.game, description->parameters.maximum_players > 0 ? description->parameters.maximum_players : int16_t(MAXIMUM_NUMBER_OF_NETWORK_PLAYERS));
}

void show_failure(int16_t format_index, const char *reason)
{
	char text[512];
	format_with_name(text, sizeof(text), network_get_networking_string(format_index), reason, "%s");
	const char *ok = network_get_networking_string(_ok_button_index);
	hooks.show_network_error(text, ok ? ok : "OK");
}

new_player_data wire_copy(const new_player_data *player, uint8_t metaserver_player)
{
	// The caller's record stays in machine order; just this copy is marked and swapped. Swapping a
	// record that is already big-endian would turn it back.
	new_player_data copy = *player;
	copy.metaserver_player = metaserver_player;
	byte_swap_new_player_data(&copy);
	return copy;
}

bool host_with_config(ProtocolConfig *config, net_game_description *description, const new_player_data *player, char *reason)
{
	net_game_data *game = vael_net_globals.game;
	const new_player_data copy = wire_copy(player, network_flags.current_game_uses_metaserver ? 1 : 0);
	// The host is a player too: it first creates the game, then joins it with its own record. The
	// join has no config of its own, since the game is already open in this process.
	if (!create_game(game, config, description->password, true, reason)) return false;
	if (!join_game(game, nullptr, player->appearance.name, description->password, &copy, NEW_PLAYER_DATA_SIZE, reason, true)) return false;
	return true;
}

} // namespace

bool join_or_create_new_netgame_session(net_game_description *description, const new_player_data *player, uint32_t protocol, int16_t verb)
{
	// Starts empty, so that show_failure has a terminated text even if a failed call gives no
	// reason.
	char reason[NET_REFUSAL_TEXT_SIZE] = "";
	bool done = false;
	switch (verb)
	{
	case _netgame_local_network:
	{
		network_flags.current_game_uses_metaserver = false;
		const new_player_data copy = wire_copy(player, 0);
		done = hooks.create_or_join_game(protocol, vael_net_globals.game, player->appearance.name, description->name, description->password, &copy,
			int16_t(NEW_PLAYER_DATA_SIZE));
		// An autohost hosts the playlist's game chosen as it created, not the dialog's.
		if (network_flags.autohost_on) *description = *get_current_autohosted_game_description();
		break;
	}
	case _netgame_join_lobby_game:
	{
		network_flags.current_game_uses_metaserver = true;
		ProtocolConfig *config = create_config_for_internet(protocol, description->name, description->host, description->port);
		if (!config) return false;
		const new_player_data copy = wire_copy(player, 1);
		done = join_game(vael_net_globals.game, config, player->appearance.name, description->password, &copy, NEW_PLAYER_DATA_SIZE, reason, false);
		// The config is released whether or not the join worked; the failure text is in our own
		// buffer and does not depend on it.
		ProtocolDisposeConfig(config);
		if (!done) show_failure(_join_game_failed_with_formatting_index, reason);
		break;
	}
	case _netgame_host_lobby_game:
	{
		network_flags.current_game_uses_metaserver = true;
		// The order matters: the section is read before its port is taken, and the description
		// gets the port before the config is built from it.
		inifile_readsec(&poweruser_net_hosting_section);
		description->port = uint16_t(poweruser_net_hosting.port_number);
		ProtocolConfig *config = create_config_for_internet(protocol, description->name, 0, description->port);
		if (!config) return false;
		done = host_with_config(config, description, player, reason);
		ProtocolDisposeConfig(config);
		if (!done) show_failure(_create_game_failed, reason);
		break;
	}
	default:
	{
		char text[64];
		snprintf(text, sizeof(text), "Unknown verb: %d", int(verb));
		vhalt_message(text);
		return false;
	}
	}
	// The local network path may have joined or created a game, depending on what the hook did, so
	// the library is asked who is host and the verb is not trusted to tell.
	if (done && i_am_host()) start_hosting(description);
	return done;
}

bool host_network_game_session(net_game_description *description, const new_player_data *player, uint16_t port, char *failure_reason)
{
	network_flags.current_game_uses_metaserver = false;
	ProtocolConfig *config = create_config_for_internet(kTCPIPModuleType, description->name, 0, port);
	if (!config)
	{
		// The caller's buffer must hold NET_REFUSAL_TEXT_SIZE bytes; no size is passed that could
		// say otherwise.
		strlcpy(failure_reason, "the game cannot be configured", NET_REFUSAL_TEXT_SIZE);
		return false;
	}
	const bool done = host_with_config(config, description, player, failure_reason);
	ProtocolDisposeConfig(config);
	if (done) start_hosting(description);
	return done;
}

bool join_network_game_session(const char *address, uint16_t default_port, const char *password, const new_player_data *player, char *failure_reason)
{
	network_flags.current_game_uses_metaserver = false;
	char string[1024] = "";
	// The numbers are int32_t to agree with the size of 4 given to put_token. The port is widened
	// for that reason, as default_port has just two bytes.
	const int32_t type = int32_t(kTCPIPModuleType), version = 256, game_id = int32_t(GAME_IDENTIFIER), mode = 2, port = default_port;
	bool built = put_token(string, sizeof(string), "type", _token_decimal, &type, 4);
	// Once one token has failed, the later ones are skipped, and a partly built string does not
	// reach ProtocolCreateConfig.
	built = built && put_token(string, sizeof(string), "version", _token_decimal, &version, 4);
	built = built && put_token(string, sizeof(string), "gameID", _token_decimal, &game_id, 4);
	built = built && put_token(string, sizeof(string), "gameName", _token_string, "", 0);
	built = built && put_token(string, sizeof(string), "mode", _token_decimal, &mode, 4);
	built = built && put_token(string, sizeof(string), "IPaddr", _token_string, address, 0);
	built = built && put_token(string, sizeof(string), "IPport", _token_decimal, &port, 4);
	ProtocolConfig *config = nullptr;
	if (!built || ProtocolCreateConfig(kTCPIPModuleType, GAME_IDENTIFIER, "", nullptr, 0, string, &config) != kNMNoError)
	{
		strlcpy(failure_reason, "the address cannot be used", NET_REFUSAL_TEXT_SIZE);
		return false;
	}
	const new_player_data copy = wire_copy(player, 0);
	const bool done = join_game(vael_net_globals.game, config, player->appearance.name, password, &copy, NEW_PLAYER_DATA_SIZE, failure_reason, false);
	ProtocolDisposeConfig(config);
	return done;
}

void setdown_network_game_from_old_netgame_session(bool disconnect_metaserver_session_as_well, bool error_occurred)
{
	if (vael_net_globals.game)
	{
		// A session that is to be entered again is kept open, and the lobby is not logged out
		// either. An error overrides this and closes it.
		if (!error_occurred && vael_net_globals.state == _net_reenter_game) return;
		// Set before net_exit, so that a player-left event handled while closing does nothing: its
		// handler acts in the configuring and in-progress states alone.
		vael_net_globals.state = _vael_net_coming_down;
		// This must come before net_exit, because the question of who is host reads the game that
		// net_exit closes.
		if (i_am_host())
		{
			dispose_game_server();
			set_send_delete_packets(false);
		}
		net_exit(vael_net_globals.game);
		set_current_network_game(nullptr);
		set_latency_player_list(nullptr);
		// While the lobby connection is up the protocol stays started; it is shut down here when
		// this game was the last to need it.
		if (!metaserver_connected()) ProtocolShutdown(vael_net_globals.protocol);
		vael_net_globals.game = nullptr;
		vael_net_globals.state = _vael_net_down;
	}
	// Outside the block above, so a lobby connection can be logged out even when no game was open.
	if (disconnect_metaserver_session_as_well && metaserver_connected()) hooks.logout_of_metaserver();
}

void setdown_network_game(void)
{
}

int32_t network_vael_net_process(void)
{
	if (!vael_net_globals.game || vael_net_globals.state == _vael_net_down) return 0;
	return pump_network(true);
}

void network_idle_in_modal_wait(void)
{
	// Does the same pump as the per-frame call, commands included, so that the game goes on while
	// a modal loop holds the program.
	if (vael_net_globals.game && vael_net_globals.state != _vael_net_down) pump_network(true);
}

// ---------------------------------------------------------------- packets

void handle_packet(uint8_t *packet)
{
	const net_message_header header = read_packet_header(packet);
	// The checks below and the handlers rely on the stated length, so it is bounded first, from a
	// bare header up to the largest single packet.
	if (header.messageLen < NET_MESSAGE_HEADER_SIZE || header.messageLen > MAXIMUM_SINGLE_PACKET_SIZE)
	{
		log_message(VAEL_HERE, "warning: ignoring incorrect-length packet (length=%d, should be %d to %d)", int(header.messageLen), int(NET_MESSAGE_HEADER_SIZE), int(MAXIMUM_SINGLE_PACKET_SIZE));
		return;
	}
	if (!is_library_packet(header.what))
	{
		// Also keeps the index into vael_packet_handlers within the table.
		if (header.what >= NUMBER_OF_VAEL_PACKETS) return;
		// The layout is checked before the sender, so that the sender check can read the fields of
		// the packet.
		if (!game_packet_length_valid(packet))
		{
			log_message(VAEL_HERE, "dropping game packet %d of %d bytes from player %d: not its layout", int(header.what), int(header.messageLen), int(header.from));
			return;
		}
		if (!game_packet_sender_allowed(packet))
		{
			log_message(VAEL_HERE, "dropping game packet %d from player %d to %d: not this player's to send", int(header.what), int(header.from), int(header.to));
			return;
		}
		// On the host the game server sees the packet first. When it answers true it has dealt
		// with the packet, and the handler in the table is not called.
		if (i_am_host() && handle_game_server_packet(packet, header.messageLen, header.to, header.from)) return;
		vael_packet_handlers[header.what](packet);
		return;
	}
	switch (header.what)
	{
	case _player_added_packet_public:
		handle_player_added_event(packet);
		break;
	case _player_deleted_packet_public:
		handle_player_deleted_event(packet);
		break;
	case _player_left_game_packet_public:
		handle_player_left_game_event();
		break;
	case _player_data_changed_packet_public:
		handle_player_data_changed_event(packet);
		break;
	default:
		break;
	}
}

void handle_command_packet(uint8_t *packet)
{
	if (packet[4] == kSendToServer) log_message(VAEL_HERE, "assert: %s", "header->to!=kSendToServer");
	command_buffer buffer;
	const int32_t size = int16_t(load_native16(packet + 8));
	// Each test guards the copy below: the size must cover a command header, fit the buffer and
	// lie within the packet received. The size is read as signed, so 0xFFF0 is -16 and fails the
	// first test.
	if (size < COMMAND_HEADER_SIZE || size > MAXIMUM_COMMAND_SIZE || NET_MESSAGE_HEADER_SIZE + size > packet_length(packet)) return;
	memcpy(&buffer, packet + NET_MESSAGE_HEADER_SIZE, size_t(size));
	command_header *command = &buffer.header;
	// A command carries the network id of its player, while the game counts in player indexes, so
	// the one is replaced by the other before queuing. 0xFF stands for no player and is left
	// alone, as is an id with no index. The cast to uint8_t is what lets the signed field's -1
	// compare equal to 0xFF.
	const uint8_t network_id = uint8_t(command->player_index);
	if (network_id != 0xFF)
	{
		const int16_t slot = player_identifier_to_player_index(network_id);
		if (slot != NONE) command->player_index = int8_t(slot);
	}
	queue_incoming_command(command);
	// Recorded after the translation, so the queue and the recording hold the same player index.
	record_incoming_command(command);
	// The target time just moves forward; a command with an earlier time does not pull it back.
	if (game && command->time > game->target_time) game->target_time = command->time;
}

void handle_begin_sync_data_packet(uint8_t *)
{
	// The signal is kept until sync_data_between_players uses it up, so a begin that comes before
	// the local wait has started still counts.
	vael_sync_data.originator_told_us_to_begin = true;
}

void handle_player_sync_data_packet(uint8_t *packet)
{
	const uint32_t player_id = uint16_t(load_native16(packet + 8));
	const int16_t index = find_network_player_index(player_id);
	if (index < 0)
	{
		log_message(VAEL_HERE, "assert: %s", "sync data from a player in the list");
		return;
	}
	// The flag tells the two directions apart: set, a player reports to the host; clear, the host
	// is passing a player's data on. The host handles both kinds, as it is also a player.
	const bool for_host = load_native16(packet + 10) & _player_sync_data_packet_destined_for_server_flag;
	if (i_am_host() && for_host)
	{
		int32_t length = 0;
		const uint8_t *data = extract_player_sync_data(packet, &length);
		if (length > MAXIMUM_DATA_BETWEEN_PLAYERS) log_message(VAEL_HERE, "sync data of %d bytes: %d kept", int(length), int(MAXIMUM_DATA_BETWEEN_PLAYERS));
		vael_sync_player_data &record = vael_sync_data.players_data[index];
		// The length is reset first, so an empty report leaves no earlier length behind.
		record.length = 0;
		if (length > 0)
		{
			record.length = int16_t(length > MAXIMUM_DATA_BETWEEN_PLAYERS ? MAXIMUM_DATA_BETWEEN_PLAYERS : length);
			memcpy(record.data, data, size_t(record.length));
		}
		// Set for empty data as well, because the host waits for the report itself and not for its
		// bytes.
		record.arrived = true;
		return;
	}
	// The index is that of the player the data belongs to. The bytes are not kept here; step 5 of
	// the synchronisation just needs to know that they came.
	vael_sync_data.client_received_player_sync_data[index] = true;
}

void handle_server_command_packet(uint8_t *)
{
	vhalt();
}

void handle_coop_vets_data_packet(uint8_t *packet)
{
	import_monster_initializers_from_coop_vets_packet(packet);
}

// ---------------------------------------------------------------- netsync

bool network_vael_netsync(void)
{
	if (vael_net_globals.state != _net_idle && vael_net_globals.state != _net_reenter_game)
		log_message(VAEL_HERE, "assert: in vael_netsync: what is state %d?", int(vael_net_globals.state));
	// Cleared before in_netsync is set, so the list holds just the departures noted during this
	// netsync.
	vael_sync_data.number_of_dropped_players_during_netsync = 0;
	network_flags.in_netsync = true;
	const bool synchronised = sync_data_between_players(_waiting_for_server_index);
	// Switched off before sync_player_lists runs; from here on a deletion event removes its player
	// at once.
	network_flags.in_netsync = false;
	if (synchronised)
	{
		if (i_am_host())
		{
			send_server_command(_start_sending_null_commands);
			sync_player_lists();
		}
		network_flags.do_not_report_scoring = false;
	}
	else
	{
		network_flags.do_not_report_scoring = true;
	}
	// The state becomes in progress after a failure too, so the caller has to go by the returned
	// value.
	vael_net_globals.state = _net_game_in_progress;
	return synchronised;
}

bool sync_data_between_players(int16_t waiting_string_index)
{
	net_game_data *game = vael_net_globals.game;
	if (!game) return false;
	const char *waiting = network_get_networking_string(waiting_string_index);
	bool result = false;
	sync_wait wait = {network_tick_count(), false, false};
	if (i_am_host())
	{
		// The records are emptied before the begin goes out, because the reports that answer it
		// mark them as arrived.
		for (int16_t index = 0; index < vael_net_globals.player_count; ++index) vael_sync_data.players_data[index] = {};
		// Players lost before netsync began have nothing to send.
		for (uint32_t drop = 0; drop < vael_sync_data.number_of_dropped_players_during_netsync; ++drop)
		{
			const int16_t index = find_network_player_index(vael_sync_data.netsync_dropped_player_ids[drop]);
			if (index >= 0) vael_sync_data.players_data[index].arrived = true;
		}
		send_begin_sync_data_packet(game);
	}
	memset(vael_sync_data.client_received_player_sync_data, 0, sizeof(vael_sync_data.client_received_player_sync_data));

	// 2. Wait for the host's begin.
	bool in_time = true;
	// The host is not exempt from this wait. A begin that has already come ends the loop before
	// its first pass.
	while (!vael_sync_data.originator_told_us_to_begin && in_time && !wait.cancelled && !connection_gone())
		in_time = sync_wait_pass(&wait, _open_progress_infinite_dialog, waiting);
	// The signal itself is tested and not the reason for leaving the loop, so a begin that arrived
	// in the very last pass still counts.
	if (!vael_sync_data.originator_told_us_to_begin)
	{
		// The client gives up, but reports in this one case, so that the host's collecting loop
		// does not keep waiting for it.
		if (!i_am_host() && waiting_string_index == _waiting_for_everyone_index && !connection_gone())
			send_player_sync_data_packet(game, true, net_get_local_player_id(game), nullptr, 0);
		if (wait.dialog_open) hooks.progress(_close_progress_dialog, nullptr, 0);
		return false;
	}
	// 3. Our (empty) data to the host's player.
	vael_sync_data.originator_told_us_to_begin = false;
	send_player_sync_data_packet(game, true, net_get_local_player_id(game), nullptr, 0);

	// 4. The host collects and sends everything back.
	if (i_am_host())
	{
		int16_t named = -1;
		for (;;)
		{
			int16_t missing = -1;
			for (int16_t index = 0; index < vael_net_globals.player_count && missing < 0; ++index)
				if (!vael_sync_data.players_data[index].arrived) missing = index;
			if (missing < 0) break;
			// The first missing player is named, and the text is changed just when that player is
			// a different one. Until the dialog is open nothing is named, so the first name
			// appears once it is.
			if (missing != named && wait.dialog_open)
			{
				named = missing;
				char text[256];
				format_with_name(text, sizeof(text), network_get_networking_string(_waiting_for_player_n_with_formatting_index),
					vael_net_globals.players[missing].appearance.name, "Waiting for %s...");
				hooks.progress(_set_progress_bar_message, text, 0);
			}
			// A cancel is ignored while waiting for everyone; then the loop ends when the reports
			// are in or the time is up.
			if (wait.cancelled && waiting_string_index != _waiting_for_everyone_index) break;
			if (!sync_wait_pass(&wait, _open_progress_infinite_dialog, network_get_networking_string(_waiting_for_everyone_index))) break;
		}
		bool all = true;
		// The loop above may have ended by a cancel or the time limit, so the records are checked
		// again to tell success from failure.
		for (int16_t index = 0; index < vael_net_globals.player_count; ++index) all = all && vael_sync_data.players_data[index].arrived;
		if (!all)
		{
			if (wait.dialog_open) hooks.progress(_close_progress_dialog, nullptr, 0);
			return false;
		}
		// A player who dropped out was marked as arrived and is sent as well. Clients keep that
		// player in their lists during netsync, so without this their wait in step 5 would not
		// end.
		for (int16_t index = 0; index < vael_net_globals.player_count; ++index)
			send_player_sync_data_packet(game, false, int16_t(vael_net_globals.players[index].unique_identifier), vael_sync_data.players_data[index].data, vael_sync_data.players_data[index].length);
	}

	// 5. Everybody waits for the redistributed data of every player.
	for (;;)
	{
		bool all = true;
		// Counts the local player too, so the host's packet about ourselves must also come back.
		for (int16_t index = 0; index < vael_net_globals.player_count; ++index) all = all && vael_sync_data.client_received_player_sync_data[index];
		if (all)
		{
			result = true;
			break;
		}
		// Here a cancel ends the wait whichever text is shown, and the result stays false.
		if (wait.cancelled || connection_gone()) break;
		if (!sync_wait_pass(&wait, _open_progress_infinite_dialog, waiting)) break;
	}
	if (wait.dialog_open) hooks.progress(_close_progress_dialog, nullptr, 0);
	return result;
}

// ---------------------------------------------------------------- players

void network_remove_player_from_player_list(uint32_t player_id)
{
	const int16_t index = find_network_player_index(player_id);
	if (index >= 0) remove_player_at(index);
}

bool network_local_player_is_network_originator(void)
{
	// Goes by the player id, where 0 is the originator; without a game the answer is false.
	return vael_net_globals.game && net_get_local_player_id(vael_net_globals.game) == 0;
}

int16_t find_network_player_index(uint32_t player_id)
{
	for (int16_t index = 0; index < vael_net_globals.player_count; ++index)
		if (vael_net_globals.players[index].unique_identifier == player_id) return index;
	// Callers must test for -1 before using the result as an index.
	return -1;
}

void send_drop_player_command(uint32_t player_id)
{
	command_buffer buffer;
	command_header *command = build_drop_player_command(&buffer, int16_t(player_id));
	// The field carries the network id, since handle_command_packet turns it into a player index
	// on arrival. An id of 200 is stored as -56 and read back there through uint8_t as 200.
	command->player_index = int8_t(uint8_t(player_id));
	send_command_to_relay(command);
}
