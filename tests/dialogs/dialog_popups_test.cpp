// Popup menus and the map popup, the icon popup, number arrows and the
// colour picker; the third gallery 'wgl3' that shows them with a map list.
#include "dialog_harness.h"

#include "collections.h"
#include "fonts.h"
#include "game.h"
#include "plugins.h"
#include "world_math.h"

namespace {

// ---------------------------------------------------------------- popups, numbers, colours on the demo's art

class popup_controls : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		open_demo_tags();
		line = get_font_line_height(get_interface_font_index(0));
		ASSERT_GT(line, 4);
		ASSERT_TRUE(initialize_game_data());
		game->local_time = 1000;
	}
	void TearDown() override
	{
		if (single) dispose_dialog(single);
		dialog_test::TearDown();
	}
	// A dialog (the screen's top left, 400 x 560) of one control of `type` at `bounds`.
	dialog_data *one(tag type, rectangle2d bounds)
	{
		if (single) dispose_dialog(single);
		single = new_dialog(make_tag("wgal"), record_hit, nullptr, -1, 0);
		shorten_ditl(single, 0);
		new_unpressed_control(single, type, 1, &bounds, "");
		return single;
	}
	action_data down(int16_t x, int16_t y, bool first = false, bool shift = false)
	{
		action_data action = make_action(x, y, {_left_mouse_down_bit});
		if (first) set_action_flag(&action, _left_mouse_click_bit);
		if (shift) set_action_flag(&action, _shift_down_bit);
		return action;
	}
	// The control's click verb for one record at (x, y), as the engine sends it while the mouse is held and at the release.
	bool verb_click(int16_t x, int16_t y, bool held, bool first = false, bool shift = false)
	{
		param_control_click_verb p = {held ? down(x, y, first, shift) : make_action(x, y)};
		control_data *control = find_control(single, 1);
		return control->handler(_control_click_verb, single, 1, &p) != 0;
	}
	popup_control_data *popup(void) { return static_cast<popup_control_data *>(get_dialog_item_extra_data(single, 1)); }
	rectangle2d bounds(void)
	{
		rectangle2d b;
		get_dialog_item_bounds(single, 1, &b);
		return b;
	}
	void add_rows(int count)
	{
		for (int i = 0; i < count; ++i) append_string_to_popup(single, 1, ("row " + std::to_string(i)).c_str());
	}

	int16_t line = 0;
	dialog_data *single = nullptr;
};

TEST_F(popup_controls, a_popup_opens_around_its_row_and_restores_it_when_released_outside)
{
	// Three lines below the dialog's top, twenty above its bottom: 3 rows above row 7 and 2 below.
	const int16_t top = int16_t(3 * line);
	one(DIALOG_POPUP_TAG, {top, 100, int16_t(top + 40), 260});
	EXPECT_EQ(bounds().bottom, top + line + 2); // one line
	add_rows(10);
	EXPECT_EQ(get_popup_value(single, 1), NONE);
	set_popup_value(single, 1, 7);
	EXPECT_FALSE(verb_click(150, int16_t(top + 2), true, true));
	EXPECT_TRUE(popup()->expanded);
	EXPECT_EQ(bounds().top, 0);
	EXPECT_EQ(bounds().bottom, top + line + 2 + 2 * line);
	// The first verb measures from the closed line: the first row shown, and a row up.
	EXPECT_EQ(get_popup_value(single, 1), 4);
	EXPECT_EQ(popup()->top_visible_item, 3);
	EXPECT_EQ(popup()->bottom_visible_item, 8);
	// Later verbs choose the row under the pointer.
	verb_click(150, int16_t(4 * line + 1), true);
	EXPECT_EQ(get_popup_value(single, 1), 7);
	// Dragged outside nothing is chosen; back inside, the row under the pointer.
	verb_click(300, int16_t(4 * line + 1), true);
	EXPECT_EQ(get_popup_value(single, 1), NONE);
	verb_click(150, int16_t(2 * line + 1), true);
	EXPECT_EQ(get_popup_value(single, 1), 5);
	verb_click(300, 10, true);
	EXPECT_TRUE(verb_click(300, 10, false)); // released outside: the row from before
	EXPECT_FALSE(popup()->expanded);
	EXPECT_EQ(get_popup_value(single, 1), 7);
	EXPECT_EQ(bounds().top, top);
	EXPECT_EQ(bounds().bottom, top + line + 2);

	// Released inside, the row under the pointer stays chosen.
	verb_click(150, int16_t(top + 2), true, true);
	verb_click(150, int16_t(5 * line + 1), true); // the last row shown: a row down
	EXPECT_EQ(get_popup_value(single, 1), 8);
	EXPECT_EQ(popup()->bottom_visible_item, 9);
	EXPECT_TRUE(verb_click(150, int16_t(5 * line + 1), false));
	EXPECT_EQ(get_popup_value(single, 1), 8);
	EXPECT_EQ(popup()->top_visible_item, 8);
	EXPECT_EQ(popup()->bottom_visible_item, 8);

	// Through the engine, the release is the popup's hit.
	harness.hits.clear();
	offer(down(150, int16_t(top + 2), true));
	offer(make_action(150, int16_t(top + 2)));
	for (int i = 0; i < 10; ++i) offer(make_action(600, 470));
	ASSERT_EQ(harness.hits.size(), 1u);
	EXPECT_EQ(harness.hits[0].second, 1);
}

