// hot_keys: the shell's hot keys, one row per key, and their effects.
//
// A row acts only when its modifiers and its condition hold; the effects go
// through one table (hot_key_effects) so that the table of keys can be
// checked on its own.
#include "action_dispatch.h"

#include "collections.h"
#include "detail_maps.h"
#include "game.h"
#include "game_preferences.h"
#include "ingame_bars.h"
#include "ingame_dialogs.h"
#include "life_cycle.h"
#include "new_game.h"
#include "overhead_map.h"
#include "players.h"
#include "services_shell.h"
#include "shell_hooks.h"
#include "shell_input.h"
#include "shell_main.h"
#include "shell_screen.h"
#include "string_lists.h"
#include "slot_tables.h"

namespace
{

constexpr tag TRAINING_MAP_TAG = make_tag("00tm");
constexpr tag CAMERA_TRACKING_STRINGS_TAG = make_tag("inct");
constexpr tag GAME_POPUP_STRINGS_TAG = make_tag("ingp");
enum
{
	POPUP_TICKS = 15
};

// Filled by position in the order of display_switches' fields, so moving a field there would
// change which switch starts on. The toggles below flip these values in place, and
// get_display_switches hands out the live object.
display_switches switches = {false, false, false, true, false, false};

bool running(void)
{
	return get_game_state() == _game_state_running;
}

bool watching_a_film(void)
{
	return game && game->type == _game_type_replay;
}

// A negative team index counts as eliminated, so a machine with no team gets the same answer as a
// beaten one. A missing team record gives false.
bool local_team_eliminated(void)
{
	if (local_player_team_index < 0) return true;
	const team_data *team = get_team_data(local_player_team_index);
	return team && (team->flags & _team_has_been_eliminated_flag);
}

bool on_the_training_map(void)
{
	const new_game_data *data = get_new_game_data();
	return data && data->parameters.scenario_tag == TRAINING_MAP_TAG;
}

// A list that is not found shows no popup at all, while a single missing string is replaced by an
// empty one, so the console gets no null text from here.
void popup_from_list(tag list, int16_t title_index, int16_t text_index)
{
	const int16_t index = string_list_tag_to_string_index(list);
	if (index < 0) return;
	const char *title = get_string_from_list(index, title_index);
	const char *text = get_string_from_list(index, text_index);
	set_console_popup(title ? title : "", text ? text : "", POPUP_TICKS);
}

// ---------------------------------------------------------------- the program's effects

// Escape in a running game presses the status bar's pause button (the quit
// dialog); a game without a status bar is left at once.
bool default_push_pause_button(void)
{
	if (shell_get_status_bar_dialog()) push_pause_button();
	else end_game_and_change_state();
	return true;
}

void default_adjust_game_speed(bool faster, bool to_the_end) { adjust_game_speed(faster, to_the_end); }
void default_adjust_sound_volume(int16_t mode) { adjust_sound_volume(mode); }
void default_set_map_action_debug_status(int16_t) {}
void default_toggle_display_limits(void) { switches.display_limits = !switches.display_limits; }

void default_toggle_camera_tracking(void)
{
	// The bit is flipped in a local copy which is then stored, and the popup reads that copy:
	// string 1 after switching on, string 2 after switching off, under title 0.
	const uint32_t flags = get_camera_control_flags() ^ _camera_controlled_by_object_tracking_flag;
	set_camera_control_flags(flags);
	get_game_preferences()->flags ^= _game_pref_enabled_camera_tracking_by_default_flag;
	popup_from_list(CAMERA_TRACKING_STRINGS_TAG, 0, (flags & _camera_controlled_by_object_tracking_flag) ? 1 : 2);
}

// Asks only for 0 or 1. From the inventory mode (2) the key therefore hides the bar, and the next
// press brings it back in mode 1 with the command buttons.
void default_toggle_control_bar(void) { set_control_bar_visibility(control_bar_visible() ? 0 : 1); }
void default_toggle_status_bar(void) { set_status_bar_visibility(!status_bar_visible(nullptr)); }
void default_toggle_windowed_mode(void) { toggle_windowed_mode(true); }
void default_toggle_in_game_stats(void) { switches.display_in_game_stats = !switches.display_in_game_stats; }
void default_toggle_transparency(void) { get_game_preferences()->flags ^= _game_pref_use_transparency_flag; }
void default_request_screenshot(int16_t type) { request_screenshot(type); }
void default_iconify_window(void) { get_shell_platform()->iconify_window(); }
void default_push_help_button(void) { push_help_button(); }
void default_toggle_clear_display_chat(void) { switches.clear_display_chat = !switches.clear_display_chat; }
void default_toggle_highres_sprites(void) { toggle_highres_sprites(); }

// Uses `game` without a test. The keypad rows call this and default_win_game only when local_game
// holds, which already proves that a game exists; another caller must check first.
void default_lose_game(void)
{
	game->winning_team_index = 1;
	end_game(true);
}

void default_win_game(void)
{
	game->winning_team_index = 0;
	end_game(true);
	// Assigned after end_game so that this is the last write to the state; put before the call, it
	// could be replaced by what the ending itself stores.
	game->endgame_state = _endgame_successful_victory;
}

// The entries are matched to the fields of hot_key_effects by position alone. Several slots share
// a signature, so two swapped rows would still compile and quietly exchange their keys.
const hot_key_effects program_effects = {
	default_push_pause_button,
	default_adjust_game_speed,
	default_adjust_sound_volume,
	default_set_map_action_debug_status,
	default_toggle_display_limits,
	default_toggle_camera_tracking,
	default_toggle_control_bar,
	default_toggle_transparency,
	default_toggle_status_bar,
	default_toggle_in_game_stats,
	shell_toggle_overhead_map_drawing_state,
	default_toggle_windowed_mode,
	adjust_landscape_filtering,
	default_request_screenshot,
	default_iconify_window,
	toggle_sdl_grab_mode,
	default_push_help_button,
	default_toggle_clear_display_chat,
	toggle_fps_display,
	default_toggle_highres_sprites,
	default_lose_game,
	default_win_game,
};

// The working copy through which every key row calls. Replacements change only this copy; the
// constant table stays whole, so a reset can restore all slots at once.
hot_key_effects effects = program_effects;

} // namespace

