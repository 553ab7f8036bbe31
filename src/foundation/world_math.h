// world_math: the integer geometry of the world and its random numbers.
//
// Everything the lock-step simulation computes from positions and angles
// goes through these routines, so every machine of a network game and every
// replay of a film must get bit for bit the same results: the widths, shifts
// (arithmetic, rounding toward minus infinity), truncations and evaluation
// order of each routine are part of its contract. Where a 32-bit intermediate
// may overflow it wraps modulo 2^32, done in unsigned arithmetic.
//
// State, all for the run: the trigonometric tables (built by
// initialize_world), the mesh direction steps (refilled for each map's mesh
// width by recalculate_mesh_deltas), and the two generators' seeds. The
// synchronised seed belongs to the simulation: only the main thread touches
// it, in tick order.
#pragma once

#include <cstdint>

#include "float_math.h"

// ---------------------------------------------------------------- units

typedef int32_t world_distance;
typedef int16_t short_world_distance;
typedef uint16_t angle;
typedef int32_t fixed;
typedef int16_t short_fixed;
typedef uint16_t fixed_fraction;

enum
{
	WORLD_FRACTIONAL_BITS = 9,
	WORLD_ONE = 1 << WORLD_FRACTIONAL_BITS, // the side of one mesh cell
	WORLD_ONE_HALF = WORLD_ONE / 2,
	WORLD_ONE_FOURTH = WORLD_ONE / 4,
	WORLD_THREE_FOURTHS = 3 * WORLD_ONE / 4
};

// Angle 0 points along +x; angles grow toward +y.
enum
{
	ANGULAR_BITS = 16,
	NUMBER_OF_ANGLES = 1 << ANGULAR_BITS,
	FULL_CIRCLE = NUMBER_OF_ANGLES,
	QUARTER_CIRCLE = NUMBER_OF_ANGLES / 4,
	HALF_CIRCLE = NUMBER_OF_ANGLES / 2,
	THREE_QUARTER_CIRCLE = 3 * NUMBER_OF_ANGLES / 4,
	EIGHTH_CIRCLE = NUMBER_OF_ANGLES / 8,
	SIXTEENTH_CIRCLE = NUMBER_OF_ANGLES / 16,
	SIGNIFICANT_ANGULAR_BITS = 10,
	NUMBER_OF_SIGNIFICANT_ANGLES = 1 << SIGNIFICANT_ANGULAR_BITS,
	ANGLE_ONE = NUMBER_OF_ANGLES / NUMBER_OF_SIGNIFICANT_ANGLES // one step of the tables
};

enum
{
	FIXED_ONE = 1 << 16,
	FIXED_ONE_HALF = FIXED_ONE / 2,
	FIXED_ONE_QUARTER = FIXED_ONE / 4,
	SHORT_FIXED_ONE = 1 << 8,
	SHORT_FIXED_ONE_HALF = SHORT_FIXED_ONE / 2,
	SHORT_FIXED_ONE_QUARTER = SHORT_FIXED_ONE / 4
};

enum
{
	TRIG_SHIFT = 14,
	TRIG_MAGNITUDE = 1 << TRIG_SHIFT
};

enum
{
	TICKS_PER_SECOND = 30,
	TICKS_PER_MINUTE = 60 * TICKS_PER_SECOND,
	TICKS_PER_HOUR = 60 * TICKS_PER_MINUTE,
	TICKS_PER_DAY = 24 * TICKS_PER_HOUR,
	MILLISECONDS_PER_SECOND = 1000
};

enum : uint32_t
{
	DEFAULT_RANDOM_SEED = 65005
};

// ---------------------------------------------------------------- records

struct world_point2d
{
	world_distance x, y;
};

struct world_point3d
{
	world_distance x, y, z;
};

struct short_world_point2d
{
	short_world_distance x, y;
};

struct short_world_point3d
{
	short_world_distance x, y, z;
};

struct world_vector2d
{
	short_world_distance i, j;
};

struct world_vector3d
{
	short_world_distance i, j, k;
};

struct world_rectangle2d
{
	world_point2d minimum_corner, maximum_corner;
};

struct short_world_rectangle3d
{
	short_world_point3d minimum_corner, maximum_corner;
};

struct world_location3d
{
	world_point3d position;
	world_vector3d velocity;
	short_world_distance height;
	angle yaw, pitch;
};

struct fixed_vector3d
{
	fixed i, j, k;
};

struct short_fixed_vector3d
{
	short_fixed i, j, k;
};

// Entries scaled by TRIG_MAGNITUDE, n[row][column].
struct matrix3x3
{
	int16_t n[3][3];
};

static_assert(sizeof(world_location3d) == 24);
static_assert(sizeof(matrix3x3) == 18);

