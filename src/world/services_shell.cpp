// services_shell: headless defaults until the shell registers.
#include "services_shell.h"
#include "services_shell_defaults.h"

#include <cstring>

#include <cstdarg>
#include <cstdio>

#include "errors.h"

#include "lockstep.h"

// Connects the game to the shell (console, dialogs, overhead map, input and interface) through a
// table of procedure pointers, shell_services_globals. It begins as a copy of the constant default
// table, and register_shell_services replaces the slots for which the shell supplies a procedure.
// The public wrappers forward to the live table, with cprintf formatting its text and
// set_console_popup replacing null strings on the way. Without a shell, console lines and chat go
// to the log and the other calls have neutral results. The constant table stays untouched, which
// lets shell_services_at_default find the slots that still hold a default.
static void default_console_line(bool, const char *text)
{
	// The text goes in as an argument and not as the format, so a percent sign in it is printed as
	// it stands. The replace flag has no effect here: a log can't take back a line, so each call
	// adds one.
	log_message(VAEL_HERE, "console: %s", text);
}

static void default_set_console_error(int16_t) {}

// Keeps chat visible in a headless run by logging it. Owner 2 sending "hello" privately gives
// "chat #2 (team): hello"; without the private flag the "(team)" part drops out.
static void default_append_chat(int16_t owner_player_index, const char *text, bool private_message)
{
	log_message(VAEL_HERE, "chat #%d%s: %s", owner_player_index, private_message ? " (team)" : "", text);
}

static void default_submit_sketch_points_to_overhead_map(int16_t, int16_t, const uint8_t *) {}
static void default_push_overhead_map_button(int16_t) {}
static void default_erase_sketch_points(int16_t) {}
// Zero-initialized and constant, so headless callers read every control as zero and no caller can
// alter what the next one sees.
static const mouse_control_data default_mouse_controls = {};

// Returns the address of a static object, so the pointer is never null here, stays valid for the
// whole run and must not be freed.
static const mouse_control_data *default_get_mouse_controls(void)
{
	return &default_mouse_controls;
}

// Headless, the view has no extent: all four corners are the camera's own
// point (the overhead map computes the real trapezoid).
static void default_get_overhead_map_view_projection_corners(world_point2d origin, angle,
	world_point2d corners[NUMBER_OF_VIEW_PROJECTION_CORNERS])
{
	// Writes each element, so the caller may pass an uninitialized array, but it must have room
	// for NUMBER_OF_VIEW_PROJECTION_CORNERS points. With origin (10, 20), each corner becomes (10,
	// 20), an outline with no area, whatever the angle.
	for (int32_t i = 0; i < NUMBER_OF_VIEW_PROJECTION_CORNERS; ++i) corners[i] = origin;
}

static void default_draw_facing_arrow(const view_data *, const world_point3d *, angle) {}

static void default_set_console_popup(const char *, const char *, int32_t) {}
// Shared by the slots that take nothing and return nothing. As they all hold the same address,
// only the position in the table tells them apart.
static void default_nothing(void) {}
static bool default_false(void) { return false; }
// Stands behind three getters: the game preferences, the main global flags and the camera control
// flags. A caller testing a bit in any of them finds it clear.
static uint32_t default_no_flags(void) { return 0; }
// Hands the state back unchanged, so a caller that continues with the returned value behaves as if
// nothing had been cached. Returning a constant here would replace the outcome of the game.
static int16_t default_cache_endgame_state(int16_t endgame_state) { return endgame_state; }
static void default_platform_specific_update(bool) {}
// Leaves the rectangle unwritten, so callers may use the bounds only after a true result.
static bool default_status_bar_visible(rectangle2d *) { return false; }
static void default_delete_overhead_text(int16_t) {}
// Discards the flags: after set_camera_control_flags(4), get_camera_control_flags still returns 0
// headless. Code that sets flags and reads them back must not count on a round trip.
static void default_set_camera_control_flags(uint32_t) {}

