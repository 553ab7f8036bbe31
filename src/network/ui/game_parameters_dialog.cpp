// game_parameters_dialog: the game parameters dialog.
#include "game_parameters_dialog.h"

#include <algorithm>
#include <cstring>

#include "autohost_dialog.h"
#include "collections.h"
#include "game_preferences.h"
#include "main_menu.h"
#include "mesh.h"
#include "net_game_descriptions.h"
#include "network_dialogs.h"
#include "network_session.h"
#include "plugins.h"
#include "preferences_dialog.h"
#include "services_metaserver.h"
#include "services_shell.h"
#include "shell_hooks.h"
#include "shell_main.h"
#include "tag_files.h"

// Ties each option box to its flag. set_up_dialog walks the table to set the boxes and
// rebuild_game_description walks it to read them back, so an option added here is handled both
// ways. QDX and anticlump are left out because they exclude each other and can be forced by the
// map.
const game_option_item game_options[NUMBER_OF_GAME_OPTION_ITEMS] = {
	{iALLOW_MULTIPLAYER_TEAMS, _game_option_allow_multiplayer_teams_flag},
	{iALLOW_UNIT_TRADING, _game_option_allow_unit_trading_flag},
	{iALLOW_VETERAN_UNITS, _game_option_allow_veterans_flag},
	{iCOOPERATIVE_PLAY, _game_option_cooperative_flag},
	{iALLOW_ALLIANCES, _game_option_allow_alliances_flag},
	{iALLOW_OVERHEAD_MAP, _game_option_allow_overhead_map_flag},
	{iSERVER_IS_OBSERVER, _game_option_server_is_observer_flag},
	{iDEATHMATCH, _game_option_deathmatch_flag},
};
// Pins two of the bits used above, so a change to the enumeration that shifts them stops the
// build.
static_assert(_game_option_allow_unit_trading_flag == 16 && _game_option_deathmatch_flag == 1048576);

// 1-minute steps to 10 minutes, 2 to 20, 5 to 90, 10 to 150, 50 to 450.
const double_arrow_delta time_limit_double_arrow_deltas[NUMBER_OF_TIME_LIMIT_DELTAS] = {
	{18000, 1800}, {36000, 3600}, {162000, 9000}, {270000, 18000}, {810000, 90000}};
// 15 seconds to 1 minute, 30 seconds to 5 minutes, 1 minute to 10 minutes.
const double_arrow_delta planning_time_double_arrow_deltas[NUMBER_OF_PLANNING_TIME_DELTAS] = {{1800, 450}, {9000, 900}, {18000, 1800}};

