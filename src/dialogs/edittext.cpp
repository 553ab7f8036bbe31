// edittext: the edit-text engine (one line, or a short wrapped paragraph, of
// at most 255 bytes with a caret and a selection) and the controls over it:
// the edit text ('edit'), the password field ('pass', drawn and hit-tested
// masked) and the key-binding field ('keyb').
//
// Positions are byte offsets. In the double-byte languages a character may
// take two bytes: every position the engine keeps lies between characters
// (deleting, stepping and cutting take whole characters, and selections are
// moved to the nearest boundaries), so that no operation splits a pair.
// The console uses the engine alone.
#include "dialogs_private.h"

#include "collections.h"
#include "dialog_services.h"
#include "fonts.h"
#include "string_lists.h"
#include "text_characters.h"

namespace {

// The mask replaces the text byte for byte, so an offset into the masked copy is also an offset
// into the real text.
constexpr uint8_t PASSWORD_CHARACTER = 165;

// The cookie test catches a null pointer and an edit that dispose_edittext has already marked. A
// failure is logged and reported as false, and the engine's entry points then return without
// touching the edit.
bool edit_is_valid(const edittext_data *edit)
{
	if (edit && edit->magic_cookie == EDITTEXT_MAGIC_COOKIE) return true;
	char text[64];
	snprintf(text, sizeof(text), "Edit at %p is bad!", static_cast<const void *>(edit));
	log_message(VAEL_HERE, "vassert: %s - %s", text, "edit && edit->magic_cookie");
	return false;
}

// The scan stops at MAXIMUM_EDITTEXT_LENGTH, so the result fits the arrays of that size plus one
// which the drawing and hit-testing code copy the text into.
int16_t text_length(const edittext_data *edit)
{
	return int16_t(strnlen(edit->string, MAXIMUM_EDITTEXT_LENGTH));
}

// The last character boundary at or before `position` (a pair is never split).
int16_t boundary_before(const char *text, int32_t position)
{
	// The walk has to begin at the start of the text, because a byte seen alone does not tell
	// whether it is the second half of a pair. With a pair in bytes 0-1 and a single byte at 2,
	// position 1 gives 0 and position 2 gives 2. A negative position gives 0 and one past the end
	// gives the length.
	int32_t index = 0, length = int32_t(strlen(text));
	if (position > length) position = length;
	while (index < position)
	{
		int32_t next = index + (double_byte_character(text + index) ? 2 : 1);
		if (next > position) break;
		index = next;
	}
	return int16_t(index);
}

// The first character boundary at or after `position`.
int16_t boundary_after(const char *text, int32_t position)
{
	// With a pair in bytes 0-1, position 1 gives 2, while a position already on a boundary comes
	// back unchanged. The position must not lie past the terminator, since the result is then a
	// step beyond it.
	int16_t before = boundary_before(text, position);
	if (before >= position) return before;
	return int16_t(before + (double_byte_character(text + before) ? 2 : 1));
}

// Leaves the selection alone, so callers must put it right themselves. An empty, reversed or
// out-of-range request does nothing, which lets remove_selection run on a bare caret.
void remove_bytes(edittext_data *edit, int16_t start, int16_t end)
{
	int16_t length = text_length(edit);
	if (start < 0 || end > length || start >= end) return;
	// The extra byte carries the terminator along with the tail.
	memmove(edit->string + start, edit->string + end, size_t(length - end + 1));
}

// The selection collapses onto its start, the one end that the removal does not move.
void remove_selection(edittext_data *edit)
{
	remove_bytes(edit, edit->selection_start, edit->selection_end);
	edit->selection_end = edit->selection_start;
}

// Cuts the text to at most `maximum` bytes, before a pair's lead byte when the cut would split it.
void cut_text(edittext_data *edit, int32_t maximum)
{
	// If bytes 2 and 3 form a pair, a maximum of 3 cuts at 2. The selection's end is pulled in
	// first and its start is then held to that end, so the start stays at or before the end and
	// both stay within the text.
	int16_t end = boundary_before(edit->string, maximum);
	edit->string[end] = 0;
	if (edit->selection_end > end) edit->selection_end = end;
	if (edit->selection_start > edit->selection_end) edit->selection_start = edit->selection_end;
}

// Whether some byte after `lead` would make a pair of it in the language.
bool could_begin_pair(char lead)
{
	// Every nonzero trail byte is tried against the language's own test, so no table of lead bytes
	// is kept here. Zero is left out because it would end the string.
	for (int trail = 1; trail < 256; ++trail)
	{
		const char pair[3] = {lead, char(trail), 0};
		if (double_byte_character(pair)) return true;
	}
	return false;
}

// The character of an input record as bytes: one, or a lead and a trail byte.
int16_t character_bytes(int16_t ascii, char bytes[2])
{
	// The unsigned copy matters: a code from 0x8000 up is negative as int16_t and would fail the
	// comparison below. A code of 0x8140 becomes the bytes 0x81 and 0x40.
	uint16_t code = uint16_t(ascii);
	if (code > 0xFF)
	{
		bytes[0] = char(code >> 8);
		bytes[1] = char(code & 0xFF);
		return 2;
	}
	bytes[0] = char(code);
	return 1;
}

// Puts the action's character in place of the selection, or at the caret. All the checks come
// before the first change, so a refused character leaves both the text and the selected part as
// they were.
bool type_character(edittext_data *edit, const action_data *action)
{
	if (action->ascii_code == NONE) return false;
	// A key held with the command key is a shortcut's, never text.
	if (test_action_flag(action, _command_down_bit)) return false;
	char bytes[2];
	int16_t count = character_bytes(action->ascii_code, bytes);
	if (bytes[0] == 0) return false;
	// A lone lead byte, or two bytes that are no character of the language, would split the text's pairs.
	if (count == 1 ? could_begin_pair(bytes[0]) : !double_byte_character(bytes)) return false;
	// A minus sign is accepted at any position, not just the first; two-byte characters are
	// refused outright.
	if ((edit->flags & _edittext_is_number_only_flag) && !(count == 1 && (bytes[0] == '-' || (bytes[0] >= '0' && bytes[0] <= '9'))))
		return false;
	int16_t length = text_length(edit);
	int32_t selected = edit->selection_end - edit->selection_start;
	// The selected bytes count as already gone. With a maximum of 10, a text of 10 bytes and 3
	// selected, one more byte gives 10 - 3 + 1 = 8 and fits.
	if (length - selected + count > edit->maximum_length) return false;
	if (!(edit->flags & _allow_text_to_wrap_flag))
	{
		// The width after typing is worked out without building the resulting string: the whole
		// text with the new character at its end, less the selected part. The array has room for a
		// full text, two new bytes and the terminator. The limit is the inner width used for
		// drawing, so a field 100 wide refuses a text of width 98 or more. Wrapping fields skip
		// this test.
		char with[MAXIMUM_EDITTEXT_LENGTH + 3], chosen[MAXIMUM_EDITTEXT_LENGTH + 1];
		memcpy(with, edit->string, size_t(length));
		memcpy(with + length, bytes, size_t(count));
		with[length + count] = 0;
		memcpy(chosen, edit->string + edit->selection_start, size_t(selected));
		chosen[selected] = 0;
		int32_t width = string_width(int16_t(edit->font), _font_style_plain, with) - string_width(int16_t(edit->font), _font_style_plain, chosen);
		if (width >= edit->bounds.right - edit->bounds.left - 2) return false;
	}
	remove_selection(edit);
	int16_t caret = edit->selection_start;
	// The length is read again because removing the selection may have shortened the text. The
	// tail then moves right with its terminator to open a gap of `count` bytes at the caret.
	length = text_length(edit);
	memmove(edit->string + caret + count, edit->string + caret, size_t(length - caret + 1));
	memcpy(edit->string + caret, bytes, size_t(count));
	edit->selection_start = edit->selection_end = int16_t(caret + count);
	return true;
}

} // namespace

