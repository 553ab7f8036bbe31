// list_control: the 'list' control type, one list engine per item, and the
// list functions through which every owner reaches the rows by dialog and
// item. Clicks select, keys move the selection (Home and End take the first
// and last enabled, visible rows), other characters search by type-ahead
// across all lists within 999 ms, and the wheel scrolls on its y axis.
#include "dialogs_private.h"

#include "fonts.h"

namespace {

// Type-ahead state shared by all list items, so text begun in one list goes on in another if the
// keys come close enough together. The extra character holds the terminator.
struct dialog_list_data
{
	uint32_t ticks_at_last_key;
	char typed_selection[MAXIMUM_TYPED_SELECTION_LENGTH + 1];
};

dialog_list_data dialog_lists = {0, {0}};
// While this is null, list_now reads the machine's tick count.
list_clock_proc list_clock = nullptr;

uint32_t list_now(void)
{
	return list_clock ? list_clock() : machine_tick_count();
}

// Returns null for a missing dialog, missing extra data or a block without a list, so callers need
// one test. With report set, just the missing extra data is logged; the other cases stay silent.
list_extra_data *list_data_of(dialog_data *dialog, int16_t item, bool report = false)
{
	if (!dialog) return nullptr;
	list_extra_data *data = static_cast<list_extra_data *>(get_dialog_item_extra_data(dialog, item));
	if (!data && report) log_message(VAEL_HERE, "assert: %s", "extra_data");
	return data && data->list ? data : nullptr;
}

private_list_data *list_of(dialog_data *dialog, int16_t item, bool report = false)
{
	list_extra_data *data = list_data_of(dialog, item, report);
	return data ? data->list : nullptr;
}

// The row goes in as 0 and is used only when the engine reports a selected row; otherwise the
// answer is NONE.
int16_t first_selected_row(private_list_data *list)
{
	int16_t row = 0;
	return get_select_private_list(true, &row, list) ? row : int16_t(NONE);
}

// The test for arrow, Home and End movement: a row must be both enabled and visible to be stopped
// at.
bool row_selectable(private_list_data *list, int16_t row)
{
	return get_row_enabled_private_list(list, row) && get_row_visible_private_list(list, row);
}

// The nearest enabled, visible row above (step -1) or below (+1) `row`; `row` itself when none.
int16_t find_enabled_row(private_list_data *list, int16_t row, int16_t step)
{
	// With row 2 disabled, a step of +1 from row 1 lands on row 3. Returning the starting row when
	// there is nothing further lets the caller select it again without a special case.
	for (int16_t i = int16_t(row + step); i >= 0 && i < get_row_count_private_list(list); i = int16_t(i + step))
		if (row_selectable(list, i)) return i;
	return row;
}

// The first (or last) enabled, visible row, the extreme row examined first; -1 when none.
int16_t extreme_enabled_row(private_list_data *list, bool first)
{
	int16_t count = get_row_count_private_list(list);
	for (int16_t n = 0; n < count; ++n)
	{
		// For the last row the index counts down from the end: with 5 rows, n = 0 examines row 4.
		int16_t i = first ? n : int16_t(count - 1 - n);
		if (row_selectable(list, i)) return i;
	}
	return NONE;
}

// Makes row the sole selection and scrolls it into view. NONE, which extreme_enabled_row gives
// when no row qualifies, is dropped here so that key handling need not test for it.
void choose_row(dialog_data *dialog, int16_t item, private_list_data *list, int16_t row)
{
	if (row == NONE) return;
	bitmap_select_list_item(dialog, item, row);
	make_row_visible_private_list(row, list, false);
}

// Adds the character to the shared text, or starts the text over after a pause, then looks for a
// matching row. Typing b and then a quickly searches for "ba"; a c typed after the pause searches
// for "c" alone. The result is false when the event has no character, the text is full or no row
// matches.
bool type_ahead(dialog_data *dialog, int16_t item, private_list_data *list, const action_data *action)
{
	if (action->ascii_code == NONE) return false;
	uint32_t now = list_now();
	size_t length = strlen(dialog_lists.typed_selection);
	char character = char(action->ascii_code);
	// The unsigned subtraction gives the right gap even when the tick counter wraps: from
	// 0xFFFFFFF0 to 0x10 it yields 32.
	if (now - dialog_lists.ticks_at_last_key <= TYPE_AHEAD_TIME)
	{
		// A full buffer refuses the key without touching the time, so the pause is still counted
		// from the last accepted key and a fresh search can start once it is over.
		if (length >= MAXIMUM_TYPED_SELECTION_LENGTH) return false;
		dialog_lists.typed_selection[length] = character;
		dialog_lists.typed_selection[length + 1] = 0;
	}
	else
	{
		dialog_lists.typed_selection[0] = character;
		dialog_lists.typed_selection[1] = 0;
	}
	// The time is stored before the search, so a key that finds nothing still extends the text and
	// the time allowed for the next key.
	dialog_lists.ticks_at_last_key = now;
	int16_t row;
	if (!find_data_in_private_list(dialog_lists.typed_selection, &row, list)) return false;
	choose_row(dialog, item, list, row);
	return true;
}

// True means that the key was used, even if the selection did not move, as with an arrow at the
// end of the rows. An empty list leaves its keys unused.
bool handle_list_key(dialog_data *dialog, int16_t item, private_list_data *list, const action_data *action)
{
	if (get_row_count_private_list(list) == 0) return false;
	// With several rows selected, the arrows start from the first of them, and choose_row then
	// reduces the selection to the new row.
	int16_t selected = first_selected_row(list);
	switch (action->key_code)
	{
		case _key_up_arrow:
			choose_row(dialog, item, list, selected != NONE ? find_enabled_row(list, selected, -1) : extreme_enabled_row(list, true));
			return true;
		case _key_down_arrow:
			choose_row(dialog, item, list, selected != NONE ? find_enabled_row(list, selected, 1) : extreme_enabled_row(list, false));
			return true;
		case _key_home: choose_row(dialog, item, list, extreme_enabled_row(list, true)); return true;
		case _key_end: choose_row(dialog, item, list, extreme_enabled_row(list, false)); return true;
		case _key_page_up:
			// Paging goes to the engine's scrolling and chooses no row, so the item has to be
			// marked dirty here; the arrow keys get that from bitmap_select_list_item.
			move_private_list(list, _in_page_up);
			set_dialog_item_dirty(dialog, item);
			return true;
		case _key_page_down:
			move_private_list(list, _in_page_down);
			set_dialog_item_dirty(dialog, item);
			return true;
		default: return type_ahead(dialog, item, list, action);
	}
}

// The negative insets grow the rectangle, so both frames lie outside the list: for a list starting
// at left 20, the outer frame starts at 16 and the inner one at 17.
void draw_focus_box(bitmap_data *destination, const rectangle2d &bounds)
{
	rgb_color color;
	get_dialog_color(&color, _dialog_color_focus_box);
	rectangle2d outer = bounds, inner = bounds;
	inset_rectangle2d(&outer, -4, -4);
	inset_rectangle2d(&inner, -3, -3);
	frame_rectangle_clipped(destination, &color, &outer, nullptr, 0x8000, get_transparency_table(_transparency_normal));
	frame_rectangle_clipped(destination, &color, &inner, nullptr, 0, nullptr);
}

} // namespace

