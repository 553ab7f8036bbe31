// The registry of control types and the default handler.
#include "dialog_harness.h"

namespace {

// Serves as a second address to compare with. No test here checks the 7 it returns.
intptr_t other_handler(int16_t, dialog_data *, int16_t, void *) { return 7; }

class dialog_registry : public dialog_test
{
};

TEST_F(dialog_registry, first_registration_wins_and_unknown_codes_find_nothing)
{
	control_def_proc first = find_control_handler(STAND_IN_TAG);
	ASSERT_NE(first, nullptr);
	// A tag that is already taken still gives true, so the result does not show whether the new
	// handler was stored. Only the lookup on the next line does.
	EXPECT_TRUE(register_control_handler(STAND_IN_TAG, other_handler));
	EXPECT_EQ(find_control_handler(STAND_IN_TAG), first);
	EXPECT_EQ(find_control_handler(make_tag("none")), nullptr);
	EXPECT_TRUE(register_control_handler(make_tag("oth1"), other_handler));
	EXPECT_EQ(find_control_handler(make_tag("oth1")), other_handler);
}

TEST_F(dialog_registry, default_click_tracks_the_four_cases)
{
	// The bounds run top, left, bottom, right, so the control covers x 10 to 29 and y 10 to 19.
	open_dialog_tags({bina("dflt", {0, 0, 100, 100}, {{STAND_IN_TAG, 1, {10, 10, 20, 30}}})});
	dialog_data *dialog = new_dialog(make_tag("dflt"), nullptr, nullptr, -1, 0);
	ASSERT_TRUE(dialog);
	control_data *control = find_control(dialog, 1);
	// The rows run in order on one control, so each starts from the state the row before it left.
	// Only a release inside gives a hit of 1.
	struct
	{
		const char *what;
		int16_t x, y;
		bool down;
		int16_t state;
		intptr_t hit;
	} cases[] = {
		{"down inside", 15, 12, true, _control_pressed, 0},
		{"moved outside, still down", 40, 12, true, _control_unpressed, 0},
		{"back inside", 10, 10, true, _control_pressed, 0},
		{"released inside", 29, 19, false, _control_unpressed, 1},
		{"released on the right edge (exclusive)", 30, 12, false, _control_unpressed, 0},
		{"down on the bottom edge (exclusive)", 15, 20, true, _control_unpressed, 0},
	};
	for (auto &c : cases)
	{
		// Both arms name their type because a bare braced list cannot be an operand of the
		// conditional operator.
		param_control_click_verb click = {make_action(c.x, c.y, c.down ? std::initializer_list<int32_t>{_left_mouse_down_bit} : std::initializer_list<int32_t>{})};
		EXPECT_EQ(default_control_handler(_control_click_verb, dialog, 1, &click), c.hit) << c.what;
		EXPECT_EQ(control->state, c.state) << c.what;
	}
	// A press by program: no flags, the pointer at the centre of the bounds.
	EXPECT_TRUE(press_item(dialog, nullptr, 1));
	EXPECT_EQ(dialog->item_clicked, 1);

	// Verbs past the last log and answer 0.
	EXPECT_EQ(default_control_handler(11, dialog, 1, nullptr), 0);
	EXPECT_NE(log_text().find("What is verb: 11?"), std::string::npos);
	dispose_dialog(dialog);
}

TEST_F(dialog_registry, extra_data_and_reference_values_by_item)
{
	open_dialog_tags({bina("refc", {0, 0, 100, 100}, {{STAND_IN_TAG, 1, {10, 10, 20, 30}, 0, 1, 0, "text"}})});
	dialog_data *dialog = new_dialog(make_tag("refc"), nullptr, nullptr, -1, 0);
	ASSERT_TRUE(get_dialog_item_extra_data(dialog, 1));
	EXPECT_EQ(get_dialog_item_extra_data(dialog, 2), nullptr);
	EXPECT_EQ(get_dialog_item_refcon(dialog, 1), 0);
	set_dialog_item_refcon(dialog, 1, 1234);
	// Item 2 does not exist, so this write has no effect and reading it gives -1. An existing item
	// starts at 0, which keeps the two cases apart.
	set_dialog_item_refcon(dialog, 2, 99);
	EXPECT_EQ(get_dialog_item_refcon(dialog, 1), 1234);
	EXPECT_EQ(get_dialog_item_refcon(dialog, 2), -1);
	dispose_dialog(dialog);
}

} // namespace
