// The game states, the frame limiter and the hot keys, headless: a copy of
// the game folder, a fake window system (no events, a clock that moves only
// when the limiter sleeps) and the real life cycle.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "action_dispatch.h"
#include "errors.h"
#include "fake_window_system.h"
#include "game.h"
#include "shell_program_fixture.h"
#include "life_cycle.h"
#include "main_menu.h"
#include "players.h"
#include "prologue_epilogue.h"
#include "services_shell.h"
#include "services_shell_defaults.h"
#include "shell_hooks.h"
#include "shell_input.h"
#include "shell_main.h"
#include "shell_registration.h"
#include "shell_screen.h"
#include "string_lists.h"
#include "units_registration.h"
#include "dialogs.h"
#include "render_registration.h"

namespace
{

// The map for every test that needs a level to really load. The state table relies on it having no
// next level, so that a victory's epilogue ends at the menu.
constexpr tag DEMO_SKIRMISH = make_tag("dskm");

// The program is started once for the suite, and `game`, `active_screen` and `fake` are globals
// shared by its tests. Whatever a test changes there outlives it unless the test puts it back or
// SetUp resets it.
class shell_main : public ::testing::Test
{
protected:
	static void SetUpTestSuite() { start_shell_program("vael_shell_main"); }

	void SetUp() override
	{
		// Every row starts from the main menu over its empty map.
		set_game_state(_game_state_displaying_main_menu);
		// set_game_state only files a request; the change happens in the next pass of
		// shell_update_everything. Checking the state without this pass would still see the
		// previous one.
		shell_update_everything();
		// A fatal assertion returns only from the function it stands in. Run by the framework, a
		// failure here skips the test body; called by hand from a loop, it leaves SetUp before the
		// hot keys are reset and the loop goes on with its row.
		ASSERT_EQ(get_game_state(), _game_state_displaying_main_menu);
		reset_hot_key_effects();
	}

