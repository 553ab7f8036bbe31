// weather: the 'part' kind, the weather clock, the density, the falling
// particles and the splashes.
//
// State: weather_globals (for the map: the definition index, NONE without
// weather, and particle_globals: the lock-step clock first, the local
// bookkeeping after it) and the "particle data" array (local, emptied for
// every map). The clock draws from vael_random in the order of the rules;
// the particles and splashes from local_random.
//
// Order: update_particle_clock once a game tick (after explosions);
// update_particles once a frame after the ticks, by the frame's ticks;
// build_particle_system_splashes from the renderer's pass.
#include "weather.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "collection_references.h"
#include "collections.h"
#include "cseries.h"
#include "data_arrays.h"
#include "definitions.h"
#include "errors.h"
#include "record_bytes.h"
#include "local_projectile_groups.h"
#include "mesh.h"
#include "observer.h"
#include "projectiles.h"
#include "render_surfaces.h"
#include "wind.h"
#include "world_digest.h"

#include "lockstep.h"

// One entry for each stored field, in the order of the record, with nested arrays for repeated
// groups. Decoding, encoding and the definition kind share this table, so a change of the record's
// layout must be made here too.
extern constexpr byte_swap_code particle_system_definition_byte_swapping_data[] = {_begin_bs_array, 1,
	_4byte, _4byte, _4byte, _4byte, _4byte, // flags, collection reference, the three distances
	_2byte, _2byte, _2byte, _2byte, // sequence, number, delta, scale
	_begin_bs_array, 6, _4byte, _end_bs_array, // the two velocity vectors
	_2byte, _2byte, _2byte, _2byte, // densities
	_begin_bs_array, 2, _begin_bs_array, 6, _2byte, _end_bs_array, _end_bs_array, // the two states
	_4byte, _4byte, // ambient sound, splash group
	_2byte, _2byte, _2byte, _2byte, _2byte, // box and splashes
	16, 10, _end_bs_array};
// Catches a table that is too long or too short. Two fields swapped in order with the same total
// size would still pass.
static_assert(byte_swap_description_size(particle_system_definition_byte_swapping_data) == PARTICLE_SYSTEM_DEFINITION_SIZE);