// Draws one text row for a list's draw procedure. disabled_wins matters for a row that is selected
// and disabled: true gives it the disabled text colour, false the highlighted one. The highlight
// behind the text is drawn in both cases.
void draw_list_row_text(bitmap_data *destination, const rectangle2d *bounds, const rectangle2d *clip, int32_t font_id, int16_t flags,
	const char *text, bool disabled_wins, uint32_t text_flags)
{
	rgb_color color;
	bool selected = (flags & _row_selected_flag) != 0, enabled = (flags & _row_enabled_flag) != 0;
	if (selected)
	{
		rgb_color highlight;
		get_dialog_color(&highlight, _dialog_color_list_highlight);
		// The fill must come before the string, or it would tint the text.
		fill_rectangle_clipped(destination, &highlight, bounds, clip, 0x4000, get_transparency_table(_transparency_normal));
	}
	if (disabled_wins && !enabled) get_dialog_color(&color, _dialog_color_list_disabled_text);
	else if (selected) get_dialog_color(&color, _dialog_color_list_highlighted_text);
	else get_dialog_color(&color, enabled ? _dialog_color_list_enabled_text : _dialog_color_list_disabled_text);
	draw_string(destination, nullptr, bounds, clip, int16_t(font_id), _font_style_plain, &color, text, text_flags, 0);
}

