// local_physics: the 'phys' kind and the six motion models of local
// projectiles.
//
// Each model is one row of local_physics_models: its buffer's byte-swap
// description, how a new particle starts and how a particle moves. A
// model keeps its state in the particle's physics_param_block as one of
// the *_state records below, copied in and out whole (never aliased).
// Positions are offsets from the group's centre in world units; 16.16
// velocities are shifted right by 16 when applied, with 64-bit
// intermediates so that large definitions saturate instead of wrapping.
//
// State: none of its own; the kind's table lives in the definitions module
// (for the run, its records for the map).
#include "local_physics.h"

#include <algorithm>
#include <cstring>

#include "definitions.h"
#include "errors.h"
#include "record_bytes.h"
#include "local_projectile_groups.h"
#include "mesh.h"
#include "wind.h"

#include "lockstep.h"

// ---------------------------------------------------------------- records and codecs

extern constexpr byte_swap_code local_physics_definition_byte_swapping_data[] = {_begin_bs_array, 1, _2byte, _2byte,
	LOCAL_PHYSICS_BUFFER_SIZE, _end_bs_array};
// Two 16-bit header fields are swapped here; the buffer is passed over as raw bytes, because its
// layout depends on the type field and can only be swapped once that is readable.
static_assert(byte_swap_description_size(local_physics_definition_byte_swapping_data) == LOCAL_PHYSICS_DEFINITION_SIZE);

