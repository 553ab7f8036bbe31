// The simple control types on the demo's art: buttons, checkboxes and radio
// buttons, static text, picture, progress bar, meter, slider and tabs, and
// the widget gallery 'wgal' that shows them all.
#include "dialog_harness.h"

#include <filesystem>
#include <string>

#include "collections.h"
#include "game.h"
#include "preferences.h"

namespace {

// Fixture for tests that need a dialog holding a single control. The helper one() builds it and
// single remembers it, so a test can build several in turn, each replacing the last.
class dialog_controls : public dialog_test
{
protected:
	// The element collection is looked up only after the demo's tags are open. A failed assertion
	// here keeps the test body from running, so the tests may use baie without checking it.
	void SetUp() override
	{
		dialog_test::SetUp();
		open_demo_tags();
		baie = get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG);
		ASSERT_NE(baie, NONE);
	}
	// A dialog of one control of `type` at `bounds`.
	dialog_data *one(tag type, rectangle2d bounds, const char *text = "")
	{
		// Every call disposes of the dialog of the call before, so dialog, control and extra data
		// pointers from an earlier call are dead afterwards and must be fetched again.
		if (single) dispose_dialog(single);
		single = new_dialog(make_tag("wgal"), record_hit, nullptr, -1, 0);
		// The 'wgal' template serves only as a frame: its item list is cut to nothing, and the new
		// control then becomes item 1, the number the tests use throughout.
		shorten_ditl(single, 0);
		new_unpressed_control(single, type, 1, &bounds, text);
		return single;
	}
	// A click at (x, y), then a record that lets its press feedback end.
	void click_at(int16_t x, int16_t y, bool shift = false)
	{
		// Shift goes on the release alone, not on the press. The ten idle actions at a far corner
		// then outlast the press feedback, so the state can be read as soon as this returns.
		offer(make_action(x, y, {_left_mouse_click_bit, _left_mouse_down_bit}));
		offer(make_action(x, y, shift ? std::initializer_list<int32_t>{_shift_down_bit} : std::initializer_list<int32_t>{}));
		for (int i = 0; i < 10; ++i) offer(make_action(600, 470));
	}
	// Index of the dialog elements collection, NONE until SetUp has found it.
	int16_t baie = NONE;
	// The dialog one() made last, or null. A test that disposes of it itself must clear this, or
	// the next call to one() would dispose of it again.
	dialog_data *single = nullptr;
};

// The asked width picks the art, and the control's bounds then follow the art. Rectangles are top,
// left, bottom, right. Widths up to 65 keep the asked rectangle; 66 becomes 80 wide about the same
// centre, 133, giving 93 to 173; 94 already exceeds 80 and stays 100 to 194; 95 becomes 120 wide,
// from 87 to 207. The two larger sizes also gain a pixel above and below.
TEST_F(dialog_controls, button_art_and_bounds_follow_the_width)
{
	struct
	{
		int16_t width;
		int16_t sequence;
		rectangle2d bounds;
	} cases[] = {
		{60, _dialog_elements_sequence_short_button, {100, 100, 122, 160}},
		{65, _dialog_elements_sequence_short_button, {100, 100, 122, 165}},
		{66, _dialog_elements_sequence_medium_button, {99, 93, 123, 173}},
		{94, _dialog_elements_sequence_medium_button, {99, 100, 123, 194}},
		{95, _dialog_elements_sequence_long_button, {99, 87, 123, 207}},
	};
	for (auto &c : cases)
	{
		dialog_data *dialog = one(DIALOG_BUTTON_TAG, {100, 100, 122, int16_t(100 + c.width)}, "OK");
		button_control_data *data = static_cast<button_control_data *>(get_dialog_item_extra_data(dialog, 1));
		ASSERT_TRUE(data);
		EXPECT_EQ(data->sequence_index, c.sequence) << c.width;
		rectangle2d bounds;
		get_dialog_item_bounds(dialog, 1, &bounds);
		EXPECT_EQ(bounds.top, c.bounds.top) << c.width;
		EXPECT_EQ(bounds.left, c.bounds.left) << c.width;
		EXPECT_EQ(bounds.bottom, c.bounds.bottom) << c.width;
		EXPECT_EQ(bounds.right, c.bounds.right) << c.width;
		EXPECT_TRUE(find_control(dialog, 1)->flags & _control_requires_visible_click_time_flag) << c.width; // one view
	}
}

