// metaserver_dialog: the lobby dialog's rows and its chat line.
//
// The room module calls the hooks below as player, chat and game packets
// arrive; each keeps the dialog's lists and this module's record of the
// room's players (their appearance, for the chat lines) in step.
#include "metaserver_dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "collections.h"
#include "cseries.h"
#include "errors.h"
#include "metaserver_login.h"
#include "metaserver_preferences.h"
#include "metaserver_rooms.h"
#include "metaserver_session.h"
#include "net_game_description.h"
#include "network_clock.h"
#include "network_session.h"
#include "services_shell.h"
#include "text_format.h"

// Shows the room's players, games and chat in one dialog and turns its items into session calls.
// The hooks draw only while dlg_metaserver_client is set. handle_metaserver_dialog_for_session is
// the outer loop: it opens the dialog, lets run_metaserver_client_dialog alternate modal passes
// with session idling until an item leaves it, closes the dialog and passes a hosted or joined
// game to the set-up slot. A set-up that fails leads back to a newly opened dialog while the
// session is still connected. Gags and set-up slots outlast the dialog; the player records are
// cleared with it.
dialog_data *dlg_metaserver_client = nullptr;
char url_to_launch[256] = "";
// Filled just before the set-up slot receives its address: game_id is -1 for a game being hosted
// and the description's id for one being joined.
metaserver_scoring_data metaserver_game_scoring = {-1, -1, -1, 0};

