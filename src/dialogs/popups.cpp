// popups: the popup menu ('popu') and the map popup ('popm').
//
// Closed, a popup is one line (its bounds from the dialog tag cut to the
// interface font's line + 2) showing the chosen row. A press inside opens it
// over the dialog with as many rows above and below the chosen one as fit
// between the line and the dialog's edges; while the mouse is held the row
// under the pointer is chosen, holding on the first or last row shown
// scrolls one row a click verb, and a press outside chooses nothing. The
// release closes it: outside, the row chosen before it opened comes back.
//
// On the first click verb of a press the row under the pointer is computed
// from the closed line's top (the bounds before this verb opened the popup),
// so that verb chooses the first row shown and may scroll up a row; later
// verbs use the open bounds.
#include "dialogs_private.h"

#include "dialog_services.h"
#include "fonts.h"
#include "string_lists.h"

namespace {

// Fetches the item's extra data and checks its cookie before handing it out, so an item of another
// control type is refused rather than read as a popup. Both failures are logged and give null,
// which callers must test for before touching a field.
popup_control_data *popup_data(dialog_data *dialog, int16_t item)
{
	popup_control_data *popup = static_cast<popup_control_data *>(get_dialog_item_extra_data(dialog, item));
	if (!popup)
	{
		log_message(VAEL_HERE, "assert: %s", "popup_data");
		return nullptr;
	}
	if (popup->cookie != POPUP_COOKIE)
	{
		log_message(VAEL_HERE, "assert: %s", "popup_data->cookie==POPUP_COOKIE");
		return nullptr;
	}
	return popup;
}

// A row in use (`valid`) or a slot; none, logged, outside them.
popup_row_data *private_get_popup_row_data(popup_control_data *popup, int32_t row, bool valid)
{
	if (row >= 0 && ((valid && row < popup->actual_count) || (!valid && row < popup->allocated_count))) return &popup->rows[row];
	char text[128];
	snprintf(text, sizeof(text), "Row: %d valid: %d actual count: %d allocated count: %d", int(row), int(valid), int(popup->actual_count),
		int(popup->allocated_count));
	log_message(VAEL_HERE, "vassert: %s - %s", text,
		"row>=0 && ((valid && row<popup->actual_count) || (!valid && row<popup->allocated_count))");
	return nullptr;
}

// Puts the popup in its closed state on one row: the chosen row is also the first and the last
// visible one. With NONE in the three fields draw_popup paints the frame and no row. It leaves
// `expanded` and the item's bounds alone, so it does not close an open popup by itself.
void show_only(popup_control_data *popup, int32_t row)
{
	popup->selected_index = row;
	popup->top_visible_item = popup->bottom_visible_item = row;
}

// The outline lies a pixel outside the item's top and left: the old bounds' border is redrawn too.
void set_popup_bounds(dialog_data *dialog, int16_t item, const rectangle2d *bounds)
{
	// The old bounds have to be read before the new ones are stored, since they say which part of
	// the dialog the popup may uncover when it shrinks. They are then moved by the dialog's left
	// and top, because item bounds are relative to the dialog.
	rectangle2d old_bounds, dialog_bounds;
	get_dialog_item_bounds(dialog, item, &old_bounds);
	get_dialog_bounds(dialog, &dialog_bounds);
	set_dialog_item_bounds(dialog, item, bounds);
	inset_rectangle2d(&old_bounds, -1, -1);
	old_bounds = offset_rectangle(old_bounds, dialog_bounds.left, dialog_bounds.top);
	invalidate_rectangle_from_dialog(dialog, &old_bounds);
}

// Opens or closes the popup and does nothing when it is already in the wanted state, so
// click_popup can call it on each verb of a held press. `in_bounds` matters only when closing.
// click_popup turns away popups without rows first, so at least row 0 exists here.
void toggle_popup(dialog_data *dialog, int16_t item, popup_control_data *popup, bool expand, bool in_bounds)
{
	if (expand && !popup->expanded)
	{
		popup->expanded = true;
		// Kept so that a release outside can bring this row back after the drag has changed
		// selected_index.
		popup->previous_selection = popup->selected_index;
		// With no chosen row the popup opens as if row 0 were chosen.
		int32_t chosen = std::max<int32_t>(popup->selected_index, 0), h = popup->line_height;
		const rectangle2d &r = popup->original_bounds;
		rectangle2d dialog_bounds;
		get_dialog_bounds(dialog, &dialog_bounds);
		int32_t dialog_height = dialog_bounds.bottom - dialog_bounds.top;
		// Whole rows only, by integer division. With h 12, the closed line at 40 to 54, a dialog
		// 100 high, 10 rows and row 5 chosen, above is min(5, 40/12) = 3 and below is min(4,
		// 46/12) = 3. The popup then opens from 4 to 90 and shows rows 2 to 8.
		int32_t above = std::max<int32_t>(0, std::min<int32_t>(chosen, r.top / h));
		int32_t below = std::max<int32_t>(0, std::min<int32_t>(popup->actual_count - chosen - 1, (dialog_height - r.bottom) / h));
		rectangle2d open = r;
		// Growing by whole rows in both directions leaves the chosen row where the closed line
		// showed it, so the text does not jump under the pointer. The two extra pixels of the
		// closed line stay at the bottom for the shadow.
		open.top = int16_t(r.top - above * h);
		open.bottom = int16_t(r.bottom + below * h);
		set_popup_bounds(dialog, item, &open);
		popup->top_visible_item = chosen - above;
		popup->bottom_visible_item = chosen + below;
	}
	else if (!expand && popup->expanded)
	{
		popup->expanded = false;
		// Outside, the drag may have left NONE or another row in selected_index; the saved one
		// replaces it before the visible range is collapsed onto it below.
		if (!in_bounds) popup->selected_index = popup->previous_selection;
		set_popup_bounds(dialog, item, &popup->original_bounds);
		popup->top_visible_item = popup->bottom_visible_item = popup->selected_index;
	}
}

// Handles one click verb. It returns true only for the verb that finds the button up, and false
// while the button is held or when there is nothing to click. Opening, choosing and scrolling
// happen on the held verbs, closing on the release.
bool click_popup(dialog_data *dialog, int16_t item, const action_data &action)
{
	popup_control_data *popup = popup_data(dialog, item);
	control_data *control = find_control(dialog, item);
	// A popup without rows ignores the mouse, which also keeps toggle_popup and the clamp below
	// from working on an empty range.
	if (!popup || !control || popup->actual_count == 0) return false;
	bool inside = point2d_in_rectangle2d(&control->bounds, &action.pointer);
	if (!test_action_flag(&action, _left_mouse_down_bit))
	{
		toggle_popup(dialog, item, popup, false, inside);
		set_dialog_item_dirty(dialog, item);
		return true;
	}
	if (!inside)
	{
		// Clears the choice only for the time the pointer is outside. The popup stays open, and
		// coming back inside chooses a row again from the pointer's position.
		popup->selected_index = NONE;
		set_dialog_item_dirty(dialog, item);
		return false;
	}
	int32_t top = control->bounds.top; // before this verb opens the popup
	toggle_popup(dialog, item, popup, true, true);
	int32_t chosen = popup->top_visible_item + (action.pointer.y - top) / popup->line_height;
	// The open bounds are two pixels taller than their rows, so the division can give one row too
	// many. With rows 2 to 8 shown and h 12, a pointer 85 pixels down gives 2 + 7 = 9, which is
	// held at 8.
	popup->selected_index = std::clamp<int32_t>(chosen, popup->top_visible_item, popup->bottom_visible_item);
	if (popup->selected_index == popup->top_visible_item && popup->top_visible_item > 0)
	{
		// Both ends move together, so the number of rows shown keeps matching the height set when
		// the popup opened. The item's bounds need no change while scrolling.
		--popup->top_visible_item;
		--popup->bottom_visible_item;
	}
	// The limit is the last row in use, not the last allocated slot, so the visible range stays
	// within actual_count.
	if (popup->selected_index == popup->bottom_visible_item && popup->bottom_visible_item < popup->actual_count - 1)
	{
		++popup->top_visible_item;
		++popup->bottom_visible_item;
	}
	set_dialog_item_dirty(dialog, item);
	return false;
}

// Six black lines narrowing away from the widest, clipped to the row.
void draw_arrow(bitmap_data *destination, const rectangle2d &row, int32_t line_height, bool up)
{
	// An up arrow starts at its widest line and is drawn upward, a down arrow downward. In a row
	// 12 high the up arrow covers offsets 9 to 4 from the row's top and the down arrow 3 to 8.
	int32_t widest = up ? row.top + 6 + (line_height - 6) / 2 : row.top + (line_height - 6) / 2;
	for (int32_t line = 0; line < 6; ++line)
	{
		int16_t y = int16_t(up ? widest - line : widest + line);
		// Each line loses a pixel at both ends: the first runs from right - 18 to right - 7, the
		// sixth from right - 13 to right - 12, so the ends never cross.
		point2d p0 = {int16_t(row.right - 18 + line), y}, p1 = {int16_t(row.right - 7 - line), y};
		draw_line(destination, &black, 0, nullptr, &row, &p0, &p1);
	}
}

// Paints the face, its outline and the shadow, then the scroll arrows and the visible rows. Open
// and closed popups take the same path; they differ only in the item's bounds and the visible
// range.
void draw_popup(dialog_data *dialog, int16_t item, bitmap_data *destination)
{
	popup_control_data *popup = popup_data(dialog, item);
	control_data *control = find_control(dialog, item);
	if (!popup || !control) return;
	const rectangle2d b = control->bounds;
	// The last two pixels on the right and at the bottom are left out of the face, because the
	// shadow is painted there.
	rectangle2d face = {b.top, b.left, int16_t(b.bottom - 2), int16_t(b.right - 2)};
	fill_rectangle_clipped(destination, &white, &face, nullptr, 0, nullptr);
	rectangle2d outline = face;
	inset_rectangle2d(&outline, -1, -1);
	frame_rectangle_clipped(destination, &black, &outline, nullptr, 0, nullptr);
	// Both shadow strips start two pixels in from the corner, which makes the popup look raised
	// toward the top left.
	rectangle2d shadow_bottom = {int16_t(b.bottom - 2), int16_t(b.left + 2), b.bottom, int16_t(b.right - 2)};
	rectangle2d shadow_right = {int16_t(b.top + 2), int16_t(b.right - 2), b.bottom, b.right};
	fill_rectangle_clipped(destination, &black, &shadow_bottom, nullptr, 0, nullptr);
	fill_rectangle_clipped(destination, &black, &shadow_right, nullptr, 0, nullptr);

	// No row is chosen, as in a new or emptied popup; the empty frame is the whole picture.
	if (popup->top_visible_item == NONE && popup->bottom_visible_item == NONE) return;
	int32_t h = popup->line_height;
	// Places a row by its distance from the first visible one, so scrolling needs no other change
	// here. The right edge stops short of the shadow.
	auto row_bounds = [&](int32_t row) {
		int16_t top = int16_t(b.top + (row - popup->top_visible_item) * h);
		return rectangle2d{top, b.left, int16_t(top + h), int16_t(b.right - 2)};
	};
	// A closed popup shows a single row and so gets no arrows. An open one has an arrow at an end
	// only when more rows lie beyond that end.
	if (popup->bottom_visible_item > popup->top_visible_item)
	{
		// The arrows are drawn before the rows, so the black fill of a highlighted row covers the
		// arrow lying in it.
		if (popup->top_visible_item > 0) draw_arrow(destination, row_bounds(popup->top_visible_item), h, true);
		if (popup->bottom_visible_item < popup->actual_count - 1) draw_arrow(destination, row_bounds(popup->bottom_visible_item), h, false);
	}
	for (int32_t row = popup->top_visible_item; row <= popup->bottom_visible_item; ++row)
	{
		popup_row_data *data = private_get_popup_row_data(popup, row, true);
		if (!data) continue;
		rectangle2d bounds = row_bounds(row);
		// The highlight is added to a copy of the flags for this drawing only; the stored flags
		// keep just what belongs to the row itself.
		int16_t flags = int16_t(data->flags | (popup->expanded && row == popup->selected_index ? _popup_row_highlighted_flag : 0));
		popup->draw_proc(destination, &bounds, data->data, data->length, popup->font_id, flags);
	}
}

// Frees the copies that append_data_to_popup made and clears their slots. The slot array and
// allocated_count stay, so new rows can be appended at once. The chosen and visible rows are not
// reset here, which clear_bitmap_popup_items does after the call.
void dispose_rows(popup_control_data *popup)
{
	for (int32_t row = 0; row < popup->actual_count; ++row)
	{
		dispose_pointer(popup->rows[row].data);
		popup->rows[row] = {nullptr, 0, 0};
	}
	popup->actual_count = 0;
}

// A row's text at its top left, on a black fill when highlighted.
void draw_popup_row_text(bitmap_data *destination, const rectangle2d *bounds, int32_t font_id, bool highlighted, const char *text,
	const rgb_color &color)
{
	if (highlighted) fill_rectangle_clipped(destination, &black, bounds, nullptr, 0, nullptr);
	draw_string(destination, nullptr, bounds, bounds, int16_t(font_id), _font_style_plain, &color, text, 0, 0);
}

// Draw procedure for rows that hold a map_popup_data; it shows the name. The length is checked
// before the cast, since a popup stores its rows as plain bytes and does not know their type.
void map_draw_proc(bitmap_data *destination, const rectangle2d *bounds, const void *data, int16_t length, int32_t font_id, int16_t flags)
{
	if (length != int16_t(sizeof(map_popup_data)))
	{
		log_message(VAEL_HERE, "assert: %s", "length==sizeof(struct map_popup_data)");
		return;
	}
	bool highlighted = (flags & _popup_row_highlighted_flag) != 0;
	draw_popup_row_text(destination, bounds, font_id, highlighted, static_cast<const map_popup_data *>(data)->name, highlighted ? white : black);
}

// The chosen row as map data, or null when no row is chosen or the row has another size. The
// pointer leads into the popup's own copy, so it must not be kept once the rows are cleared.
const map_popup_data *chosen_map(dialog_data *dialog, int16_t item)
{
	popup_control_data *popup = popup_data(dialog, item);
	if (!popup || popup->selected_index == NONE) return nullptr;
	popup_row_data *row = private_get_popup_row_data(popup, popup->selected_index, true);
	if (!row) return nullptr;
	if (row->length != int16_t(sizeof(map_popup_data)))
	{
		log_message(VAEL_HERE, "assert: %s", "length==sizeof(map_data)");
		return nullptr;
	}
	return static_cast<const map_popup_data *>(row->data);
}

// Appends the strings of a list as rows, then shows row 0, whatever was chosen before. A missing
// or empty list leaves the popup as it was. Masked strings are appended too, only disabled, so in
// a popup that started empty the row numbers still equal the string indices.
void append_strings(dialog_data *dialog, int16_t item, tag string_list, bool masked, int32_t inclusion_flags)
{
	popup_control_data *popup = popup_data(dialog, item);
	if (!popup) return;
	int16_t index = string_list_tag_to_string_index(string_list);
	int32_t count = index == NONE ? 0 : count_strings_in_list(index);
	if (count <= 0) return;
	for (int32_t i = 0; i < count; ++i)
	{
		int32_t row = append_string_to_popup(dialog, item, get_string_from_list(index, int16_t(i)));
		// Bit i of the mask enables string i: with inclusion_flags 5, strings 0 and 2 are enabled
		// and the others disabled. Strings from 32 on have no bit and are disabled; the test of i
		// comes first because a shift by 32 or more is undefined.
		bool enabled = !masked || (i < 32 && (uint32_t(inclusion_flags) & (uint32_t(1) << i)));
		if (row != NONE) set_popup_enabled_state(dialog, item, row, enabled);
	}
	show_only(popup, popup->actual_count > 0 ? 0 : int32_t(NONE));
	set_dialog_item_dirty(dialog, item);
}

} // namespace

