// map_action_handlers: the handlers of the scheduler's table
// (map_action_scheduler.cpp), one per action tag, each in the module of its
// kind. Every handler takes the index of the action being triggered and
// returns _map_action_proc_..._flag bits; the conventions are in
// map_action_scheduler.h and map_action_parameters.h.
//
// A handler is declared here when it is built and its row in the table then
// names it; rows of handlers not built yet hold none.
#pragma once

#include <cstdint>

#include "world_math.h"

// Logic and flow (logic_handlers.cpp).
int32_t action_list_action_proc(int16_t action_index); // 'acli'
int32_t sniffer_action_proc(int16_t action_index); // 'snif'
int32_t delay_action_proc(int16_t action_index); // 'dela'
int32_t endgame_action_proc(int16_t action_index); // 'endg'
int32_t lock_action_proc(int16_t action_index); // 'lock'
int32_t mission_action_proc(int16_t action_index); // 'miss'
int32_t munger_action_proc(int16_t action_index); // 'mung'
int32_t math_action_proc(int16_t action_index); // 'math', from 1700

// The geometry filter (geometry_filter.cpp).
int32_t geometry_filter_action_proc(int16_t action_index); // 'geom'

// Unit tests and queries (unit_test_handlers.cpp).
int32_t test_units_action_proc(int16_t action_index); // 'tuni'
int32_t query_units_action_proc(int16_t action_index); // 'quni', from 1800

// Ambient life (ambient_life.cpp).
int32_t bear_action_proc(int16_t action_index); // 'bear', from 1800
int32_t chicken_action_proc(int16_t action_index); // 'chic'
int32_t deer_action_proc(int16_t action_index); // 'deer'
int32_t peasant_action_proc(int16_t action_index); // 'peas'
int32_t soaring_action_proc(int16_t action_index); // 'soar'

// Network game conditions (netgame_handlers.cpp).
int32_t goal_action_proc(int16_t action_index); // 'goal'
int32_t game_type_action_proc(int16_t action_index); // 'ngty'
int32_t netgame_time_action_proc(int16_t action_index); // 'plan'
int32_t player_count_action_proc(int16_t action_index); // 'plyc'

// World effects (world_effect_handlers.cpp).
int32_t ingame_fade_action_proc(int16_t action_index); // 'fade', from 1700
int32_t local_projectile_group_action_proc(int16_t action_index); // 'lpgr'
int32_t particle_system_action_proc(int16_t action_index); // 'part'
int32_t lightning_action_proc(int16_t action_index); // 'ligh'
int32_t mesh_cell_action_proc(int16_t action_index); // 'mece'
int32_t model_animation_action_proc(int16_t action_index); // 'anim'
int32_t model_effect_action_proc(int16_t action_index); // 'moef'
int32_t move_marker_action_proc(int16_t action_index); // 'moma'
int32_t object_control_action_proc(int16_t action_index); // 'obco'
int32_t sound_action_proc(int16_t action_index); // 'soun'
int32_t ambient_sound_action_proc(int16_t action_index); // 'ambi'

// Camera movement and world knots (camera_knot_handlers.cpp).
int32_t observer_movement_action_proc(int16_t action_index); // 'obmo'
int32_t world_knot_action_proc(int16_t action_index); // 'knot'
// One step of the scripted camera flight; the shell's camera control calls
// it once a tick while _camera_controlled_by_map_actions_flag is set. Local.
void handle_observer_movement_actions(void);
world_distance get_centerpoint_of_points(int32_t point_count, const world_point2d *points, world_point2d *centerpoint, bool find_center_from_bounding_box);
// Up to 32 identifiers of live, visible units inside the circle; their count.
int32_t get_monster_identifiers_inside_radius(const world_point2d *center, world_distance radius, int16_t *identifiers);

// Unit orders (unit_order_handlers.cpp).
int32_t general_command_action_proc(int16_t action_index); // 'gene'
int32_t movement_command_action_proc(int16_t action_index); // 'move'
int32_t attack_command_action_proc(int16_t action_index); // 'atta'
int32_t pick_up_object_action_proc(int16_t action_index); // 'pick'
int32_t rout_action_proc(int16_t action_index); // 'rout'
int32_t wander_action_proc(int16_t action_index); // 'wand'

// Unit control (unit_control_handler.cpp).
int32_t unit_control_action_proc(int16_t action_index); // 'ctrl'
