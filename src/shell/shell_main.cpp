// shell_main: start-up, the game states, the main loop and one frame.
//
// The state machine's leave/enter table is in leave_game_state and
// enter_game_state; change_game_state runs them around the screen switch.
// States 0, 3, 10 and 11 are never requested; 6, 7 and 8 belong to the
// dialog engine's modal loops and never pass through change_game_state.
#include "shell_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cseries.h"
#include "errors.h"
#include "game.h"
#include "life_cycle.h"
#include "local_projectile_groups.h"
#include "main_menu.h"
#include "plugins.h"
#include "post_game_report.h"
#include "progress_dialogs.h"
#include "prologue_epilogue.h"
#include "recording_hooks.h"
#include "camera_control.h"
#include "game_preferences.h"
#include "ingame_bars.h"
#include "ingame_dialogs.h"
#include "interface_definition.h"
#include "services_dialogs.h"
#include "services_metaserver.h"
#include "services_shell.h"
#include "services_sound.h"
#include "shell_input.h"
#include "dialogs.h"
#include "render.h"
#include "shell_screen.h"
#include "tag_files.h"

namespace
{

// Both counters start at zero, and limit_framerate opens the first real window itself.
struct frame_limiter_data
{
	uint32_t start;          // the window's first millisecond
	uint32_t current_frame;  // frames begun in the window
};

struct shell_main_globals
{
	main_global_data main;
	int16_t screenshot_requested;
	bool running_user_replay;
	frame_limiter_data limiter;
	shell_startup_hooks startup;
	screenshot_makers screenshots;
};

bool default_required_patches_present(void)
{
	return tag_files_required_patches_present();
}

// Null screenshot makers are valid here, because handle_screenshot tests each before calling it.
shell_main_globals shell_globals = {{}, _screenshot_type_none, false, {0, 0},
	{register_vael_controls, default_required_patches_present}, {nullptr, nullptr}};

main_global_data &main_globals = shell_globals.main;

int16_t current_state(void)
{
	// The value -1 for a missing game record is also one that leave_game_state accepts, as a state
	// with nothing to tear down.
	return game ? game->state : int16_t(-1);
}

bool map_loaded(void)
{
	return game && !(game->flags & _game_is_disabled_flag);
}

// An empty map: the modules set up without a game. A failure ends the program.
void start_empty_map(void)
{
	// Each successful call needs a matching release_map. leave_game_state makes it for the
	// prologue, epilogue and network endgame states, which are entered through here.
	if (initialize_vael_for_new_map(nullptr)) return;
	bail_with_failure("The program could not set up its screens without a map.");
}

void release_map(void)
{
	dispose_vael_from_old_map();
}

void leave_game_state(int16_t old_state)
{
	switch (old_state)
	{
	case -1:
	case _game_state_displaying_prologue:
	case _game_state_displaying_epilogue:
	case _game_state_displaying_trailer:
	case _game_state_over:
	case _game_state_modal_dialog:
	case _game_state_next_sequential_replay:
	case _game_state_configuring_preferences:
		break;
	case _game_state_displaying_main_menu:
		// close_main_menu_dialog releases the map as well, so this case must not fall into the
		// release below.
		close_main_menu_dialog();
		break;
	case _game_state_running:
	case _game_state_configuring_netgame:
	case _game_state_displaying_network_endgame:
	case _game_state_displaying_mesh_prologue:
	case _game_state_displaying_mesh_epilogue:
	case _game_state_displaying_intro_sequence:
		release_map();
		break;
	case _game_state_modal_loop:
	// Modal loops put the interrupted state back before a change is carried out, so finding one of
	// their states here means that rule was broken.
	case _game_state_modal_draw_loop:
	default:
		vhalt();
		break;
	}
}

// Sound muted, the recorded commands replayed 1800 ticks a step, then the
// game goes on as a local game at the saved camera.
void restore_saved_game(void)
{
	game->maximum_ticks_per_frame = RESTORE_TICKS_PER_STEP;
	set_maximum_ticks_per_frame(RESTORE_TICKS_PER_STEP);
	sound_mute(true);
	// This is the whole number of steps plus one for the remainder: 4000 ticks give 4000 / 1800 +
	// 1 = 3. The dialog takes an int16_t, so the count is capped at 32767. It only scales the
	// progress display, as the loop itself ends on replay_over.
	const int32_t steps = main_globals.save_game_ticks / RESTORE_TICKS_PER_STEP + 1;
	open_save_game_restoring_progress_dialog(int16_t(steps > INT16_MAX ? INT16_MAX : steps));
	while (!replay_over())
	{
		update_vael(RESTORE_TICKS_PER_STEP);
		saved_game_update_local_projectile_groups(RESTORE_TICKS_PER_STEP);
		update_save_game_progress_dialog();
	}
	close_save_game_progress_dialog();
	update_monster_blips();
	sound_mute(false);
	set_maximum_ticks_per_frame(-1);
	// The type changes only after the replay has finished. From then on end_game_and_change_state
	// and shell_vael_game_is_over treat the game as a local one, so winning or quitting follows
	// the single player path.
	main_globals.new_game_data.parameters.type = _game_type_local;
	game->type = _game_type_local;
	// enter_running_state had set local time to 0, but the replay has moved the game far ahead, so
	// the clock is brought level with the target. It is an atomic store because the sampling task
	// advances the same clock from its own thread.
	game->local_time.store(game->target_time);
	game->loaded = 1;
	const fixed zoom = main_globals.save_game_zoom_factor;
	set_actual_observer_location_and_zoom(&main_globals.save_game_observer, &zoom);
	// Left set, the flag would make the next entry to the running state replay the saved commands
	// again.
	main_globals.restoring_from_save_game = false;
}

// Builds the real map from new_game_data, then either replays a saved game or starts at tick 0,
// after a network sync if needed. Failures only request another state; the loop in
// shell_update_everything carries it out once this returns.
void enter_running_state(int16_t remembered_endgame_state)
{
	flush_actions();
	if (!initialize_vael_for_new_map(&main_globals.new_game_data))
	{
		const bool network = main_globals.new_game_data.parameters.type == _game_type_networked;
		if (metaserver_connected())
		{
			if (network) end_game_and_change_state();
		}
		else
		{
			if (network) handle_network_endgame(&main_globals.new_game_data, remembered_endgame_state, true);
			set_game_state(_game_state_displaying_main_menu);
		}
		// Everything below needs the map that could not be set up.
		return;
	}
	game->local_time.store(0);
	game->loaded = 1;
	// Flushed a second time because the sampling task goes on queuing actions while the map is
	// being built, and those must not reach the new game.
	flush_actions();
	add_chat_to_back_log(2, nullptr, "Game Started");

	if (main_globals.restoring_from_save_game)
	{
		restore_saved_game();
	}
	else
	{
		if (game->type == _game_type_networked)
		{
			// While loaded is 0, idle_vael leaves out the scene and draws dialogs only, so a frame
			// run during the sync does not show a game that has not begun.
			game->loaded = 0;
			if (!vael_netsync())
			{
				set_console_error(1);
				handle_error();
				build_orvane_net_game_standings(1);
				end_game_and_change_state();
			}
		}
		// Cleared again because the sampling task may have advanced local time during the sync.
		game->local_time.store(0);
		game->loaded = 1;
	}
	// The bars show as the game preferences remember them.
	const uint32_t preferences = shell_game_preferences_flags();
	set_status_bar_visibility((preferences & _game_pref_status_bar_visible_flag) != 0);
	set_control_bar_visibility((preferences & _game_pref_control_bar_visible_flag) ? 1 : 0);
}

void enter_mesh_prologue(void)
{
	start_empty_map();
	const new_game_parameter_data &parameters = main_globals.new_game_data.parameters;
	if (parameters.type == _game_type_local && parameters.plugin_count > 0)
	{
		int16_t plugin_indexes[MAXIMUM_ENCODED_PLUGINS];
		// The count goes in as the array's capacity and comes back as the number of entries
		// decoded.
		int16_t plugin_count = MAXIMUM_ENCODED_PLUGINS;
		char error[256];
		if (tag_file_plugins_decode(plugin_indexes, &plugin_count, parameters.plugin_data, int32_t(sizeof(parameters.plugin_data)),
				error, sizeof(error)) && plugin_count > 0)
		{
			// The last entry down to the second that holds a map, else the first.
			int16_t chosen = plugin_indexes[0];
			// With four entries this looks at 3, 2 and 1. Entry 0 is not examined, since it is
			// already the fallback, so a single plugin is used whether or not it holds a map.
			for (int16_t i = int16_t(plugin_count - 1); i >= 1; --i)
			{
				plugin_info info;
				if (tag_file_indexed_plugin_get(plugin_indexes[i], &info) && info.mesh_plugin)
				{
					chosen = plugin_indexes[i];
					break;
				}
			}
			const int16_t temporary = tag_file_plugin_open_temporary(chosen);
			display_mesh_prologue(parameters.scenario_tag);
			// A negative handle means nothing was opened. The prologue is still shown in that
			// case, and there is nothing to close.
			if (temporary >= 0) tag_file_plugin_close_temporary();
		}
		else
		{
			display_mesh_prologue(parameters.scenario_tag);
		}
	}
	else
	{
		display_mesh_prologue(parameters.scenario_tag);
	}
	// Going through a state request makes leave_game_state release the empty map before the
	// running state builds the real one.
	set_game_state(_game_state_running);
}

void enter_game_state(int16_t new_state, int16_t remembered_endgame_state)
{
	switch (new_state)
	{
	case _game_state_displaying_main_menu:
		enter_main_menu();
		break;
	case _game_state_running:
		enter_running_state(remembered_endgame_state);
		break;
	case _game_state_displaying_trailer:
		// No trailer is played: the request for the over state ends the loop in vael_main.
		set_game_state(_game_state_over);
		break;
	case _game_state_displaying_mesh_prologue:
		enter_mesh_prologue();
		break;
	case _game_state_displaying_mesh_epilogue:
		start_empty_map();
		if (main_globals.new_game_data.parameters.type == _game_type_local)
			display_mesh_epilogue(main_globals.new_game_data.parameters.scenario_tag);
		break;
	case _game_state_displaying_network_endgame:
		start_empty_map();
		// The answer picks the next state: true starts another game, false returns to the menu.
		// The endgame state is passed in because change_game_state read it before the old map was
		// released.
		set_game_state(handle_network_endgame(&main_globals.new_game_data, remembered_endgame_state, false)
				? _game_state_running
				: _game_state_displaying_main_menu);
		break;
	case _game_state_displaying_intro_sequence:
		hide_cursor();
		erase_and_display_backbuffer();
		display_cutscene(INTRO_CUTSCENE_NAME);
		show_cursor();
		set_game_state(_game_state_displaying_main_menu);
		break;
	case _game_state_modal_loop:
	case _game_state_modal_draw_loop:
		vhalt();
		break;
	default:
		if (new_state < -1 || new_state >= NUMBER_OF_GAME_STATES) vhalt();
		break;
	}
}

// Copies the screen when asked to or when no game is shown, otherwise renders the view afresh.
// Without a maker, or when the maker fails, nothing is written.
void handle_screenshot(int16_t type)
{
	bitmap_data *bitmap;
	if (!game_is_shown() || type == _screenshot_type_capture)
	{
		bitmap = shell_globals.screenshots.capture_screenshot ? shell_globals.screenshots.capture_screenshot() : nullptr;
	}
	else
	{
		int16_t width = active_screen.width, height = active_screen.height;
		if (active_screen.rasterizer_code == _rasterizer_opengl)
		{
			// Keeps the screen's proportions at the larger width: 1920 by 1080 gives 1080 * 8000 /
			// 1920 = 4500 rows. The product, 8640000, is far beyond int16_t, hence the unsigned
			// 32-bit arithmetic. Other rasterizers render at the screen's own size.
			height = int16_t(uint32_t(active_screen.height) * MEGA_SCREENSHOT_WIDTH / uint32_t(active_screen.width));
			width = MEGA_SCREENSHOT_WIDTH;
		}
		bitmap = shell_globals.screenshots.render_screenshot ? shell_globals.screenshots.render_screenshot(width, height) : nullptr;
	}
	if (!bitmap) return;
	char name[256];
	snprintf(name, sizeof(name), "screenshot- %s.bmp", get_recording_time_string());
	write_bitmap_to_file_highlevel(bitmap, nullptr, "screenshots", name);
	// The maker hands over ownership of the bitmap, which must therefore be memory that free
	// accepts.
	free(bitmap);
}

bool game_in_progress(void)
{
	int16_t state = current_state();
	// Looks through a modal dialog to the state it interrupted. game_is_shown does not, so under
	// such a dialog idle_vael still draws the scene but does not advance the game.
	if (state == _game_state_modal_dialog) state = game->state_when_in_modal_dialog;
	return (state == _game_state_displaying_main_menu && map_loaded()) || state == _game_state_running;
}

} // namespace