namespace
{

// pi, pi/2 and 2pi as a double and the rest below it (Cody and Waite): a
// difference such as PI_HI - x is exact, so folding the argument loses
// nothing.
constexpr double PI_HI = 0x1.921fb54442d18p+1;
constexpr double PI_LO = 0x1.1a62633145c07p-53;
// The half and the double are the same digits with the exponent moved by one, so each pair is as
// exact as the one for pi.
constexpr double HALF_PI_HI = 0x1.921fb54442d18p+0;
constexpr double HALF_PI_LO = 0x1.1a62633145c07p-54;
// Needs no low part, because it only decides which polynomial is used.
constexpr double QUARTER_PI = 0x1.921fb54442d18p-1;
constexpr double TWO_PI_HI = 0x1.921fb54442d18p+2;
constexpr double TWO_PI_LO = 0x1.1a62633145c07p-52;

// Serves as the initial record for the definition kind and is handed out by
// get_default_particle_system_definition.
const particle_system_definition default_particle_system_definition = [] {
	particle_system_definition definition{};
	definition.collection_reference_tag = NONE_TAG;
	definition.minimum_view_distance = 1024;
	definition.transparency_rolloff_point = 3584;
	definition.transparency_cutoff_point = 4096;
	definition.sequence_index = NONE;
	definition.number_of_particles = 1000;
	definition.maximum_particle_number_delta = 3;
	definition.scale = 64;
	// World units a tick: from (-4, -4, -16) by up to (8, 8, 8).
	definition.velocity_lower_bound = {-4 * FIXED_ONE, -4 * FIXED_ONE, -16 * FIXED_ONE};
	definition.velocity_delta = {8 * FIXED_ONE, 8 * FIXED_ONE, 8 * FIXED_ONE};
	definition.x0_particle_number = 128;
	definition.x1_particle_number = 256;
	definition.y0_particle_number = 128;
	definition.y1_particle_number = 256;
	definition.state[_not_snowing] = {150, 0, 6553, 0, 1000, 0};
	definition.state[_snowing] = {200, 0, 65535, 0, 500, 0};
	definition.ambient_sound_tag = NONE_TAG;
	definition.splash_local_projectile_group_tag = NONE_TAG;
	definition.box_width = 4;
	definition.box_top_height = 1536;
	definition.box_bottom_height = 0;
	definition.max_splashes_per_cell = 4;
	definition.time_between_building_effects = 3;
	// These indexes are derived, not stored settings. postprocess_particle_system looks them up
	// from the tags.
	definition.collection_reference_index = definition.collection_index = definition.color_table_index = NONE;
	definition.ambient_sound_index = definition.splash_local_projectile_group_type = NONE;
	return definition;
}();

// A count of NONE means the array is not open for a map. The functions here test for that before
// they touch the particles.
datum_globals particle_data_array = {"particle data", MAXIMUM_PARTICLES_PER_MAP, int16_t(sizeof(particle_data)), 0, 0, NONE, 0, 0,
	nullptr, nullptr};

// The definition index decides whether there is weather at all: system_of_map turns NONE into a
// null pointer, and the rest of the code goes by that pointer.
struct weather_global_data
{
	int16_t definition_index; // for the map; NONE without weather
	particle_globals globals; // for the map
	int16_t splash_group_identifier; // for the map: the splash group's, to tell it from a slot reused
	bool particles_enabled; // for the run
	bool initialized;
};

weather_global_data weather_globals = {NONE, {}, NONE, true, false};

// n x 16-bit synchronised draw >> 16; no draw when n is 0.
int32_t lockstep_random(int32_t n)
{
	// Leaving out the draw is part of the rule. An extra one would shift all later results of the
	// shared random sequence and put the machines out of step.
	if (n == 0) return 0;
	return int32_t((int64_t(n) * vael_random()) >> 16);
}

int32_t local_random_of(int32_t n)
{
	// Zero and negative ranges give 0 without a draw.
	if (n <= 0) return 0;
	return int32_t((int64_t(n) * local_random()) >> 16);
}

// A velocity component: ((lower >> 8) + r(delta >> 8), drawn only from 256 up) << 8.
fixed particle_velocity_component(fixed lower, fixed delta)
{
	// Works in 1/256 units. A lower bound of -4.0 is -1024 and a delta of 8.0 is 2048, so the draw
	// gives -1024 to 1023, which is -4.0 to just under 4.0.
	int64_t value = lower >> 8;
	if (delta >= 256) value += local_random_of(delta >> 8);
	// The shift is done on an unsigned value because the velocity may be negative.
	return int32_t(uint32_t(uint64_t(value) << 8));
}

particle_system_definition *system_of_map(void)
{
	// Null stands both for a map without weather and for an index that no longer finds a
	// definition.
	if (weather_globals.definition_index == NONE) return nullptr;
	return static_cast<particle_system_definition *>(try_and_get_definition(get_particle_system_definitions(),
		weather_globals.definition_index));
}

int16_t particle_count_of(const particle_system_definition *system)
{
	// A negative number counts as 0, so the result can serve as a target and, once tested for 0,
	// as a divisor.
	return std::clamp<int16_t>(system->number_of_particles, 0, MAXIMUM_PARTICLES_PER_MAP);
}

bool box_width_is_valid(int16_t box_width)
{
	// A power of two shares no bit with the number below it: 4 & 3 is 0, but 6 & 5 is 4.
	// update_particles needs this to wrap positions with a mask.
	return box_width > 0 && (box_width & (box_width - 1)) == 0;
}

// The sequence of the system's sprites, or none.
const sequence_data *particle_sequence(const particle_system_definition *system)
{
	// Null is a normal result. New particles then take view 0 and frame 0, and the animation step
	// is skipped.
	if (system->collection_index == NONE || system->sequence_index == NONE) return nullptr;
	return get_sequence(system->collection_index, system->sequence_index);
}

// The amplitude now: the stored one, or during a transition the way from
// the old one to it along half a cosine.
uint16_t current_amplitude(const particle_globals &globals)
{
	// The period test also keeps the division below from dividing by zero.
	if (!globals.in_transition || globals.transition_period <= 0 || globals.old_amplitude == globals.amplitude)
		return globals.amplitude;
	// The countdown starts equal to the period, so the angle begins at 0 and grows toward pi as
	// the ticks run out. It uses weather_cosine because the result feeds lock-step values and must
	// have the same bits everywhere.
	const double theta = double(int32_t(globals.transition_period) - globals.ticks_per_state) * PI_HI / double(globals.transition_period);
	const double cosine = weather_cosine(theta);
	const bool rising = globals.old_amplitude < globals.amplitude;
	// Rising runs from 0 toward 131072 and falling the other way. Halving turns that into a 16-bit
	// fraction, capped at 65535.
	const double f = (rising ? 1.0 - cosine : 1.0 + cosine) * 65536.0;
	int64_t fraction;
	if (f < 0) fraction = 0;
	else if (f < 131072.0) fraction = int64_t(f) / 2;
	else fraction = 65535;
	// Going from 6553 to 65535, half of the period gives a fraction near 32768 and an amplitude of
	// about 36040. The change is slow at both ends and fastest in the middle.
	if (rising) return uint16_t(globals.old_amplitude + ((fraction * (globals.amplitude - globals.old_amplitude)) >> 16));
	// For a fall the fraction shrinks toward 0 and is added on top of the new, lower amplitude.
	return uint16_t(globals.amplitude + (((globals.old_amplitude - globals.amplitude) * fraction) >> 16));
}

uint16_t density_of(const particle_system_definition *system, const particle_globals &globals, const world_point2d *point)
{
	// Combines three factors: the place on the map, the amplitude of the moment and the
	// multiplier. Without a mesh size there is nothing to divide by, so the density is 0.
	const int32_t width = get_mesh_width(), height = get_mesh_height_in_cells();
	if (width <= 0 || height <= 0) return 0;
	// A point off the map takes the density of the nearest edge.
	const int64_t fx = (int64_t(std::clamp(point->x >> WORLD_FRACTIONAL_BITS, 0, width - 1)) * 256) / width;
	const int64_t fy = (int64_t(std::clamp(point->y >> WORLD_FRACTIONAL_BITS, 0, height - 1)) * 256) / height;
	// Interpolates between the two edge values. On a map 64 cells wide, column 32 gives 128, and
	// with edges 128 and 256 the result is 192.
	const int64_t w = system->x0_particle_number + ((int64_t(system->x1_particle_number - system->x0_particle_number) * fx) >> 8);
	const int64_t h = system->y0_particle_number + ((int64_t(system->y1_particle_number - system->y0_particle_number) * fy) >> 8);
	// Full width: the 16-bit fraction of a density above 1.0 would wrap.
	const int64_t fraction = (w * h * current_amplitude(globals)) >> 16;
	const int64_t product = fraction * globals.target_particle_number_multiplier;
	if (product < 0) return 0;
	// At 65536 * 256 or more the shifted result would no longer fit 16 bits, so it is capped. A
	// negative multiplier has already been turned into 0.
	if (product >= 16777216) return FULL_PARTICLE_DENSITY;
	return uint16_t(product >> 8);
}

world_point2d camera_point(void)
{
	observer_location location{};
	get_observer_location(&location);
	return location.position;
}

// Depends on where the local camera looks, so it differs between machines and must not reach
// lock-step state.
int16_t target_particle_count(const particle_system_definition *system, const particle_globals &globals)
{
	const world_point2d camera = camera_point();
	// The density acts as a fraction of 65536: 1000 particles at density 36863 give a target of
	// 562.
	return int16_t((int32_t(particle_count_of(system)) * density_of(system, globals, &camera)) >> 16);
}

void new_particle(const particle_system_definition *system, const particle_globals &globals)
{
	const int16_t index = new_datum(&particle_data_array);
	if (index == NONE) return;
	particle_data *particle = static_cast<particle_data *>(get_datum(&particle_data_array, index));
	// Positions are relative to the particle box, not to the map, and lie in 0 to the box width
	// less 1.
	particle->position.x = local_random_of(globals.world_box_width);
	particle->position.y = local_random_of(globals.world_box_width);
	// New particles start at the top of the box, including those made when a map begins.
	particle->position.z = system->box_top_height;
	particle->velocity.i = particle_velocity_component(system->velocity_lower_bound.i, system->velocity_delta.i);
	particle->velocity.j = particle_velocity_component(system->velocity_lower_bound.j, system->velocity_delta.j);
	particle->velocity.k = particle_velocity_component(system->velocity_lower_bound.k, system->velocity_delta.k);
	particle->phase = 0;
	particle->next_in_cell = NONE;
	const sequence_data *sequence = particle_sequence(system);
	// A random view and frame keep particles from being animated in unison.
	particle->shape_view_index = int16_t(sequence ? local_random_of(sequence->number_of_views) : 0);
	particle->shape_frame_index = int16_t(sequence ? local_random_of(sequence->frames_per_view) : 0);
}

void delete_all_particles(void)
{
	if (particle_data_array.count != NONE) delete_all_data(&particle_data_array);
}

int16_t live_particle_count(void)
{
	return particle_data_array.count == NONE ? int16_t(0) : particle_data_array.total_count;
}

void make_particles_up_to(const particle_system_definition *system, const particle_globals &globals, int16_t target)
{
	while (live_particle_count() < target)
	{
		const int16_t before = live_particle_count();
		new_particle(system, globals);
		// When the array is full new_particle adds nothing. Without this test the loop would never
		// end.
		if (live_particle_count() == before) break; // full
	}
}

// Enters a transition toward the other state (lock step).
void begin_transition(particle_system_definition *system, particle_globals &globals)
{
	// Only the amplitude starts to move here. The state itself keeps its old value until
	// end_transition flips it.
	const state_variables &current = system->state[globals.state ? 1 : 0];
	const state_variables &other = system->state[globals.state ? 0 : 1];
	// The length is drawn before the amplitude. That order belongs to the lock-step sequence and
	// must stay.
	const int32_t length = int32_t(current.transition_lower_bound) + lockstep_random(current.transition_delta);
	globals.transition_period = int16_t(length);
	// The countdown has to equal the period at the start, since current_amplitude measures
	// progress by the difference of the two.
	globals.ticks_per_state = length;
	// Must come before the new amplitude is stored, otherwise the start of the curve is lost.
	globals.old_amplitude = globals.amplitude;
	globals.amplitude = uint16_t(other.value_lower_bound + lockstep_random(other.value_delta));
	globals.in_transition = true;
}

void end_transition(particle_system_definition *system, particle_globals &globals)
{
	// Taken before the flip, so the next duration is drawn from the record of the state being
	// left.
	const state_variables &left = system->state[globals.state ? 1 : 0];
	globals.state = globals.state ? _not_snowing : _snowing;
	globals.in_transition = false;
	globals.ticks_per_state = int32_t(left.duration_lower_bound) + lockstep_random(left.duration_delta);
}

} // namespace

