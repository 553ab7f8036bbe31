// static_controls: the controls that show a value or a picture and take
// little input: static text ('stat'), picture ('bitm'), progress bar
// ('prog'), meter ('sacc'), slider ('slid') and the row of tabs ('tabc').
//
// Each is one handler over the verb protocol with a private record; verbs a
// type does not handle go to the default handler, so a static text or a
// picture can still be clicked and hit. The slider's products are taken in
// 64 bits, and a slider without a range (maximum not above minimum) keeps
// its thumb at the left and its value at the minimum.
#include "dialogs_private.h"

#include "collections.h"
#include "dialog_services.h"
#include "fonts.h"
#include "game.h"
#include "new_game.h"

namespace {

// The cast is unchecked, so T must be the record type that the item's own handler allocated. A
// missing record is logged and returned as null, which callers must test.
template <typename T>
T *record_of(dialog_data *dialog, int16_t item, const char *missing = "extra_data")
{
	T *data = static_cast<T *>(get_dialog_item_extra_data(dialog, item));
	if (!data) log_message(VAEL_HERE, "assert: %s", missing);
	return data;
}

// Null text gives an empty string, so a null result can only mean that the allocation failed. The
// caller owns the copy and frees it with dispose_pointer.
char *copy_text(const char *text)
{
	size_t length = text ? strlen(text) : 0;
	char *copy = static_cast<char *>(new_pointer(length + 1));
	if (copy)
	{
		if (length) memcpy(copy, text, length);
		copy[length] = 0;
	}
	return copy;
}

} // namespace

// ---------------------------------------------------------------- static text

intptr_t static_text_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			text_extra_data *data = static_cast<text_extra_data *>(new_pointer_z(sizeof(text_extra_data)));
			if (!data) return 0;
			// The record owns its own copy of the text. If that allocation fails the string stays
			// null, which the draw verb and the text getter both allow for.
			data->string = copy_text(static_cast<param_control_new_verb *>(parameters)->text);
			get_dialog_color(&data->color, _dialog_color_static_text);
			data->font_index = get_interface_font_index(0);
			data->style = _font_style_plain;
			data->flags = _draw_string_wrap_flag | _draw_string_shadow_flag;
			return reinterpret_cast<intptr_t>(data);
		}
		case _control_dispose_verb:
		{
			text_extra_data *data = static_cast<text_extra_data *>(static_cast<param_control_dispose_verb *>(parameters)->data);
			// The string goes first, while the record that points to it still exists.
			if (data) dispose_pointer(data->string);
			dispose_pointer(data);
			return 0;
		}
		case _control_draw_verb:
		{
			control_data *control = find_control(dialog, item);
			text_extra_data *data = record_of<text_extra_data>(dialog, item);
			if (!control || !data || !data->string) return 0;
			// The control's bounds serve both as the layout rectangle and as the clip. A disabled
			// control is drawn at 0x8000, half of the 16-bit transparency range.
			draw_string(static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap, nullptr, &control->bounds, &control->bounds,
				data->font_index, data->style, &data->color, data->string, data->flags,
				(control->flags & _control_is_disabled_flag) ? uint16_t(0x8000) : uint16_t(0));
			return 0;
		}
		default:
			return default_control_handler(verb, dialog, item, parameters);
	}
}

void set_bitmap_dialog_static_item_text(dialog_data *dialog, int16_t item, const char *string)
{
	text_extra_data *data = record_of<text_extra_data>(dialog, item);
	if (!data) return;
	// The new copy is made before the old string is freed, so the caller may pass the item's
	// current text, and a failed allocation leaves that text in place.
	char *copy = copy_text(string);
	if (!copy) return;
	dispose_pointer(data->string);
	data->string = copy;
	set_dialog_item_dirty(dialog, item);
}

// buffer_length counts the terminator: with a length of 5, "Server" is cut to "Serv" plus the
// zero. Without a record, or with a length of zero or less, the buffer is not written at all, so
// the caller should initialise it.
void get_bitmap_dialog_static_item_text(dialog_data *dialog, int16_t item, char *buffer, int32_t buffer_length)
{
	text_extra_data *data = record_of<text_extra_data>(dialog, item);
	if (!data || buffer_length <= 0) return;
	const char *text = data->string ? data->string : "";
	size_t length = std::min(strlen(text), size_t(buffer_length - 1));
	memcpy(buffer, text, length);
	buffer[length] = 0;
}

