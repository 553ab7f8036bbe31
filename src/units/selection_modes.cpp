// selection_modes: mode changes with their refusals, prompts and menus, the
// command keys in table order, presets, number keys, the wheel, rotation,
// formations and the console text of rename and chat.
#include "selection_modes.h"

#include <cstdio>
#include <cstring>

#include "command_execution.h"
#include "command_verbs.h"
#include "errors.h"
#include "formations.h"
#include "game.h"
#include "game_version_access.h"
#include "mesh.h"
#include "monster_targeting.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "observer.h"
#include "players.h"
#include "selection.h"
#include "services_renderer.h"
#include "services_shell.h"
#include "string_lists.h"
#include "unit_definitions.h"

#include "lockstep.h"

namespace
{

// Values for the sequence_index argument of place_selection_marker. selection_rotate picks one of
// the two for each unit, by the terrain at the place the unit would turn to.
enum
{
	// Sequences of the interface collection's marker sprites.
	_marker_sequence_destination = 0,
	_marker_sequence_impassable = 4
};

// True for a non-empty selection that is not flagged as beyond the player's control. Null globals
// give false, so a caller may pass get_selection_globals() unchecked and dereference it once this
// has returned true, as general_order does.
bool controllable_selection(const selection_global_data *selection)
{
	return selection && selection->current_selection.count > 0 &&
		!(selection->current_selection.flags & _selection_is_not_controllable_flag);
}

bool replay_game(void)
{
	return game && game->type == _game_type_replay;
}

// Without a game this is false. The ally checks in change_selection_mode rely on that: they read
// game->option_flags only after this test has passed.
bool network_game(void)
{
	return game && game->type == _game_type_networked;
}

// Ownership is tested apart from control: a selection can pass controllable_selection and still
// hold units that fail here. The detach mode treats such a selection differently.
bool unit_is_owned(int16_t monster_index)
{
	return (evaluate_monster(monster_index) & _evaluate_monster_owned_flag) != 0;
}

// An empty selection passes. The modes that ask this have already been refused an empty selection
// by controllable_selection.
bool every_selected_unit_owned(const selection_data &selection)
{
	for (int16_t i = 0; i < selection.count; ++i)
		if (!unit_is_owned(selection.monster_indexes[i])) return false;
	return true;
}

bool local_player_has_team(void)
{
	return local_player_team_index != NONE && get_team_data(local_player_team_index);
}

// 0 without a team. change_selection_mode and enable_chatting branch on small values: 1 leaves
// nobody else in the team, 2 leaves one possible receiver of units.
int16_t local_team_player_count(void)
{
	const team_data *team = local_player_has_team() ? get_team_data(local_player_team_index) : nullptr;
	return team ? int16_t(team->number_of_players) : int16_t(0);
}

// The local team's players other than the local one, in player order.
int16_t other_team_players(int16_t *players)
{
	// The caller's array needs room for MAXIMUM_PLAYERS_PER_MAP entries. A place in this list is
	// the number the player types: if the local player is 1 and the team is players 0, 1 and 4,
	// the list is 0, 4 and number 1 means player 4.
	int16_t count = 0;
	for (int16_t index = 0; index < get_number_of_players(); ++index)
	{
		const player_data *player = get_player_data(index);
		if (!player || index == local_player_index || player->team_index == NONE || player->team_index != local_player_team_index) continue;
		players[count++] = index;
	}
	return count;
}

bool team_is_valid(int16_t team_index)
{
	const team_data *team = get_team_data(team_index);
	return team && team->number_of_players > 0 && !(team->flags & _team_has_been_eliminated_flag);
}

// The teams with players that are not eliminated, other than the local one.
int16_t other_valid_teams(int16_t *teams)
{
	// Like the player list, this is in index order and is addressed by the number typed, so the
	// order must be the same when the menu opens and when the key is handled.
	int16_t count = 0;
	for (int16_t index = 0; index < get_number_of_teams(); ++index)
		if (index != local_player_team_index && team_is_valid(index)) teams[count++] = index;
	return count;
}

const char *mode_string(int16_t index)
{
	// Never returns null: without globals, without a string list or without the string the prompt
	// is an empty text.
	const selection_global_data *selection = get_selection_globals();
	const int16_t list = selection ? selection->selection_modes_string_list_index : int16_t(NONE);
	const char *text = list != NONE ? get_string_from_list(list, index) : nullptr;
	return text ? text : "";
}

void hide_marks(void)
{
	hide_selection_marks_after_command();
}

// The shared path of the stop, scatter, retreat, guard and taunt orders and of an immediate
// special ability. The command is issued first, then the mode in force is ended, so an order given
// in the middle of, say, an attack prompt also closes that prompt.
void general_order(int16_t type)
{
	selection_global_data *selection = get_selection_globals();
	if (!controllable_selection(selection)) return;
	const command_general_data data = {0, type};
	handle_general_command(-1, &data, selection->current_selection.count, selection->current_selection.monster_indexes);
	change_selection_mode(NONE);
	hide_marks();
}

// A preset holds a unit the local player may command that is still on the mesh.
bool preset_unit_usable(int16_t monster_index)
{
	// Presets store plain monster indexes, and a unit may be gone by the time its preset is used,
	// so the lookup must be able to fail and is tested before the flags are read.
	const monster_data *monster = try_get_monster_data(monster_index);
	return monster && (evaluate_monster(monster_index) & _evaluate_monster_controllable_flag) &&
		!(monster->flags & _monster_has_left_the_mesh_flag);
}

// One usable unit is enough, since recall_preset passes over the others. A preset with a count of
// 0, which is how a preset is cleared, is never usable.
bool preset_usable(const selection_data &preset)
{
	for (int16_t i = 0; i < preset.count; ++i)
		if (preset_unit_usable(preset.monster_indexes[i])) return true;
	return false;
}

// Replaces the current selection with the preset's usable units and leaves the preset itself as it
// was. If none is usable the selection ends up empty. A bad index returns before select_nothing,
// so it costs the player nothing.
void recall_preset(int16_t preset_index)
{
	selection_global_data *selection = get_selection_globals();
	if (preset_index < 0 || preset_index >= NUMBER_OF_SELECTION_PRESETS) return;
	const selection_data preset = selection->preset_selections[preset_index];
	select_nothing();
	for (int16_t i = 0; i < preset.count; ++i)
		if (preset_unit_usable(preset.monster_indexes[i])) add_monster_index_to_current_selection(preset.monster_indexes[i]);
}

// Saves the selection locally, shows a popup and queues a command that carries the same preset.
// The index is not checked here: handle_number_key has already tested the range and that the
// selection is controllable, hence not empty.
void store_preset(int16_t preset_index)
{
	selection_global_data *selection = get_selection_globals();
	const selection_data &current = selection->current_selection;
	const int16_t list = selection->selection_popups_string_list_index;
	const char *format = list != NONE ? get_string_from_list(list, 0) : nullptr;
	char name[64] = {};
	// A single unit is shown by its own name, several by a description of the group. The size
	// passed on leaves one byte of the zeroed buffer for the terminator.
	if (current.count == 1) snprintf(name, sizeof(name), "%s", get_monster_name(current.monster_indexes[0]));
	else get_selection_type_string(name, int16_t(sizeof(name) - 1));
	char left[129] = {};
	snprintf(left, sizeof(left), "%s", format ? format : "");
	set_console_popup(left, name, SELECTION_POPUP_TICKS);
	selection->preset_selections[preset_index] = current;
	// The flags belong to the selection of the moment. A preset keeps just its units, and whether
	// they may be commanded is asked again on recall.
	selection->preset_selections[preset_index].flags = 0;
	int16_t identifiers[MAXIMUM_NUMBER_OF_SELECTED_MONSTERS];
	for (int16_t i = 0; i < current.count; ++i)
	{
		const monster_data *monster = try_get_monster_data(current.monster_indexes[i]);
		// The command names units by identifier, not by index. A unit that is gone gets NONE
		// instead of being dropped, so the array still has current.count entries.
		identifiers[i] = monster ? monster->identifier : int16_t(NONE);
	}
	const command_preset_selection_data data = {0, preset_index};
	queue_preset_selection_command(&data, current.count, identifiers);
	// Leaving the recall mode also ends the counting of held ticks, so a key that stays down does
	// not store the preset again on the next update.
	change_selection_mode(NONE);
}

void send_inventory(int16_t number, bool drop)
{
	selection_global_data *selection = get_selection_globals();
	const selection_data &current = selection->current_selection;
	const int16_t entry = get_selection_inventory_real_index(number);
	build_selection_inventory(_selection_mode_inventory);
	const selection_inventory_data *inventory = get_selection_inventory_types();
	// The empty hand is sent as NONE for both type and entry. There is nothing to drop from an
	// empty hand, so with `drop` set the number is ignored.
	if (number == SELECTION_INVENTORY_EMPTY_HAND)
	{
		if (!drop)
		{
			const command_inventory_data data = {NONE, NONE};
			handle_inventory_command(-1, &data, current.count, current.monster_indexes);
		}
	}
	else if (inventory && entry >= 0 && entry < inventory->count)
	{
		const command_inventory_data data = {inventory->projectile_type[entry], entry};
		if (drop) handle_inventory_drop_command(-1, &data, current.count, current.monster_indexes);
		else handle_inventory_command(-1, &data, current.count, current.monster_indexes);
	}
	// Only the menu is closed. selection->mode stays as it is, so a further number key is still
	// taken as an inventory choice.
	set_console_menu_mode(NONE);
}

// The number of a number key: the 4-bit value after the valid bit, -1 without it.
int16_t number_key_value(const action_data *action)
{
	return int16_t(get_action_flag_range(action, _preset_selection_or_formation_valid_bit, NUMBER_OF_PRESET_SELECTION_OR_FORMATION_BITS));
}

// Gives a number key its meaning from the mode in force. It is also called without a number while
// the recall mode lasts, because there the release of the key is what triggers the recall. The
// selection globals must exist.
void handle_number_key(action_data *action)
{
	selection_global_data *selection = get_selection_globals();
	int16_t number = number_key_value(action);
	const bool shift = test_action_flag(action, _shift_down_bit);
	if (shift && number != NONE)
	{
		// Only the returned lengths are wanted here. The array must still be large enough for
		// either list.
		int16_t scratch[MAXIMUM_PLAYERS_PER_MAP > 16 ? MAXIMUM_PLAYERS_PER_MAP : 16];
		// Shift reaches the entries that plain numbers do not: with more than 10 team-mates shift
		// and 1 mean entry 11, and with more than 5 other teams shift and 1 mean entry 6. On
		// shorter lists shift changes nothing.
		if (selection->mode == _selection_mode_detach_units && other_team_players(scratch) > 10) number = int16_t(number + 10);
		if (selection->mode == _selection_mode_ally && other_valid_teams(scratch) > 5) number = int16_t(number + 5);
	}
	const selection_data &current = selection->current_selection;
	switch (selection->mode)
	{
	case _selection_mode_recall_preset:
		if (number != NONE && current.count > 0)
		{
			// With units selected, a short press recalls and a long one stores, so the number is
			// only noted while the key is down. With a time_delta of 1 the count passes 15 on the
			// sixteenth update and the preset is stored; a release before that recalls it.
			selection->preset_selection_index = number;
			selection->preset_selection_ticks += action->time_delta;
			if (selection->preset_selection_ticks > WAIT_FOR_SELECTION_SET_PRESET && controllable_selection(selection) &&
				number < NUMBER_OF_SELECTION_PRESETS)
				store_preset(number);
		}
		else
		{
			// With nothing selected the key recalls its preset at once.
			if (number != NONE) selection->preset_selection_index = number;
			// No key is down and none was noted: stay in the mode and wait. After a short press
			// the noted index gets past this line and is recalled, then cleared so that it is
			// recalled once.
			if (selection->preset_selection_index == NONE) break;
			recall_preset(selection->preset_selection_index);
			selection->preset_selection_index = NONE;
			selection->preset_selection_ticks = 0;
		}
		break;
	case _selection_mode_detach_units:
	{
		int16_t players[MAXIMUM_PLAYERS_PER_MAP];
		const int16_t count = other_team_players(players);
		// A number beyond the list sends nothing, but the mode ends all the same.
		if (number >= 0 && number < count) selection_detach_command(players[number]);
		change_selection_mode(NONE);
		break;
	}
	case _selection_mode_ally:
	{
		int16_t teams[MAXIMUM_PLAYERS_PER_MAP];
		const int16_t count = other_valid_teams(teams);
		// change_selection_mode tested the team when the menu opened. It is tested again because
		// the team can have been eliminated since.
		if (local_player_has_team() && team_is_valid(local_player_team_index) && number >= 0 && number < count)
		{
			const command_ally_data data = {0, 0, local_player_team_index, teams[number]};
			handle_ally_command(-1, &data);
		}
		change_selection_mode(NONE);
		break;
	}
	case _selection_mode_inventory:
		if (number != NONE) send_inventory(number, false);
		break;
	case _selection_mode_inventory_drop:
		if (number != NONE) send_inventory(number, true);
		break;
	default:
		// In the remaining modes, and in none, a number stands for a formation. One that is not a
		// valid formation index does nothing.
		if (valid_formation_index(number)) assign_formation_to_selection(number);
		break;
	}
}

// Needs both the old and the new mode. Going from whisper to yell or back does not restart the
// input, so a half-typed line survives the switch. A mode without text closes whatever input was
// open.
void start_mode_console_input(int16_t previous_mode, int16_t mode)
{
	switch (mode)
	{
	case _selection_mode_rename:
		start_console_input("", MAXIMUM_RENAME_LENGTH);
		break;
	case _selection_mode_whisper:
	case _selection_mode_yell:
		if (previous_mode != _selection_mode_whisper && previous_mode != _selection_mode_yell)
			start_console_input("", current_game_play_version() < 1700 ? MAXIMUM_CHAT_LENGTH_BEFORE_1700 : MAXIMUM_CHAT_LENGTH);
		break;
	default:
		stop_console_input();
		break;
	}
}

// The common special-ability kind of the selection, NONE when they differ
// (the units without one passed over); its prompt list.
bool selection_special_ability_kind(const selection_data &selection, int16_t *kind, int16_t *prompt_list)
{
	*kind = NONE;
	*prompt_list = NONE;
	for (int16_t i = 0; i < selection.count; ++i)
	{
		// The prompt list comes from the first unit that has an ability. If no unit has one, the
		// result is true with a kind of NONE, which change_selection_mode then refuses.
		int16_t list = NONE;
		const int16_t unit_kind = get_monster_special_ability_mode(selection.monster_indexes[i], &list);
		if (unit_kind == NONE) continue;
		if (*kind != NONE && unit_kind != *kind) return false;
		if (*kind == NONE) *prompt_list = list;
		*kind = unit_kind;
	}
	return true;
}

} // namespace

