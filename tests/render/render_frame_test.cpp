// The frame pipeline: the view's derived data, depth keys, culling, the
// visibility and transform questions, the pool, and a frame of stub
// surfaces through render_scene.
#include <gtest/gtest.h>

#include <cstring>

#include "../world/mesh_test_support.h"
#include "landscape_maps.h"
#include "rasterize_scene.h"
#include "render.h"
#include "render_clip.h"
#include "render_memory.h"
#include "render_sort.h"
#include "render_test_support.h"

namespace
{

// Runs the stages of a software-built frame one by one and then together. The fixture supplies a
// 640 x 480 screen bitmap and a fresh render pool, from which the helpers take their vertices and
// surfaces. A test usually derives a view with update_view_data, gives it a surface list, and adds
// surfaces, which are clipped, keyed and counted on the way in. The last test drives the same path
// through render_scene with stub stages and a recording hook. Services, stages and the maps mode
// are global, so tests put back what they change.
class render_frame_test : public generated_mesh_test
{
protected:
	void SetUp() override
	{
		// The base class may fail fatally, which ends only its own SetUp; the check below keeps
		// the fixture from building on it.
		generated_mesh_test::SetUp();
		if (HasFatalFailure()) return;
		reset_render_test_services();
		screen = new_bitmap(640, 480, 0, _32bit_encoding, 0);
		ASSERT_NE(screen, nullptr);
		// Starts the pool for a scene of no cells, leaving the fixed allowance for tests that
		// allocate just a few surfaces. Tests with many cells start a larger scene themselves.
		new_render_scene(0);
	}

	void TearDown() override
	{
		dispose_pointer(screen);
		// Drops the services a test registered, so its callbacks do not serve the next one.
		reset_render_test_services();
		generated_mesh_test::TearDown();
	}

