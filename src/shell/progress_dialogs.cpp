// progress_dialogs: the progress dialogs and their preference record.
//
// A map load cannot know its steps ahead, so the bar is scaled by the steps
// the last load took, kept in the 'progress' record (41 before the first).
// The bar's fraction is clamped to a full bar: a load that takes more steps
// than the last one stays full instead of overflowing the 16-bit fraction.
// The texts of 'in05' are data (a plugin may bring its own), so they go
// through the checked formatter with the one name they take.
#include "progress_dialogs.h"

#include <cstdio>
#include <cstring>

#include "collections.h"
#include "dialogs.h"
#include "errors.h"
#include "mesh.h"
#include "preferences.h"
#include "services_shell.h"
#include "shell_hooks.h"
#include "shell_main.h"
#include "string_lists.h"
#include "tag_files.h"
#include "text_format.h"

// Keeps a single progress dialog and moves its bar one counted step at a time. Opening a map load
// takes the expected number of steps from the preference record, each update raises the count and
// redraws, and closing stores the count reached as the next load's maximum. Restoring a saved game
// uses the same dialog and steps, but its caller supplies the maximum and the record is left
// alone. progress_function offers the dialog through messages instead. They all share
// progress_bar_globals, whose dialog pointer is null while nothing is open.
extern constexpr byte_swap_code progress_preferences_byte_swapping_data[] = {_begin_bs_array, 1, _2byte, _2byte, _4byte, _end_bs_array};
// The fields add up to 2 + 2 + 4 = 8 bytes. A record size that no longer agrees with the
// description stops the build.
static_assert(byte_swap_description_size(progress_preferences_byte_swapping_data) == PROGRESS_PREFERENCES_SIZE);

namespace
{

constexpr tag STRING_LIST_TAG = make_tag("stli");
// Marks a dialog that was not opened for a plugin, so the quiet period in render_progress_dialog
// does not apply to it.
constexpr uint32_t NO_PLUGIN_TIME = 0xFFFFFFFFu;

enum
{
	AU_TITLE_SIZE = 4096
};

preferences_globals progress_preferences_globals = {"progress", PROGRESS_PREFERENCES_SIZE, PROGRESS_PREFERENCES_VERSION_NUMBER,
	default_progress_preferences, nullptr, progress_preferences_byte_swapping_data, PREFERENCES_GLOBALS_VERSION_CODE, nullptr};

progress_bar_globals_data progress_bar_globals = {nullptr, false, false, 0, 0, 0, 0, NO_PLUGIN_TIME};
char au_title[AU_TITLE_SIZE];

// String `index` of 'in05' with `name` in its one %s; empty when missing.
void progress_string(int16_t index, const char *name, char *text, size_t size)
{
	// Emptied first, so each early return leaves a usable string.
	text[0] = 0;
	if (!tag_file_exists(STRING_LIST_TAG, PROGRESS_STRING_LIST_TAG)) return;
	const int16_t list = string_list_tag_to_string_index(PROGRESS_STRING_LIST_TAG);
	if (list == NONE || index >= count_strings_in_list(list)) return;
	const char *format = get_string_from_list(list, index);
	if (format) format_checked_string(text, size, format, {format_text(name ? name : "")});
}

bool open_progress_dialog(bool has_bar, const char *text)
{
	// An open dialog is left as it is and the second request is refused.
	if (progress_bar_globals.dialog)
	{
		log_message(VAEL_HERE, "assert: %s", "!progress_bar_globals.dialog");
		return false;
	}
	const tag dialog_tag = has_bar ? PROGRESS_BAR_DIALOG_TAG : PROGRESS_NO_BAR_DIALOG_TAG;
	if (!tag_file_exists(DIALOG_GROUP_TAG, dialog_tag)) return false;
	dialog_data *dialog = new_dialog(dialog_tag, nullptr, nullptr, -1, _dialog_has_bevel_flag | _dialog_is_centered_flag);
	if (!dialog) return false;
	const int16_t background = try_and_get_collection_index(has_bar ? PROGRESS_BAR_BACKGROUND_TAG : PROGRESS_NO_BAR_BACKGROUND_TAG);
	if (background != NONE) set_dialog_background(dialog, background, 0);
	// Stored only once the dialog exists. The other functions test this pointer to learn whether
	// there is anything to update.
	progress_bar_globals.dialog = dialog;
	progress_bar_globals.has_bar = has_bar;
	set_bitmap_dialog_static_item_text(dialog, iPROGRESS_MESSAGE, text && text[0] ? text : "Loading...");
	return true;
}

void close_progress_dialog(void)
{
	if (progress_bar_globals.dialog) dispose_dialog(progress_bar_globals.dialog);
	// Reset so that a second close does nothing and a new dialog can be opened.
	progress_bar_globals.dialog = nullptr;
}

void set_bar(int16_t fraction)
{
	if (!progress_bar_globals.dialog) return;
	// The dialog without a bar has no bar to set, so callers test has_bar first and this message
	// marks a call that did not.
	if (!progress_bar_globals.has_bar)
	{
		log_message(VAEL_HERE, "assert: %s", "progress_bar_globals.has_bar");
		return;
	}
	set_progress_bar_fraction(progress_bar_globals.dialog, iBAR, fraction);
}

void render_progress_dialog(void)
{
	dialog_data *dialog = progress_bar_globals.dialog;
	if (!dialog) return;
	// A dialog opened for a plugin is not drawn until the quiet time has passed, so a short
	// operation shows nothing.
	if (progress_bar_globals.plugin_started_time != NO_PLUGIN_TIME &&
		machine_tick_count() - progress_bar_globals.plugin_started_time < PLUGIN_PROGRESS_QUIET_MILLISECONDS)
		return;
	rectangle2d dirty = {}, bounds;
	bool erase = false;
	get_dialog_bounds(dialog, &bounds);
	if (!dialogs_are_dirty(&dirty, &erase)) return;
	// Strict comparisons: a dirty area that ends at 100 does not overlap a dialog that starts at
	// 100. Drawing is skipped when the change lies elsewhere.
	const bool overlaps = dirty.left < bounds.right && bounds.left < dirty.right && dirty.top < bounds.bottom && bounds.top < dirty.bottom;
	if (overlaps) draw_dialogs_immediately();
}

bool one_pass(void *, action_data *action)
{
	return action == nullptr;
}

void step_bar(void)
{
	// Steps count only while a dialog is open.
	if (!progress_bar_globals.dialog) return;
	++progress_bar_globals.count;
	if (progress_bar_globals.has_bar) set_bar(progress_bar_fraction(progress_bar_globals.count, progress_bar_globals.maximum_count));
	render_progress_dialog();
}

progress_preferences_data *progress_record(void)
{
	// Read on first use and kept after that. The data can still be null when reading fails, so
	// callers test the result.
	if (!progress_preferences_globals.data) read_preferences_convert(&progress_preferences_globals, nullptr);
	return static_cast<progress_preferences_data *>(progress_preferences_globals.data);
}

} // namespace

