// camera_knot_handlers: the scripted camera flight ('obmo') and the world
// knot ('knot'), a teleporter through which waves of units arrive.
//
// The camera is local: its movement record, the flight and the shake are
// this machine's own and never reach the digest; 'obmo' changes nothing of
// the lock step, and a replay skips its camera part. The shell's camera
// control calls handle_observer_movement_actions once a tick while the map
// actions hold the camera. A knot keeps its 260-byte state record (16-bit
// and 32-bit fields, big-endian) in its own '#glo' parameter, checked when
// read back (counts, state, indexes: a bad own record is rebuilt, a bad
// linked one left alone).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "errors.h"
#include "game.h"
#include "markers.h"
#include "mesh.h"
#include "model_animations.h"
#include "models.h"
#include "monsters.h"
#include "new_game.h"
#include "objects.h"
#include "observer.h"
#include "services_shell.h"

#include "map_action_debug.h"
#include "map_action_handler_support.h"
#include "map_action_handlers.h"
#include "map_action_scheduler.h"

#include "lockstep.h"

namespace {

// Runs two independent map actions whose parameters are looked up by four-letter tags.
// observer_movement_action_proc checks the camera parameters and has setup_camera_movement fill
// the one shared flight record, which handle_observer_movement_actions then advances a step per
// call; it can also start a shake. world_knot_action_proc is a small state machine: it loads or
// builds the knot's record, moves waves between the waiting and the free list, lets
// set_knot_action_state move, show or hide the units, and stores the record again. Linked knots
// exchange waves by writing into each other's stored record.
constexpr uint32_t field(const char (&text)[5])
{
	return make_tag(text);
}

// ---------------------------------------------------------------- the camera

constexpr world_distance DESIRED_CAMERA_DISTANCE = 5120;
// Distance covered per step when 'line' is not given; a flight of 3200 then takes 100 steps.
constexpr world_distance DEFAULT_LINEAR_STEP_SIZE = 32;
// A turn of 32768, half the 16-bit circle, takes 64 steps at this rate. A given 'angu' is
// multiplied by 64, so the default equals an 'angu' of 8.
constexpr int32_t DEFAULT_ANGULAR_STEP_SIZE = 512;
constexpr int32_t WORLD_DISTANCE_SHIFT_AMOUNT = 3;
constexpr world_distance MAXIMUM_SHIFTED_DISTANCE = 15360 / 8;

struct observer_action_globals
{
	world_point2d origin, destination;
	angle original_facing, final_facing;
	fixed origin_zoom_factor, destination_zoom_factor;
	int16_t interpolant_count, current_interpolant;
	bool dont_return_control;
};

// One flight at a time: a new setup overwrites the one under way. current_interpolant runs from 0
// to interpolant_count, and a value above the count marks a finished flight.
observer_action_globals camera = {};

void give_camera_back(void)
{
	set_camera_control_flags(0);
}

// ---------------------------------------------------------------- the knot

constexpr int32_t MAXIMUM_MODELS_PER_WORLD_KNOT = 5;
constexpr int32_t MAXIMUM_WAVES_PER_KNOT = 16;
constexpr int32_t MAXIMUM_MONSTERS_PER_WORLD_KNOT = 32;
constexpr int32_t WORLD_KNOT_STATE_SIZE = 260;

enum : int16_t
{
	_state_idle = 0,
	_state_teleporting_in = 1,
	_state_teleporting_out = 2
};

struct wave_data
{
	int16_t container_index, activation_index, remote_knot_index;
};

struct world_knot_globals
{
	int16_t state;
	int16_t action_index;
	world_point2d center;
	int32_t radius;
	bool teleporting_out;
	int32_t ticks_at_last_transition_state;
	int32_t duration;
	int32_t model_count;
	int16_t model_indexes[MAXIMUM_MODELS_PER_WORLD_KNOT];
	int16_t initial_model_permutation[MAXIMUM_MODELS_PER_WORLD_KNOT];
	int16_t teleport_in_action_index;
	wave_data waves[MAXIMUM_WAVES_PER_KNOT];
	int16_t wave_container_count;
	wave_data free_waves[MAXIMUM_WAVES_PER_KNOT];
	int16_t free_wave_container_count;
	int16_t next_world_knot_index;
	bool use_bounding_box_for_knot_center;
	bool use_bounding_box_for_wave_center;
};

// decode_knot reads the fields in exactly this order, so a change here needs the same change
// there. The fields fill 254 bytes; the memset gives the last 6 a fixed value. Booleans travel as
// 16-bit values.
void encode_knot(const world_knot_globals &k, uint8_t *bytes)
{
	memset(bytes, 0, WORLD_KNOT_STATE_SIZE);
	map_action_state_writer out{bytes};
	out.put16(k.state), out.put16(k.action_index), out.put32(k.center.x), out.put32(k.center.y), out.put32(k.radius);
	out.put16(k.teleporting_out), out.put32(k.ticks_at_last_transition_state), out.put32(k.duration), out.put32(k.model_count);
	for (int16_t v : k.model_indexes) out.put16(v);
	for (int16_t v : k.initial_model_permutation) out.put16(v);
	out.put16(k.teleport_in_action_index);
	for (const wave_data &w : k.waves) out.put16(w.container_index), out.put16(w.activation_index), out.put16(w.remote_knot_index);
	out.put16(k.wave_container_count);
	for (const wave_data &w : k.free_waves) out.put16(w.container_index), out.put16(w.activation_index), out.put16(w.remote_knot_index);
	out.put16(k.free_wave_container_count), out.put16(k.next_world_knot_index);
	out.put16(k.use_bounding_box_for_knot_center), out.put16(k.use_bounding_box_for_wave_center);
}

void decode_knot(const uint8_t *bytes, world_knot_globals *k)
{
	map_action_state_reader in{bytes};
	k->state = in.get16(), k->action_index = in.get16(), k->center.x = in.get32(), k->center.y = in.get32(), k->radius = in.get32();
	k->teleporting_out = in.get16() != 0, k->ticks_at_last_transition_state = in.get32(), k->duration = in.get32(), k->model_count = in.get32();
	for (int16_t &v : k->model_indexes) v = in.get16();
	for (int16_t &v : k->initial_model_permutation) v = in.get16();
	k->teleport_in_action_index = in.get16();
	for (wave_data &w : k->waves) w.container_index = in.get16(), w.activation_index = in.get16(), w.remote_knot_index = in.get16();
	k->wave_container_count = in.get16();
	for (wave_data &w : k->free_waves) w.container_index = in.get16(), w.activation_index = in.get16(), w.remote_knot_index = in.get16();
	k->free_wave_container_count = in.get16(), k->next_world_knot_index = in.get16();
	k->use_bounding_box_for_knot_center = in.get16() != 0, k->use_bounding_box_for_wave_center = in.get16() != 0;
}

// Covers the values that later serve as loop limits or list lengths: a model count above 5 or a
// wave count above 16 would run past the arrays.
bool knot_is_sound(const world_knot_globals &k)
{
	return k.state >= _state_idle && k.state <= _state_teleporting_out && k.model_count >= 0 && k.model_count <= MAXIMUM_MODELS_PER_WORLD_KNOT &&
		k.wave_container_count >= 0 && k.wave_container_count <= MAXIMUM_WAVES_PER_KNOT && k.free_wave_container_count >= 0 &&
		k.free_wave_container_count <= MAXIMUM_WAVES_PER_KNOT && k.radius >= 0;
}

// False means either no record or an unsound one, and the contents of k must not be used then. The
// knot's own action answers by building a new record.
bool load_knot(int16_t action_index, world_knot_globals *k)
{
	uint8_t bytes[WORLD_KNOT_STATE_SIZE];
	if (!get_map_action_structure(action_index, field("#glo"), WORLD_KNOT_STATE_SIZE, bytes)) return false;
	decode_knot(bytes, k);
	return knot_is_sound(*k);
}

void store_knot(int16_t action_index, const world_knot_globals &k)
{
	uint8_t bytes[WORLD_KNOT_STATE_SIZE];
	encode_knot(k, bytes);
	set_unique_map_action_parameter(action_index, field("#glo"), _parameter_character, WORLD_KNOT_STATE_SIZE, bytes);
}

// Appends at the end, so together with pop_first_wave the list is a queue. The seventeenth wave is
// refused.
bool push_wave(wave_data *list, int16_t *count, const wave_data &wave, int16_t knot_action)
{
	if (*count >= MAXIMUM_WAVES_PER_KNOT)
	{
		map_action_error(knot_action, "the knot's wave list is full; a wave is dropped");
		return false;
	}
	list[(*count)++] = wave;
	return true;
}

// Needs a count of at least 1: with 0 the size given to memmove would wrap to a huge number.
// Callers test the count first.
wave_data pop_first_wave(wave_data *list, int16_t *count)
{
	const wave_data first = list[0];
	// The ranges overlap, hence memmove. The old last slot keeps its bytes, but lies outside the
	// new count.
	memmove(list, list + 1, size_t(*count - 1) * sizeof(wave_data));
	--*count;
	return first;
}

void model_effects_for(const world_knot_globals &k, bool going_idle)
{
	for (int32_t n = 0; n < k.model_count; ++n)
	{
		new_model_effect_data data = {};
		// During a transition a model shows its initial permutation plus 4, so 2 becomes 6; going
		// idle brings back 2 with a duration of 1. This is why build_knot notes the initial
		// permutation.
		data.new_permutation = going_idle ? k.initial_model_permutation[n] : k.initial_model_permutation[n] + 4;
		data.set_permutation = NO_PERMUTATION_CHANGE;
		data.material_fading_index = NONE;
		data.duration = int16_t(going_idle ? 1 : k.duration);
		new_model_effect(k.model_indexes[n], NONE, &data);
	}
}

} // namespace