	bitmap_data *screen = nullptr;
};

// ---------------------------------------------------------------- the view

struct view_case
{
	const char *name;
	real horizontal_offset, vertical_offset;
	int16_t top_bar, bottom_bar; // 0: not shown
	bool overlap;
	int16_t xk, yk, clip_left, clip_bottom;
	rectangle2d hole;
	real_rectangle2d perspective; // top, left, bottom, right
};

// The services are plain function pointers, so the lambdas below cannot capture; the current case
// reaches them through these variables.
int16_t test_top_bar = 0, test_bottom_bar = 0;
bool test_overlap = false;

// Each case sets the bars and offsets, derives a fresh view and compares all results. In the
// offset case xk = 320 + 160 = 480, yk = 240 - 59 = 181, clip_left = 320 - 160 = 160 and
// clip_bottom = 240 + 59 = 299. The window uses the untruncated offset: 60 / 320 = 0.1875 lowers
// the top from 0.75 to 0.5625.
TEST_F(render_frame_test, update_view_data_derives_window_projection_and_hole)
{
	const view_case cases[] = {
		{"centred", 0, 0, 0, 0, false, 320, 240, 320, 240, {0, 0, 480, 640}, {0.75f, -1, -0.75f, 1}},
		// H = 0.25 x 640 + 0.5 = 160; V = -0.125 x 480 + 0.5 = -59.5, truncated -59
		{"offset", 0.25f, -0.125f, 0, 0, false, 480, 181, 160, 299, {0, 0, 480, 640}, {0.5625f, -0.5f, -0.9375f, 1.5f}},
		// p = 1.5 / 480: the window loses 20 rows at the top and 40 at the bottom
		{"bars beside", 0, 0, 20, 40, false, 320, 220, 320, 240, {0, 0, 480, 640}, {0.6875f, -1, -0.625f, 1}},
		// the interface is 600 wide: 20 columns each side
		{"bars over", 0, 0, 20, 40, true, 320, 240, 320, 240, {20, 20, 440, 620}, {0.75f, -1, -0.75f, 1}},
		{"bottom bar over", 0, 0, 0, 40, true, 320, 240, 320, 240, {0, 0, 440, 640}, {0.75f, -1, -0.75f, 1}},
	};
	render_screen_services screen_services = {};
	// The bar fills the rows from 480 less its height to the bottom, over the full width: a height
	// of 40 gives rows 440 to 480. A height of 0 reports it as hidden.
	screen_services.control_bar_visible = [](rectangle2d *bounds) {
		*bounds = {int16_t(480 - test_bottom_bar), 0, 480, 640};
		return test_bottom_bar != 0;
	};
	// When the interface overlaps the bitmap, the bars shrink the hole and leave the projection
	// alone; otherwise they shift the centre and narrow the window. The "bars beside" and "bars
	// over" cases differ only in this answer.
	screen_services.gui_overlaps_screen_bitmap = [](void) { return test_overlap; };
	// Leaves (640 - 600) / 2 = 20 columns on each side, so the hole spans 20 to 620. The last
	// case, with no top bar, expects the full width all the same.
	screen_services.interface_resolution_width = [](void) -> int16_t { return 600; };
	register_render_screen_services(&screen_services);
	shell_services shell = {};
	shell.status_bar_visible = [](rectangle2d *bounds) {
		*bounds = {0, 0, test_top_bar, 640};
		return test_top_bar != 0;
	};
	register_shell_services(&shell);

	for (const view_case &c : cases)
	{
		SCOPED_TRACE(c.name);
		test_top_bar = c.top_bar;
		test_bottom_bar = c.bottom_bar;
		test_overlap = c.overlap;
		// A new view for each case, so no derived field of the previous case can pass for a result
		// of this one.
		view_data view = test_view(screen);
		view.horizontal_offset = c.horizontal_offset;
		view.vertical_offset = c.vertical_offset;
		update_view_data(&view);
		EXPECT_EQ(view.xk, c.xk);
		EXPECT_EQ(view.yk, c.yk);
		EXPECT_EQ(view.clip_left, c.clip_left);
		// In these cases the right clip distance equals the centre column, since the offset that
		// moves the centre right adds as much to its left.
		EXPECT_EQ(view.clip_right, c.xk);
		EXPECT_EQ(view.clip_bottom, c.clip_bottom);
		EXPECT_EQ(view.hole.top, c.hole.top);
		EXPECT_EQ(view.hole.left, c.hole.left);
		EXPECT_EQ(view.hole.bottom, c.hole.bottom);
		EXPECT_EQ(view.hole.right, c.hole.right);
		EXPECT_FLOAT_EQ(view.perspective.top, c.perspective.top);
		EXPECT_FLOAT_EQ(view.perspective.left, c.perspective.left);
		EXPECT_FLOAT_EQ(view.perspective.bottom, c.perspective.bottom);
		EXPECT_FLOAT_EQ(view.perspective.right, c.perspective.right);
		// The scale is half the screen width, 640 / 2, and neither offsets nor bars change it.
		EXPECT_FLOAT_EQ(view.fworld_to_screen, 320);
		EXPECT_EQ(view.iworld_to_screen, 320);
		EXPECT_EQ(view.window_width, 640);
		EXPECT_EQ(view.half_screen_height, 240);
		EXPECT_EQ(view.viewport.bottom, 480);
		EXPECT_EQ(view.viewport.right, 640);
	}
	// The variables outlive the test, so they go back to no bars and no overlap.
	test_top_bar = test_bottom_bar = 0;
	test_overlap = false;
}

// Derives the four tiles separately and compares the edges of neighbours with each other, so a gap
// or overlap at a seam fails. The outer corners must match the undivided window, from -1 to 1
// across and 0.75 to -0.75 down.
TEST_F(render_frame_test, two_by_two_tiles_split_the_window_without_gaps)
{
	real_rectangle2d windows[2][2];
	for (uint32_t y = 0; y < 2; ++y)
		for (uint32_t x = 0; x < 2; ++x)
		{
			view_data view = test_view(screen);
			view.tile_rendering = true;
			view.x_tile_size = 320;
			view.y_tile_size = 240;
			view.x_tile = x;
			view.y_tile = y;
			update_view_data(&view);
			// The viewport is the size of one tile, not of the whole screen.
			EXPECT_EQ(view.viewport.bottom, 240);
			EXPECT_EQ(view.viewport.right, 320);
			windows[y][x] = view.perspective;
		}
	EXPECT_FLOAT_EQ(windows[0][0].left, -1);
	EXPECT_FLOAT_EQ(windows[0][0].top, 0.75f);
	EXPECT_FLOAT_EQ(windows[1][1].right, 1);
	EXPECT_FLOAT_EQ(windows[1][1].bottom, -0.75f);
	// neighbours share their edges
	EXPECT_FLOAT_EQ(windows[0][0].right, windows[0][1].left);
	EXPECT_FLOAT_EQ(windows[0][0].bottom, windows[1][0].top);
	EXPECT_FLOAT_EQ(windows[1][0].right, windows[1][1].left);
	EXPECT_FLOAT_EQ(windows[0][1].bottom, windows[1][1].top);
}

// Each update compares the view with the last one and then becomes the last one itself, so the
// order of these steps is part of the test.
TEST_F(render_frame_test, moved_flag_follows_screen_size_position_and_angles_only)
{
	view_data view = test_view(screen);
	view.location.position = {1000, 2000, 300};
	update_view_data(&view);
	EXPECT_TRUE(view.flags & _render_view_moved_flag) << "a first view (or one after another camera) has moved";

	view_data again = test_view(screen);
	again.location = view.location;
	again.location.velocity = {5, 5, 5};
	update_view_data(&again);
	EXPECT_FALSE(again.flags & _render_view_moved_flag) << "the same camera, only its velocity changed";
	// The new velocity is stored even though the view did not count as moved, so the last view is
	// replaced on each update.
	EXPECT_EQ(renderer_last_view()->location.velocity.i, 5);

	bitmap_data *smaller = new_bitmap(320, 240, 0, _32bit_encoding, 0);
	view_data resized = test_view(smaller);
	resized.location = view.location;
	// Carries over the last view's velocity as well, leaving the bitmap's size as the only
	// difference.
	resized.location.velocity = {5, 5, 5};
	update_view_data(&resized);
	EXPECT_TRUE(resized.flags & _render_view_moved_flag) << "only the screen size changed";
	dispose_pointer(smaller);

	view_data turned = test_view(screen);
	turned.location = view.location;
	turned.location.pitch = 10;
	update_view_data(&turned);
	EXPECT_TRUE(turned.flags & _render_view_moved_flag);
}

// ---------------------------------------------------------------- depth keys

TEST_F(render_frame_test, depth_keys_from_z_override_and_builder)
{
	// Without an override or a builder's key, the key is z shifted left by 14 in 32 bits, and a
	// larger key is nearer: -1 gives 0xffffc000. -262143 is one short of a full wrap and gives
	// 0x4000, while -262144 would wrap to 0. Positive z, behind the camera, gives small keys: 3
	// becomes 0xc000.
	struct key_case
	{
		const char *name;
		int32_t z;
		// Applied before the builder's key: -1 and -2 go straight into the key as 0xffffffff and
		// 0xfffffffe, above what any shifted z can reach. 0 means no override.
		int32_t override_precise_z;
		bool builder_key; // _surface_precise_z_flag with 1234
		uint32_t key;
	} cases[] = {
		{"at the camera", 0, 0, false, 0},
		{"one unit ahead: nearest possible", -1, 0, false, 0xffffc000u},
		{"the farthest z that orders", -262143, 0, false, 0x4000u},
		{"behind the camera: farthest", 3, 0, false, 3u << 14},
		{"the interface's hook", -1000, -1, false, 0xffffffffu},
		{"the particles' hook beats a builder's key", -1000, -2, true, 0xfffffffeu},
		{"priority 0 does not override", -1, 0, false, 0xffffc000u},
		{"the builder's own key", -1000, 0, true, 1234},
	};
	view_data view = test_view(screen);
	update_view_data(&view);
	render_surface_list list;
	// One list serves all cases, so the count at the end also shows that none of these surfaces
	// was dropped.
	view.main_surface_list = new_surface_list(&list);
	for (const key_case &c : cases)
	{
		SCOPED_TRACE(c.name);
		render_rectangle *rectangle = test_rectangle(c.z, c.builder_key ? _surface_precise_z_flag : 0);
		// Set in every case but kept only where the flag is given; elsewhere the key derived from
		// z has to replace it.
		rectangle->header.precise_z = 1234;
		list.override_precise_z = c.override_precise_z;
		add_surface_to_surface_list(&view, &rectangle->header);
		EXPECT_EQ(rectangle->header.precise_z, c.key);
		// Each surface is appended at the end of the list; sorting comes later.
		EXPECT_EQ(list.last_surface, &rectangle->header);
	}
	EXPECT_EQ(list.surface_count, int32_t(std::size(cases)));
}

// ---------------------------------------------------------------- culling

struct cull_case
{
	const char *name;
	// In viewer space, where the camera looks along negative z; a point with positive z is behind
	// it.
	world_point3d p[3];
	uint16_t vertex_flags[3];
	bool hardware_mesh; // a mesh triangle of a hardware view
	bool kept;
};

// Lets the tests name vertices by the pixel they project to, rather than by viewer coordinates.
world_point3d at(int32_t sx, int32_t sy)
{
	return viewer_point_at_pixel(sx, sy);
}

// Only a triangle wholly beyond one edge is dropped for being off screen; one with a vertex inside
// stays. One vertex behind the camera or past the 16-bit range is enough to drop it. Column 0
// counts as outside, so the vertices at x = 0, -50 and 0 are all to the left.
TEST_F(render_frame_test, clip_surface_culls_off_screen_behind_back_facing_and_degenerate)
{
	const world_point3d behind = {0, 0, 10};
	// The result, 64320, is above 32767, the largest value a signed 16-bit coordinate can hold.
	const world_point3d too_far_right = {200, 0, -1}; // x = 320 + 200 x 320, past 16 bits
	const cull_case cases[] = {
		{"on screen, clockwise", {at(100, 100), at(200, 100), at(100, 200)}, {}, false, true},
		{"all left of column 1", {at(0, 100), at(-50, 100), at(0, 200)}, {}, false, false},
		{"one vertex left of the screen", {at(-50, 100), at(200, 100), at(100, 200)}, {}, false, true},
		{"all below the screen", {at(100, 480), at(200, 480), at(100, 600)}, {}, false, false},
		{"a vertex behind the camera", {at(100, 100), at(200, 100), behind}, {}, false, false},
		{"swapped winding", {at(100, 100), at(100, 200), at(200, 100)}, {}, false, false},
		{"degenerate", {at(100, 100), at(200, 200), at(300, 300)}, {}, false, false},
		{"past the 16-bit range", {at(100, 100), too_far_right, at(100, 200)}, {}, false, false},
		// on-edge vertices are moved onto their edge and are not outside
		{"left edge vertices", {at(-20, 100), at(50, 150), at(-20, 200)}, {_vertex_on_left_flag, 0, _vertex_on_left_flag}, false,
			true},
		{"hardware mesh triangle, not clipped", {at(100, 100), at(200, 100), behind}, {}, true, true},
	};
	for (const cull_case &c : cases)
	{
		SCOPED_TRACE(c.name);
		view_data view = test_view(screen);
		// A view for the hardware rasterizer accepts landscape triangles without clipping, so even
		// a vertex behind the camera stays.
		if (c.hardware_mesh) view.rasterizer_code = _rasterizer_opengl;
		update_view_data(&view);
		render_surface_list list;
		view.main_surface_list = new_surface_list(&list);
		render_vertex *v[3];
		// New vertices each time, because a vertex keeps its first projection and would carry it
		// into the next case.
		for (int i = 0; i < 3; ++i) v[i] = test_vertex(c.p[i], c.vertex_flags[i]);
		render_triangle *triangle = test_triangle(c.hardware_mesh ? _surface_subtype_mesh_triangle : _surface_subtype_object_triangle, v[0],
			v[1], v[2]);
		add_surface_to_surface_list(&view, &triangle->header);
		EXPECT_EQ(list.surface_count, c.kept ? 1 : 0);
		// A culled triangle is both left out of the list and marked as discarded; a kept one must
		// not carry the mark.
		EXPECT_EQ(bool(render_surface_flags(&triangle->header) & _surface_discarded_flag), !c.kept && !c.hardware_mesh);
	}
}

// Clips surfaces directly, without a list, to look at the vertices they leave behind. An edge flag
// moves the vertex onto its edge before the outside test: y = -30 becomes 0 and x = 700 becomes
// 640, and neither is then marked as outside.
TEST_F(render_frame_test, vertex_is_projected_once_and_edges_take_their_row)
{
	view_data view = test_view(screen);
	update_view_data(&view);
	render_vertex *shared = test_vertex(at(150, 120));
	render_vertex *top = test_vertex(at(400, -30), _vertex_on_top_flag);
	render_vertex *right = test_vertex(at(700, 300), _vertex_on_right_flag);
	render_triangle *first = test_triangle(_surface_subtype_object_triangle, shared, top, right);
	clip_surface(&view, &first->header);
	EXPECT_FALSE(render_surface_flags(&first->header) & _surface_discarded_flag);
	EXPECT_EQ(shared->screen.x, 150);
	EXPECT_EQ(shared->screen.y, 120);
	EXPECT_EQ(top->screen.y, 0);
	EXPECT_FALSE(top->flags & _vertex_out_top_flag);
	EXPECT_EQ(right->screen.x, 640);
	EXPECT_FALSE(right->flags & _vertex_out_right_flag);

	// a second surface sharing the vertex: its point moved, its screen did not
	shared->p = at(10, 10);
	render_vertex *b = test_vertex(at(300, 120)), *c = test_vertex(at(150, 300));
	render_triangle *second = test_triangle(_surface_subtype_object_triangle, shared, b, c);
	clip_surface(&view, &second->header);
	// The stored screen position is reused although p now projects to (10, 10). Changing a
	// vertex's point after its first clipping therefore has no effect on later surfaces.
	EXPECT_EQ(shared->screen.x, 150);
	EXPECT_EQ(shared->screen.y, 120);

	// row 0 and column 0 are outside
	render_vertex *corner = test_vertex(at(0, 0));
	clip_affine_vertex_to_all_planes(&view, corner);
	// Without an edge flag a vertex at (0, 0) is out on both sides, unlike one moved onto that row
	// by its flag.
	EXPECT_EQ(corner->flags & _vertex_out_flags, _vertex_out_left_flag | _vertex_out_top_flag);
}

// ---------------------------------------------------------------- questions of the builders

TEST_F(render_frame_test, visibility_spans_are_inclusive_and_tiles_answer_tile_only)
{
	// One span for each row from 10 to 12: cells 5 to 8, none, and the single cell 6. Both ends
	// belong to the span, so 5 and 8 are visible while 4 and 9 are not.
	mesh_span spans[3] = {{5, 8}, {EMPTY_SPAN_X0, EMPTY_SPAN_X1}, {6, 6}};
	// Stored row by row: tiles (0, 0) and (1, 1) are covered, the other two are not.
	uint8_t coverage[2 * 2] = {1, 0, 0, 1};
	mesh_region region = {};
	region.y0 = 10;
	region.y1 = 12;
	region.spans = spans;
	region.tile_x0 = 0;
	region.tile_x1 = 1;
	region.tile_y0 = 0;
	region.tile_y1 = 1;
	region.tile_width = 2;
	region.tile_height = 2;
	region.tile_coverage_array = coverage;

	struct
	{
		int32_t x, y;
		bool visible;
	} cells[] = {{5, 10, true}, {8, 10, true}, {4, 10, false}, {9, 10, false}, {6, 11, false}, {6, 12, true}, {6, 9, false}, {6, 13, false}};
	for (const auto &c : cells)
	{
		SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
		// The 511 moves the point towards the far end of its cell; it must still get the answer of
		// that cell, so 8 stays visible and 9 does not.
		world_point2d point = {c.x * WORLD_ONE + 511, c.y * WORLD_ONE};
		EXPECT_EQ(point_in_visible_mesh_region(&point, &region), c.visible);
		// Starts as true so that a call which leaves it untouched fails the check.
		bool tile_only = true;
		EXPECT_EQ(renderer_cell_region_visibility_test(&region, c.x, c.y, &tile_only), c.visible);
		EXPECT_FALSE(tile_only) << "volatile mode never answers tile-only";
	}

	// In this mode a cell outside the spans may still be visible through its tile. The spans are
	// asked first, so cell (6, 10) does not count as tile-only.
	set_global_maps_mode(_maps_mode_tiles);
	bool tile_only = false;
	EXPECT_TRUE(renderer_cell_region_visibility_test(&region, 6, 10, &tile_only));
	EXPECT_FALSE(tile_only);
	// cell (2, 3) is in tile (0, 0), covered; (20, 3) in tile (1, 0), not covered
	EXPECT_TRUE(renderer_cell_region_visibility_test(&region, 2, 3, &tile_only));
	EXPECT_TRUE(tile_only);
	EXPECT_FALSE(renderer_cell_region_visibility_test(&region, 20, 3, &tile_only));
	// A cell that is not visible at all is not tile-only either; the call has to clear the true
	// left by the one before.
	EXPECT_FALSE(tile_only);
	EXPECT_TRUE(renderer_cell_region_visibility_test(&region, 20, 20, &tile_only));
	EXPECT_FALSE(renderer_cell_region_visibility_test(&region, 40, 3, &tile_only)) << "outside the tile rectangle";
	// The mode is global, and the other tests expect the volatile one.
	set_global_maps_mode(_maps_mode_volatile);
}

// Recomputes the expected coordinates from the view's own rotation matrix and compares them with
// the transform, once plain and once mirrored, for a point on each side of the media surface.
TEST_F(render_frame_test, reflection_mirrors_in_the_media_of_the_cell)
{
	install(2, 2, [](mesh_header &, mesh_data_contents &contents) {
		// Every cell gets the same media height, so the result does not depend on which cell a
		// point falls in.
		for (mesh_cell &cell : contents.cells) cell.media_height = 200;
	});
	view_data view = test_view(screen);
	view.location.position = {100, 300, 900};
	view.location.pitch = angle(FULL_CIRCLE - 40); // looking down a little: world z reaches viewer z
	update_view_data(&view);
	const matrix3x3 &n = view.world_to_viewer_rotation;
	// Sums the products in 64 bits and shifts out the matrix's 14 fraction bits once at the end.
	// Shifting each product separately could round differently and miss the exact comparison.
	auto rotate = [&](int64_t dx, int64_t dy, int64_t dz, int j) { return int32_t((dx * n.n[0][j] + dy * n.n[1][j] + dz * n.n[2][j]) >> 14); };
	// With a zero here a change in height would not reach viewer z, and the z checks could not
	// tell mirrored from plain.
	ASSERT_NE(n.n[2][2], 0);

	struct
	{
		const char *name;
		world_point3d point;
		bool mirror_x_and_z;
	} cases[] = {{"below the media: only y mirrors", {3000, 1000, 50}, false}, {"above the media", {3000, 1000, 400}, true}};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		world_point3d plain, mirrored;
		int32_t z = transform_world_point_to_viewer_space(&view, &c.point, &plain, false);
		EXPECT_EQ(z, plain.z);
		transform_world_point_to_viewer_space(&view, &c.point, &mirrored, true);
		// A height z mirrors to 2 x 200 - z. The point at 50 goes to 350, so its dz changes from
		// -850 to -550; the point at 400 goes to 0, and from -500 to -900.
		int64_t dx = c.point.x - 100, dy = c.point.y - 300, dz = c.point.z - 900, dz_mirrored = 2 * 200 - c.point.z - 900;
		EXPECT_EQ(plain.x, rotate(dx, dy, dz, 0));
		EXPECT_EQ(plain.z, rotate(dx, dy, dz, 2));
		EXPECT_EQ(mirrored.y, rotate(dx, dy, dz_mirrored, 1));
		// Below the media surface x and z keep the plain height and only y uses the mirrored one;
		// above it all three use the mirrored one.
		EXPECT_EQ(mirrored.x, rotate(dx, dy, c.mirror_x_and_z ? dz_mirrored : dz, 0));
		EXPECT_EQ(mirrored.z, rotate(dx, dy, c.mirror_x_and_z ? dz_mirrored : dz, 2));
	}
}

