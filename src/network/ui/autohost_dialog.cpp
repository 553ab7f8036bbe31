// autohost_dialog: the playlist dialog.
#include "autohost_dialog.h"

#include <cstdio>
#include <cstring>

#include "autohost.h"
#include "collections.h"
#include "dialogs.h"
#include "network_session.h"
#include "services_dialogs.h"
#include "shell_hooks.h"

namespace
{

// Stands in until register_autohost_dialog_procs is given a real dialog. Its false reads as a
// cancelled edit, so Edit and Add then leave the playlist as it was.
bool no_parameters_dialog(void *, net_game_description *, int16_t) { return false; }

struct autohost_dialog_globals_data
{
	autohost_dialog_procs procs = {no_parameters_dialog};
};
autohost_dialog_globals_data autohost_dialog_globals;

// The position is the top left corner; open_autohost_dialog works out the size from the control
// type, which is why none is stored here.
struct playlist_button
{
	int16_t item;
	tag type;
	int16_t x, y;
	const char *text;
};
// 60 x 22 each, the arrows 20 x 22.
const playlist_button playlist_buttons[] = {
	{iEDIT, DIALOG_BUTTON_TAG, 92, 253, "Edit"},
	{iADD, DIALOG_BUTTON_TAG, 26, 253, "Add"},
	{iDELETE, DIALOG_BUTTON_TAG, 158, 253, "Delete"},
	{iMOVE_ITEM, DIALOG_DOUBLE_ARROW_TAG, 220, 253, ""},
};

// Tries up to three sources in turn. The buffer is emptied first because each fallback runs only
// while name[0] is still zero. The precision in the formats stops the read at the end of the
// field, so a name that fills its array without a terminator is not overrun.
void row_name(const net_game_description *entry, char *name, int32_t size)
{
	name[0] = 0;
	get_mesh_display_name_in_plugin_list(entry->parameters.scenario_tag, name, size, entry->parameters.plugin_data, NEW_GAME_PLUGIN_DATA_SIZE);
	// A map in no plugin of the entry: its stored name, else the game's.
	if (!name[0]) snprintf(name, size_t(size), "%.*s", int(sizeof(entry->map_name)), entry->map_name);
	if (!name[0]) snprintf(name, size_t(size), "%.*s", int(sizeof(entry->name)), entry->name);
}

// The slot is given as the row's identifier, which is how selected_slot gets from the selected row
// back to its playlist entry.
void add_row(dialog_data *dialog, const net_game_description *entry, int16_t slot)
{
	char name[256];
	row_name(entry, name, sizeof(name));
	add_string_to_list(dialog, iLIST, name, slot, true);
}

void rename_row(dialog_data *dialog, const net_game_description *entry, int16_t slot)
{
	char name[256];
	row_name(entry, name, sizeof(name));
	change_string_list_item_name(dialog, iLIST, slot, name);
}

// Looks at every slot and not just up to the first empty one, so the count holds even if the used
// entries have gaps between them.
int16_t used_entries(const autohost_preferences *record)
{
	int16_t used = 0;
	for (const net_game_description &entry : record->playlist) used += autohost_entry_used(&entry) ? 1 : 0;
	return used;
}

// One co-operative entry anywhere in the playlist is enough, whichever row is selected, since the
// whole list is what gets hosted in turn.
bool cooperative_entry_in_ranked_room(const autohost_preferences *record)
{
	if (!get_network_session_hooks()->current_metaserver_room_is_ranked()) return false;
	for (const net_game_description &entry : record->playlist)
		if (autohost_entry_used(&entry) && (entry.parameters.option_flags & _game_option_cooperative_flag)) return true;
	return false;
}

void service_caller_link(int16_t called_from)
{
	if (called_from == _called_from_metaserver) idle_metaserver();
	else if (called_from == _called_from_joined_game) network_vael_net_process();
}

// The rows again from the record, in slot order.
void refill_rows(dialog_data *dialog, const autohost_preferences *record)
{
	bitmap_empty_list(dialog, iLIST);
	for (int16_t slot = 0; slot < MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES; ++slot)
		if (autohost_entry_used(&record->playlist[slot])) add_row(dialog, &record->playlist[slot], slot);
}

// An identifier outside the playlist, as when no row is selected, becomes NONE, so callers need
// only that one test before they index the playlist.
int16_t selected_slot(dialog_data *dialog)
{
	const int32_t slot = get_string_list_selected_identifier(dialog, iLIST);
	return slot >= 0 && slot < MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES ? int16_t(slot) : int16_t(NONE);
}

// The dialog changes the entry in place. The observer flag is set again after an accepted edit, so
// no edited entry can lose it; a cancelled edit leaves the flags alone.
bool edit_entry(net_game_description *entry, int16_t called_from)
{
	if (!autohost_dialog_globals.procs.netgame_parameters_dialog(nullptr, entry, called_from)) return false;
	entry->parameters.option_flags |= _game_option_server_is_observer_flag;
	return true;
}

void delete_entry(dialog_data *dialog, autohost_preferences *record, int16_t slot)
{
	// Copies upwards from the deleted slot, so each entry is read before it is overwritten. With
	// slots 0 to 4 used and slot 2 deleted, 3 moves to 2 and 4 to 3. The last slot has no
	// successor to copy, so it is marked empty by its tag.
	for (int16_t later = slot; later + 1 < MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES; ++later) record->playlist[later] = record->playlist[later + 1];
	record->playlist[MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES - 1].parameters.scenario_tag = tag(NONE);
	// Entries after the gap now have other slots, so the rows' identifiers are stale and the list
	// must be filled again, not just shortened.
	refill_rows(dialog, record);
	// Selects the nearest used entry before the gap: deleting slot 2 selects slot 1. Deleting slot
	// 0 finds none, and the search from the front then picks the first entry left.
	int16_t before = NONE;
	for (int16_t earlier = int16_t(slot - 1); earlier >= 0 && before == NONE; --earlier)
		if (autohost_entry_used(&record->playlist[earlier])) before = earlier;
	if (before == NONE)
		for (int16_t first = 0; first < MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES && before == NONE; ++first)
			if (autohost_entry_used(&record->playlist[first])) before = first;
	if (before != NONE) select_string_list_by_identifier(dialog, iLIST, before);
}

// Swaps the entry with its nearest used neighbour after it (down) or before it; false at the end.
bool move_entry(dialog_data *dialog, autohost_preferences *record, int16_t slot, bool down)
{
	int16_t other = NONE;
	// Steps over unused slots. Moving down from slot 1 with slot 2 empty and slot 3 used swaps 1
	// and 3.
	for (int16_t at = int16_t(down ? slot + 1 : slot - 1); at >= 0 && at < MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES && other == NONE; at = int16_t(down ? at + 1 : at - 1))
		if (autohost_entry_used(&record->playlist[at])) other = at;
	if (other == NONE) return false;
	const net_game_description moved = record->playlist[slot];
	record->playlist[slot] = record->playlist[other];
	record->playlist[other] = moved;
	// Both slots stay in use, so the rows keep their identifiers and only their names change
	// places.
	rename_row(dialog, &record->playlist[slot], slot);
	rename_row(dialog, &record->playlist[other], other);
	// The selection follows the moved entry, so repeated clicks on the arrow carry the same entry
	// further.
	select_string_list_by_identifier(dialog, iLIST, other);
	return true;
}

} // namespace

