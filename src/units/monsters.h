// monsters: the units of a map (the record and its life cycle).
//
// Owns the data array "monster" (400 units, MAXIMUM_MONSTERS_PER_MAP): the
// monster_data record of every unit, its creation from the map's markers
// and at a location, initialisation, death with remains and respawning,
// deletion, taking units off the map and bringing them back, owner changes,
// identifiers and indexes, names, sounds and small services other modules
// use; the registry of procedures told of every unit's death
// (register_monster_died_proc, at most 8, called in registration order);
// the map's internal projectile groups; and the unit palette entries of the
// markers (new_monster_palette_entry), which give each player a unit
// definition in its own colours.
//
// A unit's slot index is its index; its 16-bit identifier is the datum
// identifier. Units placed from markers take the marker's identifier, so
// commands, films and map actions name them alike on every machine.
//
// Lifetimes: the array is declared once (initialize_monsters) and emptied
// for every map. A unit lives from new_monster / new_monster_at_location /
// a respawn until kill_monster, delete_monster or the end of the map; while
// off the map (_monster_has_left_the_mesh_flag) it keeps its slot and
// identifier, its object is invisible and other units forget it. Its
// identifier changes only in change_monster_owner and
// monster_change_identifier.
//
// Everything here is lock step: random numbers come from vael_random in the
// order the rules give, and the only local effect (the censored-death
// effect of monster_died) draws none. The record holds a native pointer
// only through its members;
// monsters_add_to_digest adds the lock-step fields of every used slot.
//
// What the life cycle needs of modules that are not in this program yet
// (projectile groups and fades, local effects, veterans, statistics, unit
// actions, targeting, impassability, carried items, selections) goes
// through monster_services (below), whose defaults do nothing and draw no
// random number; those modules register their procedures in
// units_registration.cpp when they land.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "data_arrays.h"
#include "world_math.h"

struct damage_definition;
struct damage_data;
struct marker_data;
struct marker_palette_entry;
struct world_digest;

enum
{
	MAXIMUM_MONSTERS_PER_MAP = 400,
	MAXIMUM_NUMBER_OF_MONSTER_DIED_PROCS = 8,
	MAXIMUM_MONSTER_NAME_LENGTH = 17, // 18 characters with the terminator
	MAXIMUM_WAYPOINTS_PER_MONSTER = 4,
	MAXIMUM_HELD_OBJECTS_PER_MONSTER = 9,
	NUMBER_OF_INTERNAL_PROJECTILE_GROUPS = 14,
	MINIMUM_CARRIED_OBJECT_VELOCITY = 10,
	MONSTER_TRACKING_PRIORITY = 25,
	// The attack permutation of the artifact's override attack.
	ARTIFACT_ATTACK_PERMUTATION = -69
};

// ---------------------------------------------------------------- flags

// Unit flags (monster_data.flags).
enum : int16_t
{
	_monster_has_valid_target_bit = 0,
	_monster_responding_to_command_bit = 1,
	_monster_responding_to_target_command_bit = 2,
	_monster_has_valid_target_index_bit = 3,
	_monster_has_valid_target_location_bit = 4,
	_monster_needs_new_path_bit = 5,
	_monster_needs_to_stop_bit = 6,
	_monster_has_obstructed_path_bit = 7,
	_monster_in_proximity_to_target_bit = 8,
	_monster_has_looped_waypoints_bit = 9,
	_monster_has_back_and_forth_looped_waypoints_bit = 10,
	_monster_looping_back_through_waypoints_bit = 11,
	_monster_has_final_desired_yaw_bit = 12,
	_monster_has_attacked_bit = 13,
	_monster_wants_to_pick_up_object_bit = 14,
	_monster_attack_was_aborted_bit = 15,
	_monster_did_not_get_targeting_solution_bit = 16,
	_monster_is_evading_obstacle_to_attack_bit = 17,
	_monster_evading_obstacle_bit = 18,
	_monster_needs_to_retreat_bit = 19,
	_monster_is_retreating_bit = 20,
	_monster_should_close_on_target_bit = 21,
	_monster_was_stopped_bit = 22,
	_monster_will_use_special_ability_bit = 23,
	_monster_is_using_special_ability_bit = 24,
	_monster_has_celebrated_bit = 25,
	_monster_healing_cannot_be_stopped_bit = 26,
	_monster_has_received_user_command_bit = 27,
	_monster_ignores_user_commands_bit = 28,
	_monster_target_has_caused_melee_damage_bit = 29,
	_monster_has_left_the_mesh_bit = 30,
	_monster_standing_ground_bit = 31,
};