TEST(render_codes, rasterizer_code_to_id)
{
	EXPECT_EQ(rasterizer_code_to_id(0), int32_t(make_tag("soft")));
	// Names of three letters are padded with a zero byte to fill the four-byte tag.
	EXPECT_EQ(rasterizer_code_to_id(1), int32_t(make_tag('d', '3', 'd', 0)));
	EXPECT_EQ(rasterizer_code_to_id(4), int32_t(make_tag('o', 'g', 'l', 0)));
	EXPECT_EQ(rasterizer_code_to_id(5), int32_t(make_tag("dx11")));
	// Codes outside the known range, above or below, give -1 rather than a tag.
	EXPECT_EQ(rasterizer_code_to_id(6), -1);
	EXPECT_EQ(rasterizer_code_to_id(-1), -1);
}

// ---------------------------------------------------------------- the pool

TEST_F(render_frame_test, pool_sizes_follow_this_build)
{
	// the 64-bit per-cell need replaces the 4-byte-pointer figure of 144
	EXPECT_EQ(RENDER_MEMORY_PER_CELL, sizeof(render_vertex *) + sizeof(render_vertex) + 2 * RENDER_MEMORY_PER_SURFACE);
	// Each cell needs a vertex, a pointer to it and two surfaces.
	EXPECT_GT(RENDER_MEMORY_PER_CELL, size_t(144));
	// Scales one megabyte by the growth per cell, multiplying before dividing so the ratio is not
	// cut to a whole number: 288 bytes per cell would give two megabytes.
	EXPECT_EQ(RENDER_MEMORY_ALLOWANCE, 1048576 * RENDER_MEMORY_PER_CELL / 144);
}