main_global_data *get_main_globals(void)
{
	return &main_globals;
}

bool game_is_shown(void)
{
	const int16_t state = current_state();
	return (state == _game_state_displaying_main_menu || state == _game_state_running) && map_loaded();
}

void register_shell_startup_hooks(const shell_startup_hooks *hooks)
{
	if (!hooks) return;
	// Filled slots replace the current hooks and null ones keep them, so a caller may supply just
	// one.
	if (hooks->register_vael_controls) shell_globals.startup.register_vael_controls = hooks->register_vael_controls;
	if (hooks->required_patches_present) shell_globals.startup.required_patches_present = hooks->required_patches_present;
}

void register_screenshot_makers(const screenshot_makers *makers)
{
	// Unlike the start-up hooks, the whole table is copied, so a null member removes that maker.
	if (makers) shell_globals.screenshots = *makers;
}

void initialize_environment(int argument_count, char **arguments)
{
	if (argument_count > 1 && strcmp(arguments[1], "--version") == 0)
	{
		printf("%s\n", VAEL_VERSION_TEXT);
		fflush(stdout);
		exit(0);
	}
	initialize_crash_handler();
	initialize_working_directory();
	initialize_system_info();
	kill_screen_saver();
}

void release_environment(void) {}

int vael_main(int argument_count, char **arguments)
{
	set_keyboard_queue_task_state(false);
	initialize_environment(argument_count, arguments);
	shell_globals.startup.register_vael_controls();
	initialize_vael();
	InitUber();

	// Clears only the main record; hooks, screenshot makers and the limiter lie outside it and
	// survive. The fields below need -1 because zero would mean something else: a desired_state of
	// 0 would count as a request. Any state requested before this point is lost, so set_game_state
	// has to come after.
	memset(&main_globals, 0, sizeof(main_globals));
	main_globals.main_collection_index = -1;
	main_globals.network_service_provider.player_count = -1;
	main_globals.desired_state = -1;
	main_globals.flags = _no_guests_allowed_flag;

	// This only records the request. The first pass of the main loop carries it out.
	set_game_state(first_run_of_the_program() ? _game_state_displaying_intro_sequence : _game_state_displaying_main_menu);
	set_keyboard_queue_task_state(true);

	if (!shell_globals.startup.required_patches_present())
	{
		report_fatal_message("Could not find all of the required patch files; quitting.", false);
		return -1;
	}
	while (current_state() != _game_state_over) shell_update_everything();

	// The sampling task is stopped before the dialogs are closed and the process exits, so no more
	// actions are queued during shut-down.
	set_keyboard_queue_task_state(false);
	close_all_dialogs();
	release_environment();
	bail();
}