// ---------------------------------------------------------------- tables

// 1024 entries each, scaled by TRIG_MAGNITUDE; built by initialize_world.
extern int16_t *sine_table;
extern int16_t *cosine_table;
// sine x 16384 / cosine; INT32_MIN where the cosine is 0 (entries 256, 768).
extern int32_t *tangent_table;

// The table entry an angle selects: the nearest, a half step rounding up.
constexpr int32_t angle_to_trig_index(angle theta)
{
	return int32_t(uint16_t(theta + ANGLE_ONE / 2)) >> (ANGULAR_BITS - SIGNIFICANT_ANGULAR_BITS);
}

// ---------------------------------------------------------------- mesh directions

enum
{
	_direction_northeast,
	_direction_southeast,
	_direction_southwest,
	_direction_northwest,
	_direction_north,
	_direction_east,
	_direction_south,
	_direction_west,
	_direction_none,

	NUMBER_OF_DIAGONALS = 4,
	FIRST_ORTHOGONAL_DIRECTION = _direction_north,
	LAST_ORTHOGONAL_DIRECTION = _direction_west,
	NUMBER_OF_DIRECTIONS = 8,
	TOTAL_NUMBER_OF_DIRECTIONS = 9
};

extern const int16_t direction_delta_x[TOTAL_NUMBER_OF_DIRECTIONS];
extern const int16_t direction_delta_y[TOTAL_NUMBER_OF_DIRECTIONS];
// The step of each direction in a row-major cell index: width x dy + dx.
extern int16_t direction_delta_cell[TOTAL_NUMBER_OF_DIRECTIONS];

void recalculate_mesh_deltas(int32_t width);

// ---------------------------------------------------------------- 32-bit wrap-around

// The lock-step rules' 32-bit arithmetic: overflow wraps modulo 2^32, done
// in unsigned arithmetic so that it is defined.
inline int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
inline int32_t wrap_sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
inline int32_t wrap_mul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
inline int32_t wrap_neg(int32_t a) { return int32_t(0u - uint32_t(a)); }

// Truncating division; the one quotient that does not fit (INT32_MIN / -1)
// wraps to INT32_MIN instead of trapping.
inline int32_t wrap_div(int32_t a, int32_t b)
{
	if (b == -1) return wrap_neg(a);
	return a / b;
}

// ---------------------------------------------------------------- set-up and random numbers

// Sets up the float constants, builds the tables (fatal out-of-memory error
// when they cannot be allocated) and seeds the local generator from the
// machine's clock.
void initialize_world(void);

// 0 becomes DEFAULT_RANDOM_SEED.
void set_random_seed(uint32_t seed);
uint32_t get_random_seed(void);
// The synchronised generator: every rule of the game draws from it, in the
// same order on every machine. seed = seed x 1664525 + 1013904223; returns
// the new seed's high 16 bits.
uint16_t vael_random(void);
// Tracing the synchronised draws: in builds with VAEL_TRACE_RANDOM (the
// default) every call of vael_random() names its call site, and the tracer
// registered here sees each draw with its value (vael-headless
// --trace-random), so that the first draw two runs disagree on can be found.
typedef void (*random_trace_proc)(const char *file, int line, uint16_t value);
void set_random_trace(random_trace_proc proc);
uint16_t vael_random_at(const char *file, int line, const char *function);
// The function of the draw the tracer is seeing now ("" outside a trace).
const char *get_random_trace_function(void);
#ifdef VAEL_TRACE_RANDOM
#define vael_random() vael_random_at(__FILE__, __LINE__, __func__)
#endif
// The same generator on the local seed, for effects, sounds and views that
// never change the game's state.
uint16_t local_random(void);
// Restarts the local generator (tests that must draw the same pictures).
void set_local_random_seed(uint32_t seed);
// Kept for the film and network code, which may one day trace synchronised
// draws; they do nothing.
void start_recording_random_seed(void);
void stop_recording_random_seed(void);

// ---------------------------------------------------------------- angles

// The unsigned distance between two angles, 0 to 32768.
int32_t angular_difference(angle a, angle b);
// b - a brought into -32767..32768.
int32_t signed_angular_difference(int32_t a, int32_t b);
angle arctangent(world_distance x, world_distance y);
// Radians, single precision.
real real_angle_normalize(real theta);
real real_angular_difference(real a, real b);
// v is a trigonometric value scaled by 16384; the results are world angles
// (arcsine -16384..16384, arccosine 0..32768), 0 for a value out of range.
int32_t arcsine(int32_t v);
int32_t arccosine(int32_t v);

// ---------------------------------------------------------------- points, vectors, matrices

