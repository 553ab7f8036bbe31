// game_parameters_dialog: the host's dialog for a network game's settings
// ('nepd'): name and password, map, game type, time limit and planning time,
// teams, the option boxes, difficulty, player limit and plugins.
//
// It edits a copy of a net_game_description and hands it back only with OK,
// once the chosen map's plugins could be put together. The pregame's Game
// options, the lobby's game creation and the autohost playlist open it; the
// link its caller keeps alive (lobby or joined game) is serviced every pass.
//
// The map decides much of the rest: the game types it offers (one mesh-flag
// bit per type, king of the hill bringing its QDX kind), whether trading and
// veterans can be had, the largest team count, and whether it forces
// anti-clump or vQDX. A co-operative game lists single-player maps, plays
// the custom type without a time limit and leaves the timing controls off.
#pragma once

#include <cstdint>

#include "dialogs.h"
#include "net_game_description.h"
#include "new_game.h"

constexpr tag NETGAME_PARAMS_DIALOG_TAG = make_tag("nepd");
constexpr tag NETGAME_PARAMS_DIALOG_BACKGROUND_TAG = make_tag("ingo");
constexpr tag NET_GAME_SCORING_LIST = make_tag("innn");
constexpr tag NET_GAME_DIFFICULTY_LIST = make_tag("indl");

enum : int16_t
{
	iNETGAME_PARAMETERS_OK = 1,
	iNETGAME_PARAMETERS_CANCEL = 2,
	iGAME_DESCRIPTION = 3,
	iNAME_STATIC_TEXT = 4,
	iNAME = 5,
	iPASSWORD_STATIC_TEXT = 6,
	iPASSWORD = 7,
	iALLOW_MULTIPLAYER_TEAMS = 8,
	iTIME_LIMIT_STATIC_TEXT = 9,
	iMAXIMUM_TEAMS_STATIC_TEXT = 10,
	iTIME_LIMIT_DOUBLE_ARROW = 11,
	iRANDOM_ENDGAME_TIME = 12,
	iMAP = 14,
	iSCORING_STATIC_TEXT = 15,
	iSCORING = 16,
	iDIFFICULTY_STATIC_TEXT = 17,
	iDIFFICULTY = 18,
	iLIMITED_VISIBILITY = 19,
	iALLOW_UNIT_TRADING = 20,
	iALLOW_VETERAN_UNITS = 21,
	iCOOPERATIVE_PLAY = 22,
	iMAXIMUM_TEAMS_CHECK_BOX = 24,
	iMAXIMUM_TEAMS_DOUBLE_ARROW = 25,
	iADVANCED_OPTIONS_CHECKBOX = 26,
	iPLANNING_TIME_CHECK_BOX = 27,
	iPLANNING_TIME_DOUBLE_ARROW = 28,
	iMAXIMUM_PLAYERS_STATIC_TEXT = 29,
	iMAXIMUM_PLAYERS_DOUBLE_ARROW = 30,
	iALLOW_ALLIANCES = 31,
	iALLOW_OVERHEAD_MAP = 32,
	iSERVER_IS_OBSERVER = 33,
	iCHOOSE_PLUGINS_BUTTON = 34,
	iDEATHMATCH = 35,
	iQDX = 36,
	iANTICLUMP = 37
};

enum : uint32_t
{
	// Limited visibility and the minor version's bits (3 in bits 18 and 19).
	_always_on_game_option_flags = 786436,
	// The continuation of a saved game: the dialog never changes it.
	_non_usersettable_game_option_flags = 64,
	_always_off_game_option_flags = 0
};

// Beside the time and planning limits of new_game.h.
constexpr int32_t MINIMUM_RANKED_TIME_LIMIT = 10800; // ticks: 6 minutes

enum : int16_t
{
	_scoring_custom = 13,
	_scoring_king_of_the_hill = 9,
	_scoring_king_of_the_hill_qdx = 14
};

// An option box and the option flag it stands for.
struct game_option_item
{
	int16_t item;
	uint32_t flag;
};
constexpr int16_t NUMBER_OF_GAME_OPTION_ITEMS = 8;
extern const game_option_item game_options[NUMBER_OF_GAME_OPTION_ITEMS];

constexpr int16_t NUMBER_OF_TIME_LIMIT_DELTAS = 5;
constexpr int16_t NUMBER_OF_PLANNING_TIME_DELTAS = 3;
extern const double_arrow_delta time_limit_double_arrow_deltas[NUMBER_OF_TIME_LIMIT_DELTAS];
extern const double_arrow_delta planning_time_double_arrow_deltas[NUMBER_OF_PLANNING_TIME_DELTAS];

// True with OK (`*description` then holds the new settings), false with
// Cancel or when the dialog could not open. `data` may be none and is never
// changed. `called_from`: _called_from_metaserver, _called_from_joined_game
// or _called_from_local_dialog (shell_hooks.h).
bool netgame_parameters_dialog(new_game_data *data, net_game_description *description, int16_t called_from);

// The game types a map offers, as the game-type list's mask.
uint32_t netgame_offered_game_types(uint32_t mesh_flags);
// The open dialog's state into `description` (its port, flags and player count kept).
void rebuild_game_description(dialog_data *dialog, net_game_description *description);
void setup_dialog_for_current_map(dialog_data *dialog);
// A map that requires anti-clump or vQDX checks it, clears the other and disables both; any other enables both.
void update_dialog_anticlump_and_qdx_checkboxes(dialog_data *dialog, int16_t qdx_item, int16_t anticlump_item, uint32_t mesh_flags);
// vQDX shows `use_qdx` unless `use_anticlump`, which anti-clump shows.
void setup_qdx_and_anticlump_checkboxes(dialog_data *dialog, int16_t qdx_item, int16_t anticlump_item, bool use_qdx, bool use_anticlump);
void sync_dialog_with_cooperative_checkbox(dialog_data *dialog, uint32_t *option_flags);

// Fills the pregame's and the autohost playlist's parameters slots with the dialog.
void register_netgame_parameters_dialog(void);