namespace
{

// The low 16 mesh flags are the game types a map supports, bit n standing for scoring identifier
// n.
constexpr uint32_t GAME_TYPE_MESH_FLAGS = 0xFFFF;
constexpr uint32_t ALL_DIFFICULTY_STRINGS = 0xFFFFFFFF;
constexpr int16_t MAXIMUM_NETGAME_PLAYERS = 16;
constexpr int16_t MAXIMUM_NETGAME_TEAMS = 16;

// Set by parameters_for_playlist around its call, because the signature of
// netgame_parameters_dialog has no room for it; set_up_dialog reads it.
struct netgame_parameters_globals_data
{
	// Opened from the autohost playlist: the host only watches.
	bool for_playlist = false;
};
netgame_parameters_globals_data netgame_parameters_globals;

bool checked(dialog_data *dialog, int16_t item)
{
	return get_checkbox_state(dialog, item) != 0;
}

// A box counts when it is shown, enabled and checked.
bool box_in_effect(dialog_data *dialog, int16_t item)
{
	return checked(dialog, item) && bitmap_get_item_visible(dialog, item) && bitmap_get_item_enabled(dialog, item);
}

// The enabled state is not asked for, but a hidden box does not count: where co-operative play is
// not offered, a check left in the box has no effect.
bool cooperative_chosen(dialog_data *dialog)
{
	return checked(dialog, iCOOPERATIVE_PLAY) && bitmap_get_item_visible(dialog, iCOOPERATIVE_PLAY);
}

bool ranked_room(void)
{
	return get_network_session_hooks()->current_metaserver_room_is_ranked();
}

// Asked for anew at each use and not kept, so the choice made in the plugins dialog is seen by the
// next rebuild.
const uint8_t *multiplayer_plugin_choice(void)
{
	return get_game_preferences()->multi_plugin_data;
}

void service_caller_link(int16_t called_from)
{
	if (called_from == _called_from_metaserver) idle_metaserver();
	else if (called_from == _called_from_joined_game) network_vael_net_process();
}

// The not-read marker is no set of flags; tested bit by bit it could switch on game types and
// options. As 0 it offers none.
uint32_t selected_map_flags(dialog_data *dialog)
{
	const uint32_t flags = get_entry_point_list_mesh_flags(dialog, iMAP);
	return flags == MESH_FLAGS_NOT_READ ? 0 : flags;
}

// A co-operative game lists only single-player entry points; otherwise a map qualifies through the
// game type bits. The selected tag is the map to select again after the list has been emptied.
void fill_map_list(dialog_data *dialog, bool cooperative, tag selected)
{
	bitmap_empty_list(dialog, iMAP);
	append_entry_points_to_list(dialog, iMAP, cooperative ? uint32_t(_mesh_is_single_player_entry_point_flag) : GAME_TYPE_MESH_FLAGS, selected, false);
}

// Needs the map list to be filled first, as the selected map decides the mask. A negative wanted
// type, or one the map does not offer, falls back to the first enabled row.
void fill_game_type_list(dialog_data *dialog, int32_t wanted)
{
	bitmap_empty_list(dialog, iSCORING);
	append_strings_to_list_with_mask(dialog, iSCORING, NET_GAME_SCORING_LIST, int32_t(netgame_offered_game_types(selected_map_flags(dialog))), false);
	if (wanted < 0 || !select_string_list_by_identifier(dialog, iSCORING, wanted)) select_string_list_first_enabled_item(dialog, iSCORING);
	set_dialog_item_dirty(dialog, iSCORING);
}

void set_label_appearance(dialog_data *dialog, int16_t item, bool dialog_colour, int32_t text_flags)
{
	rgb_color colour;
	get_dialog_color(&colour, _dialog_color_button_text);
	set_dialog_static_item_text_appearance(dialog, item, NONE, -1, dialog_colour ? &colour : nullptr, text_flags);
}

void show_description(dialog_data *dialog, const net_game_description *description)
{
	set_game_control_description(dialog, iGAME_DESCRIPTION, description, get_entry_point_list_selected_plugin_index(dialog, iMAP), _mesh_cache_use);
}

// The limit needs both boxes: with teams off, a checked limit box still leaves the arrow and its
// text disabled.
void enable_team_limit(dialog_data *dialog)
{
	const bool on = checked(dialog, iALLOW_MULTIPLAYER_TEAMS) && checked(dialog, iMAXIMUM_TEAMS_CHECK_BOX);
	bitmap_set_item_enabled(dialog, iMAXIMUM_TEAMS_DOUBLE_ARROW, on);
	bitmap_set_item_enabled(dialog, iMAXIMUM_TEAMS_STATIC_TEXT, on);
}

// After the kind of game or the plugins changed: the maps of that kind, the
// map's rules, the description, then the co-operative rules.
void refill_for_kind(dialog_data *dialog, net_game_description *copy)
{
	const bool cooperative = cooperative_chosen(dialog);
	// The current map is read before fill_map_list empties the list, so it stays selected if the
	// new kind of game also lists it.
	fill_map_list(dialog, cooperative, get_entry_point_list_value(dialog, iMAP));
	bitmap_set_item_enabled(dialog, iSCORING, !cooperative);
	setup_dialog_for_current_map(dialog);
	rebuild_game_description(dialog, copy);
	// Runs last. The rebuild just before may still have seen the deathmatch box enabled and kept
	// its flag; this call disables the box for a co-operative game and clears the flag in the copy
	// too.
	sync_dialog_with_cooperative_checkbox(dialog, &copy->parameters.option_flags);
}

// Fills every control from the working copy. The order matters: hidden options are cleared before
// the kind of game is read, the map is chosen before the game types, and the rebuild at the end
// reads the finished controls back into the copy.
void set_up_dialog(dialog_data *dialog, net_game_description *copy)
{
	const uint32_t options = copy->parameters.option_flags;
	for (int16_t item : {iQDX, iANTICLUMP})
		set_button_control_flags(dialog, item, _button_control_draw_side_by_side_flag | _button_control_stays_checked_when_disabled_flag);
	setup_qdx_and_anticlump_checkboxes(dialog, iQDX, iANTICLUMP, (options & _game_option_uses_qdx_flag) != 0,
		(options & _game_option_uses_anticlump_flag) != 0);

	// rebuild_game_description carries this value through each rebuild, so an accepted description
	// leaves the dialog with a game_id of -1.
	copy->game_id = -1;
	copy->parameters.maximum_players = std::clamp<int16_t>(copy->parameters.maximum_players, 2, MAXIMUM_NETGAME_PLAYERS);
	char text[NETGAME_NAME_LENGTH];
	snprintf(text, sizeof(text), "%.*s", int(sizeof(copy->name) - 1), copy->name);
	set_bitmap_dialog_edit_item_text(dialog, iNAME, text);
	snprintf(text, sizeof(text), "%.*s", int(sizeof(copy->password) - 1), copy->password);
	set_bitmap_dialog_edit_item_text(dialog, iPASSWORD, text);
	set_dialog_focus(dialog, iNAME);
	select_bitmap_dialog_edit_item_text(dialog, iNAME, 0, int32_t(strlen(copy->name)));

	for (int16_t item : {iADVANCED_OPTIONS_CHECKBOX, iLIMITED_VISIBILITY, iRANDOM_ENDGAME_TIME}) bitmap_set_item_visible(dialog, item, false);
	bitmap_set_list_flag(dialog, iMAP, _list_has_shaded_background_flag, false);
	for (int16_t item : {iSCORING, iDIFFICULTY})
	{
		set_string_list_sorted(dialog, item, false); // the string list's order
		bitmap_set_list_flag(dialog, item, _list_cant_lose_selection_flag, true);
		bitmap_set_list_flag(dialog, item, _list_has_shaded_background_flag, false);
	}

	if (network_flags.autohost_on || netgame_parameters_globals.for_playlist)
	{
		// Checked and then disabled, so the player cannot clear it. The option loop further down
		// skips the box while it is disabled, which keeps the description's own flag from
		// unchecking it.
		set_checkbox_state(dialog, iSERVER_IS_OBSERVER, 1);
		bitmap_set_item_enabled(dialog, iSERVER_IS_OBSERVER, false);
	}
	const bool ranked = ranked_room();
	const bool offered = !ranked && !(get_main_global_flags() & _network_game_only_flag);
	for (int16_t item : {iCOOPERATIVE_PLAY, iDEATHMATCH}) bitmap_set_item_visible(dialog, item, offered);
	// Hiding the boxes is not enough: the flags in the copy are read below to choose the map list,
	// so they must be gone by then.
	if (!offered) copy->parameters.option_flags &= ~uint32_t(_game_option_cooperative_flag | _game_option_deathmatch_flag);

	for (int16_t item : {iNAME_STATIC_TEXT, iPASSWORD_STATIC_TEXT}) set_label_appearance(dialog, item, false, 36);
	for (int16_t item : {iTIME_LIMIT_STATIC_TEXT, iMAXIMUM_PLAYERS_STATIC_TEXT}) set_label_appearance(dialog, item, true, 32);
	cache_entrypoints_for_plugin_data(multiplayer_plugin_choice(), GAME_PREFERENCES_PLUGIN_DATA_SIZE);

	new_game_parameter_data &parameters = copy->parameters;
	// A limit of 0 means no planning time. The arrow is still given a value within its range, so
	// checking the box later starts from the minimum and not from 0.
	set_checkbox_state(dialog, iPLANNING_TIME_CHECK_BOX, parameters.pregame_time_limit != 0 ? 1 : 0);
	set_double_arrow_control_delta(dialog, iPLANNING_TIME_DOUBLE_ARROW, NUMBER_OF_PLANNING_TIME_DELTAS, planning_time_double_arrow_deltas);
	set_double_arrow_control_format_proc(dialog, iPLANNING_TIME_DOUBLE_ARROW, double_arrow_time_format);
	set_double_arrow_control_value(dialog, iPLANNING_TIME_DOUBLE_ARROW, MINIMUM_PLANNING_TIME, MAXIMUM_PLANNING_TIME,
		std::clamp<int32_t>(parameters.pregame_time_limit, MINIMUM_PLANNING_TIME, MAXIMUM_PLANNING_TIME));

	const int32_t minimum_time = ranked ? MINIMUM_RANKED_TIME_LIMIT : MINIMUM_TIME_LIMIT;
	// Also lifts the -1 that a co-operative game stores, so the arrow has a valid time if the
	// player switches that box off. While the box stays on, the rebuild stores -1 again.
	parameters.time_limit = std::clamp<int32_t>(parameters.time_limit, minimum_time, MAXIMUM_TIME_LIMIT);
	set_double_arrow_control_delta(dialog, iTIME_LIMIT_DOUBLE_ARROW, NUMBER_OF_TIME_LIMIT_DELTAS, time_limit_double_arrow_deltas);
	set_double_arrow_control_format_proc(dialog, iTIME_LIMIT_DOUBLE_ARROW, double_arrow_time_format);
	set_double_arrow_control_value(dialog, iTIME_LIMIT_DOUBLE_ARROW, minimum_time, MAXIMUM_TIME_LIMIT, parameters.time_limit);

	for (int16_t item : {iMAXIMUM_PLAYERS_DOUBLE_ARROW, iMAXIMUM_TEAMS_DOUBLE_ARROW})
		set_double_arrow_control_format_proc(dialog, item, double_arrow_integer_format);
	set_double_arrow_control_value(dialog, iMAXIMUM_PLAYERS_DOUBLE_ARROW, 1, MAXIMUM_NETGAME_PLAYERS, parameters.maximum_players);
	// A maximum_teams of -1 means no limit: the box is unchecked and the arrow rests at 2.
	set_checkbox_state(dialog, iMAXIMUM_TEAMS_CHECK_BOX, parameters.maximum_teams != -1 ? 1 : 0);
	set_double_arrow_control_value(dialog, iMAXIMUM_TEAMS_DOUBLE_ARROW, 2, MAXIMUM_NETGAME_TEAMS,
		parameters.maximum_teams != -1 ? int32_t(parameters.maximum_teams) : 2);

	// The map first: it decides the game types offered.
	const bool cooperative = (parameters.option_flags & _game_option_cooperative_flag) != 0;
	fill_map_list(dialog, cooperative, parameters.scenario_tag);
	fill_game_type_list(dialog, parameters.scoring);
	bitmap_empty_list(dialog, iDIFFICULTY);
	append_strings_to_list_with_mask(dialog, iDIFFICULTY, NET_GAME_DIFFICULTY_LIST, int32_t(ALL_DIFFICULTY_STRINGS), false);
	select_string_list_by_identifier(dialog, iDIFFICULTY, parameters.difficulty_level);
	bitmap_set_item_enabled(dialog, iSCORING, !cooperative);

	for (const game_option_item &option : game_options)
		if (!(option.item == iSERVER_IS_OBSERVER && !bitmap_get_item_enabled(dialog, option.item)))
			set_checkbox_state(dialog, option.item, (parameters.option_flags & option.flag) ? 1 : 0);

	// Reads the co-operative, planning time and team boxes from the dialog, so it must follow the
	// lines that set them.
	sync_dialog_with_cooperative_checkbox(dialog, &parameters.option_flags);
	setup_dialog_for_current_map(dialog);
	set_default_dialog_item(dialog, iNETGAME_PARAMETERS_OK);
	set_dialog_cancel_item(dialog, iNETGAME_PARAMETERS_CANCEL);
	delete_mesh_info_cache();
	show_description(dialog, copy);
	rebuild_game_description(dialog, copy);
	// Uses the name in the copy, as the rebuild has just read it; later the iNAME case keeps the
	// button in step with the typing.
	bitmap_set_item_enabled(dialog, iNETGAME_PARAMETERS_OK, valid_netgame_name(copy->name));
}

// OK: the plugins for the map settled, the caller's description replaced;
// false when the map's plugins cannot be put together.
bool accept(dialog_data *dialog, net_game_description *copy, net_game_description *description)
{
	// Rebuilds once more so that the copy matches the controls at the moment of OK. The caller's
	// description is not touched until the name and the plugins have both passed, so a refusal
	// leaves it whole.
	rebuild_game_description(dialog, copy);
	if (!valid_netgame_name(copy->name)) return false;
	new_game_parameter_data &parameters = copy->parameters;
	// The arrow goes down to 1, so a choice of 1 player is stored as 2.
	parameters.maximum_players = std::clamp<int16_t>(parameters.maximum_players, 2, MAXIMUM_NETGAME_PLAYERS);
	if (!new_game_plugin_gui_logic(dialog, &parameters, multiplayer_plugin_choice(), iMAP, iDIFFICULTY, iANTICLUMP, iQDX)) return false;
	// Saved before the assignment overwrites it. These flags are the caller's, not the player's:
	// the copy's versions are masked out and the saved ones put back. The always-on flags are
	// joined last, so they hold whatever either side carried.
	const uint32_t continuation = description->parameters.option_flags & _non_usersettable_game_option_flags;
	*description = *copy;
	uint32_t &options = description->parameters.option_flags;
	options = (options & ~uint32_t(_non_usersettable_game_option_flags | _always_off_game_option_flags)) | continuation |
		_always_on_game_option_flags;
	delete_mesh_info_cache();
	return true;
}

// The entry points are reloaded for the new choice before refill_for_kind lists the maps from
// them; the other way round the list would show the maps of the old plugins.
void choose_plugins(dialog_data *dialog, net_game_description *copy, int16_t called_from)
{
	easy_plugins_dialog(1, called_from);
	set_dialog_dirty(dialog);
	reload_entry_point_cache(metaserver_connected());
	cache_entrypoints_for_plugin_data(multiplayer_plugin_choice(), GAME_PREFERENCES_PLUGIN_DATA_SIZE);
	refill_for_kind(dialog, copy);
}

// Leaves only through an accepted OK or Cancel. A continue in the switch goes back to the top of
// the loop and skips the rebuild at the bottom; a break goes through it. Cancel returns without
// writing to description.
bool run_dialog(dialog_data *dialog, net_game_description *copy, net_game_description *description, int16_t called_from)
{
	for (;;)
	{
		service_caller_link(called_from);
		const int16_t item = modal_dialog(dialog);
		// Going round again services the caller's link, and no rebuild is done while nothing has
		// changed.
		if (item == NONE) continue; // an idle pass
		switch (item)
		{
		case iNETGAME_PARAMETERS_OK:
			if (accept(dialog, copy, description)) return true;
			// Refused for the name or the plugins: the dialog stays open with the player's
			// settings.
			continue;
		case iNETGAME_PARAMETERS_CANCEL: return false;
		case iNAME:
		{
			char name[NETGAME_NAME_LENGTH] = "";
			get_bitmap_dialog_edit_item_text(dialog, iNAME, name, sizeof(name));
			bitmap_set_item_enabled(dialog, iNETGAME_PARAMETERS_OK, valid_netgame_name(name));
			break;
		}
		case iALLOW_MULTIPLAYER_TEAMS:
			// The limit box follows the teams box, checked and enabled with it, unchecked and
			// disabled without it. In a co-operative game it stays disabled, as
			// sync_dialog_with_cooperative_checkbox left it.
			if (!cooperative_chosen(dialog))
			{
				set_checkbox_state(dialog, iMAXIMUM_TEAMS_CHECK_BOX, get_checkbox_state(dialog, iALLOW_MULTIPLAYER_TEAMS));
				bitmap_set_item_enabled(dialog, iMAXIMUM_TEAMS_CHECK_BOX, checked(dialog, iALLOW_MULTIPLAYER_TEAMS));
			}
			enable_team_limit(dialog);
			break;
		case iMAXIMUM_TEAMS_CHECK_BOX: enable_team_limit(dialog); break;
		// refill_for_kind has already rebuilt the description, so the rebuild below is skipped.
		case iCOOPERATIVE_PLAY: refill_for_kind(dialog, copy); continue;
		case iPLANNING_TIME_CHECK_BOX:
			// Unit trading depends on planning time, so its box is worked out again along with the
			// arrow.
			setup_dialog_for_current_map(dialog);
			bitmap_set_item_enabled(dialog, iPLANNING_TIME_DOUBLE_ARROW, checked(dialog, iPLANNING_TIME_CHECK_BOX));
			break;
		case iCHOOSE_PLUGINS_BUTTON: choose_plugins(dialog, copy, called_from); break;
		case iQDX:
		case iANTICLUMP:
			// Checking one clears the other, so at most one is on. Both may be off, so unchecking
			// a box leaves its partner alone.
			if (checked(dialog, item)) set_checkbox_state(dialog, item == iQDX ? iANTICLUMP : iQDX, 0);
			setup_dialog_for_current_map(dialog);
			break;
		case iMAP: setup_dialog_for_current_map(dialog); break;
		default: break;
		}
		// Brings the copy and the description shown in the dialog up to date after each change.
		rebuild_game_description(dialog, copy);
	}
}

// The playlist's slot: its entries are hosted by an autohost, which only watches.
bool parameters_for_playlist(void *, net_game_description *description, int16_t called_from)
{
	// Holds only for the length of this modal call. Left set, it would lock the observer box the
	// next time the dialog opened for an ordinary game.
	netgame_parameters_globals.for_playlist = true;
	const bool accepted = netgame_parameters_dialog(nullptr, description, called_from);
	netgame_parameters_globals.for_playlist = false;
	return accepted;
}

} // namespace

