// private_lists: the list engine behind every list-like control: rows of
// bytes the engine copies and owns, sorted insertion, one selection, a
// vertical scroll bar from the dialog art, clicks, arrows, pages, the thumb
// and the wheel, and drawing each row through its owner's procedure.
//
// Positions are 16-bit: a row's top in the list (`height_in_list`) is the sum
// of the heights of the visible rows before it. A row that would take the
// content past 32767 pixels first drops the oldest rows, as the maximum row
// count does, so no position ever leaves 16 bits. Hidden rows keep their
// slot and index but take no height.
#include "dialogs_private.h"

#include "collections.h"
#include "dialog_services.h"
#include "fonts.h"

namespace {

enum
{
	// Slots in the first allocation, and slots added each time the array grows.
	ROW_SLOT_GROWTH = 32,
	MAXIMUM_LIST_POSITION = 32767
};

struct private_lists_globals_data
{
	// The sort callback receives two elements and nothing else, so sort_list leaves the list here
	// for compare_row_sort_proc. It is set only while a sort runs, and there is one for the whole
	// program, so a sort procedure must not start another sort.
	private_list_data *current_list_being_sorted;
};

private_lists_globals_data private_lists_globals = {nullptr};

// Guard at the entry points below: a null pointer or a wrong cookie is logged and refused, and the
// caller then returns without touching the list. The null test comes first so the cookie is not
// read through a null pointer.
bool list_is_valid(const private_list_data *list)
{
	if (list && list->cookie == LIST_COOKIE) return true;
	char text[64];
	snprintf(text, sizeof(text), "List at %p is bad!", static_cast<const void *>(list));
	log_message(VAEL_HERE, "vassert: %s - %s", text, "list && (list->cookie== LIST_COOKIE)");
	return false;
}

bool row_is_visible(const row_data &row) { return (row.flags & _row_visible_flag) != 0; }

int16_t visible_list_height(const private_list_data *list)
{
	// The gutter is taken off at both top and bottom: bounds from 100 to 200 with a gutter of 2
	// leave 96 pixels.
	return int16_t(list->bounds.bottom - list->bounds.top - 2 * list->vertical_gutter);
}

// The end of the last slot in use (scrolling).
int32_t scroll_list_height(const private_list_data *list)
{
	if (list->actual_row_count <= 0) return 0;
	// Reads the stored top of the last slot, so the tops must be current. A hidden last row still
	// counts its own height here, unlike in content_height.
	const row_data &last = list->rows[list->actual_row_count - 1];
	return int32_t(last.height_in_list) + last.height;
}

// The sum of the visible rows' heights (the scroll bar).
int32_t content_height(const private_list_data *list)
{
	int32_t sum = 0;
	for (int16_t i = 0; i < list->actual_row_count; ++i)
		if (row_is_visible(list->rows[i])) sum += list->rows[i].height;
	return sum;
}

int32_t scroll_position(const private_list_data *list)
{
	// An empty list or a top row past the end, as can follow a deletion, counts as position 0
	// instead of reading a slot outside the rows.
	if (list->actual_row_count <= 0 || list->top_visible_row < 0 || list->top_visible_row >= list->actual_row_count) return 0;
	return int32_t(list->rows[list->top_visible_row].height_in_list) + list->pixel_offset_within_row;
}

void recalculate_heights_in_list(private_list_data *list)
{
	int32_t running = 0;
	for (int16_t i = 0; i < list->actual_row_count; ++i)
	{
		// A hidden row gets the same top as the next visible one: heights 10, 10 (hidden) and 10
		// give tops 0, 10 and 10. The cap keeps the stored value from wrapping in 16 bits.
		list->rows[i].height_in_list = int16_t(std::min<int32_t>(running, MAXIMUM_LIST_POSITION));
		if (row_is_visible(list->rows[i])) running += list->rows[i].height;
	}
}

// Moves the view to a pixel position (clamped), finding the top row and the offset within it.
void set_scroll_position(private_list_data *list, int32_t position)
{
	int32_t height = scroll_list_height(list), visible = visible_list_height(list);
	// The last allowed position puts the content's end at the bottom of the view: with 500 pixels
	// of content and 96 visible, a request for 450 becomes 404. Content that fits always sits at
	// 0.
	position = height > visible ? std::clamp<int32_t>(position, 0, height - visible) : 0;
	list->top_visible_row = 0;
	list->pixel_offset_within_row = 0;
	for (int16_t i = 0; i < list->actual_row_count; ++i)
	{
		const row_data &row = list->rows[i];
		// Hidden rows share their top with a neighbour but keep a height, so without this test one
		// could be taken for the top row.
		if (!row_is_visible(row)) continue;
		// The first visible row ending below the position is the top row. With rows of 10 pixels,
		// position 25 stops at row 2 with an offset of 5.
		if (int32_t(row.height_in_list) + row.height > position)
		{
			list->top_visible_row = i;
			list->pixel_offset_within_row = int16_t(position - row.height_in_list);
			return;
		}
	}
}

void adjust_top_visible_row(private_list_data *list, int32_t position)
{
	// Content that fits needs no adjustment, since create_scrollbars_if_necessary has already put
	// a list with rows back at its start.
	if (scroll_list_height(list) > visible_list_height(list)) set_scroll_position(list, position);
}

void create_scrollbars_if_necessary(private_list_data *list)
{
	if (list->actual_row_count <= 0) return;
	// Content exactly as tall as the view does not scroll.
	if (visible_list_height(list) < scroll_list_height(list))
	{
		list->flags |= _list_has_vertical_scroll_flag;
	}
	else
	{
		list->flags &= uint16_t(~_list_has_vertical_scroll_flag);
		list->top_visible_row = 0;
		list->pixel_offset_within_row = 0;
	}
}

void rows_changed(private_list_data *list)
{
	// The order matters: the scroll test reads the last row's stored top, which is stale until the
	// heights are added up again.
	recalculate_heights_in_list(list);
	create_scrollbars_if_necessary(list);
}

void delete_row_from_list(private_list_data *list, int16_t index)
{
	if (index < 0 || index >= list->actual_row_count)
	{
		log_message(VAEL_HERE, "assert: %s", index < 0 ? "row_index>=0" : "row_index<list->actual_row_count");
		return;
	}
	// Taken before anything moves, because the top row index may name another row after the shift.
	// The same pixel position is restored at the end, clamped to the shorter content.
	int32_t position = scroll_position(list);
	row_data &row = list->rows[index];
	if (!row.data)
	{
		char text[64];
		snprintf(text, sizeof(text), "Index: %d Actual count: %d", index, list->actual_row_count);
		log_message(VAEL_HERE, "vassert: %s - %s", text, "row->data");
	}
	// The list owns the row's bytes, so they are freed before the shift overwrites the only
	// pointer to them.
	dispose_pointer(row.data);
	memmove(&list->rows[index], &list->rows[index + 1], sizeof(row_data) * size_t(list->actual_row_count - index - 1));
	// After the shift this slot still holds the pointer that moved down one place. Clearing it
	// keeps two slots from claiming the same bytes. The height stays, because unused slots carry
	// one as well.
	row_data &last = list->rows[list->actual_row_count - 1];
	last.data = nullptr;
	last.length = 0;
	last.flags = 0;
	--list->actual_row_count;
	rows_changed(list);
	adjust_top_visible_row(list, position);
}

bool row_in_range(const private_list_data *list, int16_t row)
{
	if (row >= 0 && row < list->actual_row_count) return true;
	log_message(VAEL_HERE, "assert: %s", "row>=0 && row<list->actual_row_count");
	return false;
}

// Adapts the list's own sort procedure, which takes bytes and lengths, to the sort routine's
// two-element form. With no current list it logs and calls the rows equal.
int compare_row_sort_proc(const void *a, const void *b)
{
	private_list_data *list = private_lists_globals.current_list_being_sorted;
	if (!list) return log_message(VAEL_HERE, "assert: %s", "current_list_being_sorted"), 0;
	const row_data *r0 = static_cast<const row_data *>(a), *r1 = static_cast<const row_data *>(b);
	return list->sort_proc(r0->data, r0->length, r1->data, r1->length);
}

// The proportional thumb needs the seven scroll bar bitmaps.
bool use_proportional_thumb(void)
{
	int16_t collection = get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG);
	return collection != NONE &&
		count_sequence_bitmaps(collection, _dialog_elements_sequence_scrollbar_elements, _count_sequence_frames) > 6;
}

