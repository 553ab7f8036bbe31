// pregame_dialog: the pregame lobby and the session's hooks into it.
//
// A player's record is never changed in place: a copy is changed and sent
// (send_player_record), and the list changes when the host's announcement
// arrives, so that every machine shows the host's list.
#include "pregame_dialog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "autohost.h"
#include "autohost_dialog.h"
#include "chat_back_log.h"
#include "collections.h"
#include "cseries.h"
#include "dialogs.h"
#include "errors.h"
#include "game_packets.h"
#include "game_preferences.h"
#include "input_actions.h"
#include "missing_plugins.h"
#include "net_game_descriptions.h"
#include "network_clock.h"
#include "network_dialog_slots.h"
#include "network_dialogs.h"
#include "network_session.h"
#include "players.h"
#include "plugins.h"
#include "pregame_chat.h"
#include "pregame_players.h"
#include "pregame_start.h"
#include "services_metaserver.h"
#include "services_shell.h"
#include "shell_hooks.h"
#include "tag_files.h"

// Runs the pregame lobby as one modal loop. Each pass takes an item from the autohost, the user or
// the network, refreshes the buttons that depend on the local player's record, and hands the item
// to its press handler. Handlers send requests, changed player records or a new game description
// through the session, and the hooks redraw the open dialog when the session reports a change. The
// shared state is vael_net_globals: its dialog pointer and flag tell the hooks whether a lobby is
// open, and its originator's copy of the description exists only while player 0's lobby is open.
int32_t previous_player_selection = -1;
uint32_t game_start_time = 0;

