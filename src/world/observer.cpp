// observer: camera physics, the view, placement and the listener.
//
// What lives where (observer_globals):
// - for the run: the camera record (allocated once), the 13 x 13 filter
//   weights, the real-time source, the units' hooks, the listener record;
// - for a map: the camera's contents (cleared and placed at every map
//   start), the constants' definition (loaded at map start, emptied at its
//   end), the time of the previous physics frame;
// - for a frame: the listener location handed out by sound_listener_proc.
//
// A physics frame, in order: the edge limits for the current yaw, the real
// time since the previous frame (in ticks, at most 30), the translation step,
// the orbit step (each bounded, slowed near a limit and cancelled where the
// map's limited visibility hides everything it would show), then yaw, pitch
// and zoom, then the filtering flag.
//
// Terrain following: the filtered height is a weighted maximum over a
// 13 x 13 window (each cell's height times its Gaussian weight, and the
// centre cell's own height); it costs 169 products a corner, so the four
// corner heights of the focus cell are cached and recomputed only when the
// focus enters another cell.
#include "observer.h"

#include <cmath>

#include "definitions.h"
#include "errors.h"
#include "game.h"
#include "markers.h"
#include "mesh.h"
#include "new_game.h"
#include "services_shell.h"

#include "lockstep.h"