// A click steps a button to its next view and Shift steps it back, wrapping at both ends: with
// three views, 0 with Shift gives 2, and 2 without gives 0. With two views both directions give
// the same result. A radio button only ever goes to 1, so clicking one that is on leaves it on.
TEST_F(dialog_controls, hits_step_the_states)
{
	struct
	{
		const char *what;
		tag type;
		int16_t sequence; // NONE: the type's own
		int16_t from;
		bool shift;
		int16_t to;
	} cases[] = {
		{"checkbox from 1", DIALOG_CHECKBOX_BUTTON_TAG, NONE, 1, false, 0},
		{"checkbox from 1 with Shift", DIALOG_CHECKBOX_BUTTON_TAG, NONE, 1, true, 0},
		{"checkbox from 0", DIALOG_CHECKBOX_BUTTON_TAG, NONE, 0, false, 1},
		{"three views from 0 with Shift", DIALOG_BUTTON_TAG, _dialog_elements_sequence_three_state_button, 0, true, 2},
		{"three views from 2", DIALOG_BUTTON_TAG, _dialog_elements_sequence_three_state_button, 2, false, 0},
		{"radio from 0", DIALOG_RADIO_BUTTON_TAG, NONE, 0, false, 1},
		{"radio from 1 stays", DIALOG_RADIO_BUTTON_TAG, NONE, 1, false, 1},
	};
	for (auto &c : cases)
	{
		dialog_data *dialog = one(c.type, {100, 100, 120, 260}, "Choice");
		// The shape is set before the starting state, since the three-view cases start from or
		// arrive at state 2, which a two-view button does not have.
		if (c.sequence != NONE) set_button_control_shape(dialog, 1, baie, c.sequence);
		set_button_control_state(dialog, 1, c.from);
		click_at(108, 110, c.shift);
		EXPECT_EQ(get_button_control_state(dialog, 1), c.to) << c.what;
	}
	// States outside a checkbox's two views read back as the nearer end: 7 as 1 and -3 as 0.
	dialog_data *dialog = one(DIALOG_CHECKBOX_BUTTON_TAG, {100, 100, 120, 260});
	set_button_control_state(dialog, 1, 7);
	EXPECT_EQ(get_checkbox_state(dialog, 1), 1);
	set_button_control_state(dialog, 1, -3);
	EXPECT_EQ(get_checkbox_state(dialog, 1), 0);
}

