// main_menu: entering the menu, its buttons and idle fade, the networking
// warning, the new-game dialog and the single-player record.
#include "main_menu.h"

#include <cstdio>
#include <cstring>

#include "collections.h"
#include "dialog_services.h"
#include "dialogs.h"
#include "errors.h"
#include "game.h"
#include "game_preferences.h"
#include "life_cycle.h"
#include "mesh.h"
#include "new_game.h"
#include "players.h"
#include "plugins.h"
#include "preferences_dialog.h"
#include "services_shell.h"
#include "shell_hooks.h"
#include "shell_input.h"
#include "shell_main.h"
#include "string_lists.h"
#include "tag_files.h"

namespace
{

constexpr tag MESH_GROUP_TAG = make_tag("mesh");
constexpr tag DIFFICULTY_NAMES_TAG = make_tag("indl");
constexpr tag DIFFICULTY_DESCRIPTIONS_TAG = make_tag("in04");
constexpr tag PLUGIN_PICTURE_COLLECTION_TAG = make_tag("##s#");
constexpr const char *VERSION_TEXT = "|iv1.8-DEV - |p Build 402";
constexpr const char *INTRO_MOVIE_NAME = "prologue.smk";

enum : uint32_t
{
	// Tested against the flags of the level selected in a level list, both when the checkboxes are
	// updated and again when the chosen options are written to the game record.
	_mesh_forces_qdx_flag = 0x40000000,
	_game_pref_enabled_camera_tracking_by_default_flag = 0x80,
	// The sound preferences' flag that keeps the menu quiet.
	_sound_preferences_disable_menu_music_flag = 8,
	// 31 is binary 11111, a mask with the five lowest bits set, used when the difficulty names are
	// appended to the list.
	ALL_DIFFICULTY_LEVELS = 31,
	ENTRY_POINT_FILTER = 0x10000
};

enum : int16_t
{
	// The art of 'imm6': the title over the demo, the static menu's background.
	_title_sequence = 8,
	_static_background_sequence = 9,
	// The networking warning's items.
	iWARNING_OK = 1,
	iWARNING_NEVER_AGAIN = 2,
	iWARNING_REASON = 3
};

// ---------------------------------------------------------------- the buttons

typedef bool (*main_control_enabler)(void);
typedef void (*main_control_handler)(void);

// One row ties a button's item number to its picture, key, availability test and action. Opening
// the menu, fading it and dispatching a click all walk the same table. The result of visible_proc
// goes to bitmap_set_item_enabled, so a refused button is disabled, not hidden.
struct main_controls_data
{
	int16_t item;
	int16_t sequence;
	char key;
	main_control_enabler visible_proc; // none: always enabled
	main_control_handler handler;
};

bool allow_continue_game(void) { return save_game_exists(); }
// Passing false asks for the answer alone. The enablers run while the dialog is still being put
// together, and a warning dialog must not open in the middle of that.
bool allow_networking(void) { return warn_no_networking(false); }
bool allow_single_player_game(void) { return true; }
bool allow_replay_game(void) { return replay_saved_game_available(); }
bool allow_replay_intro(void) { return found_cutscene(INTRO_MOVIE_NAME); }

// Declared ahead because the table below takes their addresses before they are defined.
// handle_continue_game is missing here since the header declares it for callers outside this
// namespace.
void handle_network_game(void);
void handle_new_game(void);
void handle_replay_game(void);
void handle_training_map(void);
void handle_replay_intro(void);
void handle_preferences(void);
void handle_quit(void);

// Rows are found by their item value, so their order here is free. The count must match the size
// constant: with fewer rows the rest would be zero-filled, with item 0 and a null handler, and
// more rows would not compile.
const main_controls_data main_controls[NUMBER_OF_MAIN_MENU_BUTTONS] = {
	{iMAIN_MENU_CONTINUE_GAME, 1, 'C', allow_continue_game, handle_continue_game},
	{iMAIN_MENU_NETWORK_GAME, 2, 'G', allow_networking, handle_network_game},
	{iMAIN_MENU_NEW_GAME, 0, 'N', allow_single_player_game, handle_new_game},
	{iMAIN_MENU_REPLAY_GAME, 3, 'F', allow_replay_game, handle_replay_game},
	{iMAIN_MENU_TRAINING_MAP, 4, 'T', nullptr, handle_training_map},
	{iMAIN_MENU_REPLAY_INTRO, 5, 'I', allow_replay_intro, handle_replay_intro},
	{iMAIN_MENU_PREFERENCES, 6, 'P', nullptr, handle_preferences},
	{iMAIN_MENU_QUIT, 7, 'Q', nullptr, handle_quit},
};

// The demo players' primary and secondary colours.
const rgb_color demo_game_colors[4][2] = {
	{{0xE000, 0xD000, 0xFFFF, 0}, {0xFFFF, 0xFFFF, 0xFFFF, 0}},
	{{0x2000, 0x4000, 0x8000, 0}, {0x3000, 0xC000, 0x8000, 0}},
	{{0x8000, 0x2000, 0x0000, 0}, {0x4000, 0x0000, 0x4000, 0}},
	{{0x0000, 0x5000, 0x2000, 0}, {0x5000, 0x5000, 0x5000, 0}},
};

// The menu's state between calls. `open` and `dialog` are separate because the menu can be entered
// without a dialog. `demo_running` records which backdrop was really started, which can differ
// from what the preference asks for.
struct main_menu_globals
{
	dialog_data *dialog;
	bool open;
	bool cached_available_plugins; // once a run
	bool running_user_replay;      // a film picked in the film manager is playing
	bool demo_running;             // the menu shows the demo game
	point2d last_pointer;
	new_game_data demo_game;
};

main_menu_globals menu_globals = {nullptr, false, false, false, false, {-1, -1}, {}};

bool static_menu_wanted(void)
{
	return get_game_preferences()->flags & _game_pref_static_main_menu_flag;
}

// Builds the record in layers: zeroes, then the demo defaults for the map, then the menu's own
// values. The order matters, because each layer overwrites the one before.
void fill_demo_game(new_game_data *record)
{
	memset(record, 0, sizeof(*record));
	get_default_new_game_data(record, _game_type_demo, DEMO_GAME_MESH_TAG);
	record->local_player_index = 0;
	record->parameters.scoring = 0;
	const uint32_t now = machine_tick_count();
	record->parameters.random_seed = now;
	// The cast keeps the low 16 bits of the tick count: 0x00012345 gives 0x2345. Taking both seeds
	// from the clock lets one demo differ from the next.
	record->parameters.initial_team_random_seed = uint16_t(now);
	record->parameters.option_flags |= _game_option_camera_tracking_initially_on_flag;
	record->player_count = 4;
	for (int16_t index = 0; index < 4; ++index)
	{
		new_player_data &player = record->players[index];
		// Each slot is cleared again after the defaults were applied, so nothing they put into
		// these four players remains beside the fields set below.
		memset(&player, 0, sizeof(player));
		snprintf(player.appearance.name, sizeof(player.appearance.name), "Player %d", index + 1);
		player.team_index = -1;
		player.type = _player_type_computer;
		player.flags = _player_uses_appearance_colors_flag;
		player.team_captain_identifier = 0xFFFFFFFFu;
		player.unique_identifier = uint32_t(index);
		player.appearance.primary_color = demo_game_colors[index][0];
		player.appearance.secondary_color = demo_game_colors[index][1];
	}
}

void map_started(void)
{
	game->local_time.store(0);
	game->loaded = 1;
	flush_actions();
	add_chat_to_back_log(2, nullptr, "Game Started");
}

// The demo map or the empty map; the plugin scan follows the demo map's start.
void start_menu_map(void)
{
	// The demo map's tag must exist even for the static menu to take the main path below. The
	// preference then decides whether the record or null, for the empty map, is passed on.
	const bool static_menu = static_menu_wanted();
	menu_globals.demo_running = false;
	if (tag_file_open(MESH_GROUP_TAG, DEMO_GAME_MESH_TAG) != NONE)
	{
		fill_demo_game(&menu_globals.demo_game);
		flush_actions();
		if (!initialize_vael_for_new_map(static_menu ? nullptr : &menu_globals.demo_game))
			bail_with_failure("The main menu could not start its map.");
		// Set after the map has started, so that the flag describes the backdrop on screen.
		// open_main_menu_dialog, the idle handler and handle_preferences all rely on it.
		menu_globals.demo_running = !static_menu;
		map_started();
		// The menu is entered again after games and films, and the flag keeps the scan and the
		// entry point cache set-up from being repeated on those later entries.
		if (!menu_globals.cached_available_plugins)
		{
			tag_files_update_available_plugins();
			initialize_entry_point_cache();
			menu_globals.cached_available_plugins = true;
		}
		return;
	}
	log_message(VAEL_HERE, "The main menu's demo map '85gi' is missing; the menu shows the empty map.");
	handle_error();
	flush_actions();
	if (!initialize_vael_for_new_map(nullptr)) bail_with_failure("The main menu could not start its map.");
	map_started();
}

void set_button_transparencies(dialog_data *dialog, uint16_t transparency)
{
	for (const main_controls_data &row : main_controls) set_button_transparency(dialog, row.item, transparency);
}

// Builds the dialog over the map that start_menu_map has already started. On false,
// menu_globals.dialog is left unset; enter_main_menu ignores the result, and Escape is then
// handled by main_menu_handled_action.
bool open_main_menu_dialog(void)
{
	if (!tag_file_exists(DIALOG_GROUP_TAG, MAIN_MENU_DIALOG_TAG)) return false;
	// Looks at the map that runs, not at the preference. When the demo map is missing, the menu
	// therefore also gets an erased screen and its own background instead of lying transparent
	// over an empty map.
	const bool static_menu = !menu_globals.demo_running;
	const uint16_t flags = static_menu ? uint16_t(_dialog_is_centered_flag | _dialog_erases_screen_flag)
									   : uint16_t(_dialog_is_transparent_flag | _dialog_has_no_background_flag | _dialog_is_centered_flag);
	dialog_data *dialog = new_dialog(MAIN_MENU_DIALOG_TAG, main_menu_dialog_handler_proc, nullptr, 0, flags);
	if (!dialog) return false;
	menu_globals.dialog = dialog;
	get_main_globals()->dialog = dialog;
	set_dialog_cancel_item(dialog, iMAIN_MENU_QUIT);

	const rectangle2d version_bounds = {1, 1, 18, 480};
	new_unpressed_control(dialog, DIALOG_STATIC_TEXT_ITEM_TAG, iMAIN_MENU_VERSION, &version_bounds, VERSION_TEXT);
	set_dialog_static_item_text_appearance(dialog, iMAIN_MENU_VERSION, get_interface_font_index(4), -1, nullptr, -1);

	const int16_t art = try_and_get_collection_index(MAIN_MENU_DIALOG_TAG);
	if (static_menu)
	{
		if (art != NONE) set_dialog_background(dialog, art, _static_background_sequence);
		bitmap_set_item_visible(dialog, iMAIN_MENU_TITLE, false);
	}
	else
	{
		set_dialog_bitmap_art(dialog, iMAIN_MENU_TITLE, art, _title_sequence, 0);
	}
	for (const main_controls_data &row : main_controls)
	{
		if (art != NONE) set_button_control_shape(dialog, row.item, art, row.sequence);
		set_dialog_item_keyboard_equivalent(dialog, row.item, row.key, _command_down_bit);
		// A row without a test is enabled at once, as the null check short-circuits the call.
		bitmap_set_item_enabled(dialog, row.item, !row.visible_proc || row.visible_proc());
		set_button_transparency(dialog, row.item, 0);
	}
	get_main_globals()->main_collection_index = art;
	get_main_globals()->ticks = 0;
	// Comes last because it may run a modal dialog, which should appear over a finished menu. The
	// result is not needed: the network button was already set from the same check.
	warn_no_networking(true);
	return true;
}

// ---------------------------------------------------------------- the handlers

// The network set-up runs over the open menu. When it ends in the menu or a
// game, the state it leaves releases only the map: the menu closes first, so
// that it is neither drawn with the released fonts nor left open for good.
void close_menu_after_network_set_up(void)
{
	dispose_main_menu_dialog();
	// Forgets the collection index that open_main_menu_dialog stored for the menu's art.
	get_main_globals()->main_collection_index = -1;
	// The state is written directly, not through set_game_state, so the caller's next
	// set_game_state leaves the network set-up state instead of the menu state.
	game->state = _game_state_configuring_netgame;
}

void handle_network_game(void)
{
	flush_actions();
	main_global_data *main = get_main_globals();
	// The set-up works straight on the shell's provider and new-game record. Only the results that
	// return to the menu or start a game close the menu here; a result of nothing leaves it open
	// as it was, and an unknown result halts.
	switch (setup_network_game(&main->network_service_provider, &main->new_game_data))
	{
	case _network_setup_nothing: break;
	case _network_setup_back_to_menu:
		close_menu_after_network_set_up();
		set_game_state(_game_state_displaying_main_menu);
		break;
	case _network_setup_start_game:
		close_menu_after_network_set_up();
		set_game_state(_game_state_running);
		break;
	case _network_setup_quit: set_game_state(_game_state_displaying_trailer); break;
	default: vhalt(); break;
	}
}

void handle_new_game(void)
{
	// tag(-1) makes choose_single_player_entry_point open the new-game dialog. Cancelling it
	// returns false, and the menu simply stays.
	if (setup_single_player_game(tag(-1))) set_game_state(_game_state_displaying_mesh_prologue);
}

void handle_replay_game(void)
{
	main_global_data *main = get_main_globals();
	if (replay_manager(&main->new_game_data))
	{
		if (get_game_preferences()->flags & _game_pref_enabled_camera_tracking_by_default_flag)
			main->new_game_data.parameters.option_flags |= _game_option_camera_tracking_initially_on_flag;
		set_game_state(_game_state_running);
		// Makes enter_main_menu reopen the film manager once the film is over, so the player can
		// pick another. Leaving the manager without a choice clears the flag and ends that cycle.
		menu_globals.running_user_replay = true;
	}
	else
	{
		menu_globals.running_user_replay = false;
	}
	flush_actions();
}

void handle_training_map(void)
{
	if (setup_single_player_game(TRAINING_MAP_TAG)) set_game_state(_game_state_displaying_mesh_prologue);
}

void handle_replay_intro(void)
{
	set_game_state(_game_state_displaying_intro_sequence);
}

// `demo_running` and the static-menu wish are opposites while the menu matches the preference, so
// equality means a mismatch. With the demo running (true) and static now chosen (true), the menu
// is rebuilt; with static not chosen (false), it stays.
void handle_preferences(void)
{
	handle_preferences_dialog(false);
	// A changed static-menu choice rebuilds the menu over the other backdrop.
	if (static_menu_wanted() == menu_globals.demo_running) set_game_state(_game_state_displaying_main_menu);
	flush_actions();
}

void handle_quit(void)
{
	set_game_state(_game_state_displaying_trailer);
}

// ---------------------------------------------------------------- the new-game dialog

struct new_game_dialog_state
{
	int16_t picture_collection_index; // the level's plugin picture, NONE
	// Records that a temporary plugin open still has to be paired with a close.
	bool temporary_plugin_open;
};

// Releases the picture before closing the plugin that was open when it was loaded. Both fields are
// reset, so a second call does nothing; level_selected calls this on each change of level and
// new_game_dialog once more at the end.
void drop_plugin_picture(new_game_dialog_state *state)
{
	if (state->picture_collection_index != NONE) delete_collection(state->picture_collection_index);
	state->picture_collection_index = NONE;
	if (state->temporary_plugin_open) tag_file_plugin_close_temporary();
	state->temporary_plugin_open = false;
}

void show_difficulty_description(dialog_data *dialog)
{
	// The identifier of the selected difficulty doubles as the index into the description list, so
	// names and descriptions must keep the same order. A missing list, a negative identifier or a
	// missing string shows an empty text.
	const int32_t difficulty = get_string_list_selected_identifier(dialog, iNEW_GAME_DIFFICULTY_LIST);
	const int16_t list = string_list_tag_to_string_index(DIFFICULTY_DESCRIPTIONS_TAG);
	const char *text = list != NONE && difficulty >= 0 ? get_string_from_list(list, difficulty) : nullptr;
	set_bitmap_dialog_static_item_text(dialog, iNEW_GAME_DIFFICULTY_TEXT, text ? text : "");
}

void fill_difficulty_list(dialog_data *dialog, int32_t selected)
{
	bitmap_empty_list(dialog, iNEW_GAME_DIFFICULTY_LIST);
	append_strings_to_list_with_mask(dialog, iNEW_GAME_DIFFICULTY_LIST, DIFFICULTY_NAMES_TAG, ALL_DIFFICULTY_LEVELS, false);
	// Selecting must come before the description is shown, because show_difficulty_description
	// reads the selection back from the list.
	select_string_list_by_identifier(dialog, iNEW_GAME_DIFFICULTY_LIST, selected);
	show_difficulty_description(dialog);
}

// The checkboxes follow the level: a level that forces QDX checks it and
// takes anti-clump away.
void update_qdx_and_anticlump_checkboxes(dialog_data *dialog, int16_t map_list_id, int16_t anticlump_id, int16_t qdx_id)
{
	const uint32_t mesh_flags = get_entry_point_list_mesh_flags(dialog, map_list_id);
	// Flags that have not been read count as not forcing, so such a level leaves both checkboxes
	// available.
	const bool forced = mesh_flags != MESH_FLAGS_NOT_READ && (mesh_flags & _mesh_forces_qdx_flag);
	if (forced)
	{
		set_checkbox_state(dialog, qdx_id, 1);
		set_checkbox_state(dialog, anticlump_id, 0);
	}
	// Leaving a forcing level makes the boxes available again but does not change their checks.
	bitmap_set_item_enabled(dialog, qdx_id, !forced);
	bitmap_set_item_enabled(dialog, anticlump_id, !forced);
}

void fill_level_and_plugin_lists(dialog_data *dialog, tag selected_level)
{
	game_preferences_data *preferences = get_game_preferences();
	bitmap_empty_list(dialog, iNEW_GAME_PLUGIN_LIST);
	initialize_plugin_list_control(dialog, iNEW_GAME_PLUGIN_LIST, preferences->solo_plugin_data, GAME_PREFERENCES_PLUGIN_DATA_SIZE, 0);
	// The entry points for the stored plugin choice are prepared before the level list is filled
	// from line to line below. The checkboxes come last, since they depend on the level that ends
	// up selected.
	cache_entrypoints_for_plugin_data(preferences->solo_plugin_data, GAME_PREFERENCES_PLUGIN_DATA_SIZE);
	bitmap_empty_list(dialog, iNEW_GAME_LEVEL_LIST);
	append_entry_points_to_list(dialog, iNEW_GAME_LEVEL_LIST, ENTRY_POINT_FILTER, selected_level, true);
	update_qdx_and_anticlump_checkboxes(dialog, iNEW_GAME_LEVEL_LIST, iNEW_GAME_ANTICLUMP, iNEW_GAME_QDX);
}

// A level from a plugin brings that plugin's difficulty names and picture.
void level_selected(dialog_data *dialog, new_game_dialog_state *state)
{
	update_qdx_and_anticlump_checkboxes(dialog, iNEW_GAME_LEVEL_LIST, iNEW_GAME_ANTICLUMP, iNEW_GAME_QDX);
	drop_plugin_picture(state);
	// Read before the list is emptied, so that fill_difficulty_list can select the same difficulty
	// among the new names.
	const int32_t difficulty = get_string_list_selected_identifier(dialog, iNEW_GAME_DIFFICULTY_LIST);
	// Both lists are dropped after the old plugin is closed and before the next one is opened. The
	// lookups in fill_difficulty_list then find the names and descriptions anew, with the new
	// level's plugin in place.
	for (tag list_tag : {DIFFICULTY_NAMES_TAG, DIFFICULTY_DESCRIPTIONS_TAG})
	{
		const int16_t list = string_list_tag_to_string_index(list_tag);
		if (list != NONE) delete_string_list_definition(list);
	}
	const int16_t plugin = get_entry_point_list_selected_plugin_index(dialog, iNEW_GAME_LEVEL_LIST);
	// A negative result means the plugin could not be opened. The level is then treated like one
	// without a plugin: no picture, and the difficulty strings that are found without it.
	if (plugin != NONE && tag_file_plugin_open_temporary(plugin) >= 0)
	{
		state->temporary_plugin_open = true;
		state->picture_collection_index = try_and_get_collection_index(PLUGIN_PICTURE_COLLECTION_TAG);
		if (state->picture_collection_index != NONE)
			set_dialog_bitmap_art(dialog, iNEW_GAME_PLUGIN_PICTURE, state->picture_collection_index, 0, 0);
	}
	bitmap_set_item_visible(dialog, iNEW_GAME_PLUGIN_PICTURE, state->picture_collection_index != NONE);
	fill_difficulty_list(dialog, difficulty);
	for (int16_t item : {iNEW_GAME_LEVEL_LIST, iNEW_GAME_PLUGIN_LIST, iNEW_GAME_DIFFICULTY_LIST}) set_dialog_item_dirty(dialog, item);
	set_dialog_dirty(dialog);
}

// Runs the dialog until the player starts a game or cancels, and returns true only for a start.
// The shell's record is replaced in that case alone.
bool new_game_dialog(void)
{
	main_global_data *main = get_main_globals();
	if (!tag_file_exists(DIALOG_GROUP_TAG, NEW_GAME_DIALOG_TAG)) return false;
	dialog_data *dialog = new_dialog(NEW_GAME_DIALOG_TAG, nullptr, nullptr, -1, _dialog_has_bevel_flag | _dialog_is_centered_flag);
	if (!dialog) return false;
	reset_entry_point_cache(-1, false);
	const int16_t background = try_and_get_collection_index(NEW_GAME_DIALOG_TAG);
	if (background != NONE) set_dialog_background(dialog, background, 0);

	set_string_list_sorted(dialog, iNEW_GAME_DIFFICULTY_LIST, false);
	bitmap_set_list_flag(dialog, iNEW_GAME_DIFFICULTY_LIST, _list_cant_lose_selection_flag, true);
	bitmap_set_list_flag(dialog, iNEW_GAME_DIFFICULTY_LIST, _list_dont_draw_scrollbars_flag, true);
	fill_difficulty_list(dialog, get_game_preferences()->difficulty_level);

	// A double click on a level is reported as the start item, so it goes through the same checks
	// as the button.
	bitmap_set_listbox_doubleclick_itemhit(dialog, iNEW_GAME_LEVEL_LIST, iNEW_GAME_START);
	bitmap_set_list_flag(dialog, iNEW_GAME_LEVEL_LIST, _list_draw_focus_box_flag, false);
	bitmap_set_list_flag(dialog, iNEW_GAME_LEVEL_LIST, _list_has_shaded_background_flag, true);
	bitmap_set_list_flag(dialog, iNEW_GAME_PLUGIN_LIST, _list_can_be_focused_flag, false);
	bitmap_set_list_flag(dialog, iNEW_GAME_PLUGIN_LIST, _list_draw_focus_box_flag, false);
	bitmap_set_list_flag(dialog, iNEW_GAME_PLUGIN_LIST, _list_has_shaded_background_flag, true);
	bitmap_set_list_flag(dialog, iNEW_GAME_PLUGIN_LIST, _list_cannot_accept_row_clicks_flag, true);
	bitmap_set_item_visible(dialog, iNEW_GAME_HIDDEN, false);

	// The boxes begin with the options of the previous record. This has to precede
	// fill_level_and_plugin_lists, which may override them for a level that forces QDX.
	const uint32_t options = main->new_game_data.parameters.option_flags;
	set_checkbox_state(dialog, iNEW_GAME_QDX, (options & _game_option_uses_qdx_flag) ? 1 : 0);
	set_checkbox_state(dialog, iNEW_GAME_ANTICLUMP, (options & _game_option_uses_anticlump_flag) ? 1 : 0);
	// Keeping the check while disabled lets a forced QDX choice remain visible although the player
	// cannot change it.
	for (int16_t item : {iNEW_GAME_QDX, iNEW_GAME_ANTICLUMP})
		set_button_control_flags(dialog, item, _button_control_draw_side_by_side_flag | _button_control_stays_checked_when_disabled_flag);

	// The picture control takes the bounds of the difficulty list and stays hidden until
	// level_selected finds a plugin picture to show.
	rectangle2d picture_bounds;
	get_dialog_item_bounds(dialog, iNEW_GAME_DIFFICULTY_LIST, &picture_bounds);
	new_unpressed_control(dialog, DIALOG_BITMAP_TAG, iNEW_GAME_PLUGIN_PICTURE, &picture_bounds, "");
	set_dialog_bitmap_drawing_flags(dialog, iNEW_GAME_PLUGIN_PICTURE, 4);
	bitmap_set_item_visible(dialog, iNEW_GAME_PLUGIN_PICTURE, false);

	fill_level_and_plugin_lists(dialog, FIRST_SOLO_LEVEL_TAG);
	set_dialog_focus(dialog, iNEW_GAME_LEVEL_LIST);
	set_default_dialog_item(dialog, iNEW_GAME_START);
	set_dialog_cancel_item(dialog, iNEW_GAME_CANCEL);

	new_game_dialog_state state = {NONE, false};
	bool chosen = false, done = false;
	while (!done)
	{
		const int16_t item = modal_dialog(dialog);
		switch (item)
		{
		case iNEW_GAME_START:
		{
			const tag level = get_entry_point_list_value(dialog, iNEW_GAME_LEVEL_LIST);
			// Without a selected level the break leaves the switch but not the loop, so the dialog
			// stays open.
			if (level == tag(NONE) || level == 0) break;
			// Works on a copy, so a level whose plugins cannot be loaded leaves the shell's record
			// as it was. The defaults go in first, because new_game_plugin_gui_logic then writes
			// its choices over them.
			new_game_data candidate = main->new_game_data;
			get_default_new_game_data(&candidate, _game_type_local, level);
			if (!new_game_plugin_gui_logic(dialog, &candidate.parameters, get_game_preferences()->solo_plugin_data, iNEW_GAME_LEVEL_LIST,
					iNEW_GAME_DIFFICULTY_LIST, iNEW_GAME_ANTICLUMP, iNEW_GAME_QDX))
				break; // the level's plugins cannot be loaded: the dialog stays
			main->new_game_data = candidate;
			// Saves the difficulty that new_game_plugin_gui_logic has just put into the
			// preferences.
			write_game_preferences();
			chosen = done = true;
			break;
		}
		case NONE:
		case iNEW_GAME_CANCEL: done = true; break;
		case iNEW_GAME_PLUGINS:
		{
			// Remembered before the plugins dialog, because the level list is emptied and refilled
			// afterwards. With nothing selected, the first solo level is asked for instead.
			const tag level = get_entry_point_list_value(dialog, iNEW_GAME_LEVEL_LIST);
			easy_plugins_dialog(0, _called_from_local_dialog);
			fill_level_and_plugin_lists(dialog, level != tag(NONE) && level != 0 ? level : FIRST_SOLO_LEVEL_TAG);
			level_selected(dialog, &state);
			break;
		}
		case iNEW_GAME_LEVEL_LIST: level_selected(dialog, &state); break;
		case iNEW_GAME_DIFFICULTY_LIST: show_difficulty_description(dialog); break;
		// QDX and anti-clump exclude each other: checking one clears the other. Unchecking one
		// leaves the other alone, so both can be off.
		case iNEW_GAME_ANTICLUMP:
			if (get_checkbox_state(dialog, iNEW_GAME_ANTICLUMP)) set_checkbox_state(dialog, iNEW_GAME_QDX, 0);
			break;
		case iNEW_GAME_QDX:
			if (get_checkbox_state(dialog, iNEW_GAME_QDX)) set_checkbox_state(dialog, iNEW_GAME_ANTICLUMP, 0);
			break;
		default: break;
		}
	}
	// Every way out of the loop passes here, so the temporary plugin does not stay open after the
	// dialog.
	drop_plugin_picture(&state);
	dispose_dialog(dialog);
	reset_last_saved_game();
	return chosen;
}

// Sets only the fields a side of the solo game needs and gives both colours the same value. The
// caller must have cleared the player first; a name too long for its field is cut short.
void name_player(new_player_data *player, const char *name, int16_t team, int16_t type, const rgb_color &color)
{
	snprintf(player->appearance.name, sizeof(player->appearance.name), "%s", name);
	player->team_index = team;
	player->type = type;
	player->team_captain_identifier = 0xFFFFFFFFu;
	player->appearance.primary_color = color;
	player->appearance.secondary_color = color;
}

} // namespace

