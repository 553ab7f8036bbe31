// float_math: single-precision vectors and matrices (see float_math.h).
//
// Intermediate sums and products are taken in double and stored as real; the
// results feed drawing only, never the simulation.
#include "float_math.h"

#include <cmath>
#include <utility>

// These four read as zero until initialize_real_world has run, so it must come before any code
// that converts angles with them.
real _pi;
real _2pi;
real _deg2rad;
real _rad2deg;

void initialize_real_world(void)
{
	// _rad2deg is the single-precision quotient 180 / _pi, one step below the
	// float nearest to 180/pi.
	_pi = 3.14159274f;
	_2pi = 6.28318548f;
	_deg2rad = 0.0174532924f;
	_rad2deg = 57.2957764f;
}

real_vector3d *set_real_vector3d(real_vector3d *vector, real i, real j, real k)
{
	vector->i = i;
	vector->j = j;
	vector->k = k;
	return vector;
}

real_point3d *set_real_point3d(real_point3d *point, real x, real y, real z)
{
	point->x = x;
	point->y = y;
	point->z = z;
	return point;
}

// The squares are summed in double: a component of 1e30 squares to 1e60, which a float cannot hold
// but a double can.
real magnitude2d(const real_vector2d *vector)
{
	double i = vector->i, j = vector->j;
	return real(std::sqrt(i * i + j * j));
}

real magnitude3d(const real_vector3d *vector)
{
	double i = vector->i, j = vector->j, k = vector->k;
	return real(std::sqrt(i * i + j * j + k * k));
}

real dot_product2d(const real_vector2d *a, const real_vector2d *b)
{
	return real(double(a->i) * b->i + double(a->j) * b->j);
}

real dot_product3d(const real_vector3d *a, const real_vector3d *b)
{
	return real(double(a->i) * b->i + double(a->j) * b->j + double(a->k) * b->k);
}

// The sign tells the turn from a to b: (1, 0) with (0, 1) gives 1, and the swapped order gives -1.
// Parallel vectors give 0.
real cross_product2d(const real_vector2d *a, const real_vector2d *b)
{
	return real(double(a->i) * b->j - double(a->j) * b->i);
}

real_vector3d *cross_product3d(const real_vector3d *a, const real_vector3d *b, real_vector3d *result)
{
	real i = real(double(a->j) * b->k - double(a->k) * b->j);
	real j = real(double(a->k) * b->i - double(a->i) * b->k);
	real k = real(double(a->i) * b->j - double(a->j) * b->i);
	return set_real_vector3d(result, i, j, k);
}

real_vector3d *normalize3d(real_vector3d *vector)
{
	double i = vector->i, j = vector->j, k = vector->k;
	double magnitude = std::sqrt(i * i + j * j + k * k);
	// A zero vector would become NaNs, which callers then truncate to integers.
	if (magnitude > 0.0)
	{
		vector->i = real(i / magnitude);
		vector->j = real(j / magnitude);
		vector->k = real(k / magnitude);
	}
	return vector;
}

// Three compare-and-swap steps sort the components without a square root. For (1, 4, 2) they end
// as 4, 2, 1, and the estimate is 4 + 1 + 0.25 = 5.25 against a true length of about 4.58.
real real_distance3d(real dx, real dy, real dz)
{
	real largest = dx, middle = dy, smallest = dz;
	if (middle > largest) std::swap(middle, largest);
	if (smallest > middle) std::swap(smallest, middle);
	if (middle > largest) std::swap(middle, largest);
	return real(double(largest) + double(middle) / 2.0 + double(smallest) / 4.0);
}

real_matrix3x3 *quaternion_to_real_matrix(real_matrix3x3 *matrix, const real_vector3d *v, real w)
{
	double i = v->i, j = v->j, k = v->k, ww = w;
	double sum = ww * ww + i * i + j * j + k * k;
	// Dividing by the squared length lets a quaternion of any length other than zero give a pure
	// rotation. With w = 1 and v = (0, 0, 1), sum is 2 and s is 1, so row 0 becomes (0, -1, 0) and
	// row 1 becomes (1, 0, 0).
	double s = sum > 0.0 ? 2.0 / sum : 0.0;

	matrix->n[0][0] = real(1.0 - s * (j * j + k * k));
	matrix->n[0][1] = real(s * (i * j - ww * k));
	matrix->n[0][2] = real(s * (i * k + ww * j));
	matrix->n[1][0] = real(s * (i * j + ww * k));
	matrix->n[1][1] = real(1.0 - s * (i * i + k * k));
	matrix->n[1][2] = real(s * (j * k - ww * i));
	matrix->n[2][0] = real(s * (i * k - ww * j));
	matrix->n[2][1] = real(s * (j * k + ww * i));
	matrix->n[2][2] = real(1.0 - s * (i * i + j * j));
	return matrix;
}

real_matrix3x3 *real_matrix_multiply(const real_matrix3x3 *m, const real_matrix3x3 *o, real_matrix3x3 *result)
{
	// The product is built apart because result may share storage with m or o, whose elements are
	// still being read. For the row vectors used here, o x m applies o first and then m.
	real_matrix3x3 product;
	for (int r = 0; r < 3; ++r)
	{
		for (int c = 0; c < 3; ++c)
		{
			double sum = 0.0;
			for (int k = 0; k < 3; ++k) sum += double(o->n[r][k]) * m->n[k][c];
			product.n[r][c] = real(sum);
		}
	}
	*result = product;
	return result;
}

real_vector3d *real_vector_times_real_matrix(const real_vector3d *v, const real_matrix3x3 *m, real_vector3d *result)
{
	const double row[3] = {v->i, v->j, v->k};
	real out[3];
	for (int c = 0; c < 3; ++c)
	{
		double sum = 0.0;
		for (int k = 0; k < 3; ++k) sum += row[k] * m->n[k][c];
		out[c] = real(sum);
	}
	return set_real_vector3d(result, out[0], out[1], out[2]);
}

// Collects the two row and two column indexes that remain: i = 1 leaves rows 0 and 2. The tests on
// r and c keep the arrays from overrunning if i or j lies outside 0 to 2.
real real_matrix_cofactor(const real_matrix3x3 *m, int32_t i, int32_t j)
{
	int32_t rows[2], columns[2];
	for (int32_t k = 0, r = 0, c = 0; k < 3; ++k)
	{
		if (k != i && r < 2) rows[r++] = k;
		if (k != j && c < 2) columns[c++] = k;
	}
	double minor = double(m->n[rows[0]][columns[0]]) * m->n[rows[1]][columns[1]] -
		double(m->n[rows[0]][columns[1]]) * m->n[rows[1]][columns[0]];
	return real(((i + j) & 1) ? -minor : minor);
}

real real_matrix_determinant(const real_matrix3x3 *m)
{
	double sum = 0.0;
	for (int32_t j = 0; j < 3; ++j) sum += double(m->n[0][j]) * real_matrix_cofactor(m, 0, j);
	return real(sum);
}

real_matrix3x3 *real_matrix_inverse(const real_matrix3x3 *m, real_matrix3x3 *result)
{
	double determinant = real_matrix_determinant(m);
	if (determinant == 0.0) return nullptr;

	real_matrix3x3 inverse;
	for (int32_t r = 0; r < 3; ++r)
	{
		// The indexes go in swapped (c, r), which transposes the cofactors into the adjugate.
		// Dropping the swap would give the inverse's transpose.
		for (int32_t c = 0; c < 3; ++c) inverse.n[r][c] = real(real_matrix_cofactor(m, c, r) / determinant);
	}
	*result = inverse;
	return result;
}