namespace
{

// In these descriptions a plain number is a run of bytes left unswapped. Thirteen 4-byte fields
// and 8 spare bytes make 60, the same total as the five descriptions below.
constexpr byte_swap_code linear_byte_swapping_data[] = {_begin_bs_array, 1, _begin_bs_array, 13, _4byte, _end_bs_array, 8,
	_end_bs_array};
constexpr byte_swap_code cylindrical_byte_swapping_data[] = {_begin_bs_array, 1, _4byte, _2byte, _2byte, _2byte, _2byte, _4byte,
	_4byte, _4byte, 36, _end_bs_array};
constexpr byte_swap_code spherical_spring_byte_swapping_data[] = {_begin_bs_array, 1, _4byte, _2byte, _2byte, _4byte, 48,
	_end_bs_array};
constexpr byte_swap_code point_attractor_byte_swapping_data[] = {_begin_bs_array, 1, _4byte, _4byte, _4byte, _4byte, _2byte, 42,
	_end_bs_array};
constexpr byte_swap_code converging_byte_swapping_data[] = {_begin_bs_array, 1, _4byte, _2byte, _2byte, _2byte, _2byte, 48,
	_end_bs_array};
constexpr byte_swap_code explosive_gas_byte_swapping_data[] = {_begin_bs_array, 1, _begin_bs_array, 7, _4byte, _end_bs_array,
	_2byte, 30, _end_bs_array};

// All models share one fixed-size buffer, so a field added to a description must be paid for out
// of its trailing byte run or these checks fail.
static_assert(byte_swap_description_size(linear_byte_swapping_data) == LOCAL_PHYSICS_BUFFER_SIZE);
static_assert(byte_swap_description_size(cylindrical_byte_swapping_data) == LOCAL_PHYSICS_BUFFER_SIZE);
static_assert(byte_swap_description_size(spherical_spring_byte_swapping_data) == LOCAL_PHYSICS_BUFFER_SIZE);
static_assert(byte_swap_description_size(point_attractor_byte_swapping_data) == LOCAL_PHYSICS_BUFFER_SIZE);
static_assert(byte_swap_description_size(converging_byte_swapping_data) == LOCAL_PHYSICS_BUFFER_SIZE);
static_assert(byte_swap_description_size(explosive_gas_byte_swapping_data) == LOCAL_PHYSICS_BUFFER_SIZE);

// ---------------------------------------------------------------- numbers

int32_t cosine_of(angle theta)
{
	// The table entries are scaled by TRIG_MAGNITUDE, so a product with one is shifted right by
	// TRIG_SHIFT to get back to the caller's units.
	return cosine_table[angle_to_trig_index(theta)];
}

int32_t sine_of(angle theta)
{
	return sine_table[angle_to_trig_index(theta)];
}

// A 16.16 velocity applied for `ticks`: whole world units.
int32_t fixed_distance(int64_t velocity, int32_t ticks)
{
	// The shift rounds down and the lost fraction is not carried over. A velocity of 98304 (1.5
	// units) for 3 ticks gives 4, but three calls of 1 tick give 3; -98304 for 3 ticks gives -5.
	return local_saturate32((velocity * ticks) >> 16);
}

// A component drawn at 1/256 resolution: ((lower >> 8) + random(delta >> 8)) << 8.
fixed draw_fixed_component(fixed lower, fixed delta)
{
	// The upper end is exclusive: lower 256 and delta 1024 give 256, 512, 768 or 1024. A delta
	// below 256 makes no draw and leaves lower, rounded down to a multiple of 256.
	return local_saturate32((int64_t(lower >> 8) + local_random_below(delta >> 8)) * 256);
}

// Turns the vector in place by yaw.
void rotate_horizontal(int32_t *x, int32_t *y, angle yaw)
{
	const int64_t c = cosine_of(yaw), s = sine_of(yaw);
	// Both inputs are copied first, since the new y still needs the old x after *x has been
	// overwritten.
	const int64_t x0 = *x, y0 = *y;
	*x = local_saturate32((x0 * c - y0 * s) >> TRIG_SHIFT);
	*y = local_saturate32((x0 * s + y0 * c) >> TRIG_SHIFT);
}

// z is 0, so the circle lies flat. A negative r gives the point on the opposite side of the
// centre.
world_point3d circle_point(int32_t r, angle theta)
{
	return {local_saturate32((int64_t(r) * cosine_of(theta)) >> TRIG_SHIFT), local_saturate32((int64_t(r) * sine_of(theta)) >> TRIG_SHIFT), 0};
}

template <typename state_type>
state_type load_state(const physics_param_block &block)
{
	// A state record that outgrows the particle's block stops the build here instead of reading
	// past it.
	static_assert(sizeof(state_type) <= sizeof(physics_param_block));
	state_type state;
	memcpy(&state, block.words, sizeof(state));
	// The caller gets a copy, so a change to it is lost unless it is written back with
	// store_state.
	return state;
}

template <typename state_type>
void store_state(physics_param_block &block, const state_type &state)
{
	static_assert(sizeof(state_type) <= sizeof(physics_param_block));
	// The whole block is cleared first, so the words beyond a short record hold zeros and not
	// leftovers of an earlier state.
	memset(block.words, 0, sizeof(block.words));
	memcpy(block.words, &state, sizeof(state));
}

// The wind's push, when the group feels it and the map has wind.
const fixed_vector3d *wind_for(const local_projectile_group_definition *group_type)
{
	// A null result means no push; the update functions test for it before they add the wind.
	if (!group_type || !(group_type->flags & _group_projectiles_affected_by_wind_flag)) return nullptr;
	return get_wind_velocity();
}

// ---------------------------------------------------------------- model states

struct linear_state
{
	// 16.16 world units a tick, already turned by the group's yaw if the definition asks for that.
	// Wind is never folded in.
	fixed_vector3d velocity;
};

struct cylindrical_state
{
	// Kept with its fraction so that a slow radial velocity adds up over many ticks; only the
	// whole part places the particle.
	fixed radius; // 16.16 world units
	// cycle_tick stays in [0, period), and period is kept above 0 because it is used as a divisor.
	int32_t cycle_tick, period;
	fixed z_velocity;
	angle theta, omega;
	// Amplitude of the bobbing, signed, in whole world units.
	int16_t z_deviation;
};

struct spherical_spring_state
{
	// The radius is in whole world units here, not 16.16 as in cylindrical_state, and stays as
	// built; only the distance derived from it changes.
	int32_t radius, cycle_tick, period; // period 0: no spring
	angle theta, omega, phi, phi_velocity;
};

struct point_attractor_state
{
	// 16.16 velocity across the ground. There is no vertical part, as this model moves z only by
	// following the mesh.
	fixed velocity_x, velocity_y;
};

struct converging_state
{
	// cycle_tick runs from 0 to converging_time and stops there; it does not wrap like the clocks
	// of the cylinder and the spring.
	int32_t radius, cycle_tick, converging_time;
	angle theta, omega, phi, phi_velocity;
};

struct explosive_gas_state
{
	// Whole world units a tick, not 16.16: update_explosive_gas adds these to the offset without a
	// shift.
	int32_t velocity[3];
	int32_t acceleration[3];
};

// The bobbing of a cylinder and the breathing of a spring: the period of a
// constant (an angle a tick) and where the cycle_tick starts for a phase.
int32_t period_of(int32_t constant)
{
	if (constant == 0) return 0;
	// Widened before the sign is changed, because the lowest 32-bit value has no positive
	// counterpart.
	const int64_t magnitude = constant < 0 ? -int64_t(constant) : int64_t(constant);
	// The number of whole steps in one turn: a constant of an eighth of a circle gives 8 ticks. A
	// constant larger than the circle would divide to 0, so the result is held at 1 or more.
	return int32_t(std::max<int64_t>(1, FULL_CIRCLE / magnitude));
}

int32_t clock_for_phase(angle phase, int32_t constant, int32_t period)
{
	if (constant == 0 || period <= 0) return 0;
	const int64_t magnitude = constant < 0 ? -int64_t(constant) : int64_t(constant);
	// The inverse of clock_angle, rounded down to a whole tick. Phase 1000 with constant 300
	// starts at tick 3, which clock_angle turns back into 900; the remainder keeps the start
	// inside the period.
	return int32_t((phase / magnitude) % period);
}

angle clock_angle(int32_t cycle_tick, int32_t constant)
{
	// Multiplied as unsigned so that overflow wraps in a defined way; the cast drops whole turns.
	// A negative constant runs the angle backwards.
	return angle(uint32_t(cycle_tick) * uint32_t(constant));
}

// ---------------------------------------------------------------- linear

} // namespace

// Once the flag is set, particle->yaw is stale for a linear particle, so readers of the heading
// must come through here. The flag also vouches that the block holds a linear_state; update_linear
// is what sets it.
angle local_projectile_yaw(const local_projectile_data *particle)
{
	if (!(particle->flags & _local_projectile_yaw_follows_velocity_flag)) return particle->yaw;
	const linear_state state = load_state<linear_state>(particle->physics);
	return arctangent(state.velocity.i, state.velocity.j);
}

