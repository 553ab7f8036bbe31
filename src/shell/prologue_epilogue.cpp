// prologue_epilogue: the sequences around a single-player level.
//
// Each runs as timed steps over a dialog inside the main loop
// (handle_anylogue_dialog): a step's procedure changes the dialog, then one
// modal pass draws it and samples input and waits for the step's target
// local time, so a step lasts at least its ticks. Only stages marked
// abortable end early, on Escape, Return, Space or a left double click;
// fades never do.
//
// The prologue fades the campaign map in, holds it, shows the level's art,
// title, changing pictures and scrolling narration while the narration is
// heard, then fades to black and plays the level's first movie. The level
// epilogue shows the victory or defeat screen with the report and its
// buttons and acts on the choice; at the campaign's end its ending text
// scrolls over 'inge' instead. Missing art, text or sound skips a dialog:
// the movie still plays, and a level epilogue acts on its screen's default.
#include "prologue_epilogue.h"

#include <cstring>
#include <string>

#include "collections.h"
#include "dialogs.h"
#include "errors.h"
#include "fonts.h"
#include "game.h"
#include "game_preferences.h"
#include "input_actions.h"
#include "interface_definition.h"
#include "life_cycle.h"
#include "main_menu.h"
#include "mesh.h"
#include "services_shell.h"
#include "services_sound.h"
#include "shell_hooks.h"
#include "shell_main.h"
#include "string_lists.h"
#include "tag_file_format.h"
#include "tag_files.h"
#include "veterans.h"
#include "world_math.h"

