// The game parameters dialog on the demo data, driven through the dialogs'
// harness by a scripted user: what it shows of a description and hands back
// with OK, the ranked room's and the network-only program's limits, the
// co-operative switch, the map's rules (game types, trading, teams,
// anti-clump), the name check, both number arrows' steps, and OK refused
// while the map's plugins cannot be put together.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../dialogs/dialog_harness.h"
#include "dialog_script.h"
#include "game_parameters_dialog.h"
#include "mesh.h"
#include "net_game_descriptions.h"
#include "network_session.h"
#include "services_shell.h"
#include "shell_hooks.h"
#include "shell_main.h"

namespace
{

// The answers of the two functions registered in SetUp. These are plain function pointers that
// cannot carry a test's state, so they read it from here.
bool ranked = false;
bool test_room_is_ranked(void) { return ranked; }
uint32_t global_flags = 0;
uint32_t test_global_flags(void) { return global_flags; }

constexpr tag DEMO_GAME_MAP = make_tag("85gi"); // attrition, capture the flag, king of the hill; trading, veterans; 2 teams
constexpr tag CROWDED_FIELD_MAP = make_tag("acfd"); // attrition, territories; anti-clump; 4 teams
// Appears only in the single-player list that co-operative play brings up. A tag has four
// characters, hence the space.
constexpr tag COOPERATIVE_MAP = make_tag("l1a ");

// Knows the dialog by two of its controls, and is false while no dialog is up. As a step's
// condition it holds the script back until the dialog can be read and clicked.
bool running_parameters_dialog(void)
{
	dialog_data *dialog = get_modal_dialog();
	return dialog && find_control(dialog, iANTICLUMP) && find_control(dialog, iMAXIMUM_PLAYERS_DOUBLE_ARROW);
}

// These helpers read the modal dialog of the moment, so they belong inside a script's steps, which
// run while the dialog does.
bool enabled(int16_t item) { return bitmap_get_item_enabled(get_modal_dialog(), item); }
bool visible(int16_t item) { return bitmap_get_item_visible(get_modal_dialog(), item); }
bool box(int16_t item) { return get_checkbox_state(get_modal_dialog(), item) != 0; }
int32_t arrow(int16_t item) { return get_double_arrow_control_value(get_modal_dialog(), item); }

// The identifiers of the scoring list in row order, so a comparison covers both what is offered
// and in what order.
std::vector<int32_t> game_types(void)
{
	return list_rows<string_list_data>(get_modal_dialog(), iSCORING, [](const string_list_data &data) { return data.identifier; });
}

// Returns a copy: changing it does not touch the list until it is written back with
// bitmap_set_listbox_row_data.
entry_point_list_data map_row(int16_t row)
{
	return list_row<entry_point_list_data>(get_modal_dialog(), iMAP, row);
}

// NONE when the map is not listed, which the tests also use to show that a map is absent.
int16_t map_row_of(tag map)
{
	for (int16_t row = 0; row < bitmap_get_listbox_row_count(get_modal_dialog(), iMAP); ++row)
		if (map_row(row).scenario == map) return row;
	return NONE;
}

// Aims at the middle of the map's row, counted from the top of the list, so the list must be
// unscrolled and the row in view.
void click_map(std::vector<action_data> &records, tag map)
{
	dialog_data *dialog = get_modal_dialog();
	const int16_t row = map_row_of(map);
	// A fatal check leaves only this helper; the step that called it goes on, with no click
	// recorded.
	ASSERT_NE(row, NONE);
	rectangle2d bounds;
	get_dialog_item_bounds(dialog, iMAP, &bounds);
	const int16_t height = bitmap_get_list_line_height(dialog, iMAP);
	const int16_t x = int16_t(dialog->bounds.left + bounds.left + 40);
	const int16_t y = int16_t(dialog->bounds.top + bounds.top + 2 + row * height + height / 2);
	for (const action_data &action : click_actions(x, y)) records.push_back(action);
	// Quiet passes with the pointer far off the screen give the dialog time to act on the click
	// before the next step looks at it.
	for (int i = 0; i < 4; ++i) records.push_back(make_action(-1000, -1000));
}

// A click on the upper (up) or lower half of a number arrow.
void click_arrow(std::vector<action_data> &records, int16_t item, bool up)
{
	dialog_data *dialog = get_modal_dialog();
	rectangle2d bounds;
	get_dialog_item_bounds(dialog, item, &bounds);
	const int16_t x = int16_t(dialog->bounds.left + bounds.right - 4);
	// A quarter of the height in from the top or bottom edge is the middle of that half: in an
	// arrow 20 high, 5 below the top steps up and 5 above the bottom steps down.
	const int16_t quarter = int16_t((bounds.bottom - bounds.top) / 4);
	const int16_t y = int16_t(dialog->bounds.top + (up ? bounds.top + quarter : bounds.bottom - quarter));
	for (const action_data &action : click_actions(x, y)) records.push_back(action);
	for (int i = 0; i < 4; ++i) records.push_back(make_action(-1000, -1000));
}

void quiet(std::vector<action_data> &records)
{
	for (int i = 0; i < 4; ++i) records.push_back(make_action(-1000, -1000));
}

// Runs the real dialog with the demo maps. A test makes a description with description_on, queues
// the user's steps and calls run, which returns once the dialog has closed. Checks on the controls
// therefore sit inside the steps, and checks on the result come after run.
class game_parameters_dialog_test : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		// A fatal failure in a called function ends only that function, so SetUp has to look for
		// it and stop by itself.
		if (HasFatalFailure()) return;
		open_demo_tags();
		if (HasFatalFailure()) return;
		ASSERT_TRUE(initialize_entry_point_cache());
		// Both are globals that an earlier test may have changed.
		ranked = false;
		global_flags = 0;
		shell_services services = {};
		services.get_main_global_flags = test_global_flags;
		register_shell_services(&services);
		network_session_hooks hooks = {};
		hooks.current_metaserver_room_is_ranked = test_room_is_ranked;
		register_network_session_hooks(&hooks);
	}
	void TearDown() override
	{
		// The feed refers to a user that lives on a test's stack, so it must not outlast the test.
		harness.feed = nullptr;
		register_network_session_hooks(nullptr);
		// The autohost case switches a flag on here, which would otherwise reach the tests that
		// follow.
		network_flags = {};
		terminate_entry_point_cache();
		dialog_test::TearDown();
	}

	// Times count 1800 to the minute, so the default limit is two minutes; planning of 0 means no
	// planning time.
	static net_game_description description_on(tag map, uint32_t options, int32_t time_limit = 3600, int32_t planning = 0)
	{
		new_game_parameter_data parameters = {};
		parameters.type = _game_type_networked;
		parameters.scenario_tag = map;
		parameters.scoring = 5;
		parameters.option_flags = options;
		parameters.time_limit = time_limit;
		parameters.pregame_time_limit = planning;
		// One below the least the dialog accepts, so each test starts with a value that has to be
		// pulled up to 2.
		parameters.maximum_players = 1;
		parameters.maximum_teams = -1;
		parameters.difficulty_level = 3;
		parameters.version = CURRENT_GAME_VERSION;
		net_game_description description;
		build_net_game_description(&description, "Evening Duel", "", &parameters, 3453, 0, 1);
		// A number of its own, so that the -1 handed back with OK shows it was replaced.
		description.game_id = 77;
		return description;
	}

	// The dialog runs inside this call and asks the feed for input; the feed plays the user's
	// steps, whose conditions and checks run there too. The return value tells OK from Cancel.
	bool run(scripted_user &user, net_game_description *description)
	{
		harness.script.clear();
		harness.next_action = 0;
		harness.feed = [&user](action_data *action) { return user.next(action); };
		const bool accepted = netgame_parameters_dialog(nullptr, description, _called_from_local_dialog);
		// Dropped at once, as the lambda holds a reference to the caller's user.
		harness.feed = nullptr;
		// Steps left over mean that the dialog closed early or that a condition never held, so
		// checks were missed.
		EXPECT_TRUE(user.steps.empty()) << user.steps.size() << " steps left";
		EXPECT_EQ(get_first_dialog(), nullptr);
		return accepted;
	}
};

