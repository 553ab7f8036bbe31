// dialog_input: how dialogs use input records: shortcuts, the idle timer,
// keyboard focus and Tab, mouse tracking, the wheel, the press feedback that
// delays the report of a hit, and modal runs inside the main loop.
//
// A hit is not reported by the click that makes it: the press starts a
// feedback (pressed for TICKS_FOR_VISIBLE_HOLD ticks, released for
// TICKS_FOR_VISIBLE_OFF) that later records advance, and the report comes
// from handle_dialog_item_down when it ends.
//
// A modal run nests: the inner run saves and restores the outer run's
// dialog, result and pass count as modal_loop saves its procedure.
#include "dialogs_private.h"

#include "dialog_services.h"
#include "game.h"

// The procedure and user data of the innermost modal_loop, both null when none runs. modal_loop
// saves them on its own stack frame and puts them back, which is what allows nesting.
modal_loop_globals_data modal_loop_globals = {nullptr, nullptr};

namespace {

// The pointer in the game screen's coordinates.
point2d screen_point(const action_data *action)
{
	rectangle2d screen;
	get_game_screen_bounds(&screen);
	return {int16_t(action->pointer.x - screen.left), int16_t(action->pointer.y - screen.top)};
}

// Two shifts lead to the coordinates that controls use: with the screen's left at 40 and the
// dialog's at 100, a pointer at 150 becomes 110 and then 10.
point2d dialog_point(const dialog_data *dialog, const action_data *action)
{
	point2d point = screen_point(action);
	return {int16_t(point.x - dialog->bounds.left), int16_t(point.y - dialog->bounds.top)};
}

bool point_inside_dialog(const dialog_data *dialog, point2d relative)
{
	// The right and bottom edges lie outside: a dialog 100 wide takes x from 0 to 99.
	return relative.x >= 0 && relative.y >= 0 && relative.x < dialog->bounds.right - dialog->bounds.left &&
		relative.y < dialog->bounds.bottom - dialog->bounds.top;
}

// Compares addresses and never reads through `dialog`, so it may be asked about a dialog that has
// since been closed.
bool dialog_in_list(const dialog_data *dialog)
{
	for (const dialog_data *d = dialog_globals.first_dialog; d; d = d->next)
	{
		if (d == dialog) return true;
	}
	return false;
}

// Upper case for the characters -128 to 255; others as they are.
int32_t shortcut_character(int32_t character)
{
	return character >= 'a' && character <= 'z' ? character - ('a' - 'A') : character;
}

bool control_matches_shortcut(const dialog_data *dialog, const control_data *control, const action_data *action)
{
	// The default item answers to both return keys and the cancel item to escape or Command with a
	// period, in addition to a control's own equivalent. That one ignores case, needs a character
	// in the record, and accepts whatever modifiers are down when its flag mask is NONE.
	if (control->item_id == dialog->default_item && (action->key_code == _key_return || action->key_code == _key_keypad_enter)) return true;
	if (control->item_id == dialog->cancel_item &&
		(action->key_code == _key_escape || (action->ascii_code == '.' && test_action_flag(action, _command_down_bit))))
		return true;
	return control->keyboard_equivalent != NONE && action->ascii_code != NONE &&
		shortcut_character(control->keyboard_equivalent) == shortcut_character(action->ascii_code) &&
		(control->keyboard_flag_mask == NONE || test_action_flag(action, control->keyboard_flag_mask));
}

// The control under a dialog-relative point: from the tail (the tag's first records first).
control_data *hit_test(dialog_data *dialog, point2d point)
{
	control_data *hit = nullptr;
	// The loop does not stop at the first match, so where controls overlap, the last one in the
	// list wins. Controls that do not respond or have no item number are passed over and do not
	// hide those beneath.
	for (control_data *control = dialog->first_control; control; control = control->next)
	{
		if (control->flags & _control_does_not_respond_flag) continue;
		if (control->item_id != NONE && point2d_in_rectangle2d(&control->bounds, &point)) hit = control;
	}
	return hit;
}

void report_item_hit(dialog_data *dialog, int16_t item)
{
	// The result is stored before the handler runs, so a modal run started by the handler saves
	// this value and puts it back. Once it is set, modal_dialog_loop_update ends the run at its
	// next pass.
	if (dialog == dialog_globals.the_modal_dialog) dialog_globals.modal_item_hit = item;
	if (dialog->dialog_handler) dialog->dialog_handler(dialog, item);
}

// The press after the inhibitor: a record, or none for a press by keyboard or program.
bool press(dialog_data *dialog, const action_data *action, int16_t item)
{
	// Offers a click to the control and, if it accepts, starts the feedback that
	// handle_dialog_item_down finishes. False means that no press was made.
	control_data *control = find_control(dialog, item);
	if (!control)
	{
		log_message(VAEL_HERE, "assert: %s", "control");
		return false;
	}
	param_control_click_verb click;
	if (action)
	{
		click.action = *action;
	}
	else
	{
		// The made-up record has no key and no button down, and points at the control's centre:
		// edges 10 and 31 give 10 + 21 / 2 = 20. default_control_handler reads that as a release
		// inside the control and accepts it at once.
		click.action = {};
		click.action.time = dialog_local_time();
		click.action.ascii_code = NONE;
		click.action.key_code = NONE;
		click.action.pointer = {int16_t(control->bounds.left + (control->bounds.right - control->bounds.left) / 2),
			int16_t(control->bounds.top + (control->bounds.bottom - control->bounds.top) / 2)};
	}
	// A zero answer means no press yet. default_control_handler gives zero while the button is
	// held and 1 on release inside, so for its controls the feedback starts when the button goes
	// up.
	if (!send_control_verb(dialog, control, _control_click_verb, &click)) return false;
	// The handler may have removed the control.
	control = find_control(dialog, item);
	if (!control) return true;

	if (is_control_bar(dialog) || is_status_bar(dialog)) dialog->must_be_redrawn = true;
	// One item at a time can be waiting to report. A press still in its feedback is released here,
	// and when the new one takes its place below, the earlier hit is never reported.
	if (dialog->item_clicked != NONE)
	{
		if (control_data *previous = find_control(dialog, dialog->item_clicked))
		{
			previous->state = _control_unpressed;
			set_dialog_item_dirty(dialog, dialog->item_clicked);
		}
	}
	// Such a control may take the click itself, but it starts no feedback and so causes no report.
	if (control->flags & _control_does_not_respond_flag) return true;
	if (control->flags & _control_requires_visible_click_time_flag)
	{
		control->state = _control_pressed;
		dialog->delay = TICKS_FOR_VISIBLE_HOLD + TICKS_FOR_VISIBLE_OFF;
	}
	else
	{
		control->state = _control_unpressed;
		// With no time left to run, the next call of handle_dialog_item_down finishes this press
		// and reports it.
		dialog->delay = 0;
	}
	dialog->item_clicked = item;
	// Tells handle_dialog_item_down that this press is new, which it needs in order to report a
	// control without delay exactly once.
	dialog->delay_was_set = true;
	set_dialog_item_dirty(dialog, item);
	return true;
}

bool press_through_inhibitor(dialog_data *dialog, const action_data *action, int16_t item)
{
	// An inhibitor that answers false stops the press before the control hears of it; a dialog
	// without one lets presses through.
	if (dialog->dialog_inhibitor && !dialog->dialog_inhibitor(dialog, item)) return false;
	return press(dialog, action, item);
}

} // namespace