namespace
{

constexpr tag MESH_GROUP_TAG = make_tag("mesh");
constexpr tag TEXT_GROUP_TAG = make_tag("text");
constexpr tag STRING_LIST_TAG = make_tag("stli");
constexpr rgb_color BLACK = {0, 0, 0, 0};

// In a run of n steps the pass for step n is included, so FADE_STEPS gives seven passes, with
// phases 0, 42, 85, 128, 170, 213 and 255. The NARRATION and GAME_EPILOGUE tick counts set how
// often the text moves, not how long it lasts.
enum
{
	FADE_STEPS = 6,
	MAP_HOLD_STEPS = 150,
	NARRATION_TICKS_PER_STEP = 3,
	FADE_OUT_STEPS = 8,
	SOUND_FADE_TICKS = 15,
	GAME_EPILOGUE_TICKS_PER_STEP = 4,
	NARRATION_INITIAL_DELAY = 150,
	CAPTION_FLAGS = 16,
	PICTURE_DRAWING_FLAGS = 148,
	TITLE_APPEARANCE_FLAGS = 32,
	SCROLL_EVERY_FADE_STEP = 4
};

// Shared by the screens here because a step or hit procedure receives only the anylogue state and
// a phase or item. Whatever else it needs (picture clock, caption, sound, chosen button) is put
// here before the steps start.
struct prologue_epilogue_globals_data
{
	int16_t cached_endgame_state;
	inset_graphics_global_data inset_graphic_globals;
	int16_t narration_sound_index;
	int16_t pregame_sequence_count;
	int16_t picture_frame_count;
	const char *caption;
	rgb_color caption_color;
	int16_t epilogue_result;
	prologue_record last_prologue;
};

prologue_epilogue_globals_data prologue_epilogue_globals;

// The step's transparency for a fade from black (0 .. 0xFF00) and back.
uint16_t fade_in(int16_t phase) { return uint16_t(phase << 8); }
// Mirror of fade_in: phase 0 gives 0xFF00 and phase 255 gives 0. On a black layer this ends at
// solid black; on text or a picture it brings the item in.
uint16_t fade_out(int16_t phase) { return uint16_t((255 - phase) << 8); }

// Without a game this is 0 and never advances, which is why the wait in
// prologue_dialog_loop_update also tests game.
int32_t local_time_now(void) { return game ? game->local_time.load() : 0; }

// Both 0 and NONE mean that no tag is set, so test tag fields with this rather than against one of
// the two.
bool has_tag(tag value) { return value != 0 && value != tag(NONE); }

// NONE for an unset tag or a list with no tag file; first_string turns that NONE into a null
// string.
int16_t string_list_index(tag list_tag)
{
	return has_tag(list_tag) && tag_file_exists(STRING_LIST_TAG, list_tag) ? string_list_tag_to_string_index(list_tag) : int16_t(NONE);
}

const char *first_string(int16_t list)
{
	return list != NONE && count_strings_in_list(list) > 0 ? get_string_from_list(list, 0) : nullptr;
}

// A whole text tag as a string; false when missing.
bool read_text(tag text_tag, std::string *text)
{
	if (!has_tag(text_tag) || !tag_file_exists(TEXT_GROUP_TAG, text_tag)) return false;
	const int16_t index = string_tag_to_string_index(text_tag);
	int32_t size = 0;
	const char *string = index != NONE ? get_string(index, &size) : nullptr;
	if (!string || size <= 0) return false;
	// The stored size bounds the search for a terminator, so text without a zero byte is taken
	// whole and text with one stops there. Text that starts with a zero byte comes out empty and
	// counts as missing.
	text->assign(string, strnlen(string, size_t(size)));
	return !text->empty();
}

rgb_color sequence_color(int16_t collection, int16_t sequence, int16_t column)
{
	rgb_color color;
	get_rgb_color_from_sequence(collection, sequence, column, &color);
	return color;
}

void play_cutscene(tag mesh_tag, int16_t which)
{
	if (which == NONE || prevent_cutscenes_from_playing()) return;
	hide_cursor();
	display_mesh_cutscene(mesh_tag, which);
	show_cursor();
}

// ---------------------------------------------------------------- the prologue

void show_items(dialog_data *dialog, int16_t first, int16_t last, bool visible)
{
	// Both ends are included, so this relies on the dialog's item numbers running without a gap
	// from first to last.
	for (int16_t item = first; item <= last; ++item) bitmap_set_item_visible(dialog, item, visible);
}

// Once the record is full, further pictures are dropped from it but still shown.
void record_picture(int16_t picture)
{
	prologue_record &record = prologue_epilogue_globals.last_prologue;
	if (record.picture_count < MAXIMUM_PREGAME_INSET_GRAPHICS) record.pictures[record.picture_count++] = picture;
}

// Runs on each narration step but touches the dialog only when the picture changes. frame_index
// remembers the one on display, so a repeated call costs one comparison.
void update_inset_graphic(anylogue_state *state)
{
	inset_graphics_global_data &clock = prologue_epilogue_globals.inset_graphic_globals;
	int16_t picture = inset_graphic_for_time(&clock, machine_tick_count() - clock.first_tick);
	// The times and the frames are counted separately and may disagree: with four times but three
	// frames, index 3 becomes 2. With no frames the result is -1 and the next line leaves the item
	// alone.
	if (picture >= prologue_epilogue_globals.picture_frame_count) picture = int16_t(prologue_epilogue_globals.picture_frame_count - 1);
	if (picture < 0 || picture == clock.frame_index) return;
	clock.frame_index = picture;
	set_dialog_bitmap_art(state->dialog, _prologue_item_map, state->collection_index, 2, picture);
	set_dialog_bitmap_drawing_flags(state->dialog, _prologue_item_map, PICTURE_DRAWING_FLAGS);
	if (prologue_epilogue_globals.caption)
		set_dialog_bitmap_caption(state->dialog, _prologue_item_map, shell_get_interface_font_index(5), &prologue_epilogue_globals.caption_color,
			prologue_epilogue_globals.caption, CAPTION_FLAGS);
	record_picture(picture);
}

// Clearing frame_index makes the first picture count as a change, so it is set even if it was
// already showing. It is also recorded again, so a prologue that reaches the narration lists its
// first picture twice.
void restart_inset_graphics(anylogue_state *state)
{
	inset_graphics_global_data &clock = prologue_epilogue_globals.inset_graphic_globals;
	clock.frame_index = NONE;
	clock.first_tick = machine_tick_count();
	update_inset_graphic(state);
}

void fade_in_top_layer(anylogue_state *state, int16_t phase)
{
	set_bitmap_item_transparency(state->dialog, _prologue_item_top_layer, fade_in(phase));
}

void fade_out_top_layer(anylogue_state *state, int16_t phase)
{
	set_bitmap_item_transparency(state->dialog, _prologue_item_top_layer, fade_out(phase));
	// The narration keeps crawling while the screen darkens: with eight fade steps it moves at
	// steps 0, 4 and 8.
	if (state->step % SCROLL_EVERY_FADE_STEP == 0) update_prologue_control(state->dialog, _prologue_item_body_text);
}

// The text, title and picture come in while the big map goes.
void cross_fade_to_level_art(anylogue_state *state, int16_t phase)
{
	set_prologue_item_transparency(state->dialog, _prologue_item_body_text, fade_out(phase));
	set_static_text_item_transparency(state->dialog, _prologue_item_header_text, fade_out(phase));
	set_dialog_item_dirty(state->dialog, _prologue_item_header_text);
	set_bitmap_item_transparency(state->dialog, _prologue_item_map, fade_out(phase));
	set_bitmap_item_transparency(state->dialog, _prologue_item_bottom_layer, fade_in(phase));
}

// Ends only when the text has finished and the sound is silent, whichever comes last. The phase is
// unused because an open-ended run always passes 0.
void narration_step(anylogue_state *state, int16_t)
{
	update_inset_graphic(state);
	update_prologue_control(state->dialog, _prologue_item_body_text);
	if (prologue_control_done(state->dialog, _prologue_item_body_text) && !shell_sound_is_playing(prologue_epilogue_globals.narration_sound_index))
		state->done = true;
}

// Everything the screens can't do without is checked before the dialog is made, so these early
// returns have nothing to dispose of. The title, captions, pictures and narration sound are
// optional and don't stop the screens.
void run_prologue_screens(tag mesh_tag)
{
	prologue_record &record = prologue_epilogue_globals.last_prologue;
	// Cleared before the first check, so a skipped prologue leaves an empty record and not the
	// previous level's.
	record = prologue_record{};
	mesh_header header;
	if (!read_mesh_header(mesh_tag, &header) || !has_tag(header.pregame_collection_tag) || !has_tag(header.storyline_string_tags[0])) return;
	const int16_t collection = try_and_get_collection_index(header.pregame_collection_tag);
	std::string text;
	// Sequence 3 is required because its colors are used for the title and caption (column 0) and
	// the narration (column 1).
	if (collection == NONE || !verify_sequence_index(collection, 3) || !read_text(header.storyline_string_tags[0], &text)) return;
	if (!tag_file_exists(DIALOG_GROUP_TAG, PROLOGUE_DIALOG_TAG)) return;
	const char *title = first_string(string_list_index(header.map_description_string_list_tag));
	const int16_t captions = string_list_index(header.picture_caption_string_list_tag);
	prologue_epilogue_globals.caption = first_string(captions);
	prologue_epilogue_globals.caption_color = sequence_color(collection, 3, 0);
	prologue_epilogue_globals.narration_sound_index = has_tag(header.narration_sound_tag) ? get_sound_definition_index(header.narration_sound_tag) : int16_t(NONE);

	dialog_data *dialog = new_dialog(PROLOGUE_DIALOG_TAG, nullptr, nullptr, -1, _dialog_is_centered_flag | _dialog_erases_screen_flag);
	if (!dialog) return;
	anylogue_state state = {dialog, collection, NONE, false, false, 0, 0, 0};
	bitmap_set_item_visible(dialog, _prologue_item_ok, false);
	set_dialog_bitmap_drawing_flags(dialog, _prologue_item_bottom_layer, 0);
	set_dialog_bitmap_drawing_flags(dialog, _prologue_item_top_layer, 0);
	bitmap_set_item_enabled(dialog, _prologue_item_bottom_layer, false);
	const rgb_color title_color = sequence_color(collection, 3, 0), text_color = sequence_color(collection, 3, 1);
	set_bitmap_dialog_static_item_text(dialog, _prologue_item_header_text, title ? title : "");
	set_dialog_static_item_text_appearance(dialog, _prologue_item_header_text, shell_get_interface_font_index(3), _font_style_plain, &title_color,
		TITLE_APPEARANCE_FLAGS);
	set_prologue_control_data(dialog, _prologue_item_body_text, NARRATION_INITIAL_DELAY, &text_color, shell_get_interface_font_index(4), text.c_str());

	// The pictures' times are the name of sequence 2.
	inset_graphics_global_data &clock = prologue_epilogue_globals.inset_graphic_globals;
	// A full reset, so that times from an earlier level can't survive when this collection has no
	// sequence 2.
	clock = inset_graphics_global_data{};
	clock.caption_string_list_index = captions;
	prologue_epilogue_globals.picture_frame_count =
		verify_sequence_index(collection, 2) ? int16_t(count_sequence_bitmaps(collection, 2, _count_sequence_frames)) : int16_t(0);
	clock.count = verify_sequence_index(collection, 2)
		? parse_inset_graphic_times(get_sequence_name(collection, 2), clock.ticks, MAXIMUM_PREGAME_INSET_GRAPHICS - 1)
		: int16_t(0);
	restart_inset_graphics(&state);

	// Reached only once the dialog exists; a level whose screens are skipped is not marked here.
	shell_mark_solo_level_as_visited(mesh_tag);
	// The sound starts before the map fades in, so it is already running through the fade and the
	// hold, while the text first scrolls in the narration stage.
	if (prologue_epilogue_globals.narration_sound_index != NONE) shell_play_stereo_sound(prologue_epilogue_globals.narration_sound_index);

	// The campaign map fades in from black and holds.
	set_bitmap_item_color(dialog, _prologue_item_top_layer, &BLACK);
	set_dialog_background(dialog, collection, 4);
	// Text, title and pictures stay hidden so that only the campaign map, drawn as the background,
	// shows under the black layer.
	show_items(dialog, _prologue_item_body_text, _prologue_item_bottom_layer, false);
	handle_anylogue_dialog(&state, FADE_STEPS, 1, fade_in_top_layer, false);
	// Each stage sets one bit: 1 map fade, 2 hold, 4 cross-fade, 8 narration, 16 fade to black.
	// Bit 2 is set only when the hold ran its full length, while bit 8 is set even if the
	// narration was cut short. A prologue aborted during the hold therefore records 1 + 16 = 17.
	record.stages |= 1;
	bitmap_set_item_visible(dialog, _prologue_item_top_layer, false);
	if (!handle_anylogue_dialog(&state, MAP_HOLD_STEPS, 1, nullptr, true)) record.stages |= 2;

	// Aborting the hold skips the level art and narration altogether and goes straight to the fade
	// to black.
	if (!state.done)
	{
		// The background changes to the level art in the same pass in which the bottom layer takes
		// over the map picture (sequence 4). The map thus seems to stay in place and can then be
		// faded away above the new background.
		set_dialog_background(dialog, collection, 0);
		set_dialog_bitmap_art(dialog, _prologue_item_bottom_layer, collection, 4, 0);
		show_items(dialog, _prologue_item_body_text, _prologue_item_bottom_layer, true);
		handle_anylogue_dialog(&state, FADE_STEPS, 1, cross_fade_to_level_art, false);
		record.stages |= 4;
		bitmap_set_item_visible(dialog, _prologue_item_bottom_layer, false);
		cross_fade_to_level_art(&state, 255);
		if (!state.done)
		{
			// The picture clock starts over here, so the time spent on the map and the cross-fade
			// doesn't count against the first picture.
			restart_inset_graphics(&state);
			handle_anylogue_dialog(&state, -1, NARRATION_TICKS_PER_STEP, narration_step, true);
			record.stages |= 8;
		}
	}

	// An abort or a finished narration leaves done set, and handle_anylogue_dialog would then run
	// no steps, so the fade to black would be lost.
	state.done = false;
	fade_out_sound(SOUND_FADE_TICKS);
	set_bitmap_item_color(dialog, _prologue_item_top_layer, &BLACK);
	bitmap_set_item_visible(dialog, _prologue_item_top_layer, true);
	handle_anylogue_dialog(&state, FADE_OUT_STEPS, 1, fade_out_top_layer, false);
	record.stages |= 16;
	bitmap_set_item_visible(dialog, _prologue_item_top_layer, false);
	dispose_dialog(dialog);
}

// ---------------------------------------------------------------- the level epilogue

void epilogue_fade_in(anylogue_state *state, int16_t phase)
{
	set_bitmap_item_transparency(state->dialog, _epilogue_item_top_layer, fade_in(phase));
}

void epilogue_fade_out(anylogue_state *state, int16_t phase)
{
	set_bitmap_item_transparency(state->dialog, _epilogue_item_top_layer, fade_out(phase));
}

// Turns a hit into a choice. Hits on the black layer, the report and the victory or defeat item
// are ignored, saving the film keeps the dialog open, and any other item becomes the result and
// ends the run.
void epilogue_hit(anylogue_state *state, int16_t item)
{
	switch (item)
	{
	case _epilogue_item_top_layer:
	case _epilogue_item_report:
	case _epilogue_item_victory_or_defeat: break;
	case _epilogue_item_save_last_film:
	{
		int32_t tag_index = NONE;
		// The button is disabled only after a successful save, so a failed one can be tried again.
		if (save_last_replay(nullptr, &tag_index)) bitmap_set_item_enabled(state->dialog, _epilogue_item_save_last_film, false);
		break;
	}
	default:
		prologue_epilogue_globals.epilogue_result = item;
		state->done = true;
		break;
	}
}

// The dialog's choice; NONE when it could not be shown.
int16_t run_epilogue_dialog(const mesh_header &header, const epilogue_screen &screen, int16_t collection)
{
	// Sequence 0 of the collection is the victory background and sequence 1 the defeat one; the
	// report's three colors come from sequence 2.
	const int16_t sequence = screen.victory ? 0 : 1;
	if (collection == NONE || !verify_sequence_index(collection, sequence) || !tag_file_exists(DIALOG_GROUP_TAG, EPILOGUE_DIALOG_TAG)) return NONE;
	dialog_data *dialog = new_dialog(EPILOGUE_DIALOG_TAG, nullptr, nullptr, -1, _dialog_is_centered_flag | _dialog_erases_screen_flag);
	if (!dialog) return NONE;
	bitmap_set_item_visible(dialog, _epilogue_item_skip, screen.skip_shown);
	tag ambient, fallback;
	if (screen.victory)
	{
		bitmap_set_item_visible(dialog, _epilogue_item_revert, false);
		bitmap_set_item_visible(dialog, _epilogue_item_restart, false);
		set_default_dialog_item(dialog, _epilogue_item_ok);
		ambient = header.win_ambient_sound_tag;
		fallback = DEFAULT_WIN_AMBIENT_SOUND_TAG;
	}
	else
	{
		bitmap_set_item_visible(dialog, _epilogue_item_ok, false);
		// The revert button and the default item must agree: without a saved game to go back to,
		// the button is hidden and restart becomes the default.
		const bool can_revert = could_revert_to_last_saved_game();
		bitmap_set_item_visible(dialog, _epilogue_item_revert, can_revert);
		set_default_dialog_item(dialog, can_revert ? _epilogue_item_revert : _epilogue_item_restart);
		ambient = header.loss_ambient_sound_tag;
		fallback = DEFAULT_LOSS_AMBIENT_SOUND_TAG;
	}
	set_dialog_cancel_item(dialog, _epilogue_item_quit);
	// The level's own ambient sound is tried first; the fallback is used both when the level names
	// none and when its sound can't be set.
	if (!has_tag(ambient) || !shell_set_global_ambient_sound(ambient)) shell_set_global_ambient_sound(fallback);
	set_dialog_background(dialog, collection, sequence);
	set_dialog_bitmap_drawing_flags(dialog, _epilogue_item_top_layer, 0);
	bitmap_set_item_enabled(dialog, _epilogue_item_top_layer, false);
	const rgb_color header_color = sequence_color(collection, 2, 0), column_color = sequence_color(collection, 2, 1),
		body_color = sequence_color(collection, 2, 2);
	set_postgame_report_control_colors(dialog, _epilogue_item_report, &header_color, &column_color, &body_color);

	prologue_epilogue_globals.epilogue_result = NONE;
	anylogue_state state = {dialog, collection, NONE, false, false, 0, 0, 0};
	set_bitmap_item_color(dialog, _epilogue_item_top_layer, &BLACK);
	// Buttons already answer during the fade-in. A choice made then sets done, which ends the fade
	// early, and the open-ended wait below is skipped because the result is no longer NONE.
	handle_anylogue_dialog(&state, FADE_OUT_STEPS, 1, epilogue_fade_in, epilogue_hit, false);
	bitmap_set_item_visible(dialog, _epilogue_item_top_layer, false);
	if (prologue_epilogue_globals.epilogue_result == NONE)
	{
		state.done = false;
		handle_anylogue_dialog(&state, -1, 1, nullptr, epilogue_hit, false);
	}
	// The choice left done set; it must be cleared or the fade to black would run no steps.
	state.done = false;
	set_bitmap_item_color(dialog, _epilogue_item_top_layer, &BLACK);
	bitmap_set_item_visible(dialog, _epilogue_item_top_layer, true);
	handle_anylogue_dialog(&state, FADE_OUT_STEPS, 1, epilogue_fade_out, epilogue_hit, false);
	dispose_dialog(dialog);
	return prologue_epilogue_globals.epilogue_result;
}

bool from_foundation_file(tag mesh_tag)
{
	const int32_t tag_index = tag_file_open(MESH_GROUP_TAG, mesh_tag);
	return tag_index != NONE && tag_file_get_tag_file_type(tag_index) == _tag_file_type_foundation;
}

void go_to_level_or_menu(tag mesh_tag)
{
	// A missing next level and a failed map change both end at the main menu, so the player isn't
	// left in the finished level.
	if (!has_tag(mesh_tag) || !change_single_player_map(mesh_tag, true)) set_game_state(_game_state_displaying_main_menu);
}

// ---------------------------------------------------------------- the campaign epilogue

struct game_epilogue_data
{
	int16_t sound_index;
};
// Holds the sound for game_epilogue_scroll, which gets no other way to know what to wait for.
game_epilogue_data game_epilogue;

void game_epilogue_scroll(anylogue_state *state, int16_t)
{
	update_prologue_control(state->dialog, _game_epilogue_body_text);
	if (prologue_control_done(state->dialog, _game_epilogue_body_text) && !shell_sound_is_playing(game_epilogue.sound_index)) state->done = true;
}

// The black layer closes in while the text itself turns transparent, still scrolling on every
// fourth step.
void game_epilogue_fade(anylogue_state *state, int16_t phase)
{
	set_bitmap_item_transparency(state->dialog, _game_epilogue_top_layer, fade_out(phase));
	set_prologue_item_transparency(state->dialog, _game_epilogue_body_text, fade_in(phase));
	if (state->step % SCROLL_EVERY_FADE_STEP == 0) update_prologue_control(state->dialog, _game_epilogue_body_text);
}

} // namespace