TEST_F(popup_controls, holding_the_last_row_scrolls_until_the_down_arrow_goes)
{
	// At the dialog's top, two lines from the bottom of a short dialog's room: rows below don't all fit.
	one(DIALOG_POPUP_TAG, {0, 100, 20, 260});
	add_rows(12);
	set_popup_value(single, 1, 0);
	rectangle2d dialog_bounds = {0, 0, int16_t(5 * line + 4), 560};
	move_dialog(single, &dialog_bounds);
	verb_click(150, 2, true, true);
	const int32_t shown = popup()->bottom_visible_item - popup()->top_visible_item;
	ASSERT_GT(shown, 0);
	ASSERT_LT(popup()->bottom_visible_item, 11);
	const int16_t last_row_y = int16_t(bounds().top + shown * line + 1);
	auto arrow_pixel = [&]() {
		render();
		rectangle2d b = bounds();
		// The down arrow's widest line in the last row shown.
		return pixel_at<uint32_t>(screen.get(), b.right - 2 - 12, b.top + shown * line + (line - 6) / 2);
	};
	uint32_t black_pixel = arrow_pixel();
	int verbs = 0;
	while (popup()->bottom_visible_item < 11 && verbs < 20)
	{
		verb_click(150, last_row_y, true);
		++verbs;
		EXPECT_EQ(get_popup_value(single, 1), popup()->bottom_visible_item - 1);
	}
	EXPECT_EQ(verbs, 11 - shown);
	EXPECT_EQ(popup()->top_visible_item, 11 - shown);
	EXPECT_NE(arrow_pixel(), black_pixel); // no rows below: no arrow
	verb_click(150, last_row_y, true); // nothing below: no more scrolling
	EXPECT_EQ(popup()->top_visible_item, 11 - shown);
	verb_click(150, last_row_y, false);
	EXPECT_EQ(get_popup_value(single, 1), 11);
}

