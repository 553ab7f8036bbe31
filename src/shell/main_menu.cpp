// main_menu: entering the menu, its keys and the single-player record.
#include "main_menu.h"

#include <cstdio>
#include <cstring>

#include "errors.h"
#include "game.h"
#include "game_preferences.h"
#include "life_cycle.h"
#include "new_game.h"
#include "services_shell.h"
#include "shell_hooks.h"
#include "shell_main.h"
#include "plugins.h"

namespace
{

constexpr tag TRAINING_MAP_TAG = make_tag("00tm");
constexpr tag FIRST_SOLO_LEVEL_TAG = make_tag("l1  ");

struct main_menu_globals
{
	bool open;
	bool plugins_scanned; // on the first entry only
};

main_menu_globals menu_globals;

void name_player(new_player_data *player, const char *name, int16_t team, int16_t type, uint16_t red, uint16_t green_blue)
{
	snprintf(player->appearance.name, sizeof(player->appearance.name), "%s", name);
	player->team_index = team;
	player->type = type;
	player->team_captain_identifier = 0xFFFFFFFFu;
	player->appearance.primary_color = rgb_color{red, green_blue, green_blue, 0};
	player->appearance.secondary_color = player->appearance.primary_color;
}

// Setting up directly on a map: the previous game's plugins and QDX or
// anti-clump choice are kept, except for the training map.
bool choose_single_player_entry_point(tag mesh_tag)
{
	if (mesh_tag == tag(-1)) return false; // the new-game dialog comes with the dialogs
	new_game_data *data = get_shell_new_game_data();
	const bool training = mesh_tag == TRAINING_MAP_TAG;
	const int16_t previous_plugin_count = data->parameters.plugin_count;
	uint8_t previous_plugins[NEW_GAME_PLUGIN_DATA_SIZE];
	memcpy(previous_plugins, data->parameters.plugin_data, sizeof(previous_plugins));
	const uint32_t previous_options = data->parameters.option_flags;
	get_default_new_game_data(data, _game_type_local, mesh_tag);
	if (previous_options & _game_option_uses_qdx_flag) data->parameters.option_flags |= _game_option_uses_qdx_flag;
	else if (previous_options & _game_option_uses_anticlump_flag) data->parameters.option_flags |= _game_option_uses_anticlump_flag;
	if (training) return true;
	if (previous_plugin_count > 0)
	{
		data->parameters.plugin_count = previous_plugin_count;
		memcpy(data->parameters.plugin_data, previous_plugins, sizeof(previous_plugins));
		data->parameters.option_flags |= _game_option_continuation_flag;
	}
	return true;
}

} // namespace

void enter_main_menu(void)
{
	flush_actions();
	if (!initialize_vael_for_new_map(nullptr)) bail_with_failure("The main menu could not start its map.");
	game->local_time.store(0);
	game->loaded = 1;
	flush_actions();
	add_chat_to_back_log(2, nullptr, "Game Started");
	if (!menu_globals.plugins_scanned) tag_files_update_available_plugins();
	menu_globals.plugins_scanned = true;
	menu_globals.open = true;
	get_main_globals()->ticks = 0;
}

void dispose_main_menu_dialog(void)
{
	menu_globals.open = false;
}

bool main_menu_is_open(void)
{
	return menu_globals.open;
}

// Until the menu's dialog is built, its default item (Return or keypad
// Enter) starts the first single-player level and its cancel item (Escape)
// quits.
bool main_menu_handled_action(const action_data *action)
{
	if (!menu_globals.open || get_game_state() != _game_state_displaying_main_menu) return false;
	switch (action->key_code)
	{
	case _key_escape:
		set_game_state(_game_state_displaying_trailer);
		return true;
	case _key_return:
	case _key_keypad_enter:
		if (test_action_flag(action, _key_repeat_bit)) return true;
		if (setup_single_player_game(FIRST_SOLO_LEVEL_TAG)) set_game_state(_game_state_displaying_mesh_prologue);
		return true;
	default:
		return false;
	}
}

bool setup_single_player_game(tag mesh_tag)
{
	if (!choose_single_player_entry_point(mesh_tag)) return false;
	new_game_data *data = get_shell_new_game_data();
	new_game_parameter_data &parameters = data->parameters;
	parameters.scoring = 13;
	parameters.time_limit = 0;
	parameters.option_flags &= ~_game_option_restore_veterans_flag;
	parameters.option_flags |= 0xC408Cu;
	const uint32_t now = machine_tick_count();
	parameters.random_seed = now;
	parameters.initial_team_random_seed = uint16_t(now);
	parameters.difficulty_level = get_game_preferences()->difficulty_level;
	data->local_player_index = 0;
	memset(data->players, 0, sizeof(data->players));
	data->player_count = 3;
	name_player(&data->players[0], "Light", 0, _player_type_human, 0xFFFF, 0xFFFF);
	data->players[0].version = 2180;
	data->players[0].build_number = 402;
	name_player(&data->players[1], "Dark", 1, _player_type_computer, 0x4000, 0x4000);
	name_player(&data->players[2], "Neutral", 2, _player_type_computer, 0x4000, 0x0000);
	return true;
}
