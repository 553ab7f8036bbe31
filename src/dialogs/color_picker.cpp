// color_picker: the colour picker ('colr'): a hue-and-saturation wheel, a
// value strip to its right and a swatch of the colour below both, laid out
// in a square of the control's longer side. Clicking or dragging in the
// wheel sets hue and saturation (the rim itself is outside), in the strip
// the value; the colour's flags word is kept throughout.
//
// The wheel is drawn pixel by pixel at every draw: an integer square root,
// an arctangent and an HSV conversion a pixel, hue 0 along +x and a quarter
// turn downward, saturation growing to the rim.
#include "dialogs_private.h"

#include "world_math.h"

namespace {

color_picker_data *picker_data(dialog_data *dialog, int16_t item)
{
	color_picker_data *data = static_cast<color_picker_data *>(get_dialog_item_extra_data(dialog, item));
	if (!data) log_message(VAEL_HERE, "assert: %s", "extra_data");
	return data;
}

// Half the wheel's diameter, the smaller side of its bounds (halved toward zero).
int32_t wheel_radius(const rectangle2d &bounds)
{
	return std::min(bounds.right - bounds.left, bounds.bottom - bounds.top) / 2;
}

// Hue and saturation of the point (dx, dy) from the centre; false on or past the rim.
bool wheel_point(int32_t dx, int32_t dy, int32_t radius, uint16_t *hue, uint16_t *saturation)
{
	int32_t distance = isqrt(uint32_t(dx * dx + dy * dy));
	if (distance >= radius) return false;
	*hue = arctangent(dx, dy);
	*saturation = uint16_t(distance * 0x10000 / radius);
	return true;
}

bool click_color_picker(dialog_data *dialog, int16_t item, const action_data &action)
{
	color_picker_data *data = picker_data(dialog, item);
	if (!data || !test_action_flag(&action, _left_mouse_down_bit)) return false;
	hsv_color hsv;
	rgb_color_to_hsv_color(&data->color, &hsv);
	const point2d &p = action.pointer;
	if (point2d_in_rectangle2d(&data->wheel_bounds, &p))
	{
		int32_t radius = wheel_radius(data->wheel_bounds);
		if (radius <= 0 ||
			!wheel_point(p.x - (data->wheel_bounds.left + radius), p.y - (data->wheel_bounds.top + radius), radius, &hsv.hue, &hsv.saturation))
			return false;
	}
	else if (point2d_in_rectangle2d(&data->slider_bounds, &p))
	{
		const rectangle2d &s = data->slider_bounds;
		int32_t width = s.right - s.left, height = s.bottom - s.top;
		hsv.value = uint16_t(width > height ? 0xFFFF * (p.x - s.left) / width : 0xFFFF * (p.y - s.top) / height);
	}
	else
	{
		return false;
	}
	hsv_color_to_rgb_color(&hsv, &data->color);
	set_dialog_item_dirty(dialog, item);
	return true;
}

void color_picker_draw_proc(dialog_data *dialog, int16_t item, bitmap_data *destination)
{
	color_picker_data *data = picker_data(dialog, item);
	if (!data) return;
	hsv_color hsv;
	rgb_color_to_hsv_color(&data->color, &hsv);
	rasterize_color_picker_wheel(destination, &data->wheel_bounds, hsv.value);
	rasterize_color_picker_slider(destination, &data->slider_bounds, hsv.hue, hsv.saturation, 0, 0xFFFF);
	fill_rectangle_clipped(destination, &data->color, &data->swatch_bounds, nullptr, 0, nullptr);
	frame_rectangle_clipped(destination, &black, &data->swatch_bounds, nullptr, 0, nullptr);
}

} // namespace