TEST_F(game_parameters_dialog_test, the_dialog_shows_the_description_and_ok_hands_it_back)
{
	const uint32_t chosen = _game_option_allow_veterans_flag | _game_option_allow_alliances_flag;
	// Run both ways because the dialog offers no control for continuation: the flag has to come
	// back as it went in.
	for (const bool continuation : {true, false})
	{
		SCOPED_TRACE(continuation ? "a continuation" : "a new game");
		net_game_description description =
			description_on(DEMO_GAME_MAP, chosen | (continuation ? uint32_t(_game_option_continuation_flag) : 0u), 100);
		scripted_user user;
		user.steps.push_back({running_parameters_dialog, [&](std::vector<action_data> &r) {
			for (int16_t item : {iRANDOM_ENDGAME_TIME, iLIMITED_VISIBILITY, iADVANCED_OPTIONS_CHECKBOX}) EXPECT_FALSE(visible(item)) << item;
			for (int16_t item : {iCOOPERATIVE_PLAY, iDEATHMATCH}) EXPECT_TRUE(visible(item)) << item;
			// Out-of-range values pulled in: the time limit to 1 minute, the players to 2.
			EXPECT_EQ(arrow(iTIME_LIMIT_DOUBLE_ARROW), 1800);
			EXPECT_EQ(arrow(iMAXIMUM_PLAYERS_DOUBLE_ARROW), 2);
			// The map's game types, king of the hill bringing its QDX kind; the description's selected.
			EXPECT_EQ(game_types(), (std::vector<int32_t>{0, 5, 9, 14}));
			EXPECT_EQ(get_string_list_selected_identifier(get_modal_dialog(), iSCORING), 5);
			EXPECT_EQ(get_string_list_selected_identifier(get_modal_dialog(), iDIFFICULTY), 3);
			EXPECT_EQ(get_entry_point_list_value(get_modal_dialog(), iMAP), DEMO_GAME_MAP);
			// The map trades, but not without planning time.
			EXPECT_FALSE(box(iPLANNING_TIME_CHECK_BOX));
			// Trading depends on two things, the map and planning time; here only the planning
			// time is missing.
			EXPECT_FALSE(enabled(iALLOW_UNIT_TRADING));
			EXPECT_FALSE(enabled(iPLANNING_TIME_DOUBLE_ARROW));
			EXPECT_TRUE(enabled(iALLOW_VETERAN_UNITS));
			EXPECT_TRUE(box(iALLOW_VETERAN_UNITS));
			EXPECT_TRUE(box(iALLOW_ALLIANCES));
			EXPECT_FALSE(box(iMAXIMUM_TEAMS_CHECK_BOX));
			EXPECT_FALSE(enabled(iMAXIMUM_TEAMS_DOUBLE_ARROW));
			EXPECT_TRUE(enabled(iQDX) && enabled(iANTICLUMP));
			EXPECT_TRUE(enabled(iNETGAME_PARAMETERS_OK));
			EXPECT_EQ(get_dialog_focus(get_modal_dialog()), iNAME);
			if (continuation)
			{
				// The caret blinks by the machine clock: the frame is taken without it.
				set_dialog_focus(get_modal_dialog(), iNAME_STATIC_TEXT);
				render();
				expect_frame(0xe9fdbb40u, "network_nepd");
			}
			click(r, iNETGAME_PARAMETERS_OK);
		}});
		ASSERT_TRUE(run(user, &description));
		const new_game_parameter_data &p = description.parameters;
		EXPECT_STREQ(description.name, "Evening Duel");
		EXPECT_STREQ(description.map_name, "Demo Game");
		// The old number, 77, does not survive OK.
		EXPECT_EQ(description.game_id, -1);
		EXPECT_EQ(description.port, 3453);
		EXPECT_EQ(p.scenario_tag, DEMO_GAME_MAP);
		EXPECT_EQ(p.scoring, 5);
		EXPECT_EQ(p.time_limit, 1800);
		EXPECT_EQ(p.pregame_time_limit, 0);
		EXPECT_EQ(p.maximum_players, 2);
		EXPECT_EQ(p.maximum_teams, -1);
		EXPECT_EQ(p.difficulty_level, 3);
		EXPECT_EQ(p.version, CURRENT_GAME_VERSION);
		// These flags were not in the description, so the dialog has added them.
		EXPECT_EQ(p.option_flags & uint32_t(_always_on_game_option_flags), uint32_t(_always_on_game_option_flags));
		// The mask also takes in deathmatch and trading, so equality proves both that the chosen
		// options are set and that these two are not.
		EXPECT_EQ(p.option_flags & (chosen | _game_option_deathmatch_flag | _game_option_allow_unit_trading_flag), chosen);
		EXPECT_EQ((p.option_flags & _game_option_continuation_flag) != 0, continuation);
	}
}

