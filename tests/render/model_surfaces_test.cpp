// Geometries as model triangles: culling and two-sided surfaces, depth keys
// and drawing dependencies, reflection transparency.
#include <gtest/gtest.h>

#include <vector>

#include "mesh_region.h"
#include "model_surfaces.h"
#include "models.h"
#include "render_test_support.h"

namespace
{

enum
{
	WALL_X = 2048, // the geometry's origin, in front of the camera along +x
	NEAR_NORMAL = -16384 // facing the camera
};

// Walls in the geometry's plane x = offset, each one triangle facing -x
// (towards a camera at the world's origin row); surface s uses vertices
// 3s..3s + 2.
struct test_geometry
{
	geometry_definition definition = {};
	geometry_data data;

	void add_wall(int16_t offset, uint16_t flags, int16_t dependency_table_index = NONE)
	{
		const int16_t first = int16_t(data.vertices.size());
		data.vertices.push_back({offset, -200, -200});
		data.vertices.push_back({offset, 200, -200});
		data.vertices.push_back({offset, 0, 200});
		geometry_surface surface = {};
		surface.flags = flags;
		surface.normal = {NEAR_NORMAL, 0, 0};
		surface.d = int32_t(offset) * -NEAR_NORMAL; // normal . p + d is 0 on the wall
		surface.material_index = 0;
		for (int k = 0; k < 3; ++k) surface.corners[k] = {{int16_t(1000 * k), int16_t(100 * k)}, int16_t(first + k), 0};
		surface.dependency_table_index = dependency_table_index;
		data.surfaces.push_back(surface);
		definition.vertex_count = int16_t(data.vertices.size());
		definition.surface_count = int16_t(data.surfaces.size());
	}

	test_geometry()
	{
		definition.material_count = 1;
		data.materials.resize(1);
	}
};

class model_surfaces_test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		initialize_world(); // the trigonometry tables
		reset_render_test_services();
		new_render_scene(0);
		screen = new_bitmap(640, 480, 0, _32bit_encoding, 0);
		ASSERT_NE(screen, nullptr);
		view = test_view(screen);
		view.location.position = {0, 2048, 0};
		update_view_data(&view);
		view.main_surface_list = new_surface_list(&list);
		// every cell of rows 0..15, columns 0..15 is visible
		spans.assign(16, mesh_span{0, 15});
		region = {};
		region.y0 = 0;
		region.y1 = 15;
		region.spans = spans.data();
	}

	// The geometry drawn from `camera_x` on the walls' row, looking at them.
	std::vector<render_model_triangle *> draw(const test_geometry &geometry, int32_t camera_x = 0, bool reflection = false)
	{
		view.location.position.x = camera_x;
		view.location.yaw = camera_x > WALL_X ? angle(HALF_CIRCLE) : angle(0); // facing the walls
		update_view_data(&view);
		list = {};
		view.main_surface_list = new_surface_list(&list);
		const world_vector3d forward = {16384, 0, 0}, up = {0, 0, 16384}; // unrotated
		const world_vector3d scale = {GEOMETRY_NORMAL_SCALE, GEOMETRY_NORMAL_SCALE, GEOMETRY_NORMAL_SCALE};
		const world_point3d origin = {WALL_X, 2048, 0};
		const render_geometry_material materials[1] = {{0, 0, 0}};
		render_geometry(&view, &region, 7, &geometry.definition, &geometry.data, materials, &origin, &up, &forward, &scale, reflection, 0);
		std::vector<render_model_triangle *> triangles;
		for (render_surface *surface : list_surfaces(&list)) triangles.push_back(reinterpret_cast<render_model_triangle *>(surface));
		return triangles;
	}

	void TearDown() override
	{
		dispose_pointer(screen);
	}

	bitmap_data *screen = nullptr;
	view_data view = {};
	render_surface_list list = {};
	std::vector<mesh_span> spans;
	mesh_region region = {};
};