namespace
{

// The group is read only under the yaw or bounds flag. Random draws come from one shared sequence,
// so their order here (velocity i, j, k, then the rim angle and height) decides what each one
// receives.
void build_linear(const local_physics_definition *physics, const local_projectile_group_definition *,
	const local_projectile_group_data *group, int32_t r, angle theta, local_physics_start *start)
{
	const linear_physics_definition &linear = physics->linear;
	const bool respects_yaw = (linear.flags & _linear_projectiles_respect_group_yaw_flag) != 0;
	linear_state state;
	state.velocity.i = draw_fixed_component(linear.initial_linear_velocity_min.i, linear.initial_linear_velocity_delta.i);
	state.velocity.j = draw_fixed_component(linear.initial_linear_velocity_min.j, linear.initial_linear_velocity_delta.j);
	state.velocity.k = draw_fixed_component(linear.initial_linear_velocity_min.k, linear.initial_linear_velocity_delta.k);
	// Turned before the yaw is taken, so the starting heading includes the group's yaw.
	if (respects_yaw) rotate_horizontal(&state.velocity.i, &state.velocity.j, group->yaw);
	start->yaw = arctangent(state.velocity.i, state.velocity.j);

	// With usable bounds the caller's r and theta are ignored; a bounds_radius of NONE falls back
	// to them.
	if ((linear.flags & _linear_projectiles_originate_within_bounds_flag) && group->bounds_radius != NONE)
	{
		// The start lies on the circle of bounds_radius, at a random angle.
		const world_point3d rim = circle_point(group->bounds_radius, angle(local_random()));
		// The height is in [height0, height1). If height1 is not above height0 no draw is made and
		// height0 is used.
		const int32_t height = group->bounds_height0 + local_random_below(int32_t(group->bounds_height1) - group->bounds_height0);
		// The bounds are in world coordinates while a particle's offset is relative to the group's
		// centre, hence the subtraction on each axis. For the same reason this branch is not
		// turned by the group's yaw.
		start->offset.x = local_saturate32(int64_t(group->bounds_position.x) + rim.x - group->center.x);
		start->offset.y = local_saturate32(int64_t(group->bounds_position.y) + rim.y - group->center.y);
		start->offset.z = local_saturate32(int64_t(group->bounds_position.z) + height - group->center.z);
	}
	else
	{
		start->offset = circle_point(r, theta);
		if (respects_yaw) rotate_horizontal(&start->offset.x, &start->offset.y, group->yaw);
	}
	store_state(start->physics, state);
}

// Order matters: acceleration changes the velocity first, and the new velocity then covers all the
// ticks. From rest with acceleration 32768, one call of 2 ticks moves 2 units, while two calls of
// 1 tick move 0 and then 1.
void update_linear(const local_physics_step &step, local_projectile_data *particle, int16_t ticks)
{
	linear_state state = load_state<linear_state>(particle->physics);
	// The random part of each component (i, j, k in turn): uniform in
	// [-a, +a) at 1/256 resolution, no draw for an a below 128.
	int32_t acceleration[3];
	for (int axis = 0; axis < 3; ++axis)
	{
		// begin_local_physics_step has worked out the step count. With 2 steps the draw is 0 to 3,
		// less 2, times 256: -512, -256, 0 or 256.
		const int32_t steps = step.random_steps[axis];
		const int64_t spread = steps ? local_saturate32((int64_t(local_random_below(2 * steps)) - steps) * 256) : 0;
		acceleration[axis] = local_saturate32(int64_t(step.linear_acceleration[axis]) + spread);
	}
	// Only the acceleration is turned here. The stored velocity was turned when the particle was
	// built, and turning it again each step would bend the path.
	if (step.respects_yaw) rotate_horizontal(&acceleration[0], &acceleration[1], step.group->yaw);
	// The old values show whether the heading can have changed. A particle at constant velocity
	// keeps the yaw it was built with, and one with no horizontal velocity does not gain the flag,
	// as it has no heading to take.
	const int32_t old_i = state.velocity.i, old_j = state.velocity.j;
	state.velocity.i = local_saturate32(int64_t(state.velocity.i) + int64_t(ticks) * acceleration[0]);
	state.velocity.j = local_saturate32(int64_t(state.velocity.j) + int64_t(ticks) * acceleration[1]);
	state.velocity.k = local_saturate32(int64_t(state.velocity.k) + int64_t(ticks) * acceleration[2]);
	// The yaw follows the horizontal velocity; it is taken where the particle
	// is drawn (local_projectile_yaw), not for every particle every tick.
	if ((state.velocity.i != old_i || state.velocity.j != old_j) && (state.velocity.i || state.velocity.j))
		particle->flags |= _local_projectile_yaw_follows_velocity_flag;

	// Wind is added to the distance moved but not to the stored velocity, so it drifts the
	// particle at a steady rate and does not build up from step to step.
	const fixed_vector3d *wind = step.wind;
	particle->offset.x =
		local_saturate32(int64_t(particle->offset.x) + fixed_distance(int64_t(state.velocity.i) + (wind ? wind->i : 0), ticks));
	particle->offset.y =
		local_saturate32(int64_t(particle->offset.y) + fixed_distance(int64_t(state.velocity.j) + (wind ? wind->j : 0), ticks));
	particle->offset.z =
		local_saturate32(int64_t(particle->offset.z) + fixed_distance(int64_t(state.velocity.k) + (wind ? wind->k : 0), ticks));
	// store_state's bytes, a component at a time: the whole record written
	// through the stack stalled on every particle.
	static_assert(sizeof(linear_state) == 3 * sizeof(int32_t));
	char *words = reinterpret_cast<char *>(particle->physics.words);
	memcpy(words, &state.velocity.i, sizeof(int32_t));
	memcpy(words + 4, &state.velocity.j, sizeof(int32_t));
	memcpy(words + 8, &state.velocity.k, sizeof(int32_t));
	// Clears the rest of the block, so the bytes match what store_state would have left and
	// load_state reads them the same way.
	memset(words + sizeof(linear_state), 0, sizeof(particle->physics.words) - sizeof(linear_state));
}

// ---------------------------------------------------------------- cylindrical

void build_cylindrical(const local_physics_definition *physics, const local_projectile_group_definition *,
	const local_projectile_group_data *, int32_t r, angle theta, local_physics_start *start)
{
	const cylindrical_physics_definition &cylinder = physics->cylindrical;
	cylindrical_state state{};
	// The clamp makes the 16.16 value fit 32 bits: 32767 x 65536 is 2147418112, just under the
	// limit.
	state.radius = local_saturate32(int64_t(std::clamp<int32_t>(r, -32767, 32767)) * FIXED_ONE);
	state.theta = theta;
	state.omega = angle(cylinder.initial_angular_velocity_min + local_random_below(cylinder.initial_angular_velocity_delta));
	const int32_t deviation = cylinder.initial_z_deviation;
	// A deviation of 10 gives -10 to 9. Zero or less gives 0 and makes no draw.
	state.z_deviation = int16_t(deviation > 0 ? local_random_below(2 * deviation) - deviation : 0);
	const angle phase = angle(local_random());
	state.period = period_of(cylinder.attraction_constant);
	// A constant of 0 has no period, but update_cylindrical takes a remainder by it, so a full
	// circle stands in. clock_angle is then 0 at every tick and the height does not bob.
	if (state.period == 0) state.period = FULL_CIRCLE;
	state.cycle_tick = clock_for_phase(phase, cylinder.attraction_constant, state.period);
	state.z_velocity = 0;
	start->offset = circle_point(r, theta);
	start->offset.z = (int32_t(state.z_deviation) * cosine_of(phase)) >> TRIG_SHIFT;
	start->yaw = angle(state.omega == 0 ? theta + QUARTER_CIRCLE : theta - QUARTER_CIRCLE);
	store_state(start->physics, state);
}

void update_cylindrical(const local_physics_step &step, local_projectile_data *particle, int16_t ticks)
{
	const cylindrical_physics_definition &cylinder = step.physics->cylindrical;
	cylindrical_state state = load_state<cylindrical_state>(particle->physics);
	// Guards the remainder below against a stored period of 0.
	if (state.period <= 0) state.period = FULL_CIRCLE;
	state.cycle_tick = int32_t((int64_t(state.cycle_tick) + ticks) % state.period);
	// A remainder takes the sign of the dividend: with period 10, tick 2 and -5 ticks it is -3,
	// which becomes 7.
	if (state.cycle_tick < 0) state.cycle_tick += state.period;
	state.omega = angle(state.omega + ticks * cylinder.angular_acceleration);
	// omega has already gained this step's acceleration, so the angle turns at the new rate.
	state.theta = angle(state.theta + ticks * state.omega);
	particle->yaw = angle(state.theta - HALF_CIRCLE);
	// A radius that shrinks below 0 is not stopped; the particle crosses the axis and comes out on
	// the far side.
	state.radius = local_saturate32(int64_t(state.radius) + int64_t(ticks) * cylinder.radial_velocity);
	// Only whole units are used for the position. A radial velocity of 16384, a quarter unit,
	// moves the rim out by one unit every 4 ticks.
	const world_point3d rim = circle_point(state.radius >> 16, state.theta);
	particle->offset.x = rim.x;
	particle->offset.y = rim.y;
	// With a z acceleration the height builds on the previous offset. Without one it is computed
	// afresh from the clock, so it swings around the centre's height and cannot drift.
	if (cylinder.z_acceleration)
	{
		state.z_velocity = local_saturate32(int64_t(state.z_velocity) + cylinder.z_acceleration);
		particle->offset.z = local_saturate32(int64_t(particle->offset.z) + fixed_distance(state.z_velocity, ticks));
	}
	else
	{
		particle->offset.z = (int32_t(state.z_deviation) * cosine_of(clock_angle(state.cycle_tick, cylinder.attraction_constant))) >> TRIG_SHIFT;
	}
	store_state(particle->physics, state);
}

// ---------------------------------------------------------------- spherical spring

int32_t spring_constant(const spherical_spring_physics_definition &spring)
{
	// Keeps the low 16 bits as a value from 0 to 65535, so -1 reads as 65535. Build and update
	// must both go through here, or the period would not match the angle step.
	return int32_t(uint32_t(spring.attraction_constant) & 0xffffu);
}

int32_t spring_distance(const spherical_spring_state &state, int32_t constant)
{
	// The distance swings between +radius and -radius; a negative one puts the particle on the
	// opposite side of the centre. With a constant of 0 the cosine stays at its peak and the
	// distance stays at the radius.
	return local_saturate32((int64_t(state.radius) * cosine_of(clock_angle(state.cycle_tick, constant))) >> TRIG_SHIFT);
}

// The caller's angle is ignored: theta and phi are drawn here so that the particles surround the
// centre in three dimensions.
void build_spherical_spring(const local_physics_definition *physics, const local_projectile_group_definition *,
	const local_projectile_group_data *, int32_t r, angle, local_physics_start *start)
{
	const spherical_spring_physics_definition &spring = physics->spherical_spring;
	const int32_t constant = spring_constant(spring);
	spherical_spring_state state{};
	state.radius = r;
	state.theta = angle(local_random());
	state.omega = angle(spring.initial_angular_velocity_min + local_random_below(spring.initial_angular_velocity_delta));
	state.phi = angle(local_random());
	state.phi_velocity = 0;
	state.period = period_of(constant);
	// Without the random offset flag each particle starts at full radius, and particles of one
	// definition breathe in step.
	state.cycle_tick = 0;
	if (spring.flags & _spherical_spring_random_time_offsets_flag)
	{
		const angle offset = angle(local_random());
		state.cycle_tick = clock_for_phase(offset, constant, state.period);
	}
	start->offset = local_physics_direction_point(spring_distance(state, constant), state.theta, state.phi);
	start->yaw = state.theta;
	store_state(start->physics, state);
}

void update_spherical_spring(const local_physics_step &step, local_projectile_data *particle, int16_t ticks)
{
	const spherical_spring_physics_definition &spring = step.physics->spherical_spring;
	const int32_t constant = spring_constant(spring);
	spherical_spring_state state = load_state<spherical_spring_state>(particle->physics);
	// A period of 0 means no spring: the clock stands still and the remainder by zero is avoided.
	if (state.period > 0)
	{
		state.cycle_tick = int32_t((int64_t(state.cycle_tick) + ticks) % state.period);
		if (state.cycle_tick < 0) state.cycle_tick += state.period;
	}
	state.theta = angle(state.theta + ticks * state.omega);
	// phi_velocity is set to 0 at the start and not changed here, so the elevation holds and only
	// theta turns.
	state.phi = angle(state.phi + ticks * state.phi_velocity);
	// Computed from the state alone; the previous offset plays no part, so rounding does not add
	// up.
	particle->offset = local_physics_direction_point(spring_distance(state, constant), state.theta, state.phi);
	store_state(particle->physics, state);
}

// ---------------------------------------------------------------- point attractor

void build_point_attractor(const local_physics_definition *, const local_projectile_group_definition *,
	const local_projectile_group_data *, int32_t r, angle theta, local_physics_start *start)
{
	start->offset = circle_point(r, theta);
	start->yaw = theta;
	// Starts at rest; the first update supplies the first pull.
	store_state(start->physics, point_attractor_state{0, 0});
}

void update_point_attractor(const local_physics_step &step, local_projectile_data *particle, int16_t ticks)
{
	const local_projectile_group_data *group = step.group;
	const point_attractor_physics_definition &attractor = step.physics->point_attractor;
	point_attractor_state state = load_state<point_attractor_state>(particle->physics);
	// The sign of the maximum is ignored, which keeps the clamp's lower bound below its upper one.
	const int64_t limit = attractor.maximum_velocity < 0 ? -int64_t(attractor.maximum_velocity) : int64_t(attractor.maximum_velocity);
	// The pull grows with the distance from the centre and points against the offset. From rest,
	// with constant 100, offset 50 and 1 tick, the velocity becomes -5000; a limit of 1000 would
	// hold it at -1000. Each axis is limited separately.
	auto pull = [&](fixed velocity, int32_t offset) {
		// ticks x constant x offset can pass 64 bits; any such pull is past the limit.
		int64_t force;
		// On overflow the product is unusable, so a huge force with the sign of the true product
		// replaces it.
		if (__builtin_mul_overflow(int64_t(ticks) * attractor.attraction_constant, int64_t(offset), &force))
			force = ((int64_t(ticks) * attractor.attraction_constant < 0) != (offset < 0)) ? INT64_MIN / 2 : INT64_MAX / 2;
		// Products that fit 64 bits are held to the same half range, so subtracting the force from
		// the velocity cannot overflow.
		force = std::clamp<int64_t>(force, INT64_MIN / 2, INT64_MAX / 2);
		return int32_t(std::clamp<int64_t>(int64_t(velocity) - force, -limit, limit));
	};
	state.velocity_x = pull(state.velocity_x, particle->offset.x);
	state.velocity_y = pull(state.velocity_y, particle->offset.y);
	// At zero velocity there is no heading, so the last yaw is kept.
	if (state.velocity_x || state.velocity_y) particle->yaw = arctangent(state.velocity_x, state.velocity_y);
	particle->offset.x = local_saturate32(int64_t(particle->offset.x) + fixed_distance(state.velocity_x, ticks));
	particle->offset.y = local_saturate32(int64_t(particle->offset.y) + fixed_distance(state.velocity_y, ticks));
	// Runs after x and y have moved, so the ground is sampled under the new position. z is set
	// outright, not merely raised, and the particle follows the ground down as well as up. Without
	// the flag or a mesh, z is left alone.
	if ((attractor.flags & _point_attractor_maintain_minimum_height_above_mesh_flag) && mesh_is_loaded())
	{
		// The mesh is looked up in world coordinates, so the centre is added here and its height
		// taken off again below.
		const world_point2d below = {local_saturate32(int64_t(group->center.x) + particle->offset.x),
			local_saturate32(int64_t(group->center.y) + particle->offset.y)};
		const int64_t ground = get_mesh_height(&below, _mesh_height_ground);
		particle->offset.z = local_saturate32(ground + attractor.minimum_height_above_mesh - group->center.z);
	}
	store_state(particle->physics, state);
}

// ---------------------------------------------------------------- converging

// r x (T - cycle_tick) / T, or r x cycle_tick / T diverging; a time of 0 is over at once.
int32_t converging_distance(const converging_state &state, bool diverges)
{
	if (state.converging_time <= 0) return diverges ? state.radius : 0;
	// With radius 100, a time of 20 and tick 5, a converging particle is at 75 and a diverging one
	// at 25.
	const int64_t elapsed = diverges ? state.cycle_tick : int64_t(state.converging_time) - state.cycle_tick;
	// Multiplied before dividing, in 64 bits; dividing first would lose the fraction and make the
	// particle move in jumps.
	return local_saturate32(int64_t(state.radius) * elapsed / state.converging_time);
}

void build_converging(const local_physics_definition *physics, const local_projectile_group_definition *group_type,
	const local_projectile_group_data *, int32_t r, angle, local_physics_start *start)
{
	const converging_physics_definition &converging = physics->converging;
	converging_state state{};
	state.radius = r;
	state.theta = angle(local_random());
	state.omega = angle(converging.initial_angular_velocity_min + local_random_below(converging.initial_angular_velocity_delta));
	state.phi = angle(converging.phi_min + local_random_below(converging.phi_delta));
	state.phi_velocity = 0;
	state.cycle_tick = 0;
	// Draws a travel time from the group type's expiration range. With no group type it is 0,
	// which converging_distance treats as a journey already finished.
	state.converging_time = group_type ? local_random_between(group_type->expiration_time_lower_bound, group_type->expiration_time_delta) : 0;
	start->offset = local_physics_direction_point(converging_distance(state, converging.flags & _converging_particles_diverge_flag),
		state.theta, state.phi);
	start->yaw = arctangent(start->offset.x, start->offset.y);
	store_state(start->physics, state);
}

void update_converging(const local_physics_step &step, local_projectile_data *particle, int16_t ticks)
{
	const converging_physics_definition &converging = step.physics->converging;
	converging_state state = load_state<converging_state>(particle->physics);
	// The clock stops at the end of the journey, so the particle then stays at the centre, or at
	// full radius when diverging. The inner max keeps the clamp's bounds in order when the time is
	// negative.
	state.cycle_tick = int32_t(std::clamp<int64_t>(int64_t(state.cycle_tick) + ticks, 0, std::max(0, state.converging_time)));
	state.theta = angle(state.theta + ticks * state.omega);
	state.phi = angle(state.phi + ticks * state.phi_velocity);
	particle->offset = local_physics_direction_point(converging_distance(state, converging.flags & _converging_particles_diverge_flag),
		state.theta, state.phi);
	// At the centre there is no direction to take, so the last yaw stays.
	if (particle->offset.x || particle->offset.y) particle->yaw = arctangent(particle->offset.x, particle->offset.y);
	store_state(particle->physics, state);
}

// ---------------------------------------------------------------- explosive gas

void build_explosive_gas(const local_physics_definition *physics, const local_projectile_group_definition *,
	const local_projectile_group_data *, int32_t r, angle, local_physics_start *start)
{
	const explosive_gas_physics_definition &gas = physics->explosive_gas;
	const angle yaw = angle(local_random()), elevation = angle(local_random());
	// A unit vector scaled by TRIG_MAGNITUDE. Velocity, radial acceleration and starting offset
	// all use it, so a particle starts out along the line from the centre.
	const int64_t u[3] = {(int64_t(cosine_of(elevation)) * cosine_of(yaw)) >> TRIG_SHIFT,
		(int64_t(cosine_of(elevation)) * sine_of(yaw)) >> TRIG_SHIFT, sine_of(elevation)};
	const int64_t speed = local_random_between(gas.starting_velocity_min, gas.starting_velocity_delta);
	explosive_gas_state state{};
	for (int axis = 0; axis < 3; ++axis)
	{
		state.velocity[axis] = local_saturate32((speed * u[axis]) >> TRIG_SHIFT);
		// The radial part is fixed along the launch direction and is not worked out again as the
		// particle moves; the linear part is the same for every particle of the definition.
		state.acceleration[axis] = local_saturate32(((int64_t(gas.radial_acceleration) * u[axis]) >> TRIG_SHIFT) + gas.linear_acceleration[axis]);
	}
	start->offset = {local_saturate32((int64_t(r) * u[0]) >> TRIG_SHIFT), local_saturate32((int64_t(r) * u[1]) >> TRIG_SHIFT),
		local_saturate32((int64_t(r) * u[2]) >> TRIG_SHIFT)};
	start->yaw = yaw;
	store_state(start->physics, state);
}

void update_explosive_gas(const local_physics_step &step, local_projectile_data *particle, int16_t ticks)
{
	if (ticks <= 0) return;
	const explosive_gas_physics_definition &gas = step.physics->explosive_gas;
	explosive_gas_state state = load_state<explosive_gas_state>(particle->physics);
	const fixed_vector3d *wind = step.wind;
	// The velocities here are whole units, so the wind is cut to whole units too: 98304 pushes 1
	// unit a tick and 32768 pushes none, while -32768 rounds down to -1.
	const int32_t push[3] = {wind ? wind->i >> 16 : 0, wind ? wind->j >> 16 : 0, wind ? wind->k >> 16 : 0};
	int32_t *offset[3] = {&particle->offset.x, &particle->offset.y, &particle->offset.z};
	// Drag compounds, so ticks are taken one at a time and a call of 2 ticks ends where two calls
	// of 1 would under the same wind.
	for (int16_t tick = 0; tick < ticks; ++tick)
	{
		for (int axis = 0; axis < 3; ++axis)
		{
			*offset[axis] = local_saturate32(int64_t(*offset[axis]) + state.velocity[axis] + push[axis]);
			// drag is in 256ths, and applies after the move. With velocity 100, drag 128 and
			// acceleration 10 the particle moves 100, then 60, then 40. The division rounds
			// towards zero, so a small negative velocity can die out where a shift would stick at
			// -1.
			state.velocity[axis] = local_saturate32(int64_t(state.velocity[axis]) * gas.drag / 256 + state.acceleration[axis]);
		}
	}
	store_state(particle->physics, state);
}

// ---------------------------------------------------------------- the model table

struct local_physics_model
{
	const char *name;
	const byte_swap_code *buffer_byte_swapping_data;
	// Fills in the offset, yaw and state block of a start that build_local_physics_start has
	// already reset.
	void (*build)(const local_physics_definition *physics, const local_projectile_group_definition *group_type,
		const local_projectile_group_data *group, int32_t r, angle theta, local_physics_start *start);
	// Moves one particle; its block must have been filled by the build function of the same row.
	void (*update)(const local_physics_step &step, local_projectile_data *particle, int16_t ticks);
};

// Indexed by the definition's type, so the rows must stay in the order of the type numbers. The
// check below proves only the count, not the order.
const local_physics_model local_physics_models[] = {
	{"linear", linear_byte_swapping_data, build_linear, update_linear},
	{"cylindrical", cylindrical_byte_swapping_data, build_cylindrical, update_cylindrical},
	{"spherical spring", spherical_spring_byte_swapping_data, build_spherical_spring, update_spherical_spring},
	{"point attractor", point_attractor_byte_swapping_data, build_point_attractor, update_point_attractor},
	{"converging", converging_byte_swapping_data, build_converging, update_converging},
	{"explosive gas", explosive_gas_byte_swapping_data, build_explosive_gas, update_explosive_gas},
};
static_assert(sizeof(local_physics_models) / sizeof(local_physics_models[0]) == NUMBER_OF_LOCAL_PHYSICS_TYPES);

const local_physics_model *model_of(const local_physics_definition *physics)
{
	// The type comes from definition data, so it is checked before it is used as an index; null
	// tells callers that no model applies.
	if (!physics || physics->type < 0 || physics->type >= NUMBER_OF_LOCAL_PHYSICS_TYPES) return nullptr;
	return &local_physics_models[physics->type];
}

// All zeros selects the first row, linear, with no velocity, acceleration or flags: a particle
// that stays where it starts.
const local_physics_definition default_local_physics_definition = {};

} // namespace