// Finds a center and the largest offset from it along x or y, not the straight-line distance. For
// x values 0, 0 and 300 the average gives center 100 and radius 200, while the bounding box gives
// 150 and 150. Without points the center is (-1, -1) and the radius 0.
world_distance get_centerpoint_of_points(int32_t point_count, const world_point2d *points, world_point2d *centerpoint, bool find_center_from_bounding_box)
{
	if (point_count <= 0)
	{
		*centerpoint = {-1, -1};
		return 0;
	}
	// Summed in 64 bits, since a few large coordinates could overflow 32.
	int64_t sum_x = 0, sum_y = 0;
	world_distance minimum_x = INT32_MAX, maximum_x = INT32_MIN, minimum_y = INT32_MAX, maximum_y = INT32_MIN;
	for (int32_t n = 0; n < point_count; ++n)
	{
		sum_x += points[n].x, sum_y += points[n].y;
		minimum_x = std::min(minimum_x, points[n].x), maximum_x = std::max(maximum_x, points[n].x);
		minimum_y = std::min(minimum_y, points[n].y), maximum_y = std::max(maximum_y, points[n].y);
	}
	if (find_center_from_bounding_box)
	{
		*centerpoint = {world_distance((int64_t(minimum_x) + maximum_x) / 2), world_distance((int64_t(minimum_y) + maximum_y) / 2)};
		// The low side is enough here: the center lies midway, so the high side differs by no more
		// than rounding.
		return std::max(centerpoint->x - minimum_x, centerpoint->y - minimum_y);
	}
	*centerpoint = {world_distance(sum_x / point_count), world_distance(sum_y / point_count)};
	return std::max({maximum_x - centerpoint->x, centerpoint->x - minimum_x, centerpoint->y - minimum_y, maximum_y - centerpoint->y});
}