namespace
{

// Captions come from the string resource; the fallback keeps a button labelled when that lookup
// gives null. press_ready compares captions, so a caption must be set and tested with the same
// index and fallback.
const char *inmn(int16_t index, const char *fallback)
{
	const char *text = network_get_networking_string(index);
	return text ? text : fallback;
}

// Hooks may run while no lobby is open, so each caller tests the result for null.
// configure_netgame raises the flag before it stores the pointer, and close_pregame drops the flag
// first.
dialog_data *open_pregame(void)
{
	return vael_net_globals.in_configure_game_dialog ? static_cast<dialog_data *>(vael_net_globals.configure_dialog) : nullptr;
}

bool local_is_host(void) { return vael_net_globals.game && net_i_am_the_server(vael_net_globals.game); }

// Gives -1 without a session. Id 0 marks the originator, the one machine that holds the editable
// description.
int16_t local_id(void) { return vael_net_globals.game ? net_get_local_player_id(vael_net_globals.game) : int16_t(-1); }

// Points into the live player list, so the record behind it can change or move once a player is
// removed or the network work runs. Copy it before changing it, and read the ids you need before
// deleting anyone.
new_player_data *listed_player(uint32_t id)
{
	const int16_t index = find_network_player_index(id);
	return index >= 0 ? &vael_net_globals.players[index] : nullptr;
}

// Null both without a session and when the local id is not in the list, so callers must handle
// null even while a game exists.
new_player_data *local_player(void) { return local_id() >= 0 ? listed_player(uint32_t(local_id())) : nullptr; }

int16_t agreed_count(void)
{
	int16_t count = 0;
	for (int16_t index = 0; index < vael_net_globals.player_count; ++index)
		if (vael_net_globals.players[index].agreed_to_play) ++count;
	return count;
}

// Start needs three things: this machine is the originator, enough_players_to_start_game agrees,
// and everyone listed is ready. With 4 players listed and 3 ready, 3 >= 4 fails and the button
// stays disabled. The host's own record counts on both sides.
void enable_start_button(dialog_data *dialog)
{
	const bool originator = local_id() == 0;
	bitmap_set_item_enabled(dialog, iPREGAME_START_GAME,
		originator && enough_players_to_start_game() && agreed_count() >= vael_net_globals.player_count);
}

// The selected row's player id, -1 for none: the host's id is 0, which the
// list's own reading also gives for no selection.
int32_t selected_player_id(dialog_data *dialog)
{
	int16_t row = NONE;
	if (!bitmap_get_listbox_selected_rows(dialog, iPREGAME_PLAYER_LIST, &row) || row == NONE) return -1;
	return int32_t(get_selected_player_user_id(dialog, iPREGAME_PLAYER_LIST));
}

// The label and the enabled state both depend on the selected player, so this runs again after a
// list rebuild and in each pass of the loop.
void set_team_button(dialog_data *dialog)
{
	const team_button_state state = enable_teams_button_if_appropriate(selected_player_id(dialog));
	set_button_control_name(dialog, iPREGAME_JOIN_TEAM, inmn(state.label_index, "Join Team"));
	bitmap_set_item_enabled(dialog, iPREGAME_JOIN_TEAM, state.shown_enabled);
}

// The selected row's player (none for no selection or a team row).
new_player_data *selected_player(dialog_data *dialog, bool *is_team)
{
	int16_t row = NONE;
	*is_team = false;
	if (!bitmap_get_listbox_selected_rows(dialog, iPREGAME_PLAYER_LIST, &row) || row == NONE) return nullptr;
	// A team row stands for its captain: the captain's record is returned with is_team set. The
	// same record comes back for the captain's own row, so only is_team tells the two apart.
	uint32_t captain = 0;
	if (player_list_item_is_team(dialog, iPREGAME_PLAYER_LIST, row, &captain))
	{
		*is_team = true;
		return listed_player(captain);
	}
	return listed_player(get_player_list_item_id(dialog, iPREGAME_PLAYER_LIST, row));
}

// Counts the captain too when the captain's record names itself. NO_TEAM_CAPTAIN would count the
// players without a team, so callers make sure there is a team first.
int16_t team_size(uint32_t captain)
{
	int16_t members = 0;
	for (int16_t index = 0; index < vael_net_globals.player_count; ++index)
		if (vael_net_globals.players[index].team_captain_identifier == captain) ++members;
	return members;
}

// The host's record follows the host-is-observer option; false when the
// host is not listed.
bool send_host_observer_flag(bool observer)
{
	new_player_data *host = listed_player(uint32_t(local_id()));
	if (!host) return false;
	new_player_data changed = *host;
	if (observer) changed.flags |= _player_is_observer_flag;
	else changed.flags &= ~uint16_t(_player_is_observer_flag);
	send_player_record(changed);
	return true;
}

// A line made on this machine goes to three places: the log, the open chat list if there is one,
// and the back log, from which set_up_pregame_items refills the chat list when a lobby opens.
void local_chat_line(const char *text)
{
	log_received_chat_line("", text);
	if (dialog_data *dialog = open_pregame()) add_chat_text_full(dialog, iPREGAME_CHAT_LIST, _chat_line_information, "", nullptr, text, true);
	add_chat_to_back_log(_chat_line_information, nullptr, nullptr, text);
}

// ---------------------------------------------------------------- the lobby

void log_scoring(int32_t, const uint32_t *, int32_t, int32_t seconds)
{
	log_message(VAEL_HERE, "scoring for %d seconds: no lobby", int(seconds));
}
// Starts out with the logging default, and registration never stores null here, so begin_game
// calls the entry without testing it.
pregame_lobby_procs lobby_procs = {log_scoring};

void *heap_allocate(size_t size) { return malloc(size); }
// close_pregame releases the description with free, so a replacement must return memory that free
// accepts, or null to report failure.
void *(*pregame_allocate)(size_t size) = heap_allocate;

// ---------------------------------------------------------------- the autohost

// The item the autohost pressed in this pass (NONE: wait for the user), and
// whether its item 3 takes the next playlist game rather than editing.
struct pregame_autohost_state
{
	int16_t pending_item = NONE;
	bool playlist_game_due = false;
};
pregame_autohost_state pregame_autohost;

// Called back from inside autohost_pregame_step, so the press is only noted here and the loop acts
// on it afterwards. For item 3 the due flag is raised as well: that is how autohost_game_options
// tells the autohost's press from a user's, which opens the playlist editor. The flag stays up
// until the game is taken.
void autohost_handle_item(int16_t item)
{
	pregame_autohost.pending_item = item;
	if (item == iPREGAME_GAME_OPTIONS) pregame_autohost.playlist_game_due = true;
}

void autohost_set_item_enabled(int16_t item, bool enabled)
{
	if (dialog_data *dialog = open_pregame()) bitmap_set_item_enabled(dialog, item, enabled);
}

bool autohost_game_is_closed(void) { return !net_get_allow_connections_state(); }

void autohost_delete_player(uint32_t identifier)
{
	if (vael_net_globals.game) net_delete_player(vael_net_globals.game, int16_t(identifier));
}

// The autohost's logic reaches the lobby only through this table. Its order must match the fields
// of autohost_pregame_procs, since the entries are set by position.
const autohost_pregame_procs pregame_autohost_procs = {autohost_say, autohost_handle_item, autohost_set_item_enabled, autohost_game_is_closed,
	autohost_delete_player};

bool room_is_ranked(void) { return get_network_session_hooks()->current_metaserver_room_is_ranked(); }

// The autohost's check before a wait: the item it pressed, or NONE.
int16_t autohost_item_for_pass(void)
{
	// Cleared before each step, or a press from an earlier pass would be handled again in every
	// pass that follows.
	pregame_autohost.pending_item = NONE;
	if (!network_flags.autohost_on || !local_is_host()) return NONE;
	const bool cooperative = (vael_net_globals.current_game_description.parameters.option_flags & _game_option_cooperative_flag) != 0;
	// The step has no result to return here; a press comes back through autohost_handle_item,
	// which fills pending_item during the call.
	autohost_pregame_step(vael_net_globals.players, vael_net_globals.player_count, uint32_t(local_id()), room_is_ranked(), cooperative,
		&pregame_autohost_procs);
	return pregame_autohost.pending_item;
}

void update_lobby_listing(void)
{
	if (metaserver_connected()) synchronize_netgame_description_with_metaserver();
}

// Item 3 on an autohost: the due playlist game, or the playlist edited;
// false when the playlist dialog was cancelled.
bool autohost_game_options(dialog_data *dialog, net_game_description *copy)
{
	// Two things skip the editor: an item 3 pressed by the autohost itself, and a pending
	// change_settings request. Both marks are cleared together, so one press takes one playlist
	// game even when both were set.
	if (pregame_autohost.playlist_game_due || autohost.change_settings)
	{
		*copy = *get_next_autohosted_game_description();
		autohost.change_settings = false;
		pregame_autohost.playlist_game_due = false;
	}
	else
	{
		// A running countdown is stopped before the editor opens, so that it can't go on towards a
		// game whose settings are being changed.
		if (autohost.countdown_running)
		{
			autohost.countdown_running = false;
			autohost_say("Game start aborted.");
		}
		// Nobody can join while the playlist is edited, and the metaserver listing is brought up
		// to date on both sides of the edit. The reopening below comes before the test for a
		// cancel, so a cancelled edit opens the game again too.
		net_allow_connections(vael_net_globals.game, false);
		update_lobby_listing();
		autohost_say("The host is now editing the game settings playlist.");
		const bool chosen = open_autohost_dialog(copy, _called_from_joined_game);
		// The caller also marks the dialog dirty, but only after a choice; a cancel returns before
		// that, so the redraw has to be asked for here.
		set_dialog_dirty(dialog);
		autohost_say("The host is done editing the game settings playlist.");
		net_allow_connections(vael_net_globals.game, true);
		update_lobby_listing();
		if (!chosen) return false;
	}
	autohost_say("New game settings set.");
	return true;
}

// ---------------------------------------------------------------- the hooks

void hook_update_player_list(int16_t)
{
	dialog_data *dialog = open_pregame();
	if (!dialog) return;
	// The selection is read before the list is cleared and restored by player id, not by row,
	// because rows shift when someone joins or leaves. If players 0, 3 and 5 are listed with 5
	// selected and 3 leaves, 5 is selected again although it moved up. A selected player who has
	// gone leaves nothing selected.
	const int32_t selected = selected_player_id(dialog);
	clear_player_list(dialog, iPREGAME_PLAYER_LIST);
	for (int16_t index = 0; index < vael_net_globals.player_count; ++index)
	{
		const new_player_data &player = vael_net_globals.players[index];
		add_player_to_list(dialog, iPREGAME_PLAYER_LIST, &player, _player_show_nothing, player.unique_identifier, -1, true);
	}
	if (selected != -1 && player_id_in_list(dialog, iPREGAME_PLAYER_LIST, uint32_t(selected)))
		select_player_list_item_by_id(dialog, iPREGAME_PLAYER_LIST, uint32_t(selected));
	// Both buttons depend on the list just rebuilt: the team button on the selection, Start on the
	// number of players and how many are ready.
	set_team_button(dialog);
	enable_start_button(dialog);
}

// Takes away the row alone; the player list in vael_net_globals and the buttons are left as they
// are.
void hook_remove_player_row(uint32_t player_id)
{
	if (dialog_data *dialog = open_pregame()) delete_player_from_list_by_id(dialog, iPREGAME_PLAYER_LIST, player_id);
}

// The name of the game the panel showed last, as logged.
char logged_game_name[NETGAME_NAME_LENGTH];

// The session's game into the game panel; when dialogs are logged, its name
// as it changes ("game 'NAME'"): scripted players tell a playlist's games
// apart by it.
void show_game_in_panel(dialog_data *dialog)
{
	const net_game_description &game = vael_net_globals.current_game_description;
	set_game_control_description(dialog, iPREGAME_GAME_GRAPHIC, &game, NONE, _mesh_cache_use);
	// The panel is updated on every call, but the name is logged only when it differs from the
	// last one logged, so repeated announcements of one game give one log line.
	if (!dialog_logging_is_on() || strncmp(logged_game_name, game.name, sizeof(logged_game_name)) == 0) return;
	memcpy(logged_game_name, game.name, sizeof(logged_game_name));
	// The precision limits the print to the size of the array, so a name that fills it without a
	// terminating zero is still printed correctly.
	log_message(nullptr, 0, "game '%.*s'", int(sizeof(game.name)), game.name);
}

void hook_mark_game_picture_dirty(void)
{
	dialog_data *dialog = open_pregame();
	if (!dialog) return;
	show_game_in_panel(dialog);
	set_dialog_item_dirty(dialog, iPREGAME_GAME_GRAPHIC);
}

void hook_set_item_enabled(int16_t item, bool enabled)
{
	if (dialog_data *dialog = open_pregame()) bitmap_set_item_enabled(dialog, item, enabled);
}

// The line is logged even when no lobby is open; only the on-screen part needs the dialog.
void hook_add_chat_line(int16_t kind, const char *name, const rgb_color *color, const char *text, bool own)
{
	log_received_chat_line(name, text);
	if (dialog_data *dialog = open_pregame()) add_chat_text_full(dialog, iPREGAME_CHAT_LIST, kind, name, color, text, own);
}

void hook_clear_player_selection(void)
{
	if (dialog_data *dialog = open_pregame()) bitmap_clear_selections(dialog, iPREGAME_PLAYER_LIST);
}

// ---------------------------------------------------------------- opening

void fill_chat_from_back_log(void *context, const chat_entry_record *line)
{
	dialog_data *dialog = static_cast<dialog_data *>(context);
	add_chat_text_full(dialog, iPREGAME_CHAT_LIST, line->type, line->name, &line->player_color, line->text, false);
}

// Needs configure_dialog to be set already, because the list is filled through
// hook_update_player_list, which finds the dialog with open_pregame. Host and originator are asked
// separately: the host test decides which buttons are shown, the originator test whether Game
// Options and Close Game can be pressed.
void set_up_pregame_items(dialog_data *dialog)
{
	const bool host = local_is_host(), originator = local_id() == 0;
	bitmap_set_item_visible(dialog, iPREGAME_MAP, false);
	const int16_t background = try_and_get_collection_index(CONFIGURE_NETGAME_BACKGROUND_TAG);
	if (background != NONE) set_dialog_background(dialog, background, 0);
	set_bitmap_dialog_edit_item_maximum_length(dialog, iPREGAME_CHAT_TEXT_ENTRY, MAXIMUM_CHAT_LENGTH);
	set_dialog_focus(dialog, iPREGAME_CHAT_TEXT_ENTRY);
	set_default_dialog_item(dialog, iPREGAME_SEND_BUTTON);
	set_dialog_cancel_item(dialog, iPREGAME_LEAVE_GAME);
	add_chat_text_from_back_log(fill_chat_from_back_log, dialog);
	set_bitmap_dialog_edit_item_text(dialog, iPREGAME_CHAT_TEXT_ENTRY, load_text_field_string());
	// Text typed but not sent in an earlier lobby is put back with the caret behind it. Both ends
	// of the selection are the text's length: for "hello" they are 5 and 5, so typing appends
	// instead of replacing.
	const int32_t carried = int32_t(strlen(load_text_field_string()));
	select_bitmap_dialog_edit_item_text(dialog, iPREGAME_CHAT_TEXT_ENTRY, carried, carried);
	bitmap_set_item_enabled(dialog, iPREGAME_SEND_BUTTON, false);
	set_dialog_item_keyboard_equivalent(dialog, iPREGAME_GAME_OPTIONS, 'o', _command_down_bit);
	set_dialog_item_keyboard_equivalent(dialog, iPREGAME_START_GAME, 'n', _command_down_bit);
	set_dialog_item_keyboard_equivalent(dialog, iPREGAME_CLOSE_NETGAME, 'w', _command_down_bit);
	tag_file_plugin_close_temporary();
	delete_mesh_info_cache();
	// With the stored name emptied, the first game shown is logged even if the previous lobby
	// showed the same one. A game with an empty name compares equal and is not logged.
	logged_game_name[0] = 0;
	show_game_in_panel(dialog);
	hook_update_player_list(vael_net_globals.player_count);
	// The remembered value is a row, so the list has to be filled first. The two buttons are
	// refreshed again afterwards because the refresh inside the list update ran before this
	// selection was made.
	if (previous_player_selection != -1) bitmap_select_list_item(dialog, iPREGAME_PLAYER_LIST, int16_t(previous_player_selection));
	set_team_button(dialog);
	enable_start_button(dialog);
	bitmap_set_item_enabled(dialog, iPREGAME_GAME_OPTIONS, originator);
	bitmap_set_item_enabled(dialog, iPREGAME_CLOSE_NETGAME, originator && !network_flags.autohost_on);
	bitmap_set_item_visible(dialog, iPREGAME_CLOSE_NETGAME, host);
	bitmap_set_item_visible(dialog, iPREGAME_BOOT_PLAYER, host);
	bitmap_set_item_enabled(dialog, iPREGAME_BOOT_PLAYER, false);
	bitmap_set_item_enabled(dialog, iPREGAME_READY_TO_PLAY, !host);
	bitmap_set_item_enabled(dialog, iPREGAME_BOOT_PLAYER_FROM_TEAM, false);
	bitmap_set_item_enabled(dialog, iPREGAME_LOCK_TEAM, true);
	set_button_control_name(dialog, iPREGAME_CLOSE_NETGAME, inmn(_close_game_index, "Close Game"));
	if (!host)
	{
		// The "Game" and "Plugins" tabs sit on the game picture's top edge.
		rectangle2d picture;
		get_dialog_item_bounds(dialog, iPREGAME_GAME_GRAPHIC, &picture);
		// The order is top, left, bottom, right. For a picture with top 100 and left 40 this gives
		// 78, 42, 100 and 172: a strip 22 high and 130 wide whose bottom edge is the picture's
		// top.
		const rectangle2d bounds = {int16_t(picture.top - 22), int16_t(picture.left + 2), picture.top, int16_t(picture.left + 132)};
		new_unpressed_control(dialog, DIALOG_TABBED_BUTTON_TAG, iPREGAME_TAB, &bounds, "");
		set_number_of_tabs(dialog, iPREGAME_TAB, 2);
		set_tab_name(dialog, iPREGAME_TAB, 0, "Game");
		set_tab_name(dialog, iPREGAME_TAB, 1, "Plugins");
		set_tab_enabled(dialog, iPREGAME_TAB, 1, vael_net_globals.current_game_description.parameters.plugin_count != 0);
		set_selected_tab(dialog, iPREGAME_TAB, 0);
	}
}

// ---------------------------------------------------------------- the items

void press_start(dialog_data *, new_game_data *)
{
	net_game_description *copy = vael_net_globals.originator_game_description;
	if (!copy) return;
	// Too many players for a co-operative game: the last listed are booted.
	if (vael_net_globals.player_count > MAXIMUM_COOPERATIVE_PLAYERS && (vael_net_globals.current_game_description.parameters.option_flags & _game_option_cooperative_flag))
	{
		// An autohost has nobody to answer, so it boots without asking. Otherwise a refusal leaves
		// the lobby as it was.
		if (!network_flags.autohost_on)
		{
			char question[256];
			snprintf(question, sizeof(question),
				"\rA co-operative game can not start with over %d human players present.\r\rDo you wish to automatically boot the extra players and start the game?",
				int(MAXIMUM_COOPERATIVE_PLAYERS));
			const bool yes = network_dialog_query(question);
			// The loop stood still while the question was open, so the session's work is run once
			// before going on.
			network_vael_net_process();
			if (!yes) return;
		}
		while (vael_net_globals.player_count > MAXIMUM_COOPERATIVE_PLAYERS)
		{
			net_delete_player(vael_net_globals.game, int16_t(vael_net_globals.players[vael_net_globals.player_count - 1].unique_identifier));
			--vael_net_globals.player_count;
		}
	}
	if (network_flags.autohost_on)
	{
		game_start_time = network_tick_count();
		autohost_pregame_opened();
	}
	// The flag is set or cleared afresh on each press, so an answer from an earlier press with
	// other players present doesn't linger.
	if (players_form_order_game(vael_net_globals.players, vael_net_globals.player_count)) copy->parameters.option_flags |= _game_option_order_game_flag;
	else copy->parameters.option_flags &= ~uint32_t(_game_option_order_game_flag);
	const int16_t lowest = lowest_player_version(vael_net_globals.players, vael_net_globals.player_count);
	apply_lowest_player_version(&copy->parameters, lowest);
	if (copy->parameters.option_flags & _game_option_cooperative_flag)
	{
		alignas(8) uint8_t packet[MAXIMUM_SINGLE_PACKET_SIZE];
		int32_t length = 0;
		const bool built = build_coop_vets_packet(packet, 255, vael_net_globals.player_count, vael_net_globals.players, &length);
		// The packet built from the players goes out only if the game may still count as a
		// continuation, judged from its flags, the lowest player version and whether the packet
		// could be built. Otherwise the continuation flag is dropped, so the description doesn't
		// promise one.
		if (cooperative_game_keeps_continuation(copy->parameters.option_flags, lowest, built)) net_send(vael_net_globals.game, packet);
		else copy->parameters.option_flags &= ~uint32_t(_game_option_continuation_flag);
	}
	// Has to follow every change to the copy above and come before item 100, so that the final
	// settings are sent ahead of the order to begin.
	synchronize_game_description();
	send_configuration_packet(true, iPREGAME_BEGIN_GAME, 0);
}

// Item 100 on every machine: true when the game begins.
bool begin_game(new_game_data *data, net_game_description *game)
{
	tag_file_plugin_close_temporary();
	delete_mesh_info_cache();
	const new_player_data *local = local_player();
	// A machine whose player is not listed or not ready takes no part: false ends its lobby, and
	// configure_netgame puts the earlier session state back.
	if (!local || !local->agreed_to_play) return false;
	if (local_is_host()) ProtocolStopAdvertising(net_get_listener_endpoint(vael_net_globals.game));
	const int16_t session_count = net_get_player_count(vael_net_globals.game);
	if (vael_net_globals.player_count != session_count)
	{
		char detail[96];
		snprintf(detail, sizeof(detail), "globals.player_count: %d net_get_player: %d", int(vael_net_globals.player_count), int(session_count));
		log_message(VAEL_HERE, "vassert: %s - %s", detail, "vael_net_globals.player_count==net_get_player_count(vael_net_globals.game)");
		// The list's count is only ever lowered to the session's, never raised. With 5 listed and
		// 4 in the session it becomes 4; with 3 listed and 4 in the session it stays 3, since a
		// fourth entry is not one the list counts. This comes before the game record is built from
		// that count.
		if (session_count >= 0 && session_count <= MAXIMUM_NUMBER_OF_NETWORK_PLAYERS && session_count < vael_net_globals.player_count)
			vael_net_globals.player_count = session_count;
	}
	build_begun_game_record(data, &vael_net_globals.current_game_description.parameters, vael_net_globals.players, vael_net_globals.player_count,
		uint32_t(local_id()));
	if (metaserver_connected())
	{
		const new_game_parameter_data &parameters = vael_net_globals.current_game_description.parameters;
		uint32_t ids[MAXIMUM_PLAYERS_PER_MAP];
		int32_t count = 0;
		// Only human players are scored, so ids is packed by count and not by index: a human at
		// index 2 behind one non-human lands in ids[1].
		for (int16_t index = 0; index < data->player_count && count < MAXIMUM_PLAYERS_PER_MAP; ++index)
			if (data->players[index].type == _player_type_human) ids[count++] = data->players[index].metaserver_player_id;
		lobby_procs.start_metaserver_netgame_for_scoring(vael_net_globals.metaserver_game_id, ids, count,
			scoring_seconds_for_game(parameters.time_limit, parameters.pregame_time_limit));
		vael_net_globals.current_game_description.player_count = uint8_t(data->player_count);
		synchronize_netgame_description_with_metaserver();
	}
	game->parameters = data->parameters;
	vael_net_globals.state = _net_idle;
	return true;
}

void press_ready(dialog_data *dialog)
{
	new_player_data *local = local_player();
	if (!local) return;
	char caption[64];
	get_button_control_name(dialog, iPREGAME_READY_TO_PLAY, caption, sizeof(caption));
	new_player_data changed = *local;
	const bool preference = (shell_game_preferences_flags() & _game_pref_use_persistent_ready_flag) != 0;
	// The loop set this caption from agreed_to_play earlier in the same pass, and it names what a
	// press will do: "Not Ready" is shown while the player is ready. The comparison therefore
	// tells press_ready_button which way to switch. The returned chat line may be null.
	const char *line = press_ready_button(&changed, strcmp(caption, inmn(_unready_string, "Not Ready")) == 0, key_down(_key_shift), preference);
	if (line) local_chat_line(line);
	if (vael_net_globals.player_count > 0) send_player_record(changed);
}

void press_send(dialog_data *dialog)
{
	char text[MAXIMUM_CHAT_LENGTH + 1];
	get_bitmap_dialog_edit_item_text(dialog, iPREGAME_CHAT_TEXT_ENTRY, text, sizeof(text));
	chat_selection selection = {chat_selection::_nothing_selected, 0, player_list_selection_is_locked(dialog, iPREGAME_PLAYER_LIST)};
	bool is_team = false;
	if (const new_player_data *selected = selected_player(dialog, &is_team))
	{
		// For a team row the identifier is the captain's id, and the kind tells it from a message
		// to that one player.
		selection.kind = is_team ? chat_selection::_team_selected : chat_selection::_player_selected;
		selection.identifier = int16_t(selected->unique_identifier);
	}
	// The entry is emptied only when the line was handled, so otherwise the user's text stays to
	// be sent again. The stored text is emptied too, or the next lobby would bring the sent line
	// back.
	if (handle_send_chat_line(text, &selection))
	{
		set_bitmap_dialog_edit_item_text(dialog, iPREGAME_CHAT_TEXT_ENTRY, "");
		store_text_field_string("");
		bitmap_set_item_enabled(dialog, iPREGAME_SEND_BUTTON, false);
	}
}

void press_player_list(dialog_data *dialog)
{
	bool is_team = false;
	const new_player_data *selected = selected_player(dialog, &is_team);
	const new_player_data *local = local_player();
	// Nobody can boot themselves, so both buttons need a selection other than the local player.
	// Booting from a team also needs that player to be in the team the local player leads.
	const bool other = selected && local && selected->unique_identifier != local->unique_identifier;
	bitmap_set_item_enabled(dialog, iPREGAME_BOOT_PLAYER, other && !is_team);
	bitmap_set_item_enabled(dialog, iPREGAME_BOOT_PLAYER_FROM_TEAM, other && selected->team_captain_identifier == local->unique_identifier);
}

void press_join_team(dialog_data *dialog)
{
	const new_player_data *local = local_player();
	if (!local) return;
	bool is_team = false;
	const new_player_data *selected = selected_player(dialog, &is_team);
	// One button does both jobs. Without a team it asks to join the selected player, or the
	// captain when a team row is selected; with a team it sends -1, which asks to leave, whatever
	// is selected.
	if (local->team_captain_identifier == NO_TEAM_CAPTAIN)
	{
		if (selected) send_configuration_packet(true, iPREGAME_JOIN_TEAM, int32_t(selected->unique_identifier));
	}
	else send_configuration_packet(true, iPREGAME_JOIN_TEAM, -1);
	// With nothing selected the boot buttons have no target, so they are disabled too. They are
	// left alone while in_endgame_dialog is set.
	bitmap_clear_selections(dialog, iPREGAME_PLAYER_LIST);
	if (!network_flags.in_endgame_dialog)
	{
		bitmap_set_item_enabled(dialog, iPREGAME_BOOT_PLAYER, false);
		bitmap_set_item_enabled(dialog, iPREGAME_BOOT_PLAYER_FROM_TEAM, false);
	}
}

void press_boot(dialog_data *dialog)
{
	bool is_team = false;
	const new_player_data *selected = selected_player(dialog, &is_team);
	if (!selected || !local_is_host()) return;
	// Both ids are read before the deletion, since selected points into the list that the deletion
	// may change.
	const uint32_t booted = selected->unique_identifier, captain = selected->team_captain_identifier;
	// Losing a member takes back the ready mark of the rest of that team, except for player 0 and
	// anyone with persistent ready. If 2, 4 and 6 form a team and 4 is booted, 2 and 6 must press
	// Ready again. A player without a team affects nobody else.
	if (captain != NO_TEAM_CAPTAIN)
		for (int16_t index = 0; index < vael_net_globals.player_count; ++index)
		{
			new_player_data &mate = vael_net_globals.players[index];
			if (mate.team_captain_identifier == captain && mate.unique_identifier != booted && mate.unique_identifier != 0 && !mate.persistent_ready)
				mate.agreed_to_play = 0;
		}
	net_delete_player(vael_net_globals.game, int16_t(booted));
	bitmap_set_item_enabled(dialog, iPREGAME_BOOT_PLAYER, false);
}

void press_close_game(dialog_data *dialog)
{
	// The value is the new state, the opposite of the present one. The caption names the next
	// press, so a game just opened shows "Close Game".
	const bool open = !net_get_allow_connections_state();
	net_allow_connections(vael_net_globals.game, open);
	set_button_control_name(dialog, iPREGAME_CLOSE_NETGAME, inmn(open ? _close_game_index : _open_game_index, open ? "Close Game" : "Open Game"));
	if (metaserver_connected()) synchronize_netgame_description_with_metaserver();
}

void press_boot_from_team(dialog_data *dialog)
{
	bool is_team = false;
	const new_player_data *selected = selected_player(dialog, &is_team);
	const new_player_data *local = local_player();
	// Tested again although the button is enabled under the same rule, because the records may
	// have changed since the row was selected.
	if (!selected || !local || selected->team_captain_identifier != local->unique_identifier) return;
	new_player_data changed = *selected;
	// A team can't go on without its captain or with one member left. With captain 3 and member 5
	// the size is 2, so removing 5 disbands the team; with a third member only 5 goes. The copy
	// was taken beforehand, and it is sent without a team and unlocked in either case.
	if (selected->team_captain_identifier == selected->unique_identifier || team_size(selected->team_captain_identifier) == 2)
		disband_team(selected->team_captain_identifier);
	changed.team_captain_identifier = NO_TEAM_CAPTAIN;
	changed.team_is_locked = 0;
	send_player_record(changed);
	bitmap_set_item_enabled(dialog, iPREGAME_BOOT_PLAYER_FROM_TEAM, false);
}

void press_game_options(dialog_data *dialog, new_game_data *data)
{
	net_game_description *copy = vael_net_globals.originator_game_description;
	if (local_id() != 0 || !copy)
	{
		log_message(VAEL_HERE, "assert: %s", copy ? "local_machine_is_originator(vael_net_globals.game)" : "vael_net_globals.originator_game_description");
		return;
	}
	// Read before the dialog opens, because the edit is made in this same copy and the old value
	// would be lost. A cancelled edit returns before anything is announced.
	const uint32_t observer_before = copy->parameters.option_flags & _game_option_server_is_observer_flag;
	if (network_flags.autohost_on)
	{
		if (!autohost_game_options(dialog, copy)) return;
	}
	else if (!network_dialog_parameters(data, copy)) return;
	set_dialog_dirty(dialog);
	vael_net_globals.current_game_description = *copy;
	const uint32_t observer_now = copy->parameters.option_flags & _game_option_server_is_observer_flag;
	if (observer_now != observer_before)
	{
		if (send_host_observer_flag(observer_now != 0))
		{
			const new_player_data *host = listed_player(uint32_t(local_id()));
			// When the observer option changes, the host's team is disbanded if the host leads it
			// or if it has just two members. A larger team led by someone else is kept.
			if (host->team_captain_identifier != NO_TEAM_CAPTAIN && (host->team_captain_identifier == host->unique_identifier || team_size(host->team_captain_identifier) == 2))
				disband_team(host->team_captain_identifier);
		}
		else log_message(VAEL_HERE, "assert: %s", "n<vael_net_globals.player_count");
	}
	synchronize_game_description();
	for (int16_t index = 0; index < vael_net_globals.player_count; ++index)
	{
		new_player_data changed = vael_net_globals.players[index];
		// The settings players agreed to have changed, so everyone must agree again, apart from
		// those with persistent ready. Each record is sent, changed or not.
		if (!changed.persistent_ready) changed.agreed_to_play = 0;
		send_player_record(changed);
	}
	// With teams switched off, a leave request is handled for every player, with the same -1 the
	// team button sends.
	if (!(copy->parameters.option_flags & _game_option_allow_multiplayer_teams_flag))
		for (int16_t index = 0; index < vael_net_globals.player_count; ++index)
			handle_join_team_request(int16_t(vael_net_globals.players[index].unique_identifier), -1);
	net_set_maximum_players(vael_net_globals.game, copy->parameters.maximum_players);
	net_set_game_password(vael_net_globals.game, copy->password);
}

// Closing after Leave and after item 100.
void close_pregame(dialog_data *dialog, new_game_data *data, net_game_description *game)
{
	// The flag goes down and the pointer is cleared before the dialog is disposed of, so a hook
	// that runs during closing finds no dialog instead of one being torn down.
	vael_net_globals.in_configure_game_dialog = false;
	net_allow_connections(vael_net_globals.game, false);
	vael_net_globals.configure_dialog = nullptr;
	// Only the originator has a copy. Its settings go back to the caller and into the preferences
	// whether the game began or the player left, so the next lobby can start from them.
	if (net_game_description *copy = vael_net_globals.originator_game_description)
	{
		*game = *copy;
		save_netgame_preferences(copy, nullptr, data, nullptr);
		free(copy);
		vael_net_globals.originator_game_description = nullptr;
	}
	dispose_dialog(dialog);
	tag_file_plugin_close_temporary();
}

} // namespace