// ---------------------------------------------------------------- the cosine

// Even and 2pi-periodic: the argument is folded into [0, pi/2], carried as
// a high and a low part so that no fold rounds it, and one of two Taylor
// polynomials (cos to x^18 on [0, pi/4], sin of pi/2 - x to y^19 above; the
// first term left out is below 1e-20) is summed by Horner's rule. Only IEEE
// additions, multiplications and fmod, each correctly rounded, in a fixed
// order, with contraction off: the same bits on every build, within two
// units in the last place of the true cosine.
double weather_cosine(double x)
{
	// Infinity and NaN have no angle to fold, so the result is NaN.
	if (!std::isfinite(x)) return std::nan("");
	// The angle is carried as high + low through the folds.
	double high = std::fabs(x), low = 0.0;
	// From two full turns up fmod takes the remainder. Between one and two turns a single
	// subtraction does, and the low part then carries what TWO_PI_HI leaves out.
	if (high >= 2 * TWO_PI_HI) high = std::fmod(high, TWO_PI_HI);
	else if (high >= TWO_PI_HI) high -= TWO_PI_HI, low = -TWO_PI_LO;
	// Mirrors the second half of the turn onto the first, because cos(2pi - x) equals cos(x).
	if (high + low > PI_HI) high = TWO_PI_HI - high, low = TWO_PI_LO - low;
	bool negate = false;
	if (high + low > HALF_PI_HI)
	{
		// Uses cos(pi - x) = -cos(x). For x = 3 the angle becomes about 0.1416 and the result,
		// negated at the end, is about -0.98999.
		high = PI_HI - high;
		low = PI_LO - low;
		negate = true;
	}
	x = high + low;
	double result;
	if (x <= QUARTER_PI)
	{
		const double z = x * x;
		// Starts at the highest power and works down. Another grouping of the terms would round
		// differently and change the last bits.
		double sum = -1.0 / 6402373705728000.0; // -1/18!
		sum = 1.0 / 20922789888000.0 + z * sum; // 1/16!
		sum = -1.0 / 87178291200.0 + z * sum;
		sum = 1.0 / 479001600.0 + z * sum;
		sum = -1.0 / 3628800.0 + z * sum;
		sum = 1.0 / 40320.0 + z * sum;
		sum = -1.0 / 720.0 + z * sum;
		sum = 1.0 / 24.0 + z * sum;
		sum = -0.5 + z * sum;
		result = 1.0 + z * sum;
	}
	else
	{
		// The cosine of x is the sine of pi/2 - x. Near pi/2 this small difference is itself
		// almost the result, so it is formed from both parts to keep its digits.
		const double y = (HALF_PI_HI - high) + (HALF_PI_LO - low);
		const double z = y * y;
		double sum = -1.0 / 121645100408832000.0; // -1/19!
		sum = 1.0 / 355687428096000.0 + z * sum; // 1/17!
		sum = -1.0 / 1307674368000.0 + z * sum;
		sum = 1.0 / 6227020800.0 + z * sum;
		sum = -1.0 / 39916800.0 + z * sum;
		sum = 1.0 / 362880.0 + z * sum;
		sum = -1.0 / 5040.0 + z * sum;
		sum = 1.0 / 120.0 + z * sum;
		sum = -1.0 / 6.0 + z * sum;
		// The leading y is added last and unscaled, so the small correction barely disturbs it.
		result = y + y * (z * sum);
	}
	return negate ? -result : result;
}