// Gives a list its three procedures and turns on the given flags in one call. Each step is
// silently skipped when the item has no list.
void set_up_list_type(dialog_data *dialog, int16_t item, draw_list_proc draw, sort_list_proc sort, match_list_proc match, uint16_t flags)
{
	bitmap_set_list_draw_proc(dialog, item, draw);
	bitmap_set_list_sort_proc(dialog, item, sort);
	bitmap_set_list_match_proc(dialog, item, match);
	bitmap_set_list_flag(dialog, item, flags, true);
}

// Replaces the time source for type-ahead in all lists; null goes back to the machine's tick
// count.
void set_list_clock(list_clock_proc clock)
{
	list_clock = clock;
}

intptr_t list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			const param_control_new_verb *p = static_cast<const param_control_new_verb *>(parameters);
			list_extra_data *data = static_cast<list_extra_data *>(new_pointer_z(sizeof(list_extra_data)));
			if (!data)
			{
				log_message(VAEL_HERE, "assert: %s", "return_value");
				return 0;
			}
			// Without a list engine the extra data is of no use, so it is released and creation
			// reports 0.
			data->list = new_private_list(&p->definition->bounds, p->definition->flags);
			if (!data->list)
			{
				dispose_pointer(data);
				return 0;
			}
			// A new list cannot take the focus, whatever its definition's flags say. An owner that
			// wants keyboard focus sets the flag afterwards through bitmap_set_list_flag.
			set_private_list_flag(data->list, _list_can_be_focused_flag, false);
			// Creating any list empties the shared text, so characters typed in an earlier list do
			// not run on into this one. With empty text, appending a key and starting over give
			// the same result.
			dialog_lists = {0, {0}};
			return reinterpret_cast<intptr_t>(data);
		}
		case _control_dispose_verb:
		{
			list_extra_data *data = static_cast<list_extra_data *>(static_cast<param_control_dispose_verb *>(parameters)->data);
			// The engine must be released first, because the pointer to it is held in the block
			// disposed of next.
			if (data) dispose_private_list(data->list);
			dispose_pointer(data);
			return 0;
		}
		case _control_click_verb:
		{
			private_list_data *list = list_of(dialog, item);
			if (!list) return 0;
			const action_data &action = static_cast<param_control_click_verb *>(parameters)->action;
			// A release just ends the engine's mouse handling. It reports no change, since the
			// press has already reported its own.
			if (!test_action_flag(&action, _left_mouse_down_bit))
			{
				mouse_up_in_list(list);
				set_dialog_item_dirty(dialog, item);
				return 0;
			}
			uint16_t modifiers = (test_action_flag(&action, _command_down_bit) ? _list_modifier_command_flag : 0) |
				(test_action_flag(&action, _option_down_bit) ? _list_modifier_option_flag : 0) |
				(test_action_flag(&action, _control_down_bit) ? _list_modifier_control_flag : 0) |
				(test_action_flag(&action, _shift_down_bit) ? _list_modifier_shift_flag : 0);
			bool double_click = test_action_flag(&action, _double_left_mouse_down_bit) != 0;
			// Taken before the engine handles the press, for the comparison that forms the result.
			int16_t before = first_selected_row(list);
			// Read before the click, because the press below may dispose of the list while the
			// answer is still needed after it.
			bool focusable = get_list_focusable(list);
			if (focusable)
			{
				if (get_dialog_focus(dialog) != item) set_dialog_focus(dialog, item);
				set_dialog_item_dirty(dialog, item);
			}
			// A double click acts as a press of another dialog item if the owner has named one;
			// NONE means that there is none.
			if (click_private_list(list, action.pointer, modifiers, double_click) && get_list_double_click_item(list) != NONE)
				press_item(dialog, nullptr, get_list_double_click_item(list));
			// The press may have closed the dialog's list.
			list = list_of(dialog, item);
			// The list is fetched again because the pressed item's handler can dispose of this
			// one, which would leave the old pointer dangling. A list that has gone reports no
			// change.
			if (!list) return 0;
			set_dialog_item_dirty(dialog, item);
			// The click or the pressed item may have moved the focus, so a focusable list takes it
			// back.
			if (focusable && get_dialog_focus(dialog) != item) set_dialog_focus(dialog, item);
			// The result looks at the first selected row alone: with rows 2 and 5 selected, adding
			// row 7 leaves it at 2 and reports no change.
			return first_selected_row(list) != before;
		}
		case _control_key_verb:
		{
			private_list_data *list = list_of(dialog, item);
			return list && handle_list_key(dialog, item, list, &static_cast<param_control_key_verb *>(parameters)->action);
		}
		case _control_focus_verb:
		{
			// Answers whether the item may take the focus; a missing list cannot.
			private_list_data *list = list_of(dialog, item);
			return list && get_list_focusable(list);
		}
		case _control_draw_verb:
		{
			private_list_data *list = list_of(dialog, item);
			if (!list) return 0;
			const param_control_draw_verb *p = static_cast<const param_control_draw_verb *>(parameters);
			draw_private_list(p->dialog_bitmap, list, bitmap_get_item_enabled(dialog, item));
			// The box needs both a draw call that marks the item as focused and a list that asks
			// for it. It comes after the rows and uses the engine's bounds, not the dialog item's.
			if ((p->draw_flags & _control_focused_draw_flag) && get_private_list_flag(list, _list_draw_focus_box_flag))
				draw_focus_box(p->dialog_bitmap, list->bounds);
			return 0;
		}
		case _control_wheel_verb:
		{
			private_list_data *list = list_of(dialog, item);
			const action_data &action = static_cast<param_control_wheel_verb *>(parameters)->action;
			// Other axes are left unused. A vertical turn counts as used even if the list could
			// not scroll further.
			if (!list || action.wheel_axis != _mouse_wheel_axis_y) return 0;
			move_private_list_by_delta(list, action.wheel_delta);
			set_dialog_item_dirty(dialog, item);
			return 1;
		}
		default:
			return default_control_handler(verb, dialog, item, parameters);
	}
}

