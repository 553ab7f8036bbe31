// preferences_dialog: the preferences dialog and its game, sound and
// interface panels, the interface file, and the plugins dialog.
#include "preferences_dialog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "collections.h"
#include "controls_dialog.h"
#include "dialogs.h"
#include "errors.h"
#include "files.h"
#include "game_preferences.h"
#include "input_definitions.h"
#include "life_cycle.h"
#include "main_menu.h"
#include "plugins.h"
#include "screen_preferences.h"
#include "shell_hooks.h"
#include "shell_main.h"
#include "string_lists.h"
#include "services_network.h"
#include "tag_file_format.h"
#include "tag_files.h"

namespace
{

// Runs the preferences dialog as a modal loop that sends setup, item hits and either commit or
// discard to five panel handlers, three of them here. Setup keeps the volume and interface name in
// preferences_globals, from which discard restores them. The chosen interface name comes from a
// file, changes in the switch dialog and goes back to the file when commit finds it different,
// which also reloads the tag files. The plugins dialog moves rows between two lists, opens one
// plugin at a time for its banner and encodes the active list into the caller's buffer on OK.
constexpr tag PREFERENCES_BACKGROUND_TAG = make_tag("!prf");
constexpr tag NO_BLOOD_STRINGS_TAG = make_tag("innb");
constexpr const char *INTERFACE_FILE_NAME = "interface";

// The sound record's flags the sound panel edits (the sound manager's).
enum : uint32_t
{
	_sound_preferences_3D_positional_audio_flag = 1,
	_sound_preferences_ambient_flag = 2,
	_sound_preferences_disable_menu_music_flag = 8
};

// The plugin information record's flags (its version field).
enum : int16_t
{
	_plugin_relies_on_another_plugin_flag = 4
};

// Items are numbered per dialog, so values repeat: iSWITCH_OK and iOK_BUTTON are both 1. A
// constant is meaningful only with its own dialog.
enum
{
	// The interface switch dialog's items.
	iSWITCH_OK = 1,
	iSWITCH_CANCEL = 2,
	iSWITCH_LIST = 3,
	iSWITCH_TITLE = 4,
	// The plugins dialog's items.
	iOK_BUTTON = 1,
	iCANCEL_BUTTON = 2,
	iINACTIVE_PLUGIN_LIST_CONTROL = 4,
	iACTIVE_PLUGIN_LIST_CONTROL = 5,
	iPLUGIN_GRAPHIC = 7,
	iINACTIVE_TO_ACTIVE_BUTTON = 8,
	iACTIVE_TO_INACTIVE_BUTTON = 9,
	iLOAD_INSTRUCTIONS = 10,
	iFILTER_TEXT = 11,
	iFILTER_BOX = 12,
	// 'baie' sequences of the plugins dialog's and the game panel's buttons.
	_right_arrow_sequence = 17,
	_left_arrow_sequence = 18,
	_help_sequence = 21,
	// Cannot collide with a plugin's row, because those use the plugin index, counted from 0, as
	// their identifier.
	DEFAULT_INTERFACE_ROW = -1
};

struct preferences_dialog_globals
{
	// Empty means the default interface. The extra byte holds the terminator after a name of the
	// full 31 characters.
	char chosen_interface[MAXIMUM_INTERFACE_NAME_LENGTH + 1];
	// The name as it stood at setup. Commit compares against it to detect a change, and discard
	// copies it back.
	char old_chosen_interface[MAXIMUM_INTERFACE_NAME_LENGTH + 1];
	int16_t temp_volume; // the master volume when the dialog opened
	// The plugin whose banner shows, and the banner's collection.
	int16_t banner_plugin_index;
	// Either index is NONE while its resource is not held; clear_plugin_banner relies on this to
	// release each one only once.
	int16_t banner_collection_index;
};

preferences_dialog_globals preferences_globals = {{}, {}, 256, NONE, NONE};

// ---------------------------------------------------------------- the game panel

struct game_flag_item
{
	int16_t item;
	uint32_t flag;
};

// Setup and commit both walk this table, so a checkbox listed here is loaded and stored without
// further code in the panel.
const game_flag_item game_flag_items[] = {
	{iSHOW_SUBTITLES, _game_pref_show_subtitles_flag},
	{iSHOW_STATUS_BAR, _game_pref_status_bar_visible_flag},
	{iSHOW_CONTROL_BAR, _game_pref_control_bar_visible_flag},
	{iUSE_TRANSPARENCY, _game_pref_use_transparency_flag},
	{iQDX_FACING_ARROWS, _game_pref_qdx_facing_arrows_flag},
	{iQDX_SELECTION_BOXES, _game_pref_qdx_selection_boxes_flag},
	{iNO_PERSISTENT_FORMATIONS, _game_pref_no_persistent_formations_flag},
	{iPERSISTENT_READY, _game_pref_use_persistent_ready_flag},
	{iHIDE_UNDERWATER, _game_pref_hide_underwater_flag},
	{iAUTOSAVE_FILMS, _game_pref_autosave_films_flag},
	{iUSE_MULTICORE, _game_pref_multicore_flag},
};

void show_no_blood_button(dialog_data *dialog)
{
	// The list holds two captions: string 0 while the censored flag is clear, string 1 while it is
	// set. A missing list or string gives an empty caption. The preferences record is used
	// unchecked here, so callers must have made sure it exists, as the game panel does.
	const int16_t list = string_list_tag_to_string_index(NO_BLOOD_STRINGS_TAG);
	const bool locked = get_game_preferences()->flags & _game_pref_censored_flag;
	const char *text = list != NONE ? get_string_from_list(list, locked ? 1 : 0) : nullptr;
	set_button_control_name(dialog, iNO_BLOOD, text ? text : "");
}

// ---------------------------------------------------------------- the interface file

void interface_file_reference(file_reference *reference)
{
	file_reference_create(reference, _file_reference_application_relative);
	file_reference_add_directory(reference, "preferences");
	file_reference_set_name(reference, INTERFACE_FILE_NAME);
}

// Deletes the file, then writes the name when there is one.
void write_interface_file(const char *name)
{
	// An empty name ends with no file at all, which the loader reads as the default interface.
	// Deleting first also keeps the tail of a longer old name from surviving a shorter new one.
	file_reference reference;
	interface_file_reference(&reference);
	if (file_exists(&reference)) file_delete(&reference);
	if (!name[0]) return;
	if (!file_create(&reference) || !file_open(&reference, _permission_write_flag)) return;
	// Only the characters are written. A name of four letters makes a four-byte file, and the
	// loader gets the end of the name from the number of bytes it read.
	file_write(&reference, int32_t(strlen(name)), name);
	file_close(&reference);
}

// ---------------------------------------------------------------- the interface switch dialog

void choose_interface(dialog_data *preferences)
{
	// Without the dialog's tag the current choice stays as it is.
	if (!tag_file_exists(DIALOG_GROUP_TAG, INTERFACE_SWITCH_DIALOG_TAG)) return;
	dialog_data *dialog = new_dialog(INTERFACE_SWITCH_DIALOG_TAG, nullptr, nullptr, -1, _dialog_is_centered_flag | _dialog_has_bevel_flag);
	if (!dialog) return;
	const int16_t background = try_and_get_collection_index(INTERFACE_SWITCH_DIALOG_BACKGROUND);
	if (background != NONE) set_dialog_background(dialog, background, 0);
	// Sorting is off so that the rows stay in the order they are added, with Default ahead of the
	// plugins.
	set_string_list_sorted(dialog, iSWITCH_LIST, false);
	add_string_to_list(dialog, iSWITCH_LIST, "Default", DEFAULT_INTERFACE_ROW, true);
	// Stays on Default when nothing is chosen or when the chosen interface is no longer among the
	// plugins.
	int32_t chosen_row = DEFAULT_INTERFACE_ROW;
	for (int16_t index = 0; index < tag_file_get_plugin_count(); ++index)
	{
		plugin_info info;
		// Indexes that cannot be read and plugins of other types are passed over, so row positions
		// and plugin indexes can differ. That is why each row carries its index as identifier.
		if (!tag_file_indexed_plugin_get(index, &info) || info.type != _tag_file_type_interface) continue;
		add_string_to_list(dialog, iSWITCH_LIST, info.name, index, true);
		// Compares at most 31 characters, the most that chosen_interface can hold, so a name that
		// was cut when it was stored would still match.
		if (preferences_globals.chosen_interface[0] && strncmp(info.name, preferences_globals.chosen_interface, MAXIMUM_INTERFACE_NAME_LENGTH) == 0)
			chosen_row = index;
	}
	select_string_list_by_identifier(dialog, iSWITCH_LIST, chosen_row);
	set_bitmap_dialog_static_item_text(dialog, iSWITCH_TITLE, "Select Interface");
	set_default_dialog_item(dialog, iSWITCH_OK);
	set_dialog_cancel_item(dialog, iSWITCH_CANCEL);
	int16_t item;
	do
	{
		// Other hits, such as a click in the list, only go round again; the selection is read from
		// the list after OK.
		item = modal_dialog(dialog);
	} while (item != iSWITCH_OK && item != iSWITCH_CANCEL && item != NONE);
	if (item == iSWITCH_OK)
	{
		const int32_t row = get_string_list_selected_identifier(dialog, iSWITCH_LIST);
		plugin_info info;
		// Default, no selection and a plugin that cannot be read all lead to the empty name. With
		// row 3 selected, the name of plugin 3 is copied instead. Only the shared name changes
		// here; the file and the reload wait for the interface panel's commit.
		if (row == DEFAULT_INTERFACE_ROW || row == NONE || !tag_file_indexed_plugin_get(int16_t(row), &info))
			preferences_globals.chosen_interface[0] = 0;
		else
			snprintf(preferences_globals.chosen_interface, sizeof(preferences_globals.chosen_interface), "%s", info.name);
	}
	dispose_dialog(dialog);
	// The switch dialog lay over the preferences dialog, which therefore has to be drawn again.
	set_dialog_dirty(preferences);
}

void switch_interface(void)
{
	// This points into preferences_globals and is not a copy. The choice reaches the disk before
	// the tag files close, so it is already stored when the reload begins. The old files must be
	// closed before the new set opens, and the main menu, built from the old set, is closed before
	// the game returns to it.
	const char *name = preferences_globals.chosen_interface;
	log_message(VAEL_HERE, "Switching to %s...", name[0] ? name : "Default Interface");
	write_interface_file(name);
	tag_files_close();
	tag_files_open(false, nullptr, 0, -1);
	close_main_menu_dialog();
	initialize_vael_for_new_map(nullptr);
	set_game_state(_game_state_displaying_main_menu);
	log_message(VAEL_HERE, "Interface switch complete.");
}

// ---------------------------------------------------------------- the plugins dialog

void clear_plugin_banner(dialog_data *dialog)
{
	// A null dialog skips the item updates and only releases the resources, which is how the
	// plugins dialog cleans up on its way out. With a dialog, the art is taken off the item first
	// so that it does not refer to a deleted collection.
	if (dialog)
	{
		set_dialog_bitmap_art(dialog, iPLUGIN_GRAPHIC, NONE, NONE, NONE);
		set_bitmap_dialog_static_item_text(dialog, iLOAD_INSTRUCTIONS, "");
	}
	// The collection goes before the temporary plugin it was looked up from is closed.
	if (preferences_globals.banner_collection_index != NONE) delete_collection(preferences_globals.banner_collection_index);
	preferences_globals.banner_collection_index = NONE;
	if (preferences_globals.banner_plugin_index != NONE) tag_file_plugin_close_temporary();
	preferences_globals.banner_plugin_index = NONE;
}

void show_plugin_banner(dialog_data *dialog, int16_t list_item)
{
	// The previous banner is released before anything else, so no more than one plugin is open
	// temporarily. It also means that each early return below leaves the graphic and the text
	// empty.
	clear_plugin_banner(dialog);
	int16_t plugin_index = NONE;
	if (!get_plugin_list_selected_plugin_index(dialog, list_item, &plugin_index)) return;
	plugin_info info;
	if (!tag_file_indexed_plugin_get(plugin_index, &info)) return;
	if (tag_file_plugin_open_temporary(plugin_index) == NONE) return;
	// Recorded as soon as the plugin is open, so that clear_plugin_banner closes it even when no
	// banner collection is found.
	preferences_globals.banner_plugin_index = plugin_index;
	const int16_t banner = try_and_get_collection_index(PLUGIN_BANNER_COLLECTION_TAG);
	if (banner == NONE)
	{
		clear_plugin_banner(dialog);
		return;
	}
	preferences_globals.banner_collection_index = banner;
	set_dialog_bitmap_art(dialog, iPLUGIN_GRAPHIC, banner, 0, 0);
	// A version of -1 has every bit set and would pass the flag test, so it is ruled out first. A
	// version of 5 passes, since 5 & 4 is 4; a version of 3 does not.
	if (info.version != -1 && (info.version & _plugin_relies_on_another_plugin_flag))
	{
		// The url field may fill its whole array without a terminator. The precision stops the
		// copy at the array's size, and the extra byte leaves room for the zero.
		char url[sizeof(info.url) + 1];
		snprintf(url, sizeof(url), "%.*s", int(sizeof(info.url)), info.url);
		// A long url is cut to fit this buffer by snprintf.
		char text[160];
		snprintf(text, sizeof(text), "|BREQUIRES PLUGIN|p \"%s\"", url);
		set_bitmap_dialog_static_item_text(dialog, iLOAD_INSTRUCTIONS, text);
	}
	else
	{
		set_bitmap_dialog_static_item_text(dialog, iLOAD_INSTRUCTIONS, "");
	}
}

// Moves the selected plugin; false when the move failed (the dialog then closes).
bool move_selected_plugin(dialog_data *dialog, int16_t from, int16_t to)
{
	int16_t plugin_index = NONE;
	// No selection counts as success, so pressing an arrow with nothing selected leaves the dialog
	// open.
	if (!get_plugin_list_selected_plugin_index(dialog, from, &plugin_index)) return true;
	// The banner belongs to the selected row, which is about to leave its list.
	clear_plugin_banner(dialog);
	// The add is tried only after the removal worked, so a plugin is not put in the second list
	// while still in the first. On failure the dialog closes without OK, and the caller's plugin
	// data stays untouched.
	if (!remove_plugin_from_list(dialog, from, plugin_index) || !add_plugin_to_list(dialog, to, plugin_index)) return false;
	// Worked out again after each move in either direction: the sixteenth active plugin disables
	// the button, and moving one back to leave fifteen enables it.
	bitmap_set_item_enabled(dialog, iINACTIVE_TO_ACTIVE_BUTTON,
		bitmap_get_listbox_row_count(dialog, iACTIVE_PLUGIN_LIST_CONTROL) < MAXIMUM_ACTIVE_PLUGINS);
	return true;
}

void filter_key_listener(dialog_data *dialog, int16_t item, const action_data *)
{
	// Holds the 255 characters the edit box accepts and the terminator. Only the inactive list is
	// filtered, so the filter does not hide plugins that are already active.
	char text[MAXIMUM_PLUGIN_FILTER_LENGTH + 1];
	get_bitmap_dialog_edit_item_text(dialog, item, text, sizeof(text));
	set_plugin_list_filter_text(dialog, iINACTIVE_PLUGIN_LIST_CONTROL, text);
}

void keep_connection_alive(int16_t called_from)
{
	// The plugins dialog calls this each time modal_dialog returns, so the metaserver or the
	// joined game is still serviced while the player chooses. Callers with no connection fall
	// through to the default.
	switch (called_from)
	{
	case _called_from_metaserver:
		idle_metaserver();
		break;
	case _called_from_joined_game:
		vael_net_process();
		break;
	default:
		break;
	}
}

} // namespace

