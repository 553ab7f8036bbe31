// The list engine, the list control's keys and type-ahead, and the string
// list, on the demo's art.
#include "dialog_harness.h"

#include "collections.h"
#include "plugins.h"
#include "tag_files.h"

namespace {

class dialog_lists : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		// The demo's plugins too, for the plugin lists.
		std::filesystem::copy(std::filesystem::path(VAEL_GAME_DIR) / "plugins", folder / "plugins", std::filesystem::copy_options::recursive);
		open_demo_tags();
		// Runs last, when the copied plugins and the open tags are in place for it to find.
		tag_files_update_available_plugins();
	}
	// A list of 100 visible pixels (bounds 104 high, gutters 2), rows of `height`.
	private_list_data *make_list(int16_t rows, int16_t height = 10, uint16_t flags = 0)
	{
		rectangle2d bounds = {0, 0, 104, 200};
		private_list_data *list = new_private_list(&bounds, flags);
		set_list_line_height(list, height);
		// Each row holds its own index and is appended at the end (-1), so its value still
		// identifies it after older rows are dropped.
		for (int16_t i = 0; i < rows; ++i) add_data_to_private_list(&i, sizeof(i), list, -1, true);
		return list;
	}
	static int16_t row_value(private_list_data *list, int16_t row)
	{
		// Starts at -1, which no row in these tests holds, so a value that was never written
		// cannot pass for a row's.
		int16_t value = -1, length = sizeof(value);
		get_data_from_private_list_row(list, row, &value, &length);
		return value;
	}
	// How far the list is scrolled, in pixels: the top of its visible bounds, 0 when at the top.
	static int32_t scroll(private_list_data *list)
	{
		rectangle2d visible;
		get_visible_bounds_private_list(&visible, list);
		return visible.top;
	}
};

// Compares by tens only, so 11, 12 and 13 count as equal while 20 and 30 differ. That lets the
// sort test see where equal rows land.
int32_t by_value(const void *a, int16_t, const void *b, int16_t)
{
	return int32_t(*static_cast<const int16_t *>(a) / 10) - int32_t(*static_cast<const int16_t *>(b) / 10);
}

TEST_F(dialog_lists, rows_slots_and_the_maximum)
{
	private_list_data *list = make_list(31);
	EXPECT_EQ(list->allocated_row_count, 32);
	int16_t value = 31;
	add_data_to_private_list(&value, sizeof(value), list, -1, true);
	EXPECT_EQ(list->allocated_row_count, 64); // count + 1 reached 32
	// This brings the rows added to 257, one more than the list's limit, so the oldest is dropped:
	// row 0 now holds 1 and row 255 holds 256.
	for (int16_t i = 32; i < 257; ++i) add_data_to_private_list(&i, sizeof(i), list, -1, true);
	EXPECT_EQ(get_row_count_private_list(list), 256);
	EXPECT_EQ(row_value(list, 0), 1); // row 0 went first
	EXPECT_EQ(row_value(list, 255), 256);
	// A maximum of 0 is refused: the limit of 256 stands and the refusal is logged.
	set_list_maximum_row_count(list, 0);
	EXPECT_EQ(list->maximum_row_count, 256);
	EXPECT_NE(log_text().find("a list keeps 1 to"), std::string::npos);
	dispose_private_list(list);

	// 1024 rows of 33 pixels keep every position within 16 bits, dropping the oldest.
	list = make_list(0, 33);
	// The limit allows 1024 rows, but at 33 pixels each the 16-bit positions run out first: 32767
	// / 33 gives 992 rows, the last ending at 992 * 33 = 32736. The 32 oldest go, so the last row
	// still holds 1023.
	set_list_maximum_row_count(list, 1024);
	for (int16_t i = 0; i < 1024; ++i) add_data_to_private_list(&i, sizeof(i), list, -1, true);
	int16_t count = get_row_count_private_list(list);
	EXPECT_EQ(count, 32767 / 33);
	EXPECT_EQ(row_value(list, int16_t(count - 1)), 1023);
	EXPECT_LE(int32_t(list->rows[count - 1].height_in_list) + 33, 32767);
	dispose_private_list(list);
}