namespace
{

struct room_player
{
	uint32_t id;
	player_appearance_data appearance;
};

struct metaserver_dialog_globals_data
{
	// Holds the current room's players only: emptied on a room change and when the dialog closes,
	// and refilled as player entries arrive.
	std::vector<room_player> players;
	// Ids gagged by toggle_metaserver_player_gag. Neither a room change nor closing the dialog
	// empties it, so a gagged player who returns is still gagged.
	std::vector<uint32_t> gagged;
	// Its slots stay null until setup_hooks() or register_metaserver_game_setup_hooks puts the
	// defaults in.
	metaserver_game_setup_hooks setup;
};
metaserver_dialog_globals_data metaserver_dialog_globals;

// The empty string counts as blank too, since the loop then finds nothing to refuse.
bool blank(const char *text)
{
	for (const char *at = text; *at; ++at)
		if (*at != ' ' && *at != '\t') return false;
	return true;
}

// The pointer goes straight into the players vector, so it must not be kept across a hook that
// adds, removes or clears players.
room_player *find_room_player(uint32_t id)
{
	for (room_player &player : metaserver_dialog_globals.players)
		if (player.id == id) return &player;
	return nullptr;
}

// The selected row's lobby id of the room's player list, NONE for none.
int32_t selected_player(dialog_data *dialog)
{
	// The list answers 0 when no row is selected; callers here test for NONE, so 0 is converted.
	const uint32_t id = get_selected_player_user_id(dialog, iPLAYER_LIST);
	return id ? int32_t(id) : NONE;
}

// Send follows the same blank test that send_metaserver_chat_line applies, so a line of spaces and
// tabs leaves the button disabled.
void chat_entry_changed(dialog_data *dialog)
{
	char line[50];
	get_bitmap_dialog_edit_item_text(dialog, iCHAT_TEXT_ENTRY, line, sizeof(line));
	bitmap_set_item_enabled(dialog, iSEND_BUTTON, !blank(line));
}

// The player list the tab shows: the room's (3), the buddies (20), the order (19).
int16_t shown_player_list(dialog_data *dialog)
{
	switch (get_selected_tab(dialog, iPLAYER_LIST_TAB))
	{
	case _buddies_tab: return iBUDDY_LIST;
	case _order_tab: return iORDER_LIST;
	default: return iPLAYER_LIST;
	}
}

// The selected row of a player list; false when none.
bool selected_player_row(dialog_data *dialog, int16_t list, player_list_data *row, bool *enabled)
{
	const int16_t index = bitmap_get_listbox_value(dialog, list);
	if (index == NONE) return false;
	// Goes in as the buffer's size and comes back as the row's. A row of another size makes the
	// result false, and then neither row nor enabled may be used.
	int16_t length = sizeof(*row);
	bitmap_get_listbox_row_data(dialog, list, index, row, &length);
	if (enabled) *enabled = bitmap_list_item_enabled(dialog, list, index);
	return length == int16_t(sizeof(*row));
}

// The session moves to a room; the chooser shows the room entered.
void go_to_metaserver_room(dialog_data *dialog, int16_t room)
{
	const int16_t entered = change_metaserver_room(room, true);
	// A negative answer means no room was entered, and the chooser keeps the room it showed.
	if (entered >= 0) set_room_graphic_bitmap(dialog, iROOM_GRAPHIC, entered);
	set_dialog_item_dirty(dialog, iROOM_GRAPHIC);
}

// The gag, buddy and stats buttons follow the shown list's selection; the
// local player can be neither gagged nor made a buddy, and only the room's
// players are gagged.
void match_player_buttons(dialog_data *dialog)
{
	char text[64];
	const int16_t list = shown_player_list(dialog);
	const uint32_t selected = get_selected_player_user_id(dialog, list);
	// With the local player's row selected on the room tab, id equals local_player_id: stats is
	// enabled while gag and buddy are disabled. With no row selected id is NONE and all three are
	// disabled.
	const int32_t id = selected ? int32_t(selected) : NONE;
	const bool local = id != NONE && id == metaserver_global_context.local_player_id;
	const bool gagged = id != NONE && std::find(metaserver_dialog_globals.gagged.begin(), metaserver_dialog_globals.gagged.end(), uint32_t(id)) != metaserver_dialog_globals.gagged.end();
	set_button_control_name(dialog, iGAG_BUTTON, metaserver_string(gagged ? 10 : 9, text, sizeof(text)));
	bitmap_set_item_enabled(dialog, iGAG_BUTTON, list == iPLAYER_LIST && id != NONE && !local);
	bitmap_set_item_enabled(dialog, iPLAYER_STATS_BUTTON, id != NONE);
	// The name is left as it was when there is no selection or the local player is selected,
	// because the button is disabled in those cases.
	if (id != NONE && !local) set_button_control_name(dialog, iBUDDY_BUTTON, metaserver_string(get_player_buddy_status(uint32_t(id)) == INACTIVE ? 20 : 21, text, sizeof(text)));
	bitmap_set_item_enabled(dialog, iBUDDY_BUTTON, id != NONE && !local);
}

// Item 14: the tab's list shown, the others hidden, its selection cleared.
void show_player_tab(dialog_data *dialog)
{
	const int16_t shown = shown_player_list(dialog);
	for (int16_t list : {iPLAYER_LIST, iBUDDY_LIST, iORDER_LIST}) bitmap_set_item_visible(dialog, list, list == shown);
	// The selection must go before match_player_buttons runs: it then finds no id and disables the
	// gag, stats and buddy buttons, so none of them acts on a choice made before the tab changed.
	bitmap_clear_selections(dialog, shown);
	match_player_buttons(dialog);
}

// Item 13: the selected player made a buddy, or the buddy entry ended.
void toggle_selected_buddy(dialog_data *dialog)
{
	const int16_t list = shown_player_list(dialog);
	const uint32_t id = get_selected_player_user_id(dialog, list);
	if (!id) return;
	// INACTIVE stands for no buddy entry, so 1 asks for one and any other status sends 0 to end
	// it. No row changes here; the buddy list is redrawn when hook_replace_buddy_rows is called.
	send_update_buddy(id, get_player_buddy_status(id) == INACTIVE ? 1 : 0);
	bitmap_clear_selections(dialog, list);
	match_player_buttons(dialog);
}

// Handles the items that are finished inside the dialog. Hosting, joining, leaving, stats and
// player search fall to the default case and are dealt with in run_metaserver_client_dialog, from
// the item modal_dialog returns.
void metaserver_client_handler(dialog_data *dialog, int16_t item)
{
	switch (item)
	{
	case iCHAT_TEXT_ENTRY: chat_entry_changed(dialog); break;
	case iSEND_BUTTON: send_metaserver_chat_line(dialog); break;
	case iGAG_BUTTON:
	{
		if (shown_player_list(dialog) != iPLAYER_LIST)
		{
			// The buddy and order tabs: to the row's room.
			player_list_data row;
			if (selected_player_row(dialog, shown_player_list(dialog), &row, nullptr) && row.room_id >= 0) go_to_metaserver_room(dialog, int16_t(row.room_id));
			break;
		}
		const int32_t id = selected_player(dialog);
		if (id != NONE) toggle_metaserver_player_gag(uint32_t(id));
		// The row is still selected after the toggle, so the button's name changes at once to
		// match the player's new state.
		match_player_buttons(dialog);
		break;
	}
	case iPLAYER_LIST:
	case iBUDDY_LIST:
	case iORDER_LIST: match_player_buttons(dialog); break;
	case iPLAYER_LIST_TAB: show_player_tab(dialog); break;
	case iGAME_LIST_TAB:
	{
		// Both game lists occupy the same rectangle, so exactly one may be visible. selected_game
		// reads the same tab to decide which list Join acts on.
		const bool preferred = get_selected_tab(dialog, iGAME_LIST_TAB) == _preferred_games_tab;
		bitmap_set_item_visible(dialog, iGAME_LIST, !preferred);
		bitmap_set_item_visible(dialog, iGAME_LIST_PREF, preferred);
		break;
	}
	case iBUDDY_BUTTON: toggle_selected_buddy(dialog); break;
	default: break;
	}
}

// ---------------------------------------------------------------- the hooks

bool hook_dialog_open(void) { return dlg_metaserver_client != nullptr; }

bool hook_player_gagged(uint32_t player_id);

void hook_add_or_update_player(const new_player_data *player, int32_t room_id, bool enabled)
{
	// Without a dialog the player is not recorded either; handle_metaserver_dialog_for_session
	// asks for full updates so that a newly opened dialog gets its rows.
	if (!dlg_metaserver_client || !player) return;
	const uint32_t id = player->metaserver_player_id;
	// A known id has its appearance replaced in place, so the vector holds one record per id
	// however often the same player is sent.
	room_player *known = find_room_player(id);
	if (known) known->appearance = player->appearance;
	else metaserver_dialog_globals.players.push_back({id, player->appearance});
	add_player_to_list(dlg_metaserver_client, iPLAYER_LIST, player, _player_show_nothing, id, room_id, enabled);
	// The gag mark is put back from the gagged list, since the row may be new: the player may have
	// left and returned, or the room's list may have been cleared.
	if (hook_player_gagged(id)) gag_player(dlg_metaserver_client, iPLAYER_LIST, id, true);
}

void hook_remove_player(uint32_t player_id)
{
	std::vector<room_player> &players = metaserver_dialog_globals.players;
	// The record is dropped even when no dialog is open. The id stays in the gagged list, so
	// leaving the room does not lift a gag.
	players.erase(std::remove_if(players.begin(), players.end(), [&](const room_player &p) { return p.id == player_id; }), players.end());
	if (dlg_metaserver_client) delete_player_from_list_by_id(dlg_metaserver_client, iPLAYER_LIST, player_id);
}

// A preferred-games list drops the hosts its last answer no longer names.
// The host of the list's selected game, 0 for none: rows are replaced as
// the room's entries arrive, and the user's choice is chosen again after.
uint32_t selected_game_host(int16_t item)
{
	net_game_description game;
	return get_game_list_selection(dlg_metaserver_client, item, &game) ? game.host : 0;
}

void select_game_again(int16_t item, uint32_t host)
{
	// A host of 0 is selected_game_host's answer for no selection, so there is no choice to
	// restore.
	if (!host) return;
	if (item == iGAME_LIST_PREF) select_pref_game_by_host(dlg_metaserver_client, item, host);
	else select_game_by_host(dlg_metaserver_client, item, host);
}

// Keeps the rows whose host is among the count hosts given; a count of 0 therefore empties the
// list. The selected host is remembered first because deleting rows can disturb the selection.
void hook_prune_preferred_games(const uint32_t *hosts, int32_t count)
{
	if (!dlg_metaserver_client) return;
	const uint32_t selected = selected_game_host(iGAME_LIST_PREF);
	// Runs from the last row to the first because a deletion moves the later rows up. Deleting row
	// 1 of three turns row 2 into row 1, and that one has already been checked.
	for (int16_t row = bitmap_get_listbox_row_count(dlg_metaserver_client, iGAME_LIST_PREF) - 1; row >= 0; --row)
	{
		net_game_description game;
		int16_t length = sizeof(game);
		bitmap_get_listbox_row_data(dlg_metaserver_client, iGAME_LIST_PREF, row, &game, &length);
		// A row that does not come back as a whole description is deleted as well, since its host
		// cannot be relied on for the search.
		if (length != int16_t(sizeof(game)) || std::find(hosts, hosts + count, game.host) == hosts + count) bitmap_delete_listbox_row(dlg_metaserver_client, iGAME_LIST_PREF, row);
	}
	select_game_again(iGAME_LIST_PREF, selected);
}

bool hook_player_gagged(uint32_t player_id)
{
	const std::vector<uint32_t> &gagged = metaserver_dialog_globals.gagged;
	return std::find(gagged.begin(), gagged.end(), player_id) != gagged.end();
}

// The caller gets a copy, which stays valid when the players vector changes later. On false,
// *appearance is left untouched.
bool hook_player_row_appearance(uint32_t player_id, player_appearance_data *appearance)
{
	const room_player *known = find_room_player(player_id);
	if (!known) return false;
	*appearance = known->appearance;
	return true;
}

// Only the dialog is tested: chat and appearance must both be given, as the name, colour and
// message are read straight from them.
void hook_add_chat_line(const vael_metaserver_chat *chat, const player_appearance_data *appearance, bool directed, bool own)
{
	if (!dlg_metaserver_client) return;
	add_chat_text_full(dlg_metaserver_client, iCHAT_LIST, directed ? _directed_chat_message_type : _normal_chat_message_type, appearance->name,
		&appearance->primary_color, chat->message, own);
}

// Lines without a sender, hence the null name and colour. The replies to .userid and .version are
// shown through it too, on this player's screen alone.
void hook_add_system_line(const char *text)
{
	if (dlg_metaserver_client && text) add_chat_text_full(dlg_metaserver_client, iCHAT_LIST, _motd_chat_message_type, nullptr, nullptr, text, false);
}

// The three arrays run in parallel and must each hold count entries. The list is cleared first, so
// a count of 0 leaves it empty. These players are not added to the room's records, so
// find_room_player does not learn of them here.
void replace_player_rows(int16_t item, const new_player_data *players, const bool *enabled, const int32_t *room_ids, int32_t count)
{
	if (!dlg_metaserver_client) return;
	clear_player_list(dlg_metaserver_client, item);
	for (int32_t index = 0; index < count; ++index)
		add_player_to_list(dlg_metaserver_client, item, &players[index], _player_show_nothing, players[index].metaserver_player_id, room_ids[index], enabled[index]);
}

void hook_replace_buddy_rows(const new_player_data *players, const bool *enabled, const int32_t *room_ids, int32_t count)
{
	replace_player_rows(iBUDDY_LIST, players, enabled, room_ids, count);
}

void hook_replace_order_rows(const new_player_data *players, const bool *enabled, const int32_t *room_ids, int32_t count)
{
	replace_player_rows(iORDER_LIST, players, enabled, room_ids, count);
}

void hook_game_list_entry(int16_t list, uint8_t verb, const net_game_description *description)
{
	if (!dlg_metaserver_client || !description) return;
	// The lists' rows are found by their host.
	if (list == _preferred_game_list)
	{
		// An update is a deletion followed by an addition, which prevents a second row for the
		// same host. If host 7 is selected and its entry changes, 7 is remembered, its row is
		// deleted and added anew, and 7 is selected again. With the delete verb nothing is added.
		const uint32_t selected = selected_game_host(iGAME_LIST_PREF);
		delete_pref_game_by_host(dlg_metaserver_client, iGAME_LIST_PREF, description->host);
		if (verb != _delete_game_verb) add_game_to_pref_list(dlg_metaserver_client, iGAME_LIST_PREF, description);
		select_game_again(iGAME_LIST_PREF, selected);
		return;
	}
	const uint32_t selected = selected_game_host(iGAME_LIST);
	delete_game_by_host(dlg_metaserver_client, iGAME_LIST, description->host);
	if (verb != _delete_game_verb) add_game_to_list(dlg_metaserver_client, iGAME_LIST, description);
	select_game_again(iGAME_LIST, selected);
}

// The room chooser's counts of the room the session is in.
void hook_refresh_room_counts(void)
{
	if (!dlg_metaserver_client) return;
	const int16_t room = metaserver_global_context.desired_room;
	int16_t players = 0, games = 0;
	// A negative room means none is chosen yet. The counts are set only when the room's data is
	// found, so zeros are not shown for an unknown room.
	if (room >= 0 && get_metaserver_room_data(room, &players, &games, nullptr, nullptr, nullptr)) set_current_room_counts(dlg_metaserver_client, iROOM_GRAPHIC, room, players, games);
}

void hook_room_changed(int16_t)
{
	// Cleared before the dialog test, so records of the old room cannot linger when no dialog is
	// open. Only the room's own two lists are emptied below; buddies, order and preferred games
	// are not tied to the room entered.
	metaserver_dialog_globals.players.clear();
	if (!dlg_metaserver_client) return;
	clear_player_list(dlg_metaserver_client, iPLAYER_LIST);
	clear_game_list(dlg_metaserver_client, iGAME_LIST);
}

} // namespace