// ---------------------------------------------------------------- input

bool dialogs_handled_action(action_data *action)
{
	// During a modal run the other dialogs get nothing from here; records reach the modal dialog
	// through modal_loop_handled_action.
	if (dialog_globals.the_modal_dialog) return false;
	// The list is copied before anything is called, because handlers can change it, and is then
	// walked backwards so that the dialogs on top are asked first.
	dialog_data *dialogs[MAXIMUM_DIALOGS_FOR_ACTION];
	int32_t count = 0;
	for (dialog_data *dialog = dialog_globals.first_dialog; dialog && count < MAXIMUM_DIALOGS_FOR_ACTION; dialog = dialog->next)
	{
		dialogs[count++] = dialog;
	}
	for (int32_t index = count - 1; index >= 0; --index)
	{
		dialog_data *dialog = dialogs[index];
		// A handler may have closed dialogs offered before.
		if (!dialog_in_list(dialog)) continue;
		if (dialog->item_clicked != NONE)
		{
			// The position is worked out before the feedback advances, since the report made there
			// may close the dialog.
			bool inside = point_inside_dialog(dialog, dialog_point(dialog, action));
			handle_dialog_item_down(dialog, action->time_delta);
			// A dialog waiting to report does nothing else with the record. It uses the record up
			// if the pointer is over it, and otherwise lets the dialogs below have it.
			if (inside) return true;
		}
		else if (dialog_is_visible(dialog) && dialog_handled_action(dialog, action))
		{
			return true;
		}
	}
	return false;
}