TEST_F(dialog_lists, sorted_rows_hidden_rows_and_autoscroll)
{
	private_list_data *list = make_list(0);
	set_list_sort_proc(list, by_value);
	// 11 goes ahead of 30, 12 ahead of its equal 11, 20 between 11 and 30, and 13 ahead of 12.
	for (int16_t v : {30, 11, 12, 20, 13}) add_data_to_private_list(&v, sizeof(v), list, -1, true);
	std::vector<int16_t> order;
	for (int16_t i = 0; i < get_row_count_private_list(list); ++i) order.push_back(row_value(list, i));
	EXPECT_EQ(order, (std::vector<int16_t>{13, 12, 11, 20, 30})); // equal rows newest first
	// Hiding 12 takes its 10 pixels out of the layout but keeps its index: row 2 moves up from 20
	// to 10 and row 4 from 40 to 30.
	set_list_row_visible(list, 1, false);
	EXPECT_EQ(list->rows[2].height_in_list, 10);
	EXPECT_EQ(list->rows[4].height_in_list, 30);
	dispose_private_list(list);

	// Only at the bottom: the first row never scrolls; a row added while the last shows scrolls.
	list = make_list(0);
	set_autoscroll_mode_private_list(_autoscroll_mode_only_at_bottom, list);
	// Ten rows of 10 pixels fill the 100 visible ones exactly, so the eleventh is the first that
	// can scroll the list.
	for (int16_t i = 0; i < 10; ++i) add_data_to_private_list(&i, sizeof(i), list, -1, true);
	EXPECT_EQ(scroll(list), 0);
	int16_t next = 10;
	add_data_to_private_list(&next, sizeof(next), list, -1, true);
	EXPECT_EQ(scroll(list), 10);
	// Scrolling back by 10 puts the last row out of view, so the next addition must leave the
	// position alone.
	move_private_list_by_delta(list, -10);
	++next;
	add_data_to_private_list(&next, sizeof(next), list, -1, true); // the last row was below the view
	EXPECT_EQ(scroll(list), 0);
	dispose_private_list(list);
}

TEST_F(dialog_lists, scrolling_and_the_scroll_bar)
{
	// 40 rows make 400 pixels with 100 visible, so the scroll runs from 0 to 300, and larger moves
	// are clamped. A page step is 25 pixels and an arrow step 4: 25, then 21.
	private_list_data *list = make_list(40);
	move_private_list(list, _in_page_down);
	EXPECT_EQ(scroll(list), 25);
	move_private_list(list, _in_up_arrow);
	EXPECT_EQ(scroll(list), 21);
	move_private_list_by_delta(list, 10000);
	EXPECT_EQ(scroll(list), 300);

	// A held down arrow repeats on every click; moved onto the page area it does nothing.
	move_private_list_by_delta(list, -10000);
	// The bar takes the last 16 of 200 pixels, so x = 190 is on it. y = 100 lies in the down
	// arrow, y = 60 in the page area below the thumb.
	point2d arrow = {190, 100}, page = {190, 60};
	// Calls without a mouse_up_in_list between them stand for one held button: 3 * 4 = 12.
	for (int i = 0; i < 3; ++i) click_private_list(list, arrow, 0, false);
	EXPECT_EQ(scroll(list), 12);
	click_private_list(list, page, 0, false);
	EXPECT_EQ(scroll(list), 12);
	// Ends the hold on the arrow; only then does the page area answer, and 12 + 25 = 37.
	mouse_up_in_list(list);
	click_private_list(list, page, 0, false);
	EXPECT_EQ(scroll(list), 37);
	mouse_up_in_list(list);

	// The rightmost 16 pixels hold no row, whatever the flags.
	set_private_list_flag(list, _list_dont_draw_scrollbars_flag, true);
	point2d right = {190, 10};
	EXPECT_EQ(get_row_at_point_private_list(list, right, nullptr), NONE);
	point2d left = {10, 10};
	EXPECT_NE(get_row_at_point_private_list(list, left, nullptr), NONE);
	dispose_private_list(list);

	// A very long list's proportional thumb is 14 pixels and stays above the down arrow.
	list = make_list(0, 1);
	set_list_maximum_row_count(list, 30000);
	// One-pixel rows keep 20000 of them within the 16-bit positions. With 100 pixels visible, a
	// thumb in true proportion would be less than a pixel high, so its smallest size applies.
	for (int16_t i = 0; i < 20000; ++i) add_data_to_private_list(&i, sizeof(i), list, -1, true);
	// Clamped to the end, where the thumb is at its lowest and would run into the arrow if it
	// could.
	move_private_list_by_delta(list, 100000);
	bitmap_pointer target = make_bitmap(200, 104, _32bit_encoding);
	draw_private_list(target.get(), list, true);
	// The thumb's cap lies just above the down arrow: the last 14 rows are the arrow, the 14 above the thumb.
	EXPECT_NE(pixel_at<uint32_t>(target.get(), 190, 104 - 14 - 7), 0u);
	dispose_private_list(list);
}

