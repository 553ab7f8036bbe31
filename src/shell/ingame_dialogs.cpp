// ingame_dialogs: see ingame_dialogs.h.
//
// The hints and quit dialogs are ordinary (not modal) dialogs over the view:
// the status bar's help and pause buttons open and close them, and they
// pause a local game while open (pausing does nothing in a network game).
// Only one of the two is open at a time. Unit trading: unit_trading_dialog.cpp.
#include "ingame_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "collections.h"
#include "console.h"
#include "console_overlays.h"
#include "dialog_services.h"
#include "dialogs.h"
#include "errors.h"
#include "fonts.h"
#include "game.h"
#include "game_preferences.h"
#include "ingame_bars.h"
#include "main_menu.h"
#include "mesh.h"
#include "new_game.h"
#include "post_game_report.h"
#include "services_dialogs.h"
#include "services_network.h"
#include "shell_hooks.h"
#include "shell_main.h"
#include "shell_screen.h"
#include "statistics.h"
#include "string_lists.h"
#include "tag_files.h"

namespace
{

// A dialog whose tag is missing is not opened at all, while a missing string list or background
// collection only leaves that part of the dialog blank or unadorned.
constexpr tag STRING_LIST_GROUP_TAG = make_tag("stli");
constexpr tag GAME_HINTS_DIALOG_TAG = make_tag("gati");
constexpr tag GAME_HINTS_BACKGROUND_TAG = make_tag("ingh");
constexpr tag GAME_TIPS_STRING_LIST_TAG = make_tag("ingt");
constexpr tag QUIT_DIALOG_TAG = make_tag("qudi");
constexpr tag QUIT_DIALOG_COLLECTION_TAG = make_tag("ingp");

enum
{
	MAXIMUM_TEXT = 1024,
	// Entries 0 and 1 of the game tips list name the two tabs, so the tips themselves start at
	// entry 2. Tip index 3 is read from entry 5.
	FIRST_GAME_TIP_ENTRY = 2
};

// The hints dialog's items.
enum : int16_t
{
	// These numbers address controls in the dialog tag's own item list, so they must stay in step
	// with that tag.
	iHINTS_CLOSE = 1,
	iHINTS_DONT_SHOW,
	iHINTS_TIP,
	iHINTS_OBJECTIVES,
	iHINTS_NEXT_TIP,
	iHINTS_TABS,
	iHINTS_COUNTER
};

// The values serve as tab indices and match the entries of the game tips list that hold the tab
// names.
enum : int16_t
{
	_game_tips_tab = 0,
	_level_tips_tab
};

// The quit dialog's items.
enum : int16_t
{
	// Each number is also the item's bit position in available_item_flags, so renumbering an item
	// means recomputing those masks. In 518 (512 + 4 + 2) bits 1, 2 and 9 are set: end game,
	// resume and the picture. 702 adds bits 3, 4, 5 and 7: revert, restart, save and continue.
	iQUIT_END_GAME = 1,
	iQUIT_RESUME,
	iQUIT_REVERT,
	iQUIT_RESTART,
	iQUIT_SAVE,
	iQUIT_HOST_NOTICE,
	iQUIT_CONTINUE,
	iQUIT_PLAYER_NOTICE,
	iQUIT_PICTURE,
	NUMBER_OF_QUIT_ITEMS = iQUIT_PICTURE
};

// Visible quit items by game type (bit n: item n).
const int32_t available_item_flags[] = {
	518, // replay
	518, // network
	702, // local
	-1, // demo: no quit dialog
};

// A non-null dialog is what marks the hints as open. The indices are zero-based and outlive the
// dialog, because closing clears only the pointer and the pause flag; the next opening fills them
// again.
struct hints_globals_data
{
	dialog_data *dialog;
	int16_t game_tips_string_list_index;
	int16_t game_tip_count;
	// Counts from the first tip, not from the start of the string list.
	int16_t current_game_tip_index;
	int16_t level_tips_string_list_index;
	int16_t current_level_tip_index;
	int16_t level_tip_count;
	bool paused;
};

struct quit_globals_data
{
	dialog_data *dialog;
	// True only while this dialog holds a pause of its own, so that closing does not resume a game
	// it never paused.
	bool paused;
};

hints_globals_data hints = {nullptr, NONE, 0, 0, NONE, 0, 0, false};
quit_globals_data quit = {nullptr, false};

// Gives NONE for a zero tag or a tag with no file, so the lookup runs only on lists that exist.
// list_entry and count_of both accept that NONE.
int16_t string_list_if_present(tag list_tag)
{
	return list_tag && tag_file_exists(STRING_LIST_GROUP_TAG, list_tag) ? string_list_tag_to_string_index(list_tag) : int16_t(NONE);
}

// Never returns null: a missing list or entry reads as an empty string, so results can go straight
// to snprintf and the text setters.
const char *list_entry(int16_t list, int32_t entry)
{
	const char *text = list != NONE ? get_string_from_list(list, entry) : nullptr;
	return text ? text : "";
}

int16_t count_of(int16_t list)
{
	return list != NONE ? int16_t(count_strings_in_list(list)) : int16_t(0);
}

// A shell dialog from its tag, none when the tag is missing.
dialog_data *new_ingame_dialog(tag dialog_tag, dialog_handler_proc handler, int16_t sleep_time)
{
	if (!tag_file_exists(DIALOG_GROUP_TAG, dialog_tag)) return nullptr;
	return new_dialog(dialog_tag, handler, nullptr, sleep_time, _dialog_has_bevel_flag | _dialog_is_centered_flag);
}

// Without the collection the dialog keeps the background it was created with.
void set_background_of(dialog_data *dialog, tag collection_tag)
{
	const int16_t collection = try_and_get_collection_index(collection_tag);
	if (collection != NONE) set_dialog_background(dialog, collection, 0);
}

bool network_game(void)
{
	return game && game->type == _game_type_networked;
}

// Records the choice even when it is false, so the matching unpause knows whether there is
// anything to undo.
void pause_if(bool pause, bool *paused)
{
	*paused = pause;
	if (pause) pause_game(true);
}

void unpause(bool *paused)
{
	if (*paused) pause_game(false);
	*paused = false;
}

// ---------------------------------------------------------------- hints

void set_counter(dialog_data *dialog, int16_t index, int16_t count)
{
	char text[64];
	// The index is shown one-based: index 3 of 10 tips reads "4 / 10".
	snprintf(text, sizeof(text), "%d / %d", index + 1, count);
	set_bitmap_dialog_static_item_text(dialog, iHINTS_COUNTER, text);
}

// Redraws the counter and the tip for one tab from the current indices. With no level list the
// level tab changes nothing, and the text already showing stays.
void show_hints_page(dialog_data *dialog, int16_t tab)
{
	if (tab == _game_tips_tab)
	{
		set_counter(dialog, hints.current_game_tip_index, hints.game_tip_count);
		set_bitmap_dialog_static_item_text(dialog, iHINTS_TIP,
			list_entry(hints.game_tips_string_list_index, hints.current_game_tip_index + FIRST_GAME_TIP_ENTRY));
	}
	else if (hints.level_tips_string_list_index != NONE)
	{
		set_counter(dialog, hints.current_level_tip_index, hints.level_tip_count);
		set_bitmap_dialog_static_item_text(dialog, iHINTS_TIP, list_entry(hints.level_tips_string_list_index, hints.current_level_tip_index));
	}
}

// Steps forward and wraps to the start. With a count of 5, index 3 gives 4 and index 4 gives 0; an
// empty list or an index past the end also gives 0.
int16_t next_index(int16_t index, int16_t count)
{
	return count > 0 && index + 1 < count ? int16_t(index + 1) : int16_t(0);
}

void hints_handler(dialog_data *dialog, int16_t item)
{
	if (item == NONE) return;
	// Read before the switch, since closing may dispose the dialog. Items without a case of their
	// own, the tabs among them, fall to the redraw at the end, which is how a newly selected tab
	// gets its page.
	const int16_t tab = get_selected_tab(dialog, iHINTS_TABS);
	game_preferences_data *preferences = get_game_preferences();
	switch (item)
	{
	case iHINTS_CLOSE:
		// The tip index and the checkbox are written to the preferences only here, so calling
		// close_game_hints_dialog directly leaves the preferences as they were.
		preferences->current_tip_index = hints.current_game_tip_index;
		// The checkbox means "don't show" while the flag means "show", so a ticked box clears the
		// flag.
		if (get_checkbox_state(dialog, iHINTS_DONT_SHOW)) preferences->flags &= ~uint32_t(_game_pref_show_mission_objectives_dialog_flag);
		else preferences->flags |= _game_pref_show_mission_objectives_dialog_flag;
		shell_push_help_button();
		// If the button closed the dialog, the pointer passed to this handler is already disposed
		// and must not reach show_hints_page.
		if (!hints.dialog) return; // closed by the button
		break;
	case iHINTS_NEXT_TIP:
		if (tab == _game_tips_tab) hints.current_game_tip_index = next_index(hints.current_game_tip_index, hints.game_tip_count);
		else hints.current_level_tip_index = next_index(hints.current_level_tip_index, hints.level_tip_count);
		break;
	default: break;
	}
	show_hints_page(dialog, tab);
}

// Objectives are listed where the game has them: local games, cooperative network games and solo films.
bool game_has_objectives(void)
{
	if (!game) return false;
	if (game->type == _game_type_local) return true;
	if (game->type == _game_type_networked) return (game->option_flags & _game_option_cooperative_flag) != 0;
	return game->type == _game_type_replay && get_number_of_players() <= 1;
}

void fill_objectives(dialog_data *dialog)
{
	const mesh_header *header = get_mesh_header();
	if (game_has_objectives())
	{
		// A null mesh header turns into tag 0, hence NONE, a count of 0 and no rows.
		const int16_t list = string_list_if_present(header ? header->map_description_string_list_tag : 0);
		const int16_t count = count_of(list);
		const int16_t current = get_console_mission_index();
		// Starts at 1, so entry 0 of the description list is never shown as an objective. With
		// current at 3, rows 1 and 2 pass false as the last argument and rows from 3 on pass true.
		for (int16_t objective = 1; objective < count; ++objective)
		{
			char row[MAXIMUM_TEXT];
			snprintf(row, sizeof(row), "\xA5 %s", list_entry(list, objective));
			add_string_to_list(dialog, iHINTS_OBJECTIVES, row, objective, objective >= current);
		}
	}
	else
	{
		const char *rules = get_game_rules_string();
		add_string_to_list(dialog, iHINTS_OBJECTIVES, rules ? rules : "", 0, true);
	}
}

// ---------------------------------------------------------------- quit

int32_t quit_item_mask(void)
{
	// Covers no game and a type outside the table. The -1 is a refusal and not a mask: read as
	// bits it would show every item, so callers must test for it first.
	if (!game || game->type < 0 || game->type >= int16_t(sizeof(available_item_flags) / sizeof(available_item_flags[0]))) return -1;
	return available_item_flags[game->type];
}

// The dialog argument goes unused because each handled choice disposes the dialog through
// close_quit_dialog. That also lifts the pause before the chosen action runs.
void quit_handler(dialog_data *, int16_t item)
{
	switch (item)
	{
	case iQUIT_END_GAME:
		// The standings are built before end_game_and_change_state, and the reason recorded
		// depends on whether the console reports an error.
		build_orvane_net_game_standings(get_console_error() ? int16_t(_game_ended_with_server_loss) : int16_t(_game_ended_with_player_quit));
		close_quit_dialog();
		end_game_and_change_state();
		push_pause_button();
		close_postgame_carnage_report_dialog();
		return;
	case iQUIT_RESUME: close_quit_dialog(); break;
	case iQUIT_REVERT: close_quit_dialog(), revert_game(); break;
	case iQUIT_RESTART: close_quit_dialog(), restart_game(); break;
	case iQUIT_SAVE: close_quit_dialog(), save_game(); break;
	case iQUIT_CONTINUE: close_quit_dialog(), handle_continue_game(); break;
	// Notices and the picture are not commands: they leave the dialog open and the pause button
	// alone.
	default: return;
	}
	push_pause_button();
}

} // namespace