// Offers one record to one dialog, in a fixed order: shortcuts first, then, if none matched, the
// idle timer, keys and mouse, and in either case the wheel at the end. The answer tells the caller
// whether to stop offering the record to other dialogs.
bool dialog_handled_action(dialog_data *dialog, action_data *action)
{
	if (!dialog_is_valid(dialog)) return false;
	log_dialog_opening_once(dialog);
	bool used = false;
	point2d point = dialog_point(dialog, action);
	bool inside = point_inside_dialog(dialog, point);

	// Shortcuts.
	for (control_data *control = dialog->first_control; control; control = control->next)
	{
		if (control->flags & _control_does_not_respond_flag) continue;
		if (!control_matches_shortcut(dialog, control, action)) continue;
		press_through_inhibitor(dialog, nullptr, control->item_id);
		// A matching shortcut uses up the record even if the inhibitor or the control refused the
		// press.
		used = true;
		break;
	}

	if (!used)
	{
		// The idle timer.
		if (dialog != dialog_globals.the_modal_dialog && dialog->sleep_time != NONE)
		{
			// With 30 ticks left and records of 10 ticks each, the third brings the count to 0;
			// the handler is then called with NONE as the item, and the count starts again from
			// `sleep_time`. The modal dialog is left out because modal_dialog_loop_update counts
			// its time by passes.
			dialog->slept_ticks = int16_t(dialog->slept_ticks - action->time_delta);
			if (dialog->slept_ticks <= 0)
			{
				if (dialog->dialog_handler)
				{
					dialog->dialog_handler(dialog, NONE);
				}
				else
				{
					char text[96];
					snprintf(text, sizeof(text), "dialog has no handler: bounds: (#%d,#%d,#%d,#%d)", dialog->bounds.left, dialog->bounds.top,
						dialog->bounds.right, dialog->bounds.bottom);
					log_message(VAEL_HERE, "vassert: %s - %s", text, "dialog->dialog_handler");
				}
				dialog->slept_ticks = dialog->sleep_time;
			}
		}

		// Keys.
		bool keys_done = false;
		if (action->key_code != NONE)
		{
			if (action->key_code == _key_tab && !(dialog->flags & _dialog_ignores_tab_key_flag))
			{
				// If no control takes the focus, this is false and the same record goes on to the
				// mouse part.
				keys_done = handle_tab(dialog, !test_action_flag(action, _shift_down_bit));
			}
			else if (dialog->text_target_item != NONE)
			{
				// The number is copied because the key handler may move the focus, and the hit
				// belongs to the item that received the key.
				int16_t item = dialog->text_target_item;
				if (control_data *control = find_control(dialog, item))
				{
					param_control_key_verb key = {*action};
					if (send_control_verb(dialog, control, _control_key_verb, &key))
					{
						// An accepted key is reported at once, without the press feedback. The
						// control is looked up again on the next line because the dialog's handler
						// may have removed it.
						report_item_hit(dialog, item);
						if (find_control(dialog, item)) set_dialog_item_dirty(dialog, item);
						keys_done = true;
					}
				}
			}
		}
		used = keys_done;

		// The mouse.
		if (!keys_done)
		{
			if (test_action_flag(action, _left_mouse_click_bit) && inside)
			{
				control_data *hit = hit_test(dialog, point);
				// The click chooses the item that receives the records that follow, so a drag that
				// leaves the control still goes to it.
				dialog->item_inside = hit ? hit->item_id : int16_t(NONE);
				if (hit && (dialog->private_flags & _dialog_logs_its_presses_flag))
					log_message(nullptr, 0, "dialog '%s' press %d", tag_to_string(dialog->control_list_tag), int(hit->item_id));
				// A click inside the dialog counts as used even where it meets no control, so it
				// does not fall through to a dialog below.
				used = true;
			}
			// This also runs for the record of the click itself. Tracking goes on, even with the
			// pointer outside the dialog, until a record arrives with the button up; that record
			// is still delivered, as it is the one that completes a click.
			if (dialog->item_inside != NONE)
			{
				int16_t item = dialog->item_inside;
				if (!find_control(dialog, item))
				{
					dialog->item_inside = NONE;
				}
				else
				{
					action_data relative = *action;
					// The controls' bounds count from the dialog's corner, so the pointer must do
					// so too before a handler compares them.
					relative.pointer = point;
					press_through_inhibitor(dialog, &relative, item);
					used = true;
					if (!test_action_flag(action, _left_mouse_down_bit)) dialog->item_inside = NONE;
				}
			}
		}
	}

	// The wheel.
	if (action->wheel_axis != _mouse_wheel_axis_none && action->wheel_delta != 0 && inside)
	{
		if (control_data *hit = hit_test(dialog, point))
		{
			param_control_wheel_verb wheel = {*action};
			intptr_t answer = send_control_verb(dialog, hit, _control_wheel_verb, &wheel);
			// If the control under the pointer does not use the wheel, the focused one is asked.
			// With no control under the pointer, neither is.
			if (!answer && dialog->text_target_item != NONE)
			{
				if (control_data *focused = find_control(dialog, dialog->text_target_item))
				{
					answer = send_control_verb(dialog, focused, _control_wheel_verb, &wheel);
				}
			}
			if (answer) used = true;
		}
	}
	return used;
}

