// Segments against the tower: hits and their normals, the radius push, the
// triangle tests by version, the cells tried, the shot arc and the clips.
#include <gtest/gtest.h>

#include "model_collisions.h"
#include "models_test_support.h"

namespace {

// The tower stands at (2560, 2560): its box spans x and y 2048..3072 and
// z 0..2048; the wall x 3072..3584, y 2304..2816, z 0..512.
constexpr world_point3d tower_location = {5 * 512, 5 * 512, 0};

class model_collisions_test : public models_test
{
protected:
	int16_t tower = NONE;

	void SetUp() override
	{
		models_test::SetUp();
		if (HasFatalFailure()) return;
		start_models_map();
		tower = place(tower_tag, tower_location);
		ASSERT_NE(tower, NONE) << log_text();
	}
};

} // namespace

TEST_F(model_collisions_test, shots_hit_the_nearest_face)
{
	struct shot
	{
		const char *what;
		world_point3d from, to;
		bool hits;
		world_point3d at;
		world_vector3d normal;
	} shots[] = {
		{"west face", {1500, 2600, 1000}, {2600, 2600, 1000}, true, {2048, 2600, 1000}, {-16384, 0, 0}},
		{"down onto the top", {2500, 2500, 3000}, {2500, 2500, 1000}, true, {2500, 2500, 2048}, {0, 0, 16384}},
		{"through both: the wall side first", {4000, 2560, 300}, {1000, 2560, 300}, true, {3584, 2560, 300}, {16384, 0, 0}},
		{"above the tower", {1500, 2600, 2100}, {3500, 2600, 2100}, false, {}, {}},
		{"beside it", {1500, 1900, 1000}, {3500, 1900, 1000}, false, {}, {}},
		{"ending on the face", {1500, 2600, 1000}, {2048, 2600, 1000}, true, {2048, 2600, 1000}, {-16384, 0, 0}},
		{"from inside out", {2600, 2600, 1000}, {1500, 2600, 1000}, true, {2048, 2600, 1000}, {-16384, 0, 0}},
	};
	for (const shot &s : shots)
	{
		SCOPED_TRACE(s.what);
		world_point3d end = s.to;
		world_vector3d normal = {1, 1, 1};
		ASSERT_EQ(object_hit_model_index(tower, &s.from, &end, &normal, 0), s.hits);
		if (!s.hits)
		{
			EXPECT_EQ(end.x, s.to.x);
			continue;
		}
		// The hit lies at a 512th of the segment, just short of the face.
		const world_point3d start = s.from;
		const double step = distance3d(&start, &s.to) / 512.0 + 1;
		EXPECT_NEAR(end.x, s.at.x, step);
		EXPECT_NEAR(end.y, s.at.y, step);
		EXPECT_NEAR(end.z, s.at.z, step);
		EXPECT_EQ(normal.i, s.normal.i);
		EXPECT_EQ(normal.j, s.normal.j);
		EXPECT_EQ(normal.k, s.normal.k);
	}
}

TEST_F(model_collisions_test, a_radius_pushes_off_walls_but_not_floors)
{
	world_point3d end = {2600, 2600, 1000};
	const world_point3d from = {1500, 2600, 1000};
	ASSERT_TRUE(object_hit_model_index(tower, &from, &end, nullptr, 100));
	EXPECT_NEAR(end.x, 2048 - 100, 1);

	end = {2500, 2500, 1000};
	const world_point3d above = {2500, 2500, 3000};
	ASSERT_TRUE(object_hit_model_index(tower, &above, &end, nullptr, 100));
	EXPECT_NEAR(end.z, 2048, 5);
}