void handle_continue_game(void)
{
	main_global_data *main = get_main_globals();
	int32_t zoom = 0;
	if (continue_saved_game(&main->new_game_data, &main->save_game_ticks, &main->save_game_observer, &zoom))
	{
		main->save_game_zoom_factor = zoom;
		// setup_single_player_game takes its difficulty from the preferences, so a level set up
		// directly after this game keeps the saved game's difficulty.
		get_game_preferences()->difficulty_level = main->new_game_data.parameters.difficulty_level;
		// Set together with the restored record, ticks, observer and zoom before the state changes
		// to running. A cancelled or failed choice skips all of it and leaves the current state.
		main->restoring_from_save_game = true;
		set_game_state(_game_state_running);
	}
	flush_actions();
}

// ---------------------------------------------------------------- the menu

void enter_main_menu(void)
{
	// The map comes first, because the dialog's look depends on the `demo_running` value set
	// there.
	start_menu_map();
	// Holds even when the dialog cannot be made; main_menu_handled_action needs this to recognise
	// a menu without a dialog.
	menu_globals.open = true;
	menu_globals.dialog = nullptr;
	// No ordinary pointer position equals this, so the first idle call over the demo counts as
	// movement and starts the idle time afresh.
	menu_globals.last_pointer = point2d{-1, -1};
	get_main_globals()->ticks = 0;
	open_main_menu_dialog();
	if (menu_globals.running_user_replay) handle_replay_game();
}

