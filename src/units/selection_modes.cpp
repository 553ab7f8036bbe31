// selection_modes: the command keys in table order, the general orders,
// rotation and formations.
#include "selection_modes.h"

#include "command_verbs.h"
#include "formations.h"
#include "monsters.h"
#include "objects.h"
#include "observer.h"
#include "players.h"
#include "selection.h"
#include "unit_definitions.h"

#include "lockstep.h"

namespace
{

bool controllable_selection(const selection_global_data *selection)
{
	return selection && selection->current_selection.count > 0 &&
		!(selection->current_selection.flags & _selection_is_not_controllable_flag);
}

void general_order(int16_t type)
{
	selection_global_data *selection = get_selection_globals();
	if (!controllable_selection(selection)) return;
	const command_general_data data = {0, type};
	handle_general_command(-1, &data, selection->current_selection.count, selection->current_selection.monster_indexes);
	end_selection_mode();
	hide_selection_marks_after_command();
}

} // namespace

void stop_selected_units(void) { general_order(_command_general_stop); }
void scatter_selected_units(void) { general_order(_command_general_scatter); }
void retreat_selected_units(void) { general_order(_command_general_retreat); }
void make_selected_units_hold_ground(void) { general_order(_command_general_guard); }

void center_observer_on_selection(void)
{
	const selection_global_data *selection = get_selection_globals();
	if (!selection || selection->current_selection.count == 0) return;
	int32_t x = 0, y = 0, counted = 0;
	for (int16_t i = 0; i < selection->current_selection.count; ++i)
	{
		const monster_data *monster = try_get_monster_data(selection->current_selection.monster_indexes[i]);
		const object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
		if (!object) continue;
		x += object->location.position.x;
		y += object->location.position.y;
		++counted;
	}
	if (!counted) return;
	observer_location location;
	get_observer_location(&location);
	location.position = {world_distance(x / counted), world_distance(y / counted)};
	set_observer_location(&location);
}

void selection_rotate(bool clockwise)
{
	selection_global_data *selection = get_selection_globals();
	if (!controllable_selection(selection) || selection->current_selection.count < 2) return;
	const selection_data &current = selection->current_selection;
	int32_t x = 0, y = 0;
	for (int16_t i = 0; i < current.count; ++i)
	{
		const monster_data *monster = try_get_monster_data(current.monster_indexes[i]);
		const object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
		if (!object) continue;
		x += object->location.position.x / current.count;
		y += object->location.position.y / current.count;
	}
	command_rotation_data data = {};
	data.rotation_angle = angle(clockwise ? 61440 : ROTATION_AMOUNT);
	data.center = {world_distance(x), world_distance(y)};
	handle_rotation_command(-1, &data, current.count, current.monster_indexes);
	play_monsters_sound(current.monster_indexes, current.count, _monster_sound_move_order);
	end_selection_mode();
	hide_selection_marks_after_command();
}

void assign_formation_to_selection(int16_t formation_index)
{
	selection_global_data *selection = get_selection_globals();
	if (!selection) return;
	selection->formation_index = formation_index;
	for (int16_t i = 0; i < selection->current_selection.count; ++i)
	{
		const int16_t monster_index = selection->current_selection.monster_indexes[i];
		monster_data *monster = try_get_monster_data(monster_index);
		if (!monster || monster->owner_team_index != local_player_team_index) continue;
		if (!(evaluate_monster(monster_index) & _evaluate_monster_controllable_flag)) continue;
		monster->formation_index = formation_index;
	}
}

void handle_selection_action(action_data *action)
{
	if (test_action_flag(action, _selection_all_bit)) select_all();
	if (test_action_flag(action, _selection_center_selection_bit)) center_observer_on_selection();
	if (test_action_flag(action, _selection_scatter_bit)) scatter_selected_units();
	if (test_action_flag(action, _selection_retreat_bit)) retreat_selected_units();
	if (test_action_flag(action, _selection_guard_bit)) make_selected_units_hold_ground();
	if (test_action_flag(action, _selection_taunt_bit)) general_order(_command_general_taunt);
	if (test_action_flag(action, _selection_stop_bit)) stop_selected_units();
	if (test_action_flag(action, _selection_rotate_clockwise_bit)) selection_rotate(true);
	if (test_action_flag(action, _selection_rotate_counterclockwise_bit)) selection_rotate(false);
}

void update_selection_keys(action_data *action)
{
	if (test_action_flag(action, _new_preset_selection_or_formation_bit))
	{
		const int32_t number = get_action_flag_range(action, _preset_selection_or_formation_valid_bit,
			NUMBER_OF_PRESET_SELECTION_OR_FORMATION_BITS);
		if (valid_formation_index(int16_t(number))) assign_formation_to_selection(int16_t(number));
		return;
	}
	handle_selection_action(action);
}