display_switches *get_display_switches(void)
{
	return &switches;
}

void register_hot_key_effects(const hot_key_effects *replacement)
{
	take_filled_slots(&effects, replacement);
}

void reset_hot_key_effects(void)
{
	effects = program_effects;
}

// The result does not tell whether a key did something: most rows act and still return false. True
// comes from Alt+F11, Alt+Tab and Control+G, and from whatever the pause effect returns. The
// modifiers are read once up front, and both game tests are false when no game exists.
bool handle_hot_key(action_data *action)
{
	const bool shift = test_action_flag(action, _shift_down_bit);
	const bool control = test_action_flag(action, _control_down_bit);
	const bool alt = test_action_flag(action, _command_down_bit);
	const bool local_game = game && game->type == _game_type_local;
	const bool network_game = game && game->type == _game_type_networked;

	switch (action->key_code)
	{
	case _key_escape:
	case _key_f15:
		if (running()) return effects.push_pause_button();
		return false;
	case _key_f1:
	case _key_f2:
		// F2 asks for faster and F1 for slower, with shift passed on as the second argument:
		// Shift+F2 becomes adjust_game_speed(true, true). The training map ignores both keys.
		if (game_is_shown() && !on_the_training_map()) effects.adjust_game_speed(action->key_code == _key_f2, shift);
		return false;
	case _key_f3:
		// F3 and F4 share one effect with four mode numbers: F4 gives 0, F3 gives 1, Shift+F3
		// gives 2 and Shift+F4 gives 3.
		effects.adjust_sound_volume(shift ? 2 : 1);
		return false;
	case _key_f4:
		effects.adjust_sound_volume(shift ? 3 : 0);
		return false;
	case _key_f5:
	case _key_f12:
		if (!running()) return false;
		// Control is tested before shift, so holding both takes the control branch. The plain key
		// reaches camera tracking only in a film or for an eliminated or teamless player of a
		// network game; a player still in the fight gets nothing.
		if (control) effects.set_map_action_debug_status(2);
		else if (shift) effects.toggle_display_limits();
		else if (watching_a_film() || (network_game && local_team_eliminated())) effects.toggle_camera_tracking();
		return false;
	case _key_f6:
		if (!running()) return false;
		// Here shift wins over control, the reverse of the F5 row: Control+Shift+F6 toggles the
		// control bar and leaves the transparency alone.
		if (shift) effects.toggle_control_bar();
		else if (control) effects.toggle_transparency();
		else effects.toggle_status_bar();
		return false;
	case _key_f7:
		if (running() && shift) effects.toggle_in_game_stats();
		return false;
	case _key_f8:
		if (watching_a_film() || (network_game && local_player_team_index >= 0)) effects.toggle_overhead_map_drawing_state();
		return false;
	case _key_f11:
		// The window toggle is tested before running(), so it also works outside a game; without
		// Alt the key falls back to the filtering effect that Page Up has too.
		if (alt)
		{
			effects.toggle_windowed_mode();
			return true;
		}
		if (running()) effects.adjust_landscape_filtering();
		return false;
	case _key_page_up:
		if (running()) effects.adjust_landscape_filtering();
		return false;
	case _key_f13:
		effects.request_screenshot(shift ? _screenshot_type_mega : _screenshot_type_capture);
		return false;
	case _key_tab:
		if (!alt) return false;
		effects.iconify_window();
		return true;
	case _key_g:
		if (!control) return false;
		effects.toggle_grab_mode();
		return true;
	case _key_question:
		// Does nothing while the hints are open, so this key can open them but not close them.
		if (alt && running() && !game_hints_dialog_is_open()) effects.push_help_button();
		return false;
	case _key_up_arrow:
		if (running() && shift && test_action_flag(action, _display_chat_bit)) effects.toggle_clear_display_chat();
		return false;
	case _key_forward_delete:
		effects.toggle_fps_display();
		return false;
	case _key_page_down:
		if (!running()) return false;
		if (shift) effects.toggle_display_limits();
		else effects.toggle_highres_sprites();
		return false;
	case _key_keypad_minus:
		if (control && local_game) effects.lose_game();
		return false;
	case _key_keypad_plus:
		if (control && local_game) effects.win_game();
		return false;
	default:
		return false;
	}
}

// Each rasterizer has its own meaning for the key: software flips landscape filtering, OpenGL
// flips detail maps. With another rasterizer, or software without a preferences record, nothing
// changes and no popup appears.
void adjust_landscape_filtering(void)
{
	if (active_screen.rasterizer_code == _rasterizer_software && active_screen.prefs)
	{
		active_screen.prefs->flags ^= _screen_pref_landscape_filtering_flag;
		// Bit 0 of the live screen flags is made to follow the preference instead of being flipped
		// itself, so the two agree afterwards even if they differed before.
		if (active_screen.prefs->flags & _screen_pref_landscape_filtering_flag) active_screen.flags |= 1;
		else active_screen.flags &= ~1u;
		popup_from_list(GAME_POPUP_STRINGS_TAG, 1, (active_screen.prefs->flags & _screen_pref_landscape_filtering_flag) ? 2 : 3);
	}
	else if (active_screen.rasterizer_code == _rasterizer_opengl)
	{
		toggle_detail_maps();
		// The state is read back after the toggle, so the popup reports what is really active and
		// not merely what was asked for.
		set_console_popup("Detail Texturing", detail_maps_active() ? "ON" : "OFF", POPUP_TICKS);
	}
}
