// missing_plugins: the missing-plugins and join-failed dialogs, and the
// pregame's check of each new game description.
#include "missing_plugins.h"

#include <cstdio>
#include <cstring>

#include "collections.h"
#include "cseries.h"
#include "errors.h"
#include "net_game_descriptions.h"
#include "network_session.h"
#include "pregame_dialog.h"
#include "pregame_players.h"
#include "shell_hooks.h"
#include "tag_files.h"

// Tells a player which plugins a network game needs and they lack, or why a join failed, and
// rechecks the pregame whenever its description changes. This pointer ties the parts together: it
// is set while the list's modal loop runs. That loop services the network, so a new description
// can be handled inside it. The handler then either refills the open list through the pointer or
// clears it, and the loop takes a cleared pointer as "nothing left to wait for" and closes with
// true.
dialog_data *missing_plugins_dialog = nullptr;

namespace
{

// What a dialog of network play keeps alive while it waits.
void keep_link_alive(int16_t called_from)
{
	switch (called_from)
	{
	case _called_from_metaserver: idle_metaserver(); break;
	case _called_from_joined_game:
		// The game can go away while a dialog is up, so both its pointer and the link state are
		// tested on each pass.
		if (vael_net_globals.game && vael_net_globals.state != _vael_net_down) network_vael_net_process();
		break;
	default: break;
	}
}

void fill_missing_plugins_list(dialog_data *dialog, const missing_plugin_info *missing_plugins, int16_t count)
{
	// Emptying the list first lets the same function serve a refresh; otherwise the new entries
	// would join the old ones.
	clear_missing_plugins_list(dialog, iMISSING_PLUGINS_LIST);
	for (int16_t index = 0; index < count && index < MAXIMUM_MISSING_PLUGINS; ++index)
		add_missing_plugin_to_list(dialog, iMISSING_PLUGINS_LIST, &missing_plugins[index]);
	set_dialog_dirty(dialog);
}

int16_t decode_missing_plugins(const net_game_description *game, missing_plugin_info *missing)
{
	const int32_t count = tag_file_plugins_decode_missing(game->parameters.plugin_data, int32_t(sizeof(game->parameters.plugin_data)), missing,
		MAXIMUM_MISSING_PLUGINS);
	// A failed decode (negative count) counts as nothing missing, so callers fall through to the
	// plain failure dialog.
	return count < 0 ? int16_t(0) : int16_t(count);
}

// The missing list of `game`: an open dialog refreshed (true), or the
// dialog run (its result). `shown` false when nothing is missing.
bool show_missing_plugins(const net_game_description *game, int16_t called_from, bool *shown)
{
	missing_plugin_info missing[MAXIMUM_MISSING_PLUGINS];
	const int16_t count = decode_missing_plugins(game, missing);
	*shown = count > 0;
	if (!*shown) return false;
	if (missing_plugins_dialog)
	{
		// A list is already on screen, so its contents are swapped instead of stacking a second
		// modal dialog. True here means only "refreshed"; the outer loop still decides how the
		// wait ends.
		fill_missing_plugins_list(missing_plugins_dialog, missing, count);
		return true;
	}
	return run_missing_plugins_dialog(missing, count, called_from);
}

} // namespace

