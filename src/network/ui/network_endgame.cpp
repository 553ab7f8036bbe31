// network_endgame: the netunsync, the endgame dialog 'endi' and the way on
// (the next pregame, the lobby or out of network play).
#include "network_endgame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "autohost.h"
#include "autohost_dialog.h"
#include "chat_back_log.h"
#include "collections.h"
#include "dialogs.h"
#include "errors.h"
#include "game_packets.h"
#include "game_preferences.h"
#include "mesh.h"
#include "network_clock.h"
#include "network_dialog_slots.h"
#include "network_dialogs.h"
#include "network_session.h"
#include "players.h"
#include "pregame_dialog.h"
#include "pregame_chat.h"
#include "pregame_players.h"
#include "recording.h"
#include "recording_hooks.h"
#include "services_dialogs.h"
#include "services_metaserver.h"
#include "services_network.h"
#include "shell_hooks.h"
#include "shell_input.h"
#include "statistics.h"
#include "uber.h"

namespace
{

void no_lobby_endgame(int32_t, const new_game_data *, bool) {}
bool no_lobby_dialog(new_game_data *, net_game_description *, new_player_data *, uint32_t, bool) { return false; }
void no_lobby_idle(void) {}
bool real_escape_key(void) { return shell_key_down(_key_escape); }
void *heap_allocate(size_t size) { return malloc(size); }

// The initialiser is positional, so its order has to follow the member order of
// network_endgame_procs. A new slot needs its default added here at the same position.
const network_endgame_procs default_procs = {configure_netgame, no_lobby_endgame, no_lobby_dialog, no_lobby_idle, real_escape_key,
	heap_allocate};

struct network_endgame_globals_data
{
	// Starts as the full default table, and registration never writes a null into it. That is why
	// the callers below use the slots without testing them.
	network_endgame_procs procs = default_procs;
};
network_endgame_globals_data network_endgame_globals;

constexpr int16_t FIRST_CARNAGE_BUTTON = iENDGAME_CARNAGE_BUTTON_1, LAST_CARNAGE_BUTTON = iENDGAME_CARNAGE_BUTTON_7;
constexpr carnage_view_items endgame_carnage_items = {iENDGAME_STATS, iENDGAME_GRAPHS, iENDGAME_HEADER};

bool no_map(tag map)
{
	// Both NONE and 0 count as "no map named", so either value in a mesh header leaves the current
	// map in place for the next game.
	return map == tag(NONE) || map == 0;
}

// Buttons 14 and 15 show statistics views 0 and 1, 16 to 20 graph types 0 to 4.
bool button_is_graph(int16_t button) { return button >= iENDGAME_CARNAGE_BUTTON_3; }
int16_t button_type(int16_t button)
{
	// The result is only meaningful together with button_is_graph: buttons 14 and 16 both give 0,
	// the first as a statistics view and the second as a graph type.
	return int16_t(button_is_graph(button) ? button - iENDGAME_CARNAGE_BUTTON_3 : button - iENDGAME_CARNAGE_BUTTON_1);
}
bool button_view_is_valid(int16_t button)
{
	return button_is_graph(button) ? graph_type_is_valid(button_type(button)) : stats_type_is_valid(button_type(button));
}

void latch_carnage_button(dialog_data *dialog, int16_t pressed)
{
	// The seven buttons act as one radio group. Each is written on every call, so the previously
	// latched button is released without having to be remembered.
	for (int16_t button = FIRST_CARNAGE_BUTTON; button <= LAST_CARNAGE_BUTTON; ++button)
		set_button_control_state(dialog, button, button == pressed ? 1 : 0);
}

bool i_am_originator(void)
{
	return network_local_player_is_network_originator();
}

// Everybody back out of the running game; the players can go on either way.
void vael_netunsync(void)
{
	// A wrong state is only logged. The sync below is still attempted, because the other machines
	// may be waiting in it.
	if (vael_net_globals.state != _net_game_in_progress)
	{
		char what[64];
		snprintf(what, sizeof(what), "in vael_netunsync: what is state %d?", int(vael_net_globals.state));
		log_message(VAEL_HERE, "vassert: %s - %s", what, "vael_net_globals.state==_net_game_in_progress");
	}
	// Only the originator sends this command, and it does so before entering the sync that waits
	// for everyone.
	if (i_am_originator()) send_server_command(_stop_sending_null_commands);
	// The state becomes idle only when the sync succeeds. After a failure it keeps its old value,
	// which network_handle_network_endgame then remembers and restores around the dialog.
	if (sync_data_between_players(_waiting_for_everyone_index)) vael_net_globals.state = _net_idle;
	else log_message(VAEL_HERE, "netunsync failed; the players may still go on");
}

// A player whose captain is gone, or whose team has fewer than two members,
// is on no team in the list shown. Nothing is sent.
void verify_teams_in_player_list(void)
{
	new_player_data *players = vael_net_globals.players;
	const int16_t count = vael_net_globals.player_count;
	// Verdicts are collected here first and applied in a second pass, so each team is judged on
	// the unmodified list. The array is indexed by player, so player_count must not exceed
	// MAXIMUM_NUMBER_OF_NETWORK_PLAYERS.
	bool dissolve[MAXIMUM_NUMBER_OF_NETWORK_PLAYERS] = {};
	for (int16_t index = 0; index < count; ++index)
	{
		const uint32_t captain = players[index].team_captain_identifier;
		if (captain == NO_TEAM_CAPTAIN) continue;
		bool captain_listed = false;
		int members = 0;
		// The captain counts once, through its own identifier; every other member through its captain's.
		for (int16_t other = 0; other < count; ++other)
		{
			if (players[other].unique_identifier == captain)
			{
				captain_listed = true;
				++members;
			}
			else if (players[other].team_captain_identifier == captain) ++members;
		}
		// With captain 5 listed and one player following 5, both see two members and the team
		// stays. A captain alone counts one member and is dissolved. Three followers of a captain
		// who is no longer listed are dissolved too, although they are three.
		dissolve[index] = !captain_listed || members < 2;
	}
	for (int16_t index = 0; index < count; ++index)
		if (dissolve[index]) players[index].team_captain_identifier = NO_TEAM_CAPTAIN;
}

// False means that no copy of the last replay was made. Both callers ignore the result and disable
// the save button either way, so a film gets one save attempt per endgame.
bool save_endgame_film(void)
{
	char name[256];
	endgame_film_name(name, sizeof(name));
	return duplicate_last_replay_as(name) != NONE;
}

[[noreturn]] void out_of_memory(void)
{
	error_message(_error_out_of_memory, VAEL_HERE, "%s", network_get_networking_string(_out_of_memory_network_structures));
	// The program ends with the error's code, never with success.
	exit(_error_out_of_memory != 0 ? _error_out_of_memory : 1);
}

// Builds the dialog completely, in its opening state, but does not run it. Returns null when the
// dialog cannot be created, and the caller owns the result and must dispose of it.
dialog_data *open_endgame_dialog(bool can_continue)
{
	dialog_data *dialog = new_dialog(ENDGAME_TAG, nullptr, nullptr, 0, _dialog_is_centered_flag);
	if (!dialog) return nullptr;
	// The background is optional: without the collection the dialog opens with its own look.
	const int16_t background = try_and_get_collection_index(ENDGAME_BACKGROUND_TAG);
	if (background != NONE) set_dialog_background(dialog, background, 0);

	set_edit_text_flag(dialog, iENDGAME_CHAT_TEXT_ENTRY, _no_shaded_background_flag, true);
	set_edit_text_flag(dialog, iENDGAME_CHAT_TEXT_ENTRY, _draw_focus_box_flag, false);
	// One less than the buffer size, because the text is later read into buffers of
	// CHAT_BACK_LOG_TEXT_SIZE bytes that also hold the terminator.
	set_bitmap_dialog_edit_item_maximum_length(dialog, iENDGAME_CHAT_TEXT_ENTRY, CHAT_BACK_LOG_TEXT_SIZE - 1);
	set_bitmap_dialog_edit_item_text(dialog, iENDGAME_CHAT_TEXT_ENTRY, "");
	set_dialog_focus(dialog, iENDGAME_CHAT_TEXT_ENTRY);
	if (control_data *send = find_control(dialog, iENDGAME_SEND_BUTTON)) send->flags |= _control_has_no_delay_flag;
	set_default_dialog_item(dialog, iENDGAME_SEND_BUTTON);
	set_dialog_cancel_item(dialog, iENDGAME_LEAVE_GAME);
	set_dialog_item_keyboard_equivalent(dialog, iENDGAME_SAVE_REPLAY, 's', _command_down_bit);
	set_dialog_item_keyboard_equivalent(dialog, iENDGAME_START_GAME, 'n', _command_down_bit);
	// Chat lines have to stay in the order they were added, so sorting is turned off.
	set_string_list_sorted(dialog, iENDGAME_CHAT_LIST, false);

	if (can_continue)
	{
		// Start belongs to the originator alone; the other machines wait for its begin item. Send
		// starts disabled because the entry is empty, and run_endgame_dialog enables it once there
		// is text.
		bitmap_set_item_enabled(dialog, iENDGAME_START_GAME, i_am_originator());
		bitmap_set_item_enabled(dialog, iENDGAME_SEND_BUTTON, false);
		bitmap_set_item_enabled(dialog, iENDGAME_CHAT_TEXT_ENTRY, true);
	}
	else
	{
		// With no session left there is nobody to chat with or to start a game for, so these
		// controls stay off and two lines explain why. The disabled Start button also keeps
		// autohost_restarts_now from firing.
		bitmap_set_item_enabled(dialog, iENDGAME_START_GAME, false);
		bitmap_set_item_enabled(dialog, iENDGAME_SEND_BUTTON, false);
		bitmap_set_item_enabled(dialog, iENDGAME_CHAT_TEXT_ENTRY, false);
		for (int16_t index : {_prematurely_left_game_msg_0, _prematurely_left_game_msg_1})
			add_chat_text_full(dialog, iENDGAME_CHAT_LIST, _chat_line_information, nullptr, nullptr, network_get_networking_string(index), false);
	}
	bitmap_set_item_visible(dialog, iENDGAME_TITLE_GRAPHIC, false);
	set_game_control_description(dialog, iENDGAME_GAME_GRAPHIC, &vael_net_globals.current_game_description, NONE, _mesh_cache_use);
	fill_network_player_list(dialog);
	player_list_show_ready_icons(dialog, iENDGAME_PLAYER_LIST, false);

	const int16_t elements = try_and_get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG);
	for (int16_t button = FIRST_CARNAGE_BUTTON; button <= LAST_CARNAGE_BUTTON; ++button)
	{
		set_button_control_flags(dialog, button, _button_control_locks_flag);
		if (elements != NONE) set_button_control_shape(dialog, button, elements, CARNAGE_VIEW_BUTTON_SEQUENCE);
		// The buttons keep their places even when their view is not valid for this game; such a
		// button is shown but cannot be pressed.
		bitmap_set_item_enabled(dialog, button, button_view_is_valid(button));
	}
	// Showing a view does not move the latch, so the two calls go together here and again when a
	// carnage button is pressed.
	show_carnage_view(dialog, &endgame_carnage_items, _stats_player_or_team_rankings, false);
	latch_carnage_button(dialog, FIRST_CARNAGE_BUTTON);

