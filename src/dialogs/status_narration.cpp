// status_narration: the status bar's line about the selected unit, the
// narration that scrolls a level's story through its control, and the
// picture of a saved game.
//
// The narration is rendered once into an 8-bit mask as wide as the control
// and 1536 rows high (255 leaves a pixel, 0 is the text colour), then each
// step shows it one row further up, fading in over the top 20 rows and out
// over the bottom 19. A text taller than the mask is cut.
#include "dialogs_private.h"

#include "dialog_services.h"
#include "fonts.h"
#include "shading_tables.h"

namespace {

// ---------------------------------------------------------------- the unit status

status_control_data *status_of(dialog_data *dialog, int16_t item)
{
	// The extra data is cast without a check of the control's kind, so the item must be a status
	// control. Callers test for null, which a null dialog also gives.
	return dialog ? static_cast<status_control_data *>(get_dialog_item_extra_data(dialog, item)) : nullptr;
}

// Formats a count for the narrow number box. With item set, a negative count is a percentage, so
// -35 gives "35%". Above 9999 the count is cut to whole thousands: 9999 stays "9999" while 12999
// becomes "12k".
std::string count_text(int32_t count, bool item)
{
	char text[32];
	if (item && count < 0) snprintf(text, sizeof(text), "%d%%", int(-count));
	else if (count > 9999) snprintf(text, sizeof(text), "%dk", int(count / 1000));
	else snprintf(text, sizeof(text), "%d", int(count));
	return text;
}

// Accepts a frame number of any size or sign, so callers can pass a raw seed. Null means the
// sequence has no frames.
const bitmap_data *frame_of(int16_t collection, int16_t sequence, int16_t view, int32_t frame)
{
	int32_t frames = count_sequence_bitmaps(collection, sequence, _count_sequence_frames);
	if (frames <= 0) return nullptr;
	// The second modulo brings negative numbers back into range: with 4 frames, -1 leaves -1, plus
	// 4 is 3, so frame 3 is used.
	return get_sequence_bitmap(collection, sequence, view, int16_t(((frame % frames) + frames) % frames), nullptr, nullptr);
}

// Draws a frame whose right edge is at `right`; its width, 0 when none.
int16_t draw_icon_ending_at(bitmap_data *destination, const rectangle2d &bounds, int16_t collection, int16_t sequence, int16_t view, int32_t frame,
	int16_t right, bool shaded)
{
	// Fetched first because the icon's width sets the left edge of the box. The frame number drawn
	// below has to be wrapped just as frame_of wraps it, or the box would be measured from a
	// different frame.
	const bitmap_data *icon = frame_of(collection, sequence, view, frame);
	if (!icon) return 0;
	int32_t frames = count_sequence_bitmaps(collection, sequence, _count_sequence_frames);
	rectangle2d box = {bounds.top, int16_t(right - icon->width), bounds.bottom, right};
	// The temporary table belongs to this call and is released once the icon is drawn. Unshaded
	// icons are drawn with a null table.
	void *table = shaded ? new_temporary_shading_table(collection, nullptr, true) : nullptr;
	draw_bitmap_from_sequence(destination, collection, sequence, view, int16_t(((frame % frames) + frames) % frames), &box, &bounds, table, 0,
		_transparency_normal, _draw_bitmap_right_justified_flag, 0);
	if (table) dispose_temporary_shading_table(table);
	return icon->width;
}

// Lays the line out from both sides. Name and type run rightwards and leave their extent in end,
// an offset from bounds.left. Ammunition, item and experience run leftwards from cursor, an
// absolute x. The experience icons come last because they have to fit in whatever lies between the
// two.
void draw_status(dialog_data *dialog, int16_t item, bitmap_data *destination)
{
	status_control_data *data = status_of(dialog, item);
	control_data *control = find_control(dialog, item);
	if (!data || !control) return;
	const rectangle2d bounds = control->bounds;
	const int16_t font = get_interface_font_index(0);
	const uint32_t shadow = _draw_string_shadow_flag;
	int16_t end = 0;
	point2d origin = {0, 0};
	if (data->name[0])
	{
		draw_string(destination, &origin, &bounds, &bounds, font, _font_style_bold, &data->color, data->name, shadow, 0);
		end = origin.x;
	}
	if (data->type[0])
	{
		rectangle2d after = bounds;
		// The gap is added only after a name. Without one, end is still 0 and the type starts at
		// the left edge.
		after.left = int16_t(bounds.left + end + (data->name[0] ? SPACE_BETWEEN_NAME_AND_TYPE : 0));
		point2d type_origin = {0, 0};
		draw_string(destination, &type_origin, &after, &bounds, font, _font_style_italic, &data->color, data->type, shadow, 0);
		// type_origin.x counts from after.left, so the shift of that box is added to make end
		// relative to bounds.left again.
		end = int16_t(after.left - bounds.left + type_origin.x);
	}
	int16_t cursor = bounds.right;
	// Each count takes the same fixed width whatever its digits, so the icon to its left doesn't
	// move as the number changes. The lambda holds cursor by reference and moves it past the box.
	auto count_box = [&](int32_t count, bool item_count) {
		rectangle2d box = {bounds.top, int16_t(cursor - AMMUNITION_COUNT_WIDTH), bounds.bottom, cursor};
		draw_string(destination, nullptr, &box, &bounds, font, _font_style_plain, &data->color, count_text(count, item_count).c_str(), shadow, 0);
		cursor = int16_t(cursor - AMMUNITION_COUNT_WIDTH);
	};
	// NONE alone hides the ammunition. A count of 0 is still drawn as "0", unlike the item's count
	// below.
	if (data->ammunition_collection_index != NONE)
	{
		count_box(data->ammunition_count, false);
		// The stored seed picks the frame, so the same unit keeps the same icon from one redraw to
		// the next.
		int16_t width = draw_icon_ending_at(destination, bounds, data->ammunition_collection_index, data->ammunition_sequence_index, NONE,
			data->random_seed, cursor, true);
		cursor = int16_t(cursor - width - AMMUNITION_AND_EXPERIENCE_SEPARATION);
	}
	if (data->item_collection_index != NONE)
	{
		// A count of 0 draws no number, and the item's icon then moves right into that space.
		// Negative counts come out as percentages through count_text.
		if (data->item_count != 0) count_box(data->item_count, true);
		int16_t width = draw_icon_ending_at(destination, bounds, data->item_collection_index, data->item_sequence_index, NONE, data->random_seed,
			cursor, true);
		cursor = int16_t(cursor - width - ITEM_AND_EXPERIENCE_SEPARATION);
	}
	const int16_t collection = data->collection_index;
	// The experience groups need an allegiance, a loaded collection and at least one icon frame.
	// Whatever was drawn before this point stays on the line.
	if (data->experience_allegiance == NONE || collection == NONE ||
		count_sequence_bitmaps(collection, _status_bar_elements_sequence_experience_icons, _count_sequence_frames) <= 0)
		return;
	const struct
	{
		int16_t count, view;
		// The allegiance is used directly as the view for experience, and 3 minus it for battles:
		// allegiance 1 gives view 1 for experience and 2 for battles. Battles come first in the
		// array, so they end up furthest right.
		bool battles;
	} groups[2] = {{data->battles_survived, int16_t(3 - data->experience_allegiance), true}, {data->experience, data->experience_allegiance, false}};
	for (const auto &group : groups)
	{
		if (group.count <= 0) continue;
		const bitmap_data *icon = frame_of(collection, _status_bar_elements_sequence_experience_icons, group.view, data->random_seed);
		if (!icon) continue;
		// Counts the whole icons that fit between the text and cursor, keeping 10 pixels free.
		// With cursor 300, left 0, end 100 and 10 pixels for icon plus separation, (300 - 0 - 100
		// - 10) / 10 gives 19. A count of 19 is drawn icon by icon, while 20 becomes a number
		// beside one icon. Long text can make the result negative, which also selects the number.
		int32_t fit = (cursor - bounds.left - end - 10) / (icon->width + EXPERIENCE_ICON_SEPARATION);
		if (group.count > fit)
		{
			// Caps the label's length: 249 is written out, 250 and above become "250+".
			std::string text = group.count >= 250 ? "250+" : std::to_string(group.count);
			int16_t width = string_width(font, _font_style_plain, text.c_str());
			rectangle2d box = {bounds.top, int16_t(cursor - width - 5), bounds.bottom, int16_t(cursor + 1)};
			draw_string(destination, nullptr, &box, &bounds, font, _font_style_plain, &data->color, text.c_str(), shadow, 0);
			// The single icon must end where the number's box begins, so cursor moves before it is
			// drawn.
			cursor = box.left;
			int16_t drawn = draw_icon_ending_at(destination, bounds, collection, _status_bar_elements_sequence_experience_icons, group.view,
				data->random_seed, cursor, false);
			cursor = int16_t(cursor - drawn - EXPERIENCE_ICON_SEPARATION);
		}
		else
		{
			// The room is checked again for each icon, because fit was worked out from one frame's
			// width and the other frames may be wider.
			for (int16_t k = 0; k < group.count && cursor > bounds.left + end + 9; ++k)
			{
				// Adding k to the seed steps through the frames, so neighbouring icons can differ
				// while each one stays the same between redraws.
				int16_t drawn = draw_icon_ending_at(destination, bounds, collection, _status_bar_elements_sequence_experience_icons, group.view,
					data->random_seed + k, cursor, false);
				cursor = int16_t(cursor - drawn - EXPERIENCE_ICON_SEPARATION);
			}
		}
		// A group that was skipped above never gets here, so a unit with no battles leaves no gap
		// before its experience icons.
		if (group.battles) cursor = int16_t(cursor - BATTLES_SURVIVED_AND_EXPERIENCE_SEPARATION);
	}
}

// ---------------------------------------------------------------- the narration

prologue_control_extra_data *prologue_of(dialog_data *dialog, int16_t item)
{
	// The other narration functions get their data here. The cookie is compared before any other
	// field is used, so a control of another kind is logged and refused instead of being read as
	// narration data. Callers must handle null.
	auto *data = dialog ? static_cast<prologue_control_extra_data *>(get_dialog_item_extra_data(dialog, item)) : nullptr;
	if (!data)
	{
		log_message(VAEL_HERE, "%s", "data");
		return nullptr;
	}
	if (data->cookie != PROLOGUE_CONTROL_COOKIE)
	{
		log_message(VAEL_HERE, "assert: %s", "data->cookie==PROLOGUE_CONTROL_COOKIE");
		return nullptr;
	}
	return data;
}

void dispose_text_bitmap(prologue_control_extra_data *data)
{
	if (data->text_bitmap) dispose_pointer(data->text_bitmap);
	// Clearing the pointer lets this run again without a double release, and makes
	// draw_prologue_control skip the control until a new mask exists.
	data->text_bitmap = nullptr;
}

// Copies the visible part of the mask into the destination. The pixel type and mix function are
// template arguments, so one loop serves the 16-bit and 32-bit formats; the two must match the
// destination's encoding, which draw_prologue_control sees to.
template <typename Pixel, transparency_mix_proc<Pixel> mix>
void blend_rows(bitmap_data *destination, const rectangle2d &bounds, const rectangle2d &clip, const prologue_control_extra_data &data, Pixel colour)
{
	const uint8_t *table = get_transparency_table(_transparency_normal);
	const int32_t H = bounds.bottom - bounds.top;
	for (int32_t i = 0; i < H; ++i)
	{
		// Row i of the control shows mask row i plus the scroll position. At position -100 the
		// first mask row appears at i = 100 and the rows above it are skipped, since d is negative
		// there.
		const int32_t y = bounds.top + i, d = i + data.text_vertical_position;
		if (d < 0 || d >= data.text_bitmap->height || y < clip.top || y >= clip.bottom || y < 0 || y >= destination->height) continue;
		int32_t a = 256;
		// The ramp is a fraction of 256. With a transparent height of 20, the last row gets 1 *
		// 256 / 20 = 12 and the row 19 from the bottom gets 243. The bottom is tested first, so it
		// wins where both ramps overlap in a very low control.
		if (i >= H - 19) a = (H - i) * 256 / TEXT_TRANSPARENT_HEIGHT;
		else if (i < 19) a = (i + 1) * 256 / TEXT_TRANSPARENT_HEIGHT;
		const int32_t g = a * data.transparency / 256;
		const uint8_t *mask = data.text_bitmap->row_addresses[d];
		Pixel *row = reinterpret_cast<Pixel *>(destination->row_addresses[y]);
		// Clipped to the control, the clip rectangle and the bitmap, so the row writes below stay
		// inside the destination.
		const int32_t left = std::max<int32_t>({bounds.left, clip.left, 0}), right = std::min<int32_t>({bounds.right, clip.right, destination->width});
		for (int32_t x = left; x < right; ++x)
		{
			// Measured from the control's own left edge, not the clipped one, so the text isn't
			// shifted when its left part is cut off.
			const int32_t mx = x - bounds.left;
			// The mask got its width when the text was set, so a control that has since become
			// wider must not read past the end of the row.
			if (mx >= data.text_bitmap->width) break;
			const uint8_t v = mask[mx];
			if (v == 255) continue;
			if (v == 0) row[x] = colour;
			else
			{
				// Turns partial coverage into one of 16 table levels, where lighter coverage gives
				// a higher level. With g = 255, v = 128 gives 255 * 127 / 4096 = 7 and so level 8,
				// while v = 254 gives level 15. A smaller g also raises the level.
				const int32_t level = std::clamp<int32_t>(15 - (g * (255 - v)) / 4096, 0, 15);
				row[x] = mix(transparency_table_level(table, level), row[x], colour);
			}
		}
	}
}

// Draws nothing until set_prologue_control_data has made a mask.
void draw_prologue_control(dialog_data *dialog, int16_t item, bitmap_data *destination)
{
	prologue_control_extra_data *data = prologue_of(dialog, item);
	control_data *control = find_control(dialog, item);
	if (!data || !control || !data->text_bitmap) return;
	const rectangle2d bounds = control->bounds;
	const rgb_color &c = data->text_color;
	switch (destination->encoding)
	{
		case _16bit_555_encoding:
			// Colour channels are 16 bits wide, so a shift by 11 keeps the top 5 bits: white,
			// 65535, gives 31 in each channel and 0x7FFF packed. The 565 case keeps 6 bits of
			// green by shifting 10.
			blend_rows<uint16_t, transparency_mix_555>(destination, bounds, bounds, *data,
				uint16_t(((c.red >> 11) << 10) | ((c.green >> 11) << 5) | (c.blue >> 11)));
			break;
		case _16bit_565_encoding:
			blend_rows<uint16_t, transparency_mix_565>(destination, bounds, bounds, *data,
				uint16_t(((c.red >> 11) << 11) | ((c.green >> 10) << 5) | (c.blue >> 11)));
			break;
		case _32bit_encoding:
			blend_rows<uint32_t, transparency_mix_32>(destination, bounds, bounds, *data,
				0xFF000000u | (uint32_t(c.red >> 8) << 16) | (uint32_t(c.green >> 8) << 8) | uint32_t(c.blue >> 8));
			break;
		default: log_message(VAEL_HERE, "%s", "halt");
	}
}

// ---------------------------------------------------------------- the snapshot

snapshot_data *snapshot_of(dialog_data *dialog, int16_t item)
{
	return dialog ? static_cast<snapshot_data *>(get_dialog_item_extra_data(dialog, item)) : nullptr;
}

// Frees the pixels and clears the flags together, so draw_snapshot can't find a valid flag beside
// a released pointer. It may be called on an item that is already empty.
void release_snapshot(snapshot_data *data)
{
	if (data->snapshot_data) dispose_pointer(data->snapshot_data);
	data->snapshot_data = nullptr;
	data->flags = 0;
}

// Size of tightly packed rows: 64 by 48 takes 12288 bytes in the 32-bit encoding and 6144 in any
// other.
size_t snapshot_bytes(int32_t width, int32_t height, int16_t encoding)
{
	return size_t(width) * size_t(height) * (encoding == _32bit_encoding ? 4u : 2u);
}

bool snapshot_size_is_valid(int32_t width, int32_t height)
{
	return width > 0 && height > 0 && width <= MAXIMUM_SNAPSHOT_WIDTH && height <= MAXIMUM_SNAPSHOT_HEIGHT;
}

// Wraps the stored pixels in a temporary bitmap, then centres it in the control. Any encoding but
// 32-bit is drawn as 565, in line with the 2 bytes per pixel that snapshot_bytes counts.
void draw_snapshot(dialog_data *dialog, int16_t item, bitmap_data *destination)
{
	snapshot_data *data = snapshot_of(dialog, item);
	control_data *control = find_control(dialog, item);
	if (!data || !control || !(data->flags & _snapshot_valid_flag) || !data->snapshot_data) return;
	const int16_t encoding = data->encoding == _32bit_encoding ? _32bit_encoding : _16bit_565_encoding;
	const int16_t row_bytes = int16_t(data->width * (encoding == _32bit_encoding ? 4 : 2));
	bitmap_data *picture = new_bitmap(data->width, data->height, row_bytes, encoding, 0);
	if (!picture) return;
	// The stored rows follow one another without padding, so row y starts at y * row_bytes. The
	// bitmap's rows are reached through its own row addresses.
	for (int16_t y = 0; y < data->height; ++y)
		memcpy(picture->row_addresses[y], static_cast<const uint8_t *>(data->snapshot_data) + size_t(y) * size_t(row_bytes), size_t(row_bytes));
	const rectangle2d &b = control->bounds;
	// Half the spare room goes on each side: a 128-wide picture in a 200-wide control starts 36
	// pixels in. A picture larger than the control gets a negative offset, and the control's
	// bounds are passed along with the copy.
	point2d at = {int16_t(b.left + ((b.right - b.left) - data->width) / 2), int16_t(b.top + ((b.bottom - b.top) - data->height) / 2)};
	if (copy_bitmap_mode(destination, picture, nullptr, 0) != NONE) copy_bitmap(destination, &at, picture, &b, nullptr, 0, nullptr);
	dispose_pointer(picture);
}

} // namespace

