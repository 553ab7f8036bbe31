// Picks over synthetic frames: the test plays the renderer, handing out a
// view and a surface list sorted nearest first.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "../foundation/core_test_support.h"
#include "definitions.h"
#include "game_version_access.h"
#include "mesh.h"
#include "mesh_builder.h"
#include "objects.h"
#include "picking.h"
#include "services_renderer.h"

namespace
{

struct test_frame
{
	view_data view{};
	render_surface_list list{};
	uint32_t number = 1;
	bool rendered = false;
	std::deque<render_vertex> vertices;
	std::deque<render_triangle> triangles;
	std::deque<render_model_triangle> model_triangles;
	std::deque<render_rectangle> rectangles;
};

test_frame *current_frame = nullptr;

const view_data *test_last_render_view(void)
{
	return current_frame && current_frame->rendered ? &current_frame->view : nullptr;
}

const render_surface_list *test_last_render_surface_list(void)
{
	return current_frame && current_frame->rendered ? &current_frame->list : nullptr;
}

uint32_t test_last_render_frame_number(void)
{
	return current_frame ? current_frame->number : 0;
}

class picking_test : public logged_test
{
protected:
	void SetUp() override
	{
		logged_test::SetUp();
		renderer_services services{};
		services.last_render_view = test_last_render_view;
		services.last_render_surface_list = test_last_render_surface_list;
		services.last_render_frame_number = test_last_render_frame_number;
		register_renderer_services(&services);
		frame.view.screen_width = 640;
		frame.view.screen_height = 480;
		frame.rendered = true;
		current_frame = &frame;
	}

	void TearDown() override
	{
		current_frame = nullptr;
		logged_test::TearDown();
	}

	void append(render_surface *surface)
	{
		surface->previous_surface = frame.list.last_surface;
		surface->next_surface = nullptr;
		if (frame.list.last_surface)
			frame.list.last_surface->next_surface = surface;
		else
			frame.list.first_surface = surface;
		frame.list.last_surface = surface;
		++frame.list.surface_count;
	}

	render_vertex *vertex(int16_t sx, int16_t sy, int16_t mx = 0, int16_t my = 0, world_point3d p = {0, 0, 0})
	{
		render_vertex v{};
		v.flags = _vertex_screen_transformed_flag | _vertex_clipped_flag;
		v.screen = {sx, sy};
		v.mesh_vertex = {mx, my};
		v.p = p;
		frame.vertices.push_back(v);
		return &frame.vertices.back();
	}

	render_triangle *mesh_triangle(render_vertex *a, render_vertex *b, render_vertex *c, uint16_t surface_flags = 0)
	{
		render_triangle t{};
		t.header.flags = build_surface_flag_word(surface_flags, _surface_type_triangle, _surface_subtype_mesh_triangle);
		t.corners[0].vertex = a;
		t.corners[1].vertex = b;
		t.corners[2].vertex = c;
		frame.triangles.push_back(t);
		append(&frame.triangles.back().header);
		return &frame.triangles.back();
	}

	render_model_triangle *model_triangle(render_vertex *a, render_vertex *b, render_vertex *c, uint16_t model, uint16_t index)
	{
		render_model_triangle t{};
		t.header.flags = build_surface_flag_word(0, _surface_type_triangle, _surface_subtype_model_triangle);
		t.corners[0].vertex = a;
		t.corners[1].vertex = b;
		t.corners[2].vertex = c;
		t.model_index = model;
		t.triangle_index = index;
		frame.model_triangles.push_back(t);
		append(&frame.model_triangles.back().header);
		return &frame.model_triangles.back();
	}

	// An object rectangle of an object that is not in the world (so not
	// solid): its drawn bounds decide.
	render_rectangle *object_rectangle(int16_t object_index, int16_t left, int16_t top, int16_t right, int16_t bottom, uint16_t surface_flags = 0)
	{
		render_rectangle r{};
		r.header.flags = build_surface_flag_word(surface_flags, _surface_type_rectangle, _surface_subtype_object_rectangle);
		r.x0 = left;
		r.y0 = top;
		r.x1 = right;
		r.y1 = bottom;
		r.object_index = object_index;
		frame.rectangles.push_back(r);
		append(&frame.rectangles.back().header);
		return &frame.rectangles.back();
	}

