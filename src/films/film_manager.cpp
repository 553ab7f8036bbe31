// film_manager: the film manager dialog.
#include "film_manager.h"

#include <cstring>

#include "dialogs.h"
#include "errors.h"
#include "film_format.h"
#include "plugins.h"
#include "recording.h"
#include "services_dialogs.h"
#include "shell_hooks.h"
#include "tag_dialogs.h"
#include "tag_files.h"

// Runs the modal dialog that lists films, starts one, and saves, deletes or renames them.
// film_replay_manager builds the dialog, fills the list through the version filter, then loops on
// item hits until a film is started or the dialog is cancelled. Whenever the selection or the list
// changes, setup_replay_dialog_to_match_header sets the buttons again from the film's header. The
// label of item 1 doubles as state: the loop compares it with the saved original to decide between
// playing and looking for plugins. Both ways out of the loop dispose the dialog and close the
// temporary plugins.
const char FIND_PLUGINS_BUTTON_NAME[] = "Find Plugins";

namespace
{

enum
{
	MAXIMUM_LISTED_FILMS = 2048,
	MAXIMUM_LISTED_MISSING_PLUGINS = 64,
	HELP_TEXT_TRIM = 16
};

struct film_manager_globals_record
{
	int16_t last_selected_replay_index; // -1 none
	// The label item 1 had when the dialog opened, kept because
	// setup_replay_dialog_to_match_header overwrites it.
	char begin_replay_button_name[BEGIN_REPLAY_BUTTON_NAME_SIZE];
};

film_manager_globals_record film_manager_globals = {NONE, {}};

// Callback for append_tags_to_tag_list; the unused pointer receives the nullptr that
// fill_film_list passes.
bool listed_film(int32_t tag_index, void *)
{
	return film_valid_replay_or_save_version(tag_index);
}

int32_t selected_film(dialog_data *dialog)
{
	return get_tag_list_selected_header(dialog, iRECORDINGS_TO_GET_LIST);
}

// The list's row holding the tag, or NONE.
int16_t row_of_tag(dialog_data *dialog, int32_t tag_index)
{
	const int16_t count = bitmap_get_listbox_row_count(dialog, iRECORDINGS_TO_GET_LIST);
	for (int16_t row = 0; row < count; ++row)
	{
		tag_list_data data = {NONE};
		// Goes in as the room available and is checked afterwards, so a row whose data has another
		// size never matches.
		int16_t length = int16_t(sizeof(data));
		bitmap_get_listbox_row_data(dialog, iRECORDINGS_TO_GET_LIST, row, &data, &length);
		if (length == int16_t(sizeof(data)) && data.tag_index == tag_index) return row;
	}
	return NONE;
}

// NONE is accepted and leaves the selection alone, so a result of row_of_tag can be passed
// straight in.
void select_row(dialog_data *dialog, int16_t row)
{
	if (row == NONE) return;
	bitmap_select_list_item(dialog, iRECORDINGS_TO_GET_LIST, row);
	bitmap_focus_on_list_item(dialog, iRECORDINGS_TO_GET_LIST, row);
}

void fill_film_list(dialog_data *dialog)
{
	bitmap_empty_list(dialog, iRECORDINGS_TO_GET_LIST);
	append_tags_to_tag_list(dialog, iRECORDINGS_TO_GET_LIST, RECORDING_GROUP_TAG, listed_film, nullptr, true);
}

// The recorded map is there with the plugins its game names.
bool map_available(const recording_file_header &header)
{
	// No display name is wanted, hence the null buffer of size 0; only the result counts.
	return get_mesh_display_name_in_plugin_list(header.game.parameters.scenario_tag, nullptr, 0, header.game.parameters.plugin_data,
		NEW_GAME_PLUGIN_DATA_SIZE);
}

// Disposes the dialog whether or not the replay started, so the caller must return at once and not
// touch it again. With NONE_TAG no start is tried and the result is false.
bool start_film(dialog_data *dialog, tag subgroup, new_game_data *data)
{
	const bool started = subgroup != NONE_TAG && private_start_replay(subgroup, data, true);
	dispose_dialog(dialog);
	tag_file_plugin_close_temporary();
	return started;
}

} // namespace

