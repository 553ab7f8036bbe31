// The model matrices, the transforms between geometry space and the world,
// and the precalculated normal table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "models_test_support.h"

namespace {

// Fills the matrix row by row; the fifth entry, for example, goes to row 1, column 1. Entries left
// out stay 0, and there must be no more than nine. A row says where one geometry axis goes in the
// world.
matrix3x3 matrix_of(std::initializer_list<int16_t> entries)
{
	matrix3x3 m{};
	int i = 0;
	for (int16_t entry : entries) m.n[i / 3][i % 3] = entry, ++i;
	return m;
}

class model_transforms_test : public model_definitions_test
{
protected:
	model_data model{};

	// A tower model at `location`, facing as given, built as new_model
	// builds its matrices (no mesh involved).
	void place(world_point3d location, angle yaw, angle pitch, world_vector3d scale = {512, 512, 512})
	{
		start_map(tower_tags());
		// Cleared so that nothing from an earlier placement, its matrices included, carries over
		// when a test places the model again.
		model = model_data{};
		model.type = get_model_definition_index(tower_tag);
		ASSERT_NE(model.type, NONE) << log_text();
		model.location = location;
		build_model_vectors(yaw, pitch, &model.forward_vector, &model.up_vector);
		model.scale_vector = scale;
		// Comes last because it works from the vectors and the scale set just above.
		update_model_matrices(&model);
	}
};

} // namespace

TEST(model_matrices, upright_facing_gives_the_identity)
{
	initialize_world();
	world_vector3d forward, up;
	build_model_vectors(upright_yaw, upright_pitch, &forward, &up);
	// World matrices are fixed point with 9 fraction bits, so 512 stands for 1.
	const world_vector3d unit = {512, 512, 512};
	matrix3x3 g2w, w2g;
	get_geometry_matrices(&forward, &up, &unit, &g2w, &w2g);
	const matrix3x3 identity = matrix_of({512, 0, 0, 0, 512, 0, 0, 0, 512});
	EXPECT_EQ(std::memcmp(&g2w, &identity, sizeof(identity)), 0);
	EXPECT_EQ(std::memcmp(&w2g, &identity, sizeof(identity)), 0);

	// Yaw 0 is a quarter turn back: the geometry's x axis lies along the world's y.
	build_model_vectors(0, upright_pitch, &forward, &up);
	get_geometry_matrices(&forward, &up, &unit, &g2w, &w2g);
	const matrix3x3 turned = matrix_of({0, 512, 0, -512, 0, 0, 0, 0, 512});
	EXPECT_EQ(std::memcmp(&g2w, &turned, sizeof(turned)), 0);
	// For a turn without scaling the inverse is the transpose, which is why this is the matrix
	// above with its rows and columns exchanged.
	const matrix3x3 back = matrix_of({0, -512, 0, 512, 0, 0, 0, 0, 512});
	EXPECT_EQ(std::memcmp(&w2g, &back, sizeof(back)), 0);
}

TEST(model_matrices, cofactors_determinant_and_inverse)
{
	// Rows (1024, 0, 0), (0, 512, 256), (0, 0, 256) in world units of 512.
	const matrix3x3 m = matrix_of({1024, 0, 0, 0, 512, 256, 0, 0, 256});
	EXPECT_EQ(world_matrix_cofactor(&m, 0, 0), 256); // 512 x 256 >> 9
	EXPECT_EQ(world_matrix_cofactor(&m, 1, 2), 0);
	EXPECT_EQ(world_matrix_cofactor(&m, 2, 1), -512); // negated: 2 + 1 is odd
	EXPECT_EQ(world_matrix_determinant(&m), 512); // 1024 x 256 >> 9
	matrix3x3 inverse;
	ASSERT_TRUE(world_matrix_inverse(&m, &inverse));
	// The inverse holds the cofactors transposed, times 512 over the determinant, which is 512
	// here and changes nothing. The -512 found at row 2, column 1 thus ends up in row 1, column 2.
	const matrix3x3 expected = matrix_of({256, 0, 0, 0, 512, -512, 0, 0, 1024});
	EXPECT_EQ(std::memcmp(&inverse, &expected, sizeof(expected)), 0);

	// A refused inverse must leave its output as it was; the models depend on this to keep their
	// last good matrix.
	matrix3x3 untouched = matrix_of({1, 2, 3, 4, 5, 6, 7, 8, 9});
	const matrix3x3 singular = matrix_of({512, 0, 0, 0, 0, 0, 0, 0, 512});
	EXPECT_FALSE(world_matrix_inverse(&singular, &untouched));
	EXPECT_EQ(untouched.n[2][2], 9);

	// Trig values have 16384 for 1 and world values 512, a shift of 5 bits. 31 becomes 0, so
	// fractions are dropped and not rounded, and -32 becomes -1, so the sign is kept.
	matrix3x3 trig = matrix_of({16384, -16384, 31, 0, 0, 0, 0, 0, -32});
	downshift_trig_matrix_into_world_matrix(&trig);
	const matrix3x3 shifted = matrix_of({512, -512, 0, 0, 0, 0, 0, 0, -1});
	EXPECT_EQ(std::memcmp(&trig, &shifted, sizeof(shifted)), 0);
}