	// Goes into the back log before the list is filled from it, so that this line is among those
	// shown.
	add_chat_to_back_log(_chat_line_information, nullptr, nullptr, "Game Over");
	fill_network_chat_list_from_back_log(dialog);
	return dialog;
}

void send_chat_from_entry(dialog_data *dialog)
{
	char text[CHAT_BACK_LOG_TEXT_SIZE];
	get_bitmap_dialog_edit_item_text(dialog, iENDGAME_CHAT_TEXT_ENTRY, text, sizeof(text));
	const chat_selection selection = network_chat_selection(dialog);
	// When the line was not accepted the text stays in the entry, so the player does not have to
	// type it again.
	if (!handle_send_chat_line(text, &selection)) return;
	set_bitmap_dialog_edit_item_text(dialog, iENDGAME_CHAT_TEXT_ENTRY, "");
	// The entry has just been emptied, so Send goes back to the disabled state that belongs to
	// empty text.
	bitmap_set_item_enabled(dialog, iENDGAME_SEND_BUTTON, false);
}

// The host plays on: the unready lose their agreement, then everybody is
// told to begin (item 100, replayed by the originator to all).
void press_start(void)
{
	// This also stops the automatic restart: autohost_restarts_now requires change_settings to be
	// false, so the autohost presses Start once instead of on every pass.
	if (network_flags.autohost_on) autohost.change_settings = true;
	if (!i_am_originator()) return;
	for (int16_t index = 0; index < vael_net_globals.player_count; ++index)
	{
		// Works on a copy, so this loop leaves the player table itself untouched; the changed
		// record is what gets sent.
		new_player_data player = vael_net_globals.players[index];
		if (!player.persistent_ready) player.agreed_to_play = 0;
		send_player_record(player);
	}
	// Sent after the player records, so the cleared agreements go out ahead of the order to begin.
	// The local dialog does not close here: it closes when item 100 comes back through
	// item_hit_via_network.
	send_configuration_packet(true, iENDGAME_BEGIN_GAME, 0);
}

