// The edit-text engine as the console uses it (key streams over a record),
// and the edit-text, password and key-binding controls in the gallery.
#include "dialog_harness.h"

#include "fonts.h"
#include "text_characters.h"

namespace {

// Drives the edit-text engine twice over: directly, by sending key actions to an edittext record,
// and through the edit controls of a gallery dialog. The direct tests compare text, selection and
// the handler's answer after each stream or step. Offsets count bytes, so a double-byte character
// moves the caret by 2. The fixture opens the demo tags for the fonts and the gallery, and puts
// the global text language back to roman after tests that switch it.
class edit_texts : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		open_demo_tags();
	}
	void TearDown() override
	{
		text_characters_set_language(_language_roman);
		dialog_test::TearDown();
	}
};

// Carries a character and no key code, so only the engine's typing path can act on it.
action_data typed(int16_t ascii) { return key_action(NONE, ascii); }

struct edit_case
{
	const char *what;
	const char *text;
	int16_t start, end; // the selection before
	uint32_t flags;
	int32_t maximum;
	std::vector<action_data> keys;
	const char *result;
	int16_t result_start, result_end;
	// The handler's answer to the last key only; earlier answers are overwritten.
	bool last_used;
};

TEST_F(edit_texts, key_streams)
{
	// In the first row 1 to 3 selects "el", which X replaces, leaving the caret at 2. With a limit
	// of 5, typing into "hello" is refused unless a selected character makes room. Backspace at 0
	// counts as used although it changes nothing, while forward delete at the end does not. The
	// literal "a\xA5" "bcd" is split because b, c and d are hex digits and would join the escape.
	const edit_case cases[] = {
		{"typing over a selection", "hello", 1, 3, 0, 255, {typed('X')}, "hXlo", 2, 2, true},
		{"the length limit refuses", "hello", 5, 5, 0, 5, {typed('a')}, "hello", 5, 5, false},
		{"the length limit with a selection", "hello", 0, 1, 0, 5, {typed('a')}, "aello", 1, 1, true},
		{"a period in a number field", "12", 2, 2, _edittext_is_number_only_flag, 255, {typed('.')}, "12", 2, 2, false},
		{"a plus in a number field", "12", 2, 2, _edittext_is_number_only_flag, 255, {typed('+')}, "12", 2, 2, false},
		{"a minus in a number field", "12", 0, 0, _edittext_is_number_only_flag, 255, {typed('-')}, "-12", 1, 1, true},
		{"no caret movement: Home", "abcd", 2, 2, _no_cursor_movement_flag, 255, {key_action(_key_home)}, "abcd", 2, 2, false},
		{"no caret movement: Left", "abcd", 2, 2, _no_cursor_movement_flag, 255, {key_action(_key_left_arrow)}, "abcd", 2, 2, false},
		{"Shift-Right from 2", "abcd", 2, 2, 0, 255, {key_action(_key_right_arrow, NONE, {_shift_down_bit})}, "abcd", 2, 3, true},
		{"Shift-Home", "abcd", 2, 3, 0, 255, {key_action(_key_home, NONE, {_shift_down_bit})}, "abcd", 0, 3, true},
		{"Control-E goes to the end", "abcd", 1, 1, 0, 255, {key_action(_key_e, 'e', {_control_down_bit})}, "abcd", 4, 4, true},
		{"E alone is typed", "abcd", 1, 1, 0, 255, {key_action(_key_e, 'e')}, "aebcd", 2, 2, true},
		// Alt is the command key: its letters are shortcuts of the dialog (or of the menu that opened it).
		{"Command-G types nothing", "abcd", 1, 1, 0, 255, {key_action(_key_g, 'g', {_command_down_bit})}, "abcd", 1, 1, false},
		{"Command-Option-H types nothing", "abcd", 1, 3, 0, 255, {key_action(_key_h, 0xA5, {_command_down_bit, _option_down_bit})}, "abcd", 1, 3, false},
		{"Option-H alone is typed", "abcd", 1, 1, 0, 255, {key_action(_key_h, 0xA5, {_option_down_bit})}, "a\xA5" "bcd", 2, 2, true},
		{"backspace and delete", "abcd", 2, 2, 0, 255, {key_action(_key_backspace), key_action(_key_forward_delete)}, "ad", 1, 1, true},
		{"delete at the end goes on to typing", "ab", 2, 2, 0, 255, {key_action(_key_forward_delete)}, "ab", 2, 2, false},
		{"backspace at 0", "ab", 0, 0, 0, 255, {key_action(_key_backspace)}, "ab", 0, 0, true},
	};
	for (const edit_case &c : cases)
	{
		rectangle2d bounds = {0, 0, 20, 300};
		edittext_data *edit = new_edittext(&bounds, c.flags);
		ASSERT_TRUE(edit);
		// Text, then limit, then selection: the limit may shorten the text, and the selection has
		// to refer to what remains.
		set_edittext_string(edit, c.text);
		set_edittext_maximum_length(edit, c.maximum);
		select_edit_text_range(edit, c.start, c.end);
		bool used = false;
		// In the backspace and delete row, backspace turns "abcd" into "acd" with the caret at 1,
		// and delete then removes c, giving "ad".
		for (const action_data &key : c.keys) used = handle_edittext_action(edit, &key);
		char text[256];
		get_edittext_string(edit, text, sizeof(text));
		int16_t start, end;
		get_edit_text_selection_range(edit, &start, &end);
		EXPECT_STREQ(text, c.result) << c.what;
		EXPECT_EQ(start, c.result_start) << c.what;
		EXPECT_EQ(end, c.result_end) << c.what;
		EXPECT_EQ(used, c.last_used) << c.what;
		dispose_edittext(edit);
	}
}