namespace
{

// Half of the view's opening angle before the aspect correction; build_observer_view takes its
// tangent.
constexpr real DEGREES_25 = 25.0f;
// Velocities are kept per tick while the clock counts milliseconds, so every elapsed time goes
// through this factor before it multiplies a velocity.
constexpr real TICKS_PER_MILLISECOND = real(TICKS_PER_SECOND) / real(MILLISECONDS_PER_SECOND);
// After a long stall the camera moves by at most 30 ticks of its velocity in one frame, instead of
// leaping by the whole time lost.
constexpr real MAXIMUM_TICKS_PER_PHYSICS_FRAME = 30.0f;
constexpr real FOCUS_DISTANCE_IN_CELLS = real(DISTANCE_TO_FOCUS_OF_ATTENTION) / real(WORLD_ONE); // 12.25
constexpr real DESIRED_HEIGHT_IN_CELLS = real(DESIRED_HEIGHT_ABOVE_MESH) / real(WORLD_ONE); // 8
constexpr real MAXIMUM_ZOOM_FACTOR = real(MAXIMUM_ZOOM_FACTOR_FIXED) / real(FIXED_ONE);

uint32_t default_millisecond_source(void)
{
	return machine_tick_count();
}

// The defaults fill every slot of the hook table, so the camera calls its hooks without testing
// for null.
void default_initialize_selection(void) {}
void default_initialize_selection_for_new_map(void) {}
void default_dispose_selection_from_old_map(void) {}
// With these two defaults place_observer_from_markers finds no local team and no team with
// players, so it settles on the first marker that has a team.
int16_t default_local_player_team_index(void) { return NONE; }
int16_t default_team_player_count(int16_t) { return 0; }
// Answering true means limited terrain visibility cancels a step just when no corner of the view
// lies on the mesh.
bool default_cell_was_clearly_seen(int16_t, int16_t) { return true; }

struct observer_global_data
{
	// Null until initialize_observer has allocated it, and still null when that fails; the public
	// functions that use the record test for this first.
	observer_data *observer; // for the run; contents for the map
	real filter[FILTER_DIAMETER][FILTER_DIAMETER]; // for the run
	observer_millisecond_proc millisecond_source; // for the run
	observer_unit_hooks hooks; // for the run
	uint32_t last_frame_milliseconds; // for the map
	world_location3d listener; // for the frame
};

// Hooks and clock hold usable values from static initialization, so a module can register before
// initialize_observer runs. The units must do so if their own initialize_selection is to be
// called, since initialize_observer calls that slot once at its end.
observer_global_data observer_globals = {
	nullptr,
	{},
	default_millisecond_source,
	{default_initialize_selection, default_initialize_selection_for_new_map, default_dispose_selection_from_old_map, default_local_player_team_index,
		default_team_player_count, default_cell_was_clearly_seen},
	0,
	{},
};

// Built-in constants: the same for both halves of each motion.
constexpr half_observer_physics_constant half(int32_t maximum_velocity, int32_t acceleration, int32_t deceleration)
{
	return {maximum_velocity, acceleration, deceleration};
}

constexpr observer_physics_constant both_halves(int32_t maximum_velocity, int32_t acceleration, int32_t deceleration)
{
	return {half(maximum_velocity, acceleration, deceleration), half(maximum_velocity, acceleration, deceleration)};
}

// Integers in stored units per tick: world units for translation, angle units for turning, fixed
// point for zoom. update_observer_physics_variables_for_action supplies the scale that turns them
// into cells, radians and zoom factor. At full axis magnitude yaw gains 4 a call and reaches 68
// after 17 calls.
const observer_physics_constants default_observer_physics_constants = {
	both_halves(42, 4, 4), // parallel
	both_halves(42, 4, 4), // orthogonal
	both_halves(68, 4, 4), // yaw
	both_halves(546, 78, 91), // orbit
	both_halves(8, 2, 2), // vertical
	both_halves(34, 34, 34), // pitch
	both_halves(10922, 1560, 1560), // zoom
	{},
};

// The caller passes its own file and line, so the log names the function that was called too
// early. The answer is false rather than a halt, and the caller is expected to return at once.
bool observer_exists(const char *file, int line)
{
	if (observer_globals.observer) return true;
	log_message(file, line, "assert: %s", "observer");
	return false;
}

definition_globals *observer_physics_definitions(void)
{
	return get_definition_kind(_definition_kind_observer_physics);
}

// The map's constants, or the built-in ones when none are loaded.
const observer_physics_constants *current_constants(void)
{
	definition_globals *definitions = observer_physics_definitions();
	if (definitions && definitions->count > 0)
	{
		// The camera uses record 0 alone; the lookup may still give none, and then the built-in
		// constants below serve.
		if (const void *record = try_and_get_definition(definitions, 0)) return static_cast<const observer_physics_constants *>(record);
	}
	return &default_observer_physics_constants;
}

real angle_to_radians(int32_t theta)
{
	return real(double(theta) * double(_2pi) / double(NUMBER_OF_ANGLES));
}

// Truncating toward zero, as every conversion of the camera does.
angle radians_to_angle(real theta)
{
	// The cast to int32_t comes first so that a negative angle becomes a negative integer before
	// it is narrowed to the angle type.
	return angle(int32_t(double(theta) * double(NUMBER_OF_ANGLES) / double(_2pi)));
}

world_distance cells_to_world(real cells)
{
	return world_distance(double(cells) * double(WORLD_ONE));
}

// Into [0, 2pi).
real normalize_yaw(real theta)
{
	// fmod keeps the sign of its argument, hence the added turn: -0.5 becomes about 5.783. Adding
	// 2pi to a tiny negative value can round to exactly 2pi, which the last test brings back to 0
	// to keep the range half open.
	double result = std::fmod(double(theta), double(_2pi));
	if (result < 0) result += double(_2pi);
	if (result >= double(_2pi)) result = 0;
	return real(result);
}

real clamp_real(real value, real minimum, real maximum)
{
	// The minimum is tested first. If the bounds are crossed, a value below the minimum gives the
	// minimum and any other gives the maximum.
	return value < minimum ? minimum : value > maximum ? maximum : value;
}

// What the camera reads of the game record (none before it is made).
int32_t game_time_now(void)
{
	return game ? game->game_time : 0;
}

int32_t game_local_time_now(void)
{
	return game ? game->local_time.load() : 0;
}

bool no_map_is_loaded(void)
{
	return !game || (game->flags & _game_is_disabled_flag);
}

// The game ticks run since the last frame, zeroed for the next one.
int32_t take_game_ticks_since_last_frame(void)
{
	// Reading empties the counter, so this must be called once per drawn frame: a second call
	// before more game ticks run returns 0. build_observer_view is the caller.
	if (!game) return 0;
	const int32_t ticks = game->game_ticks_since_last_frame;
	game->game_ticks_since_last_frame = 0;
	return ticks;
}

int16_t mesh_width_in_cells(void)
{
	return get_mesh_width();
}

int16_t mesh_height_in_cells(void)
{
	return get_mesh_height_in_cells();
}

uint32_t mesh_flags(void)
{
	const mesh_header *header = get_mesh_header();
	// Without a mesh no flag is set, which turns off both terrain following and the limited
	// visibility test.
	return header ? header->flags : 0;
}

rectangle2d mesh_buffer_zones(void)
{
	const mesh_header *header = get_mesh_header();
	return header ? header->edge_of_mesh_buffer_zones : rectangle2d{0, 0, 0, 0};
}

void clear_motion(observer_physics_variables *physics, bool keep_zoom_velocity)
{
	// keep_zoom_velocity spares the zoom velocity alone. The pending zoom delta is dropped either
	// way, and the zoom factor itself is untouched.
	physics->vertical_velocity.velocity = 0;
	physics->pitch_velocity.velocity = 0;
	physics->parallel_velocity.velocity = 0;
	physics->orthogonal_velocity.velocity = 0;
	physics->yaw_velocity.velocity = 0;
	physics->orbit_velocity.velocity = 0;
	if (!keep_zoom_velocity) physics->zoom_velocity.velocity = 0;
	physics->orbit_delta = 0;
	physics->zoom_factor_delta = 0;
	physics->parallel_delta = 0;
	physics->orthogonal_delta = 0;
}

// NONE as the last cell marks the four corner heights as not computed, so the next lookup fills
// them from the mesh of the new map.
void reset_height_filter_state(observer_height_filter_state *state)
{
	*state = {NONE, NONE, 0, 0, 0, 0};
}

// The camera at a point (cells) with a yaw, 8 cells up, at the default pitch.
void place_observer(real x, real y, real yaw)
{
	// Sets position, yaw and pitch but leaves zoom, velocities and pending deltas as they were;
	// the callers follow it with clear_motion so that old motion does not carry the camera off its
	// new place. The record must exist, as it is not tested here.
	observer_data *observer = observer_globals.observer;
	real_location3d &location = observer->physics.location;
	location.position = {x, y, DESIRED_HEIGHT_IN_CELLS};
	location.velocity = {0, 0, 0};
	location.height = 0;
	location.yaw = normalize_yaw(yaw);
	location.pitch = angle_to_radians(DEFAULT_PITCH_ANGLE);
}

// ---------------------------------------------------------------- map start

// The first observer marker of the local team; without a local team, the
// first whose team has players; else the first with a team at all.
void place_observer_from_markers(void)
{
	const int16_t width = mesh_width_in_cells(), height = mesh_height_in_cells();
	// The middle of the mesh at yaw 0 is used when no marker qualifies.
	world_point2d position = {int32_t(width) * (WORLD_ONE / 2), int32_t(height) * (WORLD_ONE / 2)};
	angle yaw = 0;

	const int16_t local_team = observer_globals.hooks.local_player_team_index();
	const marker_data *chosen = nullptr, *fallback = nullptr;
	scan_markers_state scan;
	new_scan_markers_state(&scan, _marker_team, NONE, NONE);
	while (const marker_data *marker = scan_markers(&scan))
	{
		const marker_palette_entry *entry = get_marker_palette_entry(_marker_team, marker->palette_index);
		// A marker without a palette entry or without a team can be neither chosen nor the
		// fallback.
		if (!entry || entry->team_index == NONE) continue;
		if (local_team != NONE ? entry->team_index == local_team : observer_globals.hooks.team_player_count(entry->team_index) > 0)
		{
			chosen = marker;
			break;
		}
		if (!fallback) fallback = marker;
	}
	if (!chosen) chosen = fallback;
	if (chosen)
	{
		// The marker gives the place of the camera itself, not the point it looks at, unlike the
		// location passed to set_observer_location.
		position = {chosen->location.position.x, chosen->location.position.y};
		yaw = chosen->location.yaw;
	}

	place_observer(real(position.x) / real(WORLD_ONE), real(position.y) / real(WORLD_ONE), angle_to_radians(yaw));
	observer_data *observer = observer_globals.observer;
	observer->physics.zoom_factor = DEFAULT_ZOOM_FACTOR;
	clear_motion(&observer->physics, false);
	reset_height_filter_state(&observer->focus_height_filter_state);
	reset_height_filter_state(&observer->position_height_filter_state);
}

bool initialize_observer_physics_constants_for_new_map(tag constants_tag)
{
	definition_globals *definitions = observer_physics_definitions();
	initialize_definitions_for_new_map(definitions);
	// The kind has been readied for the map just above, before the tag is loaded into it. Any of
	// the three failures is logged and makes initialize_observer_for_new_map give up before the
	// camera is placed.
	if (!definitions || constants_tag == NONE_TAG || try_definition_tag_to_index(definitions, constants_tag, false) == NONE)
	{
		error_message(_error_data_missing, VAEL_HERE, "observer physics constants missing.");
		return false;
	}
	return true;
}

// ---------------------------------------------------------------- input

void update_observer_physics_variable(observer_physics_variable *variable, const observer_physics_constant *constant,
	bool positive, bool negative, real magnitude, real scale)
{
	// One call is one step of acceleration, whatever time has passed, so the rate of calls sets
	// how quickly motion builds up. With the parallel constants and magnitude 1 the velocity goes
	// 4, 8, ... 40, then 42 at the limit; after release it goes 38, 34, ... 2, then 0. All are
	// multiplied by `scale`.
	real v = variable->velocity;
	// Neither or both directions held means coasting to a stop. The sign of the velocity picks
	// which half's deceleration applies, and the clamp at 0 keeps the slowing from reversing the
	// motion.
	if (positive == negative)
	{
		if (v < 0)
		{
			v += scale * real(constant->negative.deceleration);
			if (v > 0) v = 0;
		}
		else
		{
			v -= scale * real(constant->positive.deceleration);
			if (v < 0) v = 0;
		}
	}
	else if (positive)
	{
		const real limit = scale * magnitude * real(constant->positive.maximum_velocity);
		v += scale * real(constant->positive.acceleration);
		// If the magnitude has dropped since the last call, the velocity falls to the new limit at
		// once rather than by deceleration.
		if (v > limit) v = limit;
	}
	else
	{
		const real limit = -scale * magnitude * real(constant->negative.maximum_velocity);
		v -= scale * real(constant->negative.acceleration);
		if (v < limit) v = limit;
	}
	variable->velocity = v;
}

// ---------------------------------------------------------------- physics

struct observer_limits
{
	// In cells, for the camera's own position. Wide margins on a small mesh can leave a minimum
	// above its maximum, which bound_step has to cope with.
	real minimum_x, maximum_x, minimum_y, maximum_y;
};

// A side's margin shrinks as the camera looks away from it (its focus lies
// 12.25 cells ahead), but never below 4 cells; a margin of 4 or less stays.
real margin_for_yaw(int16_t margin, real yaw, real side_direction)
{
	const real m = real(margin);
	if (m <= real(ABSOLUTE_EDGE_OF_MESH_IMPASSABILITY_BORDER)) return m;
	// The cosine is 1 when facing the side and -1 when facing away. A margin of 20 stays 20 facing
	// the side, becomes 7.75 looking along it (20 - 12.25) and would be -4.5 facing away, so it
	// stops at 4.
	const real reduced = real(double(m) - double(FOCUS_DISTANCE_IN_CELLS) * (1.0 - std::cos(double(yaw) - double(side_direction))));
	return reduced < real(ABSOLUTE_EDGE_OF_MESH_IMPASSABILITY_BORDER) ? real(ABSOLUTE_EDGE_OF_MESH_IMPASSABILITY_BORDER) : reduced;
}

observer_limits edge_limits(real yaw)
{
	const rectangle2d zones = mesh_buffer_zones();
	const real width = real(mesh_width_in_cells()), height = real(mesh_height_in_cells());
	observer_limits limits;
	// The side directions follow the axes: left is toward -x (pi), right +x (0), top -y (3pi/2)
	// and bottom +y (pi/2). On a mesh 128 cells wide with a right margin of 20, facing right gives
	// a maximum x of 127 - 20 = 107.
	limits.minimum_x = margin_for_yaw(zones.left, yaw, _pi);
	limits.maximum_x = (width - 1) - margin_for_yaw(zones.right, yaw, 0);
	limits.minimum_y = margin_for_yaw(zones.top, yaw, real(3 * double(_pi) / 2));
	limits.maximum_y = (height - 1) - margin_for_yaw(zones.bottom, yaw, real(double(_pi) / 2));
	return limits;
}

// One coordinate of a bounded step: a coordinate beyond a limit is put on
// it; a step toward a limit within the slow band shrinks with the distance
// left. Returns the factor the step was scaled by.
real bound_step(real *coordinate, real *step, real minimum, real maximum)
{
	// Written through the pointer, so a camera beyond a limit is brought back even when its step
	// is zero or is cancelled later by the visibility test.
	if (*coordinate < minimum) *coordinate = minimum;
	if (*coordinate > maximum) *coordinate = maximum;
	real factor = 1;
	// Within the band the distance left, in cells, is itself the factor: with 0.25 left, a step of
	// 0.4 becomes 0.1. A zero step passes both tests and takes the smaller factor, so a camera
	// near a limit also reports a slowdown to an orbit that barely moves on this axis.
	if (*step <= 0 && *coordinate - minimum < real(EDGE_OF_MESH_SLOW_BORDER)) factor = *coordinate - minimum;
	if (*step >= 0 && maximum - *coordinate < real(EDGE_OF_MESH_SLOW_BORDER))
	{
		const real remaining = maximum - *coordinate;
		if (remaining < factor) factor = remaining;
	}
	// Crossed limits leave the coordinate on the maximum, below the minimum, and the distance
	// negative; without this the step would change direction.
	if (factor < 0) factor = 0;
	*step *= factor;
	return factor;
}

// Whether any corner of the view's ground projection from the moved camera
// lies on an explored cell.
bool step_shows_explored_ground(real x, real y, real yaw)
{
	const int16_t width = mesh_width_in_cells(), height = mesh_height_in_cells();
	world_point2d corners[NUMBER_OF_VIEW_PROJECTION_CORNERS];
	get_overhead_map_view_projection_corners({cells_to_world(x), cells_to_world(y)}, radians_to_angle(yaw), corners);
	for (const world_point2d &corner : corners)
	{
		// The shift below would turn a negative coordinate into a negative cell, so corners off
		// the low sides are dropped first. If all corners are off the mesh the answer is false and
		// the step is cancelled.
		if (corner.x < 0 || corner.y < 0) continue;
		const int32_t cell_x = corner.x >> WORLD_FRACTIONAL_BITS, cell_y = corner.y >> WORLD_FRACTIONAL_BITS;
		if (cell_x >= width || cell_y >= height) continue;
		if (observer_globals.hooks.cell_was_clearly_seen(int16_t(cell_x), int16_t(cell_y))) return true;
	}
	return false;
}

// Applies one step (translation or orbit); true when it counts as moving.
bool apply_observer_step(const observer_limits &limits, real dx, real dy, real dz, real dyaw, bool scale_yaw)
{
	observer_data *observer = observer_globals.observer;
	real_location3d &location = observer->physics.location;
	if (observer->flags & _observer_bounded_flag)
	{
		const real fx = bound_step(&location.position.x, &dx, limits.minimum_x, limits.maximum_x);
		const real fy = bound_step(&location.position.y, &dy, limits.minimum_y, limits.maximum_y);
		// An orbit turns and moves together, so the turn shrinks by the smaller of the two
		// factors. Left at full size, it would swing the view while the camera is held at the
		// edge.
		if (scale_yaw) dyaw *= fx < fy ? fx : fy;
	}
	const real x = location.position.x + dx, y = location.position.y + dy;
	const real yaw = normalize_yaw(location.yaw + dyaw);
	// Tested on the shortened step and before anything is stored: a cancelled step leaves height
	// and yaw alone, and the position changes at most by being put back on a limit.
	if ((mesh_flags() & _mesh_has_limited_terrain_visibility_flag) && !step_shows_explored_ground(x, y, yaw)) return false;

	location.position.x = x;
	location.position.y = y;
	if (observer->flags & _observer_bounded_flag)
	{
		// A step larger than the slow band could carry the camera past a
		// limit in one frame: it stops on the limit instead.
		location.position.x = clamp_real(location.position.x, limits.minimum_x, limits.maximum_x);
		location.position.y = clamp_real(location.position.y, limits.minimum_y, limits.maximum_y);
	}
	location.position.z += dz;
	location.yaw = yaw;
	// Measures the step after bounding, for this frame rather than per tick, and ignores height
	// and yaw. A camera pushing against a limit therefore counts as still.
	return std::fabs(dx) + std::fabs(dy) > real(MINIMUM_UNFILTERED_TRANSLATIONAL_VELOCITY) / real(WORLD_ONE);
}

// ---------------------------------------------------------------- the height filter

void build_observer_mesh_filter(void)
{
	for (int32_t i = 0; i < FILTER_DIAMETER; ++i)
	{
		for (int32_t j = 0; j < FILTER_DIAMETER; ++j)
		{
			const int32_t di = i - FILTER_RADIUS, dj = j - FILTER_RADIUS;
			// The weight is 1 at the centre and falls with squared distance, reaching about 0.37
			// where that equals twice the squared GAUSSIAN_RADIUS. The table does not depend on
			// the map, so building it once in initialize_observer is enough, but that must precede
			// the first height lookup.
			observer_globals.filter[i][j] = real(std::exp(-double(di * di + dj * dj) / double(2 * GAUSSIAN_RADIUS * GAUSSIAN_RADIUS)));
		}
	}
}

int32_t clamp_cell(int32_t value, int32_t size)
{
	// A size of 0 would give -1, so the caller returns for an empty mesh before using this.
	return value < 0 ? 0 : value >= size ? size - 1 : value;
}

// The weighted maximum of the 13 x 13 window around the cell, the window
// shifted to lie inside the mesh.
real observer_height_filter_get_single_height(int32_t x, int32_t y)
{
	const int32_t width = mesh_width_in_cells(), height = mesh_height_in_cells();
	// These checks log and carry on: on a mesh smaller than the window, the loop bounds below cut
	// the window to the cells that exist.
	if (!(width > FILTER_DIAMETER)) log_message(VAEL_HERE, "assert: %s", "mesh_width>FILTER_DIAMETER");
	if (!(height > FILTER_DIAMETER)) log_message(VAEL_HERE, "assert: %s", "mesh_height>FILTER_DIAMETER");
	if (width <= 0 || height <= 0) return 0;

	// The high side is corrected before the low side, so a mesh smaller than the window ends at 0
	// and not at a negative start. On a width of 128, x = 126 starts at 120 and is moved back to
	// 115, covering 115 to 127.
	int32_t x0 = x - FILTER_RADIUS, y0 = y - FILTER_RADIUS;
	if (x0 > width - FILTER_DIAMETER) x0 = width - FILTER_DIAMETER;
	if (y0 > height - FILTER_DIAMETER) y0 = height - FILTER_DIAMETER;
	if (x0 < 0) x0 = 0;
	if (y0 < 0) y0 = 0;

	// Starting from the cell's own height matters once the window has been shifted, for the cell
	// then no longer sits under the weight of 1 and its height would be scaled down.
	real result = real(get_mesh_cell(clamp_cell(x, width), clamp_cell(y, height))->height);
	for (int32_t i = 0; i < FILTER_DIAMETER && x0 + i < width; ++i)
	{
		for (int32_t j = 0; j < FILTER_DIAMETER && y0 + j < height; ++j)
		{
			const real weighted = real(get_mesh_cell(x0 + i, y0 + j)->height) * observer_globals.filter[i][j];
			if (weighted > result) result = weighted;
		}
	}
	return result;
}

// The filtered landscape height (world units) under a point in cells.
real filtered_height_at(observer_height_filter_state *state, real x, real y)
{
	// floor, unlike a cast, rounds negative coordinates down too, so the fractions u and v below
	// stay from 0 up to 1.
	const int32_t cell_x = int32_t(std::floor(x)), cell_y = int32_t(std::floor(y));
	if (cell_x != state->last_x || cell_y != state->last_y)
	{
		// In the corner names the first digit is the step in x and the second the step in y; the
		// blend below relies on this.
		state->height00 = observer_height_filter_get_single_height(cell_x, cell_y);
		state->height01 = observer_height_filter_get_single_height(cell_x, cell_y + 1);
		state->height10 = observer_height_filter_get_single_height(cell_x + 1, cell_y);
		state->height11 = observer_height_filter_get_single_height(cell_x + 1, cell_y + 1);
		state->last_x = int16_t(cell_x);
		state->last_y = int16_t(cell_y);
	}
	const real u = x - real(cell_x), v = y - real(cell_y);
	// Blends along x on both edges, then along y between them, so the height is continuous as the
	// focus crosses cells. With 00 = 100, 10 = 200, 01 = 200, 11 = 300, u = 0.25 and v = 0.5:
	// bottom 125, top 225, result 175.
	const real bottom = state->height00 + (state->height10 - state->height00) * u;
	const real top = state->height01 + (state->height11 - state->height01) * u;
	return bottom + (top - bottom) * v;
}

// ---------------------------------------------------------------- shaking

// The amplitude at `elapsed` ticks into a shake: an earthquake rises to its
// amount at half its duration and falls back, an explosion decays; a shake
// of no duration (or a half of none) has none.
world_distance shake_amplitude(const observer_data *observer, int32_t elapsed)
{
	const int32_t duration = int32_t(observer->shake_duration);
	real fraction = 0;
	switch (observer->shake_type)
	{
	case _camera_shaking_earthquake:
	{
		const int32_t half_duration = duration / 2;
		// Duration 60 and amount 100 give 50 at tick 15, 100 at tick 30 and 50 again at tick 45.
		if (half_duration > 0) fraction = real(elapsed > half_duration ? duration - elapsed : elapsed) / real(half_duration);
		break;
	}
	case _camera_shaking_explosion:
		// Full strength at the start and a straight fall to 0: with duration 40, tick 10 gives
		// three quarters of the amount.
		if (duration > 0) fraction = real(duration - elapsed) / real(duration);
		break;
	default:
		vhalt();
		break;
	}
	return world_distance(real(observer->shake_amount) * fraction);
}

} // namespace