// ---------------------------------------------------------------- opening and closing

dialog_data *open_metaserver_client_dialog(void)
{
	// A second call gives back the open dialog unchanged, so there is never more than one.
	if (dlg_metaserver_client) return dlg_metaserver_client;
	// Its modal run returns after every pass: the lobby pumps between passes.
	dialog_data *dialog = new_dialog(METASERVER_CLIENT_TAG, metaserver_client_handler, nullptr, 0, _dialog_is_centered_flag);
	set_banner_animated(dialog, iTITLE_GRAPHIC, false);
	// Must be set before hook_refresh_room_counts is called at the end, because the hooks do
	// nothing while this pointer is null.
	dlg_metaserver_client = dialog;
	metaserver_global_context.dialog = dialog;
	bitmap_set_autoscroll_mode(dialog, iCHAT_LIST, _autoscroll_mode_always);
	set_default_dialog_item(dialog, iSEND_BUTTON);
	set_dialog_cancel_item(dialog, iLEAVE_METASERVER);
	set_bitmap_dialog_edit_item_text(dialog, iCHAT_TEXT_ENTRY, "");
	set_bitmap_dialog_edit_item_maximum_length(dialog, iCHAT_TEXT_ENTRY, MAXIMUM_CHAT_TEXT);
	set_edit_text_flag(dialog, iCHAT_TEXT_ENTRY, _no_shaded_background_flag, true);
	set_edit_text_flag(dialog, iCHAT_TEXT_ENTRY, _draw_focus_box_flag, false);
	set_dialog_focus(dialog, iCHAT_TEXT_ENTRY);
	bitmap_set_item_enabled(dialog, iSEND_BUTTON, false);
	set_dialog_item_keyboard_equivalent(dialog, iSTART_NEW_GAME, 'n', _command_down_bit);
	set_dialog_item_keyboard_equivalent(dialog, iJOIN_GAME, 'j', _command_down_bit);
	// Stays disabled until a pass of run_metaserver_client_dialog finds a selected game in the
	// shown list.
	bitmap_set_item_enabled(dialog, iJOIN_GAME, false);
	bitmap_set_item_enabled(dialog, iBUDDY_BUTTON, false);
	bitmap_set_item_enabled(dialog, iPLAYER_STATS_BUTTON, false);
	char text[64];
	// The tab numbers named below must agree with the constants shown_player_list switches on, or
	// a tab would show another tab's list.
	set_number_of_tabs(dialog, iPLAYER_LIST_TAB, 3);
	set_tab_name(dialog, iPLAYER_LIST_TAB, 0, metaserver_string(19, text, sizeof(text)));
	set_tab_name(dialog, iPLAYER_LIST_TAB, 1, metaserver_string(20, text, sizeof(text)));
	set_tab_name(dialog, iPLAYER_LIST_TAB, 2, metaserver_string(22, text, sizeof(text)));
	set_number_of_tabs(dialog, iGAME_LIST_TAB, 2);
	set_tab_name(dialog, iGAME_LIST_TAB, 0, metaserver_string(23, text, sizeof(text)));
	set_tab_name(dialog, iGAME_LIST_TAB, 1, metaserver_string(24, text, sizeof(text)));
	set_button_control_name(dialog, iGAG_BUTTON, metaserver_string(9, text, sizeof(text)));
	bitmap_set_item_enabled(dialog, iGAG_BUTTON, false);
	// The preferred games, the buddies and the order take the room lists' places when their tabs are chosen.
	rectangle2d games, players;
	get_dialog_item_bounds(dialog, iGAME_LIST, &games);
	get_dialog_item_bounds(dialog, iPLAYER_LIST, &players);
	new_unpressed_control(dialog, GAME_LIST_PREF_CONTROL_TAG, iGAME_LIST_PREF, &games, "");
	new_unpressed_control(dialog, DIALOG_PLAYER_LIST_BUDDY_TAG, iBUDDY_LIST, &players, "");
	new_unpressed_control(dialog, DIALOG_PLAYER_LIST_ORDER_TAG, iORDER_LIST, &players, "");
	// Hidden from the start because they lie exactly over the room's lists; the tab handlers later
	// show one list of each group at a time.
	for (int16_t hidden : {iGAME_LIST_PREF, iORDER_LIST, iBUDDY_LIST}) bitmap_set_item_visible(dialog, hidden, false);
	// A double click is reported as the button's item, so it runs through the same case in
	// run_metaserver_client_dialog as the button, with the same checks.
	bitmap_set_listbox_doubleclick_itemhit(dialog, iPLAYER_LIST, iPLAYER_STATS_BUTTON);
	bitmap_set_listbox_doubleclick_itemhit(dialog, iGAME_LIST, iJOIN_GAME);
	bitmap_set_listbox_doubleclick_itemhit(dialog, iGAME_LIST_PREF, iJOIN_GAME);
	bitmap_set_listbox_doubleclick_itemhit(dialog, iORDER_LIST, iPLAYER_STATS_BUTTON);
	bitmap_set_listbox_doubleclick_itemhit(dialog, iBUDDY_LIST, iPLAYER_STATS_BUTTON);
	send_game_list_pinging();
	const int16_t background = try_and_get_collection_index(INTERNAL_METASERVER_GRAPHICS_COLLECTION_TAG);
	// When the collection is not found the dialog keeps its plain background; the small button
	// shapes below are skipped in the same way.
	if (background != NONE) set_dialog_background(dialog, background, 0);
	const int16_t elements = try_and_get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG);
	if (elements != NONE)
		for (int16_t button : {iGAG_BUTTON, iPLAYER_STATS_BUTTON, iFIND_PLAYER_BUTTON, iBUDDY_BUTTON})
			set_button_control_shape(dialog, button, elements, _dialog_elements_sequence_small_button);
	// The preferred games asked for as the record keeps them.
	set_preferred_game_query(metaserver_query_from_preferences());
	const int16_t room = metaserver_global_context.desired_room;
	if (room >= 0) set_room_graphic_bitmap(dialog, iROOM_GRAPHIC, room);
	hook_refresh_room_counts();
	return dialog;
}