	// The log written since `mark`.
	static std::string log_since(size_t mark)
	{
		// `mark` is the log's length taken earlier, so with a mark of 100 and a log of 120
		// characters the last 20 are returned. The comparison keeps substr from throwing should
		// the log have become shorter than the mark.
		const std::string text = log_text();
		return mark < text.size() ? text.substr(mark) : std::string();
	}
};

TEST_F(shell_main, requested_states_are_carried_out_in_one_pass)
{
	struct case_data
	{
		const char *what;
		int16_t requested;
		tag map;           // the game's map for the states that start one; 0 none
		int16_t next;      // the state after one pass
		bool map_shown;    // a game is shown afterwards
		// Only the epilogue rows name an ending; the others fall back to this default, which the
		// loop still caches, so no row inherits the ending of the row before it.
		int16_t ending = _endgame_unresolved; // how the last level ended
	};
	const case_data cases[] = {
		{"the trailer ends the loop", _game_state_displaying_trailer, 0, _game_state_over, false},
		{"the intro passes to the menu", _game_state_displaying_intro_sequence, 0, _game_state_displaying_main_menu, false},
		{"a map that cannot start returns to the menu", _game_state_running, make_tag("none"), _game_state_displaying_main_menu, false},
		{"a running game", _game_state_running, DEMO_SKIRMISH, _game_state_running, true},
		{"a prologue goes on to the game", _game_state_displaying_mesh_prologue, DEMO_SKIRMISH, _game_state_running, true},
		{"a victory's epilogue without a next level returns to the menu", _game_state_displaying_mesh_epilogue, DEMO_SKIRMISH,
			_game_state_displaying_main_menu, false, _endgame_successful_victory},
		{"a defeat's epilogue without a saved game starts the level again", _game_state_displaying_mesh_epilogue, DEMO_SKIRMISH,
			_game_state_running, true, _endgame_resolved},
		{"a network end without a next game", _game_state_displaying_network_endgame, 0, _game_state_displaying_main_menu, false},
	};
	for (const case_data &entry : cases)
	{
		// The framework runs SetUp once per test, not once per row. Without this call the second
		// row would begin in the over state that the trailer row ends in.
		SetUp();
		if (entry.map) set_up_local_shell_game(entry.map);
		// The game and the ending must be in place before the pass below, because that single pass
		// both reads them and carries the state through to its end.
		shell_cache_endgame_state(entry.ending);
		set_game_state(entry.requested);
		shell_update_everything();
		EXPECT_EQ(get_game_state(), entry.next) << entry.what;
		EXPECT_EQ(game_is_shown(), entry.map_shown) << entry.what;
		// This reads as an implication: an open menu is an error unless the menu is the expected
		// state. It does not demand that the menu be open in the rows that end there.
		EXPECT_FALSE(main_menu_is_open() && entry.next != _game_state_displaying_main_menu) << entry.what;
		if (entry.map_shown)
		{
			EXPECT_EQ(game->loaded, 1) << entry.what;
			EXPECT_EQ(game->local_time.load(), 0) << entry.what;
		}
		// The running game takes the preferences' mode (the best device's first,
		// full screen); every other state the shell's 640 x 480 window.
		if (entry.next == _game_state_running)
		{
			EXPECT_EQ(fake.width, 1024) << entry.what;
			// The whole flags word is compared, so an extra window flag fails the row just as a
			// missing full screen flag does.
			EXPECT_EQ(fake.flags, uint32_t(_window_fullscreen_flag)) << entry.what;
		}
		else
		{
			EXPECT_EQ(fake.width, SHELL_SCREEN_WIDTH) << entry.what;
			EXPECT_EQ(fake.height, SHELL_SCREEN_HEIGHT) << entry.what;
			EXPECT_EQ(fake.flags, 0u) << entry.what;
		}
	}
}

// The choice depends on its two arguments alone, so no program is started for it. The branch
// matters for a failed victory: taken, it gets the same screen as a success with cutscene 1; not
// taken, the losing screen with cutscene 2, revert as the default and the skip item shown. An
// unresolved ending has neither cutscene nor default item.
TEST(epilogue_screen, the_ending_chooses_the_screen_its_cutscene_and_default)
{
	struct row
	{
		int16_t ending;
		bool second_branch;
		epilogue_screen screen;
	};
	const row rows[] = {
		{_endgame_successful_victory, false, {true, 1, _epilogue_item_ok, false}},
		{_endgame_successful_victory, true, {true, 1, _epilogue_item_ok, false}},
		{_endgame_failed_victory, true, {true, 1, _epilogue_item_ok, false}},
		{_endgame_failed_victory, false, {false, 2, _epilogue_item_revert, true}},
		{_endgame_resolved, true, {false, 2, _epilogue_item_revert, false}},
		{_endgame_unresolved, false, {false, NONE, NONE, false}},
	};
	for (const row &r : rows)
	{
		const epilogue_screen screen = choose_epilogue_screen(r.ending, r.second_branch);
		EXPECT_EQ(screen.victory, r.screen.victory) << r.ending << " " << r.second_branch;
		EXPECT_EQ(screen.cutscene, r.screen.cutscene) << r.ending << " " << r.second_branch;
		EXPECT_EQ(screen.default_item, r.screen.default_item) << r.ending << " " << r.second_branch;
		EXPECT_EQ(screen.skip_shown, r.screen.skip_shown) << r.ending << " " << r.second_branch;
	}
}

// At namespace scope because the recording hook is a lambda without captures and can reach only
// variables with static storage.
std::vector<std::pair<tag, int16_t>> cutscenes_played;

TEST_F(shell_main, the_prologue_and_each_ending_play_the_maps_cutscene)
{
	// Slots left empty keep what is already registered, so only the mesh cutscene is replaced.
	shell_cutscene_hooks hooks = {};
	hooks.display_mesh_cutscene = [](tag mesh, int16_t which) {
		cutscenes_played.emplace_back(mesh, which);
		return true;
	};
	register_shell_cutscene_hooks(&hooks);
	const std::pair<int16_t, int16_t> endings[] = {{_endgame_successful_victory, 1}, {_endgame_resolved, 2}};
	for (const auto &[ending, cutscene] : endings)
	{
		SetUp();
		// The second round would otherwise still find the first round's entries, and the fixed
		// indexes 0 and 1 below would read the wrong ending.
		cutscenes_played.clear();
		set_up_local_shell_game(DEMO_SKIRMISH);
		set_game_state(_game_state_displaying_mesh_prologue);
		shell_update_everything();
		ASSERT_EQ(cutscenes_played.size(), 1u);
		// The cast matters: make_pair would deduce int from a bare 0 and give a pair of another
		// type than the recorded one.
		EXPECT_EQ(cutscenes_played[0], std::make_pair(DEMO_SKIRMISH, int16_t(0))) << "before the map";
		shell_cache_endgame_state(ending);
		set_game_state(_game_state_displaying_mesh_epilogue);
		shell_update_everything();
		// The count is left open upwards because the pass may go on after the epilogue, as a
		// defeat without a saved game starts the level again. Only the entry right after the
		// prologue's is checked.
		ASSERT_GE(cutscenes_played.size(), 2u);
		EXPECT_EQ(cutscenes_played[1], std::make_pair(DEMO_SKIRMISH, cutscene)) << "after ending " << ending;
	}
	// An empty slot would leave the recorder registered, so it has to be displaced by a hook that
	// reports nothing shown. Otherwise later tests in this process would keep recording.
	hooks.display_mesh_cutscene = [](tag, int16_t) { return false; }; // as without movies
	register_shell_cutscene_hooks(&hooks);
}

TEST(prologue_pictures, the_picture_clock_reads_whole_seconds_and_shows_each_picture_in_its_turn)
{
	struct parse_case
	{
		const char *name;
		// Running totals in milliseconds, not single durations: "5,10,3" gives 5000, then 5 + 10 =
		// 15 seconds as 15000, then 18000. Parsing stops at the first bad entry and keeps those
		// before it, so "5,x" keeps one, while "5x,3" keeps none because its first number is
		// followed by a letter.
		std::vector<int32_t> ticks;
	};
	// Builds forty ones joined by commas, more than the parser takes; it stops after nineteen,
	// with totals 1000 to 19000. The string must outlive the table below, whose row holds only its
	// c_str pointer.
	const std::string forty = [] {
		std::string text;
		for (int i = 0; i < 40; ++i) text += std::string(i ? "," : "") + "1";
		return text;
	}();
	std::vector<int32_t> nineteen;
	for (int i = 1; i <= 19; ++i) nineteen.push_back(i * 1000);
	const parse_case parses[] = {
		{"5,10,3", {5000, 15000, 18000}},
		{"5,x", {5000}},
		{"5x,3", {}},
		{"", {}},
		{"99999999", {}},
		{"3600,3601", {3600000}},
		{forty.c_str(), nineteen},
	};
	for (const parse_case &entry : parses)
	{
		int32_t ticks[MAXIMUM_PREGAME_INSET_GRAPHICS] = {};
		const int16_t count = parse_inset_graphic_times(entry.name, ticks, MAXIMUM_PREGAME_INSET_GRAPHICS);
		EXPECT_EQ(std::vector<int32_t>(ticks, ticks + count), entry.ticks) << entry.name;
	}

	inset_graphics_global_data clock = {};
	clock.count = parse_inset_graphic_times("5,10,3", clock.ticks, MAXIMUM_PREGAME_INSET_GRAPHICS);
	// A picture's total is the last millisecond that still shows it: 5000 gives picture 0 and 5001
	// picture 1, 15000 picture 1 and 15001 picture 2. Past the last total of 18000 the final
	// picture stays, so 60000 still gives 2.
	const std::pair<uint32_t, int16_t> times[] = {{0, 0}, {5000, 0}, {5001, 1}, {15000, 1}, {15001, 2}, {60000, 2}};
	for (const auto &time : times) EXPECT_EQ(inset_graphic_for_time(&clock, time.first), time.second) << time.first;
	clock.count = 1; // one picture stays
	EXPECT_EQ(inset_graphic_for_time(&clock, 60000), 0);
}

TEST_F(shell_main, registration_leaves_no_shell_service_at_its_headless_default)
{
	int32_t positions[256];
	const int32_t count = shell_services_at_default(positions, 256);
	// The count must fit the array before the loop reads it. Each slot then fails separately, so
	// one run lists them all; a slot number times the pointer size is its byte offset, for example
	// slot 5 at offset 40 with 8-byte pointers.
	ASSERT_LE(count, 256);
	for (int32_t i = 0; i < count; ++i) ADD_FAILURE() << "slot " << positions[i] << " (offsetof / pointer size) keeps its headless default";
}

TEST_F(shell_main, modal_and_unknown_states_are_refused_with_their_line)
{
	// The casts give the braced list a single element type, without which the loop would not
	// compile.
	for (int16_t state : {int16_t(_game_state_modal_loop), int16_t(_game_state_modal_draw_loop), int16_t(16)})
	{
		SetUp();
		const size_t mark = log_text().size();
		// Called directly instead of through a request and a pass, so the refusal is logged at
		// once. The mark is taken after SetUp to keep that pass's own lines out of the search.
		change_game_state(state);
		EXPECT_NE(log_since(mark).find("halt"), std::string::npos) << state;
		// The program goes on: the menu can be entered again.
		set_game_state(_game_state_displaying_main_menu);
		shell_update_everything();
		EXPECT_EQ(get_game_state(), _game_state_displaying_main_menu) << state;
	}
}

TEST_F(shell_main, a_game_ends_by_its_type)
{
	struct case_data
	{
		int16_t type;
		const char *line;
		int16_t next;
	};
	const case_data cases[] = {
		{_game_type_replay, "Quitting replay...", _game_state_displaying_main_menu},
		{_game_type_networked, "Quitting networked game...", _game_state_displaying_main_menu}, // through the network end
		{_game_type_local, "Quitting single player game...", _game_state_displaying_main_menu},
		{_game_type_demo, "Quitting demo...", _game_state_displaying_main_menu},
		{7, "halt", _game_state_displaying_main_menu},
	};
	for (const case_data &entry : cases)
	{
		SetUp();
		const size_t mark = log_text().size();
		// The type is written straight into the game while the menu is up, so each row exercises
		// the ending of that type without loading a map. Type 7 matches no named row: it logs the
		// halt line and still reaches the menu.
		game->type = entry.type;
		end_game_and_change_state();
		shell_update_everything();
		EXPECT_NE(log_since(mark).find(entry.line), std::string::npos) << entry.type;
		EXPECT_EQ(get_game_state(), entry.next) << entry.type;
	}
}

TEST(shell_main_exit, a_failure_exits_with_the_pending_error_or_one)
{
	// In this style the child process runs the test binary afresh for this test alone. It
	// therefore inherits no pending error from earlier tests, and the error recorded in the first
	// block dies with its child, so the second exit finds none and gives 1.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			error_message(_error_data_missing, VAEL_HERE, "interface appearance missing.");
			bail_with_failure("interface appearance missing.");
		},
		::testing::ExitedWithCode(_error_data_missing), "");
	EXPECT_EXIT(bail_with_failure("no reason recorded"), ::testing::ExitedWithCode(1), "");
}

