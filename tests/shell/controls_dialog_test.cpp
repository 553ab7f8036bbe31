// The controls dialog '!key' on the demo data, driven item by item as its
// loop drives it: the two columns of captions and key fields, a key bound
// twice (OK disabled, the message, no switching sets), revert, Cancel, OK
// storing a set shown earlier, and chat moved off the minus key.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "../dialogs/dialog_harness.h"
#include "controls_dialog.h"
#include "fonts.h"
#include "input_definitions.h"
#include "string_lists.h"

namespace
{

// Plays the part of the dialog's loop: a helper changes an item, then hands its number to
// controls_dialog_item_hit, which answers -1 to stay open, 1 for OK and 0 for Cancel. Captions and
// key fields alternate from item 25 on, so control j has its caption at 25 + 2j and its field at
// 26 + 2j; control 2 has 29 and 30. Edits stay in the dialog until OK stores them, which the tests
// check by loading the stored sets or opening the dialog anew.
enum
{
	iOK = 1,
	iCANCEL = 2,
	iSTATUS = 3,
	iFIRST_COLUMN = 4,
	iSECOND_COLUMN = 5,
	iSETS = 7,
	iREVERT = 8,
	iFIRST_CAPTION = 25,
	iFIRST_KEY = 26
};

class controls_dialog_test : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		// A failed ASSERT in the base SetUp returns only from that function, so it must be asked
		// for here before the dialog is opened.
		if (HasFatalFailure()) return;
		open_demo_tags();
		shell_initialize_input_definition();
		open();
	}

	// An answer of OK or Cancel does not close the dialog, so it is closed here, before the base
	// class clears up. A test that closes it early has to open another.
	void TearDown() override
	{
		close_controls_dialog(dialog);
		dialog_test::TearDown();
	}

	// Returns nothing because ASSERT_NE needs a void function; the dialog is passed on through the
	// member.
	void open(void)
	{
		dialog = open_controls_dialog();
		ASSERT_NE(dialog, nullptr);
	}

	std::string key_text(int16_t j)
	{
		char text[256] = {};
		get_bitmap_dialog_edit_item_text(dialog, int16_t(iFIRST_KEY + 2 * j), text, sizeof(text));
		return text;
	}

	std::string static_text(int16_t item)
	{
		char text[512] = {};
		get_bitmap_dialog_static_item_text(dialog, item, text, sizeof(text));
		return text;
	}

	// Types a key's name into field j, as a key press in it does, and reports the hit.
	int16_t bind(int16_t j, const std::string &name)
	{
		// Setting the text alone does not start the check for duplicates; the hit that follows
		// does.
		set_bitmap_dialog_edit_item_text(dialog, int16_t(iFIRST_KEY + 2 * j), name.c_str());
		return controls_dialog_item_hit(dialog, int16_t(iFIRST_KEY + 2 * j));
	}

	int16_t choose_set(int16_t set)
	{
		// The list shows the new choice before the dialog has agreed to it. If the switch is
		// refused, the dialog has to set the selection back.
		select_string_list_by_identifier(dialog, iSETS, set);
		return controls_dialog_item_hit(dialog, iSETS);
	}

	// A key name no listed control of the shown set uses.
	std::string free_key(int skip = 0)
	{
		// Looks only at the set now shown, so a name that is free here may be in use in another
		// set.
		std::set<std::string> used;
		for (int16_t j = 0; j < get_controls_dialog_listed_count(); ++j) used.insert(key_text(j));
		const int16_t names = string_list_tag_to_string_index(make_tag("inkn"));
		for (int32_t code = 0; code < count_strings_in_list(names); ++code)
		{
			const std::string name = get_string_from_list(names, code);
			// The order of the tests matters: skip goes down only for names that are present and
			// unused. With skip 1 the first free name is passed over and the second returned.
			if (!name.empty() && !used.count(name) && skip-- == 0) return name;
		}
		ADD_FAILURE() << "no free key";
		return "";
	}

	dialog_data *dialog = nullptr;
};

