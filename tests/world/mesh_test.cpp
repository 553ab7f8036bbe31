// The landscape's answers on generated maps: cells, heights, triangles,
// terrain, the segment walk, cell flags, normals and level of detail.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mesh_test_support.h"

namespace {

constexpr int32_t W = SUBMESH_WIDTH; // one submesh: 32 x 32 cells

int32_t at(int32_t cell, int32_t offset)
{
	return cell * WORLD_ONE + offset;
}

class mesh_test : public generated_mesh_test
{
};

} // namespace

TEST_F(mesh_test, heights_at_corners_edges_and_seams)
{
	// A plane 10 x + 100 y everywhere except vertex (5, 5), raised to 512
	// above it: cells (4, 4) (even) and (5, 4) (odd) hold their diagonals.
	install(1, 1, [](mesh_header &, mesh_data_contents &contents) {
		for (int32_t y = 0; y < W; ++y)
			for (int32_t x = 0; x < W; ++x) cell_of(contents, W, x, y).height = int16_t(10 * x + 100 * y);
		cell_of(contents, W, 5, 5).height = int16_t(10 * 5 + 100 * 5 + 512);
	});
	auto height = [](int32_t x, int32_t y) {
		const world_point2d point = {x, y};
		return get_mesh_height(&point, _mesh_height_ground);
	};
	const int32_t base55 = 550, base44 = 440;
	struct
	{
		int32_t x, y, expected;
		const char *what;
	} cases[] = {
		{at(3, 5), at(5, 0), 530, "a vertex is its own height"},
		{at(3, 256), at(5, 0), 535, "the middle of a south edge"},
		{at(3, 256), at(5, 128), 560, "inside a plane cell (both triangles agree)"},
		{at(4, 256), at(4, 256), base44 + (10 + 100) / 2 + 256, "an even cell's centre: mean of its diagonal"},
		{at(4, 300), at(4, 300), base44 + (300 * 10 + 300 * 100) / 512 + 300, "on an even cell's diagonal (triangle 1)"},
		{at(4, 100), at(4, 400), base44 + (100 * 10 + 400 * 100) / 512 + 100, "even cell, triangle 0"},
		{at(4, 400), at(4, 100), base44 + (400 * 10 + 100 * 100) / 512 + 100, "even cell, triangle 1"},
		{at(5, 100), at(4, 100), 450 + (100 * 10 + 100 * 100) / 512 + 100, "odd cell, triangle 2"},
		{at(5, 400), at(4, 400), 450 + (400 * 10 + 400 * 100) / 512 + 112, "odd cell, triangle 3"},
		{at(5, 0), at(5, 0), base55 + 512, "the raised vertex"},
	};
	for (const auto &c : cases) EXPECT_EQ(height(c.x, c.y), c.expected) << c.what;

	EXPECT_EQ(get_mesh_triangle_index(at(4, 300), at(4, 300)), 1) << "u == v in an even cell";
	EXPECT_EQ(get_mesh_triangle_index(at(5, 200), at(4, 312)), 3) << "v == 512 - u in an odd cell";
	EXPECT_EQ(get_mesh_triangle_index(at(5, 200), at(4, 311)), 2);
	EXPECT_EQ(get_mesh_triangle_index(at(4, 299), at(4, 300)), 0);
}

TEST_F(mesh_test, height_types_media_and_unrendered_cells)
{
	install(1, 1, [](mesh_header &, mesh_data_contents &contents) {
		for (mesh_cell &cell : contents.cells) cell.height = -200, cell.media_height = 64;
		// Cell (2, 2) and its neighbours to the north and east are water.
		for (int32_t y = 2; y <= 3; ++y)
			for (int32_t x = 2; x <= 3; ++x) cell_of(contents, W, x, y).flags |= _mesh_cell_has_media_triangle_flags;
		cell_of(contents, W, 10, 10).flags |= _mesh_cell_is_not_rendered_flag;
	});
	const world_point2d water = {at(2, 100), at(2, 100)}, land = {at(8, 100), at(8, 100)};
	EXPECT_EQ(get_mesh_height(&water, _mesh_height_surface), 64);
	EXPECT_EQ(get_mesh_height(&water, _mesh_height_ground), -200);
	EXPECT_EQ(get_mesh_height(&water, _mesh_height_media), 64);
	EXPECT_EQ(get_mesh_height(&water, 7), 64) << "an unknown type is the surface";
	EXPECT_EQ(get_mesh_height(&land, _mesh_height_surface), -200);
	EXPECT_TRUE(get_mesh_reflectivity(&water));
	EXPECT_FALSE(get_mesh_reflectivity(&land));
	EXPECT_EQ(get_min_cell_height(), -200);
	EXPECT_EQ(get_max_cell_height(), 64);
	// Cell flags at load clear the unrendered bit away from row and column 0.
	EXPECT_FALSE(get_mesh_cell(10, 10)->flags & _mesh_cell_is_not_rendered_flag);
	get_mesh_cell(10, 10)->flags |= _mesh_cell_is_not_rendered_flag;
	const world_point2d hidden = {at(10, 5), at(10, 5)};
	EXPECT_EQ(get_mesh_height(&hidden, _mesh_height_ground), NONRENDERED_CELL_HEIGHT);
}

