// world_math: the integer geometry of the world and its random numbers
// (see world_math.h).
//
// Every routine here may run inside the lock-step simulation, so each one
// follows one fixed recipe: 32-bit signed intermediates, products and sums
// that wrap modulo 2^32 (done through the wrap_ helpers in unsigned
// arithmetic, so the sanitizers stay silent), arithmetic right shifts,
// division truncating toward zero, and the table entry an angle selects by
// angle_to_trig_index. Changing any of these changes films and network games.
//
// Lifetimes: the three tables are built once by initialize_world and kept
// until exit; direction_delta_cell follows the mesh of the current map; the
// synchronised seed is set at every map start and advanced only by
// vael_random, the local seed is set once at start.
#include "world_math.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "cseries.h"
#include "errors.h"

// ---------------------------------------------------------------- state

namespace {

struct world_math_globals_record
{
	uint32_t random_seed;       // synchronised: part of the game's sync check
	uint32_t local_random_seed; // this machine's effects and views only
	random_trace_proc random_trace; // sees every synchronised draw (tracing runs)
	const char *random_trace_function; // of the draw being traced
};

world_math_globals_record world_math_globals = {DEFAULT_RANDOM_SEED, DEFAULT_RANDOM_SEED, nullptr, ""};

enum : uint32_t
{
	RANDOM_MULTIPLIER = 1664525u,
	RANDOM_INCREMENT = 1013904223u
};

enum
{
	SHORT_MIN = -32768,
	SHORT_MAX = 32767,
	TRIG_TABLE_SIZE = NUMBER_OF_SIGNIFICANT_ANGLES,
	TRIG_TABLE_MASK = TRIG_TABLE_SIZE - 1
};

inline uint32_t square(int32_t a) { return uint32_t(a) * uint32_t(a); }

inline bool outside_short_range(int32_t value) { return value < SHORT_MIN + 1 || value > SHORT_MAX - 1; }

inline int32_t table_cosine(angle theta) { return cosine_table[angle_to_trig_index(theta)]; }
inline int32_t table_sine(angle theta) { return sine_table[angle_to_trig_index(theta)]; }

// The routines that rely on the tables log a missing or damaged table and go
// on; only a table that was never allocated stops them, since reading it
// would crash.
bool trig_tables_usable(const char *file, int line)
{
	if (cosine_table && sine_table && cosine_table[0] == TRIG_MAGNITUDE) return true;
	log_message(file, line, "assert: %s", "cosine_table[0]==TRIG_MAGNITUDE");
	return cosine_table && sine_table;
}

} // namespace

int16_t *sine_table;
int16_t *cosine_table;
int32_t *tangent_table;

const int16_t direction_delta_x[TOTAL_NUMBER_OF_DIRECTIONS] = {1, 1, -1, -1, 0, 1, 0, -1, 0};
const int16_t direction_delta_y[TOTAL_NUMBER_OF_DIRECTIONS] = {1, -1, -1, 1, 1, 0, -1, 0, 0};
int16_t direction_delta_cell[TOTAL_NUMBER_OF_DIRECTIONS];

void recalculate_mesh_deltas(int32_t width)
{
	for (int32_t d = 0; d < TOTAL_NUMBER_OF_DIRECTIONS; ++d)
	{
		direction_delta_cell[d] = int16_t(wrap_add(wrap_mul(width, direction_delta_y[d]), direction_delta_x[d]));
	}
}

// ---------------------------------------------------------------- set-up