// ---------------------------------------------------------------- numbers of the groups

int32_t local_random_below(int32_t n)
{
	// An empty range returns 0 without a draw, so it does not advance the random sequence.
	if (n <= 0) return 0;
	// Scales a 16-bit draw to 0 to n - 1: for n = 10, a draw of 32768 gives 5 and 65535 gives 9.
	return int32_t((int64_t(local_random()) * n) >> 16);
}

int32_t local_random_between(int32_t lower, int32_t delta)
{
	// The result is in [lower, lower + delta); a delta of 0 or less gives lower itself.
	return local_saturate32(int64_t(lower) + local_random_below(delta));
}

world_point3d local_physics_direction_point(int32_t distance, angle theta, angle phi)
{
	// phi is the elevation: at 0 the whole distance lies flat, at a quarter circle it all goes
	// into z. A negative distance gives the point opposite.
	const int64_t horizontal = (int64_t(distance) * cosine_of(phi)) >> TRIG_SHIFT;
	return {local_saturate32((horizontal * cosine_of(theta)) >> TRIG_SHIFT), local_saturate32((horizontal * sine_of(theta)) >> TRIG_SHIFT),
		local_saturate32((int64_t(distance) * sine_of(phi)) >> TRIG_SHIFT)};
}

// ---------------------------------------------------------------- codecs