TEST_F(edit_texts, the_width_limit_and_cuts)
{
	rectangle2d narrow = {0, 0, 20, 30};
	edittext_data *edit = new_edittext(&narrow, 0);
	action_data w = typed('W');
	int32_t typed_count = 0;
	while (handle_edittext_action(edit, &w) && typed_count < 100) ++typed_count;
	char text[256];
	get_edittext_string(edit, text, sizeof(text));
	EXPECT_LT(string_width(int16_t(edit->font), _font_style_plain, text), 28);
	// An engine that refused the first W would leave an empty text and still pass the width check
	// above. The cap of 100 in the loop only stops a run that is never refused.
	EXPECT_GT(typed_count, 0);
	set_edittext_flag(edit, _allow_text_to_wrap_flag, true);
	EXPECT_TRUE(handle_edittext_action(edit, &w)); // no width limit when it may wrap
	dispose_edittext(edit);

	// Whole-text selection through the control's ends, and a cut never splits a pair.
	text_characters_set_language(_language_simple_chinese);
	rectangle2d bounds = {0, 0, 20, 300};
	edit = new_edittext(&bounds, 0);
	set_edittext_string(edit, "a\xB0\xA1\xB0\xA2");
	// The text is 5 bytes: a, then two pairs. A limit of 4 would fall inside the second pair, so
	// that pair is dropped whole and 3 bytes stay.
	set_edittext_maximum_length(edit, 4);
	get_edittext_string(edit, text, sizeof(text));
	EXPECT_STREQ(text, "a\xB0\xA1");
	select_edit_text_range(edit, 2, 2); // inside the pair: moved to its start
	int16_t start, end;
	get_edit_text_selection_range(edit, &start, &end);
	EXPECT_EQ(start, 1);
	dispose_edittext(edit);
}

TEST_F(edit_texts, double_byte_characters_are_stepped_and_deleted_whole)
{
	text_characters_set_language(_language_simple_chinese);
	rectangle2d bounds = {0, 0, 20, 300};
	edittext_data *edit = new_edittext(&bounds, _allow_text_to_wrap_flag);
	set_edittext_string(edit, "\xB0\xA1x\xB0\xA2");
	// The steps share one record, so each row starts from the result of the row above and their
	// order matters. The caret goes 5, 3, 2, 0, because a pair counts two bytes and x one. A
	// double-byte character arrives in one ascii code with the lead byte high. As an int16_t,
	// 0xB0A3 is -20317, so the engine must not take negative codes for no character.
	struct
	{
		action_data key;
		const char *text;
		int16_t caret;
	} steps[] = {
		{key_action(_key_end), "\xB0\xA1x\xB0\xA2", 5},
		{key_action(_key_left_arrow), "\xB0\xA1x\xB0\xA2", 3},
		{key_action(_key_left_arrow), "\xB0\xA1x\xB0\xA2", 2},
		{key_action(_key_left_arrow), "\xB0\xA1x\xB0\xA2", 0},
		{key_action(_key_right_arrow), "\xB0\xA1x\xB0\xA2", 2},
		{key_action(_key_forward_delete), "\xB0\xA1\xB0\xA2", 2},
		{key_action(_key_forward_delete), "\xB0\xA1", 2},
		{key_action(_key_backspace), "", 0},
		{typed(int16_t(0xB0A3)), "\xB0\xA3", 2},
		{typed(int16_t(0xB0)), "\xB0\xA3", 2}, // a lone lead byte is refused
		{typed(int16_t(0x0C00)), "\xB0\xA3", 2}, // and so are two bytes that are no character
	};
	for (auto &s : steps)
	{
		handle_edittext_action(edit, &s.key);
		char text[256];
		get_edittext_string(edit, text, sizeof(text));
		int16_t start, end;
		get_edit_text_selection_range(edit, &start, &end);
		EXPECT_STREQ(text, s.text);
		EXPECT_EQ(start, s.caret);
		EXPECT_EQ(end, s.caret);
	}
	dispose_edittext(edit);
}

