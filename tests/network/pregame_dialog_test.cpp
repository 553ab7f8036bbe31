// The pregame in two processes over 127.0.0.1: this test hosts in the
// dialogs' harness and starts a copy of itself as the joining machine (the
// client role below, which runs only when the host starts it). The client
// chats and declares itself ready; the host's Start waits for that; both
// machines then build the same game record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../dialogs/dialog_harness.h"
#include "autohost.h"
#include "chat_back_log.h"
#include "child_lines.h"
#include "dialog_script.h"
#include "net_game_descriptions.h"
#include "network_clock.h"
#include "network_dialogs.h"
#include "network_session.h"
#include "pregame_dialog.h"
#include "tcp_module.h"
#include "uber.h"

namespace
{

const char *const CLIENT_PORT_VARIABLE = "VAEL_PREGAME_TEST_HOST_PORT";
// What the joining machine does: "" chat and Ready, "team" join the host's team.
const char *const CLIENT_SCRIPT_VARIABLE = "VAEL_PREGAME_TEST_CLIENT_SCRIPT";

std::string hex(const uint8_t *bytes, size_t size)
{
	static const char digits[] = "0123456789abcdef";
	std::string text;
	for (size_t i = 0; i < size; ++i) text += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
	return text;
}

// The begun game's record, encoded, with the local player's index taken out
// (the one field that differs between the machines).
std::string shared_record(new_game_data data)
{
	data.local_player_index = 0;
	uint8_t bytes[NEW_GAME_DATA_SIZE];
	encode_new_game_data(&data, bytes);
	return hex(bytes, sizeof(bytes));
}

std::vector<std::string> chat_rows(dialog_data *dialog)
{
	return list_rows<chat_list_data>(
		dialog, iPREGAME_CHAT_LIST, [](const chat_list_data &data) { return std::string(data.player_name) + ": " + data.message; });
}

// The chat back log's lines as "name: text", oldest first.
std::vector<std::string> chat_rows_of_back_log(void)
{
	std::vector<std::string> rows;
	add_chat_text_from_back_log([](void *context, const chat_entry_record *line) {
		static_cast<std::vector<std::string> *>(context)->push_back(std::string(line->name) + ": " + line->text);
	}, &rows);
	return rows;
}

bool has_row(dialog_data *dialog, const std::string &row)
{
	for (const std::string &text : chat_rows(dialog))
		if (text == row) return true;
	return false;
}

class pregame_dialog_test : public dialog_test
{
protected:
	void SetUp() override
	{
		dialog_test::SetUp();
		if (HasFatalFailure()) return;
		open_demo_tags();
		if (HasFatalFailure()) return;
		uber_initialize();
		register_network_dialogs();
		ASSERT_TRUE(allocate_network_structures_for_game_session(kTCPIPModuleType));
		player.type = _player_type_human;
		player.version = int16_t(CURRENT_GAME_VERSION);
		player.team_captain_identifier = 0xFFFFFFFFu;
		player.agreed_to_play = 1;
	}
	void TearDown() override
	{
		harness.feed = nullptr;
		set_network_clock(nullptr);
		set_pregame_allocator(nullptr);
		autohost = autohost_globals{};
		setdown_network_game_from_old_netgame_session(false, true);
		register_network_session_hooks(nullptr);
		network_flags = {};
		EndUber();
		dialog_test::TearDown();
	}

	bool run_pregame(scripted_user &user, new_game_data *data, net_game_description *description, bool continuation = false)
	{
		harness.script.clear();
		harness.next_action = 0;
		harness.feed = [&user](action_data *action) { return user.next(action); };
		const bool begun = configure_netgame(data, description, continuation);
		harness.feed = nullptr;
		return begun;
	}

	// The host alone on a free port, with the demo skirmish.
	void host_alone(net_game_description *description, const char *name, uint32_t option_flags = 0)
	{
		strlcpy(player.appearance.name, "Host", sizeof(player.appearance.name));
		new_game_parameter_data parameters = {};
		parameters.scenario_tag = make_tag("dskm");
		parameters.maximum_players = 4;
		parameters.maximum_teams = -1;
		parameters.version = CURRENT_GAME_VERSION;
		parameters.option_flags = option_flags;
		build_net_game_description(description, name, "", &parameters, 0, 0, 1);
		vael_net_globals.state = _net_configuring_game;
		char reason[NET_REFUSAL_TEXT_SIZE] = "";
		ASSERT_TRUE(host_network_game_session(description, &player, 0, reason)) << reason;
	}

