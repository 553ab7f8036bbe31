// main_menu: the main menu and the single-player set-up.
//
// The menu is the dialog 'imm6' of eight buttons, over a demo game on the
// map '85gi' with four computer players, or over an empty map with the art's
// own background when the player chose the static menu. Over the demo the
// buttons fade out after a while without pointer movement and return at its
// first movement. Without the menu's dialog tag the menu is the empty map,
// and Escape (the dialog's cancel item) quits.
//
// The single-player set-up fills the shell's new-game record for a solo
// level: from the new-game dialog '!new' (level, difficulty, plugins, QDX or
// anti-clump) or directly on a map (the training map, the next level).
#pragma once

#include <cstdint>

#include "cseries.h"
#include "input_actions.h"

struct dialog_data;
struct new_game_parameter_data;

constexpr tag MAIN_MENU_DIALOG_TAG = make_tag("imm6");
constexpr tag DEMO_GAME_MESH_TAG = make_tag("85gi");
constexpr tag NETWORK_WARNING_DIALOG_TAG = make_tag("nelf");
constexpr tag NEW_GAME_DIALOG_TAG = make_tag("!new");
constexpr tag TRAINING_MAP_TAG = make_tag("00tm");
constexpr tag FIRST_SOLO_LEVEL_TAG = make_tag("l1  ");

// The menu's items: the eight buttons, the title picture and the version text.
enum : int16_t
{
	iMAIN_MENU_TITLE = 1,
	iMAIN_MENU_NEW_GAME = 2,
	iMAIN_MENU_NETWORK_GAME = 3,
	iMAIN_MENU_CONTINUE_GAME = 4,
	iMAIN_MENU_REPLAY_GAME = 5,
	iMAIN_MENU_TRAINING_MAP = 6,
	iMAIN_MENU_REPLAY_INTRO = 7,
	iMAIN_MENU_PREFERENCES = 8,
	iMAIN_MENU_QUIT = 9,
	iMAIN_MENU_VERSION = 1000,
	NUMBER_OF_MAIN_MENU_BUTTONS = 8,
	MAIN_MENU_IDLE_TICKS_BEFORE_FADE = 300,
	MAIN_MENU_FADE_TICKS = 150
};

// The new-game dialog's items.
enum : int16_t
{
	iNEW_GAME_START = 1,
	iNEW_GAME_CANCEL = 2,
	iNEW_GAME_PLUGINS = 3,
	iNEW_GAME_HIDDEN = 4,
	iNEW_GAME_LEVEL_LIST = 6,
	iNEW_GAME_DIFFICULTY_LIST = 8,
	iNEW_GAME_DIFFICULTY_TEXT = 9,
	iNEW_GAME_PLUGIN_LIST = 11,
	iNEW_GAME_ANTICLUMP = 12,
	iNEW_GAME_QDX = 13,
	iNEW_GAME_PLUGIN_PICTURE = 14
};

void enter_main_menu(void);
// Continue Game, from the menu or the quit dialog: the saved game chosen
// from the list replaces what runs.
void handle_continue_game(void);
void dispose_main_menu_dialog(void);
bool main_menu_is_open(void);
// The menu's dialog, none when it could not be made.
dialog_data *get_main_menu_dialog(void);
// Escape quits while no menu dialog takes the keys.
bool main_menu_handled_action(const action_data *action);
// Items 2 to 9 run their buttons; -1 is the idle call (music, the fade).
void main_menu_dialog_handler_proc(dialog_data *dialog, int16_t item);
// The buttons' transparency for `ticks` idle calls without pointer movement.
uint16_t main_menu_button_transparency(int32_t ticks);
// Whether network play can be offered; with `warn`, a refusal shows 'nelf'
// until the player turns the warning off there.
bool warn_no_networking(bool warn);

// -1 opens the new-game dialog; any other map is set up directly. False when
// nothing was chosen.
bool choose_single_player_entry_point(tag mesh_tag);
// The single-player record on the chosen map; false when nothing was chosen.
bool setup_single_player_game(tag mesh_tag);
// The level, difficulty, plugin and QDX or anti-clump choices of a dialog
// into `parameters` (the map excepted); false when the map's plugin list
// cannot be built. The difficulty is stored in the game preferences.
bool new_game_plugin_gui_logic(dialog_data *dialog, new_game_parameter_data *parameters, const void *user_plugin_data, int16_t map_list_id,
	int16_t difficulty_list_id, int16_t anticlump_checkbox_id, int16_t vqdx_checkbox_id);