void shell_update_everything(void)
{
	// Window events are taken in first, so a key pressed before this pass is already in the ring
	// when update_actions drains it.
	shell_platform_specific_update(true);
	while (main_globals.desired_state != -1)
	{
		const int16_t state = int16_t(main_globals.desired_state);
		// Cleared before the change, so that a request made while entering the state is kept and
		// handled by the next turn of the loop. The intro sequence reaches the main menu this way
		// within one pass.
		main_globals.desired_state = -1;
		change_game_state(state);
	}
	// Drained after the state changes, so the actions and ticks go to the state just entered.
	const int16_t ticks = update_actions();
	idle_vael(ticks, false);
	update_sound_manager(ticks);
	handle_error();
}

void shell_platform_specific_update(bool limit)
{
	shell_event event;
	while (get_shell_platform()->poll_event(&event)) queue_input_event_if_necessary(&event);
	if (limit) limit_framerate();
}

bool limit_framerate(void)
{
	int32_t limit = DEFAULT_FRAME_LIMIT;
	if (game_is_shown())
	{
		limit = active_screen.prefs ? active_screen.prefs->max_fps : int32_t(DEFAULT_MAX_FPS);
		// A frame limit of zero or less means unlimited, but only while a game is shown; elsewhere
		// the fixed limit of 60 applies.
		if (limit <= 0) return false;
	}
	frame_limiter_data &limiter = shell_globals.limiter;
	bool waited = false;
	for (;;)
	{
		const uint32_t now = get_shell_platform()->milliseconds();
		// Unsigned subtraction stays correct when the millisecond counter wraps round to zero.
		const uint32_t elapsed = now - limiter.start;
		// After a full window the count restarts with this frame as its first, so time lost to a
		// long stall is not made up by a burst of frames.
		if (elapsed > FRAME_LIMIT_WINDOW)
		{
			limiter.start = now;
			limiter.current_frame = 1;
			return waited;
		}
		// Compares the frames due so far with those begun. At limit 60 and current_frame 1, 16 ms
		// gives 960 / 1000 = 0 and waits, while 17 ms gives 1 and lets the frame begin; the next
		// is due at 34 ms. Measuring from the window's start keeps rounding errors from adding up.
		if (uint32_t(limit) * elapsed / FRAME_LIMIT_WINDOW >= limiter.current_frame)
		{
			++limiter.current_frame;
			return waited;
		}
		platform_wait_quantum();
		waited = true;
	}
}

