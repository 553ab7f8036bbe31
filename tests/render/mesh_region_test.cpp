// The visible mesh region, the landscape triangles and the landscape maps,
// on generated maps (64 x 64 with hills, animated water and a model cell;
// 128 x 128 and 256 x 256 for tile mode). Each region is also written as a
// wireframe picture into the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "../world/mesh_test_support.h"
#include "definitions.h"
#include "landscape_maps.h"
#include "mesh_media_coverage.h"
#include "landscape_surfaces.h"
#include "mesh_region.h"
#include "render.h"
#include "render_picture_support.h"
#include "render_sort.h"
#include "render_test_support.h"

namespace
{

// Generates small maps and checks what the renderer derives from them: visible cells per row,
// landscape triangles, the volatile and tiled maps, splatted overlays and media runs. The fixture
// installs the terrain and sets up a camera. From there a view goes through build_mesh_region,
// then build_mesh_surface_list or update_maps, and the results are read back from the region, the
// surface list or the map. The maps mode, the mesh and the tile cache are global state, so the
// mode and cache are set before a region is built and put back afterwards.
constexpr int16_t W = 64;

// Shared ground for the map tests. SetUp leaves the renderer in volatile mode with definitions
// loaded but no terrain; a test calls install_landscape first and then builds its views with
// camera.
class mesh_region_test : public generated_mesh_test
{
protected:
	void SetUp() override
	{
		generated_mesh_test::SetUp();
		// A fatal assertion in the base SetUp returns only from that function, so without this
		// check the rest would run on a world that was not set up.
		if (HasFatalFailure()) return;
		// Static, so the definitions are initialized once per process, however many tests run; the
		// for_new_map call below is made for each test and is paired with the dispose in TearDown.
		static bool media_ready = false;
		if (!media_ready)
		{
			preinitialize_definitions();
			initialize_definitions(get_media_definitions());
			media_ready = true;
		}
		initialize_definitions_for_new_map(get_media_definitions());
		reset_render_test_services();
		screen = new_bitmap(640, 480, 0, _32bit_encoding, 0);
		set_global_maps_mode(_maps_mode_volatile);
		initialize_volatile_maps();
	}

	void TearDown() override
	{
		// The renderer's and the definitions' map data go first and the base class's world last,
		// the reverse of the order in SetUp.
		dispose_tile_cache_from_old_map();
		dispose_pointer(screen);
		dispose_definitions_from_old_map(get_media_definitions());
		generated_mesh_test::TearDown();
	}

	// Hills, a river of animated water in columns 20-27 (wobbling media),
	// and the map's models not limiting rendering.
	void install_landscape(int16_t submeshes = 2, bool models_dont_limit = true)
	{
		media_definition media = *get_default_media_definition();
		// The wobble has only a z part, so animation raises and lowers the water and never shifts
		// it sideways.
		media.wobble_magnitude = {0, 0, 40};
		media.wobble_phase_multiplier = {0, 0, 300};
		int16_t media_index = new_definition(get_media_definitions(), make_tag("tstw"), &media);
		// A fatal assertion in a helper leaves only the helper: the test that called it goes on,
		// without the terrain.
		ASSERT_NE(media_index, NONE);
		const int32_t width = submeshes * SUBMESH_WIDTH;
		install(submeshes, submeshes, [&](mesh_header &header, mesh_data_contents &contents) {
			header.media_type = media_index;
			if (models_dont_limit) header.flags |= _mesh_models_dont_limit_rendering_flag;
			for (int32_t y = 0; y < width; ++y)
				for (int32_t x = 0; x < width; ++x)
				{
					mesh_cell &cell = cell_of(contents, width, x, y);
					int32_t dx = x - 44, dy = y - 44;
					// A round hill centred on cell (44, 44): 200 + 900 = 1100 at the top, falling
					// with the squared distance until 4 x 15 x 15 = 900 cancels it 15 cells out.
					// Beyond that the ground is flat at 200, so the hill does not reach the river,
					// whose last column is 27.
					cell.height = int16_t(200 + std::max(0, 900 - 4 * (dx * dx + dy * dy)));
					cell.media_height = 300;
					if (x >= 20 && x < 28)
					{
						// The bed lies at 100 under a media height of 300, which makes it the
						// lowest ground on the map and leaves 200 units of water. Only these
						// columns get the media triangle flags.
						cell.height = 100;
						cell.flags |= _mesh_cell_has_media_triangle_flags;
					}
				}
		});
	}

