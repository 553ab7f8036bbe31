// The network endgame screen in the dialog harness. Most cases open it at
// the end of a real two-machine game over 127.0.0.1: this process plays one
// machine through the headless runner, a vael-headless process the other,
// and the screen opens on what the game left on this machine (its players,
// statistics, record and session). Those are what each endgame state
// leaves open, the host playing on to the next map of a series, teams that
// lost members, the statistics buttons, autosave, a client whose host is
// gone and the autohost's restart. A host record made in this process
// serves what no game end gives: a map that never started, a team still
// whole, and the out-of-memory end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../dialogs/dialog_harness.h"
#include "autohost.h"
#include "chat_back_log.h"
#include "game_preferences.h"
#include "headless_peer.h"
#include "headless_runner.h"
#include "life_cycle.h"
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

// The endgame's slots filled with the fixture's fakes, and the harness's script.
class endgame_harness_test : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		if (HasFatalFailure()) return;
		fixture = {};
		network_endgame_procs procs = {};
		procs.configure_netgame = fake_configure_netgame;
		procs.metaserver_handle_network_endgame = fake_lobby_endgame;
		procs.idle_metaserver_while_in_game = probe_pass;
		procs.escape_key_held = fake_escape;
		register_network_endgame_procs(&procs);
		empty_chat_text_log();
		new_game = {};
		new_game.parameters.scenario_tag = SKIRMISH;
	}
	void TearDown() override
	{
		harness.feed = nullptr;
		setdown_network_game_from_old_netgame_session(false, true);
		register_network_endgame_procs(nullptr);
		register_network_session_hooks(nullptr);
		network_flags = {};
		autohost = {};
		fake_network_clock::remove();
		EndUber();
		dialog_test::TearDown();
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
		// Beyond the script the screen gets quiet passes, a millisecond apart, until items from
		// the network end it; a screen still open after a minute fails the test.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		harness.feed = [deadline](action_data *action) {
			if (std::chrono::steady_clock::now() > deadline) return false;
			poll(nullptr, 0, 1);
			*action = make_action(-1000, -1000);
			return true;
		};
	}
	// Beyond the script: quiet passes, then once `condition` holds a click on `item`.
	void click_once(std::function<bool()> condition, int16_t item)
	{
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		auto clicks = std::make_shared<std::vector<action_data>>();
		auto next = std::make_shared<size_t>(0);
		harness.feed = [=](action_data *action) {
			if (std::chrono::steady_clock::now() > deadline) return false;
			poll(nullptr, 0, 1);
			if (clicks->empty() && condition()) append_item_click(*clicks, ENDGAME_TAG, item);
			*action = *next < clicks->size() ? (*clicks)[(*next)++] : make_action(-1000, -1000);
			return true;
		};
	}

	new_game_data new_game = {};
};

// A host record made in this process (its own player 0 and the others)
// whose game is running; waits for players who never answer run out at once.
class network_endgame_test : public endgame_harness_test
{
protected:
	void SetUp() override
	{
		endgame_harness_test::SetUp();
		if (HasFatalFailure()) return;
		open_demo_tags();
		if (HasFatalFailure()) return;
		uber_initialize();
		fake_network_clock::install(1000, 2000);
	}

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
};

// This machine's game folder (a copy of the built game's tags and plugins),
// one for the process, removed at its exit: the runner opens it, and scans
// its plugins, once per process.
const std::filesystem::path &machine_folder(void)
{
	static const struct folder_data
	{
		std::filesystem::path path;
		folder_data()
		{
			std::string pattern = (std::filesystem::temp_directory_path() / "vael_played_XXXXXX").string();
			if (!mkdtemp(pattern.data())) return;
			path = pattern;
			for (const char *part : {"tags", "plugins"})
				std::filesystem::copy(std::filesystem::path(VAEL_GAME_DIR) / part, path / part, std::filesystem::copy_options::recursive);
		}
		~folder_data()
		{
			std::error_code ignored;
			if (!path.empty()) std::filesystem::remove_all(path, ignored);
		}
	} folder;
	return folder.path;
}

const char *const GUEST_PORT_VARIABLE = "VAEL_ENDGAME_TEST_HOST_PORT";
const char *const GUEST_TICKS_VARIABLE = "VAEL_ENDGAME_TEST_TICKS";