void set_static_text_item_transparency(dialog_data *dialog, int16_t item, uint16_t transparency)
{
	if (text_extra_data *data = record_of<text_extra_data>(dialog, item)) data->transparency = transparency;
}

// NONE for the font, null for the colour and -1 for the flags each keep the current setting. The
// style has no such value and is replaced on every call.
void set_dialog_static_item_text_appearance(dialog_data *dialog, int16_t item, int16_t font_index, int16_t style, const rgb_color *color,
	int32_t text_flags)
{
	text_extra_data *data = record_of<text_extra_data>(dialog, item);
	if (!data) return;
	if (font_index != NONE) data->font_index = font_index;
	if (color) data->color = *color;
	if (text_flags != -1) data->flags = uint32_t(text_flags);
	data->style = style;
	set_dialog_item_dirty(dialog, item);
}

// ---------------------------------------------------------------- picture

namespace {

// A wrong cookie is logged but the record is still returned; null comes back only when the item
// has no record.
bitmap_extra_data *picture_data(dialog_data *dialog, int16_t item)
{
	bitmap_extra_data *data = record_of<bitmap_extra_data>(dialog, item, "data");
	if (data && data->cookie != BITMAP_ITEM_CONTROL_COOKIE)
	{
		char text[96];
		snprintf(text, sizeof(text), "cookie != 0x%x for item %d (was 0x%x) (at %p)", BITMAP_ITEM_CONTROL_COOKIE, item, data->cookie,
			static_cast<void *>(data));
		log_message(VAEL_HERE, "vassert: %s - %s", text, "data->cookie==BITMAP_ITEM_CONTROL_COOKIE");
	}
	return data;
}

// The control owns both blocks. Clearing the pointers prevents a second release from freeing them
// again, and lets draw_picture fall through to the collection art or the colour.
void release_held_bitmap(bitmap_extra_data *data)
{
	dispose_pointer(data->bitmap);
	dispose_pointer(data->shading_table);
	data->bitmap = nullptr;
	data->shading_table = nullptr;
}

// A held bitmap takes precedence over collection art, and art over a plain colour; the setters
// clear the other sources so that the latest call wins. With no source set, nothing but a caption
// is drawn.
void draw_picture(dialog_data *dialog, int16_t item, bitmap_data *destination)
{
	control_data *control = find_control(dialog, item);
	bitmap_extra_data *data = picture_data(dialog, item);
	if (!control || !data) return;
	rectangle2d rectangle = control->bounds;
	if (data->bitmap)
	{
		point2d at = {rectangle.left, rectangle.top};
		copy_bitmap(destination, &at, data->bitmap, &rectangle, data->shading_table, 0, nullptr);
	}
	else if (data->collection_index != NONE)
	{
		const void *colors = data->replacement_colors_valid ? data->replacement_colors : nullptr;
		// The caption is placed from rectangle after drawing, so the drawing call is asked to hand
		// back the bounds it actually used.
		uint32_t flags = data->drawing_flags | _draw_bitmap_return_adjusted_bounds_flag;
		// Unsigned subtraction gives the right age even when the clock wraps: a start of
		// 0xFFFFFFF0 and a present time of 0x10 give 32.
		uint32_t age = uint32_t(dialog_local_time()) - uint32_t(data->crossfade_time);
		// A crossfade_time of zero means no fade is running. Frame 0 is excluded because the fade
		// starts from frame_index - 1.
		if (data->crossfade_time && data->frame_index != 0 && age <= CROSSFADE_TICKS)
		{
			rectangle2d under = rectangle;
			// The previous frame is drawn at full strength, and the new one then goes over it with
			// falling transparency.
			draw_bitmap_from_sequence(destination, data->collection_index, data->sequence_index, -1, int16_t(data->frame_index - 1), &under,
				&control->bounds, colors, 0, _transparency_normal, flags, 0);
			if (age != 0)
			{
				// Transparency falls from near 65536 to 0 as age grows: halfway through
				// CROSSFADE_TICKS it is 32768, and at the end the new frame is opaque. The limit
				// of 65535 keeps the value within 16 bits.
				uint32_t fade = 65536 - age * 65536 / CROSSFADE_TICKS;
				draw_bitmap_from_sequence(destination, data->collection_index, data->sequence_index, -1, data->frame_index, &rectangle,
					&control->bounds, colors, uint16_t(std::min<uint32_t>(fade, 65535)), _transparency_normal, flags, 0);
			}
			else
			{
				// At age 0 the new frame would be wholly transparent and is not drawn, so the
				// caption takes its position from the previous frame's bounds.
				rectangle = under;
			}
		}
		else
		{
			// The fade has run out. Dropping the idle flag ends the redraw on every idle verb, and
			// zeroing the time sends later draws straight to the plain case.
			if (data->crossfade_time)
			{
				control->flags &= uint16_t(~_control_requires_idle_time_flag);
				data->crossfade_time = 0;
			}
			draw_bitmap_from_sequence(destination, data->collection_index, data->sequence_index, -1, data->frame_index, &rectangle,
				&control->bounds, colors, data->transparency, _transparency_normal, flags, 0);
		}
	}
	else if (data->color_valid)
	{
		// The transparency table is passed only when there is something to blend; at zero the fill
		// is opaque.
		fill_rectangle_clipped(destination, &data->color, &rectangle, &control->bounds, data->transparency,
			data->transparency ? get_transparency_table(_transparency_normal) : nullptr);
	}
	if (data->caption_text)
	{
		// The caption gets the strip between the picture's bottom edge and the control's: a
		// picture ending at 80 in a control ending at 100 leaves 80 to 100.
		rectangle2d caption = {rectangle.bottom, rectangle.left, control->bounds.bottom, rectangle.right};
		draw_string(destination, nullptr, &caption, &control->bounds, data->caption_font_index, _font_style_plain, &data->caption_text_color,
			data->caption_text, data->caption_text_flags, data->transparency);
	}
}

} // namespace

