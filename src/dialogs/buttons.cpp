// buttons: the push button ('butt'), the checkbox ('chek') and the radio
// button ('radi').
//
// A button draws a picture from a sequence whose views are its states; in a
// view, frame 0 is the released and frame 1 the pressed picture, placed by
// its registration point at the centre of the button's original bounds. The
// control's bounds grow to hold every picture of the sequence. A hit steps
// the state forward (back with Shift); a locking button never leaves a state
// above 0. Checkboxes and radio buttons are buttons with other art and flags.
#include "dialogs_private.h"

#include "collections.h"
#include "dialog_services.h"
#include "fonts.h"
#include "shading_tables.h"

namespace {

// Null comes back when the item has no extra data. A wrong cookie is only logged and the pointer
// is still returned, so callers test for null alone.
button_control_data *button_data(dialog_data *dialog, int16_t item)
{
	button_control_data *data = static_cast<button_control_data *>(get_dialog_item_extra_data(dialog, item));
	if (!data)
	{
		log_message(VAEL_HERE, "assert: %s", "extra_data");
		return nullptr;
	}
	if (data->cookie != BUTTON_CONTROL_COOKIE)
	{
		char text[48];
		snprintf(text, sizeof(text), "item #%d isn't a button", item);
		log_message(VAEL_HERE, "vassert: %s - %s", text, "extra_data->cookie==BUTTON_CONTROL_COOKIE");
	}
	return data;
}

// Truncates at MAXIMUM_BUTTON_NAME_LENGTH and always terminates, so `name` needs room for one char
// more than that. A null text gives an empty caption.
void copy_caption(char *name, const char *text)
{
	size_t length = text ? strnlen(text, MAXIMUM_BUTTON_NAME_LENGTH) : 0;
	if (length) memcpy(name, text, length);
	name[length] = 0;
}

void draw_button(dialog_data *dialog, int16_t item, const param_control_draw_verb *parameters)
{
	control_data *control = find_control(dialog, item);
	button_control_data *data = button_data(dialog, item);
	// With no states nothing is drawn, not even the caption: a button whose shape was set to NONE
	// is blank.
	if (!control || !data || data->number_of_states == 0) return;
	bool enabled = !(control->flags & _control_is_disabled_flag);
	// Scales the opacity, 65535 minus the transparency, by 255/256 when enabled and by 127/256
	// when disabled. For a stored transparency of 0 that gives 65535 - 65279 = 256 enabled and
	// 65535 - 32511 = 33024 disabled. The 64-bit product keeps the multiplication from
	// overflowing.
	uint16_t transparency = uint16_t(65535 - int64_t(enabled ? 255 : 127) * (65535 - int64_t(data->transparency)) / 256);

	rectangle2d picture = data->original_bounds;
	uint32_t flags = _draw_bitmap_respect_registration_point_flag;
	int16_t inset = 0;
	uint32_t caption_flags;
	// Word wrapping is tested before side-by-side here and in set_button_control_shape; both must
	// keep that order, or the picture and the caption would be laid out by different rules.
	if (data->flags & _button_control_word_wrapped_text_flag)
	{
		// The picture keeps the strip left of the caption, which set_button_control_shape made 45
		// wide.
		picture.right = data->text_bounds.left;
		caption_flags = _draw_string_shadow_flag;
	}
	else if (data->flags & _button_control_draw_side_by_side_flag)
	{
		// Left justification and the inset apply only if the first picture exists, the same test
		// that decides whether the caption was moved aside.
		if (get_sequence_bitmap(data->collection_index, data->sequence_index, 0, 0, nullptr, nullptr))
		{
			flags |= _draw_bitmap_left_justified_flag;
			inset = SIDE_BY_SIDE_INSET;
		}
		caption_flags = _draw_string_center_vertical_flag | _draw_string_shadow_flag;
	}
	else
	{
		caption_flags = _draw_string_center_horizontal_flag | _draw_string_center_vertical_flag | _draw_string_shadow_flag;
	}

	const void *colors = data->replacement_colors;
	// A colour table takes precedence over the replacement colours. The flag has to go with it,
	// since `colors` then points at a shading table and not at a list of colours.
	if (data->color_table_index != NONE)
	{
		colors = get_shading_table(data->collection_index, data->color_table_index, data->color_table_permutation);
		flags |= _draw_bitmap_explicit_shading_table_provided_flag;
	}
	// A disabled button shows its state 0 picture unless it has the stays-checked flag. Only the
	// picture changes: data->state is kept and shows again once the control is enabled.
	int16_t view = (!enabled && !(data->flags & _button_control_stays_checked_when_disabled_flag)) ? int16_t(0) : data->state;
	int16_t frame = control->state == _control_pressed ? 1 : 0;
	rectangle2d drawn = picture;
	draw_bitmap_from_sequence(parameters->dialog_bitmap, data->collection_index, data->sequence_index, view, frame, &drawn, nullptr, colors,
		transparency, _transparency_normal, flags, inset);
	if (data->frame_collection_index != NONE)
	{
		// The first draw received `drawn` through a modifiable pointer, so it is reset to place
		// the frame from the same rectangle as the picture.
		drawn = picture;
		draw_bitmap_from_sequence(parameters->dialog_bitmap, data->frame_collection_index, data->frame_sequence_index, 0, 0, &drawn, nullptr,
			colors, transparency, _transparency_normal, flags, inset);
	}
	if (data->name[0])
	{
		draw_string(parameters->dialog_bitmap, nullptr, &data->text_bounds, nullptr, get_interface_font_index(0), _font_style_plain,
			&data->text_color, data->name, caption_flags, transparency);
	}
}

// The art by width: short, medium or long.
int16_t button_sequence_for_width(int32_t width)
{
	// The thresholds are exclusive: a width equal to SHORT_BUTTON_WIDTH_THRESHHOLD already gets
	// the medium art.
	if (width < SHORT_BUTTON_WIDTH_THRESHHOLD) return _dialog_elements_sequence_short_button;
	if (width < MEDIUM_BUTTON_WIDTH_THRESHHOLD) return _dialog_elements_sequence_medium_button;
	return _dialog_elements_sequence_long_button;
}

} // namespace