const std::string WALK_ORDERS = std::string(VAEL_SOURCE_DIR) + "/data/demo/orders/skirmish walk.txt";

// What this process's output of a hosted game says: the port it listens on
// starts the other machine at once (the host waits for it before it returns).
struct host_output
{
	std::string text;
	std::function<void(const std::string &port)> on_port;
	bool told = false;

	static ssize_t write(void *cookie, const char *bytes, size_t size)
	{
		host_output *output = static_cast<host_output *>(cookie);
		output->text.append(bytes, size);
		const size_t at = output->text.find("hosting on port ");
		const size_t end = at == std::string::npos ? at : output->text.find('\n', at);
		if (!output->told && end != std::string::npos)
		{
			output->told = true;
			output->on_port(output->text.substr(at + 16, end - at - 16));
		}
		return ssize_t(size);
	}
};

// One machine of a real two-machine game over 127.0.0.1, played in this
// process by the headless runner (the demo skirmish and its orders at 30
// ticks a second), the other a vael-headless process. When the game stops
// (its time limit, or both machines stopping at a tick as a player leaving
// early) the runner leaves the map as the shell does and the other machine
// goes its way: a client leaves the session (the host waits until it saw it
// go), a host is killed. The endgame then runs on this machine's state, its
// screens opened without a map as the shell opens them.
class played_endgame_test : public endgame_harness_test
{
protected:
	struct game_plan
	{
		bool hosting = true;
		int32_t ticks = 45;      // both machines stop here unless the time limit ends the game first
		int32_t time_limit = 0;  // ticks; 0 untimed
		// The session's team captains (by player index) set during the game, as chosen in a pregame.
		std::vector<uint32_t> captains;
		// Hosting: the client is this program again (its client role), which
		// stays in the session at the end and opens its own endgame, instead
		// of a vael-headless process that leaves.
		bool client_in_endgame = false;
		std::string join_port; // the client role: the host is another test's, already listening
		std::function<void(new_game_data *record, int16_t endgame_state)> at_end;
	};

	void play(const game_plan &plan)
	{
		plan_ = plan;
		ended_ = false;
		const std::filesystem::path &machine = machine_folder();
		ASSERT_FALSE(machine.empty());
		const std::filesystem::path other_folder = folder / ("other " + std::to_string(++games_));
		const std::vector<std::string> stop = {"--ticks", std::to_string(plan.ticks), "--orders", WALK_ORDERS};
		headless_options options;
		options.game_folder = machine.string();
		options.map = "demo skirmish";
		options.orders_path = WALK_ORDERS;
		options.ticks = plan.ticks;
		options.time_limit = plan.time_limit;
		// Scoring by attrition: the game ends when its time runs out.
		options.scoring = plan.time_limit > 0 ? 0 : -1;
		options.player_names = {plan.hosting ? "Host" : "Guest"};
		options.network_game_ended = game_ended;
		options.network_game_ended_user = this;
		if (!plan.captains.empty())
		{
			options.after_ticks = set_captains_once;
			options.after_ticks_user = this;
		}
		host_output printed;
		if (plan.hosting)
		{
			options.host_players = 2;
			options.port = 0;
			printed.on_port = [&](const std::string &port) {
				if (plan.client_in_endgame)
				{
					guest_.start(port, plan.ticks);
					return;
				}
				std::vector<std::string> words = {"--join", "127.0.0.1:" + port, "--player-name", "Guest"};
				words.insert(words.end(), stop.begin(), stop.end());
				other_ = std::make_unique<headless_peer>(other_folder, words);
			};
		}
		else if (!plan.join_port.empty()) options.join_address = "127.0.0.1:" + plan.join_port;
		else
		{
			std::vector<std::string> words = {"--host", "2", "--port", "0", "--player-name", "Host", "--time-limit", std::to_string(plan.time_limit)};
			if (plan.time_limit > 0) words.insert(words.end(), {"--scoring", "0"});
			words.insert(words.end(), stop.begin(), stop.end());
			other_ = std::make_unique<headless_peer>(other_folder, words);
			const std::string line = other_->expect("hosting on port ", 60);
			ASSERT_FALSE(line.empty()) << "the host never listened";
			options.join_address = "127.0.0.1:" + line.substr(16);
		}
		// The runner goes into its game folder only the first time in a process; the map opens its tags from there.
		std::filesystem::current_path(machine);
		FILE *output = fopencookie(&printed, "w", {nullptr, host_output::write, nullptr, nullptr});
		ASSERT_NE(output, nullptr);
		// Unbuffered: the other machine starts (and flushes every stream) from inside a write.
		setvbuf(output, nullptr, _IONBF, 0);
		const int status = run_headless(options, output, stderr);
		fclose(output);
		EXPECT_EQ(status, 0) << printed.text;
		EXPECT_TRUE(ended_) << "the game never came to its end: " << printed.text;
		other_.reset();
		if (plan.client_in_endgame) guest_.finish();
	}