// ---------------------------------------------------------------- step sequences

int16_t anylogue_phase(int32_t step, int32_t step_count)
{
	if (step_count < 0) return 0;
	if (step_count == 0) return 255;
	const int64_t phase = int64_t(step) * 256 / step_count;
	return int16_t(phase > 255 ? 255 : phase < 0 ? 0 : phase);
}

// Called in two ways: with an action it decides whether that input aborts the stage, and without
// one it does the step's waiting. Input in a stage that isn't abortable returns false and leaves
// done alone.
bool prologue_dialog_loop_update(void *user_data, action_data *action)
{
	anylogue_state *state = static_cast<anylogue_state *>(user_data);
	if (action)
	{
		if (!state->abortable) return false;
		const bool abort_key = action->key_code == _key_escape || action->key_code == _key_return || action->key_code == _key_space;
		if (!abort_key && !test_action_flag(action, _double_left_mouse_down_bit)) return false;
		state->done = true;
		return true;
	}
	// Once done is set there is no wait, so an abort or a finished narration takes effect without
	// sitting out the step.
	if (state->done) return true;
	const int32_t remaining = wrap_sub(state->target_local_time, local_time_now());
	if (remaining > 0 && game) wait_local_time(remaining);
	return true;
}

// Runs step_count + 1 passes, or passes until done when the count is negative; a negative count
// thus needs a procedure, a hit or an abort to set done. The caller must clear done between runs,
// since it is deliberately left for the caller to read. Returns whether the run was ended through
// done.
bool handle_anylogue_dialog(anylogue_state *state, int32_t step_count, int32_t minimum_ticks_per_step, anylogue_step_proc proc,
	anylogue_hit_proc hitproc, bool abortable)
{
	state->abortable = abortable;
	state->start_local_time = state->target_local_time = local_time_now();
	for (int32_t step = 0; (step_count < 0 || step <= step_count) && !state->done; ++step)
	{
		state->step = step;
		if (proc) proc(state, anylogue_phase(step, step_count));
		// The target advances from the last target, not from the current time, so one slow pass
		// doesn't delay the rest. Starting at 1000 with 3 ticks a step the targets are 1003, 1006,
		// 1009; if the second pass ends at 1008, the third waits only 1 tick. The unsigned sum
		// wraps without undefined behavior.
		state->target_local_time = int32_t(uint32_t(state->target_local_time) + uint32_t(minimum_ticks_per_step));
		state->item_hit = custom_modal_dialog(state->dialog, state, prologue_dialog_loop_update);
		if (state->item_hit != NONE && hitproc) hitproc(state, state->item_hit);
	}
	return state->done;
}

