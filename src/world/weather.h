// weather: a map's particle system (rain, snow) and its weather clock.
//
// A map may name one 'part' definition (the mesh header's particle system
// tag). The weather has two states (not snowing, snowing), each with an
// intensity (amplitude) and a length, and passes between them in smooth
// transitions. Its density over the map and in time decides how many
// particles fall around the camera, how many splashes appear on water, how
// loud its ambient sound is and how much it affects projectiles.
//
// Two halves with different randomness:
//   - the weather clock (state, amplitudes, lengths, the map action's
//     multiplier) is lock step, draws from vael_random, runs once a game tick
//     after explosions and is in the world digest; projectiles read its
//     intensity. The density's transition uses a cosine of this module's own
//     (weather_cosine), exact to the bit on every build, since libm's is not
//     promised to be;
//   - the particles (at most 256, "particle data") and the splashes are
//     this machine's picture, drawn from local_random in a box of
//     box_width x box_width cells around nothing in particular: the box is
//     tiled over the map when drawn. They move once a frame.
//
// Lifetimes: the kind and the particle array are declared once
// (initialize_particle_system); the clock, the particles and the per-cell
// lists live for the map.
//
// Guards: box_width must be a power of two above 0 (the box wraps by
// masking), refused when the definition loads; more than 256 particles are
// clamped to 256; a transition of 0 ticks takes the new amplitude at once.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "world_math.h"

struct datum_globals;
struct definition_globals;
struct mesh_visible_rows;
struct view_data;
struct world_digest;

enum
{
	PARTICLE_SYSTEM_DEFINITION_SIZE = 128,
	PARTICLE_SYSTEM_DEFINITION_VERSION_NUMBER = 1,
	MAXIMUM_PARTICLES_PER_MAP = 256,
	NUMBER_OF_PARTICLE_SYSTEM_STATES = 2,
	PARTICLE_SYSTEM_RESERVED_WORDS = 8,
	FULL_PARTICLE_DENSITY = 65535
};

constexpr tag PARTICLE_SYSTEMS_GROUP_TAG = make_tag("part");

// particle_system_definition.flags
enum : uint32_t
{
	_particle_system_states_last_indefinitely_bit = 0,
	_particle_system_does_not_affect_projectiles_bit = 1,
	_particle_system_transparency_varies_with_distance_bit = 2,
	_particle_system_states_last_indefinitely_flag = 1u << _particle_system_states_last_indefinitely_bit,
	_particle_system_does_not_affect_projectiles_flag = 1u << _particle_system_does_not_affect_projectiles_bit,
	_particle_system_transparency_varies_with_distance_flag = 1u << _particle_system_transparency_varies_with_distance_bit
};

// particle_globals.state
enum : int16_t
{
	_not_snowing = 0,
	_snowing = 1
};

struct state_variables
{
	int16_t duration_lower_bound, duration_delta; // ticks; the period of the *other* state
	uint16_t value_lower_bound, value_delta; // amplitude, 65535 full
	int16_t transition_lower_bound, transition_delta; // ticks
};
static_assert(sizeof(state_variables) == 12);

// Byte-exact to the tag. Distances in world units; velocities 16.16 world
// units a tick; densities 8.8 (1.0 full) at the west, east, south and north
// edges of the map.
struct particle_system_definition
{
	uint32_t flags;
	tag collection_reference_tag; // 'core'
	world_distance minimum_view_distance;
	world_distance transparency_rolloff_point, transparency_cutoff_point;
	int16_t sequence_index;
	int16_t number_of_particles; // at full density
	int16_t maximum_particle_number_delta; // not read
	int16_t scale; // 8.8
	fixed_vector3d velocity_lower_bound, velocity_delta;
	int16_t x0_particle_number, x1_particle_number, y0_particle_number, y1_particle_number;
	state_variables state[NUMBER_OF_PARTICLE_SYSTEM_STATES];
	tag ambient_sound_tag; // -1 none
	tag splash_local_projectile_group_tag; // -1 none
	int16_t box_width; // cells, a power of two
	int16_t box_top_height, box_bottom_height;
	int16_t max_splashes_per_cell;
	int16_t time_between_building_effects; // ticks between splash passes
	int16_t reserved[PARTICLE_SYSTEM_RESERVED_WORDS];
	// Filled at load.
	int16_t collection_reference_index, collection_index, color_table_index, ambient_sound_index,
		splash_local_projectile_group_type;
};
static_assert(sizeof(particle_system_definition) == PARTICLE_SYSTEM_DEFINITION_SIZE);

