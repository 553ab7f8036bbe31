// shell_registration: every slot the shell fills, in one table.
#include "shell_registration.h"

#include <cstdio>

#include "action_dispatch.h"
#include "camera_control.h"
#include "collections.h"
#include "console.h"
#include "console_overlays.h"
#include "definitions.h"
#include "dialog_services.h"
#include "dialogs.h"
#include "render_services.h"
#include "game_preferences.h"
#include "ingame_bars.h"
#include "ingame_dialogs.h"
#include "ingame_fades.h"
#include "input_definitions.h"
#include "interface_definition.h"
#include "overhead_map.h"
#include "overhead_text.h"
#include "plugins.h"
#include "preferences_dialog.h"
#include "progress_dialogs.h"
#include "prologue_epilogue.h"
#include "services_shell.h"
#include "shell_input.h"
#include "shell_main.h"
#include "shell_screen.h"
#include "string_lists.h"

namespace
{

// A map's team-name override: the name of a player of the shell's new game.
void shell_set_new_game_player_name(int16_t player_index, const char *name)
{
	// snprintf cuts a long name to the record's array and terminates it. Passing the name through
	// "%s" keeps a percent sign in it from being read as a format directive.
	new_game_data *data = get_shell_new_game_data();
	// The index is signed, so both ends are tested; a bad index or a null name leaves the players
	// as they were.
	if (player_index < 0 || player_index >= MAXIMUM_PLAYERS_PER_MAP || !name) return;
	snprintf(data->players[player_index].appearance.name, sizeof(data->players[player_index].appearance.name), "%s", name);
}

// A negative depth means that no screen has been chosen yet. The answer is then 32, the depth
// set_active_screen gives the shell's own screen.
int16_t screen_bit_depth(void)
{
	return active_screen.bit_depth < 0 ? int16_t(32) : active_screen.bit_depth;
}

// The preferences are null until shell_initialize_screen allocates them; until then the answer is
// false.
bool screen_highres_sprites_preference(void)
{
	return active_screen.prefs && (active_screen.prefs->flags & _screen_pref_highres_sprites_flag);
}

// Clears the one bit in memory and writes nothing to disk. The complement is computed as a wider
// integer, so the cast brings it back to the 16 bits of the flags.
void clear_screen_highres_sprites_preference(void)
{
	if (active_screen.prefs) active_screen.prefs->flags &= uint16_t(~_screen_pref_highres_sprites_flag);
}

// A loaded interface names the fonts; before one is (the first dialogs),
// the tag files do.
int16_t interface_font_index(int16_t index)
{
	// The choice is made again on each call, so the same index can give another font once an
	// interface is loaded. A caller should ask again rather than keep the result across that load.
	return get_interface_definition() ? shell_get_interface_font_index(index) : dialog_default_interface_font_index(index);
}

bool in_game_statistics_switch_on(void) { return get_display_switches()->display_in_game_stats; }

// The dialog engine's side of the hardware screen's dialogs.
bitmap_data **dialog_picture(dialog_data *dialog)
{
	// Gives the address of the dialog's bitmap pointer, not the bitmap, so that the receiver can
	// replace the picture as well as read it.
	return dialog ? &dialog->internal_bitmap : nullptr;
}

// A null dialog counts as opaque.
bool dialog_transparent(dialog_data *dialog)
{
	return dialog && (dialog->flags & _dialog_is_transparent_flag);
}

void dialog_rasterization(dialog_data *dialog, render_dialog_rasterization *data)
{
	// The dialog engine and the renderer describe a picture with different structures. The engine
	// fills its own, zeroed first so that a field it leaves alone reads as zero, and the four
	// fields the renderer needs are then copied across by position.
	dialog_rasterization_data walk = {};
	get_rasterization_data_for_dialog(dialog, &walk);
	*data = {walk.dialog, walk.origin, walk.bitmap, walk.transparency};
}

bool interface_color(int16_t index, rgb_color *color)
{
	// The definition is tested first, since the colour is looked up in a loaded interface. On
	// false the caller's colour is left untouched.
	if (!get_interface_definition()) return false;
	get_interface_color(index, color);
	return true;
}

// A unit's overhead text: the string its record names, in its font.
bool overhead_text(int16_t index, render_overhead_text *text)
{
	// Each lookup can fail, and text is written only after the last test, so a false answer leaves
	// the caller's structure as it was.
	const overhead_text_record *record = get_overhead_text(index);
	if (!record) return false;
	const char *string = get_string_from_list(int16_t(record->string_list_index), record->string_index);
	// An empty string counts as no text, which spares the renderer from laying out nothing.
	if (!string || !*string) return false;
	*text = {string, int16_t(record->font_index), int16_t(record->style), record->color, record->text_flags};
	return true;
}

// A function pointer is not converted the way a returned value is, so this wrapper supplies the
// uint32_t result that the slot's type asks for.
uint32_t main_global_flags(void)
{
	return shell_get_main_global_flags();
}

} // namespace