void dispose_main_menu_dialog(void)
{
	// May be called when no dialog exists. The shell's copy of the pointer is cleared along with
	// the menu's own, so neither refers to the disposed dialog.
	if (menu_globals.dialog) dispose_dialog(menu_globals.dialog);
	menu_globals.dialog = nullptr;
	get_main_globals()->dialog = nullptr;
	menu_globals.open = false;
}

bool main_menu_is_open(void)
{
	return menu_globals.open;
}

dialog_data *get_main_menu_dialog(void)
{
	return menu_globals.dialog;
}

bool main_menu_handled_action(const action_data *action)
{
	// With a dialog present, Escape belongs to its cancel item, so this steps aside. True tells
	// the caller that the key was used.
	if (!menu_globals.open || menu_globals.dialog || get_game_state() != _game_state_displaying_main_menu) return false;
	if (action->key_code != _key_escape) return false;
	handle_quit();
	return true;
}

// Rises evenly from 0 (opaque) to 0xFFFF over the fade. 300 ticks give 0, 301 give 1 * 65536 / 150
// = 436, 375 give 32768 and 449 give 65099. From 450 the upper limit applies; without it, 65536
// would wrap to 0 in 16 bits and the buttons would reappear.
uint16_t main_menu_button_transparency(int32_t ticks)
{
	if (ticks <= MAIN_MENU_IDLE_TICKS_BEFORE_FADE) return 0;
	const int32_t faded = ticks - MAIN_MENU_IDLE_TICKS_BEFORE_FADE;
	if (faded > MAIN_MENU_FADE_TICKS - 1) return 0xFFFF;
	return uint16_t(faded * 65536 / MAIN_MENU_FADE_TICKS);
}

