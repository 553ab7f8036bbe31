// unit_trading_dialog: the pregame dialog in which the local team's captain
// chooses how many units of each tradable kind to field within the team's
// points. It takes the status bar's place at the top of the screen, its
// height the status bar's, so that the view leaves room for it. The points
// are the sum of cost x count of the rows as placed; every count control's
// maximum follows the points left. Sums are 32-bit: the counts and costs
// are 16-bit and their products overflow 16 bits.
#include "ingame_dialogs.h"

#include <algorithm>
#include <cstdio>

#include "collections.h"
#include "command_verbs.h"
#include "dialog_services.h"
#include "dialogs.h"
#include "errors.h"
#include "fonts.h"
#include "game.h"
#include "game_preferences.h"
#include "ingame_bars.h"
#include "players.h"
#include "shell_screen.h"
#include "string_lists.h"
#include "tag_files.h"
#include "text_format.h"
#include "unit_definitions.h"
#include "veterans.h"

namespace
{

// Runs the single trading dialog, whose state sits in unit_trading_globals. Opening takes a list
// of placement rows, fills one dialog line for a row that may be traded and fixes the points
// total. After that the listener of the count controls leads to recompute_unit_trading_dialog,
// which reads the counts from the controls and leaves the rows alone, so the rows keep the
// starting counts that Revert puts back. OK and Cancel both end in
// close_unit_trading_dialog_sending, which queues the counts, if wanted, before the dialog and the
// list are released.
constexpr tag STRING_LIST_GROUP_TAG = make_tag("stli");
constexpr tag UNIT_TRADING_STRING_LIST_TAG = make_tag("inut");

struct unit_trading_globals_data
{
	int32_t total_available_points;
	int16_t monster_placement_count;
	monster_placement_list *monster_placement; // owned while the dialog is open
	dialog_data *dialog;
	bool status_bar_initially_visible;
};

// A non-null dialog is what marks the trading dialog as open; the functions below test it before
// they touch the rest.
unit_trading_globals_data unit_trading_globals = {0, 0, nullptr, nullptr, false};

// A zero tag or a missing file gives NONE, which list_entry turns into an empty string.
int16_t string_list_if_present(tag list_tag)
{
	return list_tag && tag_file_exists(STRING_LIST_GROUP_TAG, list_tag) ? string_list_tag_to_string_index(list_tag) : int16_t(NONE);
}

const char *list_entry(int16_t list, int32_t entry)
{
	const char *text = list != NONE ? get_string_from_list(list, entry) : nullptr;
	return text ? text : "";
}

enum : int16_t
{
	MAXIMUM_TEXT = 1024,
	_item_ok = 1,
	_item_cancel,
	_item_revert,
	_item_left_header_type,
	_item_left_header_cost,
	_item_left_header_maximum,
	_item_left_header_count,
	_item_right_header_type,
	_item_right_header_cost,
	_item_right_header_maximum,
	_item_right_header_count,
	FIRST_VARIABLE_ITEM = 12,
	LAST_VARIABLE_ITEM = 43,
	_item_points_remaining = 44,
	NUMBER_OF_MONSTER_PLACEMENT_DIALOG_ENTRIES = 8,
	COST_TEXT_WIDTH = 22
};

// Each row owns four consecutive items: row 0 has 12 to 15, row 7 has 40 to 43, which is
// LAST_VARIABLE_ITEM. A change of the stride or the row count must keep these clear of item 44.
int16_t type_item(int16_t entry) { return int16_t(FIRST_VARIABLE_ITEM + 4 * entry); }
int16_t cost_item(int16_t entry) { return int16_t(FIRST_VARIABLE_ITEM + 1 + 4 * entry); }
int16_t limits_item(int16_t entry) { return int16_t(FIRST_VARIABLE_ITEM + 2 + 4 * entry); }
int16_t count_item(int16_t entry) { return int16_t(FIRST_VARIABLE_ITEM + 3 + 4 * entry); }

// Null stands for a closed dialog, an index past the list or a row that may not be traded, so
// callers need only this one test. The index is the row's place in the whole list, not its place
// among the tradable rows.
const monster_placement *tradable_row(int16_t entry)
{
	const monster_placement_list *list = unit_trading_globals.monster_placement;
	if (!list || entry < 0 || entry >= list->row_count || entry >= MAXIMUM_MONSTER_PLACEMENTS) return nullptr;
	const monster_placement &row = list->rows[entry];
	return (row.flags & _monster_placement_may_be_traded_flag) ? &row : nullptr;
}

int16_t clamp16(int32_t value)
{
	return int16_t(std::clamp<int32_t>(value, INT16_MIN, INT16_MAX));
}

// An item absent from the dialog is skipped. Null text changes only the look and leaves the item's
// own wording, as the headers need.
void trading_set_text(dialog_data *dialog, int16_t item, const char *text, uint32_t flags, int16_t style = _font_style_plain)
{
	if (!find_control(dialog, item)) return;
	const rgb_color white = {0xFFFF, 0xFFFF, 0xFFFF, 0};
	set_dialog_static_item_text_appearance(dialog, item, get_interface_font_index(0), style, &white, int32_t(flags));
	if (text) set_bitmap_dialog_static_item_text(dialog, item, text);
}

// The row's own maximum is set here without regard to the points, so a recompute has to follow to
// narrow it.
void reset_count_controls(dialog_data *dialog)
{
	for (int16_t entry = 0; entry < NUMBER_OF_MONSTER_PLACEMENT_DIALOG_ENTRIES; ++entry)
		if (const monster_placement *row = tradable_row(entry); row && find_control(dialog, count_item(entry)))
			set_double_arrow_control_value(dialog, count_item(entry), row->minimum_count, row->maximum_count, row->count);
}

void count_changed(dialog_data *dialog, int16_t)
{
	recompute_unit_trading_dialog(dialog);
}

void unit_trading_handler(dialog_data *dialog, int16_t item)
{
	switch (item)
	{
	case _item_ok: close_unit_trading_dialog_sending(true); break;
	case _item_cancel: close_unit_trading_dialog_sending(false); break;
	case _item_revert:
		reset_count_controls(dialog);
		recompute_unit_trading_dialog(dialog);
		break;
	default: break;
	}
}

} // namespace

