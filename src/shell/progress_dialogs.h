// progress_dialogs: the dialogs shown during long work: a map loading, a
// saved game being restored, and the network library's waits
// (progress_function). At most one is open at a time.
#pragma once

#include <cstdint>

#include "cseries.h"
#include "progress_verbs.h"

constexpr tag PROGRESS_BAR_DIALOG_TAG = make_tag("prdb");
constexpr tag PROGRESS_NO_BAR_DIALOG_TAG = make_tag("prdn");
constexpr tag PROGRESS_BAR_BACKGROUND_TAG = make_tag("inbp");
constexpr tag PROGRESS_NO_BAR_BACKGROUND_TAG = make_tag("innb");
constexpr tag PROGRESS_STRING_LIST_TAG = make_tag("in05");

enum
{
	iPROGRESS_MESSAGE = 1,
	iPROGRESS_CANCEL = 2,
	iBAR = 3,
	iINFORMATION_STATIC_TEXT = 4
};

// Strings of 'in05' (each a format taking one %s).
enum
{
	_string_index_loading_map = 0,
	_string_index_restoring_game = 1,
	_string_index_loading_from_cd = 2
};

enum
{
	MAXIMUM_COUNT_GUESS = 41, // the steps of a first map load
	PROGRESS_PREFERENCES_VERSION_NUMBER = 1,
	PROGRESS_PREFERENCES_SIZE = 8,
	PLUGIN_PROGRESS_QUIET_MILLISECONDS = 5000
};

// The 'progress' preference record: what the last map load took.
struct progress_preferences_data
{
	int16_t maximum_count; // steps
	int16_t padding;
	uint32_t machine_ticks_elapsed; // milliseconds
};
static_assert(sizeof(progress_preferences_data) == PROGRESS_PREFERENCES_SIZE);

void default_progress_preferences(void *record);
// The stored record (the defaults when none was written).
progress_preferences_data read_progress_preferences(void);

// True only for the idle message when Cancel was pressed. The fraction
// (of 256) is the network library's 32-bit value, clamped to a full bar.
bool progress_function(int16_t message, const char *text_message, int32_t bar_fraction);

// A bar's fraction: count x 256 / maximum (41 when that is 0 or less), at most 256.
int16_t progress_bar_fraction(int32_t count, int32_t maximum);

// shell_X fills the slot X of services_shell.h.
void shell_open_map_loading_progress_dialog(tag mesh_tag, bool cached);
void shell_reset_open_map_progress_dialog(void);
// Never cancels (false).
bool shell_update_map_loading_progress_dialog(void);
void shell_close_map_loading_progress_dialog(void);

void open_save_game_restoring_progress_dialog(int16_t maximum);
void update_save_game_progress_dialog(void);
void close_save_game_progress_dialog(void);

// The open dialog's state, for the tests.
struct progress_bar_globals_data
{
	struct dialog_data *dialog;
	bool has_bar;
	bool first_time;
	int32_t count;
	uint32_t initial_ticks;
	int16_t maximum_count;
	uint32_t duration;
	uint32_t plugin_started_time; // none: 0xFFFFFFFF
};
const progress_bar_globals_data *get_progress_bar_globals(void);