static void default_open_map_loading_progress_dialog(tag, bool) {}
// The one default with a bool result that answers true. The others report that something is absent
// or was not handled, while this one reports that a step succeeded, so having no interface does
// not look like a failed map start.
static bool default_initialize_interface_for_new_map(tag) { return true; }
static void default_mark_solo_level_as_visited(tag) {}
static bool default_key_down(int16_t) { return false; }
static void default_set_new_game_player_name(int16_t, const char *) {}

// Unlike the mouse controls, this record is returned through a non-const pointer. All callers
// share the one static object, so a change made through the pointer is still there on the next
// call. It starts zeroed and is not reset between maps.
static input_definition *default_get_input_definition(void)
{
	static input_definition empty = {};
	return &empty;
}
// False means the console did not consume the action, so the caller keeps it for its own handling.
// The action itself is not touched.
static bool default_console_handled_action(action_data *) { return false; }
// Reports no click and leaves the location unwritten, so the result must be checked before the
// point is read.
static bool default_get_overhead_map_click_location(world_point2d *) { return false; }

// Filled by position, so the order must match struct shell_services exactly. Long runs of slots
// share one procedure type, and a misplaced entry among them would compile without complaint; the
// trailing names are there to keep count by. An entry left off the end would become null, and its
// wrapper would then call through a null pointer. It is const because shell_services_at_default
// uses it as the reference for comparison.
static const shell_services default_shell_services = {
	default_console_line,
	default_set_console_error,
	default_append_chat,
	default_nothing, // open_unit_trading_dialog
	default_submit_sketch_points_to_overhead_map,
	default_push_overhead_map_button,
	default_erase_sketch_points,
	default_get_mouse_controls,
	default_get_overhead_map_view_projection_corners,
	default_draw_facing_arrow,
	default_set_console_popup,
	default_nothing, // update_status_bar
	default_nothing, // update_control_bar
	default_nothing, // push_help_button
	default_nothing, // show_status_map_description
	default_false,   // restoring_from_saved_game
	default_no_flags, // game_preferences_flags
	default_nothing, // update_camera_tracking
	default_nothing, // handle_map_action_camera_control
	default_nothing, // update_overhead_text
	default_nothing, // update_ingame_fades
	default_nothing, // update_monster_blips
	default_nothing, // close_unit_trading_dialog
	default_cache_endgame_state,
	default_nothing, // vael_game_is_over
	default_platform_specific_update,
	default_status_bar_visible,
	default_nothing, // load_interface_preferences
	default_nothing, // initialize_input_definition
	default_nothing, // initialize_interface
	default_nothing, // initialize_console
	default_nothing, // initialize_overhead_map
	default_nothing, // initialize_ingame_fades
	default_nothing, // initialize_keybindings
	default_nothing, // initialize_screen
	default_nothing, // initialize_game_preferences
	default_nothing, // initialize_actions
	default_nothing, // initialize_overhead_text
	default_nothing, // write_game_preferences
	default_nothing, // save_screen_parameters
	default_false, // update_map_loading_progress_dialog
	default_open_map_loading_progress_dialog,
	default_nothing, // reset_open_map_progress_dialog
	default_nothing, // close_map_loading_progress_dialog
	default_no_flags, // get_main_global_flags
	default_initialize_interface_for_new_map,
	default_nothing, // initialize_actions_for_new_map
	default_nothing, // flush_actions
	default_nothing, // initialize_overhead_text_for_new_map
	default_nothing, // initialize_console_for_new_map
	default_nothing, // initialize_overhead_map_for_new_game
	default_nothing, // initialize_ingame_fades_for_new_game
	default_nothing, // initialize_camera_control_for_new_map
	default_nothing, // initialize_status_bar_for_new_map
	default_nothing, // initialize_control_bar_for_new_map
	default_nothing, // dispose_unit_trading_dialog
	default_nothing, // dispose_overhead_text_from_old_map
	default_nothing, // dispose_camera_control_from_old_map
	default_nothing, // dispose_actions_from_old_map
	default_nothing, // dispose_overhead_map_from_old_game
	default_nothing, // dispose_interface_from_old_map
	default_nothing, // dispose_console_from_old_map
	default_nothing, // dispose_status_bar_from_old_map
	default_nothing, // dispose_control_bar_from_old_map
	default_mark_solo_level_as_visited,
	default_key_down,
	default_set_new_game_player_name,
	default_delete_overhead_text,
	default_false, // censorship_enabled
	default_no_flags, // get_camera_control_flags
	default_set_camera_control_flags,
	default_false, // get_overhead_map_state
	[](int16_t) {}, // advance_mission
	default_get_input_definition,
	default_console_handled_action,
	default_get_overhead_map_click_location,
	default_nothing, // update_inventory_buttons
	default_false, // any_ingame_dialogs_open
	[](const rgb_color *, int16_t, int16_t) {}, // set_ingame_fade
	[](const overhead_text_data *) { return int16_t(NONE); }, // new_overhead_text
	[](int16_t) { return int16_t(0); }, // get_interface_font_index
	[](const char *, const char *) {}, // set_console_prompts
	[](const char *, int16_t) {}, // start_console_input
	default_nothing, // stop_console_input
	[](char *, size_t) { return int16_t(_console_input_inactive); }, // get_console_input
	[](int16_t) {}, // set_console_menu_mode
	[] { return int16_t(NONE); }, // get_interface_collection
};

