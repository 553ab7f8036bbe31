// The interface tag on the demo data's menu map: its collection, fonts and
// colours, the narration fonts looked up once, a colour row shorter than
// the colours, a missing tag; and the band's surfaces and the facing
// arrow's points.
#include <gtest/gtest.h>

#include <vector>

#include "shell_program_fixture.h"
#include "action_dispatch.h"
#include "collections.h"
#include "definitions.h"
#include "errors.h"
#include "fonts.h"
#include "game.h"
#include "interface_definition.h"
#include "overhead_text.h"
#include "render_services.h"
#include "shell_main.h"
#include "string_lists.h"

namespace
{

// Runs the shell as far as the main menu and checks what the menu map's interface tag provides:
// its collection, fonts and colour row, and what the renderer receives through the shell. The
// program is started once for the whole suite, and before each test the fixture selects the menu,
// runs an update and requires a loaded definition. The tests therefore work on live shared data,
// and the colour row's size, the statistics switch and the interface itself are put back after
// being changed. The selection band and the facing arrow are checked as pure geometry, from the
// rectangles and points that their builders fill in.
class interface_definition_test : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { start_shell_program("vael_interface"); }

	void SetUp() override
	{
		// The state must be set before the update, because it is the update that acts on it. A
		// failed ASSERT here also keeps the test body from running, so the tests may use the
		// definition without a check of their own.
		set_game_state(_game_state_displaying_main_menu);
		shell_update_everything();
		ASSERT_NE(get_interface_definition(), nullptr) << "the menu's map loads 'stin'";
	}
};

TEST_F(interface_definition_test, the_map_loads_its_collection_fonts_and_colours)
{
	const interface_definition *definition = get_interface_definition();
	EXPECT_EQ(shell_get_interface_collection(), get_collection_index(make_tag("intf")));
	EXPECT_NE(get_interface_color_table_index(), NONE);
	for (int16_t i = 0; i < NUMBER_OF_PRELOADED_INTERFACE_FONTS; ++i)
	{
		EXPECT_NE(definition->font_indexes[i], NONE) << i;
		EXPECT_EQ(shell_get_interface_font_index(i), definition->font_indexes[i]);
	}
	// This must be read before the getter is called for the same font, since that call is what
	// looks it up.
	EXPECT_EQ(definition->font_indexes[_narration_header_font_tag], NONE) << "the narration's fonts wait for their first use";
	EXPECT_NE(shell_get_interface_font_index(_narration_header_font_tag), NONE);
	EXPECT_EQ(shell_get_interface_font_index(6), NONE);

	// The demo's colour row: pixel n is colour n (the font's last).
	rgb_color color;
	get_interface_color(_interface_color_font, &color);
	// Channels have 16 bits, and comparing only the high byte makes the check independent of how
	// the low byte is filled.
	EXPECT_EQ(color.red >> 8, 240);
	EXPECT_EQ(color.green >> 8, 226);
	EXPECT_EQ(color.blue >> 8, 190);
	get_interface_color(_interface_color_band_selection, &color);
	EXPECT_EQ(color.red >> 8, 250);
	EXPECT_EQ(color.green >> 8, 220);
	// Both ends just outside the range, -1 and the count itself, fall back to index 0 and do not
	// read outside the row.
	for (int16_t outside : {int16_t(-1), int16_t(NUMBER_OF_INTERFACE_COLORS)})
		EXPECT_EQ(get_interface_color_index(outside), 0) << outside;
}

// The selection lays sequences 0, 1, 2 and 4 of the interface collection on
// the ground (a destination, a waypoint, an attack, impassable ground).
TEST_F(interface_definition_test, the_interface_collection_holds_the_ground_markers)
{
	const int16_t collection = shell_get_interface_collection();
	for (int16_t sequence : {0, 1, 2, 4})
	{
		const int16_t bitmap = get_sequence_bitmap_index(collection, sequence, 0, 0, nullptr, nullptr);
		EXPECT_GT(bitmap, _interface_bitmap_background_tile) << sequence << ": a picture of its own, not the colours or the tile";
		EXPECT_NE(get_sequence_bitmap(collection, sequence, 0, 0, nullptr, nullptr), nullptr) << sequence;
	}
}

TEST_F(interface_definition_test, a_short_colour_row_gives_entry_0_beyond_its_pixels)
{
	bitmap_data *row = get_interface_bitmap(_interface_bitmap_color_table);
	ASSERT_NE(row, nullptr);
	ASSERT_EQ(row->width * row->height, NUMBER_OF_INTERFACE_COLORS);
	const int16_t width = row->width, height = row->height;
	// Taken while the row still has its full size, to compare with the answer from the shortened
	// one.
	const int16_t colour_39 = get_interface_color_index(39);
	// The loaded bitmap itself is cut to 40 pixels, so 39 is the last index with a pixel and 40
	// the first without. The font's colour comes last in the row and therefore falls back to 0 as
	// well, although its index is a valid one.
	row->width = 40;
	row->height = 1;
	EXPECT_EQ(get_interface_color_index(39), colour_39);
	EXPECT_EQ(get_interface_color_index(40), 0);
	EXPECT_EQ(get_interface_color_index(_interface_color_font), 0);
	// The bitmap belongs to the loaded collection, so its size must be restored for the tests that
	// follow. Only EXPECTs stand between the change and this point, so a failure does not skip it.
	row->width = width;
	row->height = height;
}

