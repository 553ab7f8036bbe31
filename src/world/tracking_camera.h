// tracking_camera: the camera that follows the action by itself.
//
// While the shell's camera control has tracking on
// (_camera_controlled_by_object_tracking_flag), objects that become
// interesting (units starting an action, projectiles fired) offer
// themselves to a list of at most five candidates with their tracking
// priority. Once a tick the list is refreshed and the candidate of highest
// priority becomes the tracked object; once a frame the camera is placed to
// look at it (set_observer_focus) from a viewing angle that changes at every
// switch and now and then orbits. A switch to a near object glides over 30
// steps; a far one jumps.
//
// Local, never lock step: every draw is local_random, nothing here is in the
// world digest, and the camera it moves is the observer's.
//
// Lifetimes: the list and the record live for the run and are emptied at
// every map start (initialize_object_tracking_for_new_map, from the camera
// control's map start). The camera control (the shell) calls
// update_object_tracking once a tick and track_object once a frame.
#pragma once

#include <cstdint>

#include "world_math.h"

enum
{
	MAXIMUM_NUMBER_OF_TRACKED_ITEMS = 5,
	TRACKING_TIME_LOWER_BOUND = 120,
	TRACKING_TIME_DELTA = 120,
	PROJECTILE_TRACKING_TIME = 30,
	ORBIT_TIME_LOWER_BOUND = 60,
	ORBIT_TIME_DELTA = 30,
	TIME_BEFORE_ORBITING_AGAIN_LOWER_BOUND = 300,
	TIME_BEFORE_ORBITING_AGAIN_DELTA = 300,
	MAXIMUM_ORBIT_VELOCITY = 256,
	ORBIT_ACCELERATION = 16,
	MAXIMUM_ANGULAR_DELTA = 16384,
	MINIMUM_DISTANCE_BEFORE_SWITCHING = 5120, // world units
	NUMBER_OF_INTERPOLANT_STEPS = 30,
	MINIMUM_TRACKED_OBJECT_VELOCITY = 5
};

// tracking_list_entry.type
enum : int16_t
{
	_entry_is_monster = 0,
	_entry_is_projectile = 1
};

// tracking_data.orbit_state
enum : int16_t
{
	_not_orbiting = 0,
	_orbiting_left,
	_orbiting_right
};

struct tracking_list_entry
{
	int16_t type;
	int16_t object_index, object_identifier; // both -1: empty
	int16_t priority; // the object's tracking_priority
	int32_t duration; // ticks
};

struct tracking_list
{
	tracking_list_entry list[MAXIMUM_NUMBER_OF_TRACKED_ITEMS];
};

struct tracking_data
{
	int16_t list_index; // the entry tracked, -1 none
	int16_t object_index, object_identifier; // the object tracked
	angle viewing_angle; // from which the camera looks
	world_point3d target_location; // the point looked at
	int16_t priority;
	int16_t orbit_state;
	int32_t time_last_orbited, orbit_finish_time; // game times
	int16_t orbit_velocity; // angle a frame
	bool tracked_first_object;
	world_point3d old_location; // where a glide starts
	angle old_viewing_angle;
	int16_t step_index; // glide step 0..30, -1 not gliding
};

void initialize_object_tracking_for_new_map(void);
void dispose_object_tracking_from_old_map(void);
void initialize_camera_to_first_tracked_object(void);

// Offers an object (when an object is created, when a unit starts an action).
void add_tracking_object(int16_t object_index);
// Once a game tick.
void update_object_tracking(void);
// Once a frame while tracking is on: places the camera.
void track_object(void);

bool object_can_be_tracked(int16_t object_index);
// The glide's point and angle at a step.
void location_and_angle_from_interpolant_index(int16_t step, world_point3d *location, angle *viewing_angle);

const tracking_list *get_tracking_list(void);
const tracking_data *get_tracking_data(void);

// What tracking needs of the units (registered from units_registration.cpp).
// Defaults: every cell clearly seen, no unit is ambient life.
struct tracking_camera_unit_hooks
{
	// The local player's current visibility of a cell: bit 0 seen, bit 1 clearly seen.
	uint8_t (*local_cell_visibility)(int32_t cell_x, int32_t cell_y);
	bool (*monster_is_ambient_life)(int16_t monster_index);
};
void register_tracking_camera_unit_hooks(const tracking_camera_unit_hooks *hooks);