// ---------------------------------------------------------------- modes

void change_selection_mode(int16_t mode)
{
	// Runs in stages: clean up, refuse, handle NONE, check the single mode, then set prompts, menu
	// and selection->mode at the end. A case that returns early has either refused or already done
	// its work, and the new mode is then not entered.
	selection_global_data *selection = get_selection_globals();
	if (!selection) return;
	// This comes before the refusals, so even a refused change removes the local sprites and drops
	// the waypoints collected so far.
	remove_local_sprites(_remove_local_sprites_now);
	selection->waypoint_count = 0;

	// Refusals.
	if (replay_game() && mode != NONE) return;
	if ((mode == _selection_mode_whisper || mode == _selection_mode_yell) && !network_game()) return;
	if (mode == _selection_mode_ally && (!network_game() || (game->option_flags & _game_option_cooperative_flag))) return;
	// Recalling a preset is exempt because it must work with nothing selected.
	if (mode != NONE && mode != _selection_mode_recall_preset && !controllable_selection(selection)) return;

	if (mode == NONE)
	{
		// Ending a mode undoes everything that entering one can set up: prompts, menu, console
		// input and the mode itself. The refusals above let NONE through, so a mode can be ended
		// in a replay or with an empty selection.
		set_console_prompts(nullptr, nullptr);
		set_console_menu_mode(NONE);
		stop_console_input();
		selection->mode = NONE;
		return;
	}

	// Each mode has two neighbouring strings in the list, left and right: mode 3 uses strings 6
	// and 7.
	const char *left = mode_string(int16_t(2 * mode));
	const char *right = mode_string(int16_t(2 * mode + 1));
	int16_t menu = NONE;
	const selection_data &current = selection->current_selection;
	switch (mode)
	{
	case _selection_mode_recall_preset:
		// Forgets the key and the held time of an earlier visit, which would otherwise count
		// towards recalling or storing.
		selection->preset_selection_index = NONE;
		selection->preset_selection_ticks = 0;
		break;
	case _selection_mode_formation:
		right = get_formation_name(selection->formation_index);
		if (!right) right = "";
		break;
	case _selection_mode_special_ability:
	{
		int16_t kind = NONE, prompt_list = NONE;
		if (!selection_special_ability_kind(current, &kind, &prompt_list)) return;
		if (kind == _special_ability_immediate)
		{
			// An immediate ability needs no target, so the order goes out at once. general_order
			// calls back into this method with NONE, which is why nothing more is set here.
			general_order(_command_general_special_ability);
			return;
		}
		if (kind != _special_ability_any_target) return;
		if (prompt_list != NONE)
		{
			const char *first = get_string_from_list(prompt_list, 0), *second = get_string_from_list(prompt_list, 1);
			left = first ? first : "";
			right = second ? second : "";
		}
		break;
	}
	case _selection_mode_detach_units:
		// If even one unit is not owned, no menu is offered: the detach command is sent with the
		// local player's own index.
		if (!every_selected_unit_owned(current))
		{
			selection_detach_command(local_player_index);
			return;
		}
		if (!local_player_has_team() || local_team_player_count() <= 1) return;
		// With a single team-mate there is nobody to choose between, so the command goes out with
		// NONE instead of a menu.
		if (local_team_player_count() == 2)
		{
			selection_detach_command(NONE);
			return;
		}
		menu = _selection_menu_team_players;
		break;
	case _selection_mode_ally:
	{
		int16_t teams[MAXIMUM_PLAYERS_PER_MAP];
		const team_data *team = local_player_has_team() ? get_team_data(local_player_team_index) : nullptr;
		// Only the captain may ally, and only while at least two other teams are valid: one other
		// team gives 1 + 1 = 2 and is refused, two give 3 and pass.
		if (!(game->option_flags & _game_option_allow_alliances_flag) || !team || team->captain_player_index != local_player_index ||
			(team->flags & _team_has_been_eliminated_flag) || other_valid_teams(teams) + 1 <= 2)
			return;
		menu = _selection_menu_teams;
		break;
	}
	case _selection_mode_inventory:
		if (!every_selected_unit_owned(current) || !local_player_has_team()) return;
		// The count read next comes from this build, so the order matters. An empty inventory
		// opens no menu.
		build_selection_inventory(_selection_mode_inventory);
		if (get_selection_inventory_count() == 0) return;
		menu = _selection_menu_inventory;
		break;
	case _selection_mode_inventory_drop:
		// The key itself already sends a drop command without a particular item. The mode is
		// entered as well, so a following number key can name the item to drop.
		if (every_selected_unit_owned(current) && local_player_has_team())
		{
			const command_inventory_data data = {NONE, NONE};
			handle_inventory_drop_command(-1, &data, current.count, current.monster_indexes);
		}
		set_console_menu_mode(NONE);
		break;
	case _selection_mode_inventory_next:
	case _selection_mode_inventory_prev:
		// While inventory_change_ticks is not 0 no further command is sent, but the mode and its
		// menu are still shown.
		if (every_selected_unit_owned(current) && local_player_has_team() && selection->inventory_change_ticks == 0)
		{
			const command_inventory_data data = {NONE, NONE};
			if (mode == _selection_mode_inventory_next) handle_inventory_next_command(-1, &data, current.count, current.monster_indexes);
			else handle_inventory_prev_command(-1, &data, current.count, current.monster_indexes);
		}
		menu = _selection_menu_inventory_cycling;
		break;
	default:
		break;
	}
	// Must come before selection->mode is overwritten, since it compares the old mode with the new
	// one.
	start_mode_console_input(selection->mode, mode);
	set_console_prompts(left, right);
	if (menu != NONE) set_console_menu_mode(menu);
	selection->mode = mode;
}