const byte_swap_code *get_local_physics_buffer_byte_swapping_data(int16_t type)
{
	// For an unknown type the callers get null and leave the buffer's bytes as they are.
	if (type < 0 || type >= NUMBER_OF_LOCAL_PHYSICS_TYPES) return nullptr;
	return local_physics_models[type].buffer_byte_swapping_data;
}

void decode_local_physics_definition(const uint8_t *stored, local_physics_definition *definition)
{
	// The header goes first, because the type that selects the buffer's layout can be read only
	// after it is swapped.
	byte_swap_move("local physics", definition, stored, LOCAL_PHYSICS_DEFINITION_SIZE, 1, local_physics_definition_byte_swapping_data);
	if (const byte_swap_code *codes = get_local_physics_buffer_byte_swapping_data(definition->type))
		byte_swap_data("local physics buffer", definition->buffer, LOCAL_PHYSICS_BUFFER_SIZE, 1, codes);
}

void encode_local_physics_definition(const local_physics_definition *definition, uint8_t *stored)
{
	// Works on a copy so that the caller's definition stays in native order.
	local_physics_definition copy = *definition;
	// The reverse order of decoding: the buffer is swapped while the type is still readable, and
	// the header last.
	if (const byte_swap_code *codes = get_local_physics_buffer_byte_swapping_data(copy.type))
		byte_swap_data("local physics buffer", copy.buffer, LOCAL_PHYSICS_BUFFER_SIZE, 1, codes);
	byte_swap_move("local physics", stored, &copy, LOCAL_PHYSICS_DEFINITION_SIZE, 1, local_physics_definition_byte_swapping_data);
}