void standard_draw_popup_proc(bitmap_data *destination, const rectangle2d *bounds, const void *data, int16_t length, int32_t font_id, int16_t flags)
{
	const char *text = static_cast<const char *>(data);
	// The stored length counts the terminator, so "abc" must come with length 4. strnlen stops at
	// the length, so a row without a terminator is not read past its end.
	if (length < 1 || strnlen(text, size_t(length)) + 1 != size_t(length))
	{
		char message[64];
		snprintf(message, sizeof(message), "Data at %p is not the right length %d", data, int(length));
		log_message(VAEL_HERE, "vassert: %s - %s", message, "length==strlen(data)+1");
		return;
	}
	const rgb_color grey = {0x7fff, 0x7fff, 0x7fff, 0};
	bool highlighted = (flags & _popup_row_highlighted_flag) != 0;
	// Disabled is tested first, so a disabled row stays grey even on the black highlight.
	draw_popup_row_text(destination, bounds, font_id, highlighted, text, (flags & _popup_row_disabled_flag) ? grey : highlighted ? white : black);
}

// The control's handler. The new verb returns the popup that the other functions reach through
// popup_data, and the dispose verb frees it together with what it owns: the rows' data, the row
// array and the text.
intptr_t popup_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			const param_control_new_verb *p = static_cast<const param_control_new_verb *>(parameters);
			popup_control_data *popup = static_cast<popup_control_data *>(new_pointer_z(sizeof(popup_control_data)));
			if (!popup) return 0;
			popup->rows = static_cast<popup_row_data *>(new_pointer_z(sizeof(popup_row_data) * POPUP_ROW_ALLOCATION_STEP));
			const char *text = p->text ? p->text : "";
			popup->text = static_cast<char *>(new_pointer(strlen(text) + 1));
			// One test covers both allocations, so either failure drops the half-built popup and
			// returns 0 before anything is filled in.
			if (!popup->rows || !popup->text)
			{
				dispose_pointer(popup->rows);
				dispose_pointer(popup->text);
				dispose_pointer(popup);
				return 0;
			}
			memcpy(popup->text, text, strlen(text) + 1);
			popup->cookie = POPUP_COOKIE;
			popup->draw_proc = standard_draw_popup_proc;
			// The block was zeroed, and 0 would mean that the first row is chosen, so the empty
			// state has to be written out.
			popup->previous_selection = popup->selected_index = NONE;
			popup->top_visible_item = popup->bottom_visible_item = NONE;
			popup->allocated_count = POPUP_ROW_ALLOCATION_STEP;
			popup->font_id = get_interface_font_index(0);
			// At least 1, because opening and hit testing divide by the line height.
			popup->line_height = std::max<int32_t>(1, get_font_line_height(int16_t(popup->font_id)));
			popup->original_bounds = p->definition->bounds;
			popup->original_bounds.bottom = int16_t(popup->original_bounds.top + popup->line_height + 2);
			return reinterpret_cast<intptr_t>(popup);
		}
		case _control_new_completion_verb:
			// The cut bounds can be applied only now, because popup_data needs the popup that the
			// new verb returned.
			if (popup_control_data *popup = popup_data(dialog, item)) set_dialog_item_bounds(dialog, item, &popup->original_bounds);
			return 0;
		case _control_dispose_verb:
		{
			popup_control_data *popup = static_cast<popup_control_data *>(static_cast<param_control_dispose_verb *>(parameters)->data);
			// The new verb may have returned 0 after a failed allocation, and then there is
			// nothing to free.
			if (!popup) return 0;
			dispose_rows(popup);
			dispose_pointer(popup->rows);
			dispose_pointer(popup->text);
			dispose_pointer(popup);
			return 0;
		}
		case _control_click_verb: return click_popup(dialog, item, static_cast<param_control_click_verb *>(parameters)->action);
		case _control_draw_verb: draw_popup(dialog, item, static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap); return 0;
		default: return default_control_handler(verb, dialog, item, parameters);
	}
}