// ---------------------------------------------------------------- unit trading

void shell_open_unit_trading_dialog(void)
{
	unit_trading_globals_data &g = unit_trading_globals;
	// A second call while the dialog is open returns here, before a new list could replace the one
	// already held.
	if (g.dialog || !game || !(game->option_flags & _game_option_allow_unit_trading_flag) || game->time_state != _game_time_pregame ||
		local_player_team_index < 0 || !local_player_is_team_captain)
		return;
	monster_placement_list *list = static_cast<monster_placement_list *>(new_pointer_z(sizeof(monster_placement_list)));
	if (!list) return;
	if (!get_monster_placement_data(local_player_team_index, list) || list->row_count <= 0)
	{
		dispose_pointer(list);
		return;
	}
	// Ownership of the list passes on here; the callee disposes of it if the dialog cannot be
	// opened.
	open_unit_trading_dialog_with_rows(list);
}

void open_unit_trading_dialog_with_rows(monster_placement_list *list)
{
	unit_trading_globals_data &g = unit_trading_globals;
	const resolution_data *row = active_screen.gui_resolution ? active_screen.gui_resolution : gui_resolution_for_width(active_screen.resolution_width);
	// The preference is read before the bar is hidden, since closing relies on it to bring the bar
	// back.
	g.status_bar_initially_visible = (get_game_preferences()->flags & _game_pref_status_bar_visible_flag) != 0;
	set_status_bar_visibility(false);
	g.dialog = row && tag_file_exists(DIALOG_GROUP_TAG, row->unit_trading_dialog)
		? new_dialog(row->unit_trading_dialog, unit_trading_handler, nullptr, -1, _dialog_has_bevel_flag | _dialog_is_centered_flag)
		: nullptr;
	// Nothing has been stored in the globals but the bar state, so undoing means releasing the
	// list and showing the bar again. Past this point row is known to be non-null, because the
	// dialog is only created when it is.
	if (!g.dialog)
	{
		dispose_pointer(list);
		set_status_bar_visibility(g.status_bar_initially_visible);
		return;
	}
	g.monster_placement = list;
	g.monster_placement_count = list->row_count;
	dialog_data *dialog = g.dialog;

	rectangle2d screen, bounds;
	shell_get_game_screen_bounds(&screen);
	get_dialog_bounds(dialog, &bounds);
	const int16_t width = int16_t(bounds.right - bounds.left), height = int16_t(bounds.bottom - bounds.top);
	// Moves the dialog to the top left corner at its own size, dropping the position that centring
	// gave it.
	bounds = {0, 0, height, width};
	move_dialog(dialog, &bounds);
	set_status_bar_height(height);
	const int16_t collection = try_and_get_collection_index(row->unit_trading_collection);
	if (collection != NONE) set_dialog_background(dialog, collection, 0);

	const uint32_t shadow = _draw_string_shadow_flag, right = _draw_string_right_justified_flag | _draw_string_shadow_flag;
	trading_set_text(dialog, _item_points_remaining, nullptr, right);
	for (int16_t item : {_item_left_header_type, _item_left_header_count, _item_right_header_type, _item_right_header_count})
		trading_set_text(dialog, item, nullptr, shadow, _font_style_bold);
	for (int16_t item : {_item_left_header_cost, _item_left_header_maximum, _item_right_header_cost, _item_right_header_maximum})
		trading_set_text(dialog, item, nullptr, right, _font_style_bold);

	// The total is fixed once, from the counts as placed. With costs 10 and 25 and counts 4 and 2
	// it is 40 + 50 = 90, and later changes are measured against it.
	g.total_available_points = 0;
	int16_t tradable = 0;
	for (int16_t entry = 0; entry < list->row_count && entry < MAXIMUM_MONSTER_PLACEMENTS; ++entry)
		if (list->rows[entry].flags & _monster_placement_may_be_traded_flag) ++tradable;
	if (tradable > NUMBER_OF_MONSTER_PLACEMENT_DIALOG_ENTRIES)
		log_message(VAEL_HERE, "assert: %s", "tradable_monster_placement_count <= NUMBER_OF_MONSTER_PLACEMENT_DIALOG_ENTRIES");
	for (int16_t entry = 0; entry < NUMBER_OF_MONSTER_PLACEMENT_DIALOG_ENTRIES; ++entry)
	{
		const monster_placement *placement = tradable_row(entry);
		if (!placement)
		{
			// A row that cannot be traded leaves its line blank instead of moving later rows up,
			// which keeps item numbers and list indexes in step.
			for (int16_t item : {type_item(entry), cost_item(entry), limits_item(entry), count_item(entry)})
				if (find_control(dialog, item)) bitmap_set_item_visible(dialog, item, false);
			continue;
		}
		const unit_definition *unit = placement->unit_type >= 0 ? get_unit_definition(placement->unit_type) : nullptr;
		const monster_definition *monster = unit && unit->monster_type >= 0 ? get_monster_definition(unit->monster_type) : nullptr;
		const char *name = monster ? list_entry(monster->spelling_string_list_index, 1) : "";
		trading_set_text(dialog, type_item(entry), name, shadow);
		char text[32];
		snprintf(text, sizeof(text), "%d", placement->cost_per_unit);
		if (find_control(dialog, cost_item(entry)))
		{
			rectangle2d cost;
			get_dialog_item_bounds(dialog, cost_item(entry), &cost);
			// Narrows the cost cell from the left to at most 22 wide, keeping its right edge: left
			// 60 and right 100 become 78 and 100, while a cell already narrower is left as it is.
			cost.left = int16_t(std::max<int32_t>(cost.left, cost.right - COST_TEXT_WIDTH));
			set_dialog_item_bounds(dialog, cost_item(entry), &cost);
		}
		trading_set_text(dialog, cost_item(entry), text, right);
		snprintf(text, sizeof(text), "%d/%d", placement->minimum_count, placement->maximum_count);
		trading_set_text(dialog, limits_item(entry), text, right);
		if (find_control(dialog, count_item(entry))) set_double_arrow_control_value_listener(dialog, count_item(entry), count_changed);
		g.total_available_points += int32_t(placement->cost_per_unit) * int32_t(placement->count);
	}
	// The controls must hold their counts before the recompute, which takes the points used from
	// them.
	reset_count_controls(dialog);
	recompute_unit_trading_dialog(dialog);
}