TEST_F(controls_dialog_test, the_keys_stand_in_two_columns_of_caption_and_field)
{
	const int16_t listed = get_controls_dialog_listed_count();
	ASSERT_EQ(listed, 32) << "the default sets list 32 controls";
	// Rounded up, so an odd control goes to the first column: 32 give 16 rows, 33 would give 17.
	const int16_t rows = int16_t((listed + 1) / 2);
	rectangle2d first, second;
	get_dialog_item_bounds(dialog, iFIRST_COLUMN, &first);
	get_dialog_item_bounds(dialog, iSECOND_COLUMN, &second);
	// The two column items stay hidden; they serve only to mark where the columns begin.
	EXPECT_FALSE(bitmap_get_item_visible(dialog, iFIRST_COLUMN));
	EXPECT_FALSE(bitmap_get_item_visible(dialog, iSECOND_COLUMN));
	// Both columns use the width of the widest caption in the whole list, so the fields line up
	// even beside short captions.
	int16_t widest = 0;
	for (int16_t j = 0; j < listed; ++j)
		widest = std::max(widest, string_width(get_interface_font_index(0), 0, static_text(int16_t(iFIRST_CAPTION + 2 * j)).c_str()));
	const int16_t caption_width = int16_t(widest + 5);
	// Takes both ends of each column: with 16 rows these are controls 0, 1, 15, 16 and 31.
	for (int16_t j : {int16_t(0), int16_t(1), int16_t(rows - 1), rows, int16_t(listed - 1)})
	{
		const int16_t column = int16_t(j / rows), row = int16_t(j % rows);
		// Only the left edge differs between the columns; both count their rows from the top of
		// the first. Control 31 is column 1, row 15, so it stands 270 pixels below that top.
		const int16_t left = int16_t(first.left + column * (second.left - first.left)), top = int16_t(first.top + row * 18);
		rectangle2d caption, field;
		get_dialog_item_bounds(dialog, int16_t(iFIRST_CAPTION + 2 * j), &caption);
		get_dialog_item_bounds(dialog, int16_t(iFIRST_KEY + 2 * j), &field);
		EXPECT_EQ((std::vector<int16_t>{caption.top, caption.left, caption.bottom, caption.right}),
			(std::vector<int16_t>{int16_t(top + 2), left, int16_t(top + 19), int16_t(left + caption_width)}))
			<< "caption " << j;
		// A field is 17 high in a row of 18, which leaves one pixel between neighbours.
		EXPECT_EQ((std::vector<int16_t>{field.top, field.left, field.bottom, field.right}),
			(std::vector<int16_t>{top, int16_t(left + caption_width + 3), int16_t(top + 17), int16_t(left + caption_width + 3 + 115)}))
			<< "field " << j;
		EXPECT_FALSE(key_text(j).empty()) << j;
	}
	EXPECT_TRUE(static_text(iSTATUS).empty());
	EXPECT_TRUE(bitmap_get_item_enabled(dialog, iOK));

	// The dialog as drawn, to look at.
	render();
	const std::filesystem::path frames = std::filesystem::path(VAEL_BINARY_DIR) / "dialog_frames";
	std::filesystem::create_directories(frames);
	write_bmp_file(screen.get(), (frames / "controls_dialog.bmp").string());
}

