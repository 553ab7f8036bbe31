// float_math: single-precision vectors and matrices.
//
// Only geometry that is drawn (models, the view, the landscape's normals)
// uses these; nothing the machines of a game must agree on is computed here,
// so the results need not be bit-exact across builds. Sums and products are
// formed in double precision and stored as `real`.
//
// State: the four constants, set once by initialize_real_world and kept for
// the run.
#pragma once

#include <cstdint>

typedef float real;

// Only i and j take part in the two-dimensional operations.
struct real_vector2d
{
	real i, j, k;
};

struct real_vector3d
{
	real i, j, k;
};

struct real_point3d
{
	real x, y, z;
};

// Row by row: n[row][column].
struct real_matrix3x3
{
	real n[3][3];
};

static_assert(sizeof(real) == 4);
static_assert(sizeof(real_vector3d) == 12);
static_assert(sizeof(real_matrix3x3) == 36);

// The floats nearest to pi, 2 pi, pi/180 and 180/pi; _2pi also turns the
// 16-bit world angles into radians.
extern real _pi;
extern real _2pi;
extern real _deg2rad;
extern real _rad2deg;

void initialize_real_world(void);

real_vector3d *set_real_vector3d(real_vector3d *vector, real i, real j, real k);
real_point3d *set_real_point3d(real_point3d *point, real x, real y, real z);

real magnitude2d(const real_vector2d *vector);
real magnitude3d(const real_vector3d *vector);
real dot_product2d(const real_vector2d *a, const real_vector2d *b);
real dot_product3d(const real_vector3d *a, const real_vector3d *b);
// a.i x b.j - a.j x b.i
real cross_product2d(const real_vector2d *a, const real_vector2d *b);
// result = a x b; result may be a or b.
real_vector3d *cross_product3d(const real_vector3d *a, const real_vector3d *b, real_vector3d *result);
// Divides each component by the magnitude, in place. A zero vector is left
// as it is rather than turned into NaNs.
real_vector3d *normalize3d(real_vector3d *vector);

// An estimate of the length of (dx, dy, dz) for non-negative components: the
// largest plus half the middle plus a quarter of the smallest.
real real_distance3d(real dx, real dy, real dz);

// The rotation matrix of the quaternion (w; v.i, v.j, v.k); a quaternion of
// no length gives the identity.
real_matrix3x3 *quaternion_to_real_matrix(real_matrix3x3 *matrix, const real_vector3d *v, real w);
// result = o x m; result may be m or o.
real_matrix3x3 *real_matrix_multiply(const real_matrix3x3 *m, const real_matrix3x3 *o, real_matrix3x3 *result);
// The row vector v times m; result may be v.
real_vector3d *real_vector_times_real_matrix(const real_vector3d *v, const real_matrix3x3 *m, real_vector3d *result);
// The determinant of the 2 x 2 minor without row i and column j, negated when
// i + j is odd.
real real_matrix_cofactor(const real_matrix3x3 *m, int32_t i, int32_t j);
// Expanded along row 0.
real real_matrix_determinant(const real_matrix3x3 *m);
// The adjugate divided by the determinant; result may be m. A singular
// matrix leaves result untouched and answers null.
real_matrix3x3 *real_matrix_inverse(const real_matrix3x3 *m, real_matrix3x3 *result);