rectangle2d scroll_bar_bounds(const private_list_data *list)
{
	// The bar takes the full height of the bounds at the right edge; the gutters do not apply to
	// it.
	rectangle2d r = list->bounds;
	r.left = int16_t(r.right - SCROLL_BAR_WIDTH);
	return r;
}

// The row area: the bounds inset by the gutters, less the scroll bar unless none is drawn.
rectangle2d row_area(const private_list_data *list)
{
	rectangle2d r = list->bounds;
	// Only the gutters come off here. Code that needs the width left for rows subtracts
	// SCROLL_BAR_WIDTH itself.
	inset_rectangle2d(&r, list->horizontal_gutter, list->vertical_gutter);
	return r;
}

// Works out the arrows and thumb in the same coordinates as the list's bounds. Each output may be
// null. The arrows are filled in either way, but the thumb is left untouched when the result is
// false, so callers must check the result before using it.
bool calculate_scroll_element_bounds(const private_list_data *list, rectangle2d *up, rectangle2d *down, rectangle2d *thumb)
{
	rectangle2d bar = scroll_bar_bounds(list);
	if (up) *up = {bar.top, bar.left, int16_t(bar.top + ARROW_HEIGHT), bar.right};
	if (down) *down = {int16_t(bar.bottom - ARROW_HEIGHT), bar.left, bar.bottom, bar.right};
	int32_t content = content_height(list), visible = visible_list_height(list);
	// Also keeps the divisor content - visible above zero in the fixed thumb case below.
	if (content <= visible) return false;
	bool proportional = use_proportional_thumb();
	// For the proportional thumb the track is all the space between the arrows. For the fixed
	// thumb it is the distance its top can travel, so the thumb's own height comes off too.
	int32_t track = (bar.bottom - bar.top) - (proportional ? 2 * ARROW_HEIGHT : 2 * ARROW_HEIGHT + THUMB_HEIGHT);
	int32_t position = scroll_position(list), top, length;
	if (proportional)
	{
		// The thumb takes the share of the track that the view takes of the content: 100 visible
		// of 400 on a track of 200 gives 50, unless the minimum is larger. Position 100 then puts
		// it 50 below the up arrow.
		length = std::max<int32_t>(visible * track / content, MINIMUM_THUMB_HEIGHT);
		int32_t offset = position * track / content;
		// A thumb stretched to the minimum is longer than its share, so near the end it would run
		// into the down arrow without this pull back.
		if (offset + length > track) offset = track - length;
		top = bar.top + ARROW_HEIGHT + offset;
	}
	else
	{
		length = THUMB_HEIGHT;
		// At the last position, content - visible, the fraction is 1 and the thumb rests against
		// the down arrow. The product is taken in 64 bits so it cannot overflow before the
		// division.
		top = bar.top + ARROW_HEIGHT + int32_t(int64_t(track) * position / (content - visible));
	}
	if (thumb) *thumb = {int16_t(top), bar.left, int16_t(top + length), bar.right};
	return true;
}

int16_t proper_view(const private_list_data *list, bool enabled, int16_t element)
{
	if (!enabled) return _disabled_view;
	// The element held by the current press gets the clicked look. The disabled look wins over it.
	return list->item_last_clicked == element ? int16_t(_enabled_and_clicked_view) : int16_t(_enabled_view);
}

