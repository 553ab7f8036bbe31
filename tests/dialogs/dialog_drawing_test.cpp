// Dialog drawing: dirty rectangles grown over overlapping controls and
// carried to newer dialogs, transparent dialogs, the focused control drawn
// last, backgrounds, and the walk of the dialogs' own pictures.
#include "dialog_harness.h"

namespace {

class dialog_drawing : public dialog_test
{
};

// Keeps the order of drawing and any repeats. Only item numbers are kept, so equal items of two
// dialogs look alike.
std::vector<int16_t> drawn_items(void)
{
	std::vector<int16_t> items;
	for (const verb_record &record : harness.verbs)
		if (record.verb == _control_draw_verb) items.push_back(record.item);
	return items;
}

TEST_F(dialog_drawing, a_dirty_item_redraws_what_it_overlaps_and_nothing_else)
{
	// Item 2 spans 10 to 40, 5 spans 30 to 60 and 8 spans 55 to 70 on both axes, so 2 reaches 8
	// only through 5. Item 7 starts at 100 and touches none of them.
	open_dialog_tags({bina("ovlp", {0, 0, 200, 200},
		{{STAND_IN_TAG, 2, {10, 10, 40, 40}, 0, 2}, {STAND_IN_TAG, 5, {30, 30, 60, 60}, 0, 5}, {STAND_IN_TAG, 7, {100, 100, 120, 120}, 0, 7},
			{STAND_IN_TAG, 8, {55, 55, 70, 70}, 0, 8}})});
	dialog_data *dialog = new_dialog(make_tag("ovlp"), nullptr, nullptr, -1, 0);
	render();
	harness.verbs.clear();
	set_dialog_item_dirty(dialog, 2);
	render();
	std::vector<int16_t> items = drawn_items();
	// Sorted because only the set matters here, not the order of drawing.
	std::sort(items.begin(), items.end());
	// 2 overlaps 5, which overlaps 8: the fixed point reaches all three.
	EXPECT_EQ(items, (std::vector<int16_t>{2, 5, 8}));
	harness.verbs.clear();
	render();
	EXPECT_TRUE(drawn_items().empty());
}

TEST_F(dialog_drawing, a_newer_dialog_above_is_redrawn_over_the_same_area)
{
	// The upper dialog starts at 40, 40, so its item 1 lies at 40 to 70 on the screen and overlaps
	// the lower item's 10 to 60. Its item 2 lies at 190 to 200, out of reach, and must not be
	// drawn.
	open_dialog_tags({bina("lowr", {0, 0, 200, 200}, {{STAND_IN_TAG, 1, {10, 10, 60, 60}, 0, 2}}),
		bina("uppr", {40, 40, 240, 240}, {{STAND_IN_TAG, 1, {0, 0, 30, 30}, 0, 3}, {STAND_IN_TAG, 2, {150, 150, 160, 160}, 0, 4}})});
	dialog_data *lower = new_dialog(make_tag("lowr"), nullptr, nullptr, -1, 0);
	dialog_data *upper = new_dialog(make_tag("uppr"), nullptr, nullptr, -1, 0);
	render();
	harness.verbs.clear();
	set_dialog_item_dirty(lower, 1);
	render();
	EXPECT_EQ(drawn_items(), (std::vector<int16_t>{1, 1})); // the lower's item, then the upper's over it
	// Point 50, 50 lies in both items, while 65, 65 lies only in the upper one. Equal pixels mean
	// the upper fill covers the overlap.
	EXPECT_EQ(pixel_at<uint32_t>(screen.get(), 50, 50), pixel_at<uint32_t>(screen.get(), 65, 65)); // the upper on top
	(void)upper;
	rectangle2d dirty;
	bool erase;
	EXPECT_FALSE(dialogs_are_dirty(&dirty, &erase));
	rectangle2d inside = {230, 230, 250, 250}, outside = {240, 0, 250, 10};
	EXPECT_TRUE(dialog_exists_in_rectangle(&inside));
	EXPECT_FALSE(dialog_exists_in_rectangle(&outside));
}

bool note_transparent_draws(void *user_data, action_data *action)
{
	// The log is not cleared between calls, so the counts are cumulative: three zeros mean that no
	// pass drew anything. The user data must be a vector of size_t, since it is cast unchecked.
	if (!action) static_cast<std::vector<size_t> *>(user_data)->push_back(drawn_items().size());
	return false;
}

TEST_F(dialog_drawing, transparent_dialogs_redraw_every_frame_unless_one_is_modal)
{
	open_dialog_tags({bina("tran", {0, 0, 100, 100}, {{STAND_IN_TAG, 1, {10, 10, 30, 30}, 0, 2}}),
		bina("moda", {300, 300, 400, 400}, {{STAND_IN_TAG, 1, {10, 10, 30, 30}, 0, 3}})});
	new_dialog(make_tag("tran"), nullptr, nullptr, -1, _dialog_is_transparent_flag);
	render();
	rectangle2d dirty;
	bool erase;
	EXPECT_TRUE(dialogs_are_dirty(&dirty, &erase));
	harness.verbs.clear();
	render();
	EXPECT_EQ(drawn_items().size(), 1u);

	dialog_data *modal = new_dialog(make_tag("moda"), nullptr, nullptr, 2, 0);
	render();
	harness.verbs.clear();
	std::vector<size_t> draws;
	// Three actions allow three passes. The modal run has to end within them, or harness_pass
	// finds the script empty and exits.
	harness.script = {make_action(0, 0), make_action(0, 0), make_action(0, 0)};
	custom_modal_dialog(modal, &draws, note_transparent_draws);
	EXPECT_EQ(draws, (std::vector<size_t>{0, 0, 0}));
}

TEST_F(dialog_drawing, the_focused_control_is_drawn_last_and_only_when_dirty)
{
	open_dialog_tags({bina("focs", {0, 0, 200, 200},
		{{STAND_IN_TAG, 1, {10, 10, 20, 20}}, {STAND_IN_TAG, 2, {30, 10, 40, 20}, 0, 1, _stand_in_accepts_focus}, {STAND_IN_TAG, 3, {50, 10, 60, 20}}})});
	dialog_data *dialog = new_dialog(make_tag("focs"), nullptr, nullptr, -1, 0);
	// Item 2 is the only one whose behaviour accepts focus, so it has the focus without being
	// given it.
	ASSERT_EQ(get_dialog_focus(dialog), 2);
	render();
	EXPECT_EQ(drawn_items(), (std::vector<int16_t>{3, 1, 2}));
	EXPECT_EQ(harness.verbs.back().verb, _control_draw_verb);
	harness.verbs.clear();
	// Item 1 ends at 20 and the focused item starts at 30, so no overlap draws the focused one in.
	set_dialog_item_dirty(dialog, 1);
	render();
	EXPECT_EQ(drawn_items(), (std::vector<int16_t>{1}));
}

TEST_F(dialog_drawing, a_full_screen_dialog_shows_black_through_its_background)
{
	open_dialog_tags({bina("full", {0, 0, 480, 640}, {})}, true);
	rectangle2d all = {0, 0, 480, 640};
	// The screen starts white, so black at the sampled point has to come from the dialog.
	fill_rectangle_clipped(screen.get(), &white, &all, nullptr, 0, nullptr);
	new_dialog(make_tag("full"), nullptr, nullptr, -1, 0);
	render();
	// Tiles are 8 by 8 and baie_bytes cuts the hole at columns and rows 2 to 5. Point 323, 243 is
	// 3 into its tile and falls in the hole, while 320, 240 is the tile's solid corner. The mask
	// drops the top byte, which holds no colour.
	EXPECT_EQ(pixel_at<uint32_t>(screen.get(), 320 - 320 % 8 + 3, 240 - 240 % 8 + 3) & 0xFFFFFF, 0u); // a hole of the centre tile
	EXPECT_NE(pixel_at<uint32_t>(screen.get(), 320 - 320 % 8, 240 - 240 % 8) & 0xFFFFFF, 0u);
	// The corner tiles lie at the corners (laid last, over the bevels).
	EXPECT_NE(pixel_at<uint32_t>(screen.get(), 0, 0), pixel_at<uint32_t>(screen.get(), 100, 0));
}

TEST_F(dialog_drawing, disposing_redraws_what_lay_under_and_the_dialog_colours_come_from_baie)
{
	open_dialog_tags({bina("undr", {0, 0, 200, 200}, {{STAND_IN_TAG, 1, {50, 50, 60, 60}, 0, 2}}),
		bina("over", {40, 40, 80, 80}, {})});
	new_dialog(make_tag("undr"), nullptr, nullptr, -1, 0);
	dialog_data *over = new_dialog(make_tag("over"), nullptr, nullptr, -1, 0);
	render();
	harness.verbs.clear();
	// The dialog being disposed covers 40 to 80, with the lower item's 50 to 60 inside it. It has
	// no controls of its own, so the log can hold only the lower item.
	dispose_dialog(over);
	render();
	EXPECT_EQ(drawn_items(), (std::vector<int16_t>{1}));

	rgb_color colour;
	get_dialog_color(&colour, _dialog_color_button_text);
	rgb_color other;
	get_dialog_color(&other, _dialog_color_list_highlight);
	// Unequal weights keep colours with swapped channels apart, where a plain sum would not.
	EXPECT_NE(colour.red + colour.green * 3 + colour.blue * 7, other.red + other.green * 3 + other.blue * 7);
	get_dialog_color(&colour, 40); // past the row: white
	EXPECT_EQ(colour.red, 65535);
}

int16_t opengl(void) { return _rasterizer_opengl; }

TEST_F(dialog_drawing, off_the_software_path_each_dialog_has_its_own_picture)
{
	open_dialog_tags({bina("pic1", {10, 20, 60, 120}, {{STAND_IN_TAG, 1, {5, 5, 20, 20}, 0, 2}}), bina("pic2", {300, 300, 330, 330}, {})});
	dialog_shell_services services = {};
	services.rasterizer_code = opengl;
	register_dialog_shell_services(&services);
	dialog_data *first = new_dialog(make_tag("pic1"), nullptr, nullptr, -1, 0);
	dialog_data *hidden = new_dialog(make_tag("pic2"), nullptr, nullptr, -1, _dialog_is_initially_invisible_flag);
	dialog_data *second = new_dialog(make_tag("pic2"), nullptr, nullptr, -1, 0);
	// No target bitmap is passed, as each dialog draws into its own.
	EXPECT_TRUE(render_dialogs(nullptr));
	dialog_rasterization_data data = {};
	// Successive calls hand out the visible dialogs in turn, first and then second. The invisible
	// one is passed over, and false ends the walk.
	ASSERT_TRUE(get_dialog_to_rasterize(&data));
	EXPECT_EQ(data.dialog, first);
	EXPECT_EQ(data.origin.x, 20);
	EXPECT_EQ(data.origin.y, 10);
	ASSERT_TRUE(data.bitmap);
	EXPECT_EQ(data.bitmap->width, 100);
	EXPECT_EQ(data.bitmap->height, 50);
	ASSERT_TRUE(get_dialog_to_rasterize(&data));
	EXPECT_EQ(data.dialog, second);
	EXPECT_FALSE(get_dialog_to_rasterize(&data));
	(void)hidden;

	// The picture holds what the software path draws at the dialog's place.
	reset_dialog_shell_services();
	dialog_shell_services harness_services = {};
	register_dialog_shell_services(&harness_services);
	// Both visible dialogs were already drawn into their own pictures, so they are marked dirty to
	// be drawn again, this time to the screen.
	set_all_dialogs_dirty();
	render();
	// Samples 8 rows by 12 columns. The dialog's corner at 20, 10 is added on the screen side
	// only, because its own bitmap starts at 0, 0.
	for (int16_t y = 0; y < 50; y += 7)
		for (int16_t x = 0; x < 100; x += 9)
			ASSERT_EQ(pixel_at<uint32_t>(first->internal_bitmap, x, y), pixel_at<uint32_t>(screen.get(), 20 + x, 10 + y)) << x << "," << y;
}

class dialog_frames : public dialog_test, public testing::WithParamInterface<int16_t>
{
protected:
	void SetUp() override
	{
		// Must come before the base SetUp, which sizes the screen's pixels and answers the screen
		// hooks from this value.
		encoding = GetParam();
		dialog_test::SetUp();
	}
};

TEST_P(dialog_frames, scripted_input_gives_the_same_frames)
{
	// The second dialog starts at -20, -30, so it also exercises clipping at the screen's edge;
	// its item still lands on the screen at 5, 5.
	open_dialog_tags({bina("gold", {40, 60, 240, 360},
		{{STAND_IN_TAG, 1, {20, 20, 60, 100}, _control_requires_visible_click_time_flag, 2}, {STAND_IN_TAG, 2, {40, 80, 120, 160}, 0, 5},
			{STAND_IN_TAG, 3, {140, 20, 180, 280}, 0, 9, _stand_in_accepts_focus}}),
		bina("edge", {-20, -30, 60, 50}, {{STAND_IN_TAG, 1, {25, 35, 50, 70}, 0, 12}})});
	new_dialog(make_tag("gold"), record_hit, nullptr, -1, 0);
	new_dialog(make_tag("edge"), nullptr, nullptr, -1, 0);
	// Point 100, 70 is 40, 30 within the dialog. That is inside item 1 and left of item 2, which
	// begins at 80.
	std::vector<action_data> script = click_actions(60 + 40, 40 + 30);
	script.push_back(make_action(100, 70));
	run_passes(script);
	bool is32 = encoding == _32bit_encoding;
	expect_frame(is32 ? 0x8d61e745u : 0x4310fbc5u, "dialogs_pressed");
	// Eight more passes let the visible click run out, after which exactly one hit must have been
	// reported.
	std::vector<action_data> rest(8, make_action(100, 70));
	run_passes(rest);
	ASSERT_EQ(harness.hits.size(), 1u);
	expect_frame(is32 ? 0x6cf48cc2u : 0x9ddf74deu, "dialogs_released");
}

INSTANTIATE_TEST_SUITE_P(encodings, dialog_frames, testing::Values(int16_t(_32bit_encoding), int16_t(_16bit_565_encoding)));

} // namespace