void initialize_world(void)
{
	initialize_real_world();

	if (!sine_table) sine_table = static_cast<int16_t *>(new_pointer(sizeof(int16_t) * TRIG_TABLE_SIZE));
	if (!cosine_table) cosine_table = static_cast<int16_t *>(new_pointer(sizeof(int16_t) * TRIG_TABLE_SIZE));
	if (!tangent_table) tangent_table = static_cast<int32_t *>(new_pointer(sizeof(int32_t) * TRIG_TABLE_SIZE));
	if (!sine_table || !cosine_table || !tangent_table)
	{
		error_message(_error_out_of_memory, VAEL_HERE, "couldn't allocate trig tables.");
		return;
	}

	// Half added, then truncated toward zero: entry 1 is 101, entry 513 -100.
	for (int32_t i = 0; i < TRIG_TABLE_SIZE; ++i)
	{
		double theta = double(i) * (2.0 * M_PI) / double(TRIG_TABLE_SIZE);
		sine_table[i] = int16_t(std::sin(theta) * double(TRIG_MAGNITUDE) + 0.5);
		cosine_table[i] = int16_t(std::cos(theta) * double(TRIG_MAGNITUDE) + 0.5);
	}
	const int32_t quarter = TRIG_TABLE_SIZE / 4;
	sine_table[0] = 0, cosine_table[0] = TRIG_MAGNITUDE;
	sine_table[quarter] = TRIG_MAGNITUDE, cosine_table[quarter] = 0;
	sine_table[2 * quarter] = 0, cosine_table[2 * quarter] = -TRIG_MAGNITUDE;
	sine_table[3 * quarter] = -TRIG_MAGNITUDE, cosine_table[3 * quarter] = 0;

	for (int32_t i = 0; i < TRIG_TABLE_SIZE; ++i)
	{
		tangent_table[i] = cosine_table[i] ? int32_t(sine_table[i]) * double(TRIG_MAGNITUDE) / cosine_table[i] : INT32_MIN;
	}

	world_math_globals.local_random_seed = machine_tick_count();
}

// ---------------------------------------------------------------- random numbers

void set_random_seed(uint32_t seed)
{
	world_math_globals.random_seed = seed ? seed : uint32_t(DEFAULT_RANDOM_SEED);
}

uint32_t get_random_seed(void)
{
	return world_math_globals.random_seed;
}

// In parentheses: the name is also the call-site macro of traced builds.
uint16_t(vael_random)(void)
{
	uint32_t seed = world_math_globals.random_seed * RANDOM_MULTIPLIER + RANDOM_INCREMENT;
	world_math_globals.random_seed = seed;
	return uint16_t(seed >> 16);
}

void set_random_trace(random_trace_proc proc)
{
	world_math_globals.random_trace = proc;
}

uint16_t vael_random_at(const char *file, int line, const char *function)
{
	const uint16_t value = (vael_random)();
	if (world_math_globals.random_trace)
	{
		world_math_globals.random_trace_function = function;
		world_math_globals.random_trace(file, line, value);
		world_math_globals.random_trace_function = "";
	}
	return value;
}

const char *get_random_trace_function(void)
{
	return world_math_globals.random_trace_function;
}

void set_local_random_seed(uint32_t seed)
{
	world_math_globals.local_random_seed = seed;
}

uint16_t local_random(void)
{
	uint32_t seed = world_math_globals.local_random_seed * RANDOM_MULTIPLIER + RANDOM_INCREMENT;
	world_math_globals.local_random_seed = seed;
	return uint16_t(seed >> 16);
}

void start_recording_random_seed(void)
{
}

void stop_recording_random_seed(void)
{
}

// ---------------------------------------------------------------- angles

int32_t angular_difference(angle a, angle b)
{
	int32_t d = uint16_t(a - b);
	return d > HALF_CIRCLE - 1 ? NUMBER_OF_ANGLES - d : d;
}

int32_t signed_angular_difference(int32_t a, int32_t b)
{
	int32_t d = wrap_sub(b, a);
	if (d > HALF_CIRCLE - 1) d -= NUMBER_OF_ANGLES;
	if (d < -(HALF_CIRCLE - 1)) d += NUMBER_OF_ANGLES;
	return d;
}

angle arctangent(world_distance x, world_distance y)
{
	if (x == 0) return y < 0 ? THREE_QUARTER_CIRCLE : QUARTER_CIRCLE;

	int32_t t = wrap_div(wrap_mul(y, TRIG_MAGNITUDE), x);
	if (t == 0) return x < 0 ? HALF_CIRCLE : 0;

	const int32_t quarter = TRIG_TABLE_SIZE / 4;
	int32_t base = y > 0 ? 0 : 2 * quarter;
	if (t < 0) base += quarter;
	auto entry = [base](int32_t k) { return tangent_table[(base + k) & TRIG_TABLE_MASK]; };

	// Lower bound over entries base+1 .. base+255: the first not below t.
	// The range holds a power of two less one entries, so the binary search
	// halves it the same way whichever side it takes: eight fixed probes,
	// each moving the start by a masked step (compilers turn a conditional
	// step back into a branch, mispredicted on every other probe).
	static_assert((quarter & (quarter - 1)) == 0);
	int32_t first = 1;
#pragma GCC unroll 8
	for (int32_t step = quarter / 2; step > 0; step /= 2) first += step & -int32_t(entry(first + step - 1) < t);
	int32_t i = first;
	// The nearer of the two neighbours; a tie keeps i.
	if (i < quarter && wrap_sub(t, entry(i - 1)) < wrap_sub(entry(i), t)) --i;

	return angle(((base + i) & TRIG_TABLE_MASK) * ANGLE_ONE);
}

