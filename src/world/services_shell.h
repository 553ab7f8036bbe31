// services_shell: what the world and the units need of the application
// shell and the in-game interface (console, bars, dialogs of the game).
//
// The shell is built later and registers its procedures with
// register_shell_services; until then (and in the headless runner) console
// lines go to the log and the interface does nothing. Same pattern as
// services_sound.h. Nothing here may feed the lock step. The input record
// the shell hands the camera and the selection is in input_actions.h.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "cseries.h"
#include "input_actions.h"
#include "render_surfaces.h"
#include "world_math.h"

// Mouse settings of the live input set.
enum
{
	_mouse_control_enabled_flag = 0x1, // edge scrolling
	_mouse_control_reversed_left_right_flag = 0x2,
	_mouse_control_top_corners_turn_camera_flag = 0x4,
	_mouse_control_bottom_corners_orbit_camera_flag = 0x8,
	_mouse_control_qdx_actions_flag = 0x10,
	_mouse_control_right_click_attack_flag = 0x40,
	_mouse_control_wheel_does_nothing_flag = 0x80,
	_mouse_control_wheel_moves_flag = 0x100,
	_mouse_control_wheel_zooms_flag = 0x200,
	_mouse_control_wheel_cycle_presets_flag = 0x400,
	_mouse_control_left_click_gestures_disabled_flag = 0x800,
	_mouse_control_wheel_cycle_inventory_flag = 0x1000,
	_mouse_control_right_click_ignored_flag = 0x2000
};

struct mouse_control_data
{
	uint32_t flags;
	int16_t up_action_bit, down_action_bit, left_action_bit, right_action_bit;
	int16_t modified_up_action_bit, modified_down_action_bit, modified_left_action_bit, modified_right_action_bit;
};

// The key bindings of the live set (the shell's input definitions).
enum
{
	NUMBER_OF_CONTROLS_PER_INPUT_DEFINITION = 54,
	MAXIMUM_INPUT_DEFINITION_NAME_LENGTH = 63
};

// control_definition.action_bit_flags
enum : uint16_t
{
	_action_bit_encoded_series_mask = 0xF,
	_action_bit_is_encoded_series_flag = 0x20,
	_configurable_flag = 0x80,
	_synchronous_only_flag = 0x100
};

// input_definition.flags
enum : uint32_t
{
	_input_definition_write_protected_flag = 0x1,
	_input_definition_valid_flag = 0x2,
	_input_definition_right_button_deselects_flag = 0x4,
	_input_definition_control_bar_inventory_flag = 0x8,
	_input_definition_caps_lock_does_nothing_flag = 0x10
};

enum
{
	_caps_lock_selection_boxes = 0,
	_caps_lock_ignored = 1,
	_caps_lock_health_bars = 2,
	_caps_lock_player_stats = 3,
	_caps_lock_chat_backlog = 4
};


struct control_definition
{
	int16_t device; // _input_device_...
	int16_t code;   // a key code, or _mouse_...
	int16_t action_bit;
	uint16_t action_bit_flags;
};
static_assert(sizeof(control_definition) == 8);

struct input_definition
{
	char name[MAXIMUM_INPUT_DEFINITION_NAME_LENGTH + 1];
	uint32_t flags;
	int16_t reserved[12];
	uint8_t reserved_byte;
	uint8_t caps_lock_action;
	int16_t set_index;
	control_definition controls[NUMBER_OF_CONTROLS_PER_INPUT_DEFINITION];
};
static_assert(sizeof(input_definition) == 528);

// shell_X fills the slot X of services_shell.h.
enum
{
	NUMBER_OF_VIEW_PROJECTION_CORNERS = 4
};

// An overhead text to make (new_overhead_text).
struct overhead_text_data
{
	int16_t monster_index; // the unit it follows
	int16_t string_list_index;
	int16_t string_index;
	int16_t font_index;
	int16_t style; // -1: the font's own
	uint16_t text_flags; // _draw_string_..._flag
	rgb_color color;
	int32_t timer; // ticks shown
};