// ---------------------------------------------------------------- the record

extern constexpr byte_swap_code observer_physics_constants_byte_swapping_data[] = {
	_begin_bs_array, 1,
	_begin_bs_array, NUMBER_OF_OBSERVER_PHYSICS_CONSTANTS * 2, _4byte, _4byte, _4byte, _end_bs_array, // the seven constants
	OBSERVER_PHYSICS_CONSTANTS_UNUSED_WORDS * 2, // unused
	_end_bs_array};
// Ties the description to the stored size: seven constants of two halves, each three 4-byte
// values, make 168 bytes, and the unused words fill the rest. A field added to the structure needs
// both changed.
static_assert(byte_swap_description_size(observer_physics_constants_byte_swapping_data) == OBSERVER_PHYSICS_CONSTANTS_SIZE);

// Decoding and encoding use the same move and description with source and destination exchanged,
// since swapping bytes twice restores them.
void decode_observer_physics_constants(const uint8_t *stored, observer_physics_constants *constants)
{
	byte_swap_move("observer physics constants", constants, stored, OBSERVER_PHYSICS_CONSTANTS_SIZE, 1,
		observer_physics_constants_byte_swapping_data);
}

void encode_observer_physics_constants(const observer_physics_constants *constants, uint8_t *stored)
{
	byte_swap_move("observer physics constants", stored, constants, OBSERVER_PHYSICS_CONSTANTS_SIZE, 1,
		observer_physics_constants_byte_swapping_data);
}