real real_angle_normalize(real theta)
{
	return std::fmod(theta, _2pi);
}

real real_angular_difference(real a, real b)
{
	real d = std::fmod(real(a - b), _2pi);
	return d >= _pi ? real(_2pi - d) : d;
}

namespace {

// The walk shared by arcsine and arccosine along a table that rises with its
// index (rising) or falls with it. index(k) reads entry k; the walk stops at
// lowest and highest, logging the matching assertion.
template <typename entry_proc>
int32_t walk_table_toward(int32_t v, int32_t i, bool rising, int32_t lowest, int32_t highest, entry_proc entry,
	const char *low_assertion, const char *high_assertion)
{
	if (entry(i) == v) return i;

	// Upward while the entries lie on the side of v that the start was on.
	bool upward = rising ? entry(i) < v : entry(i) > v;
	int32_t step = upward ? 1 : -1;
	auto before_v = [&](int32_t k) { return upward == rising ? entry(k) < v : entry(k) > v; };
	int32_t previous = i;
	while (before_v(i))
	{
		if (i == (upward ? highest : lowest))
		{
			log_message(VAEL_HERE, "assert: %s", upward ? high_assertion : low_assertion);
			return i;
		}
		previous = i;
		i += step;
	}
	if (entry(i) == v) return i;

	int32_t previous_error = entry(previous) - v;
	int32_t last_error = entry(i) - v;
	if (previous_error < 0) previous_error = -previous_error;
	if (last_error < 0) last_error = -last_error;
	return previous_error < last_error ? previous : i;
}

} // namespace

int32_t arcsine(int32_t v)
{
	if (v < -TRIG_MAGNITUDE || v > TRIG_MAGNITUDE) return 0;
	const int32_t quarter = TRIG_TABLE_SIZE / 4;
	auto entry = [](int32_t k) { return int32_t(sine_table[k & TRIG_TABLE_MASK]); };
	// The walk from v >> 6 toward v, found by halving: the sines never fall
	// from -quarter to quarter, whose entries are -TRIG_MAGNITUDE and
	// TRIG_MAGNITUDE, so walking up stops at the first entry above the
	// start not below v, walking down at the last one below it not above v,
	// each before reaching the end of the range; of that entry and the one
	// walked from, the nearer is taken, a tie going to the one stopped at.
	const int32_t start = v >> 6;
	const int32_t at_start = entry(start);
	if (at_start == v) return start * ANGLE_ONE;
	int32_t result;
	if (at_start < v)
	{
		int32_t low = start + 1, high = quarter;
		while (low < high)
		{
			const int32_t middle = low + (high - low) / 2;
			if (entry(middle) < v) low = middle + 1;
			else high = middle;
		}
		result = entry(low) != v && v - entry(low - 1) < entry(low) - v ? low - 1 : low;
	}
	else
	{
		int32_t low = -quarter, high = start - 1;
		while (low < high)
		{
			const int32_t middle = high - (high - low) / 2;
			if (entry(middle) > v) high = middle - 1;
			else low = middle;
		}
		result = entry(low) != v && entry(low + 1) - v < v - entry(low) ? low + 1 : low;
	}
	return result * ANGLE_ONE;
}

int32_t arccosine(int32_t v)
{
	if (v < -TRIG_MAGNITUDE || v > TRIG_MAGNITUDE) return 0;
	const int32_t half = TRIG_TABLE_SIZE / 2;
	auto entry = [](int32_t k) { return int32_t(cosine_table[k & TRIG_TABLE_MASK]); };
	int32_t result = walk_table_toward(v, (TRIG_MAGNITUDE - v) >> 6, false, 0, half, entry,
		"result>=0", "result<=NUMBER_OF_SIGNIFICANT_ANGLES/2");
	return result * ANGLE_ONE;
}

