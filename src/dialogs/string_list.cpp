// string_list: the string list ('slst'): rows of styled text with a 32-bit
// identifier, kept in case-blind alphabetical order unless the owner turns
// sorting off, filled from string list tags through an inclusion mask or one
// string at a time, with fuzzy-prefix type-ahead.
#include "dialogs_private.h"

#include <strings.h>

#include "dialog_services.h"
#include "fonts.h"
#include "string_lists.h"
#include "text_characters.h"

namespace {

// A wrong length is only logged; the pointer comes back all the same, so the draw, sort and match
// procedures below do not test for failure.
const string_list_data *row_record(const void *data, int16_t length)
{
	if (length != int16_t(sizeof(string_list_data))) log_message(VAEL_HERE, "assert: %s", "length==sizeof(struct string_list_data)");
	return static_cast<const string_list_data *>(data);
}

// A copy cut to 255 bytes, never inside a double-byte character.
void copy_row_text(char *destination, const char *text)
{
	// Null text counts as empty. strnlen stops at the limit, so text of any length is scanned no
	// further than the row can hold.
	size_t length = text ? strnlen(text, MAXIMUM_STRING_LIST_TEXT_LENGTH) : 0;
	size_t index = 0;
	// The walk starts at the first byte so that index stays on a character boundary. With 300
	// bytes of text and a two-byte character starting at index 254, next becomes 256, past the 255
	// limit, and the copy ends at 254 bytes.
	while (index < length)
	{
		size_t next = index + (double_byte_character(text + index) ? 2 : 1);
		if (next > length) break;
		index = next;
	}
	if (index) memcpy(destination, text, index);
	destination[index] = 0;
}

// One row: the highlight, then the text at the top left, wrapped when the row's height may vary.
void draw_string_list_proc(bitmap_data *destination, const rectangle2d *bounds, const rectangle2d *clip, const void *data, int16_t length,
	int32_t font_id, int16_t flags)
{
	draw_list_row_text(destination, bounds, clip, font_id, flags, row_record(data, length)->string, false,
		(flags & _row_variable_sized_flag) ? uint32_t(_draw_string_wrap_flag) : 0u);
}

// Follows strcasecmp: negative, zero or positive. Strings that differ only in case compare as
// equal.
int32_t string_list_sort_proc(const void *data0, int16_t length0, const void *data1, int16_t length1)
{
	return strcasecmp(row_record(data0, length0)->string, row_record(data1, length1)->string);
}

bool string_list_match_proc(const void *data, int16_t length, const char *text)
{
	return string_starts_with_fuzzy(text, row_record(data, length)->string);
}

// The first row with the identifier (enabled ones only when asked), -1 for none.
int16_t row_with_identifier(private_list_data *list, int32_t identifier, bool enabled_only)
{
	// Scans from the top, so with duplicate identifiers the lowest matching row wins. Rows without
	// data are passed over before their identifier is read.
	for (int16_t i = 0; i < get_row_count_private_list(list); ++i)
	{
		const string_list_data *row = static_cast<const string_list_data *>(list->rows[i].data);
		if (row && row->identifier == identifier && (!enabled_only || get_row_enabled_private_list(list, i))) return i;
	}
	return NONE;
}

} // namespace

intptr_t string_list_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	// The general list handler runs first for each verb and supplies the answer. The string list's
	// own procedures are laid on top only once creation has completed and the item really has a
	// list.
	intptr_t answer = list_control_def_proc(verb, dialog, item, parameters);
	if (verb == _control_new_completion_verb && item_private_list(dialog, item))
	{
		set_up_list_type(dialog, item, draw_string_list_proc, string_list_sort_proc, string_list_match_proc,
			_list_has_shaded_background_flag | _list_scrollbars_have_background_flag | _list_cant_lose_selection_flag);
		// A font that reports no height leaves the list's line height as it was.
		int16_t height = get_font_line_height(get_interface_font_index(0));
		if (height > 0) bitmap_set_list_line_height(dialog, item, height);
	}
	return answer;
}

int16_t add_string_to_list(dialog_data *dialog, int16_t item, const char *string, int32_t identifier, bool enabled)
{
	private_list_data *list = item_private_list(dialog, item);
	if (!list) return NONE;
	// The whole fixed-size record is handed to the list, so it is zeroed first; otherwise the
	// bytes after a short string would be stack leftovers.
	string_list_data row = {};
	row.identifier = identifier;
	copy_row_text(row.string, string);
	// The height is measured from the cut copy, not the caller's string, at the line width less
	// the scroll bar. If measuring leaves it at 0, -1 is passed instead.
	int16_t height = 0;
	get_string_height(row.string, get_interface_font_index(0), _font_style_plain, int16_t(bitmap_get_list_line_width(dialog, item) - SCROLL_BAR_WIDTH),
		&height);
	return bitmap_add_data_to_list(dialog, item, &row, int16_t(sizeof(row)), height > 0 ? height : int16_t(-1), enabled);
}