intptr_t button_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			// Zeroed memory supplies the remaining defaults: state 0, no flags, no states,
			// transparency 0 and no replacement colours. A failed allocation answers 0.
			button_control_data *data = static_cast<button_control_data *>(new_pointer_z(sizeof(button_control_data)));
			if (!data) return 0;
			data->cookie = BUTTON_CONTROL_COOKIE;
			// The indices need NONE explicitly, because draw_button would take a zero as a real
			// frame collection or colour table.
			data->frame_collection_index = data->frame_sequence_index = NONE;
			data->collection_index = data->sequence_index = NONE;
			data->color_table_index = data->color_table_permutation = NONE;
			copy_caption(data->name, static_cast<param_control_new_verb *>(parameters)->text);
			get_dialog_color(&data->text_color, _dialog_color_button_text);
			return reinterpret_cast<intptr_t>(data);
		}
		case _control_new_completion_verb:
		{
			control_data *control = static_cast<param_control_new_completion_verb *>(parameters)->control;
			button_control_data *data = button_data(dialog, item);
			if (!data) return 0;
			// Must be stored before the shape is set: set_button_control_shape derives both the
			// caption's and the control's bounds from it.
			data->original_bounds = control->bounds;
			set_button_control_shape(dialog, item, get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG),
				button_sequence_for_width(control->bounds.right - control->bounds.left));
			return 0;
		}
		case _control_dispose_verb:
			dispose_pointer(static_cast<param_control_dispose_verb *>(parameters)->data);
			return 0;
		case _control_click_verb:
		{
			// The default handler decides whether this was a hit, and its answer is returned
			// unchanged even when a locked button keeps its state.
			intptr_t hit = default_control_handler(verb, dialog, item, parameters);
			button_control_data *data = button_data(dialog, item);
			// The test for a positive state count also protects the modulo below from dividing by
			// zero.
			if (hit && data && data->number_of_states > 0 && !(data->state != 0 && (data->flags & _button_control_locks_flag)))
			{
				const action_data &action = static_cast<param_control_click_verb *>(parameters)->action;
				int16_t n = data->number_of_states;
				// Adding n - 1 steps back without a negative remainder: with 3 states, 0 becomes
				// (0 + 2) % 3 = 2 and 2 becomes 4 % 3 = 1.
				if (test_action_flag(&action, _shift_down_bit)) data->state = int16_t((data->state + n - 1) % n);
				else data->state = int16_t((data->state + 1) % n);
			}
			return hit;
		}
		case _control_draw_verb:
			draw_button(dialog, item, static_cast<param_control_draw_verb *>(parameters));
			return 0;
		default:
			return default_control_handler(verb, dialog, item, parameters);
	}
}