// ---------------------------------------------------------------- points and vectors

world_point2d *rotate_point2d(world_point2d *point, const world_point2d *origin, angle theta)
{
	if (!trig_tables_usable(VAEL_HERE)) return point;
	int32_t c = table_cosine(theta), s = table_sine(theta);
	int32_t dx = wrap_sub(point->x, origin->x);
	int32_t dy = wrap_sub(point->y, origin->y);
	point->x = wrap_add(wrap_add(wrap_mul(c, dx), wrap_mul(s, dy)) >> TRIG_SHIFT, origin->x);
	point->y = wrap_add(wrap_sub(wrap_mul(c, dy), wrap_mul(s, dx)) >> TRIG_SHIFT, origin->y);
	return point;
}

world_point2d *translate_point2d(world_point2d *point, world_distance distance, angle yaw)
{
	if (!trig_tables_usable(VAEL_HERE)) return point;
	point->x = wrap_add(point->x, wrap_mul(distance, table_cosine(yaw)) >> TRIG_SHIFT);
	point->y = wrap_add(point->y, wrap_mul(distance, table_sine(yaw)) >> TRIG_SHIFT);
	return point;
}

short_world_point2d *translate_short_point2d(short_world_point2d *point, world_distance distance, angle yaw)
{
	if (!trig_tables_usable(VAEL_HERE)) return point;
	point->x = short_world_distance(wrap_add(point->x, wrap_mul(distance, table_cosine(yaw)) >> TRIG_SHIFT));
	point->y = short_world_distance(wrap_add(point->y, wrap_mul(distance, table_sine(yaw)) >> TRIG_SHIFT));
	return point;
}

world_point3d *translate_point3d(world_point3d *point, world_distance distance, angle yaw, angle pitch)
{
	int32_t h = wrap_mul(distance, table_cosine(pitch)) >> TRIG_SHIFT;
	point->x = wrap_add(point->x, wrap_mul(table_cosine(yaw), h) >> TRIG_SHIFT);
	point->y = wrap_add(point->y, wrap_mul(h, table_sine(yaw)) >> TRIG_SHIFT);
	point->z = wrap_add(point->z, wrap_mul(distance, table_sine(pitch)) >> TRIG_SHIFT);
	return point;
}

world_vector3d *build_world_vector3d(world_vector3d *vector, world_distance magnitude, angle yaw, angle pitch)
{
	if (!trig_tables_usable(VAEL_HERE)) return vector;
	int32_t h = wrap_mul(magnitude, table_cosine(pitch)) >> TRIG_SHIFT;
	vector->i = short_world_distance(wrap_mul(table_cosine(yaw), h) >> TRIG_SHIFT);
	vector->j = short_world_distance(wrap_mul(h, table_sine(yaw)) >> TRIG_SHIFT);
	vector->k = short_world_distance(wrap_mul(magnitude, table_sine(pitch)) >> TRIG_SHIFT);
	return vector;
}

real_vector3d *build_real_vector3d(real_vector3d *vector, real magnitude, real yaw, real pitch)
{
	real h = real(double(magnitude) * std::cos(double(pitch)));
	vector->i = real(double(h) * std::cos(double(yaw)));
	vector->j = real(double(h) * std::sin(double(yaw)));
	vector->k = real(double(magnitude) * std::sin(double(pitch)));
	return vector;
}

world_vector3d *line_segment_to_vector(world_vector3d *vector, const world_point3d *p0, const world_point3d *p1, world_distance magnitude)
{
	int32_t dx = wrap_sub(p0->x, p1->x);
	int32_t dy = wrap_sub(p0->y, p1->y);
	int32_t dz = wrap_sub(p0->z, p1->z);
	int32_t length = isqrt(square(dx) + square(dy) + square(dz));
	if (length == 0) length = 1;
	vector->i = short_world_distance(wrap_div(wrap_mul(magnitude, dx), length));
	vector->j = short_world_distance(wrap_div(wrap_mul(magnitude, dy), length));
	vector->k = short_world_distance(wrap_div(wrap_mul(magnitude, dz), length));
	return vector;
}