TEST_F(game_parameters_dialog_test, ranked_rooms_network_only_programs_and_autohosts_limit_the_choices)
{
	struct
	{
		const char *name;
		bool ranked, network_only, autohost;
		// One step down from 3600 gives 1800, except in a ranked room, whose own minimum stops it.
		int32_t time_after_a_step_down;
	} cases[] = {
		{"a ranked room", true, false, false, MINIMUM_RANKED_TIME_LIMIT},
		{"a network-only program", false, true, false, 1800},
		{"an autohost", false, false, true, 1800},
	};
	for (const auto &c : cases)
	{
		SCOPED_TRACE(c.name);
		ranked = c.ranked;
		global_flags = c.network_only ? uint32_t(_network_game_only_flag) : 0u;
		network_flags.autohost_on = c.autohost;
		// Deathmatch is set from the start, so the cases that hide its box can show that the flag
		// is dropped and not just left unseen.
		net_game_description description = description_on(DEMO_GAME_MAP, _game_option_deathmatch_flag, 3600);
		const bool offered = !c.ranked && !c.network_only;
		scripted_user user;
		user.steps.push_back({running_parameters_dialog, [&](std::vector<action_data> &r) {
			EXPECT_EQ(visible(iCOOPERATIVE_PLAY), offered);
			EXPECT_EQ(visible(iDEATHMATCH), offered);
			// An autohost is bound to observe: the box is checked and cannot be changed.
			EXPECT_EQ(box(iSERVER_IS_OBSERVER), c.autohost);
			EXPECT_EQ(enabled(iSERVER_IS_OBSERVER), !c.autohost);
			click_arrow(r, iTIME_LIMIT_DOUBLE_ARROW, false);
		}});
		// A condition that always holds does not mean at once: the user looks at the next step
		// only when the input of the previous one has been played, so the click on the arrow has
		// been handled by now.
		user.steps.push_back({[] { return true; }, [&](std::vector<action_data> &r) {
			EXPECT_EQ(arrow(iTIME_LIMIT_DOUBLE_ARROW), c.time_after_a_step_down);
			click(r, iNETGAME_PARAMETERS_OK);
		}});
		ASSERT_TRUE(run(user, &description));
		EXPECT_EQ(description.parameters.time_limit, c.time_after_a_step_down);
		EXPECT_EQ((description.parameters.option_flags & _game_option_deathmatch_flag) != 0, offered);
		EXPECT_EQ((description.parameters.option_flags & _game_option_server_is_observer_flag) != 0, c.autohost);
	}
}