// The live table, a separate copy, so registration never alters the defaults. It must stay below
// default_shell_services, since objects in one source file are initialized in order of definition
// and the copy needs a filled source.
static shell_services shell_services_globals = default_shell_services;

// Reports which slots still hold their default by comparing the live table with the constant one,
// slot by slot. The positions are indices in declaration order, counted from 0. If only
// console_line (0) and append_chat (2) were registered, the list would begin 1, 3, 4. A shell that
// registers nothing for a slot on purpose is counted just like one that forgot it.
int32_t shell_services_at_default(int32_t *positions, int32_t capacity)
{
	// The loop walks the struct as an array of equal pointers. A member of another size could
	// shift the later slots off the slot_size grid, and the check stops the build when the total
	// size no longer divides evenly.
	static_assert(sizeof(shell_services) % sizeof(void (*)(void)) == 0, "every slot is a procedure");
	const int32_t slot_size = int32_t(sizeof(void (*)(void)));
	// The slots have different procedure types and can't be indexed as one array, so both tables
	// are viewed as raw bytes, which the language allows for any object.
	const auto *live = reinterpret_cast<const unsigned char *>(&shell_services_globals);
	const auto *defaults = reinterpret_cast<const unsigned char *>(&default_shell_services);
	int32_t count = 0;
	// Position times slot_size is the byte offset: with 8-byte pointers, position 3
	// (open_unit_trading_dialog) starts at byte 24.
	for (int32_t position = 0; position < int32_t(sizeof(shell_services)) / slot_size; ++position)
	{
		if (memcmp(live + position * slot_size, defaults + position * slot_size, size_t(slot_size)) != 0) continue;
		// Storing stops at capacity but counting goes on. With capacity 2 and five default slots,
		// two positions are written and 5 is returned, so a result above capacity tells the caller
		// that the list was cut short. Passing null for positions only counts.
		if (positions && count < capacity) positions[count] = position;
		++count;
	}
	return count;
}

// Uses the member name on both sides, so a procedure can't land in the wrong slot. It relies on
// locals called services and table in the function that uses it. As it expands to a bare if, use
// it only as a statement of its own: an else written after it would attach to the hidden if.
#define VAEL_TAKE_SHELL_SERVICE(name) \
	if (services->name) table.name = services->name