// Opens the lobby, runs it until the player leaves, the game begins or the session ends, and
// closes it again. Only a successful begin_game gives true. A continuation keeps the random seed,
// chat and remembered selection; a new game resets them.
bool configure_netgame(new_game_data *data, net_game_description *game, bool continuation)
{
	net_game_data *session = vael_net_globals.game;
	if (!session) return false;
	net_allow_connections(session, true);
	if (continuation)
	{
		++game->parameters.initial_team_random_seed;
		game->parameters.option_flags |= _game_option_continuation_flag;
	}
	else
	{
		// Keeps the low 16 bits of the clock: a tick count of 70000 gives 70000 - 65536 = 4464.
		// The team seed below is cut to the same range by its cast, while a continuation just adds
		// one to the team seed it already has.
		game->parameters.random_seed = network_tick_count() & 0xFFFFu;
		game->parameters.initial_team_random_seed = uint16_t(network_tick_count());
		previous_player_selection = -1;
		game->parameters.option_flags &= ~uint32_t(_game_option_continuation_flag);
		empty_chat_text_log();
	}
	dialog_data *dialog = new_dialog(CONFIGURE_NETGAME_TAG, nullptr, nullptr, 0, _dialog_is_centered_flag);
	if (!dialog) return false;
	vael_net_globals.dialog_tag = CONFIGURE_NETGAME_TAG;
	vael_net_globals.in_configure_game_dialog = true;
	// -1 means no item is waiting. Without this, an item left over from an earlier lobby would be
	// handled in the first pass.
	vael_net_globals.item_hit_via_network = -1;
	vael_net_globals.current_game_description = *game;
	if (local_id() == 0)
	{
		net_game_description *copy = static_cast<net_game_description *>(pregame_allocate(sizeof(net_game_description)));
		if (copy) *copy = *game;
		else
		{
			// The report ends the program with its error's code, never 0.
			error_message(_error_out_of_memory, VAEL_HERE, "%s", inmn(_out_of_memory_network_structures, "Not enough memory for the network game."));
			exit(_error_out_of_memory);
		}
		vael_net_globals.originator_game_description = copy;
	}
	// Kept so that leaving, losing the session or failing to begin can put back the state the
	// caller had; a game that begins sets its own.
	const int16_t remembered_state = vael_net_globals.state;
	vael_net_globals.state = _net_configuring_game;
	vael_net_globals.configure_dialog = dialog;
	set_up_pregame_items(dialog);
	if (local_is_host())
	{
		ProtocolStartAdvertising(net_get_listener_endpoint(session));
		synchronize_game_description();
	}
	game_start_time = network_tick_count();
	autohost_pregame_opened();
	// Drops a playlist game still marked as due from an earlier lobby; otherwise a user's first
	// press of Game Options would take it instead of opening the editor.
	pregame_autohost = {};
	if (network_flags.autohost_on)
	{
		char line[128];
		snprintf(line, sizeof(line), "Autohost: Game will start when at least 50%% of the players are ready. (Min: %d)", room_is_ranked() ? 4 : 2);
		local_chat_line(line);
	}

	bool first_pass = true, begun = false, done = false;
	while (!done)
	{
		// An autohost's own item is handled without waiting for input.
		int16_t hit = autohost_item_for_pass();
		if (hit == NONE) hit = modal_dialog(dialog);
		// Run after every wait, whatever was pressed, since the session moves on only through this
		// call. It can leave an item in item_hit_via_network or end the session, so both are
		// looked at right after it.
		if (vael_net_globals.game && vael_net_globals.state != _vael_net_down) network_vael_net_process();
		// An item from the network replaces the one pressed locally in this pass, and the local
		// press is dropped. Clearing it makes sure it is handled once.
		if (vael_net_globals.item_hit_via_network != -1)
		{
			hit = vael_net_globals.item_hit_via_network;
			vael_net_globals.item_hit_via_network = -1;
		}
		if (!vael_net_globals.game)
		{
			// The session went away under the dialog (the host left).
			vael_net_globals.state = remembered_state;
			break;
		}
		set_team_button(dialog);
		// Looked up anew in each pass, because the network work just done may have changed or
		// removed the record. A null local player gets the plain captions and a disabled lock
		// button.
		const new_player_data *local = local_player();
		const bool captain = local && local->team_captain_identifier != NO_TEAM_CAPTAIN && local->team_captain_identifier == local->unique_identifier;
		bitmap_set_item_enabled(dialog, iPREGAME_LOCK_TEAM, captain);
		set_button_control_name(dialog, iPREGAME_LOCK_TEAM,
			inmn(local && local->team_is_locked ? _unlock_team_index : _lock_team_index, local && local->team_is_locked ? "Unlock Team" : "Lock Team"));
		net_game_description *copy = vael_net_globals.originator_game_description;
		// Only a lobby opened as a continuation may carry this flag. If the copy has it anyway, it
		// is removed and the corrected description is sent at once.
		if (copy && !continuation && (copy->parameters.option_flags & _game_option_continuation_flag))
		{
			copy->parameters.option_flags &= ~uint32_t(_game_option_continuation_flag);
			synchronize_game_description();
		}
		set_button_control_name(dialog, iPREGAME_READY_TO_PLAY,
			local && local->agreed_to_play ? inmn(_unready_string, "Not Ready") : inmn(_ready_string, "Ready"));
		// Brings the host's record in line with the observer option the description came with.
		// Once is enough: later changes to the option go through press_game_options.
		if (first_pass && local_is_host() && copy)
		{
			send_host_observer_flag((copy->parameters.option_flags & _game_option_server_is_observer_flag) != 0);
		}
		first_pass = false;
		switch (hit)
		{
		case NONE:
		case iPREGAME_TITLE_GRAPHIC:
		case iPREGAME_GAME_GRAPHIC:
		case iPREGAME_MAP:
		case iPREGAME_CHAT_LIST: break;
		case iPREGAME_GAME_OPTIONS: press_game_options(dialog, data); break;
		case iPREGAME_LEAVE_GAME:
			// Leaving also ends autohosting, so the next lobby doesn't start pressing its own
			// items.
			network_flags.autohost_on = false;
			vael_net_globals.state = remembered_state;
			done = true;
			break;
		case iPREGAME_START_GAME: press_start(dialog, data); break;
		case iPREGAME_PLAYER_LIST: press_player_list(dialog); break;
		case iPREGAME_CHAT_TEXT_ENTRY:
		{
			char text[MAXIMUM_CHAT_LENGTH + 1];
			get_bitmap_dialog_edit_item_text(dialog, iPREGAME_CHAT_TEXT_ENTRY, text, sizeof(text));
			// Stored with every edit, so unsent text survives the closing of the dialog. Send is
			// enabled only while there is something to send.
			store_text_field_string(text);
			bitmap_set_item_enabled(dialog, iPREGAME_SEND_BUTTON, text[0] != 0);
			break;
		}
		case iPREGAME_SEND_BUTTON: press_send(dialog); break;
		case iPREGAME_JOIN_TEAM: press_join_team(dialog); break;
		case iPREGAME_BOOT_PLAYER: press_boot(dialog); break;
		case iPREGAME_CLOSE_NETGAME: press_close_game(dialog); break;
		case iPREGAME_BOOT_PLAYER_FROM_TEAM: press_boot_from_team(dialog); break;
		case iPREGAME_LOCK_TEAM:
			if (local)
			{
				new_player_data changed = *local;
				changed.team_is_locked = changed.team_is_locked ? 0 : 1;
				send_player_record(changed);
			}
			break;
		case iPREGAME_READY_TO_PLAY: press_ready(dialog); break;
		case iPREGAME_BEGIN_GAME:
			// The lobby closes whether or not the game begins here; a machine that can't take part
			// gets its earlier state back and returns false.
			begun = begin_game(data, game);
			if (!begun) vael_net_globals.state = remembered_state;
			done = true;
			break;
		case iPREGAME_TAB:
			set_game_graphic_show_plugin_list(dialog, iPREGAME_GAME_GRAPHIC, get_selected_tab(dialog, iPREGAME_TAB) == 1);
			set_dialog_item_dirty(dialog, iPREGAME_GAME_GRAPHIC);
			break;
		default: log_message(VAEL_HERE, "%s", "halt"); break;
		}
	}
	close_pregame(dialog, data, game);
	return begun;
}