// ---------------------------------------------------------------- the engine

static bool apply_edittext_action(edittext_data *edit, const action_data *action);

// The caller owns the result and releases it with dispose_edittext; null means that no memory was
// to be had. Only the low 16 bits of the flags are kept, the same range that set_edittext_flag can
// change. Fields not set here, bounds included when none are given, keep what new_pointer_z put
// there.
edittext_data *new_edittext(const rectangle2d *bounds, uint32_t flags)
{
	edittext_data *edit = static_cast<edittext_data *>(new_pointer_z(sizeof(edittext_data)));
	if (!edit) return nullptr;
	edit->magic_cookie = EDITTEXT_MAGIC_COOKIE;
	get_dialog_color(&edit->color, _dialog_color_edit_text);
	edit->font = get_interface_font_index(0);
	edit->text_flags = _draw_string_center_vertical_flag | _draw_string_shadow_flag;
	edit->flags = flags & 0xFFFF;
	edit->maximum_length = MAXIMUM_EDITTEXT_LENGTH;
	if (bounds) edit->bounds = *bounds;
	return edit;
}

void dispose_edittext(edittext_data *edit)
{
	if (!edit_is_valid(edit)) return;
	// The cookie changes before the memory goes, so edit_is_valid can tell a disposed edit from a
	// live one as long as the block has not been reused.
	edit->magic_cookie = EDITTEXT_DISPOSED_COOKIE;
	dispose_pointer(edit);
}

