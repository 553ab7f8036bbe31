// tracking_camera: the candidates, the per-tick choice, the glide or jump
// and the orbit.
//
// State: tracking_list_globals and tracking_globals (for the run, emptied
// at every map start) and the unit hooks (for the run). Draws are
// local_random only; game time is read, never changed.
#include "tracking_camera.h"

#include "game.h"
#include "mesh.h"
#include "objects.h"
#include "observer.h"
#include "services_shell.h"

#include "lockstep.h"

namespace
{

// The value 3 sets both visibility bits, so until a hook is registered the clearly seen test in
// object_can_be_tracked passes for every cell.
uint8_t default_local_cell_visibility(int32_t, int32_t) { return 3; }
bool default_monster_is_ambient_life(int16_t) { return false; }

tracking_camera_unit_hooks tracking_unit_hooks = {default_local_cell_visibility, default_monster_is_ambient_life};

void empty_entry(tracking_list_entry &entry)
{
	// The NONE object index is what marks the slot free, since entry_is_occupied looks at nothing
	// else. The type is only a filler.
	entry = tracking_list_entry{_entry_is_monster, NONE, NONE, 0, 0};
}

// Empty before the first map as after every map start.
tracking_list tracking_list_globals = [] {
	tracking_list list;
	for (tracking_list_entry &entry : list.list) empty_entry(entry);
	return list;
}();

// Zero would pass for a real list entry, a real object and glide step 0, so these fields need NONE
// after the zeroing.
tracking_data tracking_globals = [] {
	tracking_data tracking{};
	tracking.list_index = tracking.object_index = tracking.object_identifier = NONE;
	tracking.step_index = NONE;
	return tracking;
}();

// Scales a 16-bit local draw to 0..n-1: for n = 120 a draw of 32768 gives 60. An n of 0 or less
// gives 0 and makes no draw.
int32_t local_random_below(int32_t n)
{
	if (n <= 0) return 0;
	return int32_t((int32_t(local_random()) * n) >> 16);
}

// Gives 120 to 239 ticks.
int32_t unit_tracking_time(void)
{
	return TRACKING_TIME_LOWER_BOUND + local_random_below(TRACKING_TIME_DELTA);
}

int32_t game_time_now(void)
{
	return game ? game->game_time : 0;
}

// Object slots are reused, so an index alone may name a newer object. The stored identifier must
// match as well, otherwise the object counts as gone and the result is null.
const object_data *object_with_identifier(int16_t object_index, int16_t object_identifier)
{
	if (object_index == NONE) return nullptr;
	const object_data *object = get_object_data(object_index);
	return object && object->identifier == object_identifier ? object : nullptr;
}

bool entry_is_occupied(const tracking_list_entry &entry)
{
	return entry.object_index != NONE;
}

// The point the camera looks at: the object's position, raised by its height.
world_point3d look_point(const object_data *object)
{
	world_point3d point = object->location.position;
	point.z = wrap_add(point.z, int32_t(object->height1) - object->height0);
	return point;
}

// Only the list index is cleared. The target point and the viewing angle stay, so the next switch
// can still glide from where the camera was looking.
void stop_tracking_entry(int16_t index)
{
	if (tracking_globals.list_index == index) tracking_globals.list_index = NONE;
}

// Makes a list entry the tracked one and sets up a glide or a jump. If the object is already gone
// nothing changes. The start of the glide has to be saved before the target point and viewing
// angle are overwritten below.
void switch_to_entry(int16_t index, int16_t priority)
{
	tracking_data &tracking = tracking_globals;
	const tracking_list_entry &entry = tracking_list_globals.list[index];
	const object_data *object = object_with_identifier(entry.object_index, entry.object_identifier);
	if (!object) return;
	tracking.list_index = index;
	tracking.object_index = entry.object_index;
	tracking.object_identifier = entry.object_identifier;
	tracking.priority = priority;

	const world_point2d from = {tracking.target_location.x, tracking.target_location.y};
	const world_point2d to = {object->location.position.x, object->location.position.y};
	// Measured on the ground plane from the last point looked at, with height left out. The first
	// object of a map has no earlier point to glide from, so it is reached by a jump.
	if (tracking.tracked_first_object && distance2d(&from, &to) < MINIMUM_DISTANCE_BEFORE_SWITCHING)
	{
		if (tracking.step_index == NONE)
		{
			tracking.old_location = tracking.target_location;
			tracking.old_viewing_angle = tracking.viewing_angle;
		}
		else
		{
			// A switch in the middle of a glide starts the new one from the point now shown.
			// Starting from the old target would make the picture jump.
			location_and_angle_from_interpolant_index(tracking.step_index, &tracking.old_location, &tracking.old_viewing_angle);
		}
		tracking.step_index = 0;
	}
	else
	{
		tracking.step_index = NONE;
	}
	tracking.tracked_first_object = true;
	tracking.target_location = look_point(object);
	// With the draw halved to 0..32767 the angle changes by -16384 to +16383.
	tracking.viewing_angle = angle(tracking.viewing_angle - MAXIMUM_ANGULAR_DELTA + (local_random() >> 1));
	// The orbit velocity is not cleared here. track_object runs it down frame by frame without
	// turning the camera further.
	tracking.orbit_state = _not_orbiting;
	tracking.time_last_orbited = game_time_now();
}

} // namespace

