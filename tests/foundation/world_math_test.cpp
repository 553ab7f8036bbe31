// World math: golden values worked out by hand from the rules, and properties
// that hold over whole ranges (isqrt exactness, nearest-entry inverse
// trigonometry, arctangent against the library within one table step).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core_test_support.h"
#include "isqrt_stepwise.h"
#include "world_math.h"

namespace {

// The set-up runs once for the whole suite, and the tables, random seed and mesh steps carry over
// from test to test. A test that needs a certain seed or map width therefore sets it itself.
class world_math_test : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { initialize_world(); }
};

// Runs with a fresh log, for the routines that report through it.
class world_math_log_test : public logged_test
{
protected:
	void SetUp() override
	{
		// The base class goes first so that the fresh log is in place before initialize_world
		// runs.
		logged_test::SetUp();
		initialize_world();
	}
};

// Shortest way round a full turn of 65536, whatever range the arguments use. atan2 gives angles
// below zero while arctangent gives 0 to 65535: for 65408 and -128 the difference is 65536, which
// reduces to 0. The added 65536 makes a negative remainder positive.
int32_t circular_distance(int32_t a, int32_t b)
{
	int32_t d = ((a - b) % 65536 + 65536) % 65536;
	return d > 32768 ? 65536 - d : d;
}

} // namespace

// ---------------------------------------------------------------- random numbers

#ifdef VAEL_TRACE_RANDOM
namespace {
struct traced_draw
{
	std::string file;
	int line;
	uint16_t value;
};
// Kept at file scope because trace_draw is a plain function with no state of its own; the test
// empties it before switching the trace on.
std::vector<traced_draw> traced_draws;
void trace_draw(const char *file, int line, uint16_t value) { traced_draws.push_back({file, line, value}); }
} // namespace

TEST_F(world_math_test, traced_draws_name_their_call_site_and_change_nothing)
{
	set_random_seed(0);
	traced_draws.clear();
	set_random_trace(trace_draw);
	// The draws must stay on the line right after this one, and both on that same line, or the
	// recorded line number no longer matches.
	const int line = __LINE__ + 1;
	const uint16_t first = vael_random(), second = vael_random();
	set_random_trace(nullptr);
	EXPECT_EQ(first, 28109);
	EXPECT_EQ(second, 0x7a10);
	ASSERT_EQ(traced_draws.size(), 2u);
	EXPECT_EQ(traced_draws[0].file, "tests/foundation/world_math_test.cpp");
	EXPECT_EQ(traced_draws[0].line, line);
	EXPECT_EQ(traced_draws[1].value, 0x7a10);
	local_random();
	EXPECT_EQ(traced_draws.size(), 2u) << "local draws are never traced";
}
#endif

TEST_F(world_math_test, random_generator_follows_the_linear_congruence)
{
	// 65005 x 1664525 = 108202447625 = 25 x 2^32 + 828265225;
	// + 1013904223 = 1842169448 = 0x6dcd4668, whose high half is 0x6dcd = 28109.
	set_random_seed(0);
	// A seed of 0 is replaced by 65005, which is why seeding with 65005 further down gives the
	// same first draw.
	EXPECT_EQ(get_random_seed(), 65005u);
	EXPECT_EQ(vael_random(), 28109);
	EXPECT_EQ(get_random_seed(), 1842169448u);
	// Continuing by the same rule: 0x7a10f6a7, 0x47e103da, 0xeaaf0171.
	EXPECT_EQ(vael_random(), 0x7a10);
	EXPECT_EQ(vael_random(), 0x47e1);
	EXPECT_EQ(vael_random(), 0xeaaf);
	EXPECT_EQ(get_random_seed(), 0xeaaf0171u);

	set_random_seed(65005);
	EXPECT_EQ(vael_random(), 28109);

	// 1 x 1664525 + 1013904223 = 1015568748 = 0x3c88596c.
	set_random_seed(1);
	EXPECT_EQ(vael_random(), 0x3c88);
}

TEST_F(world_math_test, local_generator_leaves_the_synchronised_seed_alone)
{
	set_random_seed(12345);
	for (int i = 0; i < 10; ++i) local_random();
	// Starting and stopping a recording with no synchronised draw in between must also leave the
	// seed as it was.
	start_recording_random_seed();
	stop_recording_random_seed();
	EXPECT_EQ(get_random_seed(), 12345u);

	// Its own seed steps by the same rule: a draw is the high half of the next state.
	set_random_seed(12345);
	// Unsigned arithmetic drops multiples of 2^32 as the generator does: the sum is 21562465348,
	// less 5 x 2^32 is 87628868, and its high half is 1337.
	uint16_t expected = uint16_t((12345u * 1664525u + 1013904223u) >> 16);
	EXPECT_EQ(vael_random(), expected);
}

// ---------------------------------------------------------------- tables

TEST_F(world_math_test, trigonometric_tables_hold_their_rounded_and_exact_entries)
{
	// A full turn is 1024 entries and 16384 stands for 1.0. Because half is added before
	// truncating, negative values end up nearer zero than positive ones, so the two halves of the
	// sine are not exact mirrors: 101 at entry 1 but -100 at entry 513.
	EXPECT_EQ(sine_table[1], 101);   // 100.53 + 0.5, truncated
	EXPECT_EQ(sine_table[513], -100); // -100.53 + 0.5 truncated toward zero
	// Next to the quarter turn the true value is 16383.69, and adding half truncates to 16384.
	// Entries 255 to 257 are therefore equal, and a value of 16384 alone can't tell which of them
	// it came from.
	EXPECT_EQ(sine_table[255], 16384);
	EXPECT_EQ(sine_table[257], 16384);
	EXPECT_EQ(cosine_table[1], 16384);
	EXPECT_EQ(cosine_table[257], -100);
	EXPECT_EQ(tangent_table[128], 16384);
	EXPECT_EQ(tangent_table[1], 101);
	EXPECT_EQ(tangent_table[1023], -100);
	// At the two quarter turns the tangent has no value, so INT32_MIN stands there as a marker and
	// must not be used as a slope.
	EXPECT_EQ(tangent_table[256], INT32_MIN);
	EXPECT_EQ(tangent_table[768], INT32_MIN);

	const int16_t exact_sine[4] = {0, 16384, 0, -16384};
	const int16_t exact_cosine[4] = {16384, 0, -16384, 0};
	for (int q = 0; q < 4; ++q)
	{
		EXPECT_EQ(sine_table[256 * q], exact_sine[q]) << q;
		EXPECT_EQ(cosine_table[256 * q], exact_cosine[q]) << q;
	}
}