void register_observer_unit_hooks(const observer_unit_hooks *hooks)
{
	// A null slot keeps whatever is registered now, not the default, so several modules can each
	// fill part of the table. The table passed in must not be null itself.
	observer_unit_hooks &table = observer_globals.hooks;
	if (hooks->initialize_selection) table.initialize_selection = hooks->initialize_selection;
	if (hooks->initialize_selection_for_new_map) table.initialize_selection_for_new_map = hooks->initialize_selection_for_new_map;
	if (hooks->dispose_selection_from_old_map) table.dispose_selection_from_old_map = hooks->dispose_selection_from_old_map;
	if (hooks->local_player_team_index) table.local_player_team_index = hooks->local_player_team_index;
	if (hooks->team_player_count) table.team_player_count = hooks->team_player_count;
	if (hooks->cell_was_clearly_seen) table.cell_was_clearly_seen = hooks->cell_was_clearly_seen;
}

void set_observer_millisecond_source(observer_millisecond_proc source)
{
	// Null restores the machine clock. Set the source before initialize_observer_for_new_map,
	// which takes the base time from it; otherwise the next frame subtracts readings of two
	// different clocks.
	observer_globals.millisecond_source = source ? source : default_millisecond_source;
}

// ---------------------------------------------------------------- life cycle