void main_menu_dialog_handler_proc(dialog_data *dialog, int16_t item)
{
	if (item == NONE)
	{
		main_global_data *main = get_main_globals();
		++main->ticks;
		uint32_t sound_flags = 0;
		// Stands before the check for the demo, so the static menu has music too. If the sound
		// preferences cannot be read, no music is started.
		if (get_sound_preferences_flags(&sound_flags) && !(sound_flags & _sound_preferences_disable_menu_music_flag)) start_main_menu_music();
		if (!menu_globals.demo_running) return;
		if (main->ticks > MAIN_MENU_IDLE_TICKS_BEFORE_FADE) set_button_transparencies(dialog, main_menu_button_transparency(main->ticks));
		point2d pointer;
		get_mouse_position_vael(&pointer.x, &pointer.y);
		// Checked after the fade step, so on movement the opaque setting is the last one written
		// and the buttons return within the same call.
		if (pointer.x != menu_globals.last_pointer.x || pointer.y != menu_globals.last_pointer.y)
		{
			menu_globals.last_pointer = pointer;
			main->ticks = 0;
			set_button_transparencies(dialog, 0);
		}
		return;
	}
	for (const main_controls_data &row : main_controls)
	{
		if (row.item != item) continue;
		// Returns straight after the handler, which may have disposed the dialog, as the network
		// set-up does. Items without a row, such as the title, fall through the loop and do
		// nothing.
		row.handler();
		return;
	}
}

