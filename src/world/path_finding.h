// path_finding: the ways units find over the mesh.
//
// new_path runs a best-first search over mesh cells from a unit's cell to
// its goal's, confined to a window of PATH_BOX_WIDTH cells a side placed
// around the unit, with at most MAXIMUM_NODES nodes; the chain of cells it
// finds is cut into straight runs, string-pulled into straight legs, and
// only the first leg's end is kept: the path's waypoint, the point the unit
// walks to next. A unit asks again when it gets there (units/monster_movement).
//
// Costs: a step out of a cell that was itself reached diagonally (or out of
// the start) costs 22, any other 16, whatever the new step's direction; a
// burning cell adds five times that, scaled by the unit's fire modifier.
// Each cell is reached once, by the first way found; the open list is kept
// sorted by total cost, newest first among equals. The search ends at the
// goal, at the first step that would leave the window (a partial path), or
// when the list runs empty (a partial path to the node nearest the goal by
// the estimate, or PATH_MUST_BE_RECOMPUTED when no node beats the start).
//
// Lifetimes: the node buffer and the visit marks are allocated once for
// the run (initialize_pathfinding) and reused by every search; the data
// array "path" (MAXIMUM_PATHS) is emptied for every map; a path lives from
// new_path to delete_path. Only the scratch of postprocessing is allocated
// per call.
//
// Lock step: integers only, every tie-break fixed; no random numbers. The
// paths join the world digest. The unit record is handed over by the units'
// hook (path_finding_unit_hooks); burning cells from the fire (fire.h).
#pragma once

#include <cstdint>

#include "world_math.h"

struct mesh_cell;
struct monster_data;
struct world_digest;

enum
{
	PATH_BOX_WIDTH = 128, // the search window, in cells
	MAXIMUM_NODES = 1024,
	COST_PER_CELL = 16,
	DIAGONAL_COST_PER_CELL = 22,
	FIRE_PENALTY_MULTIPLIER = 5,
	MAXIMUM_PATHS = 400,
	MAXIMUM_TEMPORARY_WAYPOINTS = 24,
	MAXIMUM_RAW_WAYPOINTS = MAXIMUM_TEMPORARY_WAYPOINTS - 1,
	MAXIMUM_STRAIGHT_LINE_DISTANCE = 30720, // a longer leg is tested in pieces
	PATH_MUST_BE_RECOMPUTED = -2,
	// report_obstructed_cell_bounds: at most the four orthogonal neighbours.
	MAXIMUM_OBSTRUCTED_CELL_BOUNDS = 4
};

// The direction masks of the eight steps (numbers in world_math.h).
enum : uint8_t
{
	_northeast_flag = 1 << _direction_northeast,
	_southeast_flag = 1 << _direction_southeast,
	_southwest_flag = 1 << _direction_southwest,
	_northwest_flag = 1 << _direction_northwest,
	_north_flag = 1 << _direction_north,
	_east_flag = 1 << _direction_east,
	_south_flag = 1 << _direction_south,
	_west_flag = 1 << _direction_west
};

// path_variables.flags and postprocessed_path_data.flags
enum : uint16_t
{
	_partial_path_bit = 0,
	_partial_path_flag = 1 << _partial_path_bit
};

// A request; the caller owns it, new_path reads and writes it.
struct path_variables
{
	uint16_t flags; // 0 from the caller; _partial_path_flag added by the search
	uint16_t terrain_impassability_flags; // bit per terrain type
	int32_t owner_object_index; // the unit's object
	world_point2d p0; // start, clamped to the mesh by new_path
	world_point2d p1; // goal, clamped; set to p0 when no progress is possible
	int16_t x0, y0; // start cell (filled in)
	int16_t x1, y1; // goal cell (filled in)
};

// One path: a datum of the array "path".
struct postprocessed_path_data
{
	int16_t identifier; // datum identifier
	uint16_t flags; // the request's flags after the search
	world_point2d waypoint; // where the unit walks next
	int32_t monster_index; // the unit owning it
};

// One box of report_obstructed_cell_bounds (world units, inclusive).
struct obstructed_cell_bounds
{
	world_distance xmin, xmax, ymin, ymax;
};

// ---------------------------------------------------------------- life cycle

// Start-up: the node buffer, the visit marks and the array (out of
// memory ends the program).
void initialize_pathfinding(void);
void initialize_pathfinding_for_new_map(void);
void dispose_pathfinding_from_old_map(void);

// ---------------------------------------------------------------- paths

// A path for the unit from variables->p0 to variables->p1: its index, NONE
// when the array is full (nothing changed), or PATH_MUST_BE_RECOMPUTED when
// the unit can go nowhere (p1 is then p0; ask again). On success the unit's
// path_destination is the path's waypoint and variables->flags its flags.
int16_t new_path(int16_t monster_index, path_variables *variables);
// Deletes the path the index names (NONE: nothing) and sets it to NONE.
void delete_path(int16_t *path_index);
// The path of an index, or none.
const postprocessed_path_data *get_path_data(int16_t path_index);

// Whether the straight line from p0 to p1 crosses no cell impassable to the
// mask (nor, with a non-zero fire modifier, a burning cell): the test legs
// are pulled with.
bool path_straight_line_is_clear(const world_point2d *p0, const world_point2d *p1, uint16_t terrain_impassability_flags,
	int16_t fire_modifier);

// Whether either triangle of the cell has a terrain type the mask's bits
// close.
bool path_cell_is_impassable(const mesh_cell *cell, uint16_t terrain_impassability_flags);

// The search estimate of a cell for a goal cell (16 a cell, the shorter axis
// counting half).
int16_t path_estimate(int32_t x, int32_t y, int32_t goal_x, int32_t goal_y);

// ---------------------------------------------------------------- model-obstructed cells

// When cell (x, y) lies on the mesh, holds a model and has terrain 14 or 15
// (walking or flying impassable) in either triangle, appends its box grown
// by `radius` to bounds[*count] and counts it (at most
// MAXIMUM_OBSTRUCTED_CELL_BOUNDS in all). Units moving and paths ending
// beside models clip against these boxes.
void report_obstructed_cell_bounds(int32_t x, int32_t y, obstructed_cell_bounds *bounds, int16_t *count, world_distance radius);
// Indoors a cell is obstructed when either triangle's terrain is 15.
bool indoor_cell_obstruction_proc(int32_t x, int32_t y);

// ---------------------------------------------------------------- hooks

// What the search needs of the units (registered from
// units_registration.cpp). Defaults: no unit record; the fire modifier of
// the object definition of the request's object.
struct path_finding_unit_hooks
{
	monster_data *(*get_monster_data)(int16_t monster_index);
	// The unit's effect modifier for magical (and fire) damage, 8.8, by the
	// rules of the game-play version.
	int16_t (*monster_fire_modifier)(int16_t monster_index);
};
void register_path_finding_unit_hooks(const path_finding_unit_hooks *hooks);

// Whether a cell carrying _mesh_cell_was_or_is_on_fire_flag burns now.
// Default: the fire's cell_is_on_fire; tests put their own fires here.
struct path_finding_world_hooks
{
	bool (*cell_is_on_fire)(int32_t cell_x, int32_t cell_y);
};
void register_path_finding_world_hooks(const path_finding_world_hooks *hooks);

// ---------------------------------------------------------------- the world digest

void add_paths_to_world_digest(world_digest *digest);