world_distance world_magnitude3d(const world_vector3d *vector)
{
	return isqrt(square(vector->i) + square(vector->j) + square(vector->k));
}

namespace {

inline int32_t dot3(const world_vector3d *a, const world_vector3d *b)
{
	return wrap_add(wrap_add(wrap_mul(a->i, b->i), wrap_mul(a->j, b->j)), wrap_mul(a->k, b->k));
}

world_vector3d *cross3(const world_vector3d *a, const world_vector3d *b, world_vector3d *result, int32_t shift)
{
	int32_t i = wrap_sub(wrap_mul(a->j, b->k), wrap_mul(a->k, b->j)) >> shift;
	int32_t j = wrap_sub(wrap_mul(a->k, b->i), wrap_mul(a->i, b->k)) >> shift;
	int32_t k = wrap_sub(wrap_mul(a->i, b->j), wrap_mul(a->j, b->i)) >> shift;
	result->i = short_world_distance(i);
	result->j = short_world_distance(j);
	result->k = short_world_distance(k);
	return result;
}

} // namespace

world_vector3d *reflect_vector(const world_vector3d *incoming, const world_vector3d *normal, world_vector3d *result)
{
	int32_t p = dot3(normal, incoming) >> TRIG_SHIFT;
	int32_t i = wrap_sub(incoming->i, wrap_mul(normal->i, p) >> (TRIG_SHIFT - 1));
	int32_t j = wrap_sub(incoming->j, wrap_mul(normal->j, p) >> (TRIG_SHIFT - 1));
	int32_t k = wrap_sub(incoming->k, wrap_mul(normal->k, p) >> (TRIG_SHIFT - 1));
	result->i = short_world_distance(i);
	result->j = short_world_distance(j);
	result->k = short_world_distance(k);
	return result;
}

world_vector3d *rotate_vector(world_vector3d *result, const matrix3x3 *matrix, const world_vector3d *source)
{
	int32_t out[3];
	for (int32_t c = 0; c < 3; ++c)
	{
		int32_t sum = wrap_add(wrap_add(wrap_mul(source->i, matrix->n[0][c]), wrap_mul(source->j, matrix->n[1][c])),
			wrap_mul(source->k, matrix->n[2][c]));
		out[c] = sum >> TRIG_SHIFT;
	}
	int32_t x = out[0], y = out[1], z = out[2];
	if (!(x > SHORT_MIN && x < SHORT_MAX && y > SHORT_MIN && y < SHORT_MAX && z > SHORT_MIN && z < SHORT_MAX))
	{
		char message[TEMPORARY_BUFFER_SIZE];
		csprintf(message, "v(#%d,#%d,#%d) r(#%d,#%d,#%d)", source->i, source->j, source->k, x, y, z);
		log_message(VAEL_HERE, "vwarn: %s - %s", message,
			"x>SHORT_MIN && x<SHORT_MAX && y>SHORT_MIN && y<SHORT_MAX && z>SHORT_MIN && z<SHORT_MAX");
	}
	result->i = short_world_distance(x);
	result->j = short_world_distance(y);
	result->k = short_world_distance(z);
	return result;
}

int32_t world_dot_product3d(const world_vector3d *a, const world_vector3d *b)
{
	return dot3(a, b) >> WORLD_FRACTIONAL_BITS;
}

world_vector3d *world_cross_product3d(const world_vector3d *a, const world_vector3d *b, world_vector3d *result)
{
	return cross3(a, b, result, WORLD_FRACTIONAL_BITS);
}

int32_t trig_dot_product3d(const world_vector3d *a, const world_vector3d *b)
{
	return dot3(a, b) >> TRIG_SHIFT;
}

world_vector3d *trig_cross_product3d(const world_vector3d *a, const world_vector3d *b, world_vector3d *result)
{
	return cross3(a, b, result, TRIG_SHIFT);
}

// ---------------------------------------------------------------- matrices