// The return value is the plain availability, whatever happens with the warning. The dialog
// appears only if networking is unavailable, the caller wants a warning and the player has not
// turned it off.
bool warn_no_networking(bool warn)
{
	char reason[NETWORKING_UNAVAILABLE_REASON_SIZE] = "";
	const bool available = vael_networking_available(reason, sizeof(reason));
	if (available || !warn || !(get_game_preferences()->flags & _game_pref_warn_on_network_failure_flag)) return available;
	if (!tag_file_exists(DIALOG_GROUP_TAG, NETWORK_WARNING_DIALOG_TAG)) return available;
	dialog_data *dialog = new_dialog(NETWORK_WARNING_DIALOG_TAG, nullptr, nullptr, -1, _dialog_has_bevel_flag | _dialog_is_centered_flag);
	if (!dialog) return available;
	set_bitmap_dialog_static_item_text(dialog, iWARNING_REASON, reason);
	int16_t item;
	// Other items are ignored and the dialog keeps running. NONE also ends the loop and, like OK,
	// leaves the warning turned on for next time.
	do
	{
		item = modal_dialog(dialog);
	} while (item != iWARNING_OK && item != iWARNING_NEVER_AGAIN && item != NONE);
	if (item == iWARNING_NEVER_AGAIN)
	{
		get_game_preferences()->flags &= ~uint32_t(_game_pref_warn_on_network_failure_flag);
		write_game_preferences();
	}
	dispose_dialog(dialog);
	return available;
}