bool autohost_restarts_now(dialog_data *dialog)
{
	// Every condition must hold in the same pass. Holding Escape postpones the restart only while
	// the key is down. If the time has already run out, the first pass after its release starts
	// the game.
	return network_flags.autohost_on && !network_endgame_globals.procs.escape_key_held() &&
		bitmap_get_item_enabled(dialog, iENDGAME_START_GAME) && network_ticks_since(autohost.game_end_time) >= TIME_GAME_MUST_STAY_AT_ENDGAME &&
		!autohost.change_settings;
}

// The dialog's passes until Leave or Begin game; true for Begin game.
bool run_endgame_dialog(dialog_data *dialog, bool can_continue)
{
	// One pass takes a local item, services the session and the lobby, lets an item from the
	// network replace the local one, and then acts on the result.
	for (;;)
	{
		// When the autohost is due, modal_dialog is skipped for this pass and Start is treated as
		// if it had been pressed.
		int16_t item = autohost_restarts_now(dialog) ? int16_t(iENDGAME_START_GAME) : modal_dialog(dialog);
		// Must run on each pass, because incoming packets are handled here; it is skipped once the
		// game is gone or the network is down.
		if (vael_net_globals.game && vael_net_globals.state != _vael_net_down) network_vael_net_process();
		network_endgame_globals.procs.idle_metaserver_while_in_game();
		// The network item wins over a local one from the same pass: if Save replay is clicked as
		// item 100 arrives, the dialog ends and the click is dropped. Clearing the field makes
		// each item act once.
		if (vael_net_globals.item_hit_via_network != NONE)
		{
			item = vael_net_globals.item_hit_via_network;
			vael_net_globals.item_hit_via_network = NONE;
		}
		switch (item)
		{
		case iENDGAME_SAVE_REPLAY:
			save_endgame_film();
			bitmap_set_item_enabled(dialog, iENDGAME_SAVE_REPLAY, false);
			break;
		case iENDGAME_LEAVE_GAME: return false;
		case iENDGAME_BEGIN_GAME: return true;
		case iENDGAME_START_GAME: press_start(); break;
		// Reported as the entry changes, so Send follows the text: enabled for at least one
		// character, disabled again when the entry is emptied.
		case iENDGAME_CHAT_TEXT_ENTRY:
		{
			char text[CHAT_BACK_LOG_TEXT_SIZE];
			get_bitmap_dialog_edit_item_text(dialog, iENDGAME_CHAT_TEXT_ENTRY, text, sizeof(text));
			bitmap_set_item_enabled(dialog, iENDGAME_SEND_BUTTON, text[0] != 0 && can_continue);
			break;
		}
		case iENDGAME_SEND_BUTTON: send_chat_from_entry(dialog); break;
		case NONE:
		case iENDGAME_TITLE_GRAPHIC:
		case iENDGAME_GAME_GRAPHIC:
		case iENDGAME_PLAYER_LIST:
		case iENDGAME_CHAT_LIST:
		case iENDGAME_HEADER:
		case iENDGAME_STATS:
		case iENDGAME_GRAPHS: break;
		default:
			// The seven carnage buttons are handled as a range. Button 18, for example, shows
			// graph type 2 and is then latched.
			if (item >= FIRST_CARNAGE_BUTTON && item <= LAST_CARNAGE_BUTTON)
			{
				show_carnage_view(dialog, &endgame_carnage_items, button_type(item), button_is_graph(item));
				latch_carnage_button(dialog, item);
				break;
			}
			// An item without a case is logged and the dialog keeps running. Item 7, the
			// placeholder map, would end up here.
			char what[64];
			snprintf(what, sizeof(what), "What dialog item is %d", int(item));
			log_message(VAEL_HERE, "halt: %s", what);
			break;
		}
	}
}