TEST_F(popup_controls, owner_functions_keep_their_rows)
{
	one(DIALOG_POPUP_TAG, {40, 100, 60, 260});
	// An empty popup: nothing chosen, clicks do nothing, any value leaves no row chosen.
	set_popup_value(single, 1, 3);
	EXPECT_EQ(get_popup_value(single, 1), NONE);
	EXPECT_FALSE(verb_click(150, 42, true, true));
	EXPECT_FALSE(popup()->expanded);
	EXPECT_FALSE(verb_click(150, 42, false));

	// Rows grow past their five slots; values outside the rows change nothing.
	add_rows(7);
	EXPECT_EQ(get_popup_number_of_items(single, 1), 7);
	EXPECT_EQ(popup()->allocated_count, 10);
	set_popup_value(single, 1, 2);
	set_popup_value(single, 1, 7);
	set_popup_value(single, 1, -1);
	EXPECT_EQ(get_popup_value(single, 1), 2);

	// Row data: copied whole, or not at all into a short buffer.
	char buffer[16] = "untouched";
	int16_t length = sizeof(buffer);
	get_popup_row_data(single, 1, 3, buffer, &length);
	EXPECT_EQ(length, 6);
	EXPECT_STREQ(buffer, "row 3");
	strcpy(buffer, "untouched");
	length = 3;
	get_popup_row_data(single, 1, 3, buffer, &length);
	EXPECT_EQ(length, 0);
	EXPECT_STREQ(buffer, "untouched");
	length = sizeof(buffer);
	get_popup_row_data(single, 1, 9, buffer, &length); // no such row: logged, untouched
	EXPECT_NE(log_text().find("Row: 9 valid: 1 actual count: 7"), std::string::npos);

	// Appending a string list chooses row 0; the mask disables strings, those from 32 on always.
	append_strings_to_popup_with_mask(single, 1, INTERNAL_KEY_NAMES_TAG, 0x5);
	EXPECT_EQ(get_popup_value(single, 1), 0);
	EXPECT_EQ(get_popup_number_of_items(single, 1), 107);
	std::vector<int16_t> disabled;
	for (int32_t row = 7; row < 7 + 40; ++row) disabled.push_back(popup()->rows[row].flags & _popup_row_disabled_flag);
	EXPECT_EQ(disabled[0], 0);
	EXPECT_EQ(disabled[1], _popup_row_disabled_flag);
	EXPECT_EQ(disabled[2], 0);
	EXPECT_EQ(disabled[33], _popup_row_disabled_flag);
	set_popup_enabled_state(single, 1, 8, true);
	EXPECT_EQ(popup()->rows[8].flags & _popup_row_disabled_flag, 0);
	append_strings_to_popup(single, 1, make_tag("none")); // no such list: nothing
	EXPECT_EQ(get_popup_number_of_items(single, 1), 107);

	// Cleared, then a row appended without a choice: the popup opens as if row 0 were chosen.
	clear_bitmap_popup_items(single, 1);
	EXPECT_EQ(get_popup_number_of_items(single, 1), 0);
	add_rows(3);
	EXPECT_EQ(get_popup_value(single, 1), NONE);
	verb_click(150, 42, true, true);
	EXPECT_TRUE(popup()->expanded);
	EXPECT_EQ(popup()->top_visible_item, 0);
	verb_click(600, 470, false);
	EXPECT_EQ(get_popup_value(single, 1), NONE);
}

TEST_F(popup_controls, the_map_popup_answers_its_chosen_map)
{
	one(make_tag("popm"), {40, 100, 60, 260});
	EXPECT_EQ(get_map_popup_value(single, 1), NONE_TAG);
	EXPECT_EQ(get_map_popup_mesh_flags(single, 1), 0xFFFFFFFF);
	map_popup_data maps[2] = {{make_tag("dskm"), 0x00100000, "Demo Skirmish"}, {make_tag("dlvl"), 0x00110000, "Demo Level"}};
	for (const map_popup_data &map : maps) append_data_to_popup(single, 1, &map, int16_t(sizeof(map)));
	set_popup_value(single, 1, 1);
	EXPECT_EQ(get_map_popup_value(single, 1), make_tag("dlvl"));
	EXPECT_EQ(get_map_popup_mesh_flags(single, 1), 0x00110000u);
	// A row of another size is refused by the getters.
	append_string_to_popup(single, 1, "not a map");
	set_popup_value(single, 1, 2);
	EXPECT_EQ(get_map_popup_value(single, 1), NONE_TAG);
	EXPECT_NE(log_text().find("length==sizeof(map_data)"), std::string::npos);
}

