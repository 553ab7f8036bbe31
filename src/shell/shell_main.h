// shell_main: the program's spine: start-up, the game states, the main loop
// with its frame limiter, and one frame.
//
// Every state change requested anywhere (set_game_state) is carried out at
// the start of the next pass of the main loop; a state entered there may
// request the next one, which is carried out in the same pass. Modal
// dialogs run passes of update_everything themselves with the state set to
// 6, 7 or 8 and put the interrupted state back; those never pass through
// change_game_state. Everything here runs on the main thread; the 30 Hz
// sampling task runs beside it between start-up and shut-down.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "game.h"
#include "new_game.h"
#include "observer.h"
#include "shell_hooks.h"

// The game states are the game record's (game.h).

// The main flags. Start-up sets _no_guests_allowed_flag; nothing sets the others.
enum : uint16_t
{
	_enter_game_immediately_flag = 0x1,
	_enter_netgame_immediately_flag = 0x2,
	_network_game_only_flag = 0x4,
	_network_client_only_flag = 0x8,
	_local_network_only_flag = 0x10,
	_metaserver_only_flag = 0x20,
	_no_guests_allowed_flag = 0x40
};

enum
{
	_screenshot_type_none = 0,
	_screenshot_type_capture = 1,
	_screenshot_type_mega = 2
};

enum
{
	DEFAULT_FRAME_LIMIT = 60,
	FRAME_LIMIT_WINDOW = 1000, // milliseconds
	MEGA_SCREENSHOT_WIDTH = 8000,
	RESTORE_TICKS_PER_STEP = 1800,
	NUMBER_OF_CACHED_CONSOLE_LINES = 10,
	CACHED_CONSOLE_LINE_SIZE = 256
};

#define INTRO_CUTSCENE_NAME "prologue.smk"
#define VAEL_VERSION_TEXT "Vael II v1.8-DEV - Build 402"

struct main_global_data
{
	int32_t main_collection_index; // the main menu's art; -1 when no menu is shown
	int32_t ticks;                 // idle ticks counted by the main menu
	int32_t desired_state;         // -1 none
	::new_game_data new_game_data;
	bool restoring_from_save_game;
	int32_t save_game_ticks;
	observer_location save_game_observer;
	int32_t save_game_zoom_factor; // 16.16
	char cached_console_text[NUMBER_OF_CACHED_CONSOLE_LINES][CACHED_CONSOLE_LINE_SIZE];
	int16_t cached_console_line_count;
	service_provider_data network_service_provider;
	uint16_t flags;
	void *dialog; // the main menu dialog while it is open
};

// main(): start-up, the main loop and shut-down. Returns the exit status
// (0 after quitting, -1 without the required patch files); "--version"
// prints its line and exits 0 before anything else.
int vael_main(int argument_count, char **arguments);

// One pass of the main loop (the dialogs' modal loops run it too).
void shell_update_everything(void);
void shell_platform_specific_update(bool limit);
// True when it waited.
bool limit_framerate(void);
void platform_wait_quantum(void);
void idle_vael(int16_t ticks_elapsed, bool dialogs_only);
void draw_dialogs_immediately(void);
void set_game_state(int16_t state);
int16_t get_game_state(void);
void change_game_state(int16_t new_state);
new_game_data *get_shell_new_game_data(void);
bool shell_restoring_from_saved_game(void);
uint32_t shell_get_main_global_flags(void);
void get_level_range(int16_t *first, int16_t *last);
bool change_single_player_map(tag mesh_tag, bool restore_veterans);
void restart_game(void);
bool revert_game(void);
void shell_vael_game_is_over(void);
void end_game_and_change_state(void);
void handle_server_switch(void);
void close_main_menu_dialog(void);
void request_screenshot(int16_t type);
int16_t get_requested_screenshot(void);
// A game is shown: the main menu or a running game with a map loaded.
bool game_is_shown(void);
main_global_data *get_main_globals(void);

// Logs "Closing Vael." and exits 0.
[[noreturn]] void bail(void);
// A failure that ends the program: the reason logged and shown, then
// "Closing Vael." and the pending error's code (1 when none).
[[noreturn]] void bail_with_failure(const char *reason);

bool vael_is_paused(void);
bool vael_is_active(void);
bool vael_is_visible(void);
bool prevent_cutscenes_from_playing(void);
bool is_windowed_now(void);
void initialize_environment(int argument_count, char **arguments);
void release_environment(void);

// What start-up runs before the main loop, replaceable by tests that drive
// passes themselves: the hooks of the modules the program links.
struct shell_startup_hooks
{
	bool (*register_vael_controls)(void);
	// Required patch files present.
	bool (*required_patches_present)(void);
};
void register_shell_startup_hooks(const shell_startup_hooks *hooks);

// The renderer's screenshot makers (render.h's capture_screenshot and
// render_screenshot), which the program registers at start; until then no
// screenshot is made. Each answers a new bitmap or none.
struct screenshot_makers
{
	bitmap_data *(*capture_screenshot)(void);
	bitmap_data *(*render_screenshot)(int16_t width, int16_t height);
};
void register_screenshot_makers(const screenshot_makers *makers);