// ---------------------------------------------------------------- the dialog

bool handle_preferences_dialog(bool)
{
	if (!tag_file_exists(DIALOG_GROUP_TAG, PREFERENCES_DIALOG_TAG)) return false;
	dialog_data *dialog = new_dialog(PREFERENCES_DIALOG_TAG, nullptr, nullptr, -1, _dialog_is_centered_flag | _dialog_has_bevel_flag);
	if (!dialog) return false;
	// Verbs reach the panels in this order. The interface panel comes last, so on OK the other
	// panels have handled their commit before an interface change closes and reopens the tag
	// files.
	static const preferences_panel_proc panels[] = {game_preferences_panel_handler, sound_preferences_panel_handler,
		screen_preferences_panel_handler, controls_preferences_panel_handler, interface_preferences_panel_handler};
	// Hidden, yet still in game_flag_items, so the game panel goes on loading and storing its
	// flag.
	bitmap_set_item_visible(dialog, iUSE_MULTICORE, false);
	bitmap_set_item_visible(dialog, iNO_BLOOD, true);
	const int16_t background = try_and_get_collection_index(PREFERENCES_BACKGROUND_TAG);
	if (background != NONE) set_dialog_background(dialog, background, 0);
	set_default_dialog_item(dialog, iPREFERENCES_OK);
	set_dialog_cancel_item(dialog, iPREFERENCES_CANCEL);
	// Setup runs before the first modal_dialog call, so the items show the stored settings when
	// the loop starts. No item was hit, hence NONE.
	for (preferences_panel_proc panel : panels) panel(dialog, _panel_setup_verb, NONE);
	int16_t item;
	for (;;)
	{
		item = modal_dialog(dialog);
		if (item == iPREFERENCES_OK || item == iPREFERENCES_CANCEL || item == NONE) break;
		// Each hit goes to all the panels, and a panel picks out its own items. The loop does not
		// need to know which panel owns what.
		for (preferences_panel_proc panel : panels) panel(dialog, _panel_item_hit_verb, item);
	}
	// NONE, where the dialog ended without a button, is handled like Cancel.
	const int16_t verb = item == iPREFERENCES_OK ? _panel_commit_verb : _panel_discard_verb;
	// The dialog must still exist here, because commit reads the checkboxes from it.
	for (preferences_panel_proc panel : panels) panel(dialog, verb, item);
	dispose_dialog(dialog);
	return true;
}