// Collects visible units strictly inside the circle, lowest index first, stopping at 32; the
// caller's array must hold that many. A radius of 0 finds nobody. Identifiers are returned because
// they go straight into a wave's 'subj' parameter.
int32_t get_monster_identifiers_inside_radius(const world_point2d *center, world_distance radius, int16_t *identifiers)
{
	int32_t count = 0;
	for (int16_t index = 0; index < get_monster_count() && count < MAXIMUM_MONSTERS_PER_WORLD_KNOT; ++index)
	{
		const monster_data *monster = try_get_monster_data(index);
		const object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
		if (!object || (object->flags & _object_is_invisible_flag)) continue;
		const int64_t dx = int64_t(object->location.position.x) - center->x, dy = int64_t(object->location.position.y) - center->y;
		// The comparison by axis rejects distant units cheaply and keeps the squares small enough
		// for 64 bits.
		if (std::abs(dx) < radius && std::abs(dy) < radius && dx * dx + dy * dy < int64_t(radius) * radius) identifiers[count++] = monster->identifier;
	}
	return count;
}

// ---------------------------------------------------------------- the camera

void setup_camera_movement(int16_t action_index, const world_point2d *destination, angle facing)
{
	observer_location location;
	get_observer_location(&location);
	camera.origin = location.position;
	camera.original_facing = location.yaw;
	camera.origin_zoom_factor = get_observer_zoom_factor();
	camera.destination = *destination;
	camera.final_facing = facing;
	camera.destination_zoom_factor = map_action_flag(action_index, field("maxz")) ? -65535 : 0;
	// Set before the lookup, so the default stands when the action has no 'line'.
	int32_t separation = DEFAULT_LINEAR_STEP_SIZE;
	map_action_long(action_index, field("line"), _parameter_world_distance, &separation);
	int32_t distance = distance2d(&camera.origin, &camera.destination);
	const world_point2d shifted_origin = {camera.origin.x >> WORLD_DISTANCE_SHIFT_AMOUNT, camera.origin.y >> WORLD_DISTANCE_SHIFT_AMOUNT};
	const world_point2d shifted_destination = {camera.destination.x >> WORLD_DISTANCE_SHIFT_AMOUNT, camera.destination.y >> WORLD_DISTANCE_SHIFT_AMOUNT};
	const int32_t shifted = distance2d(&shifted_origin, &shifted_destination);
	// Beyond about 15360 both distance and step are used at an eighth of their size, which keeps
	// the quotient: 20480 becomes 2560, the step 32 becomes 4, and 640 steps result either way.
	if (shifted > MAXIMUM_SHIFTED_DISTANCE)
	{
		distance = shifted;
		separation >>= WORLD_DISTANCE_SHIFT_AMOUNT;
	}
	// A step below 8 can reach 0 through the shift above, hence the test before dividing.
	const int16_t linear = separation ? int16_t(distance / separation) : int16_t(0);
	int32_t angular_step = DEFAULT_ANGULAR_STEP_SIZE;
	if (map_action_long(action_index, field("angu"), _parameter_integer, &angular_step)) angular_step = wrap_mul(angular_step, 64);
	const int16_t angular = angular_step ? int16_t(uint16_t(angular_difference(camera.original_facing, camera.final_facing)) / angular_step) : int16_t(0);
	// The floor of 1 keeps the division in handle_observer_movement_actions valid when the camera
	// is already in place.
	camera.interpolant_count = std::max<int16_t>(angular, std::max<int16_t>(linear, 1));
	int32_t seconds;
	if (map_action_long(action_index, field("time"), _parameter_fixed, &seconds))
	{
		const int32_t ticks = map_action_seconds_to_ticks(seconds);
		map_action_debug(action_index, "linear interp.= %d, angular interp.= %d, max. time= %d", int(linear), int(angular), int(ticks));
		// A flight that would outlast 'time' is not sped up but cut to one interval: with 640
		// steps and 60 ticks allowed, the camera is set to the start and on the next call to the
		// destination.
		if (ticks < camera.interpolant_count) camera.interpolant_count = 1;
	}
	camera.current_interpolant = 0;
	camera.dont_return_control = map_action_flag(action_index, field("drco"));
}