TEST_F(shell_main, the_limiter_counts_frames_against_its_window)
{
	// Not shown (the menu's empty map): 60 a second whatever the preferences.
	active_screen.prefs->max_fps = -90;
	fake.milliseconds = 100000;
	limit_framerate(); // a new window starts here, frame 1
	const uint32_t start = fake.milliseconds;
	for (uint32_t k = 1; k <= 59; ++k)
	{
		limit_framerate();
		// The division rounds up: frame 2 is due at 1059 / 60 = 17 ms, frame 3 at 34 and frame 4
		// at 50, not 51. Each time is counted from the window's start, so the rounding does not
		// add up from frame to frame, and frame 60 comes at 984 ms, inside the second.
		const uint32_t expected = (k * 1000 + 59) / 60; // the first millisecond with 60 x t / 1000 >= k
		ASSERT_EQ(fake.milliseconds - start, expected) << "frame " << k + 1;
	}
	// After a stall the next frame is not held.
	fake.milliseconds += 2500;
	const uint32_t after_stall = fake.milliseconds;
	// False means the call did not wait. The unchanged clock confirms it, since a sleep would have
	// moved it.
	EXPECT_FALSE(limit_framerate());
	EXPECT_EQ(fake.milliseconds, after_stall);

	// Shown, the preferences decide: -90 means no limit, 30 halves the rate.
	set_up_local_shell_game(DEMO_SKIRMISH);
	set_game_state(_game_state_running);
	shell_update_everything();
	ASSERT_TRUE(game_is_shown()) << get_life_cycle_failure() << " state " << get_game_state() << " flags " << game->flags;
	const uint32_t before = fake.milliseconds;
	for (int i = 0; i < 10; ++i) EXPECT_FALSE(limit_framerate());
	EXPECT_EQ(fake.milliseconds, before);
	active_screen.prefs->max_fps = 30;
	// Jumping five seconds ahead ends the old window, so the next call opens a new one as its
	// frame 1. The call after it is then held for 1000 / 30 rounded up, which is 34 ms.
	fake.milliseconds += 5000;
	limit_framerate();
	const uint32_t window = fake.milliseconds;
	limit_framerate();
	EXPECT_EQ(fake.milliseconds - window, 34u);
	// The preferences are shared by the suite; a limit of 30 left here would hold the frames of
	// games shown in later tests.
	active_screen.prefs->max_fps = -90;
}