TEST_F(dialog_controls, radio_families_captions_and_disabled_checkboxes)
{
	dialog_data *gallery = new_dialog(make_tag("wgal"), nullptr, nullptr, -1, _dialog_is_centered_flag);
	// Of the three items passed, only the middle argument, 6, ends up on.
	set_radio_button_family(gallery, 5, 6, 7);
	EXPECT_EQ(get_radio_button_state(gallery, 5), 0);
	EXPECT_EQ(get_radio_button_state(gallery, 6), 1);
	EXPECT_EQ(get_radio_button_state(gallery, 7), 0);

	// Drawing first leaves the control clean, so a dirty flag seen below can only come from
	// setting the caption.
	render();
	set_button_control_name(gallery, 1, "Short");
	EXPECT_FALSE(find_control(gallery, 1)->flags & _control_dirty_flag); // the same caption: not redrawn
	set_button_control_name(gallery, 1, "Shorter");
	EXPECT_TRUE(find_control(gallery, 1)->flags & _control_dirty_flag);
	// Room for three characters and the terminator, so "Shorter" must come back cut to "Sho" and
	// still terminated.
	char name[4];
	get_button_control_name(gallery, 1, name, sizeof(name));
	EXPECT_STREQ(name, "Sho");

	// A disabled checkbox in state 1 shows view 0, unless it stays checked.
	auto checkbox_pixels = [&](bool stays) {
		// The state is set to 1 on every call, so two results can differ only through the
		// stays-checked flag.
		set_checkbox_state(gallery, 16, 1);
		bitmap_set_item_enabled(gallery, 16, false);
		set_button_control_flags(gallery, 16, _button_control_draw_side_by_side_flag | (stays ? uint32_t(_button_control_stays_checked_when_disabled_flag) : 0u));
		render();
		rectangle2d bounds;
		get_dialog_item_bounds(gallery, 16, &bounds);
		// A running checksum of the 20 by 20 corner where the box is drawn. Multiplying by 31 at
		// each pixel makes it depend on the order of the pixels, not just their sum; the unsigned
		// arithmetic wraps harmlessly.
		uint32_t sum = 0;
		for (int y = 0; y < 20; ++y)
			for (int x = 0; x < 20; ++x) sum = sum * 31 + pixel_at<uint32_t>(screen.get(), gallery->bounds.left + bounds.left + x, gallery->bounds.top + bounds.top + y);
		return sum;
	};
	uint32_t unchecked_look = checkbox_pixels(false);
	// Takes the item through unchecked, enabled and disabled again between the two looks, so the
	// comparisons below also show that nothing of the earlier look lingers.
	set_checkbox_state(gallery, 16, 0);
	bitmap_set_item_enabled(gallery, 16, true);
	bitmap_set_item_enabled(gallery, 16, false);
	EXPECT_NE(checkbox_pixels(true), unchecked_look);
	EXPECT_EQ(checkbox_pixels(false), unchecked_look);
}

// Fractions are in 256ths and are clamped to 0 to 256. The bar is 200 pixels wide, so 128 fills
// 200 * 128 / 256 = 100 of them: offset 99 is the last filled pixel and offset 100 the first empty
// one.
TEST_F(dialog_controls, progress_bars_and_meters)
{
	dialog_data *dialog = one(DIALOG_PROGRESS_BAR_CONTROL, {100, 100, 110, 300});
	progress_bar_data *bar = static_cast<progress_bar_data *>(get_dialog_item_extra_data(dialog, 1));
	set_progress_bar_fraction(dialog, 1, 300);
	EXPECT_EQ(bar->fraction, 256);
	set_progress_bar_fraction(dialog, 1, -5);
	EXPECT_EQ(bar->fraction, 0);
	set_progress_bar_fraction(dialog, 1, 128);
	render();
	int32_t x0 = dialog->bounds.left + 100, y = dialog->bounds.top + 105;
	EXPECT_NE(pixel_at<uint32_t>(screen.get(), x0 + 99, y), pixel_at<uint32_t>(screen.get(), x0 + 100, y)); // 100 pixels filled
	EXPECT_EQ(pixel_at<uint32_t>(screen.get(), x0 + 100, y), pixel_at<uint32_t>(screen.get(), x0 + 150, y));
	// The control procedure is called directly; a result of 0 means that the click is no hit.
	param_control_click_verb click = {make_action(150, 105)};
	EXPECT_EQ(progress_bar_control_def_proc(_control_click_verb, dialog, 1, &click), 0);

	dialog = one(DIALOG_STATUS_BAR_CONTROL_TAG, {100, 100, 110, 300});
	// 256 is the whole of the range, so the mark belongs at 100 + 200 = 300.
	set_status_bar_average_point(dialog, 1, 256);
	// Sampled before drawing, as the reference that the mark's pixel must differ from.
	uint32_t before = pixel_at<uint32_t>(screen.get(), dialog->bounds.left + 300, dialog->bounds.top + 105);
	render();
	EXPECT_NE(pixel_at<uint32_t>(screen.get(), dialog->bounds.left + 300, dialog->bounds.top + 105), before); // the mark starts at the right edge
}