TEST_F(world_math_test, an_angle_selects_its_nearest_entry)
{
	// Entries lie 64 units apart, so the choice changes 32 units before each one. The results fit
	// (theta + 32) / 64 taken modulo 1024: 95 gives 127 / 64 = 1, 96 gives 2, and 65504 gives
	// 1024, which wraps to entry 0.
	const struct { angle theta; int32_t index; } cases[] = {
		{0, 0}, {31, 0}, {32, 1}, {95, 1}, {96, 2}, {16384, 256}, {65503, 1023}, {65504, 0}, {65535, 0},
	};
	for (const auto &c : cases) EXPECT_EQ(angle_to_trig_index(c.theta), c.index) << c.theta;
}

// ---------------------------------------------------------------- angles

TEST_F(world_math_test, angular_differences)
{
	EXPECT_EQ(angular_difference(0, 65535), 1);
	EXPECT_EQ(angular_difference(65535, 0), 1);
	EXPECT_EQ(angular_difference(0, 32768), 32768);
	EXPECT_EQ(angular_difference(100, 40000), 25636); // (100 - 40000) mod 65536

	// Exactly half a turn comes out as +32768 in both directions, so the result needs more than 16
	// signed bits. Anything larger goes the other way round: 40000 - 65536 = -25536.
	EXPECT_EQ(signed_angular_difference(0, 32768), 32768);
	EXPECT_EQ(signed_angular_difference(32768, 0), 32768);
	EXPECT_EQ(signed_angular_difference(0, 40000), -25536);
	EXPECT_EQ(signed_angular_difference(40000, 0), 25536);
	EXPECT_EQ(signed_angular_difference(65535, 0), 1);
	EXPECT_EQ(signed_angular_difference(0, 65535), -1);
	EXPECT_EQ(signed_angular_difference(10, 32777), 32767);
}

TEST_F(world_math_test, arctangent_golden_values)
{
	// With x = 0 there is no quotient and the sign of y decides, the zero vector counting as
	// straight up. For (100, 1) the quotient is 16384 / 100 = 163, which lies between entries 1
	// and 2 (101 and 201) and nearer the second, so the angle is 2 x 64 = 128.
	const struct { world_distance x, y; angle expected; } cases[] = {
		{0, 0, 16384}, {5, 0, 0}, {-5, 0, 32768}, {1, 1, 8192}, {-1, 1, 24576}, {-1, -1, 40960},
		{1, -1, 57344}, {0, -3, 49152}, {0, 3, 16384}, {100, -1, 65408}, {100, 1, 128},
		// y x 16384 / x truncates to 0 before any search.
		{20000, 1, 0}, {-20000, 1, 32768},
	};
	for (const auto &c : cases) EXPECT_EQ(arctangent(c.x, c.y), c.expected) << c.x << "," << c.y;
}

// Halfway between two table entries the upper one wins: with x = 16384 the
// quotient is y itself, so every even gap between neighbours gives a tie.
TEST_F(world_math_test, arctangent_ties_take_the_upper_entry)
{
	// Entries 1 and 2 hold 101 and 201, so 151 is exactly halfway and entry 2 is taken.
	EXPECT_EQ(arctangent(16384, 151), 128);
	// The first quarter (x, y > 0) and the third (both negative), each against its own entries.
	for (const int32_t base : {0, NUMBER_OF_SIGNIFICANT_ANGLES / 2})
	{
		// Negating both x and y keeps the quotient the same and turns the direction by half a
		// turn, so the answer must come from the entries 512 further on.
		const int32_t sign = base == 0 ? 1 : -1;
		int32_t ties = 0;
		for (int32_t i = 1; i < NUMBER_OF_SIGNIFICANT_ANGLES / 4; ++i)
		{
			const int32_t below = tangent_table[base + i - 1], above = tangent_table[base + i];
			// An odd gap has no whole number in its middle. The upper bound keeps y x 16384 within
			// 32 bits, since 131072 x 16384 is already 2^31.
			if ((above - below) % 2 != 0 || above >= 131072) continue;
			const int32_t middle = (below + above) / 2;
			++ties;
			EXPECT_EQ(arctangent(sign * 16384, sign * middle), (base + i) * ANGLE_ONE) << middle;
			// One below the middle is nearer the lower entry by two units, so the answer has to
			// drop by one step.
			EXPECT_EQ(arctangent(sign * 16384, sign * (middle - 1)), (base + i - 1) * ANGLE_ONE) << middle - 1;
		}
		// Guards against a loop that skips its entries and passes without comparing anything.
		EXPECT_GT(ties, 50) << base;
	}
}

