// preferences_dialog: the preferences dialog '!prf' with its five panels
// (game, sound, graphics, controls, interface), the interface preferences
// and the plugins dialog 'chpl'.
//
// Each panel is one handler that the dialog calls with the same verbs, so
// each panel owns its items and its record: set up, tear down, an item was
// hit, OK, Cancel. Settings take effect on OK (the graphics ones at the next
// change of game state); the volume and the menu music change live and
// Cancel undoes them; an interface change reloads the data and returns to
// the main menu.
#pragma once

#include <cstdint>

#include "cseries.h"

struct dialog_data;

constexpr tag PREFERENCES_DIALOG_TAG = make_tag("!prf");
constexpr tag CHOOSE_PLUGINS_DIALOG = make_tag("chpl");
constexpr tag CHOOSE_PLUGINS_DIALOG_BACKGROUND = make_tag("insp");
constexpr tag PLUGIN_BANNER_COLLECTION_TAG = make_tag("##p#");
constexpr tag INTERFACE_SWITCH_DIALOG_TAG = make_tag("srsw");
constexpr tag INTERFACE_SWITCH_DIALOG_BACKGROUND = make_tag("insh");

// The panels' verbs.
enum : int16_t
{
	_panel_setup_verb = 0,
	_panel_teardown_verb,
	_panel_item_hit_verb,
	_panel_commit_verb,
	_panel_discard_verb
};

// The dialog's items of the game, sound, interface and controls panels
// (the graphics panel's are screen_preferences.cpp's).
enum : int16_t
{
	iPREFERENCES_OK = 1,
	iPREFERENCES_CANCEL = 2,
	iINTERFACES = 3,
	iCONFIGURE_CONTROLS = 4,
	iNO_BLOOD = 5,
	iVOLUME_STATIC_TEXT = 6,
	iVOLUME = 7,
	iAMBIENT_SOUNDS = 8,
	iSHOW_SUBTITLES = 9,
	i3D_POSITIONAL_AUDIO = 10,
	iPLAY_MUSIC = 11,
	iSHOW_STATUS_BAR = 27,
	iSHOW_CONTROL_BAR = 28,
	iUSE_TRANSPARENCY = 29,
	iUSE_MULTICORE = 30,
	iHIDE_UNDERWATER = 31,
	iNO_PERSISTENT_FORMATIONS = 32,
	iQDX_FACING_ARROWS = 33,
	iQDX_SELECTION_BOXES = 34,
	iPERSISTENT_READY = 35,
	iAUTOSAVE_FILMS = 36,
	iSOUND_PROVIDER = 37,
	iHELP = 40
};

typedef bool (*preferences_panel_proc)(dialog_data *dialog, int16_t verb, int16_t item);

// Runs the dialog; false when it could not be made.
bool handle_preferences_dialog(bool game_running);
bool game_preferences_panel_handler(dialog_data *dialog, int16_t verb, int16_t item);
bool sound_preferences_panel_handler(dialog_data *dialog, int16_t verb, int16_t item);
bool interface_preferences_panel_handler(dialog_data *dialog, int16_t verb, int16_t item);

// ---------------------------------------------------------------- the interface set

enum
{
	MAXIMUM_INTERFACE_NAME_LENGTH = 31
};

// The chosen interface set ("" the default), read at start from the file
// "interface" in "preferences" (the name without a terminating zero).
void shell_load_interface_preferences(void);
void save_interface_preferences(void);
char *get_chosen_interface(void);

// ---------------------------------------------------------------- the plugins dialog

enum
{
	MAXIMUM_ACTIVE_PLUGINS = 16,
	ENCODED_PLUGIN_DATA_SIZE = 512,
	MAXIMUM_PLUGIN_FILTER_LENGTH = 255
};

// `which` 0: the single-player list, 1: the multiplayer list of the game
// preferences; written when done.
void easy_plugins_dialog(int16_t which, int16_t called_from);
// `default_plugins`: a 512-byte encoded plugin list, overwritten on OK with
// its count in `plugin_count`. False when the dialog cannot be made.
bool do_choose_plugins_dialog(void *default_plugins, int16_t *plugin_count, int16_t called_from);