// Copies at most buffer_length - 1 bytes and always terminates them: a 5-byte text in a buffer of
// 4 gives 3 bytes and the zero. With a bad edit or a length of zero or less the buffer is not
// written at all, so the caller cannot count on a terminated string then.
void get_edittext_string(edittext_data *edit, char *buffer, int32_t buffer_length)
{
	if (!edit_is_valid(edit) || buffer_length <= 0) return;
	int32_t length = std::min<int32_t>(text_length(edit), buffer_length - 1);
	memcpy(buffer, edit->string, size_t(length));
	buffer[length] = 0;
}

// A null string empties the field and a long one is cut at the field's current maximum length, so
// set the maximum first when it is to be raised. The caret goes to the start of the text.
void set_edittext_string(edittext_data *edit, const char *string)
{
	if (!edit_is_valid(edit)) return;
	size_t length = string ? strnlen(string, size_t(edit->maximum_length)) : 0;
	if (length) memcpy(edit->string, string, length);
	edit->string[length] = 0;
	cut_text(edit, int32_t(length));
	edit->selection_start = edit->selection_end = 0;
}

void set_edittext_bounds(edittext_data *edit, const rectangle2d *bounds)
{
	if (edit_is_valid(edit)) edit->bounds = *bounds;
}

// The text flags are replaced as a whole, whereas set_edit_text_text_format turns single ones on
// or off. A null colour keeps the present one.
void set_edittext_text_format(edittext_data *edit, int32_t font, uint32_t text_flags, const rgb_color *color)
{
	if (!edit_is_valid(edit)) return;
	edit->font = font;
	edit->text_flags = text_flags;
	if (color) edit->color = *color;
}

// A value out of range is logged and brought into range. The present text is cut at once, so that
// it does not exceed the new maximum; type_character relies on this when it adds up lengths.
void set_edittext_maximum_length(edittext_data *edit, int32_t maximum_length)
{
	if (!edit_is_valid(edit)) return;
	if (maximum_length < 0 || maximum_length > MAXIMUM_EDITTEXT_LENGTH)
	{
		log_message(VAEL_HERE, "assert: %s", "max_length>=0 && max_length<=MAXIMUM_EDITTEXT_LENGTH");
		maximum_length = std::clamp<int32_t>(maximum_length, 0, MAXIMUM_EDITTEXT_LENGTH);
	}
	edit->maximum_length = maximum_length;
	cut_text(edit, maximum_length);
}

void select_edit_text_range(edittext_data *edit, int32_t first, int32_t last)
{
	if (!edit_is_valid(edit)) return;
	int16_t length = text_length(edit);
	// The range is clamped and never ends up reversed. In a text of 5 bytes, 2 to 99 becomes 2 to
	// 5, 4 to 1 becomes a caret at 1, and any negative `last` gives a caret at 0.
	int32_t start = std::max<int32_t>(first, 0), end = std::min<int32_t>(last, length);
	if (start > length) start = length;
	if (end < start) start = end;
	if (end < 0) start = end = 0;
	// The ends move outward, so a character touched by the range is selected whole. A caret asked
	// for in the middle of a pair therefore becomes a selection of that pair.
	edit->selection_start = boundary_before(edit->string, start);
	edit->selection_end = boundary_after(edit->string, end);
}

void get_edit_text_selection_range(edittext_data *edit, int16_t *start, int16_t *end)
{
	if (!edit_is_valid(edit)) return;
	*start = edit->selection_start;
	*end = edit->selection_end;
}

// Sets the fixed end of a mouse drag and puts the caret there; extend_selection then measures from
// selection_click while the button is held.
void set_edit_text_select_click(edittext_data *edit, int32_t position)
{
	if (!edit_is_valid(edit)) return;
	edit->selection_click = boundary_before(edit->string, std::clamp<int32_t>(position, 0, text_length(edit)));
	select_edit_text_range(edit, edit->selection_click, edit->selection_click);
}

int16_t get_edit_text_select_click(edittext_data *edit)
{
	return edit_is_valid(edit) ? edit->selection_click : int16_t(0);
}

void set_edittext_flag(edittext_data *edit, uint32_t flag, bool value)
{
	if (!edit_is_valid(edit)) return;
	// Bits above the low 16 are ignored both when setting and when clearing.
	if (value) edit->flags |= flag & 0xFFFF;
	else edit->flags &= ~(flag & 0xFFFF);
}

bool get_edittext_flag(edittext_data *edit, uint32_t flag)
{
	return edit_is_valid(edit) && (edit->flags & flag) != 0;
}

