// prologue_epilogue: the full-screen sequences around a single-player level:
// the prologue before it, the level epilogue after it, the campaign
// epilogue after the last one; and the timed step sequences they run over
// their dialogs.
#pragma once

#include <cstdint>

#include "cseries.h"

struct action_data;
struct dialog_data;

constexpr tag PROLOGUE_DIALOG_TAG = make_tag("prdi");
constexpr tag EPILOGUE_DIALOG_TAG = make_tag("epdi");
constexpr tag GAME_EPILOGUE_TAG = make_tag("inge"); // dialog and collection
constexpr tag GAME_EPILOGUE_TEXT_TAG = make_tag("epil");
constexpr tag GAME_EPILOGUE_SOUND_TAG = make_tag("naep");
constexpr tag DEFAULT_WIN_AMBIENT_SOUND_TAG = make_tag("wisc");
constexpr tag DEFAULT_LOSS_AMBIENT_SOUND_TAG = make_tag("losc");

// The prologue dialog's items ('prdi').
enum
{
	_prologue_item_top_layer = 1,
	_prologue_item_ok,
	_prologue_item_body_text,
	_prologue_item_header_text,
	_prologue_item_map,
	_prologue_item_bottom_layer
};

// The level epilogue dialog's items ('epdi').
enum
{
	_epilogue_item_top_layer = 1,
	_epilogue_item_ok,
	_epilogue_item_revert,
	_epilogue_item_restart,
	_epilogue_item_quit,
	_epilogue_item_skip,
	_epilogue_item_report,
	_epilogue_item_victory_or_defeat,
	_epilogue_item_save_last_film
};

// The campaign epilogue's items ('inge').
enum
{
	_game_epilogue_body_text = 1,
	_game_epilogue_top_layer = 1000
};

// ---------------------------------------------------------------- step sequences

// One running sequence: its dialog and art, the last item hit (-1 none),
// whether the player may cut it short, whether it is done, and its start and
// target local times.
struct anylogue_state
{
	dialog_data *dialog;
	int16_t collection_index;
	int16_t item_hit;
	bool abortable;
	bool done;
	int32_t start_local_time, target_local_time;
	int32_t step; // the step being run, from 0
};
typedef void (*anylogue_step_proc)(anylogue_state *state, int16_t phase);
typedef void (*anylogue_hit_proc)(anylogue_state *state, int16_t item);

// Steps 0 to `step_count` (without end for -1) while not done: `proc` with
// the phase, the target moved on by `minimum_ticks_per_step`, one modal pass
// of the dialog, `hitproc` with the item that pass hit. Answers `done`.
bool handle_anylogue_dialog(anylogue_state *state, int32_t step_count, int32_t minimum_ticks_per_step, anylogue_step_proc proc,
	anylogue_hit_proc hitproc, bool abortable);
inline bool handle_anylogue_dialog(anylogue_state *state, int32_t step_count, int32_t minimum_ticks_per_step, anylogue_step_proc proc,
	bool abortable)
{
	return handle_anylogue_dialog(state, step_count, minimum_ticks_per_step, proc, nullptr, abortable);
}
// Step i's phase: i x 256 / count, at most 255 (0 without end).
int16_t anylogue_phase(int32_t step, int32_t step_count);
// The modal loop procedure of a sequence (`user_data` its state): with an
// action, Escape, Return, Space or a left double click end an abortable
// sequence and are consumed; without one it ends the pass once done, or
// after waiting for the target local time.
bool prologue_dialog_loop_update(void *user_data, action_data *action);

// ---------------------------------------------------------------- the level's end

// The screen an ending shows: victory or defeat, its cutscene (1 or 2, NONE
// without a screen), its default item (NONE without one) and whether the
// skip button shows.
struct epilogue_screen
{
	bool victory;
	int16_t cutscene;
	int16_t default_item;
	bool skip_shown;
};
epilogue_screen choose_epilogue_screen(int16_t endgame_state, bool has_second_next_level);

// What follows an epilogue.
enum : int16_t
{
	_epilogue_goes_to_main_menu = 0,
	_epilogue_goes_to_next_level_0,
	_epilogue_goes_to_next_level_1,
	_epilogue_restarts_keeping_units,
	_epilogue_reverts_or_restarts
};
// From the item chosen (or the screen's default), the ending and the map's next levels.
int16_t epilogue_result_action(int16_t endgame_state, int16_t result, bool has_next_level_0, bool has_next_level_1);

// shell_X fills the slot X of services_shell.h: how the last level ended.
int16_t shell_cache_endgame_state(int16_t endgame_state);
int16_t get_cached_endgame_state(void);

// Shows the map's prologue screens and its first cutscene; returns when they have ended.
void display_mesh_prologue(tag mesh_tag);
// Shows the epilogue of the finished map and requests what follows (the
// main menu, the next level, the last saved game or the level again).
void display_mesh_epilogue(tag mesh_tag);
// The campaign's ending text over 'inge' with its narration 'naep'.
void display_game_epilogue(void);

// The prologue's picture clock: the pictures' running end times in
// milliseconds, read from a sequence name of whole seconds separated by
// commas ("5,10,3"). At most MAXIMUM_PREGAME_INSET_GRAPHICS - 1 entries of at
// most MAXIMUM_INSET_GRAPHIC_SECONDS each are read; reading stops at the first
// other character (or a number too large), keeping the entries before it.
enum
{
	MAXIMUM_PREGAME_INSET_GRAPHICS = 20,
	MAXIMUM_INSET_GRAPHIC_SECONDS = 3600
};
struct inset_graphics_global_data
{
	int16_t frame_index; // the picture shown, -1 none
	int16_t count;
	uint32_t first_tick;
	int16_t caption_string_list_index;
	int32_t ticks[MAXIMUM_PREGAME_INSET_GRAPHICS];
};
int16_t parse_inset_graphic_times(const char *name, int32_t *ticks, int16_t capacity);
// The picture due `elapsed` milliseconds after the clock started.
int16_t inset_graphic_for_time(const inset_graphics_global_data *clock, uint32_t elapsed);

// What the last prologue showed, for the tests: the stages it ran (a bit
// each: 1 the map faded in, 2 the map held to its end, 4 the level's art
// faded in, 8 the narration ran, 16 the fade-out) and the pictures shown in
// order.
struct prologue_record
{
	uint32_t stages;
	int16_t pictures[MAXIMUM_PREGAME_INSET_GRAPHICS];
	int16_t picture_count;
};
const prologue_record *get_last_prologue_record(void);