// Merges the given procedures into the live table. Null slots keep the current entry, so several
// parts of the shell can each register their own share, and a later non-null entry replaces an
// earlier one. Passing null can't bring a default back. The pointers are copied, so the struct may
// be a temporary, but services must not be null.
void register_shell_services(const shell_services *services)
{
	shell_services &table = shell_services_globals;
	// Each slot needs its own line in this list. A slot added to the struct and to the default
	// table but not here would compile, yet a procedure registered for it would be ignored and the
	// default would go on running.
	VAEL_TAKE_SHELL_SERVICE(console_line);
	VAEL_TAKE_SHELL_SERVICE(set_console_error);
	VAEL_TAKE_SHELL_SERVICE(append_chat);
	VAEL_TAKE_SHELL_SERVICE(open_unit_trading_dialog);
	VAEL_TAKE_SHELL_SERVICE(submit_sketch_points_to_overhead_map);
	VAEL_TAKE_SHELL_SERVICE(push_overhead_map_button);
	VAEL_TAKE_SHELL_SERVICE(erase_sketch_points);
	VAEL_TAKE_SHELL_SERVICE(get_mouse_controls);
	VAEL_TAKE_SHELL_SERVICE(get_overhead_map_view_projection_corners);
	VAEL_TAKE_SHELL_SERVICE(draw_facing_arrow);
	VAEL_TAKE_SHELL_SERVICE(set_console_popup);
	VAEL_TAKE_SHELL_SERVICE(update_status_bar);
	VAEL_TAKE_SHELL_SERVICE(update_control_bar);
	VAEL_TAKE_SHELL_SERVICE(push_help_button);
	VAEL_TAKE_SHELL_SERVICE(show_status_map_description);
	VAEL_TAKE_SHELL_SERVICE(restoring_from_saved_game);
	VAEL_TAKE_SHELL_SERVICE(game_preferences_flags);
	VAEL_TAKE_SHELL_SERVICE(update_camera_tracking);
	VAEL_TAKE_SHELL_SERVICE(handle_map_action_camera_control);
	VAEL_TAKE_SHELL_SERVICE(update_overhead_text);
	VAEL_TAKE_SHELL_SERVICE(update_ingame_fades);
	VAEL_TAKE_SHELL_SERVICE(update_monster_blips);
	VAEL_TAKE_SHELL_SERVICE(close_unit_trading_dialog);
	VAEL_TAKE_SHELL_SERVICE(cache_endgame_state);
	VAEL_TAKE_SHELL_SERVICE(vael_game_is_over);
	VAEL_TAKE_SHELL_SERVICE(platform_specific_update);
	VAEL_TAKE_SHELL_SERVICE(status_bar_visible);
	VAEL_TAKE_SHELL_SERVICE(load_interface_preferences);
	VAEL_TAKE_SHELL_SERVICE(initialize_input_definition);
	VAEL_TAKE_SHELL_SERVICE(initialize_interface);
	VAEL_TAKE_SHELL_SERVICE(initialize_console);
	VAEL_TAKE_SHELL_SERVICE(initialize_overhead_map);
	VAEL_TAKE_SHELL_SERVICE(initialize_ingame_fades);
	VAEL_TAKE_SHELL_SERVICE(initialize_keybindings);
	VAEL_TAKE_SHELL_SERVICE(initialize_screen);
	VAEL_TAKE_SHELL_SERVICE(initialize_game_preferences);
	VAEL_TAKE_SHELL_SERVICE(initialize_actions);
	VAEL_TAKE_SHELL_SERVICE(initialize_overhead_text);
	VAEL_TAKE_SHELL_SERVICE(write_game_preferences);
	VAEL_TAKE_SHELL_SERVICE(save_screen_parameters);
	VAEL_TAKE_SHELL_SERVICE(update_map_loading_progress_dialog);
	VAEL_TAKE_SHELL_SERVICE(open_map_loading_progress_dialog);
	VAEL_TAKE_SHELL_SERVICE(reset_open_map_progress_dialog);
	VAEL_TAKE_SHELL_SERVICE(close_map_loading_progress_dialog);
	VAEL_TAKE_SHELL_SERVICE(get_main_global_flags);
	VAEL_TAKE_SHELL_SERVICE(initialize_interface_for_new_map);
	VAEL_TAKE_SHELL_SERVICE(initialize_actions_for_new_map);
	VAEL_TAKE_SHELL_SERVICE(flush_actions);
	VAEL_TAKE_SHELL_SERVICE(initialize_overhead_text_for_new_map);
	VAEL_TAKE_SHELL_SERVICE(initialize_console_for_new_map);
	VAEL_TAKE_SHELL_SERVICE(initialize_overhead_map_for_new_game);
	VAEL_TAKE_SHELL_SERVICE(initialize_ingame_fades_for_new_game);
	VAEL_TAKE_SHELL_SERVICE(initialize_camera_control_for_new_map);
	VAEL_TAKE_SHELL_SERVICE(initialize_status_bar_for_new_map);
	VAEL_TAKE_SHELL_SERVICE(initialize_control_bar_for_new_map);
	VAEL_TAKE_SHELL_SERVICE(dispose_unit_trading_dialog);
	VAEL_TAKE_SHELL_SERVICE(dispose_overhead_text_from_old_map);
	VAEL_TAKE_SHELL_SERVICE(dispose_camera_control_from_old_map);
	VAEL_TAKE_SHELL_SERVICE(dispose_actions_from_old_map);
	VAEL_TAKE_SHELL_SERVICE(dispose_overhead_map_from_old_game);
	VAEL_TAKE_SHELL_SERVICE(dispose_interface_from_old_map);
	VAEL_TAKE_SHELL_SERVICE(dispose_console_from_old_map);
	VAEL_TAKE_SHELL_SERVICE(dispose_status_bar_from_old_map);
	VAEL_TAKE_SHELL_SERVICE(dispose_control_bar_from_old_map);
	VAEL_TAKE_SHELL_SERVICE(mark_solo_level_as_visited);
	VAEL_TAKE_SHELL_SERVICE(key_down);
	VAEL_TAKE_SHELL_SERVICE(set_new_game_player_name);
	VAEL_TAKE_SHELL_SERVICE(delete_overhead_text);
	VAEL_TAKE_SHELL_SERVICE(censorship_enabled);
	VAEL_TAKE_SHELL_SERVICE(get_camera_control_flags);
	VAEL_TAKE_SHELL_SERVICE(set_camera_control_flags);
	VAEL_TAKE_SHELL_SERVICE(get_overhead_map_state);
	VAEL_TAKE_SHELL_SERVICE(advance_mission);
	VAEL_TAKE_SHELL_SERVICE(get_input_definition);
	VAEL_TAKE_SHELL_SERVICE(console_handled_action);
	VAEL_TAKE_SHELL_SERVICE(get_overhead_map_click_location);
	VAEL_TAKE_SHELL_SERVICE(update_inventory_buttons);
	VAEL_TAKE_SHELL_SERVICE(any_ingame_dialogs_open);
	VAEL_TAKE_SHELL_SERVICE(set_ingame_fade);
	VAEL_TAKE_SHELL_SERVICE(new_overhead_text);
	VAEL_TAKE_SHELL_SERVICE(get_interface_font_index);
	VAEL_TAKE_SHELL_SERVICE(set_console_prompts);
	VAEL_TAKE_SHELL_SERVICE(start_console_input);
	VAEL_TAKE_SHELL_SERVICE(stop_console_input);
	VAEL_TAKE_SHELL_SERVICE(get_console_input);
	VAEL_TAKE_SHELL_SERVICE(set_console_menu_mode);
	VAEL_TAKE_SHELL_SERVICE(get_interface_collection);
}