	static void set_captains_once(int32_t, void *user)
	{
		played_endgame_test *test = static_cast<played_endgame_test *>(user);
		for (size_t index = 0; index < test->plan_.captains.size() && int16_t(index) < vael_net_globals.player_count; ++index)
			vael_net_globals.players[index].team_captain_identifier = test->plan_.captains[index];
		test->plan_.captains.clear();
	}

	static void game_ended(new_game_data *record, int16_t endgame_state, void *user)
	{
		played_endgame_test *test = static_cast<played_endgame_test *>(user);
		test->ended_ = true;
		test->other_goes_its_way();
		if (::testing::Test::HasFatalFailure()) return;
		// The shell's screens without a map, as it opens them for the endgame.
		ASSERT_TRUE(initialize_vael_for_new_map(nullptr));
		test->plan_.at_end(record, endgame_state);
		dispose_vael_from_old_map();
	}

	void other_goes_its_way(void)
	{
		// The other machine is at its own endgame.
		if (plan_.client_in_endgame || !plan_.join_port.empty()) return;
		if (plan_.hosting)
		{
			// The client leaves at its end (once the host's last commands reach it); the host sees it go.
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
			while (vael_net_globals.player_count > 1 && std::chrono::steady_clock::now() < deadline)
			{
				network_idle_in_modal_wait();
				poll(nullptr, 0, 2);
			}
			EXPECT_EQ(other_->finish(60), 0) << join_lines(other_->lines());
			ASSERT_EQ(vael_net_globals.player_count, 1) << "the host never saw its client leave";
		}
		else
		{
			// The host, done with its game, is gone before the client's endgame.
			ASSERT_FALSE(other_->expect("end ticks=", 60).empty()) << join_lines(other_->lines());
			other_->kill_now(SIGKILL);
		}
	}

	// This machine's log (the runner's game folder holds it).
	std::string machine_log(void) const
	{
		std::ifstream stream(machine_folder() / "vael_log.txt");
		return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()) + log_text();
	}

	static std::string join_lines(const std::vector<std::string> &lines)
	{
		std::string text;
		for (const std::string &line : lines) text += line + "\n";
		return text;
	}

	// The joining machine as this program's client role, its output read by lines.
	struct guest_machine
	{
		pid_t pid = -1;
		child_lines output;

		void start(const std::string &port, int32_t ticks)
		{
			pid = child_lines_start(output, "/proc/self/exe", {"endgame_guest", "--gtest_filter=played_endgame_test.client_role"}, {{GUEST_PORT_VARIABLE, port}, {GUEST_TICKS_VARIABLE, std::to_string(ticks)}});
		}
		// Its exit (status 0, no failure in its output) within a minute.
		void finish(void)
		{
			if (pid <= 0) return;
			int status = 0;
			bool reaped = false;
			const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
			while (!reaped && std::chrono::steady_clock::now() < deadline)
			{
				reaped = waitpid(pid, &status, WNOHANG) == pid;
				if (!reaped) output.read_some(10);
			}
			if (!reaped)
			{
				kill(pid, SIGKILL);
				waitpid(pid, &status, 0);
			}
			while (output.read_some(0)) {}
			EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << join_lines(output.lines);
			for (const std::string &line : output.lines)
				if (line.find("Failure") != std::string::npos || line.find("FAILED") != std::string::npos) ADD_FAILURE() << "the guest: " << line;
			close(output.descriptor);
			pid = -1;
		}
		bool said(const std::string &line) const
		{
			for (const std::string &seen : output.lines)
				if (seen == line) return true;
			return false;
		}
	};

	// The client's endgame screen is open.
	bool guest_open(void)
	{
		guest_.output.read_some(0);
		return guest_.said("guest: endgame open");
	}
	bool guest_said_its_end(void) const
	{
		for (const std::string &line : guest_.output.lines)
			if (line.rfind("guest: state ", 0) == 0) return true;
		return false;
	}

	game_plan plan_;
	bool ended_ = false;
	guest_machine guest_;
	int games_ = 0;
	std::unique_ptr<headless_peer> other_;
};