TEST_F(game_parameters_dialog_test, cooperative_play_lists_single_player_maps_and_drops_the_timing)
{
	// Starts with a limit of five minutes and planning of half a minute, so that dropping both is
	// visible in the result.
	net_game_description description =
		description_on(DEMO_GAME_MAP, _game_option_allow_multiplayer_teams_flag | _game_option_deathmatch_flag, 9000, 900);
	// A real number of teams makes the box start checked, which the first step confirms.
	description.parameters.maximum_teams = 2;
	const int16_t off_in_cooperative_games[] = {iSCORING, iSCORING_STATIC_TEXT, iTIME_LIMIT_STATIC_TEXT, iTIME_LIMIT_DOUBLE_ARROW,
		iALLOW_ALLIANCES, iALLOW_UNIT_TRADING, iPLANNING_TIME_CHECK_BOX, iPLANNING_TIME_DOUBLE_ARROW, iMAXIMUM_TEAMS_CHECK_BOX,
		iMAXIMUM_TEAMS_DOUBLE_ARROW, iMAXIMUM_TEAMS_STATIC_TEXT, iDEATHMATCH};
	// Used before co-operative play and again after it is switched off, so both times the same
	// state is demanded.
	auto expect_network_kind = [&] {
		EXPECT_NE(map_row_of(DEMO_GAME_MAP), NONE);
		EXPECT_EQ(map_row_of(COOPERATIVE_MAP), NONE);
		// Trading as the map allows (the network list's first map once the co-operative one is gone).
		const bool trades = get_entry_point_list_mesh_flags(get_modal_dialog(), iMAP) & _mesh_supports_unit_trading_flag;
		// Trading is the one control that follows the map; the others must be enabled whatever map
		// is selected.
		for (int16_t item : off_in_cooperative_games) EXPECT_EQ(enabled(item), item != iALLOW_UNIT_TRADING || trades) << item;
	};
	scripted_user user;
	user.steps.push_back({running_parameters_dialog, [&](std::vector<action_data> &r) {
		expect_network_kind();
		EXPECT_TRUE(box(iMAXIMUM_TEAMS_CHECK_BOX));
		EXPECT_EQ(arrow(iMAXIMUM_TEAMS_DOUBLE_ARROW), 2);
		click(r, iCOOPERATIVE_PLAY);
	}});
	// Waits for the box itself, since the switch has taken effect only when the click has been
	// handled.
	user.steps.push_back({[] { return box(iCOOPERATIVE_PLAY); }, [&](std::vector<action_data> &r) {
		EXPECT_NE(map_row_of(COOPERATIVE_MAP), NONE);
		EXPECT_EQ(map_row_of(DEMO_GAME_MAP), NONE);
		EXPECT_EQ(get_entry_point_list_value(get_modal_dialog(), iMAP), COOPERATIVE_MAP);
		for (int16_t item : off_in_cooperative_games) EXPECT_FALSE(enabled(item)) << item;
		EXPECT_TRUE(enabled(iALLOW_MULTIPLAYER_TEAMS));
		// Unchecked again: the network maps and the controls come back.
		click(r, iCOOPERATIVE_PLAY);
	}});
	user.steps.push_back({[] { return !box(iCOOPERATIVE_PLAY); }, [&](std::vector<action_data> &r) {
		expect_network_kind();
		// Switched on a second time, so the dialog is left in co-operative play after a full round
		// trip.
		click(r, iCOOPERATIVE_PLAY);
	}});
	user.steps.push_back({[] { return box(iCOOPERATIVE_PLAY); }, [](std::vector<action_data> &r) { click(r, iNETGAME_PARAMETERS_OK); }});
	ASSERT_TRUE(run(user, &description));
	const new_game_parameter_data &p = description.parameters;
	EXPECT_EQ(p.scenario_tag, COOPERATIVE_MAP);
	EXPECT_EQ(p.scoring, _scoring_custom);
	EXPECT_EQ(p.time_limit, -1);
	EXPECT_EQ(p.pregame_time_limit, 0);
	// Kept although its controls are disabled, unlike the limits on time and planning.
	EXPECT_EQ(p.maximum_teams, 2);
	EXPECT_TRUE(p.option_flags & _game_option_cooperative_flag);
	EXPECT_FALSE(p.option_flags & _game_option_deathmatch_flag);
}