	std::string hosting_port(void)
	{
		Endpoint *listener = vael_net_globals.game ? net_get_listener_endpoint(vael_net_globals.game) : nullptr;
		return listener && listener->module ? std::to_string(int(listener->module->port)) : "";
	}

	new_player_data player = {};
};

// The joining machine: this program again (its client role), in a process of
// its own, its output read by lines.
struct guest_machine
{
	pid_t pid = -1;
	child_lines output;

	bool start(const std::string &port, const char *script)
	{
		if (port.empty()) return false;
		pid = child_lines_start(output, "/proc/self/exe", {"pregame_client", "--gtest_filter=pregame_dialog_test.client_role"}, {{CLIENT_PORT_VARIABLE, port}, {CLIENT_SCRIPT_VARIABLE, script}});
		return pid > 0;
	}
	// Its exit (status 0, no failure in its output), pumping the session meanwhile.
	void finish(void)
	{
		int status = 0;
		bool reaped = false;
		for (int waited = 0; waited < 1000 && !reaped; ++waited)
		{
			reaped = waitpid(pid, &status, WNOHANG) == pid;
			if (!reaped) output.read_some(10);
		}
		if (!reaped)
		{
			kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
		}
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
		for (const std::string &line : output.lines)
			if (line.find("Failure") != std::string::npos || line.find("FAILED") != std::string::npos) ADD_FAILURE() << "the guest: " << line;
		close(output.descriptor);
	}
};

// The autohost's waits (5 s open, a 20 s countdown) pass forty times faster:
// the host is alone on its session, so no peer's time-out runs on this clock.
std::chrono::steady_clock::time_point fast_clock_start;
uint32_t fast_clock(void)
{
	const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - fast_clock_start).count();
	return uint32_t(1000 + elapsed * 40);
}

void use_fast_clock(void)
{
	fast_clock_start = std::chrono::steady_clock::now();
	set_network_clock(fast_clock);
}

// A listed player who never connected: the autohost counts it.
new_player_data ready_guest(uint32_t id, const char *name, bool ready)
{
	new_player_data guest = {};
	guest.type = _player_type_human;
	guest.version = int16_t(CURRENT_GAME_VERSION);
	guest.unique_identifier = id;
	guest.team_captain_identifier = 0xFFFFFFFFu;
	guest.agreed_to_play = ready ? 1 : 0;
	strlcpy(guest.appearance.name, name, sizeof(guest.appearance.name));
	return guest;
}

// The joining machine, started by the host's test with the port to join.
TEST_F(pregame_dialog_test, client_role)
{
	const char *port = getenv(CLIENT_PORT_VARIABLE);
	if (!port) GTEST_SKIP() << "the joining machine of the two-process pregame";
	strlcpy(player.appearance.name, "Guest", sizeof(player.appearance.name));
	player.agreed_to_play = 0;
	char reason[NET_REFUSAL_TEXT_SIZE] = "";
	ASSERT_TRUE(join_network_game_session((std::string("127.0.0.1:") + port).c_str(), 3453, "", &player, reason)) << reason;
	scripted_user user;
	const char *script = getenv(CLIENT_SCRIPT_VARIABLE);
	if (script && strcmp(script, "team") == 0)
	{
		// The host's team joined; then the pregame ends when the host boots this machine.
		user.steps.push_back({[] { return vael_net_globals.player_count == 2; }, [](std::vector<action_data> &) {
			// Nothing selected, no team to join (the host's id 0 is no selection).
			EXPECT_FALSE(bitmap_get_item_enabled(get_modal_dialog(), iPREGAME_JOIN_TEAM));
			select_player_list_item_by_id(get_modal_dialog(), iPREGAME_PLAYER_LIST, 0);
		}});
		user.steps.push_back({[] { return bitmap_get_item_enabled(get_modal_dialog(), iPREGAME_JOIN_TEAM); }, [](std::vector<action_data> &r) {
			click(r, iPREGAME_JOIN_TEAM);
		}});
		new_game_data data = {};
		net_game_description description = {};
		EXPECT_FALSE(run_pregame(user, &data, &description));
		printf("left\n");
		fflush(stdout);
		return;
	}
	// Once both players are listed: a chat line, then Ready.
	user.steps.push_back({[] { return vael_net_globals.player_count == 2; }, [](std::vector<action_data> &r) {
		dialog_data *dialog = get_modal_dialog();
		EXPECT_FALSE(bitmap_get_item_visible(dialog, iPREGAME_BOOT_PLAYER));
		EXPECT_FALSE(bitmap_get_item_enabled(dialog, iPREGAME_START_GAME));
		EXPECT_TRUE(bitmap_get_item_enabled(dialog, iPREGAME_READY_TO_PLAY));
		type(r, "hello host");
		r.push_back(key_action(_key_return));
		for (int i = 0; i < 12; ++i) r.push_back(make_action(-1000, -1000));
	}});
	user.steps.push_back({[] { return has_row(get_modal_dialog(), "Guest: hello host"); }, [](std::vector<action_data> &r) {
		click(r, iPREGAME_READY_TO_PLAY);
	}});
	new_game_data data = {};
	net_game_description description = {};
	ASSERT_TRUE(run_pregame(user, &data, &description));
	printf("record %s\n", shared_record(data).c_str());
	printf("local %d\n", int(data.local_player_index));
	fflush(stdout);
}

