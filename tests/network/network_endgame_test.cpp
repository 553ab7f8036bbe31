// The network endgame screen in the dialog harness, on a host record
// whose game has just ended: what each endgame state leaves open, the host
// playing on to the next map of a series, teams that lost members, the
// statistics buttons, autosave, the autohost's restart and the
// out-of-memory end.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../dialogs/dialog_harness.h"
#include "autohost.h"
#include "chat_back_log.h"
#include "game_preferences.h"
#include "mesh.h"
#include "net_game_test_support.h"
#include "network_dialog_slots.h"
#include "network_endgame.h"
#include "network_session.h"
#include "pregame_players.h"
#include "tag_files.h"

namespace
{

constexpr tag SKIRMISH = make_tag("dskm");

new_player_data player_record(uint32_t id, const char *name, uint32_t captain = NO_TEAM_CAPTAIN)
{
	new_player_data player = {};
	player.unique_identifier = id;
	player.team_captain_identifier = captain;
	strlcpy(player.appearance.name, name, sizeof(player.appearance.name));
	snprintf(player.appearance.team_name, sizeof(player.appearance.team_name), "%s's Team", name);
	return player;
}

// What the dialog showed at its first pass.
struct endgame_view
{
	bool seen = false;
	bool start, send, entry, save;
	std::string save_caption;
	std::vector<std::string> chat;
	std::vector<bool> carnage_enabled; // buttons 14 to 20
	std::vector<int16_t> carnage_states;
	bool stats_visible, graph_visible;
	std::vector<uint32_t> captains; // of the session's players
};

struct endgame_fixture_globals
{
	endgame_view first, last;
	std::function<void()> each_pass;
	bool escape_held = false;
	int configure_calls = 0;
	net_game_description configured = {};
	bool configure_result = true;
	int lobby_reports = 0;
	bool lobby_can_continue = false;
} fixture;

endgame_view look(dialog_data *dialog)
{
	endgame_view view;
	view.seen = true;
	view.start = bitmap_get_item_enabled(dialog, iENDGAME_START_GAME);
	view.send = bitmap_get_item_enabled(dialog, iENDGAME_SEND_BUTTON);
	view.entry = bitmap_get_item_enabled(dialog, iENDGAME_CHAT_TEXT_ENTRY);
	view.save = bitmap_get_item_enabled(dialog, iENDGAME_SAVE_REPLAY);
	char caption[128];
	get_button_control_name(dialog, iENDGAME_SAVE_REPLAY, caption, sizeof(caption));
	view.save_caption = caption;
	view.chat = list_rows<chat_list_data>(dialog, iENDGAME_CHAT_LIST, [](const chat_list_data &line) { return std::string(line.message); });
	for (int16_t button = iENDGAME_CARNAGE_BUTTON_1; button <= iENDGAME_CARNAGE_BUTTON_7; ++button)
	{
		view.carnage_enabled.push_back(bitmap_get_item_enabled(dialog, button));
		view.carnage_states.push_back(get_button_control_state(dialog, button));
	}
	view.stats_visible = bitmap_get_item_visible(dialog, iENDGAME_STATS);
	view.graph_visible = bitmap_get_item_visible(dialog, iENDGAME_GRAPHS);
	for (int16_t index = 0; index < vael_net_globals.player_count; ++index) view.captains.push_back(vael_net_globals.players[index].team_captain_identifier);
	return view;
}

// Called at every pass of the dialog's loop.
void probe_pass(void)
{
	dialog_data *dialog = network_configure_dialog();
	if (!dialog) return;
	fixture.last = look(dialog);
	if (!fixture.first.seen) fixture.first = fixture.last;
	if (fixture.each_pass) fixture.each_pass();
}

bool fake_configure_netgame(new_game_data *, net_game_description *description, bool continuation)
{
	EXPECT_TRUE(continuation);
	++fixture.configure_calls;
	fixture.configured = *description;
	return fixture.configure_result;
}
void fake_lobby_endgame(int32_t, const new_game_data *, bool can_continue)
{
	++fixture.lobby_reports;
	fixture.lobby_can_continue = can_continue;
}
bool fake_escape(void) { return fixture.escape_held; }
void *no_memory(size_t) { return nullptr; }

class network_endgame_test : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		if (HasFatalFailure()) return;
		open_demo_tags();
		if (HasFatalFailure()) return;
		uber_initialize();
		fixture = {};
		network_endgame_procs procs = {};
		procs.configure_netgame = fake_configure_netgame;
		procs.metaserver_handle_network_endgame = fake_lobby_endgame;
		procs.idle_metaserver_while_in_game = probe_pass;
		procs.escape_key_held = fake_escape;
		register_network_endgame_procs(&procs);
		empty_chat_text_log();
		// Waits for players who never answer run out at once.
		fake_network_clock::install(1000, 2000);
		new_game = {};
		new_game.parameters.scenario_tag = SKIRMISH;
	}
	void TearDown() override
	{
		setdown_network_game_from_old_netgame_session(false, true);
		register_network_endgame_procs(nullptr);
		register_network_session_hooks(nullptr);
		network_flags = {};
		autohost = {};
		fake_network_clock::remove();
		EndUber();
		dialog_test::TearDown();
	}

	// A host record (its own player 0 and the others) whose game is running.
	void host_game(const std::vector<new_player_data> &players)
	{
		ASSERT_TRUE(allocate_network_structures_for_game_session(kTCPIPModuleType));
		net_game_data *game = vael_net_globals.game;
		int16_t failure = 0;
		ASSERT_TRUE(allocate_server_record(game, &failure));
		game->state = _net_up;
		for (const new_player_data &player : players)
		{
			add_player_to_topology(game, player.appearance.name, nullptr, int16_t(player.unique_identifier));
			vael_net_globals.players[vael_net_globals.player_count++] = player;
		}
		set_current_network_game(game);
		vael_net_globals.current_game_description = {};
		strlcpy(vael_net_globals.current_game_description.map_name, "Kept Name", sizeof(vael_net_globals.current_game_description.map_name));
		vael_net_globals.current_game_description.parameters.scenario_tag = SKIRMISH;
		vael_net_globals.state = _net_game_in_progress;
	}

	// Quiet passes, then a click in the middle of an item of 'endi'.
	static void click(std::vector<action_data> &actions, int16_t item, int quiet = 3)
	{
		for (int i = 0; i < quiet; ++i) actions.push_back(make_action(-1000, -1000));
		append_item_click(actions, ENDGAME_TAG, item);
	}
	// Enough quiet passes for the host's packets to go round, then Leave.
	static std::vector<action_data> passes_then_leave(int quiet = 3)
	{
		std::vector<action_data> actions;
		click(actions, iENDGAME_LEAVE_GAME, quiet);
		return actions;
	}
	void script(const std::vector<action_data> &actions)
	{
		harness.script = actions;
		harness.next_action = 0;
		// Passes the loop takes beyond the script's (network items) end the run through Leave.
		for (int i = 0; i < 200; ++i) harness.script.push_back(make_action(-1000, -1000));
	}

	new_game_data new_game = {};
};