	std::vector<int16_t> all_objects(pick_state *state)
	{
		std::vector<int16_t> found;
		while (uint32_t result = pick(state))
		{
			EXPECT_EQ(result, uint32_t(_pick_objects_flag));
			found.push_back(state->object_index);
			if (found.size() > 20) break;
		}
		return found;
	}

	test_frame frame;
};

} // namespace

TEST_F(picking_test, nothing_rendered_answers_nothing)
{
	frame.rendered = false;
	pick_state state;
	const point2d point = {10, 10};
	new_pick_by_point_state(&state, &point, _pick_objects_flag | _pick_mesh_triangles_flag);
	EXPECT_EQ(state.surface, nullptr);
	EXPECT_EQ(pick(&state), 0u);
	EXPECT_EQ(state.return_flags, 0u);
}

// The screen's right and bottom edges belong to it; a pixel beyond does not.
TEST_F(picking_test, screen_edges)
{
	object_rectangle(7, 600, 440, 700, 500);
	struct
	{
		point2d point;
		uint32_t expected;
	} cases[] = {{{640, 480}, _pick_objects_flag}, {{641, 470}, 0}, {{630, 481}, 0}, {{-1, 10}, 0}};
	for (const auto &c : cases)
	{
		pick_state state;
		new_pick_by_point_state(&state, &c.point, _pick_objects_flag);
		EXPECT_EQ(pick(&state), c.expected) << c.point.x << "," << c.point.y;
	}
}

TEST_F(picking_test, nearer_of_two_overlapping_objects_and_resumption)
{
	object_rectangle(3, 100, 100, 200, 200); // nearer
	object_rectangle(4, 150, 150, 250, 250);
	pick_state state;
	const point2d point = {160, 160};
	new_pick_by_point_state(&state, &point, _pick_objects_flag);
	EXPECT_EQ(all_objects(&state), (std::vector<int16_t>{3, 4}));
	EXPECT_FALSE(state.sloppy_object_pick);
	EXPECT_EQ(state.surface, nullptr);
}

// Slop: a point outside every rectangle takes the nearest one within the
// margin (the earlier on a tie), but a later rectangle holding the point
// wins over any sloppy candidate.
TEST_F(picking_test, sloppy_hits)
{
	struct
	{
		const char *name;
		std::vector<std::array<int16_t, 5>> rectangles; // object, left, top, right, bottom
		int16_t expected_object;
		bool expected_sloppy;
	} cases[] = {
		{"ten pixels left", {{1, 110, 90, 150, 130}}, 1, true},
		{"a later rectangle holding the point", {{1, 110, 90, 150, 130}, {2, 90, 90, 105, 120}}, 2, false},
		{"the nearer sloppy candidate", {{1, 112, 90, 150, 130}, {2, 50, 90, 94, 130}}, 2, true},
		{"the earlier on a tie", {{1, 106, 90, 150, 130}, {2, 50, 90, 94, 130}}, 1, true},
		{"beyond the margin", {{1, 116, 90, 150, 130}}, NONE, false},
	};
	for (const auto &c : cases)
	{
		frame.list = {};
		frame.rectangles.clear();
		for (const auto &r : c.rectangles) object_rectangle(r[0], r[1], r[2], r[3], r[4]);
		pick_state state;
		const point2d point = {100, 100};
		new_pick_by_point_state(&state, &point, _pick_objects_flag | _pick_with_slop_flag);
		const uint32_t result = pick(&state);
		EXPECT_EQ(result, c.expected_object == NONE ? 0u : uint32_t(_pick_objects_flag)) << c.name;
		if (result)
		{
			EXPECT_EQ(state.object_index, c.expected_object) << c.name;
			EXPECT_EQ(state.sloppy_object_pick, c.expected_sloppy) << c.name;
		}
	}

	// Without the slop flag the margin is 0.
	frame.list = {};
	frame.rectangles.clear();
	object_rectangle(1, 110, 90, 150, 130);
	pick_state state;
	const point2d point = {100, 100};
	new_pick_by_point_state(&state, &point, _pick_objects_flag);
	EXPECT_EQ(pick(&state), 0u);
	EXPECT_EQ(state.slop, 0);
}