// ---------------------------------------------------------------- hints

void open_game_hints_dialog(bool pause)
{
	const mesh_header *header = get_mesh_header();
	// Refuses while either in-game dialog is open, on training maps and while the console is
	// taking input, so a caller cannot assume the dialog exists afterwards.
	if (shell_any_ingame_dialogs_open() || (header && (header->flags & _mesh_is_training_map_flag)) ||
		console_input_state() == _console_input_active)
		return;
	dialog_data *dialog = new_ingame_dialog(GAME_HINTS_DIALOG_TAG, hints_handler, -1);
	if (!dialog) return;
	hints.dialog = dialog;
	set_background_of(dialog, GAME_HINTS_BACKGROUND_TAG);
	hints.game_tips_string_list_index = string_list_if_present(GAME_TIPS_STRING_LIST_TAG);
	// The two tab names are taken off the count: 12 strings make 10 tips. A missing list would
	// give -2, which is raised to 0.
	hints.game_tip_count = int16_t(std::max(0, count_of(hints.game_tips_string_list_index) - FIRST_GAME_TIP_ENTRY));

	// The objectives list is for reading only. Unsorted, it keeps the order of the string list,
	// which the comparison with the mission index in fill_objectives depends on.
	set_string_list_sorted(dialog, iHINTS_OBJECTIVES, false);
	bitmap_set_list_flag(dialog, iHINTS_OBJECTIVES, _list_allows_variable_height_rows_flag, true);
	bitmap_set_list_flag(dialog, iHINTS_OBJECTIVES, _list_can_be_focused_flag, false);
	bitmap_set_list_flag(dialog, iHINTS_OBJECTIVES, _list_cannot_accept_row_clicks_flag, true);
	set_number_of_tabs(dialog, iHINTS_TABS, 2);
	set_tab_name(dialog, iHINTS_TABS, _game_tips_tab, list_entry(hints.game_tips_string_list_index, 0));
	set_tab_name(dialog, iHINTS_TABS, _level_tips_tab, list_entry(hints.game_tips_string_list_index, 1));
	set_selected_tab(dialog, iHINTS_TABS, _game_tips_tab);

	const int16_t stored = get_game_preferences()->current_tip_index;
	hints.current_game_tip_index = std::clamp<int16_t>(stored, 0, hints.game_tip_count);
	hints.current_level_tip_index = 0;
	hints.level_tips_string_list_index = string_list_if_present(header ? header->hints_string_list_tag : 0);
	hints.level_tip_count = count_of(hints.level_tips_string_list_index);
	// A map without level tips keeps its tab, but disabled.
	if (hints.level_tips_string_list_index == NONE || hints.level_tip_count == 0) set_tab_enabled(dialog, iHINTS_TABS, _level_tips_tab, false);

	fill_objectives(dialog);
	show_hints_page(dialog, _game_tips_tab);
	set_checkbox_state(dialog, iHINTS_DONT_SHOW, !(get_game_preferences()->flags & _game_pref_show_mission_objectives_dialog_flag));
	// Default and cancel both lead to the close item, so either way out runs the handler case that
	// stores the preferences.
	set_default_dialog_item(dialog, iHINTS_CLOSE);
	set_dialog_cancel_item(dialog, iHINTS_CLOSE);
	// Pausing comes last, after every early return, so a dialog that fails to open cannot leave
	// the game paused.
	pause_if(pause, &hints.paused);
}