// ---------------------------------------------------------------- hot keys

std::vector<std::string> effects_seen;

// Each effect needs its own function, and a lambda without captures cannot carry a name, so the
// macro writes the literal into the body of each one.
#define VAEL_RECORD(name) [](void) { effects_seen.push_back(name); }
hot_key_effects recording_effects(void)
{
	hot_key_effects effects = {};
	effects.push_pause_button = [](void) {
		effects_seen.push_back("pause");
		return true;
	};
	effects.adjust_game_speed = [](bool faster, bool to_the_end) {
		effects_seen.push_back(std::string(faster ? "faster" : "slower") + (to_the_end ? " to the end" : ""));
	};
	effects.adjust_sound_volume = [](int16_t mode) { effects_seen.push_back("volume " + std::to_string(mode)); };
	effects.set_map_action_debug_status = [](int16_t status) { effects_seen.push_back("debug " + std::to_string(status)); };
	effects.toggle_display_limits = VAEL_RECORD("limits");
	effects.toggle_camera_tracking = VAEL_RECORD("tracking");
	effects.toggle_control_bar = VAEL_RECORD("control bar");
	effects.toggle_transparency = VAEL_RECORD("transparency");
	effects.toggle_status_bar = VAEL_RECORD("status bar");
	effects.toggle_in_game_stats = VAEL_RECORD("stats");
	effects.toggle_overhead_map_drawing_state = VAEL_RECORD("overhead map");
	effects.toggle_windowed_mode = VAEL_RECORD("windowed");
	effects.adjust_landscape_filtering = VAEL_RECORD("filtering");
	effects.request_screenshot = [](int16_t type) { effects_seen.push_back("screenshot " + std::to_string(type)); };
	effects.iconify_window = VAEL_RECORD("iconify");
	effects.toggle_grab_mode = VAEL_RECORD("grab");
	effects.push_help_button = VAEL_RECORD("help");
	effects.toggle_clear_display_chat = VAEL_RECORD("clear chat");
	effects.toggle_fps_display = VAEL_RECORD("fps");
	effects.toggle_highres_sprites = VAEL_RECORD("highres");
	effects.lose_game = VAEL_RECORD("lose");
	effects.win_game = VAEL_RECORD("win");
	return effects;
}
#undef VAEL_RECORD

