// The verbs of a progress procedure (progress_function in progress_dialogs.h):
// the network library's waits call it with these, so both include this alone.
#pragma once

#include <cstdint>

enum : int16_t
{
	_open_progress_bar_dialog = 0,
	_open_progress_infinite_dialog,
	_open_progress_bar_dialog_plugin,
	_close_progress_dialog,
	_idle_progress_dialog,
	_set_progress_bar_dialog,
	_set_progress_bar_message,
	_render_progress_dialog
};