// What every screen that went its way to Leave left behind.
void expect_left_network_play(void)
{
	EXPECT_EQ(fixture.configure_calls, 0);
	EXPECT_EQ(vael_net_globals.game, nullptr) << "Leave sets the game down";
	EXPECT_EQ(vael_net_globals.configure_dialog, nullptr);
	EXPECT_FALSE(network_flags.in_endgame_dialog);
	EXPECT_EQ(vael_net_globals.originator_game_description, nullptr);
}

bool shows_left_lines(const endgame_view &view)
{
	return view.chat.size() >= 2 && view.chat[0] == "You left the game before it was over," && view.chat[1] == "and it counts as a loss.";
}

TEST_F(played_endgame_test, each_endgame_state_leaves_the_game_as_its_rules_say)
{
	// Both machines stop at a tick before the game's end, as a player
	// leaving early: the game's own state is unresolved. A state no game
	// ends in is given to the same end. (The time limit's resolved end:
	// a_game_whose_time_ran_out_shows_its_statistics.)
	struct row
	{
		int16_t given; // NONE: the game's own
		bool can_continue;
		const char *logged;
	};
	const row rows[] = {
		{NONE, false, nullptr},
		{7, true, "halt: what is endgame state 7?"},
	};
	for (const row &r : rows)
	{
		SCOPED_TRACE(r.given);
		fixture = {};
		game_plan plan;
		plan.at_end = [&](new_game_data *record, int16_t state) {
			EXPECT_EQ(state, _endgame_unresolved);
			script(passes_then_leave());
			EXPECT_FALSE(network_handle_network_endgame(record, r.given == NONE ? state : r.given, false));
		};
		play(plan);
		ASSERT_TRUE(fixture.first.seen);
		EXPECT_EQ(fixture.first.start, r.can_continue) << "Start only on a host that can go on";
		EXPECT_FALSE(fixture.first.send);
		EXPECT_EQ(fixture.first.entry, r.can_continue);
		EXPECT_EQ(fixture.lobby_can_continue, r.can_continue);
		EXPECT_EQ(shows_left_lines(fixture.first), !r.can_continue) << ::testing::PrintToString(fixture.first.chat);
		ASSERT_FALSE(fixture.first.chat.empty());
		EXPECT_EQ(fixture.first.chat.back(), "Game Over");
		if (r.logged)
		{
			EXPECT_TRUE(machine_log().find(r.logged) != std::string::npos);
		}
		expect_left_network_play();
	}
}

TEST_F(network_endgame_test, a_map_that_did_not_start_ends_network_play_without_a_dialog)
{
	host_game({player_record(0, "Host")});
	EXPECT_FALSE(network_handle_network_endgame(&new_game, _endgame_resolved, true));
	EXPECT_FALSE(fixture.first.seen);
	EXPECT_EQ(vael_net_globals.game, nullptr);
}

TEST_F(played_endgame_test, teams_that_lost_their_captain_or_all_but_their_captain_are_dissolved)
{
	// The host (player 0) and its client (player 1) on one team, chosen in
	// the pregame; the client leaves at the game's end.
	struct row
	{
		const char *team;
		std::vector<uint32_t> captains;
	};
	const row rows[] = {
		{"the captain left", {1, 1}},
		{"only the captain is left", {0, 0}},
	};
	for (const row &r : rows)
	{
		SCOPED_TRACE(r.team);
		fixture = {};
		game_plan plan;
		plan.captains = r.captains;
		plan.at_end = [&](new_game_data *record, int16_t state) {
			ASSERT_EQ(vael_net_globals.players[0].team_captain_identifier, r.captains[0]) << "the session kept the team to the end";
			script(passes_then_leave());
			network_handle_network_endgame(record, state, false);
		};
		play(plan);
		ASSERT_TRUE(fixture.first.seen);
		EXPECT_EQ(fixture.first.captains, std::vector<uint32_t>{NO_TEAM_CAPTAIN});
	}
}