intptr_t map_popup_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	// Set on completion rather than on the new verb, which creates the popup and gives it the
	// standard procedure.
	if (verb == _control_new_completion_verb) set_popup_draw_proc(dialog, item, map_draw_proc);
	return popup_control_def_proc(verb, dialog, item, parameters);
}

// Stores a private copy of the data as a new enabled row and returns its number, or NONE on bad
// arguments or a failed allocation. The chosen and visible rows are not changed, so a caller that
// starts from an empty popup must choose one with set_popup_value.
int32_t append_data_to_popup(dialog_data *dialog, int16_t item, const void *data, int16_t size)
{
	popup_control_data *popup = popup_data(dialog, item);
	if (!popup || size < 0 || (size > 0 && !data)) return NONE;
	if (popup->actual_count >= popup->allocated_count)
	{
		int32_t grown_count = popup->allocated_count + POPUP_ROW_ALLOCATION_STEP;
		void *grown = realloc_pointer(popup->rows, sizeof(popup_row_data) * size_t(grown_count));
		// The fields are updated only after the array has grown, so a failure leaves the rows and
		// both counts as they were.
		if (!grown) return NONE;
		popup->rows = static_cast<popup_row_data *>(grown);
		for (int32_t row = popup->allocated_count; row < grown_count; ++row) popup->rows[row] = {nullptr, 0, 0};
		popup->allocated_count = grown_count;
	}
	// An empty row still gets one byte, so a null copy can only mean that the allocation failed.
	void *copy = new_pointer(size_t(std::max<int16_t>(size, 1)));
	if (!copy) return NONE;
	if (size > 0) memcpy(copy, data, size_t(size));
	popup->rows[popup->actual_count] = {copy, 0, size};
	return popup->actual_count++;
}