// The engine only stores this value, but edit_control keeps the tick count there from which the
// caret's blinking is timed, so another use on an edit control would disturb the blink.
void set_edittext_user_refcon(edittext_data *edit, int32_t refcon)
{
	if (edit_is_valid(edit)) edit->user_refcon = refcon;
}

int32_t get_edittext_user_refcon(edittext_data *edit)
{
	return edit_is_valid(edit) ? edit->user_refcon : 0;
}

// For an edit control this is the state of the current mouse press, which its click verb reads and
// advances.
void set_edittext_last_click_meaning(edittext_data *edit, int16_t meaning)
{
	if (edit_is_valid(edit)) edit->last_click_meant = meaning;
}

int16_t get_edittext_last_click_meaning(edittext_data *edit)
{
	return edit_is_valid(edit) ? edit->last_click_meant : int16_t(_meant_nothing);
}

bool handle_edittext_action(edittext_data *edit, const action_data *action)
{
	if (!edit_is_valid(edit)) return false;
	bool used = apply_edittext_action(edit, action);
	// Removing bytes can make the bytes around them pair up anew (a lone lead
	// byte given from outside); the selection moves to the boundaries again.
	int16_t start = boundary_before(edit->string, edit->selection_start);
	// The comparison needs the old start, which is why the new one waits in a local variable. A
	// caret stays a caret instead of widening over a pair.
	edit->selection_end = edit->selection_end == edit->selection_start ? start : boundary_after(edit->string, edit->selection_end);
	edit->selection_start = start;
	return used;
}

// Tries the deleting keys first, then the movement keys, then typing. The result tells whether the
// key was used. Under _no_cursor_movement_flag the arrows, home and end are not treated as
// movement and go on to type_character like any other key.
static bool apply_edittext_action(edittext_data *edit, const action_data *action)
{
	bool shift = test_action_flag(action, _shift_down_bit) != 0;
	bool control = test_action_flag(action, _control_down_bit) != 0;
	bool moves = !(edit->flags & _no_cursor_movement_flag);
	int16_t length = text_length(edit);
	switch (action->key_code)
	{
		case _key_backspace:
			if (edit->selection_start != edit->selection_end)
			{
				remove_selection(edit);
			}
			else if (edit->selection_start > 0)
			{
				// The step back covers a whole character: with a pair in bytes 2-3 and the caret
				// at 4, the index becomes 2 and both bytes go. At the start of the text nothing is
				// removed, yet the key still counts as used.
				int32_t index = edit->selection_start;
				get_previous_character(edit->string, &index);
				remove_bytes(edit, int16_t(index), edit->selection_start);
				edit->selection_start = edit->selection_end = int16_t(index);
			}
			return true;
		case _key_forward_delete:
			if (edit->selection_start != edit->selection_end)
			{
				remove_selection(edit);
				return true;
			}
			if (edit->selection_start < length)
			{
				int32_t index = edit->selection_start;
				get_next_character(edit->string, &index);
				// The caret keeps its offset, since the text after it moves up to meet it.
				remove_bytes(edit, edit->selection_start, int16_t(index));
				return true;
			}
			break;
		default:
			break;
	}
	if (moves)
	{
		// No anchor is kept for the keyboard: these keys and the right arrow move the selection's
		// end, while the opposite ones move its start. With shift the other end stays, so the
		// selection can only grow. From 2 to 4, shift-left gives 1 to 4 and shift-right 2 to 5,
		// while a plain left gives a caret at 1.
		bool to_end = action->key_code == _key_end || action->key_code == _key_down_arrow || (control && action->key_code == _key_e);
		bool to_start = action->key_code == _key_home || action->key_code == _key_up_arrow || (control && action->key_code == _key_a);
		if (to_end)
		{
			edit->selection_end = length;
			if (!shift) edit->selection_start = edit->selection_end;
			return true;
		}
		if (to_start)
		{
			edit->selection_start = 0;
			if (!shift) edit->selection_end = edit->selection_start;
			return true;
		}
		if (action->key_code == _key_left_arrow)
		{
			if (edit->selection_start > 0)
			{
				int32_t index = edit->selection_start;
				get_previous_character(edit->string, &index);
				edit->selection_start = int16_t(index);
			}
			if (!shift) edit->selection_end = edit->selection_start;
			return true;
		}
		if (action->key_code == _key_right_arrow)
		{
			if (edit->selection_end < length)
			{
				int32_t index = edit->selection_end;
				get_next_character(edit->string, &index);
				edit->selection_end = int16_t(std::min<int32_t>(index, length));
			}
			if (!shift) edit->selection_start = edit->selection_end;
			return true;
		}
	}
	return type_character(edit, action);
}