// Formats printf-style arguments and passes the finished line to the console_line slot, so a
// registered console receives plain text and never a format. Text that comes from a player or a
// file should be passed as an argument to "%s", since percent signs in format itself are
// interpreted.
void cprintf(bool replace, const char *format, ...)
{
	// Must come before the formatting, as vsnprintf needs a valid format string. A null format
	// prints nothing, not even an empty line.
	if (!format) return;
	// Room for 1024 characters and the terminator. vsnprintf cuts longer output and still
	// terminates it, so a 2000-character message arrives as its first 1024.
	char text[1025];
	va_list arguments;
	va_start(arguments, format);
	vsnprintf(text, sizeof(text), format, arguments);
	va_end(arguments);
	// The text lives on this function's stack, so a registered console_line that wants to keep it
	// must copy it before returning.
	shell_services_globals.console_line(replace, text);
}

void set_console_error(int16_t error)
{
	shell_services_globals.set_console_error(error);
}

void append_chat(int16_t owner_player_index, const char *text, bool private_message)
{
	shell_services_globals.append_chat(owner_player_index, text, private_message);
}

void open_unit_trading_dialog(void)
{
	shell_services_globals.open_unit_trading_dialog();
}

void submit_sketch_points_to_overhead_map(int16_t player_index, int16_t point_count, const uint8_t *points)
{
	shell_services_globals.submit_sketch_points_to_overhead_map(player_index, point_count, points);
}

