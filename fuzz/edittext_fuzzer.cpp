// Drives the edit-text engine with random records: keys (the caret keys,
// deletes, Control and Shift), characters (double-byte ones and lone lead
// bytes included), selections, cuts and new texts, in a language the input
// chooses. After every record the text holds at most its maximum, ends in
// its zero, and the selection lies in order inside it, never inside a pair.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dialogs.h"
#include "errors.h"
#include "fuzz_support.h"
#include "text_characters.h"

namespace {

bool on_boundary(const char *text, int32_t position)
{
	int32_t index = 0;
	while (index < position) index += double_byte_character(text + index) ? 2 : 1;
	return index == position;
}

void check(edittext_data *edit)
{
	size_t length = strnlen(edit->string, sizeof(edit->string));
	if (length >= sizeof(edit->string) || int32_t(length) > edit->maximum_length) abort();
	if (edit->selection_start < 0 || edit->selection_start > edit->selection_end || edit->selection_end > int32_t(length)) abort();
	if (!on_boundary(edit->string, edit->selection_start) || !on_boundary(edit->string, edit->selection_end)) abort();
}

const int16_t keys[] = {_key_backspace, _key_forward_delete, _key_end, _key_down_arrow, _key_e, _key_home, _key_up_arrow, _key_a,
	_key_left_arrow, _key_right_arrow, _key_return, NONE};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_script script = {data, size, 0};
	text_characters_set_language(int16_t(script.u8() % 6));
	rectangle2d bounds = {0, 0, 20, 200};
	edittext_data *edit = new_edittext(&bounds, script.u8());
	if (!edit) return 0;
	while (!script.done())
	{
		uint8_t kind = script.u8();
		switch (kind % 6)
		{
			case 0:
			{
				char text[300];
				size_t length = script.u8();
				for (size_t i = 0; i < length; ++i) text[i] = char(script.u8() | 1);
				text[length] = 0;
				set_edittext_string(edit, text);
				break;
			}
			case 1: set_edittext_maximum_length(edit, script.u8()); break;
			case 2: select_edit_text_range(edit, int16_t(script.u16()), int16_t(script.u16())); break;
			case 3: set_edit_text_select_click(edit, int16_t(script.u16())); break;
			default:
			{
				action_data action = {};
				action.key_code = keys[script.u8() % (sizeof(keys) / sizeof(keys[0]))];
				action.ascii_code = (kind & 8) ? int16_t(script.u16()) : int16_t(script.u8());
				if (kind & 16) set_action_flag(&action, _shift_down_bit);
				if (kind & 32) set_action_flag(&action, _control_down_bit);
				handle_edittext_action(edit, &action);
				break;
			}
		}
		check(edit);
	}
	dispose_edittext(edit);
	text_characters_set_language(_language_roman);
	reset_error_state();
	return 0;
}