void register_autohost_dialog_procs(const autohost_dialog_procs *procs)
{
	autohost_dialog_globals.procs.netgame_parameters_dialog =
		procs && procs->netgame_parameters_dialog ? procs->netgame_parameters_dialog : no_parameters_dialog;
}

bool open_autohost_dialog(net_game_description *description, int16_t called_from)
{
	dialog_data *dialog = new_dialog(SERVER_SWITCH_DIALOG_TAG, nullptr, nullptr, -1, _dialog_is_centered_flag | _dialog_erases_screen_flag);
	if (!dialog) return false;
	const int16_t background = try_and_get_collection_index(SERVER_SWITCH_DIALOG_BACKGROUND);
	if (background != NONE) set_dialog_background(dialog, background, 0);
	for (const playlist_button &button : playlist_buttons)
	{
		rectangle2d bounds;
		bounds.left = button.x;
		bounds.top = button.y;
		bounds.right = int16_t(button.x + (button.type == DIALOG_DOUBLE_ARROW_TAG ? 20 : 60));
		bounds.bottom = int16_t(button.y + 22);
		new_unpressed_control(dialog, button.type, button.item, &bounds, button.text);
	}
	set_double_arrow_control_draw_text(dialog, iMOVE_ITEM, false);
	set_bitmap_dialog_static_item_text(dialog, iTEXT, "Autohost Playlist");
	set_button_control_name(dialog, iAUTOHOST_OK, called_from == _called_from_joined_game ? "OK" : "Start");
	set_default_dialog_item(dialog, iAUTOHOST_OK);
	set_dialog_cancel_item(dialog, iAUTOHOST_CANCEL);
	// Sorting by name would break the match between row order and playlist order, which the arrows
	// rely on.
	set_string_list_sorted(dialog, iLIST, false);
	bitmap_set_list_flag(dialog, iLIST, _list_cant_lose_selection_flag, true);
	bitmap_set_list_flag(dialog, iLIST, _list_has_shaded_background_flag, false);

	autohost_preferences *record = read_autohost_preferences();
	bool result = false;
	if (record)
	{
		refill_rows(dialog, record);
		int16_t selected = autohost.playlist_index;
		// The stored index may point past the playlist or at a slot emptied since, so the range is
		// tested before the array is read; slot 0 is the fallback.
		if (selected < 0 || selected >= MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES || !autohost_entry_used(&record->playlist[selected])) selected = 0;
		select_string_list_by_identifier(dialog, iLIST, selected);

		bool changed = false;
		for (bool done = false; !done;)
		{
			const int16_t used = used_entries(record);
			// Worked out again on every pass, since the last action may have changed the count or
			// an entry's flags. The iDELETE case repeats its test, and so also refuses when the
			// count is 0.
			bitmap_set_item_enabled(dialog, iDELETE, used != 1);
			bitmap_set_item_enabled(dialog, iADD, used != MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES);
			bitmap_set_item_enabled(dialog, iAUTOHOST_OK, !cooperative_entry_in_ranked_room(record));
			const int16_t item = modal_dialog(dialog);
			service_caller_link(called_from);
			const int16_t slot = selected_slot(dialog);
			switch (item)
			{
			case iAUTOHOST_OK:
				// This break leaves only the switch: with no row selected the dialog stays open.
				if (slot == NONE) break;
				autohost.current_autohosted_game = record->playlist[slot];
				*description = record->playlist[slot];
				autohost.playlist_index = slot;
				result = true;
				done = true;
				break;
			case iAUTOHOST_CANCEL:
			case NONE: done = true; break;
			case iEDIT:
				if (slot != NONE && edit_entry(&record->playlist[slot], called_from))
				{
					rename_row(dialog, &record->playlist[slot], slot);
					changed = true;
				}
				break;
			case iADD:
			{
				int16_t empty = NONE;
				for (int16_t at = 0; at < MAXIMUM_AUTOHOST_PLAYLIST_ENTRIES && empty == NONE; ++at)
					if (!autohost_entry_used(&record->playlist[at])) empty = at;
				if (empty == NONE || slot == NONE) break;
				// Works on a local copy that starts with whatever the empty slot holds; only the
				// game name comes from the selected entry.
				net_game_description entry = record->playlist[empty];
				memcpy(entry.name, record->playlist[slot].name, sizeof(entry.name));
				// The slot stays empty unless the edit is taken.
				if (!edit_entry(&entry, called_from) || !autohost_entry_used(&entry)) break;
				record->playlist[empty] = entry;
				add_row(dialog, &record->playlist[empty], empty);
				select_string_list_by_identifier(dialog, iLIST, empty);
				changed = true;
				break;
			}
			case iDELETE:
				if (slot == NONE || used_entries(record) <= 1) break;
				delete_entry(dialog, record, slot);
				changed = true;
				break;
			case iMOVE_ITEM:
				// A nonzero last click means down. A move that finds no neighbour returns false
				// and does not count as a change.
				if (slot != NONE && move_entry(dialog, record, slot, get_double_arrow_control_last_click(dialog, iMOVE_ITEM) != 0)) changed = true;
				break;
			default: break;
			}
		}
		// Edits are kept whichever way the dialog ends.
		if (changed) write_autohost_preferences();
		// Comes after the write and after the last use of record, which points into the
		// preferences until here.
		release_autohost_preferences();
	}
	dispose_dialog(dialog);
	return result;
}
