// Fuzzes the dialog tag reader: each input becomes the data of the 'bina'
// tag "fuzz", which new_dialog builds with a drawing stand-in registered for
// the usual type codes; the dialog is then clicked, tabbed, drawn and closed.
#include <cstdint>
#include <cstring>
#include <vector>

#include "dialogs.h"
#include "drawing.h"
#include "errors.h"
#include "fuzz_support.h"
#include "tag_files.h"

namespace {

// Each input goes through foundation file 0 under this name: it is written there, the tag files
// are opened, and new_dialog asks for the same name. The dialog is driven and disposed, and the
// files are closed before the next input.
constexpr tag fuzzed_tag = make_tag("fuzz");

// Answers focus, draw and key verbs itself and leaves the rest to default_control_handler, so no
// real control is needed.
intptr_t stand_in(int16_t verb, dialog_data *dialog, int16_t item, void *parameters)
{
	switch (verb)
	{
		// Only odd items accept focus (item 3 does, item 4 does not), so tabbing meets both
		// answers.
		case _control_focus_verb: return static_cast<param_control_focus_verb *>(parameters)->gaining_focus && (item & 1);
		case _control_draw_verb:
		{
			control_data *control = find_control(dialog, item);
			bitmap_data *bitmap = static_cast<param_control_draw_verb *>(parameters)->dialog_bitmap;
			if (control) fill_rectangle_clipped(bitmap, &white, &control->bounds, nullptr, 0, nullptr);
			return 0;
		}
		case _control_key_verb: return 1;
		default: return default_control_handler(verb, dialog, item, parameters);
	}
}

// The foundation comes first because it enters the folder in which the tag files are then written
// by relative path.
bool set_up(void)
{
	if (!fuzz_start_foundation("dialog_fuzzer")) return false;
	if (!fuzz_start_tag_files()) return false;
	for (tag type : {DIALOG_BUTTON_TAG, DIALOG_STATIC_TEXT_ITEM_TAG, DIALOG_EDITTEXT_TAG}) register_control_handler(type, stand_in);
	return true;
}

action_data action_at(int16_t x, int16_t y, bool down, bool click)
{
	action_data action = {};
	action.time_delta = 1;
	action.pointer = {x, y};
	action.ascii_code = NONE;
	action.key_code = NONE;
	if (down) set_action_flag(&action, _left_mouse_down_bit);
	if (click) set_action_flag(&action, _left_mouse_click_bit);
	return action;
}

} // namespace

FUZZ_INITIALIZE_WITH_ABSOLUTE_PATHS()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Runs once per process; if it fails, the stored false makes each later input return at once.
	static bool ready = set_up();
	static bitmap_data *screen = new_bitmap(640, 480, 0, _16bit_565_encoding, 0);
	if (!ready || !screen || size > (1u << 20)) return 0;
	const std::vector<fuzz_tag> tags = {{DIALOG_GROUP_TAG, fuzzed_tag, 1, "fuzzed dialog", std::vector<uint8_t>(data, data + size)}};
	if (!fuzz_write_foundation_file(0, tags)) return 0;
	if (!tag_files_open(true, nullptr, 0, -1)) return 0;
	dialog_data *dialog = new_dialog(fuzzed_tag, nullptr, nullptr, 2, uint16_t(size & 0xff));
	if (dialog)
	{
		// The pointer position follows from the input size, within the 640 by 480 screen: 1000
		// bytes give x 360 and y 40.
		int16_t x = int16_t(size % 640), y = int16_t(size % 480);
		// One press with its click, then two actions with the button up at the same point.
		action_data actions[] = {action_at(x, y, true, true), action_at(x, y, false, false), action_at(x, y, false, false)};
		for (action_data &action : actions) dialogs_handled_action(&action);
		action_data tab = action_at(0, 0, false, false);
		tab.key_code = _key_tab;
		dialogs_handled_action(&tab);
		idle_dialogs();
		render_dialogs(screen);
		dispose_dialog(dialog);
	}
	// Closed before the next input writes foundation file 0 again.
	tag_files_close();
	reset_error_state();
	return 0;
}
