// path_finding: the search, the postprocessing and the straight-line test.
//
// Search window: the origin is chosen per axis so the unit's cell lies 64
// cells in from the window's west (south) edge, pushed inward at the mesh's
// edges; window cells are 8-bit coordinates 0..127. The start node is node
// 0 and its cell is not marked visited, so a neighbour may step back into
// it once. A neighbour cell is marked when it is first reached, even when
// the node buffer is full and no node is made for it.
//
// Postprocessing: the steps from the start to the end node are replayed;
// each straight run leaves one raw waypoint, its last cell's centre (at most
// MAXIMUM_RAW_WAYPOINTS, the last one sliding along a final run). From the
// unit's position, each raw waypoint is kept only when the straight line
// from the previous kept point to the next one is blocked; a full path ends
// with the goal itself. A single straight leg to the goal is clipped back
// to where it enters the box of a model-obstructed cell beside the goal.
//
// path_globals: `nodes` and `visit_marks` live for the run (allocated once);
// the search fields (node count, open list, best node) live for one search;
// the "path" array for the map; the hooks for the run.
#include "path_finding.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "data_arrays.h"
#include "errors.h"
#include "fire.h"
#include "game_version_access.h"
#include "mesh.h"
#include "model_collisions.h"
#include "monsters.h"
#include "objects.h"
#include "world_digest.h"

#include "lockstep.h"

namespace {

enum
{
	PATH_BOX_HALF_WIDTH = PATH_BOX_WIDTH / 2,
	VISIT_MARKS_SIZE = PATH_BOX_WIDTH * PATH_BOX_WIDTH * 2, // bytes
	DIAGONAL_FIRE_PENALTY = FIRE_PENALTY_MULTIPLIER * DIAGONAL_COST_PER_CELL, // 110
	ORTHOGONAL_FIRE_PENALTY = FIRE_PENALTY_MULTIPLIER * COST_PER_CELL, // 80
	// The postprocessing scratch: a cell position and one byte per step.
	PATH_DATA_BUFFER_SIZE = 4 + MAXIMUM_NODES
};

// One search node (16 bytes).
struct path_node
{
	int16_t next_node; // NONE (the open list is a heap of node indexes)
	int16_t parent_node; // NONE for the start
	int8_t x, y; // window cell
	int8_t direction; // of the step that reached it, NONE for the start
	int8_t unused;
	int16_t cost; // from the start
	int16_t total_cost; // cost plus the estimate to the goal
	int16_t pad[2];
};
static_assert(sizeof(path_node) == 16);
static_assert(MAXIMUM_NODES * sizeof(path_node) == 16384);
static_assert(VISIT_MARKS_SIZE == 32768);

struct path_global_data
{
	path_node *nodes; // for the run
	// A window cell is visited by the present search when its mark is the
	// search's own: a new search takes the next mark instead of clearing
	// every cell (all are cleared when the marks wrap to 0).
	uint16_t *visit_marks; // for the run
	datum_globals paths; // "path": for the map
	path_finding_unit_hooks unit_hooks; // for the run
	path_finding_world_hooks world_hooks; // for the run