TEST_F(render_frame_test, bumps_align_to_eight_after_odd_texts)
{
	// The text takes 6 bytes with its terminator, so the request need not be a multiple of eight,
	// and the next block has to be moved up past it.
	char *text = static_cast<char *>(render_malloc(sizeof(render_text_rectangle) + strlen("Hello") + 1));
	void *next = render_malloc(sizeof(render_vertex));
	EXPECT_EQ(reinterpret_cast<uintptr_t>(next) % 8, 0u);
	EXPECT_GE(static_cast<char *>(next), text + sizeof(render_text_rectangle) + 6);
	EXPECT_EQ(render_memory_used() % 8, 0u);
}

// Fills the pool with the largest region, one vertex and two triangles per cell, and then sorts
// and draws it. A per-cell size that is too small would end the process in the loop with the
// out-of-memory exit.
TEST_F(render_frame_test, a_full_detail_tile_region_fits_once_the_pool_grows)
{
	const int32_t cells = TILES_MAXIMUM_MESH_REGION_WIDTH * TILES_MAXIMUM_MESH_REGION_WIDTH;
	new_render_scene(cells);
	EXPECT_GE(render_memory_size(), size_t(cells) * RENDER_MEMORY_PER_CELL + RENDER_MEMORY_ALLOWANCE);
	view_data view = test_view(screen);
	view.rasterizer_code = _rasterizer_opengl; // landscape triangles go in unclipped
	update_view_data(&view);
	mesh_region *region = render_new<mesh_region>();
	region->vertices = render_new<render_vertex *>(size_t(cells));
	render_surface_list *list = new_surface_list(render_new<render_surface_list>());
	view.main_surface_list = list;
	for (int32_t i = 0; i < cells; ++i)
	{
		render_vertex *vertex = test_vertex(at(100, 100));
		region->vertices[i] = vertex;
		for (int t = 0; t < 2; ++t)
		{
			// All three corners are the same vertex, which saves memory and would be culled as
			// degenerate if it were clipped. The z runs from -1 to -1000, so every triangle lies
			// ahead of the camera.
			render_triangle *triangle = test_triangle(_surface_subtype_mesh_triangle, vertex, vertex, vertex, -(i % 1000) - 1);
			// Gives eight different detail values in turn, which must come out as the eight chunks
			// counted below, however many triangles share each value.
			triangle->detail = uint32_t(i & 7) << 9;
			add_surface_to_surface_list(&view, &triangle->header);
		}
	}
	postprocess_scene(&view, list);
	int32_t chunks = 0;
	rasterize_surface_category(&chunks, get_surface_category(_surface_category_mesh), INT32_MAX, true, 0,
		[](void *context, render_surface **, int32_t) { ++*static_cast<int32_t *>(context); });
	EXPECT_EQ(chunks, 8);
	// Two triangles for each cell, so nothing was lost between the list and the category.
	EXPECT_EQ(get_surface_category(_surface_category_mesh)->count, uint32_t(2 * cells));
}