void reset_selection_mode(void)
{
	const selection_global_data *selection = get_selection_globals();
	if (selection && selection->state != _selection_uninitialized) change_selection_mode(NONE);
}

// ---------------------------------------------------------------- general orders and buttons

void stop_selected_units(void) { general_order(_command_general_stop); }
void scatter_selected_units(void) { general_order(_command_general_scatter); }
void retreat_selected_units(void) { general_order(_command_general_retreat); }
void make_selected_units_hold_ground(void) { general_order(_command_general_guard); }
void make_selected_units_use_special_ability(void) { change_selection_mode(_selection_mode_special_ability); }
void selection_ally(void) { change_selection_mode(_selection_mode_ally); }
void rename_current_selection(void) { change_selection_mode(_selection_mode_rename); }

void enable_chatting(void)
{
	if (any_ingame_dialogs_open() || !local_player_has_team()) return;
	// A player alone in the team gets the yell mode whatever the shift key says. Otherwise shift
	// chooses between yell and whisper.
	if (local_team_player_count() == 1) change_selection_mode(_selection_mode_yell);
	else change_selection_mode(key_down(_key_shift) ? _selection_mode_yell : _selection_mode_whisper);
}

void center_observer_on_selection(void)
{
	const selection_global_data *selection = get_selection_globals();
	if (!selection || selection->current_selection.count == 0) return;
	int32_t x = 0, y = 0;
	const int16_t count = selection->current_selection.count;
	for (int16_t i = 0; i < count; ++i)
	{
		const monster_data *monster = try_get_monster_data(selection->current_selection.monster_indexes[i]);
		const object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
		if (!object) continue;
		x += object->location.position.x;
		y += object->location.position.y;
	}
	observer_location location;
	get_observer_location(&location);
	location.position = {world_distance(x / count), world_distance(y / count)};
	set_observer_location(&location);
}

