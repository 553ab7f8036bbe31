// selection: the sets of units the local player works with, and what the
// rest of the program asks of them.
//
// Owns `selection_globals` (the current selection, the selection saved while
// a band is drawn, the sixteen presets, the click and band state the mouse
// code keeps) and `selection_inventory` (the items every selected unit holds
// in common). The mouse and key handling that fills the click state and
// changes modes comes with the shell's input; here are the sets, their
// operations, the presets, the removal of units that die or leave, the
// inventory, and the queries of the status bar and the interface.
//
// Lifetimes. The record is allocated once (initialize_selection) and lives
// for the run; its contents live for a map, from initialize_selection_for_
// new_map (called by the observer's map start) to dispose_selection_from_
// old_map (the observer's map end); outside a map its state is
// _selection_uninitialized. The inventory is rebuilt whenever it is asked
// for.
//
// Invariants: 0 <= count <= MAXIMUM_NUMBER_OF_SELECTED_MONSTERS in every
// set; a unit appears at most once in a set; a unit in the current selection
// has _object_is_selected_flag on its object unless the marks are hidden for
// a few ticks after an order.
//
// Local: nothing here is lock-step state or draws from vael_random; orders
// leave only as commands (command_verbs.h).
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "input_actions.h"
#include "picking.h"
#include "render_surfaces.h"
#include "world_math.h"

enum
{
	MAXIMUM_NUMBER_OF_SELECTED_MONSTERS = 126,
	NUMBER_OF_SELECTION_PRESETS = 16,
	MAXIMUM_NUMBER_OF_SELECTION_WAYPOINTS = 4,
	MAXIMUM_SELECTION_INVENTORY_ENTRIES = 9,
	TICKS_UNTIL_RESELECTION_AFTER_COMMAND = 7,
	SELECTION_INVENTORY_EMPTY_HAND = 9 // the shown index of the empty hand
};

enum
{
	_selection_is_not_controllable_bit = 0, // shows units the local player cannot command
	_selection_is_dirty_bit = 1, // changed since the status bar last looked

	_selection_is_not_controllable_flag = 1 << _selection_is_not_controllable_bit,
	_selection_is_dirty_flag = 1 << _selection_is_dirty_bit
};

// What the mouse code is doing.
enum
{
	_selection_idle = 0,
	_selection_possible_gesture = 1,
	_selection_gesture = 2,
	_selection_possible_band = 3,
	_selection_band = 4,
	_selection_locked = 5, // the click has been used; wait for the release
	_selection_uninitialized = 6 // no map
};

// Selection modes (-1 for none).
enum
{
	_selection_mode_recall_preset = 0,
	_selection_mode_formation = 1,
	_selection_mode_attack = 2,
	_selection_mode_special_ability = 3,
	_selection_mode_rename = 4,
	_selection_mode_whisper = 5,
	_selection_mode_yell = 6,
	_selection_mode_detach_units = 7,
	_selection_mode_ally = 8,
	_selection_mode_inventory = 9,
	_selection_mode_inventory_drop = 10,
	_selection_mode_inventory_next = 11,
	_selection_mode_inventory_prev = 12,
	NUMBER_OF_SELECTION_MODES
};

enum
{
	_selection_double_click_close_on_target = 0,
	_selection_double_click_select_like_units = 1,
	_selection_double_click_run_dont_walk = 2
};

enum
{
	_adjust_selection_add = 0,
	_adjust_selection_subtract = 1,
	_adjust_selection_invert = 2
};

struct selection_data
{
	int16_t count;
	uint16_t flags;
	int16_t monster_indexes[MAXIMUM_NUMBER_OF_SELECTED_MONSTERS]; // in selection order
};