intptr_t monster_status_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			auto *data = static_cast<status_control_data *>(new_pointer_z(sizeof(status_control_data)));
			if (!data) return 0;
			// The block starts zeroed, but draw_status takes only NONE as absent, so these fields
			// must be set or a new control would try to draw icons from collection 0.
			data->experience_allegiance = NONE;
			data->ammunition_collection_index = data->item_collection_index = NONE;
			data->color = {65535, 65535, 65535, 0};
			// Looked up once here and kept. If it comes back as NONE, draw_status leaves out the
			// experience icons and draws the rest.
			data->collection_index = try_and_get_collection_index(dialog_status_bar_collection());
			return intptr_t(data);
		}
		case _control_draw_verb: draw_status(dialog, item, static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap); return 0;
		default: return default_control_handler(verb, dialog, item, parameters);
	}
}

void set_status_data_color(dialog_data *dialog, int16_t item, const rgb_color *color)
{
	if (status_control_data *data = status_of(dialog, item); data && color) data->color = *color, set_dialog_item_dirty(dialog, item);
}

void set_status_data_name(dialog_data *dialog, int16_t item, const char *name)
{
	// A null name is stored as an empty one, which draw_status skips along with the gap after it.
	// Longer names are cut to MAXIMUM_ITEM_STRING_LENGTH characters.
	if (status_control_data *data = status_of(dialog, item))
		strlcpy(data->name, name ? name : "", MAXIMUM_ITEM_STRING_LENGTH + 1), set_dialog_item_dirty(dialog, item);
}

