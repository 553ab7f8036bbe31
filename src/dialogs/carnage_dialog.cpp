// carnage_dialog: the post-game carnage report 'pocr', opened when a replay
// ends: the rankings (item 2) or a graph (item 3) under a header (item 4),
// chosen by the latching buttons 5 to 11; item 1 closes it. The game is
// paused while it is open.
#include "dialogs_private.h"

#include "game.h"

namespace {

struct carnage_dialog_globals_data
{
	// Null while no report is open, which is how opening and closing tell whether there is work to
	// do.
	dialog_data *dialog;
};

carnage_dialog_globals_data carnage_dialog_globals;

constexpr int16_t FIRST_VIEW_BUTTON = 5, LAST_VIEW_BUTTON = 11;

// Button b shows stats type b - 5 (5, 6) or graph type b - 7 (7 to 11).
bool button_is_graph(int16_t button) { return button >= 7; }
int16_t button_type(int16_t button) { return int16_t(button_is_graph(button) ? button - 7 : button - 5); }

bool view_is_valid(int16_t button)
{
	return button_is_graph(button) ? graph_type_is_valid(button_type(button)) : stats_type_is_valid(button_type(button));
}

// A click steps only the button that was hit, so the others are released here. The setter bypasses
// the lock that keeps a latched button from being clicked off.
void latch(dialog_data *dialog, int16_t pressed)
{
	for (int16_t button = FIRST_VIEW_BUTTON; button <= LAST_VIEW_BUTTON; ++button)
		set_button_control_state(dialog, button, button == pressed ? 1 : 0);
}

void close_carnage_dialog(void)
{
	dialog_data *dialog = carnage_dialog_globals.dialog;
	if (!dialog) return;
	// Cleared before disposal, so a further close request finds no dialog and returns before
	// disposing or unpausing again.
	carnage_dialog_globals.dialog = nullptr;
	dispose_dialog(dialog);
	if (game) pause_game(false);
}

} // namespace

void show_carnage_view(dialog_data *dialog, const carnage_view_items *items, int16_t type, bool is_graph)
{
	// An invalid type leaves the current view as it is, before any visibility changes.
	if (is_graph ? !graph_type_is_valid(type) : !stats_type_is_valid(type)) return;
	bitmap_set_item_visible(dialog, items->stats, !is_graph);
	bitmap_set_item_visible(dialog, items->graph, is_graph);
	if (is_graph) set_carnage_graph_type(dialog, items->graph, type);
	else set_carnage_stats_type(dialog, items->stats, type);
	set_carnage_header_type(dialog, items->header, type, is_graph);
}

void start_showing_proper_stats(dialog_data *dialog, int16_t type, bool is_graph)
{
	const carnage_view_items items = {CARNAGE_STATS_LIST_ITEM, CARNAGE_GRAPH_ITEM, CARNAGE_HEADER_ITEM};
	show_carnage_view(dialog, &items, type, is_graph);
}

void carnage_dialog_handler_proc(dialog_data *dialog, int16_t item)
{
	if (item == 1)
	{
		// Another dialog using this handler can't close the report.
		if (dialog == carnage_dialog_globals.dialog) close_carnage_dialog();
		return;
	}
	if (item < FIRST_VIEW_BUTTON || item > LAST_VIEW_BUTTON || !view_is_valid(item)) return;
	latch(dialog, item);
	start_showing_proper_stats(dialog, button_type(item), button_is_graph(item));
}

void carnage_report_dialog_open(void)
{
	// A second open keeps the report already showing, along with its selected view.
	if (carnage_dialog_globals.dialog) return;
	dialog_data *dialog = new_dialog(CARNAGE_REPORT_DIALOG_TAG, carnage_dialog_handler_proc, nullptr, -1, _dialog_is_centered_flag);
	if (!dialog) return;
	carnage_dialog_globals.dialog = dialog;
	set_default_dialog_item(dialog, 1);
	bitmap_set_list_flag(dialog, CARNAGE_STATS_LIST_ITEM, _list_has_shaded_background_flag, true);
	int16_t background = try_and_get_collection_index(CARNAGE_REPORT_BACKGROUND_TAG);
	if (background != NONE) set_dialog_background(dialog, background, 0);
	int16_t elements = try_and_get_collection_index(INTERNAL_DIALOG_ELEMENTS_COLLECTION_TAG);
	for (int16_t button = FIRST_VIEW_BUTTON; button <= LAST_VIEW_BUTTON; ++button)
	{
		// Flags precede the shape, which reads them for layout. The lock keeps a second click on
		// the current view's button from releasing it.
		set_button_control_flags(dialog, button, _button_control_locks_flag);
		if (elements != NONE) set_button_control_shape(dialog, button, elements, CARNAGE_VIEW_BUTTON_SEQUENCE);
		bitmap_set_item_enabled(dialog, button, view_is_valid(button));
	}
	// Latching follows the shapes because set_button_control_state clamps to the state count they
	// set; with a count of 0 or 1 the button would stay at 0.
	latch(dialog, FIRST_VIEW_BUTTON);
	start_showing_proper_stats(dialog, _stats_player_or_team_rankings, false);
	// Pausing comes last, so a dialog that couldn't be created leaves the game running.
	// close_carnage_dialog undoes it.
	if (game) pause_game(true);
}

void carnage_report_dialog_close(void)
{
	close_carnage_dialog();
}

dialog_data *get_postgame_carnage_report_dialog(void)
{
	return carnage_dialog_globals.dialog;
}