// ---------------------------------------------------------------- the definition kind

void decode_particle_system_definition(const uint8_t *stored, particle_system_definition *definition)
{
	// Reads one stored record of fixed size into the structure. Both buffers must hold
	// PARTICLE_SYSTEM_DEFINITION_SIZE bytes.
	byte_swap_move("particle system", definition, stored, PARTICLE_SYSTEM_DEFINITION_SIZE, 1,
		particle_system_definition_byte_swapping_data);
}

void encode_particle_system_definition(const particle_system_definition *definition, uint8_t *stored)
{
	// The same move with source and target exchanged. Swapping bytes twice restores them, so one
	// table serves both directions.
	byte_swap_move("particle system", stored, definition, PARTICLE_SYSTEM_DEFINITION_SIZE, 1,
		particle_system_definition_byte_swapping_data);
}

const particle_system_definition *get_default_particle_system_definition(void)
{
	return &default_particle_system_definition;
}

int32_t get_particle_system_tag_header_user_data(void)
{
	return NONE;
}

definition_globals *get_particle_system_definitions(void)
{
	return get_definition_kind(_definition_kind_particle_system);
}

void particle_system_dependencies(definition_globals *definitions, int16_t definition_index,
	void (*callback)(tag group, tag subgroup, void *user), void *user)
{
	collection_reference_dependency<particle_system_definition>(definitions, definition_index, callback, user);
}