TEST_F(model_transforms_test, points_go_to_the_world_and_back)
{
	struct placement
	{
		const char *what;
		angle yaw, pitch;
		world_vector3d scale;
	} placements[] = {
		{"upright", upright_yaw, upright_pitch, {512, 512, 512}},
		{"turned an eighth", upright_yaw + EIGHTH_CIRCLE, upright_pitch, {512, 512, 512}},
		{"doubled", upright_yaw, upright_pitch, {1024, 1024, 1024}},
		{"turned and stretched", 3000, upright_pitch, {512, 768, 1024}},
	};
	const world_point3d location = {20000, 30000, 1000};
	for (const placement &p : placements)
	{
		SCOPED_TRACE(p.what);
		place(location, p.yaw, p.pitch, p.scale);
		const short_world_point3d corner = {1024, 1024, 2048};
		world_point3d world, world_short;
		transform_geometry_point_to_world(&model, &corner, &world);
		transform_geometry_point_to_world_short_GAMEPLAY(&model, &corner, &world_short);
		// The two forms of the transform must agree to the unit, so these checks allow no
		// tolerance.
		EXPECT_EQ(world.x, world_short.x);
		EXPECT_EQ(world.y, world_short.y);
		EXPECT_EQ(world.z, world_short.z);
		short_world_point3d back;
		transform_world_point_to_geometry_short_GAMEPLAY(&model, &world, &back);
		// Each direction drops fraction bits, and the matrices are rounded themselves, so a point
		// may come back a few units off.
		EXPECT_LE(std::abs(back.x - corner.x), 4);
		EXPECT_LE(std::abs(back.y - corner.y), 4);
		EXPECT_LE(std::abs(back.z - corner.z), 4);
		// place starts a map of its own each time, so this one is closed first.
		dispose_model_definitions_from_old_map();
		dispose_shapes_from_old_map();
		tag_files_close();
	}

	// Upright and unscaled, the geometry's center stands on the location.
	place(location, upright_yaw, upright_pitch);
	const short_world_point3d center = {512, 512, 0};
	world_point3d world;
	transform_geometry_point_to_world_short_GAMEPLAY(&model, &center, &world);
	EXPECT_EQ(world.x, location.x);
	EXPECT_EQ(world.y, location.y);
	EXPECT_EQ(world.z, location.z);
	world_point3d centerpoint;
	// Only the location changes and the matrices are not rebuilt. They hold turn and scale alone;
	// the transform takes the location from the model itself.
	model.location = {100, 200, 300};
	transform_world_point_to_geometry(&model, &model.location, &centerpoint);
	EXPECT_EQ(centerpoint.x, 512);
	EXPECT_EQ(centerpoint.z, 0);
}

TEST_F(model_transforms_test, a_diagonal_of_512_counts_as_unrotated)
{
	place({10000, 10000, 0}, upright_yaw, upright_pitch);
	// Off-diagonal entries are not looked at when the diagonal is all 512.
	model.geometry_to_world_matrix.n[0][1] = 300;
	model.world_to_geometry_matrix.n[1][0] = -300;
	const short_world_point3d point = {612, 712, 50};
	world_point3d world;
	transform_geometry_point_to_world_short_GAMEPLAY(&model, &point, &world);
	// The point is taken relative to the center (512, 512, 0), giving (100, 200, 50), and the
	// location is added. The planted 300 has no effect.
	EXPECT_EQ(world.x, 10100);
	EXPECT_EQ(world.y, 10200);
	EXPECT_EQ(world.z, 50);
	short_world_point3d back;
	transform_world_point_to_geometry_short_GAMEPLAY(&model, &world, &back);
	EXPECT_EQ(back.x, 612);
	EXPECT_EQ(back.y, 712);

	// Any other diagonal multiplies.
	model.geometry_to_world_matrix.n[2][2] = 511;
	transform_geometry_point_to_world_short_GAMEPLAY(&model, &point, &world);
	EXPECT_EQ(world.x, 10000 + ((512 * 100 + 0 * 200) >> 9));
	EXPECT_EQ(world.y, 10000 + ((300 * 100 + 512 * 200) >> 9));
	EXPECT_EQ(world.z, (511 * 50) >> 9);
}