TEST_F(popup_controls, number_arrows_step_by_their_table)
{
	one(DIALOG_DOUBLE_ARROW_TAG, {100, 100, 120, 200});
	// The bounds hold the arrow art, right-justified.
	rectangle2d b = bounds();
	EXPECT_LE(b.top, 100);
	EXPECT_GE(b.bottom, 120);
	const double_arrow_delta steps[] = {{10, 1}, {100, 10}, {1000, 100}};
	set_double_arrow_control_delta(single, 1, 3, steps);
	const int16_t upper = int16_t(b.top + 2), lower = int16_t(b.bottom - 2);
	auto step = [&](int32_t from, bool up, bool shift = false) {
		set_double_arrow_control_value(single, 1, 0, 5000, from);
		game->local_time += 100;
		verb_click(190, up ? upper : lower, true, true, shift);
		EXPECT_TRUE(verb_click(190, up ? upper : lower, false));
		return get_double_arrow_control_value(single, 1);
	};
	struct
	{
		int32_t from;
		bool up;
		int32_t to;
	} cases[] = {{10, true, 20}, {10, false, 9}, {95, true, 105}, {100, false, 90}, {1000, true, 1100}, {1000, false, 900}, {4990, true, 5000},
		{0, false, 0}};
	for (auto &c : cases) EXPECT_EQ(step(c.from, c.up), c.to) << c.from << (c.up ? " up" : " down");
	EXPECT_EQ(get_double_arrow_control_last_click(single, 1), 1);
	EXPECT_EQ(step(17, true, true), 5000);
	EXPECT_EQ(get_double_arrow_control_last_click(single, 1), 0);
	EXPECT_EQ(step(17, false, true), 0);
	// Without a table every step is 1; steps add in 64 bits before clamping.
	set_double_arrow_control_delta(single, 1, 0, nullptr);
	EXPECT_EQ(step(17, true), 18);
	const double_arrow_delta huge[] = {{INT32_MAX, INT32_MAX}};
	set_double_arrow_control_delta(single, 1, 1, huge);
	set_double_arrow_control_value(single, 1, -10, INT32_MAX - 5, INT32_MAX - 10);
	game->local_time += 100;
	verb_click(190, upper, true, true);
	verb_click(190, upper, false);
	EXPECT_EQ(get_double_arrow_control_value(single, 1), INT32_MAX - 5);

	// (5, 3, 9): the maximum is raised to the minimum, the value clamped.
	set_double_arrow_control_value(single, 1, 5, 3, 9);
	EXPECT_EQ(get_double_arrow_control_value(single, 1), 5);
	set_double_arrow_control_value(single, 1, -1, 8, -1);
	EXPECT_EQ(get_double_arrow_control_value(single, 1), 5);
}

int listener_calls = 0;
void count_listener(dialog_data *, int16_t) { ++listener_calls; }

TEST_F(popup_controls, a_held_arrow_steps_at_once_then_every_sixteen_ticks)
{
	one(DIALOG_DOUBLE_ARROW_TAG, {100, 100, 120, 200});
	set_double_arrow_control_value(single, 1, 0, 100, 50);
	set_double_arrow_control_value_listener(single, 1, count_listener);
	listener_calls = 0;
	const int16_t upper = int16_t(bounds().top + 2);
	std::vector<int32_t> values;
	verb_click(190, upper, true, true);
	values.push_back(get_double_arrow_control_value(single, 1));
	for (int tick = 1; tick <= 32; ++tick)
	{
		++game->local_time;
		verb_click(190, upper, true);
		if (tick == 15 || tick == 16 || tick == 31 || tick == 32) values.push_back(get_double_arrow_control_value(single, 1));
	}
	EXPECT_EQ(values, (std::vector<int32_t>{51, 51, 52, 52, 53}));
	EXPECT_EQ(listener_calls, 3);
	// Released inside and pressed again: a step at once.
	EXPECT_TRUE(verb_click(190, upper, false));
	verb_click(190, upper, true, true);
	EXPECT_EQ(get_double_arrow_control_value(single, 1), 54);
	verb_click(190, upper, false);
	// At the maximum a step changes nothing and calls no listener.
	set_double_arrow_control_value(single, 1, -1, -1, 100);
	listener_calls = 0;
	verb_click(190, upper, true, true);
	verb_click(190, upper, false);
	EXPECT_EQ(listener_calls, 0);
}

TEST_F(popup_controls, the_time_format_writes_minutes_and_seconds)
{
	struct
	{
		int32_t ticks;
		const char *text;
	} cases[] = {{0, "0:00"}, {1799, "0:59"}, {1800, "1:00"}, {123456, "68:35"}, {810000, "450:00"}, {810001, "450:00"}, {-30, "0:00"},
		{INT32_MAX, "450:00"}};
	for (auto &c : cases)
	{
		char text[32];
		double_arrow_time_format(text, c.ticks);
		EXPECT_STREQ(text, c.text) << c.ticks;
	}
	char text[32];
	double_arrow_integer_format(text, -1200);
	EXPECT_STREQ(text, "-1200");
}