intptr_t bitmap_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			bitmap_extra_data *data = static_cast<bitmap_extra_data *>(new_pointer_z(sizeof(bitmap_extra_data)));
			if (!data) return 0;
			data->cookie = BITMAP_ITEM_CONTROL_COOKIE;
			// Zero would be a valid collection index, so NONE has to be set explicitly in the
			// zeroed record for a new picture to draw nothing.
			data->collection_index = data->sequence_index = NONE;
			data->drawing_flags = _draw_bitmap_respect_registration_point_flag;
			data->caption_font_index = NONE;
			return reinterpret_cast<intptr_t>(data);
		}
		case _control_key_verb:
		case _control_focus_verb:
		{
			// Both verbs answer with the flag from bitmap_item_accepts_focus, which is off in a
			// new record, so a picture refuses keys and focus until told otherwise.
			bitmap_extra_data *data = picture_data(dialog, item);
			return data && data->accepts_focus;
		}
		case _control_idle_verb:
			// This drives the crossfade: set_dialog_bitmap_drawing_flags asks for idle time, each
			// idle verb forces a redraw, and draw_picture withdraws the request when the fade is
			// over.
			set_dialog_item_dirty(dialog, item);
			return 0;
		case _control_dispose_verb:
		{
			bitmap_extra_data *data = static_cast<bitmap_extra_data *>(static_cast<param_control_dispose_verb *>(parameters)->data);
			// Just the held bitmap and shading table are freed here; the default handler then gets
			// the same verb for the record.
			if (data) release_held_bitmap(data);
			return default_control_handler(verb, dialog, item, parameters);
		}
		case _control_draw_verb:
			draw_picture(dialog, item, static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap);
			return 0;
		default:
			return default_control_handler(verb, dialog, item, parameters);
	}
}