TEST_F(game_parameters_dialog_test, the_map_decides_trading_teams_game_types_and_anti_clump)
{
	// vQDX starts on so that the second map, which requires anti-clump, has something to clear.
	net_game_description description = description_on(DEMO_GAME_MAP, _game_option_uses_qdx_flag | _game_option_allow_multiplayer_teams_flag);
	scripted_user user;
	user.steps.push_back({running_parameters_dialog, [](std::vector<action_data> &r) {
		EXPECT_TRUE(box(iQDX));
		EXPECT_FALSE(enabled(iALLOW_UNIT_TRADING));
		// Planning time is what trading still lacks on this map, so checking its box must enable
		// trading.
		click(r, iPLANNING_TIME_CHECK_BOX);
	}});
	user.steps.push_back({[] { return box(iPLANNING_TIME_CHECK_BOX); }, [](std::vector<action_data> &r) {
		EXPECT_TRUE(enabled(iALLOW_UNIT_TRADING));
		EXPECT_TRUE(enabled(iPLANNING_TIME_DOUBLE_ARROW));
		click(r, iALLOW_UNIT_TRADING);
		click(r, iMAXIMUM_TEAMS_CHECK_BOX);
	}});
	user.steps.push_back({[] { return box(iALLOW_UNIT_TRADING) && box(iMAXIMUM_TEAMS_CHECK_BOX); }, [](std::vector<action_data> &r) {
		// The demo game has two teams.
		set_double_arrow_control_value(get_modal_dialog(), iMAXIMUM_TEAMS_DOUBLE_ARROW, -1, -1, 16);
		// Asked for 16, the arrow settles on the map's own number, which reads its limit without
		// stepping.
		EXPECT_EQ(arrow(iMAXIMUM_TEAMS_DOUBLE_ARROW), 2);
		click_map(r, CROWDED_FIELD_MAP);
	}});
	user.steps.push_back({[] { return get_entry_point_list_value(get_modal_dialog(), iMAP) == CROWDED_FIELD_MAP; }, [](std::vector<action_data> &r) {
		EXPECT_EQ(game_types(), (std::vector<int32_t>{0, 7}));
		// Game type 5 was selected and this map does not offer it, so the selection falls to type
		// 0.
		EXPECT_EQ(get_string_list_selected_identifier(get_modal_dialog(), iSCORING), 0);
		EXPECT_FALSE(enabled(iALLOW_UNIT_TRADING));
		EXPECT_FALSE(enabled(iALLOW_VETERAN_UNITS));
		// Anti-clump required: checked, vQDX cleared, neither changeable.
		EXPECT_TRUE(box(iANTICLUMP));
		EXPECT_FALSE(box(iQDX));
		EXPECT_FALSE(enabled(iANTICLUMP) || enabled(iQDX));
		set_double_arrow_control_value(get_modal_dialog(), iMAXIMUM_TEAMS_DOUBLE_ARROW, -1, -1, 16);
		EXPECT_EQ(arrow(iMAXIMUM_TEAMS_DOUBLE_ARROW), 4);
		// A click on a disabled box must do nothing; the flags checked after OK would show it if
		// it did.
		click(r, iQDX);
		quiet(r);
		click(r, iNETGAME_PARAMETERS_OK);
	}});
	ASSERT_TRUE(run(user, &description));
	const new_game_parameter_data &p = description.parameters;
	EXPECT_EQ(p.scenario_tag, CROWDED_FIELD_MAP);
	EXPECT_EQ(p.scoring, 0);
	EXPECT_EQ(p.maximum_teams, 4);
	// The planning box was checked on the first map and stays in force on the second.
	EXPECT_NE(p.pregame_time_limit, 0);
	EXPECT_TRUE(p.option_flags & _game_option_uses_anticlump_flag);
	EXPECT_FALSE(p.option_flags & _game_option_uses_qdx_flag);
	// Trading was checked on the demo game, but this map has none.
	EXPECT_FALSE(p.option_flags & _game_option_allow_unit_trading_flag);
}