void set_status_data_type(dialog_data *dialog, int16_t item, const char *type)
{
	if (status_control_data *data = status_of(dialog, item))
		strlcpy(data->type, type ? type : "", MAXIMUM_ITEM_STRING_LENGTH + 1), set_dialog_item_dirty(dialog, item);
}

// Passing NONE as the allegiance hides both groups of icons, whatever the two counts are.
void set_status_data_experience(dialog_data *dialog, int16_t item, int16_t experience, int16_t battles_survived, int16_t experience_allegiance)
{
	status_control_data *data = status_of(dialog, item);
	if (!data) return;
	data->experience = experience, data->battles_survived = battles_survived, data->experience_allegiance = experience_allegiance;
	set_dialog_item_dirty(dialog, item);
}

void set_status_data_ammunition(dialog_data *dialog, int16_t item, int16_t ammunition_count, int16_t collection_index, int16_t sequence_index,
	int16_t shading_table_index)
{
	status_control_data *data = status_of(dialog, item);
	if (!data) return;
	data->ammunition_count = ammunition_count, data->ammunition_collection_index = collection_index;
	data->ammunition_sequence_index = sequence_index, data->ammunition_shading_table_index = shading_table_index;
	set_dialog_item_dirty(dialog, item);
}

void set_status_data_item(dialog_data *dialog, int16_t item, int16_t collection_index, int16_t sequence_index, int16_t shading_table_index, int16_t count)
{
	status_control_data *data = status_of(dialog, item);
	if (!data) return;
	data->item_collection_index = collection_index, data->item_sequence_index = sequence_index;
	data->item_shading_table_index = shading_table_index, data->item_count = count;
	set_dialog_item_dirty(dialog, item);
}