// Works on a copy of the text: masks it if needed, splits it into lines, and draws each line in up
// to three pieces, before, inside and after the selection. The edit itself is not changed.
void draw_edittext(edittext_data *edit, bitmap_data *bitmap, bool focused)
{
	if (!edit_is_valid(edit)) return;
	char text[MAXIMUM_EDITTEXT_LENGTH + 1];
	int16_t length = text_length(edit);
	memcpy(text, edit->string, size_t(length) + 1);
	if (edit->flags & _edittext_is_password_flag) memset(text, PASSWORD_CHARACTER, size_t(length));
	const rectangle2d &bounds = edit->bounds;
	if (!(edit->flags & _no_shaded_background_flag))
	{
		frame_rectangle_clipped(bitmap, &black, &bounds, nullptr, 0x8000, get_transparency_table(_transparency_normal));
		// The fill stays one pixel inside the frame, so the two translucent layers do not overlap.
		rectangle2d inside = bounds;
		inset_rectangle2d(&inside, 1, 1);
		fill_rectangle_clipped(bitmap, &black, &inside, nullptr, 0x5555, get_transparency_table(_transparency_normal));
	}
	int16_t font = int16_t(edit->font);
	const font_definition *definition = get_font_definition(font);
	if (!definition) return;
	int16_t line_height = int16_t(definition->ascending_height + definition->descending_height);
	int16_t line_step = int16_t(line_height + definition->leading_height);
	int16_t width = int16_t(bounds.right - bounds.left - 2);
	// The lines are split below, with the edit's own flags, so the drawing calls must not wrap
	// them again.
	uint32_t flags = edit->text_flags & ~uint32_t(_draw_string_wrap_flag);

	// The lines; one line fills the bounds (and is centred in them when the flags say so).
	struct line
	{
		int16_t start, end;
	};
	line lines[MAXIMUM_EDITTEXT_LENGTH + 1];
	int32_t line_count = 0;
	// The first pass runs even for an empty text, which gives one empty line for the caret to
	// stand in. Each later pass takes at least one byte, so the array cannot overflow.
	for (int16_t start = 0; line_count == 0 || start < length;)
	{
		wrap_string_result result;
		wrap_string(text + start, _font_style_plain, font, width, edit->text_flags, &result);
		int16_t end = int16_t(start + std::max<int16_t>(result.line_length, 0));
		// When not even one character fits the width, one is taken all the same; otherwise the
		// loop would stand still.
		if (end <= start && start < length) end = boundary_after(text, start + 1);
		lines[line_count++] = {start, std::min(end, length)};
		if (end >= length || result.state == _wrap_string_end_of_string) break;
		start = end;
	}
	for (int32_t n = 0; n < line_count; ++n)
	{
		const line &l = lines[n];
		rectangle2d row = {int16_t(bounds.top + n * line_step), int16_t(bounds.left + 1), int16_t(bounds.top + n * line_step + line_step),
			int16_t(bounds.right - 1)};
		if (line_count == 1) row.top = bounds.top, row.bottom = bounds.bottom;
		int16_t ink_top = (flags & _draw_string_center_vertical_flag) ? int16_t(row.top + (row.bottom - row.top - line_height) / 2) : row.top;
		// Clamping cuts the selection to this line. For a line from 10 to 20, a selection of 5 to
		// 14 becomes 10 to 14, and one of 30 to 40 becomes 20 to 20, so the whole line is drawn as
		// the first piece.
		int16_t select_start = std::clamp(edit->selection_start, l.start, l.end), select_end = std::clamp(edit->selection_end, l.start, l.end);
		int16_t x = row.left;
		// Each call moves `x` on by the width it drew, so the pieces must be drawn from left to
		// right. The caret and the selection box also take their place from `x`.
		auto piece = [&](int16_t from, int16_t to, const rgb_color *color, uint32_t piece_flags) {
			if (to <= from) return;
			char part[MAXIMUM_EDITTEXT_LENGTH + 1];
			memcpy(part, text + from, size_t(to - from));
			part[to - from] = 0;
			rectangle2d where = row;
			where.left = x;
			draw_string(bitmap, nullptr, &where, &bounds, font, _font_style_plain, color, part, piece_flags, 0);
			x = int16_t(x + string_width(font, _font_style_plain, part));
		};
		piece(l.start, select_start, &edit->color, flags);
		bool caret_here = edit->selection_start >= l.start && (edit->selection_start < l.end || n == line_count - 1);
		if (focused && !(edit->flags & _no_cursor_flag) && edit->selection_start == edit->selection_end && caret_here &&
			(edit->flags & _cursor_is_visible_flag))
		{
			point2d top = {int16_t(x + 1), ink_top}, bottom = {int16_t(x + 1), int16_t(ink_top + line_height - 1)};
			draw_line(bitmap, &edit->color, 0, nullptr, &bounds, &top, &bottom);
		}
		if (select_end > select_start)
		{
			char part[MAXIMUM_EDITTEXT_LENGTH + 1];
			// The selected part is measured ahead of being drawn, because its box has to lie under
			// the letters.
			memcpy(part, text + select_start, size_t(select_end - select_start));
			part[select_end - select_start] = 0;
			// Every line but the last adds the leading, so that the boxes of a selection over
			// several lines meet without gaps.
			int16_t high = int16_t(line_height + (n < line_count - 1 ? definition->leading_height : 0));
			rectangle2d box = {ink_top, x, int16_t(ink_top + high), int16_t(x + string_width(font, _font_style_plain, part))};
			fill_rectangle_clipped(bitmap, &white, &box, &bounds, 0x4000, get_transparency_table(_transparency_normal));
			piece(select_start, select_end, &black, flags & ~uint32_t(_draw_string_shadow_flag));
		}
		piece(select_end, l.end, &edit->color, flags);
	}
}