TEST_F(world_math_test, arctangent_stays_within_one_table_step_of_the_true_angle)
{
	std::mt19937 generator(7);
	// Coordinates up to 100000 stay below 131072, so the product with 16384 still fits 32 bits and
	// no wrapped quotient enters this comparison.
	std::uniform_int_distribution<int32_t> coordinate(-100000, 100000);
	for (int n = 0; n < 20000; ++n)
	{
		int32_t x = coordinate(generator), y = coordinate(generator);
		// A vertical direction has no quotient and is covered by the golden values instead.
		if (x == 0) continue;
		double truth = std::atan2(double(y), double(x)) * 65536.0 / (2.0 * M_PI);
		int32_t result = arctangent(x, y);
		// The allowed error of 64 is one table step. The comparison goes round the circle because
		// the two results use different ranges.
		EXPECT_LE(circular_distance(result, int32_t(std::lround(truth))), 64) << x << "," << y;
		EXPECT_EQ(result % 64, 0);
	}
}

TEST_F(world_math_test, arctangent_of_an_extreme_quotient_does_not_trap)
{
	// -131072 x 16384 is INT32_MIN, and INT32_MIN / -1 does not fit 32 bits:
	// the quotient wraps, and the answer is still the downward direction.
	EXPECT_EQ(arctangent(-1, -131072), 49152);
}

TEST_F(world_math_test, inverse_sine_and_cosine_golden_values)
{
	// Arcsine answers are signed, from -16384 to 16384, so entry 1023 is reported as -1 x 64;
	// arccosine answers run from 0 to 32768. A value beyond 1.0 gives 0 from both, which is also a
	// valid angle, so a caller can't recognise bad input by the result.
	EXPECT_EQ(arcsine(0), 0);
	EXPECT_EQ(arcsine(16384), 16384);
	EXPECT_EQ(arcsine(-16384), -16384);
	EXPECT_EQ(arcsine(101), 64);
	EXPECT_EQ(arcsine(-100), -64); // sine entry 1023 is -100
	EXPECT_EQ(arcsine(16385), 0);
	EXPECT_EQ(arcsine(-16385), 0);
	EXPECT_EQ(arccosine(16384), 0);
	EXPECT_EQ(arccosine(0), 16384);
	EXPECT_EQ(arccosine(-16384), 32768);
	EXPECT_EQ(arccosine(16385), 0);
	EXPECT_EQ(arccosine(-16385), 0);
}

TEST_F(world_math_test, inverse_sine_and_cosine_find_the_nearest_entry)
{
	for (int32_t v = -16384; v <= 16384; ++v)
	{
		int32_t s = arcsine(v);
		ASSERT_EQ(s % 64, 0);
		int32_t i = s / 64;
		ASSERT_GE(i, -256);
		ASSERT_LE(i, 256);
		// The mask turns a negative index into its place at the end of the table: -1 becomes 1023.
		auto sine_error = [v](int32_t k) { return std::abs(sine_table[k & 1023] - v); };
		// At -256 and 256 one neighbour lies outside the range of answers, so only the inner one
		// is compared.
		if (i > -256)
		{
			ASSERT_LE(sine_error(i), sine_error(i - 1)) << v;
		}
		if (i < 256)
		{
			ASSERT_LE(sine_error(i), sine_error(i + 1)) << v;
		}

		int32_t c = arccosine(v);
		ASSERT_EQ(c % 64, 0);
		int32_t j = c / 64;
		ASSERT_GE(j, 0);
		ASSERT_LE(j, 512);
		auto cosine_error = [v](int32_t k) { return std::abs(cosine_table[k] - v); };
		if (j > 0)
		{
			ASSERT_LE(cosine_error(j), cosine_error(j - 1)) << v;
		}
		if (j < 512)
		{
			ASSERT_LE(cosine_error(j), cosine_error(j + 1)) << v;
		}
	}
	// An exact entry gives its own index.
	for (int32_t k = -254; k <= 254; ++k) EXPECT_EQ(arcsine(sine_table[k & 1023]), k * 64) << k;
	// Starts at 2 because entries 0 and 1 both hold 16384, and their index can't be recovered from
	// the value.
	for (int32_t k = 2; k <= 510; ++k) EXPECT_EQ(arccosine(cosine_table[k]), k * 64) << k;
}

namespace {

// The inverse sine as its walk from v >> 6 toward v is written: the
// reference the routine must match on every input, the runs of equal
// entries near a quarter circle and the ties between neighbours included.
int32_t arcsine_walked(int32_t v)
{
	if (v < -16384 || v > 16384) return 0;
	auto entry = [](int32_t k) { return int32_t(sine_table[k & 1023]); };
	// The shift puts the start within -256 to 256 for each value let through above. For v = 8192
	// it is 128, whose entry 11585 is too large, so the walk goes down past 86 (8250) and stops at
	// 85 (8163). The errors are 58 and 29, so the answer is 85 x 64 = 5440.
	int32_t i = v >> 6;
	if (entry(i) == v) return i * 64;
	const bool upward = entry(i) < v;
	int32_t previous = i;
	while (upward ? entry(i) < v : entry(i) > v)
	{
		// The walk ends at the quarter turn, past which the sine turns back and the search would
		// lose its direction.
		if (i == (upward ? 256 : -256)) return i * 64;
		previous = i;
		i += upward ? 1 : -1;
	}
	if (entry(i) == v) return i * 64;
	// The strict comparison gives a tie to the entry reached last, so the upper neighbour wins on
	// a walk up and the lower one on a walk down.
	return std::abs(entry(previous) - v) < std::abs(entry(i) - v) ? previous * 64 : i * 64;
}

} // namespace

TEST_F(world_math_test, arcsine_answers_as_its_walk_does_everywhere)
{
	// Goes 16 past each end so that the out-of-range answer is compared too.
	for (int32_t v = -16400; v <= 16400; ++v) ASSERT_EQ(arcsine(v), arcsine_walked(v)) << v;
}

