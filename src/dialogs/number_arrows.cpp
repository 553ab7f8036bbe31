// number_arrows: the number control ('numb'): a value between a minimum and
// a maximum, shown as text in a dark box beside an up-and-down arrow.
// Holding the upper or lower half steps the value up or down at once and
// then whenever more than 15 ticks of local time have passed; Shift jumps to
// the maximum or minimum. A step table gives bands of values their own step:
// going up takes the step of the first band whose bound is above the value,
// going down of the first whose bound is at or above it, the last band's
// beyond them.
#include "dialogs_private.h"

#include "collections.h"
#include "dialog_services.h"
#include "fonts.h"

namespace {

// The cookie check catches an item number that belongs to some other kind of control, whose extra
// data would otherwise be read as this struct. Both failures are logged and give null, so callers
// test the result before use.
double_arrow_control_data *arrow_data(dialog_data *dialog, int16_t item)
{
	double_arrow_control_data *data = static_cast<double_arrow_control_data *>(get_dialog_item_extra_data(dialog, item));
	if (!data)
	{
		log_message(VAEL_HERE, "assert: %s", "extra_data");
		return nullptr;
	}
	if (data->cookie != DOUBLE_ARROW_CONTROL_COOKIE)
	{
		char text[48];
		snprintf(text, sizeof(text), "item #%d isn't a double arrow", item);
		log_message(VAEL_HERE, "vassert: %s - %s", text, "extra_data->cookie==DOUBLE_ARROW_CONTROL_COOKIE");
		return nullptr;
	}
	return data;
}

// The two comparisons differ only when the value sits exactly on a bound, so that stepping up and
// back down retraces the same values. With bounds 10 and 100 and steps 1 and 5, a value of 10 goes
// up by 5 to 15, but down by 1 to 9. The scan takes the first match, so the table must be in
// ascending order of bound.
int32_t step_for(const double_arrow_control_data *data, bool up)
{
	// Without a table the control counts in ones.
	if (data->delta_count <= 0 || !data->deltas) return 1;
	for (int16_t i = 0; i < data->delta_count; ++i)
	{
		const double_arrow_delta &band = data->deltas[i];
		if (up ? band.upper_bound > data->value : band.upper_bound >= data->value) return band.delta;
	}
	return data->deltas[data->delta_count - 1].delta;
}

// The listener runs after the new value is stored, so it can read it back with
// get_double_arrow_control_value. It is not called when the value was already at the limit, though
// last_click is still recorded then.
void adjust_double_arrow_value(dialog_data *dialog, int16_t item, double_arrow_control_data *data, bool up, bool shift)
{
	int32_t old_value = data->value;
	// The sum is made in 64 bits so that a large step near the end of the int32_t range cannot
	// wrap before the clamp brings it back.
	int64_t value;
	if (shift) value = up ? data->maximum : data->minimum;
	else value = int64_t(data->value) + (up ? int64_t(step_for(data, true)) : -int64_t(step_for(data, false)));
	// std::clamp needs minimum <= maximum, which set_double_arrow_control_value enforces whenever
	// it changes either limit.
	data->value = int32_t(std::clamp<int64_t>(value, data->minimum, data->maximum));
	data->last_click = up ? 0 : 1;
	if (data->value != old_value && data->value_listener) data->value_listener(dialog, item);
}

// A zero in local_time_at_last_adjustment means that no press is in progress, so the next one
// steps without waiting. Otherwise the time of the last step paces the repeats while the button
// stays down.
bool click_double_arrow(dialog_data *dialog, int16_t item, param_control_click_verb *parameters)
{
	double_arrow_control_data *data = arrow_data(dialog, item);
	control_data *control = find_control(dialog, item);
	if (!data || !control) return false;
	const action_data &action = parameters->action;
	// The default handler sees the click first. When it returns true, the timer and the arrow
	// picture are reset here and true is passed on to the caller.
	if (default_control_handler(_control_click_verb, dialog, item, parameters))
	{
		data->local_time_at_last_adjustment = 0;
		data->state = _double_arrow_idle;
		set_dialog_item_dirty(dialog, item);
		return true;
	}
	if (!test_action_flag(&action, _left_mouse_down_bit))
	{
		// Released outside: the next press steps at once.
		data->local_time_at_last_adjustment = 0;
		data->state = _double_arrow_idle;
	}
	else if (!point2d_in_rectangle2d(&control->bounds, &action.pointer))
	{
		// The button is still down but the pointer has slid off. The timer is kept, so sliding
		// back on steps only once the repeat interval has run out.
		data->state = _double_arrow_idle;
	}
	else
	{
		const rectangle2d &b = control->bounds;
		// With top 100 and bottom 121 the split falls at 110: rows 100 to 109 step up, and 110 and
		// below step down.
		bool up = action.pointer.y < b.top + (b.bottom - b.top) / 2;
		data->state = up ? _double_arrow_up : _double_arrow_down;
		int32_t now = dialog_local_time();
		// The difference is taken as unsigned, so the interval still comes out right when the tick
		// counter wraps.
		if (data->local_time_at_last_adjustment == 0 || uint32_t(now - data->local_time_at_last_adjustment) > DOUBLE_ARROW_REPEAT_TICKS)
		{
			data->local_time_at_last_adjustment = now;
			adjust_double_arrow_value(dialog, item, data, up, test_action_flag(&action, _shift_down_bit) != 0);
		}
	}
	set_dialog_item_dirty(dialog, item);
	return false;
}

// Box and arrow are both placed from original_bounds, because the completion verb may have changed
// the control's own bounds to fit the arrow art.
void draw_double_arrow_control(dialog_data *dialog, int16_t item, bitmap_data *destination)
{
	double_arrow_control_data *data = arrow_data(dialog, item);
	control_data *control = find_control(dialog, item);
	if (!data || !control) return;
	uint16_t transparency = (control->flags & _control_is_disabled_flag) ? 0x8000 : 0;
	if (data->draw_text)
	{
		rectangle2d box = data->original_bounds;
		// Stopping the box short of the right edge leaves room for the arrow, which is drawn
		// right-justified in the full bounds.
		box.right = int16_t(box.right - DOUBLE_ARROW_BOX_INSET);
		const uint8_t *table = get_transparency_table(_transparency_normal);
		frame_rectangle_clipped(destination, &black, &box, nullptr, 0x8000, table);
		rectangle2d inside = box;
		inset_rectangle2d(&inside, 1, 1);
		fill_rectangle_clipped(destination, &black, &inside, nullptr, 0x5555, table);
		// The format procs in this file write up to 32 bytes, so this buffer must not be made
		// smaller than that.
		char text[32] = "";
		if (data->format) data->format(text, data->value);
		rgb_color color;
		get_dialog_color(&color, _dialog_color_edit_text);
		rectangle2d text_bounds = inside;
		inset_rectangle2d(&text_bounds, 2, 0);
		draw_string(destination, nullptr, &text_bounds, &inside, get_interface_font_index(0), _font_style_plain, &color, text,
			_draw_string_right_justified_flag | _draw_string_center_vertical_flag, transparency);
	}
	if (data->collection_index != NONE)
	{
		rectangle2d frame = data->original_bounds;
		// The state is passed as the picture to show within the sequence, so the idle, up and down
		// values must match the order of the art.
		draw_bitmap_from_sequence(destination, data->collection_index, data->sequence_index, NONE, data->state, &frame, nullptr, nullptr, transparency,
			_transparency_normal, _draw_bitmap_right_justified_flag, 0);
	}
}

} // namespace