TEST_F(pregame_dialog_test, two_machines_meet_chat_get_ready_and_start_the_same_game)
{
	net_game_description description = {};
	host_alone(&description, "two machines");
	if (HasFatalFailure()) return;
	guest_machine guest;
	ASSERT_TRUE(guest.start(hosting_port(), ""));
	child_lines &output = guest.output;

	scripted_user user;
	// The host's Start waits until the guest is ready; its Ready is disabled.
	user.steps.push_back({[] { return vael_net_globals.player_count == 2; }, [](std::vector<action_data> &) {
		dialog_data *dialog = get_modal_dialog();
		EXPECT_FALSE(bitmap_get_item_enabled(dialog, iPREGAME_READY_TO_PLAY));
		EXPECT_TRUE(bitmap_get_item_visible(dialog, iPREGAME_BOOT_PLAYER));
		EXPECT_FALSE(bitmap_get_item_enabled(dialog, iPREGAME_START_GAME));
	}});
	user.steps.push_back({[] { return has_row(get_modal_dialog(), "Guest: hello host"); }, [](std::vector<action_data> &) {}});
	user.steps.push_back({[] { return bitmap_get_item_enabled(get_modal_dialog(), iPREGAME_START_GAME); }, [this](std::vector<action_data> &r) {
		// The chat entry's caret blinks by the machine clock: the frame is taken without it.
		set_dialog_focus(get_modal_dialog(), iPREGAME_TITLE_GRAPHIC);
		render();
		expect_frame(0xbe8084e5u, "network_ne#1_host");
		click(r, iPREGAME_START_GAME);
	}});
	new_game_data data = {};
	const bool begun = run_pregame(user, &data, &description);
	EXPECT_TRUE(begun);
	EXPECT_EQ(data.player_count, 2);
	EXPECT_EQ(data.local_player_index, 0);

	// The guest's record arrives while the session still runs.
	std::string record, local;
	for (int waited = 0; waited < 3000 && local.empty(); ++waited)
	{
		network_idle_in_modal_wait();
		if (record.empty()) record = output.expect("record ", 0.01);
		else local = output.expect("local ", 0.01);
	}
	EXPECT_EQ(record, "record " + shared_record(data));
	EXPECT_EQ(local, "local 1");
	guest.finish();
}

TEST_F(pregame_dialog_test, an_autohost_counts_down_and_starts_once_two_guests_stay_ready)
{
	net_game_description description = {};
	host_alone(&description, "autohosted");
	if (HasFatalFailure()) return;
	network_flags.autohost_on = true;
	use_fast_clock();
	scripted_user user;
	// Two ready guests and one who is not (listed only: the rules read the list).
	user.steps.push_back({[] { return true; }, [](std::vector<action_data> &) {
		vael_net_globals.players[vael_net_globals.player_count++] = ready_guest(7, "Ready A", true);
		vael_net_globals.players[vael_net_globals.player_count++] = ready_guest(8, "Ready B", true);
		vael_net_globals.players[vael_net_globals.player_count++] = ready_guest(9, "Idle", false);
	}});
	new_game_data data = {};
	const bool begun = run_pregame(user, &data, &description);
	EXPECT_TRUE(begun);
	const std::vector<std::string> said = chat_rows_of_back_log();
	const std::vector<std::string> expected = {": Autohost: Game will start when at least 50% of the players are ready. (Min: 2)",
		"Autohost: Game will begin in 20 seconds...", "Autohost: Game will begin in 10 seconds...", "Autohost: Game will begin in 5 seconds...",
		"Autohost: Starting game..."};
	EXPECT_EQ(said, expected);
	EXPECT_FALSE(autohost.countdown_running);
}

