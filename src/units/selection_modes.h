// selection_modes: the command keys of the local player's order input and
// the control bar's operations that do the same: the general orders, the
// selection of all units, centring the camera, rotation and formations.
//
// Local: orders leave only as commands.
#pragma once

#include <cstdint>

#include "input_actions.h"

enum
{
	MODIFIER_STICKY_TICKS = 7,
	ROTATION_AMOUNT = 4096
};

// After every action without a pressed button (update_selection): number
// keys, the wheel and the command keys.
void update_selection_keys(action_data *action);
void handle_selection_action(action_data *action);
void selection_rotate(bool clockwise);
void stop_selected_units(void);
void scatter_selected_units(void);
void retreat_selected_units(void);
void make_selected_units_hold_ground(void);
void assign_formation_to_selection(int16_t formation_index);
void center_observer_on_selection(void);
