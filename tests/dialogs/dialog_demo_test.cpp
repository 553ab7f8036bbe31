// The demo data's dialogs: the interface collection 'baie' with its 22
// sequences and twelve colours, the interface tag, and the question box.
#include "dialog_harness.h"

#include "collections.h"
#include "fonts.h"

namespace {

// Checks the built demo data by using it: one test measures and draws the interface collection,
// the other runs the question box on scripted keys. Both first call open_demo_tags, because the
// collection, fonts and dialog are looked up in the tags it opens. Modal runs take their input
// from harness.script, one action a pass, and pictures drawn to the screen are judged by checksum
// in expect_frame.
class dialog_demo : public dialog_test
{
};

TEST_F(dialog_demo, the_interface_collection_has_every_sequence_and_colour)
{
	open_demo_tags();
	int16_t baie = get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG);
	ASSERT_NE(baie, NONE);
	ASSERT_EQ(get_collection_sequence_count(baie), NUMBER_OF_DIALOG_ELEMENTS_SEQUENCES);
	struct
	{
		int16_t sequence, views, frames;
	} shapes[] = {
		{_dialog_elements_sequence_checkbox, 2, 2}, {_dialog_elements_sequence_radio_button, 2, 2}, {_dialog_elements_sequence_short_button, 1, 2},
		{_dialog_elements_sequence_medium_button, 1, 2}, {_dialog_elements_sequence_long_button, 1, 2},
		{_dialog_elements_sequence_dialog_background, 1, 9}, {_dialog_elements_sequence_control_background, 1, 9},
		{_dialog_elements_sequence_tab_button, 2, 2}, {_dialog_elements_sequence_three_state_button, 3, 2}, {_dialog_elements_colors, 1, 1},
	};
	for (auto &s : shapes)
	{
		EXPECT_EQ(count_sequence_bitmaps(baie, s.sequence, _count_sequence_views), s.views) << s.sequence;
		EXPECT_EQ(count_sequence_bitmaps(baie, s.sequence, _count_sequence_frames), s.frames) << s.sequence;
	}
	// Twelve distinct dialog colours; past them white.
	std::vector<uint32_t> seen;
	for (int16_t i = 0; i < NUMBER_OF_DIALOG_COLORS; ++i)
	{
		rgb_color c;
		get_dialog_color(&c, i);
		// Keeps the high byte of each 16-bit channel, so red 0xEF00 and 0xEFEF both pack to 0xEF
		// in 0xRRGGBB. Colours are pushed in index order, which is why the colour enumerators can
		// index the vector below.
		seen.push_back(uint32_t(c.red >> 8) << 16 | uint32_t(c.green >> 8) << 8 | uint32_t(c.blue >> 8));
	}
	EXPECT_EQ(seen[_dialog_color_button_text], 0xEFB43Cu);
	EXPECT_EQ(seen[_dialog_color_list_highlight], 0x2846A0u);
	EXPECT_NE(seen[_dialog_color_static_text], seen[_dialog_color_list_disabled_text]);

	// The interface fonts come from 'stin'.
	for (int16_t i = 0; i < NUMBER_OF_INTERFACE_FONTS; ++i) EXPECT_NE(get_interface_font_index(i), NONE) << i;

	// A sheet of every sequence's pictures, to look at.
	rectangle2d all = {0, 0, 480, 640};
	rgb_color backdrop = {0x3000, 0x3000, 0x5000, 0};
	fill_rectangle_clipped(screen.get(), &backdrop, &all, nullptr, 0, nullptr);
	int16_t x = 4, y = 4, row_height = 0;
	for (int16_t sequence = 0; sequence < NUMBER_OF_DIALOG_ELEMENTS_SEQUENCES; ++sequence)
	{
		int32_t views = count_sequence_bitmaps(baie, sequence, _count_sequence_views);
		int32_t frames = count_sequence_bitmaps(baie, sequence, _count_sequence_frames);
		for (int16_t view = 0; view < views; ++view)
			for (int16_t frame = 0; frame < frames; ++frame)
			{
				bitmap_data *bitmap = get_sequence_bitmap(baie, sequence, view, frame, nullptr, nullptr);
				// A frame without a picture takes no room: the pen stays where it is.
				if (!bitmap) continue;
				// The comma makes the whole line depend on the if. At x 600 a bitmap 40 wide gives
				// 644, over 640, so it starts a new row at x 4. The old row_height must be added
				// to y before it is zeroed.
				if (x + bitmap->width + 4 > 640) x = 4, y = int16_t(y + row_height + 6), row_height = 0;
				rectangle2d place = {y, x, int16_t(y + bitmap->height), int16_t(x + bitmap->width)};
				draw_bitmap_from_sequence(screen.get(), baie, sequence, view, frame, &place, nullptr, nullptr, 0, 0,
					_draw_bitmap_left_justified_flag | _draw_bitmap_top_justified_flag, 0);
				x = int16_t(x + bitmap->width + 4);
				row_height = std::max<int16_t>(row_height, bitmap->height);
			}
		x = int16_t(x + 8);
	}
	// The checksum covers the whole sheet, so a change to loop order or spacing alters it as much
	// as a changed bitmap does.
	expect_frame(0x070fd952u, "baie_sheet");
}

TEST_F(dialog_demo, the_question_box_answers_with_the_item_hit)
{
	open_demo_tags();
	// Return presses OK, whose press feedback reports it 9 ticks later.
	std::vector<action_data> script = {make_action(0, 0), key_action(_key_return)};
	script.insert(script.end(), 9, make_action(0, 0));
	harness.script = script;
	EXPECT_EQ(vqdx_query_dialog("Really?"), 3);
	// One idle action, Return and nine more make 11, and the box must close on exactly the last. A
	// twelfth pass would find no action, and harness_pass would end the process.
	EXPECT_EQ(harness.next_action, script.size());
	script = {key_action(_key_escape)};
	script.insert(script.end(), 9, make_action(0, 0));
	harness.script = script;
	// The first run left the index at 11, past the end of this 10-action script.
	harness.next_action = 0;
	EXPECT_EQ(vqdx_query_dialog("Really?"), 0);
	EXPECT_EQ(get_first_dialog(), nullptr);

	dialog_data *dialog = new_dialog(VQDX_DIALOG_TAG, nullptr, nullptr, -1, _dialog_is_centered_flag | _dialog_has_bevel_flag);
	set_bitmap_dialog_static_item_text(dialog, 1, "Leave the game and return to the main menu?");
	render();
	expect_frame(0x1b9bf2b3u, "vqdx");
	dispose_dialog(dialog);
}

} // namespace