enum : uint32_t
{
	_monster_has_valid_target_flag = uint32_t(1) << _monster_has_valid_target_bit,
	_monster_responding_to_command_flag = uint32_t(1) << _monster_responding_to_command_bit,
	_monster_responding_to_target_command_flag = uint32_t(1) << _monster_responding_to_target_command_bit,
	_monster_has_valid_target_index_flag = uint32_t(1) << _monster_has_valid_target_index_bit,
	_monster_has_valid_target_location_flag = uint32_t(1) << _monster_has_valid_target_location_bit,
	_monster_needs_new_path_flag = uint32_t(1) << _monster_needs_new_path_bit,
	_monster_needs_to_stop_flag = uint32_t(1) << _monster_needs_to_stop_bit,
	_monster_has_obstructed_path_flag = uint32_t(1) << _monster_has_obstructed_path_bit,
	_monster_in_proximity_to_target_flag = uint32_t(1) << _monster_in_proximity_to_target_bit,
	_monster_has_looped_waypoints_flag = uint32_t(1) << _monster_has_looped_waypoints_bit,
	_monster_has_back_and_forth_looped_waypoints_flag = uint32_t(1) << _monster_has_back_and_forth_looped_waypoints_bit,
	_monster_looping_back_through_waypoints_flag = uint32_t(1) << _monster_looping_back_through_waypoints_bit,
	_monster_has_final_desired_yaw_flag = uint32_t(1) << _monster_has_final_desired_yaw_bit,
	_monster_has_attacked_flag = uint32_t(1) << _monster_has_attacked_bit,
	_monster_wants_to_pick_up_object_flag = uint32_t(1) << _monster_wants_to_pick_up_object_bit,
	_monster_attack_was_aborted_flag = uint32_t(1) << _monster_attack_was_aborted_bit,
	_monster_did_not_get_targeting_solution_flag = uint32_t(1) << _monster_did_not_get_targeting_solution_bit,
	_monster_is_evading_obstacle_to_attack_flag = uint32_t(1) << _monster_is_evading_obstacle_to_attack_bit,
	_monster_evading_obstacle_flag = uint32_t(1) << _monster_evading_obstacle_bit,
	_monster_needs_to_retreat_flag = uint32_t(1) << _monster_needs_to_retreat_bit,
	_monster_is_retreating_flag = uint32_t(1) << _monster_is_retreating_bit,
	_monster_should_close_on_target_flag = uint32_t(1) << _monster_should_close_on_target_bit,
	_monster_was_stopped_flag = uint32_t(1) << _monster_was_stopped_bit,
	_monster_will_use_special_ability_flag = uint32_t(1) << _monster_will_use_special_ability_bit,
	_monster_is_using_special_ability_flag = uint32_t(1) << _monster_is_using_special_ability_bit,
	_monster_has_celebrated_flag = uint32_t(1) << _monster_has_celebrated_bit,
	_monster_healing_cannot_be_stopped_flag = uint32_t(1) << _monster_healing_cannot_be_stopped_bit,
	_monster_has_received_user_command_flag = uint32_t(1) << _monster_has_received_user_command_bit,
	_monster_ignores_user_commands_flag = uint32_t(1) << _monster_ignores_user_commands_bit,
	_monster_target_has_caused_melee_damage_flag = uint32_t(1) << _monster_target_has_caused_melee_damage_bit,
	_monster_has_left_the_mesh_flag = uint32_t(1) << _monster_has_left_the_mesh_bit,
	_monster_standing_ground_flag = uint32_t(1) << _monster_standing_ground_bit,
};