world_point2d *rotate_point2d(world_point2d *point, const world_point2d *origin, angle theta);
world_point2d *translate_point2d(world_point2d *point, world_distance distance, angle yaw);
short_world_point2d *translate_short_point2d(short_world_point2d *point, world_distance distance, angle yaw);
world_point3d *translate_point3d(world_point3d *point, world_distance distance, angle yaw, angle pitch);
world_vector3d *build_world_vector3d(world_vector3d *vector, world_distance magnitude, angle yaw, angle pitch);
// Angles in radians.
real_vector3d *build_real_vector3d(real_vector3d *vector, real magnitude, real yaw, real pitch);
// The vector from p1 toward p0 with the given magnitude.
world_vector3d *line_segment_to_vector(world_vector3d *vector, const world_point3d *p0, const world_point3d *p1, world_distance magnitude);
world_distance world_magnitude3d(const world_vector3d *vector);
// The normal is scaled by 16384.
world_vector3d *reflect_vector(const world_vector3d *incoming, const world_vector3d *normal, world_vector3d *result);
world_vector3d *rotate_vector(world_vector3d *result, const matrix3x3 *matrix, const world_vector3d *source);
int32_t world_dot_product3d(const world_vector3d *a, const world_vector3d *b);
world_vector3d *world_cross_product3d(const world_vector3d *a, const world_vector3d *b, world_vector3d *result);
// For vectors scaled by 16384.
int32_t trig_dot_product3d(const world_vector3d *a, const world_vector3d *b);
world_vector3d *trig_cross_product3d(const world_vector3d *a, const world_vector3d *b, world_vector3d *result);
matrix3x3 *build_rotation_matrix(matrix3x3 *matrix, angle yaw, angle pitch);
matrix3x3 *build_inverse_rotation_matrix(matrix3x3 *matrix, angle yaw, angle pitch);
// Columns forward, up x forward, up (vectors scaled by 16384).
matrix3x3 *build_rotation_matrix3d(matrix3x3 *matrix, const world_vector3d *forward, const world_vector3d *up);
matrix3x3 *build_inverse_rotation_matrix3d(matrix3x3 *matrix, const world_vector3d *forward, const world_vector3d *up);
// A vector of no length is left as it is.
fixed_vector3d *normalize_fixed_vector3d(fixed_vector3d *vector);
short_fixed_vector3d *normalize_short_fixed_vector3d(short_fixed_vector3d *vector);
void dprintf_matrix(const char *message, const matrix3x3 *matrix);

// ---------------------------------------------------------------- distances and tests

// The square root rounded to the nearest integer (0 to 65536).
int32_t isqrt(uint32_t x);
// 32767 when the points are too far apart to measure.
world_distance distance2d(const world_point2d *p0, const world_point2d *p1);
world_distance distance3d(const world_point3d *p0, const world_point3d *p1);
world_distance guess_distance2d(const world_point2d *p0, const world_point2d *p1);
// Whether distance2d(p0, p1) > limit, without the square root where it can:
// distance2d rounds the root to the nearest, so for a limit of 0 to 32766 it
// exceeds the limit exactly when the squared distance exceeds limit^2 + limit.
bool distance2d_exceeds(const world_point2d *p0, const world_point2d *p1, world_distance limit);
// Either output may be null. True when the nearest point of the line lies on
// the segment; a segment whose squared length is below 512 gives line1 for
// both outputs and false.
bool closest_point_on_line_segment_from_point(const world_point2d *point, const world_point2d *line0, const world_point2d *line1,
	world_point2d *closest_on_line, world_point2d *closest_on_segment);
bool closest_point_on_line_segment2d(const world_point2d *point, const world_point2d *b, const world_point2d *c, world_point2d *closest);
world_point2d *closest_point_on_circle2d(const world_point2d *center, world_distance radius, const world_point2d *point, world_point2d *closest);
// The point's z is kept.
world_point3d *closest_point_on_circle(const world_point3d *center, world_distance radius, const world_point3d *point, world_point3d *closest);
// normal . point + d; its sign tells the side of the plane.
int32_t point_in_plane_test(const world_vector3d *normal, world_distance d, const world_point3d *point);
int32_t point_in_plane_test_short_GAMEPLAY(const world_vector3d *normal, world_distance d, const short_world_point3d *point);
// Inside or on the boundary of a convex polygon whose points run clockwise
// (x to the right, y up). closed adds the edge from the last point to the first.
bool point_in_polygon_test(const world_point2d *point, const world_point2d *points, int32_t count, bool closed);
// minimum <= point < maximum on all three axes.
bool point_in_short_world_rectangle3d(const short_world_rectangle3d *rectangle, const short_world_point3d *point);