// Bits that a row combines, so `shift | ctrl` is 3. The loop turns each into its own action flag;
// `alt` becomes the command bit, as the Alt key does in the input tests.
enum modifier : uint32_t
{
	none = 0,
	shift = 1,
	ctrl = 2,
	alt = 4,
	chat = 8 // the display-chat bit with the key
};

TEST_F(shell_main, hot_keys_act_by_key_modifiers_and_game)
{
	struct case_data
	{
		int16_t key;
		uint32_t modifiers;
		int16_t state;
		int16_t game_type;
		int16_t team; // the local player's team
		const char *effect; // "" none
		// What handle_hot_key returns, which is separate from whether an effect ran. In these rows
		// pause, windowed, iconify and grab consume the key, while volume, speed and the others
		// act and still return false.
		bool consumed;
	};
	const int16_t running = _game_state_running, menu = _game_state_displaying_main_menu;
	const int16_t local = _game_type_local, network = _game_type_networked, film = _game_type_replay;
	// Neighbouring rows differ in one condition to show what decides. F6 with Shift and Ctrl gives
	// the control bar, so Shift wins over Ctrl. In a networked game F12 tracks only for team -1,
	// while F8 opens the overhead map for team 0 and not for -1.
	const case_data cases[] = {
		{_key_escape, none, running, local, 0, "pause", true},
		{_key_escape, none, menu, local, 0, "", false},
		{_key_f15, shift, running, local, 0, "pause", true},
		{_key_f2, none, running, local, 0, "faster", false},
		{_key_f1, shift, running, local, 0, "slower to the end", false},
		{_key_f2, none, menu, local, 0, "faster", false}, // the menu's demo is shown too
		{_key_f3, none, menu, local, 0, "volume 1", false},
		{_key_f3, shift, menu, local, 0, "volume 2", false},
		{_key_f4, none, menu, local, 0, "volume 0", false},
		{_key_f4, shift, menu, local, 0, "volume 3", false},
		{_key_f5, ctrl, running, local, 0, "debug 2", false},
		{_key_f12, shift, running, local, 0, "limits", false},
		{_key_f5, none, running, local, 0, "", false},
		{_key_f5, none, running, film, 0, "tracking", false},
		{_key_f12, none, running, network, -1, "tracking", false},
		{_key_f12, none, running, network, 0, "", false},
		{_key_f6, shift, running, local, 0, "control bar", false},
		{_key_f6, ctrl, running, local, 0, "transparency", false},
		{_key_f6, shift | ctrl, running, local, 0, "control bar", false},
		{_key_f6, none, running, local, 0, "status bar", false},
		{_key_f6, none, menu, local, 0, "", false},
		{_key_f7, shift, running, local, 0, "stats", false},
		{_key_f7, none, running, local, 0, "", false},
		{_key_f8, none, menu, film, 0, "overhead map", false},
		{_key_f8, none, running, network, 0, "overhead map", false},
		{_key_f8, none, running, network, -1, "", false},
		{_key_f8, none, running, local, 0, "", false},
		{_key_f11, alt, menu, local, 0, "windowed", true},
		{_key_f11, none, running, local, 0, "filtering", false},
		{_key_page_up, none, running, local, 0, "filtering", false},
		{_key_f13, none, menu, local, 0, "screenshot 1", false},
		{_key_f13, shift, menu, local, 0, "screenshot 2", false},
		{_key_tab, alt, menu, local, 0, "iconify", true},
		{_key_tab, none, running, local, 0, "", false},
		{_key_g, ctrl, menu, local, 0, "grab", true},
		{_key_g, none, running, local, 0, "", false},
		{_key_question, alt, running, local, 0, "help", false},
		{_key_up_arrow, shift | chat, running, local, 0, "clear chat", false},
		{_key_up_arrow, shift, running, local, 0, "", false},
		{_key_forward_delete, none, menu, local, 0, "fps", false},
		{_key_page_down, shift, running, local, 0, "limits", false},
		{_key_page_down, none, running, local, 0, "highres", false},
		{_key_keypad_minus, ctrl, running, local, 0, "lose", false},
		{_key_keypad_plus, ctrl, running, local, 0, "win", false},
		{_key_keypad_plus, ctrl, running, network, 0, "", false},
		{_key_keypad_plus, none, running, local, 0, "", false},
		{_key_a, none, running, local, 0, "", false},
		{-1, none, running, local, 0, "", false}, // a sampled action
	};
	const hot_key_effects recording = recording_effects();
	register_hot_key_effects(&recording);
	// The loop writes the shared game and team directly, with no state change behind it. They are
	// put back so that the next SetUp starts from fields that match what is really loaded.
	const int16_t saved_state = game->state, saved_type = game->type, saved_team = local_player_team_index;
	const uint32_t saved_flags = game->flags;
	for (const case_data &entry : cases)
	{
		effects_seen.clear();
		game->state = entry.state;
		game->type = entry.game_type;
		game->flags &= ~_game_is_disabled_flag; // a map is shown
		local_player_team_index = entry.team;
		action_data action = {};
		action.key_code = entry.key;
		// No character is given, even for letter keys, so the rows test the choice by key code.
		action.ascii_code = -1;
		if (entry.modifiers & shift) set_action_flag(&action, _shift_down_bit);
		if (entry.modifiers & ctrl) set_action_flag(&action, _control_down_bit);
		if (entry.modifiers & alt) set_action_flag(&action, _command_down_bit);
		if (entry.modifiers & chat) set_action_flag(&action, _display_chat_bit);
		const bool consumed = handle_hot_key(&action);
		const std::string seen = effects_seen.empty() ? "" : effects_seen[0];
		EXPECT_EQ(seen, entry.effect) << "key " << entry.key << " modifiers " << entry.modifiers << " state " << entry.state
									  << " type " << entry.game_type;
		// The comparison above sees only the first effect; this catches a key that sets off a
		// second one.
		EXPECT_LE(effects_seen.size(), 1u);
		EXPECT_EQ(consumed, entry.consumed) << "key " << entry.key;
	}
	game->state = saved_state;
	game->type = saved_type;
	game->flags = saved_flags;
	local_player_team_index = saved_team;
}