void draw_scrollbars(bitmap_data *destination, private_list_data *list, bool enabled)
{
	int16_t collection = get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG);
	if (collection == NONE) return;
	rectangle2d bar = scroll_bar_bounds(list);
	if (list->flags & _list_scrollbars_have_background_flag)
	{
		tile_and_bevel_rectangle(destination, collection, _dialog_elements_sequence_scrollbar_background, enabled ? 0 : 2, &bar, nullptr, nullptr, 0,
			_transparency_normal, nullptr);
	}
	const int16_t sequence = _dialog_elements_sequence_scrollbar_elements;
	rectangle2d place = bar;
	// Both arrows are given the whole bar as their place; the top and bottom justified flags set
	// them at its two ends.
	draw_bitmap_from_sequence(destination, collection, sequence, proper_view(list, enabled, _in_up_arrow), _up_arrow_bitmap, &place, nullptr,
		nullptr, 0, _transparency_normal, _draw_bitmap_top_justified_flag, 0);
	place = bar;
	draw_bitmap_from_sequence(destination, collection, sequence, proper_view(list, enabled, _in_down_arrow), _down_arrow_bitmap, &place, nullptr,
		nullptr, 0, _transparency_normal, _draw_bitmap_bottom_justified_flag, 0);
	rectangle2d thumb;
	// The arrows are drawn even when there is nothing to scroll, but the thumb is not.
	if (!calculate_scroll_element_bounds(list, nullptr, nullptr, &thumb)) return;
	int16_t view = proper_view(list, enabled, _in_thumb);
	if (!use_proportional_thumb())
	{
		place = thumb;
		draw_bitmap_from_sequence(destination, collection, sequence, view, _thumb_bitmap, &place, nullptr, nullptr, 0, _transparency_normal,
			_draw_bitmap_respect_registration_point_flag, 0);
		return;
	}
	// Heights are read from the view being drawn, so the pieces line up with the bitmaps in use. A
	// missing bitmap counts as height 0.
	auto height_of = [&](int16_t bitmap) {
		const bitmap_data *b = get_sequence_bitmap(collection, sequence, view, bitmap, nullptr, nullptr);
		return b ? b->height : int16_t(0);
	};
	int16_t filler = height_of(_thumb_filler_bitmap), widget = height_of(_thumb_widget_bitmap);
	// The filler test also keeps the loop finite, since y advances by the filler's height.
	if (thumb.bottom - thumb.top > THUMB_HEIGHT && filler > 0)
	{
		// The last filler tile can reach past the thumb's end, so the tiles are clipped one pixel
		// inside its top and bottom.
		rectangle2d clip = {int16_t(thumb.top + 1), thumb.left, int16_t(thumb.bottom - 1), thumb.right};
		for (int32_t y = thumb.top; y <= thumb.bottom - 1; y += filler)
		{
			place = {int16_t(y), thumb.left, int16_t(y + filler), thumb.right};
			draw_bitmap_from_sequence(destination, collection, sequence, view, _thumb_filler_bitmap, &place, &clip, nullptr, 0, _transparency_normal,
				_draw_bitmap_top_justified_flag, 0);
		}
	}
	place = thumb;
	// Centres the widget: a thumb of 50 and a widget of 10 leave 20 pixels above it. The widget
	// and caps come after the filler so that they cover it.
	place.top = int16_t(thumb.top + (thumb.bottom - thumb.top - widget) / 2);
	draw_bitmap_from_sequence(destination, collection, sequence, view, _thumb_widget_bitmap, &place, nullptr, nullptr, 0, _transparency_normal,
		_draw_bitmap_top_justified_flag, 0);
	place = thumb;
	draw_bitmap_from_sequence(destination, collection, sequence, view, _thumb_upper_cap_bitmap, &place, nullptr, nullptr, 0, _transparency_normal,
		_draw_bitmap_top_justified_flag, 0);
	place = thumb;
	// The cap is drawn from its top edge down, so its place starts its own height above the
	// thumb's bottom.
	place.top = int16_t(thumb.bottom - height_of(_thumb_lower_cap_bitmap));
	draw_bitmap_from_sequence(destination, collection, sequence, view, _thumb_lower_cap_bitmap, &place, nullptr, nullptr, 0, _transparency_normal,
		_draw_bitmap_top_justified_flag, 0);
}

// The element of the scroll bar under y, top to bottom.
int16_t scroll_element_at(const private_list_data *list, int16_t y)
{
	rectangle2d up, down, thumb;
	bool has_thumb = calculate_scroll_element_bounds(list, &up, &down, &thumb);
	// Only y is tested, so the caller must already know the point is within the bar. The tests run
	// downward and each relies on the ones before it having failed.
	if (y < up.bottom) return _in_up_arrow;
	if (has_thumb && y < thumb.top) return _in_page_up;
	if (has_thumb && y < thumb.bottom) return _in_thumb;
	// With no thumb, all the space between the arrows counts as page down.
	if (y < down.top) return _in_page_down;
	return _in_down_arrow;
}

// Turns a pointer position into a scroll position while the thumb is held, the reverse of the
// mapping in calculate_scroll_element_bounds.
void track_thumb(private_list_data *list, int16_t pointer_y)
{
	rectangle2d bar = scroll_bar_bounds(list);
	int32_t content = content_height(list), visible = visible_list_height(list);
	if (content <= visible) return log_message(VAEL_HERE, "assert: %s", "list_height>visible_list_height");
	int32_t position;
	if (use_proportional_thumb())
	{
		int32_t track_top = bar.top + ARROW_HEIGHT, track = bar.bottom - bar.top - 2 * ARROW_HEIGHT;
		// offset_within_thumb is the thumb's top less the pointer at the press, so adding it gives
		// the new thumb top without a jump. Pressing at 120 on a thumb starting at 110 stores -10,
		// and moving to 140 puts the top at 130.
		int32_t y = std::clamp<int32_t>(pointer_y + list->offset_within_thumb, track_top, bar.bottom - ARROW_HEIGHT);
		// With 400 pixels of content and a track of 200, a thumb top 50 below the arrow means
		// position 100.
		position = track > 0 ? std::min<int32_t>(content * (y - track_top) / track, content - visible) : 0;
	}
	else
	{
		// The fixed thumb follows the pointer with its middle, so the range runs from its centre
		// at the top of its travel to its centre at the bottom, and the offset from the press is
		// not used.
		int32_t t = bar.top + ARROW_HEIGHT + THUMB_HEIGHT / 2, b = bar.bottom - ARROW_HEIGHT - THUMB_HEIGHT / 2;
		int32_t y = std::clamp<int32_t>(pointer_y, t, b);
		position = b > t ? (content - visible) * (y - t) / (b - t) : 0;
	}
	set_scroll_position(list, position);
}