// ---------------------------------------------------------------- the list functions

int16_t bitmap_add_data_to_list(dialog_data *dialog, int16_t item, const void *data, int16_t size, int16_t height, bool enabled)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return NONE;
	set_dialog_item_dirty(dialog, item);
	// The caller's height counts only in lists that allow rows of different heights; in others
	// each row gets the common line height.
	int16_t row_height = get_private_list_flag(list, _list_allows_variable_height_rows_flag) ? height : get_list_line_height(list);
	return add_data_to_private_list(data, size, list, row_height, enabled);
}

int16_t bitmap_add_text_to_list(dialog_data *dialog, int16_t item, const char *text, bool enabled)
{
	private_list_data *list = list_of(dialog, item);
	if (!list || !text) return NONE;
	int16_t height = get_list_line_height(list);
	if (get_private_list_flag(list, _list_allows_variable_height_rows_flag))
	{
		// The text is measured at the line width less the scroll bar, so that the height is enough
		// when the bar is shown. If the measurement gives nothing, the plain line height stays.
		int16_t wrapped = 0;
		get_string_height(text, int16_t(list->font_id), _font_style_plain, int16_t(get_list_line_width(list) - SCROLL_BAR_WIDTH), &wrapped);
		if (wrapped > 0) height = wrapped;
	}
	// The limit keeps length + 1 within int16_t: at most 32766 + 1 = 32767. The stored size
	// includes the terminator, so "abc" takes 4 bytes.
	size_t length = strnlen(text, INT16_MAX - 1);
	set_dialog_item_dirty(dialog, item);
	return add_data_to_private_list(text, int16_t(length + 1), list, height, enabled);
}

void bitmap_delete_listbox_row(dialog_data *dialog, int16_t item, int16_t row)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return;
	delete_row_private_list(1, row, list);
	set_dialog_item_dirty(dialog, item);
}

void bitmap_empty_list(dialog_data *dialog, int16_t item)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return;
	int16_t count = get_row_count_private_list(list);
	if (count == 0) return;
	// One call removes the whole run of rows from row 0. A list that is already empty returns
	// earlier and is not redrawn.
	delete_row_private_list(count, 0, list);
	set_dialog_item_dirty(dialog, item);
}

int16_t bitmap_get_listbox_row_count(dialog_data *dialog, int16_t item)
{
	private_list_data *list = list_of(dialog, item);
	return list ? get_row_count_private_list(list) : int16_t(0);
}