extern const byte_swap_code particle_system_definition_byte_swapping_data[];

void decode_particle_system_definition(const uint8_t *stored, particle_system_definition *definition);
void encode_particle_system_definition(const particle_system_definition *definition, uint8_t *stored);

const particle_system_definition *get_default_particle_system_definition(void);
int32_t get_particle_system_tag_header_user_data(void);
definition_globals *get_particle_system_definitions(void);
// Reports the 'core' collection reference.
void particle_system_dependencies(definition_globals *definitions, int16_t definition_index,
	void (*callback)(tag group, tag subgroup, void *user), void *user);
// The collection reference and sequence, the ambient sound and the splash
// group; a box width that is not a power of two above 0 is refused.
bool postprocess_particle_system(definition_globals *definitions, int16_t definition_index, int32_t tag_index, void *definition);

// ---------------------------------------------------------------- particles

struct particle_data
{
	int16_t identifier;
	int16_t shape_view_index, shape_frame_index;
	int16_t phase;
	world_point3d position; // x and y within the box
	int16_t next_in_cell; // the next particle of the same box cell, -1 none
	fixed_vector3d velocity;
};

// The weather clock (lock step) and the particles' bookkeeping (local).
struct particle_globals
{
	// Lock step.
	int16_t state;
	int16_t unused0; // the record's padding, named
	int32_t ticks_per_state; // ticks left in the current period
	bool in_transition;
	uint8_t unused1;
	int16_t transition_period;
	uint16_t old_amplitude, amplitude;
	int16_t target_particle_number_multiplier; // 8.8, 256 normally
	int16_t unused2;
	// Local.
	int32_t splash_projectile_group; // -1 none
	int32_t time_until_building_effects;
	world_distance world_box_width; // box_width x 512
	int16_t *cell_particle_list; // box_width^2 heads, -1 empty
};

// ---------------------------------------------------------------- life

void initialize_particle_system(void);
// The mesh header's particle system tag; -1: none.
void initialize_particle_system_for_new_map(tag particle_system_tag);
void dispose_particle_system_from_old_map(void);

// The weather clock, one game tick.
void update_particle_clock(void);
// The particles, by the ticks of a frame.
void update_particles(int32_t ticks);
// Deletes every particle and makes as many as the density at the camera asks for.
void generate_particles(void);

// ---------------------------------------------------------------- queries

// 65535 full; 0 without a system.
uint16_t particle_system_density(const world_point2d *point);
// The density, or 0 without a system or when it does not affect projectiles.
uint16_t particle_system_intensity(const world_point2d *point);
// True with an ambient sound: its index and volume (live particles x 256 /
// number_of_particles).
bool particle_system_ambient_sound(const world_point2d *point, int16_t *ambient_sound_index, int16_t *volume);

// ---------------------------------------------------------------- map actions

void set_target_particle_number_multiplier(int16_t multiplier);
// Starts a transition to the other state at once.
void switch_snowing_states(void);

// ---------------------------------------------------------------- the frame

// Splashes on the water of the visible cells (the rows a frame sees), every
// time_between_building_effects ticks by the view's game ticks.
void build_particle_system_splashes(const view_data *view, const mesh_visible_rows *rows);

// ---------------------------------------------------------------- state, for tests and the renderer

const particle_system_definition *get_particle_system(void); // none without weather
const particle_globals *get_particle_globals(void); // none without weather
datum_globals *get_particle_data_array(void);
particle_data *get_particle(int16_t index);
// Off: no particle is made or moved (see set_local_projectile_groups_enabled).
void set_weather_particles_enabled(bool enabled);

// cos(x), exact to the bit on every build: the lock-step density uses it.
double weather_cosine(double x);

// The clock's state (nothing without weather).
void add_weather_to_world_digest(world_digest *digest);