// ---------------------------------------------------------------- the definition kind

bool postprocess_local_physics_definition(definition_globals *, int16_t, int32_t, void *definition)
{
	local_physics_definition *physics = static_cast<local_physics_definition *>(definition);
	// Expects the header to be in native order already. A swap undoes itself, so a second pass
	// over the same definition would put the buffer back into stored order.
	if (const byte_swap_code *codes = get_local_physics_buffer_byte_swapping_data(physics->type))
		byte_swap_data("local physics buffer", physics->buffer, LOCAL_PHYSICS_BUFFER_SIZE, 1, codes);
	return true;
}

const local_physics_definition *get_default_local_physics_definition(void)
{
	return &default_local_physics_definition;
}

int32_t get_local_physics_definition_tag_header_user_data(void)
{
	return NONE;
}

definition_globals *get_local_physics_definitions(void)
{
	return get_definition_kind(_definition_kind_local_physics);
}

void initialize_local_physics_definitions(void)
{
	// Makes a repeated call harmless: a kind that is already registered is left alone.
	if (definition_kind_is_registered(get_local_physics_definitions())) return;
	definition_kind_procedures procedures{};
	procedures.postprocess = postprocess_local_physics_definition;
	procedures.default_initializer = &default_local_physics_definition;
	procedures.byte_swapping_data = local_physics_definition_byte_swapping_data;
	// The procedures are in place before the kind is initialized on the next line.
	definition_kind_set_procedures(_definition_kind_local_physics, &procedures);
	initialize_definitions(get_local_physics_definitions());
}