// Without a list, buffer and length are left as they were, so a caller should set them beforehand.
// The missing data is logged.
void bitmap_get_listbox_row_data(dialog_data *dialog, int16_t item, int16_t row, void *buffer, int16_t *length)
{
	if (private_list_data *list = list_of(dialog, item, true)) get_data_from_private_list_row(list, row, buffer, length);
}

void bitmap_set_listbox_row_data(dialog_data *dialog, int16_t item, int16_t row, const void *data, int16_t length)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return;
	set_data_in_private_list_row(list, row, data, length);
	// A list with this flag is not marked for redrawing, which lets an owner change many rows and
	// then redraw once by other means.
	if (!get_private_list_flag(list, _list_does_not_redraw_when_data_changes_flag)) set_dialog_item_dirty(dialog, item);
}

// With several rows selected this gives the first. NONE covers both no selection and no list.
int16_t bitmap_get_listbox_value(dialog_data *dialog, int16_t item)
{
	private_list_data *list = list_of(dialog, item, true);
	return list ? first_selected_row(list) : int16_t(NONE);
}

// The caller's row_index goes to the engine as it is, whereas first_selected_row sets its own to 0
// beforehand. A false result also covers a missing list.
bool bitmap_get_listbox_selected_rows(dialog_data *dialog, int16_t item, int16_t *row_index)
{
	private_list_data *list = list_of(dialog, item, true);
	return list && get_select_private_list(true, row_index, list);
}

// Makes row the sole selection, even in a list that allows several. Keys and type-ahead come
// through here by way of choose_row.
void bitmap_select_list_item(dialog_data *dialog, int16_t item, int16_t row)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return;
	// The wanted row is skipped, so it is not switched off and on again: with rows 1 and 4
	// selected, selecting 4 clears row 1 alone.
	for (int16_t i = 0; i < get_row_count_private_list(list); ++i)
		if (i != row && (list->rows[i].flags & _row_selected_flag)) set_select_private_list(false, i, list);
	set_select_private_list(true, row, list);
	set_dialog_item_dirty(dialog, item);
}

void bitmap_clear_selections(dialog_data *dialog, int16_t item)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return;
	unselect_all_private_list(list);
	set_dialog_item_dirty(dialog, item);
}

// A hidden row is passed over by the arrow, Home and End keys but keeps its index in the list.
void bitmap_set_row_visible(dialog_data *dialog, int16_t item, int16_t row, bool visible)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return;
	set_dialog_item_dirty(dialog, item);
	set_list_row_visible(list, row, visible);
}

void bitmap_set_row_enabled(dialog_data *dialog, int16_t item, int16_t row, bool enabled)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return;
	set_dialog_item_dirty(dialog, item);
	set_list_row_enabled(list, row, enabled);
}

bool bitmap_list_item_enabled(dialog_data *dialog, int16_t item, int16_t row)
{
	private_list_data *list = list_of(dialog, item);
	return list && get_row_enabled_private_list(list, row);
}

bool bitmap_list_item_visible(dialog_data *dialog, int16_t item, int16_t row)
{
	private_list_data *list = list_of(dialog, item);
	return list && get_row_visible_private_list(list, row);
}

int16_t bitmap_list_get_row_at_point(dialog_data *dialog, int16_t item, point2d point, rectangle2d *local)
{
	private_list_data *list = list_of(dialog, item);
	return list ? get_row_at_point_private_list(list, point, local) : int16_t(NONE);
}

// Scrolls to the row without selecting it and leaves the keyboard focus alone, unlike
// bitmap_focus_on_list.
void bitmap_focus_on_list_item(dialog_data *dialog, int16_t item, int16_t row)
{
	if (private_list_data *list = list_of(dialog, item)) make_row_visible_private_list(row, list, true);
}

// Does nothing for a list that may not take the focus, which is how each list starts out.
void bitmap_focus_on_list(dialog_data *dialog, int16_t item)
{
	private_list_data *list = list_of(dialog, item);
	if (!list || !get_list_focusable(list)) return;
	set_dialog_focus(dialog, item);
	set_dialog_item_dirty(dialog, item);
}

void bitmap_set_list_draw_proc(dialog_data *dialog, int16_t item, draw_list_proc proc)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return;
	set_list_draw_proc(list, proc);
	set_dialog_item_dirty(dialog, item);
}