// Doesn't mark the item dirty, unlike the other setters, so a new seed shows at the next redraw
// that something else causes.
void set_status_data_random_seed(dialog_data *dialog, int16_t item, int16_t seed)
{
	if (status_control_data *data = status_of(dialog, item)) data->random_seed = seed;
}

intptr_t prologue_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			auto *data = static_cast<prologue_control_extra_data *>(new_pointer_z(sizeof(prologue_control_extra_data)));
			if (!data) return 0;
			// prologue_of refuses the data without this cookie, so it has to be set before any
			// other narration function is used on the item.
			data->cookie = PROLOGUE_CONTROL_COOKIE;
			data->local_time_at_last_update = -1;
			data->transparency = 255;
			return intptr_t(data);
		}
		case _control_new_completion_verb:
		{
			prologue_control_extra_data *data = prologue_of(dialog, item);
			control_data *control = find_control(dialog, item);
			// Starts the text just below the control. In a control 200 rows high the position is
			// -200, so the bottom row, 199, maps to mask row -1, and the first step brings mask
			// row 0 into view there.
			if (data && control) data->text_vertical_position = int16_t(-(control->bounds.bottom - control->bounds.top));
			return 0;
		}
		case _control_dispose_verb:
		{
			// The data comes from the parameters, not through prologue_of. The mask is freed first
			// because its only pointer here lies in the block released next.
			auto *data = static_cast<prologue_control_extra_data *>(static_cast<param_control_dispose_verb *>(parameters)->data);
			if (data) dispose_text_bitmap(data);
			dispose_pointer(data);
			return 0;
		}
		case _control_focus_verb: return 1;
		case _control_draw_verb: draw_prologue_control(dialog, item, static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap); return 0;
		default: return default_control_handler(verb, dialog, item, parameters);
	}
}