// Places the camera at origin + t * (destination - origin), with t = current / count. Both ends
// are included, so a count of 4 takes five calls: 0, 0.25, 0.5, 0.75 and 1.
void handle_observer_movement_actions(void)
{
	observer_action_globals &g = camera;
	if (g.current_interpolant > g.interpolant_count) return;
	if (g.interpolant_count <= 0)
	{
		log_message(VAEL_HERE, "assert: %s", "globals.interpolant_count>0");
		give_camera_back();
		return;
	}
	const double t = double(g.current_interpolant) / double(g.interpolant_count);
	observer_location location;
	get_observer_location(&location);
	location.position.x = world_distance(double(g.origin.x) + t * double(int64_t(g.destination.x) - g.origin.x));
	location.position.y = world_distance(double(g.origin.y) + t * double(int64_t(g.destination.y) - g.origin.y));
	const fixed zoom = fixed(double(g.origin_zoom_factor) + t * double(int64_t(g.destination_zoom_factor) - g.origin_zoom_factor));
	// The 16-bit wrap picks the shorter way round. From 60000 to 5000 the difference is 10536,
	// below 0x8000, so the yaw rises: halfway it is 60000 + 5268 = 65268.
	const uint16_t difference = uint16_t(g.final_facing - g.original_facing);
	const int32_t deviation = int32_t(double(angular_difference(g.original_facing, g.final_facing)) * t);
	if (difference != 0 && difference != 0x8000)
		location.yaw = difference < 0x8000 ? angle(g.original_facing + deviation) : angle(g.original_facing - deviation);
	// Decided before the counter moves on. The counter then passes the count, which makes later
	// calls return at the top.
	const bool last = g.current_interpolant == g.interpolant_count;
	g.current_interpolant = int16_t(g.current_interpolant + 1);
	set_actual_observer_location_and_zoom(&location, &zoom);
	// Control goes back after the final position has been set. With 'drco' the control flags stay
	// as they are.
	if (last && !g.dont_return_control) give_camera_back();
}

