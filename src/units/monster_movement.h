// monster_movement: units walking over the landscape.
//
// monster_needs_new_path chooses what a unit approaches (its pick-up, its
// target or a point of retreat from it, its current waypoint, or a final
// facing) and asks path_finding for the next leg, bent around obstacles by
// obstacle_avoidance; a unit that has arrived takes its next waypoint, loops
// or stops. monster_moving is the tick of the moving, turning, holding and
// aiming actions: turning toward the desired yaw, stepping along the yaw
// (each tick for smooth movers, on each new animation frame by the frame's
// ticks for the others), the collisions that follow (targets offered,
// pauses behind allies and after 30 obstructions in a row, the map's edge),
// and footprints and splashes. move_monster_object resolves one step
// against the other objects of four cells, model-obstructed cells and the
// unit's cell impassability mask, and handles media. The obstruction tests
// that aiming uses (objects and the ground on a line of fire) and points of
// retreat are here too.
//
// State: none of its own; everything lives in the unit and object records.
// Lock step, except the footprints, which darken the local shadow map with
// local_random.
#pragma once

#include <cstdint>

#include "world_math.h"

struct monster_data;
struct monster_definition;
struct object_data;

enum
{
	MINIMUM_DISTANCE_FROM_PATH_DESTINATION = 85, // nearer counts as arrived
	TICKS_UNTIL_UPDATING_MONSTER_YAW = 15,
	STATIONARY_TURN_ANGULAR_CUTOFF = 16384,
	MAXIMUM_REPEATED_OBSTRUCTIONS_BEFORE_STOPPING = 30,
	MINIMUM_PAUSING_TIME = 10,
	RETREAT_SCAN_RADIUS = 10, // cells
	RETREATING_ARC = 21845,
	MONSTER_CONTRAIL_FADE_OUT_TIME = 60,
	DEFAULT_GROUND_CHECK_DISTANCE = 2560,
	NONFALLING_GROUND_CHECK_DISTANCE = 4096,
	GROUND_CHECK_SUBDIVISIONS = 15,
	DEFAULT_OBJECT_CHECK_DISTANCE = 2048,
	TARGET_LOCATION_OBSTRUCTION_CHECK_DISTANCE = 768,
	MONSTER_WORLD_EDGE_MARGIN = 992,
	_valid_footprint_terrain_flags = 1664 // desert, marsh, snow
};

// The step speed on a terrain (8.8 world units a tick): the base speed times
// the terrain's movement modifier + 1; running doubles it, or for a unit
// that can charge adds the percentage of terrain-cost byte 8 (a fifth when
// it is 0 or less).
int32_t monster_movement_speed(const monster_data *monster, const monster_definition *definition, int16_t terrain);
// One tick of moving, turning, holding for attack or aiming.
void monster_moving(int16_t monster_index);
// The same with the unit's record, definition and object as the lookups of
// monster_moving(monster_index) would give them now (the unit's tick has
// them and passes them when nothing since could have freed the unit or
// changed its type or object).
void monster_moving(int16_t monster_index, monster_data *monster, const monster_definition *definition, object_data *object);
// Chooses what to approach and asks for a path (needs_new_path was set).
void monster_needs_new_path(int16_t monster_index);
// Moves a unit's object by its velocity: the move flags of objects.h, the
// object struck in the high 16 bits.
uint32_t move_monster_object(int16_t object_index);

// The unit's neighbouring impassable triangles at a point (bits 0-1 its own
// cell's, 4-7 the south, west, north and east neighbours').
uint8_t build_cell_impassability_flags(uint16_t terrain_impassability_flags, const world_point2d *point);
// Rebuilds the mask of every unit in the 3 x 3 cells around a cell whose
// terrain changed, and sets their needs_new_path.
void update_monster_impassability_for_cell(int32_t cell_x, int32_t cell_y);
// Whether two units keep apart by their path-finding radii.
bool use_monster_pathfinding_radius(int16_t monster_index, int16_t obstructing_monster_index);
// The same for a unit and another that monsters_are_allied calls its ally
// (their records in hand).
bool use_monster_pathfinding_radius_with_ally(const monster_data *monster, const monster_data *other, int16_t obstructing_monster_index);

// The height of a position on the ground, on media when it floats, or at a
// kept height above the surface.
void get_height_for_new_position(world_point3d *position, bool floats, bool maintain_constant_height, int16_t current_height_above_mesh,
	bool *over_media);
void update_monster_location_height(int16_t monster_index);
// Sets the object's on-ground and under-media marks for a unit standing at
// `position` (over_media: from get_height_for_new_position); answers
// entered or exited media.
uint32_t set_monster_object_media_state(object_data *object, const monster_definition *definition, const world_point3d *position,
	bool over_media);

// The nearest solid, visible object on the line of fire, or NONE.
int16_t check_for_object_obstruction(int16_t source_object_index, const world_point3d *origin, const world_point3d *target,
	world_distance maximum_check_distance, angle pitch, bool check_pitch, bool dont_shoot_over_friendlies, bool guided_projectile);
// Sets `obstructed` when the landscape blocks the line (a pitch whose
// estimate is a quarter turn has no tangent: obstructed).
// `projectile_object_definition` is the projectile's object definition
// (none: a falling shot).
struct object_definition;
void check_for_ground_obstruction(const world_point3d *origin, const world_point3d *target, angle pitch, bool *obstructed,
	const object_definition *projectile_object_definition);

// A point 4096 away from the danger and from the units around; whether
// anything pushed. `dangerous_point` may be none.
bool generate_point_of_retreat(int16_t monster_index, const world_point2d *dangerous_point, world_point2d *point_of_retreat,
	angle *facing_of_retreat);

// For drawing between ticks: a moving unit's speed on its terrain along its yaw.
void find_monster_smooth_velocity(int16_t object_index, world_vector3d *velocity);

// The fire modifier path finding charges a unit (its effect modifier for
// magical damage, by the version's rule).
int16_t monster_fire_modifier(int16_t monster_index);