TEST_F(network_endgame_test, each_endgame_state_leaves_the_game_as_its_rules_say)
{
	struct row
	{
		int16_t state;
		bool can_continue;
		const char *logged;
	};
	const row rows[] = {
		{_endgame_unresolved, false, nullptr},
		{_endgame_resolved, true, nullptr},
		{7, true, "halt: what is endgame state 7?"},
	};
	for (const row &r : rows)
	{
		SCOPED_TRACE(r.state);
		fixture.first = {};
		host_game({player_record(0, "Host"), player_record(1, "Ann")});
		script(passes_then_leave());
		EXPECT_FALSE(network_handle_network_endgame(&new_game, r.state, false));
		ASSERT_TRUE(fixture.first.seen);
		EXPECT_EQ(fixture.first.start, r.can_continue) << "Start only on a host that can go on";
		EXPECT_FALSE(fixture.first.send);
		EXPECT_EQ(fixture.first.entry, r.can_continue);
		EXPECT_EQ(fixture.lobby_can_continue, r.can_continue);
		const bool shows_left_lines =
			fixture.first.chat.size() >= 2 && fixture.first.chat[0] == "You left the game before it was over," && fixture.first.chat[1] == "and it counts as a loss.";
		EXPECT_EQ(shows_left_lines, !r.can_continue) << ::testing::PrintToString(fixture.first.chat);
		ASSERT_FALSE(fixture.first.chat.empty());
		EXPECT_EQ(fixture.first.chat.back(), "Game Over");
		if (r.logged)
		{
			EXPECT_TRUE(log_text().find(r.logged) != std::string::npos) << log_text();
		}
		EXPECT_EQ(fixture.configure_calls, 0);
		EXPECT_EQ(vael_net_globals.game, nullptr) << "Leave sets the game down";
		EXPECT_EQ(vael_net_globals.configure_dialog, nullptr);
		EXPECT_FALSE(network_flags.in_endgame_dialog);
		EXPECT_EQ(vael_net_globals.originator_game_description, nullptr);
		empty_chat_text_log();
	}

	// A map that did not start ends network play at once, without a dialog.
	fixture.first = {};
	host_game({player_record(0, "Host")});
	EXPECT_FALSE(network_handle_network_endgame(&new_game, _endgame_resolved, true));
	EXPECT_FALSE(fixture.first.seen);
	EXPECT_EQ(vael_net_globals.game, nullptr);
}

