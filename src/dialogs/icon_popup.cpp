// icon_popup: the icon popup ('ipop'): a button showing the chosen icon
// with a small arrow; held, it opens downward and to the right into a grid
// of the shown icons, highlights the icon under the pointer (one the owner's
// enabled procedure accepts) and chooses it on the release.
//
// The icons are the bitmaps of one sequence, recoloured by up to 8
// replacement colours. Grid place 0 always shows the chosen icon; the place
// numbered like the chosen icon's position shows the icon at position 0, so
// the grid is the shown icons in order with the chosen one swapped to the
// front. Owners set the grid's rows (and may set its columns; by default the
// integer square root of the icon count, 1 to 8); in room-list mode the grid
// has only as many rows as the lobby has rooms. Cells outside the grid are
// not drawn.
#include "dialogs_private.h"

#include "collections.h"
#include "dialog_services.h"
#include "world_math.h"

namespace {

const int16_t background_tiles[NUMBER_OF_TILE_RECTANGLE_STATES] = {0, 1, 2, -1, 4, 5, 6, 7, 8};

// Functions given a dialog and an item fetch the control's data here. The result is null, after a
// log line, when the item has no extra data or when the cookie is not the one stamped by
// _control_new_verb, which catches an item of another control type before its fields are used as a
// popup's. Callers must test for null.
icon_popup_control_data *icon_data(dialog_data *dialog, int16_t item)
{
	icon_popup_control_data *data = static_cast<icon_popup_control_data *>(get_dialog_item_extra_data(dialog, item));
	if (!data)
	{
		log_message(VAEL_HERE, "assert: %s", "data");
		return nullptr;
	}
	if (data->cookie != ICON_POPUP_COOKIE)
	{
		log_message(VAEL_HERE, "assert: %s", "data->cookie==ICON_POPUP_COOKIE");
		return nullptr;
	}
	return data;
}

// The tracking flag alone picks the rectangle, so flipping it changes what icon_bounds and the
// pointer test work with. The reference points into data and is not a copy.
const rectangle2d &current_bounds(const icon_popup_control_data *data)
{
	return data->tracking ? data->tracking_bounds : data->idle_bounds;
}

// The open grid keeps the idle top left corner, so place 0 does not move when the popup opens. The
// size is the icons plus the gaps between them plus a 2 pixel border on each side: 3 rows of 32
// pixel icons with a separation of 2 from top 10 end at 10 + 3 * 34 - 2 + 4 = 114.
void compute_tracking_bounds(icon_popup_control_data *data)
{
	int32_t rows = data->row_count;
	// The division drops the remainder, and the result is capped by row_count and raised to at
	// least 1, so an empty lobby still opens one row. column_count must stay at 1 or more, since
	// it is the divisor here and in icon_bounds.
	if (data->is_metaserver_room_list)
		rows = std::max<int32_t>(1, std::min<int32_t>(data->row_count, (dialog_metaserver_room_count() + 1) / data->column_count));
	const rectangle2d &idle = data->idle_bounds;
	data->tracking_bounds = {idle.top, idle.left,
		int16_t(idle.top + rows * (data->icon_height + data->icon_separation) - data->icon_separation + 4),
		int16_t(idle.left + data->column_count * (data->icon_width + data->icon_separation) - data->icon_separation + 4)};
}

// Places run left to right, then down. With 3 columns, place 5 is column 5 % 3 = 2 of row 5 / 3 =
// 1. Nothing stops a place past the last row: its cell then lies below the bounds, and callers
// must deal with that.
rectangle2d icon_bounds(const icon_popup_control_data *data, int16_t place)
{
	rectangle2d inside = current_bounds(data);
	inset_rectangle2d(&inside, 2, 2);
	int16_t left = int16_t(inside.left + (place % data->column_count) * (data->icon_width + data->icon_separation));
	int16_t top = int16_t(inside.top + (place / data->column_count) * (data->icon_height + data->icon_separation));
	return {top, left, int16_t(top + data->icon_height), int16_t(left + data->icon_width)};
}

// The position in visible_icon_indexes that a grid place shows.
int16_t actual_to_visible_index(const icon_popup_control_data *data, int16_t place)
{
	// The mapping is its own inverse. With position 3 chosen, place 0 gives 3, place 3 gives 0 and
	// place 1 stays 1. The tracking code uses it on the release to turn the highlighted place into
	// the new chosen position.
	if (place == 0) return data->original_icon_visible_index;
	if (place == data->original_icon_visible_index) return 0;
	return place;
}

// Returns a bitmap index, not a position in the list. The position is stored unchecked and can
// fall past the end once icons are hidden, so the range is tested on each read and NONE stands for
// no choice.
int16_t chosen_icon(const icon_popup_control_data *data)
{
	int16_t position = data->original_icon_visible_index;
	if (!data->visible_icon_indexes || position < 0 || position >= data->visible_icon_count) return NONE;
	return data->visible_icon_indexes[position];
}

// The range test matters for place 0 as well: when the chosen position is out of range, that place
// yields NONE, and both drawing and tracking skip it.
int16_t icon_at_place(const icon_popup_control_data *data, int16_t place)
{
	int16_t position = actual_to_visible_index(data, place);
	if (!data->visible_icon_indexes || position < 0 || position >= data->visible_icon_count) return NONE;
	return data->visible_icon_indexes[position];
}

// Handles one click event. With the button down it updates the highlight and opens the grid if
// needed; with it up it commits the highlight and closes. The chosen position changes on the
// release alone, so the result is true just for a release that changed the chosen bitmap.
bool track_icon_popup(dialog_data *dialog, int16_t item, const action_data &action)
{
	icon_popup_control_data *data = icon_data(dialog, item);
	if (!data || !data->initialized) return false;
	int16_t before = chosen_icon(data);
	if (test_action_flag(&action, _left_mouse_down_bit))
	{
		// Starting from the present highlight means that a pointer over a gap between cells, or
		// over an icon the enabled procedure refuses, keeps the last highlight. Leaving the bounds
		// clears it.
		int16_t highlight = data->highlighted_icon_place;
		// On the first press the popup is still closed, so this tests the idle rectangle; later
		// events test the open grid.
		if (point2d_in_rectangle2d(&current_bounds(data), &action.pointer))
		{
			for (int16_t place = 0; place < data->visible_icon_count; ++place)
			{
				rectangle2d cell = icon_bounds(data, place);
				int16_t icon = icon_at_place(data, place);
				if (icon == NONE || !point2d_in_rectangle2d(&cell, &action.pointer)) continue;
				// The procedure receives the bitmap index, not the grid place. With no procedure
				// set, each shown icon can be chosen.
				if (data->enabled_proc && !data->enabled_proc(icon)) continue;
				highlight = place;
				break;
			}
		}
		else
		{
			highlight = NONE;
		}
		if (highlight != data->highlighted_icon_place)
		{
			data->highlighted_icon_place = highlight;
			set_dialog_item_dirty(dialog, item);
		}
		// Opening comes after the hit test, so the first press is judged against the closed
		// button. The dialog must be given the larger bounds too, because the item now covers more
		// than its idle rectangle.
		if (!data->tracking)
		{
			set_dialog_item_bounds(dialog, item, &data->tracking_bounds);
			data->tracking = true;
			set_dialog_item_dirty(dialog, item);
		}
	}
	else if (data->tracking)
	{
		// The place has to be translated while the old chosen position still holds, and before the
		// highlight is cleared. The pointer's position at the release is not looked at: the
		// highlight left by the last button-down event decides, and NONE keeps the old choice.
		if (data->highlighted_icon_place != NONE) data->original_icon_visible_index = actual_to_visible_index(data, data->highlighted_icon_place);
		data->highlighted_icon_place = NONE;
		set_dialog_item_bounds(dialog, item, &data->idle_bounds);
		data->tracking = false;
		set_dialog_item_dirty(dialog, item);
	}
	return chosen_icon(data) != before;
}

void draw_icon_popup(dialog_data *dialog, int16_t item, bitmap_data *destination)
{
	icon_popup_control_data *data = icon_data(dialog, item);
	control_data *control = find_control(dialog, item);
	if (!data || !control || !data->initialized) return;
	uint16_t transparency = (control->flags & _control_is_disabled_flag) ? 0x8000 : 0;
	// The room count can change while the grid is open, so the grid is measured again on each
	// draw. This must come before the bounds are copied below.
	if (data->is_metaserver_room_list && data->tracking) compute_tracking_bounds(data);
	const rectangle2d bounds = current_bounds(data);
	if (data->background_collection_index != NONE)
	{
		tile_and_bevel_rectangle(destination, data->background_collection_index, data->background_sequence_index, 0, &bounds, nullptr, nullptr,
			transparency, _transparency_normal, background_tiles);
	}
	if (!data->tracking && data->popup_icon_collection_index != NONE)
	{
		rectangle2d frame = bounds;
		draw_bitmap_from_sequence(destination, data->popup_icon_collection_index, data->popup_icon_sequence_index, NONE, 0, &frame, nullptr,
			data->replacement_colors, transparency, _transparency_normal,
			_draw_bitmap_right_justified_flag | _draw_bitmap_respect_registration_point_flag, 0);
	}
	// Closed, the popup draws place 0 alone, or no icon when the list is empty. Open, it goes
	// through the places of all shown icons.
	int16_t places = data->tracking ? data->visible_icon_count : int16_t(std::min<int16_t>(1, data->visible_icon_count));
	for (int16_t place = 0; place < places; ++place)
	{
		rectangle2d cell = icon_bounds(data, place), clip;
		int16_t icon = icon_at_place(data, place);
		if (icon == NONE || !union_rectangles2d(&cell, &bounds, &clip)) continue;
		bool highlighted = place == data->highlighted_icon_place;
		if (highlighted)
		{
			// The highlight is painted before the icon so that the icon lies on top of it. Owners
			// that gave no highlight sequence get a plain white cell.
			if (data->highlight_sequence_index == NONE)
			{
				fill_rectangle_clipped(destination, &white, &clip, nullptr, 0, nullptr);
			}
			else
			{
				rectangle2d frame = clip;
				draw_bitmap_from_sequence(destination, data->collection_index, data->highlight_sequence_index, NONE, 0, &frame, &clip, nullptr,
					transparency, _transparency_normal, _draw_bitmap_right_justified_flag | _draw_bitmap_bottom_justified_flag, 0);
			}
		}
		// draw_proc can be called without a test: creation installs the default and the setter
		// refuses null.
		data->draw_proc(destination, data->collection_index, data->icons_sequence_index, icon, &clip, &clip, data->replacement_colors, transparency,
			data->tracking, highlighted);
	}
}

// The chosen icon is followed to its new position; when it was hidden itself the position stays.
void keep_chosen_icon(icon_popup_control_data *data, int16_t chosen)
{
	// The list holds each bitmap index at most once, so at most one position matches. If {0, 1, 2,
	// 3} had 2 chosen and 2 was hidden, position 2 now shows 3; had the last icon been the hidden
	// choice, the position would lie past the end and the value would read NONE.
	for (int16_t position = 0; position < data->visible_icon_count; ++position)
		if (data->visible_icon_indexes[position] == chosen) data->original_icon_visible_index = position;
}

} // namespace