TEST_F(model_collisions_test, surfaces_that_let_projectiles_through_are_skipped)
{
	built_geometry mist({{{0, 0, 0}, {1024, 1024, 1024}, 0, _geometry_surface_does_not_stop_projectiles_flag}});
	std::vector<packed_tag> tags = stone_collection_tags();
	tags.push_back({GEOMETRY_GROUP_TAG, make_tag("mist"), "mist", 1, mist.bytes()});
	tags.push_back({MODEL_GROUP_TAG, make_tag("mist"), "mist", MODEL_VERSION_NUMBER, model_bytes(make_tag("mist"), {})});
	dispose_models_from_old_map();
	dispose_mesh_from_old_map();
	dispose_shapes_from_old_map();
	tag_files_close();
	start_models_map(tags);
	const int16_t cloud = place(make_tag("mist"), {10000, 10000, 0});
	ASSERT_NE(cloud, NONE);
	world_point3d end = {10500, 10500, 500};
	const world_point3d from = {9000, 10500, 500};
	EXPECT_FALSE(object_hit_model_index(cloud, &from, &end, nullptr, 0));
}

TEST_F(model_collisions_test, the_triangle_test_follows_the_version)
{
	// Two triangles in z = 0, corners clockwise seen from above: one with
	// edges 16000 long, where the old test's 16-bit cross products overflow
	// for points deep inside (the new one's shifted products do not), and
	// one small, where both agree.
	geometry_data geometry;
	geometry.vertices = {{0, 0, 0}, {0, 16000, 0}, {16000, 0, 0}, {0, 1000, 0}, {1000, 0, 0}};
	for (int16_t corner : {int16_t(1), int16_t(3)})
	{
		geometry_surface surface{};
		surface.normal = {0, 0, 16384};
		surface.corners[0].vertex_index = 0;
		surface.corners[1].vertex_index = corner;
		surface.corners[2].vertex_index = int16_t(corner + 1);
		geometry.surfaces.push_back(surface);
	}

	const short_world_point3d deep = {4000, 4000, 0}, near_corner = {10, 10, 0}, outside = {-10, 10, 0}, beyond = {600, 600, 0};
	EXPECT_TRUE(point_in_surface_triangle(&deep, &geometry, 0));
	EXPECT_FALSE(point_in_surface_triangle_old(&deep, &geometry, 0));
	for (auto *test : {&point_in_surface_triangle, &point_in_surface_triangle_old})
	{
		EXPECT_TRUE((*test)(&near_corner, &geometry, 1));
		EXPECT_FALSE((*test)(&outside, &geometry, 1));
		EXPECT_FALSE((*test)(&beyond, &geometry, 1));
		EXPECT_FALSE((*test)(&near_corner, &geometry, 2)); // no such surface
	}

	// The map's test: the new one from 1701, the old one up to 1700.
	for (int16_t version : {int16_t(1701), int16_t(1700)})
	{
		dispose_models_from_old_map();
		set_current_game_play_version(version);
		initialize_models_for_new_map();
		EXPECT_EQ(call_point_in_surface_triangle(&deep, &geometry, 0), version >= 1701) << version;
	}
}

TEST_F(model_collisions_test, movement_tries_the_old_cell_then_the_new)
{
	int16_t hit_model = 1234;
	world_point3d end = {2300, 2600, 1000};
	const world_point3d outside = {1900, 2600, 1000};
	// From a cell of no model into the tower's cell: the new cell's model.
	ASSERT_TRUE(object_hit_model(&outside, &end, nullptr, &hit_model, 0));
	EXPECT_EQ(hit_model, tower);
	EXPECT_NEAR(end.x, 2048, 1);

	// Within the open: nothing, and the model index is left alone.
	hit_model = 1234;
	end = {1500, 1500, 0};
	const world_point3d open = {1000, 1000, 0};
	EXPECT_FALSE(object_hit_model(&open, &end, nullptr, &hit_model, 0));
	EXPECT_EQ(hit_model, 1234);

	const world_point3d into = {2300, 2600, 1000};
	EXPECT_TRUE(hit_model_in_cell(4, 5, &outside, &into));
	EXPECT_FALSE(hit_model_in_cell(3, 5, &outside, &into));
}