void initialize_observer(void)
{
	// A second call is logged but keeps the existing record, so pointers from get_observer_data
	// stay good.
	if (observer_globals.observer) log_message(VAEL_HERE, "assert: %s", "!observer");
	if (!observer_globals.observer)
	{
		observer_globals.observer = static_cast<observer_data *>(new_pointer_z(sizeof(observer_data)));
		if (!observer_globals.observer)
		{
			// Failure does not stop the set-up: the constants and the filter are still prepared,
			// and later camera calls log the missing record and return.
			error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for observer_data.", int32_t(sizeof(observer_data)));
		}
	}

	// initialize_observer_physics_constants: the kind has a default and its
	// description, and nothing else.
	definition_kind_procedures procedures{};
	procedures.default_initializer = &default_observer_physics_constants;
	procedures.byte_swapping_data = observer_physics_constants_byte_swapping_data;
	// The default and the byte-swapping description must be in place before the kind is
	// initialized on the next line.
	definition_kind_set_procedures(_definition_kind_observer_physics, &procedures);
	initialize_definitions(observer_physics_definitions());

	build_observer_mesh_filter();
	observer_globals.hooks.initialize_selection();
}

bool initialize_observer_for_new_map(tag observer_physics_constants_tag)
{
	if (!observer_exists(VAEL_HERE)) return false;
	observer_data *observer = observer_globals.observer;
	*observer = observer_data{};
	// Set after the whole record has been cleared, which also ends a shake left from the previous
	// map and zeroes the stored axis values.
	observer->flags = _observer_filtering_flag | _observer_bounded_flag;
	observer->shake_type = _camera_shaking_earthquake;
	if (!initialize_observer_physics_constants_for_new_map(observer_physics_constants_tag)) return false;
	place_observer_from_markers();
	// Taken after the constants are loaded and the camera is placed, so the time spent on that is
	// not counted as motion in the first physics frame.
	observer_globals.last_frame_milliseconds = observer_globals.millisecond_source();
	observer_globals.hooks.initialize_selection_for_new_map();
	return true;
}

void dispose_observer_from_old_map(void)
{
	// Empties the constants but keeps the camera record, which is allocated for the run;
	// current_constants returns the built-in values from here on.
	dispose_definitions_from_old_map(observer_physics_definitions());
	observer_globals.hooks.dispose_selection_from_old_map();
}

// ---------------------------------------------------------------- input

void update_observer_physics_variables_for_action(const action_data *action)
{
	if (!observer_exists(VAEL_HERE)) return;
	observer_data *observer = observer_globals.observer;
	observer_physics_variables &physics = observer->physics;
	const observer_physics_constants *constants = current_constants();

	const mouse_control_data *mouse = get_mouse_controls();
	// A wheel event that is set to move the camera quadruples translation alone. The scale
	// multiplies acceleration and limit alike, so the built-in parallel motion gains 16 instead of
	// 4 and may reach 168 instead of 42.
	const real s = (action && action->wheel_delta != 0 && mouse && (mouse->flags & _mouse_control_wheel_moves_flag)) ? 4.0f : 1.0f;
	const real translational = s / real(WORLD_ONE);
	const real rotational = real(double(_2pi) / double(NUMBER_OF_ANGLES));
	const real zoom = 1.0f / real(FIXED_ONE);

	struct motion
	{
		observer_physics_variable *variable;
		const observer_physics_constant *constant;
		int32_t positive_bit, negative_bit;
		real axis, scale;
	};
	// Each row pairs a velocity with its constants, the two action bits and the axis value. The
	// order of the bits sets the sign: left is positive for orthogonal motion and yaw, right for
	// orbit.
	const motion motions[] = {
		{&physics.parallel_velocity, &constants->parallel_velocity, _move_forward_bit, _move_backward_bit, observer->parallel_axis, translational},
		{&physics.orthogonal_velocity, &constants->orthogonal_velocity, _move_left_bit, _move_right_bit, observer->orthogonal_axis, translational},
		{&physics.yaw_velocity, &constants->yaw_velocity, _yaw_left_bit, _yaw_right_bit, observer->yaw_axis, rotational},
		{&physics.orbit_velocity, &constants->orbit_velocity, _orbit_right_bit, _orbit_left_bit, observer->orbit_axis, rotational},
		{&physics.zoom_velocity, &constants->zoom_velocity, _zoom_in_bit, _zoom_out_bit, observer->zoom_axis, zoom},
	};
	for (const motion &m : motions)
	{
		// The bits give the direction and the axis gives just the size of the limit, hence fabs.
		// An axis of 0.5 halves the top speed but leaves the acceleration as it is.
		update_observer_physics_variable(m.variable, m.constant, test_action_flag(action, m.positive_bit) != 0,
			test_action_flag(action, m.negative_bit) != 0, std::fabs(m.axis), m.scale);
	}

	if (action)
	{
		// Touch input is a distance, not a speed: it adds up here until the next physics frame
		// applies it whole, without multiplying by time. A pan of 20 moves the camera by 1 cell.
		physics.orthogonal_delta += action->multitouch_pan_delta_x * 0.05f;
		physics.parallel_delta += action->multitouch_pan_delta_y * 0.05f;
		physics.zoom_factor_delta += action->multitouch_zoom_delta * 0.01f;
		physics.orbit_delta += action->multitouch_rotation_delta * -4.0f;
	}
}