// A band walks every object once, front to back; discarded and reflected
// surfaces and rectangles without an object never count, and the rectangle
// is clipped to the screen.
TEST_F(picking_test, band_pick_returns_each_object_once)
{
	object_rectangle(5, 10, 10, 40, 40);
	object_rectangle(6, 50, 50, 60, 60, _surface_discarded_flag);
	object_rectangle(7, 60, 60, 90, 90);
	object_rectangle(8, 70, 70, 80, 80, _surface_reflection_flag);
	object_rectangle(NONE, 20, 20, 30, 30);
	object_rectangle(9, 500, 10, 520, 30); // outside the band
	object_rectangle(10, 0, 0, 5, 5);
	pick_state state;
	const rectangle2d band = {-20, -20, 100, 100}; // top, left, bottom, right
	new_pick_by_rectangle_state(&state, &band, _pick_objects_flag);
	EXPECT_EQ(state.rectangle.left, 0);
	EXPECT_EQ(state.rectangle.top, 0);
	EXPECT_EQ(all_objects(&state), (std::vector<int16_t>{5, 7, 10}));
	EXPECT_EQ(pick(&state), 0u);

	const rectangle2d off_screen = {-50, 700, -10, 800};
	new_pick_by_rectangle_state(&state, &off_screen, _pick_objects_flag);
	EXPECT_EQ(pick(&state), 0u);
	const rectangle2d inverted = {50, 50, 10, 10};
	new_pick_by_rectangle_state(&state, &inverted, _pick_objects_flag);
	EXPECT_EQ(pick(&state), 0u);
}

// The landscape point under the cursor is interpolated from the corners
// of the triangle it lies in; a triangle wound the other way is never hit.
TEST_F(picking_test, mesh_triangle_location)
{
	// Cell corners (10, 20), (11, 20), (10, 21) drawn at (100, 300), (200, 300), (100, 200).
	render_vertex *a = vertex(100, 300, 10, 20), *b = vertex(200, 300, 11, 20), *c = vertex(100, 200, 10, 21);
	mesh_triangle(a, b, c); // wound the other way: never hit
	mesh_triangle(a, c, b);
	pick_state state;
	const point2d point = {125, 250};
	new_pick_by_point_state(&state, &point, _pick_mesh_triangles_flag);
	ASSERT_EQ(pick(&state), uint32_t(_pick_mesh_triangles_flag));
	EXPECT_EQ(state.mesh_location.x, 10 * 512 + 128);
	EXPECT_EQ(state.mesh_location.y, 20 * 512 + 256);
	EXPECT_EQ(pick(&state), 0u);

	// A point on an edge counts; one outside does not.
	const point2d edge = {150, 300}, outside = {190, 210};
	new_pick_by_point_state(&state, &edge, _pick_mesh_triangles_flag);
	EXPECT_EQ(pick(&state), uint32_t(_pick_mesh_triangles_flag));
	EXPECT_EQ(state.mesh_location.x, 10 * 512 + 256);
	new_pick_by_point_state(&state, &outside, _pick_mesh_triangles_flag);
	EXPECT_EQ(pick(&state), 0u);
}