// Draws the plain icon in the same way whether or not it is tracked or highlighted, which is why
// the two last arguments have no names. The bounds are copied because the drawing call takes a
// frame that is not const.
void default_icon_draw_proc(bitmap_data *bitmap, int16_t collection_index, int16_t sequence_index, int16_t bitmap_index, const rectangle2d *bounds,
	const rectangle2d *clip, const rgb_color *replacement_colors, uint16_t transparency, bool, bool)
{
	rectangle2d frame = *bounds;
	draw_bitmap_from_sequence(bitmap, collection_index, sequence_index, NONE, bitmap_index, &frame, clip, replacement_colors, transparency,
		_transparency_normal, _draw_bitmap_respect_registration_point_flag, 0);
}

intptr_t icon_popup_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			const param_control_new_verb *p = static_cast<const param_control_new_verb *>(parameters);
			// The remaining fields rely on zeroed memory: initialized is false and
			// visible_icon_indexes is null, so drawing and tracking do nothing until
			// set_icon_popup_control_information has run.
			icon_popup_control_data *data = static_cast<icon_popup_control_data *>(new_pointer_z(sizeof(icon_popup_control_data)));
			if (!data) return 0;
			data->cookie = ICON_POPUP_COOKIE;
			data->idle_bounds = data->tracking_bounds = p->definition->bounds;
			int16_t elements = get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG);
			data->background_collection_index = data->popup_icon_collection_index = elements;
			data->background_sequence_index = _dialog_elements_sequence_control_background;
			data->popup_icon_sequence_index = _dialog_elements_sequence_popup_icon;
			data->collection_index = data->icons_sequence_index = data->highlight_sequence_index = data->popup_arrow_sequence_index = NONE;
			// This needs an explicit NONE, since zero would mean that place 0 is highlighted.
			data->highlighted_icon_place = NONE;
			data->column_count = data->row_count = 1;
			data->draw_proc = default_icon_draw_proc;
			return reinterpret_cast<intptr_t>(data);
		}
		case _control_dispose_verb:
		{
			// The block comes from the parameters and not through icon_data. The index array goes
			// first because its pointer lives inside the block.
			icon_popup_control_data *data = static_cast<icon_popup_control_data *>(static_cast<param_control_dispose_verb *>(parameters)->data);
			if (data) dispose_pointer(data->visible_icon_indexes);
			dispose_pointer(data);
			return 0;
		}
		case _control_click_verb: return track_icon_popup(dialog, item, static_cast<param_control_click_verb *>(parameters)->action);
		case _control_draw_verb: draw_icon_popup(dialog, item, static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap); return 0;
		default: return default_control_handler(verb, dialog, item, parameters);
	}
}