// Drives the slider's procedure directly with one action after another. The part grabbed is kept
// in the slider between calls, so the order of press, drag and release matters.
TEST_F(dialog_controls, sliders)
{
	dialog_data *dialog = one(DIALOG_SLIDER_CONTROL, {100, 100, 120, 216});
	control_data *control = find_control(dialog, 1);
	slider_data *slider = static_cast<slider_data *>(get_dialog_item_extra_data(dialog, 1));
	// No range yet: the thumb sits at the left and clicks keep the minimum.
	param_control_click_verb click = {make_action(150, 110, {_left_mouse_down_bit})};
	slider_control_def_proc(_control_click_verb, dialog, 1, &click);
	EXPECT_EQ(get_slider_value(dialog, 1), 0);

	set_slider_extrema(dialog, 1, 0, 100);
	set_slider_default_value(dialog, 1, 30);
	set_slider_value(dialog, 1, 100);
	// The thumb of 100 lies at 100; grab it there and drag to left + 58.
	click.action = make_action(205, 110, {_left_mouse_down_bit});
	EXPECT_EQ(slider_control_def_proc(_control_click_verb, dialog, 1, &click), 0);
	EXPECT_EQ(slider->item_last_clicked, _slider_thumb);
	// The control is 116 wide and the value 100 lies at 100, which leaves 16 for the thumb. The
	// pointer at 58 less half a thumb, 8, gives 50: the thumb centres on the pointer. Keeping the
	// grab's offset of 5 would have given 53.
	click.action = make_action(158, 110, {_left_mouse_down_bit});
	slider_control_def_proc(_control_click_verb, dialog, 1, &click);
	EXPECT_EQ(get_slider_value(dialog, 1), 50);
	click.action = make_action(158, 110);
	EXPECT_EQ(slider_control_def_proc(_control_click_verb, dialog, 1, &click), 1); // every release is a hit
	EXPECT_EQ(slider->item_last_clicked, _nothing);
	// A press on the track outside the thumb changes nothing.
	click.action = make_action(102, 110, {_left_mouse_down_bit});
	slider_control_def_proc(_control_click_verb, dialog, 1, &click);
	EXPECT_EQ(get_slider_value(dialog, 1), 50);
	// A double click resets to the default.
	click.action = make_action(102, 110, {_left_mouse_down_bit, _double_left_mouse_down_bit});
	slider_control_def_proc(_control_click_verb, dialog, 1, &click);
	EXPECT_EQ(get_slider_value(dialog, 1), 30);
	// The wheel: 1 adds a fifth of the range, clamped; no dirty mark.
	render();
	param_control_wheel_verb wheel = {make_action(150, 110)};
	wheel.action.wheel_axis = _mouse_wheel_axis_y;
	wheel.action.wheel_delta = 1;
	EXPECT_EQ(slider_control_def_proc(_control_wheel_verb, dialog, 1, &wheel), 1);
	EXPECT_EQ(get_slider_value(dialog, 1), 50);
	EXPECT_FALSE(control->flags & _control_dirty_flag);
	// Fifteen steps of 20 from 50 would reach 350, so the value stops at the maximum.
	wheel.action.wheel_delta = 15;
	slider_control_def_proc(_control_wheel_verb, dialog, 1, &wheel);
	EXPECT_EQ(get_slider_value(dialog, 1), 100);
	// One step back from the maximum: 100 - 20 = 80.
	wheel.action.wheel_delta = -1;
	slider_control_def_proc(_control_wheel_verb, dialog, 1, &wheel);
	EXPECT_EQ(get_slider_value(dialog, 1), 80);
}