void cycle_selection_presets(bool backward, bool stay)
{
	selection_global_data *selection = get_selection_globals();
	if (!selection) return;
	// The walk starts at the preset that matches the current selection, so repeated calls move on
	// from one to the next.
	const int16_t start = match_current_selection_preset(true);
	int16_t chosen = NONE;
	if (start != NONE)
	{
		for (int16_t index = start;;)
		{
			// Adding the number of presets less one and taking the remainder is a step back that
			// never goes negative: from 0 it leads to the last preset.
			index = int16_t((index + (backward ? NUMBER_OF_SELECTION_PRESETS - 1 : 1)) % NUMBER_OF_SELECTION_PRESETS);
			// Back at the start, no other preset was usable. chosen stays NONE and the selection
			// is left alone.
			if (index == start) break;
			if (preset_usable(selection->preset_selections[index]))
			{
				chosen = index;
				break;
			}
		}
	}
	else
	{
		// The selection matches no preset: take the first usable one from the front, or from the
		// back when going backward.
		for (int16_t step = 0; step < NUMBER_OF_SELECTION_PRESETS && chosen == NONE; ++step)
		{
			const int16_t index = backward ? int16_t(NUMBER_OF_SELECTION_PRESETS - 1 - step) : step;
			if (preset_usable(selection->preset_selections[index])) chosen = index;
		}
	}
	if (chosen == NONE) return;
	recall_preset(chosen);
	if (!stay) center_observer_on_selection();
}