void push_overhead_map_button(int16_t state)
{
	shell_services_globals.push_overhead_map_button(state);
}

void erase_sketch_points(int16_t player_index)
{
	shell_services_globals.erase_sketch_points(player_index);
}

// The record belongs to whoever supplies it, so callers read it and must not free it. Registering
// a shell can change which object is returned, so fetch the pointer again instead of holding it
// across registration.
const mouse_control_data *get_mouse_controls(void)
{
	return shell_services_globals.get_mouse_controls();
}

void get_overhead_map_view_projection_corners(world_point2d origin, angle yaw,
	world_point2d corners[NUMBER_OF_VIEW_PROJECTION_CORNERS])
{
	shell_services_globals.get_overhead_map_view_projection_corners(origin, yaw, corners);
}

void draw_facing_arrow(const view_data *view, const world_point3d *start, angle facing)
{
	shell_services_globals.draw_facing_arrow(view, start, facing);
}

void set_console_popup(const char *left, const char *right, int32_t visible_time)
{
	// Either side may be omitted with null. It is turned into an empty string here, so the
	// registered procedure can use both strings without a test.
	shell_services_globals.set_console_popup(left ? left : "", right ? right : "", visible_time);
}

void update_status_bar(void) { shell_services_globals.update_status_bar(); }
void update_control_bar(void) { shell_services_globals.update_control_bar(); }
void push_help_button(void) { shell_services_globals.push_help_button(); }
void show_status_map_description(void) { shell_services_globals.show_status_map_description(); }
bool restoring_from_saved_game(void) { return shell_services_globals.restoring_from_saved_game(); }
uint32_t game_preferences_flags(void) { return shell_services_globals.game_preferences_flags(); }
void update_camera_tracking(void) { shell_services_globals.update_camera_tracking(); }
void handle_map_action_camera_control(void) { shell_services_globals.handle_map_action_camera_control(); }
void update_overhead_text(void) { shell_services_globals.update_overhead_text(); }
void update_ingame_fades(void) { shell_services_globals.update_ingame_fades(); }
void update_monster_blips(void) { shell_services_globals.update_monster_blips(); }
void close_unit_trading_dialog(void) { shell_services_globals.close_unit_trading_dialog(); }
// Callers should go on with the returned state and not their own argument, because a registered
// shell may answer with a different one.
int16_t cache_endgame_state(int16_t endgame_state) { return shell_services_globals.cache_endgame_state(endgame_state); }
void vael_game_is_over(void) { shell_services_globals.vael_game_is_over(); }
void platform_specific_update(bool fps_limiting) { shell_services_globals.platform_specific_update(fps_limiting); }
bool status_bar_visible(rectangle2d *bounds) { return shell_services_globals.status_bar_visible(bounds); }