// The flags above the low 16 are dropped, since they describe other properties of the map. A map
// that supports king of the hill is offered its QDX variant as well, without needing a mesh flag
// for it. Flags of 0 give an empty mask.
uint32_t netgame_offered_game_types(uint32_t mesh_flags)
{
	uint32_t mask = mesh_flags & GAME_TYPE_MESH_FLAGS;
	if (mask & (1u << _scoring_king_of_the_hill)) mask |= 1u << _scoring_king_of_the_hill_qdx;
	return mask;
}

// Anticlump wins: asked for both, it checks anticlump and leaves QDX unchecked, so the two are not
// set together.
void setup_qdx_and_anticlump_checkboxes(dialog_data *dialog, int16_t qdx_item, int16_t anticlump_item, bool use_qdx, bool use_anticlump)
{
	set_checkbox_state(dialog, qdx_item, use_qdx && !use_anticlump ? 1 : 0);
	set_checkbox_state(dialog, anticlump_item, use_anticlump ? 1 : 0);
}

// A map built for one of the two forces it: the boxes are set to match and both are disabled. With
// both mesh flags present, anticlump is taken. A map that asks for neither leaves the player's
// checks as they are and enables both boxes.
void update_dialog_anticlump_and_qdx_checkboxes(dialog_data *dialog, int16_t qdx_item, int16_t anticlump_item, uint32_t mesh_flags)
{
	const bool anticlump = (mesh_flags & _mesh_uses_anticlump_flag) != 0;
	const bool qdx = !anticlump && (mesh_flags & _mesh_uses_vqdx_flag);
	if (anticlump || qdx) setup_qdx_and_anticlump_checkboxes(dialog, qdx_item, anticlump_item, qdx, anticlump);
	bitmap_set_item_enabled(dialog, qdx_item, !anticlump && !qdx);
	bitmap_set_item_enabled(dialog, anticlump_item, !anticlump && !qdx);
}