void place_selection_marker(const world_point2d *point, int16_t sequence_index)
{
	const int16_t collection = get_interface_collection();
	if (collection == NONE) return;
	world_location3d location = {};
	location.position = {point->x, point->y, get_mesh_height(point, _mesh_height_surface)};
	new_local_sprite(&location, collection, sequence_index);
}

void selection_rotate(bool clockwise)
{
	selection_global_data *selection = get_selection_globals();
	// A single unit has nothing to turn about.
	if (!controllable_selection(selection) || selection->current_selection.count < 2) return;
	const selection_data &current = selection->current_selection;
	int32_t x = 0, y = 0;
	for (int16_t i = 0; i < current.count; ++i)
	{
		const monster_data *monster = try_get_monster_data(current.monster_indexes[i]);
		const object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
		if (!object) continue;
		world_point2d point = {object->location.position.x, object->location.position.y};
		// A unit on the move counts with the waypoint it is heading for, not with the place it is
		// passing.
		if (monster->waypoint_count > 0 && monster->waypoint_index >= 0 && monster->waypoint_index < monster->waypoint_count)
			point = monster->waypoints[monster->waypoint_index];
		// Dividing each coordinate before adding keeps the sums as small as one coordinate, at the
		// cost of a rounding loss below one unit of distance per monster.
		x += point.x / current.count;
		y += point.y / current.count;
	}
	command_rotation_data data = {};
	// A full turn is 65536 units, so 61440 is 65536 - 4096: the same sixteenth of a turn in the
	// other direction.
	data.rotation_angle = angle(clockwise ? 61440 : ROTATION_AMOUNT);
	data.center = {world_distance(x), world_distance(y)};
	handle_rotation_command(-1, &data, current.count, current.monster_indexes);
	change_selection_mode(NONE);
	// Each unit's place turned about the centre.
	const angle turn = data.rotation_angle;
	for (int16_t i = 0; i < current.count; ++i)
	{
		const monster_data *monster = try_get_monster_data(current.monster_indexes[i]);
		const object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
		const monster_definition *definition = monster ? get_monster_definition(monster->type) : nullptr;
		if (!object || !definition) continue;
		world_point2d rotated = {object->location.position.x, object->location.position.y};
		rotate_point2d(&rotated, &data.center, turn);
		const int16_t terrain = get_mesh_terrain_type(&rotated);
		// A negative terrain type counts as passable. The test also keeps a negative number out of
		// the shift.
		const bool impassable = terrain >= 0 && (definition->terrain_impassability_flags & (1u << terrain));
		place_selection_marker(&rotated, impassable ? _marker_sequence_impassable : _marker_sequence_destination);
	}
	play_monsters_sound(current.monster_indexes, current.count, _monster_sound_move_order);
	hide_marks();
}