// Null brings the heap back, so the pointer can be called without a test.
void set_pregame_allocator(void *(*allocate)(size_t size))
{
	pregame_allocate = allocate ? allocate : heap_allocate;
}

// A null table or a null entry brings back the logging default, which keeps the entry callable at
// all times.
void register_pregame_lobby_procs(const pregame_lobby_procs *procs)
{
	lobby_procs.start_metaserver_netgame_for_scoring =
		procs && procs->start_metaserver_netgame_for_scoring ? procs->start_metaserver_netgame_for_scoring : log_scoring;
}

const pregame_lobby_procs *get_pregame_lobby_procs(void) { return &lobby_procs; }

void register_pregame_dialog_hooks(void)
{
	// Starts zeroed, so hooks not assigned below are handed over as null instead of holding stray
	// values.
	network_session_hooks hooks = {};
	hooks.update_player_list = hook_update_player_list;
	hooks.remove_player_row = hook_remove_player_row;
	hooks.mark_game_picture_dirty = hook_mark_game_picture_dirty;
	hooks.set_item_enabled = hook_set_item_enabled;
	hooks.add_chat_line = hook_add_chat_line;
	hooks.clear_player_selection = hook_clear_player_selection;
	hooks.game_description_changed = pregame_game_description_changed;
	register_network_session_hooks(&hooks);
}
