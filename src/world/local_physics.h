// local_physics: the motion models of local projectiles ('phys').
//
// A physics definition is one of six records, chosen by its type: linear
// (a velocity with constant and random acceleration), cylindrical (circling
// an axis with a bobbing height), spherical spring (a radius breathing in
// and out along a direction), point attractor (pulled back toward the
// group's centre), converging (drawn in to the centre, or pushed out, over
// the particle's lifetime) and explosive gas (a burst slowed by drag). Each
// model is one const row of local_physics_models (local_physics.cpp): how
// it fills a new particle's 32-byte state block and how it moves a
// particle by some ticks. A definition of another type has no model: its
// particles do not move.
//
// Everything here is local: only local_random, only local projectiles.
//
// Records. The tag's 64 bytes are big-endian: `type` and `pad` are swapped
// by the kind's description, the 60-byte buffer afterwards by the record of
// its type (postprocess_local_physics_definition); a type outside 0-5 keeps
// its buffer as stored. Host records are byte-exact to the tag.
//
// Guards: a spring or attraction constant of 0 applies no spring (no
// period, the clock stays 0); a converging time of 0 converges at once.
#pragma once

#include <algorithm>
#include <cstdint>

#include "cseries.h"
#include "world_math.h"

struct definition_globals;
struct local_projectile_data;
struct local_projectile_group_data;
struct local_projectile_group_definition;

enum
{
	LOCAL_PHYSICS_DEFINITION_SIZE = 64,
	LOCAL_PHYSICS_DEFINITION_VERSION_NUMBER = 1,
	MAXIMUM_LOCAL_PHYSICS_DEFINITIONS_PER_MAP = 128,
	LOCAL_PHYSICS_BUFFER_SIZE = 60,
	PHYSICS_PARAM_BLOCK_WORDS = 16
};

enum local_physics_type : int16_t
{
	_linear = 0,
	_cylindrical,
	_spherical_spring,
	_point_attractor,
	_converging,
	_explosive_gas,
	NUMBER_OF_LOCAL_PHYSICS_TYPES
};

// ---------------------------------------------------------------- the six records

enum
{
	_linear_projectiles_originate_within_bounds_bit = 0,
	_linear_projectiles_respect_group_yaw_bit = 1,
	_linear_projectiles_originate_within_bounds_flag = 1 << _linear_projectiles_originate_within_bounds_bit,
	_linear_projectiles_respect_group_yaw_flag = 1 << _linear_projectiles_respect_group_yaw_bit,

	_spherical_spring_random_time_offsets_bit = 0,
	_spherical_spring_random_time_offsets_flag = 1 << _spherical_spring_random_time_offsets_bit,

	_point_attractor_maintain_minimum_height_above_mesh_bit = 0,
	_point_attractor_maintain_minimum_height_above_mesh_flag = 1 << _point_attractor_maintain_minimum_height_above_mesh_bit,

	_converging_particles_diverge_bit = 0,
	_converging_particles_diverge_flag = 1 << _converging_particles_diverge_bit
};

// Velocities and accelerations in 16.16 world units a tick.
struct linear_physics_definition
{
	uint32_t flags;
	fixed_vector3d linear_acceleration;
	fixed_vector3d initial_linear_velocity_min;
	fixed_vector3d initial_linear_velocity_delta;
	fixed_vector3d random_acceleration; // each component uniform in [-a, +a)
	int16_t unused[4];
};

// Angles a tick; the attraction constant is the bobbing's angle a tick
// (its period 65536 / constant ticks); radial velocity and z acceleration 16.16.
struct cylindrical_physics_definition
{
	uint32_t flags;
	angle angular_acceleration;
	angle initial_angular_velocity_min;
	angle initial_angular_velocity_delta;
	int16_t initial_z_deviation;
	fixed attraction_constant;
	fixed radial_velocity;
	fixed z_acceleration;
	int16_t unused[18];
};

// The low 16 bits of the attraction constant are the spring's angle a tick.
struct spherical_spring_physics_definition
{
	uint32_t flags;
	angle initial_angular_velocity_min;
	angle initial_angular_velocity_delta;
	fixed attraction_constant;
	int16_t unused[24];
};

// Velocities 16.16; the attraction constant 16.16 per world unit of offset.
struct point_attractor_physics_definition
{
	uint32_t flags;
	fixed maximum_velocity;
	fixed radial_velocity;
	fixed attraction_constant;
	int16_t minimum_height_above_mesh;
	int16_t unused[21];
};

struct converging_physics_definition
{
	uint32_t flags;
	angle initial_angular_velocity_min;
	angle initial_angular_velocity_delta;
	angle phi_min;
	angle phi_delta;
	int16_t unused[24];
};

// Velocities and accelerations in whole world units a tick; drag 8.8.
struct explosive_gas_physics_definition
{
	uint32_t flags;
	int32_t starting_velocity_min;
	int32_t starting_velocity_delta;
	int32_t radial_acceleration;
	int32_t linear_acceleration[3];
	int16_t drag;
	int16_t unused[15];
};