TEST_F(dialog_lists, clicks_select_and_double_clicks_report)
{
	private_list_data *list = make_list(5);
	set_list_row_enabled(list, 3, false);
	// The 2 is the top gutter and rows are 10 high, so 2 + 15 is the middle of row 1 and 2 + 35
	// that of row 3. Five rows end at 52, which leaves y = 90 empty.
	point2d row1 = {20, 2 + 15}, row3 = {20, 2 + 35}, empty = {20, 90};
	EXPECT_FALSE(click_private_list(list, row1, 0, false));
	// Each click needs its release; without it the next call would count as the same press being
	// dragged.
	mouse_up_in_list(list);
	EXPECT_TRUE(click_private_list(list, row1, 0, true)); // a double click on the row of the previous click
	mouse_up_in_list(list);
	point2d row2 = {20, 2 + 25};
	EXPECT_FALSE(click_private_list(list, row2, 0, true)); // on another row it only selects
	mouse_up_in_list(list);
	int16_t row = 0;
	ASSERT_TRUE(get_select_private_list(true, &row, list));
	EXPECT_EQ(row, 2);
	click_private_list(list, row3, 0, false); // a disabled row clears the selection
	mouse_up_in_list(list);
	row = 0;
	EXPECT_FALSE(get_select_private_list(true, &row, list));

	set_select_private_list(true, 1, list);
	// With this flag neither a disabled row nor empty space may clear the selection, so row 1
	// outlasts both clicks.
	set_private_list_flag(list, _list_cant_lose_selection_flag, true);
	click_private_list(list, row3, 0, false);
	mouse_up_in_list(list);
	click_private_list(list, empty, 0, false);
	mouse_up_in_list(list);
	row = 0;
	EXPECT_TRUE(get_select_private_list(true, &row, list));
	EXPECT_EQ(row, 1);

	// Dragging from a row onto empty space clears the selection.
	set_private_list_flag(list, _list_cant_lose_selection_flag, false);
	// No mouse_up_in_list separates this call from the next, which is what makes the pair a drag.
	click_private_list(list, row2, 0, false);
	click_private_list(list, empty, 0, false);
	mouse_up_in_list(list);
	row = 0;
	EXPECT_FALSE(get_select_private_list(true, &row, list));
	dispose_private_list(list);
}

// The time that type-ahead sees, moved by hand so the test can hit the limit between two keys
// exactly.
uint32_t fake_now = 0;
uint32_t fake_clock(void) { return fake_now; }

// The match procedure for type-ahead: a case-sensitive test whether the row begins with the typed
// text. It ignores the row's length, so the data must be a terminated string.
bool starts_with(const void *data, int16_t, const char *text)
{
	return strncmp(static_cast<const char *>(data), text, strlen(text)) == 0;
}