// Does nothing when the dialog is not open. The pointer is cleared after disposal, and
// hints_handler relies on that to notice the close.
void close_game_hints_dialog(void)
{
	if (!hints.dialog) return;
	unpause(&hints.paused);
	dispose_dialog(hints.dialog);
	hints.dialog = nullptr;
}

bool game_hints_dialog_is_open(void)
{
	return hints.dialog != nullptr;
}

dialog_data *get_game_hints_dialog(void)
{
	return hints.dialog;
}

// A snapshot by value with zero-based indices, unlike the one-based counter on screen. It still
// answers after the dialog closes, with the last values.
const hints_state get_hints_state(void)
{
	return {hints.current_game_tip_index, hints.game_tip_count, hints.current_level_tip_index, hints.level_tip_count};
}

// ---------------------------------------------------------------- quit

void open_quit_dialog(void)
{
	const int32_t mask = quit_item_mask();
	// Getting past this test also proves that a game exists, which the later reads of game->type
	// rely on.
	if (shell_any_ingame_dialogs_open() || mask == -1) return;
	dialog_data *dialog = new_ingame_dialog(QUIT_DIALOG_TAG, quit_handler, -1);
	if (!dialog) return;
	quit.dialog = dialog;
	const int16_t collection = try_and_get_collection_index(QUIT_DIALOG_COLLECTION_TAG);
	if (collection != NONE) set_dialog_background(dialog, collection, 0);
	const struct
	{
		// Each item is paired with the sequence in the quit collection that holds its button art.
		int16_t item, sequence;
	} art[] = {{iQUIT_REVERT, 6}, {iQUIT_RESTART, 4}, {iQUIT_SAVE, 3}, {iQUIT_CONTINUE, 5}};
	for (const auto &entry : art)
	{
		// A dialog tag may leave out some items, so each control is looked up before it is
		// touched.
		if (!find_control(dialog, entry.item)) continue;
		set_button_control_flags(dialog, entry.item, _button_control_draw_side_by_side_flag | _button_control_word_wrapped_text_flag);
		if (collection != NONE) set_button_control_shape(dialog, entry.item, collection, entry.sequence);
	}
	if (collection != NONE && find_control(dialog, iQUIT_PICTURE))
		set_dialog_bitmap_art(dialog, iQUIT_PICTURE, collection, game->type == _game_type_local ? 1 : 2, 0);
	// Shifts each item's bit down to bit 0. With 518, item 2 gives 1 and shows, while item 3 gives
	// 0 and is hidden.
	for (int16_t item = 1; item <= NUMBER_OF_QUIT_ITEMS; ++item)
		if (find_control(dialog, item)) bitmap_set_item_visible(dialog, item, (mask >> item) & 1);
	// Enabling is separate from visibility: in a local game these buttons stay on show but are
	// disabled when there is no save to load, saving is not possible or there is nothing to revert
	// to.
	if (find_control(dialog, iQUIT_CONTINUE)) bitmap_set_item_enabled(dialog, iQUIT_CONTINUE, save_game_exists());
	if (find_control(dialog, iQUIT_SAVE)) bitmap_set_item_enabled(dialog, iQUIT_SAVE, can_save_game());
	if (find_control(dialog, iQUIT_REVERT)) bitmap_set_item_enabled(dialog, iQUIT_REVERT, could_revert_to_last_saved_game());
	// Must follow the mask loop, which hides both notices (bits 6 and 8 are clear in 518). Exactly
	// one is then shown, depending on whether the local player hosts.
	if (network_game())
	{
		const bool host = local_player_is_network_originator();
		if (find_control(dialog, iQUIT_HOST_NOTICE)) bitmap_set_item_visible(dialog, iQUIT_HOST_NOTICE, host);
		if (find_control(dialog, iQUIT_PLAYER_NOTICE)) bitmap_set_item_visible(dialog, iQUIT_PLAYER_NOTICE, !host);
	}
	pause_if(true, &quit.paused);
}

void close_quit_dialog(void)
{
	if (!quit.dialog) return;
	unpause(&quit.paused);
	dispose_dialog(quit.dialog);
	quit.dialog = nullptr;
}

bool quit_dialog_is_open(void)
{
	return quit.dialog != nullptr;
}

dialog_data *get_quit_dialog(void)
{
	return quit.dialog;
}

// Can be called with neither dialog open, since each close returns early. No preferences are
// stored on this path.
void close_ingame_dialogs(void)
{
	close_game_hints_dialog();
	close_quit_dialog();
}

bool shell_any_ingame_dialogs_open(void)
{
	return quit_dialog_is_open() || game_hints_dialog_is_open();
}