// ---------------------------------------------------------------- the controls

namespace {

// The cast holds only for items run by the controls below. Callers for which an item without an
// edit is acceptable pass `quiet` to avoid the log line.
edittext_data *edit_of(dialog_data *dialog, int16_t item, bool quiet = false)
{
	edittext_data *edit = static_cast<edittext_data *>(get_dialog_item_extra_data(dialog, item));
	if (!edit && !quiet) log_message(VAEL_HERE, "assert: %s", "edit");
	return edit;
}

// The text position under a dialog-relative point, as drawn (masked for a password); -1 when nothing is hit.
int16_t click_position(const edittext_data *edit, point2d point)
{
	char text[MAXIMUM_EDITTEXT_LENGTH + 1];
	int16_t length = text_length(edit);
	memcpy(text, edit->string, size_t(length) + 1);
	if (edit->flags & _edittext_is_password_flag) memset(text, PASSWORD_CHARACTER, size_t(length));
	int16_t end = NONE;
	find_string_click_point_wrapped(int16_t(edit->font), _font_style_plain, text, int16_t(edit->bounds.right - edit->bounds.left - 4),
		int16_t(point.x - edit->bounds.left + 1), int16_t(point.y - edit->bounds.top - 1), &end);
	// In a masked field a hit may fall between the two mask characters of one pair; this moves it
	// back to the pair's start in the real text.
	return end < 0 ? int16_t(NONE) : boundary_before(edit->string, end);
}

// A point left of the field means the start of the text; one past its right side, or one that hits
// nothing, means the end. With `grow` the present selection is only widened: 2 to 5 with a hit at
// 3 stays as it is. Without it the selection runs from the click's anchor in either direction:
// anchor 4 gives 1 to 4 for a hit at 1, and 4 to 7 for a hit at 7.
void extend_selection(edittext_data *edit, point2d point, bool grow)
{
	int16_t length = text_length(edit);
	int16_t position;
	if (point.x < edit->bounds.left) position = 0;
	else if (point.x - edit->bounds.left + 1 > edit->bounds.right - edit->bounds.left - 4) position = length;
	else
	{
		position = click_position(edit, point);
		if (position == NONE) position = length;
	}
	if (grow)
	{
		edit->selection_start = std::min(edit->selection_start, position);
		edit->selection_end = std::max(edit->selection_end, position);
	}
	else
	{
		select_edit_text_range(edit, std::min(edit->selection_click, position), std::max(edit->selection_click, position));
	}
}

// `extra_flags` counts only when the edit is created; for the other verbs the edit's own flags
// decide.
intptr_t edit_control(int16_t verb, dialog_data *dialog, int16_t item, void *parameters, uint32_t extra_flags)
{
	switch (verb)
	{
		case _control_new_verb:
		{
			const param_control_new_verb *p = static_cast<const param_control_new_verb *>(parameters);
			edittext_data *edit = new_edittext(&p->definition->bounds, p->definition->flags | _draw_focus_box_flag | extra_flags);
			if (!edit) return 0;
			set_edittext_string(edit, p->text);
			edit->user_refcon = int32_t(machine_tick_count());
			return reinterpret_cast<intptr_t>(edit);
		}
		case _control_dispose_verb:
			dispose_edittext(static_cast<edittext_data *>(static_cast<param_control_dispose_verb *>(parameters)->data));
			return 0;
		case _control_click_verb:
		{
			edittext_data *edit = edit_of(dialog, item);
			if (!edit) return 0;
			const action_data &action = static_cast<param_control_click_verb *>(parameters)->action;
			// A click verb without the left button ends the press, and the next one starts afresh.
			// Without this reset the field would ignore or misread every later press.
			if (!test_action_flag(&action, _left_mouse_down_bit))
			{
				edit->last_click_meant = _meant_nothing;
				return 0;
			}
			// A press on a field without the focus only focuses it and is marked _meant_focus,
			// which neither branch here handles; holding the button then changes nothing, and the
			// selection made on gaining focus survives. A press on the focused field places the
			// caret, and further click verbs with the button down drag the selection.
			if (edit->last_click_meant == _meant_place_cursor)
			{
				extend_selection(edit, action.pointer, false);
				set_dialog_item_dirty(dialog, item);
			}
			else if (edit->last_click_meant == _meant_nothing)
			{
				if (get_dialog_focus(dialog) != item)
				{
					set_dialog_focus(dialog, item);
					edit->last_click_meant = _meant_focus;
				}
				else
				{
					if (test_action_flag(&action, _shift_down_bit))
					{
						extend_selection(edit, action.pointer, true);
					}
					else
					{
						int16_t position = click_position(edit, action.pointer);
						// A click that hits no text puts the caret at the end.
						set_edit_text_select_click(edit, position == NONE ? text_length(edit) : position);
					}
					edit->last_click_meant = _meant_place_cursor;
					edit->user_refcon = int32_t(machine_tick_count());
				}
				set_dialog_item_dirty(dialog, item);
			}
			return 0;
		}
		case _control_key_verb:
		{
			edittext_data *edit = edit_of(dialog, item);
			if (!edit || !bitmap_get_item_visible(dialog, item)) return 0;
			const action_data &action = static_cast<param_control_key_verb *>(parameters)->action;
			bool used = handle_edittext_action(edit, &action);
			// The listener runs after the edit has taken the key, so it sees the new text, and it
			// is told of unused keys as well. It must not dispose the edit, which is written to
			// right after.
			if (edit->key_listener) edit->key_listener(dialog, item, &action);
			edit->user_refcon = int32_t(machine_tick_count());
			return used;
		}
		case _control_focus_verb:
		{
			edittext_data *edit = edit_of(dialog, item);
			if (!edit) return 0;
			// Losing the focus drops the selection and leaves the caret at the end. Gaining it
			// selects the whole text, so that typing replaces it, but is refused with 0 for a
			// hidden or disabled item.
			if (!static_cast<param_control_focus_verb *>(parameters)->gaining_focus)
			{
				int16_t length = text_length(edit);
				edit->selection_start = edit->selection_end = length;
				return 1;
			}
			if (!bitmap_get_item_visible(dialog, item) || !bitmap_get_item_enabled(dialog, item)) return 0;
			select_edit_text_range(edit, 0, text_length(edit));
			return 1;
		}
		case _control_requires_idle_time_verb: return 1;
		case _control_idle_verb:
		{
			edittext_data *edit = edit_of(dialog, item);
			if (!edit || get_dialog_focus(dialog) != item || edit->selection_start != edit->selection_end) return 0;
			// The unsigned subtraction stays right when the tick count wraps. After 2300 ticks the
			// caret is 300 into its cycle of 1000 and shows if that is below
			// EDITTEXT_CURSOR_VISIBLE_TIME. Keys and caret clicks restart the count, so the caret
			// begins its visible part again. A result of 1 is given only when the state flips.
			bool visible = (uint32_t(machine_tick_count()) - uint32_t(edit->user_refcon)) % 1000 < EDITTEXT_CURSOR_VISIBLE_TIME;
			if (visible == ((edit->flags & _cursor_is_visible_flag) != 0)) return 0;
			set_edittext_flag(edit, _cursor_is_visible_flag, visible);
			return 1;
		}
		case _control_draw_verb:
		{
			edittext_data *edit = edit_of(dialog, item);
			control_data *control = find_control(dialog, item);
			if (!edit || !control) return 0;
			const param_control_draw_verb *p = static_cast<const param_control_draw_verb *>(parameters);
			bool focused = (p->draw_flags & _control_focused_draw_flag) != 0;
			if (focused && (edit->flags & _draw_focus_box_flag))
			{
				rgb_color color;
				get_dialog_color(&color, _dialog_color_focus_box);
				rectangle2d outside = control->bounds, inside = control->bounds;
				// A negative inset enlarges the rectangle, so the outer frame lies 4 pixels
				// outside the control's bounds.
				inset_rectangle2d(&outside, -4, -4);
				frame_rectangle_clipped(p->dialog_bitmap, &color, &outside, nullptr, 0x8000, get_transparency_table(_transparency_normal));
				frame_rectangle_clipped(p->dialog_bitmap, &color, &inside, nullptr, 0, nullptr);
			}
			draw_edittext(edit, p->dialog_bitmap, focused);
			return 0;
		}
		default:
			return default_control_handler(verb, dialog, item, parameters);
	}
}

} // namespace