// Unit extra flags (monster_data.extra_flags).
enum : int16_t
{
	_monster_actually_moved_extra_bit = 0,
	_monster_has_no_visibility_extra_bit = 1,
	_monster_is_invisible_extra_bit = 2,
	_monster_does_not_autotarget_extra_bit = 3,
	_monster_cannot_be_autotargeted_extra_bit = 4,
	_monster_failed_to_attack_extra_bit = 5,
	_monster_evading_left_extra_bit = 6,
	_monster_evading_right_extra_bit = 7,
	_monster_is_confused_extra_bit = 8,
	_monster_ignores_model_collisions_extra_bit = 9,
	_monster_wants_to_run_extra_bit = 10,
	_monster_is_netgame_target_extra_bit = 11,
	_monster_is_ambient_life_extra_bit = 12,
	_monster_is_hunted_creature_extra_bit = 13,
	_monster_is_berserk_extra_bit = 14,
	_monster_chain_lightning_prevention_extra_bit = 15,
	_monster_inside_object_extra_bit = 16,
	_monster_inside_object_allowed_extra_bit = 17,
	_monster_has_deferred_movement_command_extra_bit = 18,
	_monster_is_uncontrollable_extra_bit = 19,
	_monster_deviating_left_extra_bit = 20,
	_monster_should_use_closest_range_attack_extra_bit = 21,
	_monster_should_spawn_entrance_proj_group_extra_bit = 22,
	_monster_is_being_traded_extra_bit = 23,
	_monster_was_stoned_prior_to_heal_extra_bit = 24,
	_monster_immobile_extra_bit = 25,
	_monster_deferred_uses_special_extra_bit = 26,
	_monster_will_use_old_collision_detection_extra_bit = 27,
};

enum : uint32_t
{
	_monster_actually_moved_extra_flag = uint32_t(1) << _monster_actually_moved_extra_bit,
	_monster_has_no_visibility_extra_flag = uint32_t(1) << _monster_has_no_visibility_extra_bit,
	_monster_is_invisible_extra_flag = uint32_t(1) << _monster_is_invisible_extra_bit,
	_monster_does_not_autotarget_extra_flag = uint32_t(1) << _monster_does_not_autotarget_extra_bit,
	_monster_cannot_be_autotargeted_extra_flag = uint32_t(1) << _monster_cannot_be_autotargeted_extra_bit,
	_monster_failed_to_attack_extra_flag = uint32_t(1) << _monster_failed_to_attack_extra_bit,
	_monster_evading_left_extra_flag = uint32_t(1) << _monster_evading_left_extra_bit,
	_monster_evading_right_extra_flag = uint32_t(1) << _monster_evading_right_extra_bit,
	_monster_is_confused_extra_flag = uint32_t(1) << _monster_is_confused_extra_bit,
	_monster_ignores_model_collisions_extra_flag = uint32_t(1) << _monster_ignores_model_collisions_extra_bit,
	_monster_wants_to_run_extra_flag = uint32_t(1) << _monster_wants_to_run_extra_bit,
	_monster_is_netgame_target_extra_flag = uint32_t(1) << _monster_is_netgame_target_extra_bit,
	_monster_is_ambient_life_extra_flag = uint32_t(1) << _monster_is_ambient_life_extra_bit,
	_monster_is_hunted_creature_extra_flag = uint32_t(1) << _monster_is_hunted_creature_extra_bit,
	_monster_is_berserk_extra_flag = uint32_t(1) << _monster_is_berserk_extra_bit,
	_monster_chain_lightning_prevention_extra_flag = uint32_t(1) << _monster_chain_lightning_prevention_extra_bit,
	_monster_inside_object_extra_flag = uint32_t(1) << _monster_inside_object_extra_bit,
	_monster_inside_object_allowed_extra_flag = uint32_t(1) << _monster_inside_object_allowed_extra_bit,
	_monster_has_deferred_movement_command_extra_flag = uint32_t(1) << _monster_has_deferred_movement_command_extra_bit,
	_monster_is_uncontrollable_extra_flag = uint32_t(1) << _monster_is_uncontrollable_extra_bit,
	_monster_deviating_left_extra_flag = uint32_t(1) << _monster_deviating_left_extra_bit,
	_monster_should_use_closest_range_attack_extra_flag = uint32_t(1) << _monster_should_use_closest_range_attack_extra_bit,
	_monster_should_spawn_entrance_proj_group_extra_flag = uint32_t(1) << _monster_should_spawn_entrance_proj_group_extra_bit,
	_monster_is_being_traded_extra_flag = uint32_t(1) << _monster_is_being_traded_extra_bit,
	_monster_was_stoned_prior_to_heal_extra_flag = uint32_t(1) << _monster_was_stoned_prior_to_heal_extra_bit,
	_monster_immobile_extra_flag = uint32_t(1) << _monster_immobile_extra_bit,
	_monster_deferred_uses_special_extra_flag = uint32_t(1) << _monster_deferred_uses_special_extra_bit,
	_monster_will_use_old_collision_detection_extra_flag = uint32_t(1) << _monster_will_use_old_collision_detection_extra_bit,
};