struct selection_global_data
{
	int16_t state;
	int16_t mode; // -1 for none
	int16_t double_click_mode; // -1 for none
	int16_t formation_index; // the formation last assigned to the selection
	bool suppress_selection;
	int16_t sloppy_monster_index;
	int16_t preset_selection_index;
	int32_t preset_selection_ticks;
	int32_t inventory_change_ticks;
	int16_t none_selected;
	int16_t modifier_key_ticks;
	int16_t ticks_until_reselection_after_command;
	int16_t selection_modes_string_list_index; // 'insm'
	int16_t selection_popups_string_list_index; // 'insp'
	int16_t low_velocity_gesture_ticks;
	action_data original_action; // the action that began the click
	action_data last_action; // the previous action seen
	pick_state original_pick;
	selection_data current_selection;
	selection_data saved_selection; // taken when a band starts
	rectangle2d band_selection_bounds;
	int16_t old_target_command_target_index;
	int16_t target_highlight_ticks;
	int16_t old_pick_up_command_target_object_index;
	int16_t old_pick_up_command_target_object_identifier;
	selection_data old_target_command_attacker_selection;
	selection_data old_target_command_defender_selection;
	int16_t old_selected_monster_index;
	int16_t waypoint_count;
	world_point2d waypoints[MAXIMUM_NUMBER_OF_SELECTION_WAYPOINTS];
	int16_t preset_selection_match_hint;
	selection_data preset_selections[NUMBER_OF_SELECTION_PRESETS];
	bool first_click_was_overhead_map_click;
	uint32_t last_idle_time; // milliseconds
};

// The items every selected unit holds in common (rebuilt on demand).
struct selection_inventory_data
{
	int16_t projectile_type[MAXIMUM_SELECTION_INVENTORY_ENTRIES];
	int16_t count;
	int16_t selected; // the entry every selected unit holds in hand, -1 for none
	int16_t inventory_none_string_list_index; // string 2 names the empty hand; -1: "None"
};

// ---------------------------------------------------------------- life cycle

void initialize_selection(void);
void initialize_selection_for_new_map(void);
void dispose_selection_from_old_map(void);

// The record, none before initialize_selection (the mouse code and tests).
selection_global_data *get_selection_globals(void);

// Ends the current mode: the destination markers go, the waypoints are
// dropped, no mode.
void end_selection_mode(void);
// The selected units' marks hide for 7 ticks after an order.
void hide_selection_marks_after_command(void);
// Sets and clears flags of a unit's object (the selection's marks).
void set_selected_monster_object_flags(int16_t monster_index, uint32_t set, uint32_t clear);

// ---------------------------------------------------------------- sets and presets

// The unit's position in the set afterwards, or -1.
int16_t adjust_monster_index_in_selection(selection_data *selection, int16_t monster_index, int16_t operation);
int16_t add_monster_index_to_current_selection(int16_t monster_index);
int16_t find_monster_index_in_current_selection(int16_t monster_index);
void select_nothing(void);
void select_all(void);
int16_t match_current_selection_preset(bool sloppy);
void set_preset_selection_by_identifiers(int16_t preset_index, int16_t count, const int16_t *monster_identifiers);
void remove_monster_index_from_current_selections(int16_t monster_index);
void remove_monster_index_from_all_selections(int16_t monster_index, uint16_t died_flags);
void selection_detach_command(int16_t new_owner_player_index);
int16_t get_current_selection_count(void);
int16_t get_current_selection_index(int16_t index);

// ---------------------------------------------------------------- inventory

void build_selection_inventory(int16_t mode);
int16_t get_selection_inventory_count(void);
int16_t get_selection_inventory_selected(void);
// -1 for the empty hand; none for an entry out of range or without an artifact.
const char *get_selection_inventory_string(int16_t index);
// The projectile definition of an entry, none out of range.
struct projectile_definition;
const projectile_definition *get_selection_inventory_projectile(int16_t index);
int16_t get_selection_inventory_real_index(int16_t shown_index);
// Built for mode 9; none when it is empty.
const selection_inventory_data *get_selection_inventory_types(void);
void set_selection_inventory(int16_t shown_index, bool drop);

// ---------------------------------------------------------------- queries

bool selection_changed(void);
void get_selection_description_string(char *buffer, int16_t length);
bool get_selection_portrait(int16_t *collection_index, int16_t *sequence_index, const rgb_color **colors);
void get_selection_experience(int16_t *experience, int16_t *battles_survived, int16_t *allegiance);
void get_selection_type_string(char *buffer, int16_t maximum_characters);
int16_t get_selection_random_seed(void);
void get_selection_ammunition(int16_t *count, int16_t *collection_index, int16_t *sequence_index, int16_t *color_table_index);
void get_selection_item(int16_t *collection_index, int16_t *sequence_index, int16_t *color_table_index, int16_t *count);
void get_selection_name_string(char *buffer, int16_t maximum_characters);

void point_observer_at_current_selection(void);
void draw_arrows_for_selected_monsters(const view_data *view, angle theta);
bool get_band_selection_bounds(rectangle2d *bounds);
bool get_gesture_vector(bool *turn_in_place, world_point3d *p0, world_point3d *p1);
void get_last_action_pointer(int16_t *x, int16_t *y);