// Builds the mask and works out where the scroll ends. The current position and the done flag are
// left alone, so a second call changes the text without restarting the scroll. False means no mask
// was made, and the control then draws nothing.
bool set_prologue_control_data(dialog_data *dialog, int16_t item_index, int16_t initial_delay, const rgb_color *text_color, int32_t text_font_index,
	const char *text)
{
	prologue_control_extra_data *data = prologue_of(dialog, item_index);
	control_data *control = find_control(dialog, item_index);
	if (!data || !control) return false;
	// An earlier mask is logged but doesn't stop the call; the next line frees it, so it isn't
	// leaked.
	if (data->text_bitmap) log_message(VAEL_HERE, "assert: %s", "!data->text_bitmap");
	dispose_text_bitmap(data);
	data->delay = initial_delay;
	if (text_color) data->text_color = *text_color;
	data->text_font_index = text_font_index;
	data->text = text;
	const int16_t width = int16_t(control->bounds.right - control->bounds.left), height = int16_t(control->bounds.bottom - control->bounds.top);
	if (width <= 0) return false;
	data->text_bitmap = new_bitmap(width, PROLOGUE_OFFSCREEN_HEIGHT, width, _8bit_encoding, 0);
	if (!data->text_bitmap) return false;
	// Every pixel starts as "no text", so areas the string doesn't reach leave the destination
	// untouched, and a null text gives a blank control.
	for (int16_t y = 0; y < PROLOGUE_OFFSCREEN_HEIGHT; ++y) memset(data->text_bitmap->row_addresses[y], 255, size_t(width));
	int16_t text_height = 0;
	if (text && text_font_index != NONE)
	{
		const rgb_color white = {65535, 65535, 65535, 0};
		rectangle2d mask_bounds = {0, 0, PROLOGUE_OFFSCREEN_HEIGHT, width};
		draw_string(data->text_bitmap, nullptr, &mask_bounds, &mask_bounds, int16_t(text_font_index), _font_style_plain, &white, text,
			_draw_string_wrap_flag, 0);
		// Measured with the same font, style and wrap width as the drawing above, so the end of
		// the scroll agrees with the rendered lines. The cap keeps it within the mask.
		get_string_height(text, int16_t(text_font_index), _font_style_plain, width, &text_height);
		text_height = std::min<int16_t>(text_height, PROLOGUE_OFFSCREEN_HEIGHT);
	}
	// At this position the last line has just cleared the bottom fade. With 500 rows of text, a
	// control of 200 and a transparent height of 20 the result is 320; mask row 499 then sits at
	// row 179, and the fade starts at 181.
	data->maximum_vertical_position = int16_t(text_height - height + TEXT_TRANSPARENT_HEIGHT);
	set_dialog_item_dirty(dialog, item_index);
	return true;
}