	// One search.
	int16_t node_count;
	// The open list, kept as a binary heap of node keys: its first node is
	// the one a list sorted by total cost would hold first, where a node is
	// inserted before every node of its cost or more (so among equal costs
	// the newest, the highest index, comes first). The same order in
	// O(log n) per node instead of a walk of the list. A key (open_key) holds
	// that order in one number, the node's index in its low half.
	int16_t open_count;
	int16_t best_node; // the node with the smallest estimate so far
	int16_t best_estimate;
	int16_t goal_x, goal_y; // global cells
	int32_t origin_x, origin_y; // the window's south-west cell
	uint32_t open_heap[MAXIMUM_NODES];
	uint16_t visit_mark; // the present search's
};

path_global_data path_globals = {
	nullptr,
	nullptr,
	{"path", MAXIMUM_PATHS, sizeof(postprocessed_path_data), 0, 0, NONE, 0, 0, nullptr, nullptr},
	{},
	{},
	0,
	0,
	NONE,
	0,
	0,
	0,
	0,
	0,
	{},
	0,
};

monster_data *hooked_monster(int16_t monster_index)
{
	return path_globals.unit_hooks.get_monster_data ? path_globals.unit_hooks.get_monster_data(monster_index) : nullptr;
}

bool cell_burns(int32_t x, int32_t y, const mesh_cell *cell)
{
	if (!(cell->flags & _mesh_cell_was_or_is_on_fire_flag)) return false;
	return path_globals.world_hooks.cell_is_on_fire ? path_globals.world_hooks.cell_is_on_fire(x, y) : cell_is_on_fire(x, y);
}

bool terrain_is_impassable(uint16_t mask, int16_t terrain)
{
	return (mask >> terrain) & 1;
}

int16_t fire_modifier_of(int16_t monster_index, const path_variables *variables)
{
	if (path_globals.unit_hooks.monster_fire_modifier) return path_globals.unit_hooks.monster_fire_modifier(monster_index);
	const object_data *object = variables->owner_object_index >= INT16_MIN && variables->owner_object_index <= INT16_MAX
		? get_object_data(int16_t(variables->owner_object_index))
		: nullptr;
	return object ? get_object_definition(object->type)->effect_modifiers[_effect_modifier_magical_damage] : int16_t(SHORT_FIXED_ONE);
}

// ---------------------------------------------------------------- the window and the bitmap

int32_t window_origin(int32_t start, int32_t size)
{
	if (start < PATH_BOX_HALF_WIDTH) return 0;
	if (start < size - (PATH_BOX_HALF_WIDTH - 1)) return start - PATH_BOX_HALF_WIDTH;
	return size - PATH_BOX_WIDTH;
}

bool visited(int32_t x, int32_t y)
{
	return path_globals.visit_marks[x + PATH_BOX_WIDTH * y] == path_globals.visit_mark;
}

void mark_visited(int32_t x, int32_t y)
{
	path_globals.visit_marks[x + PATH_BOX_WIDTH * y] = path_globals.visit_mark;
}

// ---------------------------------------------------------------- the neighbours of a cell

// The directions into neighbours on the mesh neither of whose triangles is
// impassable, less those the cell's own impassable triangles close.
uint8_t passable_neighbour_mask(int32_t x, int32_t y, uint16_t impassability)
{
	const int32_t width = get_mesh_width(), height = get_mesh_height_in_cells();
	uint8_t mask = 0;
	const mesh_cell *cells = get_mesh_cells();
	const mesh_cell *cell;
	if (cells && x >= 1 && x < width - 1 && y >= 1 && y < height - 1)
	{
		// Away from the mesh's edges every neighbour lies on it: the cells are
		// read in place.
		cell = cells + x + y * width;
		for (int16_t direction = 0; direction < NUMBER_OF_DIRECTIONS; ++direction)
		{
			const mesh_cell *neighbour = cell + direction_delta_x[direction] + direction_delta_y[direction] * width;
			if (!path_cell_is_impassable(neighbour, impassability)) mask = uint8_t(mask | (1 << direction));
		}
	}
	else
	{
		for (int16_t direction = 0; direction < NUMBER_OF_DIRECTIONS; ++direction)
		{
			const int32_t nx = x + direction_delta_x[direction], ny = y + direction_delta_y[direction];
			if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
			if (!path_cell_is_impassable(get_mesh_cell(nx, ny), impassability)) mask = uint8_t(mask | (1 << direction));
		}
		cell = get_mesh_cell(x, y);
	}

	const bool upper_closed = terrain_is_impassable(impassability, cell_terrain_type(cell, 0));
	const bool lower_closed = terrain_is_impassable(impassability, cell_terrain_type(cell, 1));
	if (((x + y) & 1) == 0)
	{
		// Split from south-west to north-east.
		if (upper_closed) mask = uint8_t(mask & ~(_northwest_flag | _north_flag | _west_flag));
		if (lower_closed) mask = uint8_t(mask & ~(_southeast_flag | _east_flag | _south_flag));
	}
	else
	{
		// Split from north-west to south-east.
		if (upper_closed) mask = uint8_t(mask & ~(_southwest_flag | _south_flag | _west_flag));
		if (lower_closed) mask = uint8_t(mask & ~(_northeast_flag | _north_flag | _east_flag));
	}
	return mask;
}

// ---------------------------------------------------------------- the open list

// A node's key: node a leaves the open list before node b exactly when its
// key is the smaller, that is when its total cost is the lower or, at equal
// costs, its index the higher. A node's total cost stays put once it is made.
uint32_t open_key(int16_t node_index)
{
	static_assert(MAXIMUM_NODES <= 0x10000);
	const int32_t total_cost = path_globals.nodes[node_index].total_cost;
	return (uint32_t(total_cost + 32768) << 16) | uint32_t(0xffff - node_index);
}

int16_t node_of_key(uint32_t key)
{
	return int16_t(0xffff - (key & 0xffff));
}

void insert_into_open_list(int16_t node_index)
{
	uint32_t *heap = path_globals.open_heap;
	const uint32_t key = open_key(node_index);
	int16_t slot = path_globals.open_count++;
	while (slot > 0)
	{
		const int16_t parent = int16_t((slot - 1) / 2);
		if (!(key < heap[parent])) break;
		heap[slot] = heap[parent];
		slot = parent;
	}
	heap[slot] = key;
}

// The open list's first node, taken off it; NONE when it is empty.
int16_t take_from_open_list(void)
{
	if (path_globals.open_count == 0) return NONE;
	uint32_t *heap = path_globals.open_heap;
	const uint32_t first = heap[0];
	const uint32_t last = heap[--path_globals.open_count];
	const int16_t count = path_globals.open_count;
	int16_t slot = 0;
	for (;;)
	{
		int16_t child = int16_t(2 * slot + 1);
		if (child >= count) break;
		if (child + 1 < count && heap[child + 1] < heap[child]) ++child;
		if (!(heap[child] < last)) break;
		heap[slot] = heap[child];
		slot = child;
	}
	heap[slot] = last;
	return node_of_key(first);
}

enum search_result
{
	_search_reached_goal,
	_search_left_window,
	_search_exhausted
};

// Runs the search; `end_node` is where the path ends.
search_result search(const path_variables *variables, int16_t fire_modifier, int16_t *end_node)
{
	path_node *nodes = path_globals.nodes;
	// The mask admits only neighbours on the mesh, whose cells are read in place.
	const mesh_cell *cells = get_mesh_cells();
	const int32_t width = get_mesh_width();
	for (int16_t parent = take_from_open_list(); parent != NONE; parent = take_from_open_list())
	{
		const path_node p = nodes[parent];
		const int32_t global_x = path_globals.origin_x + p.x, global_y = path_globals.origin_y + p.y;
		const uint8_t mask = passable_neighbour_mask(global_x, global_y, variables->terrain_impassability_flags);
		const bool reached_diagonally = p.direction < NUMBER_OF_DIAGONALS; // the start's NONE included

		for (int16_t direction = 0; direction < NUMBER_OF_DIRECTIONS; ++direction)
		{
			if (!(mask & (1 << direction))) continue;
			const int32_t x = p.x + direction_delta_x[direction], y = p.y + direction_delta_y[direction];
			if (x < 0 || x >= PATH_BOX_WIDTH || y < 0 || y >= PATH_BOX_WIDTH)
			{
				*end_node = parent;
				return _search_left_window;
			}
			if (visited(x, y)) continue;

			const int32_t cell_x = path_globals.origin_x + x, cell_y = path_globals.origin_y + y;
			int32_t step_cost = reached_diagonally ? DIAGONAL_COST_PER_CELL : COST_PER_CELL;
			if (cell_burns(cell_x, cell_y, cells + cell_x + cell_y * width))
			{
				step_cost += ((reached_diagonally ? DIAGONAL_FIRE_PENALTY : ORTHOGONAL_FIRE_PENALTY) * int32_t(fire_modifier)) >> 8;
			}
			mark_visited(x, y);
			if (path_globals.node_count >= MAXIMUM_NODES) continue;

			const int16_t node_index = path_globals.node_count++;
			path_node &node = nodes[node_index];
			const int16_t estimate = path_estimate(cell_x, cell_y, path_globals.goal_x, path_globals.goal_y);
			node.next_node = NONE;
			node.parent_node = parent;
			node.x = int8_t(x);
			node.y = int8_t(y);
			node.direction = int8_t(direction);
			node.unused = 0;
			node.cost = int16_t(p.cost + step_cost); // 16-bit, as stored
			node.total_cost = int16_t(node.cost + estimate);
			node.pad[0] = node.pad[1] = 0;
			if (estimate < path_globals.best_estimate) path_globals.best_node = node_index;

			if (cell_x == path_globals.goal_x && cell_y == path_globals.goal_y)
			{
				*end_node = node_index;
				return _search_reached_goal;
			}
			insert_into_open_list(node_index);
			path_globals.best_estimate = std::min(path_globals.best_estimate, estimate);
		}
	}
	*end_node = path_globals.best_node;
	return _search_exhausted;
}

// ---------------------------------------------------------------- postprocessing

world_point2d cell_center(int32_t x, int32_t y)
{
	return {x * WORLD_ONE + WORLD_ONE_HALF, y * WORLD_ONE + WORLD_ONE_HALF};
}

void postprocess_path(int16_t monster_index, postprocessed_path_data *path, const path_variables *variables, int16_t end_node,
	int16_t fire_modifier)
{
	uint8_t *scratch = static_cast<uint8_t *>(malloc(PATH_DATA_BUFFER_SIZE));
	if (!scratch)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for path data.", int(PATH_DATA_BUFFER_SIZE));
		path->flags = variables->flags;
		path->waypoint = variables->p0;
		return;
	}