TEST_F(world_math_test, real_angles_keep_the_sign_of_the_remainder)
{
	// 7.0 less a full turn is about 0.717, and -7.0 gives -0.717, not 5.566. The result can
	// therefore be negative, and a caller can't count on 0 to 2 pi.
	EXPECT_NEAR(real_angle_normalize(7.0f), 7.0f - _2pi, 1e-5);
	EXPECT_NEAR(real_angle_normalize(-7.0f), -(7.0f - _2pi), 1e-5);
	EXPECT_NEAR(real_angle_normalize(1.0f), 1.0f, 1e-6);
	EXPECT_NEAR(real_angular_difference(6.2f, 0.1f), _2pi - 6.1f, 1e-5);
	EXPECT_NEAR(real_angular_difference(0.1f, 6.2f), -6.1f, 1e-5);
	EXPECT_NEAR(real_angular_difference(1.0f, 0.5f), 0.5f, 1e-6);
}

// ---------------------------------------------------------------- points and vectors

TEST_F(world_math_test, rotation_and_translation_shift_toward_minus_infinity)
{
	world_point2d origin = {0, 0};
	world_point2d p = {1000, 0};
	// x = (c dx + s dy) >> 14, y = (c dy - s dx) >> 14 with c = 0, s = 16384.
	EXPECT_EQ(rotate_point2d(&p, &origin, 16384), &p);
	EXPECT_EQ(p.x, 0);
	EXPECT_EQ(p.y, -1000);

	// c = s = 11585: x = 11585 >> 14 = 0, y = -11585 >> 14 = -1.
	p = {1, 0};
	rotate_point2d(&p, &origin, 8192);
	EXPECT_EQ(p.x, 0);
	EXPECT_EQ(p.y, -1);

	// The point is turned about the centre, not about the origin: its offset of 1000 becomes -1000
	// at half a turn, so x = 5000 - 1000.
	world_point2d centre = {5000, -3000};
	p = {6000, -3000};
	rotate_point2d(&p, &centre, 32768);
	EXPECT_EQ(p.x, 4000);
	EXPECT_EQ(p.y, -3000);

	// 1000 x 11585 >> 14 = 707; 1 x -11585 >> 14 = -1.
	p = {0, 0};
	translate_point2d(&p, 1000, 8192);
	EXPECT_EQ(p.x, 707);
	EXPECT_EQ(p.y, 707);
	p = {0, 0};
	translate_point2d(&p, 1, 24576);
	EXPECT_EQ(p.x, -1);
	EXPECT_EQ(p.y, 0);

	short_world_point2d s = {10, 20};
	translate_short_point2d(&s, 1000, 16384);
	EXPECT_EQ(s.x, 10);
	EXPECT_EQ(s.y, 1020);
}

TEST_F(world_math_test, three_dimensional_steps_take_the_horizontal_part_first)
{
	// h = 1000 x 11585 >> 14 = 707; i = j = 11585 x 707 >> 14 = 499; k = 707.
	world_vector3d v;
	build_world_vector3d(&v, 1000, 8192, 8192);
	EXPECT_EQ(v.i, 499);
	EXPECT_EQ(v.j, 499);
	EXPECT_EQ(v.k, 707);

	// The same step is added to the point: 100 + 499, 200 + 499 and 300 + 707.
	world_point3d p = {100, 200, 300};
	translate_point3d(&p, 1000, 8192, 8192);
	EXPECT_EQ(p.x, 599);
	EXPECT_EQ(p.y, 699);
	EXPECT_EQ(p.z, 1007);

	build_world_vector3d(&v, 1000, 0, 16384);
	EXPECT_EQ(v.i, 0);
	EXPECT_EQ(v.j, 0);
	EXPECT_EQ(v.k, 1000);

	real_vector3d r;
	build_real_vector3d(&r, 2.0f, _pi / 2.0f, 0.0f);
	EXPECT_NEAR(r.i, 0.0f, 1e-6);
	EXPECT_NEAR(r.j, 2.0f, 1e-6);
	EXPECT_NEAR(r.k, 0.0f, 1e-6);
}

TEST_F(world_math_test, segment_vectors_truncate_toward_zero)
{
	world_vector3d v;
	// The vector points from the second point to the first, scaled to the length asked for: the
	// distance is 500, so i = 300 x 10 / 500 = 6.
	world_point3d a = {300, 400, 0}, b = {0, 0, 0};
	line_segment_to_vector(&v, &a, &b, 10);
	EXPECT_EQ(v.i, 6);
	EXPECT_EQ(v.j, 8);
	EXPECT_EQ(v.k, 0);

	// d = (-1, -2, 0), length isqrt(5) = 2: -3/2 = -1, -6/2 = -3.
	a = {-1, -2, 0};
	line_segment_to_vector(&v, &a, &b, 3);
	EXPECT_EQ(v.i, -1);
	EXPECT_EQ(v.j, -3);

	// Equal points are zero apart and give the zero vector instead of a division by zero.
	line_segment_to_vector(&v, &b, &b, 100);
	EXPECT_EQ(v.i, 0);
	EXPECT_EQ(v.j, 0);
	EXPECT_EQ(v.k, 0);

	world_vector3d m = {3, 4, 12};
	EXPECT_EQ(world_magnitude3d(&m), 13);
}