	// A view of the screen at a camera; update_view_data has run.
	view_data camera(world_point3d position, angle yaw, angle pitch, int32_t tick_count = 0)
	{
		// Positions are in world units, 512 to a cell, so {32 * 512, 32 * 512, 4000} stands at
		// cell (32, 32). The location and tick are filled in before update_view_data, and a caller
		// that changes flags does so on the returned copy.
		view_data view = test_view(screen);
		view.location.position = position;
		view.location.yaw = yaw;
		view.location.pitch = pitch;
		view.tick_count = tick_count;
		update_view_data(&view);
		return view;
	}

	// The region, and the landscape's triangles in a fresh list.
	mesh_region *region_and_landscape(view_data *view, render_surface_list *list)
	{
		mesh_region *region = build_mesh_region(view);
		// build_mesh_surface_list needs the view to hold its region and its list already. The list
		// belongs to the caller and must outlive the view's use of it.
		view->region = region;
		view->main_surface_list = new_surface_list(list);
		build_mesh_surface_list(view, region);
		return region;
	}

	static int32_t span_cells(const mesh_region *region)
	{
		int32_t cells = 0;
		for (int32_t y = region->y0; y <= region->y1; ++y)
		{
			const mesh_span *span = mesh_region_span(region, y);
			// Both ends of a span are inside it, so {3, 5} counts 3 cells; x1 below x0 marks a row
			// with nothing visible and must not subtract from the sum.
			if (span->x1 >= span->x0) cells += span->x1 + 1 - span->x0;
		}
		return cells;
	}

