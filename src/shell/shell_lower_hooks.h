// shell_lower_hooks: what the shell calls of the dialog engine and the
// renderer until their façades are on main.
//
// Both are lower layers, built at the same time as the shell; until their
// headers land the shell reaches them through these slots, whose defaults
// are those of a program without dialogs or a renderer: no modal loop, no
// dialog takes an action, nothing is dirty or drawn, and no screenshot can
// be made. Each slot goes once its owner's call can be made directly.
#pragma once

#include <cstdint>

#include "bitmaps.h"
#include "input_actions.h"
#include "render_surfaces.h"

struct shell_dialog_hooks
{
	void (*register_vael_controls)(void);
	bool (*modal_loop_handled_action)(action_data *action);
	bool (*dialogs_handled_action)(action_data *action);
	void (*idle_dialogs)(void);
	// Whether a dialog needs drawing, the union of the dirty rectangles and
	// whether the screen must first be erased to black.
	bool (*dialogs_are_dirty)(rectangle2d *dirty, bool *erase);
	// Into the bitmap, or (none) into each dialog's own bitmap.
	void (*render_dialogs)(bitmap_data *destination);
	void (*close_all_dialogs)(void);
};

struct shell_render_hooks
{
	void (*render_scene)(view_data *view);
	// A copy of the screen, or a rendering of the view at that size; none
	// when it cannot be made. The caller frees it.
	bitmap_data *(*capture_screenshot)(void);
	bitmap_data *(*render_screenshot)(int16_t width, int16_t height);
};

void register_shell_dialog_hooks(const shell_dialog_hooks *hooks);
void register_shell_render_hooks(const shell_render_hooks *hooks);

void register_vael_controls(void);
bool modal_loop_handled_action(action_data *action);
bool dialogs_handled_action(action_data *action);
void idle_dialogs(void);
bool dialogs_are_dirty(rectangle2d *dirty, bool *erase);
void render_dialogs(bitmap_data *destination);
void close_all_dialogs(void);
void render_scene(view_data *view);
bitmap_data *capture_screenshot(void);
bitmap_data *render_screenshot(int16_t width, int16_t height);