// While a unit waits to appear (make_monster_visible), has_celebrated means
// it is teleporting in.
enum : int16_t
{
	_monster_is_teleporting_in_bit = _monster_has_celebrated_bit
};
enum : uint32_t
{
	_monster_is_teleporting_in_flag = _monster_has_celebrated_flag
};

// Status display items to redraw (monster_data.display_dirty_flags).
enum : uint8_t
{
	_monster_name_dirty_flag = 1,
	_monster_experience_dirty_flag = 2,
	_monster_flavor_dirty_flag = 4,
	_monster_items_dirty_flag = 8,
	_monster_type_dirty_flag = 16,
	_monster_headshot_dirty_flag = 32,
	_monster_special_ability_dirty_flag = 64,
	_monster_ammunition_dirty_flag = 128,
	_monster_all_dirty_flags = 255
};

// Actions (monster_data.action); a unit enters one only through
// set_monster_action (monster_services).
enum : int8_t
{
	_monster_action_none = 0,
	_monster_action_idle = 1,
	_monster_action_celebrating = 2,
	_monster_action_taunting = 3,
	_monster_action_moving = 4,
	_monster_action_turning = 5,
	_monster_action_holding_for_attack = 6,
	_monster_action_aiming_attack = 7,
	_monster_action_attacking = 8,
	_monster_action_blocking = 9,
	_monster_action_picking_up = 10,
	_monster_action_being_healed = 11,
	_monster_action_being_held = 12,
	_monster_action_stoned = 13,
	_monster_action_paralyzed = 14,
	_monster_action_taking_damage = 15,
	_monster_action_dying = 16,
	_monster_action_teleporting = 17,
	_monster_action_immobile = 41,
	_monster_action_being_propelled = 42
};

// Action permutations (monster_data.action_permutation; while attacking it
// is the attack index, ARTIFACT_ATTACK_PERMUTATION for the artifact's), and
// the death types of kill_monster.
enum : int8_t
{
	_monster_permutation_walking = 18,
	_monster_permutation_running = 19,
	_monster_permutation_gliding = 20,
	_monster_permutation_turning_to_stone = 21,
	_monster_permutation_stoned = 22,
	_monster_permutation_being_paralyzed = 23,
	_monster_permutation_paralyzed = 24,
	_monster_permutation_recovering_from_paralysis = 25,
	_monster_permutation_idle_primary = 26,
	_monster_permutation_idle_transition_to_primary = 27,
	_monster_permutation_idle_secondary = 28,
	_monster_permutation_idle_transition_to_secondary = 29,
	_monster_special_ability_explode = 30,
	_monster_special_ability_dark_dream = 31,
	_monster_special_ability_light_dream = 32,
	_monster_special_ability_dark_taunt = 33,
	_monster_special_ability_light_taunt = 34,
	_monster_special_ability_relic_search = 35,
	_monster_special_ability_place_projectile = 36,
	_monster_special_ability_drop = 37,
	_monster_death_soft = 38,
	_monster_death_hard = 39,
	_monster_death_disintegration = 40,
	_monster_death_fire = 43
};