void double_arrow_integer_format(char *buffer, int32_t value)
{
	snprintf(buffer, 32, "%d", int(value));
}

// Values are in thirtieths of a second: 1800 make a minute and 30 a second. For example 4545 gives
// 2 minutes with 945 left over, and 945 / 30 is 31, shown as 2:31. Fractions of a second are
// dropped.
void double_arrow_time_format(char *buffer, int32_t value)
{
	value = std::clamp<int32_t>(value, 0, MAXIMUM_DOUBLE_ARROW_TIME);
	snprintf(buffer, 32, "%d:%02d", int(value / 1800), int((value % 1800) / 30));
}

intptr_t double_arrow_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			// The block comes zeroed, so a new control has no listener, no step table and a range
			// of 0 to 0. Until set_double_arrow_control_value widens the range, every step is
			// clamped back to 0.
			double_arrow_control_data *data = static_cast<double_arrow_control_data *>(new_pointer_z(sizeof(double_arrow_control_data)));
			if (!data) return 0;
			data->cookie = DOUBLE_ARROW_CONTROL_COOKIE;
			data->format = double_arrow_integer_format;
			data->draw_text = true;
			data->collection_index = get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG);
			data->sequence_index = _dialog_elements_double_arrow_control;
			return reinterpret_cast<intptr_t>(data);
		}
		case _control_new_completion_verb:
		{
			double_arrow_control_data *data = arrow_data(dialog, item);
			if (!data) return 0;
			// The bounds must be saved before they are replaced below, since drawing works from
			// the saved ones.
			get_dialog_item_bounds(dialog, item, &data->original_bounds);
			if (data->collection_index != NONE && data->sequence_index < get_collection_sequence_count(data->collection_index))
			{
				rectangle2d bounds = bounds_around_sequence(data->collection_index, data->sequence_index, data->original_bounds);
				set_dialog_item_bounds(dialog, item, &bounds);
			}
			else
			{
				// Without the arrow art nothing is drawn but the text.
				data->collection_index = NONE;
			}
			return 0;
		}
		case _control_dispose_verb:
			dispose_pointer(static_cast<param_control_dispose_verb *>(parameters)->data);
			return 0;
		case _control_click_verb: return click_double_arrow(dialog, item, static_cast<param_control_click_verb *>(parameters));
		case _control_draw_verb:
			draw_double_arrow_control(dialog, item, static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap);
			return 0;
		default: return default_control_handler(verb, dialog, item, parameters);
	}
}