// Run after the map, the plugins or the planning time box changes. It fits the game types, options
// and team limit to the selected map, and keeps the chosen game type if the map still offers it.
void setup_dialog_for_current_map(dialog_data *dialog)
{
	const uint32_t mesh_flags = selected_map_flags(dialog);
	fill_game_type_list(dialog, get_string_list_selected_identifier(dialog, iSCORING));
	// Trading needs planning time, which a co-operative game has not.
	bitmap_set_item_enabled(dialog, iALLOW_UNIT_TRADING,
		(mesh_flags & _mesh_supports_unit_trading_flag) && checked(dialog, iPLANNING_TIME_CHECK_BOX) && !cooperative_chosen(dialog));
	bitmap_set_item_enabled(dialog, iALLOW_VETERAN_UNITS, (mesh_flags & _mesh_supports_veterans_flag) != 0);

	int32_t team_count = 0;
	const tag map = get_entry_point_list_value(dialog, iMAP);
	const int16_t plugin = get_entry_point_list_selected_plugin_index(dialog, iMAP);
	// A map inside a plugin can be read only while that plugin is open. NONE means the map is in
	// no plugin and is read directly. If the plugin does not open, the header is not read and
	// team_count stays 0.
	const bool opened = plugin != NONE && tag_file_plugin_open_temporary(plugin) >= 0;
	mesh_header header;
	if (map != NONE_TAG && (plugin == NONE || opened) && read_mesh_header(map, &header)) team_count = header.team_count;
	// Closes only what was opened above, whether or not the header could be read.
	if (opened) tag_file_plugin_close_temporary();
	// The map's team count becomes the arrow's upper end, capped at 16: a count of 20 gives 16.
	set_double_arrow_control_value(dialog, iMAXIMUM_TEAMS_DOUBLE_ARROW, 2, std::clamp<int32_t>(team_count, 0, MAXIMUM_NETGAME_TEAMS), -1);

	update_dialog_anticlump_and_qdx_checkboxes(dialog, iQDX, iANTICLUMP, mesh_flags);
	set_dialog_dirty(dialog);
}