// Moves the text up one row per call, so the caller's rate of calls sets the scroll speed.
void update_prologue_control(dialog_data *dialog, int16_t item_index)
{
	prologue_control_extra_data *data = prologue_of(dialog, item_index);
	if (!data) return;
	// Tested before the step, so done is set by the first call that finds the position already
	// past the buffer. Nothing here clears it again.
	if (data->text_vertical_position > data->maximum_vertical_position + SCROLL_DONE_BUFFER) data->done = true;
	data->text_vertical_position = int16_t(data->text_vertical_position + 1);
	set_dialog_item_dirty(dialog, item_index);
}

// Also false when the item has no valid narration data, so such an item never reports that it has
// finished.
bool prologue_control_done(dialog_data *dialog, int16_t item_index)
{
	prologue_control_extra_data *data = prologue_of(dialog, item_index);
	return data && data->done;
}

void set_prologue_item_transparency(dialog_data *dialog, int16_t item, uint16_t transparency)
{
	// Inverts and narrows the 16-bit value, because the stored field grows with opacity: 0 gives
	// 255, 32768 gives 127 and 65535 gives 0. The item isn't marked dirty here;
	// update_prologue_control does that at each step.
	if (prologue_control_extra_data *data = prologue_of(dialog, item)) data->transparency = int16_t(255 - transparency / 256);
}