// ---------------------------------------------------------------- the level's end

int16_t shell_cache_endgame_state(int16_t endgame_state)
{
	prologue_epilogue_globals.cached_endgame_state = endgame_state;
	return endgame_state;
}

int16_t get_cached_endgame_state(void)
{
	return prologue_epilogue_globals.cached_endgame_state;
}

const prologue_record *get_last_prologue_record(void)
{
	return &prologue_epilogue_globals.last_prologue;
}

// The cursor is hidden and shown here, around both parts, so the many early returns of
// run_prologue_screens can't leave it hidden. Movie 0 is the one played before the level.
void display_mesh_prologue(tag mesh_tag)
{
	flush_actions();
	hide_cursor();
	run_prologue_screens(mesh_tag);
	if (!prevent_cutscenes_from_playing()) display_mesh_cutscene(mesh_tag, 0);
	show_cursor();
}

// Movie 1 goes with the victory screen and 2 with the defeat screen. A failed victory counts as a
// win only if the level has a second next level; otherwise it shows the defeat screen, but with
// the skip button.
epilogue_screen choose_epilogue_screen(int16_t endgame_state, bool has_second_next_level)
{
	switch (endgame_state)
	{
	case _endgame_successful_victory: return {true, 1, _epilogue_item_ok, false};
	case _endgame_failed_victory:
		if (has_second_next_level) return {true, 1, _epilogue_item_ok, false};
		return {false, 2, _epilogue_item_revert, true};
	case _endgame_resolved: return {false, 2, _epilogue_item_revert, false};
	default: vhalt(); return {false, NONE, NONE, false};
	}
}

