// action_dispatch: where each action goes, the hot keys and the display
// switches some of them toggle.
//
// An action is offered, in order, to a running modal loop, to the hot keys,
// to the inventory key, to the open dialogs and, while a game is shown, to
// the camera, the tutorial checks, the chat display, the overhead map and
// the selection. Main thread only.
#pragma once

#include <cstdint>

#include "input_actions.h"

void process_action(action_data *action);
// The shown game's share of process_action: the pointer made relative to
// the view, then the camera, the tutorial checks, the chat display, the
// overhead map and the selection (vael-headless feeds its input here).
void process_game_action(action_data *action);
void adjust_landscape_filtering(void);

// The display switches (not stored).
struct display_switches
{
	bool display_in_game_stats;
	bool display_limits;
	bool display_chat;
	bool clear_display_chat; // display_chat clears with the first action without its bit
	bool inventory_was_visible;
	bool control_bar_was_visible;
};
display_switches *get_display_switches(void);

// What each hot key does; the table can be replaced (null slots keep the
// current procedure), so that tests see which effect a key reached.
struct hot_key_effects
{
	bool (*push_pause_button)(void); // consumes when true
	void (*adjust_game_speed)(bool faster, bool to_the_end);
	void (*adjust_sound_volume)(int16_t mode);
	void (*set_map_action_debug_status)(int16_t status);
	void (*toggle_display_limits)(void);
	void (*toggle_camera_tracking)(void);
	void (*toggle_control_bar)(void);
	void (*toggle_transparency)(void);
	void (*toggle_status_bar)(void);
	void (*toggle_in_game_stats)(void);
	void (*toggle_overhead_map_drawing_state)(void);
	void (*toggle_windowed_mode)(void);
	void (*adjust_landscape_filtering)(void);
	void (*request_screenshot)(int16_t type);
	void (*iconify_window)(void);
	void (*toggle_grab_mode)(void);
	void (*push_help_button)(void);
	void (*toggle_clear_display_chat)(void);
	void (*toggle_fps_display)(void);
	void (*toggle_highres_sprites)(void);
	void (*lose_game)(void);
	void (*win_game)(void);
};
void register_hot_key_effects(const hot_key_effects *effects);
// Puts the program's own effects back.
void reset_hot_key_effects(void);
// The hot key of the action's key, if any acts; true when it consumed the action.
bool handle_hot_key(action_data *action);