// A missing or unusable camera parameter returns 0 at once and skips the shake as well. A replay
// leaves out the camera part but still reaches the shake.
int32_t observer_movement_action_proc(int16_t action_index)
{
	if (game && game->type != _game_type_replay)
	{
		int32_t mode;
		if (!map_action_long(action_index, field("mode"), _parameter_integer, &mode))
		{
			give_camera_back();
			map_action_debug(action_index, "missing camera mode");
			return 0;
		}
		if (mode == -1) give_camera_back();
		else if (mode >= 0 && mode < 3)
		{
			const uint32_t flags = 1u << mode;
			// Control is taken before the destination is known, so the failures below have to give
			// it back.
			set_camera_control_flags(flags);
			if (flags & _camera_controlled_by_map_actions_flag)
			{
				int16_t identifiers[MAXIMUM_SUBJECT_UNITS];
				const int32_t named = get_combined_map_action_parameter(action_index, field("subj"), _parameter_monster_identifier, identifiers, MAXIMUM_SUBJECT_UNITS);
				world_point2d destination;
				int16_t facing;
				// A named subject takes the place of 'dest' and 'faci', which are then not read.
				if (!named)
				{
					if (!get_indexed_world_point2d_parameter(action_index, field("dest"), &destination, 0))
					{
						give_camera_back();
						map_action_debug(action_index, "missing destination");
						return 0;
					}
					if (!map_action_short(action_index, field("faci"), _parameter_angle, &facing))
					{
						give_camera_back();
						map_action_debug(action_index, "missing facing");
						return 0;
					}
				}
				else
				{
					int16_t units[MAXIMUM_SUBJECT_UNITS];
					// Exactly one unit must be found; the lookup of units[0] below relies on that.
					if (monster_identifiers_to_monster_indexes(identifiers, units, int16_t(named)) != 1)
					{
						give_camera_back();
						map_action_debug(action_index, "only works with 1 monster in subject list");
						return 0;
					}
					const monster_data *monster = try_get_monster_data(units[0]);
					const object_data *object = get_object_data(monster->object_index);
					const world_point2d unit = object ? world_point2d{object->location.position.x, object->location.position.y} : world_point2d{0, 0};
					observer_location location;
					get_observer_location(&location);
					closest_point_on_circle2d(&unit, DESIRED_CAMERA_DISTANCE, &location.position, &destination);
					// The circle around a unit near the border can reach off the map. The - 1
					// keeps the point within the last cell.
					destination.x = std::clamp<world_distance>(destination.x, 0, get_mesh_width() * WORLD_ONE - 1);
					destination.y = std::clamp<world_distance>(destination.y, 0, get_mesh_height_in_cells() * WORLD_ONE - 1);
					// The direction is taken from where the camera stands now, not from the
					// clamped destination.
					facing = int16_t(arctangent(unit.x - location.position.x, unit.y - location.position.y));
				}
				setup_camera_movement(action_index, &destination, angle(facing));
			}
		}
	}
	if (!map_action_flag(action_index, field("shak"))) return _map_action_proc_succeeded_flag;
	int32_t seconds, intensity = -1;
	// Fixed-point seconds to ticks at 30 a second: 1.5 is 98304, times 30 and shifted by 16 gives
	// 45. The product is formed in 64 bits because long times would overflow 32. Without 'dura'
	// the duration is -1.
	const int32_t duration = map_action_long(action_index, field("dura"), _parameter_fixed, &seconds) ? int32_t((int64_t(seconds) * 30) >> 16) : -1;
	map_action_long(action_index, field("inte"), _parameter_world_distance, &intensity);
	set_observer_shaking(-1, intensity, duration);
	map_action_debug(action_index, "shaking camera");
	return _map_action_proc_succeeded_flag;
}

// ---------------------------------------------------------------- the knot

void set_knot_action_state(world_knot_globals *globals, int16_t state);