TEST_F(network_endgame_test, teams_without_their_captain_or_with_the_captain_alone_are_dissolved)
{
	host_game({player_record(0, "Host"), player_record(1, "Cap", 1), player_record(2, "Mate", 1), player_record(3, "Orphan", 9),
		player_record(4, "Alone", 4)});
	script(passes_then_leave());
	network_handle_network_endgame(&new_game, _endgame_resolved, false);
	ASSERT_TRUE(fixture.first.seen);
	EXPECT_EQ(fixture.first.captains, (std::vector<uint32_t>{NO_TEAM_CAPTAIN, 1, 1, NO_TEAM_CAPTAIN, NO_TEAM_CAPTAIN}));
}

TEST_F(network_endgame_test, the_screen_as_the_host_sees_it)
{
	host_game({player_record(0, "Host"), player_record(1, "Cap", 1), player_record(2, "Mate", 1)});
	add_chat_to_back_log(_chat_line_broadcast, "Mate", nullptr, "well played");
	script(passes_then_leave(6));
	int passes = 0;
	fixture.each_pass = [&] {
		if (++passes != 5) return;
		render();
		expect_frame(0xe5b6c871u, "network_endgame_host");
	};
	network_handle_network_endgame(&new_game, _endgame_resolved, false);
	EXPECT_GE(passes, 5);
}