// Each row's identifier is the string's index in its list, which need not match its row number
// once sorted. With four strings and flags 5 (bits 0 and 2), strings 0 and 2 are added enabled; 1
// and 3 are added disabled if show_excluded_items is set, and skipped otherwise.
void append_strings_to_list_with_mask(dialog_data *dialog, int16_t item, tag string_list, int32_t inclusion_flags, bool show_excluded_items)
{
	int16_t index = string_list_tag_to_string_index(string_list);
	if (index == NONE) return;
	int32_t count = count_strings_in_list(index);
	// The test i < 32 must come before the shift, since shifting a 32-bit value by 32 or more is
	// undefined. The shift is unsigned so that bit 31 works too.
	for (int32_t i = 0; i < count; ++i)
	{
		// Strings from index 32 on have no bit: they count as excluded.
		bool included = i < 32 && (uint32_t(inclusion_flags) & (uint32_t(1) << i));
		if (included || show_excluded_items) add_string_to_list(dialog, item, get_string_from_list(index, i), i, included);
	}
}

// Gives NONE both for a missing list and for no selection, so a row whose identifier equals NONE
// could not be told apart from either.
int32_t get_string_list_selected_identifier(dialog_data *dialog, int16_t item)
{
	private_list_data *list = item_private_list(dialog, item);
	int16_t row = list ? bitmap_get_listbox_value(dialog, item) : int16_t(NONE);
	if (row == NONE) return NONE;
	return static_cast<const string_list_data *>(list->rows[row].data)->identifier;
}

// Disabled rows are passed over, so a later enabled row with the same identifier can be chosen.
// Without a match the selection stays as it was.
bool select_string_list_by_identifier(dialog_data *dialog, int16_t item, int32_t identifier)
{
	private_list_data *list = item_private_list(dialog, item);
	int16_t row = list ? row_with_identifier(list, identifier, true) : int16_t(NONE);
	if (row == NONE) return false;
	bitmap_select_list_item(dialog, item, row);
	return true;
}

// If no row is enabled, the selection is left alone.
void select_string_list_first_enabled_item(dialog_data *dialog, int16_t item)
{
	private_list_data *list = item_private_list(dialog, item);
	if (!list) return;
	for (int16_t i = 0; i < get_row_count_private_list(list); ++i)
	{
		if (get_row_enabled_private_list(list, i))
		{
			bitmap_select_list_item(dialog, item, i);
			return;
		}
	}
}

// Finds disabled rows as well. The record is copied, given the new text under the same 255-byte
// cut, and handed back whole, so the identifier survives the change.
bool change_string_list_item_name(dialog_data *dialog, int16_t item, int32_t identifier, const char *name)
{
	private_list_data *list = item_private_list(dialog, item);
	int16_t row = list ? row_with_identifier(list, identifier, false) : int16_t(NONE);
	if (row == NONE) return false;
	string_list_data record = *static_cast<const string_list_data *>(list->rows[row].data);
	copy_row_text(record.string, name);
	bitmap_set_listbox_row_data(dialog, item, row, &record, int16_t(sizeof(record)));
	return true;
}

// Steps through the selected rows: *index says where to look and, on success, becomes the found
// row plus one, so row 3 leaves 4 for the next call. On failure *index and the buffer are
// untouched. The index pointer must not be null.
bool get_list_selected_string(dialog_data *dialog, int16_t item, char *string, int32_t capacity, int16_t *index)
{
	private_list_data *list = item_private_list(dialog, item);
	if (!list || !string || capacity <= 0) return false;
	int16_t row = *index;
	if (!get_select_private_list(true, &row, list)) return false;
	const char *text = static_cast<const string_list_data *>(list->rows[row].data)->string;
	// One byte is kept for the terminator: a capacity of 8 takes at most 7 bytes of text.
	size_t length = std::min(strlen(text), size_t(capacity - 1));
	memcpy(string, text, length);
	string[length] = 0;
	*index = int16_t(row + 1);
	return true;
}

// Removes the first match only, enabled or not; an unknown identifier does nothing.
void delete_string_by_id(dialog_data *dialog, int16_t item, int32_t identifier)
{
	private_list_data *list = item_private_list(dialog, item);
	int16_t row = list ? row_with_identifier(list, identifier, false) : int16_t(NONE);
	if (row != NONE) bitmap_delete_listbox_row(dialog, item, row);
}

void set_string_list_sorted(dialog_data *dialog, int16_t item, bool sorted)
{
	if (!item_private_list(dialog, item)) return;
	// The comparison is installed before the sort is asked for. Turning sorting off only removes
	// the comparison; the rows are not put back into the order they were added in.
	bitmap_set_list_sort_proc(dialog, item, sorted ? string_list_sort_proc : nullptr);
	if (sorted) bitmap_sort_list(dialog, item);
}