// Each tab starts 82 pixels after the one before but is 90 wide, so neighbours share 8 pixels. Tab
// 1 spans 82 to 172: while it is selected, clicks at 85 and 170 stay with it, though tabs 0 and 2
// reach there too, while 80 and 175 lie outside it and select the neighbours.
TEST_F(dialog_controls, tabs_lie_overlapped_and_the_selected_one_covers_the_overlap)
{
	dialog_data *dialog = one(DIALOG_TABBED_BUTTON_TAG, {100, 0, 122, 400});
	set_number_of_tabs(dialog, 1, 3);
	const char *names[] = {"One", "Two", "Three"};
	for (int16_t tab = 0; tab < 3; ++tab) set_tab_name(dialog, 1, tab, names[tab]);
	tabbed_button_control_data *data = static_cast<tabbed_button_control_data *>(get_dialog_item_extra_data(dialog, 1));
	ASSERT_EQ(data->bitmap_bounds.right, 90); // the demo's tab is 90 wide: tabs at 0, 82 and 164
	set_selected_tab(dialog, 1, 1);
	struct
	{
		int16_t x;
		int16_t selected;
	} clicks[] = {{85, 1}, {170, 1}, {175, 2}, {80, 0}, {5, 0}};
	for (auto &c : clicks)
	{
		// Tab 1 is selected again before each click, because the selected tab decides who owns the
		// overlap.
		set_selected_tab(dialog, 1, 1);
		click_at(c.x, 110);
		EXPECT_EQ(get_selected_tab(dialog, 1), c.selected) << c.x;
	}
	set_tab_enabled(dialog, 1, 2, false);
	set_selected_tab(dialog, 1, 1);
	// 200 lies within tab 2 alone, so only its being disabled can keep the selection at 1.
	click_at(200, 110);
	EXPECT_EQ(get_selected_tab(dialog, 1), 1);
	// Three tabs have the indices 0 to 2. An index of 3 is refused: the selection stays and the
	// failed condition appears in the log.
	set_selected_tab(dialog, 1, 3);
	EXPECT_EQ(get_selected_tab(dialog, 1), 1);
	EXPECT_NE(log_text().find("active_tab_index>=0"), std::string::npos);
}

TEST_F(dialog_controls, a_picture_crossfades_over_thirty_ticks)
{
	ASSERT_TRUE(initialize_game_data());
	// The fade is timed by the game's local time, so the clock is set before the picture is made
	// and the ages below count from 1000.
	game->local_time = 1000;
	dialog_data *dialog = one(DIALOG_BITMAP_TAG, {100, 100, 140, 140});
	set_dialog_bitmap_art(dialog, 1, baie, _dialog_elements_sequence_scrollbar_elements, 3);
	set_dialog_bitmap_drawing_flags(dialog, 1, _draw_bitmap_respect_registration_point_flag | _draw_bitmap_crossfade_flag);
	control_data *control = find_control(dialog, 1);
	EXPECT_TRUE(control->flags & _control_requires_idle_time_flag);
	std::vector<uint32_t> centre;
	// The start, the middle, the last tick and one past it. Each round idles before drawing, so
	// the frame drawn belongs to the time just set.
	for (int32_t age : {0, 15, 30, 31})
	{
		game->local_time = 1000 + age;
		idle_dialogs();
		render();
		centre.push_back(pixel_at<uint32_t>(screen.get(), dialog->bounds.left + 120, dialog->bounds.top + 118));
	}
	EXPECT_NE(centre[0], centre[2]); // frame 2 alone, then frame 3 in full
	EXPECT_NE(centre[1], centre[0]);
	EXPECT_EQ(centre[2], centre[3]);
	EXPECT_FALSE(control->flags & _control_requires_idle_time_flag); // the fade ended: no more idling
	// The dialog goes while the game data still exists. Clearing single then keeps one() from
	// disposing of it twice, and game is not left pointing at freed memory.
	dispose_dialog(dialog);
	single = nullptr;
	dispose_pointer(game);
	game = nullptr;
}

TEST_F(dialog_controls, static_texts_keep_a_copy)
{
	dialog_data *dialog = one(DIALOG_STATIC_TEXT_ITEM_TAG, {100, 100, 120, 300}, "first");
	char buffer[4];
	get_bitmap_dialog_static_item_text(dialog, 1, buffer, sizeof(buffer));
	EXPECT_STREQ(buffer, "fir");
	std::string changing = "second";
	set_bitmap_dialog_static_item_text(dialog, 1, changing.c_str());
	// Changes the caller's string after the call: the control must still return "second", which it
	// can only do from a copy of its own.
	changing[0] = 'X';
	char whole[16];
	get_bitmap_dialog_static_item_text(dialog, 1, whole, sizeof(whole));
	EXPECT_STREQ(whole, "second");
}