TEST_F(model_surfaces_test, back_faces_are_culled_unless_two_sided_which_reverse_from_behind)
{
	struct
	{
		const char *name;
		uint16_t flags;
		int32_t camera_x;
		bool drawn, reversed;
	} cases[] = {
		{"one-sided from the front", 0, 0, true, false},
		{"one-sided from behind: culled", 0, 2 * WALL_X, false, false},
		{"two-sided from the front", _geometry_surface_no_backface_cull_flag, 0, true, false},
		{"two-sided from behind: winding reversed", _geometry_surface_no_backface_cull_flag, 2 * WALL_X, true, true},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		test_geometry geometry;
		geometry.add_wall(0, c.flags);
		const std::vector<render_model_triangle *> triangles = draw(geometry, c.camera_x);
		ASSERT_EQ(triangles.size(), c.drawn ? 1u : 0u);
		if (!c.drawn) continue;
		const render_model_triangle *triangle = triangles[0];
		EXPECT_EQ(triangle->model_index, 7);
		EXPECT_EQ(triangle->triangle_index, 0);
		// the first corner is the geometry's first (or, reversed, its last), its interpolants swapped
		const int k = c.reversed ? 2 : 0;
		EXPECT_EQ(triangle->corners[0].u, 100 * k);
		EXPECT_EQ(triangle->corners[0].v, 1000 * k);
		EXPECT_EQ(triangle->corners[1].u, 100);
		EXPECT_LT(triangle->header.z, 0);
	}
}

TEST_F(model_surfaces_test, depth_keys_follow_the_surface_flags)
{
	test_geometry geometry;
	geometry.add_wall(0, 0);
	const std::vector<render_model_triangle *> plain = draw(geometry);
	ASSERT_EQ(plain.size(), 1u);
	const int32_t farthest = plain[0]->header.z;
	struct
	{
		const char *name;
		uint16_t flags;
		int32_t bias;
	} cases[] = {
		{"farthest corner", 0, 0},
		{"under the mesh: 512 farther", _geometry_surface_under_mesh_flag, -512},
		// the wall stands square to the view: its corners share one depth
		{"closest corner", _geometry_surface_uses_closest_z_flag, 0},
		{"closest with the mesh-aligned hack: 384 farther", _geometry_surface_uses_closest_z_flag | _geometry_surface_mesh_aligned_closest_z_flag, -384},
		{"the hack needs the closest corner", _geometry_surface_mesh_aligned_closest_z_flag, 0},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		test_geometry flagged;
		flagged.add_wall(0, c.flags);
		const std::vector<render_model_triangle *> triangles = draw(flagged);
		ASSERT_EQ(triangles.size(), 1u);
		EXPECT_EQ(triangles[0]->header.z, farthest + c.bias);
	}
}

TEST_F(model_surfaces_test, a_dependency_ends_one_unit_nearer_than_the_surface_before_it)
{
	// surface 0 near, surface 1 behind it but drawn after it (its list names 0)
	test_geometry geometry;
	geometry.add_wall(0, 0);
	geometry.add_wall(100, 0, 0);
	geometry.data.dependencies = {0, NONE};
	std::vector<render_model_triangle *> triangles = draw(geometry);
	ASSERT_EQ(triangles.size(), 2u);
	EXPECT_EQ(triangles[1]->header.z, triangles[0]->header.z + 1);

	// a list that runs off the table's end, or names a surface that does not exist, is cut short
	geometry.data.dependencies = {9, 0};
	triangles = draw(geometry);
	ASSERT_EQ(triangles.size(), 2u);
	EXPECT_EQ(triangles[1]->header.z, triangles[0]->header.z + 1) << "the valid entry still counts";
	geometry.data.surfaces[1].dependency_table_index = 5;
	triangles = draw(geometry);
	ASSERT_EQ(triangles.size(), 2u);
	EXPECT_LT(triangles[1]->header.z, triangles[0]->header.z) << "an index outside the table is skipped";
}

TEST_F(model_surfaces_test, surfaces_outside_the_region_or_with_bad_corners_are_dropped)
{
	test_geometry geometry;
	geometry.add_wall(0, 0);
	geometry.add_wall(0, 0);
	geometry.data.surfaces[1].corners[2].vertex_index = 99;
	EXPECT_EQ(draw(geometry).size(), 1u) << "a corner outside the vertices";
	spans.assign(16, mesh_span{0, 3}); // the wall's column 4 is not visible
	EXPECT_EQ(draw(geometry).size(), 0u);
}

TEST(model_surfaces, reflection_transparency_combines_both)
{
	struct
	{
		uint16_t transparency, reflection, expected;
	} cases[] = {
		{0, 0, 1}, // 65535 - (65535 x 65535 >> 16)
		{0, 32768, 32769},
		{32768, 32768, 49152},
		{65535, 0, 65535},
	};
	for (const auto &c : cases) EXPECT_EQ(reflected_transparency(c.transparency, c.reflection), c.expected) << c.transparency << " " << c.reflection;
}

} // namespace
