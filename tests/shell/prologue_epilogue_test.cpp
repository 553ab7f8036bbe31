// The sequences around a level and the progress dialogs, headless on the
// demo data: step phases and the abort keys, the demo level's prologue run
// through to its end and cut short, the epilogue's choices, the campaign's
// end, and the map-loading bar scaled by the last load. Local time moves
// with the fake clock; keys are scripted window events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogs.h"
#include "game.h"
#include "game_preferences.h"
#include "input_actions.h"
#include "life_cycle.h"
#include "mesh.h"
#include "progress_dialogs.h"
#include "prologue_epilogue.h"
#include "shell_hooks.h"
#include "shell_input.h"
#include "shell_main.h"
#include "shell_program_fixture.h"

namespace
{

// Plays the prologue, the epilogue and the progress dialogs of a running shell program on a fake
// clock. The suite starts the program once and registers hooks that record movies and kept films
// instead of carrying them out; SetUp clears those records and the scripted events before each
// test. A test that waits on a dialog first empties the map, then scripts its keys or clicks at
// times ahead of the clock, and only then calls the display function, which returns when the
// sequence is over. What happened is read from the prologue record, the desired game state and the
// hooks' records. The pure decision functions are checked by tables without the program.
constexpr tag DEMO_LEVEL = make_tag("l1  ");
constexpr tag DEMO_LEVEL_TWO = make_tag("l2  "); // the campaign's last

// One request for a movie. In the tests below `which` is 0 for the prologue's, 1 for a victory's
// and 2 for a defeat's.
struct cutscene_call
{
	tag mesh;
	int16_t which;
};
std::vector<cutscene_call> cutscene_calls;

bool record_mesh_cutscene(tag mesh, int16_t which)
{
	cutscene_calls.push_back({mesh, which});
	return false;
}

int32_t films_kept = 0;
// Counts the call and reports success without writing a film. The caller may pass null for the
// index, so it is written only when asked for.
bool keep_film(const char *, int32_t *tag_index)
{
	++films_kept;
	if (tag_index) *tag_index = 0;
	return true;
}

// The menu closed, no map: as the shell starts a prologue or an epilogue.
void empty_map(void)
{
	close_main_menu_dialog();
	// ASSERT needs a function that returns void, and on failure it returns from this helper, not
	// from the test that called it.
	ASSERT_TRUE(initialize_vael_for_new_map(nullptr));
}

class sequences : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		// Runs once for the whole suite, so the program's state carries over from test to test and
		// SetUp has to bring it back to the menu.
		start_shell_program("vael_sequences", [] {
			ASSERT_TRUE(register_vael_controls());
			// Zeroed first, so the hooks that are not set stay null.
			shell_cutscene_hooks hooks = {};
			hooks.display_mesh_cutscene = record_mesh_cutscene;
			register_shell_cutscene_hooks(&hooks);
			shell_film_hooks films = {};
			films.save_last_replay = keep_film;
			register_shell_film_hooks(&films);
		});
	}

	void SetUp() override
	{
		set_game_state(_game_state_displaying_main_menu);
		shell_update_everything();
		// Ties local time to the fake clock at 33 milliseconds a tick, so a key for tick n is
		// scripted at about 33 * n. TearDown sets it back to 0.
		fake.local_tick_milliseconds = 33;
		fake.scripted_events.clear();
		cutscene_calls.clear();
		films_kept = 0;
		set_keyboard_queue_task_state(true);
	}

	void TearDown() override
	{
		set_keyboard_queue_task_state(false);
		fake.local_tick_milliseconds = 0;
		fake.scripted_events.clear();
	}
};

TEST(anylogue, a_step_phase_is_its_share_of_256_at_most_255)
{
	struct row
	{
		int32_t step, count;
		int16_t phase;
	};
	// The phase is step * 256 / count, rounded down: 5 of 6 gives 213 and 1 of 150 gives 1. A
	// finished step would give 256 and is held at 255. A count of -1 gives 0, and 0 of 0 counts as
	// finished.
	const row rows[] = {{0, 6, 0}, {3, 6, 128}, {5, 6, 213}, {6, 6, 255}, {8, 8, 255}, {1, 150, 1}, {150, 150, 255}, {7, -1, 0}, {0, 0, 255}};
	for (const row &r : rows) EXPECT_EQ(anylogue_phase(r.step, r.count), r.phase) << r.step << " of " << r.count;
}