void close_metaserver_client_dialog(void)
{
	if (!dlg_metaserver_client) return;
	// The context's pointer is released before the dialog is disposed of, and only if it names
	// this dialog, so that the session does not hold on to a dialog that is gone.
	if (metaserver_global_context.dialog == dlg_metaserver_client) metaserver_global_context.dialog = nullptr;
	dispose_dialog(dlg_metaserver_client);
	dlg_metaserver_client = nullptr;
	metaserver_dialog_globals.players.clear();
}

void register_metaserver_dialog_hooks(void)
{
	lobby_dialog_hooks hooks = {};
	hooks.dialog_open = hook_dialog_open;
	hooks.add_or_update_player = hook_add_or_update_player;
	hooks.remove_player = hook_remove_player;
	hooks.player_gagged = hook_player_gagged;
	hooks.player_row_appearance = hook_player_row_appearance;
	hooks.add_chat_line = hook_add_chat_line;
	hooks.add_system_line = hook_add_system_line;
	hooks.room_changed = hook_room_changed;
	hooks.game_list_entry = hook_game_list_entry;
	hooks.replace_buddy_rows = hook_replace_buddy_rows;
	hooks.replace_order_rows = hook_replace_order_rows;
	hooks.refresh_room_counts = hook_refresh_room_counts;
	hooks.prune_preferred_games = hook_prune_preferred_games;
	// The sub-dialogs put their hooks into the same table, so this has to come before the table is
	// registered.
	fill_metaserver_sub_dialog_hooks(&hooks);
	register_lobby_dialog_hooks(&hooks);
}