// Hands the shell's procedures to the world, the plugins, the dialogs, the renderer, the shapes
// and the definitions, one table after another. The tables are locals, so a receiver has to copy
// what it wants to keep before this function returns. Nothing here calls the procedures
// themselves; the addresses alone are passed on, so no screen or interface has to exist yet.
void register_shell_with_world(void)
{
	// The empty braces zero the table, so a slot without an assignment below arrives as a null
	// pointer rather than as stack garbage.
	shell_services services = {};
	services.get_mouse_controls = shell_get_mouse_controls;
	services.console_line = shell_console_line;
	services.set_console_error = shell_set_console_error;
	services.append_chat = shell_append_chat;
	services.initialize_console = shell_initialize_console;
	services.initialize_console_for_new_map = shell_initialize_console_for_new_map;
	services.dispose_console_from_old_map = shell_dispose_console_from_old_map;
	services.console_handled_action = shell_console_handled_action;
	services.get_input_definition = shell_get_input_definition;
	services.any_ingame_dialogs_open = shell_any_ingame_dialogs_open;
	services.restoring_from_saved_game = shell_restoring_from_saved_game;
	// The dialog table further down takes the same function, so the world and the dialogs read the
	// same preference flags.
	services.game_preferences_flags = shell_game_preferences_flags;
	services.vael_game_is_over = shell_vael_game_is_over;
	services.platform_specific_update = shell_platform_specific_update;
	services.initialize_input_definition = shell_initialize_input_definition;
	services.initialize_keybindings = shell_initialize_keybindings;
	services.initialize_screen = shell_initialize_screen;
	services.initialize_game_preferences = shell_initialize_game_preferences;
	services.initialize_actions = shell_initialize_actions;
	services.write_game_preferences = shell_write_game_preferences;
	// Goes through the wrapper above to match the slot's return type.
	services.get_main_global_flags = main_global_flags;
	services.initialize_actions_for_new_map = shell_initialize_actions_for_new_map;
	services.flush_actions = shell_flush_actions;
	services.initialize_camera_control_for_new_map = shell_initialize_camera_control_for_new_map;
	services.dispose_camera_control_from_old_map = shell_dispose_camera_control_from_old_map;
	services.update_camera_tracking = shell_update_camera_tracking;
	services.cache_endgame_state = shell_cache_endgame_state;
	services.open_map_loading_progress_dialog = shell_open_map_loading_progress_dialog;
	services.reset_open_map_progress_dialog = shell_reset_open_map_progress_dialog;
	services.update_map_loading_progress_dialog = shell_update_map_loading_progress_dialog;
	services.close_map_loading_progress_dialog = shell_close_map_loading_progress_dialog;
	services.handle_map_action_camera_control = shell_handle_map_action_camera_control;
	services.initialize_ingame_fades = shell_initialize_ingame_fades;
	services.initialize_ingame_fades_for_new_game = shell_initialize_ingame_fades_for_new_game;
	services.update_ingame_fades = shell_update_ingame_fades;
	services.set_ingame_fade = shell_set_ingame_fade;
	services.initialize_overhead_text = shell_initialize_overhead_text;
	services.initialize_overhead_text_for_new_map = shell_initialize_overhead_text_for_new_map;
	services.dispose_overhead_text_from_old_map = shell_dispose_overhead_text_from_old_map;
	services.new_overhead_text = shell_new_overhead_text;
	services.update_overhead_text = shell_update_overhead_text;
	services.delete_overhead_text = shell_delete_overhead_text;
	services.dispose_actions_from_old_map = shell_dispose_actions_from_old_map;
	// The definitions hooks at the end receive this function too, so both sides ask the same
	// source whether a key is held.
	services.key_down = shell_key_down;
	services.save_screen_parameters = shell_save_screen_parameters;
	services.mark_solo_level_as_visited = shell_mark_solo_level_as_visited;
	services.censorship_enabled = shell_censorship_enabled;
	// This is the local procedure that checks the player index and the name before it writes into
	// the new game's data.
	services.set_new_game_player_name = shell_set_new_game_player_name;
	services.get_camera_control_flags = shell_get_camera_control_flags;
	services.set_camera_control_flags = shell_set_camera_control_flags;
	services.load_interface_preferences = shell_load_interface_preferences;
	services.set_console_prompts = shell_set_console_prompts;
	services.start_console_input = shell_start_console_input;
	services.stop_console_input = shell_stop_console_input;
	services.get_console_input = shell_get_console_input;
	services.initialize_interface = shell_initialize_interface;
	services.draw_facing_arrow = shell_draw_facing_arrow;
	services.set_console_popup = shell_set_console_popup;
	services.set_console_menu_mode = shell_set_console_menu_mode;
	services.advance_mission = shell_advance_mission;
	services.initialize_interface_for_new_map = shell_initialize_interface_for_new_map;
	services.dispose_interface_from_old_map = shell_dispose_interface_from_old_map;
	// The wrapper is registered rather than shell_get_interface_font_index, because a font may be
	// asked for before an interface is loaded. The dialog and screen tables use it for the same
	// reason; the three should change together, or the same index could name different fonts.
	services.get_interface_font_index = interface_font_index;
	services.get_interface_collection = shell_get_interface_collection;
	services.initialize_control_bar_for_new_map = shell_initialize_control_bar_for_new_map;
	services.dispose_control_bar_from_old_map = shell_dispose_control_bar_from_old_map;
	services.update_control_bar = shell_update_control_bar;
	services.update_inventory_buttons = shell_update_inventory_buttons;
	services.initialize_status_bar_for_new_map = shell_initialize_status_bar_for_new_map;
	services.dispose_status_bar_from_old_map = shell_dispose_status_bar_from_old_map;
	services.update_status_bar = shell_update_status_bar;
	services.status_bar_visible = shell_status_bar_visible;
	services.push_overhead_map_button = shell_push_overhead_map_button;
	services.push_help_button = shell_push_help_button;
	services.show_status_map_description = shell_show_status_map_description;
	services.get_overhead_map_state = shell_get_overhead_map_state;
	services.initialize_overhead_map_for_new_game = shell_initialize_overhead_map_for_new_game;
	services.initialize_overhead_map = shell_initialize_overhead_map;
	services.dispose_overhead_map_from_old_game = shell_dispose_overhead_map_from_old_game;
	services.update_monster_blips = shell_update_monster_blips;
	services.get_overhead_map_click_location = shell_get_overhead_map_click_location;
	services.get_overhead_map_view_projection_corners = shell_get_overhead_map_view_projection_corners;
	services.open_unit_trading_dialog = shell_open_unit_trading_dialog;
	services.submit_sketch_points_to_overhead_map = shell_submit_sketch_points_to_overhead_map;
	services.erase_sketch_points = shell_erase_sketch_points;
	services.close_unit_trading_dialog = shell_close_unit_trading_dialog;
	services.dispose_unit_trading_dialog = shell_dispose_unit_trading_dialog;
	register_shell_services(&services);

	// Only the chosen interface is supplied here; whatever other hooks the structure has stay
	// null.
	plugin_hooks plugins = {};
	plugins.chosen_interface = get_chosen_interface;
	register_plugin_hooks(&plugins);

	dialog_shell_services dialog_services = {};
	// These bounds describe the game's area centred in the window, not the window itself.
	dialog_services.get_game_screen_bounds = shell_get_game_screen_bounds;
	// Answers the software rasterizer as long as no screen has been chosen, so a dialog asking
	// early still gets a usable code.
	dialog_services.rasterizer_code = shell_rasterizer_code;
	dialog_services.screen_encoding = shell_screen_encoding;
	dialog_services.update_everything = shell_update_everything;
	dialog_services.game_preferences_flags = shell_game_preferences_flags;
	dialog_services.get_interface_font_index = interface_font_index;
	dialog_services.get_control_bar_dialog = shell_get_control_bar_dialog;
	dialog_services.get_status_bar_dialog = shell_get_status_bar_dialog;
	dialog_services.status_bar_collection = shell_status_bar_collection;
	dialog_services.solo_level_visited = solo_level_visited;
	dialog_services.get_level_range = get_level_range;
	register_dialog_shell_services(&dialog_services);

	render_screen_services screen_services = {};
	// The renderer receives a pointer to the live record in shell_screen. A later
	// set_active_screen updates that record, so a change of mode needs no new registration.
	screen_services.active_screen = shell_render_active_screen;
	// The whole window, whereas the next slot gives the game's area inside it. The two agree while
	// set_active_screen gives the window and the game the same size.
	screen_services.get_active_screen_bounds = shell_get_active_screen_bounds;
	screen_services.get_game_screen_bounds = shell_get_game_screen_bounds;
	// Each successful get has to be paired with the release in the next slot. The release takes no
	// bitmap, since the shell itself remembers whether the surface is locked.
	screen_services.get_render_destination = shell_get_render_destination;
	screen_services.release_render_destination = shell_release_render_destination;
	screen_services.get_linear_backbuffer = shell_get_linear_backbuffer;
	screen_services.release_linear_backbuffer = shell_release_linear_backbuffer;
	screen_services.screen_offscreen_bitmap = shell_screen_offscreen_bitmap;
	screen_services.update_fps_only = update_fps_only;
	// The wrapper answers false when no interface is loaded, so the renderer has to test the
	// result before it uses the colour.
	screen_services.get_interface_color = interface_color;
	screen_services.control_bar_visible = control_bar_visible;
	screen_services.set_control_bar_visible = show_control_bar_dialog;
	screen_services.set_status_bar_visible = show_status_bar_dialog;
	// The wrapper resolves the record to its string, so the renderer needs no access to the string
	// lists.
	screen_services.get_overhead_text = overhead_text;
	screen_services.interface_font_index = interface_font_index;
	screen_services.in_game_statistics_switch_on = in_game_statistics_switch_on;
	register_render_screen_services(&screen_services);

	render_dialog_services render_dialogs = {};
	render_dialogs.unit_trading_dialog_visible = unit_trading_dialog_visible;
	register_render_dialog_services(&render_dialogs);

	render_hardware_dialog_services hardware_dialogs = {};
	hardware_dialogs.get_dialog_bounds = get_dialog_bounds;
	// The three local adapters in this table accept the dialog engine's types and give back what
	// the renderer's slots expect; the remaining slots take the engine's functions directly.
	hardware_dialogs.dialog_internal_bitmap = dialog_picture;
	hardware_dialogs.dialog_is_transparent = dialog_transparent;
	hardware_dialogs.draw_dialog_into_bitmap = draw_dialog_into_bitmap;
	hardware_dialogs.get_rasterization_data_for_dialog = dialog_rasterization;
	hardware_dialogs.get_status_bar_dialog = get_status_bar_dialog;
	hardware_dialogs.get_control_bar_dialog = get_control_bar_dialog;
	register_render_hardware_dialog_services(&hardware_dialogs);

	// Unlike the other tables, this one starts as a copy of the hooks in force. Hooks that another
	// module has set are thereby kept, and just the five below are replaced.
	shapes_hooks shapes = *shapes_get_hooks();
	shapes.active_screen_rasterizer_code = shell_rasterizer_code;
	// Reports the depth of the active mode, with 32 as the fallback, while the encoding in the
	// next slot is a constant.
	shapes.active_screen_bit_depth = screen_bit_depth;
	shapes.active_screen_encoding = shell_screen_encoding;
	// The read and the clear work on the same bit of the same preferences, so after a clear the
	// next read gives false.
	shapes.screen_highres_sprites_preference = screen_highres_sprites_preference;
	shapes.clear_screen_highres_sprites_preference = clear_screen_highres_sprites_preference;
	shapes_set_hooks(&shapes);

	definitions_hooks definitions = {};
	// Tells the definitions which interface collections belong to a particular screen width.
	definitions.is_resolution_collection = is_resolution_collection;
	definitions.key_down = shell_key_down;
	definitions_set_hooks(&definitions);
}