// monster_died procedure flags.
enum : uint16_t
{
	_monster_died_show_censored_death_flag = 1,
	_monster_died_clear_presets_flag = 2
};

// evaluate_monster results.
enum : uint16_t
{
	_evaluate_monster_controllable_flag = 1,
	_evaluate_monster_friendly_flag = 2,
	_evaluate_monster_owned_flag = 4
};

// monster_could_pick_up_object results (carried items).
enum : uint16_t
{
	_monster_could_pick_up_object_flag = 1,
	_monster_could_pick_up_flag_flag = 2,
	_monster_could_pick_up_ammunition_flag = 4,
	_monster_could_pick_up_by_promoting_flag = 8,
	_monster_could_pick_up_additional_flag = 16,
	_monster_could_pick_up_artifact_charge_flag = 32
};

// Exit effects of make_monster_invisible, entrance effects of make_monster_visible.
enum : int16_t
{
	_monster_exit_default = 0, // the definition's exit projectile group
	_monster_exit_world_knot = 1,
	_monster_exit_tain = 2,
	_monster_exit_fade_out = 3,

	_monster_entrance_none = -1,
	_monster_entrance_default = 0, // the definition's entrance projectile group
	_monster_entrance_world_knot = 1,
	_monster_entrance_tain = 2,
	_monster_entrance_fade = 3
};

// The internal projectile groups of every map.
enum : int16_t
{
	_internal_projectile_group_healing_start,
	_internal_projectile_group_healing_effect,
	_internal_projectile_group_paralysis_start,
	_internal_projectile_group_paralysis_effect,
	_internal_projectile_group_paralysis_done,
	_internal_projectile_group_stoning_start,
	_internal_projectile_group_stoning_effect,
	_internal_projectile_group_stone_impact_effect,
	_internal_projectile_group_stone_detonation_effect,
	_internal_projectile_group_teleport_in,
	_internal_projectile_group_teleport_out,
	_internal_projectile_group_tain_in,
	_internal_projectile_group_tain_out,
	_internal_projectile_group_hold_effect
};
static_assert(_internal_projectile_group_hold_effect + 1 == NUMBER_OF_INTERNAL_PROJECTILE_GROUPS);

// ---------------------------------------------------------------- the record

// One unit. Fields in the rules' order; "index" fields name a slot of their
// array (NONE for none), "identifier" fields the datum identifier that
// checks the slot was not reused. Times in game ticks, distances in world
// units, angles 65536 to the turn.
struct monster_data
{
	int16_t identifier; // datum identifier, 0 when the slot is free
	int16_t type; // monster definition in force (an artifact may override it; orig_type is the unit's own)
	uint32_t flags; // _monster_..._flag
	uint32_t extra_flags; // _monster_..._extra_flag

	int16_t object_index; // the unit's body (owner kind unit, owner_index this slot)
	int16_t carrying_object_index; // the item in hand, NONE none
	int16_t artifact_index; // artifact definition of the item in hand, NONE none
	int16_t local_projectile_group_index; // a local effect others attached (turned off at death), NONE none
	int16_t unit_type; // unit definition (its colouring and player); the monster definition is its monster_type
	int8_t owner_team_index; // team, NONE none
	int8_t owner_player_index; // player, NONE none
	uint8_t cell_impassability_flags; // bit n: the n-th of the eight neighbouring cells cannot be entered
	int8_t ticks_until_updating; // countdown of the per-unit update schedule
	uint16_t terrain_impassability_flags; // bit per terrain type, a copy of the definition's
	int16_t repeated_obstruction_count; // consecutive obstructed moves

	// Movement.
	int16_t path_index; // path datum, NONE none
	int16_t path_segment_length; // world units
	int8_t waypoint_count; // 0 .. MAXIMUM_WAYPOINTS_PER_MONSTER
	int8_t waypoint_index; // the waypoint being approached
	angle desired_yaw; // the facing it turns toward
	angle final_desired_yaw; // the facing at the end of a move (has_final_desired_yaw)
	world_point2d waypoints[MAXIMUM_WAYPOINTS_PER_MONSTER];
	world_point2d path_destination;

