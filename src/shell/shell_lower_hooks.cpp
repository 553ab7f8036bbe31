// shell_lower_hooks: the defaults of a program without dialogs or renderer.
#include "shell_lower_hooks.h"

#include "slot_tables.h"

namespace
{

void default_nothing(void) {}
bool default_not_handled(action_data *) { return false; }
bool default_not_dirty(rectangle2d *, bool *erase)
{
	// The rectangle is left unwritten, so the caller must zero it beforehand, as idle_vael does.
	// The erase pointer may be null.
	if (erase) *erase = false;
	return false;
}
void default_render_dialogs(bitmap_data *) {}
void default_render_scene(view_data *) {}
// Null stands for no picture, so a caller must test for it before writing or freeing.
bitmap_data *default_capture_screenshot(void) { return nullptr; }
bitmap_data *default_render_screenshot(int16_t, int16_t) { return nullptr; }

// The slots are filled by position, in the order of shell_dialog_hooks. Several share one
// signature, such as the two handled_action slots, so exchanging them would still compile and send
// actions to the wrong hook.
shell_dialog_hooks dialog_hooks = {
	default_nothing, // register_vael_controls
	default_not_handled, // modal_loop_handled_action
	default_not_handled, // dialogs_handled_action
	default_nothing, // idle_dialogs
	default_not_dirty,
	default_render_dialogs,
	default_nothing, // close_all_dialogs
};

shell_render_hooks render_hooks = {
	default_render_scene,
	default_capture_screenshot,
	default_render_screenshot,
};

} // namespace

void register_shell_dialog_hooks(const shell_dialog_hooks *hooks) { take_filled_slots(&dialog_hooks, hooks); }
void register_shell_render_hooks(const shell_render_hooks *hooks) { take_filled_slots(&render_hooks, hooks); }

// These calls read the slot each time, so a hook registered later takes effect from the next call.
// They make no null test, so each slot must hold a function, which the defaults provide from the
// start.
void register_vael_controls(void) { dialog_hooks.register_vael_controls(); }
bool modal_loop_handled_action(action_data *action) { return dialog_hooks.modal_loop_handled_action(action); }
bool dialogs_handled_action(action_data *action) { return dialog_hooks.dialogs_handled_action(action); }
void idle_dialogs(void) { dialog_hooks.idle_dialogs(); }
bool dialogs_are_dirty(rectangle2d *dirty, bool *erase) { return dialog_hooks.dialogs_are_dirty(dirty, erase); }
void render_dialogs(bitmap_data *destination) { dialog_hooks.render_dialogs(destination); }
void close_all_dialogs(void) { dialog_hooks.close_all_dialogs(); }
void render_scene(view_data *view) { render_hooks.render_scene(view); }
bitmap_data *capture_screenshot(void) { return render_hooks.capture_screenshot(); }
bitmap_data *render_screenshot(int16_t width, int16_t height) { return render_hooks.render_screenshot(width, height); }