// Back to the lobby dialog, or out of network play.
bool leave_network_play(new_game_data *data)
{
	// The game session goes first, while the lobby connection is left for the check that follows.
	// Without a lobby connection the player is out of network play.
	setdown_network_game_from_old_netgame_session(false, false);
	if (!metaserver_connected()) return false;
	net_game_description description;
	new_player_data player;
	if (!load_netgame_preferences(&description, &player, data, nullptr)) return false;
	if (network_endgame_globals.procs.handle_metaserver_dialog_for_session(data, &description, &player, vael_net_globals.protocol, false))
	{
		// Only the server's description is worth keeping for the next game it hosts; a player who
		// joined saves a null description and just the player settings.
		const bool host = vael_net_globals.game && net_i_am_the_server(vael_net_globals.game);
		save_netgame_preferences(host ? &description : nullptr, &player, data, nullptr);
		// This state together with a true result sends the caller into the next game, the same way
		// as a continued pregame does.
		vael_net_globals.state = _net_reenter_game;
		return true;
	}
	// The lobby ended without a game, so the session is now set down fully, and only after that is
	// the protocol shut down.
	setdown_network_game_from_old_netgame_session(true, false);
	ProtocolShutdown(kTCPIPModuleType);
	return false;
}

} // namespace

// Registration adds up: a null slot leaves whatever is installed now, which may come from an
// earlier call and need not be the default. Only a null table brings all the defaults back.
void register_network_endgame_procs(const network_endgame_procs *procs)
{
	network_endgame_procs &slots = network_endgame_globals.procs;
	if (!procs)
	{
		slots = default_procs;
		return;
	}
	if (procs->configure_netgame) slots.configure_netgame = procs->configure_netgame;
	if (procs->metaserver_handle_network_endgame) slots.metaserver_handle_network_endgame = procs->metaserver_handle_network_endgame;
	if (procs->handle_metaserver_dialog_for_session) slots.handle_metaserver_dialog_for_session = procs->handle_metaserver_dialog_for_session;
	if (procs->idle_metaserver_while_in_game) slots.idle_metaserver_while_in_game = procs->idle_metaserver_while_in_game;
	if (procs->escape_key_held) slots.escape_key_held = procs->escape_key_held;
	if (procs->allocate) slots.allocate = procs->allocate;
}