bool is_scroll_bar_state(int16_t state)
{
	// Depends on the order of the element constants: the scroll bar's parts must stay between
	// these two.
	return state >= _in_up_arrow && state <= _in_page_down;
}

// The row whose rectangle holds a list-coordinate point, -1 for none.
int16_t row_at_list_point(const private_list_data *list, int32_t x, int32_t y)
{
	rectangle2d area = row_area(list);
	// Takes list coordinates: x from the left of the row area, y with the scroll position already
	// added. The bar's strip holds no rows unless the bar is switched off.
	int32_t width = area.right - area.left - ((list->flags & _list_dont_draw_scrollbars_flag) ? 0 : SCROLL_BAR_WIDTH);
	if (x < 0 || x >= width) return NONE;
	for (int16_t i = 0; i < list->actual_row_count; ++i)
	{
		const row_data &row = list->rows[i];
		if (!row_is_visible(row)) continue;
		// A row owns its top pixel but not its bottom one, so with rows of 10 pixels y 10 belongs
		// to the second row and no point falls in two.
		if (y >= row.height_in_list && y < int32_t(row.height_in_list) + row.height) return i;
	}
	return NONE;
}

} // namespace

// ---------------------------------------------------------------- creation and properties

private_list_data *new_private_list(const rectangle2d *bounds, uint16_t flags)
{
	// The memory comes zeroed, so the procedures start null, the list starts empty and the view
	// starts at 0; only other values are set below.
	private_list_data *list = static_cast<private_list_data *>(new_pointer_z(sizeof(private_list_data)));
	if (!list) return nullptr;
	list->rows = static_cast<row_data *>(new_pointer_z(sizeof(row_data) * ROW_SLOT_GROWTH));
	if (!list->rows)
	{
		dispose_pointer(list);
		return nullptr;
	}
	list->cookie = LIST_COOKIE;
	list->bounds = *bounds;
	list->font_id = get_interface_font_index(0);
	// At least one pixel, because a row of no height could be neither seen nor clicked.
	int16_t line_height = std::max<int16_t>(get_font_line_height(int16_t(list->font_id)), 1);
	// Unused slots get a height too, so slot 0 can supply the line height while the list is still
	// empty.
	for (int16_t i = 0; i < ROW_SLOT_GROWTH; ++i) list->rows[i].height = line_height;
	list->flags = uint16_t(flags | _list_can_be_focused_flag);
	list->autoscroll_mode = _autoscroll_mode_never;
	list->allocated_row_count = ROW_SLOT_GROWTH;
	list->maximum_row_count = 256;
	list->last_row_clicked = list->double_click_item = list->item_last_clicked = NONE;
	list->horizontal_gutter = 1;
	list->vertical_gutter = 2;
	list->arrow_scroll_rate = 4;
	list->page_up_down_rate = 4;
	return list;
}

void dispose_private_list(private_list_data *list)
{
	if (!list_is_valid(list)) return;
	while (list->actual_row_count > 0) delete_row_from_list(list, int16_t(list->actual_row_count - 1));
	// The rows are emptied first, from the end so that nothing has to shift. Their bytes, then the
	// slots, then the list itself are freed, each while its pointer can still be read.
	dispose_pointer(list->rows);
	list->cookie = 0;
	dispose_pointer(list);
}

void set_private_list_bounds(private_list_data *list, const rectangle2d *bounds)
{
	if (list_is_valid(list)) list->bounds = *bounds;
}

void get_bounds_from_private_list(rectangle2d *bounds, private_list_data *list)
{
	if (list_is_valid(list)) *bounds = list->bounds;
}

void set_list_draw_proc(private_list_data *list, draw_list_proc proc) { if (list_is_valid(list)) list->draw_proc = proc; }
// Rows already present are not reordered. Insertion in add_data_to_private_list assumes they are
// in order, so call sort_list after setting this on a filled list.
void set_list_sort_proc(private_list_data *list, sort_list_proc proc) { if (list_is_valid(list)) list->sort_proc = proc; }
void set_list_match_proc(private_list_data *list, match_list_proc proc) { if (list_is_valid(list)) list->match_proc = proc; }

int16_t get_list_line_width(private_list_data *list)
{
	return list_is_valid(list) ? int16_t(list->bounds.right - list->bounds.left) : int16_t(0);
}

int16_t get_list_line_height(private_list_data *list)
{
	// Slot 0 has a height from creation on, so this also works for an empty list. When rows differ
	// in height it is the first row's height.
	return list_is_valid(list) && list->rows ? list->rows[0].height : int16_t(0);
}

void set_list_line_height(private_list_data *list, int16_t line_height)
{
	if (!list_is_valid(list)) return;
	if (line_height < 1) line_height = 1;
	// Covers unused slots as well as rows, and replaces any heights that rows were given one by
	// one.
	for (int16_t i = 0; i < list->allocated_row_count; ++i) list->rows[i].height = line_height;
	// Rows past 16 bits of positions go, the oldest first.
	while (list->actual_row_count > 1 && int32_t(list->actual_row_count) * line_height > MAXIMUM_LIST_POSITION) delete_row_from_list(list, 0);
	// The view keeps its pixel position where it can, within the new end.
	int32_t position = int32_t(list->pixel_offset_within_row) +
		(list->actual_row_count > 0 ? int32_t(list->top_visible_row) * line_height : 0);
	// With no hidden rows, index times the new height keeps the same row on top: row 5 with an
	// offset of 3 at a height of 20 gives position 103.
	rows_changed(list);
	adjust_top_visible_row(list, position);
}