TEST_F(world_math_test, reflection_and_products)
{
	// p = (16384 x -200) >> 14 = -200; k = -200 - ((16384 x -200) >> 13) = 200.
	world_vector3d normal = {0, 0, 16384}, incoming = {100, 50, -200}, result;
	reflect_vector(&incoming, &normal, &result);
	EXPECT_EQ(result.i, 100);
	EXPECT_EQ(result.j, 50);
	EXPECT_EQ(result.k, 200);
	// The result may be the same vector as the input, so no component may be overwritten while it
	// is still needed.
	reflect_vector(&incoming, &normal, &incoming); // in place
	EXPECT_EQ(incoming.k, 200);

	world_vector3d x = {512, 0, 0}, y = {0, 512, 0}, minus_one = {-1, 0, 0}, one = {1, 0, 0};
	// World products are shifted by 9 bits and trig products by 14, so 512 x 512 >> 9 is 512. The
	// shift rounds down, so even a product of -1 stays -1 and keeps its sign.
	EXPECT_EQ(world_dot_product3d(&x, &x), 512);
	EXPECT_EQ(world_dot_product3d(&one, &minus_one), -1);
	EXPECT_EQ(trig_dot_product3d(&one, &minus_one), -1);
	world_cross_product3d(&x, &y, &result);
	EXPECT_EQ(result.i, 0);
	EXPECT_EQ(result.j, 0);
	EXPECT_EQ(result.k, 512);
	world_vector3d tx = {16384, 0, 0}, ty = {0, 16384, 0};
	trig_cross_product3d(&ty, &tx, &result);
	EXPECT_EQ(result.k, -16384);
	// Cross products of 16-bit vectors can pass 2^31 before the shift.
	world_vector3d big_a = {32767, -32768, 0}, big_b = {32767, 32767, 0};
	world_cross_product3d(&big_a, &big_b, &result);
	// The sum is 2147385345, shifted 4194112, and its low 16 bits read as -192: a component too
	// large for its field wraps and is not capped.
	EXPECT_EQ(result.k, int16_t(int32_t(uint32_t(32767 * 32767) + uint32_t(32768 * 32767)) >> 9));
}

TEST_F(world_math_test, rotation_matrices_negate_before_shifting)
{
	matrix3x3 m;
	build_rotation_matrix(&m, 0, 0);
	const int16_t level[3][3] = {{0, 0, -16384}, {-16384, 0, 0}, {0, 16384, 0}};
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c) EXPECT_EQ(m.n[r][c], level[r][c]) << r << c;

	build_rotation_matrix(&m, 16384, 0);
	const int16_t quarter[3][3] = {{16384, 0, 0}, {0, 0, -16384}, {0, 16384, 0}};
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c) EXPECT_EQ(m.n[r][c], quarter[r][c]) << r << c;

	// sin = cos = 11585 at an eighth turn; -(11585 x 11585) >> 14 = -8192
	// where shifting before negating would give -8191.
	build_rotation_matrix(&m, 8192, 8192);
	const int16_t eighth[3][3] = {{11585, -8192, -8192}, {-11585, -8192, -8192}, {0, 11585, -11585}};
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c) EXPECT_EQ(m.n[r][c], eighth[r][c]) << r << c;

	matrix3x3 inverse;
	// The inverse of a rotation is its transpose, so the expected values are read with row and
	// column exchanged.
	build_inverse_rotation_matrix(&inverse, 8192, 8192);
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c) EXPECT_EQ(inverse.n[r][c], eighth[c][r]) << r << c;
}

TEST_F(world_math_test, rotation_matrix_from_forward_and_up_vectors)
{
	// side = up x forward >> 14 = (-16384, 0, 0); the columns are forward, side, up.
	world_vector3d forward = {0, 16384, 0}, up = {0, 0, 16384};
	matrix3x3 m, inverse;
	build_rotation_matrix3d(&m, &forward, &up);
	const int16_t expected[3][3] = {{0, -16384, 0}, {16384, 0, 0}, {0, 0, 16384}};
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c) EXPECT_EQ(m.n[r][c], expected[r][c]) << r << c;
	build_inverse_rotation_matrix3d(&inverse, &forward, &up);
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c) EXPECT_EQ(inverse.n[r][c], expected[c][r]) << r << c;

	// rotate_vector takes column c of the matrix for component c.
	world_vector3d source = {100, 200, 300}, result;
	// Component i is (0 x 100 + 16384 x 200 + 0 x 300) >> 14 = 200, and j is -16384 x 100 >> 14 =
	// -100.
	rotate_vector(&result, &m, &source);
	EXPECT_EQ(result.i, 200);
	EXPECT_EQ(result.j, -100);
	EXPECT_EQ(result.k, 300);
}

TEST_F(world_math_log_test, rotate_vector_warns_when_a_result_leaves_sixteen_bits)
{
	matrix3x3 identity = {{{16384, 0, 0}, {0, 16384, 0}, {0, 0, 16384}}};
	world_vector3d source = {32767, -5, 7}, result;
	rotate_vector(&result, &identity, &source);
	// 32767 still fits 16 bits and is stored unchanged, but the logged condition is strict, so the
	// extreme value itself already warns.
	EXPECT_EQ(result.i, 32767);
	EXPECT_NE(log_text().find("vwarn: v(#32767,#-5,#7) r(#32767,#-5,#7) - "
		"x>SHORT_MIN && x<SHORT_MAX && y>SHORT_MIN && y<SHORT_MAX && z>SHORT_MIN && z<SHORT_MAX"), std::string::npos)
		<< log_text();

	// 32766 and -32767 are the outermost values that pass in silence. The search is for this
	// vector's number, as the log still holds the first warning.
	source = {32766, -32767, 0};
	rotate_vector(&result, &identity, &source);
	EXPECT_EQ(log_text().find("#32766"), std::string::npos);
}