namespace {

// The sine and cosine of a world angle for the rotation matrices, from the
// math library rather than the tables; the four exact quarter turns are
// pinned so that axis-aligned models stay exactly aligned.
void rotation_sine_cosine(angle units, int32_t *sine, int32_t *cosine)
{
	real radians = real(units) * _2pi / real(NUMBER_OF_ANGLES);
	const real epsilon = 1.0f / 65536.0f;
	const real quarter_turns[4] = {0.0f, _pi / 2.0f, _pi, _pi * 3.0f / 2.0f};
	const int32_t exact[4][2] = {{0, TRIG_MAGNITUDE}, {TRIG_MAGNITUDE, 0}, {0, -TRIG_MAGNITUDE}, {-TRIG_MAGNITUDE, 0}};
	for (int32_t q = 0; q < 4; ++q)
	{
		if (std::fabs(radians - quarter_turns[q]) < epsilon)
		{
			*sine = exact[q][0];
			*cosine = exact[q][1];
			return;
		}
	}
	// The single-precision angle goes to the double-precision library calls.
	*sine = int32_t(std::sin(double(radians)) * double(TRIG_MAGNITUDE));
	*cosine = int32_t(std::cos(double(radians)) * double(TRIG_MAGNITUDE));
}

void transpose(matrix3x3 *matrix)
{
	for (int32_t r = 0; r < 3; ++r)
	{
		for (int32_t c = r + 1; c < 3; ++c) std::swap(matrix->n[r][c], matrix->n[c][r]);
	}
}

} // namespace

matrix3x3 *build_rotation_matrix(matrix3x3 *matrix, angle yaw, angle pitch)
{
	int32_t sy, cy, sp, cp;
	rotation_sine_cosine(yaw, &sy, &cy);
	rotation_sine_cosine(pitch, &sp, &cp);

	// The negation applies to the product, before the shift.
	matrix->n[0][0] = int16_t(sy);
	matrix->n[0][1] = int16_t(wrap_neg(cy * sp) >> TRIG_SHIFT);
	matrix->n[0][2] = int16_t(wrap_neg(cy * cp) >> TRIG_SHIFT);
	matrix->n[1][0] = int16_t(-cy);
	matrix->n[1][1] = int16_t(wrap_neg(sy * sp) >> TRIG_SHIFT);
	matrix->n[1][2] = int16_t(wrap_neg(sy * cp) >> TRIG_SHIFT);
	matrix->n[2][0] = 0;
	matrix->n[2][1] = int16_t(cp);
	matrix->n[2][2] = int16_t(-sp);
	return matrix;
}

matrix3x3 *build_inverse_rotation_matrix(matrix3x3 *matrix, angle yaw, angle pitch)
{
	build_rotation_matrix(matrix, yaw, pitch);
	transpose(matrix);
	return matrix;
}

matrix3x3 *build_rotation_matrix3d(matrix3x3 *matrix, const world_vector3d *forward, const world_vector3d *up)
{
	world_vector3d side;
	trig_cross_product3d(up, forward, &side);
	const world_vector3d columns[3] = {*forward, side, *up};
	for (int32_t c = 0; c < 3; ++c)
	{
		matrix->n[0][c] = columns[c].i;
		matrix->n[1][c] = columns[c].j;
		matrix->n[2][c] = columns[c].k;
	}
	return matrix;
}

matrix3x3 *build_inverse_rotation_matrix3d(matrix3x3 *matrix, const world_vector3d *forward, const world_vector3d *up)
{
	build_rotation_matrix3d(matrix, forward, up);
	transpose(matrix);
	return matrix;
}

fixed_vector3d *normalize_fixed_vector3d(fixed_vector3d *vector)
{
	int16_t i = int16_t(vector->i >> 8);
	int16_t j = int16_t(vector->j >> 8);
	int16_t k = int16_t(vector->k >> 8);
	int32_t length = isqrt(square(i) + square(j) + square(k)); // 8.8
	if (length == 0) return vector;

	double scale = double(length) / 256.0;
	auto normalized = [scale](fixed component) {
		double value = std::trunc(double(component) / scale);
		if (value >= 2147483647.0) return fixed(INT32_MAX);
		if (value <= -2147483648.0) return fixed(INT32_MIN);
		return fixed(value);
	};
	vector->i = normalized(vector->i);
	vector->j = normalized(vector->j);
	vector->k = normalized(vector->k);
	return vector;
}