bool game_preferences_panel_handler(dialog_data *dialog, int16_t verb, int16_t item)
{
	game_preferences_data *record = get_game_preferences();
	// Without a record every verb does nothing and still reports success.
	if (!record) return true;
	switch (verb)
	{
	case _panel_setup_verb:
		show_no_blood_button(dialog);
		set_button_control_shape(dialog, iHELP, get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG), _help_sequence);
		for (const game_flag_item &row : game_flag_items) set_checkbox_state(dialog, row.item, (record->flags & row.flag) != 0);
		break;
	case _panel_item_hit_verb:
		if (item == iNO_BLOOD)
		{
			// Acts at once instead of waiting for commit, and the caption is then read back from
			// the censored flag. Commit does not overwrite that flag, as it changes only the bits
			// listed in game_flag_items.
			press_no_blood_button();
			set_dialog_dirty(dialog);
			show_no_blood_button(dialog);
		}
		break;
	case _panel_commit_verb:
		for (const game_flag_item &row : game_flag_items)
			record->flags = get_checkbox_state(dialog, row.item) ? (record->flags | row.flag) : (record->flags & ~row.flag);
		shell_write_game_preferences();
		break;
	case _panel_teardown_verb:
	case _panel_discard_verb:
		break;
	default:
		vhalt();
		break;
	}
	return true;
}