TEST_F(mesh_test, terrain_types_follow_the_triangle)
{
	install(1, 1, [](mesh_header &, mesh_data_contents &contents) {
		cell_of(contents, W, 6, 6).flags = make_cell_terrain_byte(_terrain_snow, _terrain_rocky);
		cell_of(contents, W, 7, 6).flags = make_cell_terrain_byte(_terrain_marsh, _terrain_forest);
	});
	const world_point2d even0 = {at(6, 10), at(6, 500)}, even1 = {at(6, 500), at(6, 10)};
	const world_point2d odd0 = {at(7, 10), at(6, 10)}, odd1 = {at(7, 500), at(6, 500)};
	EXPECT_EQ(get_mesh_terrain_type(&even0), _terrain_snow);
	EXPECT_EQ(get_mesh_terrain_type(&even1), _terrain_rocky);
	EXPECT_EQ(get_mesh_terrain_type(&odd0), _terrain_marsh);
	EXPECT_EQ(get_mesh_terrain_type(&odd1), _terrain_forest);
	reset_mesh_terrain_types(6, 6, 8, 7);
	EXPECT_EQ(get_mesh_terrain_type(&odd1), _terrain_grass);
}

TEST_F(mesh_test, off_mesh_cells_by_version)
{
	install_flat(2, 2); // 64 x 64
	mesh_cell *cells = get_mesh_cells();
	auto cell = [cells](int32_t x, int32_t y) { return cells + x + 64 * y; };
	struct
	{
		int16_t version;
		int32_t x, y;
		mesh_cell *expected;
	} cases[] = {
		{1800, -5, 3, cell(3, 3)},
		{1800, 100, 3, cell(3, 3)},
		{1800, 7, -1, cell(0, 0)},
		{1800, 7, 64, cell(63, 63)},
		{1511, 64, 0, cell(0, 0)},
		{1510, -5, 3, cell(59, 2)},
		{1510, -5, 0, cell(0, 0)},
		{1510, 70, 63, cell(63, 63)},
		{1300, 3, 900, cell(63, 63)},
		{1300, 64, 0, cell(0, 1)},
	};
	for (const auto &c : cases)
	{
		set_current_game_play_version(c.version);
		EXPECT_EQ(get_mesh_cell(c.x, c.y), c.expected) << "version " << c.version << " (" << c.x << ", " << c.y << ")";
	}
}

namespace {

std::vector<std::pair<int32_t, int32_t>> walked;
int32_t stop_after = -1;

bool record_cell(int32_t x, int32_t y, const world_point2d *, const world_point2d *)
{
	walked.push_back({x, y});
	return int32_t(walked.size()) == stop_after;
}

} // namespace

TEST_F(mesh_test, segment_walk_in_every_direction)
{
	typedef std::vector<std::pair<int32_t, int32_t>> cells;
	struct
	{
		world_point2d p0, p1;
		cells expected;
		const char *what;
	} cases[] = {
		{{100, 100}, {400, 300}, {{0, 0}}, "inside one cell"},
		{{100, 700}, {2000, 900}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}, "east along a row"},
		{{2000, 900}, {100, 700}, {{3, 1}, {2, 1}, {1, 1}, {0, 1}}, "west along a row"},
		{{700, 100}, {900, 2000}, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}, "north along a column"},
		{{900, 2000}, {700, 100}, {{1, 3}, {1, 2}, {1, 1}, {1, 0}}, "south along a column"},
		{{256, 256}, {1800, 1100}, {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {3, 1}}, "north-east, x major: the corner cell (1, 1); ends on the end column in row 1, though p1 lies in row 2"},
		{{1800, 1100}, {256, 256}, {{3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 0}, {0, 0}}, "south-west, x major"},
		{{1800, 256}, {256, 1100}, {{3, 0}, {2, 0}, {2, 1}, {1, 1}, {0, 1}, {0, 2}}, "north-west, x major"},
		{{256, 1100}, {1800, 256}, {{0, 2}, {0, 1}, {1, 1}, {2, 1}, {2, 0}, {3, 0}}, "south-east, x major"},
		{{256, 256}, {1100, 1800}, {{0, 0}, {0, 1}, {1, 1}, {1, 2}, {1, 3}}, "north, y major"},
		{{1100, 1800}, {256, 256}, {{2, 3}, {2, 2}, {1, 2}, {1, 1}, {0, 1}, {0, 0}}, "south, y major"},
		{{256, 256}, {1280, 1280}, {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}}, "exactly diagonal is y major"},
	};
	for (const auto &c : cases)
	{
		walked.clear();
		stop_after = -1;
		EXPECT_FALSE(obstruction_in_cells_crossed_by_segment(&c.p0, &c.p1, record_cell)) << c.what;
		EXPECT_EQ(walked, c.expected) << c.what;
	}
	walked.clear();
	stop_after = 3;
	const world_point2d p0 = {100, 700}, p1 = {2000, 900};
	EXPECT_TRUE(obstruction_in_cells_crossed_by_segment(&p0, &p1, record_cell));
	EXPECT_EQ(walked.size(), 3u) << "the walk stops at the first obstruction";
}