// Call this before setting replacement colours or starting a crossfade, because it cancels both.
// The drawing flags, transparency and caption carry over to the new art.
void set_dialog_bitmap_art(dialog_data *dialog, int16_t item, int16_t collection_index, int16_t sequence_index, int16_t frame_index)
{
	bitmap_extra_data *data = picture_data(dialog, item);
	if (!data) return;
	release_held_bitmap(data);
	data->collection_index = collection_index;
	data->sequence_index = sequence_index;
	data->frame_index = frame_index;
	data->color_valid = data->replacement_colors_valid = false;
	data->crossfade_time = 0;
	set_dialog_item_dirty(dialog, item);
}

// The control takes ownership of the bitmap and later frees it with dispose_pointer, so the caller
// must not free it. Null leaves the control with no picture.
void set_dialog_bitmap_bitmap(dialog_data *dialog, int16_t item, bitmap_data *bitmap)
{
	bitmap_extra_data *data = picture_data(dialog, item);
	if (!data) return;
	// Passing the bitmap already held must not release it, or the next line would store a freed
	// pointer.
	if (data->bitmap != bitmap) release_held_bitmap(data);
	data->bitmap = bitmap;
	data->color_valid = data->replacement_colors_valid = false;
	data->collection_index = NONE;
	data->crossfade_time = 0;
	set_dialog_item_dirty(dialog, item);
}

// Null switches the colour off. As the bitmap and art are dropped as well, only a caption would
// then be drawn.
void set_bitmap_item_color(dialog_data *dialog, int16_t item, const rgb_color *color)
{
	bitmap_extra_data *data = picture_data(dialog, item);
	if (!data) return;
	release_held_bitmap(data);
	data->collection_index = NONE;
	data->color_valid = color != nullptr;
	if (color) data->color = *color;
	set_dialog_item_dirty(dialog, item);
}

// Exactly two colours are read and copied, so the array need not outlive the call. They affect
// collection art only, and set_dialog_bitmap_art turns them off again.
void set_bitmap_item_replacement_colors(dialog_data *dialog, int16_t item, const rgb_color *colors)
{
	bitmap_extra_data *data = picture_data(dialog, item);
	if (!data) return;
	if (colors)
	{
		data->replacement_colors[0] = colors[0];
		data->replacement_colors[1] = colors[1];
		data->replacement_colors_valid = true;
	}
	set_dialog_item_dirty(dialog, item);
}

void set_dialog_bitmap_drawing_flags(dialog_data *dialog, int16_t item, uint32_t flags)
{
	bitmap_extra_data *data = picture_data(dialog, item);
	if (!data) return;
	data->drawing_flags = flags;
	// The fade runs from the frame before the current one, so the art must be set first, with a
	// frame above 0. Setting art afterwards zeroes crossfade_time and so cancels the fade.
	if ((flags & _draw_bitmap_crossfade_flag) && data->frame_index != 0)
	{
		if (control_data *control = find_control(dialog, item)) control->flags |= _control_requires_idle_time_flag;
		data->crossfade_time = dialog_local_time();
	}
	set_dialog_item_dirty(dialog, item);
}

void set_bitmap_item_transparency(dialog_data *dialog, int16_t item, uint16_t transparency)
{
	bitmap_extra_data *data = picture_data(dialog, item);
	if (!data) return;
	data->transparency = transparency;
	set_dialog_item_dirty(dialog, item);
}

void set_dialog_bitmap_caption(dialog_data *dialog, int16_t item, int16_t font_index, const rgb_color *color, const char *caption_text,
	uint32_t drawing_flags)
{
	bitmap_extra_data *data = picture_data(dialog, item);
	if (!data) return;
	data->caption_font_index = font_index;
	if (color) data->caption_text_color = *color;
	// Only the pointer is kept, and the dispose verb does not free it: the caller's text must stay
	// valid for as long as the control may draw it.
	data->caption_text = caption_text;
	data->caption_text_flags = drawing_flags;
}

void bitmap_item_accepts_focus(dialog_data *dialog, int16_t item, bool accept)
{
	if (bitmap_extra_data *data = picture_data(dialog, item)) data->accepts_focus = accept;
}

// ---------------------------------------------------------------- progress bar and meter