// Checkboxes and radio buttons: buttons with flags, art and a caption colour of their own.
static intptr_t styled_button(int16_t verb, dialog_data *dialog, int16_t item, void *parameters, uint32_t flags, int16_t sequence,
	int16_t caption_color)
{
	// The plain button runs first for every verb. On completion it records the original bounds and
	// picks art by width, which is then replaced below; the second shape call starts again from
	// the original bounds, so growth from the first doesn't remain.
	intptr_t answer = button_control_def_proc(verb, dialog, item, parameters);
	if (verb == _control_new_completion_verb)
	{
		if (button_control_data *data = button_data(dialog, item))
		{
			// Flags go in before the shape, which reads them to decide where the caption starts.
			data->flags = flags;
			set_button_control_shape(dialog, item, get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG), sequence);
			get_dialog_color(&data->text_color, caption_color);
		}
	}
	return answer;
}

intptr_t checkbox_button_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	return styled_button(verb, dialog, item, parameters, _button_control_draw_side_by_side_flag, _dialog_elements_sequence_checkbox,
		_dialog_color_checkbox_text);
}

// With the lock flag a click can switch a radio button on but not off, and it leaves the
// neighbours alone. Clearing them takes set_radio_button_family, whose setter ignores the lock.
intptr_t radio_button_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	return styled_button(verb, dialog, item, parameters, _button_control_draw_side_by_side_flag | _button_control_locks_flag,
		_dialog_elements_sequence_radio_button, _dialog_color_radio_text);
}

// ---------------------------------------------------------------- accessors

void set_button_control_name(dialog_data *dialog, int16_t item, const char *name)
{
	button_control_data *data = button_data(dialog, item);
	if (!data) return;
	char caption[MAXIMUM_BUTTON_NAME_LENGTH + 1];
	// The new name is truncated before the comparison, so a name that differs only past the limit
	// counts as unchanged and causes no redraw.
	copy_caption(caption, name);
	if (strcmp(caption, data->name) == 0) return;
	memcpy(data->name, caption, sizeof(caption));
	set_dialog_item_dirty(dialog, item);
}

void get_button_control_name(dialog_data *dialog, int16_t item, char *buffer, int32_t maximum_length)
{
	button_control_data *data = button_data(dialog, item);
	if (!data || maximum_length <= 0) return;
	// maximum_length includes the terminator: with 4, "Cancel" is returned as "Can". For a missing
	// button or a length of 0 or less the buffer is left untouched.
	size_t length = std::min(strlen(data->name), size_t(maximum_length - 1));
	memcpy(buffer, data->name, length);
	buffer[length] = 0;
}