void assign_formation_to_selection(int16_t formation_index)
{
	selection_global_data *selection = get_selection_globals();
	if (!selection) return;
	// Set before the mode change at the end, which reads this index to show the formation's name
	// as the right prompt.
	selection->formation_index = formation_index;
	for (int16_t i = 0; i < selection->current_selection.count; ++i)
	{
		const int16_t monster_index = selection->current_selection.monster_indexes[i];
		monster_data *monster = try_get_monster_data(monster_index);
		if (!monster || monster->owner_team_index != local_player_team_index) continue;
		if (!(evaluate_monster(monster_index) & _evaluate_monster_controllable_flag)) continue;
		monster->formation_index = formation_index;
	}
	change_selection_mode(_selection_mode_formation);
}

// ---------------------------------------------------------------- keys

void handle_selection_action(action_data *action)
{
	// One action can carry several bits, and they are handled from top to bottom. The selection
	// changes come first, so an order in the same action goes to the new selection. The globals
	// must exist.
	selection_global_data *selection = get_selection_globals();
	const bool shift = test_action_flag(action, _shift_down_bit);
	if (test_action_flag(action, _selection_rotate_preset_bit)) cycle_selection_presets(shift, test_action_flag(action, _dont_move_observer_bit));
	if (test_action_flag(action, _selection_clear_preset_bit))
	{
		const int16_t preset = match_current_selection_preset(false);
		if (preset != NONE)
		{
			// A preset is cleared by setting its count to 0; the cycling then passes it over.
			selection->preset_selections[preset].count = 0;
			select_nothing();
		}
	}
	if (test_action_flag(action, _selection_all_bit)) select_all();
	if (test_action_flag(action, _selection_center_selection_bit)) center_observer_on_selection();
	if (test_action_flag(action, _latched_preset_selection_bit)) change_selection_mode(_selection_mode_recall_preset);
	if (test_action_flag(action, _selection_rename_bit)) change_selection_mode(_selection_mode_rename);
	if (test_action_flag(action, _selection_chat_bit)) enable_chatting();
	if (test_action_flag(action, _selection_inventory_bit))
	{
		// Shift is tested before option, so with both held the key drops. The plain key does
		// nothing when the control bar shows the inventory itself.
		if (shift) change_selection_mode(_selection_mode_inventory_drop);
		else if (test_action_flag(action, _option_down_bit)) change_selection_mode(_selection_mode_inventory_next);
		else if (!(get_input_definition()->flags & _input_definition_control_bar_inventory_flag)) change_selection_mode(_selection_mode_inventory);
	}
	if (test_action_flag(action, _selection_detach_units_bit)) change_selection_mode(_selection_mode_detach_units);
	if (test_action_flag(action, _selection_ally_bit)) change_selection_mode(_selection_mode_ally);
	if (test_action_flag(action, _selection_scatter_bit)) scatter_selected_units();
	if (test_action_flag(action, _selection_retreat_bit)) retreat_selected_units();
	if (test_action_flag(action, _selection_guard_bit)) make_selected_units_hold_ground();
	if (test_action_flag(action, _selection_taunt_bit)) general_order(_command_general_taunt);
	if (test_action_flag(action, _selection_special_ability_bit)) change_selection_mode(_selection_mode_special_ability);
	if (test_action_flag(action, _selection_stop_bit)) stop_selected_units();
	if (test_action_flag(action, _latched_attack_bit) && !shift) change_selection_mode(_selection_mode_attack);
	if (test_action_flag(action, _right_mouse_click_bit) && (get_mouse_controls()->flags & _mouse_control_right_click_attack_flag))
		change_selection_mode(_selection_mode_attack);
	if (test_action_flag(action, _selection_rotate_clockwise_bit)) selection_rotate(true);
	if (test_action_flag(action, _selection_rotate_counterclockwise_bit)) selection_rotate(false);
}