// ---------------------------------------------------------------- life

void initialize_object_tracking_for_new_map(void)
{
	tracking_data &tracking = tracking_globals;
	// Clearing the whole record also drops a glide or an orbit left from the last map. The NONE
	// fields must be set after this.
	tracking = tracking_data{};
	tracking.list_index = NONE;
	tracking.object_index = tracking.object_identifier = NONE;
	tracking.priority = 0;
	tracking.orbit_state = _not_orbiting;
	tracking.tracked_first_object = false;
	tracking.time_last_orbited = game_time_now();
	tracking.step_index = NONE;
	for (tracking_list_entry &entry : tracking_list_globals.list) empty_entry(entry);
}

void dispose_object_tracking_from_old_map(void) {}

void initialize_camera_to_first_tracked_object(void) {}

// ---------------------------------------------------------------- candidates

bool object_can_be_tracked(int16_t object_index)
{
	// Tests are ordered so that each protects the next: a valid object, then a loaded mesh, then a
	// position on the map, and only then the visibility of its cell.
	const object_data *object = object_index == NONE ? nullptr : get_object_data(object_index);
	if (!object || (object->flags & _object_is_invisible_flag) || !mesh_is_loaded()) return false;
	const world_point3d &position = object->location.position;
	// The upper bounds are exclusive. A position of exactly width * WORLD_ONE would already name a
	// cell past the last column.
	if (position.x < 0 || position.y < 0 || position.x >= int32_t(get_mesh_width()) * WORLD_ONE ||
		position.y >= int32_t(get_mesh_height_in_cells()) * WORLD_ONE)
		return false;
	if (!(tracking_unit_hooks.local_cell_visibility(position.x >> WORLD_FRACTIONAL_BITS, position.y >> WORLD_FRACTIONAL_BITS) & 2))
		return false;
	// Units qualify at whatever speed, standing still included, unless they are ambient life.
	// Other objects are judged by velocity below.
	if (object->owner == _object_is_monster) return !tracking_unit_hooks.monster_is_ambient_life(object->owner_index);
	const world_vector3d &velocity = object->location.velocity;
	return velocity.i > MINIMUM_TRACKED_OBJECT_VELOCITY - 1 || velocity.j > MINIMUM_TRACKED_OBJECT_VELOCITY - 1 ||
		velocity.k > MINIMUM_TRACKED_OBJECT_VELOCITY - 1;
}

void add_tracking_object(int16_t object_index)
{
	// While tracking is off offers are dropped, not stored for later.
	if (!(get_camera_control_flags() & _camera_controlled_by_object_tracking_flag)) return;
	if (!object_can_be_tracked(object_index)) return;
	const object_data *object = get_object_data(object_index);
	tracking_list_entry *list = tracking_list_globals.list;
	int16_t slot = NONE;
	for (int16_t index = 0; index < MAXIMUM_NUMBER_OF_TRACKED_ITEMS; ++index)
	{
		const tracking_list_entry &entry = list[index];
		// An object already listed keeps its entry and its remaining time. The scan goes on past
		// an empty slot because the duplicate may stand further down.
		if (entry.object_index == object_index && entry.object_identifier == object->identifier) return;
		if (!entry_is_occupied(entry)) slot = index; // the last empty one
	}
	if (slot == NONE)
	{
		int16_t lowest = 0;
		for (int16_t index = 1; index < MAXIMUM_NUMBER_OF_TRACKED_ITEMS; ++index)
		{
			// The strict comparison leaves a tie with the lower index. With priorities 3, 1, 1, 4,
			// 2 the entry at index 1 is chosen.
			if (list[index].priority < list[lowest].priority) lowest = index;
		}
		// A newcomer has to be strictly more important than the weakest entry. In a full list
		// whose lowest priority is 1, another 1 is refused and a 2 takes the slot.
		if (list[lowest].priority >= object->tracking_priority) return;
		// The slot is about to hold another object. Without this the tracked list index would
		// point at the newcomer while the record still named the old object.
		if (tracking_globals.list_index == lowest) tracking_globals.list_index = NONE;
		slot = lowest;
	}
	tracking_list_entry &entry = list[slot];
	entry.object_index = object_index;
	entry.object_identifier = object->identifier;
	entry.priority = object->tracking_priority;
	if (object->owner == _object_is_projectile)
	{
		entry.type = _entry_is_projectile;
		entry.duration = PROJECTILE_TRACKING_TIME;
	}
	else
	{
		// Everything that is not a projectile is handled as a monster entry, with the longer
		// random time.
		entry.type = _entry_is_monster;
		entry.duration = unit_tracking_time();
	}
}