TEST(anylogue, only_an_abortable_stage_ends_on_its_keys_and_the_double_click)
{
	struct row
	{
		int16_t key_code;
		bool double_click;
		bool ends;
	};
	const row rows[] = {{_key_escape, false, true}, {_key_return, false, true}, {_key_space, false, true}, {-1, true, true},
		{_key_tab, false, false}, {-1, false, false}};
	// The same inputs run against both kinds of stage, so the keys that end an abortable one are
	// also shown to pass unused through the other.
	for (bool abortable : {true, false})
		for (const row &r : rows)
		{
			// New for each row, because `done` would otherwise carry over from a row that ended
			// the stage.
			anylogue_state state = {};
			state.abortable = abortable;
			action_data action = {};
			// -1 stands for no key, which leaves the double click as the only possible reason to
			// end in the rows that use it.
			action.key_code = r.key_code;
			action.ascii_code = -1;
			if (r.double_click) set_action_flag(&action, _double_left_mouse_down_bit);
			const bool consumed = prologue_dialog_loop_update(&state, &action);
			EXPECT_EQ(consumed, abortable && r.ends) << r.key_code << " abortable " << abortable;
			EXPECT_EQ(state.done, abortable && r.ends) << r.key_code << " abortable " << abortable;
		}
	// Without an action a done sequence ends its pass at once.
	anylogue_state done = {};
	done.done = true;
	EXPECT_TRUE(prologue_dialog_loop_update(&done, nullptr));
}

TEST_F(sequences, the_demo_prologue_runs_every_stage_marks_the_level_and_plays_its_movie)
{
	empty_map();
	const int32_t start = game->local_time.load();
	display_mesh_prologue(DEMO_LEVEL);
	const prologue_record *record = get_last_prologue_record();
	// Each stage that ran sets one bit, so the sum of the five means that none was left out.
	EXPECT_EQ(record->stages, 1u | 2u | 4u | 8u | 16u);
	// 6 + 150 + 6 ticks of fades and the map's hold, the narration, 8 of fading out.
	EXPECT_GE(game->local_time.load() - start, 6 + 150 + 6 + 8);
	// An ASSERT, as the next line reads the first picture and must not do so when there is none.
	ASSERT_GE(record->picture_count, 1);
	EXPECT_EQ(record->pictures[0], 0);
	EXPECT_TRUE(solo_level_visited(DEMO_LEVEL));
	ASSERT_EQ(cutscene_calls.size(), 1u);
	EXPECT_EQ(cutscene_calls[0].mesh, DEMO_LEVEL);
	EXPECT_EQ(cutscene_calls[0].which, 0);
	EXPECT_EQ(get_first_dialog(), nullptr) << "the prologue closes its dialog";
}

TEST_F(sequences, a_key_during_the_fade_in_is_lost_and_one_during_the_hold_cuts_the_prologue_to_its_fade_out)
{
	empty_map();
	for (int32_t symbol : {_symbol_escape, _symbol_return, _symbol_space})
	{
		// Drops what is left of the last symbol's script before new events are added.
		fake.scripted_events.clear();
		// Three ticks into the first fade (not abortable), then ten ticks into the hold.
		fake_script_key(fake.milliseconds + 100, symbol);
		// 16 ticks on: the 6 of the fade-in and 10 of the hold's 150. This is the key that counts,
		// as the earlier one falls in a stage that cannot be aborted.
		fake_script_key(fake.milliseconds + 33 * 16, symbol);
		const int32_t start = game->local_time.load();
		display_mesh_prologue(DEMO_LEVEL);
		const prologue_record *record = get_last_prologue_record();
		EXPECT_EQ(record->stages, 1u | 16u) << symbol << ": the map faded in, then out";
		const int32_t ticks = game->local_time.load() - start;
		EXPECT_GE(ticks, 6 + 8) << symbol << ": both fades ran whole";
		// The fade-in and an uncut hold alone take 156 ticks, so anything below that proves the
		// hold ended early.
		EXPECT_LT(ticks, 6 + 150) << symbol << ": the hold was cut";
	}
}

