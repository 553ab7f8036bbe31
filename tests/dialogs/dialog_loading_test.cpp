// Dialogs from dialog tags: the order of controls, texts from 'ditl' lists,
// centring, appending and shortening, and damaged or missing tags.
#include "dialog_harness.h"

namespace {

class dialog_loading : public dialog_test
{
};

const char *stand_in_text(dialog_data *dialog, int16_t item)
{
	struct stand_in_view
	{
		int16_t colour, behaviour;
		char *text;
	};
	auto *data = static_cast<stand_in_view *>(get_dialog_item_extra_data(dialog, item));
	return data ? data->text : nullptr;
}

TEST_F(dialog_loading, records_give_a_reversed_list_and_the_first_record_wins)
{
	// P (item 1) overlaps R (item 3).
	open_dialog_tags({bina("pqr ", {0, 0, 100, 200},
		{{STAND_IN_TAG, 1, {10, 10, 50, 50}, 0, 2}, {STAND_IN_TAG, 2, {60, 60, 90, 90}, 0, 3}, {STAND_IN_TAG, 3, {30, 30, 70, 70}, 0, 4}})});
	dialog_data *dialog = new_dialog(make_tag("pqr "), record_hit, nullptr, -1, 0);
	ASSERT_TRUE(dialog);
	EXPECT_EQ(items_in_list(dialog), (std::vector<int16_t>{3, 2, 1}));
	EXPECT_EQ(get_dialog_item_count(dialog), 3);
	// A click in the overlap hits P.
	run_passes(click_actions(40, 40));
	// One more pass with no button down; the single hit expected below shows that the click is not
	// reported twice.
	run_passes({make_action(0, 0)});
	ASSERT_EQ(harness.hits.size(), 1u);
	EXPECT_EQ(harness.hits[0].second, 1);
	// P is drawn over R: the overlap shows P's colour (2), R's only outside it.
	render();
	// (45, 45) lies in both P and R, (20, 20) in P alone and (65, 55) in R alone, as item 2 starts
	// at 60 in both directions.
	EXPECT_EQ(pixel_at<uint32_t>(screen.get(), 45, 45), pixel_at<uint32_t>(screen.get(), 20, 20));
	EXPECT_NE(pixel_at<uint32_t>(screen.get(), 45, 45), pixel_at<uint32_t>(screen.get(), 65, 55));
}

TEST_F(dialog_loading, creation_sends_the_verbs_in_order_and_keeps_only_the_idle_flag)
{
	open_dialog_tags({bina("crea", {0, 0, 100, 100},
		{{STAND_IN_TAG, 1, {0, 0, 10, 10}, _control_is_disabled_flag | _control_checked_flag, 1, _stand_in_wants_idle, "", 1},
			{STAND_IN_TAG, 2, {0, 0, 10, 10}, _control_invisible_flag, 1, 0, "", 0}})});
	dialog_data *dialog = new_dialog(make_tag("crea"), nullptr, nullptr, -1, 0);
	ASSERT_TRUE(dialog);
	std::vector<int16_t> verbs;
	// Both items write to one log, so item 1's verbs are picked out before their order is
	// compared.
	for (const verb_record &record : harness.verbs)
		if (record.item == 1) verbs.push_back(record.verb);
	ASSERT_GE(verbs.size(), 3u);
	EXPECT_EQ(std::vector<int16_t>(verbs.begin(), verbs.begin() + 3),
		(std::vector<int16_t>{_control_new_verb, _control_new_completion_verb, _control_requires_idle_time_verb}));
	// The two dirty bits are masked out and the rest compared whole, so the disabled and checked
	// bits of the record must be gone.
	EXPECT_EQ(find_control(dialog, 1)->flags & ~_control_dirty_flag & ~_control_background_dirty_flag, _control_requires_idle_time_flag);
	EXPECT_EQ(find_control(dialog, 1)->state, 1);
	EXPECT_EQ(find_control(dialog, 2)->flags & _control_invisible_flag, 0);
	EXPECT_EQ(find_control(dialog, 1)->keyboard_equivalent, NONE);
	EXPECT_EQ(find_control(dialog, 1)->refcon, 0);
}

TEST_F(dialog_loading, texts_come_from_the_ditl_list_when_there_is_one)
{
	// The records are numbered 1 and 4 but the list has two entries. The item number picks the
	// entry, not the record's place in the tag, which would give item 4 "list two".
	open_dialog_tags({bina("txts", {0, 0, 100, 100},
						  {{STAND_IN_TAG, 1, {0, 0, 10, 10}, 0, 1, 0, "inside one"}, {STAND_IN_TAG, 4, {0, 0, 10, 10}, 0, 1, 0, "inside four"}}),
		ditl("txts", {"list one", "list two"}), bina("notx", {0, 0, 100, 100}, {{STAND_IN_TAG, 1, {0, 0, 10, 10}, 0, 1, 0, "own text"}})});
	dialog_data *listed = new_dialog(make_tag("txts"), nullptr, nullptr, -1, 0);
	EXPECT_STREQ(stand_in_text(listed, 1), "list one");
	EXPECT_STREQ(stand_in_text(listed, 4), ""); // past the list
	dialog_data *own = new_dialog(make_tag("notx"), nullptr, nullptr, -1, 0);
	EXPECT_STREQ(stand_in_text(own, 1), "own text");
}

TEST_F(dialog_loading, centring_appending_and_shortening)
{
	std::vector<bina_control> five;
	for (int16_t i = 1; i <= 5; ++i) five.push_back({STAND_IN_TAG, i, {0, int16_t(i * 10), 10, int16_t(i * 10 + 8)}});
	open_dialog_tags({bina("cent", {7, 9, 57, 109}, five), bina("more", {300, 300, 400, 400}, {{STAND_IN_TAG, 1, {20, 0, 30, 10}, 0, 1, 0, "own"}}),
		ditl("more", {"m0", "m1", "m2", "m3", "m4", "m5", "m6"})});
	dialog_data *dialog = new_dialog(make_tag("cent"), nullptr, nullptr, -1, _dialog_is_centered_flag);
	rectangle2d bounds;
	get_dialog_bounds(dialog, &bounds);
	// The size, 50 high and 100 wide, is kept and the tag's own position dropped. On 640 by 480
	// that gives top (480 - 50) / 2 = 215 and left (640 - 100) / 2 = 270.
	EXPECT_EQ(bounds.top, 215);
	EXPECT_EQ(bounds.left, 270);
	EXPECT_EQ(bounds.bottom, 265);
	EXPECT_EQ(bounds.right, 370);

	append_ditl(dialog, make_tag("more"));
	// Record 1 of 'more' becomes item 5 + 1 = 6. Its text follows the new number: entry 5 counted
	// from 0, "m5", not "m0".
	EXPECT_EQ(get_dialog_item_count(dialog), 6);
	EXPECT_STREQ(stand_in_text(dialog, 6), "m5");
	get_dialog_bounds(dialog, &bounds);
	EXPECT_EQ(bounds.top, 215); // the appended tag's bounds are ignored

	// The second argument is the number of items to keep, so 4, 5 and 6 go, each of the two
	// checked below with a single dispose verb.
	shorten_ditl(dialog, 3);
	EXPECT_EQ(items_in_list(dialog), (std::vector<int16_t>{3, 2, 1}));
	EXPECT_EQ(verbs_for(6, _control_dispose_verb).size(), 1u);
	EXPECT_EQ(verbs_for(4, _control_dispose_verb).size(), 1u);
}

TEST_F(dialog_loading, an_unregistered_type_is_left_out_and_a_newer_version_read)
{
	open_dialog_tags({bina("unrg", {0, 0, 100, 100}, {{make_tag("nope"), 1, {0, 0, 10, 10}}, {STAND_IN_TAG, 2, {0, 0, 10, 10}}}, 2)});
	// Both problems are logged without stopping the load: item 1 is dropped, and item 2 keeps its
	// number instead of moving up.
	dialog_data *dialog = new_dialog(make_tag("unrg"), nullptr, nullptr, -1, 0);
	EXPECT_EQ(items_in_list(dialog), (std::vector<int16_t>{2}));
	EXPECT_NE(log_text().find("control->handler"), std::string::npos);
	EXPECT_NE(log_text().find("dialog_header.version==CURRENT_DIALOG_VERSION"), std::string::npos);
}

TEST_F(dialog_loading, damaged_tags_are_refused_whole)
{
	std::string good = bina_bytes({0, 0, 100, 100}, {{STAND_IN_TAG, 1, {0, 0, 10, 10}, 0, 1, 0, "a"}, {STAND_IN_TAG, 2, {0, 0, 10, 10}, 0, 1, 0, "b"}});
	// Each call patches a fresh copy of the good bytes, so a case holds one fault only. Values are
	// stored big-endian, as in the tag.
	auto with16 = [&](size_t offset, int16_t value) {
		std::string bytes = good;
		store_be16(&bytes[offset], uint16_t(value));
		return bytes;
	};
	// Offsets in the cases: the count is at 2, the dialog's bounds at 4, the records start at 12
	// and are 24 bytes long with their bounds at 16. So 12 + 24 + 16 is the second record's top,
	// and 11 there passes its bottom of 10.
	struct
	{
		const char *what;
		std::string data;
		bool bounds_read;
	} cases[] = {
		{"short header", good.substr(0, 11), false},
		{"negative count", with16(2, -1), false},
		{"records past the end", with16(2, 3), false},
		{"texts short of one per record", good.substr(0, good.size() - 1), false},
		{"edge below the range", with16(12 + 16, -16385), false},
		{"edge above the range", with16(4 + 6, 16384), false},
		{"top past bottom", with16(12 + 24 + 16, 11), false},
	};
	std::vector<packed_tag> tags;
	char name[5] = "dmg0";
	for (auto &c : cases)
	{
		tags.push_back({DIALOG_GROUP_TAG, make_tag(name), name, 1, c.data});
		++name[3];
	}
	open_dialog_tags(tags);
	// Back to the first name, so that the tags are asked for in the order of the cases.
	name[3] = '0';
	for (auto &c : cases)
	{
		// Clears what the previous case left pending; otherwise the error check below could pass
		// on an old error.
		reset_error_state();
		dialog_data *dialog = new_dialog(make_tag(name), nullptr, nullptr, -1, 0);
		++name[3];
		ASSERT_TRUE(dialog) << c.what;
		EXPECT_EQ(get_dialog_item_count(dialog), 0) << c.what;
		rectangle2d bounds;
		get_dialog_bounds(dialog, &bounds);
		EXPECT_EQ(bounds.right, 0) << c.what;
		// The 11-byte case is left out here, being shorter than a header; it is still checked for
		// an empty dialog.
		if (c.data.size() >= DIALOG_HEADER_SIZE) { EXPECT_EQ(get_pending_error(), _error_data_corrupted) << c.what; }
		dispose_dialog(dialog);
	}
}

using dialog_loading_death = dialog_loading;

TEST_F(dialog_loading_death, a_missing_tag_ends_the_program)
{
	open_dialog_tags({});
	// The call runs in a child process, so its exit does not end the test run.
	EXPECT_EXIT(new_dialog(make_tag("gone"), nullptr, nullptr, -1, 0), testing::ExitedWithCode(255), "");
	// The child logged it before it ended.
	EXPECT_NE(log_text().find("Unable to find dialog definiton 'gone'."), std::string::npos);
}

} // namespace