void setup_replay_dialog_to_match_header(dialog_data *dialog, int32_t tag_index)
{
	// Both start disabled, so a missing last film, an unreadable header or an absent map leaves
	// them that way.
	bitmap_set_item_enabled(dialog, iREPLAY_LAST_GAME, false);
	bitmap_set_item_enabled(dialog, iSAVE_LAST_REPLAY, false);
	const tag last_subgroup = get_last_recording_subgroup();
	const int32_t last_film = last_subgroup == NONE_TAG ? NONE : tag_file_open(RECORDING_GROUP_TAG, last_subgroup);
	recording_file_header header;
	if (last_film != NONE && read_recording_header(last_film, &header) && map_available(header))
	{
		bitmap_set_item_enabled(dialog, iREPLAY_LAST_GAME, true);
		bitmap_set_item_enabled(dialog, iSAVE_LAST_REPLAY, true);
	}

	const bool selected = tag_index != NONE;
	bitmap_set_item_visible(dialog, iGAME_PANEL, selected);
	bitmap_set_item_visible(dialog, iPLAYER_LIST, selected);
	bitmap_set_item_enabled(dialog, iDELETE_REPLAY, selected);
	bitmap_set_item_enabled(dialog, iRENAME_REPLAY, selected);
	bitmap_set_item_enabled(dialog, 1, selected);
	if (!selected) return;
	if (!read_recording_header(tag_index, &header)) return;
	// The film that still carries the last film's name cannot be renamed; the match is by name,
	// not by tag index.
	if (strcmp(tag_file_name_get(tag_index), get_last_film_name()) == 0) bitmap_set_item_enabled(dialog, iRENAME_REPLAY, false);

	missing_plugin_info missing[MAXIMUM_LISTED_MISSING_PLUGINS];
	const int32_t missing_count =
		tag_file_plugins_decode_missing(header.game.parameters.plugin_data, NEW_GAME_PLUGIN_DATA_SIZE, missing, MAXIMUM_LISTED_MISSING_PLUGINS);
	if (map_available(header))
	{
		// The map can be present while other plugins are missing: with a missing_count of 2 the
		// button offers to find them, with 0 it gets its own label back.
		set_button_control_name(dialog, 1, missing_count > 0 ? FIND_PLUGINS_BUTTON_NAME : film_manager_globals.begin_replay_button_name);
		bitmap_set_item_enabled(dialog, 1, true);
	}
	else
	{
		set_button_control_name(dialog, 1, FIND_PLUGINS_BUTTON_NAME);
		// Without the map, the button is of use only if there is a plugin to look for.
		bitmap_set_item_enabled(dialog, 1, missing_count > 0);
	}
	set_dialog_item_dirty(dialog, iREPLAY_LAST_GAME);
}