// ---------------------------------------------------------------- once a tick

void update_object_tracking(void)
{
	tracking_data &tracking = tracking_globals;
	tracking_list_entry *list = tracking_list_globals.list;

	// 1. Entries whose objects are gone or whose time is up.
	int16_t occupied = 0;
	// Counted once before the loop, so entries emptied during the loop are still included when the
	// time of the tracked one runs out.
	for (const tracking_list_entry &entry : tracking_list_globals.list) occupied = int16_t(occupied + (entry_is_occupied(entry) ? 1 : 0));
	for (int16_t index = 0; index < MAXIMUM_NUMBER_OF_TRACKED_ITEMS; ++index)
	{
		tracking_list_entry &entry = list[index];
		if (!entry_is_occupied(entry)) continue;
		// The identity is checked first, so that object_can_be_tracked is not asked about a
		// different object that has taken over the index.
		const bool exists = object_with_identifier(entry.object_index, entry.object_identifier) != nullptr;
		const bool trackable = exists && object_can_be_tracked(entry.object_index);
		if (entry.type == _entry_is_monster)
		{
			if (!trackable)
			{
				empty_entry(entry);
				stop_tracking_entry(index);
			}
			else if (tracking.list_index == index && --entry.duration <= 0)
			{
				// A monster entry loses time only while it is the tracked one. When the time is up
				// it makes room for other candidates, or gets a fresh period if it was alone.
				if (occupied > 1)
				{
					empty_entry(entry);
					stop_tracking_entry(index);
				}
				else
				{
					entry.duration = unit_tracking_time();
				}
			}
		}
		else if (!trackable)
		{
			// The camera lingers where a tracked projectile ended.
			if (--entry.duration <= 0 || tracking.list_index != index)
			{
				// Time runs for a projectile entry only once it can no longer be tracked. If it is
				// the tracked one it stays until its 30 ticks are used up, otherwise it goes at
				// once.
				empty_entry(entry);
				stop_tracking_entry(index);
			}
		}
	}

	// 2. The best candidate: the tracked one, or one of strictly higher priority.
	int16_t best = tracking.list_index;
	// This priority was stored at the switch. If the tracked object's own priority falls later, a
	// rival still has to beat the stored one.
	int16_t best_priority = tracking.priority;
	for (int16_t index = 0; index < MAXIMUM_NUMBER_OF_TRACKED_ITEMS; ++index)
	{
		tracking_list_entry &entry = list[index];
		const object_data *object = entry_is_occupied(entry) ? object_with_identifier(entry.object_index, entry.object_identifier) : nullptr;
		if (!object) continue;
		// Priorities change while objects act, so they are read again each tick.
		// add_tracking_object compares these stored values when the list is full.
		entry.priority = object->tracking_priority;
		// With nothing tracked the first live candidate is taken whatever its priority, and later
		// ones must exceed it. Equal candidates therefore go to the lower index.
		if (best == NONE || entry.priority > best_priority)
		{
			best = index;
			best_priority = entry.priority;
		}
	}

	// 3. A switch glides to a near object and jumps to a far one.
	if (best != NONE && best != tracking.list_index) switch_to_entry(best, best_priority);

	// 4. The target point follows the tracked object.
	if (tracking.list_index != NONE)
	{
		// If the object is gone the target point stays at its last position.
		if (const object_data *object = object_with_identifier(tracking.object_index, tracking.object_identifier))
			tracking.target_location = look_point(object);
	}

	// 5. Orbiting now and then.
	const int32_t now = game_time_now();
	if (tracking.orbit_state == _not_orbiting)
	{
		// A new wait of 300 to 599 ticks is drawn at every tick spent not orbiting. An orbit can
		// thus begin 301 ticks after the last one at the earliest and has begun after 600 at the
		// latest.
		const int32_t wait = TIME_BEFORE_ORBITING_AGAIN_LOWER_BOUND + local_random_below(TIME_BEFORE_ORBITING_AGAIN_DELTA);
		if (now > wrap_add(tracking.time_last_orbited, wait))
		{
			tracking.orbit_state = local_random() < 32768 ? _orbiting_left : _orbiting_right;
			// An orbit is given 60 to 89 ticks.
			tracking.orbit_finish_time = wrap_add(now, ORBIT_TIME_LOWER_BOUND + local_random_below(ORBIT_TIME_DELTA));
		}
	}
	else if (now > tracking.orbit_finish_time)
	{
		tracking.orbit_state = _not_orbiting;
		// The next wait is measured from the end of this orbit, not from its start.
		tracking.time_last_orbited = now;
	}
}