TEST_F(network_endgame_test, the_statistics_buttons_latch_and_invalid_views_stay_disabled)
{
	host_game({player_record(0, "Host"), player_record(1, "Ann")});
	std::vector<action_data> actions;
	// The kills graph (17), then a disabled button: nothing changes.
	click(actions, iENDGAME_CARNAGE_BUTTON_4);
	click(actions, iENDGAME_CARNAGE_BUTTON_6);
	click(actions, iENDGAME_LEAVE_GAME);
	script(actions);
	endgame_view after_kills;
	fixture.each_pass = [&] {
		if (fixture.last.graph_visible && !after_kills.seen) after_kills = fixture.last;
	};
	network_handle_network_endgame(&new_game, _endgame_resolved, false);
	std::vector<bool> valid;
	for (int16_t type = 0; type < 2; ++type) valid.push_back(stats_type_is_valid(type));
	for (int16_t type = 0; type < 5; ++type) valid.push_back(graph_type_is_valid(type));
	EXPECT_EQ(fixture.first.carnage_enabled, valid);
	EXPECT_FALSE(valid[5]) << "units over time is never valid";
	EXPECT_EQ(fixture.first.carnage_states, (std::vector<int16_t>{1, 0, 0, 0, 0, 0, 0}));
	EXPECT_TRUE(fixture.first.stats_visible);
	EXPECT_FALSE(fixture.first.graph_visible);
	ASSERT_TRUE(after_kills.seen);
	EXPECT_EQ(after_kills.carnage_states, (std::vector<int16_t>{0, 0, 0, 1, 0, 0, 0}));
	EXPECT_FALSE(after_kills.stats_visible);
	EXPECT_TRUE(after_kills.graph_visible);
	EXPECT_EQ(fixture.last.carnage_states, (std::vector<int16_t>{0, 0, 0, 1, 0, 0, 0})) << "the disabled units button changed nothing";
}

// A copy of the skirmish's mesh naming the maps after a victory and a defeat.
void set_next_maps(tag success, tag failure)
{
	int32_t index = tag_file_open(make_tag("mesh"), SKIRMISH);
	ASSERT_NE(index, NONE);
	uint8_t stored[MESH_HEADER_SIZE];
	ASSERT_TRUE(tag_file_read(index, 0, MESH_HEADER_SIZE, stored));
	mesh_header header;
	decode_mesh_header(stored, &header);
	header.next_mesh_tags[0] = success;
	header.next_mesh_tags[1] = failure;
	encode_mesh_header(&header, stored);
	ASSERT_TRUE(tag_file_write(&index, 0, MESH_HEADER_SIZE, stored));
}

TEST_F(network_endgame_test, the_host_plays_on_to_the_next_map_of_the_series)
{
	const tag level = make_tag("l1  "), manoeuvres = make_tag("dman");
	set_next_maps(level, manoeuvres);
	struct row
	{
		int16_t state;
		tag next;
	};
	for (const row &r : {row{_endgame_successful_victory, level}, row{_endgame_failed_victory, manoeuvres}})
	{
		SCOPED_TRACE(r.state);
		fixture.configure_calls = 0;
		host_game({player_record(0, "Host"), player_record(1, "Ann")});
		std::vector<action_data> actions;
		click(actions, iENDGAME_START_GAME);
		script(actions);
		EXPECT_TRUE(network_handle_network_endgame(&new_game, r.state, false));
		EXPECT_EQ(fixture.configure_calls, 1) << "item 100 came back from the host and the pregame took over";
		EXPECT_EQ(fixture.configured.parameters.scenario_tag, r.next);
		char expected[64] = "";
		get_mesh_display_name_in_plugin_list(r.next, expected, sizeof(expected), fixture.configured.parameters.plugin_data, NEW_GAME_PLUGIN_DATA_SIZE);
		EXPECT_STREQ(fixture.configured.map_name, expected) << "the printed name of the next map";
		EXPECT_STRNE(fixture.configured.map_name, "Kept Name");
		EXPECT_EQ(vael_net_globals.state, _net_reenter_game);
		EXPECT_EQ(vael_net_globals.originator_game_description, nullptr);
		vael_net_globals.state = _net_idle;
		setdown_network_game_from_old_netgame_session(false, true);
	}

	// The same map again keeps the description's name.
	set_next_maps(SKIRMISH, SKIRMISH);
	host_game({player_record(0, "Host")});
	std::vector<action_data> actions;
	click(actions, iENDGAME_START_GAME);
	script(actions);
	EXPECT_TRUE(network_handle_network_endgame(&new_game, _endgame_successful_victory, false));
	EXPECT_EQ(fixture.configured.parameters.scenario_tag, SKIRMISH);
	EXPECT_STREQ(fixture.configured.map_name, "Kept Name");
}