TEST_F(pregame_dialog_test, an_autohosts_due_playlist_game_replaces_the_description_after_five_seconds)
{
	net_game_description description = {};
	host_alone(&description, "last game");
	if (HasFatalFailure()) return;
	network_flags.autohost_on = true;
	autohost.change_settings = true;
	use_fast_clock();
	scripted_user user;
	user.steps.push_back({[] { return !autohost.change_settings; }, [](std::vector<action_data> &r) {
		EXPECT_STREQ(vael_net_globals.current_game_description.name, "Autohosted Game");
		// The autohost's Close stays disabled.
		EXPECT_FALSE(bitmap_get_item_enabled(get_modal_dialog(), iPREGAME_CLOSE_NETGAME));
		click(r, iPREGAME_LEAVE_GAME);
	}});
	new_game_data data = {};
	EXPECT_FALSE(run_pregame(user, &data, &description));
	const std::vector<std::string> said = chat_rows_of_back_log();
	ASSERT_FALSE(said.empty());
	EXPECT_EQ(said.back(), "Autohost: New game settings set.");
	// Leaving ends autohosting; the host's saved copy is the playlist's game.
	EXPECT_FALSE(network_flags.autohost_on);
	EXPECT_STREQ(description.name, "Autohosted Game");
}

// The player list's row of a player selected and handled as a click on the list.
void select_listed_player(uint32_t id)
{
	select_player_list_item_by_id(get_modal_dialog(), iPREGAME_PLAYER_LIST, id);
	vael_net_globals.item_hit_via_network = iPREGAME_PLAYER_LIST;
}

uint32_t captain_of(uint32_t id)
{
	const int16_t index = find_network_player_index(id);
	return index >= 0 ? vael_net_globals.players[index].team_captain_identifier : 0xFFFFFFFFu - 1;
}

std::string caption(int16_t item)
{
	char text[64] = "";
	get_button_control_name(get_modal_dialog(), item, text, sizeof(text));
	return text;
}

// The guest joins the host's team; the host, its captain, takes it out of
// the team, boots it from the game, then closes and reopens the game.
TEST_F(pregame_dialog_test, a_team_joined_a_member_taken_out_and_booted_and_the_game_closed_and_reopened)
{
	net_game_description description = {};
	host_alone(&description, "teams", _game_option_allow_multiplayer_teams_flag);
	if (HasFatalFailure()) return;
	guest_machine guest;
	ASSERT_TRUE(guest.start(hosting_port(), "team"));
	constexpr uint32_t HOST_ID = 0, GUEST_ID = 1, NO_TEAM = 0xFFFFFFFFu;
	scripted_user user;
	// The guest's request made the host the captain of both.
	user.steps.push_back({[] { return vael_net_globals.player_count == 2 && captain_of(GUEST_ID) == HOST_ID && captain_of(HOST_ID) == HOST_ID; },
		[](std::vector<action_data> &) { select_listed_player(GUEST_ID); }});
	user.steps.push_back({[] { return bitmap_get_item_enabled(get_modal_dialog(), iPREGAME_BOOT_PLAYER_FROM_TEAM); }, [](std::vector<action_data> &r) {
		// A captain may lock its team.
		EXPECT_TRUE(bitmap_get_item_enabled(get_modal_dialog(), iPREGAME_LOCK_TEAM));
		click(r, iPREGAME_BOOT_PLAYER_FROM_TEAM);
	}});
	// A team of two taken apart leaves neither in a team.
	user.steps.push_back({[] { return captain_of(GUEST_ID) == NO_TEAM && captain_of(HOST_ID) == NO_TEAM; }, [](std::vector<action_data> &) {
		EXPECT_FALSE(bitmap_get_item_enabled(get_modal_dialog(), iPREGAME_BOOT_PLAYER_FROM_TEAM));
		EXPECT_FALSE(bitmap_get_item_enabled(get_modal_dialog(), iPREGAME_LOCK_TEAM));
		select_listed_player(GUEST_ID);
	}});
	user.steps.push_back({[] { return bitmap_get_item_enabled(get_modal_dialog(), iPREGAME_BOOT_PLAYER); }, [](std::vector<action_data> &r) {
		click(r, iPREGAME_BOOT_PLAYER);
	}});
	user.steps.push_back({[] { return vael_net_globals.player_count == 1; }, [](std::vector<action_data> &r) {
		EXPECT_FALSE(bitmap_get_item_enabled(get_modal_dialog(), iPREGAME_BOOT_PLAYER));
		EXPECT_EQ(caption(iPREGAME_CLOSE_NETGAME), "Close Game");
		click(r, iPREGAME_CLOSE_NETGAME);
	}});
	user.steps.push_back({[] { return !net_get_allow_connections_state(); }, [](std::vector<action_data> &r) {
		EXPECT_EQ(caption(iPREGAME_CLOSE_NETGAME), "Open Game");
		click(r, iPREGAME_CLOSE_NETGAME);
	}});
	user.steps.push_back({[] { return net_get_allow_connections_state(); }, [](std::vector<action_data> &r) {
		EXPECT_EQ(caption(iPREGAME_CLOSE_NETGAME), "Close Game");
		click(r, iPREGAME_LEAVE_GAME);
	}});
	new_game_data data = {};
	EXPECT_FALSE(run_pregame(user, &data, &description));
	EXPECT_TRUE(user.steps.empty());
	// The booted guest's pregame ended.
	std::string left;
	for (int waited = 0; waited < 3000 && left.empty(); ++waited) left = guest.output.expect("left", 0.01);
	EXPECT_EQ(left, "left");
	guest.finish();
}