void default_progress_preferences(void *record)
{
	progress_preferences_data *preferences = static_cast<progress_preferences_data *>(record);
	memset(preferences, 0, sizeof(*preferences));
	preferences->maximum_count = MAXIMUM_COUNT_GUESS;
}

progress_preferences_data read_progress_preferences(void)
{
	progress_preferences_data record;
	// Starting from the defaults gives the caller a usable record even when none can be read. The
	// result is a copy, so changing it does not change the stored one.
	default_progress_preferences(&record);
	if (const progress_preferences_data *stored = progress_record()) record = *stored;
	return record;
}

int16_t progress_bar_fraction(int32_t count, int32_t maximum)
{
	// A maximum of zero or less would divide by zero or turn the bar backwards, so the guess
	// replaces it.
	if (maximum <= 0) maximum = MAXIMUM_COUNT_GUESS;
	// Multiplied in 64 bits so that a large count cannot overflow. With a maximum of 41, step 20
	// gives 5120 / 41 = 124, and step 50 gives 312, which is cut to 256.
	const int64_t fraction = int64_t(count) * 256 / maximum;
	return int16_t(fraction > 256 ? 256 : fraction < 0 ? 0 : fraction);
}

bool progress_function(int16_t message, const char *text_message, int32_t bar_fraction)
{
	switch (message)
	{
	case _open_progress_bar_dialog:
	case _open_progress_infinite_dialog:
	case _open_progress_bar_dialog_plugin:
		// Opening returns false whether or not it worked. Among these messages only idle can
		// return true, when Cancel was chosen.
		if (!open_progress_dialog(message != _open_progress_infinite_dialog, text_message)) return false;
		if (message == _open_progress_bar_dialog_plugin)
		{
			bitmap_set_item_visible(progress_bar_globals.dialog, iPROGRESS_CANCEL, false);
			progress_bar_globals.plugin_started_time = machine_tick_count();
		}
		else
		{
			progress_bar_globals.plugin_started_time = NO_PLUGIN_TIME;
		}
		return false;
	case _close_progress_dialog: close_progress_dialog(); return false;
	case _idle_progress_dialog:
		if (!progress_bar_globals.dialog) return false;
		// The one place where the Cancel button is noticed; it needs regular idle messages to be
		// seen.
		return custom_modal_dialog(progress_bar_globals.dialog, nullptr, one_pass) == iPROGRESS_CANCEL;
	// Clamped before it is narrowed to 16 bits. Otherwise 65536 would become 0 and show an empty
	// bar instead of a full one.
	case _set_progress_bar_dialog: set_bar(int16_t(bar_fraction < 0 ? 0 : bar_fraction > 256 ? 256 : bar_fraction)); return false;
	case _set_progress_bar_message:
		if (progress_bar_globals.dialog) set_bitmap_dialog_static_item_text(progress_bar_globals.dialog, iPROGRESS_MESSAGE, text_message ? text_message : "");
		return false;
	case _render_progress_dialog: render_progress_dialog(); return false;
	default: vhalt(); return false;
	}
}