using render_pool_death_test = render_frame_test;

TEST_F(render_pool_death_test, exhaustion_ends_with_status_8_and_its_line)
{
	// The death test runs the call in a child process, so this process and its pool carry on
	// unharmed.
	EXPECT_EXIT(render_malloc(render_memory_size()), testing::ExitedWithCode(_error_out_of_memory), "Out of render memory!");
}

// Ordinary blocks grow upwards while the temporary sits at the top end, and the two must not meet.
// With 1024 bytes of room the temporary takes 512 and the first block 256, leaving 256; the next
// request, for 320, has to fail.
TEST_F(render_pool_death_test, a_bump_never_reaches_into_the_last_temporary)
{
	size_t room = render_memory_size() - render_memory_used();
	uint8_t *temporary = static_cast<uint8_t *>(render_temporary(room / 2));
	uint8_t *below = static_cast<uint8_t *>(render_malloc(room / 4));
	EXPECT_LE(below + room / 4, temporary);
	EXPECT_EXIT(render_malloc(room / 4 + 64), testing::ExitedWithCode(_error_out_of_memory), "Out of render memory!");
	// a smaller temporary frees the room again
	render_temporary(16);
	EXPECT_NE(render_malloc(room / 4 + 64), nullptr);
}

// ---------------------------------------------------------------- a frame of stubs