TEST_F(sequences, a_prologue_without_its_art_or_text_still_plays_the_movie)
{
	empty_map();
	display_mesh_prologue(make_tag("00tm"));
	// No stage bit is set, yet the movie is still asked for once: it does not depend on the stages
	// before it.
	EXPECT_EQ(get_last_prologue_record()->stages, 0u);
	ASSERT_EQ(cutscene_calls.size(), 1u);
	EXPECT_EQ(cutscene_calls[0].which, 0);
}

TEST(epilogue, the_screen_and_what_follows_each_ending_and_choice)
{
	struct row
	{
		int16_t state;
		bool second_branch;
		bool victory;
		int16_t cutscene, default_item;
		bool skip;
	};
	// A failed victory depends on the second branch: with it the screen is a victory's with OK as
	// the default, without it a defeat's that also offers Skip. A resolved ending is a defeat even
	// when there is a second branch, and it has no Skip.
	const row screens[] = {{_endgame_successful_victory, false, true, 1, _epilogue_item_ok, false},
		{_endgame_failed_victory, true, true, 1, _epilogue_item_ok, false},
		{_endgame_failed_victory, false, false, 2, _epilogue_item_revert, true},
		{_endgame_resolved, true, false, 2, _epilogue_item_revert, false}};
	for (const row &r : screens)
	{
		const epilogue_screen screen = choose_epilogue_screen(r.state, r.second_branch);
		EXPECT_EQ(screen.victory, r.victory) << r.state;
		EXPECT_EQ(screen.cutscene, r.cutscene) << r.state;
		EXPECT_EQ(screen.default_item, r.default_item) << r.state;
		EXPECT_EQ(screen.skip_shown, r.skip) << r.state;
	}
	EXPECT_EQ(choose_epilogue_screen(_endgame_unresolved, true).cutscene, NONE);

	struct choice
	{
		int16_t state, item;
		bool next0, next1;
		int16_t action;
	};
	// OK takes a successful victory to next level 0 and a failed one to next level 1. When that
	// level is missing the result is the main menu, even if the other level exists. Skip leads to
	// level 0 after a failed victory, and leaving a defeat without a choice (NONE) counts as
	// Revert.
	const choice choices[] = {
		{_endgame_successful_victory, _epilogue_item_ok, true, true, _epilogue_goes_to_next_level_0},
		{_endgame_failed_victory, _epilogue_item_ok, true, true, _epilogue_goes_to_next_level_1},
		{_endgame_successful_victory, _epilogue_item_ok, false, true, _epilogue_goes_to_main_menu},
		{_endgame_failed_victory, _epilogue_item_ok, true, false, _epilogue_goes_to_main_menu},
		{_endgame_failed_victory, _epilogue_item_skip, true, false, _epilogue_goes_to_next_level_0},
		{_endgame_failed_victory, _epilogue_item_skip, false, false, _epilogue_goes_to_main_menu},
		{_endgame_resolved, _epilogue_item_restart, true, true, _epilogue_restarts_keeping_units},
		{_endgame_resolved, _epilogue_item_quit, true, true, _epilogue_goes_to_main_menu},
		{_endgame_resolved, _epilogue_item_revert, true, true, _epilogue_reverts_or_restarts},
		{_endgame_resolved, NONE, true, true, _epilogue_reverts_or_restarts},
	};
	for (const choice &c : choices)
		EXPECT_EQ(epilogue_result_action(c.state, c.item, c.next0, c.next1), c.action) << c.state << " item " << c.item;
}