void shell_open_map_loading_progress_dialog(tag mesh_tag, bool cached)
{
	const progress_preferences_data record = read_progress_preferences();
	progress_bar_globals.maximum_count = record.maximum_count;
	progress_bar_globals.duration = record.machine_ticks_elapsed;
	progress_bar_globals.count = 0;
	// A stored maximum of 0 gives nothing to scale by, so the dialog without a bar is opened
	// instead.
	progress_bar_globals.first_time = record.maximum_count == 0;
	progress_bar_globals.initial_ticks = machine_tick_count();
	progress_bar_globals.plugin_started_time = NO_PLUGIN_TIME;

	const char *title = "";
	mesh_header header;
	// A description tag of 0 or NONE means the mesh names no string list. In that case, or when
	// the list is missing or empty, the title stays empty.
	if (read_mesh_header(mesh_tag, &header) && header.map_description_string_list_tag != 0 && header.map_description_string_list_tag != tag(NONE) &&
		tag_file_exists(STRING_LIST_TAG, header.map_description_string_list_tag))
	{
		const int16_t list = string_list_tag_to_string_index(header.map_description_string_list_tag);
		if (list != NONE && count_strings_in_list(list) > 0 && get_string_from_list(list, 0)) title = get_string_from_list(list, 0);
	}
	progress_string(_string_index_loading_map, title, au_title, sizeof(au_title));
	if (!open_progress_dialog(!progress_bar_globals.first_time, au_title)) return;
	bitmap_set_item_visible(progress_bar_globals.dialog, iPROGRESS_CANCEL, false);
	// Not every dialog need have the information item, so it is looked up before its text is set.
	if (cached && find_control(progress_bar_globals.dialog, iINFORMATION_STATIC_TEXT))
	{
		char text[256];
		progress_string(_string_index_loading_from_cd, "", text, sizeof(text));
		set_bitmap_dialog_static_item_text(progress_bar_globals.dialog, iINFORMATION_STATIC_TEXT, text);
	}
	// Drawn here so that the dialog can appear before the first step.
	render_progress_dialog();
}

void shell_reset_open_map_progress_dialog(void)
{
	if (!progress_bar_globals.dialog) return;
	if (find_control(progress_bar_globals.dialog, iINFORMATION_STATIC_TEXT))
		set_bitmap_dialog_static_item_text(progress_bar_globals.dialog, iINFORMATION_STATIC_TEXT, "");
	// Counting starts over, so the maximum stored at close covers only the steps after the reset.
	// The start time is kept, so the stored duration still includes the earlier part.
	progress_bar_globals.count = 0;
	if (progress_bar_globals.has_bar) set_bar(0);
	render_progress_dialog();
}

bool shell_update_map_loading_progress_dialog(void)
{
	step_bar();
	return false;
}

void shell_close_map_loading_progress_dialog(void)
{
	// If no dialog was opened no steps were counted, and the record of the last load must not be
	// overwritten with them.
	if (!progress_bar_globals.dialog) return;
	if (progress_preferences_data *record = progress_record())
	{
		// Limited to what the 16-bit field can hold: 40000 steps are stored as 32767. A load of 60
		// steps makes the next one reach half of the bar, 30 * 256 / 60 = 128, at step 30.
		record->maximum_count = int16_t(progress_bar_globals.count > INT16_MAX ? INT16_MAX : progress_bar_globals.count);
		record->machine_ticks_elapsed = machine_tick_count() - progress_bar_globals.initial_ticks;
		write_preferences(&progress_preferences_globals);
	}
	close_progress_dialog();
}

void open_save_game_restoring_progress_dialog(int16_t maximum)
{
	// The caller knows the number of steps, so the record of the last map load is not used.
	progress_bar_globals.maximum_count = maximum;
	progress_bar_globals.count = 0;
	progress_bar_globals.first_time = false;
	progress_bar_globals.initial_ticks = machine_tick_count();
	progress_bar_globals.plugin_started_time = NO_PLUGIN_TIME;
	progress_string(_string_index_restoring_game, get_saved_game_name(), au_title, sizeof(au_title));
	if (!open_progress_dialog(true, au_title)) return;
	bitmap_set_item_visible(progress_bar_globals.dialog, iPROGRESS_CANCEL, false);
	render_progress_dialog();
}

void update_save_game_progress_dialog(void)
{
	step_bar();
}

void close_save_game_progress_dialog(void)
{
	// Closes without writing the record, so restoring a game does not disturb the scale of the
	// next map load.
	close_progress_dialog();
}

const progress_bar_globals_data *get_progress_bar_globals(void)
{
	// A read-only view of the live state; its dialog pointer becomes null when the dialog closes.
	return &progress_bar_globals;
}