// The whole gallery drawn at a given pixel encoding, the test's parameter.
class widget_gallery : public dialog_test, public testing::WithParamInterface<int16_t>
{
protected:
	void SetUp() override
	{
		// Assigned before the base set-up runs, so that whatever it builds from the encoding
		// follows the parameter.
		encoding = GetParam();
		dialog_test::SetUp();
		open_demo_tags();
	}
};

// Compares three whole frames by checksum: at rest, with a button pressed, and with everything
// disabled. Each encoding has its own values. Every setting made before a frame is part of its
// picture, so changing one changes the expected checksum, and the later frames build on the
// earlier state.
TEST_P(widget_gallery, at_rest_through_a_press_and_disabled)
{
	bool is32 = encoding == _32bit_encoding;
	dialog_data *gallery = new_dialog(make_tag("wgal"), record_hit, nullptr, -1, _dialog_is_centered_flag);
	int16_t baie = get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG);
	set_checkbox_state(gallery, 4, 1);
	set_radio_button_family(gallery, 5, 6, 7);
	set_dialog_bitmap_art(gallery, 10, baie, _dialog_elements_sequence_help_button, 0);
	set_progress_bar_fraction(gallery, 11, 160);
	set_status_bar_fraction(gallery, 12, 100);
	set_status_bar_average_point(gallery, 12, 180);
	set_slider_extrema(gallery, 13, 0, 10);
	set_slider_value(gallery, 13, 7);
	set_number_of_tabs(gallery, 14, 3);
	set_tab_name(gallery, 14, 0, "Maps");
	set_tab_name(gallery, 14, 1, "Teams");
	set_tab_name(gallery, 14, 2, "Rules");
	set_selected_tab(gallery, 14, 1);
	for (int16_t item : {15, 16, 17}) bitmap_set_item_enabled(gallery, item, false);
	render();
	expect_frame(is32 ? 0xb91bb717u : 0x1eb6d2dfu, "wgal_rest");

	// The long button through its feedback: pressed for 6 ticks.
	rectangle2d bounds;
	get_dialog_item_bounds(gallery, 3, &bounds);
	// Item bounds are relative to the dialog, while actions carry screen coordinates, so the
	// dialog's own corner is added.
	int16_t x = int16_t(gallery->bounds.left + bounds.left + 10), y = int16_t(gallery->bounds.top + bounds.top + 10);
	std::vector<action_data> script = click_actions(x, y);
	script.push_back(make_action(x, y));
	run_passes(script);
	expect_frame(is32 ? 0xbd483c75u : 0x25b01fd1u, "wgal_pressed");
	// Eight more passes outlast the six ticks of feedback; by then the click must have been
	// reported exactly once, for item 3.
	run_passes(std::vector<action_data>(8, make_action(x, y)));
	ASSERT_EQ(harness.hits.size(), 1u);
	EXPECT_EQ(harness.hits[0].second, 3);

	for (control_data *control = get_first_dialog_control(gallery); control; control = control->next)
		bitmap_set_item_enabled(gallery, control->item_id, false);
	render();
	expect_frame(is32 ? 0xe9cc6177u : 0x378fee2fu, "wgal_disabled");
}

INSTANTIATE_TEST_SUITE_P(encodings, widget_gallery, testing::Values(int16_t(_32bit_encoding), int16_t(_16bit_565_encoding)));

} // namespace