short_fixed_vector3d *normalize_short_fixed_vector3d(short_fixed_vector3d *vector)
{
	int16_t length = int16_t(isqrt(square(vector->i) + square(vector->j) + square(vector->k)));
	if (length == 0) return vector;
	vector->i = short_fixed(int32_t(vector->i) * SHORT_FIXED_ONE / length);
	vector->j = short_fixed(int32_t(vector->j) * SHORT_FIXED_ONE / length);
	vector->k = short_fixed(int32_t(vector->k) * SHORT_FIXED_ONE / length);
	return vector;
}

void dprintf_matrix(const char *message, const matrix3x3 *matrix)
{
	debug_printf("%s", message);
	for (int32_t r = 0; r < 3; ++r) debug_printf("  %6d %6d %6d", matrix->n[r][0], matrix->n[r][1], matrix->n[r][2]);
}

// ---------------------------------------------------------------- distances and tests

int32_t isqrt(uint32_t x)
{
	// The floor of the root is the double's square root truncated: a 32-bit
	// input is exact in a double, and the correctly rounded root of a value
	// that is not a square lies at least 1/131072 below the next integer,
	// far more than half a unit in its last place, so it never rounds up to
	// it. What is left over then rounds the root to the nearest, as in the
	// digit-by-digit root.
	const uint32_t root = uint32_t(std::sqrt(double(x)));
	const uint32_t rest = x - root * root;
	return int32_t(root + uint32_t(rest > root));
}

world_distance distance2d(const world_point2d *p0, const world_point2d *p1)
{
	int32_t dx = wrap_sub(p1->x, p0->x);
	int32_t dy = wrap_sub(p1->y, p0->y);
	if (outside_short_range(dx) || outside_short_range(dy)) return SHORT_MAX;
	int32_t distance = isqrt(square(dx) + square(dy));
	return distance > SHORT_MAX ? SHORT_MAX : distance;
}

bool distance2d_exceeds(const world_point2d *p0, const world_point2d *p1, world_distance limit)
{
	const int32_t dx = wrap_sub(p1->x, p0->x), dy = wrap_sub(p1->y, p0->y);
	if (limit < 0 || limit > SHORT_MAX - 1 || outside_short_range(dx) || outside_short_range(dy)) return distance2d(p0, p1) > limit;
	return uint64_t(square(dx)) + uint64_t(square(dy)) > uint64_t(limit) * uint64_t(limit) + uint64_t(limit);
}

world_distance distance3d(const world_point3d *p0, const world_point3d *p1)
{
	int32_t dx = wrap_sub(p1->x, p0->x);
	int32_t dy = wrap_sub(p1->y, p0->y);
	int32_t dz = wrap_sub(p1->z, p0->z);
	if (outside_short_range(dx) || outside_short_range(dy) || outside_short_range(dz)) return SHORT_MAX;
	return isqrt(square(dx) + square(dy) + square(dz));
}

world_distance guess_distance2d(const world_point2d *p0, const world_point2d *p1)
{
	int64_t dx = int64_t(p1->x) - p0->x;
	int64_t dy = int64_t(p1->y) - p0->y;
	if (dx < 0) dx = -dx;
	if (dy < 0) dy = -dy;
	int64_t guess = dx > dy ? dx + (dy >> 1) : dy + (dx >> 1);
	return guess > SHORT_MAX ? SHORT_MAX : world_distance(guess);
}

bool closest_point_on_line_segment_from_point(const world_point2d *point, const world_point2d *line0, const world_point2d *line1,
	world_point2d *closest_on_line, world_point2d *closest_on_segment)
{
	// Copies first: an output may be one of the inputs.
	const world_point2d p = *point, a = *line0, b = *line1;
	int32_t lx = wrap_sub(b.x, a.x);
	int32_t ly = wrap_sub(b.y, a.y);
	uint32_t length_squared = square(lx) + square(ly);
	if (length_squared < uint32_t(WORLD_ONE))
	{
		if (closest_on_line) *closest_on_line = b;
		if (closest_on_segment) *closest_on_segment = b;
		return false;
	}

	// t is the position along the segment with WORLD_ONE for its whole length.
	int32_t dot = wrap_add(wrap_mul(wrap_sub(p.x, a.x), lx), wrap_mul(wrap_sub(p.y, a.y), ly));
	int32_t t = dot / int32_t(length_squared >> WORLD_FRACTIONAL_BITS);
	world_point2d on_line = {wrap_add(a.x, wrap_mul(lx, t) >> WORLD_FRACTIONAL_BITS),
		wrap_add(a.y, wrap_mul(ly, t) >> WORLD_FRACTIONAL_BITS)};
	bool on_segment = t >= 0 && t <= WORLD_ONE;

	if (closest_on_line) *closest_on_line = on_line;
	if (closest_on_segment) *closest_on_segment = t < 0 ? a : (t > WORLD_ONE ? b : on_line);
	return on_segment;
}

