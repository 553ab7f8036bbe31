// Dialog input: shortcuts, Tab, the press feedback, mouse tracking, the
// wheel, the idle timer, the eight dialogs that take input, modal runs.
#include "dialog_harness.h"

namespace {

class dialog_input : public dialog_test
{
};

// The shortcut test's inhibitor: it refuses item 2 and lets every other item through.
bool refuse_item_2(dialog_data *, int16_t item) { return item != 2; }

TEST_F(dialog_input, shortcuts)
{
	// Item 3 accepts focus and answers every key, so a key that no shortcut claims can end up
	// there. The other items do neither, so only a shortcut can press them here.
	open_dialog_tags({bina("shct", {0, 0, 200, 200},
		{{STAND_IN_TAG, 1, {0, 0, 10, 10}}, {STAND_IN_TAG, 2, {20, 0, 30, 10}}, {STAND_IN_TAG, 3, {40, 0, 50, 10}, 0, 1, _stand_in_accepts_focus | _stand_in_uses_keys},
			{STAND_IN_TAG, 4, {60, 0, 70, 10}}, {STAND_IN_TAG, 5, {80, 0, 90, 10}}})});
	// A key code of -2 marks a case driven by its character alone; the loop swaps it for NONE
	// before offering the record.
	struct
	{
		const char *what;
		action_data action;
		bool default_disabled;
		int16_t pressed; // item_clicked afterwards
		int16_t key_hit; // the focused item's key hit, or none
	} cases[] = {
		{"Return presses the default item", key_action(_key_return), false, 1, NONE},
		{"keypad Enter too", key_action(_key_keypad_enter), false, 1, NONE},
		{"Return with the default disabled goes to the focused control", key_action(_key_return), true, NONE, 3},
		{"Escape presses the cancel item", key_action(_key_escape), false, 5, NONE},
		{"Command-period too", key_action(-2, '.', {_command_down_bit}), false, 5, NONE},
		{"Command-N presses item 4", key_action(-2, 'n', {_command_down_bit}), false, 4, NONE},
		{"N alone does not", key_action(-2, 'N'), false, NONE, NONE},
		{"y matches Y", key_action(-2, 'Y'), false, 2, NONE},
		{"a character with no equivalent goes nowhere", key_action(-2, -3), false, NONE, NONE},
	};
	for (auto &c : cases)
	{
		harness.hits.clear();
		dialog_data *dialog = new_dialog(make_tag("shct"), record_hit, nullptr, -1, 0);
		set_default_dialog_item(dialog, 1);
		set_dialog_cancel_item(dialog, 5);
		set_dialog_item_keyboard_equivalent(dialog, 4, 'N', _command_down_bit);
		set_dialog_item_keyboard_equivalent(dialog, 2, 'y', NONE);
		if (c.default_disabled) bitmap_set_item_enabled(dialog, 1, false);
		action_data action = c.action;
		if (action.key_code == -2) action.key_code = NONE;
		// The record must count as used exactly when something came of it: an item pressed or a
		// key hit expected.
		EXPECT_EQ(offer(action), c.pressed != NONE || c.key_hit != NONE) << c.what;
		EXPECT_EQ(dialog->item_clicked, c.pressed) << c.what;
		if (c.key_hit != NONE)
		{
			ASSERT_EQ(harness.hits.size(), 1u) << c.what;
			EXPECT_EQ(harness.hits[0].second, c.key_hit) << c.what;
		}
		dispose_dialog(dialog);
	}

	// An inhibitor refusing a shortcut still consumes the key.
	dialog_data *dialog = new_dialog(make_tag("shct"), record_hit, refuse_item_2, -1, 0);
	set_dialog_item_keyboard_equivalent(dialog, 2, 'y', NONE);
	EXPECT_TRUE(offer(key_action(NONE, 'y')));
	EXPECT_EQ(dialog->item_clicked, NONE);
	dispose_dialog(dialog);
}

TEST_F(dialog_input, tab_moves_through_the_records_that_accept_focus)
{
	std::vector<bina_control> controls;
	// Only items 3, 5 and 7 accept focus: item 1 is odd but ruled out by `item > 1`. The others
	// are there for Tab to skip.
	for (int16_t item = 1; item <= 8; ++item)
		controls.push_back({STAND_IN_TAG, item, {0, int16_t(item * 10), 8, int16_t(item * 10 + 8)}, 0, 1, int16_t(item % 2 && item > 1 ? _stand_in_accepts_focus : 0)});
	open_dialog_tags({bina("tabs", {0, 0, 100, 100}, controls)});
	dialog_data *dialog = new_dialog(make_tag("tabs"), nullptr, nullptr, -1, 0);
	EXPECT_EQ(get_dialog_focus(dialog), 7); // the last record that takes focus
	EXPECT_TRUE(offer(key_action(_key_tab, NONE, {_shift_down_bit})));
	EXPECT_EQ(get_dialog_focus(dialog), 5);
	// Back to the last stop, so the next Tab has to wrap past the end and skip items 1 and 2 to
	// reach 3.
	set_dialog_focus(dialog, 7);
	EXPECT_TRUE(offer(key_action(_key_tab)));
	EXPECT_EQ(get_dialog_focus(dialog), 3);
	EXPECT_TRUE(offer(key_action(_key_tab)));
	EXPECT_EQ(get_dialog_focus(dialog), 5);
	// Focus lost then gained, in that order.
	std::vector<int16_t> lost;
	for (const verb_record &record : harness.verbs)
		if (record.verb == _control_focus_verb) lost.push_back(record.item);
	// The last move was from 3 to 5 and both items got a focus verb. The gain on 5 must be the
	// later one; the reverse order would leave 3 here.
	EXPECT_EQ(lost.back(), 5);
	dispose_dialog(dialog);

	// A dialog that ignores Tab hands it to the focused control as a key.
	dialog_data *ignoring = new_dialog(make_tag("tabs"), nullptr, nullptr, -1, _dialog_ignores_tab_key_flag);
	harness.verbs.clear();
	// Item 7 is sent the key but lacks _stand_in_uses_keys, so the record goes unused and the
	// focus stays put.
	EXPECT_FALSE(offer(key_action(_key_tab)));
	EXPECT_EQ(get_dialog_focus(ignoring), 7);
	EXPECT_EQ(verbs_for(7, _control_key_verb).size(), 1u);
}

// States of item 1 after each record that follows the press, and the record that reported.
struct feedback_result
{
	// One digit a record, the state added to '0': "1111100000" is state 1 for five records, then
	// 0.
	std::string states;
	int32_t reported_on;
	int32_t reports;
};

TEST_F(dialog_input, the_press_feedback)
{
	open_dialog_tags({bina("feed", {0, 0, 100, 100}, {{STAND_IN_TAG, 1, {10, 10, 30, 30}, 0, 1, 0}}),
		bina("fvis", {0, 0, 100, 100}, {{STAND_IN_TAG, 1, {10, 10, 30, 30}, _control_requires_visible_click_time_flag, 1, 0}}),
		bina("fnod", {0, 0, 100, 100}, {{STAND_IN_TAG, 1, {10, 10, 30, 30}, _control_has_no_delay_flag, 1, 0}}),
		bina("fani", {0, 0, 100, 100},
			{{STAND_IN_TAG, 1, {10, 10, 30, 30},
				_control_requires_visible_click_time_flag | _control_has_no_delay_flag | _control_animates_despite_no_delay_flag, 1, 0}})});
	// Without flags the hit is reported on the first record after the click and the state reads 0
	// throughout. Visible click time shows state 1 for five records and holds the report back to
	// the ninth. With no delay and the animate flag added, the five records stay but the report
	// comes on the first, so feedback and report are timed apart.
	struct
	{
		const char *name;
		feedback_result expected;
	} cases[] = {
		{"feed", {"0000000000", 1, 1}},
		{"fvis", {"1111100000", 9, 1}},
		{"fnod", {"0000000000", 1, 1}},
		{"fani", {"1111100000", 1, 1}},
	};
	for (auto &c : cases)
	{
		harness.hits.clear();
		dialog_data *dialog = new_dialog(make_tag(c.name[0], c.name[1], c.name[2], c.name[3]), record_hit, nullptr, -1, 0);
		for (const action_data &action : click_actions(20, 20)) offer(action);
		EXPECT_TRUE(harness.hits.empty()) << c.name << ": the click itself reports nothing";
		feedback_result result = {"", 0, 0};
		// Ten records of one tick each run past the slowest report, at nine.
		for (int32_t record = 1; record <= 10; ++record)
		{
			offer(make_action(20, 20));
			result.states += char('0' + find_control(dialog, 1)->state);
			if (!harness.hits.empty() && !result.reported_on) result.reported_on = record;
		}
		result.reports = int32_t(harness.hits.size());
		EXPECT_EQ(result.states, c.expected.states) << c.name;
		EXPECT_EQ(result.reported_on, c.expected.reported_on) << c.name;
		EXPECT_EQ(result.reports, c.expected.reports) << c.name;
		dispose_dialog(dialog);
	}
}

TEST_F(dialog_input, tracking_clicks_on_nothing_and_outside_and_disabling_while_held)
{
	// Item bounds are relative to the dialog: with its corner at (100, 100), item 1 covers 110 to
	// 130 on the screen. So (120, 120) hits it and (150, 150) hits only the background.
	open_dialog_tags({bina("trak", {100, 100, 200, 200}, {{STAND_IN_TAG, 1, {10, 10, 30, 30}}})});
	dialog_data *dialog = new_dialog(make_tag("trak"), record_hit, nullptr, -1, 0);
	EXPECT_TRUE(offer(make_action(150, 150, {_left_mouse_click_bit, _left_mouse_down_bit}))); // inside, on nothing
	EXPECT_FALSE(offer(make_action(150, 150))); // nothing tracked: the release is not used
	EXPECT_FALSE(offer(make_action(50, 50, {_left_mouse_click_bit, _left_mouse_down_bit}))); // outside every dialog
	EXPECT_FALSE(offer(make_action(50, 50)));
	EXPECT_EQ(dialog->item_clicked, NONE);

	// Held down on item 1, then disabled: tracking ends, shown unpressed.
	offer(make_action(120, 120, {_left_mouse_click_bit, _left_mouse_down_bit}));
	EXPECT_EQ(find_control(dialog, 1)->state, _control_pressed);
	bitmap_set_item_enabled(dialog, 1, false);
	EXPECT_EQ(dialog->item_inside, NONE);
	EXPECT_EQ(find_control(dialog, 1)->state, _control_unpressed);
	// The button comes up over the item, but nothing is tracked any more, so there is no click to
	// report.
	offer(make_action(120, 120));
	EXPECT_EQ(dialog->item_clicked, NONE);
	EXPECT_TRUE(harness.hits.empty());
}

TEST_F(dialog_input, the_wheel_goes_under_the_pointer_then_to_the_focus)
{
	open_dialog_tags({bina("whel", {0, 0, 100, 100},
		{{STAND_IN_TAG, 1, {10, 10, 30, 30}}, {STAND_IN_TAG, 2, {40, 10, 60, 30}, 0, 1, _stand_in_accepts_focus | _stand_in_uses_wheel}})});
	dialog_data *dialog = new_dialog(make_tag("whel"), nullptr, nullptr, -1, 0);
	ASSERT_EQ(get_dialog_focus(dialog), 2);
	action_data wheel = make_action(20, 20);
	wheel.wheel_axis = _mouse_wheel_axis_y;
	wheel.wheel_delta = 5;
	EXPECT_TRUE(offer(wheel));
	// Item 1, under the pointer, answers 0; the record then goes to the focused item 2, which
	// answers 1 and makes the offer true.
	EXPECT_EQ(verbs_for(1, _control_wheel_verb), (std::vector<int16_t>{0}));
	EXPECT_EQ(verbs_for(2, _control_wheel_verb), (std::vector<int16_t>{1}));
	harness.verbs.clear();
	wheel.pointer = {80, 80}; // over no control
	// The focused control is no fallback here: with no control under the pointer it is not even
	// asked.
	EXPECT_FALSE(offer(wheel));
	EXPECT_TRUE(verbs_for(2, _control_wheel_verb).empty());
}

TEST_F(dialog_input, the_idle_timer_and_the_eight_dialogs_that_take_input)
{
	std::vector<packed_tag> tags;
	for (int i = 0; i < 9; ++i)
	{
		char name[5] = {'n', 'i', 'n', char('0' + i), 0};
		// The dialogs start 40 pixels apart and are 30 high, so none overlaps another and a click
		// picks out one. The ninth spans 320 to 350.
		tags.push_back(bina(name, {int16_t(i * 40), 0, int16_t(i * 40 + 30), 30}, {{STAND_IN_TAG, 1, {0, 0, 30, 30}}}));
	}
	open_dialog_tags(tags);
	std::vector<dialog_data *> dialogs;
	for (int i = 0; i < 9; ++i) dialogs.push_back(new_dialog(make_tag('n', 'i', 'n', char('0' + i)), record_hit, nullptr, i == 0 ? 3 : -1, 0));
	EXPECT_FALSE(offer(make_action(10, 8 * 40 + 10, {_left_mouse_click_bit, _left_mouse_down_bit}))); // the ninth
	EXPECT_TRUE(offer(make_action(10, 7 * 40 + 10, {_left_mouse_click_bit, _left_mouse_down_bit}))); // the eighth
	EXPECT_TRUE(offer(make_action(10, 7 * 40 + 10)));

	// The oldest's handler hears NONE every 3 ticks.
	harness.hits.clear();
	// Seven records of one tick each hold two whole periods of 3 ticks, hence two calls.
	for (int i = 0; i < 7; ++i) offer(make_action(500, 400));
	int32_t idle_calls = 0;
	// All nine dialogs share one handler, and the click on the eighth can be reported in these
	// records too, so the count filters by dialog and by NONE.
	for (auto &hit : harness.hits)
		if (hit.first == dialogs[0] && hit.second == NONE) ++idle_calls;
	EXPECT_EQ(idle_calls, 2);
}

TEST_F(dialog_input, modal_runs_end_on_a_hit_or_their_sleep_time)
{
	open_dialog_tags({bina("modl", {0, 0, 100, 100}, {{STAND_IN_TAG, 1, {10, 10, 30, 30}}})});
	dialog_data *sleeper = new_dialog(make_tag("modl"), nullptr, nullptr, 0, 0);
	harness.script = {make_action(500, 400), make_action(500, 400)};
	EXPECT_EQ(modal_dialog(sleeper), NONE);
	EXPECT_EQ(harness.passes, 1);
	dispose_dialog(sleeper);

	dialog_data *dialog = new_dialog(make_tag("modl"), nullptr, nullptr, -1, 0);
	// Two quiet records, the press, the release and one more quiet record make the five passes
	// expected below. The last is needed because a hit is reported on the record after the
	// release.
	std::vector<action_data> script = {make_action(500, 400), make_action(500, 400)};
	for (const action_data &action : click_actions(20, 20)) script.push_back(action);
	script.push_back(make_action(20, 20));
	harness.script = script;
	// The sleeper's run advanced both counters; without the reset this script would start partway
	// in and the pass count would be off.
	harness.next_action = 0;
	harness.passes = 0;
	EXPECT_EQ(modal_dialog(dialog), 1);
	EXPECT_EQ(harness.passes, 5);
	EXPECT_EQ(get_modal_dialog(), nullptr);
	EXPECT_FALSE(modal_loop_handled_action(&script[0]));
}

struct nesting
{
	dialog_data *inner;
	int16_t inner_result;
	bool started;
	dialog_data *modal_after_inner;
};

// The outer run's filter: the first F1 runs the inner dialog to its end from inside the outer run,
// then claims the record. `started` is set before the inner run, so a filter call made during it
// could not start another. The action is tested for null before its key code is read.
bool start_inner_run(void *user_data, action_data *action)
{
	nesting *n = static_cast<nesting *>(user_data);
	if (action && !n->started && action->key_code == _key_f1)
	{
		n->started = true;
		n->inner_result = modal_dialog(n->inner);
		// Read while the outer run is still going, to see that it is the modal one again.
		n->modal_after_inner = get_modal_dialog();
		return true;
	}
	return false;
}

TEST_F(dialog_input, a_nested_run_gives_the_outer_run_back)
{
	open_dialog_tags({bina("outr", {0, 0, 100, 100}, {{STAND_IN_TAG, 1, {10, 10, 30, 30}}}),
		bina("innr", {200, 200, 300, 300}, {{STAND_IN_TAG, 1, {10, 10, 30, 30}}})});
	dialog_data *outer = new_dialog(make_tag("outr"), nullptr, nullptr, -1, 0);
	// inner_result starts at 0, so the NONE expected below must have been written by the filter.
	nesting n = {new_dialog(make_tag("innr"), nullptr, nullptr, 1, 0), 0, false, nullptr};
	// The outer run takes F1, the inner run the two quiet records, and the click with its trailing
	// quiet record is left for the outer run. An inner run one pass longer would swallow the
	// press.
	std::vector<action_data> script = {key_action(_key_f1), make_action(500, 400), make_action(500, 400)};
	for (const action_data &action : click_actions(20, 20)) script.push_back(action);
	script.push_back(make_action(20, 20));
	harness.script = script;
	EXPECT_EQ(custom_modal_dialog(outer, &n, start_inner_run), 1);
	EXPECT_TRUE(n.started);
	EXPECT_EQ(n.inner_result, NONE); // its sleep time ran out after two passes
	EXPECT_EQ(n.modal_after_inner, outer);
	EXPECT_EQ(get_modal_dialog(), nullptr);
}

} // namespace