void set_private_list_flag(private_list_data *list, uint16_t flag, bool value)
{
	if (!list_is_valid(list)) return;
	// The flag may be a mask of several bits, which are set or cleared together.
	if (value) list->flags |= flag;
	else list->flags &= uint16_t(~flag);
}

uint16_t get_private_list_flag(private_list_data *list, uint16_t flag)
{
	// Returns the matching bits themselves, not 0 or 1, so test the result against zero.
	return list_is_valid(list) ? uint16_t(list->flags & flag) : uint16_t(0);
}

bool get_list_focusable(private_list_data *list)
{
	return get_private_list_flag(list, _list_can_be_focused_flag) != 0;
}

void set_list_maximum_row_count(private_list_data *list, int16_t count)
{
	if (!list_is_valid(list)) return;
	if (count < 1 || count > MAXIMUM_LIST_ROW_COUNT)
	{
		log_message(VAEL_HERE, "a list keeps 1 to %d rows, not %d; the maximum stays %d", int(MAXIMUM_LIST_ROW_COUNT), count, list->maximum_row_count);
		return;
	}
	// Lowering the maximum drops nothing here; the next add removes rows from the front until
	// there is room.
	list->maximum_row_count = count;
}

void set_list_gutters(private_list_data *list, int16_t horizontal_gutter, int16_t vertical_gutter)
{
	if (!list_is_valid(list)) return;
	// A gutter of -1 means leave that one as it is.
	if (horizontal_gutter != -1) list->horizontal_gutter = horizontal_gutter;
	if (vertical_gutter != -1) list->vertical_gutter = vertical_gutter;
}

void set_list_arrow_scroll_rate(private_list_data *list, int16_t rate) { if (list_is_valid(list)) list->arrow_scroll_rate = rate; }
int32_t get_private_list_font_id(private_list_data *list) { return list_is_valid(list) ? list->font_id : NONE; }
void set_autoscroll_mode_private_list(int16_t mode, private_list_data *list) { if (list_is_valid(list)) list->autoscroll_mode = mode; }
int16_t get_list_double_click_item(private_list_data *list) { return list_is_valid(list) ? list->double_click_item : int16_t(NONE); }
void set_list_double_click_item(private_list_data *list, int16_t item) { if (list_is_valid(list)) list->double_click_item = item; }

// ---------------------------------------------------------------- rows

int16_t add_data_to_private_list(const void *data, int16_t length, private_list_data *list, int16_t row_height, bool enabled)
{
	if (!list_is_valid(list) || length < 0) return NONE;
	// A negative height asks for the line height, which is read from slot 0.
	int16_t height = row_height < 0 ? list->rows[0].height : row_height;
	// An empty row still gets one byte, so each row has a pointer and deletion does not report it
	// as broken. The copy is made before any row is dropped, so the data may come from a row of
	// this same list.
	void *copy = new_pointer(size_t(length ? length : 1));
	if (!copy) return NONE;
	if (length) memcpy(copy, data, size_t(length));
	while (list->actual_row_count >= list->maximum_row_count && list->actual_row_count > 0) delete_row_from_list(list, 0);
	// Grows while one slot is still free: with 32 slots, adding to 31 rows makes it 64. The spare
	// slot keeps index + 1 inside the array when rows shift.
	if (list->actual_row_count + 1 >= list->allocated_row_count)
	{
		int32_t grown = list->allocated_row_count + ROW_SLOT_GROWTH;
		// The slot count is kept in 16 bits, so growth past that range is treated like a failed
		// allocation.
		row_data *rows = grown <= INT16_MAX ? static_cast<row_data *>(new_pointer_z(sizeof(row_data) * size_t(grown))) : nullptr;
		if (!rows)
		{
			// No row owns the copy yet, so it has to be freed here.
			dispose_pointer(copy);
			return NONE;
		}
		// Whole slots are copied, so the pointers to the rows' bytes pass to the new array and
		// only the old array is freed.
		memcpy(rows, list->rows, sizeof(row_data) * size_t(list->allocated_row_count));
		for (int32_t i = list->allocated_row_count; i < grown; ++i) rows[i].height = list->rows[0].height;
		dispose_pointer(list->rows);
		list->rows = rows;
		list->allocated_row_count = int16_t(grown);
	}
	while (list->actual_row_count > 0 && content_height(list) + height > MAXIMUM_LIST_POSITION) delete_row_from_list(list, 0);

	// Read only after the dropping loops, which shift the rows down. Those loops take slot 0,
	// which in a sorted list is the first row in order.
	int16_t index = list->actual_row_count;
	if (list->sort_proc && list->actual_row_count > 0)
	{
		for (int16_t i = 0; i < list->actual_row_count; ++i)
		{
			// The new row goes before the first one it does not sort after: 5 added to 3, 5, 8
			// lands at index 1, ahead of the equal row. If no row stops the search it goes at the
			// end.
			if (list->sort_proc(copy, length, list->rows[i].data, list->rows[i].length) <= 0)
			{
				index = i;
				break;
			}
		}
	}
	// Opens a gap at the index; for a row added at the end the size is zero.
	memmove(&list->rows[index + 1], &list->rows[index], sizeof(row_data) * size_t(list->actual_row_count - index));
	row_data &row = list->rows[index];
	row.data = copy;
	row.length = length;
	row.height = height;
	// Assigned, not added to, because after the shift the slot still holds the flags of the row
	// that moved up, perhaps with its selection.
	row.flags = int16_t(_row_visible_flag | (enabled ? _row_enabled_flag : 0));
	++list->actual_row_count;
	rows_changed(list);
	// A row inserted above the top row moves the view's start: it stays within the rows.
	adjust_top_visible_row(list, scroll_position(list));

	// In the bottom-only mode the next-to-last row decides. After an append that is the former
	// last row, so the view follows new rows while the old end was showing and stays put when the
	// user has scrolled back.
	bool scroll = list->autoscroll_mode == _autoscroll_mode_always ||
		(list->autoscroll_mode == _autoscroll_mode_only_at_bottom && list->actual_row_count >= 2 &&
			row_in_visible_bounds_private_list(int16_t(list->actual_row_count - 2), list));
	if (scroll) make_row_visible_private_list(index, list, false);
	// The index holds only until rows are next inserted, deleted or sorted.
	return index;
}