// Makes the popup usable and may be called again to give it other icons. It shows all icons afresh
// and recomputes the column count, so hidden icons and an owner's column count must be set after
// it; row_count is left as it was.
void set_icon_popup_control_information(dialog_data *dialog, int16_t item, int16_t collection_index, int16_t icons_sequence_index,
	int16_t highlight_sequence_index, int16_t popup_arrow_sequence_index, int16_t chosen_position, int16_t separation)
{
	icon_popup_control_data *data = icon_data(dialog, item);
	if (!data || collection_index == NONE || !verify_sequence_index(collection_index, icons_sequence_index)) return;
	data->collection_index = collection_index;
	data->icons_sequence_index = icons_sequence_index;
	data->highlight_sequence_index = highlight_sequence_index;
	data->popup_arrow_sequence_index = popup_arrow_sequence_index;
	data->icon_separation = separation;
	data->dialog = dialog;
	data->dialog_item_index = item;
	data->highlighted_icon_place = NONE;
	// This is a position in the shown list. Right after this call it equals the bitmap index,
	// because the list is filled with 0, 1, 2 and so on.
	data->original_icon_visible_index = chosen_position;

	// The highlight bitmap sets the cell size when there is one, so that it fills its cell;
	// otherwise the first icon does.
	const bitmap_data *cell = highlight_sequence_index != NONE ? get_sequence_bitmap(collection_index, highlight_sequence_index, NONE, 0, nullptr, nullptr)
		: get_sequence_bitmap(collection_index, icons_sequence_index, NONE, 0, nullptr, nullptr);
	if (!cell) return;
	data->icon_width = cell->width;
	data->icon_height = cell->height;
	rectangle2d &idle = data->idle_bounds;
	// If either side is too small, both are reset to an exact fit: with 32 by 32 icons, an idle
	// rectangle 100 wide and 30 high becomes 36 by 36.
	if (idle.right - idle.left < cell->width + 4 || idle.bottom - idle.top < cell->height + 4)
	{
		idle.right = int16_t(idle.left + cell->width + 4);
		idle.bottom = int16_t(idle.top + cell->height + 4);
	}

	data->icon_count = int16_t(count_sequence_bitmaps(collection_index, icons_sequence_index, _count_sequence_bitmaps));
	dispose_pointer(data->visible_icon_indexes);
	// There is room for every icon from the start, so showing a hidden one later never needs a new
	// allocation. If the allocation fails, the shown count becomes 0 and no icons are drawn.
	data->visible_icon_indexes = static_cast<int16_t *>(new_pointer(sizeof(int16_t) * size_t(std::max<int16_t>(data->icon_count, 1))));
	data->visible_icon_count = data->visible_icon_indexes ? data->icon_count : int16_t(0);
	// Ascending order is an invariant: set_icon_popup_bitmaps_disabled_state finds its place by
	// binary search.
	for (int16_t i = 0; i < data->visible_icon_count; ++i) data->visible_icon_indexes[i] = i;
	// For example, 20 icons give 4 columns, and 0 icons still give 1.
	data->column_count = int16_t(std::clamp<int32_t>(isqrt(data->icon_count), 1, MAXIMUM_ICON_POPUP_COLUMNS));
	data->tracking = false;
	compute_tracking_bounds(data);
	data->initialized = true;
	set_dialog_item_bounds(dialog, item, &data->idle_bounds);
	set_dialog_item_dirty(dialog, item);
}