// With a null `action` the press is made up at the control's centre; a given one must already
// carry a pointer relative to the dialog.
bool press_item(dialog_data *dialog, const action_data *action, int16_t item)
{
	if (!dialog_is_valid(dialog)) return false;
	return press_through_inhibitor(dialog, action, item);
}

// Advances a press by the ticks elapsed. If HOLD were 6 and OFF 4, the delay would start at 10:
// the control looks pressed while more than 4 remain, released from 4 down to 1, and at 0 or below
// the press ends and is reported.
void handle_dialog_item_down(dialog_data *dialog, int32_t elapsed_ticks)
{
	int16_t item = dialog->item_clicked;
	control_data *control = find_control(dialog, item);
	// A control removed during its feedback ends the press without a report.
	if (!control)
	{
		dialog->item_clicked = NONE;
		dialog->delay = 0;
		return;
	}
	bool no_delay = (control->flags & _control_has_no_delay_flag) != 0;
	// A control without delay reports on the first call after its press. The mark is then cleared,
	// so one that still animates runs through the remaining phases without reporting twice.
	bool report = dialog->delay_was_set && no_delay;
	dialog->delay_was_set = false;
	if (no_delay && !(control->flags & _control_animates_despite_no_delay_flag))
	{
		control->state = _control_unpressed;
		set_dialog_item_dirty(dialog, item);
		dialog->item_clicked = NONE;
		dialog->delay = 0;
	}
	else
	{
		dialog->delay -= elapsed_ticks;
		if (dialog->delay > TICKS_FOR_VISIBLE_OFF)
		{
			control->state = _control_pressed;
			set_dialog_item_dirty(dialog, item);
		}
		else if (dialog->delay > 0)
		{
			control->state = _control_unpressed;
			set_dialog_item_dirty(dialog, item);
		}
		else
		{
			dialog->item_clicked = NONE;
			dialog->delay = 0;
			if (!no_delay) report = true;
		}
		dialog->must_be_redrawn = true;
	}
	// The report comes last, when the dialog's fields are settled, because the handler may close
	// the dialog or press another item.
	if (report) report_item_hit(dialog, item);
}

// ---------------------------------------------------------------- focus