void recompute_unit_trading_dialog(dialog_data *dialog)
{
	const unit_trading_globals_data &g = unit_trading_globals;
	// Ignores a call for a dialog other than the open one, whose rows would not match its
	// controls.
	if (!dialog || dialog != g.dialog) return;
	// All counts are summed before any maximum is set, because each maximum depends on what the
	// other rows have left.
	int32_t used = 0;
	for (int16_t entry = 0; entry < NUMBER_OF_MONSTER_PLACEMENT_DIALOG_ENTRIES; ++entry)
		if (const monster_placement *row = tradable_row(entry); row && find_control(dialog, count_item(entry)))
			used += int32_t(row->cost_per_unit) * get_double_arrow_control_value(dialog, count_item(entry));
	const int32_t left = g.total_available_points - used;
	for (int16_t entry = 0; entry < NUMBER_OF_MONSTER_PLACEMENT_DIALOG_ENTRIES; ++entry)
	{
		const monster_placement *row = tradable_row(entry);
		if (!row || !find_control(dialog, count_item(entry))) continue;
		const int32_t count = get_double_arrow_control_value(dialog, count_item(entry));
		int32_t maximum = row->maximum_count;
		// The points left buy further units on top of those already chosen. From a total of 90,
		// with counts 4 at cost 10 and 1 at cost 25, 65 are used and 25 left: the first may reach
		// 25 / 10 + 4 = 6, the second 25 / 25 + 1 = 2. A cost of zero or less skips the division
		// and keeps the row's own maximum.
		if (row->cost_per_unit > 0) maximum = std::min<int32_t>(maximum, left / row->cost_per_unit + count);
		const double_arrow_control_data *arrows =
			static_cast<const double_arrow_control_data *>(get_dialog_item_extra_data(dialog, count_item(entry)));
		const int32_t minimum = arrows ? arrows->minimum : row->minimum_count;
		// The maximum is never set below the minimum, so the control's range cannot turn inside
		// out.
		set_double_arrow_control_value(dialog, count_item(entry), minimum, clamp16(std::max(maximum, minimum)), count);
	}
	if (find_control(dialog, _item_points_remaining))
	{
		const int16_t list = string_list_if_present(UNIT_TRADING_STRING_LIST_TAG);
		char text[MAXIMUM_TEXT];
		format_checked_string(text, sizeof(text), list_entry(list, 0), {format_integer(left)});
		set_bitmap_dialog_static_item_text(dialog, _item_points_remaining, text);
	}
}