void set_button_control_shape(dialog_data *dialog, int16_t item, int16_t collection_index, int16_t sequence_index)
{
	button_control_data *data = button_data(dialog, item);
	control_data *control = find_control(dialog, item);
	if (!data || !control) return;
	// Every shape change drops the colour table, so set_button_control_color_table has to be
	// called after this, not before.
	data->color_table_index = NONE;
	if (sequence_index == NONE)
	{
		data->collection_index = data->sequence_index = NONE;
		data->number_of_states = 0;
	}
	else
	{
		data->collection_index = collection_index;
		data->sequence_index = sequence_index;
		data->number_of_states =
			collection_index == NONE ? int16_t(0) : int16_t(count_sequence_bitmaps(collection_index, sequence_index, _count_sequence_views));
	}
	set_dialog_item_dirty(dialog, item);
	// With one state a click steps from 0 to (0 + 1) % 1 = 0 and the view can't change; the flag
	// is kept in step with just that case.
	if (data->number_of_states == 1) control->flags |= _control_requires_visible_click_time_flag;
	else control->flags &= uint16_t(~_control_requires_visible_click_time_flag);
	// Without a valid sequence there is nothing to measure, so the caption's and control's bounds
	// stay as they were.
	if (collection_index == NONE || sequence_index == NONE || !verify_sequence_index(collection_index, sequence_index)) return;

	// Restarting from the original bounds keeps repeated calls from shifting the caption further
	// each time.
	data->text_bounds = data->original_bounds;
	if (data->flags & _button_control_word_wrapped_text_flag)
	{
		data->text_bounds.left = int16_t(data->text_bounds.left + 45);
	}
	else if (data->flags & _button_control_draw_side_by_side_flag)
	{
		// The caption starts 8 past the first picture: a left edge of 10 and a width of 16 put it
		// at 34.
		if (const bitmap_data *first = get_sequence_bitmap(collection_index, sequence_index, 0, 0, nullptr, nullptr))
			data->text_bounds.left = int16_t(data->text_bounds.left + first->width + 8);
	}

	rectangle2d bounds = bounds_around_sequence(collection_index, sequence_index, data->original_bounds);
	set_dialog_item_bounds(dialog, item, &bounds);
}

void set_button_control_frame_shape(dialog_data *dialog, int16_t item, int16_t collection_index, int16_t sequence_index)
{
	button_control_data *data = button_data(dialog, item);
	if (!data) return;
	// draw_button tests only the collection, so a sequence of NONE must clear the collection too
	// for the frame to disappear.
	data->frame_collection_index = sequence_index == NONE ? int16_t(NONE) : collection_index;
	data->frame_sequence_index = sequence_index;
	set_dialog_item_dirty(dialog, item);
}

// The table is looked up in the button's own collection at each draw. An index of NONE goes back
// to the replacement colours.
void set_button_control_color_table(dialog_data *dialog, int16_t item, int16_t color_table_index, int16_t color_table_permutation)
{
	button_control_data *data = button_data(dialog, item);
	if (!data) return;
	data->color_table_index = color_table_index;
	data->color_table_permutation = color_table_permutation;
	set_dialog_item_dirty(dialog, item);
}

void set_button_control_replacement_colors(dialog_data *dialog, int16_t item, const rgb_color *colors)
{
	button_control_data *data = button_data(dialog, item);
	if (!data) return;
	// Only the pointer is kept, so the caller's colours must outlive their use by this button.
	data->replacement_colors = colors;
	set_dialog_item_dirty(dialog, item);
}

void set_button_control_state(dialog_data *dialog, int16_t item, int16_t state)
{
	button_control_data *data = button_data(dialog, item);
	if (!data) return;
	// The upper clamp comes first: with no states it yields -1, which the next line turns into 0.
	// With 3 states, 5 becomes 2. The lock flag isn't consulted.
	if (state >= data->number_of_states) state = int16_t(data->number_of_states - 1);
	if (state < 0) state = 0;
	data->state = state;
	set_dialog_item_dirty(dialog, item);
}

int16_t get_button_control_state(dialog_data *dialog, int16_t item)
{
	button_control_data *data = button_data(dialog, item);
	return data ? data->state : int16_t(0);
}

// Replaces the whole flags word. The caption's bounds are not recomputed here, so flags that
// affect layout should be set before set_button_control_shape.
void set_button_control_flags(dialog_data *dialog, int16_t item, uint32_t flags)
{
	button_control_data *data = button_data(dialog, item);
	if (!data) return;
	data->flags = flags;
	set_dialog_item_dirty(dialog, item);
}