namespace {

// Called once, when the bar is created, so a later change of game does not recolour an existing
// bar. The null test allows for dialogs shown without a game.
void progress_colours(rgb_color *fill)
{
	if (game && (game->option_flags & _game_option_uses_qdx_flag)) *fill = {0xFFFF, 0, 0, 0};
	else get_dialog_color(fill, _dialog_color_progress_bar);
}

// The fraction is in 256ths and must already be clamped. With bounds from 10 to 210 and a fraction
// of 64, the fill ends at 10 + 200 * 64 / 256 = 60. The product is taken in 32 bits because 16
// would overflow.
void fill_fraction(bitmap_data *destination, const rectangle2d &bounds, int16_t fraction, const rgb_color *color)
{
	rectangle2d part = bounds;
	part.right = int16_t(bounds.left + int32_t(bounds.right - bounds.left) * fraction / 256);
	fill_rectangle_clipped(destination, color, &part, &bounds, 0x8000, get_transparency_table(_transparency_normal));
}

// The upper limit is 256 and not 255, because 256/256 is the full bar.
int16_t clamp_fraction(int16_t fraction)
{
	return fraction < 0 ? int16_t(0) : fraction > 256 ? int16_t(256) : fraction;
}

} // namespace

intptr_t progress_bar_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			progress_bar_data *data = static_cast<progress_bar_data *>(new_pointer_z(sizeof(progress_bar_data)));
			if (data) progress_colours(&data->fill_color);
			return reinterpret_cast<intptr_t>(data);
		}
		// Clicks stop here instead of reaching the default handler, so the bar does not respond to
		// the mouse.
		case _control_click_verb: return 0;
		case _control_draw_verb:
		{
			control_data *control = find_control(dialog, item);
			progress_bar_data *data = static_cast<progress_bar_data *>(get_dialog_item_extra_data(dialog, item));
			if (control && data)
				fill_fraction(static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap, control->bounds, data->fraction, &data->fill_color);
			return 0;
		}
		default: return default_control_handler(verb, dialog, item, parameters);
	}
}

void set_progress_bar_fraction(dialog_data *dialog, int16_t item, int16_t fraction)
{
	progress_bar_data *data = static_cast<progress_bar_data *>(get_dialog_item_extra_data(dialog, item));
	if (!data) return;
	// Clamping comes before the comparison, so 300 sent to a bar already at 256 counts as no
	// change and causes no redraw.
	fraction = clamp_fraction(fraction);
	if (fraction == data->fraction) return;
	data->fraction = fraction;
	set_dialog_item_dirty(dialog, item);
}

// Draws two values on one scale: the fill shows fraction, and a mark two units wide, drawn
// afterwards so that it lies on top, shows average_point.
intptr_t status_bar_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			meter_data *data = static_cast<meter_data *>(new_pointer_z(sizeof(meter_data)));
			if (!data) return 0;
			data->frame_color = black;
			data->fill_color = {0, 0, 0xFFFF, 0};
			data->mark_color = {0xFFFF, 0xFFFF, 0xFFFF, 0};
			return reinterpret_cast<intptr_t>(data);
		}
		case _control_click_verb: return 0;
		case _control_draw_verb:
		{
			control_data *control = find_control(dialog, item);
			meter_data *data = static_cast<meter_data *>(get_dialog_item_extra_data(dialog, item));
			if (!control || !data) return 0;
			bitmap_data *destination = static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap;
			fill_fraction(destination, control->bounds, data->fraction, &data->fill_color);
			rectangle2d mark = control->bounds;
			mark.left = int16_t(control->bounds.left + int32_t(control->bounds.right - control->bounds.left) * data->average_point / 256);
			mark.right = int16_t(mark.left + 2);
			// No clip rectangle is given: at 256 the mark starts at the control's right edge, and
			// clipping to the bounds as the fill does would hide it.
			fill_rectangle_clipped(destination, &data->mark_color, &mark, nullptr, 0x8000, get_transparency_table(_transparency_normal));
			return 0;
		}
		default: return default_control_handler(verb, dialog, item, parameters);
	}
}

void set_status_bar_fraction(dialog_data *dialog, int16_t item, int16_t fraction)
{
	meter_data *data = static_cast<meter_data *>(get_dialog_item_extra_data(dialog, item));
	if (!data) return;
	fraction = clamp_fraction(fraction);
	if (fraction == data->fraction) return;
	data->fraction = fraction;
	set_dialog_item_dirty(dialog, item);
}

