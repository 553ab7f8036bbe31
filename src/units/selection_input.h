// selection_input: the local player's mouse input into selections and
// orders.
//
// The shell hands every action no dialog and no shell key used to
// update_selection, once per action in action order. A press of a mouse
// button starts a click; the pointer's path while the button is held makes
// it a band (a rectangle that selects units) or a gesture (a quick drag that
// gives a facing); the release resolves it. What a click means depends on
// what lies under the pointer in the last rendered frame and on the current
// selection: it selects units, targets a unit, or moves the selected units
// along waypoints to a facing. Orders leave only as commands (the order
// functions with identifier -1, a player's order).
//
// Local: nothing here is lock-step state or draws from vael_random.
#pragma once

#include <cstdint>

#include "input_actions.h"
#include "selection.h"

enum
{
	BAND_SELECTION_START_RADIUS = 8,
	GESTURE_CLICK_RESOLVE_RADIUS = 4,
	MAXIMUM_GESTURE_TIME = 15,
	MINIMUM_GESTURE_VELOCITY = 5,
	MAXIMUM_GESTURE_LOW_VELOCITY_TICKS = 1,
	MAXIMUM_GESTURE_DISTANCE = 450,
	WAIT_FOR_DOUBLE_CLICK_DELAY = 10,
	DOUBLE_CLICK_RADIUS = 7,
	MAXIMUM_NUMBER_OF_TARGET_MONSTERS = 30,
	TARGET_HIGHLIGHT_TIME = 7,
	MINIMUM_WAYPOINT_SEPARATION = 512,
	MAXIMUM_SEPARATION_BEFORE_REFORMING = 5120
};

// Comparisons of the scan for like units.
enum
{
	_must_match = 0,
	_cannot_match = 1,
	_cannot_be_allied = 2,
	_can_be_anything = 3
};

// Non-zero when the console used the action.
bool update_selection(action_data *action);
void resolve_band_selection_or_gesture(void);
bool selection_queue_target_command(const selection_data *selection, int16_t target_monster_index, uint16_t target_flags,
	bool attack_general_group, bool friendly_fire);
int16_t scan_and_get_monsters(int16_t first_monster_index, int16_t *monster_indexes, int16_t maximum, int16_t cell_radius,
	int16_t player_index, int16_t player_comparison, int16_t team_index, int16_t team_comparison, int16_t collection_index,
	int16_t collection_comparison, bool inanimate, int16_t inanimate_comparison);
void highlight_target_selection(bool on);
bool check_monster_spacing(const int16_t *monster_indexes, int16_t monster_count);
// Marker sprites at each unit's destinations as the order would lay them:
// impassable ground sequence 4; issued, the last waypoint 0 and the others
// 1; a preview 1.
struct command_movement_data;
void highlight_movement_destinations(const command_movement_data *command, int16_t monster_count, const int16_t *monster_indexes,
	int16_t waypoint_count, const world_point2d *waypoints, bool issued);
// The object under the pointer (mouse-over), -1 for none.
int16_t get_mouseover_object_index(void);