// A model triangle gives its model and triangle and the world point: the
// viewer-space point rotated back and moved by the camera.
TEST_F(picking_test, model_triangle_location)
{
	initialize_world();
	frame.view.location.position = {10000, 20000, 3000};
	frame.view.location.yaw = QUARTER_CIRCLE;
	frame.view.location.pitch = 0;
	// Every corner 1000 units ahead (viewer z negative): the world point lies
	// 1000 units along +y from the camera, whatever the other axes do.
	const world_point3d ahead = {0, 0, -1000};
	render_vertex *a = vertex(100, 100, 0, 0, ahead), *b = vertex(100, 200, 0, 0, ahead), *c = vertex(200, 100, 0, 0, ahead);
	mesh_triangle(vertex(0, 0), vertex(0, 479), vertex(639, 0)); // a landscape triangle behind it is not requested
	model_triangle(a, c, b, 12, 34);
	pick_state state;
	const point2d point = {120, 120};
	new_pick_by_point_state(&state, &point, _pick_model_triangles_flag);
	ASSERT_EQ(pick(&state), uint32_t(_pick_model_triangles_flag));
	EXPECT_EQ(state.model_index, 12);
	EXPECT_EQ(state.model_triangle_index, 34);
	EXPECT_NEAR(state.model_location.x, 10000, 2);
	EXPECT_NEAR(state.model_location.y, 21000, 2);
	EXPECT_NEAR(state.model_location.z, 3000, 2);
}

// Vertex picks: within 5 pixels on both axes, each vertex in turn, the walk
// staying on a triangle until its vertices are done.
TEST_F(picking_test, vertices_within_their_radius_in_turn)
{
	render_vertex *a = vertex(100, 100, 1, 1), *b = vertex(105, 95, 2, 1), *c = vertex(106, 100, 1, 2);
	render_triangle *first = mesh_triangle(a, b, c);
	mesh_triangle(vertex(300, 300, 7, 7), vertex(102, 103, 8, 8), vertex(300, 310, 9, 9));
	pick_state state;
	const point2d point = {100, 100};
	new_pick_by_point_state(&state, &point, _pick_mesh_vertices_flag);
	std::vector<std::pair<int16_t, int16_t>> found;
	while (pick(&state) == uint32_t(_pick_mesh_vertices_flag))
	{
		found.push_back({state.mesh_vertex.x, state.mesh_vertex.y});
		if (found.size() == 1)
		{
			EXPECT_EQ(state.surface, &first->header);
		}
		if (found.size() > 10) break;
	}
	EXPECT_EQ(found, (std::vector<std::pair<int16_t, int16_t>>{{1, 1}, {2, 1}, {8, 8}}));
	EXPECT_EQ(state.surface_vertex_index, 0);

	// By rectangle: left and right inclusive, bottom exclusive.
	const rectangle2d band = {95, 100, 100, 105};
	new_pick_by_rectangle_state(&state, &band, _pick_mesh_vertices_flag);
	ASSERT_EQ(pick(&state), uint32_t(_pick_mesh_vertices_flag));
	EXPECT_EQ(state.mesh_vertex.x, 2);
	EXPECT_EQ(pick(&state), 0u);
}

// A state outlives its frame: once the renderer moves on, its kept surface
// refers to released memory and the pick answers nothing.
TEST_F(picking_test, stale_state_answers_nothing)
{
	object_rectangle(3, 100, 100, 200, 200);
	object_rectangle(4, 100, 100, 200, 200);
	pick_state state;
	const point2d point = {150, 150};
	new_pick_by_point_state(&state, &point, _pick_objects_flag);
	ASSERT_EQ(pick(&state), uint32_t(_pick_objects_flag));
	ASSERT_NE(state.surface, nullptr);

	++frame.number;
	frame.rectangles.clear(); // the surfaces the state points at are gone
	frame.list = {};
	EXPECT_EQ(pick(&state), 0u);
	EXPECT_EQ(state.surface, nullptr);
	EXPECT_EQ(state.return_flags, 0u);
}

TEST_F(picking_test, triangles_by_rectangle_are_refused)
{
	mesh_triangle(vertex(0, 0), vertex(0, 100), vertex(100, 0));
	object_rectangle(3, 10, 10, 20, 20);
	pick_state state;
	const rectangle2d band = {0, 0, 50, 50};
	new_pick_by_rectangle_state(&state, &band, _pick_mesh_triangles_flag | _pick_objects_flag);
	EXPECT_EQ(pick(&state), uint32_t(_pick_objects_flag));
	EXPECT_NE(log_text().find("!(flags&_pick_triangle_flags)"), std::string::npos);
	EXPECT_NE(log_text().find("can't pick triangles by rectangle"), std::string::npos);
}