// A null option_flags is accepted, and then only the controls change. The checks themselves stay
// as they are, so a player who leaves co-operative play finds the earlier choices again.
void sync_dialog_with_cooperative_checkbox(dialog_data *dialog, uint32_t *option_flags)
{
	static constexpr int16_t timing_and_team_items[] = {iSCORING_STATIC_TEXT, iTIME_LIMIT_STATIC_TEXT, iTIME_LIMIT_DOUBLE_ARROW, iALLOW_ALLIANCES,
		iALLOW_UNIT_TRADING, iPLANNING_TIME_CHECK_BOX, iPLANNING_TIME_DOUBLE_ARROW, iMAXIMUM_TEAMS_CHECK_BOX, iMAXIMUM_TEAMS_DOUBLE_ARROW,
		iMAXIMUM_TEAMS_STATIC_TEXT, iDEATHMATCH};
	if (cooperative_chosen(dialog))
	{
		for (int16_t item : timing_and_team_items) bitmap_set_item_enabled(dialog, item, false);
		bitmap_set_item_enabled(dialog, iALLOW_MULTIPLAYER_TEAMS, true);
		// Disabling the box affects only later rebuilds; the flag already in the caller's options
		// has to be cleared here.
		if (option_flags) *option_flags &= ~uint32_t(_game_option_deathmatch_flag);
		return;
	}
	// Enables everything first and then narrows it by the planning time and team boxes. The
	// narrowing must come second, or this loop would undo it.
	for (int16_t item : timing_and_team_items) bitmap_set_item_enabled(dialog, item, true);
	bitmap_set_item_enabled(dialog, iALLOW_MULTIPLAYER_TEAMS, true);
	const bool planning = checked(dialog, iPLANNING_TIME_CHECK_BOX);
	bitmap_set_item_enabled(dialog, iALLOW_UNIT_TRADING, planning && (selected_map_flags(dialog) & _mesh_supports_unit_trading_flag));
	bitmap_set_item_enabled(dialog, iPLANNING_TIME_DOUBLE_ARROW, planning);
	bitmap_set_item_enabled(dialog, iMAXIMUM_TEAMS_CHECK_BOX, checked(dialog, iALLOW_MULTIPLAYER_TEAMS));
	enable_team_limit(dialog);
}

