// Float math: the constants, the vector operations and the matrix algebra,
// checked against values worked out by hand.
#include <gtest/gtest.h>

#include "float_math.h"

namespace {

// Compares vector and matrix results with expected numbers, exactly where a value must come out
// exact and within a tolerance where rounding may enter. The suite setup calls
// initialize_real_world once, before the first test runs. Matrix results go through one
// element-by-element helper, and the shared identity serves both the quaternion and the inverse
// checks.
class float_math_test : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { initialize_real_world(); }
};

void expect_matrix_near(const real_matrix3x3 &actual, const real (&expected)[3][3], real tolerance = 1e-5f)
{
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c) EXPECT_NEAR(actual.n[r][c], expected[r][c], tolerance) << "row " << r << " column " << c;
}

const real identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

} // namespace

TEST_F(float_math_test, constants_are_the_nearest_floats)
{
	EXPECT_EQ(_pi, 3.14159274f);
	EXPECT_EQ(_2pi, 6.28318548f);
	EXPECT_EQ(_deg2rad, 0.0174532924f);
	EXPECT_EQ(_rad2deg, 57.2957764f);
}

TEST_F(float_math_test, two_dimensional_operations_ignore_k)
{
	// The large k values would show at once if they were used: the dot product would be 11 - 5000
	// = -4989 instead of 3 + 8 = 11.
	real_vector2d a = {3, 4, 100}, b = {1, 2, -50};
	EXPECT_FLOAT_EQ(magnitude2d(&a), 5.0f);
	EXPECT_FLOAT_EQ(dot_product2d(&a, &b), 11.0f);
	EXPECT_FLOAT_EQ(cross_product2d(&a, &b), 2.0f); // 3 x 2 - 4 x 1
}

TEST_F(float_math_test, three_dimensional_vectors)
{
	real_vector3d v;
	EXPECT_EQ(set_real_vector3d(&v, 2, 3, 6), &v);
	EXPECT_FLOAT_EQ(magnitude3d(&v), 7.0f);
	real_point3d p;
	set_real_point3d(&p, 1, 2, 3);
	EXPECT_EQ(p.z, 3.0f);

	real_vector3d i = {1, 0, 0}, j = {0, 1, 0};
	EXPECT_FLOAT_EQ(dot_product3d(&i, &j), 0.0f);
	cross_product3d(&i, &j, &i); // the result may be an input
	// i x j is k. Writing the zero for i.i before reading the old one would make the last
	// component 0 instead of 1.
	EXPECT_EQ(i.i, 0.0f);
	EXPECT_EQ(i.j, 0.0f);
	EXPECT_EQ(i.k, 1.0f);

	real_vector3d n = {3, 0, 4};
	normalize3d(&n);
	EXPECT_FLOAT_EQ(n.i, 0.6f);
	EXPECT_FLOAT_EQ(n.k, 0.8f);
	// A zero vector has no direction, so it must stay zero rather than be divided by its length.
	real_vector3d zero = {0, 0, 0};
	normalize3d(&zero);
	EXPECT_EQ(zero.i, 0.0f);
	EXPECT_EQ(zero.j, 0.0f);
	EXPECT_EQ(zero.k, 0.0f);
}

TEST_F(float_math_test, distance_estimate_orders_its_components)
{
	// The estimate is the largest component plus half the middle one plus a quarter of the
	// smallest: 4 + 3/2 + 0 = 5.5, where the true length is 5.
	EXPECT_FLOAT_EQ(real_distance3d(3, 4, 0), 5.5f);
	EXPECT_FLOAT_EQ(real_distance3d(0, 3, 4), 5.5f);
	EXPECT_FLOAT_EQ(real_distance3d(8, 2, 4), 8.0f + 2.0f + 0.5f);
}

TEST_F(float_math_test, quaternions)
{
	real_matrix3x3 m;
	real_vector3d none = {0, 0, 0};
	quaternion_to_real_matrix(&m, &none, 1);
	expect_matrix_near(m, identity);
	quaternion_to_real_matrix(&m, &none, 0); // s = 0
	expect_matrix_near(m, identity);

	// A quarter turn about k: w = cos 45, v = (0, 0, sin 45).
	real half = 0.70710678f;
	real_vector3d axis = {0, 0, half};
	quaternion_to_real_matrix(&m, &axis, half);
	const real quarter[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
	expect_matrix_near(m, quarter);
}

TEST_F(float_math_test, products_take_the_second_matrix_first)
{
	const real_matrix3x3 m = {{{1, 2, 0}, {0, 1, 0}, {0, 0, 1}}};
	const real_matrix3x3 o = {{{1, 0, 0}, {3, 1, 0}, {0, 0, 1}}};
	real_matrix3x3 result;
	real_matrix_multiply(&m, &o, &result);
	// Row 1 of o times m is 3 x 1, then 3 x 2 + 1 = 7. The other order would put the 7 at row 0,
	// column 0.
	const real o_times_m[3][3] = {{1, 2, 0}, {3, 7, 0}, {0, 0, 1}};
	expect_matrix_near(result, o_times_m);
	real_matrix3x3 aliased = m;
	real_matrix_multiply(&aliased, &o, &aliased);
	expect_matrix_near(aliased, o_times_m);

	real_vector3d v = {1, 2, 3}, r;
	const real_matrix3x3 rows = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
	real_vector_times_real_matrix(&v, &rows, &r);
	// The vector acts as a row: 1 x 1 + 2 x 4 + 3 x 7 = 30. As a column it would give 14.
	EXPECT_FLOAT_EQ(r.i, 30.0f);
	EXPECT_FLOAT_EQ(r.j, 36.0f);
	EXPECT_FLOAT_EQ(r.k, 42.0f);
}

TEST_F(float_math_test, cofactors_determinant_and_inverse)
{
	const real_matrix3x3 m = {{{4, 7, 2}, {3, 6, 1}, {2, 5, 3}}};
	EXPECT_FLOAT_EQ(real_matrix_cofactor(&m, 0, 0), 13.0f);  // 6 x 3 - 1 x 5
	EXPECT_FLOAT_EQ(real_matrix_cofactor(&m, 0, 1), -7.0f);  // -(3 x 3 - 1 x 2)
	EXPECT_FLOAT_EQ(real_matrix_cofactor(&m, 1, 0), -11.0f); // -(7 x 3 - 2 x 5)
	EXPECT_FLOAT_EQ(real_matrix_cofactor(&m, 2, 2), 3.0f);   // 4 x 6 - 7 x 3
	// Expanding along row 0: 4 x 13 + 7 x (-7) + 2 x 3 = 9.
	EXPECT_FLOAT_EQ(real_matrix_determinant(&m), 9.0f);

	real_matrix3x3 inverse, product;
	ASSERT_EQ(real_matrix_inverse(&m, &inverse), &inverse);
	EXPECT_NEAR(inverse.n[0][1], -11.0f / 9.0f, 1e-6); // cofactor(1, 0) / determinant
	real_matrix_multiply(&m, &inverse, &product);
	expect_matrix_near(product, identity);

	// Row 1 is twice row 0, so the determinant is 0. The inverse then returns null and leaves the
	// output as it was, here still a copy of m.
	const real_matrix3x3 singular = {{{1, 2, 3}, {2, 4, 6}, {0, 1, 1}}};
	real_matrix3x3 untouched = m;
	EXPECT_EQ(real_matrix_inverse(&singular, &untouched), nullptr);
	EXPECT_EQ(untouched.n[0][0], 4.0f);
}