// Returns true when the pointer was cleared from elsewhere during the wait, false when the player
// pressed OK or the dialog could not open. The pregame treats false as leaving the game.
bool run_missing_plugins_dialog(const missing_plugin_info *missing_plugins, int16_t missing_plugins_count, int16_t called_from)
{
	if (!tag_file_exists(DIALOG_GROUP_TAG, SERVER_SWITCH_DIALOG_TAG)) return false;
	dialog_data *dialog = new_dialog(SERVER_SWITCH_DIALOG_TAG, nullptr, nullptr, 2, _dialog_is_centered_flag | _dialog_has_bevel_flag);
	if (!dialog) return false;
	set_default_dialog_item(dialog, 1);
	set_button_control_name(dialog, 1, "OK");
	bitmap_set_item_visible(dialog, 2, false);
	// The list takes item 3's place, widened to OK's right edge.
	rectangle2d place, ok;
	get_dialog_item_bounds(dialog, 3, &place);
	get_dialog_item_bounds(dialog, 1, &ok);
	bitmap_set_item_visible(dialog, 3, false);
	// 204 high, but never over the OK button of a shorter dialog.
	int16_t bottom = int16_t(place.top + MISSING_PLUGINS_LIST_HEIGHT);
	// With the place's top at 40 the list would end at 244; an OK button at 200 pulls that up to
	// 192, leaving a gap of 8. An OK button level with or above the list's top sets no limit.
	if (ok.top > place.top && bottom > ok.top - 8) bottom = int16_t(ok.top - 8);
	const rectangle2d bounds = {place.top, place.left, bottom, ok.right};
	new_unpressed_control(dialog, MISSING_PLUGINS_LIST_CONTROL_TAG, iMISSING_PLUGINS_LIST, &bounds, "Plugins");
	set_bitmap_dialog_static_item_text(dialog, 4, "Missing Plugins:");
	rectangle2d heading;
	get_dialog_item_bounds(dialog, 4, &heading);
	heading.top = int16_t(heading.top + 8);
	heading.bottom = int16_t(heading.bottom + 8);
	set_dialog_item_bounds(dialog, 4, &heading);
	fill_missing_plugins_list(dialog, missing_plugins, missing_plugins_count);
	// Set only once the list control exists, since a refresh fills it through this pointer, and
	// before the loop, which would otherwise close at once with true.
	missing_plugins_dialog = dialog;
	for (;;)
	{
		const int16_t hit = modal_dialog(dialog);
		keep_link_alive(called_from);
		// Tested before the hit, so if the plugins are settled in the same pass as an OK press,
		// the player stays in the game.
		if (!missing_plugins_dialog)
		{
			dispose_dialog(dialog);
			return true;
		}
		if (hit == 1)
		{
			dispose_dialog(dialog);
			missing_plugins_dialog = nullptr;
			return false;
		}
	}
}

// A game with missing plugins gets the list instead, and its result is passed on. In every other
// case the answer is false.
bool do_join_game_failed_dialog(const char *error_string, const net_game_description *game, int16_t called_from)
{
	if (game)
	{
		bool shown = false;
		const bool result = show_missing_plugins(game, called_from, &shown);
		if (shown) return result;
	}
	missing_plugins_dialog = nullptr;
	char text[NET_GAME_VALIDITY_ERROR_SIZE];
	strlcpy(text, error_string ? error_string : "", sizeof(text));
	if (game)
	{
		char message[NET_GAME_VALIDITY_ERROR_SIZE] = "";
		// The validity check's own message is more specific, so it replaces the caller's text, but
		// only when the game is invalid and the message isn't empty.
		if (!is_net_game_valid(game, false, message) && message[0]) strlcpy(text, message, sizeof(text));
	}
	dialog_data *dialog = tag_file_exists(DIALOG_GROUP_TAG, JOIN_GAME_FAILED_DIALOG_TAG)
		? new_dialog(JOIN_GAME_FAILED_DIALOG_TAG, nullptr, nullptr, 2, _dialog_is_centered_flag | _dialog_has_bevel_flag)
		: nullptr;
	if (!dialog)
	{
		log_message(VAEL_HERE, "%s", "could not create join game failed dialog");
		return false;
	}
	const int16_t background = try_and_get_collection_index(JOIN_GAME_FAILED_DIALOG_BACKGROUND);
	if (background != NONE) set_dialog_background(dialog, background, 0);
	set_default_dialog_item(dialog, 1);
	set_bitmap_dialog_static_item_text(dialog, 2, text);
	bitmap_set_item_visible(dialog, 2, true);
	for (int16_t item = 3; item <= 6; ++item)
		if (find_control(dialog, item)) bitmap_set_item_visible(dialog, item, false);
	int16_t hit;
	do
	{
		hit = modal_dialog(dialog);
		keep_link_alive(called_from);
	} while (hit != 1);
	dispose_dialog(dialog);
	return false;
}