// Turns the controls back into a description. It works on a local copy of the parameters because
// building clears the record, so what is to survive is held in locals or passed back in.
void rebuild_game_description(dialog_data *dialog, net_game_description *description)
{
	char name[NETGAME_NAME_LENGTH] = "", password[NETGAME_PASSWORD_LENGTH] = "";
	get_bitmap_dialog_edit_item_text(dialog, iNAME, name, sizeof(name));
	get_bitmap_dialog_edit_item_text(dialog, iPASSWORD, password, sizeof(password));
	new_game_parameter_data parameters = description->parameters;
	// Each rebuild takes a new seed, so an accepted game has the one from the rebuild done on OK.
	parameters.random_seed = machine_tick_count();

	uint32_t options = parameters.option_flags;
	for (const game_option_item &option : game_options)
	{
		options &= ~option.flag;
		// These three count only while enabled, so a map without veterans drops that flag even if
		// its box is still checked. The others count when shown and checked, even if disabled,
		// which is what keeps the locked observer box in effect.
		const bool dropped_when_disabled = option.item == iALLOW_VETERAN_UNITS || option.item == iALLOW_UNIT_TRADING || option.item == iDEATHMATCH;
		const bool on = dropped_when_disabled ? box_in_effect(dialog, option.item)
											  : checked(dialog, option.item) && bitmap_get_item_visible(dialog, option.item);
		if (on) options |= option.flag;
	}
	// Off is applied before on, so a flag in both sets would end up on.
	parameters.option_flags = (options & ~uint32_t(_always_off_game_option_flags)) | _always_on_game_option_flags;

	parameters.maximum_teams = checked(dialog, iALLOW_MULTIPLAYER_TEAMS) && checked(dialog, iMAXIMUM_TEAMS_CHECK_BOX)
		? int16_t(get_double_arrow_control_value(dialog, iMAXIMUM_TEAMS_DOUBLE_ARROW))
		: int16_t(-1);
	parameters.maximum_players = int16_t(get_double_arrow_control_value(dialog, iMAXIMUM_PLAYERS_DOUBLE_ARROW));
	const int32_t difficulty = get_string_list_selected_identifier(dialog, iDIFFICULTY);
	parameters.difficulty_level = difficulty == NONE ? int16_t(_difficulty_normal) : int16_t(difficulty);
	const tag map = get_entry_point_list_value(dialog, iMAP);
	// With no map selected, the tag already in the description is kept.
	if (map != NONE_TAG) parameters.scenario_tag = map;
	// A co-operative game has fixed rules: the type list, time limit and planning time are ignored
	// here whatever their controls still show.
	if (parameters.option_flags & _game_option_cooperative_flag)
	{
		parameters.scoring = _scoring_custom;
		parameters.time_limit = -1;
		parameters.pregame_time_limit = 0;
	}
	else
	{
		const int32_t scoring = get_string_list_selected_identifier(dialog, iSCORING);
		if (scoring != NONE) parameters.scoring = int16_t(scoring);
		parameters.time_limit = get_double_arrow_control_value(dialog, iTIME_LIMIT_DOUBLE_ARROW);
		parameters.pregame_time_limit = checked(dialog, iPLANNING_TIME_CHECK_BOX) ? get_double_arrow_control_value(dialog, iPLANNING_TIME_DOUBLE_ARROW) : 0;
	}

	// The player's multiplayer plugins, when every one of them is installed.
	int16_t plugins[MAXIMUM_ENCODED_PLUGINS];
	// Goes in as the room in the array and comes back as the number of plugins decoded.
	int16_t plugin_count = MAXIMUM_ENCODED_PLUGINS;
	// Cleared first, so a choice that cannot be decoded leaves no data from the previous rebuild
	// beside a plugin_count of 0.
	memset(parameters.plugin_data, 0, sizeof(parameters.plugin_data));
	if (tag_file_plugins_decode(plugins, &plugin_count, multiplayer_plugin_choice(), GAME_PREFERENCES_PLUGIN_DATA_SIZE, nullptr, 0))
	{
		// The copy takes its size from the destination, so both blocks must be the same length for
		// it to be complete and stay in bounds.
		static_assert(sizeof(parameters.plugin_data) == GAME_PREFERENCES_PLUGIN_DATA_SIZE);
		memcpy(parameters.plugin_data, multiplayer_plugin_choice(), sizeof(parameters.plugin_data));
		parameters.plugin_count = plugin_count;
	}
	else parameters.plugin_count = 0;

	// Building clears the record: what the dialog does not set is kept.
	const int32_t game_id = description->game_id, public_checksum = description->public_tags_checksum,
				  private_checksum = description->private_tags_checksum;
	build_net_game_description(description, name, password, &parameters, description->port, description->flags, description->player_count);
	description->game_id = game_id;
	description->public_tags_checksum = public_checksum;
	description->private_tags_checksum = private_checksum;
	char map_name[MAXIMUM_ENTRY_POINT_NAME_LENGTH + 1] = "";
	// Has to follow the build, which clears the field. An empty or unavailable name leaves it
	// clear, and a longer one is cut to leave room for the terminator.
	if (get_entry_point_list_selected_name(dialog, iMAP, map_name) && map_name[0])
		snprintf(description->map_name, sizeof(description->map_name), "%.*s", int(sizeof(description->map_name) - 1), map_name);
	uint32_t &final_options = description->parameters.option_flags;
	// Both bits are cleared before being read from the boxes, so a switch from one to the other
	// leaves no trace of the first. Only the check is tested, not the enabled state, because a map
	// that forces one disables both boxes.
	final_options &= ~uint32_t(_game_option_uses_qdx_flag | _game_option_uses_anticlump_flag);
	if (checked(dialog, iQDX)) final_options |= _game_option_uses_qdx_flag;
	if (checked(dialog, iANTICLUMP)) final_options |= _game_option_uses_anticlump_flag;
	show_description(dialog, description);
}