// ---------------------------------------------------------------- chat and gags

void toggle_metaserver_player_gag(uint32_t player_id)
{
	// The local player cannot be gagged: the request is logged and the list stays unchanged.
	if (int32_t(player_id) == metaserver_global_context.local_player_id)
	{
		log_message(VAEL_HERE, "assert: %s", "player_id != context->local_player_id");
		return;
	}
	std::vector<uint32_t> &gagged = metaserver_dialog_globals.gagged;
	auto found = std::find(gagged.begin(), gagged.end(), player_id);
	// Worked out before the list changes, since adding or erasing can invalidate the iterator; the
	// row's mark below still needs the answer.
	const bool gag = found == gagged.end();
	if (gag) gagged.push_back(player_id);
	else gagged.erase(found);
	if (dlg_metaserver_client) gag_player(dlg_metaserver_client, iPLAYER_LIST, player_id, gag);
}

void send_metaserver_chat_line(dialog_data *dialog)
{
	char line[MAXIMUM_CHAT_TEXT + 1];
	get_bitmap_dialog_edit_item_text(dialog, iCHAT_TEXT_ENTRY, line, sizeof(line));
	// The entry is emptied and Send disabled before the line is examined, so blank lines and
	// commands are used up just as sent lines are.
	set_bitmap_dialog_edit_item_text(dialog, iCHAT_TEXT_ENTRY, "");
	bitmap_set_item_enabled(dialog, iSEND_BUTTON, false);
	if (blank(line)) return;
	// With the selection locked the chosen player stays selected after a directed line, so the
	// next line goes to the same player; otherwise the next one goes to the room.
	const bool locked = bitmap_get_list_flag(dialog, iPLAYER_LIST, _list_selection_locked_flag) != 0;
	const int32_t selected = selected_player(dialog);
	// Commands must match the whole line exactly, including case, and are answered here without
	// sending anything. Text such as "try .userid" goes out as ordinary chat.
	if (strcmp(line, ".userid") == 0)
	{
		char text[MAXIMUM_STRING_LIST_TEXT_LENGTH + 1];
		// The name and id come from the room's records. No selection and a selected player without
		// a record both end in the question below.
		const room_player *row = selected != NONE ? find_room_player(uint32_t(selected)) : nullptr;
		if (!row)
		{
			hook_add_system_line("Get whose userid?");
			return;
		}
		// The id is shown in decimal and hexadecimal: 255 gives "user ID 255 (0xff)". Text too
		// long for the buffer is cut off by snprintf.
		snprintf(text, sizeof(text), "%s|p is user ID %d (0x%x)", row->appearance.name, int(row->id), unsigned(row->id));
		hook_add_system_line(text);
		if (!locked) bitmap_clear_selections(dialog, iPLAYER_LIST);
		return;
	}
	if (strcmp(line, ".version") == 0)
	{
		char text[96];
		snprintf(text, sizeof(text), "You are using |i%s|p (%s).", "Vael II 2180", "Build 402");
		hook_add_system_line(text);
		return;
	}
	const new_player_data *local = metaserver_global_context.player;
	const rgb_color color = local ? local->appearance.primary_color : rgb_color{};
	const char *name = local ? local->appearance.name : "";
	const bool directed = selected != NONE;
	// Room for the header, the longest name and the longest text, each string with its terminating
	// zero.
	uint8_t packet[int(VAEL_METASERVER_CHAT_HEADER_SIZE) + int(MAXIMUM_PLAYER_NAME_LENGTH) + 1 + int(MAXIMUM_CHAT_TEXT) + 1];
	const int32_t length = build_vael_metaserver_chat_packet(packet, sizeof(packet), color, directed ? _chat_message_directed_flag : 0,
		uint32_t(metaserver_global_context.local_player_id), directed ? selected : -1, name, line);
	// Nothing is sent when the packet could not be built; the typed line has already been removed
	// from the entry.
	if (length <= 0) return;
	if (directed)
	{
		send_message_to_player(uint32_t(selected), 1, packet, length);
		if (!locked) bitmap_clear_selections(dialog, iPLAYER_LIST);
	}
	else room_broadcast_data(packet, length);
}