namespace {

const char *state_name(int16_t state)
{
	switch (state)
	{
	case _state_idle: return "idle";
	case _state_teleporting_in: return "teleporting in";
	case _state_teleporting_out: return "teleporting out";
	}
	return "unknown";
}

// The knot's record built from its parameters; false (the action deactivates) when it cannot be.
bool build_knot(int16_t action_index, world_knot_globals *k)
{
	*k = world_knot_globals{};
	int16_t identifiers[MAXIMUM_MODELS_PER_WORLD_KNOT], indexes[MAXIMUM_MODELS_PER_WORLD_KNOT];
	// Models come from two sources, named directly or as the current model of a named animation.
	// Together they may not exceed five; the rest are left out.
	const int32_t named_models = get_combined_map_action_parameter(action_index, field("mode"), _parameter_model_identifier, identifiers, MAXIMUM_MODELS_PER_WORLD_KNOT);
	int32_t models = model_identifiers_to_model_indexes(identifiers, indexes, int16_t(named_models));
	const int32_t named_animations = get_combined_map_action_parameter(action_index, field("anim"), _parameter_model_animation_identifier, identifiers,
		MAXIMUM_MODELS_PER_WORLD_KNOT);
	int16_t animations[MAXIMUM_MODELS_PER_WORLD_KNOT];
	const int16_t live_animations = model_animation_identifiers_to_model_animation_indexes(identifiers, animations, int16_t(named_animations));
	for (int16_t n = 0; n < live_animations && models < MAXIMUM_MODELS_PER_WORLD_KNOT; ++n)
	{
		const model_animation_data *animation = get_model_animation_data(animations[n]);
		if (animation && animation->current_model_index != NONE) indexes[models++] = animation->current_model_index;
	}
	if (!models)
	{
		map_action_error(action_index, "no models!");
		return false;
	}
	world_point2d centers[MAXIMUM_MODELS_PER_WORLD_KNOT];
	for (int32_t n = 0; n < models; ++n)
	{
		world_point3d center;
		get_model_centerpoint(indexes[n], &center);
		centers[n] = {center.x, center.y};
		const model_data *model = get_model_data(indexes[n]);
		k->model_indexes[n] = indexes[n];
		k->initial_model_permutation[n] = model ? model->model_permutation : int16_t(0);
	}
	k->model_count = models;
	k->use_bounding_box_for_knot_center = map_action_flag(action_index, field("knce"));
	k->use_bounding_box_for_wave_center = map_action_flag(action_index, field("wace"));
	k->action_index = action_index;
	// Later sources win: center and radius come from the models first, then 'radi' replaces the
	// radius and 'cent' the center. A radius taken from the models is not measured again around a
	// given 'cent'.
	k->radius = get_centerpoint_of_points(models, centers, &k->center, k->use_bounding_box_for_knot_center);
	map_action_long(action_index, field("radi"), _parameter_world_distance, &k->radius);
	get_indexed_world_point2d_parameter(action_index, field("cent"), &k->center, 0);
	k->state = _state_idle;
	k->teleporting_out = map_action_flag(action_index, field("_out"));
	k->next_world_knot_index = map_action_named_action(action_index, field("next"));
	map_action_parameter waves;
	if (get_map_action_parameter(&waves, action_index, 0, field("wave"), _parameter_action_identifier))
	{
		for (int16_t n = 0; n < waves.count; ++n)
		{
			int16_t wave, activation = NONE;
			get_indexed_short_integer_parameter(action_index, field("wave"), _parameter_action_identifier, &wave, n);
			const int16_t container = find_map_action_index(wave);
			// An unknown wave is skipped, but n still advances, so the n-th 'acow' stays paired
			// with the n-th 'wave'.
			if (container == NONE) continue;
			if (get_indexed_short_integer_parameter(action_index, field("acow"), _parameter_action_identifier, &activation, n)) activation = find_map_action_index(activation);
			else activation = NONE;
			const wave_data entry = {container, activation, NONE};
			// Without a link the waves wait to be brought in. With a link they start out free, as
			// empty containers for the units that will travel.
			if (k->next_world_knot_index == NONE) push_wave(k->waves, &k->wave_container_count, entry, action_index);
			else push_wave(k->free_waves, &k->free_wave_container_count, entry, action_index);
		}
	}
	else if (!k->teleporting_out)
	{
		map_action_error(action_index, "nothing to bring in!");
		return false;
	}
	int32_t seconds;
	// The duration is required: world_knot_action_proc compares against it to end a transition.
	if (!map_action_long(action_index, field("dura"), _parameter_fixed, &seconds))
	{
		map_action_error(action_index, "no duration");
		return false;
	}
	k->duration = map_action_seconds_to_ticks(seconds);
	k->ticks_at_last_transition_state = 0;
	k->teleport_in_action_index = map_action_named_action(action_index, field("strt"));
	// A linked knot starts by sending, whatever '_out' says.
	if (k->next_world_knot_index != NONE) k->teleporting_out = true;
	return true;
}

// The first wave's units (their markers' or their own positions), NONE-free, at most 400.
int32_t wave_units(int16_t container, int16_t *identifiers)
{
	// The list is read from the container action at the time of the call, so a new 'subj' must be
	// written before the state changes.
	if (!get_map_action(container)) return 0;
	return get_combined_map_action_parameter(container, field("subj"), _parameter_monster_identifier, identifiers, MAXIMUM_SUBJECT_UNITS);
}

} // namespace