void delete_row_private_list(int16_t row_count, int16_t row_index, private_list_data *list)
{
	if (!list_is_valid(list)) return;
	// The index stays the same because later rows move down into it: index 2 with a count of 3
	// removes rows 2, 3 and 4. Each try past the end is logged and changes nothing.
	for (int16_t i = 0; i < row_count; ++i) delete_row_from_list(list, row_index);
}

int16_t get_row_count_private_list(private_list_data *list)
{
	return list_is_valid(list) ? list->actual_row_count : int16_t(0);
}

void get_data_from_private_list_row(private_list_data *list, int16_t row, void *data, int16_t *length)
{
	if (!list_is_valid(list) || !data || !length || *length <= 0) return;
	// On entry *length is the room in the buffer and on return the bytes copied. A row too large
	// for the buffer is not cut short but treated as a failure.
	if (row >= 0 && row < list->actual_row_count && list->rows[row].data && list->rows[row].length <= *length)
	{
		memcpy(data, list->rows[row].data, size_t(list->rows[row].length));
		*length = list->rows[row].length;
		return;
	}
	// Failure clears the whole buffer and sets the length to 0, which is also what a stored empty
	// row returns.
	memset(data, 0, size_t(*length));
	*length = 0;
}

void set_data_in_private_list_row(private_list_data *list, int16_t row, const void *data, int16_t length)
{
	if (!list_is_valid(list) || !row_in_range(list, row)) return;
	row_data &r = list->rows[row];
	if (length != r.length) log_message(VAEL_HERE, "assert: %s", "length==row_data->length");
	// Writes over the row's existing bytes without resizing them; when the lengths differ, the
	// smaller one is copied. The row keeps its place, so a sorted list may need sort_list
	// afterwards.
	if (r.data) memcpy(r.data, data, size_t(std::min(length, r.length)));
}

bool find_data_in_private_list(const char *text, int16_t *matching_row, private_list_data *list)
{
	if (!list_is_valid(list) || !list->match_proc) return false;
	for (int16_t i = 0; i < list->actual_row_count; ++i)
	{
		// The first match in row order wins, hidden rows included. With no match *matching_row is
		// left as it was.
		if (list->match_proc(list->rows[i].data, list->rows[i].length, text))
		{
			*matching_row = i;
			return true;
		}
	}
	return false;
}

void sort_list(private_list_data *list)
{
	if (!list_is_valid(list) || !list->sort_proc) return;
	private_lists_globals.current_list_being_sorted = list;
	// Whole slots move, so flags, heights and ownership of the bytes travel with each row. Indexes
	// kept elsewhere, such as the top row and the last row clicked, do not follow.
	qsort_private(list->rows, size_t(list->actual_row_count), sizeof(row_data), compare_row_sort_proc);
	private_lists_globals.current_list_being_sorted = nullptr;
	rows_changed(list);
}

void set_list_row_enabled(private_list_data *list, int16_t row, bool enabled)
{
	if (!list_is_valid(list) || !row_in_range(list, row)) return;
	if (enabled) list->rows[row].flags |= _row_enabled_flag;
	else list->rows[row].flags &= int16_t(~_row_enabled_flag);
}

bool get_row_enabled_private_list(private_list_data *list, int16_t row)
{
	return list_is_valid(list) && row >= 0 && row < list->actual_row_count && (list->rows[row].flags & _row_enabled_flag);
}

void set_list_row_visible(private_list_data *list, int16_t row, bool visible)
{
	if (!list_is_valid(list) || !row_in_range(list, row)) return;
	// Read before the change, since hiding or showing a row moves the tops of the rows after it.
	int32_t position = scroll_position(list);
	if (visible) list->rows[row].flags |= _row_visible_flag;
	else list->rows[row].flags &= int16_t(~_row_visible_flag);
	rows_changed(list);
	adjust_top_visible_row(list, position);
}

bool get_row_visible_private_list(private_list_data *list, int16_t row)
{
	return list_is_valid(list) && row >= 0 && row < list->actual_row_count && row_is_visible(list->rows[row]);
}

// ---------------------------------------------------------------- selection

bool set_select_private_list(bool selected, int16_t row, private_list_data *list)
{
	if (!list_is_valid(list) || !row_in_range(list, row)) return false;
	if (!selected)
	{
		list->rows[row].flags &= int16_t(~_row_selected_flag);
		// Deselecting returns false even when it worked; true means only that the row is now
		// selected.
		return false;
	}
	bool can = (list->flags & _list_disabled_row_allow_click_flag) || (list->rows[row].flags & _row_enabled_flag);
	// The old selection goes first, or this would clear the new one. If the row cannot be
	// selected, a list that must keep a selection leaves the old one alone.
	if (can || !(list->flags & _list_cant_lose_selection_flag)) unselect_all_private_list(list);
	if (can) list->rows[row].flags |= _row_selected_flag;
	return can;
}

bool get_select_private_list(bool next, int16_t *start_row, private_list_data *list)
{
	if (!list_is_valid(list)) return false;
	if (*start_row < 0) *start_row = 0;
	// Without next, only the given row is tested. With next, the search starts at that row itself,
	// so step past a found row with next_row_private_list before searching again. A failed search
	// leaves the row count in *start_row.
	if (!next) return *start_row < list->actual_row_count && (list->rows[*start_row].flags & _row_selected_flag);
	for (int16_t i = *start_row; i < list->actual_row_count; ++i)
	{
		if (list->rows[i].flags & _row_selected_flag)
		{
			*start_row = i;
			return true;
		}
	}
	*start_row = list->actual_row_count;
	return false;
}