// ---------------------------------------------------------------- the small dialogs

bool metaserver_query_dialog(const char *static_text)
{
	dialog_data *dialog = new_dialog(METASERVER_QUERY_DIALOG_TAG, nullptr, nullptr, -1, _dialog_is_centered_flag | _dialog_has_bevel_flag);
	set_bitmap_dialog_static_item_text(dialog, iQUERY_TEXT, static_text ? static_text : "");
	set_default_dialog_item(dialog, iQUERY_YES);
	set_dialog_cancel_item(dialog, iQUERY_NO);
	int16_t hit;
	// Hits on other items only repeat the pass. NONE ends the loop as well and counts as no, since
	// the result is true for the yes button alone.
	do hit = modal_dialog(dialog);
	while (hit != iQUERY_YES && hit != iQUERY_NO && hit != NONE);
	dispose_dialog(dialog);
	return hit == iQUERY_YES;
}

// game_password must have room for MAXIMUM_GAME_PASSWORD_LENGTH + 1 bytes. It is overwritten only
// on OK, so a cancelled question leaves the caller's text as it was.
bool metaserver_query_for_game_password(char *game_password)
{
	dialog_data *dialog = new_dialog(METASERVER_GAME_PASSWORD_TAG, nullptr, nullptr, -1, _dialog_is_centered_flag | _dialog_has_bevel_flag);
	set_bitmap_dialog_edit_item_text(dialog, iGAME_PASSWORD, "");
	set_bitmap_dialog_edit_item_maximum_length(dialog, iGAME_PASSWORD, MAXIMUM_GAME_PASSWORD_LENGTH);
	set_dialog_focus(dialog, iGAME_PASSWORD);
	set_default_dialog_item(dialog, iGAME_PASSWORD_OK);
	set_dialog_cancel_item(dialog, iGAME_PASSWORD_CANCEL);
	int16_t hit;
	do hit = modal_dialog(dialog);
	while (hit != iGAME_PASSWORD_OK && hit != iGAME_PASSWORD_CANCEL && hit != NONE);
	if (hit == iGAME_PASSWORD_OK) get_bitmap_dialog_edit_item_text(dialog, iGAME_PASSWORD, game_password, MAXIMUM_GAME_PASSWORD_LENGTH + 1);
	// The typed text leaves no copy in the dialog's memory.
	set_bitmap_dialog_edit_item_text(dialog, iGAME_PASSWORD, "");
	dispose_dialog(dialog);
	return hit == iGAME_PASSWORD_OK;
}

// ---------------------------------------------------------------- the run