TEST_F(popup_controls, the_colour_picker_chooses_by_wheel_and_strip)
{
	// 100 x 60: a square of 100, q = 24: the wheel 72 x 72, the strip at x 75 to 99, the swatch below.
	one(DIALOG_COLOR_PICKER_TAG, {50, 50, 110, 150});
	EXPECT_EQ(bounds().bottom, 150);
	color_picker_data *data = static_cast<color_picker_data *>(get_dialog_item_extra_data(single, 1));
	EXPECT_EQ(data->wheel_bounds.right - data->wheel_bounds.left, 72);
	EXPECT_EQ(data->slider_bounds.left, 50 + 75);
	EXPECT_EQ(data->swatch_bounds.top, 50 + 75);
	const rgb_color start = {0x8000, 0x4000, 0x2000, 0x1234};
	set_color_picker_color(single, 1, &start);
	auto click = [&](int16_t x, int16_t y, bool held = true) { return verb_click(x, y, held); };
	rgb_color color;
	// The centre is grey of the colour's value; the flags word stays.
	ASSERT_TRUE(click(50 + 36, 50 + 36));
	get_color_picker_color(single, 1, &color);
	EXPECT_EQ(color.red, color.green);
	EXPECT_EQ(color.green, color.blue);
	EXPECT_EQ(color.flags, 0x1234);
	// Due right of the centre, near the rim: a saturated red.
	ASSERT_TRUE(click(50 + 36 + 34, 50 + 36));
	get_color_picker_color(single, 1, &color);
	EXPECT_GT(color.red, color.green);
	EXPECT_EQ(color.green, color.blue);
	hsv_color hsv;
	rgb_color_to_hsv_color(&color, &hsv);
	EXPECT_NEAR(hsv.saturation, 34 * 0x10000 / 36, 256);
	// On the rim, in a corner of the wheel's square, in the swatch, or with the button up: nothing.
	rgb_color before = color;
	EXPECT_FALSE(click(50 + 36, 50 + 0)); // distance 36, the radius
	EXPECT_FALSE(click(50 + 1, 50 + 1));
	EXPECT_FALSE(click(60, 50 + 80));
	EXPECT_FALSE(click(50 + 36, 50 + 36, false));
	get_color_picker_color(single, 1, &color);
	EXPECT_EQ(memcmp(&color, &before, sizeof(color)), 0);
	// The strip: the value grows downward.
	ASSERT_TRUE(click(50 + 80, 50));
	get_color_picker_color(single, 1, &color);
	EXPECT_EQ(color.red | color.green | color.blue, 0);
	EXPECT_EQ(color.flags, 0x1234);
	ASSERT_TRUE(click(50 + 80, 50 + 71));
	get_color_picker_color(single, 1, &color);
	rgb_color_to_hsv_color(&color, &hsv);
	EXPECT_NEAR(hsv.value, 0xFFFF * 71 / 72, 256);

	// A picker too small for a wheel draws none and ignores clicks.
	one(DIALOG_COLOR_PICKER_TAG, {50, 50, 55, 55});
	set_color_picker_color(single, 1, &start);
	EXPECT_FALSE(click(50, 50));
	bitmap_pointer small = make_bitmap(8, 8, _32bit_encoding);
	memset(small->row_addresses[0], 0, 8 * 8 * 4);
	rectangle2d one_pixel = {0, 0, 1, 1};
	rasterize_color_picker_wheel(small.get(), &one_pixel, 0xFFFF);
	EXPECT_EQ(pixel_at<uint32_t>(small.get(), 0, 0), 0u);
}

// ---------------------------------------------------------------- the icon popup on icons of its own

// A collection 'icns': sequence 0 twenty 10 x 10 icons, 1 a hundred, 2 the 12 x 12 highlight.
std::string icon_collection_bytes(void)
{
	color_table colors{};
	colors.color_count = 8;
	for (int i = 0; i < 8; ++i) colors.colors[i] = {uint16_t(i * 8000), uint16_t(65535 - i * 8000), uint16_t(i * 4000), 0};
	std::vector<bitmap_pointer> bitmaps;
	auto square = [&](int16_t size, uint8_t colour) {
		bitmap_pointer b = make_bitmap(size, size, _8bit_encoding);
		for (int y = 0; y < size; ++y) memset(b->row_addresses[y], colour, size_t(size));
		bitmaps.push_back(std::move(b));
		return int16_t(bitmaps.size() - 1);
	};
	std::vector<int16_t> twenty, hundred;
	for (int i = 0; i < 20; ++i) twenty.push_back(square(10, uint8_t(1 + i % 7)));
	for (int i = 0; i < 100; ++i) hundred.push_back(square(10, uint8_t(1 + i % 7)));
	int16_t highlight = square(12, 7);
	return one_view_collection_bytes(colors, bitmaps, {{"twenty", twenty}, {"hundred", hundred}, {"highlight", {highlight}}});
}