TEST_F(interface_definition_test, a_narration_font_not_found_is_looked_up_once)
{
	// The getter hands out a const pointer to the live definition. The cast lets the test plant a
	// tag that no font has, and this must happen before the first request for the caption font.
	auto *definition = const_cast<interface_definition *>(get_interface_definition());
	definition->font_tags[_narration_caption_font_tag] = make_tag("nfnt");
	EXPECT_EQ(shell_get_interface_font_index(_narration_caption_font_tag), NONE);
	EXPECT_EQ(definition->font_tags[_narration_caption_font_tag], NONE_TAG) << "the tag is forgotten, so no lookup follows";
	EXPECT_EQ(shell_get_interface_font_index(_narration_caption_font_tag), NONE);
}

// The renderer draws overhead texts and its text in the interface's fonts
// only through what the shell registers.
TEST_F(interface_definition_test, the_renderer_reads_overhead_texts_and_interface_fonts_from_the_shell)
{
	EXPECT_EQ(render_interface_font_index(1), shell_get_interface_font_index(1));
	EXPECT_EQ(render_interface_font_index(2), shell_get_interface_font_index(2));
	// The player's statistics switch reaches the rankings overlay.
	display_switches *switches = get_display_switches();
	const bool saved = switches->display_in_game_stats;
	for (bool on : {true, false})
	{
		switches->display_in_game_stats = on;
		EXPECT_EQ(render_in_game_statistics_switch_on(), on);
	}
	switches->display_in_game_stats = saved;

	// The strings are found through their tag, because the index of a list depends on the loaded
	// data.
	const int16_t list = string_list_tag_to_string_index(make_tag("swrs"));
	ASSERT_NE(list, NONE);
	shell_initialize_overhead_text_for_new_map(); // the menu's map keeps none
	const rgb_color gold = {65535, 50000, 10000, 0};
	struct row
	{
		int16_t string_list, string;
		const char *text; // nullptr: none drawn
	};
	// String 3 and the list NONE have no text to draw. Such texts are still accepted into the
	// pool, as the ASSERT on the index shows, and only the renderer's request for them returns
	// false.
	const row rows[] = {{list, 1, "swordsmen"}, {list, 0, "swordsman"}, {list, 3, nullptr}, {NONE, 0, nullptr}};
	for (const row &r : rows)
	{
		const overhead_text_data data = {NONE, r.string_list, r.string, shell_get_interface_font_index(1), -1,
			_draw_string_center_horizontal_flag, gold, 30};
		const int16_t index = shell_new_overhead_text(&data);
		ASSERT_NE(index, NONE);
		render_overhead_text text = {};
		EXPECT_EQ(render_get_overhead_text(index, &text), r.text != nullptr) << r.string;
		if (r.text)
		{
			EXPECT_STREQ(text.text, r.text);
			EXPECT_EQ(text.font_index, shell_get_interface_font_index(1));
			EXPECT_EQ(text.style, -1);
			EXPECT_EQ(text.color.green, gold.green);
			EXPECT_EQ(text.text_flags, uint32_t(_draw_string_center_horizontal_flag));
		}
		// The deletion frees the place for the next row and lets the same index be asked for again
		// while nothing lives there.
		shell_delete_overhead_text(index);
		EXPECT_FALSE(render_get_overhead_text(index, &text)) << "a deleted text is gone";
	}
}

TEST_F(interface_definition_test, a_missing_interface_tag_is_data_missing)
{
	// The loaded interface has to go before another is initialized, and the error state is cleared
	// so that the error read below can only come from this attempt.
	shell_dispose_interface_from_old_map();
	reset_error_state();
	EXPECT_FALSE(shell_initialize_interface_for_new_map(make_tag("nint")));
	EXPECT_EQ(get_pending_error(), 11) << "Data Missing";
	EXPECT_STREQ(get_last_error_text(), "interface appearance missing.");
	reset_error_state();
	// The failed attempt is disposed of too, and the real tag is loaded again so that the shared
	// program has its interface back.
	shell_dispose_interface_from_old_map();
	EXPECT_TRUE(shell_initialize_interface_for_new_map(make_tag("stin")));
}