TEST_F(edit_texts, the_controls_in_the_gallery)
{
	dialog_data *gallery = new_dialog(make_tag("wgal"), record_hit, nullptr, -1, _dialog_is_centered_flag);
	ASSERT_TRUE(gallery);
	// Focus by Tab selects the whole text; losing it leaves the caret at the end.
	set_bitmap_dialog_edit_item_text(gallery, 19, "hello");
	// Focus is put on the item before the field so that Tab itself enters it, which is the path
	// that selects the text.
	set_dialog_focus(gallery, 18);
	handle_tab(gallery, true);
	ASSERT_EQ(get_dialog_focus(gallery), 19);
	// The control's extra data is its edittext record. The pointer can be kept through the test
	// because the gallery stays open until TearDown closes it.
	edittext_data *edit = static_cast<edittext_data *>(get_dialog_item_extra_data(gallery, 19));
	EXPECT_EQ(edit->selection_start, 0);
	EXPECT_EQ(edit->selection_end, 5);
	// Both ends lie far outside the text and are clamped to it, here to 0 and 5.
	select_bitmap_dialog_edit_item_text(gallery, 19, -32768, 32767);
	EXPECT_EQ(edit->selection_end, 5);
	handle_tab(gallery, true);
	EXPECT_EQ(edit->selection_start, 5);
	EXPECT_EQ(edit->selection_end, 5);

	// A used key is an item hit of the field.
	set_dialog_focus(gallery, 19);
	// Drops hits from the steps above, so the count of one belongs to the next key.
	harness.hits.clear();
	// The field holds "hello", yet the result is "!" alone: focusing it selected the whole text
	// and the key replaced it. The character comes from the ascii code, not from the key code for
	// 1.
	EXPECT_TRUE(offer(key_action(_key_1, '!', {_shift_down_bit})));
	ASSERT_EQ(harness.hits.size(), 1u);
	EXPECT_EQ(harness.hits[0].second, 19);
	char text[64];
	get_bitmap_dialog_edit_item_text(gallery, 19, text, sizeof(text));
	EXPECT_STREQ(text, "!");

	// The password field hit-tests its masked text: between the third and fourth mask characters is 3.
	edittext_data *password = static_cast<edittext_data *>(get_dialog_item_extra_data(gallery, 21));
	set_dialog_focus(gallery, 21);
	int16_t three = string_width(int16_t(password->font), _font_style_plain, "\xA5\xA5\xA5");
	// The record's bounds are relative to the dialog, while actions carry screen positions, so the
	// dialog's corner is added. Measuring the mask characters in the field's own font keeps the
	// point right if the font changes.
	int16_t x = int16_t(gallery->bounds.left + password->bounds.left - 1 + three + 1);
	int16_t y = int16_t(gallery->bounds.top + password->bounds.top + 10);
	// Press and release fall on the same point, so the result is a caret, with both ends at 3, and
	// not a dragged range.
	offer(make_action(x, y, {_left_mouse_click_bit, _left_mouse_down_bit}));
	offer(make_action(x, y));
	EXPECT_EQ(password->selection_start, 3);
	EXPECT_EQ(password->selection_end, 3);

	// F5 in the key-binding field shows its name and moves focus on.
	set_dialog_focus(gallery, 22);
	EXPECT_TRUE(offer(key_action(_key_f5)));
	get_bitmap_dialog_edit_item_text(gallery, 22, text, sizeof(text));
	EXPECT_STREQ(text, "F5");
	EXPECT_NE(get_dialog_focus(gallery), 22);

	// The focused field with a selection, then with its caret.
	set_bitmap_dialog_edit_item_text(gallery, 19, "Editable text");
	set_dialog_focus(gallery, 19);
	// Comes after the focus change, which would otherwise select the whole text. The range 0 to 8
	// covers "Editable".
	select_bitmap_dialog_edit_item_text(gallery, 19, 0, 8);
	render();
	expect_frame(0x20e277b2u, "wgal_edit_selection");
	select_bitmap_dialog_edit_item_text(gallery, 19, 4, 4);
	// Set by hand, so that the caret is in the picture whatever its state was before.
	set_edit_text_flag(gallery, 19, _cursor_is_visible_flag, true);
	render();
	expect_frame(0xe19fb9d6u, "wgal_edit_caret");
}

} // namespace