TEST_F(game_parameters_dialog_test, a_name_of_spaces_disables_ok_and_cancel_changes_nothing)
{
	net_game_description description = description_on(DEMO_GAME_MAP, 0);
	// Compared byte for byte at the end, so Cancel may not write to the description at all.
	const net_game_description before = description;
	scripted_user user;
	user.steps.push_back({running_parameters_dialog, [](std::vector<action_data> &r) {
		click(r, iNAME);
		// Sends 40 backspaces, more than the 12 characters of "Evening Duel", so nothing of the
		// old name is left.
		select_all_and_erase(r);
		type(r, "   ");
	}});
	user.steps.push_back({[] { return true; }, [](std::vector<action_data> &r) {
		EXPECT_FALSE(enabled(iNETGAME_PARAMETERS_OK));
		// One character that is not a space is enough: the name is now three spaces and an x, and
		// OK comes back.
		type(r, "x");
	}});
	user.steps.push_back({[] { return true; }, [](std::vector<action_data> &r) {
		EXPECT_TRUE(enabled(iNETGAME_PARAMETERS_OK));
		click(r, iNETGAME_PARAMETERS_CANCEL);
	}});
	EXPECT_FALSE(run(user, &description));
	EXPECT_EQ(memcmp(&description, &before, sizeof(description)), 0);
}