TEST_F(network_endgame_test, a_team_still_whole_is_kept_beside_dissolved_ones)
{
	host_game({player_record(0, "Host"), player_record(1, "Cap", 1), player_record(2, "Mate", 1), player_record(3, "Orphan", 9),
		player_record(4, "Alone", 4)});
	script(passes_then_leave());
	network_handle_network_endgame(&new_game, _endgame_resolved, false);
	ASSERT_TRUE(fixture.first.seen);
	EXPECT_EQ(fixture.first.captains, (std::vector<uint32_t>{NO_TEAM_CAPTAIN, 1, 1, NO_TEAM_CAPTAIN, NO_TEAM_CAPTAIN}));
}

TEST_F(played_endgame_test, a_game_whose_time_ran_out_shows_its_statistics)
{
	// The game ends 300 ticks after its time ran out; the client stays, at its own endgame.
	game_plan plan;
	plan.client_in_endgame = true;
	plan.time_limit = 30;
	plan.ticks = 1000;
	endgame_view after_kills;
	std::vector<bool> valid;
	int passes = 0;
	plan.at_end = [&](new_game_data *record, int16_t state) {
		EXPECT_EQ(state, _endgame_resolved) << "the time limit ran out";
		add_chat_to_back_log(_chat_line_broadcast, "Guest", nullptr, "well played");
		std::vector<action_data> actions;
		// The kills graph (17), then a disabled button: nothing changes.
		click(actions, iENDGAME_CARNAGE_BUTTON_4, 6);
		click(actions, iENDGAME_CARNAGE_BUTTON_6);
		click(actions, iENDGAME_LEAVE_GAME);
		script(actions);
		fixture.each_pass = [&] {
			if (++passes == 5)
			{
				render();
				expect_frame(0x07bb0fbau, "network_endgame_host");
			}
			if (fixture.last.graph_visible && !after_kills.seen) after_kills = fixture.last;
		};
		EXPECT_FALSE(network_handle_network_endgame(record, state, false));
		for (int16_t type = 0; type < 2; ++type) valid.push_back(stats_type_is_valid(type));
		for (int16_t type = 0; type < 5; ++type) valid.push_back(graph_type_is_valid(type));
	};
	play(plan);
	ASSERT_TRUE(fixture.first.seen);
	EXPECT_TRUE(fixture.first.start) << "the host can play on";
	EXPECT_TRUE(fixture.first.entry);
	EXPECT_FALSE(fixture.first.send);
	EXPECT_TRUE(fixture.lobby_can_continue);
	EXPECT_FALSE(shows_left_lines(fixture.first));
	ASSERT_FALSE(fixture.first.chat.empty());
	EXPECT_EQ(fixture.first.chat.back(), "Game Over");
	EXPECT_GE(passes, 5);
	EXPECT_EQ(fixture.first.captains.size(), 2u) << "the client is still in the session";
	EXPECT_EQ(machine_log().find("netunsync failed"), std::string::npos);
	EXPECT_TRUE(guest_.said("guest: state 3 begun 0 configured 0 players 2 netunsync ok")) << "the client left after the host: " << join_lines(guest_.output.lines);

	EXPECT_EQ(fixture.first.carnage_enabled, valid);
	ASSERT_EQ(valid.size(), 7u);
	EXPECT_TRUE(valid[0]) << "the game's rankings";
	EXPECT_FALSE(valid[5]) << "units over time is never valid";
	EXPECT_EQ(fixture.first.carnage_states, (std::vector<int16_t>{1, 0, 0, 0, 0, 0, 0}));
	EXPECT_TRUE(fixture.first.stats_visible);
	EXPECT_FALSE(fixture.first.graph_visible);
	ASSERT_TRUE(after_kills.seen);
	EXPECT_EQ(after_kills.carnage_states, (std::vector<int16_t>{0, 0, 0, 1, 0, 0, 0}));
	EXPECT_FALSE(after_kills.stats_visible);
	EXPECT_TRUE(after_kills.graph_visible);
	EXPECT_EQ(fixture.last.carnage_states, (std::vector<int16_t>{0, 0, 0, 1, 0, 0, 0})) << "the disabled units button changed nothing";
	expect_left_network_play();
}