TEST_F(dialog_lists, keys_and_type_ahead)
{
	set_list_clock(fake_clock);
	dialog_data *dialog = new_dialog(make_tag("wgal"), nullptr, nullptr, -1, 0);
	// Drops the gallery's own items, so the new list can be item 1.
	shorten_ditl(dialog, 0);
	rectangle2d bounds = {10, 10, 114, 210};
	new_unpressed_control(dialog, DIALOG_LIST_TAG, 1, &bounds, "");
	EXPECT_FALSE(bitmap_get_list_flag(dialog, 1, _list_can_be_focused_flag)); // cleared for the owner to set
	bitmap_set_list_match_proc(dialog, 1, starts_with);
	for (const char *word : {"alpha", "beta", "boat", "bold", "gamma", "omega"}) bitmap_add_text_to_list(dialog, 1, word, true);
	// With "alpha" and "omega" disabled, the keys can reach rows 1 to 4 only; Home and End must
	// stop there.
	bitmap_set_row_enabled(dialog, 1, 0, false);
	bitmap_set_row_enabled(dialog, 1, 5, false);
	// Calls the list control's procedure directly, so no dialog shortcut can take the key first,
	// and tells whether the control used it.
	auto key = [&](int16_t code, int16_t ascii = NONE) {
		param_control_key_verb p = {key_action(code, ascii)};
		return list_control_def_proc(_control_key_verb, dialog, 1, &p) != 0;
	};
	EXPECT_TRUE(key(_key_up_arrow)); // nothing selected: Up is Home
	EXPECT_EQ(bitmap_get_listbox_value(dialog, 1), 1);
	// Already on the first enabled row: the value stays, yet the key still counts as used.
	EXPECT_TRUE(key(_key_up_arrow));
	EXPECT_EQ(bitmap_get_listbox_value(dialog, 1), 1);
	EXPECT_TRUE(key(_key_end));
	EXPECT_EQ(bitmap_get_listbox_value(dialog, 1), 4);
	fake_now = 5000;
	EXPECT_TRUE(key(_key_b, 'b'));
	EXPECT_EQ(bitmap_get_listbox_value(dialog, 1), 1);
	// A gap of 999 still continues the search, so 'o' makes "bo", which passes over "beta" and
	// finds "boat".
	fake_now += 999;
	EXPECT_TRUE(key(_key_o, 'o'));
	EXPECT_EQ(bitmap_get_listbox_value(dialog, 1), 2); // "bo"
	// A gap of 1000 starts afresh. Had the old text been kept, "bog" would match no row and
	// "gamma" would not be selected.
	fake_now += 1000;
	EXPECT_TRUE(key(_key_g, 'g')); // a new search
	EXPECT_EQ(bitmap_get_listbox_value(dialog, 1), 4);
	// The clock stands still, so these 30 join the first g: 31 characters, the most a search
	// takes.
	for (int i = 0; i < 30; ++i) key(_key_g, 'g');
	EXPECT_FALSE(key(_key_g, 'g')); // a 32nd character
	EXPECT_TRUE(key(_key_page_down));
	EXPECT_EQ(bitmap_get_listbox_value(dialog, 1), 4);
	param_control_wheel_verb wheel = {make_action(50, 50)};
	wheel.action.wheel_delta = 5;
	wheel.action.wheel_axis = _mouse_wheel_axis_x;
	EXPECT_EQ(list_control_def_proc(_control_wheel_verb, dialog, 1, &wheel), 0);
	wheel.action.wheel_axis = _mouse_wheel_axis_y;
	EXPECT_EQ(list_control_def_proc(_control_wheel_verb, dialog, 1, &wheel), 1);
	// The clock is not tied to one list, so it is taken out again before the test ends; otherwise
	// later lists would see a time that never moves.
	set_list_clock(nullptr);
	dispose_dialog(dialog);
}