int32_t append_string_to_popup(dialog_data *dialog, int16_t item, const char *string)
{
	if (!string) return NONE;
	// The scan stops at 32766 characters, so the length with its terminator fits in int16_t. A
	// longer string has no terminator at that point and is refused whole, not cut.
	size_t length = strnlen(string, INT16_MAX - 1);
	if (string[length] != 0) return NONE;
	return append_data_to_popup(dialog, item, string, int16_t(length + 1));
}

void append_strings_to_popup(dialog_data *dialog, int16_t item, tag string_list)
{
	append_strings(dialog, item, string_list, false, 0);
}

void append_strings_to_popup_with_mask(dialog_data *dialog, int16_t item, tag string_list, int32_t inclusion_flags)
{
	append_strings(dialog, item, string_list, true, inclusion_flags);
}

void clear_bitmap_popup_items(dialog_data *dialog, int16_t item)
{
	popup_control_data *popup = popup_data(dialog, item);
	if (!popup) return;
	dispose_rows(popup);
	show_only(popup, NONE);
	set_dialog_item_dirty(dialog, item);
}

void set_popup_value(dialog_data *dialog, int16_t item, int32_t row)
{
	popup_control_data *popup = popup_data(dialog, item);
	if (!popup) return;
	// A row in range is shown at once. A row out of range is ignored while the popup has rows; an
	// empty popup takes any value as NONE.
	if (row >= 0 && row < popup->actual_count) show_only(popup, row);
	else if (popup->actual_count == 0) show_only(popup, NONE);
	else return;
	set_dialog_item_dirty(dialog, item);
}