TEST_F(world_math_log_test, routines_without_tables_log_and_leave_their_input)
{
	// The table pointer is shared by the routines and by later tests, so it is put back as soon as
	// the three calls are done.
	int16_t *saved = cosine_table;
	cosine_table = nullptr;
	world_point2d origin = {0, 0}, p = {10, 20};
	rotate_point2d(&p, &origin, 100);
	translate_point2d(&p, 100, 100);
	world_vector3d v = {1, 2, 3};
	build_world_vector3d(&v, 100, 0, 0);
	cosine_table = saved;

	EXPECT_EQ(p.x, 10);
	EXPECT_EQ(p.y, 20);
	EXPECT_EQ(v.i, 1);
	EXPECT_NE(log_text().find("assert: cosine_table[0]==TRIG_MAGNITUDE"), std::string::npos) << log_text();
}

TEST_F(world_math_test, normalising_fixed_vectors)
{
	// 65536 is 1.0 here, so this is (3, 4, 0) with length 5, and 0.6 x 65536 = 39321.6 truncates
	// to 39321.
	fixed_vector3d f = {3 * 65536, 4 * 65536, 0};
	normalize_fixed_vector3d(&f); // length 1280 in 8.8, 5.0: 196608 / 5, 262144 / 5
	EXPECT_EQ(f.i, 39321);
	EXPECT_EQ(f.j, 52428);
	EXPECT_EQ(f.k, 0);
	// A zero vector has no direction and must stay zero instead of being divided by its length.
	fixed_vector3d zero = {0, 0, 0};
	normalize_fixed_vector3d(&zero);
	EXPECT_EQ(zero.i, 0);

	// 256 is 1.0 in the short form. The quotients 153.6 and -204.8 are both cut toward zero.
	short_fixed_vector3d s = {768, -1024, 0};
	normalize_short_fixed_vector3d(&s); // 768 x 256 / 1280, -1024 x 256 / 1280
	EXPECT_EQ(s.i, 153);
	EXPECT_EQ(s.j, -204);
	short_fixed_vector3d short_zero = {0, 0, 0};
	normalize_short_fixed_vector3d(&short_zero);
	EXPECT_EQ(short_zero.k, 0);

	matrix3x3 m = {};
	dprintf_matrix("nothing printed", &m);
}

// ---------------------------------------------------------------- distances and tests

TEST_F(world_math_test, isqrt_golden_values)
{
	// The root is rounded, not truncated: 12 gives 3.46 and so 3, while 13 gives 3.61 and so 4.
	// The largest input therefore gives 65536, which no longer fits 16 bits.
	const struct { uint32_t x; int32_t root; } cases[] = {
		{0, 0}, {1, 1}, {2, 1}, {3, 2}, {12, 3}, {13, 4}, {4294967295u, 65536}, {4294836225u, 65535},
	};
	for (const auto &c : cases) EXPECT_EQ(isqrt(c.x), c.root) << c.x;
}

TEST_F(world_math_test, isqrt_rounds_to_the_nearest_integer_everywhere)
{
	// n^2 + n lies below (n + 1/2)^2 and n^2 + n + 1 above it.
	for (uint32_t n = 0; n < 65536; ++n)
	{
		// The largest n gives 4294836225, and even with n + 1 added it stays below 2^32, so none
		// of these sums wraps.
		uint32_t square = n * n;
		ASSERT_EQ(isqrt(square), int32_t(n));
		ASSERT_EQ(isqrt(square + n), int32_t(n));
		ASSERT_EQ(isqrt(square + n + 1), int32_t(n + 1));
		// (n - 1/2)^2 = n^2 - n + 1/4
		if (n > 0)
		{
			// n^2 - n equals (n - 1)^2 + (n - 1), the last input that belongs to n - 1, so these
			// two lines meet the range checked in the round before.
			ASSERT_EQ(isqrt(square - n + 1), int32_t(n));
			ASSERT_EQ(isqrt(square - n), int32_t(n - 1));
		}
	}
}

// The stepwise root (isqrt_stepwise.h) against the routine on every
// power-of-two boundary and a random sample (math_bench --isqrt_all_inputs
// compares all 2^32 inputs).
TEST_F(world_math_test, isqrt_gives_what_the_stepwise_root_gives)
{
	std::vector<uint32_t> inputs = {0, 0xFFFFFFFFu};
	// The sum is made in signed 64 bits and then cut to 32, so 1 - 2 becomes 0xFFFFFFFF, a valid
	// input that is merely tried again.
	for (int shift = 0; shift < 32; ++shift)
		for (int64_t delta = -2; delta <= 2; ++delta) inputs.push_back(uint32_t(int64_t(uint64_t(1) << shift) + delta));
	std::mt19937 generator(31);
	for (int n = 0; n < 1000000; ++n) inputs.push_back(uint32_t(generator()));
	for (uint32_t x : inputs) ASSERT_EQ(isqrt(x), isqrt_stepwise(x)) << x;
}

// An input asked again, at once or after others, gets its own root, never
// the one asked before it.
TEST_F(world_math_test, isqrt_asked_again_answers_the_same)
{
	// The order is the point: immediate repeats, a return to 5 after 0, neighbours 16 and 17 that
	// share the root 4, and the largest input directly before 0.
	const uint32_t inputs[] = {5, 5, 0, 0, 5, 16, 16, 17, 16, 4294967295u, 4294967295u, 0, 1, 1, 0};
	for (uint32_t x : inputs) ASSERT_EQ(isqrt(x), isqrt_stepwise(x)) << x;
}