namespace
{

// Stands in until a real dialog is registered. Returning false takes the same path in
// create_metaserver_game as a user who cancels, so no game is announced.
bool no_parameters_dialog(new_game_data *, net_game_description *)
{
	log_message(VAEL_HERE, "no game parameters dialog: the game is not created");
	return false;
}

bool no_autohost_dialog(net_game_description *)
{
	log_message(VAEL_HERE, "no autohost playlist dialog: the game is not created");
	return false;
}

void log_error(const char *text, const char *)
{
	log_message(VAEL_HERE, "%s", text ? text : "");
}

void join_failed_as_error(const char *text, const net_game_description *)
{
	char ok[32];
	// Uses the show_error slot, so a registered error dialog also serves join failures when no
	// join_game_failed was registered. The slot is filled whenever this function is in the table,
	// since the defaults are copied as a whole.
	metaserver_dialog_globals.setup.show_error(text, metaserver_string(_ok_msg, ok, sizeof(ok)));
}

// The default set-up has no use for the game data or the scoring ids. Note that the session call
// takes protocol before verb, the reverse of this signature.
bool setup_through_network_session(new_game_data *, net_game_description *description, new_player_data *player, int16_t verb, uint32_t protocol, const metaserver_scoring_data *)
{
	return join_or_create_new_netgame_session(description, player, protocol, verb);
}

// Initialised by position, so the order must follow the slots' order in
// metaserver_game_setup_hooks.
const metaserver_game_setup_hooks default_setup_hooks = {no_parameters_dialog, no_autohost_dialog, join_failed_as_error, setup_through_network_session, log_error};

metaserver_game_setup_hooks &setup_hooks(void)
{
	metaserver_game_setup_hooks &hooks = metaserver_dialog_globals.setup;
	// An empty setup_network_game is the sign that nothing was registered yet; the defaults are
	// then copied in once, and later calls find the slot filled.
	if (!hooks.setup_network_game) hooks = default_setup_hooks;
	return hooks;
}

// The text lives in a local buffer and the flag is dropped right after the call, so a
// join_game_failed slot must finish with its dialog before it returns.
void show_indexed_failure(int16_t index, const net_game_description *description)
{
	char text[256];
	// Set while it is open: a client update then waits for the lobby.
	join_game_failed_is_active = true;
	setup_hooks().join_game_failed(metaserver_string(index, text, sizeof(text)), description);
	join_game_failed_is_active = false;
}

// The selected game of the shown list into `description`; false when none.
bool selected_game(dialog_data *dialog, net_game_description *description)
{
	if (get_selected_tab(dialog, iGAME_LIST_TAB) == _preferred_games_tab) return get_pref_game_list_selection(dialog, iGAME_LIST_PREF, description);
	return get_game_list_selection(dialog, iGAME_LIST, description);
}

// Item 7: true when a game was made ready to host.
bool create_metaserver_game(dialog_data *dialog, new_game_data *game, net_game_description *description)
{
	metaserver_game_setup_hooks &hooks = setup_hooks();
	// Hidden while the parameters or playlist dialog is up, and shown again below whether the game
	// was accepted or refused.
	set_dialog_visible(dialog, false);
	network_flags.autohost_on = false;
	bool accepted;
	// Read when the item is handled; the same key makes run_metaserver_client_dialog name the
	// button "Autohost".
	if (key_down(_key_shift))
	{
		network_flags.autohost_on = true;
		accepted = hooks.open_autohost_dialog(description);
	}
	else accepted = hooks.netgame_parameters_dialog(game, description);
	if (accepted)
	{
		// The host is the game's first player.
		description->player_count = 1;
		const uint32_t now = machine_tick_count();
		description->parameters.random_seed = now;
		// Keeps the low 16 bits of the same tick count: 0x12345678 gives 0x5678.
		description->parameters.initial_team_random_seed = uint16_t(now);
		// The game is announced to the lobby before its network set-up has run, which is why a
		// failed set-up has to call remove_game_from_room_list.
		synchronize_game_with_metaserver(_synchronize_with_metaserver_create_game_verb, description, 0);
	}
	else network_flags.autohost_on = false;
	set_dialog_visible(dialog, true);
	return accepted;
}

// Item 8: true when the dialog is left to join the game taken into `description`.
bool join_metaserver_game(dialog_data *dialog, net_game_description *description)
{
	// Works on a copy: description is written only after all refusals are past, so a join that is
	// given up leaves the caller's game unchanged.
	net_game_description chosen;
	if (!selected_game(dialog, &chosen)) return false;
	const bool invalid = (chosen.flags & _net_game_invalid_flag) != 0;
	if (chosen.flags & _net_game_in_progress_flag)
	{
		// A game both in progress and invalid is reported as incompatible, with its description;
		// one that is merely in progress gets the in-progress text and no description.
		show_indexed_failure(invalid ? _incompatible_tags_string : _game_in_progress_string, invalid ? &chosen : nullptr);
		return false;
	}
	if (invalid)
	{
		show_indexed_failure(_incompatible_tags_string, &chosen);
		return false;
	}
	// The listing carries a placeholder: the password typed replaces it.
	if (chosen.password[0] && !metaserver_query_for_game_password(chosen.password)) return false;
	// A preferred game may be in another room, and the session has to move there before it can
	// join.
	const int16_t room = chosen.parameters.room_id;
	if (room != metaserver_global_context.desired_room)
	{
		const int16_t entered = change_metaserver_room(room, true);
		if (entered >= 0) set_room_graphic_bitmap(dialog, iROOM_GRAPHIC, entered);
		// If another room or none was entered the join is given up; the chooser above already
		// shows the room the session did reach.
		if (entered != room) return false;
		// The room's own data allows the join; at most 45 s.
		const uint32_t start = network_tick_count();
		while (!allow_join_game && network_ticks_since(start) < METASERVER_JOIN_ROOM_WAIT && metaserver_connected_now()) idle_metaserver_session();
	}
	*description = chosen;
	return true;
}

// A room that died (also under a sub-dialog): its error shown, the state
// back to connected; true when so.
bool show_room_death(void)
{
	if (metaserver_global_context.state != _metaserver_room_died) return false;
	char text[256], name[32];
	setup_hooks().show_error(metaserver_string(_metaserver_room_died_msg, text, sizeof(text)), metaserver_string(_ok_msg, name, sizeof(name)));
	// Put back after the error was shown, so one death is reported once. Callers must therefore
	// leave on the true result, as the state no longer tells them.
	metaserver_global_context.state = _metaserver_connected;
	return true;
}

// Runs passes until the dialog is left: the item that left it.
int16_t run_metaserver_client_dialog(dialog_data *dialog, new_game_data *game, net_game_description *description)
{
	for (;;)
	{
		set_button_control_name(dialog, iSTART_NEW_GAME, key_down(_key_shift) ? "Autohost" : "New");
		int16_t hit = modal_dialog(dialog);
		// Packets are handled between the passes and can change the lists, so the Join button is
		// set from the selection only after this.
		idle_metaserver_session();
		if (show_room_death()) hit = iLEAVE_METASERVER;
		net_game_description selected;
		bitmap_set_item_enabled(dialog, iJOIN_GAME, selected_game(dialog, &selected));
		switch (hit)
		{
		case iROOM_GRAPHIC:
			// The chooser moved the session: its room is the desired one now.
			metaserver_global_context.desired_room = get_current_room_graphic_id(dialog, iROOM_GRAPHIC);
			hook_refresh_room_counts();
			set_selected_tab(dialog, iPLAYER_LIST_TAB, _room_players_tab);
			show_player_tab(dialog);
			break;
		case iLEAVE_METASERVER: return hit;
		case iSTART_NEW_GAME:
			if (create_metaserver_game(dialog, game, description)) return hit;
			break;
		case iJOIN_GAME:
			if (join_metaserver_game(dialog, description)) return hit;
			break;
		case iPLAYER_STATS_BUTTON:
		{
			const int16_t list = shown_player_list(dialog);
			const uint32_t id = get_selected_player_user_id(dialog, list);
			if (!id) break;
			do_player_info_dialog(id);
			if (!dlg_metaserver_client) break;
			bitmap_clear_selections(dialog, list);
			// The selection has just been cleared, so the buttons that depend on it are disabled,
			// as match_player_buttons does when it finds no id.
			for (int16_t button : {iPLAYER_STATS_BUTTON, iGAG_BUTTON, iBUDDY_BUTTON}) bitmap_set_item_enabled(dialog, button, false);
			break;
		}
		case iFIND_PLAYER_BUTTON:
		{
			const int16_t list = shown_player_list(dialog);
			player_list_data row;
			bool enabled = false;
			int32_t room = NONE;
			// On the buddy and order tabs an enabled row leads straight to that player's room;
			// otherwise the search dialog supplies the room. The order of the tests matters,
			// because enabled is valid only after selected_player_row returned true.
			if (list != iPLAYER_LIST && selected_player_row(dialog, list, &row, &enabled) && enabled) room = row.room_id;
			else
			{
				room = do_player_search_dialog();
				// A negative room means the search gave no room to go to.
				if (room < 0) break;
			}
			go_to_metaserver_room(dialog, int16_t(room));
			if (list != iPLAYER_LIST)
			{
				set_selected_tab(dialog, iPLAYER_LIST_TAB, _room_players_tab);
				show_player_tab(dialog);
			}
			break;
		}
		case iCHOOSE_PREF_GAMES_BUTTON: do_preferred_games_dialog(); break;
		default: break;
		}
		// Checked again after the switch because the sub-dialogs and the join wait can outlast the
		// room or the connection. Answering with the leave item makes the caller end the lobby
		// run.
		if (show_room_death() || metaserver_global_context.state != _metaserver_connected) return iLEAVE_METASERVER;
	}
}

} // namespace