intptr_t edittext_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	return edit_control(verb, dialog, item, parameters, 0);
}

intptr_t password_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	return edit_control(verb, dialog, item, parameters, _edittext_is_password_flag);
}

// The field shows a key's name in an ordinary edit and leaves creation, focus and drawing to
// edit_control. It handles clicks and keys itself, so a click places no caret and a key is not
// typed as text.
intptr_t keybinding_control_def_proc(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		case _control_new_completion_verb:
		{
			int16_t list = string_list_tag_to_string_index(INTERNAL_KEY_NAMES_TAG);
			if (list == NONE) log_message(VAEL_HERE, "assert: %s", "key_list_index!= NONE");
			// The item's refcon holds the index of the key-name list from here on;
			// set_keybinding_control_key reads it, so this verb must come before any key is set.
			set_dialog_item_refcon(dialog, item, list);
			return 0;
		}
		case _control_click_verb:
		{
			edittext_data *edit = edit_of(dialog, item);
			if (!edit) return 0;
			const action_data &action = static_cast<param_control_click_verb *>(parameters)->action;
			if (test_action_flag(&action, _left_mouse_down_bit))
			{
				if (edit->last_click_meant == _meant_nothing && get_dialog_focus(dialog) != item) set_dialog_focus(dialog, item);
				// Marking the press keeps the focus from being requested again while the button
				// stays down.
				edit->last_click_meant = _meant_focus;
			}
			else
			{
				edit->last_click_meant = _meant_nothing;
			}
			return 0;
		}
		case _control_key_verb:
		{
			const action_data &action = static_cast<param_control_key_verb *>(parameters)->action;
			// The key code is taken whatever the key is, so backspace or an arrow can be bound too
			// instead of editing the text.
			set_keybinding_control_key(dialog, item, action.key_code);
			handle_tab(dialog, true);
			return 1;
		}
		default:
			return edit_control(verb, dialog, item, parameters, 0);
	}
}