struct shell_services
{
	// one console line, already formatted (at most 1024 characters)
	void (*console_line)(bool replace, const char *text);
	void (*set_console_error)(int16_t error);
	// a chat message of a player (-1 none); `private_message` for one team only
	void (*append_chat)(int16_t owner_player_index, const char *text, bool private_message);
	void (*open_unit_trading_dialog)(void);
	// a player's sketch points, in the overhead map's 8-bit coordinates (x, y pairs)
	void (*submit_sketch_points_to_overhead_map)(int16_t player_index, int16_t point_count, const uint8_t *points);
	void (*push_overhead_map_button)(int16_t state);
	void (*erase_sketch_points)(int16_t player_index);
	const mouse_control_data *(*get_mouse_controls)(void);
	void (*get_overhead_map_view_projection_corners)(world_point2d origin, angle yaw,
		world_point2d corners[NUMBER_OF_VIEW_PROJECTION_CORNERS]);
	void (*draw_facing_arrow)(const view_data *view, const world_point3d *start, angle facing);

	// The tick driver's calls (game.cpp).
	// A two-part console message (each at most 128 characters) for `visible_time` ticks.
	void (*set_console_popup)(const char *left, const char *right, int32_t visible_time);
	void (*update_status_bar)(void);  // every frame, last
	void (*update_control_bar)(void); // every frame the game goes on
	void (*push_help_button)(void);
	void (*show_status_map_description)(void);
	bool (*restoring_from_saved_game)(void);
	uint32_t (*game_preferences_flags)(void); // _game_pref_... flags (game.h)
	void (*update_camera_tracking)(void);     // per tick
	void (*handle_map_action_camera_control)(void); // per tick
	void (*update_overhead_text)(void);       // per tick
	void (*update_ingame_fades)(void);        // per tick
	void (*update_monster_blips)(void);       // per tick
	void (*close_unit_trading_dialog)(void);
	int16_t (*cache_endgame_state)(int16_t endgame_state);
	void (*vael_game_is_over)(void);
	// Takes the window system's events; with fps_limiting also waits as the frame limit asks.
	void (*platform_specific_update)(bool fps_limiting);
	// Whether the status bar shows; its rectangle (height in `bottom`) when it does.
	bool (*status_bar_visible)(rectangle2d *bounds);
	// Start-up, map start and map end of the shell and interface modules (the life cycle).
	void (*load_interface_preferences)(void);
	void (*initialize_input_definition)(void);
	void (*initialize_interface)(void);
	void (*initialize_console)(void);
	void (*initialize_overhead_map)(void);
	void (*initialize_ingame_fades)(void);
	void (*initialize_keybindings)(void);
	void (*initialize_screen)(void);
	void (*initialize_game_preferences)(void);
	void (*initialize_actions)(void);
	void (*initialize_overhead_text)(void);
	// save_preferences at exit: the game preferences, then the active screen's parameters
	void (*write_game_preferences)(void);
	void (*save_screen_parameters)(void);
	// one step of the open map-loading dialog; false when none is open
	bool (*update_map_loading_progress_dialog)(void);
	void (*open_map_loading_progress_dialog)(tag mesh_tag, bool cached);
	void (*reset_open_map_progress_dialog)(void);
	void (*close_map_loading_progress_dialog)(void);
	// the shell's main flags (_enter_game_immediately_flag)
	uint32_t (*get_main_global_flags)(void);
	// false (an error recorded) when the interface definition is missing
	bool (*initialize_interface_for_new_map)(tag interface_tag);
	void (*initialize_actions_for_new_map)(void);
	void (*flush_actions)(void);
	void (*initialize_overhead_text_for_new_map)(void);
	void (*initialize_console_for_new_map)(void);
	void (*initialize_overhead_map_for_new_game)(void);
	void (*initialize_ingame_fades_for_new_game)(void);
	void (*initialize_camera_control_for_new_map)(void);
	void (*initialize_status_bar_for_new_map)(void);
	void (*initialize_control_bar_for_new_map)(void);
	void (*dispose_unit_trading_dialog)(void);
	void (*dispose_overhead_text_from_old_map)(void);
	void (*dispose_camera_control_from_old_map)(void);
	void (*dispose_actions_from_old_map)(void);
	void (*dispose_overhead_map_from_old_game)(void);
	void (*dispose_interface_from_old_map)(void);
	void (*dispose_console_from_old_map)(void);
	void (*dispose_status_bar_from_old_map)(void);
	void (*dispose_control_bar_from_old_map)(void);
	void (*mark_solo_level_as_visited)(tag mesh_tag);
	// whether the key (_key_space 71, ...) is held
	bool (*key_down)(int16_t key);
	// a map's team-name override: the name of player 0, 1 or 2 of the shell's
	// new-game record (at most 31 characters)
	void (*set_new_game_player_name)(int16_t player_index, const char *name);
	// Removes an overhead text (NONE: nothing).
	void (*delete_overhead_text)(int16_t overhead_text_index);
	// whether the game preference censored is on (blood is not drawn)
	bool (*censorship_enabled)(void);
	// The camera control's flags (_camera_..._flag below).
	uint32_t (*get_camera_control_flags)(void);
	// Replacing them (a network player whose team is eliminated).
	void (*set_camera_control_flags)(uint32_t flags);
	// Whether the overhead map is shown (the tutorial's test case 1).
	bool (*get_overhead_map_state)(void);
	// The mission's objective text moves on by `count` entries (map actions' 'miss').
	void (*advance_mission)(int16_t count);
	// The live key bindings (headless: an empty set).
	input_definition *(*get_input_definition)(void);
	// Whether the console took the action (typed text, its keys).
	bool (*console_handled_action)(action_data *action);
	// The world point of a press on the overhead map; false when the press was elsewhere.
	bool (*get_overhead_map_click_location)(world_point2d *location);
	// The control bar's inventory buttons follow the selection.
	void (*update_inventory_buttons)(void);
	// Whether the quit or the hints dialog is open.
	bool (*any_ingame_dialogs_open)(void);
	// A full-view colour fade (map actions' 'fade'): counts down from
	// min(duration, current) when positive, the other way when negative; 0 stops it.
	void (*set_ingame_fade)(const rgb_color *color, int16_t duration, int16_t current_duration);
	// A text shown over a unit (map actions' 'ctrl'); its index, NONE when
	// the table is full. Local: the index never reaches the lock step.
	int16_t (*new_overhead_text)(const overhead_text_data *data);
	// The font definition index of interface font 0 to 5, NONE when the
	// interface has none.
	int16_t (*get_interface_font_index)(int16_t index);
	// The console's line input and prompts for the selection modes: the two
	// prompts (none clears), a line of at most `maximum_length` characters
	// started (the default text first) or stopped, and the line's state
	// (_console_input_... below) with its text copied.
	void (*set_console_prompts)(const char *left, const char *right);
	void (*start_console_input)(const char *default_text, int16_t maximum_length);
	void (*stop_console_input)(void);
	int16_t (*get_console_input)(char *buffer, size_t buffer_size);
	// A console menu (0 the other players of the local team, 1 teams, 2 the
	// inventory, 4 inventory cycling) or, with -1, none.
	void (*set_console_menu_mode)(int16_t mode);
	// The interface tag's collection (the marker sprites), -1 for none.
	int16_t (*get_interface_collection)(void);
};