int32_t get_popup_value(dialog_data *dialog, int16_t item)
{
	popup_control_data *popup = popup_data(dialog, item);
	return popup ? popup->selected_index : int32_t(NONE);
}

// Changes only the disabled bit and keeps the row's other flags. The row must be in use; another
// number is logged and ignored.
void set_popup_enabled_state(dialog_data *dialog, int16_t item, int32_t row, bool enabled)
{
	popup_control_data *popup = popup_data(dialog, item);
	popup_row_data *data = popup ? private_get_popup_row_data(popup, row, true) : nullptr;
	if (!data) return;
	if (enabled) data->flags = int16_t(data->flags & ~_popup_row_disabled_flag);
	else data->flags = int16_t(data->flags | _popup_row_disabled_flag);
	set_dialog_item_dirty(dialog, item);
}

int32_t get_popup_number_of_items(dialog_data *dialog, int16_t item)
{
	popup_control_data *popup = popup_data(dialog, item);
	return popup ? popup->actual_count : 0;
}

// Copies a row out. On entry *length is the room in the buffer, on return the bytes copied, or 0
// when the row does not fit. For a missing popup or row neither the buffer nor *length is written,
// so the caller should set *length with care.
void get_popup_row_data(dialog_data *dialog, int16_t item, int32_t row, void *buffer, int16_t *length)
{
	popup_control_data *popup = popup_data(dialog, item);
	popup_row_data *data = popup ? private_get_popup_row_data(popup, row, true) : nullptr;
	if (!data) return;
	if (*length < data->length)
	{
		// Nothing is copied into a buffer that cannot hold the row.
		log_message(VAEL_HERE, "assert: %s", "*length>=row_data->length");
		*length = 0;
		return;
	}
	if (data->length > 0) memcpy(buffer, data->data, size_t(data->length));
	*length = data->length;
}

// The procedure is handed each row's bytes and length as they were appended, so it has to match
// the kind of data the caller puts in. A null procedure is ignored and the current one stays.
void set_popup_draw_proc(dialog_data *dialog, int16_t item, draw_popup_proc proc)
{
	popup_control_data *popup = popup_data(dialog, item);
	if (!popup || !proc) return;
	popup->draw_proc = proc;
	set_dialog_item_dirty(dialog, item);
}

tag get_map_popup_value(dialog_data *dialog, int16_t item)
{
	const map_popup_data *map = chosen_map(dialog, item);
	return map ? map->scenario : NONE_TAG;
}

uint32_t get_map_popup_mesh_flags(dialog_data *dialog, int16_t item)
{
	const map_popup_data *map = chosen_map(dialog, item);
	// With no map chosen this gives a value with its 32 bits all set, not 0.
	return map ? map->mesh_flags : 0xFFFFFFFF;
}