bool sound_preferences_panel_handler(dialog_data *dialog, int16_t verb, int16_t item)
{
	int16_t volume = 0;
	uint32_t flags = 0;
	// The stored values are read again for each verb, so commit and discard start from the current
	// flags. When they cannot be read, setup shows the controls disabled with the slider at 0, and
	// the other verbs do nothing.
	if (!read_sound_preferences(&volume, &flags))
	{
		if (verb == _panel_setup_verb)
		{
			set_slider_extrema(dialog, iVOLUME, 0, 256);
			set_slider_value(dialog, iVOLUME, 0);
			for (int16_t disabled : {iVOLUME, i3D_POSITIONAL_AUDIO, iAMBIENT_SOUNDS, iPLAY_MUSIC}) bitmap_set_item_enabled(dialog, disabled, false);
		}
		return true;
	}
	switch (verb)
	{
	case _panel_setup_verb:
		// The slider's position is the master volume itself, from 0 to 256, so no scaling is
		// needed in either direction.
		set_slider_extrema(dialog, iVOLUME, 0, 256);
		set_slider_default_value(dialog, iVOLUME, 256);
		set_slider_value(dialog, iVOLUME, volume);
		bitmap_set_item_visible(dialog, i3D_POSITIONAL_AUDIO, false);
		set_checkbox_state(dialog, iAMBIENT_SOUNDS, (flags & _sound_preferences_ambient_flag) != 0);
		// The flag means that music is off while the box means that it is on, so the value is
		// inverted here and again in commit.
		set_checkbox_state(dialog, iPLAY_MUSIC, !(flags & _sound_preferences_disable_menu_music_flag));
		bitmap_set_item_visible(dialog, iSOUND_PROVIDER, false);
		// Dragging the slider changes the master volume at once, so the old value must be kept for
		// discard.
		preferences_globals.temp_volume = volume;
		break;
	case _panel_item_hit_verb:
		if (item == iPLAY_MUSIC)
		{
			// Starts or stops the music at once, but the flag is stored only on commit.
			if (get_checkbox_state(dialog, iPLAY_MUSIC)) start_main_menu_music();
			else stop_main_menu_music();
		}
		if (item == iSOUND_PROVIDER) log_message(VAEL_HERE, "assert: %s", "enable_sound_provider_control");
		if (item == iVOLUME) set_master_volume(int16_t(get_slider_value(dialog, iVOLUME)));
		break;
	case _panel_commit_verb:
		flags = get_checkbox_state(dialog, i3D_POSITIONAL_AUDIO) ? (flags | _sound_preferences_3D_positional_audio_flag)
																 : (flags & ~uint32_t(_sound_preferences_3D_positional_audio_flag));
		flags = get_checkbox_state(dialog, iAMBIENT_SOUNDS) ? (flags | _sound_preferences_ambient_flag) : (flags & ~uint32_t(_sound_preferences_ambient_flag));
		// Inverted as in setup: a checked box clears the disabling flag.
		flags = get_checkbox_state(dialog, iPLAY_MUSIC) ? (flags & ~uint32_t(_sound_preferences_disable_menu_music_flag))
														: (flags | _sound_preferences_disable_menu_music_flag);
		set_sound_preferences_flags(flags);
		break;
	case _panel_discard_verb:
		set_master_volume(preferences_globals.temp_volume);
		// The live checkbox changes never touched the stored flag, so it still tells whether the
		// music was wanted before the dialog opened.
		if (flags & _sound_preferences_disable_menu_music_flag) stop_main_menu_music();
		else start_main_menu_music();
		break;
	case _panel_teardown_verb:
		break;
	default:
		vhalt();
		break;
	}
	return true;
}