int16_t rooms = 0;
int16_t room_count(void) { return rooms; }
bool refuse_five(int16_t icon) { return icon != 5; }

class icon_popups : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		open_dialog_tags({bina("icon", {0, 0, 400, 400}, {{make_tag("ipop"), 1, {10, 10, 20, 20}}}),
			{make_tag(".256"), make_tag("icns"), "icons", COLLECTION_VERSION_NUMBER, icon_collection_bytes()}});
		icons = get_collection_index(make_tag("icns"));
		ASSERT_NE(icons, NONE);
		dialog = new_dialog(make_tag("icon"), nullptr, nullptr, -1, 0);
		dialog_lobby_services lobby = {room_count};
		register_dialog_lobby_services(&lobby);
	}
	void TearDown() override
	{
		dispose_dialog(dialog);
		reset_dialog_lobby_services();
		dialog_test::TearDown();
	}
	icon_popup_control_data *data(void) { return static_cast<icon_popup_control_data *>(get_dialog_item_extra_data(dialog, 1)); }
	// The centre of a grid place while open (cells of 12 + 2 from the open grid's corner inset by 2).
	point2d place(int16_t p)
	{
		const int16_t columns = data()->column_count;
		return {int16_t(10 + 2 + (p % columns) * 14 + 6), int16_t(10 + 2 + (p / columns) * 14 + 6)};
	}
	bool press(point2d at, bool first = false)
	{
		action_data action = make_action(at.x, at.y, {_left_mouse_down_bit});
		if (first) set_action_flag(&action, _left_mouse_click_bit);
		param_control_click_verb p = {action};
		return icon_popup_control_def_proc(_control_click_verb, dialog, 1, &p) != 0;
	}
	bool release(point2d at)
	{
		param_control_click_verb p = {make_action(at.x, at.y)};
		return icon_popup_control_def_proc(_control_click_verb, dialog, 1, &p) != 0;
	}
	// Opens the popup (the press lands on the closed button), drags to `p` and releases there.
	bool choose(int16_t p)
	{
		press({14, 14}, true);
		press(place(p));
		return release(place(p));
	}
	int16_t icons = NONE;
	dialog_data *dialog = nullptr;
};

TEST_F(icon_popups, columns_follow_the_icon_count_and_rows_the_rooms)
{
	// Nothing happens before set-up.
	EXPECT_FALSE(press({14, 14}, true));
	EXPECT_FALSE(data()->tracking);
	set_icon_popup_control_information(dialog, 1, icons, 0, 2, NONE, 0, 2);
	EXPECT_EQ(data()->column_count, 4); // 20 icons
	rectangle2d idle;
	get_dialog_item_bounds(dialog, 1, &idle);
	EXPECT_EQ(idle.right - idle.left, 16); // the cell + 4
	set_icon_popup_control_information(dialog, 1, icons, 1, 2, NONE, 0, 2);
	EXPECT_EQ(data()->column_count, 8); // 100 icons: at most 8
	EXPECT_EQ(get_icon_popup_maximum_count(dialog, 1), 100);
	set_icon_popup_control_information(dialog, 1, icons, 9, 2, NONE, 0, 2); // no such sequence: unchanged
	EXPECT_EQ(get_icon_popup_maximum_count(dialog, 1), 100);

	set_icon_popup_column_count(dialog, 1, 2);
	set_icon_popup_row_count(dialog, 1, 12);
	set_icon_popup_column_count(dialog, 1, 0); // refused
	set_icon_popup_row_count(dialog, 1, -3);
	EXPECT_EQ(data()->column_count, 2);
	EXPECT_EQ(data()->row_count, 12);
	auto grid_rows = [&]() { return (data()->tracking_bounds.bottom - data()->tracking_bounds.top - 4 + 2) / 14; };
	EXPECT_EQ(grid_rows(), 12);
	rooms = 5;
	set_icon_popup_is_metaserver_room_list(dialog, 1, true);
	EXPECT_EQ(grid_rows(), 3);
	rooms = 0;
	set_icon_popup_is_metaserver_room_list(dialog, 1, true);
	EXPECT_EQ(grid_rows(), 1);
	// Open, the grid follows the room count as it is drawn.
	rooms = 40;
	press({14, 14}, true);
	render();
	EXPECT_EQ(grid_rows(), 12);
	EXPECT_EQ(data()->tracking_bounds.right - data()->tracking_bounds.left, 2 * 14 - 2 + 4);
}