bool postprocess_particle_system(definition_globals *, int16_t, int32_t, void *definition)
{
	particle_system_definition *system = static_cast<particle_system_definition *>(definition);
	// Cleared before the lookups, so that an optional item that is absent leaves NONE and not an
	// old index.
	system->collection_index = system->color_table_index = NONE;
	system->ambient_sound_index = system->splash_local_projectile_group_type = NONE;
	// Refused at load time because the wrapping in update_particles and the size of the cell list
	// both rest on this width.
	if (!box_width_is_valid(system->box_width))
		return refuse_definition("its box width %d is not a power of two above 0", int(system->box_width));
	vassert(system->number_of_particles <= MAXIMUM_PARTICLES_PER_MAP,
		"local_particle_system->number_of_particles <= MAXIMUM_PARTICLES_PER_MAP");
	// After this the stored number lies in 0 to MAXIMUM_PARTICLES_PER_MAP, so a negative one
	// becomes 0.
	system->number_of_particles = particle_count_of(system);

	// The collection is required: without its reference, or with a sequence index that does not
	// verify, the definition is rejected.
	const collection_reference *reference = find_collection_reference(system->collection_reference_tag, &system->collection_reference_index);
	if (!reference) return false;
	system->collection_index = reference->collection_index;
	system->color_table_index = reference->color_table_indexes[0];
	if (!verify_sequence_index(system->collection_index, system->sequence_index)) return false;

	// Both NONE_TAG and 0 mean that no sound is wanted.
	if (system->ambient_sound_tag != NONE_TAG && system->ambient_sound_tag != 0)
	{
		definition_globals *sounds = get_definition_kind(_definition_kind_ambient_sound);
		// When the sound definitions are not available the index stays NONE and the weather is
		// still accepted, only silent. A sound that is looked up and not found rejects the
		// definition.
		if (sounds && sounds->initialized && sounds->count != NONE)
		{
			system->ambient_sound_index = try_definition_tag_to_index(sounds, system->ambient_sound_tag, true);
			if (system->ambient_sound_index == NONE) return false;
		}
	}
	if (system->splash_local_projectile_group_tag != NONE_TAG && system->splash_local_projectile_group_tag != 0)
	{
		// A splash group that is named but not found rejects the whole definition.
		system->splash_local_projectile_group_type =
			try_definition_tag_to_index(get_local_projectile_group_definitions(), system->splash_local_projectile_group_tag, true);
		if (system->splash_local_projectile_group_type == NONE) return false;
	}
	return true;
}

// ---------------------------------------------------------------- life

void initialize_particle_system(void)
{
	weather_globals.definition_index = NONE;
	projectile_world_hooks projectiles{};
	// Gives the projectile code a way to ask for the weather's strength at a point. The other
	// hooks in the record stay empty.
	projectiles.particle_system_intensity = particle_system_intensity;
	register_projectile_world_hooks(&projectiles);
	// The array is set up once for the run, even if this function is called again.
	if (!weather_globals.initialized)
	{
		initialize_data(&particle_data_array);
		weather_globals.initialized = true;
	}
	// A second call stops here, so the procedures are not installed twice.
	if (definition_kind_is_registered(get_particle_system_definitions())) return;
	definition_kind_procedures procedures{};
	procedures.dependencies = particle_system_dependencies;
	procedures.postprocess = postprocess_particle_system;
	procedures.default_initializer = &default_particle_system_definition;
	procedures.byte_swapping_data = particle_system_definition_byte_swapping_data;
	definition_kind_set_procedures(_definition_kind_particle_system, &procedures);
	initialize_definitions(get_particle_system_definitions());
}