// One band with the surfaces expected from it. Each surface is flattened to a row of numbers so
// that whole lists can be compared at once, which also fixes their order.
struct band_case
{
	rectangle2d band;
	bool software;
	std::vector<std::vector<int32_t>> surfaces; // top, left, bottom, right, transparency, black
};

TEST(interface_overlays, the_band_is_a_frame_above_4_by_4_and_one_rectangle_below)
{
	// Right and bottom are exclusive, so 635 to 640 is 5 wide. The frame is 2 pixels thick: the
	// bars take rows 100-102 and 118-120, and the sides run only from 102 to 118, so no
	// half-transparent pixel is drawn twice. That leaves a single column, 637 to 638, for the
	// interior.
	const band_case cases[] = {
		// 5 wide: the frame; the shaded interior only off the software rasterizer.
		{{100, 635, 120, 640}, true,
			{{100, 635, 102, 640, 32768, 0}, {118, 635, 120, 640, 32768, 0}, {102, 635, 118, 637, 32768, 0}, {102, 638, 118, 640, 32768, 0}}},
		{{100, 635, 120, 640}, false,
			{{100, 635, 102, 640, 32768, 0}, {118, 635, 120, 640, 32768, 0}, {102, 635, 118, 637, 32768, 0}, {102, 638, 118, 640, 32768, 0},
				{102, 637, 118, 638, 54613, 1}}},
		// 3 wide: one rectangle, on both rasterizers.
		{{100, 637, 120, 640}, false, {{100, 637, 120, 640, 32768, 0}}},
		// 1 wide at the right edge: the 2 pixels ending there.
		{{100, 639, 120, 640}, true, {{100, 638, 120, 640, 32768, 0}}},
		{{100, 639, 120, 640}, false, {{100, 638, 120, 640, 32768, 0}}},
		// 1 wide and 1 high elsewhere: widened outward.
		{{10, 20, 11, 21}, true, {{10, 20, 12, 22, 32768, 0}}},
		// 1 high at the bottom edge: inward.
		{{479, 20, 480, 40}, true, {{478, 20, 480, 40, 32768, 0}}},
	};
	for (const band_case &c : cases)
	{
		// Five entries are the most needed: four sides of the frame and the interior.
		rectangle2d rectangles[5];
		uint16_t transparencies[5];
		bool black[5];
		// The screen size lets the builder see when a thin band touches the right or bottom edge.
		// There 639-640 grows to 638-640, while 20-21 in the open grows to 20-22.
		const int16_t count = build_band_selection_rectangles(&c.band, 640, 480, c.software, rectangles, transparencies, black);
		std::vector<std::vector<int32_t>> got;
		for (int16_t i = 0; i < count; ++i)
			got.push_back({rectangles[i].top, rectangles[i].left, rectangles[i].bottom, rectangles[i].right, transparencies[i], black[i]});
		EXPECT_EQ(got, c.surfaces) << c.band.left << "-" << c.band.right << (c.software ? " software" : " hardware");
	}
}

// The result is the number of polygons, counts holds the corners of each, and their points follow
// one another in a single array. The first style has a shaft of 4 points and then a head of 3, so
// the tip is point 4. The other style is one triangle with its tip at point 0.
TEST_F(interface_definition_test, the_arrow_points_896_ahead_or_597_in_the_other_style)
{
	const world_point3d start = {10000, 20000, 300};
	world_point3d points[7];
	int16_t counts[2];
	ASSERT_EQ(build_facing_arrow(&start, 0, false, points, counts), 2);
	EXPECT_EQ(counts[0], 4);
	EXPECT_EQ(counts[1], 3);
	EXPECT_EQ(points[4].x, 10000 + 896);
	EXPECT_EQ(points[4].y, 20000);
	EXPECT_EQ(points[0].y, 20000 + 32) << "the base's corners lie 32 to each side";
	EXPECT_EQ(points[3].y, 20000 - 32);
	// The shaft ends at 768 and the tip lies at 896, so the head reaches 128 beyond the shaft.
	EXPECT_EQ(points[1].x, 10000 + 768);
	EXPECT_LT(points[5].x, points[4].x) << "the head's corners lie behind the tip";
	// The arrow lies flat, with all 7 points at the height of the start.
	for (const world_point3d &p : points) EXPECT_EQ(p.z, 300);

	ASSERT_EQ(build_facing_arrow(&start, 0, true, points, counts), 1);
	EXPECT_EQ(counts[0], 3);
	EXPECT_EQ(points[0].x, 10000 + 597);
	EXPECT_EQ(points[0].y, 20000);
	// The two rear corners share one x at facing 0, so the back edge is square to the direction.
	EXPECT_EQ(points[1].x, points[2].x);

	// Due north the tip moves along y only.
	build_facing_arrow(&start, QUARTER_CIRCLE, false, points, counts);
	EXPECT_EQ(points[4].x, 10000);
	EXPECT_EQ(points[4].y, 20000 + 896);
}

} // namespace