bool launch_requested_url(const char *opener)
{
	if (!url_to_launch[0]) return false;
	char address[sizeof(url_to_launch)];
	strlcpy(address, url_to_launch, sizeof(address));
	// The request is cleared before the address is opened, from the copy, so it is used once even
	// if opening fails.
	url_to_launch[0] = 0;
	return open_web_address(address, opener);
}

void send_metaserver_player_state(const new_player_data *player, int16_t state)
{
	if (!player) return;
	// Sized for the fixed record and two strings of the longest name length, each with its
	// terminating zero.
	uint8_t block[METASERVER_PLAYER_DATA_RECORD_SIZE + 2 * (MAXIMUM_PLAYER_NAME_LENGTH + 1)];
	const int16_t length = build_metaserver_player_data_from_appearance(block, player->appearance, state);
	change_player_data(block, length);
}

void register_metaserver_game_setup_hooks(const metaserver_game_setup_hooks *hooks)
{
	metaserver_game_setup_hooks &slots = metaserver_dialog_globals.setup;
	// Starting from the defaults means a new registration replaces the previous one entirely: a
	// slot left null gets its default back, and null hooks restore all of them.
	slots = default_setup_hooks;
	if (!hooks) return;
	if (hooks->netgame_parameters_dialog) slots.netgame_parameters_dialog = hooks->netgame_parameters_dialog;
	if (hooks->open_autohost_dialog) slots.open_autohost_dialog = hooks->open_autohost_dialog;
	if (hooks->join_game_failed) slots.join_game_failed = hooks->join_game_failed;
	if (hooks->setup_network_game) slots.setup_network_game = hooks->setup_network_game;
	if (hooks->show_error) slots.show_error = hooks->show_error;
}

// Gives the table as it stands, without putting the defaults in, so its slots are filled only
// after a registration or a first use of setup_hooks().
const metaserver_game_setup_hooks *get_metaserver_game_setup_hooks(void) { return &metaserver_dialog_globals.setup; }

bool handle_metaserver_dialog_for_session(new_game_data *game, net_game_description *game_description, new_player_data *player, uint32_t protocol, bool first_time_for_session)
{
	metaserver_context_data &context = metaserver_global_context;
	if (context.state != _metaserver_connected)
	{
		log_message(VAEL_HERE, "assert: %s", "metaserver_global_context.state==_metaserver_connected");
		return false;
	}
	// The context keeps both pointers rather than copies, so the caller's player and description
	// must stay alive while the session uses them.
	context.player = player;
	context.game_description = game_description;
	// Taken before the dialog can change the description, so that a failed set-up can put it back
	// and the next try does not start from the failed game's settings.
	const net_game_description kept = *game_description;
	// Coming back from a game undoes what was set before it: the successful path below returns
	// with the player deaf and marked in game, and a hosted game may still be listed.
	if (!first_time_for_session)
	{
		set_player_deafness(false);
		remove_game_from_room_list();
		send_metaserver_player_state(player, _player_state_idle);
		request_full_update_from_metaserver();
	}
	save_metaserver_preferences(-1, nullptr, nullptr);
	player->metaserver_player_id = uint32_t(get_metaserver_user_id());
	player->order = get_metaserver_order_id();
	for (bool opened = false;; opened = true)
	{
		dialog_data *dialog = open_metaserver_client_dialog();
		// Asked for on the first turn only: later turns follow a failed set-up, which has already
		// requested an update.
		if (!dialog) return false;
		// The room's lists sent during the login reached no dialog: they come again.
		if (first_time_for_session && !opened) request_full_update_from_metaserver();
		const int16_t hit = run_metaserver_client_dialog(dialog, game, game_description);
		save_metaserver_preferences(context.desired_room, nullptr, nullptr);
		close_metaserver_client_dialog();
		// Anything but hosting or joining, including a lost room or connection, ends the run
		// without a game.
		if (hit != iSTART_NEW_GAME && hit != iJOIN_GAME) return false;
		const bool creating = hit == iSTART_NEW_GAME;
		metaserver_game_scoring.local_player_id = context.local_player_id;
		metaserver_game_scoring.game_id = creating ? -1 : game_description->game_id;
		metaserver_game_scoring.local_player_caste = context.local_player_caste;
		send_metaserver_player_state(player, _player_state_in_game);
		// Set together with the in-game state before the set-up starts; both are reversed below if
		// it fails, and by the next call for the session if it succeeds.
		set_player_deafness(true);
		if (setup_hooks().setup_network_game(game, game_description, player, creating ? _netgame_host_lobby_game : _netgame_join_lobby_game, protocol, &metaserver_game_scoring)) return true;
		// A failed set-up: back to the lobby as the game was before.
		*game_description = kept;
		// Only a game hosted here was put in the list by this player; a joined game belongs to its
		// host and stays listed.
		if (creating) remove_game_from_room_list();
		send_metaserver_player_state(player, _player_state_idle);
		set_player_deafness(false);
		// Comes after deafness is lifted. The dialog's records were cleared when it closed, so the
		// reopened one needs the room's lists again.
		request_full_update_from_metaserver();
		// The connection may have ended during the set-up; otherwise the loop goes round and opens
		// a new dialog.
		if (context.state != _metaserver_connected) return false;
	}
}