void initialize_particle_system_for_new_map(tag particle_system_tag)
{
	// Releases the last map's cell list and closes its definitions before they are opened again.
	dispose_particle_system_from_old_map();
	open_definitions_for_new_map(get_particle_system_definitions());
	// A map without weather is no error. The definition index is already NONE from the dispose
	// above.
	if (particle_system_tag == NONE_TAG) return;
	const int16_t index = try_definition_tag_to_index(get_particle_system_definitions(), particle_system_tag, false);
	if (index == NONE)
	{
		error_message(_error_data_missing, VAEL_HERE, "particle system missing.");
		return;
	}
	weather_globals.definition_index = index;
	particle_system_definition *system = system_of_map();
	if (!system)
	{
		weather_globals.definition_index = NONE;
		return;
	}
	particle_globals &globals = weather_globals.globals;
	globals.state = _not_snowing;
	// The first lock-step draw of the weather. The second, for the duration, follows further down,
	// and their order must not change.
	globals.amplitude = uint16_t(system->state[0].value_lower_bound + lockstep_random(system->state[0].value_delta));
	globals.old_amplitude = globals.amplitude;
	globals.in_transition = false;
	globals.transition_period = 0;
	globals.target_particle_number_multiplier = SHORT_FIXED_ONE;
	globals.splash_projectile_group = NONE;
	// One splash group serves the whole map. It sits at the map's centre and has no time limit,
	// and the splashes are added to it later.
	if (system->splash_local_projectile_group_type != NONE)
	{
		new_local_projectile_group_data data{};
		data.type = system->splash_local_projectile_group_type;
		data.center = {get_mesh_width() * WORLD_ONE_HALF, get_mesh_height_in_cells() * WORLD_ONE_HALF, 0};
		data.duration = NONE;
		data.central_object_index = data.central_object_identifier = NONE;
		data.bounds_object_index = data.bounds_object_identifier = NONE;
		data.color_table_index = NONE;
		data.group_opacity = 65535;
		globals.splash_projectile_group = new_local_projectile_group(&data);
		if (globals.splash_projectile_group != NONE)
		{
			set_local_projectile_group_target_number(int16_t(globals.splash_projectile_group), NONE);
			// Kept so that build_particle_system_splashes can tell when this group has ended and
			// its slot belongs to another.
			weather_globals.splash_group_identifier = get_local_projectile_group(int16_t(globals.splash_projectile_group))->identifier;
		}
	}
	// NONE is below 0, so the first call that builds splashes does not wait.
	globals.time_until_building_effects = NONE;
	globals.world_box_width = world_distance(system->box_width) * WORLD_ONE;
	const int32_t cells = int32_t(system->box_width) * system->box_width;
	// One list head for each cell of the box. The particles of a cell are chained from it through
	// next_in_cell.
	globals.cell_particle_list = static_cast<int16_t *>(new_pointer(size_t(cells) * sizeof(int16_t)));
	if (!globals.cell_particle_list)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate #%d bytes for cell particle list.", int(cells * 2));
		// Without the cell list the weather is turned off for the map, so that update_particles
		// does not write through a null pointer.
		weather_globals.definition_index = NONE;
		return;
	}
	for (int32_t cell = 0; cell < cells; ++cell) globals.cell_particle_list[cell] = NONE;
	globals.ticks_per_state = int32_t(system->state[0].duration_lower_bound) + lockstep_random(system->state[0].duration_delta);

	// The particle array must be open before particles are made. Filling it uses local draws only,
	// so skipping it when particles are disabled leaves the lock step alone.
	initialize_data_for_new_map(&particle_data_array);
	if (weather_globals.particles_enabled) make_particles_up_to(system, globals, target_particle_count(system, globals));
}

void dispose_particle_system_from_old_map(void)
{
	particle_globals &globals = weather_globals.globals;
	// This function may run with nothing loaded, as at the start of a map, so each release is
	// tested first.
	if (globals.cell_particle_list) dispose_pointer(globals.cell_particle_list);
	// The reset also clears the freed pointer, so a second call does not free it again.
	globals = particle_globals{};
	globals.splash_projectile_group = NONE;
	globals.time_until_building_effects = NONE;
	weather_globals.definition_index = NONE;
	if (weather_globals.initialized && particle_data_array.count != NONE) dispose_data_from_old_map(&particle_data_array);
	close_definitions(get_particle_system_definitions());
}

// ---------------------------------------------------------------- the clock

void update_particle_clock(void)
{
	particle_system_definition *system = system_of_map();
	if (!system) return;
	particle_globals &globals = weather_globals.globals;
	// The flag holds only a settled state. A transition begun by switch_snowing_states still runs
	// to its end.
	if (!globals.in_transition && (system->flags & _particle_system_states_last_indefinitely_flag)) return;
	globals.ticks_per_state = wrap_sub(globals.ticks_per_state, 1);
	// A duration of 150 lets 149 calls pass and acts on the 150th. Lengths of 0 or less act on the
	// next call.
	if (globals.ticks_per_state > 0) return;
	if (globals.in_transition) end_transition(system, globals);
	else begin_transition(system, globals);
}

void switch_snowing_states(void)
{
	particle_system_definition *system = system_of_map();
	if (!system) return;
	// Begins a transition at once, whatever time is left in the state. It makes lock-step draws,
	// so it has to be called on every machine at the same tick.
	begin_transition(system, weather_globals.globals);
}

void set_target_particle_number_multiplier(int16_t multiplier)
{
	if (!system_of_map()) return;
	// Scales the density in 1/256 steps and takes effect with the next query. A new map's weather
	// sets it back to SHORT_FIXED_ONE.
	weather_globals.globals.target_particle_number_multiplier = multiplier;
}

// ---------------------------------------------------------------- queries

uint16_t particle_system_density(const world_point2d *point)
{
	const particle_system_definition *system = system_of_map();
	if (!system || !point) return 0;
	return density_of(system, weather_globals.globals, point);
}

uint16_t particle_system_intensity(const world_point2d *point)
{
	const particle_system_definition *system = system_of_map();
	// This is the density with the definition's flag applied. Splashes use it too, so a system
	// that does not affect projectiles makes no splashes either.
	if (!system || (system->flags & _particle_system_does_not_affect_projectiles_flag)) return 0;
	return particle_system_density(point);
}

bool particle_system_ambient_sound(const world_point2d *, int16_t *ambient_sound_index, int16_t *volume)
{
	const particle_system_definition *system = system_of_map();
	if (!system || system->ambient_sound_index == NONE) return false;
	if (ambient_sound_index) *ambient_sound_index = system->ambient_sound_index;
	const int32_t count = particle_count_of(system);
	// The volume follows the share of particles now alive: 500 of 1000 give 128, and a full box
	// gives 256.
	if (volume) *volume = int16_t(count > 0 ? (int32_t(live_particle_count()) * 256) / count : 0);
	return true;
}