void set_dialog_focus(dialog_data *dialog, int16_t item)
{
	if (!dialog_is_valid(dialog)) return;
	if (item == NONE)
	{
		log_message(VAEL_HERE, "assert: %s", "item != NONE");
		return;
	}
	if (dialog->text_target_item != NONE)
	{
		if (control_data *old = find_control(dialog, dialog->text_target_item))
		{
			// The old control is told while it is still the focused item, the new one after
			// `text_target_item` has changed. Setting the focus to the item that already has it
			// sends both messages to that control.
			param_control_focus_verb lost = {false};
			send_control_verb(dialog, old, _control_focus_verb, &lost);
		}
	}
	dialog->text_target_item = item;
	if (control_data *control = find_control(dialog, item))
	{
		param_control_focus_verb gained = {true};
		send_control_verb(dialog, control, _control_focus_verb, &gained);
	}
	set_dialog_dirty(dialog);
}

int16_t get_dialog_focus(dialog_data *dialog)
{
	return dialog_is_valid(dialog) ? dialog->text_target_item : int16_t(NONE);
}

bool handle_tab(dialog_data *dialog, bool forward)
{
	int32_t count = get_dialog_item_count(dialog);
	if (count == 0) return false;
	int32_t position = NONE, step = 1;
	if (dialog->text_target_item != NONE)
	{
		int32_t index = 0;
		for (control_data *control = dialog->first_control; control; control = control->next, ++index)
		{
			if (control->item_id == dialog->text_target_item)
			{
				position = index;
				// Forward means towards the head of the list, as the records of the tag that come
				// first lie at its tail. Without a focused control the step stays 1 and the search
				// runs the other way.
				step = forward ? -1 : 1;
				break;
			}
		}
	}
	int16_t chosen = NONE;
	for (int32_t attempt = 0; attempt < count && chosen == NONE; ++attempt)
	{
		// Adding `count` keeps the value from going negative: from position 0 of 4, a step of -1
		// gives (0 - 1 + 4) % 4 = 3. With at most `count` attempts the search goes round the list
		// once and ends even if no control accepts.
		position = (position + step + count) % count;
		control_data *control = dialog->first_control;
		for (int32_t index = 0; index < position; ++index) control = control->next;
		param_control_focus_verb question = {true};
		// The question is the focus verb itself, so the chosen control receives it here and again
		// from set_dialog_focus; a handler must put up with both.
		if (send_control_verb(dialog, control, _control_focus_verb, &question) && control->item_id != NONE) chosen = control->item_id;
	}
	if (chosen == NONE) return false;
	set_dialog_focus(dialog, chosen);
	return true;
}

void set_default_dialog_item(dialog_data *dialog, int16_t item)
{
	if (!dialog_is_valid(dialog)) return;
	if (dialog->default_item != NONE)
	{
		set_dialog_item_dirty(dialog, dialog->default_item);
		if (control_data *control = find_control(dialog, item))
		{
			control->keyboard_equivalent = NONE;
			control->keyboard_flag_mask = NONE;
		}
		else
		{
			log_message(VAEL_HERE, "assert: %s", "control");
		}
	}
	dialog->default_item = item;
	if (item != NONE) set_dialog_item_dirty(dialog, item);
}

int16_t get_dialog_default_item(dialog_data *dialog)
{
	return dialog_is_valid(dialog) ? dialog->default_item : int16_t(NONE);
}

void set_dialog_cancel_item(dialog_data *dialog, int16_t item)
{
	if (!dialog_is_valid(dialog)) return;
	// Both the old and the new item are marked, so that each is drawn again in its changed role.
	if (dialog->cancel_item != NONE) set_dialog_item_dirty(dialog, dialog->cancel_item);
	dialog->cancel_item = item;
	if (item != NONE) set_dialog_item_dirty(dialog, item);
}

// ---------------------------------------------------------------- modal runs