TEST_F(game_parameters_dialog_test, the_number_arrows_step_by_their_tables)
{
	// One row per step at the points where the step size changes. At 36000, twenty minutes, a step
	// down takes 3600 but a step up adds 9000, so the two directions differ at the same value. At
	// either end the value stays: 1800 and 810000 for the time limit, 450 and 18000 for planning.
	struct
	{
		int16_t item;
		int32_t from;
		bool up;
		int32_t to;
	} cases[] = {
		{iTIME_LIMIT_DOUBLE_ARROW, 1800, false, 1800},
		{iTIME_LIMIT_DOUBLE_ARROW, 1800, true, 3600},
		{iTIME_LIMIT_DOUBLE_ARROW, 18000, false, 16200},
		{iTIME_LIMIT_DOUBLE_ARROW, 18000, true, 21600},
		{iTIME_LIMIT_DOUBLE_ARROW, 36000, false, 32400},
		{iTIME_LIMIT_DOUBLE_ARROW, 36000, true, 45000},
		{iTIME_LIMIT_DOUBLE_ARROW, 162000, false, 153000},
		{iTIME_LIMIT_DOUBLE_ARROW, 162000, true, 180000},
		{iTIME_LIMIT_DOUBLE_ARROW, 270000, false, 252000},
		{iTIME_LIMIT_DOUBLE_ARROW, 270000, true, 360000},
		{iTIME_LIMIT_DOUBLE_ARROW, 810000, false, 720000},
		{iTIME_LIMIT_DOUBLE_ARROW, 810000, true, 810000},
		{iPLANNING_TIME_DOUBLE_ARROW, 450, false, 450},
		{iPLANNING_TIME_DOUBLE_ARROW, 450, true, 900},
		{iPLANNING_TIME_DOUBLE_ARROW, 1800, false, 1350},
		{iPLANNING_TIME_DOUBLE_ARROW, 1800, true, 2700},
		{iPLANNING_TIME_DOUBLE_ARROW, 9000, false, 8100},
		{iPLANNING_TIME_DOUBLE_ARROW, 9000, true, 10800},
		{iPLANNING_TIME_DOUBLE_ARROW, 18000, false, 16200},
		{iPLANNING_TIME_DOUBLE_ARROW, 18000, true, 18000},
		{iMAXIMUM_PLAYERS_DOUBLE_ARROW, 1, false, 1},
		{iMAXIMUM_PLAYERS_DOUBLE_ARROW, 16, true, 16},
	};
	// Planning time is given so that its arrow is enabled and answers to clicks.
	net_game_description description = description_on(DEMO_GAME_MAP, 0, 3600, 900);
	std::vector<int32_t> reached;
	scripted_user user;
	for (const auto &c : cases)
	{
		// Each row takes two steps, one that sets the value and clicks and one that reads the
		// result. They hold references to the row, which must outlive run.
		user.steps.push_back({running_parameters_dialog, [&c](std::vector<action_data> &r) {
			set_double_arrow_control_value(get_modal_dialog(), c.item, -1, -1, c.from);
			// Setting a value may pull it into range, so the start is confirmed first; if it is
			// wrong, no click is made.
			ASSERT_EQ(arrow(c.item), c.from);
			click_arrow(r, c.item, c.up);
		}});
		user.steps.push_back({[] { return true; }, [&c, &reached](std::vector<action_data> &) { reached.push_back(arrow(c.item)); }});
	}
	user.steps.push_back({[] { return true; }, [](std::vector<action_data> &r) { click(r, iNETGAME_PARAMETERS_CANCEL); }});
	EXPECT_FALSE(run(user, &description));
	// The results are matched to the rows by index, so the counts must agree before they are
	// compared.
	ASSERT_EQ(reached.size(), std::size(cases));
	for (size_t i = 0; i < reached.size(); ++i)
		EXPECT_EQ(reached[i], cases[i].to) << "item " << cases[i].item << " from " << cases[i].from << (cases[i].up ? " up" : " down");
}