intptr_t snapshot_control_handler(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		// The zeroed block has no valid flag, so the control draws nothing until one of the two
		// setters below succeeds.
		case _control_new_verb: return intptr_t(new_pointer_z(sizeof(snapshot_data)));
		case _control_dispose_verb:
		{
			auto *data = static_cast<snapshot_data *>(static_cast<param_control_dispose_verb *>(parameters)->data);
			if (data) release_snapshot(data);
			dispose_pointer(data);
			return 0;
		}
		case _control_draw_verb: draw_snapshot(dialog, item, static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap); return 0;
		default: return default_control_handler(verb, dialog, item, parameters);
	}
}

// Replaces the picture with the one stored in a saved game. NONE just empties the control, and a
// failed read leaves it empty too.
void set_snapshot_item_tag_header(dialog_data *dialog, int16_t item, int32_t tag_index)
{
	snapshot_data *data = snapshot_of(dialog, item);
	if (!data) return;
	release_snapshot(data);
	if (tag_index != NONE)
	{
		int16_t width = 0, height = 0, encoding = 0;
		void *pixels = dialog_read_save_game_snapshot(tag_index, &width, &height, &encoding);
		if (pixels && snapshot_size_is_valid(width, height))
		{
			// The control takes over the buffer from the reader without copying it, and
			// release_snapshot frees it later.
			data->snapshot_data = pixels, data->width = width, data->height = height, data->encoding = encoding;
			data->flags = _snapshot_valid_flag;
		}
		else
		{
			// A buffer with unusable dimensions was never stored in the control, so it has to be
			// freed here or it would leak.
			if (pixels) dispose_pointer(pixels);
			log_message(VAEL_HERE, "assert: %s", "extra_data->snapshot_data");
		}
	}
	set_dialog_item_dirty(dialog, item);
}

// Copies the caller's pixels, which must be packed rows without padding, so the caller keeps its
// own buffer. The pixels must not point into the picture this item already holds, because that is
// freed before the copy.
bool set_snapshot_item_data(dialog_data *dialog, int16_t item, const void *pixels, int32_t width, int32_t height, int16_t encoding)
{
	snapshot_data *data = snapshot_of(dialog, item);
	if (!data) return false;
	release_snapshot(data);
	// Marked dirty before the checks, so that when the new picture is refused the old one still
	// disappears from the screen.
	set_dialog_item_dirty(dialog, item);
	if (!pixels || !snapshot_size_is_valid(width, height)) return false;
	const size_t bytes = snapshot_bytes(width, height, encoding);
	data->snapshot_data = new_pointer(bytes);
	if (!data->snapshot_data) return false;
	memcpy(data->snapshot_data, pixels, bytes);
	data->width = int16_t(width), data->height = int16_t(height), data->encoding = encoding;
	// Set only after the pixels and dimensions are in place, since draw_snapshot relies on this
	// flag to trust them.
	data->flags = _snapshot_valid_flag;
	return true;
}