	// 1. The steps, end to start, then replayed forward.
	const path_node *nodes = path_globals.nodes;
	int32_t step_count = 0;
	for (int16_t node = end_node; node != NONE && nodes[node].parent_node != NONE; node = nodes[node].parent_node)
	{
		scratch[4 + step_count++] = uint8_t(nodes[node].direction);
	}
	std::reverse(scratch + 4, scratch + 4 + step_count);
	world_point2d raw[MAXIMUM_RAW_WAYPOINTS];
	int16_t raw_count = 0;
	int32_t x = variables->x0, y = variables->y0;
	int16_t previous_direction = NONE;
	for (int32_t step = 0; step < step_count; ++step)
	{
		const int16_t direction = scratch[4 + step];
		x += direction_delta_x[direction];
		y += direction_delta_y[direction];
		if (direction == previous_direction) --raw_count;
		if (raw_count < MAXIMUM_RAW_WAYPOINTS) raw[raw_count++] = cell_center(x, y);
		previous_direction = direction;
	}
	free(scratch);

	// 2. and 3. Smoothing.
	path->flags = variables->flags;
	const bool partial = variables->flags & _partial_path_flag;
	world_point2d list[MAXIMUM_TEMPORARY_WAYPOINTS];
	int16_t list_count = 0;
	for (int16_t position = 1; position <= raw_count; ++position)
	{
		if (position == raw_count && partial)
		{
			list[list_count++] = raw[raw_count - 1];
			continue;
		}
		const world_point2d anchor = list_count ? list[list_count - 1] : variables->p0;
		const world_point2d target = position == raw_count ? variables->p1 : raw[position];
		if (!path_straight_line_is_clear(&anchor, &target, variables->terrain_impassability_flags, fire_modifier))
		{
			list[list_count++] = raw[position - 1];
		}
	}
	// 4.
	if (!partial) list[list_count++] = variables->p1;