TEST_F(mesh_test, cell_flags_combine_the_four_cells_around_a_vertex)
{
	install(1, 1, [](mesh_header &, mesh_data_contents &contents) {
		// Cells (4..5, 4..5) all water; (9, 9) half water; (0, 0) keeps its stored bits.
		for (int32_t y = 4; y <= 5; ++y)
			for (int32_t x = 4; x <= 5; ++x) cell_of(contents, W, x, y).flags |= _mesh_cell_has_media_triangle_flags;
		cell_of(contents, W, 9, 9).flags |= _mesh_cell_triangle0_is_media_flag;
		cell_of(contents, W, 20, 20).flags |= _mesh_cell_was_or_is_on_fire_flag;
		cell_of(contents, W, 0, 0).flags |= _mesh_cell_was_or_is_on_fire_flag;
		// Water beside an unrendered cell: in column 0, which keeps the bit,
		// and inside, where the pass has cleared it by the time it is read.
		cell_of(contents, W, 1, 1).flags |= _mesh_cell_has_media_triangle_flags;
		cell_of(contents, W, 0, 0).flags |= _mesh_cell_is_not_rendered_flag;
		cell_of(contents, W, 15, 15).flags |= _mesh_cell_has_media_triangle_flags;
		cell_of(contents, W, 14, 14).flags |= _mesh_cell_is_not_rendered_flag;
	});
	EXPECT_TRUE(get_mesh_cell(5, 5)->flags & _mesh_vertex_is_animated_media_flag) << "all four around (5, 5) are water";
	EXPECT_FALSE(get_mesh_cell(4, 4)->flags & _mesh_vertex_is_animated_media_flag) << "(3, 3) is land";
	for (auto [x, y] : {std::pair{9, 9}, {10, 9}, {9, 10}, {10, 10}})
	{
		EXPECT_TRUE(get_mesh_cell(x, y)->flags & _mesh_vertex_is_media_flag) << x << ", " << y;
	}
	EXPECT_FALSE(get_mesh_cell(11, 11)->flags & _mesh_vertex_is_media_flag);
	EXPECT_FALSE(get_mesh_cell(20, 20)->flags & _mesh_cell_was_or_is_on_fire_flag);
	EXPECT_TRUE(get_mesh_cell(0, 0)->flags & _mesh_cell_was_or_is_on_fire_flag) << "row and column 0 are left as stored";
	EXPECT_FALSE(get_mesh_cell(1, 1)->flags & _mesh_vertex_is_media_flag) << "(0, 0) is not rendered";
	EXPECT_TRUE(get_mesh_cell(15, 15)->flags & _mesh_vertex_is_media_flag) << "(14, 14) was cleared before (15, 15)";
}