// ---------------------------------------------------------------- the single-player set-up

bool new_game_plugin_gui_logic(dialog_data *dialog, new_game_parameter_data *parameters, const void *user_plugin_data, int16_t map_list_id,
	int16_t difficulty_list_id, int16_t anticlump_checkbox_id, int16_t vqdx_checkbox_id)
{
	// Everything is read from the dialog and the plugin list is built before anything is written.
	// When the list cannot be built, `parameters`, the checkboxes and the preferences are
	// therefore unchanged.
	const int16_t level_plugin = get_entry_point_list_selected_plugin_index(dialog, map_list_id);
	const uint32_t mesh_flags = get_entry_point_list_mesh_flags(dialog, map_list_id);
	char required_plugin[MAXIMUM_REQUIRED_PLUGIN_NAME_LENGTH + 1] = "";
	const bool requires_plugin = get_entry_point_list_mesh_required_plugin(dialog, map_list_id, required_plugin) && required_plugin[0];
	int32_t difficulty = get_string_list_selected_identifier(dialog, difficulty_list_id);
	// With no difficulty selected, the last stored one is used.
	if (difficulty < 0) difficulty = get_game_preferences()->difficulty_level;
	bool anticlump = get_checkbox_state(dialog, anticlump_checkbox_id) != 0;
	bool qdx = get_checkbox_state(dialog, vqdx_checkbox_id) != 0;
	if (mesh_flags != MESH_FLAGS_NOT_READ && (mesh_flags & _mesh_forces_qdx_flag)) qdx = true;

	int16_t user_plugins[MAXIMUM_ENCODED_PLUGINS];
	// Holds the array's capacity going in and is used as the number of plugins coming out. A
	// failed decode counts as no user plugins, not as a failure of the set-up.
	int16_t user_plugin_count = MAXIMUM_ENCODED_PLUGINS;
	if (!tag_file_plugins_decode(user_plugins, &user_plugin_count, user_plugin_data, GAME_PREFERENCES_PLUGIN_DATA_SIZE, nullptr, 0))
		user_plugin_count = 0;
	int16_t plugins[MAXIMUM_ENCODED_PLUGINS];
	int16_t plugin_count = 0;
	if (!tag_files_build_plugin_indices_for_entrypoint(plugins, &plugin_count, MAXIMUM_ENCODED_PLUGINS, user_plugins, user_plugin_count,
			MAXIMUM_ENCODED_PLUGINS, level_plugin, requires_plugin ? required_plugin : nullptr, &qdx))
		return false;
	// The plugin list builder receives `qdx` by address and may change it, so the exclusion can be
	// settled only after that call.
	if (qdx) anticlump = false;

	parameters->version = 2180;
	parameters->difficulty_level = int16_t(difficulty);
	// Cleared first because the record may still carry an earlier choice, which the two lines
	// below could add to but not remove.
	parameters->option_flags &= ~uint32_t(_game_option_uses_qdx_flag | _game_option_uses_anticlump_flag | _game_option_version_modifier_flag);
	if (qdx) parameters->option_flags |= _game_option_uses_qdx_flag;
	if (anticlump) parameters->option_flags |= _game_option_uses_anticlump_flag;
	// Clears the whole field so that no bytes of a longer earlier list remain after the newly
	// encoded one.
	memset(parameters->plugin_data, 0, sizeof(parameters->plugin_data));
	parameters->plugin_count = plugin_count;
	tag_file_plugins_encode(plugins, plugin_count, parameters->plugin_data);

	// Shows the settled choice in the dialog, which may differ from what the player checked.
	set_checkbox_state(dialog, vqdx_checkbox_id, qdx ? 1 : 0);
	set_checkbox_state(dialog, anticlump_checkbox_id, anticlump ? 1 : 0);
	get_game_preferences()->difficulty_level = int16_t(difficulty);
	return true;
}