// Does nothing before the popup is initialized. Colours past count keep their earlier values, and
// a negative count copies none.
void set_icon_popup_replacement_colors(dialog_data *dialog, int16_t item, const rgb_color *colors, int16_t count)
{
	icon_popup_control_data *data = icon_data(dialog, item);
	if (!data || !data->initialized || !colors) return;
	count = std::clamp<int16_t>(count, 0, MAXIMUM_ICON_POPUP_REPLACEMENT_COLORS);
	std::copy(colors, colors + count, data->replacement_colors);
	set_dialog_item_dirty(dialog, item);
}

static void set_grid_count(dialog_data *dialog, int16_t item, int16_t count, bool columns)
{
	icon_popup_control_data *data = icon_data(dialog, item);
	if (!data) return;
	// Refusing counts below 1 keeps column_count usable as a divisor. The old count stays in
	// force.
	if (count < 1)
	{
		log_message(VAEL_HERE, "an icon popup's %s count of %d is refused", columns ? "column" : "row", int(count));
		return;
	}
	(columns ? data->column_count : data->row_count) = count;
	compute_tracking_bounds(data);
}

void set_icon_popup_column_count(dialog_data *dialog, int16_t item, int16_t count)
{
	set_grid_count(dialog, item, count, true);
}

void set_icon_popup_row_count(dialog_data *dialog, int16_t item, int16_t count)
{
	set_grid_count(dialog, item, count, false);
}