	// 5. A straight walk to the goal stops where it enters a model-obstructed cell beside it.
	if (list_count == 1 && !partial)
	{
		const object_data *owner = variables->owner_object_index >= 0 && variables->owner_object_index <= INT16_MAX
			? get_object_data(int16_t(variables->owner_object_index))
			: nullptr;
		const world_distance radius = owner ? owner->radius : 0;
		obstructed_cell_bounds bounds[MAXIMUM_OBSTRUCTED_CELL_BOUNDS];
		int16_t bounds_count = 0;
		for (int16_t direction : {_direction_south, _direction_north, _direction_west, _direction_east})
		{
			report_obstructed_cell_bounds(variables->x1 + direction_delta_x[direction], variables->y1 + direction_delta_y[direction], bounds,
				&bounds_count, radius);
		}
		for (int16_t index = 0; index < bounds_count; ++index)
		{
			const obstructed_cell_bounds &box = bounds[index];
			world_point2d entry;
			// Wherever the leg enters the box, not only on an edge: from p0
			// inside the box the unit stays where it is.
			if (segment_enters_box(box.xmin, box.xmax, box.ymin, box.ymax, &variables->p0, &list[0], &entry)) list[0] = entry;
		}
	}

	// 6. (A partial path of no step keeps the unit where it is.)
	path->waypoint = list_count ? list[0] : variables->p0;
	(void)monster_index;
}

// ---------------------------------------------------------------- the straight-line test

struct line_test
{
	uint16_t impassability;
	int16_t fire_modifier;
};