TEST_F(sequences, the_defeat_epilogue_waits_for_its_buttons_and_escape_quits_to_the_menu)
{
	empty_map();
	// The ending is handed over through this cached state, as display_mesh_epilogue takes nothing
	// but the level's tag. It has to be set before the call.
	shell_cache_endgame_state(_endgame_resolved);
	// Escape a second on: after the fade-in, while the dialog waits.
	fake_script_key(fake.milliseconds + 1000, _symbol_escape);
	display_mesh_epilogue(DEMO_LEVEL);
	EXPECT_EQ(get_main_globals()->desired_state, _game_state_displaying_main_menu);
	ASSERT_EQ(cutscene_calls.size(), 1u);
	EXPECT_EQ(cutscene_calls[0].which, 2) << "the defeat's movie";
	EXPECT_EQ(get_first_dialog(), nullptr);
}

TEST_F(sequences, the_training_map_and_a_missing_map_go_to_the_menu_without_a_screen)
{
	empty_map();
	for (tag mesh : {make_tag("00tm"), make_tag("zzzz")})
	{
		// Moves the state away from the main menu that SetUp asked for, so the check below can
		// tell that the epilogue chose the menu itself.
		set_game_state(_game_state_running);
		shell_cache_endgame_state(_endgame_resolved);
		display_mesh_epilogue(mesh);
		EXPECT_EQ(get_main_globals()->desired_state, _game_state_displaying_main_menu);
	}
	EXPECT_TRUE(cutscene_calls.empty());
}

// The first level leads on: its victory waits in 'epdi' (640 x 480 over the
// whole screen), where Keep Film keeps the film once and is then disabled
// without ending the wait, and Return (its OK) goes to the second level.
TEST_F(sequences, a_victory_on_the_first_level_waits_keeps_the_film_once_and_ok_goes_to_the_second)
{
	empty_map();
	shell_cache_endgame_state(_endgame_successful_victory);
	const uint32_t now = fake.milliseconds;
	// Both clicks hit Keep Film. The second comes 600 milliseconds later, when the button is
	// already disabled, so the count must stay at 1 and the dialog must go on waiting until
	// Return.
	fake_script_click(now + 600, 65, 433);
	fake_script_click(now + 1200, 65, 433);
	fake_script_key(now + 2000, _symbol_return);
	display_mesh_epilogue(DEMO_LEVEL);
	EXPECT_EQ(films_kept, 1);
	EXPECT_EQ(get_main_globals()->desired_state, _game_state_running);
	// The epilogue leaves the next game's parameters here, and the running state asked for above
	// goes with them.
	const new_game_parameter_data &next = get_shell_new_game_data()->parameters;
	EXPECT_EQ(next.scenario_tag, DEMO_LEVEL_TWO);
	EXPECT_NE(next.option_flags & _game_option_restore_veterans_flag, 0u) << "the company goes on with its veterans";
	EXPECT_TRUE(solo_level_visited(DEMO_LEVEL_TWO));
	ASSERT_EQ(cutscene_calls.size(), 1u);
	EXPECT_EQ(cutscene_calls[0].which, 1);
	// Names the dialog that was left open, which a plain comparison with null would not show.
	if (get_first_dialog()) ADD_FAILURE() << tag_to_string(get_first_dialog()->control_list_tag);
}

TEST_F(sequences, a_victory_on_the_last_level_ends_the_campaign_in_the_menu)
{
	empty_map();
	set_game_state(_game_state_running);
	shell_cache_endgame_state(_endgame_successful_victory);
	display_mesh_epilogue(DEMO_LEVEL_TWO);
	EXPECT_EQ(get_main_globals()->desired_state, _game_state_displaying_main_menu);
	ASSERT_EQ(cutscene_calls.size(), 1u);
	EXPECT_EQ(cutscene_calls[0].which, 1);
	EXPECT_EQ(films_kept, 0) << "the campaign's ending, not 'epdi'";
	EXPECT_EQ(get_first_dialog(), nullptr);
}

TEST(progress_bar, fractions_are_scaled_by_the_maximum_and_clamped_to_a_full_bar)
{
	struct row
	{
		int32_t count, maximum;
		int16_t fraction;
	};
	// The fraction is count * 256 / maximum, so 1 of 41 gives 6 and 5 of 10 gives 128. Counts past
	// the maximum stop at 256. A maximum of 0 or less is replaced by 41, which is why 20 gives 20
	// * 256 / 41 = 124 in both rows.
	const row rows[] = {{0, 41, 0}, {1, 41, 6}, {41, 41, 256}, {60, 41, 256}, {20, 0, 124}, {20, -3, 124}, {1000000, 10, 256}, {5, 10, 128}};
	for (const row &r : rows) EXPECT_EQ(progress_bar_fraction(r.count, r.maximum), r.fraction) << r.count << " of " << r.maximum;
}