void bitmap_set_list_sort_proc(dialog_data *dialog, int16_t item, sort_list_proc proc)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return;
	set_list_sort_proc(list, proc);
	set_dialog_item_dirty(dialog, item);
}

void bitmap_set_list_match_proc(dialog_data *dialog, int16_t item, match_list_proc proc)
{
	if (private_list_data *list = list_of(dialog, item)) set_list_match_proc(list, proc);
}

void bitmap_sort_list(dialog_data *dialog, int16_t item)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return;
	sort_list(list);
	set_dialog_item_dirty(dialog, item);
}

// A missing list reads as the flag being off. The result is the flag's bits rather than a bool, so
// test it against zero.
uint16_t bitmap_get_list_flag(dialog_data *dialog, int16_t item, uint16_t flag)
{
	private_list_data *list = list_of(dialog, item);
	return list ? get_private_list_flag(list, flag) : uint16_t(0);
}

void bitmap_set_list_flag(dialog_data *dialog, int16_t item, uint16_t flag, bool value)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return;
	set_private_list_flag(list, flag, value);
	set_dialog_item_dirty(dialog, item);
}

void bitmap_set_autoscroll_mode(dialog_data *dialog, int16_t item, int16_t mode)
{
	if (private_list_data *list = list_of(dialog, item)) set_autoscroll_mode_private_list(mode, list);
}

void bitmap_set_list_maximum_row_count(dialog_data *dialog, int16_t item, int16_t count)
{
	if (private_list_data *list = list_of(dialog, item)) set_list_maximum_row_count(list, count);
}

void bitmap_set_list_gutters(dialog_data *dialog, int16_t item, int16_t horizontal, int16_t vertical)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return;
	set_list_gutters(list, horizontal, vertical);
	set_dialog_item_dirty(dialog, item);
}

void bitmap_set_list_arrow_scroll_rate(dialog_data *dialog, int16_t item, int16_t pixels)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return;
	set_list_arrow_scroll_rate(list, pixels);
	set_dialog_item_dirty(dialog, item);
}

int16_t bitmap_get_list_line_width(dialog_data *dialog, int16_t item)
{
	private_list_data *list = list_of(dialog, item);
	return list ? get_list_line_width(list) : int16_t(0);
}

int16_t bitmap_get_list_line_height(dialog_data *dialog, int16_t item)
{
	private_list_data *list = list_of(dialog, item);
	return list ? get_list_line_height(list) : int16_t(0);
}

// In lists with a common row height, rows added after this call get the new height.
void bitmap_set_list_line_height(dialog_data *dialog, int16_t item, int16_t pixels)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return;
	set_list_line_height(list, pixels);
	set_dialog_item_dirty(dialog, item);
}

int32_t bitmap_get_list_font_id(dialog_data *dialog, int16_t item)
{
	private_list_data *list = list_of(dialog, item);
	return list ? get_private_list_font_id(list) : 0;
}

// The item named here is pressed on a double click in the list; NONE turns that off.
void bitmap_set_listbox_doubleclick_itemhit(dialog_data *dialog, int16_t item, int16_t item_hit)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return;
	set_list_double_click_item(list, item_hit);
	set_dialog_item_dirty(dialog, item);
}

// The value belongs to the owner and is kept in the item's extra data, beside the engine rather
// than in it. The code here just stores it and hands it back.
void bitmap_set_listbox_refcon(dialog_data *dialog, int16_t item, int32_t refcon)
{
	list_extra_data *data = list_data_of(dialog, item);
	if (!data) return;
	data->refcon = refcon;
	set_dialog_item_dirty(dialog, item);
}

// A missing list also gives 0, so an owner that stores 0 cannot tell the two apart.
int32_t bitmap_get_listbox_refcon(dialog_data *dialog, int16_t item)
{
	list_extra_data *data = list_data_of(dialog, item);
	return data ? data->refcon : 0;
}

// The rectangle is held twice, by the dialog item and by the list engine, and both must change
// together. If just the item's were changed, the focus box, for one, would still be drawn around
// the old place.
void bitmap_list_set_bounds(dialog_data *dialog, int16_t item, const rectangle2d *bounds)
{
	private_list_data *list = list_of(dialog, item);
	if (!list) return;
	set_dialog_item_bounds(dialog, item, bounds);
	set_private_list_bounds(list, bounds);
}