void load_interface_preferences(void)
{
	shell_services_globals.load_interface_preferences();
}

void initialize_input_definition(void)
{
	shell_services_globals.initialize_input_definition();
}

void initialize_interface(void)
{
	shell_services_globals.initialize_interface();
}

void initialize_console(void)
{
	shell_services_globals.initialize_console();
}

void initialize_overhead_map(void)
{
	shell_services_globals.initialize_overhead_map();
}

void initialize_ingame_fades(void)
{
	shell_services_globals.initialize_ingame_fades();
}

void initialize_keybindings(void)
{
	shell_services_globals.initialize_keybindings();
}

void initialize_screen(void)
{
	shell_services_globals.initialize_screen();
}

void initialize_game_preferences(void)
{
	shell_services_globals.initialize_game_preferences();
}

void initialize_actions(void)
{
	shell_services_globals.initialize_actions();
}

void initialize_overhead_text(void)
{
	shell_services_globals.initialize_overhead_text();
}

void write_game_preferences(void)
{
	shell_services_globals.write_game_preferences();
}

void save_screen_parameters(void)
{
	shell_services_globals.save_screen_parameters();
}

// False without a shell, so a loop that waits for true would never end headless.
bool update_map_loading_progress_dialog(void)
{
	return shell_services_globals.update_map_loading_progress_dialog();
}

void open_map_loading_progress_dialog(tag mesh_tag, bool cached)
{
	shell_services_globals.open_map_loading_progress_dialog(mesh_tag, cached);
}

void reset_open_map_progress_dialog(void)
{
	shell_services_globals.reset_open_map_progress_dialog();
}

void close_map_loading_progress_dialog(void)
{
	shell_services_globals.close_map_loading_progress_dialog();
}

uint32_t get_main_global_flags(void)
{
	return shell_services_globals.get_main_global_flags();
}

// The result must be respected by callers: the default succeeds for any tag, but a registered
// shell can return false.
bool initialize_interface_for_new_map(tag interface_tag)
{
	return shell_services_globals.initialize_interface_for_new_map(interface_tag);
}

void initialize_actions_for_new_map(void)
{
	shell_services_globals.initialize_actions_for_new_map();
}

void flush_actions(void)
{
	shell_services_globals.flush_actions();
}

void initialize_overhead_text_for_new_map(void)
{
	shell_services_globals.initialize_overhead_text_for_new_map();
}

void initialize_console_for_new_map(void)
{
	shell_services_globals.initialize_console_for_new_map();
}

void initialize_overhead_map_for_new_game(void)
{
	shell_services_globals.initialize_overhead_map_for_new_game();
}

void initialize_ingame_fades_for_new_game(void)
{
	shell_services_globals.initialize_ingame_fades_for_new_game();
}

void initialize_camera_control_for_new_map(void)
{
	shell_services_globals.initialize_camera_control_for_new_map();
}

void initialize_status_bar_for_new_map(void)
{
	shell_services_globals.initialize_status_bar_for_new_map();
}

void initialize_control_bar_for_new_map(void)
{
	shell_services_globals.initialize_control_bar_for_new_map();
}

void dispose_unit_trading_dialog(void)
{
	shell_services_globals.dispose_unit_trading_dialog();
}

void dispose_overhead_text_from_old_map(void)
{
	shell_services_globals.dispose_overhead_text_from_old_map();
}

void dispose_camera_control_from_old_map(void)
{
	shell_services_globals.dispose_camera_control_from_old_map();
}