	// Owned by the fixture: made in SetUp, lent to every view through camera, freed in TearDown.
	bitmap_data *screen = nullptr;
};

// A pitch below the horizon is written as the full circle less the drop, so this is one unit short
// of straight down.
constexpr angle looking_down = angle(FULL_CIRCLE - QUARTER_CIRCLE + 1);
constexpr angle at_horizon = angle(FULL_CIRCLE - 600);

// ---------------------------------------------------------------- regions

struct region_case
{
	const char *name;
	int16_t maps_mode;
	world_point3d position;
	angle yaw, pitch;
};

// Runs five cameras through the same bounds checks, then adds checks that depend on the view: the
// camera's own cell for the top-down ones, the pulled-back centre for the horizon ones. The map
// edge camera meets neither branch.
TEST_F(mesh_region_test, regions_of_top_down_horizon_and_edge_cameras)
{
	install_landscape();
	const region_case cases[] = {
		{"volatile top-down", _maps_mode_volatile, {32 * 512, 32 * 512, 4000}, 0, looking_down},
		{"volatile horizon", _maps_mode_volatile, {4 * 512, 32 * 512, 1200}, 0, at_horizon},
		{"volatile map edge", _maps_mode_volatile, {60 * 512, 62 * 512, 2000}, angle(5 * EIGHTH_CIRCLE), angle(FULL_CIRCLE - 5000)},
		{"tiles top-down", _maps_mode_tiles, {32 * 512, 32 * 512, 4000}, 0, looking_down},
		{"tiles horizon", _maps_mode_tiles, {4 * 512, 32 * 512, 1200}, 0, at_horizon},
	};
	for (const region_case &c : cases)
	{
		SCOPED_TRACE(c.name);
		// The mode has to be set before the region is built, since it decides how wide the region
		// may be.
		set_global_maps_mode(c.maps_mode);
		if (c.maps_mode == _maps_mode_tiles)
		{
			ASSERT_TRUE(initialize_tile_cache_for_new_map(false));
		}
		view_data view = camera(c.position, c.yaw, c.pitch);
		render_surface_list list;
		mesh_region *region = region_and_landscape(&view, &list);
		write_wireframe(&list, 640, 480, std::string("region ") + c.name);

		const int32_t limit = c.maps_mode == _maps_mode_tiles ? TILES_MAXIMUM_MESH_REGION_WIDTH : MAXIMUM_MESH_REGION_WIDTH;
		// The level-of-detail words cover blocks of 2 x 2 cells, so an even origin keeps the
		// region lined up with whole blocks.
		EXPECT_EQ(region->original_x0 % 2, 0);
		EXPECT_EQ(region->original_y0 % 2, 0);
		EXPECT_LE(region->original_width, limit);
		EXPECT_LE(region->original_height, limit);
		ASSERT_LE(region->y0, region->y1) << "a camera over the map sees some of it";
		// W - 1 is 63, so 62 is the largest last row accepted.
		EXPECT_LT(region->y1, W - 1) << "the last mesh row is never in the region";
		EXPECT_GT(list.surface_count, 0);
		for (int32_t y = region->y0; y <= region->y1; ++y)
		{
			const mesh_span *span = mesh_region_span(region, y);
			// The ends of an empty span say nothing about a position, so they are not held to the
			// region's limits.
			if (span->x1 < span->x0) continue;
			EXPECT_GE(span->x0, region->x0);
			EXPECT_LE(span->x1, region->x1);
			EXPECT_GE(span->x0, region->original_x0);
			EXPECT_LE(span->x1, region->max_span_x) << y;
		}
		// the frustum outline in cells, starting at its lowest point
		ASSERT_GE(region->frustum_corner_count, 3);
		for (int16_t i = 1; i < region->frustum_corner_count; ++i) EXPECT_GE(region->frustum_corners[i].y, region->frustum_corners[0].y);
		// every corner of a drawn triangle comes from the region's vertices
		for (const render_surface *surface = list.first_surface; surface; surface = surface->next_surface)
		{
			// The cast holds because the list was started empty and filled by
			// build_mesh_surface_list alone, which adds mesh triangles.
			const render_triangle *triangle = reinterpret_cast<const render_triangle *>(surface);
			// Pointers are compared, not positions: a triangle that carried its own copy of a
			// vertex would fail even with equal coordinates.
			for (const render_corner &corner : triangle->corners)
				EXPECT_EQ(corner.vertex, mesh_region_vertex(region, corner.vertex->mesh_vertex.x, corner.vertex->mesh_vertex.y));
		}
		if (c.pitch == looking_down)
		{
			// Shifting by 9 divides by 512 and turns a world coordinate into a cell: 16384 >> 9 =
			// 32.
			const mesh_span *span = mesh_region_span(region, c.position.y >> 9);
			ASSERT_NE(span, nullptr) << "the camera's own row";
			EXPECT_LE(span->x0, c.position.x >> 9);
			EXPECT_GE(span->x1, c.position.x >> 9);
		}
		else if (c.position.x == 4 * 512)
		{
			// the square's centre pulled back toward the camera's cell
			const int32_t pull = c.maps_mode == _maps_mode_tiles ? 126 : 30;
			// The camera stands in column 4, so the centre may lie at most at column 4 + 30 + 32 =
			// 66 in volatile mode and 4 + 126 + 32 = 162 in tile mode.
			int32_t centre_x = region->original_x0 + region->original_width / 2;
			EXPECT_LE(centre_x - 4, pull + 32);
			EXPECT_GT(span_cells(region), 100);
		}
		// This also runs after the volatile cases, which made no cache, and TearDown calls it once
		// more, so disposing must accept having nothing to free.
		dispose_tile_cache_from_old_map();
	}
	set_global_maps_mode(_maps_mode_volatile);
}

TEST_F(mesh_region_test, a_corner_ray_meeting_the_lowest_ground_is_shortened)
{
	install_landscape();
	// low over the map, looking a little down: the rays reach the ground
	// within a few cells, so the outline stays near the camera
	view_data view = camera({10 * 512, 32 * 512, 600}, 0, angle(FULL_CIRCLE - 9100));
	// The lowest ground is the river bed at 100, so a camera at 600 is 500 units above it, less
	// than the width of one cell.
	mesh_region *region = build_mesh_region(&view);
	int32_t farthest = 0;
	// Starting from 0 ignores corners behind the camera, which stands in column 10 and looks along
	// +x. The lower limit below then proves that the outline does extend ahead.
	for (int16_t i = 0; i < region->frustum_corner_count; ++i) farthest = std::max(farthest, region->frustum_corners[i].x - 10);
	EXPECT_LT(farthest, 30) << "a full-length ray would reach 360 cells";
	EXPECT_GT(farthest, 3);
}

TEST_F(mesh_region_test, animated_media_moves_with_the_local_time)
{
	install_landscape();
	view_data first = camera({24 * 512, 10 * 512, 3000}, QUARTER_CIRCLE, angle(FULL_CIRCLE - 4000), 0);
	mesh_region *region = build_mesh_region(&first);
	// Column 24 is inside the river; column 34 in the same row is flat, dry ground 30 rows from
	// the hill's centre and serves as the control.
	render_vertex *water = mesh_region_vertex(region, 24, 14);
	render_vertex *land = mesh_region_vertex(region, 34, 14);
	ASSERT_NE(water, nullptr);
	ASSERT_NE(land, nullptr);
	// Copied by value, so the comparison holds even if the next build writes into the same
	// vertices.
	const world_point3d water_then = water->p, land_then = land->p;

	view_data second = camera({24 * 512, 10 * 512, 3000}, QUARTER_CIRCLE, angle(FULL_CIRCLE - 4000), 7);
	region = build_mesh_region(&second);
	water = mesh_region_vertex(region, 24, 14);
	land = mesh_region_vertex(region, 34, 14);
	// The wobble is vertical in the world, but p is seen from a tilted camera, so the change may
	// show in any of the three coordinates.
	EXPECT_TRUE(water->p.x != water_then.x || water->p.y != water_then.y || water->p.z != water_then.z);
	EXPECT_EQ(land->p.y, land_then.y);
	EXPECT_EQ(land->p.z, land_then.z);

	// omitting media puts the corner back on the ground
	const int32_t water_y = water->p.y;
	// The same camera and tick as the second view, so the media flag is the only thing that can
	// move the corner.
	view_data dry = camera({24 * 512, 10 * 512, 3000}, QUARTER_CIRCLE, angle(FULL_CIRCLE - 4000), 7);
	dry.flags |= _render_view_omit_media_flag;
	region = build_mesh_region(&dry);
	EXPECT_NE(mesh_region_vertex(region, 24, 14)->p.y, water_y);
}

TEST_F(mesh_region_test, a_model_cell_stays_in_its_span_off_screen)
{
	install_landscape();
	// looking at the horizon: the camera's own square lies behind it
	const view_data view = camera({20 * 512, 32 * 512, 1500}, 0, at_horizon);
	// build_mesh_region takes a view it may change, so each build starts from a fresh copy of the
	// same camera.
	view_data copy = view;
	mesh_region *region = build_mesh_region(&copy);
	// a corner the outline reached but the cull left out, away from every span
	int32_t model_x = -1, model_y = -1;
	// The break below leaves only the inner loop; the test of model_x in this condition stops the
	// outer one, with -1 standing for not found.
	for (int32_t y = region->y0; y <= region->y1 && model_x < 0; ++y)
		for (int32_t x = region->original_x0; x <= region->max_span_x; ++x)
		{
			render_vertex *vertex = mesh_region_vertex(region, x, y);
			const mesh_span *span = mesh_region_span(region, y);
			// The vertex may be null where the region holds no corner. The cell must lie more than
			// one column left of the span, or in an empty row, so that only the model can bring it
			// in on the second build.
			if (vertex && (vertex->flags & _vertex_discarded_flag) && (x < span->x0 - 1 || span->x1 < span->x0))
			{
				model_x = x, model_y = y;
				break;
			}
		}
	ASSERT_GE(model_x, 0) << "no culled corner found";
	get_mesh_cell(model_x, model_y)->model_index = 0;
	copy = view;
	region = build_mesh_region(&copy);
	const mesh_span *span = mesh_region_span(region, model_y);
	EXPECT_LE(span->x0, model_x);
	EXPECT_GE(span->x1, model_x);
	get_mesh_cell(model_x, model_y)->model_index = NONE;
}

TEST_F(mesh_region_test, an_empty_region_has_no_visible_cell)
{
	install_landscape();
	view_data view = camera({32 * 512, 32 * 512, 3000}, 0, looking_down);
	// -400000 / 512 puts the camera about 781 cells before the map's first column and row.
	view.location.position = {-400000, -400000, 3000}; // far off the map
	mesh_region *region = build_mesh_region(&view);
	bool tile_only = true;
	EXPECT_FALSE(renderer_cell_region_visibility_test(region, 0, 0, &tile_only));
	world_point2d origin = {0, 0};
	EXPECT_FALSE(point_in_visible_mesh_region(&origin, region));
	render_surface_list list;
	view.region = region;
	view.main_surface_list = new_surface_list(&list);
	// Building from a region with nothing visible must be harmless and leave the list empty.
	build_mesh_surface_list(&view, region);
	EXPECT_EQ(list.surface_count, 0);
}

// ---------------------------------------------------------------- level of detail

// The block's triangles, each as its three corners relative to the block.
std::multiset<std::vector<int>> block_triangles(const render_surface_list *list, int32_t bx, int32_t by, int *media = nullptr)
{
	// Corners are numbered i + 3j over the block's 3 x 3 vertices: 0 to 2 along the top, 4 in the
	// centre, 8 last. Vertex (37, 17) in block (36, 16) is 1 + 3 = 4. Their order within a
	// triangle is kept, so a comparison also checks the winding, and the multiset keeps
	// duplicates.
	std::multiset<std::vector<int>> triangles;
	if (media) *media = 0;
	for (const render_surface *surface = list->first_surface; surface; surface = surface->next_surface)
	{
		const render_triangle *triangle = reinterpret_cast<const render_triangle *>(surface);
		std::vector<int> corners;
		bool inside = true;
		for (const render_corner &corner : triangle->corners)
		{
			int i = corner.vertex->mesh_vertex.x - bx, j = corner.vertex->mesh_vertex.y - by;
			// The number alone is ambiguous outside the block: i = 3, j = 0 gives 3, just like i =
			// 0, j = 1. This flag is what rejects such triangles.
			if (i < 0 || i > 2 || j < 0 || j > 2) inside = false;
			corners.push_back(i + 3 * j);
		}
		// the block's centre is in every triangle of the block
		const bool large = corners == std::vector<int>{8, 2, 0} || corners == std::vector<int>{0, 6, 8}
			|| corners == std::vector<int>{2, 0, 6} || corners == std::vector<int>{6, 8, 2};
		// The two large triangles of word 0 have no corner at the centre, so they are recognized
		// by their exact corner order instead; without that the word 0 cases would count nothing.
		if (!inside || (std::find(corners.begin(), corners.end(), 4) == corners.end() && !large)) continue;
		triangles.insert(corners);
		if (media && (render_surface_flags(surface) & _surface_media_flag)) ++*media;
	}
	return triangles;
}

// Writes a chosen word for one block, builds the landscape and counts that block's triangles. Both
// blocks lie on flat ground at 200 away from the river, so the word alone decides the result,
// including the media triangles.
TEST_F(mesh_region_test, level_of_detail_words_choose_the_triangles)
{
	install_landscape(2, false);
	const int32_t bx = 36, by = 16; // (36 xor 16) >> 1 & 1 = 0
	const int32_t bx1 = 38; // (38 xor 16) >> 1 & 1 = 1
	// As the cases show, the low four bits split edges, the next four render cells, and bits 8 and
	// 9 mark media on the top edge. Four triangles meet at the centre and each split edge adds
	// one: 4 + 1 = 5 for 0x00f1, 4 + 4 = 8 for 0x00ff. 0x00d1 clears the top-right cell's bit and
	// loses one of the five.
	struct lod_case
	{
		const char *name;
		int32_t x;
		uint16_t word;
		size_t triangles;
		int media;
		bool discard_corner;
	} cases[] = {
		{"word 0: two by the diagonal", bx, 0, 2, 0, false},
		{"word 0 on the other diagonal", bx1, 0, 2, 0, false},
		{"top edge only", bx, 0x00f1, 5, 0, false},
		{"all edges", bx, 0x00ff, 8, 0, false},
		{"all edges, no cell rendered", bx, 0x000f, 0, 0, false},
		{"top edge, top-right cell not rendered", bx, 0x00d1, 4, 0, false},
		{"media bits of the top edge", bx, 0x03ff, 8, 2, false},
		{"a discarded corner", bx, 0x00ff, 6, 0, true},
	};
	int32_t count = 0;
	uint16_t *lod = get_mesh_LOD_data(&count);
	ASSERT_NE(lod, nullptr);
	for (const lod_case &c : cases)
	{
		SCOPED_TRACE(c.name);
		// One word per 2 x 2 cells, row by row: block (36, 16) is 8 x 32 + 18 = 274 and block (38,
		// 16) is 275.
		const int32_t word = (by / 2) * (W / 2) + c.x / 2;
		const uint16_t saved = lod[word];
		lod[word] = c.word;
		view_data view = camera({37 * 512, 17 * 512, 4000}, 0, looking_down);
		view.rasterizer_code = _rasterizer_opengl; // built triangles, none culled
		// The steps of region_and_landscape are written out here because a vertex must be flagged
		// after the region is built and before its triangles are.
		mesh_region *region = build_mesh_region(&view);
		// This is corner 0 of the block. With all edges split it belongs to two of the eight
		// triangles, which leaves 6.
		if (c.discard_corner) mesh_region_vertex(region, c.x, by)->flags |= _vertex_discarded_flag;
		render_surface_list list;
		view.region = region;
		view.main_surface_list = new_surface_list(&list);
		build_mesh_surface_list(&view, region);
		int media = 0;
		std::multiset<std::vector<int>> triangles = block_triangles(&list, c.x, by, &media);
		EXPECT_EQ(triangles.size(), c.triangles);
		EXPECT_EQ(media, c.media);
		if (c.word == 0)
		{
			if (c.x == bx) EXPECT_EQ(triangles, (std::multiset<std::vector<int>>{{8, 2, 0}, {0, 6, 8}}));
			else EXPECT_EQ(triangles, (std::multiset<std::vector<int>>{{2, 0, 6}, {6, 8, 2}}));
		}
		// Put back so that the next case changes one word of an otherwise untouched map.
		lod[word] = saved;
	}
}

TEST_F(mesh_region_test, landscape_triangles_carry_filtering_z_and_coordinates)
{
	install_landscape();
	view_data view = camera({37 * 512, 17 * 512, 4000}, 0, looking_down);
	view.flags |= _render_view_filtering_flag;
	render_surface_list list;
	mesh_region *region = region_and_landscape(&view, &list);
	ASSERT_GT(list.surface_count, 0);
	for (const render_surface *surface = list.first_surface; surface; surface = surface->next_surface)
	{
		const render_triangle *triangle = reinterpret_cast<const render_triangle *>(surface);
		EXPECT_TRUE(render_surface_flags(surface) & _surface_filtered_flag);
		EXPECT_EQ(render_surface_subtype(surface), _surface_subtype_mesh_triangle);
		// Depth grows more negative away from the camera, so the minimum is the farthest corner.
		int32_t farthest = std::min({triangle->corners[0].vertex->p.z, triangle->corners[1].vertex->p.z, triangle->corners[2].vertex->p.z});
		EXPECT_EQ(surface->z, farthest);
		for (const render_corner &corner : triangle->corners)
		{
			// volatile mode: cells relative to the region's corner
			EXPECT_EQ(corner.u, uint16_t(corner.vertex->mesh_vertex.x - region->x0));
			EXPECT_EQ(corner.v, uint16_t(corner.vertex->mesh_vertex.y - region->y0));
		}
	}
}

// ---------------------------------------------------------------- maps

TEST_F(mesh_region_test, volatile_maps_rebuild_on_a_new_time_or_a_moved_view_only)
{
	install_landscape();
	// no landscape collection: the copy reads zero
	memset(get_volatile_color_map(), 0xaa, VOLATILE_MAP_WIDTH * VOLATILE_MAP_WIDTH);
	// The map was filled with 0xaa, so the zero expected later can only come from a write made
	// after the fill.
	reset_volatile_maps();
	view_data view = camera({32 * 512, 32 * 512, 4000}, 0, looking_down, 5);
	view.region = build_mesh_region(&view);
	// The changed flag stays set until it is cleared, so it is cleared before an update whose
	// effect is to be measured.
	clear_volatile_maps_changed();
	update_maps(&view);
	EXPECT_TRUE(volatile_maps_changed());
	EXPECT_EQ(get_volatile_x0(), view.region->x0);
	EXPECT_EQ(get_volatile_color_map()[0], 0) << "a missing submesh bitmap reads as zero";

	clear_volatile_maps_changed();
	// A new view and a newly built region with the same values: the decision to rebuild must rest
	// on position and time, not on which objects are passed.
	view_data still = camera({32 * 512, 32 * 512, 4000}, 0, looking_down, 5);
	still.region = build_mesh_region(&still);
	update_maps(&still);
	EXPECT_FALSE(volatile_maps_changed()) << "a standing camera at one local time";

	// Only the tick differs from the standing view. The flag needs no clearing here, because the
	// check above has just found it false.
	view_data later = camera({32 * 512, 32 * 512, 4000}, 0, looking_down, 6);
	later.region = build_mesh_region(&later);
	update_maps(&later);
	EXPECT_TRUE(volatile_maps_changed());

	clear_volatile_maps_changed();
	// One cell to the side at the same tick as the last update, so movement is the only possible
	// cause of a rebuild.
	view_data moved = camera({33 * 512, 32 * 512, 4000}, 0, looking_down, 6);
	moved.region = build_mesh_region(&moved);
	update_maps(&moved);
	EXPECT_TRUE(volatile_maps_changed());
}

// One overlay splat with the texels it must leave. The third row and column of the expected values
// lie outside an aligned 2 x 2 overlay, so they also show that nothing spills over.
struct splat_case
{
	const char *name;
	uint8_t mode;
	uint16_t density;
	uint8_t texel, pixel;
	int32_t x0, y0; // 64ths of a texel
	uint8_t expected[3][3]; // texels (1..3, 1..3) after painting a 2 x 2 overlay at (1, 1)
};

// Weights are in 64ths and the product is shifted down by 12. Half a texel right, the first column
// gets 31 x 63 x 254 = 496062, >> 12 = 121, and the second gets both shares, back to 246. Light is
// added and capped: 200 + 246 gives 255. The minimum mode works even with density 0, so density
// plays no part in it.
TEST(landscape_overlays, splat_limits_and_carries)
{
	const splat_case cases[] = {
		// aligned: fx = fy = 63, w = 65535 x 255 >> 16 = 254, (63 x 63 x 254) >> 12 = 246 on the overlay's own texels
		{"light, aligned", _map_overlay_light, 65535, 0, 255, 64, 64, {{246, 246, 0}, {246, 246, 0}, {0, 0, 0}}},
		{"light never above 255", _map_overlay_light, 65535, 200, 255, 64, 64, {{255, 255, 200}, {255, 255, 200}, {200, 200, 200}}},
		{"density 0 changes nothing", _map_overlay_light, 0, 100, 255, 64, 64, {{100, 100, 100}, {100, 100, 100}, {100, 100, 100}}},
		{"shadow density 0 changes nothing", _map_overlay_shadow, 0, 200, 255, 64, 64, {{200, 200, 200}, {200, 200, 200}, {200, 200, 200}}},
		// (255 - 246) x 200 / 256 = 7, floored at 64
		{"shadow floored at 64", _map_overlay_shadow, 65535, 200, 255, 64, 64, {{64, 64, 200}, {64, 64, 200}, {200, 200, 200}}},
		{"a dark texel stays dark", _map_overlay_shadow, 65535, 40, 255, 64, 64, {{40, 40, 40}, {40, 40, 40}, {40, 40, 40}}},
		// half a texel right: fx = 31; the first column keeps 31 x 255, the second 31 x 255 + 32 x 255;
		// the spill past the last column is dropped
		{"half a texel right", _map_overlay_light, 65535, 0, 255, 96, 64, {{121, 246, 0}, {121, 246, 0}, {0, 0, 0}}},
		{"minimum", _map_overlay_minimum, 0, 90, 50, 64, 64, {{50, 50, 90}, {50, 50, 90}, {90, 90, 90}}},
	};
	for (const splat_case &c : cases)
	{
		SCOPED_TRACE(c.name);
		uint8_t map[8 * 8];
		memset(map, c.texel, sizeof(map));
		const uint8_t pixels[2 * 2] = {c.pixel, c.pixel, c.pixel, c.pixel};
		rasterize_volatile_shadow_map_overlay(map, 8, c.mode, c.density, pixels, 2, 2, 2, c.x0, c.y0);
		for (int y = 0; y < 3; ++y)
			for (int x = 0; x < 3; ++x) EXPECT_EQ(map[(1 + y) * 8 + 1 + x], c.expected[y][x]) << x << ", " << y;
		// Texel (0, 0) lies before the overlay's first row and column and must keep its value.
		EXPECT_EQ(map[0], c.texel);
	}
	// an overlay off the map or reaching past it is cut
	uint8_t map[8 * 8] = {};
	const uint8_t pixels[3 * 3] = {255, 255, 255, 255, 255, 255, 255, 255, 255};
	// The overlay starts at column -1 of the last row, so its second and third columns land on
	// texels 0 and 1 and its lower two rows fall off the map.
	rasterize_volatile_shadow_map_overlay(map, 8, _map_overlay_light, 65535, pixels, 3, 3, 3, -64, 7 * 64);
	EXPECT_EQ(map[7 * 8 + 0], 246);
	EXPECT_EQ(map[7 * 8 + 1], 246);
	EXPECT_EQ(map[7 * 8 + 2], 0);
	// Starting at texel 8 is already past the right edge, and starting at -3 in the next call ends
	// at -1, so neither call has a texel to write.
	rasterize_volatile_shadow_map_overlay(map, 8, _map_overlay_light, 65535, pixels, 3, 3, 3, 8 * 64, 0);
	rasterize_volatile_shadow_map_overlay(map, 8, _map_overlay_light, 65535, pixels, 3, 3, 3, -3 * 64, 0);
}

// Tiles start 14 cells apart, ten to a row here, so cell (17, 17) is in tile 1 x 10 + 1 = 11. Cell
// 14 is the first of tile column 1 and also lies in the border of column 0, so an overlay there
// must join both; at (14, 14) that makes four tiles.
TEST_F(mesh_region_test, tile_mode_overlays_join_every_tile_they_touch_with_its_border)
{
	install_landscape(4); // 128 x 128 cells: 10 x 10 tiles
	ASSERT_TRUE(initialize_tile_cache_for_new_map(false));
	new_render_scene(0);
	int32_t count = 0;
	mesh_tile *tiles = get_mesh_tiles(&count);
	const uint8_t pixels[4] = {255, 255, 255, 255};
	struct
	{
		const char *name;
		int32_t cell_x, cell_y;
		uint8_t mode;
		std::vector<int32_t> tiles; // indexes that got it
	} cases[] = {
		{"inside one tile", 17, 17, _map_overlay_shadow, {11}},
		{"on a tile's first cell", 14, 17, _map_overlay_shadow, {10, 11}},
		{"at the map's corner", 0, 0, _map_overlay_light, {0}},
		{"at a tile corner", 14, 14, _map_overlay_shadow, {0, 1, 10, 11}},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		// The tiles keep their lists between cases, so they are emptied first; otherwise earlier
		// overlays would be counted again.
		for (int32_t i = 0; i < count; ++i) tiles[i].light_map_overlays = tiles[i].shadow_map_overlays = nullptr;
		view_data view = {};
		render_map_overlay overlay = {c.cell_x * WORLD_ONE + 64, c.cell_y * WORLD_ONE + 64, pixels, 2, 2, 2, 65535, c.mode, nullptr};
		add_overlay_to_overlay_lists(&view, &overlay);
		EXPECT_EQ(view.shadow_map_overlays, nullptr) << "tile mode fills the tiles' lists only";
		std::vector<int32_t> got;
		// Indexes are gathered in rising order, so the expected lists must be sorted too.
		for (int32_t i = 0; i < count; ++i)
			if (tiles[i].light_map_overlays || tiles[i].shadow_map_overlays) got.push_back(i);
		EXPECT_EQ(got, c.tiles);
	}
	// a row shorter than the overlay is ignored
	render_map_overlay narrow = {0, 0, pixels, 2, 2, 1, 65535, _map_overlay_shadow, nullptr};
	view_data view = {};
	// In volatile mode the overlay goes to the view's own list, which makes its acceptance or
	// refusal visible there.
	set_global_maps_mode(_maps_mode_volatile);
	add_overlay_to_overlay_lists(&view, &narrow);
	EXPECT_EQ(view.shadow_map_overlays, nullptr);
	narrow.bytes_per_row = 2;
	add_overlay_to_overlay_lists(&view, &narrow);
	EXPECT_NE(view.shadow_map_overlays, nullptr);
}

// There are 256 pages, and 300 tiles ask for one. The first call fills the pages in list order and
// leaves tiles 256 to 299 waiting; the second lists tiles 100 to 299, so 156 keep their pages and
// 44 take over ones released by tiles 0 to 99.
TEST_F(mesh_region_test, more_than_256_visible_tiles_wait_for_a_page)
{
	install_landscape(8); // 256 x 256 cells: 19 x 19 tiles
	ASSERT_TRUE(initialize_tile_cache_for_new_map(false));
	int32_t tile_count = 0;
	mesh_tile *tiles = get_mesh_tiles(&tile_count);
	ASSERT_EQ(tile_count, 19 * 19);
	// The last tile starts at 18 x 14 = 252 and would run past the map's last cell if it were not
	// cut.
	EXPECT_EQ(tiles[19 * 18 + 18].mesh_x1, 255) << "the last tiles are cut at the map's edge";

	new_render_scene(0);
	// Built by hand, with only the coverage list filled in, so the number of visible tiles does
	// not depend on a camera.
	mesh_region region = {};
	uint16_t covered[300];
	for (uint16_t i = 0; i < 300; ++i) covered[i] = i;
	region.tile_coverage_list = covered;
	region.tile_coverage_list_size = 300;
	cache_tiles_for_region(&region, true);
	EXPECT_EQ(region.dirty_tile_list_size, 256);
	EXPECT_EQ(tiles[255].page, 255);
	EXPECT_EQ(tiles[256].page, NO_TILE_PAGE_AVAILABLE);
	// Pages lie 16 to a row, so page 17 is the second page of the second row.
	EXPECT_EQ(tiles[17].page_x, 1 * PAGE_TEXELS);
	EXPECT_EQ(tiles[17].page_y, 1 * PAGE_TEXELS);
	// A page is 128 / 8 = 16 cells wide. With this offset the tile's first cell lands at 17, one
	// cell inside the page that starts at 16, leaving room for the border.
	EXPECT_EQ(tiles[17].u_off, 128 / 8 - tiles[17].mesh_x + 1);

	// the next frame at the same time sees fewer tiles: the waiting ones get pages, the others keep theirs
	region.tile_coverage_list = covered + 100;
	region.tile_coverage_list_size = 200;
	cache_tiles_for_region(&region, false);
	EXPECT_EQ(region.dirty_tile_list_size, 44);
	EXPECT_EQ(tiles[150].page, 150) << "kept";
	EXPECT_GE(tiles[299].page, 0);
	EXPECT_LT(tiles[299].page, 100) << "a page freed by the tiles no longer seen";
}

} // namespace