TEST_F(pregame_dialog_test, no_memory_for_the_hosts_copy_ends_the_program_with_an_error)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			net_game_description description = {};
			host_alone(&description, "no memory");
			set_pregame_allocator([](size_t) -> void * { return nullptr; });
			scripted_user user;
			new_game_data data = {};
			run_pregame(user, &data, &description);
			exit(0);
		},
		[](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, "");
}

// A continued pregame (from the endgame screen) keeps the chat and the
// selected row, raises the team seed and keeps the continuation option; a new
// one empties the chat and takes the option out of the description it sends.
TEST_F(pregame_dialog_test, a_continued_pregame_keeps_chat_selection_and_the_continuation_a_new_one_does_not)
{
	net_game_description description = {};
	host_alone(&description, "next map");
	if (HasFatalFailure()) return;
	description.parameters.initial_team_random_seed = 7;
	// Back from a game the players are listed already.
	for (int pass = 0; pass < 5000 && vael_net_globals.player_count < 1; ++pass) network_idle_in_modal_wait();
	ASSERT_EQ(vael_net_globals.player_count, 1);
	empty_chat_text_log();
	add_chat_to_back_log(_chat_line_broadcast, "Ann", nullptr, "good game");
	previous_player_selection = 0;
	scripted_user user;
	user.steps.push_back({[] { return get_modal_dialog() != nullptr; }, [](std::vector<action_data> &) {}});
	user.steps.push_back({[] { return true; }, [](std::vector<action_data> &r) {
		dialog_data *dialog = get_modal_dialog();
		EXPECT_TRUE(has_row(dialog, "Ann: good game"));
		int16_t row = -1;
		EXPECT_TRUE(bitmap_get_listbox_selected_rows(dialog, iPREGAME_PLAYER_LIST, &row));
		EXPECT_EQ(row, 0);
		const new_game_parameter_data &sent = vael_net_globals.current_game_description.parameters;
		EXPECT_EQ(sent.initial_team_random_seed, 8);
		EXPECT_TRUE(sent.option_flags & _game_option_continuation_flag);
		ASSERT_NE(vael_net_globals.originator_game_description, nullptr);
		EXPECT_TRUE(vael_net_globals.originator_game_description->parameters.option_flags & _game_option_continuation_flag);
		click(r, iPREGAME_LEAVE_GAME);
	}});
	new_game_data data = {};
	EXPECT_FALSE(run_pregame(user, &data, &description, true));
	EXPECT_TRUE(user.steps.empty());

	// A new pregame over a description that still carries the option.
	description.parameters.option_flags |= _game_option_continuation_flag;
	scripted_user fresh;
	fresh.steps.push_back({[] { return get_modal_dialog() != nullptr; }, [](std::vector<action_data> &) {}});
	fresh.steps.push_back({[] { return true; }, [](std::vector<action_data> &r) {
		dialog_data *dialog = get_modal_dialog();
		EXPECT_FALSE(has_row(dialog, "Ann: good game"));
		EXPECT_EQ(previous_player_selection, -1);
		ASSERT_NE(vael_net_globals.originator_game_description, nullptr);
		EXPECT_FALSE(vael_net_globals.originator_game_description->parameters.option_flags & _game_option_continuation_flag);
		EXPECT_FALSE(vael_net_globals.current_game_description.parameters.option_flags & _game_option_continuation_flag);
		click(r, iPREGAME_LEAVE_GAME);
	}});
	EXPECT_FALSE(run_pregame(fresh, &data, &description));
	EXPECT_TRUE(fresh.steps.empty());
	EXPECT_TRUE(chat_rows_of_back_log().empty());
}

} // namespace