void set_icon_popup_is_metaserver_room_list(dialog_data *dialog, int16_t item, bool room_list)
{
	icon_popup_control_data *data = icon_data(dialog, item);
	if (!data) return;
	data->is_metaserver_room_list = room_list;
	compute_tracking_bounds(data);
}

// Counts hidden icons too, so it is the limit for bitmap indexes and not the number of cells
// shown.
int16_t get_icon_popup_maximum_count(dialog_data *dialog, int16_t item)
{
	icon_popup_control_data *data = icon_data(dialog, item);
	return data ? data->icon_count : int16_t(0);
}

int16_t get_icon_popup_value(dialog_data *dialog, int16_t item)
{
	icon_popup_control_data *data = icon_data(dialog, item);
	return data ? chosen_icon(data) : int16_t(NONE);
}

// Takes a bitmap index, not a position. An icon that is hidden or does not exist leaves the choice
// as it was.
void set_icon_popup_value(dialog_data *dialog, int16_t item, int16_t bitmap_index)
{
	icon_popup_control_data *data = icon_data(dialog, item);
	if (!data || !data->visible_icon_indexes) return;
	keep_chosen_icon(data, bitmap_index);
	set_dialog_item_dirty(dialog, item);
}

// Passing true puts the icon into the grid and false takes it out, so the other icons close up.
// This differs from the enabled procedure, which leaves an icon in the grid but keeps it from
// being highlighted.
void set_icon_popup_bitmaps_disabled_state(dialog_data *dialog, int16_t item, int16_t bitmap_index, bool enabled)
{
	icon_popup_control_data *data = icon_data(dialog, item);
	if (!data) return;
	if (bitmap_index < 0 || bitmap_index >= data->icon_count)
	{
		log_message(VAEL_HERE, "assert: %s", "bitmap_index>=0 && bitmap_index<data->icon_count");
		return;
	}
	if (!data->visible_icon_indexes)
	{
		log_message(VAEL_HERE, "assert: %s", "data->visible_icon_indexes");
		return;
	}
	// Must be read before the list is edited, because an insertion or removal shifts the positions
	// after it.
	int16_t chosen = chosen_icon(data);
	int16_t *first = data->visible_icon_indexes, *last = first + data->visible_icon_count;
	// Finds the icon, or the spot that keeps the order. Showing 2 in {0, 1, 3} lands on the 3,
	// which moves up to make {0, 1, 2, 3}.
	int16_t *place = std::lower_bound(first, last, bitmap_index);
	bool shown = place != last && *place == bitmap_index;
	if (enabled && !shown)
	{
		// The ranges overlap, so the copy runs from the end. The extra slot exists: an icon in
		// range that is not shown means the list is shorter than its allocation.
		std::copy_backward(place, last, last + 1);
		*place = bitmap_index;
		++data->visible_icon_count;
	}
	else if (!enabled && shown)
	{
		std::copy(place + 1, last, place);
		--data->visible_icon_count;
	}
	compute_tracking_bounds(data);
	keep_chosen_icon(data, chosen);
	set_dialog_item_dirty(dialog, item);
}

// A null procedure is ignored and does not bring back the default.
void set_icon_popup_draw_proc(dialog_data *dialog, int16_t item, icon_draw_proc_ptr proc)
{
	icon_popup_control_data *data = icon_data(dialog, item);
	if (!data || !proc) return;
	data->draw_proc = proc;
	set_dialog_item_dirty(dialog, item);
}

// Null is accepted here and lifts the restriction. An icon already chosen stays chosen even if the
// new procedure would refuse it.
void set_icon_popup_icon_enabled_proc(dialog_data *dialog, int16_t item, icon_enabled_proc_ptr proc)
{
	icon_popup_control_data *data = icon_data(dialog, item);
	if (!data) return;
	data->enabled_proc = proc;
	set_dialog_item_dirty(dialog, item);
}
