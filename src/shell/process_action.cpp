// process_action: the order in which an action is offered.
#include "action_dispatch.h"

#include "camera_input.h"
#include "game.h"
#include "ingame_interface.h"
#include "input_definitions.h"
#include "main_menu.h"
#include "observer.h"
#include "selection_input.h"
#include "services_shell.h"
#include "dialogs.h"
#include "shell_main.h"
#include "shell_screen.h"
#include "tutorial_checks.h"

namespace
{

// Offers each input action to one taker after another until one accepts it: the modal loop, the
// hot keys, the dialogs, the main menu and last the game. The inventory key is handled on the way
// without using the action up. While a game is shown, an accepted action still updates the
// observer, with null in place of the action.
bool hot_keys_apply(const action_data *action)
{
	// Only the speed and volume keys act on their repeats.
	return !test_action_flag(action, _key_repeat_bit) || (action->key_code >= _key_f1 && action->key_code <= _key_f4);
}

void offer_inventory_key(const action_data *action)
{
	if (get_game_state() != _game_state_running) return;
	if (!(get_input_definition()->flags & _input_definition_control_bar_inventory_flag)) return;
	if (!test_action_flag(action, _selection_inventory_bit) || get_console_input_state() == 1) return;
	if (test_action_flag(action, _option_down_bit) || test_action_flag(action, _shift_down_bit)) return;
	display_switches *switches = get_display_switches();
	// A toggle: the first press remembers whether the control bar was visible and selects mode 2,
	// the next restores mode 1 or 0.
	if (switches->inventory_was_visible)
	{
		set_control_bar_visibility(switches->control_bar_was_visible ? 1 : 0);
		switches->inventory_was_visible = false;
	}
	else
	{
		switches->control_bar_was_visible = control_bar_visible();
		switches->inventory_was_visible = true;
		set_control_bar_visibility(2);
	}
}

void consume(bool in_game)
{
	// The camera's motion carries on.
	if (in_game) update_observer_physics_variables_for_action(nullptr);
}

} // namespace

void process_action(action_data *action)
{
	// Sampled before any handler runs, since a handler may change what is shown.
	const bool in_game = game_is_shown();
	if (modal_loop_handled_action(action)) return consume(in_game);

	if (hot_keys_apply(action))
	{
		// Only codes from 0 to _key_keypad_plus reach handle_hot_key.
		if (action->key_code >= 0 && action->key_code <= _key_keypad_plus && handle_hot_key(action)) return consume(in_game);
		offer_inventory_key(action);
	}

	if (dialogs_handled_action(action) || main_menu_handled_action(action)) return consume(in_game);
	if (in_game) process_game_action(action);
}

void process_game_action(action_data *action)
{
	rectangle2d destination_frame, mouse_movement_frame;
	calculate_destination_frame(&destination_frame);
	calculate_mouse_movement_frame(&mouse_movement_frame);
	// The pointer is adjusted before the map and the selection look at the action.
	adjust_action_pointer(action, &destination_frame, &mouse_movement_frame, get_camera_control_flags());
	handle_action_sniffing(action);
	display_switches *switches = get_display_switches();
	if (test_action_flag(action, _display_chat_bit)) switches->display_chat = true;
	else if (switches->clear_display_chat) switches->display_chat = false;

	// The map is asked first and keeps the selection from seeing its actions. An action the
	// selection takes is withheld from the camera by passing null.
	if (action_for_overhead_map(action)) update_observer_physics_variables_for_action(action);
	else if (update_selection(action)) update_observer_physics_variables_for_action(nullptr);
	else update_observer_physics_variables_for_action(action);
}