void register_shell_services(const shell_services *services);

// The camera control's flags.
enum : uint32_t
{
	_camera_uncontrollable_by_user_bit = 0,
	_camera_controlled_by_map_actions_bit = 1,
	_camera_controlled_by_object_tracking_bit = 2,
	_camera_uncontrollable_by_user_flag = 1u << _camera_uncontrollable_by_user_bit,
	_camera_controlled_by_map_actions_flag = 1u << _camera_controlled_by_map_actions_bit,
	_camera_controlled_by_object_tracking_flag = 1u << _camera_controlled_by_object_tracking_bit
};

// Formats at most 1024 characters and adds the line to the console.
void cprintf(bool replace, const char *format, ...) VAEL_PRINTF(2, 3);
void set_console_error(int16_t error);
// Headless: the line goes to the log.
void append_chat(int16_t owner_player_index, const char *text, bool private_message);
// Headless: nothing (no dialog, no overhead map).
void open_unit_trading_dialog(void);
void submit_sketch_points_to_overhead_map(int16_t player_index, int16_t point_count, const uint8_t *points);
void push_overhead_map_button(int16_t state);
void erase_sketch_points(int16_t player_index);

// The live mouse settings (headless: all flags clear).
const mouse_control_data *get_mouse_controls(void);

// The four ground corners of the view seen from `origin` along `yaw`, one
// after another along the edge: back-left, back-right (15360 ahead, 7680 to
// either side), front-right, front-left (3072 ahead, 3584 to either side).
// The overhead map computes them; headless, all four are `origin`.
void get_overhead_map_view_projection_corners(world_point2d origin, angle yaw,
	world_point2d corners[NUMBER_OF_VIEW_PROJECTION_CORNERS]);

