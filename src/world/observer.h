// observer: the one free-moving camera of the local machine.
//
// Owns the camera record (`observer_data`), the observer physics constants
// ('obpc', the "observer physics constants" definition kind), the 13 x 13
// height filter and the sound listener's location. Each frame the shell
// feeds the frame's input actions (update_observer_physics_variables_for_
// action), advances the camera by the real time that passed
// (update_observer_physics_variables) and asks for the view to render
// (build_observer_view). The tracking camera, map actions, the overhead map
// and saved games place the camera directly; the sound manager asks where the
// listener is.
//
// Local, never lock step: the camera runs on real time (a millisecond clock,
// injectable for tests), draws only from local_random and is in no digest.
// Shaking alone is judged against game time.
//
// Units: positions in mesh cells (one cell is WORLD_ONE world units), angles
// in radians, all in single-precision reals; conversions to world units
// multiply by 512 and to 16-bit angles by 65536/2pi, truncating toward zero.
//
// Lifetimes. The record, the filter table and the listener live for the run
// (initialize_observer); every map start clears and re-places the record and
// loads the constants, every map end empties the constants' table. The
// observer's map start and end also start and end the local selection
// (through observer_unit_hooks, since the selection is a units module).
//
// Order within a frame: the frame's actions, then one physics frame, then
// build_observer_view.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "float_math.h"
#include "input_actions.h"
#include "render_surfaces.h"
#include "world_math.h"

struct definition_globals;
struct marker_palette_entry;

// ---------------------------------------------------------------- constants

enum
{
	DISTANCE_TO_FOCUS_OF_ATTENTION = 6272, // world units, 12.25 cells
	DESIRED_HEIGHT_ABOVE_MESH = 4096,
	MINIMUM_OBSERVER_HEIGHT_ABOVE_MESH = 1024,
	ZOOM_DISTANCE = 5120,
	DEFAULT_PITCH_ANGLE = 60620,
	MAXIMUM_ALLOWED_PITCH_ANGLE = 60108, // the steepest pitch (lower bound of the value)
	MINIMUM_ALLOWED_PITCH_ANGLE = 60876, // the flattest pitch (upper bound)
	ZOOMED_OUT_PITCH_DELTA = 1638,
	MINIMUM_UNFILTERED_TRANSLATIONAL_VELOCITY = 68,
	MINIMUM_UNFILTERED_ROTATIONAL_VELOCITY = 364,
	ABSOLUTE_EDGE_OF_MESH_IMPASSABILITY_BORDER = 4, // cells
	EDGE_OF_MESH_SLOW_BORDER = 1, // cells
	SET_OBSERVER_LOCATION_YAW_DELTA_STEP = 2048,
	LISTENER_LOCATION_TRANSLATION = 3072,
	DEFAULT_SHAKE_AMOUNT_EARTHQUAKE = 256,
	DEFAULT_SHAKE_AMOUNT_EXPLOSION = 128,
	DEFAULT_SHAKE_DURATION_EARTHQUAKE = 240, // ticks
	DEFAULT_SHAKE_DURATION_EXPLOSION = 120,
	FILTER_RADIUS = 6,
	FILTER_DIAMETER = 13,
	GAUSSIAN_RADIUS = 4,

	OBSERVER_PHYSICS_CONSTANTS_SIZE = 256,
	OBSERVER_PHYSICS_CONSTANTS_VERSION = 1,
	OBSERVER_PHYSICS_CONSTANTS_UNUSED_WORDS = 44,
	NUMBER_OF_OBSERVER_PHYSICS_CONSTANTS = 7
};

// The zoom range: -65535/65536 (fully out) to +65535/65536 (fully in).
constexpr fixed MAXIMUM_ZOOM_FACTOR_FIXED = FIXED_ONE - 1;
constexpr real DEFAULT_ZOOM_FACTOR = 0.0f;

// ---------------------------------------------------------------- records

enum
{
	_observer_filtering_bit = 0, // the camera is nearly still
	_observer_bounded_bit = 1, // movement stays inside the mesh limits
	_observer_shaking_bit = 2,

	_observer_filtering_flag = 1 << _observer_filtering_bit,
	_observer_bounded_flag = 1 << _observer_bounded_bit,
	_observer_shaking_flag = 1 << _observer_shaking_bit
};

enum
{
	_camera_shaking_earthquake = 0,
	_camera_shaking_explosion = 1
};

struct real_location3d
{
	real_point3d position; // cells
	real_vector3d velocity; // always 0
	real height; // always 0
	real yaw; // radians, [0, 2pi)
	real pitch; // radians
};

struct observer_physics_variable
{
	real velocity;
};

struct observer_physics_variables
{
	real_location3d location;
	real zoom_factor;
	// translational in cells a tick, rotational in radians a tick, zoom in
	// zoom units a tick
	observer_physics_variable vertical_velocity;
	observer_physics_variable pitch_velocity;
	observer_physics_variable parallel_velocity;
	observer_physics_variable orthogonal_velocity;
	observer_physics_variable yaw_velocity;
	observer_physics_variable orbit_velocity;
	observer_physics_variable zoom_velocity;
	// one-shot displacements (gestures) applied and cleared by the next frame
	real orbit_delta; // radians
	real zoom_factor_delta;
	real parallel_delta; // cells
	real orthogonal_delta;
	world_location3d true_location; // of the last view built, shake and zoom included
};

// The four filtered heights at the corners of the cell holding the focus.
struct observer_height_filter_state
{
	int16_t last_x, last_y; // -1 for none
	real height00, height10, height01, height11;
};