// A pure decision, separate from carrying it out. After a failed victory, OK leads to the second
// next level, while skip always means the first. Revert, and any item not listed, falls to the
// default. A next level that doesn't exist becomes the main menu.
int16_t epilogue_result_action(int16_t endgame_state, int16_t result, bool has_next_level_0, bool has_next_level_1)
{
	switch (result)
	{
	case _epilogue_item_ok:
		if (endgame_state == _endgame_failed_victory) return has_next_level_1 ? _epilogue_goes_to_next_level_1 : _epilogue_goes_to_main_menu;
		return has_next_level_0 ? _epilogue_goes_to_next_level_0 : _epilogue_goes_to_main_menu;
	case _epilogue_item_skip: return has_next_level_0 ? _epilogue_goes_to_next_level_0 : _epilogue_goes_to_main_menu;
	case _epilogue_item_restart: return _epilogue_restarts_keeping_units;
	case _epilogue_item_quit: return _epilogue_goes_to_main_menu;
	default: return _epilogue_reverts_or_restarts;
	}
}

void display_mesh_epilogue(tag mesh_tag)
{
	flush_actions();
	mesh_header header;
	if (!read_mesh_header(mesh_tag, &header))
	{
		set_game_state(_game_state_displaying_main_menu);
		return;
	}
	const int16_t state = prologue_epilogue_globals.cached_endgame_state;
	const bool first_branch = has_tag(header.next_mesh_tags[0]), second_branch = has_tag(header.next_mesh_tags[1]);
	const epilogue_screen screen = choose_epilogue_screen(state, second_branch);
	// Only a full victory opens the first next level in advance; a failed victory doesn't, even
	// when its player later skips to that level.
	if (state == _endgame_successful_victory && first_branch) shell_mark_solo_level_as_visited(header.next_mesh_tags[0]);

	// The training map ends at the menu with no screen and no movie.
	if (mesh_tag == TRAINING_MAP_TAG)
	{
		set_game_state(_game_state_displaying_main_menu);
		return;
	}

	const bool victory = state == _endgame_successful_victory || state == _endgame_failed_victory;
	// The campaign ends with a level flagged as the last, or with one from a foundation file that
	// has no first next level. A level from another kind of file without a next level still gets
	// the ordinary victory screen.
	if (victory && ((header.extra_flags & _mesh_extra_is_last_level_of_scenario_flag) || (!first_branch && from_foundation_file(mesh_tag))))
	{
		if (screen.cutscene != NONE && !prevent_cutscenes_from_playing())
		{
			hide_cursor();
			if (display_mesh_cutscene(mesh_tag, screen.cutscene))
			{
				dispose_vael_from_old_map();
				initialize_vael_for_new_map(nullptr);
			}
			show_cursor();
		}
		display_game_epilogue();
		set_game_state(_game_state_displaying_main_menu);
		return;
	}

	const int16_t collection = has_tag(header.postgame_collection_tag) ? try_and_get_collection_index(header.postgame_collection_tag) : int16_t(NONE);
	// The dialog comes before the movie, and the movie plays whatever was chosen, quitting
	// included; the choice is acted on only afterwards.
	int16_t result = screen.cutscene != NONE ? run_epilogue_dialog(header, screen, collection) : int16_t(NONE);
	play_cutscene(mesh_tag, screen.cutscene);
	// With no dialog to ask, the screen's default stands in: OK after a victory, revert after a
	// defeat.
	if (result == NONE) result = screen.default_item;

	switch (epilogue_result_action(state, result, first_branch, second_branch))
	{
	case _epilogue_goes_to_main_menu: set_game_state(_game_state_displaying_main_menu); break;
	case _epilogue_goes_to_next_level_0: go_to_level_or_menu(header.next_mesh_tags[0]); break;
	case _epilogue_goes_to_next_level_1: go_to_level_or_menu(header.next_mesh_tags[1]); break;
	case _epilogue_restarts_keeping_units: change_single_player_map(mesh_tag, true); break;
	default:
		// If reverting fails, the level restarts from scratch: the monster initializers are reset
		// and the map is loaded with false, unlike the restart button, which passes true to keep
		// the units.
		if (revert_game()) break;
		reset_monster_initializers();
		change_single_player_map(mesh_tag, false);
		break;
	}
}

