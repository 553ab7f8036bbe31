// films_registration: the films' procedures into the lower layers' slots.
#include "films_registration.h"

#include "dialog_services.h"
#include "film_format.h"
#include "film_manager.h"
#include "recording.h"
#include "recording_hooks.h"
#include "saved_games.h"
#include "services_network.h"
#include "shell_hooks.h"

// Fills the slots through which the lower layers reach the films and saved games, so that those
// layers can call this code without depending on it. Each table is zeroed, given its procedures
// and handed over by address: one for the network layer, one for the shell, one for the dialogs.
// The crash handler is registered on its own, between the first two.
void register_films_with_world(void)
{
	// The empty braces null the whole table first, so a slot that is not assigned below holds a
	// null pointer and not stack garbage.
	network_services network = {};
	network.get_replay_game_type = film_get_replay_game_type;
	network.update_replay = film_update_replay;
	network.record_incoming_command = film_record_incoming_command;
	network.save_game_statistics_to_last_viewed_recording_csv = film_save_game_statistics_to_last_viewed_recording_csv;
	network.game_is_solo_replay = film_game_is_solo_replay;
	network.initialize_recording = film_initialize_recording;
	network.initialize_recording_for_new_map = film_initialize_recording_for_new_map;
	network.dispose_recording_from_old_map = film_dispose_recording_from_old_map;
	register_network_services(&network);

	// The handler returns at once while no recording globals exist, so this may run before
	// film_initialize_recording.
	register_recording_crash_handler(film_recording_crash_handler);

	shell_film_hooks hooks = {};
	hooks.replay_over = film_replay_over;
	hooks.replay_saved_game_available = film_replay_saved_game_available;
	hooks.replay_manager = film_replay_manager;
	hooks.save_game_exists = film_save_game_exists;
	hooks.continue_saved_game = film_continue_saved_game;
	hooks.revert_to_last_saved_game = film_revert_to_last_saved_game;
	hooks.reset_last_saved_game = film_reset_last_saved_game;
	hooks.can_save_game = film_can_save_game;
	hooks.save_game = film_save_game;
	hooks.could_revert_to_last_saved_game = film_could_revert_to_last_saved_game;
	hooks.save_last_replay = film_save_last_replay;
	hooks.get_saved_game_name = film_get_saved_game_name;
	hooks.valid_replay_or_save_version = film_valid_replay_or_save_version;
	hooks.recording_missing_plugins = film_recording_missing_plugins;
	register_shell_film_hooks(&hooks);

	dialog_shell_services dialogs = {};
	dialogs.read_save_game_snapshot = film_read_save_game_snapshot;
	register_dialog_shell_services(&dialogs);
}