// Passing -1 for any argument leaves that setting alone, so -1 itself can't be set as a limit or a
// value. With a range of 0 to 10 and a value of 8, passing -1, 5, -1 lowers the maximum and pulls
// the value down to 5. The value listener is not called from here.
void set_double_arrow_control_value(dialog_data *dialog, int16_t item, int32_t minimum, int32_t maximum, int32_t value)
{
	double_arrow_control_data *data = arrow_data(dialog, item);
	if (!data) return;
	if (minimum != -1) data->minimum = minimum;
	if (maximum != -1) data->maximum = maximum;
	if (data->maximum < data->minimum) data->maximum = data->minimum;
	if (value != -1) data->value = value;
	data->value = std::clamp(data->value, data->minimum, data->maximum);
	set_dialog_item_dirty(dialog, item);
}

int32_t get_double_arrow_control_value(dialog_data *dialog, int16_t item)
{
	double_arrow_control_data *data = arrow_data(dialog, item);
	return data ? data->value : 0;
}

// Only the pointer is stored, so the table must outlive its use by the control, and disposing of
// the control does not free it. A null table or a count of zero or less brings back steps of 1.
void set_double_arrow_control_delta(dialog_data *dialog, int16_t item, int16_t count, const double_arrow_delta *table)
{
	double_arrow_control_data *data = arrow_data(dialog, item);
	if (!data) return;
	data->delta_count = table ? std::max<int16_t>(count, 0) : int16_t(0);
	data->deltas = table;
}

// The proc is given no buffer size and must keep to the 32 bytes that drawing provides. A null
// proc leaves the box without text.
void set_double_arrow_control_format_proc(dialog_data *dialog, int16_t item, double_arrow_format_proc proc)
{
	double_arrow_control_data *data = arrow_data(dialog, item);
	if (!data) return;
	data->format = proc;
	set_dialog_item_dirty(dialog, item);
}

bool get_double_arrow_control_draw_text(dialog_data *dialog, int16_t item)
{
	double_arrow_control_data *data = arrow_data(dialog, item);
	return data && data->draw_text;
}

void set_double_arrow_control_draw_text(dialog_data *dialog, int16_t item, bool draw_text)
{
	double_arrow_control_data *data = arrow_data(dialog, item);
	if (!data) return;
	data->draw_text = draw_text;
	set_dialog_item_dirty(dialog, item);
}

// Gives 0 after a step up and 1 after a step down. It is also 0 before the first step and for an
// item that isn't a double arrow.
int16_t get_double_arrow_control_last_click(dialog_data *dialog, int16_t item)
{
	double_arrow_control_data *data = arrow_data(dialog, item);
	return data ? data->last_click : int16_t(0);
}

void set_double_arrow_control_value_listener(dialog_data *dialog, int16_t item, double_arrow_value_listener listener)
{
	if (double_arrow_control_data *data = arrow_data(dialog, item)) data->value_listener = listener;
}