TEST_F(controls_dialog_test, a_key_bound_twice_blocks_ok_and_switching_until_reverted_and_cancel_stores_nothing)
{
	input_definition stored[NUMBER_OF_INPUT_DEFINITION_SETS];
	mouse_control_data stored_mouse[NUMBER_OF_INPUT_DEFINITION_SETS];
	int16_t layout;
	// Read before any edit, as the state that Cancel has to leave untouched.
	load_input_definitions(stored, stored_mouse, &layout);
	const int16_t shown = get_controls_dialog_shown_set();

	const std::string first_key = key_text(0);
	EXPECT_EQ(bind(1, first_key), -1);
	const std::string status = static_text(iSTATUS);
	// The message has to name the key and both controls that share it.
	EXPECT_NE(status.find(first_key), std::string::npos) << status;
	EXPECT_NE(status.find(static_text(iFIRST_CAPTION)), std::string::npos) << status;
	EXPECT_NE(status.find(static_text(iFIRST_CAPTION + 2)), std::string::npos) << status;
	EXPECT_FALSE(bitmap_get_item_enabled(dialog, iOK));

	// Any set but the shown one will do; choosing the shown set would prove nothing about the
	// refusal.
	const int16_t other = int16_t(shown == 2 ? 3 : 2);
	EXPECT_EQ(choose_set(other), -1);
	EXPECT_EQ(get_controls_dialog_shown_set(), shown) << "no switching with a duplicate";
	EXPECT_EQ(get_string_list_selected_identifier(dialog, iSETS), shown);
	EXPECT_EQ(controls_dialog_item_hit(dialog, iOK), -1) << "OK keeps the dialog open";

	EXPECT_EQ(controls_dialog_item_hit(dialog, iREVERT), -1);
	EXPECT_TRUE(static_text(iSTATUS).empty());
	EXPECT_TRUE(bitmap_get_item_enabled(dialog, iOK));

	// A valid change this time, one that OK would have stored, so the comparison below tests
	// Cancel and not the block on duplicates.
	EXPECT_EQ(bind(0, free_key()), -1);
	EXPECT_EQ(controls_dialog_item_hit(dialog, iCANCEL), 0);
	input_definition after[NUMBER_OF_INPUT_DEFINITION_SETS];
	mouse_control_data after_mouse[NUMBER_OF_INPUT_DEFINITION_SETS];
	load_input_definitions(after, after_mouse, &layout);
	EXPECT_EQ(memcmp(stored, after, sizeof(stored)), 0) << "Cancel stores nothing";
}

TEST_F(controls_dialog_test, ok_stores_every_set_changed_while_open_and_makes_the_shown_one_live)
{
	const int16_t first = get_controls_dialog_shown_set();
	const std::string first_change = free_key();
	EXPECT_EQ(bind(0, first_change), -1);
	const int16_t second = int16_t(first == 2 ? 3 : 2);
	// The change to the first set is not stored yet; it has to survive this switch inside the
	// dialog.
	EXPECT_EQ(choose_set(second), -1);
	EXPECT_EQ(get_controls_dialog_shown_set(), second);
	const std::string second_change = free_key(1);
	EXPECT_EQ(bind(1, second_change), -1);
	EXPECT_EQ(controls_dialog_item_hit(dialog, iOK), 1);
	EXPECT_EQ(shell_get_input_definition()->set_index, second);
	close_controls_dialog(dialog);

	// A new dialog has none of the old one's edits, so the keys it shows must come from what OK
	// stored.
	open();
	EXPECT_EQ(get_controls_dialog_shown_set(), second) << "the dialog reopens on the set shown last";
	EXPECT_EQ(key_text(1), second_change);
	EXPECT_EQ(choose_set(first), -1);
	EXPECT_EQ(key_text(0), first_change) << "the set shown earlier was stored too";
}

TEST_F(controls_dialog_test, chat_on_the_minus_key_moves_to_up)
{
	// The key is moved while the dialog opens, so the one from SetUp is closed first and the live
	// definition changed before the next is opened.
	close_controls_dialog(dialog);
	input_definition *live = shell_get_input_definition();
	control_definition *chat = nullptr;
	for (control_definition &control : live->controls)
		if (control.action_bit == _display_chat_bit) chat = &control;
	ASSERT_NE(chat, nullptr);
	chat->code = 27;
	open();
	// The pointer still refers to the live definition, so this shows that opening changed that
	// definition itself and not just the text in the field.
	EXPECT_EQ(chat->code, 72);
}

} // namespace