static_assert(sizeof(linear_physics_definition) == LOCAL_PHYSICS_BUFFER_SIZE);
static_assert(sizeof(cylindrical_physics_definition) == LOCAL_PHYSICS_BUFFER_SIZE);
static_assert(sizeof(spherical_spring_physics_definition) == LOCAL_PHYSICS_BUFFER_SIZE);
static_assert(sizeof(point_attractor_physics_definition) == LOCAL_PHYSICS_BUFFER_SIZE);
static_assert(sizeof(converging_physics_definition) == LOCAL_PHYSICS_BUFFER_SIZE);
static_assert(sizeof(explosive_gas_physics_definition) == LOCAL_PHYSICS_BUFFER_SIZE);

struct local_physics_definition
{
	int16_t type; // local_physics_type
	int16_t pad;
	union
	{
		uint8_t buffer[LOCAL_PHYSICS_BUFFER_SIZE];
		uint32_t flags; // every record begins with it
		linear_physics_definition linear;
		cylindrical_physics_definition cylindrical;
		spherical_spring_physics_definition spherical_spring;
		point_attractor_physics_definition point_attractor;
		converging_physics_definition converging;
		explosive_gas_physics_definition explosive_gas;
	};
};
static_assert(sizeof(local_physics_definition) == LOCAL_PHYSICS_DEFINITION_SIZE);

// The type and pad (the kind's description); the buffer by its type.
extern const byte_swap_code local_physics_definition_byte_swapping_data[];
// The buffer's description of a type; none outside 0-5.
const byte_swap_code *get_local_physics_buffer_byte_swapping_data(int16_t type);

// Stored bytes (LOCAL_PHYSICS_DEFINITION_SIZE, big-endian) to the host record
// and back, buffer included.
void decode_local_physics_definition(const uint8_t *stored, local_physics_definition *definition);
void encode_local_physics_definition(const local_physics_definition *definition, uint8_t *stored);

// ---------------------------------------------------------------- a particle's state

// Sixteen words of a particle's model state; each model keeps its own
// record in it (local_physics.cpp), read and written whole.
struct physics_param_block
{
	int16_t words[PHYSICS_PARAM_BLOCK_WORDS];
};

// ---------------------------------------------------------------- the definition kind

// "local physics": declares the kind (once; initialize_local_projectiles).
void initialize_local_physics_definitions(void);
definition_globals *get_local_physics_definitions(void);
// Swaps the buffer by its type once the record is read.
bool postprocess_local_physics_definition(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition);
// All zero: a linear model that does not move.
const local_physics_definition *get_default_local_physics_definition(void);
int32_t get_local_physics_definition_tag_header_user_data(void);
// The map's record, or none for NONE or a bad index.
const local_physics_definition *get_local_physics_definition(int16_t index);

// ---------------------------------------------------------------- the models

// What a new particle starts with: its offset from the centre, its yaw and
// its model state.
struct local_physics_start
{
	world_point3d offset;
	angle yaw;
	physics_param_block physics;
};

// Fills a new particle's start for a group of `group_type` whose model is
// `physics` (none: no model): radius r, direction theta. Draws from
// local_random in the model's order.
void build_local_physics_start(const local_physics_definition *physics, const local_projectile_group_definition *group_type,
	const local_projectile_group_data *group, int32_t r, angle theta, local_physics_start *start);

// Moves a particle of `group` by `ticks` by its model (nothing without one).
// The caller deletes it afterwards when it left the mesh.
void update_local_physics(const local_physics_definition *physics, const local_projectile_group_definition *group_type,
	const local_projectile_group_data *group, local_projectile_data *particle, int16_t ticks);

// What every particle of one group shares while a frame moves them: the
// model, the wind and the linear model's constants, looked up once for the
// group (none of them changes while its particles move).
struct local_physics_step
{
	const local_physics_definition *physics; // none: the particles do not move
	const local_projectile_group_definition *group_type;
	const local_projectile_group_data *group;
	const fixed_vector3d *wind; // none when the group does not feel it or the map has none
	int16_t type; // the model, NONE for none
	// Linear: the constant acceleration, the random one's half range in
	// 1/256 steps (0: no draw) and the group's yaw turn.
	int32_t linear_acceleration[3];
	int32_t random_steps[3];
	bool respects_yaw;
};

void begin_local_physics_step(const local_physics_definition *physics, const local_projectile_group_definition *group_type,
	const local_projectile_group_data *group, local_physics_step *step);
// update_local_physics for one particle of the step's group.
void step_local_physics(const local_physics_step &step, local_projectile_data *particle, int16_t ticks);

// The direction a directed bitmap points along (16-bit vector): the
// velocity of a linear particle, the x axis of a cylindrical one. False,
// with the message logged, for no model or any other model.
bool local_physics_direction(const local_physics_definition *physics, const local_projectile_data *particle, world_vector3d *direction);

// A 64-bit intermediate cut to 32 bits: local effects saturate, never wrap.
inline int32_t local_saturate32(int64_t value)
{
	return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// A random value below n from local_random ((draw x n) >> 16), 0 unless n > 0.
int32_t local_random_below(int32_t n);
// lower + local_random_below(delta)
int32_t local_random_between(int32_t lower, int32_t delta);

// A particle's yaw: its own, or for a linear particle whose velocity changed
// the direction of its horizontal velocity.
angle local_projectile_yaw(const struct local_projectile_data *particle);

// The point at `distance` from the origin in direction (theta, phi), by the
// trigonometric tables.
world_point3d local_physics_direction_point(int32_t distance, angle theta, angle phi);