// Acts on waves[0], so the wave must be queued before a transition starts. The state and the time
// are set even if no unit could be handled, so an empty wave also runs its time and is then
// removed by world_knot_action_proc.
void set_knot_action_state(world_knot_globals *globals, int16_t state)
{
	bool handled = false;
	if (state == _state_teleporting_in || state == _state_teleporting_out)
	{
		vael_assert(globals->wave_container_count>0);
		const int16_t container = globals->wave_container_count > 0 ? globals->waves[0].container_index : int16_t(NONE);
		int16_t identifiers[MAXIMUM_SUBJECT_UNITS];
		const int32_t count = wave_units(container, identifiers);
		if (container == NONE || !get_map_action(container)) map_action_error(globals->action_index, "wave didn't have a subj field!");
		else if (!count) map_action_error(globals->action_index, "wave has no monsters!");
		if (state == _state_teleporting_in && count)
		{
			world_point2d points[MAXIMUM_SUBJECT_UNITS];
			for (int32_t n = 0; n < count; ++n)
			{
				const marker_data *marker = get_marker_by_identifier(_marker_monster, identifiers[n]);
				const monster_data *monster = marker && marker->data_index != NONE ? try_get_monster_data(marker->data_index) : nullptr;
				const object_data *object = monster ? get_object_data(monster->object_index) : nullptr;
				points[n] = object ? world_point2d{object->location.position.x, object->location.position.y}
								   : marker ? world_point2d{marker->location.position.x, marker->location.position.y} : world_point2d{0, 0};
			}
			world_point2d center;
			get_centerpoint_of_points(count, points, &center, globals->use_bounding_box_for_wave_center);
			for (int32_t n = 0; n < count; ++n)
			{
				marker_data *marker = get_marker_by_identifier(_marker_monster, identifiers[n]);
				if (!marker) continue;
				// The whole wave shifts by one offset and so keeps its formation. With the knot at
				// (5000, 3000) and the wave centered on (1000, 1000), a unit at (1100, 900) lands
				// on (5100, 2900).
				const world_distance dx = wrap_sub(globals->center.x, center.x), dy = wrap_sub(globals->center.y, center.y);
				const monster_data *monster = marker->data_index != NONE ? try_get_monster_data(marker->data_index) : nullptr;
				if (monster)
				{
					object_data *object = get_object_data(monster->object_index);
					if (object)
					{
						// The object leaves the mesh before its position changes and joins it
						// again afterwards; otherwise the mesh would still hold it at the old
						// place.
						disconnect_object_from_mesh(monster->object_index);
						object->location.position.x = wrap_add(object->location.position.x, dx);
						object->location.position.y = wrap_add(object->location.position.y, dy);
						reconnect_object_to_mesh(monster->object_index);
					}
				}
				else
				{
					// Without a unit behind the marker, the marker itself is moved, and this has
					// to happen before the unit is made visible.
					marker->location.position.x = wrap_add(marker->location.position.x, dx);
					marker->location.position.y = wrap_add(marker->location.position.y, dy);
				}
				make_monster_visible(identifiers[n], _monster_entrance_world_knot);
				handled = true;
			}
		}
		else if (state == _state_teleporting_out)
		{
			for (int32_t n = 0; n < count; ++n)
			{
				make_monster_invisible(identifiers[n], _monster_exit_world_knot);
				handled = true;
			}
		}
	}
	// The models change when at least one unit was handled; an empty wave leaves them as they are.
	if (handled) model_effects_for(*globals, false);
	else if (state == _state_idle) model_effects_for(*globals, true);
	globals->state = state;
	globals->ticks_at_last_transition_state = get_game_time();
	map_action_debug(globals->action_index, "state set to: %s", state_name(state));
}