TEST_F(mesh_test, normal_table_and_cell_normals)
{
	// Ring 0 is straight up; ring 1 (elevation 16384 - 1092) has 7 entries.
	const precalculated_normal_data *up = get_precalculated_normal(0);
	EXPECT_EQ(up->normal.i, 0);
	EXPECT_EQ(up->normal.j, 0);
	EXPECT_EQ(up->normal.k, 16384);
	for (int16_t m = 1; m <= 7; ++m)
	{
		EXPECT_EQ(get_precalculated_normal(m)->normal.k, sine_table[angle_to_trig_index(16384 - 1092)]) << m;
	}
	EXPECT_NE(get_precalculated_normal(8)->normal.k, get_precalculated_normal(7)->normal.k);

	// A hill: a cone of 80 units a cell around vertex (16, 16).
	install(1, 1, [](mesh_header &, mesh_data_contents &contents) {
		for (int32_t y = 0; y < W; ++y)
			for (int32_t x = 0; x < W; ++x)
			{
				const int32_t distance = std::max(std::abs(x - 16), std::abs(y - 16));
				cell_of(contents, W, x, y).height = int16_t(std::max(0, 800 - 80 * distance));
			}
	});
	EXPECT_EQ(get_mesh_cell(2, 2)->normal, 0) << "flat ground: entry 0 for both triangles";

	// Hand-computed: the east flank rises 80 toward -x, so the normal leans
	// to +x by atan(80 / 512) = 8.9 degrees; the nearest entry is the one of
	// ring 1 (6 degrees) pointing along +x, m = 0: index 1.
	const mesh_cell *east_flank = get_mesh_cell(20, 14);
	EXPECT_EQ(east_flank->normal >> 8, 1);
	EXPECT_EQ(east_flank->normal & 0xff, 1);
	// The north flank leans to +y, (0, 2529, 16187) in integers. Ring 1's
	// nearest direction (m = 2 of 7, 102.9 degrees: (-385, 1662, 16295)) is
	// farther, at a squared distance of 911578, than ring 2's m = 3 of 13
	// (83.1 degrees: (415, 3367, 16029)), at 899433: index 1 + 7 + 3.
	const mesh_cell *north_flank = get_mesh_cell(14, 20);
	EXPECT_EQ(north_flank->normal >> 8, 11);
	EXPECT_EQ(north_flank->normal & 0xff, 11);
}

TEST_F(mesh_test, level_of_detail_words)
{
	install(1, 1, [](mesh_header &, mesh_data_contents &contents) {
		// Coarse cell (2, 2): cells (4..5, 4..5) all water, its middle vertex
		// raised (its centre lines need detail; its edges, which it shares
		// with its neighbours, stay flat).
		for (int32_t y = 4; y <= 5; ++y)
			for (int32_t x = 4; x <= 5; ++x) cell_of(contents, W, x, y).flags |= _mesh_cell_has_media_triangle_flags;
		cell_of(contents, W, 5, 5).height = 900;
		// Coarse cell (6, 6): a bump in the middle of its south edge (the
		// centre line through it stays within the cutoff).
		cell_of(contents, W, 13, 12).height = 100;
	});
	int32_t count = 0;
	uint16_t *words = get_mesh_LOD_data(&count);
	ASSERT_NE(words, nullptr);
	ASSERT_EQ(count, 16 * 16);
	auto word = [words](int32_t j, int32_t i) { return words[i * 16 + j]; };
	EXPECT_EQ(word(10, 10), 0x00f0) << "flat, rendered, no models, no media";
	EXPECT_EQ(word(2, 2), 0xfff0) << "all eight triangles water, whatever the slope";
	EXPECT_EQ(word(6, 6), 0x00f0 | _lod_south_detail_flag);
	EXPECT_EQ(word(6, 5), 0x00f0 | _lod_north_detail_flag) << "the neighbour shares the edge";

	// A model on cell (20, 21) (coarse (10, 10), its c01) needs its outer edges.
	get_mesh_cell(20, 21)->model_index = 3;
	recalculate_LOD_for_cell_region(20, 21, 20, 21);
	EXPECT_EQ(word(10, 10), 0x00f0 | _lod_north_detail_flag | _lod_west_detail_flag);
	EXPECT_TRUE(word(9, 10) & _lod_east_detail_flag);
	EXPECT_TRUE(word(10, 11) & _lod_south_detail_flag);

	// Forced detail shows on the neighbours' shared edges.
	make_cell_region_high_LOD(14, 8, 15, 9); // coarse (7, 4)
	EXPECT_EQ(word(7, 4) & _lod_detail_flags, _lod_detail_flags);
	EXPECT_EQ(word(6, 4) & _lod_detail_flags, _lod_east_detail_flag);
	EXPECT_EQ(word(8, 4) & _lod_detail_flags, _lod_west_detail_flag);
	EXPECT_EQ(word(7, 3) & _lod_detail_flags, _lod_north_detail_flag);
	EXPECT_EQ(word(7, 5) & _lod_detail_flags, _lod_south_detail_flag);
	EXPECT_EQ(word(6, 3) & _lod_detail_flags, 0) << "a corner of the ring shares no edge";

	// The crack rule reads neighbours in the flat array: east of a row's last
	// word is the next row's first; outside the array, the first or last word.
	uint16_t row_words[8] = {};
	row_words[4] = _lod_west_detail_flag; // (0, 1)
	eliminate_cracks_for_coarse_cell(3, 0, row_words, 4, 8);
	EXPECT_EQ(row_words[3], _lod_east_detail_flag);
	row_words[7] = _lod_east_detail_flag;
	eliminate_cracks_for_coarse_cell(3, 1, row_words, 4, 8);
	EXPECT_EQ(row_words[7], _lod_east_detail_flag) << "north of the last row reads the last word: its own south bit is clear";
	row_words[0] = _lod_north_detail_flag;
	eliminate_cracks_for_coarse_cell(0, 0, row_words, 4, 8);
	EXPECT_EQ(row_words[0], _lod_north_detail_flag | _lod_south_detail_flag) << "south of the first row reads the first word";
}