// ---------------------------------------------------------------- once a frame

void location_and_angle_from_interpolant_index(int16_t step, world_point3d *location, angle *viewing_angle)
{
	const tracking_data &tracking = tracking_globals;
	// The step becomes a fraction of 256: step 0 gives 0, step 15 gives 128 and step 30 gives 256,
	// which lands exactly on the target.
	const int64_t d = (int64_t(256) * step) / NUMBER_OF_INTERPOLANT_STEPS;
	// Works in 64 bits so that the difference of two far coordinates cannot overflow. From 100 to
	// 400 at step 15 the result is 100 + (300 * 128 >> 8) = 250.
	auto between = [d](int32_t from, int32_t to) { return int32_t(from + ((int64_t(to - int64_t(from)) * d) >> 8)); };
	if (location)
	{
		// The end point is the live target, which update_object_tracking moves with the object, so
		// a glide closes in on a moving object.
		location->x = between(tracking.old_location.x, tracking.target_location.x);
		location->y = between(tracking.old_location.y, tracking.target_location.y);
		location->z = between(tracking.old_location.z, tracking.target_location.z);
	}
	if (viewing_angle)
	{
		// The shorter way round (exactly opposite angles turn the positive way).
		const int32_t difference = signed_angular_difference(tracking.old_viewing_angle, tracking.viewing_angle);
		*viewing_angle = angle(tracking.old_viewing_angle + ((int64_t(difference) * d) >> 8));
	}
}

void track_object(void)
{
	tracking_data &tracking = tracking_globals;
	if (!tracking.tracked_first_object) return;

	switch (tracking.orbit_state)
	{
	case _orbiting_left:
	case _orbiting_right:
		// The orbit gains 16 a frame up to 256, so from rest it reaches full speed on the 16th
		// frame.
		tracking.orbit_velocity = int16_t(tracking.orbit_velocity > MAXIMUM_ORBIT_VELOCITY - ORBIT_ACCELERATION
				? MAXIMUM_ORBIT_VELOCITY
				: tracking.orbit_velocity + ORBIT_ACCELERATION);
		tracking.viewing_angle = angle(tracking.orbit_state == _orbiting_left ? tracking.viewing_angle - tracking.orbit_velocity
																		   : tracking.viewing_angle + tracking.orbit_velocity);
		break;
	default:
		// The velocity runs down to 0 but no longer turns the angle. An orbit that starts before
		// it reaches 0 continues from what is left.
		tracking.orbit_velocity = int16_t(tracking.orbit_velocity > ORBIT_ACCELERATION ? tracking.orbit_velocity - ORBIT_ACCELERATION : 0);
		break;
	}

	// Without a live tracked object the observer is not moved, so its focus stays as it was last
	// set.
	if (tracking.list_index == NONE || !object_with_identifier(tracking.object_index, tracking.object_identifier)) return;
	// A pause returns before the step is advanced, so a glide resumes where it stood.
	if (game && (game->flags & _game_is_paused_flag)) return;
	if (tracking.step_index == NONE)
	{
		set_observer_focus(tracking.target_location, tracking.viewing_angle);
		return;
	}
	world_point3d location;
	angle viewing_angle;
	location_and_angle_from_interpolant_index(tracking.step_index, &location, &viewing_angle);
	set_observer_focus(location, viewing_angle);
	// The step is shown first and advanced afterwards. A glide takes 31 placed frames, steps 0 to
	// 30, and then ends.
	tracking.step_index = int16_t(tracking.step_index + 1);
	if (tracking.step_index > NUMBER_OF_INTERPOLANT_STEPS) tracking.step_index = NONE;
}

// ---------------------------------------------------------------- state and hooks

const tracking_list *get_tracking_list(void)
{
	// Points at the live list, so its contents change with later ticks.
	return &tracking_list_globals;
}

const tracking_data *get_tracking_data(void)
{
	return &tracking_globals;
}

void register_tracking_camera_unit_hooks(const tracking_camera_unit_hooks *hooks)
{
	// Null restores both defaults. A record with one null member replaces only the other hook, so
	// the installed pointers are never null and can be called untested.
	if (!hooks)
	{
		tracking_unit_hooks = {default_local_cell_visibility, default_monster_is_ambient_life};
		return;
	}
	if (hooks->local_cell_visibility) tracking_unit_hooks.local_cell_visibility = hooks->local_cell_visibility;
	if (hooks->monster_is_ambient_life) tracking_unit_hooks.monster_is_ambient_life = hooks->monster_is_ambient_life;
}
