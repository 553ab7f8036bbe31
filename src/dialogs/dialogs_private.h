// dialogs_private: the state the dialog modules share (the list of open
// dialogs and the modal run) and their small helpers. Not for other subsystems.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dialogs.h"
#include "collections.h"
#include "color_tables.h"
#include "drawing.h"
#include "errors.h"

struct dialog_globals_data
{
	dialog_data *first_dialog; // the oldest
	dialog_data *the_modal_dialog;
	int16_t modal_item_hit;
	int16_t modal_dialog_sleep_time;
	modal_loop_callback user_loop_update;
};

struct modal_loop_globals_data
{
	modal_loop_callback callback; // none when no loop runs
	void *user_data;
};

extern dialog_globals_data dialog_globals;
extern modal_loop_globals_data modal_loop_globals;

constexpr rectangle2d EMPTY_DIRTY_BOUNDS = {32767, 32767, -32768, -32768};

inline bool rectangle_is_empty(const rectangle2d &r)
{
	return r.top >= r.bottom || r.left >= r.right;
}

inline bool rectangles_overlap(const rectangle2d &a, const rectangle2d &b)
{
	return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// `a` grown to include `b` (an empty `a` becomes `b`).
inline void grow_rectangle(rectangle2d &a, const rectangle2d &b)
{
	if (b.top < a.top) a.top = b.top;
	if (b.left < a.left) a.left = b.left;
	if (b.bottom > a.bottom) a.bottom = b.bottom;
	if (b.right > a.right) a.right = b.right;
}

inline rectangle2d offset_rectangle(rectangle2d r, int32_t dx, int32_t dy)
{
	return {int16_t(r.top + dy), int16_t(r.left + dx), int16_t(r.bottom + dy), int16_t(r.right + dx)};
}

inline bool dialog_is_visible(const dialog_data *dialog)
{
	return (dialog->private_flags & _dialog_is_visible_flag) != 0;
}

inline bool control_is_visible(const control_data *control)
{
	return !(control->flags & _control_invisible_flag);
}

// Asserts that the dialog exists and carries its cookie (logged; callers go on).
bool dialog_is_valid(const dialog_data *dialog);

// The game's local time, 0 before the game record exists.
int32_t dialog_local_time(void);

// Logs the dialog's opening line, once, when asked to at its creation.
void log_dialog_opening_once(dialog_data *dialog);

// The private list of a list-control item, none when the item holds no list.
inline private_list_data *item_private_list(dialog_data *dialog, int16_t item)
{
	list_extra_data *data = dialog ? static_cast<list_extra_data *>(get_dialog_item_extra_data(dialog, item)) : nullptr;
	return data ? data->list : nullptr;
}

// Sends a verb to a control.
inline intptr_t send_control_verb(dialog_data *dialog, control_data *control, int16_t verb, void *parameters)
{
	return control->handler(verb, dialog, control->item_id, parameters);
}

// Invalidates a screen rectangle in `dialog` and every later visible dialog.
void invalidate_rectangle_from_dialog(dialog_data *dialog, rectangle2d *bounds);

// A list row's text in the list colours (highlighted when selected; `disabled_wins`: a disabled row stays grey
// when selected).
void draw_list_row_text(bitmap_data *destination, const rectangle2d *bounds, const rectangle2d *clip, int32_t font_id, int16_t flags,
	const char *text, bool disabled_wins, uint32_t text_flags);
// A list type's procedures and flags, on its new completion.
void set_up_list_type(dialog_data *dialog, int16_t item, draw_list_proc draw, sort_list_proc sort, match_list_proc match, uint16_t flags);
// The rectangle covering every picture of a sequence placed by its registration point at the centre of
// `original` (halves toward zero), joined with `original`; `original` when the sequence has none.
rectangle2d bounds_around_sequence(int16_t collection_index, int16_t sequence_index, const rectangle2d &original);