void update_selection_keys(action_data *action)
{
	// Handles the sticky modes first, then numbers, then the wheel, then the command keys. A
	// number, or the recall mode, returns early, so no command key of that action is looked at.
	selection_global_data *selection = get_selection_globals();
	// Sticky modifier modes.
	if ((selection->mode == _selection_mode_recall_preset && test_action_flag(action, _selection_preset_selection_bit)) ||
		(selection->mode == _selection_mode_attack && test_action_flag(action, _selection_attack_bit)))
	{
		selection->modifier_key_ticks = MODIFIER_STICKY_TICKS;
	}
	else
	{
		// The mode outlives its key by a few ticks. From 7, with a time_delta of 1, seven updates
		// bring the count to 0 and the eighth makes it negative, which ends the mode. Holding the
		// key sets it back to 7 each time.
		selection->modifier_key_ticks = int16_t(selection->modifier_key_ticks - action->time_delta);
		if (selection->modifier_key_ticks < 0 && selection->mode != NONE &&
			(selection->mode == _selection_mode_recall_preset || selection->mode == _selection_mode_attack))
			change_selection_mode(NONE);
		if (selection->modifier_key_ticks < 0) selection->modifier_key_ticks = 0;
	}

	if (test_action_flag(action, _new_preset_selection_or_formation_bit) || selection->mode == _selection_mode_recall_preset)
	{
		handle_number_key(action);
		return;
	}
	if (action->wheel_axis)
	{
		const uint32_t mouse = get_mouse_controls()->flags;
		// The bits that stand for the wheel are set in a copy, so the caller's action is
		// unchanged. The copy also keeps the real key bits, which are handled in the same pass
		// below.
		action_data copy = *action;
		if (mouse & _mouse_control_wheel_cycle_presets_flag)
		{
			set_action_flag(&copy, _selection_rotate_preset_bit);
			set_action_flag(&copy, _dont_move_observer_bit);
			if (action->wheel_delta > 10) set_action_flag(&copy, _shift_down_bit);
			else if (action->wheel_delta < 10) clear_action_flag(&copy, _shift_down_bit);
		}
		else if (mouse & _mouse_control_wheel_cycle_inventory_flag)
		{
			change_selection_mode(action->wheel_delta > 5 ? _selection_mode_inventory_next : _selection_mode_inventory_prev);
		}
		handle_selection_action(&copy);
		return;
	}
	handle_selection_action(action);
}