TEST_F(model_collisions_test, shots_check_the_straight_line_or_the_arc_ends)
{
	bool near_blocked = false, far_blocked = false;
	// Short: the straight segment, through the tower.
	const world_point3d a = {1600, 2600, 500}, b = {3300, 2600, 500};
	check_for_model_obstruction(&a, &b, 0, &near_blocked, &far_blocked, false);
	EXPECT_TRUE(near_blocked);
	EXPECT_TRUE(far_blocked);

	// Long and flat: the first 2048 from the origin cross the tower, the
	// last 2048 before the target are clear.
	const world_point3d origin = {1600, 2600, 500}, target = {9000, 2600, 500};
	check_for_model_obstruction(&origin, &target, 0, &near_blocked, &far_blocked, false);
	EXPECT_TRUE(near_blocked);
	EXPECT_FALSE(far_blocked);
	// Lobbed (pitch 1/4 circle: both ends rise 2048 x tan 45 degrees): the
	// near part climbs into the west face, the far part comes down clear.
	check_for_model_obstruction(&origin, &target, QUARTER_CIRCLE, &near_blocked, &far_blocked, false);
	EXPECT_TRUE(near_blocked);
	EXPECT_FALSE(far_blocked);
	// Lobbed from close under the wall, the near part rises over the tower.
	const world_point3d close = {1900, 2600, 2000};
	check_for_model_obstruction(&close, &target, QUARTER_CIRCLE, &near_blocked, &far_blocked, false);
	EXPECT_FALSE(near_blocked);
	// The target behind the tower: only the far part is blocked.
	const world_point3d behind = {2600, 2600, 500}, away = {-6000, 2600, 500};
	check_for_model_obstruction(&away, &behind, 0, &near_blocked, &far_blocked, true);
	EXPECT_FALSE(near_blocked);
	EXPECT_TRUE(far_blocked);
}

TEST(model_box_clips, clip_line_to_box_cases)
{
	struct clip
	{
		const char *what;
		world_point2d p0, p1;
		int16_t result;
		bool written;
		world_point2d at;
	} clips[] = {
		{"enters through the south edge", {1500, 500}, {1500, 1500}, 1, true, {1500, 1000}},
		{"enters through the west edge", {500, 1500}, {1500, 1500}, 0, true, {1000, 1500}},
		{"starts inside", {1500, 1500}, {3000, 1500}, -1, true, {1500, 1500}},
		{"starts on the north edge", {1500, 2000}, {1500, 3000}, 1, true, {1500, 2000}},
		{"misses", {500, 500}, {500, 3000}, -1, false, {}},
		{"has no length", {1500, 1500}, {1500, 1500}, -1, false, {}},
	};
	for (const clip &c : clips)
	{
		SCOPED_TRACE(c.what);
		world_point2d point = {-7, -7};
		EXPECT_EQ(clip_line_to_box(1000, 2000, 1000, 2000, &c.p0, &c.p1, &point), c.result);
		if (!c.written)
		{
			EXPECT_EQ(point.x, -7);
			continue;
		}
		EXPECT_EQ(point.x, c.at.x);
		EXPECT_EQ(point.y, c.at.y);
	}
}

TEST_F(model_collisions_test, bounding_box_meets_any_part_of_a_segment)
{
	const model_data *model = get_model_data(tower);
	const world_point3d inside = {2500, 2500, 100}, outside = {100, 100, 100}, far = {100, 9000, 100};
	EXPECT_TRUE(intersects_with_model_bounding_box(model, &inside, &outside));
	EXPECT_TRUE(intersects_with_model_bounding_box(model, &outside, &inside));
	EXPECT_FALSE(intersects_with_model_bounding_box(model, &outside, &far));
	const size_t log_mark = log_text().size();
	EXPECT_TRUE(intersects_with_model_bounding_box(model, &inside, &inside));
	EXPECT_NE(log_text().find("d.x!= 0 || d.y!= 0 || d.z!= 0", log_mark), std::string::npos);
}