void update_observer_physics_variables(void)
{
	if (!observer_exists(VAEL_HERE)) return;
	observer_data *observer = observer_globals.observer;
	observer_physics_variables &physics = observer->physics;
	real_location3d &location = physics.location;

	// Uses the yaw from before this frame's orbit and turn; both steps below share these limits.
	const observer_limits limits = edge_limits(location.yaw);

	const uint32_t now = observer_globals.millisecond_source();
	const uint32_t milliseconds = now - observer_globals.last_frame_milliseconds; // wraps with the clock
	observer_globals.last_frame_milliseconds = now;
	// Bounds the time in ticks; a clock read twice in the same millisecond gives 0, and then just
	// the pending deltas move the camera.
	const real t = clamp_real(real(double(milliseconds) * double(TICKS_PER_MILLISECOND)), 0, MAXIMUM_TICKS_PER_PHYSICS_FRAME);

	bool moving = false;
	{
		const real c = std::cos(location.yaw), s = std::sin(location.yaw);
		// Parallel motion runs along the yaw and orthogonal motion a quarter turn further: at yaw
		// 0, one cell of parallel delta gives dx = 1 and one of orthogonal delta gives dy = 1.
		const real dx = c * physics.parallel_delta - s * physics.orthogonal_delta
			+ t * (c * physics.parallel_velocity.velocity - s * physics.orthogonal_velocity.velocity);
		const real dy = s * physics.parallel_delta + c * physics.orthogonal_delta
			+ t * (s * physics.parallel_velocity.velocity + c * physics.orthogonal_velocity.velocity);
		const real dz = t * physics.vertical_velocity.velocity;
		// Cleared before the step is tried, so a pan that is refused is lost rather than applied
		// later in one jump.
		physics.parallel_delta = 0;
		physics.orthogonal_delta = 0;
		if (apply_observer_step(limits, dx, dy, dz, 0, false)) moving = true;
	}

	if (physics.orbit_velocity.velocity != 0 || physics.orbit_delta != 0)
	{
		const real a = physics.orbit_delta + t * physics.orbit_velocity.velocity;
		const double yaw = double(location.yaw);
		// Moves the camera so that the point 12.25 cells ahead stays put. From (0, 0) at yaw 0 the
		// focus is (12.25, 0); a quarter turn gives dx = 12.25 and dy = -12.25, and from there the
		// camera faces +y at the same focus. Near a limit the shortened step lets the focus drift.
		const real dx = real(double(FOCUS_DISTANCE_IN_CELLS) * (std::cos(yaw) - std::cos(yaw + double(a))));
		const real dy = real(double(FOCUS_DISTANCE_IN_CELLS) * (std::sin(yaw) - std::sin(yaw + double(a))));
		physics.orbit_delta = 0;
		if (apply_observer_step(limits, dx, dy, 0, a, true)) moving = true;
	}

	// Turning on the spot is not tested against limited visibility; that test belongs to
	// apply_observer_step.
	location.yaw = normalize_yaw(location.yaw + t * physics.yaw_velocity.velocity);
	// Looking down is stored as an angle just short of a full turn, so a steeper view is a smaller
	// number. That is why the maximum pitch is passed as the lower bound and the minimum as the
	// upper.
	location.pitch = clamp_real(location.pitch + t * physics.pitch_velocity.velocity, angle_to_radians(MAXIMUM_ALLOWED_PITCH_ANGLE),
		angle_to_radians(MINIMUM_ALLOWED_PITCH_ANGLE));

	physics.zoom_factor += t * physics.zoom_velocity.velocity + physics.zoom_factor_delta;
	physics.zoom_factor_delta = 0;
	if (physics.zoom_factor > MAXIMUM_ZOOM_FACTOR || physics.zoom_factor < -MAXIMUM_ZOOM_FACTOR)
	{
		physics.zoom_factor = clamp_real(physics.zoom_factor, -MAXIMUM_ZOOM_FACTOR, MAXIMUM_ZOOM_FACTOR);
		// Stopping at the limit lets an opposite zoom take effect at once instead of first working
		// off the stored velocity.
		physics.zoom_velocity.velocity = 0;
	}

	const real turning_limit = real(MINIMUM_UNFILTERED_ROTATIONAL_VELOCITY) * angle_to_radians(1);
	// An orbit counts through `moving`, a turn through its velocity; zoom and pitch do not affect
	// the filtering flag.
	if (!moving && std::fabs(physics.yaw_velocity.velocity) <= turning_limit)
	{
		observer->flags |= _observer_filtering_flag;
	}
	else
	{
		observer->flags &= ~uint32_t(_observer_filtering_flag);
	}
}

// ---------------------------------------------------------------- the view

void build_observer_view(view_data *view, int16_t, int16_t resolution_width, int16_t resolution_height)
{
	if (!view || !observer_exists(VAEL_HERE)) return;
	observer_data *observer = observer_globals.observer;
	observer_physics_variables &physics = observer->physics;
	const int16_t width = mesh_width_in_cells(), height = mesh_height_in_cells();

	view->flags = 0;
	if (observer->flags & _observer_filtering_flag) view->flags |= _render_view_filtering_flag;
	if (game && game->type == _game_type_demo) view->flags |= _render_view_omit_rasterization_effects_flag;
	view->resolution_width = resolution_width;
	view->resolution_height = resolution_height;
	view->half_resolution_width = int16_t(resolution_width >> 1);
	view->half_resolution_height = int16_t(resolution_height >> 1);

	// A copy: tilt, terrain height, zoom offset and shake shape this frame alone. Written back to
	// the physics, they would add up from frame to frame.
	real_location3d location = physics.location;
	// Zooming out tilts the camera further down. At a factor of -0.5, half of
	// ZOOMED_OUT_PITCH_DELTA is taken off the pitch. This comes before the zoom offset, which
	// follows the tilted line of sight.
	if (physics.zoom_factor < 0) location.pitch += physics.zoom_factor * real(ZOOMED_OUT_PITCH_DELTA) * angle_to_radians(1);

	if ((mesh_flags() & _mesh_has_terrain_following_camera_flag) && width > 0 && height > 0)
	{
		// The ground under the focus sets the height, not the ground under the camera, so the
		// place looked at keeps its distance on screen. Filtered ground at 2 cells puts the camera
		// at 10, replacing any height from vertical motion.
		const real focus_x = location.position.x + FOCUS_DISTANCE_IN_CELLS * std::cos(location.yaw);
		const real focus_y = location.position.y + FOCUS_DISTANCE_IN_CELLS * std::sin(location.yaw);
		const real ground = filtered_height_at(&observer->focus_height_filter_state, focus_x, focus_y);
		location.position.z = (ground + real(DESIRED_HEIGHT_ABOVE_MESH)) / real(WORLD_ONE);
	}

	{
		real_vector3d zoom;
		// Zoom is a shift along the line of sight, forward for a positive factor and backward for
		// a negative one; the field of view does not change.
		build_real_vector3d(&zoom, real(ZOOM_DISTANCE) / real(WORLD_ONE) * physics.zoom_factor, location.yaw, location.pitch);
		// Held on the mesh before the ground height is asked for, as the lookup below needs a
		// point that has a cell.
		location.position.x = clamp_real(location.position.x + zoom.i, 0, real(width - 1));
		location.position.y = clamp_real(location.position.y + zoom.j, 0, real(height - 1));
		const world_point2d under = {cells_to_world(location.position.x), cells_to_world(location.position.y)};
		const real floor_z = real(get_mesh_height(&under, _mesh_height_surface)) / real(WORLD_ONE)
			+ real(MINIMUM_OBSERVER_HEIGHT_ABOVE_MESH) / real(WORLD_ONE);
		const real z = location.position.z + zoom.k;
		// Zooming in lowers the camera, and steep ground may rise to meet it; the floor keeps it
		// MINIMUM_OBSERVER_HEIGHT_ABOVE_MESH above the surface. It is applied before shaking,
		// which can take it slightly lower.
		location.position.z = z > floor_z ? z : floor_z;
	}

	world_location3d world_location;
	build_world_location_from_real_location(&world_location, &location);

	if (observer->flags & _observer_shaking_flag)
	{
		// Counted in game time, with a subtraction that survives wrapping. The tick equal to the
		// duration still belongs to the shake, though its amplitude is 0, and the flag is dropped
		// on the first view after it.
		const int32_t elapsed = wrap_sub(game_time_now(), observer->shake_start_time);
		if (elapsed > int32_t(observer->shake_duration))
		{
			observer->flags &= ~uint32_t(_observer_shaking_flag);
		}
		else
		{
			const world_distance d = shake_amplitude(observer, elapsed);
			// A smaller amplitude makes no draws. With d = 100, a draw of 32768 gives 50 - 100 =
			// -50. The number of draws depends on the frames shown, so they come from local_random
			// and not from the world's vael_random.
			if (d >= 1)
			{
				// Three draws, x then y then z, each in [-d, 0).
				world_location.position.x = wrap_add(world_location.position.x, wrap_sub((int32_t(local_random()) * d) >> 16, d));
				world_location.position.y = wrap_add(world_location.position.y, wrap_sub((int32_t(local_random()) * d) >> 16, d));
				world_location.position.z = wrap_add(world_location.position.z, wrap_sub((int32_t(local_random()) * d) >> 16, d));
			}
		}
	}

	view->location = world_location;
	// Keeps what was really shown, with tilt, zoom and shake; set_observer_focus reads its pitch.
	physics.true_location = world_location;
	view->tick_count = game_local_time_now();
	view->game_ticks_elapsed = int16_t(take_game_ticks_since_last_frame());

	if (const media_definition *media = get_mesh_media_definition())
	{
		if (media->flags & _media_does_not_reflect_flag) view->flags |= _render_view_omit_reflections_flag;
	}

	// The factor 0.75 cancels a 4:3 screen, leaving the tangent of 25 degrees, about 0.466. At
	// 16:9 it is a third larger, about 0.622, so a wider screen shows more to the sides. A height
	// of 0 is taken as 1 to avoid dividing by zero.
	view->tan_half_fov = real(std::tan(double(DEGREES_25) * double(_deg2rad)) * 0.75 * double(resolution_width)
		/ double(resolution_height ? resolution_height : 1));
	view->horizontal_offset = 0;
	view->vertical_offset = -1.0f / 7.0f;
	view->rasterizer_code = 0;
}