// ---------------------------------------------------------------- particles

void generate_particles(void)
{
	const particle_system_definition *system = system_of_map();
	if (!system) return;
	// Throws the particles away and makes the target number anew, for instance when the camera's
	// place calls for a different density.
	delete_all_particles();
	if (weather_globals.particles_enabled) make_particles_up_to(system, weather_globals.globals, target_particle_count(system, weather_globals.globals));
}

void update_particles(int32_t ticks)
{
	const particle_system_definition *system = system_of_map();
	if (!system || !weather_globals.particles_enabled || particle_data_array.count == NONE) return;
	particle_globals &globals = weather_globals.globals;
	const int16_t target = target_particle_count(system, globals);
	// Missing particles are added at once. Surplus ones are not removed here but drop out as they
	// reach the bottom, so a falling density thins out gradually.
	make_particles_up_to(system, globals, target);

	const int32_t box_cells = int32_t(system->box_width) * system->box_width;
	// The cell lists are rebuilt on each call, because particles change cells as they move.
	for (int32_t cell = 0; cell < box_cells; ++cell) globals.cell_particle_list[cell] = NONE;
	// The width is a power of two, so masking wraps in both directions: in a box 2048 wide 2060
	// becomes 12 and -5 becomes 2043.
	const int64_t mask = int64_t(globals.world_box_width) - 1;
	const sequence_data *sequence = particle_sequence(system);
	const fixed_vector3d *wind = get_wind_velocity();

	for (int16_t index = 0; index < particle_data_array.count; ++index)
	{
		particle_data *particle = static_cast<particle_data *>(try_and_get_datum(&particle_data_array, index));
		// Freed slots can lie between live ones, so the loop passes over gaps.
		if (!particle) continue;
		if (sequence && sequence->frames_per_view > 1)
		{
			// A stored value of 0 would divide by zero below.
			const int32_t ticks_per_frame = std::max<int32_t>(1, sequence->ticks_per_frame);
			// Carries the ticks left over from the last frame. With 3 ticks a frame, a phase of 2
			// and 5 new ticks, the animation moves 2 frames and keeps a phase of 1.
			const int64_t phase = int64_t(particle->phase) + ticks;
			const int64_t frames = phase / ticks_per_frame;
			particle->phase = int16_t(phase % ticks_per_frame);
			particle->shape_frame_index = int16_t((particle->shape_frame_index + frames) % sequence->frames_per_view);
		}
		// The wind is added for this step only and not stored in the particle, so a change of wind
		// acts at once on all of them.
		const int64_t vi = int64_t(particle->velocity.i) + (wind ? wind->i : 0);
		const int64_t vj = int64_t(particle->velocity.j) + (wind ? wind->j : 0);
		const int64_t vk = int64_t(particle->velocity.k) + (wind ? wind->k : 0);
		particle->position.x = int32_t((particle->position.x + ((ticks * vi) >> 16)) & mask);
		particle->position.y = int32_t((particle->position.y + ((ticks * vj) >> 16)) & mask);
		// Height does not wrap like x and y. It is limited to the 32-bit range so that a long step
		// cannot overflow.
		particle->position.z = int32_t(std::clamp<int64_t>(particle->position.z + ((ticks * vk) >> 16), INT32_MIN, INT32_MAX));
		if (particle->position.z < system->box_bottom_height)
		{
			// Reaching the bottom is the one place where surplus particles are removed. The others
			// go back to the top and keep their x, y and velocity.
			if (live_particle_count() > target)
			{
				delete_datum(&particle_data_array, index);
				// A deleted particle must not be linked into a cell list.
				continue;
			}
			particle->position.z = system->box_top_height;
		}
		// After the masking both cell coordinates are below the box width, so the index stays
		// inside the list. With a width of 4, row 2 and column 3 give cell 11.
		const int32_t cell = (particle->position.y >> WORLD_FRACTIONAL_BITS) * system->box_width +
			(particle->position.x >> WORLD_FRACTIONAL_BITS);
		// Puts the particle at the head of its cell's chain. The old head has to be saved in the
		// particle before it is replaced.
		particle->next_in_cell = globals.cell_particle_list[cell];
		globals.cell_particle_list[cell] = index;
	}
}

// ---------------------------------------------------------------- splashes