// Setting up directly on a map keeps the previous game's plugins and QDX or
// anti-clump choice, except for the training map.
bool choose_single_player_entry_point(tag mesh_tag)
{
	new_game_data *data = get_shell_new_game_data();
	// Cleared before the dialog branch as well, so a game chosen there does not inherit the flag
	// from the one before.
	data->parameters.option_flags &= ~uint32_t(_game_option_continuation_flag);
	if (mesh_tag == tag(-1)) return new_game_dialog();
	const bool training = mesh_tag == TRAINING_MAP_TAG;
	const int16_t previous_plugin_count = training ? int16_t(0) : data->parameters.plugin_count;
	uint8_t previous_plugins[NEW_GAME_PLUGIN_DATA_SIZE];
	// The plugins and options are copied out because get_default_new_game_data below writes over
	// the same record.
	memcpy(previous_plugins, data->parameters.plugin_data, sizeof(previous_plugins));
	const uint32_t previous_options = data->parameters.option_flags;
	get_default_new_game_data(data, _game_type_local, mesh_tag);
	if (previous_options & _game_option_uses_qdx_flag) data->parameters.option_flags |= _game_option_uses_qdx_flag;
	else if (previous_options & _game_option_uses_anticlump_flag) data->parameters.option_flags |= _game_option_uses_anticlump_flag;
	if (training) return true;
	// The earlier plugin list goes back as a whole, count and bytes together, and the continuation
	// flag is set only when there was such a list.
	if (previous_plugin_count > 0)
	{
		data->parameters.plugin_count = previous_plugin_count;
		memcpy(data->parameters.plugin_data, previous_plugins, sizeof(previous_plugins));
		data->parameters.option_flags |= _game_option_continuation_flag;
	}
	return true;
}