struct recorded_frame
{
	int32_t frames = 0;
	uint32_t category_counts[NUMBER_OF_SURFACE_CATEGORIES] = {};
	std::vector<int32_t> mesh_z; // the mesh category, farthest first
	std::vector<int16_t> stage_order;
};

// Global because the hook and the stages are plain functions with no context argument of their
// own.
recorded_frame recorded;

// Copies what it needs while the frame is being drawn, since the categories and the pool are
// reused by the next frame.
void record_hardware_frame(view_data *, render_surface_list *)
{
	recorded.frames++;
	for (int16_t c = 0; c < NUMBER_OF_SURFACE_CATEGORIES; ++c) recorded.category_counts[c] = get_surface_category(c)->count;
	const surface_category *mesh = get_surface_category(_surface_category_mesh);
	for (uint32_t i = 0; i < mesh->count; ++i) recorded.mesh_z.push_back(mesh->surfaces[i]->z);
}

mesh_region *stub_region(view_data *)
{
	// The region builder starts the scene's pool, so this has to come before anything is allocated
	// for the frame; a later reset would take back the region itself.
	new_render_scene(4);
	mesh_region *region = render_new<mesh_region>();
	*region = {};
	return region;
}

void add_mesh_triangle(view_data *view, int32_t z, uint16_t flags)
{
	// The same clockwise corners as the triangle kept in the culling test, so the winding cannot
	// be the reason for a missing surface.
	render_vertex *v[3] = {test_vertex(at(100, 100)), test_vertex(at(200, 100)), test_vertex(at(100, 200))};
	render_triangle *triangle = test_triangle(_surface_subtype_mesh_triangle, v[0], v[1], v[2], z, flags);
	add_surface_to_surface_list(view, &triangle->header);
}