void pregame_game_description_changed(void)
{
	dialog_data *dialog = static_cast<dialog_data *>(vael_net_globals.configure_dialog);
	// Descriptions can arrive while another dialog is up; the items below belong to the configure
	// dialog alone.
	if (!dialog || !vael_net_globals.in_configure_game_dialog || vael_net_globals.dialog_tag != CONFIGURE_NETGAME_TAG) return;
	net_game_description &current = vael_net_globals.current_game_description;
	set_game_control_description(dialog, iPREGAME_GAME_GRAPHIC, &current, NONE, _mesh_cache_use);
	get_network_session_hooks()->update_player_list(vael_net_globals.player_count);
	net_game_data *game = vael_net_globals.game;
	const bool host = game && net_i_am_the_server(game);
	if (!host && find_control(dialog, iPREGAME_TAB))
	{
		const bool plugins = current.parameters.plugin_count != 0;
		set_tab_enabled(dialog, iPREGAME_TAB, 1, plugins);
		if (!plugins)
		{
			set_game_graphic_show_plugin_list(dialog, iPREGAME_GAME_GRAPHIC, false);
			// The plugin tab is being disabled, so the selection goes back to the first tab and
			// the graphic stops showing the plugin list.
			set_selected_tab(dialog, iPREGAME_TAB, 0);
		}
		set_dialog_item_dirty(dialog, iPREGAME_TAB);
	}
	char error[NET_GAME_VALIDITY_ERROR_SIZE] = "";
	if (is_net_game_valid(&current, false, error))
	{
		// Ends the loop of a list that is still open, which then returns true to the call that
		// opened it.
		missing_plugins_dialog = nullptr;
		return;
	}
	if (host)
	{
		// A host never waits for a plugin: its game goes out without them.
		if (net_game_description *copy = vael_net_globals.originator_game_description)
		{
			memset(copy->parameters.plugin_data, 0, sizeof(copy->parameters.plugin_data));
			copy->parameters.plugin_count = 0;
			synchronize_game_description();
		}
		return;
	}
	const int16_t index = find_network_player_index(uint32_t(net_get_local_player_id(game)));
	bool was_ready = false, was_persistent = false;
	if (index >= 0 && vael_net_globals.players[index].agreed_to_play)
	{
		// The change is made on a copy and sent as a player record; the local table isn't written
		// here.
		new_player_data changed = vael_net_globals.players[index];
		was_ready = true;
		// Remembered before the wait, because only a persistent ready is given back afterwards. A
		// player who was ready without it must agree again.
		was_persistent = changed.persistent_ready != 0;
		changed.agreed_to_play = 0;
		send_player_record(changed);
	}
	network_vael_net_process();
	// The handlers of that pass may have replaced the description.
	const net_game_description description = vael_net_globals.current_game_description;
	bool shown = false;
	const bool refreshed_or_closed = show_missing_plugins(&description, _called_from_joined_game, &shown);
	if (!shown)
	{
		missing_plugins_dialog = nullptr;
		do_join_game_failed_dialog(error, &description, _called_from_joined_game);
		// Leaving goes through the pregame's own item handling, as if its leave button had been
		// hit, so nothing is torn down here.
		vael_net_globals.item_hit_via_network = iPREGAME_LEAVE_GAME;
		return;
	}
	if (!refreshed_or_closed)
	{
		vael_net_globals.item_hit_via_network = iPREGAME_LEAVE_GAME;
		return;
	}
	// The game pointer is read afresh, since the game may have ended during the wait, and the
	// player's index is looked up again because the table may have changed. A nested refresh
	// normally finds the ready flag already withdrawn, which leaves restoring it to the outer
	// call.
	if (was_ready && was_persistent && vael_net_globals.game)
	{
		const int16_t again = find_network_player_index(uint32_t(net_get_local_player_id(vael_net_globals.game)));
		if (again >= 0)
		{
			new_player_data changed = vael_net_globals.players[again];
			changed.agreed_to_play = 1;
			send_player_record(changed);
		}
	}
}