namespace
{

// The same run is read with opposite ends open: the world test takes positions after the first
// number up to and including the second, the overlay walk from the first up to but not including
// the second. For a run of 4 to 9 that is 5 to 9 against 4 to 8.
TEST(landscape_media, the_world_test_and_the_overlay_walk_differ_at_a_position)
{
	// one row of 16 texels: media from position 4 to 9
	std::vector<bool> is_media(16 * 1, false);
	for (int x = 5; x < 10; ++x) is_media[size_t(x)] = true;
	std::vector<int16_t> runs = make_mesh_media_coverage(is_media, 16, 1);
	// The length is given in bytes, two for each int16_t.
	build_mesh_media_coverage(runs.data(), int32_t(runs.size() * 2), 16, 1);
	const int16_t *row = mesh_media_coverage_row(0);
	ASSERT_NE(row, nullptr);
	const int32_t position = row[0];
	struct
	{
		int32_t x;
		bool world, overlay;
	} cases[] = {
		{position - 1, false, false},
		{position, false, true}, // at the position: dry for the world, media for the overlay
		{position + 1, true, true},
		{row[1], true, false},
		{row[1] + 1, false, false},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.x);
		EXPECT_EQ(mesh_media_coverage_test(c.x, 0), c.world);
		EXPECT_EQ(permanent_overlay_texel_is_media(row, c.x, 16), c.overlay);
	}
	dispose_mesh_media_coverage();
}

} // namespace