void platform_wait_quantum(void)
{
	get_shell_platform()->wait_quantum();
}

void idle_vael(int16_t ticks_elapsed, bool dialogs_only)
{
	rectangle2d source_frame, destination_frame;
	calculate_source_frame(&source_frame);
	calculate_destination_frame(&destination_frame);

	int16_t view_ticks = 0;
	// The game advances only when ticks have passed and it is shown. Otherwise view_ticks stays 0,
	// and the view is built for a game standing still.
	if (!dialogs_only && game_is_shown() && ticks_elapsed)
	{
		update_vael(ticks_elapsed);
		view_ticks = ticks_elapsed;
	}
	bool in_progress = game && game_in_progress();

	// The modal draw loop state skips all drawing here, yet a requested screenshot is still
	// handled at the end.
	if (current_state() != _game_state_modal_draw_loop)
	{
		if (in_progress)
		{
			if (!game->loaded)
			{
				// Setting this also makes the software path below redraw the dialogs even when
				// none is dirty.
				dialogs_only = true;
			}
			else if (!dialogs_only)
			{
				if (get_camera_control_flags()) handle_camera_control();
				update_observer_physics_variables();
				view_data view;
				memset(&view, 0, sizeof(view));
				build_observer_view(&view, view_ticks, active_screen.resolution_width, active_screen.resolution_height);
				view.rasterizer_code = active_screen.rasterizer_code;
				if (!(active_screen.flags & 1)) view.flags &= ~1u;
				view.screen = get_render_destination(&source_frame);
				// The software scene overwrites the pixels of dialogs lying over it, so they must
				// be marked for redrawing.
				if (active_screen.rasterizer_code == _rasterizer_software) invalidate_dialog_rectangle(&source_frame);
				if (view.screen) render_scene(&view);
				release_render_destination(view.screen);
			}
		}

		rectangle2d game_screen, full_rectangle;
		shell_get_game_screen_bounds(&game_screen);
		// The same size as the game screen but with its origin at 0, 0, as back buffer coordinates
		// need. Bounds with top 60, bottom 540, left 80 and right 720 give 0, 0, 480, 640.
		full_rectangle = rectangle2d{0, 0, int16_t(game_screen.bottom - game_screen.top), int16_t(game_screen.right - game_screen.left)};

		idle_dialogs();
		if (active_screen.rasterizer_code == _rasterizer_opengl)
		{
			// Each dialog goes into its own picture, drawn over the frame buffer.
			draw_dialogs_hardware(&full_rectangle);
			display_backbuffer(&full_rectangle, &game_screen);
		}
		else
		{
			// Both start out empty because the default hook does not write the rectangle.
			rectangle2d dirty = {};
			bool erase = false;
			const bool dirty_dialogs = dialogs_are_dirty(&dirty, &erase);
			if (in_progress || dialogs_only || dirty_dialogs)
			{
				bitmap_data *back_buffer = get_linear_backbuffer(&full_rectangle);
				if (back_buffer)
				{
					if (erase)
					{
						// Clears row by row through row_addresses, at four bytes a pixel, so the
						// rows need not be contiguous in memory. Dialogs are then invalidated, as
						// the erase has wiped them too.
						for (int16_t row = 0; row < back_buffer->height; ++row)
							memset(back_buffer->row_addresses[row], 0, size_t(back_buffer->width) * 4);
						invalidate_dialog_rectangle(&full_rectangle);
					}
					render_dialogs(back_buffer);
					release_linear_backbuffer(back_buffer);
				}
				// Dialogs may lie outside the scene's frame, so the whole game screen is presented
				// instead of the scene's part.
				source_frame = full_rectangle;
				destination_frame = game_screen;
			}
			display_backbuffer(&source_frame, &destination_frame);
		}
	}

	if (shell_globals.screenshot_requested != _screenshot_type_none)
	{
		// Taken after the frame has been presented and then cleared, so one request makes at most
		// one file.
		handle_screenshot(shell_globals.screenshot_requested);
		shell_globals.screenshot_requested = _screenshot_type_none;
	}
}

