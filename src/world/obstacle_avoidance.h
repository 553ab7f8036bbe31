// obstacle_avoidance: bending a unit's destination around solid objects.
//
// A path (path_finding.h) knows only terrain. adjust_path_destination_for_
// obstacles takes the unit's path waypoint as its destination, gathers the
// solid objects of a 16 x 16-cell box placed mostly ahead of the unit (at
// most 64, with the unit filters: allies walking the same way, fliers and
// walkers, sizes, pausing units...), pulls a destination that lies on one
// back toward the unit in tenths, and aims the unit at a tangent point
// beside the widest obstacle in its way, searching the left and the right
// side level by level (at most 21 levels each) and keeping to the side of
// last time when it meets the same object again.
//
// Lifetimes: avoidance_globals is rebuilt at every call; nothing persists
// but the unit's own fields (path_destination, has_obstructed_path,
// deviating_left, avoiding_object_index).
//
// Lock step: integers and the trigonometric tables only; no random numbers.
// The unit records and definitions come through the units' hooks; scenery
// definitions from the scenery (scenery.h).
#pragma once

#include <cstdint>

#include "world_math.h"

struct monster_data;
struct monster_definition;

enum
{
	MINIMUM_AVOID_RADIUS = 85,
	FUDGE_FACTOR = 10,
	TRUE_AVOID_RADIUS = 255,
	FIND_POSSIBLE_OBSTACLES_BOX_WIDTH = 16,
	MAXIMUM_OBSTACLES_TO_CONSIDER = 64,
	ITERATION_CUTOFF = 20,
	MAXIMUM_PATH_SEGMENT_DISTANCE = 8192,
	OVERSHOOT_DISTANCE = 256,
	MINIMUM_ADJUST_RADIUS = 128,
	ATTACK_ADJUST_RADIUS = 512,
	DISTANCE_TO_AVOID_SLOWPOKES = 1024,
	MAXIMUM_ENDPOINT_RETRIES = 10
};

// obstacle.flags
enum : uint16_t
{
	_obstacle_is_friendly_monster_bit = 0,
	_obstacle_is_temporary_bit = 1,

	_obstacle_is_friendly_monster_flag = 1 << _obstacle_is_friendly_monster_bit,
	_obstacle_is_temporary_flag = 1 << _obstacle_is_temporary_bit
};

enum : int16_t
{
	_finding_leftmost = 0,
	_finding_rightmost = 1
};

struct obstacle
{
	uint16_t flags;
	world_point2d center;
	int16_t radius;
	int16_t object_index;
};

// Recomputes the unit's path_destination from its path's waypoint, bent
// around the solid objects ahead, and keeps its obstruction fields.
void adjust_path_destination_for_obstacles(int16_t monster_index);

// The obstacles the last call gathered, in scan order (tests); none when it
// ended before needing them.
int16_t get_avoidance_obstacles(const obstacle **obstacles);

// The tangent search's quick test: the box around a probe segment from
// `start` to `probe`, widened by `limit`. A centre outside it is farther
// than `limit` (distance2d_exceeds) from any point closest_point_on_line_
// segment2d finds on the segment; an unbounded box (coordinates or limit
// where that could wrap) passes nothing over.
struct avoidance_probe_box
{
	bool bounded;
	int32_t x0, x1, y0, y1;
};
avoidance_probe_box make_avoidance_probe_box(world_point2d start, world_point2d probe, int32_t limit);
inline bool avoidance_probe_box_passes_over(const avoidance_probe_box &box, world_point2d center)
{
	return box.bounded && (center.x < box.x0 || center.x > box.x1 || center.y < box.y0 || center.y > box.y1);
}

// ---------------------------------------------------------------- hooks

// What avoidance needs of the units (units_registration.cpp). Defaults: no
// unit record, no definition, nobody allied, no path-finding radii.
struct obstacle_avoidance_unit_hooks
{
	monster_data *(*get_monster_data)(int16_t monster_index);
	const monster_definition *(*get_monster_definition)(int16_t monster_type);
	bool (*monsters_are_allied)(const monster_data *monster0, const monster_data *monster1);
	// use_monster_pathfinding_radius for two units monsters_are_allied
	// calls allies (it is asked only of them), their records in hand.
	bool (*use_monster_pathfinding_radius_with_ally)(const monster_data *monster, const monster_data *ally, int16_t ally_index);
	// The largest pathfinding radius of the map's unit definitions (none:
	// every unit in the box is looked at in full).
	int16_t (*largest_pathfinding_radius)(void);
};
void register_obstacle_avoidance_unit_hooks(const obstacle_avoidance_unit_hooks *hooks);

// The flags of scenery definition `scenery_type`, false when the index
// names no loaded definition. Default: the scenery's own definitions;
// tests put theirs here.
struct obstacle_avoidance_world_hooks
{
	bool (*get_scenery_definition_flags)(int16_t scenery_type, uint32_t *flags);
};
void register_obstacle_avoidance_world_hooks(const obstacle_avoidance_world_hooks *hooks);

// The answer of that hook, or of the scenery (the units' movement asks it
// too): false when no definition has that index, which is bounded to the
// table.
bool get_obstacle_scenery_flags(int16_t scenery_type, uint32_t *flags);