TEST_F(network_endgame_test, a_failed_netunsync_still_lets_the_players_go_on)
{
	// A client record whose host is gone: the exchange fails at once.
	ASSERT_TRUE(allocate_network_structures_for_game_session(kTCPIPModuleType));
	vael_net_globals.players[vael_net_globals.player_count++] = player_record(0, "Host");
	vael_net_globals.players[vael_net_globals.player_count++] = player_record(1, "Me");
	vael_net_globals.game->client.local_player_id = 1;
	vael_net_globals.state = _net_game_in_progress;
	script(passes_then_leave());
	EXPECT_FALSE(network_handle_network_endgame(&new_game, _endgame_resolved, false));
	ASSERT_TRUE(fixture.first.seen);
	EXPECT_TRUE(log_text().find("netunsync failed") != std::string::npos);
	EXPECT_TRUE(fixture.first.entry) << "still continuable: the chat entry is open";
	EXPECT_FALSE(fixture.first.start) << "not the host";
	EXPECT_TRUE(fixture.lobby_can_continue);
}

TEST_F(network_endgame_test, autosave_keeps_the_film_before_any_input)
{
	get_game_preferences()->flags |= _game_pref_autosave_films_flag;
	host_game({player_record(0, "Host"), player_record(1, "Ann")});
	script(passes_then_leave());
	network_handle_network_endgame(&new_game, _endgame_resolved, false);
	get_game_preferences()->flags &= ~uint32_t(_game_pref_autosave_films_flag);
	ASSERT_TRUE(fixture.first.seen);
	EXPECT_FALSE(fixture.first.save);
	EXPECT_EQ(fixture.first.save_caption, "(Autosaved)");
}

TEST_F(network_endgame_test, the_film_name_takes_the_recording_time)
{
	char name[300];
	endgame_film_name(name, sizeof(name));
	const std::string text = name;
	ASSERT_GE(text.size(), 7u);
	EXPECT_EQ(text.substr(text.size() - 7), "'s Game") << text;
	EXPECT_LE(text.size(), 255u);
}

TEST_F(network_endgame_test, an_autohost_restarts_after_30_seconds_unless_escape_is_held)
{
	// Escape held: no Start however long the screen stays; Leave ends autohosting.
	fixture.escape_held = true;
	network_flags.autohost_on = true;
	host_game({player_record(0, "Host"), player_record(1, "Ann")});
	script(passes_then_leave(120));
	EXPECT_FALSE(network_handle_network_endgame(&new_game, _endgame_resolved, false));
	EXPECT_EQ(fixture.configure_calls, 0);
	EXPECT_FALSE(autohost.change_settings);
	EXPECT_FALSE(network_flags.autohost_on);

	// Released: Start by itself once 30 s have passed since the screen opened, never earlier.
	fixture.escape_held = false;
	network_flags.autohost_on = true;
	host_game({player_record(0, "Host"), player_record(1, "Ann")});
	uint32_t pressed_after = 0;
	fixture.each_pass = [&] {
		if (autohost.change_settings && !pressed_after) pressed_after = network_ticks_since(autohost.game_end_time);
	};
	script({});
	EXPECT_TRUE(network_handle_network_endgame(&new_game, _endgame_resolved, false));
	EXPECT_EQ(fixture.configure_calls, 1);
	EXPECT_TRUE(autohost.change_settings);
	EXPECT_GE(pressed_after, uint32_t(TIME_GAME_MUST_STAY_AT_ENDGAME));
	EXPECT_TRUE(network_flags.autohost_on) << "playing on keeps autohosting";
}

TEST_F(network_endgame_test, no_memory_for_the_hosts_copy_ends_the_program_with_an_error)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			network_endgame_procs procs = {};
			procs.allocate = no_memory;
			register_network_endgame_procs(&procs);
			host_game({player_record(0, "Host"), player_record(1, "Ann")});
			script(passes_then_leave());
			network_handle_network_endgame(&new_game, _endgame_resolved, false);
			exit(0);
		},
		[](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, "");
}

} // namespace