// The map's header names the maps after a victory and a defeat (the demo
// skirmish names none: its header is patched).
void set_next_maps(tag map, tag success, tag failure)
{
	int32_t index = tag_file_open(make_tag("mesh"), map);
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

TEST_F(played_endgame_test, the_host_plays_on_to_the_next_map_of_the_series)
{
	const tag level = make_tag("l1  "), manoeuvres = make_tag("dman");
	struct row
	{
		int16_t state;
		tag success, failure;
		tag next; // NONE: the map played
	};
	const row rows[] = {
		{_endgame_successful_victory, level, manoeuvres, level},
		{_endgame_failed_victory, level, manoeuvres, manoeuvres},
		{_endgame_successful_victory, tag(NONE), tag(NONE), tag(NONE)},
	};
	for (const row &r : rows)
	{
		SCOPED_TRACE(r.state);
		fixture = {};
		tag played_map = tag(NONE);
		std::string kept_name;
		game_plan plan;
		plan.at_end = [&](new_game_data *record, int16_t) {
			played_map = record->parameters.scenario_tag;
			// The same map again: its header names the map itself.
			set_next_maps(played_map, r.next == tag(NONE) ? played_map : r.success, r.next == tag(NONE) ? played_map : r.failure);
			kept_name = vael_net_globals.current_game_description.map_name;
			std::vector<action_data> actions;
			click(actions, iENDGAME_START_GAME);
			script(actions);
			EXPECT_TRUE(network_handle_network_endgame(record, r.state, false));
			EXPECT_EQ(vael_net_globals.state, _net_reenter_game);
		};
		play(plan);
		EXPECT_EQ(fixture.configure_calls, 1) << "item 100 came back through the host's relay and the pregame took over";
		EXPECT_EQ(vael_net_globals.originator_game_description, nullptr);
		if (r.next == tag(NONE))
		{
			EXPECT_EQ(fixture.configured.parameters.scenario_tag, played_map);
			EXPECT_EQ(fixture.configured.map_name, kept_name) << "the same map keeps the description's name";
			continue;
		}
		EXPECT_EQ(fixture.configured.parameters.scenario_tag, r.next);
		char expected[64] = "";
		get_mesh_display_name_in_plugin_list(r.next, expected, sizeof(expected), fixture.configured.parameters.plugin_data, NEW_GAME_PLUGIN_DATA_SIZE);
		EXPECT_STREQ(fixture.configured.map_name, expected) << "the printed name of the next map";
	}
}

TEST_F(played_endgame_test, a_client_whose_host_is_gone_fails_the_netunsync_and_may_still_go_on)
{
	game_plan plan;
	plan.hosting = false;
	plan.at_end = [&](new_game_data *record, int16_t) {
		script(passes_then_leave());
		EXPECT_FALSE(network_handle_network_endgame(record, _endgame_resolved, false));
	};
	play(plan);
	ASSERT_TRUE(fixture.first.seen);
	EXPECT_TRUE(machine_log().find("netunsync failed") != std::string::npos);
	EXPECT_TRUE(fixture.first.entry) << "still continuable: the chat entry is open";
	EXPECT_FALSE(fixture.first.start) << "not the host";
	EXPECT_TRUE(fixture.lobby_can_continue);
	expect_left_network_play();
}

TEST_F(played_endgame_test, autosave_keeps_the_film_before_any_input)
{
	game_plan plan;
	plan.at_end = [&](new_game_data *record, int16_t state) {
		get_game_preferences()->flags |= _game_pref_autosave_films_flag;
		script(passes_then_leave());
		network_handle_network_endgame(record, state, false);
		get_game_preferences()->flags &= ~uint32_t(_game_pref_autosave_films_flag);
	};
	play(plan);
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

// The joining machine of both_machines_meet_in_the_endgame (this program
// again, started by that test): it plays, opens its own endgame, says so,
// and stays there until the host's Start takes it on.
TEST_F(played_endgame_test, client_role)
{
	const char *port = getenv(GUEST_PORT_VARIABLE);
	if (!port) GTEST_SKIP() << "the joining machine of another test";
	game_plan plan;
	plan.hosting = false;
	plan.join_port = port;
	const char *ticks = getenv(GUEST_TICKS_VARIABLE);
	plan.ticks = ticks ? atoi(ticks) : 45;
	plan.at_end = [&](new_game_data *record, int16_t state) {
		fixture.each_pass = [] {
			static bool said = false;
			if (said) return;
			said = true;
			printf("guest: endgame open\n");
			fflush(stdout);
		};
		script({});
		// A host that leaves takes the session with it: Leave too.
		click_once([] { return !vael_net_globals.game || !vael_net_globals.game->client.endpoint; }, iENDGAME_LEAVE_GAME);
		const bool begun = network_handle_network_endgame(record, state, false);
		printf("guest: state %d begun %d configured %d players %d netunsync %s\n", int(state), int(begun), fixture.configure_calls,
			int(fixture.first.captains.size()), machine_log().find("netunsync failed") == std::string::npos ? "ok" : "failed");
		fflush(stdout);
	};
	play(plan);
}

TEST_F(played_endgame_test, both_machines_meet_in_the_endgame_and_the_hosts_start_takes_them_on)
{
	// The host and its client on one team; the time limit ends the game on both machines.
	game_plan plan;
	plan.client_in_endgame = true;
	plan.time_limit = 30;
	plan.ticks = 1000;
	plan.captains = {0, 0};
	plan.at_end = [&](new_game_data *record, int16_t state) {
		EXPECT_EQ(state, _endgame_resolved);
		// Start once the client's screen is open (a Start item reaching a
		// machine still in its netunsync is dropped as its screen opens).
		script({});
		click_once([this] { return guest_open(); }, iENDGAME_START_GAME);
		EXPECT_TRUE(network_handle_network_endgame(record, state, false));
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		// The client takes the Start before this machine leaves the session.
		while (!guest_said_its_end() && std::chrono::steady_clock::now() < deadline)
		{
			network_idle_in_modal_wait();
			guest_.output.read_some(2);
		}
	};
	play(plan);
	ASSERT_TRUE(fixture.first.seen);
	EXPECT_EQ(fixture.first.captains, (std::vector<uint32_t>{0, 0})) << "a team still whole is kept";
	EXPECT_EQ(machine_log().find("netunsync failed"), std::string::npos);
	EXPECT_EQ(fixture.configure_calls, 1);
	EXPECT_TRUE(guest_.said("guest: state 3 begun 1 configured 1 players 2 netunsync ok")) << join_lines(guest_.output.lines);
}

TEST_F(played_endgame_test, an_autohost_restarts_after_30_seconds_unless_escape_is_held)
{
	// The screen's waits run on a fake clock from the game's end on: each reading 2 s later.
	struct row
	{
		bool escape_held;
	};
	for (const row &r : {row{true}, row{false}})
	{
		SCOPED_TRACE(r.escape_held);
		fixture = {};
		fixture.escape_held = r.escape_held;
		uint32_t pressed_after = 0;
		bool begun = false;
		game_plan plan;
		plan.at_end = [&](new_game_data *record, int16_t) {
			network_flags.autohost_on = true;
			fake_network_clock::install(1000, 2000);
			fixture.each_pass = [&] {
				if (autohost.change_settings && !pressed_after) pressed_after = network_ticks_since(autohost.game_end_time);
			};
			// Held: no Start however long the screen stays, and Leave ends autohosting.
			script(r.escape_held ? passes_then_leave(120) : std::vector<action_data>{});
			begun = network_handle_network_endgame(record, _endgame_resolved, false);
			fake_network_clock::remove();
		};
		play(plan);
		if (r.escape_held)
		{
			EXPECT_FALSE(begun);
			EXPECT_EQ(fixture.configure_calls, 0);
			EXPECT_FALSE(autohost.change_settings);
			EXPECT_FALSE(network_flags.autohost_on);
		}
		else
		{
			// Released: Start by itself once 30 s have passed since the screen opened, never earlier.
			EXPECT_TRUE(begun);
			EXPECT_EQ(fixture.configure_calls, 1);
			EXPECT_TRUE(autohost.change_settings);
			EXPECT_GE(pressed_after, uint32_t(TIME_GAME_MUST_STAY_AT_ENDGAME));
			EXPECT_TRUE(network_flags.autohost_on) << "playing on keeps autohosting";
		}
		network_flags = {};
		autohost = {};
	}
}

// The allocator's failure is injected: no game end makes it, so a host
// record made in this process is enough.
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