bool cell_blocks_line(int32_t x, int32_t y, const line_test &test)
{
	const mesh_cell *cell = get_mesh_cell(x, y);
	if (path_cell_is_impassable(cell, test.impassability)) return true;
	return test.fire_modifier != 0 && cell_burns(x, y, cell);
}

// One piece of the line; true when a cell blocks it.
bool segment_is_blocked(const world_point2d &start, const world_point2d &end, const line_test &test)
{
	const int32_t sx = start.x >> WORLD_FRACTIONAL_BITS, sy = start.y >> WORLD_FRACTIONAL_BITS;
	const int32_t ex = end.x >> WORLD_FRACTIONAL_BITS, ey = end.y >> WORLD_FRACTIONAL_BITS;
	if (cell_blocks_line(sx, sy, test)) return true;
	if (sy == ey)
	{
		const int32_t step = ex > sx ? 1 : -1;
		for (int32_t x = sx; x != ex;)
		{
			x += step;
			if (cell_blocks_line(x, sy, test)) return true;
		}
		return false;
	}
	if (sx == ex)
	{
		const int32_t step = ey > sy ? 1 : -1;
		for (int32_t y = sy; y != ey;)
		{
			y += step;
			if (cell_blocks_line(sx, y, test)) return true;
		}
		return false;
	}

	const int32_t dx = wrap_sub(end.x, start.x), dy = wrap_sub(end.y, start.y);
	if (std::abs(dy) < std::abs(dx))
	{
		// Column by column; the row is the line's at each column's west edge.
		const int32_t step = ex > sx ? 1 : -1;
		const int32_t slope = int16_t(wrap_div(wrap_mul(dy, 256), dx));
		const int32_t intercept = wrap_sub(start.y, wrap_mul(start.x, slope) >> 8);
		int32_t column = sx, row = sy;
		do
		{
			const int32_t next_column = column + step;
			const int32_t next_row = wrap_add(wrap_mul(WORLD_ONE * next_column, slope) >> 8, intercept) >> WORLD_FRACTIONAL_BITS;
			if (next_row != row)
			{
				if (step > 0 ? cell_blocks_line(column, next_row, test) : cell_blocks_line(next_column, row, test)) return true;
			}
			if (cell_blocks_line(next_column, next_row, test)) return true;
			column = next_column;
			row = next_row;
		} while (column != ex);
	}
	else
	{
		// Row by row; the column is the line's at each row's south edge.
		const int32_t step = ey > sy ? 1 : -1;
		const int32_t slope = int16_t(wrap_div(wrap_mul(dx, 256), dy));
		const int32_t intercept = wrap_sub(start.x, wrap_mul(start.y, slope) >> 8);
		int32_t column = sx, row = sy;
		do
		{
			const int32_t next_row = row + step;
			const int32_t next_column = wrap_add(wrap_mul(WORLD_ONE * next_row, slope) >> 8, intercept) >> WORLD_FRACTIONAL_BITS;
			if (next_column != column)
			{
				if (step > 0 ? cell_blocks_line(next_column, row, test) : cell_blocks_line(column, next_row, test)) return true;
			}
			if (cell_blocks_line(next_column, next_row, test)) return true;
			column = next_column;
			row = next_row;
		} while (row != ey);
	}
	return false;
}

} // namespace

// ---------------------------------------------------------------- life cycle

void initialize_pathfinding(void)
{
	if (!path_globals.nodes)
	{
		path_globals.nodes = static_cast<path_node *>(malloc(MAXIMUM_NODES * sizeof(path_node)));
		if (!path_globals.nodes)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for pathfinding nodes.",
				int(MAXIMUM_NODES * sizeof(path_node)));
			return;
		}
	}
	if (!path_globals.visit_marks)
	{
		path_globals.visit_marks = static_cast<uint16_t *>(malloc(VISIT_MARKS_SIZE));
		if (!path_globals.visit_marks)
		{
			error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for pathfinding visited list.",
				int(VISIT_MARKS_SIZE));
			return;
		}
		memset(path_globals.visit_marks, 0, VISIT_MARKS_SIZE);
		path_globals.visit_mark = 0;
	}
	if (!path_globals.paths.data) initialize_data(&path_globals.paths);
}

void initialize_pathfinding_for_new_map(void)
{
	initialize_data_for_new_map(&path_globals.paths);
}

