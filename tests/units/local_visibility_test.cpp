// The local team's view on a 32 x 32 cell test map: the sight bitmaps'
// shapes at the mesh corners, who is drawn, the cycle's swap with and
// without limited visibility, the permanent map and the overhead centre;
// on a 128 x 128 cell map, every disc against the cell-by-cell rule.
#include "command_test_support.h"

#include "local_visibility.h"

namespace {

class local_visibility_test : public command_map_test
{
protected:
	void TearDown() override
	{
		set_monster_visibility_updates_enabled(true);
		command_map_test::TearDown();
	}

	static void set_limited(bool limited)
	{
		if (limited) game->option_flags |= _game_option_limited_visibility_flag;
		else game->option_flags &= ~uint32_t(_game_option_limited_visibility_flag);
	}

	static int count_cells(const uint32_t *buffer, uint8_t value)
	{
		int count = 0;
		for (int32_t y = 0; y < get_mesh_height_in_cells(); ++y)
			for (int32_t x = 0; x < get_mesh_width(); ++x) count += get_visibility_cell(buffer, x, y) == value;
		return count;
	}

	static void move_to_cell(int16_t monster_index, int32_t x, int32_t y)
	{
		object_data *object = get_object_data(unit(monster_index)->object_index);
		object->location.position.x = x * WORLD_ONE + WORLD_ONE_HALF;
		object->location.position.y = y * WORLD_ONE + WORLD_ONE_HALF;
	}
};

TEST_F(local_visibility_test, a_unit_in_a_corner_marks_the_quarter_disc_on_the_mesh)
{
	// A nearsighted swordsman (outer radius 22, inner 20) in each corner,
	// drawn alone in a game of limited visibility.
	set_limited(true);
	start_map({{0, 0, 0, 0}, {0, 31, 31, 0}});
	ASSERT_EQ(get_mesh_width(), 32);
	for (const int16_t drawn : {int16_t(0), int16_t(1)})
	{
		SCOPED_TRACE(drawn == 0 ? "corner (0, 0)" : "corner (31, 31)");
		unit(int16_t(1 - drawn))->extra_flags |= _monster_has_no_visibility_extra_flag;
		unit(drawn)->extra_flags &= ~_monster_has_no_visibility_extra_flag;
		dispose_monster_visibility_from_old_map();
		build_initial_monster_visibility();

		// Offsets (column k, row j) from the unit's cell; half-widths are
		// rounded square roots. Rows 20 and beyond are never seen close, so
		// (0, 20) is seen from afar while (20, 0) is seen close.
		const struct
		{
			int32_t k, j;
			uint8_t value;
		} cells[] = {
			{0, 0, 3}, {20, 0, 3}, {21, 0, 1}, {22, 0, 1}, {23, 0, 0},
			{14, 16, 3}, {15, 16, 1}, {17, 16, 1}, {18, 16, 0},
			{9, 19, 3}, {10, 19, 1}, {13, 19, 1}, {14, 19, 0},
			{0, 20, 1}, {11, 20, 1}, {12, 20, 0},
			{7, 22, 1}, {8, 22, 0}, {0, 23, 0},
		};
		const int32_t sign = drawn == 0 ? 1 : -1, origin = drawn == 0 ? 0 : 31;
		for (const auto &c : cells)
		{
			EXPECT_EQ(get_visibility_cell(visibility_front_buffer, origin + sign * c.k, origin + sign * c.j), c.value)
				<< "offset (" << c.k << ", " << c.j << ")";
		}
		// Nothing beyond the quarter: the far corner and the far edges stay unseen.
		EXPECT_EQ(get_visibility_cell(visibility_front_buffer, 31 - origin, 31 - origin), 0);
		EXPECT_EQ(get_visibility_cell(visibility_front_buffer, 31 - origin, origin), 0);
		EXPECT_EQ(get_visibility_cell(visibility_front_buffer, origin, 31 - origin), 0);
		// Front and back hold the same starting view.
		const visibility_global_data *globals = get_visibility_globals();
		EXPECT_EQ(memcmp(globals->front_buffer, globals->back_buffer, size_t(globals->buffer_size)), 0);
	}
}

TEST_F(local_visibility_test, only_the_local_team_is_drawn_and_never_ambient_life)
{
	set_limited(true);
	// 0 a local swordsman, 1 an enemy archer, 2 a local swordsman off the
	// map, 3 a teammate's swordsman (player 2 of team 0).
	start_map({{0, 4, 4, 0}, {1, 28, 28, 1}, {0, 28, 4, 0}, {0, 4, 28, 2}});
	unit(2)->flags |= _monster_has_left_the_mesh_flag;
	build_initial_monster_visibility();
	EXPECT_EQ(get_visibility_cell(visibility_front_buffer, 4, 4), 3) << "own unit";
	EXPECT_EQ(get_visibility_cell(visibility_front_buffer, 4, 28), 3) << "a teammate's unit";
	EXPECT_EQ(get_visibility_cell(visibility_front_buffer, 31, 31), 0) << "the enemy's corner";
	EXPECT_EQ(get_visibility_cell(visibility_front_buffer, 31, 0), 0) << "the unit off the map";

	// An allied team is still another team.
	game->option_flags |= _game_option_allow_alliances_flag;
	ally_with_team(0, 1, true);
	ally_with_team(1, 0, true);
	ASSERT_TRUE(teams_are_allied(0, 1));
	unit(0)->extra_flags |= _monster_has_no_visibility_extra_flag;
	unit(3)->extra_flags |= _monster_has_no_visibility_extra_flag;
	dispose_monster_visibility_from_old_map();
	build_initial_monster_visibility();
	EXPECT_EQ(count_cells(visibility_front_buffer, 0), 32 * 32) << "an ally adds nothing";

	// Ambient life reveals nothing even on the local team.
	unit(0)->extra_flags &= ~_monster_has_no_visibility_extra_flag;
	monster_definition *definition = get_monster_definition(unit(0)->type);
	const int16_t monster_class = definition->monster_class;
	definition->monster_class = _monster_class_ambient_life;
	dispose_monster_visibility_from_old_map();
	build_initial_monster_visibility();
	definition->monster_class = monster_class;
	EXPECT_EQ(count_cells(visibility_front_buffer, 0), 32 * 32) << "ambient life";
}

TEST_F(local_visibility_test, the_swap_keeps_the_last_cycle_and_the_permanent_map_keeps_everything)
{
	set_limited(true);
	start_map({{0, 4, 4, 0}, {0, 10, 6, 0}});
	build_initial_monster_visibility();
	point2d center;
	get_center_of_visibility_buffer(&center);
	EXPECT_EQ(center.x, 7);
	EXPECT_EQ(center.y, 5);
	EXPECT_TRUE(should_draw_overhead_observer_position());
	const visibility_global_data *globals = get_visibility_globals();

	// A cycle with nothing drawn changes nothing in a game of limited visibility.
	std::vector<uint32_t> front(visibility_front_buffer, visibility_front_buffer + globals->buffer_size / 4);
	swap_visibility_buffers();
	EXPECT_EQ(memcmp(front.data(), visibility_front_buffer, size_t(globals->buffer_size)), 0);

	// One unit goes to the far corner: the next cycle shows only it there
	// and the cleared back buffer; the permanent map has both views.
	move_to_cell(0, 31, 31);
	unit(1)->extra_flags |= _monster_has_no_visibility_extra_flag;
	build_monster_visibility(0);
	build_monster_visibility(1);
	swap_visibility_buffers();
	EXPECT_EQ(get_visibility_cell(visibility_front_buffer, 31, 31), 3);
	EXPECT_EQ(get_visibility_cell(visibility_front_buffer, 0, 0), 0);
	EXPECT_EQ(count_cells(globals->back_buffer, 0), 32 * 32) << "the new back buffer starts unseen";
	EXPECT_EQ(get_visibility_cell(visibility_permanent_buffer, 0, 0), 3);
	EXPECT_EQ(get_visibility_cell(visibility_permanent_buffer, 31, 31), 3);
	// What the camera asks: ground seen close at any time, nothing off the mesh.
	EXPECT_TRUE(local_cell_was_clearly_seen(31, 31));
	EXPECT_TRUE(local_cell_was_clearly_seen(4, 4));
	EXPECT_FALSE(local_cell_was_clearly_seen(31, 0));
	EXPECT_FALSE(local_cell_was_clearly_seen(32, 31));
	EXPECT_FALSE(local_cell_was_clearly_seen(-1, 4));
	get_center_of_visibility_buffer(&center);
	EXPECT_EQ(center.x, 31);
	EXPECT_EQ(center.y, 31);
}

TEST_F(local_visibility_test, without_limited_visibility_every_cell_is_seen_close)
{
	set_limited(false);
	start_map({{0, 4, 4, 0}});
	build_initial_monster_visibility();
	EXPECT_EQ(count_cells(visibility_front_buffer, 3), 32 * 32);
	// Even a cycle in which nobody was drawn.
	unit(0)->extra_flags |= _monster_has_no_visibility_extra_flag;
	swap_visibility_buffers();
	EXPECT_EQ(count_cells(visibility_front_buffer, 3), 32 * 32);
	EXPECT_TRUE(visibility_word_shows_cell(20, 20));
}

TEST_F(local_visibility_test, with_updates_disabled_nothing_is_drawn_or_swapped)
{
	set_limited(true);
	start_map({{0, 4, 4, 0}});
	set_monster_visibility_updates_enabled(false);
	build_initial_monster_visibility();
	EXPECT_EQ(count_cells(visibility_front_buffer, 0), 32 * 32);
	EXPECT_FALSE(visibility_word_shows_cell(4, 4));
	EXPECT_FALSE(should_draw_overhead_observer_position());
}

TEST_F(local_visibility_test, every_sight_disc_is_ored_in_whole_at_any_cell_on_or_off_the_mesh)
{
	// A 128 x 128 cell map (eight words a row): the discs of every type at
	// columns on each side of the mesh's edges and of word boundaries, some
	// rows beyond the mesh, over a patterned buffer that must only gain bits.
	set_limited(true);
	start_map({{0, 4, 4, 0}}, 4);
	build_initial_monster_visibility();
	ASSERT_EQ(get_mesh_width(), 128);
	ASSERT_EQ(get_mesh_height_in_cells(), 128);
	const visibility_global_data *globals = get_visibility_globals();
	const size_t words = size_t(globals->buffer_size) / 4;
	const int32_t row_words = 128 / VISIBILITY_CELLS_PER_WORD;

	const struct
	{
		int16_t type;
		int32_t inner, outer;
	} types[] = {{_visibility_type_nearsighted, 20, 22}, {_visibility_type_farsighted, 26, 28}, {_visibility_type_submerged, 10, 12},
		{_visibility_type_long_range, 36, 38}};
	std::vector<int32_t> columns = {-39, -38, -23, -5, 0, 1, 7, 12, 15, 16, 17, 22, 28, 31, 38, 39, 40, 64, 71, 88, 89, 90, 99, 105, 106, 111,
		115, 116, 127, 128, 140, 165, 166, 167};
	for (int32_t column = 41; column <= 56; ++column) columns.push_back(column); // every place in a word, every disc on the mesh
	const int32_t rows[] = {-39, -20, 0, 37, 64, 100, 127, 150, 166};

	std::vector<uint32_t> expected(words);
	int discs = 0, wrong = 0;
	for (const auto &t : types)
	{
		// And the rows where the disc's top or bottom row meets the mesh's edge, or just passes it.
		std::vector<int32_t> disc_rows(std::begin(rows), std::end(rows));
		disc_rows.insert(disc_rows.end(), {t.outer - 1, t.outer, 127 - t.outer, 128 - t.outer});
		for (const int32_t row : disc_rows)
			for (const int32_t column : columns)
			{
				for (size_t word = 0; word < words; ++word) globals->back_buffer[word] = uint32_t(word * 0x9e3779b9u) & 0x8a51c224u;
				expected.assign(globals->back_buffer, globals->back_buffer + words);
				for (int32_t j = -t.outer; j <= t.outer; ++j)
				{
					const int32_t y = row + j;
					if (y < 0 || y >= 128) continue;
					const int32_t w = std::min(t.outer, isqrt(uint32_t((t.outer + 1) * (t.outer + 1) - j * j)));
					const int32_t close = std::abs(j) < t.inner ? std::min(t.inner, isqrt(uint32_t((t.inner + 1) * (t.inner + 1) - j * j))) : -1;
					for (int32_t k = -w; k <= w; ++k)
					{
						const int32_t x = column + k;
						if (x < 0 || x >= 128) continue;
						const uint32_t value = std::abs(k) <= close ? _cell_seen_close : _cell_seen_from_afar;
						expected[size_t(y * row_words + x / VISIBILITY_CELLS_PER_WORD)] |= value << (2 * (x % VISIBILITY_CELLS_PER_WORD));
					}
				}
				rasterize_visibility_bitmap(t.type, column, row);
				++discs;
				if (memcmp(expected.data(), globals->back_buffer, words * 4) != 0 && ++wrong <= 5)
				{
					ADD_FAILURE() << "type " << t.type << " at cell (" << column << ", " << row << ")";
				}
			}
	}
	EXPECT_EQ(wrong, 0) << "of " << discs << " discs";
}

} // namespace