TEST_F(dialog_lists, string_lists)
{
	dialog_data *dialog = new_dialog(make_tag("wgal"), nullptr, nullptr, -1, 0);
	shorten_ditl(dialog, 0);
	rectangle2d bounds = {10, 10, 200, 300};
	new_unpressed_control(dialog, DIALOG_STRING_LIST_TAG, 1, &bounds, "");
	// 'inkn' has 100 strings: mask 5 with and without the excluded ones.
	append_strings_to_list_with_mask(dialog, 1, INTERNAL_KEY_NAMES_TAG, 5, false);
	// Mask 5 has bits 0 and 2 set, so only strings 0 and 2 are taken.
	EXPECT_EQ(bitmap_get_listbox_row_count(dialog, 1), 2);
	bitmap_empty_list(dialog, 1);
	// Unsorted, the rows keep the order of the strings, so row n below is string n.
	set_string_list_sorted(dialog, 1, false);
	append_strings_to_list_with_mask(dialog, 1, INTERNAL_KEY_NAMES_TAG, 5, true);
	EXPECT_EQ(bitmap_get_listbox_row_count(dialog, 1), 100);
	EXPECT_TRUE(bitmap_list_item_enabled(dialog, 1, 0));
	EXPECT_FALSE(bitmap_list_item_enabled(dialog, 1, 1));
	EXPECT_TRUE(bitmap_list_item_enabled(dialog, 1, 2));
	EXPECT_FALSE(bitmap_list_item_enabled(dialog, 1, 40)); // no bit from 32 on
	EXPECT_FALSE(select_string_list_by_identifier(dialog, 1, 1)); // disabled
	EXPECT_TRUE(select_string_list_by_identifier(dialog, 1, 2));
	EXPECT_EQ(get_string_list_selected_identifier(dialog, 1), 2);
	append_strings_to_list_with_mask(dialog, 1, INTERNAL_KEY_NAMES_TAG, -1, false);
	EXPECT_EQ(bitmap_get_listbox_row_count(dialog, 1), 100 + 32); // with every bit set, none past 31
	bitmap_empty_list(dialog, 1);

	// Sorted without regard to case; after sorting is turned off new strings go at the end.
	set_string_list_sorted(dialog, 1, true);
	for (const char *s : {"delta", "Alpha", "charlie", "Bravo"}) add_string_to_list(dialog, 1, s, 0, true);
	set_string_list_sorted(dialog, 1, false);
	// Identifier 9 sets this row apart from the four added with 0, for the rename and the deletion
	// below.
	add_string_to_list(dialog, 1, "aardvark", 9, true);
	std::vector<std::string> texts;
	// Selects "Alpha", the one string the selected-string calls below can return.
	bitmap_select_list_item(dialog, 1, 0);
	char text[256];
	for (int16_t row = 0; row < bitmap_get_listbox_row_count(dialog, 1); ++row)
	{
		string_list_data record;
		int16_t length = sizeof(record);
		bitmap_get_listbox_row_data(dialog, 1, row, &record, &length);
		texts.push_back(record.string);
	}
	EXPECT_EQ(texts, (std::vector<std::string>{"Alpha", "Bravo", "charlie", "delta", "aardvark"}));
	int16_t index = 0;
	char small[4];
	EXPECT_TRUE(get_list_selected_string(dialog, 1, small, sizeof(small), &index));
	EXPECT_STREQ(small, "Alp");
	// `index` carries the search on past the row just returned; no other row is selected, so this
	// call finds none.
	EXPECT_FALSE(get_list_selected_string(dialog, 1, text, sizeof(text), &index));
	EXPECT_TRUE(change_string_list_item_name(dialog, 1, 9, std::string(300, 'x').c_str()));
	string_list_data record;
	int16_t length = sizeof(record);
	bitmap_get_listbox_row_data(dialog, 1, 4, &record, &length);
	EXPECT_EQ(strlen(record.string), 255u);
	delete_string_by_id(dialog, 1, 9);
	EXPECT_EQ(bitmap_get_listbox_row_count(dialog, 1), 4);

	render();
	expect_frame(0x9e36478u, "string_list");
	dispose_dialog(dialog);
}

} // namespace