bool closest_point_on_line_segment2d(const world_point2d *point, const world_point2d *b, const world_point2d *c, world_point2d *closest)
{
	return closest_point_on_line_segment_from_point(point, b, c, nullptr, closest);
}

world_point2d *closest_point_on_circle2d(const world_point2d *center, world_distance radius, const world_point2d *point, world_point2d *closest)
{
	const world_point2d o = *center, p = *point;
	int32_t dx = wrap_sub(p.x, o.x);
	int32_t dy = wrap_sub(p.y, o.y);
	int32_t length = isqrt(square(dx) + square(dy));
	if (length == 0)
	{
		*closest = p;
		return closest;
	}
	closest->x = wrap_add(o.x, wrap_div(wrap_mul(radius, dx), length));
	closest->y = wrap_add(o.y, wrap_div(wrap_mul(radius, dy), length));
	return closest;
}

world_point3d *closest_point_on_circle(const world_point3d *center, world_distance radius, const world_point3d *point, world_point3d *closest)
{
	world_point2d center2d = {center->x, center->y};
	world_point2d point2d = {point->x, point->y};
	world_point2d result;
	closest_point_on_circle2d(&center2d, radius, &point2d, &result);
	world_distance z = point->z;
	closest->x = result.x;
	closest->y = result.y;
	closest->z = z;
	return closest;
}

int32_t point_in_plane_test(const world_vector3d *normal, world_distance d, const world_point3d *point)
{
	int32_t sum = wrap_add(wrap_add(wrap_mul(normal->i, point->x), wrap_mul(normal->j, point->y)), wrap_mul(normal->k, point->z));
	return wrap_add(sum, d);
}

int32_t point_in_plane_test_short_GAMEPLAY(const world_vector3d *normal, world_distance d, const short_world_point3d *point)
{
	int32_t sum = wrap_add(wrap_add(wrap_mul(normal->i, point->x), wrap_mul(normal->j, point->y)), wrap_mul(normal->k, point->z));
	return wrap_add(sum, d);
}

namespace {

// False when the point lies on the outer side of the edge from a to b.
bool point_inside_edge(const world_point2d *point, const world_point2d *a, const world_point2d *b)
{
	int32_t qx = wrap_sub(point->x, a->x), qy = wrap_sub(point->y, a->y);
	int32_t ex = wrap_sub(b->x, a->x), ey = wrap_sub(b->y, a->y);
	// Long offsets lose their fraction so that the products stay in 32 bits.
	if (outside_short_range(qx) || outside_short_range(qy))
	{
		qx >>= WORLD_FRACTIONAL_BITS;
		qy >>= WORLD_FRACTIONAL_BITS;
	}
	if (outside_short_range(ex) || outside_short_range(ey))
	{
		ex >>= WORLD_FRACTIONAL_BITS;
		ey >>= WORLD_FRACTIONAL_BITS;
	}
	return wrap_sub(wrap_mul(qx, ey), wrap_mul(qy, ex)) >= 0;
}

} // namespace

bool point_in_polygon_test(const world_point2d *point, const world_point2d *points, int32_t count, bool closed)
{
	if (count <= 0) return true; // no edges to be outside of
	for (int32_t k = 1; k < count; ++k)
	{
		if (!point_inside_edge(point, &points[k - 1], &points[k])) return false;
	}
	if (closed && !point_inside_edge(point, &points[count - 1], &points[0])) return false;
	return true;
}

bool point_in_short_world_rectangle3d(const short_world_rectangle3d *rectangle, const short_world_point3d *point)
{
	const short_world_point3d &low = rectangle->minimum_corner, &high = rectangle->maximum_corner;
	return point->x >= low.x && point->x < high.x && point->y >= low.y && point->y < high.y && point->z >= low.z &&
		point->z < high.z;
}