// Draws a unit's facing arrow over the frame (headless: nothing).
void draw_facing_arrow(const view_data *view, const world_point3d *start, angle facing);

// The tick driver's calls. Headless: nothing happens, no saved game is
// being restored, no preference is set, the status bar is hidden, and the
// platform update returns at once (so wait_local_time needs a timer or a
// test that advances local time from its platform update).
void set_console_popup(const char *left, const char *right, int32_t visible_time);
void update_status_bar(void);
void update_control_bar(void);
void push_help_button(void);
void show_status_map_description(void);
bool restoring_from_saved_game(void);
uint32_t game_preferences_flags(void);
void update_camera_tracking(void);
void handle_map_action_camera_control(void);
void update_overhead_text(void);
void update_ingame_fades(void);
void update_monster_blips(void);
void close_unit_trading_dialog(void);
int16_t cache_endgame_state(int16_t endgame_state);
void vael_game_is_over(void);
void platform_specific_update(bool fps_limiting);
bool status_bar_visible(rectangle2d *bounds);
void load_interface_preferences(void);
void initialize_input_definition(void);
void initialize_interface(void);
void initialize_console(void);
void initialize_overhead_map(void);
void initialize_ingame_fades(void);
void initialize_keybindings(void);
void initialize_screen(void);
void initialize_game_preferences(void);
void initialize_actions(void);
void initialize_overhead_text(void);
void write_game_preferences(void);
void save_screen_parameters(void);
bool update_map_loading_progress_dialog(void);
void open_map_loading_progress_dialog(tag mesh_tag, bool cached);
void reset_open_map_progress_dialog(void);
void close_map_loading_progress_dialog(void);
uint32_t get_main_global_flags(void);
bool initialize_interface_for_new_map(tag interface_tag);
void initialize_actions_for_new_map(void);
void flush_actions(void);
void initialize_overhead_text_for_new_map(void);
void initialize_console_for_new_map(void);
void initialize_overhead_map_for_new_game(void);
void initialize_ingame_fades_for_new_game(void);
void initialize_camera_control_for_new_map(void);
void initialize_status_bar_for_new_map(void);
void initialize_control_bar_for_new_map(void);
void dispose_unit_trading_dialog(void);
void dispose_overhead_text_from_old_map(void);
void dispose_camera_control_from_old_map(void);
void dispose_actions_from_old_map(void);
void dispose_overhead_map_from_old_game(void);
void dispose_interface_from_old_map(void);
void dispose_console_from_old_map(void);
void dispose_status_bar_from_old_map(void);
void dispose_control_bar_from_old_map(void);
void mark_solo_level_as_visited(tag mesh_tag);
bool key_down(int16_t key);
void set_new_game_player_name(int16_t player_index, const char *name);

void delete_overhead_text(int16_t overhead_text_index);
bool censorship_enabled(void);
// Headless: 0 (the user holds the camera, no tracking).
uint32_t get_camera_control_flags(void);
// Headless: setting the camera control's flags does nothing.
void set_camera_control_flags(uint32_t flags);
// Headless: the overhead map is not shown.
bool get_overhead_map_state(void);
void advance_mission(int16_t count);
input_definition *get_input_definition(void);
// Headless: no console, no overhead map, no buttons, no dialogs.
bool console_handled_action(action_data *action);
bool get_overhead_map_click_location(world_point2d *location);
void update_inventory_buttons(void);
bool any_ingame_dialogs_open(void);
void set_ingame_fade(const rgb_color *color, int16_t duration, int16_t current_duration);

// The console's line input (headless: none, so no line is ever taken).
enum
{
	_console_input_inactive = 0,
	_console_input_active = 1,
	_console_input_done = 2,
	_console_input_aborted = 3
};
void set_console_prompts(const char *left, const char *right);
void start_console_input(const char *default_text, int16_t maximum_length);
void stop_console_input(void);
int16_t get_console_input(char *buffer, size_t buffer_size);
// Headless: no menu; no interface collection (-1), so no marker sprites.
void set_console_menu_mode(int16_t mode);
int16_t get_interface_collection(void);
// Headless: no text is made (NONE), and interface font 0 (the system font) is 0.
int16_t new_overhead_text(const overhead_text_data *data);
// (The dialogs offer the same reading under the slot's own name.)
int16_t shell_interface_font_index(int16_t index);