// Points at the live table, so later registrations show through a pointer already held.
const network_endgame_procs *get_network_endgame_procs(void) { return &network_endgame_globals.procs; }

void endgame_film_name(char *name, size_t size)
{
	const char *format = network_get_networking_string(_netgame_with_formatting_index);
	const char *time = get_recording_time_string();
	// For a format "Net %s game" this points 4 characters in. The name is then built from those 4
	// characters, the time, and the text after the two characters of "%s". Without a "%s" the name
	// is the time alone, and a null time counts as empty.
	const char *place = format ? strstr(format, "%s") : nullptr;
	// The text is data: its one "%s" is replaced, never used as a format.
	if (place) snprintf(name, size < 256 ? size : 256, "%.*s%s%s", int(place - format), format, time ? time : "", place + 2);
	else snprintf(name, size < 256 ? size : 256, "%s", time ? time : "");
}

// True means that a next game is set up and the state is _net_reenter_game; false means that
// network play is over for this machine.
bool network_handle_network_endgame(new_game_data *data, int16_t endgame_state, bool error_occurred)
{
	// After an error there is no sync and no dialog, since the other machines can no longer be
	// counted on to take part.
	if (error_occurred)
	{
		vael_net_globals.state = _net_idle;
		setdown_network_game_from_old_netgame_session(true, false);
		return false;
	}
	bool can_continue = true;
	tag next_map = tag(NONE);
	switch (endgame_state)
	{
	// The game stopped without a result, so the session is set down at once instead of
	// synchronised. The dialog still opens for the statistics, but without Start or chat.
	case _endgame_unresolved:
		vael_net_globals.state = _net_idle;
		setdown_network_game_from_old_netgame_session(false, false);
		can_continue = false;
		break;
	case _endgame_successful_victory:
	case _endgame_failed_victory:
	{
		mesh_header header;
		// A victory takes entry 0 and a defeat entry 1. If the header cannot be read, next_map
		// stays NONE and the same map is played again.
		if (read_mesh_header(data->parameters.scenario_tag, &header))
			next_map = header.next_mesh_tags[endgame_state == _endgame_successful_victory ? 0 : 1];
		vael_netunsync();
		break;
	}
	case _endgame_resolved: vael_netunsync(); break;
	// An unknown state is logged and then handled like a resolved game, so that this machine still
	// joins the sync the others are waiting in.
	default:
	{
		char what[64];
		snprintf(what, sizeof(what), "what is endgame state %d?", int(endgame_state));
		log_message(VAEL_HERE, "halt: %s", what);
		vael_netunsync();
		break;
	}
	}

	// Players and statistics must be back before the dialog reads them, and the team check has to
	// work on the restored list.
	ressurect_players_from_old_map();
	ressurect_player_statistics_from_old_map();
	verify_teams_in_player_list();
	network_endgame_globals.procs.metaserver_handle_network_endgame(vael_net_globals.metaserver_game_id, data, can_continue);

	dialog_data *dialog = open_endgame_dialog(can_continue);
	if (!dialog)
	{
		setdown_network_game_from_old_netgame_session(false, false);
		return false;
	}
	vael_net_globals.dialog_tag = ENDGAME_TAG;
	network_flags.in_endgame_dialog = true;
	// Decided once and kept, so the copy is released under the same condition it was made under,
	// even if the originator changes while the dialog is open.
	const bool originator_copy = can_continue && i_am_originator();
	if (originator_copy)
	{
		void *copy = network_endgame_globals.procs.allocate(sizeof(net_game_description));
		if (!copy) out_of_memory();
		vael_net_globals.originator_game_description = static_cast<net_game_description *>(copy);
		*vael_net_globals.originator_game_description = vael_net_globals.current_game_description;
	}
	// The dialog runs under _net_configuring_game. The state from before, idle after a successful
	// sync, is put back when the dialog has closed.
	const int16_t remembered_state = vael_net_globals.state;
	vael_net_globals.state = _net_configuring_game;
	vael_net_globals.configure_dialog = dialog;
	// A leftover item from earlier would otherwise be acted on in the first pass and could close
	// the dialog at once.
	vael_net_globals.item_hit_via_network = NONE;
	autohost.game_end_time = network_tick_count();
	if (network_flags.autohost_on) autohost_say("Game will restart in 30 seconds.");
	// The film is already saved here, so the button is disabled and renamed to keep the player
	// from saving it a second time.
	if (shell_game_preferences_flags() & _game_pref_autosave_films_flag)
	{
		save_endgame_film();
		bitmap_set_item_enabled(dialog, iENDGAME_SAVE_REPLAY, false);
		set_button_control_name(dialog, iENDGAME_SAVE_REPLAY, "(Autosaved)");
	}

	// The session shows players, chat and items in this dialog while it is open.
	const network_session_hooks pregame_slots = *get_network_session_hooks();
	register_network_dialog_slots();
	const bool begin = run_endgame_dialog(dialog, can_continue);
	// The earlier slots return before the dialog is disposed of, so the session stops using it
	// while it still exists.
	register_network_session_hooks(&pregame_slots);
	if (begin)
	{
		// The unfinished chat text and the selected row are read here, because the dialog is gone
		// a few lines later. A selection of -1 means that no row was selected.
		char text[CHAT_BACK_LOG_TEXT_SIZE];
		get_bitmap_dialog_edit_item_text(dialog, iENDGAME_CHAT_TEXT_ENTRY, text, sizeof(text));
		store_text_field_string(text);
		int16_t row = 0;
		previous_player_selection = bitmap_get_listbox_selected_rows(dialog, iENDGAME_PLAYER_LIST, &row) ? row : -1;
	}
	else network_flags.autohost_on = false;

	vael_net_globals.state = remembered_state;
	if (originator_copy)
	{
		if (!vael_net_globals.originator_game_description) log_message(VAEL_HERE, "assert: %s", "vael_net_globals.originator_game_description");
		// Released with free, so an allocate slot must return memory that came from malloc or a
		// compatible function.
		free(vael_net_globals.originator_game_description);
		vael_net_globals.originator_game_description = nullptr;
	}
	dispose_dialog(dialog);
	vael_net_globals.configure_dialog = nullptr;
	network_flags.in_endgame_dialog = false;

	if (begin)
	{
		if (!can_continue) log_message(VAEL_HERE, "assert: %s", "can_reenter_game");
		else
		{
			net_game_description &description = vael_net_globals.current_game_description;
			// The description changes only when the map named a different successor. Tag and
			// display name are changed together, so the next pregame does not show the old name.
			if (!no_map(next_map) && next_map != description.parameters.scenario_tag)
			{
				description.parameters.scenario_tag = next_map;
				char map_name[NETGAME_MAP_NAME_LENGTH] = "";
				get_mesh_display_name_in_plugin_list(next_map, map_name, 64, description.parameters.plugin_data, NEW_GAME_PLUGIN_DATA_SIZE);
				strlcpy(description.map_name, map_name, sizeof(description.map_name));
			}
			// The last argument marks this as a continuation of the running session. If the
			// pregame returns false, control falls through to leave_network_play.
			if (network_endgame_globals.procs.configure_netgame(data, &description, true))
			{
				vael_net_globals.state = _net_reenter_game;
				return true;
			}
		}
	}
	return leave_network_play(data);
}

namespace
{

// A game created with Shift held: the playlist chooses its first game (kept as the current autohosted game).
bool open_playlist_for_new_game(int16_t called_from)
{
	net_game_description description;
	return open_autohost_dialog(&description, called_from);
}

} // namespace

void register_network_ui_with_shell(void)
{
	// Only the endgame slot is filled; the others are null because the structure is
	// zero-initialised. The dialog hooks below work the same way.
	shell_network_hooks hooks = {};
	hooks.handle_network_endgame = network_handle_network_endgame;
	register_shell_network_hooks(&hooks);
	network_dialog_hooks dialogs = {};
	dialogs.open_autohost_dialog = open_playlist_for_new_game;
	register_network_dialog_hooks(&dialogs);
}