// Moves the mark and leaves the fill alone. It uses the same 0 to 256 scale and the same clamping
// as set_status_bar_fraction.
void set_status_bar_average_point(dialog_data *dialog, int16_t item, int16_t fraction)
{
	meter_data *data = static_cast<meter_data *>(get_dialog_item_extra_data(dialog, item));
	if (!data) return;
	fraction = clamp_fraction(fraction);
	if (fraction == data->average_point) return;
	data->average_point = fraction;
	set_dialog_item_dirty(dialog, item);
}

// ---------------------------------------------------------------- slider

namespace {

slider_data *slider_of(dialog_data *dialog, int16_t item)
{
	slider_data *data = static_cast<slider_data *>(get_dialog_item_extra_data(dialog, item));
	if (!data) log_message(VAEL_HERE, "assert: %s", "extra_data");
	else if (data->cookie != SLIDER_COOKIE) log_message(VAEL_HERE, "assert: %s", "data->cookie== SLIDER_COOKIE");
	return data;
}

// Takes 64 bits so that callers can pass a product or sum without narrowing it first. The early
// return also keeps std::clamp from being called with its limits reversed, which is undefined.
int32_t clamp_value(const slider_data *data, int64_t value)
{
	if (data->max_value <= data->min_value) return data->min_value;
	return int32_t(std::clamp<int64_t>(value, data->min_value, data->max_value));
}

// The thumb's rectangle: at the left without a range.
rectangle2d thumb_rectangle(const control_data *control, const slider_data *data)
{
	// This is the distance the thumb can travel, not the control's width: at the maximum value the
	// thumb's right edge meets the control's. With a travel of 100 and a range of 0 to 10, a value
	// of 5 gives an offset of 50.
	int32_t width = control->bounds.right - control->bounds.left - THUMB_WIDTH;
	int64_t offset = 0;
	if (data->max_value > data->min_value) offset = (int64_t(data->value) - data->min_value) * width / (int64_t(data->max_value) - data->min_value);
	rectangle2d thumb = control->bounds;
	thumb.left = int16_t(control->bounds.left + offset);
	thumb.right = int16_t(thumb.left + THUMB_WIDTH);
	return thumb;
}

} // namespace