TEST_F(world_math_test, distance2d_exceeds_answers_as_distance2d_does)
{
	// Near the rounding boundaries of every limit up to 3000, random offsets
	// over the whole 16-bit range, and the saturated and negative cases.
	std::mt19937 generator(7);
	std::uniform_int_distribution<int32_t> offset(-33000, 33000), limit_of(-2, 32767);
	const world_point2d origin = {1000, -2000};
	// A failed ASSERT returns only from this lambda, so the loops below carry on and report
	// further mismatches.
	auto check = [&](int32_t dx, int32_t dy, int32_t limit) {
		const world_point2d other = {origin.x + dx, origin.y + dy};
		ASSERT_EQ(distance2d_exceeds(&origin, &other, limit), distance2d(&origin, &other) > limit) << dx << " " << dy << " " << limit;
	};
	for (int32_t limit = 0; limit <= 3000; ++limit)
		for (int32_t delta = -1; delta <= 1; ++delta)
		{
			// One below, on and one above the limit, as a distance equal to the limit does not
			// exceed it.
			check(limit + delta, 0, limit);
			check(0, -(limit + delta), limit);
			check(limit * 3 / 5 + delta, limit * 4 / 5, limit); // 3-4-5: on the circle
			check(limit * 3 / 5, limit * 4 / 5 + delta, limit);
		}
	for (int n = 0; n < 200000; ++n) check(offset(generator), offset(generator), limit_of(generator));
	// An offset of 40000 counts as distance 32767, which still exceeds 32766; a limit of 32767
	// could not be exceeded at all. A distance of 0 exceeds -1.
	check(40000, 0, 32766);
	check(0, 0, -1);
}

TEST_F(world_math_test, distances_saturate_outside_sixteen_bits)
{
	world_point2d a = {0, 0}, b = {40000, 0}, c = {3, 4}, d = {32766, 0}, e = {-32767, 0}, f = {-32768, 0}, g = {30000, 30000};
	EXPECT_EQ(distance2d(&a, &b), 32767);
	EXPECT_EQ(distance2d(&a, &c), 5);
	EXPECT_EQ(distance2d(&a, &d), 32766);
	EXPECT_EQ(distance2d(&a, &e), 32767);
	EXPECT_EQ(distance2d(&a, &f), 32767);
	EXPECT_EQ(distance2d(&a, &g), 32767); // 42426 capped

	world_point3d p = {0, 0, 0}, q = {30000, 30000, 30000}, r = {1, 2, 2}, s = {0, 0, 32767};
	// The 3D distance is not capped at 16 bits. The squares add up to 2700000000, more than a
	// signed 32-bit integer holds, and the root 51961.5 rounds up.
	EXPECT_EQ(distance3d(&p, &q), 51962);
	EXPECT_EQ(distance3d(&q, &p), 51962);
	EXPECT_EQ(distance3d(&p, &r), 3);
	EXPECT_EQ(distance3d(&p, &s), 32767);

	world_point2d h = {10, -4}, far = {100000, 100000};
	// The results fit the larger offset plus half the smaller, 10 + 4 / 2 = 12, where the true
	// distance is 10.8. This estimate is capped at 32767 as well.
	EXPECT_EQ(guess_distance2d(&a, &h), 12);
	EXPECT_EQ(guess_distance2d(&h, &a), 12);
	EXPECT_EQ(guess_distance2d(&a, &far), 32767);
}

TEST_F(world_math_test, closest_point_on_a_segment)
{
	const world_point2d line0 = {0, 0}, line1 = {1024, 0};
	// t counts 512ths of the segment, and 0 to 512 is inside. For (512, 100) the dot product
	// 524288 is divided by 1024 x 1024 / 512 = 2048, giving t = 256 and x = 256 x 1024 / 512 =
	// 512. The line point follows t beyond the ends, while the segment point stops at them.
	const struct { world_point2d point; world_point2d on_line, on_segment; bool inside; } cases[] = {
		{{512, 100}, {512, 0}, {512, 0}, true},
		{{1024, 7}, {1024, 0}, {1024, 0}, true},     // t = 512 exactly
		{{-100, 50}, {-100, 0}, {0, 0}, false},      // t = -50
		{{2000, 0}, {2000, 0}, {1024, 0}, false},    // t = 1000
		{{-1, 0}, {0, 0}, {0, 0}, true},             // t = -1024 / 2048 = 0 (toward zero)
	};
	for (const auto &c : cases)
	{
		// Starts from values no case expects, so an output that was not written shows up as a
		// mismatch.
		world_point2d on_line = {-7, -7}, on_segment = {-7, -7};
		EXPECT_EQ(closest_point_on_line_segment_from_point(&c.point, &line0, &line1, &on_line, &on_segment), c.inside) << c.point.x;
		EXPECT_EQ(on_line.x, c.on_line.x) << c.point.x;
		EXPECT_EQ(on_line.y, c.on_line.y) << c.point.x;
		EXPECT_EQ(on_segment.x, c.on_segment.x) << c.point.x;
		EXPECT_EQ(on_segment.y, c.on_segment.y) << c.point.x;

		world_point2d closest;
		EXPECT_EQ(closest_point_on_line_segment2d(&c.point, &line0, &line1, &closest), c.inside);
		EXPECT_EQ(closest.x, c.on_segment.x);
	}

	// Squared length 450 is below 512: both outputs are line1, and false.
	world_point2d point = {3, 3}, short1 = {15, 15}, on_line, on_segment;
	EXPECT_FALSE(closest_point_on_line_segment_from_point(&point, &line0, &short1, &on_line, &on_segment));
	EXPECT_EQ(on_line.x, 15);
	EXPECT_EQ(on_segment.y, 15);
	// Either output may be null when the caller wants only the answer or the other point.
	EXPECT_FALSE(closest_point_on_line_segment_from_point(&point, &line0, &short1, nullptr, nullptr));
	world_point2d long1 = {16, 16}; // squared length 512 is measured
	EXPECT_TRUE(closest_point_on_line_segment_from_point(&point, &line0, &long1, nullptr, &on_segment));
	// The dot product is 3 x 16 + 3 x 16 = 96 and the divisor 512 / 512 = 1, so t = 96 and x = 96
	// x 16 / 512 = 3.
	EXPECT_EQ(on_segment.x, 3);
}