TEST_F(icon_popups, choosing_swaps_places_with_the_chosen_position)
{
	set_icon_popup_control_information(dialog, 1, icons, 0, 2, NONE, 3, 2);
	set_icon_popup_row_count(dialog, 1, 5);
	EXPECT_EQ(get_icon_popup_value(dialog, 1), 3);
	// Place 0 keeps the chosen icon; the chosen position's place chooses position 0; others their own.
	EXPECT_FALSE(choose(0));
	EXPECT_EQ(get_icon_popup_value(dialog, 1), 3);
	EXPECT_TRUE(choose(3));
	EXPECT_EQ(get_icon_popup_value(dialog, 1), 0);
	EXPECT_TRUE(choose(9));
	EXPECT_EQ(get_icon_popup_value(dialog, 1), 9);
	EXPECT_FALSE(data()->tracking);
	rectangle2d idle;
	get_dialog_item_bounds(dialog, 1, &idle);
	EXPECT_EQ(idle.bottom - idle.top, 16);

	// A refused icon keeps the previous highlight, and the release chooses that one.
	set_icon_popup_icon_enabled_proc(dialog, 1, refuse_five);
	press({14, 14}, true);
	press(place(6));
	press(place(5));
	EXPECT_EQ(data()->highlighted_icon_place, 6);
	EXPECT_TRUE(release(place(5)));
	EXPECT_EQ(get_icon_popup_value(dialog, 1), 6);

	// Released after leaving the grid: the chosen icon stays and the answer is false.
	press({14, 14}, true);
	press(place(7));
	press({390, 390});
	EXPECT_EQ(data()->highlighted_icon_place, NONE);
	EXPECT_FALSE(release({390, 390}));
	EXPECT_EQ(get_icon_popup_value(dialog, 1), 6);
	set_icon_popup_value(dialog, 1, 12);
	EXPECT_EQ(get_icon_popup_value(dialog, 1), 12);
}

TEST_F(icon_popups, hidden_icons_leave_the_grid)
{
	set_icon_popup_control_information(dialog, 1, icons, 0, 2, NONE, 4, 2);
	set_icon_popup_row_count(dialog, 1, 5);
	// Hiding an icon before the chosen one moves the chosen position with it.
	set_icon_popup_bitmaps_disabled_state(dialog, 1, 1, false);
	EXPECT_EQ(data()->visible_icon_count, 19);
	EXPECT_EQ(data()->original_icon_visible_index, 3);
	EXPECT_EQ(get_icon_popup_value(dialog, 1), 4);
	set_icon_popup_value(dialog, 1, 1); // hidden: unchanged
	EXPECT_EQ(get_icon_popup_value(dialog, 1), 4);
	// Hiding the chosen icon keeps the position, which names another icon.
	set_icon_popup_bitmaps_disabled_state(dialog, 1, 4, false);
	EXPECT_EQ(data()->original_icon_visible_index, 3);
	EXPECT_EQ(get_icon_popup_value(dialog, 1), 5);
	// Shown again, in order; out of range is logged.
	set_icon_popup_bitmaps_disabled_state(dialog, 1, 1, true);
	set_icon_popup_bitmaps_disabled_state(dialog, 1, 1, true);
	EXPECT_EQ(data()->visible_icon_count, 19);
	EXPECT_EQ(data()->visible_icon_indexes[1], 1);
	EXPECT_EQ(get_icon_popup_value(dialog, 1), 5);
	set_icon_popup_bitmaps_disabled_state(dialog, 1, 20, true);
	EXPECT_NE(log_text().find("bitmap_index>=0 && bitmap_index<data->icon_count"), std::string::npos);
	// At most 8 replacement colours are kept.
	rgb_color colours[10];
	for (int i = 0; i < 10; ++i) colours[i] = {uint16_t(i), 0, 0, 0};
	set_icon_popup_replacement_colors(dialog, 1, colours, 10);
	EXPECT_EQ(data()->replacement_colors[7].red, 7);
}

// ---------------------------------------------------------------- the third gallery

bool every_level_visited(tag) { return true; }