bool film_replay_manager(new_game_data *data)
{
	if (!tag_file_exists(DIALOG_GROUP_TAG, STANDARD_GET_REPLAY_TAG)) return false;
	dialog_data *dialog = new_dialog(STANDARD_GET_REPLAY_TAG, nullptr, nullptr, NONE, _dialog_is_centered_flag);
	if (!dialog) return false;
	film_manager_globals_record &g = film_manager_globals;
	set_tag_dialog_background(dialog, REPLAY_MANAGER_BACKGROUND_TAG);
	// Must come before the first setup_replay_dialog_to_match_header, which may replace this
	// label.
	get_button_control_name(dialog, 1, g.begin_replay_button_name, BEGIN_REPLAY_BUTTON_NAME_SIZE - 1);
	set_default_dialog_item(dialog, 1);
	set_dialog_cancel_item(dialog, 2);
	bitmap_set_listbox_doubleclick_itemhit(dialog, iRECORDINGS_TO_GET_LIST, 1);
	bitmap_set_list_flag(dialog, iRECORDINGS_TO_GET_LIST, _list_has_shaded_background_flag, false);
	bitmap_set_list_flag(dialog, iRECORDINGS_TO_GET_LIST, _list_draw_focus_box_flag, false);
	bitmap_set_list_flag(dialog, iPLAYER_LIST, _list_has_shaded_background_flag, false);
	bitmap_set_list_maximum_row_count(dialog, iRECORDINGS_TO_GET_LIST, MAXIMUM_LISTED_FILMS);
	for (int16_t help : {int16_t(iHELP_TEXT1), int16_t(iHELP_TEXT2)})
	{
		rectangle2d bounds;
		get_dialog_item_bounds(dialog, help, &bounds);
		// A bottom of 300 becomes 284; the top stays, so the text only gets shorter.
		bounds.bottom = int16_t(bounds.bottom - HELP_TEXT_TRIM);
		set_dialog_item_bounds(dialog, help, &bounds);
	}

	fill_film_list(dialog);
	if (g.last_selected_replay_index != NONE)
	{
		select_row(dialog, g.last_selected_replay_index);
		// The remembered row is used once; cancelling this time leaves nothing to restore at the
		// next opening.
		g.last_selected_replay_index = NONE;
	}
	int32_t shown = selected_film(dialog);
	setup_replay_dialog_to_match_header(dialog, shown);

	for (;;)
	{
		const int16_t item = modal_dialog(dialog);
		switch (item)
		{
		case iRECORDINGS_TO_GET_LIST:
			// A hit on the row already shown changes nothing, so its header is not read again.
			if (selected_film(dialog) != shown)
			{
				shown = selected_film(dialog);
				setup_replay_dialog_to_match_header(dialog, shown);
			}
			break;
		case 1:
		{
			const int32_t tag_index = selected_film(dialog);
			if (tag_index == NONE)
			{
				log_message(VAEL_HERE, "assert: %s", "tag_index != NONE");
				break;
			}
			char text[BEGIN_REPLAY_BUTTON_NAME_SIZE];
			get_button_control_name(dialog, 1, text, sizeof(text) - 1);
			// A different label means the button currently offers to find plugins. They are
			// counted afresh, and only a positive count opens the plugin dialog; otherwise the
			// film is started.
			if (strcmp(text, g.begin_replay_button_name) != 0)
			{
				missing_plugin_info missing[MAXIMUM_LISTED_MISSING_PLUGINS];
				const int32_t count = film_recording_missing_plugins(tag_index, missing, MAXIMUM_LISTED_MISSING_PLUGINS);
				if (count > 0)
				{
					open_missing_plugins_dialog(missing, count, _called_from_local_dialog);
					break;
				}
			}
			g.last_selected_replay_index = bitmap_get_listbox_value(dialog, iRECORDINGS_TO_GET_LIST);
			// A failed start also ends the dialog, and the caller gets the same false as for a
			// cancel.
			return start_film(dialog, tag_file_get_header_subgroup(tag_index), data);
		}
		case 2:
			dispose_dialog(dialog);
			tag_file_plugin_close_temporary();
			return false;
		case iSAVE_LAST_REPLAY:
		{
			int32_t kept = NONE;
			film_save_last_replay(nullptr, &kept);
			fill_film_list(dialog);
			// kept stays NONE unless the save sets it, and then no row is selected.
			if (kept != NONE) select_row(dialog, row_of_tag(dialog, kept));
			shown = selected_film(dialog);
			// Done even if the selection is the same, since the state of the last film's buttons
			// may have changed too.
			setup_replay_dialog_to_match_header(dialog, shown);
			set_dialog_dirty(dialog);
			break;
		}
		case iDELETE_REPLAY:
		{
			const int32_t tag_index = selected_film(dialog);
			const int16_t row = bitmap_get_listbox_value(dialog, iRECORDINGS_TO_GET_LIST);
			if (tag_index != NONE && sure_you_want_to_delete(tag_index, RECORDING_GROUP_TAG) && tag_file_delete(tag_index))
			{
				fill_film_list(dialog);
				const int16_t rows = bitmap_get_listbox_row_count(dialog, iRECORDINGS_TO_GET_LIST);
				// Selects the row above the deleted one, limited to the new list: row 5 with 9
				// rows left gives 4, with 3 rows left gives 2. Deleting row 0 selects nothing
				// here.
				if (row > 0 && rows > 0) select_row(dialog, int16_t(row - 1 < rows ? row - 1 : rows - 1));
			}
			shown = selected_film(dialog);
			setup_replay_dialog_to_match_header(dialog, shown);
			set_dialog_dirty(dialog);
			break;
		}
		case iREPLAY_LAST_GAME:
			return start_film(dialog, get_last_recording_subgroup(), data);
		case iRENAME_REPLAY:
		{
			int32_t tag_index = selected_film(dialog);
			if (tag_index == NONE) break;
			// The index is passed by address, so the search below uses whatever it holds after the
			// rename.
			bitmap_rename_tag(&tag_index, "", RECORDING_GROUP_TAG, get_last_film_name());
			fill_film_list(dialog);
			select_row(dialog, row_of_tag(dialog, tag_index));
			shown = selected_film(dialog);
			setup_replay_dialog_to_match_header(dialog, shown);
			set_dialog_dirty(dialog);
			break;
		}
		default: break;
		}
	}
}