void dispose_actions_from_old_map(void)
{
	shell_services_globals.dispose_actions_from_old_map();
}

void dispose_overhead_map_from_old_game(void)
{
	shell_services_globals.dispose_overhead_map_from_old_game();
}

void dispose_interface_from_old_map(void)
{
	shell_services_globals.dispose_interface_from_old_map();
}

void dispose_console_from_old_map(void)
{
	shell_services_globals.dispose_console_from_old_map();
}

void dispose_status_bar_from_old_map(void)
{
	shell_services_globals.dispose_status_bar_from_old_map();
}

void dispose_control_bar_from_old_map(void)
{
	shell_services_globals.dispose_control_bar_from_old_map();
}

void mark_solo_level_as_visited(tag mesh_tag)
{
	shell_services_globals.mark_solo_level_as_visited(mesh_tag);
}

bool key_down(int16_t key)
{
	return shell_services_globals.key_down(key);
}

void set_new_game_player_name(int16_t player_index, const char *name)
{
	shell_services_globals.set_new_game_player_name(player_index, name);
}

void delete_overhead_text(int16_t overhead_text_index) { shell_services_globals.delete_overhead_text(overhead_text_index); }

bool censorship_enabled(void)
{
	return shell_services_globals.censorship_enabled();
}

uint32_t get_camera_control_flags(void)
{
	return shell_services_globals.get_camera_control_flags();
}
void set_camera_control_flags(uint32_t flags) { shell_services_globals.set_camera_control_flags(flags); }
bool get_overhead_map_state(void) { return shell_services_globals.get_overhead_map_state(); }
void advance_mission(int16_t count) { shell_services_globals.advance_mission(count); }
// The pointer is writable and leads to shared state, so an edit made through it is seen by later
// callers as well.
input_definition *get_input_definition(void) { return shell_services_globals.get_input_definition(); }
bool console_handled_action(action_data *action) { return shell_services_globals.console_handled_action(action); }
bool get_overhead_map_click_location(world_point2d *location) { return shell_services_globals.get_overhead_map_click_location(location); }
void update_inventory_buttons(void) { shell_services_globals.update_inventory_buttons(); }
bool any_ingame_dialogs_open(void) { return shell_services_globals.any_ingame_dialogs_open(); }
// Unlike set_console_popup, passes both strings on exactly as given, so a null reaches the
// registered procedure.
void set_console_prompts(const char *left, const char *right) { shell_services_globals.set_console_prompts(left, right); }
void start_console_input(const char *default_text, int16_t maximum_length)
{
	shell_services_globals.start_console_input(default_text, maximum_length);
}
void stop_console_input(void) { shell_services_globals.stop_console_input(); }
// The default returns _console_input_inactive without writing to the buffer, not even a
// terminator. Check the result before reading the text, or initialize the buffer first.
int16_t get_console_input(char *buffer, size_t buffer_size) { return shell_services_globals.get_console_input(buffer, buffer_size); }
void set_console_menu_mode(int16_t mode) { shell_services_globals.set_console_menu_mode(mode); }
int16_t get_interface_collection(void) { return shell_services_globals.get_interface_collection(); }
void set_ingame_fade(const rgb_color *color, int16_t duration, int16_t current_duration)
{
	shell_services_globals.set_ingame_fade(color, duration, current_duration);
}
// Returns NONE without a shell, as no text is created. Callers that store the index should be able
// to carry NONE until they delete the text; the default delete_overhead_text ignores whatever it
// is given.
int16_t new_overhead_text(const overhead_text_data *data) { return shell_services_globals.new_overhead_text(data); }
// The one wrapper whose name differs from its slot, get_interface_font_index. A search for the
// slot's name alone will not find the callers of this function. Headless, index 0 is returned for
// any input.
int16_t shell_interface_font_index(int16_t index) { return shell_services_globals.get_interface_font_index(index); }