TEST_F(game_parameters_dialog_test, ok_waits_while_the_maps_plugins_cannot_be_put_together)
{
	net_game_description description = description_on(DEMO_GAME_MAP, 0);
	scripted_user user;
	// Kept outside the steps, because the first one saves the row and the second puts it back.
	entry_point_list_data original = {};
	int16_t row = NONE;
	user.steps.push_back({running_parameters_dialog, [&](std::vector<action_data> &r) {
		// The selected map now asks for a plugin that is not installed.
		row = map_row_of(DEMO_GAME_MAP);
		ASSERT_NE(row, NONE);
		original = map_row(row);
		entry_point_list_data changed = original;
		// Only the list's copy of the map is altered; the name is one that no installed plugin
		// has, so OK cannot find what it needs.
		changed.mesh_flags |= _mesh_requires_plugin_flag;
		strlcpy(changed.plugin_name, "Absent Highlands", sizeof(changed.plugin_name));
		bitmap_set_listbox_row_data(get_modal_dialog(), iMAP, row, &changed, int16_t(sizeof(changed)));
		// The arrow takes 1, but the count must have become 2 by the time OK is accepted.
		set_double_arrow_control_value(get_modal_dialog(), iMAXIMUM_PLAYERS_DOUBLE_ARROW, -1, -1, 1);
		click(r, iNETGAME_PARAMETERS_OK);
		quiet(r);
	}});
	user.steps.push_back({[] { return true; }, [&](std::vector<action_data> &r) {
		// Still the same dialog after OK was clicked, so the click was refused. With the row
		// restored, the same click goes through.
		EXPECT_TRUE(running_parameters_dialog());
		bitmap_set_listbox_row_data(get_modal_dialog(), iMAP, row, &original, int16_t(sizeof(original)));
		click(r, iNETGAME_PARAMETERS_OK);
	}});
	ASSERT_TRUE(run(user, &description));
	EXPECT_EQ(description.parameters.maximum_players, 2);
}

// Bit n of the low 16 stands for game type n. 0x0200 is bit 9 and returns with bit 14 added, the 9
// and 14 that the dialog lists for the demo game. In the last case bits 0, 5 and 15 pass and the
// anti-clump flag is dropped.
TEST(game_parameters_rules, offered_game_types_follow_the_map)
{
	struct
	{
		uint32_t mesh_flags, offered;
	} cases[] = {
		{0, 0},
		{0x0001, 0x0001},
		{0x0200, 0x4200},                          // king of the hill brings its QDX kind
		{0xFFFF0000u, 0},                          // the map's other flags offer nothing
		{0x8021u | _mesh_uses_anticlump_flag, 0x8021u},
	};
	// The flags are printed in hexadecimal, so a failure names its row as the table writes it.
	for (const auto &c : cases) EXPECT_EQ(netgame_offered_game_types(c.mesh_flags), c.offered) << std::hex << c.mesh_flags;
}

} // namespace