TEST_F(world_math_test, closest_point_on_a_circle)
{
	// The point is 500 away, so its offset is scaled by 100 / 500. A negative radius gives the
	// point on the opposite side.
	world_point2d centre = {0, 0}, point = {300, 400}, closest;
	closest_point_on_circle2d(&centre, 100, &point, &closest);
	EXPECT_EQ(closest.x, 60);
	EXPECT_EQ(closest.y, 80);
	closest_point_on_circle2d(&centre, -100, &point, &closest);
	EXPECT_EQ(closest.x, -60);
	EXPECT_EQ(closest.y, -80);
	// l = isqrt(18) = 4; -30 / 4 = -7 (toward zero).
	point = {-3, -3};
	closest_point_on_circle2d(&centre, 10, &point, &closest);
	EXPECT_EQ(closest.x, -7);
	// A point on the centre has no direction, so the centre itself is returned and not a point on
	// the circle.
	closest_point_on_circle2d(&centre, 10, &centre, &closest);
	EXPECT_EQ(closest.x, 0);
	EXPECT_EQ(closest.y, 0);

	// Only x and y are moved onto the circle; z is taken from the point, not from the centre.
	world_point3d centre3 = {1000, 1000, 5}, point3 = {1000, 3000, 77}, closest3;
	closest_point_on_circle(&centre3, 512, &point3, &closest3);
	EXPECT_EQ(closest3.x, 1000);
	EXPECT_EQ(closest3.y, 1512);
	EXPECT_EQ(closest3.z, 77);
}

TEST_F(world_math_test, plane_and_rectangle_tests)
{
	// The result is the dot product with the normal plus the second argument, left unshifted:
	// 16384 x 150 - 16384 x 100. It is positive on the side the normal points to and stays scaled
	// by 16384.
	world_vector3d up = {0, 0, 16384};
	world_point3d above = {5, 5, 150}, below = {5, 5, 50};
	EXPECT_EQ(point_in_plane_test(&up, -16384 * 100, &above), 16384 * 50);
	EXPECT_LT(point_in_plane_test(&up, -16384 * 100, &below), 0);
	short_world_point3d short_above = {5, 5, 150};
	EXPECT_EQ(point_in_plane_test_short_GAMEPLAY(&up, -16384 * 100, &short_above), 16384 * 50);

	// The lower faces belong to the box and the upper ones do not: 0 and 9 are inside, 10 is
	// outside.
	short_world_rectangle3d box = {{0, 0, 0}, {10, 10, 10}};
	short_world_point3d corner = {0, 0, 0}, far_corner = {10, 5, 5}, inside = {9, 9, 9}, below_box = {5, 5, -1};
	EXPECT_TRUE(point_in_short_world_rectangle3d(&box, &corner));
	EXPECT_TRUE(point_in_short_world_rectangle3d(&box, &inside));
	EXPECT_FALSE(point_in_short_world_rectangle3d(&box, &far_corner));
	EXPECT_FALSE(point_in_short_world_rectangle3d(&box, &below_box));
}

TEST_F(world_math_test, point_in_a_clockwise_polygon)
{
	// A point is inside when it lies on or to the inner side of each edge tested. The edge from
	// (1000, 0) back to (0, 0) is tested only for a closed polygon.
	const world_point2d square[4] = {{0, 0}, {0, 1000}, {1000, 1000}, {1000, 0}};
	const struct { world_point2d point; bool closed, inside; } cases[] = {
		{{500, 500}, true, true},
		{{0, 500}, true, true}, // on the boundary
		{{1500, 500}, true, false},
		{{500, 1001}, true, false},
		// Below the square only the closing edge tells it is outside.
		{{500, -500}, true, false},
		{{500, -500}, false, true},
	};
	for (const auto &c : cases)
		EXPECT_EQ(point_in_polygon_test(&c.point, square, 4, c.closed), c.inside) << c.point.x << "," << c.point.y << " " << c.closed;

	// Offsets beyond 16 bits are scaled down instead of overflowing the products.
	const world_point2d large[4] = {{0, 0}, {0, 100000}, {100000, 100000}, {100000, 0}};
	// A product such as 100000 x 100000 needs more than 32 bits. The point 100 from the edge
	// checks that scaling down does not push a near point across it.
	world_point2d in = {50000, 50000}, out = {50000, 120000}, near_edge = {100, 50000};
	EXPECT_TRUE(point_in_polygon_test(&in, large, 4, true));
	EXPECT_FALSE(point_in_polygon_test(&out, large, 4, true));
	EXPECT_TRUE(point_in_polygon_test(&near_edge, large, 4, true));
	// With no vertices there is no edge to fail, so the answer is true.
	EXPECT_TRUE(point_in_polygon_test(&in, large, 0, true));
}

TEST_F(world_math_test, mesh_direction_steps_follow_the_width)
{
	recalculate_mesh_deltas(256);
	// The steps are offsets into a cell array stored row by row: a row north adds the width and a
	// cell west subtracts 1. The four diagonals come first, then the straight directions, and the
	// last entry is 0 for staying in place.
	const int16_t expected[TOTAL_NUMBER_OF_DIRECTIONS] = {257, -255, -257, 255, 256, 1, -256, -1, 0};
	for (int d = 0; d < TOTAL_NUMBER_OF_DIRECTIONS; ++d) EXPECT_EQ(direction_delta_cell[d], expected[d]) << d;
	// The table holds the steps for one width at a time, so it has to be rebuilt when the width
	// changes: northwest is now 32 - 1 and south -32.
	recalculate_mesh_deltas(32);
	EXPECT_EQ(direction_delta_cell[_direction_northwest], 31);
	EXPECT_EQ(direction_delta_cell[_direction_south], -32);
}