void rasterize_color_picker_wheel(bitmap_data *destination, const rectangle2d *bounds, uint16_t value)
{
	int32_t diameter = std::min(bounds->right - bounds->left, bounds->bottom - bounds->top), radius = diameter / 2;
	if (radius <= 0) return;
	for (int32_t y = 0; y < diameter; ++y)
	{
		for (int32_t x = 0; x < diameter; ++x)
		{
			hsv_color hsv = {0, 0, value, 0};
			if (!wheel_point(x - radius, y - radius, radius, &hsv.hue, &hsv.saturation)) continue;
			rgb_color rgb;
			hsv_color_to_rgb_color(&hsv, &rgb);
			point2d p = {int16_t(bounds->left + x), int16_t(bounds->top + y)};
			draw_line(destination, &rgb, 0, nullptr, nullptr, &p, &p);
		}
	}
}

void rasterize_color_picker_slider(bitmap_data *destination, const rectangle2d *bounds, uint16_t hue, uint16_t saturation, uint16_t minimum_value,
	uint16_t maximum_value)
{
	int32_t width = bounds->right - bounds->left, height = bounds->bottom - bounds->top;
	bool across = width > height;
	int32_t length = across ? width : height;
	for (int32_t i = 0; i < length; ++i)
	{
		hsv_color hsv = {hue, saturation, uint16_t(minimum_value + i * (int32_t(maximum_value) - minimum_value) / length), 0};
		rgb_color rgb;
		hsv_color_to_rgb_color(&hsv, &rgb);
		point2d p0, p1;
		if (across) p0 = {int16_t(bounds->left + i), bounds->top}, p1 = {int16_t(bounds->left + i), int16_t(bounds->bottom - 1)};
		else p0 = {bounds->left, int16_t(bounds->top + i)}, p1 = {int16_t(bounds->right - 1), int16_t(bounds->top + i)};
		draw_line(destination, &rgb, 0, nullptr, nullptr, &p0, &p1);
	}
}

intptr_t color_picker_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			const rectangle2d &b = static_cast<const param_control_new_verb *>(parameters)->definition->bounds;
			color_picker_data *data = static_cast<color_picker_data *>(new_pointer_z(sizeof(color_picker_data)));
			if (!data) return 0;
			data->color = black;
			int16_t side = int16_t(std::max(b.right - b.left, b.bottom - b.top)), q = int16_t(std::max(side - 3, 0) / 4);
			auto at = [&b](int32_t left, int32_t top, int32_t right, int32_t bottom) {
				return rectangle2d{int16_t(b.top + top), int16_t(b.left + left), int16_t(b.top + bottom), int16_t(b.left + right)};
			};
			data->wheel_bounds = at(0, 0, 3 * q, 3 * q);
			data->slider_bounds = at(3 * q + 3, 0, 4 * q + 3, 3 * q);
			data->swatch_bounds = at(0, 3 * q + 3, 4 * q + 3, 4 * q + 3);
			return reinterpret_cast<intptr_t>(data);
		}
		case _control_new_completion_verb:
		{
			// The layout's square is the control's bounds, so that clicks reach every part.
			rectangle2d bounds;
			get_dialog_item_bounds(dialog, item, &bounds);
			int16_t side = int16_t(std::max(bounds.right - bounds.left, bounds.bottom - bounds.top));
			bounds.right = int16_t(bounds.left + side);
			bounds.bottom = int16_t(bounds.top + side);
			set_dialog_item_bounds(dialog, item, &bounds);
			return 0;
		}
		case _control_click_verb: return click_color_picker(dialog, item, static_cast<param_control_click_verb *>(parameters)->action);
		case _control_draw_verb: color_picker_draw_proc(dialog, item, static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap); return 0;
		default: return default_control_handler(verb, dialog, item, parameters);
	}
}

void get_color_picker_color(dialog_data *dialog, int16_t item, rgb_color *color)
{
	if (color_picker_data *data = picker_data(dialog, item)) *color = data->color;
}

void set_color_picker_color(dialog_data *dialog, int16_t item, const rgb_color *color)
{
	color_picker_data *data = picker_data(dialog, item);
	if (!data || !color) return;
	data->color = *color;
	set_dialog_item_dirty(dialog, item);
}