TEST_F(sequences, a_map_load_scales_the_next_loads_bar_by_its_steps)
{
	empty_map();
	const int16_t before = read_progress_preferences().maximum_count;
	EXPECT_GT(before, 0);
	shell_open_map_loading_progress_dialog(DEMO_LEVEL, false);
	const progress_bar_globals_data *bar = get_progress_bar_globals();
	// An ASSERT, because the calls below work on this dialog.
	ASSERT_NE(bar->dialog, nullptr);
	EXPECT_TRUE(bar->has_bar);
	char message[256];
	get_bitmap_dialog_static_item_text(bar->dialog, iPROGRESS_MESSAGE, message, sizeof(message));
	EXPECT_STREQ(message, "Loading The Ford in Autumn...");
	EXPECT_FALSE(bitmap_get_item_visible(bar->dialog, iPROGRESS_CANCEL));
	// False means that the load was not cancelled. The 12 steps are what closing stores as the
	// maximum for the next load.
	for (int i = 0; i < 12; ++i) EXPECT_FALSE(shell_update_map_loading_progress_dialog());
	EXPECT_EQ(bar->count, 12);
	shell_close_map_loading_progress_dialog();
	EXPECT_EQ(get_progress_bar_globals()->dialog, nullptr);
	EXPECT_EQ(read_progress_preferences().maximum_count, 12);
	// A second close (the loader calls it on every way out) changes nothing.
	shell_close_map_loading_progress_dialog();
	EXPECT_EQ(read_progress_preferences().maximum_count, 12);

	shell_open_map_loading_progress_dialog(DEMO_LEVEL, false);
	// The new bar starts from the 12 steps counted by the load before, which closes the circle
	// from count to preference and back.
	EXPECT_EQ(get_progress_bar_globals()->maximum_count, 12);
	shell_close_map_loading_progress_dialog();
}

TEST_F(sequences, progress_messages_open_one_dialog_answer_cancel_only_when_idle_and_halt_on_others)
{
	empty_map();
	EXPECT_FALSE(progress_function(_open_progress_bar_dialog, "Waiting for the host", 0));
	dialog_data *dialog = get_progress_bar_globals()->dialog;
	ASSERT_NE(dialog, nullptr);
	// A second open while a dialog is up must leave the first in place, which the pointer compared
	// below confirms.
	EXPECT_FALSE(progress_function(_open_progress_infinite_dialog, nullptr, 0)) << "one at a time";
	EXPECT_EQ(get_progress_bar_globals()->dialog, dialog);
	EXPECT_FALSE(progress_function(_set_progress_bar_dialog, nullptr, 128));
	EXPECT_FALSE(progress_function(_idle_progress_dialog, nullptr, 0));
	EXPECT_FALSE(progress_function(_close_progress_dialog, nullptr, 0));
	EXPECT_EQ(get_progress_bar_globals()->dialog, nullptr);

	// Remembers the log's length so that the searches below see just the text added from here on.
	const size_t mark = log_text().size();
	EXPECT_FALSE(progress_function(_open_progress_infinite_dialog, nullptr, 0));
	// The infinite dialog has no bar, so setting a fraction on it trips the check on has_bar. The
	// call still returns false and the dialog can be closed normally.
	EXPECT_FALSE(progress_function(_set_progress_bar_dialog, nullptr, 128));
	EXPECT_FALSE(progress_function(_close_progress_dialog, nullptr, 0));
	// 42 is not one of the progress messages. It is reported in the log as a halt, while the
	// function itself returns false like the others.
	EXPECT_FALSE(progress_function(42, nullptr, 0));
	const std::string logged = log_text().substr(mark);
	EXPECT_NE(logged.find("progress_bar_globals.has_bar"), std::string::npos);
	EXPECT_NE(logged.find("halt"), std::string::npos);
}

} // namespace