// One step of the knot per call. Idle leads to a transition, and when its time is up the first
// wave is taken off its list and the knot is idle again. A linked knot alternates: it sends, then
// brings in what the other end sent, then sends again.
int32_t world_knot_action_proc(int16_t action_index)
{
	world_knot_globals knot;
	if (!load_knot(action_index, &knot))
	{
		if (!build_knot(action_index, &knot))
		{
			map_action_debug(action_index, "unable to initialize globals!");
			return _map_action_proc_deactivate_flag;
		}
		map_action_debug(action_index, "initialized");
	}
	knot.action_index = action_index;
	const int32_t now = get_game_time();
	int32_t result = 0;
	// Strictly greater: a transition begun at tick 100 with duration 30 ends at the first call
	// from tick 131 on.
	const bool over = wrap_sub(now, knot.ticks_at_last_transition_state) > knot.duration;
	if (knot.state == _state_teleporting_in && over)
	{
		vael_assert(knot.wave_container_count>=1);
		if (knot.wave_container_count >= 1)
		{
			const wave_data wave = pop_first_wave(knot.waves, &knot.wave_container_count);
			activate_map_action(wave.activation_index);
			// The container is used again: once its units have arrived it can carry the next group
			// out.
			push_wave(knot.free_waves, &knot.free_wave_container_count, wave, action_index);
		}
		set_knot_action_state(&knot, _state_idle);
		if (knot.next_world_knot_index != NONE) knot.teleporting_out = true;
	}
	else if (knot.state == _state_teleporting_out && over)
	{
		vael_assert(knot.wave_container_count>=1);
		if (knot.wave_container_count >= 1)
		{
			const wave_data wave = pop_first_wave(knot.waves, &knot.wave_container_count);
			activate_map_action(wave.activation_index);
			world_knot_globals remote;
			// The remote record is a copy, so it is stored right after the change. The wave goes
			// to the end of that list; if the other knot is still sending, its own wave stays in
			// front and is taken off first.
			if (wave.remote_knot_index != NONE && load_knot(wave.remote_knot_index, &remote))
			{
				push_wave(remote.waves, &remote.wave_container_count, wave, wave.remote_knot_index);
				store_knot(wave.remote_knot_index, remote);
			}
			else push_wave(knot.free_waves, &knot.free_wave_container_count, wave, action_index);
		}
		// The next idle steps then bring in waves that have arrived from the other end.
		knot.teleporting_out = false;
		set_knot_action_state(&knot, _state_idle);
	}
	else if (knot.state == _state_idle)
	{
		world_knot_globals linked;
		// linked is filled by load_knot alone, so it may be read just where has_link is true.
		const bool has_link = knot.next_world_knot_index != NONE && load_knot(knot.next_world_knot_index, &linked);
		if (knot.teleporting_out)
		{
			// An exchange needs both knots idle and a free container at each end, because both
			// send at the same moment. Without a usable link the knot simply stays idle.
			if (has_link && linked.state == _state_idle && knot.free_wave_container_count > 0 && linked.free_wave_container_count > 0)
			{
				int16_t own[MAXIMUM_MONSTERS_PER_WORLD_KNOT], theirs[MAXIMUM_MONSTERS_PER_WORLD_KNOT];
				const int32_t own_count = get_monster_identifiers_inside_radius(&knot.center, knot.radius, own);
				const int32_t their_count = get_monster_identifiers_inside_radius(&linked.center, linked.radius, theirs);
				// Units at one end are enough; the other end then sends an empty wave.
				if (own_count || their_count)
				{
					wave_data mine = pop_first_wave(knot.free_waves, &knot.free_wave_container_count);
					// The container's unit list is replaced by those now standing in the knot,
					// which is what set_knot_action_state reads a few lines further down.
					set_unique_map_action_parameter(mine.container_index, field("subj"), _parameter_monster_identifier, int16_t(own_count), own);
					mine.remote_knot_index = knot.next_world_knot_index;
					push_wave(knot.waves, &knot.wave_container_count, mine, action_index);
					wave_data other = pop_first_wave(linked.free_waves, &linked.free_wave_container_count);
					set_unique_map_action_parameter(other.container_index, field("subj"), _parameter_monster_identifier, int16_t(their_count), theirs);
					// The other wave follows the linked knot's own link, which need not lead back
					// to this knot.
					other.remote_knot_index = linked.next_world_knot_index;
					push_wave(linked.waves, &linked.wave_container_count, other, knot.next_world_knot_index);
					set_knot_action_state(&knot, _state_teleporting_out);
					set_knot_action_state(&linked, _state_teleporting_out);
					// Both changes to the linked knot, the queued wave and the new state, are
					// saved here. Its own action finishes the transition later.
					store_knot(knot.next_world_knot_index, linked);
				}
			}
		}
		else if (knot.wave_container_count == 0)
		{
			map_action_debug(action_index, "no more waves to bring in (success)");
			// A knot without a link is finished when its waves run out. A linked one returns 0 and
			// stays active, since the other end may still send a wave.
			result = knot.next_world_knot_index == NONE ? _map_action_proc_succeeded_flag | _map_action_proc_deactivate_flag : 0;
		}
		else
		{
			int16_t inside[MAXIMUM_MONSTERS_PER_WORLD_KNOT];
			// A wave waits until no visible unit stands inside the radius, so arrivals do not land
			// on top of others.
			if (!get_monster_identifiers_inside_radius(&knot.center, knot.radius, inside))
			{
				set_knot_action_state(&knot, _state_teleporting_in);
				trigger_map_action(knot.teleport_in_action_index);
			}
		}
	}
	// The actions started above run before this point, so the record is written back only if this
	// action still exists.
	if (get_map_action(action_index)) store_knot(action_index, knot);
	return result;
}