namespace {

// The galleries only ('vqdx' and the game's own dialogs left out).
bool not_vqdx(int32_t tag_index, void *)
{
	const tag subgroup = tag_file_get_header_subgroup(tag_index);
	return subgroup == make_tag("wgal") || subgroup == make_tag("wgl2") || subgroup == make_tag("wgl3");
}

TEST_F(dialog_lists, tag_lists_and_plugin_lists)
{
	dialog_data *dialog = new_dialog(make_tag("wgal"), nullptr, nullptr, -1, 0);
	shorten_ditl(dialog, 0);
	rectangle2d bounds = {10, 10, 200, 300};
	new_unpressed_control(dialog, make_tag("lstg"), 1, &bounds, "");
	append_tags_to_tag_list(dialog, 1, DIALOG_GROUP_TAG, not_vqdx, nullptr, true);
	EXPECT_EQ(bitmap_get_listbox_row_count(dialog, 1), 3); // the galleries, without 'vqdx'
	EXPECT_EQ(bitmap_get_listbox_value(dialog, 1), 0);
	int32_t header = get_tag_list_selected_header(dialog, 1);
	ASSERT_NE(header, NONE);
	tag selected = tag_file_get_header_subgroup(header);
	EXPECT_TRUE(selected == make_tag("wgal") || selected == make_tag("wgl2") || selected == make_tag("wgl3"));
	EXPECT_TRUE(tag_list_find_tag_by_name(dialog, 1, tag_file_full_filename_get(header)));
	EXPECT_FALSE(tag_list_find_tag_by_name(dialog, 1, "no such file"));

	rectangle2d plugins_bounds = {10, 310, 200, 600};
	new_unpressed_control(dialog, make_tag("lstp"), 2, &plugins_bounds, "");
	// The last argument picks the side: 1 lists the plugins not named in the encoded data, 0 those
	// that are. With no data and 1, every plugin fit for listing appears.
	initialize_plugin_list_control(dialog, 2, nullptr, 0, 1);
	int16_t count = bitmap_get_listbox_row_count(dialog, 2);
	// Works out from the plugin table itself what the list should hold: type 1 and not hidden.
	int16_t listed = 0;
	for (int16_t plugin = 0; plugin < tag_file_get_plugin_count(); ++plugin)
	{
		plugin_info info;
		if (tag_file_indexed_plugin_get(plugin, &info) && info.type == 1 && !info.hidden) ++listed;
	}
	EXPECT_GT(count, 0);
	EXPECT_EQ(count, listed); // patches and hidden plugins are never listed
	uint8_t encoded[MAXIMUM_ENCODED_PLUGIN_BUFFER_SIZE] = {};
	EXPECT_EQ(get_encoded_plugin_data_from_list(dialog, 2, encoded), count);
	// The data names every listed plugin, so 0 brings them all back and 1, below, leaves none.
	initialize_plugin_list_control(dialog, 2, encoded, sizeof(encoded), 0);
	EXPECT_EQ(bitmap_get_listbox_row_count(dialog, 2), count); // the round trip
	initialize_plugin_list_control(dialog, 2, encoded, sizeof(encoded), 1);
	EXPECT_EQ(bitmap_get_listbox_row_count(dialog, 2), 0);
	uint8_t damaged[4] = {0x7f, 0xff, 0, 0};
	initialize_plugin_list_control(dialog, 2, damaged, sizeof(damaged), 1);
	EXPECT_EQ(bitmap_get_listbox_row_count(dialog, 2), count); // undecodable: as empty
	// Filtering hides rows without removing them, so row numbers up to `count` stay valid and a
	// later filter can show them again.
	set_plugin_list_filter_text(dialog, 2, "zzzz");
	for (int16_t row = 0; row < count; ++row) EXPECT_FALSE(bitmap_list_item_visible(dialog, 2, row));
	set_plugin_list_filter_text(dialog, 2, "");
	for (int16_t row = 0; row < count; ++row) EXPECT_TRUE(bitmap_list_item_visible(dialog, 2, row));
	dispose_dialog(dialog);
}

} // namespace

#include "list_model.h"

namespace {

TEST_F(dialog_lists, random_operations_agree_with_a_plain_model)
{
	// Odd seeds run an unsorted list, even ones a sorted list. A seed gives the same steps every
	// time, so a failure can be repeated from the seed and step it prints.
	for (uint32_t seed : {1u, 2u, 3u, 4u})
	{
		rectangle2d bounds = {0, 0, 104, 220};
		private_list_data *list = new_private_list(&bounds, 0);
		list_model model;
		model.sorted = seed % 2 == 0;
		set_list_line_height(list, model.line_height);
		if (model.sorted) set_list_sort_proc(list, list_model_compare);
		uint32_t state = seed * 2654435761u;
		// A linear congruential generator on 32 bits that wrap around. It returns the upper half,
		// because the low bits of such a generator repeat after short periods.
		auto next = [&state]() {
			state = state * 1664525u + 1013904223u;
			return uint16_t(state >> 16);
		};
		for (int step = 0; step < 3000; ++step)
		{
			uint8_t kind = uint8_t(next());
			// Drawn into variables in a fixed order; as arguments of a single call the draws could
			// happen in any order, and the steps would vary with the compiler.
			uint16_t a = next(), b = next();
			list_model_step(list, model, kind, a, b);
			// Checked after each step, so a disagreement shows up at the step that caused it. The
			// text is null while the two agree; the message streams it only on failure, when it is
			// not.
			const char *fault = list_model_disagreement(list, model);
			ASSERT_EQ(fault, nullptr) << "seed " << seed << " step " << step << " kind " << kind % 9 << ": " << fault;
		}
		dispose_private_list(list);
	}
}

} // namespace