bool next_row_private_list(int16_t *row, private_list_data *list)
{
	if (!list_is_valid(list)) return false;
	// Counts hidden and disabled rows too; starting from -1 gives row 0.
	++*row;
	return *row < list->actual_row_count;
}

void unselect_all_private_list(private_list_data *list)
{
	if (!list_is_valid(list)) return;
	for (int16_t i = 0; i < list->actual_row_count; ++i) list->rows[i].flags &= int16_t(~_row_selected_flag);
}

// ---------------------------------------------------------------- scrolling and geometry

void move_private_list(private_list_data *list, int16_t clicked_in)
{
	if (!list_is_valid(list)) return;
	int32_t step = 0;
	switch (clicked_in)
	{
		case _in_up_arrow: step = -list->arrow_scroll_rate; break;
		case _in_down_arrow: step = list->arrow_scroll_rate; break;
		// The rate divides the view: 96 visible pixels at a rate of 4 move 24 at a time. The floor
		// of 1 prevents dividing by zero.
		case _in_page_up: step = -(visible_list_height(list) / std::max<int16_t>(list->page_up_down_rate, 1)); break;
		case _in_page_down: step = visible_list_height(list) / std::max<int16_t>(list->page_up_down_rate, 1); break;
		default: break;
	}
	adjust_top_visible_row(list, scroll_position(list) + step);
}

void move_private_list_by_delta(private_list_data *list, int32_t delta)
{
	if (list_is_valid(list)) adjust_top_visible_row(list, scroll_position(list) + delta);
}

void make_row_visible_private_list(int16_t row, private_list_data *list, bool center_view)
{
	if (!list_is_valid(list) || !row_in_range(list, row)) return;
	int32_t top = scroll_position(list), visible = visible_list_height(list), bottom = top + visible;
	int32_t row_top = list->rows[row].height_in_list, row_bottom = row_top + list->rows[row].height;
	int32_t delta;
	// Moves just far enough to show the row. With the view at 100 to 196 and a row at 250 to 260,
	// the view moves 64 down and the row ends at its bottom edge; centring adds half the view, 48
	// more. set_scroll_position clamps the result.
	if (row_top < top) delta = row_top - top - (center_view ? visible / 2 : 0);
	else if (row_bottom <= bottom) return;
	else delta = row_bottom - bottom + (center_view ? visible / 2 : 0);
	if (delta == 0) return;
	set_scroll_position(list, top + delta);
}

void get_visible_bounds_private_list(rectangle2d *visible_bounds, private_list_data *list)
{
	if (!list_is_valid(list)) return;
	// The result is in list coordinates: the top is the scroll position and the left is 0,
	// whatever the list's place in the dialog.
	int16_t top = int16_t(scroll_position(list));
	*visible_bounds = {top, 0, int16_t(top + visible_list_height(list)), int16_t(list->bounds.right - list->bounds.left)};
}

void get_row_bounds_private_list(int16_t row, rectangle2d *row_bounds, rectangle2d *visible_bounds, private_list_data *list)
{
	if (!list_is_valid(list)) return;
	rectangle2d visible;
	get_visible_bounds_private_list(&visible, list);
	if (visible_bounds) *visible_bounds = visible;
	// A row out of range leaves *row_bounds untouched, so set it beforehand if the index is in
	// doubt.
	if (row_bounds && row >= 0 && row < list->actual_row_count)
	{
		*row_bounds = visible;
		row_bounds->top = list->rows[row].height_in_list;
		row_bounds->bottom = int16_t(row_bounds->top + list->rows[row].height);
	}
}

bool row_in_visible_bounds_private_list(int16_t row, private_list_data *list)
{
	if (!list_is_valid(list) || row < 0 || row >= list->actual_row_count) return false;
	return int32_t(list->rows[row].height_in_list) + list->rows[row].height <= scroll_position(list) + visible_list_height(list);
}

int16_t get_row_at_point_private_list(private_list_data *list, point2d point, rectangle2d *local_point)
{
	if (!list_is_valid(list) || list->actual_row_count <= 0) return NONE;
	if (point.x >= list->bounds.right - SCROLL_BAR_WIDTH) return NONE;
	rectangle2d area = row_area(list);
	// Converts to list coordinates by taking off the origin of the row area and adding what is
	// scrolled out above.
	int32_t x = point.x - area.left, y = point.y - area.top + scroll_position(list);
	int16_t row = row_at_list_point(list, x, y);
	if (row != NONE && local_point)
	{
		// local_point holds the distances from the point to the row's four edges, not a rectangle.
		// In a row from 20 to 30, y 23 gives 3 for top and 7 for bottom.
		int32_t width = area.right - area.left - SCROLL_BAR_WIDTH;
		const row_data &r = list->rows[row];
		*local_point = {int16_t(y - r.height_in_list), int16_t(x), int16_t(r.height_in_list + r.height - y), int16_t(width - x)};
	}
	return row;
}

// ---------------------------------------------------------------- input and drawing