// A null string clears the field. The caret returns to the start of the text.
void set_bitmap_dialog_edit_item_text(dialog_data *dialog, int16_t item, const char *string)
{
	edittext_data *edit = edit_of(dialog, item);
	if (!edit) return;
	set_edittext_string(edit, string);
	set_dialog_item_dirty(dialog, item);
}

void get_bitmap_dialog_edit_item_text(dialog_data *dialog, int16_t item, char *buffer, int32_t buffer_length)
{
	if (edittext_data *edit = edit_of(dialog, item)) get_edittext_string(edit, buffer, buffer_length);
}

void set_bitmap_dialog_edit_item_maximum_length(dialog_data *dialog, int16_t item, int32_t maximum_length)
{
	if (edittext_data *edit = edit_of(dialog, item)) set_edittext_maximum_length(edit, maximum_length);
}

void select_bitmap_dialog_edit_item_text(dialog_data *dialog, int16_t item, int32_t first, int32_t last)
{
	edittext_data *edit = edit_of(dialog, item);
	if (!edit) return;
	select_edit_text_range(edit, first, last);
	set_dialog_item_dirty(dialog, item);
}

void set_edit_text_text_format(dialog_data *dialog, int16_t item, uint32_t text_flag, bool value)
{
	edittext_data *edit = edit_of(dialog, item, true);
	if (!edit) return;
	if (value) edit->text_flags |= text_flag;
	else edit->text_flags &= ~text_flag;
}

void set_edit_text_flag(dialog_data *dialog, int16_t item, uint32_t flag, bool value)
{
	edittext_data *edit = edit_of(dialog, item, true);
	if (!edit) return;
	set_edittext_flag(edit, flag, value);
	set_dialog_item_dirty(dialog, item);
}

// Replaces the listener set before; null removes it, as the key verb tests for one before calling.
void set_edit_text_key_listener(dialog_data *dialog, int16_t item, edittext_key_listener listener)
{
	if (edittext_data *edit = edit_of(dialog, item, true)) edit->key_listener = listener;
}

// Only the key's name is stored, as the field's text; the key code itself is not kept here, so a
// caller that needs it must remember it. The name is cut like any other text at the field's
// maximum length.
void set_keybinding_control_key(dialog_data *dialog, int16_t item, int16_t key_code)
{
	edittext_data *edit = edit_of(dialog, item);
	if (!edit) return;
	set_edittext_string(edit, dialog_key_string(int16_t(get_dialog_item_refcon(dialog, item)), key_code));
	set_dialog_item_dirty(dialog, item);
}