// Completes the record after the map has been chosen, in the same way for the dialog and for a map
// given directly. A refused choice returns before any of these fields are touched.
bool setup_single_player_game(tag mesh_tag)
{
	if (!choose_single_player_entry_point(mesh_tag)) return false;
	new_game_data *data = get_shell_new_game_data();
	new_game_parameter_data &parameters = data->parameters;
	parameters.scoring = 13;
	parameters.time_limit = 0;
	parameters.option_flags &= ~_game_option_restore_veterans_flag;
	parameters.option_flags |= 0xC408Cu;
	const uint32_t now = machine_tick_count();
	parameters.random_seed = now;
	parameters.initial_team_random_seed = uint16_t(now);
	// The new-game dialog and handle_continue_game both leave their difficulty in the preferences,
	// so this gives the chosen or saved one.
	parameters.difficulty_level = get_game_preferences()->difficulty_level;
	data->local_player_index = 0;
	// Clears all the player slots, not just the three used, since name_player fills only part of
	// each.
	memset(data->players, 0, sizeof(data->players));
	data->player_count = 3;
	// The human player must sit in slot 0 to match `local_player_index` above. Slots and teams run
	// in step: 0 for the player, 1 and 2 for the computer sides.
	name_player(&data->players[0], "Light", 0, _player_type_human, rgb_color{0xFFFF, 0xFFFF, 0xFFFF, 0});
	data->players[0].version = 2180;
	data->players[0].build_number = 402;
	name_player(&data->players[1], "Dark", 1, _player_type_computer, rgb_color{0x4000, 0x4000, 0x4000, 0});
	name_player(&data->players[2], "Neutral", 2, _player_type_computer, rgb_color{0x4000, 0x0000, 0x0000, 0});
	return true;
}