const local_physics_definition *get_local_physics_definition(int16_t index)
{
	// NONE stands for no physics. The null it gives is accepted by build_local_physics_start and
	// begin_local_physics_step.
	if (index == NONE) return nullptr;
	return static_cast<const local_physics_definition *>(try_and_get_definition(get_local_physics_definitions(), index));
}

// ---------------------------------------------------------------- the models

void build_local_physics_start(const local_physics_definition *physics, const local_projectile_group_definition *group_type,
	const local_projectile_group_data *group, int32_t r, angle theta, local_physics_start *start)
{
	*start = local_physics_start{};
	if (const local_physics_model *model = model_of(physics))
	{
		model->build(physics, group_type, group, r, theta, start);
		return;
	}
	// With no usable model the particle is placed flat on the circle, facing outwards, and
	// step_local_physics will not move it.
	start->offset = circle_point(r, theta);
	start->yaw = theta;
}

void begin_local_physics_step(const local_physics_definition *physics, const local_projectile_group_definition *group_type,
	const local_projectile_group_data *group, local_physics_step *step)
{
	*step = local_physics_step{};
	// The step borrows these pointers, so the definitions and the group must outlive it and it
	// should not be kept beyond the step.
	step->physics = physics;
	step->group_type = group_type;
	step->group = group;
	// Looked up once, so all particles moved with this step feel the same wind.
	step->wind = wind_for(group_type);
	// NONE makes step_local_physics do nothing, which covers both a null definition and an unknown
	// type.
	step->type = model_of(physics) ? physics->type : int16_t(NONE);
	if (step->type != _linear) return;
	const linear_physics_definition &linear = physics->linear;
	const fixed constant[3] = {linear.linear_acceleration.i, linear.linear_acceleration.j, linear.linear_acceleration.k};
	const fixed spread[3] = {linear.random_acceleration.i, linear.random_acceleration.j, linear.random_acceleration.k};
	for (int axis = 0; axis < 3; ++axis)
	{
		step->linear_acceleration[axis] = constant[axis];
		// Rounds to the nearest 1/256 step: 128 to 383 give 1, and 384 gives 2. A negative spread
		// ends up as 0 below.
		const int32_t steps = int32_t((int64_t(spread[axis]) + 128) >> 8);
		step->random_steps[axis] = spread[axis] < 128 || steps <= 0 ? 0 : steps;
	}
	step->respects_yaw = (linear.flags & _linear_projectiles_respect_group_yaw_flag) != 0;
}