void handle_selection_console_text(void)
{
	selection_global_data *selection = get_selection_globals();
	if (!selection) return;
	const int16_t mode = selection->mode;
	if (mode != _selection_mode_rename && mode != _selection_mode_whisper && mode != _selection_mode_yell) return;
	// Room for the longest line of the three modes, a chat line, and its terminator.
	char line[MAXIMUM_CHAT_LENGTH + 1] = {};
	const int16_t state = get_console_input(line, sizeof(line));
	if (state == _console_input_done)
	{
		const selection_data &current = selection->current_selection;
		if (mode == _selection_mode_rename)
		{
			// Control is tested again because the selection can have changed while the name was
			// typed. An empty line renames nothing.
			if (controllable_selection(selection) && line[0])
			{
				const command_rename_data data = {0};
				handle_rename_command(-1, &data, current.count, current.monster_indexes, line);
			}
		}
		else if (line[0])
		{
			const command_chat_data data = {uint16_t(mode == _selection_mode_whisper ? 1 : 0)};
			queue_chat_command(&data, line);
		}
		// A finished line ends the mode whether or not anything was sent; an aborted one ends it
		// without sending.
		change_selection_mode(NONE);
	}
	else if (state == _console_input_aborted)
	{
		change_selection_mode(NONE);
	}
}