void draw_dialogs_immediately(void)
{
	// Zero ticks and dialogs_only leave the game and the scene alone. The events are then
	// collected without the limiter's wait; actions they queue stay in the ring until the main
	// loop drains it.
	idle_vael(0, true);
	shell_platform_specific_update(false);
}

void set_game_state(int16_t state)
{
	// There is a single slot, so a later request made before the next pass replaces the earlier
	// one.
	main_globals.desired_state = state;
}

int16_t get_game_state(void)
{
	return current_state();
}

void change_game_state(int16_t new_state)
{
	const int16_t old_state = current_state();
	// Read before leave_game_state, which may release the map, because entering the endgame or
	// running state still needs it.
	const int16_t remembered_endgame_state = game->endgame_state;
	game->state = new_state;

	if (tag_files_get_current_patch_version() != 5) tag_files_open(false, nullptr, 0, -1);

	if (old_state < -1 || old_state >= NUMBER_OF_GAME_STATES) vhalt();
	leave_game_state(old_state);

	// Copied before the reset, so the old screen can be compared with the new one and its indexes
	// handed to set_screen_parameters.
	const active_color_environment previous = active_screen;
	reset_active_screen_to_prefs();
	if (new_state != _game_state_running)
	{
		active_screen.device_index = -1;
		active_screen.mode_index = -1;
	}
	if (new_state >= NUMBER_OF_GAME_STATES || new_state == _game_state_modal_loop || new_state == _game_state_modal_draw_loop)
		vhalt();
	// The window is set up again only when the settings differ, and before the new state is
	// entered, since entering may draw at once.
	if (active_screens_differ(&active_screen, &previous) && !set_screen_parameters(previous.device_index, previous.mode_index))
		bail_with_failure("The window could not be opened.");

	enter_game_state(new_state, remembered_endgame_state);
}