void stub_objects(view_data *view)
{
	recorded.stage_order.push_back(_scene_stage_objects);
	// The rectangle has no flags and is expected among the translucent objects.
	add_surface_to_surface_list(view, &test_rectangle(-300)->header);
}

void stub_mesh(view_data *view)
{
	recorded.stage_order.push_back(_scene_stage_mesh);
	add_mesh_triangle(view, -500, 0);
	add_mesh_triangle(view, -100, 0);
	// The media flag sends this triangle to the media category, which is why the landscape keeps
	// two of the three.
	add_mesh_triangle(view, -300, _surface_media_flag);
}

void stub_update_maps(view_data *)
{
	recorded.stage_order.push_back(_scene_stage_update_maps);
}

// Replaces the region builder, three stages and the hardware hook, then renders twice: once with
// all stages, once with objects omitted. It checks both the order of the stages and where each
// surface ends up.
TEST_F(render_frame_test, stub_surfaces_run_through_render_scene_into_sorted_categories)
{
	recorded = {};
	render_hardware_services hardware = {};
	hardware.rasterize_scene_hardware = record_hardware_frame;
	register_render_hardware_services(&hardware);
	// Keeps the builder that was installed, so it can be put back at the end.
	render_mesh_region_proc previous_region = set_render_mesh_region_builder(stub_region);
	set_render_scene_stage(_scene_stage_objects, stub_objects);
	set_render_scene_stage(_scene_stage_mesh, stub_mesh);
	set_render_scene_stage(_scene_stage_update_maps, stub_update_maps);

	// Describes a hardware frame buffer by size and encoding only; there are no pixels behind it,
	// and the recording hook draws nothing.
	bitmap_data frame_buffer = {};
	frame_buffer.width = 640;
	frame_buffer.height = 480;
	frame_buffer.encoding = _opengl_frame_buffer_encoding;
	view_data view = test_view(&frame_buffer);
	view.rasterizer_code = _rasterizer_opengl;
	uint32_t frame_number = render_frame_number();
	render_scene(&view);

	EXPECT_EQ(recorded.frames, 1);
	EXPECT_EQ(render_frame_number(), frame_number + 1);
	EXPECT_EQ(recorded.category_counts[_surface_category_mesh], 2u);
	EXPECT_EQ(recorded.category_counts[_surface_category_media], 1u);
	EXPECT_EQ(recorded.category_counts[_surface_category_translucent_objects], 1u);
	// A category is ordered farthest first, the reverse of the main list, whose first surface is
	// the nearest.
	EXPECT_EQ(recorded.mesh_z, (std::vector<int32_t>{-500, -100}));
	// The order comes from render_scene and not from the registration above, where the mesh stage
	// was set before the map update.
	EXPECT_EQ(recorded.stage_order, (std::vector<int16_t>{_scene_stage_objects, _scene_stage_update_maps, _scene_stage_mesh}));
	// The three triangles and the one rectangle, 2 + 1 + 1 over the categories.
	EXPECT_EQ(view.main_surface_list->surface_count, 4);
	EXPECT_EQ(view.main_surface_list->first_surface->z, -100) << "nearest first";

	// objects omitted: the stage is skipped
	recorded.stage_order.clear();
	view.flags |= _render_view_omit_objects_flag;
	render_scene(&view);
	EXPECT_EQ(recorded.stage_order, (std::vector<int16_t>{_scene_stage_update_maps, _scene_stage_mesh}));

	set_render_scene_stage(_scene_stage_objects, nullptr);
	set_render_scene_stage(_scene_stage_mesh, nullptr);
	set_render_scene_stage(_scene_stage_update_maps, nullptr);
	set_render_mesh_region_builder(previous_region);
	// Replaces the recorder with a hook that does nothing, so a later frame neither records into
	// this test's data nor finds the hook missing.
	hardware.rasterize_scene_hardware = [](view_data *, render_surface_list *) {};
	register_render_hardware_services(&hardware);
}

} // namespace