	// Targeting and attacks.
	world_point2d target_location; // point attacked or approached (has_valid_target_location)
	world_point2d last_target_location;
	int16_t target_location_height;
	int16_t target_monster_index; // unit attacked (has_valid_target_index), NONE none
	int16_t deferred_target_index; // target remembered while an order is carried out, NONE none
	int16_t attack_timer; // ticks until it may attack again
	int16_t confusion_timer; // ticks of confusion left
	int16_t estimated_projectile_flight_time; // from aiming
	angle estimated_projectile_pitch;
	int16_t projectile_initial_velocity;
	int16_t avoiding_object_index; // object being walked around, NONE none
	int16_t pick_up_object_index; // object to pick up, NONE none
	int16_t pick_up_object_identifier;
	int16_t aggressor_monster_index; // last unit that attacked it, NONE none
	int16_t internal_command_identifier; // map action that gave the current order, NONE for a player's order

	short_fixed mana;
	int16_t base_movement_speed; // world units a tick: this unit's own draw around the definition's

	// Formations.
	int16_t formation_identifier; // formation group; NONE none
	int16_t formation_position; // slot in the formation, NONE none
	// The formation the local player last chose for the unit, NONE none:
	// the number keys set it at once (no command) and only the local
	// selection reads it, to fill in a move's formation, so it is local.
	int16_t formation_index;
	int16_t last_formation_index;
	angle formation_angle;

	int16_t height_over_mesh; // the object's height above the ground (or media) surface

	// Actions and status.
	int8_t action; // _monster_action_...
	int8_t action_permutation; // variant of the action (see the permutation enum)
	int8_t ammunition_count;
	uint8_t display_dirty_flags; // _monster_..._dirty_flag
	uint8_t experience; // kills counted as experience
	int8_t battles_survived;
	int8_t original_name_string_index; // entry of the names list of orig_type's definition
	int8_t maximum_artifacts_carried;
	int8_t held_object_count; // items held besides the one in hand
	uint8_t unused0; // the record's padding, named
	int16_t held_object_indexes[MAXIMUM_HELD_OBJECTS_PER_MONSTER]; // their objects, NONE empty
	int16_t current_local_projectile_group_index; // the definition's local effect that follows it, NONE none
	int16_t current_overhead_text_index; // text shown over the unit, NONE none
	int16_t unused1;
	uint32_t artifact_timer; // ticks until a timed artifact override ends
	int32_t carried_artifact_flags; // flags of the artifact in hand, 0 none

	int16_t orig_type; // monster definition the unit was created with
	int16_t orig_base_movement_speed; // its speed at creation
	int16_t unused2[4];
	int32_t monster_map_action_data; // byte offset of its ambient-life record in the map actions' pool, NONE none
	int32_t unused4;
	int32_t marker_index; // the marker it came from, NONE none
	angle propelled_yaw; // direction of a propulsion
	int16_t propelled_timer;
	int16_t propulsion_speed;
	char name[MAXIMUM_MONSTER_NAME_LENGTH + 1]; // a given name, empty for the list's name
	uint8_t unused3[4];
};

// The died procedures: told, in registration order, that a unit died
// (flags 3), was deleted (2 or 3), changed owner (2) or left the map (0).
typedef void (*monster_died_proc)(int16_t monster_index, uint16_t flags);

// ---------------------------------------------------------------- life cycle

void initialize_monsters(void);
void initialize_monsters_for_new_map(void);
void dispose_monsters_from_old_map(void);
void initialize_internal_projectile_groups_for_new_map(void);
void preload_monster_sequences(void);
// The projectile group type of an internal group, NONE none.
int16_t get_internal_projectile_group_type(int16_t internal_group);

// ---------------------------------------------------------------- the table

int16_t get_monster_count(void); // one more than the highest slot in use
inline monster_data *get_monster_data(int16_t monster_index); // logs a bad or free slot; none
// None for a bad or free slot, quietly. Asked for every unit a rule looks
// at, so it reads the array in place (monster_data_array, monsters.cpp).
inline monster_data *try_get_monster_data(int16_t monster_index);
monster_data *get_monster_data_by_identifier(int16_t monster_index, int16_t identifier);