TEST_F(shell_main, only_the_speed_and_volume_keys_act_on_repeats)
{
	const hot_key_effects recording = recording_effects();
	register_hot_key_effects(&recording);
	// Here a level is really started, because the action goes through process_action, the path
	// where repeats are sorted out, instead of straight to the hot key handler.
	set_up_local_shell_game(DEMO_SKIRMISH);
	set_game_state(_game_state_running);
	shell_update_everything();
	ASSERT_TRUE(game_is_shown());
	struct case_data
	{
		int16_t key;
		const char *effect;
	};
	// F6 and F13 act on a first press in the table above, as status bar and screenshot 1, so their
	// empty result here comes from the repeat bit alone.
	const case_data cases[] = {{_key_f2, "faster"}, {_key_f4, "volume 0"}, {_key_f6, ""}, {_key_f13, ""}};
	for (const case_data &entry : cases)
	{
		effects_seen.clear();
		action_data action = {};
		action.key_code = entry.key;
		action.ascii_code = -1;
		set_action_flag(&action, _key_repeat_bit);
		process_action(&action);
		EXPECT_EQ(effects_seen.empty() ? "" : effects_seen[0], std::string(entry.effect)) << entry.key;
	}
}

} // namespace

namespace
{

TEST_F(shell_main, the_pop_up_texts_of_the_hot_keys_are_in_the_data)
{
	struct case_data
	{
		tag list;
		int32_t position;
		const char *text;
	};
	const case_data cases[] = {
		{make_tag("inct"), 1, "The camera now follows the action."},
		{make_tag("inct"), 2, "The camera is yours again."},
		{make_tag("ingp"), 1, "Landscape Filtering"},
		{make_tag("ingp"), 2, "On"},
		{make_tag("ingp"), 3, "Off"},
		// The selection's prompts (two a mode, 13 modes) and its preset pop-up.
		{make_tag("insm"), 0, "Preset:"},
		{make_tag("insm"), 2 * 12 + 1, "in the inventory"},
		{make_tag("insp"), 0, "Preset stored:"},
	};
	for (const case_data &entry : cases)
	{
		const int16_t index = string_list_tag_to_string_index(entry.list);
		// A tag without a string list must stop the test here, before its index is used for the
		// lookup.
		ASSERT_GE(index, 0);
		const char *text = get_string_from_list(index, entry.position);
		ASSERT_NE(text, nullptr);
		EXPECT_STREQ(text, entry.text);
	}
	// Filtering on the software screen flips the preference and the screen's bit.
	const uint32_t before = active_screen.prefs->flags;
	adjust_landscape_filtering();
	EXPECT_NE(active_screen.prefs->flags & _screen_pref_landscape_filtering_flag, before & _screen_pref_landscape_filtering_flag);
	// The screen keeps filtering in its lowest bit and the preferences in a flag of their own, so
	// both are reduced to true or false before they are compared.
	EXPECT_EQ((active_screen.flags & 1) != 0, (active_screen.prefs->flags & _screen_pref_landscape_filtering_flag) != 0);
	adjust_landscape_filtering();
	// Comparing the whole word shows that two toggles touch no other preference, and it leaves the
	// shared preferences as they were found.
	EXPECT_EQ(active_screen.prefs->flags, before);
}

} // namespace