// The step must come from begin_local_physics_step, which guarantees that its type is either NONE
// or a valid row.
void step_local_physics(const local_physics_step &step, local_projectile_data *particle, int16_t ticks)
{
	// The demo's flames, smoke and sparks are all linear: called directly.
	if (step.type == _linear) update_linear(step, particle, ticks);
	else if (step.type != NONE) local_physics_models[step.type].update(step, particle, ticks);
}

void update_local_physics(const local_physics_definition *physics, const local_projectile_group_definition *group_type,
	const local_projectile_group_data *group, local_projectile_data *particle, int16_t ticks)
{
	// Prepares a step for a single particle. To move many particles of one group, prepare it once
	// and call step_local_physics for each.
	local_physics_step step;
	begin_local_physics_step(physics, group_type, group, &step);
	step_local_physics(step, particle, ticks);
}

// Gives a direction whose length carries no meaning. On a false return *direction has not been
// written.
bool local_physics_direction(const local_physics_definition *physics, const local_projectile_data *particle, world_vector3d *direction)
{
	if (!physics)
	{
		log_message(VAEL_HERE, "Can't have directed bitmaps without some local projectile physics model");
		return false;
	}
	switch (physics->type)
	{
	case _linear:
	{
		const linear_state state = load_state<linear_state>(particle->physics);
		// Held in 64 bits so that taking the magnitude of the lowest 32-bit value cannot overflow.
		int64_t v[3] = {state.velocity.i, state.velocity.j, state.velocity.k};
		// Down to 16 bits, keeping the direction.
		while (std::max({v[0] < 0 ? -v[0] : v[0], v[1] < 0 ? -v[1] : v[1], v[2] < 0 ? -v[2] : v[2]}) > INT16_MAX)
		{
			// All three are halved together to keep their ratio: (65536, 0, -131072) takes three
			// rounds and ends as (8192, 0, -16384).
			for (int64_t &component : v) component /= 2;
		}
		*direction = {int16_t(v[0]), int16_t(v[1]), int16_t(v[2])};
		return true;
	}
	// A cylindrical particle reports the x axis at full magnitude, whatever its own motion.
	case _cylindrical: *direction = {int16_t(TRIG_MAGNITUDE), 0, 0}; return true;
	// The other four models have no direction here, so directed bitmaps must be paired with linear
	// or cylindrical physics.
	default: vhalt_message("Tried rendering directed bitmaps with unknown local physics model type"); return false;
	}
}