// Edits a copy, and only accept writes to the caller's description. A null description, a missing
// dialog tag or a dialog that cannot be created gives false, the same answer as Cancel.
bool netgame_parameters_dialog(new_game_data *, net_game_description *description, int16_t called_from)
{
	if (!description || !tag_file_exists(DIALOG_GROUP_TAG, NETGAME_PARAMS_DIALOG_TAG)) return false;
	// Sleeping 2 ticks: the caller's link is serviced while nothing is pressed.
	dialog_data *dialog = new_dialog(NETGAME_PARAMS_DIALOG_TAG, nullptr, nullptr, 2, _dialog_is_centered_flag | _dialog_has_bevel_flag);
	if (!dialog) return false;
	const int16_t background = try_and_get_collection_index(NETGAME_PARAMS_DIALOG_BACKGROUND_TAG);
	if (background != NONE) set_dialog_background(dialog, background, 0);
	net_game_description copy = *description;
	set_up_dialog(dialog, &copy);
	const bool accepted = run_dialog(dialog, &copy, description, called_from);
	// Reached on both outcomes, since run_dialog returns here for OK and Cancel alike.
	dispose_dialog(dialog);
	return accepted;
}

void register_netgame_parameters_dialog(void)
{
	network_dialog_hooks hooks = {};
	hooks.netgame_parameters_dialog = netgame_parameters_dialog;
	register_network_dialog_hooks(&hooks);
	autohost_dialog_procs procs = {parameters_for_playlist};
	register_autohost_dialog_procs(&procs);
}