namespace {

// Serves two calls. With a record it handles input, and true means the record was used; with null
// it is the check after each pass, and true ends the run.
bool modal_dialog_loop_update(void *, action_data *action)
{
	dialog_data *dialog = dialog_globals.the_modal_dialog;
	if (action)
	{
		if (!dialog) return false;
		if (dialog->item_clicked != NONE)
		{
			// While a press is in its feedback, records only move it along, so a second click
			// cannot start another press.
			handle_dialog_item_down(dialog, action->time_delta);
			return false;
		}
		return dialog_is_visible(dialog) && dialog_handled_action(dialog, action);
	}
	// The hit is tested before the time, so a hit made on the last pass is still returned.
	if (dialog_globals.modal_item_hit != NONE) return true;
	if (dialog_globals.modal_dialog_sleep_time == NONE) return false;
	// Counts passes of the loop, not ticks: a sleep time of 2 goes to 1, 0 and -1, and the third
	// pass ends the run with no item hit. NONE means no limit.
	dialog_globals.modal_dialog_sleep_time = int16_t(dialog_globals.modal_dialog_sleep_time - 1);
	return dialog_globals.modal_dialog_sleep_time < 0;
}

bool custom_modal_dialog_loop_update(void *user_data, action_data *action)
{
	// The caller's procedure goes first, and its true answer ends the run or uses up the record
	// without the dialog seeing it.
	if (dialog_globals.user_loop_update && dialog_globals.user_loop_update(user_data, action)) return true;
	return modal_dialog_loop_update(user_data, action);
}

} // namespace

// Returns the item hit, or NONE if the dialog is not valid, its time ran out, or the caller's
// procedure ended the run.
int16_t custom_modal_dialog(dialog_data *dialog, void *user_data, modal_loop_callback update)
{
	if (!dialog_is_valid(dialog)) return NONE;
	if (dialog_globals.the_modal_dialog) log_message(VAEL_HERE, "assert: %s", "!the_modal_dialog");
	// The copy holds all the globals, but just the four fields of the run are put back afterwards.
	// Restoring the rest would undo changes that the inner run made, such as to the list of
	// dialogs.
	dialog_globals_data outer = dialog_globals;
	dialog_globals.the_modal_dialog = dialog;
	dialog_globals.user_loop_update = update;
	dialog_globals.modal_item_hit = NONE;
	dialog_globals.modal_dialog_sleep_time = dialog->sleep_time;
	// This must come before modal_loop, which replaces `game->state` with the modal state.
	if (game) game->state_when_in_modal_dialog = game->state;
	modal_loop(user_data, update ? custom_modal_dialog_loop_update : modal_dialog_loop_update, _game_state_modal_dialog);
	// The result is taken before the outer run's value is put back over it.
	int16_t result = dialog_globals.modal_item_hit;
	// The outer run, if any, goes on as it was (its dialog may not have survived the inner run).
	dialog_globals.the_modal_dialog = outer.the_modal_dialog && dialog_in_list(outer.the_modal_dialog) ? outer.the_modal_dialog : nullptr;
	dialog_globals.user_loop_update = outer.user_loop_update;
	dialog_globals.modal_item_hit = outer.modal_item_hit;
	dialog_globals.modal_dialog_sleep_time = outer.modal_dialog_sleep_time;
	return result;
}

int16_t modal_dialog(dialog_data *dialog)
{
	return custom_modal_dialog(dialog, nullptr, nullptr);
}

// Runs the program's update until `callback`, called with a null record, answers true. There is
// always at least one pass, and `callback` must not be null.
void modal_loop(void *user_data, modal_loop_callback callback, int16_t loop_state)
{
	modal_loop_globals_data saved = modal_loop_globals;
	int16_t saved_state = game ? game->state : int16_t(NONE);
	modal_loop_globals.callback = callback;
	modal_loop_globals.user_data = user_data;
	if (game) game->state = loop_state;
	do
	{
		update_everything();
	} while (!callback(user_data, nullptr));
	modal_loop_globals = saved;
	// The state from before the loop returns, so changes to `game->state` made during the run do
	// not outlast it.
	if (game) game->state = saved_state;
}

bool modal_loop_handled_action(action_data *action)
{
	// Passes a record to the innermost loop's procedure; outside a modal loop the answer is false
	// and the record is left for others.
	return modal_loop_globals.callback ? modal_loop_globals.callback(modal_loop_globals.user_data, action) : false;
}

dialog_data *get_modal_dialog(void)
{
	return dialog_globals.the_modal_dialog;
}