new_game_data *get_shell_new_game_data(void)
{
	return &main_globals.new_game_data;
}

bool shell_restoring_from_saved_game(void)
{
	return main_globals.restoring_from_save_game;
}

uint32_t shell_get_main_global_flags(void)
{
	return main_globals.flags;
}

// Gives the full int16_t range, so no level is excluded.
void get_level_range(int16_t *first, int16_t *last)
{
	*first = -32768;
	*last = 32767;
}

bool change_single_player_map(tag mesh_tag, bool restore_veterans)
{
	if (!setup_single_player_game(mesh_tag)) return false;
	if (restore_veterans)
	{
		main_globals.new_game_data.parameters.option_flags |= _game_option_restore_veterans_flag;
		set_game_state(_game_state_running);
	}
	else
	{
		set_game_state(_game_state_displaying_mesh_prologue);
	}
	// True means the game starts at once with its veterans. False covers both a failed setup,
	// which requests no state, and a start through the mesh prologue.
	return restore_veterans;
}

void restart_game(void)
{
	const new_game_data *running = get_new_game_data();
	// Takes the scenario from the game being played and does nothing if there is none. Unlike a
	// first start, a restart goes straight to the running state without the prologue.
	if (!running || !setup_single_player_game(running->parameters.scenario_tag)) return;
	main_globals.new_game_data.parameters.option_flags |= _game_option_restore_veterans_flag;
	set_game_state(_game_state_running);
}