void dispose_pathfinding_from_old_map(void)
{
	dispose_data_from_old_map(&path_globals.paths);
}

// ---------------------------------------------------------------- paths

bool path_cell_is_impassable(const mesh_cell *cell, uint16_t terrain_impassability_flags)
{
	return terrain_is_impassable(terrain_impassability_flags, cell_terrain_type(cell, 0)) ||
		terrain_is_impassable(terrain_impassability_flags, cell_terrain_type(cell, 1));
}

int16_t path_estimate(int32_t x, int32_t y, int32_t goal_x, int32_t goal_y)
{
	const int32_t dx = std::abs(x - goal_x) * COST_PER_CELL, dy = std::abs(y - goal_y) * COST_PER_CELL;
	return int16_t(dx <= dy ? dy + (dx >> 1) : dx + (dy >> 1));
}

int16_t new_path(int16_t monster_index, path_variables *variables)
{
	if (!mesh_is_loaded() || !path_globals.nodes || !path_globals.visit_marks || path_globals.paths.count == NONE) return NONE;

	// 1. Both ends on the mesh.
	const world_distance width = get_mesh_width() * WORLD_ONE, height = get_mesh_height_in_cells() * WORLD_ONE;
	for (world_point2d *point : {&variables->p0, &variables->p1})
	{
		point->x = std::clamp(point->x, 0, width - 1);
		point->y = std::clamp(point->y, 0, height - 1);
	}
	variables->x0 = int16_t(variables->p0.x >> WORLD_FRACTIONAL_BITS);
	variables->y0 = int16_t(variables->p0.y >> WORLD_FRACTIONAL_BITS);
	variables->x1 = int16_t(variables->p1.x >> WORLD_FRACTIONAL_BITS);
	variables->y1 = int16_t(variables->p1.y >> WORLD_FRACTIONAL_BITS);

	// 2.
	const int16_t path_index = new_datum(&path_globals.paths);
	postprocessed_path_data *path = static_cast<postprocessed_path_data *>(try_and_get_datum(&path_globals.paths, path_index));
	if (!path) return NONE;
	path->monster_index = monster_index;
	monster_data *monster = hooked_monster(monster_index);

	// 3. One cell: no search.
	if (variables->x0 == variables->x1 && variables->y0 == variables->y1)
	{
		path->flags = 0;
		path->waypoint = variables->p1;
		if (monster) monster->path_destination = path->waypoint;
		return path_index;
	}

	// 4. to 6. The window, the fire modifier, the start node.
	path_globals.origin_x = window_origin(variables->x0, get_mesh_width());
	path_globals.origin_y = window_origin(variables->y0, get_mesh_height_in_cells());
	path_globals.goal_x = variables->x1;
	path_globals.goal_y = variables->y1;
	const int16_t fire_modifier = fire_modifier_of(monster_index, variables);
	if (++path_globals.visit_mark == 0)
	{
		memset(path_globals.visit_marks, 0, VISIT_MARKS_SIZE);
		path_globals.visit_mark = 1;
	}
	path_node &start = path_globals.nodes[0];
	start = {};
	start.next_node = NONE;
	start.parent_node = NONE;
	start.x = int8_t(variables->x0 - path_globals.origin_x);
	start.y = int8_t(variables->y0 - path_globals.origin_y);
	start.direction = NONE;
	start.cost = 0;
	start.total_cost = path_estimate(variables->x0, variables->y0, variables->x1, variables->y1);
	path_globals.open_heap[0] = open_key(0);
	path_globals.open_count = 1;
	path_globals.node_count = 1;
	path_globals.best_node = 0;
	path_globals.best_estimate = start.total_cost;

	int16_t end_node = NONE;
	switch (search(variables, fire_modifier, &end_node))
	{
	case _search_reached_goal: break;
	case _search_left_window: variables->flags |= _partial_path_flag; break;
	case _search_exhausted:
		if (end_node == 0)
		{
			variables->p1 = variables->p0;
			delete_datum(&path_globals.paths, path_index);
			return PATH_MUST_BE_RECOMPUTED;
		}
		variables->flags |= _partial_path_flag;
		break;
	}

	postprocess_path(monster_index, path, variables, end_node, fire_modifier);
	if (monster) monster->path_destination = path->waypoint;
	return path_index;
}