void close_unit_trading_dialog_sending(bool send)
{
	unit_trading_globals_data &g = unit_trading_globals;
	if (!g.dialog) return;
	if (send)
	{
		int16_t counts[MAXIMUM_MONSTER_PLACEMENTS] = {};
		int16_t count = 0;
		for (int16_t entry = 0; entry < g.monster_placement_count && entry < MAXIMUM_MONSTER_PLACEMENTS; ++entry)
		{
			const monster_placement &row = g.monster_placement->rows[entry];
			// An entry goes out for each row, with the row's own count where no control can change
			// it, so that a position in counts is still the row's index. With the middle one of
			// three rows not tradable, the command carries control, row, control.
			counts[count++] = entry < NUMBER_OF_MONSTER_PLACEMENT_DIALOG_ENTRIES && tradable_row(entry) && find_control(g.dialog, count_item(entry))
				? clamp16(get_double_arrow_control_value(g.dialog, count_item(entry)))
				: row.count;
		}
		const command_unit_adjustment_data data = {0};
		queue_unit_adjustment_command(&data, count, counts);
	}
	// Comes last, since the counts above are read from the dialog and the list that this releases.
	dispose_unit_trading_dialog_keeping_bar(false);
}

void dispose_unit_trading_dialog_keeping_bar(bool map_end)
{
	unit_trading_globals_data &g = unit_trading_globals;
	// A repeated call does nothing, so the list is not disposed of twice.
	if (!g.dialog) return;
	set_status_bar_height(-1);
	if (g.monster_placement) dispose_pointer(g.monster_placement);
	g.monster_placement = nullptr;
	g.monster_placement_count = 0;
	dispose_dialog(g.dialog);
	g.dialog = nullptr;
	if (!map_end)
	{
		set_status_bar_visibility(g.status_bar_initially_visible);
	}
	else if (g.status_bar_initially_visible)
	{
		// At the map's end only the preference bit is put back; set_status_bar_visibility is not
		// called.
		get_game_preferences()->flags |= _game_pref_status_bar_visible_flag;
	}
}

// Closing from outside counts as OK: the current counts are sent.
void shell_close_unit_trading_dialog(void)
{
	close_unit_trading_dialog_sending(true);
}

// Drops the dialog without sending, as at a map's end.
void shell_dispose_unit_trading_dialog(void)
{
	dispose_unit_trading_dialog_keeping_bar(true);
}

// The bounds may be null, and are left untouched when the dialog is closed.
bool unit_trading_dialog_visible(rectangle2d *bounds)
{
	if (!unit_trading_globals.dialog) return false;
	if (bounds) get_dialog_bounds(unit_trading_globals.dialog, bounds);
	return true;
}

dialog_data *get_unit_trading_dialog(void)
{
	return unit_trading_globals.dialog;
}

// Closing does not clear the total, so the last dialog's value stays until the next one opens.
int32_t unit_trading_total_available_points(void)
{
	return unit_trading_globals.total_available_points;
}