void display_game_epilogue(void)
{
	flush_actions();
	hide_cursor();
	const int16_t collection = try_and_get_collection_index(GAME_EPILOGUE_TAG);
	std::string text;
	game_epilogue.sound_index = get_sound_definition_index(GAME_EPILOGUE_SOUND_TAG);
	// Unlike the prologue, the sound is required here as well as the text; if anything is missing,
	// only the cursor is restored and the caller goes on.
	if (collection != NONE && verify_sequence_index(collection, 1) && read_text(GAME_EPILOGUE_TEXT_TAG, &text) && game_epilogue.sound_index != NONE &&
		tag_file_exists(DIALOG_GROUP_TAG, GAME_EPILOGUE_TAG))
	{
		if (dialog_data *dialog = new_dialog(GAME_EPILOGUE_TAG, nullptr, nullptr, -1, _dialog_is_centered_flag | _dialog_erases_screen_flag))
		{
			log_message(VAEL_HERE, "%s", "Showing the campaign's epilogue...");
			anylogue_state state = {dialog, collection, NONE, false, false, 0, 0, 0};
			set_dialog_background(dialog, collection, 0);
			const rgb_color text_color = sequence_color(collection, 1, 1);
			set_prologue_control_data(dialog, _game_epilogue_body_text, NARRATION_INITIAL_DELAY, &text_color, shell_get_interface_font_index(4),
				text.c_str());
			shell_play_stereo_sound(game_epilogue.sound_index);
			// Not abortable, so Escape and the other abort keys don't cut the ending short.
			handle_anylogue_dialog(&state, -1, GAME_EPILOGUE_TICKS_PER_STEP, game_epilogue_scroll, false);
			rectangle2d bounds;
			get_dialog_bounds(dialog, &bounds);
			// The dialog's bounds moved to its own origin: top 60, left 80, bottom 540, right 720
			// becomes {0, 0, 480, 640}. The black layer is created only now, after the scrolling,
			// and starts fully transparent so that nothing jumps.
			const rectangle2d whole = {0, 0, int16_t(bounds.bottom - bounds.top), int16_t(bounds.right - bounds.left)};
			new_unpressed_control(dialog, DIALOG_BITMAP_TAG, _game_epilogue_top_layer, &whole, "");
			set_dialog_bitmap_drawing_flags(dialog, _game_epilogue_top_layer, 0);
			set_bitmap_item_color(dialog, _game_epilogue_top_layer, &BLACK);
			set_bitmap_item_transparency(dialog, _game_epilogue_top_layer, 0xFFFF);
			// The scrolling ended by setting done; without this the closing fade would run no
			// steps.
			state.done = false;
			handle_anylogue_dialog(&state, FADE_OUT_STEPS, 1, game_epilogue_fade, false);
			dispose_dialog(dialog);
		}
	}
	show_cursor();
}