void set_button_transparency(dialog_data *dialog, int16_t item, int32_t transparency)
{
	button_control_data *data = button_data(dialog, item);
	if (!data) return;
	data->transparency = transparency;
	set_dialog_item_dirty(dialog, item);
}

void set_button_control_text_color(dialog_data *dialog, int16_t item, const rgb_color *color)
{
	if (button_control_data *data = button_data(dialog, item)) data->text_color = *color;
}

void get_button_control_original_bounds(dialog_data *dialog, int16_t item, rectangle2d *bounds)
{
	if (button_control_data *data = button_data(dialog, item)) *bounds = data->original_bounds;
}

// Stores the rectangle only; the control's and caption's bounds follow at the next
// set_button_control_shape, as in move_checkbox.
void set_button_control_original_bounds(dialog_data *dialog, int16_t item, const rectangle2d *bounds)
{
	button_control_data *data = button_data(dialog, item);
	if (!data) return;
	data->original_bounds = *bounds;
	mark_control_as_hardcoded(dialog, item);
}

int16_t get_checkbox_state(dialog_data *dialog, int16_t item) { return get_button_control_state(dialog, item); }
int16_t get_radio_button_state(dialog_data *dialog, int16_t item) { return get_button_control_state(dialog, item); }
void set_checkbox_state(dialog_data *dialog, int16_t item, int16_t state) { set_button_control_state(dialog, item, state ? 1 : 0); }
void set_radio_button_state(dialog_data *dialog, int16_t item, int16_t state) { set_button_control_state(dialog, item, state ? 1 : 0); }

void set_radio_button_family(dialog_data *dialog, int16_t first_item, int16_t selected_item, int16_t last_item)
{
	// The second condition ends the loop if `item` wraps to a negative number after 32767. A
	// selected_item outside the range clears the whole family.
	for (int16_t item = first_item; item <= last_item && item >= first_item; ++item)
		set_radio_button_state(dialog, item, item == selected_item ? 1 : 0);
}

void move_checkbox(dialog_data *dialog, int16_t item, int16_t dx, int16_t dy)
{
	rectangle2d bounds;
	get_dialog_item_bounds(dialog, item, &bounds);
	bounds = offset_rectangle(bounds, dx, dy);
	set_button_control_original_bounds(dialog, item, &bounds);
	set_button_control_shape(dialog, item, get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG), _dialog_elements_sequence_checkbox);
}

// Rectangles are gathered relative to the registration point, then moved to the original's centre.
// A picture 60 wide registered at x = 30 spans -30 to 30; around an original from 100 to 140 that
// becomes 90 to 150.
rectangle2d bounds_around_sequence(int16_t collection_index, int16_t sequence_index, const rectangle2d &original)
{
	bool any = false;
	rectangle2d box = {0, 0, 0, 0};
	int32_t views = count_sequence_bitmaps(collection_index, sequence_index, _count_sequence_views);
	int32_t frames = count_sequence_bitmaps(collection_index, sequence_index, _count_sequence_frames);
	for (int16_t view = 0; view < views; ++view)
		for (int16_t frame = 0; frame < frames; ++frame)
		{
			point2d registration = {0, 0};
			const bitmap_data *bitmap = get_sequence_bitmap(collection_index, sequence_index, view, frame, &registration, nullptr);
			if (!bitmap) continue;
			rectangle2d one = {int16_t(-registration.y), int16_t(-registration.x), int16_t(bitmap->height - registration.y),
				int16_t(bitmap->width - registration.x)};
			// The first picture replaces the zero box, which would otherwise force the
			// registration point into the result.
			if (!any) box = one;
			else grow_rectangle(box, one);
			any = true;
		}
	if (!any) return original;
	rectangle2d bounds = offset_rectangle(box, original.left + (original.right - original.left) / 2, original.top + (original.bottom - original.top) / 2);
	// The result never gets smaller than the original, even when all the pictures are.
	grow_rectangle(bounds, original);
	return bounds;
}