namespace {

class list_gallery : public dialog_test, public testing::WithParamInterface<int16_t>
{
protected:
	void SetUp() override
	{
		// Set before the base SetUp runs, so whatever that builds from `encoding` has the pixel
		// format under test.
		encoding = GetParam();
		dialog_test::SetUp();
		std::filesystem::copy(std::filesystem::path(VAEL_GAME_DIR) / "plugins", folder / "plugins", std::filesystem::copy_options::recursive);
		open_demo_tags();
		tag_files_update_available_plugins();
	}
};

// The string lists the gallery's frames were drawn with, so that lists other
// subsystems add to the demo leave the frames alone.
bool gallery_string_list(int32_t tag_index, void *)
{
	// The loop reads name[0] to name[3], so no entry may be shorter than four characters.
	static const char *const shown[] = {"arcn", "arcs", "dem1", "dem2", "dem3", "dem4", "demo", "dsks", "in#1", "in03", "inan",
		"ince", "inct", "indl", "infn", "ingp", "ings", "inkn", "inmn", "inne", "innn", "innr", "inns", "innu", "inps", "insv", "swrn",
		"swrs", "swst"};
	const tag subgroup = tag_file_get_header_subgroup(tag_index);
	for (const char *name : shown)
		if (subgroup == make_tag(name[0], name[1], name[2], name[3])) return true;
	return false;
}

TEST_P(list_gallery, lists_with_their_scroll_bars)
{
	bool is32 = encoding == _32bit_encoding;
	dialog_data *gallery = new_dialog(make_tag("wgl2"), nullptr, nullptr, -1, _dialog_is_centered_flag);
	ASSERT_TRUE(gallery);
	// Sorted, long (the scroll bar enabled), with disabled rows, scrolled a little.
	append_strings_to_list_with_mask(gallery, 1, INTERNAL_KEY_NAMES_TAG, 0x0F0F0F0F, true);
	// The mask's low four bits are set, so identifier 2 is an enabled row and can be selected.
	select_string_list_by_identifier(gallery, 1, 2);
	bitmap_focus_on_list_item(gallery, 1, 3);
	// Unsorted and short (the scroll bar disabled).
	set_string_list_sorted(gallery, 2, false);
	for (const char *s : {"zebra", "Yak", "xenops"}) add_string_to_list(gallery, 2, s, 0, true);
	add_string_to_list(gallery, 2, "walrus (disabled)", 1, false);
	append_tags_to_tag_list(gallery, 3, make_tag("stli"), gallery_string_list, nullptr, true);
	initialize_plugin_list_control(gallery, 4, nullptr, 0, 1);
	bitmap_select_list_item(gallery, 4, 0);
	render();
	expect_frame(is32 ? 0xc5023f28u : 0x175b00f3u, "wgl2_rest");

	// The down arrow of the first list held: its pressed view.
	rectangle2d bounds;
	get_dialog_item_bounds(gallery, 1, &bounds);
	// Item bounds are relative to the dialog, so its origin is added. 8 in from the right is the
	// middle of the 16-pixel bar, and 6 up from the bottom is inside the down arrow.
	int16_t x = int16_t(gallery->bounds.left + bounds.right - 8), y = int16_t(gallery->bounds.top + bounds.bottom - 6);
	offer(make_action(x, y, {_left_mouse_click_bit, _left_mouse_down_bit}));
	offer(make_action(x, y, {_left_mouse_down_bit}));
	render();
	expect_frame(is32 ? 0x8cfb284u : 0x540fb2b4u, "wgl2_arrow_held");
	// Releases the arrow, so the dialog is not disposed of while a press is being tracked.
	offer(make_action(x, y));
	dispose_dialog(gallery);
}

INSTANTIATE_TEST_SUITE_P(encodings, list_gallery, testing::Values(int16_t(_32bit_encoding), int16_t(_16bit_565_encoding)));

} // namespace