// ---------------------------------------------------------------- placement

void get_observer_location(observer_location *location)
{
	if (!location || !observer_exists(VAEL_HERE)) return;
	const real_location3d &real_location = observer_globals.observer->physics.location;
	// Returns the camera's own position, whereas set_observer_location expects the focus. To
	// restore a saved location, pass it to set_actual_observer_location_and_zoom; the other would
	// put the camera 12.25 cells further back.
	location->position = {cells_to_world(real_location.position.x), cells_to_world(real_location.position.y)};
	location->yaw = radians_to_angle(real_location.yaw);
}

void set_observer_location(const observer_location *location)
{
	if (!location || !observer_exists(VAEL_HERE)) return;
	observer_data *observer = observer_globals.observer;
	const rectangle2d zones = mesh_buffer_zones();
	const int32_t width = mesh_width_in_cells(), height = mesh_height_in_cells();
	const world_point2d focus = location->position;

	// yaw, yaw - 2048, yaw + 2048, ... up to +-32768: the first whose
	// camera point lies inside the buffer zones.
	bool found = false;
	world_point2d camera = focus;
	angle yaw = location->yaw;
	for (int32_t step = 0; step <= HALF_CIRCLE && !found; step += SET_OBSERVER_LOCATION_YAW_DELTA_STEP)
	{
		for (int32_t sign = -1; sign <= 1 && !found; sign += 2)
		{
			// At step 0 both signs give the same yaw, so the second is skipped.
			if (step == 0 && sign > 0) break;
			const angle candidate = angle(int32_t(location->yaw) + sign * step);
			world_point2d point = focus;
			// Steps back from the focus, so that a camera at this point with this yaw looks at it.
			translate_point2d(&point, -DISTANCE_TO_FOCUS_OF_ATTENTION, candidate);
			const int32_t cell_x = point.x >> WORLD_FRACTIONAL_BITS, cell_y = point.y >> WORLD_FRACTIONAL_BITS;
			// Compares whole cells with the full buffer zones, not with the margins that
			// edge_limits shrinks by yaw.
			if (cell_x >= zones.left && cell_x < width - zones.right && cell_y >= zones.top && cell_y < height - zones.bottom)
			{
				found = true;
				camera = point;
				yaw = candidate;
			}
		}
	}
	if (!found)
	{
		const int32_t minimum_x = int32_t(zones.left) * WORLD_ONE, maximum_x = (width - zones.right) * WORLD_ONE - 1;
		const int32_t minimum_y = int32_t(zones.top) * WORLD_ONE, maximum_y = (height - zones.bottom) * WORLD_ONE - 1;
		// With no yaw that fits, the camera stands on the point inside the zones nearest the
		// focus. The upper bounds are the last world unit of the last allowed cell: width 128 and
		// right zone 10 end in cell 117.
		camera.x = focus.x < minimum_x ? minimum_x : focus.x > maximum_x ? maximum_x : focus.x;
		camera.y = focus.y < minimum_y ? minimum_y : focus.y > maximum_y ? maximum_y : focus.y;
		// Turns the camera to the focus when it had to be moved off it; standing on the focus
		// there is no direction to compute, and the requested yaw stays.
		if (camera.x != focus.x || camera.y != focus.y) yaw = arctangent(wrap_sub(focus.x, camera.x), wrap_sub(focus.y, camera.y));
	}

	place_observer(real(camera.x) / real(WORLD_ONE), real(camera.y) / real(WORLD_ONE), angle_to_radians(yaw));
	clear_motion(&observer->physics, true);
	// A zoomed-in view returns to the default, while a zoomed-out one is kept.
	if (observer->physics.zoom_factor > 0) observer->physics.zoom_factor = DEFAULT_ZOOM_FACTOR;
}

void set_actual_observer_location_and_zoom(const observer_location *location, const fixed *zoom_factor)
{
	if (!location || !observer_exists(VAEL_HERE)) return;
	observer_data *observer = observer_globals.observer;
	place_observer(real(location->position.x) / real(WORLD_ONE), real(location->position.y) / real(WORLD_ONE),
		angle_to_radians(location->yaw));
	// Null keeps the present zoom. The location is taken as given, without the buffer zones; a
	// bounded camera outside its limits is pulled back by the next physics frame.
	if (zoom_factor) set_observer_zoom_factor(*zoom_factor);
	clear_motion(&observer->physics, true);
}

void set_observer_focus(world_point3d focus, angle viewing_angle)
{
	if (!observer_exists(VAEL_HERE)) return;
	observer_data *observer = observer_globals.observer;
	real_location3d &location = observer->physics.location;
	const int16_t width = mesh_width_in_cells(), height = mesh_height_in_cells();

	// Before the first view there is no pitch to look along: the default.
	angle pitch = observer->physics.true_location.pitch;
	double slope = std::tan(double(_2pi) - double(angle_to_radians(pitch)));
	// A level line of sight does not meet the ground, and the division below would fail.
	if (std::fabs(slope) < 1e-6)
	{
		pitch = DEFAULT_PITCH_ANGLE;
		slope = std::tan(double(_2pi) - double(angle_to_radians(pitch)));
	}
	// `b` is the level distance at which the line of sight drops from camera height to the focus:
	// 8 cells up, looking down at 45 degrees, gives 8 cells. The camera is put that far from the
	// focus toward viewing_angle and turned half a circle to face it; its height stays.
	const double b = (double(location.position.z) - double(focus.z) / double(WORLD_ONE)) / slope;
	const double direction = double(angle_to_radians(viewing_angle));
	location.position.x = clamp_real(real(double(focus.x) / double(WORLD_ONE) + b * std::cos(direction)), 0, real(width - 1));
	location.position.y = clamp_real(real(double(focus.y) / double(WORLD_ONE) + b * std::sin(direction)), 0, real(height - 1));
	location.yaw = normalize_yaw(real(direction + double(_pi)));
}