class control_gallery : public dialog_test, public testing::WithParamInterface<int16_t>
{
protected:
	void SetUp() override
	{
		encoding = GetParam();
		dialog_test::SetUp();
		std::filesystem::create_directories(folder / "plugins");
		std::filesystem::copy_file(std::filesystem::path(VAEL_TAGTOOL_FIXTURES) / "map_cache" / "plugins" / "Cache Map Plugin",
			folder / "plugins" / "Cache Map Plugin");
		open_demo_tags();
		tag_files_update_available_plugins();
		dialog_shell_services services = {};
		services.solo_level_visited = every_level_visited;
		register_dialog_shell_services(&services);
		ASSERT_TRUE(initialize_entry_point_cache());
		int16_t plugin = 0;
		std::string list(MAXIMUM_ENCODED_PLUGIN_BUFFER_SIZE, '\0');
		tag_file_plugins_encode(&plugin, 1, list.data());
		cache_entrypoints_for_plugin_data(list.data(), int32_t(list.size()));
	}
	void TearDown() override
	{
		terminate_entry_point_cache();
		dialog_test::TearDown();
	}
};

TEST_P(control_gallery, map_list_popups_icons_numbers_and_colours)
{
	bool is32 = encoding == _32bit_encoding;
	dialog_data *gallery = new_dialog(make_tag("wgl3"), nullptr, nullptr, -1, _dialog_is_centered_flag);
	ASSERT_TRUE(gallery);
	EXPECT_GE(append_entry_points_to_list(gallery, 1, 0xFFFFFFFF, make_tag("dskm"), false), 4);
	append_strings_to_popup_with_mask(gallery, 2, INTERNAL_KEY_NAMES_TAG, 0x2);
	append_strings_to_popup_with_mask(gallery, 3, INTERNAL_KEY_NAMES_TAG, 0x7FFFFFFF & ~0x40);
	set_popup_value(gallery, 3, 5);
	map_popup_data map = {make_tag("dskm"), 0, "Demo Skirmish"};
	append_data_to_popup(gallery, 8, &map, int16_t(sizeof(map)));
	set_popup_value(gallery, 8, 0);
	set_icon_popup_control_information(gallery, 4, get_collection_index(make_tag("inrg")), 0, 2, NONE, 2, 2);
	set_icon_popup_row_count(gallery, 4, 5);
	set_double_arrow_control_format_proc(gallery, 5, double_arrow_time_format);
	set_double_arrow_control_value(gallery, 5, 0, MAXIMUM_DOUBLE_ARROW_TIME, 123456);
	set_double_arrow_control_value(gallery, 6, 0, 16, 4);
	rgb_color colour = {0xC000, 0x6000, 0x2000, 0};
	set_color_picker_color(gallery, 7, &colour);
	render();
	expect_frame(is32 ? 0x76b1a539u : 0x734332b0u, "wgl3_rest");

	auto hold = [&](int16_t item, int16_t dx, int16_t dy) {
		rectangle2d b;
		get_dialog_item_bounds(gallery, item, &b);
		int16_t x = int16_t(gallery->bounds.left + b.left + dx), y = int16_t(gallery->bounds.top + b.top + dy);
		offer(make_action(x, y, {_left_mouse_click_bit, _left_mouse_down_bit}));
		offer(make_action(x, y, {_left_mouse_down_bit}));
		return std::make_pair(x, y);
	};
	// The popup held open on its chosen row.
	auto [px, py] = hold(3, 20, 4);
	render();
	expect_frame(is32 ? 0x58c0c12du : 0x09039f98u, "wgl3_popup_open");
	offer(make_action(px, py));
	for (int i = 0; i < 10; ++i) offer(make_action(630, 470)); // the press feedback ends
	// The icon popup held open, a room highlighted.
	auto [ix, iy] = hold(4, 4, 4);
	offer(make_action(int16_t(ix + 60 + 30), int16_t(iy + 36 + 10), {_left_mouse_down_bit}));
	render();
	expect_frame(is32 ? 0x6cccf50du : 0xa7217332u, "wgl3_icons_open");
	offer(make_action(int16_t(ix + 60 + 30), int16_t(iy + 36 + 10)));
	EXPECT_EQ(get_icon_popup_value(gallery, 4), 6); // 24 rooms: 5 columns
	for (int i = 0; i < 10; ++i) offer(make_action(630, 470));
	render();
	expect_frame(is32 ? 0x51f57f7au : 0xcefe189du, "wgl3_icon_chosen");
	dispose_dialog(gallery);
}

INSTANTIATE_TEST_SUITE_P(encodings, control_gallery, testing::Values(int16_t(_32bit_encoding), int16_t(_16bit_565_encoding)));

} // namespace