namespace {

// The height by the general rule, one lookup at a time: the cell found as
// any lookup finds it, its index, and each vertex checked against the cells.
world_distance reference_mesh_height(const world_point2d *point, int16_t height_type)
{
	const mesh_cell *cell = get_mesh_cell_at_point(point);
	if (cell->flags & _mesh_cell_is_not_rendered_flag) return NONRENDERED_CELL_HEIGHT;
	const int32_t index = get_mesh_cell_index(cell);
	if (index == NONE) return mesh_cell_surface_height(cell);
	static const int8_t dx[4][3] = {{0, 1, 0}, {1, 0, 1}, {0, 1, 0}, {1, 0, 1}};
	static const int8_t dy[4][3] = {{1, 1, 0}, {0, 0, 1}, {0, 0, 1}, {1, 1, 0}};
	const int16_t triangle = get_mesh_triangle_index(point->x, point->y);
	const int32_t width = get_mesh_width(), count = width * get_mesh_height_in_cells();
	int32_t heights[3];
	for (int i = 0; i < 3; ++i)
	{
		const int32_t vertex = index + dx[triangle][i] + dy[triangle][i] * width;
		const mesh_cell *corner = vertex >= 0 && vertex < count ? get_mesh_cells() + vertex : nullptr;
		heights[i] = !corner ? 0
			: height_type == _mesh_height_ground ? corner->height
			: height_type == _mesh_height_media  ? corner->media_height
												 : mesh_cell_surface_height(corner);
	}
	int32_t u = point->x & (WORLD_ONE - 1), v = point->y & (WORLD_ONE - 1);
	if (triangle == 1 || triangle == 3) u = WORLD_ONE - u;
	if (triangle == 0 || triangle == 3) v = WORLD_ONE - v;
	return heights[0] + (((heights[1] - heights[0]) * u + (heights[2] - heights[0]) * v) >> WORLD_FRACTIONAL_BITS);
}

} // namespace

TEST_F(mesh_test, heights_match_the_general_rule_everywhere)
{
	// Uneven ground and media, some water cells, and unrendered cells inside,
	// on the edges and in the corners; every cell and the ring around the mesh
	// are sampled at its corners, edges, diagonals and inside each triangle.
	install(1, 1, [](mesh_header &, mesh_data_contents &contents) {
		uint32_t seed = 12345;
		for (mesh_cell &cell : contents.cells)
		{
			seed = seed * 1103515245u + 12345u;
			cell.height = int16_t(int32_t(seed >> 16 & 0x7ff) - 1024);
			cell.media_height = int16_t(int32_t(seed >> 5 & 0x3ff) - 512);
			if (seed >> 30 == 0) cell.flags |= _mesh_cell_has_media_triangle_flags;
		}
	});
	for (const auto &[x, y] : {std::pair{4, 4}, {0, 7}, {W - 1, 9}, {12, W - 1}, {W - 1, W - 1}, {0, 0}, {W - 2, W - 2}})
		get_mesh_cell(x, y)->flags |= _mesh_cell_is_not_rendered_flag;

	const int32_t offsets[] = {0, 1, 100, 255, 256, 257, 411, 412, 511};
	const int16_t types[] = {_mesh_height_surface, _mesh_height_ground, _mesh_height_media, 7};
	for (const int16_t version : {int16_t(1510), int16_t(1800)})
	{
		set_current_game_play_version(version);
		for (int32_t cy = -2; cy <= W + 1; ++cy)
			for (int32_t cx = -2; cx <= W + 1; ++cx)
				for (const int32_t u : offsets)
					for (const int32_t v : offsets)
						for (const int16_t type : types)
						{
							const world_point2d point = {at(cx, u), at(cy, v)};
							ASSERT_EQ(get_mesh_height(&point, type), reference_mesh_height(&point, type))
								<< "version " << version << " cell " << cx << ", " << cy << " at " << u << ", " << v << " type " << type;
						}
	}
}