namespace
{

// Picks that meet real objects: their solid flag and their body.
class picking_objects_test : public picking_test
{
protected:
	void SetUp() override
	{
		picking_test::SetUp();
		static bool ready = false;
		if (!ready)
		{
			initialize_world();
			ASSERT_TRUE(build_precalculated_normal_table());
			preinitialize_definitions();
			initialize_objects();
			ready = true;
		}
		set_current_game_play_version(1800);
		register_object_hooks(nullptr);
		mesh_header header;
		mesh_data_contents contents;
		new_mesh_contents(2, 2, &header, &contents);
		ASSERT_TRUE(finish_mesh(&header, &contents));
		initialize_objects_for_new_map();

		// The camera at (10000, 10000, 2000) looking along +x, 320 pixels per
		// unit at unit depth, the centre at (320, 240).
		frame.view.location.position = {10000, 10000, 2000};
		build_rotation_matrix(&frame.view.world_to_viewer_rotation, 0, 0);
		frame.view.fworld_to_screen = 320;
		frame.view.xk = 320;
		frame.view.yk = 240;
	}

	void TearDown() override
	{
		dispose_objects_from_old_map();
		dispose_mesh_from_old_map();
		picking_test::TearDown();
	}

	// An object 2000 units ahead of the camera (drawn at the screen centre):
	// its body 100 to either side and 400 high spans x 304..336, y 176..240.
	static int16_t make_object(bool solid)
	{
		new_object_data data{};
		data.type = NONE;
		data.owner = _object_is_monster;
		data.owner_index = 1;
		data.scale = 256;
		data.location.position = {12000, 10000, 2000};
		const int16_t index = new_object(&data);
		object_data *object = get_object_data(index);
		EXPECT_NE(object, nullptr);
		if (!object) return NONE;
		object->location.position = {12000, 10000, 2000};
		object->radius = 100;
		object->height0 = 0;
		object->height1 = 400;
		if (solid)
			object->flags |= _object_is_solid_flag;
		else
			object->flags &= ~uint32_t(_object_is_solid_flag);
		return index;
	}
};

} // namespace

// A solid object's body decides, not its drawn sprite: a point inside the
// sprite but 14 pixels beside the body is only a sloppy hit.
TEST_F(picking_objects_test, the_solid_body_decides)
{
	const int16_t unit = make_object(true);
	object_rectangle(unit, 280, 150, 360, 250);
	struct
	{
		point2d point;
		uint32_t flags;
		uint32_t expected;
		bool sloppy;
	} cases[] = {
		{{320, 200}, _pick_objects_flag, _pick_objects_flag, false},
		{{290, 200}, _pick_objects_flag, 0, false},
		{{290, 200}, _pick_objects_flag | _pick_with_slop_flag, _pick_objects_flag, true},
	};
	for (const auto &c : cases)
	{
		pick_state state;
		new_pick_by_point_state(&state, &c.point, c.flags);
		EXPECT_EQ(pick(&state), c.expected) << c.point.x;
		if (c.expected)
		{
			EXPECT_EQ(state.object_index, unit);
			EXPECT_EQ(state.sloppy_object_pick, c.sloppy) << c.point.x;
		}
	}
}

// With only solid objects wanted, an effect drawn in front of a unit does
// not hide it.
TEST_F(picking_objects_test, only_solid_objects_see_through_effects)
{
	const int16_t effect = make_object(false);
	const int16_t unit = make_object(true);
	object_rectangle(effect, 250, 100, 400, 300);
	object_rectangle(unit, 300, 170, 340, 245);
	const point2d point = {320, 200};
	pick_state state;
	new_pick_by_point_state(&state, &point, _pick_objects_flag | _pick_only_solid_objects_flag);
	ASSERT_EQ(pick(&state), uint32_t(_pick_objects_flag));
	EXPECT_EQ(state.object_index, unit);
	new_pick_by_point_state(&state, &point, _pick_objects_flag);
	ASSERT_EQ(pick(&state), uint32_t(_pick_objects_flag));
	EXPECT_EQ(state.object_index, effect);
}