bool interface_preferences_panel_handler(dialog_data *dialog, int16_t verb, int16_t item)
{
	switch (verb)
	{
	case _panel_setup_verb:
		snprintf(preferences_globals.old_chosen_interface, sizeof(preferences_globals.old_chosen_interface), "%s",
			preferences_globals.chosen_interface);
		break;
	case _panel_item_hit_verb:
		if (item == iINTERFACES) choose_interface(dialog);
		break;
	case _panel_commit_verb:
		// Compares names and not clicks, so picking another interface and then the first one again
		// causes no reload.
		if (strcmp(preferences_globals.chosen_interface, preferences_globals.old_chosen_interface) != 0) switch_interface();
		break;
	case _panel_discard_verb:
		snprintf(preferences_globals.chosen_interface, sizeof(preferences_globals.chosen_interface), "%s",
			preferences_globals.old_chosen_interface);
		break;
	case _panel_teardown_verb:
		break;
	default:
		vhalt();
		break;
	}
	return true;
}

// ---------------------------------------------------------------- the interface set

void shell_load_interface_preferences(void)
{
	// Cleared first, so a file that is missing or cannot be opened means the default interface.
	preferences_globals.chosen_interface[0] = 0;
	file_reference reference;
	interface_file_reference(&reference);
	if (!file_exists(&reference) || !file_open(&reference, _permission_read_flag)) return;
	const int32_t length = file_read_with_length(&reference, MAXIMUM_INTERFACE_NAME_LENGTH, preferences_globals.chosen_interface);
	file_close(&reference);
	// The file has no terminator, so one is added after the bytes read. Four bytes put it at index
	// 4, and a full 31 at index 31, the last of the array. An empty file or a negative length puts
	// it at index 0, the default.
	preferences_globals.chosen_interface[length > 0 ? length : 0] = 0;
}