// Turns a list of durations in seconds into running end times in milliseconds: "5,10,8" gives
// 5000, 15000, 23000 and returns 3. Parsing stops at the first bad entry and keeps those before
// it, so "5,x" gives one time. A null or empty name gives 0.
int16_t parse_inset_graphic_times(const char *name, int32_t *ticks, int16_t capacity)
{
	if (capacity > MAXIMUM_PREGAME_INSET_GRAPHICS - 1) capacity = MAXIMUM_PREGAME_INSET_GRAPHICS - 1;
	int16_t count = 0;
	int32_t total = 0;
	const char *p = name;
	while (p && count < capacity && *p >= '0' && *p <= '9')
	{
		int32_t seconds = 0;
		bool too_large = false;
		for (; *p >= '0' && *p <= '9'; ++p)
		{
			seconds = seconds * 10 + (*p - '0');
			// Tested after each digit, so a long run of digits is given up early; the oversized
			// entry is dropped along with everything after it.
			if (seconds > MAXIMUM_INSET_GRAPHIC_SECONDS)
			{
				too_large = true;
				break;
			}
		}
		if (too_large) break;
		if (*p != 0 && *p != ',') break; // "5x": not a whole entry
		total += seconds * 1000;
		ticks[count++] = total;
		if (*p == ',') ++p;
	}
	return count;
}

// An end time still belongs to its own picture: with 5000, 15000, 23000, elapsed 5000 gives 0,
// 5001 gives 1 and 15001 gives 2. The last time is never compared, so the last picture stays up
// however long the narration runs. Fewer than two times always give picture 0.
int16_t inset_graphic_for_time(const inset_graphics_global_data *clock, uint32_t elapsed)
{
	if (clock->count < 2) return 0;
	for (int16_t k = 0; k < clock->count - 1; ++k)
		if (int64_t(elapsed) <= int64_t(clock->ticks[k])) return k;
	return int16_t(clock->count - 1);
}