// ---------------------------------------------------------------- zoom, bounds, axes

fixed get_observer_zoom_factor(void)
{
	if (!observer_exists(VAEL_HERE)) return 0;
	return fixed(double(observer_globals.observer->physics.zoom_factor) * double(FIXED_ONE));
}

void set_observer_zoom_factor(fixed zoom_factor)
{
	if (!observer_exists(VAEL_HERE)) return;
	if (zoom_factor > MAXIMUM_ZOOM_FACTOR_FIXED) zoom_factor = MAXIMUM_ZOOM_FACTOR_FIXED;
	if (zoom_factor < -MAXIMUM_ZOOM_FACTOR_FIXED) zoom_factor = -MAXIMUM_ZOOM_FACTOR_FIXED;
	observer_globals.observer->physics.zoom_factor = real(zoom_factor) / real(FIXED_ONE);
}

void alter_zoom_factor(bool zooming_in, fixed granularity)
{
	if (!observer_exists(VAEL_HERE)) return;
	real &zoom = observer_globals.observer->physics.zoom_factor;
	// Changes the factor at once and leaves the zoom velocity alone, so a zoom in progress goes on
	// from the new value.
	zoom += (zooming_in ? 1 : -1) * real(granularity) / real(FIXED_ONE);
	zoom = clamp_real(zoom, -MAXIMUM_ZOOM_FACTOR, MAXIMUM_ZOOM_FACTOR);
}

bool get_observer_bounded_status(void)
{
	return observer_exists(VAEL_HERE) && (observer_globals.observer->flags & _observer_bounded_flag);
}

void set_observer_bounded_status(bool bounded)
{
	if (!observer_exists(VAEL_HERE)) return;
	// Takes effect at the next physics frame: a camera that wandered out while unbounded is then
	// put on the nearest limit.
	if (bounded)
		observer_globals.observer->flags |= _observer_bounded_flag;
	else
		observer_globals.observer->flags &= ~uint32_t(_observer_bounded_flag);
}

void get_observer_axis_values(real *yaw, real *parallel, real *orthogonal, real *orbit, real *zoom)
{
	if (!observer_exists(VAEL_HERE)) return;
	const observer_data *observer = observer_globals.observer;
	// Any pointer may be null when the caller does not want that value. Without a camera record
	// nothing is written, so callers should set their variables beforehand.
	if (yaw) *yaw = observer->yaw_axis;
	if (parallel) *parallel = observer->parallel_axis;
	if (orthogonal) *orthogonal = observer->orthogonal_axis;
	if (orbit) *orbit = observer->orbit_axis;
	if (zoom) *zoom = observer->zoom_axis;
}

void set_observer_axis_values(real yaw, real parallel, real orthogonal, real orbit, real zoom)
{
	if (!observer_exists(VAEL_HERE)) return;
	observer_data *observer = observer_globals.observer;
	// Stored as given; the next update_observer_physics_variables_for_action uses their absolute
	// values as speed limits.
	observer->yaw_axis = yaw;
	observer->parallel_axis = parallel;
	observer->orthogonal_axis = orthogonal;
	observer->orbit_axis = orbit;
	observer->zoom_axis = zoom;
}

void reset_observer_velocity_to_zero(void)
{
	if (!observer_exists(VAEL_HERE)) return;
	// The zoom velocity is kept despite the name; pending touch deltas are dropped along with the
	// other velocities.
	clear_motion(&observer_globals.observer->physics, true);
}

// ---------------------------------------------------------------- shaking

void set_observer_shaking(int16_t type, world_distance amount, int32_t duration)
{
	if (!observer_exists(VAEL_HERE)) return;
	observer_data *observer = observer_globals.observer;
	// The type is settled first because the default amount and duration depend on it. NONE stands
	// for "use the default" in all three arguments.
	if (type == NONE) type = _camera_shaking_earthquake;
	const bool earthquake = type == _camera_shaking_earthquake, explosion = type == _camera_shaking_explosion;
	// Another type has no default: it only logs when the view is built.
	if (amount == NONE) amount = earthquake ? DEFAULT_SHAKE_AMOUNT_EARTHQUAKE : explosion ? DEFAULT_SHAKE_AMOUNT_EXPLOSION : 0;
	if (duration == NONE) duration = earthquake ? DEFAULT_SHAKE_DURATION_EARTHQUAKE : explosion ? DEFAULT_SHAKE_DURATION_EXPLOSION : 0;
	observer->shake_type = type;
	observer->shake_amount = amount;
	// The test for NONE has already run, so any other negative duration becomes 0, which gives no
	// amplitude. A new shake replaces the current one entirely and starts from this tick.
	observer->shake_duration = uint32_t(duration < 0 ? 0 : duration);
	observer->shake_start_time = game_time_now();
	observer->flags |= _observer_shaking_flag;
}

// ---------------------------------------------------------------- the listener and the rest

const world_location3d *sound_listener_proc(void)
{
	// Having no listener is an ordinary answer here, so nothing is logged, unlike in the other
	// calls.
	if (!observer_globals.observer || no_map_is_loaded()) return nullptr;
	world_location3d &listener = observer_globals.listener;
	// Uses the physics location rather than true_location, so shaking, zoom and terrain following
	// do not move the ear. The point is then pushed ahead of the camera along its yaw. The result
	// lives in one shared record that the next call overwrites.
	build_world_location_from_real_location(&listener, &observer_globals.observer->physics.location);
	world_point2d point = {listener.position.x, listener.position.y};
	translate_point2d(&point, LISTENER_LOCATION_TRANSLATION, listener.yaw);
	listener.position.x = point.x;
	listener.position.y = point.y;
	return &listener;
}

void new_observer_palette_entry(marker_palette_entry *) {}

const observer_physics_constants *get_default_observer_physics_constants(void)
{
	return &default_observer_physics_constants;
}

int32_t get_observer_physics_constants_tag_header_user_data(void)
{
	return NONE;
}

definition_globals *get_observer_physics_constants_definitions(void)
{
	return observer_physics_definitions();
}

const observer_data *get_observer_data(void)
{
	// Null before initialize_observer has succeeded; callers must test it.
	return observer_globals.observer;
}

world_location3d *build_world_location_from_real_location(world_location3d *location, const real_location3d *real_location)
{
	// Cells become world units, truncated toward zero. Velocity and height are zeroed rather than
	// copied, so the result describes a camera at rest; the return value is the caller's own
	// record.
	location->position = {cells_to_world(real_location->position.x), cells_to_world(real_location->position.y),
		cells_to_world(real_location->position.z)};
	location->velocity = {0, 0, 0};
	location->height = 0;
	location->yaw = radians_to_angle(real_location->yaw);
	location->pitch = radians_to_angle(real_location->pitch);
	return location;
}