struct observer_data
{
	uint32_t flags;
	observer_physics_variables physics;
	observer_height_filter_state focus_height_filter_state;
	observer_height_filter_state position_height_filter_state; // only ever reset
	// analogue strength of each input, -1 to 1 (set by the input layer)
	real yaw_axis, parallel_axis, orthogonal_axis, orbit_axis, zoom_axis;
	int16_t shake_type;
	world_distance shake_amount;
	uint32_t shake_duration; // ticks
	int32_t shake_start_time; // game time
};

// Shared with the shell, map actions and saved games.
struct observer_location
{
	world_point2d position;
	angle yaw;
};

// 'obpc': one record of 256 bytes, big-endian in the tag. Units: parallel,
// orthogonal and vertical in world units a tick, yaw, orbit and pitch in
// 16-bit angle units a tick, zoom in 1/65536 of the range a tick;
// accelerations and decelerations a tick.
struct half_observer_physics_constant
{
	int32_t maximum_velocity;
	int32_t acceleration;
	int32_t deceleration;
};

struct observer_physics_constant
{
	half_observer_physics_constant negative;
	half_observer_physics_constant positive;
};

struct observer_physics_constants
{
	observer_physics_constant parallel_velocity;
	observer_physics_constant orthogonal_velocity;
	observer_physics_constant yaw_velocity;
	observer_physics_constant orbit_velocity;
	observer_physics_constant vertical_velocity;
	observer_physics_constant pitch_velocity;
	observer_physics_constant zoom_velocity;
	int16_t unused[OBSERVER_PHYSICS_CONSTANTS_UNUSED_WORDS];
};
static_assert(sizeof(observer_physics_constants) == OBSERVER_PHYSICS_CONSTANTS_SIZE);

extern const byte_swap_code observer_physics_constants_byte_swapping_data[];

// Stored bytes (OBSERVER_PHYSICS_CONSTANTS_SIZE) to the host record and back.
void decode_observer_physics_constants(const uint8_t *stored, observer_physics_constants *constants);
void encode_observer_physics_constants(const observer_physics_constants *constants, uint8_t *stored);

// ---------------------------------------------------------------- what the observer needs of the units

// The selection and the players are units modules; the units register these
// (units_registration.cpp). The observer's start, map start and map end are
// the selection's. Defaults: no selection, no local team, no players, and
// every cell counts as explored.
struct observer_unit_hooks
{
	void (*initialize_selection)(void); // once, from initialize_observer
	void (*initialize_selection_for_new_map)(void);
	void (*dispose_selection_from_old_map)(void);
	int16_t (*local_player_team_index)(void); // -1 for none
	int16_t (*team_player_count)(int16_t team_index);
	// Bit 1 of the cell's two-bit entry in the local player's permanent
	// visibility map (the cell has been clearly seen).
	bool (*cell_was_clearly_seen)(int16_t cell_x, int16_t cell_y);
};

// Null slots keep their defaults.
void register_observer_unit_hooks(const observer_unit_hooks *hooks);

// ---------------------------------------------------------------- the real-time source

// Milliseconds of a monotonic clock; the physics frame measures the time
// since the previous frame with it. The default is machine_tick_count.
typedef uint32_t (*observer_millisecond_proc)(void);
void set_observer_millisecond_source(observer_millisecond_proc source); // none: the default

// ---------------------------------------------------------------- interfaces

void initialize_observer(void);
// True on success; a missing constants tag fails the map start.
bool initialize_observer_for_new_map(tag observer_physics_constants_tag);
void dispose_observer_from_old_map(void);

void update_observer_physics_variables_for_action(const action_data *action);
void update_observer_physics_variables(void);
void build_observer_view(view_data *view, int16_t ticks_elapsed, int16_t resolution_width, int16_t resolution_height);

void get_observer_location(observer_location *location);
void set_observer_location(const observer_location *location);
void set_actual_observer_location_and_zoom(const observer_location *location, const fixed *zoom_factor);
void set_observer_focus(world_point3d focus, angle viewing_angle);

fixed get_observer_zoom_factor(void);
void set_observer_zoom_factor(fixed zoom_factor);
void alter_zoom_factor(bool zooming_in, fixed granularity);

bool get_observer_bounded_status(void);
void set_observer_bounded_status(bool bounded);

void get_observer_axis_values(real *yaw, real *parallel, real *orthogonal, real *orbit, real *zoom);
void set_observer_axis_values(real yaw, real parallel, real orthogonal, real orbit, real zoom);
void reset_observer_velocity_to_zero(void);

// -1 for the type means earthquake; -1 for the amount or the duration the
// type's default.
void set_observer_shaking(int16_t type, world_distance amount, int32_t duration);

// The listener 3072 world units ahead of the camera, or none while no map is
// loaded.
const world_location3d *sound_listener_proc(void);

// The marker palette procedure of the observer marker type: nothing to load.
void new_observer_palette_entry(marker_palette_entry *entry);

const observer_physics_constants *get_default_observer_physics_constants(void);
int32_t get_observer_physics_constants_tag_header_user_data(void);

// The constants' definition table (for the run) and the camera record (none
// before initialize_observer); read by tests and the headless runner.
definition_globals *get_observer_physics_constants_definitions(void);
const observer_data *get_observer_data(void);

// Converts a location in cells and radians to world units and 16-bit angles.
world_location3d *build_world_location_from_real_location(world_location3d *location, const real_location3d *real_location);