// ---------------------------------------------------------------- creation and removal

// The markers' procedures for unit markers.
int16_t new_monster_palette_entry(marker_palette_entry *entry);
int16_t new_monster(marker_data *marker);
int16_t new_monster_at_location(tag unit_tag, const world_location3d *location, int16_t player_index, uint32_t monster_flags,
	uint32_t extra_flags);
void init_monster(int16_t monster_index, int16_t monster_type, int16_t unit_type, int16_t object_index, int16_t player_index,
	int16_t team_index, uint16_t palette_flags, const world_location3d *location, bool reset_underwater_flags);
void kill_monster(int16_t monster_index, const damage_definition *definition, const damage_data *damage, int16_t death_type);
void delete_monster(int16_t monster_index, bool show_censored_death);
void eliminate_units_of_losing_team(int16_t team_index);
void make_monster_invisible(int16_t identifier, int16_t exit_type);
int16_t make_monster_visible(int16_t identifier, int16_t entrance_type);
// False (logged) when all eight places are taken.
bool register_monster_died_proc(monster_died_proc proc);
void call_monster_died_procs(int16_t monster_index, uint16_t flags);

// ---------------------------------------------------------------- ownership and identity

void detach_monster(int16_t monster_index, int16_t new_owner_player_index, bool silent);
void change_monster_owner(int16_t monster_index, int16_t owner_player_index);
void monster_player_control_changed(int16_t monster_index);
int16_t find_player_unit_type_for_monster(int16_t player_index, int16_t monster_index);
void monster_change_identifier(int16_t monster_index);
int16_t monster_indexes_to_monster_identifiers(const int16_t *indexes, int16_t *identifiers, int16_t count);
int16_t monster_identifiers_to_monster_indexes(const int16_t *identifiers, int16_t *indexes, int16_t count);
int16_t remove_incapacitated_monster_indexes(int16_t *indexes, int16_t count);
int16_t remove_monster_indexes_under_user_control(int16_t *indexes, int16_t count);
int16_t remove_monsters_that_have_left_the_mesh(int16_t *indexes, int16_t count);
void unmark_monsters_being_traded(void);
uint16_t evaluate_monster(int16_t monster_index);
world_distance get_centerpoint_of_monster_indexes(int16_t count, const int16_t *indexes, world_point2d *centerpoint);

// ---------------------------------------------------------------- presentation

const char *get_monster_name(int16_t monster_index);
const char *get_monster_spelling(int16_t monster_type, int16_t count);
void play_monster_sound(int16_t monster_index, int16_t sound_kind);
void play_monsters_sound(const int16_t *indexes, int16_t count, int16_t sound_kind);
void crossfade_monster_color_table_permutation(int16_t monster_index, int16_t permutation, int16_t ticks);
void set_monster_magical_invisibility(int16_t monster_index, bool invisible);

// ---------------------------------------------------------------- the inline lookup

extern datum_globals *const monster_data_array;

// A slot below the count has its records block: the block is allocated once
// (initialize_monsters) and kept for the run, and the count rises above 0
// only in an array that has one (it is NONE until then).
inline monster_data *try_get_monster_data(int16_t monster_index)
{
	const datum_globals *array = monster_data_array;
	if (monster_index < 0 || monster_index >= array->count) return nullptr;
	monster_data *monster = static_cast<monster_data *>(array->data) + monster_index;
	return monster->identifier ? monster : nullptr;
}

// The rules ask for their units very often: a used slot is found here, and
// anything else (a bad index, a free slot) goes on to the logging lookup.
monster_data *get_monster_data_or_log(int16_t monster_index);
inline monster_data *get_monster_data(int16_t monster_index)
{
	if (monster_data *monster = try_get_monster_data(monster_index)) return monster;
	return get_monster_data_or_log(monster_index);
}

// ---------------------------------------------------------------- digest

// Every used slot's lock-step fields.
void monsters_add_to_digest(world_digest *digest);