bool click_private_list(private_list_data *list, point2d where, uint16_t modifiers, bool double_clicked)
{
	if (!list_is_valid(list)) return false;
	if ((list->flags & _list_has_vertical_scroll_flag) && !(list->flags & _list_dont_draw_scrollbars_flag) && list->actual_row_count > 0)
	{
		rectangle2d bar = scroll_bar_bounds(list);
		// Checked before the bar's bounds, so a drag goes on even when the pointer leaves the bar.
		if (list->item_last_clicked == _in_thumb)
		{
			track_thumb(list, where.y);
		}
		else if (point2d_in_rectangle2d(&bar, &where))
		{
			int16_t element = scroll_element_at(list, where.y);
			// A held press repeats only over the element it began on. When paging brings the thumb
			// under the pointer, the element there changes and the paging stops.
			if (list->item_last_clicked == _nothing || list->item_last_clicked == element)
			{
				list->item_last_clicked = element;
				if (element == _in_thumb)
				{
					rectangle2d thumb;
					calculate_scroll_element_bounds(list, nullptr, nullptr, &thumb);
					// Stored for track_thumb, and zero or negative because the pointer is at or
					// below the thumb's top.
					list->offset_within_thumb = int16_t(thumb.top - where.y);
				}
				else
				{
					move_private_list(list, element);
				}
			}
		}
		// A press that began on the bar must not select a row when the pointer slides off it.
		if (is_scroll_bar_state(list->item_last_clicked)) return false;
	}
	if (list->flags & _list_cannot_accept_row_clicks_flag) return false;
	rectangle2d area = row_area(list);
	int16_t row = row_at_list_point(list, where.x - area.left, where.y - area.top + scroll_position(list));
	// A click on no row clears the selection unless the list must keep one, and forgets the last
	// row so that it cannot start a double click.
	if (row == NONE)
	{
		list->flags &= uint16_t(~_list_selection_locked_flag);
		if (!(list->flags & _list_cant_lose_selection_flag)) unselect_all_private_list(list);
		list->last_row_clicked = NONE;
		list->ticks_at_last_click = int32_t(machine_tick_count());
		return false;
	}
	// One press acts on one row; further calls do nothing until mouse_up_in_list.
	if (list->item_last_clicked != _nothing) return false;
	list->flags &= uint16_t(~_list_selection_locked_flag);
	bool selected = (list->rows[row].flags & _row_selected_flag) != 0;
	if (selected && ((list->flags & _list_click_in_selected_row_deselects_flag) ||
						(!double_clicked && (list->flags & _list_click_in_selected_row_deselects_not_double_flag))))
	{
		set_select_private_list(false, row, list);
		// Recorded as a press of its own, so that calls while the button is held do not select the
		// row again.
		list->item_last_clicked = _row_deselected;
	}
	else
	{
		bool can = set_select_private_list(true, row, list);
		if (can && (modifiers & (_list_modifier_option_flag | _list_modifier_control_flag))) list->flags |= _list_selection_locked_flag;
		list->item_last_clicked = _row_selected;
		// Returns true only when the second click lands on the same selectable row as the one
		// before. A double click spread over two rows counts as a plain click on the second.
		if (can && double_clicked && row == list->last_row_clicked)
		{
			list->ticks_at_last_click = 0;
			return true;
		}
	}
	list->last_row_clicked = row;
	list->ticks_at_last_click = int32_t(machine_tick_count());
	return false;
}

void mouse_up_in_list(private_list_data *list)
{
	// Must follow each press; until then item_last_clicked blocks new row clicks and keeps the
	// scroll bar element held.
	if (list_is_valid(list)) list->item_last_clicked = _nothing;
}

void draw_private_list(bitmap_data *destination, private_list_data *list, bool enabled)
{
	if (!list_is_valid(list)) return;
	if (list->flags & _list_has_shaded_background_flag)
	{
		frame_rectangle_clipped(destination, &black, &list->bounds, nullptr, 0x8000, get_transparency_table(_transparency_normal));
		rectangle2d inside = list->bounds;
		inset_rectangle2d(&inside, 1, 1);
		fill_rectangle_clipped(destination, &black, &inside, nullptr, 0x5555, get_transparency_table(_transparency_normal));
	}
	bool scroll_bar = !(list->flags & _list_dont_draw_scrollbars_flag);
	// The bar's look follows whether the list can scroll, not whether the control is enabled.
	if (scroll_bar) draw_scrollbars(destination, list, (list->flags & _list_has_vertical_scroll_flag) != 0);
	if (!list->draw_proc) return;
	rectangle2d view;
	get_visible_bounds_private_list(&view, list);
	int32_t position = scroll_position(list), visible = visible_list_height(list);
	int32_t gap = 0;
	if (list->flags & _list_draws_from_bottom_flag)
	{
		int32_t end = content_height(list);
		// Short content is pushed down to rest on the bottom: 60 pixels of rows in a view of 96
		// start 36 lower. Content that fills the view needs no gap.
		if (end < visible) gap = visible - end;
	}
	for (int16_t i = 0; i < list->actual_row_count; ++i)
	{
		const row_data &row = list->rows[i];
		if (!row_is_visible(row)) continue;
		int32_t top = row.height_in_list, bottom = top + row.height;
		// Rows wholly outside the view are skipped; those partly inside are drawn and cut by the
		// clip below.
		if (bottom <= position || top >= position + visible) continue;
		// Moves list coordinates to the destination. With bounds starting at 50, a gutter of 2 and
		// position 25, a row at 20 is drawn from 47 and clipped at 52.
		int32_t dy = list->bounds.top + list->vertical_gutter - position + gap;
		rectangle2d bounds = {int16_t(top + dy), int16_t(list->bounds.left + list->horizontal_gutter), int16_t(bottom + dy),
			int16_t(list->bounds.right - list->horizontal_gutter - (scroll_bar ? SCROLL_BAR_WIDTH : 0))};
		rectangle2d clip = bounds;
		clip.top = int16_t(std::max<int32_t>(bounds.top, list->bounds.top + list->vertical_gutter + gap));
		clip.bottom = int16_t(std::min<int32_t>(bounds.bottom, list->bounds.top + list->vertical_gutter + visible + gap));
		// Works on a copy, so the changes made for this drawing do not reach the stored row.
		int16_t flags = row.flags;
		if (!enabled) flags &= int16_t(~_row_enabled_flag);
		if (list->flags & _list_allows_variable_height_rows_flag) flags |= _row_variable_sized_flag;
		list->draw_proc(destination, &bounds, &clip, row.data, row.length, list->font_id, flags);
	}
}