void delete_path(int16_t *path_index)
{
	if (!path_index || *path_index == NONE) return;
	if (get_path_data(*path_index)) delete_datum(&path_globals.paths, *path_index);
	*path_index = NONE;
}

const postprocessed_path_data *get_path_data(int16_t path_index)
{
	if (path_index < 0 || path_index >= MAXIMUM_PATHS || path_globals.paths.count == NONE) return nullptr;
	return static_cast<const postprocessed_path_data *>(try_and_get_datum(&path_globals.paths, path_index));
}

bool path_straight_line_is_clear(const world_point2d *p0, const world_point2d *p1, uint16_t terrain_impassability_flags,
	int16_t fire_modifier)
{
	const line_test test = {terrain_impassability_flags, fire_modifier};
	const int32_t dx = wrap_sub(p1->x, p0->x), dy = wrap_sub(p1->y, p0->y);
	const int32_t length = std::max(std::abs(dx), std::abs(dy));
	const int32_t pieces = length <= MAXIMUM_STRAIGHT_LINE_DISTANCE ? 1 : length / MAXIMUM_STRAIGHT_LINE_DISTANCE + 1;
	for (int32_t piece = 0; piece < pieces; ++piece)
	{
		const int32_t f0 = int16_t((256 * piece) / pieces), f1 = int16_t((256 * (piece + 1)) / pieces);
		const world_point2d start = {wrap_add(p0->x, wrap_mul(dx, f0) >> 8), wrap_add(p0->y, wrap_mul(dy, f0) >> 8)};
		const world_point2d end = {wrap_add(p0->x, wrap_mul(dx, f1) >> 8), wrap_add(p0->y, wrap_mul(dy, f1) >> 8)};
		if (segment_is_blocked(start, end, test)) return false;
	}
	return true;
}

// ---------------------------------------------------------------- model-obstructed cells

void report_obstructed_cell_bounds(int32_t x, int32_t y, obstructed_cell_bounds *bounds, int16_t *count, world_distance radius)
{
	if (!mesh_is_loaded() || *count >= MAXIMUM_OBSTRUCTED_CELL_BOUNDS) return;
	if (x < 0 || y < 0 || x >= get_mesh_width() || y >= get_mesh_height_in_cells()) return;
	const mesh_cell *cell = get_mesh_cell(x, y);
	if (cell->model_index == NONE) return;
	bool obstructed = false;
	for (int16_t triangle = 0; triangle < 2; ++triangle)
	{
		const int16_t terrain = cell_terrain_type(cell, triangle);
		if (terrain == _terrain_walking_impassable || terrain == _terrain_flying_impassable) obstructed = true;
	}
	if (!obstructed) return;
	obstructed_cell_bounds &box = bounds[(*count)++];
	box.xmin = x * WORLD_ONE - radius;
	box.xmax = x * WORLD_ONE + (WORLD_ONE - 1) + radius;
	box.ymin = y * WORLD_ONE - radius;
	box.ymax = y * WORLD_ONE + (WORLD_ONE - 1) + radius;
}

bool indoor_cell_obstruction_proc(int32_t x, int32_t y)
{
	const mesh_cell *cell = get_mesh_cell(x, y);
	return cell_terrain_type(cell, 0) == _terrain_flying_impassable || cell_terrain_type(cell, 1) == _terrain_flying_impassable;
}

// ---------------------------------------------------------------- hooks

void register_path_finding_unit_hooks(const path_finding_unit_hooks *hooks)
{
	path_globals.unit_hooks = hooks ? *hooks : path_finding_unit_hooks{};
}

void register_path_finding_world_hooks(const path_finding_world_hooks *hooks)
{
	path_globals.world_hooks = hooks ? *hooks : path_finding_world_hooks{};
}

// ---------------------------------------------------------------- the world digest

inline constexpr digest_member path_digest_members[] = {VAEL_DIGEST_VALUE(postprocessed_path_data, identifier),
	VAEL_DIGEST_VALUE(postprocessed_path_data, flags),
	VAEL_DIGEST_RECORD(postprocessed_path_data, waypoint, world_point2d_digest_description),
	VAEL_DIGEST_VALUE(postprocessed_path_data, monster_index)};
VAEL_DIGEST_DESCRIPTION(path, postprocessed_path_data);

void add_paths_to_world_digest(world_digest *digest)
{
	world_digest_add_datum_array(digest, &path_globals.paths, &path_digest_description);
}
