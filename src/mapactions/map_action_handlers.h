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

struct spatial_group;
struct world_point2d;
typedef uint16_t angle;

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

// Groups, guard groups and surrounding (group_handlers.cpp).
int32_t group_action_proc(int16_t action_index); // 'grou'
int32_t guard_group_action_proc(int16_t action_index); // 'guar'
int32_t split_up_group_action_proc(int16_t action_index); // 'spup'
int32_t surround_action_proc(int16_t action_index); // 'surr'
int32_t look_action_proc(int16_t action_index); // 'look'
// Replaces a group's states (at most 16) and stops its pass ('subs' -1);
// "isn't a group action!" for another tag.
void set_group_action_state(int16_t group_action_index, const int16_t *state_action_identifiers, int32_t count);
// A cluster of a team neither `team_index` nor allied with it.
bool is_enemy_group(const spatial_group *group, int16_t team_index);
// The guard decision from `point` over the action's two 'radi' (inner,
// outer) and the units' team: 0 guarding, or `attacking`; *attack when an
// attack order is due. One draw only between the radii while not attacking.
int16_t decide_guard_substate(int16_t action_index, const world_point2d *point, int16_t team_index, int16_t unit_count, int16_t previous,
	int16_t attacking, bool *attack);

// Platoons, squads and platoon movement (platoon_handlers.cpp).
int32_t platoon_action_proc(int16_t action_index); // 'plat'
int32_t squad_action_proc(int16_t action_index); // 'squa'
int32_t platoon_movement_action_proc(int16_t action_index); // 'plmo' and 'plsc'
// Makes a state action current (NONE: none) and resets the platoon.
void set_platoon_state(int16_t platoon_action_index, int16_t state_action_index);
// Empties '#squ' and triggers the initializers (the squads).
void reset_platoon(int16_t platoon_action_index);
// A squad without live units is marked succeeded.
void test_squad_for_elimination(int16_t squad_action_index);
void generate_platoon_movement_commands(int16_t platoon_action_index, const world_point2d *destination, uint16_t facing);
void generate_squad_movement_commands(int16_t squad_action_index, const world_point2d *platoon_origin, const world_point2d *destination,
	uint16_t platoon_facing, uint16_t final_facing);

// Escort and support (escort_handlers.cpp).
int32_t follow_action_proc(int16_t action_index); // 'foll'
int32_t lead_action_proc(int16_t action_index); // 'lead'
int32_t shaman_action_proc(int16_t action_index); // 'sham'
int32_t invisible_action_proc(int16_t action_index); // 'invi'
int32_t legion_action_proc(int16_t action_index); // 'legi'
// Marks a legion called to attack by an ally ("invalid legion ally: %s" for another tag).
void call_legion_as_ally(int16_t action_index);

// Assault (assault_handlers.cpp).
int32_t assassin_action_proc(int16_t action_index); // 'assa'
int32_t meander_action_proc(int16_t action_index); // 'mean'
int32_t melee_action_proc(int16_t action_index); // 'mele'
int32_t suicide_action_proc(int16_t action_index); // 'suic'

// Harass (harass_handler.cpp).
int32_t harass_action_proc(int16_t action_index); // 'girl'
// The hostile cluster whose centre is nearest (strictly nearer replaces)
// and nearer than the radius, copied into `group`.
bool find_closest_enemy_group(const world_point2d *position, int16_t team_index, int32_t visibility_radius, spatial_group *group);
// The cluster of another team (no alliance test) nearest by its reach's
// edge among those whose centre is nearer than the radius.
bool find_closest_timid_enemy_group(const world_point2d *position, int16_t team_index, int32_t visibility_radius, world_point2d *enemy_center,
	angle *enemy_facing, int32_t *enemy_attack_radius, int32_t *distance);
void retreat_from_enemy(int16_t monster_index, const world_point2d *position, const spatial_group *enemy_group);
void circle_around_enemy(int16_t monster_index, const world_point2d *position, const spatial_group *enemy_group);