void save_interface_preferences(void)
{
	write_interface_file(preferences_globals.chosen_interface);
}

char *get_chosen_interface(void)
{
	// Hands out the live buffer and not a copy. It changes as soon as the switch dialog is
	// accepted, before OK in the preferences dialog, and must not be freed.
	return preferences_globals.chosen_interface;
}

// ---------------------------------------------------------------- the plugins dialog

void easy_plugins_dialog(int16_t which, int16_t called_from)
{
	game_preferences_data *record = get_game_preferences();
	switch (which)
	{
	case 0:
		do_choose_plugins_dialog(record->solo_plugin_data, &record->solo_plugin_count, called_from);
		break;
	case 1:
		do_choose_plugins_dialog(record->multi_plugin_data, &record->multi_plugin_count, called_from);
		break;
	default:
		vhalt();
		return;
	}
	// Runs after Cancel as well, when it writes the lists back unchanged.
	shell_write_game_preferences();
}

bool do_choose_plugins_dialog(void *default_plugins, int16_t *plugin_count, int16_t called_from)
{
	if (!tag_file_exists(DIALOG_GROUP_TAG, CHOOSE_PLUGINS_DIALOG)) return false;
	dialog_data *dialog = new_dialog(CHOOSE_PLUGINS_DIALOG, nullptr, nullptr, -1, _dialog_is_centered_flag | _dialog_has_bevel_flag);
	if (!dialog) return false;
	const int16_t background = try_and_get_collection_index(CHOOSE_PLUGINS_DIALOG_BACKGROUND);
	if (background != NONE) set_dialog_background(dialog, background, 0);
	// Both controls receive the same encoded data; the last argument makes one the inactive list
	// (1) and the other the active list (0).
	initialize_plugin_list_control(dialog, iINACTIVE_PLUGIN_LIST_CONTROL, default_plugins, ENCODED_PLUGIN_DATA_SIZE, 1);
	initialize_plugin_list_control(dialog, iACTIVE_PLUGIN_LIST_CONTROL, default_plugins, ENCODED_PLUGIN_DATA_SIZE, 0);
	// A double click is reported as a press of the matching arrow button, so both ways of moving a
	// plugin share one case below.
	bitmap_set_listbox_doubleclick_itemhit(dialog, iINACTIVE_PLUGIN_LIST_CONTROL, iINACTIVE_TO_ACTIVE_BUTTON);
	bitmap_set_listbox_doubleclick_itemhit(dialog, iACTIVE_PLUGIN_LIST_CONTROL, iACTIVE_TO_INACTIVE_BUTTON);
	rectangle2d ok;
	get_dialog_item_bounds(dialog, iOK_BUTTON, &ok);
	// The filter items are placed relative to the OK button. With its top at 300 and left at 500,
	// the label spans 305 to 321 down and 146 to 186 across. The box then spans 304 to 320 down
	// and 196 to 396 across.
	rectangle2d label = {int16_t(ok.top + 5), int16_t(ok.left - 354), int16_t(ok.top + 21), int16_t(ok.left - 354 + 40)};
	new_unpressed_control(dialog, DIALOG_STATIC_TEXT_ITEM_TAG, iFILTER_TEXT, &label, "Filter:");
	rectangle2d box = {int16_t(label.top - 1), int16_t(label.left + 50), int16_t(label.bottom - 1), int16_t(label.left + 50 + 200)};
	new_unpressed_control(dialog, DIALOG_EDITTEXT_TAG, iFILTER_BOX, &box, "");
	set_bitmap_dialog_edit_item_maximum_length(dialog, iFILTER_BOX, MAXIMUM_PLUGIN_FILTER_LENGTH);
	set_edit_text_key_listener(dialog, iFILTER_BOX, filter_key_listener);
	set_dialog_focus(dialog, iFILTER_BOX);
	set_default_dialog_item(dialog, iOK_BUTTON);
	set_dialog_cancel_item(dialog, iCANCEL_BUTTON);
	const int16_t elements = get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG);
	set_button_control_shape(dialog, iACTIVE_TO_INACTIVE_BUTTON, elements, _left_arrow_sequence);
	set_button_control_shape(dialog, iINACTIVE_TO_ACTIVE_BUTTON, elements, _right_arrow_sequence);
	set_bitmap_dialog_static_item_text(dialog, iLOAD_INSTRUCTIONS, "");
	// The stored list may already be full when the dialog opens, so the limit is applied before
	// the first move.
	bitmap_set_item_enabled(dialog, iINACTIVE_TO_ACTIVE_BUTTON,
		bitmap_get_listbox_row_count(dialog, iACTIVE_PLUGIN_LIST_CONTROL) < MAXIMUM_ACTIVE_PLUGINS);
	bool result = true;
	for (bool done = false; !done;)
	{
		const int16_t item = modal_dialog(dialog);
		keep_connection_alive(called_from);
		switch (item)
		{
		case iINACTIVE_PLUGIN_LIST_CONTROL:
		case iACTIVE_PLUGIN_LIST_CONTROL:
			show_plugin_banner(dialog, item);
			break;
		case iINACTIVE_TO_ACTIVE_BUTTON:
			// A double click in the inactive list arrives as this item too, so the limit is
			// checked here as well as through the button's enabled state.
			if (bitmap_get_listbox_row_count(dialog, iACTIVE_PLUGIN_LIST_CONTROL) >= MAXIMUM_ACTIVE_PLUGINS) break;
			result = move_selected_plugin(dialog, iINACTIVE_PLUGIN_LIST_CONTROL, iACTIVE_PLUGIN_LIST_CONTROL);
			// A failed move ends the dialog with false and skips the copy done for OK.
			done = !result;
			break;
		case iACTIVE_TO_INACTIVE_BUTTON:
			result = move_selected_plugin(dialog, iACTIVE_PLUGIN_LIST_CONTROL, iINACTIVE_PLUGIN_LIST_CONTROL);
			done = !result;
			break;
		case iOK_BUTTON:
		{
			// The list is encoded into a zeroed local buffer and then copied whole, so all 512
			// bytes of the caller's data are replaced and nothing of a longer old list remains.
			uint8_t encoded[ENCODED_PLUGIN_DATA_SIZE] = {};
			const int16_t count = get_encoded_plugin_data_from_list(dialog, iACTIVE_PLUGIN_LIST_CONTROL, encoded);
			memcpy(default_plugins, encoded, sizeof(encoded));
			*plugin_count = count;
			done = true;
			break;
		}
		case iCANCEL_BUTTON:
		case NONE:
			// Cancel leaves the caller's data and count alone but still returns true, because
			// false is kept for failures.
			done = true;
			break;
		default:
			break;
		}
	}
	// Closes a plugin still open for its banner. Null is passed since the dialog's items are about
	// to go and need no update.
	clear_plugin_banner(nullptr);
	dispose_dialog(dialog);
	return result;
}