bool revert_game(void)
{
	int32_t zoom = 0;
	const bool reverted = revert_to_last_saved_game(&main_globals.new_game_data, &main_globals.save_game_ticks,
		&main_globals.save_game_observer, &zoom);
	if (!reverted) return false;
	// Zoom goes through a local variable, so the stored factor changes only on success. The flag
	// set next sends enter_running_state down the replay path.
	main_globals.save_game_zoom_factor = zoom;
	main_globals.restoring_from_save_game = true;
	set_game_state(_game_state_running);
	return true;
}

void shell_vael_game_is_over(void)
{
	close_postgame_carnage_report_dialog();
	close_ingame_dialogs();
	// A local game that has ended goes on to its epilogue. Quitting one calls
	// end_game_and_change_state directly and returns to the menu.
	if (game->type == _game_type_local)
		set_game_state(_game_state_displaying_mesh_epilogue);
	else
		end_game_and_change_state();
}

void end_game_and_change_state(void)
{
	switch (game->type)
	{
	case _game_type_replay:
		log_message(VAEL_HERE, "Quitting replay...");
		set_game_state(_game_state_displaying_main_menu);
		break;
	case _game_type_networked:
		log_message(VAEL_HERE, "Quitting networked game...");
		set_game_state(_game_state_displaying_network_endgame);
		break;
	case _game_type_local:
		log_message(VAEL_HERE, "Quitting single player game...");
		set_game_state(_game_state_displaying_main_menu);
		break;
	case _game_type_demo:
		log_message(VAEL_HERE, "Quitting demo...");
		set_game_state(_game_state_displaying_main_menu);
		break;
	default:
		vhalt();
		break;
	}
}

void handle_server_switch(void)
{
	close_main_menu_dialog();
	release_map();
	start_empty_map();
	// Written directly so that the coming change leaves this state, which releases the empty map,
	// instead of the main menu state, which would close the menu dialog a second time.
	game->state = _game_state_configuring_netgame;
	set_game_state(_game_state_displaying_main_menu);
}

void close_main_menu_dialog(void)
{
	dispose_main_menu_dialog();
	// The value -1 marks that no menu art is in use.
	main_globals.main_collection_index = -1;
	release_map();
}

void request_screenshot(int16_t type)
{
	// Kept until the end of the next idle_vael, which takes the picture.
	shell_globals.screenshot_requested = type;
}

int16_t get_requested_screenshot(void)
{
	return shell_globals.screenshot_requested;
}

void bail(void)
{
	log_message(nullptr, 0, "Closing Vael.");
	exit(0);
}

void bail_with_failure(const char *reason)
{
	// The error is read before the message is reported, so the exit code reflects the cause of the
	// failure and not anything raised while reporting it.
	int16_t pending = get_pending_error();
	// The map start reported its error before it failed.
	if (pending == _error_none && interface_appearance_missing()) pending = _error_data_missing;
	report_fatal_message(reason, message_boxes_wanted());
	log_message(nullptr, 0, "Closing Vael.");
	exit(pending != _error_none ? pending : 1);
}

// These five answers are fixed, so code asking them sees a program that is running, active,
// visible, free to play cutscenes and not windowed.
bool vael_is_paused(void) { return false; }
bool vael_is_active(void) { return true; }
bool vael_is_visible(void) { return true; }
bool prevent_cutscenes_from_playing(void) { return false; }
bool is_windowed_now(void) { return false; }