namespace {

// Asked to by the power-user file, every dialog logs where it opens on the
// screen, which scripted players wait on and aim at; by default nothing. The
// line waits until the dialog is first offered an action (it takes input from
// then on), and comes once.
TEST_F(dialog_controls, a_dialog_logs_where_it_opens_only_when_asked)
{
	// Reads the log afresh at each call and counts the opening lines in it, so a repeated line is
	// noticed as well as a missing one.
	auto opening_lines = [this] {
		const std::string text = log_text();
		size_t count = 0;
		for (size_t at = text.find("dialog 'wgal' at "); at != std::string::npos; at = text.find("dialog 'wgal' at ", at + 1)) ++count;
		return count;
	};
	dialog_data *quiet = new_dialog(make_tag("wgal"), nullptr, nullptr, -1, _dialog_is_centered_flag);
	ASSERT_NE(quiet, nullptr);
	action_data idle = make_action(0, 0);
	// An action is offered even here: the line waits for one, so without it the count of 0 would
	// prove nothing about the setting.
	dialog_handled_action(quiet, &idle);
	dispose_dialog(quiet);
	EXPECT_EQ(opening_lines(), 0u);

	std::filesystem::create_directories(folder / "preferences");
	// The file must be in place before inifile_load reads it. The first dialog was made and
	// disposed of before this, with logging still off.
	write_file(folder / "preferences" / "poweruser.txt", "[Debug]\nLogDialogs = 1\n");
	ASSERT_TRUE(inifile_load());
	dialog_data *dialog = new_dialog(make_tag("wgal"), nullptr, nullptr, -1, _dialog_is_centered_flag);
	ASSERT_NE(dialog, nullptr);
	EXPECT_EQ(opening_lines(), 0u) << "made, not yet taking input";
	// Three actions, yet a single line is expected: only the first may write it.
	for (int pass = 0; pass < 3; ++pass)
	{
		action_data action = make_action(0, 0);
		dialog_handled_action(dialog, &action);
	}
	const rectangle2d &b = dialog->bounds;
	const std::string expected = "dialog 'wgal' at " + std::to_string(b.left) + "," + std::to_string(b.top) + " " +
		std::to_string(b.right - b.left) + "x" + std::to_string(b.bottom - b.top);
	EXPECT_NE(log_text().find(expected), std::string::npos) << log_text();
	EXPECT_GT(b.left, 0) << "centered on the 640 x 480 screen";
	EXPECT_EQ(opening_lines(), 1u);
	dispose_dialog(dialog);
	// Drops the loaded settings, so that dialog logging does not stay on after this test.
	inifile_free();
}

// With the same setting each press a control takes is logged, so a script can
// click again when its click was lost; a disabled control takes none.
TEST_F(dialog_controls, a_logging_dialog_logs_the_presses_its_controls_take)
{
	open_demo_tags();
	std::filesystem::create_directories(folder / "preferences");
	write_file(folder / "preferences" / "poweruser.txt", "[Debug]\nLogDialogs = 1\n");
	ASSERT_TRUE(inifile_load());
	dialog_data *gallery = new_dialog(make_tag("wgal"), record_hit, nullptr, -1, _dialog_is_centered_flag);
	ASSERT_NE(gallery, nullptr);
	bitmap_set_item_enabled(gallery, 15, false);
	auto click = [&](int16_t item) {
		rectangle2d bounds;
		get_dialog_item_bounds(gallery, item, &bounds);
		const int16_t x = int16_t(gallery->bounds.left + bounds.left + 5), y = int16_t(gallery->bounds.top + bounds.top + 5);
		std::vector<action_data> script = click_actions(x, y);
		// Twelve further passes at the same point let the press feedback end before the next click
		// begins.
		script.resize(script.size() + 12, make_action(x, y));
		run_passes(script);
	};
	// Counts the occurrences of a piece of the log. Callers end it with a newline where the number
	// must match whole: "press 1" alone would also be found in "press 15".
	auto presses = [this](const std::string &line) {
		const std::string text = log_text();
		size_t count = 0;
		for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
		return count;
	};
	click(3);
	click(15);
	// A field takes the click without reporting it, focused or not.
	click(19);
	click(19);
	EXPECT_EQ(presses("dialog 'wgal' press 3\n"), 1u) << log_text();
	EXPECT_EQ(presses("dialog 'wgal' press 15"), 0u) << "disabled";
	EXPECT_EQ(presses("dialog 'wgal' press 19\n"), 2u);
	EXPECT_EQ(get_dialog_focus(gallery), 19);
	// Four clicks but one hit, from button 3: item 15 is disabled, and the field logs its two
	// presses and takes the focus without reporting a hit.
	ASSERT_EQ(harness.hits.size(), 1u);
	dispose_dialog(gallery);
	inifile_free();
}

} // namespace