TEST_F(model_transforms_test, a_singular_scale_keeps_the_last_inverse_and_logs_once)
{
	place({10000, 10000, 0}, upright_yaw, upright_pitch, {1024, 1024, 1024});
	const matrix3x3 kept = model.world_to_geometry_matrix;
	// A scale of 1024 doubles the geometry, so the inverse halves it: 512 x 512 / 1024 = 256.
	EXPECT_EQ(kept.n[0][0], 256);
	// The same zero scale is applied twice, so that the second pass can show that the message is
	// not repeated.
	for (int16_t scale : {int16_t(0), int16_t(0)})
	{
		model.scale_vector = {512, scale, 512};
		update_model_matrices(&model);
		EXPECT_EQ(std::memcmp(&model.world_to_geometry_matrix, &kept, sizeof(kept)), 0);
		// Only the inverse is kept from before. The forward matrix takes the new scale, and its
		// middle row becomes zero.
		EXPECT_EQ(model.geometry_to_world_matrix.n[1][1], 0);
	}
	const std::string log = log_text();
	const size_t first = log.find("leaves the geometry matrix singular");
	ASSERT_NE(first, std::string::npos) << log;
	EXPECT_EQ(log.find("leaves the geometry matrix singular", first + 1), std::string::npos);

	// A new map may log it again.
	reset_model_matrix_log_for_new_map();
	update_model_matrices(&model);
	// The search starts past the first message, where the check above found nothing, so a hit here
	// must be a new one.
	EXPECT_NE(log_text().find("leaves the geometry matrix singular", first + 1), std::string::npos);
}

TEST(model_normals, ring_table_has_its_2599_unit_normals)
{
	initialize_world();
	build_precalculated_model_normals();
	int32_t count = 0;
	const precalculated_model_normal *normals = get_precalculated_model_normals(&count);
	ASSERT_EQ(count, NUMBER_OF_PRECALCULATED_MODEL_NORMALS);
	// Straight up first, alone on its ring; the second ring (elevation
	// 16384 - 728, cosine 1105) holds 4 x 1105 / 728 + 1 = 7.
	EXPECT_EQ(normals[0].i, 0);
	EXPECT_EQ(normals[0].k, 16384);
	// 4 x 1105 / 728 is 6 in whole numbers, and one more makes 7, so the second ring is entries 1
	// to 7 and entry 8 opens the third. Normals on one ring share their k.
	EXPECT_EQ(normals[1].k, normals[7].k);
	EXPECT_NE(normals[1].k, normals[8].k);
	EXPECT_EQ(normals[1].i, 1105);
	EXPECT_EQ(normals[1].j, 0);
	for (int32_t i = 0; i < count; ++i)
	{
		const int32_t length2 = normals[i].i * normals[i].i + normals[i].j * normals[i].j + normals[i].k * normals[i].k;
		// Components are rounded to whole numbers, so a length can miss 16384 slightly. The
		// squares add up to about 2 to the 28th, which fits in 32 bits.
		EXPECT_NEAR(std::sqrt(double(length2)), 16384.0, 40.0) << i;
	}

	// 2598 is the last valid index. Getting back the index that went in also shows that no other
	// entry is taken for these normals.
	for (int16_t index : {int16_t(0), int16_t(5), int16_t(1234), int16_t(2598)})
	{
		world_vector3d normal = {0, 0, 0};
		get_model_normal(index, &normal);
		EXPECT_EQ(match_precalculated_model_normal(&normal), index);
	}
	const world_vector3d down = {0, 0, -16384};
	const int16_t lowest = match_precalculated_model_normal(&down);
	// The table need not hold a normal pointing exactly down; the match only has to be close to
	// it.
	EXPECT_LT(normals[lowest].k, -16000);

	world_vector3d unchanged = {7, 7, 7};
	// The count itself is one past the last index. Such an index must leave the caller's vector
	// alone.
	get_model_normal(NUMBER_OF_PRECALCULATED_MODEL_NORMALS, &unchanged);
	EXPECT_EQ(unchanged.i, 7);
}

TEST(model_normals, geometry_cell_extent_rounds_up)
{
	geometry_definition geometry{};
	int16_t width, height;
	// The minimum corner is zero from the initializer. 1024 is exactly two cells of 512, and a
	// single unit more needs a third.
	geometry.bounds.maximum_corner = {1024, 1025, 0};
	calculate_geometry_cell_width_and_height(&geometry, &width, &height);
	EXPECT_EQ(width, 2);
	EXPECT_EQ(height, 3);
}