void build_particle_system_splashes(const view_data *view, const mesh_visible_rows *rows)
{
	const particle_system_definition *system = system_of_map();
	particle_globals &globals = weather_globals.globals;
	if (!system || globals.splash_projectile_group == NONE || !view) return;
	const local_projectile_group_data *group = get_local_projectile_group(int16_t(globals.splash_projectile_group));
	// The slot may have been given to a new group, so a matching identifier is required before
	// projectiles are added to it.
	if (!group || group->identifier != weather_globals.splash_group_identifier)
	{
		globals.splash_projectile_group = NONE; // it ended
		return;
	}
	globals.time_until_building_effects = wrap_sub(globals.time_until_building_effects, view->game_ticks_elapsed);
	// With an interval of 3 and one tick a frame the counter reads 2, 1, 0 and then -1, so
	// splashes are built on every fourth call.
	if (globals.time_until_building_effects >= 0) return;
	if (rows && rows->x0 && rows->x1)
	{
		const int32_t width = get_mesh_width(), height = get_mesh_height_in_cells();
		for (int16_t row = 0; row < rows->row_count; ++row)
		{
			const int32_t y = int32_t(rows->y0) + row;
			// The visible rows can reach beyond the map, so rows and columns are both clipped to
			// it. The right end x1 is exclusive.
			if (y < 0 || y >= height) continue;
			for (int32_t x = std::max<int32_t>(0, rows->x0[row]); x < std::min<int32_t>(width, rows->x1[row]); ++x)
			{
				const mesh_cell *cell = get_mesh_cell(x, y);
				// All bits of the mask must be set, so a cell with only some of them gets no
				// splashes.
				if ((cell->flags & _mesh_cell_has_media_triangle_flags) != _mesh_cell_has_media_triangle_flags) continue;
				const world_point2d center = {x * WORLD_ONE + WORLD_ONE_HALF, y * WORLD_ONE + WORLD_ONE_HALF};
				// Taken once at the cell's centre and used for all its tries.
				const uint16_t intensity = particle_system_intensity(&center);
				for (int16_t attempt = 0; attempt < system->max_splashes_per_cell; ++attempt)
				{
					// Once every particle is taken no try can make one.
					if (get_local_projectile_data_array()->total_count >= MAXIMUM_LOCAL_PROJECTILES_PER_MAP) break;
					// Each try succeeds with a chance of intensity in 65536. Four tries at 32768
					// make two splashes on average, and an intensity of 0 makes none.
					if (local_random() >= intensity) continue;
					// The mask keeps the offset inside the cell, and the height is that of the
					// cell's media surface.
					const world_point3d point = {x * WORLD_ONE + ((local_random() >> 7) & (WORLD_ONE - 1)),
						y * WORLD_ONE + ((local_random() >> 7) & (WORLD_ONE - 1)), cell->media_height};
					create_stationary_projectile(int16_t(globals.splash_projectile_group), &point);
				}
			}
		}
	}
	// The wait starts again even if no rows were given or no splash was made.
	globals.time_until_building_effects = system->time_between_building_effects;
}

// ---------------------------------------------------------------- state

const particle_system_definition *get_particle_system(void)
{
	return system_of_map();
}

const particle_globals *get_particle_globals(void)
{
	// Null without weather, so callers do not mistake the emptied record for a running clock.
	return system_of_map() ? &weather_globals.globals : nullptr;
}

datum_globals *get_particle_data_array(void)
{
	return &particle_data_array;
}

particle_data *get_particle(int16_t index)
{
	// The index is tested against the array's bounds first. A free slot within them should also be
	// expected to give null.
	if (particle_data_array.count == NONE || index < 0 || index >= particle_data_array.maximum_count) return nullptr;
	return static_cast<particle_data *>(try_and_get_datum(&particle_data_array, index));
}

void set_weather_particles_enabled(bool enabled)
{
	weather_globals.particles_enabled = enabled;
	// Turning particles off clears them at once, and turning them on lets the next
	// update_particles refill the box. The weather clock runs on either way.
	if (!enabled) delete_all_particles();
}

// The clock's fields are entered as values. The splash, timing and cell list fields are marked
// local, as they depend on the machine's own frames and memory.
inline constexpr digest_member particle_globals_digest_members[] = {VAEL_DIGEST_VALUE(particle_globals, state),
	VAEL_DIGEST_UNUSED(particle_globals, unused0), VAEL_DIGEST_VALUE(particle_globals, ticks_per_state),
	VAEL_DIGEST_VALUE(particle_globals, in_transition), VAEL_DIGEST_UNUSED(particle_globals, unused1),
	VAEL_DIGEST_VALUE(particle_globals, transition_period), VAEL_DIGEST_VALUE(particle_globals, old_amplitude),
	VAEL_DIGEST_VALUE(particle_globals, amplitude), VAEL_DIGEST_VALUE(particle_globals, target_particle_number_multiplier),
	VAEL_DIGEST_UNUSED(particle_globals, unused2), VAEL_DIGEST_LOCAL(particle_globals, splash_projectile_group),
	VAEL_DIGEST_LOCAL(particle_globals, time_until_building_effects), VAEL_DIGEST_LOCAL(particle_globals, world_box_width),
	VAEL_DIGEST_LOCAL(particle_globals, cell_particle_list)};
VAEL_DIGEST_DESCRIPTION(particle_globals, particle_globals);

void add_weather_to_world_digest(world_digest *digest)
{
	// The index is added even without weather, so machines that disagree on whether there is
	// weather get different digests. The clock record follows only when a system exists.
	world_digest_add16(digest, uint16_t(weather_globals.definition_index));
	if (system_of_map()) world_digest_add_record(digest, &particle_globals_digest_description, &weather_globals.globals);
}