intptr_t slider_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			slider_data *data = static_cast<slider_data *>(new_pointer_z(sizeof(slider_data)));
			if (!data) return 0;
			// The rest of the record is zero, so minimum equals maximum and the slider has no
			// range until set_slider_extrema is called.
			data->cookie = SLIDER_COOKIE;
			data->item_last_clicked = _nothing;
			return reinterpret_cast<intptr_t>(data);
		}
		case _control_click_verb:
		{
			control_data *control = find_control(dialog, item);
			slider_data *data = slider_of(dialog, item);
			if (!control || !data) return 0;
			const action_data &action = static_cast<param_control_click_verb *>(parameters)->action;
			bool down = test_action_flag(&action, _left_mouse_down_bit) != 0;
			// A double click is tested first, so it resets the value to the default and does not
			// start or continue a drag.
			if (test_action_flag(&action, _double_left_mouse_down_bit))
			{
				data->value = clamp_value(data, data->default_value);
				set_dialog_item_dirty(dialog, item);
			}
			else if (down)
			{
				int32_t width = control->bounds.right - control->bounds.left - THUMB_WIDTH;
				bool dirty = false;
				// Dragging takes two steps. A press on the thumb only marks it as held; later
				// actions with the button still down then move the value, even when the pointer
				// has left the control. A press beside the thumb moves nothing.
				if (data->item_last_clicked == _slider_thumb)
				{
					int64_t value = data->min_value;
					// The inverse of thumb_rectangle, with the thumb centred under the pointer: 30
					// units beyond left + HALF_THUMB_WIDTH, with a travel of 100 and a range of 0
					// to 10, gives 3. The width test prevents a division by zero in a control no
					// wider than its thumb.
					if (data->max_value > data->min_value && width > 0)
						value = data->min_value + (int64_t(action.pointer.x) - control->bounds.left - HALF_THUMB_WIDTH) *
							(int64_t(data->max_value) - data->min_value) / width;
					// The pointer may be beyond either end during a drag, so the raw value can lie
					// outside the range until it is clamped.
					data->value = clamp_value(data, value);
					dirty = true;
				}
				// Computed after the value has changed, so the test uses the thumb's new position.
				rectangle2d thumb = thumb_rectangle(control, data);
				if (point2d_in_rectangle2d(&control->bounds, &action.pointer) && point2d_in_rectangle2d(&thumb, &action.pointer))
				{
					data->item_last_clicked = _slider_thumb;
					dirty = true;
				}
				if (dirty) set_dialog_item_dirty(dialog, item);
			}
			else
			{
				// With the button up the thumb is let go, so the next press has to land on it
				// again.
				data->item_last_clicked = _nothing;
				set_dialog_item_dirty(dialog, item);
			}
			// The result is 0 while the button is down and 1 once it is up, so a drag is reported
			// at its end and not at each step.
			return !down;
		}
		case _control_draw_verb:
		{
			control_data *control = find_control(dialog, item);
			slider_data *data = slider_of(dialog, item);
			if (!control || !data) return 0;
			rectangle2d thumb = thumb_rectangle(control, data);
			// Only the thumb is drawn here. The argument after the sequence is 1 while the thumb
			// is held and 0 otherwise, so a held thumb looks different.
			draw_bitmap_from_sequence(static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap,
				get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG), _dialog_elements_sequence_slider_controls,
				data->item_last_clicked == _slider_thumb ? 1 : 0, 0, &thumb, nullptr, nullptr,
				(control->flags & _control_is_disabled_flag) ? uint16_t(0x8000) : uint16_t(0), _transparency_normal,
				_draw_bitmap_respect_registration_point_flag, 0);
			return 0;
		}
		case _control_wheel_verb:
		{
			slider_data *data = slider_of(dialog, item);
			if (!data) return 0;
			const action_data &action = static_cast<param_control_wheel_verb *>(parameters)->action;
			// One unit of wheel movement is a fifth of the range: a delta of 1 on 0 to 100 moves
			// the value by 20. The extrema are converted to double before subtracting, as their
			// difference may not fit in 32 bits.
			double step = action.wheel_delta / 5.0 * (double(data->max_value) - double(data->min_value));
			data->value = clamp_value(data, int64_t(data->value) + int64_t(step));
			return 1;
		}
		default: return default_control_handler(verb, dialog, item, parameters);
	}
}

// Zero is also the answer when the item has no record, so it does not prove that the slider stands
// at 0.
int32_t get_slider_value(dialog_data *dialog, int16_t item)
{
	slider_data *data = slider_of(dialog, item);
	return data ? data->value : 0;
}

void set_slider_value(dialog_data *dialog, int16_t item, int32_t value)
{
	// The value is stored as given, so the caller must keep it within the extrema; thumb_rectangle
	// relies on that to place the thumb inside the control.
	if (slider_data *data = slider_of(dialog, item)) data->value = value;
}

// Without a record neither output is written, so callers should initialise both.
void get_slider_extrema(dialog_data *dialog, int16_t item, int32_t *minimum, int32_t *maximum)
{
	slider_data *data = slider_of(dialog, item);
	if (!data) return;
	*minimum = data->min_value;
	*maximum = data->max_value;
}

void set_slider_extrema(dialog_data *dialog, int16_t item, int32_t minimum, int32_t maximum)
{
	slider_data *data = slider_of(dialog, item);
	if (!data) return;
	data->min_value = minimum;
	data->max_value = maximum;
	// The default is pulled into the new range, but the current value is left as it is. A default
	// of 50 becomes 10 when the range is set to 0 to 10, and widening the range later does not
	// bring the 50 back.
	data->default_value = clamp_value(data, data->default_value);
}

void set_slider_default_value(dialog_data *dialog, int16_t item, int32_t value)
{
	// No clamping is needed here, because the double click that uses the default clamps it at that
	// moment.
	if (slider_data *data = slider_of(dialog, item)) data->default_value = value;
}
